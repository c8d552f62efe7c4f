// The optimizer against a real database: every statement is parsed and checked on a connected
// statement, then planned, and its plan (blocks, tables in join order, scan methods, the
// evaluation modes and predicate kinds of subqueries, the ORDER BY item count, the need of a
// temporary database) is compared with one worked out by hand from the statement and the
// design below. Rewritten subqueries are compared as trees.
#include "engine/compiler/optimizer.h"

#include <functional>
#include <string>
#include <vector>

#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/e2e/check_fixture.h"
#include "tests/support/plan_printer.h"
#include "tests/support/tree_printer.h"

namespace e2e {
namespace {

// Orders and Customer share a Phone field; Reply is a response form.
const char kShopDb[] =
    "title Shop\n"
    "form Orders\n"
    "  field Item text\n"
    "  field Qty number\n"
    "  field Phone text\n"
    "form Customer\n"
    "  field Name text\n"
    "  field Phone text\n"
    "form Reply\n"
    "  type response\n"
    "  field Body text\n";

struct Planned {
  bool checked = false;
  int16_t result = 0;
  std::vector<Record> records;
  std::string plan;
  TreeNode* root = nullptr;
};

class OptimizerTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("shop.qxd", kShopDb);
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_ + connectExtra_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (statement()) {
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* statement() { return StatementOf(stmt); }

 public:
  // Parses, checks and plans the text as SQLPrepare does, with the common recovery point armed.
  Planned Plan(const std::string& sql) {
    Planned out;
    Outcome checked = ParseAndCheck(stmt, sql, &text_);
    out.root = checked.root;
    if (!checked.checked) {
      out.records = checked.records;
      ADD_FAILURE() << sql << ": not checked: " << checked.notBuilt;
      return out;
    }
    out.checked = true;
    StatementBlock* s = statement();
    RunArmed(RP_COMMON, [&] { out.result = OptimizeStatement(s); });
    out.records = Records(nullptr, nullptr, stmt);
    if (out.result == 0) out.plan = PrintPlan(s);
    // The plan pools are unlocked on every way out.
    EXPECT_EQ(s->plan16.lockCount + s->plan17.lockCount, 0) << sql;
    EXPECT_EQ(s->plan16.base, nullptr) << sql;
    EXPECT_EQ(s->plan17.base, nullptr) << sql;
    return out;
  }

  static std::string Describe(const Planned& out) {
    std::string text;
    for (const Record& r : out.records)
      text += std::to_string(r.native) + " " + r.state + " " + r.text + "; ";
    return text;
  }

 protected:
  static std::string db_;
  static std::string connectExtra_;
  std::string text_;
  HSTMT stmt = nullptr;
};

std::string OptimizerTest::db_;
std::string OptimizerTest::connectExtra_;

struct PlanCase {
  const char* sql;
  const char* plan;
};

void ExpectPlans(OptimizerTest* test, const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Planned out = test->Plan(c.sql);
    ASSERT_TRUE(out.checked);
    ASSERT_EQ(out.result, 0) << OptimizerTest::Describe(out);
    EXPECT_TRUE(out.records.empty()) << OptimizerTest::Describe(out);
    EXPECT_EQ(out.plan, c.plan);
  }
}

TEST_F(OptimizerTest, SelectsReadEveryTableByAScanInFromOrder) {
  const std::vector<PlanCase> cases = {
      {"SELECT Item FROM Orders", "block 0: Orders scan\n"},
      {"SELECT COUNT(*) FROM Orders", "block 0: Orders scan\n"},
      // joins keep the FROM order, whichever way the condition runs
      {"SELECT o.Item, c.Name FROM Orders o, Customer c WHERE o.Phone = c.Phone",
       "block 0: o scan, c scan\n"},
      {"SELECT o.Item FROM Customer c, Orders o, Reply r WHERE c.Phone = o.Phone AND "
       "r.Body = o.Item OR o.Qty > 1",
       "block 0: c scan, o scan, r scan\n"},
      {"SELECT o.Item FROM {oj Orders o LEFT OUTER JOIN Customer c ON o.Phone = c.Phone}",
       "block 0: o scan, c scan\n"},
      // a self-join
      {"SELECT a.Item FROM Orders a, Orders b WHERE a.Qty < b.Qty", "block 0: a scan, b scan\n"},
      // DISTINCT, GROUP BY and DISTINCT aggregates need the temporary database
      {"SELECT DISTINCT Item FROM Orders", "block 0 distinct: Orders scan\ntemporary database\n"},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item",
       "block 0 group by 1: Orders scan\ntemporary database\n"},
      {"SELECT COUNT(DISTINCT Qty) FROM Orders",
       "block 0 distinct aggregates 1: Orders scan\ntemporary database\n"},
      {"SELECT COUNT(DISTINCT o.Qty) FROM Orders o, Customer c",
       "block 0 distinct aggregates 1: o scan, c scan\ntemporary database\n"},
      // ORDER BY, by name, by number, by a column not selected
      {"SELECT Item, Qty FROM Orders ORDER BY Qty",
       "block 0: Orders scan\norder by 1\ntemporary database\n"},
      {"SELECT Item, Qty FROM Orders ORDER BY 2 DESC, 1",
       "block 0: Orders scan\norder by 2\ntemporary database\n"},
      {"SELECT Item FROM Orders ORDER BY Qty",
       "block 0: Orders scan\norder by 1\ntemporary database\n"},
      // a DISTINCT select list or the GROUP BY list that delivers the order leaves no sort
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Item",
       "block 0 distinct: Orders scan\ntemporary database\n"},
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Item, Qty",
       "block 0 distinct: Orders scan\ntemporary database\n"},
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Item DESC",
       "block 0 distinct: Orders scan\norder by 1\ntemporary database\n"},
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Qty",
       "block 0 distinct: Orders scan\norder by 1\ntemporary database\n"},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item ORDER BY Item",
       "block 0 group by 1: Orders scan\ntemporary database\n"},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item ORDER BY 2",
       "block 0 group by 1: Orders scan\norder by 1\ntemporary database\n"},
      // UNION: the members are outermost blocks of their UnionEntry; the first member's block
      // and table start each union
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer",
       "block 0 union 0: Orders scan\nblock 1 union 0 mode 1: Customer scan\n"
       "union 0: block 0 table 0 distinct\ntemporary database\n"},
      {"SELECT Item FROM Orders UNION ALL SELECT Name FROM Customer ORDER BY 1",
       "block 0 union 0: Orders scan\nblock 1 union 0 mode 1: Customer scan\n"
       "union 0: block 0 table 0\norder by 1\ntemporary database\n"},
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer UNION ALL SELECT Body FROM Reply",
       "block 0 union 1: Orders scan\nblock 1 union 1 mode 1: Customer scan\n"
       "block 2 union 0 mode 1: Reply scan\n"
       "union 0: block 0 table 0\nunion 1: block 0 table 0 distinct\ntemporary database\n"},
  };
  ExpectPlans(this, cases);
}

TEST_F(OptimizerTest, SubqueriesGetBlocksWithTheirPredicateAndMode) {
  // Mode 1: no table of the block is joined with a table placed before it; mode 3: one is
  // joined with a table of an enclosing block, so the block depends on the outer row.
  const std::vector<PlanCase> cases = {
      {"SELECT Item FROM Orders WHERE Phone IN (SELECT Phone FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 IN mode 1: Customer scan\n"},
      {"SELECT Item FROM Orders WHERE NOT (Phone IN (SELECT Phone FROM Customer))",
       "block 0: Orders scan\nblock 1 in 0 NOT mode 1: Customer scan\n"},
      {"SELECT o.Item FROM Orders o WHERE EXISTS (SELECT * FROM Customer c WHERE c.Phone = "
       "o.Phone)",
       "block 0: o scan\nblock 1 in 0 EXISTS mode 3: c scan\n"},
      {"SELECT o.Item FROM Orders o WHERE NOT EXISTS (SELECT c.Name FROM Customer c WHERE "
       "c.Phone = o.Phone)",
       "block 0: o scan\nblock 1 in 0 EXISTS mode 3: c scan\n"},
      {"SELECT Item FROM Orders WHERE EXISTS (SELECT * FROM Reply)",
       "block 0: Orders scan\nblock 1 in 0 EXISTS mode 1: Reply scan\n"},
      // basic comparisons
      {"SELECT Item FROM Orders WHERE Qty > (SELECT AVG(Qty) FROM Orders x)",
       "block 0: Orders scan\nblock 1 in 0 GT mode 1: x scan\n"},
      {"SELECT o.Item FROM Orders o WHERE o.Phone = (SELECT c.Phone FROM Customer c WHERE "
       "c.Name = o.Item)",
       "block 0: o scan\nblock 1 in 0 EQ mode 3: c scan\n"},
      // quantified comparisons: = ANY becomes IN, <> ALL NOT IN, the orderings compare with
      // MIN or MAX; the single item then joins the subquery with the outer column
      {"SELECT Item FROM Orders WHERE Item = ANY (SELECT Name FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 IN mode 3: Customer scan\n"},
      {"SELECT Item FROM Orders WHERE Item <> ALL (SELECT Name FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 NOT mode 3: Customer scan\n"},
      {"SELECT Item FROM Orders WHERE Item <> ANY (SELECT Name FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 ANY mode 3: Customer scan\n"},
      {"SELECT Item FROM Orders WHERE Qty > ALL (SELECT Qty FROM Orders x)",
       "block 0: Orders scan\nblock 1 in 0 ALL mode 1: x scan\n"},
      {"SELECT Item FROM Orders WHERE Qty <= SOME (SELECT Qty FROM Orders x)",
       "block 0: Orders scan\nblock 1 in 0 ANY mode 1: x scan\n"},
      {"SELECT Item FROM Orders WHERE Qty = ALL (SELECT 5 FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 ALL mode 1: Customer scan\n"},
      // = ALL moves the comparison into the subquery, whose clashing table is renamed
      {"SELECT o.Item FROM Orders o WHERE o.Qty = ALL (SELECT o.Qty FROM Orders o)",
       "block 0: o scan\nblock 1 in 0 ALL mode 3: $SQLAA0 scan\n"},
      // a subquery in a subquery: each block is enclosed by the one it stands in
      {"SELECT o.Item FROM Orders o WHERE o.Phone IN (SELECT c.Phone FROM Customer c WHERE "
       "EXISTS (SELECT * FROM Reply r WHERE r.Body = c.Name))",
       "block 0: o scan\nblock 1 in 0 IN mode 1: c scan\nblock 2 in 1 EXISTS mode 3: r scan\n"},
      // a block that reads an outer column outside a plain join is still evaluated per outer
      // row: through an expression, or through a subquery of its own
      {"SELECT o.Item FROM Orders o WHERE o.Qty > (SELECT AVG(x.Qty) FROM Orders x WHERE "
       "x.Item = {fn UCASE(o.Item)})",
       "block 0: o scan\nblock 1 in 0 GT mode 3: x scan\n"},
      {"SELECT o.Item FROM Orders o WHERE o.Phone IN (SELECT c.Phone FROM Customer c WHERE "
       "EXISTS (SELECT * FROM Reply r WHERE r.Body = o.Item))",
       "block 0: o scan\nblock 1 in 0 IN mode 3: c scan\nblock 2 in 1 EXISTS mode 3: r scan\n"},
      // two subqueries side by side, in a UNION member and in HAVING
      {"SELECT Item FROM Orders WHERE Phone IN (SELECT Phone FROM Customer) OR Item IN "
       "(SELECT Body FROM Reply)",
       "block 0: Orders scan\nblock 1 in 0 IN mode 1: Customer scan\n"
       "block 2 in 0 IN mode 1: Reply scan\n"},
      {"SELECT Item FROM Orders UNION SELECT Name FROM Customer c WHERE EXISTS (SELECT * FROM "
       "Reply r WHERE r.Body = c.Name)",
       "block 0 union 0: Orders scan\nblock 1 union 0 mode 1: c scan\n"
       "block 2 in 1 union 0 EXISTS mode 3: r scan\n"
       "union 0: block 0 table 0 distinct\ntemporary database\n"},
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item HAVING COUNT(*) > (SELECT COUNT(*) "
       "FROM Reply)",
       "block 0 group by 1: Orders scan\nblock 1 in 0 GT mode 1: Reply scan\n"
       "temporary database\n"},
  };
  ExpectPlans(this, cases);
}

TEST_F(OptimizerTest, DataChangesPlanTheirTargetAndTheirSubqueries) {
  const std::vector<PlanCase> cases = {
      {"DELETE FROM Orders WHERE Phone IN (SELECT Phone FROM Customer)",
       "block 0: Orders scan\nblock 1 in 0 IN mode 1: Customer scan\n"},
      {"DELETE FROM Orders", "block 0: Orders scan\n"},
      {"UPDATE Orders SET Qty = 1 WHERE EXISTS (SELECT * FROM Customer c WHERE c.Phone = "
       "Orders.Phone)",
       "block 0: Orders scan\nblock 1 in 0 EXISTS mode 3: c scan\n"},
      {"UPDATE Orders o SET Qty = 2 WHERE o.Item NOT IN (SELECT Name FROM Customer)",
       "block 0: o scan\nblock 1 in 0 NOT mode 1: Customer scan\n"},
      {"INSERT INTO Orders (Item) VALUES ('x')", "block 0: Orders scan\n"},
      {"INSERT INTO Orders (Item, Qty) SELECT Name, 1 FROM Customer WHERE Phone IN (SELECT "
       "Body FROM Reply)",
       "block 0: Orders scan\nblock 1 in 0 mode 1: Customer scan\n"
       "block 2 in 1 IN mode 1: Reply scan\n"},
  };
  ExpectPlans(this, cases);
}

TEST_F(OptimizerTest, ColumnUsesRecordWhatEachClauseNeeds) {
  const std::vector<PlanCase> cases = {
      // an equality join of plain columns: join uses, partners both ways; a restriction
      {"SELECT a.Item FROM Orders a, Customer b WHERE a.Phone = b.Phone AND a.Qty = 5",
       "a: F(b) S(Item) W(Qty:EQ) J(Phone:EQ) partners b(Phone:EQ)\n"
       "b: F(a) J(Phone:EQ) partners a(Phone:EQ)\n"},
      // under an OR only the partners are recorded
      {"SELECT a.Item FROM Orders a, Customer b WHERE a.Phone = b.Phone OR a.Qty = 5",
       "a: F(b) S(Item) partners b()\nb: F(a) partners a()\n"},
      {"SELECT a.Item FROM Orders a, Customer b WHERE a.Phone <> b.Phone",
       "a: F(b) S(Item) partners b()\nb: F(a) partners a()\n"},
      {"SELECT Item FROM Orders WHERE 5 < Qty", "Orders: S(Item NoteID) W(Qty:LT)\n"},
      // GROUP BY; a HAVING over aggregates restricts no column
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item HAVING COUNT(*) > 1",
       "Orders: S(Item) G(Item)\n"},
      // ORDER BY, unless the DISTINCT list delivers it
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Item", "Orders: S(Item Qty)\n"},
      {"SELECT DISTINCT Item, Qty FROM Orders ORDER BY Item DESC",
       "Orders: S(Item Qty) O(Item:D)\n"},
      {"SELECT Item, Qty FROM Orders ORDER BY 2", "Orders: S(Item Qty) O(Qty:A)\n"},
      // a correlated subquery joins its table with the outer one
      {"SELECT o.Item FROM Orders o WHERE EXISTS (SELECT * FROM Customer c WHERE c.Phone = "
       "o.Phone)",
       "o: F(c) S(Item) J(Phone:EQ) partners c(Phone:EQ)\n"
       "c: F(o) J(Phone:EQ) partners o(Phone:EQ)\n"},
      // NoteID = NoteRef between a document form and a response form links the two, either
      // way round; between two document forms it does not
      {"SELECT p.Item FROM Orders p, Reply r WHERE p.NoteID = r.NoteRef",
       "p: F(r) S(Item) partners r() child r\nr: F(p) partners p() parent p\n"},
      {"SELECT p.Item FROM Orders p, Reply r WHERE r.NoteRef = p.NoteID",
       "p: F(r) S(Item) partners r() child r\nr: F(p) partners p() parent p\n"},
      {"SELECT p.Item FROM Orders p, Customer c WHERE p.NoteID = c.NoteRef",
       "p: F(c) S(Item) partners c()\nc: F(p) partners p()\n"},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Planned out = Plan(c.sql);
    ASSERT_EQ(out.result, 0) << Describe(out);
    EXPECT_EQ(PrintColumnLists(statement()), c.plan);
  }
  // An OR anywhere in the conditions is noted.
  EXPECT_EQ(Plan("SELECT Item FROM Orders WHERE Qty = 1 OR Qty = 2").result, 0);
  EXPECT_EQ(statement()->plan.orMark, 1u);
  EXPECT_EQ(Plan("SELECT Item FROM Orders WHERE Qty = 1").result, 0);
  EXPECT_EQ(statement()->plan.orMark, 0u);
}

// The condition of the outermost block, printed.
std::string WhereTree(StatementBlock* s, TreeNode* root) {
  TreeNode* spec = GetChildNode(root, 1);
  return PrintTree(s, GetChildNode(GetChildNode(spec, 3), 1));
}

std::string N(const std::string& name, std::initializer_list<std::string> children = {}) {
  if (children.size() == 0) return name;
  std::string text = "(" + name;
  for (const std::string& child : children) text += " " + child;
  return text + ")";
}
std::string Id(const std::string& name) { return "IDENTIFIER:\"" + name + "\""; }
std::string Ref(const std::string& table, const std::string& column) {
  return N("COLUMN_REF", {N("TABLE_NAME", {Id(table)}), N("COLUMN_NAME", {Id(column)})});
}
std::string VE(const std::string& value) { return N("VALUE_EXPR", {value}); }
std::string Zero() { return VE("INTEGER_LITERAL:\"0\""); }
std::string From(const std::string& table, const std::string& alias = "") {
  return N("FROM", {N("TABLE_REF", {N("TABLE_NAME", {Id(table)}),
                                    alias.empty() ? "CORRELATION_NAME"
                                                  : N("CORRELATION_NAME", {Id(alias)})})});
}
std::string Items(std::initializer_list<std::string> values) {
  std::string items = "(SELECT_ITEMS";
  for (const std::string& v : values) items += " " + N("SELECT_ITEM", {VE(v)});
  return N("SELECT_LIST", {N("ALL_ROWS", {items + ")"})});
}
std::string Spec(const std::string& from, const std::string& items, const std::string& where) {
  return N("QUERY_SPEC", {from, items, where, "GROUP_BY", "HAVING"});
}
const std::string kCountStar = N("COUNT", {"STAR"});

TEST_F(OptimizerTest, SubqueriesAreRewrittenBeforeTheyArePlanned) {
  struct Case {
    const char* sql;
    std::string where;
  };
  const std::string phones = N("WHERE", {N("EQ", {VE(Ref("c", "Phone")), VE(Ref("o", "Phone"))})});
  const Case cases[] = {
      // EXISTS compares 0 with a count of the rows; NOT EXISTS asks for none
      {"SELECT o.Item FROM Orders o WHERE EXISTS (SELECT * FROM Customer c WHERE c.Phone = "
       "o.Phone)",
       N("LT", {Zero(), Spec(From("Customer", "c"), Items({kCountStar}), phones)})},
      {"SELECT o.Item FROM Orders o WHERE NOT EXISTS (SELECT * FROM Customer c WHERE c.Phone = "
       "o.Phone)",
       N("EQ", {Zero(), Spec(From("Customer", "c"), Items({kCountStar}), phones)})},
      // whatever the subquery selects, the rows are counted: a selected NULL still is a row
      {"SELECT o.Item FROM Orders o WHERE EXISTS (SELECT c.Name, c.Phone FROM Customer c WHERE "
       "c.Phone = o.Phone)",
       N("LT", {Zero(), Spec(From("Customer", "c"), Items({kCountStar}), phones)})},
      {"SELECT o.Item FROM Orders o WHERE EXISTS (SELECT DISTINCT c.Name FROM Customer c WHERE "
       "c.Phone = o.Phone)",
       N("LT", {Zero(), Spec(From("Customer", "c"), Items({kCountStar}), phones)})},
      // = ANY is IN; <> ALL is NOT IN
      {"SELECT Item FROM Orders WHERE Item = ANY (SELECT Name FROM Customer)",
       N("IN", {VE(Ref("Orders", "Item")),
                Spec(From("Customer"), Items({Ref("Customer", "Name")}), "WHERE")})},
      {"SELECT Item FROM Orders WHERE Item <> ALL (SELECT Name FROM Customer)",
       N("NOT", {N("IN", {VE(Ref("Orders", "Item")),
                          Spec(From("Customer"), Items({Ref("Customer", "Name")}), "WHERE")})})},
      // <> ANY keeps its quantifier
      {"SELECT Item FROM Orders WHERE Item <> ANY (SELECT Name FROM Customer)",
       N("NE", {VE(Ref("Orders", "Item")),
                N("ANY", {Spec(From("Customer"), Items({Ref("Customer", "Name")}), "WHERE")})})},
      // orderings compare with the subquery's MAX or MIN
      {"SELECT Item FROM Orders WHERE Qty > ALL (SELECT Qty FROM Orders x)",
       N("GT", {VE(Ref("Orders", "Qty")),
                Spec(From("Orders", "x"),
                     Items({N("MAX", {N("ALL_ROWS", {VE(Ref("x", "Qty"))})})}), "WHERE")})},
      {"SELECT Item FROM Orders WHERE Qty < ANY (SELECT Qty FROM Orders x)",
       N("LT", {VE(Ref("Orders", "Qty")),
                Spec(From("Orders", "x"),
                     Items({N("MAX", {N("ALL_ROWS", {VE(Ref("x", "Qty"))})})}), "WHERE")})},
      {"SELECT Item FROM Orders WHERE Qty !< ANY (SELECT Qty FROM Orders x)",
       N("NOT_LT", {VE(Ref("Orders", "Qty")),
                    Spec(From("Orders", "x"),
                         Items({N("MIN", {N("ALL_ROWS", {VE(Ref("x", "Qty"))})})}), "WHERE")})},
      // with GROUP BY the quantifier stays
      {"SELECT Item FROM Orders WHERE Qty > ALL (SELECT x.Qty FROM Orders x GROUP BY x.Qty)",
       N("GT", {VE(Ref("Orders", "Qty")),
                N("ALL", {N("QUERY_SPEC", {From("Orders", "x"), Items({Ref("x", "Qty")}), "WHERE",
                                           N("GROUP_BY", {Ref("x", "Qty")}), "HAVING"})})})},
      // = ALL: no row differs. The inner o gets a generated alias so that o.Qty still names
      // the outer table once the comparison stands inside.
      {"SELECT o.Item FROM Orders o WHERE o.Qty = ALL (SELECT o.Qty FROM Orders o WHERE o.Item "
       "= 'k')",
       N("EQ", {Zero(),
                Spec(From("Orders", "$SQLAA0"), Items({kCountStar}),
                     N("WHERE",
                       {N("AND", {N("EQ", {VE(Ref("$SQLAA0", "Item")), VE("CHAR_LITERAL:\"k\"")}),
                                  N("NE", {VE(Ref("o", "Qty")), VE(Ref("$SQLAA0", "Qty"))})})}))})},
      {"SELECT Item FROM Orders WHERE Qty = ALL (SELECT Qty FROM Orders)",
       N("EQ", {Zero(),
                Spec(From("Orders", "$SQLAA0"), Items({kCountStar}),
                     N("WHERE",
                       {N("NE", {VE(Ref("Orders", "Qty")), VE(Ref("$SQLAA0", "Qty"))})}))})},
      // no clash: nothing is renamed
      {"SELECT Item FROM Orders WHERE Qty = ALL (SELECT x.Qty FROM Orders x)",
       N("EQ", {Zero(), Spec(From("Orders", "x"), Items({kCountStar}),
                             N("WHERE",
                               {N("NE", {VE(Ref("Orders", "Qty")), VE(Ref("x", "Qty"))})}))})},
      // a constant item leaves the quantified comparison
      {"SELECT Item FROM Orders WHERE Qty = ALL (SELECT 5 FROM Customer)",
       N("EQ", {VE(Ref("Orders", "Qty")),
                N("ALL", {Spec(From("Customer"), Items({"INTEGER_LITERAL:\"5\""}), "WHERE")})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Planned out = Plan(c.sql);
    ASSERT_EQ(out.result, 0) << Describe(out);
    EXPECT_EQ(WhereTree(statement(), out.root), c.where);
    EXPECT_EQ(TreeLinkProblems(statement(), out.root), "");
  }
  // The generated aliases count from 0 in each statement.
  Planned out = Plan(
      "SELECT Item FROM Orders WHERE Qty = ALL (SELECT Qty FROM Orders) AND Phone = ALL (SELECT "
      "Phone FROM Orders)");
  ASSERT_EQ(out.result, 0) << Describe(out);
  EXPECT_EQ(out.plan,
            "block 0: Orders scan\nblock 1 in 0 ALL mode 3: $SQLAA0 scan\n"
            "block 2 in 0 ALL mode 3: $SQLAA1 scan\n");
}

TEST_F(OptimizerTest, TheCountOfAnExistsSubqueryTypesAsAnInteger) {
  Planned out = Plan("SELECT Item FROM Orders WHERE EXISTS (SELECT Name FROM Customer)");
  ASSERT_EQ(out.result, 0) << Describe(out);
  TreeNode* where = GetChildNode(GetChildNode(GetChildNode(out.root, 1), 3), 1);
  EXPECT_EQ(PrintTree(statement(), GetChildNode(where, 1), kShowTypes),
            "(VALUE_EXPR@4 INTEGER_LITERAL@4:\"0\")");
  TreeNode* item = GetChildNode(GetSelectItemList(GetChildNode(where, 2)), 1);
  EXPECT_EQ(PrintTree(statement(), item, kShowTypes),
            "(SELECT_ITEM@4 (VALUE_EXPR@4 (COUNT@4 STAR@0)))");
  EXPECT_EQ(GetChildNode(where, 1)->extra & 0xFFFF, 10u);
}

// ---- limits: a registration past its array's room refuses the statement

class SmallPlanTest : public OptimizerTest {
 protected:
  static void SetUpTestSuite() {
    OptimizerTest::SetUpTestSuite();
    connectExtra_ = ";MaxRels=3;MaxSubquery=2";
  }
  static void TearDownTestSuite() {
    connectExtra_.clear();
    OptimizerTest::TearDownTestSuite();
  }
};

TEST_F(SmallPlanTest, ArraysFillExactlyAndOneMoreIsRefused) {
  // MaxRels table references and MaxSubquery blocks fit.
  ExpectPlans(this,
              {{"SELECT a.Item FROM Orders a, Orders b, Orders c",
                "block 0: a scan, b scan, c scan\n"},
               {"SELECT Item FROM Orders UNION SELECT Name FROM Customer",
                "block 0 union 0: Orders scan\nblock 1 union 0 mode 1: Customer scan\n"
                "union 0: block 0 table 0 distinct\ntemporary database\n"}});

  const char* refused[] = {
      // a third block
      "SELECT Item FROM Orders UNION SELECT Name FROM Customer UNION SELECT Body FROM Reply",
      "SELECT Item FROM Orders WHERE EXISTS (SELECT * FROM Customer) AND EXISTS (SELECT * FROM "
      "Reply)",
      // subqueries side by side: never more than three tables in scope, five in the statement
      "SELECT o.Item FROM Orders o WHERE o.Phone IN (SELECT x.Phone FROM Customer x, Customer y) "
      "AND o.Item IN (SELECT a.Name FROM Customer a, Customer b)",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    Planned out = Plan(sql);
    ASSERT_TRUE(out.checked);
    EXPECT_EQ(out.result, -1);
    ASSERT_EQ(out.records.size(), 1u) << Describe(out);
    EXPECT_EQ(out.records[0].native, MSG_INTERNAL_OPTIMIZER_ERROR);
    EXPECT_EQ(out.records[0].text, std::string(kPrefix) + "Internal optimizer error");
  }
  // The statement plans again after a refusal.
  Planned out = Plan("SELECT Item FROM Orders");
  EXPECT_EQ(out.plan, "block 0: Orders scan\n");
}

}  // namespace
}  // namespace e2e
