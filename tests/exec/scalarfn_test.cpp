// Scalar functions on a connected statement: one table of calls with their arguments and the
// result worked out by hand, the limits of texts, the platform helpers, and for every function
// the formula generator writes as a token, the token evaluated by the platform against the
// engine's own result for the same call.
#include "engine/exec/scalarfn.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/exec/evaluate.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/storage/platformhelp.h"
#include "tests/exec/formulagen_fixture.h"

namespace e2e {
namespace {

// ---- arguments and expected results

struct Arg {
  // None passes a null pointer, so the function sees a missing argument; the two NULL kinds pass a
  // real buffer holding a NULL form. The tests rely on the difference: LEFT without its text gives
  // 65535, LEFT of a NULL text gives 100.
  enum Kind { None, Number, Text, NullNumber, NullText } kind = None;
  double number = 0;
  std::string text;
};
// N and T fill only the member their kind uses. T copies the characters into the Arg's own string,
// so a row may be built from a temporary text, and it stops at the first zero byte.
Arg N(double d) { return {Arg::Number, d, ""}; }
Arg T(const char* t) { return {Arg::Text, 0, t}; }
const Arg X{};                             // not passed
const Arg NULL_N{Arg::NullNumber, 0, ""};  // a number without a value
const Arg NULL_T{Arg::NullText, 0, ""};    // a text without a value

// The bytes an argument is passed as: the NULL forms of the value evaluation for the NULLs.
struct Passed {
  // Both members are storage that the pointer returned by Address leads to, so a Passed must
  // outlive the call that reads the argument.
  double number = 0;
  std::vector<char> text;
  // Turns an argument into the untyped pointer ApplyScalarFunction takes. The pointer leads into
  // this object, and a second Address call may overwrite or move what it points to, so each
  // argument of a call needs its own Passed.
  const void* Address(const Arg& arg) {
    switch (arg.kind) {
      case Arg::None:
        return nullptr;
      case Arg::Number:
        number = arg.number;
        return &number;
      case Arg::Text:
        // As in every value buffer, the empty text's second byte is there to read.
        text.assign(arg.text.begin(), arg.text.end());
        // With the second zero the text "ab" is passed as a, b, 0, 0 and the empty text as 0, 0.
        // Code that looks at the first two bytes to recognise a NULL text then stays inside the
        // vector even for the empty text.
        text.push_back('\0');
        text.push_back('\0');
        return text.data();
      case Arg::NullNumber: {
        // The NULL number is a byte pattern, not a numeric value: the marker byte fills the last
        // two of the eight bytes. It is copied in with memcpy so that the exact bits reach the
        // function.
        unsigned char bytes[8] = {0, 0, 0, 0, 0, 0, kNullNumberByte, kNullNumberByte};
        std::memcpy(&number, bytes, sizeof number);
        return &number;
      }
      case Arg::NullText:
        // A NULL text is told by its first two bytes and closed by a terminator. The casts are
        // needed because a braced list does not accept a narrowing conversion to char.
        text = {static_cast<char>(kNullTextFirst), static_cast<char>(kNullTextSecond), 0};
        return text.data();
    }
    return nullptr;
  }
};

// Nothing means that only the result code is compared. Number and Text also compare the output,
// whatever the code is, so a row can demand both a code of 100 and what was written with it.
struct Expected {
  enum Kind { Nothing, Number, Text } kind = Nothing;
  double number = 0;
  const char* text = "";
};
Expected Num(double d) { return {Expected::Number, d, ""}; }
Expected Str(const char* t) { return {Expected::Text, 0, t}; }
const Expected NONE{};

// One row of a table: the trace label, the function's node kind, up to three arguments, the
// expected code and the expected output. The codes are 0 for a value, 100 for no value and 65535
// for a call that cannot be computed.
struct Call {
  const char* what;
  uint16_t kind;
  Arg a, b, c;
  uint16_t result;
  Expected value;
};

// What Apply brings back. The text stays empty when the output was a double or held no terminator
// within its size, and the number keeps Apply's start value when nothing was written to it.
struct Result {
  uint16_t result = 0;
  double number = 0;
  std::string text;
};

// The default output size, terminator included. It has to exceed the longest text a table expects,
// or the row would test truncation; tests that need more or less room pass their own size.
constexpr size_t kTextOutputSize = 64;

// Runs single calls against the statement the base fixture provides. ExpectCalls walks a table and
// hands each row to Apply, which builds the argument bytes, calls the engine and checks the
// output's bounds; IsTextKind helps decide which output type a call gets.
class ScalarFunctionTest : public FormulaTest {
 protected:
  // The call applied with a text output (for text results) or a double output.
  Result Apply(uint16_t kind, const Arg& a, const Arg& b, const Arg& c, bool textResult,
               size_t size = kTextOutputSize) {
    // There are three separate objects because each pointer leads into its own Passed. They live
    // until the end of Apply, past the engine call that reads them.
    Passed pa, pb, pc;
    const void* va = pa.Address(a);
    const void* vb = pb.Address(b);
    const void* vc = pc.Address(c);
    Result out;
    // Eight guard bytes follow the size the engine is told. With a size of 4 the buffer has 12
    // bytes, and bytes 4 to 11 must still be '#' after the call.
    std::vector<char> text(size + 8, '#');
    // A start value no table expects, so a function that reports success without storing a number
    // fails the comparison instead of matching a leftover 0.
    double number = -12345.0;
    out.result =
        ApplyScalarFunction(statement(), va, vb, vc,
                            textResult ? static_cast<void*>(text.data()) : &number, size, kind);
    out.number = number;
    if (textResult) {
      // Nothing is ever written past the output's size.
      for (size_t i = size; i < text.size(); ++i) EXPECT_EQ(text[i], '#') << "byte " << i;
      // The text is taken only if a terminator lies within the size. A buffer still full of '#'
      // has none, and building a string from it would read past the vector's end.
      if (size > 0 && std::memchr(text.data(), '\0', size)) out.text = text.data();
    }
    return out;
  }

  // Applies the rows in order, which matters for functions with state: RAND() without a seed
  // continues from the row before it. The checks are EXPECTs, so one failing row does not hide the
  // later ones.
  void ExpectCalls(const std::vector<Call>& calls, size_t size = kTextOutputSize) {
    for (const Call& k : calls) {
      SCOPED_TRACE(k.what);
      // CONVERT is not a text kind, because its output type follows its target type; for it the
      // expected value decides. Text functions that expect no value still get a text output
      // through IsTextKind.
      const bool textResult = k.value.kind == Expected::Text || IsTextKind(k.kind);
      Result out = Apply(k.kind, k.a, k.b, k.c, textResult, size);
      EXPECT_EQ(out.result, k.result);
      if (k.value.kind == Expected::Number) {
        // The comparison allows four units in the last place, enough for the rounding of a decimal
        // literal but tight enough to tell the two values of pi in the numeric table apart.
        EXPECT_DOUBLE_EQ(out.number, k.value.number);
      }
      // The text is compared even when the expected code is not 0. Converting 'nonsense' to a
      // date, for example, expects code 100 together with an empty text.
      if (k.value.kind == Expected::Text) {
        EXPECT_EQ(out.text, k.value.text);
      }
    }
  }

  // Lists the functions whose result is a text for any arguments, including the current date and
  // time and TIMESTAMPADD, which return their values as text. A new text function must be added
  // here, or its rows without an expected text would be given a double as output.
  static bool IsTextKind(uint16_t kind) {
    switch (kind) {
      case NK_FN_CHAR:
      case NK_FN_CONCAT:
      case NK_FN_LCASE:
      case NK_FN_LEFT:
      case NK_FN_LTRIM:
      case NK_FN_REPEAT:
      case NK_FN_REPLACE:
      case NK_FN_RIGHT:
      case NK_FN_RTRIM:
      case NK_FN_SOUNDEX:
      case NK_FN_SPACE:
      case NK_FN_SUBSTRING:
      case NK_FN_UCASE:
      case NK_FN_DAYNAME:
      case NK_FN_MONTHNAME:
      case NK_FN_DATABASE:
      case NK_FN_USER:
      case NK_FN_CURDATE:
      case NK_FN_CURTIME:
      case NK_FN_NOW:
      case NK_FN_TIMESTAMPADD:
        return true;
      default:
        return false;
    }
  }
};

// Pi to fourteen decimals, as the engine uses it. It lies about 3.2e-15 below the nearest double
// to pi, some seven units in the last place, so writing more digits here would fail the PI() row.
// ATAN2(-1, 0) expects the full 3.141592653589793 instead.
constexpr double kPi = 3.14159265358979;

// MOD cuts both operands to whole numbers and keeps the dividend's sign: 7.9 and 2.9 become 7 and
// 2, giving 1, and a divisor of 0.5 becomes 0, which gives no value. ROUND also cuts its digit
// count, 2.9 to 2. It works on decimal digits: the double nearest 2.675 lies just below it, so
// rounding the binary value would give 2.67 and not 2.68.
TEST_F(ScalarFunctionTest, NumericFunctions) {
  // The three RAND rows with values depend on their order. The numbers follow s = s * 214013 +
  // 2531011, with bits 16 to 30 as the result: seed 5 gives 3601076, whose result is 54, and the
  // next step gives 28693. LOG(0), LOG10(-1) and MOD by zero expect code 100 and also a stored 0,
  // whereas SQRT(-1) checks the code alone.
  ExpectCalls({
      {"ABS(-2.5)", NK_FN_ABS, N(-2.5), X, X, 0, Num(2.5)},
      {"ABS(NULL)", NK_FN_ABS, NULL_N, X, X, 100, NONE},
      {"ACOS(1)", NK_FN_ACOS, N(1), X, X, 0, Num(0)},
      {"ACOS(1.5)", NK_FN_ACOS, N(1.5), X, X, 100, NONE},
      {"ASIN(0)", NK_FN_ASIN, N(0), X, X, 0, Num(0)},
      {"ASIN(-1.01)", NK_FN_ASIN, N(-1.01), X, X, 100, NONE},
      {"ATAN(0)", NK_FN_ATAN, N(0), X, X, 0, Num(0)},
      // the angle of the point (x, y)
      {"ATAN2(1, 1)", NK_FN_ATAN2, N(1), N(1), X, 0, Num(0.7853981633974483)},
      {"ATAN2(0, 1)", NK_FN_ATAN2, N(0), N(1), X, 0, Num(1.5707963267948966)},
      {"ATAN2(-1, 0)", NK_FN_ATAN2, N(-1), N(0), X, 0, Num(3.141592653589793)},
      {"ATAN2(NULL, 1)", NK_FN_ATAN2, NULL_N, N(1), X, 100, NONE},
      {"CEILING(-1.5)", NK_FN_CEILING, N(-1.5), X, X, 0, Num(-1)},
      {"FLOOR(-1.5)", NK_FN_FLOOR, N(-1.5), X, X, 0, Num(-2)},
      {"COS(0)", NK_FN_COS, N(0), X, X, 0, Num(1)},
      {"SIN(0)", NK_FN_SIN, N(0), X, X, 0, Num(0)},
      {"TAN(0)", NK_FN_TAN, N(0), X, X, 0, Num(0)},
      {"COT(1)", NK_FN_COT, N(1), X, X, 0, Num(0.6420926159343306)},
      // the cotangent has a pole at 0
      {"COT(0)", NK_FN_COT, N(0), X, X, 100, NONE},
      {"DEGREES(1)", NK_FN_DEGREES, N(1), X, X, 0, Num(57.29577951308239)},
      {"RADIANS(180)", NK_FN_RADIANS, N(180), X, X, 0, Num(3.14159265358979)},
      {"EXP(0)", NK_FN_EXP, N(0), X, X, 0, Num(1)},
      // past the double range there is no value; below it the value is 0
      {"EXP(1000)", NK_FN_EXP, N(1000), X, X, 100, NONE},
      {"EXP(-1000)", NK_FN_EXP, N(-1000), X, X, 0, Num(0)},
      {"LOG(1)", NK_FN_LOG, N(1), X, X, 0, Num(0)},
      {"LOG(0)", NK_FN_LOG, N(0), X, X, 100, Num(0)},
      {"LOG10(1000)", NK_FN_LOG10, N(1000), X, X, 0, Num(3)},
      {"LOG10(-1)", NK_FN_LOG10, N(-1), X, X, 100, Num(0)},
      {"MOD(-7, 3)", NK_FN_MOD, N(-7), N(3), X, 0, Num(-1)},
      {"MOD(7, -3)", NK_FN_MOD, N(7), N(-3), X, 0, Num(1)},
      {"MOD(7.9, 2.9)", NK_FN_MOD, N(7.9), N(2.9), X, 0, Num(1)},
      {"MOD(7, 0)", NK_FN_MOD, N(7), N(0), X, 100, Num(0)},
      {"MOD(7, 0.5)", NK_FN_MOD, N(7), N(0.5), X, 100, Num(0)},
      {"MOD(NULL, 2)", NK_FN_MOD, NULL_N, N(2), X, 100, NONE},
      {"MOD(7, NULL)", NK_FN_MOD, N(7), NULL_N, X, 100, NONE},
      {"PI()", NK_FN_PI, X, X, X, 0, Num(kPi)},
      {"POWER(2, 10)", NK_FN_POWER, N(2), N(10), X, 0, Num(1024)},
      {"POWER(2, -1)", NK_FN_POWER, N(2), N(-1), X, 0, Num(0.5)},
      {"POWER(4, 0.5)", NK_FN_POWER, N(4), N(0.5), X, 0, Num(2)},
      {"POWER(10, 400)", NK_FN_POWER, N(10), N(400), X, 100, NONE},
      {"POWER(0.1, -400)", NK_FN_POWER, N(0.1), N(-400), X, 100, NONE},
      {"POWER(10, -400)", NK_FN_POWER, N(10), N(-400), X, 0, Num(0)},
      {"POWER(0, 2)", NK_FN_POWER, N(0), N(2), X, 0, Num(0)},
      {"POWER(0, -1)", NK_FN_POWER, N(0), N(-1), X, 100, NONE},
      {"POWER(-8, 0.5)", NK_FN_POWER, N(-8), N(0.5), X, 100, NONE},
      {"POWER(-2, 3)", NK_FN_POWER, N(-2), N(3), X, 0, Num(-8)},
      {"POWER(NULL, 2)", NK_FN_POWER, NULL_N, N(2), X, 100, NONE},
      // half away from zero, on the decimal text of the value
      {"ROUND(2.5, 0)", NK_FN_ROUND, N(2.5), N(0), X, 0, Num(3)},
      {"ROUND(-2.5, 0)", NK_FN_ROUND, N(-2.5), N(0), X, 0, Num(-3)},
      {"ROUND(2.4, 0)", NK_FN_ROUND, N(2.4), N(0), X, 0, Num(2)},
      {"ROUND(0.00123, 5)", NK_FN_ROUND, N(0.00123), N(5), X, 0, Num(0.00123)},
      {"ROUND(1234, -2)", NK_FN_ROUND, N(1234), N(-2), X, 0, Num(1200)},
      {"ROUND(60, -2)", NK_FN_ROUND, N(60), N(-2), X, 0, Num(100)},
      {"ROUND(4, -1)", NK_FN_ROUND, N(4), N(-1), X, 0, Num(0)},
      {"ROUND(2.675, 2)", NK_FN_ROUND, N(2.675), N(2), X, 0, Num(2.68)},
      {"ROUND(1.005, 2)", NK_FN_ROUND, N(1.005), N(2), X, 0, Num(1.01)},
      {"ROUND(9.995, 2)", NK_FN_ROUND, N(9.995), N(2), X, 0, Num(10)},
      {"ROUND(1234.5678, 2.9)", NK_FN_ROUND, N(1234.5678), N(2.9), X, 0, Num(1234.57)},
      {"ROUND(1e300, 5)", NK_FN_ROUND, N(1e300), N(5), X, 0, Num(1e300)},
      {"ROUND(NULL, 1)", NK_FN_ROUND, NULL_N, N(1), X, 100, NONE},
      {"SIGN(-3)", NK_FN_SIGN, N(-3), X, X, 0, Num(-1)},
      {"SIGN(0)", NK_FN_SIGN, N(0), X, X, 0, Num(0)},
      {"SIGN(0.1)", NK_FN_SIGN, N(0.1), X, X, 0, Num(1)},
      {"SQRT(4)", NK_FN_SQRT, N(4), X, X, 0, Num(2)},
      {"SQRT(0)", NK_FN_SQRT, N(0), X, X, 0, Num(0)},
      {"SQRT(-1)", NK_FN_SQRT, N(-1), X, X, 100, NONE},
      // the classic generator, seeded with the whole part of the argument
      {"RAND(5)", NK_FN_RAND, N(5), X, X, 0, Num(54)},
      {"RAND() after it", NK_FN_RAND, X, X, X, 0, Num(28693)},
      {"RAND(5.7)", NK_FN_RAND, N(5.7), X, X, 0, Num(54)},
      {"RAND(NULL)", NK_FN_RAND, NULL_N, X, X, 100, NONE},
  });
}

// NULL is not handled alike everywhere. CONCAT and REPLACE take a NULL text as empty and still
// give a value, while LEFT, UCASE, LENGTH and the others tested give 100. Counts are cut to whole
// numbers, and a negative count gives 100, except in SUBSTRING.
TEST_F(ScalarFunctionTest, CharacterFunctions) {
  // SUBSTRING counts from 1. A start past the end gives an empty text, but a start of 0 or a
  // negative length is a call that cannot be computed. REPLACE scans from the left without
  // overlap, so 'aaa' with 'aa' to 'b' gives 'ba', and an empty search text changes nothing.
  // LENGTH drops trailing blanks only: 'ab  ' counts 2, '  ab' counts 4.
  ExpectCalls({
      {"CHAR(65)", NK_FN_CHAR, N(65), X, X, 0, Str("A")},
      {"CHAR(65.9)", NK_FN_CHAR, N(65.9), X, X, 0, Str("A")},
      {"CHAR(0)", NK_FN_CHAR, N(0), X, X, 0, Str("")},
      {"CHAR(255)", NK_FN_CHAR, N(255), X, X, 0, Str("\xFF")},
      {"CHAR(256)", NK_FN_CHAR, N(256), X, X, 100, NONE},
      {"CHAR(-1)", NK_FN_CHAR, N(-1), X, X, 100, NONE},
      {"CHAR(NULL)", NK_FN_CHAR, NULL_N, X, X, 100, NONE},
      {"CONCAT('ab', 'cd')", NK_FN_CONCAT, T("ab"), T("cd"), X, 0, Str("abcd")},
      {"CONCAT(NULL, 'x')", NK_FN_CONCAT, NULL_T, T("x"), X, 0, Str("x")},
      {"CONCAT('x', NULL)", NK_FN_CONCAT, T("x"), NULL_T, X, 0, Str("x")},
      {"CONCAT('', '')", NK_FN_CONCAT, T(""), T(""), X, 0, Str("")},
      {"LCASE('AbC')", NK_FN_LCASE, T("AbC"), X, X, 0, Str("abc")},
      {"UCASE('AbC')", NK_FN_UCASE, T("AbC"), X, X, 0, Str("ABC")},
      {"UCASE('')", NK_FN_UCASE, T(""), X, X, 0, Str("")},
      {"UCASE(NULL)", NK_FN_UCASE, NULL_T, X, X, 100, NONE},
      {"LEFT('abc', 2)", NK_FN_LEFT, T("abc"), N(2), X, 0, Str("ab")},
      {"LEFT('abc', 5)", NK_FN_LEFT, T("abc"), N(5), X, 0, Str("abc")},
      {"LEFT('abc', 0)", NK_FN_LEFT, T("abc"), N(0), X, 0, Str("")},
      {"LEFT('abc', 1.9)", NK_FN_LEFT, T("abc"), N(1.9), X, 0, Str("a")},
      {"LEFT('abc', -1)", NK_FN_LEFT, T("abc"), N(-1), X, 100, NONE},
      {"LEFT(NULL, 1)", NK_FN_LEFT, NULL_T, N(1), X, 100, NONE},
      {"LEFT('abc', NULL)", NK_FN_LEFT, T("abc"), NULL_N, X, 100, NONE},
      {"RIGHT('abc', 2)", NK_FN_RIGHT, T("abc"), N(2), X, 0, Str("bc")},
      {"RIGHT('abc', 9)", NK_FN_RIGHT, T("abc"), N(9), X, 0, Str("abc")},
      {"RIGHT('abc', -1)", NK_FN_RIGHT, T("abc"), N(-1), X, 100, NONE},
      {"LTRIM('  a b ')", NK_FN_LTRIM, T("  a b "), X, X, 0, Str("a b ")},
      {"RTRIM('  a b  ')", NK_FN_RTRIM, T("  a b  "), X, X, 0, Str("  a b")},
      {"RTRIM('   ')", NK_FN_RTRIM, T("   "), X, X, 0, Str("")},
      {"RTRIM(NULL)", NK_FN_RTRIM, NULL_T, X, X, 100, NONE},
      {"REPEAT('ab', 3)", NK_FN_REPEAT, T("ab"), N(3), X, 0, Str("ababab")},
      {"REPEAT('ab', 0)", NK_FN_REPEAT, T("ab"), N(0), X, 0, Str("")},
      {"REPEAT('', 5)", NK_FN_REPEAT, T(""), N(5), X, 0, Str("")},
      {"REPEAT('ab', -1)", NK_FN_REPEAT, T("ab"), N(-1), X, 100, NONE},
      {"REPLACE('abab', 'b', 'xy')", NK_FN_REPLACE, T("abab"), T("b"), T("xy"), 0, Str("axyaxy")},
      {"REPLACE('abc', '', 'x')", NK_FN_REPLACE, T("abc"), T(""), T("x"), 0, Str("abc")},
      {"REPLACE('aaa', 'aa', 'b')", NK_FN_REPLACE, T("aaa"), T("aa"), T("b"), 0, Str("ba")},
      {"REPLACE(NULL, 'a', 'b')", NK_FN_REPLACE, NULL_T, T("a"), T("b"), 0, Str("")},
      {"REPLACE('abc', 'b', NULL)", NK_FN_REPLACE, T("abc"), T("b"), NULL_T, 0, Str("ac")},
      {"SOUNDEX('Robert')", NK_FN_SOUNDEX, T("Robert"), X, X, 0, Str("R163")},
      {"SOUNDEX('')", NK_FN_SOUNDEX, T(""), X, X, 0, Str("")},
      {"SOUNDEX(NULL)", NK_FN_SOUNDEX, NULL_T, X, X, 100, NONE},
      {"SPACE(3)", NK_FN_SPACE, N(3), X, X, 0, Str("   ")},
      {"SPACE(0)", NK_FN_SPACE, N(0), X, X, 0, Str("")},
      {"SPACE(-1)", NK_FN_SPACE, N(-1), X, X, 100, NONE},
      {"SUBSTRING('abcdef', 2, 3)", NK_FN_SUBSTRING, T("abcdef"), N(2), N(3), 0, Str("bcd")},
      {"SUBSTRING('abc', 2, 10)", NK_FN_SUBSTRING, T("abc"), N(2), N(10), 0, Str("bc")},
      {"SUBSTRING('abc', 1, 0)", NK_FN_SUBSTRING, T("abc"), N(1), N(0), 0, Str("")},
      {"SUBSTRING('abc', 5, 2)", NK_FN_SUBSTRING, T("abc"), N(5), N(2), 0, Str("")},
      {"SUBSTRING('abc', 0, 2)", NK_FN_SUBSTRING, T("abc"), N(0), N(2), 65535, NONE},
      {"SUBSTRING('abc', 2, -1)", NK_FN_SUBSTRING, T("abc"), N(2), N(-1), 65535, NONE},
      {"SUBSTRING(NULL, 1, 1)", NK_FN_SUBSTRING, NULL_T, N(1), N(1), 100, NONE},
      {"LENGTH('ab  ')", NK_FN_LENGTH, T("ab  "), X, X, 0, Num(2)},
      {"LENGTH('  ab')", NK_FN_LENGTH, T("  ab"), X, X, 0, Num(4)},
      {"LENGTH('   ')", NK_FN_LENGTH, T("   "), X, X, 0, Num(0)},
      {"LENGTH('')", NK_FN_LENGTH, T(""), X, X, 0, Num(0)},
      {"LENGTH(NULL)", NK_FN_LENGTH, NULL_T, X, X, 100, NONE},
      {"USER()", NK_FN_USER, X, X, X, 0, Str("Tester/Test")},
  });
}

// The shape of the text decides which parts exist: a time has no month and a date has no hour, and
// asking for one gives 100, as does an impossible date such as February 30. DAYOFWEEK numbers
// Sunday as 1, so Monday is 2 and Saturday 7.
TEST_F(ScalarFunctionTest, DateAndTimeFunctions) {
  // March 1 is day 60, or 61 in a leap year; 1900 is in the table because a century is not a leap
  // year unless 400 divides it. The week rows fit (day of year - 1) / 7 + 1: day 8 gives 2, and
  // day 366 gives 53.
  ExpectCalls({
      {"DAYOFMONTH", NK_FN_DAYOFMONTH, T("2001-02-03"), X, X, 0, Num(3)},
      {"MONTH", NK_FN_MONTH, T("2001-02-03"), X, X, 0, Num(2)},
      {"YEAR", NK_FN_YEAR, T("2001-02-03 04:05:06"), X, X, 0, Num(2001)},
      {"HOUR of a timestamp", NK_FN_HOUR, T("2001-02-03 04:05:06"), X, X, 0, Num(4)},
      {"MINUTE", NK_FN_MINUTE, T("2001-02-03 04:05:06"), X, X, 0, Num(5)},
      {"SECOND of a time", NK_FN_SECOND, T("10:20:30"), X, X, 0, Num(30)},
      {"HOUR of a time", NK_FN_HOUR, T("10:20:30"), X, X, 0, Num(10)},
      // a part the value does not have
      {"HOUR of a date", NK_FN_HOUR, T("2001-02-03"), X, X, 100, NONE},
      {"MONTH of a time", NK_FN_MONTH, T("10:20:30"), X, X, 100, NONE},
      {"YEAR of no date", NK_FN_YEAR, T("garbage-"), X, X, 100, NONE},
      {"YEAR of 2001-02-30", NK_FN_YEAR, T("2001-02-30"), X, X, 100, NONE},
      {"YEAR of a short text", NK_FN_YEAR, T("2001-0"), X, X, 100, NONE},
      {"YEAR(NULL)", NK_FN_YEAR, NULL_T, X, X, 100, NONE},
      {"QUARTER 03-31", NK_FN_QUARTER, T("2001-03-31"), X, X, 0, Num(1)},
      {"QUARTER 04-01", NK_FN_QUARTER, T("2001-04-01"), X, X, 0, Num(2)},
      {"QUARTER 09-30", NK_FN_QUARTER, T("2001-09-30"), X, X, 0, Num(3)},
      {"QUARTER 10-01", NK_FN_QUARTER, T("2001-10-01"), X, X, 0, Num(4)},
      {"DAYOFYEAR 2001-03-01", NK_FN_DAYOFYEAR, T("2001-03-01"), X, X, 0, Num(60)},
      {"DAYOFYEAR 2000-03-01", NK_FN_DAYOFYEAR, T("2000-03-01"), X, X, 0, Num(61)},
      {"DAYOFYEAR 1900-03-01", NK_FN_DAYOFYEAR, T("1900-03-01"), X, X, 0, Num(60)},
      {"DAYOFYEAR 2001-12-31", NK_FN_DAYOFYEAR, T("2001-12-31"), X, X, 0, Num(365)},
      {"DAYOFYEAR 2000-12-31", NK_FN_DAYOFYEAR, T("2000-12-31"), X, X, 0, Num(366)},
      // weeks count from 1
      {"WEEK 2001-01-01", NK_FN_WEEK, T("2001-01-01"), X, X, 0, Num(1)},
      {"WEEK 2001-01-07", NK_FN_WEEK, T("2001-01-07"), X, X, 0, Num(1)},
      {"WEEK 2001-01-08", NK_FN_WEEK, T("2001-01-08"), X, X, 0, Num(2)},
      {"WEEK 2000-12-31", NK_FN_WEEK, T("2000-12-31"), X, X, 0, Num(53)},
      {"DAYOFWEEK Monday", NK_FN_DAYOFWEEK, T("2001-01-01"), X, X, 0, Num(2)},
      {"DAYOFWEEK 2000-02-29", NK_FN_DAYOFWEEK, T("2000-02-29"), X, X, 0, Num(3)},
      {"DAYOFWEEK Saturday", NK_FN_DAYOFWEEK, T("2001-02-03 04:05:06"), X, X, 0, Num(7)},
      {"DAYOFWEEK of a time", NK_FN_DAYOFWEEK, T("10:20:30"), X, X, 100, NONE},
      {"DAYNAME Monday", NK_FN_DAYNAME, T("2001-01-01"), X, X, 0, Str("Monday")},
      {"DAYNAME Sunday", NK_FN_DAYNAME, T("2001-01-07"), X, X, 0, Str("Sunday")},
      {"DAYNAME of a time", NK_FN_DAYNAME, T("10:20:30"), X, X, 100, NONE},
      {"MONTHNAME", NK_FN_MONTHNAME, T("2001-12-25"), X, X, 0, Str("December")},
      {"MONTHNAME of a time", NK_FN_MONTHNAME, T("10:20:30"), X, X, 100, NONE},
      {"MONTHNAME(NULL)", NK_FN_MONTHNAME, NULL_T, X, X, 100, NONE},
  });
}

// TIMESTAMPDIFF counts from its second argument to its third and keeps only completed units, cut
// toward zero in both directions. January 15 to February 14 is 0 months, but January 31 to
// February 28 is 1, matching TIMESTAMPADD, which moves January 31 by a month to February 28.
TEST_F(ScalarFunctionTest, TimestampArithmetic) {
  // The interval codes are held as doubles because they travel as ordinary number arguments
  // through N.
  const double M = kIntervalMonth, Y = kIntervalYear, D = kIntervalDay, H = kIntervalHour,
               MI = kIntervalMinute, S = kIntervalSecond, W = kIntervalWeek;
  // A result keeps its input's form unless the move needs more: an hour added to a date yields a
  // timestamp, while 61 seconds added to 23:59:30 wrap to 00:00:31. Counts are cut toward zero, so
  // -1.9 days moves back one. 4e8 weeks fits 32 bits, but its 2.8e9 days do not. Unusable values
  // give 100; only an unknown interval code gives 65535.
  ExpectCalls({
      // whole calendar months and years
      {"months 01-01 to 02-01", NK_FN_TIMESTAMPDIFF, N(M), T("2001-01-01"), T("2001-02-01"), 0,
       Num(1)},
      {"months 02-01 to 03-01", NK_FN_TIMESTAMPDIFF, N(M), T("2001-02-01"), T("2001-03-01"), 0,
       Num(1)},
      {"months 01-31 to 02-28", NK_FN_TIMESTAMPDIFF, N(M), T("2001-01-31"), T("2001-02-28"), 0,
       Num(1)},
      {"months 01-15 to 02-14", NK_FN_TIMESTAMPDIFF, N(M), T("2001-01-15"), T("2001-02-14"), 0,
       Num(0)},
      {"months backwards", NK_FN_TIMESTAMPDIFF, N(M), T("2001-03-01"), T("2001-02-01"), 0, Num(-1)},
      {"months 06-01 to 05-31", NK_FN_TIMESTAMPDIFF, N(M), T("2001-06-01"), T("2001-05-31"), 0,
       Num(0)},
      {"months by the clock", NK_FN_TIMESTAMPDIFF, N(M), T("2001-01-01 10:00:00"),
       T("2001-02-01 09:59:59"), 0, Num(0)},
      {"years 2001 to 2002", NK_FN_TIMESTAMPDIFF, N(Y), T("2001-01-01"), T("2002-01-01"), 0,
       Num(1)},
      {"years 2000 to 2001", NK_FN_TIMESTAMPDIFF, N(Y), T("2000-01-01"), T("2001-01-01"), 0,
       Num(1)},
      {"years from a leap day", NK_FN_TIMESTAMPDIFF, N(Y), T("2000-02-29"), T("2001-02-28"), 0,
       Num(1)},
      {"years backwards", NK_FN_TIMESTAMPDIFF, N(Y), T("2002-01-01"), T("2001-01-02"), 0, Num(0)},
      {"days", NK_FN_TIMESTAMPDIFF, N(D), T("2001-01-01"), T("2001-03-01"), 0, Num(59)},
      {"weeks", NK_FN_TIMESTAMPDIFF, N(W), T("2001-01-01"), T("2001-01-15"), 0, Num(2)},
      {"hours, truncated", NK_FN_TIMESTAMPDIFF, N(H), T("2001-01-01 00:00:00"),
       T("2001-01-01 10:59:59"), 0, Num(10)},
      {"hours back, truncated", NK_FN_TIMESTAMPDIFF, N(H), T("2001-01-01 10:59:59"),
       T("2001-01-01 00:00:00"), 0, Num(-10)},
      {"seconds of times", NK_FN_TIMESTAMPDIFF, N(S), T("10:00:00"), T("10:00:05"), 0, Num(5)},
      {"a date at midnight", NK_FN_TIMESTAMPDIFF, N(MI), T("2001-01-01"), T("2001-01-01 01:30:00"),
       0, Num(90)},
      {"a date and a time", NK_FN_TIMESTAMPDIFF, N(D), T("2001-01-01"), T("10:00:00"), 0, Num(0)},
      {"no value", NK_FN_TIMESTAMPDIFF, N(D), NULL_T, T("2001-01-01"), 100, NONE},
      {"no date", NK_FN_TIMESTAMPDIFF, N(D), T("2001-99-01"), T("2001-01-01"), 100, NONE},
      // moves
      {"an hour on a date", NK_FN_TIMESTAMPADD, N(H), N(1), T("2001-02-03"), 0,
       Str("2001-02-03 01:00:00")},
      {"1.9 days", NK_FN_TIMESTAMPADD, N(D), N(1.9), T("2001-02-03"), 0, Str("2001-02-04")},
      {"-1.9 days", NK_FN_TIMESTAMPADD, N(D), N(-1.9), T("2001-03-01"), 0, Str("2001-02-28")},
      {"a month from 01-31", NK_FN_TIMESTAMPADD, N(M), N(1), T("2001-01-31"), 0, Str("2001-02-28")},
      {"a year from a leap day", NK_FN_TIMESTAMPADD, N(Y), N(1), T("2000-02-29 10:00:00"), 0,
       Str("2001-02-28 10:00:00")},
      {"two weeks", NK_FN_TIMESTAMPADD, N(W), N(2), T("2001-02-03"), 0, Str("2001-02-17")},
      {"seconds past midnight", NK_FN_TIMESTAMPADD, N(S), N(61), T("23:59:30"), 0, Str("00:00:31")},
      {"minutes into a new year", NK_FN_TIMESTAMPADD, N(MI), N(5), T("2001-12-31 23:58:00"), 0,
       Str("2002-01-01 00:03:00")},
      // a count no increment holds, a week count whose days do not fit, past the last year
      {"3e9 days", NK_FN_TIMESTAMPADD, N(D), N(3e9), T("2001-02-03"), 100, NONE},
      {"4e8 weeks", NK_FN_TIMESTAMPADD, N(W), N(4e8), T("2001-02-03"), 100, NONE},
      {"9000 years", NK_FN_TIMESTAMPADD, N(Y), N(9000), T("2001-02-03"), 100, NONE},
      {"no count", NK_FN_TIMESTAMPADD, N(D), NULL_N, T("2001-02-03"), 100, NONE},
      {"no time", NK_FN_TIMESTAMPADD, N(D), N(1), NULL_T, 100, NONE},
      {"no date", NK_FN_TIMESTAMPADD, N(D), N(1), T("2001-13-01"), 100, NONE},
      {"an unknown interval", NK_FN_TIMESTAMPADD, N(3), N(1), T("2001-02-03"), 65535, NONE},
  });
}

// CONVERT takes the value, its source type and its target type. The source type matters as well:
// 12.7 declared an INTEGER becomes 12 even when the target is DOUBLE.
TEST_F(ScalarFunctionTest, Conversions) {
  // SQL type codes are passed as numbers like any other argument.
  auto type = [](int16_t t) { return N(t); };
  // A text gives its longest leading number: '  -3.5e1x' is -35, '1e' is 1 and 'abc' is 0. Cutting
  // comes before the range check, so 2147483647.9 still fits an INTEGER and 2147483648 does not. A
  // value too large for the integer target gives 65535, while '1e999', which no double holds,
  // gives 100. A time alone becomes a timestamp on 0001-01-01, not on today's date.
  ExpectCalls({
      // a text's number is taken as a number is: whole for the integer types
      {"'12.7' INTEGER", NK_FN_CONVERT, T("12.7"), type(SQL_CHAR), type(SQL_INTEGER), 0, Num(12)},
      {"'-12.7' SMALLINT", NK_FN_CONVERT, T("-12.7"), type(SQL_CHAR), type(SQL_SMALLINT), 0,
       Num(-12)},
      {"'12.7' DOUBLE", NK_FN_CONVERT, T("12.7"), type(SQL_VARCHAR), type(SQL_DOUBLE), 0,
       Num(12.7)},
      {"' -3.5e1x' FLOAT", NK_FN_CONVERT, T("  -3.5e1x"), type(SQL_CHAR), type(SQL_FLOAT), 0,
       Num(-35)},
      {"'1e' DOUBLE", NK_FN_CONVERT, T("1e"), type(SQL_CHAR), type(SQL_DOUBLE), 0, Num(1)},
      {"'abc' DOUBLE", NK_FN_CONVERT, T("abc"), type(SQL_LONGVARCHAR), type(SQL_DOUBLE), 0, Num(0)},
      {"'1e999' DOUBLE", NK_FN_CONVERT, T("1e999"), type(SQL_CHAR), type(SQL_DOUBLE), 100, NONE},
      {"'40000' SMALLINT", NK_FN_CONVERT, T("40000"), type(SQL_CHAR), type(SQL_SMALLINT), 65535,
       NONE},
      {"'-32768' SMALLINT", NK_FN_CONVERT, T("-32768"), type(SQL_CHAR), type(SQL_SMALLINT), 0,
       Num(-32768)},
      {"12.7 INTEGER", NK_FN_CONVERT, N(12.7), type(SQL_DOUBLE), type(SQL_INTEGER), 0, Num(12)},
      {"-12.7 INTEGER", NK_FN_CONVERT, N(-12.7), type(SQL_DOUBLE), type(SQL_INTEGER), 0, Num(-12)},
      {"40000 SMALLINT", NK_FN_CONVERT, N(40000), type(SQL_INTEGER), type(SQL_SMALLINT), 65535,
       NONE},
      {"2147483647.9 INTEGER", NK_FN_CONVERT, N(2147483647.9), type(SQL_DOUBLE), type(SQL_INTEGER),
       0, Num(2147483647)},
      {"2147483648 INTEGER", NK_FN_CONVERT, N(2147483648.0), type(SQL_DOUBLE), type(SQL_INTEGER),
       65535, NONE},
      {"12.7 DOUBLE", NK_FN_CONVERT, N(12.7), type(SQL_DOUBLE), type(SQL_DOUBLE), 0, Num(12.7)},
      {"an INTEGER 12.7 DOUBLE", NK_FN_CONVERT, N(12.7), type(SQL_INTEGER), type(SQL_DOUBLE), 0,
       Num(12)},
      {"1.5 CHAR", NK_FN_CONVERT, N(1.5), type(SQL_DOUBLE), type(SQL_CHAR), 0, Str("1.5")},
      {"3 VARCHAR", NK_FN_CONVERT, N(3), type(SQL_INTEGER), type(SQL_VARCHAR), 0, Str("3")},
      {"'10:20:30' TIMESTAMP", NK_FN_CONVERT, T("10:20:30"), type(SQL_CHAR), type(SQL_TIMESTAMP), 0,
       Str("0001-01-01 10:20:30")},
      {"a timestamp DATE", NK_FN_CONVERT, T("2001-02-03 04:05:06"), type(SQL_TIMESTAMP),
       type(SQL_DATE), 0, Str("2001-02-03")},
      {"a timestamp TIME", NK_FN_CONVERT, T("2001-02-03 04:05:06"), type(SQL_TIMESTAMP),
       type(SQL_TIME), 0, Str("04:05:06")},
      {"a date TIMESTAMP", NK_FN_CONVERT, T("2001-02-03"), type(SQL_DATE), type(SQL_TIMESTAMP), 0,
       Str("2001-02-03 00:00:00")},
      {"a date CHAR", NK_FN_CONVERT, T("2001-02-03"), type(SQL_DATE), type(SQL_CHAR), 0,
       Str("2001-02-03")},
      {"'nonsense' DATE", NK_FN_CONVERT, T("nonsense"), type(SQL_CHAR), type(SQL_DATE), 100,
       Str("")},
      {"NULL CHAR", NK_FN_CONVERT, NULL_N, type(SQL_DOUBLE), type(SQL_CHAR), 100, NONE},
      {"NULL DATE", NK_FN_CONVERT, NULL_T, type(SQL_CHAR), type(SQL_DATE), 100, NONE},
      {"a number DATE", NK_FN_CONVERT, N(1.5), type(SQL_DOUBLE), type(SQL_DATE), 65535, NONE},
      {"a binary", NK_FN_CONVERT, T("ab"), type(SQL_BINARY), type(SQL_CHAR), 65535, NONE},
  });
}

// The refusals here come from the call and not from its values: a function the engine does not
// compute, a kind outside the function range, or a required argument passed as a null pointer.
TEST_F(ScalarFunctionTest, CallsThatCannotBeComputed) {
  ExpectCalls({
      {"DIFFERENCE", NK_FN_DIFFERENCE, T("a"), T("b"), X, 65535, NONE},
      {"IFNULL", NK_FN_IFNULL, N(1), N(2), X, 65535, NONE},
      {"LEFT without its text", NK_FN_LEFT, X, N(1), X, 65535, NONE},
      {"LEFT without its count", NK_FN_LEFT, T("abc"), X, X, 65535, NONE},
      {"MOD without b", NK_FN_MOD, N(1), X, X, 65535, NONE},
      {"ABS without a", NK_FN_ABS, X, X, X, 65535, NONE},
      {"a kind that is no function", NK_FN_CALL, N(1), X, X, 65535, NONE},
      {"below the functions", 44, N(1), X, X, 65535, NONE},
  });
  double a = 1;
  // A missing output is refused with the same code as a missing argument.
  EXPECT_EQ(ApplyScalarFunction(statement(), &a, nullptr, nullptr, nullptr, 8, NK_FN_ABS), 65535);
  // Without a statement the call is refused too, even for ABS, whose argument and output are both
  // given.
  EXPECT_EQ(ApplyScalarFunction(nullptr, &a, nullptr, nullptr, &a, 8, NK_FN_ABS), 65535);
}

// A call that cannot be computed gives its reason where the statement's evaluation asks for
// reasons (a select list), and posts nothing without a guard or under a guard that posts
// nothing (a condition, also one evaluated inside a select list).
TEST_F(ScalarFunctionTest, ACallThatCannotBeComputedPostsItsReasonOnlyWhereAsked) {
  auto type = [](int16_t t) { return N(t); };
  // 300 a's, each made two: the result passes L (512) before the last replacement.
  static const std::string kLong(300, 'a');
  // The rows carry the message number the statement should receive. Both range failures of CONVERT
  // share one number, as do both SUBSTRING rows, while a missing argument has a number of its own.
  const struct {
    const char* what;
    uint16_t kind;
    Arg a, b, c;
    int32_t native;
  } cases[] = {
      {"40000 SMALLINT", NK_FN_CONVERT, N(40000), type(SQL_DOUBLE), type(SQL_SMALLINT), 23047},
      {"'3e10' INTEGER", NK_FN_CONVERT, T("3e10"), type(SQL_CHAR), type(SQL_INTEGER), 23047},
      {"SUBSTRING from 0", NK_FN_SUBSTRING, T("abc"), N(0), N(1), 23347},
      {"SUBSTRING of -1 characters", NK_FN_SUBSTRING, T("abc"), N(1), N(-1), 23347},
      {"REPLACE past the limit", NK_FN_REPLACE, T(kLong.c_str()), T("a"), T("aa"), 23313},
      {"a number DATE", NK_FN_CONVERT, N(1.5), type(SQL_DOUBLE), type(SQL_DATE), 23370},
      {"DIFFERENCE", NK_FN_DIFFERENCE, T("a"), T("b"), X, 23326},
      {"MOD without b", NK_FN_MOD, N(1), X, X, 23202},
  };
  DiagnosticArea* diag = &statement()->diag;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool text = IsTextKind(c.kind);
    // Each case starts from an empty diagnostic area, so the counts below concern this case alone.
    ClearDiagnosticArea(diag);
    {
      // The guard asks for reasons only while it is in scope. The braces end it before the records
      // are read and before the unguarded call further down.
      EvalFailureReports reasons(statement(), true);
      // The output has 1024 bytes so that the REPLACE row meets the connection's limit of 512 and
      // not the end of the buffer.
      EXPECT_EQ(Apply(c.kind, c.a, c.b, c.c, text, 1024).result, kScalarNotComputed);
    }
    std::vector<Record> records = Records(nullptr, nullptr, stmt);
    // An ASSERT, because the next line reads the first record and must not run on an empty list.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].native, c.native);

    // The reason just posted is removed, so the later count of 0 covers both the call without a
    // guard and the one under the quiet guard.
    ClearDiagnosticArea(diag);
    EXPECT_EQ(Apply(c.kind, c.a, c.b, c.c, text, 1024).result, kScalarNotComputed);
    {
      EvalFailureReports reasons(statement(), true);
      // The inner guard overrides the outer one while both are alive. This is the order of a
      // condition evaluated inside a select list, so declaring them the other way round would test
      // something else.
      EvalFailureReports quiet(statement(), false);
      EXPECT_EQ(Apply(c.kind, c.a, c.b, c.c, text, 1024).result, kScalarNotComputed);
    }
    EXPECT_EQ(EngineRecordCount(diag), 0u);
  }
}

// A platform step's failure posts 23502 with the platform's text: the step's own status, else
// what the step stored, else the platform's internal failure; the stored text never outlives
// the failure, posted or not.
TEST_F(ScalarFunctionTest, APlatformFailurePostsThePlatformsText) {
  StatementBlock* s = statement();
  // Builds the expected record text: the fixture's prefix, the driver part and the platform's own
  // wording for a status. Asking the platform for the wording keeps the test from repeating its
  // message texts.
  auto text = [](uint16_t status) {
    char message[kMessageTextSize];
    PlatformStatusText(status, message);
    return std::string(kPrefix) + "[Varnholt Quillex Server]Quillex API driver error: " +
           message;
  };
  ClearDiagnosticArea(&s->diag);
  {
    EvalFailureReports reasons(s, true);
    // First source: the status is handed over directly, and it is the one whose text must appear
    // in the first record.
    EXPECT_EQ(ReportEvalFailure(s, MSG_PLATFORM_ERROR, QXERR_INVALID_ARG), kEvalNoScratch);
    // Second source: a status stored in the context beforehand is used by a report that names
    // none.
    SetPlatformError(&s->context, QXERR_ITEM_ABSENT);
    EXPECT_EQ(ReportEvalFailure(s, MSG_PLATFORM_ERROR), kEvalNoScratch);
    // The same call again now falls back to the internal failure, which shows that the report
    // before it used up the stored status.
    EXPECT_EQ(ReportEvalFailure(s, MSG_PLATFORM_ERROR), kEvalNoScratch);
  }
  std::vector<Record> records = Records(nullptr, nullptr, stmt);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, text(QXERR_INVALID_ARG));
  EXPECT_EQ(records[1].text, text(QXERR_ITEM_ABSENT));
  EXPECT_EQ(records[2].text, text(QXERR_INTERNAL));
  // Outside the guard nothing is posted, yet the stored status and its text must still be cleared,
  // or a later failure would show this one's text.
  SetPlatformError(&s->context, QXERR_ITEM_ABSENT);
  EXPECT_EQ(ReportEvalFailure(s, MSG_PLATFORM_ERROR), kEvalNoScratch);
  EXPECT_EQ(s->context.pending, 0u);
  EXPECT_EQ(s->context.text[0], '\0');
  // Still the three records from the guarded block: the last report added none.
  EXPECT_EQ(EngineRecordCount(&s->diag), 3u);
}

// The connection's limits: L is the larger of MaxVarcharLen and MaxLongVarcharLen; the output
// buffer bounds every text.
TEST_F(ScalarFunctionTest, TextsStayWithinTheLimitsAndTheOutput) {
  // A reference to the live settings of the connection, so the changes below apply to the very
  // next call.
  ConnectionSettings& settings = statement()->connection->settings;
  // With 10 and 20 the limit L is 20. The two values differ so that each row shows which limit its
  // function obeys.
  settings.maxVarcharLen = 10;
  settings.maxLongVarcharLen = 20;
  // SPACE and USER stop at 10 characters, REPEAT and CONCAT at 20. REPLACE fails instead of being
  // cut: three times seven is 21 and reaches L - 1 = 19, while three times six is 18 and passes.
  // SUBSTRING checks its start and count against 20 before the text's length matters, so 21 is
  // refused and 20 accepted although the text has three characters.
  ExpectCalls({
      {"SPACE past MaxVarcharLen", NK_FN_SPACE, N(50), X, X, 0, Str("          ")},
      {"REPEAT cut at L", NK_FN_REPEAT, T("abc"), N(1e9), X, 0, Str("abcabcabcabcabcabcab")},
      {"CONCAT cut at L", NK_FN_CONCAT, T("0123456789abcde"), T("ABCDEFGHIJ"), X, 0,
       Str("0123456789abcdeABCDE")},
      // a replacement that reaches L - 1 characters
      {"REPLACE reaching L - 1", NK_FN_REPLACE, T("aaa"), T("a"), T("xxxxxxx"), 65535, NONE},
      {"REPLACE below L - 1", NK_FN_REPLACE, T("aaa"), T("a"), T("xxxxxx"), 0,
       Str("xxxxxxxxxxxxxxxxxx")},
      {"SUBSTRING start past MaxLongVarcharLen", NK_FN_SUBSTRING, T("abc"), N(21), N(1), 65535,
       NONE},
      {"SUBSTRING count past MaxLongVarcharLen", NK_FN_SUBSTRING, T("abc"), N(1), N(21), 65535,
       NONE},
      {"SUBSTRING count at MaxLongVarcharLen", NK_FN_SUBSTRING, T("abc"), N(1), N(20), 0,
       Str("abc")},
      // USER within MaxVarcharLen characters
      {"USER", NK_FN_USER, X, X, X, 0, Str("Tester/Tes")},
  });
  // Wide limits again, so that in the next table only the four bytes of output do the cutting.
  settings.maxVarcharLen = 254;
  settings.maxLongVarcharLen = 512;
  // Four bytes leave room for three characters and the terminator. A text cut this way still
  // counts as a value with code 0, and Apply's guard bytes show that nothing went past the fourth
  // byte.
  ExpectCalls(
      {
          {"LEFT into 4 bytes", NK_FN_LEFT, T("abcdef"), N(5), X, 0, Str("abc")},
          {"UCASE into 4 bytes", NK_FN_UCASE, T("abcdef"), X, X, 0, Str("ABC")},
          {"CONVERT into 4 bytes", NK_FN_CONVERT, N(12.5), N(SQL_DOUBLE), N(SQL_CHAR), 0,
           Str("12.")},
          {"DAYNAME into 4 bytes", NK_FN_DAYNAME, T("2001-01-03"), X, X, 0, Str("Wed")},
          {"TIMESTAMPADD into 4 bytes", NK_FN_TIMESTAMPADD, N(kIntervalDay), N(1), T("2001-01-03"),
           0, Str("200")},
      },
      4);
}

TEST_F(ScalarFunctionTest, FunctionsWorkInPlace) {
  // The text evaluators evaluate an argument into the output and apply the function there.
  char buffer[32] = "  Mixed Case  ";
  // Argument and output are the same buffer, so removing the two leading blanks moves the text
  // over itself. An implementation that clears the output first, or copies without regard to
  // overlap, would lose characters.
  EXPECT_EQ(ApplyScalarFunction(statement(), buffer, nullptr, nullptr, buffer, sizeof buffer,
                                NK_FN_LTRIM),
            0);
  EXPECT_STREQ(buffer, "Mixed Case  ");
  EXPECT_EQ(ApplyScalarFunction(statement(), buffer, nullptr, nullptr, buffer, sizeof buffer,
                                NK_FN_UCASE),
            0);
  EXPECT_STREQ(buffer, "MIXED CASE  ");
  // Position 3, counted from 1, of "MIXED CASE  " is the X, and four characters from there are
  // "XED " with its blank. The source begins two bytes after the output in the same buffer, so the
  // two ranges overlap.
  double start = 3, count = 4;
  EXPECT_EQ(ApplyScalarFunction(statement(), buffer, &start, &count, buffer, sizeof buffer,
                                NK_FN_SUBSTRING),
            0);
  EXPECT_STREQ(buffer, "XED ");
}

TEST_F(ScalarFunctionTest, TheCurrentDateAndTimeComeFromThePlatform) {
  Result date = Apply(NK_FN_CURDATE, X, X, X, true);
  Result time = Apply(NK_FN_CURTIME, X, X, X, true);
  Result now = Apply(NK_FN_NOW, X, X, X, true);
  // These are ASSERTs because the checks below cut the texts at fixed positions, which needs
  // complete values.
  ASSERT_EQ(date.result, 0);
  ASSERT_EQ(time.result, 0);
  ASSERT_EQ(now.result, 0);
  EXPECT_TRUE(IsDateText(date.text.c_str())) << date.text;
  EXPECT_TRUE(IsTimeText(time.text.c_str())) << time.text;
  ASSERT_TRUE(IsTimestampText(now.text.c_str())) << now.text;
  // The same day, unless the test ran across midnight.
  if (now.text.compare(11, 8, "00:00:00") > 0) {
    // The first ten characters of a timestamp text are its date; the time starts at position 11,
    // after the blank.
    EXPECT_EQ(now.text.substr(0, 10), date.text);
  }
  // A time moved by days takes today's date first.
  Result tomorrow = Apply(NK_FN_TIMESTAMPADD, N(kIntervalDay), N(1), T("10:20:30"), true);
  ASSERT_EQ(tomorrow.result, 0);
  EXPECT_TRUE(IsTimestampText(tomorrow.text.c_str())) << tomorrow.text;
  // Whole days leave the time of day as it was; only the date in front is new.
  EXPECT_EQ(tomorrow.text.substr(11), "10:20:30");
  // One day added to today must give another date. This tells today's date apart from a fixed base
  // date only together with the difference taken next.
  EXPECT_NE(tomorrow.text.substr(0, 10), date.text);
  // Against a time of today, a timestamp of today is less than a day away.
  Result diff = Apply(NK_FN_TIMESTAMPDIFF, N(kIntervalDay), T("00:00:00"),
                      T((date.text + " 23:59:59").c_str()), false);
  // From midnight to 23:59:59 is 86399 seconds, one short of a day, so the count of whole days is
  // 0. Had the time been placed on some other date, the count would be far from 0.
  EXPECT_EQ(diff.result, 0);
  EXPECT_EQ(diff.number, 0);

  char out[kDateTimeTextSize];
  EXPECT_EQ(GetCurrentDateText(&statement()->context, out), 0);
  EXPECT_TRUE(IsDateText(out));
  // The path of a database can be longer than the default output, so this call gets 300 bytes.
  Result database = Apply(NK_FN_DATABASE, X, X, X, true, 300);
  EXPECT_EQ(database.result, 0);
  EXPECT_EQ(database.text, statement()->connection->databasePath);
  // Rules out that the comparison above passed only because both texts were empty.
  EXPECT_FALSE(database.text.empty());
}

TEST_F(ScalarFunctionTest, HelpersGiveNamesCodesAndCharacters) {
  char name[kScalarNameSize];
  const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                        "Thursday", "Friday", "Saturday"};
  // Day numbers run from 1 for Sunday to 7 for Saturday, hence the index d - 1. This is the
  // numbering DAYOFWEEK returns.
  for (uint16_t d = 1; d <= 7; ++d) {
    EXPECT_EQ(GetDayName(name, sizeof name, d), 0);
    EXPECT_STREQ(name, days[d - 1]);
  }
  EXPECT_EQ(GetMonthName(name, sizeof name, 1), 0);
  EXPECT_STREQ(name, "January");
  EXPECT_EQ(GetMonthName(name, sizeof name, 12), 0);
  EXPECT_STREQ(name, "December");
  // The two numbers just outside the range. The buffer is filled first, because the empty text
  // expected afterwards shows that a failing call clears the name and does not leave the old one.
  for (uint16_t bad : {0, 8}) {
    std::strcpy(name, "stale");
    EXPECT_EQ(GetDayName(name, sizeof name, bad), 65535);
    EXPECT_STREQ(name, "");
  }
  for (uint16_t bad : {0, 13}) {
    std::strcpy(name, "stale");
    EXPECT_EQ(GetMonthName(name, sizeof name, bad), 65535);
    EXPECT_STREQ(name, "");
  }
  char small[4];
  // Cutting a name to fit is not a failure: "September" gives "Sep" with code 0.
  EXPECT_EQ(GetMonthName(small, sizeof small, 9), 0);
  EXPECT_STREQ(small, "Sep");

  char one[kCharFormulaSize];
  // 97 is the code of 'a', so the result is that one character and its terminator.
  EXPECT_EQ(EvalCharFormula(&statement()->context, 97, one), 0);
  EXPECT_STREQ(one, "a");
  char code[8];
  // T is kept, m gives 5, c and z share the digit 2 and count once, and k gives a second 2 because
  // a vowel stands between: T522.
  EXPECT_EQ(ComputeSoundex(&statement()->context, "Tymczak", code, sizeof code), 0);
  EXPECT_STREQ(code, "T522");
  // Three bytes hold two characters and the terminator, so the code is cut to "T5" and still
  // reported as a success.
  EXPECT_EQ(ComputeSoundex(&statement()->context, "Tymczak", code, 3), 0);
  EXPECT_STREQ(code, "T5");
}

TEST_F(ScalarFunctionTest, IntervalKeywordsHaveTheirCodes) {
  // The expected codes are written as plain numbers and not through the engine's constants, so a
  // changed constant is noticed here.
  struct Case {
    const char* keyword;
    double code;
  } cases[] = {
      {"SQL_TSI_SECOND", 2}, {"SQL_TSI_MINUTE", 4}, {"SQL_TSI_HOUR", 8},   {"SQL_TSI_DAY", 16},
      {"SQL_TSI_WEEK", 32},  {"SQL_TSI_MONTH", 64}, {"SQL_TSI_YEAR", 256},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyword);
    std::string text;
    // The keyword is taken through the real parser and checker, so the test covers the node they
    // build and not one made by hand.
    auto outcome = ParseAndCheck(
        stmt, std::string("SELECT {fn TIMESTAMPADD(") + k.keyword + ", 1, ts)} FROM T", &text);
    ASSERT_TRUE(outcome.checked) << outcome.notBuilt;
    TreeNode* interval = FindKind(outcome.root, NK_INTERVAL_KEYWORD);
    // The search can come back empty, so the node is checked before its code is read.
    ASSERT_NE(interval, nullptr);
    EXPECT_EQ(GetIntervalCode(interval), k.code);
  }
  // No node gives 0, which is none of the codes above.
  EXPECT_EQ(GetIntervalCode(nullptr), 0);
}

// A call without its function node cannot be computed; a call of no type the evaluators know
// is an internal error of the statement.
TEST_F(ScalarFunctionTest, CallsWithoutAFunctionOrAType) {
  double number = 0;
  char text[32];
  // All four entry points must accept a null node and answer with the ordinary code for a call
  // that cannot be computed.
  EXPECT_EQ(EvalScalarFunction(statement(), nullptr, &number, SQL_DOUBLE), kScalarNotComputed);
  EXPECT_EQ(EvalNumericFunction(statement(), nullptr, &number), kScalarNotComputed);
  EXPECT_EQ(EvalTextFunction(statement(), nullptr, text), kScalarNotComputed);
  EXPECT_EQ(EvalDateTimeFunction(statement(), nullptr, text), kScalarNotComputed);
  // Type 0 is treated differently from a missing node: it ends as an error and not as a return
  // code. The call is therefore run under a recovery point, whose false result and single record
  // are what the test checks.
  EXPECT_FALSE(RunArmed(RP_EXECUTOR, [&] { EvalScalarFunction(statement(), nullptr, text, 0); }));
  std::vector<Record> records = Records(nullptr, nullptr, stmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].native, 23202);
}

// ---- date and time texts

TEST(DateTimeTextTest, KindsAndParts) {
  // The kind is expected even for texts that do not parse: "2001-02-29" is still a date by shape,
  // and the empty text counts as a time. Only the parsed flag says whether the parts can be used.
  struct Case {
    const char* text;
    uint16_t kind;
    int16_t parsed;
    DateTimeParts parts;
  } cases[] = {
      {"2001-02-03", SQL_DATE, 1, {2001, 2, 3, 0, 0, 0, 0}},
      {"10:20:30", SQL_TIME, 1, {0, 0, 0, 10, 20, 30, 0}},
      {"2001-02-03 04:05:06", SQL_TIMESTAMP, 1, {2001, 2, 3, 4, 5, 6, 0}},
      {"2000-02-29", SQL_DATE, 1, {2000, 2, 29, 0, 0, 0, 0}},
      {"2001-02-29", SQL_DATE, 0, {}},
      // the platform's calendar: years 1 to 9999, a year below 100 kept as it is
      {"0099-01-01", SQL_DATE, 1, {99, 1, 1, 0, 0, 0, 0}},
      {"0004-02-29", SQL_DATE, 1, {4, 2, 29, 0, 0, 0, 0}},
      {"0001-02-29", SQL_DATE, 0, {}},
      {"0000-01-01", SQL_DATE, 0, {}},
      {"0050-03-01 10:20:30", SQL_TIMESTAMP, 1, {50, 3, 1, 10, 20, 30, 0}},
      {"2001-02", SQL_DATE, 0, {}},
      {"2001-02-3x", SQL_DATE, 0, {}},
      {"10:20", SQL_TIME, 0, {}},
      {"", SQL_TIME, 0, {}},
      {"ab:cd:ef", SQL_TIME, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    EXPECT_EQ(GetDateTimeKind(k.text), k.kind);
    DateTimeParts p{};
    // The year starts with a wrong value so that parsing a time alone has to set it to 0 and
    // cannot pass by leaving it untouched.
    p.year = 77;
    EXPECT_EQ(ParseDateTimeParts(k.text, &p, GetDateTimeKind(k.text)), k.parsed);
    // After a failed parse the parts are not compared, so nothing here fixes what they hold then.
    if (k.parsed == 1) {
      // Compares the whole structure at once, so the parts a text does not have must be zero too.
      EXPECT_EQ(std::memcmp(&p, &k.parts, sizeof p), 0);
    }
  }
  // Under TIMESTAMP: a date alone at midnight, a time alone on 0001-01-01.
  DateTimeParts p{};
  EXPECT_EQ(ParseDateTimeParts("2001-02-03", &p, SQL_TIMESTAMP), 1);
  EXPECT_EQ(p.year, 2001);
  EXPECT_EQ(p.hour, 0);
  // The same structure is used again and still holds 2001, so the expected year 1 shows that the
  // date parts are really written.
  EXPECT_EQ(ParseDateTimeParts("10:20:30", &p, SQL_TIMESTAMP), 1);
  EXPECT_EQ(p.year, 1);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 10);
  // A valid time does not rescue an impossible date: the whole text is refused.
  EXPECT_EQ(ParseDateTimeParts("2001-02-30 10:20:30", &p, SQL_TIMESTAMP), 0);
  // A type that is neither date, time nor timestamp is refused even if the text is a good date.
  EXPECT_EQ(ParseDateTimeParts("2001-02-03", &p, SQL_CHAR), 0);
  EXPECT_EQ(ParseDateTimeParts(nullptr, &p, SQL_DATE), 0);
  // A null text is classed as a time, just as the empty text is.
  EXPECT_EQ(GetDateTimeKind(nullptr), SQL_TIME);
}

// ---- the same calls as formula tokens on the platform

// A formula's value without a note: its first number or text, or no value.
struct FormulaValue {
  // The flags separate the stages: a formula may fail to compile, fail to evaluate, or evaluate to
  // nothing. The last is the start state, so an empty list or a result of another type also counts
  // as no value.
  bool compiled = false;
  bool evaluated = false;
  bool none = true;
  bool isText = false;
  double number = 0;
  std::string text;
};

// Compiles the formula, evaluates it with no note and copies out the first entry of the result.
// Each stage runs only if the one before succeeded, and the flags of the returned value tell how
// far it got.
FormulaValue EvaluateFormula(const std::string& formula) {
  FormulaValue out;
  QXHANDLE block = 0;
  uint16_t length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  QXSTATUS code = 0;
  if (QxFormulaCompile(nullptr, 0, formula.c_str(), static_cast<uint16_t>(formula.size()), &block,
                       &length, &code, &line, &column, &offset, &errorLength) != 0)
    return out;
  out.compiled = true;
  QXHANDLE compute = 0;
  // The computation needs the compiled formula's address, so the block is locked for this call.
  // The block itself is freed only at the end of the function, after the computation has stopped.
  QXSTATUS status = QxComputeStart(0, QxMemLock(block), &compute);
  QxMemUnlock(block);
  if (status == 0) {
    QXHANDLE result = 0;
    uint32_t size = 0;
    status = QxComputeEvaluate(compute, 0, &result, &size, nullptr, nullptr, nullptr);
    // Stopped as soon as the result handle is there, and also when the evaluation failed, so a
    // started computation is not left open.
    QxComputeStop(compute);
    if (status == 0) {
      out.evaluated = true;
      const auto* p = static_cast<const unsigned char*>(QxMemLock(result));
      // The result begins with a type word and a count word, low byte first. Putting them together
      // from bytes avoids reading words through a pointer of unsigned char.
      const uint16_t type = static_cast<uint16_t>(p[0] | p[1] << 8);
      const uint16_t count = static_cast<uint16_t>(p[2] | p[3] << 8);
      if (count > 0 && type == QX_TYPE_NUMBER_LIST) {
        out.none = false;
        // The first number starts at byte 6, which need not be aligned for a double, so it is
        // copied and not read in place.
        std::memcpy(&out.number, p + 6, sizeof out.number);
      } else if (count > 0 && type == QX_TYPE_TEXT_LIST) {
        out.none = false;
        out.isText = true;
        // A text list has one length word per entry from byte 4 on, and then the characters. With
        // one entry the text starts at 4 + 2 * 1 = 6, with two at 8; only the first entry is
        // taken, by its own length, since no terminator is relied on.
        const uint16_t n = static_cast<uint16_t>(p[4] | p[5] << 8);
        out.text.assign(reinterpret_cast<const char*>(p) + 4 + 2 * count, n);
      }
      // Number and text have been copied by now. After the unlock and the free the pointer must
      // not be used again.
      QxMemUnlock(result);
      QxMemFree(result);
    }
  }
  QxMemFree(block);
  return out;
}

// Each row describes one call twice, as SQL for the formula generator and as arguments for the
// engine. Nothing checks that the two agree, so they must be changed together; columns such as
// name, a and d correspond to the NULL arguments.
struct Parity {
  const char* value;  // the call as SQL, in a select list over T (whose items have no value)
  uint16_t kind;
  Arg a, b, c;
};

using ScalarFormulaParityTest = ScalarFunctionTest;

// Translates each call to a formula, lets the platform evaluate it and applies the engine's
// function to the same arguments. The platform's answer is the expected one, so the rows carry no
// results.
TEST_F(ScalarFormulaParityTest, EveryTokenGivesTheEnginesValue) {
  // Besides ordinary values the rows cover the edges where the formula has to copy the engine's
  // rules: arguments out of range, NULL columns, rounding of halves and digits, and years below
  // 100.
  const Parity cases[] = {
      {"{fn EXP(1)}", NK_FN_EXP, N(1), X, X},
      {"{fn CHAR(65)}", NK_FN_CHAR, N(65), X, X},
      {"{fn CHAR(0)}", NK_FN_CHAR, N(0), X, X},
      {"{fn CHAR(300)}", NK_FN_CHAR, N(300), X, X},
      {"{fn CHAR(-1)}", NK_FN_CHAR, N(-1), X, X},
      {"{fn CONCAT('ab', 'cd')}", NK_FN_CONCAT, T("ab"), T("cd"), X},
      {"{fn CONCAT(name, 'x')}", NK_FN_CONCAT, NULL_T, T("x"), X},
      {"{fn LEFT('abc', 2)}", NK_FN_LEFT, T("abc"), N(2), X},
      {"{fn LEFT('abc', 9)}", NK_FN_LEFT, T("abc"), N(9), X},
      {"{fn LEFT('abc', -1)}", NK_FN_LEFT, T("abc"), N(-1), X},
      {"{fn LEFT(name, 1)}", NK_FN_LEFT, NULL_T, N(1), X},
      {"{fn RIGHT('abc', 2)}", NK_FN_RIGHT, T("abc"), N(2), X},
      {"{fn RIGHT('abc', -1)}", NK_FN_RIGHT, T("abc"), N(-1), X},
      {"{fn REPEAT('ab', 3)}", NK_FN_REPEAT, T("ab"), N(3), X},
      {"{fn REPEAT('ab', -1)}", NK_FN_REPEAT, T("ab"), N(-1), X},
      {"{fn LENGTH('ab  ')}", NK_FN_LENGTH, T("ab  "), X, X},
      {"{fn LENGTH('  ab')}", NK_FN_LENGTH, T("  ab"), X, X},
      {"{fn LENGTH(name)}", NK_FN_LENGTH, NULL_T, X, X},
      {"{fn LCASE('AbC')}", NK_FN_LCASE, T("AbC"), X, X},
      {"{fn UCASE('AbC')}", NK_FN_UCASE, T("AbC"), X, X},
      {"{fn RTRIM(' a  ')}", NK_FN_RTRIM, T(" a  "), X, X},
      {"{fn REPLACE('abab', 'b', 'xy')}", NK_FN_REPLACE, T("abab"), T("b"), T("xy")},
      {"{fn REPLACE('abc', '', 'x')}", NK_FN_REPLACE, T("abc"), T(""), T("x")},
      {"{fn REPLACE(name, 'a', 'x')}", NK_FN_REPLACE, NULL_T, T("a"), T("x")},
      {"{fn SOUNDEX('Robert')}", NK_FN_SOUNDEX, T("Robert"), X, X},
      {"{fn SPACE(3)}", NK_FN_SPACE, N(3), X, X},
      {"{fn SPACE(-1)}", NK_FN_SPACE, N(-1), X, X},
      {"{fn ABS(-2.5)}", NK_FN_ABS, N(-2.5), X, X},
      {"{fn ABS(a)}", NK_FN_ABS, NULL_N, X, X},
      {"{fn ACOS(0.5)}", NK_FN_ACOS, N(0.5), X, X},
      {"{fn ACOS(2)}", NK_FN_ACOS, N(2), X, X},
      {"{fn ASIN(0.5)}", NK_FN_ASIN, N(0.5), X, X},
      {"{fn ASIN(-2)}", NK_FN_ASIN, N(-2), X, X},
      {"{fn ATAN(1)}", NK_FN_ATAN, N(1), X, X},
      {"{fn ATAN2(1, 1)}", NK_FN_ATAN2, N(1), N(1), X},
      {"{fn ATAN2(0, 1)}", NK_FN_ATAN2, N(0), N(1), X},
      {"{fn ATAN2(-1, 0)}", NK_FN_ATAN2, N(-1), N(0), X},
      {"{fn COS(1)}", NK_FN_COS, N(1), X, X},
      {"{fn SIN(1)}", NK_FN_SIN, N(1), X, X},
      {"{fn TAN(1)}", NK_FN_TAN, N(1), X, X},
      {"{fn COT(1)}", NK_FN_COT, N(1), X, X},
      {"{fn COT(0)}", NK_FN_COT, N(0), X, X},
      {"{fn DEGREES(1)}", NK_FN_DEGREES, N(1), X, X},
      {"{fn RADIANS(180)}", NK_FN_RADIANS, N(180), X, X},
      {"{fn PI()}", NK_FN_PI, X, X, X},
      {"{fn LOG(2)}", NK_FN_LOG, N(2), X, X},
      {"{fn LOG(0)}", NK_FN_LOG, N(0), X, X},
      {"{fn LOG10(1000)}", NK_FN_LOG10, N(1000), X, X},
      {"{fn LOG10(-1)}", NK_FN_LOG10, N(-1), X, X},
      {"{fn MOD(-7, 3)}", NK_FN_MOD, N(-7), N(3), X},
      {"{fn MOD(7.9, 2.9)}", NK_FN_MOD, N(7.9), N(2.9), X},
      {"{fn MOD(7, 0)}", NK_FN_MOD, N(7), N(0), X},
      {"{fn MOD(a, 2)}", NK_FN_MOD, NULL_N, N(2), X},
      {"{fn POWER(2, 10)}", NK_FN_POWER, N(2), N(10), X},
      {"{fn POWER(2, -2)}", NK_FN_POWER, N(2), N(-2), X},
      {"{fn POWER(a, 2)}", NK_FN_POWER, NULL_N, N(2), X},
      {"{fn ROUND(2.5, 0)}", NK_FN_ROUND, N(2.5), N(0), X},
      {"{fn ROUND(-2.5, 0)}", NK_FN_ROUND, N(-2.5), N(0), X},
      {"{fn ROUND(2.675, 2)}", NK_FN_ROUND, N(2.675), N(2), X},
      {"{fn ROUND(1.005, 2)}", NK_FN_ROUND, N(1.005), N(2), X},
      {"{fn ROUND(1234, -2)}", NK_FN_ROUND, N(1234), N(-2), X},
      {"{fn ROUND(60, -2)}", NK_FN_ROUND, N(60), N(-2), X},
      {"{fn ROUND(0.00123, 5)}", NK_FN_ROUND, N(0.00123), N(5), X},
      {"{fn RAND(5)}", NK_FN_RAND, N(5), X, X},
      {"{fn SIGN(-3)}", NK_FN_SIGN, N(-3), X, X},
      {"{fn SIGN(0)}", NK_FN_SIGN, N(0), X, X},
      {"{fn SQRT(4)}", NK_FN_SQRT, N(4), X, X},
      {"{fn SQRT(-1)}", NK_FN_SQRT, N(-1), X, X},
      {"{fn DAYOFMONTH({d '2001-02-03'})}", NK_FN_DAYOFMONTH, T("2001-02-03"), X, X},
      {"{fn DAYOFWEEK({d '2001-01-01'})}", NK_FN_DAYOFWEEK, T("2001-01-01"), X, X},
      {"{fn HOUR({t '10:20:30'})}", NK_FN_HOUR, T("10:20:30"), X, X},
      {"{fn MINUTE({ts '2001-02-03 04:05:06'})}", NK_FN_MINUTE, T("2001-02-03 04:05:06"), X, X},
      {"{fn SECOND({ts '2001-02-03 04:05:06'})}", NK_FN_SECOND, T("2001-02-03 04:05:06"), X, X},
      {"{fn MONTH({d '2001-02-03'})}", NK_FN_MONTH, T("2001-02-03"), X, X},
      {"{fn YEAR({d '2001-02-03'})}", NK_FN_YEAR, T("2001-02-03"), X, X},
      {"{fn YEAR(d)}", NK_FN_YEAR, NULL_T, X, X},
      {"{fn DAYNAME({d '2001-01-01'})}", NK_FN_DAYNAME, T("2001-01-01"), X, X},
      {"{fn MONTHNAME({d '2001-12-25'})}", NK_FN_MONTHNAME, T("2001-12-25"), X, X},
      {"{fn QUARTER({d '2001-04-01'})}", NK_FN_QUARTER, T("2001-04-01"), X, X},
      {"{fn QUARTER({d '2001-12-31'})}", NK_FN_QUARTER, T("2001-12-31"), X, X},
      // a date of a year below 100 has that year
      {"{fn YEAR('0050-03-01')}", NK_FN_YEAR, T("0050-03-01"), X, X},
      {"{fn QUARTER('0050-03-01')}", NK_FN_QUARTER, T("0050-03-01"), X, X},
      {"{fn MONTHNAME('0050-03-01')}", NK_FN_MONTHNAME, T("0050-03-01"), X, X},
      {"{fn USER()}", NK_FN_USER, X, X, X},
      {"{fn CONVERT('12.7', SQL_INTEGER)}", NK_FN_CONVERT, T("12.7"), N(SQL_CHAR), N(SQL_INTEGER)},
      {"{fn CONVERT(' -3.5e1x', SQL_DOUBLE)}", NK_FN_CONVERT, T(" -3.5e1x"), N(SQL_CHAR),
       N(SQL_DOUBLE)},
      {"{fn CONVERT(12.7, SQL_INTEGER)}", NK_FN_CONVERT, N(12.7), N(SQL_DOUBLE), N(SQL_INTEGER)},
      {"{fn CONVERT(1.5, SQL_CHAR)}", NK_FN_CONVERT, N(1.5), N(SQL_DOUBLE), N(SQL_CHAR)},
  };
  for (const Parity& k : cases) {
    SCOPED_TRACE(k.value);
    Translation formula = Translate(std::string("SELECT ") + k.value + " FROM T", false, false);
    EXPECT_TRUE(formula.checked) << formula.problem;
    // A statement that does not pass the check is reported and skipped, so the remaining rows
    // still run. The ASSERTs after it end the whole test instead.
    if (!formula.checked) continue;
    ASSERT_EQ(formula.result, 0) << Describe(formula.records);
    // A second trace adds the generated formula, so a failure below shows both the SQL call and
    // the token text it became.
    SCOPED_TRACE(formula.text);
    FormulaValue platform = EvaluateFormula(formula.text);
    ASSERT_TRUE(platform.compiled);
    ASSERT_TRUE(platform.evaluated);
    // RAND's generator starts from the seed on both sides.
    Result engine = Apply(k.kind, k.a, k.b, k.c, IsTextKind(k.kind) || platform.isText);
    // When the platform has no value, the engine must report the same; there is nothing further to
    // compare, so the loop moves on.
    if (platform.none) {
      EXPECT_EQ(engine.result, kScalarNoValue);
      continue;
    }
    ASSERT_EQ(engine.result, kScalarValue);
    if (platform.isText) {
      EXPECT_EQ(engine.text, platform.text);
    } else {
      // The platform computes DEGREES and RADIANS through its own pi: a last digit may differ.
      EXPECT_NEAR(engine.number, platform.number, 1e-13 * std::fabs(platform.number));
    }
  }
}

}  // namespace
}  // namespace e2e
