// The semantic checker against a real database: every statement is parsed and checked on a
// connected statement, and either its checked tree (kinds, names as bound), its result columns
// (names, tables, types, lengths, flags) or its one message (id, SQLSTATE, text) is compared
// with what was worked out by hand from the database's design below.
#include "engine/compiler/checker.h"

#include <cstdio>
#include <string>
#include <vector>

#include "engine/cli/resultcols.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/parser.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/tree_printer.h"

namespace e2e {
namespace {

// Orders: Item 12(254), Amount 3(15,2), Qty 6(8), Placed 9(10), Notes -1(512, not updatable),
// Tags 12(254, keywords), Total 6(8, computed), Code 12(254, read only), Status 12(254, with a
// default), Phone 12(254, shared). Customer: Name, Phone (shared), then its subform's Street
// and Zip. Reply is a response form, Empty has no field, ByItem a platform view over Orders,
// Cheap an SQL view; Ord and Cust are synonyms from the form titles.
const char kShopDb[] =
    "title Shop\n"
    "sharedfield Phone text\n"
    "form Orders | Ord\n"
    "  field Item text\n"
    "  field Amount number fixed 2\n"
    "  field Qty number\n"
    "  field Placed date\n"
    "  field Notes richtext\n"
    "  field Tags text list keywords=red;green|g\n"
    "  field Total number computed\n"
    "  default Amount * Qty\n"
    "  field Code text readonly\n"
    "  field Status text\n"
    "  default \"new\"\n"
    "  field Phone text shared\n"
    "form Address\n"
    "  field Street text\n"
    "  field Zip text\n"
    "form Customer | Cust\n"
    "  field Name text\n"
    "  field Phone text shared\n"
    "  subform Address\n"
    "form Reply\n"
    "  type response\n"
    "  field Body text\n"
    "form Empty\n"
    "view By Item | ByItem\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item sorted\n"
    "  column Amount number\n"
    "  column Twice number formula=Amount * 2\n"
    "  collation Item\n"
    "view Cheap\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item\n"
    "  sqltext CREATE VIEW Cheap AS SELECT Item FROM Orders WHERE Qty < 2\n"
    "  depends Orders\n";

// ---- expected trees, in the printer's form

std::string N(const std::string& name, std::initializer_list<std::string> children = {}) {
  if (children.size() == 0) return name;
  std::string text = "(" + name;
  for (const std::string& child : children) text += " " + child;
  return text + ")";
}
std::string Id(const std::string& name) { return "IDENTIFIER:\"" + name + "\""; }
std::string TName(const std::string& name) { return N("TABLE_NAME", {Id(name)}); }
std::string Ref(const std::string& table, const std::string& column) {
  return N("COLUMN_REF", {TName(table), N("COLUMN_NAME", {Id(column)})});
}
std::string VE(const std::string& value) { return N("VALUE_EXPR", {value}); }
std::string Item(const std::string& value) { return N("SELECT_ITEM", {VE(value)}); }
std::string Int(const std::string& text) { return "INTEGER_LITERAL:\"" + text + "\""; }
std::string Str(const std::string& text) { return "CHAR_LITERAL:\"" + text + "\""; }

uint16_t LengthOfNode(const TreeNode* node) { return static_cast<uint16_t>(node->extra & 0xFFFF); }

// What one check left behind.
struct Outcome {
  bool checked = false;  // parsed and checked without a record
  std::string notBuilt;  // the part of the checker that is not built yet, if one was met
  std::vector<Record> records;
  TreeNode* root = nullptr;
  std::string tree;
};

// A result column as the tests compare it: name table type(length) and its flags.
std::string ColumnText(const ResultColumn& c) {
  char text[300];
  std::snprintf(text, sizeof text, "%s %s %d(%u) n%uu%uw%uc%us%u d%u", c.name, c.tableName,
                c.sqlType, static_cast<unsigned>(c.length), c.nullable, c.isUnsigned, c.updatable,
                c.caseSensitive, c.searchable, static_cast<unsigned>(c.displaySize));
  return text;
}

class CheckerTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("shop.qxd", kShopDb);
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_ + connectExtra_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    for (const TableRow& t : Tables(Conn()))
      if (t.kind == 'U') universal_ = t.name;
  }
  void TearDown() override {
    if (StatementBlock* s = statement()) {
      FreeResults(s);
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* statement() { return StatementOf(stmt); }

  static void FreeResults(StatementBlock* s) {
    if (!s->resultColumns) return;
    MemHandle block = GetMemHandleOfPointer(s->resultColumns);
    FreeMemHandleVar(&block);
    s->resultColumns = nullptr;
    s->resultEntryCount = 0;
  }

  // Parses and checks the text as SQLPrepare will: a fresh tree, ";" appended, the common
  // recovery point armed around the parse; "$U" stands for the universal table's name.
  Outcome Prepare(std::string sql, HSTMT handle = nullptr) {
    if (!handle) handle = stmt;
    for (size_t at; (at = sql.find("$U")) != std::string::npos;)
      sql.replace(at, 2, "\"" + universal_ + "\"");
    Outcome out;
    StatementBlock* s = StatementOf(handle);
    SQLFreeStmt(handle, SQL_CLOSE);
    ResetStatementTree(s);
    FreeResults(s);
    std::string& text = handle == stmt ? text_ : otherText_;
    text = sql + ";";
    BeginScan(&s->scan, text.c_str());
    TreeNode* root = nullptr;
    RunArmed(RP_COMMON, [&] { root = ParseStatement(s); });
    if (root && s->diag.posted == 0) {
      try {
        CheckStatement(s, root);
      } catch (const NotBuiltError& e) {
        out.notBuilt = e.what();
      }
    }
    out.records = Records(nullptr, nullptr, handle);
    out.checked = root && out.records.empty() && out.notBuilt.empty();
    out.root = root;
    if (out.checked) {
      out.tree = PrintTree(s, root);
      EXPECT_EQ(TreeLinkProblems(s, root), "") << sql;
    }
    return out;
  }

  // The subtree of a checked text reached by child numbers from the root.
  std::string Subtree(const std::string& sql, std::vector<uint16_t> path) {
    Outcome out = Prepare(sql);
    EXPECT_TRUE(out.checked) << sql << ": " << Describe(out);
    if (!out.checked) return "";
    TreeNode* node = out.root;
    for (uint16_t n : path) node = GetChildNode(node, n);
    return PrintTree(statement(), node);
  }

  std::vector<std::string> ResultColumns() {
    StatementBlock* s = statement();
    std::vector<std::string> out;
    auto* columns = static_cast<ResultColumn*>(s->resultColumns);
    for (uint16_t i = 0; columns && i < s->resultEntryCount; ++i)
      out.push_back(ColumnText(columns[i]));
    return out;
  }

  static std::string Describe(const Outcome& out) {
    if (!out.notBuilt.empty()) return "not built: " + out.notBuilt;
    std::string text;
    for (const Record& r : out.records)
      text += std::to_string(r.native) + " " + r.state + " " + r.text + "; ";
    return text.empty() ? "checked" : text;
  }

  static std::string db_;
  static std::string connectExtra_;
  std::string universal_;
  std::string text_, otherText_;
  HSTMT stmt = nullptr;
};

std::string CheckerTest::db_;
std::string CheckerTest::connectExtra_;

// ---- refusals: one record each, with its id, SQLSTATE and text

struct Refusal {
  const char* sql;
  SQLINTEGER id;
  const char* state;
  const char* text;
};

TEST_F(CheckerTest, RefusedStatementsPostTheirOneMessage) {
  const Refusal cases[] = {
      // tables and names
      {"SELECT a FROM nosuch", 23336, "S0002", "Base table not found - nosuch"},
      {"SELECT zz FROM Orders", 23340, "S0022", "Column not found - zz"},
      {"SELECT Orders.zz FROM Orders", 23340, "S0022", "Column not found - zz"},
      {"SELECT x.Item FROM Orders", 23100, "37000", "Table not included in current statement"},
      {"SELECT Item FROM Orders o WHERE Orders.Qty = 1", 23157, "S1000", "Alias name needed"},
      {"SELECT Phone FROM Orders, Customer", 23102, "37000", "Ambiguous column name - Phone"},
      {"SELECT Item FROM Orders x, Customer x", 23108, "S1000", "Alias name already exists"},
      {"SELECT Item FROM Orders, Orders", 23150, "S1000",
       "No alias defined for self-join - Orders"},
      {"SELECT Item FROM Ord, Orders", 23150, "S1000", "No alias defined for self-join - Orders"},
      // a select list does not see the enclosing query's tables
      {"SELECT Item FROM Orders WHERE Item IN (SELECT Qty FROM Customer)", 23340, "S0022",
       "Column not found - Qty"},
      {"UPDATE ByItem SET Item = 'x'", 23167, "S1000",
       "No INSERT/UPDATE/ALTER/CREATE INDEX/CREATE VIEW on view"},
      {"INSERT INTO ByItem (Item) VALUES ('x')", 23167, "S1000",
       "No INSERT/UPDATE/ALTER/CREATE INDEX/CREATE VIEW on view"},
      {"DELETE FROM $U", 23176, "S1000",
       "Only SELECT or CREATE VIEW allowed on Universal Relation"},
      {"SELECT * FROM $U", 23175, "S1000", "SELECT * not allowed on Universal Relation"},
      {"SELECT Item FROM $U, Orders", 23177, "S1000",
       "Only self-join allowed on Universal Relation"},
      {"SELECT Item FROM Orders, $U", 23177, "S1000",
       "Only self-join allowed on Universal Relation"},
      {"DELETE FROM Orders WHERE Item IN (SELECT Item FROM Orders)", 23135, "S1000",
       "An illegal table is referenced in a subselect FROM clause"},
      {"DELETE FROM Orders WHERE Item IN (SELECT Item FROM Ord)", 23135, "S1000",
       "An illegal table is referenced in a subselect FROM clause"},
      // INSERT and UPDATE targets
      {"INSERT INTO Orders (Item, Qty) VALUES ('x')", 23103, "21S01",
       "Insert value list does not match column list"},
      {"INSERT INTO Orders VALUES ('x', 1)", 23103, "21S01",
       "Insert value list does not match column list"},
      {"INSERT INTO Customer (Name, Phone, Street, Zip, Name) VALUES ('a', 'b', 'c', 'd', 'e')",
       23110, "37000", "Too many values specified in INSERT"},
      {"INSERT INTO Orders (NoteID) VALUES (1)", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"INSERT INTO Orders (Code) VALUES ('x')", 23129, "S1000", "Column is not updatable - Code"},
      {"INSERT INTO Orders (Item) VALUES ({fn UCASE('x')})", 23153, "S1000", "Invalid INSERT item"},
      {"INSERT INTO Orders (Qty) VALUES ('abc')", 23146, "37000",
       "Incompatible data types in comparison"},
      {"UPDATE Orders SET Code = 'x'", 23129, "S1000", "Column is not updatable - Code"},
      {"UPDATE Orders SET Qty = 'abc'", 23104, "37000", "Value must match column data type"},
      // values and conditions
      {"SELECT NoteID + 1 FROM Orders", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"SELECT -Item FROM Orders", 23154, "S1000", "Invalid unary operator"},
      {"SELECT Item * 2 FROM Orders", 23145, "37000", "Incompatible data types in expression"},
      {"SELECT SUM(*) FROM Orders", 23107, "37000", "* allowed for COUNT function only"},
      {"SELECT SUM(Item) FROM Orders", 23145, "37000", "Incompatible data types in expression"},
      {"SELECT MAX(COUNT(Qty)) FROM Orders", 23119, "S1000", "Nested function not allowed"},
      {"SELECT COUNT(1) FROM Orders", 23144, "S1000",
       "Column name missing in AVG, MAX, MIN, or SUM function"},
      {"SELECT Item FROM Orders WHERE SUM(Qty) > 1", 23124, "S1000",
       "Aggregate function allowed in WHERE clause only if the column is under a HAVING clause"},
      // every table of the frame, not only the last one bound
      {"SELECT Item FROM Orders, Customer WHERE SUM(Orders.Qty) > 1", 23124, "S1000",
       "Aggregate function allowed in WHERE clause only if the column is under a HAVING clause"},
      {"SELECT Item FROM Orders WHERE Qty = 'abc'", 23146, "37000",
       "Incompatible data types in comparison"},
      {"SELECT Item FROM Orders WHERE Notes = 'x'", 23186, "S1000",
       "Rich Text field can only be used in a WHERE clause with the LIKE predicate"},
      {"SELECT Item FROM Orders WHERE Item = NULL", 23165, "S1000",
       "NULL can only be used in INSERT item or UPDATE assignment"},
      {"SELECT Item FROM Orders WHERE Item LIKE Code", 23116, "37000",
       "Second argument of LIKE clause must be a character string"},
      {"SELECT Item FROM Orders WHERE ? = ?", 23184, "S1000", "Illegal use of parameter marker"},
      {"SELECT Item FROM Orders WHERE Placed = {d '2001-02-30'}", 23172, "37000",
       "Invalid datetime value"},
      {"SELECT Item FROM Orders WHERE Qty = 1E999", 23046, "22003", "Float value out of range"},
      {"SELECT Item FROM Orders WHERE Item = (SELECT Name FROM Customer GROUP BY Name)", 23158,
       "S1000", "No GROUP BY or HAVING in a nested subquery of a basic predicate"},
      {"SELECT Item FROM Orders WHERE EXISTS (SELECT 1 FROM Customer)", 23340, "S0022",
       "Column not found - "},
      {"SELECT Item FROM Reply, {oj Orders LEFT OUTER JOIN Customer ON Orders.Phone = Reply.Body}",
       23191, "S1000",
       "Join condition in outer join must contain only columns of the outer join tables - Reply"},
      // an enclosing query's column in a subquery's HAVING must be one it groups by
      {"SELECT Name FROM Customer WHERE Phone IN (SELECT Phone FROM Orders GROUP BY Phone "
       "HAVING MAX(Zip) > 'a') GROUP BY Name",
       23179, "S1000", "Correlated column must be a Group By column"},
      {"SELECT Item FROM Orders WHERE Item", 23148, "37000",
       "Comparison operator or keyword expected"},
      {"SELECT Item FROM Orders WHERE 'x' IS NULL", 23193, "S1000",
       "Only column may be compared with null"},
      // clauses
      {"SELECT Item FROM Orders GROUP BY Qty", 23117, "S1000",
       "GROUP BY column(s) not specified in SELECT clause"},
      {"SELECT Item, Qty FROM Orders GROUP BY Item", 23121, "S1000",
       "All SELECT items must be GROUP BY columns or aggregate functions"},
      {"SELECT NoteForm, COUNT(*) FROM Orders GROUP BY NoteForm", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"SELECT Item FROM Orders HAVING COUNT(*) > 1", 23156, "S1000",
       "Select columns have to be in agg. fct."},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item HAVING Item > 'k'", 23136, "S1000",
       "HAVING clause must include aggregate functions"},
      {"SELECT Item, COUNT(*) FROM Orders", 23143, "S1000", "GROUP BY clause needed"},
      {"SELECT DISTINCT Item, COUNT(DISTINCT Qty) FROM Orders", 23134, "37000",
       "Only one DISTINCT allowed in any SELECT clause"},
      {"SELECT Qty + ? FROM Orders", 23183, "37000",
       "Parameter markers not allowed in the SELECT list"},
      {"SELECT * FROM Empty", 23180, "S1000", "No select item is available"},
      {"SELECT Item FROM Orders ORDER BY 0", 23109, "S1000",
       "Invalid column number in ORDER BY clause"},
      {"SELECT Item FROM Orders ORDER BY 2", 23109, "S1000",
       "Invalid column number in ORDER BY clause"},
      // a number past 32 bits saturates instead of wrapping round to column 1
      {"SELECT Item FROM Orders ORDER BY 4294967297", 23109, "S1000",
       "Invalid column number in ORDER BY clause"},
      // the hidden column that the later sort item adds is no column of the query
      {"SELECT Item FROM Orders ORDER BY 2, Qty", 23109, "S1000",
       "Invalid column number in ORDER BY clause"},
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer ORDER BY Item", 23194, "S1000",
       "ORDER BY clause must use integers in a UNION query"},
      {"SELECT Item FROM Orders UNION SELECT Name, Zip FROM Customer", 23189, "37000",
       "Number of columns must be the same in UNION operation"},
      {"SELECT Item FROM Orders UNION SELECT Qty FROM Orders", 23190, "S1000",
       "Data type mismatch of corresponding columns in UNION operation"},
      {"SELECT Item FROM Orders UNION ALL SELECT 'k' FROM Customer", 23190, "S1000",
       "Data type mismatch of corresponding columns in UNION operation"},
      // cursors
      {"SELECT Item FROM Orders WHERE CURRENT OF c", 23321, "37000",
       "Syntax error or access violation"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = Prepare(c.sql);
    ASSERT_EQ(out.records.size(), 1u) << Describe(out);
    EXPECT_EQ(out.records[0].native, c.id);
    EXPECT_EQ(out.records[0].state, c.state);
    EXPECT_EQ(out.records[0].text, std::string(kPrefix) + c.text);
    // A refused check leaves no result columns and no plan step behind.
    EXPECT_EQ(statement()->resultColumns, nullptr);
  }
}

TEST_F(CheckerTest, ACursorOverSeveralTablesIsNotUpdatable) {
  Outcome out = Prepare("SELECT Item FROM Orders, Customer FOR UPDATE");
  ASSERT_EQ(out.records.size(), 1u) << Describe(out);
  EXPECT_EQ(out.records[0].native, 23138);
  // The default cursor name carries the handle's whole value.
  std::string name = "SQL_CUR_" + std::to_string(statement()->self);
  EXPECT_EQ(out.records[0].text, std::string(kPrefix) + "Cursor not updatable - " + name);
}

// ---- checked trees and result columns

TEST_F(CheckerTest, ColumnsAreQualifiedAndDescribed) {
  Outcome out = Prepare("SELECT Item, o.Qty AS Many, Amount FROM Orders o");
  ASSERT_TRUE(out.checked) << Describe(out);
  EXPECT_EQ(
      out.tree,
      N("SELECT",
        {N("QUERY_SPEC",
           {N("FROM", {N("TABLE_REF", {TName("Orders"), N("CORRELATION_NAME", {Id("o")})})}),
            N("SELECT_LIST",
              {N("ALL_ROWS",
                 {N("SELECT_ITEMS", {Item(Ref("o", "Item")),
                                     N("SELECT_ITEM", {VE(Ref("o", "Qty")), N("AS", {Id("Many")})}),
                                     Item(Ref("o", "Amount")), Item(Ref("o", "NoteID"))})})}),
            "WHERE", "GROUP_BY", "HAVING"}),
         "ORDER_BY"}));
  EXPECT_EQ(ResultColumns(),
            (std::vector<std::string>{"Item o 12(254) n1u1w1c1s3 d254",
                                      "Many o 6(8) n1u0w1c0s2 d22", "Amount o 3(17) n1u0w1c0s2 d22",
                                      "NoteID Orders 8(8) n0u0w0c0s2 d22"}));
  StatementBlock* s = statement();
  EXPECT_EQ(s->resultColumnCount, 3);
  EXPECT_EQ(s->cursorUpdatable, 1u);
  EXPECT_EQ(s->bookmarkColumn, 4);
  EXPECT_EQ(std::string(s->cursorTableName), "Orders");
  uint32_t rootOffset = out.root->offset;
  EXPECT_EQ(s->planSteps[0], rootOffset);
  EXPECT_EQ(s->planSteps[1], kNodeNone);
  // The column references carry their columns' types, lengths and scales.
  TreeNode* amount = GetChildNode(GetChildNode(GetSelectItemList(GetChildNode(out.root, 1)), 3), 1);
  ColumnRefInfo* info = GetColumnRefInfo(s, GetChildNode(amount, 1));
  ASSERT_NE(info, nullptr);
  uint16_t type = info->sqlType, length = info->length, scale = info->scale;
  EXPECT_EQ(type, 3);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(scale, 2);
}

TEST_F(CheckerTest, NamesAndStarsBindAsWritten) {
  struct Case {
    const char* sql;
    std::vector<uint16_t> path;
    std::string tree;
  };
  const std::string fromOrders = N("FROM", {N("TABLE_REF", {TName("Orders"), "CORRELATION_NAME"})});
  const Case cases[] = {
      // a synonym binds its base table, also as a qualifier
      {"SELECT Ord.Item FROM Ord", {1, 1}, fromOrders},
      {"SELECT Ord.Item FROM Ord", {1, 2, 1, 1, 1}, Item(Ref("Orders", "Item"))},
      // * expands every table of the frame in bind order, each under its own qualifier
      {"SELECT * FROM Customer c, Reply",
       {1, 2, 1, 1},
       N("SELECT_ITEMS", {Item(Ref("c", "Name")), Item(Ref("c", "Phone")), Item(Ref("c", "Street")),
                          Item(Ref("c", "Zip")), Item(Ref("Reply", "Body"))})},
      {"SELECT Reply.*, c.Name FROM Customer c, Reply",
       {1, 2, 1, 1},
       N("SELECT_ITEMS", {Item(Ref("Reply", "Body")), Item(Ref("c", "Name"))})},
      // self-join with aliases
      {"SELECT a.Item, b.Item FROM Orders a, Orders b",
       {1, 2, 1, 1},
       N("SELECT_ITEMS", {Item(Ref("a", "Item")), Item(Ref("b", "Item"))})},
      // a correlated name is found in the enclosing query, the current frame first
      {"SELECT Name FROM Customer WHERE Phone IN (SELECT Phone FROM Orders WHERE Item = Name)",
       {1, 3, 1},
       N("IN",
         {VE(Ref("Customer", "Phone")),
          N("QUERY_SPEC",
            {fromOrders,
             N("SELECT_LIST", {N("ALL_ROWS", {N("SELECT_ITEMS", {Item(Ref("Orders", "Phone"))})})}),
             N("WHERE", {N("EQ", {VE(Ref("Orders", "Item")), VE(Ref("Customer", "Name"))})}),
             "GROUP_BY", "HAVING"})})},
      // an inner join's condition joins the WHERE
      {"SELECT Name FROM Customer INNER JOIN Orders ON Customer.Phone = Orders.Phone WHERE Qty > 1",
       {1, 3},
       N("WHERE",
         {N("AND", {N("GT", {VE(Ref("Orders", "Qty")), VE(Int("1"))}),
                    N("EQ", {VE(Ref("Customer", "Phone")), VE(Ref("Orders", "Phone"))})})})},
      // a NOT reaches every condition below it (IS NULL turns into IS NOT NULL)
      {"SELECT Item FROM Orders WHERE NOT (Item IS NULL AND Qty = 1)",
       {1, 3},
       N("WHERE", {N("OR", {N("IS_NULL", {VE(Ref("Orders", "Item")), "NOT_NULL"}),
                            N("NE", {VE(Ref("Orders", "Qty")), VE(Int("1"))})})})},
      {"SELECT Item FROM Orders WHERE NOT (Qty BETWEEN 1 AND 2 OR Qty = 5)",
       {1, 3},
       N("WHERE", {N("AND", {N("NOT", {N("BETWEEN",
                                         {VE(Ref("Orders", "Qty")), VE(Int("1")), VE(Int("2"))})}),
                             N("NE", {VE(Ref("Orders", "Qty")), VE(Int("5"))})})})},
      {"SELECT Item FROM Orders WHERE NOT (Item IN ('x', 'y'))",
       {1, 3},
       N("WHERE",
         {N("NOT", {N("IN", {VE(Ref("Orders", "Item")), N("IN_LIST", {Str("x"), Str("y")})})})})},
      {"SELECT Item FROM Orders WHERE NOT NOT (Item IN ('x'))",
       {1, 3},
       N("WHERE",
         {N("NOT", {N("NOT", {N("IN", {VE(Ref("Orders", "Item")), N("IN_LIST", {Str("x")})})})})})},
      {"SELECT Item FROM Orders WHERE NOT (EXISTS (SELECT Name FROM Customer) OR Qty = 1)",
       {1, 3, 1, 1},
       N("NOT",
         {N("EXISTS", {N("QUERY_SPEC",
                         {N("FROM", {N("TABLE_REF", {TName("Customer"), "CORRELATION_NAME"})}),
                          N("SELECT_LIST",
                            {N("ALL_ROWS", {N("SELECT_ITEMS", {Item(Ref("Customer", "Name"))})})}),
                          "WHERE", "GROUP_BY", "HAVING"})})})},
      // a subquery of constants stays a subquery: an empty or many-row one means something
      // else than its item
      {"SELECT Item FROM Orders WHERE Item = (SELECT 'k' FROM Customer)",
       {1, 3, 1, 2},
       N("QUERY_SPEC", {N("FROM", {N("TABLE_REF", {TName("Customer"), "CORRELATION_NAME"})}),
                        N("SELECT_LIST", {N("ALL_ROWS", {N("SELECT_ITEMS", {Item(Str("k"))})})}),
                        "WHERE", "GROUP_BY", "HAVING"})},
      // ORDER BY names a column not selected: a hidden item, the sort item a column number;
      // items are checked from the last, so Placed is hidden item 2 and Qty item 3
      {"SELECT Item FROM Orders ORDER BY Qty, Placed",
       {2},
       N("ORDER_BY", {N("SORT_ITEM", {Int("3"), "ASC"}), N("SORT_ITEM", {Int("2"), "ASC"})})},
      {"SELECT Item FROM Orders ORDER BY Qty, Placed",
       {1, 2, 1, 1},
       N("SELECT_ITEMS",
         {Item(Ref("Orders", "Item")), Item(Ref("Orders", "Placed")), Item(Ref("Orders", "Qty"))})},
      // DISTINCT is dropped with GROUP BY and over aggregates alone
      {"SELECT DISTINCT Item FROM Orders GROUP BY Item",
       {1, 2},
       N("SELECT_LIST", {N("ALL_ROWS", {N("SELECT_ITEMS", {Item(Ref("Orders", "Item"))})})})},
      {"SELECT DISTINCT Item FROM Orders",
       {1, 2, 1},
       N("DISTINCT", {N("SELECT_ITEMS", {Item(Ref("Orders", "Item"))})})},
      // FOR UPDATE without OF lists every selected column
      {"SELECT Item, Qty FROM Orders FOR UPDATE",
       {2},
       N("FOR_UPDATE", {Ref("Orders", "Item"), Ref("Orders", "Qty")})},
      // INSERT: an empty column list takes every column; listed fewer, the columns with a
      // default formula join the list
      {"INSERT INTO Customer VALUES ('n', 'p', 's', 'z')",
       {2},
       N("INSERT_COLUMNS", {Ref("Customer", "Name"), Ref("Customer", "Phone"),
                            Ref("Customer", "Street"), Ref("Customer", "Zip")})},
      {"INSERT INTO Orders (Item) VALUES ('x')",
       {2},
       N("INSERT_COLUMNS", {Ref("Orders", "Item"), Ref("Orders", "Status")})},
      // rich text is written although it is not updatable
      {"INSERT INTO Orders (Notes) VALUES ('x')",
       {2},
       N("INSERT_COLUMNS", {Ref("Orders", "Notes"), Ref("Orders", "Status")})},
      {"INSERT INTO Orders (Item, Qty) SELECT Name, 1 FROM Customer",
       {3, 2, 1, 1},
       N("SELECT_ITEMS", {Item(Ref("Customer", "Name")), Item(Int("1"))})},
      // a platform view is no target, but a subquery may read it
      {"UPDATE Orders SET Item = 'x' WHERE Item IN (SELECT Item FROM ByItem)",
       {3},
       N("SET_LIST", {N("ASSIGNMENT", {Ref("Orders", "Item"), VE(Str("x"))})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Subtree(c.sql, c.path), c.tree);
  }
}

TEST_F(CheckerTest, ValuesAndConditionsAreTyped) {
  // Columns carry their types down to the names, literals theirs, a marker its partner's, and
  // every condition is a truth value.
  Outcome out = Prepare("SELECT Item FROM Orders WHERE Qty > 1 AND Item = ?");
  ASSERT_TRUE(out.checked) << Describe(out);
  TreeNode* condition = GetChildNode(GetChildNode(GetChildNode(out.root, 1), 3), 1);
  auto typedRef = [](const std::string& t, const std::string& table, const std::string& column) {
    return N("COLUMN_REF@" + t,
             {N("TABLE_NAME@" + t, {"IDENTIFIER@" + t + ":\"" + table + "\""}),
              N("COLUMN_NAME@" + t, {"IDENTIFIER@" + t + ":\"" + column + "\""})});
  };
  EXPECT_EQ(PrintTree(statement(), condition, kShowTypes),
            N("AND@102", {N("GT@102", {N("VALUE_EXPR@6", {typedRef("6", "Orders", "Qty")}),
                                       N("VALUE_EXPR@4", {"INTEGER_LITERAL@4:\"1\""})}),
                          N("EQ@102", {N("VALUE_EXPR@12", {typedRef("12", "Orders", "Item")}),
                                       N("VALUE_EXPR@12", {"PARAMETER@12"})})}));
  TreeNode* marker = GetChildNode(GetChildNode(GetChildNode(condition, 2), 2), 1);
  EXPECT_EQ(LengthOfNode(marker), 254);
}

TEST_F(CheckerTest, ResultColumnsOfClausesAndUnions) {
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
    uint16_t visible;
    uint32_t updatable;
  };
  const Case cases[] = {
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item",
       {"Item Orders 12(254) n1u1w1c1s3 d254", "AGGFCT2  4(4) n1u0w0c0s2 d11"},
       2,
       0},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item HAVING COUNT(*) > 1",
       {"Item Orders 12(254) n1u1w1c1s3 d254", "AGGFCT2  4(4) n1u0w0c0s2 d11"},
       2,
       0},
      {"SELECT COUNT(*), MAX(Placed) FROM Orders",
       {"AGGFCT1  4(4) n1u0w0c0s2 d11", "AGGFCT2  9(10) n1u1w0c0s2 d10"},
       2,
       0},
      {"SELECT Qty * 2, 'k' FROM Orders",
       {"EXP1  8(8) n1u0w0c0s2 d22", "EXP2  1(1) n1u1w0c1s3 d1"},
       2,
       0},
      // arithmetic: a date moved by days stays a date, the distance of two dates is FLOAT,
      // and + joins texts
      {"SELECT Placed + 1 FROM Orders", {"EXP1  9(10) n1u1w0c0s2 d10"}, 1, 0},
      {"SELECT Placed - {d '2001-01-01'} FROM Orders", {"EXP1  6(8) n1u0w0c0s2 d22"}, 1, 0},
      {"SELECT Item + Code FROM Orders", {"EXP1  12(254) n1u1w0c1s3 d254"}, 1, 0},
      // ORDER BY's hidden columns follow the visible ones; a sorted query is no cursor to
      // update
      {"SELECT Item FROM Orders ORDER BY Qty, Placed",
       {"Item Orders 12(254) n1u1w1c1s3 d254", "Placed Orders 9(10) n1u1w1c0s2 d10",
        "Qty Orders 6(8) n1u0w1c0s2 d22"},
       1,
       0},
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer",
       {"Item Orders 12(254) n1u1w1c1s3 d254"},
       1,
       0},
      // the table's own NoteID serves as the bookmark; a column merely named so does not
      {"SELECT NoteID, Item FROM Orders",
       {"NoteID Orders 8(8) n0u0w0c0s2 d22", "Item Orders 12(254) n1u1w1c1s3 d254"},
       2,
       1},
      {"SELECT Item AS NoteID FROM Orders",
       {"NoteID Orders 12(254) n1u1w1c1s3 d254", "NoteID Orders 8(8) n0u0w0c0s2 d22"},
       1,
       1},
      // an alias longer than a result column's name is cut, and its special characters read
      // as underscores
      {"SELECT Item AS abcdefghijabcdefghijabcdefghijabcdefghij FROM Orders",
       {"abcdefghijabcdefghijabcdefghijab Orders 12(254) n1u1w1c1s3 d254",
        "NoteID Orders 8(8) n0u0w0c0s2 d22"},
       1,
       1},
      {"SELECT Item AS \"x y\" FROM Orders",
       {"x_y Orders 12(254) n1u1w1c1s3 d254", "NoteID Orders 8(8) n0u0w0c0s2 d22"},
       1,
       1},
      // a platform view is read, not updated through a cursor; its columns are read only and
      // its name passes through the special-character mapping
      {"SELECT Item, Amount FROM ByItem",
       {"Item By_Item 12(254) n1u1w0c1s3 d254", "Amount By_Item 3(17) n1u0w0c0s2 d22"},
       2,
       0},
      {"SELECT Item FROM Orders WHERE EXISTS (SELECT * FROM Customer)",
       {"Item Orders 12(254) n1u1w1c1s3 d254"},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = Prepare(c.sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    EXPECT_EQ(ResultColumns(), c.columns);
    EXPECT_EQ(statement()->resultColumnCount, c.visible);
    EXPECT_EQ(statement()->cursorUpdatable, c.updatable);
  }
  Outcome out = Prepare("SELECT Item AS NoteID FROM Orders");
  EXPECT_EQ(statement()->bookmarkColumn, 2);
}

TEST_F(CheckerTest, ChecksOfOnePassDoNotLeakIntoTheNext) {
  // A * after an EXISTS subquery is expanded in full: the subquery's mark ends with it.
  Outcome out = Prepare(
      "SELECT * FROM Customer WHERE EXISTS (SELECT * FROM Orders) UNION SELECT * FROM Customer");
  ASSERT_TRUE(out.checked) << Describe(out);
  EXPECT_EQ(statement()->resultColumnCount, 4);
  EXPECT_EQ(SignedBlockIndex(GetChildNode(out.root, 1)), -120);

  // Markers are numbered in check order, from 1 at every check.
  for (int round = 0; round < 2; ++round) {
    out = Prepare("SELECT Item FROM Orders WHERE Qty = ? AND Amount = ?");
    ASSERT_TRUE(out.checked) << Describe(out);
    EXPECT_EQ(statement()->parameterMarkerCount, 2);
    TreeNode* both = GetChildNode(GetChildNode(GetChildNode(out.root, 1), 3), 1);
    TreeNode* second = GetChildNode(GetChildNode(GetChildNode(both, 2), 2), 1);
    EXPECT_EQ(SignedBlockIndex(second), -2);
    // The marker takes its partner's type.
    uint16_t type = second->type;
    EXPECT_EQ(type, 3);
  }
}

TEST_F(CheckerTest, DirectLookupOnlyForIdsEqualToConstants) {
  struct Case {
    const char* sql;
    uint16_t mode;
  };
  const Case cases[] = {
      {"SELECT Item FROM Orders WHERE NoteID = 5", 1},
      {"SELECT Item FROM Orders WHERE NoteUNID = 'x'", 2},
      {"SELECT Item FROM Orders WHERE NoteID IN (1, 2)", 1},
      {"DELETE FROM Orders WHERE NoteID = 5", 1},
      {"SELECT Item FROM Orders WHERE NOT (NoteID = 5)", 0},
      {"SELECT Item FROM Orders WHERE NOT (NoteID <> 5)", 1},
      {"SELECT Item FROM Orders WHERE NOT (NoteID IN (1, 2))", 0},
      {"SELECT Item FROM Orders WHERE NoteID = Qty", 0},
      {"SELECT Item FROM Orders WHERE NoteID = 5 ORDER BY Item", 0},
      {"SELECT Item FROM Orders, Customer WHERE NoteID = 5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = Prepare(c.sql);
    if (std::string(c.sql).find("Customer") != std::string::npos) {
      // NoteID stands in both tables.
      ASSERT_EQ(out.records.size(), 1u);
      EXPECT_EQ(out.records[0].native, 23102);
      continue;
    }
    ASSERT_TRUE(out.checked) << Describe(out);
    EXPECT_EQ(statement()->directLookupMode, c.mode);
  }
}

TEST_F(CheckerTest, PositionedStatementsNameAnUpdatableCursor) {
  HSTMT cursor = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &cursor), SQL_SUCCESS);
  const std::string name = "SQL_CUR_" + std::to_string(StatementOf(cursor)->self);
  struct Case {
    const char* declaration;
    std::string positioned;
    SQLINTEGER id;  // 0: accepted
    const char* text;
  };
  const Case cases[] = {
      {"SELECT Item, Qty FROM Orders FOR UPDATE OF Item",
       "UPDATE Orders SET Item = 'x' WHERE CURRENT OF " + name, 0, ""},
      {"SELECT Item, Qty FROM Orders FOR UPDATE OF Item",
       "UPDATE Ord SET Item = 'x' WHERE CURRENT OF " + name, 0, ""},
      {"SELECT Item, Qty FROM Orders FOR UPDATE OF Item",
       "DELETE FROM Orders WHERE CURRENT OF " + name, 0, ""},
      {"SELECT Item, Qty FROM Orders FOR UPDATE OF Item",
       "UPDATE Orders SET Qty = 1 WHERE CURRENT OF " + name, 23140,
       "UPDATE column(s) not defined in cursor declaration - "},
      {"SELECT Item, Qty FROM Orders FOR UPDATE",
       "UPDATE Orders SET Qty = 1 WHERE CURRENT OF " + name, 0, ""},
      {"SELECT Item FROM Orders", "UPDATE Orders SET Item = 'x' WHERE CURRENT OF nosuch", 23139,
       "Cursor not declared - nosuch"},
      {"SELECT Item FROM Orders", "DELETE FROM Customer WHERE CURRENT OF " + name, 23142,
       "Different table name is specified in cursor declaration - "},
      {"SELECT Item FROM Orders", "UPDATE Orders SET Item = 'x' WHERE CURRENT OF " + name, 23141,
       "Cursor declaration does not include the FOR UPDATE OF clause - "},
      {"SELECT Item FROM Orders", "DELETE FROM Orders WHERE CURRENT OF " + name, 0, ""},
      {"SELECT Item FROM Orders ORDER BY Item", "DELETE FROM Orders WHERE CURRENT OF " + name,
       23138, "Cursor not updatable - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.positioned + " after " + c.declaration);
    Outcome declared = Prepare(c.declaration, cursor);
    ASSERT_TRUE(declared.checked) << Describe(declared);
    Outcome out = Prepare(c.positioned);
    if (c.id == 0) {
      EXPECT_TRUE(out.checked) << Describe(out);
      EXPECT_EQ(statement()->cursorStatement, StatementOf(cursor)->self);
      continue;
    }
    ASSERT_EQ(out.records.size(), 1u) << Describe(out);
    EXPECT_EQ(out.records[0].native, c.id);
    std::string insert = c.id == 23139 ? "" : name;
    EXPECT_EQ(out.records[0].text, std::string(kPrefix) + c.text + insert);
  }
  FreeResults(StatementOf(cursor));
  EXPECT_EQ(SQLFreeStmt(cursor, SQL_DROP), SQL_SUCCESS);
}

TEST_F(CheckerTest, WhatIsNotBuiltYetFailsLoudly) {
  const char* cases[] = {
      "SELECT Item FROM Cheap",  // SQL views are expanded, not bound
      "DELETE FROM Cheap",
      "SELECT Item FROM ByItem WHERE Twice > 1",  // computed view columns take their partner's type
      "SELECT {fn UCASE(Item)} FROM Orders",      // scalar functions
      "CREATE TABLE n (a INTEGER)",               // data definition
      "DROP TABLE Orders",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    Outcome out = Prepare(sql);
    EXPECT_FALSE(out.notBuilt.empty()) << Describe(out);
    EXPECT_TRUE(out.records.empty());
  }
}

TEST_F(CheckerTest, AFullColumnReferencePoolEndsTheCheckWithARecord) {
  StatementBlock* s = statement();
  SQLFreeStmt(stmt, SQL_CLOSE);
  ResetStatementTree(s);
  text_ = "SELECT Item FROM Orders;";
  BeginScan(&s->scan, text_.c_str());
  TreeNode* root = nullptr;
  RunArmed(RP_COMMON, [&] { root = ParseStatement(s); });
  ASSERT_NE(root, nullptr);
  // Use up the pool the way a long statement would.
  bool full = !RunArmed(RP_COMMON, [&] {
    for (int i = 0; i < 100000; ++i) AllocColumnRefInfo(s);
  });
  ASSERT_TRUE(full);
  ASSERT_EQ(s->diag.posted, 0);
  CheckStatement(s, root);
  std::vector<Record> records = Records(nullptr, nullptr, stmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].native, 23054);
}

class SmallScopeTest : public CheckerTest {
 protected:
  static void SetUpTestSuite() {
    CheckerTest::SetUpTestSuite();
    connectExtra_ = ";MaxRels=3";
  }
  static void TearDownTestSuite() {
    connectExtra_.clear();
    CheckerTest::TearDownTestSuite();
  }
};

TEST_F(SmallScopeTest, MaxRelsTablesInScopeBindAndOneMoreOverflows) {
  Outcome out = Prepare("SELECT a.Item FROM Orders a, Orders b, Orders c");
  EXPECT_TRUE(out.checked) << Describe(out);
  // All frames together: two tables outside, two in the subquery.
  out = Prepare(
      "SELECT a.Item FROM Orders a, Orders b WHERE a.Item IN "
      "(SELECT Name FROM Customer x, Customer y)");
  ASSERT_EQ(out.records.size(), 1u) << Describe(out);
  EXPECT_EQ(out.records[0].native, 23160);
  EXPECT_EQ(out.records[0].text, std::string(kPrefix) + "Scope table overflow in semantic checker");
}

}  // namespace
}  // namespace e2e
