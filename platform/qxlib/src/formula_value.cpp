// Formula values and the conversions the language shares with its callers: reading and
// writing numbers, rounding, times as text, soundex, LIKE, case mapping and text order.
// Where the query engine evaluates the same SQL function itself, these follow the engine's
// rules byte for byte, since a pushed-down condition must select exactly its rows.
#include "qx_formula_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx {
namespace formula {

// ---- Values -----------------------------------------------------------------------------

std::size_t Value::size() const {
  // Only the vector that belongs to kind counts, so code that fills a Value must set kind as well,
  // or its entries go unseen.
  switch (kind) {
    case Kind::Number: return numbers.size();
    case Kind::Text: return texts.size();
    case Kind::Time: return times.size();
    case Kind::None: break;
  }
  return 0;
}

Value Value::number(double n) {
  Value v;
  v.kind = Kind::Number;
  v.numbers.push_back(n);
  return v;
}

Value Value::text(std::string t) {
  Value v;
  v.kind = Kind::Text;
  v.texts.push_back(std::move(t));
  return v;
}

Value Value::time(QXTIME t) {
  Value v;
  v.kind = Kind::Time;
  v.times.push_back(t);
  return v;
}

// Looks at the first number only, so a list starting with 0 is false whatever follows, and texts
// and times are never true. A Number value must hold at least one entry.
bool is_true(const Value& v) { return v.kind == Kind::Number && v.numbers[0] != 0.0; }

bool valid_time(const QXTIME& t) {
  if (t.day > QX_TIME_MAX_DAY) return false;
  // The "no time of day" marker is let past the range check, since a date alone is a valid value;
  // the last line then refuses a value missing both halves.
  if (t.ticks != QX_TIME_NO_TICKS && t.ticks >= QX_TICKS_PER_DAY) return false;
  return !(t.day == QX_TIME_NO_DATE && t.ticks == QX_TIME_NO_TICKS);
}

std::string unid_text(const QXUNID& unid) {
  char text[33];
  // The words go out in the order 1, 0, 3, 2, each padded to eight hex digits, so the result
  // always has 32 characters. The casts match the argument type that %lX requires.
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(unid.word[1]), static_cast<unsigned long>(unid.word[0]),
                static_cast<unsigned long>(unid.word[3]), static_cast<unsigned long>(unid.word[2]));
  return std::string(text, 32);
}

// ---- Numbers ----------------------------------------------------------------------------

namespace {

// A fixed set instead of isspace, whose answer depends on the locale and which is undefined for
// negative char values.
bool is_c_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of s: [sign] digits [. digits] [e [sign] digits],
// at least one digit; 0 when there is none. *nonzero: a digit other than 0 was seen.
std::size_t scan_decimal(std::string_view s, bool* nonzero) {
  // Digits may stand on either side of the point, so ".5" and "5." both scan, while "." alone or a
  // bare sign returns 0. The nonzero flag covers the mantissa only, not the exponent.
  std::size_t i = 0;
  bool digits = false;
  *nonzero = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    digits = true;
    *nonzero = *nonzero || s[i] != '0';
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      digits = true;
      *nonzero = *nonzero || s[i] != '0';
    }
  }
  if (!digits) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    // The exponent is taken only if a digit follows it. Otherwise i stays on the 'e', so "1e+"
    // scans as length 1 and the caller sees the rest as leftover text.
    std::size_t e = i + 1;
    if (e < s.size() && (s[e] == '+' || s[e] == '-')) ++e;
    if (e < s.size() && is_digit(s[e])) {
      while (e < s.size() && is_digit(s[e])) ++e;
      i = e;
    }
  }
  return i;
}

}  // namespace

std::string number_text(double n) {
  if (n == 0.0) n = 0.0;  // no "-0"
  char text[64];
  // Fifteen significant digits hide the noise of binary fractions: 0.1 + 0.2 prints as 0.3.
  // to_chars also ignores the locale, so the decimal point is always '.'.
  auto r = std::to_chars(text, text + sizeof text, n, std::chars_format::general, 15);
  if (r.ec != std::errc()) return std::string();
  return std::string(text, static_cast<std::size_t>(r.ptr - text));
}

bool decimal_to_double(std::string_view s, double* out) {
  // from_chars does not accept a leading '+', so the sign is taken off here and put back at the
  // end.
  bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  double value = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow and underflow look alike here: tell them by the decimal exponent.
    long before = 0, zeros = 0, exponent = 0;
    std::size_t i = 0;
    while (i < s.size() && s[i] == '0') ++i;
    // Leading zeros were skipped above, so this counts significant integer digits only; zeros
    // after the point matter just when there are none.
    for (; i < s.size() && is_digit(s[i]); ++i) ++before;
    if (i < s.size() && s[i] == '.') {
      ++i;
      if (before == 0)
        for (; i < s.size() && s[i] == '0'; ++i) ++zeros;
      while (i < s.size() && is_digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      bool minus = i < s.size() && s[i] == '-';
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      // Accumulation stops once the exponent reaches six digits, which keeps a very long exponent
      // from overflowing while leaving it far outside the range of a double.
      for (; i < s.size() && is_digit(s[i]); ++i)
        if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      if (minus) exponent = -exponent;
    }
    // Decimal position of the first nonzero digit. "1234e400" gives 4 - 1 + 400 = 403, an
    // overflow, which fails; "0.00012e-320" gives -320 - 3 - 1 = -324, an underflow, which becomes
    // zero.
    long magnitude = before > 0 ? before - 1 + exponent : exponent - zeros - 1;
    if (magnitude > 0) return false;
    value = 0;
  } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return false;
  }
  *out = negative ? -value : value;
  return true;
}

bool parse_number(std::string_view text, double* out) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  text.remove_prefix(i);
  bool nonzero = false;
  std::size_t n = scan_decimal(text, &nonzero);
  if (n == 0) return false;
  // Only white space may follow the number, so "12 " is accepted and "12abc" is refused;
  // leading_number is the lenient counterpart.
  for (std::size_t k = n; k < text.size(); ++k)
    if (!is_c_space(text[k])) return false;
  // A dangling exponent ("1e", "1e+") is not a number.
  if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) return false;
  double value = 0;
  if (!decimal_to_double(text.substr(0, n), &value) || !std::isfinite(value)) return false;
  // A zero result from nonzero digits means the value underflowed: "1e-400" is refused, while
  // "0e-400" is a true zero and passes.
  if (value == 0.0 && nonzero) return false;
  *out = value;
  return true;
}

// Reads as much of a number as the text starts with and ignores the rest: "12abc" gives 12 and
// "abc" gives 0. A number too large for a double gives HUGE_VAL, and one too small gives zero.
double leading_number(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_c_space(text[i])) ++i;
  text.remove_prefix(i);
  bool nonzero = false;
  std::size_t n = scan_decimal(text, &nonzero);
  double value = 0;
  if (n == 0 || !decimal_to_double(text.substr(0, n), &value))
    return n == 0 ? 0.0 : HUGE_VAL;
  return value;
}

namespace {

constexpr double kLog10Of2 = 0.30102999566398119521;

// Estimates the power of ten from the binary exponent, cut toward zero, so it can be one too high
// and the mantissa then falls below 1. 9e10 has binary exponent 37, 37 * 0.30103 is 11.14, and the
// number is written as 0.900000E11.
int32_t decimal_exponent(double magnitude) {
  int binary = 0;
  if (magnitude != 0) std::frexp(magnitude, &binary);
  return static_cast<int32_t>(binary * kLog10Of2);
}

double divide_by_power_of_ten(double magnitude, int32_t exponent) {
  if (exponent >= 0) return magnitude / std::pow(10.0, exponent);
  int32_t up = -exponent;
  // A single pow would overflow to infinity for the smallest numbers, whose exponent is near -323,
  // so the scaling is done in two steps: by 1e300 first, then by the remaining power.
  while (up > 300) {
    magnitude *= 1e300;
    up -= 300;
  }
  return magnitude * std::pow(10.0, up);
}

constexpr int kFractionDigits = 6;

void split_fixed(double magnitude, double* whole, double* fraction) {
  *whole = std::floor(magnitude);
  double limit = std::pow(10.0, kFractionDigits);
  double scaled = std::floor((magnitude - *whole) * limit + 0.5);
  // Rounding can carry into the whole part: 2.9999996 scales to 1000000, which does not fit six
  // digits, so the result is 3 and fraction 0.
  if (scaled >= limit) {
    *whole += 1.0;
    scaled = 0.0;
  }
  *fraction = scaled;
}

}  // namespace

// The engine writes a number it converts to text this way (six fraction digits rounded half
// up, trailing zeros dropped, an exponent past 1e10), so @@86@@ must too.
std::string format_number(double value) {
  if (!std::isfinite(value)) return std::string();
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  double whole, fraction;
  char buffer[64];
  const char* sign = negative ? "-" : "";
  // Exactly 1e10 and 1e-10 still take the plain form, and zero is kept out of the exponent form.
  // The exponent form returns early, so its trailing zeros stay.
  if (magnitude > 1e10 || (magnitude != 0 && magnitude < 1e-10)) {
    int32_t exponent = decimal_exponent(magnitude);
    split_fixed(divide_by_power_of_ten(magnitude, exponent), &whole, &fraction);
    int n = std::snprintf(buffer, sizeof buffer, "%s%.0f.%0*.0fE%d", sign, whole, kFractionDigits,
                          fraction, static_cast<int>(exponent));
    return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, n)
                                                                 : std::string();
  }
  split_fixed(magnitude, &whole, &fraction);
  int n = std::snprintf(buffer, sizeof buffer, "%s%.0f.%0*.0f", sign, whole, kFractionDigits,
                        fraction);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) return std::string();
  std::string text(buffer, n);
  std::size_t point = text.find('.');
  // Trims zeros back to the point at most: "2.500000" becomes "2.5". When nothing is left after
  // the point it goes too, so "3.000000" becomes "3".
  std::size_t end = text.size();
  while (end > point + 1 && text[end - 1] == '0') --end;
  if (end == point + 1) --end;
  text.resize(end);
  return text;
}

// Rounds the shortest decimal digits that identify the double, not its binary value, half away
// from zero. 2.675 to 2 places has digits 2675 and keeps 3; the dropped 5 lifts 267 to 268, giving
// 2.68, although the stored double lies slightly below 2.675. Negative places round to tens,
// hundreds and so on.
double round_number(double value, int32_t places) {
  if (!std::isfinite(value) || value == 0.0) return value;
  // Beyond 400 places either way the answer is known without looking at the digits: no double has
  // digits that far down, and none is large enough to survive rounding that far up.
  if (places > 400) return value;
  if (places < -400) return 0.0;
  char buffer[64];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                         std::chars_format::scientific);
  if (r.ec != std::errc()) return value;
  std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
  std::size_t e = text.find('e');
  if (e == std::string_view::npos) return value;
  std::string digits;
  for (char c : text.substr(0, e))
    if (is_digit(c)) digits.push_back(c);
  int exponent = 0;
  // The '+' that to_chars writes before the exponent has to be skipped, because from_chars would
  // stop at it.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // The digits kept: those down to the 10^-places position.
  long keep = static_cast<long>(exponent) + 1 + places;
  // Nothing lies beyond the kept digits, so the value is returned exactly as it came. A negative
  // count means the first digit is at least two places below the rounding unit, too small to round
  // up.
  if (keep >= static_cast<long>(digits.size())) return value;
  if (keep < 0) return 0.0;
  std::string kept = digits.substr(0, static_cast<std::size_t>(keep));
  if (digits[static_cast<std::size_t>(keep)] >= '5') {
    // Carries through trailing nines: 9.96 to 1 place keeps "99", which turns to "00" and gains a
    // leading 1, and 100e-1 reads back as 10. With no digits kept, as for 0.6 to 0 places, the
    // inserted 1 is the whole result.
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) kept.insert(kept.begin(), '1');
    else ++kept[i - 1];
  }
  if (kept.empty()) return 0.0;
  std::string out = kept + "e" + std::to_string(static_cast<long>(exponent) + 1 - keep);
  double result = 0;
  // Rounding up can leave the range of a double: the largest one rounded to -308 places would be
  // 2e308. The value is then returned unrounded.
  if (!decimal_to_double(out, &result)) return value;
  if (result == 0.0) return 0.0;
  return value < 0 ? -result : result;
}

// ---- Times ------------------------------------------------------------------------------

std::string format_time(const QXTIME& t) {
  QXTIMEPARTS parts{};
  parts.time = t;
  if (QxTimeToParts(&parts) != QX_NOERROR) return std::string();
  char buffer[40];
  int n = 0;
  // The markers for a missing half choose the layout: date and time, date alone, or time alone.
  // The order of the parts is fixed and takes no international settings.
  bool date = t.day != QX_TIME_NO_DATE, time = t.ticks != QX_TIME_NO_TICKS;
  if (date && time)
    n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", parts.year,
                      parts.month, parts.day, parts.hour, parts.minute, parts.second);
  else if (date)
    n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", parts.year, parts.month, parts.day);
  else
    n = std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", parts.hour, parts.minute,
                      parts.second);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer ? std::string(buffer, n)
                                                               : std::string();
}

namespace {

bool parse_time_with(const QXINTL* intl, std::string_view text, QXTIME* out) {
  QXTIMEFMT format{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  const char* p = text.data();
  QXTIME t{0, 0};
  if (QxTextToTime(intl, &format, &p, static_cast<uint16_t>(text.size()), &t) != QX_NOERROR)
    return false;
  // The conversion moves p past what it read. Only blanks and tabs may remain, or a text that
  // merely begins with a time would pass as one.
  for (const char* end = text.data() + text.size(); p < end; ++p)
    if (*p != ' ' && *p != '\t') return false;
  *out = t;
  return true;
}

}  // namespace

bool parse_time(std::string_view text, const QXINTL& intl, QXTIME* out) {
  // The length is passed on as 16 bits; a longer text would wrap around, 65537 bytes becoming 1,
  // and be judged by its first byte.
  if (text.size() > 0xFFFF) return false;
  // The given settings are tried first, so they decide how an ambiguous date is read; the attempt
  // without settings runs only when they fail.
  return parse_time_with(&intl, text, out) || parse_time_with(nullptr, text, out);
}

// ---- Texts ------------------------------------------------------------------------------

std::string engine_text(std::string_view text) {
  // Each zero byte grows to two bytes, so lengths and positions in the result do not match those
  // in the source.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') out += "\r\n";
    else out.push_back(c);
  }
  return out;
}

int compare_texts(std::string_view a, std::string_view b) {
  // Both texts are copied before translation, so the caller's views stay unchanged. The raw
  // comparison is called directly afterwards, since coming back here would translate twice.
  if (charset_test_enabled()) {
    // Order is the host's: undo the platform mapping first (equality is unaffected).
    std::string x(a), y(b);
    translate_in_place(QX_TRANSLATE_PLATFORM_TO_HOST, &x);
    translate_in_place(QX_TRANSLATE_PLATFORM_TO_HOST, &y);
    return compare_texts_raw(x, y);
  }
  return compare_texts_raw(a, b);
}

int compare_texts_raw(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // memcmp compares bytes as unsigned, so 0xE9 sorts after 'z' even where char is signed. It is
  // skipped for length 0, as an empty view may hold a null pointer.
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  // When one text is the start of the other, the shorter sorts first: "ab" comes before "abc".
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

namespace {

unsigned char upper_1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    // In code page 1252 the accented small letters lie 0x20 above their capitals. 0xF7 is the
    // division sign and stays as it is, and 0xFF has its capital at 0x9F, outside the block, hence
    // its own case.
    default: return c >= 0xE0 && c <= 0xFE && c != 0xF7 ? static_cast<unsigned char>(c - 0x20) : c;
  }
}

// The inverse of upper_1252, with the multiplication sign 0xD7 left out. 0xDF lies outside both
// ranges, as it has no single-byte capital, and passes through unchanged.
unsigned char lower_1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? static_cast<unsigned char>(c + 0x20) : c;
  }
}

// Case is a property of host characters, so the mapping runs on the host form of the text.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  std::string s(text);
  // Read once, so that the translation back happens exactly when the one forward did.
  bool mapped = charset_test_enabled();
  if (mapped) translate_in_place(QX_TRANSLATE_PLATFORM_TO_HOST, &s);
  for (char& c : s) c = static_cast<char>(map(static_cast<unsigned char>(c)));
  if (mapped) translate_in_place(QX_TRANSLATE_HOST_TO_PLATFORM, &s);
  return s;
}

}  // namespace

std::string to_upper(std::string_view text) { return map_case(text, upper_1252); }
std::string to_lower(std::string_view text) { return map_case(text, lower_1252); }

std::string soundex(std::string_view text) {
  // Codes of A..Z; 0 for the letters that carry none.
  static const char kCodes[] = "01230120022455012623010202";
  std::string code;
  char last = 0;
  for (char raw : text) {
    // Only ASCII letters count; digits, punctuation and accented letters are passed over without
    // resetting the last code.
    char c = raw >= 'a' && raw <= 'z' ? static_cast<char>(raw - 32) : raw;
    if (c < 'A' || c > 'Z') continue;
    char digit = kCodes[c - 'A'];
    if (code.empty()) {
      code.push_back(c);
      // The first letter is kept as a letter, but its code is remembered, so a neighbour with the
      // same code is dropped: "Pfister" gives P236, with no digit for the f.
      last = digit;
      continue;
    }
    // In "Ashcraft" the s and c both have code 2 with only an h between, so they count once and
    // the result is A261. This test must precede the vowel test, since H and W also have code 0.
    if (c == 'H' || c == 'W') continue;  // they do not part two equal codes
    if (digit == '0') {
      last = 0;  // a vowel does
      continue;
    }
    if (digit != last) code.push_back(digit);
    last = digit;
    if (code.size() == 4) break;
  }
  // A text without letters gives an empty code, not "0000". Shorter codes are padded with zeros,
  // so "Lee" becomes L000.
  if (code.empty()) return code;
  code.resize(4, '0');
  return code;
}

// One pass with a single retry point, as the engine's matcher: after a '%' the rest is tried
// at each later place in turn. An empty value or pattern never matches.
bool like(std::string_view v, std::string_view p, unsigned char escape, uint64_t* steps,
          uint64_t limit) {
  // Runs on bytes, so '_' stands for exactly one byte and case matters. An escape of 0 means there
  // is none.
  if (v.empty() || p.empty()) return false;
  const bool percent_escapes = escape == '%';
  std::size_t vi = 0, pi = 0;
  std::size_t retry_p = 0, retry_v = 0;
  bool retry = false;
  while (vi < v.size()) {
    // The count belongs to the caller and is not reset here, so one limit can span several
    // matches. Giving up also returns false; only steps being past limit tells it from a plain
    // mismatch.
    if (++*steps > limit) return false;
    if (pi < p.size() && p[pi] == '%' && !percent_escapes) {
      while (pi < p.size() && p[pi] == '%') ++pi;
      if (pi == p.size()) return true;
      // A later '%' replaces the earlier retry point. That loses no match, since the part before
      // it already matched at its earliest place, which leaves the most text for the rest.
      retry = true;
      retry_p = pi;
      retry_v = vi;
      continue;
    }
    bool matched = false;
    std::size_t after = pi;
    if (pi < p.size()) {
      unsigned char pc = static_cast<unsigned char>(p[pi]);
      if (escape && pc == escape) {
        std::size_t literal = pi + 1 < p.size() ? pi + 1 : pi;  // a closing escape is itself
        matched = p[literal] == v[vi];
        after = literal + 1;
      } else if (pc == '_') {
        matched = true;
        after = pi + 1;
      } else {
        matched = p[pi] == v[vi];
        after = pi + 1;
      }
    }
    if (matched) {
      pi = after;
      ++vi;
      continue;
    }
    if (!retry) return false;
    // Gives the last '%' one more byte and starts over after it. For "aab" against "%ab", the try
    // at 0 fails on the second a, and the try at 1 matches "ab".
    vi = ++retry_v;
    pi = retry_p;
  }
  while (pi < p.size() && p[pi] == '%' && !percent_escapes) ++pi;
  // The value is used up, so what is left of the pattern may only be '%' signs: "ab" matches "ab%"
  // but not "ab_".
  return pi == p.size();
}

}  // namespace formula
}  // namespace qx

// ---- Exports ----------------------------------------------------------------------------

extern "C" QXAPI QXSTATUS QxTextToNumber(uint32_t, const void*, const char** text,
                                         uint16_t length, double* value) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (!text || !value || (!*text && length)) return QXERR_INVALID_ARG;
    const char* start = *text;
    // The text ends at length or at the first zero byte, whichever comes first. On success the
    // caller's pointer moves to that end, past trailing white space; on failure pointer and value
    // stay unchanged.
    std::size_t n = start ? strnlen(start, length) : 0;
    double v = 0;
    if (!qx::formula::parse_number(std::string_view(start, n), &v)) return QXERR_NOT_A_NUMBER;
    *value = v;
    *text = start + n;
    return QX_NOERROR;
  });
}

extern "C" QXAPI QXSTATUS QxNumberToText(uint32_t, const void*, double value, char* buffer,
                                         uint16_t size, uint16_t* length) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (length) *length = 0;
    if (!buffer || size == 0) return QXERR_INVALID_ARG;
    buffer[0] = '\0';
    if (!std::isfinite(value)) return QXERR_NOT_A_NUMBER;
    std::string text = qx::formula::number_text(value);
    if (text.empty()) return QXERR_INTERNAL;
    std::size_t n = text.size();
    // Room for the terminator is required too: "12.5" needs 5 bytes. A buffer too small gets an
    // empty text and length 0, never a cut number that would read as a different value.
    if (n + 1 > size) return QXERR_BUFFER_TOO_SMALL;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    if (length) *length = static_cast<uint16_t>(n);
    return QX_NOERROR;
  });
}

extern "C" QXAPI double QxNumberRound(double value, int32_t places) {
  return qx::guard_value<double>(value, [&] { return qx::formula::round_number(value, places); });
}

extern "C" QXAPI QXSTATUS QxTextSoundex(const char* text, uint16_t length, char* code,
                                        uint16_t size, uint16_t* codeLength) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (codeLength) *codeLength = 0;
    if (!code || size == 0 || (!text && length)) return QXERR_INVALID_ARG;
    code[0] = '\0';
    // Four code characters and the terminator. The size is demanded up front, even for a text
    // without letters, which succeeds with an empty code and length 0.
    if (size < 5) return QXERR_BUFFER_TOO_SMALL;
    std::string s = qx::formula::soundex(std::string_view(text ? text : "", length));
    std::memcpy(code, s.data(), s.size());
    code[s.size()] = '\0';
    if (codeLength) *codeLength = static_cast<uint16_t>(s.size());
    return QX_NOERROR;
  });
}
