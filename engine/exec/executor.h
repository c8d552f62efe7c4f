// The executor driver: runs a prepared statement's plan steps and owns the executor's error
// exit. So far it holds that exit, which the expression analysis raises its failures through;
// the steps themselves, the temporary database and the close of a plan come with the driver.
#pragma once

#include <cstdint>

struct StatementBlock;

// Posts the message on the statement and leaves through the executor's recovery point. Message
// 23502 carries the DatabaseContext's pending mark as native code and its stored platform text
// as insert, and clears the text, the status and the length; with no platform failure pending
// (mark 0) it returns to the caller, which must then end the step itself. Every other message
// is posted with native code 1 and an empty insert.
void RaiseExecError(StatementBlock* statement, uint16_t messageId);
