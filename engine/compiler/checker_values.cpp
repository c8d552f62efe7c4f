// Semantic checker: values and search conditions (see checker.h).
//
// Every value node leaves with an SQL type, a length and a scale; every predicate with the
// truth-value type and length 1. A NOT is pushed down while the conditions are checked: over
// AND, OR and the comparisons it flips them (De Morgan, operator negation); over IN, BETWEEN,
// LIKE, IS NULL and EXISTS the negation stays as a NOT node (IS NULL swaps to IS NOT NULL),
// and two negations cancel.
#include <cstring>
#include <string>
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

constexpr int16_t kTypeChar = 1, kTypeNumeric = 2, kTypeDecimal = 3, kTypeInteger = 4,
                  kTypeSmallint = 5, kTypeFloat = 6, kTypeDate = 9, kTypeTime = 10,
                  kTypeTimestamp = 11, kTypeVarchar = 12, kTypeLongVarchar = -1, kTypeDouble = 8;
constexpr uint16_t kLongLiteral = 254;

bool IsComparisonKind(uint16_t kind) {
  switch (kind) {
    case NK_EQ:
    case NK_NE:
    case NK_LT:
    case NK_LE:
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
    case NK_NOT_GT:
      return true;
    default:
      return false;
  }
}

bool IsCharLiteralKind(uint16_t kind) {
  return kind == NK_CHAR_LITERAL || kind == NK_VARCHAR_LITERAL;
}

// The value below an NK_VALUE_EXPR, or the node itself.
TreeNode* Unwrapped(TreeNode* node) {
  if (node && node->kind == NK_VALUE_EXPR) return GetChildNode(node, 1);
  return node;
}

bool IsColumnKind(const TreeNode* node) {
  return node && (node->kind == NK_COLUMN_REF || node->kind == NK_COLUMN_NAME);
}

void SetLength(TreeNode* node, uint16_t length) {
  node->extra = (node->extra & 0xFFFF0000u) | length;
}

}  // namespace

// ---- values

void Checker::CheckValueExpr(TreeNode* node) {
  if (!node) Raise(MSG_INVALID_ARITHMETIC);
  ResetValueDescriptor();
  ColumnInfo& d = vd();
  bool constant = false;
  uint16_t literalLength = static_cast<uint16_t>(node->extra & 0xFFFF);
  switch (node->kind) {
    case NK_CHAR_LITERAL:
      d.sqlType = kTypeChar;
      d.length = literalLength;
      constant = true;
      break;
    case NK_VARCHAR_LITERAL:
      d.sqlType = kTypeVarchar;
      d.length = literalLength;
      constant = true;
      break;
    case NK_NUMERIC_LITERAL:
      d.sqlType = kTypeNumeric;
      d.length = literalLength;
      constant = true;
      break;
    case NK_DECIMAL_LITERAL:
      d.sqlType = kTypeDecimal;
      d.length = literalLength;
      constant = true;
      break;
    case NK_INTEGER_LITERAL:
      d.sqlType = kTypeInteger;
      d.length = literalLength;
      constant = true;
      break;
    case NK_SMALLINT_LITERAL:
      d.sqlType = kTypeSmallint;
      d.length = literalLength;
      constant = true;
      break;
    case NK_FLOAT_LITERAL: {
      // Converted from a copy: the literal's text in the pool stays as written.
      std::string text = TextOf(node->firstChild);
      double value = 0;
      if (!ParseDoubleText(text.c_str(), &value)) Raise(MSG_FLOAT_OUT_OF_RANGE);
      d.sqlType = kTypeFloat;
      d.length = literalLength;
      constant = true;
      break;
    }
    case NK_DATE_LITERAL:
      if (!IsDateText(TextOf(node->firstChild).c_str())) Raise(MSG_INVALID_DATETIME);
      d.sqlType = kTypeDate;
      d.length = 10;
      constant = true;
      break;
    case NK_TIME_LITERAL:
      if (!IsTimeText(TextOf(node->firstChild).c_str())) Raise(MSG_INVALID_DATETIME);
      d.sqlType = kTypeTime;
      d.length = 8;
      constant = true;
      break;
    case NK_TIMESTAMP_LITERAL:
      if (!IsTimestampText(TextOf(node->firstChild).c_str())) Raise(MSG_INVALID_DATETIME);
      d.sqlType = kTypeTimestamp;
      d.length = 19;
      constant = true;
      break;
    case NK_USER:
      d.sqlType = kTypeChar;
      d.length = 255;
      break;
    case NK_NULL:
    case NK_NOT_NULL:
      break;
    case NK_PARAMETER:
      s_->parameterMarkerCount = static_cast<uint16_t>(s_->parameterMarkerCount + 1);
      node->blockIndex = static_cast<uint16_t>(-static_cast<int32_t>(s_->parameterMarkerCount));
      st().flags |= CF_PARAMETERS;
      break;
    case NK_COLUMN_NAME:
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
      FailNotBuilt("the checks of scalar functions");
    default:
      Raise(MSG_INVALID_ARITHMETIC);
  }
  if (constant) node->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
  StoreValueDescriptor(node);
}

void Checker::CheckArithmetic(TreeNode* node) {
  bool unary = node->childCount == 1;
  CheckValueExpr(GetChildNode(node, 1));
  if (!unary) CheckValueExpr(GetChildNode(node, 2));
  if (st().tableKindMark != kBoundNoView) InferViewColumnType(node);
  TreeNode* left = GetChildNode(node, 1);
  TreeNode* right = unary ? nullptr : GetChildNode(node, 2);
  int16_t resultType = kTypeDouble;
  uint16_t resultLength = 21;
  if (unary) {
    if (KindOf(left) == NK_PARAMETER && TypeOf(left) == 0) Raise(MSG_ILLEGAL_MARKER);
    if (!IsNumericSqlType(TypeOf(left))) Raise(MSG_INVALID_UNARY_OPERATOR);
  } else {
    bool leftUntyped = TypeOf(left) == 0, rightUntyped = TypeOf(right) == 0;
    if (KindOf(left) == NK_PARAMETER && KindOf(right) == NK_PARAMETER && leftUntyped &&
        rightUntyped)
      Raise(MSG_ILLEGAL_MARKER);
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
    for (int16_t t : {kTypeDate, kTypeTime, kTypeTimestamp})
      if (!dateTime && (lt == t || rt == t)) dateTime = t;
    if (IsShortCharSqlType(lt) && IsShortCharSqlType(rt)) {
      if (node->kind != NK_PLUS) Raise(MSG_EXPRESSION_TYPES);
      if (longLiteral(left) || longLiteral(right)) Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
      resultType = kTypeVarchar;
      resultLength = MaxVarcharLen();
    } else if (dateTime) {
      uint16_t dateTimeLength = dateTime == kTypeDate ? 10 : dateTime == kTypeTime ? 8 : 19;
      if (!IsTypeAssignable(lt, rt)) {
        bool leftIsDate = IsDateTimeSqlType(lt);
        bool ok = (node->kind == NK_PLUS && ((leftIsDate && IsNumericSqlType(rt)) ||
                                             (IsNumericSqlType(lt) && IsDateTimeSqlType(rt)))) ||
                  (node->kind == NK_MINUS && leftIsDate && IsNumericSqlType(rt));
        if (!ok) Raise(MSG_EXPRESSION_TYPES);
        resultType = leftIsDate ? lt : rt;
        resultLength = dateTimeLength;
      } else {
        if (node->kind != NK_MINUS) Raise(MSG_EXPRESSION_TYPES);
        bool anyTimestamp = lt == kTypeTimestamp || rt == kTypeTimestamp;
        for (TreeNode* operand : {left, right}) {
          if (TypeOf(operand) == kTypeChar) {
            std::string text = TextOf(operand->firstChild);
            bool valid = dateTime == kTypeDate   ? IsDateText(text.c_str())
                         : dateTime == kTypeTime ? IsTimeText(text.c_str())
                                                 : IsTimestampText(text.c_str());
            if (!valid) Raise(MSG_EXPRESSION_TYPES);
          }
        }
        if (!(dateTime != kTypeTimestamp && anyTimestamp)) {
          for (TreeNode* operand : {left, right}) operand->type = static_cast<uint16_t>(dateTime);
        }
        resultType = kTypeFloat;
        resultLength = 21;
      }
    } else if (!IsNumericSqlType(lt) || !IsNumericSqlType(rt)) {
      Raise(MSG_EXPRESSION_TYPES);
    }
  }
  ResetValueDescriptor();
  vd().sqlType = static_cast<uint16_t>(resultType);
  vd().length = resultLength;
}

void Checker::CheckAggregate(TreeNode* node) {
  TreeNode* items = FindAncestorOfKind(node, NK_SELECT_ITEMS, NK_QUERY_SPEC);
  if (items) {
    ++st().aggregateCount;
    uint16_t root = RootKind();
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
    InsertParentNode(s_, GetChildNode(quantifier, 1), NK_VALUE_EXPR);
    distinct = false;
  }
  int16_t argumentType = 0;
  uint16_t argumentLength = 0;
  if (!star) {
    TreeNode* argument = GetChildNode(quantifier, 1);
    if (distinct) {
      if (!IsColumnKind(argument)) Raise(MSG_DISTINCT_NEEDS_COLUMN);
      CheckValueExpr(argument);
      argument = GetChildNode(quantifier, 1);
    } else {
      TreeNode* value = Unwrapped(argument);
      if (FindAggregateBelow(value, NK_NO_KIND)) Raise(MSG_NESTED_AGGREGATE);
      if (argument && argument->kind == NK_VALUE_EXPR)
        CheckNode(argument);
      else
        CheckValueExpr(argument);
      argument = GetChildNode(quantifier, 1);
    }
    TreeNode* value = Unwrapped(argument);
    argumentType = TypeOf(value);
    argumentLength = LengthOf(s_, value);
    if (kind == NK_COUNT && !distinct && argumentType == static_cast<int16_t>(TYPE_TRUTH_VALUE))
      Raise(MSG_BAD_AGGREGATE_ARGUMENT);
    TreeNode* firstColumn = FindNextNodeOfKind(argument, NK_COLUMN_REF, nullptr);
    if (!firstColumn) Raise(MSG_AGGREGATE_WITHOUT_COLUMN);
    for (TreeNode* r = firstColumn; r; r = FindNextNodeOfKind(argument, NK_COLUMN_REF, r)) {
      uint32_t column = NameOf(GetChildNode(r, 2));
      if ((kind == NK_AVG || kind == NK_SUM) && !IsNumericSqlType(TypeOf(r)))
        Raise(MSG_EXPRESSION_TYPES, column);
      if (r->markA == kMarkYes && (kind == NK_COUNT || TextOf(column) != "NoteID"))
        Raise(MSG_INTERNAL_FIELD_OPERATION, column);
    }
    if (st().tableKindMark != kBoundNoView && (kind == NK_AVG || kind == NK_SUM) &&
        KindOf(value) == NK_COLUMN_REF)
      InferViewColumnType(node);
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
    vd().sqlType = kTypeInteger;
    vd().length = 21;
  } else {
    vd().sqlType = static_cast<uint16_t>(argumentType);
    vd().length = (kind == NK_AVG || kind == NK_SUM) ? 21 : argumentLength;
  }
  vd().scale = 0;
}

// ---- conditions

int Checker::CheckOperandTypes(TreeNode* left, TreeNode* right) {
  if (!left || !right) return 1;
  bool leftTyped = TypeOf(left) != 0, rightTyped = TypeOf(right) != 0;
  if (!leftTyped) {
    if ((KindOf(Unwrapped(left)) == NK_PARAMETER) ||
        (KindOf(Unwrapped(right)) == NK_PARAMETER && !rightTyped))
      Raise(MSG_ILLEGAL_MARKER);
  }
  if (leftTyped && rightTyped && GetComparisonResultType(s_, left, right) == 0) {
    if (FindAncestorOfKind(left, NK_ASSIGNMENT, NK_NO_KIND)) Raise(MSG_VALUE_TYPE_MISMATCH);
    Raise(MSG_COMPARISON_TYPES);
  }
  return 1;
}

void Checker::CheckSubqueryOperand(TreeNode* predicate, TreeNode* right) {
  TreeNode* quantifier = nullptr;
  TreeNode* subquery = right;
  if (right->kind == NK_ANY || right->kind == NK_ALL) {
    quantifier = right;
    subquery = GetChildNode(right, 1);
  }
  uint32_t savedFlags = st().flags & CF_SUBQUERY_PREDICATE;
  st().flags |= CF_SUBQUERY_PREDICATE;
  TreeNode* items = GetSelectItemList(subquery);
  if (quantifier && !HasEntriesOf(subquery, 4) && items &&
      FindAggregateBelow(GetChildNode(items, 1), NK_NO_KIND))
    DissolveTreeNode(s_, quantifier);
  if (items && items->kind == NK_SELECT_ITEMS && items->childCount > 1)
    Raise(MSG_SUBQUERY_ONE_COLUMN);
  CheckNode(subquery);
  items = GetSelectItemList(subquery);
  TreeNode* first = items && items->kind == NK_SELECT_ITEMS ? GetChildNode(items, 1) : nullptr;
  if (first && first->kind == NK_SELECT_ITEM)
    CheckOperandTypes(GetChildNode(predicate, 1), Unwrapped(GetChildNode(first, 1)));
  // The subquery is kept even when its item is a constant: replacing it by the item would
  // change what an empty or many-row subquery means.
  st().flags = (st().flags & ~CF_SUBQUERY_PREDICATE) | savedFlags;
}

void Checker::CheckComparison(TreeNode* node) {
  bool like = node->kind == NK_LIKE;
  TreeNode* left = GetChildNode(node, 1);
  CheckNode(left);
  left = GetChildNode(node, 1);
  if (TypeOf(left) == kTypeLongVarchar && !like) Raise(MSG_RICH_TEXT_COMPARED);
  TreeNode* leftValue = Unwrapped(left);
  if (IsCharLiteralKind(KindOf(leftValue)) && LengthOf(s_, leftValue) > kLongLiteral)
    Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
  TreeNode* right = GetChildNode(node, 2);
  if (!right) Raise(MSG_COMPARISON_EXPECTED);
  if (right->kind == NK_VALUE_EXPR) {
    CheckNode(right);
    right = GetChildNode(node, 2);
    TreeNode* rightValue = Unwrapped(right);
    if (IsCharLiteralKind(KindOf(rightValue)) && LengthOf(s_, rightValue) > kLongLiteral)
      Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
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
    if ((right->kind == NK_ANY || right->kind == NK_ALL) && !IsQuerySpec(GetChildNode(right, 1)))
      FailNotBuilt("a quantified comparison over a value list");
    CheckSubqueryOperand(node, right);
    return;
  } else if (right->kind == NK_IN_LIST) {
    Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
  right = GetChildNode(node, 2);
  if (TypeOf(right) == kTypeLongVarchar && !like) Raise(MSG_RICH_TEXT_COMPARED);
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
  if (KindOf(where) != NK_WHERE) return 0;
  TreeNode* owner = GetParentNode(where);
  if (IsQuerySpec(owner)) {
    TreeNode* from = GetChildNode(owner, 1);
    if (!from || from->blockIndex != 1) return 0;
  } else if (KindOf(owner) != NK_DELETE && KindOf(owner) != NK_UPDATE) {
    return 0;
  }
  TreeNode* left = Unwrapped(GetChildNode(predicate, 1));
  if (KindOf(left) != NK_COLUMN_REF || left->markA != kMarkYes) return 0;
  TreeNode* right = GetChildNode(predicate, 2);
  if (predicate->kind == NK_EQ) {
    if (!IsScalarValueNode(Unwrapped(right))) return 0;
  } else if (predicate->kind == NK_IN && KindOf(right) == NK_IN_LIST) {
    Children walk(right);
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

void Checker::CheckPredicate(TreeNode* node, bool negate) {
  if (!node) Raise(MSG_COMPARISON_EXPECTED);
  ResetValueDescriptor();
  TreeNode* result = node;
  uint16_t kind = node->kind;
  switch (kind) {
    case NK_AND:
    case NK_OR: {
      CheckPredicate(GetChildNode(node, 1), negate);
      CheckPredicate(GetChildNode(node, 2), negate);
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
      if (IsQuerySpec(right) && (HasEntriesOf(right, 4) || HasEntriesOf(right, 5)))
        Raise(MSG_GROUPED_COMPARISON_SUBQUERY);
      CheckComparison(node);
      if (negate) result = NegatePredicateNode(s_, node);
      break;
    }
    case NK_BETWEEN: {
      for (uint16_t i = 1; i <= 3; ++i) CheckNode(GetChildNode(node, i));
      if (st().tableKindMark != kBoundNoView) InferViewColumnType(node);
      TreeNode* value = GetChildNode(node, 1);
      TreeNode* low = GetChildNode(node, 2);
      TreeNode* high = GetChildNode(node, 3);
      CheckOperandTypes(value, high);
      CheckOperandTypes(value, low);
      bool anyLong = false, longLiteral = false;
      for (TreeNode* n : {value, low, high}) {
        if (TypeOf(n) == kTypeLongVarchar) anyLong = true;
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
        if (TypeOf(left) == kTypeLongVarchar) Raise(MSG_RICH_TEXT_COMPARED);
        Children walk(right);
        while (TreeNode* element = walk.Next()) {
          CheckValueExpr(element);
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
      if (negate) result = InsertParentNode(s_, node, NK_NOT);
      CheckValueExpr(node);
      int16_t type = TypeOf(node);
      if (type != static_cast<int16_t>(TYPE_TRUTH_VALUE) && type != 0)
        Raise(MSG_COMPARISON_EXPECTED);
      break;
    }
  }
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
  if (scopeIndex >= st().frameBase) {
    // A column of the query's own tables, whichever of them it is.
    if (FindAncestorOfKind(column, NK_HAVING, NK_QUERY_SPEC)) {
      if (!FindAggregateAbove(column)) Raise(MSG_HAVING_NEEDS_AGGREGATE);
    } else if (FindAncestorOfKind(column, NK_WHERE, NK_QUERY_SPEC)) {
      if (FindAggregateAbove(column)) Raise(MSG_AGGREGATE_IN_WHERE);
    }
    return;
  }
  if (!(st().flags & CF_SUBQUERY_PREDICATE)) return;
  bool inAggregate = FindAggregateAbove(column) != nullptr;
  if (!FindAncestorOfKind(column, NK_HAVING, NK_NO_KIND)) {
    if (inAggregate) Raise(MSG_AGGREGATE_IN_WHERE);
    return;
  }
  uint32_t qualifier = NameOf(GetChildNode(column, 1));
  uint32_t name = NameOf(GetChildNode(column, 2));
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
      if (inAggregate && itemQualifier == qualifier) return;
      if (itemQualifier == qualifier && NameOf(GetChildNode(item, 2)) == name) {
        column->blockIndex = static_cast<uint16_t>(MARK_GROUPING_COLUMN);
        return;
      }
    }
    if (counter == 0) break;
    --counter;
  }
  if (lastHadGroupBy) Raise(MSG_CORRELATED_NOT_GROUPED);
}

// ---- outer joins and views

void Checker::CheckOuterJoinCondition(TreeNode* tables, TreeNode* condition) {
  std::vector<uint32_t> names;
  Children walk(tables);
  while (TreeNode* ref = walk.Next()) {
    TreeNode* correlation = GetChildNode(ref, 2);
    uint32_t alias = correlation ? NameOf(correlation) : kNone;
    names.push_back(alias != kNone ? alias : NameOf(GetChildNode(ref, 1)));
  }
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
      for (uint32_t n : names) known = known || SameText(n, qualifier);
      if (!known) Raise(MSG_OUTER_JOIN_FOREIGN_COLUMN, qualifier);
    }
  }
}

void Checker::InferViewColumnType(TreeNode* node) {
  // Only a computed column of a view is retyped from its partner; find whether one takes part.
  TreeNode* a = nullptr;
  TreeNode* b = nullptr;
  if (IsAggregateNode(node)) {
    a = Unwrapped(GetChildNode(GetChildNode(node, 1), 1));
    b = GetLastChildNode(node);
  } else if (IsComparisonKind(node->kind) || node->kind == NK_BETWEEN || node->kind == NK_IN) {
    a = Unwrapped(GetChildNode(node, 1));
    TreeNode* last = GetLastChildNode(node);
    TreeNode* spec = FindNextNodeOfKind(last, NK_QUERY_SPEC, nullptr);
    if (IsQuerySpec(last)) spec = last;
    b = spec ? Unwrapped(GetChildNode(GetChildNode(GetSelectItemList(spec), 1), 1))
             : Unwrapped(last);
  } else {
    a = GetChildNode(node, 1);
    b = GetLastChildNode(node);
  }
  auto computedViewColumn = [&](TreeNode* n) {
    if (KindOf(n) != NK_COLUMN_REF) return false;
    uint32_t table = TableOfQualifier(NameOf(GetChildNode(n, 1)));
    if (table == kNone) table = NameOf(GetChildNode(n, 1));
    if (FindViewEntry(c_, table, kLookupStatementIds) == kViewNotFound) return false;
    ColumnRefInfo* info = GetColumnRefInfo(s_, n);
    return info && info->computed != 0;
  };
  if (computedViewColumn(a) || computedViewColumn(b))
    FailNotBuilt("typing a computed view column from its partner");
}

}  // namespace checker
