// SELECT execution: the scans of a query block's tables, the recursive nested-loop join with at
// most one optional LEFT OUTER JOIN table per block, and the writer of result rows into the
// statement's row buffer (in the row codec's format). INSERT ... SELECT, UPDATE, DELETE and
// materialisation steps share the scan and the join.
//
// When the buffer cannot take another row of the most room a row may take, the run is
// suspended by a jump to the executor's recovery point; the next run of the statement continues
// the join at the level where it stopped (the statement's resume level), without repeating or
// skipping a row.
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

// Runs a SELECT step: 0 (done, or suspended with rows pending), 1 or -1.
int16_t ExecSelect(StatementBlock* statement, TreeNode* select);
// Resets the buffer's positions and makes sure the statement has a buffer large enough for its
// rows; 0 (a failure leaves through RaiseExecError with 23001).
int16_t AllocRowBuffer(StatementBlock* statement);
// Opens one SELECT block (or a UNION) and runs it.
int16_t OpenSelect(StatementBlock* statement, TreeNode* query);
int16_t OpenUnion(StatementBlock* statement, TreeNode* unionNode);
// The first run, or the continuation, of one query block. For a subquery's block the result
// tells its predicate: 0 when the rows make it hold, 100 when they do not.
int16_t RunSelect(StatementBlock* statement, uint16_t block);
// Links the union's temporary table's columns to the block's select items.
int16_t BindUnionColumns(StatementBlock* statement, uint16_t block);
// Opens the scans of the block's tables not opened yet: 0, 100 (a table has no rows), -1 or 1
// after an error.
int16_t OpenTableScan(StatementBlock* statement, uint16_t block, uint16_t firstTable);
// Reads QueryTable tableIndex and recurses to the next table in join order; the last table
// calls the row action. 0, 100 (no more rows at this level), -1; for INSERT, UPDATE and DELETE
// roots 1 when a diagnostic has been posted, else 0.
int16_t JoinNextRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex);
// Writes one result row of the select-item list. level -1 marks a final row; any other level
// is where a suspension resumes, when the buffer cannot take another row. 0, or -1 when the
// scratch buffer cannot be had.
int16_t AppendResultRow(StatementBlock* statement, TreeNode* items, int16_t level);
// Answers SELECT MAX(NoteID) from the statement's last insert without a scan: 0 when it did,
// 100 when the shortcut does not apply.
int16_t AnswerMaxNoteId(StatementBlock* statement, uint16_t firstTable);
