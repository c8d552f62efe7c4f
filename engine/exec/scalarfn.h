// Scalar functions: the {fn ...} calls the engine evaluates itself, in select lists, in the
// values of INSERT and UPDATE, and in the parts of conditions that stay with the engine. When a
// condition goes to the platform instead, the formula generator writes the same functions as
// formula tokens; every function computed here gives the value its token gives on the
// platform, so a condition selects the same rows wherever it runs.
//
// Three evaluators, one per class of result type, evaluate a call's arguments and hand the
// values to one core, ApplyScalarFunction, which does the arithmetic, text and date work.
// CHAR, CURDATE, CURTIME, NOW and SOUNDEX are computed by the platform through formulas; the
// weekday, time moves and time differences through the platform's time calls.
//
// Result codes: kScalarValue, kScalarValueFromCutText (a value computed from a text that was
// cut to its limit when its record was read), kScalarNoValue and kScalarNotComputed. A call
// that cannot be computed gives its reason to ReportEvalFailure (evaluate.h), which posts it
// only where the statement's evaluation asked for reasons (a select list, never a condition):
// 23047 for a conversion out of its target's range, 23347 for an argument outside the
// function's domain (SUBSTRING's start below 1), 23313 for a text result past the text limit
// (REPLACE), 23502 for a platform step that failed, 23370 for a conversion between types that
// have none, 23326 for DIFFERENCE, which the engine does not compute, and 23202 for a call
// whose tree is not of the checker's shape. An untyped call raises 23202.
#pragma once

#include <cstddef>
#include <cstdint>

struct DatabaseContext;
struct StatementBlock;
struct TreeNode;

constexpr uint16_t kScalarValue = 0;
constexpr uint16_t kScalarValueFromCutText = 1000;
constexpr uint16_t kScalarNoValue = 100;
constexpr uint16_t kScalarNotComputed = 65535;

// Interval codes of TIMESTAMPADD and TIMESTAMPDIFF (GetIntervalCode).
constexpr double kIntervalSecond = 2;
constexpr double kIntervalMinute = 4;
constexpr double kIntervalHour = 8;
constexpr double kIntervalDay = 16;
constexpr double kIntervalWeek = 32;
constexpr double kIntervalMonth = 64;
constexpr double kIntervalYear = 256;

// Day and month names are string-table texts of at most this many bytes.
constexpr size_t kScalarNameSize = 33;
// The buffer a CHAR result is written into by the platform.
constexpr uint16_t kCharFormulaSize = 5;

// ---- the evaluators
//
// The call node is an NK_FN_CALL over its function node. The output is a double for a
// numeric type, else a text buffer of the call type's value size. An argument without a value
// gives no value (CONCAT and REPLACE take it as the empty text, IFNULL takes its other
// argument); a value computed from a cut text reports kScalarValueFromCutText. A call without
// its function node gives kScalarNotComputed.

// By the SQL type given (0: the call's own): numeric, character, or DATE/TIME/TIMESTAMP; any
// other type raises 23202 to the executor's recovery point.
uint16_t EvalScalarFunction(StatementBlock* statement, TreeNode* call, void* output,
                            uint16_t sqlType);
uint16_t EvalNumericFunction(StatementBlock* statement, TreeNode* call, double* output);
uint16_t EvalTextFunction(StatementBlock* statement, TreeNode* call, char* output);
uint16_t EvalDateTimeFunction(StatementBlock* statement, TreeNode* call, char* output);

// ---- the core
//
// Applies the function of `kind` (an NK_FN_* node kind) to the evaluated arguments a, b and c,
// each a double or a text by function (the arguments a function does not take are null); the
// output is a double or a text buffer of outputSize bytes, by function. A text result is never
// written beyond outputSize - 1 characters and its terminator. The texts may be the output
// itself (the functions that work in place).
//
// Arguments by function (x, y, z texts; a, b, c doubles; t a date or time text):
//   text results: CHAR(a) CONCAT(x, y) LCASE(x) UCASE(x) LTRIM(x) RTRIM(x) LEFT(x, a)
//     RIGHT(x, a) REPEAT(x, a) REPLACE(x, y, z) SOUNDEX(x) SPACE(a) SUBSTRING(x, a, b)
//     DAYNAME(t) MONTHNAME(t) DATABASE() USER()
//   numeric results: the one-argument math functions (a), MOD POWER ROUND ATAN2 (a, b),
//     PI() RAND([a]) LENGTH(x), DAYOFMONTH DAYOFWEEK DAYOFYEAR HOUR MINUTE MONTH QUARTER
//     SECOND WEEK YEAR (t), TIMESTAMPDIFF(interval code a, t1, t2)
//   date and time results: CURDATE() CURTIME() NOW() TIMESTAMPADD(interval code a, n b, t)
//   CONVERT(value, source SQL type b, target SQL type c): the value is a double or a text by
//     its source type; the result a double or a text by the target type.
//
// An argument that holds the NULL form of its class (a double whose bytes 6 and 7 are 0xFF, a
// text that begins with the bytes 0 and 1; so a text argument's buffer holds at least two bytes)
// has no value: the result is kScalarNoValue.
//
// kScalarNotComputed, with its reason given as above, for a statement without a connection, a
// missing argument the function takes, a null output, a kind without a case (DIFFERENCE;
// IFNULL, which the evaluators compute without the core, as it takes its second argument only
// when the first has no value), for a value out of its range or domain, and for a platform
// step that fails.
uint16_t ApplyScalarFunction(StatementBlock* statement, const void* a, const void* b, const void* c,
                             void* output, size_t outputSize, uint16_t kind);

// ---- helpers

// The interval code of an NK_INTERVAL_KEYWORD node (its type is the SQL_TSI_* token); 0 for
// any other keyword or node.
double GetIntervalCode(const TreeNode* interval);

// The name of weekday 1 (Sunday) to 7, or of month 1 to 12, from the string table into output
// (size bytes, at most kScalarNameSize used): 0, or kScalarNotComputed (output empty) outside
// that range.
uint16_t GetDayName(char* output, size_t size, uint16_t weekday);
uint16_t GetMonthName(char* output, size_t size, uint16_t month);

// The platform formulas. CHAR's one-character text of a code (0 to 255) in host characters,
// into kCharFormulaSize bytes; the current date and time as engine texts (a buffer of
// kDateTimeTextSize bytes); the soundex code of a text into outputSize bytes. Each answers 0,
// or kScalarNotComputed when the platform fails (the output is then the empty text).
uint16_t EvalCharFormula(DatabaseContext* context, uint16_t code, char* output);
uint16_t GetCurrentDateText(DatabaseContext* context, char* output);
uint16_t GetCurrentTimeText(DatabaseContext* context, char* output);
uint16_t ComputeSoundex(DatabaseContext* context, const char* text, char* output,
                        uint16_t outputSize);
