// Formula generator: turns a checked search condition or value expression into platform formula
// text, so that the platform can select the note records of a table scan and a form can store a
// column's DEFAULT and CHECK formulas. It owns every formula-text convention the engine writes:
// operators, predicate wrappers, quoting and escaping, parameters, dates, the user name, column
// names and implicit columns, and the token of every scalar function. Every fixed piece comes
// from the string table by id.
//
// With the full-text flag set the same rules write the query text of a full-text search: column
// names stand in brackets, dates stand bare and LIKE becomes a wildcard equality.
//
// The generator only appends: a caller may hand over a buffer that already holds text. Every
// operation answers 0 on success and -1 on failure; a failure has posted its diagnostic on the
// statement, or left it to the caller where no message fits (a function without a formula form,
// for one). A failing TranslateCondition or TranslateExpression puts the buffer back to the text
// it was given, so a caller can never run a half-translated formula: what it sees on -1 is its
// own text, unchanged.
//
// Parameter markers read the statement's parameter descriptors; a marker without a descriptor,
// or with a NULL value where NULL is not allowed, raises its error to the executor's recovery
// point (it does not return).
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

// Every caller passes this buffer size, except the view-column caller, which passes one less.
constexpr uint16_t kFormulaBufferSize = 3073;
// PostFormulaError's identifier value for "no insert text".
constexpr uint32_t kFormulaNoInsert = 65535;

// A search condition (AND, OR, NOT, comparisons, BETWEEN, IS NULL, IN, LIKE; anything else as
// a value).
int16_t TranslateCondition(StatementBlock* statement, TreeNode* condition, char* buffer,
                           uint16_t size, bool fullText);
// A value expression: column, literal, parameter, arithmetic, USER, scalar function.
int16_t TranslateExpression(StatementBlock* statement, TreeNode* expression, char* buffer,
                            uint16_t size, bool fullText);
// Operand 1, the operator, the last operand, without parentheses.
int16_t TranslateComparison(StatementBlock* statement, TreeNode* comparison, char* buffer,
                            uint16_t size, bool fullText);
// A column name (NK_COLUMN_REF or NK_COLUMN_NAME), or an implicit column's formula.
int16_t TranslateColumnRef(StatementBlock* statement, TreeNode* column, char* buffer,
                           uint16_t size, bool fullText);
// One scalar function (the NK_FN_* node below an NK_FN_CALL). -1 without a message for a
// function that has no formula form.
int16_t TranslateFunction(StatementBlock* statement, TreeNode* function, char* buffer,
                          uint16_t size, bool fullText);
// Called right after a bracketed timestamp literal (or parameter) was written: when it is the
// value of an equality with a TIMESTAMP column, rewrites the equality into a one-second range,
// closed below and open above. Otherwise leaves the buffer alone.
int16_t TranslateTimestampEquality(StatementBlock* statement, char* buffer, uint16_t size,
                                   TreeNode* literal);
// Appends one piece when the text and the piece fit below the buffer size; otherwise posts
// 23501 and answers -1 with the buffer unchanged.
int16_t AppendFormulaText(StatementBlock* statement, char* buffer, uint16_t size,
                          const char* piece);
// Checks that a parameter marker has a descriptor and that a NULL value stands where NULL is
// allowed; raises 23305 or 23165 otherwise. Answers 0.
int16_t CheckParameterValue(StatementBlock* statement, TreeNode* marker);
// An item name the formula language reads as one name: a letter, '_', '$' or a byte from 0x80
// first, then those, digits, '\' and '.'; never the word SELECT. Column names are written bare,
// so a column whose item name is not one cannot be written into a formula.
bool IsFormulaItemName(const char* name);
// Posts the message on the statement (native code 1), with the identifier's text as insert
// unless it is kFormulaNoInsert. Answers -1, so a failing path can return it.
int16_t PostFormulaError(StatementBlock* statement, uint16_t messageId, uint32_t identifier);
