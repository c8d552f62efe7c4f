// Schema loading (see schemaload.h). The design-note readers are not part of the engine yet:
// a lookup that needs a table's columns read fails as "not built" instead of answering from an
// empty table.
#include "engine/storage/schemaload.h"

#include "engine/services/recovery.h"

int16_t RefreshSchemaCache(ConnectionBlock*, TableEntry**, const char*, uint16_t) {
  FailNotBuilt("RefreshSchemaCache: reading the design notes");
}
