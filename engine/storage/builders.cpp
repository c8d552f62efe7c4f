// Form and view builders (see builders.h).
#include "engine/storage/builders.h"

#include <algorithm>
#include <cstring>

#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/storage/doccursor.h"
#include "qxlib.h"

namespace {

constexpr size_t kViewNameMax = 129;

uint16_t Masked(QXSTATUS status) { return static_cast<uint16_t>(status & QX_STATUS_MASK); }

}  // namespace

int16_t DropViewByName(DatabaseContext* context, const char* name) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  // A cursor reading the view must let go of it first.
  if (context->cursorCopy.collection && context->cursorCopy.entryBuffer)
    CloseDocumentCursor(context, &context->cursorCopy);
  char platformName[kViewNameMax + 1] = "";
  if (name) {
    uint16_t length = static_cast<uint16_t>(std::min(std::strlen(name), kViewNameMax));
    length = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, name, length, platformName,
                             static_cast<uint16_t>(kViewNameMax));
    platformName[length] = '\0';
  }
  uint32_t noteId = 0;
  QXSTATUS status = QxDbFindDesignNote(context->dataDatabase, platformName, QX_NOTE_CLASS_VIEW,
                                       &noteId);
  if (status == QX_NOERROR) status = QxNoteDelete(context->dataDatabase, noteId, 0);
  if (status != QX_NOERROR) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  return 0;
}
