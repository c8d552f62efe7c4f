// Direct walks of the schema cache's pools, for the loader and the schema readers, which mark
// entries deleted and search them by fields the lookups of schema.h do not offer.
//
// A walk holds the pool table and its pools locked for a scope and works with entry indexes:
// any append may move a pool, so an entry's address is taken again after every call that can
// add to the cache.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/services/pools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

class CacheWalk {
 public:
  CacheWalk(ConnectionBlock* connection, std::initializer_list<uint16_t> pools)
      : connection_(connection), table_(connection ? LockPoolTable(connection) : nullptr) {
    if (!table_) return;
    for (uint16_t n : pools) {
      if (count_ == kMaxLocked) break;
      LockEntryPool(table_, n);
      locked_[count_++] = n;
    }
  }
  ~CacheWalk() {
    if (!table_) return;
    while (count_ > 0) UnlockEntryPool(table_, locked_[--count_]);
    UnlockPoolTable(connection_);
  }
  CacheWalk(const CacheWalk&) = delete;
  CacheWalk& operator=(const CacheWalk&) = delete;

  bool ok() const { return table_ != nullptr; }
  EntryPool* pool(uint16_t n) const { return &table_[n]; }
  uint16_t count(uint16_t n) const { return table_ && table_[n].base ? table_[n].count : 0; }
  template <class Entry>
  Entry* at(uint16_t n, uint32_t index) const {
    return reinterpret_cast<Entry*>(PoolEntryAt(&table_[n], index));
  }

 private:
  static constexpr int kMaxLocked = 11;
  ConnectionBlock* connection_;
  EntryPool* table_;
  uint16_t locked_[kMaxLocked] = {};
  int count_ = 0;
};

template <class Entry>
Entry* EntryAt(EntryPool* pool, uint32_t index) {
  return reinterpret_cast<Entry*>(PoolEntryAt(pool, index));
}

// The first live entry from `from` on that match accepts; -1 when none.
template <class Entry, class Match>
int32_t SearchLive(EntryPool* pool, Match match, uint32_t from = 0) {
  if (!pool->base) return -1;
  for (uint32_t i = from; i < pool->count; ++i) {
    const Entry* entry = EntryAt<Entry>(pool, i);
    if (entry->liveMark == kEntryLive && match(entry)) return static_cast<int32_t>(i);
  }
  return -1;
}

// The entry at the cursor when it matches, else the first live match (which becomes the
// cursor); -1 when none. A deleted entry at the cursor does not answer: after a drop and a
// re-creation of the same name with no search in between it still sits there, and answering
// from it would report the dropped object.
template <class Entry, class Match>
int32_t CursorOrSearch(EntryPool* pool, Match match) {
  if (pool->base && pool->cursor < pool->count) {
    const Entry* entry = EntryAt<Entry>(pool, pool->cursor);
    if (entry->liveMark == kEntryLive && match(entry)) return pool->cursor;
  }
  int32_t found = SearchLive<Entry>(pool, match);
  if (found >= 0) pool->cursor = static_cast<uint16_t>(found);
  return found;
}

// Marks deleted every live column of the table of that name (the walk holds PK_COLUMNS).
inline void DeleteColumnsOf(const CacheWalk& walk, uint32_t tableName) {
  for (uint16_t k = 0; k < walk.count(PK_COLUMNS); ++k) {
    ColumnEntry* c = walk.at<ColumnEntry>(PK_COLUMNS, k);
    if (c->liveMark == kEntryLive && c->tableName == tableName) c->liveMark = kEntryDeleted;
  }
}

// Marks deleted every live key of the index of that name (the walk holds PK_INDEX_KEYS).
inline void DeleteKeysOf(const CacheWalk& walk, uint32_t indexName) {
  for (uint16_t k = 0; k < walk.count(PK_INDEX_KEYS); ++k) {
    IndexKeyEntry* key = walk.at<IndexKeyEntry>(PK_INDEX_KEYS, k);
    if (key->liveMark == kEntryLive && key->indexName == indexName) key->liveMark = kEntryDeleted;
  }
}

// The index of a TableEntry in the tables pool, or kNameNone for a pointer that is not one of
// the pool's entries (one kept across a growth of the pool).
inline uint32_t EntryIndex(ConnectionBlock* connection, const TableEntry* entry) {
  CacheWalk walk(connection, {PK_TABLES});
  if (!walk.ok() || !entry) return kNameNone;
  EntryPool* pool = walk.pool(PK_TABLES);
  if (!pool->base) return kNameNone;
  uintptr_t offset = reinterpret_cast<uintptr_t>(entry) - reinterpret_cast<uintptr_t>(pool->base);
  if (reinterpret_cast<uintptr_t>(entry) < reinterpret_cast<uintptr_t>(pool->base) ||
      offset >= pool->used || offset % kTableEntrySize != 0)
    return kNameNone;
  return static_cast<uint32_t>(offset / kTableEntrySize);
}

// The name of the table at that index of the tables pool.
inline std::string TableNameOf(ConnectionBlock* connection, uint32_t index) {
  CacheWalk walk(connection, {PK_TABLES});
  uint32_t name = walk.at<TableEntry>(PK_TABLES, index)->tableName;
  const char* text = GetIdentifierText(connection, name);
  return text ? std::string(text) : std::string();
}

// Marks deleted every live table of that name with its columns (the walk holds PK_TABLES and
// PK_COLUMNS).
inline void DeleteTablesNamed(const CacheWalk& walk, uint32_t name) {
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    if (t->liveMark != kEntryLive || t->tableName != name) continue;
    t->liveMark = kEntryDeleted;
    DeleteColumnsOf(walk, name);
  }
}

// ---- Names as the cache keeps them: cut to `max` characters (max is at most kTableNameMax;
// the cut is made in a copy, since the caller's text may be another pool's name, which must
// not change under its hash) and interned in the connection's pool.

// The identifier of the cut name; kNameNone for a null name.
uint32_t CacheNameId(ConnectionBlock* connection, const char* name, uint32_t max);

// The cut name interned as written, then mapped (see MapIdentifierChars); both kNameNone for
// a null name.
struct InternedName {
  uint32_t written;
  uint32_t mapped;
  bool needsMapping;
};
InternedName InternName(ConnectionBlock* connection, const char* name, uint32_t max);
