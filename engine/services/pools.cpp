// Entry pools and the PoolKind table (see pools.h).
#include "engine/services/pools.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"

namespace {

// Rows stand in PoolKind order, because GetPoolKindInfo indexes the table by kind; each gives
// entry size, initial bytes and growth step. Initial sizes are whole multiples of the entry size:
// 25500 / 102 gives 250 columns, 96200 / 37 gives 2600 nodes. The two rows with entry size 0 are
// byte areas.
constexpr PoolKindInfo kPoolKinds[kPoolKindCount] = {
    {kTableEntrySize, 0, 0},  // sizes follow the last connect's MaxRels
    {kColumnEntrySize, 25500, 25500},
    {kIndexEntrySize, 1300, 1300},
    {kIndexKeyEntrySize, 1500, 1500},
    {kViewEntrySize, 1600, 1600},
    {kTableAliasEntrySize, 690, 690},
    {kImplicitColumnEntrySize, 150, 150},
    {kDependencyEntrySize, 143, 143},
    {0, 5120, 1024},
    {kNameBucketSize, 1204, 40},
    {kNameChainSize, 7200, 240},
    {0, 2048, 0},
    {kNameBucketSize, 804, 0},
    {kNameChainSize, 4800, 0},
    {kTreeNodeSize, 96200, 0},
    {kColumnRefInfoSize, 89700, 0},
    {kPlan16EntrySize, 4200, 0},
    {kPlan17EntrySize, 4200, 0},
    {kPlan18EntrySize, 3920, 0},
    {kPlan19EntrySize, 340, 0},
};

// Process-wide, rewritten by every connect.
uint32_t g_tablePoolInitialSize = 0;
uint16_t g_tablePoolStep = 0;

// Whole entries that fit, rounded down and capped at 65535 so that the result fits 16 bits. A byte
// area gets 0, which also avoids dividing by zero.
uint16_t CapacityOf(uint32_t size, uint16_t entrySize) {
  if (size == 0 || entrySize == 0) return 0;
  uint32_t capacity = size / entrySize;
  return static_cast<uint16_t>(capacity > kMaxPoolEntries ? kMaxPoolEntries : capacity);
}

// Callers go on as if growth had succeeded, so this must not return. Without a current statement
// the error goes to the connection's area.
[[noreturn]] void FailGrowth(ConnectionBlock* connection) {
  PostError(nullptr, connection, connection ? connection->currentStatement : nullptr, 1,
            MSG_INSUFFICIENT_MEMORY, "");
  JumpToRecoveryPoint(RP_COMMON, -1);
}

}  // namespace

PoolKindInfo GetPoolKindInfo(uint16_t kind) {
  // An unknown kind reads as a byte area with step 0, so a growth that relies on its step fails.
  if (kind >= kPoolKindCount) return PoolKindInfo{0, 0, 0};
  PoolKindInfo info = kPoolKinds[kind];
  if (kind == PK_TABLES) {
    info.initialSize = g_tablePoolInitialSize;
    info.growStep = g_tablePoolStep;
  }
  return info;
}

// With maxRels 100 the pool starts at 2900 bytes and grows by 2900. Pools that already exist keep
// their size, but their next growth by the kind's step uses the new value.
void SetTablePoolSizes(uint16_t maxRels) {
  g_tablePoolInitialSize = static_cast<uint32_t>(maxRels) * kTableEntrySize;
  g_tablePoolStep = static_cast<uint16_t>(g_tablePoolInitialSize);
}

int CreateEntryPool(ConnectionBlock* connection, StatementBlock* statement, EntryPool* pool,
                    const uint16_t& kind, const uint32_t& initialSize, const uint16_t& entrySize) {
  // A pool that has storage is left as it is and counts as success, so a repeated call loses no
  // entries.
  if (pool->block) return 0;
  MemHandle block = 0;
  // With initial size 0 the pool is set up without a block; GrowEntryPool allocates its first
  // storage.
  if (initialSize > 0) {
    block = AllocMemHandle(kMemFlagsMovableZeroed, initialSize);
    if (!block) {
      PostError(nullptr, connection, statement, 1, MSG_INSUFFICIENT_MEMORY, "");
      return -1;
    }
  }
  pool->kind = kind;
  pool->block = block;
  pool->base = nullptr;
  pool->lockCount = 0;
  pool->state = 1;
  pool->size = initialSize;
  pool->entrySize = entrySize;
  pool->used = 0;
  pool->capacity = CapacityOf(initialSize, entrySize);
  pool->count = 0;
  pool->cursor = 0;
  pool->finalWord = 0;
  // New storage is zero-filled, and 0 is not the empty mark, so every bucket has to be set to
  // 65535 before the first lookup.
  if (block && (kind == PK_NAME_BUCKETS || kind == PK_STMT_NAME_BUCKETS)) {
    uint32_t* buckets = static_cast<uint32_t*>(LockMemHandle(block));
    for (uint32_t i = 0; i < pool->capacity; ++i) buckets[i] = kBucketEmpty;
    UnlockMemHandle(block);
  }
  return 0;
}

// Kind and growStep survive the wipe, since CreateEntryPool never sets growStep. The entry size
// becomes 0, so AddPoolEntry refuses the pool until it is created again.
int FreeEntryPool(ConnectionBlock*, StatementBlock*, EntryPool* pool) {
  FreeMemHandleVar(&pool->block);
  uint16_t kind = pool->kind;
  uint16_t growStep = pool->growStep;
  std::memset(pool, 0, sizeof *pool);
  pool->kind = kind;
  pool->growStep = growStep;
  return 0;
}

EntryPool* LockEntryPool(EntryPool* table, uint16_t n) {
  EntryPool* pool = &table[n];
  ++pool->lockCount;
  // A pool without storage gets a null base here, as handle 0 names no block.
  pool->base = static_cast<uint8_t*>(LockMemHandle(pool->block));
  return pool;
}

void UnlockEntryPool(EntryPool* table, uint16_t n) {
  EntryPool* pool = &table[n];
  if (pool->lockCount > 0) --pool->lockCount;
  UnlockMemHandle(pool->block);
}

MemHandle GrowEntryPool(ConnectionBlock* connection, EntryPool* pool, uint32_t newSize) {
  if (newSize == 0) {
    // The pool's own step goes before the kind's. A column pool of 25500 bytes without its own
    // step grows to 51000, which raises its capacity from 250 to 500.
    uint32_t step = pool->growStep ? pool->growStep : GetPoolKindInfo(pool->kind).growStep;
    newSize = pool->size + step;
  }
  // A pool that cannot get larger (no step for its kind, or a size that would overflow) fails
  // like an exhausted heap rather than pretending to have grown.
  if (newSize <= pool->size) FailGrowth(connection);
  MemHandle block = pool->block ? ReallocMemHandle(pool->block, newSize, kMemFlagsMovableZeroed)
                                : AllocMemHandle(kMemFlagsMovableZeroed, newSize);
  if (!block) FailGrowth(connection);
  // The descriptor changes only once the new block exists, so a failed growth leaves the pool
  // usable. After a success the storage may have moved: pointers into it are stale, byte offsets
  // still hold.
  pool->size = newSize;
  pool->block = block;
  pool->base = static_cast<uint8_t*>(LockMemHandle(block));
  if (pool->entrySize > 0) pool->capacity = CapacityOf(newSize, pool->entrySize);
  return block;
}

uint32_t AddPoolEntry(ConnectionBlock* connection, EntryPool* pool, uint32_t growSize) {
  // Byte areas have no entries to add. Stopping at 65535 keeps the 16-bit count from wrapping to
  // 0.
  if (pool->entrySize == 0 || pool->count >= kMaxPoolEntries) FailGrowth(connection);
  uint32_t offset = pool->used;
  if (static_cast<uint32_t>(pool->count) + 1 > pool->capacity) {
    GrowEntryPool(connection, pool, growSize ? pool->size + growSize : 0);
    // A growSize smaller than one entry may add no room: 25510 / 102 is still 250.
    if (static_cast<uint32_t>(pool->count) + 1 > pool->capacity) FailGrowth(connection);
  }
  ++pool->count;
  pool->used += pool->entrySize;
  // The base can still be null if the pool was created with storage but never locked or grown.
  // This leaves lockCount alone.
  if (!pool->base) pool->base = static_cast<uint8_t*>(LockMemHandle(pool->block));
  return offset;
}

EntryPool* LockPoolTable(ConnectionBlock* connection) {
  // Only the first lock fetches the address; nested locks share it. A failed lock is not counted.
  if (!connection->poolTablePointer) {
    connection->poolTablePointer = static_cast<EntryPool*>(LockMemHandle(connection->poolTable));
    if (!connection->poolTablePointer) return nullptr;
  }
  ++connection->poolTableLocks;
  return connection->poolTablePointer;
}

void UnlockPoolTable(ConnectionBlock* connection) {
  if (!connection->poolTablePointer) return;
  if (connection->poolTableLocks > 0) --connection->poolTableLocks;
  if (connection->poolTableLocks == 0) {
    UnlockMemHandle(connection->poolTable);
    connection->poolTablePointer = nullptr;
  }
}

// The zeroed descriptors have block 0, which is what lets CreateEntryPool fill them. The old
// handle is overwritten, not freed, so an earlier table must be released first.
bool AllocPoolTable(ConnectionBlock* connection) {
  MemHandle block =
      AllocMemHandle(kMemFlagsMovableZeroed, kConnectionPoolCount * sizeof(EntryPool));
  if (!block) return false;
  connection->poolTable = block;
  connection->poolTablePointer = nullptr;
  connection->poolTableLocks = 0;
  return true;
}

void FreePoolTable(ConnectionBlock* connection) {
  FreeMemHandleVar(&connection->poolTable);
  connection->poolTablePointer = nullptr;
  connection->poolTableLocks = 0;
}

int CreateConnectionPools(ConnectionBlock* connection) {
  EntryPool* table = LockPoolTable(connection);
  if (!table) {
    PostError(nullptr, connection, nullptr, 1, MSG_FAILURE_TO_LOCK_MEMORY, "");
    return -1;
  }
  int result = 0;
  // A failed pool does not end the loop: the others are still created and the result is -1. They
  // stay allocated until FreeConnectionPools runs.
  for (uint16_t kind = 0; kind < kConnectionPoolCount; ++kind) {
    PoolKindInfo info = GetPoolKindInfo(kind);
    if (CreateEntryPool(connection, nullptr, &table[kind], kind, info.initialSize,
                        info.entrySize) != 0)
      result = -1;
  }
  UnlockPoolTable(connection);
  return result;
}

// Must run before FreePoolTable, since the descriptors hold the only handles this code keeps to
// the pools' blocks. Pools without storage are skipped, so it also works after a partly failed
// creation.
void FreeConnectionPools(ConnectionBlock* connection) {
  EntryPool* table = LockPoolTable(connection);
  if (!table) return;
  for (uint16_t kind = 0; kind < kConnectionPoolCount; ++kind)
    if (table[kind].block) FreeEntryPool(connection, nullptr, &table[kind]);
  UnlockPoolTable(connection);
}
