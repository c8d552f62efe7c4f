// Full-text queries: the parser of the query language (qx_fulltext.h) and the cutting of
// texts into words and of word-match texts into pieces. Documents and queries go through
// the same cutting, which is what makes a word match a superset of equality.
#include "qx_fulltext_internal.h"

#include <cstring>

namespace qx {
namespace fulltext {

// ---- Words -------------------------------------------------------------------------------

bool is_word_byte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

void text_words(std::string_view text, std::vector<std::string>* out) {
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && !is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out->push_back(formula::to_lower(text.substr(start, i - start)));
  }
}

namespace {

// A wildcard or an escape may join the words beside it or stand for bytes of them, so the
// piece before it need only begin a word and the piece after it only end one.
struct PieceCutter {
  std::vector<Piece>* out = nullptr;
  std::string word;
  bool open_left = false;

  void cut(bool open_right) {
    if (!word.empty()) {
      PieceKind kind = open_left ? (open_right ? PieceKind::Inside : PieceKind::Suffix)
                                 : (open_right ? PieceKind::Prefix : PieceKind::Whole);
      out->push_back(Piece{kind, formula::to_lower(word)});
      word.clear();
    }
    open_left = open_right;
  }
};

}  // namespace

void text_pieces(std::string_view text, std::vector<Piece>* out) {
  PieceCutter c;
  c.out = out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (is_word_byte(b)) {
      c.word.push_back(text[i]);
    } else if (b == '*' || b == '?') {
      c.cut(true);
    } else if (b == '\\') {
      // Before a letter the backslash is either an escape (the letter joins the word) or a
      // byte of the text (it separates): both leave the two sides open. Before anything else
      // both readings separate.
      bool joins = i + 1 < text.size() && is_word_byte(static_cast<unsigned char>(text[i + 1]));
      c.cut(joins);
      if (!joins && i + 1 < text.size()) ++i;
    } else {
      c.cut(false);
    }
  }
  c.cut(false);
}

// ---- Parser ------------------------------------------------------------------------------

namespace {

struct Failure {
  QXSTATUS status;
};

class Parser {
 public:
  Parser(std::string_view s, const QXINTL& intl) : s_(s), intl_(intl) {}

  std::unique_ptr<Query> parse() {
    std::unique_ptr<Query> q = disjunction(0);
    blanks();
    if (i_ < s_.size()) fail_at_here();
    return q;
  }

 private:
  [[noreturn]] static void fail(QXSTATUS status) { throw Failure{status}; }

  // What stands where the query went wrong tells a formula form from a plain mistake.
  [[noreturn]] void fail_at_here() {
    char c = i_ < s_.size() ? s_[i_] : '\0';
    if (c == '@' || c == '+' || c == '*' || c == '/' || c == '-' || c == ':' || c == '[')
      fail(QXERR_FT_QUERY_UNSUPPORTED);
    fail(QXERR_FT_QUERY_SYNTAX);
  }

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }

  bool eat(char c) {
    blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  char peek() {
    blanks();
    return i_ < s_.size() ? s_[i_] : '\0';
  }

  static std::unique_ptr<Query> chain(Query::Kind kind, std::vector<std::unique_ptr<Query>> kids) {
    if (kids.size() == 1) return std::move(kids[0]);
    auto q = std::make_unique<Query>();
    q->kind = kind;
    q->kids = std::move(kids);
    return q;
  }

  std::unique_ptr<Query> disjunction(unsigned depth) {
    std::vector<std::unique_ptr<Query>> kids;
    kids.push_back(conjunction(depth));
    while (eat('|')) kids.push_back(conjunction(depth));
    return chain(Query::Kind::Or, std::move(kids));
  }

  std::unique_ptr<Query> conjunction(unsigned depth) {
    std::vector<std::unique_ptr<Query>> kids;
    kids.push_back(negation(depth));
    while (eat('&')) kids.push_back(negation(depth));
    return chain(Query::Kind::And, std::move(kids));
  }

  std::unique_ptr<Query> negation(unsigned depth) {
    if (depth >= QX_FORMULA_MAX_DEPTH) fail(QXERR_FT_QUERY_TOO_COMPLEX);
    char c = peek();
    if (c == '!' && !(i_ + 1 < s_.size() && s_[i_ + 1] == '=')) {
      ++i_;
      auto q = std::make_unique<Query>();
      q->kind = Query::Kind::Not;
      q->kids.push_back(negation(depth + 1));
      return q;
    }
    if (c == '(') {
      ++i_;
      std::unique_ptr<Query> q = disjunction(depth + 1);
      if (!eat(')')) fail_at_here();
      return q;
    }
    if (c == '[') return comparison();
    fail_at_here();
  }

  std::unique_ptr<Query> comparison() {
    ++i_;  // '['
    std::size_t close = i_;
    while (close < s_.size() && s_[close] != ']' && s_[close] != '[') ++close;
    if (close >= s_.size() || s_[close] != ']' || close == i_ ||
        close - i_ > QX_ITEM_NAME_MAX)
      fail(QXERR_FT_QUERY_SYNTAX);
    auto q = std::make_unique<Query>();
    q->item.assign(s_.data() + i_, close - i_);
    i_ = close + 1;
    q->op = comparison_operator();
    value(q.get());
    return q;
  }

  formula::BinOp comparison_operator() {
    using formula::BinOp;
    blanks();
    auto next = [&](const char* op) {
      std::size_t n = std::strlen(op);
      if (s_.compare(i_, n, op) != 0) return false;
      i_ += n;
      return true;
    };
    if (next("!=") || next("<>")) return BinOp::Ne;
    if (next("<=")) return BinOp::Le;
    if (next(">=")) return BinOp::Ge;
    if (next("=")) return BinOp::Eq;
    if (next("<")) return BinOp::Lt;
    if (next(">")) return BinOp::Gt;
    fail_at_here();
  }

  void value(Query* q) {
    char c = peek();
    if (c == '"') {
      q->value.kind = formula::Kind::Text;
      do {
        blanks();
        if (i_ >= s_.size() || s_[i_] != '"') fail(QXERR_FT_QUERY_SYNTAX);
        q->value.texts.push_back(text());
      } while (eat(':'));
      return;
    }
    if (c == '(') fail(QXERR_FT_QUERY_UNSUPPORTED);  // arithmetic
    if (!(c == '-' || c == '+' || c == '.' || (c >= '0' && c <= '9'))) fail_at_here();
    bool negative = false, signed_value = false;
    while (i_ < s_.size() && (s_[i_] == '-' || s_[i_] == '+')) {
      negative = negative != (s_[i_] == '-');
      signed_value = true;
      ++i_;
    }
    // A number or a bare date-time runs to the next operator of the query.
    std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != ')' && s_[i_] != '&' && s_[i_] != '|') ++i_;
    std::size_t end = i_;
    while (end > start && (s_[end - 1] == ' ' || s_[end - 1] == '\t' || s_[end - 1] == '\r' ||
                           s_[end - 1] == '\n'))
      --end;
    std::string_view literal = s_.substr(start, end - start);
    double number = 0;
    QXTIME time{};
    if (!literal.empty() && literal[0] != '+' && literal[0] != '-' &&
        formula::parse_number(literal, &number)) {
      q->value = formula::Value::number(negative ? -number : number);
    } else if (!signed_value && !literal.empty() && formula::parse_time(literal, intl_, &time)) {
      q->value = formula::Value::time(time);
    } else {
      for (char b : literal)
        if (b == '@' || b == '+' || b == '*' || b == '[' || b == '(')
          fail(QXERR_FT_QUERY_UNSUPPORTED);
      fail(QXERR_FT_QUERY_SYNTAX);
    }
  }

  // A quoted text without its quotes and with its escapes resolved.
  std::string text() {
    ++i_;
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\') {
        if (++i_ >= s_.size()) break;
      }
      out.push_back(s_[i_++]);
    }
    if (i_ >= s_.size()) fail(QXERR_FT_QUERY_SYNTAX);
    ++i_;
    return out;
  }

  std::string_view s_;
  const QXINTL& intl_;
  std::size_t i_ = 0;
};

}  // namespace

QXSTATUS parse_query(std::string_view text, const QXINTL& intl, std::unique_ptr<Query>* out) {
  if (text.size() > QX_FT_QUERY_MAX) return QXERR_FT_QUERY_TOO_COMPLEX;
  try {
    *out = Parser(text, intl).parse();
  } catch (const Failure& f) {
    return f.status;
  }
  return QX_NOERROR;
}

}  // namespace fulltext
}  // namespace qx
