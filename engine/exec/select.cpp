// SELECT execution. See select.h.
//
// The file runs in the order a SELECT step does: the row buffer, the step and its blocks, the
// opening of each table's scan, the nested-loop join and the row writer.
//
// State that must outlive a suspension (the cursors, the current rows in the ColumnSlots, the
// outer join's progress over its optional table) lives in the QueryTables and the statement,
// never in locals: a suspension leaves every frame of the join by a jump.
#include "engine/exec/select.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/formulagen.h"
#include "engine/exec/rowaction.h"
#include "engine/exec/temptable.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/recordread.h"

namespace {

constexpr uint8_t kTagIndexView = 'I';
constexpr uint8_t kTagUniqueIndexView = 'U';
constexpr uint32_t kFullTextPending = 99;

// The optional table's progress over the entries read for the current outer row, in its
// executorWord2 (cleared at every fresh scan of the table).
constexpr uint32_t kOuterMatched = 0x1;  // an entry passed the ON condition
constexpr uint32_t kOuterNullRow = 0x2;  // the NULL row was made for this outer row

[[noreturn]] void Fail(StatementBlock* s, uint16_t messageId) {
  RaiseExecError(s, messageId);
  // Only an informational platform failure comes back; none of these is one.
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

bool HasOwnRecord(const StatementBlock* s) { return s->diag.posted > s->diag.foreignPosted; }

QueryBlock& BlockAt(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount || block >= s->subquerySlots)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryBlocks[block];
}

QueryTable& TableAt(StatementBlock* s, uint32_t index) {
  if (index >= s->plan.placedTableCount || index >= s->queryTableSlots)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryTables[index];
}

uint32_t OffsetOf(const TreeNode* node) { return node ? node->offset : kNodeNone; }

TreeNode* Unwrap(TreeNode* node) {
  while (node && node->kind == NK_VALUE_EXPR && node->childCount == 1)
    node = GetChildNode(node, 1);
  return node;
}

// The first execution after preparation binds and splits; later executions reuse its work.
bool FirstExecution(const StatementBlock* s) { return s->freshExecution != 0; }

bool IsTopLevel(const QueryBlock& b) { return b.enclosingBlock < 0; }

// The inner table of the block's LEFT OUTER JOIN: the last member of the outer join's group.
bool IsOptionalTable(const QueryTable& t) {
  return t.outerJoinMember && t.outerJoinLast && !t.outerJoinFirst;
}

const char* TableNameText(StatementBlock* s, const QueryTable& t) {
  return GetStatementIdentifier(s, t.tableName);
}

const char* ViewNameText(StatementBlock* s, const QueryTable& t) {
  // A view read through its copy reads the index view over the copy.
  if (t.sharing && !t.temporaryTable) return TableNameText(s, t);
  return t.indexViewName == kOffsetNone ? nullptr : GetStatementIdentifier(s, t.indexViewName);
}

// Record reading finds a table's slots through the pool's address, which moves when the pool
// grows.
void PointAtPlanValues(StatementBlock* s, const QueryTable& t) {
  if (t.columnSlots != kSlotLinkEnd) ColumnSlotAt(s, t.columnSlots);
  s->context.planValueBlock = s->plan18.base;
}

// A table read through its copy reads the temporary database.
void PointAtTableDatabase(StatementBlock* s, const QueryTable& t) {
  s->context.dataDatabase = t.temporaryTable ? s->tempDatabase : t.databaseHandle;
}


TreeNode* SelectItemsOf(StatementBlock* s, const QueryBlock& b) {
  TreeNode* items = GetSelectItemList(NodeAtOffset(s, b.node));
  if (!items) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return items;
}

// A block that aggregates without GROUP BY: its rows feed the running values, and it gives
// one row of its own when its first table is done.
bool AggregatesWithoutGroups(const QueryBlock& b) {
  // A block reading its DISTINCT, UNION or ORDER BY table back reads finished rows.
  if (b.tempRead != 0 && b.tempRead != kTempForGroupBy) return false;
  return b.groupByItemCount == 0 && (b.aggregateCount != 0 || b.distinctAggregateCount != 0);
}

bool Holds(StatementBlock* s, uint32_t condition);

// The end of an aggregating block without GROUP BY: its one row, also when no row reached it
// (COUNT 0, every other aggregate no value, whatever an earlier run left in the values). A
// nested block leaves its values to the predicate that reads them. 100, or -1 when the row
// cannot be written.
int16_t FinishAggregateBlock(StatementBlock* s, uint16_t block) {
  if (BlockAt(s, block).distinctValueSlots != kSlotLinkEnd) FinishDistinctAggregates(s, block);
  QueryBlock& b = BlockAt(s, block);
  if (b.firstRow) ClearAggregates(s, block);
  if (!IsTopLevel(b)) return 100;
  // HAVING without GROUP BY keeps or drops the block's one row.
  if (!Holds(s, b.havingCondition)) return 100;
  if (s->currentStepKind != NK_SELECT) FailNotBuilt("rows of data-changing statements");
  // The one row goes where the block's rows go: a UNION's table, the ORDER BY table, the result.
  const int16_t rc = EmitBlockRow(s, block, -1);
  return rc == 0 ? 100 : rc;
}

// What needs the temporary objects, subqueries or data changes is refused before any scan is
// opened, so that nothing is left open behind the refusal.
void RefuseUnbuiltBlock(StatementBlock* s, uint16_t block) {
  const QueryBlock& b = BlockAt(s, block);
  // DISTINCT applies to the rows of the groups, which the GROUP BY read emits one by one.
  if (b.distinct && b.groupByItemCount != 0) FailNotBuilt("SELECT DISTINCT with GROUP BY");
  // IN, EXISTS, ANY and ALL hold or not whatever the duplicates; a basic comparison's one value
  // would need them removed first.
  if (b.distinct && !IsTopLevel(b) && IsComparisonKind(b.subqueryPredicateKind))
    FailNotBuilt("SELECT DISTINCT in a subquery of a comparison");
  // A subquery's one aggregate row is read by its predicate, which knows no HAVING.
  if (b.havingCondition != kOffsetNone && !IsTopLevel(b) && b.groupByItemCount == 0)
    FailNotBuilt("HAVING in a subquery without GROUP BY");
  if (s->currentStepKind != NK_SELECT) FailNotBuilt("rows of data-changing statements");
}

// ---- the row writer's room

// The most room one row of the statement's result takes: every ResultColumn entry, the visible
// columns and the hidden ones after them (the fetch reads the hidden note id from the row).
uint32_t ResultRowRoom(StatementBlock* s) {
  const auto* columns = static_cast<const ResultColumn*>(s->resultColumns);
  uint32_t room = columns ? RowRoom(columns, s->resultEntryCount) : kRowHeaderSize;
  return std::max(room, s->rows.maxRowLength);
}

// The scratch text of one row write: the row buffer's own, kept from row to row, so that a row
// costs no allocation. A row written while another is (none is known to be) takes one of its own,
// freed on every way out, the suspension's jump included.
class ScratchText {
 public:
  ScratchText(RowBufferGroup* rows, uint32_t size) : rows_(rows) {
    if (!rows_->scratchBusy) {
      text_ = RowScratchText(rows_, size);
      if (text_) rows_->scratchBusy = 1;
      return;
    }
    rows_ = nullptr;
    own_ = AllocMemHandle(kMemFlagsMovableZeroed, size);
    text_ = own_ ? static_cast<char*>(LockMemHandle(own_)) : nullptr;
  }
  ~ScratchText() {
    if (rows_ && text_) rows_->scratchBusy = 0;
    FreeMemHandleVar(&own_);
  }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  char* text() const { return text_; }

 private:
  RowBufferGroup* rows_;
  MemHandle own_ = 0;
  char* text_ = nullptr;
};

uint32_t ScratchTextSize(StatementBlock* s) {
  uint32_t size = std::max<uint32_t>({GetValueBufferSize(s, SQL_LONGVARCHAR),
                                      GetValueBufferSize(s, SQL_VARCHAR),
                                      GetValueBufferSize(s, SQL_DATE),
                                      GetValueBufferSize(s, SQL_BIT)});
  return size + 2;
}

// A value the evaluators could not compute is a failure of the statement, never a NULL. The
// evaluation posted why (recordsBefore: the engine's records before it began); one that posted
// nothing could not have its scratch memory.
void CheckEvaluation(StatementBlock* s, uint16_t result, uint16_t recordsBefore) {
  if (result == kEvalValue || result == kEvalCutText || result == kEvalNoValue) return;
  if (EngineRecordCount(&s->diag) == recordsBefore) Fail(s, MSG_INSUFFICIENT_MEMORY);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// Whether the condition holds for the current row (an absent one holds). A condition without a
// value is false; one the evaluators could not compute fails the statement, so that no row is
// dropped or kept by a failure.
bool Holds(StatementBlock* s, uint32_t condition) {
  if (condition == kNodeNone) return true;
  TreeNode* node = NodeAtOffset(s, condition);
  if (!node) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const uint16_t recordsBefore = EngineRecordCount(&s->diag);
  int16_t result = EvalPredicate(s, node);
  if (result == 1) return true;
  if (result == 0 || result == static_cast<int16_t>(kEvalNoValue)) return false;
  CheckEvaluation(s, kEvalNoScratch, recordsBefore);
  return false;
}

// Writes one value of the column; false when the row's room cannot take it.
bool PutValue(StatementBlock* s, RowWriter* writer, const ResultColumn& column,
              TreeNode* expression, char* scratch, uint32_t scratchSize) {
  const bool numericColumn = IsNumericSqlType(column.sqlType);
  if (numericColumn != IsNumericSqlType(static_cast<int16_t>(expression->type)))
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  // A value that cannot be computed fails the row: its reason is the statement's failure.
  EvalFailureReports reasons(s, true);
  const uint16_t recordsBefore = EngineRecordCount(&s->diag);
  if (numericColumn) {
    double value = 0;
    uint16_t result = EvalNumeric(s, expression, &value);
    CheckEvaluation(s, result, recordsBefore);
    const bool decimal = column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL;
    if (result == kEvalNoValue) return decimal ? PutRowNullText(writer) : PutRowNullNumber(writer);
    if (!decimal) return PutRowNumber(writer, value);
    char text[kDoubleFullTextSize];
    int32_t length = FormatDoubleFull(value, text, column.scale);
    // A number without a decimal form (not finite) has no value.
    if (length <= 0) return PutRowNullText(writer);
    return PutRowText(writer, text, static_cast<uint32_t>(length), static_cast<uint32_t>(length),
                      false);
  }
  scratch[0] = '\0';
  uint16_t result = EvalText(s, expression, scratch);
  CheckEvaluation(s, result, recordsBefore);
  if (result == kEvalNoValue) return PutRowNullText(writer);
  scratch[scratchSize - 1] = '\0';
  return PutRowText(writer, scratch, static_cast<uint32_t>(std::strlen(scratch)), column.length,
                    result == kEvalCutText);
}

// ---- opening the scans

// The block's WHERE condition, none when it has none.
TreeNode* WhereConditionOf(StatementBlock* s, const QueryBlock& b) {
  return b.whereCondition == kOffsetNone ? nullptr : NodeAtOffset(s, b.whereCondition);
}

// The first execution's analysis of the table's share of the WHERE condition.
void SplitCondition(StatementBlock* s, uint16_t block, QueryTable& t) {
  QueryBlock& b = BlockAt(s, block);
  TreeNode* where = WhereConditionOf(s, b);
  TreeNode *formula = nullptr, *engine = nullptr, *subquery = nullptr;
  TreeNode* whole = SplitTableCondition(s, where, &t, &formula, &engine, &subquery);
  if (t.fullTextKey == kFullTextPending) t.fullTextKey = 1;
  if (!IsTopLevel(b)) {
    // The link to the outer row may build nodes, and the arena may move with them.
    const uint32_t formulaAt = OffsetOf(formula), subqueryAt = OffsetOf(subquery);
    AddSubqueryLinkCondition(s, NodeAtOffset(s, b.node), &whole, &engine, &t);
    formula = NodeAtOffset(s, formulaAt);
    subquery = NodeAtOffset(s, subqueryAt);
  }
  const bool optional = b.outerJoin && IsOptionalTable(t);
  // The ON condition decides whether an entry of the optional table joins the outer row, so the
  // whole of it is tested there: a part that reads only the outer table still decides.
  t.outerJoinPart = optional ? b.outerJoinCondition : kNodeNone;
  if (optional) {
    // The WHERE condition applies to the joined row, the NULL row included: an entry that the
    // condition refuses still counts as a match, so nothing of it may narrow the scan.
    formula = nullptr;
  } else if (formula && !t.sharing &&
             (t.accessMethod == kAccessScan || t.accessTag == kTagIndexView ||
              t.accessTag == kTagUniqueIndexView)) {
    // The platform evaluates the formula part; the engine keeps the rest.
    t.formulaPart = OffsetOf(formula);
    t.enginePart = OffsetOf(engine);
    t.subqueryPart = OffsetOf(subquery);
    t.rowCondition = OffsetOf(AndConditions(s, engine, subquery));
    return;
  }
  t.rowCondition = OffsetOf(whole);
  t.formulaPart = OffsetOf(formula);
  t.enginePart = OffsetOf(engine);
  t.subqueryPart = OffsetOf(subquery);
}

bool PushesFormula(const QueryTable& t) {
  return !t.sharing && t.formulaPart != kNodeNone &&
         (t.accessMethod == kAccessScan || t.accessTag == kTagIndexView ||
          t.accessTag == kTagUniqueIndexView);
}

// The formula text of the table's pushed part into buffer; a scan never runs without it.
void TranslateFormula(StatementBlock* s, const QueryTable& t, char* buffer) {
  buffer[0] = '\0';
  if (!PushesFormula(t)) return;
  TreeNode* formula = NodeAtOffset(s, t.formulaPart);
  if (!formula) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  if (TranslateCondition(s, formula, buffer, kFormulaBufferSize, t.fullTextKey != 0) == 0) return;
  buffer[0] = '\0';
  if (!HasOwnRecord(s)) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// The members of a universal relation read one view over every note record: the block's first
// member makes it, the later ones read it under its name. 0, or -1 after an error.
int16_t ShareUniversalView(StatementBlock* s, const QueryBlock& b, uint32_t i) {
  QueryTable& t = TableAt(s, i);
  if (i == b.firstQueryTable)
    return CreateUniversalView(s, &t, static_cast<uint16_t>(i), b.tableCount);
  const QueryTable& first = TableAt(s, b.firstQueryTable);
  t.tableName = first.tableName;
  t.indexViewName = first.indexViewName;
  t.databaseHandle = first.databaseHandle;
  t.inTempDatabase = first.inTempDatabase;
  t.sharing = 1;
  t.accessTag = kAccessTagNone;
  return 0;
}

// ---- the join

int16_t JoinRest(StatementBlock* s, uint16_t block, uint16_t i, uint32_t* decided);

// The current row of table i is complete: the row action at the block's last table, else the
// next table.
int16_t Descend(StatementBlock* s, uint16_t block, uint16_t i, uint32_t* decided) {
  *decided = 0;
  const QueryBlock& b = BlockAt(s, block);
  if (i + 1u >= static_cast<uint32_t>(b.firstQueryTable) + b.tableCount)
    return ProcessJoinedRow(s, block, i, decided);
  // A subquery is decided by the row that decides it, at whatever table that row completes;
  // a result of 0 alone decides nothing (NOT IN and ALL give it for a row that passes).
  if (!IsTopLevel(b)) {
    int16_t rc = JoinRest(s, block, static_cast<uint16_t>(i + 1), decided);
    PointAtTableDatabase(s, TableAt(s, i));
    return rc;
  }
  int16_t rc = JoinNextRow(s, block, static_cast<uint16_t>(i + 1));
  // The rows of an INSERT's source stop at their first row.
  if (rc == 0 && s->rootKind == NK_INSERT && block > 1) *decided = 1;
  PointAtTableDatabase(s, TableAt(s, i));
  return rc;
}

// The result of a subquery run that no row decided: NOT IN and ALL hold (0), also over no row;
// a basic comparison holds when its row matched (outcome 0); IN, ANY and EXISTS do not (100).
int16_t UndecidedSubquery(const QueryBlock& b, int16_t outcome) {
  const uint16_t kind = b.subqueryPredicateKind;
  if (kind == NK_NOT || kind == NK_ALL) return 0;
  return outcome;
}

// The NULL row of the optional table for the current outer row, joined when the table's row
// condition holds for it.
int16_t ContinueWithNullRow(StatementBlock* s, uint16_t block, uint16_t i, uint32_t* decided) {
  QueryTable& t = TableAt(s, i);
  t.executorWord2 |= kOuterNullRow;
  NullTableRow(s, &t);
  t.currentNoteId = 0;
  *decided = 0;
  if (!Holds(s, t.rowCondition)) return 100;
  return Descend(s, block, i, decided);
}

}  // namespace

// ---- the row buffer

int16_t AllocRowBuffer(StatementBlock* statement) {
  RowBufferGroup& rows = statement->rows;
  rows.writeOffset = 0;
  rows.currentRow = -1;
  rows.rowsInBuffer = 0;
  rows.moreRows = 0;
  // A buffer made for narrower rows (an earlier statement on the handle) is made again: one
  // row of the most room always fits.
  if (!EnsureRowBuffer(&rows, RowBufferSizeFor(ResultRowRoom(statement))))
    Fail(statement, MSG_INSUFFICIENT_MEMORY);
  return 0;
}

// ---- the step and its blocks

int16_t ExecSelect(StatementBlock* statement, TreeNode* select) {
  AllocRowBuffer(statement);
  int16_t rc;
  if (!statement->executionOpen) {
    // A fresh run starts with every block reading its own tables, whatever an earlier run of
    // the prepared statement left behind.
    ResetTempReads(statement);
    TreeNode* query = GetChildNode(select, 1);
    if (!query) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    rc = OpenSelect(statement, query);
    if (rc == -1) return -1;
  } else {
    rc = RunSelect(statement, 0);
  }
  if (rc == 100) rc = 0;
  if (rc == -1) return -1;
  // The ORDER BY table: a sorted read that this run resumed has ended now (a suspension would
  // have left by the jump); a filled table is read back in key order.
  if (statement->queryBlocks[0].tempRead == kTempForOrderBy)
    return EndTempTableRead(statement, 0) != 0 ? 1 : rc;
  if (statement->planClauses.orderByTable >= 0 &&
      statement->planClauses.orderByDerivedSelect != kOffsetNone) {
    const int16_t sorted = ReadSortedTable(statement);
    return sorted != 0 ? sorted : rc;
  }
  return rc;
}

namespace {

// A subquery runs from inside the join, the first time perhaps during a later fetch: the
// select lists and ON conditions of the condition's subqueries are bound with the statement's
// own, on its first execution. (Their WHERE conditions are bound with the condition.)
void BindSubqueryBlocks(StatementBlock* s, TreeNode* condition) {
  std::vector<uint16_t> blocks;
  for (TreeNode* q = FindNextNodeOfKind(condition, NK_QUERY_SPEC, nullptr); q;
       q = FindNextNodeOfKind(condition, NK_QUERY_SPEC, q))
    blocks.push_back(uint16_t{q->blockIndex});  // a copy: the node's fields are packed
  for (uint16_t block : blocks) {
    QueryBlock& b = BlockAt(s, block);
    if (IsTopLevel(b)) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    BindSelectList(s, block, SelectItemsOf(s, b));
    if (b.outerJoin)
      if (TreeNode* on = NodeAtOffset(s, BlockAt(s, block).outerJoinCondition))
        BindConditionRelations(s, block, on);
    // The columns HAVING reads are written into the GROUP BY table with the rest.
    if (BlockAt(s, block).groupByItemCount != 0)
      if (TreeNode* having = NodeAtOffset(s, BlockAt(s, block).havingCondition))
        BindConditionRelations(s, block, having);
  }
}

// One run of a subquery block: its scans are opened on its first run of the execution (also
// when a table of it had no entry then, so that a later run finds every table open), later
// runs read every table afresh from its first entry.
int16_t RunSubquery(StatementBlock* s, uint16_t block) {
  QueryBlock& b = BlockAt(s, block);
  RefuseUnbuiltBlock(s, block);
  bool open = true;
  for (uint32_t i = b.firstQueryTable; i < static_cast<uint32_t>(b.firstQueryTable) + b.tableCount;
       ++i)
    if (!TableAt(s, i).opened) open = false;
  if (!open) {
    int16_t rc = OpenTableScan(s, block, b.firstQueryTable);
    if (rc == 100) return UndecidedSubquery(BlockAt(s, block), 100);
    if (rc != 0) return rc;
  }
  QueryBlock& run = BlockAt(s, block);
  // Each run folds its own DISTINCT values and groups (a correlated subquery's differ from row
  // to row).
  if (run.distinctValueSlots != kSlotLinkEnd && run.groupByItemCount == 0)
    CreateDistinctValuesTable(s, block);
  const bool groups = run.groupByItemCount != 0 && !run.grouped;
  if (groups && BuildTempSelect(s, block, NodeAtOffset(s, run.node), kTempForGroupBy,
                                &run.tempSelect, &run.tempQueryTable) != 0)
    return -1;
  int16_t rc = JoinNextRow(s, block, BlockAt(s, block).firstQueryTable);
  if (groups && rc != -1) rc = ReadGroupTable(s, block);
  return rc;
}

}  // namespace

int16_t OpenSelect(StatementBlock* statement, TreeNode* query) {
  if (query->kind == NK_UNION) {
    if (PrepareUnionTable(statement, query) != 0) return -1;
    return OpenUnion(statement, query);
  }
  if (query->kind != NK_QUERY_SPEC) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  uint16_t block = query->blockIndex;
  QueryBlock& b = BlockAt(statement, block);
  ResetBlockRun(statement, block);
  if (FirstExecution(statement))
    if (TreeNode* where = WhereConditionOf(statement, b)) {
      const uint32_t whereAt = where->offset;
      BindConditionRelations(statement, block, where);
      BindSubqueryBlocks(statement, NodeAtOffset(statement, whereAt));
    }
  return RunSelect(statement, block);
}

int16_t OpenUnion(StatementBlock* statement, TreeNode* unionNode) {
  TreeNode* terms = GetChildNode(unionNode, 1);
  if (!terms || terms->childCount != 2) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  for (uint16_t k = 1; k <= 2; ++k) {
    TreeNode* member = GetChildNode(terms, k);
    if (!member) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    if (OpenSelect(statement, member) == -1) return -1;
  }
  return MergeUnion(statement, unionNode);
}

int16_t RunSelect(StatementBlock* statement, uint16_t block) {
  QueryBlock& b = BlockAt(statement, block);
  if (!IsTopLevel(b)) return RunSubquery(statement, block);
  const bool resumed = statement->executionOpen != 0;
  if (!resumed) {
    if (FirstExecution(statement)) BindSelectList(statement, block, SelectItemsOf(statement, b));
    // A member of a UNION gives its rows to the union, never an answer of its own.
    if (!statement->planClauses.unionMark && AnswerMaxNoteId(statement, b.firstQueryTable) == 0)
      return 100;
    RefuseUnbuiltBlock(statement, block);
    if (FirstExecution(statement) && b.outerJoin)
      if (TreeNode* on = NodeAtOffset(statement, b.outerJoinCondition))
        BindConditionRelations(statement, block, on);
    if (FirstExecution(statement) && (b.groupByItemCount != 0 || b.aggregateCount != 0 ||
                                      b.distinctAggregateCount != 0))
      if (TreeNode* having = NodeAtOffset(statement, b.havingCondition)) {
        BindConditionRelations(statement, block, having);
        // A DISTINCT aggregate of HAVING alone gets its argument copy too (the select list
        // made none).
        if (b.groupByItemCount == 0 && b.distinctAggregateCount == 0)
          CopyDistinctAggregateSlots(statement, block);
      }
    // A member of a UNION writes its rows into the union's table, also the one row of an
    // aggregate over no row, which the scan's open may give: its columns are bound first.
    if (statement->planClauses.unionMark && b.unionEntry >= 0 &&
        BindUnionColumns(statement, block) != 0)
      return -1;
    int16_t rc = OpenTableScan(statement, block, b.firstQueryTable);
    if (rc != 0) return rc;
    if (b.distinctValueSlots != kSlotLinkEnd && b.groupByItemCount == 0)
      CreateDistinctValuesTable(statement, block);
    // The temporary table the block's rows go to, first match wins. A block that aggregates
    // without GROUP BY gives one row: neither duplicates nor an order to make.
    if (b.distinct && !AggregatesWithoutGroups(b) &&
        !TableAt(statement, b.firstQueryTable).distinctDelivered) {
      if (BuildTempSelect(statement, block, NodeAtOffset(statement, b.node), kTempForDistinct,
                          &b.tempSelect, &b.tempQueryTable) != 0)
        return -1;
    } else if (b.groupByItemCount != 0 && !b.grouped) {
      // The rows are read back group by group (a UNION's columns and the ORDER BY table are
      // then bound to the groups).
      if (BuildTempSelect(statement, block, NodeAtOffset(statement, b.node), kTempForGroupBy,
                          &b.tempSelect, &b.tempQueryTable) != 0)
        return -1;
    } else if (block == 0 && !statement->planClauses.unionMark &&
               statement->planClauses.orderByCount != 0 &&
               b.groupByItemCount == 0 && !AggregatesWithoutGroups(b)) {
      uint32_t derived = kOffsetNone;
      uint16_t index = 0;
      if (BuildTempSelect(statement, 0, NodeAtOffset(statement, b.node), kTempForOrderBy,
                          &derived, &index) != 0)
        return -1;
      statement->planClauses.orderByTable = static_cast<int16_t>(index);
      statement->planClauses.orderByDerivedSelect = derived;
    }
  }
  int16_t rc = JoinNextRow(statement, block, BlockAt(statement, block).firstQueryTable);
  QueryBlock& ran = BlockAt(statement, block);
  // A read of a temporary table that a suspension interrupted ends here (the sorted read's
  // end is ExecSelect's); it is never read a second time.
  if (ran.tempRead == kTempForOrderBy) return rc;
  if (ran.tempRead != 0) {
    if (rc == -1) return -1;
    return EndTempTableRead(statement, block) != 0 ? 1 : rc;
  }
  if (resumed) return rc;
  if (rc != -1 && ran.distinct && ran.tempQueryTable != kTempTableNone)
    rc = ReadDistinctTable(statement, block);
  else if (rc != -1 && ran.groupByItemCount != 0 && !ran.grouped &&
           ran.tempQueryTable != kTempTableNone)
    rc = ReadGroupTable(statement, block);
  return rc;
}

int16_t BindUnionColumns(StatementBlock* statement, uint16_t block) {
  QueryBlock& b = BlockAt(statement, block);
  if (b.unionEntry < 0 || b.unionEntry >= statement->plan.unionEntryCount)
    Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  const QueryTable& t = TableAt(statement, statement->unions[b.unionEntry].tableWord);
  Children items(SelectItemsOf(statement, b));
  uint32_t at = t.columnSlots;
  for (uint16_t k = 0; k < t.columnSlotCount; ++k) {
    TreeNode* item = items.Next();
    TreeNode* value = item ? GetChildNode(item, 1) : nullptr;
    ColumnSlot* slot = ColumnSlotAt(statement, at);
    if (!value || !slot) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    // The union's column takes this member's value when the member's row is written.
    slot->unusedWord = value->offset;
    at = slot->nextSlot;
  }
  return 0;
}

int16_t AnswerMaxNoteId(StatementBlock* statement, uint16_t firstTable) {
  const uint32_t noteId = statement->lastInsertNoteId;
  const uint32_t tableId = statement->lastInsertTableId;
  statement->lastInsertNoteId = 0;
  statement->lastInsertTableId = kTableIdNone;
  if (noteId == 0 || tableId == kTableIdNone || statement->rootKind != NK_SELECT) return 100;
  const QueryTable& t = TableAt(statement, firstTable);
  const QueryBlock& b = BlockAt(statement, t.block);
  if (b.tableCount != 1 || b.whereCondition != kOffsetNone || b.groupByItemCount != 0) return 100;
  TreeNode* items = SelectItemsOf(statement, b);
  if (items->childCount != 1) return 100;
  TreeNode* max = Unwrap(GetChildNode(GetChildNode(items, 1), 1));
  if (!max || max->kind != NK_MAX) return 100;
  TreeNode* argument = GetChildNode(max, 1);
  if (argument && argument->kind == NK_ALL_ROWS) argument = Unwrap(GetChildNode(argument, 1));
  if (!argument || argument->kind != NK_COLUMN_REF) return 100;
  const char* column = GetStatementIdentifier(statement, GetSecondChildValue(argument));
  const char* table = TableNameText(statement, t);
  const char* inserted = GetIdentifierText(statement->connection, tableId);
  if (!column || std::strcmp(column, "NoteID") != 0 || !table || !inserted ||
      std::strcmp(table, inserted) != 0)
    return 100;
  AggregateEntry* entry = AggregateEntryAt(statement, max->auxLink);
  if (!entry || !entry->valueBuffer) return 100;
  double value = static_cast<double>(noteId);
  std::memcpy(entry->valueBuffer, &value, sizeof value);
  entry->noValue = 0;
  // The only row of the answer: a final row, so that no suspension ever resumes a scan that
  // was never opened.
  return AppendResultRow(statement, items, -1) == 0 ? 0 : -1;
}

// ---- opening the scans

int16_t OpenTableScan(StatementBlock* statement, uint16_t block, uint16_t firstTable) {
  QueryBlock& b = BlockAt(statement, block);
  const uint32_t end = static_cast<uint32_t>(b.firstQueryTable) + b.tableCount;
  char formula[kFormulaBufferSize];
  for (uint32_t i = firstTable; i < end; ++i) {
    QueryTable& t = TableAt(statement, i);
    if (t.opened) continue;
    if (i >= statement->plan.tableCount) FailNotBuilt("temporary tables");
    if (t.chainDepth != 0 || t.parentTable >= 0) FailNotBuilt("parent-response chains");
    if ((FirstExecution(statement) || statement->parameterMarkerCount > 0) &&
        !t.temporaryTable && !t.universal)
      PrepareKeyValues(statement, &t);
    // The universal view is made on every fresh run: the close of the plan drops it.
    if (t.universal && ShareUniversalView(statement, b, i) != 0) return -1;
    if (FirstExecution(statement)) {
      if (statement->rootKind == NK_INSERT && block > 1) FailNotBuilt("INSERT ... SELECT");
      SplitCondition(statement, block, t);
    }
    // A view kept from an earlier execution selects by the parameter values of then: it is made
    // afresh for the values of now.
    if (statement->parameterMarkerCount > 0 && !t.temporaryTable && !t.universal &&
        IsMadeTempIndexTag(t.accessTag))
      DropTempIndexView(statement, &t, 0);
    TranslateFormula(statement, t, formula);
    if (!t.fullTextKey && !t.temporaryTable && !t.universal &&
        (t.accessTag == kTagIndexView || t.accessTag == kTagUniqueIndexView)) {
      if (CreateTempIndexView(statement, &t, formula) != 0) {
        DropTempIndexViews(statement, statement->plan.placedTableCount, 0);
        RaiseExecError(statement, MSG_PLATFORM_ERROR);
        return 1;
      }
      formula[0] = '\0';
    }
    const char* tableName = TableNameText(statement, t);
    // A table to be copied is read as it is, its index view made over the copy afterwards.
    const char* viewName = !t.temporaryTable ? ViewNameText(statement, t)
                           : t.sharing       ? tableName
                                             : nullptr;
    if (t.sharing ? t.childTable < 0
                  : !viewName && t.databaseHandle == statement->connection->databaseHandle &&
                        formula[0] == '\0')
      t.cursorCacheState = 1;
    int16_t rc = 0;
    if (t.cursorCacheState != 1 || TakeCachedScan(statement, &t) != 1) {
      t.cursor.fullTextFlag = t.fullTextKey;
      // A table to be copied is opened where its rows are: the copy is made from this cursor.
      // A view the statement made in its temporary database (the connection may not write
      // design) is found there, over the rows of the table's own database.
      statement->context.dataDatabase = t.databaseHandle;
      const uint32_t design = statement->context.designDatabase;
      if (t.inTempDatabase) statement->context.designDatabase = statement->tempDatabase;
      rc = OpenDocumentCursor(&statement->context, tableName, viewName,
                              formula[0] ? formula : nullptr, t.collationNumber, &t.cursor);
      statement->context.designDatabase = design;
    }
    if (rc == -1) {
      RaiseExecError(statement, MSG_PLATFORM_ERROR);
      return 1;
    }
    // A table read through a copy of its rows: the copy is made now and read from here on.
    if (t.temporaryTable && (rc == 0 || rc == 1)) {
      const int16_t copied = CreateTempTable(statement, &t, 0);
      if (copied == 1) return 1;
      if (copied == 100) rc = 100;
    }
    if (rc == 100) {
      t.opened = 1;
      // An empty optional table still joins: every outer row gets its NULL row.
      if (b.outerJoin && IsOptionalTable(t)) continue;
      b.opened = 1;
      // No row can reach the block: an aggregating one still gives its row.
      if (AggregatesWithoutGroups(b)) return FinishAggregateBlock(statement, block);
      return 100;
    }
    if (rc != 0 && rc != 1) return rc;
    t.opened = 1;
  }
  b.opened = 1;
  return 0;
}

// ---- the join

int16_t JoinNextRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex) {
  uint32_t decided = 0;
  return JoinRest(statement, block, tableIndex, &decided);
}

namespace {

int16_t JoinRest(StatementBlock* s, uint16_t block, uint16_t i, uint32_t* decided) {
  QueryBlock& b = BlockAt(s, block);
  QueryTable& t = TableAt(s, i);
  DatabaseContext* context = &s->context;
  const char* tableName = TableNameText(s, t);
  const char* viewName = ViewNameText(s, t);
  PointAtTableDatabase(s, t);
  const bool optional = b.outerJoin && IsOptionalTable(t);
  const bool resuming = IsTopLevel(b) && s->executionOpen && i <= s->resumeLevel;
  uint32_t noteId = t.currentNoteId;
  int16_t rc = 100;
  int16_t read = 0;
  // The entry's row is already in the slots: a resumption re-enters the outer levels as they
  // were.
  bool rowInSlots = false;
  bool exhausted = false;
  // A subquery's run: 0 once a row passed its comparison without deciding it.
  int16_t outcome = 100;

  if (resuming && optional && (t.executorWord2 & kOuterNullRow)) {
    // The suspension came while the NULL row was joined: its deeper levels continue, then the
    // table is done for this outer row.
    if (i < s->resumeLevel) {
      rc = Descend(s, block, i, decided);
      if (*decided || rc == -1) return rc;
    }
    exhausted = true;
  } else if (resuming) {
    if (i < s->resumeLevel) {
      rowInSlots = true;
    } else {
      read = ReadPositionedEntries(context, tableName, &t.cursor, &noteId);
      if (read == -1) {
        RaiseExecError(s, MSG_PLATFORM_ERROR);
        return -1;
      }
    }
  } else {
    t.executorWord2 = 0;
    ColumnSlot* keys = t.keyCount ? ColumnSlotAt(s, t.keySlots) : nullptr;
    PointAtPlanValues(s, t);
    read = FetchCursorEntries(context, tableName, viewName, &t.cursor, t.keyCount, keys, &noteId,
                              nullptr);
    if (read != 0 && read != 100) {
      RaiseExecError(s, MSG_PLATFORM_ERROR);
      return 1;
    }
    if (read == 100) {
      // The one row of an aggregating block: at its first table only, so an inner table
      // without rows for an outer row never adds one.
      if (i == b.firstQueryTable && AggregatesWithoutGroups(b) &&
          FinishAggregateBlock(s, block) == -1)
        return -1;
      if (optional) {
        rc = ContinueWithNullRow(s, block, i, decided);
        if (*decided || rc == -1) return rc;
        if (rc == 0) outcome = 0;
      }
      return IsTopLevel(b) ? 100 : UndecidedSubquery(b, outcome);
    }
  }

  while (!exhausted && read == 0) {
    bool joins = true;
    if (!rowInSlots) {
      t.currentNoteId = noteId;
      context->cursorCopy = t.cursor;
      PointAtPlanValues(s, t);
      if (t.columnSlotCount > 0 &&
          ReadNoteRow(context, s, tableName, noteId, t.columnSlotCount,
                      ColumnSlotAt(s, t.columnSlots)) != 0) {
        RaiseExecError(s, MSG_PLATFORM_ERROR);
        return 1;
      }
      if (optional) {
        joins = Holds(s, t.outerJoinPart);
        if (joins) {
          t.executorWord2 |= kOuterMatched;
          joins = Holds(s, t.rowCondition);
        }
      } else {
        joins = Holds(s, t.rowCondition);
      }
    }
    rowInSlots = false;
    if (joins) {
      rc = Descend(s, block, i, decided);
      if (*decided) return rc;
      if (rc == -1) return -1;
      if (rc == 0) outcome = 0;
    }
    read = ReadPositionedEntries(context, tableName, &t.cursor, &noteId);
    if (read == -1) {
      RaiseExecError(s, MSG_PLATFORM_ERROR);
      return -1;
    }
  }

  if (exhausted || read == 100) {
    if (IsTopLevel(b) && s->executionOpen) {
      if (i == b.firstQueryTable) {
        s->executionOpen = 0;
        s->rows.moreRows = 0;
      } else if (s->resumeLevel > static_cast<int16_t>(b.firstQueryTable)) {
        --s->resumeLevel;
      }
    }
    if (optional && !(t.executorWord2 & (kOuterMatched | kOuterNullRow))) {
      rc = ContinueWithNullRow(s, block, i, decided);
      if (*decided || rc == -1) return rc;
      if (rc == 0) outcome = 0;
    }
  }

  // The end of a block that aggregates: its one row, once, at its first table.
  if (i == b.firstQueryTable && AggregatesWithoutGroups(b) && FinishAggregateBlock(s, block) == -1)
    return -1;
  // The end of a group read: its last group.
  if (i == b.firstQueryTable && ReadsGroupRows(s, block)) {
    const int16_t last = FinishGroupBlock(s, block, outcome);
    if (last == -1 || !IsTopLevel(b)) return last;
  }

  // Only the statement's own block answers for a data change; a subquery inside one keeps its
  // own result.
  if (!IsTopLevel(b)) return UndecidedSubquery(b, outcome);
  if (s->rootKind == NK_INSERT || s->rootKind == NK_UPDATE || s->rootKind == NK_DELETE)
    return HasOwnRecord(s) ? 1 : 0;
  return 100;
}

}  // namespace

// ---- the row writer

int16_t AppendResultRow(StatementBlock* statement, TreeNode* items, int16_t level) {
  const uint32_t scratchSize = ScratchTextSize(statement);
  ScratchText scratch(&statement->rows, scratchSize);
  if (!scratch.text()) return -1;
  RowBufferGroup& rows = statement->rows;
  const auto* columns = static_cast<const ResultColumn*>(statement->resultColumns);
  const uint32_t room = ResultRowRoom(statement);
  if (!rows.data || !columns || rows.writeOffset > rows.size || !items)
    Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);

  RowWriter writer;
  BeginRow(&writer, rows.data + rows.writeOffset,
           std::min(room, rows.size - rows.writeOffset));
  Children children(items);
  for (uint16_t k = 0; k < statement->resultEntryCount; ++k) {
    TreeNode* item = children.Next();
    TreeNode* value = item ? GetChildNode(item, 1) : nullptr;
    if (!value) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    // The room was sized for the widest row: a value that does not fit is a fault of ours,
    // never a write past the buffer.
    if (!PutValue(statement, &writer, columns[k], value, scratch.text(), scratchSize))
      Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  }
  rows.writeOffset += EndRow(&writer);
  ++rows.totalRows;
  ++rows.rowsInBuffer;

  if (static_cast<uint64_t>(rows.writeOffset) + room > rows.size) {
    if (level == -1) {
      rows.moreRows = 0;
      statement->executionOpen = 0;
    } else {
      rows.moreRows = 1;
      statement->executionOpen = 1;
      // The row was a group's: the row that ended it starts the next group now, since the
      // resumed read goes on after it.
      if (ReadsGroupRows(statement, 0)) StartGroupFromRow(statement, 0);
      statement->resumeLevel = level;
      rows.writeOffset = 0;
      rows.currentRowOffset = 0;
      JumpToRecoveryPoint(RP_EXECUTOR, 0);
    }
  }
  return 0;
}
