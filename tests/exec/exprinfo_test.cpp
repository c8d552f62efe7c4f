// Expression analysis on checked and optimized statements of a connected statement, run the
// way the executor runs it: each outermost block's WHERE (and outer-join ON) condition is bound,
// then its select list, then each table's share of the condition is split. The relation
// numbers, the column slots, the aggregate entries and the three condition parts of each table
// are printed and compared with results worked out by hand from the statement; the parameter
// checks are compared with their diagnostics.
#include "engine/exec/exprinfo.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/compiler/optimizer.h"
#include "engine/exec/formulagen.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "tests/e2e/check_fixture.h"
#include "tests/support/tree_printer.h"

namespace e2e {
namespace {

// Orders has a column of each kind the split tells apart; Customer is a join partner.
const char kShopDb[] =
    "title Shop\n"
    "form Orders\n"
    "  field Item text\n"
    "  field Qty number\n"
    "  field Phone text\n"
    "  field Tags text list\n"
    "  field Memo richtext\n"
    "  field Total number computed\n"
    "  default Qty * 2\n"
    "  field Due date\n"
    "  field Stamp timestamp\n"
    "  field At time\n"
    "  field Odd-Name text\n"
    "form Customer\n"
    "  field Name text\n"
    "  field Phone text\n"
    "  field Score number\n";

std::string Kind(uint16_t kind) {
  std::string name = NodeKindName(kind);
  return name.compare(0, 3, "NK_") == 0 ? name.substr(3) : name;
}

// A condition or value with every node's relation number: column references as
// qualifier.column, literals as their text, parameter markers as ?; value wrappers are left
// out (they carry their operand's number).
std::string Rel(StatementBlock* s, TreeNode* n) {
  if (!n) return "-";
  std::string r = "@" + std::to_string(SignedBlockIndex(n));
  if (n->kind == NK_VALUE_EXPR && n->childCount == 1) return Rel(s, GetChildNode(n, 1));
  if (n->kind == NK_COLUMN_REF) {
    const char* q = GetStatementIdentifier(s, GetFirstGrandchildValue(n));
    const char* c = GetStatementIdentifier(s, GetSecondChildValue(n));
    return std::string(q ? q : "?") + "." + (c ? c : "?") + r;
  }
  if (n->kind == NK_PARAMETER) return "?" + r;
  if (n->childCount == 0 && IsLiteralNode(n)) {
    const char* t = GetStatementIdentifier(s, n->firstChild);
    return std::string(t ? t : "") + r;
  }
  if (n->childCount == 0) return Kind(n->kind) + r;
  std::string out = "(" + Kind(n->kind) + r;
  Children children(n);
  while (TreeNode* child = children.Next()) out += " " + Rel(s, child);
  return out + ")";
}

// A condition part without the numbers.
std::string Part(StatementBlock* s, TreeNode* n) {
  if (!n) return "-";
  if (n->kind == NK_VALUE_EXPR && n->childCount == 1) return Part(s, GetChildNode(n, 1));
  if (n->kind == NK_COLUMN_REF) {
    const char* q = GetStatementIdentifier(s, GetFirstGrandchildValue(n));
    const char* c = GetStatementIdentifier(s, GetSecondChildValue(n));
    return std::string(q ? q : "?") + "." + (c ? c : "?");
  }
  if (n->kind == NK_PARAMETER) return "?";
  if (n->kind == NK_QUERY_SPEC) return "(subquery " + std::to_string(n->blockIndex) + ")";
  if (n->childCount == 0 && IsLiteralNode(n)) {
    const char* t = GetStatementIdentifier(s, n->firstChild);
    return std::string(t ? t : "");
  }
  if (n->childCount == 0) return Kind(n->kind);
  std::string out = "(" + Kind(n->kind);
  Children children(n);
  while (TreeNode* child = children.Next()) out += " " + Part(s, child);
  return out + ")";
}

struct Analysis {
  bool ran = false;          // checked, planned and analysed without a jump
  std::vector<Record> records;
  std::string notBuilt;
  std::string relations;     // the WHERE condition with its numbers
  std::string select;        // the select items' numbers
  std::string slots;         // per table, its column slots
  std::string aggregates;
  std::string parts;         // per table: formula | engine | subquery
  std::string linkProblems;  // of every part
};

class ExprInfoTest : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    db_ = Build("exprinfo.qxd", kShopDb);
  }
  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + db_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  }
  void TearDown() override {
    if (StatementBlock* s = statement()) {
      // The drop frees what the analysis left in the statement's pools.
      s->firstParameter = nullptr;
      s->boundParameterCount = 0;
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }
  StatementBlock* statement() { return StatementOf(stmt); }

  void Bind(std::vector<ParameterDescriptor>* descriptors) {
    for (size_t i = 0; i < descriptors->size(); ++i)
      (*descriptors)[i].next = i + 1 < descriptors->size() ? &(*descriptors)[i + 1] : nullptr;
    statement()->firstParameter = descriptors->empty() ? nullptr : &(*descriptors)[0];
    statement()->boundParameterCount = static_cast<uint16_t>(descriptors->size());
  }
  // A converted parameter value of the SQL type, bound from a character C value.
  static ParameterDescriptor Value(uint16_t number, int16_t sqlType, const char* text,
                                   int32_t length = SQL_NTS) {
    ParameterDescriptor d{};
    d.number = number;
    d.cType = SQL_C_CHAR;
    d.sqlType = static_cast<uint16_t>(sqlType);
    d.value = const_cast<char*>(text);
    d.converted = const_cast<char*>(text);
    d.length = length;
    return d;
  }

  static std::string SlotText(StatementBlock* s, uint32_t head) {
    std::string out;
    for (uint32_t at = head; at != kSlotLinkEnd;) {
      ColumnSlot* slot = ColumnSlotAt(s, at);
      if (!slot) return out + " !bad link";
      out += std::string(" ") + (slot->columnName ? slot->columnName : "?") + ":" +
             std::to_string(static_cast<int16_t>(slot->sqlType)) + "/" +
             std::to_string(slot->valueBufferSize);
      if (slot->comparisonKind != kSlotNoComparison) out += "/" + Kind(slot->comparisonKind);
      if (!slot->ownsBuffer) out += "/shared";
      at = slot->nextSlot;
    }
    return out;
  }

  static std::string AggregateText(StatementBlock* s, AggregateEntry* e) {
    std::string out = Kind(e->kind);
    if (e->distinct) out += " DISTINCT";
    ColumnSlot* slot = ColumnSlotAt(s, e->argumentSlot);
    out += "(" + std::string(slot && slot->columnName ? slot->columnName : "*") + ")";
    if (e->sumEntry != kEntryLinkEnd) {
      AggregateEntry* sum = AggregateEntryAt(s, e->sumEntry);
      AggregateEntry* count = AggregateEntryAt(s, e->countEntry);
      out += "[" + (sum ? AggregateText(s, sum) : "?") + " " +
             (count ? AggregateText(s, count) : "?") + "]";
    }
    return out;
  }

 public:
  // Checks, plans and analyses the statement; parameter descriptors set by the test stay in
  // place across the check.
  Analysis Analyze(const std::string& sql) {
    Analysis out;
    StatementBlock* s = statement();
    ReleaseAnalysisEntries(s);
    void* parameters = s->firstParameter;
    uint16_t bound = s->boundParameterCount;
    Outcome checked = ParseAndCheck(stmt, sql, &text_);
    s->firstParameter = parameters;
    s->boundParameterCount = bound;
    if (!checked.checked) {
      out.records = checked.records;
      out.notBuilt = checked.notBuilt;
      ADD_FAILURE() << sql << ": not checked " << checked.notBuilt;
      return out;
    }
    int16_t planned = -1;
    RunArmed(RP_COMMON, [&] { planned = OptimizeStatement(s); });
    if (planned != 0) {
      ADD_FAILURE() << sql << ": not planned";
      return out;
    }
    try {
      out.ran = RunArmed(RP_EXECUTOR, [&] { Run(s, &out); });
    } catch (const NotBuiltError& e) {
      out.notBuilt = e.what();
    }
    out.records = Records(nullptr, nullptr, stmt);
    return out;
  }

 private:
  void Run(StatementBlock* s, Analysis* out) {
    for (uint16_t b = 0; b < s->plan.queryBlockCount; ++b) {
      QueryBlock& block = s->queryBlocks[b];
      if (block.enclosingBlock >= 0) continue;  // subqueries are bound through their predicate
      TreeNode* where = NodeAtOffset(s, block.whereCondition);
      if (where) {
        BindConditionRelations(s, b, where);
        out->relations += (out->relations.empty() ? "" : " | ") + Rel(s, where);
      }
      if (TreeNode* on = NodeAtOffset(s, block.outerJoinCondition)) BindConditionRelations(s, b, on);
      TreeNode* items = GetSelectItemList(NodeAtOffset(s, block.node));
      if (items) {
        BindSelectList(s, b, items);
        Children children(items);
        while (TreeNode* item = children.Next()) {
          // the hidden NoteID item the checker adds to a single-table SELECT
          TreeNode* value = GetChildNode(GetChildNode(item, 1), 1);
          if (value && value->kind == NK_COLUMN_REF && value->markA == kMarkYes) continue;
          out->select += (out->select.empty() ? "" : " ") + std::to_string(SignedBlockIndex(item));
        }
      }
      for (uint32_t at = block.aggregateListHead; at != kEntryLinkEnd;) {
        AggregateEntry* e = AggregateEntryAt(s, at);
        if (!e) break;
        out->aggregates += (out->aggregates.empty() ? "" : " ") + AggregateText(s, e);
        at = e->next;
      }
      for (uint16_t k = 0; k < block.tableCount; ++k) {
        QueryTable& t = s->queryTables[block.firstQueryTable + k];
        TreeNode *formula = nullptr, *engine = nullptr, *subquery = nullptr;
        TreeNode* whole = SplitTableCondition(s, where, &t, &formula, &engine, &subquery);
        if (TreeNode* on = NodeAtOffset(s, block.outerJoinCondition))
          if (TreeNode* part = ExtractJoinCondition(s, on, &t))
            out->parts += std::string(t.correlationText) + " on " + Part(s, part) + "\n";
        PrepareKeyValues(s, &t);
        out->parts += std::string(t.correlationText) + ": " + Part(s, formula) + " | " +
                      Part(s, engine) + " | " + Part(s, subquery) + "\n";
        for (TreeNode* p : {formula, engine, subquery, whole})
          if (p) out->linkProblems += TreeLinkProblems(s, p);
        // What goes to the formula must translate: a scan never runs without it.
        char text[kFormulaBufferSize] = "";
        if (formula && TranslateCondition(s, formula, text, sizeof text, false) != 0)
          out->linkProblems += "formula part not translated: " + Part(s, formula);
        out->slots += std::string(t.correlationText) + ":" + SlotText(s, t.columnSlots) + "\n";
      }
    }
  }

 protected:
  static std::string db_;
  std::string text_;
  HSTMT stmt = nullptr;
};

std::string ExprInfoTest::db_;

std::string Describe(const std::vector<Record>& records) {
  std::string text;
  for (const Record& r : records) text += std::to_string(r.native) + " " + r.state + " " + r.text + "; ";
  return text;
}

struct RelationCase {
  const char* sql;
  const char* relations;
  const char* select;
};

// Table n of the plan is 10 + n; constants are -100; an expression takes the largest number
// among its operands.
TEST_F(ExprInfoTest, EveryNodeLearnsTheLastTableItReads) {
  const RelationCase cases[] = {
      {"SELECT Item FROM Orders WHERE Qty = 5", "(EQ@10 Orders.Qty@10 5@-100)", "10"},
      {"SELECT o.Item, c.Name FROM Orders o, Customer c WHERE c.Phone = 'x' AND o.Phone = c.Phone",
       "(AND@11 (EQ@11 c.Phone@11 x@-100) (EQ@11 o.Phone@10 c.Phone@11))", "10 11"},
      // an OR over two tables is the later table's
      {"SELECT o.Item FROM Orders o, Customer c WHERE o.Qty = 1 OR c.Score = 2",
       "(OR@11 (EQ@10 o.Qty@10 1@-100) (EQ@11 c.Score@11 2@-100))", "10"},
      // arithmetic, functions and constants
      {"SELECT o.Qty * c.Score, {fn UCASE(o.Item)}, 3, {fn PI()} FROM Orders o, Customer c "
       "WHERE o.Qty + 1 > {fn ABS(c.Score)}",
       "(GT@11 (PLUS@10 o.Qty@10 1@-100) (FN_CALL@11 (FN_ABS@11 c.Score@11)))",
       "11 10 -100 -100"},
      {"SELECT Item FROM Orders WHERE 1 = 1", "(EQ@-100 1@-100 1@-100)", "10"},
      // an interval keyword and a data type are no operands
      {"SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, c.Stamp)}, {fn CONVERT(c.Qty, SQL_CHAR)}, "
       "{fn TIMESTAMPDIFF(SQL_TSI_DAY, {fn NOW()}, {fn NOW()})} FROM Customer o, Orders c "
       "WHERE {fn CONVERT(c.Qty, SQL_CHAR)} <> 'x'",
       "(NE@11 (FN_CALL@11 (FN_CONVERT@11 c.Qty@11 TYPE_CHAR@0)) x@-100)", "11 11 -100"},
      // a grouping column keeps its mark outside an aggregate; COUNT(*) is a constant
      {"SELECT Item, COUNT(*), MAX(Qty) FROM Orders WHERE Qty > 0 GROUP BY Item",
       "(GT@10 Orders.Qty@10 0@-100)", "-102 -100 10"},
      {"SELECT Item FROM Orders WHERE Qty BETWEEN 1 AND 5 AND Item LIKE 'a%' AND Phone IS NULL "
       "AND Qty IN (1, 2)",
       "(AND@10 (AND@10 (AND@10 (BETWEEN@10 Orders.Qty@10 1@-100 5@-100) (LIKE@10 Orders.Item@10 "
       "a%@-100 ESCAPE@-100)) (IS_NULL@10 Orders.Phone@10 NULL@0)) (IN@10 Orders.Qty@10 "
       "(IN_LIST@-100 1@-100 2@-100)))",
       "10"},
      // a subquery's condition is numbered through its predicate; a constant left operand takes
      // the block's last table
      {"SELECT o.Item FROM Orders o, Customer c WHERE 5 < (SELECT MAX(Score) FROM Customer x)",
       "(LT@11 5@-100 (QUERY_SPEC@1 (FROM@1 (TABLE_REF@0 (TABLE_NAME@0 IDENTIFIER@0) "
       "(CORRELATION_NAME@0 IDENTIFIER@0))) (SELECT_LIST@0 (ALL_ROWS@0 (SELECT_ITEMS@0 "
       "(SELECT_ITEM@0 (MAX@0 (ALL_ROWS@0 x.Score@0)))))) WHERE@12 GROUP_BY@0 HAVING@0))",
       "10"},
  };
  for (const RelationCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Analysis out = Analyze(c.sql);
    ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
    EXPECT_EQ(out.relations, c.relations);
    EXPECT_EQ(out.select, c.select);
  }
}

struct SlotCase {
  const char* sql;
  const char* slots;
  const char* aggregates;
};

// Slots: name:type/buffer size, the comparison they were made for, "shared" when they own no
// buffer. Text fields are VARCHAR (12), numbers FLOAT (6), NoteID DOUBLE (8), rich text LONG
// VARCHAR (-1). Buffers: VARCHAR 254 + 1, numbers 8, dates 27, LONG VARCHAR 512 + 1 (the
// defaults).
TEST_F(ExprInfoTest, ColumnsGetOneSlotEachAndAggregatesTheirEntries) {
  const SlotCase cases[] = {
      // the select list's Item shares the slot of the equality, Qty gets one of its own for >
      {"SELECT Item, Qty FROM Orders WHERE Item = 'a' AND Qty > 2",
       "Orders: Item:12/255/EQ Qty:6/8/GT Qty:6/8 NoteID:8/8\n", ""},
      {"SELECT Item, Item, {fn LCASE(Item)} FROM Orders", "Orders: Item:12/255 NoteID:8/8\n", ""},
      {"SELECT o.Due, c.Name FROM Orders o, Customer c WHERE o.Memo LIKE 'a%' AND o.Phone = c.Phone",
       "o: Memo:-1/513/LIKE Phone:12/255/EQ Due:9/27\nc: Phone:12/255/EQ Name:12/255\n", ""},
      {"SELECT COUNT(*), SUM(Qty), MAX(Item) FROM Orders", "Orders: Qty:6/8 Item:12/255\n",
       "COUNT(*) SUM(Qty) MAX(Item)"},
      // AVG owns a SUM and a COUNT of its argument
      {"SELECT AVG(Qty) FROM Orders", "Orders: Qty:6/8\n", "AVG(Qty)[SUM(Qty) COUNT(Qty)]"},
      // a DISTINCT argument has its own slot, marked, and the entry reads a copy of it
      {"SELECT COUNT(DISTINCT Qty), AVG(DISTINCT Qty) FROM Orders",
       "Orders: Qty:6/8/DISTINCT Qty:6/8/DISTINCT\n",
       "COUNT DISTINCT(Qty) AVG DISTINCT(Qty)[SUM DISTINCT(Qty) COUNT DISTINCT(Qty)]"},
      // with GROUP BY the aggregates are folded in the temporary table, not here
      {"SELECT Item, COUNT(*) FROM Orders GROUP BY Item", "Orders: Item:12/255\n", ""},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.sql);
    Analysis out = Analyze(c.sql);
    ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
    EXPECT_EQ(out.slots, c.slots) << out.relations;
    EXPECT_EQ(out.aggregates, c.aggregates);
  }
}

TEST_F(ExprInfoTest, SlotBuffersAreZeroFilledAndCarryTheColumnsDetails) {
  Analysis out = Analyze("SELECT Total, Tags FROM Orders");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  StatementBlock* s = statement();
  QueryTable& t = s->queryTables[0];
  ASSERT_EQ(t.columnSlotCount, 3);
  ColumnSlot* total = ColumnSlotAt(s, t.columnSlots);
  ASSERT_NE(total, nullptr);
  ColumnSlot* tags = ColumnSlotAt(s, total->nextSlot);
  ASSERT_NE(tags, nullptr);
  ColumnSlot* noteId = ColumnSlotAt(s, tags->nextSlot);
  ASSERT_NE(noteId, nullptr);
  EXPECT_EQ(uint32_t{noteId->nextSlot}, kSlotLinkEnd);
  EXPECT_STREQ(total->tableName, "Orders");
  EXPECT_EQ(uint32_t{total->computedOnRead}, 1u);
  EXPECT_STREQ(total->defaultFormula, "Qty * 2");
  EXPECT_EQ(uint32_t{tags->multiValue}, 1u);
  EXPECT_EQ(uint32_t{noteId->implicitColumn}, 1u);
  EXPECT_EQ(uint32_t{total->implicitColumn}, 0u);
  for (ColumnSlot* slot : {total, tags, noteId}) {
    EXPECT_EQ(uint32_t{slot->ownsBuffer}, 1u);
    EXPECT_EQ(uint8_t{slot->sortDirection}, kSlotSortAscending);
    EXPECT_EQ(uint32_t{slot->unusedWord}, 65535u);
    const uint8_t* bytes = static_cast<const uint8_t*>(slot->valueBuffer);
    ASSERT_NE(bytes, nullptr);
    for (uint16_t i = 0; i < slot->valueBufferSize; ++i) ASSERT_EQ(bytes[i], 0) << i;
  }
}

// Twenty slots fill the pool's first growth step; the rest must still chain correctly after the
// pool has moved.
TEST_F(ExprInfoTest, SlotsSurviveThePoolsGrowth) {
  std::string sql = "SELECT ";
  const char* columns[] = {"Item", "Qty", "Phone", "Tags", "Memo", "Total", "Due", "Stamp", "At"};
  std::string from = " FROM ";
  for (int t = 0; t < 6; ++t) {
    for (const char* c : columns) sql += std::string(t || c != columns[0] ? ", " : "") + "t" +
                                          std::to_string(t) + "." + c;
    from += std::string(t ? ", " : "") + "Orders t" + std::to_string(t);
  }
  Analysis out = Analyze(sql + from);
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  std::string expected;
  for (int t = 0; t < 6; ++t)
    expected += "t" + std::to_string(t) +
                ": Item:12/255 Qty:6/8 Phone:12/255 Tags:12/255 Memo:-1/513 Total:6/8 Due:9/27 "
                "Stamp:11/27 At:10/27\n";
  EXPECT_EQ(out.slots, expected);
  EXPECT_EQ(statement()->plan18.count, 54);
}

// A lookup answers only for an entry the pool made, in storage made for entries of that size;
// the storage is locked the first time it is looked into.
TEST(PlanEntries, LookupsAnswerOnlyForEntriesMade) {
  constexpr uint32_t size = sizeof(ColumnSlot);
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, 3 * size);
  ASSERT_NE(block, 0u);
  EntryPool pool{};
  pool.block = block;
  pool.entrySize = size;
  pool.used = 2 * size;
  EXPECT_EQ(pool.base, nullptr);
  ColumnSlot* first = PlanEntryAt<ColumnSlot>(&pool, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(first), pool.base);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(PlanEntryAt<ColumnSlot>(&pool, size)), pool.base + size);
  // Past the entries made, into the middle of one, the end mark, and offsets so high that
  // adding the entry's size would wrap round to within the pool.
  for (uint32_t offset : {2 * size, 2 * size - 1, size + 1, kSlotLinkEnd, 0xFFFFFF00u,
                          0u - size / 2, 0u - 1u})
    EXPECT_EQ(PlanEntryAt<ColumnSlot>(&pool, offset), nullptr) << offset;
  // Storage made for entries of another size, or none.
  EXPECT_EQ(PlanEntryAt<AggregateEntry>(&pool, 0), nullptr);
  pool.block = 0;
  EXPECT_EQ(PlanEntryAt<ColumnSlot>(&pool, 0), nullptr);
  UnlockMemHandle(block);
  FreeMemHandle(block);
}

TEST_F(ExprInfoTest, ReleaseFreesEveryValueBuffer) {
  Analysis out = Analyze(
      "SELECT AVG(DISTINCT o.Qty), MAX(c.Name) FROM Orders o, Customer c WHERE o.Item = c.Name");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  // o.Item and c.Name for the equality (MAX shares c.Name's), o.Qty of its own for DISTINCT,
  // and its copy, which owns no buffer
  EXPECT_EQ(out.slots, "o: Item:12/255/EQ Qty:6/8/DISTINCT\nc: Name:12/255/EQ\n");
  EXPECT_EQ(out.aggregates, "AVG DISTINCT(Qty)[SUM DISTINCT(Qty) COUNT DISTINCT(Qty)] MAX(Name)");
  size_t before = CountLiveMemHandles();
  ReleaseAnalysisEntries(statement());
  EXPECT_EQ(statement()->plan18.count, 0);
  EXPECT_EQ(statement()->plan19.count, 0);
  // three slot buffers, four entry buffers and the two pools' blocks
  EXPECT_EQ(before - CountLiveMemHandles(), 9u);
  // a second analysis starts afresh in new pools
  out = Analyze("SELECT Qty FROM Orders");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  EXPECT_EQ(out.slots, "Orders: Qty:6/8 NoteID:8/8\n");
}

struct SplitCase {
  const char* where;
  const char* parts;  // formula | engine | subquery, per table
};

void ExpectSplits(ExprInfoTest* test, const std::string& select, const std::vector<SplitCase>& cases) {
  for (const SplitCase& c : cases) {
    std::string sql = select + " WHERE " + c.where;
    SCOPED_TRACE(sql);
    Analysis out = test->Analyze(sql);
    ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
    EXPECT_EQ(out.parts, c.parts);
    EXPECT_EQ(out.linkProblems, "");
  }
}

TEST_F(ExprInfoTest, EachTableTakesItsShareOfTheCondition) {
  ExpectSplits(this, "SELECT o.Item FROM Orders o, Customer c", {
      // nothing for o; c takes both: the restriction for its formula, the join for the engine
      {"c.Score = 5 AND o.Qty = c.Score",
       "o: - | - | -\nc: (EQ c.Score 5) | (EQ o.Qty c.Score) | -\n"},
      {"o.Qty > 1 AND c.Score < 2 AND o.Qty <> c.Score",
       "o: (GT o.Qty 1) | - | -\nc: (LT c.Score 2) | (NE o.Qty c.Score) | -\n"},
      // an OR over both tables is evaluated once the later one is positioned
      {"o.Qty = 1 OR c.Score = 2", "o: - | - | -\nc: - | (OR (EQ o.Qty 1) (EQ c.Score 2)) | -\n"},
      // constants go to the first table
      {"1 = 1", "o: (EQ 1 1) | - | -\nc: - | - | -\n"},
      {"{fn SQRT(4)} = 2 AND c.Score > 0",
       "o: - | (EQ (FN_CALL (FN_SQRT 4)) 2) | -\nc: (GT c.Score 0) | - | -\n"},
      // subqueries: with the table of their left operand, a constant one with the last table
      {"o.Qty IN (SELECT Score FROM Customer x) AND o.Qty > 0",
       "o: (GT o.Qty 0) | - | (IN o.Qty (subquery 1))\nc: - | - | -\n"},
      // EXISTS, as the planner rewrites it: a count compared with a constant
      {"EXISTS (SELECT * FROM Customer x WHERE x.Score = o.Qty)",
       "o: - | - | -\nc: - | - | (LT 0 (subquery 1))\n"},
      {"o.Qty = 1 OR o.Qty > (SELECT MAX(Score) FROM Customer x)",
       "o: - | - | (OR (EQ o.Qty 1) (GT o.Qty (subquery 1)))\nc: - | - | -\n"},
  });
}

TEST_F(ExprInfoTest, ThePushableShapesGoToTheFormula) {
  // Rows the formula evaluates on every note as the engine does.
  ExpectSplits(this, "SELECT Item FROM Orders", {
      {"Qty = 3", "Orders: (EQ Orders.Qty 3) | - | -\n"},
      {"NOT (Qty < 3)", "Orders: (NOT_LT Orders.Qty 3) | - | -\n"},
      {"Qty BETWEEN 0 AND 5 AND Qty NOT IN (3, 12)",
       "Orders: (AND (BETWEEN Orders.Qty 0 5) (NOT (IN Orders.Qty (IN_LIST 3 12)))) | - | -\n"},
      {"Item <> 'abc' OR Tags = 'x'",
       "Orders: (OR (NE Orders.Item abc) (EQ Orders.Tags x)) | - | -\n"},
      {"Tags <> 'x;y'", "Orders: (NE Orders.Tags x;y) | - | -\n"},
      {"Qty * 2 > 10 AND -Qty < -3",
       "Orders: (AND (GT (MULTIPLY Orders.Qty 2) 10) (LT (UNARY_MINUS Orders.Qty) (UNARY_MINUS 3))) | - | "
       "-\n"},
      {"{fn LENGTH(Item)} = 2", "Orders: (EQ (FN_CALL (FN_LENGTH Orders.Item)) 2) | - | -\n"},
      {"{fn ABS(Qty)} = 2 AND {fn MOD(Qty, 5)} = 2",
       "Orders: (AND (EQ (FN_CALL (FN_ABS Orders.Qty)) 2) (EQ (FN_CALL (FN_MOD Orders.Qty 5)) 2)) "
       "| - | -\n"},
      {"At > {t '12:00:00'} AND {fn HOUR(At)} = 23",
       "Orders: (AND (GT Orders.At 12:00:00) (EQ (FN_CALL (FN_HOUR Orders.At)) 23)) | - | -\n"},
      {"Stamp < {ts '2001-02-03 04:05:07'} AND Stamp <> {ts '2001-02-03 04:05:06'}",
       "Orders: (AND (LT Orders.Stamp 2001-02-03 04:05:07) (NE Orders.Stamp 2001-02-03 04:05:06)) "
       "| - | -\n"},
      {"Due IS NULL", "Orders: (IS_NULL Orders.Due NULL) | - | -\n"},
      {"NoteForm <> 'Orders'", "Orders: (NE Orders.NoteForm Orders) | - | -\n"},
  });
}

TEST_F(ExprInfoTest, TheShapesWhoseFormulaDisagreesStayWithTheEngine) {
  // Each of these selects other notes as a formula than the engine's evaluation does (on data
  // another program wrote), or cannot be written as one.
  const char* shapes[] = {
      // ordering, BETWEEN, LIKE on a text column: a number item in a text field
      "Item < 'a'", "Item >= '10'", "Item BETWEEN 'a' AND 'b'", "Item LIKE 'a%'",
      "{fn UCASE(Item)} > 'B'",
      // = and LIKE on a single-value text column: a list may be stored there
      "Item = 'abc'", "Item = '9.0'", "{fn UCASE(Item)} = 'ABC'", "Item IN ('a', 'b')",
      "'abc' = Item",
      // a multi-value column: a ';' or a number text in the literal, LIKE, IN
      "Tags = 'x;y'", "Tags = '9.0'", "Tags LIKE 'x%'", "Tags IN ('x', 'y')",
      // NULL tests of texts and numbers, and NOT over them
      "Item IS NULL", "Item IS NOT NULL", "NOT (Item IS NULL)", "Qty IS NULL", "Tags IS NOT NULL",
      "{fn IFNULL(Qty, 0)} = 0",
      // + on a number column
      "Qty + Qty = 24", "(Qty + 1) * 2 = 8",
      // a TIMESTAMP equality
      "Stamp = {ts '2001-02-03 04:05:06'}",
      // date arithmetic, and any comparison on a DATE column
      "Due + 1 = {d '2001-02-04'}", "Due - {d '2001-01-01'} = 33", "Stamp + 1 > {ts '2001-02-03 04:05:06'}",
      "Due = {d '2001-02-03'}", "Due > {d '1940-01-01'}", "{fn YEAR(Due)} = 2001",
      "Due < {fn CURDATE()}",
      // CONCAT, POWER, SPACE and REPEAT over a column
      "{fn LENGTH({fn CONCAT(Item, 'x')})} = 0", "{fn POWER(Qty, 2)} > 30",
      "{fn LENGTH({fn SPACE(Qty)})} = 3", "{fn LENGTH({fn REPEAT(Item, 2)})} = 6",
      // functions without a formula form, LONG VARCHAR, computed fields, odd item names
      "{fn LENGTH({fn LTRIM(Item)})} = 3", "{fn ROUND(Qty, 0)} = 3", "{fn SQRT(Qty)} > 2",
      "Memo LIKE 'x%'", "Total > 3", "\"Odd-Name\" <> 'x'",
      // an implicit column without a formula form, or on the right
      "NoteID > 3", "Item <> NoteForm",
      // an OR with one such branch stays whole
      "Qty = 7 OR Stamp = {ts '2001-02-03 04:05:06'}",
  };
  for (const char* where : shapes) {
    SCOPED_TRACE(where);
    Analysis out = Analyze(std::string("SELECT Item FROM Orders WHERE ") + where);
    ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
    EXPECT_EQ(out.parts.compare(0, 12, "Orders: - | "), 0) << out.parts;
    EXPECT_EQ(out.parts.find(" | - | -\n"), std::string::npos) << out.parts;
  }
}

// Only what may be pushed is pushed: the pushable conjuncts of an AND go to the formula, the
// others stay with the engine.
TEST_F(ExprInfoTest, AnAndIsSplitConjunctByConjunct) {
  ExpectSplits(this, "SELECT Item FROM Orders", {
      {"Qty = 3 AND Item = 'abc' AND Memo LIKE 'x%'",
       "Orders: (EQ Orders.Qty 3) | (AND (EQ Orders.Item abc) (LIKE Orders.Memo x% ESCAPE)) | -\n"},
  });
}

struct Refusal {
  const char* sql;
  std::vector<ParameterDescriptor> bound;
  uint16_t native;
  const char* text;  // the message's own text
};

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(ExprInfoTest, ParameterValuesAreCheckedAgainstTheirMarkers) {
  std::string longText(255, 'x');  // one past MaxVarcharLen
  std::string fits(254, 'x');
  std::vector<Refusal> cases = {
      {"SELECT Item FROM Orders WHERE Qty = ?", {}, 23305, "Wrong number of parameters"},
      {"SELECT Item FROM Orders WHERE Qty = ? AND Item <> ?", {Value(1, SQL_DOUBLE, "1")}, 23305,
       "Wrong number of parameters"},
      {"SELECT Item FROM Orders WHERE Qty = ?", {Value(1, SQL_DOUBLE, "", -1)}, 23165,
       "NULL can only be used in INSERT item or UPDATE assignment"},
      {"SELECT Item FROM Orders WHERE Item IN ('a', ?)", {Value(1, SQL_CHAR, "", -1)}, 23165,
       "NULL can only be used in INSERT item or UPDATE assignment"},
      {"SELECT Item FROM Orders WHERE Item <> ?", {Value(1, SQL_VARCHAR, longText.c_str())}, 23007,
       "String length exceeds maximum token length"},
      {"SELECT Item FROM Orders WHERE Item <> ?", {Value(1, SQL_VARCHAR, fits.c_str(), 255)},
       23007, "String length exceeds maximum token length"},
      {"SELECT Item FROM Orders WHERE Due = ?", {Value(1, SQL_DATE, "2001-02-30")}, 23316,
       "Data value is not a valid date, time or timestamp"},
      {"SELECT Item FROM Orders WHERE Due = ?", {Value(1, SQL_DATE, "2001-2-3")}, 23316,
       "Data value is not a valid date, time or timestamp"},
      {"SELECT Item FROM Orders WHERE At = ?", {Value(1, SQL_TIME, "24:00:00")}, 23316,
       "Data value is not a valid date, time or timestamp"},
      {"SELECT Item FROM Orders WHERE Stamp > ?", {Value(1, SQL_TIMESTAMP, "2001-02-03")}, 23316,
       "Data value is not a valid date, time or timestamp"},
  };
  for (Refusal& c : cases) {
    SCOPED_TRACE(c.sql);
    Bind(&c.bound);
    Analysis out = Analyze(c.sql);
    EXPECT_FALSE(out.ran);
    ASSERT_EQ(out.records.size(), 1u) << Describe(out.records);
    EXPECT_EQ(out.records[0].native, c.native);
    EXPECT_TRUE(EndsWith(out.records[0].text, c.text)) << out.records[0].text;
  }
}

TEST_F(ExprInfoTest, ParametersTakeTheirValuesTypes) {
  std::string fits(254, 'x');
  std::vector<ParameterDescriptor> bound = {
      Value(1, SQL_INTEGER, "3"), Value(2, SQL_VARCHAR, fits.c_str()),
      Value(3, SQL_DATE, "2001-02-03"), Value(4, SQL_CHAR, "2001-02-03")};
  Bind(&bound);
  Analysis out = Analyze("SELECT Item FROM Orders WHERE Qty = ? AND Item <> ? AND Due = ? AND Due <> ?");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  std::vector<int16_t> types;
  TreeNode* where = NodeAtOffset(statement(), statement()->queryBlocks[0].whereCondition);
  for (TreeNode* n = FindNextNodeOfKind(where, NK_PARAMETER, nullptr); n;
       n = FindNextNodeOfKind(where, NK_PARAMETER, n))
    types.push_back(static_cast<int16_t>(n->type));
  // numbers become FLOAT, a date column's marker keeps DATE, a text CHAR
  EXPECT_EQ(types, (std::vector<int16_t>{SQL_FLOAT, SQL_CHAR, SQL_DATE, SQL_DATE}));
  // the markers keep their numbers
  std::vector<int16_t> numbers;
  for (TreeNode* n = FindNextNodeOfKind(where, NK_PARAMETER, nullptr); n;
       n = FindNextNodeOfKind(where, NK_PARAMETER, n))
    numbers.push_back(SignedBlockIndex(n));
  EXPECT_EQ(numbers, (std::vector<int16_t>{-1, -2, -3, -4}));
}

TEST_F(ExprInfoTest, TypesAreCheckedAgainOnceParametersAreTyped) {
  // A numeric value compared with a date column, added to a text.
  std::vector<Refusal> cases = {
      {"SELECT Item FROM Orders WHERE Due = ?", {Value(1, SQL_INTEGER, "3")}, 23146,
       "Incompatible data types in comparison"},
      {"SELECT Item FROM Orders WHERE Qty + ? > 1", {Value(1, SQL_CHAR, "x")}, 23145,
       "Incompatible data types in expression"},
  };
  for (Refusal& c : cases) {
    SCOPED_TRACE(c.sql);
    Bind(&c.bound);
    Analysis out = Analyze(c.sql);
    EXPECT_FALSE(out.ran);
    ASSERT_EQ(out.records.size(), 1u) << Describe(out.records);
    EXPECT_EQ(out.records[0].native, c.native);
    EXPECT_TRUE(EndsWith(out.records[0].text, c.text)) << out.records[0].text;
  }
}

TEST_F(ExprInfoTest, OuterJoinConditionsGoToTheirTable) {
  Analysis out = Analyze(
      "SELECT o.Item FROM {oj Orders o LEFT OUTER JOIN Customer c ON o.Phone = c.Phone AND "
      "c.Score > 1 AND 1 = 0}");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  // the constant part decides the inner table's match: it must not be lost
  EXPECT_EQ(out.parts,
            "o: - | - | -\nc on (AND (AND (EQ o.Phone c.Phone) (GT c.Score 1)) (EQ 1 0))\n"
            "c: - | - | -\n");
}

// The targets of an UPDATE and the values of an INSERT, bound the way the data steps bind them.
TEST_F(ExprInfoTest, DataStatementsBindTheirTargetsAndValues) {
  std::vector<ParameterDescriptor> bound = {Value(1, SQL_LONGVARCHAR, "long"),
                                            Value(2, SQL_CHAR, "", -1)};
  Bind(&bound);
  Analysis out = Analyze(
      "UPDATE Orders SET Item = {fn CONCAT(Item, 'x')}, Phone = ?, Tags = ?, Qty = 1 WHERE Qty = 2");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  StatementBlock* s = statement();
  TreeNode* root = NodeAtOffset(s, s->rootOffset);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(uint16_t{root->kind}, NK_UPDATE);
  TreeNode* set = FindNextNodeOfKind(root, NK_SET_LIST, nullptr);
  ASSERT_NE(set, nullptr);
  ASSERT_TRUE(RunArmed(RP_EXECUTOR, [&] {
    Children assignments(set);
    while (TreeNode* assignment = assignments.Next()) {
      BindExpressionRelations(s, 0, GetChildNode(assignment, 1), kBindUpdateTarget);
      BindExpressionRelations(s, 0, GetChildNode(assignment, 2), kBindUpdateValue);
    }
  })) << Describe(Records(nullptr, nullptr, stmt));
  // A joined text may pass either limit: max(254, 512) + 1; a LONG VARCHAR parameter for a
  // VARCHAR column at least 512 + 1; a NULL value stands in a SET assignment.
  EXPECT_EQ(SlotText(s, s->queryTables[0].targetSlots),
            " Item:12/513 Phone:12/513 Tags:12/255 Qty:6/8");
  EXPECT_EQ(s->queryTables[0].targetSlotCount, 4);
  TreeNode* second = FindNextNodeOfKind(set, NK_PARAMETER, FindNextNodeOfKind(set, NK_PARAMETER, nullptr));
  EXPECT_EQ(second, nullptr);  // the NULL marker became NULL
  EXPECT_NE(FindNextNodeOfKind(set, NK_NULL, nullptr), nullptr);
}

TEST_F(ExprInfoTest, ASecondPassColumnSharesTheSelectListsSlot) {
  Analysis out = Analyze("SELECT Qty FROM Orders WHERE Qty > 1");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  StatementBlock* s = statement();
  TreeNode* where = NodeAtOffset(s, s->queryBlocks[0].whereCondition);
  TreeNode* column = FindNextNodeOfKind(where, NK_COLUMN_REF, nullptr);
  TreeNode* items = GetSelectItemList(NodeAtOffset(s, s->queryBlocks[0].node));
  TreeNode* selected = FindNextNodeOfKind(items, NK_COLUMN_REF, nullptr);
  ASSERT_NE(uint32_t{column->auxLink}, uint32_t{selected->auxLink});  // the > has a slot of its own
  ASSERT_TRUE(RunArmed(RP_EXECUTOR, [&] { ShareSelectItemSlot(s, 0, column); }));
  EXPECT_EQ(uint32_t{column->auxLink}, uint32_t{selected->auxLink});
}

// Keyed reads and full-text searches come with the index access paths: reached, they say so.
TEST_F(ExprInfoTest, WhatIsNotBuiltFailsLoudly) {
  Analysis out = Analyze("SELECT Item FROM Orders WHERE Qty = 1");
  ASSERT_TRUE(out.ran) << Describe(out.records) << out.notBuilt;
  StatementBlock* s = statement();
  QueryTable& t = s->queryTables[0];
  TreeNode* where = NodeAtOffset(s, s->queryBlocks[0].whereCondition);
  for (uint16_t method : {kAccessJoinKey, kAccessWhereKey, kAccessWhereAndJoinKey}) {
    t.accessMethod = method;
    EXPECT_THROW(PrepareKeyValues(s, &t), NotBuiltError) << method;
  }
  t.accessMethod = kAccessScan;
  t.fullTextKey = 1;
  TreeNode *formula = nullptr, *engine = nullptr, *subquery = nullptr;
  EXPECT_THROW(SplitTableCondition(s, where, &t, &formula, &engine, &subquery), NotBuiltError);
  t.fullTextKey = 0;
}

}  // namespace
}  // namespace e2e
