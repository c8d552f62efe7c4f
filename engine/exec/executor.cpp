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

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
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
#include "qxlib.h"

namespace {

constexpr uint16_t kStatusMask = 0x3FFF;
constexpr const char kTempDatabasePrefix[] = "$SQL";
constexpr uint32_t kReferenceNone = 65535;

// Access tags of the temporary views the executor makes.
constexpr uint8_t kTagTempIndex = 'I';      // a temporary index view still to be made
constexpr uint8_t kTagTempIndexMade = 'i';  // made by this execution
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

uint16_t CreateTempIndexView(StatementBlock*, QueryTable*, const char*) {
  FailNotBuilt("temporary index views");
}

int16_t DropTempIndexViews(StatementBlock* statement, uint16_t count, uint32_t alsoDeleteTables) {
  StatementBlock* s = statement;
  int16_t last = 0;
  for (uint16_t i = 0; i < count && i < s->queryTableSlots; ++i) {
    QueryTable* t = &s->queryTables[i];
    if (t->accessTag != kTagTempIndexMade) continue;
    if (t->temporaryTable && !alsoDeleteTables) continue;
    const bool temporary = t->temporaryTable || t->inTempDatabase;
    s->context.dataDatabase = temporary ? s->tempDatabase : s->connection->databaseHandle;
    CloseDocumentCursor(&s->context, &t->cursor);
    last = DropViewByName(&s->context, ViewNameText(s, t));
    if (alsoDeleteTables && t->temporaryTable) FailNotBuilt("deleting a temporary table's form");
    t->accessTag = kTagTempIndex;
  }
  return last;
}

void DropUniversalViews(StatementBlock* statement, uint16_t count) {
  StatementBlock* s = statement;
  for (uint16_t i = 0; i < count && i < s->queryTableSlots; ++i) {
    QueryTable* t = &s->queryTables[i];
    // 'U' also marks a unique temporary index still to be made; only a universal-relation
    // member that reads through the view made for it has one to drop.
    if (t->accessTag != kTagUniversal || !t->universal || !t->sharing) continue;
    s->context.dataDatabase = t->inTempDatabase ? s->tempDatabase : s->connection->databaseHandle;
    DropViewByName(&s->context, ViewNameText(s, t));
  }
}

int16_t CreateUniversalView(StatementBlock*, QueryTable*, uint16_t, uint16_t) {
  FailNotBuilt("universal-relation views");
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
