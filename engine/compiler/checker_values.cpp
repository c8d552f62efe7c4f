// Semantic checker: values and search conditions (see checker.h).
//
// Every value node leaves with an SQL type, a length and a scale; every predicate with the
// truth-value type and length 1. A NOT is pushed down while the conditions are checked: over
// AND, OR and the comparisons it flips them (De Morgan, operator negation); over IN, BETWEEN,
// LIKE, IS NULL and EXISTS the negation stays as a NOT node (IS NULL swaps to IS NOT NULL),
// and two negations cancel.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/checker_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

namespace checker {

namespace {

// The longest character literal that a comparison or a concatenation takes: 254 characters pass
// and 255 are refused. BETWEEN writes the same bound as >= 255, so the two must change together.
constexpr uint16_t kLongLiteral = 254;

bool IsCharLiteralKind(uint16_t kind) {
  return kind == NK_CHAR_LITERAL || kind == NK_VARCHAR_LITERAL;
}

// The value below an NK_VALUE_EXPR, or the node itself.
TreeNode* Unwrapped(TreeNode* node) {
  // One wrapper is removed, not a chain of them, and a null node comes back as null. Callers use
  // this because a value's kind sits on the inner node while its type is kept on the wrapper as
  // well.
  if (node && node->kind == NK_VALUE_EXPR) return GetChildNode(node, 1);
  return node;
}

bool IsColumnKind(const TreeNode* node) {
  return node && (node->kind == NK_COLUMN_REF || node->kind == NK_COLUMN_NAME);
}

// The length is the low half of extra, and the high half is kept for its other user. With extra
// 0x00050003 and length 10 the result is 0x0005000A.
void SetLength(TreeNode* node, uint16_t length) {
  node->extra = (node->extra & 0xFFFF0000u) | length;
}

// Converted from a copy: the literal's text in the pool stays as written.
bool IsFloatText(const char* text) {
  double value = 0;
  return ParseDoubleText(text, &value);
}

// A literal's type, its fixed length (0: the length of its text) and the check its text must
// pass, with the message that refuses it.
struct LiteralRule {
  uint16_t kind;
  int16_t sqlType;
  uint16_t length;
  // Null where the text needs no check; the refusal beside it is then 0 and is not raised.
  bool (*valid)(const char*);
  uint16_t refusal;
};
constexpr LiteralRule kLiteralRules[] = {
    {NK_CHAR_LITERAL, SQL_CHAR, 0, nullptr, 0},
    {NK_VARCHAR_LITERAL, SQL_VARCHAR, 0, nullptr, 0},
    {NK_NUMERIC_LITERAL, SQL_NUMERIC, 0, nullptr, 0},
    {NK_DECIMAL_LITERAL, SQL_DECIMAL, 0, nullptr, 0},
    {NK_INTEGER_LITERAL, SQL_INTEGER, 0, nullptr, 0},
    {NK_SMALLINT_LITERAL, SQL_SMALLINT, 0, nullptr, 0},
    {NK_FLOAT_LITERAL, SQL_FLOAT, 0, IsFloatText, MSG_FLOAT_OUT_OF_RANGE},
    {NK_DATE_LITERAL, SQL_DATE, 10, IsDateText, MSG_INVALID_DATETIME},
    {NK_TIME_LITERAL, SQL_TIME, 8, IsTimeText, MSG_INVALID_DATETIME},
    {NK_TIMESTAMP_LITERAL, SQL_TIMESTAMP, 19, IsTimestampText, MSG_INVALID_DATETIME},
};

const LiteralRule& LiteralRuleOf(uint16_t kind) {
  for (const LiteralRule& rule : kLiteralRules)
    if (rule.kind == kind) return rule;
  return kLiteralRules[0];  // every literal kind is in the table
}

}  // namespace

// ---- values

void Checker::CheckValueExpr(TreeNode* node) {
  if (!node) Raise(MSG_INVALID_ARITHMETIC);
  // The value descriptor is shared by this method and the ones it calls. A case fills it and
  // StoreValueDescriptor puts it on the node at the end, so a case that checks operands has to
  // fill it after they are done.
  ResetValueDescriptor();
  ColumnInfo& d = vd();
  bool constant = false;
  // Read before the switch because the low half of extra holds the length of the literal's text at
  // this point; storing the descriptor later replaces it with the checked length.
  uint16_t literalLength = static_cast<uint16_t>(node->extra & 0xFFFF);
  switch (node->kind) {
    case NK_CHAR_LITERAL:
    case NK_VARCHAR_LITERAL:
    case NK_NUMERIC_LITERAL:
    case NK_DECIMAL_LITERAL:
    case NK_INTEGER_LITERAL:
    case NK_SMALLINT_LITERAL:
    case NK_FLOAT_LITERAL:
    case NK_DATE_LITERAL:
    case NK_TIME_LITERAL:
    case NK_TIMESTAMP_LITERAL: {
      const LiteralRule& rule = LiteralRuleOf(node->kind);
      if (rule.valid && !rule.valid(TextOf(node->firstChild).c_str())) Raise(rule.refusal);
      d.sqlType = rule.sqlType;
      // A date literal gets 10 whatever its node carried, while a character literal whose node
      // says 5 keeps 5.
      d.length = rule.length ? rule.length : literalLength;
      constant = true;
      break;
    }
    case NK_USER:
      d.sqlType = SQL_CHAR;
      d.length = 255;
      break;
    // NULL leaves the descriptor as it was reset, so it has no type of its own. Code that needs
    // one takes it from the other operand.
    case NK_NULL:
    case NK_NOT_NULL:
      break;
    case NK_PARAMETER:
      // Parameters are numbered from 1 in the order they are checked, and the number is stored
      // negated in 16 bits: the first marker gets 65535 (-1), the second 65534 (-2). Checking
      // operands in another order would renumber them. The marker itself stays without a type
      // until its partner supplies one.
      s_->parameterMarkerCount = static_cast<uint16_t>(s_->parameterMarkerCount + 1);
      node->blockIndex = static_cast<uint16_t>(-static_cast<int32_t>(s_->parameterMarkerCount));
      st().flags |= CF_PARAMETERS;
      break;
    case NK_COLUMN_NAME:
      // A column being defined is not bound: it has the type its definition gives it.
      if (IsDdlStatementKind(RootKind()) && RootKind() != NK_CREATE_VIEW) {
        d.sqlType = node->type;
        return;
      }
      // Columns return before the store at the end, so the type, length and scale that the column
      // check put on the node are not overwritten from this descriptor.
      CheckColumnName(node, true);
      return;
    case NK_COLUMN_REF:
      CheckColumnRef(node, true);
      return;
    case NK_PLUS:
    case NK_MINUS:
    case NK_MULTIPLY:
    case NK_DIVIDE:
    case NK_UNARY_PLUS:
    case NK_UNARY_MINUS:
    // EXP standing directly as a value is treated as a one-operand operation and becomes DOUBLE
    // with length 21. Below an NK_FN_CALL it goes through the function table instead and becomes
    // FLOAT with length 8.
    case NK_FN_EXP:
      CheckArithmetic(node);
      break;
    case NK_COUNT:
    case NK_SUM:
    case NK_AVG:
    case NK_MAX:
    case NK_MIN:
      CheckAggregate(node);
      break;
    case NK_FN_CALL:
      // CheckScalarFunction stores the result on the function node and leaves it in the
      // descriptor, so the store at the end gives the call node the same type and length.
      CheckScalarFunction(GetChildNode(node, 1));
      break;
    default:
      Raise(MSG_INVALID_ARITHMETIC);
  }
  // The block index of a literal carries this mark; for a parameter the same field carries its
  // negated number.
  if (constant) node->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
  StoreValueDescriptor(node);
}

// Checks the operands first, then types a computed view column, then lets an untyped operand
// borrow its partner's type, and only then picks the result type. Later steps read the types that
// earlier ones set, so the order matters. The result is left in the descriptor, and the caller
// stores it on the node.
void Checker::CheckArithmetic(TreeNode* node) {
  bool unary = node->childCount == 1;
  CheckValueExpr(GetChildNode(node, 1));
  if (!unary) CheckValueExpr(GetChildNode(node, 2));
  if (st().tableKindMark != kBoundNoView) InferViewColumnType(node);
  // The operands are fetched by position after their checks instead of being held across them,
  // because checks in this class insert and dissolve nodes.
  TreeNode* left = GetChildNode(node, 1);
  TreeNode* right = unary ? nullptr : GetChildNode(node, 2);
  // The result of plain numeric arithmetic, and the default for the branches below: INTEGER +
  // INTEGER is DOUBLE with length 21.
  int16_t resultType = SQL_DOUBLE;
  uint16_t resultLength = 21;
  if (unary) {
    // In -? there is no second operand from which the marker could take a type.
    if (KindOf(left) == NK_PARAMETER && TypeOf(left) == 0) Raise(MSG_ILLEGAL_MARKER);
    if (!IsNumericSqlType(TypeOf(left))) Raise(MSG_INVALID_UNARY_OPERATOR);
  } else {
    bool leftUntyped = TypeOf(left) == 0, rightUntyped = TypeOf(right) == 0;
    if (KindOf(left) == NK_PARAMETER && KindOf(right) == NK_PARAMETER && leftUntyped &&
        rightUntyped)
      Raise(MSG_ILLEGAL_MARKER);
    // In ? + qty with qty INTEGER, the marker becomes INTEGER with the length of qty. Two untyped
    // markers were refused just above, as neither can type the other.
    if (leftUntyped && !rightUntyped) {
      left->type = right->type;
      SetLength(left, LengthOf(s_, right));
    } else if (rightUntyped && !leftUntyped) {
      right->type = left->type;
      SetLength(right, LengthOf(s_, left));
    }
    int16_t lt = TypeOf(left), rt = TypeOf(right);
    auto longLiteral = [&](TreeNode* n) {
      return IsCharLiteralKind(KindOf(n)) && LengthOf(s_, n) > kLongLiteral;
    };
    int16_t dateTime = 0;
    // The first match in the order DATE, TIME, TIMESTAMP wins, so a DATE paired with a TIMESTAMP
    // gives DATE here. The anyTimestamp test further down depends on that.
    for (int16_t t : {SQL_DATE, SQL_TIME, SQL_TIMESTAMP})
      if (!dateTime && (lt == t || rt == t)) dateTime = t;
    if (IsShortCharSqlType(lt) && IsShortCharSqlType(rt)) {
      // Between two texts, + is concatenation; no other operator applies to them. The result gets
      // the maximum VARCHAR length and not the sum of the two lengths.
      if (node->kind != NK_PLUS) Raise(MSG_EXPRESSION_TYPES);
      if (longLiteral(left) || longLiteral(right)) Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
      resultType = SQL_VARCHAR;
      resultLength = MaxVarcharLen();
    } else if (dateTime) {
      uint16_t dateTimeLength = dateTime == SQL_DATE ? 10 : dateTime == SQL_TIME ? 8 : 19;
      // Types that cannot be assigned to each other leave a moment shifted by a number. For a DATE
      // d, d + 1, 1 + d and d - 1 pass and stay DATE with length 10, while 1 - d is refused.
      if (!IsTypeAssignable(lt, rt)) {
        bool leftIsDate = IsDateTimeSqlType(lt);
        bool ok = (node->kind == NK_PLUS && ((leftIsDate && IsNumericSqlType(rt)) ||
                                             (IsNumericSqlType(lt) && IsDateTimeSqlType(rt)))) ||
                  (node->kind == NK_MINUS && leftIsDate && IsNumericSqlType(rt));
        if (!ok) Raise(MSG_EXPRESSION_TYPES);
        resultType = leftIsDate ? lt : rt;
        resultLength = dateTimeLength;
      } else {
        // Two moments, or a moment and a text, can only be subtracted, and the difference is a
        // FLOAT. Their sum has no meaning and is refused.
        if (node->kind != NK_MINUS) Raise(MSG_EXPRESSION_TYPES);
        bool anyTimestamp = lt == SQL_TIMESTAMP || rt == SQL_TIMESTAMP;
        for (TreeNode* operand : {left, right}) {
          if (TypeOf(operand) == SQL_CHAR) {
            std::string text = TextOf(operand->firstChild);
            bool valid = dateTime == SQL_DATE   ? IsDateText(text.c_str())
                         : dateTime == SQL_TIME ? IsTimeText(text.c_str())
                                                 : IsTimestampText(text.c_str());
            if (!valid) Raise(MSG_EXPRESSION_TYPES);
          }
        }
        // Both operands take the common kind, so that a text beside a DATE is read as a DATE. When
        // a DATE or TIME meets a TIMESTAMP they keep their own types, because retyping the
        // TIMESTAMP as DATE would lose its time.
        if (!(dateTime != SQL_TIMESTAMP && anyTimestamp)) {
          for (TreeNode* operand : {left, right}) operand->type = static_cast<uint16_t>(dateTime);
        }
        resultType = SQL_FLOAT;
        resultLength = 21;
      }
    } else if (!IsNumericSqlType(lt) || !IsNumericSqlType(rt)) {
      Raise(MSG_EXPRESSION_TYPES);
    }
  }
  // The operand checks left their own results in the descriptor, so it is cleared before the
  // result of this operation goes in.
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(resultType);
  vd().length = resultLength;
}

// Counts the aggregate if it stands in a select list, checks its argument and leaves the result
// type in the descriptor. The first child is a star, a DISTINCT or another quantifier node, and
// the argument hangs below that one and not directly below the aggregate.
void Checker::CheckAggregate(TreeNode* node) {
  // The search stops at the nearest query, so an aggregate in HAVING, or one in a subquery's own
  // HAVING, does not count as a select item.
  TreeNode* items = FindAncestorOfKind(node, NK_SELECT_ITEMS, NK_QUERY_SPEC);
  if (items) {
    ++st().aggregateCount;
    uint16_t root = RootKind();
    // The main count takes aggregates of the outermost select list. While that list is not
    // recorded yet (kNone), a SELECT or CREATE VIEW root is enough.
    if (items->offset == st().mainSelectList ||
        (st().mainSelectList == kNone && (root == NK_SELECT || root == NK_CREATE_VIEW)))
      ++st().mainAggregateCount;
  }
  TreeNode* quantifier = GetChildNode(node, 1);
  uint16_t kind = node->kind;
  if (!quantifier) Raise(MSG_BAD_AGGREGATE_ARGUMENT);
  bool star = quantifier->kind == NK_STAR;
  bool distinct = quantifier->kind == NK_DISTINCT;
  if (kind != NK_COUNT && star) Raise(MSG_STAR_ONLY_FOR_COUNT);
  if ((kind == NK_MAX || kind == NK_MIN) && distinct) {
    // DISTINCT changes nothing for the extremes.
    quantifier->kind = NK_ALL_ROWS;
    // A DISTINCT argument hangs bare below the quantifier, while other arguments are wrapped. The
    // wrapper gives MAX(DISTINCT c) the shape of MAX(ALL c), and the branch for non-distinct
    // arguments then handles it.
    InsertParentNode(s_, GetChildNode(quantifier, 1), NK_VALUE_EXPR);
    distinct = false;
  }
  int16_t argumentType = 0;
  uint16_t argumentLength = 0, argumentScale = 0;
  if (!star) {
    TreeNode* argument = GetChildNode(quantifier, 1);
    if (distinct) {
      // DISTINCT takes a plain column: COUNT(DISTINCT a) passes and COUNT(DISTINCT a + 1) does
      // not.
      if (!IsColumnKind(argument)) Raise(MSG_DISTINCT_NEEDS_COLUMN);
      CheckValueExpr(argument);
      argument = GetChildNode(quantifier, 1);
    } else {
      TreeNode* value = Unwrapped(argument);
      // Tested before the argument is checked, so that SUM(MAX(x)) is refused before the inner
      // aggregate is added to the counts.
      if (FindAggregateBelow(value, NK_NO_KIND)) Raise(MSG_NESTED_AGGREGATE);
      if (argument && argument->kind == NK_VALUE_EXPR)
        CheckNode(argument);
      else
        CheckValueExpr(argument);
      argument = GetChildNode(quantifier, 1);
    }
    TreeNode* value = Unwrapped(argument);
    // A computed view column is typed before it is tested: its own type says nothing about
    // the values its formula gives, and summing it must not be refused for that type.
    if (st().tableKindMark != kBoundNoView && (kind == NK_AVG || kind == NK_SUM) &&
        KindOf(value) == NK_COLUMN_REF)
      InferViewColumnType(node);
    argumentType = TypeOf(value);
    argumentLength = LengthOf(s_, value);
    argumentScale = ScaleOf(s_, value);
    if (kind == NK_COUNT && !distinct && argumentType == static_cast<int16_t>(TYPE_TRUTH_VALUE))
      Raise(MSG_BAD_AGGREGATE_ARGUMENT);
    TreeNode* firstColumn = FindNextNodeOfKind(argument, NK_COLUMN_REF, nullptr);
    // SUM(1) is refused here, because the argument has to mention a column. COUNT(*) skips this
    // whole block.
    if (!firstColumn) Raise(MSG_AGGREGATE_WITHOUT_COLUMN);
    // For AVG and SUM, each column below the argument has to be numeric, not just the argument as
    // a whole: SUM(LENGTH(name)) with a text column name is refused, although LENGTH gives an
    // INTEGER.
    for (TreeNode* r = firstColumn; r; r = FindNextNodeOfKind(argument, NK_COLUMN_REF, r)) {
      uint32_t column = NameOf(GetChildNode(r, 2));
      if ((kind == NK_AVG || kind == NK_SUM) && !IsNumericSqlType(TypeOf(r)))
        Raise(MSG_EXPRESSION_TYPES, column);
      // Of the columns marked by markA, NoteID alone may be aggregated, and not by COUNT.
      if (r->markA == kMarkYes && (kind == NK_COUNT || TextOf(column) != "NoteID"))
        Raise(MSG_INTERNAL_FIELD_OPERATION, column);
    }
    bool numericNeeded = kind == NK_AVG || kind == NK_SUM;
    if (argumentType == static_cast<int16_t>(TYPE_TRUTH_VALUE) ||
        (numericNeeded && !IsNumericSqlType(argumentType))) {
      for (uint16_t literal : {NK_CHAR_LITERAL, NK_VARCHAR_LITERAL, NK_DATE_LITERAL,
                               NK_TIME_LITERAL, NK_TIMESTAMP_LITERAL})
        if (FindNextNodeOfKind(node, static_cast<NodeKind>(literal), nullptr))
          Raise(MSG_BAD_AGGREGATE_ARGUMENT);
    }
  }
  ResetValueDescriptor();
  if (kind == NK_COUNT) {
    vd().sqlType = SQL_INTEGER;
    vd().length = 21;
  } else {
    vd().sqlType = static_cast<uint16_t>(argumentType);
    // SUM over a DECIMAL column of length 7 and scale 2 is DECIMAL with length 21 and scale 2,
    // while MAX over it keeps length 7 and scale 2.
    vd().length = (kind == NK_AVG || kind == NK_SUM) ? 21 : argumentLength;
  }
  // The extremes and the sum of a decimal column keep its scale; written without it, 1.25 +
  // 2.5 would read 3.
  vd().scale = kind == NK_COUNT || kind == NK_AVG ? 0 : argumentScale;
}

// ---- conditions

// ---- scalar functions

namespace {

// What a function's argument must be.
enum ArgumentClass : uint8_t {
  kNumeric,     // NUMERIC ... DOUBLE
  kCharacter,   // CHAR, VARCHAR, LONG VARCHAR
  kDateText,    // DATE, TIMESTAMP, CHAR, VARCHAR
  kTimeText,    // TIME, TIMESTAMP, CHAR, VARCHAR
  kMoment,      // DATE, TIME, TIMESTAMP, CHAR, VARCHAR
  kInterval,    // an SQL_TSI_* keyword
};

// How the result is typed.
enum ResultRule : uint8_t {
  kFixed,                // the type and length of the row
  kArgumentType,         // the first argument's type and length
  kArgumentTypeMaxText,  // the first argument's type, MaxVarcharLen
  kCaseOrTrim,           // the first argument's type; its length for a column, else MaxVarcharLen
  kLengthArgument,       // the row's type, the length argument (the last one)
  kEitherArgument,       // IFNULL: the first argument's type; a text as long as either
};

// One row drives both the argument checks and the result typing in CheckScalarFunction, so a
// function that fits the existing classes and result rules needs just a row.
struct FunctionRule {
  uint16_t kind;
  uint8_t minArguments, maxArguments;
  // Slot i describes argument i + 1. Slots not written in a row are zero, which equals kNumeric,
  // so they must not be read as a demand. That is why the loop stops at the actual argument count
  // and IFNULL, with its empty slots, is handled apart.
  ArgumentClass arguments[3];
  ResultRule result;
  int16_t type;
  uint16_t length;  // 0 with kFixed: MaxVarcharLen
};

// The lookup takes the first row of a kind, so a second row for the same kind would have no
// effect. RAND is the one function here with an optional argument; the others have equal minimum
// and maximum counts.
const FunctionRule kFunctionRules[] = {
    {NK_FN_PI, 0, 0, {}, kFixed, SQL_FLOAT, 8},
    {NK_FN_CURDATE, 0, 0, {}, kFixed, SQL_DATE, 10},
    {NK_FN_CURTIME, 0, 0, {}, kFixed, SQL_TIME, 8},
    {NK_FN_NOW, 0, 0, {}, kFixed, SQL_TIMESTAMP, 19},
    {NK_FN_DATABASE, 0, 0, {}, kFixed, SQL_VARCHAR, 257},
    {NK_FN_USER, 0, 0, {}, kFixed, SQL_VARCHAR, 255},
    {NK_FN_RAND, 0, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_EXP, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_ACOS, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_ASIN, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_ATAN, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_COS, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_COT, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_DEGREES, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_LOG, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_LOG10, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_RADIANS, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_SIN, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_TAN, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_SQRT, 1, 1, {kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_ABS, 1, 1, {kNumeric}, kArgumentType, 0, 0},
    {NK_FN_CEILING, 1, 1, {kNumeric}, kArgumentType, 0, 0},
    {NK_FN_FLOOR, 1, 1, {kNumeric}, kArgumentType, 0, 0},
    {NK_FN_SIGN, 1, 1, {kNumeric}, kArgumentType, 0, 0},
    {NK_FN_ATAN2, 2, 2, {kNumeric, kNumeric}, kFixed, SQL_FLOAT, 8},
    {NK_FN_MOD, 2, 2, {kNumeric, kNumeric}, kArgumentType, 0, 0},
    {NK_FN_POWER, 2, 2, {kNumeric, kNumeric}, kArgumentType, 0, 0},
    {NK_FN_ROUND, 2, 2, {kNumeric, kNumeric}, kArgumentType, 0, 0},
    {NK_FN_CHAR, 1, 1, {kNumeric}, kFixed, SQL_CHAR, 0},
    {NK_FN_SPACE, 1, 1, {kNumeric}, kLengthArgument, SQL_CHAR, 0},
    {NK_FN_LENGTH, 1, 1, {kCharacter}, kFixed, SQL_INTEGER, 4},
    {NK_FN_LCASE, 1, 1, {kCharacter}, kCaseOrTrim, 0, 0},
    {NK_FN_UCASE, 1, 1, {kCharacter}, kCaseOrTrim, 0, 0},
    {NK_FN_LTRIM, 1, 1, {kCharacter}, kCaseOrTrim, 0, 0},
    {NK_FN_RTRIM, 1, 1, {kCharacter}, kCaseOrTrim, 0, 0},
    {NK_FN_SOUNDEX, 1, 1, {kCharacter}, kArgumentTypeMaxText, 0, 0},
    {NK_FN_CONCAT, 2, 2, {kCharacter, kCharacter}, kArgumentTypeMaxText, 0, 0},
    {NK_FN_DIFFERENCE, 2, 2, {kCharacter, kCharacter}, kFixed, SQL_INTEGER, 4},
    {NK_FN_LEFT, 2, 2, {kCharacter, kNumeric}, kLengthArgument, SQL_VARCHAR, 0},
    {NK_FN_RIGHT, 2, 2, {kCharacter, kNumeric}, kLengthArgument, SQL_VARCHAR, 0},
    {NK_FN_REPEAT, 2, 2, {kCharacter, kNumeric}, kArgumentTypeMaxText, 0, 0},
    {NK_FN_REPLACE, 3, 3, {kCharacter, kCharacter, kCharacter}, kArgumentTypeMaxText, 0, 0},
    {NK_FN_SUBSTRING, 3, 3, {kCharacter, kNumeric, kNumeric}, kArgumentTypeMaxText, 0, 0},
    {NK_FN_DAYOFMONTH, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_DAYOFWEEK, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_DAYOFYEAR, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_MONTH, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_QUARTER, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_WEEK, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_YEAR, 1, 1, {kDateText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_DAYNAME, 1, 1, {kDateText}, kFixed, SQL_CHAR, 10},
    {NK_FN_MONTHNAME, 1, 1, {kDateText}, kFixed, SQL_CHAR, 10},
    {NK_FN_HOUR, 1, 1, {kTimeText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_MINUTE, 1, 1, {kTimeText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_SECOND, 1, 1, {kTimeText}, kFixed, SQL_INTEGER, 4},
    {NK_FN_TIMESTAMPADD, 3, 3, {kInterval, kNumeric, kMoment}, kFixed, SQL_TIMESTAMP, 19},
    {NK_FN_TIMESTAMPDIFF, 3, 3, {kInterval, kMoment, kMoment}, kFixed, SQL_INTEGER, 4},
    {NK_FN_IFNULL, 2, 2, {}, kEitherArgument, 0, 0},
};

const FunctionRule* FunctionRuleOf(uint16_t kind) {
  for (const FunctionRule& rule : kFunctionRules)
    if (rule.kind == kind) return &rule;
  // Null tells the caller that the kind is no known function. CONVERT has no row, because it is
  // sent to CheckConvert before the lookup.
  return nullptr;
}

bool FitsClass(ArgumentClass wanted, int16_t type) {
  switch (wanted) {
    case kNumeric:
      return IsNumericSqlType(type);
    case kCharacter:
      return IsCharSqlType(type);
    case kDateText:
      return type == SQL_DATE || type == SQL_TIMESTAMP || IsShortCharSqlType(type);
    case kTimeText:
      return type == SQL_TIME || type == SQL_TIMESTAMP || IsShortCharSqlType(type);
    case kMoment:
      return IsDateTimeSqlType(type) || IsShortCharSqlType(type);
    // Interval keywords are tested by node kind in CheckScalarFunction and do not reach this
    // switch; a value in such a place does not fit.
    case kInterval:
      return false;
  }
  return false;
}

// Retypes a wrapped character literal that is exactly a date (or time) text, or a timestamp
// text, as that kind of value: the date and time functions then read it as one.
void RetypeMomentLiteral(StatementBlock* s, TreeNode* wrapper, bool time) {
  TreeNode* value = Unwrapped(wrapper);
  if (KindOf(value) != NK_CHAR_LITERAL) return;
  const char* text = GetStatementIdentifier(s, value->firstChild);
  if (!text) return;
  size_t length = std::strlen(text);
  int16_t type = 0;
  uint16_t typeLength = 0;
  // The exact length is tested along with the text, because it decides the kind. For a date
  // function a 10-character date text becomes DATE, and an 8-character time text stays CHAR. A
  // 19-character timestamp text is accepted for date and time functions alike.
  if (!time && length == 10 && IsDateText(text)) {
    type = SQL_DATE;
    typeLength = 10;
  } else if (time && length == 8 && IsTimeText(text)) {
    type = SQL_TIME;
    typeLength = 8;
  } else if (length == 19 && IsTimestampText(text)) {
    type = SQL_TIMESTAMP;
    typeLength = 19;
  }
  if (!type) return;
  // Wrapper and literal are retyped together: the argument test reads the type from the wrapper,
  // and code that unwraps the value reads it from the literal.
  for (TreeNode* n : {wrapper, value}) {
    n->type = static_cast<uint16_t>(type);
    SetLength(n, typeLength);
  }
}

}  // namespace

// The length a SPACE, LEFT or RIGHT result gets from its length argument: an integer literal's
// value (at most MaxVarcharLen, however many digits it has), a column's length, 0 for a
// negated value, 21 for anything else.
static uint16_t LengthArgument(StatementBlock* s, TreeNode* wrapper, uint16_t maxText) {
  TreeNode* value = Unwrapped(wrapper);
  switch (KindOf(value)) {
    case NK_INTEGER_LITERAL:
    case NK_SMALLINT_LITERAL: {
      int32_t n = 0;
      const char* text = GetStatementIdentifier(s, value->firstChild);
      if (!text || ParseIntegerText(text, &n) == kNotAnInteger || n < 0) return 0;
      // The cap comes before the narrowing: 70000 cast straight to 16 bits would turn into 4464,
      // while here it becomes maxText. LEFT(c, 5) gets length 5.
      return n > maxText ? maxText : static_cast<uint16_t>(n);
    }
    case NK_COLUMN_REF:
      return LengthOf(s, value);
    case NK_UNARY_MINUS:
      return 0;
    default:
      return 21;
  }
}

// Finds the function's row, checks the argument count and then each argument, and types the result
// by the row's result rule. The type goes both to the function node and, through the descriptor,
// to the call node above it.
void Checker::CheckScalarFunction(TreeNode* function) {
  if (!function) Raise(MSG_INVALID_ARITHMETIC);
  if (function->kind == NK_FN_CONVERT) {
    CheckConvert(function);
    return;
  }
  const FunctionRule* rule = FunctionRuleOf(function->kind);
  if (!rule) Raise(MSG_INVALID_ARITHMETIC);
  uint16_t count = function->childCount;
  // This test also keeps the loop below within the three argument slots of a row.
  if (count < rule->minArguments || count > rule->maxArguments)
    Raise(MSG_FUNCTION_ARGUMENT_COUNT);
  for (uint16_t i = 1; i <= count; ++i) {
    TreeNode* argument = GetChildNode(function, i);
    if (rule->kind != NK_FN_IFNULL && rule->arguments[i - 1] == kInterval) {
      // The keyword is not a value: it has no type and is not passed to CheckNode, so the loop
      // goes on with the next argument.
      if (KindOf(argument) != NK_INTERVAL_KEYWORD || !IsIntervalToken(argument->type))
        Raise(MSG_FUNCTION_ARGUMENT_TYPE);
      continue;
    }
    if (KindOf(argument) != NK_VALUE_EXPR) Raise(MSG_FUNCTION_ARGUMENT_TYPE);
    CheckNode(argument);
    argument = GetChildNode(function, i);
    if (rule->kind == NK_FN_IFNULL) continue;
    ArgumentClass wanted = rule->arguments[i - 1];
    // Retyping happens before the class test and cannot make an argument fail it. It yields DATE
    // or TIMESTAMP for kDateText and TIME or TIMESTAMP for kTimeText, which those classes accept.
    if (wanted == kDateText) RetypeMomentLiteral(s_, argument, false);
    if (wanted == kTimeText) RetypeMomentLiteral(s_, argument, true);
    if (!FitsClass(wanted, TypeOf(argument))) Raise(MSG_FUNCTION_ARGUMENT_TYPE);
  }
  TreeNode* first = GetChildNode(function, 1);
  if (rule->kind == NK_FN_IFNULL) {
    TreeNode* second = GetChildNode(function, 2);
    int16_t a = TypeOf(first), b = TypeOf(second);
    // Two numbers, two texts, or twice the same type. Two untyped arguments are equal at 0 but are
    // refused, because neither gives the result a type.
    bool alike = (IsNumericSqlType(a) && IsNumericSqlType(b)) ||
                 (IsCharSqlType(a) && IsCharSqlType(b)) || (a != 0 && a == b);
    if (!alike) Raise(MSG_FUNCTION_ARGUMENT_TYPE);
  }
  int16_t type = rule->type;
  uint16_t length = rule->length;
  switch (rule->result) {
    case kFixed:
      // This applies to CHAR, the one kFixed row that is written with length 0.
      if (length == 0) length = MaxVarcharLen();
      break;
    case kArgumentType:
      type = TypeOf(first);
      length = LengthOf(s_, first);
      break;
    case kArgumentTypeMaxText:
      type = TypeOf(first);
      length = MaxVarcharLen();
      break;
    case kCaseOrTrim:
      type = TypeOf(first);
      // Changing case or trimming cannot outgrow a column, so UCASE over a column of length 30
      // stays at 30. The text of a literal or a nested call gets the maximum.
      length = KindOf(Unwrapped(first)) == NK_COLUMN_REF ? LengthOf(s_, Unwrapped(first))
                                                          : MaxVarcharLen();
      break;
    case kLengthArgument:
      // The last child is the length for all three functions: the sole argument of SPACE and the
      // second one of LEFT and RIGHT.
      length = LengthArgument(s_, GetLastChildNode(function), MaxVarcharLen());
      break;
    case kEitherArgument: {
      // The value is the first argument's, or the second's when the first has none, and is
      // evaluated as the first's type: a column without a type would have no row form. A text
      // takes the longer length, so that the second's value is never cut to the first's.
      type = TypeOf(first);
      length = LengthOf(s_, first);
      const uint16_t other = LengthOf(s_, GetChildNode(function, 2));
      if (IsCharSqlType(type) && other > length) length = other;
      break;
    }
  }
  // Checking the arguments left the last one's type in the descriptor.
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(type);
  vd().length = length;
  StoreValueDescriptor(function);
}

// Accepts a function call, a column or a literal as the value to convert, so CONVERT(a + 1, ...)
// is refused by its shape before anything is checked. The second child is a type keyword, which
// selects the target type. The result length then depends on that type alone and not on the value.
void Checker::CheckConvert(TreeNode* function) {
  if (function->childCount != 2) Raise(MSG_FUNCTION_ARGUMENT_COUNT);
  TreeNode* wrapper = GetChildNode(function, 1);
  TreeNode* value = Unwrapped(wrapper);
  uint16_t valueKind = KindOf(value);
  if (KindOf(wrapper) != NK_VALUE_EXPR ||
      !(valueKind == NK_FN_CALL || IsColumnKind(value) || IsLiteralNode(value)))
    Raise(MSG_DRIVER_NOT_CAPABLE);
  CheckNode(wrapper);
  // The wrapper and its value are fetched again after the check, because both may be retyped below
  // and must be the nodes now in the tree.
  wrapper = GetChildNode(function, 1);
  value = Unwrapped(wrapper);
  int16_t valueType = TypeOf(wrapper);
  int16_t target = 0;
  uint16_t length = 0;
  bool textTarget = false;
  switch (KindOf(GetChildNode(function, 2))) {
    case NK_TYPE_CHAR:
      target = SQL_CHAR;
      textTarget = true;
      break;
    case NK_TYPE_VARCHAR:
      target = SQL_VARCHAR;
      textTarget = true;
      break;
    case NK_TYPE_LONGVARCHAR:
      target = SQL_LONGVARCHAR;
      textTarget = true;
      break;
    case NK_TYPE_DATE:
      target = SQL_DATE;
      break;
    case NK_TYPE_DECIMAL:
    case NK_TYPE_DOUBLE:
    case NK_TYPE_FLOAT:
    case NK_TYPE_NUMERIC:
      // All four names give the same target, so converting to DECIMAL yields FLOAT with length 8
      // and carries no scale.
      target = SQL_FLOAT;
      break;
    case NK_TYPE_INTEGER:
      target = SQL_INTEGER;
      break;
    case NK_TYPE_REAL:
      target = SQL_REAL;
      break;
    case NK_TYPE_SMALLINT:
      target = SQL_SMALLINT;
      break;
    case NK_TYPE_TIME:
      target = SQL_TIME;
      break;
    case NK_TYPE_TIMESTAMP:
      target = SQL_TIMESTAMP;
      break;
    default:
      Raise(MSG_DRIVER_NOT_CAPABLE);
  }
  // Tested against the type that was asked for, before a text target may be exchanged for the
  // value's own type below.
  if (!IsTypeComparable(valueType, target)) Raise(MSG_DRIVER_NOT_CAPABLE);
  // Compared with text, a date or time value stays what it is: the comparison then reads the
  // text as a date or time rather than comparing two texts.
  if (textTarget && IsDateTimeSqlType(valueType) && FindComparisonAbove(function))
    target = valueType;
  // The length follows the final target. Where a DATE converted to CHAR stays a DATE for a
  // comparison, it is 10 and not the maximum VARCHAR length.
  switch (target) {
    case SQL_CHAR:
    case SQL_VARCHAR:
      length = MaxVarcharLen();
      break;
    case SQL_LONGVARCHAR:
      length = c_->settings.maxLongVarcharLen;
      break;
    case SQL_INTEGER:
    case SQL_REAL:
      length = 4;
      break;
    case SQL_SMALLINT:
      length = 2;
      break;
    case SQL_DATE:
      length = 10;
      break;
    case SQL_TIMESTAMP:
      length = 19;
      break;
    default:  // FLOAT, TIME
      length = 8;
      break;
  }
  if (IsDateTimeSqlType(target)) {
    // The converted value takes the target type too, so that a text literal converted to DATE is
    // itself marked as a DATE. The lengths of these two nodes stay as they were.
    for (TreeNode* n : {wrapper, value}) n->type = static_cast<uint16_t>(target);
  }
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(target);
  vd().length = length;
  StoreValueDescriptor(function);
}

// Refusals are raised, so the return value is 1 whenever the call returns, also when an operand is
// missing. Callers that can type a marker from its partner must do so first, because an untyped
// marker on the left is refused even beside a typed operand.
int Checker::CheckOperandTypes(TreeNode* left, TreeNode* right) {
  if (!left || !right) return 1;
  bool leftTyped = TypeOf(left) != 0, rightTyped = TypeOf(right) != 0;
  if (!leftTyped) {
    // ? = ? ends here. With a typed left side, an untyped right side passes both tests of this
    // method.
    if ((KindOf(Unwrapped(left)) == NK_PARAMETER) ||
        (KindOf(Unwrapped(right)) == NK_PARAMETER && !rightTyped))
      Raise(MSG_ILLEGAL_MARKER);
  }
  if (leftTyped && rightTyped && GetComparisonResultType(s_, left, right) == 0) {
    // The same test serves assignments and comparisons; the ancestor decides which message the
    // user sees.
    if (FindAncestorOfKind(left, NK_ASSIGNMENT, NK_NO_KIND)) Raise(MSG_VALUE_TYPE_MISMATCH);
    Raise(MSG_COMPARISON_TYPES);
  }
  return 1;
}

// Checks a predicate whose right side is a subquery, bare or below ANY or ALL, and tests the left
// value against the first select item. The caller returns right afterwards, which it must, as the
// quantifier it passed in may have been dissolved.
void Checker::CheckSubqueryOperand(TreeNode* predicate, TreeNode* right) {
  TreeNode* quantifier = nullptr;
  TreeNode* subquery = right;
  if (right->kind == NK_ANY || right->kind == NK_ALL) {
    quantifier = right;
    subquery = GetChildNode(right, 1);
  }
  // The earlier state of the flag is put back at the end rather than cleared. A subquery nested in
  // another predicate's subquery would otherwise switch the flag off for the rest of the outer
  // one.
  uint32_t savedFlags = st().flags & CF_SUBQUERY_PREDICATE;
  st().flags |= CF_SUBQUERY_PREDICATE;
  TreeNode* items = GetSelectItemList(subquery);
  // An aggregate without GROUP BY (child 4) gives a single row, so a quantifier over it changes
  // nothing: a > ANY (SELECT MAX(b) FROM t) becomes a > (SELECT MAX(b) FROM t).
  if (quantifier && !HasEntriesOf(subquery, 4) && items &&
      FindAggregateBelow(GetChildNode(items, 1), NK_NO_KIND))
    DissolveTreeNode(s_, quantifier);
  if (items && items->kind == NK_SELECT_ITEMS && items->childCount > 1)
    Raise(MSG_SUBQUERY_ONE_COLUMN);
  CheckNode(subquery);
  // Read again because the check may have changed the select list.
  items = GetSelectItemList(subquery);
  TreeNode* first = items && items->kind == NK_SELECT_ITEMS ? GetChildNode(items, 1) : nullptr;
  // A computed view column on either side is typed from the other before the two are tested,
  // as in a comparison of two values.
  if (st().tableKindMark != kBoundNoView && predicate->kind != NK_LIKE)
    InferViewColumnType(predicate);
  if (first && first->kind == NK_SELECT_ITEM)
    CheckOperandTypes(GetChildNode(predicate, 1), Unwrapped(GetChildNode(first, 1)));
  // The subquery is kept even when its item is a constant: replacing it by the item would
  // change what an empty or many-row subquery means.
  st().flags = (st().flags & ~CF_SUBQUERY_PREDICATE) | savedFlags;
}

// Checks both sides of a comparison, a LIKE or an IN with a subquery. An untyped side takes the
// type of the other before the two are tested against each other. LIKE is the one predicate here
// that accepts LONG VARCHAR operands.
void Checker::CheckComparison(TreeNode* node) {
  bool like = node->kind == NK_LIKE;
  TreeNode* left = GetChildNode(node, 1);
  CheckNode(left);
  left = GetChildNode(node, 1);
  if (TypeOf(left) == SQL_LONGVARCHAR && !like) Raise(MSG_RICH_TEXT_COMPARED);
  TreeNode* leftValue = Unwrapped(left);
  if (IsCharLiteralKind(KindOf(leftValue)) && LengthOf(s_, leftValue) > kLongLiteral)
    Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
  TreeNode* right = GetChildNode(node, 2);
  if (!right) Raise(MSG_COMPARISON_EXPECTED);
  // A quantifier over one value ranges over that value alone: a = ANY (v) and a = ALL (v)
  // both mean a = v, so the quantifier goes and the value is compared as any other.
  if ((right->kind == NK_ANY || right->kind == NK_ALL) &&
      KindOf(GetChildNode(right, 1)) == NK_VALUE_EXPR) {
    DissolveTreeNode(s_, right);
    right = GetChildNode(node, 2);
  }
  if (right->kind == NK_VALUE_EXPR) {
    CheckNode(right);
    right = GetChildNode(node, 2);
    TreeNode* rightValue = Unwrapped(right);
    if (IsCharLiteralKind(KindOf(rightValue)) && LengthOf(s_, rightValue) > kLongLiteral)
      Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
    // In price = ? with price DECIMAL, length 9 and scale 2, the marker becomes DECIMAL with
    // length 9 and scale 2. Wrapper and value both receive it, since later code reads either of
    // them.
    if (TypeOf(left) == 0 && TypeOf(right) != 0) {
      for (TreeNode* n : {left, leftValue}) {
        n->type = right->type;
        n->scale = right->scale;
        SetLength(n, LengthOf(s_, right));
      }
    } else if (TypeOf(right) == 0 && TypeOf(left) != 0) {
      for (TreeNode* n : {right, rightValue}) {
        n->type = left->type;
        n->scale = left->scale;
        SetLength(n, LengthOf(s_, left));
      }
    }
  } else if (IsQuerySpec(right) || right->kind == NK_ANY || right->kind == NK_ALL) {
    // A quantifier over a value was dissolved above, so one that is still here has to hold a
    // subquery.
    if ((right->kind == NK_ANY || right->kind == NK_ALL) && !IsQuerySpec(GetChildNode(right, 1)))
      Raise(MSG_INTERNAL_CHECKER_ERROR);
    CheckSubqueryOperand(node, right);
    // The subquery path does its own view typing and type test, so the steps below are for two
    // values.
    return;
  } else if (right->kind == NK_IN_LIST) {
    // CheckPredicate handles an IN with a list itself, so a list that arrives here does not belong
    // to a well-formed tree.
    Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
  right = GetChildNode(node, 2);
  if (TypeOf(right) == SQL_LONGVARCHAR && !like) Raise(MSG_RICH_TEXT_COMPARED);
  // Placed after the types were borrowed and before they are tested, because it may change the
  // type of either side.
  if (st().tableKindMark != kBoundNoView && !like) InferViewColumnType(node);
  if (KindOf(Unwrapped(left)) == NK_NULL || KindOf(Unwrapped(right)) == NK_NULL)
    Raise(MSG_MISPLACED_NULL);
  CheckOperandTypes(left, right);
}

namespace {
// The NoteID / NoteUNID lookup a WHERE of one table can be served by: 1, 2, or 0.
uint16_t DirectLookupKind(StatementBlock* s, TreeNode* predicate) {
  if (s->rootKind == NK_INSERT) return 0;
  TreeNode* where = GetParentNode(predicate);
  // The condition must be the whole WHERE. In WHERE NoteID = 5 AND a = 1 the parent of the
  // comparison is the AND, and the answer is 0.
  if (KindOf(where) != NK_WHERE) return 0;
  TreeNode* owner = GetParentNode(where);
  if (IsQuerySpec(owner)) {
    TreeNode* from = GetChildNode(owner, 1);
    if (!from || from->blockIndex != 1) return 0;
  } else if (KindOf(owner) != NK_DELETE && KindOf(owner) != NK_UPDATE) {
    return 0;
  }
  TreeNode* left = Unwrapped(GetChildNode(predicate, 1));
  // The id column has to be on the left: NoteID = 5 qualifies and 5 = NoteID does not.
  if (KindOf(left) != NK_COLUMN_REF || left->markA != kMarkYes) return 0;
  TreeNode* right = GetChildNode(predicate, 2);
  if (predicate->kind == NK_EQ) {
    if (!IsScalarValueNode(Unwrapped(right))) return 0;
  } else if (predicate->kind == NK_IN && KindOf(right) == NK_IN_LIST) {
    Children walk(right);
    // One element that is not a scalar value disqualifies the whole list.
    while (TreeNode* element = walk.Next())
      if (!IsScalarValueNode(element)) return 0;
  } else {
    return 0;
  }
  const char* name = GetStatementIdentifier(s, NameOf(GetChildNode(left, 2)));
  if (!name) return 0;
  if (std::strcmp(name, "NoteID") == 0) return 1;
  if (std::strcmp(name, "NoteUNID") == 0) return 2;
  return 0;
}
}  // namespace

// Checks a condition and pushes a negation down through it; negate says that an odd number of NOTs
// above has been taken out and must be applied here. NOT (a = 1 AND b = 2) arrives at the AND with
// negate set and leaves as a <> 1 OR b <> 2. The node in the tree may be replaced or get a NOT
// above it, so callers must fetch children again.
void Checker::CheckPredicate(TreeNode* node, bool negate) {
  if (!node) Raise(MSG_COMPARISON_EXPECTED);
  ResetValueDescriptor();
  // The node that stands for the condition afterwards. It differs from node when a NOT is inserted
  // above it.
  TreeNode* result = node;
  uint16_t kind = node->kind;
  switch (kind) {
    case NK_AND:
    case NK_OR: {
      CheckPredicate(GetChildNode(node, 1), negate);
      CheckPredicate(GetChildNode(node, 2), negate);
      // The children are read by position, since a negated side may now have a NOT node in its
      // place.
      if (TypeOf(GetChildNode(node, 1)) != static_cast<int16_t>(TYPE_TRUTH_VALUE) ||
          TypeOf(GetChildNode(node, 2)) != static_cast<int16_t>(TYPE_TRUTH_VALUE))
        Raise(MSG_COMPARISON_TYPES);
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_NOT: {
      node->type = TYPE_TRUTH_VALUE;
      TreeNode* operand = GetChildNode(node, 1);
      if (!operand) Raise(MSG_COMPARISON_EXPECTED);
      uint16_t operandKind = operand->kind;
      if (operandKind == NK_AND || operandKind == NK_OR || IsComparisonKind(operandKind)) {
        // The NOT leaves the tree first and its operand takes over its place, with the negation
        // flipped. The method then returns, because the steps at the end must not touch the
        // dissolved node.
        DissolveTreeNode(s_, node);
        CheckPredicate(operand, !negate);
        return;
      }
      // IN, BETWEEN, LIKE, IS NULL, EXISTS and values keep the NOT; a negation from above
      // cancels it.
      if (negate) {
        DissolveTreeNode(s_, node);
        CheckPredicate(operand, false);
        return;
      }
      CheckPredicate(operand, false);
      break;
    }
    case NK_EQ:
    case NK_NE:
    case NK_LT:
    case NK_LE:
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
    case NK_NOT_GT: {
      TreeNode* right = GetLastChildNode(node);
      // Concerns a bare subquery; one below ANY or ALL is not a query node itself and passes this
      // test.
      if (IsQuerySpec(right) && (HasEntriesOf(right, 4) || HasEntriesOf(right, 5)))
        Raise(MSG_GROUPED_COMPARISON_SUBQUERY);
      CheckComparison(node);
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_BETWEEN: {
      for (uint16_t i = 1; i <= 3; ++i) CheckNode(GetChildNode(node, i));
      // The last child is the upper bound, so a computed view column takes its type from that
      // bound and not from the lower one.
      if (st().tableKindMark != kBoundNoView) InferViewColumnType(node);
      TreeNode* value = GetChildNode(node, 1);
      TreeNode* low = GetChildNode(node, 2);
      TreeNode* high = GetChildNode(node, 3);
      CheckOperandTypes(value, high);
      CheckOperandTypes(value, low);
      bool anyLong = false, longLiteral = false;
      for (TreeNode* n : {value, low, high}) {
        if (TypeOf(n) == SQL_LONGVARCHAR) anyLong = true;
        TreeNode* v = Unwrapped(n);
        if (IsCharLiteralKind(KindOf(v)) && LengthOf(s_, v) >= 255) longLiteral = true;
      }
      if (anyLong) Raise(MSG_RICH_TEXT_COMPARED);
      if (longLiteral) Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_IN: {
      TreeNode* right = GetChildNode(node, 2);
      if (KindOf(right) == NK_IN_LIST) {
        CheckNode(GetChildNode(node, 1));
        TreeNode* left = GetChildNode(node, 1);
        if (TypeOf(left) == SQL_LONGVARCHAR) Raise(MSG_RICH_TEXT_COMPARED);
        Children walk(right);
        while (TreeNode* element = walk.Next()) {
          CheckValueExpr(element);
          // Elements are tested against the left value, not against each other.
          CheckOperandTypes(left, element);
        }
        if (st().tableKindMark != kBoundNoView) InferViewColumnType(node);
      } else {
        CheckComparison(node);
      }
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_LIKE: {
      CheckComparison(node);
      TreeNode* pattern = Unwrapped(GetChildNode(node, 2));
      uint16_t patternKind = KindOf(pattern);
      // The pattern must be a character literal, a parameter or USER. A column or a function call
      // as pattern is refused after the ordinary checks have passed.
      if (patternKind != NK_CHAR_LITERAL && patternKind != NK_PARAMETER && patternKind != NK_USER)
        Raise(MSG_LIKE_PATTERN_NOT_STRING);
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_IS_NULL: {
      TreeNode* operand = GetChildNode(node, 1);
      if (!IsColumnKind(Unwrapped(operand))) Raise(MSG_NULL_TEST_NEEDS_COLUMN);
      CheckNode(operand);
      TreeNode* mark = GetLastChildNode(node);
      CheckValueExpr(mark);
      // The negation swaps the mark instead of adding a NOT: IS NULL becomes IS NOT NULL and the
      // reverse. The node stays in place, so result needs no change.
      if (negate && mark) mark->kind = mark->kind == NK_NULL ? NK_NOT_NULL : NK_NULL;
      break;
    }
    case NK_EXISTS: {
      uint32_t saved = st().flags & CF_SUBQUERY_PREDICATE;
      st().flags |= CF_SUBQUERY_PREDICATE;
      TreeNode* subquery = GetChildNode(node, 1);
      CheckNode(subquery);
      TreeNode* items = GetSelectItemList(subquery);
      TreeNode* first = items && items->kind == NK_SELECT_ITEMS ? GetChildNode(items, 1) : items;
      // The first select item has to be a star form or contain a column. EXISTS (SELECT 1 FROM t)
      // is refused, and the message carries an identifier if the item has one.
      if (first && first->kind != NK_STAR && first->kind != NK_SELECT_ALL_COLUMNS &&
          !FindNextNodeOfKind(first, NK_COLUMN_REF, nullptr)) {
        TreeNode* identifier = FindNextNodeOfKind(first, NK_IDENTIFIER, nullptr);
        Raise(MSG_COLUMN_NOT_FOUND, identifier ? identifier->firstChild : kNone);
      }
      st().flags = (st().flags & ~CF_SUBQUERY_PREDICATE) | saved;
      if (negate) result = InsertParentNode(s_, node, NK_NOT);
      break;
    }
    default: {
      // A bare value used as a condition keeps its own node, with the NOT above it. It must turn
      // out to be a truth value or untyped.
      if (negate) result = InsertParentNode(s_, node, NK_NOT);
      CheckValueExpr(node);
      int16_t type = TypeOf(node);
      if (type != static_cast<int16_t>(TYPE_TRUTH_VALUE) && type != 0)
        Raise(MSG_COMPARISON_EXPECTED);
      break;
    }
  }
  // Both nodes get the truth type, since an inserted NOT has none yet; without a NOT they are the
  // same node.
  for (TreeNode* n : {node, result}) {
    n->type = TYPE_TRUTH_VALUE;
    n->scale = 0;
    SetLength(n, 1);
  }
  // Rows can be fetched by their note ids only when the condition, as it finally reads,
  // is the id equal to constants.
  if ((result->kind == NK_EQ || result->kind == NK_IN) && result == node) {
    uint16_t mode = DirectLookupKind(s_, node);
    if (mode) s_->directLookupMode = mode;
  }
}

// ---- column context

void Checker::CheckColumnContext(TreeNode* column, uint16_t scopeIndex) {
  // Scopes from frameBase upwards belong to the query being checked; a lower index means that the
  // column comes from an enclosing query.
  if (scopeIndex >= st().frameBase) {
    // A column of the query's own tables, whichever of them it is.
    if (FindAncestorOfKind(column, NK_HAVING, NK_QUERY_SPEC)) {
      // Even a grouping column must stand inside an aggregate here: HAVING dept = 1 is refused
      // although dept is in GROUP BY.
      if (!FindAggregateAbove(column)) Raise(MSG_HAVING_NEEDS_AGGREGATE);
    } else if (FindAncestorOfKind(column, NK_WHERE, NK_QUERY_SPEC)) {
      if (FindAggregateAbove(column)) Raise(MSG_AGGREGATE_IN_WHERE);
    }
    return;
  }
  if (!(st().flags & CF_SUBQUERY_PREDICATE)) return;
  bool inAggregate = FindAggregateAbove(column) != nullptr;
  // Without a HAVING anywhere above it, a correlated column just has to stay outside aggregates.
  if (!FindAncestorOfKind(column, NK_HAVING, NK_NO_KIND)) {
    if (inAggregate) Raise(MSG_AGGREGATE_IN_WHERE);
    return;
  }
  uint32_t qualifier = NameOf(GetChildNode(column, 1));
  uint32_t name = NameOf(GetChildNode(column, 2));
  // The counter steps down through the scopes while the loop climbs from query to query, until it
  // has visited the scope that owns the column.
  int counter = st().scopeTop - 1;
  bool lastHadGroupBy = false;
  for (TreeNode* spec = FindAncestorOfKind(column, NK_QUERY_SPEC, NK_NO_KIND);
       spec && counter >= scopeIndex;
       spec = FindAncestorOfKind(GetParentNode(spec), NK_QUERY_SPEC, NK_NO_KIND)) {
    TreeNode* groupBy = GetChildNode(spec, 4);
    lastHadGroupBy = HasEntriesOf(spec, 4);
    Children walk(groupBy);
    while (TreeNode* item = walk.Next()) {
      uint32_t itemQualifier = NameOf(GetChildNode(item, 1));
      // Inside an aggregate it is enough that a grouping item has the same qualifier. A plain
      // column must match by name as well and is then marked as a grouping column.
      if (inAggregate && itemQualifier == qualifier) return;
      if (itemQualifier == qualifier && NameOf(GetChildNode(item, 2)) == name) {
        column->blockIndex = static_cast<uint16_t>(MARK_GROUPING_COLUMN);
        return;
      }
    }
    if (counter == 0) break;
    --counter;
  }
  // The flag holds the state of the last query visited. If that query has no GROUP BY, the column
  // is accepted as it is.
  if (lastHadGroupBy) Raise(MSG_CORRELATED_NOT_GROUPED);
}

// ---- outer joins and views

void Checker::CheckOuterJoinCondition(TreeNode* tables, TreeNode* condition) {
  // The names by which a column may refer to the joined tables. An alias replaces the table name:
  // after t1 a, the qualifier a is known and t1 is not.
  std::vector<uint32_t> names;
  Children walk(tables);
  while (TreeNode* ref = walk.Next()) {
    TreeNode* correlation = GetChildNode(ref, 2);
    uint32_t alias = correlation ? NameOf(correlation) : kNone;
    names.push_back(alias != kNone ? alias : NameOf(GetChildNode(ref, 1)));
  }
  // An explicit stack replaces recursion. Boolean nodes are opened, comparisons are examined, and
  // other nodes are passed over without a check.
  std::vector<TreeNode*> pending{condition};
  while (!pending.empty()) {
    TreeNode* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    if (IsBooleanNode(node)) {
      Children children(node);
      while (TreeNode* child = children.Next()) pending.push_back(child);
      continue;
    }
    if (!IsComparisonNode(node)) continue;
    for (TreeNode* r = FindNextNodeOfKind(node, NK_COLUMN_REF, nullptr); r;
         r = FindNextNodeOfKind(node, NK_COLUMN_REF, r)) {
      uint32_t qualifier = NameOf(GetChildNode(r, 1));
      bool known = false;
      // Qualifiers are compared by their text and not by their pool ids.
      for (uint32_t n : names) known = known || SameText(n, qualifier);
      if (!known) Raise(MSG_OUTER_JOIN_FOREIGN_COLUMN, qualifier);
    }
  }
}

// Finds the two partners of an operation, picks the computed view column among them and gives it a
// type derived from the other. The type is written to all places that hold it and then carried to
// matching select items of the outermost query. Nothing changes, not even the descriptor, when
// neither partner is such a column.
void Checker::InferViewColumnType(TreeNode* node) {
  // A computed column of a view has no type of its own that the engine can trust: it takes the
  // type its partner in the operation gives it.
  const bool comparison =
      IsComparisonKind(node->kind) || node->kind == NK_BETWEEN || node->kind == NK_IN;
  TreeNode* a = nullptr;
  TreeNode* b = nullptr;
  bool bFromSubquery = false;
  if (IsAggregateNode(node)) {
    // The argument sits below the quantifier. An aggregate has one child, so it later takes the
    // branch without a partner.
    a = Unwrapped(GetChildNode(GetChildNode(node, 1), 1));
    b = GetLastChildNode(node);
  } else if (comparison) {
    a = Unwrapped(GetChildNode(node, 1));
    TreeNode* last = GetLastChildNode(node);
    // A subquery may be the last child itself or lie below ANY or ALL; its first select item is
    // then the partner.
    TreeNode* spec = IsQuerySpec(last) ? last : FindNextNodeOfKind(last, NK_QUERY_SPEC, nullptr);
    if (spec) {
      TreeNode* items = GetSelectItemList(spec);
      b = items ? Unwrapped(GetChildNode(GetChildNode(items, 1), 1)) : nullptr;
      bFromSubquery = true;
    } else {
      b = Unwrapped(last);
    }
  } else {
    a = GetChildNode(node, 1);
    b = GetLastChildNode(node);
  }
  auto isViewColumn = [&](TreeNode* n) {
    if (KindOf(n) != NK_COLUMN_REF) return false;
    uint32_t table = TableOfQualifier(NameOf(GetChildNode(n, 1)));
    // A qualifier that is not an alias is taken as the table name itself.
    if (table == kNone) table = NameOf(GetChildNode(n, 1));
    return FindViewEntry(c_, table, kLookupStatementIds) != kViewNotFound;
  };
  auto isComputed = [&](TreeNode* n) {
    ColumnRefInfo* info = GetColumnRefInfo(s_, n);
    return info && info->computed != 0;
  };
  bool aView = isViewColumn(a), bView = isViewColumn(b);
  bool both = false;
  TreeNode* column = nullptr;
  TreeNode* partner = nullptr;
  if (aView && bView && node->childCount == 2) {
    // Two view columns compared with each other give no usable type, so both stay as they are. In
    // arithmetic both are retyped.
    if (comparison) return;
    both = true;
    column = a;
    partner = b;
  } else if (aView) {
    column = a;
    partner = b;
  } else if (bView) {
    column = b;
    partner = a;
  } else {
    return;
  }
  if (!isComputed(column)) {
    // The computed column must be the one that is retyped. If it is the second of two view columns
    // they change roles; if neither is computed, nothing is done.
    if (!both || !isComputed(partner)) return;
    std::swap(column, partner);
  }

  // The type that remains when no branch below applies, as in v = ?, where the marker has nothing
  // to offer. In v + ? the arithmetic branch makes it DOUBLE instead.
  int16_t type = SQL_VARCHAR;
  uint16_t length = MaxVarcharLen();
  // A column reference keeps its type in three places: its own node, its reference info and its
  // name child. Its length is kept in the last two. Setting just some of them would leave readers
  // with different answers.
  auto setTyped = [&](TreeNode* n, int16_t t, uint16_t l) {
    if (!n) return;
    n->type = static_cast<uint16_t>(t);
    if (n->kind == NK_COLUMN_REF) {
      if (ColumnRefInfo* info = GetColumnRefInfo(s_, n)) {
        info->sqlType = static_cast<uint16_t>(t);
        info->length = l;
      }
      TreeNode* name = GetChildNode(n, 2);
      if (name) {
        name->type = static_cast<uint16_t>(t);
        SetLength(name, l);
      }
    } else {
      SetLength(n, l);
    }
  };
  auto setWithParent = [&](TreeNode* n, int16_t t, uint16_t l) {
    setTyped(n, t, l);
    TreeNode* parent = GetParentNode(n);
    if (KindOf(parent) == NK_VALUE_EXPR) setTyped(parent, t, l);
  };
  if (node->childCount == 1) {
    type = SQL_DOUBLE;
    length = 21;
  } else if (IsScalarValueNode(partner) && KindOf(partner) != NK_PARAMETER) {
    int16_t own = TypeOf(partner);
    if (IsNumericSqlType(own)) {
      // A numeric constant says that v is a number but not which kind: in v = 5 the column becomes
      // DOUBLE with length 21, not INTEGER.
      type = SQL_DOUBLE;
      length = 21;
    } else {
      type = own;
      // A text constant gives its type but not its length, so 'abc' does not limit the column to 3
      // characters.
      length = IsCharSqlType(own) ? MaxVarcharLen() : LengthOf(s_, partner);
    }
  } else if (KindOf(partner) == NK_COLUMN_REF && !both) {
    type = TypeOf(partner);
    length = LengthOf(s_, partner);
  } else if (IsArithmeticNode(partner) || IsAggregateNode(partner)) {
    type = TypeOf(partner);
    length = LengthOf(s_, partner);
  } else if (IsArithmeticNode(node)) {
    type = SQL_DOUBLE;
    length = 40;
    if (both) setTyped(partner, type, length);
  }
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(type);
  vd().length = length;
  setWithParent(column, type, length);

  // In the outermost query the select items that show the same column show it with its new
  // type, and their result columns are described again.
  if (!IsNumericSqlType(type)) return;
  TreeNode* spec = FindAncestorOfKind(node, NK_QUERY_SPEC, NK_NO_KIND);
  // Select lists are adjusted for the outermost query alone; an operation inside a subquery ends
  // here.
  if (!spec || FindAncestorOfKind(GetParentNode(spec), NK_QUERY_SPEC, NK_NO_KIND)) return;
  TreeNode* items = GetSelectItemList(spec);
  if (KindOf(items) != NK_SELECT_ITEMS) return;
  bool describe = items->offset == st().mainSelectList;
  uint16_t number = 0;
  Children walk(items);
  while (TreeNode* item = walk.Next()) {
    // Counted before any item is skipped, so the number stays the 1-based position of the result
    // column.
    ++number;
    if (item->kind != NK_SELECT_ITEM) continue;
    TreeNode* wrapper = GetChildNode(item, 1);
    TreeNode* value = Unwrapped(wrapper);
    bool held = false;
    for (TreeNode* ref = FindNextNodeOfKind(wrapper, NK_COLUMN_REF, nullptr); ref;
         ref = FindNextNodeOfKind(wrapper, NK_COLUMN_REF, ref)) {
      bool same = IsSameColumnRef(ref, column) ||
                  (both && !bFromSubquery && IsSameColumnRef(ref, partner));
      // The operands themselves are left out, since they may stand in the select list and have
      // already been handled.
      if (!same || ref == a || ref == b) continue;
      setWithParent(ref, type, length);
      held = true;
    }
    if (!held) continue;
    // The item was typed from an earlier view of the column. If v + 'x' was typed VARCHAR and v is
    // now DOUBLE, the two uses contradict each other.
    if (IsArithmeticNode(value) && TypeOf(value) != type) Raise(MSG_EXPRESSION_TYPES);
    if (KindOf(value) != NK_COLUMN_REF) {
      setWithParent(value, type, length);
      setTyped(item, type, length);
    }
    // Describing needs an existing result entry, so an item beyond the current count is skipped.
    if (describe && number <= s_->resultEntryCount) {
      ResetValueDescriptor();
      vd().sqlType = static_cast<uint16_t>(type);
      vd().length = length;
      DescribeResultColumn(item, number);
    }
  }
  // Describing used the descriptor, so the inferred type is put back for the caller.
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(type);
  vd().length = length;
}

}  // namespace checker
