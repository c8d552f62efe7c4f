// Tree texts for tests (see tree_printer.h).
#include "tests/support/tree_printer.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"

namespace {

// Turns a statement's node tree into text and back, so that tests can compare trees as strings.
// Printing and link checking walk a node's children from the first through the sibling links,
// bounded by childCount, and carry a budget taken from the arena's node count so that a cycle ends
// the walk. Reading goes the other way: a recursive reader allocates a parent before its children
// and keeps the parent by offset, because an allocation may move the arena. Kind names come from
// the node-kind table in both directions, with this prefix taken off or put back.
constexpr const char* kKindPrefix = "NK_";

// A childless node uses its firstChild word as a value. For the kinds listed here that word is an
// identifier id and prints as quoted text; for the rest it prints as a plain number, so PARAMETER
// with value 7 becomes PARAMETER=7.
bool HoldsText(uint16_t kind) {
  switch (kind) {
    case NK_IDENTIFIER: case NK_CHAR_LITERAL: case NK_DATE_LITERAL: case NK_DECIMAL_LITERAL:
    case NK_FLOAT_LITERAL: case NK_INTEGER_LITERAL: case NK_NUMERIC_LITERAL:
    case NK_REAL_LITERAL: case NK_SMALLINT_LITERAL: case NK_TIME_LITERAL:
    case NK_TIMESTAMP_LITERAL: case NK_VARCHAR_LITERAL: case NK_BINARY_LITERAL:
      return true;
    default:
      return false;
  }
}

void AppendQuoted(std::string* out, const char* text) {
  out->push_back('"');
  // Bytes are read as unsigned so that those from 128 up print as two hex digits: 0xE9 gives \xE9,
  // where a negative char would be widened to FFFFFFE9.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '"' || *p == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(*p));
    } else if (*p < 32 || *p > 126) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", *p);
      *out += hex;
    } else {
      out->push_back(static_cast<char>(*p));
    }
  }
  out->push_back('"');
}

std::string NodeText(StatementBlock* statement, TreeNode* node, unsigned flags) {
  std::string text;
  if (node->marker == kNodeFreed) text += '*';
  const uint16_t kind = node->kind;
  // Skipping the prefix's length leaves the bare name, so the table's names must begin with it. A
  // number without a name, such as 15, prints as ?15.
  if (const char* name = NodeKindName(kind))
    text += name + std::strlen(kKindPrefix);
  else
    text += "?" + std::to_string(kind);
  if (flags & kShowTypes) text += "@" + std::to_string(node->type);
  if (node->childCount == 0) {
    const uint32_t value = node->firstChild;
    if (HoldsText(kind)) {
      // The id is looked up before it is compared with kNodeNone, and the result is not used in
      // that case. An id without text keeps its number, as in :#60000, so the reader can restore
      // it.
      const char* identifier = GetStatementIdentifier(statement, value);
      if (value == kNodeNone) {
        text += ":none";
      } else if (!identifier) {
        text += ":#" + std::to_string(value);
      } else {
        text += ':';
        AppendQuoted(&text, identifier);
      }
    } else if (value != kNodeNone) {
      text += "=" + std::to_string(value);
    }
  }
  return text;
}

struct Printer {
  StatementBlock* statement;
  unsigned flags;
  bool indented;
  uint32_t budget;  // nodes left before the walk counts as a cycle
  std::string out;

  void Line(int depth, const std::string& text) {
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  }

  // False once the budget is spent.
  bool Print(TreeNode* node, int depth) {
    // The budget starts at the arena's node count plus one, and a visit to a node costs one. In an
    // arena of three nodes, a NOT whose child NOT points back to it prints (NOT (NOT (NOT (NOT
    // !cycle)))).
    if (budget == 0) {
      if (indented) Line(depth, "!cycle"); else out += "!cycle";
      return false;
    }
    --budget;
    const std::string text = NodeText(statement, node, flags);
    if (node->childCount == 0) {
      if (indented) Line(depth, text); else out += text;
      return true;
    }
    if (indented) Line(depth, text); else out += "(" + text;
    uint16_t reached = 0;
    for (TreeNode* child = GetChildNode(node, 1); child && reached < node->childCount;) {
      ++reached;
      if (!indented) out += ' ';
      // A false answer passes up through the enclosing calls, which close their parentheses and
      // print no further siblings.
      if (!Print(child, depth + 1)) {
        if (!indented) out += ')';
        return false;
      }
      // The last counted child's sibling word is not followed, because it may be stale: a node
      // detached elsewhere and appended here keeps its old sibling.
      child = reached < node->childCount ? LinkedNode(child, child->nextSibling) : nullptr;
    }
    if (reached < node->childCount) {
      if (indented) Line(depth + 1, "!short"); else out += " !short";
    }
    if (!indented) out += ')';
    return true;
  }
};

std::string PrintWith(StatementBlock* statement, TreeNode* node, unsigned flags, bool indented) {
  if (!node) return indented ? "null\n" : "null";
  Printer printer{statement, flags, indented,
                  static_cast<uint32_t>(statement->pools.nodes.count) + 1, {}};
  printer.Print(node, 0);
  return printer.out;
}

// ---- The builder: a small recursive-descent reader of the one-line form.
class Reader {
 public:
  // The text is held by reference, so the string must outlive the reader; BuildTree uses the
  // reader within one expression.
  Reader(StatementBlock* statement, const std::string& text)
      : statement_(statement), text_(text) {}

  TreeNode* Read(std::string* error) {
    TreeNode* node = Node();
    SkipBlanks();
    if (node && pos_ != text_.size()) Fail("text after the tree");
    if (!error_.empty()) {
      // pos_ is where reading stopped, which can lie behind the cause: for (OR BOGUS) it is 9,
      // just after the unknown name. Nodes allocated before the failure stay in the arena.
      if (error) *error = error_ + " at " + std::to_string(pos_);
      return nullptr;
    }
    return node;
  }

 private:
  void Fail(const char* why) {
    if (error_.empty()) error_ = why;
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool Peek(char c) { return pos_ < text_.size() && text_[pos_] == c; }
  bool Digits(uint32_t* value) {
    size_t start = pos_;
    uint64_t v = 0;
    // The loop ends once v passes 32 bits, so the 64-bit sum cannot overflow: v is at most
    // 4294967295 before a step and below 42949672960 after it. A missing digit and a larger number
    // both fail.
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) &&
           v <= 0xFFFFFFFFu)
      v = v * 10 + static_cast<uint32_t>(text_[pos_++] - '0');
    if (pos_ == start || v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
  }

  // name [@type] [value], allocated
  TreeNode* Head() {
    SkipBlanks();
    bool freed = false;
    if (Peek('*')) {
      freed = true;
      ++pos_;
    }
    // kNodeKindLimit stands for no match, since the loop below tries the kinds under it. The ?
    // form takes its number as it is, up to 65535, so kinds without a name can be built.
    uint32_t kind = kNodeKindLimit;
    if (Peek('?')) {
      ++pos_;
      if (!Digits(&kind) || kind > 0xFFFF) return Fail("bad kind number"), nullptr;
    } else {
      size_t start = pos_;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
        ++pos_;
      std::string name = kKindPrefix + text_.substr(start, pos_ - start);
      for (uint16_t k = 0; k < kNodeKindLimit; ++k) {
        const char* known = NodeKindName(k);
        if (known && name == known) kind = k;
      }
      if (kind == kNodeKindLimit) return Fail("unknown kind"), nullptr;
    }
    // The node is allocated as soon as its kind is known, ahead of its children, so nodes lie in
    // the arena in the order their names stand in the text.
    TreeNode* node = AllocTreeNode(statement_, static_cast<NodeKind>(kind));
    if (freed) node->marker = kNodeFreed;
    uint32_t number = 0;
    if (Peek('@')) {
      ++pos_;
      if (!Digits(&number) || number > 0xFFFF) return Fail("bad type"), nullptr;
      node->type = static_cast<uint16_t>(number);
    }
    if (Peek('=')) {
      ++pos_;
      if (!Digits(&number)) return Fail("bad value"), nullptr;
      node->firstChild = number;
    } else if (Peek(':')) {
      ++pos_;
      if (text_.compare(pos_, 4, "none") == 0) {
        pos_ += 4;
        node->firstChild = kNodeNone;
      } else if (Peek('#')) {
        ++pos_;
        if (!Digits(&number)) return Fail("bad id"), nullptr;
        node->firstChild = number;
      } else {
        std::string value;
        if (!Quoted(&value)) return nullptr;
        node->firstChild = InternStatementIdentifier(statement_, value.c_str());
      }
    }
    return node;
  }

  bool Quoted(std::string* value) {
    if (!Peek('"')) return Fail("expected a quoted text"), false;
    ++pos_;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\' && pos_ < text_.size()) {
        c = text_[pos_++];
        // An x with two hex digits behind it makes one byte, so \x09 is a tab. Another escaped
        // character stands for itself, which covers the quote and the backslash.
        if (c == 'x' && pos_ + 2 <= text_.size() &&
            std::isxdigit(static_cast<unsigned char>(text_[pos_])) &&
            std::isxdigit(static_cast<unsigned char>(text_[pos_ + 1]))) {
          c = static_cast<char>(std::strtol(text_.substr(pos_, 2).c_str(), nullptr, 16));
          pos_ += 2;
        }
      }
      value->push_back(c);
    }
    if (!Peek('"')) return Fail("unterminated text"), false;
    ++pos_;
    return true;
  }

  TreeNode* Node() {
    SkipBlanks();
    if (!Peek('(')) return Head();
    ++pos_;
    TreeNode* node = Head();
    if (!node) return nullptr;
    // Reading a child allocates and may move the arena, so node is not used after this point; the
    // parent is found again from its offset for each append and for the result.
    const uint32_t offset = node->offset;
    for (;;) {
      SkipBlanks();
      if (Peek(')')) {
        ++pos_;
        break;
      }
      if (pos_ >= text_.size()) return Fail("missing )"), nullptr;
      TreeNode* child = Node();
      if (!child) return nullptr;
      AppendChildNode(NodeAtOffset(statement_, offset), child);
    }
    return NodeAtOffset(statement_, offset);
  }

  StatementBlock* statement_;
  const std::string& text_;
  size_t pos_ = 0;
  std::string error_;
};

// Tests that the node's offset leads back to it, then that a child's parent word names this node
// before going into the child, and last that the chain reached childCount. The first fault fills
// why and ends the walk; why stays empty on success.
bool CheckLinks(StatementBlock* statement, TreeNode* node, uint32_t* budget, std::string* why) {
  if (*budget == 0) return *why = "a cycle", false;
  --*budget;
  const std::string name = std::to_string(node->offset);
  if (NodeAtOffset(statement, node->offset) != node)
    return *why = "node " + name + " is not where its offset says", false;
  uint16_t reached = 0;
  for (TreeNode* child = GetChildNode(node, 1); child && reached < node->childCount;) {
    ++reached;
    if (child->parent != node->offset)
      return *why = "child " + std::to_string(reached) + " of node " + name + " names parent " +
                    std::to_string(child->parent),
             false;
    if (!CheckLinks(statement, child, budget, why)) return false;
    child = reached < node->childCount ? LinkedNode(child, child->nextSibling) : nullptr;
  }
  if (reached != node->childCount)
    return *why = "node " + name + " counts " + std::to_string(node->childCount) +
                  " children but its chain holds " + std::to_string(reached),
           false;
  return true;
}

}  // namespace

std::string PrintTree(StatementBlock* statement, TreeNode* node, unsigned flags) {
  return PrintWith(statement, node, flags, false);
}

std::string PrintTreeIndented(StatementBlock* statement, TreeNode* node, unsigned flags) {
  return PrintWith(statement, node, flags, true);
}

TreeNode* BuildTree(StatementBlock* statement, const std::string& text, std::string* error) {
  return Reader(statement, text).Read(error);
}

std::string TreeLinkProblems(StatementBlock* statement, TreeNode* node) {
  // A null node counts as a problem, so a test that expects the empty string fails on it.
  if (!node) return "no node";
  uint32_t budget = static_cast<uint32_t>(statement->pools.nodes.count) + 1;
  std::string why;
  CheckLinks(statement, node, &budget, &why);
  return why;
}

std::string ExpandIdentifierWords(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size();) {
    char c = text[i];
    // A quote behind a backslash is an escaped one inside a text and does not end it.
    if (c == '"' && (i == 0 || text[i - 1] != '\\')) quoted = !quoted;
    bool word = !quoted && std::islower(static_cast<unsigned char>(c)) &&
                (i == 0 || (text[i - 1] != ':' && text[i - 1] != '#'));
    if (!word) {
      out += c;
      ++i;
      continue;
    }
    // The word runs on over letters and digits, so t1 becomes one leaf. Kind names are in capitals
    // and are copied character by character.
    size_t end = i;
    while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
    out += "IDENTIFIER:\"" + text.substr(i, end - i) + "\"";
    i = end;
  }
  return out;
}
