// Document cursors: open iterations over a platform view, a formula selection or a full-text
// search, read in batches.
#pragma once

#include <cstdint>

struct DatabaseContext;

// The cursor record. Its iteration fields come with the cursor operations; until then a cursor
// is only ever zeroed, which is its closed state.
struct DocumentCursor {
  uint32_t collection;
  uint32_t entryBuffer;
};

// Releases what the cursor holds and clears it and the context's cursor copy; 0. Only a
// closed cursor can be met so far: opening one is the cursor operations' work, and a cursor
// that holds anything fails loudly until they exist.
int16_t CloseDocumentCursor(DatabaseContext* context, DocumentCursor* cursor);
