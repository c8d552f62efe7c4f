// What the optimizer's files share (see optimizer.h); not for other modules.
#pragma once

#include <cstdint>

#include "engine/compiler/optimizer.h"

struct StatementBlock;
struct TreeNode;

namespace optimizer {

constexpr uint32_t kNone = 65535;
constexpr int16_t kNoBlock = -1;

// ---- workspace and registration (optimizer.cpp)

// Posts the id (23201) on the statement, releases the workspace and leaves through the
// optimizer's recovery point.
[[noreturn]] void RaiseOptimizerError(StatementBlock* statement, uint16_t messageId);

// Pool entries by offset. The pools move when they grow: never keep one of these pointers
// across an allocation of the same pool.
ColumnList* ListAt(StatementBlock* statement, uint32_t offset);
ColumnUse* UseAt(StatementBlock* statement, uint32_t offset);
// The pool-16 offset of list `number` of a run starting at `first`.
inline uint32_t ListOffset(uint32_t first, uint16_t number) {
  return first + static_cast<uint32_t>(number) * sizeof(ColumnList);
}
uint32_t AllocColumnLists(StatementBlock* statement, uint16_t n);
void AddColumnUse(StatementBlock* statement, uint32_t name, TreeNode* node, uint32_t list,
                  uint8_t letter, uint8_t flag);

void RegisterQueryBlock(StatementBlock* statement, TreeNode* node);
void RecordColumnUses(StatementBlock* statement, TreeNode* node, uint16_t clause);
// The entry of the correlation name in the block or its enclosing blocks; null when none.
JoinPlanEntry* FindJoinPlanEntry(StatementBlock* statement, uint32_t correlationName,
                                 int16_t block);
uint8_t ClauseLetter(uint16_t clause);
// The QueryBlock the next registration gets; 23201 when the array is full.
QueryBlock* NextQueryBlock(StatementBlock* statement);

// Column references: the qualifier's and the column's statement ids.
uint32_t QualifierOf(TreeNode* columnRef);
uint32_t ColumnNameOf(TreeNode* columnRef);
// The value below an NK_VALUE_EXPR (or the node itself for anything else).
TreeNode* OperandValue(TreeNode* operand);
// The first select item of a SELECT block, and the value below its NK_VALUE_EXPR.
TreeNode* FirstSelectItem(TreeNode* spec);
TreeNode* FirstSelectItemValue(TreeNode* spec);
bool HasClauseEntries(TreeNode* spec, uint16_t child);
// The connection's database has a full-text index (as learned at the first WHERE).
bool IsFullTextDatabase(StatementBlock* statement);

// ---- predicate analysis (optimizer_predicates.cpp)

void AnalyzePredicate(StatementBlock* statement, TreeNode* node, uint16_t clause);
void BuildPartnerLists(StatementBlock* statement, uint16_t tableCount);
void AnalyzeOrderBy(StatementBlock* statement, TreeNode* queryExpression, TreeNode* lastChild);
bool IsUnderOr(TreeNode* node);
bool IsResponseFormPair(const JoinPlanEntry& parent, const JoinPlanEntry& child);

// ---- subquery rewrites (optimizer_subquery.cpp)

void RewriteExists(StatementBlock* statement, TreeNode* exists);
void RewriteQuantified(StatementBlock* statement, TreeNode* quantifier, TreeNode* subquery);
bool IsMaterializedTarget(StatementBlock* statement, uint16_t step, uint32_t tableName);

// ---- access methods (optimizer_access.cpp) and join order (joinorder.cpp)

void ChooseAccessMethods(StatementBlock* statement, uint16_t step);
void ChooseJoinOrder(StatementBlock* statement, uint16_t step);

}  // namespace optimizer
