// Predicate and value evaluation: the parts of a condition that stay with the engine, and the
// values of expressions, evaluated for each candidate row over the values the current rows left
// in the plan's ColumnSlots and AggregateEntries: comparisons by type class (numbers, texts,
// dates and times), LIKE, IS NULL, IN, BETWEEN, subquery predicates, arithmetic with range
// checks, text concatenation, and date and time arithmetic.
//
// Value results: kEvalValue (0), kEvalCutText (1000: a text cut to its limit when its record was
// read), kEvalNoValue (100: SQL NULL, an empty subquery value, an arithmetic result out of
// range) and kEvalNoScratch (65535: scratch space could not be had, or a scalar function could
// not be computed). Only kEvalNoValue means there is no value. A predicate gives 1 (true) or 0
// (false); a part without a value counts as false. Numbers are doubles, NULL being a double
// whose bytes 6 and 7 are 0xFF; texts are terminated host texts, NULL being the bytes 0 and 1.
// Failures (a node kind the evaluators do not handle, a concatenation too long, a platform
// failure) leave through RaiseExecError.
//
// Date and time values travel as texts: "yyyy-mm-dd" (DATE), "hh:mm:ss" (TIME) and
// "yyyy-mm-dd hh:mm:ss" (TIMESTAMP).
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

constexpr uint16_t kEvalValue = 0;
constexpr uint16_t kEvalCutText = 1000;
constexpr uint16_t kEvalNoValue = 100;
constexpr uint16_t kEvalNoScratch = 65535;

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

// Date and time comparison of two parts records under the kind: a signed difference (0 for
// kind 0 or a kind that is no date or time type).
int32_t CompareDateTimeParts(const DateTimeParts& a, const DateTimeParts& b, uint16_t kind);

// ---- predicates

// 1 or 0 (or a code of the value evaluators) for the condition over the current row.
int16_t EvalPredicate(StatementBlock* statement, TreeNode* condition);
int16_t EvalSubqueryPredicate(StatementBlock* statement, uint16_t block);
int16_t CompareWithSubquery(StatementBlock* statement, uint16_t block);
int16_t EvalLike(StatementBlock* statement, TreeNode* like);
int16_t CompareNumbers(StatementBlock* statement, TreeNode* predicate);
int16_t CompareTexts(StatementBlock* statement, TreeNode* predicate);
int16_t CompareDateTimes(StatementBlock* statement, TreeNode* predicate);

// ---- values

// By the expression's SQL type: a double (numeric types) or a text into output, which holds the
// type's value size (GetValueBufferSize).
uint16_t EvalValue(StatementBlock* statement, TreeNode* expression, void* output);
uint16_t EvalNumeric(StatementBlock* statement, TreeNode* expression, double* output);
uint16_t EvalText(StatementBlock* statement, TreeNode* expression, char* output);
// A date or time operand with a number, or two date or time operands.
uint16_t EvalDateArithmetic(StatementBlock* statement, TreeNode* arithmetic, double* number,
                            char* text);
// The node's ColumnSlot value (a column reference), or its AggregateEntry's (an aggregate or a
// grouping column), as a double or as a text: the output not wanted is null.
uint16_t GetColumnValue(StatementBlock* statement, TreeNode* column, double* number, char* text);
uint16_t GetAggregateValue(StatementBlock* statement, TreeNode* node, double* number, char* text);
// a op b (op NK_PLUS, NK_MINUS, NK_MULTIPLY, NK_DIVIDE): kEvalValue, or kEvalNoValue with 0.0
// when the result is out of range (or a division by zero).
uint16_t ComputeWithRangeCheck(double* output, double a, double b, uint16_t op);
