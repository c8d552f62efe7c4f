// The parser over tables of SQL texts: every statement form and clause with the tree it gives
// (through the tree printer), and every refused or malformed text with the records it posts,
// read back through SQLError. Deep nesting and long texts end in 23054 on a 1 MiB stack.
#include "engine/compiler/parser.h"

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "engine/compiler/lexer.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/engine_fixture.h"
#include "tests/support/tree_printer.h"
#include "winapi.h"

namespace {

// ---- expected trees, in the printer's form

std::string N(const std::string& name, std::initializer_list<std::string> children = {}) {
  // A node without children prints as its bare name, with no parentheses, so N("WHERE") and the
  // plain string "WHERE" are the same expectation. With children the form nests: N("SORT_ITEM",
  // {Int("1"), "ASC"}) gives (SORT_ITEM INTEGER_LITERAL:"1" ASC), with one space before each
  // child.
  if (children.size() == 0) return name;
  std::string text = "(" + name;
  for (const std::string& child : children) text += " " + child;
  return text + ")";
}
// Adds the quotes and escapes nothing, so a caller passes the text as the printer writes it. The
// ESCAPE row of SearchConditions shows this: the SQL holds one backslash and the expected text
// holds two.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
// Leaf nodes carry their text after a colon, as in IDENTIFIER:"t". The helpers below differ only
// in the kind they put in front.
std::string Id(const std::string& name) { return "IDENTIFIER:" + Quoted(name); }
std::string Int(const std::string& text) { return "INTEGER_LITERAL:" + Quoted(text); }
std::string Float(const std::string& text) { return "FLOAT_LITERAL:" + Quoted(text); }
std::string Str(const std::string& text) { return "CHAR_LITERAL:" + Quoted(text); }
std::string DateLit(const std::string& text) { return "DATE_LITERAL:" + Quoted(text); }
// An unqualified column is a COLUMN_NAME around its identifier, while a qualified one, built by
// Ref, is a COLUMN_REF holding the table first and then this same node. The two forms are not
// interchangeable in an expected tree.
std::string Col(const std::string& name) { return N("COLUMN_NAME", {Id(name)}); }
std::string TName(const std::string& name) { return N("TABLE_NAME", {Id(name)}); }
std::string Ref(const std::string& table, const std::string& column) {
  return N("COLUMN_REF", {TName(table), Col(column)});
}
// The wrapper around a value where a clause takes one: both sides of a comparison, a select item,
// the right side of an assignment, a function argument. Members of an IN list, inserted values,
// sort items and operands of arithmetic stand without it, so those rows pass the value as it is.
std::string VE(const std::string& value) { return N("VALUE_EXPR", {value}); }
// The CORRELATION_NAME child is there with or without an alias: Table("t") ends in a bare
// CORRELATION_NAME and Table("a", "x") in (CORRELATION_NAME IDENTIFIER:"x"). Optional parts keep
// their place in this way, so a child's number doesn't depend on which other parts the text has.
std::string Table(const std::string& name, const std::string& alias = "") {
  return N("TABLE_REF",
           {TName(name), alias.empty() ? "CORRELATION_NAME" : N("CORRELATION_NAME", {Id(alias)})});
}
std::string Item(const std::string& value) { return N("SELECT_ITEM", {VE(value)}); }
// The quantifier sits between SELECT_LIST and SELECT_ITEMS and is one step of every path into the
// list. It defaults to ALL_ROWS, so SELECT a and SELECT ALL a have the same expected tree. Items
// arrive complete: Item() wraps a value, while STAR and SELECT_ALL_COLUMNS go in directly.
std::string List(std::initializer_list<std::string> items, const std::string& quantifier = "ALL_ROWS") {
  std::string text = "(SELECT_ITEMS";
  // Each item brings its own leading space, so the list needs at least one item to match the
  // printer's form; with none this would leave "(SELECT_ITEMS)" where N would give the bare name.
  for (const std::string& item : items) text += " " + item;
  return N("SELECT_LIST", {N(quantifier, {text + ")"})});
}
std::string From(std::initializer_list<std::string> members) { return N("FROM", members); }
// The five children come in this order whatever the text contains, and FROM precedes the select
// list although SQL writes it second. The defaults are the bare names of absent clauses. The paths
// used below rest on this order: child 1 is FROM, 2 the select list, 3 WHERE.
std::string Spec(const std::string& from, const std::string& list, const std::string& where = "WHERE",
                 const std::string& groupBy = "GROUP_BY", const std::string& having = "HAVING") {
  return N("QUERY_SPEC", {from, list, where, groupBy, having});
}
// SELECT <items> FROM t as a QUERY_SPEC node.
std::string SpecOfT(std::initializer_list<std::string> items, const std::string& where = "WHERE") {
  return Spec(From({Table("t")}), List(items), where);
}
// Wraps both sides, so it fits comparisons of two values only. A subquery or an ANY or ALL on the
// right is not wrapped; the rows for those build the node with N and wrap the left side alone.
std::string Cmp(const std::string& kind, const std::string& left, const std::string& right) {
  return N(kind, {VE(left), VE(right)});
}

std::string Repeat(const std::string& piece, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += piece;
  return text;
}

// ---- the texts of the parser's messages, as SQLError reports them

const std::map<SQLINTEGER, std::string>& Messages() {
  // A text that starts with five characters and ": " carries its SQLSTATE there; one without it is
  // expected with S1000. The keys serve a second purpose: SyntaxErrors walks them at its end and
  // fails for a message none of its rows produced, so a new entry here needs a row there.
  static const std::map<SQLINTEGER, std::string> texts = {
      {23003, "Table/View/Index/Column name exceeds maximum length"},
      {23004, "Invalid character"},
      {23005, "Undefined symbol"},
      {23008, "37000: Name, constant, or expression expected"},
      {23009, "37000: Invalid constant"},
      {23010, "37000: Name expected (cannot be reserved word)"},
      {23011, "37000: Left parenthesis missing"},
      {23012, "37000: Right parenthesis missing"},
      {23013, "37000: Keyword FROM expected"},
      {23014, "37000: Keyword BY expected"},
      {23015, "37000: Keyword AND expected"},
      {23016, "37000: Keywords BETWEEN, LIKE, or IN expected"},
      {23017, "37000: Column name or number expected in ORDER BY"},
      {23018, "37000: Keyword SET expected"},
      {23019, "37000: Equals sign expected"},
      {23020, "37000: Keyword INTO expected"},
      {23021, "37000: Keyword IS expected"},
      {23022, "37000: Keyword VALUES or SELECT expected"},
      {23024, "37000: Keyword ON expected"},
      {23025, "37000: Keyword TABLE, INDEX, or VIEW expected"},
      {23026, "37000: Keyword AS expected"},
      {23027, "37000: Keyword SELECT expected"},
      {23029, "37000: Integer expected"},
      {23030, "37000: Data type keyword expected"},
      {23032, "37000: Keyword TABLE expected"},
      {23033, "37000: ADD clause expected in ALTER TABLE"},
      {23034, "37000: Keyword UPDATE expected"},
      {23035, "37000: Keyword OF expected"},
      {23036, "37000: SELECT cannot include both FOR UPDATE OF and ORDER BY clauses"},
      {23038, "37000: Comma or right parenthesis expected"},
      {23039, "37000: UNION/ORDER BY clause not allowed in CREATE VIEW"},
      {23040, "37000: Keyword ASC or DESC, comma, or right parenthesis expected"},
      {23041, "37000: Keyword ASC or DESC, or comma expected"},
      {23042, "37000: Invalid SQL statement"},
      {23044, "37000: Keyword NULL is expected"},
      {23045, "37000: Invalid character length"},
      {23047, "22003: Numeric value out of range"},
      {23049, "37000: Keyword INDEX expected"},
      {23050, "37000: Keyword KEY expected"},
      {23051, "37000: Keyword CHECK/DEFAULT expected"},
      {23052, "37000: Keyword PRECISION expected"},
      {23053, "37000: Character string expected"},
      {23054, "37000: Too many columns or expressions in this statement"},
      {23055, "37000: This scalar function is not supported"},
      {23056, "37000: Table constraint definition is not supported"},
      {23057, "37000: GRANT statement is not supported"},
      {23058, "37000: REVOKE statement is not supported"},
      {23059, "37000: Keyword OUTER expected"},
      {23060, "37000: Keyword JOIN expected"},
      {23062, "37000: Only one outer join is allowed in a SELECT statement"},
      {23063, "37000: Table reference has to be a table name or an outer join escape clause in a FROM clause"},
      {23064, "37000: Incorrect syntax near '%s'"},
      {23066, "37000: Time interval keyword expected"},
      {23067, "37000: This type of Outer Join is not supported"},
      {23321, "37000: Syntax error or access violation"},
  };
  return texts;
}

// The SQLSTATE and text SQLError gives for a message of the table with the insert.
void ExpectRecord(const Diag& d, SQLINTEGER id, const std::string& insert, const std::string& sql) {
  auto found = Messages().find(id);
  // An ASSERT in a helper returns from the helper only. The calling test goes on after an unknown
  // id, with the failure recorded and the comparisons below skipped.
  ASSERT_NE(found, Messages().end()) << id;
  std::string format = found->second;
  std::string state = "S1000";
  // Splits the state from the text. In "37000: Keyword BY expected" the colon is at index 5, so
  // the state is the first five characters and the text starts at index 7, past the space. In
  // "Invalid character" index 5 holds a letter, and S1000 stays.
  if (format.size() > 6 && format[5] == ':') {
    state = format.substr(0, 5);
    format = format.substr(7);
  }
  size_t at = format.find("%s");
  // Only 23064 has a place for an insert; for the other messages the argument has no effect. With
  // the insert "t" the expected text ends in: near 't'.
  if (at != std::string::npos) format.replace(at, 2, insert);
  EXPECT_EQ(d.native, id) << sql;
  EXPECT_EQ(d.state, state) << sql << " (" << id << ")";
  // SQLError hands the text out behind the driver's prefix, which the table leaves out.
  EXPECT_EQ(d.text, kDriverPrefix + format) << sql;
}

// What one call of Parse found. The root belongs to the statement's tree, and the next Parse
// resets that tree, so nodes have to be walked or printed before another text is parsed. The tree,
// ids and records are copies that outlast it.
struct Parsed {
  TreeNode* root = nullptr;
  std::string tree;               // the printed root, "" without one
  std::vector<SQLINTEGER> ids;    // the records posted, in order
  // The same records in full: records[i] and ids[i] describe one message.
  std::vector<Diag> records;
};

class ParserTest : public HandlesTest {
 protected:
  void SetUp() override {
    // The base class has to run first, because statement() goes through the handle it sets up.
    HandlesTest::SetUp();
    // The default a connect sets.
    statement()->connection->settings.maxVarcharLen = 254;
  }

  StatementBlock* statement() { return StatementOf(stmt); }

  // Parses the text as SQLPrepare will: a fresh tree and names, ";" appended, the common
  // recovery point armed (the node arena jumps there when it is full).
  Parsed Parse(const std::string& sql, bool print = true) {
    Parsed result;
    StatementBlock* s = statement();
    // Closing the statement and resetting its tree come before the scan starts, so that one
    // statement handle can serve a whole table of texts and no row sees the nodes of the row
    // before.
    SQLFreeStmt(stmt, SQL_CLOSE);
    ResetStatementTree(s);
    // BeginScan is given a pointer into this string. As a member it stays in place after Parse
    // returns, while Subtree still prints nodes, and is replaced only by the next Parse.
    text_ = sql + ";";
    BeginScan(&s->scan, text_.c_str());
    // The root is assigned only when ParseStatement returns. If the full arena jumps to the
    // recovery point, the assignment is skipped and root stays null, so the caller sees the same
    // result as for a syntax error: no tree, and a record that says why.
    RunArmed(RP_COMMON, [&] { result.root = ParseStatement(s); });
    // With print off, the link check and the root kind check are skipped along with the printing.
    // The limit tests use that and judge by the records alone.
    if (result.root && print) {
      result.tree = PrintTree(s, result.root);
      EXPECT_EQ(TreeLinkProblems(s, result.root), "") << sql;
      // EXPECT_EQ takes its arguments by reference, and a reference can't bind to a packed field,
      // hence the local copy.
      uint16_t kind = result.root->kind;  // a packed field: read by value
      EXPECT_EQ(s->rootKind, kind) << sql;
    }
    // Each read takes the next record off the statement, so the loop collects them in the order
    // they were posted and leaves none behind for the next text. It stops at the first return code
    // other than SQL_SUCCESS.
    for (Diag d = ReadDiag(nullptr, nullptr, stmt); d.rc == SQL_SUCCESS;
         d = ReadDiag(nullptr, nullptr, stmt)) {
      result.ids.push_back(d.native);
      result.records.push_back(d);
    }
    return result;
  }

  // The tree of an accepted text; a text that posts anything fails the test.
  std::string Tree(const std::string& sql) {
    Parsed p = Parse(sql);
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. A refused text
    // therefore still returns, with an empty tree, and the caller's comparison fails as well; the
    // first posted id is in the message.
    EXPECT_TRUE(p.ids.empty()) << sql << " posted " << (p.ids.empty() ? 0 : p.ids[0]);
    return p.tree;
  }

  // A subtree of an accepted text, reached by child numbers from the root.
  std::string Subtree(const std::string& sql, const std::vector<uint16_t>& path,
                      unsigned flags = 0) {
    // Parse also prints and checks the whole tree here, so link problems outside the chosen
    // subtree fail the test too.
    Parsed p = Parse(sql);
    EXPECT_TRUE(p.ids.empty()) << sql << " posted " << (p.ids.empty() ? 0 : p.ids[0]);
    TreeNode* node = p.root;
    for (uint16_t n : path) node = GetChildNode(node, n);
    return node ? PrintTree(statement(), node, flags) : "<none>";
  }
  // The condition of SELECT * FROM t WHERE <condition>.
  std::string Condition(const std::string& condition) {
    // The steps are QUERY_SPEC, WHERE and the condition itself, so an expected tree starts at the
    // comparison or connective, without the WHERE node around it.
    return Subtree("SELECT * FROM t WHERE " + condition, {1, 3, 1});
  }
  // The value of SELECT <value> FROM t.
  std::string Value(const std::string& value) {
    // The steps are QUERY_SPEC, SELECT_LIST, the quantifier, SELECT_ITEMS, the first SELECT_ITEM,
    // its VALUE_EXPR and the value. The last step leaves the wrapper behind, so the rows of Value
    // have no VE() at their top level.
    return Subtree("SELECT " + value + " FROM t", {1, 2, 1, 1, 1, 1, 1});
  }

  std::string text_;
};

// ============================================================================ statements

TEST_F(ParserTest, StatementForms) {
  const std::string t = Table("t");
  // The first row is spelled out by hand and so checks the builders that the other rows depend on.
  // Absent parts appear as bare names: INSERT without a column list still has INSERT_COLUMNS. A
  // variant takes over the place of the usual clause: FOR_UPDATE stands where ORDER_BY would,
  // WHERE_CURRENT_OF where WHERE would. COLUMN_CONSTRAINTS has four places, for nullability, key,
  // REFERENCES and CHECK, and a column with no constraint prints them as NULL_UNSPECIFIED,
  // DUPLICATE, REFERENCES, CHECK.
  struct Row { std::string sql, tree; } rows[] = {
      // The printer's own example, written out once.
      {"SELECT * FROM t",
       "(SELECT (QUERY_SPEC (FROM (TABLE_REF (TABLE_NAME IDENTIFIER:\"t\") CORRELATION_NAME)) "
       "(SELECT_LIST (ALL_ROWS (SELECT_ITEMS STAR))) WHERE GROUP_BY HAVING) ORDER_BY)"},
      {"select a from t", N("SELECT", {SpecOfT({Item(Col("a"))}), "ORDER_BY"})},
      // The parse ends at the first ";": what follows is never read.
      {"SELECT a FROM t; DROP TABLE t 'unterminated",
       N("SELECT", {SpecOfT({Item(Col("a"))}), "ORDER_BY"})},
      {"( SELECT a FROM t ) ORDER BY 1",
       N("SELECT", {SpecOfT({Item(Col("a"))}), N("ORDER_BY", {N("SORT_ITEM", {Int("1"), "ASC"})})})},
      {"SELECT a FROM t ORDER BY a DESC, 2, t.b ASC",
       N("SELECT", {SpecOfT({Item(Col("a"))}),
                    N("ORDER_BY", {N("SORT_ITEM", {Col("a"), "DESC"}), N("SORT_ITEM", {Int("2"), "ASC"}),
                                   N("SORT_ITEM", {Ref("t", "b"), "ASC"})})})},
      {"SELECT a FROM t FOR UPDATE",
       N("SELECT", {SpecOfT({Item(Col("a"))}), N("FOR_UPDATE", {"FOR_UPDATE_ALL"})})},
      {"SELECT a FROM t FOR UPDATE OF a, t.b",
       N("SELECT", {SpecOfT({Item(Col("a"))}), N("FOR_UPDATE", {Col("a"), Ref("t", "b")})})},
      // UNION is left-associative; ALL and DISTINCT are its quantifiers, DISTINCT by default.
      {"SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v",
       N("SELECT", {N("UNION", {N("DISTINCT", {N("UNION", {N("ALL", {SpecOfT({Item(Col("a"))}),
                                                                      Spec(From({Table("u")}), List({Item(Col("b"))}))})}),
                                               Spec(From({Table("v")}), List({Item(Col("c"))}))})}),
                    "ORDER_BY"})},
      {"SELECT a FROM t UNION DISTINCT (SELECT b FROM u UNION ALL SELECT c FROM v) ORDER BY 1",
       N("SELECT", {N("UNION", {N("DISTINCT", {SpecOfT({Item(Col("a"))}),
                                               N("UNION", {N("ALL", {Spec(From({Table("u")}), List({Item(Col("b"))})),
                                                                     Spec(From({Table("v")}), List({Item(Col("c"))}))})})})}),
                    N("ORDER_BY", {N("SORT_ITEM", {Int("1"), "ASC"})})})},
      // The WHERE rule serves queries too: the checker decides about WHERE CURRENT OF there.
      {"SELECT a FROM t WHERE CURRENT OF c",
       N("SELECT", {SpecOfT({Item(Col("a"))}, N("WHERE_CURRENT_OF", {N("CURSOR_NAME", {Id("c")})})),
                    "ORDER_BY"})},
      {"INSERT INTO t VALUES (1, NULL, ?, {d '2001-01-31'}, -2.5, 'x', USER)",
       N("INSERT", {TName("t"), "INSERT_COLUMNS",
                    N("VALUES", {Int("1"), "NULL", "PARAMETER", DateLit("2001-01-31"),
                                 N("UNARY_MINUS", {Float("2.5")}), Str("x"), "USER"})})},
      {"INSERT INTO t (a, t.b) SELECT DISTINCT a, b FROM u WHERE a > 1",
       N("INSERT", {TName("t"), N("INSERT_COLUMNS", {Col("a"), Ref("t", "b")}),
                    Spec(From({Table("u")}), List({Item(Col("a")), Item(Col("b"))}, "DISTINCT"),
                         N("WHERE", {Cmp("GT", Col("a"), Int("1"))}))})},
      {"UPDATE t x SET a = NULL, t.b = b + 1 WHERE CURRENT OF c",
       N("UPDATE", {TName("t"), N("CORRELATION_NAME", {Id("x")}),
                    N("SET_LIST", {N("ASSIGNMENT", {Col("a"), VE("NULL")}),
                                   N("ASSIGNMENT", {Ref("t", "b"), VE(N("PLUS", {Col("b"), Int("1")}))})}),
                    N("WHERE_CURRENT_OF", {N("CURSOR_NAME", {Id("c")})})})},
      {"UPDATE t SET a = 'x' WHERE b = 1",
       N("UPDATE", {TName("t"), "CORRELATION_NAME", N("SET_LIST", {N("ASSIGNMENT", {Col("a"), VE(Str("x"))})}),
                    N("WHERE", {Cmp("EQ", Col("b"), Int("1"))})})},
      {"DELETE FROM t x", N("DELETE", {TName("t"), N("CORRELATION_NAME", {Id("x")}), "WHERE"})},
      {"DELETE FROM t WHERE a IS NULL",
       N("DELETE", {TName("t"), "CORRELATION_NAME", N("WHERE", {N("IS_NULL", {VE(Col("a")), "NULL"})})})},
      {"DELETE FROM t WHERE CURRENT OF c",
       N("DELETE", {TName("t"), "CORRELATION_NAME", N("WHERE_CURRENT_OF", {N("CURSOR_NAME", {Id("c")})})})},
      // DEFAULT comes before the constraints, and they come in a fixed order.
      {"CREATE TABLE t (a CHAR(10) NOT NULL UNIQUE, b INTEGER DEFAULT 5, "
       "c DECIMAL(10,2) DEFAULT -1 NULL PRIMARY KEY REFERENCES u (x) CHECK (c > 0))",
       N("CREATE_TABLE",
         {Id("t"),
          N("TABLE_ELEMENTS",
            {N("COLUMN_DEFINITION", {Id("a"), N("TYPE_CHAR", {Int("10")}), "DEFAULT",
                                     N("COLUMN_CONSTRAINTS", {"NOT_NULL", "UNIQUE", "REFERENCES", "CHECK"})}),
             N("COLUMN_DEFINITION", {Id("b"), "TYPE_INTEGER", N("DEFAULT", {Int("5")}),
                                     N("COLUMN_CONSTRAINTS", {"NULL_UNSPECIFIED", "DUPLICATE", "REFERENCES", "CHECK"})}),
             N("COLUMN_DEFINITION",
               {Id("c"), N("TYPE_DECIMAL", {Int("10"), Int("2")}), N("DEFAULT", {N("UNARY_MINUS", {Int("1")})}),
                N("COLUMN_CONSTRAINTS", {"NULL", "PRIMARY_KEY",
                                         N("REFERENCES", {TName("u"), N("INSERT_COLUMNS", {Col("x")})}),
                                         N("CHECK", {Cmp("GT", Col("c"), Int("0"))})})})})})},
      {"CREATE INDEX i ON t (a, b DESC)",
       N("CREATE_INDEX", {"DUPLICATE", Id("i"), TName("t"),
                          N("INDEX_COLUMNS", {N("INDEX_COLUMN", {Col("a"), "ASC"}), N("INDEX_COLUMN", {Col("b"), "DESC"})})})},
      {"CREATE UNIQUE INDEX i ON t (t.a ASC)",
       N("CREATE_INDEX", {"UNIQUE", Id("i"), TName("t"), N("INDEX_COLUMNS", {N("INDEX_COLUMN", {Ref("t", "a"), "ASC"})})})},
      {"CREATE VIEW v (x, y) AS SELECT a, b FROM t WHERE a = 1",
       N("CREATE_VIEW", {Id("v"), N("INSERT_COLUMNS", {Col("x"), Col("y")}),
                         SpecOfT({Item(Col("a")), Item(Col("b"))}, N("WHERE", {Cmp("EQ", Col("a"), Int("1"))}))})},
      {"CREATE VIEW v AS SELECT * FROM t", N("CREATE_VIEW", {Id("v"), "INSERT_COLUMNS", SpecOfT({"STAR"})})},
      {"DROP INDEX i", N("DROP", {"INDEX", Id("i")})},
      {"DROP SYNONYM s RESTRICT", N("DROP", {"SYNONYM", Id("s"), "RESTRICT"})},
      {"DROP TABLE t CASCADE", N("DROP", {"TABLE", Id("t"), "CASCADE"})},
      {"DROP VIEW v", N("DROP", {"VIEW", Id("v")})},
      {"ALTER TABLE t ADD x INTEGER",
       N("ALTER_TABLE", {TName("t"), N("ADD", {N("ADDED_COLUMN", {Id("x"), "TYPE_INTEGER"})})})},
      {"ALTER TABLE t ADD (x INTEGER, y CHAR(3))",
       N("ALTER_TABLE", {TName("t"), N("ADD", {N("ADDED_COLUMN", {Id("x"), "TYPE_INTEGER"}),
                                               N("ADDED_COLUMN", {Id("y"), N("TYPE_CHAR", {Int("3")})})})})},
  };
  // Tree already fails a row that posts a record; the comparison then shows what was built. Both
  // are EXPECTs, so one bad row doesn't hide the others.
  for (const Row& r : rows) EXPECT_EQ(Tree(r.sql), r.tree) << r.sql;
}

// A text that ends before its first token gives no tree and posts nothing; with the ";" that
// SQLPrepare appends, a blank text is a statement of ";" alone, which is refused.
TEST_F(ParserTest, BlankTexts) {
  // Parse adds the ";" itself, so even the empty string reaches the parser as one token.
  for (const char* sql : {"", "   ", " \t\r\n"}) {
    Parsed p = Parse(sql);
    EXPECT_EQ(p.root, nullptr);
    EXPECT_EQ(p.ids, (std::vector<SQLINTEGER>{23042})) << Quoted(sql);
  }
  // The steps of Parse are repeated by hand because Parse would append a ";". No recovery point is
  // armed here, which suits only a text that can't fill the node arena.
  StatementBlock* s = statement();
  SQLFreeStmt(stmt, SQL_CLOSE);
  ResetStatementTree(s);
  std::string blank = "  \t ";
  BeginScan(&s->scan, blank.c_str());
  EXPECT_EQ(ParseStatement(s), nullptr);
  // The very first read finds nothing, so a null root alone doesn't mean that an error was posted:
  // an empty input and a refused one differ only in the records.
  EXPECT_EQ(ReadDiag(nullptr, nullptr, stmt).rc, SQL_NO_DATA_FOUND);
}

// ============================================================================ clauses

TEST_F(ParserTest, SearchConditions) {
  const std::string a = Col("a"), b = Col("b"), c = Col("c"), one = Int("1"), two = Int("2");
  // SELECT b FROM u as it appears inside a condition: a QUERY_SPEC by itself, with neither the
  // SELECT root nor the ORDER_BY child that a whole statement has.
  const std::string uSpec = Spec(From({Table("u")}), List({Item(b)}));
  // A negated BETWEEN, IN or LIKE becomes a NOT node above the plain form, while IS NOT NULL keeps
  // the IS_NULL node and carries the negation in its second child. SOME gives the same node as
  // ANY. LIKE has its third child even without ESCAPE, and an empty escape string is accepted and
  // kept apart from an absent one. A float's exponent gains a sign when it has none: 1.5E3 prints
  // as 1.5E+3.
  struct Row { std::string condition, tree; } rows[] = {
      {"a = 1", Cmp("EQ", a, one)},
      {"a <> 1", Cmp("NE", a, one)},
      {"a != 1", Cmp("NE", a, one)},
      {"a < 1", Cmp("LT", a, one)},
      {"a <= 1", Cmp("LE", a, one)},
      {"a > 1", Cmp("GT", a, one)},
      {"a >= 1", Cmp("GE", a, one)},
      {"a !< 1", Cmp("NOT_LT", a, one)},
      {"a !> 1", Cmp("NOT_GT", a, one)},
      // AND binds tighter than OR; both are left-associative.
      {"a = 1 AND b = 2 OR c = 1",
       N("OR", {N("AND", {Cmp("EQ", a, one), Cmp("EQ", b, two)}), Cmp("EQ", c, one)})},
      {"a = 1 OR b = 2 AND c = 1",
       N("OR", {Cmp("EQ", a, one), N("AND", {Cmp("EQ", b, two), Cmp("EQ", c, one)})})},
      {"a = 1 OR b = 2 OR c = 1",
       N("OR", {N("OR", {Cmp("EQ", a, one), Cmp("EQ", b, two)}), Cmp("EQ", c, one)})},
      {"NOT NOT a = 1", N("NOT", {N("NOT", {Cmp("EQ", a, one)})})},
      {"NOT (a = 1 AND b = 2)", N("NOT", {N("AND", {Cmp("EQ", a, one), Cmp("EQ", b, two)})})},
      {"a BETWEEN 1 AND b + 1", N("BETWEEN", {VE(a), VE(one), VE(N("PLUS", {b, one}))})},
      {"a NOT BETWEEN 1 AND 2", N("NOT", {N("BETWEEN", {VE(a), VE(one), VE(two)})})},
      {"a IN (1, 'x', ?, -2, USER, NULL)",
       N("IN", {VE(a), N("IN_LIST", {one, Str("x"), "PARAMETER", N("UNARY_MINUS", {two}), "USER", "NULL"})})},
      // IN without parentheses is an equality.
      {"a IN b", Cmp("EQ", a, b)},
      {"NOT a IN b", N("NOT", {Cmp("EQ", a, b)})},
      {"a NOT IN b + 1", N("NOT", {Cmp("EQ", a, N("PLUS", {b, one}))})},
      {"a IN (SELECT b FROM u)", N("IN", {VE(a), uSpec})},
      {"a NOT IN (SELECT DISTINCT b FROM u WHERE b > 1)",
       N("NOT", {N("IN", {VE(a), Spec(From({Table("u")}), List({Item(b)}, "DISTINCT"),
                                      N("WHERE", {Cmp("GT", b, one)}))})})},
      {"a NOT LIKE 'x%' ESCAPE '\\'", N("NOT", {N("LIKE", {VE(a), VE(Str("x%")), N("ESCAPE", {Str("\\\\")})})})},
      {"a LIKE b", N("LIKE", {VE(a), VE(b), "ESCAPE"})},
      {"a LIKE 'x' ESCAPE ''", N("LIKE", {VE(a), VE(Str("x")), N("ESCAPE", {Str("")})})},
      {"a IS NULL", N("IS_NULL", {VE(a), "NULL"})},
      {"a IS NOT NULL", N("IS_NULL", {VE(a), "NOT_NULL"})},
      {"a = ANY (SELECT b FROM u)", N("EQ", {VE(a), N("ANY", {uSpec})})},
      {"a < SOME (SELECT b FROM u)", N("LT", {VE(a), N("ANY", {uSpec})})},
      {"a > ALL (SELECT ALL b FROM u)", N("GT", {VE(a), N("ALL", {uSpec})})},
      {"a = (SELECT b FROM u)", N("EQ", {VE(a), uSpec})},
      // A quantifier or a parenthesis not followed by SELECT takes a value.
      {"a = ANY (1)", N("EQ", {VE(a), N("ANY", {VE(one)})})},
      {"a = (1 + 2)", Cmp("EQ", a, N("PLUS", {one, two}))},
      {"EXISTS (SELECT * FROM u WHERE u.x = t.b)",
       N("EXISTS", {Spec(From({Table("u")}), List({"STAR"}), N("WHERE", {Cmp("EQ", Ref("u", "x"), Ref("t", "b"))}))})},
      // Arithmetic operands are not wrapped; the parenthesis leaves the node itself.
      {"(a + 1) * 2 > 3", Cmp("GT", N("MULTIPLY", {N("PLUS", {a, one}), two}), Int("3"))},
      {"a + b * c = 1", Cmp("EQ", N("PLUS", {a, N("MULTIPLY", {b, c})}), one)},
      {"a - b - c = 1", Cmp("EQ", N("MINUS", {N("MINUS", {a, b}), c}), one)},
      {"a / b * c = 1", Cmp("EQ", N("MULTIPLY", {N("DIVIDE", {a, b}), c}), one)},
      {"-a = +1", Cmp("EQ", N("UNARY_MINUS", {a}), N("UNARY_PLUS", {one}))},
      {"- -a = 1", Cmp("EQ", N("UNARY_MINUS", {N("UNARY_MINUS", {a})}), one)},
      // A condition may be a bare value, and a parenthesised condition passes through.
      {"a", a},
      {"(a = 1)", Cmp("EQ", a, one)},
      {"((a))", a},
      {"USER = t.a", Cmp("EQ", "USER", Ref("t", "a"))},
      {"a = 1.5 OR a = 1.5E3 OR a = .5",
       N("OR", {N("OR", {Cmp("EQ", a, Float("1.5")), Cmp("EQ", a, Float("1.5E+3"))}), Cmp("EQ", a, Float(".5"))})},
  };
  for (const Row& r : rows) EXPECT_EQ(Condition(r.condition), r.tree) << r.condition;
}

// Literals keep their text and lose their delimiters: 'It''s' becomes It's, and the bracket,
// keyword and escape forms of a date all end as the same DATE_LITERAL. An aggregate puts its
// quantifier between itself and its argument; the argument is wrapped under ALL_ROWS but not under
// DISTINCT, where only a column is accepted.
TEST_F(ParserTest, ValuesLiteralsAndAggregates) {
  const std::string a = Col("a");
  struct Row { std::string value, tree; } rows[] = {
      {"'It''s'", Str("It's")},
      {"?", "PARAMETER"},
      {"NULL", "NULL"},
      {"USER", "USER"},
      {"t.a", Ref("t", "a")},
      {"\"Year\"", Col("Year")},
      {"DATE '2001-12-31'", DateLit("2001-12-31")},
      {"[2001-12-31]", DateLit("2001-12-31")},
      {"TIME '10:00:00'", "TIME_LITERAL:\"10:00:00\""},
      {"TIMESTAMP '2001-12-31 10:00:00'", "TIMESTAMP_LITERAL:\"2001-12-31 10:00:00\""},
      // The word forces the next token into its literal whatever its class; the checker
      // validates the text.
      {"DATE 5", DateLit("5")},
      {"{d '2001-12-31'}", DateLit("2001-12-31")},
      {"{d [2001-12-31]}", DateLit("2001-12-31")},
      {"{t '10:00:00'}", "TIME_LITERAL:\"10:00:00\""},
      {"{ts '2001-12-31 10:00:00'}", "TIMESTAMP_LITERAL:\"2001-12-31 10:00:00\""},
      {"COUNT(*)", N("COUNT", {"STAR"})},
      {"SUM(DISTINCT a)", N("SUM", {N("DISTINCT", {a})})},
      {"SUM(ALL a)", N("SUM", {N("ALL_ROWS", {VE(a)})})},
      {"AVG(a + 1)", N("AVG", {N("ALL_ROWS", {VE(N("PLUS", {a, Int("1")}))})})},
      {"MAX(t.a)", N("MAX", {N("ALL_ROWS", {VE(Ref("t", "a"))})})},
      {"MIN(*)", N("MIN", {"STAR"})},  // the checker refuses "*" outside COUNT
      {"COUNT(DISTINCT t.a) + 1", N("PLUS", {N("COUNT", {N("DISTINCT", {Ref("t", "a")})}), Int("1")})},
  };
  for (const Row& r : rows) EXPECT_EQ(Value(r.value), r.tree) << r.value;

  // A bracket text that spells a token class is a date text like any other.
  EXPECT_EQ(Value("[<ID>]"), DateLit("<ID>"));
  EXPECT_EQ(Value("[<CHAR>]"), DateLit("<CHAR>"));
  // Integers of 40 digits pass; strings up to MaxVarcharLen.
  std::string digits40(40, '9');
  // The literal node holds the digits as text, so 40 nines survive exactly although no built-in
  // integer type could hold them. This is the upper edge: SyntaxErrors expects 23047 for 41
  // digits.
  EXPECT_EQ(Value(digits40), Int(digits40));
  // The limit counts the characters between the quotes. Ten pass here with the limit at 10, and
  // SyntaxErrors has eleven refused with 23045 under the same limit.
  statement()->connection->settings.maxVarcharLen = 10;
  EXPECT_EQ(Value("'0123456789'"), Str("0123456789"));
}

TEST_F(ParserTest, EscapeClausesAndScalarFunctions) {
  const std::string a = Col("a");
  // A scalar function is an FN_CALL with exactly one child, whose kind names the function and
  // whose children are the arguments. Without arguments that child is a bare name, so {fn USER()}
  // gives (FN_CALL FN_USER).
  auto Fn = [](const std::string& kind, std::initializer_list<std::string> arguments) {
    return N("FN_CALL", {N(kind, arguments)});
  };
  // The type argument of CONVERT and the interval word are not wrapped in a VALUE_EXPR, unlike the
  // other arguments. The printed form doesn't tell one interval from another: SQL_TSI_DAY and
  // SQL_TSI_YEAR both show as INTERVAL_KEYWORD. The difference is in the node's type, which
  // NodeTypesComeFromTheCurrentToken looks at.
  struct Row { std::string value, tree; } rows[] = {
      {"{fn UCASE(a)}", Fn("FN_UCASE", {VE(a)})},
      {"{fn CHAR(65)}", Fn("FN_CHAR", {VE(Int("65"))})},
      {"{fn USER()}", Fn("FN_USER", {})},
      {"{fn NOW()}", Fn("FN_NOW", {})},
      {"{fn DATABASE()}", Fn("FN_DATABASE", {})},
      {"{fn CONVERT(a, SQL_CHAR)}", Fn("FN_CONVERT", {VE(a), "TYPE_CHAR"})},
      {"{fn CONVERT(a + 1, SQL_TIMESTAMP)}", Fn("FN_CONVERT", {VE(N("PLUS", {a, Int("1")})), "TYPE_TIMESTAMP"})},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}", Fn("FN_TIMESTAMPADD", {"INTERVAL_KEYWORD", VE(Int("1")), VE(Col("d"))})},
      {"{fn TIMESTAMPDIFF(SQL_TSI_YEAR, d, e)}", Fn("FN_TIMESTAMPDIFF", {"INTERVAL_KEYWORD", VE(Col("d")), VE(Col("e"))})},
      {"{fn SUBSTRING(a, 1, 2)}", Fn("FN_SUBSTRING", {VE(a), VE(Int("1")), VE(Int("2"))})},
      {"{fn LEFT(a, 5)}", Fn("FN_LEFT", {VE(a), VE(Int("5"))})},
      {"{fn LCASE(a)}", Fn("FN_LCASE", {VE(a)})},
      {"{fn LENGTH(a)}", Fn("FN_LENGTH", {VE(a)})},
      {"{fn EXP(a)}", Fn("FN_EXP", {VE(a)})},
      {"{fn IFNULL(a, 0)}", Fn("FN_IFNULL", {VE(a), VE(Int("0"))})},
      {"{fn CONCAT(a, {fn LCASE('X')})}", Fn("FN_CONCAT", {VE(a), VE(Fn("FN_LCASE", {VE(Str("X"))}))})},
      // The vendor form; its names are compared without regard to case.
      {"--(*VENDOR(microsoft),PRODUCT(odbc) fn UCASE(a)*)--", Fn("FN_UCASE", {VE(a)})},
      {"--(*vendor(Microsoft), product(ODBC) d '2001-12-31' *)--", DateLit("2001-12-31")},
      // A token that does not fit ends the vendor check; the keyword follows it.
      {"--(* x fn UCASE(a) *)--", Fn("FN_UCASE", {VE(a)})},
      {"--(*vendor(Microsoft), x fn UCASE(a) *)--", Fn("FN_UCASE", {VE(a)})},
  };
  for (const Row& r : rows) EXPECT_EQ(Value(r.value), r.tree) << r.value;
}

// Covers what the plain printed form leaves out: the type number, shown after "@" with kShowTypes,
// and the length kept with literal leaves.
TEST_F(ParserTest, NodeTypesComeFromTheCurrentToken) {
  const std::string sql = "SELECT 1, 1.5, 1E3, 'x', a, {fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)} FROM t";
  // The path is that of Value with the item number as a parameter in its fifth step. Each call
  // parses the whole statement again, so no call depends on nodes of an earlier one.
  auto item = [&](uint16_t n) { return Subtree(sql, {1, 2, 1, 1, n, 1, 1}, kShowTypes); };
  EXPECT_EQ(item(1), "INTEGER_LITERAL@2:\"1\"");
  // The type is not fixed by the node kind: 1.5 is a FLOAT_LITERAL but has the same type number as
  // the integer 1, while 1E3, the form with an exponent, has another.
  EXPECT_EQ(item(2), "FLOAT_LITERAL@2:\"1.5\"");
  EXPECT_EQ(item(3), "FLOAT_LITERAL@6:\"1E+3\"");
  EXPECT_EQ(item(4), "CHAR_LITERAL@128:\"x\"");
  // An unqualified column takes its identifier's type.
  EXPECT_EQ(item(5), "(COLUMN_NAME@119 IDENTIFIER@119:\"a\")");
  // The interval node keeps the interval word's code.
  EXPECT_EQ(Subtree(sql, {1, 2, 1, 1, 6, 1, 1, 1, 1}, kShowTypes), "INTERVAL_KEYWORD@221");
  // The escape form is typed like its kind of literal, not like the quoted string inside it, which
  // as a plain CHAR_LITERAL would show 128.
  EXPECT_EQ(Subtree("SELECT {d '2001-12-31'} FROM t", {1, 2, 1, 1, 1, 1, 1}, kShowTypes),
            "DATE_LITERAL@129:\"2001-12-31\"");
  // Literal leaves keep their text length.
  // A float literal's length is that of its stored text, the sign its exponent gained
  // included.
  Parsed p = Parse("SELECT 'abc', 12345, {t '10:00:00'}, 1.5E3, .5e-2, 2E+10 FROM t");
  // Walks once from the root through QUERY_SPEC, SELECT_LIST and the quantifier to SELECT_ITEMS;
  // the loop then starts from there for each item.
  TreeNode* items = GetChildNode(GetChildNode(GetChildNode(GetChildNode(p.root, 1), 2), 1), 1);
  // Traced by item: abc is 3, 12345 is 5, 10:00:00 is 8 without its quotes. 1.5E3 is stored as
  // 1.5E+3 and counts 6, one more than was written. The exponents of .5e-2 and 2E+10 already have
  // a sign, so both stay at the 5 characters they were written with.
  const uint32_t expected[] = {3, 5, 8, 6, 5, 5};
  for (uint16_t n = 1; n <= 6; ++n) {
    // The steps from item n are SELECT_ITEM, VALUE_EXPR and the literal leaf, whose extra field
    // holds the length.
    uint32_t length = GetChildNode(GetChildNode(GetChildNode(items, n), 1), 1)->extra;  // packed
    EXPECT_EQ(length, expected[n - 1]) << "item " << n;
  }
}

TEST_F(ParserTest, SelectListsAndFromClauses) {
  // The path picks the part under test: {1, 2} is the select list, {1} the whole QUERY_SPEC and
  // {1, 1} the FROM clause. Inner joins are flattened into FROM: a table joined with INNER JOIN
  // becomes a member like one after a comma, and its condition follows right behind it, so the
  // order of members matters. Outer joins instead form one OUTER_JOIN member that holds its tables
  // and its ON condition.
  struct Row { std::string sql; std::vector<uint16_t> path; std::string tree; } rows[] = {
      {"SELECT t.*, a AS x, b y, * FROM t", {1, 2},
       List({N("SELECT_ALL_COLUMNS", {TName("t")}), N("SELECT_ITEM", {VE(Col("a")), N("AS", {Id("x")})}),
             N("SELECT_ITEM", {VE(Col("b")), N("AS", {Id("y")})}), "STAR"})},
      {"SELECT DISTINCT a FROM t", {1, 2}, List({Item(Col("a"))}, "DISTINCT")},
      {"SELECT ALL a, 'k' FROM t", {1, 2}, List({Item(Col("a")), Item(Str("k"))})},
      {"SELECT a, COUNT(*) FROM t GROUP BY a, t.b HAVING COUNT(*) > 1", {1},
       Spec(From({Table("t")}), List({Item(Col("a")), Item(N("COUNT", {"STAR"}))}), "WHERE",
            N("GROUP_BY", {Col("a"), Ref("t", "b")}),
            N("HAVING", {N("GT", {VE(N("COUNT", {"STAR"})), VE(Int("1"))})}))},
      {"SELECT * FROM a x, b y", {1, 1}, From({Table("a", "x"), Table("b", "y")})},
      // The ON condition of an inner join is a FROM member of its own.
      {"SELECT * FROM a, b INNER JOIN c ON a.x = c.x INNER JOIN d z ON p", {1, 1},
       From({Table("a"), Table("b"), Table("c"), N("JOIN_CONDITION", {Cmp("EQ", Ref("a", "x"), Ref("c", "x"))}),
             Table("d", "z"), N("JOIN_CONDITION", {Col("p")})})},
      // One ON condition serves a chain of LEFT OUTER JOINs.
      {"SELECT * FROM a LEFT OUTER JOIN b LEFT OUTER JOIN c ON p, d", {1, 1},
       From({N("OUTER_JOIN", {N("OUTER_JOIN_TABLES", {Table("a"), Table("b"), Table("c")}), N("ON", {Col("p")})}),
             Table("d")})},
      {"SELECT * FROM d, {oj a x LEFT OUTER JOIN b ON x.k = b.k}", {1, 1},
       From({Table("d"), N("OUTER_JOIN", {N("OUTER_JOIN_TABLES", {Table("a", "x"), Table("b")}),
                                          N("ON", {Cmp("EQ", Ref("x", "k"), Ref("b", "k"))})})})},
      {"SELECT * FROM --(*vendor(Microsoft),product(ODBC) oj a LEFT OUTER JOIN b ON p*)--", {1, 1},
       From({N("OUTER_JOIN", {N("OUTER_JOIN_TABLES", {Table("a"), Table("b")}), N("ON", {Col("p")})})})},
  };
  for (const Row& r : rows) EXPECT_EQ(Subtree(r.sql, r.path), r.tree) << r.sql;

  // The outer join marks the statement.
  Parse("SELECT * FROM a LEFT OUTER JOIN b ON p");
  // Read from the statement after the parse, since the mark is not part of the tree. The second
  // text has no outer join and must leave 0, which shows that the mark of the first one doesn't
  // carry over.
  EXPECT_EQ(statement()->outerJoinSeen, 1u);
  Parse("SELECT * FROM a, b");
  EXPECT_EQ(statement()->outerJoinSeen, 0u);

  // Each SELECT block may hold an outer join of its own: the members of a UNION, a
  // subquery of the WHERE clause or of the ON condition.
  const std::string join = "(OUTER_JOIN (OUTER_JOIN_TABLES";
  // In each of these texts the later join has the plain form. With the {oj ...} form in that place
  // the text is refused with 23062, as the rows of SyntaxErrors show, because that form also looks
  // at joins earlier in the statement.
  for (const char* sql : {
           "SELECT a FROM a LEFT OUTER JOIN b ON p UNION SELECT c FROM c LEFT OUTER JOIN d ON q",
           "SELECT a FROM {oj a LEFT OUTER JOIN b ON p} UNION SELECT c FROM c LEFT OUTER JOIN d ON q",
           "SELECT * FROM a LEFT OUTER JOIN b ON p WHERE x IN (SELECT y FROM c LEFT OUTER JOIN d ON q)",
           "SELECT * FROM {oj a LEFT OUTER JOIN b ON p} WHERE x IN (SELECT y FROM c LEFT OUTER JOIN d ON q)",
           "SELECT * FROM a LEFT OUTER JOIN b ON p IN (SELECT y FROM c LEFT OUTER JOIN d ON q)"}) {
    std::string tree = Tree(sql);
    size_t first = tree.find(join);
    // This has to stop the test: with first at npos, first + 1 would wrap to 0 and the second
    // search would start over from the beginning.
    ASSERT_NE(first, std::string::npos) << sql << "\n" << tree;
    // Searching from one past the first match proves a second OUTER_JOIN node, not the same one
    // found again.
    EXPECT_NE(tree.find(join, first + 1), std::string::npos) << sql << "\n" << tree;
  }
}

TEST_F(ParserTest, DataTypes) {
  // Several words share a node kind: TEXT and CHARACTER VARYING become TYPE_VARCHAR, and REAL
  // becomes TYPE_FLOAT in a column definition although CONVERT keeps SQL_REAL as TYPE_REAL.
  // Length, precision and scale are children in the order written. CHAR may stand without a
  // length, but CHARACTER may not: SyntaxErrors expects 23011 for it.
  struct Row { std::string type, tree; } rows[] = {
      {"INTEGER", "TYPE_INTEGER"},
      {"SMALLINT", "TYPE_SMALLINT"},
      {"DECIMAL", "TYPE_DECIMAL"},
      {"DECIMAL(10)", N("TYPE_DECIMAL", {Int("10")})},
      {"NUMERIC(10, 2)", N("TYPE_NUMERIC", {Int("10"), Int("2")})},
      {"DOUBLE PRECISION", "TYPE_DOUBLE"},
      {"FLOAT", "TYPE_FLOAT"},
      {"REAL", "TYPE_FLOAT"},
      {"CHAR", "TYPE_CHAR"},
      {"CHAR(5)", N("TYPE_CHAR", {Int("5")})},
      {"CHARACTER(5)", N("TYPE_CHAR", {Int("5")})},
      {"CHARACTER VARYING(20)", N("TYPE_VARCHAR", {Int("20")})},
      {"VARCHAR(30)", N("TYPE_VARCHAR", {Int("30")})},
      {"VARCHAR", "TYPE_VARCHAR"},
      {"TEXT(40)", N("TYPE_VARCHAR", {Int("40")})},
      {"DATE", "TYPE_DATE"},
      {"TIME", "TYPE_TIME"},
      {"TIMESTAMP", "TYPE_TIMESTAMP"},
      {"LONG VARCHAR", "TYPE_LONGVARCHAR"},
  };
  // The path goes to TABLE_ELEMENTS, the first COLUMN_DEFINITION and its second child, the type;
  // the column's name is the first.
  for (const Row& r : rows)
    EXPECT_EQ(Subtree("CREATE TABLE t (c " + r.type + ")", {2, 1, 2}), r.tree) << r.type;
  // CONVERT's types.
  struct Convert { const char* word; const char* kind; } converts[] = {
      {"SQL_CHAR", "TYPE_CHAR"}, {"SQL_DATE", "TYPE_DATE"}, {"SQL_DECIMAL", "TYPE_DECIMAL"},
      {"SQL_DOUBLE", "TYPE_DOUBLE"}, {"SQL_FLOAT", "TYPE_FLOAT"}, {"SQL_INTEGER", "TYPE_INTEGER"},
      {"SQL_LONGVARCHAR", "TYPE_LONGVARCHAR"}, {"SQL_NUMERIC", "TYPE_NUMERIC"},
      {"SQL_REAL", "TYPE_REAL"}, {"SQL_SMALLINT", "TYPE_SMALLINT"}, {"SQL_TIME", "TYPE_TIME"},
      {"SQL_TIMESTAMP", "TYPE_TIMESTAMP"}, {"SQL_VARCHAR", "TYPE_VARCHAR"},
  };
  // These types are bare names because CONVERT takes no length with them; CONVERT(a, SQL_CHAR, 1)
  // is refused with 23012.
  for (const Convert& c : converts)
    EXPECT_EQ(Value(std::string("{fn CONVERT(a, ") + c.word + ")}"),
              N("FN_CALL", {N("FN_CONVERT", {VE(Col("a")), c.kind})}))
        << c.word;
}

// Column names are held to 32 bytes wherever they are defined or referenced; other names only
// to the lexer's 129.
TEST_F(ParserTest, ColumnNameLimit) {
  // The names sit on both sides of the edge: 32 bytes is the longest accepted column name, 33 the
  // shortest refused one, and 129 the longest name the lexer passes.
  const std::string n32(32, 'c'), n33(33, 'c'), n129(129, 'q');
  // The names of 129 characters stand for a table, a qualifier, a select list alias and an index,
  // next to columns of 32. Only the absence of records is checked here, not the tree.
  for (const std::string& sql :
       {"SELECT " + n32 + " FROM t", "SELECT " + n129 + "." + n32 + " FROM " + n129,
        "CREATE TABLE " + n129 + " (" + n32 + " INTEGER)", "ALTER TABLE t ADD (a INTEGER, " + n32 + " DATE)",
        "SELECT a AS " + n129 + " FROM t", "CREATE INDEX " + n129 + " ON t (" + n32 + ")"}) {
    Parsed p = Parse(sql);
    EXPECT_TRUE(p.ids.empty()) << sql;
  }
  // One row for each place that takes a column name on its own path: select list, qualified
  // reference, ORDER BY, first and later column of CREATE TABLE, single and parenthesised ADD, SET
  // and the INSERT list. The quoted name shows that quoting neither lifts the limit nor counts
  // towards it.
  for (const std::string& sql :
       {"SELECT " + n33 + " FROM t", "SELECT t." + n33 + " FROM t", "SELECT a FROM t ORDER BY " + n33,
        "CREATE TABLE t (" + n33 + " INTEGER)", "CREATE TABLE t (a INTEGER, \"" + n33 + "\" DATE)",
        "ALTER TABLE t ADD " + n33 + " INTEGER", "ALTER TABLE t ADD (a INTEGER, " + n33 + " DATE)",
        "UPDATE t SET " + n33 + " = 1", "INSERT INTO t (" + n33 + ") VALUES (1)"}) {
    Parsed p = Parse(sql);
    // Has to stop the test on a mismatch, because the next statement reads records[0]. It also
    // pins down that 23003 comes alone, without a 23064 behind it.
    ASSERT_EQ(p.ids, (std::vector<SQLINTEGER>{23003})) << sql;
    ExpectRecord(p.records[0], 23003, "", sql);
  }
}

// ============================================================================ errors

// Every refused or malformed text with the records it posts, as SQLError hands them out; the
// messages that say where the error is add 23064 with the text of the token before the current
// one.
TEST_F(ParserTest, SyntaxErrors) {
  // nearText belongs to the second record and is empty where none is expected. It names the token
  // before the one that didn't fit: in "a = 1 2" the parser stops at 2 and reports near '1'.
  // Strings are reported without their quotes, and the escape keywords d and ts as DATE and
  // TIMESTAMP.
  struct Row { std::string sql; std::vector<SQLINTEGER> ids; std::string nearText; } rows[] = {
      // Statements
      {"((SELECT a FROM t))", {23042}, ""},
      {"(INSERT INTO t VALUES (1))", {23042}, ""},
      {"SHOW TABLES", {23042}, ""},
      {"DROP TABLE t x", {23042}, ""},
      {"GRANT SELECT ON t TO u", {23057}, ""},
      {"REVOKE SELECT ON t FROM u", {23058}, ""},
      {"SELECT a FROM t AS x", {23321, 23064}, "t"},
      {"SELECT a FROM t WHERE a = 1 2", {23321, 23064}, "1"},
      {"SELECT a FROM t WHERE a = 'x' 'y'", {23321, 23064}, "x"},
      {"CREATE UNIQUE INDEX i t (a)", {23321, 23064}, "i"},
      {"( SELECT a FROM t ) )", {23321, 23064}, ")"},
      {"SELECT a FROM t FOR READ", {23034}, ""},
      {"SELECT a FROM t FOR UPDATE x", {23035}, ""},
      {"SELECT a FROM t FOR UPDATE ORDER BY a", {23035}, ""},
      {"SELECT a FROM t FOR UPDATE OF a ORDER BY a", {23036}, ""},
      {"SELECT a FROM t ORDER BY a DESC FOR UPDATE", {23036}, ""},
      {"SELECT a FROM t ORDER BY a FOR UPDATE", {23041}, ""},
      {"SELECT a FROM t ORDER BY a b", {23041}, ""},
      {"SELECT a FROM t ORDER a", {23014}, ""},
      {"SELECT a FROM t ORDER BY 'x'", {23017}, ""},
      {"SELECT a FROM t ORDER BY " + std::string(41, '9'), {23047}, ""},
      {"INSERT t VALUES (1)", {23020}, ""},
      {"INSERT INTO t VALUES 1", {23011, 23064}, "VALUES"},
      {"INSERT INTO t VALUES (1 + 2)", {23038, 23064}, "1"},
      {"INSERT INTO t VALUES (a)", {23009, 23064}, "("},
      {"INSERT INTO t (a b) VALUES (1)", {23038, 23064}, "a"},
      {"INSERT INTO t (a) (1)", {23022}, ""},
      {"INSERT INTO t DEFAULT VALUES", {23022}, ""},
      // The "(" opens a column list: there is no parenthesised or union query after INSERT.
      {"INSERT INTO t (SELECT a FROM u)", {23010, 23064}, "("},
      {"INSERT INTO t SELECT a FROM u UNION SELECT b FROM v", {23321, 23064}, "u"},
      {"UPDATE t a = 1", {23018}, ""},
      {"UPDATE t SET a 1", {23019}, ""},
      {"UPDATE t SET a = 1 WHERE CURRENT c", {23035}, ""},
      {"UPDATE t SET a = 1 WHERE CURRENT OF 5", {23010, 23064}, "OF"},
      {"DELETE t", {23013}, ""},
      {"DELETE FROM", {23010, 23064}, "FROM"},
      // Queries
      {"SELECT", {23008, 23064}, "SELECT"},
      {"SELECT FROM t", {23008, 23064}, "SELECT"},
      {"SELECT a b c FROM t", {23013}, ""},
      {"SELECT a AS FROM t", {23010, 23064}, "AS"},
      {"SELECT UCASE(a) FROM t", {23008, 23064}, "SELECT"},
      {"SELECT x FROM t UNION FOO y FROM u", {23027}, ""},
      {"SELECT a FROM t UNION (SELECT a FROM u", {23012, 23064}, "u"},
      {"SELECT * FROM 5", {23063}, ""},
      {"SELECT * FROM (SELECT a FROM t)", {23063}, ""},
      {"SELECT * FROM a INNER JOIN 5 ON p", {23063}, ""},
      {"SELECT * FROM {d '2001-01-01'}", {23063}, ""},
      {"SELECT * FROM {fn NOW()}", {23063}, ""},
      {"SELECT * FROM a INNER b ON p", {23060}, ""},
      {"SELECT * FROM a INNER JOIN b WHERE p", {23024}, ""},
      {"SELECT * FROM a LEFT JOIN b ON p", {23059}, ""},
      {"SELECT * FROM a LEFT OUTER b ON p", {23060}, ""},
      {"SELECT * FROM a LEFT OUTER JOIN b WHERE p", {23024}, ""},
      {"SELECT * FROM a RIGHT OUTER JOIN b ON p", {23067}, ""},
      {"SELECT * FROM a FULL OUTER JOIN b ON p", {23067}, ""},
      {"SELECT * FROM {oj a}", {23067}, ""},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON p}, {oj c LEFT OUTER JOIN d ON q}", {23062}, ""},
      // One outer join per FROM clause, in either form; the escape form also after an outer
      // join anywhere earlier in the statement.
      {"SELECT * FROM a LEFT OUTER JOIN b ON p, c LEFT OUTER JOIN d ON q", {23062}, ""},
      {"SELECT * FROM a LEFT OUTER JOIN b ON p, {oj c LEFT OUTER JOIN d ON q}", {23062}, ""},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON p}, c LEFT OUTER JOIN d ON q", {23062}, ""},
      {"SELECT * FROM a LEFT OUTER JOIN b ON p WHERE x IN (SELECT y FROM {oj c LEFT OUTER JOIN d ON q})",
       {23062}, ""},
      {"SELECT * FROM {oj a LEFT OUTER JOIN b ON p IN (SELECT y FROM {oj c LEFT OUTER JOIN d ON q})}",
       {23062}, ""},
      {"SELECT a FROM {oj a LEFT OUTER JOIN b ON p} UNION SELECT c FROM {oj c LEFT OUTER JOIN d ON q}",
       {23062}, ""},
      {"SELECT a FROM t GROUP a", {23014}, ""},
      {"SELECT a FROM t GROUP BY 1", {23010, 23064}, "BY"},
      // Conditions and values
      {"SELECT a FROM t WHERE", {23008, 23064}, "WHERE"},
      {"SELECT a FROM t WHERE a BETWEEN 1 OR 2", {23015}, ""},
      {"SELECT a FROM t WHERE a NOT = 1", {23016}, ""},
      {"SELECT a FROM t WHERE a IS x", {23021}, ""},
      {"SELECT a FROM t WHERE a IS NOT x", {23044}, ""},
      {"SELECT a FROM t WHERE a IN (1 + 1)", {23038, 23064}, "1"},
      {"SELECT a FROM t WHERE a IN (b)", {23009, 23064}, "("},
      {"SELECT a FROM t WHERE a LIKE 'x' ESCAPE 'ab'", {23045, 23064}, "ESCAPE"},
      {"SELECT a FROM t WHERE a LIKE 'x' ESCAPE 5", {23053}, ""},
      {"SELECT a FROM t WHERE a = ANY SELECT b FROM u", {23011, 23064}, "ANY"},
      {"SELECT a FROM t WHERE a = ANY (SELECT * FROM u)", {23008, 23064}, "SELECT"},
      {"SELECT a FROM t WHERE a = (SELECT a, x FROM u)", {23013}, ""},
      {"SELECT a FROM t WHERE a = (SELECT a x FROM u)", {23013}, ""},
      {"SELECT a FROM t WHERE a = (SELECT b FROM u", {23012, 23064}, "u"},
      {"SELECT a FROM t WHERE EXISTS SELECT b FROM u", {23011, 23064}, "EXISTS"},
      {"SELECT a FROM t WHERE EXISTS (a)", {23027}, ""},
      {"SELECT a FROM t WHERE EXISTS (SELECT * FROM u", {23012, 23064}, "u"},
      {"SELECT a FROM t WHERE (a = 1", {23012, 23064}, "1"},
      {"SELECT COUNT * FROM t", {23011, 23064}, "COUNT"},
      {"SELECT SUM(DISTINCT a + 1) FROM t", {23012, 23064}, "a"},
      {"SELECT " + std::string(41, '1') + " FROM t", {23047}, ""},
      {"SELECT a FROM t WHERE a = 'x' || 'y'", {23004}, ""},
      // The token after DATE, TIME, TIMESTAMP, d, t and ts must carry a text.
      {"SELECT DATE FROM t", {23009, 23064}, "DATE"},
      {"SELECT a FROM t WHERE a = TIME ?", {23009, 23064}, "TIME"},
      {"SELECT {d FROM} FROM t", {23009, 23064}, "DATE"},
      {"SELECT {ts -1} FROM t", {23009, 23064}, "TIMESTAMP"},
      // Escape clauses: the keywords are lower case only.
      {"SELECT {D '2001-12-31'} FROM t", {23009, 23064}, "{"},
      {"SELECT {FN UCASE(a)} FROM t", {23009, 23064}, "{"},
      {"SELECT {x} FROM t", {23009, 23064}, "{"},
      {"SELECT {5} FROM t", {23009, 23064}, "{"},
      {"SELECT {d '2001-12-31' *)-- FROM t", {23009, 23064}, "2001-12-31"},
      {"SELECT --(*vendor(Microsoft),product(ODBC) d '2001-12-31'} FROM t", {23009, 23064}, "2001-12-31"},
      {"SELECT --(*vendor(Microsoft) product(ODBC) fn UCASE(a)*)-- FROM t", {23064}, ""},
      {"SELECT {fn INSERT(a, 1, 2, 'x')} FROM t", {23055}, ""},
      {"SELECT {fn FOO(a)} FROM t", {23055}, ""},
      {"SELECT {fn SQL_CHAR(a)} FROM t", {23055}, ""},
      {"SELECT {fn CHAR} FROM t", {23008, 23064}, "CHAR"},
      {"SELECT {fn USER} FROM t", {23008, 23064}, "USER"},
      {"SELECT {fn UCASE a} FROM t", {23011, 23064}, "UCASE"},
      {"SELECT {fn UCASE(a b)} FROM t", {23012, 23064}, "a"},
      {"SELECT {fn CONVERT(a)} FROM t", {23038, 23064}, "a"},
      {"SELECT {fn CONVERT(a, SQL_BIT)} FROM t", {23030}, ""},
      {"SELECT {fn CONVERT(a, 5)} FROM t", {23030}, ""},
      {"SELECT {fn CONVERT(a, SQL_CHAR, 1)} FROM t", {23012, 23064}, "SQL_CHAR"},
      {"SELECT {fn TIMESTAMPADD(1, 1, d)} FROM t", {23066}, ""},
      {"SELECT {fn TIMESTAMPDIFF(SQL_CHAR, d, e)} FROM t", {23066}, ""},
      // Lexical errors surface as they are met.
      {"SELECT a#b FROM t", {23004}, ""},
      {"SELECT a FROM t -- comment", {23004}, ""},
      {"SELECT 0x1F FROM t", {23005, 23064}, "SELECT"},
      {"0x1F", {23005, 23064}, "<<<0000>>>"},
      // Data definition
      {"CREATE TABLE select (a INTEGER)", {23010, 23064}, "TABLE"},
      {"CREATE TABLE t a INTEGER", {23011, 23064}, "t"},
      {"CREATE TABLE t (PRIMARY KEY (a))", {23056}, ""},
      {"CREATE TABLE t (a INTEGER, UNIQUE (a))", {23056}, ""},
      {"CREATE TABLE t (CHECK (a > 1))", {23056}, ""},
      {"CREATE TABLE t (FOREIGN KEY (a) REFERENCES u)", {23056}, ""},
      {"CREATE TABLE t (a CHAR(5) NOT NULL DEFAULT 'x')", {23051}, ""},
      {"CREATE TABLE t (a INTEGER CHECK (a > 1) UNIQUE)", {23051}, ""},
      {"CREATE TABLE t (a FLOAT(10))", {23051}, ""},
      {"CREATE TABLE t (a INTEGER NOT x)", {23044}, ""},
      {"CREATE TABLE t (a INTEGER PRIMARY a)", {23050}, ""},
      {"CREATE TABLE t (a INTEGER CHECK a > 1)", {23011, 23064}, "CHECK"},
      {"CREATE TABLE t (a INTEGER CHECK (a > 1)", {23051}, ""},
      {"CREATE TABLE t (a INTEGER CHECK (a > 1 b))", {23012, 23064}, "1"},
      {"CREATE TABLE t (a INTEGER DEFAULT b)", {23009, 23064}, "DEFAULT"},
      {"CREATE TABLE t (a CHARACTER)", {23011, 23064}, "CHARACTER"},
      {"CREATE TABLE t (a CHARACTER VARYING)", {23011, 23064}, "VARYING"},
      {"CREATE TABLE t (a CHAR(x))", {23029}, ""},
      {"CREATE TABLE t (a DECIMAL(10, x))", {23029}, ""},
      {"CREATE TABLE t (a DECIMAL(10, 2)", {23051}, ""},
      {"CREATE TABLE t (a DECIMAL(10 2))", {23012, 23064}, "10"},
      {"CREATE TABLE t (a DOUBLE)", {23052}, ""},
      {"CREATE TABLE t (a RICHTEXT)", {23030}, ""},
      {"CREATE TABLE t (a BINARY)", {23030}, ""},
      {"CREATE TABLE t (a VARBIN)", {23030}, ""},
      {"CREATE TABLE t (a LONG TEXT)", {23030}, ""},
      {"CREATE INDEX i t (a)", {23024}, ""},
      {"CREATE UNIQUE i ON t (a)", {23049}, ""},
      {"CREATE INDEX i ON t a", {23011, 23064}, "t"},
      {"CREATE INDEX i ON t (a b)", {23040}, ""},
      {"CREATE INDEX i ON t (a DESC b)", {23038, 23064}, "DESC"},
      {"CREATE VIEW v SELECT a FROM t", {23026}, ""},
      {"CREATE VIEW v AS a", {23027}, ""},
      {"CREATE VIEW v AS SELECT a FROM t UNION SELECT a FROM u", {23039}, ""},
      {"CREATE VIEW v AS SELECT a FROM t ORDER BY a", {23039}, ""},
      {"CREATE SYNONYM s FOR t", {23025}, ""},
      {"DROP COLUMN x", {23025}, ""},
      {"ALTER VIEW v ADD x INTEGER", {23032}, ""},
      {"ALTER TABLE t x INTEGER", {23033}, ""},
      {"ALTER TABLE t ADD COLUMN x INTEGER", {23010, 23064}, "ADD"},
      {"ALTER TABLE t ADD (x INTEGER y CHAR)", {23038, 23064}, "INTEGER"},
  };
  // Collects each id that the rows below produced, for the check of the message table at the end.
  std::map<SQLINTEGER, bool> met;
  for (const Row& r : rows) {
    Parsed p = Parse(r.sql);
    // A refused text must give no tree at all, not a partial one.
    EXPECT_EQ(p.root, nullptr) << r.sql;
    // Ends the whole test at the first row with other records, so the rows after it don't run.
    // Past this line ids and records are known to line up with the row.
    ASSERT_EQ(p.ids, r.ids) << r.sql;
    for (size_t i = 0; i < p.records.size(); ++i) {
      met[p.ids[i]] = true;
      // The first record is expected without an insert and the second with nearText. That holds
      // for the vendor row whose only record is 23064 as well: its insert is expected to be empty,
      // so the message ends in near ''.
      ExpectRecord(p.records[i], p.ids[i], i == 0 ? "" : r.nearText, r.sql);
    }
  }
  // Too long for the connection's MaxVarcharLen.
  statement()->connection->settings.maxVarcharLen = 10;
  // Eleven characters against a limit of 10, one more than the longest string
  // ValuesLiteralsAndAggregates accepts. The token before the string is the equals sign, hence the
  // insert checked below.
  Parsed p = Parse("SELECT a FROM t WHERE a = '01234567890'");
  ASSERT_EQ(p.ids, (std::vector<SQLINTEGER>{23045, 23064}));
  ExpectRecord(p.records[1], 23064, "=", "MaxVarcharLen");

  // Every message of the parser was met (23003 and 23054 have tests of their own).
  for (const auto& message : Messages()) {
    if (message.first == 23003 || message.first == 23054) continue;
    // The ids of the parse just above are not added to met, so 23045 counts as exercised through
    // the row with ESCAPE 'ab'.
    EXPECT_TRUE(met.count(message.first)) << message.first << " is not exercised";
  }
}

// ============================================================================ limits


// Runs the work on a thread with a 1 MiB stack, the size the engine's worker gets (the
// sanitizer build's larger frames fit too).
void OnSmallStack(const std::function<void()>& work) {
  // 1u << 20 is 1048576 bytes.
  const SIZE_T size = 1u << 20;
  struct Thunk {
    // CreateThread takes a plain function with this calling convention, not a std::function, so
    // the work travels as the thread's parameter and is called through a pointer here.
    static DWORD WINAPI Run(LPVOID parameter) {
      (*static_cast<const std::function<void()>*>(parameter))();
      return 0;
    }
  };
  // With this flag the size is the stack's reservation. Without it the size would only set the
  // initial commit, the reservation could be the executable's larger default, and an overflow at 1
  // MiB would go unnoticed. The const_cast is needed for the LPVOID parameter; Run casts it back
  // to const.
  HANDLE thread = CreateThread(nullptr, size, &Thunk::Run, const_cast<std::function<void()>*>(&work),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(thread, nullptr);
  // The work is passed by pointer and captures locals of the test by reference, so this function
  // must not return before the thread has ended. The wait also makes the results it wrote readable
  // without a lock.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// Nesting ends in 23054 at the depth bound, whatever nests, and never runs out of stack: the
// deepest nesting the bound lets through parses on a 1 MiB stack too.
TEST_F(ParserTest, DeepNestingEndsInTooManyExpressions) {
  using Builder = std::function<std::string(int)>;
  // Each builder gives a text with n levels of one construct: "parentheses" with 2 gives ((a =
  // 1)), and "EXISTS in select lists" with 1 gives SELECT (EXISTS (SELECT a FROM t)) FROM t.
  // atLeast is a floor for the depth that must still parse, not the bound itself. The signs are
  // written with a space after each one, since two hyphens in a row are not read as two minus
  // signs.
  struct Shape { const char* name; Builder sql; int atLeast; } shapes[] = {
      {"parentheses", [](int n) { return "SELECT a FROM t WHERE " + Repeat("(", n) + "a = 1" + Repeat(")", n); }, 60},
      {"query parentheses",
       [](int n) { return "SELECT a FROM t UNION " + Repeat("(", n) + "SELECT a FROM t" + Repeat(")", n); }, 200},
      {"NOT", [](int n) { return "SELECT a FROM t WHERE " + Repeat("NOT ", n) + "a = 1"; }, 200},
      {"signs", [](int n) { return "SELECT " + Repeat("- ", n) + "a FROM t"; }, 200},
      {"literal signs", [](int n) { return "SELECT a FROM t WHERE a IN (" + Repeat("- ", n) + "1)"; }, 200},
      {"functions", [](int n) { return "SELECT " + Repeat("{fn UCASE(", n) + "a" + Repeat(")}", n) + " FROM t"; }, 60},
      {"aggregates", [](int n) { return "SELECT " + Repeat("SUM(", n) + "a" + Repeat(")", n) + " FROM t"; }, 60},
      {"subqueries",
       [](int n) { return "SELECT a FROM t WHERE " + Repeat("a IN (SELECT a FROM t WHERE ", n) + "a = 1" + Repeat(")", n); },
       20},
      {"EXISTS in select lists",
       [](int n) { return Repeat("SELECT (EXISTS (", n) + "SELECT a FROM t" + Repeat(")) FROM t", n); }, 20},
  };
  for (const Shape& shape : shapes) {
    // Stays 0 if even one level is refused, which fails the comparison with atLeast.
    int deepest = 0;
    std::vector<SQLINTEGER> beyond, farBeyond;
    OnSmallStack([&] {
      // Goes up one level at a time, so the deepest accepted text is itself parsed on the small
      // stack; that is the case that uses the most of it. The 5000 only ends the loop when no
      // bound is met, and then beyond stays empty and fails its check.
      for (int n = 1; n < 5000; ++n) {
        Parsed p = Parse(shape.sql(n), false);
        if (!p.ids.empty()) {
          beyond = p.ids;
          // Leaves before deepest is updated, so deepest keeps the last depth that was accepted.
          break;
        }
        deepest = n;
      }
      // Far past the bound the result has to be the same single record: the parser must stop at
      // its bound and not go on into the remaining levels.
      farBeyond = Parse(shape.sql(20000), false).ids;
    });
    // The checks run on the test's own thread, from the locals the worker filled in.
    EXPECT_GE(deepest, shape.atLeast) << shape.name;
    EXPECT_EQ(beyond, (std::vector<SQLINTEGER>{23054})) << shape.name;
    EXPECT_EQ(farBeyond, (std::vector<SQLINTEGER>{23054})) << shape.name;
    // The worker kept only the ids, so the text is parsed once more, on this thread, to compare
    // the state and message of the record.
    if (!beyond.empty()) ExpectRecord(Parse(shape.sql(20000), false).records[0], 23054, "", shape.name);
  }
}

// Long texts end in the node limit (23054 through the common recovery point) or are accepted.
TEST_F(ParserTest, LongTextsEndInTheirLimits) {
  // The refused rows need enough repeats to fill the node arena. By the printed form a condition
  // "a = 1 AND" costs 7 nodes, so 1000 of them make about 7000; an IN member costs one, so 3000
  // are used there; a select item costs 4, and the 401 accepted ones come to about 1600. Raising
  // the arena's size means raising these counts. The row of 120000 blanks shows that length alone
  // is no limit, since blanks make no nodes.
  struct Row { std::string sql; std::vector<SQLINTEGER> ids; } rows[] = {
      {"SELECT " + Repeat("a, ", 3000) + "a FROM t", {23054}},
      {"SELECT a FROM t WHERE a IN (" + Repeat("1, ", 3000) + "1)", {23054}},
      {"SELECT " + Repeat("a + ", 3000) + "a FROM t", {23054}},
      {"SELECT a FROM t WHERE " + Repeat("a = 1 AND ", 1000) + "a = 1", {23054}},
      {"INSERT INTO t VALUES (" + Repeat("'x', ", 3000) + "'x')", {23054}},
      {Repeat(" ", 60000) + "SELECT a FROM t" + Repeat(" ", 60000), {}},
      {"SELECT " + Repeat("a, ", 400) + "a FROM t", {}},
  };
  for (const Row& r : rows) {
    std::vector<SQLINTEGER> ids;
    // The chains of "+" and AND give trees thousands of levels deep on the left side, so these
    // texts run on the small stack too. The depth bound and the full arena both post 23054, and
    // the ids alone don't tell which of them ended a text.
    OnSmallStack([&] { ids = Parse(r.sql, false).ids; });
    // Only the first 60 characters go into the failure message, as the texts run to thousands of
    // characters.
    EXPECT_EQ(ids, r.ids) << r.sql.substr(0, 60);
  }
}

}  // namespace
