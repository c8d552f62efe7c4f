// Memory handles: ids, zero-filling, stale and foreign handles, fault injection.
#include "engine/services/memhandle.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

TEST(MemHandle, IdsAreThirtyTwoBitAndNeverSmall) {
  std::vector<MemHandle> handles;
  for (int i = 0; i < 100; ++i) {
    MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 8);
    ASSERT_NE(h, 0u);
    EXPECT_GE(h, 0x10000u);
    EXPECT_LE(h, 0x7FFFFFFFu);
    handles.push_back(h);
  }
  for (MemHandle h : handles) FreeMemHandle(h);
}

TEST(MemHandle, ZeroFilledAndReallocZeroesTheGrownTail) {
  MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 16);
  auto* p = static_cast<unsigned char*>(LockMemHandle(h));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
  std::memset(p, 0xAB, 16);
  ASSERT_EQ(ReallocMemHandle(h, 4, 0), h);  // shrink keeps the prefix
  ASSERT_EQ(ReallocMemHandle(h, 4096, 0), h);
  p = static_cast<unsigned char*>(LockMemHandle(h));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], 0xAB);
  for (int i = 4; i < 4096; ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(GetMemHandleSize(h), 4096u);
  EXPECT_EQ(GetMemHandleOfPointer(p), h);
  FreeMemHandle(h);
}

TEST(MemHandle, StaleGarbageAndForeignHandlesAreRefused) {
  MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 32);
  void* p = LockMemHandle(h);
  FreeMemHandle(h);
  EXPECT_EQ(LockMemHandle(h), nullptr);
  EXPECT_EQ(GetMemHandleSize(h), 0u);
  EXPECT_EQ(ReallocMemHandle(h, 64, 0), 0u);
  EXPECT_EQ(FreeMemHandle(h), 0u);  // a second free is harmless
  (void)p;

  // A freed id is not handed out again soon.
  std::set<MemHandle> seen;
  for (int i = 0; i < 1000; ++i) {
    MemHandle n = AllocMemHandle(kMemFlagsMovableZeroed, 1);
    EXPECT_NE(n, h);
    seen.insert(n);
    FreeMemHandle(n);
  }
  EXPECT_EQ(seen.size(), 1000u);

  for (MemHandle garbage : {0u, 1u, 2748u, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x12345678u})
    EXPECT_EQ(LockMemHandle(garbage), nullptr) << garbage;

  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, 64);
  EXPECT_NE(FindLiveBlock(block, BK_PLAIN, 64), nullptr);
  EXPECT_EQ(FindLiveBlock(block, BK_STATEMENT, 64), nullptr);
  EXPECT_EQ(FindLiveBlock(block, BK_PLAIN, 65), nullptr);
  SetMemHandleKind(block, BK_CONNECTION);
  EXPECT_NE(FindLiveBlock(block, BK_CONNECTION, 64), nullptr);
  FreeMemHandle(block);
  EXPECT_EQ(FindLiveBlock(block, BK_CONNECTION, 0), nullptr);
}

// Blocks come and go one at a time, as handles do in a long-running application: no id comes
// back, so a stale copy of one never names a later block.
TEST(MemHandle, AFreedIdIsNotHandedOutAgainWithinTheRange) {
  MemHandle kept = AllocMemHandle(kMemFlagsMovableZeroed, 8);
  MemHandle stale = AllocMemHandle(kMemFlagsMovableZeroed, 8);
  FreeMemHandle(stale);
  std::vector<MemHandle> ids;
  ids.reserve(1u << 20);
  for (uint32_t i = 0; i < (1u << 20); ++i) {
    MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 8);
    ASSERT_NE(h, stale) << "after " << i << " allocations";
    ids.push_back(h);
    FreeMemHandle(h);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id came back";
  EXPECT_EQ(LockMemHandle(stale), nullptr);
  EXPECT_NE(LockMemHandle(kept), nullptr);
  FreeMemHandle(kept);
}

// Blocks that stay while many others come and go, as a statement's blocks do while its rows
// are read: the ids run many times round the registry's table, so new blocks keep meeting the
// kept ones. Every kept block must still be found with its bytes, whatever order the kept
// ones are then freed in.
TEST(MemHandle, KeptBlocksSurviveChurnAndAnyFreeingOrder) {
  std::vector<std::pair<MemHandle, uint32_t>> kept;
  std::set<MemHandle> seen;
  std::mt19937 random(19);  // which blocks stay: at random, as unrelated blocks' ids fall
  for (uint32_t i = 0; i < 40000; ++i) {
    MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, sizeof i);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(seen.insert(h).second) << "id " << h << " came back";
    std::memcpy(LockMemHandle(h), &i, sizeof i);
    if (random() % 64 == 0)
      kept.emplace_back(h, i);
    else
      FreeMemHandle(h);
  }
  std::shuffle(kept.begin(), kept.end(), random);
  while (!kept.empty()) {
    for (const auto& [handle, stamp] : kept) {
      void* p = LockMemHandle(handle);
      ASSERT_NE(p, nullptr) << handle;
      uint32_t value = 0;
      std::memcpy(&value, p, sizeof value);
      ASSERT_EQ(value, stamp) << handle;
      ASSERT_EQ(GetMemHandleOfPointer(p), handle);
      ASSERT_EQ(GetMemHandleSize(handle), sizeof value);
    }
    // Free a few at a time, checking the rest in between.
    for (int k = 0; k < 25 && !kept.empty(); ++k) {
      MemHandle gone = kept.back().first;
      kept.pop_back();
      FreeMemHandle(gone);
      ASSERT_EQ(LockMemHandle(gone), nullptr) << gone;
    }
  }
}

// At the top of the range the ids start again at its bottom, passing over those still live.
TEST(MemHandle, IdsWrapAroundAndSkipLiveOnes) {
  MemHandle live = AllocMemHandle(kMemFlagsMovableZeroed, 4);
  static_cast<char*>(LockMemHandle(live))[0] = 'L';
  SetNextMemHandleId(live);
  MemHandle after = AllocMemHandle(kMemFlagsMovableZeroed, 4);
  EXPECT_NE(after, live);
  EXPECT_GT(after, live);

  SetNextMemHandleId(0x7FFFFFFE);
  MemHandle top1 = AllocMemHandle(kMemFlagsMovableZeroed, 4);
  MemHandle top2 = AllocMemHandle(kMemFlagsMovableZeroed, 4);
  MemHandle wrapped = AllocMemHandle(kMemFlagsMovableZeroed, 4);
  EXPECT_EQ(top1, 0x7FFFFFFEu);
  EXPECT_EQ(top2, 0x7FFFFFFFu);
  EXPECT_GE(wrapped, 0x10000u);
  EXPECT_LT(wrapped, top1);
  for (MemHandle other : {live, after, top1, top2}) EXPECT_NE(wrapped, other);
  // The live block kept its id and its bytes.
  EXPECT_EQ(static_cast<char*>(LockMemHandle(live))[0], 'L');
  for (MemHandle h : {live, after, top1, top2, wrapped}) FreeMemHandle(h);
}

TEST(MemHandle, FreeVarClearsTheVariable) {
  MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 8);
  size_t live = CountLiveMemHandles();
  FreeMemHandleVar(&h);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(CountLiveMemHandles(), live - 1);
  FreeMemHandleVar(&h);
  ReleaseMemHandleVar(nullptr);
}

TEST(MemHandle, InjectedFailureLeavesTheOldBlock) {
  MemHandle h = AllocMemHandle(kMemFlagsMovableZeroed, 8);
  static_cast<char*>(LockMemHandle(h))[0] = 'x';
  SetMemHandleFailure(1);
  EXPECT_EQ(ReallocMemHandle(h, 100, 0), 0u);
  EXPECT_EQ(GetMemHandleSize(h), 8u);
  EXPECT_EQ(static_cast<char*>(LockMemHandle(h))[0], 'x');
  SetMemHandleFailure(2);
  MemHandle first = AllocMemHandle(kMemFlagsMovableZeroed, 8);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(AllocMemHandle(kMemFlagsMovableZeroed, 8), 0u);
  MemHandle third = AllocMemHandle(kMemFlagsMovableZeroed, 8);  // one failure only
  EXPECT_NE(third, 0u);
  FreeMemHandle(third);
  FreeMemHandle(first);
  FreeMemHandle(h);
}
