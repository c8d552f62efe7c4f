// Formula evaluator: operators and functions over values (see qx_formula.h for the rules).
// The tree is at most QX_FORMULA_MAX_DEPTH deep, so the recursion here is bounded; values
// are held to QX_FORMULA_VALUE_MAX and the whole evaluation to a work budget, so no formula
// can make an evaluation take unbounded memory or time.
#include "qx_formula_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_set>

namespace qx {
namespace formula {
namespace {

// Simple steps (a node, an element, a matcher step, 64 bytes of text) one evaluation may
// take: far beyond any formula of a design or a query, small enough to end in a fraction of
// a second even in an unoptimised build.
constexpr uint64_t kWorkLimit = 10000000;
// Element counts and text lengths are written as 16-bit words when a result is encoded, so both
// limits are 65535.
constexpr std::size_t kMaxElements = 0xFFFF;
constexpr std::size_t kMaxText = 0xFFFF;

// Thrown from any depth when a limit is passed, and turned into a status by evaluate. The
// functions in between need no error checks of their own.
struct Limit {
  QXSTATUS status;
};

// Turns the sign of a three-way comparison into the answer for one operator, so each pair of kinds
// has to supply just one ordering.
bool apply(int c, BinOp op) {
  switch (op) {
    case BinOp::Eq: return c == 0;
    case BinOp::Ne: return c != 0;
    case BinOp::Lt: return c < 0;
    case BinOp::Le: return c <= 0;
    case BinOp::Gt: return c > 0;
    case BinOp::Ge: return c >= 0;
    default: return false;
  }
}

// Returns the sign and not a difference, so large operands cannot overflow the int.
int order(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }
int order(int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

bool has_date(const QXTIME& t) { return t.day != QX_TIME_NO_DATE; }
bool has_clock(const QXTIME& t) { return t.ticks != QX_TIME_NO_TICKS; }
// Drops the part of a second, and counts a missing time of day as midnight.
int64_t seconds_of_day(const QXTIME& t) { return has_clock(t) ? t.ticks / QX_TICKS_PER_SECOND : 0; }

// Times compare to the whole second, by the parts both have; a date alone and a time alone
// share none, and then only the comparisons that allow equality hold.
bool compare_times(const QXTIME& x, const QXTIME& y, BinOp op) {
  bool xd = has_date(x), yd = has_date(y), xt = has_clock(x), yt = has_clock(y);
  // One side is a date alone and the other a time alone, so there is no common part to compare.
  if ((xd && !xt && yt && !yd) || (yd && !yt && xt && !xd))
    return op == BinOp::Eq || op == BinOp::Le || op == BinOp::Ge;
  int c;
  if (xd && yd) {
    // The day decides first. The time of day is looked at only if both have one, so a date alone
    // equals any time on that day: day 10 against day 10 at 15:00 gives 0.
    c = order(static_cast<int64_t>(x.day), static_cast<int64_t>(y.day));
    if (c == 0 && xt && yt) c = order(seconds_of_day(x), seconds_of_day(y));
  } else {
    // At least one side has no date, so any date on the other is ignored: 09:00 equals 09:00 on
    // whatever day.
    c = order(seconds_of_day(x), seconds_of_day(y));
  }
  return apply(c, op);
}

// The engine's reading of a text (see engine_text); the text itself when it holds no line
// break, so the common case copies nothing.
std::string_view as_read(const std::string& text, std::string* buffer) {
  // The view returned points into text or into *buffer, so both must outlive it and stay unchanged
  // while it is in use.
  if (text.find('\0') == std::string::npos) return text;
  *buffer = engine_text(text);
  return *buffer;
}

bool finite_value(double d, Value* out) {
  // On an infinity or a NaN *out is left alone. Callers start with an empty value, so such a
  // result reads as none.
  if (!std::isfinite(d)) return false;
  *out = Value::number(d);
  return true;
}

class Evaluator {
 public:
  Evaluator(const Program& p, Source* source, State* state)
      : p_(p), source_(source), state_(state) {}

  // Each kind of node has a function of its own, kept out of line: a formula nested
  // QX_FORMULA_MAX_DEPTH deep then needs only the few frames of one path per level.
  Value eval(uint32_t id) {
    // Charged on entry, so even a node whose value is tiny or missing uses up budget.
    charge(1);
    const Node& n = p_.nodes[id];
    switch (n.kind) {
      case NodeKind::Number: return Value::number(p_.numbers[n.literal]);
      case NodeKind::Text: return Value::text(p_.texts[n.literal]);
      case NodeKind::Time: return Value::time(p_.times[n.literal]);
      case NodeKind::Item: return item(n);
      case NodeKind::Select: return eval(n.kids[0]);
      case NodeKind::Negate:
      case NodeKind::Plus:
      case NodeKind::Not: return unary(n);
      case NodeKind::Or:
      case NodeKind::And: return logic(n);
      case NodeKind::List: return list(n);
      case NodeKind::Compare: return comparison(n);
      case NodeKind::Additive:
      case NodeKind::Multiplicative: return arithmetic_chain(n);
      case NodeKind::Call: return call(n);
    }
    return Value();
  }

 private:
#if defined(__GNUC__)
#  define QX_OUT_OF_LINE __attribute__((noinline))
#else
#  define QX_OUT_OF_LINE
#endif

  QX_OUT_OF_LINE Value item(const Node& n) {
    // Without a note an item reads as none, the same as an item that is missing.
    if (!source_) return Value();
    Value v = source_->item(p_.texts[n.literal]);
    // Items come from outside the evaluator and do not pass through call, so their size is held to
    // the limits here.
    check(v);
    return v;
  }

  QX_OUT_OF_LINE Value unary(const Node& n) {
    Value v = eval(n.kids[0]);
    // Not works on the truth of the value as it stands, before the conversion to numbers that the
    // two signs need.
    if (n.kind == NodeKind::Not) return Value::boolean(!is_true(v));
    v = to_numbers(v);  // a text that reads as a number, as in arithmetic
    if (n.kind == NodeKind::Negate)
      for (double& d : v.numbers) d = -d;
    return v;
  }

  // Sides after the deciding one are not evaluated, so a random number there does not move the
  // sequence on. If no side decides, Or gives false and And gives true.
  QX_OUT_OF_LINE Value logic(const Node& n) {
    bool any = n.kind == NodeKind::Or;  // | stops at the first true side, & at the first false
    for (uint32_t k : n.kids)
      if (is_true(eval(k)) == any) return Value::boolean(any);
    return Value::boolean(!any);
  }

  // The limits are kept while a list grows; checking the whole list at each step would make
  // a long literal list cost its square.
  QX_OUT_OF_LINE Value list(const Node& n) {
    Value acc = eval(n.kids[0]);
    // A running sum of all parts, including those that join drops because the kinds differ. It can
    // therefore exceed the size of acc but does not fall short of it.
    std::size_t bytes = bytes_of(acc);
    for (std::size_t i = 1; i < n.kids.size(); ++i) {
      Value v = eval(n.kids[i]);
      bytes += bytes_of(v);
      join(&acc, std::move(v));
      too_large_if(acc.size() > kMaxElements || bytes > QX_FORMULA_VALUE_MAX);
    }
    return acc;
  }

  QX_OUT_OF_LINE Value comparison(const Node& n) {
    Value acc = eval(n.kids[0]);
    // Works from left to right, with ops[i - 1] standing between kids i - 1 and i. In a < b < c
    // the truth value of a < b is what gets compared with c.
    for (std::size_t i = 1; i < n.kids.size(); ++i)
      acc = Value::boolean(compare(acc, eval(n.kids[i]), n.ops[i - 1]));
    return acc;
  }

  QX_OUT_OF_LINE Value arithmetic_chain(const Node& n) {
    Value acc = eval(n.kids[0]);
    for (std::size_t i = 1; i < n.kids.size(); ++i) {
      // Groups from the left: 10 - 4 - 3 is (10 - 4) - 3 = 3. Checking at every step stops a long
      // chain of joined texts as soon as it grows too large.
      acc = arithmetic(n.ops[i - 1], acc, eval(n.kids[i]));
      check(acc);
    }
    return acc;
  }

  // Sends the call to one of four groups and checks whatever comes back. A function added to a
  // group gets the limits from here, but one that loops over pairs or builds long texts should
  // charge that work itself.
  QX_OUT_OF_LINE Value call(const Node& n) {
    Value v;
    switch (n.fn) {
      case Fn::Abs: case Fn::Trunc: case Fn::Sign: case Fn::Sqrt: case Fn::Log10: case Fn::Ln:
      case Fn::Exp: case Fn::Acos: case Fn::Asin: case Fn::Atan: case Fn::Cos: case Fn::Sin:
      case Fn::Tan: case Fn::Atan2: case Fn::Power: case Fn::Round: case Fn::Mod:
      case Fn::Rand: case Fn::Pi:
        v = numeric_function(n);
        break;
      case Fn::Now: case Fn::DatePart: case Fn::TimePart: case Fn::Date: case Fn::Time:
      case Fn::Year: case Fn::Month: case Fn::Day: case Fn::Hour: case Fn::Minute:
      case Fn::Second: case Fn::Weekday: case Fn::ToTime:
        v = time_function(n);
        break;
      case Fn::ToText: case Fn::ToNumber: case Fn::RTrim: case Fn::Left: case Fn::Right:
      case Fn::Lower: case Fn::Upper: case Fn::Repeat: case Fn::Soundex: case Fn::Replace:
      case Fn::Char: case Fn::Length:
        v = text_function(n);
        break;
      default:
        // Functions not named above land here, so a new numeric, time or text function must be
        // added to its list or it will return none.
        v = other_function(n);
        break;
    }
    check(v);
    return v;
  }
  void charge(uint64_t n) {
    // The sum is taken before the test, so an evaluation may use exactly the limit and fails on
    // the first step beyond it.
    work_ += n;
    if (work_ > kWorkLimit) throw Limit{QXERR_FORMULA_TOO_MUCH_WORK};
  }

  static std::size_t bytes_of(const Value& v) {
    // Numbers and times take 8 bytes each. A text takes its length plus 2 for its length word, so
    // "ab" and "c" count as 4 + 3 = 7.
    if (v.kind != Kind::Text) return v.size() * 8;
    std::size_t bytes = 0;
    for (const std::string& t : v.texts) bytes += t.size() + 2;
    return bytes;
  }

  // Holds every value to the limits, and charges its size to the work done.
  void check(const Value& v) {
    std::size_t n = v.size();
    if (n > kMaxElements) throw Limit{QXERR_FORMULA_VALUE_TOO_LARGE};
    for (const std::string& t : v.texts)
      if (t.size() > kMaxText) throw Limit{QXERR_FORMULA_VALUE_TOO_LARGE};
    std::size_t bytes = bytes_of(v);
    if (bytes > QX_FORMULA_VALUE_MAX) throw Limit{QXERR_FORMULA_VALUE_TOO_LARGE};
    // Large values cost more than small ones: 1000 numbers are charged 1000 + 8000 / 64 = 1125
    // steps.
    charge(n + bytes / 64);
  }

  static void too_large_if(bool b) {
    if (b) throw Limit{QXERR_FORMULA_VALUE_TOO_LARGE};
  }

  // ---- Conversions between kinds: text that reads as a number or a time counts as one, so
  // loosely typed items behave as the engine's reading of them does.

  static Value to_numbers(const Value& v, bool convert_texts = true) {
    // Texts that do not read as numbers are dropped one by one, so "1", "x", "3" become 1 and 3. A
    // time, or a text value with no number in it, gives none.
    if (v.kind == Kind::Number) return v;
    Value out;
    if (v.kind == Kind::Text && convert_texts) {
      for (const std::string& t : v.texts) {
        double d;
        if (parse_number(t, &d)) out.numbers.push_back(d);
      }
      if (!out.numbers.empty()) out.kind = Kind::Number;
    }
    return out;
  }

  Value to_times(const Value& v) const {
    // Works like to_numbers but reads dates by the settings stored with the program, which is why
    // it cannot be static.
    if (v.kind == Kind::Time) return v;
    Value out;
    if (v.kind == Kind::Text) {
      for (const std::string& t : v.texts) {
        QXTIME time;
        if (parse_time(t, p_.intl, &time)) out.times.push_back(time);
      }
      if (!out.times.empty()) out.kind = Kind::Time;
    }
    return out;
  }

  static Value to_texts(const Value& v) {
    if (v.kind == Kind::Text || v.kind == Kind::None) return v;
    Value out;
    out.kind = Kind::Text;
    if (v.kind == Kind::Number)
      for (double d : v.numbers) out.texts.push_back(number_text(d));
    else
      for (const QXTIME& t : v.times) out.texts.push_back(format_time(t));
    return out;
  }

  std::optional<double> first_number(uint32_t kid) {
    Value v = to_numbers(eval(kid));
    // Takes the first element that converts, so the list "x", "5" gives 5. No value at all means
    // the argument is missing or holds no number, and callers must test for that.
    if (v.none()) return std::nullopt;
    return v.numbers[0];
  }

  // ---- Operators

  static void join(Value* acc, Value v) {
    // Adding none leaves the list as it was, and a missing first part lets the next one take its
    // place.
    if (v.none()) return;
    if (acc->none()) {
      *acc = std::move(v);
      return;
    }
    // A value holds elements of one kind, so mixing kinds has no list form and gives none.
    if (acc->kind != v.kind) {
      *acc = Value();
      return;
    }
    switch (v.kind) {
      case Kind::Number: acc->numbers.insert(acc->numbers.end(), v.numbers.begin(), v.numbers.end()); break;
      case Kind::Time: acc->times.insert(acc->times.end(), v.times.begin(), v.times.end()); break;
      case Kind::Text:
        // Tested before anything is moved, so the vector does not grow past the limit first.
        too_large_if(acc->texts.size() + v.texts.size() > kMaxElements);
        for (std::string& t : v.texts) acc->texts.push_back(std::move(t));
        break;
      case Kind::None: break;
    }
  }

  bool compare(const Value& a, const Value& b, BinOp op) {
    // A missing value is unequal to everything, another missing value included, and every other
    // comparison with it is false.
    if (a.none() || b.none()) return op == BinOp::Ne;
    if (a.kind == Kind::Number && b.kind == Kind::Number)
      return apply(order(a.numbers[0], b.numbers[0]), op);
    if (a.kind == Kind::Text && b.kind == Kind::Text) {
      if (a.texts.size() > 1 || b.texts.size() > 1) return compare_lists(a.texts, b.texts, op);
      // The comparison may read both texts to the end, so its cost depends on their length.
      charge((a.texts[0].size() + b.texts[0].size()) / 64);
      std::string x, y;
      return apply(compare_texts(as_read(a.texts[0], &x), as_read(b.texts[0], &y)), op);
    }
    if ((a.kind == Kind::Number && b.kind == Kind::Text) ||
        (a.kind == Kind::Text && b.kind == Kind::Number)) {
      double x, y;
      if (a.kind == Kind::Number) {
        // x stays the left operand and y the right one whichever of them was the text, so < and >
        // keep their direction. A text that is no number satisfies just the unequal test: 5 <>
        // "abc" holds and 5 < "abc" does not.
        x = a.numbers[0];
        if (!parse_number(b.texts[0], &y)) return op == BinOp::Ne;
      } else {
        y = b.numbers[0];
        if (!parse_number(a.texts[0], &x)) return op == BinOp::Ne;
      }
      return apply(order(x, y), op);
    }
    if (a.kind == Kind::Time && b.kind == Kind::Time)
      return compare_times(a.times[0], b.times[0], op);
    if (a.kind == Kind::Time && b.kind == Kind::Text) {
      QXTIME y;
      // A text that does not read as a time is unequal to every time and neither before nor after
      // it.
      if (!parse_time(b.texts[0], p_.intl, &y)) return op == BinOp::Ne;
      return compare_times(a.times[0], y, op);
    }
    if (a.kind == Kind::Text && b.kind == Kind::Time) {
      QXTIME x;
      if (!parse_time(a.texts[0], p_.intl, &x)) return op == BinOp::Ne;
      return compare_times(x, b.times[0], op);
    }
    return op == BinOp::Ne;  // a number against a time has no common measure
  }

  // Multi-value texts compare as whole lists, as the engine compares their joined text.
  bool compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b,
                     BinOp op) {
    // The first differing pair decides. If the shared part is equal the longer list is the
    // greater, so "a", "b" comes after "a".
    std::size_t n = std::min(a.size(), b.size());
    int c = 0;
    for (std::size_t i = 0; i < n && c == 0; ++i) {
      charge(1 + (a[i].size() + b[i].size()) / 64);
      std::string xb, yb;
      std::string_view x = as_read(a[i], &xb), y = as_read(b[i], &yb);
      // Equality needs no order, so those two operators just test whether the texts are the same;
      // the 1 here means different, not greater.
      c = op == BinOp::Eq || op == BinOp::Ne ? (x == y ? 0 : 1) : compare_texts(x, y);
    }
    if (c == 0) c = order(static_cast<int64_t>(a.size()), static_cast<int64_t>(b.size()));
    return apply(c, op);
  }

  static Value shift(QXTIME t, double n) {
    // Fractions are dropped towards zero: 1.9 moves by 1 and -1.9 by -1.
    double whole = std::trunc(n);
    // Has to come before the cast, since converting a double outside the int32_t range is
    // undefined. Such a shift gives none.
    if (whole > INT32_MAX || whole < INT32_MIN) return Value();
    int32_t k = static_cast<int32_t>(whole);
    // A date alone moves by days, anything with a time of day by seconds.
    QXSTATUS st = has_date(t) && !has_clock(t) ? QxTimeAdjust(&t, 0, 0, 0, k, 0, 0)
                                              : QxTimeAdjust(&t, k, 0, 0, 0, 0, 0);
    return st == QX_NOERROR ? Value::time(t) : Value();
  }

  static Value difference(const QXTIME& x, const QXTIME& y) {
    // With a date on both sides the result is whole seconds: day 101 at 01:00 minus day 100 at
    // 23:00 is 86400 + 3600 - 82800 = 7200. The 64-bit arithmetic matters, as about 24855 days of
    // seconds already fill 32 bits.
    if (has_date(x) && has_date(y)) {
      int64_t d = (static_cast<int64_t>(x.day) - static_cast<int64_t>(y.day)) * 86400;
      return Value::number(static_cast<double>(d + seconds_of_day(x) - seconds_of_day(y)));
    }
    // At least one side has no date, so just the times of day are subtracted. A date alone against
    // a time alone gives none.
    if (has_clock(x) && has_clock(y))
      return Value::number(static_cast<double>(seconds_of_day(x) - seconds_of_day(y)));
    return Value();
  }

  // Works on the first element of each side. Pairs of kinds without a case below, division by zero
  // and results that are not finite leave out as none, whereas a joined text over the limit ends
  // the whole evaluation.
  static Value arithmetic(BinOp op, const Value& left, const Value& right) {
    Value out;
    if (op == BinOp::Add) {
      // CONCAT takes a missing text as the empty one.
      if (left.none() && right.kind == Kind::Text) return Value::text(right.texts[0]);
      if (right.none() && left.kind == Kind::Text) return Value::text(left.texts[0]);
    }
    if (left.none() || right.none()) return out;
    // A text that reads as a number counts as that number against a number or a text (a
    // number field holding a text item is a number to the engine); + of two texts still
    // joins them, and a text against a time has no common measure.
    Value a = left, b = right;
    // Decided before any conversion, because "1" + "2" has to give "12" and converting first would
    // give 3.
    bool join = op == BinOp::Add && a.kind == Kind::Text && b.kind == Kind::Text;
    if (!join && a.kind != Kind::Time && b.kind != Kind::Time) {
      // "4" * 2 becomes 8 here, while "a" * 2 has no number on its left and gives none.
      a = to_numbers(a);
      b = to_numbers(b);
      if (a.none() || b.none()) return out;
    }
    Kind x = a.kind, y = b.kind;
    switch (op) {
      case BinOp::Add:
        if (x == Kind::Number && y == Kind::Number)
          finite_value(a.numbers[0] + b.numbers[0], &out);
        else if (x == Kind::Text && y == Kind::Text) {
          // The length is tested before the joined text is built.
          too_large_if(a.texts[0].size() + b.texts[0].size() > kMaxText);
          out = Value::text(a.texts[0] + b.texts[0]);
        } else if (x == Kind::Time && y == Kind::Number)
          out = shift(a.times[0], b.numbers[0]);
        else if (x == Kind::Number && y == Kind::Time)
          out = shift(b.times[0], a.numbers[0]);
        break;
      case BinOp::Sub:
        if (x == Kind::Number && y == Kind::Number)
          finite_value(a.numbers[0] - b.numbers[0], &out);
        else if (x == Kind::Time && y == Kind::Number)
          out = shift(a.times[0], -b.numbers[0]);
        else if (x == Kind::Number && y == Kind::Time)  // the engine's n - date subtracts too
          out = shift(b.times[0], -a.numbers[0]);
        else if (x == Kind::Time && y == Kind::Time)
          out = difference(a.times[0], b.times[0]);
        break;
      case BinOp::Mul:
        if (x == Kind::Number && y == Kind::Number)
          finite_value(a.numbers[0] * b.numbers[0], &out);
        break;
      case BinOp::Div:
        // Zero is ruled out before dividing; a quotient that overflows is caught by finite_value.
        if (x == Kind::Number && y == Kind::Number && b.numbers[0] != 0.0)
          finite_value(a.numbers[0] / b.numbers[0], &out);
        break;
      default:
        break;
    }
    return out;
  }

  // ---- Functions

  template <class F>
  static Value map_numbers(const Value& v, F f) {
    Value out;
    // Elements for which f has no finite result are left out, so the list can get shorter and
    // positions may shift: the square roots of 4, -1, 9 are 2 and 3.
    for (double d : v.numbers) {
      std::optional<double> r = f(d);
      if (r && std::isfinite(*r)) out.numbers.push_back(*r);
    }
    if (!out.numbers.empty()) out.kind = Kind::Number;
    return out;
  }

  template <class F>
  static Value map_texts(const Value& v, F f) {
    Value out;
    for (const std::string& t : v.texts) {
      std::optional<std::string> r = f(t);
      if (r) {
        // Looks at each text as it is made. The total over all elements is checked later, in call.
        too_large_if(r->size() > kMaxText);
        out.texts.push_back(std::move(*r));
      }
    }
    if (!out.texts.empty()) out.kind = Kind::Text;
    return out;
  }

  // A part of each time; the parts a time lacks read as absent.
  Value time_part(uint32_t kid, int32_t QXTIMEPARTS::*field) {
    Value v = to_times(eval(kid));
    // The pointer to a member picks which part to read, so one function serves year to second.
    // Each time gives one number or is skipped.
    Value out;
    for (const QXTIME& t : v.times) {
      QXTIMEPARTS parts{};
      parts.time = t;
      if (QxTimeToParts(&parts) != QX_NOERROR) continue;
      int32_t x = parts.*field;
      // Decided from the time itself and not from the part's value: the hour of a date alone is
      // left out, not returned as some filler number.
      bool absent = (field == &QXTIMEPARTS::year || field == &QXTIMEPARTS::month ||
                     field == &QXTIMEPARTS::day || field == &QXTIMEPARTS::weekday)
                        ? !has_date(t)
                        : !has_clock(t);
      if (!absent) out.numbers.push_back(x);
    }
    if (!out.numbers.empty()) out.kind = Kind::Number;
    return out;
  }

  Value now() {
    // The clock is read once per evaluation, so every use in one formula sees the same time. A
    // failed read is not remembered and is tried again at the next use.
    if (!have_now_) {
      if (QxTimeNow(&now_) != QX_NOERROR) return Value();
      have_now_ = true;
    }
    return Value::time(now_);
  }

  // Builds a date or a time of day from three numbers. They are evaluated in order, and the first
  // that is missing or out of bounds ends it with none.
  Value make_time(const Node& n, bool date) {
    int32_t f[3];
    for (int i = 0; i < 3; ++i) {
      std::optional<double> d = first_number(n.kids[i]);
      // The bound keeps the cast below in range and turns away absurd values early; what remains
      // is judged by QxTimeFromParts.
      if (!d || std::fabs(*d) > 1e6) return Value();
      f[i] = static_cast<int32_t>(std::trunc(*d));
    }
    QXTIMEPARTS parts{};
    if (date) {
      parts.year = f[0];
      parts.month = f[1];
      parts.day = f[2];
      // Setting every part of the clock to -1 asks for a date without a time of day.
      parts.hour = parts.minute = parts.second = parts.hundredths = -1;
    } else {
      parts.hour = f[0];
      parts.minute = f[1];
      parts.second = f[2];
    }
    if (QxTimeFromParts(&parts) != QX_NOERROR) return Value();
    return Value::time(parts.time);
  }

  Value member(const Node& n) {
    Value v = eval(n.kids[0]);
    Value list = eval(n.kids[1]);
    if (v.none() || list.none()) return Value::boolean(false);
    if (v.kind == Kind::Text && list.kind == Kind::Text) {
      // The set makes the cost grow with the sum of both lengths instead of their product. Texts
      // match exactly here, without the conversions that compare makes for mixed kinds.
      std::unordered_set<std::string> set;
      for (const std::string& t : list.texts) set.insert(engine_text(t));
      charge(list.texts.size() + v.texts.size());
      // Every element of the first value must be in the list: "a", "b" is in "a", "b", "c", but
      // "a", "d" is not.
      for (const std::string& t : v.texts)
        if (!set.count(engine_text(t))) return Value::boolean(false);
      return Value::boolean(true);
    }
    for (std::size_t i = 0; i < v.size(); ++i) {
      Value x = element(v, i);
      bool found = false;
      for (std::size_t j = 0; j < list.size() && !found; ++j) {
        // The two loops can make up to 65535 * 65535 comparisons, far over the budget, so each one
        // is charged.
        charge(1);
        // Goes through compare, so the number 5 is found in a list holding the text "5".
        found = compare(x, element(list, j), BinOp::Eq);
      }
      if (!found) return Value::boolean(false);
    }
    return Value::boolean(true);
  }

  // Cuts out one element as a value of its own, since compare would otherwise look at the first
  // element or at whole lists. i must be below v.size().
  static Value element(const Value& v, std::size_t i) {
    switch (v.kind) {
      case Kind::Number: return Value::number(v.numbers[i]);
      case Kind::Text: return Value::text(v.texts[i]);
      case Kind::Time: return Value::time(v.times[i]);
      case Kind::None: break;
    }
    return Value();
  }

  Value like(const Node& n) {
    Value s = to_texts(eval(n.kids[0]));
    Value p = to_texts(eval(n.kids[1]));
    unsigned char escape = '\\';  // the engine's default when LIKE has no ESCAPE
    if (n.kids.size() == 3) {
      Value e = to_texts(eval(n.kids[2]));
      if (e.none()) return Value::boolean(false);
      // Only the first byte of the escape text counts, and an empty text passes 0 to the matcher.
      escape = e.texts[0].empty() ? 0 : static_cast<unsigned char>(e.texts[0][0]);
    }
    if (s.none() || p.none()) return Value::boolean(false);
    // '_' takes one byte of a line break, as the engine's matcher does on its CR LF.
    std::string pattern = engine_text(p.texts[0]);
    // One matching text is enough, and just the first text of the pattern value is used.
    for (const std::string& t : s.texts) {
      uint64_t steps = 0;
      // Cannot wrap round, because charge throws as soon as work_ passes the limit. The matcher
      // gets what is left as its own bound, and charging its steps afterwards raises the error if
      // it went over.
      uint64_t room = kWorkLimit - work_;
      // The namespace is spelled out because the method of the same name would hide the function.
      bool m = formula::like(engine_text(t), pattern, escape, &steps, room);
      charge(steps);
      if (m) return Value::boolean(true);
    }
    return Value::boolean(false);
  }

  Value replace(const Node& n) {
    auto text_or_empty = [&](uint32_t kid) {
      Value v = to_texts(eval(kid));
      return v.none() ? Value::text(std::string()) : v;
    };
    // On the engine's reading of the texts, so a CR or an LF alone finds its half of a
    // line break.
    Value s = text_or_empty(n.kids[0]);
    // A missing search or replacement text counts as empty, so a missing replacement removes the
    // matches. Of a list, just the first text is used.
    std::string from = engine_text(text_or_empty(n.kids[1]).texts[0]);
    std::string to = engine_text(text_or_empty(n.kids[2]).texts[0]);
    return map_texts(s, [&](const std::string& stored) -> std::optional<std::string> {
      std::string t = engine_text(stored);
      // An empty search text is found at the same place over and over without moving on, so the
      // loop below would not end by itself.
      if (from.empty()) return t;
      // Searching can compare every place of t with most of `from`.
      charge(t.size() * std::min(from.size(), t.size()) / 64);
      std::string r;
      std::size_t at = 0;
      // The search goes on behind each match, in the text being read and not in the result.
      // Replacing "aa" by "b" in "aaa" gives "ba", and the inserted text is not searched again.
      for (std::size_t hit; (hit = t.find(from, at)) != std::string::npos; at = hit + from.size()) {
        r.append(t, at, hit - at);
        r.append(to);
        // Tested after each match, since a short text with many matches and a long replacement
        // would otherwise grow far past the limit before the end.
        too_large_if(r.size() > kMaxText);
      }
      r.append(t, at, std::string::npos);
      charge((t.size() + r.size()) / 64);
      return r;
    });
  }

  // The value of argument i of a call, as it is, as numbers, or as texts.
  Value arg_of(const Node& n, std::size_t i) { return eval(n.kids[i]); }
  Value numbers_of(const Node& n, std::size_t i) { return to_numbers(eval(n.kids[i])); }
  Value texts_of(const Node& n, std::size_t i) { return to_texts(eval(n.kids[i])); }

  // Functions mapped over numbers_of work on each element and drop those without a result. Those
  // that use first_number take one number from that argument and give none if it is missing.
  QX_OUT_OF_LINE Value numeric_function(const Node& n) {
    const auto& k = n.kids;
    switch (n.fn) {
      case Fn::Pi: return Value::number(3.14159265358979);
      case Fn::Abs: return map_numbers(numbers_of(n, 0), [](double d) { return std::fabs(d); });
      case Fn::Trunc: return map_numbers(numbers_of(n, 0), [](double d) { return std::trunc(d); });
      case Fn::Sign:
        return map_numbers(numbers_of(n, 0), [](double d) { return d > 0 ? 1.0 : d < 0 ? -1.0 : 0.0; });
      case Fn::Sqrt:
        return map_numbers(numbers_of(n, 0), [](double d) -> std::optional<double> {
          // Outside its domain a function gives no value, so a NaN does not get into a list; the
          // logarithms and the arc functions do the same.
          if (d < 0) return std::nullopt;
          return std::sqrt(d);
        });
      case Fn::Log10:
      case Fn::Ln: {
        bool ten = n.fn == Fn::Log10;
        return map_numbers(numbers_of(n, 0), [ten](double d) -> std::optional<double> {
          if (d <= 0) return std::nullopt;
          return ten ? std::log10(d) : std::log(d);
        });
      }
      case Fn::Exp: return map_numbers(numbers_of(n, 0), [](double d) { return std::exp(d); });
      case Fn::Acos:
      case Fn::Asin: {
        bool cosine = n.fn == Fn::Acos;
        return map_numbers(numbers_of(n, 0), [cosine](double d) -> std::optional<double> {
          if (d < -1.0 || d > 1.0) return std::nullopt;
          return cosine ? std::acos(d) : std::asin(d);
        });
      }
      case Fn::Atan: return map_numbers(numbers_of(n, 0), [](double d) { return std::atan(d); });
      case Fn::Cos: return map_numbers(numbers_of(n, 0), [](double d) { return std::cos(d); });
      case Fn::Sin: return map_numbers(numbers_of(n, 0), [](double d) { return std::sin(d); });
      case Fn::Tan: return map_numbers(numbers_of(n, 0), [](double d) { return std::tan(d); });
      case Fn::Atan2: {
        std::optional<double> x = first_number(k[0]), y = first_number(k[1]);
        Value out;
        // The formula names x first, while std::atan2 wants y first, hence the swap: x = 1, y = 0
        // gives 0.
        if (x && y) finite_value(std::atan2(*y, *x), &out);
        return out;
      }
      case Fn::Power: {
        std::optional<double> a = first_number(k[0]), b = first_number(k[1]);
        Value out;
        // A negative base with a fractional exponent gives NaN and a very large power infinity;
        // both end as none.
        if (a && b) finite_value(std::pow(*a, *b), &out);
        return out;
      }
      case Fn::Round: {
        Value v = numbers_of(n, 0);
        std::optional<double> places = first_number(k[1]);
        if (!places) return Value();
        double p = std::trunc(*places);
        // Held to 1000 places either way before the cast, so a huge argument cannot leave the
        // int32_t range. A fraction is dropped, so 2.7 places are 2.
        int32_t d = p > 1000 ? 1000 : p < -1000 ? -1000 : static_cast<int32_t>(p);
        return map_numbers(v, [d](double x) { return round_number(x, d); });
      }
      case Fn::Mod: {
        Value v = numbers_of(n, 0);
        std::optional<double> b = first_number(k[1]);
        if (!b || *b == 0.0) return Value();
        double by = *b;
        // The result takes the sign of x, so -7 by 3 gives -1.
        return map_numbers(v, [by](double x) { return std::fmod(x, by); });
      }
      case Fn::Rand: {
        if (!k.empty()) {
          std::optional<double> seed = first_number(k[0]);
          if (!seed) return Value();
          // fmod first brings the seed below 2^32 in size, so the cast to int64_t is defined. The
          // cast to uint32_t then wraps, and a seed of -1 becomes 4294967295.
          double s = std::trunc(std::fmod(*seed, 4294967296.0));
          state_->random = static_cast<uint32_t>(static_cast<int64_t>(s));
        }
        // Unsigned arithmetic wraps by definition, which the sequence relies on. After seed 1 the
        // state is 214013 + 2531011 = 2745024, and shifted by 16 bits that gives 41. The state
        // belongs to the caller, so the next evaluation with it carries on from there.
        state_->random = state_->random * 214013u + 2531011u;
        return Value::number(static_cast<double>((state_->random >> 16) & 0x7FFF));
      }
      default:
        break;
    }
    return Value();
  }

  QX_OUT_OF_LINE Value time_function(const Node& n) {
    const auto& k = n.kids;
    switch (n.fn) {
      case Fn::Now: return now();
      case Fn::DatePart:
      case Fn::TimePart:
      case Fn::Date:
      case Fn::Time: {
        bool date = n.fn == Fn::DatePart || n.fn == Fn::Date;
        // Three arguments build a new date or time of day, whichever of the function names is
        // used; otherwise the wanted half is taken from each time in the argument.
        if (k.size() == 3) return make_time(n, date);
        Value v = to_times(arg_of(n, 0));
        Value out;
        for (const QXTIME& t : v.times) {
          // A time without the wanted half is skipped, so the date of a time alone gives none.
          if (date ? !has_date(t) : !has_clock(t)) continue;
          out.times.push_back(date ? QXTIME{t.day, QX_TIME_NO_TICKS} : QXTIME{0, t.ticks});
        }
        if (!out.times.empty()) out.kind = Kind::Time;
        return out;
      }
      case Fn::Year: return time_part(k[0], &QXTIMEPARTS::year);
      case Fn::Month: return time_part(k[0], &QXTIMEPARTS::month);
      case Fn::Day: return time_part(k[0], &QXTIMEPARTS::day);
      case Fn::Weekday: return time_part(k[0], &QXTIMEPARTS::weekday);
      case Fn::Hour: return time_part(k[0], &QXTIMEPARTS::hour);
      case Fn::Minute: return time_part(k[0], &QXTIMEPARTS::minute);
      case Fn::Second: return time_part(k[0], &QXTIMEPARTS::second);
      case Fn::ToTime: return to_times(arg_of(n, 0));
      default:
        break;
    }
    return Value();
  }

  QX_OUT_OF_LINE Value text_function(const Node& n) {
    const auto& k = n.kids;
    switch (n.fn) {
      case Fn::ToText: {
        Value v = arg_of(n, 0);
        if (v.kind != Kind::Number) return to_texts(v);
        Value out;
        out.kind = Kind::Text;
        // Numbers are written with format_number here, while the silent conversion in to_texts
        // uses number_text. The two are separate on purpose of use, so changing one does not
        // change the other.
        for (double d : v.numbers) out.texts.push_back(format_number(d));
        return out;
      }
      case Fn::ToNumber: {
        Value v = arg_of(n, 0);
        if (v.kind == Kind::Number) return v;
        Value out;
        for (const std::string& t : v.texts) {
          // Reads a text differently from the silent conversion in to_numbers, which calls
          // parse_number. A result that is not finite means no usable number, and the text is left
          // out.
          double d = leading_number(t);
          if (std::isfinite(d)) out.numbers.push_back(d);
        }
        if (!out.numbers.empty()) out.kind = Kind::Number;
        return out;
      }
      case Fn::RTrim:
        return map_texts(texts_of(n, 0), [](const std::string& t) -> std::optional<std::string> {
          // Takes off spaces alone, not tabs or line breaks. A text made only of spaces becomes
          // empty but stays in the list.
          std::size_t end = t.size();
          while (end > 0 && t[end - 1] == ' ') --end;
          return t.substr(0, end);
        });
      case Fn::Left:
      case Fn::Right: {
        Value v = texts_of(n, 0);
        std::optional<double> count = first_number(k[1]);
        if (!count || *count < 0) return Value();
        double c = std::trunc(*count);
        // Compared as a double before the cast, since a count too large for size_t would make the
        // cast undefined. No text is longer than the limit, as stored.
        std::size_t m = c > static_cast<double>(kMaxText) ? kMaxText : static_cast<std::size_t>(c);
        bool left = n.fn == Fn::Left;
        // Counted on the engine's reading: a line break is two bytes there.
        return map_texts(v, [m, left](const std::string& stored) -> std::optional<std::string> {
          std::string t = engine_text(stored);
          // Also keeps t.size() - m from wrapping for Right. The text a, NUL, b reads as four
          // bytes, so Left with 2 gives a and the CR.
          if (m >= t.size()) return t;
          return left ? t.substr(0, m) : t.substr(t.size() - m);
        });
      }
      case Fn::Lower:
        return map_texts(texts_of(n, 0), [](const std::string& t) -> std::optional<std::string> {
          return to_lower(t);
        });
      case Fn::Upper:
        return map_texts(texts_of(n, 0), [](const std::string& t) -> std::optional<std::string> {
          return to_upper(t);
        });
      case Fn::Repeat: {
        Value v = texts_of(n, 0);
        std::optional<double> count = first_number(k[1]);
        if (!count || *count < 0) return Value();
        double times = std::trunc(*count);
        return map_texts(v, [&](const std::string& t) -> std::optional<std::string> {
          // Dealt with before the size test, so an empty text repeated any number of times is
          // still empty and not an error.
          if (t.empty()) return std::string();
          // Done in doubles and before the cast, because both the count and the product may be far
          // too large for an integer.
          too_large_if(times > static_cast<double>(kMaxText) ||
                       static_cast<double>(t.size()) * times > static_cast<double>(kMaxText));
          std::size_t m = static_cast<std::size_t>(times);
          std::string r;
          r.reserve(t.size() * m);
          for (std::size_t i = 0; i < m; ++i) r += t;
          charge(r.size() / 64);
          return r;
        });
      }
      case Fn::Soundex:
        return map_texts(texts_of(n, 0), [](const std::string& t) -> std::optional<std::string> {
          return soundex(t);
        });
      case Fn::Replace: return replace(n);
      case Fn::Char: {
        Value v = numbers_of(n, 0);
        Value out;
        for (double d : v.numbers) {
          double c = std::trunc(d);
          if (c < 0 || c > 255) continue;
          std::string t;
          // Code 0 gives an empty text, because a NUL inside a text would stand for a line break.
          if (c > 0) {
            // The code is a host character; the value holds platform text.
            t.push_back(static_cast<char>(static_cast<unsigned char>(c)));
            translate_in_place(QX_TRANSLATE_HOST_TO_PLATFORM, &t);
          }
          out.texts.push_back(std::move(t));
        }
        if (!out.texts.empty()) out.kind = Kind::Text;
        return out;
      }
      case Fn::Length: {
        // Other kinds are measured in their text form. A missing value gives none and not 0.
        Value v = texts_of(n, 0);
        Value out;
        // The engine counts a line break as its two bytes CR LF.
        for (const std::string& t : v.texts)
          out.numbers.push_back(
              static_cast<double>(t.size() + std::count(t.begin(), t.end(), '\0')));
        if (!out.numbers.empty()) out.kind = Kind::Number;
        return out;
      }
      default:
        break;
    }
    return Value();
  }

  // Arguments are evaluated case by case and not up front, because Choose and If must leave the
  // branches they do not take alone.
  QX_OUT_OF_LINE Value other_function(const Node& n) {
    const auto& k = n.kids;
    switch (n.fn) {
      case Fn::All:
      case Fn::Success: return Value::boolean(true);
      case Fn::HasValue: return Value::boolean(!arg_of(n, 0).none());
      case Fn::Member: return member(n);
      case Fn::Choose: {
        std::optional<double> which = first_number(k[0]);
        if (!which) return Value();
        double i = std::trunc(*which);
        // The choices count from 1, as k[0] is the index itself: an index of 2 evaluates k[2]. The
        // range is tested on the double, so the cast cannot go wrong.
        if (i < 1 || i >= static_cast<double>(k.size())) return Value();
        return eval(k[static_cast<std::size_t>(i)]);
      }
      case Fn::IfElse:
      case Fn::If: {
        // Kids come as condition and result pairs with the alternative last. With five, conditions
        // 0 and 2 are tried and then i is 4, the alternative. The count must be odd, or the last
        // line would read past the end.
        std::size_t i = 0;
        for (; i + 1 < k.size(); i += 2)
          if (is_true(eval(k[i]))) return eval(k[i + 1]);
        return eval(k[i]);
      }
      case Fn::Like: return like(n);
      case Fn::Failure: return arg_of(n, 0);
      case Fn::IsAvailable:
        // Looks up the name held in the argument's node and does not evaluate it, because an item
        // that is present may still read as none.
        return Value::boolean(source_ && source_->has_item(p_.texts[p_.nodes[k[0]].literal]));
      case Fn::IsResponseDoc: return Value::boolean(source_ && source_->has_item("$REF"));
      case Fn::Attachments:
        return Value::number(source_ ? static_cast<double>(source_->count_items("$FILE")) : 0.0);
      case Fn::DocumentUniqueId: {
        QXUNID u;
        if (!source_ || !source_->unid(&u)) return Value();
        return Value::text(unid_text(u));
      }
      case Fn::NoteId: {
        uint32_t id = 0;
        if (!source_ || !source_->note_id(&id)) return Value();
        return Value::number(id);
      }
      case Fn::Created:
      case Fn::Modified:
      case Fn::Accessed: {
        QXTIME t{};
        if (!source_) return Value();
        bool ok = n.fn == Fn::Created    ? source_->created(&t)
                  : n.fn == Fn::Modified ? source_->modified(&t)
                                         : source_->accessed(&t);
        // A date the note does not have, or one that is not valid, gives none and not an error.
        return ok && valid_time(t) ? Value::time(t) : Value();
      }
      default:
        break;
    }
    return Value();
  }

  // The program, the source and the state are borrowed, so they must outlive the evaluator.
  const Program& p_;
  Source* source_;
  State* state_;
  // Belongs to the evaluator and not to the state, so each evaluation starts with the full budget.
  uint64_t work_ = 0;
  bool have_now_ = false;
  QXTIME now_{};
};

}  // namespace

QXSTATUS evaluate(const Program& program, Source* source, State* state, Value* out) {
  *out = Value();
  // A formula without a root node succeeds with none as its value.
  if (program.root == kNoNode) return QX_NOERROR;
  // Stands in when the caller passes no state. Random numbers then start over in each evaluation.
  State local;
  try {
    Evaluator e(program, source, state ? state : &local);
    *out = e.eval(program.root);
  } catch (const Limit& limit) {
    *out = Value();
    // The value is dropped with the error. Other exceptions, such as running out of memory, are
    // not caught here and go on to the caller.
    return limit.status;
  }
  return QX_NOERROR;
}

}  // namespace formula
}  // namespace qx
