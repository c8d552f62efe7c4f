// Tree nodes: the arena's limits, offsets past 64 KiB, navigation, editing, searches, class
// tests and negation; and the node-kind table.
#include "engine/services/treenode.h"

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "engine/compiler/nodekinds.h"
#include "engine/compiler/tokens.h"
#include "engine/services/recovery.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"
#include "tests/support/tree_printer.h"

namespace {

// Exercises the tree operations on a statement's node arena and judges the results mostly as text.
// Trees are written compactly, expanded by T, built by Build and printed back, while
// TreeLinkProblems checks the parent and count words that the text does not show. Nodes of one
// test share the arena, so offsets and counts depend on what was allocated before, and the growth
// test keeps offsets in place of pointers. Limits are reached by filling the pools, with the jump
// out of a refused allocation caught by JumpsToCommon.
constexpr uint32_t kArenaNodes = 2600;
constexpr uint32_t kColumnRefRecords = 1950;
// With 37-byte records the node of index 1771 starts at 65527, still within 16 bits, and the one
// of index 1772 at 65564.
constexpr uint32_t kFirstNodePast64K = 1772;

// Test trees are written with bare lower-case words for identifier leaves: "(OR x y)" stands
// for (OR IDENTIFIER:"x" IDENTIFIER:"y").
std::string T(const std::string& text) { return ExpandIdentifierWords(text); }

// A field's value: the records are packed, and the test macros bind references to what they
// compare.
template <class T>
T Get(T value) {
  return value;
}

// Positions count from 1, so {2, 1} is the first child of the second child, and an empty path
// answers the node itself. A step that finds no child gives null, and GetChildNode answers null
// for null, so the rest of the path stays null.
TreeNode* At(TreeNode* node, const std::vector<uint16_t>& path) {
  for (uint16_t n : path) node = GetChildNode(node, n);
  return node;
}

// Gives a test short ways to build, print and intern within one statement. The helpers release
// nothing, so a test that counts records starts from an empty arena, resets it or takes the count
// beforehand.
class TreeTest : public HandlesTest {
 protected:
  StatementBlock* s() { return StatementOf(stmt); }
  // A text that does not parse is recorded as a failure with the reader's reason, and null is
  // returned while the test goes on. Tests of broken texts therefore call BuildTree directly.
  TreeNode* Build(const std::string& text) {
    std::string error;
    TreeNode* node = BuildTree(s(), T(text), &error);
    EXPECT_NE(node, nullptr) << error << " in " << text;
    return node;
  }
  std::string Print(TreeNode* node, unsigned flags = 0) { return PrintTree(s(), node, flags); }
  uint32_t Id(const char* text) { return InternStatementIdentifier(s(), text); }
  // NK_NULL nodes take no column-reference record, so filling uses up the node arena alone.
  // Filling past the limit jumps, so a call that may do so runs inside JumpsToCommon.
  void Fill(uint32_t nodes) {
    for (uint32_t i = 0; i < nodes; ++i) AllocTreeNode(s(), NK_NULL);
  }
  // Runs body with the common point armed; true when it jumped there with -1.
  bool JumpsToCommon(const std::function<void()>& body) {
    RecoveryJump landing{};
    // RunArmed answers true when body ran to its end, which is the case without a jump. A jump
    // with a value other than -1 still returns true here but is recorded as a failure.
    if (RunArmed(RP_COMMON, body, &landing)) return false;
    EXPECT_EQ(landing.value, -1);
    return true;
  }
};

// ---- Allocation and limits

TEST_F(TreeTest, NewNodesAndColumnRefInfosCarryTheirCreationValues) {
  // The arena is empty at this point, so the first node has offset 0 and the second an offset of
  // one record size.
  TreeNode* first = AllocTreeNode(s(), NK_SELECT);
  TreeNode* ref = AllocTreeNode(s(), NK_COLUMN_REF);
  EXPECT_EQ(Get(first->offset), 0u);
  EXPECT_EQ(Get(ref->offset), kTreeNodeSize);
  for (TreeNode* node : {first, ref}) {
    EXPECT_EQ(node->marker, ' ');
    EXPECT_EQ(Get(node->childCount), 0);
    EXPECT_EQ(Get(node->blockIndex), 0);
    EXPECT_EQ(Get(node->type), 0);
    EXPECT_EQ(Get(node->scale), 0);
    EXPECT_EQ(node->markA, 'N');
    EXPECT_EQ(node->markB, 'Y');
    for (uint32_t link : {node->auxLink, node->parent, node->nextSibling, node->firstChild})
      EXPECT_EQ(link, kNodeNone);
  }
  EXPECT_EQ(Get(first->extra), 0u);
  EXPECT_EQ(s()->pools.nodes.count, 2);
  EXPECT_EQ(s()->pools.nodes.used, 2u * kTreeNodeSize);

  // Only the column reference took a ColumnRefInfo, and the two name each other.
  ASSERT_EQ(s()->pools.columnRefs.count, 1);
  ColumnRefInfo* info = GetColumnRefInfo(s(), ref);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(Get(ref->extra), 0u);
  EXPECT_EQ(Get(info->backLink), Get(ref->offset));
  EXPECT_EQ(info->marker, ' ');
  EXPECT_EQ(Get(info->kind), NK_COLUMN_REF_INFO);
  EXPECT_EQ(info->computed + info->multiValue + info->listFlags + info->fieldFlags +
                info->currency + info->keywordList + info->sqlType + info->length + info->scale +
                info->recompute,
            0u);
  for (uint32_t link : {info->textLink1, info->textLink2, info->textLink3, info->textLink4})
    EXPECT_EQ(link, kNodeNone);
  EXPECT_EQ(info->nullable, 'N');
  // The plain node's extra word is 0 too, which equals the offset of the reference's record. The
  // lookup still answers null for it, so a 0 in that word is no link on a node of another kind.
  EXPECT_EQ(GetColumnRefInfo(s(), first), nullptr);
}

// 2600 nodes fit without a diagnostic, and the next request posts one and jumps. At 37 bytes a
// node the full arena is 96200 bytes, so its offsets need more than 16 bits.
TEST_F(TreeTest, ArenaHolds2600NodesAndThe2601stPosts23054AndJumps) {
  bool jumped = JumpsToCommon([&] { Fill(kArenaNodes); });
  EXPECT_FALSE(jumped);
  EXPECT_EQ(s()->pools.nodes.count, kArenaNodes);
  EXPECT_EQ(s()->pools.nodes.used, kArenaNodes * kTreeNodeSize);
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);

  EXPECT_TRUE(JumpsToCommon([&] { AllocTreeNode(s(), NK_NULL); }));
  Diag d = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  EXPECT_EQ(d.state, "37000");
  EXPECT_EQ(d.native, 23054);
  EXPECT_EQ(d.text, std::string(kDriverPrefix) + "Too many columns or expressions in this statement");
  // The second read finds nothing: the refusal posted a single diagnostic, and the read above used
  // it up.
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);

  // The refused node left the arena as it was, and it stays full.
  EXPECT_EQ(s()->pools.nodes.count, kArenaNodes);
  EXPECT_EQ(s()->pools.nodes.used, kArenaNodes * kTreeNodeSize);
  EXPECT_EQ(s()->pools.nodes.size, kArenaNodes * kTreeNodeSize);
  EXPECT_TRUE(JumpsToCommon([&] { AllocTreeNode(s(), NK_NULL); }));
}

// The record pool is run dry in two ways: by records alone, and by column reference nodes that
// take a record with them. The 1950 nodes of the second way stay below the arena's 2600, so the
// record pool is the limit met first. Unlike the full node arena, this refusal posts no
// diagnostic.
TEST_F(TreeTest, ColumnRefInfoPoolHolds1950AndThenJumpsWithoutARecord) {
  struct Case {
    const char* name;
    std::function<void(StatementBlock*)> allocate;
  } cases[] = {
      {"record alone", [](StatementBlock* st) { AllocColumnRefInfo(st); }},
      {"column reference node", [](StatementBlock* st) { AllocTreeNode(st, NK_COLUMN_REF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case needs empty pools again, or it would meet the limit the first one left
    // behind.
    ResetStatementTree(s());
    EXPECT_FALSE(JumpsToCommon([&] {
      for (uint32_t i = 0; i < kColumnRefRecords; ++i) c.allocate(s());
    }));
    EXPECT_EQ(s()->pools.columnRefs.count, kColumnRefRecords);
    EXPECT_TRUE(JumpsToCommon([&] { c.allocate(s()); }));
    EXPECT_EQ(s()->pools.columnRefs.count, kColumnRefRecords);
    EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);
  }
}

// 1771 filler nodes put the OR at 65527 and, since the reader allocates a parent first, the AND
// right behind it at 65564. The link between them crosses the 16-bit edge: cut to 16 bits, 65564
// would become 28.
TEST_F(TreeTest, OffsetsPast64KLinkAndNavigate) {
  // The OR lies below 65535 and everything under it above.
  Fill(kFirstNodePast64K - 1);
  const std::string text = "(OR (AND a (EQ b c)) (NOT d))";
  TreeNode* root = Build(text);
  EXPECT_EQ(Get(root->offset), (kFirstNodePast64K - 1) * kTreeNodeSize);
  TreeNode* andNode = GetChildNode(root, 1);
  EXPECT_EQ(Get(andNode->offset), kFirstNodePast64K * kTreeNodeSize);
  EXPECT_GT(Get(andNode->offset), 65535u);
  EXPECT_EQ(Get(root->firstChild), Get(andNode->offset));
  EXPECT_EQ(GetParentNode(andNode), root);
  EXPECT_EQ(GetGrandparentNode(At(root, {1, 2, 1})), andNode);
  EXPECT_EQ(Print(root), T(text));
  EXPECT_EQ(TreeLinkProblems(s(), root), "");
  EXPECT_EQ(Print(CopySubtree(s(), root)), T(text));

  // A chain down to the arena's last node, and back up.
  TreeNode* top = AllocTreeNode(s(), NK_VALUE_EXPR);
  const uint32_t topOffset = top->offset;
  uint16_t depth = 0;
  for (TreeNode* below = top; s()->pools.nodes.count < kArenaNodes; ++depth) {
    // The node that takes the arena's last place gets a kind of its own, so the search from the
    // top further down has one possible hit.
    const bool last = s()->pools.nodes.count + 1 == kArenaNodes;
    TreeNode* next = AllocTreeNode(s(), last ? NK_PARAMETER : NK_VALUE_EXPR);
    AppendChildNode(below, next);
    below = next;
  }
  // depth grew by one for each appended node, so that many first-child steps from top reach the
  // last node, and one more step finds nothing.
  TreeNode* bottom = GetDescendantNode(top, depth);
  ASSERT_NE(bottom, nullptr);
  EXPECT_EQ(Get(bottom->offset), (kArenaNodes - 1) * kTreeNodeSize);
  EXPECT_EQ(GetDescendantNode(top, depth + 1), nullptr);
  TreeNode* up = bottom;
  for (uint16_t i = 0; i < depth; ++i) up = GetParentNode(up);
  EXPECT_EQ(Get(up->offset), topOffset);
  EXPECT_TRUE(IsNodeInSubtree(top, bottom));
  EXPECT_EQ(FindNextNodeOfKind(top, NK_PARAMETER, nullptr), bottom);
  // The search begins at the node itself, but bottom is a PARAMETER, so the nearest VALUE_EXPR is
  // its parent.
  EXPECT_EQ(FindAncestorOfKind(bottom, NK_VALUE_EXPR, NK_NO_KIND), GetParentNode(bottom));
}

// A small arena grows in 5180-byte steps up to the 65535-byte limit. Every operation that
// allocates while it holds nodes is run with the growth falling at each of its allocations
// (the sanitizer build's allocator moves every grown block).
TEST_F(TreeTest, OperationsStaySoundWhenTheArenaGrowsUnderThem) {
  struct Case {
    const char* name;
    std::function<TreeNode*(StatementBlock*, TreeNode*)> run;  // answers the tree to check
    const char* expected;
  } cases[] = {
      {"copy subtree", [](StatementBlock* st, TreeNode* root) { return CopySubtree(st, root); },
       "(OR (AND a (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))) (LIKE x y ESCAPE))"},
      {"insert parent", [](StatementBlock* st, TreeNode* root) {
         const uint32_t rootOffset = root->offset;  // the arena may move under the edit
         InsertParentNode(st, GetChildNode(root, 2), NK_NOT);
         return NodeAtOffset(st, rootOffset);
       }, "(OR (AND a (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))) (NOT (LIKE x y ESCAPE)))"},
      {"negate", [](StatementBlock* st, TreeNode* root) {
         const uint32_t rootOffset = root->offset;  // the arena may move under the edit
         NegatePredicateNode(st, GetChildNode(root, 2));
         return NodeAtOffset(st, rootOffset);
       }, "(OR (AND a (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))) (NOT (LIKE x y ESCAPE)))"},
      {"build column reference", [](StatementBlock* st, TreeNode*) {
         return BuildColumnRefNode(st, InternStatementIdentifier(st, "t"),
                                   InternStatementIdentifier(st, "c"));
       }, "(COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))"},
  };
  const std::string tree = "(OR (AND a (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))) (LIKE x y ESCAPE))";
  // 32 nodes make 1184 bytes. The tree takes 12 of them, which leaves 20 for the filler and the
  // free room.
  const uint32_t small = 32 * kTreeNodeSize;
  for (const Case& c : cases) {
    // room is the number of free nodes when the operation starts, so the growth falls on
    // allocation number room + 1. The copied tree has 12 nodes, and the values 0 to 11 put the
    // growth at each of them in turn.
    for (uint32_t room = 0; room < 12; ++room) {
      SCOPED_TRACE(std::string(c.name) + ", room " + std::to_string(room));
      EntryPool& arena = s()->pools.nodes;
      // Each round gets a new small arena, since the one before may have grown. The record and
      // identifier pools are not replaced and carry on from round to round.
      FreeEntryPool(nullptr, s(), &arena);
      const uint16_t kind = PK_NODES, entry = kTreeNodeSize;
      ASSERT_EQ(CreateEntryPool(s()->connection, s(), &arena, kind, small, entry), 0);
      arena.base = static_cast<uint8_t*>(LockMemHandle(arena.block));
      // The root is kept as an offset because the operation may move the arena; afterwards it is
      // looked up afresh.
      const uint32_t rootOffset = Build(tree)->offset;
      // The number of filler nodes cannot wrap below zero: with the largest room, 32 - 12 - 11
      // still leaves 9.
      Fill(arena.capacity - arena.count - room);
      TreeNode* result = c.run(s(), NodeAtOffset(s(), rootOffset));
      EXPECT_EQ(Print(result), T(c.expected));
      EXPECT_EQ(TreeLinkProblems(s(), result), "");
      // The tree that was there before must survive in its place, also where the result is a
      // separate tree, as for the copy and the built reference.
      EXPECT_EQ(Print(NodeAtOffset(s(), rootOffset)).substr(0, 4), "(OR ");
    }
  }

  // Growth stops below the limit: 32 nodes + 12 steps of 140 is the most the arena takes.
  EntryPool& arena = s()->pools.nodes;
  ResetStatementTree(s());
  EXPECT_TRUE(JumpsToCommon([&] { Fill(kArenaNodes); }));
  // A step of 5180 bytes holds 140 nodes, so the arena ends at 1712 nodes in 63344 bytes. A
  // thirteenth step would make it 68524, past 65535.
  EXPECT_EQ(arena.count, 32 + 12 * (kNodeArenaGrowStep / kTreeNodeSize));
  EXPECT_EQ(arena.size, small + 12 * kNodeArenaGrowStep);
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).native, 23054);
}

// ---- Navigation

TEST_F(TreeTest, Navigation) {
  TreeNode* q = Build(
      "(QUERY_SPEC (FROM (TABLE_REF (TABLE_NAME t) CORRELATION_NAME))"
      " (SELECT_LIST (ALL_ROWS (SELECT_ITEMS (SELECT_ITEM (VALUE_EXPR"
      " (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c)))))))"
      " WHERE GROUP_BY (HAVING (EQ (VALUE_EXPR x) (VALUE_EXPR y))))");
  // The path runs through SELECT_LIST, ALL_ROWS, SELECT_ITEMS, SELECT_ITEM and VALUE_EXPR to the
  // COLUMN_REF.
  TreeNode* ref = At(q, {2, 1, 1, 1, 1, 1});
  ASSERT_NE(ref, nullptr);
  // Descendant n follows first children for n steps: from the QUERY_SPEC, 1 is FROM, 2 TABLE_REF,
  // 3 TABLE_NAME, 4 the leaf t, and 5 finds nothing. Step 0 gives null, not the node itself, just
  // as child 0 does.
  struct Case {
    const char* name;
    TreeNode* got;
    const char* expected;  // printed, "null" for none
  } cases[] = {
      {"child 0", GetChildNode(q, 0), "null"},
      {"child 1", GetChildNode(q, 1), "(FROM (TABLE_REF (TABLE_NAME t) CORRELATION_NAME))"},
      {"child 3", GetChildNode(q, 3), "WHERE"},
      {"child past the count", GetChildNode(q, 6), "null"},
      {"child of a leaf", GetChildNode(At(q, {3}), 1), "null"},
      {"last child", GetLastChildNode(At(q, {5, 1})), "(VALUE_EXPR y)"},
      {"last child of a leaf", GetLastChildNode(At(q, {4})), "null"},
      {"first child of last", GetFirstChildOfLast(q), "(EQ (VALUE_EXPR x) (VALUE_EXPR y))"},
      {"first child of an empty last", GetFirstChildOfLast(At(q, {1, 1})), "null"},
      {"descendant 0", GetDescendantNode(q, 0), "null"},
      {"descendant 3", GetDescendantNode(q, 3), "(TABLE_NAME t)"},
      {"descendant 4", GetDescendantNode(q, 4), "t"},
      {"descendant below a leaf", GetDescendantNode(q, 5), "null"},
      {"parent", GetParentNode(At(q, {1, 1})), "(FROM (TABLE_REF (TABLE_NAME t) CORRELATION_NAME))"},
      {"parent of the root", GetParentNode(q), "null"},
      {"grandparent", GetGrandparentNode(ref),
       "(SELECT_ITEM (VALUE_EXPR (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))))"},
      {"select items", GetSelectItemList(q),
       "(SELECT_ITEMS (SELECT_ITEM (VALUE_EXPR (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c)))))"},
      {"select items of another kind", GetSelectItemList(At(q, {2})), "null"},
      {"null parent", GetParentNode(nullptr), "null"},
      {"null grandparent", GetGrandparentNode(nullptr), "null"},
      {"null child", GetChildNode(nullptr, 1), "null"},
      {"null last", GetLastChildNode(nullptr), "null"},
      {"null first of last", GetFirstChildOfLast(nullptr), "null"},
      {"null descendant", GetDescendantNode(nullptr, 1), "null"},
      {"null select items", GetSelectItemList(nullptr), "null"},
  };
  // The word null must bypass T, which would turn it into an identifier leaf of that name.
  for (const Case& c : cases)
    EXPECT_EQ(Print(c.got), std::string(c.expected) == "null" ? "null" : T(c.expected)) << c.name;

  // These functions read an id out of a leaf further down. The first child value of TABLE_NAME is
  // the id in t; the second child value of COLUMN_REF goes to COLUMN_NAME and takes the id from
  // the leaf below it. Id interns the text again and is expected to answer the id already in use.
  struct ValueCase {
    const char* name;
    uint32_t got, expected;
  } values[] = {
      {"first child value", GetFirstChildValue(At(q, {1, 1, 1})), Id("t")},
      {"first child value of a leaf", GetFirstChildValue(At(q, {3})), kNodeNone},
      {"first grandchild value", GetFirstGrandchildValue(ref), Id("t")},
      {"second child value", GetSecondChildValue(ref), Id("c")},
      {"second child value, no child 2", GetSecondChildValue(At(q, {2})), kNodeNone},
      {"first grandchild value, leaf child", GetFirstGrandchildValue(At(q, {1, 1, 1})),
       kNodeNone},
      {"first grandchild value, no child", GetFirstGrandchildValue(At(q, {3})), kNodeNone},
      {"null node", GetFirstChildValue(nullptr), kNodeNone},
      {"null grandchild", GetFirstGrandchildValue(nullptr), kNodeNone},
      {"null second", GetSecondChildValue(nullptr), kNodeNone},
  };
  for (const ValueCase& v : values) EXPECT_EQ(v.got, v.expected) << v.name;

  EXPECT_STREQ(GetFirstChildText(s(), At(q, {1, 1, 1})), "t");
  EXPECT_EQ(GetFirstChildText(s(), At(q, {3})), nullptr);
  EXPECT_EQ(GetFirstChildText(s(), nullptr), nullptr);

  // A select list that is not a list of items gives none.
  TreeNode* odd = Build("(QUERY_SPEC FROM (SELECT_LIST (ALL_ROWS STAR)) WHERE GROUP_BY HAVING)");
  EXPECT_EQ(GetSelectItemList(odd), nullptr);
  // The select list has no child at all here, and the lookup answers null at the missing step.
  TreeNode* emptyList = Build("(QUERY_SPEC FROM SELECT_LIST WHERE GROUP_BY HAVING)");
  EXPECT_EQ(GetSelectItemList(emptyList), nullptr);
}

// Two nodes are in the arena, so 0 and 37 are valid offsets. 1 falls inside a record, 74 is the
// end of the used part, and 65535 and 0xFFFFFFFF lie far beyond it.
TEST_F(TreeTest, AddressingRefusesOffsetsThatNameNoRecord) {
  TreeNode* a = AllocTreeNode(s(), NK_COLUMN_REF);
  AllocTreeNode(s(), NK_NULL);
  EXPECT_EQ(NodeAtOffset(s(), a->offset), a);
  EXPECT_EQ(Get(NodeAtOffset(s(), kTreeNodeSize)->kind), NK_NULL);
  for (uint32_t offset : {1u, 2u * kTreeNodeSize, 65535u, 0xFFFFFFFFu})
    EXPECT_EQ(NodeAtOffset(s(), offset), nullptr) << offset;
  EXPECT_NE(ColumnRefInfoAtOffset(s(), 0), nullptr);
  // The single column reference made a single record, so one record size further on is past the
  // end.
  EXPECT_EQ(ColumnRefInfoAtOffset(s(), kColumnRefInfoSize), nullptr);
  EXPECT_EQ(LinkedNode(a, kNodeNone), nullptr);
  EXPECT_EQ(LinkedNode(nullptr, 0), nullptr);
}

// ---- Editing

struct EditCase {
  const char* name;
  const char* tree;
  // Receives the root of the newly built tree and changes the tree in place; the test prints that
  // same root afterwards.
  std::function<void(StatementBlock*, TreeNode*)> edit;
  const char* expected;
};

TEST_F(TreeTest, Edits) {
  // The helpers answer functions that run later, in the loop over the cases, so those hold their
  // own copy of the path.
  auto detach = [](std::vector<uint16_t> path) {
    return [path](StatementBlock* st, TreeNode* root) { DetachTreeNode(st, At(root, path)); };
  };
  auto dissolve = [](std::vector<uint16_t> path) {
    return [path](StatementBlock* st, TreeNode* root) { DissolveTreeNode(st, At(root, path)); };
  };
  auto replace = [this](std::vector<uint16_t> path, const char* with, int freeOld) {
    return [this, path, with, freeOld](StatementBlock*, TreeNode* root) {
      ReplaceTreeNode(At(root, path), with ? Build(with) : nullptr, freeOld);
    };
  };
  auto append = [this](std::vector<uint16_t> path, const char* child) {
    return [this, path, child](StatementBlock*, TreeNode* root) {
      EXPECT_EQ(AppendChildNode(At(root, path), Build(child)), 1);
    };
  };
  auto wrap = [](std::vector<uint16_t> path) {
    return [path](StatementBlock* st, TreeNode* root) {
      TreeNode* node = At(root, path);
      TreeNode* added = InsertParentNode(st, node, NK_NOT);
      EXPECT_EQ(GetParentNode(node), added);
      EXPECT_EQ(Get(added->childCount), 1);
    };
  };
  // Detaching or dissolving a root changes nothing, as it has no parent to relink. Dissolving a
  // childless node simply removes it. Replacing by nothing leaves the old node in its place and
  // marks it freed even though freeOld is 0, hence *y; FreeSubtree likewise marks nodes without
  // unlinking them.
  const EditCase cases[] = {
      {"dissolve a middle AND", "(OR x (AND a b) y)", dissolve({2}), "(OR x a b y)"},
      {"dissolve a first child", "(OR (AND a b) y)", dissolve({1}), "(OR a b y)"},
      {"dissolve a last child", "(OR x (AND a b))", dissolve({2}), "(OR x a b)"},
      {"dissolve a childless middle child", "(OR x NULL y)", dissolve({2}), "(OR x y)"},
      {"dissolve an only child", "(WHERE (AND a b))", dissolve({1}), "(WHERE a b)"},
      {"dissolve the root", "(OR x y)", dissolve({}), "(OR x y)"},
      {"detach a first child", "(OR x y z)", detach({1}), "(OR y z)"},
      {"detach a middle child", "(OR x y z)", detach({2}), "(OR x z)"},
      {"detach a last child", "(OR x y z)", detach({3}), "(OR x y)"},
      {"detach the root", "(OR x y)", detach({}), "(OR x y)"},
      {"replace a first child", "(OR x y)", replace({1}, "z", 1), "(OR z y)"},
      {"replace a middle child by a subtree", "(OR x y w)", replace({2}, "(AND a b)", 0),
       "(OR x (AND a b) w)"},
      {"replace a last child", "(OR x y)", replace({2}, "z", 0), "(OR x z)"},
      {"replace by nothing", "(OR x y)", replace({2}, nullptr, 0), "(OR x *y)"},
      {"append to an empty node", "WHERE", append({}, "a"), "(WHERE a)"},
      {"append after children", "(OR x y)", append({}, "(AND a b)"), "(OR x y (AND a b))"},
      {"insert a parent in the middle", "(OR x y w)", wrap({2}), "(OR x (NOT y) w)"},
      {"insert a parent first", "(OR x y)", wrap({1}), "(OR (NOT x) y)"},
      {"free a subtree", "(OR x (AND a b))",
       [](StatementBlock*, TreeNode* root) { FreeSubtree(At(root, {2})); }, "(OR x (*AND *a *b))"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeNode* root = Build(c.tree);
    c.edit(s(), root);
    EXPECT_EQ(Print(root), T(c.expected));
    // The text shows the order of the children but not their parent words, so a child moved up
    // with its old parent word would show here and not above.
    EXPECT_EQ(TreeLinkProblems(s(), root), "");
  }
}

TEST_F(TreeTest, EditsLeaveTheRemovedNodesLinksAsDocumented) {
  // Dissolve: the count changes by k - 1 and the node is marked freed.
  TreeNode* root = Build("(OR x (AND a b c) y)");
  TreeNode* middle = At(root, {2});
  DissolveTreeNode(s(), middle);
  // The AND's three children take its place among the root's three: 3 + 3 - 1 = 5.
  EXPECT_EQ(Get(root->childCount), 5);
  EXPECT_EQ(middle->marker, '*');
  // Position 4 is c, the last of the children moved up, and its parent word must name the OR.
  EXPECT_EQ(GetParentNode(At(root, {4})), root);

  // Detach keeps the node's own parent and sibling words; a second detach changes nothing.
  root = Build("(OR x y z)");
  TreeNode* y = At(root, {2});
  DetachTreeNode(s(), y);
  EXPECT_EQ(GetParentNode(y), root);
  EXPECT_EQ(LinkedNode(y, y->nextSibling), At(root, {2}));
  // y still names the OR as its parent, so the parent word alone does not prove that y is in the
  // chain; lowering the count again would lose z.
  DetachTreeNode(s(), y);
  EXPECT_EQ(Print(root), T("(OR x z)"));
  // Dissolving it, now that no chain holds it, leaves the parent alone too.
  DissolveTreeNode(s(), y);
  EXPECT_EQ(Print(root), T("(OR x z)"));

  // Replace: the parent's first link moves to the new node; the old one is cut loose, and is
  // marked freed only with freeOld 1; the count stays.
  for (int freeOld : {0, 1}) {
    root = Build("(OR x y)");
    // x is the first child, the place where the parent's own link has to change instead of an
    // earlier sibling's.
    TreeNode* x = At(root, {1});
    TreeNode* z = Build("(AND a b)");
    ReplaceTreeNode(x, z, freeOld);
    EXPECT_EQ(Get(root->firstChild), Get(z->offset));
    EXPECT_EQ(Get(root->childCount), 2);
    EXPECT_EQ(Get(z->childCount), 2);
    EXPECT_EQ(Get(x->parent), kNodeNone);
    EXPECT_EQ(Get(x->nextSibling), kNodeNone);
    EXPECT_EQ(x->marker, freeOld ? '*' : ' ');
  }

  // Replacing a node by itself changes nothing; replacing the root relinks nothing.
  root = Build("(OR x y)");
  // freeOld is 1 here, yet the node stays linked and unmarked, since the node that goes is also
  // the one that comes.
  ReplaceTreeNode(At(root, {1}), At(root, {1}), 1);
  EXPECT_EQ(Print(root), T("(OR x y)"));
  TreeNode* top = Build("(AND a b)");
  // The old root has no parent or chain to hand over, so the new tree stays a root of its own.
  ReplaceTreeNode(root, top, 0);
  EXPECT_EQ(Get(top->parent), kNodeNone);
  EXPECT_EQ(root->marker, ' ');

  // Insert a parent above a root: the node becomes its only child.
  root = Build("(OR x y)");
  // The answer is the new top of the tree; a caller that goes on with the old root sees just the
  // part below the NOT.
  TreeNode* added = InsertParentNode(s(), root, NK_NOT);
  EXPECT_EQ(Print(added), T("(NOT (OR x y))"));
  EXPECT_EQ(GetParentNode(root), added);
  EXPECT_EQ(InsertParentNode(s(), nullptr, NK_NOT), nullptr);

  // Null arguments.
  EXPECT_EQ(AppendChildNode(nullptr, root), 0);
  EXPECT_EQ(AppendChildNode(root, nullptr), 0);
  // Nothing is compared for these four calls; they hold if they return.
  DetachTreeNode(s(), nullptr);
  DissolveTreeNode(s(), nullptr);
  ReplaceTreeNode(nullptr, root, 1);
  FreeSubtree(nullptr);
}

TEST_F(TreeTest, AppendLeavesTheChildsOwnSiblingWord) {
  // A detached node keeps its stale sibling; appended elsewhere as the last child, the stale
  // word lies past the chain's count and nothing follows it.
  TreeNode* from = Build("(OR x y)");
  TreeNode* x = At(from, {1});
  DetachTreeNode(s(), x);
  TreeNode* to = Build("(AND a)");
  AppendChildNode(to, x);
  EXPECT_EQ(LinkedNode(x, x->nextSibling), At(from, {1}));
  EXPECT_EQ(Print(to), T("(AND a x)"));
  EXPECT_EQ(TreeLinkProblems(s(), to), "");
  // The place for b is found by the count: x is the second of two children, while its stale
  // sibling word still leads to y in the other tree. Linking b replaces that word.
  AppendChildNode(to, Build("b"));
  EXPECT_EQ(Print(to), T("(AND a x b)"));
}

TEST_F(TreeTest, CopiesTakeTheDocumentedFields) {
  TreeNode* source = Build("(PLUS@8 (VALUE_EXPR@8 INTEGER_LITERAL:\"12\") x)");
  // The cast stores -100 as 65436, and SignedBlockIndex turns the copy's value back into -100
  // below.
  source->blockIndex = static_cast<uint16_t>(-100);
  source->scale = 3;
  source->markA = 'Y';
  source->markB = 'N';
  source->auxLink = 74;
  // The upper 16 bits do not survive a copy: 0x12340015 becomes 0x15, and the leaf's 0x00050002
  // becomes 2.
  source->extra = 0x12340015;
  TreeNode* leaf = At(source, {1, 1});
  leaf->extra = 0x00050002;
  leaf->marker = '*';

  TreeNode* copy = CopyTreeNode(s(), source);
  EXPECT_EQ(Get(copy->kind), NK_PLUS);
  // The source has two children, but a copy of the single node starts without them, since a link
  // taken over would lead into the source's chain.
  EXPECT_EQ(Get(copy->childCount), 0);
  EXPECT_EQ(Get(copy->firstChild), kNodeNone);
  EXPECT_EQ(Get(copy->parent), kNodeNone);
  EXPECT_EQ(Get(copy->nextSibling), kNodeNone);
  EXPECT_EQ(SignedBlockIndex(copy), -100);
  EXPECT_EQ(Get(copy->type), 8);
  // The scale of 3 is not taken over, while the type, the block index and both marks are.
  EXPECT_EQ(Get(copy->scale), 0);
  EXPECT_EQ(copy->markA, 'Y');
  EXPECT_EQ(copy->markB, 'N');
  EXPECT_EQ(Get(copy->auxLink), 74u);
  EXPECT_EQ(Get(copy->extra), 0x15u);

  TreeNode* leafCopy = CopyTreeNode(s(), leaf);
  // In a leaf firstChild is a value and not a link, so the copy takes it over, and the freed mark
  // with it.
  EXPECT_EQ(Get(leafCopy->firstChild), Get(leaf->firstChild));
  EXPECT_EQ(leafCopy->marker, '*');
  EXPECT_EQ(Get(leafCopy->extra), 2u);

  TreeNode* whole = CopySubtree(s(), source);
  EXPECT_EQ(Print(whole, kShowTypes), Print(source, kShowTypes));
  EXPECT_EQ(TreeLinkProblems(s(), whole), "");
  // The copy's first child is a node of its own, not the one the source holds.
  EXPECT_FALSE(IsNodeInSubtree(source, At(whole, {1})));
  EXPECT_EQ(CopyTreeNode(s(), nullptr), nullptr);
  EXPECT_EQ(CopySubtree(s(), nullptr), nullptr);
}

TEST_F(TreeTest, ColumnReferenceCopiesAndBuildsGetTheirOwnRecords) {
  TreeNode* ref = Build("(COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))");
  ColumnRefInfo* info = GetColumnRefInfo(s(), ref);
  // The fields get nonzero values, so one that the copy takes over can be told from one that it
  // resets.
  info->computed = 1;
  info->multiValue = 2;
  info->listFlags = 0x303;
  info->fieldFlags = 0x404;
  info->currency = 5;
  info->keywordList = 0x60006;
  info->sqlType = 12;
  info->length = 80;
  info->scale = 2;
  info->textLink1 = 11;
  info->textLink2 = 22;
  info->textLink3 = 33;
  info->textLink4 = 44;
  info->recompute = 1;
  info->nullable = 'Y';
  const uint16_t refsBefore = s()->pools.columnRefs.count;

  TreeNode* copy = CopySubtree(s(), ref);
  // One record made with the node and left unused, one that the copy names.
  EXPECT_EQ(s()->pools.columnRefs.count, refsBefore + 2);
  ColumnRefInfo* copied = GetColumnRefInfo(s(), copy);
  ASSERT_NE(copied, nullptr);
  // The source's record is looked up again, because the copy has allocated two more records since
  // info was taken.
  info = GetColumnRefInfo(s(), ref);
  EXPECT_NE(copied, info);
  EXPECT_EQ(Get(copied->offset), Get(copy->extra));
  EXPECT_EQ(Get(copied->kind), NK_COLUMN_REF_INFO);
  // The back link names the new node; taken over unchanged it would name the source.
  EXPECT_EQ(Get(copied->backLink), Get(copy->offset));
  EXPECT_EQ(copied->computed, 1);
  EXPECT_EQ(copied->multiValue, 2);
  EXPECT_EQ(Get(copied->listFlags), 0x303);
  EXPECT_EQ(Get(copied->fieldFlags), 0x404);
  // Of the fields set above two go back to their creation values: currency from 5 to 0, and
  // textLink3 from 33 to none.
  EXPECT_EQ(copied->currency, 0);
  EXPECT_EQ(Get(copied->keywordList), 0x60006u);
  EXPECT_EQ(Get(copied->sqlType), 12);
  EXPECT_EQ(Get(copied->length), 80);
  EXPECT_EQ(Get(copied->scale), 2);
  EXPECT_EQ(Get(copied->textLink1), 11u);
  EXPECT_EQ(Get(copied->textLink2), 22u);
  EXPECT_EQ(Get(copied->textLink3), kNodeNone);
  EXPECT_EQ(Get(copied->textLink4), 44u);
  EXPECT_EQ(copied->recompute, 1);
  EXPECT_EQ(copied->nullable, 'Y');
  EXPECT_EQ(Get(info->backLink), Get(ref->offset));  // the source is untouched
  EXPECT_EQ(info->currency, 5);

  const uint16_t before = s()->pools.columnRefs.count;
  // Three records exist by now, so this build adds those of index 3 and 4, and the node names the
  // second of them. Its back link stays empty, unlike that of a copy.
  TreeNode* built = BuildColumnRefNode(s(), Id("t"), Id("c"));
  EXPECT_EQ(Print(built), T("(COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c))"));
  EXPECT_EQ(TreeLinkProblems(s(), built), "");
  EXPECT_EQ(s()->pools.columnRefs.count, before + 2);
  ColumnRefInfo* fresh = GetColumnRefInfo(s(), built);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Get(fresh->offset), (before + 1u) * kColumnRefInfoSize);
  EXPECT_EQ(Get(fresh->backLink), kNodeNone);
  EXPECT_TRUE(IsSameColumnRef(built, ref));
}

// ---- Searches

TEST_F(TreeTest, FindNextNodeOfKindIteratesInPreOrder) {
  // The parameters carry their pre-order number as their value, so the list of values shows the
  // order of the hits.
  TreeNode* root = Build(
      "(AND (EQ (VALUE_EXPR PARAMETER=1) (VALUE_EXPR (PLUS PARAMETER=2 PARAMETER=3)))"
      " (OR (NOT PARAMETER=4) x))");
  std::vector<uint32_t> seen;
  for (TreeNode* hit = FindNextNodeOfKind(root, NK_PARAMETER, nullptr); hit;
       hit = FindNextNodeOfKind(root, NK_PARAMETER, hit))
    seen.push_back(Get(hit->firstChild));
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3, 4}));

  // The root itself can be a hit, but the start of a search is left out, so going on from the root
  // finds no second AND.
  EXPECT_EQ(FindNextNodeOfKind(root, NK_AND, nullptr), root);
  EXPECT_EQ(FindNextNodeOfKind(root, NK_AND, root), nullptr);
  EXPECT_EQ(FindNextNodeOfKind(root, NK_LIKE, nullptr), nullptr);
  EXPECT_EQ(FindNextNodeOfKind(nullptr, NK_AND, nullptr), nullptr);
  // A start outside the tree: nothing comes after it.
  EXPECT_EQ(FindNextNodeOfKind(root, NK_PARAMETER, Build("PARAMETER")), nullptr);
}

TEST_F(TreeTest, FindNextNodeOfKindNestedMatchHidesWhatFollows) {
  // The types 1 to 4 tell the four EQ nodes apart.
  TreeNode* root = Build("(AND (EQ@1 x (EQ@2 y (EQ@3 z w))) (EQ@4 v u))");
  auto type = [](TreeNode* node) -> int { return node ? node->type : 0; };
  TreeNode* first = FindNextNodeOfKind(root, NK_EQ, nullptr);
  EXPECT_EQ(type(first), 1);
  // From an enclosing match, the search goes inside it.
  TreeNode* second = FindNextNodeOfKind(root, NK_EQ, first);
  EXPECT_EQ(type(second), 2);
  // From a match inside another one, the enclosing match hides its subtree and, the start
  // never being reached, everything after it: the iteration ends.
  EXPECT_EQ(FindNextNodeOfKind(root, NK_EQ, second), nullptr);
  // To go on below a nested match, the search takes that match as its root as well as its start,
  // and then finds the EQ of type 3.
  EXPECT_EQ(type(FindNextNodeOfKind(At(root, {1, 2}), NK_EQ, second)), 3);
}

TEST_F(TreeTest, FindNextNodeOfKindStartsEverySearchAfresh) {
  TreeNode* root = Build("(OR PARAMETER=1 PARAMETER=2 PARAMETER=3)");
  TreeNode* last = At(root, {3});
  // A search that passes its start and finds nothing...
  EXPECT_EQ(FindNextNodeOfKind(root, NK_PARAMETER, last), nullptr);
  // ...must not let the next search take a node before its own start.
  TreeNode* next = FindNextNodeOfKind(root, NK_PARAMETER, At(root, {2}));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(Get(next->firstChild), 3u);
}

// The outer query has a SUM in its select list and, under WHERE, a subquery with a COUNT, so
// searches for an aggregate have something to find on both sides of the inner QUERY_SPEC.
TEST_F(TreeTest, UpwardAndDownwardSearches) {
  TreeNode* root = Build(
      "(SELECT (QUERY_SPEC FROM (SELECT_LIST (ALL_ROWS (SELECT_ITEMS"
      " (SELECT_ITEM (VALUE_EXPR (PLUS (SUM (ALL_ROWS (VALUE_EXPR (MULTIPLY x y)))) z))))))"
      " (WHERE (EQ (VALUE_EXPR x) (QUERY_SPEC FROM (SELECT_LIST (ALL_ROWS (SELECT_ITEMS"
      " (SELECT_ITEM (VALUE_EXPR (COUNT STAR))))))"
      " WHERE GROUP_BY HAVING))) GROUP_BY HAVING) ORDER_BY)");
  TreeNode* spec = At(root, {1});
  TreeNode* plus = At(spec, {2, 1, 1, 1, 1, 1});
  TreeNode* sum = At(plus, {1});
  TreeNode* x = At(sum, {1, 1, 1, 1});
  TreeNode* where = At(spec, {3});
  TreeNode* eq = At(where, {1});
  TreeNode* inner = At(eq, {2});
  TreeNode* count = At(inner, {2, 1, 1, 1, 1, 1});
  // Several cases expect null, so a path that missed its node could let them pass unnoticed.
  ASSERT_EQ(Get(x->kind), NK_IDENTIFIER);
  ASSERT_EQ(Get(count->kind), NK_COUNT);

  // An ancestor search tests its stop kind before the kind wanted: from SUM, looking for SUM with
  // SUM as the stop gives null. The search for an aggregate below does not enter a QUERY_SPEC
  // under its start, so WHERE yields nothing though the COUNT lies there; a QUERY_SPEC given as
  // the start is entered.
  struct Case {
    const char* name;
    TreeNode* got;
    TreeNode* expected;
  } cases[] = {
      {"ancestor", FindAncestorOfKind(x, NK_SELECT_ITEM, NK_NO_KIND), At(spec, {2, 1, 1, 1})},
      {"ancestor: the node itself", FindAncestorOfKind(sum, NK_SUM, NK_NO_KIND), sum},
      {"ancestor: stop first", FindAncestorOfKind(x, NK_SELECT, NK_QUERY_SPEC), nullptr},
      {"ancestor: stop before kind on one node", FindAncestorOfKind(sum, NK_SUM, NK_SUM), nullptr},
      {"ancestor: none", FindAncestorOfKind(x, NK_DELETE, NK_NO_KIND), nullptr},
      {"aggregate below", FindAggregateBelow(spec, NK_NO_KIND), sum},
      {"aggregate below: the node itself", FindAggregateBelow(sum, NK_NO_KIND), sum},
      {"aggregate below: stop kind", FindAggregateBelow(spec, NK_SELECT_LIST), nullptr},
      {"aggregate below: not into a subquery", FindAggregateBelow(where, NK_NO_KIND), nullptr},
      {"aggregate below: inside a subquery", FindAggregateBelow(inner, NK_NO_KIND), count},
      {"aggregate above", FindAggregateAbove(x), sum},
      {"aggregate above: a query spec first", FindAggregateAbove(plus), nullptr},
      {"aggregate above: a leaf below COUNT", FindAggregateAbove(At(count, {1})), count},
      {"comparison above", FindComparisonAbove(At(eq, {1, 1})), eq},
      {"comparison above: none", FindComparisonAbove(x), nullptr},
      {"arithmetic above", FindArithmeticAbove(x), At(sum, {1, 1, 1})},
      {"arithmetic above: none", FindArithmeticAbove(At(eq, {1, 1})), nullptr},
      {"null", FindAggregateAbove(nullptr), nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST_F(TreeTest, SameColumnReferences) {
  TreeNode* root = Build(
      "(AND (EQ (VALUE_EXPR (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c)))"
      " (VALUE_EXPR (COLUMN_REF (TABLE_NAME u) (COLUMN_NAME c))))"
      " (EQ (VALUE_EXPR (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME d)))"
      " (VALUE_EXPR (COLUMN_REF (TABLE_NAME t) (COLUMN_NAME c)))))");
  TreeNode* tc = At(root, {1, 1, 1});
  TreeNode* uc = At(root, {1, 2, 1});
  TreeNode* td = At(root, {2, 1, 1});
  TreeNode* tc2 = At(root, {2, 2, 1});
  // Two references of the same shape but without a table leaf are not the same: a missing name
  // does not match another missing one.
  TreeNode* noLeaf = Build("(COLUMN_REF TABLE_NAME (COLUMN_NAME c))");
  TreeNode* noLeaf2 = Build("(COLUMN_REF TABLE_NAME (COLUMN_NAME c))");
  TreeNode* notIdentifier = Build("(COLUMN_REF (TABLE_NAME (VALUE_EXPR t)) (COLUMN_NAME c))");
  TreeNode* bare = Build("(COLUMN_NAME c)");
  struct Case {
    const char* name;
    TreeNode *a, *b;
    bool same;
  } cases[] = {
      {"same", tc, tc2, true},          {"itself", tc, tc, true},
      {"other table", tc, uc, false},   {"other column", tc, td, false},
      {"not a reference", tc, bare, false},
      {"no identifier leaf", noLeaf, noLeaf2, false},
      {"name child not an identifier", notIdentifier, tc, false},
      {"null", tc, nullptr, false},
  };
  for (const Case& c : cases) {
    // Both orders are tried, which also puts null and the malformed references in first place.
    EXPECT_EQ(IsSameColumnRef(c.a, c.b), c.same) << c.name;
    EXPECT_EQ(IsSameColumnRef(c.b, c.a), c.same) << c.name;
  }
  // Without a start the first match in the tree is the answer, which is tc although tc2 was asked
  // for; with tc as the start the search goes on to tc2. Inside the first EQ nothing follows tc,
  // as the other reference there names table u.
  EXPECT_EQ(FindSameColumnRef(root, tc2, nullptr), tc);
  EXPECT_EQ(FindSameColumnRef(root, tc, tc), tc2);
  EXPECT_EQ(FindSameColumnRef(At(root, {1}), tc, tc), nullptr);
  EXPECT_EQ(FindSameColumnRef(root, bare, nullptr), nullptr);
}

TEST_F(TreeTest, NodeInSubtreeFollowsTheChains) {
  TreeNode* root = Build("(OR x (AND a b) y)");
  TreeNode* b = At(root, {2, 2});
  // This tree has the same text as the inner AND but other nodes, so a test by shape would wrongly
  // accept it.
  TreeNode* other = Build("(AND a b)");
  EXPECT_TRUE(IsNodeInSubtree(root, root));
  EXPECT_TRUE(IsNodeInSubtree(root, b));
  EXPECT_TRUE(IsNodeInSubtree(At(root, {2}), b));
  EXPECT_FALSE(IsNodeInSubtree(At(root, {2}), At(root, {3})));
  EXPECT_FALSE(IsNodeInSubtree(root, other));
  EXPECT_FALSE(IsNodeInSubtree(nullptr, b));
  EXPECT_FALSE(IsNodeInSubtree(root, nullptr));
  // A detached node still names its parent but is no longer in the tree.
  DetachTreeNode(s(), b);
  EXPECT_FALSE(IsNodeInSubtree(root, b));
}

// ---- Class tests and negation

TEST_F(TreeTest, ClassTestsAcceptExactlyTheirKinds) {
  struct Class {
    const char* name;
    bool (*test)(const TreeNode*);
    std::vector<uint16_t> kinds;
  } classes[] = {
      {"comparison", IsComparisonNode,
       {NK_EQ, NK_NE, NK_LT, NK_NOT_LT, NK_LE, NK_GT, NK_NOT_GT, NK_GE, NK_LIKE, NK_IN,
        NK_IS_NULL, NK_BETWEEN}},
      {"aggregate", IsAggregateNode, {NK_COUNT, NK_SUM, NK_AVG, NK_MAX, NK_MIN}},
      {"arithmetic", IsArithmeticNode,
       {NK_PLUS, NK_MINUS, NK_MULTIPLY, NK_DIVIDE, NK_FN_EXP, NK_UNARY_PLUS, NK_UNARY_MINUS}},
      {"boolean", IsBooleanNode, {NK_AND, NK_OR, NK_NOT}},
      {"scalar value", IsScalarValueNode,
       {NK_CHAR_LITERAL, NK_INTEGER_LITERAL, NK_SMALLINT_LITERAL, NK_DECIMAL_LITERAL,
        NK_NUMERIC_LITERAL, NK_FLOAT_LITERAL, NK_REAL_LITERAL, NK_DATE_LITERAL, NK_TIME_LITERAL,
        NK_TIMESTAMP_LITERAL, NK_USER, NK_PARAMETER, NK_FN_CURDATE, NK_FN_CURTIME,
        NK_FN_DAYNAME, NK_FN_DAYOFMONTH, NK_FN_DAYOFWEEK, NK_FN_DAYOFYEAR, NK_FN_HOUR,
        NK_FN_MINUTE, NK_FN_MONTH, NK_FN_MONTHNAME, NK_FN_NOW, NK_FN_QUARTER, NK_FN_SECOND,
        NK_FN_TIMESTAMPADD, NK_FN_TIMESTAMPDIFF, NK_FN_WEEK, NK_FN_YEAR, NK_FN_DATABASE,
        NK_FN_USER}},
  };
  // One node is given the kind numbers in turn, gaps included, so a kind accepted beyond a class's
  // list shows up as well. It has no children, which is why the two signs do not count as scalar
  // values in this loop; the cases further down give them operands.
  TreeNode* node = AllocTreeNode(s(), NK_NULL);
  for (const Class& c : classes) {
    for (uint16_t kind = 0; kind < kNodeKindLimit; ++kind) {
      node->kind = kind;
      bool listed = false;
      for (uint16_t k : c.kinds) listed = listed || k == kind;
      EXPECT_EQ(c.test(node), listed) << c.name << " " << kind;
    }
    EXPECT_FALSE(c.test(nullptr)) << c.name;
  }

  // The scalar test looks through one sign, no further.
  struct Case {
    const char* tree;
    bool scalar;
  } signs[] = {
      {"(UNARY_MINUS INTEGER_LITERAL:\"1\")", true}, {"(UNARY_PLUS PARAMETER)", true},
      {"(UNARY_MINUS (UNARY_MINUS INTEGER_LITERAL:\"1\"))", false},
      {"(UNARY_MINUS (PLUS INTEGER_LITERAL:\"1\" INTEGER_LITERAL:\"2\"))", false},
      {"UNARY_MINUS", false}, {"VARCHAR_LITERAL:\"v\"", false}, {"(FN_CALL FN_NOW)", false},
  };
  // FN_NOW is a scalar value by itself, but an FN_CALL around it is not looked through.
  for (const Case& c : signs) EXPECT_EQ(IsScalarValueNode(Build(c.tree)), c.scalar) << c.tree;
}

// A comparison with an opposite changes its kind in place, but negating twice need not restore it:
// GE becomes LT, and LT becomes NOT_LT. AND and OR are swapped while their operands stay as they
// were, which leaves negating those to the caller. LIKE, IN and BETWEEN get a NOT above them.
// IS_NULL, NOT and EXISTS come back unchanged, with the same pointer as a node changed in place,
// so the result does not tell the two apart.
TEST_F(TreeTest, NegatePredicateNode) {
  struct Case {
    const char* before;
    const char* after;  // the whole tree (OR predicate w) afterwards
    bool wrapped;
  } cases[] = {
      {"(AND a b)", "(OR (OR a b) w)", false},
      {"(OR a b)", "(OR (AND a b) w)", false},
      {"(EQ a b)", "(OR (NE a b) w)", false},
      {"(NE a b)", "(OR (EQ a b) w)", false},
      {"(LT a b)", "(OR (NOT_LT a b) w)", false},
      {"(NOT_LT a b)", "(OR (LT a b) w)", false},
      {"(GT a b)", "(OR (NOT_GT a b) w)", false},
      {"(NOT_GT a b)", "(OR (GT a b) w)", false},
      {"(GE a b)", "(OR (LT a b) w)", false},
      {"(LE a b)", "(OR (GT a b) w)", false},
      {"(BETWEEN a b c)", "(OR (NOT (BETWEEN a b c)) w)", true},
      {"(IN a IN_LIST)", "(OR (NOT (IN a IN_LIST)) w)", true},
      {"(LIKE a b ESCAPE)", "(OR (NOT (LIKE a b ESCAPE)) w)", true},
      {"(IS_NULL a NULL)", "(OR (IS_NULL a NULL) w)", false},
      {"(NOT a)", "(OR (NOT a) w)", false},
      {"(EXISTS QUERY_SPEC)", "(OR (EXISTS QUERY_SPEC) w)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    // The w behind the predicate shows whether a wrapped node's place in the chain passes to the
    // NOT above it.
    TreeNode* root = Build(std::string("(OR ") + c.before + " w)");
    TreeNode* predicate = At(root, {1});
    TreeNode* result = NegatePredicateNode(s(), predicate);
    EXPECT_EQ(Print(root), T(c.after));
    // After wrapping the answer is the new NOT, so a caller has to go on with the result and not
    // with its own pointer.
    EXPECT_EQ(result, c.wrapped ? At(root, {1}) : predicate);
    EXPECT_EQ(TreeLinkProblems(s(), root), "");
  }
  EXPECT_EQ(NegatePredicateNode(s(), nullptr), nullptr);
}

// ---- Node kinds

TEST(NodeKinds, FunctionKindsFollowTheFunctionNames) {
  // Every scalar-function token maps to the kind named after its word.
  for (uint32_t token = 137; token <= 194; ++token) {
    std::string word = kTokenNames[token];
    // This token's name has an addition that the kind's name lacks: CHAR FCT maps to NK_FN_CHAR.
    if (word == "CHAR FCT") word = "CHAR";
    const char* name = NodeKindName(FunctionKindFromToken(token));
    ASSERT_NE(name, nullptr) << word;
    EXPECT_EQ(name, "NK_FN_" + word);
  }
  EXPECT_EQ(FunctionKindFromToken(59), NK_FN_USER);  // USER()
  // The closest neighbours of the accepted numbers are among those refused: 58 and 60 around 59,
  // 136 and 195 around 137 to 194.
  for (uint32_t token : {0u, 58u, 60u, 136u, 195u, 225u, 1000u})
    EXPECT_EQ(FunctionKindFromToken(token), NK_NO_KIND) << token;
}

TEST(NodeKinds, NamesAreUniqueAndGapsHaveNone) {
  const uint16_t gaps[] = {15, 25, 59, 61, 74, 75, 79, 87, 105, 106, 126, 129, 164};
  std::vector<std::string> seen;
  for (uint16_t kind = 0; kind < kNodeKindLimit; ++kind) {
    const char* name = NodeKindName(kind);
    bool gap = false;
    for (uint16_t g : gaps) gap = gap || g == kind;
    // This holds both ways: a gap must have no name, and a kind outside the list must have one.
    EXPECT_EQ(name == nullptr, gap) << kind;
    if (!name) continue;
    // The printer skips the prefix by its length without looking at it, and the builder finds a
    // kind by its name, so the tree texts depend on both the prefix and the uniqueness tested
    // next.
    EXPECT_EQ(std::string(name).rfind("NK_", 0), 0u) << name;
    for (const std::string& other : seen) EXPECT_NE(other, name);
    seen.push_back(name);
  }
  EXPECT_EQ(NodeKindName(kNodeKindLimit), nullptr);
  EXPECT_STREQ(NodeKindName(NK_COLUMN_REF_INFO), "NK_COLUMN_REF_INFO");
  EXPECT_STREQ(NodeKindName(NK_NO_KIND), "NK_NO_KIND");
}

// ---- The tree printer that parser tests compare with

TEST_F(TreeTest, PrinterRoundTripsAndShowsBrokenChains) {
  const std::string texts[] = {
      "(SELECT (QUERY_SPEC (FROM (TABLE_REF (TABLE_NAME IDENTIFIER:\"t\") CORRELATION_NAME))"
      " (SELECT_LIST (ALL_ROWS (SELECT_ITEMS STAR))) WHERE GROUP_BY HAVING) ORDER_BY)",
      "(VALUE_EXPR CHAR_LITERAL:\"it\\\"s \\\\ \\x09\" INTEGER_LITERAL:none DATE_LITERAL:#60000)",
      "(*AND ?15 PARAMETER=7 (?164 STAR))",
  };
  // These texts are in full form already and go to BuildTree without T. 15 and 164 are kind
  // numbers without a name, and 60000 is an id the pool does not hold, so the numeric forms are
  // read and printed as well.
  for (const std::string& text : texts) EXPECT_EQ(Print(BuildTree(s(), text)), text);
  // With types shown a type of 0 is printed too, so the text has to give one for every node to
  // come back unchanged.
  EXPECT_EQ(Print(BuildTree(s(), "(EQ@102 (VALUE_EXPR@4 PARAMETER@0) INTERVAL_KEYWORD@218)"),
                  kShowTypes),
            "(EQ@102 (VALUE_EXPR@4 PARAMETER@0) INTERVAL_KEYWORD@218)");
  EXPECT_EQ(PrintTreeIndented(s(), Build("(OR x (AND a b))")),
            "OR\n  IDENTIFIER:\"x\"\n  AND\n    IDENTIFIER:\"a\"\n    IDENTIFIER:\"b\"\n");
  EXPECT_EQ(Print(nullptr), "null");

  std::string error;
  EXPECT_EQ(BuildTree(s(), "(OR BOGUS)", &error), nullptr);
  EXPECT_NE(error, "");
  EXPECT_EQ(BuildTree(s(), "(OR x", &error), nullptr);

  // A count beyond the chain, a wrong parent word, a cycle: shown, not followed blindly.
  TreeNode* root = Build("(OR x y)");
  root->childCount = 3;
  EXPECT_EQ(Print(root), "(OR IDENTIFIER:\"x\" IDENTIFIER:\"y\" !short)");
  EXPECT_NE(TreeLinkProblems(s(), root), "");
  root->childCount = 2;
  // The printer does not look at parent words, so this damage shows in the link check and not in
  // the text.
  At(root, {2})->parent = kNodeNone;
  EXPECT_NE(TreeLinkProblems(s(), root), "");
  TreeNode* loop = Build("(NOT (NOT x))");
  // The inner NOT's child link now leads back to the outer NOT. The printer goes round until its
  // budget is spent, while the link check stops sooner, because the outer NOT names no parent.
  At(loop, {1})->firstChild = loop->offset;
  EXPECT_NE(Print(loop).find("!cycle"), std::string::npos);
  EXPECT_NE(TreeLinkProblems(s(), loop), "");
}

}  // namespace
