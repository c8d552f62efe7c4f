// A query end to end through the exports: parameters bound in every C type and re-executed with
// new values, rows fetched across many buffer refills, column values read into C types with
// truncation, pieces and NULL, the column attributes, the row count, the call-sequence errors,
// and the statement freed in every state it can be in (the fixture's teardown finds every
// engine block released; the sanitizer build runs it too).
//
// Expected rows and values are worked out by hand from the fixture below. Query cases beyond
// these live in the SQL scripts (tests/sql).
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/execute.h"
#include "engine/include/sqlcore.h"
#include "engine/services/values.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// The application's date and time structures, as ODBC lays them out.
struct Date {
  int16_t year;
  uint16_t month, day;
};
struct Timestamp {
  int16_t year;
  uint16_t month, day, hour, minute, second;
  uint32_t fraction;
};

// Item: N FLOAT, Name VARCHAR(254), Price DECIMAL(15,2) labelled "Unit price", Day DATE,
// Note LONG VARCHAR.
// Dee has no N, Price, Day or Note. Many: K 1 to kManyRows, Tag "t" and K.
constexpr int kManyRows = 300;
// Wide: one document whose W is kWideLength characters long.
constexpr size_t kWideLength = 250;
const char kQuoted[] = "O'Hara \"x\" @@1@@ \\";

std::string FetchDb() {
  std::string d =
      "title Fetch\n"
      "form Item\n"
      "  field N number\n"
      "  field Name text\n"
      "  field Price number fixed 2 description=Unit_price\n"
      "  field Day date\n"
      "  field Note richtext\n"
      "form Many\n"
      "  field K number\n"
      "  field Tag text\n"
      "document Item\n  N = 1\n  Name = Ann\n  Price = 12.5\n  Day = 2001-02-03\n"
      "  Note = hello world\n"
      "document Item\n  N = 2\n  Name = Bob\n  Price = 3\n  Day = 1999-12-31\n  Note = b\n"
      "document Item\n  N = 3\n  Name = " +
      std::string(kQuoted) +
      "\n  Price = -0.25\n  Day = 2001-02-03\n  Note = q\n"
      "document Item\n  Name = Dee\n";
  for (int k = 1; k <= kManyRows; ++k)
    d += "document Many\n  K = " + std::to_string(k) + "\n  Tag = t" + std::to_string(k) + "\n";
  d += "form Wide\n  field W text\ndocument Wide\n  W = " + std::string(kWideLength, 'w') + "\n";
  return d;
}

class FetchTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("fetch.qxd", FetchDb());
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }

  StatementBlock* S() { return StatementOf(stmt); }

  SQLRETURN Prepare(const std::string& sql) {
    return SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
  }
  // The first record's SQLSTATE, or "" when none.
  std::string State() {
    std::vector<Record> r = Records(nullptr, nullptr, stmt);
    return r.empty() ? "" : r[0].state;
  }
  // The first record in full, for a failure's message.
  std::string Why() {
    std::vector<Record> r = Records(nullptr, nullptr, stmt);
    return r.empty() ? "" : r[0].state + " " + std::to_string(r[0].native) + " " + r[0].text;
  }
  SQLINTEGER Native() {
    std::vector<Record> r = Records(nullptr, nullptr, stmt);
    return r.empty() ? 0 : r[0].native;
  }

  // Column n of the current row as text, "NULL" for no value.
  std::string Text(SQLUSMALLINT n) {
    char buffer[512];
    SQLLEN length = 0;
    SQLRETURN rc = SQLGetData(stmt, n, SQL_C_CHAR, buffer, sizeof buffer, &length);
    EXPECT_EQ(rc, SQL_SUCCESS) << Why();
    return length == SQL_NULL_DATA ? "NULL" : std::string(buffer);
  }

  // Every remaining row, its columns joined by '|'; the fetch ends with 100.
  std::vector<std::string> Rows(SQLUSMALLINT columns) {
    std::vector<std::string> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt);
      if (rc == SQL_NO_DATA_FOUND) break;
      EXPECT_EQ(rc, SQL_SUCCESS) << Why();
      if (rc != SQL_SUCCESS) break;
      std::string row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) row += (c > 1 ? "|" : "") + Text(c);
      rows.push_back(row);
    }
    return rows;
  }

  std::vector<std::string> Run(const std::string& sql, SQLUSMALLINT columns) {
    EXPECT_EQ(Prepare(sql), SQL_SUCCESS) << Why();
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
    return Rows(columns);
  }

  static std::string db_;
  HSTMT stmt = nullptr;
};

std::string FetchTest::db_;

using Names = std::vector<std::string>;

Names Sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// ---- parameters

TEST_F(FetchTest, ParametersOfEveryCTypeSelectTheirRows) {
  int16_t s16 = 2;
  uint16_t u16 = 3;
  int32_t s32 = 1;
  uint32_t u32 = 2;
  float f32 = 3.0f;
  double f64 = 1.0;
  Date date{2001, 2, 3};
  Timestamp stamp{1999, 12, 31, 0, 0, 0, 0};
  char text[64];
  struct Case {
    const char* what;
    const char* where;
    SQLSMALLINT cType, sqlType;
    void* value;
    SQLLEN length;  // the length word
    Names names;
  } cases[] = {
      {"C CHAR to FLOAT", "N = ?", SQL_C_CHAR, SQL_FLOAT, text, SQL_NTS, {"Bob"}},
      {"C SHORT", "N = ?", SQL_C_SHORT, SQL_FLOAT, &s16, 0, {"Bob"}},
      {"C signed SHORT", "N = ?", SQL_C_SSHORT, SQL_FLOAT, &s16, 0, {"Bob"}},
      {"C unsigned SHORT", "N = ?", SQL_C_USHORT, SQL_FLOAT, &u16, 0, {kQuoted}},
      {"C LONG", "N = ?", SQL_C_LONG, SQL_FLOAT, &s32, 0, {"Ann"}},
      {"C signed LONG", "N > ?", SQL_C_SLONG, SQL_FLOAT, &s32, 0, {"Bob", kQuoted}},
      {"C unsigned LONG", "N < ?", SQL_C_ULONG, SQL_FLOAT, &u32, 0, {"Ann"}},
      {"C FLOAT", "N = ?", SQL_C_FLOAT, SQL_FLOAT, &f32, 0, {kQuoted}},
      {"C DOUBLE", "N = ?", SQL_C_DOUBLE, SQL_FLOAT, &f64, 0, {"Ann"}},
      {"C DEFAULT of FLOAT is a double", "N = ?", SQL_C_DEFAULT, SQL_FLOAT, &f64, 0, {"Ann"}},
      {"C DATE", "Day = ?", SQL_C_DATE, SQL_DATE, &date, 0, {"Ann", kQuoted}},
      {"C TIMESTAMP to DATE", "Day = ?", SQL_C_TIMESTAMP, SQL_DATE, &stamp, 0, {"Bob"}},
  };
  std::strcpy(text, "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Prepare(std::string("SELECT Name FROM Item WHERE ") + c.where), SQL_SUCCESS)
        << Why();
    SQLLEN length = c.length;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 15, 0, c.value, 0,
                               &length),
              SQL_SUCCESS)
        << Why();
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
    EXPECT_EQ(Sorted(Rows(1)), Sorted(c.names));
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

// A NULL parameter value is no comparison operand.
TEST_F(FetchTest, NullParameterInAConditionIsRefused) {
  ASSERT_EQ(Prepare("SELECT Name FROM Item WHERE N = ?"), SQL_SUCCESS);
  int32_t n = 1;
  SQLLEN length = SQL_NULL_DATA;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &n, 0,
                             &length),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(Native(), 23165);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);  // no cursor was opened
  EXPECT_EQ(Native(), 23317);
  length = 0;
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  EXPECT_EQ(Rows(1), Names{"Ann"});
}

// A CHAR parameter's quotes, backslashes and @@ are data: the row whose name holds them is the
// only one selected, and a text that merely starts like it selects nothing.
TEST_F(FetchTest, CharParameterMarksAreData) {
  ASSERT_EQ(Prepare("SELECT N FROM Item WHERE Name = ?"), SQL_SUCCESS);
  char text[64];
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, text,
                             sizeof text, &length),
            SQL_SUCCESS);
  std::strcpy(text, kQuoted);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  EXPECT_EQ(Rows(1), Names{"3"});
  std::strcpy(text, "O'Hara \"");
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  EXPECT_EQ(Rows(1), Names{});
}

// The bound variables are read at every execution: new values, and a length word switched
// between a terminated text and an explicit length, select the rows of the values of the time.
TEST_F(FetchTest, ReexecutionFollowsTheNewValues) {
  ASSERT_EQ(Prepare("SELECT Name, N FROM Item WHERE N >= ? AND Name <> ?"), SQL_SUCCESS);
  int32_t low = 0;
  char name[16];
  SQLLEN nameLength = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &low, 0,
                             nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 254, 0, name,
                             sizeof name, &nameLength),
            SQL_SUCCESS);
  struct Step {
    int32_t low;
    const char* name;
    SQLLEN length;
    Names rows;
  } steps[] = {
      {2, "Bob", SQL_NTS, {std::string(kQuoted) + "|3"}},
      {1, "Bobby", 3, {"Ann|1", std::string(kQuoted) + "|3"}},  // only "Bob" counts
      {1, "Bobby", SQL_NTS, {"Ann|1", "Bob|2", std::string(kQuoted) + "|3"}},
      {4, "x", SQL_NTS, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.low);
    low = step.low;
    std::strcpy(name, step.name);
    nameLength = step.length;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
    EXPECT_EQ(Sorted(Rows(2)), Sorted(step.rows));
  }
}

// A statement that runs through temporary tables names new ones at every execution; the
// names' pool grows and moves, and the column slots that hold their names as texts of that pool
// must follow it. Executed until the pool has grown many times, every run gives its rows.
TEST_F(FetchTest, TemporaryTablesSurviveManyExecutions) {
  ASSERT_EQ(Prepare("SELECT K FROM Many WHERE K > ? AND K IN "
                    "(SELECT K FROM Many GROUP BY K HAVING COUNT(*) = 1) ORDER BY K DESC"),
            SQL_SUCCESS)
      << Why();
  int32_t low = 0;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &low, 0,
                             nullptr),
            SQL_SUCCESS);
  for (int run = 0; run < 300; ++run) {
    SCOPED_TRACE(run);
    low = kManyRows - 3;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
    ASSERT_EQ(Rows(1), (Names{"300", "299", "298"}));
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(FetchTest, ExecutionSequenceErrors) {
  // Nothing prepared.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "S1010");
  // A marker without a binding.
  ASSERT_EQ(Prepare("SELECT Name FROM Item WHERE N = ?"), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "07001");
  // A value asked for at execution: 99, then the statement cannot run until it is bound again.
  int32_t n = 1;
  SQLLEN length = -2;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &n, 0,
                             &length),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_NEED_DATA);
  length = 0;
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "S1010");
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &n, 0,
                             &length),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  // The cursor is open: executing again is refused until it is closed.
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  EXPECT_EQ(Rows(1), Names{"Ann"});
  // A prepare that fails after a good one leaves nothing to execute.
  EXPECT_EQ(Prepare("SELECT Nope FROM Item"), SQL_ERROR);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "S1010");
}

TEST_F(FetchTest, TooLongAndMalformedParameterValuesAreRefused) {
  ASSERT_EQ(Prepare("SELECT N FROM Item WHERE Name = ?"), SQL_SUCCESS);
  std::string text(300, 'a');
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 300, 0, &text[0],
                             0, &length),
            SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(Native(), 23007);
  // The statement stays usable, and its cursor closed.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  // Values that are not what their SQL type holds never reach a condition.
  int16_t shortValue = 123;
  Date leapless{2001, 2, 29};
  struct Case {
    const char* where;
    SQLSMALLINT cType, sqlType;
    SQLULEN size;
    const char* text;  // for C CHAR
    void* value;       // for the others
    const char* state;
  } cases[] = {
      {"N = ?", SQL_C_CHAR, SQL_FLOAT, 15, "nan", nullptr, "22005"},
      {"N = ?", SQL_C_CHAR, SQL_FLOAT, 15, "1.2.3", nullptr, "22005"},
      {"N = ?", SQL_C_CHAR, SQL_SMALLINT, 5, "70000", nullptr, "22003"},  // never wrapped
      {"N = ?", SQL_C_CHAR, SQL_SMALLINT, 5, "12.7", nullptr, "22001"},
      {"Name = ?", SQL_C_SHORT, SQL_VARCHAR, 2, nullptr, &shortValue, "22003"},  // never ""
      {"Day = ?", SQL_C_DATE, SQL_DATE, 10, nullptr, &leapless, "22008"},
      {"Day = ?", SQL_C_CHAR, SQL_DATE, 10, "2001-1", nullptr, "22008"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.where) + " " + (c.text ? c.text : ""));
    ASSERT_EQ(Prepare(std::string("SELECT Name FROM Item WHERE ") + c.where), SQL_SUCCESS);
    char text[16] = "";
    if (c.text) std::strcpy(text, c.text);
    length = SQL_NTS;
    ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, 0,
                               c.text ? static_cast<void*>(text) : c.value, 0, &length),
              SQL_SUCCESS)
        << Why();
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(State(), c.state) << Why();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
  }
}

// What the executor cannot run yet fails loudly and leaves no cursor behind.
TEST_F(FetchTest, NotBuiltExecutionLeavesNoCursor) {
  ASSERT_EQ(Prepare("SELECT K FROM Many WHERE K = (SELECT DISTINCT K FROM Many)"), SQL_SUCCESS)
      << Why();
  EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "IM001");
  EXPECT_EQ(S()->executionOpen, 0u);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// The engine's own prepare-and-execute: a text's rows, a text that does not prepare, and a
// statement that is not live.
TEST_F(FetchTest, ExecDirectInternal) {
  EXPECT_EQ(ExecDirectInternal(S(), "SELECT K FROM Many WHERE K = 5", SQL_NTS), SQL_SUCCESS)
      << Why();
  EXPECT_EQ(Rows(1), Names{"5"});
  EXPECT_EQ(ExecDirectInternal(S(), "SELECT Nope FROM Many", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(State(), "S0022");
  EXPECT_EQ(ExecDirectInternal(nullptr, "SELECT K FROM Many", SQL_NTS), SQL_INVALID_HANDLE);
}

// Results the catalog functions make are not served yet: every call that meets one says so.
TEST_F(FetchTest, CatalogResultsFailLoudly) {
  ASSERT_EQ(Prepare("SELECT K FROM Many"), SQL_SUCCESS);
  S()->statementClass = 'C';
  S()->catalogFlag = 1;
  S()->cursorOpen = 1;
  SQLLEN number = 0;
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "IM001");
  EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(State(), "IM001");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
}

// ---- fetch

TEST_F(FetchTest, FetchAcrossRefillsDeliversEveryRowOnceInOrder) {
  ASSERT_EQ(Prepare("SELECT K, Tag FROM Many"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  // The first batch holds only part of the rows: the rest come through refills.
  EXPECT_LT(S()->rows.rowsInBuffer, static_cast<uint32_t>(kManyRows));
  EXPECT_NE(S()->rows.moreRows, 0u);
  Names rows = Rows(2);
  Names expected;
  for (int k = 1; k <= kManyRows; ++k)
    expected.push_back(std::to_string(k) + "|t" + std::to_string(k));
  EXPECT_EQ(rows, expected);
  // The end of the rows closed the cursor.
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  SQLLEN count = 7;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
}

// The maximum-rows option ends the rows early, also in the middle of a batch that has more to
// come; the next execution starts from the first row again.
TEST_F(FetchTest, MaximumRowsEndsTheRowsAndTheNextExecutionStartsAfresh) {
  ASSERT_EQ(Prepare("SELECT K FROM Many"), SQL_SUCCESS);
  S()->options.maxRows = 30;
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  Names rows = Rows(1);
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_EQ(rows.front(), "1");
  EXPECT_EQ(rows.back(), "30");
  EXPECT_EQ(S()->executionOpen, 0u);
  S()->options.maxRows = 0;
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  rows = Rows(1);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kManyRows));
  EXPECT_EQ(rows.front(), "1");
  EXPECT_EQ(rows.back(), std::to_string(kManyRows));
}

TEST_F(FetchTest, EmptyResultEndsAtOnceAndClosesTheCursor) {
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);  // nothing executed
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(Prepare("SELECT K FROM Many WHERE K > 1000"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
  EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// The bookmark word follows the row: read as column 0 with bookmarks on, it is the note id that
// the visible NoteID column of the same row gives on another statement.
TEST_F(FetchTest, BookmarkIsTheRowsNoteId) {
  HSTMT other;
  ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(other, (SQLCHAR*)"SELECT NoteID FROM Item WHERE N = 2", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(other), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(other), SQL_SUCCESS);
  int32_t expected = 0;
  ASSERT_EQ(SQLGetData(other, 1, SQL_C_LONG, &expected, 0, nullptr), SQL_SUCCESS);
  EXPECT_NE(expected, 0);
  ASSERT_EQ(SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);

  ASSERT_EQ(Prepare("SELECT Name FROM Item WHERE N = 2"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  int32_t bookmark = 0;
  EXPECT_EQ(SQLGetData(stmt, 0, SQL_C_LONG, &bookmark, 0, nullptr), SQL_ERROR);  // bookmarks off
  EXPECT_EQ(State(), "S1002");
  S()->options.useBookmarks = 1;
  SQLLEN length = 0;
  ASSERT_EQ(SQLGetData(stmt, 0, SQL_C_LONG, &bookmark, 0, &length), SQL_SUCCESS) << Why();
  EXPECT_EQ(bookmark, expected);
  EXPECT_EQ(static_cast<int32_t>(S()->bookmark), expected);
  EXPECT_EQ(Text(1), "Bob");
}

// 300 VARCHAR(254) columns do not fit a row of 64 KB: the execution narrows each to
// (65535 - 2) / 300 = 218 bytes, and a longer value comes back cut there, with the message that
// names its column.
TEST_F(FetchTest, WideRowsAreNarrowedAndTheirValuesCut) {
  std::string sql = "SELECT W";
  for (int i = 1; i < 300; ++i) sql += ", W";
  ASSERT_EQ(Prepare(sql + " FROM Wide"), SQL_SUCCESS) << Why();
  SQLLEN length = 0;
  EXPECT_EQ(SQLColAttributes(stmt, 300, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, 254);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  EXPECT_EQ(SQLColAttributes(stmt, 300, SQL_COLUMN_LENGTH, nullptr, 0, nullptr, &length),
            SQL_SUCCESS);
  EXPECT_EQ(length, 218);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS) << Why();
  for (SQLUSMALLINT column : {300, 1}) {
    SCOPED_TRACE(column);
    std::vector<char> buffer(kWideLength + 1, '#');
    EXPECT_EQ(SQLGetData(stmt, column, SQL_C_CHAR, buffer.data(), buffer.size(), &length),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buffer.data()), std::string(218, 'w'));
    EXPECT_EQ(length, 218);
    std::vector<Record> records = Records(nullptr, nullptr, stmt);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].native, 23405);
    EXPECT_NE(records[0].text.find("Data truncation for column " + std::to_string(column) + ":"),
              std::string::npos)
        << records[0].text;
  }
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
}

// ---- column data

TEST_F(FetchTest, GetDataConvertsIntoTheAskedCTypes) {
  ASSERT_EQ(Prepare("SELECT N, Name, Price, Day, Note FROM Item WHERE N = 1"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  // Before the first fetch there is no row to read.
  char buffer[32];
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);

  int32_t l = 0;
  int16_t sh = 0;
  double d = 0;
  Date date{};
  Timestamp stamp{};
  SQLLEN length = 0;
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &l, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(l, 1);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_SHORT, &sh, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(sh, 1);
  EXPECT_EQ(Text(1), "1");
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_DOUBLE, &d, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(d, 12.5);
  EXPECT_EQ(Text(3), "12.50");
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_LONG, &l, 0, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(State(), "01004");
  EXPECT_EQ(l, 12);
  EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_DATE, &date, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(date.year, 2001);
  EXPECT_EQ(date.month, 2);
  EXPECT_EQ(date.day, 3);
  EXPECT_EQ(SQLGetData(stmt, 4, SQL_C_TIMESTAMP, &stamp, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(stamp.year, 2001);
  EXPECT_EQ(stamp.hour, 0);
  EXPECT_EQ(Text(4), "2001-02-03");
  EXPECT_EQ(SQLGetData(stmt, 2, SQL_C_LONG, &l, 0, nullptr), SQL_ERROR);  // "Ann" is no number
  EXPECT_EQ(State(), "22005");

  // A long text in pieces of 4 bytes: 3 characters each with 01004, the rest with 0, and then
  // it starts again.
  struct Piece {
    SQLRETURN rc;
    std::string text;
    SQLLEN length;
  } pieces[] = {{1, "hel", 11}, {1, "lo ", 8}, {1, "wor", 5}, {0, "ld", 2}, {1, "hel", 11}};
  for (const Piece& p : pieces) {
    char piece[4];
    EXPECT_EQ(SQLGetData(stmt, 5, SQL_C_CHAR, piece, sizeof piece, &length), p.rc);
    EXPECT_EQ(std::string(piece), p.text);
    EXPECT_EQ(length, p.length);
  }
  // The next row starts every column afresh; the end closes the cursor.
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA_FOUND);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_LONG, &l, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "24000");
}

// A row with no values: every column gives the NULL indicator in every C type, and leaves the
// buffer alone; a column after a NULL number is found whatever order the columns are read in.
TEST_F(FetchTest, NullValuesInEveryCType) {
  ASSERT_EQ(Prepare("SELECT Price, N, Name, Day, Note FROM Item WHERE Name = 'Dee'"),
            SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(Text(3), "Dee");
  const SQLSMALLINT types[] = {SQL_C_CHAR, SQL_C_LONG, SQL_C_SHORT, SQL_C_DOUBLE, SQL_C_FLOAT,
                               SQL_C_DATE, SQL_C_TIMESTAMP, SQL_C_DEFAULT};
  for (SQLUSMALLINT column : {2, 1, 4, 5}) {
    for (SQLSMALLINT type : types) {
      SCOPED_TRACE(std::to_string(column) + " as " + std::to_string(type));
      unsigned char buffer[32];
      std::memset(buffer, 0xAA, sizeof buffer);
      SQLLEN length = 0;
      EXPECT_EQ(SQLGetData(stmt, column, type, buffer, sizeof buffer, &length), SQL_SUCCESS);
      EXPECT_EQ(length, SQL_NULL_DATA);
      EXPECT_EQ(buffer[0], 0xAA);
    }
  }
  EXPECT_EQ(Text(3), "Dee");
}

TEST_F(FetchTest, GetDataArgumentErrors) {
  ASSERT_EQ(Prepare("SELECT N, Name FROM Item WHERE N = 2"), SQL_SUCCESS);
  char buffer[8];
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, nullptr), SQL_ERROR);
  EXPECT_EQ(State(), "24000");  // prepared, not executed
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  struct Case {
    SQLUSMALLINT column;
    SQLSMALLINT type;
    void* buffer;
    SQLLEN size;
    const char* state;
  } cases[] = {
      {0, SQL_C_LONG, buffer, 8, "S1002"},  {4, SQL_C_CHAR, buffer, 8, "S1002"},
      {1, SQL_C_CHAR, buffer, -1, "S1090"}, {1, SQL_C_CHAR, nullptr, 8, "S1009"},
      {1, 77, buffer, 8, "S1003"},          {2, SQL_C_TINYINT, buffer, 8, "S1003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(SQLGetData(stmt, c.column, c.type, c.buffer, c.size, nullptr), SQL_ERROR);
    EXPECT_EQ(State(), c.state);
    EXPECT_EQ(buffer[0], '#');
  }
  EXPECT_EQ(Text(2), "Bob");
}

// ---- column attributes

TEST_F(FetchTest, ColumnAttributes) {
  SQLLEN number = 0;
  EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_TYPE, nullptr, 0, nullptr, &number), SQL_ERROR);
  EXPECT_EQ(State(), "24000");  // nothing prepared
  ASSERT_EQ(Prepare("SELECT N, Name, Price, Day, Note FROM Item"), SQL_SUCCESS);
  struct Numeric {
    SQLUSMALLINT column, code;
    SQLLEN value;
  } numerics[] = {
      {1, SQL_COLUMN_COUNT, 5},    {2, SQL_COLUMN_TYPE, SQL_VARCHAR},
      {2, SQL_COLUMN_LENGTH, 254}, {4, SQL_COLUMN_LENGTH, 6},  // a C DATE's bytes
      {3, SQL_COLUMN_TYPE, SQL_DECIMAL}, {3, SQL_COLUMN_SCALE, 2},
      {1, SQL_COLUMN_SCALE, 0},    {5, SQL_COLUMN_TYPE, SQL_LONGVARCHAR},
  };
  for (const Numeric& n : numerics) {
    SCOPED_TRACE(n.code);
    number = -99;
    EXPECT_EQ(SQLColAttributes(stmt, n.column, n.code, nullptr, 0, nullptr, &number),
              SQL_SUCCESS);
    EXPECT_EQ(number, n.value);
  }
  struct Textual {
    SQLUSMALLINT column, code;
    SQLSMALLINT size;
    SQLRETURN rc;
    std::string text;
    SQLSMALLINT length;
  } texts[] = {
      {2, SQL_COLUMN_NAME, 32, 0, "Name", 4},
      {2, SQL_COLUMN_TYPE_NAME, 32, 0, "Text", 4},
      {1, SQL_COLUMN_TYPE_NAME, 3, 1, "Nu", 2},  // "Number" cut, 01004
      {2, SQL_COLUMN_TABLE_NAME, 32, 0, "Item", 4},
      {2, SQL_COLUMN_OWNER_NAME, 32, 0, "", 0},
      {2, SQL_COLUMN_LABEL, 32, 0, "Name", 4},   // no label: the name
      {3, SQL_COLUMN_LABEL, 32, 0, "Unit price", 10},
      {3, SQL_COLUMN_LABEL, 5, 1, "Unit", 4},
      {5, SQL_COLUMN_TYPE_NAME, 32, 0, "Rich Text", 9},
  };
  for (const Textual& t : texts) {
    SCOPED_TRACE(t.text);
    char out[40];
    SQLSMALLINT length = -7;
    EXPECT_EQ(SQLColAttributes(stmt, t.column, t.code, out, t.size, &length, nullptr), t.rc);
    EXPECT_EQ(std::string(out), t.text);
    EXPECT_EQ(length, t.length);
    if (t.rc == 1) {
      EXPECT_EQ(State(), "01004");
    }
  }
  struct Refused {
    SQLUSMALLINT column, code;
    SQLSMALLINT size;
    const char* state;
  } refused[] = {
      {0, SQL_COLUMN_TYPE, 0, "S1002"},
      {6, SQL_COLUMN_TYPE, 0, "S1002"},
      {1, 19, 0, "S1091"},
      {2, SQL_COLUMN_NAME, -1, "S1090"},
      {2, SQL_COLUMN_TABLE_NAME, -1, "S1090"},  // every text answer, not only names
      {2, SQL_COLUMN_LABEL, -1, "S1090"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.state);
    char out[8] = "#";
    EXPECT_EQ(SQLColAttributes(stmt, r.column, r.code, out, r.size, nullptr, &number), SQL_ERROR);
    EXPECT_EQ(State(), r.state);
    EXPECT_EQ(out[0], '#');
  }
}

// ---- freeing

// SQLFreeStmt in each state a statement can be in; after a close the statement runs again from
// its first row, after a drop nothing of it is left (the teardown counts the engine's blocks).
TEST_F(FetchTest, FreeStatementInEveryState) {
  int32_t low = 0;
  auto prepared = [&] {
    EXPECT_EQ(Prepare("SELECT K FROM Many WHERE K > ?"), SQL_SUCCESS);
    EXPECT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_FLOAT, 15, 0, &low, 0,
                               nullptr),
              SQL_SUCCESS);
  };
  auto executed = [&] {
    prepared();
    EXPECT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
  };
  auto midFetch = [&] {
    executed();
    // Past the first batch: a refill ran and the execution is suspended again.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    EXPECT_NE(S()->executionOpen, 0u);
  };
  struct Phase {
    const char* what;
    std::function<void()> reach;
  } states[] = {{"prepared", prepared}, {"executed", executed}, {"mid-fetch", midFetch}};
  for (const Phase& state : states) {
    SCOPED_TRACE(state.what);
    state.reach();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(S()->executionOpen, 0u);
    EXPECT_EQ(S()->cursorOpen, 0u);
    EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
    low = kManyRows - 2;
    ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << Why();
    EXPECT_EQ(Rows(1), (Names{std::to_string(kManyRows - 1), std::to_string(kManyRows)}));
    low = 0;

    state.reach();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    if (std::string(state.what) == "mid-fetch") {
      EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    }

    // Resetting the parameters ends an open execution with them: its cursor is closed, and the
    // statement needs its parameter again.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(S()->boundParameterCount, 0);
    if (std::string(state.what) == "mid-fetch") {
      EXPECT_EQ(SQLFetch(stmt), SQL_ERROR);
      EXPECT_EQ(this->State(), "24000");
    }
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(SQLExecute(stmt), SQL_ERROR);
    EXPECT_EQ(this->State(), "07001");

    state.reach();
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_INVALID_HANDLE);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
}

// Disconnecting with a statement in the middle of its rows closes and frees it.
TEST_F(FetchTest, DisconnectWithAStatementMidFetch) {
  ASSERT_EQ(Prepare("SELECT K FROM Many"), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS);
  for (int i = 0; i < 30; ++i) ASSERT_EQ(SQLFetch(stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(stmt), SQL_INVALID_HANDLE);
}

TEST_F(FetchTest, RowCountNeedsAStatement) {
  SQLLEN count = 7;
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_ERROR);
  EXPECT_EQ(State(), "S1010");
  EXPECT_EQ(count, 7);
  ASSERT_EQ(Prepare("SELECT K FROM Many WHERE K = 1"), SQL_SUCCESS);
  EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
}

}  // namespace
}  // namespace e2e
