// The formula generator where the user's locale writes numbers with a decimal comma: the SQL
// text and the parameter values use the comma, the formula keeps its own '.', and a text that
// is no number in either form is refused.
#include <string>

#include <gtest/gtest.h>

#include "tests/exec/formulagen_fixture.h"

namespace e2e {
namespace {

using CommaFormulaTest = FormulaTest;

TEST_F(CommaFormulaTest, NumbersAreWrittenInTheFormulasOwnForm) {
  if (GetDecimalPointChar() != ',')
    GTEST_SKIP() << "the locale with a decimal comma is not installed";
  char one[] = "1,25";
  char two[] = "-0,5";
  char three[] = "1.5";
  char four[] = "1,5,5";
  ParameterDescriptor bound[4] = {};
  const char* texts[] = {one, two, three, four};
  for (uint16_t i = 0; i < 4; ++i) {
    bound[i].number = static_cast<uint16_t>(i + 1);
    bound[i].converted = const_cast<char*>(texts[i]);
    bound[i].length = -3;
    bound[i].next = i < 3 ? &bound[i + 1] : nullptr;
  }
  statement()->firstParameter = bound;
  statement()->boundParameterCount = 4;
  struct Case {
    const char* where;
    int16_t result;
    const char* formula;
    const char* message;
  } cases[] = {
      {"a = 1,5", 0, "a = 1.5", ""},
      {"a = 2,5E3 OR a < ,5", 0, "(a = 2.5E+3 | a < .5)", ""},
      {"a BETWEEN 0,5 AND 1", 0, "(a >= 0.5 & a <= 1)", ""},
      {"a = ? OR b = ?", 0, "(a = 1.25 | b = -0.5)", ""},
      // a '.' is the formula's own point as well
      {"a = ? OR b = ? OR c = ?", 0, "((a = 1.25 | b = -0.5) | c = 1.5)", ""},
      {"a = ? OR b = ? OR c = ? OR n = ?", -1, "", "Value is not a number: 1,5,5"},
      {"d = {d '2001-02-03'}", 0, "d = [02/03/2001]", ""},
  };
  for (const Case& k : cases) {
    std::string sql = std::string("SELECT a FROM T WHERE ") + k.where;
    SCOPED_TRACE(sql);
    Translation out = Translate(sql, true, false);
    ASSERT_TRUE(out.checked) << out.problem;
    EXPECT_EQ(out.result, k.result) << Describe(out.records);
    EXPECT_EQ(out.text, k.formula);
    if (k.result == 0) {
      EXPECT_TRUE(out.records.empty()) << Describe(out.records);
      EXPECT_EQ(CompileProblem(out.text), "");
    } else {
      ASSERT_EQ(out.records.size(), 1u) << Describe(out.records);
      EXPECT_TRUE(EndsWith(out.records[0].text, k.message)) << out.records[0].text;
    }
  }
}

}  // namespace
}  // namespace e2e
