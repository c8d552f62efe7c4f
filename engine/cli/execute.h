// The execution driver: SQLExecute runs a prepared statement once for each parameter set (each
// bound parameter converted into its marker's text form first), lays out the result row of a
// SELECT, opens its cursor and starts the executor; SQLRowCount reports the rows a data change
// touched; ExecDirectInternal prepares and runs a text in one step for the engine's own calls.
//
// FitResultRow decides the widths of a SELECT's text columns: when the CHAR, VARCHAR and LONG
// VARCHAR columns at their declared widths would make a row longer than 64 KB, their widths are
// shrunk (every such column of a class to one width) so that it fits. The room a row really
// takes in the row buffer is the row codec's (rowbuffer.h), with every column at its fitted
// width: that is the statement's maximum row length, which the executor sizes the buffer by.
#pragma once

#include <cstdint>

#include "engine/include/sqlcore.h"

struct StatementBlock;

// Runs the statement for its current parameter set: the bound parameters converted (and their
// lengths checked), a SELECT's row fitted and its cursor opened, then the executor, with the
// connection's identifier pools and the parameter chain locked. 0, 1, 99 (a parameter asks for
// its value at execution: the statement cannot run until its parameters are bound again or
// reset), 100 or -1 (the diagnostic posted).
int16_t ExecuteParameterSet(StatementBlock* statement);

// Runs (or resumes) the statement's plan with the connection's identifier pools and the
// parameter chain locked: ExecuteStatement's result.
int16_t RunExecutor(StatementBlock* statement);

// Sets the statement's subquery-parameter mark when its first SELECT block (in
// pre-order) holds a parameter marker; the mark is never cleared once set.
void MarkSubqueryParameters(StatementBlock* statement);

// Prepares and executes text (length bytes, or SQL_NTS) on the statement for the engine's own
// calls: the statement's diagnostics cleared, then SQLPrepare and, when that gave 0, SQLExecute.
// -2 for a statement that is not live; otherwise the result of the last step.
int16_t ExecDirectInternal(StatementBlock* statement, const char* text, int32_t length);

// Fits the widths of the statement's result columns (every entry a row holds: the visible ones
// and a hidden bookmark column after them): -1 after posting 23054 (even at 32
// bytes each the text columns and the rest of the row pass 65535 bytes), 0 when no width changed,
// 1 when some were shrunk. *maxRowLength receives the room a row of the fitted widths takes.
int16_t FitResultRow(StatementBlock* statement, uint32_t* maxRowLength);
