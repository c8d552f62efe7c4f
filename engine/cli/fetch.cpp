// Fetch and the result-column descriptions (see fetch.h): SQLFetch and SQLColAttributes.
#include "engine/cli/fetch.h"

#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/coldata.h"
#include "engine/cli/execute.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/handles.h"
#include "engine/cli/params.h"
#include "engine/cli/prepare.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/nodekinds.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

namespace {

constexpr uint16_t kLastColumnAttribute = SQL_COLUMN_LABEL;

// The bytes an application's C DATE or TIME structure and C TIMESTAMP structure take.
constexpr SQLLEN kDateTimeStructSize = 6;
constexpr SQLLEN kTimestampStructSize = 16;
// Name fields hold one character more than a name may have: a length of a full field reads as
// the longest name.
constexpr uint16_t kFullNameField = kResultNameSize;
constexpr uint16_t kFullTableField = kResultTableNameSize;

void Post(StatementBlock* statement, uint16_t messageId, uint32_t nativeCode = 1) {
  PostError(nullptr, statement->connection, statement, nativeCode, messageId, "");
}

ResultColumn* Columns(StatementBlock* statement) {
  return static_cast<ResultColumn*>(statement->resultColumns);
}

// The cursor's close at the end of its rows: an execution still open (a batch stopped short by
// the maximum-rows option) is closed with it, so that the next execution starts afresh rather
// than resuming this one.
void CloseFetchCursor(StatementBlock* statement) {
  CloseOpenExecution(statement);
  CloseCursor(statement);
}

// The failed refill leaves no rows to hand out: the next fetch finds none and closes. The
// statement's names stay: its tree refers to them, and it may be executed again.
void DiscardBatch(StatementBlock* statement) {
  ReleaseRowBuffer(&statement->rows);
  FreeParameterValues(statement);
}

// Moves to the row after the current one in the buffer: false when the current row's length
// does not lie within the buffer.
bool StepToNextRow(RowBufferGroup* rows) {
  const uint32_t at = rows->currentRowOffset;
  if (!rows->data || rows->size < kRowHeaderSize || at > rows->size - kRowHeaderSize) return false;
  const uint32_t length = RowLength(rows->data + at);
  if (length < kRowHeaderSize || length > rows->size - at) return false;
  rows->currentRowOffset = at + length;
  rows->writeOffset = rows->currentRowOffset;
  return true;
}

// The row's note id into the statement's bookmark word, through the bookmark column's binding
// (a visible NoteID column that serves as the bookmark has none: it is read as a C LONG).
int16_t ConvertBookmark(StatementBlock* statement) {
  const uint16_t number = statement->bookmarkColumn;
  ColumnValue value;
  if (!LocateCurrentValue(statement, number, &value)) {
    Post(statement, MSG_INTERNAL_CODEGEN_ERROR);
    return SQL_ERROR;
  }
  ResultColumn* column = &Columns(statement)[number - 1];
  int32_t noteId = 0;
  SQLLEN length = 0;
  const int16_t cType = column->buffer ? static_cast<int16_t>(column->cType) : SQL_C_LONG;
  const int16_t result =
      GetColumnData(statement, number, column, value, cType, &noteId, sizeof noteId, &length);
  if (result != SQL_SUCCESS && result != SQL_SUCCESS_WITH_INFO) return result;
  // A row without a note id (the NULL row of an outer join) has bookmark 0.
  statement->bookmark = length == SQL_NULL_DATA ? 0 : static_cast<uint32_t>(noteId);
  statement->bookmarkLength = length == SQL_NULL_DATA ? 0 : sizeof noteId;
  return result;
}

SQLRETURN Fetch(StatementBlock* statement) {
  RowBufferGroup& rows = statement->rows;
  if (rows.totalRows == 0 || (rows.currentRow == -1 && rows.rowsInBuffer == 0)) {
    CloseFetchCursor(statement);
    return SQL_NO_DATA_FOUND;
  }
  if (rows.currentRow == -1) statement->firstFetch = 1;
  if (statement->options.maxRows != 0 && rows.rowsFetched >= statement->options.maxRows) {
    CloseFetchCursor(statement);
    return SQL_NO_DATA_FOUND;
  }
  bool information = false;
  if (rows.currentRow >= 0 && static_cast<uint32_t>(rows.currentRow) + 1 >= rows.rowsInBuffer) {
    const int16_t refill = FetchPlanRows(statement);
    if (refill == SQL_NO_DATA_FOUND) {
      CloseFetchCursor(statement);
      return SQL_NO_DATA_FOUND;
    }
    if (refill != SQL_SUCCESS && refill != SQL_SUCCESS_WITH_INFO) {
      DiscardBatch(statement);
      return refill;
    }
    // What the run told about its rows stands beside the row's own conversions.
    information = refill == SQL_SUCCESS_WITH_INFO;
    // A new batch starts at the buffer's first row.
    rows.currentRow = -1;
    rows.currentRowOffset = 0;
    rows.writeOffset = 0;
  }
  if (rows.currentRow >= 0 && !StepToNextRow(&rows)) {
    Post(statement, MSG_INTERNAL_CODEGEN_ERROR);
    DiscardBatch(statement);
    return SQL_ERROR;
  }
  ++rows.currentRow;
  ++rows.rowsFetched;

  ResultColumn* columns = Columns(statement);
  for (uint16_t i = 0; columns && i < statement->resultEntryCount; ++i) columns[i].readOffset = 0;
  if (statement->bookmarkColumn != 0 && columns &&
      statement->bookmarkColumn <= statement->resultEntryCount) {
    const int16_t result = ConvertBookmark(statement);
    if (result == SQL_SUCCESS_WITH_INFO)
      information = true;
    else if (result != SQL_SUCCESS)
      return result;
  }
  return information ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

// ---- column attributes

// A text answer into the application's buffer, cut to fit; 1 with 01004 when it was cut.
SQLRETURN AnswerText(StatementBlock* statement, const char* text, void* rgbDesc,
                     SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc) {
  const size_t length = std::strlen(text);
  char* out = static_cast<char*>(rgbDesc);
  if (!out || cbDescMax == 0) {
    if (pcbDesc) *pcbDesc = 0;
    if (cbDescMax != 0) return SQL_SUCCESS;
    Post(statement, MSG_DATA_TRUNCATED, 0);
    return SQL_SUCCESS_WITH_INFO;
  }
  const size_t room = static_cast<size_t>(cbDescMax) - 1;
  const size_t copied = length < room ? length : room;
  std::memcpy(out, text, copied);
  out[copied] = '\0';
  if (pcbDesc) *pcbDesc = static_cast<SQLSMALLINT>(copied);
  if (copied == length) return SQL_SUCCESS;
  Post(statement, MSG_DATA_TRUNCATED, 0);
  return SQL_SUCCESS_WITH_INFO;
}

bool IsTextAttribute(uint16_t code) {
  return code == SQL_COLUMN_NAME || (code >= SQL_COLUMN_TYPE_NAME && code <= SQL_COLUMN_LABEL);
}

// The label the schema cache holds for the column of that name in that table (its field's
// description, or a view column's title); the name itself when there is none.
std::string ColumnLabel(ConnectionBlock* connection, const ResultColumn& column) {
  CacheWalk walk(connection, {PK_COLUMNS});
  if (walk.ok()) {
    auto same = [&](uint32_t written, uint32_t mapped, const char* name) {
      const char* a = GetIdentifierText(connection, written);
      const char* b = GetIdentifierText(connection, mapped);
      return (a && std::strcmp(a, name) == 0) || (b && std::strcmp(b, name) == 0);
    };
    const int32_t found = SearchLive<ColumnEntry>(walk.pool(PK_COLUMNS), [&](const ColumnEntry* e) {
      return same(e->columnName, e->mappedName, column.name) &&
             same(e->tableName, e->mappedTableName, column.tableName);
    });
    if (found >= 0) {
      const char* label = GetIdentifierText(
          connection, walk.at<ColumnEntry>(PK_COLUMNS, static_cast<uint32_t>(found))->description);
      if (label && label[0]) return label;
    }
  }
  return column.name;
}

SQLLEN NumericAttribute(const ResultColumn& column, uint16_t code) {
  auto cutName = [](uint16_t value) -> SQLLEN {
    return value == kFullNameField ? kFullNameField - 1 : value;
  };
  switch (code) {
    case SQL_COLUMN_TYPE: return column.sqlType;
    case SQL_COLUMN_LENGTH:
      if (column.sqlType == SQL_DATE || column.sqlType == SQL_TIME) return kDateTimeStructSize;
      if (column.sqlType == SQL_TIMESTAMP) return kTimestampStructSize;
      if (column.length == kFullTableField) return kFullTableField - 1;
      return cutName(column.length);
    case SQL_COLUMN_PRECISION: return cutName(column.precision);
    case SQL_COLUMN_SCALE:
      return column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL ? column.scale : 0;
    case SQL_COLUMN_DISPLAY_SIZE: return cutName(column.displaySize);
    case SQL_COLUMN_NULLABLE: return column.nullable;
    case SQL_COLUMN_UNSIGNED: return column.isUnsigned;
    case SQL_COLUMN_MONEY: return column.money;
    case SQL_COLUMN_UPDATABLE: return column.updatable;
    case SQL_COLUMN_AUTO_INCREMENT: return column.autoIncrement;
    case SQL_COLUMN_CASE_SENSITIVE: return column.caseSensitive;
    case SQL_COLUMN_SEARCHABLE: return column.searchable;
    default: return 0;
  }
}

SQLRETURN ColAttributes(StatementBlock* statement, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                        SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                        SQLLEN* pfDesc) {
  if (IsCatalogResult(statement)) FailNotBuilt("column attributes of catalog results");
  if (!IsPrepared(statement) || statement->rootKind != NK_SELECT) {
    Post(statement, MSG_INVALID_CURSOR_STATE);
    return SQL_ERROR;
  }
  const uint16_t count = statement->resultColumnCount;
  if (fDescType == SQL_COLUMN_COUNT) {
    if (pfDesc) *pfDesc = count;
    return SQL_SUCCESS;
  }
  if (icol == 0 || icol > count || !statement->resultColumns) {
    Post(statement, MSG_INVALID_COLUMN_NUMBER);
    return SQL_ERROR;
  }
  // Every text answer is copied into the application's buffer: a negative length would be a
  // buffer of no known size.
  if (IsTextAttribute(fDescType) && cbDescMax < 0) {
    Post(statement, MSG_INVALID_STRING_LENGTH);
    return SQL_ERROR;
  }
  if (fDescType > kLastColumnAttribute) {
    Post(statement, MSG_DESCRIPTOR_TYPE_OUT_OF_RANGE);
    return SQL_ERROR;
  }
  const ResultColumn& column = Columns(statement)[icol - 1];
  switch (fDescType) {
    case SQL_COLUMN_NAME: return AnswerText(statement, column.name, rgbDesc, cbDescMax, pcbDesc);
    case SQL_COLUMN_TYPE_NAME: return AnswerText(statement, column.typeName, rgbDesc, cbDescMax, pcbDesc);
    case SQL_COLUMN_TABLE_NAME:
      return AnswerText(statement, column.tableName, rgbDesc, cbDescMax, pcbDesc);
    case SQL_COLUMN_OWNER_NAME:
    case SQL_COLUMN_QUALIFIER_NAME: return AnswerText(statement, "", rgbDesc, cbDescMax, pcbDesc);
    case SQL_COLUMN_LABEL: {
      const std::string label = ColumnLabel(statement->connection, column);
      return AnswerText(statement, label.c_str(), rgbDesc, cbDescMax, pcbDesc);
    }
    default:
      if (pfDesc) *pfDesc = NumericAttribute(column, fDescType);
      return SQL_SUCCESS;
  }
}

}  // namespace

int16_t GrowResultColumns(StatementBlock* statement, uint16_t n) {
  const uint32_t wanted = static_cast<uint32_t>(n) + 1;
  if (wanted > kMaxResultEntries) {
    Post(statement, MSG_MEMORY_ALLOCATION_FAILURE);
    return -1;
  }
  if (ResultColumnCapacity(statement->resultColumns) >= wanted) return 0;
  const uint32_t bytes = wanted * static_cast<uint32_t>(sizeof(ResultColumn));
  if (!statement->resultColumns) {
    MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, bytes);
    void* array = block ? LockMemHandle(block) : nullptr;
    if (!array) {
      FreeMemHandleVar(&block);
      Post(statement, MSG_MEMORY_ALLOCATION_FAILURE);
      return -1;
    }
    statement->resultColumns = array;
    return 0;
  }
  MemHandle block = GetMemHandleOfPointer(statement->resultColumns);
  void* array = block && ReallocMemHandle(block, bytes, kMemFlagsMovableZeroed)
                    ? LockMemHandle(block)
                    : nullptr;
  if (!array) {
    Post(statement, MSG_MEMORY_ALLOCATION_FAILURE);
    return -1;
  }
  statement->resultColumns = array;
  return 0;
}

int16_t FetchPlanRows(StatementBlock* statement) {
  int16_t result = SQL_NO_DATA_FOUND;
  if (statement->rows.moreRows) {
    result = RunExecutor(statement);
    if (result != SQL_ERROR && statement->rows.rowsInBuffer == 0) result = SQL_NO_DATA_FOUND;
    if (result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) return result;
  }
  statement->bookmark = 0;
  statement->firstFetch = 0;
  return result;
}

bool LocateCurrentValue(StatementBlock* statement, uint16_t number, ColumnValue* value) {
  const RowBufferGroup& rows = statement->rows;
  if (!rows.data || rows.currentRow < 0 || !statement->resultColumns) return false;
  const uint32_t at = rows.currentRowOffset;
  if (rows.size < kRowHeaderSize || at > rows.size - kRowHeaderSize) return false;
  // The row's own length must lie within the buffer before the codec trusts it.
  if (RowLength(rows.data + at) > rows.size - at) return false;
  return LocateRowValue(rows.data + at, Columns(statement), statement->resultEntryCount, number,
                        value);
}

// ---- exports ------------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT SQLRETURN SQL_API SQLFetch(HSTMT hstmt) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    statement->connection->currentStatement = statement;
    if (!statement->cursorOpen) {
      Post(statement, MSG_INVALID_CURSOR_STATE);
      return SQL_ERROR;
    }
    if (IsCatalogResult(statement)) FailNotBuilt("fetching catalog results");
    if (!IsPrepared(statement)) {
      Post(statement, MSG_FUNCTION_SEQUENCE_ERROR);
      return SQL_ERROR;
    }
    return Fetch(statement);
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLColAttributes(HSTMT hstmt, SQLUSMALLINT icol,
                                                  SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                  SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                  SQLLEN* pfDesc) {
  EngineLockGuard engine;
  StatementBlock* statement = StatementOf(hstmt);
  if (!statement) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, statement->connection, statement, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&statement->diag);
    statement->connection->currentStatement = statement;
    return ColAttributes(statement, icol, fDescType, rgbDesc, cbDescMax, pcbDesc, pfDesc);
  });
}

}  // extern "C"
