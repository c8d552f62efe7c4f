// Fuzz target: the lexer and the parser over arbitrary statement texts. Every input ends in a
// tree or in its first error; nothing may crash, hang or read past the text. A parse that fails
// must have posted a record and one that succeeds none, and every tree must be well linked and
// name only texts that its statement's identifier pool holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/cli/handles.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/nodekinds.h"
#include "engine/compiler/parser.h"
#include "engine/include/sqlcore.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"

namespace {
HENV g_env;
HDBC g_dbc;
HSTMT g_stmt;

bool HoldsText(uint16_t kind) {
  switch (kind) {
    case NK_IDENTIFIER: case NK_CHAR_LITERAL: case NK_INTEGER_LITERAL: case NK_FLOAT_LITERAL:
    case NK_DATE_LITERAL: case NK_TIME_LITERAL: case NK_TIMESTAMP_LITERAL:
      return true;
    default:
      return false;
  }
}

// Walks the tree without recursion: a long operator chain makes a deep tree.
void CheckTree(StatementBlock* statement, TreeNode* root) {
  std::vector<TreeNode*> pending{root};
  uint32_t visited = 0;
  while (!pending.empty()) {
    TreeNode* node = pending.back();
    pending.pop_back();
    if (++visited > 2600) std::abort();  // more nodes than the arena holds: a cycle
    const uint16_t kind = node->kind;
    if (!NodeKindName(kind) || kind == NK_NO_KIND || kind == NK_COLUMN_REF_INFO) std::abort();
    const uint16_t count = node->childCount;
    if (count == 0) {
      if (HoldsText(kind)) {
        // A text id is the offset of a text's first character: the byte before it ends
        // the text before.
        const uint32_t id = node->firstChild;
        const char* text = GetStatementIdentifier(statement, id);
        if (!text || (id > 0 && text[-1] != '\0')) std::abort();
      }
      continue;
    }
    TreeNode* child = LinkedNode(node, node->firstChild);
    for (uint16_t i = 0; i < count; ++i) {
      if (!child || child->parent != node->offset) std::abort();
      pending.push_back(child);
      child = i + 1 < count ? LinkedNode(child, child->nextSibling) : nullptr;
    }
  }
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SQLAllocEnv(&g_env);
  SQLAllocConnect(g_env, &g_dbc);
  SQLAllocStmt(g_dbc, &g_stmt);
  // The default a connect sets.
  ConnectionOf(g_dbc)->settings.maxVarcharLen = 254;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The statement text as SQLPrepare makes it: no zero inside, ";" appended.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  text += ';';
  StatementBlock* statement = StatementOf(g_stmt);
  SQLFreeStmt(g_stmt, SQL_CLOSE);  // the names and records of the input before
  ResetStatementTree(statement);
  BeginScan(&statement->scan, text.c_str());
  TreeNode* root = nullptr;
  RunArmed(RP_COMMON, [&] { root = ParseStatement(statement); });
  const bool posted = statement->diag.posted != 0;
  if (root ? posted : !posted) std::abort();
  if (root) CheckTree(statement, root);
  return 0;
}
