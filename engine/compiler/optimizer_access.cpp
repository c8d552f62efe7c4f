// The optimizer's access methods: one QueryTable per table reference, in join order.
//
// Each table takes its entry's names and marks, its relation number and block, and learns
// whether a join partner was placed before it, which also tells the executor how to evaluate
// a subquery block: once (no partner, an uncorrelated block) or per row of the outer table it
// is joined with. Every table is read by a scan; where the query needs rows distinct,
// grouped, united or sorted, the executor does that through the statement's temporary
// database, and the plan says so.
//
// Index access paths (existing or temporary index views for WHERE keys, join keys, GROUP BY,
// ORDER BY and DISTINCT), full-text reads and parent-response chains are not part of this
// planner: a table that would need one of them fails loudly rather than be read otherwise.
#include "engine/cli/blocks.h"
#include "engine/compiler/optimizer_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schemaload.h"

namespace optimizer {

namespace {

uint32_t OffsetOfNode(TreeNode* node) {
  if (!node) return kNone;
  return node->offset;
}

// The table's first partner already placed: 1 when there is one. A partner in another block
// makes the block a correlated subquery; none makes any block but the statement's first an
// uncorrelated one.
uint32_t HasPlacedPartner(StatementBlock* s, uint16_t b, const JoinPlanEntry& e, uint16_t qt) {
  QueryBlock& block = s->queryBlocks[b];
  uint32_t at = ListAt(s, ListOffset(e.clauseLists, CL_PARTNERS))->firstUse;
  for (uint32_t guard = 0; at != kNone && guard <= s->plan17.count; ++guard) {
    ColumnUse use = *UseAt(s, at);
    for (uint16_t t = 0; t < qt; ++t) {
      if (s->queryTables[t].correlationName != use.name) continue;
      if (s->queryTables[t].block != b) block.subqueryMode = kSubqueryCorrelated;
      return 1;
    }
    at = use.next;
  }
  if (b != 0) block.subqueryMode = kSubqueryUncorrelated;
  return 0;
}

// True when a column of the block (or of a block nested in it) belongs to a table of an
// enclosing block: its rows then depend on the outer row, whether or not the reference stands
// in a join the predicate analysis records (an expression over the outer column, or a
// subquery further down).
bool IsCorrelatedBlock(StatementBlock* s, uint16_t b) {
  TreeNode* root = NodeAtOffset(s, s->queryBlocks[b].node);
  for (TreeNode* r = FindNextNodeOfKind(root, NK_COLUMN_REF, nullptr); r;
       r = FindNextNodeOfKind(root, NK_COLUMN_REF, r)) {
    TreeNode* spec = FindAncestorOfKind(r, NK_QUERY_SPEC, NK_NO_KIND);
    uint16_t inner = b;
    if (spec) inner = spec->blockIndex;
    if (inner >= s->plan.queryBlockCount || s->queryBlocks[inner].node != OffsetOfNode(spec))
      inner = b;
    JoinPlanEntry* e = FindJoinPlanEntry(s, QualifierOf(r), static_cast<int16_t>(inner));
    if (!e) continue;
    int16_t at = static_cast<int16_t>(e->block);
    for (uint16_t hops = 0; at >= 0 && at != static_cast<int16_t>(b) && hops <= b; ++hops)
      at = s->queryBlocks[at].enclosingBlock;
    if (at != static_cast<int16_t>(b)) return true;
  }
  return false;
}

// The left-most SELECT block of a UNION tree.
uint32_t LeftMostMember(StatementBlock* s, uint32_t unionNode) {
  TreeNode* node = NodeAtOffset(s, unionNode);
  for (uint16_t depth = 0; node && node->kind == NK_UNION && depth <= s->plan.unionEntryCount;
       ++depth)
    node = GetChildNode(GetChildNode(node, 1), 1);
  if (!node || node->kind != NK_QUERY_SPEC) return kNone;
  return node->offset;
}

// A scan: no index view, no keys.
void SetScanAccess(QueryTable* t) {
  t->path = kPathScan;
  t->indexViewName = kNone;
  t->keyCount = 0;
  t->collationNumber = 0;
  t->accessMethod = kAccessScan;
  t->executorWord = 0;
  t->notLastTable = 0;
}

}  // namespace

void ChooseAccessMethods(StatementBlock* s, uint16_t step) {
  PlanWorkspace& w = s->plan;
  const StepExtent& x = s->stepExtents[step];
  uint16_t qt = w.placedTableCount;
  bool mayChangeDesign = CanModifyDesign(s->connection) != 0;
  for (uint16_t b = x.firstBlock; b <= x.lastBlock && b < w.queryBlockCount; ++b) {
    QueryBlock& block = s->queryBlocks[b];
    for (uint16_t k = 0; k < block.tableCount; ++k, ++qt) {
      if (qt >= s->queryTableSlots || qt >= s->tableSlots)
        RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      uint16_t position = static_cast<uint16_t>(block.firstJoinPlanEntry + k);
      if (k == 0) {
        block.firstQueryTable = qt;
        for (uint16_t u = x.firstUnion; u < w.unionEntryCount && block.enclosingBlock < 0; ++u)
          if (LeftMostMember(s, s->unions[u].unionNode) == block.node) {
            s->unions[u].firstBlock = b;
            s->unions[u].firstTable = qt;
          }
      }
      JoinPlanEntry* e = FindJoinPlanEntry(s, s->tableWords[position], static_cast<int16_t>(b));
      if (!e) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      if (e->whereKey || e->joinKey || e->groupByIndex || e->orderByIndex ||
          e->distinctByUniqueIndex || e->chained)
        FailNotBuilt("index access paths and parent-response chains");
      // Full-text reads come with the index access paths: the restriction is evaluated by the
      // scan's condition instead.
      e->fullTextKey = 0;
      e->queryTable = qt;
      QueryTable& t = s->queryTables[qt];
      t.tableName = e->tableName;
      t.correlationName = e->correlationName;
      t.sharing = e->view;
      t.universal = e->universal;
      t.whereKey = t.joinKey = t.groupByIndex = t.orderByIndex = 0;
      t.keyComparison = NK_NO_KIND;
      t.fullTextKey = 0;
      t.distinctDelivered = 0;
      t.outerJoinMember = e->outerJoinMember;
      t.outerJoinFirst = e->outerJoinFirst;
      t.outerJoinLast = e->outerJoinLast;
      t.relationNumber = static_cast<uint16_t>(qt + 10);
      t.block = b;
      t.correlationText = GetStatementIdentifier(s, e->correlationName);
      t.materializedTarget = IsMaterializedTarget(s, step, e->tableName) ? 1 : 0;
      t.partnerPlaced = HasPlacedPartner(s, b, *e, qt);
      if (e->universal && !mayChangeDesign) w.needsTempDatabase = 1;
      // DISTINCT, GROUP BY and DISTINCT aggregates are done in the temporary database: no
      // access method delivers the rows in their order.
      if (k == 0 && block.distinct) w.needsTempDatabase = 1;
      if (k == 0 && block.groupByItemCount > 0) w.needsTempDatabase = 1;
      if (!(k == 0 && block.distinct) && block.distinctAggregateCount > 0)
        w.needsTempDatabase = 1;
      SetScanAccess(&t);
      t.joinPlanEntry = e;
      t.joinPlanIndex = static_cast<uint16_t>(position - x.firstTable);
      if (qt + 1u < w.tableCount) t.notLastTable = 1;
    }
    // A subquery that reads a column of an enclosing block is evaluated per outer row, also
    // when no partner of its tables shows that.
    if (block.enclosingBlock >= 0 && block.subqueryMode != kSubqueryCorrelated &&
        IsCorrelatedBlock(s, b))
      block.subqueryMode = kSubqueryCorrelated;
  }
  // UNION and ORDER BY go through temporary tables too.
  if (w.unionEntryCount > x.firstUnion) w.needsTempDatabase = 1;
  if (s->planClauses.orderByCount != 0) w.needsTempDatabase = 1;
  w.placedTableCount = w.tableCount;
}

}  // namespace optimizer
