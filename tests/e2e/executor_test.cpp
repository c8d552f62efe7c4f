// The executor driver on prepared SELECTs against real databases: the result of a run, the
// suspension and resumption of a run whose rows do not fit the buffer, the close of a plan
// (cursors closed, a whole-table scan parked in the connection and taken back by a later scan
// while the database is unchanged), the landing of an error, and the statement state a failed
// or unfinished part of the engine leaves behind.
//
// Each statement runs the way SQLExecute and SQLFetch run it: the row fitted, the cursor-open
// word set, ExecuteStatement; a further ExecuteStatement while the more-rows mark is set. The
// rows are read back through the row codec.
#include "engine/exec/executor.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/cli/execute.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/storage/recordwrite.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Names are 16 characters: with MaxVarcharLen=16 every row takes the room a row may take, so a
// buffer holds a fixed number of rows and 60 of them need several runs.
std::string ItemName(int n) {
  char text[17];
  std::snprintf(text, sizeof text, "item-%02d---------", n);
  return text;
}

std::string ItemsDb(int count) {
  std::string d =
      "form Items\n  field Name text\n  field Qty number\n"
      "form Other\n  field Name text\n";
  for (int n = 1; n <= count; ++n)
    d += "document Items\n  Name = " + ItemName(n) + "\n  Qty = " + std::to_string(n) + "\n";
  d += "document Other\n  Name = other-one\n";
  return d;
}

// A row as text: its values joined by '|', numbers printed as whole numbers, NULL as "-".
using Rows = std::vector<std::string>;

class ExecutorTest : public E2eTest {
 protected:
  void Open(const std::string& name, int count) {
    path_ = Build(name, ItemsDb(count));
    ASSERT_EQ(Connect("Database=" + path_ + ";MaxVarcharLen=16"), SQL_SUCCESS);
  }
  void TearDown() override {
    for (HSTMT h : statements_) {
      if (StatementOf(h)) {
        EXPECT_EQ(SQLFreeStmt(h, SQL_DROP), SQL_SUCCESS);
      }
    }
    E2eTest::TearDown();
  }

  HSTMT Prepare(const std::string& sql) {
    HSTMT h = nullptr;
    EXPECT_EQ(SQLAllocStmt(dbc, &h), SQL_SUCCESS);
    statements_.push_back(h);
    EXPECT_EQ(SQLPrepare(h, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql;
    return h;
  }

  // The first run of an execution, as SQLExecute starts it.
  int16_t Execute(HSTMT h) {
    StatementBlock* s = StatementOf(h);
    EXPECT_GE(FitResultRow(s, &s->rows.maxRowLength), 0);
    s->cursorOpen = 1;
    int16_t rc = ExecuteStatement(s);
    s->freshExecution = 0;
    return rc;
  }
  // A refill, as SQLFetch asks for one when the buffer is used up (its diagnostics cleared).
  int16_t Refill(HSTMT h) {
    StatementBlock* s = StatementOf(h);
    ClearDiagnosticArea(&s->diag);
    return ExecuteStatement(s);
  }

  static Rows BufferRows(HSTMT h) {
    StatementBlock* s = StatementOf(h);
    const auto* columns = static_cast<const ResultColumn*>(s->resultColumns);
    Rows out;
    const uint8_t* row = s->rows.data;
    for (uint32_t r = 0; r < s->rows.rowsInBuffer; ++r) {
      std::string text;
      for (uint16_t n = 1; n <= s->resultColumnCount; ++n) {
        ColumnValue value{};
        EXPECT_TRUE(LocateRowValue(row, columns, s->resultColumnCount, n, &value));
        if (n > 1) text += "|";
        int16_t type = columns[n - 1].sqlType;
        if (RowValueIsNull(type, value)) {
          text += "-";
        } else if (IsRowNumberType(type)) {
          double d;
          std::memcpy(&d, value.bytes, sizeof d);
          text += std::to_string(static_cast<long long>(d));
        } else {
          text.append(reinterpret_cast<const char*>(value.bytes), value.length);
        }
      }
      out.push_back(text);
      row += RowLength(row);
    }
    return out;
  }

  // Runs the execution to its end, refill by refill; every run's result goes to *results.
  Rows RunToEnd(HSTMT h, std::vector<int16_t>* results = nullptr) {
    Rows all;
    int16_t rc = Execute(h);
    for (int runs = 0; runs < 100; ++runs) {
      if (results) results->push_back(rc);
      if (rc != 0) break;
      Rows batch = BufferRows(h);
      all.insert(all.end(), batch.begin(), batch.end());
      if (!StatementOf(h)->rows.moreRows) break;
      rc = Refill(h);
    }
    return all;
  }

  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Names 1..count with their quantities, as the description made them.
  static Rows Items(int from, int to) {
    Rows out;
    for (int n = from; n <= to; ++n) out.push_back(ItemName(n) + "|" + std::to_string(n));
    return out;
  }
  static Rows Names(int from, int to) {
    Rows out;
    for (int n = from; n <= to; ++n) out.push_back(ItemName(n));
    return out;
  }

  std::string CachedTable() {
    ConnectionBlock* c = Conn();
    if (c->cursorTable == kTableIdNone) return "";
    const char* text = GetIdentifierText(c, c->cursorTable);
    return text ? text : "?";
  }

  // What every closed plan leaves: nothing open, no pending rows, no plan pool locked, no table
  // holding a cursor of its own.
  static void ExpectClosed(HSTMT h) {
    StatementBlock* s = StatementOf(h);
    EXPECT_EQ(s->executionOpen, 0u);
    EXPECT_EQ(s->rows.moreRows, 0u);
    for (EntryPool* pool : {&s->plan16, &s->plan17, &s->plan18, &s->plan19})
      EXPECT_EQ(pool->lockCount, 0u);
    for (uint16_t i = 0; i < s->plan.placedTableCount; ++i) {
      EXPECT_EQ(s->queryTables[i].cursor.entryBuffer, 0u) << "table " << i;
      EXPECT_EQ(s->queryTables[i].cursor.collection, 0u) << "table " << i;
      EXPECT_EQ(s->queryTables[i].opened, 0u) << "table " << i;
    }
    EXPECT_EQ(s->context.dataDatabase, 0u);
  }

  // A new Items document written through another handle of the database.
  void AddItem(const std::string& name, double qty) {
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db), 0);
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteCreate(db, &note), 0);
    QxItemSetText(note, "Form", "Items", QX_TEXT_TO_TERMINATOR);
    QxItemSetText(note, "Name", name.c_str(), QX_TEXT_TO_TERMINATOR);
    QxItemSetNumber(note, "Qty", &qty);
    ASSERT_EQ(QxNoteUpdate(note, 0), 0);
    QxNoteClose(note);
    QxDbClose(db);
  }

  std::string path_;
  std::vector<HSTMT> statements_;
};

TEST_F(ExecutorTest, AStepWhoseRowsFitEndsClosedAndParksOnlyAWholeTableScan) {
  Open("fit.qxd", 3);
  struct Case {
    const char* sql;
    Rows rows;
    const char* parked;  // the connection's cached scan afterwards
  } cases[] = {
      {"SELECT Name, Qty FROM Items WHERE Qty > 1", Items(2, 3), ""},
      {"SELECT Name, Qty FROM Items", Items(1, 3), "Items"},
      {"SELECT Name FROM Other", {"other-one"}, "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    HSTMT h = Prepare(c.sql);
    EXPECT_EQ(Execute(h), 0);
    EXPECT_EQ(Sorted(BufferRows(h)), Sorted(c.rows));
    ExpectClosed(h);
    EXPECT_EQ(CachedTable(), c.parked);
    EXPECT_EQ(Records(nullptr, nullptr, h).size(), 0u);
  }
}

TEST_F(ExecutorTest, ARunThatFillsTheBufferResumesWithoutRepetitionOrGap) {
  Open("resume.qxd", 60);
  HSTMT h = Prepare("SELECT Name, Qty FROM Items");
  StatementBlock* s = StatementOf(h);
  ASSERT_EQ(Execute(h), 0);
  ASSERT_EQ(s->rows.moreRows, 1u);
  ASSERT_EQ(s->executionOpen, 1u);
  Rows all = BufferRows(h);
  ASSERT_GT(all.size(), 0u);
  ASSERT_LT(all.size(), 60u);
  // Suspended: the scan keeps its cursor, but no run leaves a plan pool locked behind it.
  EXPECT_NE(s->queryTables[0].cursor.entryBuffer, 0u);
  EXPECT_EQ(s->plan18.lockCount, 0u);
  int refills = 0;
  while (s->rows.moreRows && refills < 10) {
    ASSERT_EQ(Refill(h), 0);
    ++refills;
    Rows batch = BufferRows(h);
    ASSERT_GT(batch.size(), 0u);
    all.insert(all.end(), batch.begin(), batch.end());
  }
  EXPECT_GE(refills, 2);
  EXPECT_EQ(all.size(), 60u);
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 60u);
  EXPECT_EQ(Sorted(all), Items(1, 60));
  ExpectClosed(h);
  EXPECT_EQ(CachedTable(), "Items");
}

TEST_F(ExecutorTest, TheCachedScanIsReusedUntilTheDatabaseChanges) {
  Open("cache.qxd", 3);
  HSTMT first = Prepare("SELECT Name FROM Items");
  EXPECT_EQ(Sorted(RunToEnd(first)), Names(1, 3));
  ASSERT_EQ(CachedTable(), "Items");

  // Unchanged: the second statement reads the parked cursor, which goes back at its close.
  HSTMT second = Prepare("SELECT Name, Qty FROM Items");
  EXPECT_EQ(Sorted(RunToEnd(second)), Items(1, 3));
  EXPECT_EQ(StatementOf(second)->queryTables[0].cursorCacheState, kScanReused);
  EXPECT_EQ(CachedTable(), "Items");

  // Another handle writes a document: the parked id list is stale and a fresh scan sees it.
  AddItem(ItemName(4), 4);
  HSTMT third = Prepare("SELECT Name, Qty FROM Items");
  EXPECT_EQ(Sorted(RunToEnd(third)), Items(1, 4));
  EXPECT_EQ(StatementOf(third)->queryTables[0].cursorCacheState, kScanCacheable);
  EXPECT_EQ(CachedTable(), "Items");
}

TEST_F(ExecutorTest, AChangeWhileAScanIsSuspendedIsNotTakenForOneItsIdListHolds) {
  Open("stale.qxd", 60);
  HSTMT reader = Prepare("SELECT Name FROM Items");
  ASSERT_EQ(Execute(reader), 0);
  ASSERT_EQ(StatementOf(reader)->rows.moreRows, 1u);
  AddItem(ItemName(61), 61);  // after the reader's id list was built
  while (StatementOf(reader)->rows.moreRows) ASSERT_EQ(Refill(reader), 0);
  ASSERT_EQ(CachedTable(), "Items");

  HSTMT later = Prepare("SELECT Name FROM Items");
  EXPECT_EQ(Sorted(RunToEnd(later)), Sorted(Names(1, 61)));
  EXPECT_EQ(StatementOf(later)->queryTables[0].cursorCacheState, kScanCacheable);
}

TEST_F(ExecutorTest, ASuspendedReaderOfTheCachedScanOwnsItWhileOthersScan) {
  Open("moved.qxd", 60);
  HSTMT warm = Prepare("SELECT Name FROM Items");
  EXPECT_EQ(RunToEnd(warm).size(), 60u);
  ASSERT_EQ(CachedTable(), "Items");

  HSTMT a = Prepare("SELECT Name FROM Items");
  ASSERT_EQ(Execute(a), 0);
  ASSERT_EQ(StatementOf(a)->rows.moreRows, 1u);
  ASSERT_EQ(StatementOf(a)->queryTables[0].cursorCacheState, kScanReused);
  Rows aRows = BufferRows(a);
  EXPECT_EQ(CachedTable(), "");  // taken, not shared

  // Meanwhile the connection scans the same table and another: the closes park and close
  // cursors of the connection, none of which is the one A reads.
  HSTMT b = Prepare("SELECT Name FROM Items");
  EXPECT_EQ(RunToEnd(b).size(), 60u);
  EXPECT_EQ(CachedTable(), "Items");
  HSTMT other = Prepare("SELECT Name FROM Other");
  EXPECT_EQ(RunToEnd(other), Rows{"other-one"});
  EXPECT_EQ(CachedTable(), "Other");

  while (StatementOf(a)->rows.moreRows) {
    ASSERT_EQ(Refill(a), 0);
    Rows batch = BufferRows(a);
    aRows.insert(aRows.end(), batch.begin(), batch.end());
  }
  EXPECT_EQ(Sorted(aRows), Names(1, 60));
  ExpectClosed(a);
  EXPECT_EQ(CachedTable(), "Items");
}

TEST_F(ExecutorTest, AnExecutionAfterTheFirstKeepsTheConditionsTheFirstOneSplit) {
  Open("again.qxd", 60);
  HSTMT h = Prepare("SELECT Name, Qty FROM Items WHERE Qty > 57");
  EXPECT_EQ(Sorted(RunToEnd(h)), Items(58, 60));
  EXPECT_EQ(Sorted(RunToEnd(h)), Items(58, 60));
  HSTMT resumed = Prepare("SELECT Name FROM Items WHERE Qty > 2");
  EXPECT_EQ(Sorted(RunToEnd(resumed)), Names(3, 60));
  EXPECT_EQ(Sorted(RunToEnd(resumed)), Names(3, 60));
}

// The system's temporary folder, pointed elsewhere for one test.
class TempFolder {
 public:
  explicit TempFolder(const std::string& folder) {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
      const char* value = std::getenv(name);
      saved_.push_back(value ? value : "");
      SetEnv(name, folder);
    }
  }
  ~TempFolder() {
    const char* names[] = {"TMPDIR", "TMP", "TEMP"};
    for (size_t i = 0; i < saved_.size(); ++i) {
#if defined(_WIN32)
      _putenv_s(names[i], saved_[i].c_str());
#else
      if (saved_[i].empty()) {
        unsetenv(names[i]);
      } else {
        setenv(names[i], saved_[i].c_str(), 1);
      }
#endif
    }
  }

 private:
  std::vector<std::string> saved_;
};

TEST_F(ExecutorTest, AnErrorLandingFailsTheRunAndClosesIt) {
  Open("error.qxd", 60);
  HSTMT h = Prepare("SELECT DISTINCT Name FROM Items");
  StatementBlock* s = StatementOf(h);
  {
    TempFolder missing((fs::path(path_).parent_path() / "no-such-folder").string());
    EXPECT_EQ(Execute(h), -1);
  }
  ASSERT_EQ(s->diag.posted, 1u);
  EXPECT_EQ(s->diag.first.messageId, MSG_PLATFORM_ERROR);
  EXPECT_NE(s->diag.first.nativeCode, 0u);
  ExpectClosed(h);
  EXPECT_EQ(s->tempDatabase, 0u);
  EXPECT_EQ(s->tempDatabasePath[0], '\0');
}

TEST_F(ExecutorTest, InformationMakesTheResultOneButAnErrorStaysAnError) {
  Open("info.qxd", 60);
  // A record of information posted earlier in the call (as a parameter conversion posts one).
  HSTMT suspended = Prepare("SELECT Name FROM Items");
  StatementBlock* s = StatementOf(suspended);
  PostError(nullptr, Conn(), s, 0, MSG_DATA_TRUNCATED, "");
  EXPECT_EQ(Execute(suspended), 1);
  EXPECT_EQ(s->executionOpen, 1u);  // the rows are still pending
  EXPECT_EQ(s->rows.moreRows, 1u);
  while (s->rows.moreRows) ASSERT_EQ(Refill(suspended), 0);
  ExpectClosed(suspended);

  HSTMT failing = Prepare("SELECT DISTINCT Name FROM Items");
  PostError(nullptr, Conn(), StatementOf(failing), 0, MSG_DATA_TRUNCATED, "");
  {
    TempFolder missing((fs::path(path_).parent_path() / "no-such-folder").string());
    EXPECT_EQ(Execute(failing), -1);
  }
  ExpectClosed(failing);
}

TEST_F(ExecutorTest, APartNotBuiltYetPassesThroughAndLeavesThePlanClosed) {
  Open("notbuilt.qxd", 3);
  HSTMT h = Prepare("SELECT Name FROM Items WHERE Name = (SELECT DISTINCT Name FROM Items)");
  StatementBlock* s = StatementOf(h);
  EXPECT_THROW(Execute(h), NotBuiltError);
  ExpectClosed(h);
  EXPECT_EQ(RecoveryPointArmedDepth(RP_EXECUTOR), 0);
  EXPECT_EQ(RecoveryPointArmedDepth(RP_COMMON), 0);
  // The step made the statement's temporary database; the statement's close deletes it.
  EXPECT_NE(s->tempDatabase, 0u);
  std::string temp = s->tempDatabasePath;
  EXPECT_EQ(fs::path(temp).filename().string().rfind("$SQ", 0), 0u) << temp;
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_EQ(SQLFreeStmt(h, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(ExecutorTest, TheFormKeptForTemporaryRowsIsClosedWithTheTemporaryDatabase) {
  Open("keptform.qxd", 30);
  HSTMT h = Prepare("SELECT Name, Qty FROM Items ORDER BY Qty DESC");
  Rows expected = Items(1, 30);
  std::reverse(expected.begin(), expected.end());
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunToEnd(h), expected) << "run " << run;
    // The sort's rows went through a temporary table whose form the writer keeps open.
    const QXHANDLE kept = RecordWriterKeptForm();
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(SQLFreeStmt(h, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(RecordWriterKeptForm(), 0u);
    uint16_t noteClass = 0;
    EXPECT_EQ(QxNoteGetInfo(kept, QX_NOTE_INFO_CLASS, &noteClass), QXERR_INVALID_HANDLE);
  }
}

// The executor's error exit: a stored platform failure is an error unless its writer marked
// it as an informational stop, whatever the pending mark says.
TEST_F(ExecutorTest, AStoredPlatformFailureIsAnErrorUnlessMarkedAsInformation) {
  Open("raise.qxd", 1);
  HSTMT h = Prepare("SELECT Name FROM Items");
  StatementBlock* s = StatementOf(h);
  struct Case {
    uint32_t pending, softStop;
    bool jumps;
    uint32_t native;
  } cases[] = {
      {1, 0, true, 1},
      {0, 0, true, 1},  // a failure that stored no status
      {1, 1, false, 0},
      {0, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pending " << c.pending << " soft " << c.softStop);
    ClearDiagnosticArea(&s->diag);
    std::strcpy(s->context.text, "the platform's text");
    s->context.length = 19;
    s->context.pending = c.pending;
    s->context.softStop = c.softStop;
    bool returned = RunArmed(RP_EXECUTOR, [&] { RaiseExecError(s, MSG_PLATFORM_ERROR); });
    EXPECT_EQ(returned, !c.jumps);
    ASSERT_EQ(s->diag.posted, 1u);
    EXPECT_EQ(s->diag.first.nativeCode, c.native);
    EXPECT_EQ(s->diag.first.messageId, MSG_PLATFORM_ERROR);
    EXPECT_NE(std::string(s->diag.first.text).find("the platform's text"), std::string::npos);
    EXPECT_EQ(s->context.text[0], '\0');
    EXPECT_EQ(s->context.softStop, 0u);
    EXPECT_EQ(s->context.pending, c.pending);
  }
}

}  // namespace
}  // namespace e2e
