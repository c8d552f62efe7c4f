// The international settings block and time texts in both directions.
#include "time_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace qxtest;

namespace {

// The last member picks the halves a text may hold. The timestamp format also takes a value with
// one half missing; the other two need their own half.
const QXTIMEFMT kDate{0, 0, 0, QX_TIMEFMT_DATE};
const QXTIMEFMT kTime{0, 0, 0, QX_TIMEFMT_TIME};
const QXTIMEFMT kStamp{0, 0, 0, QX_TIMEFMT_TIMESTAMP};

// Builds a block with one-character separators. Zeroing first puts a terminator after each one, so
// '\0' as an argument gives an empty separator. Flags of 0 mean day before month.
QXINTL intl(uint8_t flags, char date_sep, char time_sep) {
  QXINTL b;
  std::memset(&b, 0, sizeof b);
  b.flags = flags;
  b.dateSeparator[0] = date_sep;
  b.timeSeparator[0] = time_sep;
  return b;
}

const QXINTL kMdy = intl(QX_INTL_DATE_MDY, '/', ':');

// Writes one text and checks status and length along the way. std::strlen runs on buf even when
// the call is refused, so a refused call must still leave a terminated text and a matching n. The
// start value 99 cannot be the length of a text in 32 bytes, so an unset n is noticed.
std::string to_text(const QXINTL* l, const QXTIMEFMT& f, const QXTIME& t,
                    QXSTATUS expected = QX_NOERROR) {
  char buf[32];
  uint16_t n = 99;
  EXPECT_EQ(QxTimeToText(l, &f, &t, buf, sizeof buf, &n), expected);
  EXPECT_EQ(n, std::strlen(buf));
  return std::string(buf, n);
}

using IntlSettings = LibraryTest;

}  // namespace

// ---- International settings ------------------------------------------------------------

TEST_F(IntlSettings, BlockCarriesOrderAndSeparatorsAtTheirOffsets) {
  struct Case {
    const char* settings;
    // Day first has no bit of its own: it is both bits clear, so the dmy row expects 0.
    uint8_t order_bits;  // of 0x80 | 0x20
    char date_sep, time_sep;
    QXSTATUS status;
  } cases[] = {
      {"", QX_INTL_DATE_MDY, '/', ':', QX_NOERROR},
      {"QxDateOrder=dmy\nQxDateSeparator=.\n", 0, '.', ':', QX_NOERROR},
      {"QxDateOrder=YMD\nQxDateSeparator=-\nQxTimeSeparator=.\n", QX_INTL_DATE_YMD, '-', '.',
       QX_NOERROR},
      {"QxDateOrder=MDY\n", QX_INTL_DATE_MDY, '/', ':', QX_NOERROR},
      // Bad values fall back to their defaults, and say so.
      {"QxDateOrder=YDM\nQxTimeSeparator=.\n", QX_INTL_DATE_MDY, '/', '.', QXERR_SETTING_INVALID},
      {"QxDateSeparator=//\n", QX_INTL_DATE_MDY, '/', ':', QXERR_SETTING_INVALID},
      {"QxDateSeparator=7\n", QX_INTL_DATE_MDY, '/', ':', QXERR_SETTING_INVALID},
      {"QxTimeSeparator=h\n", QX_INTL_DATE_MDY, '/', ':', QXERR_SETTING_INVALID},
      {"QxTimeSeparator=\n", QX_INTL_DATE_MDY, '/', ':', QXERR_SETTING_INVALID},
      // Equal separators would make a time alone look like a date.
      {"QxDateSeparator=.\nQxTimeSeparator=.\n", QX_INTL_DATE_MDY, '/', ':',
       QXERR_SETTING_INVALID},
      {"QxDateSeparator=:\n", QX_INTL_DATE_MDY, '/', ':', QXERR_SETTING_INVALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Each row needs its own init() and QxTermProcess(), so that the library starts again with
    // that row's settings file.
    init(c.settings);
    unsigned char block[48];
    // Bytes the call does not write keep 0xEE, so the zero checks below show that the rest of the
    // block is cleared too, even when a setting was invalid.
    std::memset(block, 0xEE, sizeof block);
    EXPECT_EQ(QxGetIntlSettings(reinterpret_cast<QXINTL*>(block)), c.status);
    EXPECT_EQ(block[0] & (QX_INTL_DATE_YMD | QX_INTL_DATE_MDY), c.order_bits);
    // Reading by byte number pins the layout: the date separator starts at byte 33, the time
    // separator at 38. If a member moved inside QXINTL, a check by name would still pass.
    EXPECT_EQ(block[33], c.date_sep);
    EXPECT_EQ(block[34], 0);
    EXPECT_EQ(block[38], c.time_sep);
    EXPECT_EQ(block[39], 0);
    for (int i : {1, 20, 32, 43, 47}) EXPECT_EQ(block[i], 0) << i;
    QxTermProcess();
  }
}

TEST_F(IntlSettings, DefaultsBeforeInitialisation) {
  // SetUp() only names the settings file and init() is not called, so the library is still
  // uninitialised. The block starts with wrong values, because the defaults must be written
  // although the status is an error.
  QXINTL b = intl(0xFF, 'x', 'y');
  EXPECT_EQ(QxGetIntlSettings(&b), QXERR_NOT_INITIALIZED);
  EXPECT_EQ(b.flags & (QX_INTL_DATE_YMD | QX_INTL_DATE_MDY), QX_INTL_DATE_MDY);
  EXPECT_STREQ(b.dateSeparator, "/");
  EXPECT_STREQ(b.timeSeparator, ":");
  EXPECT_EQ(QxGetIntlSettings(nullptr), QXERR_INVALID_ARG);
}

// ---- Locale texts ----------------------------------------------------------------------

// Each order writes fixed-width fields the engine can cut by position, and reads its own
// texts back.
TEST(TimeText, EachLocaleWritesAndReadsItsOwnShape) {
  struct Case {
    QXINTL locale;
    const char* date;
    const char* time;
    const char* stamp;
  } cases[] = {
      {kMdy, "02/03/2001", "04:05:06", "02/03/2001 04:05:06"},
      {intl(0, '.', ':'), "03.02.2001", "04:05:06", "03.02.2001 04:05:06"},
      {intl(QX_INTL_DATE_YMD, '-', ':'), "2001-02-03", "04:05:06", "2001-02-03 04:05:06"},
      {intl(0, '/', '.'), "03/02/2001", "04.05.06", "03/02/2001 04.05.06"},
      {intl(0, '.', '.'), "03.02.2001", "04.05.06", "03.02.2001 04.05.06"},
      // Year first wins over month first when a caller sets both.
      {intl(QX_INTL_DATE_YMD | QX_INTL_DATE_MDY | QX_INTL_CENTURY, '/', ':'), "2001/02/03",
       "04:05:06", "2001/02/03 04:05:06"},
  };
  // Month 2, day 3, hour 4, minute 5 and second 6 all differ, so two swapped fields change the
  // text. The hundredths are zero because locale texts would lose them on the way back.
  const QXTIME t = fixed_time("2001-02-03 04:05:06.00");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(to_text(&c.locale, kDate, t), c.date);
    EXPECT_EQ(to_text(&c.locale, kTime, t), c.time);
    EXPECT_EQ(to_text(&c.locale, kStamp, t), c.stamp);

    // The last two rows read a date alone and a time alone as a timestamp. The absent half must
    // stay absent: "02/03/2001" gives "2001-02-03", not midnight of that day.
    struct Back {
      const QXTIMEFMT& format;
      const char* text;
      const char* expected;
    } backs[] = {{kDate, c.date, "2001-02-03"},
                 {kTime, c.time, "04:05:06.00"},
                 {kStamp, c.stamp, "2001-02-03 04:05:06.00"},
                 {kStamp, c.date, "2001-02-03"},
                 {kStamp, c.time, "04:05:06.00"}};
    for (const Back& b : backs) {
      const char* p = b.text;
      QXTIME r{0, 0};
      ASSERT_EQ(QxTextToTime(&c.locale, &b.format, &p, 80, &r), QX_NOERROR) << b.text;
      EXPECT_EQ(fixed_text(r), b.expected) << b.text;
      EXPECT_EQ(p, b.text + std::strlen(b.text));
    }
  }
}

// Over many days and times, the separators stand where the engine's normaliser looks.
TEST(TimeText, FieldsStayAtFixedPositions) {
  const QXINTL ymd = intl(QX_INTL_DATE_YMD, '.', ':');
  QXTIME t = fixed_time("0001-01-01 00:00:00.00");
  for (int i = 0; i < 400; ++i) {
    // The arguments run from seconds up to years, so one step is 7 s, 13 min, 5 h and 9127 days.
    // The 400 steps add 3,650,800 days plus almost 87 more from the hours, and end about 1,170
    // days before 9999-12-31. A longer step or loop can run into the overflow status.
    ASSERT_EQ(QxTimeAdjust(&t, 7, 13, 5, 9127, 0, 0), QX_NOERROR);
    std::string mdy = to_text(&kMdy, kStamp, t);
    ASSERT_EQ(mdy.size(), 19u) << mdy;
    EXPECT_EQ(mdy[2], '/');
    EXPECT_EQ(mdy[5], '/');
    EXPECT_EQ(mdy[10], ' ');
    EXPECT_EQ(mdy[13], ':');
    EXPECT_EQ(mdy[16], ':');
    std::string y = to_text(&ymd, kDate, t);
    ASSERT_EQ(y.size(), 10u) << y;
    EXPECT_EQ(y[4], '.');
    EXPECT_EQ(y[7], '.');
    const char* p = mdy.c_str();
    QXTIME back;
    ASSERT_EQ(QxTextToTime(&kMdy, &kStamp, &p, 80, &back), QX_NOERROR) << mdy;
    EXPECT_EQ(back.day, t.day);
    EXPECT_EQ(back.ticks, t.ticks / 100 * 100);  // locale texts carry whole seconds
  }
}

// Without international settings the form is fixed and exact, so a text written and read
// back by the library itself (the design time) gives the same value.
TEST(TimeText, FixedFormKeepsHundredths) {
  QXTIME now;
  ASSERT_EQ(QxTimeNow(&now), QX_NOERROR);
  char field[26];
  uint16_t n = 0;
  ASSERT_EQ(QxTimeToText(nullptr, &kStamp, &now, field, 26, &n), QX_NOERROR);
  // Ten characters of date, a blank and eleven of time with hundredths make 22; with the
  // terminator, 23 of the 26 bytes are used.
  EXPECT_EQ(n, 22u);
  const char* p = field;
  QXTIME back{0, 0};
  ASSERT_EQ(QxTextToTime(nullptr, &kStamp, &p, 80, &back), QX_NOERROR) << field;
  EXPECT_EQ(QxTimeCompare(&now, &back), 0) << field;

  QXTIME t = fixed_time("2001-02-03 04:05:06.07");
  EXPECT_EQ(to_text(nullptr, kDate, t), "2001-02-03");
  EXPECT_EQ(to_text(nullptr, kTime, t), "04:05:06.07");
}

// A timestamp format drops a missing half, but a date or time format fails without its own. The
// last two values are invalid as a whole: one has neither half, the other has a tick count one
// past the day's last, QX_TICKS_PER_DAY - 1.
TEST(TimeText, WritingNeedsTheHalvesItShows) {
  const QXTIME only_date = fixed_time("2001-02-03");
  const QXTIME only_time = fixed_time("04:05:06.00");
  EXPECT_EQ(to_text(&kMdy, kStamp, only_date), "02/03/2001");
  EXPECT_EQ(to_text(&kMdy, kStamp, only_time), "04:05:06");
  EXPECT_EQ(to_text(&kMdy, kDate, only_time, QXERR_TIME_NO_DATE), "");
  EXPECT_EQ(to_text(&kMdy, kTime, only_date, QXERR_TIME_NO_TIME), "");
  EXPECT_EQ(to_text(&kMdy, kStamp, QXTIME{0, QX_TIME_NO_TICKS}, QXERR_TIME_INVALID), "");
  EXPECT_EQ(to_text(&kMdy, kStamp, QXTIME{1, QX_TICKS_PER_DAY}, QXERR_TIME_INVALID), "");
}

// The text has 19 characters, so with its terminator it needs 20 bytes: size 19 fails and size 20
// passes. Too small a buffer gives an empty string and length 0, not a cut text.
TEST(TimeText, WritingNeverPassesTheBuffer) {
  const QXTIME t = fixed_time("2001-02-03 04:05:06.00");
  char buf[24];
  for (uint16_t size = 1; size <= 21; ++size) {
    std::memset(buf, '#', sizeof buf);
    uint16_t n = 7;
    QXSTATUS st = QxTimeToText(&kMdy, &kStamp, &t, buf, size, &n);
    if (size < 20) {
      EXPECT_EQ(st, QXERR_TIME_TEXT_BUFFER) << size;
      EXPECT_EQ(buf[0], '\0');
      EXPECT_EQ(n, 0u);
    } else {
      EXPECT_EQ(st, QX_NOERROR) << size;
      EXPECT_STREQ(buf, "02/03/2001 04:05:06");
    }
    // The '#' bytes from size to the end must survive in both outcomes. With sizes up to 21 in a
    // 24-byte array, at least three are left to show a write too far.
    for (std::size_t i = size; i < sizeof buf; ++i) ASSERT_EQ(buf[i], '#') << size;
  }
  uint16_t n;
  const QXTIMEFMT bad{0, 0, 0, 3};
  EXPECT_EQ(QxTimeToText(&kMdy, &bad, &t, buf, sizeof buf, &n), QXERR_INVALID_ARG);
  // Size 0 has no room even for a terminator and counts as a bad argument, not as a short buffer.
  // The length pointer may be null.
  EXPECT_EQ(QxTimeToText(&kMdy, &kStamp, &t, buf, 0, &n), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTimeToText(&kMdy, &kStamp, &t, buf, sizeof buf, nullptr), QX_NOERROR);
}

// ---- Reading ---------------------------------------------------------------------------

TEST(TimeText, ReadingAcceptsAndRefusesAsDocumented) {
  const QXINTL dmy_dots = intl(0, '.', '.');
  // The rows keep three failures apart. A wrong shape is a syntax error, such as three digits in
  // "002/03/2001"; a year without four digits has its own status; a well-formed field outside
  // calendar or clock is out of range, such as February 29 in 1900. A single digit after the point
  // means tenths, so "04:05:06.5" is 50 hundredths.
  struct Case {
    const QXINTL* locale;
    const QXTIMEFMT& format;
    const char* text;
    const char* expected;  // fixed text, or nullptr with status
    // Compared only in rows without an expected text; the others must give QX_NOERROR.
    QXSTATUS status;
  } cases[] = {
      {&kMdy, kDate, "02/03/2001", "2001-02-03", 0},
      {&kMdy, kDate, "2/3/2001", "2001-02-03", 0},
      {&kMdy, kDate, "  02/03/2001  ", "2001-02-03", 0},
      {&kMdy, kDate, "02/29/2000", "2000-02-29", 0},
      {&kMdy, kDate, "12/31/9999", "9999-12-31", 0},
      {&kMdy, kDate, "02/03/01", nullptr, QXERR_TIME_YEAR_DIGITS},
      {&kMdy, kDate, "02/03/201", nullptr, QXERR_TIME_YEAR_DIGITS},
      {&kMdy, kDate, "02/03/12001", nullptr, QXERR_TIME_YEAR_DIGITS},
      {&kMdy, kDate, "02/30/2001", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "02/29/2001", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "02/29/1900", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "13/01/2001", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "00/10/2001", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "01/01/0000", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kDate, "02-03-2001", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "02/03/2001x", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "002/03/2001", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "02//2001", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "/03/2001", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "02/03/", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "   ", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "02/03/2001 04:05:06", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kDate, "2001/02/03", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "04:05:06", "04:05:06.00", 0},
      {&kMdy, kTime, " 04:05:06", "04:05:06.00", 0},  // as cut from a timestamp text
      {&kMdy, kTime, "4:05", "04:05:00.00", 0},
      {&kMdy, kTime, "04:05:06.5", "04:05:06.50", 0},
      {&kMdy, kTime, "23:59:59.99", "23:59:59.99", 0},
      {&kMdy, kTime, "24:00:00", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kTime, "23:60", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kTime, "23:59:60", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {&kMdy, kTime, "04:05:", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "04", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "004:05", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "04:05:06.123", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "04:05:06.", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "02/03/2001", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kTime, "4 pm", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kStamp, "02/03/2001    04:05", "2001-02-03 04:05:00.00", 0},
      {&kMdy, kStamp, "02/03/2001 ", "2001-02-03", 0},
      {&kMdy, kStamp, "02/03/01 04:05:06", nullptr, QXERR_TIME_YEAR_DIGITS},
      {&kMdy, kStamp, "02/03/2001 04:05:06 x", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kStamp, "02/03/2001T04:05:06", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kStamp, "02/03/2001 04/05/06", nullptr, QXERR_TIME_SYNTAX},
      {&kMdy, kStamp, "02/03/2001 25:00", nullptr, QXERR_TIME_OUT_OF_RANGE},
      {nullptr, kStamp, "2001-2-3 4:05:06.07", "2001-02-03 04:05:06.07", 0},
      {nullptr, kStamp, "02/03/2001", nullptr, QXERR_TIME_SYNTAX},
      // With equal separators the four-digit year tells a date from a time.
      {&dmy_dots, kStamp, "03.02.2001 04.05.06", "2001-02-03 04:05:06.00", 0},
      {&dmy_dots, kStamp, "04.05.06", "04:05:06.00", 0},
      {&dmy_dots, kStamp, "04.05.06.07", "04:05:06.07", 0},
      {&dmy_dots, kDate, "03.02.01", nullptr, QXERR_TIME_YEAR_DIGITS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "' as " + std::to_string(c.format.structure));
    const char* p = c.text;
    // Marker values: a refused read must leave the result and the caller's pointer as they were,
    // so the same text can be tried again with another format. A successful read moves the pointer
    // past trailing blanks as well, up to the terminator.
    QXTIME t{77, 77};
    QXSTATUS st = QxTextToTime(c.locale, &c.format, &p, 80, &t);
    if (c.expected) {
      ASSERT_EQ(st, QX_NOERROR) << status_text(st);
      EXPECT_EQ(fixed_text(t), c.expected);
      EXPECT_EQ(p, c.text + std::strlen(c.text));
    } else {
      EXPECT_EQ(st, c.status) << status_text(st);
      EXPECT_EQ(p, c.text);
      EXPECT_EQ(t.day, 77u);
      EXPECT_EQ(t.ticks, 77u);
    }
  }
}

// The design time is a 26-byte field read with a limit of 80: reading must end at the
// terminator. The heap block is exactly as long as the text, so a sanitizer build catches
// any byte read past it.
TEST(TimeText, ReadingStopsAtTheTerminatorOrTheLimit) {
  const char text[] = "02/03/2001 04:05:06";
  // sizeof text is 20 with the terminator, and the block holds just that. The limit of 80 lies far
  // beyond it, so the terminator has to stop the read, and p ends on it at offset 19.
  auto exact = std::make_unique<char[]>(sizeof text);
  std::memcpy(exact.get(), text, sizeof text);
  const char* p = exact.get();
  QXTIME t;
  ASSERT_EQ(QxTextToTime(&kMdy, &kStamp, &p, 80, &t), QX_NOERROR);
  EXPECT_EQ(p, exact.get() + sizeof text - 1);
  EXPECT_EQ(fixed_text(t), "2001-02-03 04:05:06.00");

  // The limit counts too: the first ten bytes are a date alone.
  auto unterminated = std::make_unique<char[]>(sizeof text - 1);
  std::memcpy(unterminated.get(), text, sizeof text - 1);
  p = unterminated.get();
  ASSERT_EQ(QxTextToTime(&kMdy, &kStamp, &p, 10, &t), QX_NOERROR);
  EXPECT_EQ(fixed_text(t), "2001-02-03");
  EXPECT_EQ(p, unterminated.get() + 10);
  p = unterminated.get();
  ASSERT_EQ(QxTextToTime(&kMdy, &kStamp, &p, static_cast<uint16_t>(sizeof text - 1), &t),
            QX_NOERROR);
  EXPECT_EQ(fixed_text(t), "2001-02-03 04:05:06.00");
  p = unterminated.get();
  // Five bytes give "02/03", a date without its year, and a limit of 0 gives an empty text. p
  // needs no reset between the calls because a refused read leaves it in place.
  EXPECT_EQ(QxTextToTime(&kMdy, &kStamp, &p, 5, &t), QXERR_TIME_SYNTAX);
  EXPECT_EQ(QxTextToTime(&kMdy, &kStamp, &p, 0, &t), QXERR_TIME_SYNTAX);
}

TEST(TimeText, MalformedSettingsBlocksAndArgumentsAreRefused) {
  QXINTL blocks[] = {intl(0, '\0', ':'), intl(0, '/', '5'), intl(0, ' ', ':'),
                     intl(0, '/', 'a'), intl(0, '/', ':')};
  blocks[4].dateSeparator[1] = '/';  // two characters
  const QXTIME t = fixed_time("2001-02-03 04:05:06.00");
  // Both directions check the whole block, not just the part they use: the block with '5' as time
  // separator is refused even for reading a date, where no time separator occurs.
  for (const QXINTL& b : blocks) {
    char buf[32];
    uint16_t n;
    EXPECT_EQ(QxTimeToText(&b, &kStamp, &t, buf, sizeof buf, &n), QXERR_INVALID_ARG);
    const char* p = "02/03/2001";
    QXTIME r;
    EXPECT_EQ(QxTextToTime(&b, &kDate, &p, 80, &r), QXERR_INVALID_ARG);
  }
  const char* p = "02/03/2001";
  const char* none = nullptr;
  QXTIME r;
  const QXTIMEFMT bad{0, 0, 0, 9};
  EXPECT_EQ(QxTextToTime(&kMdy, &bad, &p, 80, &r), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTextToTime(&kMdy, &kDate, &none, 80, &r), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTextToTime(&kMdy, &kDate, nullptr, 80, &r), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTextToTime(&kMdy, &kDate, &p, 80, nullptr), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTextToTime(&kMdy, nullptr, &p, 80, &r), QXERR_INVALID_ARG);
}

// The settings reach the texts: what QxGetIntlSettings gives is what the locale texts use.
TEST_F(IntlSettings, TextsFollowTheConfiguredLocale) {
  init("QxDateOrder=DMY\nQxDateSeparator=-\nQxTimeSeparator=.\n");
  QXINTL b;
  ASSERT_EQ(QxGetIntlSettings(&b), QX_NOERROR);
  b.flags |= QX_INTL_CENTURY;  // as callers do before parsing or formatting
  QXTIME t = fixed_time("2001-02-03 04:05:06.00");
  EXPECT_EQ(to_text(&b, kStamp, t), "03-02-2001 04.05.06");
}

// ---- Build -----------------------------------------------------------------------------

TEST_F(IntlSettings, BuildNumberComesFromTheSettingOrTheDefault) {
  // The number must fit in 16 bits: 65535 is accepted, while 65536, which would become 0 if cut to
  // 16 bits, gives the default and an error. 0 is a proper build number and does not mean "not
  // set".
  struct Case {
    const char* settings;
    uint16_t build;
    QXSTATUS status;
  } cases[] = {
      {"", QX_BUILD_DEFAULT, QX_NOERROR},
      {"QxBuildNumber=138\n", 138, QX_NOERROR},
      {"QxBuildNumber=0\n", 0, QX_NOERROR},
      {"QxBuildNumber=65535\n", 65535, QX_NOERROR},
      {"QxBuildNumber=65536\n", QX_BUILD_DEFAULT, QXERR_SETTING_INVALID},
      {"QxBuildNumber=12a\n", QX_BUILD_DEFAULT, QXERR_SETTING_INVALID},
      {"QxBuildNumber=-1\n", QX_BUILD_DEFAULT, QXERR_SETTING_INVALID},
  };
  for (const Case& c : cases) {
    init(c.settings);
    // Starting at 1 keeps the row that expects 0 from passing on a variable the call did not
    // write.
    uint16_t build = 1;
    EXPECT_EQ(QxGetBuildVersion(0, &build), c.status) << c.settings;
    EXPECT_EQ(build, c.build) << c.settings;
    QxTermProcess();
  }
  EXPECT_EQ(QxGetBuildVersion(0, nullptr), QXERR_INVALID_ARG);
}
