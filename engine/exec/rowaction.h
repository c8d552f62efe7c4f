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

// A joined row of a subquery block (or an emitted group of one) compared with the outer
// operand: 0 or 100, *decided set when the row decides the predicate; a second value of a basic
// comparison fails the statement (23205, -1).
int16_t DecideSubqueryRow(StatementBlock* statement, uint16_t block, uint32_t* decided);

// ProcessGroupRow's answer when the row only joined or started a group.
constexpr int16_t kGroupRowTaken = 99;

// Whether the block's rows arrive in the order of its GROUP BY items (it reads its filled GROUP
// BY table back, or its access path delivers that order), so that they are folded group by group.
bool ReadsGroupRows(StatementBlock* statement, uint16_t block);
// One row of a block that reads its groups, arriving in key order: the same group folds the row
// in, a new group first emits the stored one (when HAVING holds) and then starts from the row.
// kGroupRowTaken, or what emitting the group answered: for a subquery 0 / 100 when it decided
// the predicate (a basic comparison's group never decides: its 0 / 100 says whether it held),
// 1 or -1 on failure.
int16_t ProcessGroupRow(StatementBlock* statement, uint16_t block);
// The next group starts from the current row: every aggregate started, the DISTINCT values of
// the group begun. The row writer calls it before a suspension leaves a group emission.
void StartGroupFromRow(StatementBlock* statement, uint16_t block);
// The end of a block's group read: the last group emitted (when HAVING holds). A top-level
// block's result is 100 (or -1 / 1 on failure); a subquery's is its predicate's answer, given
// outcome (0 when a row so far made a basic comparison hold, else 100).
int16_t FinishGroupBlock(StatementBlock* statement, uint16_t block, int16_t outcome);
// The DISTINCT aggregates of a block: a temporary table holding the arguments of the current
// group's rows, folded per aggregate through a unique view over that argument, then removed.
// 0, or -1 / 1 after posting 23502 or 23001.
int16_t CreateDistinctValuesTable(StatementBlock* statement, uint16_t block);
int16_t InsertDistinctValues(StatementBlock* statement, uint16_t block);
int16_t FinishDistinctAggregates(StatementBlock* statement, uint16_t block);
// The plan's close: every block forgets its distinct-values table (a table a failure or a closed
// suspension left stays in the temporary database under its name, which no later table takes).
void ReleaseDistinctTables(StatementBlock* statement);
