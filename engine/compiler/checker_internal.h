// The checker's internals, shared by its files (checker*.cpp) and by nothing else.
//
// One Checker object lives for one CheckStatement call and holds the pass's state. Tree nodes
// are addressed by pointer: the node arena and the ColumnRefInfo pool never grow, so a node
// stays where it is for the whole check. Texts of the identifier pools may move when a name is
// interned, so they are copied before anything is interned.
#pragma once

#include <cstdint>
#include <string>

#include "engine/compiler/checker.h"
#include "engine/compiler/nodekinds.h"

struct ConnectionBlock;
struct StatementBlock;
struct TreeNode;
struct ColumnInfo;

namespace checker {

constexpr uint32_t kNone = 65535;

class Checker {
 public:
  Checker(StatementBlock* statement, CheckerState* state);

  // ---- frame (checker.cpp)
  void Run(TreeNode* root);
  void CheckStatementKind(TreeNode* root);
  void ResetCheckerState();
  void ResetValueDescriptor();
  void StoreValueDescriptor(TreeNode* node);
  [[noreturn]] void Raise(uint16_t messageId, uint32_t identifier = kNone);
  [[noreturn]] void RaiseNamed(uint16_t messageId, TreeNode* leafOrName);

  // ---- scopes and binding (checker.cpp)
  void PushScope();
  uint16_t PopScope();
  void BindTableRef(TreeNode* nameNode, TreeNode* correlationNode);
  bool IsCorrelationNameFree(uint32_t name);
  uint32_t ResolveQualifier(TreeNode* qualifierNode, uint32_t* secondName, uint16_t* scopeIndex);
  uint32_t ResolveColumn(TreeNode* columnNameNode, uint16_t* scopeIndex);
  TreeNode* QualifyColumnName(uint32_t qualifier, TreeNode* columnNameNode);
  void ExpandAllColumns(uint32_t table, uint32_t qualifier, TreeNode* listNode);
  TreeNode* CheckColumnName(TreeNode* node, bool inValue);
  void CheckColumnRef(TreeNode* node, bool inValue);
  void CheckStar(TreeNode* node);
  void CheckSelectAllColumns(TreeNode* node);
  void FillEmptyInsertColumns(TreeNode* list);
  void CheckInsert(TreeNode* root);
  void AddDefaultedInsertColumns(TreeNode* root);
  void AddRecomputedUpdateColumns(TreeNode* root);
  void CheckAssignment(TreeNode* node);
  void CheckTargetInSubquery(TreeNode* tableRef);
  // The base table a column reference's qualifier stands for in the scope, or 65535.
  uint32_t TableOfQualifier(uint32_t qualifier);

  // ---- dispatcher and clauses (checker_query.cpp)
  void CheckNode(TreeNode* node);
  void CheckChildren(TreeNode* node);
  void CheckQuerySpec(TreeNode* spec);
  void CheckDistinctCount(TreeNode* spec);
  void CheckSelectList(TreeNode* node);
  void CheckSelectItems(TreeNode* list);
  void CheckSelectItem(TreeNode* item);
  void CheckJoinCondition(TreeNode* on);
  void CheckGroupBy(TreeNode* groupBy);
  void CheckHaving(TreeNode* having);
  void CheckOrderBy(TreeNode* orderBy);
  void CheckSortItem(TreeNode* item);
  void CheckUnion(TreeNode* unionNode);
  void CheckAggregateSelectList(TreeNode* list);
  void CheckSelectListMarkers(TreeNode* list);
  uint16_t FindSelectItemNumber(TreeNode* ref, TreeNode* list, int16_t mark);
  uint16_t FindUngroupedSelectItem(TreeNode* list);
  TreeNode* MakeColumnNumberNode(uint16_t n);

  // ---- values and conditions (checker_values.cpp)
  void CheckValueExpr(TreeNode* node);
  void CheckArithmetic(TreeNode* node);
  void CheckAggregate(TreeNode* node);
  void CheckScalarFunction(TreeNode* function);
  void CheckConvert(TreeNode* function);
  void CheckPredicate(TreeNode* node, bool negate);
  void CheckComparison(TreeNode* node);
  int CheckOperandTypes(TreeNode* left, TreeNode* right);
  void CheckColumnContext(TreeNode* column, uint16_t scopeIndex);
  void CheckSubqueryOperand(TreeNode* predicate, TreeNode* right);
  void CheckOuterJoinCondition(TreeNode* tables, TreeNode* condition);
  void InferViewColumnType(TreeNode* node);

  // ---- result columns, cursors, plan steps, data definition (checker_results.cpp)
  void EnsureResultColumns(uint16_t n, bool grow);
  void DescribeResultColumn(TreeNode* item, uint16_t position);
  void CheckCursorSpec(TreeNode* root);
  void AddHiddenNoteidColumn(TreeNode* root);
  void CheckForUpdate(TreeNode* node);
  void CheckWhereCurrentOf(TreeNode* node);
  void CheckPositionedSetColumns(TreeNode* root);
  void CheckDataDefinition(TreeNode* root);
  void CheckColumnLength(TreeNode* typeNode);
  void CheckCreateTable(TreeNode* root);
  void CheckAlterTable(TreeNode* root);
  void CheckCreateIndex(TreeNode* root);
  void CheckCreateView(TreeNode* root);
  void CheckViewColumns(TreeNode* spec, TreeNode* columnList);
  bool IsViewQueryUpdatable(TreeNode* spec);
  void CheckDrop(TreeNode* root);
  void ClearPlanSteps();
  void RegisterPlanStep(TreeNode* node);
  bool HasMaterializeStep(uint32_t tableName);
  void ExpandView(TreeNode* root);
  void MergeViewQuery(TreeNode* spec);

  // ---- helpers
  StatementBlock* s() { return s_; }
  ConnectionBlock* c() { return c_; }
  CheckerState& st() { return *st_; }
  ColumnInfo& vd();
  TreeNode* Root();
  uint16_t RootKind();
  TreeNode* At(uint32_t offset);
  std::string TextOf(uint32_t identifier);
  uint32_t Intern(const std::string& text);
  bool SameText(uint32_t a, uint32_t b);
  uint16_t MaxVarcharLen();

 private:
  StatementBlock* s_;
  ConnectionBlock* c_;
  CheckerState* st_;
};

// Node tests shared by the files.
uint32_t LeafValue(const TreeNode* node);
// The identifier below an NK_TABLE_NAME / NK_COLUMN_NAME / NK_CORRELATION_NAME, or a leaf's
// own value; 65535 for none.
uint32_t NameOf(TreeNode* node);
int16_t TypeOf(const TreeNode* node);
// The value below a select item's NK_VALUE_EXPR (or the item's first child).
TreeNode* ItemValue(TreeNode* item);
uint16_t LengthOf(StatementBlock* statement, TreeNode* node);
// A column reference's scale (from its ColumnRefInfo); 0 for every other node.
uint16_t ScaleOf(StatementBlock* statement, TreeNode* node);
bool IsQuerySpec(const TreeNode* node);
// True when the node's child of that number has children of its own.
bool HasEntriesOf(TreeNode* node, uint16_t child);
uint16_t KindOf(const TreeNode* node);

}  // namespace checker
