// The row action at the end of a join, the running aggregates and the NULL row of an outer
// join. See rowaction.h.
#include "engine/exec/rowaction.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/select.h"
#include "engine/exec/temptable.h"
#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"

namespace {

constexpr uint8_t kNullNumberLastBytes = 6;  // bytes 6 and 7 of a number's slot mark NULL
constexpr uint32_t kNumberBytes = 8;

// SQL types 2 to 8 hold a double in their slots; every other type a text.
bool HoldsNumber(uint16_t sqlType) { return sqlType >= 2 && sqlType <= 8; }

// Writes the NULL form of the type into a value buffer of size bytes.
void PutNullForm(void* buffer, uint32_t size, uint16_t sqlType) {
  auto* value = static_cast<uint8_t*>(buffer);
  if (!value) return;
  if (HoldsNumber(sqlType)) {
    if (size < kNumberBytes) return;
    std::memset(value, 0, kNumberBytes);
    value[kNullNumberLastBytes] = value[kNullNumberLastBytes + 1] = kNullNumberByte;
  } else if (size >= 2) {
    value[0] = kNullTextFirst;
    value[1] = kNullTextSecond;
  }
}

// ---- the running aggregates

// One aggregate argument of the current row: a number or a text (not terminated: length
// bytes), or none (NULL).
struct ArgumentValue {
  bool has = false;
  bool number = false;
  double value = 0;
  const char* text = nullptr;
  size_t length = 0;
};

[[noreturn]] void FailInternal(StatementBlock* s) {
  RaiseExecError(s, MSG_INTERNAL_CODEGEN_ERROR);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

QueryBlock& AggregateBlockAt(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount || block >= s->subquerySlots) FailInternal(s);
  return s->queryBlocks[block];
}

AggregateEntry& EntryAt(StatementBlock* s, uint32_t offset) {
  AggregateEntry* e = AggregateEntryAt(s, offset);
  if (!e || !e->valueBuffer) FailInternal(s);
  return *e;
}

uint32_t EntryBufferSize(StatementBlock* s, const AggregateEntry& e) {
  return GetValueBufferSize(s, static_cast<int16_t>(e.sqlType));
}

// The value a ColumnSlot holds for the current row.
ArgumentValue SlotValue(StatementBlock* s, uint32_t offset) {
  const ColumnSlot* slot = ColumnSlotAt(s, offset);
  if (!slot || !slot->valueBuffer) FailInternal(s);
  const auto* bytes = static_cast<const uint8_t*>(slot->valueBuffer);
  ArgumentValue v;
  v.number = HoldsNumber(slot->sqlType);
  if (v.number) {
    if (slot->valueBufferSize < kNumberBytes) FailInternal(s);
    v.has = !(bytes[kNullNumberLastBytes] == kNullNumberByte &&
              bytes[kNullNumberLastBytes + 1] == kNullNumberByte);
    if (v.has) std::memcpy(&v.value, bytes, sizeof v.value);
    return v;
  }
  if (slot->valueBufferSize < 2) FailInternal(s);
  v.has = !(bytes[0] == kNullTextFirst && bytes[1] == kNullTextSecond);
  v.text = reinterpret_cast<const char*>(bytes);
  v.length = v.has ? strnlen(v.text, slot->valueBufferSize) : 0;
  return v;
}

// The argument under an aggregate node: null for COUNT(*).
TreeNode* ArgumentOf(StatementBlock* s, const AggregateEntry& e) {
  TreeNode* node = NodeAtOffset(s, e.node);
  if (!node) FailInternal(s);
  if (e.kind == NK_COLUMN_REF) return node;  // a grouping column is its own value
  TreeNode* quantifier = GetChildNode(node, 1);
  if (!quantifier) FailInternal(s);
  if (quantifier->kind == NK_STAR) return nullptr;
  TreeNode* argument = GetChildNode(quantifier, 1);
  if (!argument) FailInternal(s);
  return argument;
}

int16_t TypeOfValue(TreeNode* node) {
  while (node->type == 0 && node->kind == NK_VALUE_EXPR && node->childCount > 0) {
    TreeNode* inner = GetChildNode(node, 1);
    if (!inner) break;
    node = inner;
  }
  return static_cast<int16_t>(node->type);
}

// The entry's argument for the current row: from its ColumnSlot when it has one, else
// evaluated (text scratch from *scratch, made on first need). *countAll for COUNT(*). False
// when the argument cannot be computed.
bool ReadArgument(StatementBlock* s, const AggregateEntry& e,
                  std::optional<EvalScratch>* scratch, ArgumentValue* v, bool* countAll) {
  *v = ArgumentValue{};
  *countAll = false;
  if (e.argumentSlot != kSlotLinkEnd) {
    *v = SlotValue(s, e.argumentSlot);
    return true;
  }
  TreeNode* argument = ArgumentOf(s, e);
  if (!argument) {
    if (e.kind != NK_COUNT) FailInternal(s);
    *countAll = true;
    return true;
  }
  // A COUNT takes its argument's class; every other aggregate has its argument's type.
  const int16_t type = e.kind == NK_COUNT ? TypeOfValue(argument) : static_cast<int16_t>(e.sqlType);
  uint16_t result;
  if (HoldsNumber(static_cast<uint16_t>(type))) {
    v->number = true;
    result = EvalNumeric(s, argument, &v->value);
  } else {
    if (!scratch->has_value()) scratch->emplace(s, 1, EvalLongTextSize(s));
    char* text = (*scratch)->Text(0);
    // A text is kept as a stored value of the aggregate's type would be: cut to its buffer.
    size_t size = (*scratch)->Size();
    if (e.kind != NK_COUNT) size = std::min<size_t>(size, EntryBufferSize(s, e));
    result = EvalText(s, argument, text, size);
    v->text = text;
    v->length = result == kEvalNoValue ? 0 : strnlen(text, size);
  }
  if (result == kEvalNoScratch) return false;
  v->has = result == kEvalValue || result == kEvalCutText;
  return true;
}

void StoreNumber(AggregateEntry& e, double value) {
  std::memcpy(e.valueBuffer, &value, sizeof value);
}

double StoredNumber(const AggregateEntry& e) {
  double value = 0;
  std::memcpy(&value, e.valueBuffer, sizeof value);
  return value;
}

// The entry takes the argument's value (of the entry's own class).
void TakeValue(StatementBlock* s, AggregateEntry& e, const ArgumentValue& v) {
  if (v.number != HoldsNumber(e.sqlType)) FailInternal(s);
  if (v.number) {
    StoreNumber(e, v.value);
  } else {
    const size_t size = EntryBufferSize(s, e);
    const size_t length = std::min(v.length, size - 1);
    auto* text = static_cast<char*>(e.valueBuffer);
    std::memmove(text, v.text, length);
    text[length] = '\0';
  }
  e.noValue = 0;
}

// Numbers as doubles, texts byte by byte (a text before every longer one it begins).
int CompareWithEntry(StatementBlock* s, const ArgumentValue& v, const AggregateEntry& e) {
  if (v.number != HoldsNumber(e.sqlType)) FailInternal(s);
  if (v.number) {
    const double stored = StoredNumber(e);
    return v.value > stored ? 1 : v.value < stored ? -1 : 0;
  }
  const char* stored = static_cast<const char*>(e.valueBuffer);
  const size_t length = strnlen(stored, EntryBufferSize(s, e));
  const int order = std::memcmp(v.text, stored, std::min(v.length, length));
  if (order != 0) return order;
  return v.length < length ? -1 : v.length > length ? 1 : 0;
}

void StartEntry(StatementBlock* s, AggregateEntry& e, const ArgumentValue& v, bool countAll) {
  e.noValue = 0;
  switch (e.kind) {
    case NK_AVG:  // its companions hold the running values
      StoreNumber(e, 0.0);
      break;
    case NK_COUNT:
      StoreNumber(e, countAll || v.has ? 1.0 : 0.0);
      break;
    default:  // a grouping column, MAX, MIN, SUM
      if (v.has) {
        TakeValue(s, e, v);
      } else {
        PutNullForm(e.valueBuffer, EntryBufferSize(s, e), e.sqlType);
        e.noValue = 1;
      }
  }
}

void FoldEntry(StatementBlock* s, AggregateEntry& e, const ArgumentValue& v, bool countAll) {
  if (e.kind == NK_COUNT) {
    if (countAll || v.has) StoreNumber(e, StoredNumber(e) + 1.0);
    return;
  }
  if (!v.has) return;
  switch (e.kind) {
    case NK_SUM:
      if (e.noValue) {
        TakeValue(s, e, v);
      } else {
        StoreNumber(e, StoredNumber(e) + v.value);
      }
      break;
    case NK_MAX:
      if (e.noValue || CompareWithEntry(s, v, e) > 0) TakeValue(s, e, v);
      break;
    case NK_MIN:
      if (e.noValue || CompareWithEntry(s, v, e) < 0) TakeValue(s, e, v);
      break;
    default:  // AVG folds through its companions; a grouping column keeps its group's value
      break;
  }
}

void Accumulate(StatementBlock* s, uint32_t offset, const ArgumentValue& v, bool countAll,
                bool start) {
  AggregateEntry& e = EntryAt(s, offset);
  if (start)
    StartEntry(s, e, v, countAll);
  else
    FoldEntry(s, e, v, countAll);
}

void ClearEntry(StatementBlock* s, uint32_t offset) {
  AggregateEntry& e = EntryAt(s, offset);
  e.noValue = 1;
  if (e.kind == NK_COUNT)
    StoreNumber(e, 0.0);
  else
    PutNullForm(e.valueBuffer, EntryBufferSize(s, e), e.sqlType);
}

}  // namespace

// A joined row of a subquery block, compared with the outer operand. IN, ANY and EXISTS are
// decided (true) by the first row that matches; NOT IN and ALL (false) by the first row that
// fails, and read on while rows pass. A basic comparison reads every row: a second one fails
// the statement, since the subquery must give one value.
int16_t DecideSubqueryRow(StatementBlock* statement, uint16_t block, uint32_t* decided) {
  QueryBlock& b = statement->queryBlocks[block];
  const uint16_t kind = b.subqueryPredicateKind;
  const bool basic = IsComparisonKind(kind);
  if (basic && b.noValueYet == 0) {
    RaiseExecError(statement, MSG_SUBQUERY_MORE_THAN_ONE_VALUE);
    return -1;
  }
  b.noValueYet = 0;
  const bool holds = CompareWithSubquery(statement, block) == 1;
  if (kind == NK_ALL || kind == NK_NOT) {
    if (holds) return 0;
    *decided = 1;
    return 100;
  }
  if (basic) return holds ? 0 : 100;
  if (!holds) return 100;
  *decided = 1;
  return 0;
}

int16_t ProcessJoinedRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex,
                         uint32_t* decided) {
  *decided = 0;
  if (block >= statement->plan.queryBlockCount) {
    RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
    return -1;
  }
  QueryBlock& b = statement->queryBlocks[block];
  // A block reading its DISTINCT, UNION or ORDER BY table back reads finished rows: they go
  // straight to the step's action.
  const bool finishedRows = b.tempRead == kTempForDistinct || b.tempRead == kTempForUnion ||
                            b.tempRead == kTempForOrderBy;
  // A DISTINCT block collects its rows in its DISTINCT table until it reads them back.
  if (!finishedRows && b.distinct && b.tempRead == 0 && b.tempQueryTable != kTempTableNone &&
      b.tempQueryTable < statement->plan.placedTableCount)
    return InsertTempRow(statement, &statement->queryTables[tableIndex],
                         &statement->queryTables[b.tempQueryTable]);
  if (finishedRows) {
    // (no grouping and no aggregates: the rows are the block's results)
  } else if (b.groupByItemCount != 0) {
    if (!ReadsGroupRows(statement, block)) {
      // The rows are written into the GROUP BY table, to be read back group by group.
      if (b.tempQueryTable == kTempTableNone || b.tempQueryTable >= statement->plan.placedTableCount)
        FailInternal(statement);
      return InsertGroupRow(statement, GetSelectItemList(NodeAtOffset(statement, b.node)),
                            &statement->queryTables[tableIndex],
                            &statement->queryTables[b.tempQueryTable]);
    }
    const int16_t rc = ProcessGroupRow(statement, block);
    // A group decides a subquery's predicate as a row does; a basic comparison reads them all.
    if (b.enclosingBlock >= 0 && (rc == 0 || rc == 100) &&
        !IsComparisonKind(b.subqueryPredicateKind))
      *decided = 1;
    return rc;
  } else if (b.aggregateCount != 0 || b.distinctAggregateCount != 0) {
    // The row only feeds the running values; the block's one row is written once its first
    // table is done.
    b.noValueYet = 0;
    if (b.distinctValueSlots != kSlotLinkEnd) InsertDistinctValues(statement, block);
    // Also without plain aggregates: the first row clears the block's first-row mark.
    return AccumulateAggregates(statement, block, kEntryLinkEnd, b.firstRow);
  }
  if (b.enclosingBlock >= 0) return DecideSubqueryRow(statement, block, decided);
  switch (statement->currentStepKind) {
    case NK_SELECT:
      // Into a UNION's table, the ORDER BY table or the result; the table index is where a
      // suspension resumes the join.
      return EmitBlockRow(statement, block, static_cast<int16_t>(tableIndex));
    case NK_MATERIALIZE:
      FailNotBuilt("materialised views");
    case NK_DELETE:
    case NK_INSERT:
    case NK_UPDATE:
      FailNotBuilt("rows of data-changing statements");
    default:
      RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
      return -1;
  }
}

int16_t AccumulateAggregates(StatementBlock* statement, uint16_t block, uint32_t entry,
                             uint32_t start) {
  // A value the row writer would fail on fails the statement here too, with its reason.
  EvalFailureReports reasons(statement, true);
  std::optional<EvalScratch> scratch;
  for (uint32_t at = AggregateBlockAt(statement, block).aggregateListHead; at != kEntryLinkEnd;) {
    const AggregateEntry& e = EntryAt(statement, at);
    const uint32_t next = e.next;
    const bool selected = entry == kEntryLinkEnd ? !e.distinct : at == entry && e.distinct;
    if (selected) {
      ArgumentValue v;
      bool countAll = false;
      if (!ReadArgument(statement, e, &scratch, &v, &countAll)) return -1;
      // The evaluation may have moved the pool: the entry is found again by its offset.
      const AggregateEntry& current = EntryAt(statement, at);
      const uint16_t kind = current.kind;
      const uint32_t sum = current.sumEntry, count = current.countEntry;
      Accumulate(statement, at, v, countAll, start != 0);
      if (kind == NK_AVG) {
        Accumulate(statement, sum, v, countAll, start != 0);
        Accumulate(statement, count, v, countAll, start != 0);
      }
    }
    at = next;
  }
  if (start) AggregateBlockAt(statement, block).firstRow = 0;
  return 0;
}

void ClearAggregates(StatementBlock* statement, uint16_t block) {
  for (uint32_t at = AggregateBlockAt(statement, block).aggregateListHead; at != kEntryLinkEnd;) {
    const AggregateEntry& e = EntryAt(statement, at);
    const uint32_t next = e.next;
    if (e.kind == NK_AVG) {
      const uint32_t sum = e.sumEntry, count = e.countEntry;
      ClearEntry(statement, sum);
      ClearEntry(statement, count);
    }
    ClearEntry(statement, at);
    at = next;
  }
}

void NullTableRow(StatementBlock* statement, QueryTable* table) {
  uint32_t at = table->columnSlots;
  for (uint16_t n = 0; n < table->columnSlotCount && at != kSlotLinkEnd; ++n) {
    ColumnSlot* slot = ColumnSlotAt(statement, at);
    if (!slot) break;
    PutNullForm(slot->valueBuffer, slot->valueBufferSize, slot->sqlType);
    // A NULL is whole: no earlier value's cut mark stays with it.
    slot->slotFlags = static_cast<uint16_t>(slot->slotFlags & ~kSlotFlagCut);
    at = slot->nextSlot;
  }
}
