// Handles and their blocks (see handles.h): SQLAllocEnv, SQLAllocConnect, SQLFreeConnect,
// SQLFreeEnv, SQLAllocStmt and SQLFreeStmt.
//
// Every block is a MemHandle; the handle an application holds is that block's id. A block is
// marked with its kind in the registry only once it is complete, and it is released under
// DiagnosticsLock, so a post from another thread finds either a whole block or none.
#include "engine/cli/handles.h"

#include <cstring>
#include <initializer_list>

#include "engine/cli/connect.h"
#include "engine/cli/connstr.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/params.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/compiler/lexer.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/storage/dbaccess.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"
#include "engine/storage/schemaload.h"
#include "winapi.h"

namespace {

constexpr size_t kLanguageAbbreviationSize = 5;  // at most 4 characters

template <class Block>
Block* NewBlock(MemHandle* self) {
  *self = AllocMemHandle(kMemFlagsMovableZeroed, sizeof(Block));
  return *self ? static_cast<Block*>(LockMemHandle(*self)) : nullptr;
}

template <class T>
T* AllocArray(MemHandle* handle, uint16_t count) {
  *handle = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(count) * sizeof(T));
  return *handle ? static_cast<T*>(LockMemHandle(*handle)) : nullptr;
}

void InitOptionDefaults(StatementOptions* options) {
  std::memset(options, 0, sizeof *options);
  options->retrieveData = 1;
  options->rowsetSize = 1;
  options->concurrency = 1;
}

// ---- connection list ---------------------------------------------------------------------------

ConnectionBlock* ConnectionAt(MemHandle handle) {
  return static_cast<ConnectionBlock*>(LockMemHandle(handle));
}

// ---- statement list ----------------------------------------------------------------------------

StatementBlock* StatementAt(MemHandle handle) {
  return static_cast<StatementBlock*>(LockMemHandle(handle));
}

void AppendStatement(ConnectionBlock* connection, StatementBlock* statement) {
  if (!connection->firstStatement) {
    connection->firstStatement = statement->self;
  } else {
    StatementBlock* last = StatementAt(connection->firstStatement);
    while (last->nextStatement) last = StatementAt(last->nextStatement);
    last->nextStatement = statement->self;
  }
  ++connection->statementCount;
  connection->currentStatement = statement;
}

void UnlinkStatement(ConnectionBlock* connection, StatementBlock* statement) {
  if (connection->firstStatement == statement->self) {
    connection->firstStatement = statement->nextStatement;
  } else {
    MemHandle at = connection->firstStatement;
    while (at) {
      StatementBlock* before = StatementAt(at);
      if (!before) break;
      if (before->nextStatement == statement->self) {
        before->nextStatement = statement->nextStatement;
        break;
      }
      at = before->nextStatement;
    }
  }
  statement->nextStatement = 0;
}

// ---- statement parts ---------------------------------------------------------------------------

void FreeStatementArrays(StatementBlock* statement) {
  FreeMemHandleVar(&statement->textBuffer);
  FreeMemHandleVar(&statement->scopeArray);
  FreeMemHandleVar(&statement->queryTableArray);
  FreeMemHandleVar(&statement->joinPlanArray);
  FreeMemHandleVar(&statement->tableWordArray);
  FreeMemHandleVar(&statement->queryBlockArray);
  FreeMemHandleVar(&statement->unionArray);
  FreeMemHandleVar(&statement->stepExtentArray);
  statement->text = nullptr;
  statement->scopes = nullptr;
  statement->queryTables = nullptr;
  statement->joinPlan = nullptr;
  statement->tableWords = nullptr;
  statement->queryBlocks = nullptr;
  statement->unions = nullptr;
  statement->stepExtents = nullptr;
}

bool AllocStatementArrays(StatementBlock* statement, const ConnectionSettings& settings) {
  uint16_t tables = settings.maxRels, subqueries = settings.maxSubquery;
  statement->textBufferSize = static_cast<uint32_t>(settings.maxStmtLen) + 2;
  statement->textBuffer = AllocMemHandle(kMemFlagsMovableZeroed, statement->textBufferSize);
  statement->text =
      statement->textBuffer ? static_cast<char*>(LockMemHandle(statement->textBuffer)) : nullptr;
  if (!statement->text) return false;
  statement->tableSlots = tables;
  statement->subquerySlots = subqueries;
  statement->queryTableSlots = QueryTableSlots(tables, subqueries);
  return (statement->scopes = AllocArray<ScopeEntry>(&statement->scopeArray, tables)) &&
         (statement->queryTables = AllocArray<QueryTable>(&statement->queryTableArray,
                                                           statement->queryTableSlots)) &&
         (statement->joinPlan = AllocArray<JoinPlanEntry>(&statement->joinPlanArray, tables)) &&
         (statement->tableWords = AllocArray<uint32_t>(&statement->tableWordArray, tables)) &&
         (statement->queryBlocks = AllocArray<QueryBlock>(&statement->queryBlockArray, subqueries)) &&
         (statement->unions = AllocArray<UnionEntry>(&statement->unionArray, subqueries)) &&
         (statement->stepExtents = AllocArray<StepExtent>(&statement->stepExtentArray, subqueries));
}

// Replaces an array by a new one of `count` entries; the old one stays when memory is short.
template <class T>
bool ReplaceArray(MemHandle* handle, T** array, uint16_t count) {
  MemHandle fresh = 0;
  T* pointer = AllocArray<T>(&fresh, count);
  if (!pointer) {
    FreeMemHandleVar(&fresh);
    return false;
  }
  FreeMemHandleVar(handle);
  *handle = fresh;
  *array = pointer;
  return true;
}

EntryPool* StatementPoolsInOrder(StatementBlock* statement, int i) {
  StatementPools& p = statement->pools;
  EntryPool* order[] = {&p.nodes, &p.columnRefs, &p.nameText, &p.nameChain, &p.nameBuckets};
  return order[i];
}

bool CreateStatementPools(ConnectionBlock* connection, StatementBlock* statement) {
  static const uint16_t kinds[] = {PK_NODES, PK_COLUMN_REFS, PK_STMT_NAME_TEXT,
                                   PK_STMT_NAME_CHAIN, PK_STMT_NAME_BUCKETS};
  for (int i = 0; i < 5; ++i) {
    PoolKindInfo info = GetPoolKindInfo(kinds[i]);
    // The statement is not linked yet: a failure is posted on the connection.
    if (CreateEntryPool(connection, nullptr, StatementPoolsInOrder(statement, i), kinds[i],
                        info.initialSize, info.entrySize) != 0)
      return false;
  }
  return true;
}

void FreeStatementPools(ConnectionBlock* connection, StatementBlock* statement) {
  for (int i = 0; i < 5; ++i) FreeEntryPool(connection, statement, StatementPoolsInOrder(statement, i));
}

}  // namespace

void FreeStatementPlanPools(StatementBlock* statement) {
  ConnectionBlock* connection = statement->connection;
  FreeEntryPool(connection, statement, &statement->plan16);
  FreeEntryPool(connection, statement, &statement->plan17);
  // Column slots and aggregate entries may own value blocks: the analysis' release frees
  // those with the two pools.
  ReleaseAnalysisEntries(statement);
}

namespace {

void ResetHiddenNoteIdGroup(StatementBlock* statement) {
  statement->bookmark = 0;
  statement->bookmarkColumn = 0;
  statement->bookmarkLength = 0;
}

void InitStatement(StatementBlock* statement) {
  statement->text[0] = '\0';
  statement->rootKind = kKindNone;
  statement->rootOffset = kOffsetNone;
  statement->savedRoot = kOffsetNone;
  statement->catalogFlag = 0;
  statement->statementClass = ' ';
  statement->resultColumnCount = statement->catalogWord1 = 0;
  statement->parameterMarkerCount = statement->catalogWord2 = 0;
  statement->resultEntryCount = 0;
  statement->nextStatement = 0;
  statement->resultColumns = statement->boundColumns = nullptr;
  statement->freshExecution = 1;
  statement->cursorName[0] = '\0';
  statement->cursorTableName[0] = '\0';
  statement->cursorOpen = statement->firstFetch = statement->cursorUpdatable = 0;
  statement->forUpdateNode = kOffsetNone;
  ResetHiddenNoteIdGroup(statement);
  statement->executorMark = 0;
  statement->lastInsertNoteId = 0;
  statement->lastInsertTableId = kTableIdNone;
  statement->unreadWord1 = statement->unreadWord2 = 0;
  statement->outerJoinSeen = 0;
  statement->directLookupMode = 0;
  statement->rows = RowBufferGroup{};
  statement->rows.currentRow = -1;
  ResetDiagnosticArea(&statement->diag);
  ResetScanState(&statement->scan);
  statement->checker = CheckerState{};
  statement->checker.outerRoot = kOffsetNone;
  ResetCheckerState(statement);
  statement->tablesBound = 0;
  statement->context.connection = statement->connection;
}

// Frees what a statement holds and the block itself, in the drop's order; the statement must
// already be closed and unlinked.
void ReleaseStatement(StatementBlock* statement) {
  ConnectionBlock* connection = statement->connection;
  FreeParameterChain(statement);
  ReleaseRowBuffer(&statement->rows);
  FreeResultColumnArray(&statement->resultColumns);
  statement->boundColumns = nullptr;
  FreeStatementPools(connection, statement);
  // The plan pools' release reads the statement's per-table and per-subquery arrays: they go
  // after it.
  FreeStatementPlanPools(statement);
  FreeStatementArrays(statement);
  ReleaseHandleBlock(statement->self, &statement->diag);
}

// The close work of CloseCursor after the diagnostics were cleared.
void CloseCursorWork(StatementBlock* statement) {
  statement->catalogFlag = 0;
  statement->executorMark = 0;
  // The connection's cached scan is moved into the statement that reuses it and back out at its
  // plan's close, never shared: the statement holds nothing of it here.
  if (statement->tempDatabase) {
    // The file is deleted even when the close reports a failure: a handle that cannot be closed
    // is gone already, and an open database refuses the delete with its own status.
    CloseDatabase(statement->tempDatabase);
    if (DeleteDatabaseFile(&statement->context, statement->tempDatabasePath) != 0)
      PostError(nullptr, statement->connection, statement, 1, MSG_PLATFORM_ERROR,
                statement->context.text);
  }
  // The rows of the result go with the cursor, and the counts with them; a later execution
  // sizes a buffer for its own rows.
  ReleaseRowBuffer(&statement->rows);
  statement->rows.totalRows = 0;
  statement->rows.rowsFetched = 0;
  statement->cursorOpen = 0;
  statement->firstFetch = 0;
  statement->forUpdateNode = kOffsetNone;
  ResetHiddenNoteIdGroup(statement);
  FreeParameterValues(statement);
  // The statement's identifier pool holds the names its tree and plan refer to: it is emptied
  // with the tree, at a new statement text, never at a close after which the same statement may
  // run again.
  ResetScanState(&statement->scan);
  statement->tempDatabase = 0;
  statement->tempDatabasePath[0] = '\0';
}

// The result of a statement call whose work is done: 1 when the work posted a record (a close
// that failed on the way), else 0.
SQLRETURN DoneResult(StatementBlock* statement) {
  return EngineRecordCount(&statement->diag) != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// Frees a connection that is not connected: its statements, pools, diagnostics, its place in
// the environment's list and its block.
void ReleaseConnection(ConnectionBlock* connection) {
  DropAllStatements(connection);
  if (connection->poolTable) {
    ReleaseSchemaCache(connection);
    FreePoolTable(connection);
  }
  EnvironmentBlock* environment = connection->environment;
  UnlinkConnection(connection);
  environment->currentConnection = nullptr;
  ReleaseHandleBlock(connection->self, &connection->diag);
}

}  // namespace

// ---- connection list ---------------------------------------------------------------------------

void LinkConnection(EnvironmentBlock* environment, ConnectionBlock* connection) {
  connection->nextConnection = 0;
  environment->currentConnection = connection;
  if (!environment->firstConnection)
    environment->firstConnection = connection->self;
  else
    ConnectionAt(environment->lastConnection)->nextConnection = connection->self;
  environment->lastConnection = connection->self;
}

void UnlinkConnection(ConnectionBlock* connection) {
  EnvironmentBlock* environment = connection->environment;
  if (environment->firstConnection == connection->self) {
    environment->firstConnection = connection->nextConnection;
    if (environment->lastConnection == connection->self) environment->lastConnection = 0;
  } else {
    MemHandle at = environment->firstConnection;
    while (at) {
      ConnectionBlock* before = ConnectionAt(at);
      if (!before) break;
      if (before->nextConnection == connection->self) {
        before->nextConnection = connection->nextConnection;
        if (environment->lastConnection == connection->self) environment->lastConnection = at;
        break;
      }
      at = before->nextConnection;
    }
  }
  connection->nextConnection = 0;
}

// ---- validity -----------------------------------------------------------------------------------

int IsValidConnectionHandle(HDBC hdbc) { return ConnectionOf(hdbc) ? 1 : 0; }
int IsValidStatementHandle(HSTMT hstmt) { return StatementOf(hstmt) ? 1 : 0; }

// ---- statement work -----------------------------------------------------------------------------

void CloseCursor(StatementBlock* statement) {
  ClearDiagnosticArea(&statement->diag);
  CloseCursorWork(statement);
}

int16_t CloseOpenExecution(StatementBlock* statement) {
  if (!statement->executionOpen) return 0;
  int16_t result = 0;
  // The close may intern a name (a pool that grows) as well as fail in the platform.
  const bool closed = RunArmed(RP_EXECUTOR | RP_COMMON, [&] {
    statement->executionOpen = 0;
    result = CloseStatementPlan(statement);
  });
  return closed ? result : -1;
}

void ResetStatementTree(StatementBlock* statement) {
  EmptyStatementIdentifierPool(statement);
  for (EntryPool* pool : {&statement->pools.nodes, &statement->pools.columnRefs}) {
    pool->used = 0;
    pool->count = 0;
    pool->cursor = 0;
    pool->finalWord = 0;
    pool->state = 1;
  }
  statement->savedNodeCount = 0;
  statement->savedNodeUsed = 0;
  statement->savedRefCount = 0;
  statement->savedRefUsed = 0;
  statement->cursorOpen = statement->firstFetch = statement->cursorUpdatable = 0;
  ResetHiddenNoteIdGroup(statement);
  statement->parameterMarkerCount = 0;
  statement->outerJoinSeen = 0;
  statement->forUpdateNode = kOffsetNone;
  // The root and the plan steps name nodes of the arena just emptied: a statement whose next
  // text does not get through is not prepared, and nothing may execute the old plan over the
  // new nodes.
  statement->rootKind = kKindNone;
  statement->rootOffset = kOffsetNone;
  for (uint32_t& step : statement->planSteps) step = kOffsetNone;
}

bool GrowStatementArrays(StatementBlock* statement, const ConnectionSettings& settings) {
  // The arrays' contents belong to the statement text before, which the caller is replacing;
  // a regrow needs to keep none of it. Each array is replaced only once its successor exists,
  // and the recorded size grows only when all of its group did, so a shortage never leaves an
  // array smaller than the size recorded for it.
  uint16_t tables = settings.maxRels, subqueries = settings.maxSubquery;
  if (statement->tableSlots < tables) {
    if (!ReplaceArray(&statement->scopeArray, &statement->scopes, tables) ||
        !ReplaceArray(&statement->joinPlanArray, &statement->joinPlan, tables) ||
        !ReplaceArray(&statement->tableWordArray, &statement->tableWords, tables))
      return false;
    statement->tableSlots = tables;
  }
  if (statement->subquerySlots < subqueries) {
    if (!ReplaceArray(&statement->queryBlockArray, &statement->queryBlocks, subqueries) ||
        !ReplaceArray(&statement->unionArray, &statement->unions, subqueries) ||
        !ReplaceArray(&statement->stepExtentArray, &statement->stepExtents, subqueries))
      return false;
    statement->subquerySlots = subqueries;
  }
  // The QueryTable array follows both sizes: it also holds the temporary tables of the blocks.
  uint16_t queryTables = QueryTableSlots(statement->tableSlots, statement->subquerySlots);
  if (statement->queryTableSlots < queryTables) {
    if (!ReplaceArray(&statement->queryTableArray, &statement->queryTables, queryTables))
      return false;
    statement->queryTableSlots = queryTables;
  }
  return true;
}

void DropStatement(StatementBlock* statement) {
  // A drop always completes: a plan that fails to close is gone with the statement all the same.
  CloseOpenExecution(statement);
  CloseCursor(statement);
  ConnectionBlock* connection = statement->connection;
  UnlinkStatement(connection, statement);
  if (connection->statementCount > 0) --connection->statementCount;
  // Another statement that is the current one stays so: its later calls address it.
  if (connection->currentStatement == statement) connection->currentStatement = nullptr;
  ReleaseStatement(statement);
}

void DropAllStatements(ConnectionBlock* connection) {
  while (connection->firstStatement) {
    StatementBlock* statement = StatementAt(connection->firstStatement);
    if (!statement) {
      connection->firstStatement = 0;
      break;
    }
    DropStatement(statement);
  }
}

// ---- exports ------------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocEnv(HENV* phenv) {
  // With nowhere to put the handle, an environment would be made that nobody could free; and
  // there is no handle yet to post on.
  if (!phenv) return SQL_ERROR;
  EngineLockGuard engine;
  return ExportGuard(nullptr, nullptr, nullptr, [&]() -> SQLRETURN {
    char language[kLanguageAbbreviationSize] = "";
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, language, sizeof language) <= 0)
      language[0] = '\0';
    SetEngineThreadLocale(language);

    MemHandle self;
    EnvironmentBlock* environment = NewBlock<EnvironmentBlock>(&self);
    if (!environment) {
      *phenv = SQL_NULL_HENV;
      return SQL_ERROR;
    }
    if (BuildKeywordHash(&environment->keywordBuckets, &environment->keywordEntries) != 0) {
      FreeMemHandle(self);
      return SQL_ERROR;
    }
    environment->self = self;
    environment->firstConnection = environment->lastConnection = 0;
    environment->currentConnection = nullptr;
    environment->connectedCount = 0;
    ResetDiagnosticArea(&environment->diag);
    SetMemHandleKind(self, BK_ENVIRONMENT);
    *phenv = HandleOfBlock(self);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocConnect(HENV henv, HDBC* phdbc) {
  EngineLockGuard engine;
  EnvironmentBlock* environment = EnvironmentOf(henv);
  if (!environment) return SQL_INVALID_HANDLE;
  return ExportGuard(environment, nullptr, nullptr, [&]() -> SQLRETURN {
    // A connection that nobody could name would stay linked for good.
    if (!phdbc) {
      PostError(environment, nullptr, nullptr, 1, MSG_INVALID_ARGUMENT_VALUE, "");
      return SQL_ERROR;
    }
    *phdbc = SQL_NULL_HDBC;
    MemHandle self;
    ConnectionBlock* connection = NewBlock<ConnectionBlock>(&self);
    if (!connection || !AllocPoolTable(connection)) {
      FreeMemHandle(self);
      PostError(environment, nullptr, nullptr, 1, MSG_INSUFFICIENT_MEMORY, "");
      return SQL_ERROR;
    }
    connection->environment = environment;
    connection->self = self;
    connection->nextConnection = 0;
    connection->cursorTable = kTableIdNone;
    ResetDiagnosticArea(&connection->diag);
    InitOptionDefaults(&connection->defaults);
    // The bridges ask for the time-out of every connection they hold, also of one that was
    // never connected or whose connect was refused before its string was read: such a one
    // waits the default time.
    connection->settings.threadTimeout =
        ThreadTimeoutMilliseconds(GetAttributeBounds(CA_THREAD_TIMEOUT).defaultValue);

    LinkConnection(environment, connection);

    SetMemHandleKind(self, BK_CONNECTION);
    *phdbc = HandleOfBlock(self);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeConnect(HDBC hdbc) {
  EngineLockGuard engine;
  ConnectionBlock* connection = ConnectionOf(hdbc);
  if (!connection) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, connection, nullptr, [&]() -> SQLRETURN {
    // A connected connection is disconnected first, so that nothing it opened outlives it:
    // its statements are dropped, its database is closed and it is no longer counted.
    if (connection->connected) DisconnectConnection(connection);
    ReleaseConnection(connection);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeEnv(HENV henv) {
  EngineLockGuard engine;
  EnvironmentBlock* environment = EnvironmentOf(henv);
  if (!environment) return SQL_INVALID_HANDLE;
  return ExportGuard(environment, nullptr, nullptr, [&]() -> SQLRETURN {
    if (environment->connectedCount != 0) {
      PostError(environment, nullptr, nullptr, 1, MSG_FUNCTION_SEQUENCE_ERROR, "");
      return SQL_ERROR;
    }
    // Connections the application never freed would keep a pointer to this block; they go with
    // it, and their handles become invalid.
    while (environment->firstConnection) {
      ConnectionBlock* connection = ConnectionAt(environment->firstConnection);
      if (!connection) {
        environment->firstConnection = 0;
        break;
      }
      ReleaseConnection(connection);
    }
    // A disconnect takes a connection out of the list, but it still names this environment.
    for (MemHandle id : CollectLiveBlocks(BK_CONNECTION)) {
      auto* connection = static_cast<ConnectionBlock*>(LockMemHandle(id));
      if (connection && connection->environment == environment) ReleaseConnection(connection);
    }
    FreeKeywordHash(environment->keywordBuckets, environment->keywordEntries);
    ReleaseHandleBlock(environment->self, &environment->diag);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocStmt(HDBC hdbc, HSTMT* phstmt) {
  EngineLockGuard engine;
  if (phstmt) *phstmt = SQL_NULL_HSTMT;
  ConnectionBlock* connection = ConnectionOf(hdbc);
  if (!connection) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, connection, nullptr, [&]() -> SQLRETURN {
    if (!phstmt) {
      PostError(nullptr, connection, nullptr, 1, MSG_INVALID_ARGUMENT_VALUE, "");
      return SQL_ERROR;
    }
    MemHandle self;
    StatementBlock* statement = NewBlock<StatementBlock>(&self);
    if (!statement) {
      PostError(nullptr, connection, nullptr, 1, MSG_INSUFFICIENT_MEMORY, "");
      return SQL_ERROR;
    }
    statement->self = self;
    statement->connection = connection;
    statement->options = connection->defaults;
    if (!AllocStatementArrays(statement, connection->settings)) {
      FreeStatementArrays(statement);
      FreeMemHandle(self);
      PostError(nullptr, connection, nullptr, 1, MSG_INSUFFICIENT_MEMORY, "");
      return SQL_ERROR;
    }
    if (!CreateStatementPools(connection, statement)) {
      FreeStatementPools(connection, statement);
      FreeStatementArrays(statement);
      FreeMemHandle(self);
      return SQL_ERROR;
    }
    AppendStatement(connection, statement);
    for (int i = 0; i < 5; ++i) LockEntryPool(StatementPoolsInOrder(statement, i), 0);
    InitStatement(statement);
    SetMemHandleKind(self, BK_STATEMENT);
    *phstmt = HandleOfBlock(self);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeStmt(HSTMT hstmt, SQLUSMALLINT fOption) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  ConnectionBlock* connection = statement->connection;
  return ExportGuard(nullptr, connection, statement, [&]() -> SQLRETURN {
    switch (fOption) {
      case SQL_CLOSE: {
        // The close clears the diagnostics before the open execution is closed, so that what
        // that close reports (a cursor or a temporary database the platform failed to close)
        // stays readable, and the call tells of it.
        ClearDiagnosticArea(&statement->diag);
        const int16_t plan = CloseOpenExecution(statement);
        CloseCursorWork(statement);
        return plan < 0 ? SQL_ERROR : DoneResult(statement);
      }
      case SQL_DROP: {
        ClearDiagnosticArea(&statement->diag);
        const int16_t plan = CloseOpenExecution(statement);
        // The drop's release of the statement's blocks is the same as on every other path; it
        // completes even when the plan failed to close, and says so.
        DropStatement(statement);
        return plan != 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
      }
      case SQL_UNBIND:
        // Column bindings do not reach an open execution: its rows go on.
        if (statement->boundColumns) {
          ResultColumn* columns = static_cast<ResultColumn*>(statement->resultColumns);
          const uint32_t entries = ResultColumnCapacity(columns);
          for (uint32_t i = 0; i < entries; ++i)
            if (i + 1 != statement->bookmarkColumn) columns[i].buffer = nullptr;
          statement->boundColumns = nullptr;
          statement->unreadWord1 = statement->unreadWord2 = 0;
        }
        return SQL_SUCCESS;
      case SQL_RESET_PARAMS:
        // An open execution reads its parameters' values whenever it resumes: without them its
        // cursor cannot go on, so it closes with them.
        if (statement->executionOpen) {
          ClearDiagnosticArea(&statement->diag);
          const int16_t plan = CloseOpenExecution(statement);
          CloseCursorWork(statement);
          FreeParameterChain(statement);
          return plan < 0 ? SQL_ERROR : DoneResult(statement);
        }
        FreeParameterChain(statement);
        return SQL_SUCCESS;
      default:
        PostError(nullptr, connection, statement, 1, MSG_OPTION_TYPE_OUT_OF_RANGE, "");
        return SQL_ERROR;
    }
  });
}

}  // extern "C"

extern "C" SQLCORE_EXPORT SQLINTEGER SQL_API GetThreadTimeout(HDBC hdbc) {
  // Called on Java threads while the worker may free the connection: the lookup and the read
  // happen under the lock that every release of a handle block takes (never the engine lock,
  // which the worker holds for as long as a call runs).
  try {
    DiagnosticsLockGuard guard;
    ConnectionBlock* connection = ConnectionOf(hdbc);
    return connection ? connection->settings.threadTimeout : -1;
  } catch (...) {
    return -1;
  }
}
