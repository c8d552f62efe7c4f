// Predicate and value evaluation (see evaluate.h): the date and time texts.
#include "engine/exec/evaluate.h"

#include <cstring>

#include "engine/cli/params.h"
#include "engine/services/values.h"

namespace {

constexpr size_t kDateLength = 10;       // yyyy-mm-dd
constexpr size_t kTimeLength = 8;        // hh:mm:ss
constexpr size_t kTimeOfTimestamp = 11;  // the time's offset in a timestamp text

// The text's first `length` characters fit the shape exactly; a shorter text never does, so
// no field is read past the text's end.
bool HasDateShape(const char* text) {
  if (!text || std::strlen(text) < kDateLength) return false;
  char head[kDateLength + 1] = {};
  std::memcpy(head, text, kDateLength);
  return MatchesDatePattern(head, true);
}

bool HasTimeShape(const char* text) {
  if (!text || std::strlen(text) < kTimeLength) return false;
  char head[kTimeLength + 1] = {};
  std::memcpy(head, text, kTimeLength);
  return MatchesTimePattern(head, true);
}

// The digits at text[from], count of them; the shape tests have made them digits.
int32_t Field(const char* text, size_t from, size_t count) {
  char digits[8] = {};
  std::memcpy(digits, text + from, count);
  int32_t value = 0;
  ParseIntegerText(digits, &value);
  return value;
}

void ReadDate(const char* text, DateTimeParts* parts) {
  parts->year = static_cast<int16_t>(Field(text, 0, 4));
  parts->month = static_cast<uint16_t>(Field(text, 5, 2));
  parts->day = static_cast<uint16_t>(Field(text, 8, 2));
}

void ReadTime(const char* text, DateTimeParts* parts) {
  parts->hour = static_cast<uint16_t>(Field(text, 0, 2));
  parts->minute = static_cast<uint16_t>(Field(text, 3, 2));
  parts->second = static_cast<uint16_t>(Field(text, 6, 2));
}

int16_t ParseDate(const char* text, DateTimeParts* parts) {
  if (!HasDateShape(text)) return 0;
  ReadDate(text, parts);
  return ValidateDate(parts->year, static_cast<int16_t>(parts->month),
                      static_cast<int16_t>(parts->day));
}

int16_t ParseTime(const char* text, DateTimeParts* parts) {
  if (!HasTimeShape(text)) return 0;
  ReadTime(text, parts);
  return 1;
}

int16_t ParseTimestamp(const char* text, DateTimeParts* parts) {
  const bool date = HasDateShape(text);
  const bool time =
      date ? std::strlen(text) > kTimeOfTimestamp && HasTimeShape(text + kTimeOfTimestamp)
           : HasTimeShape(text);
  if (date) {
    ReadDate(text, parts);
    if (!time) return 1;
    ReadTime(text + kTimeOfTimestamp, parts);
    return ValidateDate(parts->year, static_cast<int16_t>(parts->month),
                        static_cast<int16_t>(parts->day));
  }
  if (!time) return 0;
  parts->year = 1;
  parts->month = 1;
  parts->day = 1;
  ReadTime(text, parts);
  return 1;
}

}  // namespace

uint16_t GetDateTimeKind(const char* text) {
  if (!FindCharInText(text, '-')) return SQL_TIME;
  return FindCharInText(text, ':') ? SQL_TIMESTAMP : SQL_DATE;
}

int16_t ParseDateTimeParts(const char* text, DateTimeParts* parts, uint16_t kind) {
  if (!parts) return 0;
  *parts = DateTimeParts{};
  if (!text) return 0;
  switch (kind) {
    case SQL_DATE:
      return ParseDate(text, parts);
    case SQL_TIME:
      return ParseTime(text, parts);
    case SQL_TIMESTAMP:
      return ParseTimestamp(text, parts);
    default:
      return 0;
  }
}
