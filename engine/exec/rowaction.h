// The row action at the end of a join, and the temporary objects (forms and "%sI" views in the
// statement's temporary database) through which GROUP BY, DISTINCT, UNION, ORDER BY and
// DISTINCT aggregates are built, with the subquery decisions the row action makes.
//
// So far it holds the row action of a plain SELECT block (the row goes to the result) and the
// NULL row of an outer join; what needs the temporary objects fails loudly.
#pragma once

#include <cstdint>

struct QueryTable;
struct StatementBlock;

// The row action for one complete joined row of the block (tableIndex the last table read);
// *decided is set when the caller must return the result at once.
int16_t ProcessJoinedRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex,
                         uint32_t* decided);
// Every ColumnSlot of the table gets the NULL form of its type.
void NullTableRow(StatementBlock* statement, QueryTable* table);
