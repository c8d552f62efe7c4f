// The optimizer's subquery rewrites (see optimizer.h).
//
// Before a subquery of a condition gets its block, EXISTS and most quantified comparisons are
// rewritten into forms the executor evaluates with one aggregate value per subquery run:
//   EXISTS (s)        0 < (SELECT COUNT(*) ...)      NOT EXISTS (s)  0 = (SELECT COUNT(*) ...)
//   x = ANY (s)       x IN (s)                       x <> ALL (s)    NOT (x IN (s))
//   x > ANY (s)       x > (SELECT MIN(v) ...)        x > ALL (s)     x > (SELECT MAX(v) ...)
//   x < ANY (s)       x < (SELECT MAX(v) ...)        x < ALL (s)     x < (SELECT MIN(v) ...)
//   x = ALL (s)       NOT EXISTS (s WHERE ... AND x <> v), then as EXISTS
// x <> ANY (s) stays a quantified comparison: some row must differ, which no single aggregate
// tells. A subquery with GROUP BY keeps its quantifier in the ordering comparisons. The block
// the subquery gets records the predicate it serves; for ALL the executor reads a subquery
// without rows as true.
#include <cstdio>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/optimizer_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"

namespace optimizer {

namespace {

constexpr uint16_t kSqlInteger = 4;
constexpr uint16_t kCountLength = 10;

uint16_t KindOf(const TreeNode* node) {
  return node ? node->kind : static_cast<uint16_t>(NK_NO_KIND);
}

void SetTypeAndLength(TreeNode* node, uint16_t type, uint16_t length) {
  node->type = type;
  node->extra = (node->extra & 0xFFFF0000u) | length;
}

TreeNode* NewNode(StatementBlock* s, NodeKind kind, uint16_t type, uint16_t length) {
  TreeNode* node = AllocTreeNode(s, kind);
  SetTypeAndLength(node, type, length);
  return node;
}

TreeNode* Wrap(StatementBlock* s, TreeNode* node, NodeKind kind, uint16_t type, uint16_t length) {
  TreeNode* wrapper = InsertParentNode(s, node, kind);
  SetTypeAndLength(wrapper, type, length);
  return wrapper;
}

// Makes the subquery's select list the one item COUNT(*). Whether a row exists does not depend
// on the values selected: counting a selected value would skip the rows where it is NULL.
void SelectCountOfRows(StatementBlock* s, TreeNode* subquery) {
  TreeNode* quantifier = GetChildNode(GetChildNode(subquery, 2), 1);
  TreeNode* first = GetChildNode(quantifier, 1);
  if (!quantifier || !first) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  quantifier->kind = NK_ALL_ROWS;
  if (first->kind == NK_STAR) {
    TreeNode* count = Wrap(s, first, NK_COUNT, kSqlInteger, kCountLength);
    TreeNode* value = Wrap(s, count, NK_VALUE_EXPR, kSqlInteger, kCountLength);
    TreeNode* item = Wrap(s, value, NK_SELECT_ITEM, kSqlInteger, kCountLength);
    Wrap(s, item, NK_SELECT_ITEMS, kSqlInteger, kCountLength);
    return;
  }
  TreeNode* item = GetChildNode(first, 1);
  TreeNode* wrapper = GetChildNode(item, 1);
  TreeNode* value = GetChildNode(wrapper, 1);
  if (KindOf(first) != NK_SELECT_ITEMS || KindOf(wrapper) != NK_VALUE_EXPR || !value)
    RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  // The items after the first go: the count is all the executor reads.
  std::vector<TreeNode*> others;
  for (uint16_t i = 2; i <= first->childCount; ++i) others.push_back(GetChildNode(first, i));
  for (TreeNode* other : others) {
    DetachTreeNode(s, other);
    FreeSubtree(other);
  }
  TreeNode* count = NewNode(s, NK_COUNT, kSqlInteger, kCountLength);
  AppendChildNode(count, NewNode(s, NK_STAR, 0, 0));
  ReplaceTreeNode(value, count, 1);
  FreeSubtree(value);
  SetTypeAndLength(wrapper, kSqlInteger, kCountLength);
  SetTypeAndLength(item, kSqlInteger, kCountLength);
}

// The first select item's value v becomes the aggregate over v; false when the subquery has no
// item to wrap.
bool WrapFirstItem(StatementBlock* s, NodeKind aggregate, TreeNode* subquery) {
  TreeNode* item = FirstSelectItem(subquery);
  TreeNode* wrapper = item ? GetChildNode(item, 1) : nullptr;
  if (KindOf(wrapper) != NK_VALUE_EXPR) return false;
  uint16_t type = wrapper->type, length = static_cast<uint16_t>(wrapper->extra & 0xFFFF);
  TreeNode* rows = InsertParentNode(s, wrapper, NK_ALL_ROWS);
  TreeNode* node = Wrap(s, rows, aggregate, type, length);
  Wrap(s, node, NK_VALUE_EXPR, type, length);
  return true;
}

// The quantifier over the subquery gives way to the subquery itself.
void DropQuantifier(TreeNode* quantifier, TreeNode* subquery) {
  ReplaceTreeNode(quantifier, subquery, 1);
}

// A table of the subquery that shares its correlation name with a column of the outer operand
// gets a generated alias, so that the comparison moved into the subquery still reaches the
// outer table.
void MakeSubqueryAlias(StatementBlock* s, TreeNode* outer, TreeNode* subquery, TreeNode* value) {
  std::vector<TreeNode*> refs;
  for (TreeNode* r = FindNextNodeOfKind(outer, NK_COLUMN_REF, nullptr); r;
       r = FindNextNodeOfKind(outer, NK_COLUMN_REF, r))
    refs.push_back(r);
  for (TreeNode* r : refs) {
    uint32_t qualifier = QualifierOf(r);
    TreeNode* firstValueRef = FindNextNodeOfKind(value, NK_COLUMN_REF, nullptr);
    bool clash = firstValueRef == nullptr;
    for (TreeNode* v = firstValueRef; v && !clash; v = FindNextNodeOfKind(value, NK_COLUMN_REF, v))
      clash = QualifierOf(v) == qualifier;
    if (!clash) continue;
    TreeNode* from = GetChildNode(subquery, 1);
    std::vector<TreeNode*> tables;
    for (TreeNode* t = FindNextNodeOfKind(from, NK_TABLE_REF, nullptr); t;
         t = FindNextNodeOfKind(from, NK_TABLE_REF, t))
      tables.push_back(t);
    for (TreeNode* t : tables) {
      TreeNode* correlation = GetLastChildNode(t);
      bool aliased = KindOf(correlation) == NK_CORRELATION_NAME && correlation->childCount > 0;
      uint32_t name = aliased ? GetFirstChildValue(correlation) : GetFirstGrandchildValue(t);
      if (name != qualifier) continue;
      char text[32];
      std::snprintf(text, sizeof text, "$SQLAA%-d", static_cast<int>(s->checker.aliasCounter++));
      uint32_t alias = InternStatementIdentifier(s, text);
      if (aliased) {
        GetChildNode(correlation, 1)->firstChild = alias;
      } else {
        if (KindOf(correlation) != NK_CORRELATION_NAME)
          RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
        TreeNode* identifier = NewNode(s, NK_IDENTIFIER, 0, 0);
        identifier->firstChild = alias;
        identifier->extra = static_cast<uint32_t>(std::string(text).size());
        AppendChildNode(correlation, identifier);
      }
      RenameQualifier(s, subquery, qualifier, alias, 0);
      // A value without columns names no table: the first table of the name is taken.
      if (!firstValueRef) break;
    }
  }
}

// x = ALL (s) becomes NOT EXISTS (s WHERE ... AND x <> v), then a count.
void RewriteAllAsExists(StatementBlock* s, TreeNode* comparison, TreeNode* quantifier,
                        TreeNode* subquery) {
  comparison->kind = NK_NE;
  DetachTreeNode(s, quantifier);
  quantifier->kind = NK_EXISTS;
  quantifier->type = TYPE_TRUTH_VALUE;
  ReplaceTreeNode(comparison, quantifier, 0);
  TreeNode* negation = InsertParentNode(s, quantifier, NK_NOT);
  negation->type = TYPE_TRUTH_VALUE;

  TreeNode* item = FirstSelectItem(subquery);
  TreeNode* wrapper = item ? GetChildNode(item, 1) : nullptr;
  if (KindOf(wrapper) != NK_VALUE_EXPR) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  MakeSubqueryAlias(s, GetChildNode(comparison, 1), subquery, GetChildNode(wrapper, 1));
  TreeNode* copy = CopySubtree(s, wrapper);
  // The copy's columns are bound again where it now stands.
  if (copy->kind == NK_COLUMN_REF) copy->blockIndex = 0;
  for (TreeNode* r = FindNextNodeOfKind(copy, NK_COLUMN_REF, nullptr); r;
       r = FindNextNodeOfKind(copy, NK_COLUMN_REF, r))
    r->blockIndex = 0;
  copy->nextSibling = kNone;
  AppendChildNode(comparison, copy);

  TreeNode* where = GetChildNode(subquery, 3);
  if (KindOf(where) != NK_WHERE) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  comparison->nextSibling = kNone;
  if (where->childCount > 0) {
    TreeNode* both = InsertParentNode(s, GetChildNode(where, 1), NK_AND);
    both->type = TYPE_TRUTH_VALUE;
    AppendChildNode(both, comparison);
  } else {
    AppendChildNode(where, comparison);
  }
  RewriteExists(s, quantifier);
}

}  // namespace

void RewriteExists(StatementBlock* s, TreeNode* exists) {
  NextQueryBlock(s)->subqueryPredicateKind = NK_EXISTS;
  TreeNode* subquery = GetChildNode(exists, 1);
  if (KindOf(subquery) != NK_QUERY_SPEC) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  TreeNode* literal = NewNode(s, NK_INTEGER_LITERAL, kSqlInteger, kCountLength);
  literal->firstChild = InternStatementIdentifier(s, "0");
  TreeNode* zero = NewNode(s, NK_VALUE_EXPR, kSqlInteger, kCountLength);
  AppendChildNode(zero, literal);
  SelectCountOfRows(s, subquery);
  TreeNode* parent = GetParentNode(exists);
  if (KindOf(parent) == NK_NOT) {
    exists->kind = NK_EQ;
    DissolveTreeNode(s, parent);
  } else {
    exists->kind = NK_LT;
  }
  ReplaceTreeNode(subquery, zero, 0);
  AppendChildNode(exists, subquery);
}

void RewriteQuantified(StatementBlock* s, TreeNode* quantifier, TreeNode* subquery) {
  TreeNode* comparison = GetParentNode(quantifier);
  if (!comparison) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  bool any = quantifier->kind == NK_ANY;
  uint16_t kind = quantifier->kind;
  bool grouped = HasClauseEntries(subquery, 4);
  NextQueryBlock(s);
  switch (comparison->kind) {
    case NK_EQ:
      if (any) {
        comparison->kind = NK_IN;
        DropQuantifier(quantifier, subquery);
        kind = NK_IN;
      } else {
        TreeNode* value = FirstSelectItemValue(subquery);
        if (value && SignedBlockIndex(value) != MARK_CONSTANT)
          RewriteAllAsExists(s, comparison, quantifier, subquery);
      }
      break;
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
      if (!grouped && WrapFirstItem(s, any ? NK_MIN : NK_MAX, subquery))
        DropQuantifier(quantifier, subquery);
      break;
    case NK_LT:
    case NK_LE:
    case NK_NOT_GT:
      if (!grouped && WrapFirstItem(s, any ? NK_MAX : NK_MIN, subquery))
        DropQuantifier(quantifier, subquery);
      break;
    case NK_NE:
      // <> ALL: no row equals, which is NOT IN; <> ANY keeps its quantifier.
      if (!any) {
        comparison->kind = NK_IN;
        DropQuantifier(quantifier, subquery);
        TreeNode* negation = InsertParentNode(s, comparison, NK_NOT);
        negation->type = TYPE_TRUTH_VALUE;
        kind = NK_NOT;
      }
      break;
    default:
      break;
  }
  s->queryBlocks[s->plan.queryBlockCount].subqueryPredicateKind = kind;
}

bool IsMaterializedTarget(StatementBlock* s, uint16_t step, uint32_t tableName) {
  for (uint16_t e = 0; e < step && e < s->plan.stepExtentCount; ++e)
    if (s->stepExtents[e].materializedTarget == tableName) return true;
  return false;
}

}  // namespace optimizer
