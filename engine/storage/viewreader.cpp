// The view schema reader (see viewreader.h).
//
// A view's design note holds what the view builder writes: $TITLE, $Formula (the compiled
// selection carrying the column formulas), $ViewFormat (a header, one column format per
// column, the columns' item names, titles and compiled formulas, and on ODS level 5 a second
// header with one extension per column), $Collation and the further sort orders $Collation1,
// $Collation2 ..., and for an SQL view $SQLVIEWDEF, $SQLVIEWDEPENDENCY and $SQLVIEWUPDATABLE.
// Every value comes from a stored item, so every count and length is checked against the
// value before it is followed.
#include "engine/storage/viewreader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/resources/msgids.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/formreader.h"
#include "engine/storage/noteitems.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "engine/storage/schemaload.h"
#include "qxlib.h"
#include "winapi.h"

namespace {

constexpr size_t kTitleReadMax = 256;
constexpr size_t kTitleKeepMax = 130;
constexpr size_t kAliasPartMax = 130;
constexpr size_t kAliasLastMax = 129;
constexpr size_t kPrefixSize = 16;
constexpr size_t kColumnTextMax = 32;  // a column's item name and title, a key's name
// A view's SQL text is kept whole as one text of the connection's identifier pool, which holds
// each text within one 64 KiB segment; a longer one cannot be the text of a view.
constexpr size_t kViewDefinitionMax = 65000;
constexpr uint16_t kMaxCollationNumber = 65535;

constexpr uint8_t kViewVersion = 1;
constexpr uint8_t kColumnSkipped = 0x08 | 0x10 | 0x40;  // sort flags of columns not shown
constexpr uint8_t kColumnSorted = 0x01;
constexpr uint8_t kColumnKeyBits = 0x03;                 // key flags
constexpr uint8_t kColumnNotKeyBeforeOds5 = 0x40;        // key flags
constexpr uint8_t kExtensionKeyUsable = 0x02;
constexpr uint16_t kOdsLevelWithExtensions = 5;
constexpr uint8_t kCollationSignature = 'D';
constexpr uint8_t kCollationUnique = 1;
constexpr uint8_t kKeyDescending = 0x01;
constexpr uint8_t kKeyPlain = 0;
constexpr uint8_t kKeyGrouping = 7;

// A column formula of more than one token computes its value.
constexpr char kComputedDelimiters[] = "=,@+-*/:&|![]{}";
// What a selection's tokens are separated by.
constexpr char kTokenDelimiters[] = "=!@+-*/:&|\"><, \t";

#pragma pack(push, 1)
// The stored structures as QxOdsRead converts them.
struct ViewVersion {  // 0x2A: the first two bytes of the view format
  uint8_t version;
  uint8_t flags;  // high nibble 0: column formats follow
};
struct ViewHeader {  // 0x1D
  uint8_t version;
  uint8_t flags;
  uint16_t columnCount;
  uint8_t reserved[6];
};
struct ViewColumnFormat {  // 0x1E
  uint16_t signature;
  uint8_t sortFlags;
  uint8_t keyFlags;
  uint16_t nameLength;
  uint16_t titleLength;
  uint16_t formulaLength;
  uint16_t fourthLength;
  uint8_t reserved[18];
  uint16_t listFlags;
};
struct ViewHeader2 {  // 0x2B
  uint8_t bytes[38];
};
struct ViewColumnExtension {  // 0x1AC
  uint8_t reserved[24];
  uint8_t keyFlags;
  uint8_t rest[21];
};
struct CollationHeader {  // 0x3B
  uint16_t length;
  uint16_t keyCount;
  uint8_t unique;
  uint8_t signature;
};
struct CollationKeyRecord {  // 0x3C
  uint8_t flags;
  uint8_t reserved;
  uint8_t kind;
  uint16_t nameOffset;  // the names are read in order; the offset is not needed
  uint16_t nameLength;
};
#pragma pack(pop)
static_assert(sizeof(ViewVersion) == 2, "structure 0x2A is 2 bytes");
static_assert(sizeof(ViewHeader) == 10, "structure 0x1D is 10 bytes");
static_assert(sizeof(ViewColumnFormat) == 32, "structure 0x1E is 32 bytes");
static_assert(offsetof(ViewColumnFormat, listFlags) == 0x1E, "list flags at 0x1E");
static_assert(sizeof(ViewHeader2) == 38, "structure 0x2B is 38 bytes");
static_assert(sizeof(ViewColumnExtension) == 46, "structure 0x1AC is 46 bytes");
static_assert(offsetof(ViewColumnExtension, keyFlags) == 0x18, "extension key flags at 0x18");
static_assert(sizeof(CollationHeader) == 6, "structure 0x3B is 6 bytes");
static_assert(sizeof(CollationKeyRecord) == 7, "structure 0x3C is 7 bytes");

// Converts the structure at *at into host and steps past it; false when it does not fit
// before end.
bool ReadStructure(const uint8_t** at, const uint8_t* end, uint16_t type, void* host,
                   size_t hostSize) {
  uint16_t size = QxOdsSize(type);
  if (size == 0 || size != hostSize || static_cast<size_t>(end - *at) < size) return false;
  const void* from = *at;
  if (QxOdsRead(&from, type, host, 1) != QX_NOERROR) return false;
  *at += size;
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

void CopyText(const std::string& text, char* out, uint16_t size) {
  size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// "(" and the temporary-name prefix: the title of a temporary index view.
bool HasTemporaryPrefix(const std::string& title) {
  char prefix[kPrefixSize] = "(";
  LoadResourceString(SqlcoreModule(), MSG_TEMP_NAME_PREFIX, prefix + 1, sizeof prefix - 1);
  size_t length = std::strlen(prefix);
  return title.size() >= length && std::memcmp(title.data(), prefix, length) == 0;
}

// Marks deleted every live alias that stands for the table of that name.
void DeleteAliasesOf(const CacheWalk& walk, uint32_t table) {
  for (uint16_t i = 0; i < walk.count(PK_TABLE_ALIASES); ++i) {
    TableAliasEntry* a = walk.at<TableAliasEntry>(PK_TABLE_ALIASES, i);
    if (a->liveMark == kEntryLive && a->aliasTarget == table) a->liveMark = kEntryDeleted;
  }
}

// A form, the universal table, or an entry of another design note keeps the name (false).
// Otherwise what holds the name (this view read before, an entry data definition mirrored) is
// marked deleted with its columns; then the indexes of that name, in order, unless one of them
// was made by another view, which keeps the name.
bool ClaimViewName(ConnectionBlock* connection, const std::string& name, uint32_t noteId) {
  uint32_t id = CacheNameId(connection, name.c_str(), kTableNameMax);
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS, PK_INDEXES, PK_INDEX_KEYS});
  if (!walk.ok()) return false;
  int32_t keeper = SearchLive<TableEntry>(walk.pool(PK_TABLES), [&](const TableEntry* t) {
    uint8_t kind = t->tableKind;
    uint32_t owner = t->designNoteId;
    return t->tableName == id && (kind == kTableForm || kind == kTableUniversal ||
                                  (owner != 0 && owner != noteId));
  });
  if (keeper >= 0) return false;
  DeleteTablesNamed(walk, id);
  for (uint16_t i = 0; i < walk.count(PK_INDEXES); ++i) {
    IndexEntry* x = walk.at<IndexEntry>(PK_INDEXES, i);
    if (x->liveMark != kEntryLive || x->indexName != id) continue;
    uint32_t owner = x->designNoteId;
    if (owner != 0 && owner != noteId) return false;
    x->liveMark = kEntryDeleted;
    DeleteKeysOf(walk, id);
  }
  return true;
}

// The title rules: a $TITLE value (after its type word) that is a text, not empty and, except
// in mode 6, without the temporary prefix names a table, whose name must be claimed. The name
// (empty when the view is no table) and the title in host text; false when the title is no
// text.
bool AcceptViewTitle(ConnectionBlock* connection, uint32_t noteId, uint16_t mode,
                     const char* data, uint32_t length, uint16_t type, std::string* name,
                     std::string* title) {
  name->clear();
  if (type != QX_TYPE_TEXT) return false;
  *title = PlatformTextToHost(data, length, kTitleReadMax);
  if (title->size() > kTitleKeepMax) title->resize(kTitleKeepMax);
  if (title->empty()) return true;
  if (mode != kViewReadTemporaryIndex && HasTemporaryPrefix(*title)) return true;
  char tableName[kTableNameMax + 1];
  SplitViewTitle(title->c_str(), tableName, sizeof tableName);
  if (ClaimViewName(connection, tableName, noteId)) *name = tableName;
  return true;
}

// Marks deleted the view read from that design note: the first live platform or SQL view of
// the note (a note is read into one entry) with its columns, view entries and dependencies,
// and with `aliases` the aliases of its name; then every index of the note with its keys.
void RemoveViewOfNote(ConnectionBlock* connection, uint32_t noteId, bool aliases) {
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS, PK_INDEXES, PK_INDEX_KEYS, PK_VIEWS,
                              PK_TABLE_ALIASES, PK_DEPENDENCIES});
  if (!walk.ok()) return;
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    uint8_t kind = t->tableKind;
    if (t->liveMark != kEntryLive || (kind != kTablePlatformView && kind != kTableSqlView) ||
        t->designNoteId != noteId)
      continue;
    t->liveMark = kEntryDeleted;
    uint32_t id = t->tableName;
    DeleteColumnsOf(walk, id);
    for (uint16_t k = 0; k < walk.count(PK_VIEWS); ++k) {
      ViewEntry* v = walk.at<ViewEntry>(PK_VIEWS, k);
      if (v->liveMark == kEntryLive && v->viewName == id) v->liveMark = kEntryDeleted;
    }
    // An SQL view that is gone no longer holds on to the tables it read.
    for (uint16_t k = 0; k < walk.count(PK_DEPENDENCIES); ++k) {
      DependencyEntry* d = walk.at<DependencyEntry>(PK_DEPENDENCIES, k);
      if (d->liveMark == kEntryLive && d->dependent == id) d->liveMark = kEntryDeleted;
    }
    if (aliases) DeleteAliasesOf(walk, id);
    break;
  }
  for (uint16_t i = 0; i < walk.count(PK_INDEXES); ++i) {
    IndexEntry* x = walk.at<IndexEntry>(PK_INDEXES, i);
    if (x->liveMark != kEntryLive || x->designNoteId != noteId) continue;
    x->liveMark = kEntryDeleted;
    DeleteKeysOf(walk, x->indexName);
  }
}

// What a full read appends, taken back when the read does not complete (a damaged item, or a
// jump out of it): the table would otherwise stay announced, and its next read would append
// the same columns and indexes again. The entry read into gets back what it held.
class ReadUndo {
 public:
  ReadUndo(ConnectionBlock* connection, uint32_t name, uint32_t tableIndex)
      : connection_(connection), name_(name), tableIndex_(tableIndex) {
    CacheWalk walk(connection, {kPools[0], kPools[1], kPools[2], kPools[3], kPools[4],
                                kPools[5], kPools[6]});
    for (size_t i = 0; i < kPoolCount; ++i) start_[i] = walk.count(kPools[i]);
    if (tableIndex_ != kNameNone)
      std::memcpy(&saved_, walk.at<TableEntry>(PK_TABLES, tableIndex_), sizeof saved_);
  }
  ~ReadUndo() {
    if (!kept_) TakeBack();
  }
  ReadUndo(const ReadUndo&) = delete;
  ReadUndo& operator=(const ReadUndo&) = delete;
  void Keep() { kept_ = true; }

 private:
  static constexpr size_t kPoolCount = 7;
  static constexpr uint16_t kPools[kPoolCount] = {PK_TABLES,  PK_COLUMNS,       PK_INDEXES,
                                                  PK_INDEX_KEYS, PK_VIEWS,      PK_TABLE_ALIASES,
                                                  PK_DEPENDENCIES};

  // The name an appended entry of that pool belongs to.
  static uint32_t OwnerOf(const CacheWalk& walk, uint16_t pool, uint32_t i) {
    switch (pool) {
      case PK_TABLES: return walk.at<TableEntry>(pool, i)->tableName;
      case PK_COLUMNS: return walk.at<ColumnEntry>(pool, i)->tableName;
      case PK_INDEXES: return walk.at<IndexEntry>(pool, i)->indexName;
      case PK_INDEX_KEYS: return walk.at<IndexKeyEntry>(pool, i)->indexName;
      case PK_VIEWS: return walk.at<ViewEntry>(pool, i)->viewName;
      case PK_TABLE_ALIASES: return walk.at<TableAliasEntry>(pool, i)->aliasTarget;
      default: return walk.at<DependencyEntry>(pool, i)->dependent;
    }
  }

  void TakeBack() {
    CacheWalk walk(connection_, {kPools[0], kPools[1], kPools[2], kPools[3], kPools[4],
                                 kPools[5], kPools[6]});
    if (!walk.ok()) return;
    for (size_t p = 0; p < kPoolCount; ++p) {
      for (uint32_t i = start_[p]; i < walk.count(kPools[p]); ++i) {
        if (OwnerOf(walk, kPools[p], i) != name_) continue;
        // Every entry kind starts with its live mark.
        *reinterpret_cast<uint8_t*>(PoolEntryAt(walk.pool(kPools[p]), i)) = kEntryDeleted;
      }
    }
    if (tableIndex_ != kNameNone)
      std::memcpy(walk.at<TableEntry>(PK_TABLES, tableIndex_), &saved_, sizeof saved_);
  }

  ConnectionBlock* connection_;
  uint32_t name_;
  uint32_t tableIndex_;
  uint16_t start_[kPoolCount] = {};
  TableEntry saved_{};
  bool kept_ = false;
};

// ---- Items of the view -------------------------------------------------------------------

struct Collation {
  uint16_t keyCount = 0;
  uint32_t unique = 0;
  uint8_t signature = 0;
  std::vector<CollationKey> keys;  // point into the collation's value
};

// A collation value: the header, the key descriptors, then the key names in order. False
// when it does not hold what its header says.
bool ParseCollation(const char* data, uint32_t length, Collation* collation) {
  const uint8_t* at = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* end = at + length;
  CollationHeader header;
  if (!ReadStructure(&at, end, QX_ODS_COLLATION_HEADER, &header, sizeof header)) return false;
  collation->keyCount = header.keyCount;
  collation->unique = header.unique == kCollationUnique ? 1 : 0;
  collation->signature = header.signature;
  if (static_cast<size_t>(end - at) / sizeof(CollationKeyRecord) < header.keyCount) return false;
  std::vector<CollationKeyRecord> records(header.keyCount);
  for (CollationKeyRecord& r : records)
    if (!ReadStructure(&at, end, QX_ODS_COLLATION_KEY, &r, sizeof r)) return false;
  for (const CollationKeyRecord& r : records) {
    if (static_cast<size_t>(end - at) < r.nameLength) return false;
    collation->keys.push_back(
        CollationKey{r.flags, r.kind, reinterpret_cast<const char*>(at), r.nameLength});
    at += r.nameLength;
  }
  return true;
}

// A text list value (after its type word): false when its counts and lengths run past it.
bool ParseTextList(const char* data, uint32_t length, std::vector<std::string>* entries) {
  entries->clear();
  if (length < 2) return false;
  uint16_t count = QxTextListCount(data, 0);
  if (2u + 2u * count > length) return false;
  uint32_t total = 2u + 2u * count;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t entry;
    std::memcpy(&entry, data + 2 + 2 * i, sizeof entry);
    total += entry;
  }
  if (total > length) return false;
  for (uint16_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    uint16_t textLength = 0;
    if (QxTextListGetEntry(data, 0, i, &text, &textLength) != QX_NOERROR) return false;
    entries->emplace_back(text, textLength);
  }
  return true;
}

// The SQL text of an SQL view (host text), whole: view expansion parses it again, and a cut
// text would be another statement. A NUL stands for a line break, as in every stored text.
// Empty for a platform view (no item, or one that is no text); false for a damaged item or a
// text the cache cannot keep whole.
bool ReadViewDefinition(QXHANDLE note, std::string* text) {
  text->clear();
  ItemValue item(note, "$SQLVIEWDEF");
  if (item.status() == QXERR_ITEM_ABSENT) return true;
  if (item.status() != 0) return false;
  std::string stored;
  if (item.type() == QX_TYPE_TEXT) {
    stored.assign(item.data(), item.length());
  } else if (item.type() == QX_TYPE_TEXT_LIST) {
    std::vector<std::string> entries;
    if (!ParseTextList(item.data(), item.length(), &entries)) return false;
    if (!entries.empty()) stored = entries[0];
  }
  for (char c : stored) {
    if (c == '\0')
      *text += "\r\n";
    else
      *text += c;
  }
  return text->size() <= kViewDefinitionMax;
}

// The tables an SQL view reads; *present false without the item. False for a damaged item.
bool ReadDependencies(QXHANDLE note, std::vector<std::string>* names, bool* present) {
  names->clear();
  *present = false;
  ItemValue item(note, "$SQLVIEWDEPENDENCY");
  if (item.status() == QXERR_ITEM_ABSENT) return true;
  if (item.status() != 0 || item.type() != QX_TYPE_TEXT_LIST) return false;
  *present = true;
  return ParseTextList(item.data(), item.length(), names);
}

// $SQLVIEWUPDATABLE as an integer (truncated; 0 when absent or not a number).
uint32_t UpdatableValue(QXHANDLE note) {
  double value = 0;
  if (!QxItemGetNumber(note, "$SQLVIEWUPDATABLE", &value) || std::isnan(value)) return 0;
  double whole = std::max<double>(INT32_MIN, std::min<double>(INT32_MAX, std::trunc(value)));
  return static_cast<uint32_t>(static_cast<int32_t>(whole));
}

bool HasLiveIndexNamed(ConnectionBlock* connection, uint32_t name) {
  CacheWalk walk(connection, {PK_INDEXES});
  return walk.ok() && SearchLive<IndexEntry>(walk.pool(PK_INDEXES), [&](const IndexEntry* x) {
           return x->indexName == name;
         }) >= 0;
}

// One sort order of the view (collation number m) as indexes: the view's own order, and when
// the selection names a plain form the orders over that form's plain ('D') and grouping ('G')
// keys; then the keys.
void AddViewIndexes(ConnectionBlock* connection, const std::string& name, const std::string& base,
                    bool plainForm, uint16_t m, const Collation& collation,
                    uint16_t columnCount, const ViewColumnRecord* block, uint32_t noteId) {
  const char* table = base.empty() ? nullptr : name.c_str();
  AddIndexEntry(connection, name.c_str(), m, table, collation.keyCount, kIndexViewOrder,
                collation.unique, noteId);
  if (plainForm) {
    uint16_t k = 0;
    if (CountIndexKeys(collation.keyCount, collation.keys.data(), columnCount, block, &k,
                       kKeyPlain))
      AddIndexEntry(connection, name.c_str(), m, base.c_str(), k, kIndexFormKeys,
                    collation.unique, noteId);
    if (CountIndexKeys(collation.keyCount, collation.keys.data(), columnCount, block, &k,
                       kKeyGrouping))
      AddIndexEntry(connection, name.c_str(), m, base.c_str(), k, kIndexFormKeys7,
                    collation.unique, noteId);
  }
  for (uint16_t j = 0; j < collation.keyCount; ++j) {
    const CollationKey& key = collation.keys[j];
    std::string keyName = PlatformTextToHost(key.name, key.nameLength, kColumnTextMax);
    uint8_t order = (key.flags & kKeyDescending) ? kSortDescending : kSortAscending;
    AddIndexKeyEntry(connection, name.c_str(), m, keyName.c_str(), static_cast<uint16_t>(j + 1),
                     order, key.kind);
  }
}

// The form (or the table an alias stands for) a name in a selection names.
enum class NamedBy { kNothing, kForm, kAlias };

NamedBy ResolveSelectedName(ConnectionBlock* connection, char* name, uint16_t size) {
  uint32_t id = CacheNameId(connection, name, kTableNameMax);
  uint8_t kind = 0;
  if (FindTableEntryNoLoad(connection, id, kLookupConnectionIds, &kind, nullptr) &&
      kind == kTableForm)
    return NamedBy::kForm;
  CacheWalk walk(connection, {PK_TABLE_ALIASES});
  for (uint16_t i = 0; i < walk.count(PK_TABLE_ALIASES); ++i) {
    const TableAliasEntry* a = walk.at<TableAliasEntry>(PK_TABLE_ALIASES, i);
    if (a->aliasName != id) continue;  // a removed alias still says what it stood for
    const char* target = GetIdentifierText(connection, a->aliasTarget);
    CopyText(target ? target : "", name, size);
    return NamedBy::kAlias;
  }
  return NamedBy::kNothing;
}

// The first length bytes of text, or fewer when it ends before them.
std::string BoundedText(const char* text, uint16_t length) {
  return std::string(text, static_cast<size_t>(std::find(text, text + length, '\0') - text));
}

bool TokenIs(const char* token, uint16_t length, const char* word) {
  size_t n = std::strlen(word);
  return length == n && EqualsIgnoringAsciiCase(token, word, n);
}

// The first character of text (stepping whole characters) that is one of set, before limit
// (null: to the end); null when there is none.
const char* FindAnyOf(const char* text, const char* set, const char* limit = nullptr) {
  for (const char* p = text; *p && (!limit || p < limit); p = CharNextA(p))
    if (std::strchr(set, *p)) return p;
  return nullptr;
}

// The full read of a view into *entry or a new entry (see ReadViewSchema).
int16_t ReadViewInFull(ConnectionBlock* connection, uint32_t noteId, TableEntry** entry,
                       const char* dropName, uint16_t mode) {
  NoteGuard note;
  QXSTATUS status = QxNoteOpen(connection->databaseHandle, noteId, 0, note.out());
  if (status != QX_NOERROR) {
    ReportSchemaReadFailure(connection, Masked(status));
    return -1;
  }
  uint32_t tableIndex = kNameNone;
  std::string name, title;
  if (entry && *entry) {
    // A table announced or read before keeps its name and aliases.
    tableIndex = EntryIndex(connection, *entry);
    if (tableIndex == kNameNone) return -1;
    name = TableNameOf(connection, tableIndex);
  } else {
    // The note is read afresh from its title: whatever an earlier read of it made (under the
    // same name or an old one, announced or read) goes first.
    RemoveViewOfNote(connection, noteId, true);
    {
      ItemValue flags(note.get(), "$Flags");
      if (flags.status() == 0 &&
          !IsTableViewFlags(flags.data(), static_cast<uint16_t>(std::min<uint32_t>(
                                              flags.length(), UINT16_MAX))))
        return 0;
    }
    ItemValue value(note.get(), "$TITLE");
    if (value.status() != 0 || !AcceptViewTitle(connection, noteId, mode, value.data(),
                                                value.length(), value.type(), &name, &title))
      return -1;
    if (name.empty()) return 0;
  }

  ItemValue collationItem(note.get(), "$Collation");
  Collation own;
  bool hasOwn = collationItem.status() == 0;
  if (hasOwn && (collationItem.type() != QX_TYPE_COLLATION ||
                 !ParseCollation(collationItem.data(), collationItem.length(), &own) ||
                 own.signature != kCollationSignature)) {
    ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
    return -1;
  }
  if (!hasOwn && collationItem.status() != QXERR_ITEM_ABSENT) {
    ReportSchemaReadFailure(connection, collationItem.status());
    return -1;
  }

  // The selection names the base form, if any.
  std::string base;
  bool plainForm = false;
  {
    ItemValue formula(note.get(), "$Formula");
    if (formula.status() != 0) {
      ReportSchemaReadFailure(connection, formula.status());
      return -1;
    }
    std::string text;
    status = Masked(CompiledFormulaText(formula.data(), formula.length(), 1, &text));
    if (status != QX_NOERROR && status != QXERR_FORMULA_EMPTY) {
      ReportSchemaReadFailure(connection, status);
      return -1;
    }
    if (!text.empty()) {
      std::string host = PlatformTextToHost(text.data(), text.size(), text.size());
      uint16_t length = static_cast<uint16_t>(std::min<size_t>(host.size(), UINT16_MAX));
      char found[kWrittenTableNameSize];
      plainForm = (mode == kRefreshDroppedObject
                       ? FindSelectedForm(connection, host.c_str(), length, found, sizeof found)
                       : FindBaseForm(connection, host.c_str(), length, found, sizeof found)) == 1;
      base = found;
    }
  }
  // Before a DROP only the views based on the dropped object are completed.
  if (mode == kRefreshDroppedObject && (base.empty() || !dropName || base != dropName)) return 0;
  uint32_t baseId = base.empty() ? kNameNone : CacheNameId(connection, base.c_str(), kTableNameMax);

  ItemValue format(note.get(), "$ViewFormat");
  if (format.status() != 0) {
    ReportSchemaReadFailure(connection, format.status());
    return -1;
  }
  const uint8_t* formatStart = reinterpret_cast<const uint8_t*>(format.data());
  const uint8_t* formatEnd = formatStart + format.length();
  ViewVersion version{};
  const uint8_t* at = formatStart;
  if (format.type() != QX_TYPE_VIEW_FORMAT ||
      !ReadStructure(&at, formatEnd, QX_ODS_VIEW_VERSION, &version, sizeof version) ||
      version.version != kViewVersion) {
    ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
    return -1;
  }
  bool columnsFollow = (version.flags >> 4) == 0;
  uint32_t updatable = UpdatableValue(note.get());

  // The SQL view's items are taken before anything is added, so that a damaged one leaves
  // nothing behind.
  std::string sqlText;
  std::vector<std::string> dependencies;
  bool hasDependencies = false;
  if (!ReadViewDefinition(note.get(), &sqlText) ||
      (!sqlText.empty() && !ReadDependencies(note.get(), &dependencies, &hasDependencies))) {
    ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
    return -1;
  }

  uint32_t nameId = CacheNameId(connection, name.c_str(), kTableNameMax);
  ReadUndo undo(connection, nameId, tableIndex);

  uint16_t descriptorCount = 0, columnCount = 0;
  QXHANDLE blockHandle = 0;
  ViewColumnRecord* block = nullptr;
  if (columnsFollow) {
    ViewHeader header;
    at = formatStart;
    if (!ReadStructure(&at, formatEnd, QX_ODS_VIEW_HEADER, &header, sizeof header)) {
      ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
      return -1;
    }
    descriptorCount = header.columnCount;
    uint32_t size = (static_cast<uint32_t>(descriptorCount) + 1) * sizeof(ViewColumnRecord);
    if (QxMemAlloc(size, 0, &blockHandle) == QX_NOERROR)
      block = static_cast<ViewColumnRecord*>(QxMemLock(blockHandle));
  }
  PlatformBlock ownedBlock(blockHandle);
  if (columnsFollow) {
    if (!block) {
      ReportSchemaReadFailure(connection, QXERR_NO_MEMORY);
      return -1;
    }
    if (ReadViewColumns(connection, name.c_str(), baseId, formatStart, format.length(), updatable,
                        &columnCount, block) != 0) {
      ReportSchemaReadFailure(connection, QXERR_ITEM_INVALID);
      return -1;
    }
  }

  if (hasOwn && own.keyCount > 0 && IsIndexCollation(own.keyCount, own.keys.data()) &&
      !HasLiveIndexNamed(connection, nameId))
    AddViewIndexes(connection, name, base, plainForm, 0, own, descriptorCount, block, noteId);

  std::string baseTable = base.empty() ? std::string(connection->databaseFileText) : base;
  uint8_t baseKind = base.empty() ? kViewBaseNone : kViewBaseForm;
  uint8_t kind = sqlText.empty() ? kTablePlatformView : kTableSqlView;
  uint16_t viewSpare = 1;
  if (kind == kTableSqlView && hasDependencies) {
    for (size_t i = 0; i < dependencies.size(); ++i)
      AddDependencyEntry(connection, dependencies[i].c_str(), name.c_str(),
                         static_cast<uint16_t>(i + 1), kDependencyViewOnBase);
    viewSpare = static_cast<uint16_t>(dependencies.size());
  }

  if (tableIndex == kNameNone) {
    // A view read from its title (a new one, or one read afresh) gets the aliases its title
    // lists, as the connect gives them.
    {
      CacheWalk walk(connection, {PK_TABLE_ALIASES});
      DeleteAliasesOf(walk, nameId);
    }
    AddViewTitleAliases(connection, title.c_str(), name.c_str());
  }
  TableEntry* target = nullptr;
  if (tableIndex != kNameNone) {
    CacheWalk tables(connection, {PK_TABLES});
    target = tables.at<TableEntry>(PK_TABLES, tableIndex);
  }
  AddTableEntry(connection, target ? &target : nullptr, name.c_str(), columnCount, kind, 0,
                noteId, 1);
  AddViewEntry(connection, name.c_str(), baseTable.c_str(), viewSpare, updatable == 0 ? 1 : 0, 0,
               sqlText.c_str(), baseKind);
  undo.Keep();
  if (entry && tableIndex != kNameNone) {
    CacheWalk tables(connection, {PK_TABLES});
    *entry = tables.at<TableEntry>(PK_TABLES, tableIndex);
  }

  // The further sort orders, until the first number that has none. What was read stays when
  // a later one is damaged.
  for (uint32_t m = 1; m <= kMaxCollationNumber; ++m) {
    std::string itemName = "$Collation" + std::to_string(m);
    ItemValue item(note.get(), itemName.c_str());
    if (item.status() == QXERR_ITEM_ABSENT) break;
    Collation further;
    if (item.status() != 0 || !ParseCollation(item.data(), item.length(), &further)) {
      ReportSchemaReadFailure(connection, item.status() ? item.status() : QXERR_ITEM_INVALID);
      return -1;
    }
    if (further.signature != kCollationSignature) return -1;
    if (further.keyCount > 0 && IsIndexCollation(further.keyCount, further.keys.data()))
      AddViewIndexes(connection, name, base, plainForm, static_cast<uint16_t>(m), further,
                     descriptorCount, block, noteId);
  }
  return 0;
}

}  // namespace

void SplitViewTitle(const char* title, char* out, uint16_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!title) return;
  std::string name = title;
  size_t bar = name.find('|');
  if (bar != std::string::npos) {
    name.resize(bar);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
  }
  size_t n = std::min<size_t>({name.size(), kTableNameMax, static_cast<size_t>(size - 1)});
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

void AddViewTitleAliases(ConnectionBlock* connection, const char* title, const char* tableName) {
  if (!title || !tableName) return;
  std::string text = title;
  size_t bar = text.find('|');
  if (bar == std::string::npos) {
    std::string alias = Trim(text).substr(0, kAliasLastMax);
    if (alias != tableName) AddTableAliasEntry(connection, alias.c_str(), tableName);
    return;
  }
  while (bar != std::string::npos) {
    size_t next = text.find('|', bar + 1);
    bool last = next == std::string::npos;
    std::string part = text.substr(bar + 1, last ? std::string::npos : next - bar - 1);
    std::string alias = Trim(part).substr(0, last ? kAliasLastMax : kAliasPartMax);
    if (alias != tableName) AddTableAliasEntry(connection, alias.c_str(), tableName);
    bar = next;
  }
}

int16_t ReadViewSchema(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                       TableEntry** entry, const char* name, uint16_t mode) {
  if (!connection) return -1;
  if (!summary) return ReadViewInFull(connection, designNoteId, entry, name, mode);
  const char* text = nullptr;
  uint16_t length = 0, type = 0;
  if (QxItemGetTextRef(summary, "$Flags", &text, &length, &type) &&
      !IsTableViewFlags(text, length))
    return 0;
  if (!QxItemGetTextRef(summary, "$TITLE", &text, &length, &type)) return -1;
  std::string tableName, title;
  if (!AcceptViewTitle(connection, designNoteId, mode, text, length, type, &tableName, &title))
    return -1;
  if (tableName.empty()) return 0;
  AddViewTitleAliases(connection, title.c_str(), tableName.c_str());
  AddTableEntry(connection, nullptr, tableName.c_str(), 0, kTablePlatformView, 0, designNoteId,
                0);
  return 0;
}

int16_t InvalidateViewEntry(ConnectionBlock* connection, uint32_t designNoteId) {
  RemoveViewOfNote(connection, designNoteId, false);
  return 0;
}

int16_t ReadViewColumns(ConnectionBlock* connection, const char* viewName, uint32_t baseId,
                        const uint8_t* format, uint32_t length, uint32_t updatable,
                        uint16_t* columnCount, ViewColumnRecord* block) {
  *columnCount = 0;
  const uint8_t* at = format;
  const uint8_t* end = format + length;
  ViewHeader header;
  if (!ReadStructure(&at, end, QX_ODS_VIEW_HEADER, &header, sizeof header)) return -1;
  uint16_t n = header.columnCount;
  if (static_cast<size_t>(end - at) / sizeof(ViewColumnFormat) < n) return -1;
  std::vector<ViewColumnFormat> descriptors(n);
  for (ViewColumnFormat& d : descriptors)
    if (!ReadStructure(&at, end, QX_ODS_VIEW_COLUMN, &d, sizeof d)) return -1;

  bool extensions = connection->odsLevel >= kOdsLevelWithExtensions;
  uint16_t varchar = connection->settings.maxVarcharLen;
  for (uint16_t k = 0; k < n; ++k) {
    const ViewColumnFormat& d = descriptors[k];
    // The parts of every column are passed, whatever becomes of the column.
    size_t partsLength = static_cast<size_t>(d.nameLength) + d.titleLength + d.formulaLength +
                         d.fourthLength;
    if (static_cast<size_t>(end - at) < partsLength) return -1;
    const char* name = reinterpret_cast<const char*>(at);
    const char* title = name + d.nameLength;
    const uint8_t* formula = at + d.nameLength + d.titleLength;
    at += partsLength;
    if (d.sortFlags & kColumnSkipped) continue;

    ViewColumnRecord& record = block[k];
    bool sorted = (d.sortFlags & kColumnSorted) != 0;
    record.keyUsable = (sorted || (d.keyFlags & kColumnKeyBits)) ? 1 : 0;
    record.itemName = name;
    record.nameLength = static_cast<uint16_t>(std::min<size_t>(d.nameLength, kColumnTextMax));
    if (d.nameLength == 0) continue;
    std::string itemName = PlatformTextToHost(name, d.nameLength, kColumnTextMax);
    std::string titleText = PlatformTextToHost(title, d.titleLength, kColumnTextMax);

    std::string formulaText;
    bool computed = false;
    if (d.formulaLength) {
      FormulaRead read = FieldFormulaText(formula, d.formulaLength, false, &formulaText);
      if (read == FormulaRead::kSkipField) return -1;
      if (read == FormulaRead::kFail) formulaText.clear();  // the column goes without formula
      formulaText = PlatformTextToHost(formulaText.data(), formulaText.size(), formulaText.size());
      computed = std::strcspn(formulaText.c_str(), kComputedDelimiters) < formulaText.size();
    }
    // A sorted column that computes its value, or shows no field of the base form, is no key
    // of the form; the implicit columns, which every note has, stay keys.
    bool losesKey =
        sorted &&
        !IsImplicitColumnName(connection, CacheNameId(connection, itemName.c_str(), kColumnNameMax));
    if (computed && losesKey) record.keyUsable = 0;
    ++*columnCount;

    uint16_t sqlType = SQL_VARCHAR, columnLength = varchar, scale = 0, listFlags = d.listFlags;
    uint32_t multiValue = 0;
    if (baseId != kNameNone && !computed) {
      const std::string& field = formulaText.empty() ? itemName : formulaText;
      if (!GetBaseColumnType(connection, baseId,
                             CacheNameId(connection, field.c_str(), kColumnNameMax), &sqlType,
                             &columnLength, &scale, &multiValue, &listFlags) &&
          losesKey)
        record.keyUsable = 0;
    }
    AddColumnEntry(connection, itemName.c_str(), viewName,
                   formulaText.empty() ? nullptr : formulaText.c_str(), titleText.c_str(),
                   *columnCount, sqlType, columnLength, scale, updatable, 0, 0, multiValue,
                   nullptr, nullptr, nullptr, 0, 0, 0, 0,
                   computed || baseId == kNameNone ? 1 : 0, 0, listFlags, 0, 0, nullptr, 0);
    if (!extensions && (d.keyFlags & kColumnNotKeyBeforeOds5)) record.keyUsable = 0;
  }

  if (extensions) {
    // A format without its extensions says nothing of its keys: none of them serves the form.
    ViewHeader2 second;
    bool whole = ReadStructure(&at, end, QX_ODS_VIEW_HEADER2, &second, sizeof second);
    for (uint16_t k = 0; k < n; ++k) {
      ViewColumnExtension extension;
      whole = whole && ReadStructure(&at, end, QX_ODS_VIEW_COLUMN_EXT, &extension,
                                     sizeof extension);
      if (!whole || !(extension.keyFlags & kExtensionKeyUsable)) block[k].keyUsable = 0;
    }
  }
  return 0;
}

void SkipFormulaBlanks(const char* text, const char** position) {
  const char* p = text;
  while (p && IsBlank(*p)) ++p;
  *position = p;
}

void NextFormulaToken(const char* text, const char** start, uint16_t* length) {
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '(' || *p == ')') ++p;
  *start = p;
  *length = 0;
  if (!*p) return;
  if (std::strchr(kTokenDelimiters, *p)) {
    *length = 1;
    return;
  }
  // A double-byte character is stepped whole, so its second byte never ends the token.
  const char* q = p;
  while (*q && !std::strchr(kTokenDelimiters, *q)) q = CharNextA(q);
  *length = static_cast<uint16_t>(std::min<std::ptrdiff_t>(q - p, UINT16_MAX));
}

int16_t ReadQuotedText(const char* text, char* out, uint16_t size, const char** end) {
  if (!out || size == 0) return -1;
  out[0] = '\0';
  if (!text) return -1;
  const char* p = nullptr;
  SkipFormulaBlanks(text, &p);
  if (*p != '"') return -1;
  ++p;
  size_t n = 0;
  while (*p && *p != '"') {
    size_t take = 1;
    if (IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1])
      take = 2;
    else if (*p == '\\' && (p[1] == '"' || p[1] == '\\'))
      ++p;
    if (n + take >= size) {
      out[0] = '\0';
      return -1;
    }
    std::memcpy(out + n, p, take);
    n += take;
    p += take;
  }
  if (*p != '"') {
    out[0] = '\0';
    return -1;
  }
  out[n] = '\0';
  *end = p + 1;
  return 0;
}

int16_t FindBaseForm(ConnectionBlock* connection, const char* text, uint16_t length, char* out,
                     uint16_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!text) return 0;
  std::string selection = BoundedText(text, length);
  const char* token = nullptr;
  uint16_t n = 0;
  NextFormulaToken(selection.c_str(), &token, &n);
  if (!TokenIs(token, n, "SELECT")) return 0;
  NextFormulaToken(token + n, &token, &n);
  if (n == 0) return 0;
  if (EqualsIgnoringAsciiCase(token, "@All")) {
    CopyText(connection->databaseFileText, out, size);
    return 1;
  }
  if (!TokenIs(token, n, "FORM")) return 0;
  NextFormulaToken(token + n, &token, &n);
  if (n != 1) return 0;
  NextFormulaToken(token + n, &token, &n);
  if (n == 0 || *token != '"') return 0;
  // A name longer than the cache keeps names cannot be the name of one of its forms.
  const char* end = nullptr;
  uint16_t room = static_cast<uint16_t>(std::min<uint32_t>(size, kTableNameMax + 1));
  if (ReadQuotedText(token, out, room, &end) != 0) return 0;
  NextFormulaToken(end, &token, &n);
  if (n != 0) {
    out[0] = '\0';
    return 0;
  }
  return ResolveSelectedName(connection, out, size) == NamedBy::kNothing ? 0 : 1;
}

int16_t FindSelectedForm(ConnectionBlock* connection, const char* text, uint16_t length,
                         char* out, uint16_t size) {
  if (!out || size == 0) return 0;
  out[0] = '\0';
  if (!text) return 0;
  std::string selection = BoundedText(text, length);
  const char* s = selection.c_str();
  char all[kPrefixSize] = "";
  LoadResourceString(SqlcoreModule(), MSG_ALL_DOCUMENTS_TOKEN, all, sizeof all);
  const char* at = FindAnyOf(s, "@");
  if (at && EqualsIgnoringAsciiCase(at, all)) {
    CopyText(connection->databaseFileText, out, size);
    return 1;
  }
  const char* form = FindAnyOf(s, "Ff");
  if (!form || !EqualsIgnoringAsciiCase(form, "FORM", 4) || FindAnyOf(s, "|", form)) return 0;
  int16_t answer = FindAnyOf(s, kComputedDelimiters, form) ? 0 : 1;
  const char* equals = FindAnyOf(form + 4, "=");
  if (!equals || FindAnyOf(form + 4, "!", equals)) return 0;
  const char* open = FindAnyOf(equals + 1, "\"");
  if (!open) return 0;
  const char* name = open + 1;
  const char* close = FindAnyOf(name, "\"");
  if (!close) return 0;
  if (FindAnyOf(name, "|:")) return 0;
  if (FindAnyOf(name, kComputedDelimiters)) answer = 0;
  size_t nameLength = static_cast<size_t>(close - name);
  if (nameLength >= std::min<uint32_t>(size, kTableNameMax + 1)) return 0;
  std::memcpy(out, name, nameLength);
  out[nameLength] = '\0';
  NamedBy named = ResolveSelectedName(connection, out, size);
  return named == NamedBy::kForm ? answer : 0;
}

int16_t GetBaseColumnType(ConnectionBlock* connection, uint32_t baseId, uint32_t columnId,
                          uint16_t* sqlType, uint16_t* length, uint16_t* scale,
                          uint32_t* multiValue, uint16_t* listFlags) {
  if (baseId == kNameNone || columnId == kNameNone) return 0;
  int32_t form = -1;
  uint32_t loaded = 0, noteId = 0;
  {
    CacheWalk walk(connection, {PK_TABLES});
    if (!walk.ok()) return 0;
    form = SearchLive<TableEntry>(walk.pool(PK_TABLES), [&](const TableEntry* t) {
      return t->tableKind == kTableForm && t->tableName == baseId;
    });
    if (form < 0) return 0;
    const TableEntry* t = walk.at<TableEntry>(PK_TABLES, static_cast<uint32_t>(form));
    loaded = t->loaded;
    noteId = t->designNoteId;
  }
  if (!loaded) {
    CacheWalk walk(connection, {PK_TABLES});
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, static_cast<uint32_t>(form));
    ReadFormColumns(connection, noteId, nullptr, &t);
  }
  CacheWalk walk(connection, {PK_COLUMNS});
  if (!walk.ok()) return 0;
  int32_t found = SearchLive<ColumnEntry>(walk.pool(PK_COLUMNS), [&](const ColumnEntry* c) {
    return c->tableName == baseId && c->columnName == columnId;
  });
  if (found < 0) return 0;
  const ColumnEntry* c = walk.at<ColumnEntry>(PK_COLUMNS, static_cast<uint32_t>(found));
  *sqlType = c->sqlType;
  *length = c->length;
  *scale = c->scale;
  *multiValue = c->multiValue;
  *listFlags = c->listFlags;
  return 1;
}

int16_t FindTableEntryNoLoad(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                             uint8_t* kind, uint8_t* formType) {
  uint32_t id = name;
  if (mode == kLookupStatementIds && name != kNameNone)
    id = MapToConnectionIdentifier(connection, name);
  if (id == kNameNone) return 0;
  CacheWalk walk(connection, {PK_TABLES});
  if (!walk.ok()) return 0;
  EntryPool* pool = walk.pool(PK_TABLES);
  int32_t found = SearchLive<TableEntry>(pool, [&](const TableEntry* t) { return t->tableName == id; });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  const TableEntry* t = walk.at<TableEntry>(PK_TABLES, static_cast<uint32_t>(found));
  if (kind) *kind = t->tableKind;
  if (formType) *formType = t->formType;
  return 1;
}

int16_t IsImplicitColumnName(ConnectionBlock* connection, uint32_t name) {
  if (name == kNameNone) return 0;
  CacheWalk walk(connection, {PK_IMPLICIT_COLUMNS});
  return walk.ok() && SearchLive<ImplicitColumnEntry>(
                          walk.pool(PK_IMPLICIT_COLUMNS),
                          [&](const ImplicitColumnEntry* c) { return c->columnName == name; }) >= 0
             ? 1
             : 0;
}

int16_t IsIndexCollation(uint16_t keyCount, const CollationKey* keys) {
  for (uint16_t i = 0; i < keyCount; ++i)
    if (keys[i].kind != kKeyPlain && keys[i].kind != kKeyGrouping) return 0;
  return 1;
}

int16_t CountIndexKeys(uint16_t keyCount, const CollationKey* keys, uint16_t columnCount,
                       const ViewColumnRecord* block, uint16_t* count, uint8_t kind) {
  *count = 0;
  for (uint16_t i = 0; i < keyCount; ++i) {
    const CollationKey& key = keys[i];
    if (key.kind != kind) break;
    const ViewColumnRecord* column = nullptr;
    for (uint16_t k = 0; block && k < columnCount && !column; ++k)
      if (block[k].itemName && block[k].nameLength == key.nameLength &&
          std::memcmp(block[k].itemName, key.name, key.nameLength) == 0)
        column = &block[k];
    if (!column) continue;
    if (column->keyUsable != 1) break;
    ++*count;
  }
  return *count > 0 ? 1 : 0;
}
