// Field mapping helpers: small operations on fields that the formula generator, the expression
// analysis and the catalog functions share. The separator a list field's values are joined
// with, the formula list of a text's pieces, the formula texts of the implicit columns the
// platform computes, and the copy of a result text into a caller's buffer by the ODBC length
// rule.
#pragma once

#include <cstdint>

struct StatementBlock;
struct TreeNode;

// Room for the longest separator (CR LF CR LF) and its terminator.
constexpr uint16_t kColumnSeparatorSize = 8;

// The separator of the list field a column reference names: 1 with the separator in out
// (kColumnSeparatorSize bytes), or 0 with out empty when the node is no column reference, the
// column is no list field (no live multi-value column of that name in a table of that name,
// compared case-sensitively) or its list flags word is 0.
int16_t GetColumnSeparator(StatementBlock* statement, TreeNode* node, char* out);
// The separator a list field's flags word joins its values with (its high nibble; ";" for
// any other).
const char* ListSeparatorOfFlags(uint16_t listFlags);

// Appends to out (a terminated text of at most maximum characters, in a buffer of maximum + 1
// bytes) the formula list of text's pieces between the separators: each piece in double
// quotes, joined by ':'. Every piece is escaped (backslash, then double quote), so no value can
// end the formula's string early. 0; -1 with out as it was when the text is absent or the
// result would pass maximum. An empty or absent separator leaves the text one piece.
int16_t FormatTextListFormula(const char* text, char* out, const char* separator,
                              uint16_t maximum);

// Copies source into *out by the ODBC length rule: length is the source's length or SQL_NTS;
// *size is the output's size in bytes on entry and the length of what was copied on return.
// No source: *out becomes null, *size 0, result 0. A text that fits: copied, terminated, 0.
// Otherwise the first *size - 1 bytes are copied and terminated, *size is lowered by one and the
// result is -1; an output of size 0 or less, or none, takes nothing and answers -1.
extern "C" int16_t CopyOutString(const char* source, int16_t length, char** out, int16_t* size);

// 1 for the implicit columns that have a formula form (NoteForm, NoteFormType, NoteUNID,
// NoteRefUNID; exact comparison), else 0.
int16_t IsFormulaImplicitColumn(const char* name);

// The formula text of such a column into out (kImplicitFormulaSize bytes): 0; any other name
// leaves out empty and answers -1.
constexpr uint16_t kImplicitFormulaSize = 160;
int16_t GetImplicitColumnFormula(const char* name, char* out);
