// The token-name table (see tokens.h). The order is the token codes' and must not change.
#include "engine/compiler/tokens.h"

// Holds the dialect's spellings in code order, so looking up a token's text is a plain array
// index: "SELECT" stands at 49, the type word "INTEGER" at 100 and the literal class "<INTEGER>"
// at 120. The filler at index 0 makes the reserved words start at 1. The header's bound of 226
// catches an added or dropped entry, and also a lost comma, which would join two neighbouring
// strings into one; two swapped entries still compile and silently exchange their codes. "FULL" is
// a word too but sits at 225, outside the 1-63 block. The header's extern declaration also gives
// this const array external linkage, so the include must stay above it.
const char* const kTokenNames[] = {  // a wrong count does not compile
    "<<<0000>>>",
    // 1-63: reserved words
    "ADD", "ALL", "ALTER", "ANY", "AS", "ASC", "BETWEEN", "BY", "CASCADE", "CHECK", "COLUMN",
    "CREATE", "CURRENT", "CURSOR", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DROP", "DUPLICATE",
    "ESCAPE", "EXISTS", "FOR", "FOREIGN", "FROM", "GET", "GRANT", "GROUP", "HAVING", "IN",
    "INDEX", "INNER", "INSERT", "INTO", "IS", "JOIN", "KEY", "LIKE", "NULL", "OF", "ON",
    "ORDER", "OUTER", "PRECISION", "PRIMARY", "REFERENCES", "RESTRICT", "REVOKE", "SELECT",
    "SET", "SERVER", "SOME", "SYNONYM", "TABLE", "TO", "UNION", "UNIQUE", "UPDATE", "USER",
    "VALUES", "VIEW", "WHERE", "WITH",
    // 64-94: punctuation and operators
    "\\", ":", ",", ".", ".*", "[", "(", "?", "'", "\"", "]", ")", ";", "*", "/", "+", "-",
    "AND", "OR", "NOT", "=", "!=", "<>", "><", "=!", "<", "!<", "<=", ">", "!>", ">=",
    // 95-99: aggregates
    "COUNT", "SUM", "AVG", "MAX", "MIN",
    // 100-118: type words
    "INTEGER", "SMALLINT", "DECIMAL", "DOUBLE", "FLOAT", "REAL", "NUMERIC", "BINARY", "CHAR",
    "CHARACTER", "DATE", "TEXT", "RICHTEXT", "TIME", "TIMESTAMP", "VARCHAR", "LONG", "VARBIN",
    "VARYING",
    // 119-136: token classes
    "<ID>", "<INTEGER>", "<SMALLINT>", "<DECIMAL>", "<DOUBLE>", "<FLOAT>", "<REAL>",
    "<NUMERIC>", "<BINARY>", "<CHAR>", "<DATE>", "<TEXT>", "<RICHTEXT>", "<TIME>",
    "<TIMESTAMP>", "<VARCHAR>", "<LONGVARCHAR>", "<VARBIN>",
    // 137-194: scalar-function names
    "CHAR FCT", "CONCAT", "DIFFERENCE", "LCASE", "LEFT", "LENGTH", "LTRIM", "REPEAT", "REPLACE",
    "RIGHT", "RTRIM", "SOUNDEX", "SPACE", "SUBSTRING", "UCASE", "ABS", "ACOS", "ASIN", "ATAN",
    "ATAN2", "CEILING", "COS", "COT", "DEGREES", "EXP", "FLOOR", "LOG", "LOG10", "MOD", "PI",
    "POWER", "RADIANS", "RAND", "ROUND", "SIGN", "SIN", "TAN", "SQRT", "CURDATE", "CURTIME",
    "DAYNAME", "DAYOFMONTH", "DAYOFWEEK", "DAYOFYEAR", "HOUR", "MINUTE", "MONTH", "MONTHNAME",
    "NOW", "QUARTER", "SECOND", "TIMESTAMPADD", "TIMESTAMPDIFF", "WEEK", "YEAR", "CONVERT",
    "DATABASE", "IFNULL",
    // 195-213: ODBC type names
    "SQL_BIGINT", "SQL_BINARY", "SQL_BIT", "SQL_CHAR", "SQL_DATE", "SQL_DECIMAL", "SQL_DOUBLE",
    "SQL_FLOAT", "SQL_INTEGER", "SQL_LONGVARBINARY", "SQL_LONGVARCHAR", "SQL_NUMERIC",
    "SQL_REAL", "SQL_SMALLINT", "SQL_TIME", "SQL_TIMESTAMP", "SQL_TINYINT", "SQL_VARBINARY",
    "SQL_VARCHAR",
    // 214-217: escape-clause brackets
    "{", "}", "--(*", "*)--",
    // 218-224: interval names
    "SQL_TSI_SECOND", "SQL_TSI_MINUTE", "SQL_TSI_HOUR", "SQL_TSI_DAY", "SQL_TSI_WEEK",
    "SQL_TSI_MONTH", "SQL_TSI_YEAR",
    // 225
    "FULL",
};
