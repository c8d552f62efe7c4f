// Handles and their blocks: allocation and release, the validity tests, the lists that tie the
// blocks together, and a statement's close, unbind, parameter reset and drop work.
#pragma once

#include <cstdint>

#include "engine/cli/blocks.h"

// EnvironmentOf, ConnectionOf and StatementOf (blocks.h) find a handle's live block.
int IsValidConnectionHandle(HDBC hdbc);
int IsValidStatementHandle(HSTMT hstmt);

// Appends the connection to the environment's list and makes it the current one; removes it
// from the list again.
void LinkConnection(EnvironmentBlock* environment, ConnectionBlock* connection);
void UnlinkConnection(ConnectionBlock* connection);

// The close work of SQLFreeStmt option 0, also used by the fetch and the drop: the diagnostics
// cleared, the rows and their buffer released, the cursor closed, the converted parameter values
// and the temporary database freed.
void CloseCursor(StatementBlock* statement);
// Closes a SELECT's suspended execution (its plan's cursors): the execution-open word cleared,
// then the plan closed under the executor's recovery point. 0 (also when nothing was open), 1
// when the close reported a failure, -1 when it ended in an error; its records stay posted.
int16_t CloseOpenExecution(StatementBlock* statement);
// Forgets a statement's tree before a new statement text (the blocks are kept), and with it the
// statement root and the plan steps.
void ResetStatementTree(StatementBlock* statement);
// Frees plan pools 16 and 17, then the value blocks held in pools 18 and 19 and those pools.
void FreeStatementPlanPools(StatementBlock* statement);
// Gives a statement allocated under smaller settings (before its connection connected) per-table
// and per-subquery arrays of the connection's MaxRels and MaxSubquery entries. False when memory
// is short: the arrays are then those of before.
bool GrowStatementArrays(StatementBlock* statement, const ConnectionSettings& settings);
// Drops a statement: everything it holds, its place in the connection's list and its block.
void DropStatement(StatementBlock* statement);
// Drops every statement of the connection, first to last.
void DropAllStatements(ConnectionBlock* connection);
