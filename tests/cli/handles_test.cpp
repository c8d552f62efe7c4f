// Handles: allocation, the lists, release, invalid and stale handles, allocation failures.
#include "engine/cli/handles.h"

#include <cstring>
#include <set>
#include <vector>

#include "engine/compiler/tokens.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"

namespace {

// Follows the chain of block ids from firstConnection, locking each block to read its
// nextConnection, until an id of 0 ends it. The result holds ids in list order, which is why the
// expectations wrap their handles in Id(). An empty list gives an empty vector.
std::vector<MemHandle> ConnectionList(EnvironmentBlock* environment) {
  std::vector<MemHandle> list;
  for (MemHandle at = environment->firstConnection; at;
       at = static_cast<ConnectionBlock*>(LockMemHandle(at))->nextConnection)
    list.push_back(at);
  return list;
}

// The same walk over a connection's statements, along nextStatement. The tests compare the whole
// vector and not just statementCount, because a wrong link can leave the count right and the order
// or the contents wrong.
std::vector<MemHandle> StatementList(ConnectionBlock* connection) {
  std::vector<MemHandle> list;
  for (MemHandle at = connection->firstStatement; at;
       at = static_cast<StatementBlock*>(LockMemHandle(at))->nextStatement)
    list.push_back(at);
  return list;
}

// The lists store block ids while the API hands out opaque handles; this turns a handle into its
// id so that the two can be compared.
MemHandle Id(void* handle) { return BlockIdOfHandle(handle); }

// Frees in the reverse order of the allocation and compares the number of live blocks with the
// count taken at the start. The count is relative, so blocks that existed before the test do not
// disturb it.
TEST(Handles, LifeCycleLeavesNothingBehind) {
  size_t before = CountLiveMemHandles();
  HENV env;
  HDBC dbc;
  HSTMT stmt;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  // Two errors are left unread on the statement, so whatever they hold has to go with the drop.
  SetSQLError(nullptr, nullptr, stmt, 1, 23317, "");
  SetSQLError(nullptr, nullptr, stmt, 1, 23317, "");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), before);
}

TEST(Handles, NullGarbageStaleAndForeignHandlesGiveInvalidHandle) {
  HENV env;
  HDBC dbc;
  HSTMT stmt;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  // Allocated and dropped at once, so that its value was good a moment ago and names nothing now.
  HSTMT staleStmt;
  ASSERT_EQ(SQLAllocStmt(dbc, &staleStmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(staleStmt, SQL_DROP), SQL_SUCCESS);

  void* garbage = reinterpret_cast<void*>(static_cast<uintptr_t>(0x80012345u));  // no id
  void* reserved = reinterpret_cast<void*>(static_cast<uintptr_t>(2748));
  // The bad values are of three sorts: ones that were not handed out as handles, one whose
  // statement has been dropped, and env, a live handle of the wrong kind for the connection calls.
  for (void* bad : {static_cast<void*>(nullptr), garbage, reserved, staleStmt, env}) {
    HDBC outConn = garbage;
    HSTMT outStmt = garbage;
    EXPECT_EQ(SQLAllocStmt(bad, &outStmt), SQL_INVALID_HANDLE);
    EXPECT_EQ(outStmt, nullptr);  // set to null before the test
    EXPECT_EQ(SQLFreeConnect(bad), SQL_INVALID_HANDLE);
    // The statement calls get dbc in place of env, so that their foreign handle is a live
    // connection.
    EXPECT_EQ(SQLFreeStmt(bad == env ? dbc : bad, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(IsValidConnectionHandle(bad), 0);
    EXPECT_EQ(IsValidStatementHandle(bad == env ? dbc : bad), 0);
    // For these calls env is a good handle: SQLFreeEnv would succeed and take dbc and stmt with
    // it, which the checks after the loop still need.
    if (bad != env) {
      EXPECT_EQ(SQLAllocConnect(bad, &outConn), SQL_INVALID_HANDLE);
      EXPECT_EQ(outConn, garbage);  // an invalid environment sets nothing
      EXPECT_EQ(SQLFreeEnv(bad), SQL_INVALID_HANDLE);
    }
    EXPECT_EQ(GetThreadTimeout(bad), -1);
  }
  // Live handles of the other two kinds are no environments either. The checks below then show
  // that the refused calls, some of them given dbc itself, left both handles valid.
  EXPECT_EQ(SQLFreeEnv(dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeEnv(stmt), SQL_INVALID_HANDLE);
  EXPECT_EQ(IsValidConnectionHandle(dbc), 1);
  EXPECT_EQ(IsValidStatementHandle(stmt), 1);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  // The environment took its connection and statement with it.
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeEnv(env), SQL_INVALID_HANDLE);
}

// Nowhere to put the new handle: nothing is made, and the caller is told where it can be told.
TEST(Handles, NullOutputPointersAllocateNothing) {
  size_t before = CountLiveMemHandles();
  // Without an environment there is no handle to hold a diagnostic, so the return code and the
  // unchanged block count are the whole check.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(SQLAllocEnv(nullptr), SQL_ERROR);
  EXPECT_EQ(CountLiveMemHandles(), before);

  HENV env;
  HDBC dbc;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  // Counted again now that the environment and the connection are alive. The comparison comes
  // after both refusals have posted their error, so neither a half-made block nor the message may
  // add to the count.
  before = CountLiveMemHandles();
  EXPECT_EQ(SQLAllocConnect(env, nullptr), SQL_ERROR);
  EXPECT_EQ(SQLAllocStmt(dbc, nullptr), SQL_ERROR);
  EXPECT_EQ(CountLiveMemHandles(), before);
  // The error goes to the parent handle, the one the caller does have: the environment for
  // SQLAllocConnect, the connection for SQLAllocStmt.
  Diag onEnv = ReadDiag(env, nullptr, nullptr);
  EXPECT_EQ(onEnv.state, "S1009");
  EXPECT_EQ(onEnv.native, 23347);
  EXPECT_EQ(onEnv.text, std::string(kDriverPrefix) + "Invalid argument value");
  EXPECT_EQ(ReadDiag(nullptr, dbc, nullptr).state, "S1009");
  EXPECT_EQ(ConnectionOf(dbc)->statementCount, 0);
  // First and last still name the same block, so the list holds the one connection made above and
  // no half-made second one.
  EXPECT_EQ(EnvironmentOf(env)->firstConnection, EnvironmentOf(env)->lastConnection);
  // An invalid handle still comes first.
  EXPECT_EQ(SQLAllocConnect(nullptr, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLAllocStmt(nullptr, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

// A handle kept after its free names nothing, however many handles are made and freed later.
TEST(Handles, AFreedHandleNeverNamesALaterBlock) {
  HENV env;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  HDBC stale;
  ASSERT_EQ(SQLAllocConnect(env, &stale), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeConnect(stale), SQL_SUCCESS);
  // The handles handed out so far. insert() reports false for a value seen before, so the test
  // also fails on a repeat among the 20000 connections themselves, not just on a match with stale.
  std::set<HDBC> seen;
  // Each round frees its connection before the next is made, which gives the allocator the chance
  // to use the same memory again; the handle value must differ all the same.
  for (int i = 0; i < 20000; ++i) {
    HDBC dbc;
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    ASSERT_NE(dbc, stale) << "after " << i << " connections";
    EXPECT_TRUE(seen.insert(dbc).second);
    ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  }
  EXPECT_EQ(IsValidConnectionHandle(stale), 0);
  EXPECT_EQ(SQLFreeConnect(stale), SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

// SQLFreeEnv has to find the connection by something other than the list: a walk from
// firstConnection would miss it and leave its handle valid.
TEST(Handles, FreeEnvTakesConnectionsOutsideItsListToo) {
  HENV env;
  HDBC dbc;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  // A disconnected connection is out of the list but still belongs to the environment.
  UnlinkConnection(ConnectionOf(dbc));
  size_t before = CountLiveMemHandles();
  ASSERT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  // A smaller count shows just that something was freed; the call after it shows that the
  // connection was.
  EXPECT_LT(CountLiveMemHandles(), before);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_INVALID_HANDLE);  // not a read of the freed environment
}

// Takes connections from the middle, the end and the front, because each place touches other
// links: those of the neighbours, lastConnection, firstConnection. By index into c, the list goes
// 0 1 2 3, then 0 2 3, then 0 2, then 0 2 again, and is emptied from the front.
TEST(Handles, ConnectionsAreListedInAllocationOrderAndUnlinked) {
  HENV env;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  EnvironmentBlock* e = EnvironmentOf(env);
  HDBC c[4];
  for (HDBC& dbc : c) ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  EXPECT_EQ(e->currentConnection, ConnectionOf(c[3]));
  EXPECT_EQ(ConnectionList(e), (std::vector<MemHandle>{Id(c[0]), Id(c[1]), Id(c[2]), Id(c[3])}));
  ASSERT_EQ(SQLFreeConnect(c[1]), SQL_SUCCESS);  // middle
  EXPECT_EQ(ConnectionList(e), (std::vector<MemHandle>{Id(c[0]), Id(c[2]), Id(c[3])}));
  EXPECT_EQ(e->currentConnection, nullptr);  // any free clears it
  ASSERT_EQ(SQLFreeConnect(c[3]), SQL_SUCCESS);  // last
  // The end has to move back to c[2], because the next connection is appended there; with the old
  // id it would be linked behind a freed block.
  EXPECT_EQ(e->lastConnection, Id(c[2]));
  HDBC again;
  ASSERT_EQ(SQLAllocConnect(env, &again), SQL_SUCCESS);
  EXPECT_EQ(ConnectionList(e), (std::vector<MemHandle>{Id(c[0]), Id(c[2]), Id(again)}));
  ASSERT_EQ(SQLFreeConnect(c[0]), SQL_SUCCESS);  // first
  ASSERT_EQ(SQLFreeConnect(c[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeConnect(again), SQL_SUCCESS);
  // Both ends must return to 0. A leftover id in either would make the next allocation join a list
  // that no longer exists.
  EXPECT_EQ(e->firstConnection, 0u);
  EXPECT_EQ(e->lastConnection, 0u);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

TEST_F(HandlesTest, FreeEnvRefusesWhileAConnectionIsCounted) {
  // No data source is connected here; the count is set by hand, because the refusal depends on it
  // and not on how many connections are allocated.
  EnvironmentOf(env)->connectedCount = 1;
  EXPECT_EQ(SQLFreeEnv(env), SQL_ERROR);
  Diag d = ReadDiag(env, nullptr, nullptr);
  EXPECT_EQ(d.state, "S1010");
  EXPECT_EQ(d.native, 23348);
  EXPECT_EQ(IsValidConnectionHandle(dbc), 1);  // refused: nothing was touched
  EXPECT_EQ(IsValidStatementHandle(stmt), 1);
  // Back to 0, or the environment could not be freed afterwards.
  EnvironmentOf(env)->connectedCount = 0;
}

TEST_F(HandlesTest, StatementsAreListedAndDroppingTheFirstPromotesTheSecond) {
  // The fixture's stmt is the first in the list, so the two made here follow it, and dropping stmt
  // has to move firstStatement on to second.
  ConnectionBlock* c = ConnectionOf(dbc);
  HSTMT second, third;
  ASSERT_EQ(SQLAllocStmt(dbc, &second), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(dbc, &third), SQL_SUCCESS);
  EXPECT_EQ(c->statementCount, 3);
  EXPECT_EQ(c->currentStatement, StatementOf(third));
  EXPECT_EQ(StatementList(c), (std::vector<MemHandle>{Id(stmt), Id(second), Id(third)}));
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(c->firstStatement, Id(second));
  EXPECT_EQ(c->statementCount, 2);
  // Dropping another statement leaves the current one current; dropping it clears it.
  EXPECT_EQ(c->currentStatement, StatementOf(third));
  ASSERT_EQ(SQLFreeStmt(third, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(c->currentStatement, nullptr);
  EXPECT_EQ(StatementList(c), (std::vector<MemHandle>{Id(second)}));
  // Freeing the connection drops what is left.
  ASSERT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(IsValidStatementHandle(second), 0);
}

TEST_F(HandlesTest, FreeStmtOptions) {
  // ODBC's options for SQLFreeStmt run from 0 to 3, so 4 is the first value out of range.
  EXPECT_EQ(SQLFreeStmt(stmt, 4), SQL_ERROR);
  Diag d = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(d.state, "S1092");
  EXPECT_EQ(d.text, std::string(kDriverPrefix) + "Option type out of range");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);  // nothing bound: nothing changes
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(IsValidStatementHandle(stmt), 1);  // still usable after all of them
  StatementBlock* s = StatementOf(stmt);
  EXPECT_EQ(s->forUpdateNode, kOffsetNone);
  EXPECT_EQ(s->cursorOpen, 0u);
}

TEST_F(HandlesTest, AStatementOfAnUnconnectedConnection) {
  // The connection has no limits set yet, which gives no table slots, no subquery slots and a text
  // buffer of 0 + 2 = 2 bytes. StatementArraysFollowTheConnectionSettings shows the same sum with
  // a limit: 4096 + 2 = 4098.
  StatementBlock* s = StatementOf(stmt);
  ConnectionBlock* c = ConnectionOf(dbc);
  EXPECT_EQ(s->connection, c);
  EXPECT_EQ(GetMemHandleSize(s->textBuffer), 2u);
  EXPECT_EQ(s->textBufferSize, 2u);
  EXPECT_EQ(s->tableSlots, 0);
  EXPECT_EQ(s->subquerySlots, 0);
  EXPECT_EQ(s->rootKind, kKindNone);
  EXPECT_EQ(s->rootOffset, kOffsetNone);
  EXPECT_EQ(s->statementClass, ' ');
  EXPECT_EQ(s->freshExecution, 1u);
  EXPECT_EQ(s->lastInsertTableId, kTableIdNone);
  EXPECT_EQ(s->context.connection, c);
  EXPECT_EQ(s->options.retrieveData, 1u);
  EXPECT_EQ(s->options.rowsetSize, 1u);
  EXPECT_EQ(s->options.concurrency, 1u);
  EXPECT_EQ(s->options.maxRows, 0u);
  // The five statement pools exist and stay locked.
  struct { EntryPool* pool; uint16_t kind; uint16_t capacity; } pools[] = {
      {&s->pools.nodes, PK_NODES, 2600},       {&s->pools.columnRefs, PK_COLUMN_REFS, 1950},
      {&s->pools.nameText, PK_STMT_NAME_TEXT, 0}, {&s->pools.nameChain, PK_STMT_NAME_CHAIN, 600},
      {&s->pools.nameBuckets, PK_STMT_NAME_BUCKETS, 201},
  };
  // A lock count of 1 together with a base address means that the pool can be used through base at
  // once. This holds for the name text pool too, although its capacity is 0.
  for (auto& p : pools) {
    EXPECT_EQ(p.pool->kind, p.kind);
    EXPECT_EQ(p.pool->capacity, p.capacity) << p.kind;
    EXPECT_EQ(p.pool->lockCount, 1) << p.kind;
    EXPECT_NE(p.pool->base, nullptr) << p.kind;
  }
}

TEST_F(HandlesTest, StatementArraysFollowTheConnectionSettings) {
  ConnectionBlock* c = ConnectionOf(dbc);
  // Before any connect the connection waits the default time, 60 seconds.
  EXPECT_EQ(GetThreadTimeout(dbc), 60000);
  // The settings are written straight into the connection, in place of a connect. SQLAllocStmt
  // reads them when it sizes its arrays, so they have to be set before sized is allocated; the
  // fixture's stmt was made without them.
  c->settings.maxRels = 7;
  c->settings.maxSubquery = 3;
  c->settings.maxStmtLen = 4096;
  c->settings.threadTimeout = 5000;
  EXPECT_EQ(GetThreadTimeout(dbc), 5000);
  HSTMT sized;
  ASSERT_EQ(SQLAllocStmt(dbc, &sized), SQL_SUCCESS);
  StatementBlock* s = StatementOf(sized);
  EXPECT_EQ(s->textBufferSize, 4098u);
  EXPECT_EQ(GetMemHandleSize(s->scopeArray), 7 * sizeof(ScopeEntry));
  // Room for the tables and for the temporary tables of each block (four per block).
  EXPECT_EQ(GetMemHandleSize(s->queryTableArray), (7 + 4 * 3) * sizeof(QueryTable));
  // The table words follow the table limit of 7, one each; the query blocks and step extents
  // follow the subquery limit of 3.
  EXPECT_EQ(GetMemHandleSize(s->tableWordArray), 7 * sizeof(uint32_t));
  EXPECT_EQ(GetMemHandleSize(s->queryBlockArray), 3 * sizeof(QueryBlock));
  EXPECT_EQ(GetMemHandleSize(s->stepExtentArray), 3 * sizeof(StepExtent));
}

// Every allocation of SQLAllocStmt and SQLAllocConnect fails once in turn: each failure gives
// -1 with 23001 where it belongs, leaves no block behind, and the next call works.
TEST_F(HandlesTest, AllocationFailuresPostAndLeakNothing) {
  // Limits above 0 give the arrays that are sized by them something to allocate, and so something
  // to fail.
  ConnectionBlock* c = ConnectionOf(dbc);
  c->settings.maxRels = 2;
  c->settings.maxSubquery = 2;
  c->settings.maxStmtLen = 100;
  // SetMemHandleFailure(n) makes the nth allocation from then on fail, and 0 switches that off.
  // SQLAllocStmt makes 14 allocations with these settings, so rounds 1 to 14 must fail and round
  // 15 succeeds. An earlier success means that a failed allocation was ignored. If SQLAllocStmt
  // gains or loses an allocation, both 15s have to follow.
  for (uint32_t nth = 1; nth <= 15; ++nth) {
    size_t before = CountLiveMemHandles();
    // Starts as a non-null value, so that the null found after a failure proves the call wrote it.
    HSTMT s = reinterpret_cast<HSTMT>(1);
    SetMemHandleFailure(nth);
    SQLRETURN rc = SQLAllocStmt(dbc, &s);
    // Switched off before anything is checked, so that the failure cannot strike in the calls that
    // do the checking.
    SetMemHandleFailure(0);
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ(nth, 15u) << "an allocation was not checked";
      ASSERT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
      continue;
    }
    EXPECT_EQ(rc, SQL_ERROR) << nth;
    EXPECT_EQ(s, nullptr) << nth;
    EXPECT_EQ(CountLiveMemHandles(), before) << nth;
    // The statement was not made, so its error is read from the connection.
    Diag d = ReadDiag(nullptr, dbc, nullptr);
    EXPECT_EQ(d.native, 23001) << nth;
    // Emptied so that the next round reads its own error and not one left from this round.
    ClearDiagnosticArea(&c->diag);
  }
  // SQLAllocConnect makes two allocations, and its errors belong to the environment.
  for (uint32_t nth = 1; nth <= 2; ++nth) {
    size_t before = CountLiveMemHandles();
    HDBC d2 = reinterpret_cast<HDBC>(1);
    SetMemHandleFailure(nth);
    EXPECT_EQ(SQLAllocConnect(env, &d2), SQL_ERROR);
    SetMemHandleFailure(0);
    EXPECT_EQ(d2, nullptr);
    EXPECT_EQ(CountLiveMemHandles(), before);
    EXPECT_EQ(ReadDiag(env, nullptr, nullptr).native, 23001);
    ClearDiagnosticArea(&EnvironmentOf(env)->diag);
  }
  // The two allocations of SQLAllocEnv differ in what the caller's variable holds afterwards: null
  // when the first fails, its old value when the second does. No handle exists to read a
  // diagnostic from, so the return code is the one report.
  SetMemHandleFailure(1);
  HENV e2 = reinterpret_cast<HENV>(1);
  EXPECT_EQ(SQLAllocEnv(&e2), SQL_ERROR);
  EXPECT_EQ(e2, nullptr);
  SetMemHandleFailure(2);  // the keyword hash
  e2 = reinterpret_cast<HENV>(1);
  EXPECT_EQ(SQLAllocEnv(&e2), SQL_ERROR);
  EXPECT_EQ(e2, reinterpret_cast<HENV>(1));  // not written
  SetMemHandleFailure(0);
}

TEST_F(HandlesTest, TheKeywordHashFindsEveryWord) {
  // Both tables are arrays of 32-bit words. A bucket holds the byte offset of its first entry; an
  // entry is a pair of words, the token code and the byte offset of the next entry, and 65535 ends
  // the chain. An offset of 16, for example, means entries[4] for the code and entries[5] for the
  // next offset.
  EnvironmentBlock* e = EnvironmentOf(env);
  auto* buckets = static_cast<uint32_t*>(LockMemHandle(e->keywordBuckets));
  auto* entries = static_cast<uint32_t*>(LockMemHandle(e->keywordEntries));
  ASSERT_EQ(GetMemHandleSize(e->keywordBuckets), 227u * 4);
  ASSERT_EQ(GetMemHandleSize(e->keywordEntries), 227u * 8);
  for (uint32_t code = 1; code < kTokenCount; ++code) {
    const char* word = kTokenNames[code];
    uint16_t bucket = HashIdentifier(word, static_cast<uint16_t>(std::strlen(word)), 227);
    // Code 0 is left out of the loop, so 0 can stand for a word that was not found.
    uint32_t found = 0;
    for (uint32_t at = buckets[bucket]; at != 65535; at = entries[at / 4 + 1])
      if (std::strcmp(kTokenNames[entries[at / 4]], word) == 0) {
        found = entries[at / 4];
        break;
      }
    EXPECT_EQ(found, code) << word;
  }
  // The last two entries are never used.
  EXPECT_EQ(entries[225 * 2], 65535u);
  // Entries 225 and 226 take words 450 to 453; the two checks read the first and the last of
  // these.
  EXPECT_EQ(entries[226 * 2 + 1], 65535u);
}

}  // namespace
