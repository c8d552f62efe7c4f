// The copy of a table into the statement's temporary database (see temptable.h,
// CreateTempTable).
//
// A platform view keeps its own collation; when the plan needs the view's rows in another key
// order, the rows are copied into a form of the temporary database, and the table is then read
// through a temporary index view over that copy. The copy's form takes the name of that view
// (a name of the table's own), so two tables copied from one view never mix their rows, and a
// copy an earlier run left in the same temporary database is never read again.
//
// The copy's notes have identities of their own: a NoteID (or any other implicit column) read
// from the copy would describe the copy's note, not the user's. The copy therefore keeps each
// implicit column the table reads as an item of its own ("TmpNoteID" for NoteID, "Tmp" before
// the name for the others), and the table's slot of that column carries the item's name while
// the table reads its copy, and the column's own name whenever the source is read.
#include "engine/exec/temptable.h"

#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/builders.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/recordread.h"
#include "engine/storage/recordwrite.h"

namespace {

constexpr int32_t kTempNameSize = 33;

// The implicit columns of a note and the items a copy keeps their values in.
struct CopiedColumn {
  const char* column;
  const char* item;
};
constexpr CopiedColumn kCopiedColumns[] = {
    {"NoteID", "TmpNoteID"},           {"NoteRef", "TmpNoteRef"},
    {"NoteFile", "TmpNoteFile"},       {"NoteForm", "TmpNoteForm"},
    {"NoteFormType", "TmpNoteFormType"}, {"NoteCreated", "TmpNoteCreated"},
    {"NoteModified", "TmpNoteModified"}, {"NoteUNID", "TmpNoteUNID"},
    {"NoteRefUNID", "TmpNoteRefUNID"}, {"NoteConflict", "TmpNoteConflict"},
    {"NoteAccessed", "TmpNoteAccessed"},
};

[[noreturn]] void Fail(StatementBlock* s, uint16_t messageId) {
  RaiseExecError(s, messageId);
  // Only an informational platform failure comes back; none of these is one.
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

// The data and design databases the copy changed, put back on every way out.
class ContextDatabases {
 public:
  explicit ContextDatabases(StatementBlock* s)
      : context_(&s->context), data_(s->context.dataDatabase), design_(s->context.designDatabase) {}
  ~ContextDatabases() {
    context_->dataDatabase = data_;
    context_->designDatabase = design_;
  }
  ContextDatabases(const ContextDatabases&) = delete;
  ContextDatabases& operator=(const ContextDatabases&) = delete;

 private:
  DatabaseContext* context_;
  uint32_t data_, design_;
};

// The table's slots in column order; empty when the chain cannot be followed.
std::vector<ColumnSlot*> TableSlots(StatementBlock* s, const QueryTable& t) {
  std::vector<ColumnSlot*> slots;
  uint32_t at = t.columnSlots;
  for (uint16_t n = 0; n < t.columnSlotCount && at != kSlotLinkEnd; ++n) {
    ColumnSlot* slot = ColumnSlotAt(s, at);
    if (!slot) return {};
    slots.push_back(slot);
    at = slot->nextSlot;
  }
  return slots;
}

bool IsNamed(const ColumnSlot* slot, const char* name) {
  return slot->columnName && std::strcmp(slot->columnName, name) == 0;
}

// The table's slots of implicit columns (under either of their names), each named as the copy
// is written or read (copied), or as the source is read.
class CopiedColumns {
 public:
  explicit CopiedColumns(const std::vector<ColumnSlot*>& slots) {
    for (ColumnSlot* slot : slots)
      for (const CopiedColumn& c : kCopiedColumns)
        if (IsNamed(slot, c.column) || IsNamed(slot, c.item)) slots_.push_back({slot, &c});
  }
  void Name(bool copied) const {
    for (const auto& [slot, names] : slots_) {
      slot->columnName = copied ? names->item : names->column;
      slot->implicitColumn = copied ? 0 : 1;
    }
  }
  // The item name a column of the copy's form takes for the slot.
  const char* ItemFor(const ColumnSlot* slot) const {
    for (const auto& [own, names] : slots_)
      if (own == slot) return names->item;
    return nullptr;
  }

 private:
  std::vector<std::pair<ColumnSlot*, const CopiedColumn*>> slots_;
};

// The name of the copy's form and of the view over it: the table's index view name, unless a
// form or view of that name is in the temporary database already (an earlier run's copy, whose
// notes are still there); then a fresh name, which the table's view takes too.
const char* CopyName(StatementBlock* s, QueryTable& t) {
  const char* name = GetStatementIdentifier(s, t.indexViewName);
  if (name && !TempNameTaken(s, name)) return name;
  char fresh[kTempNameSize];
  if (!MakeUniqueTempTableName(fresh, sizeof fresh, [&](const char* candidate) {
        return TempNameTaken(s, candidate);
      })) {
    SetPlatformError(&s->context, QXERR_FILE_ACCESS);
    Fail(s, MSG_PLATFORM_ERROR);
  }
  t.indexViewName = InternExecutionName(s, fresh);
  name = GetStatementIdentifier(s, t.indexViewName);
  if (!name) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return name;
}

// Whether the condition holds for the row in the slots; one the evaluators cannot compute
// fails the statement, so that no row is copied or left out by a failure.
bool Holds(StatementBlock* s, uint32_t condition) {
  if (condition == kNodeNone) return true;
  TreeNode* node = NodeAtOffset(s, condition);
  if (!node) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const uint16_t recordsBefore = EngineRecordCount(&s->diag);
  const int16_t result = EvalPredicate(s, node);
  if (result == 1) return true;
  if (result == 0 || result == static_cast<int16_t>(kEvalNoValue)) return false;
  if (EngineRecordCount(&s->diag) == recordsBefore) Fail(s, MSG_INSUFFICIENT_MEMORY);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

}  // namespace

int16_t CreateTempTable(StatementBlock* statement, QueryTable* table, uint32_t copyOnly) {
  StatementBlock* s = statement;
  QueryTable& t = *table;
  DatabaseContext& context = s->context;
  if (!s->tempDatabase) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const char* tableName = GetStatementIdentifier(s, t.tableName);
  if (!tableName) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  std::vector<ColumnSlot*> slots = TableSlots(s, t);
  if (slots.size() != t.columnSlotCount) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);

  // The source is read with the implicit columns under their own names; the copy stores each
  // as an item.
  const CopiedColumns implicit(copyOnly ? std::vector<ColumnSlot*>{} : slots);
  implicit.Name(false);
  std::vector<ColumnSlot> columns;
  for (const ColumnSlot* slot : slots) {
    ColumnSlot column = *slot;
    if (const char* item = implicit.ItemFor(slot)) {
      column.columnName = item;
      column.implicitColumn = 0;
    }
    column.valueBuffer = nullptr;
    column.ownsBuffer = 0;
    column.position = 0;
    column.sortDirection = ' ';
    columns.push_back(column);
  }

  ContextDatabases restore(s);
  const uint32_t sourceDesign = context.designDatabase;
  const char* copyName = CopyName(s, t);
  context.dataDatabase = s->tempDatabase;
  context.designDatabase = s->tempDatabase;
  if (CreateFormTable(&context, copyName, static_cast<uint16_t>(columns.size()),
                      columns.empty() ? nullptr : columns.data(), 0, 1) != 0)
    Fail(s, MSG_PLATFORM_ERROR);

  // Every row of the source that its condition's pushed part admits goes into the copy: a view
  // is read as itself, a form as its notes.
  const char* sourceView = t.sharing ? tableName : nullptr;
  context.dataDatabase = t.databaseHandle;
  context.designDatabase = sourceDesign;
  uint32_t id = 0;
  s->context.planValueBlock = s->plan18.base;
  int16_t read = FetchCursorEntries(&context, tableName, sourceView, &t.cursor, 0, nullptr, &id,
                                    nullptr);
  if (read != 0 && read != 100) Fail(s, MSG_PLATFORM_ERROR);
  // Nothing to copy: no view is made, and the table keeps the tag that asks for one (a unique
  // view stays unique for the next execution).
  if (read == 100) return 100;
  while (read == 0) {
    context.dataDatabase = t.databaseHandle;
    context.cursorCopy = t.cursor;
    s->context.planValueBlock = s->plan18.base;
    // A table whose columns nothing reads (COUNT(*)) is copied all the same, a bare note per
    // row: its rows still count.
    if (!slots.empty() && ReadNoteRow(&context, s, tableName, id, t.columnSlotCount,
                                      ColumnSlotAt(s, t.columnSlots)) != 0)
      Fail(s, MSG_PLATFORM_ERROR);
    if (Holds(s, t.formulaPart)) {
      implicit.Name(true);
      context.dataDatabase = s->tempDatabase;
      uint32_t copied = 0;
      const int16_t written =
          InsertNoteRow(&context, copyName, t.columnSlotCount,
                        slots.empty() ? nullptr : ColumnSlotAt(s, t.columnSlots), &copied);
      implicit.Name(false);
      if (written != 0) Fail(s, MSG_PLATFORM_ERROR);
    }
    context.dataDatabase = t.databaseHandle;
    read = ReadPositionedEntries(&context, tableName, &t.cursor, &id);
    if (read == -1) Fail(s, MSG_PLATFORM_ERROR);
  }
  context.cursorCopy = DocumentCursor{};

  // A cursor the connection had cached is this table's now, and it is closed below: the
  // close of the plan must not park it again.
  t.cursorCacheState = 0;
  if (copyOnly) return 0;

  PrepareKeyValues(s, &t);
  // The view selects nothing of its own: the copy holds only the admitted rows.
  if (CreateTempIndexView(s, &t, nullptr) != 0) Fail(s, MSG_PLATFORM_ERROR);
  CloseDocumentCursor(&context, &t.cursor);
  context.dataDatabase = s->tempDatabase;
  context.designDatabase = s->tempDatabase;
  const int16_t opened = OpenDocumentCursor(&context, tableName, copyName, nullptr, 0, &t.cursor);
  if (opened != 0 && opened != 1 && opened != 100) Fail(s, MSG_PLATFORM_ERROR);
  // From here the table reads its copy: its implicit columns are the items the copy stored.
  implicit.Name(true);
  return 0;
}
