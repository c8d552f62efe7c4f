// Fuzz target: the lexer over arbitrary statement texts. Every input is scanned to its end or
// its first error; nothing may crash, hang or read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/cli/handles.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/tokens.h"
#include "engine/include/sqlcore.h"
#include "engine/services/recovery.h"

namespace {
HENV g_env;
HDBC g_dbc;
HSTMT g_stmt;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SQLAllocEnv(&g_env);
  SQLAllocConnect(g_env, &g_dbc);
  SQLAllocStmt(g_dbc, &g_stmt);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The statement text as it reaches the lexer: no zero inside, ";" appended.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  text += ';';
  StatementBlock* statement = StatementOf(g_stmt);
  BeginScan(&statement->scan, text.c_str());
  RunArmed(RP_PARSER | RP_COMMON, [&] {
    for (size_t i = 0; i <= text.size(); ++i)
      if (ScanToken(statement)->code == TK_NONE) break;
  });
  SQLFreeStmt(g_stmt, SQL_CLOSE);
  return 0;
}
