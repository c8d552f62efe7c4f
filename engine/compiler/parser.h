// Parser: turns a statement's text into its tree of TreeNodes.
//
// A hand-written recursive-descent parser: one rule per construct, each reading tokens from the
// lexer (with one token of push-back) and building nodes of the kinds in nodekinds.h. There is
// no error recovery: the first error posts its message and unwinds the whole parse to the
// parser's recovery point. The parse ends at the first ";" after the statement; the rest of the
// text is never read.
//
// The statement's text must end with ";" and a zero byte (SQLPrepare appends them) and its scan
// state must be reset to the start of the text (BeginScan). The parse reads and writes the
// statement's scan state, its root kind and its outer-join mark (`outerJoinSeen`, which the
// caller clears before a new text; a caller that parses another text inside the same statement,
// such as a view's stored text, saves the mark first and restores it afterwards); the nodes stay in the statement's arena, also after an
// error, until its tree is reset.
//
// A full node arena posts 23054 and jumps to the common recovery point, which the caller arms;
// so does a full identifier pool (23001).
#pragma once

#include <cstdint>

#include "engine/compiler/nodekinds.h"

struct StatementBlock;
struct TreeNode;

// How deeply the rules may nest: the rules that every recursion passes through (query
// expressions and SELECT blocks, subqueries, search conditions, boolean factors, value
// expressions, primaries, literals, aggregates, escape clauses, scalar functions) count one
// level while they run, and the level past this many posts 23054. Parentheses make no nodes,
// so the node limit alone would not stop ((((a)))) before the stack runs out. A level costs at
// most five rule frames, each under 100 bytes on the 32-bit Windows build with or without
// optimisation, so a parse at the bound needs less than 150 KiB of stack, well inside the
// worker's 1 MiB (the tests parse at the bound on a thread of that size). At this bound a
// condition may still nest 73 parentheses, a scalar function 74 calls, IN subqueries 97.
constexpr uint16_t kMaxParseDepth = 300;

// Column names (in definitions and references) are limited to this many bytes (23003); other
// names only by the lexer.
constexpr uint16_t kMaxColumnNameLength = 32;

// Integer literal texts are limited to this many characters (23047).
constexpr uint16_t kMaxIntegerDigits = 40;

// Parses the statement's text. Returns the root (its kind also stored as the statement's root
// kind), or null: after an error, whose records the statement's diagnostic area holds, or for
// a text of white space only, which posts nothing.
TreeNode* ParseStatement(StatementBlock* statement);

// Posts the message (and, for the messages that name where the error is, a second record 23064
// with the previous token's text) and unwinds to the parser's recovery point.
[[noreturn]] void RaiseSyntaxError(StatementBlock* statement, uint16_t messageId);

// A new node of the kind whose type is taken from the current token: 2 while an integer or
// real-number token is current, 6 while a float token is current, else the token's code.
TreeNode* NewParseNode(StatementBlock* statement, NodeKind kind);
