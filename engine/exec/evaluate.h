// Predicate and value evaluation: the parts of a condition that stay with the engine, and the
// values of expressions, evaluated for each candidate row. So far this module holds the reading
// of date and time texts that the comparisons and the scalar functions share; the evaluators
// themselves come with the executor.
//
// Date and time values travel as texts: "yyyy-mm-dd" (DATE), "hh:mm:ss" (TIME) and
// "yyyy-mm-dd hh:mm:ss" (TIMESTAMP).
#pragma once

#include <cstdint>

// A date or time text split into its fields.
#pragma pack(push, 1)
struct DateTimeParts {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;  // always 0: texts carry whole seconds
};
#pragma pack(pop)
static_assert(sizeof(DateTimeParts) == 16, "DateTimeParts is a 16-byte record");

// The kind of a text read from its shape: no '-' is TIME (SQL_TIME), a '-' and a ':' are
// TIMESTAMP, a '-' alone is DATE (both looked for character by character, so the second byte of
// a double-byte character never counts). A null text reads as TIME.
uint16_t GetDateTimeKind(const char* text);

// Splits a text under its kind into *parts (cleared first): 1 on success, 0 when the text is
// not of that shape or the kind is no date or time type.
//   DATE: yyyy-mm-dd; the date must be valid (year 100 to 9999).
//   TIME: hh:mm:ss; the fields are taken as they stand.
//   TIMESTAMP: a date, with or without " hh:mm:ss" from the twelfth character on (a date
//     with a time must be valid; a date alone is taken as it stands, at midnight), or a time
//     alone, which gets the date 0001-01-01.
int16_t ParseDateTimeParts(const char* text, DateTimeParts* parts, uint16_t kind);
