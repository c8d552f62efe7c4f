// Statement preparation: SQLPrepare, the door to the compiler, and the small statement calls
// around it (SQLNumParams, SQLDescribeParam, SQLSetCursorName, SQLGetCursorName).
//
// A prepare stores the text with ";" appended, brings the connection's schema cache up to the
// database's design, parses, checks and, for SELECT, INSERT, UPDATE and DELETE, plans the
// statement, all under the common recovery point. A statement is prepared exactly when its root
// names a node; every prepare that fails after its arguments were accepted leaves it without a
// root and without plan steps, so neither the plan before nor a half-built one can run.
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

// The longest text a prepare takes: the buffer holds it, ';' and the terminator, and its length
// has to fit the 16 bits that the engine keeps text lengths in.
constexpr uint32_t kMaxStatementTextLength = 65533;
// Cursor names hold at most this many characters.
constexpr uint32_t kMaxCursorNameLength = 32;

// The statement class of a statement that holds a catalog result.
constexpr uint8_t kCatalogResultClass = 'C';

// True when the statement was prepared: its root names a node of a text that got through, and
// it holds no catalog result.
bool IsPrepared(const StatementBlock* statement);
// True when the statement holds a catalog result (rows the catalog functions made).
bool IsCatalogResult(const StatementBlock* statement);

// True when the root node has a statement kind (not 0).
bool HasStatementKind(const TreeNode* root);
// False when another statement of the same connection carries exactly this cursor name
// (compared with case); statements without a name are passed over.
bool IsCursorNameUnique(StatementBlock* statement, const char* name);
// The n-th (from 1) NK_PARAMETER node below the root in pre-order; null when there are fewer.
TreeNode* FindParameterMarker(StatementBlock* statement, TreeNode* root, uint16_t n);
