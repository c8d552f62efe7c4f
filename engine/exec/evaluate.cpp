// Predicate and value evaluation (see evaluate.h).
//
// The comparisons share one shape: the left operand first (no value: only <> holds, and IS
// NULL is decided at once), then the right operand or the bounds or list items, then the
// operator. NOT over IN, BETWEEN, LIKE, EXISTS and IS NULL inverts its operand's result, so
// "d NOT BETWEEN 1 AND 5" holds for a NULL d, while a comparison under NOT has had its operator
// flipped before anything runs. These are the rules the pushed formulas follow too, so a
// condition selects the same rows wherever it is evaluated.
//
// Scratch texts are engine blocks held by a guard, so a jump to the executor's recovery point
// frees them on its way out.
#include "engine/exec/evaluate.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/scalarfn.h"
#include "engine/exec/select.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"

namespace {

constexpr size_t kDateLength = 10;       // yyyy-mm-dd
constexpr size_t kTimeLength = 8;        // hh:mm:ss
constexpr size_t kTimeOfTimestamp = 11;  // the time's offset in a timestamp text
constexpr int16_t kFirstCalendarYear = 1;
constexpr int16_t kLastCalendarYear = 9999;

// The text's first characters fit the shape ('9' a digit, anything else itself); the caller
// made sure the text is at least as long as the shape.
bool FitsShape(const char* text, const char* shape) {
  for (size_t i = 0; shape[i]; ++i)
    if (shape[i] == '9' ? !IsDigitChar(text[i]) : text[i] != shape[i]) return false;
  return true;
}

// A shorter text never fits, so no field is read past the text's end.
bool HasDateShape(const char* text) {
  return text && std::strlen(text) >= kDateLength && FitsShape(text, "9999-99-99");
}

bool HasTimeShape(const char* text) {
  return text && std::strlen(text) >= kTimeLength && FitsShape(text, "99:99:99");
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

// A date of the platform's calendar, years 1 to 9999. The stored dates of other programs
// reach the engine as texts of their years, the years below 100 included, so a date value is
// read with its own year; only a comparison takes a two-digit year as one of the 1900s.
int16_t ValidCalendarDate(const DateTimeParts& parts) {
  if (parts.year < kFirstCalendarYear || parts.year > kLastCalendarYear || parts.month < 1 ||
      parts.month > 12 || parts.day < 1)
    return 0;
  return parts.day <= DaysInMonth(parts.year, parts.month) ? 1 : 0;
}

int16_t ParseDate(const char* text, DateTimeParts* parts) {
  if (!HasDateShape(text)) return 0;
  ReadDate(text, parts);
  return ValidCalendarDate(*parts);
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
    return ValidCalendarDate(*parts);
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

int32_t CompareDateTimeParts(const DateTimeParts& a, const DateTimeParts& b, uint16_t kind) {
  if (kind != SQL_DATE && kind != SQL_TIME && kind != SQL_TIMESTAMP) return 0;
  if (kind != SQL_TIME) {
    // Two-digit years of old data are years of the 1900s.
    const int32_t ya = a.year < 100 ? a.year + 1900 : a.year;
    const int32_t yb = b.year < 100 ? b.year + 1900 : b.year;
    if (ya != yb) return ya - yb;
    if (a.month != b.month) return static_cast<int32_t>(a.month) - b.month;
    if (a.day != b.day) return static_cast<int32_t>(a.day) - b.day;
    if (kind == SQL_DATE) return 0;
  }
  if (a.hour != b.hour) return static_cast<int32_t>(a.hour) - b.hour;
  if (a.minute != b.minute) return static_cast<int32_t>(a.minute) - b.minute;
  if (a.second != b.second) return static_cast<int32_t>(a.second) - b.second;
  if (a.fraction != b.fraction) return a.fraction < b.fraction ? -1 : 1;
  return 0;
}

namespace {

// The smallest text buffer a value of any type gets: a date or time text fits it.
constexpr size_t kMinTextSize = 26;

[[noreturn]] void Fail(StatementBlock* s, uint16_t messageId) {
  RaiseExecError(s, messageId);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);  // a platform message stored as an informational stop
}

// 23502 with the platform's text for the status.
[[noreturn]] void FailPlatform(StatementBlock* s, uint16_t status) {
  SetPlatformError(&s->context, status);
  Fail(s, MSG_PLATFORM_ERROR);
}

const ConnectionSettings& Settings(StatementBlock* s) { return s->connection->settings; }

// Bytes of a text of the longest kind (the larger of the two text limits), and of a short one.
size_t LongTextSize(StatementBlock* s) {
  size_t most = Settings(s).maxVarcharLen > Settings(s).maxLongVarcharLen
                    ? Settings(s).maxVarcharLen
                    : Settings(s).maxLongVarcharLen;
  return (most > kMinTextSize ? most : kMinTextSize) + 1;
}
size_t ShortTextSize(StatementBlock* s) {
  size_t most = Settings(s).maxVarcharLen;
  return (most > kMinTextSize ? most : kMinTextSize) + 1;
}

bool HasValue(uint16_t result) { return result == kEvalValue || result == kEvalCutText; }

// What an expression gives when an operand has no value to go on with: an operand that could
// not be computed fails the expression too (never a NULL), anything else leaves it without one.
uint16_t Missing(uint16_t operand) {
  return operand == kEvalNoScratch ? kEvalNoScratch : kEvalNoValue;
}

double NullNumber() {
  const uint8_t bytes[8] = {0, 0, 0, 0, 0, 0, kNullNumberByte, kNullNumberByte};
  double d;
  std::memcpy(&d, bytes, sizeof d);
  return d;
}

bool IsNullNumber(const void* value) {
  const auto* bytes = static_cast<const uint8_t*>(value);
  return bytes[6] == kNullNumberByte && bytes[7] == kNullNumberByte;
}

// A text buffer holds at least two bytes, so the second byte of an empty text can be read.
bool IsNullText(const char* text) {
  return static_cast<uint8_t>(text[0]) == kNullTextFirst &&
         static_cast<uint8_t>(text[1]) == kNullTextSecond;
}

void PutNullText(char* output, size_t size) {
  if (size == 0) return;
  output[0] = static_cast<char>(kNullTextFirst);
  if (size > 1) output[1] = static_cast<char>(kNullTextSecond);
}

// length bytes of text as the output (size bytes): kEvalCutText when it had to be cut.
uint16_t PutText(char* output, size_t size, const char* text, size_t length) {
  if (size == 0) return kEvalCutText;
  const bool cut = length > size - 1;
  if (cut) length = size - 1;
  std::memmove(output, text, length);
  output[length] = '\0';
  return cut ? kEvalCutText : kEvalValue;
}
uint16_t PutText(char* output, size_t size, const char* text) {
  return PutText(output, size, text, std::strlen(text));
}

TreeNode* Unwrap(TreeNode* node) {
  while (node && node->kind == NK_VALUE_EXPR && node->childCount > 0)
    node = GetChildNode(node, 1);
  return node;
}

// The SQL type a value is evaluated as: its wrapper's, else the wrapped expression's.
int16_t ValueType(TreeNode* node) {
  if (!node) return 0;
  if (node->type != 0) return static_cast<int16_t>(node->type);
  TreeNode* inner = Unwrap(node);
  return inner ? static_cast<int16_t>(inner->type) : 0;
}

bool IsDateTimeType(int16_t type) { return IsDateTimeSqlType(type); }

size_t Capacity(StatementBlock* s, TreeNode* node, size_t size) {
  return size ? size : GetValueBufferSize(s, ValueType(node));
}

const char* LeafText(StatementBlock* s, TreeNode* leaf) {
  const char* text = GetStatementIdentifier(s, leaf->firstChild);
  return text ? text : "";
}

// A parameter marker's converted value text; null for a NULL value.
const char* ParameterText(StatementBlock* s, TreeNode* marker) {
  const ParameterDescriptor* d = FindParameterDescriptor(s, SignedBlockIndex(marker));
  if (!d) Fail(s, MSG_WRONG_PARAMETER_COUNT);
  if (d->length == kParameterNullLength || !d->converted) return nullptr;
  return d->converted;
}

bool IsNumericLiteral(uint16_t kind) {
  return kind == NK_FLOAT_LITERAL || kind == NK_INTEGER_LITERAL || kind == NK_NUMERIC_LITERAL ||
         kind == NK_SMALLINT_LITERAL || kind == NK_DECIMAL_LITERAL;
}

bool IsTextLiteral(uint16_t kind) {
  return kind == NK_CHAR_LITERAL || kind == NK_VARCHAR_LITERAL || kind == NK_DATE_LITERAL ||
         kind == NK_TIME_LITERAL || kind == NK_TIMESTAMP_LITERAL;
}

// A grouping column read back from its block's temporary table: its auxiliary link names the
// AggregateEntry that holds the group's value rather than a ColumnSlot.
bool IsGroupValue(StatementBlock* s, TreeNode* column) {
  if (SignedBlockIndex(column) != kRelationGroupingColumn) return false;
  const AggregateEntry* entry = AggregateEntryAt(s, column->auxLink);
  return entry && entry->kind == NK_COLUMN_REF && entry->node == column->offset;
}

// A number as text, its fraction kept unless the type is an integer type.
uint16_t PutNumberText(char* output, size_t size, double value, int16_t type) {
  char digits[kDoubleTextSize];
  FormatDoubleText(value, digits, IsIntegerSqlType(type) ? 0 : 1);
  return PutText(output, size, digits);
}

// A text's number, when it reads as one.
uint16_t TextNumber(const char* text, size_t length, double* number) {
  std::string copy(text, length);
  double value = 0;
  if (ParseDoubleText(copy.c_str(), &value) != 1) return kEvalNoValue;
  *number = value;
  return kEvalValue;
}

// A stored value (a slot's or an entry's buffer) into the outputs wanted.
uint16_t ReadStored(const void* buffer, uint16_t bufferSize, int16_t type,
                    bool cut, double* number, char* text, size_t size) {
  if (IsNumericSqlType(type)) {
    if (IsNullNumber(buffer)) return kEvalNoValue;
    double value;
    std::memcpy(&value, buffer, sizeof value);
    if (number) *number = value;
    if (text) return PutNumberText(text, size, value, type);
    return kEvalValue;
  }
  const char* stored = static_cast<const char*>(buffer);
  if (bufferSize >= 2 && IsNullText(stored)) return kEvalNoValue;
  const size_t length = strnlen(stored, bufferSize);
  uint16_t result = kEvalValue;
  if (text) result = PutText(text, size, stored, length);
  if (number && TextNumber(stored, length, number) != kEvalValue) return kEvalNoValue;
  return cut ? kEvalCutText : result;
}

// ---- comparisons

enum class Class { Number, Text, Moment };

// One evaluated operand of a comparison.
struct Operand {
  bool has = false;
  double number = 0;
  const char* text = nullptr;
  DateTimeParts parts{};
  uint16_t kind = 0;  // the date/time kind of the text
};

// A date or time text split under its own kind. The year 0, which no calendar date has, is
// compared as 1900, like the other years below 100, where its date is valid.
bool SplitMoment(const char* text, Operand* v) {
  v->kind = GetDateTimeKind(text);
  if (ParseDateTimeParts(text, &v->parts, v->kind) == 1) return true;
  if (v->kind == SQL_TIME || strnlen(text, 10) < 10) return false;
  char copy[kDateTimeWorkSize] = {};
  std::memcpy(copy, text, strnlen(text, sizeof copy - 1));
  for (int i = 0; i < 4; ++i)
    if (copy[i] < '0' || copy[i] > '9') return false;
  const int year = (copy[0] - '0') * 1000 + (copy[1] - '0') * 100 + (copy[2] - '0') * 10 +
                   (copy[3] - '0');
  if (year >= 100) return false;
  copy[0] = '1';
  copy[1] = '9';
  if (ParseDateTimeParts(copy, &v->parts, v->kind) != 1) return false;
  v->parts.year = static_cast<int16_t>(year);
  return true;
}

Operand Evaluate(StatementBlock* s, TreeNode* node, Class cls, char* text, size_t size) {
  Operand v;
  if (cls == Class::Number) {
    v.has = HasValue(EvalNumeric(s, node, &v.number));
    return v;
  }
  v.has = HasValue(EvalText(s, node, text, size));
  v.text = text;
  if (v.has && cls == Class::Moment) v.has = SplitMoment(text, &v);
  return v;
}

int32_t Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// The order of a and b. A DATE against a TIME has none: every difference reads as equal.
int32_t Order(const Operand& a, const Operand& b, Class cls) {
  switch (cls) {
    case Class::Number:
      return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    case Class::Text: {
      const int c = std::strcmp(a.text, b.text);  // unsigned bytes
      return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    case Class::Moment: {
      uint16_t kind = 0;
      if (a.kind == SQL_TIMESTAMP)
        kind = b.kind;
      else if (b.kind == SQL_TIMESTAMP || a.kind == b.kind)
        kind = a.kind;
      return Sign(CompareDateTimeParts(a.parts, b.parts, kind));
    }
  }
  return 0;
}

bool Holds(uint16_t op, int32_t order) {
  switch (op) {
    case NK_EQ:
      return order == 0;
    case NK_NE:
      return order != 0;
    case NK_LT:
      return order < 0;
    case NK_LE:
    case NK_NOT_GT:
      return order <= 0;
    case NK_GT:
      return order > 0;
    default:  // NK_GE, NK_NOT_LT
      return order >= 0;
  }
}

uint16_t Flipped(uint16_t op) {
  switch (op) {
    case NK_EQ:
      return NK_NE;
    case NK_NE:
      return NK_EQ;
    case NK_LT:
      return NK_GE;
    case NK_LE:
    case NK_NOT_GT:
      return NK_GT;
    case NK_GT:
      return NK_LE;
    default:  // NK_GE, NK_NOT_LT
      return NK_LT;
  }
}

bool IsSubquery(TreeNode* node) {
  node = Unwrap(node);
  if (!node) return false;
  if (node->kind == NK_QUERY_SPEC) return true;
  if (node->kind == NK_ANY || node->kind == NK_ALL) return IsSubquery(GetChildNode(node, 1));
  return false;
}

// The right operand of a comparison, looking through ANY or ALL over a value.
TreeNode* RightOperand(TreeNode* predicate) {
  TreeNode* right = GetLastChildNode(predicate);
  if (right && (right->kind == NK_ANY || right->kind == NK_ALL) && !IsSubquery(right))
    right = GetChildNode(right, 1);
  return right;
}

int16_t Compare(StatementBlock* s, TreeNode* predicate, Class cls, uint16_t op) {
  const size_t size = cls == Class::Text ? LongTextSize(s) : ShortTextSize(s);
  EvalScratch scratch(s, cls == Class::Number ? 0 : 3, size);
  TreeNode* left = GetChildNode(predicate, 1);
  if (!left) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const Operand value = Evaluate(s, left, cls, scratch.Text(0), size);
  if (op == NK_IS_NULL) {
    TreeNode* last = GetLastChildNode(predicate);
    const bool isNull = last && last->kind == NK_NULL;
    return (value.has ? !isNull : isNull) ? 1 : 0;
  }
  if (!value.has) return op == NK_NE ? 1 : 0;
  switch (op) {
    case NK_BETWEEN: {
      const Operand low = Evaluate(s, GetChildNode(predicate, 2), cls, scratch.Text(1), size);
      if (!low.has) return 0;
      const Operand high =
          Evaluate(s, GetLastChildNode(predicate), cls, scratch.Text(2), size);
      if (!high.has) return 0;
      return Order(value, low, cls) >= 0 && Order(value, high, cls) <= 0 ? 1 : 0;
    }
    case NK_IN: {
      TreeNode* list = GetLastChildNode(predicate);
      // A subquery is decided by its own block (EvalSubqueryPredicate), never here.
      if (!list || list->kind != NK_IN_LIST) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      // An item without a value matches nothing; the others are tried in turn.
      Children items(list);
      while (TreeNode* item = items.Next()) {
        const Operand candidate = Evaluate(s, item, cls, scratch.Text(1), size);
        if (candidate.has && Order(value, candidate, cls) == 0) return 1;
      }
      return 0;
    }
    case NK_EQ:
    case NK_NE:
    case NK_LT:
    case NK_LE:
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
    case NK_NOT_GT: {
      TreeNode* right = RightOperand(predicate);
      if (!right || IsSubquery(right)) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      const Operand other = Evaluate(s, right, cls, scratch.Text(1), size);
      if (!other.has) return op == NK_NE ? 1 : 0;
      return Holds(op, Order(value, other, cls)) ? 1 : 0;
    }
    default:
      Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  }
}

// The operand that decides a predicate's class with the tested value: BETWEEN's low bound, an
// IN list's first item, a comparison's right side.
TreeNode* SecondOperand(TreeNode* predicate) {
  if (predicate->kind == NK_BETWEEN) return GetChildNode(predicate, 2);
  if (predicate->kind == NK_IN) {
    TreeNode* list = GetLastChildNode(predicate);
    return list && list->kind == NK_IN_LIST ? GetChildNode(list, 1) : list;
  }
  return RightOperand(predicate);
}

Class ClassOfOperands(TreeNode* left, TreeNode* right) {
  const int16_t a = ValueType(left);
  const int16_t b = ValueType(right);
  if (IsNumericSqlType(a) || IsNumericSqlType(b)) return Class::Number;
  if (IsDateTimeType(a) || IsDateTimeType(b)) return Class::Moment;
  return Class::Text;
}

Class ClassOf(TreeNode* predicate) {
  const int16_t a = ValueType(GetChildNode(predicate, 1));
  if (predicate->kind == NK_IS_NULL)
    return IsNumericSqlType(a) ? Class::Number : IsDateTimeType(a) ? Class::Moment : Class::Text;
  return ClassOfOperands(GetChildNode(predicate, 1), SecondOperand(predicate));
}

int16_t ComparePredicate(StatementBlock* s, TreeNode* predicate, uint16_t op) {
  return Compare(s, predicate, ClassOf(predicate), op);
}

// The SELECT block of a subquery operand, looking through its wrapper and ANY or ALL;
// null for any other operand.
TreeNode* SubqueryOf(TreeNode* operand) {
  TreeNode* node = Unwrap(operand);
  if (node && (node->kind == NK_ANY || node->kind == NK_ALL)) node = Unwrap(GetChildNode(node, 1));
  return node && node->kind == NK_QUERY_SPEC ? node : nullptr;
}

QueryBlock& SubqueryBlock(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount || block >= s->subquerySlots ||
      s->queryBlocks[block].enclosingBlock < 0)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryBlocks[block];
}

// A NOT IN over a subquery: its block compares every row inverted, so the NOT above it is
// already applied. Any other NOT inverts what stands below it, subquery predicates included:
// NOT (x IN (s) AND y = 1) is true where the IN fails.
bool IsNotInSubquery(StatementBlock* s, TreeNode* node) {
  if (!node || node->kind != NK_IN) return false;
  TreeNode* subquery = SubqueryOf(GetLastChildNode(node));
  return subquery && SubqueryBlock(s, subquery->blockIndex).subqueryPredicateKind == NK_NOT;
}

// The predicate a subquery serves: the comparison, IN or counted EXISTS above its SELECT
// block, looking through the wrapper and the quantifier.
TreeNode* HoldingPredicate(StatementBlock* s, const QueryBlock& b) {
  TreeNode* node = GetParentNode(NodeAtOffset(s, b.node));
  while (node && (node->kind == NK_VALUE_EXPR || node->kind == NK_ANY || node->kind == NK_ALL))
    node = GetParentNode(node);
  if (!node || (node->kind != NK_IN && !IsComparisonKind(node->kind)))
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return node;
}

// The value a subquery's row gives: its first select item's.
TreeNode* SubqueryValue(StatementBlock* s, const QueryBlock& b) {
  TreeNode* items = GetSelectItemList(NodeAtOffset(s, b.node));
  TreeNode* item = items ? GetChildNode(items, 1) : nullptr;
  TreeNode* value = item && item->kind == NK_SELECT_ITEM ? GetChildNode(item, 1) : nullptr;
  if (!value) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return value;
}

bool IsAggregatedSubquery(const QueryBlock& b) {
  return b.groupByItemCount == 0 &&
         (b.subqueryMode == kSubqueryAggregate || b.subqueryMode == kSubqueryCorrelatedAggregate);
}

// An uncorrelated subquery over aggregates has one value for the whole execution: once a run
// has opened its block (the plan's close clears the mark, also at a suspension), later
// evaluations compare with the value it left, unless a subquery below it must run again.
bool HoldsStandingValue(StatementBlock* s, const QueryBlock& b) {
  if (b.subqueryMode != kSubqueryAggregate || !IsAggregatedSubquery(b) || !b.opened) return false;
  TreeNode* spec = NodeAtOffset(s, b.node);
  TreeNode* where = spec ? GetChildNode(spec, 3) : nullptr;
  return !where || !FindNextNodeOfKind(where, NK_QUERY_SPEC, nullptr);
}

// The decision of a subquery over aggregates, from the value its last run left.
int16_t DecideByAggregate(StatementBlock* s, uint16_t block) {
  const QueryBlock& b = SubqueryBlock(s, block);
  // ALL over no row holds: MAX or MIN of no row has no value, yet no row fails the test.
  if (b.subqueryPredicateKind == NK_ALL && b.firstRow != 0 && b.noValueYet != 0) return 1;
  return CompareWithSubquery(s, block);
}

// A subquery run that failed without posting why is a fault of ours; with a record the
// statement fails with it.
[[noreturn]] void FailSubqueryRun(StatementBlock* s, uint16_t recordsBefore) {
  if (EngineRecordCount(&s->diag) == recordsBefore) RaiseExecError(s, MSG_INTERNAL_CODEGEN_ERROR);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

}  // namespace

// ---- predicates

int16_t EvalPredicate(StatementBlock* statement, TreeNode* condition) {
  if (!condition) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  EvalFailureReports quiet(statement, false);
  switch (condition->kind) {
    case NK_AND:
      if (!EvalPredicate(statement, GetChildNode(condition, 1))) return 0;
      return EvalPredicate(statement, GetLastChildNode(condition));
    case NK_OR:
      if (EvalPredicate(statement, GetChildNode(condition, 1))) return 1;
      return EvalPredicate(statement, GetLastChildNode(condition));
    case NK_NOT: {
      TreeNode* child = GetChildNode(condition, 1);
      if (!child) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
      if (IsNotInSubquery(statement, child)) return EvalPredicate(statement, child);
      // A comparison under NOT is its opposite comparison, false for a NULL operand like any
      // other (the checker flips these before they get here).
      if (IsComparisonKind(child->kind) && !SubqueryOf(GetLastChildNode(child)))
        return ComparePredicate(statement, child, Flipped(child->kind));
      return EvalPredicate(statement, child) ? 0 : 1;
    }
    case NK_EXISTS: {
      TreeNode* subquery = SubqueryOf(GetChildNode(condition, 1));
      if (!subquery) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
      return EvalSubqueryPredicate(statement, subquery->blockIndex);
    }
    case NK_LIKE:
      return EvalLike(statement, condition);
    case NK_IS_NULL:
    case NK_BETWEEN:
    case NK_IN:
      if (condition->kind != NK_IS_NULL)
        if (TreeNode* subquery = SubqueryOf(GetLastChildNode(condition)))
          return EvalSubqueryPredicate(statement, subquery->blockIndex);
      return ComparePredicate(statement, condition, condition->kind);
    default:
      if (!IsComparisonKind(condition->kind)) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
      if (TreeNode* subquery = SubqueryOf(GetLastChildNode(condition)))
        return EvalSubqueryPredicate(statement, subquery->blockIndex);
      return ComparePredicate(statement, condition, condition->kind);
  }
}

// One run of the subquery for the current outer row. Its rows reach the row action, which
// compares each with the outer operand and stops the run at the row that decides: IN, ANY and
// EXISTS at the first match, NOT IN and ALL at the first failure. A basic comparison reads on,
// so that a second row fails the statement. A subquery over aggregates without GROUP BY gives
// one value, compared once the run is over; uncorrelated, it is computed once per execution.
int16_t EvalSubqueryPredicate(StatementBlock* statement, uint16_t block) {
  QueryBlock& b = SubqueryBlock(statement, block);
  if (HoldsStandingValue(statement, b)) return DecideByAggregate(statement, block);
  b.firstRow = 1;
  // Every run starts without a value: a correlated subquery gives one value per outer row.
  b.noValueYet = 1;
  const uint16_t recordsBefore = EngineRecordCount(&statement->diag);
  const uint32_t database = statement->context.dataDatabase;
  statement->context.dataDatabase = statement->connection->databaseHandle;
  const int16_t rc = RunSelect(statement, block);
  statement->context.dataDatabase = database;
  if (rc != 0 && rc != 100) FailSubqueryRun(statement, recordsBefore);

  QueryBlock& after = SubqueryBlock(statement, block);
  const uint16_t kind = after.subqueryPredicateKind;
  if (IsAggregatedSubquery(after)) return DecideByAggregate(statement, block);
  // A basic comparison with a subquery of no row compares with no value: only <> holds.
  if (IsComparisonKind(kind) && after.noValueYet != 0) return kind == NK_NE ? 1 : 0;
  return rc == 0 ? 1 : 0;
}

int16_t CompareWithSubquery(StatementBlock* statement, uint16_t block) {
  const QueryBlock& b = SubqueryBlock(statement, block);
  TreeNode* predicate = HoldingPredicate(statement, b);
  TreeNode* left = GetChildNode(predicate, 1);
  TreeNode* right = SubqueryValue(statement, b);
  if (!left) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const uint16_t op = predicate->kind == NK_IN ? static_cast<uint16_t>(NK_EQ) : predicate->kind;
  const Class cls = ClassOfOperands(left, right);
  const size_t size = cls == Class::Text ? LongTextSize(statement) : ShortTextSize(statement);
  EvalScratch scratch(statement, cls == Class::Number ? 0 : 2, size);
  bool holds;
  const Operand value = Evaluate(statement, left, cls, scratch.Text(0), size);
  if (!value.has) {
    holds = op == NK_NE;
  } else {
    const Operand other = Evaluate(statement, right, cls, scratch.Text(1), size);
    holds = other.has ? Holds(op, Order(value, other, cls)) : op == NK_NE;
  }
  // NOT IN: a row that equals the outer value is the one that fails it.
  if (b.subqueryPredicateKind == NK_NOT) holds = !holds;
  return holds ? 1 : 0;
}

int16_t EvalLike(StatementBlock* statement, TreeNode* like) {
  if (!like || like->kind != NK_LIKE) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const size_t size = LongTextSize(statement);
  EvalScratch scratch(statement, 2, size);
  char* value = scratch.Text(0);
  char* pattern = scratch.Text(1);
  const uint16_t v = EvalText(statement, GetChildNode(like, 1), value, size);
  if (v == kEvalNoScratch) return 0;
  // A value without one is matched as the empty text, which no pattern matches.
  if (!HasValue(v)) value[0] = '\0';
  if (!HasValue(EvalText(statement, GetChildNode(like, 2), pattern, size))) return 0;
  char escape = '\\';
  TreeNode* clause = GetLastChildNode(like);
  if (clause && clause->kind == NK_ESCAPE && clause->childCount > 0) {
    TreeNode* literal = Unwrap(GetChildNode(clause, 1));
    escape = literal ? LeafText(statement, literal)[0] : '\0';
  }
  return MatchLikePattern(value, pattern, escape) == 1 ? 1 : 0;
}

int16_t CompareNumbers(StatementBlock* statement, TreeNode* predicate) {
  return Compare(statement, predicate, Class::Number, predicate->kind);
}

int16_t CompareTexts(StatementBlock* statement, TreeNode* predicate) {
  return Compare(statement, predicate, Class::Text, predicate->kind);
}

int16_t CompareDateTimes(StatementBlock* statement, TreeNode* predicate) {
  return Compare(statement, predicate, Class::Moment, predicate->kind);
}

// ---- values

uint16_t EvalValue(StatementBlock* statement, TreeNode* expression, void* output, size_t size) {
  if (!output || !expression) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  if (IsNumericSqlType(ValueType(expression))) {
    double number = 0;
    const uint16_t result = EvalNumeric(statement, expression, &number);
    if (!HasValue(result)) number = NullNumber();
    std::memcpy(output, &number, sizeof number);
    return result;
  }
  return EvalText(statement, expression, static_cast<char*>(output), size);
}

uint16_t EvalNumeric(StatementBlock* statement, TreeNode* expression, double* output) {
  TreeNode* n = Unwrap(expression);
  if (!output || !n) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  uint16_t result = kEvalNoValue;
  if (IsNumericLiteral(n->kind)) {
    double value = 0;
    if (ParseDoubleText(LeafText(statement, n), &value) == 1) {
      *output = value;
      return kEvalValue;
    }
  } else {
    switch (n->kind) {
      case NK_PARAMETER: {
        const char* text = ParameterText(statement, n);
        double value = 0;
        if (text && ParseDoubleText(text, &value) == 1) {
          *output = value;
          return kEvalValue;
        }
        break;
      }
      case NK_NULL:
        break;
      case NK_COLUMN_REF:
        result = IsGroupValue(statement, n) ? GetAggregateValue(statement, n, output, nullptr)
                                            : GetColumnValue(statement, n, output, nullptr);
        break;
      case NK_AVG:
      case NK_COUNT:
      case NK_MAX:
      case NK_MIN:
      case NK_SUM:
        result = GetAggregateValue(statement, n, output, nullptr);
        break;
      case NK_MINUS:
      case NK_PLUS:
      case NK_MULTIPLY:
      case NK_DIVIDE: {
        TreeNode* a = GetChildNode(n, 1);
        TreeNode* b = GetLastChildNode(n);
        if (!a || !b) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
        const int16_t ta = ValueType(a), tb = ValueType(b);
        if (n->kind == NK_MINUS && (IsDateTimeType(ta) || IsDateTimeType(tb)) &&
            IsTypeAssignable(ta, tb))
          return EvalDateArithmetic(statement, n, output, nullptr);
        double x = 0, y = 0;
        const uint16_t ra = EvalNumeric(statement, a, &x);
        if (!HasValue(ra)) {
          result = Missing(ra);
          break;
        }
        const uint16_t rb = EvalNumeric(statement, b, &y);
        if (!HasValue(rb)) {
          result = Missing(rb);
          break;
        }
        return ComputeWithRangeCheck(output, x, y, n->kind);
      }
      case NK_UNARY_MINUS:
      case NK_UNARY_PLUS: {
        double x = 0;
        result = EvalNumeric(statement, GetChildNode(n, 1), &x);
        if (HasValue(result)) *output = n->kind == NK_UNARY_MINUS ? x * -1.0 : x;
        break;
      }
      case NK_FN_CALL:
        result = EvalScalarFunction(statement, n, output, SQL_DOUBLE);
        break;
      default:
        Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    }
  }
  if (!HasValue(result)) *output = NullNumber();
  return result;
}

namespace {

// The text value of one node into output (size bytes).
uint16_t TextOf(StatementBlock* s, TreeNode* n, char* output, size_t size);

// A scalar function's text, evaluated into a buffer of its type's size when the output is
// smaller.
uint16_t FunctionText(StatementBlock* s, TreeNode* call, char* output, size_t size) {
  const int16_t type = ValueType(call);
  // A numeric call read as text: its number's text.
  if (IsNumericSqlType(type)) {
    double number = 0;
    const uint16_t result = EvalScalarFunction(s, call, &number, SQL_DOUBLE);
    if (!HasValue(result)) return result;
    const uint16_t put = PutNumberText(output, size, number, type);
    return put == kEvalCutText ? kEvalCutText : result;
  }
  const size_t own = GetValueBufferSize(s, type);
  if (size >= own) return EvalScalarFunction(s, call, output, static_cast<uint16_t>(type));
  EvalScratch scratch(s, 1, own);
  const uint16_t result = EvalScalarFunction(s, call, scratch.Text(0), static_cast<uint16_t>(type));
  if (!HasValue(result)) return result;
  const uint16_t put = PutText(output, size, scratch.Text(0));
  return put == kEvalCutText ? kEvalCutText : result;
}

uint16_t DateArithmeticText(StatementBlock* s, TreeNode* n, char* output, size_t size) {
  char shifted[kDateTimeTextSize] = {};
  const uint16_t result = EvalDateArithmetic(s, n, nullptr, shifted);
  if (!HasValue(result)) return result;
  return PutText(output, size, shifted);
}

uint16_t Concatenate(StatementBlock* s, TreeNode* n, char* output, size_t size) {
  const size_t limit = LongTextSize(s);
  EvalScratch scratch(s, 2, limit);
  char* first = scratch.Text(0);
  char* second = scratch.Text(1);
  const uint16_t a = EvalText(s, GetChildNode(n, 1), first, limit);
  if (!HasValue(a)) return Missing(a);
  const uint16_t b = EvalText(s, GetLastChildNode(n), second, limit);
  if (!HasValue(b)) return Missing(b);
  const size_t la = std::strlen(first), lb = std::strlen(second);
  if (la + lb > limit - 1) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  uint16_t result = PutText(output, size, first, la);
  if (result == kEvalValue) {
    const size_t at = la;
    result = PutText(output + at, size - at, second, lb);
  }
  return a == kEvalCutText || b == kEvalCutText ? kEvalCutText : result;
}

uint16_t TextOf(StatementBlock* s, TreeNode* node, char* output, size_t size) {
  TreeNode* n = Unwrap(node);
  if (!n) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  if (IsTextLiteral(n->kind)) return PutText(output, size, LeafText(s, n));
  switch (n->kind) {
    case NK_PARAMETER: {
      const char* text = ParameterText(s, n);
      return text ? PutText(output, size, text) : kEvalNoValue;
    }
    case NK_NULL:
      return kEvalNoValue;
    case NK_COLUMN_REF:
      return IsGroupValue(s, n) ? GetAggregateValue(s, n, nullptr, output, size)
                                : GetColumnValue(s, n, nullptr, output, size);
    case NK_MAX:
    case NK_MIN:
      return GetAggregateValue(s, n, nullptr, output, size);
    case NK_USER: {
      char name[QX_USERNAME_SIZE] = {};
      if (GetPlatformUserName(&s->context, name, sizeof name) != 0) {
        if (!s->context.pending) SetPlatformError(&s->context, QXERR_INTERNAL);
        Fail(s, MSG_PLATFORM_ERROR);
      }
      return PutText(output, size, name);
    }
    case NK_FN_CALL:
      return FunctionText(s, n, output, size);
    case NK_MINUS:
    case NK_PLUS: {
      const int16_t ta = ValueType(GetChildNode(n, 1)), tb = ValueType(GetLastChildNode(n));
      const bool da = IsDateTimeType(ta), db = IsDateTimeType(tb);
      if (da && IsNumericSqlType(tb)) return DateArithmeticText(s, n, output, size);
      if (n->kind == NK_MINUS) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      if ((db && IsNumericSqlType(ta)) || ((da || db) && IsTypeAssignable(ta, tb)))
        return DateArithmeticText(s, n, output, size);
      return Concatenate(s, n, output, size);
    }
    default:
      Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  }
}

}  // namespace

uint16_t EvalText(StatementBlock* statement, TreeNode* expression, char* output, size_t size) {
  if (!output || !expression) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  size = Capacity(statement, expression, size);
  if (size < 2) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  output[0] = '\0';
  const uint16_t result = TextOf(statement, expression, output, size);
  if (!HasValue(result)) PutNullText(output, size);
  return result;
}

uint16_t EvalDateArithmetic(StatementBlock* statement, TreeNode* arithmetic, double* number,
                            char* text) {
  TreeNode* a = arithmetic ? GetChildNode(arithmetic, 1) : nullptr;
  TreeNode* b = arithmetic ? GetLastChildNode(arithmetic) : nullptr;
  if (!a || !b || (arithmetic->kind != NK_PLUS && arithmetic->kind != NK_MINUS))
    Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const int16_t ta = ValueType(a), tb = ValueType(b);
  const bool da = IsDateTimeType(ta), db = IsDateTimeType(tb);
  const size_t size = ShortTextSize(statement);
  EvalScratch scratch(statement, 2, size);
  char* x = scratch.Text(0);
  char* y = scratch.Text(1);
  if (da && db) {
    // A difference: days under DATE, seconds otherwise, by the left operand's type (the
    // right's when the left is a TIMESTAMP).
    if (arithmetic->kind != NK_MINUS || !number) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    *number = NullNumber();
    const uint16_t ra = EvalText(statement, a, x, size);
    if (!HasValue(ra)) return Missing(ra);
    const uint16_t rb = EvalText(statement, b, y, size);
    if (!HasValue(rb)) return Missing(rb);
    const int16_t unit = ta == SQL_TIMESTAMP ? tb : ta;
    const uint16_t ka = GetDateTimeKind(x), kb = GetDateTimeKind(y);
    // A time of day against a value with a date counts the times of day alone.
    const bool times = ka == SQL_TIME || kb == SQL_TIME || unit == SQL_TIME;
    QXTIME qa{}, qb{};
    QXSTATUS status = ParseDateTimeText(x, times ? SQL_TIME : ka, &qa);
    if (status == QX_NOERROR) status = ParseDateTimeText(y, times ? SQL_TIME : kb, &qb);
    double seconds = 0;
    if (status == QX_NOERROR) status = QxTimeDiffFloat(&qa, &qb, &seconds);
    if (status != QX_NOERROR) FailPlatform(statement, status);
    // Seconds as a double: differences of centuries stay exact.
    *number = unit == SQL_DATE ? std::trunc(seconds / 86400.0) : seconds;
    return kEvalValue;
  }
  if (!da && !db) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  // A shift of the date or time operand by the number, whole days for a DATE, whole seconds
  // for a TIME or TIMESTAMP; subtracted for '-' whichever operand the number is.
  if (!text) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  PutNullText(text, kDateTimeTextSize);
  TreeNode* moment = da ? a : b;
  const int16_t type = da ? ta : tb;
  double n = 0;
  const uint16_t rm = EvalText(statement, moment, x, size);
  if (!HasValue(rm)) return Missing(rm);
  const uint16_t rn = EvalNumeric(statement, da ? b : a, &n);
  if (!HasValue(rn)) return Missing(rn);
  double by = std::trunc(n);
  if (arithmetic->kind == NK_MINUS) by = -by;
  if (!(by >= INT32_MIN && by <= INT32_MAX)) return kEvalNoValue;
  QXTIME readable{};
  const QXSTATUS status = ParseDateTimeText(x, static_cast<uint16_t>(type), &readable);
  if (status != QX_NOERROR) FailPlatform(statement, status);
  const int32_t count = static_cast<int32_t>(by);
  char shifted[kDateTimeTextSize] = {};
  // The text was readable: a refused move leaves the platform's years.
  if (AdjustDateTimeText(&statement->context, x, static_cast<uint16_t>(type),
                         type == SQL_DATE ? 0 : count, 0, 0, type == SQL_DATE ? count : 0, 0, 0,
                         shifted) != 0)
    return kEvalNoValue;
  PutText(text, kDateTimeTextSize, shifted);
  return kEvalValue;
}

uint16_t GetColumnValue(StatementBlock* statement, TreeNode* column, double* number, char* text,
                        size_t size) {
  if (!column || (!number && !text)) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const ColumnSlot* slot = ColumnSlotAt(statement, column->auxLink);
  if (!slot || !slot->valueBuffer) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  if (text) size = Capacity(statement, column, size);
  return ReadStored(slot->valueBuffer, slot->valueBufferSize,
                    static_cast<int16_t>(slot->sqlType), (slot->slotFlags & kSlotFlagCut) != 0,
                    number, text, size);
}

uint16_t GetAggregateValue(StatementBlock* statement, TreeNode* node, double* number, char* text,
                           size_t size) {
  if (!node || (!number && !text)) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const AggregateEntry* entry = AggregateEntryAt(statement, node->auxLink);
  if (!entry || !entry->valueBuffer) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  if (text) size = Capacity(statement, node, size);
  const int16_t type = static_cast<int16_t>(entry->sqlType);
  if (entry->kind == NK_AVG) {
    const AggregateEntry* sum = AggregateEntryAt(statement, entry->sumEntry);
    const AggregateEntry* count = AggregateEntryAt(statement, entry->countEntry);
    if (!sum || !count || !sum->valueBuffer || !count->valueBuffer)
      Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    double total = 0, counted = 0;
    std::memcpy(&total, sum->valueBuffer, sizeof total);
    std::memcpy(&counted, count->valueBuffer, sizeof counted);
    // The average of no values has none.
    if (sum->noValue || IsNullNumber(sum->valueBuffer) || IsNullNumber(count->valueBuffer) ||
        !(counted > 0))
      return kEvalNoValue;
    const double average = total / counted;
    if (number) *number = average;
    if (text) return PutNumberText(text, size, average, type);
    return kEvalValue;
  }
  // A COUNT over no rows is 0; every other aggregate without a value folded in has none.
  if (entry->noValue && entry->kind != NK_COUNT) return kEvalNoValue;
  return ReadStored(entry->valueBuffer, GetValueBufferSize(statement, type), type,
                    false, number, text, size);
}

uint16_t ComputeWithRangeCheck(double* output, double a, double b, uint16_t op) {
  if (!output) return kEvalNoValue;
  double result = 0;
  switch (op) {
    case NK_PLUS:
      result = a + b;
      break;
    case NK_MINUS:
      result = a - b;
      break;
    case NK_MULTIPLY:
      result = a == 0.0 || b == 0.0 ? 0.0 : a * b;
      break;
    case NK_DIVIDE:
      if (b == 0.0) {
        *output = 0.0;
        return kEvalNoValue;
      }
      result = a == 0.0 ? 0.0 : a / b;
      break;
    default:
      *output = 0.0;
      return kEvalNoValue;
  }
  // Past the double range in either direction there is no such number.
  if (!std::isfinite(result)) {
    *output = 0.0;
    return kEvalNoValue;
  }
  *output = result;
  return kEvalValue;
}

// ---- scratch texts

EvalScratch::EvalScratch(StatementBlock* statement, size_t count, size_t size) : size_(size) {
  if (count * size == 0) return;
  handle_ = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(count * size));
  data_ = handle_ ? static_cast<char*>(LockMemHandle(handle_)) : nullptr;
  if (!data_) {
    if (handle_) FreeMemHandle(handle_);
    handle_ = 0;
    Fail(statement, MSG_INSUFFICIENT_MEMORY);
  }
}

EvalScratch::~EvalScratch() {
  if (handle_) FreeMemHandle(handle_);
}

size_t EvalLongTextSize(StatementBlock* statement) { return LongTextSize(statement); }

namespace {
// The innermost guard of the thread's evaluation (the engine evaluates one statement's values
// at a time on a thread, but another statement may run inside, as the catalog's row count does).
thread_local EvalFailureReports* t_failureReports = nullptr;
}  // namespace

EvalFailureReports::EvalFailureReports(StatementBlock* statement, bool post)
    : statement_(statement), post_(post), outer_(t_failureReports) {
  t_failureReports = this;
}

EvalFailureReports::~EvalFailureReports() { t_failureReports = outer_; }

bool EvalFailureReports::Post(const StatementBlock* statement) {
  const EvalFailureReports* reports = t_failureReports;
  return statement && reports && reports->statement_ == statement && reports->post_;
}

uint16_t ReportEvalFailure(StatementBlock* statement, uint16_t messageId,
                           uint16_t platformStatus) {
  if (!statement) return kEvalNoScratch;
  const bool post = EvalFailureReports::Post(statement);
  if (messageId != MSG_PLATFORM_ERROR) {
    if (post) PostError(nullptr, statement->connection, statement, 1, messageId, "");
    return kEvalNoScratch;
  }
  DatabaseContext& context = statement->context;
  if (post) {
    // A step that failed without storing a status is named the platform's internal failure.
    if (platformStatus)
      SetPlatformError(&context, platformStatus);
    else if (!context.pending || context.text[0] == '\0')
      SetPlatformError(&context, QXERR_INTERNAL);
    PostError(nullptr, statement->connection, statement, 1, MSG_PLATFORM_ERROR, context.text);
  }
  // The failure is answered either way: its text must not become another failure's.
  context.text[0] = '\0';
  context.status = 0;
  context.length = 0;
  context.pending = 0;
  return kEvalNoScratch;
}
