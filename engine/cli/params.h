// Parameter binding and conversion: SQLBindParameter, the statement's chain of parameter
// descriptors, the conversion of a bound value from its C type into the text form of its
// marker's SQL type, the value buffers that hold those texts, the date and time texts, and the
// literal validators the conversions (and the column conversions) share.
//
// A binding records where the application keeps the value and its length word; nothing is read
// from them until the value is converted for an execution, so the application may change both
// between executions. A converted value is a text the formula generator and the executor read
// as it stands: a number's text is a number, a date's text a valid date, and a value that is
// neither is refused with its diagnostic, never converted into something else.
#pragma once

#include <cstdint>

#include "engine/include/sqlcore.h"
#include "engine/services/memhandle.h"
#include "engine/services/values.h"

struct StatementBlock;

// The application's date and time structures.
struct ParamDate {
  int16_t year;
  uint16_t month, day;
};
struct ParamTime {
  uint16_t hour, minute, second;
};
struct ParamTimestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;  // not used: texts carry whole seconds
};

// ---- binding

// Checks the types and the arguments and fills the descriptor of parameter ipar, appending a
// new one to the chain for a number not bound before. 0, or the message id to post (the chain
// is then unchanged).
uint16_t BindParameterValue(StatementBlock* statement, uint16_t ipar, int16_t fCType,
                            int16_t fSqlType, SQLULEN cbColDef, int16_t ibScale, void* rgbValue,
                            SQLLEN* pcbValue, SQLLEN cbValueMax);

// The C type a value of this descriptor is read as: the bound one, or for SQL_C_DEFAULT the
// one the SQL type implies.
int16_t EffectiveCType(const ParameterDescriptor* descriptor);

// Points the descriptor's value and length word at the current parameter set (the set count
// minus the remaining sets, from 0) and answers the value's byte offset from the first element.
// The value is always computed from the first element, so offsets never accumulate.
uint32_t ParameterSetOffset(StatementBlock* statement, ParameterDescriptor* descriptor);

// Converts the descriptor's current value (its length word read now) into a new value buffer
// in `converted`, replacing the one there. A NULL value (length word -1) gets no text:
// `converted` null and `length` -1. 0 on success; -1 with *messageId the message to post.
int16_t ConvertParameter(ParameterDescriptor* descriptor, uint16_t* messageId);

// A value buffer for a converted value of sqlType: its bytes by type (size + 2 for character
// and decimal types, 23 when size is 0), 0 for a type that has none or when memory is short.
MemHandle NewValueBuffer(int16_t sqlType, uint32_t size);

// Frees the converted values of every descriptor (the descriptors stay bound).
void FreeParameterValues(StatementBlock* statement);
// Frees the converted values and the chain itself: no parameter is bound afterwards.
void FreeParameterChain(StatementBlock* statement);

// ---- date and time texts (buffers of kParamDateTimeTextSize bytes)
//
// Each answers 1 with the text written, 0 when validation refuses the value (the buffer is then
// empty). Without validation any field values are written, so the buffer is sized for the
// widest fields.
constexpr size_t kParamDateTimeTextSize = 64;
int16_t FormatDate(const ParamDate& date, char* buffer, bool validate);
int16_t FormatTime(const ParamTime& time, char* buffer, bool validate);
int16_t FormatDateAsTimestamp(const ParamDate& date, char* buffer, int32_t targetLength,
                              bool validate);
int16_t FormatTimeChecked(const ParamTime& time, char* buffer, int32_t targetLength,
                          bool validate);
int16_t FormatTimestamp(const ParamTimestamp& timestamp, char* buffer, int32_t targetLength,
                        bool validate);
int16_t FormatTimestampDate(const ParamTimestamp& timestamp, char* buffer);
int16_t FormatTimestampTime(const ParamTimestamp& timestamp, char* buffer);

// ---- literal validators (the decimal point is the locale's)

// An optional leading '-', then digits and at most one decimal point, with at least one digit.
bool IsNumericText(const char* text);
// The 1-based position of the first decimal point (a leading '-' is position 1); 0 for none.
int32_t DecimalPointPosition(const char* text);
// The number of characters after the first decimal point; 0 when there is none.
int32_t CountFractionDigits(const char* text);
// Precision and scale of a number text: blanks, a sign and leading zeros skipped, trailing
// fraction zeros not counted, an exponent (e, E, d, D) moving the scale. 1 valid; 0 no digit
// other than zeros (precision and scale 0); -1 an unexpected character (or no digit at all).
int16_t AnalyzeNumberText(const char* text, int32_t* precision, int32_t* scale);
// 1 when the text's precision is below 16 (FitsReal: below 7), 0 when it is not, -1 when the
// text is no number.
int16_t FitsDouble(const char* text);
int16_t FitsReal(const char* text);
// yyyy-mm-dd (hh:mm:ss) shapes: every character present fits the pattern; an empty text fails.
// Not strict, the test ends before the last position (10, 8).
bool MatchesDatePattern(const char* text, bool strict);
bool MatchesTimePattern(const char* text, bool strict);
// yyyy-mm-dd hh:mm:ss[.ffffff] over exactly length characters (19 to 26): every position is
// tested, the separator a blank, line feed, carriage return or tab, position 20 the decimal
// point and every position after it a digit.
bool IsTimestampLiteral(const char* text, int32_t length);

// ---- range checks of a number against a target type: an SQL type, or for column data a C type
//
// 0 when the value fits; -1 with *messageId 23314 (out of range), 23313 (a fraction the target
// cannot keep), 23315 (not a number) or 23306 (a target no number converts to). size and scale
// describe a NUMERIC or DECIMAL target (size 0: no limit on the digits).
//
// A parameter's value must be kept exactly, so a fraction its target cannot keep refuses it; a
// column value read into a C type keeps what fits and tells the application: with
// kRangeCheckColumn that case answers 1 with *messageId 23301 instead.
enum RangeCheckMode : int16_t { kRangeCheckParameter = 0, kRangeCheckColumn = 1 };
int16_t RangeCheckLong(int32_t value, int16_t target, uint16_t* messageId, uint32_t size,
                       int32_t scale);
int16_t RangeCheckULong(uint32_t value, int16_t target, uint16_t* messageId, uint32_t size,
                        int32_t scale);
int16_t RangeCheckDouble(double value, int16_t target, uint16_t* messageId, uint32_t size,
                         int32_t scale, RangeCheckMode mode);
