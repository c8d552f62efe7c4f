// Schema cache entries and lookups (see schema.h).
//
// Every operation locks the pool table and the pools it reads for its own duration (locks
// nest, so the loader and data definition may hold them already) and works with entry indexes
// rather than pointers wherever a call in between may grow a pool: a lazy load inside
// FindTableEntry can add to any pool.
#include "engine/storage/schema.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/services/recovery.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schemaload.h"

namespace {

// AllocCacheEntry refuses pool numbers from here up, so the name pools cannot be given schema
// entries.
constexpr uint16_t kCachePoolCount = 8;  // pools 0-7 hold entries; 8-10 are the names
constexpr uint16_t kSqlVarchar = 12;

// The connection id a lookup compares with; 65535 (not found) for a statement name that the
// connection pool does not hold, and for the "none" id itself.
uint32_t LookupName(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  if (name == kNameNone) return kNameNone;
  if (mode == kLookupStatementIds) return MapToConnectionIdentifier(connection, name);
  // Connection ids pass through untouched. A lookup can therefore map a statement id once and hand
  // the result to another lookup with kLookupConnectionIds, as FindColumn does with FindTable;
  // mapping the same id twice would look up the wrong name.
  return name;
}

uint32_t StatementName(ConnectionBlock* connection, uint32_t name) {
  return LookupName(connection, name, kLookupStatementIds);
}

uint32_t Intern(ConnectionBlock* connection, const char* text) {
  return InternConnectionIdentifier(connection, text);
}

// The name cut to `max` characters, into cut (kTableNameMax + 1 bytes).
void CutName(const char* name, uint32_t max, char* cut) {
  // strncpy writes no terminator when the name has max or more characters, hence the one set by
  // hand below. The buffer holds kTableNameMax + 1 bytes, so max must not exceed kTableNameMax.
  std::strncpy(cut, name, max);
  cut[max] = '\0';
}

// Appends a zero-filled entry to pool n and answers its index.
uint16_t AppendEntry(ConnectionBlock* connection, const CacheWalk& lock, uint16_t n) {
  EntryPool* pool = lock.pool(n);
  // AddPoolEntry answers a byte offset, which becomes an index here: with entries of 40 bytes,
  // offset 120 is entry 3. An index stays good when the pool moves as it grows, which a pointer
  // would not.
  uint32_t offset = AddPoolEntry(connection, pool, 0);
  return static_cast<uint16_t>(offset / pool->entrySize);
}

// ---- Keyword lists

uint16_t ReadWord(const uint8_t* at) {
  uint16_t value;
  // The words of a keyword item may lie at odd addresses, so they are copied out rather than read
  // through a uint16_t pointer. The value is taken in the host's byte order.
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The text a keyword entry stands for: what follows its first '|' (leading blanks, tabs, CR
// and LF skipped) when that is not empty, else the whole entry.
std::string KeywordText(const std::string& entry) {
  // Only the first bar splits the entry: "Red|R" gives "R" and "A|B|C" gives "B|C". "Red|  " has
  // only blanks after its bar and is kept whole, bar included.
  size_t bar = entry.find('|');
  if (bar == std::string::npos) return entry;
  size_t start = entry.find_first_not_of(" \n\r\t", bar + 1);
  if (start == std::string::npos) return entry;
  return entry.substr(start);
}

// A keyword list ready to become its block: the formula bytes (count 0) or the entries' ids.
struct KeywordList {
  bool present = false;
  bool formula = false;
  // Points into the caller's item and is not a copy, so the item must stay in place until
  // MakeKeywordBlock has copied the bytes. The ids of a plain list have no such tie.
  const uint8_t* formulaBytes = nullptr;
  uint32_t formulaLength = 0;
  std::vector<uint32_t> ids;
};

// Reads the item and interns its entries. An item too short for its own counts is no list:
// reading past it would take whatever follows in memory.
KeywordList PrepareKeywordList(ConnectionBlock* connection, const uint8_t* item,
                               uint16_t length) {
  KeywordList list;
  if (!item || length < 2) return list;
  uint16_t count = ReadWord(item);
  // A count of 0 does not mean an empty list: the rest of the item, possibly no bytes at all, is
  // the formula that gives the list. A present list that is no formula therefore has at least one
  // id.
  if (count == 0) {
    list.present = list.formula = true;
    list.formulaBytes = item + 2;
    list.formulaLength = length - 2u;
    return list;
  }
  // The layout is the count, one length word per entry, then the texts end to end without
  // terminators. Two entries of 3 and 4 bytes put the texts at 2 + 4 = 6, the second one at 9, and
  // need an item of at least 13 bytes.
  uint32_t textStart = 2u + 2u * count;
  // This check must come before the length words are read. It also holds count to 32766, since
  // length is at most 65535, so the sum of the lengths below cannot overflow 32 bits.
  if (textStart > length) return list;
  uint32_t total = 0;
  for (uint16_t i = 0; i < count; ++i) total += ReadWord(item + 2 + 2 * i);
  if (textStart + total > length) return list;
  const char* text = reinterpret_cast<const char*>(item + textStart);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t entryLength = ReadWord(item + 2 + 2 * i);
    std::string entry(text, entryLength);
    text += entryLength;
    // The ids keep the item's order, repeated entries included. Interning happens here, before any
    // column entry exists, because it may grow the pools.
    list.ids.push_back(Intern(connection, KeywordText(entry).c_str()));
  }
  list.present = true;
  return list;
}

// The list's block, or 0 when there is none or it cannot be had.
MemHandle MakeKeywordBlock(const KeywordList& list) {
  if (!list.present) return 0;
  // A formula takes 4 zero bytes in front and at least 3 behind: 10 formula bytes make a block of
  // 17. A list of ids gets one u32 more than it has entries, which stays zero after the last id: 3
  // ids make 16 bytes.
  uint32_t size = list.formula ? list.formulaLength + 7u
                               : static_cast<uint32_t>((list.ids.size() + 1) * sizeof(uint32_t));
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, size);
  if (!block) return 0;
  uint8_t* bytes = static_cast<uint8_t*>(LockMemHandle(block));
  if (!bytes) {
    FreeMemHandle(block);
    return 0;
  }
  if (list.formula) {
    // A u32 0 marks the formula; the block's zero fill terminates it.
    if (list.formulaLength) std::memcpy(bytes + 4, list.formulaBytes, list.formulaLength);
  } else {
    std::memcpy(bytes, list.ids.data(), list.ids.size() * sizeof(uint32_t));
  }
  UnlockMemHandle(block);
  // The handle passes to the caller, unlocked. AddColumnEntry stores it in the column entry, and
  // ReleaseSchemaCache frees it from there.
  return block;
}

const char* TextOf(ConnectionBlock* connection, uint32_t id) {
  // An entry marks a missing text with the none id, which must not reach GetIdentifierText.
  // ColumnInfo shows such a text as a null pointer.
  return id == kNameNone ? nullptr : GetIdentifierText(connection, id);
}

// Copies a column into the current statement's ColumnInfo. On the universal table a column
// that is not internal reads as VARCHAR of MaxVarcharLen, and display-computed is left alone.
void FillColumnInfo(ConnectionBlock* connection, const ColumnEntry* entry, bool universal) {
  ColumnInfo* info = GetColumnInfo(connection->currentStatement);
  // Without a current statement there is nowhere to report to. The lookup that called still counts
  // as a success, so its result alone does not prove that a ColumnInfo was filled.
  if (!info) return;
  uint32_t internal = entry->internal;
  // Only type and length are replaced: a non-internal column of another type reads as type 12 with
  // the connection's maxVarcharLen, while its scale, flags and formulas still come from the entry.
  // An internal column keeps its own type even on the universal table.
  bool asVarchar = universal && internal == 0;
  info->columnNumber = entry->columnNumber;
  info->sqlType = asVarchar ? kSqlVarchar : static_cast<uint16_t>(entry->sqlType);
  info->length = asVarchar ? connection->settings.maxVarcharLen
                           : static_cast<uint16_t>(entry->length);
  info->scale = entry->scale;
  info->zeroWord = 0;
  info->updatable = entry->updatable;
  info->spareFlag = entry->spareFlag;
  info->internal = internal;
  info->computed = entry->computed;
  info->multiValue = entry->multiValue;
  info->listFlags = entry->listFlags;
  info->currency = entry->currency;
  info->fieldFlags = entry->fieldFlags;
  info->keywords = entry->keywords;
  info->defaultFormula = TextOf(connection, entry->defaultFormula);
  info->validationFormula = TextOf(connection, entry->validationFormula);
  info->secondFormula = TextOf(connection, entry->secondFormula);
  info->itemName = TextOf(connection, entry->itemName);
  if (!universal) info->displayComputed = entry->displayComputed;
}

void FillImplicitColumnInfo(ConnectionBlock* connection, const ImplicitColumnEntry* entry) {
  ColumnInfo* info = GetColumnInfo(connection->currentStatement);
  if (!info) return;
  // The whole report is reset below so that nothing of the column looked up before remains, such
  // as its formulas or keyword handle. The checker's word is the one field that must survive, so
  // it is carried across the reset.
  uint32_t checkerWord = info->checkerWord;
  *info = ColumnInfo{};
  info->checkerWord = checkerWord;
  info->sqlType = entry->sqlType;
  info->length = entry->length;
  info->scale = entry->scale;
  info->internal = 1;
}

// ---- Shared lookup bodies

int16_t FindTable(ConnectionBlock* connection, uint32_t name, uint16_t mode, bool byMappedName,
                  uint8_t* kind, uint8_t* formType, char* writtenName) {
  uint32_t id = LookupName(connection, name, mode);
  if (id == kNameNone) return 0;
  CacheWalk lock(connection, {PK_TABLES});
  if (!lock.ok()) return 0;
  int32_t found = SearchLive<TableEntry>(lock.pool(PK_TABLES), [&](const TableEntry* entry) {
    uint32_t candidate = entry->tableName;
    if (byMappedName) candidate = entry->mappedName;
    return candidate == id;
  });
  if (found < 0) return 0;
  EntryPool* pool = lock.pool(PK_TABLES);
  // Set before the load, and the index is kept in found, because the load may move the pool and
  // make entry stale.
  pool->cursor = static_cast<uint16_t>(found);
  TableEntry* entry = EntryAt<TableEntry>(pool, found);
  // Entries can be added with their columns still unread; the first lookup reads them in. The
  // universal table shows the columns of other tables, so it asks for all tables to be refreshed,
  // any other for itself alone. What the load returns does not change the answer: the table is
  // known by its entry.
  if (entry->loaded == 0) {
    uint16_t refresh = entry->tableKind == kTableUniversal ? kRefreshAllTables : kRefreshOneTable;
    RefreshSchemaCache(connection, &entry, nullptr, refresh);
    entry = EntryAt<TableEntry>(lock.pool(PK_TABLES), found);  // the load may move the pool
  }
  if (kind) *kind = entry->tableKind;
  if (formType) *formType = entry->formType;
  if (writtenName) CopyConnectionIdentifier(connection, entry->tableName, writtenName,
                                            kWrittenTableNameSize);
  return 1;
}

int16_t FindColumn(ConnectionBlock* connection, uint32_t table, uint32_t column, uint16_t mode,
                   bool byMappedName, char* writtenName) {
  // Both names become connection ids here, once. The nested FindTable call must therefore be told
  // kLookupConnectionIds, whatever mode the caller used.
  uint32_t tableId = LookupName(connection, table, mode);
  uint32_t columnId = LookupName(connection, column, mode);
  if (tableId == kNameNone || columnId == kNameNone) return 0;

  uint32_t implicitWritten = kNameNone;
  // Implicit columns are tried before the table is looked at, so one of them is found under any
  // table name the connection knows, and no table is loaded for it. The call has already filled
  // ColumnInfo when it succeeds.
  if (FindColumnByMappedName(connection, columnId, &implicitWritten)) {
    if (!byMappedName) return 1;
    // No written name came back, so the implicit column matched by its own written name. A search
    // by mapped name reports that as not found, although ColumnInfo has been filled.
    if (implicitWritten == kNameNone) return 0;
    if (writtenName)
      CopyConnectionIdentifier(connection, implicitWritten, writtenName, kWrittenColumnNameSize);
    return 1;
  }

  uint8_t kind = 0;
  // This has to run before the column pool is searched: it loads the table's columns when they are
  // not there yet, and without it a table not used before would seem to have none. It also tells
  // whether the table is the universal one.
  if (!FindTable(connection, tableId, kLookupConnectionIds, false, &kind, nullptr, nullptr))
    return 0;
  bool universal = kind == kTableUniversal;

  CacheWalk lock(connection, {PK_COLUMNS});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_COLUMNS);
  int32_t found = SearchLive<ColumnEntry>(pool, [&](const ColumnEntry* entry) {
    uint32_t name = entry->columnName;
    if (byMappedName) name = entry->mappedName;
    // On the universal table the owner is not compared, so the first live column of that name in
    // pool order answers, whichever table it belongs to. Elsewhere the owner is compared by its
    // written name, even when the column is searched by its mapped one.
    return name == columnId && (universal || entry->tableName == tableId);
  });
  if (found < 0) return 0;
  const ColumnEntry* entry = EntryAt<ColumnEntry>(pool, found);
  FillColumnInfo(connection, entry, universal);
  // The cursor now marks this column, and IsTableColumnUpdatable tries it first for a question
  // about the same column. An implicit column returned earlier and left this cursor where it was.
  pool->cursor = static_cast<uint16_t>(found);
  if (byMappedName && writtenName)
    CopyConnectionIdentifier(connection, entry->columnName, writtenName, kWrittenColumnNameSize);
  return 1;
}

}  // namespace

uint32_t CacheNameId(ConnectionBlock* connection, const char* name, uint32_t max) {
  if (!name) return kNameNone;
  char cut[kTableNameMax + 1];
  // The name is cut just as InternName cuts it, so a name too long for the cache still gets the id
  // its entry was stored under, provided the caller passes the same max.
  CutName(name, max, cut);
  return Intern(connection, cut);
}

InternedName InternName(ConnectionBlock* connection, const char* name, uint32_t max) {
  // A null name has the none id in both forms and needs no mapping. AddIndexEntry can thus store
  // an index without an owning table.
  if (!name) return InternedName{kNameNone, kNameNone, false};
  char cut[kTableNameMax + 1];
  CutName(name, max, cut);
  // The mapped form gets a buffer of the same size as the cut name, so this relies on mapping
  // never making a name longer.
  char mapped[kTableNameMax + 1];
  MapIdentifierChars(connection, cut, mapped);
  InternedName result;
  result.written = Intern(connection, cut);
  result.mapped = Intern(connection, mapped);
  // True when mapping changed at least one character. AddTableEntry then gives way to a table
  // already present under the mapped form.
  result.needsMapping = std::strcmp(cut, mapped) != 0;
  return result;
}

ColumnInfo* GetColumnInfo(StatementBlock* statement) {
  // There is one report per statement, and the column lookups overwrite it. Whoever needs a value
  // after the next lookup must copy it first.
  return statement ? &statement->columnInfo : nullptr;
}

// ---- Appending

void* AllocCacheEntry(ConnectionBlock* connection, uint16_t pool) {
  if (!connection || pool >= kCachePoolCount) return nullptr;
  CacheWalk lock(connection, {pool});
  // A pool whose state is 0 takes no entries, and the caller gets null just as for a bad pool
  // number.
  if (!lock.ok() || lock.pool(pool)->state == 0) return nullptr;
  uint16_t index = AppendEntry(connection, lock, pool);
  // The pointer outlives the lock taken here. The caller needs a lock of its own on the pool to
  // use it, and must not keep it across another append, which may move the pool. Setting liveMark
  // and the fields is left to the caller.
  return PoolEntryAt(lock.pool(pool), index);
}

int16_t AddTableEntry(ConnectionBlock* connection, TableEntry** existing, const char* name,
                      uint16_t columnCount, uint8_t kind, uint8_t formType,
                      uint32_t designNoteId, uint32_t loaded) {
  InternedName interned = InternName(connection, name, kTableNameMax);
  CacheWalk lock(connection, {PK_TABLES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_TABLES);
  uint32_t index;
  if (existing && *existing) {
    // Only an entry of this pool may be refilled; a pointer kept across a growth is not one.
    uintptr_t offset = reinterpret_cast<uintptr_t>(*existing) -
                       reinterpret_cast<uintptr_t>(pool->base);
    // A pointer below the pool's base wraps to a huge unsigned offset and fails the same test as
    // one past the end. The remainder test refuses a pointer into the middle of an entry: with
    // entries of 40 bytes, offset 80 is entry 2 and offset 90 is refused.
    if (!pool->base || offset >= pool->used || offset % kTableEntrySize != 0) return 0;
    index = static_cast<uint32_t>(offset / kTableEntrySize);
  } else {
    // A name that needs mapping gives way to a table that already has its mapped form; a name
    // that maps to itself is always added.
    if (interned.needsMapping &&
        SearchLive<TableEntry>(pool, [&](const TableEntry* entry) {
          return entry->mappedName == interned.mapped;
        }) >= 0)
      return 0;
    index = AppendEntry(connection, lock, PK_TABLES);
  }
  // The address is taken only now, after a possible append. An entry being refilled is not cleared
  // first, so a field that is not set below keeps what it held.
  TableEntry* entry = EntryAt<TableEntry>(lock.pool(PK_TABLES), index);
  entry->liveMark = kEntryLive;
  entry->tableName = interned.written;
  entry->mappedName = interned.mapped;
  entry->columnCount = columnCount;
  entry->tableKind = kind;
  entry->formType = formType;
  entry->designNoteId = designNoteId;
  // A value of 0 makes the first FindTable on this table load it and then refill this same entry's
  // details.
  entry->loaded = loaded;
  // The result is 0 whether the entry was added, refilled or refused, so a caller that needs to
  // know has to look the table up.
  return 0;
}

int16_t AddColumnEntry(ConnectionBlock* connection, const char* columnName, const char* tableName,
                       const char* itemName, const char* description, uint16_t columnNumber,
                       uint16_t sqlType, uint16_t length, uint16_t scale, uint32_t updatable,
                       uint32_t formColumn, uint32_t spareFlag, uint32_t multiValue,
                       const char* defaultFormula, const char* validationFormula,
                       const char* secondFormula, uint32_t internal, uint32_t sharedDefinition,
                       uint32_t sharedReference, uint32_t sharedNoteId, uint32_t computed,
                       uint32_t displayComputed, uint16_t listFlags, uint16_t fieldFlags,
                       uint32_t currency, const uint8_t* keywordItem, uint16_t keywordLength) {
  // Every text is interned before the entry is appended, so that a failed growth leaves no
  // half-written entry behind.
  InternedName table = InternName(connection, tableName, kTableNameMax);
  InternedName column = InternName(connection, columnName, kColumnNameMax);
  // A null or empty item name means the item is called like the column, in the written form cut to
  // kColumnNameMax.
  uint32_t item = itemName && *itemName ? Intern(connection, itemName) : column.written;
  uint32_t descriptionId = Intern(connection, description);
  uint32_t defaultId = Intern(connection, defaultFormula);
  uint32_t validationId = Intern(connection, validationFormula);
  uint32_t secondId = Intern(connection, secondFormula);
  // This interns every keyword, so like the texts above it must be done before the entry is
  // appended.
  KeywordList keywords = PrepareKeywordList(connection, keywordItem, keywordLength);

  CacheWalk lock(connection, {PK_COLUMNS});
  if (!lock.ok()) return 0;
  uint16_t index = AppendEntry(connection, lock, PK_COLUMNS);
  ColumnEntry* entry = EntryAt<ColumnEntry>(lock.pool(PK_COLUMNS), index);
  entry->liveMark = kEntryLive;
  entry->columnName = column.written;
  entry->mappedName = column.mapped;
  entry->tableName = table.written;
  entry->mappedTableName = table.mapped;
  entry->itemName = item;
  entry->fieldFlags = fieldFlags;
  entry->columnNumber = columnNumber;
  entry->sqlType = sqlType;
  entry->length = length;
  entry->scale = scale;
  entry->description = descriptionId;
  entry->updatable = updatable;
  entry->internal = internal;
  entry->sharedDefinition = sharedDefinition;
  entry->sharedReference = sharedReference;
  entry->computed = computed;
  entry->multiValue = multiValue;
  entry->listFlags = listFlags;
  entry->displayComputed = displayComputed;
  entry->sharedNoteId = sharedNoteId;
  entry->spareFlag = spareFlag;
  entry->formColumn = formColumn;
  entry->defaultFormula = defaultId;
  entry->validationFormula = validationId;
  entry->secondFormula = secondId;
  entry->currency = currency;
  // When the block cannot be allocated this is 0, and the column is kept as one without a keyword
  // list. The entry holds the handle from here on.
  entry->keywords = MakeKeywordBlock(keywords);
  return 0;
}

int16_t AddImplicitColumnEntry(ConnectionBlock* connection, const char* name, uint16_t sqlType,
                               uint16_t length, uint16_t scale) {
  // No table is recorded for these columns, which is why FindColumn accepts them under any table
  // name. Both name forms are kept because FindColumnByMappedName may match either.
  InternedName column = InternName(connection, name, kColumnNameMax);
  CacheWalk lock(connection, {PK_IMPLICIT_COLUMNS});
  if (!lock.ok()) return 0;
  uint16_t index = AppendEntry(connection, lock, PK_IMPLICIT_COLUMNS);
  ImplicitColumnEntry* entry =
      EntryAt<ImplicitColumnEntry>(lock.pool(PK_IMPLICIT_COLUMNS), index);
  entry->liveMark = kEntryLive;
  entry->columnName = column.written;
  entry->mappedName = column.mapped;
  entry->sqlType = sqlType;
  entry->length = length;
  entry->scale = scale;
  return 0;
}

int16_t AddIndexEntry(ConnectionBlock* connection, const char* indexName, uint16_t collationNumber,
                      const char* tableName, uint16_t keyCount, uint8_t kind, uint32_t unique,
                      uint32_t designNoteId) {
  uint32_t index = InternName(connection, indexName, kTableNameMax).written;
  // A null table name is stored as the none id. NextTableIndex reads such an entry as belonging to
  // the table that bears the index's own name.
  uint32_t table = InternName(connection, tableName, kTableNameMax).written;
  CacheWalk lock(connection, {PK_INDEXES});
  if (!lock.ok()) return 0;
  uint16_t at = AppendEntry(connection, lock, PK_INDEXES);
  IndexEntry* entry = EntryAt<IndexEntry>(lock.pool(PK_INDEXES), at);
  entry->liveMark = kEntryLive;
  entry->indexName = index;
  entry->collationNumber = collationNumber;
  entry->tableName = table;
  entry->designNoteId = designNoteId;
  entry->keyCount = keyCount;
  entry->indexKind = kind;
  entry->unique = unique;
  return 0;
}

int16_t AddIndexKeyEntry(ConnectionBlock* connection, const char* indexName,
                         uint16_t collationNumber, const char* columnName, uint16_t position,
                         uint8_t sortOrder, uint8_t keyFlag) {
  uint32_t index = InternName(connection, indexName, kTableNameMax).written;
  uint32_t column = InternName(connection, columnName, kColumnNameMax).written;
  CacheWalk lock(connection, {PK_INDEX_KEYS});
  if (!lock.ok()) return 0;
  uint16_t at = AppendEntry(connection, lock, PK_INDEX_KEYS);
  IndexKeyEntry* entry = EntryAt<IndexKeyEntry>(lock.pool(PK_INDEX_KEYS), at);
  entry->liveMark = kEntryLive;
  entry->indexName = index;
  entry->collationNumber = collationNumber;
  entry->columnName = column;
  // The position is only recorded. NextIndexKey hands out keys in the order they lie in the pool,
  // so the keys of an index must be added in key order.
  entry->keyPosition = position;
  entry->sortOrder = sortOrder;
  entry->keyFlag = keyFlag;
  return 0;
}

int16_t AddViewEntry(ConnectionBlock* connection, const char* viewName, const char* baseTable,
                     uint16_t viewSpare, uint32_t readOnly, uint32_t viewSpare2,
                     const char* sqlText, uint8_t baseKind) {
  uint32_t view = InternName(connection, viewName, kTableNameMax).written;
  uint32_t base = InternName(connection, baseTable, kTableNameMax).written;
  // A view without SQL text gets the none id here, and that alone makes FindViewEntry answer
  // kViewPlatform instead of kViewSql.
  uint32_t text = sqlText && *sqlText ? Intern(connection, sqlText) : kNameNone;
  CacheWalk lock(connection, {PK_VIEWS});
  if (!lock.ok()) return 0;
  uint16_t at = AppendEntry(connection, lock, PK_VIEWS);
  ViewEntry* entry = EntryAt<ViewEntry>(lock.pool(PK_VIEWS), at);
  entry->liveMark = kEntryLive;
  entry->viewName = view;
  entry->baseTable = base;
  entry->viewSpare = viewSpare;
  entry->readOnly = readOnly;
  entry->viewSpare2 = viewSpare2;
  entry->sqlText = text;
  // Set by hand because the zero fill of a new entry would leave id 0, which is not the none id.
  entry->selectionFormula = kNameNone;
  entry->baseKind = baseKind;
  return 0;
}

int16_t AddDependencyEntry(ConnectionBlock* connection, const char* dependedOn,
                           const char* dependent, uint16_t position, uint16_t kind) {
  uint32_t on = InternName(connection, dependedOn, kTableNameMax).written;
  uint32_t view = InternName(connection, dependent, kTableNameMax).written;
  CacheWalk lock(connection, {PK_DEPENDENCIES});
  if (!lock.ok()) return 0;
  uint16_t at = AppendEntry(connection, lock, PK_DEPENDENCIES);
  DependencyEntry* entry = EntryAt<DependencyEntry>(lock.pool(PK_DEPENDENCIES), at);
  entry->liveMark = kEntryLive;
  entry->dependedOn = on;
  entry->dependent = view;
  entry->dependencyPosition = position;
  entry->dependencyKind = kind;
  return 0;
}

int16_t AddTableAliasEntry(ConnectionBlock* connection, const char* alias, const char* table) {
  if (!alias || !*alias) return 0;
  InternedName aliasName = InternName(connection, alias, kTableNameMax);
  InternedName target = InternName(connection, table, kTableNameMax);
  CacheWalk lock(connection, {PK_TABLE_ALIASES});
  if (!lock.ok()) return 0;
  uint16_t at = AppendEntry(connection, lock, PK_TABLE_ALIASES);
  TableAliasEntry* entry = EntryAt<TableAliasEntry>(lock.pool(PK_TABLE_ALIASES), at);
  entry->liveMark = kEntryLive;
  entry->aliasName = aliasName.written;
  entry->mappedName = aliasName.mapped;
  entry->aliasTarget = target.written;
  entry->mappedTableName = target.mapped;
  // The alias is stored even when it names itself as its target; IsTableAlias passes over such an
  // entry.
  entry->aliasNameAgain = aliasName.written;
  entry->zero1 = 0;
  entry->zero2 = 0;
  return 0;
}

// ---- Tables

int16_t FindTableEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode, uint8_t* kind,
                       uint8_t* formType) {
  return FindTable(connection, name, mode, false, kind, formType, nullptr);
}

int16_t FindTableByMappedName(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                              uint8_t* kind, uint8_t* formType, char* writtenName) {
  return FindTable(connection, name, mode, true, kind, formType, writtenName);
}

int16_t IsUniversalTable(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  uint8_t kind = 0;
  // The question can be costly: if the entry has not been loaded yet, FindTableEntry loads it, and
  // for the universal table that refreshes all tables.
  return FindTableEntry(connection, name, mode, &kind, nullptr) && kind == kTableUniversal;
}

uint16_t GetTableColumnCount(ConnectionBlock* connection, uint32_t table) {
  uint32_t id = StatementName(connection, table);
  if (id == kNameNone) return 0;
  CacheWalk lock(connection, {PK_TABLES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_TABLES);
  // Unlike FindTable this loads nothing, so a table not loaded yet answers the count it was added
  // with. A table that is not found answers 0 too.
  int32_t found = CursorOrSearch<TableEntry>(
      pool, [&](const TableEntry* entry) { return entry->tableName == id; });
  return found < 0 ? 0 : static_cast<uint16_t>(EntryAt<TableEntry>(pool, found)->columnCount);
}

// ---- Columns

int16_t FindColumnEntry(ConnectionBlock* connection, uint32_t table, uint32_t column,
                        uint16_t mode) {
  return FindColumn(connection, table, column, mode, false, nullptr);
}

int16_t FindColumnByMappedNames(ConnectionBlock* connection, uint32_t table, uint32_t column,
                                uint16_t mode, char* writtenName) {
  // Only the column is matched by its mapped form. The table must be given by its written name,
  // which FindTableByMappedName supplies.
  return FindColumn(connection, table, column, mode, true, writtenName);
}

int16_t FindColumnByMappedName(ConnectionBlock* connection, uint32_t column,
                               uint32_t* writtenName) {
  if (writtenName) *writtenName = kNameNone;
  if (column == kNameNone) return 0;
  CacheWalk lock(connection, {PK_IMPLICIT_COLUMNS});
  if (!lock.ok()) return 0;
  // The mapped form counts only when the connection has special characters mapped. Otherwise just
  // the written name can match, and *writtenName stays the none id.
  bool mapped = connection->settings.mapSpecialChars != 0;
  EntryPool* pool = lock.pool(PK_IMPLICIT_COLUMNS);
  int32_t found = SearchLive<ImplicitColumnEntry>(pool, [&](const ImplicitColumnEntry* entry) {
    return entry->columnName == column || (mapped && entry->mappedName == column);
  });
  if (found < 0) return 0;
  const ImplicitColumnEntry* entry = EntryAt<ImplicitColumnEntry>(pool, found);
  // Reported only when the name matched in its mapped form alone.
  if (entry->columnName != column && writtenName) *writtenName = entry->columnName;
  FillImplicitColumnInfo(connection, entry);
  pool->cursor = static_cast<uint16_t>(found);
  return 1;
}

uint32_t FindColumnByNumber(ConnectionBlock* connection, uint32_t table, uint16_t number,
                            uint32_t* internal) {
  if (internal) *internal = 0;
  uint32_t id = StatementName(connection, table);
  if (id == kNameNone) return kNameNone;
  CacheWalk lock(connection, {PK_COLUMNS});
  if (!lock.ok()) return kNameNone;
  EntryPool* pool = lock.pool(PK_COLUMNS);
  // Nothing is loaded here: columns of a table that no lookup has loaded yet are not found by
  // number.
  int32_t found = SearchLive<ColumnEntry>(pool, [&](const ColumnEntry* entry) {
    return entry->tableName == id && entry->columnNumber == number;
  });
  if (found < 0) return kNameNone;
  const ColumnEntry* entry = EntryAt<ColumnEntry>(pool, found);
  FillColumnInfo(connection, entry, false);
  pool->cursor = static_cast<uint16_t>(found);
  if (internal) *internal = entry->internal;
  StatementBlock* statement = connection->currentStatement;
  const char* name = TextOf(connection, entry->columnName);
  // The name is answered as an identifier of the current statement. Without a statement the result
  // is the none id, although the column was found, the cursor moved and *internal was set.
  return statement && name ? InternStatementIdentifier(statement, name) : kNameNone;
}

uint32_t IsColumnUpdatable(ConnectionBlock* connection, uint32_t tableOrCorrelation,
                           uint32_t column) {
  // Statement names need a statement; without one nothing can be found.
  StatementBlock* statement = connection->currentStatement;
  if (!statement) return 0;
  // The innermost table reference of that correlation name stands for its table; a name that
  // no reference in scope carries as its alias is a table name itself.
  uint32_t table = tableOrCorrelation;
  uint16_t top = statement->checker.scopeTop;
  // scopeTop is held to the number of slots so that the loop stays inside the scopes array.
  if (top > statement->tableSlots) top = statement->tableSlots;
  // The walk goes from the top down, so the innermost scope wins: if scopes 0 and 2 both carry the
  // correlation name, the table of scope 2 is used.
  for (uint16_t i = top; i > 0; --i) {
    const ScopeEntry& entry = statement->scopes[i - 1];
    if (entry.correlationName != kNameNone && entry.correlationName == tableOrCorrelation) {
      table = entry.tableName;
      break;
    }
  }
  return IsTableColumnUpdatable(connection, table, column);
}

uint32_t IsTableColumnUpdatable(ConnectionBlock* connection, uint32_t table, uint32_t column) {
  uint32_t tableId = StatementName(connection, table);
  uint32_t columnId = StatementName(connection, column);
  if (tableId == kNameNone || columnId == kNameNone) return 0;
  {
    CacheWalk lock(connection, {PK_COLUMNS});
    if (!lock.ok()) return 0;
    EntryPool* pool = lock.pool(PK_COLUMNS);
    // Checkers tend to ask about the column just looked up, so the entry at the cursor is tried
    // before a full search. This way out does not fill ColumnInfo, which may still describe
    // another column.
    if (pool->base && pool->cursor < pool->count) {
      const ColumnEntry* entry = EntryAt<ColumnEntry>(pool, pool->cursor);
      if (entry->liveMark == kEntryLive && entry->tableName == tableId &&
          entry->columnName == columnId)
        return entry->updatable;
    }
  }
  if (!FindColumnEntry(connection, tableId, columnId, kLookupConnectionIds)) return 0;
  // The lookup's own report: it is the entry now at the cursor for a form or view column, and
  // 0 for an implicit column, which answers without moving the column cursor.
  ColumnInfo* info = GetColumnInfo(connection->currentStatement);
  return info ? info->updatable : 0;
}

// ---- Indexes, views, aliases, dependencies

int16_t FindIndexEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  uint32_t id = LookupName(connection, name, mode);
  if (id == kNameNone) return 0;
  CacheWalk lock(connection, {PK_INDEXES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_INDEXES);
  int32_t found = SearchLive<IndexEntry>(
      pool, [&](const IndexEntry* entry) { return entry->indexName == id; });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  return 1;
}

uint16_t FindViewEntry(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  uint32_t id = LookupName(connection, name, mode);
  if (id == kNameNone) return kViewNotFound;
  CacheWalk lock(connection, {PK_VIEWS});
  if (!lock.ok()) return kViewNotFound;
  EntryPool* pool = lock.pool(PK_VIEWS);
  int32_t found =
      SearchLive<ViewEntry>(pool, [&](const ViewEntry* entry) { return entry->viewName == id; });
  if (found < 0) return kViewNotFound;
  pool->cursor = static_cast<uint16_t>(found);
  return EntryAt<ViewEntry>(pool, found)->sqlText == kNameNone ? kViewPlatform : kViewSql;
}

uint32_t GetViewDefinition(ConnectionBlock* connection, uint32_t view, uint32_t* updatable) {
  if (updatable) *updatable = 0;
  uint32_t id = StatementName(connection, view);
  if (id == kNameNone) return kNameNone;
  CacheWalk lock(connection, {PK_VIEWS});
  if (!lock.ok()) return kNameNone;
  EntryPool* pool = lock.pool(PK_VIEWS);
  int32_t found =
      CursorOrSearch<ViewEntry>(pool, [&](const ViewEntry* entry) { return entry->viewName == id; });
  if (found < 0) return kNameNone;
  const ViewEntry* entry = EntryAt<ViewEntry>(pool, found);
  // Only the exact value 1 makes a view read-only. A platform view also returns the none id as its
  // text but may set *updatable to 1, so the returned id alone does not mean that the view is
  // missing.
  if (updatable) *updatable = entry->readOnly == 1 ? 0 : 1;
  return entry->sqlText;
}

int16_t IsTableAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  uint32_t id = LookupName(connection, name, mode);
  if (id == kNameNone) return 0;
  CacheWalk lock(connection, {PK_TABLE_ALIASES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_TABLE_ALIASES);
  int32_t found = SearchLive<TableAliasEntry>(pool, [&](const TableAliasEntry* entry) {
    // An alias that names itself does not count as an alias. Without this test ResolveTableAlias
    // would follow such an entry round and round until its step limit.
    return entry->aliasName == id && entry->aliasTarget != id;
  });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  return 1;
}

uint32_t ResolveTableAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode) {
  // The name only says which alias the caller looked up; the alias itself is at the cursor.
  (void)name;
  CacheWalk lock(connection, {PK_TABLE_ALIASES});
  if (!lock.ok()) return kNameNone;
  EntryPool* pool = lock.pool(PK_TABLE_ALIASES);
  // IsTableAlias or FindTableByAlias must have succeeded just before, with no other alias lookup
  // in between, since both place this cursor.
  if (!pool->base || pool->cursor >= pool->count) return kNameNone;
  uint32_t target = EntryAt<TableAliasEntry>(pool, pool->cursor)->aliasTarget;
  // Each step lands on an alias entry, and the next step depends on that entry alone: a chain
  // that takes more steps than there are entries has met one twice and would never end.
  uint32_t steps = 0;
  // Each successful test moves the cursor to the next link. With X standing for Y and Y for T,
  // target is first Y, the cursor moves to Y's entry, target becomes T, and T is no alias, so T is
  // the answer. With A and B standing for each other, the third step exceeds the 2 entries and
  // gives the none id.
  while (IsTableAlias(connection, target, kLookupConnectionIds)) {
    if (++steps > pool->count) return kNameNone;
    target = EntryAt<TableAliasEntry>(lock.pool(PK_TABLE_ALIASES), pool->cursor)->aliasTarget;
  }
  // The answer comes back in the same kind of id the caller asked with.
  return mode == kLookupStatementIds ? MapToStatementIdentifier(connection, target) : target;
}

int16_t FindTableByAlias(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                         char* writtenName) {
  uint32_t id = LookupName(connection, name, mode);
  if (id == kNameNone) return 0;
  CacheWalk lock(connection, {PK_TABLE_ALIASES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_TABLE_ALIASES);
  // The alias is matched by its mapped form only, and an alias naming itself is accepted here. The
  // name handed back is the alias as written, not its table; the cursor is left on it for
  // ResolveTableAlias.
  int32_t found = SearchLive<TableAliasEntry>(
      pool, [&](const TableAliasEntry* entry) { return entry->mappedName == id; });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  if (writtenName)
    CopyConnectionIdentifier(connection, EntryAt<TableAliasEntry>(pool, found)->aliasName,
                             writtenName, kWrittenTableNameSize);
  return 1;
}

int16_t IsDependencyOfKind(ConnectionBlock* connection, uint32_t name, uint16_t kind) {
  // There is no mode here: the name is compared as a connection id, so a statement's id has to be
  // mapped before the call.
  if (name == kNameNone) return 0;
  CacheWalk lock(connection, {PK_DEPENDENCIES});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_DEPENDENCIES);
  int32_t found = SearchLive<DependencyEntry>(pool, [&](const DependencyEntry* entry) {
    return entry->dependedOn == name && entry->dependencyKind == kind;
  });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  return 1;
}

int16_t TestTableColumn(ConnectionBlock*, uint32_t, uint32_t) { return 0; }

// ---- Index enumeration

int16_t BeginIndexScan(ConnectionBlock* connection) {
  int16_t locked = 0;
  if (!connection->poolTablePointer) {
    LockIdentifierPools(connection);
    if (!connection->poolTablePointer) return 0;
    // Tells EndIndexScan that the pool table was locked by this call and must be unlocked again.
    // The value returned here has to be passed on to it unchanged; 0 leaves the outer holder's
    // lock alone.
    locked = 1;
  }
  EntryPool* table = connection->poolTablePointer;
  LockEntryPool(table, PK_INDEXES);
  LockEntryPool(table, PK_INDEX_KEYS);
  // NextTableIndex and NextIndexKey go on from these cursors. FindIndexEntry moves the first and
  // FindIndexKey, also through CanUseIndexFor, the second, so calling them during a scan makes it
  // repeat or skip entries.
  table[PK_INDEXES].cursor = 0;
  table[PK_INDEX_KEYS].cursor = 0;
  return locked;
}

void ResetIndexScan(ConnectionBlock* connection) {
  // No pool is named because the cursors lie in the pool table itself; the entries are not
  // touched.
  CacheWalk lock(connection, {});
  if (!lock.ok()) return;
  lock.pool(PK_INDEXES)->cursor = 0;
  lock.pool(PK_INDEX_KEYS)->cursor = 0;
}

void EndIndexScan(ConnectionBlock* connection, int16_t locked) {
  EntryPool* table = connection->poolTablePointer;
  // Also covers a BeginIndexScan that could not lock the pool table: it locked no pools, so there
  // is nothing to undo.
  if (!table) return;
  UnlockEntryPool(table, PK_INDEX_KEYS);
  UnlockEntryPool(table, PK_INDEXES);
  if (locked == 1) UnlockIdentifierPools(connection);
}

const char* NextTableIndex(ConnectionBlock* connection, uint32_t table, uint16_t* keyCount,
                           uint16_t* collationNumber, uint8_t* kind) {
  if (keyCount) *keyCount = 0;
  if (collationNumber) *collationNumber = 0;
  if (kind) *kind = 0;
  uint32_t id = StatementName(connection, table);
  if (id == kNameNone) return nullptr;
  CacheWalk lock(connection, {PK_INDEXES});
  if (!lock.ok()) return nullptr;
  EntryPool* pool = lock.pool(PK_INDEXES);
  int32_t found = SearchLive<IndexEntry>(
      pool,
      [&](const IndexEntry* entry) {
        uint32_t owner = entry->tableName;
        // Besides the indexes that name this table as owner, an entry without an owner counts when
        // its own name is the table's.
        return owner == id || (owner == kNameNone && entry->indexName == id);
      },
      pool->cursor);
  if (found < 0) return nullptr;
  // The cursor moves past the hit, so the next call starts there: entry 4 found leaves it at 5. At
  // the end the result is null and the cursor stays put, so further calls give null again.
  pool->cursor = static_cast<uint16_t>(found + 1);
  const IndexEntry* entry = EntryAt<IndexEntry>(pool, found);
  if (keyCount) *keyCount = entry->keyCount;
  if (collationNumber) *collationNumber = entry->collationNumber;
  // Uniqueness outranks the stored kind: a unique index is reported as kIndexUnique whatever
  // indexKind holds.
  if (kind) *kind = entry->unique ? kIndexUnique : static_cast<uint8_t>(entry->indexKind);
  return TextOf(connection, entry->indexName);
}

const char* NextIndexKey(ConnectionBlock* connection, uint32_t index, uint8_t* sortOrder,
                         uint8_t* keyFlag) {
  if (sortOrder) *sortOrder = kSortNone;
  if (keyFlag) *keyFlag = 0;
  uint32_t id = StatementName(connection, index);
  if (id == kNameNone) return nullptr;
  CacheWalk lock(connection, {PK_INDEX_KEYS});
  if (!lock.ok()) return nullptr;
  EntryPool* pool = lock.pool(PK_INDEX_KEYS);
  int32_t found = SearchLive<IndexKeyEntry>(
      pool, [&](const IndexKeyEntry* entry) { return entry->indexName == id; }, pool->cursor);
  // A miss leaves the cursor behind the last key found, and the search for another index goes on
  // from there. Keys stored before that point are seen again only after the cursors are reset.
  if (found < 0) return nullptr;
  pool->cursor = static_cast<uint16_t>(found + 1);
  const IndexKeyEntry* entry = EntryAt<IndexKeyEntry>(pool, found);
  if (sortOrder) *sortOrder = entry->sortOrder;
  if (keyFlag) *keyFlag = entry->keyFlag;
  return TextOf(connection, entry->columnName);
}

int16_t FindIndexKey(ConnectionBlock* connection, uint32_t index, uint32_t column,
                     uint8_t* sortOrder) {
  uint32_t indexId = StatementName(connection, index);
  uint32_t columnId = StatementName(connection, column);
  if (indexId == kNameNone || columnId == kNameNone) return 0;
  CacheWalk lock(connection, {PK_INDEX_KEYS});
  if (!lock.ok()) return 0;
  EntryPool* pool = lock.pool(PK_INDEX_KEYS);
  int32_t found = SearchLive<IndexKeyEntry>(pool, [&](const IndexKeyEntry* entry) {
    // Only keys with flag 0 count here, while NextIndexKey hands out the others as well, together
    // with their flag.
    return entry->indexName == indexId && entry->columnName == columnId && entry->keyFlag == 0;
  });
  if (found < 0) return 0;
  pool->cursor = static_cast<uint16_t>(found);
  if (sortOrder) *sortOrder = EntryAt<IndexKeyEntry>(pool, found)->sortOrder;
  return 1;
}

int16_t CanUseIndexFor(ConnectionBlock* connection, uint32_t index, uint32_t column,
                       uint16_t comparison) {
  // Any index serves an equality: the key match decides later which keys it covers.
  if (comparison == NK_EQ) return 1;
  uint8_t order = kSortNone;
  // For everything but equality the column must be a key of the index. This also moves the key
  // cursor that an index scan uses.
  if (!FindIndexKey(connection, index, column, &order)) return 0;
  switch (comparison) {
    case NK_LT:
    case NK_LE:
      return 0;
    case NK_GT:
    case NK_GE:
      // Only a descending key is refused, so a key marked kSortNone serves these comparisons like
      // an ascending one.
      return order == kSortDescending ? 0 : 1;
    default:
      return 1;
  }
}

void ReleaseSchemaCache(ConnectionBlock* connection) {
  EntryPool* table = LockPoolTable(connection);
  if (table) {
    EntryPool* columns = &table[PK_COLUMNS];
    if (columns->block) {
      uint8_t* base = static_cast<uint8_t*>(LockMemHandle(columns->block));
      // A shared field's references carry the definition's handle: each block goes once.
      std::vector<MemHandle> blocks;
      // Every entry is visited whatever its liveMark, so the blocks of entries no longer live are
      // released too. Code that frees a keyword block earlier must clear the handle in each entry
      // carrying it, or it is freed again here.
      for (uint32_t i = 0; i < columns->count; ++i) {
        MemHandle keywords;
        std::memcpy(&keywords, base + i * kColumnEntrySize + offsetof(ColumnEntry, keywords),
                    sizeof keywords);
        if (keywords) blocks.push_back(keywords);
      }
      // Sorting puts equal handles side by side, which std::unique needs: 7, 5, 7 becomes 5, 7, 7
      // and then 5, 7.
      std::sort(blocks.begin(), blocks.end());
      blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
      for (MemHandle block : blocks) FreeMemHandle(block);
    }
    UnlockPoolTable(connection);
  }
  // This comes last because the keyword handles are stored only in the column entries; once the
  // pools are gone the blocks could not be found any more.
  FreeConnectionPools(connection);
}
