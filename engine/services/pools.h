// Entry pools: growable blocks of fixed-size entries, or byte areas for name texts.
//
// Members are addressed by byte offset from the pool's base, so the block may move when it
// grows; entry i lies at i x entrySize. A pool only grows; entries are never moved or reused.
// The connection keeps its eleven pools (kinds 0-10) as a table of descriptors in a block of
// their own; the statement's pools (kinds 11-19) are descriptors inside the StatementBlock.
//
// Counts and capacities are 16-bit: a pool never holds more than 65535 entries, and growth
// past that fails like an allocation failure instead of wrapping.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"

struct ConnectionBlock;
struct StatementBlock;

enum PoolKind : uint16_t {
  PK_TABLES = 0,
  PK_COLUMNS = 1,
  PK_INDEXES = 2,
  PK_INDEX_KEYS = 3,
  PK_VIEWS = 4,
  PK_TABLE_ALIASES = 5,
  PK_IMPLICIT_COLUMNS = 6,
  PK_DEPENDENCIES = 7,
  PK_NAME_TEXT = 8,
  PK_NAME_BUCKETS = 9,
  PK_NAME_CHAIN = 10,
  PK_STMT_NAME_TEXT = 11,
  PK_STMT_NAME_BUCKETS = 12,
  PK_STMT_NAME_CHAIN = 13,
  PK_NODES = 14,
  PK_COLUMN_REFS = 15,
  PK_PLAN_16 = 16,
  PK_PLAN_17 = 17,
  PK_PLAN_18 = 18,
  PK_PLAN_19 = 19,
};

constexpr uint16_t kConnectionPoolCount = 11;
constexpr uint16_t kPoolKindCount = 20;

// Entry sizes in bytes. They are the records' sizes on the 32-bit target and set the pools'
// limits (the node arena's 2600 nodes, for instance), so they are kept apart from sizeof.
constexpr uint16_t kTableEntrySize = 29;
constexpr uint16_t kColumnEntrySize = 102;
constexpr uint16_t kIndexEntrySize = 26;
constexpr uint16_t kIndexKeyEntrySize = 15;
constexpr uint16_t kViewEntrySize = 32;
constexpr uint16_t kTableAliasEntrySize = 23;
constexpr uint16_t kImplicitColumnEntrySize = 15;
constexpr uint16_t kDependencyEntrySize = 13;
constexpr uint16_t kNameBucketSize = 4;
constexpr uint16_t kNameChainSize = 8;
constexpr uint16_t kTreeNodeSize = 37;
constexpr uint16_t kColumnRefInfoSize = 46;
constexpr uint16_t kPlan16EntrySize = 21;
constexpr uint16_t kPlan17EntrySize = 21;
constexpr uint16_t kPlan18EntrySize = 98;
constexpr uint16_t kPlan19EntrySize = 34;

constexpr uint32_t kBucketEmpty = 65535;
constexpr uint32_t kMaxPoolEntries = 65535;

struct EntryPool {
  uint16_t kind;
  MemHandle block;     // 0 while the pool has no storage
  uint8_t* base;       // the storage; refreshed by every lock and growth, kept while it lives
  uint16_t lockCount;
  uint32_t state;      // 1 from creation until release
  uint32_t size;       // storage bytes
  uint16_t entrySize;  // 0 makes the pool a byte area
  uint32_t used;       // bytes in use: the offset of the next free entry
  uint16_t capacity;   // size / entrySize
  uint16_t count;      // entries added
  uint16_t growStep;   // 0: growth takes the kind's step
  uint16_t cursor;     // the entry the last lookup found
  uint32_t finalWord;
};

// The PoolKind table: entry size, initial size and growth step per kind (step 0 for the kinds
// whose callers always state the new size).
struct PoolKindInfo {
  uint16_t entrySize;
  uint32_t initialSize;
  uint32_t growStep;
};
PoolKindInfo GetPoolKindInfo(uint16_t kind);

// The table-entry pool's initial size and step follow MaxRels x 29 of the last connect, for
// every connection of the process.
void SetTablePoolSizes(uint16_t maxRels);

int CreateEntryPool(ConnectionBlock* connection, StatementBlock* statement, EntryPool* pool,
                    const uint16_t& kind, const uint32_t& initialSize, const uint16_t& entrySize);
int FreeEntryPool(ConnectionBlock* connection, StatementBlock* statement, EntryPool* pool);
EntryPool* LockEntryPool(EntryPool* table, uint16_t n);
void UnlockEntryPool(EntryPool* table, uint16_t n);
// newSize is the new total size; 0 asks for the kind's step. On failure posts 23001 on the
// connection's current statement and jumps to the common recovery point.
MemHandle GrowEntryPool(ConnectionBlock* connection, EntryPool* pool, uint32_t newSize);
// Adds one entry the usual way (growing by `growSize` bytes, or the kind's step when 0) and
// returns its byte offset; the new entry reads as zeros. Fails like GrowEntryPool, also when
// the pool already holds 65535 entries.
uint32_t AddPoolEntry(ConnectionBlock* connection, EntryPool* pool, uint32_t growSize);

inline uint8_t* PoolEntryAt(EntryPool* pool, uint32_t index) {
  return pool->base + static_cast<uint32_t>(index) * pool->entrySize;
}

// The connection's descriptor table. Locks nest: the pointer is stored at the first lock and
// cleared at the last unlock.
EntryPool* LockPoolTable(ConnectionBlock* connection);
void UnlockPoolTable(ConnectionBlock* connection);

// Gives the connection a new, zeroed descriptor table, not locked; false (nothing changed) when
// memory is short. FreePoolTable frees the table block and forgets its locks; the pools it
// describes are freed before (ReleaseSchemaCache).
bool AllocPoolTable(ConnectionBlock* connection);
void FreePoolTable(ConnectionBlock* connection);

// Creates or frees the eleven connection pools; 0 or -1 (23002 or 23001 posted).
int CreateConnectionPools(ConnectionBlock* connection);
void FreeConnectionPools(ConnectionBlock* connection);
