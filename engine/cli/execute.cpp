// The execution driver (see execute.h).
#include "engine/cli/execute.h"

#include <algorithm>
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/params.h"
#include "engine/cli/prepare.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/executor.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"

namespace {

// The widths a row is fitted to: 65535 bytes, and no text column below 32 bytes.
constexpr uint32_t kRowLimit = 65535;
constexpr uint32_t kMinTextWidth = 32;
// What the fitting counts for the parts of a row that it does not shrink: the row's own length,
// a decimal text, and the length word of every value that is not a binary number.
constexpr uint32_t kFitFixedPart = 2;
constexpr uint32_t kFitDecimalWidth = 42;
constexpr uint32_t kFitLengthWord = 2;

// A parameter whose length word asks for its value at execution.
constexpr SQLLEN kDataAtExecution = -2;
void Post(StatementBlock* statement, uint16_t messageId) {
  PostError(nullptr, statement->connection, statement, 1, messageId, "");
}

bool IsDataChangeKind(uint16_t kind) {
  return kind == NK_UPDATE || kind == NK_DELETE || kind == NK_INSERT;
}

// The SQL types whose converted value is a text that has to fit the connection's text limits.
bool IsLimitedTextType(int16_t type) {
  return IsCharSqlType(type) || type == SQL_NUMERIC || type == SQL_DECIMAL;
}

// Holds the parameter chain locked (its pointers valid) for as long as it lives.
class ParameterChainScope {
 public:
  explicit ParameterChainScope(StatementBlock* statement) : statement_(statement) {
    LockParameterChain(statement_);
  }
  ~ParameterChainScope() { UnlockParameterChain(statement_); }
  ParameterChainScope(const ParameterChainScope&) = delete;
  ParameterChainScope& operator=(const ParameterChainScope&) = delete;

 private:
  StatementBlock* statement_;
};

// What the executor reads while it runs: the connection's pool table and identifier pools, then
// the parameter chain; let go in the reverse order on every way out.
class ExecutionLocks {
 public:
  explicit ExecutionLocks(StatementBlock* statement) : statement_(statement) {
    LockIdentifierPools(statement_->connection);
    LockParameterChain(statement_);
  }
  ~ExecutionLocks() {
    UnlockParameterChain(statement_);
    UnlockIdentifierPools(statement_->connection);
  }
  ExecutionLocks(const ExecutionLocks&) = delete;
  ExecutionLocks& operator=(const ExecutionLocks&) = delete;

 private:
  StatementBlock* statement_;
};

// Counts the parameters that ask for their value at execution; 0 when none does.
uint16_t CountDataAtExecution(StatementBlock* statement) {
  ParameterChainScope chain(statement);
  SortParameterChain(statement);
  uint16_t count = 0;
  for (auto* d = static_cast<ParameterDescriptor*>(statement->firstParameter); d; d = d->next) {
    ParameterSetOffset(statement, d);
    if (d->lengthWord && *d->lengthWord == kDataAtExecution) ++count;
    d->dataAtExec = 0;
  }
  return count;
}

// Converts the current set's value of every marker's parameter, in number order; the message of
// the first that fails, or kNothingToPost.
uint16_t ConvertParameterSet(StatementBlock* statement) {
  const ConnectionSettings& settings = statement->connection->settings;
  const uint16_t markers = statement->parameterMarkerCount;
  FreeParameterValues(statement);
  ParameterChainScope chain(statement);
  uint16_t handled = 0;
  uint16_t message = kNothingToPost;
  for (auto* d = static_cast<ParameterDescriptor*>(statement->firstParameter);
       d && handled < markers; d = d->next) {
    if (d->number > markers) continue;
    ParameterSetOffset(statement, d);
    if (ConvertParameter(d, &message) != 0) return message;
    message = kNothingToPost;
    ++handled;
    const int16_t sqlType = static_cast<int16_t>(d->sqlType);
    // The value's length is the converted text's: the application's length word describes the
    // bytes of its own C value, which for a number or a date is not the text sent on.
    if (d->converted && IsLimitedTextType(sqlType)) {
      const size_t limit =
          sqlType == SQL_LONGVARCHAR ? settings.maxLongVarcharLen : settings.maxVarcharLen;
      if (std::strlen(d->converted) > limit) return MSG_STRING_TOO_LONG;
    }
  }
  if (handled < markers) return MSG_WRONG_PARAMETER_COUNT;
  return kNothingToPost;
}

}  // namespace

int16_t RunExecutor(StatementBlock* statement) {
  ExecutionLocks locks(statement);
  return ExecuteStatement(statement);
}

void MarkSubqueryParameters(StatementBlock* statement) {
  TreeNode* root = NodeAtOffset(statement, statement->rootOffset);
  TreeNode* spec = root ? FindNextNodeOfKind(root, NK_QUERY_SPEC, nullptr) : nullptr;
  if (spec && FindNextNodeOfKind(spec, NK_PARAMETER, nullptr)) statement->subqueryParameterMark = 1;
}

int16_t ExecuteParameterSet(StatementBlock* statement) {
  if (statement->parameterMarkerCount > 0) {
    if (statement->dataAtExecIndex > 0) {
      // The values asked for earlier never arrived: there is no call that delivers them.
      Post(statement, MSG_FUNCTION_SEQUENCE_ERROR);
      return SQL_ERROR;
    }
    const uint16_t waiting = CountDataAtExecution(statement);
    if (waiting > 0) {
      statement->dataAtExecIndex = waiting;
      return SQL_NEED_DATA;
    }
    const uint16_t message = ConvertParameterSet(statement);
    if (message != kNothingToPost) {
      FreeParameterValues(statement);
      Post(statement, message);
      return SQL_ERROR;
    }
    statement->dataAtExecIndex = 0;
  }
  const bool query = statement->rootKind == NK_SELECT;
  if (query) {
    if (FitResultRow(statement, &statement->rows.maxRowLength) < 0) return SQL_ERROR;
    statement->cursorOpen = 1;
  }
  int16_t result;
  try {
    result = RunExecutor(statement);
  } catch (...) {
    // What the executor cannot do yet leaves no cursor that would read its rows.
    if (query) statement->cursorOpen = 0;
    throw;
  }
  if (query) {
    if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) {
      // The first batch is read from the buffer's first row.
      statement->rows.currentRow = -1;
      statement->rows.currentRowOffset = 0;
      statement->rows.writeOffset = 0;
    } else {
      // A SELECT that failed has no rows to hand out: its cursor is not open.
      statement->cursorOpen = 0;
    }
  }
  return result;
}

int16_t FitResultRow(StatementBlock* statement, uint32_t* maxRowLength) {
  auto* columns = static_cast<ResultColumn*>(statement->resultColumns);
  // Every entry the row holds: the visible columns and a hidden bookmark column after them.
  const uint16_t count = columns ? statement->resultEntryCount : 0;

  uint64_t fixed = kFitFixedPart;
  uint32_t nChar = 0, maxChar = 0, nLong = 0, maxLong = 0;
  for (uint16_t i = 0; i < count; ++i) {
    const ResultColumn& column = columns[i];
    if (IsShortCharSqlType(column.sqlType)) {
      ++nChar;
      maxChar = std::max<uint32_t>(maxChar, column.length);
    } else if (column.sqlType == SQL_LONGVARCHAR) {
      ++nLong;
      maxLong = std::max<uint32_t>(maxLong, column.length);
    } else {
      const bool decimal = column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL;
      fixed += decimal ? kFitDecimalWidth : column.length;
      if (!IsRowNumberType(column.sqlType)) fixed += kFitLengthWord;
    }
  }

  if (static_cast<uint64_t>(nChar + nLong) * kMinTextWidth + fixed > kRowLimit) {
    PostError(nullptr, statement->connection, statement, 1, MSG_TOO_MANY_EXPRESSIONS, "");
    return -1;
  }

  bool changed = false;
  if (static_cast<uint64_t>(nChar) * maxChar + static_cast<uint64_t>(nLong) * maxLong + fixed >
      kRowLimit) {
    const uint32_t avail = kRowLimit - static_cast<uint32_t>(fixed);
    uint32_t charWidth = 0, longWidth = 0;
    // CHAR columns that are all empty take no room: the LONG VARCHAR columns share the row
    // alone, and no ratio to an empty width is ever taken.
    if (nLong == 0) {
      charWidth = avail / nChar;
    } else if (nChar == 0 || maxChar == 0) {
      longWidth = avail / nLong;
    } else {
      const uint32_t r = maxLong / maxChar;
      charWidth = static_cast<uint32_t>(static_cast<double>(avail) / (nLong * r + nChar));
      longWidth =
          r == 0 ? 0
                 : static_cast<uint32_t>(static_cast<double>(avail) /
                                         (static_cast<double>(nChar) / r + nLong));
      if (longWidth < kMinTextWidth) {
        longWidth = kMinTextWidth;
        charWidth = (avail - kMinTextWidth * nLong) / nChar;
      } else if (charWidth < kMinTextWidth) {
        charWidth = kMinTextWidth;
        longWidth = (avail - kMinTextWidth * nChar) / nLong;
      }
    }
    // A column is only ever narrowed: one declared narrower than its class's width keeps its
    // own, so that its description still says what its values can hold.
    for (uint16_t i = 0; i < count; ++i) {
      ResultColumn& column = columns[i];
      uint32_t width;
      if (IsShortCharSqlType(column.sqlType))
        width = charWidth;
      else if (column.sqlType == SQL_LONGVARCHAR)
        width = longWidth;
      else
        continue;
      if (column.length > width) {
        column.length = static_cast<uint16_t>(width);
        changed = true;
      }
    }
  }
  *maxRowLength = RowRoom(columns, count);
  return changed ? 1 : 0;
}

int16_t ExecDirectInternal(StatementBlock* statement, const char* text, int32_t length) {
  if (!statement || StatementOf(HandleOfBlock(statement->self)) != statement)
    return SQL_INVALID_HANDLE;
  ClearDiagnosticArea(&statement->diag);
  HSTMT hstmt = HandleOfBlock(statement->self);
  int16_t result = SQLPrepare(hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), length);
  if (result != SQL_SUCCESS) return result;
  return SQLExecute(hstmt);
}

// ---- exports ------------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT SQLRETURN SQL_API SQLExecute(HSTMT hstmt) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    statement->connection->currentStatement = statement;
    if (!IsPrepared(statement)) {
      Post(statement, MSG_FUNCTION_SEQUENCE_ERROR);
      return SQL_ERROR;
    }
    if (statement->parameterMarkerCount > statement->boundParameterCount) {
      Post(statement, MSG_WRONG_PARAMETER_COUNT);
      return SQL_ERROR;
    }
    if (statement->cursorOpen) {
      Post(statement, MSG_INVALID_CURSOR_STATE);
      return SQL_ERROR;
    }
    statement->remainingSets = statement->parameterSetCount;
    MarkSubqueryParameters(statement);
    if (IsDataChangeKind(statement->rootKind)) statement->rows.totalRows = 0;
    int16_t result;
    for (;;) {
      if (statement->remainingSets > 0 && statement->subqueryParameterMark)
        statement->freshExecution = 1;
      result = ExecuteParameterSet(statement);
      if (result == SQL_SUCCESS_WITH_INFO) break;
      if (result != SQL_SUCCESS) return result;
      if (statement->remainingSets == 0 || statement->parameterMarkerCount == 0) break;
      --statement->remainingSets;
      if (statement->subqueryParameterMark || statement->remainingSets == 0) break;
    }
    statement->freshExecution = 0;
    return result;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLRowCount(HSTMT hstmt, SQLLEN* pcrow) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    if (!IsPrepared(statement) && !IsCatalogResult(statement) &&
        statement->resultColumnCount == 0) {
      Post(statement, MSG_FUNCTION_SEQUENCE_ERROR);
      return SQL_ERROR;
    }
    if (pcrow)
      *pcrow = IsDataChangeKind(statement->rootKind) && IsPrepared(statement)
                   ? static_cast<SQLLEN>(statement->rows.totalRows)
                   : -1;
    return SQL_SUCCESS;
  });
}

}  // extern "C"
