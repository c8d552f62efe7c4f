// The exports called from many threads at once, as a C caller of the call-level interface may:
// threads connect and disconnect on one environment and on one each, allocate and drop
// statements, post and read records, and meanwhile post to and ask the time-out of handles of
// other threads that may be going away. Each connect gets its own database and settings, no
// call crashes, and nothing is left behind. The thread-sanitizer build runs this too.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

constexpr int kThreads = 16;
#if defined(_WIN32)
constexpr int kRounds = 5;  // every call costs more under wine; the races show all the same
#else
constexpr int kRounds = 25;
#endif

class ThreadsTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    for (int t = 0; t < kThreads; ++t)
      databases_.push_back(Build("threads_" + std::to_string(t) + ".qxd",
                                 "form T" + std::to_string(t) + "\n  field Item text\n"));
    for (auto& slot : published_) slot = nullptr;
  }

  // One round of one thread on the given environment.
  void Round(HENV on, int t, int round) {
    const std::string in = "Database=" + databases_[t] + ";MaxRels=" + std::to_string(t + 1) +
                           ";ThreadTimeout=" + std::to_string(t + 1);
    HDBC dbc = nullptr;
    ASSERT_EQ(SQLAllocConnect(on, &dbc), SQL_SUCCESS);
    published_[t] = dbc;
    EXPECT_EQ(GetThreadTimeout(dbc), 60000);

    // A refusal first: one record of its own, beside the time-outs other threads post here.
    SQLCHAR out[1024];
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out,
                               nullptr, 9),
              SQL_ERROR);
    int refusals = 0;
    for (const Record& r : Records(nullptr, dbc, nullptr)) {
      if (r.native == 23409) continue;
      EXPECT_EQ(r.state, "S1110");
      ++refusals;
    }
    EXPECT_EQ(refusals, 1);

    // The connect sees this thread's string alone.
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out,
                               &length, 0),
              SQL_SUCCESS);
    std::string completed(reinterpret_cast<char*>(out), static_cast<size_t>(length));
    EXPECT_EQ(completed.find("Database=" + databases_[t] + ";"), 0u) << completed;
    EXPECT_NE(completed.find(";MaxRels=" + std::to_string(t + 1) + ";"), std::string::npos);
    EXPECT_EQ(GetThreadTimeout(dbc), (t + 1) * 1000);

    HSTMT stmts[3] = {};
    for (HSTMT& s : stmts) ASSERT_EQ(SQLAllocStmt(dbc, &s), SQL_SUCCESS);
    SetSQLError(nullptr, nullptr, stmts[0], 1, 23317, "");
    std::vector<Record> posted = Records(nullptr, nullptr, stmts[0]);
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.empty() ? "" : posted[0].state, "24000");
    EXPECT_EQ(SQLFreeStmt(stmts[1], SQL_DROP), SQL_SUCCESS);

    // Posts and time-out questions for another thread's connection, which may be gone.
    HDBC other = published_[(t + 1 + round) % kThreads].load();
    SetSQLError(nullptr, other, nullptr, 1, 23409, "");
    SQLINTEGER timeout = GetThreadTimeout(other);
    EXPECT_TRUE(timeout == -1 || timeout == 60000 || (timeout >= 1000 && timeout <= 16000))
        << timeout;
    SQLSMALLINT listed = 0;
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"", 0, out, sizeof out, &listed), SQL_SUCCESS);

    // Half the connections are freed while still connected, which disconnects them first.
    if (round % 2 == 0) {
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeStmt(stmts[0], SQL_DROP), round % 2 == 0 ? SQL_INVALID_HANDLE : SQL_SUCCESS);
    published_[t] = nullptr;
    EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmts[2], SQL_DROP), SQL_INVALID_HANDLE);
  }

  template <class PerThread>
  void RunThreads(PerThread perThread) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds && !::testing::Test::HasFatalFailure(); ++round)
          perThread(t, round);
      });
    for (std::thread& thread : threads) thread.join();
  }

  std::vector<std::string> databases_;
  std::atomic<HDBC> published_[kThreads];
};

TEST_F(ThreadsTest, ConnectionsOfOneEnvironment) {
  RunThreads([&](int t, int round) { Round(env, t, round); });
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
  EXPECT_EQ(EnvironmentOf(env)->firstConnection, ConnectionOf(dbc)->self);
  EXPECT_EQ(EnvironmentOf(env)->lastConnection, ConnectionOf(dbc)->self);
}

TEST_F(ThreadsTest, AnEnvironmentForEachThread) {
  RunThreads([&](int t, int round) {
    HENV own = nullptr;
    ASSERT_EQ(SQLAllocEnv(&own), SQL_SUCCESS);
    Round(own, t, round);
    EXPECT_EQ(SQLFreeEnv(own), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(own), SQL_INVALID_HANDLE);
  });
}

}  // namespace
}  // namespace e2e
