// Expression analysis. See exprinfo.h.
//
// The file runs in the order the executor uses it: relation numbers (binding), the slots and
// accumulators the binding registers, the parameter checks and the type recheck, keyed access,
// then the split of each table's condition and the pushability rules that decide it.
#include "engine/exec/exprinfo.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/params.h"
#include "engine/compiler/checker.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/executor.h"
#include "engine/exec/formulagen.h"
#include "engine/exec/temptable.h"
#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/fieldmap.h"
#include "engine/storage/identpool.h"

namespace {

// The shortest buffer any text value gets: room for a date, time or timestamp text.
constexpr uint16_t kMinTextBuffer = 26;
// Eight bytes hold a double; GetValueBufferSize gives this size to the SQL types 2 to 8.
constexpr uint16_t kNumberBuffer = 8;
// One byte more than kMinTextBuffer, for the terminating zero, so a date or time value has the
// same room as the shortest text buffer.
constexpr uint16_t kDateTimeBuffer = 27;
constexpr uint16_t kOtherBuffer = 255;

// Callers depend on this not coming back: BlockAt indexes the array right after its test, and
// FindColumnRelation ends in it without a return value. Whatever a caller allocated and has not
// yet handed to a slot or entry must be released before the call.
[[noreturn]] void Fail(StatementBlock* s, uint16_t messageId) {
  RaiseExecError(s, messageId);
  // Only the platform failure may come back, and the analysis never raises it.
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// The relation number is kept in the node's block-index word and read as signed, because the
// special numbers can be negative (a grouping column has -102). A null node gives 0, which is also
// what BindConditionRelations takes as not bound yet.
int16_t RelationOf(const TreeNode* node) { return node ? SignedBlockIndex(node) : 0; }
// A parameter marker keeps its parameter number in this same word, so the binding code must not
// call this on a marker.
void SetRelation(TreeNode* node, int16_t relation) {
  node->blockIndex = static_cast<uint16_t>(relation);
}
// A null node counts as NK_NO_KIND, so the result of GetChildNode can be tested directly without a
// null check at each step.
uint16_t KindOf(const TreeNode* node) {
  return node ? node->kind : static_cast<uint16_t>(NK_NO_KIND);
}

// Stops at the first node that is not a wrapper with exactly one child: a value expression with
// two operands is returned as it is, and null comes back as null.
TreeNode* Unwrap(TreeNode* node) {
  while (node && node->kind == NK_VALUE_EXPR && node->childCount == 1)
    node = GetChildNode(node, 1);
  return node;
}

// ANY and ALL count only when a query stands directly below them. ANY or ALL over a plain value
// gives false, and the binding and the type check handle that form in a branch of their own.
bool IsSubqueryNode(TreeNode* node) {
  if (KindOf(node) == NK_QUERY_SPEC) return true;
  if (KindOf(node) == NK_ANY || KindOf(node) == NK_ALL)
    return KindOf(GetChildNode(node, 1)) == NK_QUERY_SPEC;
  return false;
}

// Gives the query node itself whether or not ANY or ALL stands above it, and null for any other
// operand, so the result serves as test and value in one.
TreeNode* SubqueryOf(TreeNode* node) {
  if (KindOf(node) == NK_QUERY_SPEC) return node;
  if (IsSubqueryNode(node)) return GetChildNode(node, 1);
  return nullptr;
}

// Looks through the subtree, where IsSubqueryNode looks only at the node and the child of ANY or
// ALL. A query buried in an arithmetic operand is therefore found here and not there.
bool HoldsSubquery(TreeNode* node) {
  return node && FindNextNodeOfKind(node, NK_QUERY_SPEC, nullptr) != nullptr;
}

// Equality and inequality are left out on purpose: StaysWithEngine keeps ordering comparisons over
// text columns with the engine but examines equality more closely.
bool IsOrderingKind(uint16_t kind) {
  switch (kind) {
    case NK_LT: case NK_LE: case NK_GT: case NK_GE: case NK_NOT_LT: case NK_NOT_GT:
      return true;
    default:
      return false;
  }
}

bool IsBinaryComparisonKind(uint16_t kind) {
  return kind == NK_EQ || kind == NK_NE || IsOrderingKind(kind);
}

// The checked way to a query block. BindColumn and BindAggregate fetch the block again after
// registering an entry instead of going on with the reference they had.
QueryBlock& BlockAt(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryBlocks[block];
}

// A block's tables have consecutive indexes. With firstQueryTable 2 and tableCount 3 they are 2, 3
// and 4, so the result is 4 + kRelationFirstTable. Conditions that must wait for the block's
// complete row are placed at this number.
int16_t LastTableRelation(const QueryBlock& b) {
  return static_cast<int16_t>(b.firstQueryTable + b.tableCount + kRelationFirstTable - 1);
}

// The inverse of the relation numbering: kRelationFirstTable is index 0. Numbers that name no
// placed table give null, which RegisterColumnSlot uses to notice a grouping column and look its
// table up by qualifier.
QueryTable* TableOfRelation(StatementBlock* s, int16_t relation) {
  int32_t index = relation - kRelationFirstTable;
  if (index < 0 || index >= s->plan.placedTableCount || index >= s->queryTableSlots)
    return nullptr;
  return &s->queryTables[index];
}

// Whether the block's rows arrive group by group (it reads its filled GROUP BY table back, or
// its access path delivers the GROUP BY order): its aggregates and grouping columns then get
// their entries, which fold the rows of each group.
bool ReadsTemporaryTable(const QueryBlock& b) {
  // Without GROUP BY the answer is false whatever the other two fields hold. BindAggregate
  // therefore tests groupByItemCount == 0 separately, so that aggregates over an ungrouped block
  // get their entries too.
  return b.groupByItemCount != 0 && (b.tempRead == kTempForGroupBy || b.grouped != 0);
}

// The name lies two levels down: the second child is the column name and its first child the
// identifier, whose firstChild word is an id in the statement's name pool. Any other shape gives
// null, and a column without a name text does not share a slot in RegisterColumnSlot.
const char* ColumnNameText(StatementBlock* s, TreeNode* column) {
  TreeNode* name = GetChildNode(column, 2);
  if (KindOf(name) != NK_COLUMN_NAME) return nullptr;
  TreeNode* id = GetChildNode(name, 1);
  return KindOf(id) == NK_IDENTIFIER ? GetStatementIdentifier(s, id->firstChild) : nullptr;
}

const char* QualifierText(StatementBlock* s, TreeNode* column) {
  return GetStatementIdentifier(s, GetFirstGrandchildValue(column));
}

// ---- plan pools 18 and 19

// The planner makes the pools with the target's entry sizes; on a 64-bit host the records hold
// wider pointers, so an empty pool is made again at the record's own size before its first
// entry. A pool that already holds entries has that size.
void ReadyPool(StatementBlock* s, EntryPool* pool, uint16_t kind, uint16_t growCount,
               uint32_t entrySize, uint32_t initialEntries) {
  // Both tests matter: a pool of the right entry size that has no memory block yet must still be
  // created.
  if (pool->block && pool->entrySize == entrySize) return;
  // Entries are addressed by byte offset, so changing the entry size under existing entries would
  // make each stored link point into the middle of a record.
  if (pool->count != 0) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  FreeEntryPool(s->connection, s, pool);
  if (CreateEntryPool(s->connection, s, pool, kind, initialEntries * entrySize,
                      static_cast<uint16_t>(entrySize)) != 0)
    JumpToRecoveryPoint(RP_EXECUTOR, -1);  // 23001 posted
  // The growth step is in bytes, not in entries, like the initial size passed above.
  pool->growStep = static_cast<uint16_t>(growCount * entrySize);
}

// The memory is locked here and stays locked, because slots and entries store the bare pointer. It
// comes zeroed, and NewAggregateEntry uses that as the starting value. The caller owns the buffer
// and gives it back through FreeValueBuffer.
void* NewValueBuffer(StatementBlock* s, uint16_t size) {
  MemHandle handle = AllocMemHandle(kMemFlagsMovableZeroed, size);
  void* buffer = handle ? LockMemHandle(handle) : nullptr;
  if (!buffer) {
    // An allocated block that could not be locked has to go now, since Fail leaves through the
    // recovery point and nobody else knows the handle.
    if (handle) FreeMemHandle(handle);
    Fail(s, MSG_INSUFFICIENT_MEMORY);
  }
  return buffer;
}

// The handle is recovered from the pointer because the slots and entries do not keep it. A null
// buffer is ignored.
void FreeValueBuffer(void* buffer) {
  if (!buffer) return;
  if (MemHandle handle = GetMemHandleOfPointer(buffer)) FreeMemHandle(handle);
}

// Appends the slot at the end of the list whose head and count are given.
void AppendSlot(StatementBlock* s, uint32_t* head, uint16_t* count, uint32_t offset) {
  // An empty list is marked by kSlotLinkEnd and not by 0, because 0 is the offset of the pool's
  // first entry.
  if (*head == kSlotLinkEnd) {
    *head = offset;
  } else {
    // The list is walked to its end so that slots stay in the order they were registered. Links
    // are offsets into the pool and are resolved at each step, so they survive a move of the pool.
    ColumnSlot* last = ColumnSlotAt(s, *head);
    while (last && last->nextSlot != kSlotLinkEnd) last = ColumnSlotAt(s, last->nextSlot);
    if (!last) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    last->nextSlot = offset;
  }
  // Head and count belong together; ReleaseAnalysisEntries resets both.
  ++*count;
}

}  // namespace

// ---- Binding

int16_t FindColumnRelation(StatementBlock* statement, uint16_t block, uint32_t qualifier) {
  // Resolves a qualifier from the given block outwards through the enclosing blocks. The innermost
  // match wins, so a correlation name in a subquery hides the same name outside, and a correlated
  // column gets the relation of the outer table. A qualifier found nowhere is an internal error.
  const char* wanted = GetStatementIdentifier(statement, qualifier);
  for (int32_t b = block; b >= 0;) {
    const QueryBlock& qb = BlockAt(statement, static_cast<uint16_t>(b));
    for (uint16_t k = 0; k < qb.tableCount; ++k) {
      uint32_t index = qb.firstQueryTable + k;
      if (index >= statement->queryTableSlots) break;
      const QueryTable& t = statement->queryTables[index];
      const char* name = GetStatementIdentifier(statement, t.correlationName);
      // Equal ids settle it at once. If the ids differ the texts are compared, exactly and with
      // regard to case, so the same name under two ids still matches.
      if (t.correlationName == qualifier || (wanted && name && std::strcmp(wanted, name) == 0))
        return static_cast<int16_t>(t.relationNumber);
    }
    // The outermost block has a negative enclosing block, which ends the loop.
    b = qb.enclosingBlock;
  }
  Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
}

namespace {

// Gives the column its relation number and its slot, and in a grouped block its place among the
// group's values. The return value is what the enclosing expression sees: the table's relation, or
// kRelationGroupingColumn for a grouping column outside a SELECT aggregate.
int16_t BindColumn(StatementBlock* s, uint16_t block, TreeNode* column, uint8_t mode) {
  int16_t relation = FindColumnRelation(s, block, GetFirstGrandchildValue(column));
  // The mark has to be read before the next lines, which may replace it with the table's relation.
  bool grouping = RelationOf(column) == kRelationGroupingColumn;
  TreeNode* aggregate = FindAggregateAbove(column);
  // A grouping column normally keeps its mark. Inside an aggregate of the select list it is an
  // ordinary argument, read row by row, and so takes its table's number like any other column.
  if (!grouping || (mode == kBindSelect && aggregate)) SetRelation(column, relation);
  if (aggregate) SetRelation(aggregate, relation);
  // This must follow SetRelation: RegisterColumnSlot finds the table through the relation number
  // now on the node.
  uint32_t slot = RegisterColumnSlot(s, column, mode, block);
  if (!grouping) return relation;
  if (mode == kBindSelect && aggregate) return relation;
  if (mode == kBindSelect) {
    QueryBlock& qb = BlockAt(s, block);
    if (ReadsTemporaryTable(qb)) {
      // The grouping column gets an entry of its own beside the aggregates. RegisterAggregate
      // stores the entry's offset in the column's auxLink, so from here on the node leads to the
      // group's value and not to the slot just registered.
      RegisterAggregate(s, block, slot, column);
      ++BlockAt(s, block).aggregateCount;
    }
  } else if (mode == kBindCondition) {
    QueryTable* table = TableOfRelation(s, relation);
    // The block tested is that of the column's table, not the one being bound, since a condition
    // in a subquery may name a grouping column of an enclosing block.
    if (table && ReadsTemporaryTable(BlockAt(s, table->block)))
      ShareSelectItemSlot(s, table->block, column);
  }
  return kRelationGroupingColumn;
}

// Binds the argument first and then makes the entry that collects the result. The order is needed
// because the entry's argument slot is read from the column's auxLink, which binding the argument
// fills in.
int16_t BindAggregate(StatementBlock* s, uint16_t block, TreeNode* aggregate, uint8_t mode) {
  TreeNode* argument = GetChildNode(aggregate, 1);
  if (KindOf(argument) == NK_ALL_ROWS) argument = GetChildNode(argument, 1);
  int16_t relation = kRelationConstant;
  // A star argument, as in COUNT(*), reads no column, so the aggregate stays a constant for the
  // placement by table.
  if (argument && argument->kind != NK_STAR)
    relation = BindExpressionRelations(s, block, argument, mode);
  SetRelation(aggregate, relation);
  // A grouped block that neither reads its GROUP BY table back nor gets its rows in group order
  // has nothing to fold, so its aggregates get numbers but no entries.
  QueryBlock& qb = BlockAt(s, block);
  if (ReadsTemporaryTable(qb) || qb.groupByItemCount == 0) {
    TreeNode* column = Unwrap(argument);
    if (KindOf(column) == NK_DISTINCT) column = Unwrap(GetChildNode(column, 1));
    uint32_t slot = kSlotLinkEnd;
    // Only a bare column, possibly below DISTINCT, has one slot to name. For an argument such as
    // SUM(a * b) the slot stays kSlotLinkEnd, and the entry refers to the expression through its
    // node.
    if (KindOf(column) == NK_COLUMN_REF) slot = column->auxLink;
    RegisterAggregate(s, block, slot, aggregate);
    ++BlockAt(s, block).aggregateCount;
  }
  return relation;
}

// Children that are values: interval keywords and data types of CONVERT carry none.
bool IsValueChild(const TreeNode* child) {
  // A kind not listed counts as a value. A new data type node must be added here, or the binding
  // and the type check would descend into it as if it were an operand.
  switch (child->kind) {
    case NK_INTERVAL_KEYWORD:
    case NK_TYPE_CHAR: case NK_TYPE_DATE: case NK_TYPE_DECIMAL: case NK_TYPE_DOUBLE:
    case NK_TYPE_FLOAT: case NK_TYPE_INTEGER: case NK_TYPE_NUMERIC: case NK_TYPE_REAL:
    case NK_TYPE_SMALLINT: case NK_TYPE_TIME: case NK_TYPE_TIMESTAMP: case NK_TYPE_VARCHAR:
    case NK_TYPE_LONGVARCHAR:
      return false;
    default:
      return true;
  }
}

}  // namespace

// Numbers an expression from its leaves up and registers the slots of its columns on the way. The
// result is the largest relation number among its operands: a sum over the tables numbered 5 and 7
// gets 7, the first point in the join where both rows are present.
int16_t BindExpressionRelations(StatementBlock* statement, uint16_t block, TreeNode* expression,
                                uint8_t mode) {
  TreeNode* node = expression;
  if (!node) return kRelationConstant;
  switch (node->kind) {
    case NK_COLUMN_REF:
      return BindColumn(statement, block, node, mode);
    case NK_AVG: case NK_COUNT: case NK_MAX: case NK_MIN: case NK_SUM:
      return BindAggregate(statement, block, node, mode);
    // DISTINCT is only passed through: the walk below binds its child and the node itself keeps
    // the number it had.
    case NK_DISTINCT:  // the argument of a DISTINCT aggregate
      break;
    case NK_PARAMETER:
      // The marker keeps its parameter number in the block-index word.
      CheckParameterMarker(statement, node);
      return kRelationConstant;
    case NK_NULL: case NK_USER: case NK_FN_USER: case NK_FN_PI: case NK_FN_CURDATE:
    case NK_FN_CURTIME: case NK_FN_NOW: case NK_FN_DATABASE:
      SetRelation(node, kRelationConstant);
      return kRelationConstant;
    default:
      if (IsLiteralNode(node)) {
        SetRelation(node, kRelationConstant);
        return kRelationConstant;
      }
      // Kinds outside this list are not descended into, so a nested query specification keeps its
      // block number in the same word.
      if (!(node->kind == NK_VALUE_EXPR || node->kind == NK_FN_CALL || IsArithmeticNode(node) ||
            (node->kind >= NK_FN_CHAR && node->kind <= NK_FN_USER)))
        return RelationOf(node);  // any other kind keeps its number
      break;
  }
  // Operators and functions: the largest number among the value operands; none (RAND()) is a
  // constant.
  int16_t relation = kRelationConstant;
  // The first operand's number is taken as it is and not compared with the constant's. An
  // expression over grouping columns alone therefore keeps their special number.
  bool any = false;
  Children children(node);
  while (TreeNode* child = children.Next()) {
    // A skipped child is not bound at all, and its block-index word is left alone.
    if (!IsValueChild(child)) continue;
    int16_t r = BindExpressionRelations(statement, block, child, mode);
    relation = any ? std::max(relation, r) : r;
    any = true;
  }
  if (node->kind == NK_DISTINCT) return relation;
  SetRelation(node, relation);
  return relation;
}

// Binds a subquery's own WHERE in the subquery's block, so its columns resolve from there
// outwards. The block index on a query specification is its query block, not a relation number. A
// query without WHERE has nothing to bind.
void BindSubqueryCondition(StatementBlock* statement, TreeNode* subquery) {
  if (KindOf(subquery) != NK_QUERY_SPEC) return;
  uint16_t block = subquery->blockIndex;
  TreeNode* where = GetChildNode(subquery, 3);
  if (KindOf(where) != NK_WHERE) return;
  TreeNode* condition = GetChildNode(where, 1);
  // A WHERE without a condition is numbered with the block's last table, the point at which the
  // whole row has been joined.
  int16_t relation = condition ? BindConditionRelations(statement, block, condition)
                               : LastTableRelation(BlockAt(statement, block));
  SetRelation(where, relation);
}

namespace {

// The larger of two numbers, the second bound after the first: slots are registered in the
// order the columns stand in the condition.
template <class Second>
int16_t InOrder(int16_t first, Second&& second) {
  // Calling the second operand's binding from here fixes the order. Written as two arguments of
  // std::max the calls could run in either order, since C++ leaves the evaluation order of
  // arguments open.
  int16_t other = second();
  return std::max(first, other);
}

}  // namespace

// Numbers a predicate tree and prepares its operands. The number decides at which table Split
// places the condition, so an AND or OR has the number of the last table that either side needs.
int16_t BindConditionRelations(StatementBlock* statement, uint16_t block, TreeNode* condition) {
  if (!condition) return kRelationConstant;
  int16_t had = RelationOf(condition);
  bool markers = statement->parameterMarkerCount > 0;
  // A numbered condition is not walked again unless the statement has parameter markers: their
  // values may differ at each execution and must be checked anew. A node marked kRelationNoTable
  // is walked as well, because its columns still need slots.
  if (had != 0 && had != kRelationNoTable && !markers) return had;
  auto value = [&](TreeNode* n) { return BindExpressionRelations(statement, block, n, kBindCondition); };
  auto cond = [&](TreeNode* n) { return BindConditionRelations(statement, block, n); };
  int16_t relation = had;
  TreeNode* first = GetChildNode(condition, 1);
  TreeNode* last = GetLastChildNode(condition);
  switch (condition->kind) {
    // An OR can be tested only when both sides can, hence the larger number. For an AND the number
    // is just an upper bound, as Split descends into it and places the sides separately.
    case NK_AND:
    case NK_OR:
      relation = InOrder(cond(first), [&] { return cond(last); });
      break;
    case NK_NOT:
      relation = cond(first);
      break;
    case NK_IS_NULL:
      relation = value(first);
      break;
    case NK_BETWEEN:
      relation = InOrder(value(first), [&] { return value(GetChildNode(condition, 2)); });
      relation = InOrder(relation, [&] { return value(last); });
      break;
    case NK_LIKE: {
      relation = InOrder(value(first), [&] { return value(GetChildNode(condition, 2)); });
      if (KindOf(last) == NK_ESCAPE) SetRelation(last, kRelationConstant);
      break;
    }
    case NK_IN:
      // The tested value alone decides the place. The list's items are not bound, only their
      // markers are checked, so an item must not depend on a table.
      relation = value(first);
      if (KindOf(last) == NK_IN_LIST) {
        SetRelation(last, kRelationConstant);
        Children items(last);
        while (TreeNode* item = items.Next()) {
          TreeNode* marker = Unwrap(item);
          if (KindOf(marker) == NK_PARAMETER) CheckParameterMarker(statement, marker);
        }
      } else if (KindOf(last) == NK_QUERY_SPEC) {
        BindSubqueryCondition(statement, last);
      }
      break;
    case NK_EXISTS:
      // Its value is the subquery's; the split places it with the block's last table.
      BindSubqueryCondition(statement, first);
      // EXISTS has no tested value that could tie it to a table, so it gets the constant number.
      relation = kRelationConstant;
      break;
    default:
      if (IsBinaryComparisonKind(condition->kind)) {
        if (IsSubqueryNode(last)) {
          relation = value(first);
          // With a constant on the left, as in 5 = (SELECT ...), the comparison goes to the
          // block's last table. The subquery may refer to any table of this block, and only there
          // have all of them been read.
          if (relation == kRelationConstant) relation = LastTableRelation(BlockAt(statement, block));
          BindSubqueryCondition(statement, SubqueryOf(last));
        } else if (KindOf(last) == NK_ANY || KindOf(last) == NK_ALL) {
          // Reached only for ANY or ALL over a plain value; the form over a query was taken by the
          // branch before.
          relation = InOrder(value(first), [&] { return value(GetChildNode(last, 1)); });
        } else {
          relation = InOrder(value(first), [&] { return value(last); });
        }
      }
      break;
  }
  // The types are checked after the operands have been bound, because CheckParameterMarker sets
  // the marker's type or turns it into NULL, and the comparison rules need the final types.
  if (markers) CheckExpressionTypes(statement, condition);
  // A number from an earlier run, or the kRelationNoTable mark, is kept, so walking a condition
  // again for its markers does not change where it is placed.
  if (had == 0) SetRelation(condition, relation);
  return RelationOf(condition);
}

// Numbers each select item with the relation of its value. The condition binding relies on this: a
// grouping column in a condition takes over the link of the matching select item, which must be
// set by then.
void BindSelectList(StatementBlock* statement, uint16_t block, TreeNode* items) {
  Children children(items);
  while (TreeNode* item = children.Next()) {
    TreeNode* value = item->kind == NK_SELECT_ITEM ? GetChildNode(item, 1) : item;
    SetRelation(item, BindExpressionRelations(statement, block, value, kBindSelect));
  }
  // The copies are made after the last item, when all entries of the block are in its list.
  if (BlockAt(statement, block).distinctAggregateCount > 0)
    CopyDistinctAggregateSlots(statement, block);
}

// ---- Parameter markers

namespace {

// The application's own text of a character value, bounded by its buffer, and its length.
size_t RawTextLength(const ParameterDescriptor* d, const char** text) {
  *text = static_cast<const char*>(d->value);
  // For a value that was not passed as characters, or has no application buffer, the converted
  // text stands in. If that is missing too, the length is 0 and the text null.
  if (EffectiveCType(d) != SQL_C_CHAR || !*text) {
    *text = d->converted;
    return d->converted ? std::strlen(d->converted) : 0;
  }
  // A buffer length of 0 means the buffer sets no limit.
  size_t bound = d->bufferLength ? d->bufferLength : SIZE_MAX;
  // A stated length is cut to the buffer: length 12 with a buffer of 10 gives 10.
  if (d->length >= 0) return std::min<size_t>(static_cast<size_t>(d->length), bound);
  // A negative length means the text ends at its zero byte. The search does not go past the
  // buffer, and a text without a zero inside it counts as filling the buffer completely.
  const void* end = std::memchr(*text, '\0', bound == SIZE_MAX ? std::strlen(*text) + 1 : bound);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - *text) : bound;
}

}  // namespace

// Fits a marker to the value bound for this execution: a NULL changes the node's kind, and other
// values set its type and are checked for length and date format. Nodes of other kinds are
// ignored, so callers may pass what Unwrap gives them.
void CheckParameterMarker(StatementBlock* statement, TreeNode* marker) {
  if (KindOf(marker) != NK_PARAMETER) return;
  // The count and the places NULL may stand are the formula generator's rules too.
  CheckParameterValue(statement, marker);
  const ParameterDescriptor* d = FindParameterDescriptor(statement, SignedBlockIndex(marker));
  if (!d) Fail(statement, MSG_WRONG_PARAMETER_COUNT);
  // From here on the node is a NULL literal to the rest of the analysis, and the length and format
  // checks do not apply.
  if (d->length == kParameterNullLength) {
    marker->kind = NK_NULL;
    return;
  }
  int16_t sqlType = static_cast<int16_t>(d->sqlType);
  // All numeric parameter types are treated as one floating-point type in comparisons and
  // arithmetic.
  if (IsNumericSqlType(sqlType)) {
    marker->type = SQL_FLOAT;
    return;
  }
  // A date or time type that the marker already has is kept, so a text parameter set against a
  // date column is still compared as a date.
  if (!IsDateTimeSqlType(static_cast<int16_t>(marker->type))) marker->type = SQL_CHAR;
  const ConnectionSettings& settings = statement->connection->settings;
  const char* text = nullptr;
  size_t length = RawTextLength(d, &text);
  // The limit follows the parameter's declared SQL type, not the type of the column it meets.
  size_t limit = sqlType == SQL_LONGVARCHAR ? settings.maxLongVarcharLen : settings.maxVarcharLen;
  if (length > limit) Fail(statement, MSG_STRING_TOO_LONG);
  if (EffectiveCType(d) == SQL_C_CHAR && IsDateTimeSqlType(sqlType)) {
    std::string value = text ? std::string(text, length) : std::string();
    // The length is tested exactly besides the form: 10 characters for a date, 8 for a time, 19
    // for a timestamp. '2024-1-5' has 8 characters and is refused as a date, and a timestamp with
    // fractions of a second is longer than 19 and refused too.
    bool valid = sqlType == SQL_DATE   ? value.size() == 10 && IsDateText(value.c_str())
                 : sqlType == SQL_TIME ? value.size() == 8 && IsTimeText(value.c_str())
                                       : value.size() == 19 && IsTimestampText(value.c_str());
    if (!valid) Fail(statement, MSG_INVALID_DATETIME_VALUE);
  }
}

// Rechecks types from the leaves up, once parameter types are known. Operands are visited before
// their parent because a marker or wrapper may have changed type, and the parent's result is
// computed from the new types. Errors leave through Fail; the return value is the node's type
// after the check.
int16_t CheckExpressionTypes(StatementBlock* statement, TreeNode* expression) {
  TreeNode* node = expression;
  if (!node) return 0;
  auto check = [&](TreeNode* n) { return CheckExpressionTypes(statement, n); };
  // A result type of 0 means the two types cannot be compared with each other.
  auto compare = [&](TreeNode* a, TreeNode* b) {
    if (GetComparisonResultType(statement, a, b) == 0) Fail(statement, MSG_COMPARISON_TYPES);
  };
  TreeNode* first = GetChildNode(node, 1);
  TreeNode* last = GetLastChildNode(node);
  switch (node->kind) {
    case NK_AND: case NK_OR: case NK_NOT: {
      Children children(node);
      while (TreeNode* child = children.Next()) check(child);
      return node->type;
    }
    case NK_VALUE_EXPR:
      // The wrapper takes over its child's type; without this a parent would go on seeing the type
      // from before the parameter was bound.
      if (first) node->type = static_cast<uint16_t>(check(first));
      return node->type;
    case NK_BETWEEN:
      check(first);
      for (uint16_t i = 2; i <= 3; ++i) {
        check(GetChildNode(node, i));
        compare(first, GetChildNode(node, i));
      }
      return node->type;
    case NK_LIKE:
      check(first);
      check(GetChildNode(node, 2));
      compare(first, GetChildNode(node, 2));
      return node->type;
    case NK_IS_NULL:
      check(first);
      return node->type;
    case NK_IN:
      check(first);
      if (KindOf(last) == NK_IN_LIST) {
        Children items(last);
        while (TreeNode* item = items.Next()) {
          check(item);
          compare(first, item);
        }
      } else if (TreeNode* items = GetSelectItemList(last)) {
        // A subquery yields one column, so the tested value is compared with the value of its
        // first select item. The subquery's own expressions are not descended into here.
        compare(first, GetChildNode(GetChildNode(items, 1), 1));
      }
      return node->type;
    case NK_PLUS: case NK_MINUS: {
      check(first);
      check(last);
      // Plus and minus go through the result type function and not through a plain numeric test,
      // since operands other than numbers can have a valid result type.
      int16_t type = GetArithmeticResultType(statement, first, last);
      if (type == 0) Fail(statement, MSG_EXPRESSION_TYPES);
      node->type = static_cast<uint16_t>(type);
      return type;
    }
    case NK_MULTIPLY: case NK_DIVIDE:
      if (!IsNumericSqlType(check(first)) || !IsNumericSqlType(check(last)))
        Fail(statement, MSG_EXPRESSION_TYPES);
      // A numeric type found earlier is kept. If the node had none, the product or quotient is
      // taken as a double.
      if (!IsNumericSqlType(static_cast<int16_t>(node->type))) node->type = SQL_DOUBLE;
      return node->type;
    case NK_UNARY_MINUS: case NK_UNARY_PLUS:
      if (!IsNumericSqlType(check(first))) Fail(statement, MSG_INVALID_UNARY_OPERATOR);
      return node->type;
    default:
      if (IsBinaryComparisonKind(node->kind)) {
        check(first);
        if (TreeNode* sub = SubqueryOf(last)) {
          if (TreeNode* items = GetSelectItemList(sub))
            compare(first, GetChildNode(GetChildNode(items, 1), 1));
        } else if (KindOf(last) == NK_ANY || KindOf(last) == NK_ALL) {
          check(GetChildNode(last, 1));
          compare(first, GetChildNode(last, 1));
        } else {
          check(last);
          compare(first, last);
        }
        return node->type;
      }
      // Function arguments are checked only in themselves; whether they suit the function is not
      // tested here.
      if (node->kind == NK_FN_CALL || (node->kind >= NK_FN_CHAR && node->kind <= NK_FN_USER)) {
        Children children(node);
        while (TreeNode* child = children.Next())
          if (IsValueChild(child)) check(child);
      }
      return node->type;
  }
}

// ---- ColumnSlots

uint16_t GetValueBufferSize(StatementBlock* statement, int16_t sqlType) {
  // Sizes a value buffer by type, with room for the terminating zero of a text. A maxVarcharLen of
  // 20 is raised to 26 and gives 27 bytes; one of 254 gives 255. Types that match none of the
  // tests get kOtherBuffer.
  const ConnectionSettings& settings = statement->connection->settings;
  if (sqlType == SQL_LONGVARCHAR)
    return static_cast<uint16_t>(std::max(settings.maxLongVarcharLen, kMinTextBuffer) + 1);
  if (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR)
    return static_cast<uint16_t>(std::max(settings.maxVarcharLen, kMinTextBuffer) + 1);
  // These are the ODBC codes from SQL_NUMERIC (2) to SQL_DOUBLE (8); numeric values of all of them
  // are held in eight bytes.
  if (sqlType >= 2 && sqlType <= 8) return kNumberBuffer;
  if (IsDateTimeSqlType(sqlType)) return kDateTimeBuffer;
  return kOtherBuffer;
}

// Locks the pool's memory on first use and keeps the address in the pool, so further calls do not
// lock it again.
uint8_t* LockPlanPool(EntryPool* pool) {
  if (!pool->base) pool->base = static_cast<uint8_t*>(LockMemHandle(pool->block));
  return pool->base;
}

// Returns the new entry's byte offset, not its address. Adding an entry may move the pool, so slot
// pointers obtained earlier must be fetched again with ColumnSlotAt.
uint32_t AllocPlanEntry(StatementBlock* statement) {
  ReadyPool(statement, &statement->plan18, PK_PLAN_18, kColumnSlotGrowCount, sizeof(ColumnSlot),
            2 * kColumnSlotGrowCount);
  return AddPoolEntry(statement->connection, &statement->plan18,
                      kColumnSlotGrowCount * statement->plan18.entrySize);
}

namespace {

// A text that lay in the old place of the pool, at its place in the new one. The field may be
// a member of a packed record: it is copied, never referenced.
void Rebase(void* field, uintptr_t oldBase, uintptr_t oldEnd, const uint8_t* newBase) {
  // The text keeps its distance from the start of the pool: with the old base at 1000 and the new
  // one at 5000, a pointer to 1016 becomes 5016.
  const char* text = nullptr;
  std::memcpy(&text, field, sizeof text);
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  // Null pointers and texts outside the old range, end excluded, are left as they are, which makes
  // the call harmless for fields that point elsewhere.
  if (!text || at < oldBase || at >= oldEnd) return;
  text = reinterpret_cast<const char*>(newBase + (at - oldBase));
  std::memcpy(field, &text, sizeof text);
}

}  // namespace

// Adds a name while slots and tables already hold pointers into the name pool. Names added during
// execution have to come through here: interning may move the pool, and the stored pointers would
// then refer to its old place.
uint32_t InternExecutionName(StatementBlock* statement, const char* name) {
  EntryPool& texts = statement->pools.nameText;
  // Base and size must be taken before interning; afterwards the pool describes its new place
  // only.
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(texts.base);
  const uintptr_t oldEnd = oldBase + texts.size;
  const uint32_t id = InternStatementIdentifier(statement, name);
  // An unchanged base means no pointer has moved. An old base of 0 means the pool had no address
  // yet, so no stored pointer can lie in it.
  if (reinterpret_cast<uintptr_t>(texts.base) == oldBase || oldBase == 0) return id;
  // Only addresses are compared: nothing is read from the old place.
  EntryPool* slots = &statement->plan18;
  if (slots->block && slots->entrySize == sizeof(ColumnSlot)) {
    for (uint32_t i = 0; i < slots->count; ++i) {
      ColumnSlot* slot = ColumnSlotAt(statement, i * slots->entrySize);
      if (!slot) continue;
      // These are the slot's pointers into the name pool. A further text pointer added to
      // ColumnSlot and filled from that pool must be listed here as well.
      for (void* text : {static_cast<void*>(&slot->columnName), static_cast<void*>(&slot->tableName),
                         static_cast<void*>(&slot->viewColumnFormula),
                         static_cast<void*>(&slot->defaultFormula),
                         static_cast<void*>(&slot->translationFormula),
                         static_cast<void*>(&slot->validationFormula)})
        Rebase(text, oldBase, oldEnd, texts.base);
    }
  }
  for (uint32_t i = 0; i < statement->queryTableSlots; ++i)
    Rebase(static_cast<void*>(&statement->queryTables[i].correlationText), oldBase, oldEnd,
           texts.base);
  return id;
}

// Fills a new slot from the column node and the checker's column information, without linking it
// to a list; the caller appends it. A non-null buffer passes into the slot's ownership and is
// freed with the analysis entries.
uint32_t AddColumnSlot(StatementBlock* statement, TreeNode* column, void* buffer,
                       uint16_t position, uint8_t mode, uint8_t creatorByte) {
  uint32_t columnOffset = column->offset;
  uint32_t offset = AllocPlanEntry(statement);
  // The pool may have moved; the node has not.
  column = NodeAtOffset(statement, columnOffset);
  ColumnSlot* slot = ColumnSlotAt(statement, offset);
  const ColumnRefInfo* info = GetColumnRefInfo(statement, column);
  // The texts are addresses inside the name pool, not copies. InternExecutionName is what keeps
  // them valid when the pool moves.
  slot->columnName = ColumnNameText(statement, column);
  slot->tableName = QualifierText(statement, column);
  slot->sqlType = column->type;
  slot->length = info ? info->length : 0;
  slot->scale = column->scale;
  if (info) slot->scale = info->scale;
  slot->description = 0;
  if (info) {
    slot->viewColumnFormula = GetStatementIdentifier(statement, info->textLink4);
    slot->defaultFormula = GetStatementIdentifier(statement, info->textLink1);
    slot->translationFormula = GetStatementIdentifier(statement, info->textLink3);
    slot->validationFormula = GetStatementIdentifier(statement, info->textLink2);
    slot->computedOnRead = info->computed;
    slot->multiValue = info->multiValue;
    slot->listFlags = info->listFlags;
    slot->detailByte = info->currency;
    slot->keywordList = info->keywordList;
    slot->fieldFlags = info->fieldFlags;
    slot->recompute = info->recompute;
  }
  // The checker marks an implicit column on the node itself.
  slot->implicitColumn = column->markA == kMarkYes ? 1 : 0;
  slot->valueBuffer = buffer;
  slot->ownsBuffer = buffer ? 1 : 0;
  slot->position = position;
  slot->sortDirection = kSlotSortAscending;
  slot->creatorByte = creatorByte;
  slot->nextSlot = kSlotLinkEnd;
  slot->unusedWord = kSlotLinkEnd;
  // Only a column in a condition records its comparison. RegisterColumnSlot reads this field later
  // to decide whether another reference to the column may share the slot.
  TreeNode* comparison = mode == kBindCondition ? FindComparisonAbove(column) : nullptr;
  slot->comparisonKind = kSlotNoComparison;
  if (comparison) slot->comparisonKind = comparison->kind;
  slot->skipOnUpdate = 0;
  slot->slotFlags = 0;
  return offset;
}

namespace {

// The value assigned to an UPDATE target: the assignment's value below its wrapper.
TreeNode* AssignedValue(TreeNode* target) {
  TreeNode* assignment = GetParentNode(target);
  if (KindOf(assignment) != NK_ASSIGNMENT) return nullptr;
  return GetChildNode(assignment, 2);
}

// An UPDATE target's buffer must hold the assigned value, which may be longer than the column's
// own type allows. This starts from the column type's size and widens it by the shape of the
// assigned value; other modes and types other than character keep the plain size.
uint16_t SlotBufferSize(StatementBlock* s, TreeNode* column, uint8_t mode) {
  int16_t type = static_cast<int16_t>(column->type);
  uint32_t size = GetValueBufferSize(s, type);
  if (mode != kBindUpdateTarget || !IsCharSqlType(type)) return static_cast<uint16_t>(size);
  const ConnectionSettings& settings = s->connection->settings;
  TreeNode* wrapper = AssignedValue(column);
  TreeNode* value = Unwrap(wrapper);
  // The length of a concatenation or of an expression with several operands is not known
  // beforehand, so the larger of the two text limits is taken.
  if (value && (value->childCount >= 2 || value->kind == NK_FN_CONCAT ||
                FindNextNodeOfKind(value, NK_FN_CONCAT, nullptr)))
    size = std::max(settings.maxVarcharLen, settings.maxLongVarcharLen) + 1u;
  if (KindOf(value) == NK_PARAMETER) {
    if (const ParameterDescriptor* d = FindParameterDescriptor(s, SignedBlockIndex(value))) {
      int16_t p = static_cast<int16_t>(d->sqlType);
      // With limits of 254 and 2000, a VARCHAR column assigned a LONGVARCHAR parameter gets 2001
      // bytes instead of 255.
      if (p == SQL_LONGVARCHAR && p != type)
        size = std::max<uint32_t>(size, settings.maxLongVarcharLen + 1u);
      // The reverse case matters when maxVarcharLen is set higher than maxLongVarcharLen.
      if (IsShortCharSqlType(p) && type == SQL_LONGVARCHAR)
        size = std::max<uint32_t>(size, settings.maxVarcharLen + 1u);
    }
  }
  return static_cast<uint16_t>(size);
}

bool InsideDistinctAggregate(TreeNode* column) {
  TreeNode* aggregate = FindAggregateAbove(column);
  return aggregate && KindOf(GetChildNode(aggregate, 1)) == NK_DISTINCT;
}

}  // namespace

// Finds or makes the slot that receives a column's value, and leaves its offset in the node's
// auxLink. The column's relation number must already be set, except for insert values and update
// targets, which get it here.
uint32_t RegisterColumnSlot(StatementBlock* statement, TreeNode* column, uint8_t mode,
                            uint16_t block) {
  if (!column) return kSlotLinkEnd;
  // An expression has no slot of its own. Its columns are registered one by one, and the end mark
  // tells the caller there is no single offset.
  if (column->kind != NK_COLUMN_REF) {
    Children children(column);
    while (TreeNode* child = children.Next()) RegisterColumnSlot(statement, child, mode, block);
    return kSlotLinkEnd;
  }
  if (mode == kBindMaterialize) FailNotBuilt("column slots of materialisation steps");
  QueryTable* table = nullptr;
  uint32_t* head = nullptr;
  uint16_t* count = nullptr;
  // The statement's target is the first table of its block. Its written columns form a list apart
  // from the read columns, so an UPDATE such as SET a = a + 1 has separate slots for the new and
  // the old value.
  if (mode == kBindInsertValue || mode == kBindUpdateTarget) {
    const QueryBlock& qb = BlockAt(statement, block);
    table = &statement->queryTables[qb.firstQueryTable];
    SetRelation(column, static_cast<int16_t>(table->relationNumber));
    head = &table->targetSlots;
    count = &table->targetSlotCount;
  } else {
    table = TableOfRelation(statement, RelationOf(column));
    if (!table) {
      // A grouping column keeps -102: its slot is its table's, found by its qualifier.
      table = TableOfRelation(statement,
                              FindColumnRelation(statement, block, GetFirstGrandchildValue(column)));
    }
    if (!table) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    head = &table->columnSlots;
    count = &table->columnSlotCount;
  }
  // A column below DISTINCT in a source table gets a slot of its own: RegisterAggregate writes
  // NK_DISTINCT and position 1 into that slot, which would alter the meaning of a shared one.
  bool distinct = InsideDistinctAggregate(column);
  // A temporary table's slots are its columns, each written and read whole: every reference
  // to a column shares its slot (a slot added later would be a column the table does not have,
  // and empty for the row already read).
  const bool temporary = static_cast<uint32_t>(table - statement->queryTables) >= statement->plan.tableCount;
  if (!distinct || temporary) {
    const char* name = ColumnNameText(statement, column);
    for (uint32_t at = *head; at != kSlotLinkEnd;) {
      ColumnSlot* slot = ColumnSlotAt(statement, at);
      if (!slot) break;
      // In a source table only a slot without a comparison, or with an equality, is shared. A
      // column first met in a > 5 therefore gets a second slot when it appears again.
      if ((temporary || slot->comparisonKind == kSlotNoComparison ||
           slot->comparisonKind == NK_EQ) &&
          name && slot->columnName && std::strcmp(slot->columnName, name) == 0) {
        column->auxLink = at;
        return at;
      }
      at = slot->nextSlot;
    }
  }
  uint16_t size = SlotBufferSize(statement, column, mode);
  void* buffer = NewValueBuffer(statement, size);
  uint32_t offset = AddColumnSlot(statement, column, buffer, 0, mode, 0);
  // AddColumnSlot does not know the size it was given, so it is recorded here next to the buffer.
  ColumnSlotAt(statement, offset)->valueBufferSize = size;
  AppendSlot(statement, head, count, offset);
  column->auxLink = offset;
  return offset;
}

// Points a grouping column of a condition at whatever its select item leads to, so both read the
// same value of the group. The item must exist and have been bound before; otherwise there is no
// value to share, and that is an internal error.
void ShareSelectItemSlot(StatementBlock* statement, uint16_t block, TreeNode* column) {
  TreeNode* spec = NodeAtOffset(statement, BlockAt(statement, block).node);
  TreeNode* items = GetSelectItemList(spec);
  TreeNode* same = items ? FindSameColumnRef(items, column, column) : nullptr;
  if (!same || same->auxLink == kSlotLinkEnd) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
  column->auxLink = same->auxLink;
}

// ---- AggregateEntries

uint32_t AllocAggregateEntry(StatementBlock* statement) {
  ReadyPool(statement, &statement->plan19, PK_PLAN_19, kAggregateGrowCount,
            sizeof(AggregateEntry), 2 * kAggregateGrowCount);
  return AddPoolEntry(statement->connection, &statement->plan19,
                      kAggregateGrowCount * statement->plan19.entrySize);
}

namespace {

// Makes one accumulator with its own value buffer, not yet linked to a block. The buffer is sized
// by the result type, not by the argument's.
uint32_t NewAggregateEntry(StatementBlock* s, uint16_t kind, uint16_t type, uint32_t node,
                           uint32_t slot) {
  void* buffer = NewValueBuffer(s, GetValueBufferSize(s, static_cast<int16_t>(type)));
  uint32_t offset = AllocAggregateEntry(s);
  AggregateEntry* e = AggregateEntryAt(s, offset);
  e->kind = kind;
  e->sqlType = type;
  e->node = node;
  e->argumentSlot = slot;
  e->next = kEntryLinkEnd;
  // Zero bytes are both starting values: 0.0 for a number, the empty text otherwise.
  e->valueBuffer = buffer;
  // Marks the accumulator as empty, so a zero buffer is not mistaken for a result of 0 or an empty
  // text.
  e->noValue = 1;
  e->sumEntry = e->countEntry = kEntryLinkEnd;
  return offset;
}

}  // namespace

// Makes the accumulator for an aggregate, or for a grouping column passed in its place, appends it
// to the block's list and leaves its offset in the node's auxLink. The caller raises the block's
// aggregateCount, as this function does not touch it.
uint32_t RegisterAggregate(StatementBlock* statement, uint16_t block, uint32_t slot,
                           TreeNode* aggregate) {
  uint16_t kind = aggregate->kind;
  bool distinct = KindOf(GetChildNode(aggregate, 1)) == NK_DISTINCT;
  uint32_t offset = NewAggregateEntry(statement, kind, aggregate->type, aggregate->offset, slot);
  if (distinct) {
    AggregateEntryAt(statement, offset)->distinct = 1;
    if (ColumnSlot* argument = ColumnSlotAt(statement, slot)) {
      argument->comparisonKind = NK_DISTINCT;
      argument->position = 1;
    }
  }
  // AVG needs a running sum and a count. For 2, 4 and 9 these are 15 and 3, from which the average
  // 5 follows. Only the AVG entry enters the block's list; the other two are reached through its
  // links, so they are not counted as aggregates.
  if (kind == NK_AVG) {
    uint32_t sum = NewAggregateEntry(statement, NK_SUM, aggregate->type, aggregate->offset, slot);
    uint32_t count = NewAggregateEntry(statement, NK_COUNT, SQL_INTEGER, aggregate->offset, slot);
    // The entry is looked up only after both companions exist, because each allocation may move
    // the pool.
    AggregateEntry* e = AggregateEntryAt(statement, offset);
    e->sumEntry = sum;
    e->countEntry = count;
    AggregateEntryAt(statement, sum)->distinct = e->distinct;
    AggregateEntryAt(statement, count)->distinct = e->distinct;
  }
  QueryBlock& qb = BlockAt(statement, block);
  if (qb.aggregateListHead == kEntryLinkEnd) {
    qb.aggregateListHead = offset;
  } else {
    AggregateEntry* last = AggregateEntryAt(statement, qb.aggregateListHead);
    while (last && last->next != kEntryLinkEnd) last = AggregateEntryAt(statement, last->next);
    if (!last) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    last->next = offset;
  }
  // For a grouping column this replaces the slot offset that RegisterColumnSlot had stored there.
  aggregate->auxLink = offset;
  return offset;
}

// Gives each DISTINCT aggregate a copy of its argument slot and chains the copies in a list of the
// block, apart from the table's slots. A table's list can be walked without meeting them, and the
// block's list holds nothing else.
void CopyDistinctAggregateSlots(StatementBlock* statement, uint16_t block) {
  uint32_t lastCopy = kSlotLinkEnd;
  for (uint32_t at = BlockAt(statement, block).aggregateListHead; at != kEntryLinkEnd;) {
    AggregateEntry* e = AggregateEntryAt(statement, at);
    if (!e) Fail(statement, MSG_INTERNAL_CODEGEN_ERROR);
    uint32_t next = e->next;
    // DISTINCT over an expression has no argument slot and is passed over.
    if (e->distinct && e->argumentSlot != kSlotLinkEnd) {
      uint32_t source = e->argumentSlot;
      uint32_t copy = AllocPlanEntry(statement);
      ColumnSlot* to = ColumnSlotAt(statement, copy);
      *to = *ColumnSlotAt(statement, source);
      // The copy uses the original's buffer, so a value read into the table's slot is seen through
      // both. Only the original owns the buffer; otherwise ReleaseAnalysisEntries would free it
      // twice.
      to->ownsBuffer = 0;
      // The copied link still leads into the table's slot list and has to be cut before the copy
      // joins its own chain.
      to->nextSlot = kSlotLinkEnd;
      if (lastCopy == kSlotLinkEnd)
        BlockAt(statement, block).distinctValueSlots = copy;
      else
        ColumnSlotAt(statement, lastCopy)->nextSlot = copy;
      lastCopy = copy;
      e = AggregateEntryAt(statement, at);
      e->argumentSlot = copy;
      // The companions of an AVG must read the same slot as their parent. For other aggregates
      // both links hold the end mark and the lookup finds no entry.
      for (uint32_t companion : {e->sumEntry, e->countEntry})
        if (AggregateEntry* c = AggregateEntryAt(statement, companion)) c->argumentSlot = copy;
    }
    at = next;
  }
}

// Frees what the binding built and returns tables and blocks to their unbound state. The value
// buffers go first, since their pointers are stored only in the pool entries that are freed after
// them.
void ReleaseAnalysisEntries(StatementBlock* statement) {
  EntryPool* slots = &statement->plan18;
  // A pool whose entry size differs has not been through ReadyPool and so holds no slots of this
  // form; walking it with this record layout would read nonsense.
  if (slots->block && slots->entrySize == sizeof(ColumnSlot)) {
    for (uint32_t i = 0; i < slots->count; ++i) {
      ColumnSlot* slot = ColumnSlotAt(statement, i * slots->entrySize);
      if (slot && slot->ownsBuffer) FreeValueBuffer(slot->valueBuffer);
    }
  }
  EntryPool* entries = &statement->plan19;
  if (entries->block && entries->entrySize == sizeof(AggregateEntry)) {
    for (uint32_t i = 0; i < entries->count; ++i)
      if (AggregateEntry* e = AggregateEntryAt(statement, i * entries->entrySize))
        FreeValueBuffer(e->valueBuffer);
  }
  FreeEntryPool(statement->connection, statement, slots);
  FreeEntryPool(statement->connection, statement, entries);
  // Nothing names the freed entries any more.
  for (uint16_t t = 0; t < statement->plan.placedTableCount && t < statement->queryTableSlots; ++t) {
    // The stored offsets must be dropped together with the pools, or the next binding would append
    // to a list whose entries no longer exist.
    QueryTable& table = statement->queryTables[t];
    table.keySlots = table.columnSlots = table.targetSlots = kSlotLinkEnd;
    table.keySlotCount = table.columnSlotCount = table.targetSlotCount = 0;
  }
  for (uint16_t b = 0; b < statement->plan.queryBlockCount; ++b) {
    QueryBlock& block = statement->queryBlocks[b];
    block.aggregateListHead = kEntryLinkEnd;
    block.aggregateCount = 0;
    block.distinctValueSlots = kSlotLinkEnd;
  }
}

// ---- Keyed access

void PrepareKeyValues(StatementBlock*, QueryTable* table) {
  switch (table->accessMethod) {
    case kAccessJoinKey:
    case kAccessWhereKey:
    case kAccessWhereAndJoinKey:
      FailNotBuilt("key values of keyed table access");
    default:
      return;  // a scan reads no keys
  }
}

// ---- The condition split

namespace {

// Functions without a formula form.
constexpr uint16_t kEngineOnlyFunctions[] = {
    NK_FN_LTRIM,     NK_FN_SUBSTRING, NK_FN_ACOS,         NK_FN_ASIN,          NK_FN_ATAN,
    NK_FN_CEILING,   NK_FN_COS,       NK_FN_COT,          NK_FN_DEGREES,       NK_FN_DIFFERENCE,
    NK_FN_EXP,       NK_FN_FLOOR,     NK_FN_LOG,          NK_FN_LOG10,         NK_FN_PI,
    NK_FN_POWER,     NK_FN_RADIANS,   NK_FN_RAND,         NK_FN_ROUND,         NK_FN_SIGN,
    NK_FN_SIN,       NK_FN_TAN,       NK_FN_SQRT,         NK_FN_DAYOFYEAR,     NK_FN_WEEK,
    NK_FN_TIMESTAMPADD, NK_FN_TIMESTAMPDIFF, NK_FN_DATABASE,
};

// Tests the node itself before its children and stops at the first hit; null is false. The
// statement is passed along for the tests that look up column information.
bool AnyNode(TreeNode* node, bool (*test)(StatementBlock*, TreeNode*), StatementBlock* s) {
  if (!node) return false;
  if (test(s, node)) return true;
  Children children(node);
  while (TreeNode* child = children.Next())
    if (AnyNode(child, test, s)) return true;
  return false;
}

bool IsColumn(StatementBlock*, TreeNode* n) { return n->kind == NK_COLUMN_REF; }
bool IsTextColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && IsCharSqlType(static_cast<int16_t>(n->type));
}
bool IsNumberColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && IsNumericSqlType(static_cast<int16_t>(n->type));
}
bool IsDateColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && n->type == SQL_DATE;
}
bool IsDateOrTimestampColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && (n->type == SQL_DATE || n->type == SQL_TIMESTAMP);
}
bool IsTimestampColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && n->type == SQL_TIMESTAMP;
}
// A column without column information counts as single-valued, the choice that keeps more text
// comparisons with the engine.
bool IsSingleValueTextColumn(StatementBlock* s, TreeNode* n) {
  if (!IsTextColumn(s, n)) return false;
  const ColumnRefInfo* info = GetColumnRefInfo(s, n);
  return !info || info->multiValue == 0;
}
bool IsMultiValueTextColumn(StatementBlock* s, TreeNode* n) {
  return IsTextColumn(s, n) && !IsSingleValueTextColumn(s, n);
}
bool IsLongOrComputedColumn(StatementBlock* s, TreeNode* n) {
  if (n->kind != NK_COLUMN_REF) return false;
  const ColumnRefInfo* info = GetColumnRefInfo(s, n);
  return n->type == static_cast<uint16_t>(SQL_LONGVARCHAR) || (info && info->computed != 0);
}
bool IsConvert(StatementBlock*, TreeNode* n) { return n->kind == NK_FN_CONVERT; }
bool IsImplicitColumn(StatementBlock*, TreeNode* n) {
  return n->kind == NK_COLUMN_REF && n->markA == kMarkYes;
}
// A column the formula cannot name: an implicit column without a formula form, or an item name
// the formula language cannot hold.
bool IsUnnamableColumn(StatementBlock* s, TreeNode* n) {
  if (n->kind != NK_COLUMN_REF) return false;
  const char* name = ColumnNameText(s, n);
  if (n->markA == kMarkYes) return !name || IsFormulaImplicitColumn(name) != 1;
  const ColumnRefInfo* info = GetColumnRefInfo(s, n);
  // The item's own name is preferred, with the column name as fallback when the text is missing or
  // empty.
  const char* item = info ? GetStatementIdentifier(s, info->textLink4) : nullptr;
  return !IsFormulaItemName(item && *item ? item : name);
}

// Value shapes whose formula disagrees with the engine on notes another program wrote: CONCAT
// of NULLs, POWER's exponent, SPACE and REPEAT past the platform's limit, IFNULL and + over a
// number item that holds a text, date arithmetic on a date alone or a date text.
bool IsEngineOnlyValue(StatementBlock* s, TreeNode* n) {
  switch (n->kind) {
    case NK_FN_CONCAT:
    case NK_FN_POWER:
      return true;
    // With constant arguments alone these functions do not stand in the way of a formula.
    case NK_FN_SPACE:
    case NK_FN_REPEAT:
      return AnyNode(n, IsColumn, s);
    case NK_FN_IFNULL:
      return AnyNode(n, IsNumberColumn, s);
    case NK_PLUS:
      return AnyNode(n, IsNumberColumn, s) || AnyNode(n, IsDateOrTimestampColumn, s);
    case NK_MINUS:
      return AnyNode(n, IsDateOrTimestampColumn, s);
    default:
      return false;
  }
}

// An operand of character type that reads a text column.
bool IsTextOperand(StatementBlock* s, TreeNode* operand) {
  // Type and source are both needed: a text literal has character type but reads no column, and a
  // text column inside a numeric function yields no text.
  return operand && IsCharSqlType(static_cast<int16_t>(operand->type)) &&
         AnyNode(operand, IsTextColumn, s);
}

// The literal or parameter text an operand stands for; false when it is neither.
bool ConstantText(StatementBlock* s, TreeNode* operand, std::string* text) {
  // A parameter gives its converted text; one without it counts as not constant, and
  // StaysWithEngine then keeps the predicate with the engine.
  TreeNode* n = Unwrap(operand);
  if (KindOf(n) == NK_PARAMETER) {
    const ParameterDescriptor* d = FindParameterDescriptor(s, SignedBlockIndex(n));
    if (!d || !d->converted) return false;
    *text = d->converted;
    return true;
  }
  if (!IsLiteralNode(n)) return false;
  const char* t = GetStatementIdentifier(s, n->firstChild);
  if (!t) return false;
  *text = t;
  return true;
}

// A text a stored number would not be written as: it reads as a number but is not the
// number's own text.
bool IsNonCanonicalNumberText(const std::string& text) {
  // '007' reads as 7, whose own text is '7', so the answer is true; '7' and 'abc' give false.
  double value = 0;
  if (ParseDoubleText(text.c_str(), &value) != 1) return false;
  char canonical[kDoubleTextSize] = {0};
  FormatDoubleText(value, canonical, 1);
  return text != canonical;
}

// The operands of a predicate, in order (the tested value first).
int Operands(TreeNode* predicate, TreeNode* out[3]) {
  // Fills the array from the front and returns how many places are used. For IN the second operand
  // is the whole list or the query, not its items. A place may hold null if a child is absent, so
  // users test each one.
  int n = 0;
  switch (predicate->kind) {
    case NK_BETWEEN:
      for (uint16_t i = 1; i <= 3; ++i) out[n++] = GetChildNode(predicate, i);
      break;
    case NK_LIKE:
      out[n++] = GetChildNode(predicate, 1);
      out[n++] = GetChildNode(predicate, 2);
      break;
    case NK_IS_NULL:
      out[n++] = GetChildNode(predicate, 1);
      break;
    default:
      out[n++] = GetChildNode(predicate, 1);
      out[n++] = GetLastChildNode(predicate);
      break;
  }
  return n;
}

// The shapes whose formula would select other notes than the engine's evaluation: they stay
// with the engine.
bool StaysWithEngine(StatementBlock* s, TreeNode* predicate) {
  // Called for predicates that could be written as a formula, to find those where the two
  // evaluations may differ. Answering true is the cautious side: the engine then tests the rows
  // itself, at the cost of reading more of them.
  if (AnyNode(predicate, IsEngineOnlyValue, s)) return true;
  uint16_t kind = predicate->kind;
  TreeNode* operands[3] = {nullptr, nullptr, nullptr};
  int count = Operands(predicate, operands);
  if (kind == NK_IS_NULL) {
    // An empty list reads as a value to the engine, no value to the formula; a text in a
    // number item the other way round.
    return AnyNode(operands[0], IsTextColumn, s) || AnyNode(operands[0], IsNumberColumn, s);
  }
  // A year below 100 is read into the 1900s by the engine only.
  if (AnyNode(predicate, IsDateColumn, s)) return true;
  bool text = false;
  for (int i = 0; i < count; ++i) text = text || IsTextOperand(s, operands[i]);
  if (text && (IsOrderingKind(kind) || kind == NK_BETWEEN || kind == NK_LIKE)) return true;
  if (kind == NK_EQ || kind == NK_IN) {
    // A date alone in a TIMESTAMP item equals every time of its day to the engine.
    for (int i = 0; i < count; ++i)
      if (operands[i] && operands[i]->type == SQL_TIMESTAMP &&
          AnyNode(operands[i], IsTimestampColumn, s))
        return true;
    // Equality over numbers, with no text column involved, raises no further doubt.
    if (!text) return false;
    // A single-value field may hold a list, which the engine compares as its joined text.
    if (AnyNode(operands[0], IsSingleValueTextColumn, s)) return true;
    if (kind == NK_IN) return true;
    if (AnyNode(operands[1], IsSingleValueTextColumn, s)) return true;
    if (AnyNode(operands[0], IsMultiValueTextColumn, s) ||
        AnyNode(operands[1], IsMultiValueTextColumn, s)) {
      for (int i = 0; i < count; ++i) {
        // Only the constant side is examined here; the operand with the column has passed the
        // tests above.
        if (AnyNode(operands[i], IsColumn, s)) continue;
        std::string value;
        // A constant that is computed, not a plain literal or parameter, cannot be inspected for
        // the forms below.
        if (!ConstantText(s, operands[i], &value)) return true;
        // For a multi-value item, 'a;b' and '007' stay with the engine while 'Smith' may go into
        // the formula.
        if (value.find(';') != std::string::npos || IsNonCanonicalNumberText(value)) return true;
      }
    }
  }
  return false;
}

// Rules of one predicate with the full-text flag clear.
bool IsPushablePredicate(StatementBlock* s, TreeNode* predicate, int16_t relation) {
  // A predicate qualifies only if each operand belongs to this table or is constant, can be named
  // and computed in a formula, and would select the same rows there. The cheap tests of shape come
  // first, the comparison of the two evaluations last.
  TreeNode* operands[3] = {nullptr, nullptr, nullptr};
  int count = Operands(predicate, operands);
  if (IsSubqueryNode(operands[count - 1]) || HoldsSubquery(predicate)) return false;
  for (int i = 0; i < count; ++i) {
    TreeNode* operand = operands[i];
    if (!operand) return false;
    int16_t r = RelationOf(operand);
    // A formula is evaluated over one table's notes, so it cannot read a value from another
    // table's row.
    if (r != relation && r != kRelationConstant) return false;
    if (AnyNode(operand, IsLongOrComputedColumn, s)) return false;
    if (AnyNode(operand, IsUnnamableColumn, s)) return false;
    if (!HasOnlyFormulaFunctions(operand)) return false;
    // Only the tested value may be an implicit column.
    if (i > 0 && r == relation && AnyNode(operand, IsImplicitColumn, s)) return false;
  }
  // CONVERT is written only for some target types: it stays with the engine.
  if (AnyNode(predicate, IsConvert, s)) return false;
  return !StaysWithEngine(s, predicate);
}

// Answers for the tree as a whole: one part that cannot be written as a formula disqualifies it.
// That matters for OR, where selecting by one side alone would lose rows that only the other side
// accepts.
bool Pushable(StatementBlock* s, TreeNode* node, int16_t relation) {
  if (!node) return false;
  switch (node->kind) {
    case NK_AND:
    case NK_OR:
      return RelationOf(node) == relation && node->childCount == 2 &&
             Pushable(s, GetChildNode(node, 1), relation) &&
             Pushable(s, GetChildNode(node, 2), relation);
    default:
      // A node with one child that is not a comparison, such as NOT, is as pushable as what stands
      // below it.
      if (node->childCount == 1 && !IsComparisonNode(node))
        return Pushable(s, GetChildNode(node, 1), relation);
      return IsComparisonNode(node) && IsPushablePredicate(s, node, relation);
  }
}

// The conditions of a constant shape the formula evaluates as the engine does.
bool ConstantPushable(StatementBlock* s, TreeNode* node) {
  // The counterpart of Pushable for conditions that read no column of the table, so the tests of
  // names and stored values are not needed.
  if (!HasOnlyFormulaFunctions(node) || HoldsSubquery(node)) return false;
  if (node->kind == NK_AND || node->kind == NK_OR)
    return ConstantPushable(s, GetChildNode(node, 1)) && ConstantPushable(s, GetChildNode(node, 2));
  if (node->childCount == 1 && !IsComparisonNode(node))
    return ConstantPushable(s, GetChildNode(node, 1));
  return IsComparisonNode(node) && !AnyNode(node, IsEngineOnlyValue, s) &&
         !AnyNode(node, IsConvert, s);
}

// What Split collects for one table. Each condition goes into exactly one of the first three parts
// and also into whole, which is the AND of them all.
struct Parts {
  TreeNode* formula = nullptr;
  TreeNode* engine = nullptr;
  TreeNode* subquery = nullptr;
  TreeNode* whole = nullptr;
};

// Two copies are made because a node has one parent and one sibling link and cannot stand in two
// trees. The original condition stays intact for the other tables of the block, which are split
// from it later.
void Take(StatementBlock* s, TreeNode* node, TreeNode** part, Parts* out) {
  *part = AndConditions(s, *part, CopySubtree(s, node));
  out->whole = AndConditions(s, out->whole, CopySubtree(s, node));
}

// Walks the ANDed conditions and takes those that fall due at this table. Called for each table of
// the block, it places a condition at the last table it needs: one over the tables numbered 5 and
// 7 is skipped for 5 and taken for 7.
void Split(StatementBlock* s, TreeNode* node, const QueryTable& table, Parts* out) {
  if (!node) return;
  int16_t r = static_cast<int16_t>(table.relationNumber);
  int16_t c = RelationOf(node);
  if (c == kRelationNoTable) return;
  // The sides are taken apart so that each goes where it fits: of A.x = 1 AND A.y LIKE 'b%' the
  // first may become a formula while the second stays with the engine. An OR is not divided.
  if (node->kind == NK_AND) {
    Split(s, GetChildNode(node, 1), table, out);
    Split(s, GetChildNode(node, 2), table, out);
    return;
  }
  if (c == kRelationConstant) {
    const QueryBlock& qb = s->queryBlocks[table.block];
    int16_t first = static_cast<int16_t>(qb.firstQueryTable + kRelationFirstTable);
    // A constant condition is tested as early as possible, at the block's first table, so that 1 =
    // 0 stops the join at once. One whose operand is a subquery waits for the last table, since
    // the subquery may read columns of the others.
    bool last = IsSubqueryNode(GetLastChildNode(node)) ||
                KindOf(GetLastChildNode(node)) == NK_QUERY_SPEC;
    if (r != (last ? LastTableRelation(qb) : first)) return;
    // The test for a subquery comes first because such a condition can be neither a formula nor a
    // plain engine test.
    if (HoldsSubquery(node))
      Take(s, node, &out->subquery, out);
    else if (ConstantPushable(s, node))
      Take(s, node, &out->formula, out);
    else
      Take(s, node, &out->engine, out);
    return;
  }
  if (c != r) return;
  if (HoldsSubquery(node))
    Take(s, node, &out->subquery, out);
  else if (IsPushableCondition(s, node, r, table.fullTextKey))
    Take(s, node, &out->formula, out);
  else
    Take(s, node, &out->engine, out);
}

// Like Split, but for an ON condition: the parts are gathered into one tree without asking who
// evaluates them.
void Extract(StatementBlock* s, TreeNode* node, const QueryTable& table, TreeNode** out) {
  if (!node) return;
  int16_t c = RelationOf(node);
  if (c == kRelationNoTable) return;
  if (node->kind == NK_AND) {
    Extract(s, GetChildNode(node, 1), table, out);
    Extract(s, GetChildNode(node, 2), table, out);
    return;
  }
  // A constant part of the ON condition decides whether the inner table matches at all: it
  // goes with the join's last table, where the outer row is joined.
  if (c == static_cast<int16_t>(table.relationNumber) ||
      (c == kRelationConstant && table.outerJoinLast))
    *out = AndConditions(s, *out, CopySubtree(s, node));
}

}  // namespace

// Looks at the function kinds in the whole subtree; an absent expression counts as writable. The
// other reasons against a formula are tested by the callers.
bool HasOnlyFormulaFunctions(TreeNode* expression) {
  if (!expression) return true;
  for (uint16_t kind : kEngineOnlyFunctions)
    if (expression->kind == kind) return false;
  Children children(expression);
  while (TreeNode* child = children.Next())
    if (!HasOnlyFormulaFunctions(child)) return false;
  return true;
}

bool IsPushableCondition(StatementBlock* statement, TreeNode* condition, int16_t relation,
                         uint32_t fullText) {
  if (fullText) FailNotBuilt("conditions of full-text searches");
  return Pushable(statement, condition, relation);
}

// Joins two conditions, with null standing for no condition, so a list can be built up from
// nothing. The given nodes themselves are hung below the new AND, not copies, so they must not
// belong to another tree.
TreeNode* AndConditions(StatementBlock* statement, TreeNode* a, TreeNode* b) {
  if (!a) return b;
  if (!b) return a;
  // Allocating a node may move the tree memory. Offsets stay valid across that, pointers do not,
  // hence the lookup after the allocation.
  uint32_t aOffset = a->offset, bOffset = b->offset;
  TreeNode* node = AllocTreeNode(statement, NK_AND);
  a = NodeAtOffset(statement, aOffset);
  b = NodeAtOffset(statement, bOffset);
  // The new node follows the rule of the binding: it is due at the later of its two sides.
  SetRelation(node, std::max(RelationOf(a), RelationOf(b)));
  AppendChildNode(node, a);
  AppendChildNode(node, b);
  return node;
}

// An output pointer may be null when the caller does not want that part; the condition is still
// included in the returned whole. Parts without a condition come back as null.
TreeNode* SplitTableCondition(StatementBlock* statement, TreeNode* condition, QueryTable* table,
                              TreeNode** formula, TreeNode** engine, TreeNode** subquery) {
  Parts parts;
  Split(statement, condition, *table, &parts);
  if (formula) *formula = parts.formula;
  if (engine) *engine = parts.engine;
  if (subquery) *subquery = parts.subquery;
  return parts.whole;
}

// Turns the comparison around a subquery into a condition on the subquery's own rows: for x IN
// (SELECT y ...) it adds x = y at the table that supplies y, so rows that cannot match are dropped
// while the subquery is read. It also notes in the block when the subquery's value is an
// aggregate.
void AddSubqueryLinkCondition(StatementBlock* statement, TreeNode* subquery, TreeNode** whole,
                              TreeNode** engine, QueryTable* table) {
  if (KindOf(subquery) != NK_QUERY_SPEC) return;
  QueryBlock& b = BlockAt(statement, subquery->blockIndex);
  TreeNode* predicate = GetParentNode(subquery);
  // Climbs past the wrappers and ANY or ALL to the predicate that compares the subquery.
  while (predicate && (predicate->kind == NK_VALUE_EXPR || predicate->kind == NK_ANY ||
                       predicate->kind == NK_ALL))
    predicate = GetParentNode(predicate);
  if (!predicate || predicate->kind == NK_INSERT || RelationOf(predicate) == kRelationNoTable)
    return;
  TreeNode* items = GetSelectItemList(subquery);
  TreeNode* item = items ? GetChildNode(items, 1) : nullptr;
  TreeNode* value = KindOf(item) == NK_SELECT_ITEM ? GetChildNode(item, 1) : nullptr;
  if (!value) return;
  if (FindAggregateBelow(value, NK_NO_KIND)) {
    // The mode is changed at the block's first table only. A second pass would find
    // kSubqueryCorrelatedAggregate, no longer equal to kSubqueryCorrelated, and would wrongly turn
    // it into the uncorrelated form.
    if (table->relationNumber == b.firstQueryTable + kRelationFirstTable)
      b.subqueryMode = b.subqueryMode == kSubqueryCorrelated ? kSubqueryCorrelatedAggregate
                                                             : kSubqueryAggregate;
    // Its value exists only once the run is over: no comparison with it can narrow the rows.
    return;
  }
  const uint16_t kind = b.subqueryPredicateKind;
  // For IN and ANY one matching row decides, so rows that do not match can be dropped. For ALL the
  // rows that fail the comparison are the ones that decide and must stay. With GROUP BY the value
  // belongs to a group and cannot be tested on single rows.
  if (b.groupByItemCount != 0 || (kind != NK_IN && kind != NK_ANY)) return;
  // The link is added once, at the table where the selected value becomes complete.
  if (RelationOf(item) != static_cast<int16_t>(table->relationNumber)) return;
  TreeNode* left = GetChildNode(predicate, 1);
  if (!left || HoldsSubquery(left)) return;
  // IN means equality; otherwise the predicate's own operator is used, so x > ANY (SELECT y ...)
  // gives x > y with the outer value on the left.
  const uint16_t op = predicate->kind == NK_IN ? static_cast<uint16_t>(NK_EQ) : predicate->kind;
  if (!IsBinaryComparisonKind(op)) return;

  // Everything still needed is noted as an offset, because the copies and new nodes made below may
  // move the tree memory.
  const uint32_t leftAt = left->offset, valueAt = value->offset;
  uint32_t wholeAt = kNodeNone, engineAt = kNodeNone;
  if (*whole) wholeAt = (*whole)->offset;
  if (*engine) engineAt = (*engine)->offset;
  const int16_t relation = static_cast<int16_t>(table->relationNumber);
  // The copies keep the operands' slots: the outer operand reads the outer row's values.
  auto link = [&]() {
    // The offset is taken from each copy at once, as making the next copy can invalidate the
    // pointer.
    const uint32_t outer = CopySubtree(statement, NodeAtOffset(statement, leftAt))->offset;
    const uint32_t inner = CopySubtree(statement, NodeAtOffset(statement, valueAt))->offset;
    TreeNode* node = AllocTreeNode(statement, static_cast<NodeKind>(op));
    node->type = TYPE_TRUTH_VALUE;
    SetRelation(node, relation);
    for (uint32_t at : {outer, inner}) {
      TreeNode* operand = NodeAtOffset(statement, at);
      // A copied operand must not bring its former sibling link along, or the new comparison would
      // appear to have further children.
      operand->nextSibling = kNodeNone;
      AppendChildNode(node, operand);
    }
    return node->offset;
  };
  // The comparison is built twice, since the engine part and the whole condition are separate
  // trees and cannot share a node.
  const uint32_t forEngine = link();
  const uint32_t forWhole = link();
  *engine = AndConditions(statement, NodeAtOffset(statement, engineAt),
                          NodeAtOffset(statement, forEngine));
  // Extending the whole condition may move the tree memory again, so the engine part is kept as an
  // offset and turned back into a pointer at the end.
  const uint32_t engineNow = (*engine)->offset;
  *whole = AndConditions(statement, NodeAtOffset(statement, wholeAt),
                         NodeAtOffset(statement, forWhole));
  *engine = NodeAtOffset(statement, engineNow);
}

// Collects copies of the ON parts due at this table; the result is null when there are none. The
// given condition is not changed, so it can be used again for the join's other tables.
TreeNode* ExtractJoinCondition(StatementBlock* statement, TreeNode* condition, QueryTable* table) {
  TreeNode* part = nullptr;
  Extract(statement, condition, *table, &part);
  return part;
}
