// Formula generator (see formulagen.h).
//
// Every formula text reaches the platform's compiler, and a scan's formula decides which notes
// it returns, so the texts written here are never ambiguous: every quoted text is escaped
// (backslash, then quote), column names are written only when the formula language can hold
// them as item names, numbers are written with '.' whatever the locale and only when they are
// numbers, and an operand that is itself an operation is parenthesised where the formula's
// precedence would otherwise regroup it.
#include "engine/exec/formulagen.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/fieldmap.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"
#include "qxlib.h"

namespace {

// The fixed pieces of formula text, by string-table id.
enum Piece : uint16_t {
  P_HAS_VALUE = 23519,  // "@@104@@( "
  P_NOT = 23520,        // "! "
  P_AND = 23521,
  P_OR = 23522,
  P_NE = 23523,
  P_GT = 23524,
  P_GE = 23525,
  P_LT = 23526,
  P_LE = 23527,
  P_MEMBER = 23528,     // "@@118@@( "
  P_EQ = 23529,
  P_MINUS = 23530,
  P_PLUS = 23531,
  P_DIVIDE = 23532,
  P_MULTIPLY = 23533,
  P_SECONDS_PER_DAY = 23534,
  P_CHAR = 23536,
  P_LENGTH = 23537,
  P_RTRIM = 23538,
  P_LCASE = 23539,
  P_LEFT = 23540,
  P_RIGHT = 23541,
  P_REPEAT = 23542,
  P_SOUNDEX = 23543,
  P_UCASE = 23544,
  P_ABS = 23545,
  P_COS = 23546,
  P_ACOS = 23547,
  P_SIN = 23548,
  P_ASIN = 23549,
  P_ATAN = 23550,
  P_ATAN2 = 23551,
  P_COT = 23552,
  P_DEGREES = 23553,
  P_RADIANS = 23554,
  P_PI = 23555,
  P_EXP = 23556,
  P_LOG = 23557,
  P_LOG10 = 23558,
  P_MOD = 23559,
  P_TRUNCATE = 23560,
  P_POWER = 23561,
  P_RAND = 23562,
  P_ROUND = 23563,
  P_SIGN = 23564,
  P_CURDATE = 23565,
  P_CURTIME = 23566,
  P_NOW = 23567,
  P_CHOOSE = 23568,
  P_DAYOFWEEK = 23569,
  P_SUNDAY = 23570,
  P_DAYOFMONTH = 23577,
  P_HOUR = 23578,
  P_MINUTE = 23579,
  P_MONTH = 23580,
  P_JANUARY = 23581,
  P_QUARTERS = 23593,
  P_SECOND = 23594,
  P_YEAR = 23595,
  P_TO_NUMBER = 23596,
  P_TO_TIME = 23597,
  P_TO_TEXT = 23598,
  P_TEXT_FORMAT = 23599,  // "S2"
  P_LIKE = 23600,
  P_TAN = 23602,
  P_SQRT = 23605,
  P_REPLACE = 23606,
  P_IF = 23607,
};

// The string table's texts are at most this long.
constexpr int32_t kPieceSize = 128;
constexpr uint16_t kImplicitColumnBufferSize = 512;
constexpr uint16_t kUserNameSize = 128;
constexpr size_t kDateTimeLiteralMax = 27;
constexpr int32_t kTicksPerSecond = 100;
constexpr uint16_t kListFormulaLimit = 3072;

// Where the text goes.
struct Out {
  StatementBlock* statement;
  char* buffer;
  uint16_t size;
};

int16_t Text(Out& out, const char* piece) {
  return AppendFormulaText(out.statement, out.buffer, out.size, piece);
}

int16_t Fixed(Out& out, uint16_t id) {
  char piece[kPieceSize];
  // A fragment missing from the string table would silently change the formula's meaning.
  if (LoadResourceString(SqlcoreModule(), id, piece, sizeof piece) == 0)
    return PostFormulaError(out.statement, MSG_UNRECOGNIZED_NODE, kFormulaNoInsert);
  return Text(out, piece);
}

int16_t Fixed(Out& out, std::initializer_list<uint16_t> ids) {
  for (uint16_t id : ids)
    if (Fixed(out, id) != 0) return -1;
  return 0;
}

// ---- tree access

// Tree fields are read by value: they are packed.
uint16_t KindOf(const TreeNode* node) {
  if (!node) return kKindNone;
  return node->kind;
}

// Operand k of a predicate or function: the first child of its child k.
TreeNode* Operand(TreeNode* node, uint16_t k) {
  return node && k <= node->childCount ? GetChildNode(GetChildNode(node, k), 1) : nullptr;
}
TreeNode* LastOperand(TreeNode* node) { return GetChildNode(GetLastChildNode(node), 1); }

bool ParentIsNot(TreeNode* node) { return KindOf(GetParentNode(node)) == NK_NOT; }

const char* IdentifierText(StatementBlock* s, uint32_t identifier) {
  return identifier == kNodeNone ? nullptr : GetStatementIdentifier(s, identifier);
}

// The text a leaf names (a literal's or an identifier's value).
const char* LeafText(StatementBlock* s, const TreeNode* leaf) {
  return leaf ? IdentifierText(s, leaf->firstChild) : nullptr;
}

// ---- quoted texts, names, numbers

// A formula string: the text escaped (backslash, then quote) between double quotes.
int16_t Quoted(Out& out, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  // Each character takes at most two after escaping; the buffer's own size bounds the rest.
  std::string escaped(2 * length + 1, '\0');
  if (length > 0xFFFF ||
      !EscapeFormulaString(text, static_cast<uint16_t>(length), &escaped[0],
                           static_cast<uint16_t>(escaped.size() > 0xFFFF ? 0xFFFF : escaped.size())))
    return PostFormulaError(out.statement, MSG_CHECK_CONDITION_TOO_LONG, kFormulaNoInsert);
  escaped.resize(std::strlen(escaped.c_str()));
  return Text(out, ("\"" + escaped + "\"").c_str());
}

// A number in the formula's own form: optional sign, digits with at most one decimal point
// (the formula's '.' or the locale's, written as '.'), at least one digit, an optional
// exponent. Anything else, and a value that is not finite, is refused: a text that is not a
// number would otherwise be read as an item name or as formula syntax.
int16_t Number(Out& out, const char* text) {
  std::string written;
  const char* p = text ? text : "";
  while (*p == ' ') ++p;
  if (*p == '+' || *p == '-') written += *p++;
  bool digits = false, point = false, fraction = false;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      digits = true;
      fraction = point;
      written += *p;
    } else if (!point && (*p == '.' || IsDecimalPointChar(*p))) {
      point = true;
      written += '.';
    } else {
      break;
    }
  }
  // "5." is a number to SQL; the formula wants a digit after its point.
  if (point && !fraction) written += '0';
  if (digits && (*p == 'e' || *p == 'E')) {
    written += *p++;
    if (*p == '+' || *p == '-') written += *p++;
    bool exponent = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
      exponent = true;
      written += *p;
    }
    if (!exponent) digits = false;
  }
  while (*p == ' ') ++p;
  double value = 0;
  if (!digits || *p || ParseDoubleText(text, &value) == 0) {
    PostError(nullptr, out.statement->connection, out.statement, 1, MSG_FORMULA_NUMBER_REFUSED,
              text ? text : "");
    return -1;
  }
  return Text(out, written.c_str());
}

// ---- the generator

int16_t Condition(Out& out, TreeNode* node, bool fullText);
int16_t Expression(Out& out, TreeNode* node, bool fullText);

int16_t Comparison(Out& out, TreeNode* node, bool fullText) {
  uint16_t op;
  switch (node->kind) {
    case NK_EQ: op = P_EQ; break;
    case NK_NE: op = P_NE; break;
    case NK_LT: op = P_LT; break;
    case NK_LE: op = P_LE; break;
    case NK_GT: op = P_GT; break;
    case NK_GE: op = P_GE; break;
    case NK_NOT_LT: op = P_GE; break;
    case NK_NOT_GT: op = P_LE; break;
    default: op = P_EQ; break;  // IN over one value
  }
  if (Expression(out, Operand(node, 1), fullText) != 0 || Fixed(out, op) != 0) return -1;
  return Expression(out, LastOperand(node), fullText);
}

int16_t Between(Out& out, TreeNode* node, bool fullText) {
  TreeNode* x = Operand(node, 1);
  if (ParentIsNot(node) && Fixed(out, P_NOT) != 0) return -1;
  if (Text(out, "(") != 0 || Expression(out, x, fullText) != 0 || Fixed(out, P_GE) != 0 ||
      Expression(out, Operand(node, 2), fullText) != 0 || Fixed(out, P_AND) != 0 ||
      Expression(out, x, fullText) != 0 || Fixed(out, P_LE) != 0 ||
      Expression(out, LastOperand(node), fullText) != 0)
    return -1;
  return Text(out, ")");
}

int16_t IsNull(Out& out, TreeNode* node, bool fullText) {
  TreeNode* x = Operand(node, 1);
  if (KindOf(GetLastChildNode(node)) == NK_NULL && Fixed(out, P_NOT) != 0) return -1;
  if (Text(out, "(") != 0 || Fixed(out, P_HAS_VALUE) != 0 || Expression(out, x, fullText) != 0 ||
      Text(out, ")") != 0 || Fixed(out, P_AND) != 0 || Expression(out, x, fullText) != 0 ||
      Fixed(out, P_NE) != 0 || Text(out, "\"\"") != 0)
    return -1;
  return Text(out, ")");
}

// The IN list is a character list inside a column definition of a character type, or
// elsewhere when the tested value has a character type.
bool IsCharacterList(TreeNode* in) {
  for (TreeNode* up = GetParentNode(in); up; up = GetParentNode(up)) {
    if (up->kind == NK_COLUMN_DEFINITION) {
      uint16_t type = KindOf(GetChildNode(up, 2));
      return type == NK_TYPE_CHAR || type == NK_TYPE_VARCHAR;
    }
  }
  TreeNode* x = Operand(in, 1);
  return x && IsCharSqlType(static_cast<int16_t>(x->type));
}

int16_t In(Out& out, TreeNode* node, bool fullText) {
  TreeNode* list = GetLastChildNode(node);
  if (ParentIsNot(node) && Fixed(out, P_NOT) != 0) return -1;
  if (KindOf(list) != NK_IN_LIST) return Comparison(out, node, fullText);
  TreeNode* x = Operand(node, 1);
  // A NULL item never matches; a list of nothing else is false.
  std::vector<TreeNode*> items;
  Children children(list);
  while (TreeNode* item = children.Next())
    if (item->kind != NK_NULL) items.push_back(item);
  if (items.empty()) return Text(out, "0");
  if (!fullText && IsCharacterList(node)) {
    if (Fixed(out, P_MEMBER) != 0 || Expression(out, x, false) != 0 || Text(out, ";") != 0)
      return -1;
    for (size_t i = 0; i < items.size(); ++i)
      if ((i > 0 && Text(out, ":") != 0) || Expression(out, items[i], false) != 0) return -1;
    return Text(out, ")");
  }
  if (Text(out, "(") != 0) return -1;
  for (size_t i = 0; i < items.size(); ++i) {
    if ((i > 0 && Fixed(out, P_OR) != 0) || Expression(out, x, fullText) != 0 ||
        Fixed(out, P_EQ) != 0 || Expression(out, items[i], fullText) != 0)
      return -1;
  }
  return Text(out, ")");
}

// A platform memory block of the formula buffer's size, freed on every path.
class ScratchBlock {
 public:
  ScratchBlock() {
    if (QxMemAlloc(kFormulaBufferSize, 0, &handle_) == 0 && handle_)
      text_ = static_cast<char*>(QxMemLock(handle_));
    if (text_) text_[0] = '\0';
  }
  ~ScratchBlock() {
    if (!handle_) return;
    if (text_) QxMemUnlock(handle_);
    QxMemFree(handle_);
  }
  ScratchBlock(const ScratchBlock&) = delete;
  ScratchBlock& operator=(const ScratchBlock&) = delete;
  char* text() { return text_; }

 private:
  QXHANDLE handle_ = 0;
  char* text_ = nullptr;
};

// One pass of the full-text wildcard rewrite from `from` into `to`. escapeAll: every `c`
// becomes two backslashes and c. Otherwise a `c` after a backslash loses that backslash and
// every other `c` becomes `wildcard`. False when the result would not fit the block.
bool RewritePass(const char* from, char* to, char c, bool escapeAll, char wildcard) {
  std::string built;
  for (const char* p = from; *p;) {
    const char* next = GetNextChar(p);
    if (next - p == 1 && *p == c) {
      if (escapeAll) {
        built += "\\\\";
        built += c;
      } else if (!built.empty() && built.back() == '\\') {
        built.back() = c;
      } else {
        built += wildcard;
      }
    } else {
      built.append(p, static_cast<size_t>(next - p));
    }
    p = next;
  }
  if (built.size() >= kFormulaBufferSize) return false;
  std::memcpy(to, built.c_str(), built.size() + 1);
  return true;
}

int16_t Like(Out& out, TreeNode* node, bool fullText) {
  if (ParentIsNot(node) && Fixed(out, P_NOT) != 0) return -1;
  TreeNode* x = Operand(node, 1);
  TreeNode* pattern = Operand(node, 2);
  if (fullText) {
    ScratchBlock first, second;
    if (!first.text() || !second.text()) return -1;
    Out scratch{out.statement, first.text(), kFormulaBufferSize};
    if (Text(out, "(") != 0 || Expression(out, x, true) != 0 || Fixed(out, P_EQ) != 0 ||
        Expression(scratch, pattern, true) != 0)
      return -1;
    if (!RewritePass(first.text(), second.text(), '?', true, 0) ||
        !RewritePass(second.text(), first.text(), '*', true, 0) ||
        !RewritePass(first.text(), second.text(), '%', false, '*') ||
        !RewritePass(second.text(), first.text(), '_', false, '?'))
      return PostFormulaError(out.statement, MSG_CHECK_CONDITION_TOO_LONG, kFormulaNoInsert);
    if (Text(out, first.text()) != 0) return -1;
    return Text(out, ")");
  }
  if (Fixed(out, P_LIKE) != 0 || Expression(out, x, false) != 0 || Text(out, ";") != 0 ||
      Expression(out, pattern, false) != 0)
    return -1;
  TreeNode* escape = GetLastChildNode(node);
  if (KindOf(escape) == NK_ESCAPE && escape->childCount > 0) {
    const char* character = LeafText(out.statement, GetChildNode(escape, 1));
    // An empty escape has no formula form: the formula's LIKE would take its default escape.
    if (!character || !*character) return -1;
    if (Text(out, ";") != 0 || Quoted(out, character) != 0) return -1;
  }
  return Text(out, ")");
}

int16_t Condition(Out& out, TreeNode* node, bool fullText) {
  if (!node) return PostFormulaError(out.statement, MSG_UNRECOGNIZED_NODE, kFormulaNoInsert);
  switch (node->kind) {
    case NK_AND:
    case NK_OR:
      if (Text(out, "(") != 0 || Condition(out, GetChildNode(node, 1), fullText) != 0 ||
          Fixed(out, node->kind == NK_AND ? P_AND : P_OR) != 0 ||
          Condition(out, GetLastChildNode(node), fullText) != 0)
        return -1;
      return Text(out, ")");
    case NK_NOT: {
      TreeNode* child = GetChildNode(node, 1);
      uint16_t kind = KindOf(child);
      if (kind != NK_BETWEEN && kind != NK_IN && kind != NK_LIKE && Fixed(out, P_NOT) != 0)
        return -1;
      return Condition(out, child, fullText);
    }
    case NK_EQ:
    case NK_NE:
    case NK_LT:
    case NK_LE:
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
    case NK_NOT_GT:
      return TranslateComparison(out.statement, node, out.buffer, out.size, fullText);
    case NK_BETWEEN:
      return Between(out, node, fullText);
    case NK_IS_NULL:
      return IsNull(out, node, fullText);
    case NK_IN:
      return In(out, node, fullText);
    case NK_LIKE:
      return Like(out, node, fullText);
    default:
      return Expression(out, node, fullText);
  }
}

// The text of a literal or a parameter marker's value; null after a failure.
const char* ValueText(Out& out, TreeNode* node) {
  if (node->kind != NK_PARAMETER) return LeafText(out.statement, node);
  CheckParameterValue(out.statement, node);
  const ParameterDescriptor* descriptor =
      FindParameterDescriptor(out.statement, SignedBlockIndex(node));
  return descriptor && descriptor->converted ? descriptor->converted : "";
}

// The column a literal is compared with is a list field: its separator, else empty.
std::string ListSeparatorOfComparedColumn(StatementBlock* s, TreeNode* literal) {
  TreeNode* predicate = GetParentNode(GetParentNode(literal));
  if (!predicate || !(IsComparisonKind(predicate->kind) || predicate->kind == NK_IN)) return "";
  TreeNode* column = Operand(predicate, 1);
  if (KindOf(column) != NK_COLUMN_REF || column == literal) return "";
  char separator[kColumnSeparatorSize] = {0};
  if (GetColumnSeparator(s, column, separator) != 1) return "";
  return separator;
}

bool IsDateTimeTextOfType(const char* text, uint16_t type) {
  switch (type) {
    case SQL_DATE: return IsDateText(text);
    case SQL_TIME: return IsTimeText(text);
    default: return IsTimestampText(text);
  }
}

int16_t Value(Out& out, TreeNode* node, bool fullText) {
  const char* text = ValueText(out, node);
  uint16_t type = node->type;
  switch (type) {
    case SQL_CHAR:
    case SQL_VARCHAR: {
      std::string separator = ListSeparatorOfComparedColumn(out.statement, node);
      if (separator.empty()) return Quoted(out, text);
      std::string list(kListFormulaLimit + 1, '\0');
      if (FormatTextListFormula(text, &list[0], separator.c_str(), kListFormulaLimit) != 0)
        return PostFormulaError(out.statement, MSG_CHECK_CONDITION_TOO_LONG, kFormulaNoInsert);
      return Text(out, list.c_str());
    }
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP: {
      // Only a date or time of the literal's own shape goes between the brackets.
      if (!text || std::strlen(text) > kDateTimeLiteralMax || !IsDateTimeTextOfType(text, type)) {
        PostError(nullptr, out.statement->connection, out.statement, 1, MSG_INVALID_DATETIME,
                  text ? text : "");
        return -1;
      }
      char localized[kDateTimeWorkSize];
      LocalizeDateTimeText(text, type, localized);
      if (fullText) return Text(out, localized);
      if (Text(out, ("[" + std::string(localized) + "]").c_str()) != 0) return -1;
      if (type != SQL_TIMESTAMP) return 0;
      return TranslateTimestampEquality(out.statement, out.buffer, out.size, node);
    }
    default:
      return Number(out, text);
  }
}

// An operand of '*', '/' or a unary minus that the formula's precedence would regroup.
bool NeedsParentheses(TreeNode* node) {
  switch (KindOf(node)) {
    case NK_MULTIPLY:
    case NK_DIVIDE:
    case NK_UNARY_MINUS:
      return true;
    case NK_MINUS:  // a difference of dates ends in "/86400"
      return KindOf(GetChildNode(node, 1)) != kKindNone &&
             GetChildNode(node, 1)->type == SQL_DATE && GetLastChildNode(node)->type == SQL_DATE;
    case NK_FN_CALL: {
      uint16_t function = KindOf(GetChildNode(node, 1));
      return function == NK_FN_COT || function == NK_FN_CONCAT;
    }
    default:
      return false;
  }
}

int16_t Grouped(Out& out, TreeNode* node, bool fullText) {
  if (!NeedsParentheses(node)) return Expression(out, node, fullText);
  if (Text(out, "(") != 0 || Expression(out, node, fullText) != 0) return -1;
  return Text(out, ")");
}

int16_t UserName(Out& out) {
  char name[kUserNameSize] = {0};
  if (GetPlatformUserName(&out.statement->context, name, sizeof name) != 0) return -1;
  return Quoted(out, name);
}

int16_t Expression(Out& out, TreeNode* node, bool fullText) {
  if (!node) return PostFormulaError(out.statement, MSG_UNRECOGNIZED_NODE, kFormulaNoInsert);
  switch (node->kind) {
    case NK_COLUMN_REF:
    case NK_COLUMN_NAME:
      return TranslateColumnRef(out.statement, node, out.buffer, out.size, fullText);
    case NK_CHAR_LITERAL:
    case NK_DATE_LITERAL:
    case NK_DECIMAL_LITERAL:
    case NK_FLOAT_LITERAL:
    case NK_INTEGER_LITERAL:
    case NK_NUMERIC_LITERAL:
    case NK_SMALLINT_LITERAL:
    case NK_TIME_LITERAL:
    case NK_TIMESTAMP_LITERAL:
    case NK_PARAMETER:
      return Value(out, node, fullText);
    case NK_PLUS:
    case NK_MINUS: {
      TreeNode* a = GetChildNode(node, 1);
      TreeNode* b = GetLastChildNode(node);
      bool plus = node->kind == NK_PLUS;
      if (Text(out, "(") != 0 || Expression(out, a, fullText) != 0 ||
          Fixed(out, plus ? P_PLUS : P_MINUS) != 0 || Expression(out, b, fullText) != 0 ||
          Text(out, ")") != 0)
        return -1;
      // Only the difference of two dates counts days; a date less a number is a date.
      if (!plus && a && b && a->type == SQL_DATE && b->type == SQL_DATE)
        return Fixed(out, {P_DIVIDE, P_SECONDS_PER_DAY});
      return 0;
    }
    case NK_MULTIPLY:
    case NK_DIVIDE:
      if (Grouped(out, GetChildNode(node, 1), fullText) != 0 ||
          Fixed(out, node->kind == NK_MULTIPLY ? P_MULTIPLY : P_DIVIDE) != 0)
        return -1;
      return Grouped(out, GetLastChildNode(node), fullText);
    case NK_UNARY_MINUS:
      if (Fixed(out, P_MINUS) != 0) return -1;
      return Grouped(out, GetChildNode(node, 1), fullText);
    case NK_UNARY_PLUS:
      return Expression(out, GetChildNode(node, 1), fullText);
    case NK_USER:
      return UserName(out);
    case NK_FN_CALL:
      return TranslateFunction(out.statement, GetChildNode(node, 1), out.buffer, out.size,
                               fullText);
    default:
      return PostFormulaError(out.statement, MSG_UNRECOGNIZED_NODE, kFormulaNoInsert);
  }
}

// ---- scalar functions

// The functions written as an opener, their arguments separated by ';', and ")".
struct SimpleFunction {
  uint16_t kind;
  uint16_t opener;
  uint16_t arguments;  // 1: x; 2: x;y; 3: x;y;z
};

constexpr SimpleFunction kSimpleFunctions[] = {
    {NK_FN_EXP, P_EXP, 1},           {NK_FN_CHAR, P_CHAR, 1},
    {NK_FN_LEFT, P_LEFT, 2},         {NK_FN_RIGHT, P_RIGHT, 2},
    {NK_FN_REPEAT, P_REPEAT, 2},     {NK_FN_LCASE, P_LCASE, 1},
    {NK_FN_UCASE, P_UCASE, 1},       {NK_FN_RTRIM, P_RTRIM, 1},
    {NK_FN_REPLACE, P_REPLACE, 3},   {NK_FN_SOUNDEX, P_SOUNDEX, 1},
    {NK_FN_ABS, P_ABS, 1},           {NK_FN_ACOS, P_ACOS, 1},
    {NK_FN_ASIN, P_ASIN, 1},         {NK_FN_ATAN, P_ATAN, 1},
    {NK_FN_ATAN2, P_ATAN2, 2},       {NK_FN_COS, P_COS, 1},
    {NK_FN_SIN, P_SIN, 1},           {NK_FN_TAN, P_TAN, 1},
    {NK_FN_COT, P_COT, 1},           {NK_FN_LOG, P_LOG, 1},
    {NK_FN_LOG10, P_LOG10, 1},       {NK_FN_SIGN, P_SIGN, 1},
    {NK_FN_SQRT, P_SQRT, 1},         {NK_FN_DAYOFMONTH, P_DAYOFMONTH, 1},
    {NK_FN_DAYOFWEEK, P_DAYOFWEEK, 1}, {NK_FN_HOUR, P_HOUR, 1},
    {NK_FN_MINUTE, P_MINUTE, 1},     {NK_FN_SECOND, P_SECOND, 1},
    {NK_FN_MONTH, P_MONTH, 1},       {NK_FN_YEAR, P_YEAR, 1},
};

// x wrapped in the truncation token.
int16_t Truncated(Out& out, TreeNode* x, bool fullText) {
  if (Fixed(out, P_TRUNCATE) != 0 || Expression(out, x, fullText) != 0) return -1;
  return Text(out, ")");
}

// The choice among string-table names: "@@119@@(" selector x ")" then each name quoted.
int16_t ChooseName(Out& out, uint16_t selector, TreeNode* x, uint16_t first, uint16_t count,
                   bool fullText) {
  if (Fixed(out, {P_CHOOSE, selector}) != 0 || Expression(out, x, fullText) != 0 ||
      Text(out, ")") != 0)
    return -1;
  for (uint16_t i = 0; i < count; ++i) {
    char name[kPieceSize];
    if (LoadResourceString(SqlcoreModule(), static_cast<uint16_t>(first + i), name,
                           sizeof name) == 0)
      return PostFormulaError(out.statement, MSG_UNRECOGNIZED_NODE, kFormulaNoInsert);
    if (Text(out, ";") != 0 || Quoted(out, name) != 0) return -1;
  }
  return Text(out, ")");
}

enum class TypeClass { Character, Numeric, Integer, Moment, Other };

TypeClass ClassOfType(int16_t type) {
  if (IsCharSqlType(type)) return TypeClass::Character;
  if (IsIntegerSqlType(type)) return TypeClass::Integer;
  if (IsNumericSqlType(type)) return TypeClass::Numeric;
  if (IsDateTimeSqlType(type)) return TypeClass::Moment;
  return TypeClass::Other;
}

TypeClass ClassOfTypeNode(const TreeNode* node) {
  switch (KindOf(node)) {
    case NK_TYPE_CHAR:
    case NK_TYPE_VARCHAR:
    case NK_TYPE_LONGVARCHAR:
      return TypeClass::Character;
    case NK_TYPE_INTEGER:
    case NK_TYPE_SMALLINT:
      return TypeClass::Integer;
    case NK_TYPE_DECIMAL:
    case NK_TYPE_DOUBLE:
    case NK_TYPE_FLOAT:
    case NK_TYPE_NUMERIC:
    case NK_TYPE_REAL:
      return TypeClass::Numeric;
    case NK_TYPE_DATE:
    case NK_TYPE_TIME:
    case NK_TYPE_TIMESTAMP:
      return TypeClass::Moment;
    default:
      return TypeClass::Other;
  }
}

int16_t Convert(Out& out, TreeNode* function, bool fullText) {
  TreeNode* x = Operand(function, 1);
  if (!x || function->childCount < 2) return -1;
  // A column's own type stands on its name node: the checker retypes the reference to the
  // conversion's target.
  TreeNode* typed = KindOf(x) == NK_COLUMN_REF ? GetChildNode(x, 2) : x;
  if (KindOf(typed) != NK_COLUMN_NAME) typed = x;
  TypeClass source = ClassOfType(static_cast<int16_t>(typed->type));
  TypeClass target = ClassOfTypeNode(GetLastChildNode(function));
  // Compared with a date or time, a date converted to text keeps its type: the comparison
  // then reads the other side as a date, so the value stays a date in the formula too.
  if (target == TypeClass::Character && IsDateTimeSqlType(static_cast<int16_t>(function->type)))
    target = TypeClass::Moment;
  auto wrapped = [&](uint16_t opener) {
    if (Fixed(out, opener) != 0 || Expression(out, x, fullText) != 0) return int16_t{-1};
    return Text(out, ")");
  };
  switch (source) {
    case TypeClass::Character:
      switch (target) {
        case TypeClass::Integer:
          if (Fixed(out, P_TRUNCATE) != 0 || wrapped(P_TO_NUMBER) != 0) return -1;
          return Text(out, ")");
        case TypeClass::Numeric:
          return wrapped(P_TO_NUMBER);
        case TypeClass::Moment:
          return wrapped(P_TO_TIME);
        case TypeClass::Character:
          return Expression(out, x, fullText);
        default:
          return -1;
      }
    case TypeClass::Numeric:
    case TypeClass::Integer:
      switch (target) {
        case TypeClass::Character:
          return wrapped(P_TO_TEXT);
        case TypeClass::Integer:
          return Truncated(out, x, fullText);
        case TypeClass::Other:
          return -1;
        default:
          return Expression(out, x, fullText);
      }
    case TypeClass::Moment:
      if (target == TypeClass::Character) {
        if (Fixed(out, P_TO_TEXT) != 0 || Expression(out, x, fullText) != 0 ||
            Text(out, ",\"") != 0 || Fixed(out, P_TEXT_FORMAT) != 0)
          return -1;
        return Text(out, "\")");
      }
      return target == TypeClass::Other ? int16_t{-1} : Expression(out, x, fullText);
    default:
      return -1;
  }
}

// ---- the buffer kept whole

// Puts the buffer back to the text it was given unless the translation completed, also when a
// raised error leaves through it, so that no caller ever holds a partial formula.
class BufferRollback {
 public:
  BufferRollback(char* buffer, uint16_t size)
      : buffer_(buffer), length_(buffer && size ? std::strlen(buffer) : 0) {}
  ~BufferRollback() {
    if (!kept_ && buffer_) buffer_[length_] = '\0';
  }
  BufferRollback(const BufferRollback&) = delete;
  BufferRollback& operator=(const BufferRollback&) = delete;
  int16_t Result(int16_t result) {
    kept_ = result == 0;
    return result;
  }

 private:
  char* buffer_;
  size_t length_;
  bool kept_ = false;
};

// The raise of the parameter check: posted with native code 1, then out through the executor's
// recovery point.
[[noreturn]] void RaiseParameterError(StatementBlock* statement, uint16_t messageId) {
  PostError(nullptr, statement->connection, statement, 1, messageId, "");
  JumpToRecoveryPoint(RP_EXECUTOR, -1);
}

}  // namespace

bool IsFormulaItemName(const char* name) {
  if (!name || !*name) return false;
  auto start = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
  };
  if (!start(static_cast<unsigned char>(name[0]))) return false;
  for (const char* p = name + 1; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!start(c) && !(c >= '0' && c <= '9') && c != '\\' && c != '.') return false;
  }
  return !EqualsIgnoringAsciiCase(name, "SELECT");
}

int16_t TranslateCondition(StatementBlock* statement, TreeNode* condition, char* buffer,
                           uint16_t size, bool fullText) {
  if (!statement || !buffer || size == 0) return -1;
  BufferRollback rollback(buffer, size);
  Out out{statement, buffer, size};
  return rollback.Result(Condition(out, condition, fullText));
}

int16_t TranslateExpression(StatementBlock* statement, TreeNode* expression, char* buffer,
                            uint16_t size, bool fullText) {
  if (!statement || !buffer || size == 0) return -1;
  BufferRollback rollback(buffer, size);
  Out out{statement, buffer, size};
  return rollback.Result(Expression(out, expression, fullText));
}

int16_t TranslateComparison(StatementBlock* statement, TreeNode* comparison, char* buffer,
                            uint16_t size, bool fullText) {
  if (!statement || !buffer || size == 0 || !comparison) return -1;
  Out out{statement, buffer, size};
  return Comparison(out, comparison, fullText);
}

int16_t TranslateColumnRef(StatementBlock* statement, TreeNode* column, char* buffer,
                           uint16_t size, bool fullText) {
  if (!statement || !buffer || size == 0 || !column) return -1;
  Out out{statement, buffer, size};
  TreeNode* nameNode = column->kind == NK_COLUMN_REF ? GetChildNode(column, 2) : column;
  if (KindOf(nameNode) != NK_COLUMN_NAME) nameNode = GetLastChildNode(column);
  uint32_t nameId = kNodeNone;
  if (KindOf(GetChildNode(nameNode, 1)) == NK_IDENTIFIER)
    nameId = GetChildNode(nameNode, 1)->firstChild;
  const char* name = IdentifierText(statement, nameId);
  if (column->markA == kMarkYes) {
    char formula[kImplicitColumnBufferSize] = {0};
    if (!name || GetImplicitColumnFormula(name, formula) != 0 || !formula[0]) return -1;
    return Text(out, formula);
  }
  // The item the platform stores is the field's full name, which the schema cache keeps
  // beside the column's (possibly shortened) SQL name.
  if (column->kind == NK_COLUMN_REF) {
    const ColumnRefInfo* info = GetColumnRefInfo(statement, column);
    const char* item = info ? IdentifierText(statement, info->textLink4) : nullptr;
    if (item && *item) name = item;
  }
  if (!IsFormulaItemName(name)) {
    PostError(nullptr, statement->connection, statement, 1, MSG_FORMULA_NAME_REFUSED,
              name ? name : "");
    return -1;
  }
  if (!fullText) return Text(out, name);
  return Text(out, ("[" + std::string(name) + "]").c_str());
}

int16_t TranslateFunction(StatementBlock* statement, TreeNode* function, char* buffer,
                          uint16_t size, bool fullText) {
  if (!statement || !buffer || size == 0 || !function) return -1;
  Out out{statement, buffer, size};
  uint16_t count = function->childCount;
  TreeNode* x = count >= 1 ? Operand(function, 1) : nullptr;
  TreeNode* y = count >= 2 ? Operand(function, 2) : nullptr;
  TreeNode* z = count >= 3 ? LastOperand(function) : nullptr;
  auto arg = [&](TreeNode* node) { return Expression(out, node, fullText); };
  for (const SimpleFunction& f : kSimpleFunctions) {
    if (f.kind != function->kind) continue;
    if (count < f.arguments) return -1;
    if (Fixed(out, f.opener) != 0 || arg(x) != 0) return -1;
    if (f.arguments >= 2 && (Text(out, ";") != 0 || arg(y) != 0)) return -1;
    if (f.arguments >= 3 && (Text(out, ";") != 0 || arg(z) != 0)) return -1;
    return Text(out, ")");
  }
  switch (function->kind) {
    case NK_FN_CONCAT:
      if (count < 2 || arg(x) != 0 || Fixed(out, P_PLUS) != 0) return -1;
      return arg(y);
    case NK_FN_LENGTH:
      if (count < 1 || Fixed(out, {P_LENGTH, P_RTRIM}) != 0 || arg(x) != 0) return -1;
      return Text(out, "))");
    case NK_FN_SPACE:
      if (count < 1 || Fixed(out, P_REPEAT) != 0 || Text(out, "\" \"; ") != 0 || arg(x) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_DEGREES:
    case NK_FN_RADIANS:
      if (count < 1 || Text(out, "((") != 0 || arg(x) != 0 ||
          Fixed(out, {function->kind == NK_FN_DEGREES ? P_DEGREES : P_RADIANS, P_PI}) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_PI:
      return Fixed(out, P_PI);
    case NK_FN_MOD:
      if (count < 2 || Fixed(out, P_MOD) != 0 || Truncated(out, x, fullText) != 0 ||
          Text(out, ";") != 0 || Truncated(out, y, fullText) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_POWER:
    case NK_FN_ROUND:
      if (count < 2 || Fixed(out, function->kind == NK_FN_POWER ? P_POWER : P_ROUND) != 0 ||
          arg(x) != 0 || Text(out, ";") != 0 || Truncated(out, y, fullText) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_RAND:
      // Without a seed the generator goes on from where it stands.
      if (count == 0) return Text(out, "@@211@@");
      if (Fixed(out, P_RAND) != 0 || Truncated(out, x, fullText) != 0) return -1;
      return Text(out, ")");
    case NK_FN_CURDATE:
    case NK_FN_CURTIME:
      if (Fixed(out, {function->kind == NK_FN_CURDATE ? P_CURDATE : P_CURTIME, P_NOW}) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_NOW:
      return Fixed(out, P_NOW);
    case NK_FN_DAYNAME:
      if (count < 1) return -1;
      return ChooseName(out, P_DAYOFWEEK, x, P_SUNDAY, 7, fullText);
    case NK_FN_MONTHNAME:
      if (count < 1) return -1;
      return ChooseName(out, P_MONTH, x, P_JANUARY, 12, fullText);
    case NK_FN_QUARTER:
      if (count < 1 || Fixed(out, {P_CHOOSE, P_MONTH}) != 0 || arg(x) != 0 ||
          Text(out, ");") != 0 || Fixed(out, P_QUARTERS) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_IFNULL:
      if (count < 2 || Fixed(out, {P_IF, P_HAS_VALUE}) != 0 || arg(x) != 0 ||
          Text(out, ");") != 0 || arg(x) != 0 || Text(out, ";") != 0 || arg(y) != 0)
        return -1;
      return Text(out, ")");
    case NK_FN_USER:
      return UserName(out);
    case NK_FN_CONVERT:
      return Convert(out, function, fullText);
    default:
      // DIFFERENCE, LTRIM, SUBSTRING, CEILING, FLOOR, DAYOFYEAR, TIMESTAMPADD, TIMESTAMPDIFF,
      // WEEK, DATABASE: no formula form. The caller reports the failed translation.
      return -1;
  }
}

int16_t TranslateTimestampEquality(StatementBlock* statement, char* buffer, uint16_t size,
                                   TreeNode* literal) {
  if (!statement || !buffer || size == 0 || !literal) return -1;
  if (literal->kind != NK_TIMESTAMP_LITERAL && literal->kind != NK_PARAMETER) return 0;
  TreeNode* equality = GetParentNode(GetParentNode(literal));
  if (KindOf(equality) != NK_EQ) return 0;
  TreeNode* column = Operand(equality, 1);
  if (column == literal) return 0;
  TreeNode* name = KindOf(column) == NK_COLUMN_REF ? GetChildNode(column, 2) : column;
  if (KindOf(name) != NK_COLUMN_NAME || name->type != SQL_TIMESTAMP) return 0;
  Out out{statement, buffer, size};

  // The buffer ends in "<column> = [t]": keep the column, then write the range after it.
  char* equals = std::strrchr(buffer, '=');
  if (!equals || equals == buffer || equals[-1] != ' ') return -1;
  std::string columnText;
  {
    char own[kFormulaBufferSize] = {0};
    if (TranslateColumnRef(statement, column, own, sizeof own, false) != 0) return -1;
    columnText = own;
  }
  size_t columnEnd = static_cast<size_t>(equals - 1 - buffer);
  if (columnEnd < columnText.size() ||
      std::memcmp(buffer + columnEnd - columnText.size(), columnText.c_str(),
                  columnText.size()) != 0)
    return -1;
  size_t columnStart = columnEnd - columnText.size();
  buffer[columnEnd] = '\0';

  const char* text = ValueText(out, literal);
  char localized[kDateTimeWorkSize];
  LocalizeDateTimeText(text, SQL_TIMESTAMP, localized);
  QXTIME time{};
  if (ParseDateTimeText(text, SQL_TIMESTAMP, &time) != 0 ||
      QxTimeAddTicks(&time, kTicksPerSecond) != 0)
    return -1;
  QXINTL intl{};
  QxGetIntlSettings(&intl);
  intl.flags |= QX_INTL_CENTURY;
  QXTIMEFMT format{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  char later[kPlatformTimeTextMax + 1] = {0};
  uint16_t laterLength = 0;
  if (QxTimeToText(&intl, &format, &time, later, sizeof later, &laterLength) != 0) return -1;

  // The range stands in parentheses, so that an OR or a NOT around the equality keeps it
  // whole whatever the formula's precedence of '&'.
  size_t length = std::strlen(buffer);
  if (length + 1 >= size)
    return PostFormulaError(statement, MSG_CHECK_CONDITION_TOO_LONG, kFormulaNoInsert);
  std::memmove(buffer + columnStart + 1, buffer + columnStart, length - columnStart + 1);
  buffer[columnStart] = '(';
  if (Fixed(out, P_GE) != 0 || Text(out, ("[" + std::string(localized) + "]").c_str()) != 0 ||
      Fixed(out, P_AND) != 0 || Text(out, columnText.c_str()) != 0 || Fixed(out, P_LT) != 0 ||
      Text(out, ("[" + std::string(later) + "]").c_str()) != 0)
    return -1;
  return Text(out, ")");
}

int16_t AppendFormulaText(StatementBlock* statement, char* buffer, uint16_t size,
                          const char* piece) {
  if (!buffer || size == 0) return -1;
  if (!piece) piece = "";
  size_t length = std::strlen(buffer), add = std::strlen(piece);
  if (length + add >= size)
    return PostFormulaError(statement, MSG_CHECK_CONDITION_TOO_LONG, kFormulaNoInsert);
  std::memcpy(buffer + length, piece, add + 1);
  return 0;
}

int16_t CheckParameterValue(StatementBlock* statement, TreeNode* marker) {
  if (!statement || !marker) return -1;
  const ParameterDescriptor* descriptor =
      FindParameterDescriptor(statement, SignedBlockIndex(marker));
  if (!descriptor) RaiseParameterError(statement, MSG_WRONG_PARAMETER_COUNT);
  if (descriptor->length == kParameterNullLength) {
    TreeNode* parent = GetParentNode(marker);
    bool allowed = KindOf(parent) == NK_VALUES;
    for (TreeNode* up = parent; !allowed && up; up = GetParentNode(up)) {
      if (up->kind != NK_ASSIGNMENT) continue;
      allowed = KindOf(GetParentNode(up)) == NK_SET_LIST;
    }
    if (!allowed) RaiseParameterError(statement, MSG_MISPLACED_NULL);
  }
  return 0;
}

int16_t PostFormulaError(StatementBlock* statement, uint16_t messageId, uint32_t identifier) {
  if (!statement) return -1;
  const char* insert = identifier == kFormulaNoInsert ? nullptr
                                                      : GetStatementIdentifier(statement, identifier);
  PostError(nullptr, statement->connection, statement, 1, messageId, insert ? insert : "");
  return -1;
}
