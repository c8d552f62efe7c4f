// The executor driver: runs a prepared statement's plan steps in order, prepares the per-step
// state, hands each step to the executor for its root kind, and turns what happened into the
// call's return code. It also owns the executor's error exit, the statement's temporary
// database, the close of a plan (cursors, temporary views, the connection's cached scan) and
// the clean-up after plans of several steps.
//
// An open SELECT keeps its place between calls: when the row buffer is full the step leaves by
// a suspension (the execution-open word set, no diagnostic posted) and the next run of the
// statement continues the join where it stopped.
//
// The connection's cached scan: the close of a SELECT parks a whole-table scan's cursor in the
// connection; a later whole-table scan of the same table takes it back when the database's two
// modification times are those it had when the cursor's id list was built. Taking it moves it
// out of the connection, so two statements never read one cursor's buffers.
#pragma once

#include <cstdint>

struct QueryTable;
struct StatementBlock;

// A QueryTable's cursor-cache state: how its scan stands to the connection's cached scan.
constexpr uint16_t kScanNotCacheable = 0;
constexpr uint16_t kScanCacheable = 1;  // a whole-table scan of the connection's database, no
                                        // view, no condition
constexpr uint16_t kScanReused = 2;     // it reads the cursor the connection had cached

// Runs the plan: 0 (success, possibly with rows pending), 1 (success with information), 100
// (no data, from a step) or -1 (an error, its diagnostics posted). A resumption starts at the
// step that suspended. Whatever way a run ends, unless rows are pending its plan is closed and
// the execution-open word cleared; a part of the engine not built yet passes through as its
// exception after that.
int16_t ExecuteStatement(StatementBlock* statement);
// Prepares a step of the kind: the arena counters saved after the first execution put back,
// the DatabaseContext of a fresh run, the locked plan pools of a query step, the temporary
// database the plan needs. 0, or -1 after an error was raised.
int16_t BeginPlanStep(StatementBlock* statement, uint16_t stepKind);
// Closes what a step left open: the row buffer's positions, the plan pools, the per-block
// buffers and, unless a SELECT is suspended, the tables' cursors (a cacheable one is parked in
// the connection) and the temporary views. 0, or 1 after a failed cursor close. SQLFreeStmt
// calls it with the execution-open word cleared to close a suspended SELECT.
int16_t CloseStatementPlan(StatementBlock* statement);
// After a plan of several steps: each step's cursor closed and its materialised form deleted
// from the temporary database. 0, or 1 after an error.
int16_t EndStatementPlan(StatementBlock* statement, uint16_t stepCount);

// Posts the message on the statement and leaves through the executor's recovery point.
// Message 23502 carries the platform text stored in the DatabaseContext as insert (and clears
// the text, the status and the length); it is an error (native code 1) unless the path that
// stored the failure marked it as an informational stop, in which case it is posted with native
// code 0 and RaiseExecError returns to the caller. Every other message is posted with native
// code 1 and an empty insert.
void RaiseExecError(StatementBlock* statement, uint16_t messageId);

// Opens the statement's temporary database when it has none: a new unique file in the system's
// temporary folder, created as a copy of the connection's design. 0, or -1 after 23502.
int16_t OpenTempDatabase(StatementBlock* statement);
// Marks the query block as starting its first row and resets the statement's per-block clause
// references.
void ResetBlockRun(StatementBlock* statement, uint16_t block);

// The temporary view a table's access method needs, selecting by formula; the first failing
// status, 0 when all went well.
uint16_t CreateTempIndexView(StatementBlock* statement, QueryTable* table, const char* formula);
// Removes the temporary views this execution created for the first count tables (the temporary
// tables' forms too, when alsoDeleteTables is set); the last status.
int16_t DropTempIndexViews(StatementBlock* statement, uint16_t count, uint32_t alsoDeleteTables);
// The same for one table whose view was made (its cursor closed, its tag back to the one that
// asks for the view); the last status.
int16_t DropTempIndexView(StatementBlock* statement, QueryTable* table, uint32_t alsoDeleteTable);
// Whether the access tag says the table's temporary index view has been made ('i', or 'u' for a
// unique one).
bool IsMadeTempIndexTag(uint8_t tag);
// Drops the views of the universal-relation members among the first count tables.
void DropUniversalViews(StatementBlock* statement, uint16_t count);
// The view over all note records that a universal relation's members are read through, made
// for the first member (at position) of a block of count tables. 0, or -1 after an error.
int16_t CreateUniversalView(StatementBlock* statement, QueryTable* table, uint16_t position,
                            uint16_t count);

// The reuse of the connection's cached scan by a cacheable table (its name text names the
// table), called right before the table would open its own cursor: 1 when the cached cursor
// was moved into the table (cache state 2); 0 when there is none for that table, or the
// database changed since it was cached (the stale cursor is then closed), and the table must
// open its own. With 0 the table's cursor holds the database's two modification times of now,
// taken before its id list is built: open the cursor in place without clearing it, so that the
// times travel with it when the close parks it. A failing time query raises 23502.
int16_t TakeCachedScan(StatementBlock* statement, QueryTable* table);
