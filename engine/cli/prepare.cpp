// Statement preparation and cursor names (see prepare.h): SQLPrepare, SQLNumParams,
// SQLDescribeParam, SQLSetCursorName and SQLGetCursorName.
//
// SQLPrepare arms the common recovery point around everything from the text's copy to the
// plan: a pool or the node arena that runs out lands there. The steps that hold something for
// the length of the call (the connection's identifier pools, the statement's prepared state)
// hold it in scope objects, so every way out, a jump or an exception included, lets go of it.
#include "engine/cli/prepare.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/handles.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/nodekinds.h"
#include "engine/compiler/optimizer.h"
#include "engine/compiler/parser.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schemaload.h"

namespace {

void Post(StatementBlock* statement, uint16_t messageId, uint32_t nativeCode = 1) {
  PostError(nullptr, statement->connection, statement, nativeCode, messageId, "");
}

// The fields that make a statement prepared, emptied: no root, no plan steps, no result.
void ForgetPreparedStatement(StatementBlock* statement) {
  statement->statementClass = ' ';
  statement->resultColumnCount = 0;
  statement->resultEntryCount = 0;
  statement->catalogWord1 = 0;
  statement->rootKind = kKindNone;
  statement->rootOffset = kOffsetNone;
  statement->outerJoinSeen = 0;
  for (uint32_t& step : statement->planSteps) step = kOffsetNone;
  // Nor does it offer a cursor that positioned statements could change rows through.
  statement->cursorUpdatable = 0;
  statement->forUpdateNode = kOffsetNone;
}

// Leaves the statement unprepared when the prepare ends in any way but a completed plan.
class PreparedStateScope {
 public:
  explicit PreparedStateScope(StatementBlock* statement) : statement_(statement) {}
  ~PreparedStateScope() {
    if (!kept_) ForgetPreparedStatement(statement_);
  }
  void Keep() { kept_ = true; }
  PreparedStateScope(const PreparedStateScope&) = delete;
  PreparedStateScope& operator=(const PreparedStateScope&) = delete;

 private:
  StatementBlock* statement_;
  bool kept_ = false;
};

// Holds the connection's pool table and identifier pools locked while the text is compiled.
class IdentifierPoolsScope {
 public:
  explicit IdentifierPoolsScope(ConnectionBlock* connection) : connection_(connection) {
    LockIdentifierPools(connection_);
  }
  ~IdentifierPoolsScope() { UnlockIdentifierPools(connection_); }
  IdentifierPoolsScope(const IdentifierPoolsScope&) = delete;
  IdentifierPoolsScope& operator=(const IdentifierPoolsScope&) = delete;

 private:
  ConnectionBlock* connection_;
};

// A text buffer that holds length bytes, ';' and the terminator. The buffer is measured by what
// it really holds: a statement allocated before its connection connected has one of 2 bytes,
// whatever MaxStmtLen says now. The old buffer stays when no new one can be had.
bool FitTextBuffer(StatementBlock* statement, uint32_t length) {
  const uint32_t need = length + 2;
  if (statement->text && statement->textBufferSize >= need) return true;
  MemHandle fresh = AllocMemHandle(kMemFlagsMovableZeroed, need);
  char* text = fresh ? static_cast<char*>(LockMemHandle(fresh)) : nullptr;
  if (!text) {
    FreeMemHandleVar(&fresh);
    return false;
  }
  FreeMemHandleVar(&statement->textBuffer);
  statement->textBuffer = fresh;
  statement->text = text;
  statement->textBufferSize = need;
  return true;
}

bool IsPlannedKind(uint16_t kind) {
  return kind == NK_SELECT || kind == NK_INSERT || kind == NK_UPDATE || kind == NK_DELETE;
}

// Parse, check and plan of the text in the statement's buffer, with the identifier pools locked.
SQLRETURN CompileText(StatementBlock* statement) {
  ConnectionBlock* connection = statement->connection;
  TreeNode* root = ParseStatement(statement);
  if (EngineRecordCount(&statement->diag) != 0) return SQL_ERROR;
  // A text that ends before its first token (a zero byte first, within an explicit length)
  // gives no tree and no record: there is no root to look at.
  if (!root) {
    Post(statement, MSG_SYNTAX_ERROR);
    return SQL_ERROR;
  }
  statement->rootOffset = root->offset;
  if (!HasStatementKind(root)) {
    Post(statement, MSG_SYNTAX_ERROR);
    return SQL_ERROR;
  }
  if (connection->accessMode == kAccessModeReadOnly && root->kind != NK_SELECT) {
    Post(statement, MSG_READ_ONLY_MODIFICATION);
    return SQL_ERROR;
  }
  CheckStatement(statement, root);
  if (EngineRecordCount(&statement->diag) != 0) return SQL_ERROR;
  // The check may have put a rewritten tree in the root's place.
  if (IsPlannedKind(statement->rootKind)) return OptimizeStatement(statement);
  return SQL_SUCCESS;
}

// Everything SQLPrepare does under the common recovery point.
SQLRETURN PrepareArmed(StatementBlock* statement, const char* sql, uint32_t length,
                       PreparedStateScope* prepared) {
  ConnectionBlock* connection = statement->connection;
  connection->currentStatement = statement;
  if (!FitTextBuffer(statement, length) || !GrowStatementArrays(statement, connection->settings)) {
    Post(statement, MSG_INSUFFICIENT_MEMORY);
    return SQL_ERROR;
  }
  statement->directLookupMode = 0;
  statement->remainingSets = statement->parameterSetCount;

  // The close frees the statement's leftovers of the text before: an execution still open
  // (its plan's cursors), the rows, the converted parameter values.
  CloseOpenExecution(statement);
  CloseCursor(statement);
  FreeStatementPlanPools(statement);
  ResetStatementTree(statement);
  ResetCheckerState(statement);
  ForgetPreparedStatement(statement);

  std::memcpy(statement->text, sql, length);
  statement->text[length] = ';';
  statement->text[length + 1] = '\0';
  BeginScan(&statement->scan, statement->text);

  if (RefreshSchemaCache(connection, nullptr, nullptr, kRefreshDesignChanges) != 0) {
    Post(statement, MSG_UNABLE_TO_CONNECT);
    return SQL_ERROR;
  }
  SQLRETURN result;
  {
    IdentifierPoolsScope pools(connection);
    result = CompileText(statement);
  }
  statement->freshExecution = 1;
  if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) prepared->Keep();
  return result;
}

SQLRETURN PrepareText(StatementBlock* statement, const char* sql, uint32_t length) {
  if (!statement->boundColumns) FreeResultColumnArray(&statement->resultColumns);
  PreparedStateScope prepared(statement);
  SQLRETURN result = SQL_ERROR;
  const bool completed =
      RunArmed(RP_COMMON, [&] { result = PrepareArmed(statement, sql, length, &prepared); });
  if (completed) return result;
  // The jump's cause posts its own record where it has one.
  if (EngineRecordCount(&statement->diag) == 0) Post(statement, MSG_UNABLE_TO_SAVE_STACK);
  return SQL_ERROR;
}

// The column size SQLDescribeParam reports for a marker of that type: the length or precision
// the checker gave it for the character and exact numeric types, a fixed width for the others,
// and 0 for a type without one (none inferred), rather than leaving the caller's variable as
// it was under a success.
SQLULEN ParameterColumnSize(const TreeNode* marker, int16_t type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_NUMERIC: case SQL_DECIMAL:
      return marker->extra & 0xFFFF;
    case SQL_INTEGER: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT: return 15;
    case SQL_REAL: return 6;
    case SQL_DOUBLE: return 15;
    case SQL_DATE: return 10;
    case SQL_TIME: return 8;
    case SQL_TIMESTAMP: return 19;
    default: return 0;
  }
}

}  // namespace

bool IsPrepared(const StatementBlock* statement) {
  return statement->rootKind != kKindNone && statement->rootOffset != kOffsetNone &&
         statement->statementClass != kCatalogResultClass;
}

bool IsCatalogResult(const StatementBlock* statement) {
  return statement->catalogFlag != 0 || statement->statementClass == kCatalogResultClass;
}

bool HasStatementKind(const TreeNode* root) { return root && root->kind != 0; }

bool IsCursorNameUnique(StatementBlock* statement, const char* name) {
  ConnectionBlock* connection = statement->connection;
  for (MemHandle at = connection->firstStatement; at;) {
    auto* other = static_cast<StatementBlock*>(LockMemHandle(at));
    if (!other) break;
    if (other != statement && other->cursorName[0] && std::strcmp(other->cursorName, name) == 0)
      return false;
    at = other->nextStatement;
  }
  return true;
}

TreeNode* FindParameterMarker(StatementBlock*, TreeNode* root, uint16_t n) {
  TreeNode* marker = nullptr;
  for (uint16_t i = 0; i < n; ++i) {
    marker = FindNextNodeOfKind(root, NK_PARAMETER, marker);
    if (!marker) return nullptr;
  }
  return marker;
}

// ---- exports ------------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT SQLRETURN SQL_API SQLPrepare(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  ConnectionBlock* connection = statement->connection;
  return ExportGuard(nullptr, connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    const char* sql = reinterpret_cast<const char*>(szSqlStr);
    const size_t length =
        cbSqlStr > 0 ? static_cast<size_t>(cbSqlStr) : sql ? std::strlen(sql) : 0;
    // A refused text replaces the statement all the same: what was prepared before is not
    // there to be executed by mistake. Only an open cursor keeps its statement.
    auto refuse = [&](uint16_t messageId) {
      if (!statement->cursorOpen && !statement->executionOpen) ForgetPreparedStatement(statement);
      Post(statement, messageId);
      return SQL_ERROR;
    };
    if (!sql || length == 0) return refuse(MSG_INVALID_ARGUMENT_VALUE);
    // A longer text would not fit the 16-bit lengths of the buffer and the scan: it is refused,
    // never compiled as the part of it that fits.
    if ((cbSqlStr <= 0 && cbSqlStr != SQL_NTS) || length > kMaxStatementTextLength)
      return refuse(MSG_INVALID_STRING_LENGTH);
    if (statement->cursorOpen) {
      Post(statement, MSG_INVALID_CURSOR_STATE);
      return SQL_ERROR;
    }
    // Without a connected database there is no schema to check against, and the statement's
    // arrays were sized by settings that no connect has set.
    if (!connection->connected) {
      Post(statement, MSG_CONNECTION_NOT_OPEN);
      return SQL_ERROR;
    }
    return PrepareText(statement, sql, static_cast<uint32_t>(length));
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLNumParams(HSTMT hstmt, SQLSMALLINT* pcpar) {
  // Clears no diagnostics; a handle that names no statement is refused rather than read.
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  if (pcpar) *pcpar = static_cast<SQLSMALLINT>(statement->parameterMarkerCount);
  return SQL_SUCCESS;
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLDescribeParam(HSTMT hstmt, SQLUSMALLINT ipar,
                                                  SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                                  SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    if (ipar == 0 || ipar > statement->parameterMarkerCount) {
      Post(statement, MSG_INVALID_PARAMETER_NUMBER);
      return SQL_ERROR;
    }
    if (!IsPrepared(statement)) {
      Post(statement, MSG_FUNCTION_SEQUENCE_ERROR);
      return SQL_ERROR;
    }
    TreeNode* root = NodeAtOffset(statement, statement->rootOffset);
    TreeNode* marker = root ? FindParameterMarker(statement, root, ipar) : nullptr;
    if (!marker) {
      Post(statement, MSG_WRONG_PARAMETER_COUNT);
      return SQL_ERROR;
    }
    const int16_t type = static_cast<int16_t>(marker->type);
    int16_t scale = 0;
    if (type == SQL_NUMERIC || type == SQL_DECIMAL) scale = static_cast<int16_t>(marker->scale);
    if (pfSqlType) *pfSqlType = type;
    if (pcbColDef) *pcbColDef = ParameterColumnSize(marker, type);
    if (pibScale) *pibScale = scale;
    if (pfNullable) *pfNullable = SQL_NULLABLE_UNKNOWN;
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLSetCursorName(HSTMT hstmt, SQLCHAR* szCursor,
                                                  SQLSMALLINT cbCursor) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    const char* name = reinterpret_cast<const char*>(szCursor);
    if (!name) {
      Post(statement, MSG_INVALID_ARGUMENT_VALUE);
      return SQL_ERROR;
    }
    if (statement->cursorOpen) {
      Post(statement, MSG_INVALID_CURSOR_STATE);
      return SQL_ERROR;
    }
    if (cbCursor < 0 && cbCursor != SQL_NTS) {
      Post(statement, MSG_INVALID_STRING_LENGTH);
      return SQL_ERROR;
    }
    const size_t length = cbCursor == SQL_NTS ? std::strlen(name) : static_cast<size_t>(cbCursor);
    if (length > kMaxCursorNameLength) {
      Post(statement, MSG_INVALID_CURSOR_NAME);
      return SQL_ERROR;
    }
    // The name as it will be stored, so that the comparison sees what the others will see.
    char stored[kCursorNameSize];
    std::memcpy(stored, name, length);
    stored[length] = '\0';
    if (!IsCursorNameUnique(statement, stored)) {
      Post(statement, MSG_DUPLICATE_CURSOR_NAME);
      return SQL_ERROR;
    }
    std::memcpy(statement->cursorName, stored, sizeof stored);
    return SQL_SUCCESS;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLGetCursorName(HSTMT hstmt, SQLCHAR* szCursor,
                                                  SQLSMALLINT cbCursorMax,
                                                  SQLSMALLINT* pcbCursor) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    if (cbCursorMax < 0) {
      Post(statement, MSG_INVALID_STRING_LENGTH);
      return SQL_ERROR;
    }
    if (!statement->cursorName[0]) {
      Post(statement, MSG_NO_CURSOR_NAME);
      return SQL_ERROR;
    }
    const size_t length = std::strlen(statement->cursorName);
    if (pcbCursor) *pcbCursor = static_cast<SQLSMALLINT>(length);
    char* out = reinterpret_cast<char*>(szCursor);
    if (static_cast<size_t>(cbCursorMax) > length) {
      if (out) std::memcpy(out, statement->cursorName, length + 1);
      return SQL_SUCCESS;
    }
    if (out && cbCursorMax > 0) {
      const size_t cut = static_cast<size_t>(cbCursorMax) - 1;
      std::memcpy(out, statement->cursorName, cut);
      out[cut] = '\0';
    }
    Post(statement, MSG_DATA_TRUNCATED, 0);
    return SQL_SUCCESS_WITH_INFO;
  });
}

}  // extern "C"
