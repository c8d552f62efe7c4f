// Scalar functions (see scalarfn.h).
//
// Each function gives the value its formula token gives on the platform for the same
// arguments: an argument outside a function's domain (a negative count for LEFT or RIGHT, a
// code outside 0 to 255 for CHAR, a negative number for SQRT, a value outside -1 to 1 for ACOS
// and ASIN, a pole of COT) or a result past the double range (EXP, POWER) gives no value there,
// so it gives no value here, never a stale output that a comparison would read. An argument
// without a value gives none either. Every computation that can fail goes through the value
// helpers' math wrappers; text results are bounded by the connection's text limit and by the
// output buffer.
#include "engine/exec/scalarfn.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/compiler/tokens.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/platformhelp.h"
#include "qxlib.h"

namespace {

// String-table ids of the names: weekday w is kDayNameBase + w, month m kMonthNameBase + m.
constexpr uint16_t kDayNameBase = 23569;
constexpr uint16_t kMonthNameBase = 23580;

// The formula results of the platform helpers are read into buffers of this size.
constexpr uint16_t kFormulaResultSize = 27;
// A user name of the platform, at most.
constexpr uint16_t kUserNameSize = 256;

constexpr double kPi = 3.14159265358979;
constexpr double kDegreesPerRadian = 57.29577951308239;
constexpr double kRadiansPerDegree = 0.017453292519943278;

// The platform's time move takes six increments: seconds, minutes, hours, days, months, years.
enum Increment { kSeconds, kMinutes, kHours, kDays, kMonths, kYears, kIncrementCount };

struct IntervalUnit {
  uint32_t token;
  double code;
  double secondsPerUnit;  // TIMESTAMPDIFF's unit below a month
  Increment increment;    // TIMESTAMPADD's increment
  double perCount;        // increments per counted unit
};

constexpr IntervalUnit kIntervalUnits[] = {
    {TK_SQL_TSI_SECOND, kIntervalSecond, 1, kSeconds, 1},
    {TK_SQL_TSI_MINUTE, kIntervalMinute, 60, kMinutes, 1},
    {TK_SQL_TSI_HOUR, kIntervalHour, 3600, kHours, 1},
    {TK_SQL_TSI_DAY, kIntervalDay, 86400, kDays, 1},
    {TK_SQL_TSI_WEEK, kIntervalWeek, 604800, kDays, 7},
    {TK_SQL_TSI_MONTH, kIntervalMonth, 2629800, kMonths, 1},
    {TK_SQL_TSI_YEAR, kIntervalYear, 31557600, kYears, 1},
};

const IntervalUnit* FindInterval(double code) {
  for (const IntervalUnit& unit : kIntervalUnits)
    if (unit.code == code) return &unit;
  return nullptr;
}

// ---- the platform's formulas and the string table

uint16_t CurrentText(DatabaseContext* context, const char* formula, uint16_t kind, char* output) {
  if (!output) return kScalarNotComputed;
  output[0] = '\0';
  char value[kFormulaResultSize] = {};
  uint16_t length = 0, type = 0;
  if (EvaluateFormulaOnNote(context, 0, formula, 0, 0, value, sizeof value, &length, &type) != 0 ||
      type != kFormulaResultTime)
    return kScalarNotComputed;
  QXTIME time;
  std::memcpy(&time, value, sizeof time);
  return FormatDateTime(&time, kind, output) == 0 ? kScalarValue : kScalarNotComputed;
}

uint16_t LoadName(char* output, size_t size, uint16_t id) {
  if (!output || size == 0) return kScalarNotComputed;
  output[0] = '\0';
  const int32_t length =
      size < kScalarNameSize ? static_cast<int32_t>(size) : static_cast<int32_t>(kScalarNameSize);
  return LoadResourceString(SqlcoreModule(), id, output, length) > 0 ? kScalarValue
                                                                     : kScalarNotComputed;
}

// ---- arguments

bool IsNullNumber(const void* value) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  return bytes[6] == kNullNumberByte && bytes[7] == kNullNumberByte;
}

bool IsNullText(const void* value) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  return bytes[0] == kNullTextFirst && bytes[1] == kNullTextSecond;
}

double Number(const void* value) {
  double d;
  std::memcpy(&d, value, sizeof d);
  return d;
}

const char* Text(const void* value) { return static_cast<const char*>(value); }

// A text argument without a value counts as the empty text (CONCAT, REPLACE).
const char* TextOrEmpty(const void* value) {
  return !value || IsNullText(value) ? "" : Text(value);
}

// A count argument truncated toward zero: false for a negative one or one that is not a
// number, so that the caller gives no value.
bool Count(double value, double* count) {
  if (!(value >= 0)) return false;
  *count = std::trunc(value);
  return true;
}

size_t ClampCount(double count, size_t limit) {
  return count >= static_cast<double>(limit) ? limit : static_cast<size_t>(count);
}

// ---- the connection's limits

struct Limits {
  size_t maxVarchar;
  size_t maxLongVarchar;
  size_t text;  // L: the larger of the two
};

bool GetLimits(StatementBlock* statement, Limits* limits) {
  if (!statement || !statement->connection) return false;
  const ConnectionSettings& s = statement->connection->settings;
  limits->maxVarchar = s.maxVarcharLen;
  limits->maxLongVarchar = s.maxLongVarcharLen;
  limits->text =
      limits->maxVarchar > limits->maxLongVarchar ? limits->maxVarchar : limits->maxLongVarchar;
  return true;
}

DatabaseContext* ContextOf(StatementBlock* statement) {
  return statement ? &statement->context : nullptr;
}

// ---- failures
//
// A function that cannot be computed answers kScalarNotComputed with its reason, which is
// posted where the statement's evaluation asked for reasons (a select list) and nowhere else
// (a condition: the row is not selected). See EvalFailureReports.

// A call whose tree or arguments are not of the shape the checker makes.
uint16_t Malformed(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_INTERNAL_CODEGEN_ERROR);
}
// A value outside its target type's range.
uint16_t OutOfRange(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_NUMERIC_OUT_OF_RANGE);
}
// An argument outside the function's domain.
uint16_t InvalidArgument(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_INVALID_ARGUMENT_VALUE);
}
// A text result that would pass the connection's text limit.
uint16_t TooLong(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_DATA_TRUNCATION);
}
// A conversion between types that have no conversion.
uint16_t NoConversion(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_DRIVER_NOT_CAPABLE);
}
// A function the engine does not compute (DIFFERENCE).
uint16_t NotSupported(StatementBlock* statement) {
  return ReportEvalFailure(statement, MSG_DRIVER_NOT_SUPPORTED);
}
// A platform step that failed, with its status when it gave one.
uint16_t PlatformFailed(StatementBlock* statement, uint16_t status = 0) {
  return ReportEvalFailure(statement, MSG_PLATFORM_ERROR, status);
}

// ---- output

// Writes length bytes of text (which may overlap the output) as the output, cut to
// size - 1 characters, and terminates it.
void PutText(char* output, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memmove(output, text, length);
  output[length] = '\0';
}

void PutText(char* output, size_t size, const std::string& text) {
  PutText(output, size, text.data(), text.size());
}

uint16_t PutNumber(void* output, double value, uint16_t result = kScalarValue) {
  std::memcpy(output, &value, sizeof value);
  return result;
}

// ---- rounding

// value rounded to `places` decimal places (negative: tens, hundreds, ...), half away from
// zero, decided on the shortest decimal text that reads back as value, so that 2.5 gives 3 and
// 2.675 gives 2.68 as a reader of the decimal text expects.
double RoundHalfAway(double value, int32_t places) {
  if (!std::isfinite(value) || value == 0.0) return value;
  char buffer[64];
  auto converted = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                 std::chars_format::scientific);
  if (converted.ec != std::errc()) return value;
  std::string text(buffer, converted.ptr);
  const size_t e = text.find('e');
  if (e == std::string::npos) return value;
  std::string digits;
  for (size_t i = 0; i < e; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits.push_back(text[i]);
  const long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);
  // The digits kept: those down to the 10^-places position.
  const long keep = exponent + 1 + static_cast<long>(places);
  if (keep >= static_cast<long>(digits.size())) return value;
  if (keep < 0) return 0.0;
  std::string kept = digits.substr(0, static_cast<size_t>(keep));
  if (digits[static_cast<size_t>(keep)] >= '5') {
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0)
      kept.insert(kept.begin(), '1');
    else
      ++kept[i - 1];
  }
  if (kept.empty()) return 0.0;
  std::string rounded = kept + "e" + std::to_string(exponent + 1 - keep);
  const double result = MathChecked(std::strtod(rounded.c_str(), nullptr));
  return value < 0 ? -result : result;
}

// ---- text to number

// The number a text begins with, as the C runtime's text-to-double conversion reads it:
// leading white space, an optional sign, digits with at most one '.', an optional exponent;
// 0.0 when no number begins the text. False for a number beyond the double range.
bool LeadingNumber(const char* text, double* value) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  std::string number;
  if (*p == '+' || *p == '-') number.push_back(*p++);
  size_t digits = 0;
  while (*p >= '0' && *p <= '9') number.push_back(*p++), ++digits;
  if (*p == '.') {
    number.push_back(*p++);
    while (*p >= '0' && *p <= '9') number.push_back(*p++), ++digits;
  }
  *value = 0.0;
  if (digits == 0) return true;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    std::string exponent = "e";
    if (*q == '+' || *q == '-') exponent.push_back(*q++);
    if (*q >= '0' && *q <= '9') {
      while (*q >= '0' && *q <= '9') exponent.push_back(*q++);
      number += exponent;
    }
  }
  // The digits are read with '.' whatever the locale.
  double d = 0;
  auto parsed =
      std::from_chars(number.data() + (number[0] == '+' ? 1 : 0), number.data() + number.size(), d);
  if (parsed.ec != std::errc() || !std::isfinite(d)) return false;
  *value = d;
  return true;
}

// ---- dates and times

int32_t DayOfYear(const DateTimeParts& parts) {
  int32_t day = parts.day;
  for (uint16_t m = 1; m < parts.month && m <= 12; ++m)
    day += DaysInMonth(parts.year, m);
  return day;
}

// The text split under its own kind; false when it is no text of that kind.
bool SplitText(const char* text, DateTimeParts* parts, uint16_t* kind) {
  *kind = GetDateTimeKind(text);
  return ParseDateTimeParts(text, parts, *kind) == 1;
}

// The weekday of a text read by the platform under its own kind; 0 for a text without a date.
// False when the platform cannot read it.
bool Weekday(const char* text, int32_t* weekday) {
  QXTIME time{};
  if (ParseDateTimeText(text, GetDateTimeKind(text), &time) != 0) return false;
  QXTIMEPARTS parts{};
  parts.time = time;
  if (QxTimeToParts(&parts) != 0) return false;
  *weekday = parts.weekday;
  return true;
}

std::string FormatParts(const DateTimeParts& p, int16_t target) {
  char text[64];
  switch (target) {
    case SQL_DATE:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
      break;
    case SQL_TIME:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.hour, p.minute, p.second);
      break;
    default:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                    p.hour, p.minute, p.second);
      break;
  }
  return text;
}

// A date or time part of t. A part the value does not have (the date of a TIME, the time of a
// DATE) is no value, as the platform's part tokens have it.
uint16_t DatePart(StatementBlock* statement, const char* t, uint16_t kind, void* output) {
  DateTimeParts p{};
  uint16_t textKind = 0;
  if (!SplitText(t, &p, &textKind)) return kScalarNoValue;
  const bool timePart = kind == NK_FN_HOUR || kind == NK_FN_MINUTE || kind == NK_FN_SECOND;
  if (timePart ? textKind == SQL_DATE : textKind == SQL_TIME) return kScalarNoValue;
  switch (kind) {
    case NK_FN_DAYOFMONTH:
      return PutNumber(output, p.day);
    case NK_FN_HOUR:
      return PutNumber(output, p.hour);
    case NK_FN_MINUTE:
      return PutNumber(output, p.minute);
    case NK_FN_MONTH:
      return PutNumber(output, p.month);
    case NK_FN_SECOND:
      return PutNumber(output, p.second);
    case NK_FN_YEAR:
      return PutNumber(output, p.year);
    case NK_FN_QUARTER:
      return PutNumber(output, p.month < 4 ? 1 : p.month < 7 ? 2 : p.month < 10 ? 3 : 4);
    case NK_FN_DAYOFYEAR:
      return PutNumber(output, DayOfYear(p));
    // Weeks are counted from 1: days 1 to 7 of the year are week 1, day 366 is in week 53.
    case NK_FN_WEEK:
      return PutNumber(output, (DayOfYear(p) - 1) / 7 + 1);
    default:
      return Malformed(statement);
  }
}

// Completes a text for a time calculation under TIMESTAMP: a TIME gets the current date in
// front, a DATE midnight after it. False when the current date cannot be had.
bool AsTimestampText(DatabaseContext* context, const char* text, uint16_t kind, std::string* out) {
  if (kind == SQL_TIME) {
    char today[kDateTimeTextSize];
    if (GetCurrentDateText(context, today) != 0) return false;
    *out = std::string(today) + " " + text;
  } else if (kind == SQL_DATE) {
    *out = std::string(text) + " 00:00:00";
  } else {
    *out = text;
  }
  return true;
}

// t moved by `months` months; false when the move leaves the platform's years.
bool AddMonths(const QXTIME& t, int64_t months, QXTIME* moved) {
  if (months > INT32_MAX || months < INT32_MIN) return false;
  *moved = t;
  return QxTimeAdjust(moved, 0, 0, 0, 0, static_cast<int32_t>(months), 0) == 0;
}

double SecondsBetween(const QXTIME& from, const QXTIME& to) {
  double seconds = 0;
  QxTimeDiffFloat(&to, &from, &seconds);
  return seconds;
}

// The whole calendar months from `from` to `to`: the largest m with from + m months not past
// `to` (negative the same way when `to` comes first), so 2001-01-31 to 2001-02-28 is one
// month and 2001-01-15 to 2001-02-14 none.
int64_t WholeMonths(const QXTIME& from, const QXTIME& to) {
  QXTIMEPARTS a{}, b{};
  a.time = from;
  b.time = to;
  QxTimeToParts(&a);
  QxTimeToParts(&b);
  const int64_t sign = SecondsBetween(from, to) >= 0 ? 1 : -1;
  int64_t months = (static_cast<int64_t>(b.year) - a.year) * 12 + (b.month - a.month);
  auto reached = [&](int64_t m) {
    QXTIME moved{};
    if (!AddMonths(from, m, &moved)) return false;
    return sign * SecondsBetween(moved, to) >= 0;
  };
  // The estimate from the fields is at most one month off either way.
  while (months * sign > 0 && !reached(months)) months -= sign;
  while (reached(months + sign)) months += sign;
  return months * sign >= 0 ? months : 0;
}

uint16_t TimestampDiff(StatementBlock* statement, double code, const char* x, const char* y,
                       void* output) {
  const IntervalUnit* unit = FindInterval(code);
  if (!unit) return Malformed(statement);
  const uint16_t kx = GetDateTimeKind(x), ky = GetDateTimeKind(y);
  // A date and a time of day have nothing to measure between them.
  if ((kx == SQL_DATE && ky == SQL_TIME) || (kx == SQL_TIME && ky == SQL_DATE))
    return PutNumber(output, 0.0);
  std::string from = x, to = y;
  if (kx != ky) {
    if (!AsTimestampText(ContextOf(statement), x, kx, &from) ||
        !AsTimestampText(ContextOf(statement), y, ky, &to))
      return PlatformFailed(statement);
  }
  QXTIME a{}, b{};
  if (ParseDateTimeText(from.c_str(), SQL_TIMESTAMP, &a) != 0 ||
      ParseDateTimeText(to.c_str(), SQL_TIMESTAMP, &b) != 0)
    return kScalarNoValue;
  if (unit->code == kIntervalMonth)
    return PutNumber(output, static_cast<double>(WholeMonths(a, b)));
  if (unit->code == kIntervalYear)
    return PutNumber(output, static_cast<double>(WholeMonths(a, b) / 12));
  double seconds = SecondsBetween(a, b);
  if (unit->secondsPerUnit != 1) seconds *= 1.0 / unit->secondsPerUnit;
  return PutNumber(output, std::trunc(seconds));
}

uint16_t TimestampAdd(StatementBlock* statement, double code, double n, const char* t, char* output,
                      size_t size) {
  const IntervalUnit* unit = FindInterval(code);
  if (!unit) return Malformed(statement);
  uint16_t kind = GetDateTimeKind(t);
  std::string text = t;
  const bool calendar = unit->increment >= kDays;
  if ((kind == SQL_TIME && calendar) || (kind == SQL_DATE && !calendar)) {
    if (!AsTimestampText(ContextOf(statement), t, kind, &text)) return PlatformFailed(statement);
    kind = SQL_TIMESTAMP;
  }
  QXTIME time{};
  if (ParseDateTimeText(text.c_str(), kind, &time) != 0) return kScalarNoValue;
  // The count is taken whole; one the platform's increments cannot hold moves the time out of
  // every year it has, so there is no such time.
  const double count = std::trunc(n) * unit->perCount;
  if (!(count >= INT32_MIN && count <= INT32_MAX)) return kScalarNoValue;
  int32_t steps[kIncrementCount] = {};
  steps[unit->increment] = static_cast<int32_t>(count);
  const QXSTATUS status = QxTimeAdjust(&time, steps[kSeconds], steps[kMinutes], steps[kHours],
                                       steps[kDays], steps[kMonths], steps[kYears]);
  if (status == QXERR_TIME_OVERFLOW) return kScalarNoValue;
  if (status != 0) return PlatformFailed(statement, status & QX_STATUS_MASK);
  char moved[kDateTimeTextSize];
  if (FormatDateTime(&time, kind, moved) != 0) return PlatformFailed(statement);
  PutText(output, size, moved, std::strlen(moved));
  return kScalarValue;
}

// The date or time text rewritten as the target kind; a value without a date is on
// 0001-01-01.
uint16_t ConvertToDateTime(const char* t, int16_t target, char* output, size_t size) {
  DateTimeParts p{};
  uint16_t kind = 0;
  if (!SplitText(t, &p, &kind)) {
    PutText(output, size, "", 0);
    return kScalarNoValue;
  }
  if (p.year == 0) {
    p.year = 1;
    p.month = 1;
    p.day = 1;
  }
  PutText(output, size, FormatParts(p, target));
  return kScalarValue;
}

// A number converted to a numeric target: SMALLINT and INTEGER take it whole and only within
// their range.
uint16_t ConvertNumber(StatementBlock* statement, double value, int16_t target, void* output) {
  if (target == SQL_SMALLINT || target == SQL_INTEGER) {
    value = std::trunc(value);
    const double low = target == SQL_SMALLINT ? -32768.0 : -2147483648.0;
    const double high = target == SQL_SMALLINT ? 32767.0 : 2147483647.0;
    if (!(value >= low && value <= high)) return OutOfRange(statement);
  }
  return PutNumber(output, value);
}

uint16_t Convert(StatementBlock* statement, const void* value, int16_t source, int16_t target,
                 void* output, size_t size) {
  auto* text = static_cast<char*>(output);
  if (IsCharSqlType(source) || IsDateTimeSqlType(source)) {
    if (IsNullText(value)) return kScalarNoValue;
    if (IsCharSqlType(target)) {
      PutText(text, size, Text(value), std::strlen(Text(value)));
      return kScalarValue;
    }
    if (IsDateTimeSqlType(target)) return ConvertToDateTime(Text(value), target, text, size);
    // A text's number is converted as a number is: whole for the integer types.
    double number = 0;
    if (IsCharSqlType(source) && IsNumericSqlType(target)) {
      if (!LeadingNumber(Text(value), &number)) return kScalarNoValue;
      return ConvertNumber(statement, number, target, output);
    }
    return NoConversion(statement);
  }
  if (IsNumericSqlType(source)) {
    if (IsNullNumber(value)) return kScalarNoValue;
    double number = Number(value);
    if (source == SQL_INTEGER) number = std::trunc(number);
    if (IsNumericSqlType(target)) return ConvertNumber(statement, number, target, output);
    if (IsCharSqlType(target)) {
      char digits[kDoubleTextSize];
      FormatDoubleText(number, digits, 15);
      PutText(text, size, digits, std::strlen(digits));
      return kScalarValue;
    }
  }
  return NoConversion(statement);
}

// ---- the functions, by class

bool TakesNoArgument(uint16_t kind) {
  switch (kind) {
    case NK_FN_PI:
    case NK_FN_RAND:
    case NK_FN_CURDATE:
    case NK_FN_CURTIME:
    case NK_FN_NOW:
    case NK_FN_DATABASE:
    case NK_FN_USER:
      return true;
    default:
      return false;
  }
}

uint16_t OneNumber(StatementBlock* statement, uint16_t kind, double a, void* output) {
  switch (kind) {
    case NK_FN_ABS:
      return PutNumber(output, a < 0 ? a * -1.0 : a);
    case NK_FN_ACOS:
    case NK_FN_ASIN:
      if (!(a >= -1.0 && a <= 1.0)) return kScalarNoValue;
      return PutNumber(output, kind == NK_FN_ACOS ? MathAcos(a) : MathAsin(a));
    case NK_FN_ATAN:
      return PutNumber(output, MathAtan(a));
    case NK_FN_CEILING:
      return PutNumber(output, MathCeil(a));
    case NK_FN_COS:
      return PutNumber(output, MathCos(a));
    case NK_FN_COT: {
      // A pole of the cotangent has no value, as 1 / tan(x) has none there.
      const double t = MathTan(a);
      if (t == 0.0) return kScalarNoValue;
      return PutNumber(output, 1 / t);
    }
    case NK_FN_DEGREES:
      return PutNumber(output, a * kDegreesPerRadian);
    case NK_FN_EXP: {
      // Past the double range there is no such number (the math wrapper answers 0.0), as the
      // formula token has none; a result too small for a double is 0.
      const double e = MathExp(a);
      if (e == 0.0 && a > 0) return kScalarNoValue;
      return PutNumber(output, e);
    }
    case NK_FN_FLOOR:
      return PutNumber(output, MathFloor(a));
    case NK_FN_LOG:
    case NK_FN_LOG10:
      if (!(a > 0)) return PutNumber(output, 0.0, kScalarNoValue);
      return PutNumber(output, kind == NK_FN_LOG ? MathLog(a) : MathLog10(a));
    case NK_FN_RADIANS:
      return PutNumber(output, a * kRadiansPerDegree);
    case NK_FN_SIGN:
      return PutNumber(output, a > 0 ? 1.0 : a < 0 ? -1.0 : 0.0);
    case NK_FN_SIN:
      return PutNumber(output, MathSin(a));
    case NK_FN_SQRT:
      if (!(a >= 0)) return kScalarNoValue;
      return PutNumber(output, MathSqrt(a));
    case NK_FN_TAN:
      return PutNumber(output, MathTan(a));
    default:
      return Malformed(statement);
  }
}

// Whether a power that the math wrapper answered with 0.0 has no value: a pole (0 to a
// negative power), a domain error (a negative base to a fraction) or an overflow (the
// magnitude growing past the double range). Otherwise the true result is too small for a
// double and 0 is its value, as the formula token gives it.
bool PowerHasNoValue(double a, double b) {
  if (a == 0.0) return b < 0;
  if (a < 0 && b != std::trunc(b)) return true;
  return (std::fabs(a) > 1) == (b > 0);
}

uint16_t TwoNumbers(StatementBlock* statement, uint16_t kind, double a, double b, void* output) {
  switch (kind) {
    case NK_FN_MOD: {
      const double divisor = std::trunc(b);
      if (divisor == 0.0) return PutNumber(output, 0.0, kScalarNoValue);
      return PutNumber(output, MathFmod(std::trunc(a), divisor));
    }
    case NK_FN_POWER: {
      const double p = MathPow(a, b);
      if (p == 0.0 && PowerHasNoValue(a, b)) return kScalarNoValue;
      return PutNumber(output, p);
    }
    case NK_FN_ROUND: {
      const double places = std::trunc(b);
      const int32_t p = places > 1000    ? 1000
                        : places < -1000 ? -1000
                                         : static_cast<int32_t>(places);
      return PutNumber(output, RoundHalfAway(a, p));
    }
    // The angle of the point (a, b): a is its x, b its y.
    case NK_FN_ATAN2:
      return PutNumber(output, MathAtan2(b, a));
    default:
      return Malformed(statement);
  }
}

uint16_t Replace(StatementBlock* statement, const char* x, const char* y, const char* z,
                 size_t limit, char* output, size_t size) {
  std::string text = x;
  const std::string search = y, replacement = z;
  if (search.empty()) {
    PutText(output, size, text);
    return kScalarValue;
  }
  std::string result;
  size_t at = 0;
  for (size_t hit; (hit = text.find(search, at)) != std::string::npos; at = hit + search.size()) {
    result.append(text, at, hit - at);
    result += replacement;
    if (limit < 1 || result.size() >= limit - 1) return TooLong(statement);
  }
  result.append(text, at, std::string::npos);
  if (result.size() > limit) result.resize(limit);
  PutText(output, size, result);
  return kScalarValue;
}

uint16_t TextFunction(StatementBlock* statement, const Limits& limits, uint16_t kind, const void* a,
                      const void* b, const void* c, char* output, size_t size) {
  // CONCAT and REPLACE take a missing value as the empty text; every other function gives no
  // value for one.
  if (kind == NK_FN_CONCAT) {
    std::string joined = TextOrEmpty(a);
    const std::string second = TextOrEmpty(b);
    if (joined.size() > limits.text) joined.resize(limits.text);
    joined.append(second, 0, limits.text - joined.size());
    PutText(output, size, joined);
    return kScalarValue;
  }
  if (kind == NK_FN_REPLACE) {
    if (!b || !c) return Malformed(statement);
    return Replace(statement, TextOrEmpty(a), TextOrEmpty(b), TextOrEmpty(c), limits.text, output, size);
  }
  if (kind == NK_FN_CHAR || kind == NK_FN_SPACE) {
    if (IsNullNumber(a)) return kScalarNoValue;
    const double n = Number(a);
    if (kind == NK_FN_CHAR) {
      if (!(n >= 0 && n < 256)) return kScalarNoValue;
      char one[kCharFormulaSize];
      if (EvalCharFormula(ContextOf(statement), static_cast<uint16_t>(n), one) != 0)
        return PlatformFailed(statement);
      PutText(output, size, one, std::strlen(one));
      return kScalarValue;
    }
    double count = 0;
    if (!Count(n, &count)) return kScalarNoValue;
    PutText(output, size, std::string(ClampCount(count, limits.maxVarchar), ' '));
    return kScalarValue;
  }
  if (IsNullText(a)) return kScalarNoValue;
  const char* x = Text(a);
  const size_t length = std::strlen(x);
  switch (kind) {
    case NK_FN_LCASE:
    case NK_FN_UCASE:
      PutText(output, size, x, length);
      if (kind == NK_FN_LCASE)
        ConvertToLowerCase(output);
      else
        ConvertToUpperCase(output);
      return kScalarValue;
    case NK_FN_LTRIM: {
      size_t from = 0;
      while (from < length && x[from] == ' ') ++from;
      PutText(output, size, x + from, length - from);
      return kScalarValue;
    }
    case NK_FN_RTRIM: {
      size_t end = length;
      while (end > 0 && x[end - 1] == ' ') --end;
      PutText(output, size, x, end);
      return kScalarValue;
    }
    case NK_FN_SOUNDEX: {
      const size_t codeSize = size < limits.maxVarchar ? size : limits.maxVarchar;
      std::string copy = x;
      if (ComputeSoundex(ContextOf(statement), copy.c_str(), output,
                         static_cast<uint16_t>(codeSize > 65535 ? 65535 : codeSize)) != 0)
        return PlatformFailed(statement);
      return kScalarValue;
    }
    default:
      break;
  }
  if (!b) return Malformed(statement);
  if (IsNullNumber(b)) return kScalarNoValue;
  const double n = Number(b);
  switch (kind) {
    case NK_FN_LEFT:
    case NK_FN_RIGHT: {
      double count = 0;
      if (!Count(n, &count)) return kScalarNoValue;
      const size_t take = ClampCount(count, length);
      PutText(output, size, kind == NK_FN_LEFT ? x : x + length - take, take);
      return kScalarValue;
    }
    case NK_FN_REPEAT: {
      double count = 0;
      if (!Count(n, &count)) return kScalarNoValue;
      std::string repeated;
      const size_t limit = limits.text < size - 1 ? limits.text : size - 1;
      for (double i = 0; i < count && length > 0 && repeated.size() < limit; ++i) repeated += x;
      if (repeated.size() > limit) repeated.resize(limit);
      PutText(output, size, repeated);
      return kScalarValue;
    }
    case NK_FN_SUBSTRING: {
      if (!c) return Malformed(statement);
      if (IsNullNumber(c)) return kScalarNoValue;
      const double start = std::trunc(n), count = std::trunc(Number(c));
      const double most = static_cast<double>(limits.maxLongVarchar);
      if (!(start > 0 && count >= 0 && start <= most && count <= most))
        return InvalidArgument(statement);
      const size_t from = static_cast<size_t>(start) - 1;
      if (from >= length) {
        PutText(output, size, "", 0);
        return kScalarValue;
      }
      const size_t take = ClampCount(count, length - from);
      PutText(output, size, x + from, take);
      return kScalarValue;
    }
    default:
      return Malformed(statement);
  }
}

uint16_t DateTimeFunction(StatementBlock* statement, uint16_t kind, const void* a, const void* b,
                          const void* c, void* output, size_t size) {
  auto* text = static_cast<char*>(output);
  switch (kind) {
    case NK_FN_CURDATE:
    case NK_FN_CURTIME:
    case NK_FN_NOW: {
      char now[kDateTimeTextSize];
      const char* formula = kind == NK_FN_CURDATE   ? "@Date(@Now)"
                            : kind == NK_FN_CURTIME ? "@Time(@Now)"
                                                    : "@Now";
      const uint16_t type = kind == NK_FN_CURDATE   ? SQL_DATE
                            : kind == NK_FN_CURTIME ? SQL_TIME
                                                    : SQL_TIMESTAMP;
      const uint16_t result = CurrentText(ContextOf(statement), formula, type, now);
      if (result != 0) return PlatformFailed(statement);
      PutText(text, size, now, std::strlen(now));
      return kScalarValue;
    }
    case NK_FN_TIMESTAMPADD:
      if (!b || !c) return Malformed(statement);
      if (IsNullNumber(a) || IsNullNumber(b) || IsNullText(c)) return kScalarNoValue;
      return TimestampAdd(statement, Number(a), Number(b), Text(c), text, size);
    case NK_FN_TIMESTAMPDIFF:
      if (!b || !c) return Malformed(statement);
      if (IsNullNumber(a) || IsNullText(b) || IsNullText(c)) return kScalarNoValue;
      return TimestampDiff(statement, Number(a), Text(b), Text(c), output);
    default:
      break;
  }
  if (IsNullText(a)) return kScalarNoValue;
  const char* t = Text(a);
  switch (kind) {
    case NK_FN_DAYOFWEEK:
    case NK_FN_DAYNAME: {
      int32_t weekday = 0;
      if (!Weekday(t, &weekday) || weekday < 1 || weekday > 7) return kScalarNoValue;
      if (kind == NK_FN_DAYOFWEEK) return PutNumber(output, weekday);
      char name[kScalarNameSize];
      if (GetDayName(name, sizeof name, static_cast<uint16_t>(weekday)) != 0)
        return PlatformFailed(statement);
      PutText(text, size, name, std::strlen(name));
      return kScalarValue;
    }
    case NK_FN_MONTHNAME: {
      DateTimeParts p{};
      uint16_t textKind = 0;
      if (!SplitText(t, &p, &textKind) || textKind == SQL_TIME) return kScalarNoValue;
      char name[kScalarNameSize];
      if (GetMonthName(name, sizeof name, p.month) != 0) return kScalarNoValue;
      PutText(text, size, name, std::strlen(name));
      return kScalarValue;
    }
    default:
      return DatePart(statement, t, kind, output);
  }
}

}  // namespace

// ---- the evaluators: they read their arguments with the value evaluation of the executor

namespace {

TreeNode* FunctionOf(TreeNode* call) {
  if (!call || call->kind != NK_FN_CALL) return nullptr;
  return GetChildNode(call, 1);
}

// The k-th child of the function node when it holds an argument value; null otherwise (an
// interval keyword, CONVERT's data type, an argument that is not there).
TreeNode* ArgumentOf(TreeNode* function, uint16_t k) {
  TreeNode* child = GetChildNode(function, k);
  return child && child->kind == NK_VALUE_EXPR ? child : nullptr;
}

// The SQL type a call is evaluated as (the checker types every call, IFNULL as its first
// argument).
int16_t CallType(TreeNode* call) { return call ? static_cast<int16_t>(call->type) : 0; }

// The results of a call's argument evaluations: a value, possibly from a cut text, goes on;
// anything else ends the call with it.
class Arguments {
 public:
  // False when the result ends the call (Result() then says with what).
  bool Take(uint16_t result) {
    if (result == kEvalValue) return true;
    if (result == kEvalCutText) {
      cut_ = true;
      return true;
    }
    stop_ = result;
    return false;
  }
  // Like Take, but an argument without a value goes on as one (its NULL form is passed).
  bool TakeOrNull(uint16_t result) { return result == kEvalNoValue || Take(result); }
  uint16_t Stopped() const { return stop_; }
  // The function's own result, reported as computed from a cut text when one was.
  uint16_t Finish(uint16_t result) const {
    return result == kScalarValue && cut_ ? kScalarValueFromCutText : result;
  }

 private:
  bool cut_ = false;
  uint16_t stop_ = kScalarValue;
};

// Evaluates argument k as a double; a call without it is malformed.
uint16_t NumberArgument(StatementBlock* s, TreeNode* function, uint16_t k, double* out) {
  TreeNode* argument = ArgumentOf(function, k);
  if (!argument) return Malformed(s);
  return EvalNumeric(s, argument, out);
}

// Evaluates argument k as a text into a scratch text of the scratch's size.
uint16_t TextArgument(StatementBlock* s, TreeNode* function, uint16_t k, EvalScratch& scratch,
                      size_t i) {
  TreeNode* argument = ArgumentOf(function, k);
  if (!argument) return Malformed(s);
  return EvalText(s, argument, scratch.Text(i), scratch.Size());
}

// CONVERT's argument as its own type gives it: a double for a number, else a text; with the
// source and target types as the core takes them.
struct Conversion {
  double value = 0, source = 0, target = 0;
};

uint16_t ConvertArgument(StatementBlock* s, TreeNode* function, EvalScratch& scratch,
                         Conversion* c, const void** value) {
  TreeNode* argument = ArgumentOf(function, 1);
  TreeNode* type = GetLastChildNode(function);
  if (!argument || !type || type == argument) return Malformed(s);
  const int16_t source = static_cast<int16_t>(argument->type);
  c->source = source;
  // The checker stores the target on the function node: the data type's own, or the value's
  // date or time type where a comparison reads the result as one.
  c->target = static_cast<int16_t>(function->type ? function->type : type->type);
  if (IsNumericSqlType(source)) {
    *value = &c->value;
    return EvalNumeric(s, argument, &c->value);
  }
  *value = scratch.Text(0);
  return EvalText(s, argument, scratch.Text(0), scratch.Size());
}

// IFNULL: the first argument's value, or the second's when the first has none. numeric says
// which evaluation the output takes.
uint16_t IfNull(StatementBlock* s, TreeNode* function, void* output, size_t size, bool numeric) {
  TreeNode* first = ArgumentOf(function, 1);
  TreeNode* second = ArgumentOf(function, 2);
  if (!first || !second) return Malformed(s);
  auto evaluate = [&](TreeNode* argument) {
    return numeric ? EvalNumeric(s, argument, static_cast<double*>(output))
                   : EvalText(s, argument, static_cast<char*>(output), size);
  };
  const uint16_t result = evaluate(first);
  return result == kEvalNoValue ? evaluate(second) : result;
}

}  // namespace

uint16_t EvalScalarFunction(StatementBlock* statement, TreeNode* call, void* output,
                            uint16_t sqlType) {
  int16_t type = static_cast<int16_t>(sqlType);
  if (type == 0) type = CallType(call);
  if (IsNumericSqlType(type))
    return EvalNumericFunction(statement, call, static_cast<double*>(output));
  if (IsCharSqlType(type)) return EvalTextFunction(statement, call, static_cast<char*>(output));
  if (IsDateTimeSqlType(type))
    return EvalDateTimeFunction(statement, call, static_cast<char*>(output));
  RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
  return kScalarNotComputed;
}

uint16_t EvalNumericFunction(StatementBlock* statement, TreeNode* call, double* output) {
  TreeNode* function = FunctionOf(call);
  if (!function || !output) return Malformed(statement);
  const uint16_t kind = function->kind;
  Arguments args;
  double a = 0, b = 0;
  switch (kind) {
    case NK_FN_EXP:
    case NK_FN_ABS:
    case NK_FN_ACOS:
    case NK_FN_ASIN:
    case NK_FN_ATAN:
    case NK_FN_CEILING:
    case NK_FN_COS:
    case NK_FN_COT:
    case NK_FN_DEGREES:
    case NK_FN_FLOOR:
    case NK_FN_LOG:
    case NK_FN_LOG10:
    case NK_FN_RADIANS:
    case NK_FN_SIGN:
    case NK_FN_SIN:
    case NK_FN_TAN:
    case NK_FN_SQRT:
      if (!args.Take(NumberArgument(statement, function, 1, &a))) return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, &a, nullptr, nullptr, output, sizeof a,
                                             kind));
    // An argument without a value gives none, as the formula tokens of these functions do.
    case NK_FN_MOD:
    case NK_FN_POWER:
    case NK_FN_ROUND:
    case NK_FN_ATAN2:
      if (!args.Take(NumberArgument(statement, function, 1, &a)) ||
          !args.Take(NumberArgument(statement, function, 2, &b)))
        return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, &a, &b, nullptr, output, sizeof a, kind));
    case NK_FN_PI:
      return ApplyScalarFunction(statement, nullptr, nullptr, nullptr, output, sizeof a, kind);
    case NK_FN_RAND:
      if (!ArgumentOf(function, 1))
        return ApplyScalarFunction(statement, nullptr, nullptr, nullptr, output, sizeof a, kind);
      if (!args.Take(NumberArgument(statement, function, 1, &a))) return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, &a, nullptr, nullptr, output, sizeof a,
                                             kind));
    case NK_FN_LENGTH:
    case NK_FN_DAYOFMONTH:
    case NK_FN_DAYOFWEEK:
    case NK_FN_DAYOFYEAR:
    case NK_FN_HOUR:
    case NK_FN_MINUTE:
    case NK_FN_MONTH:
    case NK_FN_QUARTER:
    case NK_FN_SECOND:
    case NK_FN_WEEK:
    case NK_FN_YEAR: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      if (!args.Take(TextArgument(statement, function, 1, scratch, 0))) return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, scratch.Text(0), nullptr, nullptr, output,
                                             sizeof a, kind));
    }
    case NK_FN_TIMESTAMPDIFF: {
      const double code = GetIntervalCode(GetChildNode(function, 1));
      EvalScratch scratch(statement, 2, EvalLongTextSize(statement));
      if (!args.Take(TextArgument(statement, function, 2, scratch, 0)) ||
          !args.Take(TextArgument(statement, function, 3, scratch, 1)))
        return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, &code, scratch.Text(0), scratch.Text(1),
                                             output, sizeof a, kind));
    }
    case NK_FN_CONVERT: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      Conversion c;
      const void* value = nullptr;
      if (!args.Take(ConvertArgument(statement, function, scratch, &c, &value)))
        return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, value, &c.source, &c.target, output,
                                             sizeof a, kind));
    }
    case NK_FN_IFNULL:
      return IfNull(statement, function, output, sizeof a, true);
    case NK_FN_DIFFERENCE:
      return NotSupported(statement);
    default:
      // A call of a text or date type.
      return Malformed(statement);
  }
}

uint16_t EvalTextFunction(StatementBlock* statement, TreeNode* call, char* output) {
  TreeNode* function = FunctionOf(call);
  if (!function || !output) return Malformed(statement);
  const size_t size = GetValueBufferSize(statement, CallType(call));
  const uint16_t kind = function->kind;
  Arguments args;
  double a = 0, b = 0;
  switch (kind) {
    case NK_FN_CHAR:
    case NK_FN_SPACE:
      if (!args.Take(NumberArgument(statement, function, 1, &a))) return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, &a, nullptr, nullptr, output, size, kind));
    // A text without a value counts as the empty text.
    case NK_FN_CONCAT:
    case NK_FN_REPLACE: {
      const uint16_t count = kind == NK_FN_CONCAT ? 2 : 3;
      EvalScratch scratch(statement, count, EvalLongTextSize(statement));
      for (uint16_t k = 1; k <= count; ++k)
        if (!args.TakeOrNull(TextArgument(statement, function, k, scratch, k - 1u)))
          return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, scratch.Text(0), scratch.Text(1),
                                             count == 3 ? scratch.Text(2) : nullptr, output, size,
                                             kind));
    }
    case NK_FN_LCASE:
    case NK_FN_UCASE:
    case NK_FN_LTRIM:
    case NK_FN_RTRIM:
    case NK_FN_SOUNDEX:
    case NK_FN_DAYNAME:
    case NK_FN_MONTHNAME: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      if (!args.Take(TextArgument(statement, function, 1, scratch, 0))) return args.Stopped();
      return args.Finish(
          ApplyScalarFunction(statement, scratch.Text(0), nullptr, nullptr, output, size, kind));
    }
    case NK_FN_LEFT:
    case NK_FN_RIGHT:
    case NK_FN_REPEAT:
    case NK_FN_SUBSTRING: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      if (!args.Take(TextArgument(statement, function, 1, scratch, 0)) ||
          !args.Take(NumberArgument(statement, function, 2, &a)))
        return args.Stopped();
      if (kind == NK_FN_SUBSTRING && !args.Take(NumberArgument(statement, function, 3, &b)))
        return args.Stopped();
      return args.Finish(ApplyScalarFunction(statement, scratch.Text(0), &a,
                                             kind == NK_FN_SUBSTRING ? &b : nullptr, output, size,
                                             kind));
    }
    case NK_FN_CONVERT: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      Conversion c;
      const void* value = nullptr;
      if (!args.Take(ConvertArgument(statement, function, scratch, &c, &value)))
        return args.Stopped();
      return args.Finish(
          ApplyScalarFunction(statement, value, &c.source, &c.target, output, size, kind));
    }
    case NK_FN_DATABASE:
    case NK_FN_USER:
      return ApplyScalarFunction(statement, nullptr, nullptr, nullptr, output, size, kind);
    case NK_FN_IFNULL:
      return IfNull(statement, function, output, size, false);
    default:
      return Malformed(statement);
  }
}

uint16_t EvalDateTimeFunction(StatementBlock* statement, TreeNode* call, char* output) {
  TreeNode* function = FunctionOf(call);
  if (!function || !output) return Malformed(statement);
  const size_t size = GetValueBufferSize(statement, CallType(call));
  const uint16_t kind = function->kind;
  Arguments args;
  switch (kind) {
    case NK_FN_CURDATE:
    case NK_FN_CURTIME:
    case NK_FN_NOW:
      return ApplyScalarFunction(statement, nullptr, nullptr, nullptr, output, size, kind);
    case NK_FN_TIMESTAMPADD: {
      // A count or a time without a value gives no value.
      const double code = GetIntervalCode(GetChildNode(function, 1));
      double n = 0;
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      if (!args.Take(NumberArgument(statement, function, 2, &n)) ||
          !args.Take(TextArgument(statement, function, 3, scratch, 0)))
        return args.Stopped();
      return args.Finish(
          ApplyScalarFunction(statement, &code, &n, scratch.Text(0), output, size, kind));
    }
    case NK_FN_CONVERT: {
      EvalScratch scratch(statement, 1, EvalLongTextSize(statement));
      Conversion c;
      const void* value = nullptr;
      if (!args.Take(ConvertArgument(statement, function, scratch, &c, &value)))
        return args.Stopped();
      return args.Finish(
          ApplyScalarFunction(statement, value, &c.source, &c.target, output, size, kind));
    }
    case NK_FN_IFNULL:
      return IfNull(statement, function, output, size, false);
    default:
      return Malformed(statement);
  }
}

// ---- the core

uint16_t ApplyScalarFunction(StatementBlock* statement, const void* a, const void* b, const void* c,
                             void* output, size_t outputSize, uint16_t kind) {
  if (!output) return Malformed(statement);
  if (!a && !TakesNoArgument(kind)) return Malformed(statement);
  Limits limits{};
  if (!GetLimits(statement, &limits)) return Malformed(statement);
  auto* text = static_cast<char*>(output);
  switch (kind) {
    case NK_FN_PI:
      return PutNumber(output, kPi);
    case NK_FN_RAND:
      if (a) {
        if (IsNullNumber(a)) return kScalarNoValue;
        // The seed is taken whole, wrapped into the generator's 32 bits.
        const double seed = std::trunc(std::fmod(Number(a), 4294967296.0));
        SeedRandomNumbers(static_cast<uint32_t>(static_cast<int64_t>(seed)));
      }
      return PutNumber(output, NextRandomNumber());
    case NK_FN_DATABASE:
      if (!statement->connection) return Malformed(statement);
      PutText(text, outputSize, statement->connection->databasePath,
              std::strlen(statement->connection->databasePath));
      return kScalarValue;
    case NK_FN_USER: {
      char name[kUserNameSize] = {};
      // The lookup stored the platform's status.
      if (GetPlatformUserName(ContextOf(statement), name, sizeof name) != 0)
        return PlatformFailed(statement);
      const size_t most = limits.maxVarchar + 1 < outputSize ? limits.maxVarchar + 1 : outputSize;
      PutText(text, most, name, std::strlen(name));
      return kScalarValue;
    }
    case NK_FN_CONVERT:
      if (!b || !c || IsNullNumber(b) || IsNullNumber(c)) return Malformed(statement);
      return Convert(statement, a, static_cast<int16_t>(Number(b)), static_cast<int16_t>(Number(c)),
                     output, outputSize);
    case NK_FN_LENGTH: {
      if (IsNullText(a)) return kScalarNoValue;
      size_t end = std::strlen(Text(a));
      while (end > 0 && Text(a)[end - 1] == ' ') --end;
      return PutNumber(output, static_cast<double>(end));
    }
    case NK_FN_EXP:
    case NK_FN_ABS:
    case NK_FN_ACOS:
    case NK_FN_ASIN:
    case NK_FN_ATAN:
    case NK_FN_CEILING:
    case NK_FN_COS:
    case NK_FN_COT:
    case NK_FN_DEGREES:
    case NK_FN_FLOOR:
    case NK_FN_LOG:
    case NK_FN_LOG10:
    case NK_FN_RADIANS:
    case NK_FN_SIGN:
    case NK_FN_SIN:
    case NK_FN_SQRT:
    case NK_FN_TAN:
      if (IsNullNumber(a)) return kScalarNoValue;
      return OneNumber(statement, kind, Number(a), output);
    case NK_FN_MOD:
    case NK_FN_POWER:
    case NK_FN_ROUND:
    case NK_FN_ATAN2:
      if (!b) return Malformed(statement);
      if (IsNullNumber(a) || IsNullNumber(b)) return kScalarNoValue;
      return TwoNumbers(statement, kind, Number(a), Number(b), output);
    case NK_FN_CHAR:
    case NK_FN_CONCAT:
    case NK_FN_LCASE:
    case NK_FN_LEFT:
    case NK_FN_LTRIM:
    case NK_FN_REPEAT:
    case NK_FN_REPLACE:
    case NK_FN_RIGHT:
    case NK_FN_RTRIM:
    case NK_FN_SOUNDEX:
    case NK_FN_SPACE:
    case NK_FN_SUBSTRING:
    case NK_FN_UCASE:
      if (outputSize == 0) return Malformed(statement);
      return TextFunction(statement, limits, kind, a, b, c, text, outputSize);
    case NK_FN_CURDATE:
    case NK_FN_CURTIME:
    case NK_FN_NOW:
    case NK_FN_DAYNAME:
    case NK_FN_MONTHNAME:
    case NK_FN_TIMESTAMPADD:
      if (outputSize == 0) return Malformed(statement);
      return DateTimeFunction(statement, kind, a, b, c, output, outputSize);
    case NK_FN_DAYOFMONTH:
    case NK_FN_DAYOFWEEK:
    case NK_FN_DAYOFYEAR:
    case NK_FN_HOUR:
    case NK_FN_MINUTE:
    case NK_FN_MONTH:
    case NK_FN_QUARTER:
    case NK_FN_SECOND:
    case NK_FN_WEEK:
    case NK_FN_YEAR:
    case NK_FN_TIMESTAMPDIFF:
      return DateTimeFunction(statement, kind, a, b, c, output, outputSize);
    case NK_FN_DIFFERENCE:
      return NotSupported(statement);
    default:
      // IFNULL, which its evaluators compute without the core.
      return Malformed(statement);
  }
}

// ---- helpers

double GetIntervalCode(const TreeNode* interval) {
  if (!interval || interval->kind != NK_INTERVAL_KEYWORD) return 0;
  const uint16_t token = interval->type;
  for (const IntervalUnit& unit : kIntervalUnits)
    if (unit.token == token) return unit.code;
  return 0;
}

uint16_t GetDayName(char* output, size_t size, uint16_t weekday) {
  if (weekday < 1 || weekday > 7) {
    if (output && size) output[0] = '\0';
    return kScalarNotComputed;
  }
  return LoadName(output, size, static_cast<uint16_t>(kDayNameBase + weekday));
}

uint16_t GetMonthName(char* output, size_t size, uint16_t month) {
  if (month < 1 || month > 12) {
    if (output && size) output[0] = '\0';
    return kScalarNotComputed;
  }
  return LoadName(output, size, static_cast<uint16_t>(kMonthNameBase + month));
}

uint16_t EvalCharFormula(DatabaseContext* context, uint16_t code, char* output) {
  if (!output) return kScalarNotComputed;
  output[0] = '\0';
  char formula[32];
  std::snprintf(formula, sizeof formula, "@Char(%u)", static_cast<unsigned>(code));
  char value[kCharFormulaSize] = {};
  uint16_t length = 0, type = 0;
  if (EvaluateFormulaOnNote(context, 0, formula, 0, 0, value, sizeof value, &length, &type) != 0 ||
      type != kFormulaResultText)
    return kScalarNotComputed;
  if (length > kCharFormulaSize - 1) length = kCharFormulaSize - 1;
  length = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, value, length, output, length);
  output[length] = '\0';
  return kScalarValue;
}

uint16_t GetCurrentDateText(DatabaseContext* context, char* output) {
  return CurrentText(context, "@Date(@Now)", SQL_DATE, output);
}

uint16_t GetCurrentTimeText(DatabaseContext* context, char* output) {
  return CurrentText(context, "@Time(@Now)", SQL_TIME, output);
}

uint16_t ComputeSoundex(DatabaseContext*, const char* text, char* output, uint16_t outputSize) {
  if (!output || outputSize == 0) return kScalarNotComputed;
  output[0] = '\0';
  if (!text) return kScalarNotComputed;
  // The platform reads its own character set; the caller's text is translated in a copy.
  std::string platform(text);
  const size_t length = platform.size() > 65535 ? 65535 : platform.size();
  QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, platform.data(), static_cast<uint16_t>(length),
                  platform.data(), static_cast<uint16_t>(length));
  char code[16] = {};
  uint16_t codeLength = 0;
  if (QxTextSoundex(platform.data(), static_cast<uint16_t>(length), code, sizeof code,
                    &codeLength) != 0)
    return kScalarNotComputed;
  codeLength = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, code, codeLength, code, codeLength);
  PutText(output, outputSize, code, codeLength);
  return kScalarValue;
}
