// Semantic checker: result columns, the cursor of a SELECT, the checks of data definition,
// plan steps, and the hand-offs to the parts of the checker that later stages add (see
// checker.h).
//
// The ResultColumn array lives in a MemHandle block that the statement keeps locked; entries
// are described in select-list order, and an updatable cursor gets one hidden entry after the
// visible ones: the note id of each row, bound to the statement's bookmark word.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/checker_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"
#include "engine/storage/schemaload.h"

namespace checker {

namespace {

constexpr uint16_t kCTypeLong = 4;

ResultColumn* Columns(StatementBlock* s) { return static_cast<ResultColumn*>(s->resultColumns); }

// Copies at most size - 1 bytes and terminates: names longer than a field are cut, never
// written past it.
void CopyCut(char* destination, size_t size, const std::string& text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(destination, text.data(), n);
  destination[n] = '\0';
}

uint16_t GetDisplaySize(int16_t type, uint16_t length, uint16_t scale) {
  switch (type) {
    case -7:
    case 102:
      return 1;
    case -6:
      return 4;
    case -5:
      return 20;
    case -3:
    case -2:
      return static_cast<uint16_t>(2u * length > 65535 ? 65535 : 2u * length);
    case -1:
    case 1:
    case 12:
      return length;
    case 2:
    case 3:
    case 6:
    case 8:
      return 22;
    case 4:
      return 11;
    case 5:
      return 6;
    case 7:
      return 13;
    case 9:
      return 10;
    case 10:
      return 8;
    case 11:
      return static_cast<uint16_t>(scale == 0 ? 19 : 20 + scale);
    default:
      return 30;
  }
}

}  // namespace

// ---- result columns

void Checker::EnsureResultColumns(uint16_t n, bool grow) {
  uint32_t capacity = ResultColumnCapacity(s_->resultColumns);
  uint32_t wanted = s_->resultColumns == nullptr ? n + 1u : grow ? capacity + n : n + 1u;
  if (wanted <= capacity) return;
  uint32_t bytes = wanted * static_cast<uint32_t>(sizeof(ResultColumn));
  if (!s_->resultColumns) {
    MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, bytes);
    void* array = block ? LockMemHandle(block) : nullptr;
    if (!array) {
      FreeMemHandleVar(&block);
      Raise(MSG_INSUFFICIENT_MEMORY);
    }
    s_->resultColumns = array;
    return;
  }
  MemHandle block = GetMemHandleOfPointer(s_->resultColumns);
  if (!ReallocMemHandle(block, bytes, kMemFlagsMovableZeroed)) Raise(MSG_INSUFFICIENT_MEMORY);
  void* array = LockMemHandle(block);
  if (!array) Raise(MSG_INSUFFICIENT_MEMORY);
  s_->resultColumns = array;
}

void Checker::DescribeResultColumn(TreeNode* item, uint16_t position) {
  // No entry for the position (no array, or one too small): nothing is written.
  if (position == 0 || position > ResultColumnCapacity(s_->resultColumns)) return;
  ResultColumn& entry = Columns(s_)[position - 1];
  TreeNode* wrapper = GetChildNode(item, 1);
  TreeNode* value = wrapper && wrapper->kind == NK_VALUE_EXPR ? GetChildNode(wrapper, 1) : wrapper;
  // Generated names carry the column's own number, also when a column is described again.
  uint16_t number = position;
  auto mapped = [&](uint32_t identifier) {
    std::string text = TextOf(identifier);
    std::string out(text.size() * 2 + 2, '\0');
    MapIdentifierChars(c_, text.c_str(), &out[0]);
    return std::string(out.c_str());
  };
  std::string name, table;
  bool columnRef = KindOf(value) == NK_COLUMN_REF;
  if (columnRef) table = mapped(NameOf(GetChildNode(value, 1)));
  TreeNode* alias = item->childCount >= 2 ? GetChildNode(item, 2) : nullptr;
  if (alias) {
    name = mapped(NameOf(alias));
  } else if (columnRef) {
    name = mapped(NameOf(GetChildNode(value, 2)));
  } else if (IsAggregateNode(value)) {
    name = "AGGFCT" + std::to_string(number);
  } else if (KindOf(value) == NK_FN_CALL) {
    name = "SCLRFCT" + std::to_string(number);
  } else if (KindOf(value) == NK_USER) {
    name = "USER";
  } else if (IsArithmeticNode(value) || IsScalarValueNode(value)) {
    name = "EXP" + std::to_string(number);
  }
  CopyCut(entry.name, sizeof entry.name, name);
  CopyCut(entry.tableName, sizeof entry.tableName, table);

  const ColumnInfo& d = vd();
  int16_t type = static_cast<int16_t>(d.sqlType);
  entry.sqlType = type;
  if (type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY)
    CopyCut(entry.typeName, sizeof entry.typeName, "Rich Text");
  else if (type == SQL_CHAR || type == SQL_VARCHAR)
    CopyCut(entry.typeName, sizeof entry.typeName, "Text");
  else if (type >= SQL_NUMERIC && type <= SQL_DOUBLE)
    CopyCut(entry.typeName, sizeof entry.typeName, "Number");
  else if (type >= SQL_DATE && type <= SQL_TIMESTAMP)
    CopyCut(entry.typeName, sizeof entry.typeName, "Time");
  entry.isUnsigned = entry.caseSensitive = 0;
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      entry.length = static_cast<uint16_t>(d.length > 65533 ? 65535 : d.length + 2);
      entry.precision = d.length;
      break;
    case SQL_INTEGER:
      entry.length = 4;
      entry.precision = 10;
      break;
    case SQL_SMALLINT:
      entry.length = 2;
      entry.precision = 5;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      entry.length = 8;
      entry.precision = 15;
      break;
    case SQL_REAL:
      entry.length = 4;
      entry.precision = 7;
      break;
    case SQL_DATE:
      entry.length = 10;
      entry.precision = 10;
      entry.isUnsigned = 1;
      break;
    case SQL_TIME:
      entry.length = 8;
      entry.precision = 8;
      entry.isUnsigned = 1;
      break;
    case SQL_TIMESTAMP:
      entry.length = 19;
      entry.precision = 19;
      entry.isUnsigned = 1;
      break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      entry.length = entry.precision = d.length;
      entry.isUnsigned = entry.caseSensitive = 1;
      break;
    default:
      break;
  }
  entry.scale = d.scale;
  entry.displaySize = GetDisplaySize(type, d.length, d.scale);
  entry.nullable = value && value->markA == kMarkYes ? 0 : 1;
  entry.updatable = static_cast<uint8_t>(d.updatable & 0xFF);
  entry.money = static_cast<uint8_t>(d.currency & 0xFF);
  entry.autoIncrement = 0;
  if (IsNumericSqlType(type) || IsDateTimeSqlType(type))
    entry.searchable = 2;
  else if (type == 1 || type == 12)
    entry.searchable = 3;
  else if (type == -1 || type == -4)
    entry.searchable = 1;
  else
    entry.searchable = 0;
  entry.expression = item->offset;
  entry.readOffset = 0;
  if (position > s_->resultEntryCount)
    s_->resultEntryCount = static_cast<uint16_t>(s_->resultEntryCount + 1);
}

// ---- the cursor of a SELECT

void Checker::CheckCursorSpec(TreeNode* root) {
  TreeNode* spec = FindNextNodeOfKind(root, NK_QUERY_SPEC, nullptr);
  TreeNode* from = GetChildNode(spec, 1);
  TreeNode* selectList = GetChildNode(spec, 2);
  TreeNode* last = GetLastChildNode(root);
  TreeNode* firstTable = FindNextNodeOfKind(from, NK_TABLE_REF, nullptr);
  uint32_t tableName = NameOf(GetChildNode(firstTable, 1));
  CopyCut(s_->cursorTableName, sizeof s_->cursorTableName, TextOf(tableName));

  TreeNode* where = GetChildNode(spec, 3);
  TreeNode* items = GetSelectItemList(spec);
  bool updatable = firstTable &&
                   FindViewEntry(c_, tableName, kLookupStatementIds) == kViewNotFound && from &&
                   from->blockIndex < 2 && !HasEntriesOf(spec, 4) && !HasEntriesOf(spec, 5) &&
                   KindOf(GetChildNode(selectList, 1)) != NK_DISTINCT &&
                   !FindAggregateBelow(items, NK_NO_KIND) && !(st().flags & CF_EXPRESSION_ITEM) &&
                   !FindNextNodeOfKind(where, NK_QUERY_SPEC, nullptr) &&
                   KindOf(GetChildNode(root, 1)) != NK_UNION &&
                   !(KindOf(last) == NK_ORDER_BY && last->childCount > 0);
  s_->cursorUpdatable = updatable ? 1 : 0;
  if (updatable && !(st().flags & CF_REWRITTEN)) AddHiddenNoteidColumn(root);

  if (s_->cursorName[0] == '\0') {
    // The handle's whole value: unique among the live statements of the process.
    char name[kCursorNameSize];
    std::snprintf(name, sizeof name, "SQL_CUR_%u", static_cast<unsigned>(s_->self));
    CopyCut(s_->cursorName, sizeof s_->cursorName, name);
  }
  uint32_t cursor = Intern(s_->cursorName);
  s_->forUpdateNode = kNone;
  if (KindOf(last) == NK_FOR_UPDATE) {
    if (!updatable) Raise(MSG_CURSOR_NOT_UPDATABLE, cursor);
    s_->forUpdateNode = last->offset;
  }
  s_->cursorOpen = s_->firstFetch = 0;
  s_->bookmark = 0;
}

void Checker::AddHiddenNoteidColumn(TreeNode* root) {
  TreeNode* spec = FindNextNodeOfKind(root, NK_QUERY_SPEC, nullptr);
  TreeNode* firstTable = FindNextNodeOfKind(GetChildNode(spec, 1), NK_TABLE_REF, nullptr);
  uint32_t table = NameOf(GetChildNode(firstTable, 1));
  uint32_t correlation = NameOf(GetChildNode(firstTable, 2));
  uint32_t qualifier = correlation != kNone ? correlation : table;
  // Only the table's own NoteID column serves: a column merely named NoteID (an alias) holds
  // some other value, and a positioned statement would act on the wrong note.
  ResultColumn* columns = Columns(s_);
  for (uint16_t i = 0; columns && i < s_->resultEntryCount; ++i) {
    TreeNode* item = At(columns[i].expression);
    TreeNode* wrapper = GetChildNode(item, 1);
    TreeNode* value = KindOf(wrapper) == NK_VALUE_EXPR ? GetChildNode(wrapper, 1) : nullptr;
    if (KindOf(value) == NK_COLUMN_REF && value->markA == kMarkYes &&
        TextOf(NameOf(GetChildNode(value, 2))) == "NoteID" &&
        SameText(NameOf(GetChildNode(value, 1)), qualifier)) {
      s_->bookmarkColumn = static_cast<uint16_t>(i + 1);
      return;
    }
  }
  uint32_t noteId = Intern("NoteID");
  if (HasMaterializeStep(table)) {
    ResetValueDescriptor();
    vd().sqlType = SQL_DOUBLE;
    vd().length = 8;
    vd().internal = 1;
    vd().spareFlag = 0;
  } else if (!FindColumnEntry(c_, table, noteId, kLookupStatementIds)) {
    Raise(MSG_COLUMN_NOT_FOUND, noteId);
  }
  TreeNode* ref = BuildColumnRefNode(s_, qualifier, noteId);
  StoreValueDescriptor(ref);
  StoreValueDescriptor(GetChildNode(ref, 2));
  TreeNode* item = AllocTreeNode(s_, NK_SELECT_ITEM);
  TreeNode* wrapper = AllocTreeNode(s_, NK_VALUE_EXPR);
  AppendChildNode(wrapper, ref);
  AppendChildNode(item, wrapper);
  StoreValueDescriptor(wrapper);
  StoreValueDescriptor(item);
  AppendChildNode(GetSelectItemList(spec), item);

  EnsureResultColumns(s_->resultEntryCount, false);
  ResultColumn& entry = Columns(s_)[s_->resultEntryCount];
  entry = ResultColumn{};
  CopyCut(entry.name, sizeof entry.name, "NoteID");
  CopyCut(entry.tableName, sizeof entry.tableName, s_->cursorTableName);
  CopyCut(entry.typeName, sizeof entry.typeName, "Number");
  entry.sqlType = SQL_DOUBLE;
  entry.length = 8;
  entry.precision = 20;
  entry.displaySize = 22;
  entry.searchable = 2;
  entry.buffer = &s_->bookmark;
  entry.bufferLength = 4;
  entry.lengthWord = &s_->bookmarkLength;
  entry.cType = kCTypeLong;
  entry.expression = item->offset;
  s_->resultEntryCount = static_cast<uint16_t>(s_->resultEntryCount + 1);
  s_->bookmarkColumn = s_->resultEntryCount;
}

void Checker::CheckForUpdate(TreeNode* node) {
  // FOR UPDATE without OF lists every selected value.
  TreeNode* clause = GetParentNode(node);
  DetachTreeNode(s_, node);
  TreeNode* spec = FindNextNodeOfKind(Root(), NK_QUERY_SPEC, nullptr);
  Children items(GetSelectItemList(spec));
  while (TreeNode* item = items.Next()) {
    TreeNode* wrapper = GetChildNode(item, 1);
    TreeNode* value = KindOf(wrapper) == NK_VALUE_EXPR ? GetChildNode(wrapper, 1) : wrapper;
    TreeNode* copy = CopySubtree(s_, value);
    if (!copy) Raise(MSG_INSUFFICIENT_MEMORY);
    AppendChildNode(clause, copy);
  }
}

void Checker::CheckWhereCurrentOf(TreeNode* node) {
  // A SELECT block has no current row of its own to be positioned on.
  if (FindAncestorOfKind(node, NK_QUERY_SPEC, NK_NO_KIND)) Raise(MSG_SYNTAX_ERROR);
  uint32_t cursor = NameOf(GetChildNode(node, 1));
  std::string name = TextOf(cursor);
  std::string target = TextOf(NameOf(GetChildNode(Root(), 1)));
  // The connection's statements from the first: the first with that cursor name declares it.
  StatementBlock* found = nullptr;
  for (MemHandle at = c_->firstStatement; at && !found;) {
    StatementBlock* candidate = StatementOf(HandleOfBlock(at));
    if (!candidate) break;
    if (name == candidate->cursorName) found = candidate;
    at = candidate->nextStatement;
  }
  if (!found) Raise(MSG_CURSOR_NOT_DECLARED, cursor);
  if (target != found->cursorTableName) Raise(MSG_CURSOR_TABLE_DIFFERS, cursor);
  if (!found->cursorUpdatable) Raise(MSG_CURSOR_NOT_UPDATABLE, cursor);
  s_->cursorStatement = found->self;
  st().flags |= CF_POSITIONED;
}

void Checker::CheckPositionedSetColumns(TreeNode* root) {
  TreeNode* where = GetLastChildNode(root);
  uint32_t cursor = NameOf(GetChildNode(where, 1));
  StatementBlock* declaring = StatementOf(HandleOfBlock(s_->cursorStatement));
  TreeNode* forUpdate = declaring ? NodeAtOffset(declaring, declaring->forUpdateNode) : nullptr;
  if (!forUpdate) Raise(MSG_CURSOR_WITHOUT_FOR_UPDATE, cursor);
  // The two trees name their columns in different identifier pools: compare the texts.
  Children assignments(GetChildNode(root, 3));
  while (TreeNode* assignment = assignments.Next()) {
    TreeNode* column = GetChildNode(assignment, 1);
    std::string name =
        TextOf(NameOf(KindOf(column) == NK_COLUMN_REF ? GetChildNode(column, 2) : column));
    bool listed = false;
    Children listedColumns(forUpdate);
    while (TreeNode* other = listedColumns.Next()) {
      TreeNode* otherName = KindOf(other) == NK_COLUMN_REF ? GetChildNode(other, 2) : other;
      const char* text = GetStatementIdentifier(declaring, NameOf(otherName));
      if (text && name == text) listed = true;
    }
    if (!listed) Raise(MSG_UPDATE_COLUMN_NOT_IN_CURSOR, cursor);
  }
}

// ---- data definition

namespace {

// The type a column of that type keyword is stored with.
uint16_t TypeOfKeyword(uint16_t kind) {
  switch (kind) {
    case NK_TYPE_CHAR:
      return 1;
    case NK_TYPE_DATE:
      return 9;
    case NK_TYPE_TIME:
      return 10;
    case NK_TYPE_TIMESTAMP:
      return 11;
    case NK_TYPE_VARCHAR:
    case NK_TYPE_LONGVARCHAR:
      return 12;
    default:
      return static_cast<uint16_t>(SQL_DOUBLE);
  }
}

// The value of an unsigned integer literal of a type's length, precision or scale; as many
// digits as the lexer lets through saturate rather than wrap.
int32_t IntegerOf(StatementBlock* s, TreeNode* literal) {
  if (!literal) return 0;
  const char* text = GetStatementIdentifier(s, literal->firstChild);
  int32_t value = 0;
  if (!text || ParseIntegerText(text, &value) == kNotAnInteger) return 0;
  return value;
}

}  // namespace

void Checker::CheckColumnLength(TreeNode* typeNode) {
  switch (KindOf(typeNode)) {
    case NK_TYPE_CHAR:
    case NK_TYPE_VARCHAR:
    case NK_TYPE_LONGVARCHAR:
      if (typeNode->childCount > 0 &&
          IntegerOf(s_, GetChildNode(typeNode, 1)) > static_cast<int32_t>(MaxVarcharLen()))
        Raise(MSG_INVALID_STRING_LENGTH_COMPARISON);
      break;
    case NK_TYPE_DECIMAL:
    case NK_TYPE_NUMERIC:
      if (typeNode->childCount > 0) {
        int32_t precision = IntegerOf(s_, GetChildNode(typeNode, 1));
        int32_t scale = typeNode->childCount > 1 ? IntegerOf(s_, GetChildNode(typeNode, 2)) : 0;
        if (!(0 <= scale && scale <= precision && precision <= 15))
          Raise(MSG_INVALID_DECIMAL_LENGTH);
      }
      break;
    default:
      break;
  }
}

void Checker::CheckCreateTable(TreeNode* root) {
  uint32_t table = NameOf(GetChildNode(root, 1));
  if (FindTableEntry(c_, table, kLookupStatementIds, nullptr, nullptr) ||
      IsTableAlias(c_, table, kLookupStatementIds))
    Raise(MSG_TABLE_EXISTS, table);
  TreeNode* elements = GetLastChildNode(root);
  std::vector<uint32_t> names;
  Children definitions(elements);
  while (TreeNode* definition = definitions.Next()) {
    TreeNode* nameNode = GetChildNode(definition, 1);
    TreeNode* typeNode = GetChildNode(definition, 2);
    TreeNode* defaultNode = GetChildNode(definition, 3);
    TreeNode* constraints = GetChildNode(definition, 4);
    if (!nameNode || !typeNode) Raise(MSG_INTERNAL_CHECKER_ERROR);
    uint32_t name = NameOf(nameNode);
    uint16_t type = TypeOfKeyword(typeNode->kind);
    nameNode->type = type;
    if (!IsValidIdentifier(s_, name)) Raise(MSG_INVALID_COLUMN_NAME, name);
    for (uint32_t earlier : names)
      if (TextOf(earlier) == TextOf(name)) Raise(MSG_COLUMN_EXISTS, name);
    names.push_back(name);
    CheckColumnLength(typeNode);
    if (IsImplicitColumn(s_, name)) Raise(MSG_INTERNAL_FIELD_OPERATION);
    if (defaultNode && defaultNode->childCount > 0) {
      TreeNode* value = GetChildNode(defaultNode, 1);
      CheckValueExpr(value);
      value = GetChildNode(defaultNode, 1);
      CheckOperandTypes(nameNode, value);
      if (KindOf(value) == NK_NULL) Raise(MSG_MISPLACED_NULL);
    }
    if (!constraints || constraints->childCount == 0) continue;
    if (FindNextNodeOfKind(constraints, NK_QUERY_SPEC, nullptr)) Raise(MSG_SUBQUERY_IN_CHECK);
    TreeNode* references = GetChildNode(constraints, 3);
    if (KindOf(GetChildNode(constraints, 1)) != NK_NULL_UNSPECIFIED ||
        KindOf(GetChildNode(constraints, 2)) != NK_DUPLICATE ||
        (references && references->childCount > 0))
      Raise(MSG_CONSTRAINT_NOT_SUPPORTED);
    TreeNode* check = GetChildNode(constraints, 4);
    if (!check || check->childCount == 0) continue;
    // The condition names the column being defined: it is typed as the column will be, and
    // each comparison it stands in is checked with that type.
    for (TreeNode* column = FindNextNodeOfKind(check, NK_COLUMN_NAME, nullptr); column;
         column = FindNextNodeOfKind(check, NK_COLUMN_NAME, column)) {
      column->type = type;
      TreeNode* comparison = FindComparisonAbove(column);
      if (comparison && IsNodeInSubtree(check, comparison)) CheckPredicate(comparison, false);
    }
  }
}

void Checker::CheckAlterTable(TreeNode* root) {
  uint32_t table = NameOf(GetChildNode(root, 1));
  std::vector<uint32_t> names;
  Children added(GetLastChildNode(root));
  while (TreeNode* column = added.Next()) {
    uint32_t name = NameOf(GetChildNode(column, 1));
    if (!IsValidIdentifier(s_, name)) Raise(MSG_INVALID_COLUMN_NAME, name);
    for (uint32_t earlier : names)
      if (TextOf(earlier) == TextOf(name)) Raise(MSG_COLUMN_EXISTS, name);
    names.push_back(name);
    CheckColumnLength(GetChildNode(column, 2));
    // The implicit columns answer every lookup: only a column of the table itself counts.
    bool implicit = IsImplicitColumn(s_, name);
    if (!implicit && FindColumnEntry(c_, table, name, kLookupStatementIds))
      Raise(MSG_COLUMN_EXISTS, name);
    if (implicit) Raise(MSG_INTERNAL_FIELD_OPERATION);
  }
}

void Checker::CheckCreateIndex(TreeNode* root) {
  PushScope();
  if (KindOf(GetChildNode(root, 1)) == NK_UNIQUE) Raise(MSG_UNIQUE_INDEX_NOT_SUPPORTED);
  uint32_t index = NameOf(GetChildNode(root, 2));
  if (FindIndexEntry(c_, index, kLookupStatementIds)) Raise(MSG_INDEX_EXISTS, index);
  if (FindViewEntry(c_, index, kLookupStatementIds) != kViewNotFound)
    Raise(MSG_TABLE_EXISTS, index);
  TreeNode* tableNode = GetChildNode(root, static_cast<uint16_t>(root->childCount - 1));
  CheckNode(tableNode);
  if (FindViewEntry(c_, NameOf(tableNode), kLookupStatementIds) != kViewNotFound)
    Raise(MSG_VIEW_NOT_INDEXABLE);
  Children columns(GetLastChildNode(root));
  while (TreeNode* indexColumn = columns.Next()) {
    CheckNode(GetChildNode(indexColumn, 1));
    TreeNode* column = GetChildNode(indexColumn, 1);
    uint32_t name = NameOf(GetChildNode(column, 2));
    if (column->markA == kMarkYes && TextOf(name) == "NoteRef")
      Raise(MSG_INTERNAL_FIELD_OPERATION, name);
  }
  PopScope();
}

void Checker::CheckDrop(TreeNode* root) {
  TreeNode* object = GetChildNode(root, 1);
  TreeNode* nameNode = GetChildNode(root, 2);
  ResolveTableName(s_, root, nameNode);
  uint32_t name = NameOf(nameNode);
  bool table = FindTableEntry(c_, name, kLookupStatementIds, nullptr, nullptr) != 0;
  uint8_t kind = 0;
  if (table) FindTableEntry(c_, name, kLookupStatementIds, &kind, nullptr);
  uint16_t error = 0;
  switch (KindOf(object)) {
    case NK_INDEX:
      if (!table || !FindIndexEntry(c_, name, kLookupStatementIds)) error = MSG_INDEX_NOT_FOUND;
      break;
    case NK_TABLE:
      if (!table || kind != kTableForm) error = MSG_TABLE_NOT_FOUND;
      break;
    case NK_VIEW:
      if (!table || FindViewEntry(c_, name, kLookupStatementIds) == kViewNotFound)
        error = MSG_VIEW_NOT_FOUND;
      break;
    case NK_SYNONYM:
      break;
    default:
      Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
  if ((KindOf(object) == NK_TABLE || KindOf(object) == NK_VIEW) && root->childCount == 2)
    AppendChildNode(root, AllocTreeNode(s_, NK_RESTRICT));
  // A scan parked in the connection over the table would outlive it; closing it is the
  // executor's, which parks it.
  if (c_->cursor.collection != 0 || c_->cursor.viewNameId != 0)
    FailNotBuilt("DROP while the connection holds a parked scan");
  if (error) Raise(error, name);
}

void Checker::CheckDataDefinition(TreeNode* root) {
  switch (root->kind) {
    case NK_CREATE_TABLE:
      CheckCreateTable(root);
      break;
    case NK_ALTER_TABLE:
      PushScope();
      BindTableRef(GetChildNode(root, 1), nullptr);
      CheckAlterTable(root);
      PopScope();
      break;
    case NK_CREATE_INDEX:
      CheckCreateIndex(root);
      break;
    case NK_CREATE_VIEW:
      CheckCreateView(root);
      break;
    case NK_DROP:
      CheckDrop(root);
      break;
    default:
      Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
}

// ---- CREATE VIEW

namespace {

// True when each of the first n items is a column reference and no two of them name the same
// column (names compare byte for byte).
bool HaveDistinctColumnNames(StatementBlock* s, TreeNode* list, uint16_t n) {
  std::vector<std::string> names;
  Children items(list);
  for (uint16_t i = 0; i < n; ++i) {
    TreeNode* value = ItemValue(items.Next());
    if (KindOf(value) != NK_COLUMN_REF) return false;
    const char* text = GetStatementIdentifier(s, NameOf(GetChildNode(value, 2)));
    std::string name = text ? text : "";
    for (const std::string& other : names)
      if (other == name) return false;
    names.push_back(name);
  }
  return true;
}

}  // namespace

void Checker::CheckCreateView(TreeNode* root) {
  // A view that no statement has read yet still holds its name.
  RefreshSchemaCache(c_, nullptr, nullptr, kRefreshPendingViews);
  uint32_t view = NameOf(GetChildNode(root, 1));
  // A form or a platform view of that name counts too: a second table entry of one name would
  // leave one of the two unreachable, and dropping the view would take the other with it.
  if (FindViewEntry(c_, view, kLookupStatementIds) != kViewNotFound ||
      IsTableAlias(c_, view, kLookupStatementIds) ||
      FindTableEntry(c_, view, kLookupStatementIds, nullptr, nullptr))
    Raise(MSG_TABLE_EXISTS, view);
  // The check runs on a copy and leaves the parsed tree as it was: the plan step holds that.
  // The saved root lasts as long as this check, however it ends (every check also starts
  // without one), so each CREATE VIEW gets a fresh copy.
  struct SavedRootScope {
    StatementBlock* statement;
    ~SavedRootScope() { statement->savedRoot = kNone; }
  } savedRootScope{s_};
  TreeNode* checked = root;
  bool copied = false;
  if (s_->savedRoot == kNone) {
    checked = CopySubtree(s_, root);
    if (!checked) Raise(MSG_INSUFFICIENT_MEMORY);
    s_->savedRoot = root->offset;
    s_->rootOffset = checked->offset;
    copied = true;
  }
  TreeNode* query = GetChildNode(checked, 3);
  if (!IsQuerySpec(query)) Raise(MSG_INTERNAL_CHECKER_ERROR);
  CheckNode(query);
  // A view's text is stored and run later without the values of this statement's markers.
  if (st().flags & CF_PARAMETERS) Raise(MSG_MARKER_IN_DDL);
  TreeNode* items = GetSelectItemList(query);
  if (!items) Raise(MSG_INTERNAL_CHECKER_ERROR);
  st().mainSelectList = items->offset;
  s_->resultColumnCount = items->childCount;
  bool updatable = IsViewQueryUpdatable(query);
  s_->resultColumnCount = 0;
  if (updatable)
    st().flags |= CF_UPDATABLE_VIEW;
  else
    st().flags &= ~CF_UPDATABLE_VIEW;
  // The verdict on the checked root, and on the parsed one that carries it to the executor.
  checked->blockIndex = root->blockIndex = updatable ? 1 : 0;
  if (copied) ClearPlanSteps();
  PopScope();
}

void Checker::CheckViewColumns(TreeNode* spec, TreeNode* columnList) {
  TreeNode* items = GetSelectItemList(spec);
  if (!items || !columnList) Raise(MSG_INTERNAL_CHECKER_ERROR);
  uint16_t count = items->childCount;
  if (columnList->childCount > 0 && columnList->childCount != count)
    Raise(MSG_VIEW_COLUMN_COUNT);
  uint32_t& flags = st().flags;
  flags &= ~(CF_VIEW_ITEM_FUNCTION | CF_VIEW_ITEM_AGGREGATE | CF_EXPRESSION_ITEM);
  Children walk(items);
  while (TreeNode* item = walk.Next()) {
    TreeNode* value = ItemValue(item);
    if (!value || value->kind == NK_COLUMN_REF) continue;
    auto mark = [&](int16_t m) { item->blockIndex = static_cast<uint16_t>(m); };
    if (IsScalarValueNode(value)) {
      flags |= CF_EXPRESSION_ITEM;
      mark(MARK_CONSTANT);
      value->blockIndex = static_cast<uint16_t>(MARK_CONSTANT);
    }
    if (IsArithmeticNode(value)) {
      flags |= CF_EXPRESSION_ITEM;
      mark(MARK_VIEW_EXPRESSION);
    }
    if (TreeNode* aggregate = FindAggregateBelow(value, NK_NO_KIND)) {
      flags |= CF_VIEW_ITEM_AGGREGATE;
      if (aggregate->kind != NK_COUNT) mark(MARK_VIEW_AGGREGATE);
    }
    if (FindNextNodeOfKind(value, NK_FN_CALL, nullptr)) {
      flags |= CF_VIEW_ITEM_FUNCTION;
      mark(MARK_VIEW_FUNCTION);
    }
  }
  if (columnList->childCount > 0) {
    Children columns(columnList), described(items);
    while (TreeNode* column = columns.Next()) {
      TreeNode* item = described.Next();
      column->type = item->type;
      column->markB = item->markB;
      column->markA = item->markA;
      column->blockIndex = item->blockIndex;
    }
    return;
  }
  // Without a list the view's columns are named after the columns its items show, so every
  // item must be a column of its own name.
  if ((flags & (CF_VIEW_ITEM_FUNCTION | CF_VIEW_ITEM_AGGREGATE | CF_EXPRESSION_ITEM)) ||
      !HaveDistinctColumnNames(s_, items, count))
    Raise(MSG_VIEW_COLUMN_NAMES_NEEDED);
  Children each(items);
  while (TreeNode* item = each.Next()) {
    TreeNode* name = CopySubtree(s_, GetChildNode(ItemValue(item), 2));
    if (!name) Raise(MSG_INSUFFICIENT_MEMORY);
    AppendChildNode(columnList, name);
  }
}

bool Checker::IsViewQueryUpdatable(TreeNode* spec) {
  uint32_t& flags = st().flags;
  if (HasEntriesOf(spec, 4)) flags &= ~CF_NO_GROUP_BY;
  TreeNode* from = GetChildNode(spec, 1);
  TreeNode* quantifier = GetChildNode(GetChildNode(spec, 2), 1);
  if (!(flags & CF_UPDATABLE_VIEW) || !from || from->blockIndex >= 2 ||
      KindOf(quantifier) == NK_DISTINCT || !(flags & CF_NO_GROUP_BY) ||
      (flags & (CF_VIEW_ITEM_FUNCTION | CF_VIEW_ITEM_AGGREGATE | CF_EXPRESSION_ITEM)))
    return false;
  // A subquery over the view's own table, at any depth of WHERE or HAVING: a change made
  // through the view would change which rows the view shows.
  uint32_t first = NameOf(GetChildNode(FindNextNodeOfKind(from, NK_TABLE_REF, nullptr), 1));
  for (uint16_t clause : {3, 5}) {
    TreeNode* condition = GetChildNode(spec, clause);
    for (TreeNode* ref = FindNextNodeOfKind(condition, NK_TABLE_REF, nullptr); ref;
         ref = FindNextNodeOfKind(condition, NK_TABLE_REF, ref))
      if (SameText(NameOf(GetChildNode(ref, 1)), first)) return false;
  }
  return true;
}

// ---- plan steps

void Checker::ClearPlanSteps() {
  for (uint32_t& slot : s_->planSteps) slot = kNone;
}

void Checker::RegisterPlanStep(TreeNode* node) {
  for (uint32_t& slot : s_->planSteps) {
    if (slot == kNone) {
      slot = node->offset;
      return;
    }
  }
  Raise(MSG_PLAN_STEP_OVERFLOW);
}

bool Checker::HasMaterializeStep(uint32_t tableName) {
  for (uint32_t slot : s_->planSteps) {
    if (slot == kNone) return false;
    TreeNode* step = At(slot);
    if (KindOf(step) == NK_MATERIALIZE && GetFirstGrandchildValue(step) == tableName) return true;
  }
  return false;
}

// ---- views

void Checker::ExpandView(TreeNode* root) {
  uint32_t target = NameOf(GetChildNode(root, 1));
  if (FindViewEntry(c_, target, kLookupStatementIds) == kViewSql)
    FailNotBuilt("SQL view expansion");
}

void Checker::MergeViewQuery(TreeNode* spec) {
  TreeNode* from = GetChildNode(spec, 1);
  for (TreeNode* ref = FindNextNodeOfKind(from, NK_TABLE_REF, nullptr); ref;
       ref = FindNextNodeOfKind(from, NK_TABLE_REF, ref))
    if (FindViewEntry(c_, NameOf(GetChildNode(ref, 1)), kLookupStatementIds) == kViewSql)
      FailNotBuilt("SQL view expansion");
}

}  // namespace checker
