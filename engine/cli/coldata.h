// Column data conversion: one value of the current result row into the C type the application
// asks for, with the ODBC 2 rules for what does not fit (01004 with the whole length reported,
// 22003 out of range, 22005 not a number, 22008 not a date or time), the NULL indicator, and long
// texts handed out in pieces over several calls.
//
// The row reader locates a column's value in the row buffer and hands it here as it lies there:
// every INTEGER, SMALLINT, REAL, FLOAT and DOUBLE value is an 8-byte slot holding the double,
// NULL when its bytes 6 and 7 are both 0xFF; every other type is text (its bytes and their count,
// not necessarily terminated), NULL when it starts with the bytes 0 and 1. The conversion never
// reads beyond that count: every parser works on a terminated copy.
//
// A text read in pieces keeps its place in the column's readOffset: a call that fills the
// application's buffer moves it on, so the next call on the same column continues there; the
// last piece sets it back to 0, so a further call starts again at the first character. The
// fetch of a new row clears it.
#pragma once

#include <cstdint>

#include "engine/cli/params.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/include/sqlcore.h"

struct StatementBlock;

// One column's value in the current row (ColumnValue, the row codec's).
constexpr uint32_t kNumberSlotSize = kRowNumberSize;

// The argument checks of a read that concern the application's buffer: a negative cbValueMax
// gives 23351, a null rgbValue 23347, a C type that is not one of the ODBC 2 types a column
// can be read as 23344 (SQL_C_DEFAULT is). 0 when they pass.
uint16_t CheckColumnDataArguments(int16_t fCType, const void* rgbValue, SQLLEN cbValueMax);

// Converts the value of column into rgbValue. Answers 0, 1 (a warning in *messageId), 100 (the
// pieces of a text were all handed out by earlier calls) or -1 (the error in *messageId; the
// buffer is left as it was). A NULL value writes SQL_NULL_DATA to pcbValue and answers 0
// without touching rgbValue. pcbValue (when given) receives, for 0 and 1, the bytes delivered
// for a fixed-size C type, and for a text the bytes that were left to deliver at the start of
// this call, whatever part of them fitted. *messageId is kNothingToPost when there is nothing
// to post. The column's nullSeen and readOffset are kept up to date. A CHAR, VARCHAR or LONG
// VARCHAR text that the row writer cut short (it ends with its terminator, RowTextIsCut) is
// delivered without the terminator, and its first read answers 1 with 23405.
int16_t ConvertColumnValue(ResultColumn* column, ColumnValue value, int16_t fCType, void* rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue,
                           uint16_t* messageId);

// Posts what a conversion of column columnNumber answered, when it answered neither 0 nor 100:
// native code 0 for a warning, 1 for an error; 23405 takes the column number as its insert.
void PostColumnDataMessage(StatementBlock* statement, uint16_t columnNumber, int16_t result,
                           uint16_t messageId);

// The conversion, and its message posted.
int16_t GetColumnData(StatementBlock* statement, uint16_t columnNumber, ResultColumn* column,
                       ColumnValue value, int16_t fCType, void* rgbValue, SQLLEN cbValueMax,
                       SQLLEN* pcbValue);

// ---- the text parsers (the text is terminated; at least its shape's characters are present)

// yyyy-mm-dd: the shape, each field a whole number, and a valid date. 1 with the date, else 0.
int16_t ParseDateText(const char* text, ParamDate* date);
// hh:mm:ss: the shape and each field a whole number; the values are taken as they stand.
int16_t ParseTimeText(const char* text, ParamTime* time);
// A date alone (10 characters), a time alone (8: the date 1-1-1), or both, the time from the
// twelfth character, with an optional fraction after the seconds (at most 26 characters, the
// fraction not kept). 1 with the timestamp when the shape fits and the date is valid, else 0.
int16_t ParseTimestampText(const char* text, ParamTimestamp* timestamp, uint32_t length);
