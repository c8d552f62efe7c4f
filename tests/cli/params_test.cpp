// Parameter binding and conversion: the binding's checks, the descriptor chain, the conversion of
// every C type into the text of every SQL type, and what the statement's close, parameter reset
// and drop free. Expected texts and diagnostics are worked out by hand from the conversion rules.
#include "engine/cli/params.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "tests/engine_fixture.h"

namespace {

// A value as the application keeps it: the bytes of its C type.
struct Bytes {
  // Its address is what SQLBindParameter receives. A conversion reads the value at that address
  // later, so the vector must stay alive and unchanged in size until the conversion is done.
  std::vector<unsigned char> data;
};
// Copies the object's bytes as they lie in memory, which is what an application's bound variable
// looks like to the driver. It suits plain types such as the numbers and the Param structures, and
// no type that owns memory.
template <class T>
Bytes Raw(const T& value) {
  Bytes b;
  b.data.resize(sizeof value);
  std::memcpy(b.data.data(), &value, sizeof value);
  return b;
}
// Adds the terminator that SQL_NTS and a binding without a length word rely on to find the end. An
// empty text still gives one byte, so its address is a real buffer and not null.
Bytes Chars(const std::string& text) {
  Bytes b;
  b.data.assign(text.begin(), text.end());
  b.data.push_back(0);
  return b;
}
// The parameter types of these helpers fix how many bytes are stored: Short(123) gives 2,
// Long(123) gives 4. The same literal passed straight to Raw would be stored as an int.
Bytes Short(int16_t v) { return Raw(v); }
Bytes UShort(uint16_t v) { return Raw(v); }
Bytes Long(int32_t v) { return Raw(v); }
Bytes ULong(uint32_t v) { return Raw(v); }
Bytes Float(float v) { return Raw(v); }
Bytes Double(double v) { return Raw(v); }
// The structure helpers check nothing, so that impossible values such as February 29 of 2001 or
// hour 24 reach the conversion.
Bytes Date(int16_t y, uint16_t m, uint16_t d) { return Raw(ParamDate{y, m, d}); }
Bytes Time(uint16_t h, uint16_t m, uint16_t s) { return Raw(ParamTime{h, m, s}); }
// The last field of the structure, after the seconds, is set to 0, and the expected texts then end
// at the seconds.
Bytes Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  return Raw(ParamTimestamp{y, mo, d, h, mi, s, 0});
}

// Must differ from the length words the cases really use, such as SQL_NTS and SQL_NULL_DATA,
// because the tests turn it into a null pointer in place of the word's address.
constexpr SQLLEN kNoWord = -1000;  // bind without a length word

// Descriptors can be reached just while the parameter chain is locked, and the helpers follow from
// that: one locks, copies and unlocks by itself, the other leaves the locking to the test.
class ParamsTest : public HandlesTest {
 protected:
  StatementBlock* statement() { return StatementOf(stmt); }

  // The descriptor of parameter n, read with the chain locked.
  ParameterDescriptor Descriptor(uint16_t n) {
    // A parameter is looked up by its negated number, so parameter 3 is found as -3. The
    // descriptor is copied before the unlock because the pointer is not to be used after it. A
    // missing parameter gives a zeroed copy and a recorded failure, so the calling test goes on;
    // an ASSERT cannot be used in a function that returns a value.
    LockParameterChain(statement());
    ParameterDescriptor* d = FindParameterDescriptor(statement(), -static_cast<int16_t>(n));
    ParameterDescriptor copy{};
    if (d) copy = *d;
    UnlockParameterChain(statement());
    EXPECT_NE(d, nullptr) << "parameter " << n;
    return copy;
  }

  // Takes no lock: the caller must hold the chain locked, and the pointer is good until the
  // unlock. Unlike the copy from Descriptor, it shows changes made by a later conversion.
  ParameterDescriptor* Locked(uint16_t n) {
    return FindParameterDescriptor(statement(), -static_cast<int16_t>(n));
  }

  // Posts the message the way the execution will, and reads it back.
  Diag Posted(uint16_t messageId) {
    // ConvertParameter reports a refusal as a message id and leaves the posting to its caller. The
    // area is emptied first, so that the record read back is the one for this id and not an older
    // one.
    ClearDiagnosticArea(&statement()->diag);
    PostError(nullptr, statement()->connection, statement(), 1, messageId, "");
    return ReadDiag(nullptr, nullptr, stmt);
  }
};

// ---- conversion

struct Conversion {
  // Shown by SCOPED_TRACE, so that a failure inside the shared loop names its case.
  const char* label;
  int16_t cType;
  int16_t sqlType;
  // Size and scale go to SQLBindParameter as they stand: 5 and 1 describe DECIMAL(5,1), which has
  // room for 5 - 1 = 4 integer digits.
  SQLULEN size;
  int16_t scale;
  Bytes value;
  SQLLEN lengthWord;     // kNoWord: none bound
  // A case sets either this or the two fields after it, and the loop decides by it which outcome
  // to check.
  const char* text;      // the converted text, or null for a refusal
  const char* state;     // the refusal's SQLSTATE
  const char* message;   // and its text
};

// The texts stand here without the driver's prefix, which the comparisons put in front.
const char* const k22001 = "Data truncation";
const char* const k22003 = "Numeric value out of range";
const char* const k22005 = "Error in assignment";
const char* const k22008 = "Data value is not a valid date, time or timestamp";
const char* const k07006 = "Restricted data type attribute violation";

// Where a limit matters, the cases lie on both sides of it. For DECIMAL(5,1), 1234.5 uses the 4
// integer digits there are, while 123456 has six and gives 22003. 12.50 passes because its last
// zero does not count and leaves a scale of 1, yet its text stays 12.50; 12.55 needs a scale of 2
// and gives 22001. For REAL, 6 significant digits pass and 7 do not.
std::vector<Conversion> ConversionCases() {
  // Static because the case that uses it keeps a pointer to its characters, which must outlive
  // this function. The text has 34 characters but just 3 significant digits, so it shows that the
  // digit limit counts digits of the number and not the length of the text.
  static const std::string longZeros = std::string(30, '0') + "1.25";
  // The SQLSTATE depends on what is wrong: 22005 for a text that is no number, 22001 for digits
  // that would be cut off, 22003 for a value outside the range, 22008 for an impossible date or
  // time, 07006 for a pair of types with no conversion. A text can break two rules: 12.x into
  // INTEGER gives 22005 and not 22001, so its form is judged before its fraction.
  return {
      // character values into character columns: copied as data, whatever they hold
      {"quote backslash and @@ stay data", SQL_C_CHAR, SQL_VARCHAR, 20, 0,
       Chars("a\"b\\c@@102@@"), SQL_NTS, "a\"b\\c@@102@@", nullptr, nullptr},
      {"the length word cuts", SQL_C_CHAR, SQL_CHAR, 10, 0, Chars("abcdef"), 3, "abc", nullptr,
       nullptr},
      {"no length word reads to the terminator", SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0,
       Chars("long text"), kNoWord, "long text", nullptr, nullptr},
      // character values into DECIMAL(5,1)
      {"12.50 has scale 1", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("12.50"), SQL_NTS, "12.50",
       nullptr, nullptr},
      {"1234.5 fits", SQL_C_CHAR, SQL_NUMERIC, 5, 1, Chars("1234.5"), SQL_NTS, "1234.5", nullptr,
       nullptr},
      {"12.55 too many fraction digits", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("12.55"), SQL_NTS,
       nullptr, "22001", k22001},
      {"six integer digits", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("123456"), SQL_NTS, nullptr,
       "22003", k22003},
      {"empty is no number", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars(""), SQL_NTS, nullptr, "22005",
       k22005},
      {"a sign alone", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("-"), SQL_NTS, nullptr, "22005",
       k22005},
      {"a point alone", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("."), SQL_NTS, nullptr, "22005",
       k22005},
      {"two points", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("1.2.3"), SQL_NTS, nullptr, "22005",
       k22005},
      {"formula text", SQL_C_CHAR, SQL_DECIMAL, 5, 1, Chars("1 | @@102@@"), SQL_NTS, nullptr,
       "22005", k22005},
      // character values into integer columns
      {"123 to SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, Chars("123"), SQL_NTS, "123", nullptr,
       nullptr},
      {"12.7 to SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, Chars("12.7"), SQL_NTS, nullptr,
       "22001", k22001},
      {"x1 to SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, Chars("x1"), SQL_NTS, nullptr, "22005",
       k22005},
      {"12.x is no number", SQL_C_CHAR, SQL_INTEGER, 10, 0, Chars("12.x"), SQL_NTS, nullptr,
       "22005", k22005},
      {"70000 does not fit SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 5, 0, Chars("70000"), SQL_NTS,
       nullptr, "22003", k22003},
      {"beyond 32 bits", SQL_C_CHAR, SQL_INTEGER, 10, 0, Chars("2147483648"), SQL_NTS, nullptr,
       "22003", k22003},
      {"blanks before an integer", SQL_C_CHAR, SQL_INTEGER, 10, 0, Chars("  -42"), SQL_NTS, "-42",
       nullptr, nullptr},
      // character values into floating columns
      {"an exponent", SQL_C_CHAR, SQL_DOUBLE, 15, 0, Chars("1.5e3"), SQL_NTS, "1.5e3", nullptr,
       nullptr},
      {"nan", SQL_C_CHAR, SQL_DOUBLE, 15, 0, Chars("nan"), SQL_NTS, nullptr, "22005", k22005},
      {"infinity", SQL_C_CHAR, SQL_FLOAT, 15, 0, Chars("inf"), SQL_NTS, nullptr, "22005", k22005},
      {"hexadecimal", SQL_C_CHAR, SQL_DOUBLE, 15, 0, Chars("0x10"), SQL_NTS, nullptr, "22005",
       k22005},
      {"16 significant digits", SQL_C_CHAR, SQL_DOUBLE, 15, 0, Chars("1234567890123456"), SQL_NTS,
       nullptr, "22001", k22001},
      {"a long text of a short number is kept whole", SQL_C_CHAR, SQL_DOUBLE, 15, 0,
       Chars(longZeros), SQL_NTS, longZeros.c_str(), nullptr, nullptr},
      {"REAL beyond its range", SQL_C_CHAR, SQL_REAL, 7, 0, Chars("3.5e38"), SQL_NTS, nullptr,
       "22003", k22003},
      {"REAL below its smallest", SQL_C_CHAR, SQL_REAL, 7, 0, Chars("1e-39"), SQL_NTS, nullptr,
       "22003", k22003},
      {"REAL of 7 digits", SQL_C_CHAR, SQL_REAL, 7, 0, Chars("1234567"), SQL_NTS, nullptr,
       "22001", k22001},
      {"REAL of 6 digits", SQL_C_CHAR, SQL_REAL, 7, 0, Chars("123456"), SQL_NTS, "123456",
       nullptr, nullptr},
      // character values into date and time columns
      {"a date", SQL_C_CHAR, SQL_DATE, 10, 0, Chars("2001-02-03"), SQL_NTS, "2001-02-03", nullptr,
       nullptr},
      {"February 29 of 2001", SQL_C_CHAR, SQL_DATE, 10, 0, Chars("2001-02-29"), SQL_NTS, nullptr,
       "22008", k22008},
      {"a short date", SQL_C_CHAR, SQL_DATE, 10, 0, Chars("2001-1"), SQL_NTS, nullptr, "22008",
       k22008},
      {"a date with more after it", SQL_C_CHAR, SQL_DATE, 10, 0, Chars("2001-02-03\" | x"),
       SQL_NTS, nullptr, "22008", k22008},
      {"a time", SQL_C_CHAR, SQL_TIME, 8, 0, Chars("10:20:30"), SQL_NTS, "10:20:30", nullptr,
       nullptr},
      {"a short time", SQL_C_CHAR, SQL_TIME, 8, 0, Chars("10:20"), SQL_NTS, nullptr, "22008",
       k22008},
      {"hour 24", SQL_C_CHAR, SQL_TIME, 8, 0, Chars("24:00:00"), SQL_NTS, nullptr, "22008",
       k22008},
      {"a timestamp", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0, Chars("2001-02-03 04:05:06"), SQL_NTS,
       "2001-02-03 04:05:06", nullptr, nullptr},
      {"a tab separator becomes a blank", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0,
       Chars("2001-02-03\t04:05:06"), SQL_NTS, "2001-02-03 04:05:06", nullptr, nullptr},
      {"a fraction", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0, Chars("2001-02-03 04:05:06.125"), SQL_NTS,
       "2001-02-03 04:05:06.125", nullptr, nullptr},
      {"the last position is tested", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0,
       Chars("2001-02-03 04:05:0x"), SQL_NTS, nullptr, "22008", k22008},
      {"characters after the seconds", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0,
       Chars("2001-02-03 04:05:06xyz"), SQL_NTS, nullptr, "22008", k22008},
      {"a point without a fraction", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0,
       Chars("2001-02-03 04:05:06."), SQL_NTS, nullptr, "22008", k22008},
      {"an invalid day in a timestamp", SQL_C_CHAR, SQL_TIMESTAMP, 19, 0,
       Chars("2001-02-30 04:05:06"), SQL_NTS, nullptr, "22008", k22008},
      // SHORT and unsigned SHORT
      {"SHORT to VARCHAR", SQL_C_SHORT, SQL_VARCHAR, 10, 0, Short(123), kNoWord, "123", nullptr,
       nullptr},
      {"signed SHORT to INTEGER", SQL_C_SSHORT, SQL_INTEGER, 10, 0, Short(-5), kNoWord, "-5",
       nullptr, nullptr},
      {"SHORT digits beyond the size", SQL_C_SHORT, SQL_CHAR, 2, 0, Short(123), kNoWord, nullptr,
       "22003", k22003},
      {"SHORT to DATE", SQL_C_SHORT, SQL_DATE, 10, 0, Short(1), kNoWord, nullptr, "07006", k07006},
      {"unsigned SHORT beyond SMALLINT", SQL_C_USHORT, SQL_SMALLINT, 5, 0, UShort(40000), kNoWord,
       nullptr, "22003", k22003},
      {"unsigned SHORT to INTEGER", SQL_C_USHORT, SQL_INTEGER, 10, 0, UShort(40000), kNoWord,
       "40000", nullptr, nullptr},
      // LONG and unsigned LONG
      {"LONG 70000 to SMALLINT", SQL_C_LONG, SQL_SMALLINT, 5, 0, Long(70000), kNoWord, nullptr,
       "22003", k22003},
      {"LONG to INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, 0, Long(70000), kNoWord, "70000", nullptr,
       nullptr},
      {"LONG to VARCHAR", SQL_C_LONG, SQL_VARCHAR, 10, 0, Long(-7), kNoWord, "-7", nullptr,
       nullptr},
      {"LONG to DECIMAL(5,2)", SQL_C_LONG, SQL_DECIMAL, 5, 2, Long(123), kNoWord, "123", nullptr,
       nullptr},
      {"LONG too wide for DECIMAL(5,2)", SQL_C_LONG, SQL_DECIMAL, 5, 2, Long(1234), kNoWord,
       nullptr, "22003", k22003},
      {"LONG of 7 digits to REAL", SQL_C_LONG, SQL_REAL, 7, 0, Long(1234567), kNoWord, nullptr,
       "22003", k22003},
      {"LONG to TIME", SQL_C_LONG, SQL_TIME, 8, 0, Long(5), kNoWord, nullptr, "07006", k07006},
      {"unsigned LONG beyond INTEGER", SQL_C_ULONG, SQL_INTEGER, 10, 0, ULong(4000000000u),
       kNoWord, nullptr, "22003", k22003},
      {"unsigned LONG to DOUBLE", SQL_C_ULONG, SQL_DOUBLE, 15, 0, ULong(4000000000u), kNoWord,
       "4000000000", nullptr, nullptr},
      {"a small unsigned LONG to SMALLINT", SQL_C_ULONG, SQL_SMALLINT, 5, 0, ULong(5), kNoWord,
       "5", nullptr, nullptr},
      // FLOAT and DOUBLE
      {"FLOAT to DOUBLE", SQL_C_FLOAT, SQL_DOUBLE, 15, 0, Float(2.5f), kNoWord, "2.5", nullptr,
       nullptr},
      {"FLOAT with six digits", SQL_C_FLOAT, SQL_VARCHAR, 20, 0, Float(0.1f), kNoWord, "0.1",
       nullptr, nullptr},
      {"a whole FLOAT to INTEGER in full", SQL_C_FLOAT, SQL_INTEGER, 10, 0, Float(1234567.0f),
       kNoWord, "1234567", nullptr, nullptr},
      {"a FLOAT fraction to INTEGER", SQL_C_FLOAT, SQL_INTEGER, 10, 0, Float(2.5f), kNoWord,
       nullptr, "22001", k22001},
      {"DOUBLE with fifteen digits", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, Double(0.1), kNoWord, "0.1",
       nullptr, nullptr},
      {"DOUBLE beyond REAL", SQL_C_DOUBLE, SQL_REAL, 7, 0, Double(1e300), kNoWord, nullptr,
       "22003", k22003},
      {"DOUBLE beyond INTEGER", SQL_C_DOUBLE, SQL_INTEGER, 10, 0, Double(1e10), kNoWord, nullptr,
       "22003", k22003},
      {"DOUBLE NaN", SQL_C_DOUBLE, SQL_VARCHAR, 20, 0,
       Double(std::numeric_limits<double>::quiet_NaN()), kNoWord, nullptr, "22005", k22005},
      {"DOUBLE with a fraction DECIMAL(5,2) drops", SQL_C_DOUBLE, SQL_DECIMAL, 5, 2,
       Double(12.345), kNoWord, nullptr, "22001", k22001},
      {"DOUBLE to DECIMAL(5,2)", SQL_C_DOUBLE, SQL_DECIMAL, 5, 2, Double(12.34), kNoWord, "12.34",
       nullptr, nullptr},
      {"DOUBLE too wide for DECIMAL(5,2)", SQL_C_DOUBLE, SQL_DECIMAL, 5, 2, Double(1234.5),
       kNoWord, nullptr, "22003", k22003},
      {"DOUBLE of 21 integer digits", SQL_C_DOUBLE, SQL_DECIMAL, 5, 0, Double(1e20), kNoWord,
       nullptr, "22003", k22003},
      {"DOUBLE to TIMESTAMP", SQL_C_DOUBLE, SQL_TIMESTAMP, 19, 0, Double(1.0), kNoWord, nullptr,
       "07006", k07006},
      // DATE, TIME, TIMESTAMP structures
      {"an invalid DATE to DATE", SQL_C_DATE, SQL_DATE, 10, 0, Date(2001, 2, 29), kNoWord,
       nullptr, "22008", k22008},
      {"an invalid DATE to VARCHAR is text", SQL_C_DATE, SQL_VARCHAR, 20, 0, Date(2001, 2, 29),
       kNoWord, "2001-02-29", nullptr, nullptr},
      {"a leap day", SQL_C_DATE, SQL_DATE, 10, 0, Date(2000, 2, 29), kNoWord, "2000-02-29",
       nullptr, nullptr},
      {"DATE to TIMESTAMP", SQL_C_DATE, SQL_TIMESTAMP, 19, 0, Date(2001, 2, 3), kNoWord,
       "2001-02-03 00:00:00", nullptr, nullptr},
      {"DATE to INTEGER", SQL_C_DATE, SQL_INTEGER, 10, 0, Date(2001, 2, 3), kNoWord, nullptr,
       "07006", k07006},
      {"the widest unvalidated DATE", SQL_C_DATE, SQL_CHAR, 20, 0, Date(-32768, 65535, 65535),
       kNoWord, "-32768-65535-65535", nullptr, nullptr},
      {"TIME to TIME", SQL_C_TIME, SQL_TIME, 8, 0, Time(10, 20, 30), kNoWord, "10:20:30", nullptr,
       nullptr},
      {"TIME to TIMESTAMP is the time text", SQL_C_TIME, SQL_TIMESTAMP, 19, 0, Time(10, 20, 30),
       kNoWord, "10:20:30", nullptr, nullptr},
      {"hour 24 to TIME", SQL_C_TIME, SQL_TIME, 8, 0, Time(24, 0, 0), kNoWord, nullptr, "22008",
       k22008},
      {"minute 60 to TIME", SQL_C_TIME, SQL_TIME, 8, 0, Time(10, 60, 0), kNoWord, nullptr,
       "22008", k22008},
      {"hour 24 to VARCHAR is text", SQL_C_TIME, SQL_VARCHAR, 20, 0, Time(24, 0, 0), kNoWord,
       "24:00:00", nullptr, nullptr},
      {"TIME to DATE", SQL_C_TIME, SQL_DATE, 10, 0, Time(1, 2, 3), kNoWord, nullptr, "07006",
       k07006},
      {"TIMESTAMP to TIMESTAMP", SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0,
       Stamp(2001, 2, 3, 4, 5, 6), kNoWord, "2001-02-03 04:05:06", nullptr, nullptr},
      {"TIMESTAMP to DATE", SQL_C_TIMESTAMP, SQL_DATE, 10, 0, Stamp(2001, 2, 3, 4, 5, 6), kNoWord,
       "2001-02-03", nullptr, nullptr},
      {"TIMESTAMP to TIME", SQL_C_TIMESTAMP, SQL_TIME, 8, 0, Stamp(2001, 2, 3, 4, 5, 6), kNoWord,
       "04:05:06", nullptr, nullptr},
      {"TIMESTAMP to VARCHAR", SQL_C_TIMESTAMP, SQL_VARCHAR, 30, 0, Stamp(2001, 2, 3, 4, 5, 6),
       kNoWord, "2001-02-03 04:05:06", nullptr, nullptr},
      {"an invalid day in TIMESTAMP", SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, 0,
       Stamp(2001, 2, 30, 4, 5, 6), kNoWord, nullptr, "22008", k22008},
      {"hour 25 to TIME", SQL_C_TIMESTAMP, SQL_TIME, 8, 0, Stamp(2001, 2, 3, 25, 5, 6), kNoWord,
       nullptr, "22008", k22008},
      {"TIMESTAMP to DOUBLE", SQL_C_TIMESTAMP, SQL_DOUBLE, 15, 0, Stamp(2001, 2, 3, 4, 5, 6),
       kNoWord, nullptr, "07006", k07006},
      // the default C type follows the SQL type
      {"default for INTEGER reads a LONG", SQL_C_DEFAULT, SQL_INTEGER, 10, 0, Long(42), kNoWord,
       "42", nullptr, nullptr},
      {"default for FLOAT reads a DOUBLE", SQL_C_DEFAULT, SQL_FLOAT, 15, 0, Double(2.5), kNoWord,
       "2.5", nullptr, nullptr},
      {"default for DECIMAL reads text", SQL_C_DEFAULT, SQL_DECIMAL, 5, 1, Chars("1.5"), SQL_NTS,
       "1.5", nullptr, nullptr},
      {"default for DATE reads a DATE", SQL_C_DEFAULT, SQL_DATE, 10, 0, Date(2001, 2, 3), kNoWord,
       "2001-02-03", nullptr, nullptr},
  };
}

// Binds each case to parameter 1 of the same statement and converts it, so a case also shows that
// the text of the one before is gone: a refusal after a success must leave no converted text.
TEST_F(ParamsTest, EveryCTypeConvertsIntoTheTextOfItsSqlType) {
  // The vector returned by ConversionCases lives until the loop ends, which keeps the bound
  // buffers alive. The reference is not const because SQLBindParameter takes a writable value
  // pointer.
  for (Conversion& c : ConversionCases()) {
    SCOPED_TRACE(c.label);
    SQLLEN word = c.lengthWord;
    // The binding keeps the address of the length word and the conversion reads through it, so
    // word must be a variable that lives for the whole round.
    SQLLEN* pcb = c.lengthWord == kNoWord ? nullptr : &word;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.scale,
                               c.value.data.data(), 0, pcb),
              SQL_SUCCESS);
    LockParameterChain(statement());
    ParameterDescriptor* d = Locked(1);
    ASSERT_NE(d, nullptr);
    uint16_t message = 0;
    int16_t result = ConvertParameter(d, &message);
    std::string text = d->converted ? d->converted : "(none)";
    UnlockParameterChain(statement());
    if (c.text) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(message, kNothingToPost);
      EXPECT_EQ(text, c.text);
    } else {
      // A refusal gives -1 and no text. Its id is posted here to compare the SQLSTATE and the
      // message an application would see.
      EXPECT_EQ(result, -1);
      EXPECT_EQ(text, "(none)");
      Diag diag = Posted(message);
      EXPECT_EQ(diag.state, c.state);
      EXPECT_EQ(diag.text, std::string(kDriverPrefix) + c.message);
    }
  }
}

// Three bindings show three rules: a character value gets its own length, a time text gets the
// column's fixed length, a number gets SQL_NTS.
TEST_F(ParamsTest, ConversionsRewriteTheDescriptorsLengthAndSize) {
  SQLLEN nts = SQL_NTS;
  char text[] = "hello";
  ParamTime time{10, 20, 30};
  int32_t number = 7;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, text, 0,
                             &nts),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_TIME, SQL_TIMESTAMP, 19, 0, &time,
                             0, nullptr),
            SQL_SUCCESS);
  SQLLEN four = 4;
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &number,
                             0, &four),
            SQL_SUCCESS);
  LockParameterChain(statement());
  uint16_t message = 0;
  // The three are converted under one lock, because the descriptors are read right after it.
  for (uint16_t n = 1; n <= 3; ++n) ASSERT_EQ(ConvertParameter(Locked(n), &message), 0) << n;
  // The column was bound with a size of 40; "hello" brings it down to 5.
  EXPECT_EQ(Locked(1)->columnSize, 5);  // the value's own length
  // 19 is the length of a timestamp column. The text itself, 10:20:30, has 8 characters, so this
  // length comes from the column and not from the text.
  EXPECT_EQ(Locked(2)->length, 19);
  EXPECT_EQ(Locked(2)->columnSize, 19);
  // The application's length word was 4, the bytes of its integer. That says nothing about the
  // text "7", so it is not carried over.
  EXPECT_EQ(Locked(3)->length, SQL_NTS);  // numbers are terminated texts
  UnlockParameterChain(statement());
}

TEST_F(ParamsTest, EachConversionReadsTheValueAndLengthWordAsTheyAreNow) {
  // The application keeps one buffer and switches its length word between NULL and a text.
  char text[16] = "first";
  // NULL at the time of binding, though the buffer already holds a text: the word decides, not the
  // buffer.
  SQLLEN word = SQL_NULL_DATA;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, text, 16,
                             &word),
            SQL_SUCCESS);
  LockParameterChain(statement());
  // The parameter is not bound again in this test. The same descriptor is converted four times,
  // and what changes in between is the application's own buffer and length word.
  ParameterDescriptor* d = Locked(1);
  uint16_t message = 0;
  ASSERT_EQ(ConvertParameter(d, &message), 0);
  EXPECT_EQ(d->converted, nullptr);
  EXPECT_EQ(d->length, SQL_NULL_DATA);

  // The value was NULL when it was bound and converted first; neither may stick once the word says
  // otherwise.
  word = SQL_NTS;
  ASSERT_EQ(ConvertParameter(d, &message), 0);
  ASSERT_NE(d->converted, nullptr);
  EXPECT_STREQ(d->converted, "first");
  EXPECT_NE(d->length, SQL_NULL_DATA);

  // Just the buffer changes here. Had the conversion kept the earlier text because the word is the
  // same, the result would still be "first".
  std::strcpy(text, "second");
  ASSERT_EQ(ConvertParameter(d, &message), 0);
  EXPECT_STREQ(d->converted, "second");

  // Back to NULL, which has to remove the text "second" of the previous conversion; a text left in
  // place could be taken for the value.
  word = SQL_NULL_DATA;
  ASSERT_EQ(ConvertParameter(d, &message), 0);
  EXPECT_EQ(d->converted, nullptr);
  EXPECT_EQ(d->length, SQL_NULL_DATA);
  UnlockParameterChain(statement());
}

// Binding accepts a null value pointer as long as there is a length word, since the word may say
// NULL by the time it is read. Here it says SQL_NTS, so the conversion is the step that finds no
// buffer and refuses. With neither pointer, the binding itself refuses with S1009.
TEST_F(ParamsTest, AValueWithoutItsBufferIsRefused) {
  SQLLEN word = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 15, 0, nullptr, 0,
                             &word),
            SQL_SUCCESS);
  LockParameterChain(statement());
  uint16_t message = 0;
  EXPECT_EQ(ConvertParameter(Locked(1), &message), -1);
  UnlockParameterChain(statement());
  EXPECT_EQ(Posted(message).state, "S1090");
}

// ---- binding

struct BindCase {
  // Fields in the order of SQLBindParameter's arguments, then the expected diagnostic. The label
  // names the failing case.
  const char* label;
  SQLUSMALLINT ipar;
  SQLSMALLINT paramType, cType, sqlType;
  SQLULEN colDef;
  SQLSMALLINT scale;
  // False passes a null value pointer; the case "neither value nor length" combines it with
  // kNoWord.
  bool withValue;
  // The application's buffer size. -2 is refused here, while -1 is accepted and taken as 0, as
  // BindingFillsTheDescriptor shows.
  SQLLEN valueMax;
  SQLLEN lengthWord;  // kNoWord: no length word
  const char* state;
  SQLINTEGER native;
  // Without the driver's prefix, which the loop adds.
  const char* message;
};

TEST_F(ParamsTest, BindingErrorsPostTheirMessageAndLeaveTheChainAlone) {
  // The sizes lie right beside their limits: 15361 is one more than a LONG VARCHAR may have, and a
  // VARCHAR of 1 is too short. Types split in two: a number that is no type at all gives S1003 for
  // C and S1004 for SQL, while a real type that is not supported gives S1C00.
  const BindCase cases[] = {
      {"output parameter", 1, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, 0, SQL_NTS,
       "S1C00", 23370, "Driver not capable"},
      {"negative buffer size", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, -2,
       SQL_NTS, "S1090", 23351, "Invalid string or buffer length"},
      {"VARCHAR of 1", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, true, 0, SQL_NTS,
       "S1104", 23364, "Invalid precision value"},
      {"LONG VARCHAR beyond 15360", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 15361, 0,
       true, 0, SQL_NTS, "S1104", 23364, "Invalid precision value"},
      {"a length word of 0", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, true, 0, 0, "S1009",
       23347, "Invalid argument value"},
      {"parameter 0", 0, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, true, 0, SQL_NTS,
       "S1093", 23354, "Invalid parameter number"},
      {"C type 3", 1, SQL_PARAM_INPUT, 3, SQL_VARCHAR, 10, 0, true, 0, SQL_NTS, "S1003", 23344,
       "Program type out of range"},
      {"C BINARY", 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 10, 0, true, 0, SQL_NTS,
       "S1C00", 23370, "Driver not capable"},
      {"C BIT", 1, SQL_PARAM_INPUT, SQL_C_BIT, SQL_INTEGER, 10, 0, true, 0, SQL_NTS, "S1C00",
       23370, "Driver not capable"},
      {"C unsigned TINYINT", 1, SQL_PARAM_INPUT, SQL_C_UTINYINT, SQL_INTEGER, 10, 0, true, 0,
       SQL_NTS, "S1C00", 23370, "Driver not capable"},
      {"SQL type 13", 1, SQL_PARAM_INPUT, SQL_C_CHAR, 13, 10, 0, true, 0, SQL_NTS, "S1004", 23345,
       "SQL data type out of range"},
      {"SQL BIGINT", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_BIGINT, 10, 0, true, 0, SQL_NTS, "S1C00",
       23370, "Driver not capable"},
      {"SQL LONG VARBINARY", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARBINARY, 10, 0, true, 0,
       SQL_NTS, "S1C00", 23370, "Driver not capable"},
      {"negative scale", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 10, -1, true, 0, SQL_NTS,
       "S1094", 23355, "Invalid scale value"},
      {"neither value nor length", 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, false, 0,
       kNoWord, "S1009", 23347, "Invalid argument value"},
  };
  // One buffer serves the numeric C types as well, because these bindings are refused and no
  // conversion follows.
  char value[16] = "x";
  for (const BindCase& c : cases) {
    SCOPED_TRACE(c.label);
    SQLLEN word = c.lengthWord;
    EXPECT_EQ(SQLBindParameter(stmt, c.ipar, c.paramType, c.cType, c.sqlType, c.colDef, c.scale,
                               c.withValue ? value : nullptr, c.valueMax,
                               c.lengthWord == kNoWord ? nullptr : &word),
              SQL_ERROR);
    Diag d = ReadDiag(nullptr, nullptr, stmt);
    EXPECT_EQ(d.state, c.state);
    EXPECT_EQ(d.native, c.native);
    EXPECT_EQ(d.text, std::string(kDriverPrefix) + c.message);
    // Reading a record takes it out, so a second read that finds nothing proves that the refusal
    // posted just one.
    EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);  // one record only
    // The cases share one statement that starts with nothing bound, so a descriptor left behind by
    // one of them would show here and in the rounds after it.
    EXPECT_EQ(statement()->boundParameterCount, 0);
    EXPECT_EQ(statement()->parameterChain, 0u);
  }
  // Without a statement there is nowhere to post a message, so the return code is the whole
  // answer.
  EXPECT_EQ(SQLBindParameter(nullptr, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value,
                             0, nullptr),
            SQL_INVALID_HANDLE);
}

TEST_F(ParamsTest, ABindingThatRunsOutOfMemoryChangesNothing) {
  // Parameter 1 is bound while memory is there, so that the failing binding has a chain it could
  // damage.
  int32_t value = 1;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &value, 0,
                             nullptr),
            SQL_SUCCESS);
  // The next allocation is the one for the second descriptor, since the first is in use by
  // parameter 1.
  SetMemHandleFailure(1);
  EXPECT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &value, 0,
                             nullptr),
            SQL_ERROR);
  // Switched off before the diagnostic is read, so that the failure stays confined to the binding.
  SetMemHandleFailure(0);
  Diag d = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(d.state, "S1001");
  EXPECT_EQ(d.text, std::string(kDriverPrefix) + "Memory allocation failure");
  EXPECT_EQ(statement()->boundParameterCount, 1);
  // The count alone would not show a link to a descriptor that was not made; a next handle of 0
  // says that parameter 1 is still the end of the chain.
  EXPECT_EQ(Descriptor(1).nextHandle, 0u);
}

TEST_F(ParamsTest, BindingFillsTheDescriptor) {
  char text[32] = "abc";
  SQLLEN words[2] = {SQL_NTS, 0};
  // Parameter 2 is bound without a parameter 1: numbers may come in any order and leave gaps.
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 9, 2, text, 32,
                             words),
            SQL_SUCCESS);
  ParameterDescriptor d = Descriptor(2);
  EXPECT_EQ(d.number, 2);
  EXPECT_EQ(d.cType, SQL_C_CHAR);
  EXPECT_EQ(d.sqlType, SQL_DECIMAL);
  EXPECT_EQ(d.columnSize, 9);
  EXPECT_EQ(d.scale, 2);
  EXPECT_EQ(d.bufferLength, 32u);
  // The value and the length word are each stored twice. For parameter sets value and lengthWord
  // are moved to the current element, while baseValue and baseLength keep the first; right after
  // the binding both pairs agree.
  EXPECT_EQ(d.value, text);
  EXPECT_EQ(d.baseValue, text);
  EXPECT_EQ(d.lengthWord, words);
  EXPECT_EQ(d.baseLength, words);
  EXPECT_EQ(d.length, SQL_NTS);
  EXPECT_EQ(d.converted, nullptr);

  // A buffer size of -1 binds as 0: the buffer length is then the column size.
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 12, 0, text, -1,
                             nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(Descriptor(3).bufferLength, 12u);
  // With no length word a character value is taken as terminated.
  EXPECT_EQ(Descriptor(3).length, SQL_NTS);
}

// Binds 3, then 1, then 3 again with another type, then 2. The chain goes 3, then 3 1, stays 3 1
// at the rebinding and ends as 3 1 2; sorting then makes it 1 2 3.
TEST_F(ParamsTest, RebindingReusesTheDescriptorAndNewNumbersAreAppended) {
  int32_t a = 1, b = 2;
  char text[8] = "x";
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &a, 0,
                             nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &b, 0,
                             nullptr),
            SQL_SUCCESS);
  // Kept to show that the rebinding wrote into the descriptor it found: the same block is still
  // the head, and the count stays at 2.
  const MemHandle head = statement()->parameterChain;
  ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, text, 8,
                             nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(statement()->boundParameterCount, 2);
  EXPECT_EQ(statement()->parameterChain, head);
  // The old binding is replaced in full, type and value pointer alike.
  EXPECT_EQ(Descriptor(3).sqlType, SQL_VARCHAR);
  EXPECT_EQ(Descriptor(3).value, text);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &a, 0,
                             nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(statement()->boundParameterCount, 3);

  // In binding order until sorted, then by number; the lock names every block, the unlock none.
  auto order = [&] {
    // firstParameter and next are pointers that hold while the chain is locked, so the walk sits
    // between lock and unlock and brings out just the numbers.
    std::vector<uint16_t> numbers;
    LockParameterChain(statement());
    for (auto* d = static_cast<ParameterDescriptor*>(statement()->firstParameter); d; d = d->next)
      numbers.push_back(d->number);
    UnlockParameterChain(statement());
    return numbers;
  };
  EXPECT_EQ(order(), (std::vector<uint16_t>{3, 1, 2}));
  // The chain is locked before the sort, and the walk after it uses the same lock, so it shows the
  // order the sort left in the pointers.
  LockParameterChain(statement());
  SortParameterChain(statement());
  std::vector<uint16_t> locked;
  for (auto* d = static_cast<ParameterDescriptor*>(statement()->firstParameter); d; d = d->next)
    locked.push_back(d->number);
  EXPECT_EQ(locked, (std::vector<uint16_t>{1, 2, 3}));
  UnlockParameterChain(statement());
  EXPECT_EQ(statement()->firstParameter, nullptr);
  // order() locks the chain afresh. The sorted order is still there, so the sort changed the
  // stored links and not just the pointers of the earlier lock.
  EXPECT_EQ(order(), (std::vector<uint16_t>{1, 2, 3}));
  EXPECT_EQ(FindParamDescriptor(statement(), -1), nullptr);  // not locked: nothing to read
}

TEST_F(ParamsTest, ParameterSetsAreReadFromTheFirstElementEveryTime) {
  int32_t values[3] = {10, 20, 30};
  // One length word for each element; the third says NULL although values[2] holds 30.
  SQLLEN words[3] = {4, 4, SQL_NULL_DATA};
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, values, 0,
                             words),
            SQL_SUCCESS);
  // A second array, bound without length words, to show that this case is handled apart: there is
  // a value to move and no word.
  int32_t lone[3] = {1, 2, 3};
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, lone, 0,
                             nullptr),
            SQL_SUCCESS);
  // Set by hand, as an execution over parameter sets would have them. The current element is the
  // count less the sets that remain, 3 - 2 = 1, and with 4-byte integers the offset is 1 * 4 = 4.
  statement()->parameterSetCount = 3;
  statement()->remainingSets = 2;  // the second set
  LockParameterChain(statement());
  ParameterDescriptor* d = Locked(1);
  EXPECT_EQ(ParameterSetOffset(statement(), d), 4u);
  // The value moves on by integers and the length word by SQLLENs; both end at element 1 of their
  // own array, whatever their sizes.
  EXPECT_EQ(d->value, &values[1]);
  EXPECT_EQ(d->lengthWord, &words[1]);
  // Without a length array the offset does not pile up across calls.
  ParameterDescriptor* e = Locked(2);
  // Called twice for the same set. The offset is applied to the base address, so the value stays
  // at lone[1]; added to the current pointer, it would reach lone[2].
  ParameterSetOffset(statement(), e);
  EXPECT_EQ(ParameterSetOffset(statement(), e), 4u);
  EXPECT_EQ(e->value, &lone[1]);
  EXPECT_EQ(e->lengthWord, nullptr);
  // 3 - 1 = 2, the last element. The descriptor goes there straight from element 1, and the
  // conversion then follows the word and ignores the 30.
  statement()->remainingSets = 1;  // the third: its length word says NULL
  ParameterSetOffset(statement(), d);
  uint16_t message = 0;
  ASSERT_EQ(ConvertParameter(d, &message), 0);
  EXPECT_EQ(d->converted, nullptr);
  EXPECT_EQ(d->length, SQL_NULL_DATA);
  UnlockParameterChain(statement());
}

// ---- close, reset and drop

TEST_F(ParamsTest, CloseFreesTheValuesResetFreesTheChainDropFreesEverything) {
  // These live as long as the test, because the bindings made by the lambda keep their addresses
  // after it returns.
  char text[8] = "abc";
  int32_t number = 5;
  // Gives a statement two descriptors with a converted text each. An ASSERT in here leaves just
  // the lambda, not the test, so the counts after each call are what stops a half-done setup from
  // passing.
  auto bindAndConvert = [&](HSTMT h) {
    ASSERT_EQ(SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 7, 0, text, 8,
                               nullptr),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 10, 0, &number, 0,
                               nullptr),
              SQL_SUCCESS);
    StatementBlock* s = StatementOf(h);
    LockParameterChain(s);
    uint16_t message = 0;
    for (int16_t n = 1; n <= 2; ++n)
      ASSERT_EQ(ConvertParameter(FindParameterDescriptor(s, static_cast<int16_t>(-n)), &message),
                0);
    UnlockParameterChain(s);
  };
  // Taken with the fixture's handles alive and nothing bound; the counts below are measured from
  // it.
  const size_t unbound = CountLiveMemHandles();
  bindAndConvert(stmt);
  EXPECT_EQ(CountLiveMemHandles(), unbound + 4);  // two descriptors, two values

  // Closing frees the 2 converted texts and keeps the 2 descriptors, so a closed statement can be
  // executed again without new bindings.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), unbound + 2);
  EXPECT_EQ(statement()->boundParameterCount, 2);
  EXPECT_EQ(Descriptor(1).converted, nullptr);

  // The reset frees the 2 descriptors as well, which brings the count back to where it began.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), unbound);
  EXPECT_EQ(statement()->boundParameterCount, 0);
  EXPECT_EQ(statement()->parameterChain, 0u);
  bindAndConvert(stmt);  // a reset chain binds again from the start
  EXPECT_EQ(statement()->boundParameterCount, 2);

  // A drop with bound and converted parameters leaves nothing behind.
  const size_t beforeOther = CountLiveMemHandles();
  HSTMT other = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  bindAndConvert(other);
  // Dropped with neither a close nor a reset before it, so the drop has to free the texts and the
  // descriptors itself.
  EXPECT_EQ(SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), beforeOther);
  // And so does freeing the connection under a statement that holds them (TearDown).
}

// ---- validators

TEST(ParamValidators, NumberTextsAreMeasuredAsTheConversionsNeed) {
  // The result is 1 for a number, 0 for zero and -1 for a text that is no number. Zeros that carry
  // no value count in neither figure: -0012.500 has the digits 125 and a scale of 1. An exponent
  // is applied first: 1.25e1 is 12.5 with scale 1, 125e-2 is 1.25 with scale 2, and 1.5D3 is 1500,
  // 2 digits and scale 0.
  struct Case {
    const char* text;
    int16_t result;
    int32_t precision, scale;
  } cases[] = {
      {"12.50", 1, 3, 1},   {"-0012.500", 1, 3, 1}, {"  +7", 1, 1, 0},  {"0.000", 0, 0, 0},
      {"1.25e1", 1, 3, 1},  {"125e-2", 1, 3, 2},    {"1.5D3", 1, 2, 0}, {"1x", -1, 0, 0},
      {"1e", -1, 0, 0},     {"", -1, 0, 0},          {"-", -1, 0, 0},    {".", -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both start at -1, so the zeros expected for a refused text show that they are written in
    // that case too.
    int32_t precision = -1, scale = -1;
    EXPECT_EQ(AnalyzeNumberText(c.text, &precision, &scale), c.result);
    EXPECT_EQ(precision, c.precision);
    EXPECT_EQ(scale, c.scale);
  }
  // 15 digits fit a double and 16 do not, 6 fit a real and 7 do not. The third answer, -1, keeps a
  // text that is no number apart from one that is too long.
  EXPECT_EQ(FitsDouble("123456789012345"), 1);
  EXPECT_EQ(FitsDouble("1234567890123456"), 0);
  EXPECT_EQ(FitsDouble("nan"), -1);
  EXPECT_EQ(FitsReal("123456"), 1);
  EXPECT_EQ(FitsReal("1234567"), 0);
  EXPECT_TRUE(IsNumericText("-12.5"));
  EXPECT_FALSE(IsNumericText("1-2"));
  // Positions count from 1 and include the sign: in -1.5 the point is the third character. 0 is
  // then free to mean that there is no point.
  EXPECT_EQ(DecimalPointPosition("-1.5"), 3);
  EXPECT_EQ(DecimalPointPosition("15"), 0);
  // Counts the digits as written, the last zero included; AnalyzeNumberText would give the same
  // text a scale of 2.
  EXPECT_EQ(CountFractionDigits("1.250"), 3);
}

TEST(ParamValidators, DateAndTimeShapes) {
  // The second argument says whether the last position is tested as well. The pattern is a test of
  // shape alone and accepts a text that stops early, so a caller that needs a full date has to
  // check more; the conversion refuses 2001-1 with 22008.
  EXPECT_TRUE(MatchesDatePattern("2001-02-03", true));
  EXPECT_TRUE(MatchesDatePattern("2001-02", true));  // what is there fits
  EXPECT_FALSE(MatchesDatePattern("", true));
  EXPECT_FALSE(MatchesDatePattern("2001/02/03", true));
  EXPECT_FALSE(MatchesDatePattern("2001-02-03x", true));
  EXPECT_TRUE(MatchesDatePattern("2001-02-0x", false));  // the last position is not tested
  EXPECT_TRUE(MatchesTimePattern("10:20:30", true));
  EXPECT_FALSE(MatchesTimePattern("10-20-30", true));
  // The second argument is the length the text is said to have. Whole seconds take 19 characters;
  // a fraction adds the point and its digits, so six digits make 19 + 1 + 6 = 26. A length of 20
  // leaves a point with nothing after it and 18 cuts the seconds, and both are refused. The
  // separator may be a line break.
  EXPECT_TRUE(IsTimestampLiteral("2001-02-03 04:05:06", 19));
  EXPECT_TRUE(IsTimestampLiteral("2001-02-03\n04:05:06.123456", 26));
  EXPECT_FALSE(IsTimestampLiteral("2001-02-03 04:05:0x", 19));
  EXPECT_FALSE(IsTimestampLiteral("2001-02-03 04:05:06", 22));  // shorter than it says
  EXPECT_FALSE(IsTimestampLiteral("2001-02-03 04:05:06.", 20));
  EXPECT_FALSE(IsTimestampLiteral("2001-02-03 04:05:06", 18));
}

}  // namespace
