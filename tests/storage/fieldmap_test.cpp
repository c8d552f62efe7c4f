// Field mapping helpers: list separators from the schema cache, the formula list of a text's
// pieces (escaped), the ODBC copy rule and the implicit-column formulas.
#include "engine/storage/fieldmap.h"

#include <cstring>
#include <string>

#include "engine/compiler/nodekinds.h"
#include "engine/services/pools.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"
#include "tests/engine_fixture.h"

namespace {

class FieldMapTest : public HandlesTest {
 protected:
  void SetUp() override {
    HandlesTest::SetUp();
    connection()->settings.maxVarcharLen = 254;
    SetTablePoolSizes(20);
    ASSERT_EQ(CreateConnectionPools(connection()), 0);
    // Lists of each separator kind in "Orders"; a deleted list column shadows nothing; a
    // column of the same name in another table, and a shared field's definition (no table),
    // are no answer for "Orders".
    AddList("Words", "Orders", 0x1000);
    AddList("Commas", "Orders", 0x2000);
    AddList("Semis", "Orders", 0x3000);
    AddList("Lines", "Orders", 0x4000);
    AddList("Blocks", "Orders", 0x5000);
    AddList("Odd", "Orders", 0x9000);
    AddList("Zero", "Orders", 0);
    AddList("Moved", "Orders", 0x2000);
    MarkLastDeleted();
    AddList("Moved", "Orders", 0x4000);
    AddList("Elsewhere", "Archive", 0x2000);
    AddList("Shared", nullptr, 0x2000);
    AddColumnEntry(connection(), "Single", "Orders", nullptr, nullptr, 20, 12, 20, 0, 1, 1, 0, 0,
                   nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0x2000, 0, 0, nullptr, 0);
  }
  void TearDown() override {
    FreeConnectionPools(connection());
    HandlesTest::TearDown();
  }
  void AddList(const char* column, const char* table, uint16_t listFlags) {
    AddColumnEntry(connection(), column, table, nullptr, nullptr, ++number_, 12, 20, 0, 1, 1, 0, 1,
                   nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, listFlags, 0, 0, nullptr, 0);
  }
  void MarkLastDeleted() {
    EntryPool* p = LockEntryPool(LockPoolTable(connection()), PK_COLUMNS);
    PoolEntryAt(p, p->count - 1u)[0] = kEntryDeleted;
    UnlockEntryPool(connection()->poolTablePointer, PK_COLUMNS);
    UnlockPoolTable(connection());
  }
  ConnectionBlock* connection() { return ConnectionOf(dbc); }
  StatementBlock* statement() { return StatementOf(stmt); }
  TreeNode* Ref(const char* table, const char* column) {
    return BuildColumnRefNode(statement(), InternStatementIdentifier(statement(), table),
                              InternStatementIdentifier(statement(), column));
  }
  uint16_t number_ = 0;
};

TEST_F(FieldMapTest, ListFieldsGiveTheSeparatorOfTheirFlagsNibble) {
  struct Case {
    const char* table;
    const char* column;
    int16_t result;
    const char* separator;
  } cases[] = {
      {"Orders", "Words", 1, " "},
      {"Orders", "Commas", 1, ","},
      {"Orders", "Semis", 1, ";"},
      {"Orders", "Lines", 1, "\r\n"},
      {"Orders", "Blocks", 1, "\r\n\r\n"},
      {"Orders", "Odd", 1, ";"},        // any other nibble
      {"Orders", "Moved", 1, "\r\n"},   // the live entry, not the deleted one before it
      {"Orders", "Zero", 0, ""},        // a flags word of 0
      {"Orders", "Single", 0, ""},      // no list field
      {"Orders", "commas", 0, ""},      // names compare case-sensitively
      {"orders", "Commas", 0, ""},
      {"Orders", "Elsewhere", 0, ""},   // that name is a list in another table only
      {"Orders", "Shared", 0, ""},      // a shared field's definition belongs to no table
      {"Orders", "Missing", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    char out[kColumnSeparatorSize];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(GetColumnSeparator(statement(), Ref(c.table, c.column), out), c.result);
    EXPECT_EQ(std::string(out), c.separator);
  }
  // Only a qualified column reference names a table.
  char out[kColumnSeparatorSize] = "x";
  TreeNode* bare = AllocTreeNode(statement(), NK_COLUMN_NAME);
  EXPECT_EQ(GetColumnSeparator(statement(), bare, out), 0);
  EXPECT_EQ(std::string(out), "");
  EXPECT_EQ(GetColumnSeparator(statement(), nullptr, out), 0);
}

TEST_F(FieldMapTest, TextListFormulasQuoteAndEscapeEveryPiece) {
  struct Case {
    const char* text;
    const char* separator;
    std::string out;
  } cases[] = {
      {"a,b", ",", "\"a\":\"b\""},
      {"a", ",", "\"a\""},
      {"", ",", "\"\""},
      {",", ",", "\"\":\"\""},
      {"one\r\ntwo\r\nthree", "\r\n", "\"one\":\"two\":\"three\""},
      {"a;b", "", "\"a;b\""},  // no separator: one piece
      // A piece cannot end the formula's string: quotes and backslashes are escaped, so a
      // crafted value stays one literal.
      {"x\" | @All | \"", ";", "\"x\\\" | @All | \\\"\""},
      {"a\\;b\"", ";", "\"a\\\\\":\"b\\\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[128] = "";
    EXPECT_EQ(FormatTextListFormula(c.text, out, c.separator, 127), 0);
    EXPECT_EQ(std::string(out), c.out);
  }
}

TEST_F(FieldMapTest, TextListFormulasAppendWithinTheMaximumOrLeaveTheOutputAlone) {
  char out[32] = "x = ";
  EXPECT_EQ(FormatTextListFormula("a,b", out, ",", 31), 0);
  EXPECT_EQ(std::string(out), "x = \"a\":\"b\"");

  // "a","b" needs 4 + 7 = 11 characters: a maximum of 11 takes it, 10 does not.
  std::strcpy(out, "x = ");
  EXPECT_EQ(FormatTextListFormula("a,b", out, ",", 11), 0);
  std::strcpy(out, "x = ");
  EXPECT_EQ(FormatTextListFormula("a,b", out, ",", 10), -1);
  EXPECT_EQ(std::string(out), "x = ");
  // The escape counts: "a\"" is 5 characters.
  std::strcpy(out, "");
  EXPECT_EQ(FormatTextListFormula("a\"", out, ",", 4), -1);
  EXPECT_EQ(std::string(out), "");
  EXPECT_EQ(FormatTextListFormula("a\"", out, ",", 5), 0);
  EXPECT_EQ(std::string(out), "\"a\\\"\"");
  EXPECT_EQ(FormatTextListFormula(nullptr, out, ",", 31), -1);
}

TEST(FieldMap, CopyOutStringFollowsTheOdbcLengthRule) {
  struct Case {
    const char* source;
    int16_t length;
    int16_t size;
    int16_t result;
    int16_t sizeAfter;
    std::string out;
  } cases[] = {
      {"0123456789", SQL_NTS, 11, 0, 10, "0123456789"},
      {"0123456789", SQL_NTS, 10, -1, 9, "012345678"},
      {"0123456789", 4, 10, 0, 4, "0123"},
      {"", SQL_NTS, 1, 0, 0, ""},
      {"ab", SQL_NTS, 1, -1, 0, ""},
      {"ab", SQL_NTS, 0, -1, 0, "#"},   // no room at all: nothing is written
      {"ab", SQL_NTS, -5, -1, -5, "#"},
      {"ab", -7, 8, -1, 8, ""},         // a length that is no length
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " into " + std::to_string(c.size));
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    buffer[1] = '\0';
    char* out = buffer;
    int16_t size = c.size;
    EXPECT_EQ(CopyOutString(c.source, c.length, &out, &size), c.result);
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(std::string(buffer), c.out);
  }
  char buffer[4];
  char* out = buffer;
  int16_t size = 4;
  EXPECT_EQ(CopyOutString(nullptr, SQL_NTS, &out, &size), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(FieldMap, ImplicitColumnsWithAFormulaForm) {
  struct Case {
    const char* name;
    int16_t result;
    const char* formula;
  } cases[] = {
      {"NoteForm", 0, "Form"},
      {"NoteFormType", 0,
       "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
       "\"Response to document\"); \"Document\")"},
      {"NoteUNID", 0, "@Text(@DocumentUniqueID)"},
      {"NoteRefUNID", 0, "@Text($Ref)"},
      {"NoteID", -1, ""},  // computed by the engine and by views, not here
      {"noteform", -1, ""},
      {"NoteForm ", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char out[kImplicitFormulaSize];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(GetImplicitColumnFormula(c.name, out), c.result);
    EXPECT_EQ(std::string(out), c.formula);
    EXPECT_EQ(IsFormulaImplicitColumn(c.name), c.result == 0 ? 1 : 0);
  }
  EXPECT_EQ(IsFormulaImplicitColumn(nullptr), 0);
}

}  // namespace
