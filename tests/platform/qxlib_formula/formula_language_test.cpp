// The formula language without a note: values and operators, functions, compile errors with
// their positions, limits, compiled blocks and the conversion exports.
#include "formula_fixture.h"

#include <cmath>

namespace formulatest {
namespace {

// A compile error or a failed evaluation comes back from eval() as text as well, so a row that
// goes wrong shows up as a mismatch with this string. Here texts are quoted, list elements are
// joined by ':', dates and times are bracketed, truth values are 1 and 0, and no value is "none".
struct Case {
  const char* formula;
  const char* expected;  // show() of the value
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the streamed formula
// tells which row failed.
void expect_values(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(eval(c.formula), c.expected) << c.formula;
}

using LanguageTest = FormulaTest;

TEST_F(LanguageTest, PrecedenceAndGrouping) {
  // Equal operators group to the left: 10 - 4 - 3 is (10 - 4) - 3 = 3, where grouping to the right
  // would give 9. Comparisons chain the same way: 1 < 2 = 1 is (1 < 2) = 1, so 1, while 1 < (2 =
  // 1) would be 0.
  expect_values({
      {"1 + 2 * 3", "7"},
      {"(1 + 2) * 3", "9"},
      {"10 - 4 - 3", "3"},
      {"64 / 4 / 2", "8"},
      {"2 * -3", "-6"},
      {"(5--5)", "10"},
      {"-2:3", "-2:-3"},  // ':' binds tighter than unary minus
      {"1:-2", "1:-2"},
      {"! 2 = 1", "1"},  // ! takes the comparison
      {"! 1 = 1 & 1 = 1", "0"},
      {"1 = 1 | 1 = 2 & 1 = 3", "1"},  // & before |
      {"(1 = 1 | 1 = 2) & 1 = 3", "0"},
      {"! ! (1 = 1)", "1"},
      {"1 + !0 = 0", "1"},  // a prefix ! met as an operand: 1 + !(0 = 0)
      {"1 < 2 = 1", "1"},
      {"5 <> 4", "1"},
      {"SELECT 1 = 1", "1"},
      {"(@@SELECT@@ 2)", "2"},
      {"@@select@@ \"x\"", "\"x\""},
      {"@if(1; 2; 3)", "2"},
      {"1.5E+3", "1500"},
      {".5", "0.5"},
      {"1.", "1"},
      {"1E-400", "0"},
  });
}

// "No value" (every item without a note) is distinct from "" and behaves as SQL's NULL does
// in the engine: every comparison false except !=.
TEST_F(LanguageTest, NoValueIsNotTheEmptyText) {
  // The IS NULL row is the form to keep in mind: with a absent, @@104@@(a) is 0 and a != "" is 1,
  // so the conjunction is 0 and the outer ! makes it 1. In a list the missing element is dropped,
  // which leaves two elements from "a":a:"b".
  expect_values({
      {"a", "none"},
      {"\"\"", "\"\""},
      {"a = b", "0"},
      {"a != b", "1"},
      {"a = \"\"", "0"},
      {"a != \"\"", "1"},
      {"a < \"x\"", "0"},
      {"a != 5", "1"},
      {"a = 5", "0"},
      {"a < 5", "0"},
      {"! a", "1"},
      {"@@104@@( a)", "0"},
      {"@@104@@(\"\")", "1"},
      {"! (@@104@@( a) & a != \"\")", "1"},  // IS NULL
      {"a + 1", "none"},
      {"a + \"y\"", "\"y\""},  // text + no value: CONCAT's NULL as empty
      {"\"x\" + a", "\"x\""},
      {"a + b", "none"},
      {"-a", "none"},
      {"\"a\":a:\"b\"", "\"a\":\"b\""},
  });
}

// Overflow and division by zero yield no value, not infinity; with an infinity 1E308 + 1E308 > 0
// would be 1. Underflow gives plain 0. A number joined to a text is not turned into digits, so
// "x"+5 is not "x5". Arithmetic on a list takes the first element: (1:5) * 2 is 1 * 2.
TEST_F(LanguageTest, ArithmeticAndNumberText) {
  expect_values({
      {"5/0", "none"},
      {"5/0 != 1", "1"},
      {"5/0 = 1", "0"},
      {"1E308 + 1E308 > 0", "0"},
      {"-1E308 - 1E308", "none"},
      {"1E-200 * 1E-200", "0"},
      {"\"\"+\"y\"", "\"y\""},
      {"\"x\"+\"y\"", "\"xy\""},
      {"(\"x\"+5) = \"x5\"", "0"},
      {"\"x\" * 2", "none"},
      {"\"12\" = 12", "1"},
      {"\" 12 \" = 12", "1"},
      {"\"abc\" = 12", "0"},
      {"\"abc\" != 12", "1"},
      {"5 != \"\"", "1"},
      {"5 = \"\"", "0"},
      {"1:2 = 1", "1"},  // numbers compare by their first elements
      {"(1:5) * 2", "2"},
  });
}

// Texts compare by byte value, so "B" (0x42) sorts before "a" (0x61), and 0xE9 sorts after "z"
// (0x7A), which signed chars would reverse. Lists compare element by element and a list that is a
// prefix of the other sorts first. A list mixing text and number is no value.
TEST_F(LanguageTest, TextsAndLists) {
  expect_values({
      {"\"a\" = \"A\"", "0"},
      {"\"B\" < \"a\"", "1"},
      {"\"ab\" = \"ab \"", "0"},
      {"\"\xE9\" > \"z\"", "1"},  // unsigned bytes
      {"\"a\\\\b\"", "\"a\\b\""},
      {"\"say \\\"hi\\\"\"", "\"say \"hi\"\""},
      {"\"x\":\"y\" = \"x\":\"y\"", "1"},
      {"\"x\":\"y\" = \"x\"", "0"},
      {"\"x\":\"y\" != \"x\"", "1"},
      {"\"x\":\"y\" = \"y\":\"x\"", "0"},
      {"\"x\":\"y\" < \"x\":\"z\"", "1"},
      {"\"x\" < \"x\":\"a\"", "1"},
      {"\"a\":5", "none"},
      {"1:2:3", "1:2:3"},
  });
}

// Differences are in seconds: 1901 to 2001 is 36525 days, times 86400 is 3155760000, more than a
// signed 32-bit integer holds. Hundredths do not show in a difference, so 6.75 - 5.10 seconds
// gives 1. A bare time wraps at midnight, while a date past the last representable day becomes no
// value. A timestamp minus a time uses the time part alone: 10:00 - 09:00 = 3600.
TEST_F(LanguageTest, DatesAndTimes) {
  expect_values({
      {"([2001-03-01]-[2001-02-01])/86400", "28"},
      {"[2001-01-01] + 1 = [2001-01-02]", "1"},
      {"[2001-01-01] + 1.9", "[2001-01-02]"},  // a date moves by whole days
      {"[2001-01-01 00:00:00] + 1.9", "[2001-01-01 00:00:01.00]"},  // a timestamp by seconds
      {"[2001-01-02] - 1", "[2001-01-01]"},
      {"1 - [2001-01-02]", "[2001-01-01]"},  // n - date subtracts, as the engine does
      {"[23:59:59] + 2", "[00:00:01.00]"},
      {"[2001-12-31 23:59:59] + 1", "[2002-01-01 00:00:00.00]"},
      {"[9999-12-31] + 1", "none"},
      {"[10:00:00] - [09:00:00]", "3600"},
      {"[2001-02-03 10:00:00] - [09:00:00]", "3600"},
      {"[2001-02-03] - [09:00:00]", "none"},
      {"[2001-02-03 04:05:06.75] - [2001-02-03 04:05:05.10]", "1"},
      {"[2001-01-01] - [1901-01-01]", "3155760000"},
      {"[2001-02-03] = [2001-02-03 10:00:00]", "1"},  // a date against a timestamp: dates
      {"[2001-02-03] < [2001-02-03 10:00:00]", "0"},
      {"[10:00:00] = [2001-02-03 10:00:00]", "1"},  // a time against a timestamp: times
      {"[2001-02-03] = [10:00:00]", "1"},  // no common part: only = <= >= hold
      {"[2001-02-03] <= [10:00:00]", "1"},
      {"[2001-02-03] < [10:00:00]", "0"},
      {"[2001-02-03] != [10:00:00]", "0"},
      {"[2001-02-03 04:05:06.50] >= [2001-02-03 04:05:06] & "
       "[2001-02-03 04:05:06.50] < [2001-02-03 04:05:07]",
       "1"},
      {"[02/03/2001] = [2001-02-03]", "1"},  // the locale's form (month first here) and the fixed one
      {"[02/03/2001 04:05:06]", "[2001-02-03 04:05:06.00]"},
      {"[2001-02-03] = \"2001-02-03\"", "1"},
      {"[2001-02-03] = \"02/03/2001\"", "1"},
      {"[2001-02-03] = \"junk\"", "0"},
      {"[2001-02-03] != \"junk\"", "1"},
      {"[2001-02-03] = 5", "0"},
      {"[2001-02-03] != 5", "1"},
  });
}

// Halves round away from zero, and the decimal reading counts: 2.675 is stored slightly below
// 2.675, yet must give 2.68. The remainder takes the sign of the dividend, so -7 and 3 give -1; a
// zero divisor gives no value, which is why its = 0 row is 0 and its != 0 row is 1. @@88@@ reads a
// leading number and falls back to 0, where @@65@@ gives no value for "x".
TEST_F(LanguageTest, NumericFunctions) {
  expect_values({
      {"@@65@@(-3)", "3"},
      {"@@66@@(1234.567;@@167@@(2))", "1234.57"},
      {"@@66@@(1234;-2)", "1200"},
      {"@@66@@(2.5;0)", "3"},
      {"@@66@@(-2.5;0)", "-3"},
      {"@@66@@(2.675;2)", "2.68"},
      {"@@66@@(0.125;2)", "0.13"},
      {"@@66@@(9.995;2)", "10"},
      {"@@66@@(0.004;2)", "0"},
      {"@@69@@(-7;3)", "-1"},
      {"@@69@@(7;0) = 0", "0"},
      {"@@69@@(7;0) != 0", "1"},
      {"@@69@@(@@167@@(7.9);@@167@@(2.5))", "1"},
      {"@@167@@(-2.7)", "-2"},
      {"@@88@@(\" 12.5abc\")", "12.5"},
      {"@@88@@(\"abc\")", "0"},
      {"@@167@@(@@88@@(\"12.7\"))", "12"},
      {"@@127@@(1000)", "3"},
      {"@@128@@(0)", "none"},
      {"@@129@@(0)", "1"},
      {"@@130@@(2;@@167@@(10))", "1024"},
      {"@@203@@(2)", "none"},
      {"@@206@@(1;1)", "0.785398163397448"},
      {"@@206@@(0;1)", "1.5707963267949"},  // the angle of the point (0, 1)
      {"@@210@@", "3.14159265358979"},
      {"((180 * 1) / @@210@@)", "57.2957795130824"},
      {"1 / @Tan(0.5)", "1.83048772171245"},
      {"@@212@@(-4)", "-1"},
      {"@@213@@(-1)", "none"},
      {"@@213@@(16)", "4"},
      {"@@65@@(\"-3\")", "3"},  // a text that reads as a number counts as one
      {"@@65@@(\"x\")", "none"},
      {"@@211@@(@@167@@(5)) = @@211@@(5)", "1"},
      {"@@211@@(1) >= 0 & @@211@@ <= 32767", "1"},
  });
}

// Upper case maps 0xFF to 0x9F, as in Windows-1252; the 0x20 step that fits 0xE9 would give 0xDF.
// Replacement goes left to right without overlap, so "aaa" with "aa" replaced is "b" plus the last
// a, and an empty search text changes nothing. In "Ashcraft" the h does not separate s and c,
// which share a code and count once (A261); in "Tymczak" the vowel separates z and k, so both
// count (T522).
TEST_F(LanguageTest, TextFunctions) {
  expect_values({
      {"@@94@@(\"  ab  \")", "\"  ab\""},
      {"@@166@@(@@94@@(\"  ab  \"))", "4"},
      {"@@95@@(\"abc\";2)", "\"ab\""},
      {"@@96@@(\"abc\";2)", "\"bc\""},
      {"@@95@@(\"abc\";5)", "\"abc\""},
      {"@@95@@(\"abc\";-1)", "none"},
      {"@@97@@(\"AbC\xC9\")", "\"abc\xE9\""},
      {"@@98@@(\"abc\xE9\xFF\")", "\"ABC\xC9\x9F\""},
      {"@@100@@(\"ab\";3)", "\"ababab\""},
      {"@@100@@(\" \"; 3)", "\"   \""},
      {"@@100@@(\"a\";0)", "\"\""},
      {"@@100@@(\"a\";-1)", "none"},
      {"@@100@@(\"\";1E300)", "\"\""},
      {"@@120@@(\"Robert\")", "\"R163\""},
      {"@@120@@(\"Tymczak\")", "\"T522\""},
      {"@@120@@(\"Pfister\")", "\"P236\""},
      {"@@120@@(\"Ashcraft\")", "\"A261\""},
      {"@@120@@(\"123\")", "\"\""},
      {"@@132@@(\"abab\";\"b\";\"xy\")", "\"axyaxy\""},
      {"@@132@@(\"abc\";\"\";\"x\")", "\"abc\""},
      {"@@132@@(\"aaa\";\"aa\";\"b\")", "\"ba\""},
      {"@@132@@(a;\"b\";\"c\")", "\"\""},  // no value counts as the empty text
      {"@@135@@(65)", "\"A\""},
      {"@@135@@(0)", "\"\""},
      {"@@135@@(300) != \"\"", "1"},
      {"@Char(66)", "\"B\""},
      {"@@97@@(\"A\":\"B\")", "\"a\":\"b\""},  // element by element
      {"@@86@@(1.5)", "\"1.5\""},
      {"@@86@@(3)", "\"3\""},
      {"@@86@@(0.1234567)", "\"0.123457\""},
      {"@@86@@(-0.5)", "\"-0.5\""},
      {"@@86@@(1E11)", "\"1.000000E11\""},
      {"@@86@@([2001-02-03 04:05:06],\"S2\")", "\"2001-02-03 04:05:06\""},
      {"@@86@@([2001-02-03])", "\"2001-02-03\""},
      {"@@86@@([04:05:06.70])", "\"04:05:06\""},
      {"@Text(\"x\")", "\"x\""},
      {"@@87@@(\"2001-02-03\")", "[2001-02-03]"},
      {"@@87@@(\"x\")", "none"},
  });
}

// Membership needs each element on the left to occur on the right, in whatever order. A choice
// index past the end is no value: = 1 fails and != 1 holds. Backslashes pass two levels of
// escaping before matching: the C++ text a\\\\% is a\\% in the formula and a\% as the pattern,
// which asks for a literal percent sign.
TEST_F(LanguageTest, ListsLikeAndChoices) {
  expect_values({
      {"@@118@@( \"a\";\"a\":\"b\")", "1"},
      {"@@118@@( \"c\";\"a\":\"b\")", "0"},
      {"@@118@@( \"a\":\"b\";\"b\":\"c\":\"a\")", "1"},
      {"@@118@@( \"a\":\"d\";\"b\":\"c\":\"a\")", "0"},
      {"@@118@@( x;\"a\")", "0"},
      {"@@118@@( 2;1:2)", "1"},
      {"@@119@@(@@84@@([2001-01-01]);\"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";"
       "\"Thursday\";\"Friday\";\"Saturday\")",
       "\"Monday\""},
      {"@@119@@(@@79@@([2001-05-06]); 1; 1; 1; 2; 2; 2; 3; 3; 3; 4; 4; 4)", "2"},
      {"@@119@@(9; 1; 2) = 1", "0"},
      {"@@119@@(9; 1; 2) != 1", "1"},
      {"@@119@@(2; 1; 5/0)", "none"},
      {"@@181@@(@@104@@( a);a;0)", "0"},
      {"@@181@@(1;\"yes\";@@100@@(\"x\";99999))", "\"yes\""},  // only the branch taken runs
      {"@If(0; \"a\"; 1; \"b\"; \"c\")", "\"b\""},
      {"@If(0; 1; 2)", "2"},
      {"@@198@@(\"abc\";\"a_c\")", "1"},
      {"@@198@@(\"abc\";\"%b\")", "0"},
      {"@@198@@(\"abc\";\"%b%\")", "1"},
      {"@@198@@(\"abc\";\"abc%x\")", "0"},
      {"@@198@@(s;\"%\")", "0"},   // no value never matches
      {"@@198@@(\"\";\"%\")", "0"},  // nor does the empty text
      {"@@198@@(\"abc\";\"\")", "0"},  // an empty pattern matches nothing
      {"@@198@@(\"a%\";\"a\\\\%\")", "1"},  // backslash escapes by default
      {"@@198@@(\"ab\";\"a\\\\%\")", "0"},
      {"@@198@@(\"a%\";\"a!%\";\"!\")", "1"},
      {"@@198@@(\"ab\";\"a!%\";\"!\")", "0"},
      {"@@198@@(\"a\\\\\";\"a\\\\\")", "1"},  // an escape that closes the pattern is itself
      {"@@198@@(\"x\":\"abc\";\"a%\")", "1"},
      {"@@198@@(\"mississippi\";\"%iss%ppi\")", "1"},
      {"@@198@@(\"ABC\";\"a%\")", "0"},
  });
}

// An impossible day is not carried into the next month: February 30 gives no value here, whereas
// the bracketed literal [2001-02-30] fails to compile. Weekdays count from Sunday as 1, so
// Saturday 2001-02-03 is 7. @Success is the number 1 and @Failure is its message text, so a
// validation formula's result tells acceptance from refusal by its type.
TEST_F(LanguageTest, DateFunctionsAndNoteDataWithoutNote) {
  expect_values({
      {"@Date(2001;2;3)", "[2001-02-03]"},
      {"@Date(2001;2;30)", "none"},
      {"@Time(4;5;6)", "[04:05:06.00]"},
      {"@Date([2001-02-03 04:05:06])", "[2001-02-03]"},
      {"@@76@@([2001-02-03 04:05:06])", "[04:05:06.00]"},
      {"@@75@@([04:05:06])", "none"},
      {"@@78@@([2001-02-03])", "2001"},
      {"@@79@@(\"2001-02-03\")", "2"},
      {"@@80@@([2001-02-03])", "3"},
      {"@@81@@([2001-02-03])", "none"},
      {"@@81@@(\"10:20:30\")", "10"},
      {"@@82@@([10:20:30])", "20"},
      {"@@83@@([10:20:30])", "30"},
      {"@@84@@([2001-02-03])", "7"},
      {"@@75@@(@@44@@) = @Date(@Now)", "1"},
      {"@@76@@(@@44@@) = @Time(@Now)", "1"},
      {"@Success", "1"},
      {"@Failure(\"bad\")", "\"bad\""},
      {"@If(  5 > 0 ; @Success; @Failure(\"Input Validation Failed for field - x\"))", "1"},
      {"@If(  5 < 0 ; @Success; @Failure(\"Input Validation Failed for field - x\"))",
       "\"Input Validation Failed for field - x\""},
      {"@IsResponseDoc", "0"},
      {"@IsAvailable(x)", "0"},
      {"@Attachments", "0"},
      {"@DocumentUniqueID", "none"},
      {"@Text(@DocumentUniqueID)", "none"},
      {"@Created", "none"},
      {"@NoteID", "none"},
      {"@All", "1"},
      {"@@102@@", "1"},
  });
}

// Every compile error has a status and the position of the text it is about.
TEST_F(LanguageTest, CompileErrorsHavePositions) {
  // offset and length are in bytes of the formula text. An error at the end of the text has the
  // text's length as offset and a length of 0, as in "1 +" at 3.
  struct Bad {
    const char* text;
    QXSTATUS status;
    uint16_t offset, length;
  };
  // The span covers the token at fault: a wrong argument count marks the function name, not the
  // arguments, and a missing parenthesis marks the opening one that was left unclosed. In "d =
  // [2001-02-03" the span starts at 4 and runs 11 bytes, the bracket and ten characters, to the
  // end of the text. In "1 == 2" the second = stands where an operand was due, hence offset 3.
  const Bad cases[] = {
      {"s = \"a", QXERR_FORMULA_STRING, 4, 2},
      {"s = \"a\\", QXERR_FORMULA_STRING, 4, 3},
      {"@@999@@(1)", QXERR_FORMULA_UNKNOWN_TOKEN, 0, 7},
      {"@@12", QXERR_FORMULA_UNKNOWN_TOKEN, 0, 4},
      {"@@65@@(1;2)", QXERR_FORMULA_ARG_COUNT, 0, 6},
      {"@@65@@", QXERR_FORMULA_ARG_COUNT, 0, 6},
      {"@If(1;2)", QXERR_FORMULA_ARG_COUNT, 0, 3},
      {"@Date(1;2)", QXERR_FORMULA_ARG_COUNT, 0, 5},
      {"1 + @Nope(1)", QXERR_FORMULA_UNKNOWN_FUNCTION, 4, 5},
      {"1 +", QXERR_FORMULA_MISSING_OPERAND, 3, 0},
      {"1 == 2", QXERR_FORMULA_MISSING_OPERAND, 3, 1},
      {"@@65@@(1;)", QXERR_FORMULA_MISSING_OPERAND, 9, 1},
      {"()", QXERR_FORMULA_MISSING_OPERAND, 1, 1},
      {"SELECT", QXERR_FORMULA_MISSING_OPERAND, 6, 0},
      {"(1 + 2", QXERR_FORMULA_MISSING_PAREN, 0, 1},
      {"@@65@@(1", QXERR_FORMULA_MISSING_PAREN, 0, 6},
      {"1 + 2)", QXERR_FORMULA_UNMATCHED_PAREN, 5, 1},
      {"a b", QXERR_FORMULA_SYNTAX, 2, 1},
      {"(a; b)", QXERR_FORMULA_SYNTAX, 2, 1},
      {"a = SELECT b", QXERR_FORMULA_SYNTAX, 4, 6},
      {"x !", QXERR_FORMULA_SYNTAX, 2, 1},
      {"[2001-02-30]", QXERR_FORMULA_DATE, 0, 12},
      {"d = [2001-02-03", QXERR_FORMULA_DATE, 4, 11},
      {"[]", QXERR_FORMULA_DATE, 0, 2},
      {"1.5.3", QXERR_FORMULA_NUMBER, 0, 5},
      {"x = 12abc", QXERR_FORMULA_NUMBER, 4, 5},
      {"1E999", QXERR_FORMULA_NUMBER, 0, 5},
      {"1e+ 2", QXERR_FORMULA_NUMBER, 0, 3},
      {"a # b", QXERR_FORMULA_CHARACTER, 2, 1},
      {"@ x", QXERR_FORMULA_CHARACTER, 0, 1},
      {"@IsAvailable(\"x\")", QXERR_FORMULA_ARG_NOT_ITEM, 13, 3},
  };
  for (const Bad& b : cases) {
    Compiled c;
    compile(b.text, &c);
    EXPECT_EQ(c.status, b.status) << b.text;
    EXPECT_EQ(c.offset, b.offset) << b.text;
    EXPECT_EQ(c.error_length, b.length) << b.text;
    // A failed compile must leave no block behind, so a caller has nothing to free.
    EXPECT_EQ(c.block, 0u) << b.text;
    char text[256];
    QxGetStatusText(c.status, text, sizeof text);
    // With a start position of 0, rfind matches at the beginning of the text alone; npos means the
    // status has a message that does not begin with "Unknown".
    EXPECT_EQ(std::string(text).rfind("Unknown", 0), std::string::npos) << b.text;
  }
}

// CR LF counts as one break, and a NUL counts as one break too. Columns start at 1: in the first
// formula the second line is a blank, b, a blank, =, a blank and then the open quote at column 6.
TEST_F(LanguageTest, ErrorLineAndColumnCountEveryLineBreak) {
  Compiled crlf;
  compile("a = 1 &\r\n b = \"x", &crlf);
  EXPECT_EQ(crlf.status, QXERR_FORMULA_STRING);
  EXPECT_EQ(crlf.line, 2);
  EXPECT_EQ(crlf.column, 6);
  Compiled nul;
  compile(std::string("a = 1 &\0\0b = @Nope", 18), &nul);
  EXPECT_EQ(nul.status, QXERR_FORMULA_UNKNOWN_FUNCTION);
  EXPECT_EQ(nul.line, 3);
  EXPECT_EQ(nul.column, 5);
}

// Names may hold $, a dot, an underscore, a backslash and bytes above 0x7F. The longest name that
// compiles has 255 bytes, and the error for 256 points at the start of the name, offset 4 after "1
// = ".
TEST_F(LanguageTest, ItemNamesAndTheirLimit) {
  Compiled ok;
  compile("$Title = x.y & _a\\b = 1 & \xC4nderung = 2", &ok);
  EXPECT_EQ(ok.status, QX_NOERROR);
  Compiled longest;
  compile(std::string(255, 'n') + " = 1", &longest);
  EXPECT_EQ(longest.status, QX_NOERROR);
  Compiled too_long;
  compile("1 = " + std::string(256, 'n'), &too_long);
  EXPECT_EQ(too_long.status, QXERR_FORMULA_NAME_TOO_LONG);
  EXPECT_EQ(too_long.offset, 4);
}

// Nesting costs the parser no machine stack; the tree's depth is bounded, but chains of one
// operator do not count as nesting, so long generated conditions compile.
TEST_F(LanguageTest, NestingIsBoundedButChainsAreFlat) {
  Compiled deep_ok;
  // The bound is 200 levels with the operand counted: 199 signs and the number fit, 200 signs do
  // not. An odd number of signs leaves the result negative.
  compile(std::string(199, '-') + "1", &deep_ok);
  EXPECT_EQ(deep_ok.status, QX_NOERROR);
  EXPECT_EQ(evaluate(deep_ok.block, 0), "-1");
  Compiled too_deep;
  compile(std::string(200, '-') + "1", &too_deep);
  EXPECT_EQ(too_deep.status, QXERR_FORMULA_TOO_DEEP);

  // Calls at the bound evaluate; one more level is refused at compile time.
  auto nested = [](int levels) {
    // The two functions alternate so that each call changes the value's type: @@65@@ makes a
    // number of it and @@97@@ a text. The outermost call is @@97@@, hence the quoted "1". The
    // minus sign and the 1 take two levels, so 198 calls reach the bound of 200.
    std::string calls;
    for (int i = 0; i < levels; ++i) calls += i % 2 ? "@@65@@(" : "@@97@@(";
    return calls + "-1" + std::string(static_cast<std::size_t>(levels), ')');
  };
  EXPECT_EQ(eval(nested(198)), "\"1\"");
  EXPECT_EQ(eval(nested(199)), "compile error 0x050C");

  // Parentheses add no level to the tree, so 20000 pairs compile although the depth bound is 200.
  std::string parens = std::string(20000, '(') + "7" + std::string(20000, ')');
  EXPECT_EQ(eval(parens), "7");
  EXPECT_EQ(eval(std::string(20000, '(') + "7"), "compile error 0x0503");

  // The generator's AND of many conditions: (((c1 & c2) & c3) & ...).
  std::string conjunction = "x = 0";
  // With no note x is no value, so x = 0 is false and decides the result, although each x != i is
  // true.
  for (int i = 1; i < 2000; ++i) conjunction = "(" + conjunction + " & x != " + std::to_string(i) + ")";
  EXPECT_EQ(eval(conjunction), "0");
  std::string in_list = "(n = 0";
  // The terms on n are false without a note; the closing 1 = 1 alone makes the result 1, so the
  // whole chain has to be parsed and evaluated correctly.
  for (int i = 1; i < 3000; ++i) in_list += " | n = " + std::to_string(i);
  EXPECT_EQ(eval(in_list + " | 1 = 1)"), "1");

  Compiled huge;
  // The limit applies to the raw text length: blanks alone are a valid formula, so nothing but the
  // size can cause this error.
  compile(std::string(QX_FORMULA_TEXT_MAX + 1, ' '), &huge);
  EXPECT_EQ(huge.status, QXERR_FORMULA_TOO_LONG);
}

TEST_F(LanguageTest, EvaluationIsBounded) {
  EXPECT_EQ(eval("@@166@@(@@100@@(\"a\";65535))"), "65535");
  EXPECT_EQ(eval("@@100@@(\"x\"; 70000)"), hex_status(QXERR_FORMULA_VALUE_TOO_LARGE));
  // The inner text of 60000 bytes fits; doubling it to 120000 does not.
  EXPECT_EQ(eval("@@100@@(@@100@@(\"ab\"; 30000); 2)"),
            hex_status(QXERR_FORMULA_VALUE_TOO_LARGE));
  // Replacing can grow a text as well: 60000 single characters become 120000 bytes, so the size
  // bound has to hold here too.
  EXPECT_EQ(eval("@@132@@(@@100@@(\"a\"; 60000); \"a\"; \"bb\")"),
            hex_status(QXERR_FORMULA_VALUE_TOO_LARGE));
  // A LIKE that would take billions of steps stops at the work limit.
  std::string pattern = "%" + std::string(3000, 'a') + "b";
  EXPECT_EQ(eval("@@198@@(@@100@@(\"a\"; 60000); \"" + pattern + "\")"),
            hex_status(QXERR_FORMULA_TOO_MUCH_WORK));
  // Membership of long lists is by hashing, not pairwise.
  std::string list = "\"0\"";
  // Testing the list against itself pairwise would take up to 3000 * 3000 = 9 million comparisons.
  // The chain of ':' also shows that building a long list is not counted as nesting.
  for (int i = 1; i < 3000; ++i) list += ":\"" + std::to_string(i) + "\"";
  EXPECT_EQ(eval("@@118@@( " + list + ";" + list + ")"), "1");
}

// The text comes back exactly as written; the name is kept apart from it; the block may be
// copied anywhere, and damage is detected.
TEST_F(LanguageTest, CompiledBlocksRoundTrip) {
  // The text carries a CR LF and a NUL inside a string literal, the bytes most easily lost on the
  // way. The NUL is appended as its own std::string because a C string would end there.
  const std::string text = std::string("(@@SELECT@@ Form = \"T\"|$Title = \"T\") &\r\n(a = \"x") +
                           std::string(1, '\0') + "y\")";
  Compiled c;
  compile(text, &c, "Column1");
  ASSERT_EQ(c.status, QX_NOERROR);
  ASSERT_EQ(c.length, QxMemGetSize(c.block));
  // The block is copied out so that the checks below work on plain bytes, independent of the
  // memory handle.
  std::string bytes(static_cast<const char*>(QxMemLock(c.block)), c.length);
  QxMemUnlock(c.block);

  EXPECT_EQ(QxFormulaGetSize(bytes.data()), c.length);
  EXPECT_EQ(QxFormulaValidate(bytes.data(), c.length), QX_NOERROR);
  // The given length must agree with the block; being one byte short is already invalid.
  EXPECT_EQ(QxFormulaValidate(bytes.data(), c.length - 1u), QXERR_FORMULA_INVALID);
  char name[16];
  EXPECT_EQ(QxFormulaGetName(bytes.data(), name, sizeof name), 7);
  EXPECT_STREQ(name, "Column1");
  for (uint16_t flags : {0, 1}) {
    QXHANDLE h = 0;
    uint16_t length = 0;
    ASSERT_EQ(QxFormulaGetText(bytes.data(), flags, &h, &length), QX_NOERROR);
    // The returned length is used, not a terminator, since the text contains a NUL. Both flag
    // values must give the same text.
    EXPECT_EQ(std::string(static_cast<const char*>(QxMemLock(h)), length), text);
    QxMemFree(h);
  }

  // A copy at another address evaluates the same.
  std::string copy = "xyz" + bytes;
  QXHANDLE compute = 0;
  ASSERT_EQ(QxComputeStart(0, copy.data() + 3, &compute), QX_NOERROR);
  QXHANDLE result = 0;
  uint32_t length = 0;
  // 9 is neither of the two answers, so the check below also proves that the call wrote the value.
  // Without a note the items are no value, the condition is false and no_match becomes 1.
  uint16_t no_match = 9;
  ASSERT_EQ(QxComputeEvaluate(compute, 0, &result, &length, &no_match, nullptr, nullptr),
            QX_NOERROR);
  EXPECT_EQ(no_match, 1);
  QxMemFree(result);
  EXPECT_EQ(QxComputeStop(compute), QX_NOERROR);
  // A stopped handle is gone: a second stop reports it and must not release anything twice.
  EXPECT_EQ(QxComputeStop(compute), QXERR_INVALID_HANDLE);

  // One flipped bit at the start, at several inner positions or in the last byte must be noticed,
  // so validation has to cover the contents and not just the header. QxComputeStart checks as well
  // and hands out no handle.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{17}, std::size_t{40},
                         bytes.size() - 1}) {
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    EXPECT_EQ(QxFormulaValidate(damaged.data(), static_cast<uint32_t>(damaged.size())),
              QXERR_FORMULA_INVALID)
        << at;
    QXHANDLE h = 0;
    EXPECT_EQ(QxComputeStart(0, damaged.data(), &h), QXERR_FORMULA_INVALID) << at;
    EXPECT_EQ(h, 0u);
  }
  std::string not_formula(100, 'x');
  // A size of 0 is the answer for bytes that are not a compiled formula.
  EXPECT_EQ(QxFormulaGetSize(not_formula.data()), 0);
}

TEST_F(LanguageTest, EmptyFormulas) {
  Compiled empty;
  compile("", &empty);
  ASSERT_EQ(empty.status, QX_NOERROR);
  // Nonzero starting values show that the failing call clears both outputs. The empty formula
  // compiles and evaluates to no value, but has no text to return; a formula of four blank bytes
  // does have a text and gives it back with length 4.
  QXHANDLE h = 7;
  uint16_t length = 7;
  EXPECT_EQ(QxFormulaGetText(QxMemLock(empty.block), 0, &h, &length), QXERR_FORMULA_EMPTY);
  QxMemUnlock(empty.block);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(evaluate(empty.block, 0), "none");
  Compiled blanks;
  compile(std::string(" \r\n\0", 4), &blanks);
  ASSERT_EQ(blanks.status, QX_NOERROR);
  ASSERT_EQ(QxFormulaGetText(QxMemLock(blanks.block), 0, &h, &length), QX_NOERROR);
  QxMemUnlock(blanks.block);
  EXPECT_EQ(length, 4);
  QxMemFree(h);
}

TEST_F(LanguageTest, ResultBlocksAreItemValues) {
  // Returns the raw bytes of a formula's result. The code block is unlocked once the compute has
  // started, and the result is read after the compute is stopped, so the result has to outlive the
  // compute and is freed here.
  auto bytes = [](const std::string& formula) {
    Compiled c;
    compile(formula, &c);
    QXHANDLE compute = 0, result = 0;
    uint32_t length = 0;
    EXPECT_EQ(QxComputeStart(0, QxMemLock(c.block), &compute), QX_NOERROR);
    QxMemUnlock(c.block);
    EXPECT_EQ(QxComputeEvaluate(compute, 0, &result, &length, nullptr, nullptr, nullptr),
              QX_NOERROR);
    QxComputeStop(compute);
    std::string b(static_cast<const char*>(QxMemLock(result)), length);
    QxMemFree(result);
    return b;
  };
  double one = 1, two = 2;
  // The explicit lengths keep the zero bytes inside the literals. The numbers are appended as the
  // host's own double bytes, so the values are expected in native byte order.
  EXPECT_EQ(bytes("1:2"), std::string("\x01\x03\x02\x00\x00\x00", 6) +
                              std::string(reinterpret_cast<const char*>(&one), 8) +
                              std::string(reinterpret_cast<const char*>(&two), 8));
  // The literal is split before ab because a hex escape takes as many hex digits as follow; \x00ab
  // would be read as a single character.
  EXPECT_EQ(bytes("\"ab\":\"\""), std::string("\x01\x05\x02\x00\x02\x00\x00\x00" "ab", 10));
  // No value still produces a result block of four bytes, not a missing or empty one.
  EXPECT_EQ(bytes("x"), std::string("\x01\x05\x00\x00", 4));
  QXTIME t = fixed_time("2001-02-03");
  EXPECT_EQ(bytes("[2001-02-03]"), std::string("\x01\x04\x01\x00\x00\x00", 6) +
                                       std::string(reinterpret_cast<const char*>(&t), 8));
}

TEST_F(LanguageTest, BadArgumentsAndHandles) {
  QXHANDLE h = 0;
  uint16_t n = 0;
  QXSTATUS code = 0;
  // A null text with a length of 3 is refused, and the same status arrives both as the return
  // value and through the separate status output.
  EXPECT_EQ(QxFormulaCompile(nullptr, 0, nullptr, 3, &h, &n, &code, nullptr, nullptr, nullptr,
                             nullptr),
            QXERR_INVALID_ARG);
  EXPECT_EQ(code, QXERR_INVALID_ARG);
  std::string name(256, 'n');
  // The formula itself is valid, so the 256-byte name is what causes the error. The optional
  // outputs may be null.
  EXPECT_EQ(QxFormulaCompile(name.data(), 256, "1", 1, &h, &n, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            QXERR_FORMULA_TOO_LONG);
  EXPECT_EQ(QxComputeEvaluate(12345, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            QXERR_INVALID_HANDLE);
  EXPECT_EQ(QxComputeStart(0, nullptr, &h), QXERR_INVALID_ARG);
  Compiled c;
  compile("1", &c);
  QXHANDLE compute = 0;
  // The compute must start correctly, so that the failure below can come from the note argument
  // alone.
  ASSERT_EQ(QxComputeStart(0, QxMemLock(c.block), &compute), QX_NOERROR);
  QxMemUnlock(c.block);
  // A memory block is no note.
  EXPECT_NE(QxComputeEvaluate(compute, c.block, nullptr, nullptr, nullptr, nullptr, nullptr),
            QX_NOERROR);
  QxComputeStop(compute);
}

TEST_F(LanguageTest, NumberTextConversions) {
  struct In {
    const char* text;
    bool ok;
    double value;
  };
  // A nonzero text that underflows is refused here, although the literal 1E-400 in a formula
  // evaluates to 0; 0e-400 is truly zero and is accepted. Words such as "nan", which strtod would
  // take, are not numbers.
  const In reads[] = {
      {" 12.5 ", true, 12.5}, {"+5", true, 5},   {"-0.25e1", true, -2.5}, {"0e-400", true, 0},
      {"1e", false, 0},       {"", false, 0},    {"abc", false, 0},       {"1e-400", false, 0},
      {"1e400", false, 0},    {"nan", false, 0}, {"1 2", false, 0},       {".", false, 0},
  };
  for (const In& r : reads) {
    const char* p = r.text;
    double v = -1;
    QXSTATUS st = QxTextToNumber(0, nullptr, &p, static_cast<uint16_t>(std::strlen(r.text)), &v);
    EXPECT_EQ(st == QX_NOERROR, r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
      // On success the pointer moves past the number and the trailing blanks; on failure it stays
      // at the start, so the caller can try another reading.
      EXPECT_EQ(p, r.text + std::strlen(r.text)) << r.text;
    } else {
      EXPECT_EQ(st, QXERR_NOT_A_NUMBER) << r.text;
      EXPECT_EQ(p, r.text) << r.text;
    }
  }
  const char nul[] = "12\0x";
  const char* p = nul;
  double v = 0;
  // The length of 4 includes the NUL and the x behind it; the x would make the text invalid if
  // reading went on.
  EXPECT_EQ(QxTextToNumber(0, nullptr, &p, 4, &v), QX_NOERROR);  // stops at the NUL
  EXPECT_EQ(v, 12);

  struct Out {
    double value;
    const char* text;
  };
  // Numbers are written with up to 15 significant digits, so 1.0 / 3 has fifteen threes, and
  // negative zero loses its sign.
  const Out writes[] = {{0.1, "0.1"},  {100, "100"},          {1e20, "1e+20"},
                        {-0.0, "0"},   {1.0 / 3, "0.333333333333333"}, {-2.5, "-2.5"}};
  for (const Out& w : writes) {
    char text[32];
    uint16_t length = 0;
    EXPECT_EQ(QxNumberToText(0, nullptr, w.value, text, sizeof text, &length), QX_NOERROR);
    EXPECT_STREQ(text, w.text);
    EXPECT_EQ(length, std::strlen(w.text));
  }
  char small[3];
  // Four digits and a terminator do not fit in three bytes. The buffer is then left as an empty
  // string, not as a truncated number that could be mistaken for a value.
  EXPECT_EQ(QxNumberToText(0, nullptr, 1234, small, sizeof small, nullptr), QXERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(QxNumberToText(0, nullptr, HUGE_VAL, small, sizeof small, nullptr), QXERR_NOT_A_NUMBER);

  // A negative digit count rounds to tens or hundreds: 1250 to the hundred is halfway and goes up
  // to 1300, and 0.5 to the ten is 0. At 1e300 a double has no fractional digits, so the value
  // comes back unchanged.
  EXPECT_EQ(QxNumberRound(1234.567, 2), 1234.57);
  EXPECT_EQ(QxNumberRound(-1234.5, 0), -1235);
  EXPECT_EQ(QxNumberRound(1250, -2), 1300);
  EXPECT_EQ(QxNumberRound(1e300, 5), 1e300);
  EXPECT_EQ(QxNumberRound(0.5, -1), 0);

  // The code is four characters plus a terminator, so five bytes suffice and four are refused. In
  // "Honeyman" vowels separate n, m and n, which share the code 5, so it counts three times.
  char code[5];
  uint16_t length = 9;
  EXPECT_EQ(QxTextSoundex("Honeyman", 8, code, sizeof code, &length), QX_NOERROR);
  EXPECT_STREQ(code, "H555");
  EXPECT_EQ(length, 4);
  EXPECT_EQ(QxTextSoundex("Lee", 3, code, 4, &length), QXERR_BUFFER_TOO_SMALL);
}

// Bracketed dates follow the locale in force when the formula is compiled, and keep that
// meaning when the locale changes later.
TEST_F(LanguageTest, DateLiteralsFollowTheCompileLocale) {
  // With day first and a dot as separator, the slash form no longer compiles, while the year-first
  // form is read under either locale.
  start("QxDateOrder=DMY\nQxDateSeparator=.\n");
  EXPECT_EQ(eval("[03.02.2001] = [2001-02-03]"), "1");
  EXPECT_EQ(eval("@@87@@(\"03.02.2001 04:05\")"), "[2001-02-03 04:05:00.00]");
  EXPECT_EQ(eval("[02/03/2001]"), "compile error 0x0507");
  Compiled c;
  compile("[03.02.2001]", &c);
  start("QxDateOrder=MDY\n");
  // The block still means 3 February; read month first, the same digits would be 2 March.
  // Compiling the dotted text again fails, since the new locale does not take a dot.
  EXPECT_EQ(evaluate(c.block, 0), "[2001-02-03]");
  EXPECT_EQ(eval("[03.02.2001]"), "compile error 0x0507");
}

}  // namespace
}  // namespace formulatest
