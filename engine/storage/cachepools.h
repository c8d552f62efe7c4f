// Direct walks of the schema cache's pools, for the loader and the schema readers, which mark
// entries deleted and search them by fields the lookups of schema.h do not offer.
//
// A walk holds the pool table and its pools locked for a scope and works with entry indexes:
// any append may move a pool, so an entry's address is taken again after every call that can
// add to the cache.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/cli/blocks.h"
#include "engine/services/pools.h"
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

// The connection's identifier of a text, interned (a cut copy for names; see schema.h).
uint32_t CacheNameId(ConnectionBlock* connection, const char* name, uint32_t max);
