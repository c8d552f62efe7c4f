// The row action at the end of a join, and the temporary objects (forms and "%sI" views in the
// statement's temporary database) through which GROUP BY, DISTINCT, UNION, ORDER BY and
// DISTINCT aggregates are built, with the subquery decisions the row action makes.
//
// So far it holds the row action of a plain SELECT block (the row goes to the result), the
// running aggregates of a block without GROUP BY, the decisions of subquery blocks and the NULL
// row of an outer join; what needs the temporary objects fails loudly.
#pragma once

#include <cstdint>

struct QueryTable;
struct StatementBlock;

// The row action for one complete joined row of the block (tableIndex the last table read);
// *decided is set when the caller must return the result at once.
int16_t ProcessJoinedRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex,
                         uint32_t* decided);
// Folds the current row into the block's AggregateEntries: every plain entry for entry
// kEntryLinkEnd, else only that DISTINCT entry. start (the first row of a block or group)
// begins each running value afresh from the row and clears the block's first-row mark; later
// rows are folded in, NULL values ignored. 0, or -1 when an argument cannot be computed (its
// reason is posted).
int16_t AccumulateAggregates(StatementBlock* statement, uint16_t block, uint32_t entry,
                             uint32_t start);
// Every AggregateEntry of the block takes its value over no rows: COUNT 0, every other
// aggregate no value.
void ClearAggregates(StatementBlock* statement, uint16_t block);
// Every ColumnSlot of the table gets the NULL form of its type.
void NullTableRow(StatementBlock* statement, QueryTable* table);
