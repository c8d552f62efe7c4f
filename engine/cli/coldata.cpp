// Column data conversion (see coldata.h).
#include "engine/cli/coldata.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/fetch.h"
#include "engine/cli/prepare.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"

namespace {

// The text layouts are fixed-width: a date of 10 characters, one separator, then a time of 8 gives
// 10 + 1 + 8 = 19, so the time begins at index 11. A fraction adds a point and up to six digits,
// 19 + 1 + 6 = 26. The parsers cut fields out by these positions, so the lengths and offsets have
// to change together.
constexpr uint32_t kDateLength = 10;
constexpr uint32_t kTimeLength = 8;
constexpr uint32_t kTimestampLength = 19;
constexpr uint32_t kTimestampFractionLength = 26;
constexpr uint32_t kTimestampTimeStart = 11;  // the time of a timestamp text, from 0
constexpr SQLLEN kRealTextBufferMin = 14;     // the widest REAL text and its terminator
constexpr SQLLEN kTimeTextBufferMin = kTimeLength + 1;
constexpr SQLLEN kTimestampTextBufferMin = kTimestampLength + 1;
constexpr unsigned char kNullMarkByte = 0xFF;

// What a converter delivered.
struct Delivery {
  SQLLEN written = 0;    // bytes written; for a text, the characters copied
  SQLLEN available = 0;  // what the length word reports
  bool null = false;     // the value is delivered as NULL
};

// Sets the message and yields the error result in one expression. The converters check before they
// store, so a value refused this way leaves the application's buffer untouched.
int16_t Fail(uint16_t* messageId, uint16_t id) {
  *messageId = id;
  return -1;
}

// Stores a fixed-size value by memcpy, so the application's buffer needs no particular alignment.
// The buffer size is not checked here: as the call-level interface defines it, the size argument
// counts only for character data, and the caller must supply room for the whole C type.
template <class T>
int16_t Put(void* buffer, T value, Delivery* delivery) {
  std::memcpy(buffer, &value, sizeof value);
  delivery->written = delivery->available = static_cast<SQLLEN>(sizeof value);
  return 0;
}

// A whole text that the caller found to fit, with its terminator.
int16_t PutWholeText(const std::string& text, void* buffer, Delivery* delivery) {
  // Copies the terminator as well, so the buffer must hold at least text.size() + 1 bytes. Both
  // callers that take a variable size compare it first.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  delivery->written = delivery->available = static_cast<SQLLEN>(text.size());
  return 0;
}

// A text into a character buffer: what fits of it, always terminated when there is room for
// the terminator; cut short, 01004 and result 1, the whole length still reported.
int16_t PutText(const std::string& text, void* buffer, SQLLEN size, Delivery* delivery,
                uint16_t* messageId) {
  // The comparison is strict because the terminator needs a byte of its own. "abcdef" with size 7
  // goes out whole; with size 4 the buffer gets "abc" and a terminator, written is 3, available is
  // 6 and the result is 1. With size 0 nothing is stored and the full length is still reported.
  const SQLLEN length = static_cast<SQLLEN>(text.size());
  if (length < size) return PutWholeText(text, buffer, delivery);
  const SQLLEN copied = size > 0 ? size - 1 : 0;
  if (size > 0) {
    std::memcpy(buffer, text.data(), static_cast<size_t>(copied));
    static_cast<char*>(buffer)[copied] = '\0';
  }
  delivery->written = copied;
  delivery->available = length;
  *messageId = MSG_DATA_TRUNCATED;
  return 1;
}

// A text that must fit whole: a number (or a date) cut short would be another value.
int16_t PutWholeOrFail(const std::string& text, void* buffer, SQLLEN size, Delivery* delivery,
                      uint16_t* messageId, uint16_t tooLong) {
  // Equality fails too, since the terminator would not fit: "12345" needs a buffer of 6.
  if (static_cast<SQLLEN>(text.size()) >= size) return Fail(messageId, tooLong);
  return PutWholeText(text, buffer, delivery);
}

// Exact numerics are grouped with the character types because their column values arrive as
// decimal text, not as a binary number.
bool IsTextSource(int16_t sqlType) {
  return IsCharSqlType(sqlType) || sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL;
}

// Columns of these types share one representation, a double in a slot of kNumberSlotSize bytes,
// whatever their declared type. ConvertNumberSlot brings the double back to what the declared type
// can hold.
bool IsNumberSlotType(int16_t sqlType) {
  return sqlType == SQL_INTEGER || sqlType == SQL_SMALLINT || sqlType == SQL_REAL ||
         sqlType == SQL_FLOAT || sqlType == SQL_DOUBLE;
}

// SQL_C_DEFAULT counts as character here because this is asked only for text sources, where
// ConvertTextValue treats the two alike.
bool IsCharacterCType(int16_t cType) { return cType == SQL_C_CHAR || cType == SQL_C_DEFAULT; }

// ---- number sources

// INTEGER and SMALLINT (defaultIsShort): the whole number into each integer, floating and
// character type; the range checks keep every value from wrapping.
int16_t ConvertWholeNumber(int32_t value, bool defaultIsShort, int16_t cType, void* buffer,
                           SQLLEN size, Delivery* delivery, uint16_t* messageId) {
  // The default is resolved first so that the range check and the switch below both see a concrete
  // C type.
  if (cType == SQL_C_DEFAULT) cType = defaultIsShort ? SQL_C_SHORT : SQL_C_LONG;
  if (cType == SQL_C_CHAR) {
    char text[kIntegerTextSize];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    // The digits must all fit; the warning's state with an error result is the interface's.
    return PutWholeOrFail(text, buffer, size, delivery, messageId, MSG_DATA_TRUNCATED);
  }
  // The check must come before the switch: the casts there would silently wrap a value outside the
  // target type, such as 70000 into a 16-bit integer.
  const int16_t fits = RangeCheckLong(value, cType, messageId, 0, 0);
  if (fits < 0) return fits;
  switch (cType) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: return Put(buffer, static_cast<int16_t>(value), delivery);
    case SQL_C_USHORT: return Put(buffer, static_cast<uint16_t>(value), delivery);
    case SQL_C_LONG:
    case SQL_C_SLONG: return Put(buffer, value, delivery);
    case SQL_C_ULONG: return Put(buffer, static_cast<uint32_t>(value), delivery);
    case SQL_C_FLOAT: return Put(buffer, static_cast<float>(value), delivery);
    case SQL_C_DOUBLE: return Put(buffer, static_cast<double>(value), delivery);
    default: return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  }
}

// A floating value into an integer or floating C type, after the range check (which answers 1
// when a fraction is dropped).
int16_t PutFloating(double value, int16_t cType, void* buffer, Delivery* delivery,
                    uint16_t* messageId) {
  // The value is checked before the casts because converting a double outside an integer type's
  // range is undefined behaviour in C++, not merely a wrong number.
  const int16_t fits = RangeCheckDouble(value, cType, messageId, 0, 0, kRangeCheckColumn);
  if (fits < 0) return fits;
  switch (cType) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: Put(buffer, static_cast<int16_t>(std::trunc(value)), delivery); break;
    case SQL_C_USHORT: Put(buffer, static_cast<uint16_t>(std::trunc(value)), delivery); break;
    case SQL_C_LONG:
    case SQL_C_SLONG: Put(buffer, static_cast<int32_t>(std::trunc(value)), delivery); break;
    case SQL_C_ULONG: Put(buffer, static_cast<uint32_t>(std::trunc(value)), delivery); break;
    case SQL_C_FLOAT: Put(buffer, static_cast<float>(value), delivery); break;
    // Everything not listed falls to double, so a caller must first make sure that
    // IsFloatingTarget accepts the type. Both callers do.
    default: Put(buffer, value, delivery); break;  // DOUBLE
  }
  // Returns the range check's answer rather than the result of Put, so that a dropped fraction
  // still reaches the application as result 1.
  return fits;
}

// The gate in front of PutFloating. In spite of the name it accepts the integer C types too; it
// lists the targets a floating value can be stored in.
bool IsFloatingTarget(int16_t cType) {
  switch (cType) {
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_LONG: case SQL_C_SLONG:
    case SQL_C_ULONG: case SQL_C_FLOAT: case SQL_C_DOUBLE:
      return true;
    default:
      return false;
  }
}

// Text gets at most 15 significant digits and switches to exponent form when %g does: one third
// becomes 0.333333333333333 and 1e20 becomes 1e+20. A text that does not fit whole is refused,
// since digits lost from the end could change the magnitude.
int16_t ConvertDoubleValue(double value, int16_t cType, void* buffer, SQLLEN size,
                           Delivery* delivery, uint16_t* messageId) {
  if (cType == SQL_C_DEFAULT) cType = SQL_C_DOUBLE;
  if (cType == SQL_C_CHAR) {
    char text[48];
    std::snprintf(text, sizeof text, "%.15g", value);
    std::string digits = text;
    if (!digits.empty() && IsDecimalPointChar(digits.back())) digits.pop_back();
    return PutWholeOrFail(digits, buffer, size, delivery, messageId, MSG_DATA_TRUNCATED);
  }
  if (!IsFloatingTarget(cType)) return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  return PutFloating(value, cType, buffer, delivery, messageId);
}

// The float and double targets are stored directly, as a float fits both without loss. The
// remaining numeric targets go through PutFloating for the range check and truncation.
int16_t ConvertRealValue(float value, int16_t cType, void* buffer, SQLLEN size,
                         Delivery* delivery, uint16_t* messageId) {
  switch (cType) {
    case SQL_C_CHAR: {
      // The minimum holds whatever the value is: even a short number such as 1.5 is refused when
      // the buffer has fewer than 14 bytes, so success does not depend on the row's digits.
      if (size < kRealTextBufferMin) return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      char text[kDoubleTextSize];
      FormatDoubleText(value, text, 1);
      return PutWholeOrFail(text, buffer, size, delivery, messageId, MSG_VALUE_OUT_OF_RANGE);
    }
    case SQL_C_FLOAT:
    case SQL_C_DEFAULT: return Put(buffer, value, delivery);
    case SQL_C_DOUBLE: return Put(buffer, static_cast<double>(value), delivery);
    default:
      if (!IsFloatingTarget(cType)) return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
      return PutFloating(value, cType, buffer, delivery, messageId);
  }
}

// The double of a number slot, as its column's SQL type holds it: an INTEGER or SMALLINT cut
// toward zero and within its type's range (else 22003, never a wrapped number), a REAL within
// the single-precision range.
int16_t ConvertNumberSlot(int16_t sqlType, double value, int16_t cType, void* buffer, SQLLEN size,
                          Delivery* delivery, uint16_t* messageId) {
  // A value that is no number (an infinity, an undefined result) has no value to deliver.
  if (!std::isfinite(value)) {
    // The flag is turned into SQL_NULL_DATA by ConvertColumnValue, which owns the length word. The
    // result is 0, so no message is posted.
    delivery->null = true;
    return 0;
  }
  switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT: {
      // Truncation comes before the range test, so a SMALLINT slot holding 32767.9 is delivered as
      // 32767 while 32768.0 is refused. As the fraction is dropped here, the converter that
      // follows sees a whole number and gives no truncation warning for it.
      const double whole = std::trunc(value);
      const bool isShort = sqlType == SQL_SMALLINT;
      const double low = isShort ? -32768.0 : -2147483648.0;
      const double high = isShort ? 32767.0 : 2147483647.0;
      if (whole < low || whole > high) return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      return ConvertWholeNumber(static_cast<int32_t>(whole), isShort, cType, buffer, size,
                                delivery, messageId);
    }
    case SQL_REAL: {
      // The check's own message goes to a scratch variable: only a negative answer matters here,
      // and it gets this function's message. A non-negative answer must not leave a stray message
      // for the caller.
      uint16_t ignored;
      if (RangeCheckDouble(value, SQL_C_FLOAT, &ignored, 0, 0, kRangeCheckColumn) < 0)
        return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      return ConvertRealValue(static_cast<float>(value), cType, buffer, size, delivery,
                              messageId);
    }
    default:  // FLOAT, DOUBLE
      return ConvertDoubleValue(value, cType, buffer, size, delivery, messageId);
  }
}

// ---- date and time sources

int16_t ConvertDateValue(const std::string& text, int16_t cType, void* buffer, SQLLEN size,
                         Delivery* delivery, uint16_t* messageId) {
  // Applies to each target type, character included: a date text shorter than ten characters is
  // refused before the type is looked at.
  if (text.size() < kDateLength) return Fail(messageId, MSG_INVALID_DATE_VALUE);
  ParamDate date{};
  switch (cType) {
    case SQL_C_CHAR:
      return PutWholeOrFail(text, buffer, size, delivery, messageId, MSG_VALUE_OUT_OF_RANGE);
    case SQL_C_DATE:
    case SQL_C_DEFAULT:
      if (!ParseDateText(text.c_str(), &date)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, date, delivery);
    case SQL_C_TIMESTAMP:
      if (!ParseDateText(text.c_str(), &date)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      // A date turned into a timestamp is midnight of that day, with the fraction 0.
      return Put(buffer, ParamTimestamp{date.year, date.month, date.day, 0, 0, 0, 0}, delivery);
    default:
      return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  }
}

// Works from the first eight characters, hh:mm:ss, when delivering text, and parses the text for
// the structure types. A text shorter than that is refused for every target.
int16_t ConvertTimeValue(const std::string& text, int16_t cType, void* buffer, SQLLEN size,
                         Delivery* delivery, uint16_t* messageId) {
  if (text.size() < kTimeLength) return Fail(messageId, MSG_INVALID_TIME_VALUE);
  ParamTime time{};
  switch (cType) {
    case SQL_C_CHAR:
      // Since exactly eight characters are delivered, a buffer of 9 is both necessary and enough,
      // and PutWholeText needs no further check.
      if (size < kTimeTextBufferMin) return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      return PutWholeText(text.substr(0, kTimeLength), buffer, delivery);
    case SQL_C_TIME:
    case SQL_C_DEFAULT:
      if (!ParseTimeText(text.c_str(), &time)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, time, delivery);
    case SQL_C_TIMESTAMP:
      if (!ParseTimeText(text.c_str(), &time)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      // A time alone has no date to give, so year, month and day are stored as 0.
      return Put(buffer, ParamTimestamp{0, 0, 0, time.hour, time.minute, time.second, 0},
                 delivery);
    default:
      return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  }
}

// The source may be a full timestamp, a date alone or a time alone, told apart by length. Targets
// that hold only half of a timestamp answer 1 with the truncation message, even when the part left
// out is zero or was absent.
int16_t ConvertTimestampValue(const std::string& text, int16_t cType, void* buffer, SQLLEN size,
                              Delivery* delivery, uint16_t* messageId) {
  const uint32_t length = static_cast<uint32_t>(text.size());
  switch (cType) {
    case SQL_C_CHAR:
      // The first 19 characters, date and time to the second, must fit; only the fraction may be
      // cut. A 26-character value in a buffer of 20 gives 19 characters, result 1 and an available
      // length of 26.
      if (size < kTimestampTextBufferMin) return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      return PutText(text, buffer, size, delivery, messageId);
    case SQL_C_DATE: {
      // A C DATE holds no time, so a value without its date part has nothing to give it.
      ParamDate date{};
      // The length test must stay first: ParseDateText gets just the ten date characters, and the
      // time behind them cannot disturb its pattern match.
      if (length < kDateLength || !ParseDateText(text.substr(0, kDateLength).c_str(), &date))
        return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      Put(buffer, date, delivery);
      *messageId = MSG_DATA_TRUNCATED;
      return 1;
    }
    case SQL_C_TIME: {
      ParamTime time{};
      bool ok;
      // Three lengths are understood: 8 is a bare time, 10 a bare date, and 19 or more has its
      // time at index 11. Anything else, such as 15, fails. The length test in the last branch
      // also guards substr, which throws when the start lies past the end.
      if (length == kTimeLength) ok = ParseTimeText(text.c_str(), &time) != 0;
      else if (length == kDateLength) ok = true;  // a date alone: midnight
      else ok = length >= kTimestampLength &&
                ParseTimeText(text.substr(kTimestampTimeStart, kTimeLength).c_str(), &time);
      if (!ok) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      Put(buffer, time, delivery);
      *messageId = MSG_DATA_TRUNCATED;
      return 1;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_DEFAULT: {
      // A value with a fraction is refused for this target, although the character target delivers
      // it.
      if (length > kTimestampLength) return Fail(messageId, MSG_INVALID_TIMESTAMP_VALUE);
      ParamTimestamp timestamp{};
      if (!ParseTimestampText(text.c_str(), &timestamp, length))
        return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, timestamp, delivery);
    }
    default:
      return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  }
}

// ---- text sources

// The fraction after the decimal point must be digits: "12.x" is no number, "12.7" one cut.
bool FractionIsDigits(const std::string& text) {
  // Looks for the locale's decimal point, so the text must already carry that character;
  // ConvertColumnValue replaces the '.' of decimal columns before it gets here.
  const size_t point = text.find(GetDecimalPointChar());
  if (point == std::string::npos) return true;
  for (size_t i = point + 1; i < text.size(); ++i)
    if (!IsDigitChar(text[i])) return false;
  return true;
}

// The C type alone picks the conversion. Character targets may take the text in pieces, while the
// others parse all of it, so they are given a text that starts at the value's first character
// unless a piecewise read is under way.
int16_t ConvertTextValue(const std::string& text, int16_t cType, void* buffer, SQLLEN size,
                         Delivery* delivery, uint16_t* messageId) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_DEFAULT:
      return PutText(text, buffer, size, delivery, messageId);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
      int32_t value = 0;
      const int16_t parsed = ParseIntegerText(text.c_str(), &value);
      if (parsed == kNotAnInteger) return Fail(messageId, MSG_ASSIGNMENT_ERROR);
      if (parsed == kIntegerOverflow) return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
      // The integer parser stops at the point and does not vouch for what follows it. "12.x" is
      // refused here, while "12.7" goes on with 12 and ends as result 1 with the truncation
      // message.
      if (parsed == kFractionFollows && !FractionIsDigits(text))
        return Fail(messageId, MSG_ASSIGNMENT_ERROR);
      const int16_t fits = RangeCheckLong(value, cType, messageId, 0, 0);
      if (fits < 0) return fits;
      switch (cType) {
        case SQL_C_SHORT:
        case SQL_C_SSHORT: Put(buffer, static_cast<int16_t>(value), delivery); break;
        case SQL_C_USHORT: Put(buffer, static_cast<uint16_t>(value), delivery); break;
        case SQL_C_ULONG: Put(buffer, static_cast<uint32_t>(value), delivery); break;
        default: Put(buffer, value, delivery); break;
      }
      // The warning is set after the value is stored: the application receives the whole part and
      // learns that the fraction is gone.
      if (parsed != kFractionFollows) return 0;
      *messageId = MSG_DATA_TRUNCATED;
      return 1;
    }
    case SQL_C_DOUBLE:
    case SQL_C_FLOAT: {
      double value = 0.0;
      if (!ParseDoubleText(text.c_str(), &value)) return Fail(messageId, MSG_ASSIGNMENT_ERROR);
      const bool single = cType == SQL_C_FLOAT;
      if (single) {
        uint16_t ignored;
        // Checked before the cast, because narrowing a double beyond the range of float is
        // undefined behaviour. The message of the check is discarded in favour of the one set
        // here.
        if (RangeCheckDouble(value, SQL_C_FLOAT, &ignored, 0, 0, kRangeCheckColumn) < 0)
          return Fail(messageId, MSG_VALUE_OUT_OF_RANGE);
        Put(buffer, static_cast<float>(value), delivery);
      } else {
        Put(buffer, value, delivery);
      }
      // The value is already stored at this point. A zero answer means the text does not fit the
      // target's precision, so it becomes a truncation warning, not a failure.
      if ((single ? FitsReal(text.c_str()) : FitsDouble(text.c_str())) != 0) return 0;
      *messageId = MSG_DATA_TRUNCATED;
      return 1;
    }
    case SQL_C_DATE: {
      ParamDate date{};
      if (!ParseDateText(text.c_str(), &date)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, date, delivery);
    }
    case SQL_C_TIME: {
      ParamTime time{};
      if (!ParseTimeText(text.c_str(), &time)) return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, time, delivery);
    }
    case SQL_C_TIMESTAMP: {
      ParamTimestamp timestamp{};
      const uint32_t length = static_cast<uint32_t>(text.size());
      // Stricter than the parser, which also takes a bare date or a bare time: a character column
      // must hold both parts, at least 19 characters. A fraction is accepted up to 26 characters,
      // but the structure's fraction is still 0.
      if (length < kTimestampLength || !ParseTimestampText(text.c_str(), &timestamp, length))
        return Fail(messageId, MSG_INVALID_DATETIME_VALUE);
      return Put(buffer, timestamp, delivery);
    }
    default:
      return Fail(messageId, MSG_DRIVER_NOT_CAPABLE);
  }
}

// ---- parser pieces

// A field of count characters from start: a whole number (no sign, no point).
bool ParseField(const char* text, size_t start, size_t count, int32_t* value) {
  // Zero-filled, so the copied digits are terminated as long as count is at most 7; the callers
  // pass 2 or 4. The digit test keeps out signs, blanks and points that the integer parser might
  // accept.
  char field[8] = {0};
  for (size_t i = 0; i < count; ++i) {
    if (!IsDigitChar(text[start + i])) return false;
    field[i] = text[start + i];
  }
  return ParseIntegerText(field, value) == kWholeNumber;
}

// Stops at the first terminator, so it does not read past the end of a shorter string. It has to
// run before the parsers use fixed positions in the text.
bool HasCharacters(const char* text, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (text[i] == '\0') return false;
  return true;
}

}  // namespace

// ---- parsers -----------------------------------------------------------------------------------

int16_t ParseDateText(const char* text, ParamDate* date) {
  // The order of the tests matters: null, then enough characters, then the pattern, and only then
  // the fields at 0, 5 and 8. The output is written last, so a refused text leaves the caller's
  // date as it was.
  if (!text || !HasCharacters(text, kDateLength) || !MatchesDatePattern(text, false)) return 0;
  int32_t year = 0, month = 0, day = 0;
  if (!ParseField(text, 0, 4, &year) || !ParseField(text, 5, 2, &month) ||
      !ParseField(text, 8, 2, &day))
    return 0;
  if (!ValidateDate(static_cast<int16_t>(year), static_cast<int16_t>(month),
                    static_cast<int16_t>(day)))
    return 0;
  *date = ParamDate{static_cast<int16_t>(year), static_cast<uint16_t>(month),
                    static_cast<uint16_t>(day)};
  return 1;
}

// Follows the same order as ParseDateText, with two-digit fields at 0, 3 and 6 around the
// separators. The output changes only on success.
int16_t ParseTimeText(const char* text, ParamTime* time) {
  if (!text || !HasCharacters(text, kTimeLength) || !MatchesTimePattern(text, false)) return 0;
  int32_t hour = 0, minute = 0, second = 0;
  if (!ParseField(text, 0, 2, &hour) || !ParseField(text, 3, 2, &minute) ||
      !ParseField(text, 6, 2, &second))
    return 0;
  *time = ParamTime{static_cast<uint16_t>(hour), static_cast<uint16_t>(minute),
                    static_cast<uint16_t>(second)};
  return 1;
}

// Splits by length: 8 is a time, 10 a date, and 19 to 26 a date, a separator and a time. The work
// is done on a terminated copy, because the caller's text need not end at length. A fraction is
// checked for form but not kept, so the fraction field is 0 on each path.
int16_t ParseTimestampText(const char* text, ParamTimestamp* timestamp, uint32_t length) {
  if (!text) return 0;
  // The text is taken as length characters, never read beyond them.
  if (std::memchr(text, '\0', length)) return 0;
  const std::string value(text, length);
  ParamDate date{};
  ParamTime time{};
  // Tested before the date, since eight characters are too few for one. The date part is filled
  // with 1, 1, 1, whereas ConvertTimeValue stores zeros there.
  if (length == kTimeLength) {
    if (!ParseTimeText(value.c_str(), &time)) return 0;
    *timestamp = ParamTimestamp{1, 1, 1, time.hour, time.minute, time.second, 0};
    return 1;
  }
  if (length < kDateLength || !ParseDateText(value.substr(0, kDateLength).c_str(), &date))
    return 0;
  if (length == kDateLength) {
    *timestamp = ParamTimestamp{date.year, date.month, date.day, 0, 0, 0, 0};
    return 1;
  }
  // Anything after the date is its time: a separator, hh:mm:ss, perhaps a fraction.
  if (length < kTimestampLength || length > kTimestampFractionLength) return 0;
  if (length > kTimestampLength && !IsTimestampLiteral(value.c_str(), static_cast<int32_t>(length)))
    return 0;
  // The character at index 10 must be a blank, tab or line break, so "2024-01-02T03:04:05" is
  // refused.
  const char separator = value[kDateLength];
  if (separator != ' ' && separator != '\n' && separator != '\r' && separator != '\t') return 0;
  if (!ParseTimeText(value.substr(kTimestampTimeStart, kTimeLength).c_str(), &time)) return 0;
  *timestamp = ParamTimestamp{date.year, date.month, date.day, time.hour, time.minute,
                              time.second, 0};
  return 1;
}

// ---- conversion --------------------------------------------------------------------------------

uint16_t CheckColumnDataArguments(int16_t fCType, const void* rgbValue, SQLLEN cbValueMax) {
  // The order decides which message wins when several arguments are wrong: size, then buffer, then
  // C type. The return value is 0 when nothing is wrong, otherwise the message to post.
  if (cbValueMax < 0) return MSG_INVALID_STRING_LENGTH;
  if (!rgbValue) return MSG_INVALID_ARGUMENT_VALUE;
  if (fCType != SQL_C_DEFAULT && !IsValidCType(fCType)) return MSG_PROGRAM_TYPE_OUT_OF_RANGE;
  return 0;
}

// Picks the source representation from the column's SQL type, handles its null mark, then hands
// the value to a converter and fills the length word from the Delivery. It posts nothing itself;
// message and result go back to the caller. The column carries state between calls: readOffset is
// where the next piece of a text begins, and nullSeen is updated on the way.
int16_t ConvertColumnValue(ResultColumn* column, ColumnValue value, int16_t fCType, void* rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue,
                           uint16_t* messageId) {
  uint16_t ignored;
  // Lets the code below write the message without testing for null each time.
  if (!messageId) messageId = &ignored;
  *messageId = kNothingToPost;
  if (!column) return Fail(messageId, MSG_INVALID_ARGUMENT_VALUE);
  if (uint16_t refused = CheckColumnDataArguments(fCType, rgbValue, cbValueMax))
    return Fail(messageId, refused);
  const int16_t sqlType = column->sqlType;
  const unsigned char* bytes = value.bytes;
  Delivery delivery;
  int16_t result;

  if (IsNumberSlotType(sqlType)) {
    if (!bytes || value.length < kNumberSlotSize) return Fail(messageId, MSG_INVALID_ARGUMENT_VALUE);
    // In a little-endian double these are the two highest bytes. Both being 0xFF sets every
    // exponent bit and some of the mantissa, which is a NaN, so no finite number can be mistaken
    // for NULL.
    if (bytes[6] == kNullMarkByte && bytes[7] == kNullMarkByte) {
      column->nullSeen = 1;
      if (pcbValue) *pcbValue = SQL_NULL_DATA;
      return 0;
    }
    column->nullSeen = 0;
    double number;
    // Copied because a slot inside a row buffer need not be aligned for a double.
    std::memcpy(&number, bytes, sizeof number);
    result = ConvertNumberSlot(sqlType, number, fCType, rgbValue, cbValueMax, &delivery,
                               messageId);
  } else if (IsTextSource(sqlType) || IsDateTimeSqlType(sqlType)) {
    if (!bytes && value.length > 0) return Fail(messageId, MSG_INVALID_ARGUMENT_VALUE);
    // NULL is the byte pair 0, 1. A column of length 1 has no room for the pair, so a single zero
    // byte marks it there. A value of length 0 is an empty text, not NULL, and the length tests
    // keep bytes from being read in that case.
    const bool nullMark = (value.length >= 2 && bytes[0] == 0 && bytes[1] == 1) ||
                          (column->length == 1 && value.length >= 1 && bytes[0] == 0);
    if (nullMark) {
      if (pcbValue) *pcbValue = SQL_NULL_DATA;
      return 0;
    }
    column->nullSeen = 0;
    uint32_t length = value.length;
    if (!IsTextSource(sqlType)) {
      const std::string text(reinterpret_cast<const char*>(bytes), length);
      if (sqlType == SQL_DATE)
        result = ConvertDateValue(text, fCType, rgbValue, cbValueMax, &delivery, messageId);
      else if (sqlType == SQL_TIME)
        result = ConvertTimeValue(text, fCType, rgbValue, cbValueMax, &delivery, messageId);
      else
        result = ConvertTimestampValue(text, fCType, rgbValue, cbValueMax, &delivery, messageId);
    } else {
      // A text the row writer cut short carries the terminator in its length (no whole text
      // holds a zero byte): it is no character of the value, on any piece. The first read
      // tells the application.
      bool cut = false;
      if (IsCharSqlType(sqlType) && RowTextIsCut(value)) {
        --length;
        cut = column->readOffset == 0;
      }
      // An offset at or past the end means there is nothing left, and it is reset so that a
      // further call starts over. The length > 0 test exempts an empty text, whose length equals
      // the initial offset 0 and which must be delivered as empty.
      if (length > 0 && length <= column->readOffset) {
        column->readOffset = 0;
        return SQL_NO_DATA_FOUND;
      }
      // After the test above this can hold only for an empty value with an offset left over.
      // Without the reset, the unsigned subtraction below would wrap to a huge length.
      if (column->readOffset > length) column->readOffset = 0;
      std::string text(reinterpret_cast<const char*>(bytes) + column->readOffset,
                       length - column->readOffset);
      // Decimal texts are written with '.'; the number parsers read the locale's point. The
      // whole text is converted, however many digits its scale gave it.
      if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
        const char point = GetDecimalPointChar();
        for (char& c : text)
          if (c == '.') c = point;
      }
      result = ConvertTextValue(text, fCType, rgbValue, cbValueMax, &delivery, messageId);
      // Only a text delivered as text continues where it stopped; a number read from a text
      // is read whole every time.
      if (result == 1 && IsCharacterCType(fCType) && delivery.written == cbValueMax - 1) {
        // With ten characters and a buffer of 5, the calls deliver 4, 4 and 2 characters and
        // report 10, 6 and 2 as available. The offset goes 0, 4, 8, and back to 0 once the rest
        // fits.
        column->readOffset += static_cast<uint32_t>(delivery.written);
      } else {
        column->readOffset = 0;
        // Only a read that otherwise succeeded is turned into this warning; a result of 1 or an
        // error keeps its own message.
        if (result == 0 && cut) {
          result = 1;
          *messageId = MSG_LONG_TEXT_TRUNCATED;
        }
      }
    }
  } else {
    return Fail(messageId, MSG_RESTRICTED_DATA_TYPE);
  }

  if (delivery.null) {
    if (pcbValue) *pcbValue = SQL_NULL_DATA;
    return 0;
  }
  // On an error the application's length word is left alone. For a text read in pieces it gets
  // what remained before this piece, not the full length of the value.
  if ((result == 0 || result == 1) && pcbValue) *pcbValue = delivery.available;
  return result;
}

// Turns a conversion result into a diagnostic: result 1 is posted as a warning and a negative one
// as an error. Only the message for a text the row writer cut takes an insert, the column number.
void PostColumnDataMessage(StatementBlock* statement, uint16_t columnNumber, int16_t result,
                           uint16_t messageId) {
  if (result == 0 || result == SQL_NO_DATA_FOUND || messageId == kNothingToPost) return;
  const std::string insert =
      messageId == MSG_LONG_TEXT_TRUNCATED ? std::to_string(columnNumber) : std::string();
  PostError(nullptr, statement->connection, statement, result == 1 ? 0 : 1, messageId,
            insert.c_str());
}

// Conversion and posting in one step, for a caller that has already found the column and its
// current value.
int16_t GetColumnData(StatementBlock* statement, uint16_t columnNumber, ResultColumn* column,
                       ColumnValue value, int16_t fCType, void* rgbValue, SQLLEN cbValueMax,
                       SQLLEN* pcbValue) {
  uint16_t messageId = kNothingToPost;
  const int16_t result =
      ConvertColumnValue(column, value, fCType, rgbValue, cbValueMax, pcbValue, &messageId);
  PostColumnDataMessage(statement, columnNumber, result, messageId);
  return result;
}

// ---- export ------------------------------------------------------------------------------------

namespace {

// The checks run from the cursor's state to the column number to the arguments, and the first
// failure decides the message. Only after them is the value looked up in the row buffer.
SQLRETURN GetData(StatementBlock* statement, SQLUSMALLINT icol, SQLSMALLINT fCType,
                  SQLPOINTER rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue) {
  auto refuse = [&](uint16_t messageId) {
    PostError(nullptr, statement->connection, statement, 1, messageId, "");
    return SQL_ERROR;
  };
  const RowBufferGroup& rows = statement->rows;
  if (!rows.data) return refuse(MSG_INVALID_CURSOR_STATE);
  if (!statement->cursorOpen) return refuse(MSG_OPERATION_CANCELED);
  // Before the first fetch there is no current row: the buffer's bytes belong to no row yet.
  if (rows.currentRow < 0) return refuse(MSG_INVALID_CURSOR_STATE);
  const uint16_t bookmark = statement->bookmarkColumn;
  uint16_t number = icol;
  // Column 0 is the bookmark by the interface's convention. It is replaced by the real column's
  // number, so the code below needs no special case.
  if (icol == 0) {
    if (!statement->options.useBookmarks || bookmark == 0) return refuse(MSG_INVALID_COLUMN_NUMBER);
    number = bookmark;
  }
  // The bookmark column may lie beyond the result columns: with three result columns and the
  // bookmark at 4, number 4 passes and 5 does not.
  if ((number < 1 || number > statement->resultColumnCount) && number != bookmark)
    return refuse(MSG_INVALID_COLUMN_NUMBER);
  // CheckColumnDataArguments tests these two again below; testing them here puts their messages
  // ahead of the function sequence error.
  if (cbValueMax < 0) return refuse(MSG_INVALID_STRING_LENGTH);
  if (!rgbValue) return refuse(MSG_INVALID_ARGUMENT_VALUE);
  const bool catalog = IsCatalogResult(statement);
  if (!IsPrepared(statement) && !catalog && statement->resultColumnCount == 0)
    return refuse(MSG_FUNCTION_SEQUENCE_ERROR);
  if (uint16_t refused = CheckColumnDataArguments(fCType, rgbValue, cbValueMax))
    return refuse(refused);
  if (catalog) FailNotBuilt("column data of catalog results");
  // The cast relies on the earlier refusal of negative rows, since -1 would become the largest
  // unsigned number. Having no row here is an ordinary end of data and posts no message.
  if (static_cast<uint32_t>(rows.currentRow) >= rows.rowsInBuffer) return SQL_NO_DATA_FOUND;
  ColumnValue value;
  // The entry count bounds the array indexed below, so it is tested before the value is located.
  if (number > statement->resultEntryCount || !LocateCurrentValue(statement, number, &value))
    return refuse(MSG_INTERNAL_CODEGEN_ERROR);
  ResultColumn* column = &static_cast<ResultColumn*>(statement->resultColumns)[number - 1];
  return GetColumnData(statement, number, column, value, fCType, rgbValue, cbValueMax, pcbValue);
}

}  // namespace

// The lock object is created before the handle is looked up and lives until the return, so it
// spans both the lookup and the conversion. Without a live statement there is no diagnostic area
// to post to, and the return code alone reports the bad handle.
extern "C" SQLCORE_EXPORT SQLRETURN SQL_API SQLGetData(HSTMT hstmt, SQLUSMALLINT icol,
                                                       SQLSMALLINT fCType, SQLPOINTER rgbValue,
                                                       SQLLEN cbValueMax, SQLLEN* pcbValue) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    // Cleared before any check runs, so messages found afterwards belong to this call and not to
    // an earlier one.
    ClearDiagnosticArea(&statement->diag);
    statement->connection->currentStatement = statement;
    return GetData(statement, icol, fCType, rgbValue, cbValueMax, pcbValue);
  });
}
