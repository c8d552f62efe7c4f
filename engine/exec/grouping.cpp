// Groups and DISTINCT aggregates. See rowaction.h and temptable.h.
//
// A GROUP BY block runs twice over its rows: first every joined row is written into the block's
// GROUP BY table, then the table is read back in the order of the GROUP BY items, and the rows
// of one group, arriving one after the other, are folded into the running aggregates. A group
// is complete when the first row of the next one arrives (or the read ends); it is then emitted
// and the next group starts from that row.
//
// A DISTINCT aggregate folds each value once: the arguments of the group's rows go into a
// temporary table of their own, and each DISTINCT aggregate reads its argument back through a
// view that keeps one entry per value. The table's notes are removed with it (their ids are
// kept while the group lasts), so that a later table of the same name never sees them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/rowaction.h"
#include "engine/exec/select.h"
#include "engine/exec/temptable.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/builders.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/recordread.h"
#include "engine/storage/recordwrite.h"
#include "qxlib.h"

namespace {

constexpr uint32_t kNone = 65535;
constexpr int32_t kTempNameSize = kTempTableNameSize;
// The distinct-values table keeps one entry per value of the argument it is read by.
constexpr uint16_t kUniqueEntries = 2;
constexpr uint8_t kNullNumberLastBytes = 6;

[[noreturn]] void FailInternal(StatementBlock* s) {
  RaiseExecError(s, MSG_INTERNAL_CODEGEN_ERROR);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// A platform step of a temporary object failed: its stored text is the statement's reason.
[[noreturn]] void FailPlatform(StatementBlock* s) {
  RaiseExecError(s, MSG_PLATFORM_ERROR);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

QueryBlock& BlockAt(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount || block >= s->subquerySlots) FailInternal(s);
  return s->queryBlocks[block];
}

bool HoldsNumber(uint16_t sqlType) { return sqlType >= 2 && sqlType <= 8; }

void PutNullForm(void* buffer, uint16_t sqlType) {
  auto* value = static_cast<uint8_t*>(buffer);
  if (HoldsNumber(sqlType)) {
    std::memset(value, 0, sizeof(double));
    value[kNullNumberLastBytes] = value[kNullNumberLastBytes + 1] = kNullNumberByte;
  } else {
    value[0] = kNullTextFirst;
    value[1] = kNullTextSecond;
  }
}

bool IsNullForm(const void* buffer, uint16_t sqlType) {
  const auto* value = static_cast<const uint8_t*>(buffer);
  if (!value) return true;
  if (HoldsNumber(sqlType))
    return value[kNullNumberLastBytes] == kNullNumberByte &&
           value[kNullNumberLastBytes + 1] == kNullNumberByte;
  return value[0] == kNullTextFirst && value[1] == kNullTextSecond;
}

// The context's data database, plan value block and cursor copy, put back on every way out:
// the join that called us reads on with them.
class ContextRestore {
 public:
  explicit ContextRestore(StatementBlock* s)
      : context_(&s->context),
        database_(s->context.dataDatabase),
        design_(s->context.designDatabase),
        values_(s->context.planValueBlock),
        cursor_(s->context.cursorCopy) {}
  ~ContextRestore() {
    context_->dataDatabase = database_;
    context_->designDatabase = design_;
    context_->planValueBlock = values_;
    context_->cursorCopy = cursor_;
  }
  ContextRestore(const ContextRestore&) = delete;
  ContextRestore& operator=(const ContextRestore&) = delete;

 private:
  DatabaseContext* context_;
  uint32_t database_;
  uint32_t design_;
  void* values_;
  DocumentCursor cursor_;
};

// A cursor of our own, closed on every way out.
class OwnCursor {
 public:
  explicit OwnCursor(DatabaseContext* context) : context_(context) {}
  ~OwnCursor() { CloseDocumentCursor(context_, &cursor); }
  OwnCursor(const OwnCursor&) = delete;
  OwnCursor& operator=(const OwnCursor&) = delete;
  DocumentCursor cursor{};

 private:
  DatabaseContext* context_;
};

// ---- the distinct-values table
//
// The block's distinctValueTable holds the statement identifier of the table's name (kept from
// group to group while no other object takes the name), distinctWord the MemHandle of the ids of
// the notes written for the current group (kNone: no table now). The handle's block is a count
// followed by the ids.

const char* DistinctTableName(StatementBlock* s, const QueryBlock& b) {
  const char* name =
      b.distinctValueTable == kNone ? nullptr : GetStatementIdentifier(s, b.distinctValueTable);
  if (!name) FailInternal(s);
  return name;
}

// The columns of the table: one per DISTINCT argument slot, named after the table and their
// position ("%s%02d"), so that two arguments of one column name (of two tables) stay apart. The
// values are those of the argument slots, whose buffers the copies share.
struct DistinctColumns {
  std::vector<ColumnSlot> slots;
  std::vector<std::string> names;
  std::vector<uint32_t> sources;  // the argument slots' pool offsets
};

DistinctColumns CollectDistinctColumns(StatementBlock* s, const QueryBlock& b,
                                       const char* tableName) {
  DistinctColumns c;
  for (uint32_t at = b.distinctValueSlots; at != kSlotLinkEnd;) {
    const ColumnSlot* slot = ColumnSlotAt(s, at);
    if (!slot || c.sources.size() >= 99) FailInternal(s);
    c.sources.push_back(at);
    c.slots.push_back(*slot);
    char name[kTempNameSize + 8];
    std::snprintf(name, sizeof name, "%s%02u", tableName, static_cast<unsigned>(c.sources.size()));
    c.names.emplace_back(name);
    at = slot->nextSlot;
  }
  if (c.slots.empty()) FailInternal(s);
  for (size_t k = 0; k < c.slots.size(); ++k) {
    ColumnSlot& slot = c.slots[k];
    slot.columnName = c.names[k].c_str();
    slot.tableName = nullptr;
    slot.viewColumnFormula = slot.defaultFormula = nullptr;
    slot.translationFormula = slot.validationFormula = nullptr;
    slot.keywordList = 0;
    slot.computedOnRead = 0;
    slot.ownsBuffer = 0;
    // Chained through the array itself, which the insert is given as its plan value block.
    slot.nextSlot = k + 1 < c.slots.size() ? static_cast<uint32_t>((k + 1) * sizeof(ColumnSlot))
                                           : kSlotLinkEnd;
  }
  return c;
}

uint32_t* NoteIds(MemHandle handle) { return static_cast<uint32_t*>(LockMemHandle(handle)); }

void RememberNote(StatementBlock* s, QueryBlock& b, uint32_t noteId) {
  MemHandle handle = b.distinctWord;
  uint32_t* ids = NoteIds(handle);
  if (!ids) FailInternal(s);
  const uint32_t count = ids[0];
  UnlockMemHandle(handle);
  const uint32_t needed = (count + 2) * sizeof(uint32_t);
  if (needed > GetMemHandleSize(handle)) {
    const uint32_t grown = std::max<uint32_t>(needed, GetMemHandleSize(handle) * 2);
    MemHandle bigger = ReallocMemHandle(handle, grown, kMemFlagsMovableZeroed);
    if (!bigger) {
      RaiseExecError(s, MSG_INSUFFICIENT_MEMORY);
      JumpToRecoveryPoint(RP_EXECUTOR, -1);
    }
    b.distinctWord = handle = bigger;
  }
  ids = NoteIds(handle);
  ids[count + 1] = noteId;
  ids[0] = count + 1;
  UnlockMemHandle(handle);
}

// Removes the table: its notes, then its form. The block has no table afterwards, also when a
// step failed; a note that could not be deleted keeps the form (and so its name) in the
// temporary database. 0, or -1 with the failure stored.
int16_t RemoveDistinctTable(StatementBlock* s, uint16_t block) {
  QueryBlock& b = BlockAt(s, block);
  if (b.distinctWord == kNone) return 0;
  MemHandle handle = b.distinctWord;
  b.distinctWord = kNone;
  ContextRestore restore(s);
  DatabaseContext* context = &s->context;
  context->dataDatabase = s->tempDatabase;
  int16_t rc = 0;
  if (const uint32_t* ids = NoteIds(handle)) {
    for (uint32_t k = 1; k <= ids[0]; ++k) {
      QXSTATUS status = QxNoteDelete(s->tempDatabase, ids[k], 0);
      if (status != QX_NOERROR && rc == 0) {
        SetPlatformError(context, static_cast<uint16_t>(status & 0x3FFF));
        rc = -1;
      }
    }
    UnlockMemHandle(handle);
  }
  FreeMemHandleVar(&handle);
  // A note left behind keeps its form, so that no later table takes the name and reads it.
  if (rc != 0) {
    BlockAt(s, block).distinctValueTable = kNone;
    return rc;
  }
  return DeleteFormByName(context, DistinctTableName(s, b));
}

// The DISTINCT entries take the start value over no values: the fold of a NULL.
void StartOverNoValues(StatementBlock* s, uint16_t block, uint32_t entry, uint32_t slotOffset) {
  ColumnSlot* slot = ColumnSlotAt(s, slotOffset);
  if (!slot) FailInternal(s);
  alignas(double) uint8_t nothing[sizeof(double)];
  PutNullForm(nothing, slot->sqlType);
  void* own = slot->valueBuffer;
  const uint16_t ownSize = slot->valueBufferSize;
  slot->valueBuffer = nothing;
  slot->valueBufferSize = sizeof nothing;
  const int16_t rc = AccumulateAggregates(s, block, entry, 1);
  slot = ColumnSlotAt(s, slotOffset);
  slot->valueBuffer = own;
  slot->valueBufferSize = ownSize;
  if (rc != 0) JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// Folds the values of one DISTINCT entry's argument, each once, read in key order through a
// unique view over its column of the table.
void FoldDistinctEntry(StatementBlock* s, uint16_t block, uint32_t entryOffset,
                       const DistinctColumns& columns, const char* tableName) {
  const AggregateEntry* e = AggregateEntryAt(s, entryOffset);
  if (!e) FailInternal(s);
  const uint32_t argument = e->argumentSlot;
  size_t k = std::find(columns.sources.begin(), columns.sources.end(), argument) -
             columns.sources.begin();
  if (k >= columns.sources.size()) FailInternal(s);

  DatabaseContext* context = &s->context;
  context->dataDatabase = s->tempDatabase;
  context->designDatabase = s->tempDatabase;
  ColumnSlot key = columns.slots[k];
  key.nextSlot = kSlotLinkEnd;
  key.position = 1;
  if (key.sortDirection != kSlotSortAscending && key.sortDirection != kSlotSortDescending)
    key.sortDirection = kSlotSortAscending;
  const std::string viewName = std::string(tableName) + "I";
  if (CreateFormView(context, viewName.c_str(), tableName, nullptr, 1, kUniqueEntries, &key) != 0)
    FailPlatform(s);

  // The value read goes into a buffer of its own: the argument slot's buffer is the current
  // row's, which a group read still needs.
  const uint16_t keySize = key.valueBufferSize;  // a copy: the slot's fields are packed
  std::vector<uint8_t> value(std::max<size_t>(keySize, sizeof(double)));
  ColumnSlot read = key;
  read.valueBuffer = value.data();
  read.valueBufferSize = static_cast<uint16_t>(value.size());

  {
    OwnCursor cursor(context);
    int16_t rc = OpenDocumentCursor(context, tableName, viewName.c_str(), nullptr, 0,
                                    &cursor.cursor);
    if (rc == -1) FailPlatform(s);
    uint32_t noteId = 0;
    if (rc != 100) rc = FetchCursorEntries(context, tableName, viewName.c_str(), &cursor.cursor, 0,
                                           nullptr, &noteId, nullptr);
    if (rc != 0 && rc != 100) FailPlatform(s);
    bool first = true;
    while (rc == 0) {
      context->cursorCopy = cursor.cursor;
      PutNullForm(value.data(), read.sqlType);
      if (ReadNoteRow(context, s, tableName, noteId, 1, &read) != 0) FailPlatform(s);
      ColumnSlot* slot = ColumnSlotAt(s, argument);
      void* own = slot->valueBuffer;
      const uint16_t ownSize = slot->valueBufferSize;
      slot->valueBuffer = value.data();
      slot->valueBufferSize = read.valueBufferSize;
      const int16_t folded = AccumulateAggregates(s, block, entryOffset, first ? 1 : 0);
      slot = ColumnSlotAt(s, argument);
      slot->valueBuffer = own;
      slot->valueBufferSize = ownSize;
      if (folded != 0) JumpToRecoveryPoint(RP_EXECUTOR, -1);
      first = false;
      rc = ReadPositionedEntries(context, tableName, &cursor.cursor, &noteId);
      if (rc == -1) FailPlatform(s);
    }
    if (first) StartOverNoValues(s, block, entryOffset, argument);
  }
  if (DropViewByName(context, viewName.c_str()) != 0) FailPlatform(s);
}

// ---- groups

bool HasDistinctEntries(StatementBlock* s, const QueryBlock& b) {
  for (uint32_t at = b.aggregateListHead; at != kEntryLinkEnd;) {
    const AggregateEntry* e = AggregateEntryAt(s, at);
    if (!e) FailInternal(s);
    if (e->distinct) return true;
    at = e->next;
  }
  return false;
}

// Whether the condition holds for the current group (an absent one holds). A condition without
// a value is false; one that cannot be computed fails the statement.
bool GroupHolds(StatementBlock* s, uint32_t condition) {
  if (condition == kNone) return true;
  TreeNode* node = NodeAtOffset(s, condition);
  if (!node) FailInternal(s);
  const uint16_t recordsBefore = EngineRecordCount(&s->diag);
  const int16_t result = EvalPredicate(s, node);
  if (result == 1) return true;
  if (result == 0 || result == static_cast<int16_t>(kEvalNoValue)) return false;
  // The evaluation posted why; one that posted nothing could not have its scratch memory.
  if (EngineRecordCount(&s->diag) == recordsBefore) RaiseExecError(s, MSG_INSUFFICIENT_MEMORY);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// The grouping columns of the current row against the group's stored values: NULL equals NULL,
// numbers are compared as doubles, texts byte by byte.
bool SameGroup(StatementBlock* s, const QueryBlock& b) {
  for (uint32_t at = b.aggregateListHead; at != kEntryLinkEnd;) {
    const AggregateEntry* e = AggregateEntryAt(s, at);
    if (!e || !e->valueBuffer) FailInternal(s);
    const uint32_t next = e->next;
    if (e->kind == NK_COLUMN_REF) {
      const ColumnSlot* slot = ColumnSlotAt(s, e->argumentSlot);
      if (!slot || !slot->valueBuffer) FailInternal(s);
      const bool rowNull = IsNullForm(slot->valueBuffer, slot->sqlType);
      const bool groupNull = e->noValue != 0;
      if (rowNull != groupNull) return false;
      if (!rowNull) {
        if (HoldsNumber(slot->sqlType)) {
          double row = 0, group = 0;
          std::memcpy(&row, slot->valueBuffer, sizeof row);
          std::memcpy(&group, e->valueBuffer, sizeof group);
          if (row != group) return false;
        } else {
          const uint32_t groupSize = GetValueBufferSize(s, static_cast<int16_t>(e->sqlType));
          const char* row = static_cast<const char*>(slot->valueBuffer);
          const char* group = static_cast<const char*>(e->valueBuffer);
          const size_t rowLength = strnlen(row, slot->valueBufferSize);
          const size_t groupLength = strnlen(group, groupSize);
          // The group's value was cut to its buffer as the row's would be.
          const size_t length = std::min<size_t>(rowLength, groupSize - 1);
          if (length != groupLength || std::memcmp(row, group, length) != 0) return false;
        }
      }
    }
    at = next;
  }
  return true;
}

// What a subquery answers when no further row decides it: NOT IN and ALL hold, the others keep
// what the rows so far gave.
int16_t NoFurtherGroup(const QueryBlock& b, int16_t outcome) {
  if (b.subqueryPredicateKind == NK_NOT || b.subqueryPredicateKind == NK_ALL) return 0;
  return outcome;
}

struct Emitted {
  bool emitted = false;   // the group passed HAVING
  bool decided = false;   // a subquery's predicate is decided by it
  int16_t rc = 0;
};

// The stored group is complete: its DISTINCT aggregates are folded, and when HAVING holds it is
// emitted: a top-level block's row goes where the block's rows go (at level, -1 for the final
// row), a subquery's group is its predicate's next value.
Emitted EmitGroup(StatementBlock* s, uint16_t block, int16_t level) {
  Emitted out;
  if (HasDistinctEntries(s, BlockAt(s, block))) FinishDistinctAggregates(s, block);
  if (!GroupHolds(s, BlockAt(s, block).havingCondition)) return out;
  out.emitted = true;
  if (BlockAt(s, block).enclosingBlock < 0) {
    out.rc = EmitBlockRow(s, block, level);
    return out;
  }
  uint32_t decided = 0;
  out.rc = DecideSubqueryRow(s, block, &decided);
  out.decided = decided != 0;
  return out;
}

// The derived HAVING condition is a copy of the source's, made after the source was bound: its
// aggregates are bound over the new columns (they get their entries), its parameter markers
// checked for this execution's values (once: markers), and a column of an enclosing block keeps
// the slot of the outer row it was copied with (bound anew it could get a slot that the outer
// row already read has not filled).
void BindDerivedHaving(StatementBlock* s, uint16_t block, TreeNode* condition, bool markersOnly) {
  const uint32_t root = condition->offset;  // a copy: the node's fields are packed
  std::vector<uint32_t> pending{root};
  while (!pending.empty()) {
    TreeNode* node = NodeAtOffset(s, pending.back());
    pending.pop_back();
    if (!node || node->kind == NK_COLUMN_REF || node->kind == NK_QUERY_SPEC) continue;
    if (node->kind == NK_PARAMETER || (!markersOnly && IsAggregateNode(node))) {
      // The binding may grow the arena: the nodes still to visit are kept by their offsets.
      BindExpressionRelations(s, block, node, kBindCondition);
      continue;
    }
    Children children(node);
    while (TreeNode* child = children.Next()) pending.push_back(uint32_t{child->offset});
  }
}

// The block, switched to read its GROUP BY table, is readied for its groups at their first
// row: the derived select list and HAVING are bound once (the rows written into the table
// registered no aggregate of the block), and a subquery's derived SELECT block answers to the
// original's parent, where the predicate that holds it is looked for (the tree itself is left
// as it is).
void BindGroupRead(StatementBlock* s, uint16_t block) {
  QueryBlock& b = BlockAt(s, block);
  TreeNode* spec = NodeAtOffset(s, b.node);
  TreeNode* items = GetSelectItemList(spec);
  if (!spec || !items) FailInternal(s);
  const uint32_t having = b.havingCondition;
  if (b.aggregateListHead == kEntryLinkEnd) {
    BindSelectList(s, block, items);
    if (TreeNode* condition = NodeAtOffset(s, having)) {
      BindDerivedHaving(s, block, condition, false);
      // A DISTINCT aggregate of HAVING alone (the select list then has none) needs its
      // argument copy too.
      if (BlockAt(s, block).distinctAggregateCount == 0) CopyDistinctAggregateSlots(s, block);
    }
  } else if (s->parameterMarkerCount > 0) {
    if (TreeNode* condition = NodeAtOffset(s, having)) BindDerivedHaving(s, block, condition, true);
  }
  QueryBlock& bound = BlockAt(s, block);
  if (bound.enclosingBlock >= 0 && bound.tempRead == kTempForGroupBy) {
    TreeNode* original = NodeAtOffset(s, bound.savedNode);
    TreeNode* derived = NodeAtOffset(s, bound.node);
    if (!original || !derived) FailInternal(s);
    derived->parent = original->parent;
  }
}

}  // namespace

bool ReadsGroupRows(StatementBlock* statement, uint16_t block) {
  // The row writer asks also for statements without blocks (the catalog's result sets).
  if (block >= statement->plan.queryBlockCount || block >= statement->subquerySlots) return false;
  const QueryBlock& b = statement->queryBlocks[block];
  return b.groupByItemCount != 0 && (b.tempRead == kTempForGroupBy || b.grouped != 0);
}

void StartGroupFromRow(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  if (HasDistinctEntries(s, BlockAt(s, block))) {
    CreateDistinctValuesTable(s, block);
    InsertDistinctValues(s, block);
  }
  if (AccumulateAggregates(s, block, kEntryLinkEnd, 1) != 0) JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

int16_t ProcessGroupRow(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  if (BlockAt(s, block).firstRow) {
    BindGroupRead(s, block);
    StartGroupFromRow(s, block);
    return kGroupRowTaken;
  }
  if (SameGroup(s, BlockAt(s, block))) {
    if (HasDistinctEntries(s, BlockAt(s, block))) InsertDistinctValues(s, block);
    if (AccumulateAggregates(s, block, kEntryLinkEnd, 0) != 0) return -1;
    return kGroupRowTaken;
  }
  const QueryBlock& b = BlockAt(s, block);
  // A suspension while the group's row is written starts the next group itself.
  const Emitted group =
      EmitGroup(s, block, static_cast<int16_t>(b.firstQueryTable + b.tableCount - 1));
  if (group.rc == -1 || group.rc == 1 || group.decided) return group.rc;
  StartGroupFromRow(s, block);
  // A basic comparison reads every group (a second one fails it); the one that held says so.
  if (group.emitted && BlockAt(s, block).enclosingBlock >= 0 &&
      IsComparisonKind(BlockAt(s, block).subqueryPredicateKind))
    return group.rc;
  return kGroupRowTaken;
}

int16_t FinishGroupBlock(StatementBlock* statement, uint16_t block, int16_t outcome) {
  StatementBlock* s = statement;
  const bool nested = BlockAt(s, block).enclosingBlock >= 0;
  // No row: no group (a GROUP BY query over no rows has no row).
  if (BlockAt(s, block).firstRow) return nested ? NoFurtherGroup(BlockAt(s, block), outcome) : 100;
  const Emitted group = EmitGroup(s, block, -1);
  if (group.rc == -1) return -1;
  if (!nested) return group.rc == 0 ? 100 : group.rc;
  if (!group.emitted) return NoFurtherGroup(BlockAt(s, block), outcome);
  if (group.decided || IsComparisonKind(BlockAt(s, block).subqueryPredicateKind)) return group.rc;
  // Not decided by the last group: NOT IN and ALL held for every group, the others for none.
  return NoFurtherGroup(BlockAt(s, block), 100);
}

int16_t InsertGroupRow(StatementBlock* statement, TreeNode*, QueryTable* source,
                       QueryTable* groupTable) {
  return InsertTempRow(statement, source, groupTable);
}

int16_t ReadGroupTable(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  BlockAt(s, block).firstRow = 1;
  const int16_t rc = ReadTempTableBack(s, block, kTempForGroupBy);
  if (rc == -1 || rc == 1) return rc;
  const QueryBlock& b = BlockAt(s, block);
  // An empty table: a subquery without a group.
  if (b.enclosingBlock >= 0 && b.firstRow) return NoFurtherGroup(b, 100);
  return rc;
}

void ReleaseDistinctTables(StatementBlock* statement) {
  StatementBlock* s = statement;
  for (uint16_t block = 0; block < s->plan.queryBlockCount && block < s->subquerySlots; ++block) {
    QueryBlock& b = s->queryBlocks[block];
    if (b.distinctWord != kNone) {
      MemHandle ids = b.distinctWord;
      FreeMemHandleVar(&ids);
    }
    b.distinctWord = kNone;
    b.distinctValueTable = kNone;
  }
}

int16_t CreateDistinctValuesTable(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  // The previous group's table went with its fold; one still here was left by a failure in
  // this run, and goes now.
  if (RemoveDistinctTable(s, block) != 0) FailPlatform(s);
  // The plan asks for the temporary database for the DISTINCT aggregates of its select lists;
  // one that only HAVING holds finds none yet.
  if (OpenTempDatabase(s) != 0) JumpToRecoveryPoint(RP_EXECUTOR, -1);
  QueryBlock& b = BlockAt(s, block);
  const char* kept =
      b.distinctValueTable == kNone ? nullptr : GetStatementIdentifier(s, b.distinctValueTable);
  char name[kTempNameSize];
  // The name and its view's name must both be free.
  auto taken = [s](const char* candidate) {
    const std::string view = std::string(candidate) + "I";
    return TempNameTaken(s, candidate) || TempNameTaken(s, view.c_str());
  };
  if (kept && std::strlen(kept) < sizeof name && !taken(kept)) {
    std::strcpy(name, kept);
  } else {
    if (!MakeUniqueTempTableName(name, sizeof name, taken)) {
      SetPlatformError(&s->context, QXERR_FILE_ACCESS);
      FailPlatform(s);
    }
    const uint32_t id = InternExecutionName(s, name);
    BlockAt(s, block).distinctValueTable = id;
  }
  QueryBlock& current = BlockAt(s, block);
  DistinctColumns columns = CollectDistinctColumns(s, current, name);
  ContextRestore restore(s);
  s->context.dataDatabase = s->tempDatabase;
  s->context.designDatabase = s->tempDatabase;
  if (CreateFormTable(&s->context, name, static_cast<uint16_t>(columns.slots.size()),
                      columns.slots.data(), 0, 1) != 0)
    FailPlatform(s);
  MemHandle ids = AllocMemHandle(kMemFlagsMovableZeroed, 16 * sizeof(uint32_t));
  if (!ids) {
    DeleteFormByName(&s->context, name);
    RaiseExecError(s, MSG_INSUFFICIENT_MEMORY);
    JumpToRecoveryPoint(RP_EXECUTOR, -1);
  }
  BlockAt(s, block).distinctWord = ids;
  return 0;
}

int16_t InsertDistinctValues(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  QueryBlock& b = BlockAt(s, block);
  if (b.distinctWord == kNone) FailInternal(s);
  DistinctColumns columns = CollectDistinctColumns(s, b, DistinctTableName(s, b));
  // A row whose every argument is NULL adds no value to any DISTINCT aggregate.
  bool any = false;
  for (const ColumnSlot& slot : columns.slots)
    if (!IsNullForm(slot.valueBuffer, slot.sqlType)) any = true;
  if (!any) return 0;
  uint32_t noteId = 0;
  {
    ContextRestore restore(s);
    s->context.dataDatabase = s->tempDatabase;
    s->context.planValueBlock = columns.slots.data();
    if (InsertNoteRow(&s->context, DistinctTableName(s, BlockAt(s, block)),
                      static_cast<uint16_t>(columns.slots.size()), columns.slots.data(),
                      &noteId) != 0)
      FailPlatform(s);
  }
  RememberNote(s, BlockAt(s, block), noteId);
  return 0;
}

int16_t FinishDistinctAggregates(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  QueryBlock& b = BlockAt(s, block);
  // No table: no row reached the group, whose values are those over no rows already.
  if (b.distinctWord == kNone) return 0;
  const std::string tableName = DistinctTableName(s, b);
  DistinctColumns columns = CollectDistinctColumns(s, b, tableName.c_str());
  // The folds start the entries afresh, which would clear the block's first-row mark: whether a
  // row reached the block is still to be read from it.
  const uint16_t firstRow = b.firstRow;
  {
    ContextRestore restore(s);
    std::vector<uint32_t> entries;
    for (uint32_t at = BlockAt(s, block).aggregateListHead; at != kEntryLinkEnd;) {
      const AggregateEntry* e = AggregateEntryAt(s, at);
      if (!e) FailInternal(s);
      if (e->distinct) entries.push_back(at);
      at = e->next;
    }
    for (uint32_t entry : entries) FoldDistinctEntry(s, block, entry, columns, tableName.c_str());
  }
  BlockAt(s, block).firstRow = firstRow;
  if (RemoveDistinctTable(s, block) != 0) FailPlatform(s);
  return 0;
}
