// The worker runtime: requests from several threads, the time-out tables and the CallMutex
// time-out. The worker runs test-only request handlers; no engine is loaded.
#include "bridges/common/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridges/common/locator.h"

namespace {

constexpr uint16_t kRecordCall = 31001;  // records (thread, sequence), answers a checksum
constexpr uint16_t kSlowCall = 31002;    // holds the worker for arguments[0] milliseconds
constexpr uint16_t kUnknownCall = 31003;

constexpr int kThreads = 6;
constexpr int kCallsPerThread = 40;

std::atomic<int> g_inside{0};
std::atomic<bool> g_overlapped{false};
std::atomic<bool> g_offWorker{false};
std::atomic<bool> g_slowStarted{false};
std::vector<int> g_sequenceSeen[kThreads];  // only the worker writes them

int16_t RecordCall(const uintptr_t* arguments) {
  if (g_inside.fetch_add(1) != 0) g_overlapped = true;
  if (!OnWorkerThread()) g_offWorker = true;
  int thread = static_cast<int>(arguments[0]);
  int sequence = static_cast<int>(arguments[1]);
  g_sequenceSeen[thread].push_back(sequence);
  std::this_thread::yield();
  g_inside.fetch_sub(1);
  return static_cast<int16_t>(thread * 1000 + sequence);
}

int16_t SlowCall(const uintptr_t* arguments) {
  g_slowStarted = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(arguments[0]));
  return 7;
}

const RequestHandlerEntry kHandlers[] = {{kRecordCall, RecordCall}, {kSlowCall, SlowCall}};

// Each test starts a worker and ends it again, as an environment allocation and its last
// release do.
class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRequestHandlers(kHandlers, sizeof kHandlers / sizeof kHandlers[0]);
    ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
    ASSERT_TRUE(StartWorker());
    ReleaseCallMutex();
  }
  void TearDown() override {
    ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
    EXPECT_EQ(PostRequestAndWait(RQ_TERM_PROCESS, nullptr, 0), 0);
    WaitForWorkerEnd();
    ReleaseCallMutex();
    EXPECT_TRUE(WorkerRestartPending());
    RegisterRequestHandlers(nullptr, 0);
  }

  static int16_t Call(uint16_t code, std::vector<uintptr_t> arguments, int32_t timeout = kNoTimeout) {
    int16_t waited = AcquireCallMutex(timeout);
    if (waited != 0) return waited;
    int16_t result = PostRequestAndWait(code, arguments.data(), arguments.size());
    ReleaseCallMutex();
    return result;
  }
};

TEST_F(WorkerTest, RunsCallsOneAtATimeInEachCallersOrder) {
  std::vector<std::thread> threads;
  std::atomic<int> wrongResults{0};
  for (int t = 0; t < kThreads; ++t) {
    g_sequenceSeen[t].clear();
    threads.emplace_back([t, &wrongResults] {
      for (int i = 0; i < kCallsPerThread; ++i)
        if (Call(kRecordCall, {static_cast<uintptr_t>(t), static_cast<uintptr_t>(i)}) != t * 1000 + i)
          ++wrongResults;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongResults.load(), 0);
  EXPECT_FALSE(g_overlapped.load());
  EXPECT_FALSE(g_offWorker.load());
  EXPECT_FALSE(OnWorkerThread());
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(g_sequenceSeen[t].size(), static_cast<size_t>(kCallsPerThread));
    for (int i = 0; i < kCallsPerThread; ++i) EXPECT_EQ(g_sequenceSeen[t][i], i);
  }
}

TEST_F(WorkerTest, UnknownCodesAnswerMinusOne) {
  EXPECT_EQ(Call(kUnknownCall, {}), -1);
  // With no engine loaded the start-up has nothing to call.
  EXPECT_EQ(Call(RQ_INIT_PROCESS, {}), -1);
  EXPECT_EQ(Call(kRecordCall, {0, 5}), 5);
}

TEST_F(WorkerTest, AWaitPastTheHandlesTimeOutGivesUpAndTheRuntimeStaysUsable) {
  constexpr uint32_t kConnection = 0x10007;
  constexpr int32_t kTimeout = 300;
  ASSERT_EQ(PutHandleTimeout(kConnection, kTimeout, ConnectionTimeouts()), 1);
  g_slowStarted = false;
  std::atomic<int16_t> slowResult{0};
  std::thread holder([&slowResult] { slowResult = Call(kSlowCall, {1500}); });
  while (!g_slowStarted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  int32_t timeout = 0;
  ASSERT_EQ(GetHandleTimeout(kConnection, &timeout, ConnectionTimeouts()), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(kRecordCall, {0, 1}, timeout), BRIDGE_THREAD_TIMED_OUT);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start).count();
  // Generous on both sides: the holder keeps the worker for five times the time-out.
  EXPECT_GE(waited, kTimeout - 50);
  EXPECT_LT(waited, 1400);

  holder.join();
  EXPECT_EQ(slowResult.load(), 7);
  EXPECT_EQ(Call(kRecordCall, {0, 2}, timeout), 2);
  EXPECT_EQ(RemoveHandleTimeout(kConnection, ConnectionTimeouts()), 1);
}

TEST(RequestWithoutWorker, AnswersMtFailedInsteadOfWaitingForever) {
  ASSERT_TRUE(WorkerRestartPending());
  ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
  EXPECT_EQ(PostRequestAndWait(kRecordCall, nullptr, 0), BRIDGE_MT_FAILED);
  ReleaseCallMutex();
}

TEST(BridgeDetach, LeavesARunningWorkerServing) {
  RegisterRequestHandlers(kHandlers, sizeof kHandlers / sizeof kHandlers[0]);
  HMODULE module = BridgeModule();
  ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
  ASSERT_TRUE(StartWorker());
  ReleaseCallMutex();
  ASSERT_EQ(PutHandleTimeout(0x10009, 250, StatementTimeouts()), 1);

  BridgeProcessDetach();
  // The worker still waits on the runtime's objects: a request must still be answered.
  ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
  EXPECT_EQ(PostRequestAndWait(kRecordCall, std::vector<uintptr_t>{0, 9}.data(), 2), 9);
  EXPECT_EQ(PostRequestAndWait(RQ_TERM_PROCESS, nullptr, 0), 0);
  WaitForWorkerEnd();
  ReleaseCallMutex();

  // Once no worker runs, the detach frees everything and an attach starts afresh.
  BridgeProcessDetach();
  ASSERT_TRUE(BridgeProcessAttach(module));
  int32_t timeout = 0;
  EXPECT_EQ(GetHandleTimeout(0x10009, &timeout, StatementTimeouts()), 0);
  RegisterRequestHandlers(nullptr, 0);
}

TEST(HandleTimeoutTable, HandlesSharingABucketStayApart) {
  HandleTimeoutTable* table = StatementTimeouts();
  // 5, 46 and 87 all fall in bucket 5.
  ASSERT_EQ(PutHandleTimeout(5, 100, table), 1);
  ASSERT_EQ(PutHandleTimeout(46, 200, table), 1);
  ASSERT_EQ(PutHandleTimeout(87, kNoTimeout, table), 1);
  ASSERT_EQ(PutHandleTimeout(46, 250, table), 1);  // an update, not a second entry
  TimeoutBucket* bucket = table->buckets[5];
  ASSERT_NE(bucket, nullptr);
  EXPECT_EQ(bucket->count, 3u);

  struct Case {
    uint32_t handle;
    int found;
    int32_t timeout;
  };
  const Case before[] = {{5, 1, 100}, {46, 1, 250}, {87, 1, kNoTimeout}, {128, 0, kNoTimeout}};
  for (const Case& c : before) {
    int32_t timeout = 12345;
    EXPECT_EQ(GetHandleTimeout(c.handle, &timeout, table), c.found) << c.handle;
    EXPECT_EQ(timeout, c.timeout) << c.handle;
  }

  // Removing the middle and the last entry keeps the chain and its tail right.
  EXPECT_EQ(RemoveHandleTimeout(46, table), 1);
  EXPECT_EQ(RemoveHandleTimeout(46, table), 0);
  EXPECT_EQ(RemoveHandleTimeout(87, table), 1);
  EXPECT_EQ(bucket->last->handle, 5u);
  ASSERT_EQ(PutHandleTimeout(128, 40, table), 1);
  EXPECT_EQ(bucket->first->handle, 5u);
  EXPECT_EQ(bucket->first->next->handle, 128u);
  EXPECT_EQ(bucket->last->handle, 128u);
  EXPECT_EQ(bucket->count, 2u);

  // Handle 0 is never removed.
  ASSERT_EQ(PutHandleTimeout(0, 10, table), 1);
  EXPECT_EQ(RemoveHandleTimeout(0, table), 0);
  int32_t timeout = 0;
  EXPECT_EQ(GetHandleTimeout(0, &timeout, table), 1);
  EXPECT_EQ(timeout, 10);
  RemoveHandleTimeout(5, table);
  RemoveHandleTimeout(128, table);
}

}  // namespace
