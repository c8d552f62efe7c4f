// Statement preparation through the exports, on databases built with qxdb: every statement form
// of the dialect prepared with its parameter count and descriptions, or refused with its records
// (ids, SQLSTATEs, texts); the text's length rules; the schema read again after a design change
// made between two prepares; read-only connections; cursor names; and what a prepare that fails
// leaves behind. Expected types and messages are worked out by hand from the designs below and
// the message table.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/handles.h"
#include "engine/cli/prepare.h"
#include "engine/include/sqlcore.h"
#include "engine/services/memhandle.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// Statements that reach the planner fail with its not-built record until it is built; then set
// this to true, and each of them expects its own outcome instead.
constexpr bool kOptimizerBuilt = true;

// Orders: Item VARCHAR(254), Amount DECIMAL(15,2), Qty FLOAT (8), Placed DATE, Notes LONG VARCHAR.
// Customer: Name, City VARCHAR(254). ByItem is a platform view over Orders; Ord a synonym.
const char kShopDb[] =
    "title Shop\n"
    "form Orders | Ord\n"
    "  field Item text\n"
    "  field Amount number fixed 2\n"
    "  field Qty number\n"
    "  field Placed date\n"
    "  field Notes richtext\n"
    "form Customer\n"
    "  field Name text\n"
    "  field City text\n"
    "view By Item | ByItem\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item sorted\n"
    "  column Amount number\n"
    "  collation Item\n";

// What SQLDescribeParam reports for one marker (nullability is always 2, unknown).
struct Param {
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT scale;
  bool operator==(const Param& o) const {
    return type == o.type && size == o.size && scale == o.scale;
  }
};
std::ostream& operator<<(std::ostream& out, const Param& p) {
  return out << p.type << "(" << p.size << "," << p.scale << ")";
}

const Param kItem{12, 254, 0};
const Param kAmount{3, 15, 2};
const Param kQty{6, 15, 0};
const Param kPlaced{9, 10, 0};
// A marker without a type has no column size either: it reads 0, never what the caller's
// variable held before.
const Param kUntyped{0, 0, 0};

// A record as the tests compare it: id, SQLSTATE, the text after the driver prefix.
struct Expected {
  SQLINTEGER id;
  const char* state;
  std::string text;
};

std::string Show(const std::vector<Record>& records) {
  std::string out;
  for (const Record& r : records) out += std::to_string(r.native) + " " + r.state + " " + r.text + "; ";
  return out;
}

void ExpectRecords(const std::vector<Record>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size()) << Show(got);
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].native, want[i].id) << Show(got);
    EXPECT_EQ(got[i].state, want[i].state) << Show(got);
    EXPECT_EQ(got[i].text, kPrefix + want[i].text) << Show(got);
  }
}

const Expected kNotBuilt{23326, "IM001", "Driver does not support this function"};

class PrepareTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("prepare.qxd", kShopDb);
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }

  StatementBlock* S(HSTMT h = nullptr) { return StatementOf(h ? h : stmt); }

  SQLRETURN Prepare(const std::string& sql, HSTMT h = nullptr, SQLINTEGER length = SQL_NTS) {
    return SQLPrepare(h ? h : stmt, (SQLCHAR*)sql.c_str(), length);
  }
  std::vector<Record> Recs(HSTMT h = nullptr) { return Records(nullptr, nullptr, h ? h : stmt); }

  SQLSMALLINT ParamCount(HSTMT h = nullptr) {
    SQLSMALLINT n = -1;
    EXPECT_EQ(SQLNumParams(h ? h : stmt, &n), SQL_SUCCESS);
    return n;
  }

  // The descriptions of markers 1 to the marker count.
  std::vector<Param> Describe(HSTMT h = nullptr) {
    std::vector<Param> out;
    SQLSMALLINT count = ParamCount(h);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      Param p{-99, 9999, -99};
      SQLSMALLINT nullable = -1;
      EXPECT_EQ(SQLDescribeParam(h ? h : stmt, i, &p.type, &p.size, &p.scale, &nullable),
                SQL_SUCCESS)
          << Show(Recs(h));
      EXPECT_EQ(nullable, SQL_NULLABLE_UNKNOWN);
      out.push_back(p);
    }
    return out;
  }

  // A statement is prepared when its root names a node and it has a first plan step.
  bool Prepared(HSTMT h = nullptr) {
    StatementBlock* s = S(h);
    return s->rootKind != 65535 && s->rootOffset != 65535 && s->planSteps[0] != 65535;
  }

  // The connection's pools are locked only inside a call.
  void ExpectPoolsUnlocked() {
    EXPECT_EQ(Conn()->poolTableLocks, 0);
    EXPECT_EQ(Conn()->poolTablePointer, nullptr);
  }

  // A second connection of the environment, with one statement.
  void OpenSecond(const std::string& text, HDBC* second, HSTMT* statement) {
    ASSERT_EQ(SQLAllocConnect(env, second), SQL_SUCCESS);
    ASSERT_EQ(SQLDriverConnect(*second, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                               nullptr, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << Show(Records(nullptr, *second, nullptr));
    ASSERT_EQ(SQLAllocStmt(*second, statement), SQL_SUCCESS);
  }

  static std::string db_;
  HSTMT stmt = nullptr;
};

std::string PrepareTest::db_;

// ---- every statement form

struct Form {
  const char* sql;
  bool planned;                   // reaches the planner (SELECT, INSERT, UPDATE, DELETE)
  std::vector<Param> params;      // when it prepares
  std::vector<Expected> records;  // when it is refused
};

TEST_F(PrepareTest, EveryStatementFormPreparesWithItsParametersOrPostsItsRecords) {
  const Form forms[] = {
      // queries
      {"SELECT Item, Qty FROM Orders", true, {}, {}},
      {"SELECT * FROM Orders WHERE Qty > ? AND Item = ?", true, {kQty, kItem}, {}},
      {"SELECT Item FROM Orders WHERE Amount = ? OR Placed < ?", true, {kAmount, kPlaced}, {}},
      {"SELECT Item FROM Orders WHERE Item LIKE ?", true, {kItem}, {}},
      // markers of BETWEEN and of IN lists take no type from the value they are compared with
      {"SELECT Item FROM Orders WHERE Qty BETWEEN ? AND ?", true, {kUntyped, kUntyped}, {}},
      {"SELECT Item FROM Orders WHERE Item IN (?, 'b', ?)", true, {kUntyped, kUntyped}, {}},
      {"SELECT Item FROM Ord WHERE ? = Qty", true, {kQty}, {}},
      {"(SELECT Item FROM Orders) ORDER BY 1", true, {}, {}},
      {"SELECT o.Item, c.City FROM Orders o, Customer c WHERE o.Item = c.Name AND c.City = ?",
       true, {kItem}, {}},
      {"SELECT o.Item, c.City FROM Orders o LEFT OUTER JOIN Customer c ON o.Item = c.Name", true,
       {}, {}},
      {"SELECT o.Item FROM {oj Orders o LEFT OUTER JOIN Customer c ON o.Item = c.Name}", true, {},
       {}},
      {"SELECT Item FROM Orders WHERE Item IN (SELECT Name FROM Customer WHERE City = ?)", true,
       {kItem}, {}},
      {"SELECT Item FROM Orders WHERE EXISTS (SELECT * FROM Customer WHERE Name = Orders.Item)",
       true, {}, {}},
      {"SELECT Item FROM Orders WHERE Qty > ALL (SELECT Qty FROM Orders o WHERE o.Amount = ?)",
       true, {kAmount}, {}},
      {"SELECT Item FROM Orders WHERE Item = ANY (SELECT Name FROM Customer)", true, {}, {}},
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer", true, {}, {}},
      {"SELECT Item FROM Orders UNION ALL SELECT Name FROM Customer ORDER BY 1", true, {}, {}},
      {"SELECT Item, COUNT(*), SUM(Qty) FROM Orders GROUP BY Item HAVING COUNT(*) > 1", true, {},
       {}},
      {"SELECT DISTINCT Item FROM Orders ORDER BY Item DESC", true, {}, {}},
      {"SELECT Item, Qty FROM Orders FOR UPDATE OF Qty", true, {}, {}},
      {"SELECT Item FROM Orders WHERE Placed = {d '2024-01-31'}", true, {}, {}},
      {"SELECT {fn UCASE(Item)} FROM Orders WHERE {fn LENGTH(Item)} > 2", true, {}, {}},
      {"SELECT Item FROM ByItem", true, {}, {}},
      // changes
      {"INSERT INTO Orders (Item, Qty, Amount) VALUES (?, ?, ?)", true, {kItem, kQty, kAmount},
       {}},
      {"INSERT INTO Customer (Name) SELECT Item FROM Orders WHERE Qty = ?", true, {kQty}, {}},
      {"UPDATE Orders SET Qty = ?, Item = 'x' WHERE Amount > ?", true, {kQty, kAmount}, {}},
      {"DELETE FROM Orders WHERE Item = ?", true, {kItem}, {}},
      {"DELETE FROM Orders WHERE NoteID = ?", true, {{8, 15, 0}}, {}},
      // data definition: checked, never planned
      {"CREATE TABLE Fresh (A CHAR(10), B INTEGER)", false, {}, {}},
      {"CREATE INDEX ByQty ON Orders (Qty DESC)", false, {}, {}},
      {"ALTER TABLE Orders ADD Extra VARCHAR(20)", false, {}, {}},
      {"CREATE VIEW Big (I, Q) AS SELECT Item, Qty FROM Orders WHERE Qty > 5", false, {}, {}},
      {"CREATE VIEW Priced AS SELECT Item FROM Orders WHERE Qty > ?", false, {},
       {{23195, "S1000", "Parameter marker not allowed in DDL"}}},
      {"DROP TABLE Customer", false, {}, {}},
      // refusals of the parser: one record, or two where the message says where it is
      {"SELEC Item FROM Orders", false, {}, {{23042, "37000", "Invalid SQL statement"}}},
      {"GRANT ALL ON Orders TO x", false, {}, {{23057, "37000", "GRANT statement is not supported"}}},
      {"SELECT Item FROM Orders AS o", false, {},
       {{23321, "37000", "Syntax error or access violation"},
        {23064, "37000", "Incorrect syntax near 'Orders'"}}},
      {"DELETE FROM", false, {},
       {{23010, "37000", "Name expected (cannot be reserved word)"},
        {23064, "37000", "Incorrect syntax near 'FROM'"}}},
      // refusals of the checker
      {"SELECT Item FROM Nowhere", false, {}, {{23336, "S0002", "Base table not found - Nowhere"}}},
      {"DELETE FROM Nowhere WHERE Item = ?", false, {},
       {{23336, "S0002", "Base table not found - Nowhere"}}},
      {"SELECT Nothing FROM Orders", false, {}, {{23340, "S0022", "Column not found - Nothing"}}},
      {"SELECT Item FROM Orders WHERE ? = ?", false, {},
       {{23184, "S1000", "Illegal use of parameter marker"}}},
  };
  for (const Form& f : forms) {
    SCOPED_TRACE(f.sql);
    SQLRETURN rc = Prepare(f.sql);
    std::vector<Record> records = Recs();
    if (!f.records.empty()) {
      EXPECT_EQ(rc, SQL_ERROR);
      ExpectRecords(records, f.records);
      EXPECT_FALSE(Prepared());
    } else if (f.planned && !kOptimizerBuilt) {
      // Checked, then refused by the planner: the markers were counted, nothing is prepared.
      EXPECT_EQ(rc, SQL_ERROR);
      ExpectRecords(records, {kNotBuilt});
      EXPECT_FALSE(Prepared());
      EXPECT_EQ(ParamCount(), static_cast<SQLSMALLINT>(f.params.size()));
    } else {
      EXPECT_EQ(rc, SQL_SUCCESS) << Show(records);
      EXPECT_TRUE(records.empty());
      EXPECT_TRUE(Prepared());
      EXPECT_EQ(Describe(), f.params);
    }
    ExpectPoolsUnlocked();
    EXPECT_EQ(S()->freshExecution, 1u);
  }
}

// ---- the arguments and the text's length

TEST_F(PrepareTest, ArgumentsAndLengthsAreCheckedBeforeAnythingIsTouched) {
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  struct Case {
    const char* text;
    SQLINTEGER length;
    Expected record;
  };
  const Case cases[] = {
      {nullptr, SQL_NTS, {23347, "S1009", "Invalid argument value"}},
      {"", SQL_NTS, {23347, "S1009", "Invalid argument value"}},
      {"", 0, {23347, "S1009", "Invalid argument value"}},
      {ddl.c_str(), 0, {23351, "S1090", "Invalid string or buffer length"}},
      {ddl.c_str(), -1, {23351, "S1090", "Invalid string or buffer length"}},
      {ddl.c_str(), -4, {23351, "S1090", "Invalid string or buffer length"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + std::to_string(c.length));
    ASSERT_EQ(Prepare(ddl), SQL_SUCCESS);
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)c.text, c.length), SQL_ERROR);
    ExpectRecords(Recs(), {c.record});
    EXPECT_FALSE(Prepared());  // the statement before is gone all the same
  }
  EXPECT_EQ(SQLPrepare(nullptr, (SQLCHAR*)ddl.c_str(), SQL_NTS), SQL_INVALID_HANDLE);

  // An explicit length takes that many bytes: the rest of the text is not read.
  std::string longer = ddl + " garbage";
  EXPECT_EQ(Prepare(longer, nullptr, static_cast<SQLINTEGER>(ddl.size())), SQL_SUCCESS)
      << Show(Recs());

  // A cursor that is open keeps its statement: the prepare is refused, whatever the text.
  S()->cursorOpen = 1;
  for (const char* text : {ddl.c_str(), static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)text, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(Recs().size(), 1u);
    EXPECT_TRUE(Prepared());
  }
  EXPECT_EQ(Prepare(ddl), SQL_ERROR);
  ExpectRecords(Recs(), {{23317, "24000", "Invalid cursor state"}});
  S()->cursorOpen = 0;
}

TEST_F(PrepareTest, TextsUpTo65533BytesPrepareAndLongerOnesAreRefusedWhole) {
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  auto padded = [&](size_t length) { return ddl + std::string(length - ddl.size(), ' '); };

  // Far above MaxStmtLen: the buffer grows to the text, its ';' and the terminator.
  std::string longest = padded(kMaxStatementTextLength);
  EXPECT_EQ(Prepare(longest), SQL_SUCCESS) << Show(Recs());
  EXPECT_GE(S()->textBufferSize, 65535u);
  EXPECT_EQ(std::string(S()->text + longest.size()), ";");

  std::string tooLong = padded(kMaxStatementTextLength + 1);
  EXPECT_EQ(Prepare(tooLong), SQL_ERROR);
  ExpectRecords(Recs(), {{23351, "S1090", "Invalid string or buffer length"}});
  EXPECT_FALSE(Prepared());
  EXPECT_EQ(Prepare(tooLong, nullptr, static_cast<SQLINTEGER>(tooLong.size())), SQL_ERROR);
  ExpectRecords(Recs(), {{23351, "S1090", "Invalid string or buffer length"}});

  // 65536 bytes more than a whole statement: taken as 16 bits, its length would name exactly
  // that statement.
  std::string wrapping = padded(65536 + ddl.size());
  EXPECT_EQ(Prepare(wrapping, nullptr, static_cast<SQLINTEGER>(wrapping.size())), SQL_ERROR);
  ExpectRecords(Recs(), {{23351, "S1090", "Invalid string or buffer length"}});
}

TEST_F(PrepareTest, ATextThatEndsBeforeItsFirstTokenIsASyntaxError) {
  // A zero byte first, within an explicit length: no tree, no record from the parser.
  const char text[] = "\0SELECT Item FROM Orders";
  EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)text, sizeof text - 1), SQL_ERROR);
  ExpectRecords(Recs(), {{23321, "37000", "Syntax error or access violation"}});
  EXPECT_EQ(S()->pools.nodes.count, 0);
  EXPECT_EQ(S()->rootOffset, 65535u);
  // White space alone reaches the terminating ';', which begins no statement.
  EXPECT_EQ(Prepare("   "), SQL_ERROR);
  ExpectRecords(Recs(), {{23042, "37000", "Invalid SQL statement"}});
}

// ---- what a failed prepare leaves

TEST_F(PrepareTest, AFailedPrepareLeavesNoPlanToExecute) {
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  // More nodes than the arena holds: the parser's jump lands at the prepare's recovery point.
  std::string huge = "SELECT Item FROM Orders WHERE Item IN ('a'";
  for (int i = 0; i < 2700; ++i) huge += ",'a'";
  huge += ")";
  struct Case {
    std::string sql;
    Expected first;
  };
  std::vector<Case> cases = {
      {"SELECT Item FROM Orders WHERE", {23008, "37000", "Name, constant, or expression expected"}},
      {"SELECT Item FROM Nowhere", {23336, "S0002", "Base table not found - Nowhere"}},
      {huge, {23054, "37000", "Too many columns or expressions in this statement"}},
  };
  if (!kOptimizerBuilt) cases.push_back({"SELECT Item FROM Orders", kNotBuilt});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql.substr(0, 60));
    ASSERT_EQ(Prepare(ddl), SQL_SUCCESS) << Show(Recs());
    ASSERT_TRUE(Prepared());
    EXPECT_EQ(Prepare(c.sql), SQL_ERROR);
    std::vector<Record> records = Recs();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].native, c.first.id) << Show(records);
    EXPECT_EQ(records[0].text, kPrefix + c.first.text);
    StatementBlock* s = S();
    EXPECT_EQ(s->rootKind, 65535);
    EXPECT_EQ(s->rootOffset, 65535u);
    for (uint32_t step : s->planSteps) EXPECT_EQ(step, 65535u);
    EXPECT_EQ(s->resultColumnCount, 0);
    EXPECT_EQ(s->statementClass, ' ');
    ExpectPoolsUnlocked();
    // Nothing to describe: the statement holds no root.
    if (ParamCount() > 0) {
      SQLSMALLINT type = 0;
      EXPECT_EQ(SQLDescribeParam(stmt, 1, &type, nullptr, nullptr, nullptr), SQL_ERROR);
      ExpectRecords(Recs(), {{23348, "S1010", "Function sequence error"}});
    }
  }
  // The statement prepares again as usual.
  EXPECT_EQ(Prepare(ddl), SQL_SUCCESS) << Show(Recs());
}

TEST_F(PrepareTest, ATextBufferThatCannotGrowKeepsTheOldOne) {
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  ASSERT_EQ(Prepare(ddl), SQL_SUCCESS);
  const MemHandle buffer = S()->textBuffer;
  const uint32_t size = S()->textBufferSize;
  std::string longer = ddl + std::string(size + 100, ' ');
  SetMemHandleFailure(1);  // the prepare's first allocation is the new buffer
  SQLRETURN rc = Prepare(longer);
  SetMemHandleFailure(0);
  EXPECT_EQ(rc, SQL_ERROR);
  ExpectRecords(Recs(), {{23001, "S1000", "Insufficient memory"}});
  EXPECT_EQ(S()->textBuffer, buffer);
  EXPECT_EQ(S()->textBufferSize, size);
  EXPECT_FALSE(Prepared());
  EXPECT_EQ(Prepare(longer), SQL_SUCCESS) << Show(Recs());
  EXPECT_GE(S()->textBufferSize, longer.size() + 2);
}

TEST_F(PrepareTest, RecordsOfOtherThreadsDoNotFailAPrepare) {
  // A bridge posts a time-out through SetSQLError from its own thread while the worker
  // prepares: the record reaches the application, but the prepare's outcome is its own.
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  std::atomic<bool> running{true};
  std::atomic<int> posts{0};
  std::thread poster([&] {
    while (running.load()) {
      SetSQLError(nullptr, nullptr, stmt, 1, 23409, "");
      ++posts;
    }
  });
  while (posts.load() == 0) std::this_thread::yield();
  int failures = 0, foreignSeen = 0;
  // On a busy machine the poster may get no processor during the first thousand prepares;
  // the loop goes on until a post has landed between them (bounded, not timed).
  for (int i = 0; i < 1000 || (foreignSeen == 0 && i < 1000000); ++i) {
    if (Prepare(ddl) != SQL_SUCCESS) ++failures;
    for (const Record& r : Recs())
      if (r.native == 23409) {
        ++foreignSeen;
        break;
      }
  }
  running = false;
  poster.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(posts.load(), 0);
  EXPECT_GT(foreignSeen, 0);  // the posts did reach the statement's area
}

// ---- design changes and read-only connections

TEST_F(PrepareTest, APrepareSeesADesignChangedSinceTheLastOne) {
  const std::string sql = "CREATE INDEX ByX ON Later (X)";
  EXPECT_EQ(Prepare(sql), SQL_ERROR);
  ExpectRecords(Recs(), {{23336, "S0002", "Base table not found - Later"}});
  Add(db_, "form Later\n  field X text\n");
  EXPECT_EQ(Prepare(sql), SQL_SUCCESS) << Show(Recs());
  EXPECT_EQ(Prepare("SELECT X FROM Later WHERE X = ?"), kOptimizerBuilt ? SQL_SUCCESS : SQL_ERROR);
  if (kOptimizerBuilt) {
    EXPECT_EQ(Describe(), (std::vector<Param>{kItem}));
  } else {
    ExpectRecords(Recs(), {kNotBuilt});
  }
}

TEST_F(PrepareTest, AReadOnlyConnectionPreparesOnlyQueries) {
  std::string path = Build("readonly.qxd", kShopDb);
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  HDBC ro = nullptr;
  HSTMT s = nullptr;
  OpenSecond("Database=" + path, &ro, &s);
  ASSERT_EQ(ConnectionOf(ro)->accessMode, 1u);
  const Expected refused{23406, "S1000",
                         "Modifying a table which has been opened read only is not allowed"};
  for (const char* sql : {"DELETE FROM Orders", "UPDATE Orders SET Qty = 1",
                          "INSERT INTO Orders (Item) VALUES ('x')", "CREATE TABLE T (A CHAR(5))",
                          "DROP TABLE Orders", "ALTER TABLE Orders ADD B CHAR(5)"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Prepare(sql, s), SQL_ERROR);
    ExpectRecords(Recs(s), {refused});
  }
  EXPECT_EQ(Prepare("SELECT Item FROM Orders", s), kOptimizerBuilt ? SQL_SUCCESS : SQL_ERROR);
  if (!kOptimizerBuilt) ExpectRecords(Recs(s), {kNotBuilt});
  // The refusal comes after the parse: a bad change statement gets its syntax error.
  EXPECT_EQ(Prepare("DELETE Orders", s), SQL_ERROR);
  ExpectRecords(Recs(s), {{23013, "37000", "Keyword FROM expected"}});
  EXPECT_EQ(SQLFreeConnect(ro), SQL_SUCCESS);
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(PrepareTest, AStatementAllocatedBeforeTheConnectPreparesOnceConnected) {
  HDBC late = nullptr;
  HSTMT early = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &late), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(late, &early), SQL_SUCCESS);
  const std::string ddl = "CREATE TABLE Fresh (A CHAR(10))";
  EXPECT_EQ(Prepare(ddl, early), SQL_ERROR);
  ExpectRecords(Recs(early), {{23309, "08003", "Connection not open"}});
  EXPECT_EQ(S(early)->tableSlots, 0);

  std::string text = "Database=" + db_ + ";MaxRels=30;MaxSubquery=12;MaxStmtLen=40";
  ASSERT_EQ(SQLDriverConnect(late, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                             SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  ASSERT_NE(StatementOf(early), nullptr) << "the connect kept the statement";
  EXPECT_EQ(Prepare(ddl, early), SQL_SUCCESS) << Show(Recs(early));
  EXPECT_EQ(S(early)->tableSlots, 30);
  EXPECT_EQ(S(early)->subquerySlots, 12);
  EXPECT_GE(S(early)->textBufferSize, ddl.size() + 2);
  // Tables bind into the grown scope array (the sanitizer build watches the writes).
  std::string join = "SELECT a.Item FROM Orders a, Orders b, Customer c WHERE a.Item = c.Name";
  EXPECT_EQ(Prepare(join, early), kOptimizerBuilt ? SQL_SUCCESS : SQL_ERROR);
  if (!kOptimizerBuilt) ExpectRecords(Recs(early), {kNotBuilt});
  EXPECT_EQ(SQLFreeConnect(late), SQL_SUCCESS);
}

// ---- parameters and cursor names

TEST_F(PrepareTest, ParameterCallsRefuseWhatTheyCannotAnswer) {
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(SQLNumParams(stmt, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLNumParams(nullptr, &count), SQL_INVALID_HANDLE);
  // It leaves the records of the call before where they are.
  EXPECT_EQ(Prepare("SELECT Item FROM Nowhere WHERE Item = ?"), SQL_ERROR);
  EXPECT_EQ(SQLNumParams(stmt, &count), SQL_SUCCESS);
  ExpectRecords(Recs(), {{23336, "S0002", "Base table not found - Nowhere"}});
  SQLSMALLINT type = 0;
  EXPECT_EQ(SQLDescribeParam(nullptr, 1, &type, nullptr, nullptr, nullptr), SQL_INVALID_HANDLE);
  for (SQLUSMALLINT ipar : {0, 1}) {
    EXPECT_EQ(SQLDescribeParam(stmt, ipar, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    ExpectRecords(Recs(), {{23354, "S1093", "Invalid parameter number"}});
  }
  if (!kOptimizerBuilt) return;
  ASSERT_EQ(Prepare("SELECT Item FROM Orders WHERE Amount = ?"), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeParam(stmt, 2, &type, nullptr, nullptr, nullptr), SQL_ERROR);
  ExpectRecords(Recs(), {{23354, "S1093", "Invalid parameter number"}});
  // Every output is optional.
  EXPECT_EQ(SQLDescribeParam(stmt, 1, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
}

TEST_F(PrepareTest, CursorNamesFollowTheirRules) {
  HSTMT other = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  const std::string name32(32, 'c'), name33(33, 'c');
  const Expected invalidName{23320, "34000", "Invalid cursor name"};
  const Expected badLength{23351, "S1090", "Invalid string or buffer length"};
  struct Case {
    const char* name;
    SQLSMALLINT length;
    std::vector<Expected> records;
    const char* stored;  // what SQLGetCursorName gives afterwards, when it succeeded
  };
  const Case cases[] = {
      {name32.c_str(), SQL_NTS, {}, name32.c_str()},
      {name32.c_str(), 32, {}, name32.c_str()},
      {name33.c_str(), SQL_NTS, {invalidName}, nullptr},
      {name33.c_str(), 33, {invalidName}, nullptr},
      {"cursorXYZ", 6, {}, "cursor"},  // the length given, not the text's
      {nullptr, SQL_NTS, {{23347, "S1009", "Invalid argument value"}}, nullptr},
      {"c", -1, {badLength}, nullptr},
      {"taken", SQL_NTS, {{23322, "3C000", "Duplicate cursor name"}}, nullptr},
      {"TAKEN", SQL_NTS, {}, "TAKEN"},  // names compare with case
      {"mine", SQL_NTS, {}, "mine"},
      {"mine", SQL_NTS, {}, "mine"},  // a statement may set its own name again
  };
  ASSERT_EQ(SQLSetCursorName(other, (SQLCHAR*)"taken", SQL_NTS), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + " / " + std::to_string(c.length));
    EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)c.name, c.length),
              c.records.empty() ? SQL_SUCCESS : SQL_ERROR);
    ExpectRecords(Recs(), c.records);
    if (!c.stored) continue;
    char out[40] = "";
    SQLSMALLINT length = -1;
    EXPECT_EQ(SQLGetCursorName(stmt, (SQLCHAR*)out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_EQ(std::string(out), c.stored);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(c.stored)));
  }
  S()->cursorOpen = 1;
  EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"later", SQL_NTS), SQL_ERROR);
  ExpectRecords(Recs(), {{23317, "24000", "Invalid cursor state"}});
  S()->cursorOpen = 0;
  // A dropped statement's name is free again.
  EXPECT_EQ(SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(SQLSetCursorName(stmt, (SQLCHAR*)"taken", SQL_NTS), SQL_SUCCESS);
}

TEST_F(PrepareTest, GettingACursorNameCutsItToTheBuffer) {
  HSTMT fresh = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &fresh), SQL_SUCCESS);
  char out[16];
  SQLSMALLINT length = -1;
  EXPECT_EQ(SQLGetCursorName(fresh, (SQLCHAR*)out, sizeof out, &length), SQL_ERROR);
  ExpectRecords(Recs(fresh), {{23350, "S1015", "No cursor name available"}});
  EXPECT_EQ(SQLGetCursorName(fresh, (SQLCHAR*)out, -1, &length), SQL_ERROR);
  ExpectRecords(Recs(fresh), {{23351, "S1090", "Invalid string or buffer length"}});
  EXPECT_EQ(SQLGetCursorName(nullptr, (SQLCHAR*)out, sizeof out, &length), SQL_INVALID_HANDLE);

  ASSERT_EQ(SQLSetCursorName(fresh, (SQLCHAR*)"eightchr", SQL_NTS), SQL_SUCCESS);
  const Expected cut{23301, "01004", "Data truncated"};
  struct Case {
    SQLSMALLINT max;
    bool buffer;
    SQLRETURN rc;
    const char* text;  // what the buffer holds afterwards
  };
  const Case cases[] = {
      {9, true, SQL_SUCCESS, "eightchr"},
      {8, true, SQL_SUCCESS_WITH_INFO, "eightch"},
      {5, true, SQL_SUCCESS_WITH_INFO, "eigh"},
      {1, true, SQL_SUCCESS_WITH_INFO, ""},
      {0, true, SQL_SUCCESS_WITH_INFO, "###############"},  // nothing written
      {20, false, SQL_SUCCESS, nullptr},
      {5, false, SQL_SUCCESS_WITH_INFO, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    std::memset(out, '#', sizeof out);
    out[sizeof out - 1] = '\0';
    length = -1;
    EXPECT_EQ(SQLGetCursorName(fresh, c.buffer ? (SQLCHAR*)out : nullptr, c.max, &length), c.rc);
    EXPECT_EQ(length, 8);
    if (c.text) {
      EXPECT_STREQ(out, c.text);
    }
    ExpectRecords(Recs(fresh), c.rc == SQL_SUCCESS ? std::vector<Expected>{}
                                                   : std::vector<Expected>{cut});
    // The truncation is information: its record carries native code 0.
    if (c.rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_EQ(S(fresh)->diag.first.nativeCode, 0u);
    }
  }
  EXPECT_EQ(SQLGetCursorName(fresh, (SQLCHAR*)out, sizeof out, nullptr), SQL_SUCCESS);
}

TEST_F(PrepareTest, PositionedChangesNameAPreparedCursor) {
  HSTMT cursor = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &cursor), SQL_SUCCESS);
  ASSERT_EQ(SQLSetCursorName(cursor, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(Prepare("SELECT Item, Qty FROM Orders FOR UPDATE OF Qty", cursor),
            kOptimizerBuilt ? SQL_SUCCESS : SQL_ERROR);
  EXPECT_EQ(Prepare("DELETE FROM Orders WHERE CURRENT OF C2"), SQL_ERROR);
  ExpectRecords(Recs(), {{23139, "S1000", "Cursor not declared - C2"}});
  EXPECT_EQ(Prepare("DELETE FROM Customer WHERE CURRENT OF C1"), SQL_ERROR);
  ExpectRecords(Recs(), {{23142, "S1000",
                          "Different table name is specified in cursor declaration - C1"}});
  for (const char* sql :
       {"UPDATE Orders SET Qty = ? WHERE CURRENT OF C1", "DELETE FROM Orders WHERE CURRENT OF C1"}) {
    SCOPED_TRACE(sql);
    SQLRETURN rc = Prepare(sql);
    if (kOptimizerBuilt) {
      EXPECT_EQ(rc, SQL_SUCCESS) << Show(Recs());
      EXPECT_EQ(Describe(), std::strchr(sql, '?') ? std::vector<Param>{kQty} : std::vector<Param>{});
    } else {
      // The declaring statement did not prepare: it offers no cursor to change through.
      EXPECT_EQ(rc, SQL_ERROR);
      ExpectRecords(Recs(), {{23138, "S1000", "Cursor not updatable - C1"}});
    }
  }
}

}  // namespace
}  // namespace e2e
