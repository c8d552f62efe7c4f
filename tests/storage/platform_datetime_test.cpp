// The storage layer's platform helpers that need the platform library running: engine date
// and time texts to platform times and back in each date order, moving and subtracting times,
// formulas evaluated on notes and their results copied (special text included), item values
// as text, the user's name and the release text.
#include "engine/storage/platformhelp.h"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/cli/blocks.h"
#include "engine/services/diag.h"
#include "engine/services/values.h"
#include "qxlib.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The fixture gives each test its own directory with a settings file, and keeps the platform
// library running on it. Tests that need other settings call Start again, which restarts the
// library. Start does not close or reopen db_, so it has to come before the first use of
// Database().
class PlatformDateTime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id separates test processes running at the same time, and the counter separates
    // the tests within one process.
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("sqlcore_platformhelp_" +
                                        std::to_string(testenv::process_id()) + "_" +
                                        std::to_string(++counter));
    // A directory left behind by an earlier process with the same id would otherwise bring its old
    // files into the test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Start("QxDateOrder=YMD\nQxDateSeparator=-\nQxTimeSeparator=:\n");
  }
  void TearDown() override {
    // The order matters: the database handle belongs to the running library, so it is closed
    // before the library ends, and the files are removed only when nothing holds them open.
    if (db_) QxDbClose(db_);
    if (started_) QxTermProcess();
    std::error_code ec;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test.
    fs::remove_all(dir_, ec);
  }
  // (Re)starts the platform library with these settings.
  void Start(const std::string& settings) {
    // The old instance ends first, then the file and the variable naming it are put in place, and
    // only then does the library start, so that it comes up with the new settings.
    if (started_) QxTermProcess();
    testenv::write_file(dir_ / "qxlib.ini", settings);
    testenv::set_env("QXLIB_INI", (dir_ / "qxlib.ini").string().c_str());
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
    started_ = true;
  }
  QXHANDLE Database() {
    // The database is created on first use, so tests that need none do not pay for it. The checks
    // are EXPECTs because ASSERT cannot be used in a function that returns a value.
    if (!db_) {
      std::string path = (dir_ / "helpers.qxd").string();
      EXPECT_EQ(QxDbCreate(path.c_str(), 0xFF01, 1), QX_NOERROR);
      EXPECT_EQ(QxDbOpen(path.c_str(), &db_), QX_NOERROR);
    }
    return db_;
  }
  fs::path dir_;
  QXHANDLE db_ = 0;
  bool started_ = false;
};

std::string Localized(const char* text, uint16_t kind) {
  char out[kDateTimeWorkSize];
  // The fill makes an output that was never written show up as text instead of passing for an
  // empty string.
  std::memset(out, '#', sizeof out);
  LocalizeDateTimeText(text, kind, out);
  return out;
}

std::string Normalized(const char* text, uint16_t kind, bool* ok = nullptr) {
  char out[kDateTimeTextSize];
  std::memset(out, '#', sizeof out);
  bool done = NormalizeDateTimeText(text, kind, out);
  if (ok) *ok = done;
  return out;
}

// The text parsed and formatted again under the same kind; "<status>" when it did not parse.
std::string RoundTrip(const char* text, uint16_t kind) {
  QXTIME t{1, 1};
  // The two markers keep a failed parse apart from a failed format, and neither can be mistaken
  // for a date.
  if (ParseDateTimeText(text, kind, &t) != QX_NOERROR) return "<status>";
  char out[kDateTimeTextSize];
  if (FormatDateTime(&t, kind, out) != 0) return "<format>";
  return out;
}

TEST_F(PlatformDateTime, EngineTextsInEachDateOrder) {
  // The kind picks the parts to write: SQL_TIME takes just the time out of a full timestamp text.
  // SQL_TIMESTAMP and SQL_VARCHAR follow the shape of the text, so a date alone stays a date. With
  // the order MDY and the separators "." and "-", "2001-02-03 04:05:06" becomes "02.03.2001
  // 04-05-06".
  struct Case {
    const char* settings;
    const char* text;
    uint16_t kind;
    const char* local;
  } cases[] = {
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03 04:05:06", SQL_TIMESTAMP,
       "03/02/2001 04:05:06"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03", SQL_DATE, "03/02/2001"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03 04:05:06", SQL_TIME, "04:05:06"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03", SQL_TIMESTAMP, "03/02/2001"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "04:05:06", SQL_TIMESTAMP, "04:05:06"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03", SQL_VARCHAR, "03/02/2001"},
      {"QxDateOrder=MDY\nQxDateSeparator=.\nQxTimeSeparator=-\n", "2001-02-03 04:05:06",
       SQL_TIMESTAMP, "02.03.2001 04-05-06"},
      {"QxDateOrder=YMD\nQxDateSeparator=/\n", "2001-02-03 04:05:06", SQL_TIMESTAMP,
       "2001/02/03 04:05:06"},
      {"QxDateOrder=YMD\nQxDateSeparator=-\n", "2001-02-03", SQL_DATE, "2001-02-03"},
      // Too short for the shape: left as it stands, nothing read past its end.
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-2", SQL_DATE, "2001-2"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "2001-02-03 04:0", SQL_TIMESTAMP,
       "2001-02-03 04:0"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "04:05", SQL_TIME, "04:05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.text);
    // Order and separators come from the library's settings, so every row needs a restart.
    Start(c.settings);
    EXPECT_EQ(Localized(c.text, c.kind), c.local);
  }
  EXPECT_EQ(Localized(nullptr, SQL_DATE), "");
}

TEST_F(PlatformDateTime, PlatformTextsBackInTheEngineForm) {
  // Fields are read in the configured order: "03/02/2001" is 3 February under DMY, and
  // "02/03/2001" is the same day under MDY. A two-digit year belongs to the 1900s, so "01" gives
  // 1901 and not 2001. The shortest timestamp has 8 + 1 + 8 = 17 characters, which is why the 16
  // characters of "03/02/2001 04:05" are read as a date.
  struct Case {
    const char* settings;
    const char* text;
    uint16_t kind;
    bool ok;
    const char* engine;
  } cases[] = {
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/01", SQL_DATE, true, "1901-02-03"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001", SQL_DATE, true, "2001-02-03"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001 04:05:06", SQL_TIMESTAMP, true,
       "2001-02-03 04:05:06"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/01 04:05:06", SQL_TIMESTAMP, true,
       "1901-02-03 04:05:06"},
      // A timestamp text too short for a time, and the character types, take the kind from
      // their shape.
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001", SQL_TIMESTAMP, true, "2001-02-03"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "04:05:06", SQL_VARCHAR, true, "04:05:06"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001", SQL_CHAR, true, "2001-02-03"},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001 04:05:06",
       static_cast<uint16_t>(SQL_LONGVARCHAR), true, "2001-02-03 04:05:06"},
      {"QxDateOrder=MDY\nQxDateSeparator=/\n", "02/03/2001", SQL_DATE, true, "2001-02-03"},
      {"QxDateOrder=YMD\nQxDateSeparator=/\n", "2001/02/03 04:05:06", SQL_TIMESTAMP, true,
       "2001-02-03 04:05:06"},
      {"QxDateOrder=YMD\nQxDateSeparator=/\n", "01/02/03", SQL_DATE, true, "1901-02-03"},
      // Too short for any shape, or no date kind at all.
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02", SQL_DATE, false, ""},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "04:05", SQL_TIME, false, ""},
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001 04:05", SQL_TIMESTAMP, true,
       "2001-02-03"},  // shorter than any timestamp: read as what its shape starts with
      {"QxDateOrder=DMY\nQxDateSeparator=/\n", "03/02/2001", SQL_INTEGER, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settings) + c.text);
    Start(c.settings);
    // The flag starts as the opposite of what is expected, so a flag left unset fails the check
    // below.
    bool ok = !c.ok;
    EXPECT_EQ(Normalized(c.text, c.kind, &ok), c.engine);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(PlatformDateTime, TextsRoundTripThroughPlatformTimesInEveryOrder) {
  const char* orders[] = {
      "QxDateOrder=YMD\nQxDateSeparator=-\n",
      "QxDateOrder=YMD\nQxDateSeparator=/\n",
      "QxDateOrder=MDY\nQxDateSeparator=.\nQxTimeSeparator=-\n",
      "QxDateOrder=DMY\nQxDateSeparator=/\n",
  };
  for (const char* settings : orders) {
    SCOPED_TRACE(settings);
    Start(settings);
    // The engine form is fixed, so the same text must come back whatever order and separators the
    // library uses in between.
    EXPECT_EQ(RoundTrip("2001-02-03 04:05:06", SQL_TIMESTAMP), "2001-02-03 04:05:06");
    EXPECT_EQ(RoundTrip("2031-12-31", SQL_DATE), "2031-12-31");
    EXPECT_EQ(RoundTrip("23:59:58", SQL_TIME), "23:59:58");
    EXPECT_EQ(RoundTrip("2001-02-03", SQL_TIMESTAMP), "2001-02-03");  // a date alone
    EXPECT_EQ(RoundTrip("2001-02-03", SQL_VARCHAR), "2001-02-03");
    // A text the platform cannot read is reported, and leaves no time behind.
    QXTIME t{7, 7};
    // Month 13 and day 40 do not exist. The time held 7 and 7 before the call, so the zeros below
    // show that a failed parse clears it.
    EXPECT_NE(ParseDateTimeText("2001-13-40", SQL_DATE, &t), QX_NOERROR);
    EXPECT_EQ(t.day, 0u);
    EXPECT_EQ(t.ticks, 0u);
    EXPECT_NE(ParseDateTimeText("someday", SQL_TIMESTAMP, &t), QX_NOERROR);
    EXPECT_NE(ParseDateTimeText(nullptr, SQL_DATE, &t), QX_NOERROR);
  }
  // A time of day alone has no date to write.
  QXTIME noon;
  ASSERT_EQ(ParseDateTimeText("12:00:00", SQL_TIME, &noon), QX_NOERROR);
  char out[kDateTimeTextSize] = "x";
  // 65535 is the failure result, and the output, which held "x", is emptied and not left with old
  // text.
  EXPECT_EQ(FormatDateTime(&noon, SQL_DATE, out), 65535);
  EXPECT_EQ(std::string(out), "");
}

TEST_F(PlatformDateTime, MovingAndSubtractingTimes) {
  Start("QxDateOrder=DMY\nQxDateSeparator=/\n");
  char out[kDateTimeTextSize];
  // The amounts run from small to large: 6 seconds, 5 minutes, 1 hour and 1 day, then one month
  // and one year. 04:05:06 thus becomes 05:10:12, and 3 February 2001 becomes 4 March 2002.
  EXPECT_EQ(AdjustDateTimeText(nullptr, "2001-02-03 04:05:06", SQL_TIMESTAMP, 6, 5, 1, 1, 1, 1,
                               out),
            0);
  EXPECT_EQ(std::string(out), "2002-03-04 05:10:12");
  // 2001 is no leap year, so the day after 28 February is 1 March.
  EXPECT_EQ(AdjustDateTimeText(nullptr, "2001-02-28", SQL_DATE, 0, 0, 0, 1, 0, 0, out), 0);
  EXPECT_EQ(std::string(out), "2001-03-01");
  // Negative amounts move back. 28 February is day 59 of the year, so 58 days back is 1 January
  // and 59 is the last day of 1999.
  EXPECT_EQ(AdjustDateTimeText(nullptr, "2000-02-28", SQL_DATE, 0, 0, 0, -59, 0, 0, out), 0);
  EXPECT_EQ(std::string(out), "1999-12-31");
  // Past the last day there is no time; an unreadable text is no time to move.
  EXPECT_EQ(AdjustDateTimeText(nullptr, "9999-12-31", SQL_DATE, 0, 0, 0, 1, 0, 0, out), 65535);
  EXPECT_EQ(AdjustDateTimeText(nullptr, "2001-02-30", SQL_DATE, 0, 0, 0, 1, 0, 0, out), 65535);
  EXPECT_EQ(std::string(out), "");

  int32_t diff = 7;
  // The result is the first time minus the second, in days for SQL_DATE. February 2001 has 28
  // days, and swapping an earlier date to the front gives a negative number.
  EXPECT_EQ(DiffDateTimeTexts(nullptr, "2001-03-01", "2001-02-01", SQL_DATE, &diff), 0);
  EXPECT_EQ(diff, 28);
  EXPECT_EQ(DiffDateTimeTexts(nullptr, "2001-02-01", "2001-02-03", SQL_DATE, &diff), 0);
  EXPECT_EQ(diff, -2);
  // For SQL_TIMESTAMP the unit is seconds, so one day is 86400.
  EXPECT_EQ(DiffDateTimeTexts(nullptr, "2001-02-02 00:00:00", "2001-02-01 00:00:00",
                              SQL_TIMESTAMP, &diff),
            0);
  EXPECT_EQ(diff, 86400);
  EXPECT_EQ(DiffDateTimeTexts(nullptr, "2001-02-01 10:00:00", "2001-02-01 09:58:30",
                              SQL_TIMESTAMP, &diff),
            0);
  EXPECT_EQ(diff, 90);
  // An unreadable text gives no difference instead of one against a zero time.
  EXPECT_EQ(DiffDateTimeTexts(nullptr, "2001-02-01", "garbage", SQL_DATE, &diff), 65535);
  // The 90 of the previous call is overwritten, so a caller that misses the failure does not go on
  // with an old difference.
  EXPECT_EQ(diff, 0);
}

// Adds formula evaluation to the library fixture. Evaluate and Condition leave their answer in
// out_, length_ and type_, which the tests then inspect, so each call replaces the output of the
// one before.
class FormulaOnNote : public PlatformDateTime {
 protected:
  DatabaseContext Context(ConnectionBlock* connection = nullptr) {
    DatabaseContext context{};
    context.connection = connection;
    context.dataDatabase = Database();
    return context;
  }
  // Evaluates text on note (0: none) outside condition mode into a 32-byte output.
  uint16_t Evaluate(const char* text, QXHANDLE note, DatabaseContext* context, uint16_t size = 32) {
    // The fill and the 999s are values no successful call leaves behind, so a test can tell what a
    // failed call did not touch.
    std::memset(out_, '#', sizeof out_);
    length_ = 999;
    type_ = 999;
    // The two zeros say that the formula is source text, not compiled, and that this is not
    // condition mode.
    return EvaluateFormulaOnNote(context, note, text, 0, 0, out_, size, &length_, &type_);
  }
  uint16_t Condition(const char* text, QXHANDLE note) {
    DatabaseContext context = Context();
    // Only the output is filled again here. length_ and type_ keep their earlier values unless the
    // call writes them.
    std::memset(out_, '#', sizeof out_);
    return EvaluateFormulaOnNote(&context, note, text, 0, 1, out_, sizeof out_, &length_, &type_);
  }
  // The string includes the final terminator, hence length_ + 1. When length_ does not fit the
  // buffer, as with the 999 of a failed call, it is empty and nothing past out_ is read.
  std::string Out() const { return std::string(out_, length_ < sizeof out_ ? length_ + 1 : 0); }
  // The size matches the default of Evaluate. A larger size argument would let the call write past
  // the array.
  char out_[32];
  uint16_t length_ = 0, type_ = 0;
};

TEST_F(FormulaOnNote, ResultsOfEachType) {
  DatabaseContext context = Context();
  // List entries are stored one after another, each with its terminator. The length leaves out the
  // last one: 1 + 1 + 2 = 4.
  EXPECT_EQ(Evaluate("\"a\" : \"bc\"", 0, &context), 0);
  EXPECT_EQ(length_, 4);
  EXPECT_EQ(type_, kFormulaResultText);
  EXPECT_EQ(Out(), std::string("a\0bc\0", 5));

  EXPECT_EQ(Evaluate("2.5", 0, &context), 0);
  EXPECT_EQ(length_, 8);
  EXPECT_EQ(type_, kFormulaResultNumber);
  double number = 0;
  // The value is copied out because a char array need not be aligned for a double.
  std::memcpy(&number, out_, 8);
  EXPECT_EQ(number, 2.5);

  EXPECT_EQ(Evaluate("@Now", 0, &context), 0);
  EXPECT_EQ(length_, 8);
  EXPECT_EQ(type_, kFormulaResultTime);

  // A number or a time never overruns an output smaller than itself.
  EXPECT_EQ(Evaluate("2.5", 0, &context, 7), 65535);
  EXPECT_EQ(Evaluate("@Now", 0, &context, 7), 65535);
  EXPECT_EQ(out_[0], '#');

  // The entries are cut to the output: "abc", then what of "defg" still fits with its
  // terminator, which ends the list.
  EXPECT_EQ(Evaluate("\"abc\" : \"defg\" : \"h\"", 0, &context, 6), 0);
  EXPECT_EQ(length_, 5);
  EXPECT_EQ(std::string(out_, 6), std::string("abc\0d\0", 6));
  EXPECT_EQ(Evaluate("\"abcdefgh\"", 0, &context, 4), 0);
  EXPECT_EQ(std::string(out_, 4), std::string("abc\0", 4));
  EXPECT_EQ(length_, 3);

  // No entry starts at or past MaxVarcharLen, and none is longer.
  ConnectionBlock connection{};
  connection.settings.maxVarcharLen = 4;
  DatabaseContext limited = Context(&connection);
  // The entries would start at 0, 3 and 6. With a limit of 4 the first two are taken whole, even
  // though the second ends past the limit, and the third is left out.
  EXPECT_EQ(Evaluate("\"ab\" : \"cd\" : \"ef\"", 0, &limited), 0);
  EXPECT_EQ(length_, 5);
  EXPECT_EQ(std::string(out_, 6), std::string("ab\0cd\0", 6));
  // The output has room for all six letters, so it is the limit of 4 that cuts the entry.
  EXPECT_EQ(Evaluate("\"abcdef\"", 0, &limited), 0);
  EXPECT_EQ(length_, 4);
  EXPECT_EQ(std::string(out_, 5), std::string("abcd\0", 5));

  // No value is no entry.
  EXPECT_EQ(Evaluate("\"\"", 0, &context), 0);
  EXPECT_EQ(length_, 0);
  EXPECT_EQ(out_[0], '\0');

  // Formulas that do not compile or evaluate.
  EXPECT_EQ(Evaluate("1 +", 0, &context), 65535);
  // The length is still the 999 set before the call, so a failed evaluation does not write it.
  EXPECT_EQ(length_, 999);
  // The formula is valid, but the handle was never returned by the library, so evaluating it
  // fails.
  EXPECT_EQ(Evaluate("1", 0x7654321, &context), 65535);
  EXPECT_EQ(EvaluateFormulaOnNote(&context, 0, nullptr, 0, 0, out_, 32, &length_, &type_), 65535);
}

TEST_F(FormulaOnNote, ConditionModeAndCompiledFormulasOnANote) {
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(Database(), &note), QX_NOERROR);
  double qty = 12;
  ASSERT_EQ(QxItemSetNumber(note, "Qty", &qty), QX_NOERROR);
  ASSERT_EQ(QxItemSetText(note, "Name", "it's \"x\"", 0xFFFF), QX_NOERROR);

  // Condition mode answers through the result alone: 0 when the formula gives the number 1,
  // otherwise 65535. A caller cannot tell a false condition from one that failed to evaluate.
  EXPECT_EQ(Condition("Qty > 10", note), 0);
  EXPECT_EQ(type_, kFormulaResultNumber);
  EXPECT_EQ(out_[0], '#');  // the output is not written
  EXPECT_EQ(Condition("Qty > 20", note), 65535);
  EXPECT_EQ(Condition("Qty", note), 65535);  // true, but not the number 1
  EXPECT_EQ(Condition("Name", note), 65535);
  EXPECT_EQ(Condition("Missing", note), 65535);
  // After the C++ escapes, the formula holds \" for each inner quote, which makes its literal
  // equal to the stored item value.
  EXPECT_EQ(Condition("Name = \"it's \\\"x\\\"\"", note), 0);

  // An already compiled formula is used as it is.
  const char text[] = "Name";
  QXHANDLE block = 0;
  uint16_t blockLength = 0;
  ASSERT_EQ(QxFormulaCompile(nullptr, 0, text, 4, &block, &blockLength, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            QX_NOERROR);
  DatabaseContext context = Context();
  // The first flag says that the pointer leads to a compiled formula. The block stays locked until
  // the call returns, and is then unlocked and freed by the caller.
  EXPECT_EQ(EvaluateFormulaOnNote(&context, note, QxMemLock(block), 1, 0, out_, sizeof out_,
                                  &length_, &type_),
            0);
  QxMemUnlock(block);
  QxMemFree(block);
  EXPECT_EQ(std::string(out_, length_), "it's \"x\"");
  EXPECT_EQ(type_, kFormulaResultText);
  // The note is closed before TearDown closes the database it lives in.
  QxNoteClose(note);
}

TEST_F(FormulaOnNote, SpecialTextIsRenderedForTheCurrentUser) {
  DatabaseContext plain{};
  char out[8];
  uint16_t length = 0;
  // Plain text: min(length, size) bytes and a terminator after them.
  EXPECT_EQ(CopyFormulaResult(&plain, "abcdef", 6, out, 3, &length), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(out), "abc");

  // Text holding 0x7F reads back as stored once a user is known; without one it fails.
  EXPECT_EQ(CopyFormulaResult(&plain, "a\x7F" "b", 3, out, 7, &length), 65535);
  // The restart comes before Context(), which opens the database in the library that is then
  // running.
  Start("QxDefaultUser=CN=Ann Lee/O=Acme\n");
  DatabaseContext context = Context();
  EXPECT_EQ(CopyFormulaResult(&context, "a\x7F" "bcdef", 7, out, 4, &length), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::string(out), "a\x7F" "bc");
  // Through a formula result as well.
  EXPECT_EQ(Evaluate("\"x\x7Fy\" : \"z\"", 0, &context), 0);
  EXPECT_EQ(std::string(out_, length_), std::string("x\x7Fy\0z", 5));
  // The names list needs the context's data database.
  context.dataDatabase = 0;
  // The same user is still configured, so the missing database alone makes this fail.
  EXPECT_EQ(CopyFormulaResult(&context, "a\x7F", 2, out, 7, &length), 65535);
}

TEST_F(PlatformDateTime, ItemValuesAsText) {
  std::string rich;
  for (const char* para : {"p1", "p2"}) {
    rich += "\x81\x02";
    rich += std::string("\x85\xFF", 2);
    // The length counts the whole record: 2 bytes before it, 2 for the length itself, 4 after it,
    // and the text. For "p1" that is 10, written low byte first with a zero high byte.
    rich += static_cast<char>(8 + std::strlen(para));
    rich += '\0';
    // The explicit length is needed because the bytes contain zeros, at which a plain C string
    // would end.
    rich += std::string("\x01\x00\x00\x0A", 4);
    rich += para;
  }
  char out[16];
  // The two paragraphs are joined by a line break, giving 2 + 2 + 2 = 6 characters. The separator
  // argument plays no part here.
  EXPECT_EQ(ConvertItemValueToText(QX_TYPE_RICH_TEXT, rich.data(),
                                   static_cast<uint32_t>(rich.size()), out, sizeof out, ";"),
            6);
  EXPECT_EQ(std::string(out), "p1\r\np2");
  // Four bytes hold three characters and the terminator, so the cut may fall inside a line break
  // and leave a lone "\r".
  EXPECT_EQ(ConvertItemValueToText(QX_TYPE_RICH_TEXT, rich.data(),
                                   static_cast<uint32_t>(rich.size()), out, 4, ";"),
            3);
  EXPECT_EQ(std::string(out), "p1\r");
  // Five bytes end inside the first text record, before its length is complete. It gives no text
  // and is not read further.
  EXPECT_EQ(ConvertItemValueToText(QX_TYPE_RICH_TEXT, rich.data(), 5, out, sizeof out, ";"), 0);
  EXPECT_EQ(std::string(out), "");
  EXPECT_EQ(ConvertItemValueToText(QX_TYPE_TEXT, "abc", 3, out, sizeof out, ";"), 3);
  EXPECT_EQ(std::string(out), "abc");
  out[0] = '#';
  // With a size of 0 there is no room even for a terminator, so the buffer is left untouched.
  EXPECT_EQ(ConvertItemValueToText(QX_TYPE_TEXT, "abc", 3, out, 0, ";"), 0);
  EXPECT_EQ(out[0], '#');
}

TEST_F(PlatformDateTime, UserNameAndRelease) {
  DatabaseContext context{};
  char out[64];
  // No user is configured in the default settings. The failure is reported three ways: in the
  // result, as the status in the context, and by its pending mark.
  EXPECT_EQ(GetPlatformUserName(&context, out, sizeof out), 65535);
  EXPECT_EQ(context.status, QXERR_NO_USER);
  EXPECT_EQ(context.pending, 1u);
  EXPECT_EQ(GetPlatformUserName(&context, nullptr, 8), 65535);

  Start("QxDefaultUser=CN=Ann Lee/O=Acme\nQxBuildNumber=138\n");
  // A fresh context clears the earlier failure, so the pending value checked below belongs to this
  // call.
  context = DatabaseContext{};
  EXPECT_EQ(GetPlatformUserName(&context, out, sizeof out), 0);
  // The name comes back in its short form, without the "CN=" and "O=" labels.
  EXPECT_EQ(std::string(out), "Ann Lee/Acme");
  EXPECT_EQ(context.pending, 0u);
  EXPECT_EQ(GetPlatformUserName(&context, out, 5), 65535);  // never a cut name
  EXPECT_EQ(std::string(out), "");

  EXPECT_EQ(GetPlatformRelease(0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out), "4.1.0000 Build 138");
  // The text has 8 + 7 + 3 = 18 characters, so 18 bytes are one too few for the terminator and 19
  // are just enough.
  EXPECT_EQ(GetPlatformRelease(0, out, 18), 65535);
  EXPECT_EQ(GetPlatformRelease(0, out, 19), 0);
  Start("QxBuildNumber=137\n");
  EXPECT_EQ(GetPlatformRelease(0, out, sizeof out), 0);
  // A build outside the known ranges still succeeds. It gets a release of zeros, and its build
  // number is shown as it is.
  EXPECT_EQ(std::string(out), "00.00.000 Build 137");

  // The rows test both ends of the ranges, for example 82 and 93 for "2.0.0000", and the gaps
  // between them. 137, 139, 146 and 160 belong to no release, while everything from 161 up counts
  // as "5.0.0000".
  struct Case {
    uint16_t build;
    const char* text;
  } cases[] = {{0, "00.00.000"},   {1, "1.0.0000"},    {81, "1.0.0000"},   {82, "2.0.0000"},
               {93, "2.0.0000"},   {94, "3.0.0000"},   {118, "3.0.0000"},  {119, "4.1.0000"},
               {136, "4.1.0000"},  {137, "00.00.000"}, {138, "4.1.0000"},  {139, "00.00.000"},
               {140, "4.5.0000"},  {145, "4.5.0000"},  {146, "00.00.000"}, {147, "4.6.0000"},
               {159, "4.6.0000"},  {160, "00.00.000"}, {161, "5.0.0000"},  {65535, "5.0.0000"}};
  for (const Case& c : cases) EXPECT_STREQ(PlatformReleaseText(c.build), c.text) << c.build;
}

TEST(PlatformHelpEscape, FormulaStringsEscapeBackslashesThenQuotes) {
  char out[32];
  // The four characters a, backslash, quote, b become six, as the backslash and the quote each get
  // a backslash in front. Escaping the quotes first would go wrong, because the backslashes added
  // for them would then be doubled.
  EXPECT_TRUE(EscapeFormulaString("a\\\"b", 4, out, sizeof out));
  EXPECT_EQ(std::string(out), "a\\\\\\\"b");
  EXPECT_TRUE(EscapeFormulaString("plain", 5, out, 6));
  // The size includes the terminator and the added backslash: a, backslash, quote and the
  // terminator need 4 bytes, so 3 fail.
  EXPECT_TRUE(EscapeFormulaString("a\"", 2, out, 4));
  EXPECT_FALSE(EscapeFormulaString("a\"", 2, out, 3));
  // A null text of length 0 counts as an empty string and not as an error.
  EXPECT_TRUE(EscapeFormulaString(nullptr, 0, out, 4));
  EXPECT_EQ(std::string(out), "");
}

}  // namespace
