// Tree nodes: the records every parse and plan tree of a statement is made of.
//
// Nodes live in the statement's NodeArena (pool kind 14, 37-byte entries, node i at i x 37) and
// refer to each other by arena offset, 65535 meaning none; since 65535 is no multiple of 37 it
// never names a real node. Offsets pass 65535 from node 1772 on, so every field that holds a
// node offset is 32-bit. A node at address A with own offset O reaches the node at offset L at
// A - O + L, so relatives are found without knowing the arena's base.
//
// The children of a node form a chain: firstChild, then each child's nextSibling; childCount
// says how long it is, and every walk here stops after childCount members (an appended or
// detached node may keep a stale nextSibling beyond the end). A leaf (childCount 0) keeps its
// value in firstChild: an identifier id for NK_IDENTIFIER and the literals. Nodes are never
// freed one by one: freeing marks them '*', and the arena empties with the statement's tree.
//
// Column references (NK_COLUMN_REF) carry a ColumnRefInfo in the statement's pool of kind 15,
// named by the node's extra word.
//
// A tree pool grows only while its new size stays within 65535 bytes. The arena starts with
// room for 2600 nodes (96200 bytes), already past that, so it never grows: the 2601st node
// posts 23054 and jumps to the common recovery point. The ColumnRefInfo pool starts with 1950
// records and, full, jumps there without a record of its own. Allocations never return null.
//
// The records are stored layouts: packed, in field order. Read and write their fields by value;
// never bind a reference or pointer to a field (test macros and a conditional expression whose
// arms are both fields bind one).
#pragma once

#include <cstdint>

#include "engine/compiler/nodekinds.h"
#include "engine/services/pools.h"

struct StatementBlock;

constexpr uint32_t kNodeNone = 65535;
constexpr uint8_t kNodeLive = ' ';
constexpr uint8_t kNodeFreed = '*';
constexpr uint8_t kMarkYes = 'Y';
constexpr uint8_t kMarkNo = 'N';
// A pool of the tree may not grow past this many bytes.
constexpr uint32_t kTreePoolLimit = 65535;
constexpr uint32_t kNodeArenaGrowStep = 5180;
constexpr uint32_t kColumnRefGrowStep = 6440;

#pragma pack(push, 1)
struct TreeNode {
  uint8_t marker;        // ' ' live, '*' freed
  uint32_t offset;       // its own offset in the arena
  uint16_t kind;         // NodeKind
  uint16_t childCount;
  uint16_t blockIndex;   // checker marks (read signed) and the optimizer's block index
  uint16_t type;         // SQL type once checked
  uint16_t scale;
  uint8_t markA;         // 'Y' an implicit column
  uint8_t markB;         // 'Y' the value may be NULL
  uint32_t auxLink;
  uint32_t parent;
  uint32_t nextSibling;
  uint32_t firstChild;   // first child, or a leaf's value
  uint32_t extra;        // NK_COLUMN_REF: its ColumnRefInfo; else length in the low 16 bits
};

struct ColumnRefInfo {
  uint8_t marker;        // ' '
  uint32_t offset;       // its own offset in the kind-15 pool
  uint16_t kind;         // NK_COLUMN_REF_INFO
  uint8_t computed;
  uint8_t multiValue;
  uint16_t listFlags;
  uint16_t fieldFlags;
  uint8_t currency;
  uint32_t keywordList;  // keyword-list handle
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t textLink1;    // four statement identifiers: formula and name texts of the column,
  uint32_t textLink2;    // which ones depending on the statement kind
  uint32_t textLink3;
  uint32_t textLink4;
  uint32_t backLink;     // offset of its TreeNode, 65535 until the node takes it
  uint8_t recompute;
  uint8_t nullable;      // 'Y' / 'N'
};
#pragma pack(pop)

static_assert(sizeof(TreeNode) == kTreeNodeSize, "TreeNode is a stored 37-byte record");
static_assert(sizeof(ColumnRefInfo) == kColumnRefInfoSize,
              "ColumnRefInfo is a stored 46-byte record");

// blockIndex as the checker's marks read it.
inline int16_t SignedBlockIndex(const TreeNode* node) {
  return static_cast<int16_t>(node->blockIndex);
}

// ---- Allocation (the statement comes first). Exhaustion jumps away; never null.
TreeNode* AllocTreeNode(StatementBlock* statement, NodeKind kind);
ColumnRefInfo* AllocColumnRefInfo(StatementBlock* statement);

// ---- Addressing. Null for 65535 and for an offset that names no allocated record.
TreeNode* NodeAtOffset(StatementBlock* statement, uint32_t offset);
ColumnRefInfo* ColumnRefInfoAtOffset(StatementBlock* statement, uint32_t offset);
// The ColumnRefInfo of an NK_COLUMN_REF node; null for other kinds.
ColumnRefInfo* GetColumnRefInfo(StatementBlock* statement, const TreeNode* node);
// The node a link of `node` names (A - O + L); null for a null node or 65535.
TreeNode* LinkedNode(TreeNode* node, uint32_t link);

// Walks a node's children in chain order, childCount members at most (none for a null node):
//   Children children(node);
//   while (TreeNode* child = children.Next()) ...
// The link to a child's successor is read when the child is handed out.
class Children {
 public:
  explicit Children(TreeNode* parent)
      : left_(parent ? parent->childCount : 0),
        next_(left_ ? LinkedNode(parent, parent->firstChild) : nullptr) {}
  TreeNode* Next() {
    if (!next_) return nullptr;
    TreeNode* child = next_;
    next_ = --left_ ? LinkedNode(child, child->nextSibling) : nullptr;
    return child;
  }

 private:
  uint16_t left_;
  TreeNode* next_;
};

// ---- Navigation: null (or 65535 for values) for a null node or a missing relative.
// Children are numbered from 1.
TreeNode* GetParentNode(TreeNode* node);
TreeNode* GetGrandparentNode(TreeNode* node);
TreeNode* GetChildNode(TreeNode* node, uint16_t n);
TreeNode* GetLastChildNode(TreeNode* node);
TreeNode* GetFirstChildOfLast(TreeNode* node);
// n steps down along first children; null for n 0.
TreeNode* GetDescendantNode(TreeNode* node, uint16_t n);
// The firstChild word (a leaf's value) of child 1, of child 1's child 1, of child 2's child 1.
uint32_t GetFirstChildValue(TreeNode* node);
uint32_t GetFirstGrandchildValue(TreeNode* node);
uint32_t GetSecondChildValue(TreeNode* node);
// The statement identifier text that GetFirstChildValue names; null for 65535.
const char* GetFirstChildText(StatementBlock* statement, TreeNode* node);
// The NK_SELECT_ITEMS list of an NK_QUERY_SPEC (child 2's list, below its quantifier); null
// for anything else.
TreeNode* GetSelectItemList(TreeNode* node);

// ---- Editing.
// Links child as parent's new last child (the child's own nextSibling is left alone).
// 0 when either is null, else 1.
int AppendChildNode(TreeNode* parent, TreeNode* child);
// Unlinks the node from its parent's chain; the node keeps its parent and nextSibling words.
// Nothing happens without a parent, or when the parent's chain does not hold the node.
void DetachTreeNode(StatementBlock* statement, TreeNode* node);
// newNode takes oldNode's place in its parent's chain (the parent's childCount unchanged) and
// keeps its own children; oldNode's parent and nextSibling become 65535, and it is marked freed
// when freeOld is 1. Without a newNode, oldNode is only marked freed and stays linked. An
// oldNode outside any chain (the root) has nothing to relink: newNode gets no parent.
void ReplaceTreeNode(TreeNode* oldNode, TreeNode* newNode, int freeOld);
// A new node of the kind between the node and its parent (or above a parentless node); returns
// it, or null for a null node.
TreeNode* InsertParentNode(StatementBlock* statement, TreeNode* node, NodeKind kind);
// Puts the node's children, in order, in its place in its parent's chain and marks it freed.
// Nothing happens without a parent.
void DissolveTreeNode(StatementBlock* statement, TreeNode* node);
// Marks the node and all its descendants freed.
void FreeSubtree(TreeNode* node);
// A parentless, childless copy: marker, blockIndex, type, markA, markB and auxLink copied,
// scale 0, a leaf's value copied, the low 16 bits of extra copied; an NK_COLUMN_REF gets a
// further fresh ColumnRefInfo holding a copy of the source's (kind, currency mark and third
// text link as created), and the record made with the node stays unused.
TreeNode* CopyTreeNode(StatementBlock* statement, TreeNode* node);
// CopyTreeNode of the node with copies of its children, in order, appended.
TreeNode* CopySubtree(StatementBlock* statement, TreeNode* node);
// NK_COLUMN_REF(NK_TABLE_NAME(NK_IDENTIFIER tableName), NK_COLUMN_NAME(NK_IDENTIFIER
// columnName)) pointing at a further fresh ColumnRefInfo whose back link stays 65535.
TreeNode* BuildColumnRefNode(StatementBlock* statement, uint32_t tableName, uint32_t columnName);
// Rewrites one predicate into its negation in place: AND<->OR, EQ<->NE, LT<->NOT_LT,
// GT<->NOT_GT, GE->LT, LE->GT; BETWEEN, IN and LIKE get a new NK_NOT parent; other kinds stay.
// The operands are the caller's to negate. Returns the node that now stands in the predicate's
// place (the new NK_NOT, or the node itself).
TreeNode* NegatePredicateNode(StatementBlock* statement, TreeNode* node);

// ---- Searches (pre-order: a node, then its children in order).
// The first node of the kind in root's subtree; with a start node, the first one after it.
// Iterate with start = null, then the previous hit. A match that encloses the start node
// hides its whole subtree, and with it everything after, so the iteration ends there. Keeps no
// state between calls, so searches may be interleaved.
TreeNode* FindNextNodeOfKind(TreeNode* root, NodeKind kind, TreeNode* start);
// From the node itself upward: null at a node of stopKind (tested first), else the first node
// of the kind.
TreeNode* FindAncestorOfKind(TreeNode* node, NodeKind kind, NodeKind stopKind);
// The first aggregate in the node's subtree, not entering subqueries: null for a node of
// stopKind, and the search of a node's children ends at its first NK_QUERY_SPEC child.
TreeNode* FindAggregateBelow(TreeNode* node, NodeKind stopKind);
// From the node itself upward: the first aggregate; null when an NK_QUERY_SPEC or the top
// comes first.
TreeNode* FindAggregateAbove(TreeNode* node);
// From the node itself upward: the first comparison / arithmetic node; null at the top.
TreeNode* FindComparisonAbove(TreeNode* node);
TreeNode* FindArithmeticAbove(TreeNode* node);
// Both NK_COLUMN_REF with the same qualifier and column identifiers. A reference whose name
// children hold no NK_IDENTIFIER leaf is the same as none.
bool IsSameColumnRef(TreeNode* a, TreeNode* b);
// The first NK_COLUMN_REF in root's subtree that IsSameColumnRef(., ref) accepts, passing over
// the exclude node.
TreeNode* FindSameColumnRef(TreeNode* root, TreeNode* ref, TreeNode* exclude);
// True when the node is the root or is reached from it through the child chains.
bool IsNodeInSubtree(TreeNode* root, TreeNode* node);

// ---- Class tests (false for a null node).
bool IsComparisonNode(const TreeNode* node);  // EQ NE LT NOT_LT LE GT NOT_GT GE LIKE IN IS_NULL BETWEEN
bool IsAggregateNode(const TreeNode* node);   // COUNT SUM AVG MAX MIN
bool IsArithmeticNode(const TreeNode* node);  // PLUS MINUS MULTIPLY DIVIDE FN_EXP UNARY_PLUS/MINUS
bool IsBooleanNode(const TreeNode* node);     // AND OR NOT
// A literal, USER, a parameter marker, a date/time function from CURDATE to YEAR, DATABASE() or
// USER(), looking through one unary sign (not NK_VARCHAR_LITERAL).
bool IsScalarValueNode(const TreeNode* node);
