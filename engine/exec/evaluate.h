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

#include <cstddef>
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
//   DATE: yyyy-mm-dd; the date must be valid (year 1 to 9999, a year below 100 kept as it is).
//   TIME: hh:mm:ss; the fields are taken as they stand.
//   TIMESTAMP: a date, with or without " hh:mm:ss" from the twelfth character on (a date
//     with a time must be valid; a date alone is taken as it stands, at midnight), or a time
//     alone, which gets the date 0001-01-01.
int16_t ParseDateTimeParts(const char* text, DateTimeParts* parts, uint16_t kind);

// Date and time comparison of two parts records under the kind: a signed difference (0 for
// kind 0 or a kind that is no date or time type).
int32_t CompareDateTimeParts(const DateTimeParts& a, const DateTimeParts& b, uint16_t kind);

// count zero-filled scratch texts of size bytes each in one engine block, freed when the guard
// goes, also when a jump to a recovery point passes through. A block that cannot be had raises
// 23001 (Insufficient memory) to the executor's recovery point: an evaluation never goes on
// without its texts.
class EvalScratch {
 public:
  EvalScratch(StatementBlock* statement, size_t count, size_t size);
  ~EvalScratch();
  EvalScratch(const EvalScratch&) = delete;
  EvalScratch& operator=(const EvalScratch&) = delete;
  char* Text(size_t i) { return data_ ? data_ + i * size_ : nullptr; }
  size_t Size() const { return size_; }

 private:
  uint32_t handle_ = 0;
  char* data_ = nullptr;
  size_t size_;
};

// The bytes of a scratch text that holds any text value: the larger of the connection's two
// text limits, plus its terminator (at least a date or time text's buffer).
size_t EvalLongTextSize(StatementBlock* statement);

// ---- values that cannot be computed
//
// A value that cannot be computed (kEvalNoScratch: a conversion out of its target's range, a
// platform step that failed, an argument outside a function's domain) fails a select list's
// row, and the statement reports why; in a condition it only leaves the row unselected, and a
// record posted there would make a statement that succeeds report information for a row it
// merely did not select. So the reason is posted only while the statement's evaluation asked
// for it: the row writer holds an EvalFailureReports that posts for each value it evaluates,
// and every condition's evaluation holds one that posts nothing. Without any guard nothing is
// posted. Guards nest (the innermost decides) and end with their scope, a jump included.
class EvalFailureReports {
 public:
  EvalFailureReports(StatementBlock* statement, bool post);
  ~EvalFailureReports();
  EvalFailureReports(const EvalFailureReports&) = delete;
  EvalFailureReports& operator=(const EvalFailureReports&) = delete;
  // Whether the thread's innermost guard is the statement's and posts.
  static bool Post(const StatementBlock* statement);

 private:
  const StatementBlock* statement_;
  bool post_;
  EvalFailureReports* outer_;
};

// A value of the statement cannot be computed, for the reason messageId: posted (native code
// 1, no insert) when the innermost guard of this thread is the statement's and posts.
// MSG_PLATFORM_ERROR posts the text of platformStatus, or for 0 (a step that has no status of
// its own) the platform text the DatabaseContext holds, else the platform's internal failure;
// the stored text is cleared whether posted or not. Answers kEvalNoScratch.
uint16_t ReportEvalFailure(StatementBlock* statement, uint16_t messageId,
                           uint16_t platformStatus = 0);

// ---- predicates

// 1 or 0 (or a code of the value evaluators) for the condition over the current row. A value
// that cannot be computed posts nothing here (EvalFailureReports).
int16_t EvalPredicate(StatementBlock* statement, TreeNode* condition);
// A subquery predicate (IN, EXISTS, ANY, ALL, a basic comparison) decided by running, or
// continuing, the subquery's block with the evaluation mode the optimizer recorded: 1 or 0.
int16_t EvalSubqueryPredicate(StatementBlock* statement, uint16_t block);
// The predicate that holds the subquery's block (looking through ANY and ALL) compared with the
// block's current value, inverted under a NOT: 1 or 0.
int16_t CompareWithSubquery(StatementBlock* statement, uint16_t block);
int16_t EvalLike(StatementBlock* statement, TreeNode* like);
int16_t CompareNumbers(StatementBlock* statement, TreeNode* predicate);
int16_t CompareTexts(StatementBlock* statement, TreeNode* predicate);
int16_t CompareDateTimes(StatementBlock* statement, TreeNode* predicate);

// ---- values

// By the expression's SQL type: a double (numeric types) or a text into output, which holds
// `size` bytes, or, for size 0, the type's value size (GetValueBufferSize). Without a value the
// output holds the NULL form of its class. A text longer than the output is cut to fit and
// reported as kEvalCutText. A scalar function that could not be computed (kEvalNoScratch) has
// no value here either: its output was never written, so no comparison may read it.
uint16_t EvalValue(StatementBlock* statement, TreeNode* expression, void* output, size_t size = 0);
uint16_t EvalNumeric(StatementBlock* statement, TreeNode* expression, double* output);
uint16_t EvalText(StatementBlock* statement, TreeNode* expression, char* output, size_t size = 0);
// A date or time operand with a number (a shifted text into text, which holds at least
// kDateTimeTextSize bytes: a DATE moves by whole days, a TIME or TIMESTAMP by whole seconds),
// or two date or time operands (their difference into number: days under DATE, else seconds).
// A shift beyond the platform's years has no value.
uint16_t EvalDateArithmetic(StatementBlock* statement, TreeNode* arithmetic, double* number,
                            char* text);
// The node's ColumnSlot value (a column reference), or its AggregateEntry's (an aggregate or a
// grouping column), as a double or as a text of at most size bytes (0: the node type's value
// size): the output not wanted is null. An AVG is its SUM over its COUNT, without a value when
// nothing was counted; a COUNT always has one.
uint16_t GetColumnValue(StatementBlock* statement, TreeNode* column, double* number, char* text,
                        size_t size = 0);
uint16_t GetAggregateValue(StatementBlock* statement, TreeNode* node, double* number, char* text,
                           size_t size = 0);
// a op b (op NK_PLUS, NK_MINUS, NK_MULTIPLY, NK_DIVIDE): kEvalValue, or kEvalNoValue with 0.0
// when the result passes the double range (either sign) or is a division by zero. A result too
// small for a double is the value it rounds to (0 * x is 0).
uint16_t ComputeWithRangeCheck(double* output, double a, double b, uint16_t op);
