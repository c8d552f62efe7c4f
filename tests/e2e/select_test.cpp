// SELECT execution where a script cannot look: the row buffer itself. Rows of the widest length
// lie inside their buffer (the sanitizer build watches every byte), a wider statement prepared
// on a handle whose buffer was made for narrow rows gets a buffer its rows fit, and a result
// read over many refills of the buffer comes back row for row in the order of a run that never
// stopped, whatever row the buffer fills at.
//
// Statements run the way SQLExecute and SQLFetch will run them: the result row fitted, the
// cursor marked open, the executor run, the rows read from the buffer, the executor run again
// while it left more rows.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/execute.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/resultcols.h"
#include "engine/cli/rowbuffer.h"
#include "engine/exec/executor.h"
#include "engine/services/values.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// A statement's rows, each value as the row holds it: "NULL", a number, or a text with "~"
// for its cut mark.
struct Result {
  SQLRETURN rc = SQL_ERROR;
  std::vector<std::vector<std::string>> rows;
  uint32_t refills = 0;              // runs of the executor after the first
  std::vector<uint32_t> rowLengths;  // the length of every row, as its header gives it
  bool rowsInsideBuffer = true;      // every row ended within the buffer's size
  uint32_t bufferSize = 0;           // the largest buffer a run had
  std::vector<uint16_t> widths;      // the visible columns' widths, as the result row was fitted
};

std::string NumberText(const uint8_t* bytes) {
  double d;
  std::memcpy(&d, bytes, sizeof d);
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", d);
  return text;
}

std::string Name(int c) { return "name" + std::to_string(c) + std::string(220, 'x'); }

class SelectTest : public E2eTest {
 protected:
  void TearDown() override {
    if (stmt) {
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  // Connects with the attributes given besides the database.
  void Open(const std::string& attributes = std::string()) {
    ASSERT_EQ(Connect("Database=" + db_ + attributes), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }

  // The visible values of the rows the last run left in the buffer.
  static void ReadRows(StatementBlock* s, Result* out) {
    const auto* columns = static_cast<const ResultColumn*>(s->resultColumns);
    const uint16_t count = s->resultColumnCount;
    out->bufferSize = std::max(out->bufferSize, s->rows.size);
    uint32_t at = 0;
    for (uint32_t r = 0; r < s->rows.rowsInBuffer; ++r) {
      const uint8_t* row = s->rows.data + at;
      const uint32_t length = RowLength(row);
      out->rowLengths.push_back(length);
      if (length == 0 || static_cast<uint64_t>(at) + length > s->rows.size) {
        out->rowsInsideBuffer = false;
        return;
      }
      std::vector<std::string> values;
      for (uint16_t c = 1; c <= count; ++c) {
        ColumnValue v{};
        if (!LocateRowValue(row, columns, count, c, &v)) {
          values.push_back("?unreadable");
          continue;
        }
        const int16_t type = columns[c - 1].sqlType;
        if (RowValueIsNull(type, v)) {
          values.push_back("NULL");
        } else if (IsRowNumberType(type)) {
          values.push_back(NumberText(v.bytes));
        } else if (RowTextIsCut(v)) {
          values.push_back(std::string(reinterpret_cast<const char*>(v.bytes), v.length - 1) + "~");
        } else {
          values.push_back(std::string(reinterpret_cast<const char*>(v.bytes), v.length));
        }
      }
      out->rows.push_back(values);
      at += length;
    }
  }

  // What the handle's row buffer is before a run.
  static constexpr uint32_t kKeepBuffer = 0xFFFFFFFFu;  // whatever an earlier run left
  static constexpr uint32_t kOwnBuffer = 0;             // none: the statement makes its own

  // Prepares and runs the statement; with a size, a buffer of that many bytes is made first,
  // so that the rows stop at other places (or never).
  Result Execute(const std::string& sql, uint32_t bufferSize = kKeepBuffer) {
    Result out;
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), SQL_SUCCESS) << sql;
    StatementBlock* s = StatementOf(stmt);
    if (!s) return out;
    out.rc = ExportGuard(nullptr, s->connection, s, [&]() -> SQLRETURN {
      if (bufferSize != kKeepBuffer) ReleaseRowBuffer(&s->rows);
      if (bufferSize != kKeepBuffer && bufferSize != kOwnBuffer &&
          !EnsureRowBuffer(&s->rows, bufferSize))
        return SQL_ERROR;
      uint32_t room = 0;
      if (FitResultRow(s, &room) < 0) return SQL_ERROR;
      s->rows.maxRowLength = room;
      s->cursorOpen = 1;
      int16_t r = ExecuteStatement(s);
      while (r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) {
        ReadRows(s, &out);
        if (!s->rows.moreRows) break;
        ++out.refills;
        r = ExecuteStatement(s);
      }
      return r;
    });
    const auto* columns = static_cast<const ResultColumn*>(s->resultColumns);
    for (uint16_t c = 0; columns && c < s->resultColumnCount; ++c)
      out.widths.push_back(columns[c].length);
    for (const Record& r : Records(nullptr, nullptr, stmt))
      ADD_FAILURE() << sql << ": " << r.state << " " << r.text;
    s->cursorOpen = 0;
    return out;
  }

  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("select.qxd", Description());
  }

  // Wide: four texts of the full width (15360), and a fifth row whose five texts are all
  // longer than the width five of them get. Customer and Orders: customers 1 to 40 (their names
  // nearly as long as a text column, so that a buffer takes few more rows than 25), each odd
  // customer with two orders, each even one with none; Line: two lines per order; Empty: no
  // note at all.
  static std::string Description() {
    std::string d = "title Select\nform Wide\n  field Tag text\n";
    for (int k = 1; k <= 5; ++k) d += "  field W" + std::to_string(k) + " text\n";
    d += "form Customer\n  field Cid number\n  field Name text\n";
    d += "form Orders\n  field Oid number\n  field Cid number\n";
    d += "form Line\n  field Oid number\n  field Qty number\n";
    d += "form Empty\n  field Cid number\n  field Note text\n";
    for (char tag : std::string("abc")) {
      d += "document Wide\n  Tag = " + std::string(1, tag) + "\n";
      for (int k = 1; k <= 4; ++k)
        d += "  W" + std::to_string(k) + " = " + std::string(15360, static_cast<char>(tag + k)) +
             "\n";
    }
    d += "document Wide\n  Tag = five\n";
    for (int k = 1; k <= 5; ++k)
      d += "  W" + std::to_string(k) + " = " + std::string(15000, static_cast<char>('k' + k)) +
           "\n";
    for (int c = 1; c <= 40; ++c) {
      d += "document Customer\n  Cid = " + std::to_string(c) + "\n  Name = " + Name(c) + "\n";
      if (c % 2 == 0) continue;
      for (int o = 0; o < 2; ++o) {
        int oid = c * 10 + o;
        d += "document Orders\n  Oid = " + std::to_string(oid) + "\n  Cid = " + std::to_string(c) +
             "\n";
        for (int l = 0; l < 2; ++l)
          d += "document Line\n  Oid = " + std::to_string(oid) + "\n  Qty = " +
               std::to_string(oid % 7 + l * 100) + "\n";
      }
    }
    return d;
  }

  static std::string db_;
  HSTMT stmt = nullptr;
};

std::string SelectTest::db_;

TEST_F(SelectTest, RowsOfTheWidestLengthLieInsideTheirBuffer) {
  Open(";MaxVarcharLen=15360");
  // Four full-width texts and the hidden note id of the updatable cursor: a row of
  // 4 + 4 x (2 + 15360) + 8 bytes, one to a buffer.
  const uint32_t fullRow = 4u + 4 * (2 + 15360) + 8;
  Result full = Execute("SELECT W1, W2, W3, W4 FROM Wide WHERE Tag <> 'five'");
  ASSERT_EQ(full.rc, SQL_SUCCESS);
  ASSERT_EQ(full.rows.size(), 3u);
  EXPECT_TRUE(full.rowsInsideBuffer);
  for (uint32_t length : full.rowLengths) EXPECT_EQ(length, fullRow);
  EXPECT_GE(full.bufferSize, fullRow);
  EXPECT_LT(full.bufferSize, 2 * fullRow);
  EXPECT_GE(full.refills, 2u);
  std::vector<std::vector<std::string>> rows = full.rows;
  std::sort(rows.begin(), rows.end());
  for (size_t r = 0; r < rows.size(); ++r)
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(rows[r][k - 1], std::string(15360, static_cast<char>('a' + r + k)));

  // Five texts of 15000 bytes, each narrowed to a width below that so that the row fits 64 KB,
  // every one of them cut: the widest row a result can have, each value its width, the cut
  // mark and its count.
  Result cut = Execute("SELECT W1, W2, W3, W4, W5 FROM Wide WHERE Tag = 'five'");
  ASSERT_EQ(cut.rc, SQL_SUCCESS);
  ASSERT_EQ(cut.rows.size(), 1u);
  ASSERT_EQ(cut.widths.size(), 5u);
  const uint32_t width = cut.widths[0];
  EXPECT_LT(width, 15000u);
  EXPECT_TRUE(cut.rowsInsideBuffer);
  EXPECT_EQ(cut.rowLengths[0], 4u + 5 * (2 + width + 1) + 8);
  EXPECT_GE(cut.bufferSize, cut.rowLengths[0]);
  for (int k = 1; k <= 5; ++k)
    EXPECT_EQ(cut.rows[0][k - 1], std::string(width, static_cast<char>('k' + k)) + "~");
}

TEST_F(SelectTest, ABufferTooNarrowForTheStatementIsMadeAgain) {
  Open(";MaxVarcharLen=15360");
  Result narrow = Execute("SELECT Cid FROM Customer WHERE Cid = 1");
  ASSERT_EQ(narrow.rc, SQL_SUCCESS);
  ASSERT_EQ(narrow.rows, (std::vector<std::vector<std::string>>{{"1"}}));
  const uint32_t narrowSize = narrow.bufferSize;
  EXPECT_LT(narrowSize, 1000u);

  // The narrow statement's buffer left on the handle (a prepare may release it; the executor
  // must not rely on that).
  Result wide = Execute("SELECT Tag, W1, W2, W3 FROM Wide WHERE Tag = 'b'", narrowSize);
  ASSERT_EQ(wide.rc, SQL_SUCCESS);
  ASSERT_EQ(wide.rows.size(), 1u);
  EXPECT_TRUE(wide.rowsInsideBuffer);
  EXPECT_GT(wide.bufferSize, narrowSize);
  EXPECT_EQ(wide.rows[0][0], "b");
  for (int k = 1; k <= 3; ++k)
    EXPECT_EQ(wide.rows[0][k], std::string(15360, static_cast<char>('b' + k)));

  // And narrow again with the large buffer: it serves.
  Result again = Execute("SELECT Name FROM Customer WHERE Cid = 40", wide.bufferSize);
  ASSERT_EQ(again.rc, SQL_SUCCESS);
  EXPECT_EQ(again.rows, (std::vector<std::vector<std::string>>{{Name(40)}}));
}

// The outer join's rows, worked out from the fixture: every odd customer with each of its two
// orders, every even one once with NULL.
std::vector<std::vector<std::string>> OuterJoinRows() {
  std::vector<std::vector<std::string>> rows;
  for (int c = 1; c <= 40; ++c) {
    if (c % 2 == 0) {
      rows.push_back({std::to_string(c), Name(c), "NULL"});
      continue;
    }
    for (int o = 0; o < 2; ++o)
      rows.push_back({std::to_string(c), Name(c), std::to_string(c * 10 + o)});
  }
  return rows;
}

// The three-table join: each order with each of its two lines.
std::vector<std::vector<std::string>> ThreeTableRows() {
  std::vector<std::vector<std::string>> rows;
  for (int c = 1; c <= 40; c += 2)
    for (int o = 0; o < 2; ++o)
      for (int l = 0; l < 2; ++l) {
        int oid = c * 10 + o;
        rows.push_back({Name(c), std::to_string(oid), std::to_string(oid % 7 + l * 100)});
      }
  return rows;
}

// Every customer once, joined with the NULL row of a table without notes.
std::vector<std::vector<std::string>> EmptyInnerRows() {
  std::vector<std::vector<std::string>> rows;
  for (int c = 1; c <= 40; ++c) rows.push_back({Name(c), "NULL"});
  return rows;
}

// The outer join's rows, each with every line whose quantity is below 2.
std::vector<std::vector<std::string>> OuterJoinLineRows() {
  std::vector<std::vector<std::string>> rows;
  for (const std::vector<std::string>& outer : OuterJoinRows())
    for (int c = 1; c <= 40; c += 2)
      for (int o = 0; o < 2; ++o) {
        int oid = c * 10 + o;
        if (oid % 7 < 2) rows.push_back({outer[0], outer[2], std::to_string(oid % 7)});
      }
  return rows;
}

TEST_F(SelectTest, RowsOverManyRefillsComeInTheOrderOfARunThatNeverStopped) {
  struct Case {
    const char* sql;
    std::vector<std::vector<std::string>> expected;
  } cases[] = {
      {"SELECT c.Cid, c.Name, o.Oid FROM {oj Customer c LEFT OUTER JOIN Orders o ON c.Cid = o.Cid}",
       OuterJoinRows()},
      {"SELECT c.Name, o.Oid, l.Qty FROM Customer c, Orders o, Line l "
       "WHERE c.Cid = o.Cid AND o.Oid = l.Oid",
       ThreeTableRows()},
      // An inner table without notes: the NULL row of every outer row, also of those a resumed
      // run reads.
      {"SELECT c.Name, e.Cid FROM {oj Customer c LEFT OUTER JOIN Empty e ON c.Cid = e.Cid}",
       EmptyInnerRows()},
      // The optional table in the middle of the join order: a suspension in the last table
      // resumes below the NULL row.
      {"SELECT c.Cid, o.Oid, l.Qty FROM {oj Customer c LEFT OUTER JOIN Orders o ON c.Cid = o.Cid}, "
       "Line l WHERE l.Qty < 2",
       OuterJoinLineRows()},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // A buffer of 4 MB holds every row: the run never stops.
    Result whole = Execute(c.sql, 4u << 20);
    ASSERT_EQ(whole.rc, SQL_SUCCESS);
    ASSERT_EQ(whole.refills, 0u);
    std::vector<std::vector<std::string>> sorted = whole.rows;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::vector<std::string>> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(sorted, expected);

    // Buffers of the statement's own size and some fractions of a row more stop the run at
    // different rows: in the outer join's optional scan and at its NULL rows, at every level of
    // the three tables.
    Result first = Execute(c.sql, kOwnBuffer);
    ASSERT_EQ(first.rc, SQL_SUCCESS);
    const uint32_t step = whole.rowLengths.empty() ? 1 : whole.rowLengths[0] / 5;
    for (uint32_t extra = 0; extra < 10; ++extra) {
      SCOPED_TRACE(extra);
      Result stopped = extra == 0 ? first : Execute(c.sql, first.bufferSize + extra * step);
      ASSERT_EQ(stopped.rc, SQL_SUCCESS);
      EXPECT_GT(stopped.refills, 0u);
      EXPECT_EQ(stopped.rows, whole.rows);
    }
  }
}

}  // namespace
}  // namespace e2e
