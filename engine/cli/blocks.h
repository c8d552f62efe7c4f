// The three handle blocks of the call-level interface.
//
// A handle given to the application is the MemHandle id of its block (the block's first word
// holds it too); the registry tells the kinds apart, so a handle of the wrong kind, a freed one
// or garbage is refused. Fields follow the records' order; fields owned by later stages of the
// engine appear as those stages add them.
#pragma once

#include <cstdint>

#include "engine/cli/settings.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/optimizer.h"
#include "engine/include/sqlcore.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/storage/columninfo.h"
#include "engine/storage/doccursor.h"

constexpr uint32_t kOffsetNone = 65535;
constexpr uint16_t kKindNone = 65535;
constexpr uint32_t kTableIdNone = 65535;

constexpr size_t kDatabasePathSize = 257;
constexpr size_t kClientKindSize = 33;
constexpr size_t kServerNameSize = 65;
constexpr size_t kDatabaseFileTextSize = 33;
constexpr size_t kDesignTimeSize = 26;
constexpr size_t kCursorNameSize = 33;
constexpr size_t kCursorTableNameSize = 130;
constexpr size_t kTempDatabasePathSize = 256;

// Statement options, and the connection's defaults for them, in this order.
struct StatementOptions {
  uint32_t retrieveData;
  uint32_t rowsetSize;
  uint32_t maxRows;
  uint32_t maxLength;
  uint32_t maxLongLength;
  uint32_t bindType;
  uint32_t cursorType;
  uint32_t concurrency;
  uint32_t useBookmarks;
};

struct EnvironmentBlock {
  MemHandle self;
  MemHandle firstConnection, lastConnection;
  ConnectionBlock* currentConnection;
  uint32_t unused;
  MemHandle keywordBuckets, keywordEntries;
  uint16_t connectedCount;
  DiagnosticArea diag;
};

// ConnectionBlock::accessMode of a database opened read only.
constexpr uint32_t kAccessModeReadOnly = 1;

struct ConnectionBlock {
  EnvironmentBlock* environment;
  MemHandle self;
  MemHandle nextConnection;
  MemHandle poolTable;
  EntryPool* poolTablePointer;  // set while the table is locked
  uint16_t poolTableLocks;
  char databasePath[kDatabasePathSize];
  char clientKind[kClientKindSize];
  char server[kServerNameSize];
  char databaseFileText[kDatabaseFileTextSize];
  uint32_t databaseHandle;
  uint32_t connected;
  DiagnosticArea diag;
  MemHandle firstStatement;
  StatementBlock* currentStatement;
  uint16_t statementCount;
  char designTime[kDesignTimeSize];
  uint32_t mayChangeDesign, mayWriteDocuments, rightsDatabase;
  uint16_t odsLevel;
  int32_t fullTextMark;
  uint32_t unused;
  uint8_t accessFlags;  // bit 0: the database file may be written
  uint32_t quietMode;
  uint32_t accessMode;  // kAccessModeReadOnly or 0
  StatementOptions defaults;
  // The cached scan: a whole-table scan's cursor that a SELECT's close parked here, the table it
  // belongs to (a connection identifier, kTableIdNone none) and, in the cursor, the database's
  // two modification times when its id list was built. A statement that reuses it moves it out,
  // so no two statements ever hold it at once.
  DocumentCursor cursor;
  uint32_t cursorTable;
  ConnectionSettings settings;
};

// The statement's row buffer group: the buffer the executor writes result rows into and fetch
// reads them from (the format is the row codec's, engine/cli/rowbuffer.h). Offsets and lengths
// are 32-bit, so no row of the widest result wraps a counter.
struct RowBufferGroup {
  MemHandle handle;           // 0: none yet
  uint8_t* data;              // locked address
  uint32_t writeOffset;       // the write offset while rows are written, the read offset after
  uint16_t catalogRowMode;
  int32_t currentRow;         // -1 before the first row of a batch
  uint32_t maxRowLength;      // the room one row may take (FitResultRow)
  uint32_t rowsInBuffer;
  uint32_t totalRows;         // rows produced; for data changes the rows affected
  uint32_t currentRowOffset;
  uint32_t rowsFetched;
  uint32_t size;              // bytes of the buffer
  uint32_t moreRows;          // the last run stopped because the buffer was full
  uint8_t connectionCursorMark;
  // The row writer's text scratch, kept from row to row and freed with the buffer; busy while
  // a row is written with it.
  MemHandle scratch;
  char* scratchText;
  uint32_t scratchSize;
  uint8_t scratchBusy;
};

// The statement's pools 11-15, in the order the statement keeps them.
struct StatementPools {
  EntryPool nodes;        // kind 14, the NodeArena
  EntryPool columnRefs;   // kind 15
  EntryPool nameText;     // kind 11
  EntryPool nameChain;    // kind 13
  EntryPool nameBuckets;  // kind 12
};

struct StatementBlock {
  MemHandle self;
  ConnectionBlock* connection;
  MemHandle textBuffer;
  char* text;
  uint32_t textBufferSize;  // bytes the text buffer really holds
  uint8_t statementClass;   // ' ' an SQL statement, 'C' a catalog result
  uint32_t catalogFlag;
  uint16_t resultColumnCount, catalogWord1, parameterMarkerCount, catalogWord2;
  MemHandle nextStatement;
  MemHandle cursorStatement;
  char cursorName[kCursorNameSize];
  char cursorTableName[kCursorTableNameSize];
  // cursor state
  uint32_t cursorOpen;
  uint32_t firstFetch;
  uint32_t cursorUpdatable;
  uint32_t forUpdateNode;
  uint32_t bookmark;
  uint16_t bookmarkColumn;
  uint32_t bookmarkLength;
  uint16_t resultEntryCount;
  void* resultColumns;
  void* boundColumns;
  // statement root
  uint16_t rootKind;
  uint32_t rootOffset;
  uint32_t planSteps[kMaxPlanSteps];
  uint32_t savedRoot;
  uint32_t freshExecution;
  StatementOptions options;
  // parameters
  uint16_t boundParameterCount;
  void* firstParameter;
  uint16_t dataAtExecIndex;
  uint8_t subqueryParameterMark;
  uint32_t parameterSetCount, remainingSets;
  MemHandle parameterChain;
  uint16_t scanWord16;
  uint32_t scanWord32;
  ScanState scan;
  // per-table and per-subquery arrays, sized when the statement is allocated
  uint16_t tableSlots, subquerySlots;
  uint16_t queryTableSlots;  // table references plus room for the executor's temporary tables
  MemHandle scopeArray;
  ScopeEntry* scopes;
  MemHandle queryTableArray;
  QueryTable* queryTables;
  MemHandle joinPlanArray;
  JoinPlanEntry* joinPlan;
  MemHandle tableWordArray;
  uint32_t* tableWords;
  MemHandle queryBlockArray;
  QueryBlock* queryBlocks;
  MemHandle unionArray;
  UnionEntry* unions;
  MemHandle stepExtentArray;
  StepExtent* stepExtents;
  // the checker's binding state: it outlives the check, since the optimizer and the column
  // lookups of later calls read it
  CheckerState checker;
  uint16_t tablesBound;   // tables bound by the last check, one per table reference
  ColumnInfo columnInfo;  // what the last column lookup found
  EntryPool plan16, plan17;
  PlanWorkspace plan;
  PlanClauses planClauses;
  uint32_t executionOpen;
  uint16_t currentStepKind;  // NodeKind of the plan step running now
  int16_t resumeLevel;       // the QueryTable index a suspended join continues at
  EntryPool plan18, plan19;
  DatabaseContext context;
  DiagnosticArea diag;
  StatementPools pools;
  uint32_t tempDatabase;
  char tempDatabasePath[kTempDatabasePathSize];
  // statement marks
  uint32_t executorMark;
  uint32_t lastInsertNoteId;
  uint32_t lastInsertTableId;
  uint32_t unreadWord1, unreadWord2;
  uint32_t outerJoinSeen;
  uint16_t directLookupMode;
  RowBufferGroup rows;
  // saved arena marks
  uint16_t savedNodeCount;
  uint32_t savedNodeUsed;
  uint16_t savedRefCount;
  uint32_t savedRefUsed;
};

// The handle value an application holds for a block, and back.
inline void* HandleOfBlock(MemHandle self) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(self));
}
inline MemHandle BlockIdOfHandle(const void* handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  return value > 0xFFFFFFFFu ? 0 : static_cast<MemHandle>(value);
}

// The block of a live handle of that kind, or null.
inline EnvironmentBlock* EnvironmentOf(HENV henv) {
  return static_cast<EnvironmentBlock*>(
      FindLiveBlock(BlockIdOfHandle(henv), BK_ENVIRONMENT, sizeof(EnvironmentBlock)));
}
inline ConnectionBlock* ConnectionOf(HDBC hdbc) {
  return static_cast<ConnectionBlock*>(
      FindLiveBlock(BlockIdOfHandle(hdbc), BK_CONNECTION, sizeof(ConnectionBlock)));
}
inline StatementBlock* StatementOf(HSTMT hstmt) {
  return static_cast<StatementBlock*>(
      FindLiveBlock(BlockIdOfHandle(hstmt), BK_STATEMENT, sizeof(StatementBlock)));
}
