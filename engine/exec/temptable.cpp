// The temporary objects of a SELECT. See temptable.h.
//
// The file runs in the order a temporary table lives: its QueryTable and columns, the derived
// SELECT over it, the writing of rows into it, and the reads back (the shared one of DISTINCT,
// GROUP BY and UNION tables, the sorted read of the ORDER BY table, the merge of a UNION).
//
// A temporary table's form and notes live in the statement's temporary database; a view "%sI"
// over the form, keyed on the columns that decide the order (and, for uniqueness 2, that give
// one entry per key value), delivers the rows back. The collation of the platform orders no
// value before numbers, times and texts, texts byte by byte, and ties by note id, which is the
// order the rows were written in.
#include "engine/exec/temptable.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/evaluate.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/select.h"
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

// Collation bytes and uniqueness of the read-back views.
constexpr uint8_t kCollationPlain = 0;
constexpr uint8_t kCollationGrouping = 7;
constexpr uint16_t kEveryEntry = 1;
constexpr uint16_t kOneEntryPerKey = 2;

// A temporary QueryTable's executorWords: the derived SELECT, and what the table serves (its
// kind, with the union entry + 1 above it for a UNION's table), by which a later execution
// finds it again.
constexpr int kWordDerived = 0;
constexpr int kWordServes = 1;

// Texts of the names: the table's, its view's ("%sI") and its columns' ("%s%02d").
constexpr size_t kViewNameSize = kTempTableNameSize + 1;
constexpr size_t kColumnNameSize = kTempTableNameSize + 8;

[[noreturn]] void Fail(StatementBlock* s, uint16_t messageId) {
  RaiseExecError(s, messageId);
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

QueryBlock& BlockAt(StatementBlock* s, uint16_t block) {
  if (block >= s->plan.queryBlockCount || block >= s->subquerySlots)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryBlocks[block];
}

// A temporary QueryTable: past the plan's own tables, within those handed out.
QueryTable& TempTableAt(StatementBlock* s, uint32_t index) {
  if (index < s->plan.tableCount || index >= s->plan.placedTableCount ||
      index >= s->queryTableSlots)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->queryTables[index];
}

const char* NameOf(StatementBlock* s, const QueryTable& t) {
  const char* name = GetStatementIdentifier(s, t.tableName);
  if (!name) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return name;
}

const char* ViewNameOf(StatementBlock* s, const QueryTable& t) {
  return t.indexViewName == kNone ? nullptr : GetStatementIdentifier(s, t.indexViewName);
}

bool IsTopLevel(const QueryBlock& b) { return b.enclosingBlock < 0; }

// The members of a UNION are running: their rows go to the union's table. (Not while the
// block reads the union's or the ORDER BY table back: those rows are the result's.)
bool UnionMemberRun(const StatementBlock* s, const QueryBlock& b) {
  return s->planClauses.unionMark && b.unionEntry >= 0 && b.tempRead != kTempForUnion &&
         b.tempRead != kTempForOrderBy;
}

bool FillingOrderBy(const StatementBlock* s) {
  return s->planClauses.orderByTable >= 0 && s->planClauses.orderByDerivedSelect != kNone;
}

// The context reads and writes the temporary database; the design of what it reads is there
// too.
void PointAtTempDatabase(StatementBlock* s) {
  s->context.dataDatabase = s->tempDatabase;
  s->context.planValueBlock = s->plan18.base;
}

// Back to the connection's database, as every scan of the user's tables expects.
void PointAtUserDatabase(StatementBlock* s) {
  s->context.dataDatabase = s->connection->databaseHandle;
  s->context.designDatabase = s->connection->databaseHandle;
}

// Fails the statement unless the table's chain holds its count of columns.
void CheckColumnChain(StatementBlock* s, const QueryTable& t) {
  uint32_t at = t.columnSlots;
  uint16_t n = 0;
  for (; n < t.columnSlotCount && at != kSlotLinkEnd; ++n) {
    ColumnSlot* slot = ColumnSlotAt(s, at);
    if (!slot) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    at = slot->nextSlot;
  }
  if (n != t.columnSlotCount) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
}

// The ColumnSlot offsets of the table's columns, in column order.
std::vector<uint32_t> ColumnOffsets(StatementBlock* s, const QueryTable& t) {
  CheckColumnChain(s, t);
  std::vector<uint32_t> offsets;
  for (uint32_t at = t.columnSlots; offsets.size() < t.columnSlotCount;
       at = ColumnSlotAt(s, at)->nextSlot)
    offsets.push_back(at);
  return offsets;
}

// Copies of the table's columns in an array, as the form and view builders take them.
std::vector<ColumnSlot> ColumnArray(StatementBlock* s, const QueryTable& t) {
  std::vector<ColumnSlot> columns;
  for (uint32_t at : ColumnOffsets(s, t)) columns.push_back(*ColumnSlotAt(s, at));
  return columns;
}

// ---- names

bool DesignExists(StatementBlock* s, const char* name, uint16_t noteClass) {
  if (!s->tempDatabase) return false;
  char platform[kViewNameSize + 8];
  const size_t length = std::strlen(name);
  if (length >= sizeof platform) return false;
  uint16_t n = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, name, static_cast<uint16_t>(length),
                               platform, static_cast<uint16_t>(sizeof platform - 1));
  platform[n] = '\0';
  uint32_t noteId = 0;
  return QxDbFindDesignNote(s->tempDatabase, platform, noteClass, &noteId) == QX_NOERROR;
}

// A fresh name for a temporary table, neither its own nor its view's name in use.
uint32_t FreshTableName(StatementBlock* s) {
  char name[kTempTableNameSize];
  auto taken = [s](const char* candidate) {
    char view[kViewNameSize];
    std::snprintf(view, sizeof view, "%sI", candidate);
    return TempNameTaken(s, candidate) || TempNameTaken(s, view);
  };
  if (!MakeUniqueTempTableName(name, sizeof name, taken)) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return InternExecutionName(s, name);
}

// ---- the temporary QueryTable

// The table a later execution finds again: made for the same block and purpose.
uint16_t FindTempTable(StatementBlock* s, uint16_t block, uint32_t serves) {
  for (uint32_t i = s->plan.tableCount; i < s->plan.placedTableCount && i < s->queryTableSlots;
       ++i) {
    const QueryTable& t = s->queryTables[i];
    if (t.block == block && t.executorWords[kWordServes] == serves) return static_cast<uint16_t>(i);
  }
  return kTempTableNone;
}

// The next QueryTable past the plan's tables, within the room the statement keeps for them.
uint16_t TakeTempTable(StatementBlock* s, uint16_t block, uint32_t serves) {
  const uint32_t index = s->plan.placedTableCount;
  if (index >= s->queryTableSlots || index >= kTempTableNone) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  ++s->plan.placedTableCount;
  QueryTable& t = s->queryTables[index];
  t = QueryTable{};
  t.tableName = t.correlationName = kNone;  // named by its first run
  t.block = block;
  t.executorWords[kWordDerived] = kNone;
  t.executorWords[kWordServes] = serves;
  t.columnSlots = t.keySlots = t.targetSlots = kSlotLinkEnd;
  t.parentTable = t.childTable = -1;
  t.materializedTarget = kNone;
  t.outerJoinPart = t.formulaPart = t.enginePart = t.subqueryPart = t.rowCondition = kNone;
  t.groupByIndex = t.orderByIndex = t.joinKey = t.whereKey = kNone;
  return static_cast<uint16_t>(index);
}

// Readies the table for a run: a fresh name (the notes of an earlier run's form stay in the
// temporary database, and a form of the same name would select them again), the temporary
// database, no view, no cursor.
void InitTempTable(StatementBlock* s, QueryTable& t, uint16_t index) {
  t.tableName = t.correlationName = FreshTableName(s);
  t.correlationText = GetStatementIdentifier(s, t.tableName);
  t.relationNumber = static_cast<uint16_t>(index + kRelationFirstTable);
  t.accessMethod = kAccessScan;
  t.indexViewName = kNone;
  t.accessTag = kAccessTagNone;
  t.path = kPathScan;
  t.databaseHandle = s->tempDatabase;
  t.keyCount = 0;
  t.cursor = DocumentCursor{};
  t.cursorCacheState = 0;
  t.opened = 0;
  t.executorWord2 = 0;
  t.currentNoteId = 0;
  t.distinctDelivered = 0;
  for (uint32_t at : ColumnOffsets(s, t)) ColumnSlotAt(s, at)->tableName = t.correlationText;
}

// The type, scale and length of a select item's value (the wrapper the checker typed).
struct ValueShape {
  uint16_t type = 0;
  uint16_t scale = 0;
  uint16_t length = 0;
};

ValueShape ShapeOf(StatementBlock* s, TreeNode* node) {
  ValueShape shape;
  for (TreeNode* n = node; n; n = n->childCount ? GetChildNode(n, 1) : nullptr) {
    if (n->type != 0) {
      shape.type = n->type;
      shape.scale = n->scale;
      if (n->kind != NK_COLUMN_REF) {
        shape.length = static_cast<uint16_t>(n->extra & 0xFFFF);
      } else if (const ColumnRefInfo* info = GetColumnRefInfo(s, n)) {
        shape.length = info->length;
      }
      break;
    }
    if (n->kind != NK_VALUE_EXPR) break;
  }
  return shape;
}

// A new column of the table (the count-th, 1-based) whose value is the node's: its slot owns a
// value buffer of its type. *reference receives a column reference to it, bound to the slot.
uint32_t AddTempColumn(StatementBlock* s, uint16_t index, TreeNode* value, TreeNode** reference) {
  QueryTable& t = s->queryTables[index];
  const ValueShape shape = ShapeOf(s, value);
  // A value of no known type would be written as nothing.
  if (shape.type == 0) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const char* base = NameOf(s, t);
  char name[kColumnNameSize];
  std::snprintf(name, sizeof name, "%s%02u", base, static_cast<unsigned>(t.columnSlotCount + 1));
  const uint32_t columnId = InternExecutionName(s, name);
  TreeNode* ref = BuildColumnRefNode(s, t.tableName, columnId);
  ref->type = shape.type;
  ref->scale = shape.scale;
  ref->blockIndex = static_cast<uint16_t>(index + kRelationFirstTable);
  if (ColumnRefInfo* info = GetColumnRefInfo(s, ref)) {
    info->sqlType = shape.type;
    info->length = shape.length;
    info->scale = shape.scale;
    info->textLink1 = info->textLink2 = info->textLink3 = info->textLink4 = kNone;
  }
  const uint16_t size = GetValueBufferSize(s, static_cast<int16_t>(shape.type));
  MemHandle handle = AllocMemHandle(kMemFlagsMovableZeroed, size);
  void* buffer = handle ? LockMemHandle(handle) : nullptr;
  if (!buffer) {
    if (handle) FreeMemHandle(handle);
    Fail(s, MSG_INSUFFICIENT_MEMORY);
  }
  const uint32_t offset = AddColumnSlot(s, ref, buffer, 0, kBindSelect, 0);
  ColumnSlot* slot = ColumnSlotAt(s, offset);
  slot->valueBufferSize = size;
  slot->sqlType = shape.type;
  slot->length = shape.length;
  slot->scale = shape.scale;
  slot->viewColumnFormula = slot->defaultFormula = nullptr;
  slot->translationFormula = slot->validationFormula = nullptr;
  slot->computedOnRead = slot->multiValue = slot->implicitColumn = slot->recompute = 0;
  slot->listFlags = slot->fieldFlags = 0;
  slot->keywordList = 0;
  slot->detailByte = 0;
  slot->tableName = GetStatementIdentifier(s, t.tableName);
  slot->unusedWord = value->offset;
  // Append it to the table's columns.
  QueryTable& table = s->queryTables[index];
  if (table.columnSlots == kSlotLinkEnd) {
    table.columnSlots = offset;
  } else {
    std::vector<uint32_t> offsets = ColumnOffsets(s, table);
    ColumnSlotAt(s, offsets.back())->nextSlot = offset;
  }
  ++table.columnSlotCount;
  ref->auxLink = offset;
  *reference = ref;
  return offset;
}

// ---- the derived SELECT

TreeNode* NewNode(StatementBlock* s, NodeKind kind) { return AllocTreeNode(s, kind); }

TreeNode* NewIdentifier(StatementBlock* s, uint32_t id) {
  TreeNode* leaf = NewNode(s, NK_IDENTIFIER);
  leaf->firstChild = id;
  return leaf;
}

// NK_FROM(NK_TABLE_REF(NK_TABLE_NAME(id), NK_CORRELATION_NAME)).
TreeNode* BuildFromClause(StatementBlock* s, uint32_t tableName) {
  TreeNode* from = NewNode(s, NK_FROM);
  TreeNode* ref = NewNode(s, NK_TABLE_REF);
  TreeNode* name = NewNode(s, NK_TABLE_NAME);
  AppendChildNode(name, NewIdentifier(s, tableName));
  AppendChildNode(ref, name);
  AppendChildNode(ref, NewNode(s, NK_CORRELATION_NAME));
  AppendChildNode(from, ref);
  from->blockIndex = 1;  // one table reference
  return from;
}

// A select item over the value, typed like the source item.
TreeNode* BuildSelectItem(StatementBlock* s, TreeNode* sourceItem, TreeNode* value) {
  TreeNode* item = NewNode(s, NK_SELECT_ITEM);
  TreeNode* wrapper = NewNode(s, NK_VALUE_EXPR);
  TreeNode* sourceValue = GetChildNode(sourceItem, 1);
  for (auto [to, from] : {std::pair<TreeNode*, TreeNode*>{item, sourceItem},
                          std::pair<TreeNode*, TreeNode*>{wrapper, sourceValue}}) {
    if (!from) continue;
    to->type = from->type;
    to->scale = from->scale;
    to->markB = from->markB;
    to->extra = from->extra;
    to->blockIndex = from->blockIndex;
  }
  AppendChildNode(wrapper, value);
  AppendChildNode(item, wrapper);
  return item;
}

TreeNode* AggregateArgument(TreeNode* aggregate, TreeNode** holder) {
  TreeNode* argument = GetChildNode(aggregate, 1);
  *holder = aggregate;
  if (!argument || argument->kind == NK_STAR) return nullptr;
  if (argument->kind == NK_ALL_ROWS || argument->kind == NK_DISTINCT) {
    *holder = argument;
    argument = GetChildNode(argument, 1);
  }
  return argument;
}

// The rebuild of a GROUP BY block's expressions over the columns of its table: the GROUP BY
// items are columns 1..n; every aggregate's argument becomes a column of its own (a column
// reference already a column is shared); a column outside aggregates is a grouping column.
class GroupRebuild {
 public:
  GroupRebuild(StatementBlock* s, uint16_t index, TreeNode* groupBy, const QueryBlock& block)
      : s_(s),
        index_(index),
        groupBy_(groupBy),
        firstTable_(block.firstQueryTable),
        tableCount_(block.tableCount) {}

  void AddGroupColumns() {
    Children items(groupBy_);
    while (TreeNode* g = items.Next()) {
      TreeNode* ref = nullptr;
      AddTempColumn(s_, index_, g, &ref);
      columns_.push_back({g, ref});
    }
  }

  // A copy of the expression over the new columns.
  TreeNode* Rebuild(TreeNode* expression) {
    TreeNode* copy = CopySubtree(s_, expression);
    return Walk(expression, copy);
  }

 private:
  struct Column {
    TreeNode* value;  // the source's node
    TreeNode* ref;    // the column reference to it
  };

  TreeNode* RefTo(const Column& c, bool grouping) {
    TreeNode* ref = CopySubtree(s_, c.ref);
    ref->auxLink = c.ref->auxLink;
    ref->type = c.ref->type;
    ref->scale = c.ref->scale;
    ref->blockIndex = grouping ? static_cast<uint16_t>(kRelationGroupingColumn) : c.ref->blockIndex;
    if (ColumnRefInfo* to = GetColumnRefInfo(s_, ref))
      if (const ColumnRefInfo* from = GetColumnRefInfo(s_, c.ref)) {
        to->sqlType = from->sqlType;
        to->length = from->length;
        to->scale = from->scale;
        to->textLink1 = to->textLink2 = to->textLink3 = to->textLink4 = kNone;
      }
    return ref;
  }

  // Walks the source and its copy in step; returns the node standing in the copy's place.
  TreeNode* Walk(TreeNode* source, TreeNode* copy) {
    if (IsAggregateNode(source)) {
      TreeNode *sourceHolder = nullptr, *copyHolder = nullptr;
      TreeNode* argument = AggregateArgument(source, &sourceHolder);
      TreeNode* copied = AggregateArgument(copy, &copyHolder);
      if (!argument) return copy;  // COUNT(*)
      if (!copied) Fail(s_, MSG_INTERNAL_CODEGEN_ERROR);
      const Column* column = nullptr;
      TreeNode* bare = argument;
      while (bare && bare->kind == NK_VALUE_EXPR && bare->childCount == 1)
        bare = GetChildNode(bare, 1);
      if (bare && bare->kind == NK_COLUMN_REF)
        for (const Column& c : columns_)
          if (c.value->kind == NK_COLUMN_REF && IsSameColumnRef(c.value, bare)) column = &c;
      if (!column) {
        TreeNode* ref = nullptr;
        AddTempColumn(s_, index_, argument, &ref);
        columns_.push_back({argument, ref});
        column = &columns_.back();
      }
      TreeNode* ref = RefTo(*column, false);
      ReplaceTreeNode(copied, ref, 0);
      return copy;
    }
    if (source->kind == NK_COLUMN_REF) {
      for (size_t k = 0; k < groupCount(); ++k)
        if (IsSameColumnRef(columns_[k].value, source)) {
          TreeNode* ref = RefTo(columns_[k], true);
          if (GetParentNode(copy)) ReplaceTreeNode(copy, ref, 0);
          return ref;
        }
      // A column of an enclosing query (a correlated subquery's) is the outer row's value and
      // stays as it is; one of the block's own tables that is neither grouped nor aggregated
      // has no value per group.
      const int32_t table = SignedBlockIndex(source) - kRelationFirstTable;
      if (table >= firstTable_ && table < firstTable_ + tableCount_)
        Fail(s_, MSG_INTERNAL_CODEGEN_ERROR);
      return copy;
    }
    // Subqueries keep their own columns.
    if (source->kind == NK_QUERY_SPEC) return copy;
    std::vector<TreeNode*> sources, copies;
    Children a(source), b(copy);
    while (TreeNode* n = a.Next()) sources.push_back(n);
    while (TreeNode* n = b.Next()) copies.push_back(n);
    if (sources.size() != copies.size()) Fail(s_, MSG_INTERNAL_CODEGEN_ERROR);
    for (size_t k = 0; k < sources.size(); ++k) Walk(sources[k], copies[k]);
    return copy;
  }

  size_t groupCount() const { return groupBy_ ? groupBy_->childCount : 0; }

  StatementBlock* s_;
  uint16_t index_;
  TreeNode* groupBy_;
  int32_t firstTable_;
  int32_t tableCount_;
  std::vector<Column> columns_;
};

// The statement's ORDER BY clause: the last child of its SELECT step, when it is one.
TreeNode* StatementOrderBy(StatementBlock* s) {
  for (uint16_t step = 0; step < kMaxPlanSteps && s->planSteps[step] != kOffsetNone; ++step) {
    TreeNode* node = NodeAtOffset(s, s->planSteps[step]);
    if (!node || node->kind != NK_SELECT) continue;
    TreeNode* last = GetLastChildNode(node);
    if (last && last->kind == NK_ORDER_BY) return last;
  }
  return nullptr;
}

// The SELECT block a derived SELECT reads through (kind 101 wraps it in a SELECT).
TreeNode* DerivedSpec(StatementBlock* s, const QueryTable& t) {
  TreeNode* derived = NodeAtOffset(s, t.executorWords[kWordDerived]);
  if (derived && derived->kind == NK_SELECT) derived = GetChildNode(derived, 1);
  if (!derived || derived->kind != NK_QUERY_SPEC) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return derived;
}

// ---- making the table

int16_t BuildTempTable(StatementBlock* s, uint16_t block, TreeNode* spec, uint16_t kind,
                       uint32_t serves, uint32_t* derivedSelect, uint16_t* tableIndex) {
  if (!s->tempDatabase && OpenTempDatabase(s) != 0) return -1;
  uint16_t index = FindTempTable(s, block, serves);
  if (index == kTempTableNone) {
    index = TakeTempTable(s, block, serves);
    InitTempTable(s, s->queryTables[index], index);
    const uint32_t derived = BuildDerivedSelect(s, block, spec, &s->queryTables[index], kind);
    if (derived == kNodeNone) return -1;
    s->queryTables[index].executorWords[kWordDerived] = derived;
  } else {
    InitTempTable(s, s->queryTables[index], index);
  }
  QueryTable& t = s->queryTables[index];
  std::vector<ColumnSlot> columns = ColumnArray(s, t);
  PointAtTempDatabase(s);
  const int16_t rc = CreateFormTable(&s->context, NameOf(s, t),
                                     static_cast<uint16_t>(columns.size()), columns.data(), 0, 1);
  PointAtUserDatabase(s);
  if (rc != 0) {
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return -1;
  }
  *derivedSelect = t.executorWords[kWordDerived];
  *tableIndex = index;
  return 0;
}

// ---- reading back

// The key columns of a read (column numbers, 1-based, with their direction and collation).
struct Key {
  uint16_t column;
  uint8_t direction;
  uint8_t collation;
};

// Creates the table's "%sI" view over the keys; without keys the table is read as written.
void CreateReadView(StatementBlock* s, QueryTable& t, const std::vector<Key>& keys,
                    uint16_t uniqueness) {
  t.indexViewName = kNone;
  if (keys.empty()) return;
  std::vector<ColumnSlot> columns = ColumnArray(s, t);
  std::vector<ColumnSlot> keySlots;
  uint16_t position = 0;
  for (const Key& k : keys) {
    if (k.column == 0 || k.column > columns.size()) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    ColumnSlot key = columns[k.column - 1];
    key.position = ++position;
    key.sortDirection = k.direction;
    key.creatorByte = k.collation;
    keySlots.push_back(key);
  }
  char view[kViewNameSize];
  std::snprintf(view, sizeof view, "%sI", NameOf(s, t));
  PointAtTempDatabase(s);
  s->context.cursorCopy = DocumentCursor{};
  const int16_t rc = CreateFormView(&s->context, view, NameOf(s, t), nullptr,
                                    static_cast<uint16_t>(keySlots.size()), uniqueness,
                                    keySlots.data());
  PointAtUserDatabase(s);
  if (rc != 0) Fail(s, MSG_PLATFORM_ERROR);
  t.indexViewName = InternExecutionName(s, view);
  t.distinctDelivered = uniqueness == kOneEntryPerKey ? 1 : 0;
}

// Opens the table's cursor on its view (or its notes): 0, 100 when there is no row.
int16_t OpenTempCursor(StatementBlock* s, QueryTable& t) {
  PointAtTempDatabase(s);
  s->context.designDatabase = s->tempDatabase;
  t.cursor = DocumentCursor{};
  const int16_t rc =
      OpenDocumentCursor(&s->context, NameOf(s, t), ViewNameOf(s, t), nullptr, 0, &t.cursor);
  s->context.designDatabase = s->connection->databaseHandle;
  if (rc == -1) Fail(s, MSG_PLATFORM_ERROR);
  t.opened = 1;
  return rc == 100 ? 100 : 0;
}

// Removes what the table left in the temporary database: its cursor, its view, its form. The
// first failing status stays in the context; false when something failed.
bool RemoveTempObjects(StatementBlock* s, QueryTable& t) {
  PointAtTempDatabase(s);
  CloseDocumentCursor(&s->context, &t.cursor);
  s->context.cursorCopy = DocumentCursor{};
  t.opened = 0;
  bool ok = true;
  if (const char* view = ViewNameOf(s, t)) ok = DropViewByName(&s->context, view) == 0;
  const uint16_t status = s->context.status;
  std::string text = s->context.text;
  if (DeleteFormByName(&s->context, NameOf(s, t)) != 0) ok = false;
  if (!ok && status != 0) {
    // The first failure is the one reported.
    s->context.status = status;
    std::snprintf(s->context.text, sizeof s->context.text, "%s", text.c_str());
  }
  t.indexViewName = kNone;
  t.distinctDelivered = 0;
  PointAtUserDatabase(s);
  return ok;
}

void SwitchBlock(StatementBlock* s, uint16_t block, uint16_t kind, uint16_t index,
                 uint32_t spec, uint32_t having) {
  QueryBlock& b = BlockAt(s, block);
  b.savedTableCount = b.tableCount;
  b.savedFirstTable = b.firstQueryTable;
  b.savedNode = b.node;
  b.savedWhere = b.whereCondition;
  b.savedHaving = b.havingCondition;
  b.tempRead = kind;
  b.tableCount = 1;
  b.firstQueryTable = index;
  b.node = spec;
  b.whereCondition = kNone;
  b.havingCondition = having;
}

void RestoreBlock(QueryBlock& b) {
  b.tableCount = b.savedTableCount;
  b.firstQueryTable = b.savedFirstTable;
  b.node = b.savedNode;
  b.whereCondition = b.savedWhere;
  b.havingCondition = b.savedHaving;
  b.tempRead = 0;
}

// The HAVING condition of a derived GROUP BY block, kNone when it has none.
uint32_t DerivedHaving(TreeNode* spec) {
  TreeNode* having = GetChildNode(spec, 5);
  TreeNode* condition = having && having->kind == NK_HAVING ? GetChildNode(having, 1) : nullptr;
  if (!condition) return kNone;
  const uint32_t offset = condition->offset;  // a copy: the node's fields are packed
  return offset;
}

int16_t BuildOrderByTable(StatementBlock* s, TreeNode* spec) {
  uint32_t derived = kNone;
  uint16_t index = kTempTableNone;
  if (BuildTempSelect(s, 0, spec, kTempForOrderBy, &derived, &index) != 0) return -1;
  s->planClauses.orderByTable = static_cast<int16_t>(index);
  s->planClauses.orderByDerivedSelect = derived;
  return 0;
}

// The shared read: the block reads table index through its derived SELECT; the rows reach the
// row action again (see temptable.h).
int16_t ReadBack(StatementBlock* s, uint16_t block, uint16_t kind, uint16_t index,
                 const std::vector<Key>& keys, uint16_t uniqueness) {
  QueryTable& t = TempTableAt(s, index);
  CreateReadView(s, t, keys, uniqueness);
  TreeNode* spec = DerivedSpec(s, t);
  SwitchBlock(s, block, kind, index, spec->offset,
              kind == kTempForGroupBy ? DerivedHaving(spec) : kNone);
  if (OpenTempCursor(s, t) == 100) {
    if (EndTempTableRead(s, block) != 0) return 1;
    return 100;
  }
  QueryBlock& b = BlockAt(s, block);
  if (kind != kTempForUnion && UnionMemberRun(s, b)) {
    if (BindUnionColumns(s, block) != 0) return -1;
  } else if (block == 0 && IsTopLevel(b) && s->planClauses.orderByCount != 0 &&
             !FillingOrderBy(s)) {
    if (BuildOrderByTable(s, spec) != 0) return -1;
  }
  int16_t rc = JoinNextRow(s, block, index);
  if (rc == -1) return -1;
  if (EndTempTableRead(s, block) != 0) return 1;
  return rc;
}

// Every column a key, ascending: DISTINCT rows and the rows of a UNION without ALL.
std::vector<Key> EveryColumn(const QueryTable& t) {
  std::vector<Key> keys;
  for (uint16_t k = 1; k <= t.columnSlotCount; ++k)
    keys.push_back({k, kSlotSortAscending, kCollationPlain});
  return keys;
}

// A union entry's table of its own: the outermost UNION's, whose rows are the result, and that
// of a UNION without ALL whose rows go on into a UNION ALL (which keeps duplicates). Every other
// union writes into the table its enclosing UNION collects: a UNION without ALL there removes
// their duplicates too, a UNION ALL keeps them.
bool OwnsUnionTable(StatementBlock* s, const UnionEntry& e) {
  if (e.enclosingUnion < 0) return true;
  return e.distinct && !s->unions[e.enclosingUnion].distinct;
}

UnionEntry& UnionAt(StatementBlock* s, uint32_t entry) {
  if (entry >= s->plan.unionEntryCount || entry >= s->subquerySlots)
    Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return s->unions[entry];
}

// The rows of a UNION without ALL, once each, into the table of the enclosing UNION ALL.
int16_t CopyDistinctRows(StatementBlock* s, uint16_t from, uint16_t to) {
  QueryTable& source = TempTableAt(s, from);
  TempTableAt(s, to);
  CreateReadView(s, source, EveryColumn(source), kOneEntryPerKey);
  const std::vector<uint32_t> sourceColumns = ColumnOffsets(s, source);
  const std::vector<uint32_t> targetColumns = ColumnOffsets(s, s->queryTables[to]);
  if (sourceColumns.size() != targetColumns.size()) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  int16_t rc = OpenTempCursor(s, source);
  uint32_t noteId = 0;
  if (rc == 0) {
    PointAtTempDatabase(s);
    rc = FetchCursorEntries(&s->context, NameOf(s, source), ViewNameOf(s, source), &source.cursor,
                            0, nullptr, &noteId, nullptr);
  }
  while (rc == 0) {
    PointAtTempDatabase(s);
    s->context.cursorCopy = source.cursor;
    if (ReadNoteRow(&s->context, s, NameOf(s, source), noteId,
                    static_cast<uint16_t>(sourceColumns.size()),
                    ColumnSlotAt(s, sourceColumns.front())) != 0)
      Fail(s, MSG_PLATFORM_ERROR);
    for (size_t k = 0; k < sourceColumns.size(); ++k) {
      const ColumnSlot* a = ColumnSlotAt(s, sourceColumns[k]);
      ColumnSlot* b = ColumnSlotAt(s, targetColumns[k]);
      const size_t from = a->valueBufferSize, to = b->valueBufferSize;
      const size_t size = from < to ? from : to;
      std::memcpy(b->valueBuffer, a->valueBuffer, size);
      if (b->sqlType != a->sqlType) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    }
    QueryTable& target = s->queryTables[to];
    s->context.cursorCopy = target.cursor;
    uint32_t written = 0;
    if (InsertNoteRow(&s->context, NameOf(s, target), target.columnSlotCount,
                      ColumnSlotAt(s, target.columnSlots), &written) != 0)
      Fail(s, MSG_PLATFORM_ERROR);
    s->context.cursorCopy = source.cursor;
    rc = ReadPositionedEntries(&s->context, NameOf(s, source), &source.cursor, &noteId);
  }
  if (rc == -1) Fail(s, MSG_PLATFORM_ERROR);
  if (!RemoveTempObjects(s, source)) {
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return 1;
  }
  return 0;
}

}  // namespace

// ---- making the table

int16_t BuildTempSelect(StatementBlock* statement, uint16_t block, TreeNode* querySpec,
                        uint16_t kind, uint32_t* derivedSelect, uint16_t* tableIndex) {
  return BuildTempTable(statement, block, querySpec, kind, kind, derivedSelect, tableIndex);
}

uint32_t BuildDerivedSelect(StatementBlock* statement, uint16_t block, TreeNode* querySpec,
                            QueryTable* tempTable, uint16_t kind) {
  StatementBlock* s = statement;
  if (!querySpec || querySpec->kind != NK_QUERY_SPEC) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const uint32_t specAt = querySpec->offset;
  const uint16_t index = static_cast<uint16_t>(tempTable - s->queryTables);
  if (index >= s->queryTableSlots) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  TreeNode* items = GetSelectItemList(querySpec);
  TreeNode* quantifier = GetChildNode(GetChildNode(querySpec, 2), 1);
  if (!items || !quantifier) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);

  TreeNode* spec = NewNode(s, NK_QUERY_SPEC);
  spec->blockIndex = block;
  AppendChildNode(spec, BuildFromClause(s, tempTable->tableName));
  TreeNode* list = NewNode(s, NK_SELECT_LIST);
  TreeNode* newQuantifier = NewNode(s, static_cast<NodeKind>(quantifier->kind));
  TreeNode* newItems = NewNode(s, NK_SELECT_ITEMS);
  AppendChildNode(newQuantifier, newItems);
  AppendChildNode(list, newQuantifier);
  AppendChildNode(spec, list);
  AppendChildNode(spec, NewNode(s, NK_WHERE));
  TreeNode* groupBy = NewNode(s, NK_GROUP_BY);
  TreeNode* having = NewNode(s, NK_HAVING);

  if (kind == kTempForGroupBy) {
    TreeNode* sourceGroupBy = GetChildNode(querySpec, 4);
    if (!sourceGroupBy || sourceGroupBy->kind != NK_GROUP_BY || sourceGroupBy->childCount == 0)
      Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    // The GROUP BY columns are read from the rows as they are written: give them their slots.
    {
      Children g(sourceGroupBy);
      while (TreeNode* column = g.Next())
        BindExpressionRelations(s, block, column, kBindSelect);
    }
    GroupRebuild rebuild(s, index, sourceGroupBy, BlockAt(s, block));
    rebuild.AddGroupColumns();
    // The derived GROUP BY items: references to the grouping columns, in their order.
    uint32_t at = s->queryTables[index].columnSlots;
    for (uint16_t k = 0; k < sourceGroupBy->childCount && at != kSlotLinkEnd; ++k) {
      const ColumnSlot* slot = ColumnSlotAt(s, at);
      TreeNode* ref = BuildColumnRefNode(s, s->queryTables[index].tableName,
                                         InternExecutionName(s, slot->columnName));
      ref->type = slot->sqlType;
      ref->scale = slot->scale;
      ref->auxLink = at;
      ref->blockIndex = static_cast<uint16_t>(index + kRelationFirstTable);
      AppendChildNode(groupBy, ref);
      at = slot->nextSlot;
    }
    Children sourceItems(items);
    while (TreeNode* item = sourceItems.Next()) {
      TreeNode* value = GetChildNode(item, 1);
      TreeNode* inner = value && value->kind == NK_VALUE_EXPR ? GetChildNode(value, 1) : value;
      if (!inner) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      AppendChildNode(newItems, BuildSelectItem(s, item, rebuild.Rebuild(inner)));
    }
    TreeNode* sourceHaving = GetChildNode(NodeAtOffset(s, specAt), 5);
    if (TreeNode* condition = sourceHaving ? GetChildNode(sourceHaving, 1) : nullptr)
      AppendChildNode(having, rebuild.Rebuild(condition));
  } else {
    std::vector<TreeNode*> sourceItems;
    Children walk(items);
    while (TreeNode* item = walk.Next()) sourceItems.push_back(item);
    for (TreeNode* item : sourceItems) {
      TreeNode* value = GetChildNode(item, 1);
      if (!value) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      TreeNode* ref = nullptr;
      AddTempColumn(s, index, value, &ref);
      AppendChildNode(newItems, BuildSelectItem(s, item, ref));
    }
  }
  AppendChildNode(spec, groupBy);
  AppendChildNode(spec, having);
  if (kind != kTempForOrderBy) return spec->offset;

  TreeNode* orderBy = StatementOrderBy(s);
  if (!orderBy) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  TreeNode* select = NewNode(s, NK_SELECT);
  AppendChildNode(select, spec);
  AppendChildNode(select, CopySubtree(s, orderBy));
  return select->offset;
}

// ---- writing rows

int16_t InsertTempRow(StatementBlock* statement, QueryTable* source, QueryTable* tempTable) {
  StatementBlock* s = statement;
  if (!tempTable) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  // The chain is checked whole before any value is computed; the values then walk it again,
  // which costs no list of offsets per row.
  CheckColumnChain(s, *tempTable);
  if (tempTable->columnSlotCount == 0) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  {
    // A value that cannot be computed fails the row, as the row writer would fail it.
    EvalFailureReports reasons(s, true);
    uint32_t at = tempTable->columnSlots;
    for (uint16_t n = 0; n < tempTable->columnSlotCount; ++n, at = ColumnSlotAt(s, at)->nextSlot) {
      const ColumnSlot* slot = ColumnSlotAt(s, at);
      TreeNode* value = NodeAtOffset(s, slot->unusedWord);
      if (!value || !slot->valueBuffer) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
      const uint16_t recordsBefore = EngineRecordCount(&s->diag);
      const uint16_t result = EvalValue(s, value, slot->valueBuffer, slot->valueBufferSize);
      if (result == kEvalNoScratch) {
        if (EngineRecordCount(&s->diag) == recordsBefore) Fail(s, MSG_INSUFFICIENT_MEMORY);
        JumpToRecoveryPoint(RP_EXECUTOR, -1);
      }
    }
  }
  PointAtTempDatabase(s);
  s->context.cursorCopy = tempTable->cursor;
  uint32_t noteId = 0;
  const int16_t rc = InsertNoteRow(&s->context, NameOf(s, *tempTable), tempTable->columnSlotCount,
                                   ColumnSlotAt(s, tempTable->columnSlots), &noteId);
  if (source) {
    s->context.cursorCopy = source->cursor;
    s->context.dataDatabase = source->databaseHandle;
  } else {
    s->context.cursorCopy = DocumentCursor{};
    PointAtUserDatabase(s);
  }
  if (rc != 0) {
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return 1;
  }
  return 0;
}

int16_t EmitBlockRow(StatementBlock* statement, uint16_t block, int16_t level) {
  StatementBlock* s = statement;
  QueryBlock& b = BlockAt(s, block);
  QueryTable* source = nullptr;
  if (level >= 0 && static_cast<uint32_t>(level) < s->plan.placedTableCount)
    source = &s->queryTables[level];
  else if (b.firstQueryTable < s->plan.placedTableCount)
    source = &s->queryTables[b.firstQueryTable];
  if (UnionMemberRun(s, b)) {
    const UnionEntry& e = UnionAt(s, static_cast<uint32_t>(b.unionEntry));
    return InsertTempRow(s, source, &TempTableAt(s, e.tableWord));
  }
  if (block == 0 && FillingOrderBy(s))
    return InsertTempRow(s, source, &TempTableAt(s, static_cast<uint32_t>(s->planClauses.orderByTable)));
  TreeNode* items = GetSelectItemList(NodeAtOffset(s, b.node));
  if (!items) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  return AppendResultRow(s, items, level);
}

// ---- reading back

int16_t ReadTempTableBack(StatementBlock* statement, uint16_t block, uint16_t kind) {
  StatementBlock* s = statement;
  QueryBlock& b = BlockAt(s, block);
  const uint16_t index = b.tempQueryTable;
  const QueryTable& t = TempTableAt(s, index);
  std::vector<Key> keys;
  uint16_t uniqueness = kEveryEntry;
  switch (kind) {
    case kTempForDistinct:
      keys = EveryColumn(t);
      uniqueness = kOneEntryPerKey;
      break;
    case kTempForGroupBy:
      for (uint16_t k = 1; k <= b.groupByItemCount; ++k)
        keys.push_back({k, kSlotSortAscending, kCollationGrouping});
      break;
    default:
      Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  }
  return ReadBack(s, block, kind, index, keys, uniqueness);
}

int16_t EndTempTableRead(StatementBlock* statement, uint16_t block) {
  StatementBlock* s = statement;
  QueryBlock& b = BlockAt(s, block);
  if (b.tempRead == 0) return 0;
  QueryTable& t = TempTableAt(s, b.firstQueryTable);
  if (b.tempRead == kTempForOrderBy) s->planClauses.orderByDerivedSelect = kNone;
  RestoreBlock(b);
  if (!RemoveTempObjects(s, t)) {
    RaiseExecError(s, MSG_PLATFORM_ERROR);
    return 1;
  }
  return 0;
}

void ResetTempReads(StatementBlock* statement) {
  StatementBlock* s = statement;
  for (uint16_t block = 0; block < s->plan.queryBlockCount && block < s->subquerySlots; ++block) {
    QueryBlock& b = s->queryBlocks[block];
    if (b.tempRead == 0) continue;
    if (b.firstQueryTable >= s->plan.tableCount && b.firstQueryTable < s->plan.placedTableCount &&
        b.firstQueryTable < s->queryTableSlots) {
      QueryTable& t = s->queryTables[b.firstQueryTable];
      CloseDocumentCursor(&s->context, &t.cursor);
      t.opened = 0;
      t.indexViewName = kNone;
    }
    RestoreBlock(b);
  }
  s->planClauses.orderByDerivedSelect = kNone;
  s->resumeLevel = 0;
}

bool TempNameTaken(StatementBlock* statement, const char* name) {
  StatementBlock* s = statement;
  for (uint32_t i = s->plan.tableCount; i < s->plan.placedTableCount && i < s->queryTableSlots;
       ++i) {
    const QueryTable& t = s->queryTables[i];
    if (t.tableName == kNone) continue;
    const char* own = GetStatementIdentifier(s, t.tableName);
    if (own && std::strcmp(own, name) == 0) return true;
  }
  return DesignExists(s, name, QX_NOTE_CLASS_FORM) || DesignExists(s, name, QX_NOTE_CLASS_VIEW);
}

int16_t ReadDistinctTable(StatementBlock* statement, uint16_t block) {
  int16_t rc = ReadTempTableBack(statement, block, kTempForDistinct);
  return rc == -1 || rc == 1 ? rc : 0;
}

int16_t ReadSortedTable(StatementBlock* statement) {
  StatementBlock* s = statement;
  PlanClauses& p = s->planClauses;
  if (p.orderByTable < 0) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  const uint16_t index = static_cast<uint16_t>(p.orderByTable);
  QueryTable& t = TempTableAt(s, index);
  TreeNode* select = NodeAtOffset(s, t.executorWords[kWordDerived]);
  TreeNode* orderBy = select && select->kind == NK_SELECT ? GetLastChildNode(select) : nullptr;
  if (!orderBy || orderBy->kind != NK_ORDER_BY) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
  // Every sort key names its select item by number (the checker put a hidden item in the list
  // for an expression that is none of the items).
  std::vector<Key> keys;
  Children items(orderBy);
  while (TreeNode* item = items.Next()) {
    TreeNode* key = GetChildNode(item, 1);
    if (!key || key->kind != NK_INTEGER_LITERAL) Fail(s, MSG_INTERNAL_CODEGEN_ERROR);
    TreeNode* direction = GetChildNode(item, 2);
    const bool descending = direction && direction->kind == NK_DESC;
    keys.push_back({key->blockIndex, descending ? kSlotSortDescending : kSlotSortAscending,
                    kCollationPlain});
  }
  CreateReadView(s, t, keys, kEveryEntry);
  SwitchBlock(s, 0, kTempForOrderBy, index, DerivedSpec(s, t)->offset, kNone);
  // From here on the rows go to the result, with the ORDER BY table's level to resume at.
  p.orderByDerivedSelect = kNone;
  if (OpenTempCursor(s, t) == 100) return EndTempTableRead(s, 0);
  int16_t rc = JoinNextRow(s, 0, index);
  if (rc == -1) return -1;
  if (EndTempTableRead(s, 0) != 0) return 1;
  return 0;
}

int16_t PrepareUnionTable(StatementBlock* statement, TreeNode* unionNode) {
  StatementBlock* s = statement;
  const uint16_t entry = unionNode->blockIndex;
  UnionEntry& e = UnionAt(s, entry);
  if (!OwnsUnionTable(s, e)) {
    e.tableWord = UnionAt(s, static_cast<uint32_t>(e.enclosingUnion)).tableWord;
    e.tableState = UnionAt(s, static_cast<uint32_t>(e.enclosingUnion)).tableState;
    return 0;
  }
  const QueryBlock& first = BlockAt(s, e.firstBlock);
  TreeNode* spec = NodeAtOffset(s, first.node);
  uint32_t derived = kNone;
  uint16_t index = kTempTableNone;
  const uint32_t serves = kTempForUnion | (static_cast<uint32_t>(entry + 1) << 16);
  if (BuildTempTable(s, e.firstBlock, spec, kTempForUnion, serves, &derived, &index) != 0)
    return -1;
  e.tableWord = index;
  e.tableState = derived;
  return 0;
}

int16_t MergeUnion(StatementBlock* statement, TreeNode* unionNode) {
  StatementBlock* s = statement;
  const UnionEntry& e = UnionAt(s, unionNode->blockIndex);
  if (!OwnsUnionTable(s, e)) return 0;
  const uint16_t index = e.tableWord;
  if (e.enclosingUnion >= 0)
    return CopyDistinctRows(s, index, UnionAt(s, static_cast<uint32_t>(e.enclosingUnion)).tableWord);
  const QueryTable& t = TempTableAt(s, index);
  // A UNION ALL's table is read as written: every row, duplicates kept.
  std::vector<Key> keys;
  if (e.distinct) keys = EveryColumn(t);
  int16_t rc = ReadBack(s, e.firstBlock, kTempForUnion, index, keys,
                        e.distinct ? kOneEntryPerKey : kEveryEntry);
  return rc == -1 || rc == 1 ? rc : 0;
}
