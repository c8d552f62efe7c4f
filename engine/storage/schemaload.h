// Schema loading: fills the schema cache (schema.h) from the database's design notes and
// keeps it current.
//
// The connect announces every form and view (a TableEntry with loaded 0) from the design
// collection; a table's columns are read the first time a lookup needs them, and each prepare
// and catalog listing re-reads the design notes changed since the last known design time.
// Shared fields are read whole at connect: a form field that refers to one copies its
// definition. The storage layer's two access questions (may the design be changed, may
// documents be written) are answered once per open database.
#pragma once

#include <cstdint>

#include "qxlib.h"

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

// 0, or -1 when the full load cannot open the design collection or mode 3 meets a table that
// is neither a form nor a platform view. *entry names the table to complete (mode 3) and is
// refreshed when its pool moves; name is the dropped object of mode 5.
int16_t RefreshSchemaCache(ConnectionBlock* connection, TableEntry** entry, const char* name,
                           uint16_t mode);
// Re-reads the shared fields, forms and views changed since *since and replaces *since by
// the time up to which the platform answered. 0.
int16_t CollectDesignChanges(ConnectionBlock* connection, QXTIME* since);
// Completes the tables that are only announced (modes 2, 4 and 5). 0.
int16_t LoadPendingTables(ConnectionBlock* connection, const char* name, uint16_t mode);

// 1 or 0; 0 for a null connection or one without an open database.
uint32_t CanModifyDesign(ConnectionBlock* connection);
uint32_t CanWriteDocuments(ConnectionBlock* connection);

// Marks the form read from that design note deleted, with its columns (its aliases stay).
int16_t InvalidateFormEntry(ConnectionBlock* connection, uint32_t designNoteId);
// A form field that refers to a shared field: the column copies the shared field's live
// definition (0); without one it becomes a deleted placeholder that is not counted (-1).
int16_t AddSharedFieldColumn(ConnectionBlock* connection, const char* formName,
                             const char* fieldName, uint16_t columnNumber);
// Marks the shared field of that design note deleted; the forms that refer to it are read
// again at their next lookup.
int16_t InvalidateSharedField(ConnectionBlock* connection, uint32_t designNoteId);
// After a shared field's definition was read: the forms that refer to it are read again at
// their next lookup, so that their columns take the definition in their own order and count.
void ReviveSharedFieldColumns(ConnectionBlock* connection, const char* sharedFieldName);
// A design note that cannot be read is skipped; the load goes on.
void ReportSchemaReadFailure(ConnectionBlock* connection, uint16_t status);
