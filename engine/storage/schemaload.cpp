// Schema loading and design changes (see schemaload.h).
//
// The full load walks the design collection twice: shared fields are read and forms announced
// in the first pass, views announced in the second, so that a form always claims its name
// before a view of the same name could. Afterwards the platform is asked, per class, which
// design notes changed since the design time, and only those are read again.
//
// Shared fields: a form field that refers to one becomes a column that copies the definition.
// Whenever a definition appears, changes or goes away, the forms that refer to it are unloaded
// (their columns marked deleted, the table left announced) and read again at their next lookup,
// so that their columns, numbers and counts always follow the definition in force.
#include "engine/storage/schemaload.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/formreader.h"
#include "engine/storage/identpool.h"
#include "engine/storage/noteitems.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "engine/storage/viewreader.h"

namespace {

constexpr uint32_t kReadAll = 0xFFFFFFFFu;
// The mask fixes what each buffer entry holds and so its layout: note id, class, then the summary.
// kDesignEntryHeader and the offsets in ForEachDesignEntry depend on it, so a change here must be
// matched there.
constexpr uint32_t kDesignReadMask = QX_READ_NOTE_ID | QX_READ_NOTE_CLASS | QX_READ_SUMMARY;
constexpr size_t kDesignEntryHeader = 6;  // u32 note id, u16 class
constexpr uint16_t kCanonicalPathMax = 127;
constexpr size_t kDatabaseFileTextMax = 31;
constexpr uint16_t kUniversalNameMax = 32;
constexpr uint16_t kTimeTextReadMax = 80;
// Levels as QxDbGetAccess returns them. The two flags below are consulted for one level each: the
// documents flag at level 3, the design flag at level 4.
constexpr uint16_t kAccessWriteOwn = 3;
constexpr uint16_t kAccessWriteAll = 4;
constexpr uint16_t kAccessDesign = 5;
constexpr uint16_t kAccessManage = 6;
constexpr uint16_t kAccessFlagDocuments = 0x0400;
constexpr uint16_t kAccessFlagDesign = 0x0080;

const QXTIMEFMT kDesignTimeFormat = {0, 0, 0, QX_TIMEFMT_TIMESTAMP};

// The eleven pools (the names' pools among them), locked for a refresh.
CacheWalk LockAllPools(ConnectionBlock* connection) {
  // The locks last as long as the returned object, so a caller has to keep it in a local even when
  // it never uses it. The functions called meanwhile open walks of their own on the same pools,
  // inside this one.
  return CacheWalk(connection, {PK_TABLES, PK_COLUMNS, PK_INDEXES, PK_INDEX_KEYS, PK_VIEWS,
                                PK_TABLE_ALIASES, PK_IMPLICIT_COLUMNS, PK_DEPENDENCIES,
                                PK_NAME_TEXT, PK_NAME_BUCKETS, PK_NAME_CHAIN});
}

// Closes the collection on every way out of the scope. It is created only after a successful open,
// and copying is forbidden because a copy would close the same handle twice.
class CollectionGuard {
 public:
  explicit CollectionGuard(QXHANDLE collection) : collection_(collection) {}
  ~CollectionGuard() { QxCollectionClose(collection_); }
  CollectionGuard(const CollectionGuard&) = delete;
  CollectionGuard& operator=(const CollectionGuard&) = delete;

 private:
  QXHANDLE collection_;
};

// Entries have variable lengths and follow each other without padding, so a value may lie at an
// odd address. Copying the bytes avoids a misaligned read; the same holds for ReadLong.
uint16_t ReadWord(const uint8_t* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

uint32_t ReadLong(const uint8_t* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Calls visit(note id, class, summary) for every entry of the design collection, from the
// first, reading as many entries at a time as the platform gives.
template <class Visit>
void ForEachDesignEntry(QXHANDLE collection, Visit&& visit) {
  // Declared outside the loop, because each further read has to be given the position as the
  // previous one left it.
  QXCOLLECTIONPOSITION position{};
  position.tumbler[0] = 1;
  for (;;) {
    QXHANDLE buffer = 0;
    uint32_t count = 0;
    uint16_t signal = 0;
    // A failing read ends the walk without a report; what was visited before it stays in the
    // cache.
    if (QxCollectionRead(collection, &position, 1, 0, 1, kReadAll, kDesignReadMask, &buffer,
                         nullptr, nullptr, &count, &signal) != QX_NOERROR)
      return;
    PlatformBlock owned(buffer);
    const auto* bytes = buffer ? static_cast<const uint8_t*>(QxMemLock(buffer)) : nullptr;
    uint32_t size = buffer ? QxMemGetSize(buffer) : 0;
    uint32_t at = 0;
    for (uint32_t i = 0; bytes && i < count; ++i) {
      // Ten bytes must remain: the six of the header and the first four of the summary. Only then
      // may the summary's length word, at offset 6 of the entry, be read.
      if (at + kDesignEntryHeader + 4 > size) break;
      uint32_t summaryLength = ReadWord(bytes + at + kDesignEntryHeader);
      // The length counts the summary from its own first byte, the length word included. An entry
      // at offset 0 with a summary length of 20 therefore ends at 26, where the next one starts. A
      // length that is too small or runs past the buffer ends this buffer's walk, since no later
      // entry could be located.
      if (summaryLength < 4 || at + kDesignEntryHeader + summaryLength > size) break;
      // The summary pointer leads into the locked buffer and holds only during the call; a visitor
      // that needs the data later must copy it.
      visit(ReadLong(bytes + at), ReadWord(bytes + at + 4), bytes + at + kDesignEntryHeader);
      at += static_cast<uint32_t>(kDesignEntryHeader) + summaryLength;
    }
    if (bytes) QxMemUnlock(buffer);
    // The test for count stops a platform that signals more entries but delivers none, which would
    // otherwise loop forever.
    if (!(signal & QX_SIGNAL_MORE) || count == 0) return;
  }
}

// Returns -1 only when the design collection cannot be opened. The database file text and the
// pseudo columns are set by then, while the design time and the universal table are not.
int16_t FullLoad(ConnectionBlock* connection) {
  QXHANDLE db = connection->databaseHandle;
  char path[QX_MAXPATH] = "";
  QxDbGetPath(db, path);
  char canonical[kCanonicalPathMax + 1] = "";
  QxPathCanonicalize(path, 0, canonical, kCanonicalPathMax);
  size_t length = std::strlen(canonical);
  // Longer paths are cut, not refused: of a canonical path of 40 characters the first 31 are kept,
  // and the terminator goes to index 31.
  size_t fileText = std::min(length, kDatabaseFileTextMax);
  std::memcpy(connection->databaseFileText, canonical, fileText);
  connection->databaseFileText[fileText] = '\0';
  char universal[kUniversalNameMax + 1];
  // Input and output are both limited to 32, and the array has one byte more, so the terminator at
  // index n always has room.
  uint16_t n = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, canonical,
                               static_cast<uint16_t>(std::min<size_t>(length, kUniversalNameMax)),
                               universal, kUniversalNameMax);
  universal[n] = '\0';

  AddPseudoColumns(connection);
  QXHANDLE collection = 0;
  if (QxCollectionOpen(db, db, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &collection,
                       nullptr, nullptr, nullptr, nullptr) != QX_NOERROR)
    return -1;
  {
    // The inner block closes the collection once both passes are done, before the time is taken.
    CollectionGuard guard(collection);
    // The class is tested as a set of bits, and the shared field bit is looked at first: a note
    // carrying it is not read as a form as well.
    ForEachDesignEntry(collection, [&](uint32_t id, uint16_t noteClass, const void* summary) {
      if (noteClass & QX_NOTE_CLASS_SHARED_FIELD)
        ReadSharedField(connection, id);
      else if (noteClass & QX_NOTE_CLASS_FORM)
        ReadFormColumns(connection, id, summary, nullptr);
    });
    ForEachDesignEntry(collection, [&](uint32_t id, uint16_t noteClass, const void* summary) {
      if (noteClass & QX_NOTE_CLASS_VIEW) ReadViewSchema(connection, id, summary, nullptr, nullptr,
                                                         kRefreshFullLoad);
    });
  }
  QXTIME now{};
  QxTimeNow(&now);
  uint16_t textLength = 0;
  if (QxTimeToText(nullptr, &kDesignTimeFormat, &now, connection->designTime, kDesignTimeSize,
                   &textLength) != QX_NOERROR)
    textLength = 0;
  // A failed conversion has set the length to 0, which leaves an empty text and no half-written
  // time. The minimum keeps the terminator inside the array when the text fills it.
  connection->designTime[std::min<size_t>(textLength, kDesignTimeSize - 1)] = '\0';
  AddTableEntry(connection, nullptr, universal, 0, kTableUniversal, 0, 0, 0);
  return 0;
}

// The index of the first live, loaded entry of that kind read from the design note, or -1.
int32_t LoadedEntryOf(ConnectionBlock* connection, uint8_t kind, uint32_t noteId) {
  // The answer is an index, not a pointer, because reading a note can append entries and move the
  // pool. EntryAtIndex turns it back into a pointer just before it is used.
  CacheWalk walk(connection, {PK_TABLES});
  if (!walk.ok()) return -1;
  return SearchLive<TableEntry>(walk.pool(PK_TABLES), [&](const TableEntry* t) {
    return t->tableKind == kind && t->designNoteId == noteId && t->loaded;
  });
}

// The index must come from a successful search; -1 is not handled here. This walk ends on return,
// so the pointer depends on the locks the caller still holds, as RefreshSchemaCache does around
// CollectDesignChanges.
TableEntry* EntryAtIndex(ConnectionBlock* connection, int32_t index) {
  CacheWalk walk(connection, {PK_TABLES});
  return walk.at<TableEntry>(PK_TABLES, static_cast<uint32_t>(index));
}

// A form whose columns no longer hold: its columns are marked deleted and the table stays
// announced, so that its next lookup reads it again into the same entry.
void UnloadForm(const CacheWalk& walk, uint32_t tableName) {
  // The loop goes on after a match, so every live, loaded form entry of that name is unloaded.
  // Entries that are not loaded are passed over, which makes a second call for the same name
  // harmless.
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    if (t->liveMark != kEntryLive || t->tableKind != kTableForm || t->tableName != tableName ||
        !t->loaded)
      continue;
    // The live mark is left alone, unlike in InvalidateFormEntry: the form can still be found by
    // name, and loaded 0 makes the next refresh of that table read it.
    t->loaded = 0;
    DeleteColumnsOf(walk, tableName);
  }
}

// Unloads every form that has a column referring to the shared field of that name.
void UnloadReferringForms(ConnectionBlock* connection, uint32_t fieldName) {
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS});
  if (!walk.ok()) return;
  // The tables are collected first because unloading changes the column entries being walked. The
  // set also unloads a form once when several of its columns refer to the field.
  std::set<uint32_t> tables;
  for (uint16_t i = 0; i < walk.count(PK_COLUMNS); ++i) {
    const ColumnEntry* c = walk.at<ColumnEntry>(PK_COLUMNS, i);
    // The live mark is deliberately not part of the test. A placeholder left by
    // AddSharedFieldColumn is marked deleted but has sharedReference 1, and it is the only trace
    // of a form waiting for a definition. Entries without a table name are the definitions
    // themselves.
    if (c->columnName == fieldName && c->sharedReference == 1 && c->tableName != kNameNone)
      tables.insert(static_cast<uint32_t>(c->tableName));
  }
  for (uint32_t table : tables) UnloadForm(walk, table);
}

// Works out both rights together. Level 4 with flag 0x0080 gives documents 1 and design 1; level 3
// with that flag alone gives 0 and 0, since there only 0x0400 counts. Levels below 3 and a failed
// query give neither right.
void AnswerRights(ConnectionBlock* connection) {
  uint32_t design = 0, documents = 0;
  if (IsLocalServerName(connection->server)) {
    design = documents = 1;
  } else {
    uint16_t level = 0, flags = 0;
    if (QxDbGetAccess(connection->databaseHandle, &level, &flags) != QX_NOERROR) level = 0;
    if (level == kAccessWriteOwn) {
      documents = (flags & kAccessFlagDocuments) ? 1 : 0;
    } else if (level == kAccessWriteAll) {
      documents = 1;
      design = (flags & kAccessFlagDesign) ? 1 : 0;
    } else if (level == kAccessDesign || level == kAccessManage) {
      design = documents = 1;
    }
  }
  connection->mayChangeDesign = design;
  connection->mayWriteDocuments = documents;
  // Remembers which database the answer belongs to. Until the handle changes, CanModifyDesign and
  // CanWriteDocuments do not ask again, even if the answer came from a failed query.
  connection->rightsDatabase = connection->databaseHandle;
}

}  // namespace

int16_t RefreshSchemaCache(ConnectionBlock* connection, TableEntry** entry, const char* name,
                           uint16_t mode) {
  if (!connection || !connection->databaseHandle) return -1;
  switch (mode) {
    case kRefreshFullLoad: {
      // Not used by name, but it keeps the pools locked until the load returns; the same goes for
      // the next two cases.
      CacheWalk pools = LockAllPools(connection);
      return FullLoad(connection);
    }
    case kRefreshDesignChanges: {
      CacheWalk pools = LockAllPools(connection);
      QXTIME since{};
      // The call takes the address of the text pointer and may move it, so it gets a local one
      // instead of the connection's array.
      const char* text = connection->designTime;
      if (QxTextToTime(nullptr, &kDesignTimeFormat, &text, kTimeTextReadMax, &since) !=
          QX_NOERROR)
        since = QXTIME{};  // no known design time: every design note is read again
      CollectDesignChanges(connection, &since);
      uint16_t length = 0;
      if (QxTimeToText(nullptr, &kDesignTimeFormat, &since, connection->designTime,
                       kDesignTimeSize, &length) != QX_NOERROR)
        length = 0;
      connection->designTime[std::min<size_t>(length, kDesignTimeSize - 1)] = '\0';
      return 0;
    }
    case kRefreshOneTable: {
      CacheWalk pools = LockAllPools(connection);
      if (!entry || !*entry) return -1;
      const TableEntry* table = *entry;
      if (table->loaded) return 0;
      // Kind and note id are copied before a reader runs, because reading can move the pool and
      // leave the table pointer stale. The reader gets entry itself, so that the caller's pointer
      // can be refreshed.
      uint8_t kind = table->tableKind;
      uint32_t noteId = table->designNoteId;
      if (kind == kTableForm) {
        ReadFormColumns(connection, noteId, nullptr, entry);
        return 0;
      }
      if (kind == kTablePlatformView) {
        ReadViewSchema(connection, noteId, nullptr, entry, nullptr, kRefreshOneTable);
        return 0;
      }
      return -1;
    }
    // No lock is taken here, since LoadPendingTables takes all of them itself.
    case kRefreshPendingViews:
    case kRefreshAllTables:
    case kRefreshDroppedObject:
      return LoadPendingTables(connection, name, mode);
    default:
      return -1;
  }
}

int16_t CollectDesignChanges(ConnectionBlock* connection, QXTIME* since) {
  QXTIME now{};
  QxTimeNow(&now);
  // Shared fields come first, so that forms read later in the same run copy the new definitions.
  const uint16_t classes[] = {QX_NOTE_CLASS_SHARED_FIELD, QX_NOTE_CLASS_FORM,
                              QX_NOTE_CLASS_VIEW};
  bool answered = false;
  QXTIME next = now;
  for (uint16_t noteClass : classes) {
    QXTIME until{};
    QXHANDLE table = 0;
    // A class the platform cannot answer for is skipped and the others are still asked.
    if (QxDbGetModifiedNoteTable(connection->databaseHandle, noteClass, since, &until, &table) !=
        QX_NOERROR)
      continue;
    PlatformBlock owned(table);
    // The time of the first class that answers is kept. The later classes are asked later; taking
    // their time could pass over a change made to an earlier class in between. The overlap only
    // means that some notes are read twice.
    if (!answered) next = until;
    answered = true;
    uint32_t id = 0;
    for (int first = 1; QxIdTableScan(table, first, &id); first = 0) {
      bool deleted = (id & QX_NOTE_ID_DELETED) != 0;
      // The deletion mark is a bit within the id, while the cache stores plain note ids. It has to
      // be removed before any comparison.
      uint32_t noteId = id & ~QX_NOTE_ID_DELETED;
      if (noteClass == QX_NOTE_CLASS_SHARED_FIELD) {
        // The old definition goes first, so that the one read now is the one in force.
        InvalidateSharedField(connection, noteId);
        if (!deleted) ReadSharedField(connection, noteId);
      } else if (noteClass == QX_NOTE_CLASS_FORM) {
        if (deleted) {
          InvalidateFormEntry(connection, noteId);
          continue;
        }
        // The search must precede the invalidation, because it finds only live entries and
        // InvalidateFormEntry marks this one deleted. The index kept from it lets the form be read
        // into its old slot. A form that is new or merely announced has no loaded entry and is
        // passed on without one.
        int32_t known = LoadedEntryOf(connection, kTableForm, noteId);
        if (known >= 0) {
          InvalidateFormEntry(connection, noteId);
          TableEntry* entry = EntryAtIndex(connection, known);
          ReadFormColumns(connection, noteId, nullptr, &entry);
        } else {
          ReadFormColumns(connection, noteId, nullptr, nullptr);
        }
      } else {
        if (deleted) {
          InvalidateViewEntry(connection, noteId);
          continue;
        }
        // Same order as for forms: find the slot, invalidate, then read into the slot.
        int32_t known = LoadedEntryOf(connection, kTablePlatformView, noteId);
        if (known >= 0) {
          InvalidateViewEntry(connection, noteId);
          TableEntry* entry = EntryAtIndex(connection, known);
          ReadViewSchema(connection, noteId, nullptr, &entry, nullptr, kRefreshDesignChanges);
        } else {
          ReadViewSchema(connection, noteId, nullptr, nullptr, nullptr, kRefreshDesignChanges);
        }
      }
    }
  }
  *since = next;
  return 0;
}

// Forms are completed only in mode kRefreshAllTables; announced platform views are handed to the
// view reader in every mode, together with name and mode. Returns 0 even when the pools cannot be
// locked.
int16_t LoadPendingTables(ConnectionBlock* connection, const char* name, uint16_t mode) {
  CacheWalk walk = LockAllPools(connection);
  if (!walk.ok()) return 0;
  // Tables the walk itself adds are not visited; deleted ones stay deleted.
  uint16_t total = walk.count(PK_TABLES);
  for (uint16_t i = 0; i < total; ++i) {
    const TableEntry* table = walk.at<TableEntry>(PK_TABLES, i);
    if (table->liveMark != kEntryLive || table->loaded) continue;
    uint32_t noteId = table->designNoteId;
    if (mode == kRefreshAllTables && table->tableKind == kTableForm) {
      TableEntry* entry = walk.at<TableEntry>(PK_TABLES, i);
      ReadFormColumns(connection, noteId, nullptr, &entry);
    }
    // The entry is fetched again through the walk, since reading a form above may have moved the
    // pool and made table stale.
    if (walk.at<TableEntry>(PK_TABLES, i)->tableKind == kTablePlatformView) {
      TableEntry* entry = walk.at<TableEntry>(PK_TABLES, i);
      ReadViewSchema(connection, noteId, nullptr, &entry, name, mode);
    }
  }
  return 0;
}

uint32_t CanModifyDesign(ConnectionBlock* connection) {
  if (!connection || !connection->databaseHandle) return 0;
  // One call to AnswerRights fills both rights, so whichever of the two questions comes first also
  // answers the other.
  if (connection->rightsDatabase != connection->databaseHandle) AnswerRights(connection);
  return connection->mayChangeDesign;
}

uint32_t CanWriteDocuments(ConnectionBlock* connection) {
  if (!connection || !connection->databaseHandle) return 0;
  if (connection->rightsDatabase != connection->databaseHandle) AnswerRights(connection);
  return connection->mayWriteDocuments;
}

// Also deletes a form that is only announced, as loaded is not tested. It stops at the first live
// match, and an unknown note id changes nothing and still gives 0.
int16_t InvalidateFormEntry(ConnectionBlock* connection, uint32_t designNoteId) {
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS});
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    if (t->liveMark != kEntryLive || t->tableKind != kTableForm ||
        t->designNoteId != designNoteId)
      continue;
    t->liveMark = kEntryDeleted;
    DeleteColumnsOf(walk, t->tableName);
    break;
  }
  return 0;
}

int16_t AddSharedFieldColumn(ConnectionBlock* connection, const char* formName,
                             const char* fieldName, uint16_t columnNumber) {
  // Every name is interned before the entry is appended, since interning may move the pools.
  // A null name counts as the empty one.
  InternedName form = InternName(connection, formName ? formName : "", kTableNameMax);
  InternedName field = InternName(connection, fieldName ? fieldName : "", kColumnNameMax);
  uint32_t table = form.written;
  uint32_t mappedTable = form.mapped;
  uint32_t column = field.written;
  uint32_t mappedColumn = field.mapped;

  // Opened only after both names are interned. The definition is kept as an index for the same
  // reason: the append below can move the column pool.
  CacheWalk walk(connection, {PK_COLUMNS});
  if (!walk.ok()) return -1;
  // Only a definition in force counts: an older or removed one would hand out stale attributes.
  int32_t definition = SearchLive<ColumnEntry>(walk.pool(PK_COLUMNS), [&](const ColumnEntry* c) {
    return c->columnName == column && c->tableName == kNameNone && c->sharedDefinition == 1;
  });
  auto* entry = static_cast<ColumnEntry*>(AllocCacheEntry(connection, PK_COLUMNS));
  if (!entry) return -1;
  entry->columnName = column;
  entry->tableName = table;
  entry->mappedTableName = mappedTable;
  entry->columnNumber = columnNumber;
  entry->sharedReference = 1;
  // Without a definition the entry stays as a placeholder. The deleted mark hides it from searches
  // for live entries, while its table name, column name and sharedReference let
  // UnloadReferringForms find the form once the definition appears.
  if (definition < 0) {
    entry->liveMark = kEntryDeleted;
    entry->itemName = entry->description = kNameNone;
    entry->defaultFormula = entry->validationFormula = entry->secondFormula = kNameNone;
    return -1;
  }
  // Fetched only now, after the append, so that both pointers refer to the pool where it currently
  // lies.
  const ColumnEntry* d = walk.at<ColumnEntry>(PK_COLUMNS, static_cast<uint32_t>(definition));
  entry->mappedName = mappedColumn;
  entry->itemName = d->itemName;
  entry->liveMark = d->liveMark;
  entry->sqlType = d->sqlType;
  entry->length = d->length;
  entry->scale = d->scale;
  entry->description = d->description;
  entry->updatable = d->updatable;
  entry->formColumn = d->formColumn;
  entry->spareFlag = d->spareFlag;
  entry->internal = d->internal;
  entry->defaultFormula = d->defaultFormula;
  entry->validationFormula = d->validationFormula;
  entry->secondFormula = d->secondFormula;
  entry->sharedNoteId = d->sharedNoteId;
  entry->computed = d->computed;
  entry->multiValue = d->multiValue;
  entry->currency = d->currency;
  entry->listFlags = d->listFlags;
  entry->fieldFlags = d->fieldFlags;
  entry->keywords = d->keywords;
  // The copy carries the definition's sharedNoteId, so this must be 0: otherwise
  // InvalidateSharedField, which searches by that id, could take the form's column for the
  // definition.
  entry->sharedDefinition = 0;
  return 0;
}

// Only the definition is marked here; the copies in the forms go when those forms are unloaded. A
// note id with no live definition has no effect.
int16_t InvalidateSharedField(ConnectionBlock* connection, uint32_t designNoteId) {
  uint32_t name = kNameNone;
  {
    CacheWalk walk(connection, {PK_COLUMNS});
    int32_t found = -1;
    if (walk.ok())
      found = SearchLive<ColumnEntry>(walk.pool(PK_COLUMNS), [&](const ColumnEntry* c) {
        return c->sharedNoteId == designNoteId && c->sharedDefinition == 1;
      });
    if (found >= 0) {
      ColumnEntry* c = walk.at<ColumnEntry>(PK_COLUMNS, static_cast<uint32_t>(found));
      c->liveMark = kEntryDeleted;
      // The name is carried out of the block because the walk closes there, before
      // UnloadReferringForms opens its own on two pools.
      name = c->columnName;
    }
  }
  if (name != kNameNone) UnloadReferringForms(connection, name);
  return 0;
}

// Serves forms read before the definition existed: their column is a placeholder, the unload
// clears the form, and its next read finds the definition and copies it. Without a live definition
// nothing is unloaded, as a new read would only yield the placeholder again.
void ReviveSharedFieldColumns(ConnectionBlock* connection, const char* sharedFieldName) {
  uint32_t name = CacheNameId(connection, sharedFieldName, kColumnNameMax);
  {
    CacheWalk walk(connection, {PK_COLUMNS});
    bool defined =
        walk.ok() && SearchLive<ColumnEntry>(walk.pool(PK_COLUMNS), [&](const ColumnEntry* c) {
          return c->columnName == name && c->sharedDefinition == 1;
        }) >= 0;
    if (!defined) return;
  }
  UnloadReferringForms(connection, name);
}

// Takes no action: the status is neither stored nor passed on, and the caller simply continues.
void ReportSchemaReadFailure(ConnectionBlock* connection, uint16_t status) {
  (void)connection;
  (void)status;
}
