// Parse and check on a connected statement, the way SQLPrepare does before it plans: a fresh
// tree, ";" appended to the text, the common recovery point armed around the parse, the checker
// run on a clean parse. Tests of the checker and of what reads checked trees (the formula
// generator, the parity suite) share it.
#pragma once

#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/handles.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/parser.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {

// What one check left behind.
struct Outcome {
  bool checked = false;  // parsed and checked without a record
  std::string notBuilt;  // the part of the checker that is not built yet, if one was met
  std::vector<Record> records;
  TreeNode* root = nullptr;
  std::string tree;
};

// What SQLPrepare does before it parses when no columns are bound.
inline void FreeUnboundResults(StatementBlock* s) {
  if (!s->boundColumns) FreeResultColumnArray(&s->resultColumns);
  s->resultEntryCount = 0;
}

// Parses and checks `sql` on the statement. `text` keeps the scanned text alive as long as the
// tree refers to it (the caller owns it, one per statement handle). The tree is not printed.
inline Outcome ParseAndCheck(HSTMT handle, const std::string& sql, std::string* text) {
  Outcome out;
  StatementBlock* s = StatementOf(handle);
  SQLFreeStmt(handle, SQL_CLOSE);
  ResetStatementTree(s);
  FreeUnboundResults(s);
  *text = sql + ";";
  BeginScan(&s->scan, text->c_str());
  TreeNode* root = nullptr;
  RunArmed(RP_COMMON, [&] { root = ParseStatement(s); });
  if (root && s->diag.posted == 0) {
    try {
      CheckStatement(s, root);
    } catch (const NotBuiltError& e) {
      out.notBuilt = e.what();
    }
  }
  out.records = Records(nullptr, nullptr, handle);
  out.checked = root && out.records.empty() && out.notBuilt.empty();
  out.root = root;
  return out;
}

}  // namespace e2e
