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
// A keyed read never hands on an entry whose key values the engine's own comparison of the
// key's conditions refuses: the collection's find only positions the read, and every entry of
// a keyed read is checked against the key slots from the entry's summary values (so a keyed
// read always reads summaries). Where the find could not position on the first candidate (a
// range key of the other direction, a key the platform cannot be given), the read starts at
// the first entry and the check alone selects.
//
// Results: 0 (done; a note id delivered where one is asked for), 100 (no entry) or -1 (the
// failure stored in the DatabaseContext).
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
  uint32_t keySlot;             // a keyed read: the plan value block offset of its first key
  uint16_t keyCount;            // slot and its number of parts, which every entry is checked
                                // against (set with keyComparison)
};

// Opens the cursor: in view mode over the collection of viewName (a non-empty name), otherwise
// a formula search of the table's notes, or a full-text query when the cursor's full-text flag
// is set; condition (none or empty for every note of the table) is formula text, or full-text
// query text. collation above 0 selects that sort order of the view. 100 when nothing is
// there to read. A selection text that would not fit whole posts no cut text: 23501, -1.
int16_t OpenDocumentCursor(DatabaseContext* context, const char* tableName, const char* viewName,
                           const char* condition, uint16_t collation, DocumentCursor* cursor);

// The first note id of the scan into *noteId. In view mode keyCount key slots, chained from
// firstKey through the context's plan value block, position the read by key (the first slot's
// comparisonKind: NK_EQ, NK_GT, NK_GE, NK_LT or NK_LE). A search or full-text scan starts over.
int16_t FetchCursorEntries(DatabaseContext* context, const char* tableName, const char* viewName,
                           DocumentCursor* cursor, uint16_t keyCount, ColumnSlot* firstKey,
                           uint32_t* noteId, void* unused);

// The next note id of the scan into *noteId, reading further batches as needed.
int16_t ReadPositionedEntries(DatabaseContext* context, const char* tableName,
                              DocumentCursor* cursor, uint32_t* noteId);

// Runs a full-text query (platform text) into the cursor: its hits become the entries.
int16_t RunFullTextQuery(DatabaseContext* context, const char* query, DocumentCursor* cursor);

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

// The summary part of an entry of a summary read (behind its id, words, indent level and
// position), which record reading takes a view's column values from.
const uint8_t* EntrySummaryOf(const uint8_t* entry);
