// Entry pools: creation, growth, the 16-bit limits and the failure jump.
#include "engine/services/pools.h"

#include <cstring>

#include "engine/services/recovery.h"
#include "tests/engine_fixture.h"

namespace {

// Exercises entry pools directly: creating one, growing it, filling it to its 16-bit limits and
// failing to grow it. Each test works on the fixture's pool with the connection and statement
// behind the inherited dbc and stmt handles. Entries are added with the pool locked, and are
// addressed as offsets from pool.base. Growth that fails returns no code: it posts a diagnostic
// and jumps, so those calls run inside RunArmed, which answers false when a jump landed. TearDown
// frees the pool before the inherited teardown runs.
class PoolsTest : public HandlesTest {
 protected:
  ConnectionBlock* connection() { return ConnectionOf(dbc); }
  StatementBlock* statement() { return StatementOf(stmt); }
  void TearDown() override {
    FreeEntryPool(nullptr, nullptr, &pool);
    HandlesTest::TearDown();
  }
  // Zeroed at the start, because TearDown frees it even after a test that never created a pool,
  // such as KindTableSizes.
  EntryPool pool{};
};

TEST_F(PoolsTest, CreateKeepsAnExistingBlockAndEmptySizeMakesNone) {
  const uint16_t kind = PK_COLUMNS, entry = kColumnEntrySize;
  const uint32_t size = 25500;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, size, entry), 0);
  // Capacity is the byte size divided by the entry size: 25500 / 102 = 250.
  EXPECT_EQ(pool.capacity, 250);
  EXPECT_EQ(pool.state, 1u);
  MemHandle block = pool.block;
  static_cast<char*>(LockMemHandle(block))[0] = 'k';
  // 100 bytes would not hold even one 102-byte entry, so a pool made anew would show a different
  // size and capacity. The second call still answers 0 and leaves block, size and contents alone.
  const uint32_t other = 100;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, other, entry), 0);
  EXPECT_EQ(pool.block, block);
  EXPECT_EQ(pool.size, size);
  EXPECT_EQ(static_cast<char*>(LockMemHandle(block))[0], 'k');

  EntryPool empty{};
  const uint32_t zero = 0;
  // A zero size is a success without an allocation: state becomes 1 as for a real pool, so only
  // the zero block tells the two apart.
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &empty, kind, zero, entry), 0);
  EXPECT_EQ(empty.block, 0u);
  EXPECT_EQ(empty.capacity, 0);
  EXPECT_EQ(empty.state, 1u);
}

TEST_F(PoolsTest, BucketPoolsStartEmpty) {
  PoolKindInfo info = GetPoolKindInfo(PK_NAME_BUCKETS);
  const uint16_t kind = PK_NAME_BUCKETS;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, info.initialSize, info.entrySize), 0);
  ASSERT_EQ(pool.capacity, 301);
  auto* buckets = static_cast<uint32_t*>(LockMemHandle(pool.block));
  // Creation has to fill all 1204 / 4 = 301 slots with the empty marker, since a slot's content
  // alone says whether it is in use.
  for (int i = 0; i < 301; ++i) ASSERT_EQ(buckets[i], kBucketEmpty) << i;
}

TEST_F(PoolsTest, KindTableSizes) {
  // Sizes and steps are in bytes, so PK_NAME_BUCKETS grows by 40 / 4 = 10 slots at a time. A step
  // of 0 marks a kind without default growth, and an entry size of 0 appears only on the text
  // kinds.
  struct Row { uint16_t kind, entrySize; uint32_t initialSize, step; } rows[] = {
      {PK_COLUMNS, 102, 25500, 25500}, {PK_INDEXES, 26, 1300, 1300},
      {PK_INDEX_KEYS, 15, 1500, 1500},  {PK_VIEWS, 32, 1600, 1600},
      {PK_TABLE_ALIASES, 23, 690, 690}, {PK_IMPLICIT_COLUMNS, 15, 150, 150},
      {PK_DEPENDENCIES, 13, 143, 143},  {PK_NAME_TEXT, 0, 5120, 1024},
      {PK_NAME_BUCKETS, 4, 1204, 40},   {PK_NAME_CHAIN, 8, 7200, 240},
      {PK_STMT_NAME_TEXT, 0, 2048, 0},  {PK_STMT_NAME_BUCKETS, 4, 804, 0},
      {PK_STMT_NAME_CHAIN, 8, 4800, 0}, {PK_NODES, 37, 96200, 0},
      {PK_COLUMN_REFS, 46, 89700, 0},   {PK_PLAN_16, 21, 4200, 0},
      {PK_PLAN_17, 21, 4200, 0},        {PK_PLAN_18, 98, 3920, 0},
      {PK_PLAN_19, 34, 340, 0},
  };
  for (const Row& r : rows) {
    PoolKindInfo info = GetPoolKindInfo(r.kind);
    EXPECT_EQ(info.entrySize, r.entrySize) << r.kind;
    EXPECT_EQ(info.initialSize, r.initialSize) << r.kind;
    EXPECT_EQ(info.growStep, r.step) << r.kind;
  }
}

TEST_F(PoolsTest, TablePoolFollowsTheLastConnect) {
  SetTablePoolSizes(5);
  PoolKindInfo info = GetPoolKindInfo(PK_TABLES);
  // Each table takes 29 bytes: 5 * 29 = 145 here, and 20 * 29 = 580 after the later call.
  EXPECT_EQ(info.initialSize, 145u);
  const uint16_t kind = PK_TABLES;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, info.initialSize, info.entrySize), 0);
  EXPECT_EQ(pool.capacity, 5);
  // A size of 0 asks for growth by the kind's own step, here another 145 bytes.
  GrowEntryPool(connection(), &pool, 0);
  EXPECT_EQ(pool.size, 290u);
  EXPECT_EQ(pool.capacity, 10);
  SetTablePoolSizes(20);
  EXPECT_EQ(GetPoolKindInfo(PK_TABLES).initialSize, 580u);
}

TEST_F(PoolsTest, GrowthKeepsEntriesAndZeroesTheTail) {
  const uint16_t kind = PK_INDEXES, entry = kIndexEntrySize;
  const uint32_t size = 1300;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, size, entry), 0);
  LockEntryPool(&pool, 0);
  for (int i = 0; i < 50; ++i) {
    // The offset stays meaningful if growth moves the block, whereas a pointer would not;
    // pool.base is therefore read again on every pass.
    uint32_t offset = AddPoolEntry(connection(), &pool, 0);
    EXPECT_EQ(offset, static_cast<uint32_t>(i) * entry);
    std::memset(pool.base + offset, 'a' + i % 26, entry);
  }
  EXPECT_EQ(pool.size, 1300u);
  // 50 entries of 26 bytes fill the 1300 bytes exactly, so this one adds a step of 1300 while the
  // pool is locked.
  uint32_t offset = AddPoolEntry(connection(), &pool, 0);  // the 51st grows the pool
  EXPECT_EQ(pool.size, 2600u);
  EXPECT_EQ(pool.capacity, 100);
  EXPECT_EQ(pool.count, 51);
  for (int i = 0; i < 50; ++i)
    for (int b = 0; b < entry; ++b) ASSERT_EQ(PoolEntryAt(&pool, i)[b], 'a' + i % 26);
  // Starts at the new entry, offset 50 * 26 = 1300, so both that entry and the unused room behind
  // it must be zero.
  for (uint32_t b = offset; b < pool.size; ++b) ASSERT_EQ(pool.base[b], 0) << b;
  UnlockEntryPool(&pool, 0);
  EXPECT_EQ(pool.lockCount, 0);
}

TEST_F(PoolsTest, FailedGrowthPostsOnTheCurrentStatementAndJumps) {
  const uint16_t kind = PK_VIEWS, entry = kViewEntrySize;
  const uint32_t size = 1600;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, size, entry), 0);
  MemHandle block = pool.block;
  // Set only after the pool exists, so that the failure falls on the growth and not on the
  // creation.
  SetMemHandleFailure(1);
  RecoveryJump landing{};
  bool completed = RunArmed(RP_COMMON, [&] { GrowEntryPool(connection(), &pool, 0); }, &landing);
  EXPECT_FALSE(completed);
  EXPECT_EQ(landing.point, RP_COMMON);
  EXPECT_EQ(landing.value, -1);
  EXPECT_EQ(pool.block, block);
  EXPECT_EQ(pool.size, 1600u);
  // GrowEntryPool was given only the connection, yet the message is read from the statement.
  Diag d = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(d.rc, SQL_SUCCESS);
  EXPECT_EQ(d.native, 23001);
  EXPECT_EQ(d.text, std::string(kDriverPrefix) + "Insufficient memory");
}

TEST_F(PoolsTest, CountsNeverWrapPastSixtyFiveThousand) {
  const uint16_t kind = PK_STMT_NAME_BUCKETS, entry = 4;
  const uint32_t size = 4 * 65000;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, size, entry), 0);
  // A size that would hold more than 65535 entries still reports 65535.
  GrowEntryPool(connection(), &pool, 4 * 70000);
  // The block has room for 70000 entries; cut to 16 bits that would read 4464, so the capacity is
  // held at 65535 instead.
  EXPECT_EQ(pool.capacity, 65535);
  LockEntryPool(&pool, 0);
  for (uint32_t i = 0; i < 65535; ++i) AddPoolEntry(connection(), &pool, 0);
  EXPECT_EQ(pool.count, 65535);
  // The block still has room, but one more entry would wrap the 16-bit count to 0. The call jumps
  // and leaves the count as it was.
  bool completed = RunArmed(RP_COMMON, [&] { AddPoolEntry(connection(), &pool, 0); });
  EXPECT_FALSE(completed);
  EXPECT_EQ(pool.count, 65535);
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).native, 23001);
}

TEST_F(PoolsTest, StatementPoolsGrowOnlyBySizesTheirCallersGive) {
  const uint16_t kind = PK_NODES, entry = kTreeNodeSize;
  const uint32_t size = 37;
  ASSERT_EQ(CreateEntryPool(connection(), nullptr, &pool, kind, size, entry), 0);
  // PK_NODES has a step of 0, so a request for default growth ends in the jump with the single
  // 37-byte node's pool unchanged.
  EXPECT_FALSE(RunArmed(RP_COMMON, [&] { GrowEntryPool(connection(), &pool, 0); }));
  EXPECT_EQ(pool.size, 37u);
  // The argument is the new total size, not an increment: 5217 / 37 = 141 entries.
  GrowEntryPool(connection(), &pool, 37 + 5180);
  EXPECT_EQ(pool.capacity, 141);
}

TEST_F(PoolsTest, PoolTableLocksNestAndConnectionPoolsAreMade) {
  // The expected sizes below come from GetPoolKindInfo, which follows this setting for PK_TABLES;
  // setting it here keeps the test independent of earlier ones.
  SetTablePoolSizes(20);
  ConnectionBlock* c = connection();
  EntryPool* outer = LockPoolTable(c);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(LockPoolTable(c), outer);
  UnlockPoolTable(c);
  EXPECT_EQ(c->poolTablePointer, outer);  // the outer lock still holds it
  UnlockPoolTable(c);
  EXPECT_EQ(c->poolTablePointer, nullptr);

  ASSERT_EQ(CreateConnectionPools(c), 0);
  EntryPool* table = LockPoolTable(c);
  for (uint16_t kind = 0; kind < kConnectionPoolCount; ++kind) {
    // A pool's index in the table is its kind number.
    EXPECT_EQ(table[kind].kind, kind);
    EXPECT_NE(table[kind].block, 0u) << kind;
    EXPECT_EQ(table[kind].size, GetPoolKindInfo(kind).initialSize);
  }
  UnlockPoolTable(c);
  FreeConnectionPools(c);
  // Freeing the pools clears their blocks but leaves the table lockable. It is locked again
  // because the last unlock dropped the pointer.
  table = LockPoolTable(c);
  for (uint16_t kind = 0; kind < kConnectionPoolCount; ++kind) EXPECT_EQ(table[kind].block, 0u);
  UnlockPoolTable(c);
}

}  // namespace
