// The optimizer's entry point, its workspace and the registration passes (see optimizer.h).
//
// Planning a statement walks its plan steps in order. Each step registers its records: the
// StepExtent, the UnionEntries of its UNION tree, and a QueryBlock per SELECT block or
// DML statement. Registering a block registers its table references (one JoinPlanEntry with
// twelve clause lists each) and the column uses of its clauses, then analyses its WHERE and
// HAVING, which registers the blocks of the subqueries found there (after their rewrites), and
// finally gives each table its partner lists. The step's join order and access methods follow.
#include "engine/compiler/optimizer.h"

#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/optimizer_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

namespace optimizer {

namespace {

TreeNode* At(StatementBlock* s, uint32_t offset) { return NodeAtOffset(s, offset); }
// (Packed fields are read by value: a conditional over a field and a constant would bind a
// reference to the field.)
uint32_t OffsetOf(TreeNode* node) {
  if (!node) return kNone;
  return node->offset;
}
// A null node gives NK_NO_KIND, so callers can compare the kind of an optional child without a
// null check of their own.
uint16_t KindOf(const TreeNode* node) {
  return node ? node->kind : static_cast<uint16_t>(NK_NO_KIND);
}

// ---- workspace

void FreePlanWorkspace(StatementBlock* s) {
  // Only pools 16 and 17 are locked for planning, so only these are released. Clearing the base
  // makes ListAt and UseAt refuse any offset used afterwards. A second call finds no locks left
  // and does nothing more, which matters because RaiseOptimizerError frees the workspace before
  // WorkspaceScope does.
  for (EntryPool* pool : {&s->plan16, &s->plan17}) {
    while (pool->lockCount > 0) UnlockEntryPool(pool, 0);
    pool->base = nullptr;
  }
}

// Releases the workspace on every way out of planning: the return, a jump to the optimizer's
// point or to the common one, and a part that is not built yet.
class WorkspaceScope {
 public:
  explicit WorkspaceScope(StatementBlock* s) : s_(s) {}
  ~WorkspaceScope() { FreePlanWorkspace(s_); }
  // A copy would release the locks when it dies, while the first scope's planning still needs
  // them.
  WorkspaceScope(const WorkspaceScope&) = delete;
  WorkspaceScope& operator=(const WorkspaceScope&) = delete;

 private:
  StatementBlock* s_;
};

// Zero is a usable pool offset, table index and block number, so after the clearing each link that
// may be absent is set to an explicit none mark, 65535 or -1.
void InitJoinPlanEntry(JoinPlanEntry* e) {
  std::memset(e, 0, sizeof *e);
  e->tableName = e->correlationName = kNone;
  e->clauseLists = e->partnerLists = kNone;
  e->queryTable = kNone;
  e->keyComparison = NK_NO_KIND;
  e->responseJoinPredicate = kNone;
  e->parentLink = e->childLink = -1;
}

// The defaults describe a plain scan without key or order, so a table for which nothing better is
// chosen is already a valid scan entry.
void InitQueryTable(QueryTable* t, uint32_t databaseHandle) {
  std::memset(t, 0, sizeof *t);
  t->tableName = t->correlationName = kNone;
  t->accessMethod = kAccessScan;
  t->indexViewName = kNone;
  t->keyComparison = NK_NO_KIND;
  t->accessTag = kAccessTagNone;
  t->path = kPathScan;
  t->databaseHandle = databaseHandle;
  t->outerJoinPart = t->formulaPart = t->enginePart = t->subqueryPart = t->rowCondition = kNone;
  t->keySlots = t->columnSlots = t->targetSlots = kNone;
  t->executorWords[0] = t->executorWords[1] = kNone;
  t->parentTable = t->childTable = -1;
}

void InitQueryBlock(QueryBlock* b) {
  std::memset(b, 0, sizeof *b);
  b->enclosingBlock = kNoBlock;
  b->stepExtent = kNone;
  b->unionEntry = -1;
  b->node = kNone;
  b->whereCondition = b->havingCondition = b->outerJoinCondition = kNone;
  b->distinctValueSlots = b->distinctValueTable = b->distinctWord = kNone;
  b->firstRow = 1;
  b->aggregateListHead = kNone;
  b->tempSelect = kNone;
  b->tempQueryTable = kNone;
  b->noValueYet = 1;
  b->subqueryPredicateKind = NK_NULL;
}

void InitUnionEntry(UnionEntry* u) {
  std::memset(u, 0, sizeof *u);
  u->enclosingUnion = -1;
  u->tableState = kNone;
  u->tableWord = kNone;
  u->unionNode = kNone;
}

void InitStepExtent(StepExtent* e) {
  std::memset(e, 0, sizeof *e);
  e->firstTargetSlot = kNone;
  e->materializedTarget = kNone;
  e->stepRoot = kNone;
}

// Returns -1 when a pool cannot be created; OptimizeStatement turns that into a jump to the
// optimizer's recovery point. Pools 16 and 17 stay locked from here until FreePlanWorkspace,
// because ListAt and UseAt work through their base pointers.
int InitPlanWorkspace(StatementBlock* s) {
  ConnectionBlock* c = s->connection;
  // Each prepare plans from scratch: the lists of the statement before are dropped.
  FreeEntryPool(c, s, &s->plan16);
  FreeEntryPool(c, s, &s->plan17);
  if (CreateEntryPool(c, s, &s->plan16, PK_PLAN_16, kPlan16InitialSize, kPlan16EntrySize) != 0 ||
      CreateEntryPool(c, s, &s->plan17, PK_PLAN_17, kPlan17InitialSize, kPlan17EntrySize) != 0)
    return -1;
  LockEntryPool(&s->plan16, 0);
  LockEntryPool(&s->plan17, 0);
  if (CreateEntryPool(c, s, &s->plan18, PK_PLAN_18, kPlan18InitialSize, kPlan18EntrySize) != 0 ||
      CreateEntryPool(c, s, &s->plan19, PK_PLAN_19, kPlan19InitialSize, kPlan19EntrySize) != 0)
    return -1;

  PlanWorkspace& w = s->plan;
  std::memset(&w, 0, sizeof w);
  // The clearing above left 0 here, which would name the first block and the first union, so
  // "none" has to be set explicitly.
  w.currentBlock = w.enclosingBlock = kNoBlock;
  w.currentUnion = w.enclosingUnion = -1;

  // The loops reset each array to its full allocated size and not just to the number of entries in
  // use, so nothing from an earlier plan of the same statement survives.
  for (uint16_t i = 0; i < s->tableSlots; ++i) {
    InitJoinPlanEntry(&s->joinPlan[i]);
    s->tableWords[i] = kNone;
  }
  for (uint16_t i = 0; i < s->queryTableSlots; ++i)
    InitQueryTable(&s->queryTables[i], c ? c->databaseHandle : 0);
  // Blocks, unions and step extents share one capacity, which is why their registrations all check
  // against subquerySlots.
  for (uint16_t i = 0; i < s->subquerySlots; ++i) {
    InitQueryBlock(&s->queryBlocks[i]);
    InitUnionEntry(&s->unions[i]);
    InitStepExtent(&s->stepExtents[i]);
  }

  PlanClauses& p = s->planClauses;
  p.selectList = p.from = p.selectItems = p.firstSelectItems = kNone;
  p.where = p.whereCondition = p.groupBy = p.having = p.lastSelectChild = kNone;
  p.likeMark = 0;
  p.orderByCount = 0;
  p.zeroWord = 0;
  p.unionMark = 0;
  p.orderByDerivedSelect = kNone;
  p.orderByTable = -1;
  p.multiStep = s->planSteps[1] != kNone ? 1 : 0;
  s->executionOpen = 0;
  return 0;
}

// ---- registration

void RegisterTableRef(StatementBlock* s, TreeNode* node) {
  // Expects currentBlock and the clause references in planClauses to be set for the block already,
  // since both are copied into the entry. For INSERT, UPDATE and DELETE the statement's root
  // stands in for the table reference.
  PlanWorkspace& w = s->plan;
  if (w.tableCount >= s->tableSlots) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  JoinPlanEntry* e = &s->joinPlan[w.tableCount];
  InitJoinPlanEntry(e);
  uint32_t name = GetFirstGrandchildValue(node);
  uint8_t kind = 0, formType = 0;
  FindTableEntry(s->connection, name, kLookupStatementIds, &kind, &formType);
  e->tableName = name;
  e->formType = formType;
  if (kind == kTablePlatformView)
    e->view = 1;
  else if (IsUniversalTable(s->connection, name, kLookupStatementIds) &&
           s->rootKind != NK_CREATE_VIEW)
    e->universal = 1;

  // The alias sits in a different place by node kind: last child of a table reference that has
  // more than one, second child of UPDATE or DELETE. INSERT has none. Without an alias the table
  // name serves as the correlation name, so later lookups need only one field.
  TreeNode* alias = nullptr;
  if (node->kind == NK_TABLE_REF && node->childCount > 1)
    alias = GetLastChildNode(node);
  else if (node->kind == NK_UPDATE || node->kind == NK_DELETE)
    alias = GetChildNode(node, 2);
  uint32_t correlation = alias && alias->childCount > 0 ? GetFirstChildValue(alias) : kNone;
  e->correlationName = correlation != kNone ? correlation : name;

  uint32_t lists = AllocColumnLists(s, kClauseListCount);
  const PlanClauses& p = s->planClauses;
  // Indexed by ClauseListNumber. WHERE stands twice, for CL_WHERE and CL_JOIN, because join
  // predicates are found in the WHERE too. The five index lists start without a clause node.
  const uint32_t clauseNodes[kClauseListCount] = {
      node->offset, p.selectList, p.where, p.where, p.groupBy, p.having, p.lastSelectChild,
      kNone,        kNone,        kNone,   kNone,   kNone};
  for (uint16_t k = 0; k < kClauseListCount; ++k) {
    ColumnList* list = ListAt(s, ListOffset(lists, k));
    list->name = e->correlationName;
    list->clauseNode = clauseNodes[k];
  }
  e->clauseLists = lists;
  e->block = static_cast<uint16_t>(w.currentBlock);

  TreeNode* parent = GetParentNode(node);
  // With three tables under the join node, the first gets the member and first marks, the middle
  // one only the member mark, and the last the member and last marks.
  if (KindOf(parent) == NK_OUTER_JOIN_TABLES) {
    e->outerJoinMember = 1;
    if (GetChildNode(parent, 1) == node) e->outerJoinFirst = 1;
    if (GetLastChildNode(parent) == node) e->outerJoinLast = 1;
  }
  // Counted last, so FindJoinPlanEntry, which stops at tableCount, cannot meet a half-filled
  // entry.
  ++w.tableCount;
}

void RegisterStepExtent(StatementBlock* s, TreeNode* root) {
  PlanWorkspace& w = s->plan;
  if (w.stepExtentCount >= s->subquerySlots) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  // The count goes up before any block is registered, because RegisterQueryBlock takes
  // stepExtentCount - 1 as the step it belongs to.
  uint16_t e = w.stepExtentCount++;
  StepExtent& x = s->stepExtents[e];
  x.stepRoot = root->offset;
  // The counts so far are the indexes of the next records. If earlier steps registered 3 tables
  // and 2 blocks, this step starts at table 3 and block 2.
  x.placedBefore = w.placedTableCount;
  x.firstTable = w.tableCount;
  x.firstUnion = w.unionEntryCount;
  x.firstBlock = w.queryBlockCount;
  if (root->kind == NK_MATERIALIZE) {
    x.materializedTarget = GetFirstGrandchildValue(root);
    TreeNode* query = GetLastChildNode(root);
    if (KindOf(query) != NK_QUERY_SPEC) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
    RegisterQueryBlock(s, query);
    x.lastBlock = w.queryBlockCount;
  }
  // The step root keeps its extent number here. RegisterQueryBlock writes a block number only into
  // SELECT blocks, so the root of a DML statement keeps this value.
  root->blockIndex = e;
}

// Registers a union before its members, depth first and left to right. For (A UNION B) UNION C the
// outer union is entry 0 and the inner one entry 1 with enclosingUnion 0; A, B and C become
// consecutive blocks, and both unions have A's block as firstBlock.
void WalkUnionTree(StatementBlock* s, TreeNode* unionNode) {
  PlanWorkspace& w = s->plan;
  if (w.unionEntryCount >= s->subquerySlots) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  int16_t u = static_cast<int16_t>(w.unionEntryCount++);
  UnionEntry& entry = s->unions[u];
  TreeNode* terms = GetChildNode(unionNode, 1);
  entry.unionNode = unionNode->offset;
  entry.enclosingUnion = w.currentUnion;
  entry.firstBlock = w.queryBlockCount;
  entry.stepCount = w.stepExtentCount;
  // The checker's mark lives in the node's blockIndex, so it must be read before the union's own
  // number replaces it below.
  entry.firstDistinct = SignedBlockIndex(unionNode) == MARK_UNION_DISTINCT ? 1 : 0;
  entry.distinct = KindOf(terms) == NK_DISTINCT ? 1 : 0;
  // Must be set before the members are walked: RegisterQueryBlock reads the union's number from
  // the member's grandparent, with the terms node lying between the two.
  unionNode->blockIndex = static_cast<uint16_t>(u);
  int16_t savedCurrent = w.currentUnion, savedEnclosing = w.enclosingUnion;
  w.enclosingUnion = w.currentUnion;
  w.currentUnion = u;
  for (TreeNode* member : {GetChildNode(terms, 1), GetLastChildNode(terms)}) {
    if (KindOf(member) == NK_QUERY_SPEC)
      RegisterQueryBlock(s, member);
    else if (KindOf(member) == NK_UNION)
      WalkUnionTree(s, member);
    else
      RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  }
  // Put back so that the next member of the outer union does not take the inner union as its own.
  w.currentUnion = savedCurrent;
  w.enclosingUnion = savedEnclosing;
}

// The full-text state of the connection's database, asked once per connection (-1 until
// known).
void LearnFullTextState(StatementBlock* s) {
  ConnectionBlock* c = s->connection;
  if (c->fullTextMark == -1) c->fullTextMark = HasFullTextIndex(&s->context);
}

// Looks at direct children only, so the WHERE of a subquery further down is not mistaken for the
// statement's own.
TreeNode* DirectChildOfKind(TreeNode* node, uint16_t kind) {
  Children walk(node);
  while (TreeNode* child = walk.Next())
    if (child->kind == kind) return child;
  return nullptr;
}

// Plans one step completely before the next begins. A root kind not handled here sets stop and
// leaves before the join order and access methods are chosen.
void PlanStep(StatementBlock* s, uint16_t step, TreeNode* root, bool* stop) {
  PlanWorkspace& w = s->plan;
  RegisterStepExtent(s, root);
  switch (root->kind) {
    // RegisterStepExtent has registered the query of a materialisation step already; doing it
    // again here would duplicate its block and tables.
    case NK_MATERIALIZE:
      break;
    case NK_DELETE:
    case NK_INSERT:
    case NK_UPDATE:
      RegisterQueryBlock(s, root);
      break;
    case NK_SELECT: {
      TreeNode* query = GetChildNode(root, 1);
      if (KindOf(query) == NK_QUERY_SPEC) {
        RegisterQueryBlock(s, query);
      } else if (KindOf(query) == NK_UNION) {
        s->planClauses.unionMark = 1;
        WalkUnionTree(s, query);
      } else {
        RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      }
      // When the root has a single child, this is the query itself and not a clause after it.
      TreeNode* last = GetLastChildNode(root);
      s->planClauses.lastSelectChild = OffsetOf(last);
      AnalyzeOrderBy(s, query, last);
      break;
    }
    default:
      *stop = true;
      return;
  }
  // Each step registers exactly one extent and steps are planned in order from 0, so the step
  // number is also the extent's index.
  StepExtent& x = s->stepExtents[step];
  // An inclusive index, taken once all nested blocks are registered. A step that starts at block 2
  // and registers three blocks ends with lastBlock 4.
  x.lastBlock = static_cast<uint16_t>(w.queryBlockCount - 1);
  // Index choice (matching the tables' indexes against their restrictions, joins and sort
  // orders) is not part of this planner: every table is read by a scan.
  ChooseJoinOrder(s, step);
  // Has to follow the join order, which decides the sequence of the QueryTables that receive the
  // methods.
  ChooseAccessMethods(s, step);
}

// Walks the steps up to the first empty slot or the limit of ten. A step that sets stop ends the
// walk and is not counted as planned.
void PlanStatement(StatementBlock* s) {
  uint16_t planned = 0;
  for (uint16_t step = 0; step < kMaxPlanSteps && s->planSteps[step] != kNone; ++step) {
    TreeNode* root = At(s, s->planSteps[step]);
    if (!root) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
    bool stop = false;
    PlanStep(s, step, root, &stop);
    if (stop) break;
    ++planned;
  }
  // Only ever sets the mark, so a need recorded elsewhere during planning is kept for a
  // single-step plan.
  if (planned > 1) s->plan.needsTempDatabase = 1;
}

}  // namespace

// ---- shared pieces

void RaiseOptimizerError(StatementBlock* statement, uint16_t messageId) {
  // Does not return. The checks in this file rely on that and go on without an else branch or a
  // return after calling it.
  PostError(nullptr, statement->connection, statement, 1, messageId, "");
  FreePlanWorkspace(statement);
  JumpToRecoveryPoint(RP_OPTIMIZER, -1);
}

// Turns a pool-16 offset into a pointer after checking that the whole entry lies in the used part.
// With 42 bytes used, offset 21 passes and 22 is refused. Keep offsets rather than pointers across
// an AddPoolEntry on the same pool, since that call may grow it.
ColumnList* ListAt(StatementBlock* s, uint32_t offset) {
  if (offset == kNone || !s->plan16.base || offset + sizeof(ColumnList) > s->plan16.used)
    RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  return reinterpret_cast<ColumnList*>(s->plan16.base + offset);
}

ColumnUse* UseAt(StatementBlock* s, uint32_t offset) {
  if (offset == kNone || !s->plan17.base || offset + sizeof(ColumnUse) > s->plan17.used)
    RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  return reinterpret_cast<ColumnUse*>(s->plan17.base + offset);
}

// Returns the offset of the first of n lists, or kNone for n = 0. The lists are added back to
// back, which lets ListOffset reach the k-th one from the first; nothing else may be added to pool
// 16 in between.
uint32_t AllocColumnLists(StatementBlock* s, uint16_t n) {
  uint32_t first = kNone;
  for (uint16_t i = 0; i < n; ++i) {
    uint32_t offset = AddPoolEntry(s->connection, &s->plan16, kPlan16GrowBytes);
    if (i == 0) first = offset;
    ColumnList* list = ListAt(s, offset);
    list->name = kNone;
    list->useCount = list->matchedKeys = list->collationNumber = 0;
    list->clauseNode = kNone;
    list->firstUse = kNone;
    list->kindLetter = ' ';
    list->comparison = NK_NO_KIND;
  }
  return first;
}

void AddColumnUse(StatementBlock* s, uint32_t name, TreeNode* node, uint32_t list,
                  uint8_t letter, uint8_t flag) {
  // Of the implicit columns only the two UNIDs can serve a join.
  if (letter == 'J' && node && node->markA == kMarkYes) {
    // Leaving before the entry is added keeps the list and its use count unchanged.
    const char* text = GetStatementIdentifier(s, name);
    if (!text || (std::strcmp(text, "NoteUNID") != 0 && std::strcmp(text, "NoteRefUNID") != 0))
      return;
  }
  uint32_t offset = AddPoolEntry(s->connection, &s->plan17, kPlan17GrowBytes);
  ColumnUse* use = UseAt(s, offset);
  use->ownOffset = offset;
  use->name = name;
  use->node = OffsetOf(node);
  use->next = kNone;
  use->comparison = NK_NO_KIND;
  use->state = ' ';
  use->letter = letter;
  use->flag = flag;
  // Only restrictions and joins take over the kind of the comparison around the column; uses for
  // other clauses keep NK_NO_KIND.
  if (letter == 'W' || letter == 'J') {
    TreeNode* comparison = FindComparisonAbove(node);
    if (comparison) use->comparison = comparison->kind;
  }
  ColumnList* target = ListAt(s, list);
  if (target->firstUse == kNone) {
    target->firstUse = offset;
  } else {
    // Appends at the tail, so the chain keeps the order in which the columns were met. With uses
    // at 0 and 42 and a new one at 63, the walk stops at 42 and links it to 63. The guard ends the
    // walk with an error if the links form a loop.
    uint32_t at = target->firstUse;
    for (uint32_t guard = 0; UseAt(s, at)->next != kNone; ++guard) {
      if (guard > s->plan17.count) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      at = UseAt(s, at)->next;
    }
    UseAt(s, at)->next = offset;
  }
  ++target->useCount;
}

// Searches the given block first and then its enclosing blocks, so an inner table hides an outer
// one of the same correlation name, and a correlated column finds the outer table. A UNION member
// has no enclosing block, which ends the search there. Returns null when no block knows the name.
JoinPlanEntry* FindJoinPlanEntry(StatementBlock* s, uint32_t correlationName, int16_t block) {
  for (uint16_t hops = 0; block >= 0 && block < s->plan.queryBlockCount; ++hops) {
    if (hops > s->plan.queryBlockCount) break;
    const QueryBlock& b = s->queryBlocks[block];
    // Relies on a block's tables standing next to each other: RegisterQueryBlock registers them
    // all before any nested block, so the first entry of another block ends the scan.
    for (uint16_t j = b.firstJoinPlanEntry;
         j < s->plan.tableCount && s->joinPlan[j].block == static_cast<uint16_t>(block); ++j)
      if (s->joinPlan[j].correlationName == correlationName) return &s->joinPlan[j];
    block = b.enclosingBlock;
  }
  return nullptr;
}

// The five index lists, 7 to 11, have no letter and give a blank.
uint8_t ClauseLetter(uint16_t clause) {
  static const uint8_t letters[] = {'F', 'A', 'W', 'J', 'A', 'H', 'O'};
  return clause < sizeof letters ? letters[clause] : ' ';
}

// Hands out the next free block without claiming it; the caller raises queryBlockCount.
QueryBlock* NextQueryBlock(StatementBlock* s) {
  if (s->plan.queryBlockCount >= s->subquerySlots)
    RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
  return &s->queryBlocks[s->plan.queryBlockCount];
}

uint32_t QualifierOf(TreeNode* columnRef) { return GetFirstGrandchildValue(columnRef); }
uint32_t ColumnNameOf(TreeNode* columnRef) { return GetSecondChildValue(columnRef); }

TreeNode* OperandValue(TreeNode* operand) {
  if (KindOf(operand) == NK_VALUE_EXPR) return GetChildNode(operand, 1);
  return operand;
}

TreeNode* FirstSelectItem(TreeNode* spec) {
  TreeNode* items = GetSelectItemList(spec);
  return items ? GetChildNode(items, 1) : nullptr;
}

TreeNode* FirstSelectItemValue(TreeNode* spec) {
  TreeNode* item = FirstSelectItem(spec);
  return item ? OperandValue(GetChildNode(item, 1)) : nullptr;
}

// A clause that is absent and one that is present but has no children both count as empty.
bool HasClauseEntries(TreeNode* spec, uint16_t child) {
  TreeNode* clause = GetChildNode(spec, child);
  return clause && clause->childCount > 0;
}

// Files each column under the given clause of the table it belongs to, which may be a table of an
// enclosing block. The block's tables must be registered first, since a column whose qualifier is
// not found ends planning with an error. A null node records nothing.
void RecordColumnUses(StatementBlock* s, TreeNode* node, uint16_t clause) {
  // Expressions may nest deeper than the machine stack should go: a stack of our own, in
  // pre-order with the children in order.
  std::vector<TreeNode*> pending;
  if (node) pending.push_back(node);
  while (!pending.empty()) {
    TreeNode* n = pending.back();
    pending.pop_back();
    if (n->kind == NK_COLUMN_REF) {
      JoinPlanEntry* e = FindJoinPlanEntry(s, QualifierOf(n), s->plan.currentBlock);
      if (!e) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      AddColumnUse(s, ColumnNameOf(n), n, ListOffset(e->clauseLists, clause),
                   ClauseLetter(clause), 0);
      // The children of a column reference are its qualifier and name, so there is nothing further
      // to visit.
      continue;
    }
    // Counts aggregates such as COUNT(DISTINCT x) in the select list only. The walk still goes on
    // into the argument, so x is recorded as well.
    if (clause == CL_SELECT && IsAggregateNode(n) && KindOf(GetChildNode(n, 1)) == NK_DISTINCT &&
        s->plan.currentBlock >= 0)
      ++s->queryBlocks[s->plan.currentBlock].distinctAggregateCount;
    std::vector<TreeNode*> children;
    Children walk(n);
    while (TreeNode* child = walk.Next()) children.push_back(child);
    // Pushed in reverse because the stack hands back the last one first: children a, b, c go on as
    // c, b, a and come off as a, b, c.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
  }
}

void RegisterQueryBlock(StatementBlock* s, TreeNode* node) {
  PlanWorkspace& w = s->plan;
  PlanClauses& p = s->planClauses;
  // This pointer is used across the recursive registrations below, which works because the block
  // array has a fixed size and is not moved by adding blocks.
  QueryBlock* block = NextQueryBlock(s);
  int16_t b = static_cast<int16_t>(w.queryBlockCount++);
  bool spec = node->kind == NK_QUERY_SPEC;
  TreeNode* from = spec ? GetChildNode(node, 1) : nullptr;
  // The FROM node's blockIndex holds its number of tables here, not a block number. A DML
  // statement has just its target table.
  block->tableCount = spec ? (from ? from->blockIndex : 0) : 1;
  block->firstJoinPlanEntry = w.tableCount;
  block->stepExtent = static_cast<uint16_t>(w.stepExtentCount - 1);
  block->node = node->offset;
  TreeNode* grandparent = GetGrandparentNode(node);
  if (KindOf(grandparent) == NK_UNION) {
    block->enclosingBlock = kNoBlock;
    block->unionEntry = static_cast<int16_t>(grandparent->blockIndex);
  } else {
    // A subquery is nested in the block being registered and belongs to the same union as that
    // block.
    block->enclosingBlock = w.currentBlock;
    block->unionEntry = w.currentUnion;
  }
  int16_t savedCurrent = w.currentBlock, savedEnclosing = w.enclosingBlock;
  w.enclosingBlock = block->enclosingBlock;
  w.currentBlock = b;

  TreeNode* where = nullptr;
  TreeNode* having = nullptr;
  if (!spec) {
    if (node->kind != NK_INSERT) where = DirectChildOfKind(node, NK_WHERE);
    p.where = OffsetOf(where);
    p.whereCondition = OffsetOf(where ? GetChildNode(where, 1) : nullptr);
    RegisterTableRef(s, node);
    if (node->kind == NK_INSERT) {
      RecordColumnUses(s, GetChildNode(node, 2), CL_SELECT);
      TreeNode* query = GetLastChildNode(node);
      // An INSERT fed by a query gets a second block, nested in its own; any other last child adds
      // none.
      if (KindOf(query) == NK_QUERY_SPEC) RegisterQueryBlock(s, query);
    } else if (node->kind == NK_UPDATE) {
      RecordColumnUses(s, GetChildNode(node, 3), CL_SELECT);
    }
  } else {
    node->blockIndex = static_cast<uint16_t>(b);
    TreeNode* selectList = GetChildNode(node, 2);
    TreeNode* items = GetSelectItemList(node);
    block->distinct = KindOf(GetChildNode(selectList, 1)) == NK_DISTINCT ? 1 : 0;
    block->selectItemCount = items ? items->childCount : 0;
    where = GetChildNode(node, 3);
    // The third child need not be a WHERE, so its kind decides whether the block has one.
    if (KindOf(where) != NK_WHERE) where = nullptr;
    TreeNode* groupBy = GetChildNode(node, 4);
    having = GetChildNode(node, 5);
    p.from = OffsetOf(from);
    p.selectList = OffsetOf(selectList);
    p.selectItems = OffsetOf(items);
    p.where = OffsetOf(where);
    p.whereCondition = OffsetOf(where ? GetChildNode(where, 1) : nullptr);
    p.groupBy = OffsetOf(groupBy);
    p.having = OffsetOf(having);
    // Only the first block of the step sets this, so subqueries and later UNION members leave the
    // first select list in place.
    if (b == static_cast<int16_t>(s->stepExtents[block->stepExtent].firstBlock))
      p.firstSelectItems = OffsetOf(items);
    for (TreeNode* ref = FindNextNodeOfKind(from, NK_TABLE_REF, nullptr); ref;
         ref = FindNextNodeOfKind(from, NK_TABLE_REF, ref))
      RegisterTableRef(s, ref);
    RecordColumnUses(s, items, CL_SELECT);
    // Keeps the condition of the first outer join found under the FROM.
    if (TreeNode* outerJoin = FindNextNodeOfKind(from, NK_OUTER_JOIN, nullptr)) {
      block->outerJoin = 1;
      block->outerJoinCondition = OffsetOf(GetChildNode(GetChildNode(outerJoin, 2), 1));
    }
    block->groupByItemCount = groupBy ? groupBy->childCount : 0;
    RecordColumnUses(s, groupBy, CL_GROUP_BY);
    TreeNode* havingCondition = having ? GetChildNode(having, 1) : nullptr;
    block->havingCondition = OffsetOf(havingCondition);
  }

  // Works from the local where and having from here on, because a nested block registered during
  // the analysis overwrites planClauses and does not put it back.
  TreeNode* condition = where ? GetChildNode(where, 1) : nullptr;
  if (condition) {
    LearnFullTextState(s);
    AnalyzePredicate(s, condition, CL_WHERE);
    // The subquery rewrites may have put another node in the condition's place (NOT EXISTS
    // loses its NOT, = ALL becomes a negated EXISTS): record what the WHERE holds now.
    block->whereCondition = OffsetOf(GetChildNode(where, 1));
  }
  if (TreeNode* havingCondition = having ? GetChildNode(having, 1) : nullptr)
    AnalyzePredicate(s, havingCondition, CL_HAVING);
  // Comes after the predicate analysis, which is what finds the joins that make two tables
  // partners.
  BuildPartnerLists(s, block->tableCount);
  w.currentBlock = savedCurrent;
  w.enclosingBlock = savedEnclosing;
}

// True only for a mark of 1; the not yet known -1 reads as false, so LearnFullTextState has to run
// first.
bool IsFullTextDatabase(StatementBlock* s) { return s->connection->fullTextMark == 1; }

}  // namespace optimizer

int16_t OptimizeStatement(StatementBlock* statement) {
  // Declared outside the armed part, so the pools are unlocked whether planning completes or jumps
  // out.
  optimizer::WorkspaceScope scope(statement);
  bool completed = RunArmed(RP_OPTIMIZER, [&] {
    if (optimizer::InitPlanWorkspace(statement) != 0) JumpToRecoveryPoint(RP_OPTIMIZER, -1);
    optimizer::PlanStatement(statement);
  });
  return completed ? 0 : -1;
}
