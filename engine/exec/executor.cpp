// The executor driver. See executor.h.
//
// ExecuteStatement runs the plan steps in order, each under the executor's and the common
// recovery point. A step ends in one of three ways: it returns (its result), it jumps with
// nothing of the engine's posted while the execution is open (a suspension: rows wait in the
// buffer), or it jumps after posting (an error, or information). Whatever the way, a step that
// is no longer open leaves its plan closed: cursors closed or parked, plan pools unlocked, and
// nothing marks rows as pending, so a later fetch never reruns a failed statement from its
// start.
//
// A resumption reruns the plan from the step that suspended (the plan's SELECT step: the only
// one that writes result rows); the steps before it filled the tables it still reads. The
// clean-up after a plan of several steps therefore waits until the execution is no longer open.
//
// The node arena: the first execution of a prepared statement builds nodes that every later
// run reads (the split conditions of the scans), so the arena's counters are saved at the end
// of that execution and put back before each later step; what a later run builds vanishes.
#include "engine/exec/executor.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/rowaction.h"
#include "engine/exec/select.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/builders.h"
#include "engine/storage/dbaccess.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schemaload.h"
#include "engine/storage/viewreader.h"
#include "qxlib.h"

namespace {

constexpr uint16_t kStatusMask = 0x3FFF;
constexpr const char kTempDatabasePrefix[] = "$SQL";
constexpr uint32_t kReferenceNone = 65535;

// Access tags of the temporary views the executor makes.
constexpr uint8_t kTagTempIndex = 'I';      // a temporary index view still to be made
constexpr uint8_t kTagTempIndexMade = 'i';  // made by this execution
// A unique view ('U') once made: the tag it goes back to when dropped must still say unique, or
// a later execution would make it keeping every entry.
constexpr uint8_t kTagUniqueIndexMade = 'u';
constexpr uint8_t kTagUniversal = 'U';

bool IsQueryKind(uint16_t kind) {
  return kind == NK_SELECT || kind == NK_UPDATE || kind == NK_INSERT || kind == NK_DELETE;
}
bool LocksPlanPools(uint16_t kind) { return IsQueryKind(kind) || kind == NK_MATERIALIZE; }

// Keeps the connection's identifier pools locked for a scope, also when a raise leaves it.
class IdentifierPoolsLock {
 public:
  explicit IdentifierPoolsLock(ConnectionBlock* connection) : connection_(connection) {
    LockIdentifierPools(connection_);
  }
  ~IdentifierPoolsLock() { UnlockIdentifierPools(connection_); }
  IdentifierPoolsLock(const IdentifierPoolsLock&) = delete;
  IdentifierPoolsLock& operator=(const IdentifierPoolsLock&) = delete;

 private:
  ConnectionBlock* connection_;
};

EntryPool* PlanPool(StatementBlock* s, int n) {
  switch (n) {
    case 0: return &s->plan18;
    case 1: return &s->plan16;
    case 2: return &s->plan17;
    default: return &s->plan19;
  }
}

// Locks pool 18 (whose address the storage layer reads ColumnSlots through), then 16, 17 and
// 19: all or none.
bool LockPlanPools(StatementBlock* s) {
  for (int n = 0; n < 4; ++n) {
    EntryPool* pool = PlanPool(s, n);
    if (!pool->block || !LockEntryPool(pool, 0)->base) {
      if (pool->block) UnlockEntryPool(pool, 0);
      while (n-- > 0) UnlockEntryPool(PlanPool(s, n), 0);
      return false;
    }
  }
  s->context.planValueBlock = s->plan18.base;
  return true;
}

void UnlockPlanPools(StatementBlock* s) {
  for (int n = 0; n < 4; ++n) {
    EntryPool* pool = PlanPool(s, n);
    if (pool->block && pool->lockCount > 0) UnlockEntryPool(pool, 0);
  }
}

const char* TableNameText(StatementBlock* s, const QueryTable* t) {
  return GetStatementIdentifier(s, t->tableName);
}

const char* ViewNameText(StatementBlock* s, const QueryTable* t) {
  return GetStatementIdentifier(s, t->indexViewName);
}

bool SameName(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The tables the plan holds: the optimizer's, and the temporary ones the executor appended.
uint16_t PlanTableCount(StatementBlock* s) {
  uint16_t count = s->plan.placedTableCount;
  return count < s->queryTableSlots ? count : s->queryTableSlots;
}

void ForgetCachedScan(ConnectionBlock* c) { c->cursorTable = kTableIdNone; }

bool HoldsCachedScan(const ConnectionBlock* c) { return c->cursorTable != kTableIdNone; }

void StorePlatformFailure(StatementBlock* s, QXSTATUS status) {
  SetPlatformError(&s->context, static_cast<uint16_t>(status & kStatusMask));
}

// ---- the views the executor makes

constexpr uint16_t kNoKeyList = 65535;
constexpr uint16_t kEveryEntry = 1;     // uniqueness: every entry of the key
constexpr uint16_t kOneEntryPerKey = 2;
constexpr uint8_t kCollationPlain = 0;
constexpr uint8_t kCollationGrouping = 7;
constexpr uint8_t kSortNone = ' ';
constexpr uint8_t kTagNone = ' ';
constexpr int32_t kTempNameSize = 33;
// The one column of a universal view when no column of the relation is read.
constexpr char kUniversalFallbackColumn[] = "tmpcol1";
constexpr uint16_t kUniversalFallbackLength = 254;

// The optimizer's key list that a table's temporary view is collated on: the first purpose
// marked on the table, in the order join key, DISTINCT, grouping, ORDER BY, WHERE key.
uint16_t TempViewKeyList(const QueryTable* t) {
  if (t->joinKey) return CL_JOIN_INDEX;
  if (t->distinctDelivered) return CL_DISTINCT_INDEX;
  if (t->groupByIndex) return CL_GROUP_BY_INDEX;
  if (t->orderByIndex) return CL_ORDER_BY_INDEX;
  if (t->whereKey) return CL_WHERE_INDEX;
  return kNoKeyList;
}

// Entries of plan pools 16 and 17, copied out (the records are packed); false for an offset
// that names none.
bool ReadPlanList(StatementBlock* s, uint32_t offset, ColumnList* list) {
  if (offset == kReferenceNone || !s->plan16.base ||
      static_cast<uint64_t>(offset) + sizeof(ColumnList) > s->plan16.used)
    return false;
  std::memcpy(list, s->plan16.base + offset, sizeof *list);
  return true;
}

bool ReadPlanUse(StatementBlock* s, uint32_t offset, ColumnUse* use) {
  if (offset == kReferenceNone || !s->plan17.base ||
      static_cast<uint64_t>(offset) + sizeof(ColumnUse) > s->plan17.used)
    return false;
  std::memcpy(use, s->plan17.base + offset, sizeof *use);
  return true;
}

// The table's own slot of the named column, null when the table reads no such column.
const ColumnSlot* FindTableSlot(StatementBlock* s, const QueryTable& t, const char* name) {
  uint32_t at = t.columnSlots;
  for (uint16_t n = 0; n < t.columnSlotCount && at != kSlotLinkEnd; ++n) {
    const ColumnSlot* slot = ColumnSlotAt(s, at);
    if (!slot) return nullptr;
    if (SameName(slot->columnName, name)) return slot;
    at = slot->nextSlot;
  }
  return nullptr;
}

// One key column of a view, described by the column reference the key stands for, or else by
// the table's own slot of that column; false when neither is there.
bool FillKeySlot(StatementBlock* s, const QueryTable& t, const ColumnUse& use, uint16_t number,
                 uint8_t collation, ColumnSlot* slot) {
  *slot = ColumnSlot{};
  slot->columnName = GetStatementIdentifier(s, use.name);
  if (!slot->columnName) return false;
  TreeNode* node = use.node == kReferenceNone ? nullptr : NodeAtOffset(s, use.node);
  if (node && node->kind == NK_COLUMN_REF) {
    const ColumnRefInfo* info = GetColumnRefInfo(s, node);
    slot->sqlType = node->type;
    slot->length = info ? info->length : 0;
    slot->scale = info ? info->scale : node->scale;
    slot->implicitColumn = node->markA == kMarkYes ? 1 : 0;
  } else if (const ColumnSlot* own = FindTableSlot(s, t, slot->columnName)) {
    slot->sqlType = own->sqlType;
    slot->length = own->length;
    slot->scale = own->scale;
    slot->implicitColumn = own->implicitColumn;
  } else {
    return false;
  }
  slot->position = number;
  slot->sortDirection = use.letter == kSlotSortDescending ? kSlotSortDescending
                                                          : kSlotSortAscending;
  slot->creatorByte = collation;
  slot->nextSlot = kSlotLinkEnd;
  slot->unusedWord = kSlotLinkEnd;
  slot->comparisonKind = kSlotNoComparison;
  return true;
}

// The key columns of list `number` of the table's plan entry, numbered from 1 in list order.
// False when the list cannot be read or a key cannot be described.
bool CollectViewKeys(StatementBlock* s, const QueryTable& t, const JoinPlanEntry* entry,
                     uint16_t number, uint8_t collation, std::vector<ColumnSlot>* keys) {
  ColumnList list{};
  if (!entry ||
      !ReadPlanList(s, entry->clauseLists + static_cast<uint32_t>(number) * sizeof(ColumnList),
                    &list))
    return false;
  uint32_t at = list.firstUse;
  for (uint16_t k = 0; k < list.useCount && at != kReferenceNone; ++k) {
    ColumnUse use{};
    ColumnSlot key{};
    if (!ReadPlanUse(s, at, &use) ||
        !FillKeySlot(s, t, use, static_cast<uint16_t>(keys->size() + 1), collation, &key))
      return false;
    keys->push_back(key);
    at = use.next;
  }
  return true;
}

bool DesignNoteExists(uint32_t database, const char* name, uint16_t noteClass) {
  uint32_t id = 0;
  return database && QxDbFindDesignNote(database, name, noteClass, &id) == QX_NOERROR && id != 0;
}

// A table whose scan the close may park in the connection: the whole table of the connection's
// database, read without a view, a condition or full-text, by a SELECT.
bool IsParkable(StatementBlock* s, const QueryTable* t) {
  if (s->rootKind != NK_SELECT) return false;
  if (t->temporaryTable || t->inTempDatabase || t->universal) return false;
  if (t->cursorCacheState != kScanCacheable && t->cursorCacheState != kScanReused) return false;
  const DocumentCursor& cursor = t->cursor;
  return cursor.level == 0 && !cursor.viewName && !cursor.collection && !cursor.fullTextFlag &&
         t->databaseHandle == s->connection->databaseHandle;
}

// Moves the table's cursor into the connection, in place of a cached scan of another table.
// When the connection already holds a scan of this table (another statement parked it while
// this one read), that one stays and the table's own is released. The times recorded when the
// cursor's id list was built travel with it: nothing refreshes them, since a change made while
// the scan was read would otherwise be taken for one the id list holds.
bool ParkScan(StatementBlock* s, QueryTable* t) {
  ConnectionBlock* c = s->connection;
  const char* name = TableNameText(s, t);
  if (!name) {
    CloseDocumentCursor(&s->context, &t->cursor);
    return false;
  }
  if (HoldsCachedScan(c)) {
    if (SameName(GetIdentifierText(c, c->cursorTable), name)) {
      CloseDocumentCursor(&s->context, &t->cursor);
      return false;
    }
    CloseDocumentCursor(&s->context, &c->cursor);
    ForgetCachedScan(c);
  }
  uint32_t id = InternConnectionIdentifier(c, name);
  c->cursor = t->cursor;
  t->cursor = DocumentCursor{};
  c->cursorTable = id;
  return true;
}

// The records the engine itself posted on the statement: whether one of them is an error. A
// foreign record (a bridge's time-out, posted from another thread) is an error record of its
// own; the engine's records are the rest.
bool EnginePostedError(StatementBlock* s) {
  DiagnosticsLockGuard guard;
  const DiagnosticArea& area = s->diag;
  uint16_t errors = 0;
  if (area.posted > 0 && area.first.nativeCode != 0) ++errors;
  for (const ChainedErrorRecord* r = area.chainHead; r; r = r->next)
    if (r->body.nativeCode != 0) ++errors;
  return errors > area.foreignPosted;
}

void ClearOpenExecution(StatementBlock* s) {
  s->executionOpen = 0;
  s->rows.moreRows = 0;
}

// Closes the plan on a path that is already failing: what the close raises is posted, and the
// failure that brought us here is the one that counts.
void ClosePlanQuietly(StatementBlock* s) {
  try {
    RunArmed(RP_EXECUTOR | RP_COMMON, [&] { CloseStatementPlan(s); });
  } catch (...) {
  }
}

// On a resumption the step that suspended runs again first; the steps before it have filled
// what it reads and must not run twice.
uint16_t FirstStepToRun(StatementBlock* s) {
  if (!s->executionOpen) return 0;
  for (uint16_t step = 0; step < kMaxPlanSteps && s->planSteps[step] != kOffsetNone; ++step) {
    TreeNode* node = NodeAtOffset(s, s->planSteps[step]);
    if (node && node->kind == NK_SELECT) return step;
  }
  return 0;
}

// The step's executor, by its root kind. Until positioned access exists, a statement with the
// direct-access mark runs through the ordinary scan, which gives the same rows.
int16_t RunStep(StatementBlock* s, TreeNode* node, uint16_t kind, int16_t result) {
  switch (kind) {
    case NK_SELECT: return ExecSelect(s, node);
    case NK_ALTER_TABLE: FailNotBuilt("ALTER TABLE execution");
    case NK_CREATE_INDEX: FailNotBuilt("CREATE INDEX execution");
    case NK_CREATE_TABLE: FailNotBuilt("CREATE TABLE execution");
    case NK_MATERIALIZE: FailNotBuilt("materialised view execution");
    case NK_CREATE_VIEW: FailNotBuilt("CREATE VIEW execution");
    case NK_DELETE: FailNotBuilt("DELETE execution");
    case NK_DROP: FailNotBuilt("DROP execution");
    case NK_INSERT: FailNotBuilt("INSERT execution");
    case NK_UPDATE: FailNotBuilt("UPDATE execution");
    default: return result;
  }
}

void SaveArenaCounters(StatementBlock* s) {
  s->savedNodeCount = s->pools.nodes.count;
  s->savedNodeUsed = s->pools.nodes.used;
  s->savedRefCount = s->pools.columnRefs.count;
  s->savedRefUsed = s->pools.columnRefs.used;
}

void RestoreArenaCounters(StatementBlock* s) {
  s->pools.nodes.count = s->savedNodeCount;
  s->pools.nodes.used = s->savedNodeUsed;
  s->pools.columnRefs.count = s->savedRefCount;
  s->pools.columnRefs.used = s->savedRefUsed;
}

// BeginPlanStep; *locked tells whether it locked the plan pools (so the caller unlocks them
// whatever way the step ends).
int16_t BeginStep(StatementBlock* s, uint16_t kind, bool* locked) {
  *locked = false;
  if (s->savedNodeCount != 0) RestoreArenaCounters(s);
  s->currentStepKind = kind;
  DatabaseContext& context = s->context;
  if (!s->executionOpen) {
    ConnectionBlock* c = s->connection;
    context.connection = c;
    context.dataDatabase = c ? c->databaseHandle : 0;
    context.designDatabase = context.dataDatabase;
    context.cursorCopy = DocumentCursor{};
    QxTimeSetConstant(QX_TIME_CONST_MINIMUM, &context.cursorCopy.dataModified);
    QxTimeSetConstant(QX_TIME_CONST_MINIMUM, &context.cursorCopy.designModified);
    context.planValueBlock = nullptr;
    context.status = 0;
    context.text[0] = '\0';
    context.length = 0;
    context.softStop = 0;
  }
  if (!LocksPlanPools(kind)) return 0;
  if (!LockPlanPools(s)) {
    RaiseExecError(s, MSG_FAILURE_TO_LOCK_MEMORY);
    return -1;
  }
  *locked = true;
  if (!s->executionOpen && s->plan.needsTempDatabase && OpenTempDatabase(s) != 0) return -1;
  return 0;
}

}  // namespace

int16_t ExecuteStatement(StatementBlock* statement) {
  StatementBlock* s = statement;
  int16_t result = 0;
  bool information = false;
  uint16_t step = FirstStepToRun(s);
  while (step < kMaxPlanSteps && s->planSteps[step] != kOffsetNone) {
    uint16_t kind = 0;
    bool locked = false;
    bool closeRan = false;
    int16_t stepResult = result;
    bool completed = false;
    try {
      completed = RunArmed(RP_EXECUTOR | RP_COMMON, [&] {
        TreeNode* node = NodeAtOffset(s, s->planSteps[step]);
        if (!node) FailNotBuilt("a plan step without its node");
        kind = node->kind;
        if (BeginStep(s, kind, &locked) != 0) {
          stepResult = -1;
        } else {
          stepResult = RunStep(s, node, kind, result);
        }
        closeRan = true;
        if (IsQueryKind(kind)) {
          CloseStatementPlan(s);
        } else if (locked) {
          UnlockPlanPools(s);
        }
      });
    } catch (...) {
      // A part of the engine that is not there yet (or anything else that is not a landing of
      // ours) passes through, but leaves no execution open behind it.
      ClearOpenExecution(s);
      if (locked && !closeRan) ClosePlanQuietly(s);
      throw;
    }
    ++step;  // the interrupted step counts too
    if (completed) {
      if (stepResult == -1) {
        // A step that fails without a jump ends the plan like a raised error.
        if (EngineRecordCount(&s->diag) == 0)
          PostError(nullptr, s->connection, s, 1, MSG_INSUFFICIENT_MEMORY, "");
        ClearOpenExecution(s);
        if (locked && !IsQueryKind(kind)) ClosePlanQuietly(s);
        result = -1;
        break;
      }
      if (stepResult == 1) information = true;
      result = stepResult == 0 && information ? 1 : stepResult;
      continue;
    }
    // The landing: a suspension when the engine posted nothing and the execution is open;
    // information when all it posted is information; otherwise an error, also when an error
    // follows an earlier informational record.
    bool error = EnginePostedError(s) || (EngineRecordCount(&s->diag) == 0 && !s->executionOpen);
    if (error) ClearOpenExecution(s);
    if (locked && !closeRan) {
      if (s->executionOpen) {
        UnlockPlanPools(s);  // a suspension keeps its cursors, not its locks
      } else {
        ClosePlanQuietly(s);
        error = error || EnginePostedError(s);
      }
    }
    if (error) {
      if (EngineRecordCount(&s->diag) == 0)
        PostError(nullptr, s->connection, s, 1, MSG_INSUFFICIENT_MEMORY, "");
      ClearOpenExecution(s);
      result = -1;
    } else {
      result = EngineRecordCount(&s->diag) != 0 ? 1 : 0;
    }
    break;
  }

  if (step > 1 && !s->executionOpen) {
    bool ended = RunArmed(RP_EXECUTOR, [&] {
      if (EndStatementPlan(s, step) != 0) JumpToRecoveryPoint(RP_EXECUTOR, 1);
    });
    if (!ended && result != -1) result = 1;
  }
  if (s->freshExecution || s->savedNodeCount == 0) SaveArenaCounters(s);
  return result;
}

int16_t BeginPlanStep(StatementBlock* statement, uint16_t stepKind) {
  bool locked = false;
  return BeginStep(statement, stepKind, &locked);
}

int16_t CloseStatementPlan(StatementBlock* statement) {
  StatementBlock* s = statement;
  ConnectionBlock* c = s->connection;
  IdentifierPoolsLock identifiers(c);

  s->rows.writeOffset = 0;
  s->rows.currentRowOffset = 0;
  s->rows.currentRow = -1;
  UnlockPlanPools(s);

  for (uint16_t b = 0; b < s->plan.queryBlockCount && b < s->subquerySlots; ++b) {
    QueryBlock& block = s->queryBlocks[b];
    block.tempQueryTable = static_cast<uint16_t>(kReferenceNone);
    block.tempSelect = kReferenceNone;
    block.firstRow = 1;
    block.opened = 0;
    block.noValueYet = 1;
  }
  if (s->executionOpen) return 0;  // a suspended SELECT keeps its cursors
  ReleaseDistinctTables(s);

  const uint16_t tables = PlanTableCount(s);
  bool parked = false;
  for (uint16_t i = 0; i < tables; ++i) {
    QueryTable* t = &s->queryTables[i];
    if (t->parentTable == -1) {
      if (!parked && IsParkable(s, t)) {
        parked = ParkScan(s, t);
      } else if (CloseDocumentCursor(&s->context, &t->cursor) != 0) {
        RaiseExecError(s, MSG_PLATFORM_ERROR);
        return 1;
      }
    }
    t->opened = 0;
  }

  // A data change makes every cached id list doubtful.
  if ((s->rootKind == NK_INSERT || s->rootKind == NK_DELETE || s->rootKind == NK_UPDATE) &&
      HoldsCachedScan(c)) {
    ForgetCachedScan(c);
    if (CloseDocumentCursor(&s->context, &c->cursor) != 0) {
      RaiseExecError(s, MSG_PLATFORM_ERROR);
      return 1;
    }
  }

  DropUniversalViews(s, tables);
  if (c->settings.keepTempIdx == 0) DropTempIndexViews(s, tables, 1);
  s->context.dataDatabase = 0;
  return 0;
}

int16_t EndStatementPlan(StatementBlock* statement, uint16_t stepCount) {
  StatementBlock* s = statement;
  s->context.dataDatabase = s->tempDatabase;
  for (uint16_t i = 0; i < stepCount && i < s->plan.stepExtentCount && i < s->subquerySlots;
       ++i) {
    const StepExtent& extent = s->stepExtents[i];
    if (extent.firstTable < s->queryTableSlots) {
      QueryTable* t = &s->queryTables[extent.firstTable];
      if (t->parentTable == -1 && CloseDocumentCursor(&s->context, &t->cursor) != 0) {
        RaiseExecError(s, MSG_PLATFORM_ERROR);
        return 1;
      }
    }
    if (extent.materializedTarget != kReferenceNone)
      FailNotBuilt("deleting a materialised table's form");
  }
  return 0;
}

void RaiseExecError(StatementBlock* statement, uint16_t messageId) {
  if (messageId == MSG_PLATFORM_ERROR) {
    DatabaseContext& context = statement->context;
    // Only a stop that its writer marked as information is one; any other stored failure is an
    // error, whatever the pending mark says.
    const bool soft = context.softStop != 0;
    PostError(nullptr, statement->connection, statement, soft ? 0 : 1, MSG_PLATFORM_ERROR,
              context.text);
    context.text[0] = '\0';
    context.status = 0;
    context.length = 0;
    context.softStop = 0;
    if (soft) return;
  } else {
    PostError(nullptr, statement->connection, statement, 1, messageId, "");
  }
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

int16_t OpenTempDatabase(StatementBlock* statement) {
  StatementBlock* s = statement;
  if (s->tempDatabase) return 0;
  char path[kTempDatabasePathSize];
  // The system makes the file, empty, under a name no other file has; a name too long for the
  // statement's path field is refused rather than shortened into another file's name.
  if (MakeTempFileName(kTempDatabasePrefix, 0, path, sizeof path) == 0) {
    StorePlatformFailure(s, QXERR_FILE_ACCESS);
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return -1;
  }
  uint32_t handle = 0;
  if (CreateDatabaseFromCurrent(&s->context, path, path, &handle) != 0) {
    std::remove(path);
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return -1;
  }
  std::memcpy(s->tempDatabasePath, path, sizeof path);
  s->tempDatabase = handle;
  return 0;
}

void ResetBlockRun(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  if (block < s->subquerySlots) s->queryBlocks[block].firstRow = 1;
  PlanClauses& p = s->planClauses;
  p.selectList = p.from = p.selectItems = p.firstSelectItems = kReferenceNone;
  p.where = p.whereCondition = p.groupBy = p.having = p.lastSelectChild = kReferenceNone;
  p.likeMark = 0;
  p.zeroWord = 0;
}

uint16_t CreateTempIndexView(StatementBlock* statement, QueryTable* table, const char* formula) {
  StatementBlock* s = statement;
  ConnectionBlock* c = s->connection;
  DatabaseContext& context = s->context;
  const uint16_t list = TempViewKeyList(table);
  const uint8_t collation = list == CL_GROUP_BY_INDEX ? kCollationGrouping : kCollationPlain;
  std::vector<ColumnSlot> keys;
  if (list != kNoKeyList && !CollectViewKeys(s, *table, table->joinPlanEntry, list, collation,
                                             &keys)) {
    // A key the plan names but cannot describe: the view would sort on something else.
    RaiseExecError(s, MSG_INTERNAL_CODEGEN_ERROR);
  }
  const bool temporary = table->temporaryTable || table->inTempDatabase;
  const bool unique =
      table->accessTag == kTagUniversal || table->accessTag == kTagUniqueIndexMade;
  // A view without keys is read once as it is made, from the database it goes into.
  const uint32_t design = context.designDatabase;
  context.dataDatabase = temporary ? s->tempDatabase : c->databaseHandle;
  context.designDatabase = context.dataDatabase;
  const char* viewName = ViewNameText(s, table);
  // A table read through its copy: the copy's form has the view's name.
  const char* tableName = table->temporaryTable ? viewName : TableNameText(s, table);
  uint16_t status = 0;
  if (!viewName || !tableName) {
    context.dataDatabase = c->databaseHandle;
    context.designDatabase = design;
    RaiseExecError(s, MSG_INTERNAL_CODEGEN_ERROR);
  }
  if (CreateFormView(&context, viewName, tableName, formula && *formula ? formula : nullptr,
                     static_cast<uint16_t>(keys.size()), unique ? kOneEntryPerKey : kEveryEntry,
                     keys.empty() ? nullptr : keys.data()) != 0) {
    status = context.status ? context.status : static_cast<uint16_t>(QXERR_NO_MEMORY);
    if (!context.status) StorePlatformFailure(s, QXERR_NO_MEMORY);
  } else {
    table->accessTag = unique ? kTagUniqueIndexMade : kTagTempIndexMade;
    if (!temporary) {
      // The connection's schema learns the view, so that the disconnect finds it among the
      // temporary views it removes.
      uint32_t noteId = 0;
      QXSTATUS found =
          QxDbFindDesignNote(c->databaseHandle, viewName, QX_NOTE_CLASS_VIEW, &noteId);
      if (found != QX_NOERROR) {
        StorePlatformFailure(s, found);
        status = context.status;
      } else if (ReadViewSchema(c, noteId, nullptr, nullptr, nullptr, kViewReadTemporaryIndex) !=
                 0) {
        StorePlatformFailure(s, QXERR_INVALID_HANDLE);
        status = context.status;
      }
    }
  }
  context.dataDatabase = c->databaseHandle;
  context.designDatabase = design;
  return status;
}

int16_t DropTempIndexView(StatementBlock* statement, QueryTable* table, uint32_t alsoDeleteTable) {
  StatementBlock* s = statement;
  QueryTable* t = table;
  const bool temporary = t->temporaryTable || t->inTempDatabase;
  s->context.dataDatabase = temporary ? s->tempDatabase : s->connection->databaseHandle;
  CloseDocumentCursor(&s->context, &t->cursor);
  // The connection's schema learnt a view made in the user's database; it forgets it again.
  uint32_t noteId = 0;
  if (!temporary && QxDbFindDesignNote(s->context.dataDatabase, ViewNameText(s, t),
                                       QX_NOTE_CLASS_VIEW, &noteId) != QX_NOERROR)
    noteId = 0;
  int16_t last = DropViewByName(&s->context, ViewNameText(s, t));
  if (last == 0 && noteId != 0) InvalidateViewEntry(s->connection, noteId);
  if (alsoDeleteTable && t->temporaryTable) {
    // The copy lives in the temporary database, under the name of its view.
    s->context.dataDatabase = s->tempDatabase;
    const int16_t deleted = DeleteFormByName(&s->context, ViewNameText(s, t));
    if (deleted != 0) last = deleted;
  }
  t->accessTag = t->accessTag == kTagUniqueIndexMade ? kTagUniversal : kTagTempIndex;
  return last;
}

int16_t DropTempIndexViews(StatementBlock* statement, uint16_t count, uint32_t alsoDeleteTables) {
  StatementBlock* s = statement;
  int16_t last = 0;
  for (uint16_t i = 0; i < count && i < s->queryTableSlots; ++i) {
    QueryTable* t = &s->queryTables[i];
    if (!IsMadeTempIndexTag(t->accessTag)) continue;
    if (t->temporaryTable && !alsoDeleteTables) continue;
    last = DropTempIndexView(s, t, alsoDeleteTables);
  }
  return last;
}

bool IsMadeTempIndexTag(uint8_t tag) {
  return tag == kTagTempIndexMade || tag == kTagUniqueIndexMade;
}

void DropUniversalViews(StatementBlock* statement, uint16_t count) {
  StatementBlock* s = statement;
  for (uint16_t i = 0; i < count && i < s->queryTableSlots; ++i) {
    QueryTable* t = &s->queryTables[i];
    // 'U' also marks a unique temporary index still to be made; only the universal-relation
    // member that made its view (sharing it, tagged 'U', or 'I' when the view has keys) has one
    // to drop. The later members share that view and carry no tag.
    if (!t->universal || !t->sharing) continue;
    if (t->accessTag != kTagUniversal && t->accessTag != kTagTempIndex) continue;
    s->context.dataDatabase = t->inTempDatabase ? s->tempDatabase : s->connection->databaseHandle;
    DropViewByName(&s->context, ViewNameText(s, t));
    // Gone: a later close must not drop a view of that name that someone else made since.
    t->accessTag = kTagNone;
  }
}

int16_t CreateUniversalView(StatementBlock* statement, QueryTable* table, uint16_t position,
                            uint16_t count) {
  StatementBlock* s = statement;
  ConnectionBlock* c = s->connection;
  DatabaseContext& context = s->context;
  // Every column a member reads, once by name, in the order the members read them.
  std::vector<ColumnSlot> columns;
  for (uint16_t m = 0; m < count; ++m) {
    const uint32_t index = static_cast<uint32_t>(position) + m;
    if (index >= s->queryTableSlots) break;
    const QueryTable& member = s->queryTables[index];
    if (m > 0 && !member.universal) break;
    uint32_t at = member.columnSlots;
    for (uint16_t n = 0; n < member.columnSlotCount && at != kSlotLinkEnd; ++n) {
      const ColumnSlot* slot = ColumnSlotAt(s, at);
      if (!slot) break;
      at = slot->nextSlot;
      if (!slot->columnName) continue;
      bool present = false;
      for (const ColumnSlot& column : columns)
        if (SameName(column.columnName, slot->columnName)) present = true;
      if (present) continue;
      ColumnSlot column = *slot;
      column.valueBuffer = nullptr;
      column.ownsBuffer = 0;
      column.position = 0;
      column.sortDirection = kSortNone;
      column.creatorByte = kCollationPlain;
      column.nextSlot = kSlotLinkEnd;
      columns.push_back(column);
    }
  }
  if (columns.empty()) {
    ColumnSlot column{};
    column.columnName = kUniversalFallbackColumn;
    column.sqlType = SQL_CHAR;
    column.length = kUniversalFallbackLength;
    column.sortDirection = kSortNone;
    column.nextSlot = kSlotLinkEnd;
    columns.push_back(column);
  }

  // Sort keys: the member's own grouping or ORDER BY keys, else the join keys of the next
  // member, which then reads the shared view as it is instead of a view of its own.
  QueryTable* next = count > 1 && position + 1u < s->queryTableSlots
                         ? &s->queryTables[position + 1]
                         : nullptr;
  std::vector<ColumnSlot> keys;
  bool ownKeys = false;
  if (table->groupByIndex) {
    ownKeys = CollectViewKeys(s, *table, table->joinPlanEntry, CL_GROUP_BY_INDEX,
                              kCollationGrouping, &keys);
  } else if (table->orderByIndex) {
    ownKeys = CollectViewKeys(s, *table, table->joinPlanEntry, CL_ORDER_BY_INDEX,
                              kCollationPlain, &keys);
  } else if (next && next->joinKey) {
    CollectViewKeys(s, *next, next->joinPlanEntry, CL_JOIN_INDEX, kCollationPlain, &keys);
  }
  if (ownKeys && next && next->joinKey) {
    next->joinKey = 0;
    next->path = kPathScan;
    next->indexViewName = kReferenceNone;
  }
  uint16_t keyCount = 0;
  for (const ColumnSlot& key : keys)
    for (ColumnSlot& column : columns)
      if (SameName(column.columnName, key.columnName) && column.sortDirection == kSortNone) {
        column.position = ++keyCount;
        column.sortDirection = key.sortDirection;
        column.creatorByte = key.creatorByte;
      }

  // The view goes where the connection may write design; else into the statement's scratch
  // database, which the member then reads.
  const bool own = CanModifyDesign(c) != 0;
  if (!own && OpenTempDatabase(s) != 0) return -1;
  const uint32_t database = own ? c->databaseHandle : s->tempDatabase;
  auto taken = [&](const char* candidate) {
    return DesignNoteExists(database, candidate, QX_NOTE_CLASS_VIEW) ||
           DesignNoteExists(database, candidate, QX_NOTE_CLASS_FORM);
  };
  // An earlier execution's name is taken again when it is free, so that executing a prepared
  // statement again and again does not fill its identifier pool with names.
  const char* earlier = table->sharing && table->indexViewName == table->tableName
                            ? ViewNameText(s, table)
                            : nullptr;
  char name[kTempNameSize];
  uint32_t id = table->tableName;
  if (!earlier || std::strlen(earlier) >= sizeof name || taken(earlier)) {
    if (!MakeUniqueTempTableName(name, sizeof name, taken)) {
      StorePlatformFailure(s, QXERR_FILE_ACCESS);
      RaiseExecError(s, MSG_PLATFORM_ERROR);
      return -1;
    }
    id = InternExecutionName(s, name);
  } else {
    std::strcpy(name, earlier);
  }
  table->tableName = id;
  table->indexViewName = id;
  table->sharing = 1;
  // A view in the temporary database still reads the notes of the connection's database.
  table->inTempDatabase = own ? 0 : 1;
  table->accessTag = keyCount > 0 ? kTagTempIndex : kTagUniversal;

  context.dataDatabase = database;
  const int16_t rc = CreateFormListView(&context, name, nullptr, nullptr, nullptr, nullptr,
                                        static_cast<uint16_t>(columns.size()), columns.data(),
                                        keyCount, 0, kEveryEntry);
  context.dataDatabase = c->databaseHandle;
  if (rc != 0) {
    table->accessTag = kTagNone;  // nothing was made that the close could drop
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return -1;
  }
  return 0;
}

int16_t TakeCachedScan(StatementBlock* statement, QueryTable* table) {
  StatementBlock* s = statement;
  ConnectionBlock* c = s->connection;
  QXTIME data{}, design{};
  QXSTATUS status = QxDbGetModifiedTimes(table->databaseHandle, &data, &design);
  if (status != QX_NOERROR) {
    StorePlatformFailure(s, status);
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return 0;
  }
  if (HoldsCachedScan(c)) {
    IdentifierPoolsLock identifiers(c);
    if (SameName(GetIdentifierText(c, c->cursorTable), TableNameText(s, table))) {
      if (QxTimeCompare(&data, &c->cursor.dataModified) == 0 &&
          QxTimeCompare(&design, &c->cursor.designModified) == 0) {
        CloseDocumentCursor(&s->context, &table->cursor);
        table->cursor = c->cursor;
        c->cursor = DocumentCursor{};
        ForgetCachedScan(c);
        table->cursorCacheState = kScanReused;
        return 1;
      }
      ForgetCachedScan(c);
      CloseDocumentCursor(&s->context, &c->cursor);
    }
  }
  table->cursor.dataModified = data;
  table->cursor.designModified = design;
  return 0;
}
