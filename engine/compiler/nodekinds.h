// Node kinds: what a TreeNode stands for, and the shape each construct gets.
//
// The parser builds statement trees with these kinds; view expansion, the checker and the
// optimizer rewrite them; the executor and the formula generator walk them. The numbers are
// stored in nodes and compared by range (the date/time functions, the data types), so they
// must not change; numbers that are missing are unused. NodeKind has its own numbering, apart
// from the token codes.
//
// Conventions every shape follows:
// - Children are listed in order, numbered from 1. A node made "always" exists even when its
//   clause is absent from the text; it then has no children.
// - A leaf keeps its value in its firstChild word. For NK_IDENTIFIER and every literal that is
//   the id of the token's text in the statement's identifier pool (a string without its quotes,
//   a number as scanned). Literal leaves keep a length in extra: the text length for CHAR,
//   INTEGER and FLOAT literals, 10/8/19 for DATE/TIME/TIMESTAMP literals.
// - Operands of comparisons, BETWEEN, IN, LIKE and IS NULL, select values, assigned values and
//   function arguments are wrapped in an NK_VALUE_EXPR; arithmetic operands are not.
// - Binary operators are left-associative: a op b op c is op(op(a, b), c).
// - An unqualified column is NK_COLUMN_NAME over NK_IDENTIFIER; a qualified one is NK_COLUMN_REF
//   (the only kind that owns a ColumnRefInfo).
// - Comparison (EQ, NE, LT, LE, GT, GE, NOT_LT, NOT_GT): NK_VALUE_EXPR left; then NK_VALUE_EXPR
//   right, a subquery (NK_QUERY_SPEC), or NK_ALL / NK_ANY over a subquery or an NK_VALUE_EXPR.
// - Aggregate (COUNT, SUM, AVG, MAX, MIN): one child: NK_STAR, NK_DISTINCT over a column
//   reference, or NK_ALL_ROWS over an NK_VALUE_EXPR.
// - Scalar function call: NK_FN_CALL over the function's node, whose children are its arguments
//   (NK_VALUE_EXPR each); TIMESTAMPADD/DIFF start with an NK_INTERVAL_KEYWORD, CONVERT ends with
//   a data-type node (kinds 65-83).
// - A statement's root is NK_SELECT, NK_INSERT, NK_UPDATE, NK_DELETE, NK_CREATE_TABLE,
//   NK_CREATE_INDEX, NK_CREATE_VIEW, NK_ALTER_TABLE or NK_DROP; plan steps may also be
//   NK_MATERIALIZE. Kind 0 is never a root.
#pragma once

#include <cstdint>

enum NodeKind : uint16_t {
  NK_ADDED_COLUMN = 0,         // ALTER TABLE ADD column: NK_IDENTIFIER, data-type node
  NK_ADD = 1,                  // one NK_ADDED_COLUMN per column
  NK_CORRELATION_NAME = 2,     // always: NK_IDENTIFIER of the alias, or none
  NK_ALL = 3,                  // UNION ALL: two query terms; quantifier: subquery or value
  NK_ALTER_TABLE = 4,          // NK_TABLE_NAME, NK_ADD
  NK_AND = 5,                  // left, right condition
  NK_ANY = 6,                  // ANY / SOME quantifier, as NK_ALL
  NK_AS = 7,                   // select-item alias: NK_IDENTIFIER
  NK_ASC = 8,                  // leaf
  NK_ASSIGNMENT = 9,           // column, NK_VALUE_EXPR (over the value or NK_NULL)
  NK_AVG = 10,                 // aggregate
  NK_BETWEEN = 11,             // tested, lower, upper (each NK_VALUE_EXPR)
  NK_CASCADE = 12,             // leaf
  NK_CHAR_LITERAL = 13,        // leaf: text id, length
  NK_CHECK = 14,               // always: the condition, or none
  NK_COLUMN_CONSTRAINTS = 16,  // nullability, uniqueness, NK_REFERENCES, NK_CHECK
  NK_COLUMN_NAME = 17,         // NK_IDENTIFIER
  NK_INDEX_COLUMN = 18,        // column reference, NK_ASC or NK_DESC
  NK_INDEX_COLUMNS = 19,       // NK_INDEX_COLUMN ...
  NK_SET_LIST = 20,            // NK_ASSIGNMENT ...
  NK_INSERT_COLUMNS = 21,      // always: column references, or none
  NK_IN_LIST = 22,             // literal nodes
  NK_COUNT = 23,               // aggregate
  NK_CREATE_INDEX = 24,        // NK_UNIQUE/NK_DUPLICATE, NK_IDENTIFIER, NK_TABLE_NAME, NK_INDEX_COLUMNS
  NK_CREATE_TABLE = 26,        // NK_IDENTIFIER, NK_TABLE_ELEMENTS
  NK_MATERIALIZE = 27,         // NK_TABLE_NAME (temporary table), NK_INSERT_COLUMNS, NK_QUERY_SPEC
  NK_CREATE_VIEW = 28,         // NK_IDENTIFIER, NK_INSERT_COLUMNS, NK_QUERY_SPEC
  NK_CURSOR_NAME = 29,         // NK_IDENTIFIER
  NK_DATE_LITERAL = 30,        // leaf: text id, length 10
  NK_COLUMN_REF_INFO = 31,     // not a tree node: the tag of every ColumnRefInfo
  NK_DECIMAL_LITERAL = 32,     // leaf (no parser rule makes it)
  NK_DEFAULT = 33,             // always: the literal, or none
  NK_DELETE = 34,              // NK_TABLE_NAME, NK_CORRELATION_NAME, NK_WHERE/NK_WHERE_CURRENT_OF
  NK_DESC = 35,                // leaf
  NK_DISTINCT = 36,            // select list: NK_SELECT_ITEMS; UNION: two terms; aggregate: column
  NK_DIVIDE = 37,              // left, right
  NK_COLUMN_REF = 38,          // NK_TABLE_NAME, NK_COLUMN_NAME; owns a ColumnRefInfo
  NK_SELECT_ALL_COLUMNS = 39,  // name.*: NK_TABLE_NAME
  NK_DROP = 40,                // object kind node, NK_IDENTIFIER, optional NK_CASCADE/NK_RESTRICT
  NK_DUPLICATE = 41,           // leaf: not unique
  NK_EQ = 42,                  // comparison; also IN with an unparenthesised operand
  NK_ESCAPE = 43,              // always in LIKE: one-character NK_CHAR_LITERAL, or none
  NK_EXISTS = 44,              // NK_QUERY_SPEC
  NK_FN_EXP = 45,              // EXP (its number lies outside the other functions' range)
  NK_COLUMN_DEFINITION = 46,   // NK_IDENTIFIER, data type, NK_DEFAULT, NK_COLUMN_CONSTRAINTS
  NK_TABLE_ELEMENTS = 47,      // NK_COLUMN_DEFINITION ...
  NK_FLOAT_LITERAL = 48,       // leaf: text id, length
  NK_FROM = 49,                // NK_TABLE_REF / NK_OUTER_JOIN, NK_JOIN_CONDITION after INNER JOIN
  NK_OUTER_JOIN_TABLES = 50,   // two or more NK_TABLE_REF
  NK_TABLE_REF = 51,           // NK_TABLE_NAME, NK_CORRELATION_NAME
  NK_GE = 52,
  NK_GT = 53,
  NK_GROUP_BY = 54,            // always: column references, or none
  NK_HAVING = 55,              // always: the condition, or none
  NK_IDENTIFIER = 56,          // leaf: name text id
  NK_IN = 57,                  // NK_VALUE_EXPR, then NK_IN_LIST or NK_QUERY_SPEC
  NK_INDEX = 58,               // leaf (DROP INDEX)
  NK_VALUES = 60,              // insert values: literals, NK_NULL or escape-clause results
  NK_INSERT = 62,              // NK_TABLE_NAME, NK_INSERT_COLUMNS, NK_VALUES or NK_QUERY_SPEC
  NK_INTEGER_LITERAL = 63,     // leaf: text id, length
  NK_IS_NULL = 64,             // NK_VALUE_EXPR, then NK_NULL or NK_NOT_NULL
  NK_TYPE_CHAR = 65,           // optional NK_INTEGER_LITERAL length
  NK_TYPE_DATE = 66,
  NK_TYPE_DECIMAL = 67,        // optional precision, scale
  NK_TYPE_DOUBLE = 68,
  NK_LT = 69,
  NK_LE = 70,
  NK_TYPE_FLOAT = 71,
  NK_TYPE_INTEGER = 72,
  NK_LIKE = 73,                // tested NK_VALUE_EXPR, pattern NK_VALUE_EXPR, NK_ESCAPE
  NK_TYPE_NUMERIC = 76,        // as NK_TYPE_DECIMAL
  NK_TYPE_REAL = 77,
  NK_TYPE_SMALLINT = 78,
  NK_TYPE_TIME = 80,
  NK_TYPE_TIMESTAMP = 81,
  NK_TYPE_VARCHAR = 82,        // optional length
  NK_TYPE_LONGVARCHAR = 83,
  NK_MAX = 84,                 // aggregate
  NK_MIN = 85,                 // aggregate
  NK_MINUS = 86,               // left, right
  NK_MULTIPLY = 88,            // left, right
  NK_NULL_UNSPECIFIED = 89,    // leaf
  NK_NOT = 90,                 // the negated condition (or the BETWEEN / IN / EQ / LIKE node)
  NK_NE = 91,                  // "<>" and "!="
  NK_NOT_GT = 92,              // "!>"
  NK_NOT_LT = 93,              // "!<"
  NK_NOT_NULL = 94,            // leaf
  NK_NULL = 95,                // leaf
  NK_NUMERIC_LITERAL = 96,     // leaf (never scanned)
  NK_ON = 97,                  // outer join condition
  NK_JOIN_CONDITION = 98,      // inner join condition
  NK_OR = 99,                  // left, right condition
  NK_SORT_ITEM = 100,          // column reference or column number, NK_ASC or NK_DESC
  NK_ORDER_BY = 101,           // always in a SELECT without FOR UPDATE: sort items, or none
  NK_OUTER_JOIN = 102,         // NK_OUTER_JOIN_TABLES, NK_ON
  NK_PRIMARY_KEY = 103,        // leaf
  NK_PLUS = 104,               // left, right
  NK_PARAMETER = 107,          // leaf: "?"
  NK_REAL_LITERAL = 108,       // leaf (no parser rule makes it)
  NK_REFERENCES = 109,         // always: NK_TABLE_NAME, NK_INSERT_COLUMNS; or none
  NK_RESTRICT = 110,           // leaf
  NK_ALL_ROWS = 111,           // select list: NK_SELECT_ITEMS; aggregate: NK_VALUE_EXPR
  NK_VALUE_EXPR = 112,         // the wrapped expression
  NK_SELECT_LIST = 113,        // NK_DISTINCT or NK_ALL_ROWS
  NK_SELECT = 114,             // NK_QUERY_SPEC or NK_UNION, then NK_ORDER_BY or NK_FOR_UPDATE
  NK_QUERY_SPEC = 115,         // always five: FROM, SELECT_LIST, WHERE(_CURRENT_OF), GROUP_BY, HAVING
  NK_SELECT_ITEMS = 116,       // NK_SELECT_ITEM / NK_SELECT_ALL_COLUMNS / NK_STAR ...
  NK_SELECT_ITEM = 117,        // NK_VALUE_EXPR, optional NK_AS
  NK_SMALLINT_LITERAL = 118,   // leaf (no parser rule makes it)
  NK_STAR = 119,               // leaf: "*" item or COUNT(*)
  NK_SUM = 120,                // aggregate
  NK_SYNONYM = 121,            // leaf
  NK_TABLE = 122,              // leaf
  NK_TIME_LITERAL = 123,       // leaf: text id, length 8
  NK_TIMESTAMP_LITERAL = 124,  // leaf: text id, length 19
  NK_TABLE_NAME = 125,         // NK_IDENTIFIER
  NK_UNARY_MINUS = 127,        // the operand
  NK_UNION = 128,              // NK_ALL or NK_DISTINCT, holding the two terms
  NK_UNIQUE = 130,             // leaf
  NK_UPDATE = 131,             // NK_TABLE_NAME, NK_CORRELATION_NAME, NK_SET_LIST, NK_WHERE(_CURRENT_OF)
  NK_FOR_UPDATE = 132,         // the OF columns, or one NK_FOR_UPDATE_ALL
  NK_UNARY_PLUS = 133,         // the operand
  NK_USER = 134,               // leaf
  NK_VARCHAR_LITERAL = 135,    // leaf (never scanned)
  NK_BINARY_LITERAL = 136,     // leaf (no parser rule makes it)
  NK_VIEW = 137,               // leaf
  NK_WHERE = 138,              // always unless WHERE CURRENT OF: the condition, or none
  NK_WHERE_CURRENT_OF = 139,   // NK_CURSOR_NAME

  // Scalar functions (arguments as above); 140-194 and 196-199, EXP being 45.
  NK_FN_CHAR = 140,
  NK_FN_CONCAT = 141,
  NK_FN_DIFFERENCE = 142,
  NK_FN_LEFT = 143,
  NK_FN_LENGTH = 144,
  NK_FN_LCASE = 145,
  NK_FN_LTRIM = 146,
  NK_FN_REPEAT = 147,
  NK_FN_REPLACE = 148,
  NK_FN_RIGHT = 149,
  NK_FN_RTRIM = 150,
  NK_FN_SOUNDEX = 151,
  NK_FN_SPACE = 152,
  NK_FN_SUBSTRING = 153,
  NK_FN_UCASE = 154,
  NK_FN_ABS = 155,
  NK_FN_ACOS = 156,
  NK_FN_ASIN = 157,
  NK_FN_ATAN = 158,
  NK_FN_ATAN2 = 159,
  NK_FN_CEILING = 160,
  NK_FN_COS = 161,
  NK_FN_COT = 162,
  NK_FN_DEGREES = 163,
  NK_FN_FLOOR = 165,
  NK_FN_LOG = 166,
  NK_FN_LOG10 = 167,
  NK_FN_MOD = 168,
  NK_FN_PI = 169,
  NK_FN_POWER = 170,
  NK_FN_RADIANS = 171,
  NK_FN_RAND = 172,
  NK_FN_ROUND = 173,
  NK_FN_SIGN = 174,
  NK_FN_SIN = 175,
  NK_FN_TAN = 176,
  NK_FN_SQRT = 177,
  NK_FN_CURDATE = 178,
  NK_FN_CURTIME = 179,
  NK_FN_DAYNAME = 180,
  NK_FN_DAYOFMONTH = 181,
  NK_FN_DAYOFWEEK = 182,
  NK_FN_DAYOFYEAR = 183,
  NK_FN_HOUR = 184,
  NK_FN_MINUTE = 185,
  NK_FN_MONTH = 186,
  NK_FN_MONTHNAME = 187,
  NK_FN_NOW = 188,
  NK_FN_QUARTER = 189,
  NK_FN_SECOND = 190,
  NK_FN_TIMESTAMPADD = 191,
  NK_FN_TIMESTAMPDIFF = 192,
  NK_FN_WEEK = 193,
  NK_FN_YEAR = 194,
  NK_INTERVAL_KEYWORD = 195,   // leaf: SQL_TSI_* argument; the interval's token code is its type
  NK_FN_CONVERT = 196,
  NK_FN_DATABASE = 197,
  NK_FN_IFNULL = 198,
  NK_FN_USER = 199,            // USER() in an escape clause
  NK_FN_CALL = 200,            // the NK_FN_* node
  NK_FOR_UPDATE_ALL = 201,     // leaf: FOR UPDATE without OF
  NK_NO_KIND = 202,            // no node has it: the stop kind of a search that wants none
};

// One past the highest kind number.
constexpr uint16_t kNodeKindLimit = 203;

// The kind's name ("NK_SELECT"), or null for a number no kind has.
const char* NodeKindName(uint16_t kind);

// The eight comparison kinds (EQ, NE, LT, LE, GT, GE, NOT_LT, NOT_GT).
bool IsComparisonKind(uint16_t kind);

// The function node kind for a scalar-function name's token code (USER counts as USER()), or
// NK_NO_KIND for a token that names no scalar function.
NodeKind FunctionKindFromToken(uint32_t tokenCode);
