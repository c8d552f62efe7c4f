// Schema loading: fills the schema cache (schema.h) from the database's design notes.
//
// The connect announces every form and view; a table's columns are read the first time a
// lookup needs them, and each prepare re-reads what changed since the last known design time.
#pragma once

#include <cstdint>

struct ConnectionBlock;
struct TableEntry;

enum RefreshMode : uint16_t {
  kRefreshFullLoad = 0,
  kRefreshDesignChanges = 1,
  kRefreshPendingViews = 2,
  kRefreshOneTable = 3,
  kRefreshAllTables = 4,
  kRefreshDroppedObject = 5,
};

// 0, or -1 when the full load cannot open the design collection or mode 3 meets a table that is
// neither a form nor a platform view. *entry names the table to complete (modes 3 and 4) and
// is refreshed when its pool moves.
int16_t RefreshSchemaCache(ConnectionBlock* connection, TableEntry** entry, const char* name,
                           uint16_t mode);
