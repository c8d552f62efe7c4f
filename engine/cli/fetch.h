// Fetch: the walk of a statement's result rows through its row buffer, and the descriptions of
// its result columns.
//
// The executor fills the row buffer in batches (rows in the row codec's format, rowbuffer.h);
// SQLFetch hands the rows out one at a time and, when the batch is used up and the executor
// stopped because the buffer was full, runs it again for the next batch. At the end of the rows
// the cursor closes. Every fetched row converts the row's note id into the statement's bookmark
// word when the result carries its bookmark column. SQLColAttributes describes the columns,
// GrowResultColumns gives the catalog functions room for theirs.
//
// Results that the catalog functions build (fixed-layout rows) are not served yet: every call
// that meets one fails with the not-built diagnostic.
#pragma once

#include <cstdint>

#include "engine/cli/rowbuffer.h"

struct StatementBlock;
struct ResultColumn;

// The most ResultColumn entries an array may hold (visible and hidden columns together).
constexpr uint32_t kMaxResultEntries = 300;

// Room for n + 1 entries in the statement's ResultColumn array (new entries zeroed): 0, or -1
// after posting 23342 (more than kMaxResultEntries entries, or memory is short).
int16_t GrowResultColumns(StatementBlock* statement, uint16_t n);

// Refills the row buffer: runs the executor again when it stopped at a full buffer. 0 or 1 with
// rows in the buffer; 100 when no more rows come; -1 after an error (its diagnostic posted).
// After 100 or an error the bookmark word and the first-fetch mark are cleared.
int16_t FetchPlanRows(StatementBlock* statement);

// The value of column number (1-based; the hidden bookmark column's number included) in the
// current row. False when the statement has no current row or the row does not hold the value.
bool LocateCurrentValue(StatementBlock* statement, uint16_t number, ColumnValue* value);
