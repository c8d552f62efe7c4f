// Document cursors: open iterations over a platform view, a formula selection or a full-text
// search, read in batches.
#pragma once

#include <cstdint>

// The cursor record. Its iteration fields come with the cursor operations; until then a cursor
// is only ever zeroed, which is its closed state.
struct DocumentCursor {
  uint32_t collection;
  uint32_t entryBuffer;
};
