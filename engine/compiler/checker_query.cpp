// Semantic checker: the node dispatcher, query specifications, select lists, GROUP BY, HAVING,
// ORDER BY and UNION (see checker.h).
//
// A SELECT block opens a frame, binds its FROM, then checks its select list, WHERE,
// GROUP BY and HAVING in that order. The frame of the outermost query stays open for ORDER BY
// and the cursor checks, which close it. Select items under a SELECT root are described as
// result columns while the first (main) select-item list is checked.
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

namespace checker {

namespace {

// Each table reference counts 1, an outer join the members of its table list.
uint16_t CountFromTables(TreeNode* from) {
  uint16_t count = 0;
  Children walk(from);
  while (TreeNode* member = walk.Next()) {
    if (member->kind == NK_TABLE_REF) ++count;
    // An outer join adds the direct members of its table list: a FROM holding one plain reference
    // and an outer join over two tables counts 3.
    if (member->kind == NK_OUTER_JOIN) {
      TreeNode* tables = GetChildNode(member, 1);
      if (tables) count = static_cast<uint16_t>(count + tables->childCount);
    }
  }
  return count;
}

bool HasEntries(TreeNode* clause) { return clause && clause->childCount > 0; }

// A column number of ORDER BY, saturating: any text of more than five digits, or a value
// past 65535, reads as 65535, which no select list reaches.
uint16_t SaturatedNumber(const std::string& text) {
  uint32_t value = 0;
  for (char ch : text) {
    // A character that is no digit makes the result 0, which CheckSortItem refuses just like a
    // written 0.
    if (ch < '0' || ch > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    // Leaving at once keeps the sum from wrapping: value is at most 65535 before each step, so a
    // step reaches 655359 at most. For "70000" the fifth digit takes 7000 to 70000, and 65535 is
    // returned.
    if (value > 65535) return 65535;
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

// A child's check may take that child out of the node while this walk is on it, as
// CheckJoinCondition and CheckForUpdate do, so the walk has to bear the removal of its current
// node.
void Checker::CheckChildren(TreeNode* node) {
  Children walk(node);
  while (TreeNode* child = walk.Next()) CheckNode(child);
}

// Each node kind that a check hands on must have a case here, since the default raises an internal
// error. A null node raises the same error, so callers pass the result of GetChildNode without
// testing it.
void Checker::CheckNode(TreeNode* node) {
  if (!node) Raise(MSG_INTERNAL_CHECKER_ERROR);
  switch (node->kind) {
    case NK_QUERY_SPEC:
      CheckQuerySpec(node);
      break;
    case NK_FROM:
      CheckChildren(node);
      // CheckCursorSpec and IsViewQueryUpdatable read this count from the FROM node and take a
      // value of 2 or more as not updatable.
      node->blockIndex = CountFromTables(node);
      break;
    case NK_TABLE_NAME:
      BindTableRef(node, nullptr);
      break;
    case NK_TABLE_REF:
      CheckTargetInSubquery(node);
      BindTableRef(GetChildNode(node, 1), GetLastChildNode(node));
      break;
    case NK_OUTER_JOIN:
    case NK_OUTER_JOIN_TABLES:
    case NK_ALL:
    case NK_DISTINCT:
    case NK_SET_LIST:
    case NK_FOR_UPDATE:
      CheckChildren(node);
      break;
    case NK_INSERT_COLUMNS:
      // Filling comes before the walk so that whatever is put into the list is checked like
      // written columns.
      FillEmptyInsertColumns(node);
      CheckChildren(node);
      break;
    case NK_ALL_ROWS:
      CheckNode(GetChildNode(node, 1));
      break;
    case NK_ON: {
      CheckPredicate(GetChildNode(node, 1), false);
      StoreValueDescriptor(node);
      TreeNode* outerJoin = GetParentNode(node);
      CheckOuterJoinCondition(GetChildNode(outerJoin, 1), GetChildNode(node, 1));
      break;
    }
    case NK_JOIN_CONDITION:
      CheckJoinCondition(node);
      break;
    case NK_WHERE:
      // A WHERE without children is valid. Conditions that CheckJoinCondition moved here while
      // FROM was checked are already in place, and this is where they get their check.
      if (node->childCount > 0) {
        CheckPredicate(GetChildNode(node, 1), false);
        StoreValueDescriptor(node);
      }
      break;
    case NK_GROUP_BY:
      CheckGroupBy(node);
      break;
    case NK_HAVING:
      CheckHaving(node);
      break;
    case NK_ORDER_BY:
      CheckOrderBy(node);
      break;
    case NK_SORT_ITEM:
      CheckSortItem(node);
      break;
    case NK_SELECT_LIST:
      CheckSelectList(node);
      break;
    case NK_SELECT_ITEMS:
      CheckSelectItems(node);
      break;
    case NK_SELECT_ITEM:
      CheckSelectItem(node);
      break;
    case NK_VALUE_EXPR: {
      CheckValueExpr(GetChildNode(node, 1));
      // The child is read again after its check, so the index comes from the node that stands
      // there now. CheckSelectItem then passes the wrapper's index on to the item.
      TreeNode* value = GetChildNode(node, 1);
      node->blockIndex = value ? value->blockIndex : 0;
      StoreValueDescriptor(node);
      break;
    }
    case NK_STAR:
      CheckStar(node);
      break;
    case NK_SELECT_ALL_COLUMNS:
      CheckSelectAllColumns(node);
      break;
    case NK_COLUMN_NAME:
      CheckColumnName(node, false);
      break;
    case NK_COLUMN_REF:
      CheckColumnRef(node, false);
      break;
    case NK_ASSIGNMENT:
      CheckAssignment(node);
      break;
    case NK_UNION:
      CheckUnion(node);
      break;
    case NK_WHERE_CURRENT_OF:
      CheckWhereCurrentOf(node);
      break;
    case NK_FOR_UPDATE_ALL:
      CheckForUpdate(node);
      break;
    default:
      Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
}

// ---- query specifications

void Checker::CheckDistinctCount(TreeNode* spec) {
  int count = 0;
  TreeNode* selectList = GetChildNode(spec, 2);
  TreeNode* quantifier = GetChildNode(selectList, 1);
  if (KindOf(quantifier) == NK_DISTINCT) ++count;
  TreeNode* items = GetSelectItemList(spec);
  for (TreeNode* d = FindNextNodeOfKind(items, NK_DISTINCT, nullptr); d;
       d = FindNextNodeOfKind(items, NK_DISTINCT, d)) {
    if (IsAggregateNode(GetParentNode(d))) {
      ++count;
      break;
    }
  }
  TreeNode* having = GetChildNode(spec, 5);
  for (TreeNode* d = FindNextNodeOfKind(having, NK_DISTINCT, nullptr); d;
       d = FindNextNodeOfKind(having, NK_DISTINCT, d))
    ++count;
  if (count >= 2) Raise(MSG_ONE_DISTINCT_ONLY);
}

void Checker::CheckQuerySpec(TreeNode* spec) {
  PushScope();
  CheckDistinctCount(spec);
  // By position: moving an inner join's condition into WHERE edits the children as they go.
  for (uint16_t i = 1; i <= spec->childCount && i <= 5; ++i) CheckNode(GetChildNode(spec, i));
  TreeNode* parent = GetParentNode(spec);
  TreeNode* root = Root();
  // Only the query directly below the root defines the view's columns; subqueries inside it skip
  // this.
  if (parent && parent == root && root->kind == NK_CREATE_VIEW)
    CheckViewColumns(spec, GetChildNode(root, 2));
  MergeViewQuery(spec);
  // A frame left open here is popped later, by CheckOrderBy for a SELECT or at the end of
  // CheckCreateView for a view. Popping it here as well would unbalance the scopes and leave the
  // sort items without tables to resolve against.
  bool keepOpen =
      (parent == root && (KindOf(root) == NK_SELECT || KindOf(root) == NK_CREATE_VIEW)) ||
      (KindOf(root) == NK_SELECT && GetGrandparentNode(spec) == root);
  if (!keepOpen) PopScope();
  TreeNode* items = GetSelectItemList(spec);
  // This has to follow the clause loop: CheckAggregateSelectList looks for the marks that
  // CheckGroupBy sets, and before that every grouped column would look ungrouped.
  if (items && FindAggregateBelow(items, NK_NO_KIND))
    CheckAggregateSelectList(items);
  else
    CheckSelectListMarkers(items);
}

void Checker::CheckAggregateSelectList(TreeNode* list) {
  Children items(list);
  while (TreeNode* item = items.Next()) {
    // Walk the item outside its aggregates, with a stack of our own: expressions may nest
    // deeper than the machine stack should go.
    std::vector<TreeNode*> pending{item};
    while (!pending.empty()) {
      TreeNode* node = pending.back();
      pending.pop_back();
      // An aggregate is not entered, so the columns and markers inside it are accepted here. In
      // SELECT dept, SUM(pay) only dept needs the grouping mark.
      if (IsAggregateNode(node)) continue;
      if (node->kind == NK_COLUMN_REF) {
        // CF_REWRITTEN lifts the grouping rule only; a marker outside an aggregate is refused
        // either way.
        if (SignedBlockIndex(node) != MARK_GROUPING_COLUMN && !(st().flags & CF_REWRITTEN))
          Raise(MSG_GROUP_BY_NEEDED);
        continue;
      }
      if (node->kind == NK_PARAMETER) Raise(MSG_MARKER_IN_SELECT_LIST);
      Children children(node);
      while (TreeNode* child = children.Next()) pending.push_back(child);
    }
  }
}

void Checker::CheckSelectListMarkers(TreeNode* list) {
  // Without aggregates a marker at any depth of the list is refused, not just one that stands as a
  // whole item.
  if (FindNextNodeOfKind(list, NK_PARAMETER, nullptr)) Raise(MSG_MARKER_IN_SELECT_LIST);
}

// ---- select lists

void Checker::CheckSelectList(TreeNode* node) {
  CheckChildren(node);
  TreeNode* quantifier = GetChildNode(node, 1);
  TreeNode* spec = GetParentNode(node);
  // DISTINCT is dropped where it has no work left. Grouped rows already differ, because
  // CheckGroupBy demands that each grouping column be selected, and a list of aggregates alone
  // without grouping yields a single row.
  if (KindOf(quantifier) == NK_DISTINCT) {
    TreeNode* items = GetChildNode(quantifier, 1);
    bool allAggregates = true, anyColumn = false;
    Children walk(items);
    while (TreeNode* item = walk.Next()) {
      if (!IsAggregateNode(ItemValue(item))) allAggregates = false;
      if (FindNextNodeOfKind(item, NK_COLUMN_REF, nullptr)) anyColumn = true;
    }
    // A member of a UNION keeps its DISTINCT: under UNION ALL its duplicates would stay.
    if (HasEntries(GetChildNode(spec, 4)) || allAggregates || !anyColumn)
      quantifier->kind = NK_ALL_ROWS;
  }
  if (s_->resultColumnCount == 0 && RootKind() == NK_SELECT) Raise(MSG_NO_SELECT_ITEM);
}

void Checker::CheckSelectItems(TreeNode* list) {
  CheckerState& state = st();
  state.flags &= ~CF_ITEM_LIST_MARK;
  state.aggregateCount = 0;
  state.currentSelectList = list->offset;
  uint16_t root = RootKind();
  // EnsureResultColumns with grow off makes room for one entry more than asked: a list of 3 items
  // gets at least 4. An array that is already large enough stays as it is.
  if (root == NK_SELECT && state.tableKindMark != kBoundSqlView)
    EnsureResultColumns(list->childCount, false);
  CheckChildren(list);
  // A * inside EXISTS or a subquery comparison dissolved the list itself.
  if (list->marker == kNodeFreed) return;
  // Dissolving takes the child out of the list being walked, so the walk starts over after each
  // one and ends when a full pass finds none.
  for (bool again = true; again;) {
    again = false;
    Children walk(list);
    while (TreeNode* child = walk.Next()) {
      if (child->kind == NK_SELECT_ALL_COLUMNS) {
        DissolveTreeNode(s_, child);
        again = true;
        break;
      }
    }
  }
  // Counted only now, so that the columns a * stood for are included rather than the * itself.
  state.checkedItemCount = list->childCount;
  // Set once, by the first list to get here; in a UNION that is the first member's, against which
  // CheckUnion compares the others and whose positions ORDER BY numbers mean. It is set after the
  // items were checked because CheckSelectItem describes result columns only while it is still
  // unset.
  if ((root == NK_SELECT || root == NK_CREATE_VIEW) && state.mainSelectList == kNone) {
    state.mainSelectList = list->offset;
    s_->resultColumnCount = list->childCount;
  }
}

void Checker::CheckSelectItem(TreeNode* item) {
  TreeNode* wrapper = GetChildNode(item, 1);
  CheckNode(wrapper);
  TreeNode* value = ItemValue(item);
  if (KindOf(value) == NK_NULL) Raise(MSG_MISPLACED_NULL);
  // This flag later makes CheckCursorSpec treat the cursor as not updatable.
  if (IsArithmeticNode(value)) st().flags |= CF_EXPRESSION_ITEM;
  StoreValueDescriptor(item);
  // DescribeResultColumn reads the current value descriptor, so it must run before another value
  // is checked. With 2 entries described, this item becomes column 3.
  if (RootKind() == NK_SELECT && st().tableKindMark != kBoundSqlView &&
      st().mainSelectList == kNone)
    DescribeResultColumn(item, static_cast<uint16_t>(s_->resultEntryCount + 1));
  item->blockIndex = wrapper ? wrapper->blockIndex : 0;
}

// ---- joins

void Checker::CheckJoinCondition(TreeNode* on) {
  TreeNode* from = GetParentNode(on);
  TreeNode* spec = GetParentNode(from);
  TreeNode* where = GetChildNode(spec, 3);
  TreeNode* condition = GetChildNode(on, 1);
  DetachTreeNode(s_, on);
  if (!where || where->kind != NK_WHERE || !condition) Raise(MSG_INTERNAL_CHECKER_ERROR);
  DetachTreeNode(s_, condition);
  // The condition must not bring a link to former siblings into its new parent's chain.
  condition->nextSibling = kNone;
  if (where->childCount > 0) {
    TreeNode* old = GetChildNode(where, 1);
    TreeNode* both = AllocTreeNode(s_, NK_AND);
    // The AND takes the old condition's place first and only then receives it as a child; in the
    // other order it would be put in below itself.
    ReplaceTreeNode(old, both, 0);
    AppendChildNode(both, old);
    AppendChildNode(both, condition);
  } else {
    AppendChildNode(where, condition);
  }
}

// ---- GROUP BY, HAVING, ORDER BY

uint16_t Checker::FindSelectItemNumber(TreeNode* ref, TreeNode* list, int16_t mark) {
  uint16_t number = 0, n = 0;
  Children walk(list);
  while (TreeNode* item = walk.Next()) {
    ++n;
    if (number == 0 && IsSameColumnRef(ItemValue(item), ref)) number = n;
  }
  if (mark != 0) {
    for (TreeNode* same = FindSameColumnRef(list, ref, nullptr); same;) {
      // A reference that already carries an index keeps it.
      if (same->blockIndex == 0) same->blockIndex = static_cast<uint16_t>(mark);
      // Continue the search after this reference: its own subtree holds no further one.
      TreeNode* next = nullptr;
      for (TreeNode* r = FindNextNodeOfKind(list, NK_COLUMN_REF, same); r;
           r = FindNextNodeOfKind(list, NK_COLUMN_REF, r))
        if (IsSameColumnRef(r, ref)) {
          next = r;
          break;
        }
      same = next;
    }
  }
  return number;
}

// Returns the number of the first item with a column outside the grouping, or 0 when there is
// none. Grouped by a, the list a, a + 1, b gives 3.
uint16_t Checker::FindUngroupedSelectItem(TreeNode* list) {
  uint16_t n = 0;
  Children walk(list);
  while (TreeNode* item = walk.Next()) {
    ++n;
    TreeNode* value = ItemValue(item);
    if (value && SignedBlockIndex(value) == MARK_GROUPING_COLUMN) continue;
    if (IsScalarValueNode(value)) continue;
    // An item that mixes an aggregate with a plain column is passed over here;
    // CheckAggregateSelectList judges it at the end of the query specification.
    if (FindAggregateBelow(item, NK_NO_KIND)) continue;
    for (TreeNode* r = FindNextNodeOfKind(item, NK_COLUMN_REF, nullptr); r;
         r = FindNextNodeOfKind(item, NK_COLUMN_REF, r))
      if (SignedBlockIndex(r) != MARK_GROUPING_COLUMN) return n;
  }
  return 0;
}

void Checker::CheckGroupBy(TreeNode* groupBy) {
  if (groupBy->childCount == 0) return;
  s_->directLookupMode = 0;
  // The entries must be checked before they are compared with the select items, which are checked
  // column references by then.
  CheckChildren(groupBy);
  TreeNode* spec = GetParentNode(groupBy);
  TreeNode* list = GetSelectItemList(spec);
  Children walk(groupBy);
  while (TreeNode* item = walk.Next()) {
    uint16_t number = FindSelectItemNumber(item, list, MARK_GROUPING_COLUMN);
    item->blockIndex = number;
    if (number == 0) Raise(MSG_GROUP_BY_NOT_SELECTED);
    uint32_t column = NameOf(GetChildNode(item, 2));
    // A column with this mark can be grouped by only when its name is exactly NoteID, letter case
    // included.
    if (item->markA == kMarkYes && TextOf(column) != "NoteID")
      Raise(MSG_INTERNAL_FIELD_OPERATION, column);
  }
  // Only valid after the loop: until the last entry has set its marks, a list with two grouping
  // columns would seem to have an ungrouped one.
  if (FindUngroupedSelectItem(list)) Raise(MSG_UNGROUPED_SELECT_ITEM);
}

void Checker::CheckHaving(TreeNode* having) {
  if (having->childCount == 0) return;
  s_->directLookupMode = 0;
  TreeNode* condition = GetChildNode(having, 1);
  if (!FindAggregateBelow(condition, NK_NO_KIND)) Raise(MSG_HAVING_NEEDS_AGGREGATE);
  TreeNode* spec = GetParentNode(having);
  // With a GROUP BY, CheckGroupBy has already made this test; without one, a plain column beside
  // the HAVING is refused.
  if (!HasEntries(GetChildNode(spec, 4)) && FindUngroupedSelectItem(GetSelectItemList(spec)))
    Raise(MSG_SELECT_COLUMNS_NOT_AGGREGATED);
  CheckPredicate(condition, false);
}

void Checker::CheckOrderBy(TreeNode* orderBy) {
  if (orderBy->childCount > 0) {
    s_->directLookupMode = 0;
    // Going backwards fixes the numbers of the hidden columns: for ORDER BY c, d over two selected
    // columns, neither being c or d, d becomes column 3 and c column 4.
    for (uint16_t i = orderBy->childCount; i >= 1; --i) CheckSortItem(GetChildNode(orderBy, i));
  }
  // Also done when there are no sort items, since this closes the frame that CheckQuerySpec left
  // open.
  PopScope();
}

// Builds the literal as a leaf: firstChild holds the interned text's identifier, not a node, and
// extra its length. For 12 that is the text "12", length 2 and index 12.
TreeNode* Checker::MakeColumnNumberNode(uint16_t n) {
  std::string text = std::to_string(n);
  uint32_t id = Intern(text);
  TreeNode* literal = AllocTreeNode(s_, NK_INTEGER_LITERAL);
  literal->firstChild = id;
  literal->extra = static_cast<uint32_t>(text.size());
  literal->blockIndex = n;
  return literal;
}

void Checker::CheckSortItem(TreeNode* item) {
  TreeNode* key = GetChildNode(item, 1);
  TreeNode* list = At(st().mainSelectList);
  if (!key || !list) Raise(MSG_INTERNAL_CHECKER_ERROR);
  if (key->kind == NK_INTEGER_LITERAL) {
    uint16_t n = SaturatedNumber(TextOf(key->firstChild));
    // Only the visible columns may be named by number: the hidden ones that later sort items
    // appended (they are checked from the last) are no columns of the query.
    uint16_t visible =
        s_->resultColumnCount < list->childCount ? s_->resultColumnCount : list->childCount;
    if (n == 0 || n > visible) Raise(MSG_BAD_ORDER_BY_NUMBER);
    key->blockIndex = item->blockIndex = n;
    TreeNode* value = ItemValue(GetChildNode(list, n));
    item->type = TypeOf(value);
    // The low 16 bits of extra hold the length; the upper half belongs to something else and is
    // kept.
    item->extra = (item->extra & 0xFFFF0000u) | LengthOf(s_, value);
    return;
  }
  // Past this point the key is no number, and a UNION can be sorted by column number only.
  if (st().unionNode != kNone || st().unionAllNode != kNone) Raise(MSG_UNION_ORDER_BY_NUMBERS);
  CheckNode(key);
  // Read again, so that a node the check put in the key's place is the one compared and later
  // replaced.
  key = GetChildNode(item, 1);
  uint16_t number = FindSelectItemNumber(key, list, 0);
  if (number == 0) {
    // The list gets a copy because the key itself is replaced and freed below.
    TreeNode* copy = CopySubtree(s_, key);
    if (!copy) Raise(MSG_INSUFFICIENT_MEMORY);
    TreeNode* hidden = AllocTreeNode(s_, NK_SELECT_ITEM);
    TreeNode* wrapper = AllocTreeNode(s_, NK_VALUE_EXPR);
    AppendChildNode(wrapper, copy);
    AppendChildNode(hidden, wrapper);
    AppendChildNode(list, hidden);
    // The descriptor still holds the key's values from its check, so wrapper and item are given
    // the key's type.
    StoreValueDescriptor(wrapper);
    StoreValueDescriptor(hidden);
    // resultColumnCount stays unchanged, which keeps the new item hidden: with 2 visible columns
    // this one is number 3, yet a written ORDER BY 3 is still refused.
    number = list->childCount;
    // Room for this column besides what the list had when its items were checked.
    EnsureResultColumns(1, true);
    DescribeResultColumn(hidden, number);
  }
  TreeNode* literal = MakeColumnNumberNode(number);
  ReplaceTreeNode(key, literal, 1);
  // Freed only after the literal has taken its place in the tree.
  FreeSubtree(key);
}

// ---- UNION

void Checker::CheckUnion(TreeNode* unionNode) {
  CheckerState& state = st();
  state.flags |= CF_UNION;
  TreeNode* terms = GetChildNode(unionNode, 1);
  if (KindOf(terms) == NK_DISTINCT && state.unionNode == kNone) {
    state.unionNode = unionNode->offset;
    unionNode->blockIndex = static_cast<uint16_t>(MARK_UNION_DISTINCT);
  } else {
    state.unionAllNode = unionNode->offset;
  }
  Children members(terms);
  while (TreeNode* member = members.Next()) {
    CheckNode(member);
    // A nested UNION has already compared its own members through CheckNode.
    if (!IsQuerySpec(member)) continue;
    TreeNode* items = GetSelectItemList(member);
    // Fetched after the member's check, because the first member is what sets the main list. That
    // member is then compared with itself and passes.
    TreeNode* main = At(state.mainSelectList);
    if (!items || !main) Raise(MSG_INTERNAL_CHECKER_ERROR);
    if (items->childCount != s_->resultColumnCount) Raise(MSG_UNION_COLUMN_COUNT);
    Children mine(items), theirs(main);
    while (TreeNode* a = mine.Next()) {
      TreeNode* b = theirs.Next();
      if (!b) break;
      TreeNode* av = GetChildNode(a, 1);
      TreeNode* bv = GetChildNode(b, 1);
      // Writes type and length to the select item and to its value node, so that the two stay in
      // step.
      auto takeFrom = [&](TreeNode* to, TreeNode* toValue, TreeNode* from) {
        uint16_t type = from->type;
        uint32_t length = from->extra & 0xFFFF;
        for (TreeNode* n : {to, toValue}) {
          if (!n) continue;
          n->type = type;
          n->extra = (n->extra & 0xFFFF0000u) | length;
        }
      };
      // A side of type 0 takes over the other's type and length. Where the main list's item is the
      // one filled in, later members are held to that type. Two typed sides must agree in type,
      // length and markB, so the same type with lengths 10 and 12 is refused.
      if (a->type == 0) {
        takeFrom(a, av, b);
      } else if (b->type == 0) {
        takeFrom(b, bv, a);
      } else if (a->type != b->type || (a->extra & 0xFFFF) != (b->extra & 0xFFFF) ||
                 a->markB != b->markB) {
        Raise(MSG_UNION_TYPE_MISMATCH);
      }
    }
  }
}

}  // namespace checker
