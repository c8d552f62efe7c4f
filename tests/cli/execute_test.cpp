// The fitting of a SELECT's result row: which text widths are shrunk and to what, when a row
// cannot be laid out at all, and the room the row of the fitted widths takes in the row buffer.
// The widths are worked out by hand from the fitting rule: a fixed part of 2 bytes, 42 for a
// decimal column, a column's length for the other non-text columns and 2 more for each that is
// not a binary number; the room from the row codec: a 4-byte row length, 8 bytes per number,
// 66 per decimal text, and a text's width + 3.
#include "engine/cli/execute.h"

#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/services/memhandle.h"
#include "engine/services/values.h"
#include "tests/engine_fixture.h"

namespace {

struct Group {
  int16_t type;
  uint16_t length;
  uint16_t count;
};

class FitResultRowTest : public HandlesTest {
 protected:
  StatementBlock* statement() { return StatementOf(stmt); }

  // The statement's ResultColumn array as the checker leaves it: column n at entry n - 1, one
  // spare entry after the visible ones.
  ResultColumn* Describe(const std::vector<Group>& groups, uint16_t hidden = 0) {
    uint32_t count = 0;
    for (const Group& g : groups) count += g.count;
    MemHandle block =
        AllocMemHandle(kMemFlagsMovableZeroed, (count + 1) * static_cast<uint32_t>(sizeof(ResultColumn)));
    auto* columns = static_cast<ResultColumn*>(LockMemHandle(block));
    uint32_t i = 0;
    for (const Group& g : groups)
      for (uint16_t k = 0; k < g.count; ++k, ++i) {
        columns[i].sqlType = g.type;
        columns[i].length = g.length;
      }
    FreeResultColumnArray(&statement()->resultColumns);
    statement()->resultColumns = columns;
    statement()->resultColumnCount = static_cast<uint16_t>(count - hidden);
    statement()->resultEntryCount = static_cast<uint16_t>(count);
    return columns;
  }
};

TEST_F(FitResultRowTest, ShrinksTextWidthsSoThatTheRowFits) {
  struct Case {
    const char* what;
    std::vector<Group> columns;
    uint16_t hidden;  // entries after the visible ones (the bookmark column)
    int16_t result;
    std::vector<uint16_t> widths;  // each group's width after the fitting
    uint32_t room;
  } cases[] = {
      {"fits as declared", {{SQL_INTEGER, 4, 1}, {SQL_VARCHAR, 20, 1}, {SQL_DOUBLE, 8, 1}},
       0, 0, {4, 20, 8}, 4 + 8 + 23 + 8},
      {"300 VARCHAR(254): (65535 - 2) / 300", {{SQL_VARCHAR, 254, 300}},
       0, 1, {218}, 4 + 300 * 221},
      {"100 VARCHAR(254) and 10 LONG VARCHAR(15360): r = 60",
       {{SQL_VARCHAR, 254, 100}, {SQL_LONGVARCHAR, 15360, 10}},
       0, 1, {93, 5617}, 4 + 100 * 96 + 10 * 5620},
      {"the other columns' length words count: 65470 / 100",
       {{SQL_VARCHAR, 1000, 100}, {SQL_TIMESTAMP, 19, 3}},
       0, 1, {654, 19}, 4 + 100 * 657 + 3 * 22},
      {"LONG VARCHAR narrower than VARCHAR: r = 0, so it gets 32 and VARCHAR the rest",
       {{SQL_VARCHAR, 254, 300}, {SQL_LONGVARCHAR, 100, 1}},
       0, 1, {218, 32}, 4 + 300 * 221 + 35},
      {"VARCHAR below 32: 32 each, LONG VARCHAR the rest",
       {{SQL_VARCHAR, 100, 10}, {SQL_LONGVARCHAR, 60000, 5}},
       0, 1, {32, 13042}, 4 + 10 * 35 + 5 * 13045},
      {"only empty CHAR columns beside LONG VARCHAR: no ratio to a width of 0",
       {{SQL_CHAR, 0, 1}, {SQL_LONGVARCHAR, 15360, 5}},
       0, 1, {0, 13106}, 4 + 4 + 5 * 13109},
      {"a column narrower than its class's width keeps its own",
       {{SQL_VARCHAR, 254, 299}, {SQL_CHAR, 10, 1}},
       0, 1, {218, 10}, 4 + 299 * 221 + 13},
      {"1000 decimals (44 each) leave 32 bytes for each of 672 texts",
       {{SQL_NUMERIC, 12, 1000}, {SQL_VARCHAR, 100, 672}},
       0, 1, {12, 32}, 4 + 1000 * 66 + 672 * 35},
      {"the hidden bookmark column takes its slot in the row",
       {{SQL_VARCHAR, 20, 1}, {SQL_DOUBLE, 8, 1}},
       1, 0, {20, 8}, 4 + 23 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultColumn* columns = Describe(c.columns, c.hidden);
    uint32_t room = 0;
    EXPECT_EQ(FitResultRow(statement(), &room), c.result);
    EXPECT_EQ(room, c.room);
    uint32_t i = 0;
    for (size_t g = 0; g < c.columns.size(); ++g)
      for (uint16_t k = 0; k < c.columns[g].count; ++k, ++i)
        ASSERT_EQ(columns[i].length, c.widths[g]) << "column " << i + 1;
  }
}

TEST_F(FitResultRowTest, RefusesARowThatCannotFitEvenAt32BytesPerText) {
  // 1000 decimals take 44002 bytes with the fixed part; 673 texts at 32 bytes pass 65535.
  ResultColumn* columns = Describe({{SQL_NUMERIC, 12, 1000}, {SQL_VARCHAR, 100, 673}});
  uint32_t room = 12345;
  EXPECT_EQ(FitResultRow(statement(), &room), -1);
  Diag diag = ReadDiag(env, dbc, stmt);
  EXPECT_EQ(diag.state, "37000");
  EXPECT_EQ(diag.native, 23054);
  EXPECT_EQ(columns[1000].length, 100);  // nothing was changed
  EXPECT_EQ(room, 12345u);
}

}  // namespace
