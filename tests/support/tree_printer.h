// Tree texts for tests: print a statement's subtree, build one from the same text, and check
// a subtree's links.
//
// The text form (one line):
//   node   := name [ "@" type ] [ value ]            a node without children
//           | "(" name [ "@" type ] node { " " node } ")"   a node with children, in order
//   name   := the kind's name without "NK_" (QUERY_SPEC, IDENTIFIER, FN_CALL ...), with a
//             leading "*" when the node is marked freed, or "?" and the number for a kind
//             number that has no name
//   value  := ":" quoted text    for NK_IDENTIFIER and the literal kinds: the statement
//                                identifier the leaf holds, "\"" and "\\" escaped and other
//                                bytes below 32 or above 126 written "\xHH";
//                                ":none" for 65535, ":#n" for an id the pool does not hold
//           | "=" number         for other leaves whose value word is not 65535
//   "@" type is printed only with kShowTypes.
// Children are printed as far as the chain reaches within childCount; a chain that ends early
// prints " !short" before the closing parenthesis, and a walk that meets more nodes than the
// arena holds (a cycle) prints " !cycle" and stops.
//
// Example: SELECT * FROM t prints as
//   (SELECT (QUERY_SPEC (FROM (TABLE_REF (TABLE_NAME IDENTIFIER:"t") CORRELATION_NAME))
//   (SELECT_LIST (ALL_ROWS (SELECT_ITEMS STAR))) WHERE GROUP_BY HAVING) ORDER_BY)
// (on one line). The indented form prints the same node texts one per line, two blanks per
// level, without parentheses.
#pragma once

#include <string>

struct StatementBlock;
struct TreeNode;

enum TreePrintFlags : unsigned {
  kShowTypes = 1u,
};

std::string PrintTree(StatementBlock* statement, TreeNode* node, unsigned flags = 0);
std::string PrintTreeIndented(StatementBlock* statement, TreeNode* node, unsigned flags = 0);

// Builds a tree from the one-line form through AllocTreeNode (texts interned in the
// statement's identifier pool, "@" setting type, "*" marking freed). Null on a text that does
// not parse, with the reason in *error when given.
TreeNode* BuildTree(StatementBlock* statement, const std::string& text,
                    std::string* error = nullptr);

// Expands a compact tree text for tests: a bare lower-case word outside quotes stands for an
// identifier leaf, so "(OR x y)" becomes (OR IDENTIFIER:"x" IDENTIFIER:"y").
std::string ExpandIdentifierWords(const std::string& text);

// "" when every node below `node` is consistent: its own offset names it, its parent word
// names the node whose chain holds it, and each chain holds exactly childCount members;
// otherwise a description of the first fault found.
std::string TreeLinkProblems(StatementBlock* statement, TreeNode* node);
