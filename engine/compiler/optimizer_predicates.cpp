// The optimizer's analysis of WHERE, HAVING and ORDER BY (see optimizer.h).
//
// Each comparison of a condition is classified while its block is registered: a column
// against a value restricts the column's table (a 'W' use), a column against a column joins
// two tables (partner uses in both tables' list 0; an equality between plain operands outside
// an OR also a 'J' use in each list 3), and a predicate over no column is marked constant.
// A subquery is rewritten first where that is needed (optimizer_subquery.cpp) and then gets a
// block of its own, which records the kind of predicate it serves. Equality joins of NoteID
// with NoteRef between a document table and its responses link the two tables.
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/optimizer_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"

namespace optimizer {

namespace {

uint16_t KindOf(const TreeNode* node) {
  return node ? node->kind : static_cast<uint16_t>(NK_NO_KIND);
}

TreeNode* FirstColumnRef(TreeNode* node) {
  return FindNextNodeOfKind(node, NK_COLUMN_REF, nullptr);
}


bool NameIs(StatementBlock* s, uint32_t id, const char* text) {
  const char* name = GetStatementIdentifier(s, id);
  return name && std::strcmp(name, text) == 0;
}

// The subquery the right side of a comparison holds: directly, or under ANY or ALL.
TreeNode* RightSubquery(TreeNode* right) {
  if (KindOf(right) == NK_QUERY_SPEC) return right;
  if (KindOf(right) == NK_ANY || KindOf(right) == NK_ALL) {
    TreeNode* inner = GetChildNode(right, 1);
    if (KindOf(inner) == NK_QUERY_SPEC) return inner;
  }
  return nullptr;
}

// The predicate does not depend on a column: its value is fixed for the statement.
void MarkConstantPredicate(TreeNode* predicate) {
  if (!FirstColumnRef(GetChildNode(predicate, 1)))
    predicate->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
}

// On a database with a full-text index, a restriction the full-text search can serve marks its
// table. 0 when marked, else 100.
int MarkKeyRestriction(StatementBlock* s, TreeNode* predicate) {
  uint16_t i = 0;
  Children walk(predicate);
  while (TreeNode* operand = walk.Next())
    if (++i > 1 && FirstColumnRef(operand)) return 100;
  TreeNode* column = OperandValue(GetChildNode(predicate, 1));
  if (KindOf(column) != NK_COLUMN_REF || predicate->kind == NK_NE) return 100;
  if (IsCharSqlType(static_cast<int16_t>(column->type)) && predicate->kind != NK_EQ &&
      predicate->kind != NK_IN)
    return 100;
  JoinPlanEntry* e = FindJoinPlanEntry(s, QualifierOf(column), s->plan.currentBlock);
  if (!e) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  e->fullTextKey = 1;
  return 0;
}

void AnalyzeJoinPredicate(StatementBlock* s, TreeNode* comparison, TreeNode* lc, TreeNode* rc) {
  if (QualifierOf(lc) == QualifierOf(rc)) return;
  TreeNode* right = GetLastChildNode(comparison);
  bool rightSubquery = FindNextNodeOfKind(right, NK_QUERY_SPEC, nullptr) != nullptr ||
                       KindOf(right) == NK_QUERY_SPEC;
  PlanWorkspace& w = s->plan;
  JoinPlanEntry* L = FindJoinPlanEntry(s, QualifierOf(lc), w.currentBlock);
  int16_t from = rightSubquery ? static_cast<int16_t>(w.queryBlockCount - 1) : w.currentBlock;
  JoinPlanEntry* R = FindJoinPlanEntry(s, QualifierOf(rc), from);
  if (!L || !R) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  if (L == R) return;
  bool direct = OperandValue(GetChildNode(comparison, 1)) == lc && OperandValue(right) == rc;
  if (comparison->kind == NK_EQ && direct && !IsUnderOr(comparison)) {
    AddColumnUse(s, ColumnNameOf(lc), lc, ListOffset(L->clauseLists, CL_JOIN), 'J', 0);
    AddColumnUse(s, ColumnNameOf(rc), rc, ListOffset(R->clauseLists, CL_JOIN), 'J', 0);
    JoinPlanEntry* parent = nullptr;
    JoinPlanEntry* child = nullptr;
    uint32_t ln = ColumnNameOf(lc), rn = ColumnNameOf(rc);
    if (NameIs(s, ln, "NoteID") && NameIs(s, rn, "NoteRef") && IsResponseFormPair(*L, *R)) {
      parent = L;
      child = R;
    } else if (NameIs(s, rn, "NoteID") && NameIs(s, ln, "NoteRef") && !rightSubquery &&
               IsResponseFormPair(*R, *L)) {
      parent = R;
      child = L;
    }
    if (parent && parent->block <= child->block && parent->childLink == -1 &&
        child->parentLink == -1) {
      child->responseJoinPredicate = comparison->offset;
      parent->childLink = static_cast<int16_t>(child - s->joinPlan);
      child->parentLink = static_cast<int16_t>(parent - s->joinPlan);
      ++s->queryBlocks[child->block].parentResponseJoins;
      if (parent->block < child->block) ++s->queryBlocks[parent->block].parentResponseJoins;
      if (parent->block == child->block && w.currentBlock >= 0)
        ++s->queryBlocks[w.currentBlock].parentResponseJoins;
    }
  }
  // Each table's list 0 names its join partners.
  AddColumnUse(s, QualifierOf(lc), lc, ListOffset(R->clauseLists, CL_PARTNERS), 'F', 0);
  AddColumnUse(s, QualifierOf(rc), rc, ListOffset(L->clauseLists, CL_PARTNERS), 'F', 0);
}

// A subquery whose one value is a plain column, compared with a plain column, joins the two.
void SubqueryJoinTest(StatementBlock* s, TreeNode* comparison, TreeNode* subquery) {
  if (!comparison || RightSubquery(GetLastChildNode(comparison)) != subquery) return;
  if (HasClauseEntries(subquery, 4)) return;
  TreeNode* item = FirstSelectItemValue(subquery);
  TreeNode* left = OperandValue(GetChildNode(comparison, 1));
  if (KindOf(item) == NK_COLUMN_REF && KindOf(left) == NK_COLUMN_REF)
    AnalyzeJoinPredicate(s, comparison, left, item);
}

void AnalyzeComparison(StatementBlock* s, TreeNode* c, uint16_t clause) {
  TreeNode* left = GetChildNode(c, 1);
  TreeNode* right = GetLastChildNode(c);
  TreeNode* lc = FirstColumnRef(left);
  if (KindOf(right) == NK_ANY || KindOf(right) == NK_ALL) {
    TreeNode* subquery = GetChildNode(right, 1);
    if (KindOf(subquery) == NK_QUERY_SPEC) {
      RewriteQuantified(s, right, subquery);
      RegisterQueryBlock(s, subquery);
      SubqueryJoinTest(s, c, subquery);
      return;
    }
  }
  if (KindOf(right) == NK_QUERY_SPEC) {
    NextQueryBlock(s)->subqueryPredicateKind = c->kind;
    RegisterQueryBlock(s, right);
    SubqueryJoinTest(s, c, right);
    return;
  }
  TreeNode* rc = FirstColumnRef(right);
  if (clause == CL_WHERE && IsFullTextDatabase(s)) MarkKeyRestriction(s, c);
  if (c->kind == NK_NE || IsUnderOr(c)) {
    if (lc && rc) {
      for (TreeNode* a = lc; a; a = FindNextNodeOfKind(left, NK_COLUMN_REF, a))
        for (TreeNode* b = rc; b; b = FindNextNodeOfKind(right, NK_COLUMN_REF, b))
          AnalyzeJoinPredicate(s, c, a, b);
    }
    return;
  }
  TreeNode* lv = OperandValue(left);
  TreeNode* rv = OperandValue(right);
  if (KindOf(lv) == NK_COLUMN_REF && !rc) {
    if (right->blockIndex == 0) right->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
    RecordColumnUses(s, lv, CL_WHERE);
  } else if (KindOf(rv) == NK_COLUMN_REF && !lc) {
    if (left->blockIndex == 0 && KindOf(lv) != NK_PARAMETER)
      left->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
    RecordColumnUses(s, rv, CL_WHERE);
  } else if (KindOf(lv) == NK_COLUMN_REF && KindOf(rv) == NK_COLUMN_REF) {
    AnalyzeJoinPredicate(s, c, lv, rv);
  }
}

// The column reference a sort item names: directly, or through its column number the
// statement's first block's select item of that number.
TreeNode* SortKey(StatementBlock* s, TreeNode* sortItem) {
  TreeNode* key = GetChildNode(sortItem, 1);
  if (KindOf(key) == NK_COLUMN_REF) return key;
  if (KindOf(key) != NK_INTEGER_LITERAL) return nullptr;
  TreeNode* items = NodeAtOffset(s, s->planClauses.firstSelectItems);
  TreeNode* item = GetChildNode(items, key->blockIndex);
  TreeNode* value = item ? OperandValue(GetChildNode(item, 1)) : nullptr;
  return KindOf(value) == NK_COLUMN_REF ? value : nullptr;
}

// 0 when the list (the select items, or the GROUP BY columns) already delivers the ORDER BY,
// else 1.
int FindOrderByPrefix(StatementBlock* s, TreeNode* list, TreeNode* orderBy, bool selectList) {
  if (!list || list->childCount == 0 || !orderBy || orderBy->childCount == 0 ||
      list->childCount < orderBy->childCount)
    return 1;
  if (selectList && KindOf(GetParentNode(list)) != NK_DISTINCT) return 1;
  for (uint16_t i = 1; i <= orderBy->childCount; ++i) {
    TreeNode* item = GetChildNode(orderBy, i);
    if (KindOf(GetChildNode(item, 2)) == NK_DESC) return 1;
    TreeNode* entry = GetChildNode(list, i);
    if (selectList) entry = OperandValue(GetChildNode(entry, 1));
    if (!IsSameColumnRef(SortKey(s, item), entry)) return 1;
  }
  return 0;
}

// The qualifier of the other operand of the comparison above a column reference.
uint32_t GetPartnerQualifier(TreeNode* ref) {
  TreeNode* comparison = FindComparisonAbove(ref);
  if (!comparison) return kNone;
  TreeNode* first = GetChildNode(comparison, 1);
  TreeNode* other = IsNodeInSubtree(first, ref) ? GetLastChildNode(comparison) : first;
  TreeNode* column = FirstColumnRef(other);
  return column ? QualifierOf(column) : kNone;
}

}  // namespace

bool IsUnderOr(TreeNode* node) {
  for (TreeNode* at = GetParentNode(node); at; at = GetParentNode(at)) {
    if (at->kind == NK_WHERE || at->kind == NK_HAVING || at->kind == NK_QUERY_SPEC) return false;
    if (at->kind == NK_OR) return true;
  }
  return false;
}

bool IsResponseFormPair(const JoinPlanEntry& parent, const JoinPlanEntry& child) {
  return (parent.formType == kFormDocument && child.formType == kFormResponse) ||
         (parent.formType == kFormResponse && child.formType == kFormResponseToResponse) ||
         (parent.formType == kFormResponseToResponse && child.formType == kFormResponseToResponse);
}

void AnalyzePredicate(StatementBlock* s, TreeNode* node, uint16_t clause) {
  if (!node || node->blockIndex != 0) return;
  switch (node->kind) {
    case NK_AND:
    case NK_OR: {
      if (node->kind == NK_OR) s->plan.orMark = 1;
      // The right operand is looked up after the left one was analysed: a rewrite may have
      // replaced nodes of the chain.
      AnalyzePredicate(s, GetChildNode(node, 1), clause);
      AnalyzePredicate(s, GetLastChildNode(node), clause);
      break;
    }
    case NK_NOT:
      AnalyzePredicate(s, GetChildNode(node, 1), clause);
      break;
    case NK_IN: {
      TreeNode* right = GetLastChildNode(node);
      if (KindOf(right) == NK_QUERY_SPEC) {
        // Only a NOT directly over the IN makes it a NOT IN: a NOT further up negates the
        // whole of what stands below it.
        NextQueryBlock(s)->subqueryPredicateKind =
            KindOf(GetParentNode(node)) == NK_NOT ? NK_NOT : NK_IN;
        RegisterQueryBlock(s, right);
      } else if (clause == CL_WHERE && IsFullTextDatabase(s)) {
        MarkKeyRestriction(s, node);
      } else {
        MarkConstantPredicate(node);
      }
      break;
    }
    case NK_BETWEEN:
      if (clause == CL_WHERE && IsFullTextDatabase(s)) MarkKeyRestriction(s, node);
      MarkConstantPredicate(node);
      break;
    case NK_LIKE:
      s->planClauses.likeMark = 1;
      MarkConstantPredicate(node);
      break;
    case NK_EXISTS: {
      TreeNode* subquery = GetChildNode(node, 1);
      if (KindOf(subquery) == NK_QUERY_SPEC) {
        RewriteExists(s, node);
        RegisterQueryBlock(s, subquery);
      }
      break;
    }
    default:
      if (IsComparisonKind(node->kind)) AnalyzeComparison(s, node, clause);
      break;
  }
}

void BuildPartnerLists(StatementBlock* s, uint16_t tableCount) {
  int16_t b = s->plan.currentBlock;
  if (b < 0) return;
  uint16_t first = s->queryBlocks[b].firstJoinPlanEntry;
  for (uint16_t j = first; j < first + tableCount && j < s->plan.tableCount; ++j) {
    JoinPlanEntry& e = s->joinPlan[j];
    uint32_t partners = ListOffset(e.clauseLists, CL_PARTNERS);
    uint16_t count = ListAt(s, partners)->useCount;
    e.partnerCount = count;
    if (count == 0) continue;
    uint32_t lists = AllocColumnLists(s, static_cast<uint16_t>(2 * count));
    e.partnerLists = lists;
    uint32_t at = ListAt(s, partners)->firstUse;
    for (uint16_t k = 0; k < count && at != kNone; ++k) {
      uint32_t name = UseAt(s, at)->name;
      ListAt(s, ListOffset(lists, k))->name = name;
      ListAt(s, ListOffset(lists, static_cast<uint16_t>(count + k)))->name = name;
      at = UseAt(s, at)->next;
    }
    for (uint32_t use = ListAt(s, ListOffset(e.clauseLists, CL_JOIN))->firstUse; use != kNone;) {
      ColumnUse copy = *UseAt(s, use);
      use = copy.next;
      if (copy.letter != 'J') continue;
      TreeNode* node = NodeAtOffset(s, copy.node);
      uint32_t qualifier = GetPartnerQualifier(node);
      for (uint16_t k = 0; k < count; ++k) {
        uint32_t list = ListOffset(lists, k);
        if (ListAt(s, list)->name == qualifier) {
          AddColumnUse(s, copy.name, node, list, 'J', 0);
          break;
        }
      }
    }
  }
}

void AnalyzeOrderBy(StatementBlock* s, TreeNode* queryExpression, TreeNode* lastChild) {
  if (KindOf(lastChild) != NK_ORDER_BY || lastChild->childCount == 0) return;
  if (KindOf(queryExpression) == NK_QUERY_SPEC &&
      (FindOrderByPrefix(s, GetSelectItemList(queryExpression), lastChild, true) == 0 ||
       FindOrderByPrefix(s, GetChildNode(queryExpression, 4), lastChild, false) == 0))
    return;
  s->planClauses.orderByCount = lastChild->childCount;
  int16_t block = static_cast<int16_t>(s->stepExtents[s->plan.stepExtentCount - 1].firstBlock);
  Children items(lastChild);
  while (TreeNode* item = items.Next()) {
    TreeNode* key = SortKey(s, item);
    if (!key) break;
    uint8_t letter = KindOf(GetChildNode(item, 2)) == NK_ASC ? 'A' : 'D';
    JoinPlanEntry* e = FindJoinPlanEntry(s, QualifierOf(key), block);
    if (!e) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
    AddColumnUse(s, ColumnNameOf(key), key, ListOffset(e->clauseLists, CL_ORDER_BY), letter, 0);
  }
}

}  // namespace optimizer
