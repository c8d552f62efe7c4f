// The form schema reader (see formreader.h).
//
// A form's $Body is a run of rich-text records; only field records and subform references
// matter here. Field records are read as the form builder lays them out: the fixed structure,
// then its variable parts in the order default formula, input-translation formula, validation
// formula, name, description, keyword list. A walk keeps a jump raised inside its callback
// (a pool that cannot grow) and rethrows it once the platform's walk has returned.
#include "engine/storage/formreader.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/noteitems.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "engine/storage/schemaload.h"

const char* const kImplicitColumnNames[kImplicitColumnCount] = {
    "NoteID",      "NoteRef",      "NoteFile", "NoteForm",    "NoteFormType", "NoteCreated",
    "NoteModified", "NoteUNID",    "NoteRefUNID", "NoteConflict", "NoteAccessed"};

namespace {

// Record kinds of a $Body walk.
constexpr uint16_t kRecordField = 65418;      // structure 0x76
constexpr uint16_t kRecordFieldOld = 65412;   // structure 0x70
constexpr uint16_t kRecordSubform = 65406;    // structure 0xE6
constexpr uint16_t kRecordSubformArmed = 65453;
constexpr uint16_t kRecordArming = 221;
constexpr uint16_t kSubformInsert = 14;
constexpr uint8_t kSubformHidden = 0x10;

constexpr uint16_t kFieldSharedIgnored = 0x0020;
constexpr uint16_t kKeywordOptionsBoth = kFieldKeywordOption1 | kFieldKeywordOption2;

constexpr size_t kTitleTextMax = 256;
constexpr size_t kFieldTextMax = 256;
constexpr uint16_t kDecimalLengthForm = 15;
constexpr uint16_t kDecimalLengthShared = 8;
constexpr uint16_t kFloatLength = 8;
constexpr uint8_t kNumberFixed = 1;
constexpr uint8_t kNumberCurrency = 3;
// Subforms nest at most this deep; a deeper chain is read no further.
constexpr int kMaxSubformDepth = 32;

constexpr uint16_t kStatusItemAbsent = QXERR_ITEM_ABSENT;

#pragma pack(push, 1)
// A field record after conversion (structures 0x76 and 0x70 share the layout).
struct FieldRecord {
  uint16_t signature;
  uint16_t length;
  uint16_t flags;
  uint16_t itemType;
  uint16_t listFlags;
  uint8_t digits;
  uint8_t numberFormat;
  uint8_t reserved1[5];
  uint8_t timeKind;
  uint8_t reserved2[4];
  uint16_t defaultLength;
  uint16_t secondLength;
  uint16_t reserved3;
  uint16_t validationLength;
  uint16_t nameLength;
  uint16_t descriptionLength;
  uint16_t keywordLength;
};

struct SubformReference {
  uint16_t signature;
  uint16_t length;
  uint16_t insertKind;
  uint8_t options;
  uint8_t reserved[3];
  uint16_t nameLength;
};
#pragma pack(pop)
static_assert(sizeof(FieldRecord) == 36, "a field record's fixed part is 36 bytes");
static_assert(sizeof(SubformReference) == 12, "a subform reference's fixed part is 12 bytes");

constexpr size_t kFormInfoTypeByte = 4;
constexpr uint8_t kFormInfoResponseToResponse = 0x04;
constexpr uint8_t kFormInfoResponse = 0x08;

struct WalkContext {
  ConnectionBlock* connection;
  const char* tableName;  // host text; null for a shared field
  uint16_t counter;
  uint32_t sharedNoteId;
  CallbackJumpKeeper* keeper;
  uint32_t chain[kMaxSubformDepth];  // the forms being read, the outermost first
  int depth;
  // The next kind-65453 record is a subform reference once a marker record armed it. The
  // mark belongs to the read of one form (its subforms included) and starts cleared.
  bool subformArmed;
};

uint16_t ReadWord(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// ---- Titles -----------------------------------------------------------------------------------

struct FormTitle {
  std::string name;
  std::vector<std::string> aliases;
  bool table = false;  // false: the form is not a table
};

// A $TITLE value (after its type word): a text, or a text list whose last entry is the name
// and whose other entries are aliases. False for another item type.
bool ParseTitle(const char* data, uint32_t length, uint16_t type, FormTitle* title) {
  if (type == QX_TYPE_TEXT) {
    title->name = PlatformTextToHost(data, length, kTitleTextMax);
    title->table = !title->name.empty() && title->name[0] != '(';
    return true;
  }
  if (type != QX_TYPE_TEXT_LIST) return false;
  uint16_t count = length >= 2 ? QxTextListCount(data, 0) : 0;
  std::vector<std::string> entries;
  for (uint16_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    uint16_t textLength = 0;
    if (QxTextListGetEntry(data, 0, i, &text, &textLength) != QX_NOERROR) return false;
    entries.push_back(PlatformTextToHost(text, textLength, kTitleTextMax));
  }
  if (entries.empty()) return true;
  title->name = entries.back();
  for (size_t i = 0; i + 1 < entries.size(); ++i)
    if (entries[i] != title->name) title->aliases.push_back(entries[i]);
  title->table = !entries[0].empty() && entries[0][0] != '(' && !title->name.empty();
  return true;
}

// The same-name rule: another form of that name, or the universal table, keeps the name (false);
// otherwise whatever else holds it (this form read before, a form data definition mirrored, a
// view) is marked deleted with its columns.
bool ClaimTableName(ConnectionBlock* connection, const std::string& name, uint32_t noteId) {
  uint32_t id = CacheNameId(connection, name.c_str(), kTableNameMax);
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS});
  if (!walk.ok()) return false;
  int32_t keeper = SearchLive<TableEntry>(walk.pool(PK_TABLES), [&](const TableEntry* t) {
    uint8_t kind = t->tableKind;
    uint32_t owner = t->designNoteId;
    return t->tableName == id &&
           ((kind == kTableForm && owner != 0 && owner != noteId) || kind == kTableUniversal);
  });
  if (keeper >= 0) return false;
  DeleteTablesNamed(walk, id);
  return true;
}

// The rule that makes a form a table, once its $Flags allow it: its $TITLE value (after its
// type word) must parse and name a table, and the name must be claimed; the title's aliases
// are added before the claim. The table's name, or empty when the form is not a table.
std::string AcceptFormTitle(ConnectionBlock* connection, uint32_t noteId, const char* data,
                            uint32_t length, uint16_t type) {
  FormTitle title;
  if (!ParseTitle(data, length, type, &title) || !title.table) return std::string();
  for (const std::string& alias : title.aliases)
    AddTableAliasEntry(connection, alias.c_str(), title.name.c_str());
  if (!ClaimTableName(connection, title.name, noteId)) return std::string();
  return title.name;
}

// ---- Field records --------------------------------------------------------------------------

struct ColumnType {
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t multiValue;
  uint16_t listFlags;
  uint32_t currency;
};

ColumnType TypeOfField(const FieldRecord& field, const ConnectionSettings& settings,
                       bool shared) {
  ColumnType t{static_cast<uint16_t>(SQL_VARCHAR), settings.maxVarcharLen, 0, 0, 0, 0};
  switch (field.itemType) {
    case QX_TYPE_RICH_TEXT:
      t.sqlType = static_cast<uint16_t>(SQL_LONGVARCHAR);
      t.length = settings.maxLongVarcharLen;
      break;
    case QX_TYPE_NUMBER:
    case QX_TYPE_NUMBER_LIST:
      if (field.numberFormat == kNumberFixed || field.numberFormat == kNumberCurrency) {
        t.sqlType = SQL_DECIMAL;
        t.length = shared ? kDecimalLengthShared : kDecimalLengthForm;
        t.scale = field.digits;
      } else {
        t.sqlType = SQL_FLOAT;
        t.length = kFloatLength;
      }
      t.currency = field.numberFormat == kNumberCurrency ? 1 : 0;
      break;
    case QX_TYPE_TIME:
    case QX_TYPE_TIME_LIST:
      if (field.timeKind == 0) {
        t.sqlType = SQL_DATE;
        t.length = 10;
      } else if (field.timeKind == 1) {
        t.sqlType = SQL_TIME;
        t.length = 8;
      } else {
        t.sqlType = SQL_TIMESTAMP;
        t.length = 19;
      }
      break;
    default:
      break;
  }
  if (field.itemType == QX_TYPE_NUMBER_LIST || field.itemType == QX_TYPE_TIME_LIST ||
      field.itemType == QX_TYPE_TEXT_LIST) {
    t.multiValue = 1;
    t.listFlags = field.listFlags;
  }
  return t;
}

// Reads one field record into a column; 0 to go on, 1 to fail the walk.
QXSTATUS ReadFieldRecord(WalkContext* walk, const uint8_t* record, uint16_t kind,
                         uint32_t length, bool shared) {
  uint16_t structure = kind == kRecordField ? QX_ODS_FIELD : QX_ODS_FIELD_OLD;
  uint16_t fixed = QxOdsSize(structure);
  if (fixed < sizeof(FieldRecord) || length < fixed) return 1;
  FieldRecord field;
  const void* at = record;
  if (QxOdsRead(&at, structure, &field, 1) != QX_NOERROR) return 1;
  uint32_t parts = static_cast<uint32_t>(field.defaultLength) + field.secondLength +
                   field.validationLength + field.nameLength + field.descriptionLength +
                   field.keywordLength;
  if (fixed + parts > length) return 1;  // parts that run past the record: not a field record
  if (shared && (field.flags & kFieldSharedIgnored)) return 0;

  ConnectionBlock* connection = walk->connection;
  ColumnType type = TypeOfField(field, connection->settings, shared);
  const uint8_t* part = record + fixed;
  std::string formulas[3];
  const uint16_t formulaLengths[3] = {field.defaultLength, field.secondLength,
                                      field.validationLength};
  for (int i = 0; i < 3; ++i) {
    if (formulaLengths[i]) {
      FormulaRead read = FieldFormulaText(part, formulaLengths[i], shared, &formulas[i]);
      if (read == FormulaRead::kFail) return 1;
      if (read == FormulaRead::kSkipField) return 0;
    }
    part += formulaLengths[i];
  }
  const char* name = reinterpret_cast<const char*>(part);
  part += field.nameLength;
  const char* description = reinterpret_cast<const char*>(part);
  part += field.descriptionLength;
  const uint8_t* keywords = part;

  uint16_t flags = field.flags;
  bool textField = field.itemType == QX_TYPE_TEXT || field.itemType == QX_TYPE_TEXT_LIST;
  bool keywordList = textField && (flags & kFieldKeywords) && field.keywordLength &&
                     (shared || !(flags & kFieldSharedReference)) &&
                     (flags & kKeywordOptionsBoth) != kKeywordOptionsBoth && kind == kRecordField;
  uint32_t updatable = 1;
  if (field.itemType == QX_TYPE_RICH_TEXT || (flags & kFieldComputed) || !(flags & kFieldEditable))
    updatable = 0;
  uint32_t computed = 0, displayComputed = 0;
  if (flags & kFieldComputed) {
    if (flags & kFieldDisplayComputed)
      displayComputed = 1;
    else
      computed = 1;
  }

  std::string hostName = PlatformTextToHost(name, field.nameLength, kFieldTextMax);
  if (!shared && (flags & kFieldSharedReference)) {
    if (AddSharedFieldColumn(connection, walk->tableName, hostName.c_str(),
                             static_cast<uint16_t>(walk->counter + 1)) == 0)
      ++walk->counter;
    return 0;
  }
  std::string hostDescription =
      PlatformTextToHost(description, field.descriptionLength, kFieldTextMax);
  ++walk->counter;
  // The column's name is cut to a column name's length; the note item keeps the field's whole
  // name, so the item is named by that (a shared field's references copy it).
  AddColumnEntry(connection, hostName.c_str(), shared ? nullptr : walk->tableName,
                 hostName.c_str(), hostDescription.c_str(), walk->counter, type.sqlType,
                 type.length, type.scale,
                 updatable, 1, 0, type.multiValue,
                 formulaLengths[0] ? formulas[0].c_str() : nullptr,
                 formulaLengths[2] ? formulas[2].c_str() : nullptr,
                 formulaLengths[1] ? formulas[1].c_str() : nullptr, 0, shared ? 1 : 0, 0,
                 shared ? walk->sharedNoteId : 0, computed, displayComputed, type.listFlags,
                 flags, type.currency, keywordList ? keywords : nullptr,
                 keywordList ? field.keywordLength : 0);
  if (shared) ReviveSharedFieldColumns(connection, hostName.c_str());
  return 0;
}

QXSTATUS WalkBodyItems(QXHANDLE note, QXRICHTEXTPROC callback, void* context, bool required);

// A subform's fields join the form's at the current place, numbered after the fields before
// them. A subform that is missing, unreadable, hidden, or already being read (a form that
// includes itself, directly or through others) contributes nothing and is not reported.
void ReadSubform(WalkContext* walk, const uint8_t* record, uint32_t length) {
  uint16_t fixed = QxOdsSize(QX_ODS_SUBFORM_REF);
  if (fixed < sizeof(SubformReference) || length < fixed) return;
  SubformReference reference;
  const void* at = record;
  if (QxOdsRead(&at, QX_ODS_SUBFORM_REF, &reference, 1) != QX_NOERROR) return;
  if (reference.insertKind != kSubformInsert || (reference.options & kSubformHidden)) return;
  if (reference.nameLength == 0 || reference.nameLength > kFieldTextMax ||
      fixed + reference.nameLength > length)
    return;
  char name[kFieldTextMax + 1];
  std::memcpy(name, record + fixed, reference.nameLength);
  name[reference.nameLength] = '\0';
  uint32_t id = 0;
  QXHANDLE db = walk->connection->databaseHandle;
  if (QxDbFindDesignNote(db, name, QX_NOTE_CLASS_FORM, &id) != QX_NOERROR) return;
  if (walk->depth >= kMaxSubformDepth) return;
  for (int i = 0; i < walk->depth; ++i)
    if (walk->chain[i] == id) return;
  NoteGuard note;
  if (QxNoteOpen(db, id, 0, note.out()) != QX_NOERROR) return;
  walk->chain[walk->depth++] = id;
  WalkBodyItems(note.get(), ScanFieldRecord, walk, false);
  --walk->depth;
}

QXSTATUS ScanRecord(WalkContext* walk, const uint8_t* record, uint16_t kind, uint32_t length) {
  if (kind == kRecordArming) {
    if (length >= 6 && ReadWord(record + 4) == kRecordSubformArmed) walk->subformArmed = true;
    return 0;
  }
  if (kind == kRecordSubform || (kind == kRecordSubformArmed && walk->subformArmed)) {
    walk->subformArmed = false;
    ReadSubform(walk, record, length);
    return walk->keeper->HasKept() ? 1 : 0;
  }
  if (kind != kRecordField && kind != kRecordFieldOld) return 0;
  return ReadFieldRecord(walk, record, kind, length, false);
}

// Walks every $Body item of the note (or, unless required, none when it has none).
QXSTATUS WalkBodyItems(QXHANDLE note, QXRICHTEXTPROC callback, void* context, bool required) {
  QXITEM item = 0;
  uint16_t type = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  QXSTATUS status = QxItemInfo(note, "$Body", 5, &item, &type, &block, &length);
  if (Masked(status) == kStatusItemAbsent && !required) return 0;
  while (status == QX_NOERROR) {
    const void* value = QxMemLock(block);
    if (!value) return QXERR_INVALID_HANDLE;
    QXSTATUS walked = QxRichTextEnum(value, length, callback, context);
    QxMemUnlock(block);
    if (walked != QX_NOERROR) return walked;
    status = QxItemInfoNext(note, item, "$Body", 5, &item, &type, &block, &length);
  }
  return Masked(status) == kStatusItemAbsent ? 0 : status;
}

// Reads the form type from $Info and the fields of every $Body item into columns of the table
// of that name; -1, after reporting, when either cannot be read.
int16_t ReadFormFields(ConnectionBlock* connection, QXHANDLE note, uint32_t designNoteId,
                       const std::string& name, uint16_t* columns, uint8_t* formType) {
  {
    ItemValue info(note, "$Info");
    uint16_t size = QxOdsSize(QX_ODS_FORM_INFO);
    if (info.status() != 0 || size <= kFormInfoTypeByte || info.length() < size) {
      ReportSchemaReadFailure(connection, info.status() ? info.status() : QXERR_ITEM_INVALID);
      return -1;
    }
    std::vector<uint8_t> host(size);
    const void* at = info.data();
    if (QxOdsRead(&at, QX_ODS_FORM_INFO, host.data(), 1) != QX_NOERROR) {
      ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
      return -1;
    }
    uint8_t bits = host[kFormInfoTypeByte];
    *formType = (bits & kFormInfoResponseToResponse) ? 2 : (bits & kFormInfoResponse) ? 1 : 0;
  }

  CallbackJumpKeeper keeper;
  WalkContext walk{};
  walk.connection = connection;
  walk.tableName = name.c_str();
  walk.keeper = &keeper;
  walk.chain[0] = designNoteId;
  walk.depth = 1;
  QXSTATUS status = WalkBodyItems(note, ScanFieldRecord, &walk, false);
  keeper.RethrowIfKept();
  if (status != QX_NOERROR) {
    ReportSchemaReadFailure(connection, Masked(status));
    return -1;
  }
  *columns = walk.counter;
  return 0;
}

// ---- A full read that fails ---------------------------------------------------------------------
//
// A read that fails part-way (a field formula that cannot be had, a body that cannot be walked)
// or leaves through a jump takes back what it appended and leaves its table announced, so that
// the next lookup reads the form again and then finds the columns of that one read only.

uint16_t ColumnPoolCount(ConnectionBlock* connection) {
  CacheWalk walk(connection, {PK_COLUMNS});
  return walk.count(PK_COLUMNS);
}

// Announces the form as the full load does (no columns, not loaded) and answers the entry's
// index; kNameNone when the name gave way to a table that holds its mapped form.
uint32_t AnnounceForm(ConnectionBlock* connection, const std::string& name, uint32_t noteId) {
  uint16_t before = 0;
  {
    CacheWalk walk(connection, {PK_TABLES});
    before = walk.count(PK_TABLES);
  }
  AddTableEntry(connection, nullptr, name.c_str(), 0, kTableForm, 0, noteId, 0);
  CacheWalk walk(connection, {PK_TABLES});
  return walk.count(PK_TABLES) > before ? before : kNameNone;
}

// Every column from entry `first` on was appended by the failed read: its fields, its
// subforms' fields, its references to shared fields and their placeholders. They are marked
// deleted and no longer count as references (nothing is to follow them to this form), and
// their keyword blocks are freed unless a column before them holds the same block (a
// reference shares its definition's). The table entry at `index`, when there is one, becomes
// an announcement again; its names stay, so nothing is interned here, which matters while a
// jump passes through.
void AbandonFormRead(ConnectionBlock* connection, uint16_t first, uint32_t index) {
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS});
  if (!walk.ok()) return;
  uint16_t count = walk.count(PK_COLUMNS);
  for (uint16_t i = first; i < count; ++i) {
    ColumnEntry* column = walk.at<ColumnEntry>(PK_COLUMNS, i);
    column->liveMark = kEntryDeleted;
    column->sharedReference = 0;
    MemHandle block = column->keywords;
    if (!block) continue;
    bool heldBefore = false;
    for (uint16_t k = 0; k < first && !heldBefore; ++k)
      heldBefore = walk.at<ColumnEntry>(PK_COLUMNS, k)->keywords == block;
    if (heldBefore) continue;
    FreeMemHandle(block);
    for (uint16_t k = i; k < count; ++k) {
      ColumnEntry* other = walk.at<ColumnEntry>(PK_COLUMNS, k);
      if (other->keywords == block) other->keywords = 0;
    }
  }
  if (index == kNameNone || index >= walk.count(PK_TABLES)) return;
  TableEntry* table = walk.at<TableEntry>(PK_TABLES, index);
  table->liveMark = kEntryLive;
  table->columnCount = 0;
  table->formType = 0;
  table->loaded = 0;
}

}  // namespace

QXSTATUS ScanFieldRecord(const void* record, uint16_t kind, uint32_t length, void* context) {
  auto* walk = static_cast<WalkContext*>(context);
  return static_cast<QXSTATUS>(walk->keeper->Run(
      [&]() -> int { return ScanRecord(walk, static_cast<const uint8_t*>(record), kind, length); },
      1));
}

QXSTATUS StoreSharedFieldRecord(const void* record, uint16_t kind, uint32_t length,
                                void* context) {
  auto* walk = static_cast<WalkContext*>(context);
  return static_cast<QXSTATUS>(walk->keeper->Run(
      [&]() -> int {
        if (kind != kRecordField && kind != kRecordFieldOld) return 0;
        return ReadFieldRecord(walk, static_cast<const uint8_t*>(record), kind, length, true);
      },
      1));
}

int16_t ReadFormColumns(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                        TableEntry** entry) {
  if (summary) {
    const char* text = nullptr;
    uint16_t length = 0, type = 0;
    if (QxItemGetTextRef(summary, "$Flags", &text, &length, &type) &&
        !IsTableFormFlags(text, length))
      return 0;
    if (!QxItemGetTextRef(summary, "$TITLE", &text, &length, &type)) return -1;
    std::string name = AcceptFormTitle(connection, designNoteId, text, length, type);
    if (name.empty()) return 0;
    AddTableEntry(connection, nullptr, name.c_str(), 0, kTableForm, 0, designNoteId, 0);
    return 0;
  }

  // A table announced or read before (the caller's entry) keeps its name and aliases.
  bool given = entry && *entry;
  uint32_t index = kNameNone;
  std::string name;
  if (given) {
    index = EntryIndex(connection, *entry);
    if (index == kNameNone) return -1;
    name = TableNameOf(connection, index);
  }
  uint16_t firstColumn = ColumnPoolCount(connection);
  auto failed = [&]() -> int16_t {
    AbandonFormRead(connection, firstColumn, index);
    if (given) {
      CacheWalk tables(connection, {PK_TABLES});
      *entry = tables.at<TableEntry>(PK_TABLES, index);
    }
    return -1;
  };

  NoteGuard note;
  QXSTATUS status = QxNoteOpen(connection->databaseHandle, designNoteId, 0, note.out());
  if (status != QX_NOERROR) {
    ReportSchemaReadFailure(connection, Masked(status));
    return failed();
  }
  if (!given) {
    {
      ItemValue flags(note.get(), "$Flags");
      if (flags.status() == 0 && !IsTableFormFlags(flags.data(), static_cast<uint16_t>(
                                                                      flags.length())))
        return 0;
    }
    ItemValue value(note.get(), "$TITLE");
    if (value.status() != 0) return -1;
    name = AcceptFormTitle(connection, designNoteId, value.data(), value.length(), value.type());
    if (name.empty()) return 0;
    // Announced before its fields are read, so that a read that fails leaves the form as the
    // full load would have left it, for the next lookup to try again.
    index = AnnounceForm(connection, name, designNoteId);
  }

  uint16_t columns = 0;
  uint8_t formType = 0;
  int16_t read = -1;
  try {
    read = ReadFormFields(connection, note.get(), designNoteId, name, &columns, &formType);
  } catch (...) {
    failed();
    throw;
  }
  if (read != 0) return failed();

  TableEntry* target = nullptr;
  if (index != kNameNone) {
    CacheWalk tables(connection, {PK_TABLES});
    target = tables.at<TableEntry>(PK_TABLES, index);
  }
  AddTableEntry(connection, target ? &target : nullptr, name.c_str(), columns, kTableForm,
                formType, designNoteId, 1);
  if (given) {
    CacheWalk tables(connection, {PK_TABLES});
    *entry = tables.at<TableEntry>(PK_TABLES, index);
  }
  return 0;
}

int16_t ReadSharedField(ConnectionBlock* connection, uint32_t designNoteId) {
  NoteGuard note;
  QXSTATUS status = QxNoteOpen(connection->databaseHandle, designNoteId, 0, note.out());
  if (status != QX_NOERROR) {
    ReportSchemaReadFailure(connection, Masked(status));
    return -1;
  }
  {
    // The title must be there, though the definition is named by its field record.
    ItemValue title(note.get(), "$TITLE");
    if (title.status() != 0) return -1;
  }
  QXITEM item = 0;
  uint16_t type = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  if (QxItemInfo(note.get(), "$Body", 5, &item, &type, &block, &length) != QX_NOERROR) return -1;
  const void* value = QxMemLock(block);
  if (!value) return -1;
  CallbackJumpKeeper keeper;
  WalkContext walk{};
  walk.connection = connection;
  walk.keeper = &keeper;
  walk.sharedNoteId = designNoteId;
  status = QxRichTextEnum(value, length, StoreSharedFieldRecord, &walk);
  QxMemUnlock(block);
  keeper.RethrowIfKept();
  if (status != QX_NOERROR) {
    ReportSchemaReadFailure(connection, Masked(status));
    return -1;
  }
  return 0;
}

void AddPseudoColumns(ConnectionBlock* connection) {
  uint16_t varchar = connection->settings.maxVarcharLen;
  struct Implicit {
    int16_t type;
    uint16_t length;
  };
  const Implicit types[kImplicitColumnCount] = {
      {SQL_DOUBLE, 8},     {SQL_DOUBLE, 8},     {SQL_FLOAT, 8},         {SQL_VARCHAR, varchar},
      {SQL_VARCHAR, varchar}, {SQL_TIMESTAMP, 19}, {SQL_TIMESTAMP, 19}, {SQL_VARCHAR, varchar},
      {SQL_VARCHAR, varchar}, {SQL_VARCHAR, varchar}, {SQL_TIMESTAMP, 19}};
  for (uint16_t i = 0; i < kImplicitColumnCount; ++i)
    AddImplicitColumnEntry(connection, kImplicitColumnNames[i], static_cast<uint16_t>(types[i].type),
                           types[i].length, 0);
}
