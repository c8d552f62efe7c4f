// Value helpers: the small services the whole engine shares. Number texts in both directions,
// SQL type classes and the type rules of comparisons and date arithmetic, LIKE matching, the
// date and time literal tests, temporary names, math functions that answer errors with 0.0,
// and the thin wrappers through which the engine reaches the system's text services (string
// table, character classes and case, double-byte stepping, the decimal point, temporary files,
// the clock).
//
// Texts are in the ANSI code page; a double-byte character is stepped as one character. Every
// helper takes a null text as "no text" and answers it without touching memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/include/sqlcore.h"
#include "engine/services/memhandle.h"
#include "winapi.h"

struct ConnectionBlock;
struct StatementBlock;
struct TreeNode;

// ---- Number text

// Skips leading blanks and gives the value of the digits that follow; a blank after them ends
// the number. Any other character, or no digit, gives 0; digits beyond the 32-bit range give
// kDigitTextOverflow.
constexpr int32_t kDigitTextOverflow = -1;
int32_t ParseDigitText(const char* text);

// Results of ParseIntegerText.
enum IntegerTextResult : int16_t {
  kNotAnInteger = 0,     // empty, no digit, or a character other than a digit or the point
  kWholeNumber = 1,      // digits, possibly ending with the decimal point
  kFractionFollows = 2,  // characters follow the decimal point (not examined)
  kIntegerOverflow = 3,  // outside the signed 32-bit range: value holds the nearest limit
};
// Skips blanks, line feeds, carriage returns and tabs, then an optional sign and digits, ended
// by the end of the text or the locale decimal point. An integer part outside the signed 32-bit
// range is reported as kIntegerOverflow (callers give 22003), never wrapped. *value is 0 for
// kNotAnInteger.
int16_t ParseIntegerText(const char* text, int32_t* value);

// A decimal number: optional white space, an optional sign, digits with at most one decimal
// point ('.' or the locale's) and at least one digit, an optional exponent (e or E, an optional
// sign, digits), and nothing after. 1 with the value; 0 (value 0.0) for anything else, for a
// value that overflows to infinity, and for a text with a nonzero digit that converts to 0.
// "nan", "inf" and hexadecimal texts are not numbers. The text itself is never changed.
int16_t ParseDoubleText(const char* text, double* value);

// Decimal text of value with a '-' in front of a negative one (not counted as a digit); the
// empty text when it has more digits than maxDigits or maxDigits is below 1. The buffer holds
// kIntegerTextSize bytes (or maxDigits + 2 when that is less). Answers the text's length.
constexpr size_t kIntegerTextSize = 12;
int32_t FormatIntegerText(int32_t value, char* buffer, int32_t maxDigits);
int32_t FormatIntegerText16(int32_t value, char* buffer, int16_t maxDigits);
int32_t FormatUnsignedText(uint32_t value, char* buffer, int32_t maxDigits);

// A number with six fraction digits (rounded half up; a carry reaches the integer part):
// magnitudes above 1e10, and nonzero ones below 1e-10, as mantissa.ffffffEexp (untrimmed);
// others as integer.ffffff, cut at the point when keepFraction is 0, else without trailing
// zeros (and then without a point left at the end). '.' is the point whatever the locale. A
// value that is not finite gives the empty text. The buffer holds kDoubleTextSize bytes;
// answers the text's length.
constexpr size_t kDoubleTextSize = 24;
int32_t FormatDoubleText(double value, char* buffer, int32_t keepFraction);

// A number at a scale: magnitudes above 1e15, and nonzero ones below 1e-15, as
// mantissa.fractionEexp with scale fraction digits (six for scale 0); others as the integer
// part and, for a scale above 0, '.' and scale fraction digits rounded half up (a carry reaches
// the integer part). Scale 0 drops the fraction without rounding. Scales above kMaxTextScale
// are taken as kMaxTextScale, negative ones as 0; a value that is not finite gives the empty
// text. The buffer holds kDoubleFullTextSize bytes; answers the text's length.
constexpr int32_t kMaxTextScale = 32;
constexpr size_t kDoubleFullTextSize = 64;
int32_t FormatDoubleFull(double value, char* buffer, int32_t scale);

// Mantissa in [0.5, 1) and binary exponent: value = mantissa x 2^exponent (0 gives 0 and 0).
double SplitDouble(double value, int32_t* exponent);

// Reverses the text in place; answers it.
char* ReverseText(char* text);

// ---- Type classes

// Inline: every value a row reads or writes asks them.
// NUMERIC DECIMAL INTEGER SMALLINT FLOAT REAL DOUBLE
inline bool IsNumericSqlType(int16_t type) { return type >= SQL_NUMERIC && type <= SQL_DOUBLE; }
// INTEGER SMALLINT
inline bool IsIntegerSqlType(int16_t type) { return type == SQL_INTEGER || type == SQL_SMALLINT; }
// CHAR VARCHAR
inline bool IsShortCharSqlType(int16_t type) { return type == SQL_CHAR || type == SQL_VARCHAR; }
// CHAR VARCHAR LONG VARCHAR
inline bool IsCharSqlType(int16_t type) {
  return IsShortCharSqlType(type) || type == SQL_LONGVARCHAR;
}
// DATE TIME TIMESTAMP
inline bool IsDateTimeSqlType(int16_t type) { return type >= SQL_DATE && type <= SQL_TIMESTAMP; }
// CHAR LONG SHORT FLOAT DOUBLE DATE TIME TIMESTAMP DEFAULT, the signed and unsigned SHORT and
// LONG, BINARY, BIT, and the signed and unsigned TINYINT.
bool IsValidCType(int16_t cType);
bool IsNumericCType(int16_t cType);  // SHORT LONG FLOAT DOUBLE, signed and unsigned SHORT, LONG

bool IsDdlStatementKind(uint16_t kind);    // DROP ALTER_TABLE CREATE_TABLE CREATE_VIEW CREATE_INDEX
bool IsQueryStatementKind(uint16_t kind);  // SELECT UPDATE INSERT DELETE
// The literal kinds (not NK_REAL_LITERAL); false for null.
bool IsLiteralNode(const TreeNode* node);
bool IsIntervalToken(uint32_t tokenCode);  // TK_SQL_TSI_SECOND to TK_SQL_TSI_YEAR

// The statement identifier is a name the engine can create: not empty, a letter, '$', '_' or
// '.' first, then letters, digits, '$', '_' or '.' (by the C runtime's classes).
bool IsValidIdentifier(StatementBlock* statement, uint32_t identifier);

// ---- Type rules

// CHAR or VARCHAR with DATE, TIME or TIMESTAMP (either order), or a date/time type with itself.
bool IsTypeAssignable(int16_t a, int16_t b);
// False for a number with a date/time type, for DATE with TIME, and for LONG VARCHAR.
bool IsTypeComparable(int16_t a, int16_t b);
// The common type of two compared operands (their `type` words), 0 when they cannot be
// compared. A character literal (or an NK_VALUE_EXPR over one) met by a date/time operand is
// retyped in place, the literal and its wrapper both, when its text is that kind of literal.
int16_t GetComparisonResultType(StatementBlock* statement, TreeNode* left, TreeNode* right);
// The type of the NK_PLUS or NK_MINUS node above the two operands, 0 when the operation is not
// allowed. The difference of two dates, times or timestamps is FLOAT, its operands retyped.
int16_t GetArithmeticResultType(StatementBlock* statement, TreeNode* left, TreeNode* right);

// ---- Literal tests (false for null)

bool IsDateText(const char* text);       // yyyy-mm-dd, a valid date
bool IsTimeText(const char* text);       // hh:mm:ss, hour below 24, minute and second below 60
bool IsTimestampText(const char* text);  // yyyy-mm-dd hh:mm:ss
// Year 100 to 9999, month 1 to 12, the day within the month (leap years counted): 1 or 0.
int16_t ValidateDate(int16_t year, int16_t month, int16_t day);
// The days of a month (1 to 12) of the Gregorian calendar, February 29 in leap years.
uint16_t DaysInMonth(int32_t year, uint16_t month);

// ---- Matching

// The pattern callers pass when the application gave none; it matches every value, the empty
// one included. Recognised by address: a pattern text "%" of the application's own does not
// match the empty value.
extern const char kDefaultLikePattern[];
// SQL LIKE, case-sensitive, one character per double-byte character: 1 for a match, else 0.
// A null value never matches; a null pattern or kDefaultLikePattern matches every value; else
// an empty value never matches and an empty pattern matches no value. The escape byte (0:
// none) makes the next pattern character literal; at the end of the pattern it stands for
// itself.
int16_t MatchLikePattern(const char* value, const char* pattern, char escape);

// ---- Text comparison (null texts count as empty)

// At most n characters as signed bytes: 0 when equal so far, else a's byte minus b's at the
// first difference.
int16_t CompareTextPrefix(const char* a, const char* b, int16_t n);
// An ordering that ignores the case of ASCII letters but lets the first case difference decide
// between texts otherwise equal.
int16_t CompareTextIgnoringCase(const char* a, const char* b);
// Equal but for the case of ASCII letters (both texts non-null); the bounded form compares
// exactly n bytes of each, terminators included as ordinary bytes.
bool EqualsIgnoringAsciiCase(const char* a, const char* b);
bool EqualsIgnoringAsciiCase(const char* a, const char* b, size_t n);

// ---- Secrets

// Zeroes size bytes through volatile writes, so the compiler keeps the wipe of a password
// buffer that is about to go out of use.
void SecureZero(void* buffer, size_t size);

// ---- Connection settings

uint32_t GetMapSpecialChars(ConnectionBlock* connection);

// ---- Tree rewrites

// Gives every NK_COLUMN_REF under node whose qualifier is the identifier oldName the qualifier
// newName. A child NK_QUERY_SPEC whose FROM list names oldName without a correlation name
// hides it: the walk of that level ends there, that subquery and the children after it
// unchanged. With stop 1 the walk of a level ends at its first child subquery anyway.
void RenameQualifier(StatementBlock* statement, TreeNode* node, uint32_t oldName,
                     uint32_t newName, int16_t stop);

// ---- Parameter chain
//
// A bound parameter's descriptor: one block per parameter number, chained from the statement
// (its parameterChain handle, boundParameterCount of them; firstParameter and the next pointers
// name the blocks while the chain is locked). The binding fills it; the executor and the
// formula generator read the converted value text and the length, in which -1 means NULL.
struct ParameterDescriptor {
  uint16_t number;  // 1-based, the marker's position
  uint16_t cType;
  uint16_t sqlType;
  uint16_t columnSize;
  uint16_t scale;
  char* converted;  // the converted value text, null when none
  void* value;
  int32_t length;   // kParameterNullLength: NULL; -3 zero-terminated
  uint32_t bufferLength;
  void* baseValue;
  SQLLEN* baseLength;  // the application's length words, one per parameter set (may be null)
  SQLLEN* lengthWord;  // the current set's length word
  uint32_t dataAtExec;
  MemHandle nextHandle;       // 0 at the end of the chain
  ParameterDescriptor* next;  // while the chain is locked
};
constexpr int32_t kParameterNullLength = -1;

// The descriptor a marker names by its index -n (its block index read signed), among the
// statement's first boundParameterCount descriptors of the locked chain; null when none has
// that number, for an index that is not negative, and while the chain is not locked.
ParameterDescriptor* FindParameterDescriptor(StatementBlock* statement, int16_t index);
// That descriptor's converted value text, or null.
const char* FindParamDescriptor(StatementBlock* statement, int16_t index);
// Locks the chain: the statement's firstParameter and every descriptor's next pointer name
// their blocks. The unlock clears them again, in chain order.
void LockParameterChain(StatementBlock* statement);
void UnlockParameterChain(StatementBlock* statement);
// Orders the chain by parameter number, ascending. Nothing changes when the work array cannot
// be had. A locked chain stays locked, its pointers in the new order.
void SortParameterChain(StatementBlock* statement);

// ---- Temporary names and random numbers

// The generator of the C runtime's kind: 0 to 32767 from a 32-bit state. Seeded with 1 until
// the first temporary name seeds it with the clock (or a caller seeds it).
void SeedRandomNumbers(uint32_t seed);
int32_t NextRandomNumber();

// The temporary-name prefix (string 23706) followed by a random number, cut to size - 1
// characters. Names can repeat.
void MakeTempTableName(char* buffer, int32_t size);
// The same, drawing again while taken(name) says the name exists already; false when every
// draw was taken (the buffer then holds the last one).
bool MakeUniqueTempTableName(char* buffer, int32_t size,
                             const std::function<bool(const char* name)>& taken);

// ---- Math functions: a domain, pole, overflow or underflow error gives 0.0, silently.

double MathChecked(double result);  // the rule itself, for results computed otherwise
double MathAcos(double x);
double MathAsin(double x);
double MathAtan(double x);
double MathAtan2(double y, double x);
double MathCeil(double x);
double MathCos(double x);
double MathExp(double x);
double MathFloor(double x);
double MathFmod(double x, double y);
double MathLog(double x);
double MathLog10(double x);
double MathPow(double x, double y);
double MathSin(double x);
double MathSqrt(double x);
double MathTan(double x);

// ---- System text services

// The text of a string-table id, cut to length - 1 characters and terminated; the number of
// characters copied, 0 for an id without text (which leaves the buffer empty).
int32_t LoadResourceString(HMODULE module, uint16_t messageId, char* buffer, int32_t length);

// In place by the ANSI code page's tables (double-byte characters unchanged); answer text.
char* ConvertToUpperCase(char* text);
char* ConvertToLowerCase(char* text);
// The next character (over both bytes of a double-byte one); at the terminator it stays.
const char* GetNextChar(const char* position);
char* GetNextChar(char* position);
// The previous character, never before start.
const char* GetPrevChar(const char* start, const char* position);
int16_t IsAlphaChar(char c);
int16_t IsAlphaNumChar(char c);
// Alphanumeric and not alphabetic, and one of '0' to '9' (never a superscript digit).
int16_t IsDigitChar(char c);
// The C runtime locale's decimal point (its first byte; '.' when it takes more than one),
// read at the first call and kept for the life of the process.
char GetDecimalPointChar();
int16_t IsDecimalPointChar(char c);
// The first character of text whose first byte is c (a trail byte never matches); null when
// there is none or text is null.
const char* FindCharInText(const char* text, char c);
char* FindCharInText(char* text, char c);

// A temporary file name in the system's temporary folder: the folder, at most three characters
// of prefix, a hexadecimal number, ".TMP". With unique 0 the system picks a number and creates
// the empty file. The number used, or 0 with an empty buffer when there is no folder, the file
// cannot be made, or the name does not fit size bytes (a file made for it is removed again).
constexpr size_t kTempFileNameSize = 260;
uint32_t MakeTempFileName(const char* prefix, uint32_t unique, char* buffer,
                          size_t size = kTempFileNameSize);

// Seconds since 1970-01-01 00:00 UTC.
uint32_t GetCurrentTimeSeconds();
// 1 when the file does not exist or cannot be written (null path included), else 0.
int16_t IsFileNotWritable(const char* path);
