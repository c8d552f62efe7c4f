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

// The close work of SQLFreeStmt option 0, also used by the fetch and the drop.
void CloseCursor(StatementBlock* statement);
// Forgets a statement's tree before a new statement text (the blocks are kept).
void ResetStatementTree(StatementBlock* statement);
// Drops a statement: everything it holds, its place in the connection's list and its block.
void DropStatement(StatementBlock* statement);
// Drops every statement of the connection, first to last.
void DropAllStatements(ConnectionBlock* connection);
