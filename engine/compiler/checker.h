// Semantic checker: turns a parse tree into a checked tree.
//
// Every table reference is bound to a schema-cache table through a stack of scopes (one frame
// per SELECT block or statement, enclosing frames visible to correlated references),
// every column is qualified and typed, * lists are expanded, values and predicates get their
// types, the result columns of a SELECT are described, and the statement root becomes the
// first plan step. The first error posts one record and unwinds the whole check to the
// checker's recovery point; nothing of a refused check survives but that record.
//
// The checker's files: checker.cpp (entry, scopes, name binding, INSERT/UPDATE/DELETE targets),
// checker_query.cpp (the node dispatcher, query specifications, clauses, UNION),
// checker_values.cpp (values, scalar functions and search conditions), checker_results.cpp
// (result columns, cursors, data definition, plan steps).
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

// One table reference in scope. The statement holds an array of MaxRels of them from its
// allocation on.
struct ScopeEntry {
  uint32_t tableName;        // the base table the reference stands for (statement id)
  uint32_t secondName;       // a qualifier to use when the entry has no correlation name
  uint32_t synonymName;      // the name as written when it was a synonym, else 65535
  uint32_t correlationName;  // the alias, else 65535
  uint16_t savedBase;        // first entry of a frame: the enclosing frame's base; else 0
};

// CheckerFlags bits.
constexpr uint32_t CF_UNION = 0x1;
constexpr uint32_t CF_VIEW_ITEM_FUNCTION = 0x2;
constexpr uint32_t CF_VIEW_ITEM_AGGREGATE = 0x4;
constexpr uint32_t CF_ITEM_LIST_MARK = 0x8;  // cleared whenever a select-item list is checked
constexpr uint32_t CF_EXPRESSION_ITEM = 0x10;
constexpr uint32_t CF_SUBQUERY_PREDICATE = 0x20;
constexpr uint32_t CF_REWRITTEN = 0x40;
constexpr uint32_t CF_NO_GROUP_BY = 0x80;
constexpr uint32_t CF_UPDATABLE_VIEW = 0x100;
constexpr uint32_t CF_POSITIONED = 0x200;
constexpr uint32_t CF_PARAMETERS = 0x400;
constexpr uint32_t CF_RESET_MASK = 0x7F | CF_POSITIONED | CF_PARAMETERS | 0x800;

// Marks the checker writes into blockIndex (read signed).
constexpr int16_t MARK_CONSTANT = -100;
constexpr int16_t MARK_PARENT_RESPONSE_JOIN = -101;
constexpr int16_t MARK_GROUPING_COLUMN = -102;
constexpr int16_t MARK_VIEW_FUNCTION = -104;
constexpr int16_t MARK_VIEW_AGGREGATE = -105;
constexpr int16_t MARK_VIEW_EXPRESSION = -106;
constexpr int16_t MARK_UNION_DISTINCT = -120;

// Value of the table-kind mark.
constexpr uint16_t kBoundNoView = 0;
constexpr uint16_t kBoundPlatformView = 1;
constexpr uint16_t kBoundSqlView = 2;

constexpr uint16_t TYPE_TRUTH_VALUE = 102;

// The checker state of a statement (its group in the StatementBlock): reset when the statement
// is allocated, at the start of every pass and after every error. A clean check leaves the
// scope stack empty and the counters, lists and flags the optimizer reads.
struct CheckerState {
  uint16_t frameBase;  // index of the first entry of the current frame
  uint16_t scopeTop;   // entries in use
  uint16_t aliasCounter;
  uint16_t checkedItemCount;    // items of the select-item list checked last
  uint16_t mainAggregateCount;  // aggregates in the main select list
  uint16_t aggregateCount;      // aggregates in select lists
  uint32_t mainSelectList;      // node offset, 65535 none
  uint32_t currentSelectList;
  uint32_t outerRoot;
  uint32_t unionAllNode;
  uint32_t unionNode;
  uint16_t tableKindMark;  // kBoundNoView ...
  uint32_t flags;          // CF_...
};

// Checks the parsed statement (its root is the statement's root) and appends the root to the
// plan steps. The outcome is the statement's diagnostic area: no record means success. The
// caller arms nothing; the checker arms its own recovery point and the common one. CREATE VIEW
// is checked on a copy: the statement root is then the checked copy, with the updatability
// verdict (1 or 0) in its blockIndex, while the plan step keeps the tree as parsed, which
// carries the verdict too.
void CheckStatement(StatementBlock* statement, TreeNode* root);

// The reset of the statement's checker state: scope stack empty, counters 0, lists none, the
// pass-owned flags cleared and the two default flags set, no result columns.
void ResetCheckerState(StatementBlock* statement);

// Posts the message with the text of the statement identifier (65535: no insert text), frees
// an unbound ResultColumn array and unwinds to the checker's recovery point.
[[noreturn]] void RaiseSemanticError(StatementBlock* statement, uint16_t messageId,
                                     uint32_t identifier);

// True when the statement identifier names one of the eleven implicit columns.
bool IsImplicitColumn(StatementBlock* statement, uint32_t identifier);
