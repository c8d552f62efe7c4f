// Formula compiler: the lexer, the function table and the parser that turns formula text into
// a Program. The parser keeps its own stacks instead of recursing, so a formula nested as
// deeply as its length allows costs heap, not machine stack; the tree it builds merges chains
// of one operator into one node and is refused past QX_FORMULA_MAX_DEPTH, which bounds the
// evaluator's recursion.
#include "qx_formula_internal.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace formula {
namespace {

// ---- Function table ---------------------------------------------------------------------

constexpr uint16_t kAny = 0xFFFF;

// Both function tables share this shape. The bounds are inclusive and only a first check:
// arity_ok() adds rules that a range cannot express.
struct FnInfo {
  Fn fn;
  uint16_t min_args;
  uint16_t max_args;
};

struct NumberedFn {
  uint16_t number;
  FnInfo info;
};

// The numbered functions the query engine writes; each has the meaning of the SQL function
// that produces it, so a pushed-down condition selects what the engine would.
constexpr NumberedFn kNumbered[] = {
    {44, {Fn::Now, 0, 0}},         {65, {Fn::Abs, 1, 1}},        {66, {Fn::Round, 2, 2}},
    {69, {Fn::Mod, 2, 2}},         {75, {Fn::DatePart, 1, 1}},   {76, {Fn::TimePart, 1, 1}},
    {78, {Fn::Year, 1, 1}},        {79, {Fn::Month, 1, 1}},      {80, {Fn::Day, 1, 1}},
    {81, {Fn::Hour, 1, 1}},        {82, {Fn::Minute, 1, 1}},     {83, {Fn::Second, 1, 1}},
    {84, {Fn::Weekday, 1, 1}},     {86, {Fn::ToText, 1, 2}},     {87, {Fn::ToTime, 1, 1}},
    {88, {Fn::ToNumber, 1, 1}},    {94, {Fn::RTrim, 1, 1}},      {95, {Fn::Left, 2, 2}},
    {96, {Fn::Right, 2, 2}},       {97, {Fn::Lower, 1, 1}},      {98, {Fn::Upper, 1, 1}},
    {100, {Fn::Repeat, 2, 2}},     {102, {Fn::All, 0, 0}},       {104, {Fn::HasValue, 1, 1}},
    {118, {Fn::Member, 2, 2}},     {119, {Fn::Choose, 2, kAny}}, {120, {Fn::Soundex, 1, 1}},
    {127, {Fn::Log10, 1, 1}},      {128, {Fn::Ln, 1, 1}},        {129, {Fn::Exp, 1, 1}},
    {130, {Fn::Power, 2, 2}},      {132, {Fn::Replace, 3, 3}},   {135, {Fn::Char, 1, 1}},
    {166, {Fn::Length, 1, 1}},     {167, {Fn::Trunc, 1, 1}},     {181, {Fn::IfElse, 3, 3}},
    {198, {Fn::Like, 2, 3}},       {203, {Fn::Acos, 1, 1}},      {204, {Fn::Asin, 1, 1}},
    {205, {Fn::Atan, 1, 1}},       {206, {Fn::Atan2, 2, 2}},     {207, {Fn::Cos, 1, 1}},
    {208, {Fn::Sin, 1, 1}},        {209, {Fn::Tan, 1, 1}},       {210, {Fn::Pi, 0, 0}},
    {211, {Fn::Rand, 0, 1}},       {212, {Fn::Sign, 1, 1}},      {213, {Fn::Sqrt, 1, 1}},
};

struct NamedFn {
  const char* name;  // lower case
  FnInfo info;
};

// The named functions of stored designs (selection, column, field and validation formulas).
constexpr NamedFn kNamed[] = {
    {"accessed", {Fn::Accessed, 0, 0}},
    {"all", {Fn::All, 0, 0}},
    {"attachments", {Fn::Attachments, 0, 0}},
    {"char", {Fn::Char, 1, 1}},
    {"created", {Fn::Created, 0, 0}},
    {"date", {Fn::Date, 1, 3}},
    {"documentuniqueid", {Fn::DocumentUniqueId, 0, 0}},
    {"failure", {Fn::Failure, 1, 1}},
    {"if", {Fn::If, 3, kAny}},
    {"isavailable", {Fn::IsAvailable, 1, 1}},
    {"isresponsedoc", {Fn::IsResponseDoc, 0, 0}},
    {"modified", {Fn::Modified, 0, 0}},
    {"noteid", {Fn::NoteId, 0, 0}},
    {"now", {Fn::Now, 0, 0}},
    {"success", {Fn::Success, 0, 0}},
    {"tan", {Fn::Tan, 1, 1}},
    {"text", {Fn::ToText, 1, 2}},
    {"time", {Fn::Time, 1, 3}},
};

// Scans the whole table and returns a pointer into it, which stays valid for the life of the
// program. Null means the number is not supported, and the lexer reports that as an unknown token.
const FnInfo* find_numbered(uint32_t number) {
  for (const auto& f : kNumbered)
    if (f.number == number) return &f.info;
  return nullptr;
}

// Expects the name already folded to lower case and without its '@', because the comparison is
// exact.
const FnInfo* find_named(const std::string& lower) {
  for (const auto& f : kNamed)
    if (lower == f.name) return &f.info;
  return nullptr;
}

// Applies the table's range first, then the shapes a range cannot state. If takes condition and
// value pairs plus a final default, so 3, 5 or 7 arguments pass and 4 fail. Date and Time have a
// range of 1 to 3, but 2 arguments are refused here.
bool arity_ok(const FnInfo& info, std::size_t args) {
  if (args < info.min_args || args > info.max_args) return false;
  switch (info.fn) {
    case Fn::If:
      return args % 2 == 1;
    case Fn::Date:
    case Fn::Time:
      return args == 1 || args == 3;
    default:
      return true;
  }
}

// ---- Lexer ------------------------------------------------------------------------------

enum class Tok : uint8_t { End, Number, String, Date, Item, Function, Select, LParen, RParen,
                           Sep, Op };

// Plus and Minus stand for both the prefix and the binary operator. The lexer cannot tell them
// apart; the parser decides by whether it is waiting for an operand.
enum class OpTok : uint8_t { Colon, Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, Not,
                             And, Or };

// Which payload is meaningful depends on type: op for Op, number for Number, text for String and
// Item, time for Date, fn for Function. The rest keep their defaults. Offset and length count
// bytes of the source, including quotes and brackets, so they can go straight into an error.
struct Token {
  Tok type = Tok::End;
  OpTok op = OpTok::Colon;
  uint32_t offset = 0;
  uint32_t length = 0;
  double number = 0;
  std::string text;
  QXTIME time{};
  FnInfo fn{Fn::Now, 0, 0};
};

// A zero byte counts as a blank, so a terminator or zero padding inside the given length does not
// end the formula or raise an error.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Bytes from 0x80 up are accepted as they are, so names with non-ASCII characters pass through
// without being decoded.
bool is_name_start(unsigned char c) { return is_letter(c) || c == '_' || c == '$' || c >= 0x80; }
// Digits, a backslash and a dot may continue a name but not begin one; a leading digit makes a
// number instead.
bool is_name_char(unsigned char c) {
  return is_name_start(c) || is_digit(c) || c == '\\' || c == '.';
}
// Folds ASCII letters only and ignores the locale, so keywords and function names match the same
// way on every machine.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Cuts the text into tokens on demand, with i_ as the only moving state. It holds a view of the
// text and a reference to the settings, so both must outlive it. A failed token does not rewind
// i_; the parser stops at the first error.
class Lexer {
 public:
  Lexer(std::string_view text, const QXINTL& intl) : s_(text), intl_(intl) {}

  // The next token, or false with *error set.
  bool next(Token* t, CompileError* error) {
    // Blanks go first so that the offset recorded below points at the token itself, not at the
    // space before it.
    skip_blanks();
    *t = Token();
    t->offset = static_cast<uint32_t>(i_);
    if (i_ >= s_.size()) {
      t->type = Tok::End;
      return true;
    }
    unsigned char c = at(i_);
    if (c == '"') return string(t, error);
    if (c == '[') return date(t, error);
    // A dot begins a number only when a digit follows, so ".5" is a number while a lone "." falls
    // through to punctuation() and is refused as a bad character.
    if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(at(i_ + 1))))
      return number(t, error);
    if (c == '@') return function(t, error);
    if (is_name_start(c)) return name(t, error);
    return punctuation(t, error);
  }

  // The next byte that is not a blank, without consuming anything; -1 at the end.
  int peek() {
    // This does move i_ past the blanks, though no token is lost. take() relies on it: called
    // right after peek(), it steps over exactly the byte that peek() returned.
    skip_blanks();
    return i_ < s_.size() ? at(i_) : -1;
  }
  void take() { ++i_; }

 private:
  unsigned char at(std::size_t i) const { return static_cast<unsigned char>(s_[i]); }
  void skip_blanks() {
    while (i_ < s_.size() && is_blank(at(i_))) ++i_;
  }

  // The range is half open, from the first offending byte up to but not including to. Returning
  // false lets callers write the failure as a single return.
  bool fail(CompileError* error, QXSTATUS code, std::size_t from, std::size_t to) {
    error->code = code;
    error->offset = static_cast<uint32_t>(from);
    error->length = static_cast<uint32_t>(to - from);
    return false;
  }

  // Needs t->offset as set by next() and i_ already one past the token's last byte; called any
  // earlier, it would record too short a length.
  void finish(Token* t, Tok type) {
    t->type = type;
    t->length = static_cast<uint32_t>(i_ - t->offset);
  }

  bool string(Token* t, CompileError* error) {
    std::size_t start = i_++;
    std::string text;
    for (;;) {
      // Without a closing quote the error covers everything from the opening quote to the end of
      // the text, since there is no telling where the string was meant to stop.
      if (i_ >= s_.size()) return fail(error, QXERR_FORMULA_STRING, start, s_.size());
      char c = s_[i_++];
      if (c == '"') break;
      if (c == '\\') {
        if (i_ >= s_.size()) return fail(error, QXERR_FORMULA_STRING, start, s_.size());
        c = s_[i_++];
      }
      text.push_back(c);
    }
    t->text = std::move(text);
    finish(t, Tok::String);
    return true;
  }

  bool date(Token* t, CompileError* error) {
    std::size_t start = i_;
    // The first ']' ends the literal; there is no escape for it inside a date.
    std::size_t close = s_.find(']', start + 1);
    if (close == std::string_view::npos) return fail(error, QXERR_FORMULA_DATE, start, s_.size());
    // The position moves past the bracket before parsing, so a bad date is reported with both
    // brackets in the range.
    i_ = close + 1;
    if (!parse_time(s_.substr(start + 1, close - start - 1), intl_, &t->time))
      return fail(error, QXERR_FORMULA_DATE, start, i_);
    finish(t, Tok::Date);
    return true;
  }

  bool number(Token* t, CompileError* error) {
    std::size_t start = i_;
    while (i_ < s_.size() && is_digit(at(i_))) ++i_;
    if (i_ < s_.size() && at(i_) == '.') {
      ++i_;
      while (i_ < s_.size() && is_digit(at(i_))) ++i_;
    }
    if (i_ < s_.size() && (at(i_) == 'e' || at(i_) == 'E')) {
      std::size_t e = i_ + 1;
      if (e < s_.size() && (at(e) == '+' || at(e) == '-')) ++e;
      // The exponent is taken only when a digit really follows. For "1e+" the position stays on
      // the 'e', which the name check below then turns into an error over all three bytes.
      if (e < s_.size() && is_digit(at(e))) {
        i_ = e;
        while (i_ < s_.size() && is_digit(at(i_))) ++i_;
      }
    }
    // "12abc", "1.5.3" and "1e+" are one malformed number, not a number and a name.
    if (i_ < s_.size() && is_name_char(at(i_))) {
      // Looking at k - 1 is in range because at least one byte of the number, a digit or the
      // leading dot, has been consumed before this runs.
      auto sign_of_exponent = [&](std::size_t k) {
        return (at(k) == '+' || at(k) == '-') && (at(k - 1) == 'e' || at(k - 1) == 'E');
      };
      while (i_ < s_.size() && (is_name_char(at(i_)) || sign_of_exponent(i_))) ++i_;
      return fail(error, QXERR_FORMULA_NUMBER, start, i_);
    }
    // Too small to tell from 0 is 0; too large for a double is an error.
    if (!decimal_to_double(s_.substr(start, i_ - start), &t->number))
      return fail(error, QXERR_FORMULA_NUMBER, start, i_);
    finish(t, Tok::Number);
    return true;
  }

  // Handles two spellings: a number between double signs, as in @@166@@, and a name after a single
  // sign, as in @Text. Both end in a Function token carrying a copy of the table entry, except
  // that @@select@@ in any case yields the same Select token as the bare word.
  bool function(Token* t, CompileError* error) {
    std::size_t start = i_;
    if (i_ + 1 < s_.size() && s_[i_ + 1] == '@') {
      std::size_t j = i_ + 2;
      while (j < s_.size() && (is_digit(at(j)) || is_letter(at(j)))) ++j;
      std::string_view inner = s_.substr(i_ + 2, j - i_ - 2);
      // Both closing signs must be present. If they are not, the error range ends where the digits
      // and letters end.
      bool closed = j + 1 < s_.size() && s_[j] == '@' && s_[j + 1] == '@';
      i_ = closed ? j + 2 : j;
      if (!closed || inner.empty()) return fail(error, QXERR_FORMULA_UNKNOWN_TOKEN, start, i_);
      if (inner.size() == 6 && std::equal(inner.begin(), inner.end(), "select",
                                          [](char a, char b) { return lower(a) == b; })) {
        finish(t, Tok::Select);
        return true;
      }
      uint32_t number = 0;
      // The limit is tested before each multiplication, so the value never exceeds 1000009 and
      // cannot wrap round to a valid number however many digits are given. Leading zeros are
      // harmless: @@066@@ is function 66.
      for (char c : inner) {
        if (!is_digit(static_cast<unsigned char>(c)) || number > 100000)
          return fail(error, QXERR_FORMULA_UNKNOWN_TOKEN, start, i_);
        number = number * 10 + static_cast<uint32_t>(c - '0');
      }
      const FnInfo* info = find_numbered(number);
      if (!info) return fail(error, QXERR_FORMULA_UNKNOWN_TOKEN, start, i_);
      t->fn = *info;
      finish(t, Tok::Function);
      return true;
    }
    // An '@' with no letter after it is reported as one stray character, not as an unknown
    // function with an empty name.
    if (i_ + 1 >= s_.size() || !is_letter(at(i_ + 1)))
      return fail(error, QXERR_FORMULA_CHARACTER, start, start + 1);
    ++i_;
    std::string name;
    while (i_ < s_.size() && (is_letter(at(i_)) || is_digit(at(i_)))) name.push_back(lower(s_[i_++]));
    const FnInfo* info = find_named(name);
    if (!info) return fail(error, QXERR_FORMULA_UNKNOWN_FUNCTION, start, i_);
    t->fn = *info;
    finish(t, Tok::Function);
    return true;
  }

  // Produces an Item with its spelling kept as written, or Select when the word is "select" in any
  // case. An item of that name therefore cannot be referred to by the bare word.
  bool name(Token* t, CompileError* error) {
    std::size_t start = i_;
    while (i_ < s_.size() && is_name_char(at(i_))) ++i_;
    std::string_view word = s_.substr(start, i_ - start);
    if (word.size() > QX_ITEM_NAME_MAX) return fail(error, QXERR_FORMULA_NAME_TOO_LONG, start, i_);
    if (word.size() == 6 && std::equal(word.begin(), word.end(), "select",
                                       [](char a, char b) { return lower(a) == b; })) {
      finish(t, Tok::Select);
      return true;
    }
    t->text.assign(word);
    finish(t, Tok::Item);
    return true;
  }

  bool punctuation(Token* t, CompileError* error) {
    char c = s_[i_++];
    // At the end of the text n is a zero byte, which matches none of the second characters tested
    // below, so a final '<' or '!' is simply the one-character operator.
    char n = i_ < s_.size() ? s_[i_] : '\0';
    // For a two-character operator the second byte must be consumed before finish(), which
    // measures the length from i_. The pair must be adjacent: "< =" is two operators.
    auto op = [&](OpTok o, bool two = false) {
      if (two) ++i_;
      t->op = o;
      finish(t, Tok::Op);
      return true;
    };
    switch (c) {
      case '(': finish(t, Tok::LParen); return true;
      case ')': finish(t, Tok::RParen); return true;
      // Semicolon and comma are the same separator, so a call may use either or mix them.
      case ';':
      case ',': finish(t, Tok::Sep); return true;
      case ':': return op(OpTok::Colon);
      case '+': return op(OpTok::Plus);
      case '-': return op(OpTok::Minus);
      case '*': return op(OpTok::Star);
      case '/': return op(OpTok::Slash);
      case '=': return op(OpTok::Eq);
      case '&': return op(OpTok::And);
      case '|': return op(OpTok::Or);
      case '!': return n == '=' ? op(OpTok::Ne, true) : op(OpTok::Not);
      case '<':
        if (n == '=') return op(OpTok::Le, true);
        if (n == '>') return op(OpTok::Ne, true);
        return op(OpTok::Lt);
      case '>': return n == '=' ? op(OpTok::Ge, true) : op(OpTok::Gt);
      default:
        return fail(error, QXERR_FORMULA_CHARACTER, i_ - 1, i_);
    }
  }

  std::string_view s_;
  const QXINTL& intl_;
  std::size_t i_ = 0;
};

// ---- Parser -----------------------------------------------------------------------------

// Binding strengths: a larger number binds tighter.
constexpr uint8_t kSelectStrength = 0, kOrStrength = 1, kAndStrength = 2, kNotStrength = 3,
                  kCompareStrength = 4, kAddStrength = 5, kMulStrength = 6,
                  kUnaryStrength = 7, kColonStrength = 8;

// The parser refuses Not in a binary position before it asks for a strength, so the 0 at the end
// does not take part in any comparison.
uint8_t binary_strength(OpTok op) {
  switch (op) {
    case OpTok::Or: return kOrStrength;
    case OpTok::And: return kAndStrength;
    case OpTok::Eq: case OpTok::Ne: case OpTok::Lt: case OpTok::Le: case OpTok::Gt:
    case OpTok::Ge: return kCompareStrength;
    case OpTok::Plus: case OpTok::Minus: return kAddStrength;
    case OpTok::Star: case OpTok::Slash: return kMulStrength;
    case OpTok::Colon: return kColonStrength;
    case OpTok::Not: break;
  }
  return 0;
}

NodeKind chain_kind(OpTok op) {
  switch (op) {
    case OpTok::Or: return NodeKind::Or;
    case OpTok::And: return NodeKind::And;
    case OpTok::Colon: return NodeKind::List;
    case OpTok::Plus: case OpTok::Minus: return NodeKind::Additive;
    case OpTok::Star: case OpTok::Slash: return NodeKind::Multiplicative;
    default: return NodeKind::Compare;
  }
}

// Meaningful only for comparison, additive and multiplicative operators. The default also catches
// And, Or and Colon, so reduce() must ask for the chain kind first.
BinOp bin_op(OpTok op) {
  switch (op) {
    case OpTok::Eq: return BinOp::Eq;
    case OpTok::Ne: return BinOp::Ne;
    case OpTok::Lt: return BinOp::Lt;
    case OpTok::Le: return BinOp::Le;
    case OpTok::Gt: return BinOp::Gt;
    case OpTok::Ge: return BinOp::Ge;
    case OpTok::Plus: return BinOp::Add;
    case OpTok::Minus: return BinOp::Sub;
    case OpTok::Star: return BinOp::Mul;
    default: return BinOp::Div;
  }
}

// Says whether a right operand of the same kind may be flattened into the chain. a & (b & c) may,
// but a - (b - c) must keep its inner node, or it would turn into a - b - c.
bool associative(NodeKind k) { return k == NodeKind::Or || k == NodeKind::And || k == NodeKind::List; }

// An operator-precedence parser over two stacks. out_ holds the node indexes of finished operands,
// and frames_ holds open groups and operators still waiting for their right side. When run()
// returns false the error is filled in and the program may be half built, so the caller must
// discard it.
class Parser {
 public:
  Parser(std::string_view text, const QXINTL& intl, Program* program, CompileError* error)
      : lex_(text, intl), p_(program), error_(error) {}

  bool run() {
    // Tells a prefix from a binary operator: the minus in "-a" arrives while an operand is
    // expected, the one in "a - b" after one is complete. Reductions happen only in the second
    // state, which is why reduce() can pop operands without checking the stack.
    bool expect_operand = true;
    // Select may stand only at the very start of the formula, of a parenthesis or of an argument.
    // Any leaf, call or prefix operator clears the flag, so "a + select b" and "select select a"
    // are syntax errors.
    bool select_allowed = true;
    for (;;) {
      Token t;
      if (!lex_.next(&t, error_)) return false;
      if (expect_operand) {
        // Text that is empty or all blanks compiles successfully without adding a node or setting
        // the root, so users of the program must allow for a tree with no nodes.
        if (t.type == Tok::End && out_.empty() && frames_.empty()) return true;  // empty formula
        switch (t.type) {
          case Tok::Number:
          case Tok::String:
          case Tok::Date:
          case Tok::Item:
            if (!push_leaf(t)) return false;
            expect_operand = false;
            break;
          case Tok::Function:
            if (lex_.peek() == '(') {
              lex_.take();
              frames_.push_back(Frame{FrameType::Call, 0, OpTok::Colon, t.fn, out_.size(),
                                      t.offset, t.length});
              // An empty argument list has to be caught here. Left to the next round, the ')'
              // would arrive where an operand is expected and be reported as a missing operand.
              if (lex_.peek() == ')') {
                lex_.take();
                if (!finish_call()) return false;
                expect_operand = false;
              } else {
                // The continue matters: leaving by break would clear the flag again below, and
                // select could not open the first argument.
                select_allowed = true;
                continue;
              }
            } else {
              // Without parentheses the frame is opened and closed at once with no operands above
              // its base. @Now passes this way, while a function that needs arguments fails on the
              // argument count.
              frames_.push_back(Frame{FrameType::Call, 0, OpTok::Colon, t.fn, out_.size(),
                                      t.offset, t.length});
              if (!finish_call()) return false;
              expect_operand = false;
            }
            break;
          case Tok::Select:
            if (!select_allowed) return fail(QXERR_FORMULA_SYNTAX, t);
            // With the weakest strength, 0, this frame is not reduced by any following operator,
            // only at the end of its group, so "select a = 1 | b" selects by the whole condition.
            frames_.push_back(Frame{FrameType::Prefix, kSelectStrength, OpTok::Colon,
                                    {Fn::Now, 0, 0}, out_.size(), t.offset, t.length});
            break;
          case Tok::LParen:
            frames_.push_back(Frame{FrameType::Paren, 0, OpTok::Colon, {Fn::Now, 0, 0},
                                    out_.size(), t.offset, t.length});
            select_allowed = true;
            continue;
          case Tok::Op:
            if (t.op == OpTok::Minus || t.op == OpTok::Plus || t.op == OpTok::Not) {
              // Nothing is reduced before a prefix operator, since its operand is still to come.
              // The strengths then settle its reach: "!a = b" is !(a = b), and "-a:b" negates the
              // whole list a:b.
              frames_.push_back(Frame{FrameType::Prefix,
                                      t.op == OpTok::Not ? kNotStrength : kUnaryStrength, t.op,
                                      {Fn::Now, 0, 0}, out_.size(), t.offset, t.length});
              break;
            }
            return fail(QXERR_FORMULA_MISSING_OPERAND, t);
          default:
            return fail(QXERR_FORMULA_MISSING_OPERAND, t);
        }
        select_allowed = false;
        continue;
      }
      switch (t.type) {
        case Tok::Op: {
          if (t.op == OpTok::Not) return fail(QXERR_FORMULA_SYNTAX, t);
          uint8_t strength = binary_strength(t.op);
          // The >= makes equal strengths group to the left: in "a - b - c" the second minus finds
          // 5 >= 5 and reduces a - b first. In "a + b * c" the test 5 >= 6 fails, so the product
          // is built first. An open parenthesis or call stops the loop.
          while (!frames_.empty() && is_operator(frames_.back()) &&
                 frames_.back().strength >= strength)
            if (!reduce()) return false;
          frames_.push_back(Frame{FrameType::Binary, strength, t.op, {Fn::Now, 0, 0},
                                  out_.size(), t.offset, t.length});
          expect_operand = true;
          break;
        }
        case Tok::RParen: {
          if (!reduce_to_group()) return false;
          if (frames_.empty()) return fail(QXERR_FORMULA_UNMATCHED_PAREN, t);
          if (frames_.back().type == FrameType::Call) {
            if (!finish_call()) return false;
          } else {
            // A plain parenthesis leaves its value on out_ and creates no node, so extra
            // parentheses add nothing to the tree's depth.
            frames_.pop_back();
          }
          break;
        }
        case Tok::Sep:
          if (!reduce_to_group()) return false;
          // The call's frame stays on the stack and the finished argument stays on out_ above its
          // base. A separator at the top level or inside a plain parenthesis, as in "(a; b)", is a
          // syntax error.
          if (frames_.empty() || frames_.back().type != FrameType::Call)
            return fail(QXERR_FORMULA_SYNTAX, t);
          expect_operand = true;
          select_allowed = true;
          break;
        case Tok::End:
          if (!reduce_to_group()) return false;
          // Whatever is left is an unclosed group. The top frame is the innermost one, so the
          // error points at that parenthesis or function name.
          if (!frames_.empty()) {
            error_->code = QXERR_FORMULA_MISSING_PAREN;
            error_->offset = frames_.back().offset;
            error_->length = frames_.back().length;
            return false;
          }
          p_->root = out_.back();
          return true;
        default:
          return fail(QXERR_FORMULA_SYNTAX, t);
      }
    }
  }

 private:
  enum class FrameType : uint8_t { Paren, Call, Prefix, Binary };
  struct Frame {
    FrameType type;
    uint8_t strength;
    OpTok op;
    FnInfo fn;
    // Lets finish_call() find the arguments: everything above this height belongs to the call.
    std::size_t base;  // operands on the output stack when the frame was pushed
    uint32_t offset;
    uint32_t length;
  };

  static bool is_operator(const Frame& f) {
    return f.type == FrameType::Prefix || f.type == FrameType::Binary;
  }

  bool fail(QXSTATUS code, const Token& t) {
    error_->code = code;
    error_->offset = t.offset;
    error_->length = t.type == Tok::End ? 0 : t.length;
    return false;
  }
  bool fail_at(QXSTATUS code, uint32_t offset, uint32_t length) {
    error_->code = code;
    error_->offset = offset;
    error_->length = length;
    return false;
  }

  // Nodes refer to each other by index because adding a node may move the whole vector; a pointer
  // or reference held across this call would dangle.
  uint32_t add_node(Node n) {
    p_->nodes.push_back(std::move(n));
    return static_cast<uint32_t>(p_->nodes.size() - 1);
  }

  // The value goes into the program's array for its type and the node keeps only the index. Items
  // and strings share texts, and the node's kind tells them apart.
  bool push_leaf(const Token& t) {
    Node n;
    n.offset = t.offset;
    n.length = t.length;
    switch (t.type) {
      case Tok::Number:
        n.kind = NodeKind::Number;
        n.literal = static_cast<uint32_t>(p_->numbers.size());
        p_->numbers.push_back(t.number);
        break;
      case Tok::Date:
        n.kind = NodeKind::Time;
        n.literal = static_cast<uint32_t>(p_->times.size());
        p_->times.push_back(t.time);
        break;
      default:
        n.kind = t.type == Tok::Item ? NodeKind::Item : NodeKind::Text;
        n.literal = static_cast<uint32_t>(p_->texts.size());
        p_->texts.push_back(t.text);
        break;
    }
    out_.push_back(add_node(std::move(n)));
    return true;
  }

  bool check_depth(const Node& n) {
    if (n.depth <= QX_FORMULA_MAX_DEPTH) return true;
    return fail_at(QXERR_FORMULA_TOO_DEEP, n.offset, n.length);
  }

  uint16_t depth_of(uint32_t id) const { return p_->nodes[id].depth; }

  // Applies the operator frame on top to its operands.
  bool reduce() {
    // Copied, not referenced, because the pop below destroys the frame.
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.type == FrameType::Prefix) {
      uint32_t child = out_.back();
      out_.pop_back();
      Node n;
      n.kind = f.strength == kSelectStrength ? NodeKind::Select
               : f.op == OpTok::Not          ? NodeKind::Not
               : f.op == OpTok::Minus        ? NodeKind::Negate
                                             : NodeKind::Plus;
      n.offset = f.offset;
      n.length = f.length;
      n.kids.push_back(child);
      n.depth = static_cast<uint16_t>(depth_of(child) + 1);
      if (!check_depth(n)) return false;
      out_.push_back(add_node(std::move(n)));
      return true;
    }
    // The right operand was pushed last, so it comes off first; swapping these would reverse every
    // subtraction, division and comparison.
    uint32_t right = out_.back();
    out_.pop_back();
    uint32_t left = out_.back();
    out_.pop_back();
    NodeKind kind = chain_kind(f.op);
    // These kinds record their operators because one chain can mix them: "a - b + c" has three
    // kids and the ops Sub, Add, with ops[i] between kids[i] and kids[i + 1]. And, Or and List
    // need no record.
    bool ops = kind == NodeKind::Compare || kind == NodeKind::Additive ||
               kind == NodeKind::Multiplicative;
    // A chain of one operator grows in place: (a & b) & c is one node, and so is
    // (a - b) + c; only associative chains take in their right operand's children.
    uint32_t id;
    if (p_->nodes[left].kind == kind) {
      id = left;
    } else {
      Node n;
      n.kind = kind;
      n.offset = f.offset;
      n.length = f.length;
      n.kids.push_back(left);
      n.depth = static_cast<uint16_t>(depth_of(left) + 1);
      id = add_node(std::move(n));
    }
    // Taken only after add_node() may have moved the vector. No node may be added while this
    // reference is in use.
    Node& chain = p_->nodes[id];
    if (associative(kind) && p_->nodes[right].kind == kind) {
      const Node& r = p_->nodes[right];
      chain.kids.insert(chain.kids.end(), r.kids.begin(), r.kids.end());
      // The right side's children move up to be siblings, so the chain is as deep as the deeper of
      // the two, with no level added. This keeps a long "a & b & c & ..." from running into the
      // depth limit.
      chain.depth = std::max(chain.depth, r.depth);
    } else {
      chain.kids.push_back(right);
      chain.depth = std::max<uint16_t>(chain.depth, static_cast<uint16_t>(depth_of(right) + 1));
    }
    if (ops) chain.ops.push_back(bin_op(f.op));
    // Caps one node at 65535 children, counted after the new operands have joined.
    if (chain.kids.size() > 0xFFFF) return fail_at(QXERR_FORMULA_TOO_LONG, f.offset, f.length);
    if (!check_depth(chain)) return false;
    out_.push_back(id);
    return true;
  }

  // Finishes all operators of the current group and leaves the group's own frame on top, or no
  // frame at all, for the caller to examine.
  bool reduce_to_group() {
    while (!frames_.empty() && is_operator(frames_.back()))
      if (!reduce()) return false;
    return true;
  }

  // Needs the Call frame on top and pending operators already reduced, so that each argument is
  // exactly one entry on out_. With base 2 and five entries, the call has three arguments.
  bool finish_call() {
    Frame f = frames_.back();
    frames_.pop_back();
    std::size_t args = out_.size() - f.base;
    if (!arity_ok(f.fn, args)) return fail_at(QXERR_FORMULA_ARG_COUNT, f.offset, f.length);
    Node n;
    n.kind = NodeKind::Call;
    n.fn = f.fn.fn;
    n.offset = f.offset;
    n.length = f.length;
    // The arguments lie on out_ in source order, so they are copied as a block and then cut off,
    // leaving the operands of the enclosing expression untouched.
    n.kids.assign(out_.begin() + static_cast<std::ptrdiff_t>(f.base), out_.end());
    out_.resize(f.base);
    uint16_t deepest = 0;
    for (uint32_t k : n.kids) deepest = std::max(deepest, depth_of(k));
    n.depth = static_cast<uint16_t>(deepest + 1);
    // Reading kids[0] relies on the argument count checked above, which guarantees one argument
    // here. Parentheses leave no node, so an item in parentheses is still accepted.
    if (n.fn == Fn::IsAvailable && p_->nodes[n.kids[0]].kind != NodeKind::Item) {
      const Node& a = p_->nodes[n.kids[0]];
      return fail_at(QXERR_FORMULA_ARG_NOT_ITEM, a.offset, a.length);
    }
    if (!check_depth(n)) return false;
    out_.push_back(add_node(std::move(n)));
    return true;
  }

  Lexer lex_;
  Program* p_;
  CompileError* error_;
  std::vector<uint32_t> out_;
  std::vector<Frame> frames_;
};

}  // namespace

// Sets *out only on success; on failure it keeps its previous value, and *error gives the code and
// the byte range in the text. The text is only viewed while parsing, so it must stay unchanged
// until this returns.
QXSTATUS compile(std::string_view text, const QXINTL& intl, std::shared_ptr<Program>* out,
                 CompileError* error) {
  *error = CompileError();
  if (text.size() > QX_FORMULA_TEXT_MAX) {
    error->code = QXERR_FORMULA_TOO_LONG;
    // The range marks the part beyond the limit, not the whole text.
    error->offset = QX_FORMULA_TEXT_MAX;
    error->length = static_cast<uint32_t>(text.size() - QX_FORMULA_TEXT_MAX);
    return error->code;
  }
  auto program = std::make_shared<Program>();
  program->intl = intl;
  Parser parser(text, intl, program.get(), error);
  if (!parser.run()) {
    program.reset();
    return error->code;
  }
  *out = std::move(program);
  return QX_NOERROR;
}

}  // namespace formula
}  // namespace qx
