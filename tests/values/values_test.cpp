// Value helpers: number texts at their limits, the formatters, type classes and rules, literal
// tests, LIKE, temporary names, the math functions and the system text wrappers.
#include "engine/services/values.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>

#include "winapi_posix.h"
#endif

#include "engine/compiler/nodekinds.h"
#include "engine/compiler/tokens.h"
#include "engine/services/process.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"
#include "tests/support/tree_printer.h"

namespace {

// The numbers of this program are read in the C locale, whatever the environment says (the
// engine takes its locale from the environment when the environment is allocated).
struct CLocaleEnvironment {
  // Runs while the namespace-scope object g_cLocale is initialised, ahead of the test bodies, so
  // the first read of the decimal point already sees it. LC_ALL outranks LANG and the single LC_
  // categories, which is why setting this one variable is enough.
  CLocaleEnvironment() {
#if defined(_WIN32)
    _putenv_s("LC_ALL", "C");
#else
    // The last argument 1 replaces an LC_ALL that is already set; with 0 a value from the calling
    // shell would stay in force.
    setenv("LC_ALL", "C", 1);
#endif
  }
} g_cLocale;

// A copy in a block of exactly its size, so that the sanitizer build catches a read past the
// terminator.
std::unique_ptr<char[]> Exact(const char* text) {
  // The 1 is for the terminator, so Exact("") is a block of one byte. The text must not be null:
  // strlen would read through it. Tests of null operands therefore pass nullptr directly.
  size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

#if !defined(_WIN32)
// Runs with the ANSI code page 932 and restores 1252 after.
class With932 {
 public:
  With932() { Win32SetAnsiCodePage(932); }
  // Sets 1252 outright and not the page that was active before, so objects of this class must not
  // be nested. Being a destructor, it also runs when a fatal assertion returns early, and later
  // tests see 1252 again.
  ~With932() { Win32SetAnsiCodePage(1252); }
};
#endif

// ---- Number text -------------------------------------------------------------------------------

TEST(IntegerText, ParsesWithinTheRangeAndReportsOverflow) {
  // The expected value holds for failures too: the output becomes 0 with kNotAnInteger and the
  // nearer limit with kIntegerOverflow. With kFractionFollows it is the part before the decimal
  // point.
  struct Case {
    const char* text;
    int16_t result;
    int32_t value;
  };
  // Leading blanks are skipped, but a blank after the digits makes the text no integer. A point
  // with nothing behind it still counts as whole, so "12." gives kWholeNumber; with "12.x" the
  // reader reports that something follows the point without judging it, and the x does no harm.
  // "1x" has no point and fails.
  const Case cases[] = {
      {" \t\n\r-42", kWholeNumber, -42},
      {"12.5", kFractionFollows, 12},
      {"12.", kWholeNumber, 12},
      {"12.x", kFractionFollows, 12},
      {".5", kFractionFollows, 0},
      {"+7", kWholeNumber, 7},
      {"1x", kNotAnInteger, 0},
      {"12 ", kNotAnInteger, 0},
      {"1 2", kNotAnInteger, 0},
      {"", kNotAnInteger, 0},
      {"   ", kNotAnInteger, 0},
      {"-", kNotAnInteger, 0},
      {".", kNotAnInteger, 0},
      {"0x1F", kNotAnInteger, 0},
      {"1e3", kNotAnInteger, 0},
      {"000000000000000000000000012", kWholeNumber, 12},
      {"2147483647", kWholeNumber, INT32_MAX},
      {"-2147483648", kWholeNumber, INT32_MIN},
      {"2147483648", kIntegerOverflow, INT32_MAX},
      {"-2147483649", kIntegerOverflow, INT32_MIN},
      {"4294967297", kIntegerOverflow, INT32_MAX},  // would wrap to 1
      {"99999999999999999999999999999.5", kIntegerOverflow, INT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // -7 is expected by no row, so a call that returns without writing its output fails the second
    // check.
    int32_t value = -7;
    auto text = Exact(c.text);
    EXPECT_EQ(ParseIntegerText(text.get(), &value), c.result);
    EXPECT_EQ(value, c.value);
  }
  int32_t value = -7;
  // A null text is reported like any other text that is no integer, and the output is still set to
  // 0.
  EXPECT_EQ(ParseIntegerText(nullptr, &value), kNotAnInteger);
  EXPECT_EQ(value, 0);
}

// ParseDigitText has no separate status: the returned number is the only answer, so a bad text and
// the text "0" look the same to its caller, and only overflow has a value of its own.
TEST(IntegerText, DigitTextStopsAtABlankAndReportsOverflow) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // A blank after the digits ends the number, so "12 34" gives 12, while a letter spoils it and
  // "12a" gives 0. No sign is accepted. 2147483647 still fits in 32 bits; one more gives
  // kDigitTextOverflow.
  const Case cases[] = {
      {"  123", 123},          {"12 34", 12},    {"12a", 0},
      {"", 0},                 {"-5", 0},        {"2147483647", INT32_MAX},
      {"2147483648", kDigitTextOverflow},        {"99999999999999999999", kDigitTextOverflow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The block from Exact is a temporary that lives until the call has returned. That is long
    // enough, because the result is a plain number and not a pointer into the text.
    EXPECT_EQ(ParseDigitText(Exact(c.text).get()), c.value);
  }
  EXPECT_EQ(ParseDigitText(nullptr), 0);
}

TEST(DoubleText, AcceptsDecimalNumbersOnly) {
  // Forty zeros and "1.5" make a text of 43 characters. A reader that copied only a short piece of
  // it would see nothing but zeros and give 0.0 in place of 1.5.
  const std::string zeros(40, '0');
  struct Case {
    std::string text;
    int16_t result;
    double value;
  };
  // The result is 1 or 0, and each refused text also sets the output to 0.0. "0e-400" and "1e-400"
  // both convert to zero, but the first has only zero digits and is right, while the second would
  // lose its value without notice and is refused.
  const Case cases[] = {
      {"1.5", 1, 1.5},
      {" \t-2.25", 1, -2.25},
      {"+.5", 1, 0.5},
      {"5.", 1, 5.0},
      {"1e3", 1, 1000.0},
      {"1.5E+3", 1, 1500.0},
      {"25E-2", 1, 0.25},
      {zeros + "1.5", 1, 1.5},  // a long text is read whole
      {"1.7976931348623157e308", 1, DBL_MAX},
      {"0e-400", 1, 0.0},
      {"0.000", 1, 0.0},
      {"1e309", 0, 0.0},    // overflows to infinity
      {"-1e309", 0, 0.0},
      {"1e-400", 0, 0.0},   // a nonzero digit converts to 0
      {"nan", 0, 0.0},
      {"NaN", 0, 0.0},
      {"inf", 0, 0.0},
      {"-Infinity", 0, 0.0},
      {"0x10", 0, 0.0},
      {"0x1p3", 0, 0.0},
      {"1.5 ", 0, 0.0},
      {"1e", 0, 0.0},
      {"1e+", 0, 0.0},
      {"", 0, 0.0},
      {" ", 0, 0.0},
      {".", 0, 0.0},
      {"-", 0, 0.0},
      {"1.2.3", 0, 0.0},
      {"1,5", 0, 0.0},  // not the decimal point of the C locale
      {"12abc", 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -7.0;
    auto text = Exact(c.text.c_str());
    EXPECT_EQ(ParseDoubleText(text.get(), &value), c.result);
    // The comparison is exact on purpose: the parsed text and the literal in the table must round
    // to the same double, so no tolerance is needed. It also holds for DBL_MAX.
    EXPECT_EQ(value, c.value);
    EXPECT_STREQ(text.get(), c.text.c_str()) << "the text is left as it was";
  }
  double value = -7.0;
  EXPECT_EQ(ParseDoubleText(nullptr, &value), 0);
  // A subnormal is still a number other than zero, so it is accepted, in contrast to "1e-400" in
  // the table. The math functions further down treat subnormals differently and turn them into 0.
  EXPECT_EQ(ParseDoubleText("4.9406564584124654e-324", &value), 1) << "the smallest subnormal";
  EXPECT_GT(value, 0.0);
}

// The limit counts digits and leaves out the sign, so -123 fits a limit of 3 although its text has
// four characters. A number with more digits is not cut: the text becomes empty and the returned
// length is 0. Zero needs one digit.
TEST(NumberFormat, IntegerTextWithinItsDigitLimit) {
  struct Case {
    int32_t value;
    int32_t maxDigits;
    const char* text;
  };
  const Case cases[] = {
      {-123, 3, "-123"}, {-123, 2, ""}, {0, 1, "0"}, {0, 0, ""}, {7, -1, ""},
      {INT32_MIN, 10, "-2147483648"}, {INT32_MAX, 10, "2147483647"}, {INT32_MAX, 9, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Starting with "#" shows that a refused number really empties the buffer and does not leave
    // the earlier text in it.
    char buffer[kIntegerTextSize] = "#";
    EXPECT_EQ(FormatIntegerText(c.value, buffer, c.maxDigits),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  char buffer[kIntegerTextSize];
  // The 16-bit and the unsigned formatter follow the same limit rule: -12345 passes with 5 because
  // the sign is not counted, 12345 fails with 4, and 4294967295 has ten digits, so it passes with
  // 10 and fails with 9.
  FormatIntegerText16(-12345, buffer, 5);
  EXPECT_STREQ(buffer, "-12345");
  FormatIntegerText16(12345, buffer, 4);
  EXPECT_STREQ(buffer, "");
  FormatUnsignedText(4294967295u, buffer, 10);
  EXPECT_STREQ(buffer, "4294967295");
  FormatUnsignedText(4294967295u, buffer, 9);
  EXPECT_STREQ(buffer, "");
}

// Up to 1e10 in magnitude the number is written plainly with at most six decimals and its trailing
// zeros removed. Above that, and for very small values, an exponent form with six fixed decimals
// is used.
TEST(NumberFormat, DoubleTextSixDigitsTrimmedOrExponent) {
  struct Case {
    double value;
    int32_t keepFraction;
    const char* text;
  };
  // Rounding to six decimals comes before the fraction is dropped. 2.9999999 becomes 3.000000
  // first and gives "3" even with keepFraction 0, while 2.5 has nothing to carry and gives "2". In
  // the exponent form keepFraction has no effect: -12345678901.0 with 0 keeps all six decimals.
  const Case cases[] = {
      {2.5, 1, "2.5"},
      {2.5, 0, "2"},
      {2.0, 1, "2"},
      {-0.25, 1, "-0.25"},
      {2.9999999, 1, "3"},  // the rounding carries into the integer part
      {2.9999999, 0, "3"},
      {123.456, 1, "123.456"},
      {-1.5, 0, "-1"},
      {0.0, 1, "0"},
      {1e10, 1, "10000000000"},            // not above the limit
      {9999999999.9999999, 1, "10000000000"},
      {12345678901.0, 1, "1.234568E10"},   // eleven digits
      {-12345678901.0, 0, "-1.234568E10"},
      {9.9999996e11, 1, "1.000000E12"},    // carry in the exponent form
      {1e-11, 1, "0.100000E-10"},          // the mantissa is not normalised
      {DBL_MAX, 1, "1.797693E308"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " keep " << c.keepFraction);
    char buffer[kDoubleTextSize];
    EXPECT_EQ(FormatDoubleText(c.value, buffer, c.keepFraction),
              static_cast<int32_t>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
  }
  // The buffer is filled first, so that the empty text for a value that is not finite must come
  // from the call. The infinity after it is checked the same way.
  char buffer[kDoubleTextSize] = "#";
  FormatDoubleText(std::nan(""), buffer, 1);
  EXPECT_STREQ(buffer, "") << "not a number: no text";
  FormatDoubleText(-HUGE_VAL, buffer, 1);
  EXPECT_STREQ(buffer, "");
}

// Unlike FormatDoubleText, this formatter keeps trailing zeros: the scale fixes the number of
// decimals, so 0.5 at scale 3 is "0.500".
TEST(NumberFormat, DoubleFullAtAScale) {
  struct Case {
    double value;
    int32_t scale;
    std::string text;
  };
  // With a scale above 0 the last decimal is rounded, so 2.999 at scale 2 carries to "3.00". The
  // plain form reaches to 1e15 here. In the exponent form scale 0 gives six decimals and scale 2
  // gives two. A negative scale acts as 0 and one of 40 is lowered to kMaxTextScale, hence the 5
  // followed by kMaxTextScale - 1 zeros.
  const Case cases[] = {
      {-3.14159, 2, "-3.14"},
      {2.999, 2, "3.00"},
      {2.5, 0, "2"},      // the fraction is dropped, not rounded
      {-2.9, 0, "-2"},
      {0.5, 3, "0.500"},
      {1234.5678, 2, "1234.57"},
      {0.0, 2, "0.00"},
      {1e15, 0, "1000000000000000"},
      {1e15, 2, "1000000000000000.00"},
      {1.5e16, 0, "1.500000E16"},
      {1.5e16, 2, "1.50E16"},
      {1e-16, 0, "0.100000E-15"},
      {0.5, -3, "0"},
      {0.5, 40, "0." + std::string("5") + std::string(kMaxTextScale - 1, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " scale " << c.scale);
    char buffer[kDoubleFullTextSize];
    EXPECT_EQ(FormatDoubleFull(c.value, buffer, c.scale), static_cast<int32_t>(c.text.size()));
    // One side is a std::string, so this compares the characters and not the addresses.
    EXPECT_EQ(buffer, c.text);
  }
  char buffer[kDoubleFullTextSize] = "#";
  FormatDoubleFull(HUGE_VAL, buffer, 2);
  EXPECT_STREQ(buffer, "");
}

TEST(NumberFormat, SplitDoubleAndReverseText) {
  struct Case {
    double value, mantissa;
    int32_t exponent;
  };
  // The value equals mantissa times 2 to the exponent, with the mantissa's magnitude at least 0.5
  // and below 1: 8 is 0.5 * 16, -3 is -0.75 * 4 and 0.1 is 0.8 / 8. Zero has no such form and
  // gives 0 for both parts.
  const Case cases[] = {{8.0, 0.5, 4}, {-3.0, -0.75, 2}, {0.1, 0.8, -3}, {0.0, 0.0, 0}};
  for (const Case& c : cases) {
    // No row expects -99, so the row for zero proves that the exponent is written even when there
    // is nothing to split.
    int32_t exponent = -99;
    EXPECT_DOUBLE_EQ(SplitDouble(c.value, &exponent), c.mantissa) << c.value;
    EXPECT_EQ(exponent, c.exponent) << c.value;
  }
  for (auto pair : {std::make_pair("abc", "cba"), std::make_pair("ab", "ba"),
                    std::make_pair("a", "a"), std::make_pair("", "")}) {
    // The text is reversed in place, so it needs a writable copy; a string literal must not be
    // modified. The pairs cover an odd length, where the middle character stays, an even one, and
    // the lengths 1 and 0, where nothing moves.
    auto text = Exact(pair.first);
    EXPECT_STREQ(ReverseText(text.get()), pair.second);
  }
  EXPECT_EQ(ReverseText(nullptr), nullptr);
}

// ---- Type classes and rules --------------------------------------------------------------------

TEST(TypeClasses, SqlTypes) {
  // The classes overlap: in these rows each integer type is also numeric and each short character
  // type is also a character type. SQL_LONGVARCHAR is what separates the last two, and SQL_BINARY
  // and SQL_BIT belong to no class.
  struct Case {
    int16_t type;
    bool numeric, integer, character, shortCharacter, dateTime;
  };
  const Case cases[] = {
      {SQL_CHAR, false, false, true, true, false},
      {SQL_VARCHAR, false, false, true, true, false},
      {SQL_LONGVARCHAR, false, false, true, false, false},
      {SQL_NUMERIC, true, false, false, false, false},
      {SQL_DECIMAL, true, false, false, false, false},
      {SQL_INTEGER, true, true, false, false, false},
      {SQL_SMALLINT, true, true, false, false, false},
      {SQL_FLOAT, true, false, false, false, false},
      {SQL_REAL, true, false, false, false, false},
      {SQL_DOUBLE, true, false, false, false, false},
      {SQL_DATE, false, false, false, false, true},
      {SQL_TIME, false, false, false, false, true},
      {SQL_TIMESTAMP, false, false, false, false, true},
      {SQL_BINARY, false, false, false, false, false},
      {SQL_BIT, false, false, false, false, false},
      {0, false, false, false, false, false},
      {102, false, false, false, false, false},  // the truth value of predicates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(IsNumericSqlType(c.type), c.numeric);
    EXPECT_EQ(IsIntegerSqlType(c.type), c.integer);
    EXPECT_EQ(IsCharSqlType(c.type), c.character);
    EXPECT_EQ(IsShortCharSqlType(c.type), c.shortCharacter);
    EXPECT_EQ(IsDateTimeSqlType(c.type), c.dateTime);
  }
}

TEST(TypeClasses, CTypesKindsAndTokens) {
  for (int16_t valid : {1, 4, 5, 7, 8, 9, 10, 11, 99, -15, -16, -17, -18, -2, -7, -26, -28})
    EXPECT_TRUE(IsValidCType(valid)) << valid;
  for (int16_t invalid : {0, 2, 3, 6, 12, -1, -5, -6, -25, 100})
    EXPECT_FALSE(IsValidCType(invalid)) << invalid;
  // These codes are all in the valid list above. The next loop takes other codes of that list, so
  // it shows that a valid C type need not be numeric.
  for (int16_t numeric : {4, 5, 7, 8, -15, -16, -17, -18})
    EXPECT_TRUE(IsNumericCType(numeric)) << numeric;
  for (int16_t other : {1, 9, 99, -2, -7, -26}) EXPECT_FALSE(IsNumericCType(other)) << other;

  // Each kind is tested against both predicates, because a statement kind must not fall into both
  // classes. NK_MATERIALIZE below belongs to neither, so one predicate cannot be written as the
  // negation of the other.
  for (uint16_t kind : {NK_DROP, NK_ALTER_TABLE, NK_CREATE_TABLE, NK_CREATE_VIEW, NK_CREATE_INDEX})
    EXPECT_TRUE(IsDdlStatementKind(kind) && !IsQueryStatementKind(kind)) << kind;
  for (uint16_t kind : {NK_SELECT, NK_UPDATE, NK_INSERT, NK_DELETE})
    EXPECT_TRUE(IsQueryStatementKind(kind) && !IsDdlStatementKind(kind)) << kind;
  EXPECT_FALSE(IsDdlStatementKind(NK_MATERIALIZE) || IsQueryStatementKind(NK_MATERIALIZE));

  // The interval tokens are a range with both ends included, and the values just outside it must
  // fail. If tokens are renumbered or added, TK_SQL_TSI_SECOND must stay the lowest of them and
  // TK_SQL_TSI_YEAR the highest.
  EXPECT_FALSE(IsIntervalToken(TK_SQL_TSI_SECOND - 1));
  EXPECT_TRUE(IsIntervalToken(TK_SQL_TSI_SECOND));
  EXPECT_TRUE(IsIntervalToken(TK_SQL_TSI_YEAR));
  EXPECT_FALSE(IsIntervalToken(TK_SQL_TSI_YEAR + 1));
}

TEST(TypeRules, AssignableAndComparablePairs) {
  struct Case {
    int16_t a, b;
    bool assignable, comparable;
  };
  // Each assignable pair here is also comparable, but not the other way round. SQL_DATE with
  // SQL_TIMESTAMP can be compared and not assigned, and the same goes for two SQL_CHAR, which this
  // rule does not count as assignable. SQL_LONGVARCHAR is not comparable even with SQL_CHAR.
  const Case cases[] = {
      {SQL_CHAR, SQL_DATE, true, true},         {SQL_TIMESTAMP, SQL_VARCHAR, true, true},
      {SQL_DATE, SQL_DATE, true, true},         {SQL_TIME, SQL_TIME, true, true},
      {SQL_CHAR, SQL_CHAR, false, true},        {SQL_LONGVARCHAR, SQL_DATE, false, false},
      {SQL_DATE, SQL_TIMESTAMP, false, true},   {SQL_DATE, SQL_TIME, false, false},
      {SQL_TIME, SQL_DATE, false, false},       {SQL_INTEGER, SQL_DATE, false, false},
      {SQL_TIMESTAMP, SQL_DOUBLE, false, false}, {SQL_INTEGER, SQL_CHAR, false, true},
      {SQL_CHAR, SQL_LONGVARCHAR, false, false}, {SQL_INTEGER, SQL_FLOAT, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " with " << c.b);
    EXPECT_EQ(IsTypeAssignable(c.a, c.b), c.assignable);
    EXPECT_EQ(IsTypeComparable(c.a, c.b), c.comparable);
  }
}

// Trees are written with bare lower-case words for identifier leaves, as in the tree tests.
std::string T(const std::string& text) { return ExpandIdentifierWords(text); }

// In the tree texts SQL_LONGVARCHAR, which is -1, is written as 65535. The cast to 16 signed bits
// turns it back into -1, so that it can be compared with the SQL constants.
int16_t TypeOf(const TreeNode* node) { return static_cast<int16_t>(node->type); }

// Gives the tree tests a statement block to work in. Trees are built, changed and printed with the
// same block, since the identifiers in them are interned per statement.
class TreeValues : public HandlesTest {
 protected:
  StatementBlock* s() { return StatementOf(stmt); }
  TreeNode* Build(const std::string& text) {
    std::string error;
    // The words are expanded before the text is parsed. The check below is not fatal, so a text
    // that cannot be parsed yields null here and the caller has to stop its own test.
    TreeNode* node = BuildTree(s(), T(text), &error);
    EXPECT_NE(node, nullptr) << error << " in " << text;
    return node;
  }
  // Types are printed because the functions under test may change the type of a literal and
  // nothing else; without them such a change would not show.
  std::string Print(TreeNode* node) { return PrintTree(s(), node, kShowTypes); }
};

// Operands: a date column, a literal wrapped as a comparison operand has it, and so on.
const char* const kDateColumn = "(COLUMN_REF@9 (TABLE_NAME t) (COLUMN_NAME d))";
// The number after @ is the SQL type of the node: 9 is SQL_DATE, 10 SQL_TIME, 11 SQL_TIMESTAMP and
// 1 SQL_CHAR.
const char* const kTimeColumn = "(COLUMN_REF@10 (TABLE_NAME t) (COLUMN_NAME h))";
const char* const kTimestampColumn = "(COLUMN_REF@11 (TABLE_NAME t) (COLUMN_NAME s))";
const char* const kCharColumn = "(COLUMN_REF@1 (TABLE_NAME t) (COLUMN_NAME c))";
// Wrapper and literal both start as SQL_CHAR, and the expected trees give both the new type.
// Changing only the literal would leave its parent with a type that no longer fits.
std::string Wrapped(const std::string& literal) {
  return "(VALUE_EXPR@1 CHAR_LITERAL@1:\"" + literal + "\")";
}

TEST_F(TreeValues, ComparisonResultTypesRetypeCharacterLiterals) {
  struct Case {
    std::string left, right;
    // 0 means that the two operands cannot be compared; both trees must then be unchanged.
    int16_t result;
    std::string leftAfter, rightAfter;  // printed with types; "" when unchanged
  };
  // NULL takes the type of the other side, and two operands of one class give the left one's type.
  // A date or time against a timestamp gives the narrower type. A character literal is typed by
  // its own text: "2001-02-03 04:05:06" against a date column becomes SQL_TIMESTAMP, yet the
  // comparison is SQL_DATE. A text that is no valid date, such as "2001-02-30", gives 0.
  const Case cases[] = {
      {"NULL", kDateColumn, SQL_DATE, "", ""},
      {kTimeColumn, "(VALUE_EXPR NULL)", SQL_TIME, "", ""},
      {"INTEGER_LITERAL@4:\"1\"", "FLOAT_LITERAL@8:\"2.5\"", SQL_INTEGER, "", ""},
      {kCharColumn, "(VALUE_EXPR@12 CHAR_LITERAL@12:\"x\")", SQL_CHAR, "", ""},
      {"(VALUE_EXPR@65535 CHAR_LITERAL@65535:\"x\")", kCharColumn, SQL_LONGVARCHAR, "", ""},
      {kDateColumn, kTimestampColumn, SQL_DATE, "", ""},
      {kTimestampColumn, kDateColumn, SQL_DATE, "", ""},
      {kTimeColumn, kTimestampColumn, SQL_TIME, "", ""},
      {kDateColumn, kCharColumn, 0, "", ""},
      {kDateColumn, kTimeColumn, 0, "", ""},
      {kTimestampColumn, kCharColumn, 0, "", ""},
      {kDateColumn, Wrapped("2001-02-03"), SQL_DATE, "",
       "(VALUE_EXPR@9 CHAR_LITERAL@9:\"2001-02-03\")"},
      {Wrapped("2001-02-03 04:05:06"), kDateColumn, SQL_DATE,
       "(VALUE_EXPR@11 CHAR_LITERAL@11:\"2001-02-03 04:05:06\")", ""},
      {kDateColumn, Wrapped("2001-02-30"), 0, "", ""},
      {kDateColumn, Wrapped("12:00:00"), 0, "", ""},
      {Wrapped("12:00:00"), kTimeColumn, SQL_TIME,
       "(VALUE_EXPR@10 CHAR_LITERAL@10:\"12:00:00\")", ""},
      {kTimeColumn, Wrapped("2001-02-03 04:05:06"), SQL_TIME, "",
       "(VALUE_EXPR@11 CHAR_LITERAL@11:\"2001-02-03 04:05:06\")"},
      {kTimeColumn, Wrapped("2001-02-03"), 0, "", ""},
      {kTimestampColumn, Wrapped("2001-02-03 04:05:06"), SQL_TIMESTAMP, "",
       "(VALUE_EXPR@11 CHAR_LITERAL@11:\"2001-02-03 04:05:06\")"},
      {kTimestampColumn, Wrapped("2001-02-03"), SQL_DATE, "",
       "(VALUE_EXPR@9 CHAR_LITERAL@9:\"2001-02-03\")"},
      {kTimestampColumn, Wrapped("23:59:59"), SQL_TIME, "",
       "(VALUE_EXPR@10 CHAR_LITERAL@10:\"23:59:59\")"},
      {kTimestampColumn, "CHAR_LITERAL@1:\"2001-02-03 24:00:00\"", 0, "", ""},
      {kDateColumn, "INTEGER_LITERAL@4:\"1\"", 0, "", ""},
      {kDateColumn, "USER@1", 0, "", ""},  // neither a literal nor a column
      {"INTEGER_LITERAL@4:\"1\"", kCharColumn, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " vs " + c.right);
    // Both trees are built anew for each row because the call may retype literals in place; a tree
    // used twice would carry the types of the row before.
    TreeNode* left = Build(c.left);
    TreeNode* right = Build(c.right);
    ASSERT_TRUE(left && right);
    // The printed form must be taken before the call, since it is what an unchanged operand is
    // compared with afterwards.
    std::string leftBefore = Print(left), rightBefore = Print(right);
    EXPECT_EQ(GetComparisonResultType(s(), left, right), c.result);
    EXPECT_EQ(Print(left), c.leftAfter.empty() ? leftBefore : T(c.leftAfter));
    EXPECT_EQ(Print(right), c.rightAfter.empty() ? rightBefore : T(c.rightAfter));
  }
  // A missing operand gives 0, the same answer as a pair that cannot be compared.
  EXPECT_EQ(GetComparisonResultType(s(), nullptr, Build(kDateColumn)), 0);
}

TEST_F(TreeValues, ArithmeticResultTypes) {
  const std::string number = "INTEGER_LITERAL@4:\"3\"";
  // Writes a bare character literal with a chosen type. These operands are not wrapped in a
  // VALUE_EXPR, so the type is read directly from the literal after the call.
  auto chars = [](int type, const char* text) {
    return "CHAR_LITERAL@" + std::to_string(type) + ":\"" + text + "\"";
  };
  struct Case {
    const char* operation;
    std::string left, right;
    int16_t result;
    int16_t leftAfter, rightAfter;  // the operands' types afterwards
  };
  // Two values of the same date or time type can only be subtracted, which gives SQL_FLOAT. A
  // number may be added on either side of a date but subtracted only on the right. A character
  // literal is retyped only under MINUS and only if its text has the form of the other operand:
  // "junk" stays SQL_CHAR and gives 0. A date minus a timestamp is refused, although the two can
  // be compared.
  const Case cases[] = {
      {"MINUS", kDateColumn, kDateColumn, SQL_FLOAT, SQL_DATE, SQL_DATE},
      {"PLUS", kDateColumn, kDateColumn, 0, SQL_DATE, SQL_DATE},
      {"PLUS", kDateColumn, number, SQL_DATE, SQL_DATE, SQL_INTEGER},
      {"MINUS", kDateColumn, number, SQL_DATE, SQL_DATE, SQL_INTEGER},
      {"PLUS", number, kDateColumn, SQL_DATE, SQL_INTEGER, SQL_DATE},
      {"MINUS", number, kDateColumn, 0, SQL_INTEGER, SQL_DATE},
      {"MINUS", kDateColumn, chars(1, "2001-02-03"), SQL_FLOAT, SQL_DATE, SQL_DATE},
      {"MINUS", chars(12, "12:00:00"), kTimeColumn, SQL_FLOAT, SQL_TIME, SQL_TIME},
      {"MINUS", kTimestampColumn, chars(1, "2001-02-03 04:05:06"), SQL_FLOAT, SQL_TIMESTAMP,
       SQL_TIMESTAMP},
      {"MINUS", kDateColumn, chars(1, "junk"), 0, SQL_DATE, SQL_CHAR},
      {"MINUS", kTimeColumn, chars(1, "2001-02-03"), 0, SQL_TIME, SQL_CHAR},
      {"PLUS", kDateColumn, chars(1, "2001-02-03"), 0, SQL_DATE, SQL_CHAR},
      {"MINUS", kDateColumn, kCharColumn, 0, SQL_DATE, SQL_CHAR},  // a literal, not a column
      {"MINUS", kDateColumn, kTimeColumn, 0, SQL_DATE, SQL_TIME},
      {"PLUS", kTimeColumn, kDateColumn, 0, SQL_TIME, SQL_DATE},
      {"MINUS", kDateColumn, kTimestampColumn, 0, SQL_DATE, SQL_TIMESTAMP},
      {"PLUS", kCharColumn, chars(12, "x"), SQL_CHAR, SQL_CHAR, SQL_VARCHAR},
      {"MINUS", kCharColumn, chars(12, "x"), 0, SQL_CHAR, SQL_VARCHAR},
      {"PLUS", number, "FLOAT_LITERAL@8:\"2\"", SQL_FLOAT, SQL_INTEGER, SQL_DOUBLE},
      {"MINUS", number, kCharColumn, 0, SQL_INTEGER, SQL_CHAR},
  };
  for (const Case& c : cases) {
    // The operands are built under their operation because the call receives only the two of them,
    // yet two date columns give SQL_FLOAT under MINUS and 0 under PLUS. The operator has to come
    // from the tree around them, so operands built on their own would not do.
    std::string tree = std::string("(") + c.operation + " " + c.left + " " + c.right + ")";
    SCOPED_TRACE(tree);
    TreeNode* operation = Build(tree);
    ASSERT_NE(operation, nullptr);
    // Children are counted from 1, so 1 is the left operand and 2 the right one.
    TreeNode* left = GetChildNode(operation, 1);
    TreeNode* right = GetChildNode(operation, 2);
    EXPECT_EQ(GetArithmeticResultType(s(), left, right), c.result);
    EXPECT_EQ(TypeOf(left), c.leftAfter);
    EXPECT_EQ(TypeOf(right), c.rightAfter);
  }
}

TEST_F(TreeValues, ValidIdentifiers) {
  // A letter, "$", "_" or "." may begin an identifier; a digit may only follow, so "Z9" passes and
  // "1a" fails. Blanks and hyphens are refused wherever they stand.
  for (const char* good : {"abc", "$x", "_x", ".x", "a.b$c_1", "Z9"})
    EXPECT_TRUE(IsValidIdentifier(s(), InternStatementIdentifier(s(), good))) << good;
  for (const char* bad : {"1a", "a-b", "a b", "-"})
    EXPECT_FALSE(IsValidIdentifier(s(), InternStatementIdentifier(s(), bad))) << bad;
  EXPECT_FALSE(IsValidIdentifier(s(), kIdentifierNone));
  // Without a statement there is no text to look up, so the answer is false whatever the
  // identifier.
  EXPECT_FALSE(IsValidIdentifier(nullptr, 0));
}

TEST_F(TreeValues, RenameQualifierStopsWhereASubqueryRedeclaresTheName) {
  // Column references v.a (before), v.b (inside the subquery), v.c (after it) and w.d.
  auto tree = [](const std::string& subqueryFrom, const char* a, const char* b, const char* c) {
    // Each reference gets its qualifier as a parameter, so the same lambda writes the input, with
    // v in all three places, and the expected tree. The reference to w is fixed and shows that
    // other qualifiers are left alone.
    return std::string("(AND (COLUMN_REF (TABLE_NAME ") + a + ") (COLUMN_NAME a)) " +
           "(EXISTS (QUERY_SPEC (FROM " + subqueryFrom + ") (COLUMN_REF (TABLE_NAME " + b +
           ") (COLUMN_NAME b)))) (COLUMN_REF (TABLE_NAME " + c + ") (COLUMN_NAME c)) " +
           "(COLUMN_REF (TABLE_NAME w) (COLUMN_NAME d)))";
  };
  // The empty CORRELATION_NAME means that the table has no alias, so the subquery itself declares
  // the name v and its v.b means the inner table.
  const std::string bare = "(TABLE_REF (TABLE_NAME v) CORRELATION_NAME)";
  // Here the inner table is known as x. The name v is not redeclared, v.b still means the outer
  // table, and it is renamed.
  const std::string aliased = "(TABLE_REF (TABLE_NAME v) (CORRELATION_NAME x))";
  const std::string other = "(TABLE_REF (TABLE_NAME u) CORRELATION_NAME)";
  // The table v lies below OUTER_JOIN_TABLES and not directly under FROM, so the search for a
  // redeclared name has to go down into joins.
  const std::string outer = "(OUTER_JOIN (OUTER_JOIN_TABLES " + other + " " + bare + ") ON)";
  // The subquery sits under EXISTS: the hiding is tested on EXISTS's own children, so it
  // keeps the subquery's reference only; references after EXISTS are renamed.
  struct Case {
    std::string from;
    int16_t stop;
    std::string after;
  };
  // The last row differs from the third only in stop: the subquery does not declare v, yet with
  // stop 1 its reference keeps v. References outside the subquery are renamed in both.
  const Case cases[] = {
      {bare, 0, tree(bare, "n", "v", "n")},
      {aliased, 0, tree(aliased, "n", "n", "n")},
      {other, 0, tree(other, "n", "n", "n")},
      {outer, 0, tree(outer, "n", "v", "n")},
      {other, 1, tree(other, "n", "v", "n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + (c.stop ? " stop" : ""));
    TreeNode* root = Build(tree(c.from, "v", "v", "v"));
    ASSERT_NE(root, nullptr);
    // Qualifiers are matched by identifier and not by text, so the old and the new name are both
    // interned in the statement that holds the tree.
    RenameQualifier(s(), root, InternStatementIdentifier(s(), "v"),
                    InternStatementIdentifier(s(), "n"), c.stop);
    EXPECT_EQ(PrintTree(s(), root), T(c.after));
  }

  // A subquery among the children of the node itself ends that node's walk: the reference
  // after it keeps its qualifier.
  const std::string direct = "(AND (COLUMN_REF (TABLE_NAME v) (COLUMN_NAME a)) (QUERY_SPEC (FROM " +
                             bare + ")) (COLUMN_REF (TABLE_NAME v) (COLUMN_NAME c)))";
  TreeNode* root = Build(direct);
  RenameQualifier(s(), root, InternStatementIdentifier(s(), "v"),
                  InternStatementIdentifier(s(), "n"), 0);
  EXPECT_EQ(PrintTree(s(), root),
            T("(AND (COLUMN_REF (TABLE_NAME n) (COLUMN_NAME a)) (QUERY_SPEC (FROM " + bare +
              ")) (COLUMN_REF (TABLE_NAME v) (COLUMN_NAME c)))"));
}

// ---- Literal tests -----------------------------------------------------------------------------

TEST(LiteralTests, DatesTimesAndTimestamps) {
  struct Case {
    const char* text;
    bool date, time, timestamp;
  };
  // At most one of the three forms fits a text: a timestamp is neither a date nor a time, and
  // nothing may follow the last digit. Each field needs its full width, so "2001-2-03" and
  // "1:00:00" fail. The parts are also checked as values, which rules out hour 24, minute 60,
  // second 60 and the year 0099.
  const Case cases[] = {
      {"2001-02-03", true, false, false},
      {"2000-02-29", true, false, false},
      {"1900-02-29", false, false, false},
      {"0099-01-01", false, false, false},
      {"2001-02-30", false, false, false},
      {"2001-2-03", false, false, false},
      {"2001/02/03", false, false, false},
      {"2001-02-03 ", false, false, false},
      {"2001-02-0", false, false, false},   // short: read no further than its end
      {"20a1-02-03", false, false, false},
      {"23:59:59", false, true, false},
      {"24:00:00", false, false, false},
      {"12:60:00", false, false, false},
      {"12:00:60", false, false, false},
      {"1:00:00", false, false, false},
      {"12:0a:00", false, false, false},
      {"2001-02-03 04:05:06", false, false, true},
      {"2001-02-03 04:05:06.5", false, false, false},
      {"2001-02-03T04:05:06", false, false, false},
      {"2001-02-29 04:05:06", false, false, false},
      {"2001-02-03 24:05:06", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The block ends right after the terminator, which matters for the short and the empty text:
    // the tests must check each character before going on to the next position.
    auto text = Exact(c.text);
    EXPECT_EQ(IsDateText(text.get()), c.date);
    EXPECT_EQ(IsTimeText(text.get()), c.time);
    EXPECT_EQ(IsTimestampText(text.get()), c.timestamp);
  }
  EXPECT_FALSE(IsDateText(nullptr) || IsTimeText(nullptr) || IsTimestampText(nullptr));
}

TEST(LiteralTests, ValidateDate) {
  struct Case {
    int16_t year, month, day, valid;
  };
  // Years run from 100 to 9999. 2004 is a leap year because it divides by 4; 1900 divides by 100
  // and not by 400, so it has no 29 February, while 2000 divides by 400 and has one. Zero and
  // negative parts are refused, not wrapped round.
  const Case cases[] = {
      {2000, 2, 29, 1}, {1900, 2, 29, 0}, {2004, 2, 29, 1}, {2001, 2, 29, 0}, {2001, 2, 28, 1},
      {99, 1, 1, 0},    {100, 1, 1, 1},   {9999, 12, 31, 1}, {10000, 1, 1, 0},
      {2001, 4, 30, 1}, {2001, 4, 31, 0}, {2001, 1, 31, 1}, {2001, 13, 1, 0}, {2001, 0, 1, 0},
      {2001, 1, 0, 0},  {-5, 1, 1, 0},    {2001, -1, 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ValidateDate(c.year, c.month, c.day), c.valid)
        << c.year << "-" << c.month << "-" << c.day;
}

// ---- Matching ----------------------------------------------------------------------------------

struct LikeCase {
  const char* value;    // null: none
  const char* pattern;  // null: none
  char escape;
  int16_t match;
};

void ExpectLike(const LikeCase& c) {
  SCOPED_TRACE(testing::Message() << "value " << (c.value ? c.value : "(null)") << " pattern "
                                  << (c.pattern ? c.pattern : "(null)"));
  // A null operand stays a null pointer and is not turned into an empty text, because the matcher
  // answers differently for the two.
  auto value = c.value ? Exact(c.value) : nullptr;
  auto pattern = c.pattern ? Exact(c.pattern) : nullptr;
  EXPECT_EQ(MatchLikePattern(value.get(), pattern.get(), c.escape), c.match);
}

TEST(Like, WildcardsAndLiterals) {
  // A "%" has to try later positions too: in "abcabc" with "%bc" the first "bc" leaves "abc"
  // unread, and only the second one reaches the end. "_" takes exactly one character, so "%_%_%"
  // needs at least two: "ab" matches and "a" does not. Letters are compared with their case.
  const LikeCase cases[] = {
      {"abc", "a%", 0, 1},         {"abc", "a_c", 0, 1},          {"abc", "%b", 0, 0},
      {"abc", "abc%x", 0, 0},      {"abc", "abc", 0, 1},          {"abc", "ABC", 0, 0},
      {"abc", "%", 0, 1},          {"abc", "%%%", 0, 1},          {"abc", "___", 0, 1},
      {"abc", "__", 0, 0},         {"abc", "____", 0, 0},         {"abc", "%c", 0, 1},
      {"abcb", "%b", 0, 1},        {"abcabc", "%bc", 0, 1},       {"aXbXc", "a%b%c", 0, 1},
      {"mississippi", "%iss%ppi", 0, 1}, {"mississippi", "m%iss%sip%", 0, 1},
      {"mississippi", "%pis%", 0, 0}, {"ab", "a%%b%", 0, 1},      {"ab", "%_%_%", 0, 1},
      {"a", "%_%_%", 0, 0},
  };
  for (const LikeCase& c : cases) ExpectLike(c);
}

TEST(Like, EmptyAndMissingOperands) {
  // A missing value matches nothing, not even a missing pattern. Empty and missing are different
  // on the pattern side as well: an empty pattern refuses the empty value, a missing one accepts
  // it.
  const LikeCase cases[] = {
      {"", "", 0, 0},      // an empty pattern matches no value
      {"abc", "", 0, 0},
      {"", "%", 0, 0},     // the application's own "%" does not match the empty value
      {"", nullptr, 0, 1},  // a missing pattern matches every value
      {"abc", nullptr, 0, 1},
      {nullptr, "%", 0, 0},
      {nullptr, nullptr, 0, 0},
  };
  for (const LikeCase& c : cases) ExpectLike(c);
  // kDefaultLikePattern accepts the empty value, which the "%" row above refuses. The two are not
  // interchangeable, so code that stands in for an absent pattern has to pass this constant and
  // not a "%" of its own.
  EXPECT_EQ(MatchLikePattern("", kDefaultLikePattern, 0), 1);
  EXPECT_EQ(MatchLikePattern("x", kDefaultLikePattern, 0), 1);
}

TEST(Like, EscapeMakesTheNextCharacterLiteral) {
  // The backslashes are doubled by C++: "a\\\\c" is an a, two backslashes and a c, and the first
  // backslash escapes the second. An escape character at the very end has nothing to escape and
  // stands for itself, so "ab\\" matches the same text. "%\\%%" asks for a real percent sign
  // anywhere in the value.
  const LikeCase cases[] = {
      {"a%c", "a\\%c", '\\', 1},   {"abc", "a\\%c", '\\', 0},  {"a_c", "a\\_c", '\\', 1},
      {"abc", "a\\_c", '\\', 0},   {"a\\c", "a\\\\c", '\\', 1}, {"100%", "100\\%", '\\', 1},
      {"1000", "100\\%", '\\', 0}, {"50%", "50!%", '!', 1},     {"ab\\", "ab\\", '\\', 1},
      {"abc", "ab\\", '\\', 0},    {"a\\bc", "a\\b%", 0, 1},    // 0: no escape character
      {"x%y", "%\\%%", '\\', 1},   {"xy", "%\\%%", '\\', 0},
  };
  for (const LikeCase& c : cases) ExpectLike(c);
}

#if !defined(_WIN32)
TEST(Like, DoubleByteCharactersAreOneCharacter) {
  // 0x82 0xA0 and 0x82 0xA2 are two hiragana; 0x82 0x61 is one character whose trail byte is
  // the byte of 'a'.
  struct Case {
    // The match in this member is the answer under code page 932; match1252 is the answer for the
    // same bytes under 1252, where each byte is a character of its own.
    LikeCase like;
    int16_t match1252;
  };
  // The first value has four bytes. Under 932 they are two characters, so "__" matches and "____"
  // does not; under 1252 they are four and the answers change places.
  const Case cases[] = {
      {{"\x82\xA0\x82\xA2", "_\x82\xA2", 0, 1}, 0},
      {{"\x82\xA0\x82\xA2", "__", 0, 1}, 0},
      {{"\x82\xA0\x82\xA2", "____", 0, 0}, 1},
      {{"\x82\xA0\x82\xA2", "_", 0, 0}, 0},
      {{"\x82\x61", "%a", 0, 0}, 1},          // a trail byte is no 'a'
      {{"\x82\x61", "\x82%", 0, 0}, 1},        // nor is a lead byte followed by '%' a wildcard
      {{"\x82\xA0", "\x82\xA1", 0, 0}, 0},     // both bytes must be equal
      {{"\x82\xA0", "%\xA0", 0, 0}, 1},
      {{"x\x82\xA0y", "x%y", 0, 1}, 1},
      {{"\x82\xA0", "\\\x82\xA0", '\\', 1}, 1},
      {{"a\x82", "a_", 0, 1}, 1},              // a lead byte at the end is one character
  };
  for (const Case& c : cases) {
    {
      // The inner block ends the life of this object before the second check, which therefore runs
      // with 1252 restored.
      With932 page;
      ExpectLike(c.like);
    }
    LikeCase in1252 = c.like;
    in1252.match = c.match1252;
    ExpectLike(in1252);
  }
}
#endif

// ---- Text comparison ---------------------------------------------------------------------------

TEST(TextComparison, PrefixAndCaseIgnoringOrder) {
  struct Prefix {
    const char *a, *b;
    int16_t n, result;
  };
  // The result is the difference of the first two unequal bytes, taken as signed: 0x80 against 'a'
  // is -128 - 97 = -225. The end of a text counts as 0, so "ab" against "abc" gives -99. Comparing
  // stops at the terminator even when n is larger, and a null text equals the empty one.
  const Prefix prefixes[] = {
      {"abc", "abd", 2, 0},   {"abc", "abd", 3, 'c' - 'd'}, {"ab", "ab", 5, 0},
      {"ab", "abc", 5, -'c'}, {"\x80", "a", 1, -128 - 'a'},  {"a", "b", 0, 0},
      {nullptr, "", 3, 0},
  };
  for (const Prefix& c : prefixes)
    EXPECT_EQ(CompareTextPrefix(c.a, c.b, c.n), c.result) << (c.a ? c.a : "(null)") << " " << c.b;

  struct Case {
    const char *a, *b;
    int16_t result;
  };
  // Letters are first compared without their case, and case only breaks a tie, with lower case
  // before upper. "Abd" is after "abc" because d against c decides, and "A" is before "ab" because
  // length also counts before case. The result is -1, 0 or 1, and null sorts before any text.
  const Case cases[] = {
      {nullptr, nullptr, 0}, {nullptr, "a", -1}, {"a", nullptr, 1},
      {"abc", "abc", 0},     {"abc", "ABC", -1}, {"ABC", "abc", 1},
      {"abc", "abd", -1},    {"abd", "abc", 1},  {"Abd", "abc", 1},
      {"a", "ab", -1},       {"ab", "a", 1},     {"A", "ab", -1},
      {"ab", "A", 1},        {"a1", "A2", -1},   {"A1", "a2", 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareTextIgnoringCase(c.a, c.b), c.result)
        << (c.a ? c.a : "(null)") << " " << (c.b ? c.b : "(null)");
}

// ---- Temporary names ---------------------------------------------------------------------------

TEST(TempNames, PrefixAndNumberSeededOnce) {
  char name[33];
  // This call must come before SeedRandomNumbers(1). If the first name were drawn later, seeding
  // with the clock would replace the seed 1 and the fixed numbers below would not appear.
  MakeTempTableName(name, sizeof name);  // the first name seeds the generator with the clock
  ASSERT_EQ(std::strncmp(name, "$SQL_", 5), 0) << name;
  char* end = nullptr;
  long number = std::strtol(name + 5, &end, 10);
  // The text after "$SQL_" must be a number and nothing else: end has moved, so there is at least
  // one digit, and it stands on the terminator, so nothing follows. The range is that of 15 bits.
  EXPECT_TRUE(*end == '\0' && end != name + 5 && number >= 0 && number <= 32767) << name;

  // The classic generator: seed 1 gives 41, 18467, 6334, 26500, 19169. Later names go on with
  // the sequence; they do not seed again.
  SeedRandomNumbers(1);
  MakeTempTableName(name, sizeof name);
  EXPECT_STREQ(name, "$SQL_41");
  MakeTempTableName(name, sizeof name);
  EXPECT_STREQ(name, "$SQL_18467");
  // Names and NextRandomNumber draw from one generator: the two names above used up 41 and 18467,
  // so the sequence goes on with the third number.
  for (int32_t expected : {6334, 26500, 19169}) EXPECT_EQ(NextRandomNumber(), expected);

  // Six bytes hold "$SQL_" and the terminator and leave no room for a digit. The name is cut
  // without an error, so a caller with a small buffer would get the same name each time.
  char small[6] = "#####";
  MakeTempTableName(small, sizeof small);
  EXPECT_STREQ(small, "$SQL_") << "cut to size - 1";
  char none[1] = {'#'};
  MakeTempTableName(none, 1);
  EXPECT_EQ(none[0], '\0');
  MakeTempTableName(none, 0);  // nothing to write into
}

TEST(TempNames, DrawsAgainWhileTheNameIsTaken) {
  std::set<std::string> seen;
  int calls = 0;
  char name[33];
  EXPECT_TRUE(MakeUniqueTempTableName(name, sizeof name, [&](const char* candidate) {
    seen.insert(candidate);
    // Reports the name as taken for calls 1 to 5 and as free on the sixth, so the search must stop
    // after exactly six calls.
    return ++calls <= 5;  // the first five exist already
  }));
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(std::strncmp(name, "$SQL_", 5), 0);
  // With every name taken the search has to give up and return false; without a limit on the draws
  // this line would not end.
  EXPECT_FALSE(MakeUniqueTempTableName(name, sizeof name, [](const char*) { return true; }));
  // Without a function to ask, no name counts as taken and the first one drawn is accepted.
  EXPECT_TRUE(MakeUniqueTempTableName(name, sizeof name, nullptr));
}

// ---- Math functions ----------------------------------------------------------------------------

TEST(MathFunctions, ErrorsGiveZero) {
  struct Case {
    const char* call;
    double result, expected;
  };
  const double kPi = 3.14159265358979323846;
  // The functions run while this table is built; the text in call is only a label for messages.
  // Arguments outside the domain, poles, overflow and underflow all give 0. As acos(1) is truly 0,
  // a caller cannot tell an error from a real zero by the result.
  const Case cases[] = {
      {"acos(2)", MathAcos(2.0), 0.0},       {"asin(-1.5)", MathAsin(-1.5), 0.0},
      {"sqrt(-1)", MathSqrt(-1.0), 0.0},     {"log(0)", MathLog(0.0), 0.0},
      {"log(-1)", MathLog(-1.0), 0.0},       {"log10(0)", MathLog10(0.0), 0.0},
      {"exp(1000)", MathExp(1000.0), 0.0},   {"exp(-1000)", MathExp(-1000.0), 0.0},
      {"exp(-740)", MathExp(-740.0), 0.0},   // underflows to a subnormal
      {"pow(0,-1)", MathPow(0.0, -1.0), 0.0}, {"pow(-8,1/3)", MathPow(-8.0, 1.0 / 3), 0.0},
      {"pow(10,400)", MathPow(10.0, 400.0), 0.0}, {"fmod(1,0)", MathFmod(1.0, 0.0), 0.0},
      {"sqrt(4)", MathSqrt(4.0), 2.0},       {"exp(0)", MathExp(0.0), 1.0},
      {"acos(1)", MathAcos(1.0), 0.0},       {"pow(2,10)", MathPow(2.0, 10.0), 1024.0},
      {"log10(1000)", MathLog10(1000.0), 3.0}, {"floor(-1.5)", MathFloor(-1.5), -2.0},
      {"ceil(-1.5)", MathCeil(-1.5), -1.0},  {"fmod(-7,3)", MathFmod(-7.0, 3.0), -1.0},
      {"atan2(1,1)", MathAtan2(1.0, 1.0), kPi / 4},
  };
  // The comparison allows for a few units in the last place, since results such as that of log10
  // or atan2 may differ slightly between math libraries.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.result, c.expected) << c.call;
  // The filter itself: not a number, an infinity and a subnormal such as 1e-310 become 0, and an
  // ordinary number passes unchanged with its sign.
  EXPECT_EQ(MathChecked(std::nan("")), 0.0);
  EXPECT_EQ(MathChecked(-HUGE_VAL), 0.0);
  EXPECT_EQ(MathChecked(1e-310), 0.0);
  EXPECT_EQ(MathChecked(-2.5), -2.5);
}

// ---- System text services ----------------------------------------------------------------------

TEST(TextServices, CaseConversionOfTheAnsiPage) {
  // In code page 1252: e acute, A grave, y diaeresis, s caron; sharp s has no capital.
  char text[] = "stra\xDF" "e \xE9\xE0\xFF\x9A 42";
  // The text is converted in place and the same pointer returned, so the buffer must be writable.
  EXPECT_EQ(ConvertToUpperCase(text), text);
  // The capitals do not lie at one fixed distance: 0xE9 becomes 0xC9, but 0xFF becomes 0x9F and
  // 0x9A becomes 0x8A, so the code page has to be consulted. The literal is split after \xDF
  // because a hex escape would take the E that follows as another digit.
  EXPECT_STREQ(text, "STRA\xDF" "E \xC9\xC0\x9F\x8A 42");
  EXPECT_EQ(ConvertToLowerCase(text), text);
  EXPECT_STREQ(text, "stra\xDF" "e \xE9\xE0\xFF\x9A 42");
  EXPECT_EQ(ConvertToUpperCase(nullptr), nullptr);
  EXPECT_EQ(IsAlphaChar('\xE9'), 1);
  EXPECT_EQ(IsAlphaChar('5'), 0);
  EXPECT_EQ(IsAlphaNumChar('5'), 1);
  // Windows calls the superscripts 0xB2, 0xB3 and 0xB9 alphanumeric; they are no digits.
  for (int c = 1; c < 256; ++c)
    EXPECT_EQ(IsDigitChar(static_cast<char>(c)), c >= '0' && c <= '9' ? 1 : 0) << c;
}

TEST(TextServices, SteppingAndSearching) {
  auto text = Exact("ab");
  const char* start = text.get();
  EXPECT_EQ(GetNextChar(start + 1), start + 2);
  EXPECT_EQ(GetNextChar(start + 2), start + 2) << "stays at the terminator";
  EXPECT_EQ(GetPrevChar(start, start + 1), start);
  EXPECT_EQ(GetPrevChar(start, start), start) << "never before the start";
  EXPECT_EQ(GetNextChar(static_cast<const char*>(nullptr)), nullptr);

  auto dotted = Exact("a.b.c");
  // The first of the two dots is found, at offset 1.
  EXPECT_EQ(FindCharInText(dotted.get(), '.'), dotted.get() + 1);
  EXPECT_EQ(FindCharInText(dotted.get(), 'x'), nullptr);
  // The terminator is not part of the text for this search, unlike with strchr, which would return
  // a pointer to it.
  EXPECT_EQ(FindCharInText(dotted.get(), '\0'), nullptr);
  EXPECT_EQ(FindCharInText(static_cast<const char*>(nullptr), '.'), nullptr);
#if !defined(_WIN32)
  // 0x82 0x5C is one character whose trail byte is the byte of a backslash.
  auto dbcs = Exact("\x82\x5C\\");
  {
    With932 page;
    // Under 932 the search steps over the two bytes as one character and finds the real backslash
    // at offset 2. After the block, under 1252, the byte at offset 1 is itself a backslash and is
    // found first.
    EXPECT_EQ(FindCharInText(dbcs.get(), '\\'), dbcs.get() + 2);
    EXPECT_EQ(GetNextChar(dbcs.get()), dbcs.get() + 2);
  }
  EXPECT_EQ(FindCharInText(dbcs.get(), '\\'), dbcs.get() + 1);
#endif
}

TEST(TextServices, DecimalPointOfTheCLocale) {
  EXPECT_EQ(GetDecimalPointChar(), '.');
  EXPECT_EQ(IsDecimalPointChar('.'), 1);
  EXPECT_EQ(IsDecimalPointChar(','), 0);
  // The terminator is no decimal point, so a reader that tests the character after the last digit
  // does not step past the end of the text.
  EXPECT_EQ(IsDecimalPointChar('\0'), 0);
}

TEST(TextServices, ResourceStringsAreCutAndTerminated) {
  // Four bytes leave room for three characters and the terminator. The returned length counts what
  // was copied and not the full text, hence 3.
  char buffer[4] = "###";
  EXPECT_EQ(LoadResourceString(SqlcoreModule(), 23706, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "$SQ");
  EXPECT_EQ(LoadResourceString(SqlcoreModule(), 1, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "") << "an id without text leaves the buffer empty";
}

TEST(TextServices, TemporaryFileNames) {
  char first[kTempFileNameSize], second[kTempFileNameSize];
  // Both calls pass 0 and must still give different names. Each call also creates its file, which
  // is why the loop below can examine the files and has to remove them.
  ASSERT_NE(MakeTempFileName("$SQL", 0, first), 0u);
  ASSERT_NE(MakeTempFileName("$SQL", 0, second), 0u);
  EXPECT_STRNE(first, second);
  char folder[kTempFileNameSize];
  ASSERT_GT(GetTempPathA(sizeof folder, folder), 0u);
  for (const char* name : {first, second}) {
    SCOPED_TRACE(name);
    std::string text = name;
    // The rest of the name is taken right behind the folder text, so that text has to end with its
    // separator.
    EXPECT_EQ(text.compare(0, std::strlen(folder), folder), 0) << "in the temporary folder";
    std::string file = text.substr(std::strlen(folder));
    // Only the first three characters of the prefix "$SQL" go into the name.
    EXPECT_EQ(file.compare(0, 3, "$SQ"), 0);
    std::string extension = file.substr(file.size() - 4);
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(extension, ".TMP");
    // The 7 is made up of the three prefix characters and the four of the extension; what remains
    // between them must be hexadecimal digits.
    std::string digits = file.substr(3, file.size() - 7);
    EXPECT_TRUE(!digits.empty() &&
                digits.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos);
    struct stat info;
    EXPECT_EQ(stat(name, &info), 0);
    EXPECT_EQ(info.st_size, 0) << "created empty";
    EXPECT_EQ(IsFileNotWritable(name), 0);
    std::remove(name);
    EXPECT_EQ(IsFileNotWritable(name), 1) << "a file that does not exist";
  }
  // Here the name cannot be returned, so the result is 0 and the buffer is emptied and not left
  // with part of a path.
  char tiny[8] = "#######";
  EXPECT_EQ(MakeTempFileName("$SQL", 0, tiny, sizeof tiny), 0u) << "a name that does not fit";
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(MakeTempFileName("$SQL", 0, nullptr), 0u);
  EXPECT_EQ(IsFileNotWritable(nullptr), 1);
}

#if !defined(_WIN32)
TEST(TextServices, AFileTooLongForTheCallerIsNotLeftBehind) {
  const char* saved = std::getenv("TMPDIR");
  // The value is copied because a later setenv may invalidate the pointer from getenv. After that
  // saved serves only to tell a variable that was set from one that was not.
  std::string savedValue = saved ? saved : "";
  // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
  // the six X.
  char folder[] = "/tmp/values-tempname-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // Temporary files now go into a folder that this test alone uses, so a file left in it can only
  // come from the call below.
  setenv("TMPDIR", folder, 1);
  // The folder's path alone has 27 characters, so no name inside it can fit into 16 bytes.
  char small[16];
  EXPECT_EQ(MakeTempFileName("$SQL", 0, small, sizeof small), 0u);
  // rmdir removes only an empty folder, so its success proves that the file created on the way was
  // deleted again.
  EXPECT_EQ(rmdir(folder), 0) << "the folder holds no file";
  if (saved)
    setenv("TMPDIR", savedValue.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

TEST(TextServices, ReadOnlyFileIsNotWritable) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  char name[kTempFileNameSize];
  ASSERT_NE(MakeTempFileName("ro", 0, name), 0u);
  ASSERT_EQ(chmod(name, 0444), 0);
  EXPECT_EQ(IsFileNotWritable(name), 1);
  // Deleting depends on the rights to the folder and not on those to the file, so the read-only
  // file can still be removed.
  std::remove(name);
}
#endif

TEST(TextServices, ClockInSecondsSince1970) {
  // The clock is read before and after the call, so the result has to lie between the two.
  // Comparing with a single reading would fail whenever a second ends in between.
  uint32_t before = static_cast<uint32_t>(std::time(nullptr));
  uint32_t now = GetCurrentTimeSeconds();
  uint32_t after = static_cast<uint32_t>(std::time(nullptr));
  EXPECT_TRUE(before <= now && now <= after);
  EXPECT_GT(now, 1600000000u);
}

}  // namespace
