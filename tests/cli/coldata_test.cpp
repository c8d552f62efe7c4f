// Column data conversion: every C type an application can read from every SQL type of a result,
// NULL, truncation, range and number errors, texts read in pieces, and the text parsers. Each
// value lies in a block of exactly its own bytes, so a read past the value is caught by the
// sanitizer build. Expected results are worked out by hand from the interface's rules.
#include "engine/cli/coldata.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "tests/engine_fixture.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the object's own bytes, so both row values and expected buffers are in the host's byte
// order and can be compared with ==. T must be trivially copyable, and padding in a struct would
// make the comparison unreliable.
template <class T>
Bytes Raw(const T& value) {
  Bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// ---- values as the row holds them
Bytes Num(double v) { return Raw(v); }
// NULL sits in the eight bytes of the number slot itself, with no flag beside it. On a
// little-endian host the two FF bytes are the sign and exponent end of a double, which makes the
// slot a NaN; the table accordingly expects a plain NaN to read as NULL too.
Bytes NullNum() { return Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}; }
// No terminator is added, because a row's text is ended by its length. That matters here: a
// trailing zero byte inside the length has a meaning of its own, tested in TextCutShortIsReported.
Bytes Txt(const std::string& text) { return Bytes(text.begin(), text.end()); }
// Two bytes, so a NULL text differs from an empty one, which has no bytes at all, and from a text
// cut short, whose last byte is 0.
Bytes NullTxt() { return Bytes{0, 1}; }

// ---- what the application's buffer receives
Bytes Sz(const std::string& text) {  // a terminated text
  // The counterpart of Txt for the receiving side: the terminator is part of the expected bytes
  // but not of the expected length. Sz("abc") is four bytes, while the length word is 3.
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}
Bytes I16(int16_t v) { return Raw(v); }
Bytes U16(uint16_t v) { return Raw(v); }
Bytes I32(int32_t v) { return Raw(v); }
Bytes U32(uint32_t v) { return Raw(v); }
Bytes F32(float v) { return Raw(v); }
Bytes F64(double v) { return Raw(v); }
Bytes Date(int16_t y, uint16_t m, uint16_t d) { return Raw(ParamDate{y, m, d}); }
Bytes Time(uint16_t h, uint16_t m, uint16_t s) { return Raw(ParamTime{h, m, s}); }
// The last field is fixed at 0, so each expected stamp claims that no fraction is delivered. The
// text "2001-02-03 04:05:06.123" is accepted, yet must give the same bytes as the text without
// ".123".
Bytes Stamp(int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
  return Raw(ParamTimestamp{y, mo, d, h, mi, s, 0});
}
// An empty expectation is a strong one: Check then compares no prefix and requires the whole
// buffer to keep its fill, so a refused conversion may not leave a partial value behind.
const Bytes kUntouched;

// Preset in the length word before a read. It must differ from the lengths the cases expect and
// from SQL_NULL_DATA, which is also negative, so that "left alone" and "reported as NULL" cannot
// be confused.
constexpr SQLLEN kNotWritten = -777;
constexpr unsigned char kFill = 0xAA;
// The table separates two refusals. This type answers S1003 from INTEGER and VARCHAR alike, while
// SQL_C_UTINYINT from INTEGER answers 07006 and SQL_C_STINYINT from a text answers S1C00, since
// those types are known but have no conversion there.
constexpr SQLSMALLINT kTinyint = -6;  // an ODBC C type a column cannot be read as
// These two limits are put into the connection by SetUp. They are far above the texts of the
// ordinary cases, so that the limit plays no part unless a test lowers it.
constexpr uint16_t kMaxVarchar = 254;
constexpr uint16_t kMaxLongVarchar = 15360;

// One row of the conversion table: the inputs of a single read, then what it must leave behind. In
// the result, -1 is a refusal, 0 a plain success and 1 a success with a warning, in which case the
// value is still delivered.
struct Case {
  const char* what;
  int16_t sqlType;
  Bytes value;
  int16_t cType;
  // The size the application claims, not the size of the real buffer, which stays at 64 bytes.
  // Fixed-size C types are read with 0 here in many rows and still succeed, so the claim matters
  // for character targets and not for those.
  SQLLEN size;
  // expected
  int16_t result;
  const char* state;  // "" when nothing is posted
  Bytes written;      // the buffer's first bytes; the rest keeps its fill
  // For a cut text this is the length before the cut: "abc" read into 3 bytes writes "ab" and
  // reports 3. A failed read leaves kNotWritten here, and a NULL gives SQL_NULL_DATA.
  SQLLEN reported;    // the length word
};

// The column's declared length, which is not always the size of its slot: a REAL column says 4
// although Num stores eight bytes for it. Texts, dates and times all take the default of 254.
uint16_t LengthOf(int16_t sqlType) {
  switch (sqlType) {
    case SQL_INTEGER: case SQL_REAL: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT: case SQL_DOUBLE: return 8;
    default: return kMaxVarchar;
  }
}

class ColDataTest : public HandlesTest {
 protected:
  // The base set-up comes first, because the settings are reached through the statement handle.
  // They are written again for each test, so a test may change a limit without putting it back.
  void SetUp() override {
    HandlesTest::SetUp();
    ConnectionSettings& settings = statement()->connection->settings;
    settings.maxVarcharLen = kMaxVarchar;
    settings.maxLongVarcharLen = kMaxLongVarchar;
  }
  StatementBlock* statement() { return StatementOf(stmt); }

  // Value initialisation zeroes the fields not named here, among them readOffset and nullSeen. A
  // new column therefore starts at the first character, while passing the same column to several
  // reads continues where the last one stopped.
  static ResultColumn Column(int16_t sqlType) {
    ResultColumn column{};
    column.sqlType = sqlType;
    column.length = LengthOf(sqlType);
    return column;
  }

  // A copy of all that one read changed outside the column. The buffer is kept at full size so
  // that the caller can also check the bytes that should not have been written.
  struct Outcome {
    int16_t result;
    std::string state;
    Bytes buffer;
    SQLLEN reported;
  };

  // One read of column 1 through the conversion, its diagnostic read back as SQLError gives it.
  Outcome Read(ResultColumn* column, const Bytes& value, int16_t cType, SQLLEN size,
               size_t bufferSize = 64) {
    // Without this, a diagnostic posted by the previous read could be taken for one of this read,
    // and a case that expects no SQLSTATE would fail for the wrong reason.
    ClearDiagnosticArea(&statement()->diag);
    // The value in a block of its own size: a read past it is a sanitizer failure.
    std::vector<unsigned char> held(value);
    // The buffer is usually larger than the size passed to the conversion. A write past the
    // claimed size then lands in filled bytes, where Check can see it, instead of outside the
    // vector.
    Bytes buffer(bufferSize, kFill);
    SQLLEN reported = kNotWritten;
    // An empty text goes in as a null pointer with length 0, since data() of an empty vector may
    // not be used for reading. The conversion must treat that as a text of no characters, not as
    // NULL.
    const int16_t result =
        GetColumnData(statement(), 1, column,
                       ColumnValue{held.empty() ? nullptr : held.data(),
                                   static_cast<uint32_t>(held.size())},
                       cType, buffer.data(), size, &reported);
    // SQL_SUCCESS from ReadDiag means that a diagnostic was there to fetch. In any other case the
    // state becomes "", the same spelling the table uses for nothing posted.
    Diag diag = ReadDiag(env, dbc, stmt);
    return Outcome{result, diag.rc == SQL_SUCCESS ? diag.state : "", buffer, reported};
  }

  // Each case gets a column of its own. Many rows cut a text, which leaves a read position in the
  // column, and a shared one would make the result of a row depend on the row before it.
  void Check(const Case& c) {
    SCOPED_TRACE(c.what);
    ResultColumn column = Column(c.sqlType);
    Outcome o = Read(&column, c.value, c.cType, c.size);
    EXPECT_EQ(o.result, c.result);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(o.reported, c.reported);
    // This has to be an ASSERT: the next line builds an iterator at begin() + written.size(),
    // which would lie outside the buffer if the expectation were longer than it.
    ASSERT_LE(c.written.size(), o.buffer.size());
    EXPECT_EQ(Bytes(o.buffer.begin(), o.buffer.begin() + c.written.size()), c.written);
    // The rest of the buffer is checked byte by byte. For "abc" read into 3 bytes, bytes 0 to 2
    // hold "ab" and its terminator, and bytes 3 to 63 must still be kFill. The first spoiled byte
    // ends the check, to avoid dozens of messages for one overrun.
    for (size_t i = c.written.size(); i < o.buffer.size(); ++i)
      ASSERT_EQ(o.buffer[i], kFill) << "byte " << i << " written";
  }
};

// Far more digits than a double can hold, so a read as characters gives this text back only if it
// is copied and not passed through a number on the way.
const std::string kLongNumber = "1234567890123456789012345678901234567890.5";  // 42 characters

// (SQL type, value, C type, buffer size) -> (result, SQLSTATE, bytes, length word).
const std::vector<Case>& ConversionTable() {
  // Too little room means different things by source. The INTEGER 1234567 needs 8 bytes with its
  // terminator; 7 give -1 with 01004 and write nothing, because cut digits would be another
  // number. The text "abc" in 3 bytes gives 1 with 01004 and "ab". A REAL asks for 14 bytes
  // whatever its digits, so 2.5 fails at 13. Dates, times and stamps answer 22003 when their fixed
  // part does not fit, but a stamp's fraction may be cut.
  static const std::vector<Case> table = {
      // ---- INTEGER
      {"int 1234567 as char cb 7: the digits must all fit", SQL_INTEGER, Num(1234567), SQL_C_CHAR, 7, -1, "01004", kUntouched, kNotWritten},
      {"int 1234567 as char cb 8", SQL_INTEGER, Num(1234567), SQL_C_CHAR, 8, 0, "", Sz("1234567"), 7},
      {"int -5 as char", SQL_INTEGER, Num(-5), SQL_C_CHAR, 3, 0, "", Sz("-5"), 2},
      {"int 1234567 as float: 7 digits", SQL_INTEGER, Num(1234567), SQL_C_FLOAT, 4, -1, "22003", kUntouched, kNotWritten},
      {"int 123456 as float", SQL_INTEGER, Num(123456), SQL_C_FLOAT, 4, 0, "", F32(123456.0f), 4},
      {"int 1234567 as double", SQL_INTEGER, Num(1234567), SQL_C_DOUBLE, 8, 0, "", F64(1234567.0), 8},
      {"int -5 as long", SQL_INTEGER, Num(-5), SQL_C_LONG, 0, 0, "", I32(-5), 4},
      {"int -5 as signed long", SQL_INTEGER, Num(-5), SQL_C_SLONG, 0, 0, "", I32(-5), 4},
      {"int -5 as default", SQL_INTEGER, Num(-5), SQL_C_DEFAULT, 0, 0, "", I32(-5), 4},
      {"int -5 as unsigned long: no wrap", SQL_INTEGER, Num(-5), SQL_C_ULONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"int 2147483647 as unsigned long", SQL_INTEGER, Num(2147483647.0), SQL_C_ULONG, 0, 0, "", U32(2147483647u), 4},
      {"int 40000 as short", SQL_INTEGER, Num(40000), SQL_C_SHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"int 40000 as signed short", SQL_INTEGER, Num(40000), SQL_C_SSHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"int 40000 as unsigned short", SQL_INTEGER, Num(40000), SQL_C_USHORT, 0, 0, "", U16(40000), 2},
      {"int -32768 as short", SQL_INTEGER, Num(-32768), SQL_C_SHORT, 0, 0, "", I16(-32768), 2},
      {"int 7.9 in the slot is cut toward zero", SQL_INTEGER, Num(7.9), SQL_C_LONG, 0, 0, "", I32(7), 4},
      {"int slot 3e9 is outside INTEGER: no wrap", SQL_INTEGER, Num(3e9), SQL_C_LONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"int as date", SQL_INTEGER, Num(1), SQL_C_DATE, 6, -1, "07006", kUntouched, kNotWritten},
      {"int as binary", SQL_INTEGER, Num(1), SQL_C_BINARY, 8, -1, "07006", kUntouched, kNotWritten},
      {"int as bit", SQL_INTEGER, Num(1), SQL_C_BIT, 1, -1, "07006", kUntouched, kNotWritten},
      {"int as tinyint: no such column type", SQL_INTEGER, Num(1), kTinyint, 1, -1, "S1003", kUntouched, kNotWritten},
      {"int as unsigned tinyint", SQL_INTEGER, Num(1), SQL_C_UTINYINT, 1, -1, "07006", kUntouched, kNotWritten},
      {"int NULL as char", SQL_INTEGER, NullNum(), SQL_C_CHAR, 10, 0, "", kUntouched, SQL_NULL_DATA},
      {"int NULL as long", SQL_INTEGER, NullNum(), SQL_C_LONG, 0, 0, "", kUntouched, SQL_NULL_DATA},
      {"int NULL as date", SQL_INTEGER, NullNum(), SQL_C_DATE, 0, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- SMALLINT
      {"small -12 as char cb 4", SQL_SMALLINT, Num(-12), SQL_C_CHAR, 4, 0, "", Sz("-12"), 3},
      {"small -12 as char cb 3", SQL_SMALLINT, Num(-12), SQL_C_CHAR, 3, -1, "01004", kUntouched, kNotWritten},
      {"small -12 as short", SQL_SMALLINT, Num(-12), SQL_C_SHORT, 0, 0, "", I16(-12), 2},
      {"small -12 as default", SQL_SMALLINT, Num(-12), SQL_C_DEFAULT, 0, 0, "", I16(-12), 2},
      {"small -12 as long", SQL_SMALLINT, Num(-12), SQL_C_LONG, 0, 0, "", I32(-12), 4},
      {"small -12 as float", SQL_SMALLINT, Num(-12), SQL_C_FLOAT, 0, 0, "", F32(-12.0f), 4},
      {"small -12 as double", SQL_SMALLINT, Num(-12), SQL_C_DOUBLE, 0, 0, "", F64(-12.0), 8},
      {"small -12 as unsigned short: no wrap", SQL_SMALLINT, Num(-12), SQL_C_USHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"small -12 as unsigned long: no wrap", SQL_SMALLINT, Num(-12), SQL_C_ULONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"small 32767 as unsigned short", SQL_SMALLINT, Num(32767), SQL_C_USHORT, 0, 0, "", U16(32767), 2},
      {"small slot 40000 is outside SMALLINT", SQL_SMALLINT, Num(40000), SQL_C_LONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"small as time", SQL_SMALLINT, Num(1), SQL_C_TIME, 6, -1, "07006", kUntouched, kNotWritten},
      {"small NULL as short", SQL_SMALLINT, NullNum(), SQL_C_SHORT, 0, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- FLOAT and DOUBLE
      {"double 2.5 as long: fraction dropped", SQL_DOUBLE, Num(2.5), SQL_C_LONG, 0, 1, "01004", I32(2), 4},
      {"double 1e10 as long", SQL_DOUBLE, Num(1e10), SQL_C_LONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"double -2.5 as signed long", SQL_DOUBLE, Num(-2.5), SQL_C_SLONG, 0, 1, "01004", I32(-2), 4},
      {"double -1 as unsigned long", SQL_DOUBLE, Num(-1), SQL_C_ULONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"double 4294967295 as unsigned long", SQL_DOUBLE, Num(4294967295.0), SQL_C_ULONG, 0, 0, "", U32(4294967295u), 4},
      {"double -32768.75 as short", SQL_DOUBLE, Num(-32768.75), SQL_C_SHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"double -32767.75 as short", SQL_DOUBLE, Num(-32767.75), SQL_C_SHORT, 0, 1, "01004", I16(-32767), 2},
      {"double 65535 as unsigned short", SQL_DOUBLE, Num(65535), SQL_C_USHORT, 0, 0, "", U16(65535), 2},
      {"double 65536 as unsigned short", SQL_DOUBLE, Num(65536), SQL_C_USHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"double 40000 as signed short", SQL_DOUBLE, Num(40000), SQL_C_SSHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"double 2.5 as char cb 4", SQL_DOUBLE, Num(2.5), SQL_C_CHAR, 4, 0, "", Sz("2.5"), 3},
      {"double 2.5 as char cb 3", SQL_DOUBLE, Num(2.5), SQL_C_CHAR, 3, -1, "01004", kUntouched, kNotWritten},
      {"double 0.1 as char: 15 digits", SQL_DOUBLE, Num(0.1), SQL_C_CHAR, 20, 0, "", Sz("0.1"), 3},
      {"double 2/3 as char: 15 digits", SQL_DOUBLE, Num(2.0 / 3.0), SQL_C_CHAR, 20, 0, "", Sz("0.666666666666667"), 17},
      {"double 100 as char", SQL_DOUBLE, Num(100), SQL_C_CHAR, 4, 0, "", Sz("100"), 3},
      {"double 0.5 as float", SQL_DOUBLE, Num(0.5), SQL_C_FLOAT, 0, 0, "", F32(0.5f), 4},
      {"double 1e39 as float", SQL_DOUBLE, Num(1e39), SQL_C_FLOAT, 0, -1, "22003", kUntouched, kNotWritten},
      {"double 1e-39 as float", SQL_DOUBLE, Num(1e-39), SQL_C_FLOAT, 0, -1, "22003", kUntouched, kNotWritten},
      {"double 1e39 as double", SQL_DOUBLE, Num(1e39), SQL_C_DOUBLE, 0, 0, "", F64(1e39), 8},
      {"double 2.5 as default", SQL_DOUBLE, Num(2.5), SQL_C_DEFAULT, 0, 0, "", F64(2.5), 8},
      {"float 2.5 as default", SQL_FLOAT, Num(2.5), SQL_C_DEFAULT, 0, 0, "", F64(2.5), 8},
      {"float 2.5 as short", SQL_FLOAT, Num(2.5), SQL_C_SHORT, 0, 1, "01004", I16(2), 2},
      {"double infinity has no value", SQL_DOUBLE, Num(std::numeric_limits<double>::infinity()), SQL_C_LONG, 0, 0, "", kUntouched, SQL_NULL_DATA},
      {"double nan has no value", SQL_DOUBLE, Num(std::numeric_limits<double>::quiet_NaN()), SQL_C_CHAR, 20, 0, "", kUntouched, SQL_NULL_DATA},
      {"double as timestamp", SQL_DOUBLE, Num(1), SQL_C_TIMESTAMP, 16, -1, "07006", kUntouched, kNotWritten},
      {"double NULL as double", SQL_DOUBLE, NullNum(), SQL_C_DOUBLE, 0, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- REAL
      {"real 2.5 as char cb 13", SQL_REAL, Num(2.5), SQL_C_CHAR, 13, -1, "22003", kUntouched, kNotWritten},
      {"real 2.5 as char cb 14", SQL_REAL, Num(2.5), SQL_C_CHAR, 14, 0, "", Sz("2.5"), 3},
      {"real 1/3 as char: six fraction digits", SQL_REAL, Num(1.0f / 3.0f), SQL_C_CHAR, 14, 0, "", Sz("0.333333"), 8},
      {"real -8 as char", SQL_REAL, Num(-8), SQL_C_CHAR, 14, 0, "", Sz("-8"), 2},
      {"real 2.5 as long", SQL_REAL, Num(2.5), SQL_C_LONG, 0, 1, "01004", I32(2), 4},
      {"real 70000 as short", SQL_REAL, Num(70000), SQL_C_SHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"real 70000 as unsigned long", SQL_REAL, Num(70000), SQL_C_ULONG, 0, 0, "", U32(70000), 4},
      {"real 2.5 as float", SQL_REAL, Num(2.5), SQL_C_FLOAT, 0, 0, "", F32(2.5f), 4},
      {"real 2.5 as default", SQL_REAL, Num(2.5), SQL_C_DEFAULT, 0, 0, "", F32(2.5f), 4},
      {"real 2.5 as double", SQL_REAL, Num(2.5), SQL_C_DOUBLE, 0, 0, "", F64(2.5), 8},
      {"real slot 1e39 is outside REAL", SQL_REAL, Num(1e39), SQL_C_DOUBLE, 0, -1, "22003", kUntouched, kNotWritten},
      {"real as date", SQL_REAL, Num(1), SQL_C_DATE, 6, -1, "07006", kUntouched, kNotWritten},
      {"real NULL as float", SQL_REAL, NullNum(), SQL_C_FLOAT, 0, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- DATE
      {"date as char cb 11", SQL_DATE, Txt("2001-02-03"), SQL_C_CHAR, 11, 0, "", Sz("2001-02-03"), 10},
      {"date as char cb 10", SQL_DATE, Txt("2001-02-03"), SQL_C_CHAR, 10, -1, "22003", kUntouched, kNotWritten},
      {"date as date", SQL_DATE, Txt("2001-02-03"), SQL_C_DATE, 6, 0, "", Date(2001, 2, 3), 6},
      {"date as default", SQL_DATE, Txt("2001-02-03"), SQL_C_DEFAULT, 6, 0, "", Date(2001, 2, 3), 6},
      {"date as timestamp", SQL_DATE, Txt("2001-02-03"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(2001, 2, 3, 0, 0, 0), 16},
      {"date 2001-02-29 is no date", SQL_DATE, Txt("2001-02-29"), SQL_C_DATE, 6, -1, "22008", kUntouched, kNotWritten},
      {"date 2001-0x-03 is no date", SQL_DATE, Txt("2001-0x-03"), SQL_C_DATE, 6, -1, "22008", kUntouched, kNotWritten},
      {"date shorter than a date", SQL_DATE, Txt("2001-02"), SQL_C_DATE, 6, -1, "S1000", kUntouched, kNotWritten},
      {"date as long", SQL_DATE, Txt("2001-02-03"), SQL_C_LONG, 4, -1, "07006", kUntouched, kNotWritten},
      {"date as time", SQL_DATE, Txt("2001-02-03"), SQL_C_TIME, 6, -1, "07006", kUntouched, kNotWritten},
      {"date NULL as date", SQL_DATE, NullTxt(), SQL_C_DATE, 6, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- TIME
      {"time as char cb 8", SQL_TIME, Txt("04:05:06"), SQL_C_CHAR, 8, -1, "22003", kUntouched, kNotWritten},
      {"time as char cb 9", SQL_TIME, Txt("04:05:06"), SQL_C_CHAR, 9, 0, "", Sz("04:05:06"), 8},
      {"time as time", SQL_TIME, Txt("04:05:06"), SQL_C_TIME, 6, 0, "", Time(4, 5, 6), 6},
      {"time as default", SQL_TIME, Txt("23:59:59"), SQL_C_DEFAULT, 6, 0, "", Time(23, 59, 59), 6},
      {"time as timestamp: no date", SQL_TIME, Txt("04:05:06"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(0, 0, 0, 4, 5, 6), 16},
      {"time shorter than a time", SQL_TIME, Txt("04:05"), SQL_C_TIME, 6, -1, "S1000", kUntouched, kNotWritten},
      {"time 4:05:06x is no time", SQL_TIME, Txt("4:05:06x"), SQL_C_TIME, 6, -1, "22008", kUntouched, kNotWritten},
      {"time as double", SQL_TIME, Txt("04:05:06"), SQL_C_DOUBLE, 8, -1, "07006", kUntouched, kNotWritten},
      {"time as date", SQL_TIME, Txt("04:05:06"), SQL_C_DATE, 6, -1, "07006", kUntouched, kNotWritten},

      // ---- TIMESTAMP
      {"stamp as char cb 19", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_CHAR, 19, -1, "22003", kUntouched, kNotWritten},
      {"stamp as char cb 20", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_CHAR, 20, 0, "", Sz("2001-02-03 04:05:06"), 19},
      {"stamp with fraction as char cb 20: cut, whole length", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06.5"), SQL_C_CHAR, 20, 1, "01004", Sz("2001-02-03 04:05:06"), 21},
      {"stamp as date", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_DATE, 6, 1, "01004", Date(2001, 2, 3), 6},
      {"stamp as time", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_TIME, 6, 1, "01004", Time(4, 5, 6), 6},
      {"stamp of a date alone as time", SQL_TIMESTAMP, Txt("2001-02-03"), SQL_C_TIME, 6, 1, "01004", Time(0, 0, 0), 6},
      {"stamp of a time alone as time", SQL_TIMESTAMP, Txt("04:05:06"), SQL_C_TIME, 6, 1, "01004", Time(4, 5, 6), 6},
      {"stamp of a time alone as date: no date to give", SQL_TIMESTAMP, Txt("04:05:06"), SQL_C_DATE, 6, -1, "22008", kUntouched, kNotWritten},
      {"stamp of 13 characters as time", SQL_TIMESTAMP, Txt("2001-02-03 04"), SQL_C_TIME, 6, -1, "22008", kUntouched, kNotWritten},
      {"stamp as timestamp", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(2001, 2, 3, 4, 5, 6), 16},
      {"stamp as default", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_DEFAULT, 16, 0, "", Stamp(2001, 2, 3, 4, 5, 6), 16},
      {"stamp of a date alone as timestamp", SQL_TIMESTAMP, Txt("2001-02-03"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(2001, 2, 3, 0, 0, 0), 16},
      {"stamp of a time alone as timestamp", SQL_TIMESTAMP, Txt("04:05:06"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(1, 1, 1, 4, 5, 6), 16},
      {"stamp of 20 characters as timestamp", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06.5"), SQL_C_TIMESTAMP, 16, -1, "S1000", kUntouched, kNotWritten},
      {"stamp with month 13", SQL_TIMESTAMP, Txt("2001-13-03 04:05:06"), SQL_C_TIMESTAMP, 16, -1, "22008", kUntouched, kNotWritten},
      {"stamp of a date alone with month 13", SQL_TIMESTAMP, Txt("2001-13-03"), SQL_C_TIMESTAMP, 16, -1, "22008", kUntouched, kNotWritten},
      {"stamp with garbage for a time", SQL_TIMESTAMP, Txt("2001-02-03 xx:05:06"), SQL_C_TIMESTAMP, 16, -1, "22008", kUntouched, kNotWritten},
      {"stamp as short", SQL_TIMESTAMP, Txt("2001-02-03 04:05:06"), SQL_C_SHORT, 2, -1, "07006", kUntouched, kNotWritten},
      {"stamp NULL as timestamp", SQL_TIMESTAMP, NullTxt(), SQL_C_TIMESTAMP, 16, 0, "", kUntouched, SQL_NULL_DATA},

      // ---- text sources
      {"text abc as char cb 4", SQL_VARCHAR, Txt("abc"), SQL_C_CHAR, 4, 0, "", Sz("abc"), 3},
      {"text abc as char cb 3: cut, whole length", SQL_VARCHAR, Txt("abc"), SQL_C_CHAR, 3, 1, "01004", Sz("ab"), 3},
      {"text abc as char cb 1", SQL_VARCHAR, Txt("abc"), SQL_C_CHAR, 1, 1, "01004", Sz(""), 3},
      {"text abc as char cb 0: nothing written", SQL_VARCHAR, Txt("abc"), SQL_C_CHAR, 0, 1, "01004", kUntouched, 3},
      {"text empty as char cb 1", SQL_VARCHAR, Txt(""), SQL_C_CHAR, 1, 0, "", Sz(""), 0},
      {"text empty as char cb 0", SQL_VARCHAR, Txt(""), SQL_C_CHAR, 0, 1, "01004", kUntouched, 0},
      {"text abc as default", SQL_CHAR, Txt("abc"), SQL_C_DEFAULT, 10, 0, "", Sz("abc"), 3},
      {"long text as char", SQL_LONGVARCHAR, Txt("abc"), SQL_C_CHAR, 10, 0, "", Sz("abc"), 3},
      {"text 12.7 as short", SQL_VARCHAR, Txt("12.7"), SQL_C_SHORT, 0, 1, "01004", I16(12), 2},
      {"text x12 as short", SQL_VARCHAR, Txt("x12"), SQL_C_SHORT, 0, -1, "22005", kUntouched, kNotWritten},
      {"text 70000 as short", SQL_VARCHAR, Txt("70000"), SQL_C_SHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text 70000 as signed short", SQL_VARCHAR, Txt("70000"), SQL_C_SSHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text 65535 as unsigned short", SQL_VARCHAR, Txt("65535"), SQL_C_USHORT, 0, 0, "", U16(65535), 2},
      {"text 70000 as unsigned short", SQL_VARCHAR, Txt("70000"), SQL_C_USHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text -1 as unsigned short", SQL_VARCHAR, Txt("-1"), SQL_C_USHORT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text -1 as unsigned long", SQL_VARCHAR, Txt("-1"), SQL_C_ULONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"text 70000 as long", SQL_VARCHAR, Txt("70000"), SQL_C_LONG, 0, 0, "", I32(70000), 4},
      {"text -42 as signed long", SQL_VARCHAR, Txt("-42"), SQL_C_SLONG, 0, 0, "", I32(-42), 4},
      {"text 99999999999 as long: no wrap", SQL_VARCHAR, Txt("99999999999"), SQL_C_LONG, 0, -1, "22003", kUntouched, kNotWritten},
      {"text 12.x as long", SQL_VARCHAR, Txt("12.x"), SQL_C_LONG, 0, -1, "22005", kUntouched, kNotWritten},
      {"text empty as long", SQL_VARCHAR, Txt(""), SQL_C_LONG, 0, -1, "22005", kUntouched, kNotWritten},
      {"text 2.5 as double", SQL_VARCHAR, Txt("2.5"), SQL_C_DOUBLE, 0, 0, "", F64(2.5), 8},
      {"text of 17 digits as double", SQL_VARCHAR, Txt("1.2345678901234567"), SQL_C_DOUBLE, 0, 1, "01004", F64(1.2345678901234567), 8},
      {"text abc as double", SQL_VARCHAR, Txt("abc"), SQL_C_DOUBLE, 0, -1, "22005", kUntouched, kNotWritten},
      {"text nan as double", SQL_VARCHAR, Txt("nan"), SQL_C_DOUBLE, 0, -1, "22005", kUntouched, kNotWritten},
      {"text 0.5 as float", SQL_VARCHAR, Txt("0.5"), SQL_C_FLOAT, 0, 0, "", F32(0.5f), 4},
      {"text of 7 digits as float", SQL_VARCHAR, Txt("1.234567"), SQL_C_FLOAT, 0, 1, "01004", F32(1.234567f), 4},
      {"text 1e39 as float", SQL_VARCHAR, Txt("1e39"), SQL_C_FLOAT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text 1e-39 as float", SQL_VARCHAR, Txt("1e-39"), SQL_C_FLOAT, 0, -1, "22003", kUntouched, kNotWritten},
      {"text as date", SQL_VARCHAR, Txt("2001-02-03"), SQL_C_DATE, 6, 0, "", Date(2001, 2, 3), 6},
      {"text 2001-02-3 as date: too short", SQL_VARCHAR, Txt("2001-02-3"), SQL_C_DATE, 6, -1, "22008", kUntouched, kNotWritten},
      {"text 2001-02-30 as date", SQL_VARCHAR, Txt("2001-02-30"), SQL_C_DATE, 6, -1, "22008", kUntouched, kNotWritten},
      {"text as time", SQL_VARCHAR, Txt("04:05:06"), SQL_C_TIME, 6, 0, "", Time(4, 5, 6), 6},
      {"text 04:05 as time: too short", SQL_VARCHAR, Txt("04:05"), SQL_C_TIME, 6, -1, "22008", kUntouched, kNotWritten},
      {"text as timestamp", SQL_VARCHAR, Txt("2001-02-03 04:05:06"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(2001, 2, 3, 4, 5, 6), 16},
      {"text with fraction as timestamp", SQL_VARCHAR, Txt("2001-02-03 04:05:06.123"), SQL_C_TIMESTAMP, 16, 0, "", Stamp(2001, 2, 3, 4, 5, 6), 16},
      {"text with a bad fraction as timestamp", SQL_VARCHAR, Txt("2001-02-03 04:05:06.1x"), SQL_C_TIMESTAMP, 16, -1, "22008", kUntouched, kNotWritten},
      {"text of a date as timestamp", SQL_VARCHAR, Txt("2001-02-03"), SQL_C_TIMESTAMP, 16, -1, "22008", kUntouched, kNotWritten},
      {"text as binary", SQL_VARCHAR, Txt("abc"), SQL_C_BINARY, 10, -1, "S1C00", kUntouched, kNotWritten},
      {"text as bit", SQL_VARCHAR, Txt("1"), SQL_C_BIT, 1, -1, "S1C00", kUntouched, kNotWritten},
      {"text as signed tinyint", SQL_VARCHAR, Txt("1"), SQL_C_STINYINT, 1, -1, "S1C00", kUntouched, kNotWritten},
      {"text as tinyint", SQL_VARCHAR, Txt("1"), kTinyint, 1, -1, "S1003", kUntouched, kNotWritten},
      {"text NULL as char", SQL_VARCHAR, NullTxt(), SQL_C_CHAR, 10, 0, "", kUntouched, SQL_NULL_DATA},
      {"text NULL as long", SQL_VARCHAR, NullTxt(), SQL_C_LONG, 0, 0, "", kUntouched, SQL_NULL_DATA},
      {"numeric 12.50 as char", SQL_NUMERIC, Txt("12.50"), SQL_C_CHAR, 10, 0, "", Sz("12.50"), 5},
      {"numeric 12.50 as long", SQL_NUMERIC, Txt("12.50"), SQL_C_LONG, 0, 1, "01004", I32(12), 4},
      {"decimal -12.50 as double", SQL_DECIMAL, Txt("-12.50"), SQL_C_DOUBLE, 0, 0, "", F64(-12.5), 8},
      {"numeric of 42 characters as char: all of it", SQL_NUMERIC, Txt(kLongNumber), SQL_C_CHAR, 50, 0, "", Sz(kLongNumber), 42},
      {"numeric NULL as double", SQL_NUMERIC, NullTxt(), SQL_C_DOUBLE, 0, 0, "", kUntouched, SQL_NULL_DATA},
      {"text as char with a negative size", SQL_VARCHAR, Txt("abc"), SQL_C_CHAR, -1, -1, "S1090", kUntouched, kNotWritten},
  };
  // Some rows fix an order of checks or a close pair. A NULL INTEGER read as a date succeeds,
  // while the value 1 gives 07006, so NULL is decided before the type pair is refused. An INTEGER
  // of six digits goes into a float and one of seven is refused with 22003. A TIME read as a
  // timestamp has the date 0, 0, 0, but a TIMESTAMP column holding a time alone gives 1, 1, 1.
  return table;
}

TEST_F(ColDataTest, ConvertsEverySqlTypeIntoEveryCType) {
  // A failed ASSERT inside Check leaves only Check, so the remaining rows still run, and the trace
  // with the row's text tells which one failed.
  for (const Case& c : ConversionTable()) Check(c);
}

// Every column read leaves the column's NULL mark as the value it found.
TEST_F(ColDataTest, NumberNullMarkIsKeptInTheColumn) {
  // One column serves both reads on purpose: the second must clear the mark the first one set.
  // With a new column for each read, a mark that is set but not cleared would go unnoticed.
  ResultColumn column = Column(SQL_INTEGER);
  Read(&column, NullNum(), SQL_C_LONG, 0);
  EXPECT_EQ(column.nullSeen, 1);
  Read(&column, Num(3), SQL_C_LONG, 0);
  EXPECT_EQ(column.nullSeen, 0);
}

TEST_F(ColDataTest, NullBufferIsRefused) {
  ResultColumn column = Column(SQL_VARCHAR);
  uint16_t message = 0;
  SQLLEN reported = kNotWritten;
  Bytes value = Txt("abc");
  // Calls the conversion directly, as Read has no way to pass a null buffer. At this level the
  // error comes back as a message number through the last argument, so no SQLSTATE is looked up.
  EXPECT_EQ(ConvertColumnValue(&column, ColumnValue{value.data(), 3}, SQL_C_CHAR, nullptr, 10,
                               &reported, &message),
            -1);
  EXPECT_EQ(message, MSG_INVALID_ARGUMENT_VALUE);
  EXPECT_EQ(reported, kNotWritten);
}

// The expected outcome of one call in a run of calls on the same column. The reported length is
// what was still unread before the call, not the size of the piece.
struct Piece {
  int16_t result;
  std::string text;  // what the buffer holds
  SQLLEN reported;
};

// A text longer than the buffer comes in pieces, each with 01004 until the last; a further call
// starts again at the first character.
TEST_F(ColDataTest, LongTextsAreReadInPieces) {
  struct Sequence {
    const char* what;
    int16_t sqlType;
    std::string value;
    SQLLEN size;
    std::vector<Piece> pieces;
  };
  // A piece holds cbValueMax - 1 characters, as the terminator needs one byte. Ten characters with
  // size 4 leave 10, 7, 4 and 1 before the four calls, and the fifth starts again at 10. With nine
  // characters the third piece fills the buffer exactly, yet answers 0, because nothing follows
  // it. With size 1 a piece has no characters, so the position stays at 0 and each call gives the
  // same answer.
  const std::vector<Sequence> sequences = {
      {"10 characters, cb 4", SQL_VARCHAR, "abcdefghij", 4,
       {{1, "abc", 10}, {1, "def", 7}, {1, "ghi", 4}, {0, "j", 1}, {1, "abc", 10}}},
      {"9 characters, cb 4", SQL_VARCHAR, "abcdefghi", 4,
       {{1, "abc", 9}, {1, "def", 6}, {0, "ghi", 3}, {1, "abc", 9}}},
      {"long text, cb 2", SQL_LONGVARCHAR, "xyz", 2,
       {{1, "x", 3}, {1, "y", 2}, {0, "z", 1}}},
      {"numeric text, cb 3", SQL_NUMERIC, "12.5", 3, {{1, "12", 4}, {0, ".5", 2}}},
      {"cb 1 never moves on", SQL_CHAR, "ab", 1, {{1, "", 2}, {1, "", 2}}},
  };
  for (const Sequence& s : sequences) {
    SCOPED_TRACE(s.what);
    // Created once per sequence, outside the inner loop, because the read position lives in the
    // column. Each call is given the whole text again and finds its own starting point.
    ResultColumn column = Column(s.sqlType);
    for (size_t i = 0; i < s.pieces.size(); ++i) {
      SCOPED_TRACE(i);
      Outcome o = Read(&column, Txt(s.value), SQL_C_CHAR, s.size);
      EXPECT_EQ(o.result, s.pieces[i].result);
      EXPECT_EQ(o.state, s.pieces[i].result == 1 ? "01004" : "");
      // The comparison runs to the first zero byte, so it shows both the characters of the piece
      // and that the piece was terminated.
      EXPECT_EQ(reinterpret_cast<const char*>(o.buffer.data()), s.pieces[i].text);
      EXPECT_EQ(o.reported, s.pieces[i].reported);
    }
  }
}

// Only a text delivered as text continues where it stopped: a number read from a text that
// happens to fill cbValueMax - 1 bytes is read whole on every call.
TEST_F(ColDataTest, NumberReadFromTextDoesNotMoveThePlace) {
  // The size 5 is chosen so that size - 1 equals the four characters of "12.7", the amount a text
  // read with that size would move on. The C type is a long, so readOffset must stay 0 and both
  // calls must give 12 with the warning for the lost fraction.
  ResultColumn column = Column(SQL_VARCHAR);
  for (int i = 0; i < 2; ++i) {
    Outcome o = Read(&column, Txt("12.7"), SQL_C_LONG, 5);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(Bytes(o.buffer.begin(), o.buffer.begin() + 4), I32(12));
    EXPECT_EQ(column.readOffset, 0u);
  }
  // A read as characters on the same column confirms it: had the earlier number reads moved the
  // position, part or all of "12.7" would be missing.
  Outcome o = Read(&column, Txt("12.7"), SQL_C_CHAR, 10);
  EXPECT_EQ(o.result, 0);
  EXPECT_EQ(reinterpret_cast<const char*>(o.buffer.data()), std::string("12.7"));
}

// When nothing is left of a text whose pieces earlier calls handed out, the read answers 100
// and the next one starts again.
TEST_F(ColDataTest, TextWithNothingLeftGivesNoData) {
  ResultColumn column = Column(SQL_VARCHAR);
  // Sets the state by hand, with the position at the end of a three-character text. The sequences
  // above do not reach it, since the call that delivers the last piece also sends the next one
  // back to the start.
  column.readOffset = 3;
  Outcome o = Read(&column, Txt("abc"), SQL_C_CHAR, 10);
  EXPECT_EQ(o.result, SQL_NO_DATA_FOUND);
  EXPECT_EQ(o.state, "");
  // No data is neither an error nor an empty text: the length word and the buffer stay untouched
  // and no diagnostic is posted. An empty text would give 0, a terminator and the length 0.
  EXPECT_EQ(o.reported, kNotWritten);
  EXPECT_EQ(o.buffer[0], kFill);
  // The position goes back to 0 in the same call that answers no data, which is why the read below
  // delivers the whole text.
  EXPECT_EQ(column.readOffset, 0u);
  EXPECT_EQ(Read(&column, Txt("abc"), SQL_C_CHAR, 10).result, 0);
}

// A text the row writer cut short (at the connection's limit or its column's width) counts its
// terminator: the read drops it and says which column was cut; read in pieces, no piece carries
// the terminator. The cut is told by the terminator alone, not by the length.
TEST_F(ColDataTest, TextCutShortIsReported) {
  // Five characters and a terminator that the length counts, six bytes in all. That last zero byte
  // is the whole signal that the row writer dropped characters.
  const Bytes cut = {'a', 'b', 'c', 'd', 'e', 0};
  {
    // The buffer has room for everything, so the warning cannot come from this read. It is S1000
    // and not the 01004 of a small buffer, and the length is 5, without the stored terminator.
    ResultColumn column = Column(SQL_VARCHAR);
    Outcome o = Read(&column, cut, SQL_C_CHAR, 10);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.state, "S1000");
    EXPECT_EQ(reinterpret_cast<const char*>(o.buffer.data()), std::string("abcde"));
    EXPECT_EQ(o.reported, 5);
    ClearDiagnosticArea(&statement()->diag);
    // Reads again with column number 7, since that number shows up only in the message text. The
    // column can be reused because the read before reached the end of the text. The length pointer
    // is null here, which the call has to accept.
    GetColumnData(statement(), 7, &column, ColumnValue{cut.data(), 6}, SQL_C_CHAR,
                   o.buffer.data(), 10, nullptr);
    Diag diag = ReadDiag(env, dbc, stmt);
    EXPECT_NE(diag.text.find("Data truncation for column 7: set length"), std::string::npos)
        << diag.text;
  }
  {
    // With size 4 the five characters come as "abc" and "de". The first piece carries the usual
    // 01004, and the last answers 0 with the length 2, so in pieces the cut by the row writer is
    // not reported at the end.
    ResultColumn column = Column(SQL_VARCHAR);
    Outcome first = Read(&column, cut, SQL_C_CHAR, 4);
    EXPECT_EQ(first.result, 1);
    EXPECT_EQ(first.state, "01004");
    EXPECT_EQ(reinterpret_cast<const char*>(first.buffer.data()), std::string("abc"));
    Outcome last = Read(&column, cut, SQL_C_CHAR, 4);
    EXPECT_EQ(last.result, 0);
    EXPECT_EQ(last.reported, 2);
    // The zero after "de" is the terminator added for the application. The fill byte behind it
    // shows that the terminator stored in the row was not copied as a further character.
    EXPECT_EQ(Bytes(last.buffer.begin(), last.buffer.begin() + 4), (Bytes{'d', 'e', 0, kFill}));
  }
  {
    // Three characters are nowhere near the long text limit of 15360, so a test by length could
    // not tell these two reads apart. The zero byte in the second value alone turns the result
    // from 0 into 1.
    ResultColumn column = Column(SQL_LONGVARCHAR);
    EXPECT_EQ(Read(&column, Txt("abc"), SQL_C_CHAR, 10).result, 0);
    Outcome o = Read(&column, Bytes{'a', 'b', 'c', 0}, SQL_C_CHAR, 10);
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.reported, 3);
  }
  {
    // A whole text longer than the connection's limit (a column wider than it) loses nothing.
    statement()->connection->settings.maxVarcharLen = 5;
    // The seven characters exceed the limit of 5 just set, but no zero byte ends the value. It
    // must arrive whole, with length 7 and without a warning.
    ResultColumn column = Column(SQL_VARCHAR);
    Outcome o = Read(&column, Txt("abcdefg"), SQL_C_CHAR, 10);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.state, "");
    EXPECT_EQ(reinterpret_cast<const char*>(o.buffer.data()), std::string("abcdefg"));
    EXPECT_EQ(o.reported, 7);
  }
}

// The parsers on texts that end where their shape needs more: nothing past the terminator is
// read, and a short text is refused.
TEST_F(ColDataTest, ParsersRefuseShortAndMalformedTexts) {
  // The results are compared right after the calls that succeed. What a refused text leaves in
  // these variables is not checked, so nothing here should be built on it.
  ParamDate date{};
  ParamTime time{};
  ParamTimestamp stamp{};
  EXPECT_EQ(ParseDateText("2001-02-03", &date), 1);
  EXPECT_EQ(Raw(date), Date(2001, 2, 3));
  // Nine characters where the shape needs ten: a day must have two digits, even though "3" alone
  // could be understood.
  EXPECT_EQ(ParseDateText("2001-02-3", &date), 0);
  EXPECT_EQ(ParseDateText("0099-02-03", &date), 0);  // years from 100
  EXPECT_EQ(ParseDateText("", &date), 0);
  EXPECT_EQ(ParseDateText(nullptr, &date), 0);
  // The time parser checks the shape and not the range, unlike the dates, where the table refuses
  // February 29 in 2001. Code that needs a real time of day has to check the values itself.
  EXPECT_EQ(ParseTimeText("99:99:99", &time), 1);  // taken as they stand
  EXPECT_EQ(Raw(time), Time(99, 99, 99));
  EXPECT_EQ(ParseTimeText("04:05:0", &time), 0);
  EXPECT_EQ(ParseTimeText("04-05-06", &time), 0);
  // A tab is accepted between date and time as well as a space, while the X tried further down is
  // not. The last argument is the text's length as the caller states it, here 10 + 1 + 8 = 19.
  EXPECT_EQ(ParseTimestampText("2001-02-03\t04:05:06", &stamp, 19), 1);
  EXPECT_EQ(Raw(stamp), Stamp(2001, 2, 3, 4, 5, 6));
  // The text has 19 characters but the caller claims 25. The parser must notice the terminator
  // before the claimed end and refuse, instead of reading six bytes that are not part of the text.
  EXPECT_EQ(ParseTimestampText("2001-02-03 04:05:06", &stamp, 25), 0);  // shorter than it says
  EXPECT_EQ(ParseTimestampText("2001-02-03X04:05:06", &stamp, 19), 0);
  EXPECT_EQ(ParseTimestampText("2001-02-03 04:05", &stamp, 16), 0);
  // Seven fraction digits are refused even though the stated length is right, 19 + 1 + 7 = 27. The
  // three digits of ".123" in the conversion table are accepted, so the length of the fraction
  // matters and not just its digits.
  EXPECT_EQ(ParseTimestampText("2001-02-03 04:05:06.1234567", &stamp, 27), 0);
}

}  // namespace
