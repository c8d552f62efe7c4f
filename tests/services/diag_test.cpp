// Diagnostics: posting and reading records, the SQLSTATE rules, truncation, the area fallback,
// the DatabaseContext setters and posting from several threads.
#include "engine/services/diag.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine_fixture.h"

namespace {

using DiagTest = HandlesTest;

TEST_F(DiagTest, RecordsComeBackInPostingOrderThenNoData) {
  // Posts go to the statement's area and leave it in the same order. The empty inserts leave the
  // fixed texts of 23317 and 23348 unchanged, while 23341 takes "third" as everything after the
  // driver prefix.
  SetSQLError(nullptr, nullptr, stmt, 1, 23317, "");
  SetSQLError(nullptr, nullptr, stmt, 1, 23348, "");
  SetSQLError(nullptr, nullptr, stmt, 0, 23341, "third");
  const struct { SQLINTEGER id; const char* state; std::string text; } expected[] = {
      {23317, "24000", std::string(kDriverPrefix) + "Invalid cursor state"},
      {23348, "S1010", std::string(kDriverPrefix) + "Function sequence error"},
      {23341, "S1000", std::string(kDriverPrefix) + "third"},
  };
  for (const auto& e : expected) {
    Diag d = ReadDiag(nullptr, nullptr, stmt);
    EXPECT_EQ(d.rc, SQL_SUCCESS);
    EXPECT_EQ(d.native, e.id);  // the message id, whatever native code was posted
    EXPECT_EQ(d.state, e.state);
    EXPECT_EQ(d.text, e.text);
    EXPECT_EQ(d.length, static_cast<SQLSMALLINT>(e.text.size()));
  }
  // Reading uses records up, so the fourth read finds none and gives state 00000 with an empty
  // text and zeros.
  Diag end = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(end.rc, SQL_NO_DATA_FOUND);
  EXPECT_EQ(end.state, "00000");
  EXPECT_EQ(end.text, "");
  EXPECT_EQ(end.length, 0);
  EXPECT_EQ(end.native, 0);
}

// Reading may catch up with posting and go on when more records come, at any point of the
// chain.
TEST_F(DiagTest, PostsAfterReadsComeBackInOrder) {
  std::vector<SQLINTEGER> read;
  // Drains the connection's area. It stops at the first read that is not SQL_SUCCESS, so by the
  // time the next post comes the area has already reported its end once.
  auto readAll = [&] {
    for (Diag d = ReadDiag(nullptr, dbc, nullptr); d.rc == SQL_SUCCESS;
         d = ReadDiag(nullptr, dbc, nullptr))
      read.push_back(d.native);
  };
  SetSQLError(nullptr, dbc, nullptr, 1, 23301, "");
  readAll();
  SetSQLError(nullptr, dbc, nullptr, 1, 23302, "");
  readAll();
  SetSQLError(nullptr, dbc, nullptr, 1, 23303, "");
  SetSQLError(nullptr, dbc, nullptr, 1, 23304, "");
  // This read takes 23303 outside readAll, which is why that id is absent from the list below. The
  // following post then joins a chain that is partly read, with 23304 still waiting in front of
  // 23305.
  EXPECT_EQ(ReadDiag(nullptr, dbc, nullptr).native, 23303);
  SetSQLError(nullptr, dbc, nullptr, 1, 23305, "");
  readAll();
  EXPECT_EQ(read, (std::vector<SQLINTEGER>{23301, 23302, 23304, 23305}));
  // The area has been read to its end here. Clearing it must also reset the reading position, or
  // the two new records would not both come back.
  ClearDiagnosticArea(&ConnectionOf(dbc)->diag);
  SetSQLError(nullptr, dbc, nullptr, 1, 23306, "");
  SetSQLError(nullptr, dbc, nullptr, 1, 23307, "");
  read.clear();
  readAll();
  EXPECT_EQ(read, (std::vector<SQLINTEGER>{23306, 23307}));
}

// The rows cover which prefixes an id gets, where the insert goes and which SQLSTATE results. In
// these rows the ids up to 23413 have the driver prefix alone, and those from 23502 up have the
// server prefix after it. An insert is dropped when the text has no place for it, as with 23001
// and 23504.
TEST_F(DiagTest, MessageTextRules) {
  const std::string D = kDriverPrefix, S = kServerPrefix;
  struct Row {
    uint16_t id;
    const char* insert;
    const char* state;
    std::string text;
  } rows[] = {
      {23341, "X", "S1000", D + "X"},
      {23502, "X", "S1000", D + S + "Quillex API driver error: X"},
      {23504, "ignored", "S1000", D + S + "ISAM Internal Error: Null Database Handle"},
      {23001, "ignored", "S1000", D + "Insufficient memory"},
      {23336, "T1", "S0002", D + "Base table not found - T1"},
      {23412, "ann", "S1000", D + "Unable to validate userid ann"},
      {23319, "", "28000", D + "Invalid authorization specification"},
      {23347, "", "S1009", D + "Invalid argument value"},
      // The insert goes in literally, and only at the first "%s".
      {23341, "100%s %d %n", "S1000", D + "100%s %d %n"},
      {23413, "a", "S1000", D + "Failed to switch to ID file a. %s"},
      // An id without text leaves the prefixes alone.
      {23999, "x", "S1000", D + S},
      {23099, nullptr, "S1000", D},
  };
  for (const Row& r : rows) {
    // One post and one read per row keep the area empty between rows, so the read meets this row's
    // record.
    SetSQLError(nullptr, dbc, nullptr, 1, r.id, r.insert);
    Diag d = ReadDiag(nullptr, dbc, nullptr);
    EXPECT_EQ(d.rc, SQL_SUCCESS) << r.id;
    EXPECT_EQ(d.state, r.state) << r.id;
    EXPECT_EQ(d.text, r.text) << r.id;
  }
}

TEST_F(DiagTest, RefusedPlatformWritesReportSyntaxOrAccess) {
  // The state of 23502 depends on the status held in the statement's context: the not-authorized
  // status turns S1000 into 42000, and another value such as 2478 does not. The status is set by
  // hand, so no real write has to be refused.
  StatementOf(stmt)->context.status = kPlatformStatusNotAuthorized;
  SetSQLError(nullptr, dbc, stmt, 1, 23502, "refused");
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).state, "42000");
  // Without a statement there is no context to ask.
  SetSQLError(nullptr, dbc, nullptr, 1, 23502, "refused");
  EXPECT_EQ(ReadDiag(nullptr, dbc, nullptr).state, "S1000");
  StatementOf(stmt)->context.status = 2478;
  SetSQLError(nullptr, nullptr, stmt, 1, 23502, "other");
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).state, "S1000");
}

TEST_F(DiagTest, TruncationOfTextAndReadBuffers) {
  std::string insert(600, 'x');
  // The prefix has 36 characters, so the whole text would be 636. It is cut to 511 when posted,
  // and a later read with enough room still returns plain SQL_SUCCESS.
  SetSQLError(nullptr, nullptr, stmt, 1, 23341, insert.c_str());
  Diag full = ReadDiag(nullptr, nullptr, stmt);
  EXPECT_EQ(full.length, 511);
  EXPECT_EQ(full.text.size(), 511u);
  EXPECT_EQ(full.rc, SQL_SUCCESS);

  // A 60-character record read into small buffers.
  std::string sixty = std::string(kDriverPrefix) + std::string(60 - 36, 'y');
  ASSERT_EQ(sixty.size(), 60u);
  // The buffer size counts the terminator: 60 characters need 61 bytes, and a size of 20 gives 19
  // characters. The reported length is what was copied when the size is positive, but the full 60
  // when it is zero or negative.
  struct Row { SQLSMALLINT max; SQLRETURN rc; SQLSMALLINT length; size_t copied; } rows[] = {
      {20, SQL_SUCCESS_WITH_INFO, 19, 19}, {60, SQL_SUCCESS_WITH_INFO, 59, 59},
      {61, SQL_SUCCESS, 60, 60},           {1, SQL_SUCCESS_WITH_INFO, 0, 0},
      {0, SQL_SUCCESS_WITH_INFO, 60, 0},   {-5, SQL_SUCCESS_WITH_INFO, 60, 0},
  };
  for (const Row& r : rows) {
    SetSQLError(nullptr, nullptr, stmt, 1, 23341, std::string(24, 'y').c_str());
    SQLCHAR text[80];
    // The fill shows whether the buffer was touched. It also makes the string comparison depend on
    // the terminator being written, even for size 1, where nothing else is.
    std::memset(text, '#', sizeof text);
    // Starts at -1 so that the expected length of 0 must have been written by the call.
    SQLSMALLINT length = -1;
    SQLRETURN rc = SQLError(nullptr, nullptr, stmt, nullptr, nullptr, text, r.max, &length);
    EXPECT_EQ(rc, r.rc) << r.max;
    EXPECT_EQ(length, r.length) << r.max;
    if (r.max > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), sixty.substr(0, r.copied)) << r.max;
    } else {
      EXPECT_EQ(text[0], '#') << "nothing written for " << r.max;
    }
  }
}

TEST_F(DiagTest, AreasFallBackFromStatementToConnectionToEnvironment) {
  SetSQLError(env, dbc, stmt, 1, 23309, "");
  SetSQLError(env, dbc, nullptr, 1, 23308, "");
  SetSQLError(env, nullptr, nullptr, 1, 23307, "");
  SetSQLError(nullptr, nullptr, nullptr, 1, 23306, "");  // no handle: nothing, no failure
  // All three areas hold a record at this point, so getting 23309 shows that the statement's area
  // wins over the other two.
  EXPECT_EQ(ReadDiag(env, dbc, stmt).native, 23309);
  EXPECT_EQ(ReadDiag(env, dbc, nullptr).native, 23308);
  EXPECT_EQ(ReadDiag(env, nullptr, nullptr).native, 23307);
  // SQLError reads the statement's area when the statement is valid, even with others given.
  EXPECT_EQ(ReadDiag(env, dbc, stmt).rc, SQL_NO_DATA_FOUND);
  // A stale statement handle falls back like an absent one.
  HSTMT gone;
  // The handle value is kept after the drop. A post that names it lands on the connection given
  // beside it, but a read that names it alone has nothing to fall back to and is refused.
  ASSERT_EQ(SQLAllocStmt(dbc, &gone), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(gone, SQL_DROP), SQL_SUCCESS);
  SetSQLError(nullptr, dbc, gone, 1, 23305, "");
  EXPECT_EQ(ReadDiag(nullptr, dbc, nullptr).native, 23305);
  EXPECT_EQ(SQLError(nullptr, nullptr, gone, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
  EXPECT_EQ(SQLError(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr),
            SQL_INVALID_HANDLE);
}

TEST_F(DiagTest, ClearingResetsTheArea) {
  SetSQLError(nullptr, nullptr, stmt, 1, 23317, "");
  SetSQLError(nullptr, nullptr, stmt, 1, 23318, "");
  SetSQLError(nullptr, nullptr, stmt, 1, 23319, "");
  // Counted before the read, with three records posted. The first takes no memory handle of its
  // own, so three records account for two handles.
  size_t live = CountLiveMemHandles();
  ReadDiag(nullptr, nullptr, stmt);
  // SQLFreeStmt does not clear on entry, but its close does.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), live - 2);  // the two chained records
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);
  SetSQLError(nullptr, nullptr, stmt, 1, 23320, "");
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).native, 23320);
}

TEST_F(DiagTest, ContextSetters) {
  DatabaseContext* context = &StatementOf(stmt)->context;
  // Sets the status to the message id and stores the bare text, without the prefixes that SQLError
  // returns.
  SetErrorById(context, 23504);
  EXPECT_EQ(context->status, 23504);
  EXPECT_EQ(context->pending, 1u);
  EXPECT_STREQ(context->text, "ISAM Internal Error: Null Database Handle");
  EXPECT_EQ(context->length, std::strlen(context->text));

  // Reset so that the next check proves SetErrorText raises it again.
  context->pending = 0;
  SetErrorText(context, std::string(700, 'e').c_str());
  EXPECT_EQ(context->status, 23504);  // the status stays
  EXPECT_EQ(context->pending, 1u);
  EXPECT_EQ(context->length, 511);

  // The wording comes from the platform, so the checks cover its form: not empty, no leading
  // blank, and a length that matches the text.
  SetPlatformError(context, kPlatformStatusNotAuthorized);
  EXPECT_EQ(context->status, kPlatformStatusNotAuthorized);
  EXPECT_GT(context->length, 0);
  EXPECT_NE(context->text[0], ' ');
  EXPECT_EQ(context->length, std::strlen(context->text));
}

// Java threads post time-outs while the worker posts, reads, clears, drops and allocates: no
// crash, and no record lost on the statement that stays.
TEST_F(DiagTest, PostsFromOtherThreadsWhileTheWorkerFreesAndResets) {
  constexpr int kPosters = 3, kPostsEach = 2000;
  // Atomic because the posters load these handles while the worker replaces them.
  std::vector<std::atomic<void*>> slots(4);
  for (auto& slot : slots) {
    HSTMT s;
    ASSERT_EQ(SQLAllocStmt(dbc, &s), SQL_SUCCESS);
    slot = s;
  }
  std::atomic<int> running{kPosters};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kPostsEach; ++i) {
        // The worker leaves this statement alone until the posters have finished, so its count can
        // be checked exactly at the end.
        SetSQLError(nullptr, nullptr, stmt, 1, 23409, "");
        // These may name a statement that is being dropped right now.
        for (auto& slot : slots) SetSQLError(nullptr, dbc, slot.load(), 1, 23410, "");
        EXPECT_EQ(GetThreadTimeout(dbc), 60000);  // never connected: the default
      }
      --running;
    });
  for (int round = 0; running > 0; ++round) {
    for (auto& slot : slots) {
      HSTMT s = slot.load();
      // Guarantees a record for the next read. A poster's 23410 may be ahead of it, so the return
      // code is checked and not the id.
      SetSQLError(nullptr, nullptr, s, 1, 23317, "");
      EXPECT_EQ(ReadDiag(nullptr, nullptr, s).rc, SQL_SUCCESS);
      if (round % 2) {
        ASSERT_EQ(SQLFreeStmt(s, SQL_CLOSE), SQL_SUCCESS);
      } else {
        HSTMT fresh;
        ASSERT_EQ(SQLAllocStmt(dbc, &fresh), SQL_SUCCESS);
        // The replacement is published before the old statement is dropped, so later loads find a
        // live handle. A poster that loaded the old value earlier may still use it during or after
        // the drop, and its post then falls back to the connection.
        slot = fresh;
        ASSERT_EQ(SQLFreeStmt(s, SQL_DROP), SQL_SUCCESS);
      }
    }
    // Posts that fell back gather on the connection, and this empties it while others may still be
    // posting there.
    ClearDiagnosticArea(&ConnectionOf(dbc)->diag);
  }
  for (auto& p : posters) p.join();
  int read = 0;
  for (Diag d = ReadDiag(nullptr, nullptr, stmt); d.rc == SQL_SUCCESS;
       d = ReadDiag(nullptr, nullptr, stmt)) {
    ASSERT_EQ(d.native, 23409);
    ASSERT_EQ(d.text, std::string(kDriverPrefix) + "Thread timed out");
    ++read;
  }
  // Three posters with 2000 posts apiece must leave 6000 records, all of them 23409.
  EXPECT_EQ(read, kPosters * kPostsEach);
}

}  // namespace
