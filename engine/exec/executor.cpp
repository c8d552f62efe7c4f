// The executor driver. See executor.h.
#include "engine/exec/executor.h"

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"

void RaiseExecError(StatementBlock* statement, uint16_t messageId) {
  if (messageId == MSG_PLATFORM_ERROR) {
    DatabaseContext& context = statement->context;
    PostError(nullptr, statement->connection, statement, context.pending, MSG_PLATFORM_ERROR,
              context.text);
    context.text[0] = '\0';
    context.status = 0;
    context.length = 0;
    if (context.pending == 0) return;
  } else {
    PostError(nullptr, statement->connection, statement, 1, messageId, "");
  }
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}
