// Tree nodes: allocation, navigation, editing, searches and class tests (see treenode.h).
//
// Code that allocates while it holds node pointers keeps offsets across the allocation: a
// growth may move the arena, and offsets are what stays valid.
#include "engine/services/treenode.h"

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/storage/identpool.h"

namespace {

// Finds the node in its parent's chain; *previous gets its predecessor (null for the first).
bool FindInChain(TreeNode* parent, TreeNode* node, TreeNode** previous) {
  // Trails the walk by one child. When the node is first in the chain it is still null, which
  // RelinkPredecessor takes as the order to change the parent's firstChild. If the node is not
  // found, *previous is left unwritten, so callers test the result first.
  TreeNode* before = nullptr;
  Children children(parent);
  while (TreeNode* child = children.Next()) {
    if (child == node) {
      *previous = before;
      return true;
    }
    before = child;
  }
  return false;
}

// Points the chain member before the node (or the parent) at `link`.
void RelinkPredecessor(TreeNode* parent, TreeNode* previous, uint32_t link) {
  if (previous)
    previous->nextSibling = link;
  else
    parent->firstChild = link;
}

// Offsets count bytes from the arena's base, with no range check here. The pointer holds only
// until the arena next grows, so it is fetched again after each allocation.
TreeNode* ArenaNode(StatementBlock* statement, uint32_t offset) {
  return reinterpret_cast<TreeNode*>(statement->pools.nodes.base + offset);
}

ColumnRefInfo* RefPoolRecord(StatementBlock* statement, uint32_t offset) {
  return reinterpret_cast<ColumnRefInfo*>(statement->pools.columnRefs.base + offset);
}

// Takes the next entry of a tree pool, growing it by `step` bytes while the limit allows.
// At the limit: the node arena posts 23054, the ColumnRefInfo pool only jumps (its callers'
// landing reports). Returns the entry's offset.
uint32_t TakeTreePoolEntry(StatementBlock* statement, EntryPool* pool, uint32_t step,
                           bool postWhenFull) {
  // A tree pool is only ever filled here and emptied whole, so its bytes in use are count x
  // entrySize and AddPoolEntry grows exactly when the pool has no room for one more entry.
  if (pool->count >= pool->capacity && pool->size + step > kTreePoolLimit) {
    // The record has to be posted before the jump, because the jump throws and nothing after it
    // runs.
    if (postWhenFull) PostError(nullptr, nullptr, statement, 1, MSG_TOO_MANY_EXPRESSIONS, "");
    // This does not return, so the allocators built on this function never hand back null for a
    // full pool, and their callers use the result without a test.
    JumpToRecoveryPoint(RP_COMMON, -1);
  }
  return AddPoolEntry(statement->connection, pool, step);
}

TreeNode* IdentifierLeafOf(TreeNode* nameNode) {
  TreeNode* leaf = GetChildNode(nameNode, 1);
  // An identifier leaf has no children and keeps the name's value in firstChild. With a nonzero
  // childCount the same field would be an offset, so such a node is refused.
  if (!leaf || leaf->kind != NK_IDENTIFIER || leaf->childCount != 0) return nullptr;
  return leaf;
}

// *startPassed becomes true once the walk has visited the start node; it stays so for the rest
// of the walk, siblings and enclosing subtrees included.
TreeNode* FindNextFrom(TreeNode* node, uint16_t kind, TreeNode* start, bool* startPassed) {
  if (!node) return nullptr;
  if (node->kind == kind && node != start) {
    // A null start means that the whole tree counts and the first match in pre-order wins.
    if (!start || *startPassed) return node;
    return nullptr;  // before the start: neither it nor anything inside it counts
  }
  // The start node is never the answer, even when its kind matches, but its children are searched.
  // With root children A, S, B, where A and B match and S is the start, A yields null, S sets the
  // mark and B is returned.
  if (node == start) *startPassed = true;
  Children children(node);
  while (TreeNode* child = children.Next())
    if (TreeNode* found = FindNextFrom(child, kind, start, startPassed)) return found;
  return nullptr;
}

// Tests the node itself first, then each ancestor up to the root.
template <class Test>
TreeNode* FindAbove(TreeNode* node, Test test) {
  for (; node; node = GetParentNode(node))
    if (test(node)) return node;
  return nullptr;
}

}  // namespace

// ---- Allocation

TreeNode* AllocTreeNode(StatementBlock* statement, NodeKind kind) {
  EntryPool* arena = &statement->pools.nodes;
  // The offset is taken first and the pointer made from it afterwards, so the pointer refers to
  // the arena as it stands after any growth.
  const uint32_t offset = TakeTreePoolEntry(statement, arena, kNodeArenaGrowStep, true);
  TreeNode* node = ArenaNode(statement, offset);
  node->marker = kNodeLive;
  node->offset = offset;
  node->kind = kind;
  node->childCount = 0;
  node->blockIndex = 0;
  node->type = 0;
  node->scale = 0;
  node->markA = kMarkNo;
  node->markB = kMarkYes;
  // kNodeNone marks a link as empty. Zero cannot serve, because offset 0 is a position inside the
  // arena.
  node->auxLink = kNodeNone;
  node->parent = kNodeNone;
  node->nextSibling = kNodeNone;
  node->firstChild = kNodeNone;
  node->extra = 0;
  if (kind == NK_COLUMN_REF) {
    // The record comes from the columnRefs pool, not from the node arena, so `node` stays valid
    // across this call. The two then refer to each other by offset, through extra and backLink.
    ColumnRefInfo* info = AllocColumnRefInfo(statement);
    info->backLink = offset;
    node->extra = info->offset;
  }
  return node;
}

ColumnRefInfo* AllocColumnRefInfo(StatementBlock* statement) {
  EntryPool* pool = &statement->pools.columnRefs;
  const uint32_t offset = TakeTreePoolEntry(statement, pool, kColumnRefGrowStep, false);
  ColumnRefInfo* info = RefPoolRecord(statement, offset);
  info->marker = kNodeLive;
  info->offset = offset;
  info->kind = NK_COLUMN_REF_INFO;
  info->computed = 0;
  info->multiValue = 0;
  info->listFlags = 0;
  info->fieldFlags = 0;
  info->currency = 0;
  info->keywordList = 0;
  info->sqlType = 0;
  info->length = 0;
  info->scale = 0;
  info->textLink1 = kNodeNone;
  info->textLink2 = kNodeNone;
  info->textLink3 = kNodeNone;
  info->textLink4 = kNodeNone;
  info->backLink = kNodeNone;
  info->recompute = 0;
  info->nullable = kMarkNo;
  return info;
}

// ---- Addressing

TreeNode* NodeAtOffset(StatementBlock* statement, uint32_t offset) {
  const EntryPool& arena = statement->pools.nodes;
  // The last test refuses a value that falls inside an entry instead of on its start. The marker
  // is not looked at, so a node marked kNodeFreed is still returned.
  if (!arena.base || offset >= arena.used || offset % kTreeNodeSize != 0) return nullptr;
  return ArenaNode(statement, offset);
}

ColumnRefInfo* ColumnRefInfoAtOffset(StatementBlock* statement, uint32_t offset) {
  const EntryPool& pool = statement->pools.columnRefs;
  if (!pool.base || offset >= pool.used || offset % kColumnRefInfoSize != 0) return nullptr;
  return RefPoolRecord(statement, offset);
}

ColumnRefInfo* GetColumnRefInfo(StatementBlock* statement, const TreeNode* node) {
  // Only a column reference keeps a record's offset in extra. In other kinds the field means
  // something else and must not be followed.
  if (!node || node->kind != NK_COLUMN_REF) return nullptr;
  return ColumnRefInfoAtOffset(statement, node->extra);
}

TreeNode* LinkedNode(TreeNode* node, uint32_t link) {
  if (!node || link == kNodeNone) return nullptr;
  // The node's own offset leads back to the arena's base, so links can be followed without the
  // statement. With a node at twice the node size and a link of one node size, the result is the
  // node just before it. This needs a pointer into the current arena.
  uint8_t* base = reinterpret_cast<uint8_t*>(node) - node->offset;
  return reinterpret_cast<TreeNode*>(base + link);
}

// ---- Navigation

TreeNode* GetParentNode(TreeNode* node) { return node ? LinkedNode(node, node->parent) : nullptr; }

TreeNode* GetGrandparentNode(TreeNode* node) { return GetParentNode(GetParentNode(node)); }

TreeNode* GetChildNode(TreeNode* node, uint16_t n) {
  // Children are numbered from 1. The childCount test also keeps a leaf's firstChild, which may
  // hold a name's value, from being followed as a link.
  if (!node || n == 0 || n > node->childCount) return nullptr;
  Children children(node);
  TreeNode* child = nullptr;
  for (uint16_t i = 0; i < n; ++i)
    if (!(child = children.Next())) return nullptr;
  return child;
}

TreeNode* GetLastChildNode(TreeNode* node) {
  // A node without children passes n = 0, which GetChildNode answers with null.
  return node ? GetChildNode(node, node->childCount) : nullptr;
}

TreeNode* GetFirstChildOfLast(TreeNode* node) { return GetChildNode(GetLastChildNode(node), 1); }

TreeNode* GetDescendantNode(TreeNode* node, uint16_t n) {
  if (n == 0) return nullptr;
  // Each round goes down to the first child, so n = 2 gives the first child of the first child. A
  // branch that ends early gives null.
  for (uint16_t i = 0; i < n && node; ++i) node = GetChildNode(node, 1);
  return node;
}

uint32_t GetFirstChildValue(TreeNode* node) {
  TreeNode* child = GetChildNode(node, 1);
  if (!child) return kNodeNone;
  // The raw field: for an identifier leaf it is the name's value, for a node with children it is
  // the offset of its first child.
  return child->firstChild;
}

uint32_t GetFirstGrandchildValue(TreeNode* node) {
  return GetFirstChildValue(GetChildNode(node, 1));
}

uint32_t GetSecondChildValue(TreeNode* node) { return GetFirstChildValue(GetChildNode(node, 2)); }

const char* GetFirstChildText(StatementBlock* statement, TreeNode* node) {
  const uint32_t value = GetFirstChildValue(node);
  return value == kNodeNone ? nullptr : GetStatementIdentifier(statement, value);
}

TreeNode* GetSelectItemList(TreeNode* node) {
  if (!node || node->kind != NK_QUERY_SPEC) return nullptr;
  TreeNode* selectList = GetChildNode(node, 2);
  // GetChildNode accepts null, so a query without a select list also ends at the test below.
  TreeNode* first = GetChildNode(selectList, 1);
  if (!first) return nullptr;
  if (first->kind == NK_SELECT_ITEMS) return first;
  // The parser puts the DISTINCT or ALL quantifier between the select list and its items.
  TreeNode* items = GetChildNode(first, 1);
  // Two shapes are accepted: the items directly under the select list, or one level lower under
  // the quantifier. Any other first child gives null.
  if ((first->kind == NK_ALL_ROWS || first->kind == NK_DISTINCT) && items &&
      items->kind == NK_SELECT_ITEMS)
    return items;
  return nullptr;
}

// ---- Editing

int AppendChildNode(TreeNode* parent, TreeNode* child) {
  if (!parent || !child) return 0;
  // Links are offsets, so both nodes must be in the same arena. The child's nextSibling is not
  // touched here; it should be kNodeNone, as AllocTreeNode and CopyTreeNode leave it.
  child->parent = parent->offset;
  // The last child is found by childCount, so it has to be fetched before the count is raised.
  TreeNode* last = GetLastChildNode(parent);
  if (last)
    last->nextSibling = child->offset;
  else
    parent->firstChild = child->offset;
  parent->childCount = static_cast<uint16_t>(parent->childCount + 1);
  return 1;
}

void DetachTreeNode(StatementBlock*, TreeNode* node) {
  TreeNode* parent = GetParentNode(node);
  TreeNode* previous = nullptr;
  // A node that was detached before still names its parent; lowering the count again would
  // cut off the parent's last child.
  if (!parent || !FindInChain(parent, node, &previous)) return;
  // Detaching B from A, B, C makes A point at C and lowers the count from 3 to 2. The detached
  // node's own links are not cleared.
  RelinkPredecessor(parent, previous, node->nextSibling);
  parent->childCount = static_cast<uint16_t>(parent->childCount - 1);
}

void ReplaceTreeNode(TreeNode* oldNode, TreeNode* newNode, int freeOld) {
  if (!oldNode) return;
  if (!newNode) {
    // Without a replacement the node is only marked; it stays in its parent's chain, and freeOld
    // is not consulted.
    oldNode->marker = kNodeFreed;
    return;
  }
  // Replacing a node by itself would clear the links it keeps.
  if (newNode == oldNode) return;
  TreeNode* parent = GetParentNode(oldNode);
  TreeNode* previous = nullptr;
  // The parent link alone is not enough, since a detached node keeps it. The parent is changed
  // only if its chain really holds oldNode.
  const bool linked = parent && FindInChain(parent, oldNode, &previous);
  // One node takes the place of one, so the parent's childCount stays as it is.
  if (linked) RelinkPredecessor(parent, previous, newNode->offset);
  newNode->parent = kNodeNone;
  if (linked) newNode->parent = oldNode->parent;
  newNode->nextSibling = oldNode->nextSibling;
  // Only the links to parent and sibling are cleared. The old node keeps its children, and newNode
  // keeps its own; InsertParentNode relies on this when it hangs the old node under the new one.
  oldNode->parent = kNodeNone;
  oldNode->nextSibling = kNodeNone;
  if (freeOld == 1) oldNode->marker = kNodeFreed;
}

TreeNode* InsertParentNode(StatementBlock* statement, TreeNode* node, NodeKind kind) {
  if (!node) return nullptr;
  const uint32_t nodeOffset = node->offset;
  const uint8_t* base = statement->pools.nodes.base;
  TreeNode* wrapper = AllocTreeNode(statement, kind);
  // The allocation may have moved the arena and left `node` pointing at the old memory. The
  // wrapper was addressed after the growth and needs no such step.
  if (statement->pools.nodes.base != base) node = ArenaNode(statement, nodeOffset);
  if (GetParentNode(node)) {
    // The order matters: ReplaceTreeNode clears node's parent and sibling links, and only then can
    // node become the wrapper's single child. Wrapping N in A, N, B gives A, W, B with N below W,
    // and the parent still has three children.
    ReplaceTreeNode(node, wrapper, 0);
    wrapper->childCount = 1;
    wrapper->firstChild = node->offset;
    node->parent = wrapper->offset;
  } else {
    // The node had no parent, so the wrapper is the new top of the tree and the caller must go on
    // with the returned pointer.
    AppendChildNode(wrapper, node);
  }
  return wrapper;
}

void DissolveTreeNode(StatementBlock*, TreeNode* node) {
  TreeNode* parent = GetParentNode(node);
  TreeNode* previous = nullptr;
  if (!parent || !FindInChain(parent, node, &previous)) return;
  // For a node without children this value stands, and the predecessor is linked straight to the
  // node's successor.
  uint32_t link = node->nextSibling;
  uint16_t moved = 0;
  TreeNode* last = nullptr;
  Children children(node);
  while (TreeNode* child = children.Next()) {
    if (!last) link = child->offset;
    child->parent = node->parent;
    last = child;
    ++moved;
  }
  // The last moved child continues with the node's old successor, which closes the chain. The
  // moved children already follow one another, so their other sibling links need no change.
  if (last) last->nextSibling = node->nextSibling;
  RelinkPredecessor(parent, previous, link);
  // The node leaves and its children come in. Dissolving one of 3 children that itself has 2 gives
  // 3 + 2 - 1 = 4; dissolving a childless one gives 2.
  parent->childCount = static_cast<uint16_t>(parent->childCount + moved - 1);
  node->marker = kNodeFreed;
}

void FreeSubtree(TreeNode* node) {
  if (!node) return;
  // Only the marker changes. No arena space is given back, the links stay readable for the walk
  // below, and the parent's chain still holds the node.
  node->marker = kNodeFreed;
  Children children(node);
  while (TreeNode* child = children.Next()) FreeSubtree(child);
}

TreeNode* CopyTreeNode(StatementBlock* statement, TreeNode* node) {
  if (!node) return nullptr;
  // Read before the allocation, since the arena may move and leave `node` stale.
  const uint32_t sourceOffset = node->offset;
  TreeNode* copy = AllocTreeNode(statement, static_cast<NodeKind>(node->kind));
  TreeNode* source = ArenaNode(statement, sourceOffset);
  copy->marker = source->marker;
  copy->blockIndex = source->blockIndex;
  copy->type = source->type;
  copy->markA = source->markA;
  copy->markB = source->markB;
  copy->auxLink = source->auxLink;
  // A leaf's firstChild holds a value, such as a name, and is copied. For a node with children it
  // would link the copy to the original's children, so it stays kNodeNone and CopySubtree attaches
  // copies instead.
  if (source->childCount == 0) copy->firstChild = source->firstChild;
  if (source->kind == NK_COLUMN_REF) {
    ColumnRefInfo* info = AllocColumnRefInfo(statement);
    // Looked up only after the allocation above, which may move the pool. If the source has no
    // valid record, the copy keeps the new record's defaults.
    if (const ColumnRefInfo* from = ColumnRefInfoAtOffset(statement, source->extra)) {
      // The column's details and texts; the record keeps its own identity and tag, and the
      // currency mark and third text are not carried over.
      const ColumnRefInfo created = *info;
      *info = *from;
      info->marker = created.marker;
      info->offset = created.offset;
      info->kind = created.kind;
      info->currency = created.currency;
      info->textLink3 = created.textLink3;
    }
    // The assignment above brought over the source's backLink, so it must be pointed at the copy.
    info->backLink = copy->offset;
    copy->extra = info->offset;
  } else {
    // Only the low 16 bits are carried over: a source value of 0x00120034 becomes 0x00000034, as a
    // new node starts with 0.
    copy->extra = (copy->extra & 0xFFFF0000u) | (source->extra & 0xFFFFu);
  }
  return copy;
}

TreeNode* CopySubtree(StatementBlock* statement, TreeNode* node) {
  if (!node) return nullptr;
  const uint32_t sourceOffset = node->offset;
  // From here on only offsets are kept, because the copying of each child can move the arena.
  const uint32_t copyOffset = CopyTreeNode(statement, node)->offset;
  const uint16_t count = ArenaNode(statement, sourceOffset)->childCount;
  uint32_t childOffset = ArenaNode(statement, sourceOffset)->firstChild;
  // The count guards leaves: with childCount 0 the loop never runs, so a name's value in
  // firstChild is not taken for an offset.
  for (uint16_t i = 0; i < count && childOffset != kNodeNone; ++i) {
    TreeNode* childCopy = CopySubtree(statement, ArenaNode(statement, childOffset));
    AppendChildNode(ArenaNode(statement, copyOffset), childCopy);
    // The source chain is not altered by the copying, so the next sibling can be read from it now,
    // at the arena's present place.
    childOffset = ArenaNode(statement, childOffset)->nextSibling;
  }
  return ArenaNode(statement, copyOffset);
}

TreeNode* BuildColumnRefNode(StatementBlock* statement, uint32_t tableName, uint32_t columnName) {
  // Builds a reference with two children, the table name and then the column name, each holding
  // one identifier leaf. IsSameColumnRef depends on this order and depth.
  const uint32_t ref = AllocTreeNode(statement, NK_COLUMN_REF)->offset;
  const struct {
    NodeKind kind;
    uint32_t name;
  } parts[] = {{NK_TABLE_NAME, tableName}, {NK_COLUMN_NAME, columnName}};
  for (const auto& part : parts) {
    const uint32_t nameNode = AllocTreeNode(statement, part.kind)->offset;
    TreeNode* identifier = AllocTreeNode(statement, NK_IDENTIFIER);
    // The leaf's childCount stays 0, which marks this value as a name and not a link.
    identifier->firstChild = part.name;
    // `identifier` is the newest node and still valid, but the name node and the reference were
    // allocated earlier and must be addressed again.
    AppendChildNode(ArenaNode(statement, nameNode), identifier);
    AppendChildNode(ArenaNode(statement, ref), ArenaNode(statement, nameNode));
  }
  const uint32_t info = AllocColumnRefInfo(statement)->offset;
  TreeNode* node = ArenaNode(statement, ref);
  node->extra = info;
  return node;
}

TreeNode* NegatePredicateNode(StatementBlock* statement, TreeNode* node) {
  if (!node) return nullptr;
  // NK_GE and NK_LE turn into the opposite strict comparison, so negating twice does not restore
  // the kind: NK_GE becomes NK_LT and then NK_NOT_LT.
  static constexpr struct {
    NodeKind before, after;
  } kNegations[] = {
      {NK_AND, NK_OR},     {NK_OR, NK_AND},         {NK_EQ, NK_NE},     {NK_NE, NK_EQ},
      {NK_LT, NK_NOT_LT},  {NK_NOT_LT, NK_LT},      {NK_GT, NK_NOT_GT}, {NK_NOT_GT, NK_GT},
      {NK_GE, NK_LT},      {NK_LE, NK_GT},
  };
  for (const auto& row : kNegations) {
    if (node->kind == row.before) {
      // For AND and OR only this node is turned. The operands are left alone, so a full negation
      // also needs each of them negated. Returning after the first matching row keeps a later row
      // from turning the new kind back.
      node->kind = row.after;
      // A quantified comparison turns its quantifier too: NOT (x = ANY s) is x <> ALL s.
      if (node->kind != NK_AND && node->kind != NK_OR) {
        TreeNode* right = GetLastChildNode(node);
        if (right && right->kind == NK_ANY)
          right->kind = NK_ALL;
        else if (right && right->kind == NK_ALL)
          right->kind = NK_ANY;
      }
      return node;
    }
  }
  // These kinds have no row in the table, so NK_NOT is put above them. The result is then a
  // different node from the one passed in, and the arena may have moved, so callers must use the
  // returned pointer.
  if (node->kind == NK_BETWEEN || node->kind == NK_IN || node->kind == NK_LIKE)
    return InsertParentNode(statement, node, NK_NOT);
  return node;
}

// ---- Searches

TreeNode* FindNextNodeOfKind(TreeNode* root, NodeKind kind, TreeNode* start) {
  bool startPassed = false;  // each search has a mark of its own
  return FindNextFrom(root, kind, start, &startPassed);
}

TreeNode* FindAncestorOfKind(TreeNode* node, NodeKind kind, NodeKind stopKind) {
  for (; node; node = GetParentNode(node)) {
    // The stop kind is tested first, so it wins when both kinds are the same. The starting node
    // itself is tested too.
    if (node->kind == stopKind) return nullptr;
    if (node->kind == kind) return node;
  }
  return nullptr;
}

TreeNode* FindAggregateBelow(TreeNode* node, NodeKind stopKind) {
  if (!node || node->kind == stopKind) return nullptr;
  if (IsAggregateNode(node)) return node;
  Children children(node);
  while (TreeNode* child = children.Next()) {
    // An aggregate inside a nested query belongs to that query. Meeting one ends the search of
    // this node's children, later siblings included. The root passed in may itself be a query,
    // since only children are tested here.
    if (child->kind == NK_QUERY_SPEC) return nullptr;
    if (TreeNode* found = FindAggregateBelow(child, stopKind)) return found;
  }
  return nullptr;
}

TreeNode* FindAggregateAbove(TreeNode* node) {
  for (; node; node = GetParentNode(node)) {
    if (IsAggregateNode(node)) return node;
    // The climb ends at the innermost enclosing query, so an aggregate around a subquery is not
    // found from inside it.
    if (node->kind == NK_QUERY_SPEC) return nullptr;
  }
  return nullptr;
}

TreeNode* FindComparisonAbove(TreeNode* node) {
  // Unlike FindAggregateAbove, this climb does not stop at a query and can return a comparison
  // outside the subquery.
  return FindAbove(node, [](const TreeNode* n) { return IsComparisonNode(n); });
}

TreeNode* FindArithmeticAbove(TreeNode* node) {
  return FindAbove(node, [](const TreeNode* n) { return IsArithmeticNode(n); });
}

bool IsSameColumnRef(TreeNode* a, TreeNode* b) {
  if (!a || !b || a->kind != NK_COLUMN_REF || b->kind != NK_COLUMN_REF) return false;
  for (uint16_t n = 1; n <= 2; ++n) {
    TreeNode* leafA = IdentifierLeafOf(GetChildNode(a, n));
    TreeNode* leafB = IdentifierLeafOf(GetChildNode(b, n));
    // Names are compared by the values in their leaves, not by text. Leaf values 40, 96 match only
    // 40, 96; a pair 56, 96 already fails at the first child. A reference lacking either leaf
    // matches nothing, not even itself.
    if (!leafA || !leafB || leafA->firstChild != leafB->firstChild) return false;
  }
  return true;
}

TreeNode* FindSameColumnRef(TreeNode* root, TreeNode* ref, TreeNode* exclude) {
  if (!root) return nullptr;
  // Only the excluded node itself is passed over; its children are still searched. Passing the
  // reference as its own exclude finds another occurrence.
  if (root != exclude && IsSameColumnRef(root, ref)) return root;
  Children children(root);
  while (TreeNode* child = children.Next())
    if (TreeNode* found = FindSameColumnRef(child, ref, exclude)) return found;
  return nullptr;
}

bool IsNodeInSubtree(TreeNode* root, TreeNode* node) {
  if (!root || !node) return false;
  // Nodes are compared by address, so both pointers must have been taken since the arena last
  // moved.
  if (root == node) return true;
  Children children(root);
  while (TreeNode* child = children.Next())
    if (IsNodeInSubtree(child, node)) return true;
  return false;
}

// ---- Class tests

bool IsComparisonNode(const TreeNode* node) {
  if (!node) return false;
  switch (node->kind) {
    // Wider than the comparison operators: the predicates LIKE, IN, IS NULL and BETWEEN count as
    // well.
    case NK_EQ: case NK_NE: case NK_LT: case NK_NOT_LT: case NK_LE: case NK_GT:
    case NK_NOT_GT: case NK_GE: case NK_LIKE: case NK_IN: case NK_IS_NULL: case NK_BETWEEN:
      return true;
    default:
      return false;
  }
}

bool IsAggregateNode(const TreeNode* node) {
  if (!node) return false;
  switch (node->kind) {
    case NK_COUNT: case NK_SUM: case NK_AVG: case NK_MAX: case NK_MIN:
      return true;
    default:
      return false;
  }
}

bool IsArithmeticNode(const TreeNode* node) {
  if (!node) return false;
  switch (node->kind) {
    case NK_PLUS: case NK_MINUS: case NK_MULTIPLY: case NK_DIVIDE: case NK_FN_EXP:
    case NK_UNARY_PLUS: case NK_UNARY_MINUS:
      return true;
    default:
      return false;
  }
}

bool IsBooleanNode(const TreeNode* node) {
  if (!node) return false;
  return node->kind == NK_AND || node->kind == NK_OR || node->kind == NK_NOT;
}

bool IsScalarValueNode(const TreeNode* node) {
  // One sign is looked through, so -5 counts as a value. With two signs the operand is again a
  // sign, which is not in the list below, and the answer is false.
  if (node && (node->kind == NK_UNARY_PLUS || node->kind == NK_UNARY_MINUS))
    node = GetChildNode(const_cast<TreeNode*>(node), 1);
  if (!node) return false;
  const uint16_t kind = node->kind;
  // This depends on the order of the NodeKind values: any kind placed between these two counts as
  // a scalar value.
  if (kind >= NK_FN_CURDATE && kind <= NK_FN_YEAR) return true;
  switch (kind) {
    case NK_CHAR_LITERAL: case NK_INTEGER_LITERAL: case NK_SMALLINT_LITERAL:
    case NK_DECIMAL_LITERAL: case NK_NUMERIC_LITERAL: case NK_FLOAT_LITERAL:
    case NK_REAL_LITERAL: case NK_DATE_LITERAL: case NK_TIME_LITERAL:
    case NK_TIMESTAMP_LITERAL: case NK_USER: case NK_PARAMETER: case NK_FN_DATABASE:
    case NK_FN_USER:
      return true;
    default:
      return false;
  }
}
