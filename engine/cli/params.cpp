// Parameter binding and conversion (see params.h).
#include "engine/cli/params.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/export_guard.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"

namespace {

// Keeps a statement's parameter bindings and turns each bound C value into the text stored for its
// SQL type. SQLBindParameter checks its arguments and records the caller's pointers in a
// descriptor on the statement's chain; ConvertParameter reads the values behind them later, so
// they must still be valid then. For a parameter set after the first, ParameterSetOffset has to
// move those pointers before the conversion. The converters return kOk or the id of the message to
// post, and share the literal validators and range checks further down. Each descriptor owns its
// converted text until the next conversion or a release.
constexpr uint16_t kOk = 0;
constexpr SQLULEN kMinCharColumnSize = 2;
constexpr SQLULEN kMaxCharColumnSize = 15360;
constexpr int32_t kNoDigitLimitDigits = 40;  // a SHORT value's digits when the size is 0
constexpr int32_t kTimestampLength = 19;
constexpr int32_t kTimestampFractionLength = 26;
// Largest finite and smallest normal 32-bit float: a nonzero magnitude outside them is refused for
// a REAL target, while zero is let through by its own test.
constexpr double kRealMax = 3.4028234663852886e+38;
constexpr double kRealMin = 1.1754943508222875e-38;

bool IsPoint(char c) { return c == '.' || IsDecimalPointChar(c); }

ParameterDescriptor* DescriptorAt(MemHandle handle) {
  return handle ? static_cast<ParameterDescriptor*>(LockMemHandle(handle)) : nullptr;
}

void FreeConverted(ParameterDescriptor* descriptor) {
  if (!descriptor->converted) return;
  // The descriptor keeps just the locked address, so the handle has to be found from it again
  // before the block can be freed.
  FreeMemHandle(GetMemHandleOfPointer(descriptor->converted));
  descriptor->converted = nullptr;
}

// Length words are pointer-wide on 64-bit hosts; the descriptor keeps 32 bits.
int32_t ClampToInt32(SQLLEN value) {
  const int64_t wide = value;
  if (wide > INT32_MAX) return INT32_MAX;
  if (wide < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(wide);
}

// Column sizes are kept in 16 bits, so 70000 becomes 65535 rather than wrapping round to 4464.
uint16_t ClampToU16(uint64_t value) { return value > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(value); }

// Valid C types that have no conversion here; testing them apart gives the not-capable message
// instead of the out-of-range one for unknown type codes.
bool IsRefusedCType(int16_t cType) {
  return cType == SQL_C_BINARY || cType == SQL_C_BIT || cType == SQL_C_TINYINT ||
         cType == SQL_C_STINYINT || cType == SQL_C_UTINYINT;
}

bool IsBindableSqlType(int16_t type) {
  return IsCharSqlType(type) || IsNumericSqlType(type) || IsDateTimeSqlType(type);
}

bool IsRefusedSqlType(int16_t type) {
  return type == SQL_BIT || type == SQL_BINARY || type == SQL_VARBINARY ||
         type == SQL_LONGVARBINARY || type == SQL_BIGINT || type == SQL_TINYINT;
}

// The checks SQLBindParameter makes before the descriptor's own.
uint16_t CheckBindArguments(int16_t fParamType, int16_t fSqlType, SQLULEN cbColDef,
                            SQLLEN* cbValueMax, const SQLLEN* pcbValue) {
  if (fParamType == SQL_PARAM_OUTPUT) return MSG_DRIVER_NOT_CAPABLE;
  // -1 counts as no buffer length given. It is turned into 0 in the caller's variable, and
  // BindParameterValue then falls back on the column size.
  if (*cbValueMax == -1) {
    *cbValueMax = 0;
  } else if (*cbValueMax < 0) {
    return MSG_INVALID_STRING_LENGTH;
  }
  if (IsCharSqlType(fSqlType)) {
    if (cbColDef < kMinCharColumnSize || cbColDef > kMaxCharColumnSize)
      return MSG_INVALID_PRECISION;
    // An empty input text is refused here from the length word as it stands at binding;
    // ConvertParameter reads that word again, since it may change.
    if (fParamType == SQL_PARAM_INPUT && pcbValue && *pcbValue == 0) return MSG_INVALID_ARGUMENT_VALUE;
  }
  return kOk;
}

ParameterDescriptor* FindByNumber(StatementBlock* statement, uint16_t number) {
  for (ParameterDescriptor* d = statement->firstParameter
                                    ? static_cast<ParameterDescriptor*>(statement->firstParameter)
                                    : nullptr;
       d; d = d->next)
    if (d->number == number) return d;
  return nullptr;
}

// Holds the chain locked for the length of one operation on it.
class ChainLock {
 public:
  explicit ChainLock(StatementBlock* statement) : statement_(statement) {
    LockParameterChain(statement_);
  }
  // The destructor ends the lock on each way out, including the early return when memory is short.
  ~ChainLock() { UnlockParameterChain(statement_); }
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

 private:
  StatementBlock* statement_;
};

// ---- number texts

std::string SignedText(int64_t value) { return std::to_string(value); }

size_t DigitCount(uint64_t magnitude) {
  size_t digits = 1;
  while (magnitude >= 10) {
    magnitude /= 10;
    ++digits;
  }
  return digits;
}

// The number written with the given significant digits, in the C runtime's own form.
std::string GText(double value, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// Significant digits of an integer, trailing zeros not counted.
size_t SignificantDigits(uint64_t magnitude) {
  // Zero has to leave here, because 0 % 10 is 0 and the loop below would never end. 1234500 is cut
  // to 12345 and counts 5.
  if (magnitude == 0) return 1;
  while (magnitude % 10 == 0) magnitude /= 10;
  return DigitCount(magnitude);
}

// The integer range checks share this: a magnitude with its sign against a target.
int16_t RangeCheckInteger(bool negative, uint64_t magnitude, int16_t target, uint16_t* messageId,
                          uint32_t size, int32_t scale) {
  *messageId = kNothingToPost;
  const int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  bool fits;
  switch (target) {
    case SQL_C_LONG:  // SQL INTEGER
    case SQL_C_SLONG:
      fits = value >= INT32_MIN && value <= INT32_MAX;
      break;
    case SQL_C_ULONG:
      fits = value >= 0 && value <= static_cast<int64_t>(UINT32_MAX);
      break;
    case SQL_C_SHORT:  // SQL SMALLINT
    case SQL_C_SSHORT:
      fits = value >= -32768 && value <= 32767;
      break;
    case SQL_C_USHORT:
      fits = value >= 0 && value <= 65535;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // The places left of the point are size minus scale: at size 5 and scale 2 that is 3, so 123
      // fits and 1234 does not. The arithmetic is signed, so a scale above the size gives a
      // negative limit instead of a huge one.
      fits = size == 0 || static_cast<int64_t>(DigitCount(magnitude)) <=
                              static_cast<int64_t>(size) - scale;
      break;
    case SQL_C_FLOAT:  // SQL REAL
      // REAL is taken to keep six digits: 1234500 has five significant ones and passes, while
      // 1234567 has seven and is out of range.
      fits = SignificantDigits(magnitude) <= 6;
      break;
    case SQL_C_CHAR:
    case SQL_LONGVARCHAR:
    case SQL_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_VARCHAR:
    case SQL_C_DEFAULT:
      fits = true;
      break;
    default:
      *messageId = MSG_RESTRICTED_DATA_TYPE;
      return -1;
  }
  if (fits) return 0;
  *messageId = MSG_VALUE_OUT_OF_RANGE;
  return -1;
}

// A fraction the target cannot keep: a parameter is refused, a column value is delivered cut.
int16_t FractionDropped(RangeCheckMode mode, uint16_t* messageId) {
  if (mode == kRangeCheckColumn) {
    *messageId = MSG_DATA_TRUNCATED;
    return 1;
  }
  *messageId = MSG_DATA_TRUNCATION;
  return -1;
}

// ---- the application's values

template <class T>
T ReadValue(const void* value) {
  // Copied with memcpy because the application's address need not be aligned for T, and a direct
  // read through a cast pointer would then be undefined.
  T result;
  std::memcpy(&result, value, sizeof result);
  return result;
}

// The characters of a C CHAR value: the length word when it gives one, else up to the terminator.
std::string CharValue(const ParameterDescriptor* d) {
  const char* raw = static_cast<const char*>(d->value);
  // With a length of 1 or more, zero characters inside the text are kept and the bytes need no
  // terminator; other lengths, SQL_NTS among them, rely on one.
  if (d->length >= 1) return std::string(raw, static_cast<size_t>(d->length));
  return std::string(raw);
}

// The validators stop at the first zero character, so "12" followed by a zero and other bytes
// would pass as 12. A strlen that falls short of size() reveals it.
bool HasInnerZero(const std::string& text) { return std::strlen(text.c_str()) != text.size(); }

// A character value for a numeric target; kOk with the text to store.
uint16_t ConvertCharToNumber(ParameterDescriptor* d, const std::string& text, std::string* out) {
  if (HasInnerZero(text)) return MSG_ASSIGNMENT_ERROR;
  const char* t = text.c_str();
  switch (d->sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      int32_t precision = 0, scale = 0;
      // Both tests are needed: IsNumericText keeps out blanks, a plus sign and exponents, which
      // AnalyzeNumberText accepts, and the latter supplies the digit counts.
      if (!IsNumericText(t) || AnalyzeNumberText(t, &precision, &scale) < 0)
        return MSG_ASSIGNMENT_ERROR;
      // Trailing zeros of the fraction do not count: "1.50" has scale 1 and fits a scale of 1,
      // while "1.55" has scale 2 and is refused.
      if (scale > d->scale) return MSG_DATA_TRUNCATION;
      if (d->columnSize != 0 && precision > d->columnSize) return MSG_VALUE_OUT_OF_RANGE;
      *out = text;
      return kOk;
    }
    case SQL_INTEGER:
    case SQL_SMALLINT: {
      int32_t value = 0;
      switch (ParseIntegerText(t, &value)) {
        case kNotAnInteger:
          return MSG_ASSIGNMENT_ERROR;
        case kIntegerOverflow:
          return MSG_VALUE_OUT_OF_RANGE;
        case kFractionFollows: {
          // The fraction must be digits too: "12.x" is no number, "12.7" one cut short.
          const char* point = t;
          while (*point && !IsPoint(*point)) ++point;
          for (const char* p = point + 1; *p; ++p)
            if (!IsDigitChar(*p)) return MSG_ASSIGNMENT_ERROR;
          return MSG_DATA_TRUNCATION;
        }
        default:
          break;
      }
      if (d->sqlType == SQL_SMALLINT && (value < -32768 || value > 32767))
        return MSG_VALUE_OUT_OF_RANGE;
      *out = SignedText(value);
      return kOk;
    }
    case SQL_FLOAT:
    case SQL_DOUBLE: {
      double value = 0.0;
      if (!ParseDoubleText(t, &value)) return MSG_ASSIGNMENT_ERROR;
      int16_t fits = FitsDouble(t);
      if (fits < 0) return MSG_ASSIGNMENT_ERROR;
      if (fits == 0) return MSG_DATA_TRUNCATION;
      *out = text;
      return kOk;
    }
    case SQL_REAL: {
      double value = 0.0;
      if (!ParseDoubleText(t, &value)) return MSG_ASSIGNMENT_ERROR;
      double magnitude = std::fabs(value);
      if (magnitude != 0.0 && (magnitude < kRealMin || magnitude > kRealMax))
        return MSG_VALUE_OUT_OF_RANGE;
      int16_t fits = FitsReal(t);
      if (fits < 0) return MSG_ASSIGNMENT_ERROR;
      if (fits == 0) return MSG_DATA_TRUNCATION;
      *out = text;
      return kOk;
    }
    default:
      return MSG_RESTRICTED_DATA_TYPE;
  }
}

uint16_t ConvertChar(ParameterDescriptor* d, std::string* out) {
  std::string text = CharValue(d);
  if (IsCharSqlType(d->sqlType)) {
    // The column size follows the text, not the binding, so the buffer ConvertParameter asks for
    // is sized from the value; a text above 65535 characters is caught by the size test there.
    d->columnSize = ClampToU16(text.size());
    *out = text;
    return kOk;
  }
  switch (d->sqlType) {
    case SQL_DATE:
      // The whole text is the date: a longer one is not cut to its first ten characters.
      if (HasInnerZero(text) || !IsDateText(text.c_str())) return MSG_INVALID_DATETIME_VALUE;
      d->columnSize = 10;
      *out = text;
      return kOk;
    case SQL_TIME:
      if (HasInnerZero(text) || !IsTimeText(text.c_str())) return MSG_INVALID_DATETIME_VALUE;
      d->columnSize = 8;
      *out = text;
      return kOk;
    case SQL_TIMESTAMP: {
      d->length = kTimestampLength;
      d->columnSize = kTimestampLength;
      const int32_t length = static_cast<int32_t>(text.size());
      if (HasInnerZero(text) || length < kTimestampLength || length > kTimestampFractionLength ||
          !IsTimestampLiteral(text.c_str(), length))
        return MSG_INVALID_DATETIME_VALUE;
      // The separator is a blank in the stored form, whichever white space the text used.
      text[10] = ' ';
      // IsTimestampLiteral looks at the shape alone, which even "2024-13-45 99:99:99" has, so the
      // first 19 characters take a second test without the fraction.
      if (!IsTimestampText(text.substr(0, kTimestampLength).c_str()))
        return MSG_INVALID_DATETIME_VALUE;
      d->columnSize = kTimestampFractionLength;
      *out = text;
      return kOk;
    }
    default:
      return ConvertCharToNumber(d, text, out);
  }
}

// Integer C values: digits limited by the column size (SHORT and unsigned SHORT), range checked
// (LONG and unsigned LONG). Digits that do not fit are an error, never an empty text.
uint16_t ConvertInteger(ParameterDescriptor* d, int16_t cType, std::string* out) {
  if (IsDateTimeSqlType(d->sqlType)) return MSG_RESTRICTED_DATA_TYPE;
  bool negative = false;
  uint64_t magnitude = 0;
  switch (cType) {
    case SQL_C_SHORT:
    case SQL_C_SSHORT: {
      int16_t v = ReadValue<int16_t>(d->value);
      negative = v < 0;
      magnitude = static_cast<uint64_t>(negative ? -static_cast<int64_t>(v) : v);
      break;
    }
    case SQL_C_USHORT:
      magnitude = ReadValue<uint16_t>(d->value);
      break;
    case SQL_C_LONG:
    case SQL_C_SLONG: {
      int32_t v = ReadValue<int32_t>(d->value);
      negative = v < 0;
      // The value is widened before its sign changes: -2147483648 has no positive counterpart in
      // 32 bits.
      magnitude = static_cast<uint64_t>(negative ? -static_cast<int64_t>(v) : v);
      break;
    }
    default:  // SQL_C_ULONG
      magnitude = ReadValue<uint32_t>(d->value);
      break;
  }
  uint16_t message = kNothingToPost;
  if (cType == SQL_C_LONG || cType == SQL_C_SLONG || cType == SQL_C_ULONG) {
    if (RangeCheckInteger(negative, magnitude, static_cast<int16_t>(d->sqlType), &message,
                          d->columnSize, d->scale) != 0)
      return message;
  } else {
    const size_t limit = d->columnSize ? d->columnSize : kNoDigitLimitDigits;
    if (DigitCount(magnitude) > limit) return MSG_VALUE_OUT_OF_RANGE;
    if (d->sqlType == SQL_SMALLINT && !negative && magnitude > 32767)
      return MSG_VALUE_OUT_OF_RANGE;
  }
  *out = negative ? "-" + std::to_string(magnitude) : std::to_string(magnitude);
  // The value is now a terminated text, so the length word read for the binary value no longer
  // applies.
  d->length = SQL_NTS;
  return kOk;
}

uint16_t ConvertFloating(ParameterDescriptor* d, int16_t cType, std::string* out) {
  if (IsDateTimeSqlType(d->sqlType)) return MSG_RESTRICTED_DATA_TYPE;
  // A float widened to double shows extra digits (0.1f is 0.100000001490116), and writing it at
  // six digits below gives 0.1 again.
  const double value =
      cType == SQL_C_FLOAT ? static_cast<double>(ReadValue<float>(d->value)) : ReadValue<double>(d->value);
  uint16_t message = kNothingToPost;
  // In parameter mode a lost fraction comes back as -1, so any nonzero answer is a refusal and the
  // message is already set.
  if (RangeCheckDouble(value, static_cast<int16_t>(d->sqlType), &message, d->columnSize,
                       d->scale, kRangeCheckParameter) != 0)
    return message;
  // A whole number for an integer column is written in full: six significant digits would
  // write 1234567 as 1.23457e+06, a different number.
  if (d->sqlType == SQL_INTEGER || d->sqlType == SQL_SMALLINT)
    *out = SignedText(static_cast<int64_t>(value));
  else
    *out = GText(value, cType == SQL_C_FLOAT ? 6 : 15);
  d->length = SQL_NTS;
  return kOk;
}

uint16_t ConvertDateTime(ParameterDescriptor* d, int16_t cType, std::string* out) {
  char text[kParamDateTimeTextSize] = {0};
  const bool toChar = IsCharSqlType(d->sqlType);
  const bool toTimestamp = d->sqlType == SQL_TIMESTAMP;
  // The column size is overwritten before the formatters run: FormatDateAsTimestamp refuses a
  // validated target length from 1 to 26 other than 19, whatever size was bound.
  if (toTimestamp) d->length = d->columnSize = kTimestampLength;
  int16_t ok = 0;
  if (cType == SQL_C_DATE) {
    ParamDate date = ReadValue<ParamDate>(d->value);
    // Character targets take the fields unvalidated, so a month of 13 is written as it stands;
    // date and time targets are validated.
    if (toChar) ok = FormatDate(date, text, false);
    else if (d->sqlType == SQL_DATE) ok = FormatDate(date, text, true);
    else if (toTimestamp) ok = FormatDateAsTimestamp(date, text, d->columnSize, true);
    else return MSG_RESTRICTED_DATA_TYPE;
  } else if (cType == SQL_C_TIME) {
    ParamTime time = ReadValue<ParamTime>(d->value);
    if (toChar) ok = FormatTime(time, text, false);
    else if (d->sqlType == SQL_TIME) ok = FormatTime(time, text, true);
    else if (toTimestamp) ok = FormatTimeChecked(time, text, d->columnSize, true);
    else return MSG_RESTRICTED_DATA_TYPE;
  } else {
    ParamTimestamp ts = ReadValue<ParamTimestamp>(d->value);
    if (toChar) {
      ok = FormatTimestamp(ts, text, d->columnSize, false);
    } else if (d->sqlType == SQL_DATE) {
      // Just the date fields are passed on, so an invalid time does not stop a timestamp from
      // becoming a date; FormatTimestampDate would refuse it.
      ok = FormatDate(ParamDate{ts.year, ts.month, ts.day}, text, true);
    } else if (d->sqlType == SQL_TIME) {
      ok = FormatTime(ParamTime{ts.hour, ts.minute, ts.second}, text, true);
    } else if (toTimestamp) {
      ok = FormatTimestamp(ts, text, d->columnSize, true);
    } else {
      return MSG_RESTRICTED_DATA_TYPE;
    }
  }
  if (!ok) return MSG_INVALID_DATETIME_VALUE;
  *out = text;
  return kOk;
}

bool ValidTime(uint32_t hour, uint32_t minute, uint32_t second) {
  // Minutes and seconds run to 59: the time literal test of the formula text refuses 60, so
  // a 60 taken here would only fail later, or be stored as a time no reader accepts.
  return hour < 24 && minute < 60 && second < 60;
}

bool ValidDate(int16_t year, uint16_t month, uint16_t day) {
  // The upper bounds come first, so the casts to int16_t cannot change a value; a month of 40000
  // would otherwise arrive as a negative number.
  return month <= 12 && day <= 31 &&
         ValidateDate(year, static_cast<int16_t>(month), static_cast<int16_t>(day)) == 1;
}

void WriteDate(int year, unsigned month, unsigned day, char* buffer) {
  // The bound is a fixed size, not the caller's, so the buffer handed in must hold at least
  // kParamDateTimeTextSize characters.
  std::snprintf(buffer, kParamDateTimeTextSize, "%04d-%02u-%02u", year, month, day);
}

void WriteTime(unsigned hour, unsigned minute, unsigned second, char* buffer) {
  std::snprintf(buffer, kParamDateTimeTextSize, "%02u:%02u:%02u", hour, minute, second);
}

int16_t Refuse(char* buffer) {
  buffer[0] = '\0';
  return 0;
}

// Positions of a digit in the date and time shapes (1-based).
bool FitsShape(const char* text, size_t limit, const char* shape) {
  if (!text || !*text) return false;
  const size_t shapeLength = std::strlen(shape);
  // The loop ends with the text, so a beginning such as "12:3" matches; a text running past the
  // shape fails unless limit ends the loop first.
  for (size_t i = 0; text[i] && i < limit; ++i) {
    if (i >= shapeLength) return false;
    if (shape[i] == '9' ? !IsDigitChar(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

// ---- binding -----------------------------------------------------------------------------------

uint16_t BindParameterValue(StatementBlock* statement, uint16_t ipar, int16_t fCType,
                            int16_t fSqlType, SQLULEN cbColDef, int16_t ibScale, void* rgbValue,
                            SQLLEN* pcbValue, SQLLEN cbValueMax) {
  // The first failing test picks the message. These tests run before the chain is touched, so a
  // call they refuse leaves an earlier binding of the same number as it was.
  if (ipar == 0) return MSG_INVALID_PARAMETER_NUMBER;
  if (!IsValidCType(fCType)) return MSG_PROGRAM_TYPE_OUT_OF_RANGE;
  if (IsRefusedCType(fCType)) return MSG_DRIVER_NOT_CAPABLE;
  // Types such as SQL_BIGINT are singled out first, so they get the not-capable message and never
  // reach the general type test.
  if (IsRefusedSqlType(fSqlType)) return MSG_DRIVER_NOT_CAPABLE;
  if (!IsBindableSqlType(fSqlType)) return MSG_SQL_TYPE_OUT_OF_RANGE;
  if (ibScale < 0) return MSG_INVALID_SCALE;
  // One of the two pointers is enough: a length word alone can still say SQL_NULL_DATA when the
  // parameter is converted.
  if (!rgbValue && !pcbValue) return MSG_INVALID_ARGUMENT_VALUE;

  ChainLock lock(statement);
  ParameterDescriptor* descriptor = FindByNumber(statement, ipar);
  if (!descriptor) {
    MemHandle handle = AllocMemHandle(kMemFlagsMovableZeroed, sizeof(ParameterDescriptor));
    descriptor = DescriptorAt(handle);
    if (!descriptor) {
      FreeMemHandle(handle);
      return MSG_MEMORY_ALLOCATION_FAILURE;
    }
    // New descriptors go to the end, so the chain is in order of binding, not of parameter number.
    // Each link is kept twice: FreeParameterChain follows the handles and FindByNumber the
    // pointers, so both must be set together.
    ParameterDescriptor* last = static_cast<ParameterDescriptor*>(statement->firstParameter);
    while (last && last->next) last = last->next;
    if (last) {
      last->nextHandle = handle;
      last->next = descriptor;
    } else {
      statement->parameterChain = handle;
      statement->firstParameter = descriptor;
    }
    ++statement->boundParameterCount;
  }
  // From here a new descriptor and a rebound one are treated alike. A text converted under the
  // earlier binding stays until the next conversion or release.
  descriptor->number = ipar;
  descriptor->cType = static_cast<uint16_t>(fCType);
  descriptor->sqlType = static_cast<uint16_t>(fSqlType);
  descriptor->columnSize = ClampToU16(cbColDef);
  descriptor->scale = static_cast<uint16_t>(ibScale);
  // ParameterSetOffset uses this as the distance between the elements of a character array. With
  // no length given and a column size of 20, it is 20.
  const uint64_t bufferLength = cbValueMax != 0 ? static_cast<uint64_t>(cbValueMax) : cbColDef;
  descriptor->bufferLength =
      bufferLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(bufferLength);
  // The base pointers keep what the application bound; value and lengthWord are the moving copies
  // that ParameterSetOffset recomputes for each set.
  descriptor->value = descriptor->baseValue = rgbValue;
  descriptor->lengthWord = descriptor->baseLength = pcbValue;
  descriptor->length = pcbValue ? ClampToInt32(*pcbValue) : SQL_NTS;
  statement->dataAtExecIndex = 0;
  return kOk;
}

int16_t EffectiveCType(const ParameterDescriptor* descriptor) {
  const int16_t cType = static_cast<int16_t>(descriptor->cType);
  if (cType != SQL_C_DEFAULT) return cType;
  const int16_t sqlType = static_cast<int16_t>(descriptor->sqlType);
  // These types have text as their default C form. The codes returned unchanged below equal the C
  // codes, for instance SQL_INTEGER and SQL_C_LONG; FLOAT has no such twin and becomes DOUBLE.
  if (IsCharSqlType(sqlType) || sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) return SQL_C_CHAR;
  if (sqlType == SQL_FLOAT) return SQL_C_DOUBLE;
  return sqlType;
}

uint32_t ParameterSetOffset(StatementBlock* statement, ParameterDescriptor* descriptor) {
  // The index of the current set, from 0: with 5 sets and 3 remaining it is 2. The comparison
  // keeps the unsigned subtraction from wrapping round.
  const uint32_t set = statement->parameterSetCount > statement->remainingSets
                           ? statement->parameterSetCount - statement->remainingSets
                           : 0;
  // -2 is SQL_DATA_AT_EXEC: the value arrives in a later call, so its pointer is neither reset nor
  // moved here.
  const bool dataAtExecution = descriptor->baseLength && *descriptor->baseLength == -2;
  // Starting from the base each time keeps repeated calls from adding up their offsets.
  if (descriptor->baseValue && !dataAtExecution) descriptor->value = descriptor->baseValue;
  descriptor->lengthWord = descriptor->baseLength ? descriptor->baseLength + set : nullptr;
  uint32_t element;
  switch (EffectiveCType(descriptor)) {
    case SQL_C_CHAR: element = descriptor->bufferLength; break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: element = 2; break;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT: element = 4; break;
    case SQL_C_DOUBLE: element = 8; break;
    case SQL_C_DATE:
    case SQL_C_TIME: element = 6; break;
    case SQL_C_TIMESTAMP: element = 16; break;
    default: element = 0; break;
  }
  // Bytes from the first element: set 2 of a LONG array starts at 2 * 4 = 8. A type in the default
  // case has element 0 and does not move.
  const uint32_t offset = set * element;
  if (descriptor->value && !dataAtExecution)
    descriptor->value = static_cast<char*>(descriptor->value) + offset;
  return offset;
}

MemHandle NewValueBuffer(int16_t sqlType, uint32_t size) {
  uint32_t bytes;
  if (IsCharSqlType(sqlType) || sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) {
    // The size counts digits or characters and can fall short once a sign, a point and the
    // terminator are added, which is why ConvertParameter tests the result against the text: size
    // 3 asks for 5 bytes, but "-1.25" needs 6.
    bytes = size != 0 ? size + 2 : 23;
  } else {
    switch (sqlType) {
      case SQL_INTEGER: bytes = 13; break;
      case SQL_SMALLINT: bytes = 8; break;
      case SQL_FLOAT:
      case SQL_REAL:
      case SQL_DOUBLE: bytes = 34; break;
      case SQL_DATE: bytes = 12; break;
      case SQL_TIME: bytes = 10; break;
      case SQL_TIMESTAMP: bytes = 28; break;
      default: return 0;
    }
  }
  return AllocMemHandle(kMemFlagsMovableZeroed, bytes);
}

int16_t ConvertParameter(ParameterDescriptor* descriptor, uint16_t* messageId) {
  uint16_t ignored;
  if (!messageId) messageId = &ignored;
  *messageId = kNothingToPost;
  if (!descriptor) {
    *messageId = MSG_INVALID_ARGUMENT_VALUE;
    return -1;
  }
  // Done first, so that a NULL or a failure below leaves no text from the previous conversion
  // behind.
  FreeConverted(descriptor);
  // The length word is read now: the application may have changed it since the binding.
  descriptor->length = descriptor->lengthWord ? ClampToInt32(*descriptor->lengthWord) : SQL_NTS;
  // NULL is a success without a text: converted stays null, and length tells why.
  if (descriptor->length == SQL_NULL_DATA) return 0;
  if (!descriptor->value) {
    *messageId = MSG_INVALID_STRING_LENGTH;
    return -1;
  }
  const int16_t cType = EffectiveCType(descriptor);
  std::string text;
  uint16_t message;
  switch (cType) {
    case SQL_C_CHAR:
      message = ConvertChar(descriptor, &text);
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      message = ConvertInteger(descriptor, cType, &text);
      break;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE:
      message = ConvertFloating(descriptor, cType, &text);
      break;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TIMESTAMP:
      message = ConvertDateTime(descriptor, cType, &text);
      break;
    default:
      message = MSG_DRIVER_NOT_CAPABLE;
      break;
  }
  if (message != kOk) {
    *messageId = message;
    return -1;
  }
  // The buffer of the type's size, or one that holds the whole text when that is longer.
  const int16_t sqlType = static_cast<int16_t>(descriptor->sqlType);
  MemHandle buffer = NewValueBuffer(sqlType, descriptor->columnSize);
  if (buffer && GetMemHandleSize(buffer) < text.size() + 1) {
    FreeMemHandle(buffer);
    buffer = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(text.size() + 1));
  }
  char* converted = buffer ? static_cast<char*>(LockMemHandle(buffer)) : nullptr;
  if (!converted) {
    FreeMemHandle(buffer);
    *messageId = MSG_MEMORY_ALLOCATION_FAILURE;
    return -1;
  }
  std::memcpy(converted, text.data(), text.size());
  converted[text.size()] = '\0';
  descriptor->converted = converted;
  return 0;
}

void FreeParameterValues(StatementBlock* statement) {
  for (MemHandle handle = statement->parameterChain; handle;) {
    ParameterDescriptor* descriptor = DescriptorAt(handle);
    if (!descriptor) break;
    FreeConverted(descriptor);
    handle = descriptor->nextHandle;
  }
}

void FreeParameterChain(StatementBlock* statement) {
  // The texts go first: their addresses are stored in the descriptors that the loop below frees.
  FreeParameterValues(statement);
  for (MemHandle handle = statement->parameterChain; handle;) {
    ParameterDescriptor* descriptor = DescriptorAt(handle);
    MemHandle next = descriptor ? descriptor->nextHandle : 0;
    FreeMemHandle(handle);
    handle = next;
  }
  statement->parameterChain = 0;
  statement->firstParameter = nullptr;
  statement->boundParameterCount = 0;
  statement->dataAtExecIndex = 0;
}

// ---- date and time texts -----------------------------------------------------------------------

int16_t FormatDate(const ParamDate& date, char* buffer, bool validate) {
  if (validate && !ValidDate(date.year, date.month, date.day)) return Refuse(buffer);
  WriteDate(date.year, date.month, date.day, buffer);
  return 1;
}

int16_t FormatTime(const ParamTime& time, char* buffer, bool validate) {
  if (validate && !ValidTime(time.hour, time.minute, time.second)) return Refuse(buffer);
  WriteTime(time.hour, time.minute, time.second, buffer);
  return 1;
}

int16_t FormatDateAsTimestamp(const ParamDate& date, char* buffer, int32_t targetLength,
                              bool validate) {
  if (validate && targetLength >= 1 && targetLength <= kTimestampFractionLength &&
      targetLength != kTimestampLength)
    return Refuse(buffer);
  if (!FormatDate(date, buffer, validate)) return 0;
  std::strcat(buffer, " 00:00:00");
  return 1;
}

int16_t FormatTimeChecked(const ParamTime& time, char* buffer, int32_t targetLength,
                          bool validate) {
  if (validate && targetLength >= 1 && targetLength < kTimestampLength) return Refuse(buffer);
  return FormatTime(time, buffer, validate);
}

int16_t FormatTimestamp(const ParamTimestamp& ts, char* buffer, int32_t targetLength,
                        bool validate) {
  if (validate) {
    if (targetLength >= 1 && targetLength < kTimestampLength) return Refuse(buffer);
    if (!ValidTime(ts.hour, ts.minute, ts.second) || !ValidDate(ts.year, ts.month, ts.day))
      return Refuse(buffer);
  }
  std::snprintf(buffer, kParamDateTimeTextSize, "%04d-%02u-%02u %02u:%02u:%02u", ts.year,
                unsigned{ts.month}, unsigned{ts.day}, unsigned{ts.hour}, unsigned{ts.minute},
                unsigned{ts.second});
  return 1;
}

int16_t FormatTimestampDate(const ParamTimestamp& ts, char* buffer) {
  // The whole timestamp must be valid even though the date alone is written: an hour of 25 is
  // refused here too.
  if (!ValidTime(ts.hour, ts.minute, ts.second) || !ValidDate(ts.year, ts.month, ts.day))
    return Refuse(buffer);
  WriteDate(ts.year, ts.month, ts.day, buffer);
  return 1;
}

int16_t FormatTimestampTime(const ParamTimestamp& ts, char* buffer) {
  if (!ValidTime(ts.hour, ts.minute, ts.second) || !ValidDate(ts.year, ts.month, ts.day))
    return Refuse(buffer);
  WriteTime(ts.hour, ts.minute, ts.second, buffer);
  return 1;
}

// ---- literal validators ------------------------------------------------------------------------

bool IsNumericText(const char* text) {
  if (!text) return false;
  const char* p = text;
  // A minus is the one sign allowed. "-.5" and "5." pass, since one digit on either side is
  // enough; "+5", " 5" and "1e3" do not.
  if (*p == '-') ++p;
  bool digit = false, point = false;
  for (; *p; ++p) {
    if (IsDigitChar(*p)) {
      digit = true;
    } else if (IsPoint(*p) && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

int32_t DecimalPointPosition(const char* text) {
  if (!text) return 0;
  for (const char* p = text; *p; ++p)
    if (IsPoint(*p)) return static_cast<int32_t>(p - text) + 1;
  return 0;
}

int32_t CountFractionDigits(const char* text) {
  const int32_t position = DecimalPointPosition(text);
  // Everything after the point counts, trailing zeros included: "12.50" has length 5 and position
  // 3, so 2, where AnalyzeNumberText finds a scale of 1.
  return position == 0 ? 0 : static_cast<int32_t>(std::strlen(text)) - position;
}

// Answers -1 for a text that is no number, 0 for zero in whatever spelling and 1 otherwise.
// Precision and scale stay 0 in the first two cases, so "0.000" has scale 0.
int16_t AnalyzeNumberText(const char* text, int32_t* precision, int32_t* scale) {
  int32_t p = 0, s = 0;
  if (precision) *precision = 0;
  if (scale) *scale = 0;
  if (!text) return -1;
  const char* c = text;
  while (*c == ' ') ++c;
  if (*c == '+' || *c == '-') ++c;
  bool anyDigit = false, nonzero = false;
  while (*c == '0') {
    anyDigit = true;
    ++c;
  }
  int32_t integerDigits = 0, fractionDigits = 0;
  for (; IsDigitChar(*c); ++c) {
    anyDigit = nonzero = true;
    ++integerDigits;
  }
  if (IsPoint(*c)) {
    ++c;
    int32_t counted = 0;
    for (; IsDigitChar(*c); ++c) {
      anyDigit = true;
      ++counted;
      // Zeros count provisionally: fractionDigits takes them in when a later digit is not zero, so
      // "0.05" gives 2 and "0.500" gives 1.
      if (*c != '0') {
        nonzero = true;
        fractionDigits = counted;  // trailing zeros are not counted
      }
    }
  }
  int64_t exponent = 0;
  if (*c == 'e' || *c == 'E' || *c == 'd' || *c == 'D') {
    ++c;
    bool negative = *c == '-';
    if (*c == '+' || *c == '-') ++c;
    if (!IsDigitChar(*c)) return -1;
    // The limit stops the exponent growing past six digits, so a long row of digits cannot
    // overflow it.
    for (; IsDigitChar(*c); ++c)
      if (exponent < 100000) exponent = exponent * 10 + (*c - '0');
    if (negative) exponent = -exponent;
  }
  if (*c != '\0' || !anyDigit) return -1;
  if (!nonzero) return 0;
  p = integerDigits + fractionDigits;
  // A negative exponent adds decimal places and a positive one uses them up: "1.25e-3" gives 2 + 3
  // = 5, and "1.5e3" gives 1 - 3 = -2, taken as 0.
  int64_t shifted = static_cast<int64_t>(fractionDigits) - exponent;
  s = shifted < 0 ? 0 : static_cast<int32_t>(shifted > INT32_MAX ? INT32_MAX : shifted);
  if (precision) *precision = p;
  if (scale) *scale = s;
  return 1;
}

int16_t FitsDouble(const char* text) {
  int32_t precision = 0;
  if (AnalyzeNumberText(text, &precision, nullptr) < 0) return -1;
  // Up to 15 digits survive being held in a double and written back; for REAL the same holds for
  // 6.
  return precision < 16 ? 1 : 0;
}

int16_t FitsReal(const char* text) {
  int32_t precision = 0;
  if (AnalyzeNumberText(text, &precision, nullptr) < 0) return -1;
  return precision < 7 ? 1 : 0;
}

bool MatchesDatePattern(const char* text, bool strict) {
  return FitsShape(text, strict ? SIZE_MAX : 9, "9999-99-99");
}

bool MatchesTimePattern(const char* text, bool strict) {
  // Without strict the ninth character and those after it are not looked at, so "12:30:45.123"
  // passes; with it, that point is refused. Both accept a beginning such as "12:3".
  return FitsShape(text, strict ? SIZE_MAX : 8, "99:99:99");
}

bool IsTimestampLiteral(const char* text, int32_t length) {
  if (!text || !*text || length < kTimestampLength || length > kTimestampFractionLength)
    return false;
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\0') return false;  // shorter than it says
    const int32_t position = i + 1;
    bool fits;
    switch (position) {
      case 5:
      case 8: fits = c == '-'; break;
      case 11: fits = c == ' ' || c == '\n' || c == '\r' || c == '\t'; break;
      case 14:
      case 17: fits = c == ':'; break;
      case 20: fits = IsPoint(c); break;
      default: fits = IsDigitChar(c) != 0; break;
    }
    if (!fits) return false;
  }
  // A point ends a fraction only with at least one digit after it.
  return length != 20;
}

// ---- range checks ------------------------------------------------------------------------------

int16_t RangeCheckLong(int32_t value, int16_t target, uint16_t* messageId, uint32_t size,
                       int32_t scale) {
  uint16_t ignored;
  if (!messageId) messageId = &ignored;
  const bool negative = value < 0;
  const uint64_t magnitude = negative ? static_cast<uint64_t>(-static_cast<int64_t>(value))
                                      : static_cast<uint64_t>(value);
  return RangeCheckInteger(negative, magnitude, target, messageId, size, scale);
}

int16_t RangeCheckULong(uint32_t value, int16_t target, uint16_t* messageId, uint32_t size,
                        int32_t scale) {
  uint16_t ignored;
  if (!messageId) messageId = &ignored;
  return RangeCheckInteger(false, value, target, messageId, size, scale);
}

int16_t RangeCheckDouble(double value, int16_t target, uint16_t* messageId, uint32_t size,
                         int32_t scale, RangeCheckMode mode) {
  uint16_t ignored;
  if (!messageId) messageId = &ignored;
  *messageId = kNothingToPost;
  // NaN and infinity must stop here, because the targets that take any finite value, such as
  // DOUBLE and CHAR, would let them through.
  if (!std::isfinite(value)) {
    *messageId = MSG_ASSIGNMENT_ERROR;
    return -1;
  }
  // The fraction digits the value has at 15 significant digits, worked out only for the targets
  // that ask: a whole number of fewer than 16 digits has none, without formatting it.
  auto fractionDigits = [value]() -> int32_t {
    if (value == std::trunc(value) && std::fabs(value) < 1e15) return 0;
    int32_t precision = 0, digits = 0;
    // Fifteen digits hide binary rounding: 0.1 + 0.2 is written as 0.3 and has one fraction digit,
    // not seventeen.
    AnalyzeNumberText(GText(value, 15).c_str(), &precision, &digits);
    return digits;
  };
  bool fits;
  bool integral = false;
  switch (target) {
    case SQL_C_LONG:
    case SQL_C_SLONG:
      fits = value >= -2147483648.0 && value <= 2147483647.0;
      integral = true;
      break;
    case SQL_C_ULONG:
      fits = value >= 0.0 && value <= 4294967295.0;
      integral = true;
      break;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      fits = value >= -32768.0 && value <= 32767.0;
      integral = true;
      break;
    case SQL_C_USHORT:
      fits = value >= 0.0 && value <= 65535.0;
      integral = true;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL: {
      // The integer digits come from the value: the text of 1e20 has one digit and an exponent.
      const double magnitude = std::fabs(value);
      // 1234.5 has a log10 of about 3.09, which gives 3 + 1 = 4 places. Below 1 there are none,
      // and the branch keeps log10 away from zero.
      const int64_t integerDigits =
          magnitude < 1.0 ? 0 : static_cast<int64_t>(std::floor(std::log10(magnitude))) + 1;
      fits = size == 0 || integerDigits <= static_cast<int64_t>(size) - scale;
      if (fits && fractionDigits() > scale) return FractionDropped(mode, messageId);
      break;
    }
    case SQL_C_FLOAT: {  // SQL REAL
      const double magnitude = std::fabs(value);
      // The range alone counts for REAL here; lost digits are not reported, unlike in the integer
      // check, which allows six significant ones.
      fits = magnitude <= kRealMax && (magnitude == 0.0 || magnitude >= kRealMin);
      break;
    }
    case SQL_C_CHAR:
    case SQL_LONGVARCHAR:
    case SQL_FLOAT:
    case SQL_C_DOUBLE:
    case SQL_VARCHAR:
    case SQL_C_DEFAULT:
      fits = true;
      break;
    default:
      *messageId = MSG_RESTRICTED_DATA_TYPE;
      return -1;
  }
  if (!fits) {
    *messageId = MSG_VALUE_OUT_OF_RANGE;
    return -1;
  }
  // Reached once the range fits: 12.5 for a LONG is refused as a parameter, but as a column value
  // gives 1 with the truncation message.
  if (integral && fractionDigits() > 0) return FractionDropped(mode, messageId);
  return 0;
}

// ---- export ------------------------------------------------------------------------------------

extern "C" SQLCORE_EXPORT SQLRETURN SQL_API SQLBindParameter(
    HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType, SQLSMALLINT fCType,
    SQLSMALLINT fSqlType, SQLULEN cbColDef, SQLSMALLINT ibScale, SQLPOINTER rgbValue,
    SQLLEN cbValueMax, SQLLEN* pcbValue) {
  // Taken before the handle is looked up and held until the return, so the lookup and the binding
  // happen under one lock.
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  // Without a statement there is no diagnostic area to post to, so the return code is the whole
  // answer.
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    uint16_t message = CheckBindArguments(fParamType, fSqlType, cbColDef, &cbValueMax, pcbValue);
    if (message == kOk)
      message = BindParameterValue(statement, ipar, fCType, fSqlType, cbColDef, ibScale, rgbValue,
                                   pcbValue, cbValueMax);
    if (message == kOk) return SQL_SUCCESS;
    PostError(nullptr, statement->connection, statement, 1, message, "");
    return SQL_ERROR;
  });
}
