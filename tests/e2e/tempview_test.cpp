// The views and copies a SELECT makes for its tables' access: a temporary index view in the
// user's database that collates a form's rows on the plan's keys and selects them by the
// pushed condition; the copy of a platform view into the statement's temporary database, read
// through an index view over the copy (its NoteID still the user's note's); the unique
// variant, which gives one row per key; and the universal relation's view of every note. Each
// is checked by its rows, in key order, and by what the database holds after the statement
// (with KeepTempIdx 0 the views and copies are gone, with 1 a kept view stays).
//
// The planner does not choose these accesses yet: each test prepares its SELECT and then marks
// the table as the planner marks it for such an access (its tag, its key list, its view name),
// reusing the ORDER BY list of the statement as the key list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/optimizer.h"
#include "engine/services/pools.h"
#include "engine/storage/identpool.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const char kItems[] =
    "form Items\n  field Name text\n  field Qty number\n"
    "view ByName\n  selection SELECT Form = \"Items\"\n  column Name sorted\n"
    "  column Qty number\n"
    "document Items\n  Name = apple\n  Qty = 3\n"
    "document Items\n  Name = pear\n  Qty = 7\n"
    "document Items\n  Name = fig\n  Qty = 1\n"
    "document Items\n  Name = kiwi\n  Qty = 5\n"
    "document Items\n  Name = lime\n  Qty = 3\n";

// The name of the planner's temporary index views: "(" + a temporary name + "I" + the table.
const char kViewName[] = "($SQL_4711IItems)";

// How the test marks table 0 of the prepared statement.
enum class Access { kIndexView, kUniqueView, kCopy };

class TempViewTest : public E2eTest {
 protected:
  void Open(const std::string& attributes) {
    path_ = Build("tempview.qxd", kItems);
    ASSERT_EQ(Connect("Database=" + path_ + ";" + attributes), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (stmt_ && StatementOf(stmt_)) {
      EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* S() { return StatementOf(stmt_); }

  // Prepares the SELECT (one table, with an ORDER BY that gives the keys) and marks table 0 for
  // the access: the ORDER BY list becomes the key list the access asks for, and no sort is left
  // to the statement (the view gives the order).
  void Prepare(const std::string& sql, Access access, uint16_t tables = 1) {
    ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql;
    StatementBlock* s = S();
    ASSERT_GE(s->plan.placedTableCount, tables);
    for (uint16_t i = 0; i < tables; ++i) {
      QueryTable& t = s->queryTables[i];
      const uint16_t target =
          access == Access::kUniqueView ? CL_DISTINCT_INDEX : CL_ORDER_BY_INDEX;
      ASSERT_NE(LockEntryPool(&s->plan16, 0)->base, nullptr);
      uint8_t* lists = s->plan16.base + t.joinPlanEntry->clauseLists;
      std::memcpy(lists + target * sizeof(ColumnList), lists + CL_ORDER_BY * sizeof(ColumnList),
                  sizeof(ColumnList));
      UnlockEntryPool(&s->plan16, 0);
      if (access == Access::kUniqueView) {
        t.distinctDelivered = 1;
        t.accessMethod = kAccessDistinct;
        t.accessTag = 'U';
      } else {
        t.orderByIndex = 1;
        t.accessMethod = kAccessOrderByOrder;
        t.accessTag = 'I';
      }
      t.path = kPathKeyed;
      t.temporaryTable = access == Access::kCopy ? 1 : 0;
      // Every table the same view name: the copies must still keep apart.
      t.indexViewName = InternStatementIdentifier(s, kViewName);
    }
    s->planClauses.orderByCount = 0;
    if (access == Access::kCopy) s->plan.needsTempDatabase = 1;
  }

  // Executes and reads every row: the given columns as text, numbers as whole numbers; the
  // cursor stays open (its temporary database with it) until Close.
  std::vector<std::string> Run(int columns, const std::vector<bool>& numeric) {
    std::vector<std::string> rows;
    EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << Describe();
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA_FOUND) break;
      EXPECT_EQ(rc, SQL_SUCCESS) << Describe();
      if (rc != SQL_SUCCESS) break;
      std::string row;
      for (int c = 1; c <= columns; ++c) {
        SQLLEN length = 0;
        if (c > 1) row += "|";
        if (numeric[c - 1]) {
          double d = 0;
          EXPECT_EQ(SQLGetData(stmt_, c, SQL_C_DOUBLE, &d, sizeof d, &length), SQL_SUCCESS);
          row += length == SQL_NULL_DATA ? "-" : std::to_string(static_cast<long long>(d));
        } else {
          char text[256] = "";
          EXPECT_EQ(SQLGetData(stmt_, c, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
          row += length == SQL_NULL_DATA ? "-" : text;
        }
      }
      rows.push_back(row);
    }
    return rows;
  }
  void Close() { EXPECT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS); }

  std::string Describe() {
    std::string out;
    for (const Record& r : Records(nullptr, nullptr, stmt_))
      out += " " + r.state + " " + std::to_string(r.native) + " " + r.text;
    return out;
  }

  // Whether the database holds a design note of that name and class: the user's database
  // (through a handle of its own), or the statement's temporary one.
  bool UserDesign(const std::string& name, uint16_t noteClass) {
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpen(path_.c_str(), &db), 0);
    uint32_t id = 0;
    bool found = QxDbFindDesignNote(db, name.c_str(), noteClass, &id) == 0 && id != 0;
    QxDbClose(db);
    return found;
  }
  bool TempDesign(const std::string& name, uint16_t noteClass) {
    uint32_t id = 0;
    return S()->tempDatabase &&
           QxDbFindDesignNote(S()->tempDatabase, name.c_str(), noteClass, &id) == 0 && id != 0;
  }

  // The note id of the Items document of that name, from the platform's own reading.
  uint32_t NoteIdOf(const std::string& name) {
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpen(path_.c_str(), &db), 0);
    std::vector<uint32_t> ids;
    auto collect = [](void* context, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
      static_cast<std::vector<uint32_t>*>(context)->push_back(m->noteId);
      return QX_NOERROR;
    };
    EXPECT_EQ(QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect, &ids,
                         nullptr),
              0);
    uint32_t found = 0;
    for (uint32_t id : ids) {
      QXHANDLE note = 0;
      if (QxNoteOpen(db, id, 0, &note) != 0) continue;
      char text[64] = "";
      QxItemGetText(note, "Name", text, sizeof text);
      QxNoteClose(note);
      if (name == text) found = id;
    }
    QxDbClose(db);
    EXPECT_NE(found, 0u) << name;
    return found;
  }

  std::string path_;
  HSTMT stmt_ = nullptr;
};

// A form read through a temporary index view in the user's database: the view selects the rows
// of the condition and gives them in key order; with KeepTempIdx 0 the close drops it and a
// second execution makes it again, with 1 it stays and the second execution reads it.
TEST_F(TempViewTest, AFormIsReadThroughItsTemporaryIndexView) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "KeepTempIdx=1" : "KeepTempIdx=0");
    Open(keep ? "KeepTempIdx=1" : "KeepTempIdx=0");
    Prepare("SELECT Name, Qty FROM Items WHERE Qty > 1 ORDER BY Qty DESC, Name",
            Access::kIndexView);
    const std::vector<std::string> rows = {"pear|7", "kiwi|5", "apple|3", "lime|3"};
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Run(2, {false, true}), rows) << "run " << run;
      EXPECT_EQ(UserDesign(kViewName, QX_NOTE_CLASS_VIEW), keep);
      EXPECT_EQ(S()->queryTables[0].accessTag, keep ? 'i' : 'I');
      // The connection's schema knows the view exactly while it is there.
      bool known = false;
      for (const TableRow& t : Tables(Conn())) known = known || t.name == kViewName;
      EXPECT_EQ(known, keep);
      Close();
    }
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
    stmt_ = nullptr;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    // The disconnect removes the views that were kept.
    EXPECT_FALSE(UserDesign(kViewName, QX_NOTE_CLASS_VIEW));
  }
}

// A kept view selects by the parameter values it was made with: a new execution with other
// values makes it again.
TEST_F(TempViewTest, AKeptViewIsMadeAgainForNewParameterValues) {
  Open("KeepTempIdx=1");
  Prepare("SELECT Name, Qty FROM Items WHERE Qty > ? ORDER BY Qty DESC, Name", Access::kIndexView);
  struct Case {
    double bound;
    std::vector<std::string> rows;
  } cases[] = {
      {1, {"pear|7", "kiwi|5", "apple|3", "lime|3"}},
      {4, {"pear|7", "kiwi|5"}},
      {0, {"pear|7", "kiwi|5", "apple|3", "lime|3", "fig|1"}},
  };
  for (const Case& c : cases) {
    double value = c.bound;
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &value,
                               0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(Run(2, {false, true}), c.rows) << "Qty > " << c.bound;
    Close();
  }
}

// A unique view gives one row per key value, also on the executions after its first drop.
TEST_F(TempViewTest, AUniqueViewStaysUniqueOnEveryExecution) {
  Open("KeepTempIdx=0");
  Prepare("SELECT Qty FROM Items ORDER BY Qty", Access::kUniqueView);
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Run(1, {true}), (std::vector<std::string>{"1", "3", "5", "7"})) << "run " << run;
    Close();
  }
}

// A platform view copied into the temporary database: the rows its condition admits, in the
// order of the index view over the copy, their NoteID and NoteForm the user's notes'; the close
// deletes the copy and its view (KeepTempIdx 0), and every execution copies afresh.
TEST_F(TempViewTest, ACopiedViewGivesItsRowsWithTheirOwnNoteIds) {
  Open("KeepTempIdx=0");
  struct Case {
    const char* where;
    std::vector<std::string> names;  // in the order the rows must come
  } cases[] = {
      {"Qty > 1", {"pear", "kiwi", "apple", "lime"}},
      {"Name <> 'pear'", {"kiwi", "apple", "lime", "fig"}},
      {"Qty > 100", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    Prepare(std::string("SELECT Name, Qty, NoteID, NoteForm FROM ByName WHERE ") + c.where +
                " ORDER BY Qty DESC, Name",
            Access::kCopy);
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> expected;
      for (const std::string& name : c.names) {
        const char* qty = name == "pear" ? "7" : name == "kiwi" ? "5" : name == "fig" ? "1" : "3";
        expected.push_back(name + "|" + qty + "|" + std::to_string(NoteIdOf(name)) + "|Items");
      }
      EXPECT_EQ(Run(4, {false, true, true, false}), expected) << "run " << run;
      // Still in the cursor's temporary database: neither the copy nor its view is left.
      EXPECT_FALSE(TempDesign(kViewName, QX_NOTE_CLASS_FORM));
      EXPECT_FALSE(TempDesign(kViewName, QX_NOTE_CLASS_VIEW));
      Close();
    }
  }
  // The user's database got nothing of it.
  EXPECT_FALSE(UserDesign(kViewName, QX_NOTE_CLASS_VIEW));
}

// Two copies of one view in one statement: each table reads its own rows only.
TEST_F(TempViewTest, TwoCopiesOfOneViewKeepApart) {
  Open("KeepTempIdx=0");
  Prepare("SELECT a.Name, b.Name FROM ByName a, ByName b WHERE a.Qty = b.Qty AND a.Name <> b.Name "
          "ORDER BY a.Qty DESC, a.Name",
          Access::kCopy, 2);
  EXPECT_EQ(Run(2, {false, false}), (std::vector<std::string>{"apple|lime", "lime|apple"}));
  Close();
}

// A copy of which no column is read still has every row of its source (COUNT(*)).
TEST_F(TempViewTest, ACopyWithoutColumnsCountsEveryRow) {
  Open("KeepTempIdx=0");
  Prepare("SELECT COUNT(*) FROM ByName", Access::kCopy);
  EXPECT_EQ(Run(1, {true}), std::vector<std::string>{"5"});
  Close();
}

// A platform view without a row: nothing is copied and no row comes.
TEST_F(TempViewTest, ACopyOfAnEmptyViewGivesNoRow) {
  path_ = Build("emptyview.qxd",
                "form Items\n  field Name text\n  field Qty number\n"
                "view Nothing\n  selection SELECT Form = \"None\"\n  column Name sorted\n"
                "  column Qty number\n");
  ASSERT_EQ(Connect("Database=" + path_ + ";KeepTempIdx=0"), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt_), SQL_SUCCESS);
  Prepare("SELECT Name, Qty FROM Nothing ORDER BY Qty", Access::kCopy);
  EXPECT_EQ(Run(2, {false, true}), std::vector<std::string>{});
  Close();
}

// The universal relation's view lives while the statement reads it, and the close drops it: in
// the user's database, or, on a connection that may not write design there, in the statement's
// temporary database, over the user's notes all the same.
TEST_F(TempViewTest, TheUniversalViewIsDroppedWhenTheStatementEnds) {
  for (bool mayChangeDesign : {true, false}) {
    SCOPED_TRACE(mayChangeDesign ? "design rights" : "no design rights");
    Open("KeepTempIdx=1");
    if (!mayChangeDesign) {
      // What the access check answers on a server database without design rights.
      Conn()->rightsDatabase = Conn()->databaseHandle;
      Conn()->mayChangeDesign = 0;
    }
    std::string universal;
    for (const TableRow& t : Tables(Conn()))
      if (t.kind == 'U') universal = t.name;
    ASSERT_FALSE(universal.empty());
    const std::string sql = "SELECT Name FROM \"" + universal + "\" WHERE Qty > '4'";
    ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS);
    std::string first;
    for (int run = 0; run < 2; ++run) {
      std::vector<std::string> rows = Run(1, {false});
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, (std::vector<std::string>{"kiwi", "pear"})) << "run " << run;
      const QueryTable& t = S()->queryTables[0];
      const char* view = GetStatementIdentifier(S(), t.tableName);
      ASSERT_NE(view, nullptr);
      EXPECT_NE(view, universal);
      // The name is free again once dropped: the next execution takes it again.
      if (run == 0) first = view;
      EXPECT_EQ(view, first);
      EXPECT_EQ(t.inTempDatabase, mayChangeDesign ? 0u : 1u);
      EXPECT_FALSE(UserDesign(view, QX_NOTE_CLASS_VIEW)) << view;
      EXPECT_FALSE(TempDesign(view, QX_NOTE_CLASS_VIEW)) << view;
      EXPECT_EQ(t.accessTag, ' ');
      Close();
    }
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
    stmt_ = nullptr;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

}  // namespace
}  // namespace e2e
