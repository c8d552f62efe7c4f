// The temporary objects of a SELECT: rows written into a temporary form in the statement's
// temporary database, a "%sI" view over it collated on the needed keys, and the rows read back in
// key order through a derived SELECT block over that form. GROUP BY, DISTINCT, UNION, ORDER BY
// and the DISTINCT aggregates are built this way; the platform has no sorting, grouping or
// duplicate removal of its own for arbitrary rows.
//
// A temporary table is a QueryTable past the plan's own, made on the first execution after
// preparation together with its derived SELECT and kept for every later execution of the
// prepared statement (found again by its block and kind); each execution gives it a fresh name
// and creates its form anew in that execution's temporary database. Each column's ColumnSlot
// keeps in its unusedWord the node of the value written into it (the select item it stands for),
// so a row is written by evaluating every column's value.
//
// While a block reads one of its filled tables back, the block is switched to read that table
// alone through the derived SELECT (QueryBlock::tempRead says which kind; what it read before is
// saved in the block, so a read left by a suspension continues at the next refill and is put
// back when it ends). A fresh execution first puts back every block a closed statement left
// switched.
//
// Failures post their diagnostic (23502 with the platform's text, 23202, 23001) and return 1 or
// -1 as each function says; a temporary object left behind by a failure goes with the
// statement's temporary database.
#pragma once

#include <cstdint>

struct QueryTable;
struct StatementBlock;
struct TreeNode;

// What a temporary table serves (the node kind of the clause it stands for).
constexpr uint16_t kTempForDistinct = 36;
constexpr uint16_t kTempForGroupBy = 54;
constexpr uint16_t kTempForOrderBy = 101;
constexpr uint16_t kTempForUnion = 128;

// Bytes of a temporary table's name, its terminator included.
constexpr uint16_t kTempTableNameSize = 33;
// No temporary table (a block's tempQueryTable, a union entry's tableWord).
constexpr uint16_t kTempTableNone = 65535;

// Makes the block's temporary table of the given kind over the SELECT block (its select
// items become the columns) and creates its form in the temporary database. The QueryTable and
// the derived SELECT of an earlier execution of the statement are reused. *derivedSelect and
// *tableIndex receive them. 0, or -1 after 23502 / 23202 (no room left for a temporary table).
int16_t BuildTempSelect(StatementBlock* statement, uint16_t block, TreeNode* querySpec,
                        uint16_t kind, uint32_t* derivedSelect, uint16_t* tableIndex);
// Builds the derived SELECT block over the temporary table and the table's columns: one column
// "%s%02d" per select item, read back by a column reference; for kind 54 the GROUP BY items
// first, aggregates kept as aggregates over the columns of their arguments, and the HAVING
// condition rebuilt over the new columns; for kind 101 a SELECT node around it with a copy of
// the statement's ORDER BY clause. The node's offset, or kNodeNone after posting a diagnostic.
uint32_t BuildDerivedSelect(StatementBlock* statement, uint16_t block, TreeNode* querySpec,
                            QueryTable* tempTable, uint16_t kind);

// Writes the current row into the temporary table: every column's value is evaluated into the
// column's slot, then the note is written. source (null: none) is the table whose cursor and
// database the context points at again afterwards. 0, or 1 after 23502.
int16_t InsertTempRow(StatementBlock* statement, QueryTable* source, QueryTable* tempTable);
// The same for a GROUP BY table.
int16_t InsertGroupRow(StatementBlock* statement, TreeNode* selectItems, QueryTable* source,
                       QueryTable* groupTable);

// A finished row of a top-level block goes where the statement collects it now: into the
// UNION's temporary table while the members of a UNION run, into the ORDER BY table while that
// is filled, else into the result (AppendResultRow with the level: -1 a final row, else the
// join level a suspension resumes at). 0, 1 after 23502, -1.
int16_t EmitBlockRow(StatementBlock* statement, uint16_t block, int16_t level);

// The shared read-back: the block's filled temporary table of that kind (36 and 54: the block's
// tempQueryTable) is read in key order through its "%sI" view, the block switched to read it
// through its derived SELECT; the rows reach the row action again. For block 0 with ORDER BY
// items the ORDER BY table is made first (its rows then go there), for a member of a UNION being
// run the union's columns are bound to the derived items. The table is removed once the read
// ends (EndTempTableRead). The join's result (100 for an empty table), 1 or -1.
int16_t ReadTempTableBack(StatementBlock* statement, uint16_t block, uint16_t kind);
// Ends the block's read of its temporary table: its cursor closed, its view dropped, its form
// deleted, the block put back as it was. Nothing the second time. 0, or 1 after 23502.
int16_t EndTempTableRead(StatementBlock* statement, uint16_t block);
// Puts back every block still switched to a temporary table (a suspended read that the
// statement's close ended) and readies the ORDER BY state for a fresh run.
void ResetTempReads(StatementBlock* statement);
// Whether a temporary name is in use: by a temporary table of the statement, or by a form or
// view of the temporary database.
bool TempNameTaken(StatementBlock* statement, const char* name);

// Read-backs by kind: the DISTINCT table (0), the ORDER BY table (the sorted read: 0, 1 after
// a failed clean-up; a suspension inside leaves the clean-up to ExecSelect), and a UNION's table
// (at the outermost UNION into the result, else into the enclosing UNION's table).
int16_t ReadGroupTable(StatementBlock* statement, uint16_t block);
int16_t ReadDistinctTable(StatementBlock* statement, uint16_t block);
int16_t ReadSortedTable(StatementBlock* statement);
int16_t MergeUnion(StatementBlock* statement, TreeNode* unionNode);
// The UNION's temporary table, made when the union node collects its rows in a table of its
// own (the outermost UNION, or a UNION without ALL inside a UNION ALL), else the table of the
// enclosing UNION; stored in the union entry (tableWord). 0, or -1 after an error.
int16_t PrepareUnionTable(StatementBlock* statement, TreeNode* unionNode);

// Copies table t into the temporary database and reads t through the copy (copyOnly: only the
// copy). 0, 100 when t has no columns or no rows, 1 after 23502.
int16_t CreateTempTable(StatementBlock* statement, QueryTable* table, uint32_t copyOnly);
