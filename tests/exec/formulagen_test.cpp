// The formula generator against checked trees of a real database: every condition and value
// below is parsed and checked on a connected statement, translated, and compared with the
// formula text worked out by hand from the generator's rules (dates in the platform's default
// order, month first with '/' and ':'; the user is CN=Tester/O=Test). Every formula that is
// not a full-text query must also compile on the platform.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cli/params.h"
#include "engine/resources/msgids.h"
#include "tests/exec/formulagen_fixture.h"

namespace e2e {
namespace {

struct Golden {
  const char* where;  // the condition after WHERE, or the value after SELECT
  const char* formula;
};

void ExpectGolden(FormulaTest* test, const Golden* cases, size_t count, bool condition,
                  bool fullText) {
  for (size_t i = 0; i < count; ++i) {
    const Golden& k = cases[i];
    std::string sql = condition ? std::string("SELECT a FROM T WHERE ") + k.where
                                : std::string("SELECT ") + k.where + " FROM T";
    SCOPED_TRACE(sql);
    Translation out = test->Translate(sql, condition, fullText);
    ASSERT_TRUE(out.checked) << out.problem;
    EXPECT_EQ(out.result, 0) << FormulaTest::Describe(out.records);
    EXPECT_EQ(out.text, k.formula);
    EXPECT_TRUE(out.records.empty()) << FormulaTest::Describe(out.records);
    if (!fullText && out.result == 0) {
      EXPECT_EQ(FormulaTest::CompileProblem(out.text), "");
    }
  }
}

using FormulaGoldenTest = FormulaTest;

TEST_F(FormulaGoldenTest, ConditionsBecomeTheirFormulas) {
  const Golden cases[] = {
      // connectives and comparisons: AND and OR parenthesised, comparisons bare
      {"a = 1 AND (b < 2 OR c > 3)", "(a = 1 & (b < 2 | c > 3))"},
      {"a <> 5", "a != 5"},
      {"a !< 5", "a >= 5"},
      {"a !> 5", "a <= 5"},
      {"a <= 5 OR a >= 6", "(a <= 5 | a >= 6)"},
      // the checker moves a NOT over AND or OR down to the comparisons, flipping them
      {"NOT (a = 1 AND b = 2)", "(a != 1 | b != 2)"},
      // BETWEEN writes the tested value twice; NOT is written by BETWEEN, IN and LIKE
      {"n BETWEEN 1 AND 5", "(n >= 1 & n <= 5)"},
      {"n NOT BETWEEN 1 AND 5", "! (n >= 1 & n <= 5)"},
      {"name IN ('a', 'b')", "@@118@@( name;\"a\":\"b\")"},
      {"name NOT IN ('a')", "! @@118@@( name;\"a\")"},
      {"n IN (1, 2)", "(n = 1 | n = 2)"},
      {"n NOT IN (1, -2)", "! (n = 1 | n = -2)"},
      // a NULL item never matches: it is left out, and a list of nothing else is false
      {"n IN (1, NULL)", "(n = 1)"},
      {"name IS NULL", "! (@@104@@( name) & name != \"\")"},
      {"name IS NOT NULL", "(@@104@@( name) & name != \"\")"},
      {"NOT (name IS NULL)", "! ! (@@104@@( name) & name != \"\")"},
      // LIKE keeps the SQL wildcards; the escape is a quoted, escaped one-character text
      {"name LIKE 'ab%'", "@@198@@(name;\"ab%\")"},
      {"name LIKE 'a!%%' ESCAPE '!'", "@@198@@(name;\"a!%%\";\"!\")"},
      {"name LIKE 'a\\%' ESCAPE '\\'", "@@198@@(name;\"a\\\\%\";\"\\\\\")"},
      {"name LIKE 'q\"%' ESCAPE '\"'", "@@198@@(name;\"q\\\"%\";\"\\\"\")"},
      {"name NOT LIKE 'x%'", "! @@198@@(name;\"x%\")"},
      // quoted texts: backslash doubled, then the quote escaped, so no text ends the string
      {"name = 'a\\b'", "name = \"a\\\\b\""},
      {"name = 'say \"hi\"'", "name = \"say \\\"hi\\\"\""},
      {"s = 'x\") | (@@102@@ | \"'", "s = \"x\\\") | (@@102@@ | \\\"\""},
      {"s = 'it''s \\\"'", "s = \"it's \\\\\\\"\""},
      {"name = ''", "name = \"\""},
      // a text compared with a list field becomes the formula list of its pieces
      {"m = 'x;y'", "m = \"x\":\"y\""},
      {"m = 'x\";y'", "m = \"x\\\"\":\"y\""},
      {"m IN ('p;q')", "@@118@@( m;\"p\":\"q\")"},
      // the item is the field's full name, not the column's shortened one
      {"Delivery_address_of_the_customer = 'x'", "Delivery_address_of_the_customer_in_full = \"x\""},
      // implicit columns write their formulas
      {"NoteForm = 'Memo'", "Form = \"Memo\""},
      {"NoteUNID = 'ABC'", "@Text(@DocumentUniqueID) = \"ABC\""},
      {"name = USER", "name = \"Tester/Test\""},
      // dates, times and timestamps in the locale's order between brackets
      {"d = {d '2001-02-03'}", "d = [02/03/2001]"},
      {"t = {t '04:05:06'}", "t = [04:05:06]"},
      {"d = '2001-02-03'", "d = [02/03/2001]"},
      {"ts > {ts '2001-02-03 04:05:06'}", "ts > [02/03/2001 04:05:06]"},
      {"{ts '2001-02-03 04:05:06'} = ts", "[02/03/2001 04:05:06] = ts"},
      // a timestamp equality is a one-second range, closed below and open above, kept whole
      // inside an OR and under a NOT
      {"ts = {ts '2001-02-03 04:05:06'}",
       "(ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07])"},
      {"ts = {ts '2001-12-31 23:59:59'}",
       "(ts >= [12/31/2001 23:59:59] & ts < [01/01/2002 00:00:00])"},
      {"a = 1 OR ts = {ts '2001-02-03 04:05:06'}",
       "(a = 1 | (ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07]))"},
      {"ts = {ts '2001-02-03 04:05:06'} OR a = 1",
       "((ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07]) | a = 1)"},
      // arithmetic: + and - parenthesised, an operand of * or / that is an operation too;
      // only the difference of two dates counts days
      {"a + b * c > 1", "(a+b*c) > 1"},
      {"a / (b * c) > 1", "a/(b*c) > 1"},
      {"a * b / c > 1", "(a*b)/c > 1"},
      {"a * -b > 1", "a*(-b) > 1"},
      {"n - -5 > 0", "(n--5) > 0"},
      {"-(a - b) > 0", "-(a-b) > 0"},
      {"d1 - d2 > 3", "(d1-d2)/86400 > 3"},
      {"a / (d1 - d2) > 3", "a/((d1-d2)/86400) > 3"},
      {"d - 1 < {d '2001-01-01'}", "(d-1) < [01/01/2001]"},
      {"a / {fn COT(b)} > 1", "a/(1 / @Tan(b)) > 1"},
      // numbers as the formula writes them
      {"a = 1.5E3", "a = 1.5E+3"},
      {"a = .5", "a = .5"},
      {"a = 12", "a = 12"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], true, false);
}

TEST_F(FormulaGoldenTest, ScalarFunctionsBecomeTheirTokens) {
  const Golden cases[] = {
      {"{fn UCASE(name)} = 'X'", "@@98@@(name) = \"X\""},
      {"{fn LCASE(name)} = 'x'", "@@97@@(name) = \"x\""},
      {"{fn RTRIM(name)} = 'x'", "@@94@@(name) = \"x\""},
      {"{fn LENGTH(name)} > 3", "@@166@@(@@94@@(name)) > 3"},
      {"{fn LEFT(name, 2)} = 'ab'", "@@95@@(name;2) = \"ab\""},
      {"{fn RIGHT(name, 2)} = 'ab'", "@@96@@(name;2) = \"ab\""},
      {"{fn REPEAT(name, 2)} = 'abab'", "@@100@@(name;2) = \"abab\""},
      {"{fn SPACE(3)} = s", "@@100@@(\" \"; 3) = s"},
      {"{fn CONCAT(name, 'x')} = 'yx'", "name+\"x\" = \"yx\""},
      {"{fn REPLACE(name, 'b', 'c')} = 'x'", "@@132@@(name;\"b\";\"c\") = \"x\""},
      {"{fn SOUNDEX(name)} = 'A000'", "@@120@@(name) = \"A000\""},
      {"{fn CHAR(65)} = 'A'", "@@135@@(65) = \"A\""},
      {"{fn ABS(a)} = 1", "@@65@@(a) = 1"},
      {"{fn ACOS(a)} = 1", "@@203@@(a) = 1"},
      {"{fn ASIN(a)} = 1", "@@204@@(a) = 1"},
      {"{fn ATAN(a)} = 1", "@@205@@(a) = 1"},
      {"{fn ATAN2(a, b)} = 1", "@@206@@(a;b) = 1"},
      {"{fn COS(a)} = 1", "@@207@@(a) = 1"},
      {"{fn SIN(a)} = 1", "@@208@@(a) = 1"},
      {"{fn TAN(a)} = 1", "@@209@@(a) = 1"},
      {"{fn COT(a)} = 1", "1 / @Tan(a) = 1"},
      {"{fn DEGREES(a)} > 1", "((a * 180) / @@210@@) > 1"},
      {"{fn RADIANS(a)} > 1", "((a / 180) * @@210@@) > 1"},
      {"a > {fn PI()}", "a > @@210@@"},
      {"{fn EXP(a)} > 1", "@@129@@(a) > 1"},
      {"{fn LOG(a)} > 1", "@@128@@(a) > 1"},
      {"{fn LOG10(a)} > 1", "@@127@@(a) > 1"},
      {"{fn MOD(n, 2)} = 0", "@@69@@(@@167@@(n);@@167@@(2)) = 0"},
      {"{fn POWER(a, b)} > 1", "@@130@@(a;@@167@@(b)) > 1"},
      {"{fn ROUND(a, 2)} > 1", "@@66@@(a;@@167@@(2)) > 1"},
      {"{fn RAND(5)} > 1", "@@211@@(@@167@@(5)) > 1"},
      {"{fn SIGN(a)} = 1", "@@212@@(a) = 1"},
      {"{fn SQRT(a)} = 1", "@@213@@(a) = 1"},
      {"d = {fn CURDATE()}", "d = @@75@@(@@44@@)"},
      {"t = {fn CURTIME()}", "t = @@76@@(@@44@@)"},
      {"ts < {fn NOW()}", "ts < @@44@@"},
      {"{fn DAYOFMONTH(d)} = 1", "@@80@@(d) = 1"},
      {"{fn DAYOFWEEK(d)} = 1", "@@84@@(d) = 1"},
      {"{fn HOUR(t)} = 1", "@@81@@(t) = 1"},
      {"{fn MINUTE(t)} = 1", "@@82@@(t) = 1"},
      {"{fn SECOND(t)} = 1", "@@83@@(t) = 1"},
      {"{fn MONTH(d)} = 1", "@@79@@(d) = 1"},
      {"{fn YEAR(d)} = 2001", "@@78@@(d) = 2001"},
      {"{fn DAYNAME(d)} = 'Monday'",
       "@@119@@(@@84@@(d);\"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";"
       "\"Friday\";\"Saturday\") = \"Monday\""},
      {"{fn MONTHNAME(d)} = 'May'",
       "@@119@@(@@79@@(d);\"January\";\"February\";\"March\";\"April\";\"May\";\"June\";"
       "\"July\";\"August\";\"September\";\"October\";\"November\";\"December\") = \"May\""},
      {"{fn QUARTER(d)} = 1", "@@119@@(@@79@@(d); 1; 1; 1; 2; 2; 2; 3; 3; 3; 4; 4; 4) = 1"},
      {"{fn IFNULL(a, 0)} = 0", "@@181@@(@@104@@( a);a;0) = 0"},
      {"name = {fn USER()}", "name = \"Tester/Test\""},
      // CONVERT by the value's type and the target's
      {"{fn CONVERT(s, SQL_INTEGER)} = 5", "@@167@@(@@88@@(s)) = 5"},
      {"{fn CONVERT(s, SQL_DOUBLE)} = 5", "@@88@@(s) = 5"},
      {"{fn CONVERT(s, SQL_DATE)} = {d '2001-02-03'}", "@@87@@(s) = [02/03/2001]"},
      {"{fn CONVERT(s, SQL_VARCHAR)} = 'x'", "s = \"x\""},
      {"{fn CONVERT(n, SQL_CHAR)} = '5'", "@@86@@(n) = \"5\""},
      {"{fn CONVERT(n, SQL_INTEGER)} = 5", "@@167@@(n) = 5"},
      {"{fn CONVERT(n, SQL_FLOAT)} = 5", "n = 5"},
      {"{fn CONVERT(d, SQL_DATE)} = {d '2001-02-03'}", "d = [02/03/2001]"},
      // compared, a date converted to text stays a date on both sides
      {"{fn CONVERT(d, SQL_CHAR)} = '2001-02-03'", "d = [02/03/2001]"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], true, false);
}

TEST_F(FormulaGoldenTest, ValuesBecomeTheirFormulas) {
  const Golden cases[] = {
      {"a + 1", "(a+1)"},
      {"{fn CONVERT(d, SQL_CHAR)}", "@@86@@(d,\"S2\")"},
      {"{fn PI()}", "@@210@@"},
      {"{fn NOW()}", "@@44@@"},
      {"{fn RAND()}", "@@211@@"},
      {"'it''s'", "\"it's\""},
      {"-a", "-a"},
      {"{d '2001-02-03'}", "[02/03/2001]"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], false, false);
}

TEST_F(FormulaGoldenTest, FullTextQueriesBracketColumnsAndTurnLikeIntoWildcards) {
  const Golden cases[] = {
      {"name = 'abc'", "[name] = \"abc\""},
      {"d = {d '2001-02-03'}", "[d] = 02/03/2001"},
      {"ts = {ts '2001-02-03 04:05:06'}", "[ts] = 02/03/2001 04:05:06"},
      {"name IN ('a', 'b')", "([name] = \"a\" | [name] = \"b\")"},
      {"n BETWEEN 1 AND 5", "([n] >= 1 & [n] <= 5)"},
      {"name = 'a' AND n > 2", "([name] = \"a\" & [n] > 2)"},
      {"name LIKE 'ab%c_?'", "([name] = \"ab*c?\\\\?\")"},
      {"name LIKE 'a*b'", "([name] = \"a\\\\*b\")"},
      {"name LIKE 'a\\%'", "([name] = \"a\\%\")"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], true, true);
}

// ---- what cannot be translated

struct Refusal {
  const char* where;
  int16_t result;         // -1, or -2 for a raised error
  SQLINTEGER id;          // 0: no message
  const char* state;
  const char* text;       // the message after the prefixes
};

void ExpectRefusals(FormulaTest* test, const Refusal* cases, size_t count,
                    const std::string& start = "( ") {
  for (size_t i = 0; i < count; ++i) {
    const Refusal& k = cases[i];
    std::string sql = std::string("SELECT a FROM T WHERE ") + k.where;
    SCOPED_TRACE(sql);
    Translation out = test->Translate(sql, true, false, kFormulaBufferSize, start);
    ASSERT_TRUE(out.checked) << out.problem;
    EXPECT_EQ(out.result, k.result);
    // The caller's text is all the buffer holds: never a part of the condition.
    EXPECT_EQ(out.text, start);
    if (k.id == 0) {
      EXPECT_TRUE(out.records.empty()) << FormulaTest::Describe(out.records);
      continue;
    }
    ASSERT_EQ(out.records.size(), 1u) << FormulaTest::Describe(out.records);
    EXPECT_EQ(out.records[0].native, k.id);
    EXPECT_EQ(out.records[0].state, k.state);
    EXPECT_TRUE(EndsWith(out.records[0].text, k.text)) << out.records[0].text;
  }
}

TEST_F(FormulaGoldenTest, UntranslatableConditionsFailAndLeaveTheCallersText) {
  const Refusal cases[] = {
      // functions without a formula form fail without a message; the caller reports it
      {"{fn SUBSTRING(name, 1, 2)} = 'x'", -1, 0, "", ""},
      {"{fn LTRIM(name)} = 'x'", -1, 0, "", ""},
      {"{fn CEILING(a)} = 1", -1, 0, "", ""},
      {"{fn FLOOR(a)} = 1", -1, 0, "", ""},
      {"{fn DAYOFYEAR(d)} = 1", -1, 0, "", ""},
      {"{fn WEEK(d)} = 1", -1, 0, "", ""},
      {"{fn DATABASE()} = 'x'", -1, 0, "", ""},
      {"{fn DIFFERENCE(name, s)} = 1", -1, 0, "", ""},
      {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, ts)} > ts", -1, 0, "", ""},
      // the whole condition fails, however much of it was written
      {"a = 1 AND {fn SUBSTRING(name, 1, 2)} = 'x'", -1, 0, "", ""},
      // an implicit column without a formula form
      {"NoteID = 5", -1, 0, "", ""},
      // a node the generator does not know
      {"EXISTS (SELECT b FROM T)", -1, 23500, "S1000", "Unrecognized parse node type"},
      {"n IN (SELECT b FROM T)", -1, 23500, "S1000", "Unrecognized parse node type"},
      // a name no formula can hold is refused, not written
      {"\"Odd-Name\" = 'x'", -1, 23516, "S1000",
       "Column name cannot be written in a formula: Odd-Name"},
      // the upper end of a timestamp range past the last time the platform has
      {"ts = {ts '9999-12-31 23:59:59'}", -1, 0, "", ""},
  };
  ExpectRefusals(this, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FormulaGoldenTest, EveryStatementKindNamesTheFieldsFullItem) {
  // The column's SQL name is cut to 32 characters; only the full field name selects notes.
  const char* statements[] = {
      "UPDATE T SET a = 1 WHERE Delivery_address_of_the_customer = 'x'",
      "DELETE FROM T WHERE Delivery_address_of_the_customer = 'x'",
      "SELECT a FROM T WHERE Delivery_address_of_the_customer = 'x'",
  };
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    Translation out = Translate(sql, true, false);
    ASSERT_TRUE(out.checked) << out.problem;
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.text, "Delivery_address_of_the_customer_in_full = \"x\"");
  }
}

TEST_F(FormulaGoldenTest, ThePieceThatDoesNotFitPostsCheckConditionTooLong) {
  // "a = 1" takes five characters and its terminator: six bytes hold it, five do not.
  Translation fits = Translate("SELECT a FROM T WHERE a = 1", true, false, 6);
  EXPECT_EQ(fits.result, 0);
  EXPECT_EQ(fits.text, "a = 1");
  struct Case {
    const char* where;
    uint16_t size;
    const char* start;
  } cases[] = {
      {"a = 1", 5, ""},
      {"a = 1 AND b = 2", 12, "( "},
      {"name = 'abcdefghij'", 16, ""},  // the quoted text is what does not fit
      {"ts = {ts '2001-02-03 04:05:06'}", 40, ""},  // the range, not the equality
      {"name LIKE 'ab%'", 12, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.where);
    Translation out =
        Translate(std::string("SELECT a FROM T WHERE ") + k.where, true, false, k.size, k.start);
    EXPECT_EQ(out.result, -1);
    EXPECT_EQ(out.text, k.start);
    ASSERT_EQ(out.records.size(), 1u) << Describe(out.records);
    EXPECT_EQ(out.records[0].native, MSG_CHECK_CONDITION_TOO_LONG);
    EXPECT_TRUE(EndsWith(out.records[0].text, "Check condition too long")) << out.records[0].text;
  }
  // The full-text wildcard rewrite is bounded by its own blocks too.
  Translation wide = Translate("SELECT a FROM T WHERE name LIKE '" + std::string(200, '?') + "'",
                               true, true, 300);
  EXPECT_EQ(wide.result, -1);
  EXPECT_EQ(wide.text, "");
}

TEST_F(FormulaGoldenTest, TheGeneratorAppendsToTheCallersText) {
  Translation out = Translate("SELECT a FROM T WHERE a = 1 OR b = 2", true, false,
                              kFormulaBufferSize, "( ");
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.text, "( (a = 1 | b = 2)");
}

// ---- parameters

class FormulaParameterTest : public FormulaTest {
 protected:
  // Binds the descriptors as the binding will: a chain from the statement.
  void Bind(std::vector<ParameterDescriptor>* descriptors) {
    for (size_t i = 0; i < descriptors->size(); ++i)
      (*descriptors)[i].next = i + 1 < descriptors->size() ? &(*descriptors)[i + 1] : nullptr;
    statement()->firstParameter = descriptors->empty() ? nullptr : &(*descriptors)[0];
    statement()->boundParameterCount = static_cast<uint16_t>(descriptors->size());
  }
  static ParameterDescriptor Value(uint16_t number, const char* text, int32_t length = -3) {
    ParameterDescriptor d{};
    d.number = number;
    d.converted = const_cast<char*>(text);
    d.length = length;
    return d;
  }
};

TEST_F(FormulaParameterTest, MarkersTakeTheirDescriptorsValues) {
  // Texts are quoted and escaped, numbers written in the formula's form ("5." takes a digit
  // after its point), and a timestamp is the one-second range.
  std::vector<ParameterDescriptor> bound = {
      Value(1, "abc"), Value(2, "5."), Value(3, "x\") | (@@102@@ | \""),
      Value(4, "2001-02-03 04:05:06"), Value(5, "2001-02-03")};
  Bind(&bound);
  const Golden cases[] = {
      {"name = ? OR n = ?", "(name = \"abc\" | n = 5.0)"},
      {"name = ? OR n = ? OR s = ?", "((name = \"abc\" | n = 5.0) | s = \"x\\\") | (@@102@@ | \\\"\")"},
      {"name = ? AND n = ? AND s = ? AND ts = ?",
       "(((name = \"abc\" & n = 5.0) & s = \"x\\\") | (@@102@@ | \\\"\") & "
       "(ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07]))"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], true, false);
}

TEST_F(FormulaParameterTest, BoundAndConvertedValuesStayDataInTheFormula) {
  // The values are bound and converted on a second statement, as an execution will convert
  // them, and its locked chain is what the checked statement's markers read. The checked
  // statement's own close (before every check) has no values of its own to free.
  HSTMT bound = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &bound), SQL_SUCCESS);
  char quote[] = "x\") | @@102@@ | (\"";
  char backslash[] = "a\\b\\";
  char function[] = "@@118@@(name)";
  int32_t number = -42;
  double fraction = 2.5;
  ParamDate date{2001, 2, 3};
  ParamTimestamp stamp{2001, 2, 3, 4, 5, 6, 0};
  struct Binding {
    int16_t cType, sqlType;
    SQLULEN size;
    void* value;
  } bindings[] = {
      {SQL_C_CHAR, SQL_VARCHAR, 40, quote},  {SQL_C_CHAR, SQL_VARCHAR, 40, backslash},
      {SQL_C_CHAR, SQL_VARCHAR, 40, function}, {SQL_C_LONG, SQL_INTEGER, 10, &number},
      {SQL_C_DOUBLE, SQL_DOUBLE, 15, &fraction}, {SQL_C_DATE, SQL_DATE, 10, &date},
      {SQL_C_TIMESTAMP, SQL_TIMESTAMP, 19, &stamp},
  };
  StatementBlock* values = StatementOf(bound);
  for (uint16_t i = 0; i < sizeof bindings / sizeof bindings[0]; ++i)
    ASSERT_EQ(SQLBindParameter(bound, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                               bindings[i].cType, bindings[i].sqlType, bindings[i].size, 0,
                               bindings[i].value, 0, nullptr),
              SQL_SUCCESS);
  LockParameterChain(values);
  for (auto* d = static_cast<ParameterDescriptor*>(values->firstParameter); d; d = d->next) {
    uint16_t message = 0;
    ASSERT_EQ(ConvertParameter(d, &message), 0) << d->number;
  }
  statement()->firstParameter = values->firstParameter;
  statement()->boundParameterCount = values->boundParameterCount;
  const Golden cases[] = {
      // a quote, a backslash and @@ inside a text are escaped data, never formula text
      {"name = ?", "name = \"x\\\") | @@102@@ | (\\\"\""},
      {"name = ? OR s = ?",
       "(name = \"x\\\") | @@102@@ | (\\\"\" | s = \"a\\\\b\\\\\")"},
      {"name = ? OR s = ? OR name = ?",
       "((name = \"x\\\") | @@102@@ | (\\\"\" | s = \"a\\\\b\\\\\") | "
       "name = \"@@118@@(name)\")"},
      // numbers, dates and timestamps in the formula's own forms
      {"name = ? OR s = ? OR name = ? OR n = ? OR a = ? OR d = ? OR ts = ?",
       "((((((name = \"x\\\") | @@102@@ | (\\\"\" | s = \"a\\\\b\\\\\") | "
       "name = \"@@118@@(name)\") | n = -42) | a = 2.5) | d = [02/03/2001]) | "
       "(ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07]))"},
  };
  ExpectGolden(this, cases, sizeof cases / sizeof cases[0], true, false);
  UnlockParameterChain(values);
  statement()->firstParameter = nullptr;
  statement()->boundParameterCount = 0;
  EXPECT_EQ(SQLFreeStmt(bound, SQL_DROP), SQL_SUCCESS);
}

TEST_F(FormulaParameterTest, MissingNullAndNonNumericValuesAreRefused) {
  {
    // No descriptor chain at all: every marker is one too many.
    std::vector<ParameterDescriptor> none;
    Bind(&none);
    const Refusal cases[] = {
        {"n = ?", -2, 23305, "07001", "Wrong number of parameters"},
        {"a = 1 OR name = ?", -2, 23305, "07001", "Wrong number of parameters"},
    };
    ExpectRefusals(this, cases, sizeof cases / sizeof cases[0]);
  }
  {
    std::vector<ParameterDescriptor> bound = {Value(1, "", -1)};
    Bind(&bound);
    // A NULL value stands only in VALUES lists and SET assignments.
    const Refusal cases[] = {
        {"name = ?", -2, 23165, "S1000", "NULL can only be used in INSERT item or UPDATE assignment"},
        {"a = 1 OR n > ?", -2, 23165, "S1000",
         "NULL can only be used in INSERT item or UPDATE assignment"},
    };
    ExpectRefusals(this, cases, sizeof cases / sizeof cases[0]);
  }
  // Number 4 is not bound.
  std::vector<ParameterDescriptor> bound = {Value(1, "nan"), Value(2, "1x"), Value(3, "12"),
                                            Value(5, "7")};
  Bind(&bound);
  const Refusal cases[] = {
      // a numeric value that is not a number would be read as a name or as formula syntax
      {"n = ?", -1, 23517, "S1000", "Value is not a number: nan"},
      {"s = ? OR n = ?", -1, 23517, "S1000", "Value is not a number: 1x"},
      // a marker that no descriptor answers
      {"s = ? OR s = ? OR n = ? OR n = ?", -2, 23305, "07001", "Wrong number of parameters"},
  };
  ExpectRefusals(this, cases, sizeof cases / sizeof cases[0]);
}

TEST_F(FormulaParameterTest, ANullValueIsAcceptedInValuesListsAndSetAssignments) {
  std::vector<ParameterDescriptor> bound = {Value(1, "", -1)};
  Bind(&bound);
  const char* statements[] = {"INSERT INTO T (name) VALUES (?)",
                              "UPDATE T SET name = ? WHERE a = 1"};
  for (const char* sql : statements) {
    SCOPED_TRACE(sql);
    std::string text;
    Outcome checked = ParseAndCheck(stmt, sql, &text);
    ASSERT_TRUE(checked.checked) << checked.notBuilt;
    statement()->firstParameter = bound.data();
    statement()->boundParameterCount = 1;
    TreeNode* marker = FindKind(checked.root, NK_PARAMETER);
    ASSERT_NE(marker, nullptr);
    int16_t result = -1;
    EXPECT_TRUE(RunArmed(RP_EXECUTOR, [&] { result = CheckParameterValue(statement(), marker); }));
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Records(nullptr, nullptr, stmt).empty());
  }
}

}  // namespace
}  // namespace e2e
