// Document cursors (see doccursor.h).
#include "engine/storage/doccursor.h"

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"

namespace {

// ODS level at which databases have no full-text index.
constexpr uint16_t kOdsWithoutFullText = 3;

// Search mode keeps its note ids in an engine block; the other modes in platform blocks.
bool InSearchMode(const DocumentCursor& cursor) {
  return (!cursor.viewName || !cursor.viewName[0]) && !cursor.fullTextFlag;
}

}  // namespace

int16_t CloseDocumentCursor(DatabaseContext* context, DocumentCursor* cursor) {
  if (cursor && cursor->level == 0) {
    // A response-level copy walks its parent's collection and buffer: it releases nothing.
    if (cursor->fullTextFlag && cursor->fullTextSearch) QxFtCloseSearch(cursor->fullTextSearch);
    if (cursor->entryBuffer) {
      if (InSearchMode(*cursor)) {
        FreeMemHandle(cursor->entryBuffer);
      } else {
        QxMemUnlock(cursor->entryBuffer);
        QxMemFree(cursor->entryBuffer);
      }
    }
    if (cursor->collection) QxCollectionClose(cursor->collection);
  }
  if (cursor) *cursor = DocumentCursor{};
  if (context) context->cursorCopy = DocumentCursor{};
  return 0;
}

int16_t RefreshCursorCollection(DatabaseContext*, DocumentCursor* cursor) {
  if (cursor && cursor->collection) QxCollectionUpdate(cursor->collection);
  return 0;
}

int16_t HasFullTextIndex(DatabaseContext* context) {
  if (!context) return 0;
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return 0;
  }
  if (context->connection && context->connection->odsLevel == kOdsWithoutFullText) return 0;
  QXFTINDEXINFO info;
  return QxFtGetIndexInfo(context->dataDatabase, &info) == QX_NOERROR ? 1 : 0;
}
