// The forwarders against the sqlcore built here, loaded by the bridge's own loader: a query from
// allocation to release, the shared environment's references, the answers without an engine or
// without an export, and a call that gives up waiting for the worker.
#include "bridges/common/forwarders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bridges/common/locator.h"
#include "bridges/common/runtime.h"
#include "qxlib.h"
#include "tests/bridges/registry_fixture.h"
#include "tools/qxdb/fixture.h"

namespace {

namespace fs = std::filesystem;

const HENV kNotLoaded = reinterpret_cast<HENV>(static_cast<uintptr_t>(ENGINE_NOT_LOADED_HENV));

struct Record {
  SQLRETURN rc;
  std::string state;
  SQLINTEGER native;
  std::string text;
};

Record NextError(HENV env, HDBC dbc, HSTMT stmt) {
  SQLCHAR state[6] = {0};
  SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
  Record r{0, "", 0, ""};
  SQLSMALLINT length = 0;
  r.rc = ForwardSQLError(env, dbc, stmt, state, &r.native, text, sizeof text, &length);
  r.state = reinterpret_cast<char*>(state);
  r.text = reinterpret_cast<char*>(text);
  return r;
}

int32_t TimeoutOf(const void* handle, HandleTimeoutTable* table, int* found) {
  int32_t timeout = 12345;
  *found = GetHandleTimeout(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)), &timeout,
                            table);
  return timeout;
}

class ForwarderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = NewTempDirectory();
    std::ofstream(dir_ + "/qxlib.ini")
        << "[Quillex]\nDirectory=" << dir_ << "\nQxDefaultUser=CN=Tester/O=Test\n";
#if defined(_WIN32)
    _putenv_s("QXLIB_INI", (dir_ + "/qxlib.ini").c_str());
#else
    setenv("QXLIB_INI", (dir_ + "/qxlib.ini").c_str(), 1);
#endif
    ASSERT_EQ(QxInitProcess(0, nullptr), 0);
    db_ = dir_ + "/forward.qxd";
    qxdb::DatabaseSpec spec;
    std::string error;
    ASSERT_TRUE(qxdb::parse_description(
        "title Forward\nform Item\n  field N number\n  field Name text\n"
        "document Item\n  N = 1\n  Name = Ann\n"
        "document Item\n  N = 2\n  Name = Bob\n",
        &spec, &error))
        << error;
    ASSERT_EQ(qxdb::build_database(db_, spec, &error), 0) << error;
  }
  static void TearDownTestSuite() {
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // sqlcore and the platform library stand beside the test program.
  void SetUp() override {
    registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Quillex\\4.0", "Path", ProgramDirectory()}});
  }
  void TearDown() override {
    // Every test ends with the engine released and the worker gone.
    EXPECT_EQ(SharedEnvironmentHandle(), nullptr);
    EXPECT_EQ(EngineModule(), nullptr);
    EXPECT_TRUE(WorkerRestartPending());
  }

  SQLRETURN Connect(HDBC dbc, const std::string& extra = "") {
    std::string text = "Database=" + db_ + extra;
    SQLCHAR out[512];
    SQLSMALLINT length = 0;
    return ForwardSQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, out,
                                   sizeof out, &length, SQL_DRIVER_NOPROMPT);
  }

  static std::string dir_, db_;
  RegistryFixture registry_;
};

std::string ForwarderTest::dir_, ForwarderTest::db_;

TEST_F(ForwarderTest, AQueryFromAllocationToRelease) {
  HENV env = nullptr;
  ASSERT_EQ(ForwardSQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_NE(env, nullptr);
  ASSERT_NE(env, kNotLoaded) << "loader message " << LoaderMessageId();
  EXPECT_TRUE(EngineInitialised());
  EXPECT_FALSE(OnWorkerThread());

  HDBC dbc = nullptr;
  ASSERT_EQ(ForwardSQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(Connect(dbc, ";ThreadTimeout=7"), SQL_SUCCESS);
  int found = 0;
  EXPECT_EQ(TimeoutOf(dbc, ConnectionTimeouts(), &found), 7000);
  EXPECT_EQ(found, 1);

  HSTMT stmt = nullptr;
  ASSERT_EQ(ForwardSQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(TimeoutOf(stmt, StatementTimeouts(), &found), 7000) << "the connection's time-out";

  // A refused statement's record comes back through SQLError.
  EXPECT_EQ(ForwardSQLPrepare(stmt, (SQLCHAR*)"SELECT FROM Item", SQL_NTS), SQL_ERROR);
  Record r = NextError(nullptr, nullptr, stmt);
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.state, "37000");
  EXPECT_EQ(r.text.rfind("[Varnholt][Kestrona Driver for JDBC]", 0), 0u) << r.text;
  while (NextError(nullptr, nullptr, stmt).rc == SQL_SUCCESS) {
  }

  ASSERT_EQ(ForwardSQLPrepare(stmt, (SQLCHAR*)"SELECT Name FROM Item WHERE N = ?", SQL_NTS),
            SQL_SUCCESS);
  SQLSMALLINT params = -1;
  EXPECT_EQ(ForwardSQLNumParams(stmt, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 1);
  SQLINTEGER n = 2;
  SQLLEN nLength = sizeof n;
  ASSERT_EQ(ForwardSQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n,
                                    sizeof n, &nLength),
            SQL_SUCCESS);
  ASSERT_EQ(ForwardSQLExecute(stmt), SQL_SUCCESS) << NextError(nullptr, nullptr, stmt).text;
  ASSERT_EQ(ForwardSQLFetch(stmt), SQL_SUCCESS);
  char name[32] = "";
  SQLLEN length = 0;
  EXPECT_EQ(ForwardSQLGetData(stmt, 1, SQL_C_CHAR, name, sizeof name, &length), SQL_SUCCESS);
  EXPECT_STREQ(name, "Bob");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(ForwardSQLFetch(stmt), SQL_NO_DATA_FOUND);

  // An engine function sqlcore does not export answers -1 and leaves no record.
  EXPECT_EQ(ForwardSQLExecDirect(stmt, (SQLCHAR*)"SELECT Name FROM Item", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(NextError(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);

  // Any release of the statement ends its entry; the connection's stays past its release.
  EXPECT_EQ(ForwardSQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  TimeoutOf(stmt, StatementTimeouts(), &found);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(ForwardSQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);

  // A failed allocation registers nothing, not even the null handle it leaves: an entry the
  // table already holds for handle 0 keeps its time-out.
  ASSERT_EQ(PutHandleTimeout(0, 4321, StatementTimeouts()), 1);
  HSTMT none = nullptr;
  HDBC bogus = reinterpret_cast<HDBC>(static_cast<uintptr_t>(0x7FFFFFF0));
  EXPECT_EQ(ForwardSQLAllocStmt(bogus, &none), SQL_INVALID_HANDLE);
  EXPECT_EQ(TimeoutOf(nullptr, StatementTimeouts(), &found), 4321);

  EXPECT_EQ(ForwardSQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFreeConnect(dbc), SQL_SUCCESS);
  TimeoutOf(dbc, ConnectionTimeouts(), &found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(ForwardSQLFreeEnv(env), SQL_SUCCESS);
  EXPECT_FALSE(EngineInitialised());
}

TEST_F(ForwarderTest, EnvironmentsShareOneEngineEnvironment) {
  HENV first = nullptr, second = nullptr;
  ASSERT_EQ(ForwardSQLAllocEnv(&first), SQL_SUCCESS);
  ASSERT_EQ(ForwardSQLAllocEnv(&second), SQL_SUCCESS);
  EXPECT_EQ(first, second);
  EXPECT_EQ(EnvironmentRefCount(), 2u);

  // The first release changes nothing but the count.
  EXPECT_EQ(ForwardSQLFreeEnv(first), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentRefCount(), 1u);
  EXPECT_EQ(SharedEnvironmentHandle(), second);
  HDBC dbc = nullptr;
  ASSERT_EQ(ForwardSQLAllocConnect(second, &dbc), SQL_SUCCESS);
  ASSERT_EQ(Connect(dbc), SQL_SUCCESS);

  // The last release while a connection is open is refused; the reference is restored.
  EXPECT_EQ(ForwardSQLFreeEnv(second), SQL_ERROR);
  EXPECT_EQ(EnvironmentRefCount(), 1u);
  EXPECT_FALSE(WorkerRestartPending());
  Record r = NextError(second, nullptr, nullptr);
  EXPECT_EQ(r.state, "S1010") << r.text;

  // A handle other than the shared one releases nothing.
  HENV other = reinterpret_cast<HENV>(static_cast<uintptr_t>(0x7FFFFFF0));
  EXPECT_EQ(ForwardSQLFreeEnv(other), SQL_INVALID_HANDLE);
  EXPECT_EQ(EnvironmentRefCount(), 1u);

  EXPECT_EQ(ForwardSQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFreeEnv(second), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentRefCount(), 0u);
  EXPECT_EQ(EngineModule(), nullptr);

  // One release too many is refused instead of wrapping the count round.
  EXPECT_EQ(ForwardSQLFreeEnv(second), SQL_INVALID_HANDLE);
  EXPECT_EQ(EnvironmentRefCount(), 0u);

  // After a full release the engine loads again on a new worker.
  HENV again = nullptr;
  ASSERT_EQ(ForwardSQLAllocEnv(&again), SQL_SUCCESS);
  EXPECT_NE(again, kNotLoaded);
  EXPECT_EQ(EnvironmentRefCount(), 1u);
  EXPECT_FALSE(WorkerRestartPending());
  EXPECT_EQ(ForwardSQLFreeEnv(again), SQL_SUCCESS);
}

TEST_F(ForwarderTest, WithoutTheEngineTheReservedHandleAnswers) {
  registry_.Write({});
  HENV env = nullptr;
  ASSERT_EQ(ForwardSQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(env, kNotLoaded);
  EXPECT_EQ(EngineModule(), nullptr);

  HDBC dbc = nullptr;
  EXPECT_EQ(ForwardSQLAllocConnect(env, &dbc), SQL_ERROR);
  EXPECT_EQ(dbc, nullptr);
  // Every forwarded call finds no export to call.
  HSTMT stmt = reinterpret_cast<HSTMT>(static_cast<uintptr_t>(0x10001));
  EXPECT_EQ(ForwardSQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(ForwardGetThreadTimeout(dbc), -1);

  // The loader's message once, then nothing.
  Record r = NextError(env, nullptr, nullptr);
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.state, "S1000");
  EXPECT_EQ(r.native, 23915);
  EXPECT_EQ(r.text,
            "[Varnholt][Kestrona Driver for JDBC] Cannot locate a supported version of "
            "Quillex/Kestrona on this system.");
  EXPECT_EQ(NextError(env, nullptr, nullptr).rc, SQL_NO_DATA_FOUND);
  EXPECT_EQ(ForwardSQLFreeEnv(env), SQL_SUCCESS);

  // The worker stayed; once the platform is found the next allocation loads the engine on it.
  EXPECT_FALSE(WorkerRestartPending());
  registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Quillex\\4.0", "Path", ProgramDirectory()}});
  ASSERT_EQ(ForwardSQLAllocEnv(&env), SQL_SUCCESS);
  EXPECT_NE(env, kNotLoaded);
  EXPECT_NE(EngineModule(), nullptr);
  EXPECT_EQ(ForwardSQLFreeEnv(env), SQL_SUCCESS);
}

TEST_F(ForwarderTest, ACallGivesUpAfterItsConnectionsTimeOut) {
  HENV env = nullptr;
  HDBC dbc = nullptr;
  HSTMT stmt = nullptr;
  ASSERT_EQ(ForwardSQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(ForwardSQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(Connect(dbc, ";ThreadTimeout=1"), SQL_SUCCESS);
  ASSERT_EQ(ForwardSQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  ASSERT_EQ(ForwardSQLPrepare(stmt, (SQLCHAR*)"SELECT Name FROM Item", SQL_NTS), SQL_SUCCESS);

  // Another caller holds the worker well past the one-second limit.
  std::atomic<bool> holding{false}, done{false};
  std::thread holder([&] {
    ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
    holding = true;
    while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ReleaseCallMutex();
  });
  while (!holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ForwardSQLExecute(stmt), SQL_ERROR);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  done = true;
  holder.join();
  EXPECT_GE(waited, 900);

  // The time-out is a record of the statement, and the statement works on afterwards.
  Record r = NextError(nullptr, nullptr, stmt);
  EXPECT_EQ(r.rc, SQL_SUCCESS);
  EXPECT_EQ(r.native, 23409);
  EXPECT_NE(r.text.find("Thread timed out"), std::string::npos) << r.text;
  EXPECT_EQ(ForwardSQLExecute(stmt), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFetch(stmt), SQL_SUCCESS);

  EXPECT_EQ(ForwardSQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(ForwardSQLFreeEnv(env), SQL_SUCCESS);
}

}  // namespace
