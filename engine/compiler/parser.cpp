// Parser (see parser.h).
#include "engine/compiler/parser.h"

#include "engine/cli/blocks.h"
#include "engine/compiler/tokens.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/storage/identpool.h"

namespace {

bool NamesWhereItIs(uint16_t messageId) {
  switch (messageId) {
    case 23005: case 23008: case 23009: case 23010: case 23011: case 23012:
    case 23038: case 23045: case 23321:
      return true;
    default:
      return false;
  }
}

bool HoldsText(uint32_t code) {
  return code == TK_IDENTIFIER || (code >= TK_LIT_INTEGER && code <= TK_LIT_VARBIN);
}

}  // namespace

[[noreturn]] void RaiseSyntaxError(StatementBlock* statement, uint16_t messageId) {
  ConnectionBlock* connection = statement->connection;
  PostError(nullptr, connection, statement, 1, messageId, "");
  if (NamesWhereItIs(messageId)) {
    const TokenInfo& previous = statement->scan.previousToken;
    const char* text = nullptr;
    if (HoldsText(previous.code)) text = GetStatementIdentifier(statement, previous.value);
    if (!text) text = previous.code < kTokenCount ? kTokenNames[previous.code] : "";
    PostError(nullptr, connection, statement, 1, MSG_INCORRECT_SYNTAX_NEAR, text);
  }
  JumpToRecoveryPoint(RP_PARSER, -1);
}
