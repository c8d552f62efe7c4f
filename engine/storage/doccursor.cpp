// Document cursors (see doccursor.h).
#include "engine/storage/doccursor.h"

#include "engine/services/diag.h"
#include "engine/services/recovery.h"

int16_t CloseDocumentCursor(DatabaseContext* context, DocumentCursor* cursor) {
  if (cursor && (cursor->collection || cursor->entryBuffer))
    FailNotBuilt("closing an open document cursor");
  if (cursor) *cursor = DocumentCursor{};
  if (context) context->cursorCopy = DocumentCursor{};
  return 0;
}
