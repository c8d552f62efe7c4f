// Document cursors: open iterations over the note records of one table, read in batches: over
// the entries of a platform view's collection (view mode), over the note ids a formula search
// collected (search mode), or over the ids a full-text query found (full-text mode). A cursor
// of a response level is a copy of its parent's cursor that walks the same buffer one indent
// level deeper and owns nothing.
//
// A cursor is a plain record: the executor copies it by value and may park it in the
// connection between statements. Only the copy that is closed releases what it holds, and
// closing clears it, so closing twice is harmless.
//
// So far the record and its release are here (closing, bringing the collection up to date,
// the full-text index test); opening and reading come with the executor's table scans.
#pragma once

#include <cstdint>

#include "engine/exec/exprinfo.h"  // keyed reads take their keys as a chain of ColumnSlots
#include "qxlib.h"

struct DatabaseContext;

// The signal bit of a collection read: more entries follow.
constexpr uint16_t kCursorMoreEntries = QX_SIGNAL_MORE;

struct DocumentCursor {
  const char* viewName;         // none in search and full-text mode
  uint32_t viewNameId;          // connection id while the cursor is parked in the connection
  uint32_t viewNoteId;
  uint16_t collection;          // 0: no collection open
  uint32_t fullTextSearch;      // the full-text search handle
  QXCOLLECTIONPOSITION position;
  uint32_t entryBuffer;         // search mode: an engine MemHandle of note ids; otherwise a
                                // platform block from a collection read or a full-text search
  uint8_t* entryPointer;        // the current entry inside the buffer
  uint32_t entriesRead;
  uint32_t entryLimit;          // the most entries delivered, 0 for no limit
  uint32_t entryCount;          // entries in buffers so far, over all batches
  uint32_t entryIndex;          // 1-based number of the current entry, over all batches
  uint16_t readFlags;           // signal flags of the last collection read
  uint32_t clearedWord;
  uint32_t summaryFlag;         // entries carry their summary values (the view is the table)
  uint16_t level;               // the response level walked; 0 for a cursor of its own
  uint32_t selectionFormulaId;  // the view's selection formula text, once the reader cached it
  uint32_t fullTextFlag;        // full-text mode
  uint16_t keyComparison;       // NodeKind of the comparison of the last keyed read
  QXTIME dataModified;          // the database's two modification times when the cursor was
  QXTIME designModified;        // parked in the connection
};

// Releases what the cursor holds (its full-text search, its entry buffer, its collection),
// clears it and the context's cursor copy; 0. A response-level cursor holds nothing of its
// own and is only cleared. Failures to release are not reported: the cursor is cleared all
// the same, so nothing is released twice.
int16_t CloseDocumentCursor(DatabaseContext* context, DocumentCursor* cursor);

// Brings the cursor's collection up to date with the database (changes saved since it was
// opened); 0. The platform's status is not looked at: a collection that cannot be brought up
// to date is read as it stands.
int16_t RefreshCursorCollection(DatabaseContext* context, DocumentCursor* cursor);

// 1 when the context's data database has a full-text index; 0 at ODS level 3, when the
// platform reports none, or when it cannot tell (a query against an index that cannot be
// read would fail). A missing data database posts 23504 and gives 0.
int16_t HasFullTextIndex(DatabaseContext* context);
