// The semantic checker against a real database: every statement is parsed and checked on a
// connected statement, and either its checked tree (kinds, names as bound), its result columns
// (names, tables, types, lengths, flags) or its one message (id, SQLSTATE, text) is compared
// with what was worked out by hand from the database's design below.
#include "engine/compiler/checker.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "engine/cli/resultcols.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/parser.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/e2e/check_fixture.h"
#include "tests/support/tree_printer.h"
#include "winapi.h"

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

// The checker state as a reset leaves it.
void ExpectResetState(const CheckerState& state) {
  EXPECT_EQ(state.frameBase, 0);
  EXPECT_EQ(state.scopeTop, 0);
  EXPECT_EQ(state.aliasCounter + state.checkedItemCount + state.mainAggregateCount +
                state.aggregateCount,
            0);
  EXPECT_EQ(state.mainSelectList, 65535u);
  EXPECT_EQ(state.currentSelectList, 65535u);
  EXPECT_EQ(state.unionAllNode, 65535u);
  EXPECT_EQ(state.unionNode, 65535u);
  EXPECT_EQ(state.tableKindMark, 0);
  EXPECT_EQ(state.flags, CF_NO_GROUP_BY | CF_UPDATABLE_VIEW);
}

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
    if (statement()) {
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* statement() { return StatementOf(stmt); }

  // Parses and checks the text as SQLPrepare will, and prints the checked tree; "$U" stands for
  // the universal table's name.
  Outcome Prepare(std::string sql, HSTMT handle = nullptr) {
    if (!handle) handle = stmt;
    sql = Expand(sql);
    std::string& text = handle == stmt ? text_ : otherText_;
    Outcome out = ParseAndCheck(handle, sql, &text);
    StatementBlock* s = StatementOf(handle);
    TreeNode* root = out.root;
    if (out.checked) {
      out.tree = PrintTree(s, root);
      EXPECT_EQ(TreeLinkProblems(s, root), "") << sql;
    }
    return out;
  }

  std::string Expand(std::string sql) const {
    for (size_t at; (at = sql.find("$U")) != std::string::npos;)
      sql.replace(at, 2, "\"" + universal_ + "\"");
    return sql;
  }

  // The records SQLPrepare leaves for the text, through the export.
  std::vector<Record> PrepareRecords(const std::string& sql) {
    std::string text = Expand(sql);
    SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    return Records(nullptr, nullptr, stmt);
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
      // scalar functions
      {"SELECT {fn PI(1)} FROM Orders", 23133, "37000",
       "Incorrect number of arguments in scalar function"},
      {"SELECT {fn SUBSTRING(Item, 1)} FROM Orders", 23133, "37000",
       "Incorrect number of arguments in scalar function"},
      {"SELECT {fn SQRT(Item)} FROM Orders", 23132, "37000",
       "Incorrect data type for arguments in scalar function"},
      {"SELECT {fn YEAR(Qty)} FROM Orders", 23132, "37000",
       "Incorrect data type for arguments in scalar function"},
      {"SELECT {fn HOUR(Placed)} FROM Orders", 23132, "37000",
       "Incorrect data type for arguments in scalar function"},
      {"SELECT {fn IFNULL(Qty, Item)} FROM Orders", 23132, "37000",
       "Incorrect data type for arguments in scalar function"},
      {"SELECT Item FROM Orders WHERE {fn LENGTH(?)} > 1", 23132, "37000",
       "Incorrect data type for arguments in scalar function"},
      {"SELECT {fn CONVERT(Qty + 1, SQL_CHAR)} FROM Orders", 23370, "S1C00",
       "Driver not capable"},
      {"SELECT {fn CONVERT(Placed, SQL_INTEGER)} FROM Orders", 23370, "S1C00",
       "Driver not capable"},
      {"SELECT {fn CONVERT(Qty, SQL_TSI_DAY)} FROM Orders", 23370, "S1C00",
       "Driver not capable"},
      // a quantifier over one value is that value: its types must fit as in a comparison
      {"SELECT Item FROM Orders WHERE Qty = ALL ('x')", 23146, "37000",
       "Incompatible data types in comparison"},
      {"SELECT (EXISTS (SELECT Item FROM Orders)) FROM Orders", 23149, "37000",
       "Invalid arithmetic expression"},
      // data definition
      {"CREATE TABLE Orders (a INTEGER)", 23335, "S0001",
       "Base table or view already exists - Orders"},
      {"CREATE TABLE Ord (a INTEGER)", 23335, "S0001", "Base table or view already exists - Ord"},
      {"CREATE TABLE n (a DECIMAL(16,2))", 23181, "S1000", "Invalid decimal length"},
      {"CREATE TABLE n (a DECIMAL(5,6))", 23181, "S1000", "Invalid decimal length"},
      {"CREATE TABLE n (a CHAR(300))", 23182, "S1000", "Invalid string length for comparison"},
      {"CREATE TABLE n (a VARCHAR(4294967297))", 23182, "S1000",
       "Invalid string length for comparison"},
      {"CREATE TABLE n (a INTEGER NOT NULL)", 23173, "S1000",
       "NULL/UNIQUE/PRIMARY KEY/FOREIGN KEY/REFERENCE not supported in CREATE TABLE"},
      {"CREATE TABLE n (a INTEGER PRIMARY KEY)", 23173, "S1000",
       "NULL/UNIQUE/PRIMARY KEY/FOREIGN KEY/REFERENCE not supported in CREATE TABLE"},
      {"CREATE TABLE n (a INTEGER REFERENCES Orders (Item))", 23173, "S1000",
       "NULL/UNIQUE/PRIMARY KEY/FOREIGN KEY/REFERENCE not supported in CREATE TABLE"},
      {"CREATE TABLE n (a INTEGER CHECK (a IN (SELECT Qty FROM Orders)))", 23178, "S1000",
       "Check Clause cannot have SELECT expression"},
      {"CREATE TABLE n (a INTEGER, b DATE, a CHAR(5))", 23339, "S0021",
       "Column already exists - a"},
      {"CREATE TABLE n (NoteID INTEGER)", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"CREATE TABLE n (a INTEGER DEFAULT 'x')", 23146, "37000",
       "Incompatible data types in comparison"},
      {"CREATE TABLE n (a INTEGER CHECK (a > 'x'))", 23146, "37000",
       "Incompatible data types in comparison"},
      {"CREATE TABLE n (\"a b\" INTEGER)", 23187, "37000", "Invalid column name: a b"},
      {"ALTER TABLE Orders ADD Item CHAR(5)", 23339, "S0021", "Column already exists - Item"},
      {"ALTER TABLE Orders ADD (x CHAR(5), x INTEGER)", 23339, "S0021",
       "Column already exists - x"},
      {"ALTER TABLE Orders ADD NoteRef CHAR(5)", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"ALTER TABLE Orders ADD x CHAR(300)", 23182, "S1000",
       "Invalid string length for comparison"},
      {"ALTER TABLE ByItem ADD x CHAR(5)", 23167, "S1000",
       "No INSERT/UPDATE/ALTER/CREATE INDEX/CREATE VIEW on view"},
      {"ALTER TABLE Nowhere ADD x CHAR(5)", 23336, "S0002", "Base table not found - Nowhere"},
      {"CREATE UNIQUE INDEX ix ON Orders (Item)", 23163, "S1000",
       "Unique index is not supported"},
      {"CREATE INDEX ix ON Cheap (Item)", 23137, "S1000", "Views cannot be INDEXed"},
      {"CREATE INDEX ix ON ByItem (Item)", 23167, "S1000",
       "No INSERT/UPDATE/ALTER/CREATE INDEX/CREATE VIEW on view"},
      {"CREATE INDEX Cheap ON Orders (Item)", 23335, "S0001",
       "Base table or view already exists - Cheap"},
      {"CREATE INDEX ix ON Orders (NoteRef)", 23174, "S1000",
       "Operation not allowed for an internal field"},
      {"CREATE INDEX ix ON Orders (Nothing)", 23340, "S0022", "Column not found - Nothing"},
      {"DROP TABLE ByItem", 23336, "S0002", "Base table not found - ByItem"},
      {"DROP TABLE Cheap", 23336, "S0002", "Base table not found - Cheap"},
      {"DROP VIEW Orders", 23112, "S0002", "View does not exist - Orders"},
      {"DROP VIEW Nowhere", 23112, "S0002", "View does not exist - Nowhere"},
      {"DROP INDEX nix", 23338, "S0012", "Index not found - nix"},
      // view definitions
      {"CREATE VIEW w (k, m) AS SELECT Item FROM Orders", 23125, "37000",
       "Number of view columns does not match number of SELECT columns"},
      {"CREATE VIEW w (k) AS SELECT * FROM Customer", 23125, "37000",
       "Number of view columns does not match number of SELECT columns"},
      // without a column list every item must be a column of a name of its own; an alias
      // names no view column
      {"CREATE VIEW w AS SELECT Qty + 1 FROM Orders", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT Qty + 1 AS k FROM Orders", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT 'k' FROM Orders", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT COUNT(*) FROM Orders", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT {fn UCASE(Item)} FROM Orders", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT a.Item, b.Item FROM Orders a, Orders b", 23126, "37000",
       "View column names must be specified"},
      {"CREATE VIEW w AS SELECT * FROM Orders, Customer", 23126, "37000",
       "View column names must be specified"},
      // markers: in the select list as in any query, elsewhere at any depth as DDL
      {"CREATE VIEW w AS SELECT Item FROM Orders WHERE Qty = ?", 23195, "S1000",
       "Parameter marker not allowed in DDL"},
      {"CREATE VIEW w AS SELECT Item FROM Orders WHERE Item IN "
       "(SELECT Name FROM Customer WHERE Zip = ?)",
       23195, "S1000", "Parameter marker not allowed in DDL"},
      {"CREATE VIEW w (k) AS SELECT Qty + ? FROM Orders", 23183, "37000",
       "Parameter markers not allowed in the SELECT list"},
      {"CREATE VIEW w AS SELECT Item FROM ByItem", 23167, "S1000",
       "No INSERT/UPDATE/ALTER/CREATE INDEX/CREATE VIEW on view"},
      {"CREATE VIEW w AS SELECT * FROM $U", 23175, "S1000",
       "SELECT * not allowed on Universal Relation"},
      {"CREATE VIEW w AS SELECT Item FROM $U, Orders", 23177, "S1000",
       "Only self-join allowed on Universal Relation"},
      // a synonym is its table's alias in a view, so the same one twice is one alias twice
      {"CREATE VIEW w AS SELECT Item FROM Ord, Ord", 23108, "S1000", "Alias name already exists"},
      // the name of a view, a synonym, a platform view or a form is taken
      {"CREATE VIEW Cheap AS SELECT Item FROM Orders", 23335, "S0001",
       "Base table or view already exists - Cheap"},
      {"CREATE VIEW Ord AS SELECT Item FROM Orders", 23335, "S0001",
       "Base table or view already exists - Ord"},
      {"CREATE VIEW \"By Item\" AS SELECT Item FROM Orders", 23335, "S0001",
       "Base table or view already exists - By Item"},
      {"CREATE VIEW Orders AS SELECT Name FROM Customer", 23335, "S0001",
       "Base table or view already exists - Orders"},
      {"CREATE VIEW w AS SELECT Item FROM Orders UNION SELECT Name FROM Customer", 23039,
       "37000", "UNION/ORDER BY clause not allowed in CREATE VIEW"},
      {"CREATE VIEW w AS SELECT Item FROM Orders ORDER BY Item", 23039, "37000",
       "UNION/ORDER BY clause not allowed in CREATE VIEW"},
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
    // A refused check leaves no result columns and no plan step behind, and its checker
    // state is reset.
    EXPECT_EQ(statement()->resultColumns, nullptr);
    ExpectResetState(statement()->checker);
    EXPECT_EQ(statement()->resultColumnCount, 0);
    // SQLPrepare refuses it with the same one record.
    std::vector<Record> prepared = PrepareRecords(c.sql);
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].native, c.id);
    EXPECT_EQ(prepared[0].state, c.state);
    EXPECT_EQ(prepared[0].text, out.records[0].text);
  }
}

TEST_F(CheckerTest, TheCheckerStateLivesInTheStatement) {
  const char* const kJoin =
      "SELECT o.Item, c.Name FROM Orders o, Customer c WHERE EXISTS (SELECT * FROM Reply)";
  // The connection's cache keeps what the first checks load; count the blocks after them.
  ASSERT_TRUE(Prepare(kJoin).checked);
  ASSERT_TRUE(Prepare("SELECT Item FROM Orders").checked);
  // A new statement starts from the reset state.
  HSTMT other = nullptr;
  size_t blocks = CountLiveMemHandles();
  ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  StatementBlock* s = StatementOf(other);
  ExpectResetState(s->checker);
  EXPECT_EQ(s->checker.outerRoot, 65535u);
  EXPECT_EQ(s->tablesBound, 0);

  // A clean check leaves the scope stack empty and what the optimizer reads in place; the
  // count of tables bound belongs to the last pass.
  Outcome out = Prepare(kJoin, other);
  ASSERT_TRUE(out.checked) << Describe(out);
  EXPECT_EQ(s->checker.scopeTop, 0);
  EXPECT_EQ(s->checker.frameBase, 0);
  EXPECT_NE(s->checker.mainSelectList, 65535u);
  EXPECT_EQ(s->tablesBound, 3);
  EXPECT_EQ(s->resultColumnCount, 2);
  out = Prepare("SELECT Item FROM Orders", other);
  ASSERT_TRUE(out.checked) << Describe(out);
  EXPECT_EQ(s->tablesBound, 1);

  // The drop frees the statement's result columns with everything else it holds.
  ASSERT_NE(s->resultColumns, nullptr);
  EXPECT_EQ(SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);
  EXPECT_EQ(CountLiveMemHandles(), blocks);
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
    // What checks cleanly prepares cleanly, through the optimizer.
    std::vector<Record> prepared = PrepareRecords(c.sql);
    EXPECT_TRUE(prepared.empty()) << prepared[0].native << " " << prepared[0].text;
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

TEST_F(CheckerTest, ScalarFunctionsAreTypedFromTheirArguments) {
  // MaxVarcharLen is 254 here; the text columns are 254 long, Qty is FLOAT of length 8.
  struct Case {
    const char* value;
    int16_t type;
    uint16_t length;
  };
  const Case cases[] = {
      {"{fn PI()}", 6, 8},
      {"{fn CURDATE()}", 9, 10},
      {"{fn CURTIME()}", 10, 8},
      {"{fn NOW()}", 11, 19},
      {"{fn DATABASE()}", 12, 257},
      {"{fn USER()}", 12, 255},
      {"{fn RAND()}", 6, 8},
      {"{fn RAND(Qty)}", 6, 8},
      {"{fn SQRT(Qty)}", 6, 8},
      {"{fn ABS(Amount)}", 3, 15},
      {"{fn ATAN2(Qty, 1)}", 6, 8},
      {"{fn MOD(Amount, 2)}", 3, 15},
      {"{fn CHAR(65)}", 1, 254},
      {"{fn SPACE(3)}", 1, 3},
      {"{fn SPACE(Qty)}", 1, 8},
      {"{fn SPACE(-2)}", 1, 0},
      {"{fn SPACE(Qty + 1)}", 1, 21},
      {"{fn LEFT(Item, 5)}", 12, 5},
      {"{fn LEFT(Item, 300)}", 12, 254},  // never beyond MaxVarcharLen
      {"{fn RIGHT(Item, Qty)}", 12, 8},
      {"{fn LENGTH(Notes)}", 4, 4},
      {"{fn UCASE('ab')}", 1, 254},
      {"{fn LTRIM(Item)}", 12, 254},
      {"{fn SOUNDEX(Item)}", 12, 254},
      {"{fn CONCAT('a', Item)}", 1, 254},
      {"{fn DIFFERENCE(Item, 'x')}", 4, 4},
      {"{fn REPEAT('ab', 3)}", 1, 254},
      {"{fn REPLACE(Item, 'a', 'b')}", 12, 254},
      {"{fn SUBSTRING(Item, 1, 2)}", 12, 254},
      {"{fn YEAR(Placed)}", 4, 4},
      {"{fn MONTH('2001-02-03 10:11:12')}", 4, 4},
      {"{fn DAYNAME('2001-02-03')}", 1, 10},
      {"{fn HOUR({t '10:11:12'})}", 4, 4},
      {"{fn SECOND('10:11:12')}", 4, 4},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, Placed)}", 11, 19},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, Placed, '2001-02-03')}", 4, 4},
      // IFNULL: the first argument's type; a text as long as the longer argument
      {"{fn IFNULL(Qty, 0)}", 6, 8},
      {"{fn IFNULL(Item, Notes)}", 12, 512},
      {"{fn IFNULL(Placed, {d '2001-02-03'})}", 9, 10},
      {"{fn LENGTH({fn UCASE(Item)})}", 4, 4},
      {"{fn CONVERT(Qty, SQL_CHAR)}", 1, 254},
      {"{fn CONVERT(Placed, SQL_VARCHAR)}", 12, 254},
      {"{fn CONVERT(Item, SQL_INTEGER)}", 4, 4},
      {"{fn CONVERT(Qty, SQL_SMALLINT)}", 5, 2},
      {"{fn CONVERT(Qty, SQL_REAL)}", 7, 4},
      {"{fn CONVERT(Qty, SQL_DECIMAL)}", 6, 8},
      {"{fn CONVERT(Item, SQL_TIME)}", 10, 8},
      {"{fn CONVERT(Item, SQL_TIMESTAMP)}", 11, 19},
      {"{fn CONVERT('2001-02-03', SQL_DATE)}", 9, 10},
  };
  for (const Case& c : cases) {
    std::string sql = std::string("SELECT ") + c.value + " FROM Orders";
    SCOPED_TRACE(sql);
    Outcome out = Prepare(sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    TreeNode* items = GetSelectItemList(GetChildNode(out.root, 1));
    TreeNode* call = GetChildNode(GetChildNode(GetChildNode(items, 1), 1), 1);
    ASSERT_EQ(call->kind, NK_FN_CALL);
    EXPECT_EQ(static_cast<int16_t>(call->type), c.type);
    EXPECT_EQ(LengthOfNode(call), c.length);
    uint16_t functionType = GetChildNode(call, 1)->type, callType = call->type;
    EXPECT_EQ(functionType, callType);
  }

  // A text that is exactly a date is read as one by the date functions and by CONVERT; a
  // longer text stays a text.
  const struct {
    const char* value;
    int16_t literalType;
  } literals[] = {{"{fn DAYNAME('2001-02-03')}", 9},
                  {"{fn CONVERT('2001-02-03', SQL_DATE)}", 9},
                  {"{fn YEAR('2001-02-03 10:11:12')}", 11},
                  {"{fn YEAR('2001-02-03 ')}", 1}};
  for (const auto& c : literals) {
    std::string sql = std::string("SELECT ") + c.value + " FROM Orders";
    SCOPED_TRACE(sql);
    Outcome out = Prepare(sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    TreeNode* items = GetSelectItemList(GetChildNode(out.root, 1));
    TreeNode* function = GetChildNode(GetChildNode(GetChildNode(GetChildNode(items, 1), 1), 1), 1);
    TreeNode* wrapper = GetChildNode(function, 1);
    EXPECT_EQ(static_cast<int16_t>(wrapper->type), c.literalType);
    EXPECT_EQ(static_cast<int16_t>(GetChildNode(wrapper, 1)->type), c.literalType);
  }

  // CONVERT to a text type keeps a date a date where it is compared with a text.
  Outcome out = Prepare(
      "SELECT Item FROM Orders WHERE {fn CONVERT(Placed, SQL_CHAR)} = '2001-01-01'");
  ASSERT_TRUE(out.checked) << Describe(out);
  TreeNode* where = GetChildNode(GetChildNode(out.root, 1), 3);
  TreeNode* call = GetChildNode(GetChildNode(GetChildNode(where, 1), 1), 1);
  ASSERT_EQ(call->kind, NK_FN_CALL);
  EXPECT_EQ(static_cast<int16_t>(call->type), 9);
  EXPECT_EQ(LengthOfNode(call), 10);
}

TEST_F(CheckerTest, ComputedViewColumnsTakeTheirPartnersType) {
  // ByItem is a platform view over Orders: Item, Amount, and Twice, computed. A computed
  // column is typed by what it meets; a column that is not computed keeps its type.
  struct Case {
    const char* sql;
    std::vector<uint16_t> path;  // from the root to the node shown
    std::string tree;            // kinds with their types
    uint16_t length;             // the length Twice was given
  };
  // Twice's own type is VARCHAR, Amount's DECIMAL; a retyped reference shows the new type
  // on itself and on its column name, the names below keep the column's own.
  auto ref = [](const std::string& t, const std::string& column) {
    std::string own = column == "Twice" ? "12" : "3";
    return N("COLUMN_REF@" + t,
             {N("TABLE_NAME@" + own, {"IDENTIFIER@" + own + ":\"By Item\""}),
              N("COLUMN_NAME@" + t, {"IDENTIFIER@" + own + ":\"" + column + "\""})});
  };
  const Case cases[] = {
      {"SELECT Item FROM ByItem WHERE Twice > 1", {1, 3, 1},
       N("GT@102", {N("VALUE_EXPR@8", {ref("8", "Twice")}),
                    N("VALUE_EXPR@4", {"INTEGER_LITERAL@4:\"1\""})}),
       21},
      {"SELECT Item FROM ByItem WHERE Twice = 'abc'", {1, 3, 1},
       N("EQ@102", {N("VALUE_EXPR@1", {ref("1", "Twice")}),
                    N("VALUE_EXPR@1", {"CHAR_LITERAL@1:\"abc\""})}),
       254},
      {"SELECT Item FROM ByItem WHERE Twice > Amount * 2", {1, 3, 1, 1},
       N("VALUE_EXPR@8", {ref("8", "Twice")}), 21},
      {"SELECT Item FROM Orders WHERE Qty IN (SELECT Twice FROM ByItem)",
       {1, 3, 1, 2, 2, 1, 1, 1, 1},
       N("VALUE_EXPR@6", {ref("6", "Twice")}), 8},
      {"SELECT SUM(Twice) FROM ByItem", {1, 2, 1, 1, 1, 1, 1},
       N("SUM@8", {N("ALL_ROWS@119", {N("VALUE_EXPR@8", {ref("8", "Twice")})})}), 21},
      // two view columns: a number wide enough for either
      {"SELECT Twice + Amount FROM ByItem", {1, 2, 1, 1, 1, 1, 1},
       N("PLUS@8", {ref("8", "Twice"), ref("8", "Amount")}), 40},
      // compared with each other, neither is retyped
      {"SELECT Amount FROM ByItem WHERE Twice = Item", {1, 3, 1, 1},
       N("VALUE_EXPR@12", {ref("12", "Twice")}), 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = Prepare(c.sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    TreeNode* node = out.root;
    for (uint16_t n : c.path) node = GetChildNode(node, n);
    EXPECT_EQ(PrintTree(statement(), node, kShowTypes), c.tree);
    TreeNode* twice = nullptr;
    for (TreeNode* r = FindNextNodeOfKind(out.root, NK_COLUMN_REF, nullptr); r && !twice;
         r = FindNextNodeOfKind(out.root, NK_COLUMN_REF, r))
      if (std::string(GetStatementIdentifier(
              statement(), GetChildNode(GetChildNode(r, 2), 1)->firstChild)) == "Twice")
        twice = r;
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(static_cast<uint16_t>(GetColumnRefInfo(statement(), twice)->length), c.length);
  }

  // A select item that shows the retyped column is described again with the new type; an
  // arithmetic item of another type than the one the column now has cannot stand.
  Outcome out = Prepare("SELECT Twice, Item FROM ByItem WHERE Twice > 1");
  ASSERT_TRUE(out.checked) << Describe(out);
  std::vector<std::string> columns = ResultColumns();
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0], "Twice By_Item 8(8) n1u0w0c0s2 d22");
  out = Prepare("SELECT Twice + 1 FROM ByItem, Orders WHERE Twice = Qty");
  ASSERT_EQ(out.records.size(), 1u) << Describe(out);
  EXPECT_EQ(out.records[0].native, 23145);
}

TEST_F(CheckerTest, DataDefinitionThatFitsIsChecked) {
  const char* accepted[] = {
      "CREATE TABLE n (a INTEGER, b CHAR(10) DEFAULT 'x', c DECIMAL(15,15), "
      "d DATE CHECK (d > {d '2001-01-01'}), e VARCHAR(254), f NUMERIC(3))",
      "ALTER TABLE Orders ADD (x CHAR(5), y INTEGER)",
      "ALTER TABLE Ord ADD x CHAR(5)",
      "CREATE INDEX ix ON Orders (Item, Qty DESC)",
      "DROP SYNONYM Anything",
  };
  for (const char* sql : accepted) {
    SCOPED_TRACE(sql);
    Outcome out = Prepare(sql);
    EXPECT_TRUE(out.checked) << Describe(out);
    EXPECT_EQ(statement()->planSteps[0], out.root ? out.root->offset : 0u);
  }
  // A column being defined is typed by its keyword, and so are its uses in its CHECK.
  Outcome out = Prepare("CREATE TABLE n (a INTEGER, b CHAR(5) CHECK (b <> 'k'))");
  ASSERT_TRUE(out.checked) << Describe(out);
  TreeNode* check = GetChildNode(GetChildNode(GetChildNode(GetChildNode(out.root, 2), 2), 4), 4);
  EXPECT_EQ(PrintTree(statement(), GetChildNode(check, 1), kShowTypes),
            N("NE@102", {N("VALUE_EXPR@1", {N("COLUMN_NAME@1", {"IDENTIFIER@119:\"b\""})}),
                         N("VALUE_EXPR@1", {"CHAR_LITERAL@1:\"k\""})}));
  // DROP TABLE and DROP VIEW are RESTRICT unless they say otherwise.
  EXPECT_EQ(Subtree("DROP TABLE Orders", {}),
            N("DROP", {"TABLE", Id("Orders"), "RESTRICT"}));
  EXPECT_EQ(Subtree("DROP VIEW Cheap CASCADE", {}),
            N("DROP", {"VIEW", Id("Cheap"), "CASCADE"}));
}

TEST_F(CheckerTest, AQuantifierOverOneValueIsThatValue) {
  EXPECT_EQ(Subtree("SELECT Item FROM Orders WHERE Qty = ANY (1)", {1, 3, 1}),
            Subtree("SELECT Item FROM Orders WHERE Qty = 1", {1, 3, 1}));
  EXPECT_EQ(Subtree("SELECT Item FROM Orders WHERE Item < ALL ('k')", {1, 3, 1}),
            N("LT", {VE(Ref("Orders", "Item")), VE(Str("k"))}));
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
  EXPECT_EQ(SQLFreeStmt(cursor, SQL_DROP), SQL_SUCCESS);
}

// ---- view definitions

std::string From(std::initializer_list<std::string> refs) { return N("FROM", refs); }
std::string TRef(const std::string& table, const std::string& alias = "") {
  return N("TABLE_REF", {TName(table), alias.empty() ? "CORRELATION_NAME"
                                                     : N("CORRELATION_NAME", {Id(alias)})});
}
std::string Items(std::initializer_list<std::string> items,
                  const std::string& quantifier = "ALL_ROWS") {
  return N("SELECT_LIST", {N(quantifier, {N("SELECT_ITEMS", items)})});
}
std::string Query(const std::string& from, const std::string& items,
                  const std::string& where = "WHERE", const std::string& groupBy = "GROUP_BY") {
  return N("QUERY_SPEC", {from, items, where, groupBy, "HAVING"});
}
std::string ColumnNames(std::initializer_list<std::string> names) {
  std::string text = "(INSERT_COLUMNS";
  for (const std::string& name : names) text += " " + N("COLUMN_NAME", {Id(name)});
  return text + ")";
}

// The tree of a text as the parser leaves it, parsed on another statement handle.
std::string ParsedTree(HSTMT handle, const std::string& sql) {
  StatementBlock* s = StatementOf(handle);
  SQLFreeStmt(handle, SQL_CLOSE);
  ResetStatementTree(s);
  std::string text = sql + ";";
  BeginScan(&s->scan, text.c_str());
  TreeNode* root = nullptr;
  RunArmed(RP_COMMON, [&] { root = ParseStatement(s); });
  std::string tree = root && s->diag.posted == 0 ? PrintTree(s, root) : "not parsed";
  ResetStatementTree(s);
  return tree;
}

TEST_F(CheckerTest, ViewDefinitionsAreCheckedOnACopyWithTheirVerdict) {
  struct Case {
    std::string sql;
    std::string columns;  // the view's column list as checked
    std::string query;    // its query as checked
    uint16_t updatable;
  };
  const std::string orders = From({TRef("Orders")});
  const std::string inCustomer =
      Query(From({TRef("Customer")}), Items({Item(Ref("Customer", "Name"))}));
  const Case cases[] = {
      {"CREATE VIEW w AS SELECT Item, Qty FROM Orders WHERE Qty > 1",
       ColumnNames({"Item", "Qty"}),
       Query(orders, Items({Item(Ref("Orders", "Item")), Item(Ref("Orders", "Qty"))}),
             N("WHERE", {N("GT", {VE(Ref("Orders", "Qty")), VE(Int("1"))})})),
       1},
      {"CREATE VIEW w AS SELECT * FROM Customer",
       ColumnNames({"Name", "Phone", "Street", "Zip"}),
       Query(From({TRef("Customer")}),
             Items({Item(Ref("Customer", "Name")), Item(Ref("Customer", "Phone")),
                    Item(Ref("Customer", "Street")), Item(Ref("Customer", "Zip"))})),
       1},
      // a synonym written without an alias stays as the alias, also for its qualified columns
      {"CREATE VIEW w AS SELECT Item FROM Ord", ColumnNames({"Item"}),
       Query(From({TRef("Orders", "Ord")}), Items({Item(Ref("Ord", "Item"))})), 1},
      {"CREATE VIEW w AS SELECT Ord.Item FROM Ord", ColumnNames({"Item"}),
       Query(From({TRef("Orders", "Ord")}), Items({Item(Ref("Ord", "Item"))})), 1},
      {"CREATE VIEW w AS SELECT x.Item FROM Ord x", ColumnNames({"Item"}),
       Query(From({TRef("Orders", "x")}), Items({Item(Ref("x", "Item"))})), 1},
      // the universal table is read by views too
      {"CREATE VIEW w AS SELECT Item FROM $U", ColumnNames({"Item"}),
       Query(From({TRef(universal_)}), Items({Item(Ref(universal_, "Item"))})), 1},
      // a column list names computed items; they make the view read only
      {"CREATE VIEW w (k) AS SELECT Qty + 1 FROM Orders", ColumnNames({"k"}),
       Query(orders, Items({Item(N("PLUS", {Ref("Orders", "Qty"), Int("1")}))})), 0},
      {"CREATE VIEW w (i, n) AS SELECT Item, COUNT(*) FROM Orders GROUP BY Item",
       ColumnNames({"i", "n"}),
       Query(orders,
             Items({Item(Ref("Orders", "Item")), Item(N("COUNT", {"STAR"}))}), "WHERE",
             N("GROUP_BY", {Ref("Orders", "Item")})),
       0},
      {"CREATE VIEW w (i) AS SELECT Item FROM Orders GROUP BY Item", ColumnNames({"i"}),
       Query(orders, Items({Item(Ref("Orders", "Item"))}), "WHERE",
             N("GROUP_BY", {Ref("Orders", "Item")})),
       0},
      {"CREATE VIEW w AS SELECT DISTINCT Item FROM Orders", ColumnNames({"Item"}),
       Query(orders, Items({Item(Ref("Orders", "Item"))}, "DISTINCT")), 0},
      {"CREATE VIEW w AS SELECT o.Item, c.Name FROM Orders o, Customer c WHERE o.Phone = c.Phone",
       ColumnNames({"Item", "Name"}),
       Query(From({TRef("Orders", "o"), TRef("Customer", "c")}),
             Items({Item(Ref("o", "Item")), Item(Ref("c", "Name"))}),
             N("WHERE", {N("EQ", {VE(Ref("o", "Phone")), VE(Ref("c", "Phone"))})})),
       0},
      // a subquery over another table keeps the view updatable; one over the view's own
      // table, at any depth and under any name, does not
      {"CREATE VIEW w AS SELECT Item FROM Orders WHERE Item IN (SELECT Name FROM Customer)",
       ColumnNames({"Item"}),
       Query(orders, Items({Item(Ref("Orders", "Item"))}),
             N("WHERE", {N("IN", {VE(Ref("Orders", "Item")), inCustomer})})),
       1},
      {"CREATE VIEW w AS SELECT Item FROM Orders WHERE Item IN "
       "(SELECT Name FROM Customer WHERE Phone IN (SELECT Phone FROM Ord))",
       ColumnNames({"Item"}),
       Query(orders, Items({Item(Ref("Orders", "Item"))}),
             N("WHERE",
               {N("IN",
                  {VE(Ref("Orders", "Item")),
                   Query(From({TRef("Customer")}), Items({Item(Ref("Customer", "Name"))}),
                         N("WHERE", {N("IN", {VE(Ref("Customer", "Phone")),
                                              Query(From({TRef("Orders", "Ord")}),
                                                    Items({Item(Ref("Ord", "Phone"))}))})}))})})),
       0},
      // a platform view may be read below the view's own level
      {"CREATE VIEW w AS SELECT Item FROM Orders WHERE Item IN (SELECT Item FROM ByItem)",
       ColumnNames({"Item"}),
       Query(orders, Items({Item(Ref("Orders", "Item"))}),
             N("WHERE", {N("IN", {VE(Ref("Orders", "Item")),
                                  Query(From({TRef("By Item", "ByItem")}),
                                        Items({Item(Ref("ByItem", "Item"))}))})})),
       1},
  };
  HSTMT other = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &other), SQL_SUCCESS);
  for (const Case& c : cases) {
    std::string sql = c.sql;
    for (size_t at; (at = sql.find("$U")) != std::string::npos;)
      sql.replace(at, 2, "\"" + universal_ + "\"");
    SCOPED_TRACE(sql);
    const std::string parsed = ParsedTree(other, sql);
    Outcome out = Prepare(sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    StatementBlock* s = statement();
    TreeNode* checked = NodeAtOffset(s, s->rootOffset);
    ASSERT_NE(checked, nullptr);
    EXPECT_NE(checked, out.root);
    EXPECT_EQ(PrintTree(s, checked), N("CREATE_VIEW", {Id("w"), c.columns, c.query}));
    EXPECT_EQ(TreeLinkProblems(s, checked), "");
    // The tree as parsed is what the plan step holds; the verdict is on both roots.
    EXPECT_EQ(out.tree, parsed);
    uint32_t parsedRoot = out.root->offset;
    EXPECT_EQ(s->planSteps[0], parsedRoot);
    EXPECT_EQ(s->planSteps[1], kNodeNone);
    uint16_t verdict = checked->blockIndex, planVerdict = out.root->blockIndex;
    EXPECT_EQ(verdict, c.updatable);
    EXPECT_EQ(planVerdict, c.updatable);
    EXPECT_EQ((s->checker.flags & CF_UPDATABLE_VIEW) != 0, c.updatable == 1);
    // No result columns, no scope left open, no saved root.
    EXPECT_EQ(s->resultColumnCount, 0);
    EXPECT_EQ(s->resultEntryCount, 0);
    EXPECT_EQ(s->checker.scopeTop, 0);
    EXPECT_EQ(s->savedRoot, 65535u);
    // Only the platform view read in a subquery leaves its mark.
    bool platformView = sql.find("ByItem") != std::string::npos;
    EXPECT_EQ(s->checker.tableKindMark, platformView ? kBoundPlatformView : kBoundNoView);
  }
  EXPECT_EQ(SQLFreeStmt(other, SQL_DROP), SQL_SUCCESS);
}

TEST_F(CheckerTest, ViewColumnsTakeTheirItemsTypesAndMarks) {
  // Per view column: type, implicit mark, nullable mark, and the item's mark (-100 a
  // constant, -104 a scalar function, -105 an aggregate other than COUNT, -106 arithmetic).
  struct Case {
    const char* sql;
    std::vector<std::string> columns;
  };
  const Case cases[] = {
      {"CREATE VIEW w (d, i, k, e, u) AS SELECT NoteID, Item, 'k', Qty + 1, {fn UCASE(Item)} "
       "FROM Orders",
       {"8 Y N 0", "12 N N 0", "1 N Y -100", "8 N Y -106", "12 N Y -104"}},
      {"CREATE VIEW w (i, n, s, m, t) AS SELECT Item, COUNT(*), SUM(Qty), COUNT(*) + 1, "
       "SUM(Qty) + 1 FROM Orders GROUP BY Item",
       {"12 N N 0", "4 N Y 0", "6 N Y -105", "8 N Y -106", "8 N Y -105"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Outcome out = Prepare(c.sql);
    ASSERT_TRUE(out.checked) << Describe(out);
    StatementBlock* s = statement();
    TreeNode* checked = NodeAtOffset(s, s->rootOffset);
    std::vector<std::string> columns;
    Children list(GetChildNode(checked, 2));
    while (TreeNode* column = list.Next()) {
      int16_t type = static_cast<int16_t>(column->type);
      char markA = static_cast<char>(column->markA), markB = static_cast<char>(column->markB);
      int16_t mark = SignedBlockIndex(column);
      columns.push_back(std::to_string(type) + " " + markA + " " + markB + " " +
                        std::to_string(mark));
    }
    EXPECT_EQ(columns, c.columns);
    uint16_t verdict = checked->blockIndex;
    EXPECT_EQ(verdict, 0);
  }
  // A constant's value is marked with its item.
  Outcome out = Prepare("CREATE VIEW w (k) AS SELECT 'k' FROM Orders");
  ASSERT_TRUE(out.checked) << Describe(out);
  TreeNode* checked = NodeAtOffset(statement(), statement()->rootOffset);
  TreeNode* items = GetSelectItemList(GetChildNode(checked, 3));
  EXPECT_EQ(SignedBlockIndex(GetChildNode(GetChildNode(GetChildNode(items, 1), 1), 1)), -100);
}

// A CREATE VIEW check ends without a saved root, whether it is accepted, refused after its
// copy was made, or stopped by what is not built yet: the next one on the same handle checks
// a copy of its own tree again.
TEST_F(CheckerTest, EachViewDefinitionOnAHandleChecksItsOwnCopy) {
  const std::string parsedW = N(
      "CREATE_VIEW",
      {Id("w"), "INSERT_COLUMNS",
       Query(From({TRef("Orders")}),
             Items({N("SELECT_ITEM", {VE(N("COLUMN_NAME", {Id("Item")}))})}))});
  const std::string checkedW = N(
      "CREATE_VIEW", {Id("w"), ColumnNames({"Item"}),
                      Query(From({TRef("Orders")}), Items({Item(Ref("Orders", "Item"))}))});
  const std::string parsedX = N(
      "CREATE_VIEW",
      {Id("x"), ColumnNames({"k"}),
       Query(From({N("TABLE_REF", {TName("Customer"), "CORRELATION_NAME"})}),
             Items({N("SELECT_ITEM", {VE(N("COLUMN_NAME", {Id("Zip")}))})}))});
  const std::string checkedX = N(
      "CREATE_VIEW", {Id("x"), ColumnNames({"k"}),
                      Query(From({TRef("Customer")}), Items({Item(Ref("Customer", "Zip"))}))});
  const struct {
    const char* sql;
    SQLINTEGER refusal;  // 0: accepted; -1: not built yet
    std::string parsed, checked;
  } steps[] = {
      {"CREATE VIEW w AS SELECT Item FROM Orders", 0, parsedW, checkedW},
      {"CREATE VIEW x (k) AS SELECT Zip FROM Customer", 0, parsedX, checkedX},
      {"CREATE VIEW w AS SELECT Item FROM Orders", 0, parsedW, checkedW},
      {"CREATE VIEW v AS SELECT Item FROM Orders WHERE Qty = ?", 23195, "", ""},
      {"CREATE VIEW w AS SELECT Item FROM Orders", 0, parsedW, checkedW},
      {"CREATE VIEW v AS SELECT Item FROM Cheap", -1, "", ""},
      {"CREATE VIEW x (k) AS SELECT Zip FROM Customer", 0, parsedX, checkedX},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sql);
    Outcome out = Prepare(step.sql);
    StatementBlock* s = statement();
    EXPECT_EQ(s->savedRoot, 65535u);
    if (step.refusal == -1) {
      EXPECT_FALSE(out.notBuilt.empty()) << Describe(out);
      continue;
    }
    if (step.refusal != 0) {
      ASSERT_EQ(out.records.size(), 1u) << Describe(out);
      EXPECT_EQ(out.records[0].native, step.refusal);
      continue;
    }
    ASSERT_TRUE(out.checked) << Describe(out);
    EXPECT_EQ(out.tree, step.parsed);
    TreeNode* checked = NodeAtOffset(s, s->rootOffset);
    EXPECT_NE(checked, out.root);
    EXPECT_EQ(PrintTree(s, checked), step.checked);
    uint32_t parsedRoot = out.root->offset;
    EXPECT_EQ(s->planSteps[0], parsedRoot);
  }
}

TEST_F(CheckerTest, WhatIsNotBuiltYetFailsLoudly) {
  const char* cases[] = {
      // SQL views are expanded, not bound: also in a view's query, at any depth
      "SELECT Item FROM Cheap",
      "DELETE FROM Cheap",
      "CREATE VIEW v AS SELECT Item FROM Cheap",
      "CREATE VIEW v AS SELECT Item FROM Orders WHERE Item IN (SELECT Item FROM Cheap)",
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

// Runs the work on a thread with a 1 MiB stack, the size the engine's worker gets.
void OnSmallStack(const std::function<void()>& work) {
  struct Thunk {
    static DWORD WINAPI Run(LPVOID parameter) {
      (*static_cast<const std::function<void()>*>(parameter))();
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 1u << 20, &Thunk::Run,
                               const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The parser builds left-deep trees as deep as its node limit lets it: the deepest one it
// accepts is checked on the worker's stack like any other.
TEST_F(CheckerTest, TheDeepestTreesTheParserAcceptsAreChecked) {
  using Builder = std::function<std::string(int)>;
  const struct {
    const char* name;
    Builder sql;
  } shapes[] = {
      {"sums", [](int n) { return "SELECT " + Repeat("Qty + ", n) + "Qty FROM Orders"; }},
      {"texts", [](int n) { return "SELECT " + Repeat("Item + ", n) + "'x' FROM Orders"; }},
      {"conditions",
       [](int n) { return "SELECT Item FROM Orders WHERE " + Repeat("Qty = 1 AND ", n) + "Qty = 2"; }},
      {"negated conditions",
       [](int n) {
         return "SELECT Item FROM Orders WHERE NOT (" + Repeat("Qty = 1 OR ", n) + "Qty = 2)";
       }},
      {"aggregate sums",
       [](int n) { return "SELECT SUM(" + Repeat("Qty + ", n) + "Qty) FROM Orders"; }},
      {"view sums",
       [](int n) { return "SELECT Item FROM ByItem WHERE " + Repeat("Twice + ", n) + "1 > 2"; }},
      // checked on a copy, so in half the nodes that are left
      {"view definition sums",
       [](int n) {
         return "CREATE VIEW w (k) AS SELECT " + Repeat("Qty + ", n) + "Qty FROM Orders";
       }},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    // The deepest text that parses: the node limit refuses the next one.
    auto parses = [&](int n) {
      StatementBlock* s = statement();
      SQLFreeStmt(stmt, SQL_CLOSE);
      ResetStatementTree(s);
      text_ = shape.sql(n) + ";";
      BeginScan(&s->scan, text_.c_str());
      TreeNode* root = nullptr;
      RunArmed(RP_COMMON, [&] { root = ParseStatement(s); });
      bool ok = root && s->diag.posted == 0;
      ClearDiagnosticArea(&s->diag);
      return ok;
    };
    int low = 1, high = 4000;
    ASSERT_TRUE(parses(low));
    ASSERT_FALSE(parses(high));
    while (high - low > 1) {
      int middle = (low + high) / 2;
      (parses(middle) ? low : high) = middle;
    }
    EXPECT_GE(low, 300);
    // At the parser's limit the check may run out of nodes for the names it qualifies: that
    // is its one record. Below it, the deepest text that fits is checked in full.
    Outcome out;
    int deepestChecked = 0;
    OnSmallStack([&] {
      out = Prepare(shape.sql(low));
      int below = 0, above = low + 1;
      while (above - below > 1) {
        int middle = (below + above) / 2;
        (Prepare(shape.sql(middle)).checked ? below : above) = middle;
      }
      deepestChecked = below;
    });
    if (!out.checked) {
      ASSERT_EQ(out.records.size(), 1u) << Describe(out);
      EXPECT_EQ(out.records[0].native, 23054);
    }
    EXPECT_GE(deepestChecked, 250) << low;
  }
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
