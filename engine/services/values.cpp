// Value helpers (see values.h).
#include "engine/services/values.h"

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/compiler/tokens.h"
#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"

namespace {

// Plain range tests keep the three character classes here independent of the C locale, and a char
// with a negative value is simply refused instead of being passed to a ctype function.
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlankOrControlSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsCSpace(char c) { return IsBlankOrControlSpace(c) || c == '\v' || c == '\f'; }

// ---- number formatting ---------------------------------------------------------------------

constexpr double kLog10Of2 = 0.30102999566398119521;

// The decimal exponent both formatters write: the binary exponent x log10(2), cut toward zero.
int32_t DecimalExponent(double magnitude) {
  // For 1e11 the binary exponent is 37, and 37 x 0.30103 = 11.14 gives 11, so the mantissa is 1.
  // For 7e10 it is also 37 and gives 11, so the mantissa is 0.7: the digit before the point may be
  // 0.
  int32_t binary = 0;
  SplitDouble(magnitude, &binary);
  return static_cast<int32_t>(binary * kLog10Of2);
}

// magnitude / 10^exponent, without a power of ten that leaves the range of doubles.
double DivideByPowerOfTen(double magnitude, int32_t exponent) {
  // Callers pass the exponent from DecimalExponent, so the quotient lands near 1 and SplitFixed
  // can take its digits.
  if (exponent >= 0) return magnitude / std::pow(10.0, exponent);
  int32_t up = -exponent;
  // For exponent -320 the value is first multiplied by 1e300 and then by 1e20. A single pow(10,
  // 320) would be infinite and would spoil the result.
  while (up > 300) {
    magnitude *= 1e300;
    up -= 300;
  }
  return magnitude * std::pow(10.0, up);
}

// Powers of ten up to this one are exact doubles; fraction digits past it are written as 0.
constexpr int32_t kExactPowerOfTen = 22;

// The whole part of magnitude and its fraction as `digits` decimal digits (at most
// kExactPowerOfTen of them), rounded half up; a rounding that reaches 10^digits carries into
// the whole part.
void SplitFixed(double magnitude, int32_t digits, double* whole, double* fraction) {
  *whole = std::floor(magnitude);
  // The limit is 10^digits, capped so that it stays an exact double. WriteFixed applies the same
  // cap, and the two must agree or the fraction would be printed at the wrong width.
  double limit = std::pow(10.0, digits < kExactPowerOfTen ? digits : kExactPowerOfTen);
  // With 6 digits, 2.9999996 scales to 999999.6, and adding 0.5 and flooring gives 1000000. That
  // equals the limit, so the whole part becomes 3 and the fraction 0.
  double scaled = std::floor((magnitude - *whole) * limit + 0.5);
  if (scaled >= limit) {
    *whole += 1.0;
    scaled = 0.0;
  }
  *fraction = scaled;
}

// "%.0f" writes whole numbers exactly and never a decimal point, whatever the locale.
int32_t WriteFixed(char* out, size_t room, bool negative, double whole, double fraction,
                   int32_t digits, const int32_t* exponent) {
  int written;
  const char* sign = negative ? "-" : "";
  // The fraction is split into digits that were really computed and zeros that pad it to the asked
  // length: 25 digits give 22 computed ones and 3 zeros taken from kZeros.
  int computed = static_cast<int>(digits < kExactPowerOfTen ? digits : kExactPowerOfTen);
  int zeros = static_cast<int>(digits) - computed;
  static const char kZeros[] = "0000000000000000000000000000000000000000";
  static_assert(sizeof kZeros > kMaxTextScale, "enough zeros for the largest scale");
  // The %0*.0f width restores the leading zeros of the fraction: a fraction of 5 at 6 digits is
  // written 000005. Without it 1.000005 would read as 1.5.
  if (digits > 0 && exponent)
    written = std::snprintf(out, room, "%s%.0f.%0*.0f%.*sE%d", sign, whole, computed, fraction,
                            zeros, kZeros, static_cast<int>(*exponent));
  else if (digits > 0)
    written = std::snprintf(out, room, "%s%.0f.%0*.0f%.*s", sign, whole, computed, fraction,
                            zeros, kZeros);
  else
    written = std::snprintf(out, room, "%s%.0f", sign, whole);
  // A text that does not fit is dropped whole, since a shortened number would look like a
  // different valid one. The caller sees an empty text and length 0.
  if (written < 0 || static_cast<size_t>(written) >= room) {
    out[0] = '\0';
    return 0;
  }
  return written;
}

// Common writer of the integer formatters. The sign is passed separately so that the full 32-bit
// magnitude is available. maxDigits counts digits alone, so the buffer needs room for a sign and a
// terminator besides.
int32_t FormatDecimal(uint32_t magnitude, bool negative, char* buffer, int32_t maxDigits) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  char digits[kIntegerTextSize];
  int32_t count = 0;
  // Digits come out lowest first and are copied back in reverse below. The loop runs at least
  // once, so 0 is written as "0".
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  // The digit count is tested before anything is written: 12345 with maxDigits 4 leaves an empty
  // buffer and returns 0, not a shortened number.
  if (maxDigits < 1 || count > maxDigits) return 0;
  int32_t length = 0;
  if (negative) buffer[length++] = '-';
  while (count) buffer[length++] = digits[--count];
  buffer[length] = '\0';
  return length;
}

// ---- trees ---------------------------------------------------------------------------------

int16_t TypeOf(const TreeNode* node) { return static_cast<int16_t>(node->type); }

// The expression an NK_VALUE_EXPR wraps, or the node itself.
TreeNode* Unwrapped(TreeNode* node) {
  // One wrapper level is looked through. A wrapper without children is returned as it is, because
  // its firstChild word would not be a node link.
  if (node->kind == NK_VALUE_EXPR && node->childCount > 0) {
    TreeNode* inner = LinkedNode(node, node->firstChild);
    if (inner) return inner;
  }
  return node;
}

// True for the node itself or for what it wraps, so the type rules treat a bare literal and one
// inside an NK_VALUE_EXPR alike.
bool IsOperandOfKind(TreeNode* node, NodeKind kind) {
  return node->kind == kind || Unwrapped(node)->kind == kind;
}

// Retypes an operand and, when it is a wrapper, what it wraps.
void Retype(TreeNode* node, int16_t type) {
  // Both levels are written because later readers may look at either node. For a node that is no
  // wrapper the second assignment repeats the first.
  node->type = static_cast<uint16_t>(type);
  Unwrapped(node)->type = static_cast<uint16_t>(type);
}

// The operand must be a leaf under its wrapper, since the firstChild word is read as an identifier
// id. The text is only valid input for the literal tests, which accept null.
const char* LiteralText(StatementBlock* statement, TreeNode* operand) {
  return GetStatementIdentifier(statement, Unwrapped(operand)->firstChild);
}

// Looks at direct children and returns the first match in chain order. A null node has no
// children, so lookups can be nested without a test between them.
TreeNode* FirstChildOfKind(TreeNode* node, NodeKind kind) {
  Children children(node);
  while (TreeNode* child = children.Next())
    if (child->kind == kind) return child;
  return nullptr;
}

// The identifier a name node (NK_TABLE_NAME, NK_CORRELATION_NAME) holds, or 65535.
uint32_t NameOf(TreeNode* nameNode) {
  // A missing name node and a name node without an identifier child both give kIdentifierNone.
  TreeNode* identifier = nameNode ? FirstChildOfKind(nameNode, NK_IDENTIFIER) : nullptr;
  if (!identifier) return kIdentifierNone;
  return identifier->firstChild;
}

// A table reference named name without a correlation name.
bool IsBareTableRef(TreeNode* ref, uint32_t name) {
  // A correlation name replaces the table name as qualifier, so a reference that has one does not
  // count here. A correlation node without children counts as having none.
  if (ref->kind != NK_TABLE_REF) return false;
  TreeNode* correlation = FirstChildOfKind(ref, NK_CORRELATION_NAME);
  return NameOf(FirstChildOfKind(ref, NK_TABLE_NAME)) == name &&
         (!correlation || correlation->childCount == 0);
}

// Tells whether a subquery's own FROM list introduces a table under this name. If so, qualifiers
// inside it mean the inner table, and RenameQualifier must leave them alone.
bool HidesName(TreeNode* querySpec, uint32_t name) {
  TreeNode* from = FirstChildOfKind(querySpec, NK_FROM);
  Children items(from);
  while (TreeNode* item = items.Next()) {
    // Plain references stand directly in the FROM list, while those of an outer join sit one level
    // lower in its NK_OUTER_JOIN_TABLES list.
    if (item->kind != NK_OUTER_JOIN) {
      if (IsBareTableRef(item, name)) return true;
      continue;
    }
    Children refs(FirstChildOfKind(item, NK_OUTER_JOIN_TABLES));
    while (TreeNode* ref = refs.Next())
      if (IsBareTableRef(ref, name)) return true;
  }
  return false;
}

// ---- temporary names -----------------------------------------------------------------------

uint32_t g_randomState = 1;
// Set by the first temporary name, which seeds the generator from the clock.
bool g_tempNamesSeeded = false;

// ---- decimal point -------------------------------------------------------------------------

char g_decimalPoint = '\0';

}  // namespace

// ---- Number text -------------------------------------------------------------------------------

int32_t ParseDigitText(const char* text) {
  // Reads an unsigned number between blanks. 0 stands for null, empty and malformed text as well
  // as for a real zero, so callers can't tell these apart from the result.
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ') ++p;
  if (!IsAsciiDigit(*p)) return 0;
  int64_t value = 0;
  for (; IsAsciiDigit(*p); ++p) {
    value = value * 10 + (*p - '0');
    // Tested after each digit, so the 64-bit value stays far from its own limit however long the
    // text is.
    if (value > INT32_MAX) return kDigitTextOverflow;
  }
  // Reading ends at the first blank: "12 " and "12 x" both give 12, while "12x" gives 0.
  return *p == '\0' || *p == ' ' ? static_cast<int32_t>(value) : 0;
}

// Reads a whole number and reports by its result whether a fraction follows, the value overflowed
// or the text is no integer. The value is set to 0 first, so it is defined on every return.
int16_t ParseIntegerText(const char* text, int32_t* value) {
  int32_t ignored;
  if (!value) value = &ignored;
  *value = 0;
  if (!text) return kNotAnInteger;
  const char* p = text;
  while (IsBlankOrControlSpace(*p)) ++p;
  bool negative = *p == '-';
  // At most one sign is taken; a second one is no digit and makes the text fail below.
  if (*p == '+' || *p == '-') ++p;
  // The magnitude stops growing past the range, so the digits of any length are read safely.
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  int64_t magnitude = 0;
  bool digits = false, overflow = false;
  for (; IsAsciiDigit(*p); ++p) {
    digits = true;
    if (!overflow) {
      magnitude = magnitude * 10 + (*p - '0');
      // The negative limit is one larger, so "-2147483648" is accepted while "2147483648"
      // overflows.
      overflow = magnitude > limit;
    }
  }
  int16_t result;
  if (*p == '\0') {
    result = kWholeNumber;
  } else if (IsDecimalPointChar(*p)) {
    // "12." is a whole number and "12.5" reports a fraction with the value 12. Past the point only
    // the next character is looked at, so the rest of the fraction is not checked here.
    result = p[1] == '\0' ? kWholeNumber : kFractionFollows;
    // Lets ".5" pass with the value 0 although no digit stands before the point, while "." and
    // "-." still fail.
    digits = digits || IsAsciiDigit(p[1]);
  } else {
    // Any other character ends the attempt, and that includes a trailing blank: "12 " is not an
    // integer for this method, unlike for ParseDigitText.
    return kNotAnInteger;
  }
  if (!digits) return kNotAnInteger;
  // Overflow is reported ahead of a fraction: "99999999999.5" gives kIntegerOverflow with the
  // value held at INT32_MAX.
  if (overflow) {
    *value = negative ? INT32_MIN : INT32_MAX;
    return kIntegerOverflow;
  }
  *value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return result;
}

// The syntax is checked by hand before strtod runs, because strtod would also take hexadecimal
// numbers, "inf" and "nan". Returns 1 with the value, or 0 with the value left at 0.
int16_t ParseDoubleText(const char* text, double* value) {
  double ignored;
  if (!value) value = &ignored;
  *value = 0.0;
  if (!text) return 0;
  const char* p = text;
  while (IsCSpace(*p)) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  char localePoint = GetDecimalPointChar();
  const char* point = nullptr;
  bool digits = false, nonzero = false;
  // Both '.' and the locale's point are accepted, but just one point in all. A second one ends the
  // loop and is then refused as a trailing character.
  for (;; ++p) {
    if (IsAsciiDigit(*p)) {
      digits = true;
      nonzero = nonzero || *p != '0';
    } else if ((*p == '.' || *p == localePoint) && !point) {
      point = p;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  // An exponent mark must be followed by at least one digit, after an optional sign; "1e" and
  // "1e+" are refused.
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!IsAsciiDigit(*p)) return 0;
    while (IsAsciiDigit(*p)) ++p;
  }
  if (*p != '\0') return 0;

  // strtod reads the point of the thread's current C locale, so a copy carries that one.
  std::string copy(start, static_cast<size_t>(p - start));
  if (point) {
    const lconv* conventions = std::localeconv();
    const char* runtimePoint =
        conventions && conventions->decimal_point && *conventions->decimal_point
            ? conventions->decimal_point
            : ".";
    // The copy begins at the sign or first digit, so the point's place in it is its distance from
    // start. The runtime's point may be longer than one byte, hence a replace and not an
    // assignment.
    copy.replace(static_cast<size_t>(point - start), 1, runtimePoint);
  }
  char* end = nullptr;
  double converted = std::strtod(copy.c_str(), &end);
  // Out-of-range text such as "1e400" converts to infinity and is refused.
  if (!end || *end != '\0' || std::isinf(converted) || std::isnan(converted)) return 0;
  // "1e-400" has a nonzero digit but converts to 0, so the underflow is refused. "0e5" has none
  // and is a valid zero.
  if (converted == 0.0 && nonzero) return 0;
  *value = converted;
  return 1;
}

int32_t FormatIntegerText(int32_t value, char* buffer, int32_t maxDigits) {
  // Negating in unsigned arithmetic is defined for INT32_MIN too and gives 2147483648, where
  // negating the signed value would overflow.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  return FormatDecimal(magnitude, value < 0, buffer, maxDigits);
}

int32_t FormatIntegerText16(int32_t value, char* buffer, int16_t maxDigits) {
  return FormatIntegerText(value, buffer, maxDigits);
}

int32_t FormatUnsignedText(uint32_t value, char* buffer, int32_t maxDigits) {
  return FormatDecimal(value, false, buffer, maxDigits);
}

// Writes up to 6 fraction digits, or an exponent form for very large and very small values. The
// buffer must hold kDoubleTextSize bytes, as its size is not passed. Infinities and NaN give an
// empty text and 0.
int32_t FormatDoubleText(double value, char* buffer, int32_t keepFraction) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (!std::isfinite(value)) return 0;
  constexpr int32_t kDigits = 6;
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  double whole, fraction;
  // 1.25e11 is written 1.250000E11. This form ignores keepFraction and keeps its trailing zeros;
  // zero is excluded so that it takes the plain form.
  if (magnitude > 1e10 || (magnitude != 0 && magnitude < 1e-10)) {
    int32_t exponent = DecimalExponent(magnitude);
    SplitFixed(DivideByPowerOfTen(magnitude, exponent), kDigits, &whole, &fraction);
    return WriteFixed(buffer, kDoubleTextSize, negative, whole, fraction, kDigits, &exponent);
  }
  SplitFixed(magnitude, kDigits, &whole, &fraction);
  int32_t length = WriteFixed(buffer, kDoubleTextSize, negative, whole, fraction, kDigits, nullptr);
  char* point = std::strchr(buffer, '.');
  if (!point) return length;
  // Rounding to 6 digits has already happened, and then the fraction is cut: 2.9 gives "2", but
  // 2.9999996 was carried to 3.000000 and gives "3".
  if (!keepFraction) {
    *point = '\0';
  } else {
    char* end = buffer + length;
    while (end > point + 1 && end[-1] == '0') --end;
    // When every fraction digit was a zero the point goes as well: 5.000000 becomes "5", while
    // 1234.500000 becomes "1234.5".
    if (end == point + 1) --end;
    *end = '\0';
  }
  return static_cast<int32_t>(std::strlen(buffer));
}

// Unlike FormatDoubleText, this keeps exactly the asked number of fraction digits, trailing zeros
// included. The buffer must hold kDoubleFullTextSize bytes.
int32_t FormatDoubleFull(double value, char* buffer, int32_t scale) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (!std::isfinite(value)) return 0;
  // The scale is forced into 0 to kMaxTextScale, which WriteFixed relies on for its string of
  // zeros.
  if (scale < 0) scale = 0;
  if (scale > kMaxTextScale) scale = kMaxTextScale;
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  double whole, fraction;
  if (magnitude > 1e15 || (magnitude != 0 && magnitude < 1e-15)) {
    int32_t exponent = DecimalExponent(magnitude);
    // The exponent form needs a fraction to carry the value's digits, so scale 0 means 6 digits
    // there.
    int32_t digits = scale > 0 ? scale : 6;
    SplitFixed(DivideByPowerOfTen(magnitude, exponent), digits, &whole, &fraction);
    return WriteFixed(buffer, kDoubleFullTextSize, negative, whole, fraction, digits, &exponent);
  }
  // Scale 0 cuts the fraction off without rounding: 2.9 gives "2" and -2.9 gives "-2", because the
  // floor is taken of the magnitude.
  if (scale == 0)
    return WriteFixed(buffer, kDoubleFullTextSize, negative, std::floor(magnitude), 0, 0, nullptr);
  SplitFixed(magnitude, scale, &whole, &fraction);
  return WriteFixed(buffer, kDoubleFullTextSize, negative, whole, fraction, scale, nullptr);
}

// The mantissa lies in 0.5 to below 1 in magnitude: 8 splits into 0.5 and exponent 4. Zero gives 0
// and exponent 0, and the exponent pointer may be null.
double SplitDouble(double value, int32_t* exponent) {
  int binary = 0;
  double mantissa = value == 0 ? 0.0 : std::frexp(value, &binary);
  if (exponent) *exponent = binary;
  return mantissa;
}

char* ReverseText(char* text) {
  if (!text) return text;
  size_t length = std::strlen(text);
  // j is one past the character to swap, so an empty text has j = 0 and ends the loop at once
  // without an unsigned wrap. The swap goes byte by byte and does not keep double-byte characters
  // together.
  for (size_t i = 0, j = length; i + 1 < j; ++i, --j) {
    char c = text[i];
    text[i] = text[j - 1];
    text[j - 1] = c;
  }
  return text;
}

// ---- Type classes ------------------------------------------------------------------------------

bool IsValidCType(int16_t cType) {
  // Types to be accepted as a C buffer type. The bit and tiny integer types are valid here but are
  // not in the numeric class below, so the two lists must be changed separately.
  switch (cType) {
    case SQL_C_CHAR: case SQL_C_LONG: case SQL_C_SHORT: case SQL_C_FLOAT: case SQL_C_DOUBLE:
    case SQL_C_DATE: case SQL_C_TIME: case SQL_C_TIMESTAMP: case SQL_C_DEFAULT:
    case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_ULONG:
    case SQL_C_BINARY: case SQL_C_BIT: case SQL_C_STINYINT: case SQL_C_UTINYINT:
      return true;
    default:
      return false;
  }
}

bool IsNumericCType(int16_t cType) {
  switch (cType) {
    case SQL_C_SHORT: case SQL_C_LONG: case SQL_C_FLOAT: case SQL_C_DOUBLE:
    case SQL_C_SSHORT: case SQL_C_USHORT: case SQL_C_SLONG: case SQL_C_ULONG:
      return true;
    default:
      return false;
  }
}

bool IsDdlStatementKind(uint16_t kind) {
  return kind == NK_DROP || kind == NK_ALTER_TABLE || kind == NK_CREATE_TABLE ||
         kind == NK_CREATE_VIEW || kind == NK_CREATE_INDEX;
}

// "Query" covers the data-changing statements too, not just SELECT.
bool IsQueryStatementKind(uint16_t kind) {
  return kind == NK_SELECT || kind == NK_UPDATE || kind == NK_INSERT || kind == NK_DELETE;
}

bool IsLiteralNode(const TreeNode* node) {
  if (!node) return false;
  // NK_NULL, USER and parameter markers are not literals. NK_VARCHAR_LITERAL is one here, although
  // IsScalarValueNode leaves it out.
  switch (node->kind) {
    case NK_INTEGER_LITERAL: case NK_DECIMAL_LITERAL: case NK_SMALLINT_LITERAL:
    case NK_NUMERIC_LITERAL: case NK_FLOAT_LITERAL: case NK_CHAR_LITERAL:
    case NK_VARCHAR_LITERAL: case NK_DATE_LITERAL: case NK_TIME_LITERAL:
    case NK_TIMESTAMP_LITERAL:
      return true;
    default:
      return false;
  }
}

bool IsIntervalToken(uint32_t tokenCode) {
  // Relies on the interval tokens having consecutive codes, with SECOND the lowest and YEAR the
  // highest. A token added between them would be accepted too.
  return tokenCode >= TK_SQL_TSI_SECOND && tokenCode <= TK_SQL_TSI_YEAR;
}

// A name starts with a letter, '$', '_' or '.', and digits may follow: "$A1" passes and "1A" does
// not. Since '.' is allowed, a dotted name passes as one identifier. Which letters count depends
// on the C locale.
bool IsValidIdentifier(StatementBlock* statement, uint32_t identifier) {
  const char* text = statement ? GetStatementIdentifier(statement, identifier) : nullptr;
  if (!text || !*text) return false;
  auto special = [](char c) { return c == '$' || c == '_' || c == '.'; };
  // The cast is needed because the ctype functions are undefined for negative char values.
  if (!std::isalpha(static_cast<unsigned char>(*text)) && !special(*text)) return false;
  for (const char* p = text + 1; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && !special(*p)) return false;
  return true;
}

// ---- Type rules --------------------------------------------------------------------------------

bool IsTypeAssignable(int16_t a, int16_t b) {
  // The rule is the same in both directions: short text with a date/time type, or two equal
  // date/time types. Two numbers or two texts give false, and GetArithmeticResultType settles
  // those before it asks.
  if (IsShortCharSqlType(a) && IsDateTimeSqlType(b)) return true;
  if (IsDateTimeSqlType(a) && IsShortCharSqlType(b)) return true;
  return a == b && IsDateTimeSqlType(a);
}

bool IsTypeComparable(int16_t a, int16_t b) {
  // Lists the pairs that can't be compared and allows the rest, so text against a number passes
  // this test. DATE and TIME exclude each other, but either may meet TIMESTAMP.
  if ((IsNumericSqlType(a) && IsDateTimeSqlType(b)) ||
      (IsDateTimeSqlType(a) && IsNumericSqlType(b)))
    return false;
  if ((a == SQL_DATE && b == SQL_TIME) || (a == SQL_TIME && b == SQL_DATE)) return false;
  return a != SQL_LONGVARCHAR && b != SQL_LONGVARCHAR;
}

// Returns the type in which to compare the operands, or 0 when they don't fit. It may also change
// the tree: a character literal that reads as a date or time is retyped.
int16_t GetComparisonResultType(StatementBlock* statement, TreeNode* left, TreeNode* right) {
  if (!left || !right) return 0;
  int16_t leftType = TypeOf(left), rightType = TypeOf(right);
  // NULL has no useful type of its own, so the other operand decides. This has to come before the
  // type tests.
  if (IsOperandOfKind(left, NK_NULL)) return rightType;
  if (IsOperandOfKind(right, NK_NULL)) return leftType;
  if (IsNumericSqlType(leftType) && IsNumericSqlType(rightType)) return leftType;
  if (IsCharSqlType(leftType) && IsCharSqlType(rightType)) return leftType;
  if (leftType == rightType) return leftType;

  // A date/time operand meets another type; the first of DATE, TIME, TIMESTAMP present leads.
  for (int16_t lead : {static_cast<int16_t>(SQL_DATE), static_cast<int16_t>(SQL_TIME),
                       static_cast<int16_t>(SQL_TIMESTAMP)}) {
    // The first lead type that either operand has settles the result, as every path past this line
    // returns.
    if (leftType != lead && rightType != lead) continue;
    TreeNode* other = leftType == lead ? right : left;
    int16_t otherType = leftType == lead ? rightType : leftType;
    // DATE or TIME against TIMESTAMP compares as the narrower type, whichever side it stands on.
    if (lead != SQL_TIMESTAMP && otherType == SQL_TIMESTAMP) return lead;
    // A column's type is fixed by its table, so it can't be retyped to suit the other operand as a
    // literal can.
    if (IsOperandOfKind(other, NK_COLUMN_REF)) return 0;
    if (lead == SQL_DATE && otherType == SQL_TIME) return 0;
    if (!IsOperandOfKind(other, NK_CHAR_LITERAL)) return 0;
    const char* text = LiteralText(statement, other);
    // The literal's own kind of text, else the kinds the lead type can be compared with.
    struct Reading {
      bool (*test)(const char*);
      int16_t literalType, result;
    };
    const Reading dateReadings[] = {{IsDateText, SQL_DATE, SQL_DATE},
                                    {IsTimestampText, SQL_TIMESTAMP, SQL_DATE}};
    const Reading timeReadings[] = {{IsTimeText, SQL_TIME, SQL_TIME},
                                    {IsTimestampText, SQL_TIMESTAMP, SQL_TIME}};
    const Reading timestampReadings[] = {{IsTimestampText, SQL_TIMESTAMP, SQL_TIMESTAMP},
                                         {IsDateText, SQL_DATE, SQL_DATE},
                                         {IsTimeText, SQL_TIME, SQL_TIME}};
    const Reading* readings = lead == SQL_DATE   ? dateReadings
                              : lead == SQL_TIME ? timeReadings
                                                 : timestampReadings;
    size_t count = lead == SQL_TIMESTAMP ? 3 : 2;
    // For DATE against '2024-01-31 10:00:00', the date test fails and the timestamp test passes:
    // the literal becomes SQL_TIMESTAMP and the comparison is done as SQL_DATE.
    for (size_t i = 0; i < count; ++i) {
      if (!readings[i].test(text)) continue;
      Retype(other, readings[i].literalType);
      return readings[i].result;
    }
    return 0;
  }
  // Reached when neither operand is a date/time and the types belong to different classes, such as
  // text against a number.
  return 0;
}

int16_t GetArithmeticResultType(StatementBlock* statement, TreeNode* left, TreeNode* right) {
  if (!left || !right) return 0;
  // The operator is read from the left operand's parent, so the operands must already be linked
  // under their operation node. Without a parent neither plus nor minus applies.
  TreeNode* operation = GetParentNode(left);
  bool plus = operation && operation->kind == NK_PLUS;
  bool minus = operation && operation->kind == NK_MINUS;
  int16_t leftType = TypeOf(left), rightType = TypeOf(right);
  // Adding two texts keeps the left type; every other operator on two texts is refused.
  if (IsCharSqlType(leftType) && IsCharSqlType(rightType)) return plus ? leftType : 0;
  if (!IsDateTimeSqlType(leftType) && !IsDateTimeSqlType(rightType))
    return IsNumericSqlType(leftType) && IsNumericSqlType(rightType) ? SQL_FLOAT : 0;

  if ((leftType == SQL_DATE && rightType == SQL_TIME) ||
      (leftType == SQL_TIME && rightType == SQL_DATE))
    return 0;
  // After this, the test and retyping below work for one date/time type. Only one can be present,
  // except when DATE or TIME meets TIMESTAMP, and that pair is refused in the next step.
  int16_t dateTime = leftType == SQL_DATE || rightType == SQL_DATE   ? SQL_DATE
                     : leftType == SQL_TIME || rightType == SQL_TIME ? SQL_TIME
                                                                     : SQL_TIMESTAMP;
  if (!IsTypeAssignable(leftType, rightType)) {
    // A number may be added to a date/time from either side but subtracted only from the right: 5
    // + date and date - 5 are allowed, 5 - date is not.
    if (IsNumericSqlType(leftType)) return plus ? dateTime : 0;
    if (IsNumericSqlType(rightType)) return plus || minus ? dateTime : 0;
    return 0;
  }
  // What remains are two equal date/time types or one with a short text, and these can only be
  // subtracted.
  if (!minus) return 0;
  bool (*test)(const char*) = dateTime == SQL_DATE   ? IsDateText
                              : dateTime == SQL_TIME ? IsTimeText
                                                     : IsTimestampText;
  // Both operands are checked before either is retyped, so a refusal leaves the tree as it was. A
  // text operand must be a literal that reads as the other side's type; a text column is refused.
  for (TreeNode* operand : {left, right}) {
    if (!IsCharSqlType(TypeOf(operand))) continue;
    if (!IsOperandOfKind(operand, NK_CHAR_LITERAL) || !test(LiteralText(statement, operand)))
      return 0;
  }
  Retype(left, dateTime);
  Retype(right, dateTime);
  // The difference of two date/time values is a number, not a date/time.
  return SQL_FLOAT;
}

// ---- Literal tests -----------------------------------------------------------------------------

namespace {

// The text has the shape: a digit where it has 'd', its own character elsewhere, and nothing
// more. The text is read no further than its terminator.
bool HasShape(const char* text, const char* shape) {
  if (!text) return false;
  size_t i = 0;
  for (; shape[i]; ++i) {
    // A text shorter than the shape stops here, so the callers may index up to the shape's length
    // once HasShape has returned true.
    if (!text[i]) return false;
    if (shape[i] == 'd' ? !IsAsciiDigit(text[i]) : text[i] != shape[i]) return false;
  }
  return text[i] == '\0';
}

// The characters must already be known to be digits. Callers pass at most 4 of them, so the
// largest value, 9999, fits in 16 bits.
int16_t Number(const char* digits, size_t count) {
  int16_t value = 0;
  for (size_t i = 0; i < count; ++i) value = static_cast<int16_t>(value * 10 + (digits[i] - '0'));
  return value;
}

}  // namespace

bool IsDateText(const char* text) {
  // The shape fixes the field positions 0, 5 and 8 and demands leading zeros: "2024-1-31" fails
  // here, while "2024-02-30" passes the shape and fails in ValidateDate.
  if (!HasShape(text, "dddd-dd-dd")) return false;
  return ValidateDate(Number(text, 4), Number(text + 5, 2), Number(text + 8, 2)) == 1;
}

bool IsTimeText(const char* text) {
  if (!HasShape(text, "dd:dd:dd")) return false;
  // "24:00:00" and a leap second such as "23:59:60" are refused.
  return Number(text, 2) < 24 && Number(text + 3, 2) < 60 && Number(text + 6, 2) < 60;
}

bool IsTimestampText(const char* text) {
  if (!HasShape(text, "dddd-dd-dd dd:dd:dd")) return false;
  // The two halves are copied out because both tests demand that their text ends after the last
  // digit. The time starts at 11, past the blank at 10.
  char date[11], time[9];
  std::memcpy(date, text, 10);
  date[10] = '\0';
  std::memcpy(time, text + 11, 8);
  time[8] = '\0';
  return IsDateText(date) && IsTimeText(time);
}

// The month must be 1 to 12, as it indexes the table. 2000 and 2024 are leap years, 1900 is not.
uint16_t DaysInMonth(int32_t year, uint16_t month) {
  static const uint16_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

int16_t ValidateDate(int16_t year, int16_t month, int16_t day) {
  // The month is checked before DaysInMonth uses it as an index. Years below 100 are refused, so
  // "0099-01-01" is no date.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1) return 0;
  return day <= DaysInMonth(year, static_cast<uint16_t>(month)) ? 1 : 0;
}

// ---- Matching ----------------------------------------------------------------------------------

const char kDefaultLikePattern[] = "%";

namespace {

// Bytes of the character at p: two for a lead byte followed by its trail byte, else one.
size_t CharLength(const char* p) {
  // A lead byte right before the terminator counts as one byte; counting two would carry a walk
  // past the end of the text.
  return IsDBCSLeadByte(static_cast<BYTE>(*p)) && p[1] ? 2 : 1;
}

bool SameChar(const char* a, const char* b) {
  size_t length = CharLength(a);
  return length == CharLength(b) && std::memcmp(a, b, length) == 0;
}

}  // namespace

// Matches in one pass with a single retry point instead of recursion. Comparison is
// case-sensitive, '%' takes any run of characters and '_' exactly one. An escape of '\0' means
// there is none.
int16_t MatchLikePattern(const char* value, const char* pattern, char escape) {
  if (!value) return 0;
  // The default pattern is recognized by its address and accepts an empty value as well. Any other
  // "%" text goes through the tests below, where an empty value does not match.
  if (!pattern || pattern == kDefaultLikePattern) return 1;
  if (!*value || !*pattern) return 0;
  const char* v = value;
  const char* p = pattern;
  // The single retry point: where the pattern goes on after the latest '%', and the value
  // position that '%' was last tried to end at.
  const char* retryPattern = nullptr;
  // Remembering just the latest '%' is enough: everything before it has matched at the earliest
  // place, which leaves the most text for the rest. For "abcabd" and "%abd" the try at 0 fails on
  // 'c', and the retries reach 3 and match.
  const char* retryValue = nullptr;
  while (*v) {
    // When '%' is itself the escape character it is no wildcard. A run of them acts as one, and at
    // the pattern's end it accepts whatever value is left.
    if (*p == '%' && escape != '%') {
      while (*p == '%') ++p;
      if (!*p) return 1;
      retryPattern = p;
      retryValue = v;
      continue;
    }
    bool matched = false;
    const char* afterPattern = p;
    // A pattern that is used up while value remains stays unmatched and goes to the retry: with
    // "aa" and "%a" the first try stops after one 'a' and the second succeeds.
    if (*p) {
      if (escape && *p == escape) {
        const char* literal = p[1] ? p + 1 : p;  // a closing escape stands for itself
        matched = SameChar(literal, v);
        afterPattern = literal + CharLength(literal);
      } else if (*p == '_') {
        matched = true;
        afterPattern = p + 1;
      } else {
        matched = SameChar(p, v);
        afterPattern = p + CharLength(p);
      }
    }
    if (matched) {
      p = afterPattern;
      // The value moves by whole characters, so '_' takes a double-byte character as one.
      v = GetNextChar(v);
      continue;
    }
    if (!retryPattern) return 0;
    // The latest '%' takes one more character and the rest is tried again.
    retryValue = GetNextChar(retryValue);
    v = retryValue;
    p = retryPattern;
  }
  while (*p == '%' && escape != '%') ++p;
  // The value is used up, so the pattern may hold nothing more than closing '%' signs.
  return *p == '\0' ? 1 : 0;
}

// ---- Text comparison ---------------------------------------------------------------------------

int16_t CompareTextPrefix(const char* a, const char* b, int16_t n) {
  // Null compares as an empty text, and n of 0 or less makes any two texts equal.
  if (!a) a = "";
  if (!b) b = "";
  for (int16_t i = 0; i < n; ++i) {
    // Bytes are compared as signed values on every platform, so those from 0x80 up sort before
    // ASCII.
    signed char x = static_cast<signed char>(a[i]), y = static_cast<signed char>(b[i]);
    if (x != y) return static_cast<int16_t>(x - y);
    if (!x) return 0;
  }
  return 0;
}

namespace {

// Changes ASCII letters only, so the comparisons that use it give the same answer in every locale
// and code page.
char FoldAsciiCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (FoldAsciiCase(*a) != FoldAsciiCase(*b)) return false;
  // The loop ends when either text does, and the last characters are equal only if both ended
  // together. Neither text may be null.
  return *a == *b;
}

bool EqualsIgnoringAsciiCase(const char* a, const char* b, size_t n) {
  // Compares exactly n bytes and does not stop at a terminator, so both texts must have n readable
  // bytes.
  for (size_t i = 0; i < n; ++i)
    if (FoldAsciiCase(a[i]) != FoldAsciiCase(b[i])) return false;
  return true;
}

void SecureZero(void* buffer, size_t size) {
  // Writing through a volatile pointer keeps the compiler from dropping the clearing of a buffer
  // that is not read again.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// Orders by letters first and uses case as a tie-break, giving -1, 0 or 1. Null sorts before any
// text. The result is 0 only for identical texts or two nulls, so texts that differ in case are
// still ordered.
int16_t CompareTextIgnoringCase(const char* a, const char* b) {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto isLetter = [&](char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); };
  int16_t remembered = 0;
  for (size_t i = 0;; ++i) {
    char x = a[i], y = b[i];
    if (!x) return y ? -1 : remembered;
    if (!y) return 1;
    if (x == y) continue;
    if (isLetter(x) && isLetter(y) && (x | 0x20) == (y | 0x20)) {
      // The first case difference is kept, lower case sorting before upper: "abc" against "ABC"
      // gives -1.
      if (!remembered) remembered = isUpper(x) ? 1 : -1;
      char nextX = a[i + 1], nextY = b[i + 1];
      // A case difference in the last character of either text is settled here. "A" against "ab"
      // gives -1 because it is shorter; in the remaining cases the remembered case decides.
      if (!nextX || !nextY) {
        if (!nextX && nextY && isUpper(x)) return -1;
        if (!nextY && nextX && !isUpper(x)) return 1;
        return remembered;
      }
      continue;
    }
    // An earlier case difference outweighs a later one at a non-letter: "A1" against "a2" gives 1.
    // Differing letters still decide by themselves, so "Ab" against "ac" gives -1.
    if (!isLetter(x) && remembered) return remembered;
    return static_cast<signed char>(x) > static_cast<signed char>(y) ? 1 : -1;
  }
}

// ---- Connection settings -----------------------------------------------------------------------

uint32_t GetMapSpecialChars(ConnectionBlock* connection) {
  return connection ? connection->settings.mapSpecialChars : 0;
}

// ---- Tree rewrites -----------------------------------------------------------------------------

void RenameQualifier(StatementBlock* statement, TreeNode* node, uint32_t oldName,
                     uint32_t newName, int16_t stop) {
  // Walks the subtree and changes the identifier id in matching column references, leaving the
  // identifier's text and references without a qualifier as they are.
  if (!node) return;
  if (node->kind == NK_COLUMN_REF) {
    TreeNode* qualifier = FirstChildOfKind(node, NK_TABLE_NAME);
    TreeNode* identifier = qualifier ? FirstChildOfKind(qualifier, NK_IDENTIFIER) : nullptr;
    if (identifier && identifier->firstChild == oldName) identifier->firstChild = newName;
    return;
  }
  Children children(node);
  while (TreeNode* child = children.Next()) {
    // With stop set no subquery is entered; otherwise just one that hides the old name is left
    // out. The return ends the walk of this node's children, while the levels above go on with
    // theirs.
    if (child->kind == NK_QUERY_SPEC && (stop || HidesName(child, oldName))) return;
    RenameQualifier(statement, child, oldName, newName, stop);
  }
}

// ---- Parameter chain ---------------------------------------------------------------------------

ParameterDescriptor* FindParameterDescriptor(StatementBlock* statement, int16_t index) {
  // Parameters are named by negative indexes: -3 finds the descriptor numbered 3, and 0 or above
  // finds nothing. The next pointers it follows are set by LockParameterChain, so the chain must
  // be locked first.
  if (!statement || index >= 0) return nullptr;
  // Widened before negating, so that -32768 becomes 32768 instead of overflowing 16 bits.
  int32_t number = -static_cast<int32_t>(index);
  auto* descriptor = static_cast<ParameterDescriptor*>(statement->firstParameter);
  for (uint16_t i = 0; descriptor && i < statement->boundParameterCount; ++i) {
    if (descriptor->number == number) return descriptor;
    descriptor = descriptor->next;
  }
  return nullptr;
}

const char* FindParamDescriptor(StatementBlock* statement, int16_t index) {
  const ParameterDescriptor* descriptor = FindParameterDescriptor(statement, index);
  return descriptor ? descriptor->converted : nullptr;
}

// The handles are the lasting links of the chain; the pointers are rebuilt from them here for
// direct walks. A descriptor that can't be locked ends the pointer chain at that place.
void LockParameterChain(StatementBlock* statement) {
  if (!statement) return;
  auto* descriptor = statement->parameterChain
                         ? static_cast<ParameterDescriptor*>(LockMemHandle(statement->parameterChain))
                         : nullptr;
  statement->firstParameter = descriptor;
  while (descriptor) {
    descriptor->next = descriptor->nextHandle
                           ? static_cast<ParameterDescriptor*>(LockMemHandle(descriptor->nextHandle))
                           : nullptr;
    descriptor = descriptor->next;
  }
}

void UnlockParameterChain(StatementBlock* statement) {
  if (!statement) return;
  // Follows the handles, which stay valid as links, and not the next pointers it is clearing.
  for (MemHandle handle = statement->parameterChain; handle;) {
    auto* descriptor = static_cast<ParameterDescriptor*>(LockMemHandle(handle));
    if (!descriptor) break;
    UnlockMemHandle(handle);
    descriptor->next = nullptr;
    handle = descriptor->nextHandle;
  }
  // A null first pointer marks the chain as unlocked: FindParameterDescriptor then finds nothing,
  // and SortParameterChain does not rebuild the pointers.
  statement->firstParameter = nullptr;
}

// Sorts by parameter number by relinking handles; the descriptors themselves don't move. For
// numbers 3, 1, 2 the first handle becomes that of 1, followed by 2 and 3.
void SortParameterChain(StatementBlock* statement) {
  if (!statement || !statement->parameterChain) return;
  struct Entry {
    uint16_t number;
    MemHandle handle;
  };
  uint32_t count = 0;
  for (MemHandle h = statement->parameterChain; h; ++count) {
    auto* descriptor = static_cast<ParameterDescriptor*>(LockMemHandle(h));
    // This first pass changes nothing, so a descriptor that can't be reached leaves the old order
    // intact.
    if (!descriptor) return;
    h = descriptor->nextHandle;
  }
  MemHandle work = AllocMemHandle(kMemFlagsMovableZeroed, count * sizeof(Entry));
  auto* entries = work ? static_cast<Entry*>(LockMemHandle(work)) : nullptr;
  // Without working memory the chain simply stays unsorted; no error is reported.
  if (!entries) return;
  uint32_t i = 0;
  for (MemHandle h = statement->parameterChain; h && i < count; ++i) {
    auto* descriptor = static_cast<ParameterDescriptor*>(LockMemHandle(h));
    entries[i] = {descriptor->number, h};
    h = descriptor->nextHandle;
  }
  // Numbers are unique in the chain, and chains are short: an insertion sort keeps it simple.
  for (uint32_t j = 1; j < count; ++j) {
    Entry moving = entries[j];
    uint32_t k = j;
    for (; k > 0 && entries[k - 1].number > moving.number; --k) entries[k] = entries[k - 1];
    entries[k] = moving;
  }
  // Taken before relinking, since the next pointers still follow the old order afterwards and must
  // be rebuilt if the chain was in its locked state.
  const bool locked = statement->firstParameter != nullptr;
  // At least one entry exists, because an empty chain has already returned.
  statement->parameterChain = entries[0].handle;
  for (uint32_t j = 0; j < count; ++j) {
    auto* descriptor = static_cast<ParameterDescriptor*>(LockMemHandle(entries[j].handle));
    descriptor->nextHandle = j + 1 < count ? entries[j + 1].handle : 0;
  }
  FreeMemHandle(work);
  if (locked) LockParameterChain(statement);
}

// ---- Temporary names and random numbers --------------------------------------------------------

void SeedRandomNumbers(uint32_t seed) { g_randomState = seed; }

int32_t NextRandomNumber() {
  // The unsigned arithmetic wraps by design. From state 1 the new state is 2745024, and its upper
  // bits give 41; results run from 0 to 32767.
  g_randomState = g_randomState * 214013u + 2531011u;
  return static_cast<int32_t>((g_randomState >> 16) & 0x7FFF);
}

void MakeTempTableName(char* buffer, int32_t size) {
  if (!buffer || size <= 0) return;
  // Seeding happens once, on the first name, and replaces any seed set before it. Later names
  // continue the same sequence, so two names made within one second still draw different states.
  if (!g_tempNamesSeeded) {
    SeedRandomNumbers(GetCurrentTimeSeconds());
    g_tempNamesSeeded = true;
  }
  char prefix[16];
  if (LoadResourceString(SqlcoreModule(), MSG_TEMP_NAME_PREFIX, prefix, sizeof prefix) == 0)
    std::strcpy(prefix, "$SQL_");  // the prefix the clean-up of temporary views looks for
  char name[32];
  // A prefix of at most 15 characters and a number of at most 5 digits fit in the 32 bytes.
  std::snprintf(name, sizeof name, "%s%d", prefix, static_cast<int>(NextRandomNumber()));
  size_t length = std::strlen(name);
  // A small buffer cuts the name at its end, which takes digits of the number first and makes
  // equal names more likely.
  if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
}

bool MakeUniqueTempTableName(char* buffer, int32_t size,
                             const std::function<bool(const char* name)>& taken) {
  if (!buffer || size <= 0) return false;
  // As many draws as there are numbers: a free name is found unless nearly all are in use.
  for (int32_t draw = 0; draw <= 0x7FFF; ++draw) {
    MakeTempTableName(buffer, size);
    // Without a test function the first name is accepted. When every draw is taken the method
    // returns false and the buffer still holds the last name tried.
    if (!taken || !taken(buffer)) return true;
  }
  return false;
}

// ---- Math functions ----------------------------------------------------------------------------

// What a C runtime reports as a domain or pole error or an overflow leaves a result that is
// not finite; an underflow leaves a subnormal one (or 0, which stays).
double MathChecked(double result) {
  // Turns failures into 0 so that callers need no error test: the square root of -1, the logarithm
  // of 0 and exp(1000) all give 0, and so does the subnormal exp(-740).
  return std::isfinite(result) && std::fpclassify(result) != FP_SUBNORMAL ? result : 0.0;
}
// These wrappers pass every result through MathChecked, so a 0 may be a true result or a failed
// call, as with MathAcos(2) or MathFmod(x, 0).
double MathAcos(double x) { return MathChecked(std::acos(x)); }
double MathAsin(double x) { return MathChecked(std::asin(x)); }
double MathAtan(double x) { return MathChecked(std::atan(x)); }
double MathAtan2(double y, double x) { return MathChecked(std::atan2(y, x)); }
double MathCeil(double x) { return MathChecked(std::ceil(x)); }
double MathCos(double x) { return MathChecked(std::cos(x)); }
double MathExp(double x) { return MathChecked(std::exp(x)); }
double MathFloor(double x) { return MathChecked(std::floor(x)); }
double MathFmod(double x, double y) { return MathChecked(std::fmod(x, y)); }
double MathLog(double x) { return MathChecked(std::log(x)); }
double MathLog10(double x) { return MathChecked(std::log10(x)); }
double MathPow(double x, double y) { return MathChecked(std::pow(x, y)); }
double MathSin(double x) { return MathChecked(std::sin(x)); }
double MathSqrt(double x) { return MathChecked(std::sqrt(x)); }
double MathTan(double x) { return MathChecked(std::tan(x)); }

// ---- System text services ----------------------------------------------------------------------

int32_t LoadResourceString(HMODULE module, uint16_t messageId, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  // Emptied first, so the buffer is a valid text on every return. The result counts the characters
  // without the terminator, and a longer resource text is cut to fit.
  buffer[0] = '\0';
  int copied = LoadStringA(module, messageId, buffer, length);
  if (copied <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  return copied;
}

char* ConvertToUpperCase(char* text) {
  // Converts in place by the system's rules, not the ASCII folding used by the comparisons above,
  // so accented letters may change too.
  if (text) CharUpperA(text);
  return text;
}

char* ConvertToLowerCase(char* text) {
  if (text) CharLowerA(text);
  return text;
}

// At the terminator CharNextA stays where it is, so stepping on from the end of a text is
// harmless.
const char* GetNextChar(const char* position) { return position ? CharNextA(position) : nullptr; }
char* GetNextChar(char* position) { return position ? CharNextA(position) : nullptr; }

const char* GetPrevChar(const char* start, const char* position) {
  return CharPrevA(start, position);
}

int16_t IsAlphaChar(char c) { return IsCharAlphaA(c) ? 1 : 0; }
int16_t IsAlphaNumChar(char c) { return IsCharAlphaNumericA(c) ? 1 : 0; }
// Only '0' to '9': the system's classes would also take the superscript digits of 1252 (Windows
// counts them alphanumeric), which no number conversion reads, and every code page counts the
// ten ASCII digits alphanumeric and not alphabetic.
int16_t IsDigitChar(char c) { return c >= '0' && c <= '9' ? 1 : 0; }

// One cache serves both questions, so they can never disagree about the point.
char GetDecimalPointChar() {
  // The point is read on first use and then kept, so a later locale change has no effect here. A
  // point longer than one byte can't be held in a char and falls back to '.'.
  if (!g_decimalPoint) {
    const lconv* conventions = std::localeconv();
    const char* point = conventions ? conventions->decimal_point : nullptr;
    g_decimalPoint = point && point[0] && !point[1] ? point[0] : '.';
  }
  return g_decimalPoint;
}

// Unlike ParseDoubleText this accepts just the locale's own point: where that is a comma, '.' is
// not a decimal point. The terminator is never one.
int16_t IsDecimalPointChar(char c) { return c && c == GetDecimalPointChar() ? 1 : 0; }

const char* FindCharInText(const char* text, char c) {
  if (!text) return nullptr;
  // Steps by whole characters, so the trail byte of a double-byte character is not mistaken for c.
  // Searching for '\0' gives null, unlike strchr.
  for (const char* p = text; *p; p = GetNextChar(p))
    if (*p == c) return p;
  return nullptr;
}

char* FindCharInText(char* text, char c) {
  return const_cast<char*>(FindCharInText(static_cast<const char*>(text), c));
}

uint32_t MakeTempFileName(const char* prefix, uint32_t unique, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  char folder[kTempFileNameSize];
  DWORD folderLength = GetTempPathA(sizeof folder, folder);
  // A length of at least the buffer size is the room that would be needed, and the folder has not
  // been stored.
  if (folderLength == 0 || folderLength >= sizeof folder) return 0;
  char name[kTempFileNameSize];
  // With unique 0 the system picks a number and creates an empty file under the name; any other
  // value just forms the name and creates nothing.
  UINT number = GetTempFileNameA(folder, prefix ? prefix : "", unique, name);
  if (number == 0) return 0;
  size_t length = std::strlen(name);
  if (length >= size) {
    if (unique == 0) std::remove(name);  // made for a name the caller cannot hold
    return 0;
  }
  std::memcpy(buffer, name, length + 1);
  return number;
}

// The time is cut to its low 32 bits.
uint32_t GetCurrentTimeSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

int16_t IsFileNotWritable(const char* path) {
  // Null, a missing file and any failed query all count as not writable, so 0 means that write
  // access was actually confirmed.
  if (!path) return 1;
#if defined(_WIN32)
  // Mode 2 asks for write permission.
  return _access(path, 2) != 0 ? 1 : 0;
#else
  if (access(path, W_OK) != 0) return 1;
  // A process with the privilege to write anything passes the access test for every file;
  // a file without any write permission is still meant to be read-only.
  struct stat info;
  if (stat(path, &info) != 0) return 1;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 1 : 0;
#endif
}
