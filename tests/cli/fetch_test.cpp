// The growth of a statement's ResultColumn array for the catalog functions (room for n + 1
// entries up to the array's limit of 300, the entries already there kept, new ones zeroed), and
// what SQLColAttributes answers for each code from a column described by hand.
#include "engine/cli/fetch.h"

#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/nodekinds.h"
#include "engine/services/values.h"
#include "tests/engine_fixture.h"

namespace {

TEST_F(HandlesTest, GrowResultColumnsUpTo300Entries) {
  StatementBlock* s = StatementOf(stmt);
  ASSERT_EQ(GrowResultColumns(s, 2), 0);
  auto* columns = static_cast<ResultColumn*>(s->resultColumns);
  ASSERT_NE(columns, nullptr);
  EXPECT_GE(ResultColumnCapacity(columns), 3u);
  std::strcpy(columns[0].name, "first");
  columns[2].length = 7;

  ASSERT_EQ(GrowResultColumns(s, 299), 0);
  columns = static_cast<ResultColumn*>(s->resultColumns);
  ASSERT_GE(ResultColumnCapacity(columns), 300u);
  EXPECT_EQ(std::string(columns[0].name), "first");
  EXPECT_EQ(columns[2].length, 7);
  EXPECT_EQ(columns[299].length, 0);
  EXPECT_EQ(columns[299].name[0], '\0');
  // Room enough already: nothing changes.
  EXPECT_EQ(GrowResultColumns(s, 10), 0);
  EXPECT_EQ(s->resultColumns, columns);

  EXPECT_EQ(GrowResultColumns(s, 300), -1);
  Diag diag = ReadDiag(env, dbc, stmt);
  EXPECT_EQ(diag.state, "S1001");
  EXPECT_EQ(s->resultColumns, columns);  // the array as it was
}

// Every numeric code answers its own field: each field below holds a value no other one does.
// Lengths of a full name field (33) or table name field (130) read as the longest name; DATE,
// TIME and TIMESTAMP lengths are the bytes of their C structures; only decimals have a scale.
TEST_F(HandlesTest, ColumnAttributesAnswerEachField) {
  StatementBlock* s = StatementOf(stmt);
  ASSERT_EQ(GrowResultColumns(s, 4), 0);
  auto* columns = static_cast<ResultColumn*>(s->resultColumns);
  s->rootKind = NK_SELECT;
  s->rootOffset = 0;
  s->resultColumnCount = 4;
  s->resultEntryCount = 4;
  ResultColumn& c = columns[0];
  std::strcpy(c.name, "Amount");
  std::strcpy(c.tableName, "Orders");
  std::strcpy(c.typeName, "Number");
  c.sqlType = SQL_DECIMAL;
  c.length = 17;
  c.scale = 2;
  c.precision = 15;
  c.displaySize = 19;
  c.nullable = 1;
  c.isUnsigned = 2;
  c.money = 3;
  c.updatable = 4;
  c.autoIncrement = 5;
  c.caseSensitive = 6;
  c.searchable = 7;
  columns[1] = ResultColumn{};
  columns[1].sqlType = SQL_VARCHAR;
  columns[1].length = columns[1].precision = columns[1].displaySize = 33;
  columns[1].scale = 4;
  columns[2] = ResultColumn{};
  columns[2].sqlType = SQL_CHAR;
  columns[2].length = 130;
  columns[3] = ResultColumn{};
  columns[3].sqlType = SQL_TIMESTAMP;
  columns[3].length = 19;
  struct Case {
    SQLUSMALLINT column, code;
    SQLLEN value;
  } cases[] = {
      {1, SQL_COLUMN_COUNT, 4},          {1, SQL_COLUMN_TYPE, SQL_DECIMAL},
      {1, SQL_COLUMN_LENGTH, 17},        {1, SQL_COLUMN_PRECISION, 15},
      {1, SQL_COLUMN_SCALE, 2},          {1, SQL_COLUMN_DISPLAY_SIZE, 19},
      {1, SQL_COLUMN_NULLABLE, 1},       {1, SQL_COLUMN_UNSIGNED, 2},
      {1, SQL_COLUMN_MONEY, 3},          {1, SQL_COLUMN_UPDATABLE, 4},
      {1, SQL_COLUMN_AUTO_INCREMENT, 5}, {1, SQL_COLUMN_CASE_SENSITIVE, 6},
      {1, SQL_COLUMN_SEARCHABLE, 7},     {2, SQL_COLUMN_LENGTH, 32},
      {2, SQL_COLUMN_PRECISION, 32},     {2, SQL_COLUMN_DISPLAY_SIZE, 32},
      {2, SQL_COLUMN_SCALE, 0},          {3, SQL_COLUMN_LENGTH, 129},
      {4, SQL_COLUMN_LENGTH, 16},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.column) + " code " + std::to_string(k.code));
    SQLLEN value = -99;
    EXPECT_EQ(SQLColAttributes(stmt, k.column, k.code, nullptr, 0, nullptr, &value), SQL_SUCCESS);
    EXPECT_EQ(value, k.value);
  }
  struct Text {
    SQLUSMALLINT code;
    const char* text;
  } texts[] = {{SQL_COLUMN_NAME, "Amount"},       {SQL_COLUMN_TYPE_NAME, "Number"},
               {SQL_COLUMN_TABLE_NAME, "Orders"}, {SQL_COLUMN_OWNER_NAME, ""},
               {SQL_COLUMN_QUALIFIER_NAME, ""},   {SQL_COLUMN_LABEL, "Amount"}};
  for (const Text& t : texts) {
    SCOPED_TRACE(t.code);
    char out[16] = "#";
    SQLSMALLINT length = -7;
    EXPECT_EQ(SQLColAttributes(stmt, 1, t.code, out, sizeof out, &length, nullptr), SQL_SUCCESS);
    EXPECT_EQ(std::string(out), t.text);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(std::strlen(t.text)));
  }
  // Without a buffer a text answer reports no length; with no room at all it is cut, 01004.
  SQLSMALLINT length = -7;
  EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_NAME, nullptr, 10, &length, nullptr),
            SQL_SUCCESS);
  EXPECT_EQ(length, 0);
  char out[4] = "#";
  EXPECT_EQ(SQLColAttributes(stmt, 1, SQL_COLUMN_NAME, out, 0, &length, nullptr),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(out[0], '#');
  EXPECT_EQ(ReadDiag(env, dbc, stmt).state, "01004");
  s->rootKind = kKindNone;
}

}  // namespace
