// Predicate and value evaluation on checked, planned and analysed statements over the table T
// of the formula tests: each case is a condition or a select-list value with the values of the
// current row written into the column slots by hand, and the result (true or false, or the
// result code and the value) worked out by hand from the engine's rules: comparisons by type
// class, only <> holding for a NULL operand, NOT over IN, BETWEEN, LIKE and IS NULL inverting,
// date kinds read from the text's shape, years below 100 in the 1900s, range-checked
// arithmetic, dates moved by whole days and timestamps by whole seconds.
#include "engine/exec/evaluate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/optimizer.h"
#include "engine/exec/exprinfo.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "tests/exec/formulagen_fixture.h"

namespace e2e {
namespace {

// A column's value in the current row.
struct Cell {
  enum Kind { Null, Number, Text, CutText } kind = Null;
  double number = 0;
  std::string text;
};
Cell Num(double d) { return {Cell::Number, d, ""}; }
Cell Txt(const char* t) { return {Cell::Text, 0, t}; }
Cell Cut(const char* t) { return {Cell::CutText, 0, t}; }

// The row: every column it does not name is NULL.
using Row = std::map<std::string, Cell>;

struct Evaluation {
  bool ran = false;  // no jump to the executor's recovery point
  std::string notBuilt;
  std::vector<Record> records;
  int16_t truth = -1;
  uint16_t result = 0;
  double number = 0;
  std::string text;
  std::vector<char> raw;  // the text output's bytes
};

class EvaluateTest : public FormulaTest {
 protected:
  // Checks, plans and binds sql, writes the row into T's column slots, then evaluates the
  // WHERE condition (condition true) or the first select item.
  Evaluation Run(const std::string& sql, const Row& row, bool condition) {
    Evaluation out;
    StatementBlock* s = statement();
    ReleaseAnalysisEntries(s);
    Outcome checked = ParseAndCheck(stmt, sql, &text_);
    if (!checked.checked) {
      ADD_FAILURE() << sql << ": not checked " << checked.notBuilt << Describe(checked.records);
      return out;
    }
    int16_t planned = -1;
    RunArmed(RP_COMMON, [&] { planned = OptimizeStatement(s); });
    if (planned != 0) {
      ADD_FAILURE() << sql << ": not planned";
      return out;
    }
    try {
      out.ran = RunArmed(RP_EXECUTOR, [&] {
        QueryBlock& block = s->queryBlocks[0];
        TreeNode* where = NodeAtOffset(s, block.whereCondition);
        if (where) BindConditionRelations(s, 0, where);
        TreeNode* items = GetSelectItemList(NodeAtOffset(s, block.node));
        BindSelectList(s, 0, items);
        Fill(s, s->queryTables[block.firstQueryTable].columnSlots, row);
        if (condition) {
          ASSERT_NE(where, nullptr) << sql;
          out.truth = EvalPredicate(s, where);
          return;
        }
        TreeNode* value = GetChildNode(GetChildNode(items, 1), 1);
        if (IsNumericSqlType(static_cast<int16_t>(value->type))) {
          out.result = EvalValue(s, value, &out.number);
        } else {
          std::vector<char> buffer(GetValueBufferSize(s, static_cast<int16_t>(value->type)), '#');
          out.result = EvalValue(s, value, buffer.data());
          out.text = buffer.data();
          out.raw = buffer;
        }
      });
    } catch (const NotBuiltError& e) {
      out.notBuilt = e.what();
    }
    out.records = Records(nullptr, nullptr, stmt);
    return out;
  }

  static void Fill(StatementBlock* s, uint32_t head, const Row& row) {
    for (uint32_t at = head; at != kSlotLinkEnd;) {
      ColumnSlot* slot = ColumnSlotAt(s, at);
      ASSERT_NE(slot, nullptr);
      auto found = row.find(slot->columnName ? slot->columnName : "");
      Cell cell = found == row.end() ? Cell{} : found->second;
      auto* bytes = static_cast<unsigned char*>(slot->valueBuffer);
      std::memset(bytes, 0, slot->valueBufferSize);
      if (IsNumericSqlType(static_cast<int16_t>(slot->sqlType))) {
        ASSERT_TRUE(cell.kind == Cell::Null || cell.kind == Cell::Number) << slot->columnName;
        if (cell.kind == Cell::Null) {
          bytes[6] = bytes[7] = kNullNumberByte;
        } else {
          std::memcpy(bytes, &cell.number, sizeof cell.number);
        }
      } else if (cell.kind == Cell::Null) {
        bytes[0] = kNullTextFirst;
        bytes[1] = kNullTextSecond;
      } else {
        ASSERT_LT(cell.text.size(), slot->valueBufferSize) << slot->columnName;
        std::memcpy(bytes, cell.text.c_str(), cell.text.size() + 1);
      }
      slot->slotFlags = cell.kind == Cell::CutText ? kSlotFlagCut : 0;
      at = slot->nextSlot;
    }
  }

  // The first AggregateEntry of the outermost block.
  AggregateEntry* FirstAggregate() {
    StatementBlock* s = statement();
    return AggregateEntryAt(s, s->queryBlocks[0].aggregateListHead);
  }
};

struct PredicateCase {
  const char* condition;
  Row row;
  int16_t expected;
};

class EvaluatePredicateTest : public EvaluateTest {
 protected:
  void Expect(const std::vector<PredicateCase>& cases) {
    for (const PredicateCase& c : cases) {
      SCOPED_TRACE(c.condition);
      Evaluation out = Run(std::string("SELECT a FROM T WHERE ") + c.condition, c.row, true);
      ASSERT_TRUE(out.ran) << out.notBuilt << Describe(out.records);
      EXPECT_EQ(out.truth, c.expected);
    }
  }
};

// Only <> holds for a NULL operand; IS NULL is decided by the left operand at once; NOT over a
// comparison is its opposite comparison, NOT over IN, BETWEEN, LIKE and IS NULL inverts.
TEST_F(EvaluatePredicateTest, NullRules) {
  Expect({
      {"n <> 3", {}, 1},
      {"n = 3", {}, 0},
      {"n < 3", {}, 0},
      {"n > 3", {}, 0},
      {"3 <> n", {}, 1},
      {"3 = n", {}, 0},
      {"n <> b", {{"n", Num(1)}}, 1},
      {"NOT (n < 3)", {}, 0},
      {"NOT (n < 3)", {{"n", Num(3)}}, 1},
      {"NOT (n < 3)", {{"n", Num(2)}}, 0},
      {"NOT (n = 3)", {}, 1},
      {"n BETWEEN 1 AND 5", {}, 0},
      {"n NOT BETWEEN 1 AND 5", {}, 1},
      {"n NOT BETWEEN 1 AND 5", {{"n", Num(3)}}, 0},
      {"n BETWEEN b AND 5", {{"n", Num(3)}}, 0},
      {"n NOT BETWEEN b AND 5", {{"n", Num(3)}}, 1},
      {"n BETWEEN 1 AND b", {{"n", Num(3)}}, 0},
      {"n IN (1, 2)", {}, 0},
      {"n NOT IN (1, 2)", {}, 1},
      {"s IS NULL", {}, 1},
      {"s IS NULL", {{"s", Txt("")}}, 0},  // the empty text is a value
      {"s IS NOT NULL", {{"s", Txt("abc")}}, 1},
      {"NOT (s IS NULL)", {}, 0},
      {"d IS NOT NULL", {{"d", Txt("2001-02-03")}}, 1},
      {"n IS NULL", {{"n", Num(0)}}, 0},
      {"s LIKE 'a%'", {}, 0},
      {"s NOT LIKE 'a%'", {}, 1},
      {"n = 3 AND s = 'x'", {{"n", Num(3)}}, 0},
      {"n = 3 OR s = 'x'", {{"s", Txt("x")}}, 1},
      {"n = 3 OR s = 'x'", {}, 0},
      {"NOT (n = 3 OR s = 'x')", {}, 1},
  });
}

TEST_F(EvaluatePredicateTest, NumbersAndTexts) {
  Expect({
      {"n = 3", {{"n", Num(3)}}, 1},
      {"n >= 5.5", {{"n", Num(5.5)}}, 1},
      {"n !< 3", {{"n", Num(2.9)}}, 0},
      {"n !> 3", {{"n", Num(3)}}, 1},
      {"n > a", {{"n", Num(-1)}, {"a", Num(-2)}}, 1},
      {"n BETWEEN 1 AND 5", {{"n", Num(5)}}, 1},
      {"n BETWEEN 1 AND 5", {{"n", Num(0.5)}}, 0},
      {"n IN (1, 2, 3)", {{"n", Num(3)}}, 1},
      {"n IN (1, 2, 3)", {{"n", Num(4)}}, 0},
      // texts compare byte by byte, unsigned, case and trailing blanks counting
      {"s = 'abc'", {{"s", Txt("abc")}}, 1},
      {"s = 'abc'", {{"s", Txt("ABC")}}, 0},
      {"s = 'ab'", {{"s", Txt("ab ")}}, 0},
      {"s < 'b'", {{"s", Txt("abc")}}, 1},
      {"s > 'z'", {{"s", Txt("\xE9")}}, 1},
      {"s < 'ab'", {{"s", Txt("a")}}, 1},
      {"s BETWEEN 'a' AND 'b'", {{"s", Txt("b")}}, 1},
      {"s IN ('x', 'abc')", {{"s", Txt("abc")}}, 1},
      {"s = name", {{"s", Txt("q")}, {"name", Txt("q")}}, 1},
      // a text cut when its record was read is still its value
      {"s = 'abc'", {{"s", Cut("abc")}}, 1},
  });
}

// LIKE: the backslash escapes by default; an empty pattern matches nothing; a value without
// one is the empty text, which nothing matches.
TEST_F(EvaluatePredicateTest, Like) {
  Expect({
      {"s LIKE 'a%'", {{"s", Txt("abc")}}, 1},
      {"s LIKE 'a_c'", {{"s", Txt("abc")}}, 1},
      {"s LIKE 'a_c'", {{"s", Txt("ac")}}, 0},
      {"s LIKE '%c'", {{"s", Txt("abc")}}, 1},
      {"s LIKE 'A%'", {{"s", Txt("abc")}}, 0},
      {"s LIKE 'a\\%c'", {{"s", Txt("a%c")}}, 1},
      {"s LIKE 'a\\%c'", {{"s", Txt("abc")}}, 0},
      {"s LIKE 'a!%c' ESCAPE '!'", {{"s", Txt("a%c")}}, 1},
      {"s LIKE 'a!%c' ESCAPE '!'", {{"s", Txt("abc")}}, 0},
      {"s LIKE ''", {{"s", Txt("")}}, 0},
      {"s LIKE ''", {{"s", Txt("x")}}, 0},
      {"s LIKE '%'", {{"s", Txt("")}}, 0},
  });
}

// Dates and times compare by the kinds their texts' shapes give: a TIMESTAMP against a DATE
// compares the dates, a DATE against a TIME has no order (= true, < > <> false).
TEST_F(EvaluatePredicateTest, DatesAndTimes) {
  Expect({
      {"d = {d '2001-02-03'}", {{"d", Txt("2001-02-03")}}, 1},
      {"d < {d '2001-02-04'}", {{"d", Txt("2001-02-03")}}, 1},
      {"d > {d '2000-12-31'}", {{"d", Txt("2001-01-01")}}, 1},
      {"d BETWEEN {d '2000-02-29'} AND {d '2001-02-28'}", {{"d", Txt("2001-02-28")}}, 1},
      {"d IN ('2000-01-01', '2001-02-03')", {{"d", Txt("2001-02-03")}}, 1},
      {"d IN ('2000-01-01', '2001-02-04')", {{"d", Txt("2001-02-03")}}, 0},
      {"t > {t '12:00:00'}", {{"t", Txt("23:59:59")}}, 1},
      {"t < {t '12:00:00'}", {{"t", Txt("12:00:00")}}, 0},
      {"ts < {ts '2001-02-03 04:05:07'}", {{"ts", Txt("2001-02-03 04:05:06")}}, 1},
      {"ts = {ts '2001-02-03 04:05:06'}", {{"ts", Txt("2001-02-03 04:05:06")}}, 1},
      // a date alone in a TIMESTAMP column compares its date only
      {"ts = {ts '2001-02-03 10:00:00'}", {{"ts", Txt("2001-02-03")}}, 1},
      {"ts > {ts '2001-02-02 23:00:00'}", {{"ts", Txt("2001-02-03")}}, 1},
      // a time alone in a TIMESTAMP column compares its time only
      {"ts = {ts '1999-01-01 04:05:06'}", {{"ts", Txt("04:05:06")}}, 1},
      // a time alone against a date alone
      {"ts = d", {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 1},
      {"ts <= d", {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 1},
      {"ts < d", {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 0},
      {"ts > d", {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 0},
      {"ts <> d", {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 0},
      // BETWEEN: a low bound of the other kind counts as met; the high bound is compared by
      // its own kinds (here the times of day)
      {"ts BETWEEN d AND {ts '2001-01-01 05:00:00'}",
       {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 1},
      {"ts BETWEEN d AND {ts '2001-01-01 04:00:00'}",
       {{"ts", Txt("04:05:06")}, {"d", Txt("2001-02-03")}}, 0},
      {"ts IN ('2001-02-03', '2001-01-01 00:00:00')", {{"ts", Txt("04:05:06")}}, 1},
      // a year below 100 is a year of the 1900s
      {"d > {d '1940-01-01'}", {{"d", Txt("0050-03-01")}}, 1},
      {"d < {d '1940-01-01'}", {{"d", Txt("0050-03-01")}}, 0},
      {"d = {d '1999-12-31'}", {{"d", Txt("0099-12-31")}}, 1},
      {"d = {d '1900-03-01'}", {{"d", Txt("0000-03-01")}}, 1},
      {"ts > {ts '1940-01-01 00:00:00'}", {{"ts", Txt("0050-03-01 10:00:00")}}, 1},
      // NULL dates
      {"d <> {d '2001-02-03'}", {}, 1},
      {"d = {d '2001-02-03'}", {}, 0},
  });
}

// Arithmetic inside conditions: range-checked, a result out of range (or a division by zero)
// without a value; dates move by whole days, timestamps by whole seconds.
TEST_F(EvaluatePredicateTest, ArithmeticInConditions) {
  Expect({
      {"n * 2 > 10", {{"n", Num(6)}}, 1},
      {"(n + 1) * 2 = 8", {{"n", Num(3)}}, 1},
      {"-n < -3", {{"n", Num(5)}}, 1},
      {"n / a = 0.5", {{"n", Num(1)}, {"a", Num(2)}}, 1},
      {"n / a = 0", {{"n", Num(5)}, {"a", Num(0)}}, 0},
      {"n / a <> 0", {{"n", Num(5)}, {"a", Num(0)}}, 1},
      {"n * a = 0", {{"n", Num(0)}, {"a", Num(1e300)}}, 1},
      {"n * a > 0", {{"n", Num(1e200)}, {"a", Num(1e200)}}, 0},
      {"d + 1 = {d '2001-03-01'}", {{"d", Txt("2001-02-28")}}, 1},
      {"d + 1.9 = {d '2001-02-04'}", {{"d", Txt("2001-02-03")}}, 1},
      {"d - 1 = {d '2000-12-31'}", {{"d", Txt("2001-01-01")}}, 1},
      {"ts + 1.9 = {ts '2001-02-03 04:05:07'}", {{"ts", Txt("2001-02-03 04:05:06")}}, 1},
      {"d - {d '2001-01-01'} = 33", {{"d", Txt("2001-02-03")}}, 1},
      // more than 68 years of seconds
      {"d - {d '1901-01-01'} = 36525", {{"d", Txt("2001-01-01")}}, 1},
      {"t - {t '10:00:00'} = 3600", {{"t", Txt("11:00:00")}}, 1},
      // past the platform's last day there is no date
      {"d + 1 >= {d '2001-01-01'}", {{"d", Txt("9999-12-31")}}, 0},
      {"d + 1 < {d '2001-01-01'}", {{"d", Txt("9999-12-31")}}, 0},
      {"d + 1 = {d '2001-01-01'}", {}, 0},
      {"{fn LENGTH(s)} = 2", {{"s", Txt("ab  ")}}, 1},
      {"{fn UCASE(s)} = 'ABC'", {{"s", Cut("abc")}}, 1},
      {"{fn MOD(n, 2)} = 0", {}, 0},
      {"{fn SQRT(n)} = 0", {{"n", Num(-1)}}, 0},
  });
}

struct ValueCase {
  const char* value;
  Row row;
  uint16_t result;
  double number;     // for a numeric value with a result of 0 or 1000
  const char* text;  // for a text value with a result of 0 or 1000
};

TEST_F(EvaluateTest, Values) {
  const std::vector<ValueCase> cases = {
      {"n + 1", {{"n", Num(2)}}, 0, 3, nullptr},
      {"n - a", {{"n", Num(2)}, {"a", Num(5)}}, 0, -3, nullptr},
      {"-n", {{"n", Num(2)}}, 0, -2, nullptr},
      {"n + 1", {}, 100, 0, nullptr},
      {"1E308 + 1E308", {}, 100, 0, nullptr},
      {"-1E308 - 1E308", {}, 100, 0, nullptr},
      {"1E200 * 1E200", {}, 100, 0, nullptr},
      {"1E-200 * 1E-200", {}, 0, 0, nullptr},
      {"5 / 0", {}, 100, 0, nullptr},
      {"0 * n", {{"n", Num(1e300)}}, 0, 0, nullptr},
      {"d - {d '2001-01-01'}", {{"d", Txt("2001-02-03")}}, 0, 33, nullptr},
      {"ts - {ts '2001-02-03 00:00:00'}", {{"ts", Txt("2001-02-03 01:00:01")}}, 0, 3601,
       nullptr},
      {"d + 1.9", {{"d", Txt("2001-02-03")}}, 0, 0, "2001-02-04"},
      {"d - 1", {{"d", Txt("2000-03-01")}}, 0, 0, "2000-02-29"},
      {"d + -1", {{"d", Txt("2000-03-01")}}, 0, 0, "2000-02-29"},
      {"ts + 1.9", {{"ts", Txt("2001-02-03 23:59:59")}}, 0, 0, "2001-02-04 00:00:00"},
      {"t + 3600", {{"t", Txt("10:00:00")}}, 0, 0, "11:00:00"},
      {"d + 1", {}, 100, 0, nullptr},
      {"s + 'x'", {{"s", Txt("ab")}}, 0, 0, "abx"},
      {"s + 'x'", {}, 100, 0, nullptr},
      {"s + name", {{"s", Txt("ab")}}, 100, 0, nullptr},
      {"s", {{"s", Cut("abc")}}, 1000, 0, "abc"},
      {"s + 'x'", {{"s", Cut("ab")}}, 1000, 0, "abx"},
      {"s", {{"s", Txt("")}}, 0, 0, ""},
      {"{fn UCASE(s)}", {{"s", Cut("abc")}}, 1000, 0, "ABC"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    Evaluation out = Run(std::string("SELECT ") + c.value + " FROM T", c.row, false);
    ASSERT_TRUE(out.ran) << out.notBuilt << Describe(out.records);
    EXPECT_EQ(out.result, c.result);
    if (c.result != 0 && c.result != 1000) continue;
    if (c.text) {
      EXPECT_EQ(out.text, c.text);
    } else {
      EXPECT_DOUBLE_EQ(out.number, c.number);
    }
  }
}

// Scalar function calls: their arguments evaluated (a cut text still a value, its result
// reported as cut), a NULL argument giving no value (CONCAT and REPLACE take it as the empty
// text, IFNULL the other argument), the core's value passed on.
TEST_F(EvaluateTest, ScalarFunctionCalls) {
  const std::vector<ValueCase> cases = {
      {"{fn ABS(n)}", {{"n", Num(-2.5)}}, 0, 2.5, nullptr},
      {"{fn ABS(n)}", {}, 100, 0, nullptr},
      {"{fn PI()}", {}, 0, 3.14159265358979, nullptr},
      {"{fn DEGREES(1)}", {}, 0, 57.29577951308239, nullptr},
      {"{fn MOD(n, 2)}", {}, 100, 0, nullptr},
      {"{fn MOD(7, n)}", {}, 100, 0, nullptr},
      {"{fn MOD(n, 2)}", {{"n", Num(-7)}}, 0, -1, nullptr},
      {"{fn POWER(n, 2)}", {}, 100, 0, nullptr},
      {"{fn ROUND(n, 0)}", {{"n", Num(2.5)}}, 0, 3, nullptr},
      {"{fn ATAN2(n, 1)}", {{"n", Num(1)}}, 0, 0.7853981633974483, nullptr},
      {"{fn EXP(n)}", {{"n", Num(1000)}}, 100, 0, nullptr},
      {"{fn RAND(5)}", {}, 0, 54, nullptr},
      {"{fn LENGTH(s)}", {{"s", Cut("ab  ")}}, 1000, 2, nullptr},
      {"{fn LENGTH(s)}", {}, 100, 0, nullptr},
      {"{fn YEAR(d)}", {{"d", Txt("2001-02-03")}}, 0, 2001, nullptr},
      {"{fn YEAR(d)}", {}, 100, 0, nullptr},
      {"{fn HOUR(ts)}", {{"ts", Txt("2001-02-03 04:05:06")}}, 0, 4, nullptr},
      {"{fn DAYOFWEEK(d)}", {{"d", Txt("2001-02-03")}}, 0, 7, nullptr},
      {"{fn WEEK(d)}", {{"d", Txt("2001-01-06")}}, 0, 1, nullptr},
      {"{fn TIMESTAMPDIFF(SQL_TSI_MONTH, d, {d '2001-03-01'})}", {{"d", Txt("2001-02-01")}}, 0,
       1, nullptr},
      {"{fn TIMESTAMPDIFF(SQL_TSI_DAY, d, {d '2001-03-01'})}", {}, 100, 0, nullptr},
      {"{fn CONVERT('12.7', SQL_INTEGER)}", {}, 0, 12, nullptr},
      {"{fn CONVERT(n, SQL_SMALLINT)}", {{"n", Num(-7.9)}}, 0, -7, nullptr},
      {"{fn CONVERT(n, SQL_SMALLINT)}", {{"n", Num(40000)}}, 65535, 0, nullptr},
      {"{fn CONVERT(s, SQL_DOUBLE)}", {{"s", Txt(" -3.5e1x")}}, 0, -35, nullptr},
      {"{fn CONVERT(n, SQL_CHAR)}", {{"n", Num(2.5)}}, 0, 0, "2.5"},
      {"{fn CONVERT('10:20:30', SQL_TIMESTAMP)}", {}, 0, 0, "0001-01-01 10:20:30"},
      {"{fn CONVERT(d, SQL_DATE)}", {{"d", Txt("2001-02-03")}}, 0, 0, "2001-02-03"},
      {"{fn CHAR(n)}", {{"n", Num(65.9)}}, 0, 0, "A"},
      {"{fn CHAR(n)}", {}, 100, 0, nullptr},
      {"{fn CONCAT(s, name)}", {{"name", Txt("x")}}, 0, 0, "x"},
      {"{fn CONCAT(s, name)}", {}, 0, 0, ""},
      {"{fn CONCAT(s, 'x')}", {{"s", Cut("ab")}}, 1000, 0, "abx"},
      {"{fn REPLACE(s, 'b', name)}", {{"s", Txt("abc")}}, 0, 0, "ac"},
      {"{fn REPLACE(s, 'b', 'xy')}", {{"s", Txt("abab")}}, 0, 0, "axyaxy"},
      {"{fn LEFT(s, n)}", {{"s", Txt("abc")}, {"n", Num(2)}}, 0, 0, "ab"},
      {"{fn LEFT(s, n)}", {{"s", Txt("abc")}}, 100, 0, nullptr},
      {"{fn RIGHT(s, n)}", {{"s", Txt("abc")}, {"n", Num(-1)}}, 100, 0, nullptr},
      {"{fn SUBSTRING(s, 2, 3)}", {{"s", Txt("abcdef")}}, 0, 0, "bcd"},
      {"{fn SUBSTRING(s, 0, 3)}", {{"s", Txt("abcdef")}}, 65535, 0, nullptr},
      {"{fn SPACE(n)}", {{"n", Num(2)}}, 0, 0, "  "},
      {"{fn RTRIM(s)}", {{"s", Txt(" a  ")}}, 0, 0, " a"},
      {"{fn SOUNDEX(s)}", {{"s", Txt("Robert")}}, 0, 0, "R163"},
      {"{fn DAYNAME(d)}", {{"d", Txt("2001-02-03")}}, 0, 0, "Saturday"},
      {"{fn MONTHNAME(d)}", {{"d", Txt("2001-02-03")}}, 0, 0, "February"},
      {"{fn DAYNAME(d)}", {}, 100, 0, nullptr},
      {"{fn USER()}", {}, 0, 0, "Tester/Test"},
      {"USER", {}, 0, 0, "Tester/Test"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1.9, d)}", {{"d", Txt("2001-02-03")}}, 0, 0, "2001-02-04"},
      {"{fn TIMESTAMPADD(SQL_TSI_HOUR, 1, d)}", {{"d", Txt("2001-02-03")}}, 0, 0,
       "2001-02-03 01:00:00"},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, n, d)}", {{"d", Txt("2001-02-03")}}, 100, 0, nullptr},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}", {}, 100, 0, nullptr},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    Evaluation out = Run(std::string("SELECT ") + c.value + " FROM T", c.row, false);
    ASSERT_TRUE(out.ran) << out.notBuilt << Describe(out.records);
    EXPECT_EQ(out.result, c.result);
    if (c.result != 0 && c.result != 1000) continue;
    if (c.text) {
      EXPECT_EQ(out.text, c.text);
    } else {
      EXPECT_DOUBLE_EQ(out.number, c.number);
    }
  }
}

// IFNULL is of its first argument's type.
TEST_F(EvaluatePredicateTest, IfNull) {
  Expect({
      {"{fn IFNULL(n, 0)} = 0", {}, 1},
      {"{fn IFNULL(n, 0)} = 0", {{"n", Num(3)}}, 0},
      {"{fn IFNULL(n, 0)} = 3", {{"n", Num(3)}}, 1},
      {"{fn IFNULL(s, 'z')} = 'z'", {}, 1},
      {"{fn IFNULL(s, 'z')} = 'abc'", {{"s", Txt("abc")}}, 1},
      {"{fn IFNULL(s, name)} = 'x'", {}, 0},
      {"{fn IFNULL(s, name)} <> 'x'", {}, 1},
  });
}

// A value without one is written in the NULL form of its class.
TEST_F(EvaluateTest, ValuesWithoutOneAreWrittenAsNull) {
  Evaluation number = Run("SELECT n + 1 FROM T", {}, false);
  ASSERT_TRUE(number.ran);
  EXPECT_EQ(number.result, kEvalNoValue);
  unsigned char bytes[8];
  std::memcpy(bytes, &number.number, sizeof bytes);
  EXPECT_EQ(bytes[6], kNullNumberByte);
  EXPECT_EQ(bytes[7], kNullNumberByte);
  Evaluation text = Run("SELECT s FROM T", {}, false);
  ASSERT_TRUE(text.ran);
  EXPECT_EQ(text.result, kEvalNoValue);
  ASSERT_GE(text.raw.size(), 2u);
  EXPECT_EQ(text.raw[0], static_cast<char>(kNullTextFirst));
  EXPECT_EQ(text.raw[1], static_cast<char>(kNullTextSecond));
}

// An AVG over no values has none; COUNT over no rows is 0; MAX of nothing has no value.
TEST_F(EvaluateTest, Aggregates) {
  struct Case {
    const char* value;
    double sum, count;  // the AVG's companions, or the entry's own value (count unused)
    uint32_t noValue;
    uint16_t result;
    double expected;
  } cases[] = {
      {"AVG(n)", 10, 4, 0, 0, 2.5},
      {"AVG(n)", 0, 0, 1, 100, 0},
      {"AVG(n)", 0, 0, 0, 100, 0},
      {"COUNT(n)", 0, 0, 1, 0, 0},
      {"COUNT(*)", 7, 0, 0, 0, 7},
      {"SUM(n)", 0, 0, 1, 100, 0},
      {"MAX(n)", 4, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    StatementBlock* s = statement();
    Evaluation checked = Run(std::string("SELECT ") + c.value + " FROM T", {}, false);
    ASSERT_TRUE(checked.ran) << checked.notBuilt;
    AggregateEntry* entry = FirstAggregate();
    ASSERT_NE(entry, nullptr);
    auto put = [](AggregateEntry* e, double v, uint32_t none) {
      std::memcpy(e->valueBuffer, &v, sizeof v);
      e->noValue = none;
    };
    if (entry->kind == NK_AVG) {
      put(AggregateEntryAt(s, entry->sumEntry), c.sum, c.noValue);
      put(AggregateEntryAt(s, entry->countEntry), c.count, c.noValue);
    } else {
      put(entry, c.sum, c.noValue);
    }
    double number = -1;
    uint16_t result = 0;
    ASSERT_TRUE(RunArmed(RP_EXECUTOR, [&] {
      TreeNode* items = GetSelectItemList(NodeAtOffset(s, s->queryBlocks[0].node));
      result = EvalValue(s, GetChildNode(GetChildNode(items, 1), 1), &number);
    }));
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_DOUBLE_EQ(number, c.expected);
    }
  }
}

TEST_F(EvaluateTest, ParameterValues) {
  std::vector<ParameterDescriptor> d(1);
  d[0].number = 1;
  d[0].cType = SQL_C_CHAR;
  d[0].sqlType = SQL_DOUBLE;
  d[0].converted = const_cast<char*>("2.5");
  d[0].length = SQL_NTS;
  statement()->firstParameter = &d[0];
  statement()->boundParameterCount = 1;
  Evaluation out = Run("SELECT a FROM T WHERE n > ?", {{"n", Num(3)}}, true);
  ASSERT_TRUE(out.ran) << Describe(out.records);
  EXPECT_EQ(out.truth, 1);
  out = Run("SELECT a FROM T WHERE n > ?", {{"n", Num(2)}}, true);
  EXPECT_EQ(out.truth, 0);
}

// A concatenation longer than the longest text fails the statement.
TEST_F(EvaluateTest, ConcatenationPastTheTextLimitFails) {
  ConnectionSettings& settings = statement()->connection->settings;
  const ConnectionSettings saved = settings;
  settings.maxVarcharLen = 30;
  settings.maxLongVarcharLen = 30;
  const std::string twenty(20, 'x');
  Evaluation out = Run("SELECT s + name FROM T", {{"s", Txt(twenty.c_str())}, {"name", Txt("yy")}},
                    false);
  EXPECT_TRUE(out.ran);
  EXPECT_EQ(out.text, twenty + "yy");
  out = Run("SELECT s + name FROM T",
            {{"s", Txt(twenty.c_str())}, {"name", Txt(twenty.c_str())}}, false);
  EXPECT_FALSE(out.ran);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].native, 23202);
  EXPECT_TRUE(EndsWith(out.records[0].text, "Internal code gen. error")) << out.records[0].text;
  settings = saved;
}

TEST(RangeCheckTest, OutOfRangeResultsHaveNoValue) {
  struct Case {
    double a, b;
    uint16_t op, result;
    double expected;
  } cases[] = {
      {1.5, 2.25, NK_PLUS, 0, 3.75},
      {1e308, 1e308, NK_PLUS, 100, 0},
      {-1e308, -1e308, NK_PLUS, 100, 0},
      {1e308, -1e308, NK_MINUS, 100, 0},
      {-1e308, 1e308, NK_MINUS, 100, 0},
      {1e308, 1e308, NK_MINUS, 0, 0},
      {1e200, 1e200, NK_MULTIPLY, 100, 0},
      {-1e200, 1e200, NK_MULTIPLY, 100, 0},
      {1e-200, 1e-200, NK_MULTIPLY, 0, 0},
      {0, 1e308, NK_MULTIPLY, 0, 0},
      {6, -4, NK_MULTIPLY, 0, -24},
      {5, 0, NK_DIVIDE, 100, 0},
      {0, 5, NK_DIVIDE, 0, 0},
      {1e300, 1e-300, NK_DIVIDE, 100, 0},
      {7, 2, NK_DIVIDE, 0, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " op " + std::to_string(c.op) + " " + std::to_string(c.b));
    double out = -1;
    EXPECT_EQ(ComputeWithRangeCheck(&out, c.a, c.b, c.op), c.result);
    EXPECT_DOUBLE_EQ(out, c.expected);
  }
}

TEST(DateTimePartsTest, Differences) {
  auto at = [](int16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s) {
    return DateTimeParts{y, mo, d, h, mi, s, 0};
  };
  struct Case {
    DateTimeParts a, b;
    uint16_t kind;
    int sign;
  } cases[] = {
      // two-digit years are of the 1900s
      {at(99, 1, 1, 0, 0, 0), at(1999, 1, 1, 0, 0, 0), SQL_DATE, 0},
      {at(99, 1, 1, 0, 0, 0), at(2000, 1, 1, 0, 0, 0), SQL_DATE, -1},
      // a DATE comparison stops at the day, a TIME comparison starts at the hour
      {at(2001, 1, 1, 5, 0, 0), at(2001, 1, 1, 6, 0, 0), SQL_DATE, 0},
      {at(2000, 1, 1, 7, 0, 0), at(2001, 1, 1, 6, 0, 0), SQL_TIME, 1},
      {at(2001, 1, 1, 6, 0, 0), at(2001, 1, 1, 6, 0, 1), SQL_TIMESTAMP, -1},
      {at(2001, 1, 2, 0, 0, 0), at(2001, 1, 1, 23, 0, 0), SQL_TIMESTAMP, 1},
      // kind 0 (a DATE against a TIME) reads every pair as equal
      {at(2001, 1, 1, 0, 0, 0), at(0, 0, 0, 6, 0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    const int32_t d = CompareDateTimeParts(c.a, c.b, c.kind);
    EXPECT_EQ(d < 0 ? -1 : d > 0 ? 1 : 0, c.sign) << c.a.year << " " << c.b.year << " " << c.kind;
  }
}

}  // namespace
}  // namespace e2e
