// Locale: the international settings block, time texts in the locale's order and back, and
// the build number.
//
// Texts always carry four-digit years and 24-hour times. The engine cuts locale texts by
// character position, so every field is written with a fixed width and each separator is
// a single character; a two-digit year is refused on input rather than given a guessed
// century.
#include "qx_internal.h"
#include "qx_time_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

// Converts time values to text and back, and reads the locale and build number from the settings.
// Both directions first turn the caller's QXINTL, or its absence, into a Locale through
// locale_from. Reading then moves one Scanner over the text: read_value decides between date and
// time, and read_date and read_time each consume their part. Writing goes through write_value,
// which joins the fixed-width pieces of write_date and write_time. The exported functions check
// arguments and store a converted result only after the whole conversion has succeeded.
const char kDateOrderSetting[] = "QxDateOrder";
const char kDateSeparatorSetting[] = "QxDateSeparator";
const char kTimeSeparatorSetting[] = "QxTimeSeparator";
const char kBuildSetting[] = "QxBuildNumber";

enum class Order { MonthFirst, DayFirst, YearFirst };

struct Locale {
  Order order;
  char date_separator;
  char time_separator;
  bool hundredths;  // the fixed form keeps them; locale texts do not
};

// The form used without international settings: year first, ISO-like, exact to the tick.
constexpr Locale kFixedLocale{Order::YearFirst, '-', ':', true};

// Digits and letters are excluded because a digit would run into the fields beside it, and the
// blank because it parts the date from the time. The unsigned cast makes bytes above 0x7F fail the
// upper bound instead of turning negative.
bool valid_separator(char c) {
  auto u = static_cast<unsigned char>(c);
  bool alnum = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
  return u > 0x20 && u < 0x7F && !alnum;
}

// A separator field: one valid character, then NUL.
bool read_separator(const char field[5], char* out) {
  // An empty field fails in valid_separator, since NUL lies below the printable range; a separator
  // of two characters fails the NUL test.
  if (!valid_separator(field[0]) || field[1] != '\0') return false;
  *out = field[0];
  return true;
}

QXSTATUS locale_from(const QXINTL* intl, Locale* out) {
  if (!intl) {
    *out = kFixedLocale;
    return QX_NOERROR;
  }
  Locale l;
  // The year-first flag wins when both are set, and day first is the case with neither flag, which
  // is how intl_current stores "DMY".
  l.order = (intl->flags & QX_INTL_DATE_YMD)   ? Order::YearFirst
            : (intl->flags & QX_INTL_DATE_MDY) ? Order::MonthFirst
                                               : Order::DayFirst;
  // Equal date and time separators are accepted here; looks_like_date has its own way to tell the
  // two apart.
  if (!read_separator(intl->dateSeparator, &l.date_separator) ||
      !read_separator(intl->timeSeparator, &l.time_separator))
    return QXERR_INVALID_ARG;
  l.hundredths = false;
  *out = l;
  return QX_NOERROR;
}

// Only a is folded to upper case, so b must already be in capitals: "dmy" matches "DMY", but
// nothing matches "dmy" passed as b.
bool same_ascii_text(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// ---- Reading --------------------------------------------------------------------------

struct Scanner {
  // The unread text runs from p up to but not including end and needs no NUL. A copy of the struct
  // is an independent cursor, which is how callers look ahead without consuming anything.
  const char* p;
  const char* end;

  bool at_end() const { return p == end; }
  bool next_is(char c) const { return p != end && *p == c; }
  bool digit_at(std::size_t offset) const {
    // The distance to end is compared first, so p[offset] is read only inside the text.
    return static_cast<std::size_t>(end - p) > offset && p[offset] >= '0' && p[offset] <= '9';
  }
  void skip_blanks() {
    while (p != end && *p == ' ') ++p;
  }
  // Reads a run of digits; returns how many (the value stops growing after nine).
  int digits(int32_t* value) {
    int n = 0;
    int32_t v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      // Nine digits are at most 999999999, which fits int32_t; a tenth could overflow. The run is
      // still counted in full, so callers refuse an overlong group by its width and never use the
      // cut value.
      if (n < 9) v = v * 10 + (*p - '0');
      ++n;
      ++p;
    }
    *value = v;
    return n;
  }
};

// Reads three groups in text order first and gives them their meaning afterwards. It stops right
// behind the third group; whatever follows is left to read_value.
QXSTATUS read_date(Scanner* s, const Locale& l, uint32_t* day) {
  int32_t group[3];
  int width[3];
  for (int i = 0; i < 3; ++i) {
    width[i] = s->digits(&group[i]);
    if (width[i] == 0) return QXERR_TIME_SYNTAX;
    if (i < 2) {
      if (!s->next_is(l.date_separator)) return QXERR_TIME_SYNTAX;
      ++s->p;
    }
  }
  // These are indexes into group and width, preset for year first. "03/04/2024" with month first
  // gives m = 0, d = 1, y = 2: month 3, day 4.
  int y = 0, m = 1, d = 2;
  if (l.order == Order::MonthFirst) {
    m = 0, d = 1, y = 2;
  } else if (l.order == Order::DayFirst) {
    d = 0, m = 1, y = 2;
  }
  // One digit is enough for month and day, so "3/4/2024" is read too. This test precedes the
  // year's, so a four-digit group in the wrong place is a syntax error, not a year error.
  if (width[m] > 2 || width[d] > 2) return QXERR_TIME_SYNTAX;
  if (width[y] != 4) return QXERR_TIME_YEAR_DIGITS;
  CivilDate c{group[y], group[m], group[d]};
  if (!civil_valid(c)) return QXERR_TIME_OUT_OF_RANGE;
  *day = day_from_civil(c);
  return QX_NOERROR;
}

QXSTATUS read_time(Scanner* s, const Locale& l, uint32_t* ticks) {
  int32_t hour = 0, minute = 0, second = 0, hundredths = 0;
  int w = s->digits(&hour);
  if (w == 0 || w > 2 || !s->next_is(l.time_separator)) return QXERR_TIME_SYNTAX;
  ++s->p;
  w = s->digits(&minute);
  if (w == 0 || w > 2) return QXERR_TIME_SYNTAX;
  // The separator is consumed only when a digit follows, so the group cannot be empty and needs no
  // test for width 0. In "12:30:" the last colon stays unread and read_value rejects it as
  // trailing text.
  if (s->next_is(l.time_separator) && s->digit_at(1)) {
    ++s->p;
    w = s->digits(&second);
    if (w > 2) return QXERR_TIME_SYNTAX;
    // A fraction is accepted whatever l.hundredths says; that field affects writing only.
    if (s->next_is('.') && s->digit_at(1)) {
      ++s->p;
      w = s->digits(&hundredths);
      if (w > 2) return QXERR_TIME_SYNTAX;
      // A single digit means tenths: ".5" is 50 hundredths, while ".05" is 5.
      if (w == 1) hundredths *= 10;
    }
  }
  // Hundredths need no range test, as two digits end at 99. "01:02:03.04" becomes ((1 * 60 + 2) *
  // 60 + 3) * 100 + 4 = 372304 ticks.
  if (hour > 23 || minute > 59 || second > 59) return QXERR_TIME_OUT_OF_RANGE;
  *ticks = static_cast<uint32_t>(((hour * 60 + minute) * 60 + second) * 100 + hundredths);
  return QX_NOERROR;
}

// Whether the field group at s is a date (else a time). Looks ahead only. With equal
// separators only the year's width tells them apart.
bool looks_like_date(const Scanner& s, const Locale& l) {
  Scanner probe = s;
  int32_t ignored;
  int width = probe.digits(&ignored);
  if (width == 0) return false;
  // With different separators the character after the first group decides: "12/30" goes to
  // read_date, which reports the missing year, and "12:30" to read_time.
  if (l.date_separator != l.time_separator) return probe.next_is(l.date_separator);
  if (l.order == Order::YearFirst) return width == 4;
  // The year is the third group here, so both separators are stepped over to measure it. With '.'
  // for both, "12.30.2024" is a date and "12.30.45" a time.
  for (int i = 0; i < 2; ++i) {
    if (!probe.next_is(l.date_separator)) return false;
    ++probe.p;
    width = probe.digits(&ignored);
  }
  return width == 4;
}

QXSTATUS read_value(Scanner* s, const Locale& l, uint8_t structure, QXTIME* t) {
  // Both halves start as absent, so a date alone or a time alone leaves the other one marked as
  // missing.
  QXTIME r{QX_TIME_NO_DATE, QX_TIME_NO_TICKS};
  s->skip_blanks();
  if (s->at_end()) return QXERR_TIME_SYNTAX;
  bool date_first = structure == QX_TIMEFMT_DATE ||
                    (structure == QX_TIMEFMT_TIMESTAMP && looks_like_date(*s, l));
  if (date_first) {
    if (QXSTATUS st = read_date(s, l, &r.day)) return st;
    if (structure == QX_TIMEFMT_TIMESTAMP && s->next_is(' ')) {
      // The blanks are skipped on a copy first: if nothing but blanks follows the date, the value
      // is a date without a time, not a date with a broken time.
      Scanner after = *s;
      after.skip_blanks();
      if (!after.at_end()) {
        *s = after;
        if (QXSTATUS st = read_time(s, l, &r.ticks)) return st;
      }
    }
  } else {
    if (QXSTATUS st = read_time(s, l, &r.ticks)) return st;
  }
  s->skip_blanks();
  // The whole text must be used up, so a date followed by anything but blanks or a time is
  // refused, and *t is not written.
  if (!s->at_end()) return QXERR_TIME_SYNTAX;
  *t = r;
  return QX_NOERROR;
}

// ---- Writing --------------------------------------------------------------------------

std::string write_date(uint32_t day, const Locale& l) {
  CivilDate c = civil_from_day(day);
  int first = c.month, second = c.day, third = c.year;
  const char* shape = "%02d%c%02d%c%04d";
  if (l.order == Order::DayFirst) {
    first = c.day, second = c.month;
  } else if (l.order == Order::YearFirst) {
    // The four-digit field moves to the front, so the format must change with the arguments; the
    // other two orders share one shape.
    first = c.year, second = c.month, third = c.day;
    shape = "%04d%c%02d%c%02d";
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, shape, first, l.date_separator, second, l.date_separator,
                third);
  return buf;
}

std::string write_time(uint32_t ticks, const Locale& l) {
  uint32_t s = ticks / QX_TICKS_PER_SECOND;
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%02u%c%02u%c%02u", static_cast<unsigned>(s / 3600),
                        l.time_separator, static_cast<unsigned>(s / 60 % 60), l.time_separator,
                        static_cast<unsigned>(s % 60));
  // The fraction is appended at n, the end of the seconds. Without it the ticks below a second are
  // cut off, not rounded, so reading the text back can give an earlier time.
  if (l.hundredths)
    std::snprintf(buf + n, sizeof buf - n, ".%02u",
                  static_cast<unsigned>(ticks % QX_TICKS_PER_SECOND));
  return buf;
}

QXSTATUS write_value(const QXTIME& t, const Locale& l, uint8_t structure, std::string* out) {
  switch (structure) {
    case QX_TIMEFMT_DATE:
      if (!time_has_date(t)) return QXERR_TIME_NO_DATE;
      *out = write_date(t.day, l);
      return QX_NOERROR;
    case QX_TIMEFMT_TIME:
      if (!time_has_ticks(t)) return QXERR_TIME_NO_TIME;
      *out = write_time(t.ticks, l);
      return QX_NOERROR;
    // A timestamp writes whichever halves are present, with a blank only between two; with
    // neither, the text is empty.
    default:
      out->clear();
      if (time_has_date(t)) *out = write_date(t.day, l);
      if (time_has_date(t) && time_has_ticks(t)) *out += ' ';
      if (time_has_ticks(t)) *out += write_time(t.ticks, l);
      return QX_NOERROR;
  }
}

}  // namespace

QXSTATUS intl_current(QXINTL* intl) {
  // The zeroed block also ends each one-character separator with the NUL that read_separator
  // demands. Defaults go in first, so the caller gets a complete block even when an error is
  // returned.
  std::memset(intl, 0, sizeof *intl);
  intl->flags = QX_INTL_DATE_MDY | QX_INTL_CENTURY;
  intl->dateSeparator[0] = '/';
  intl->timeSeparator[0] = ':';
  if (!settings_loaded()) return QXERR_NOT_INITIALIZED;

  // A bad setting is noted but does not stop the others from being applied; its own field keeps
  // the default.
  QXSTATUS status = QX_NOERROR;
  std::string value;
  if (settings_get(kDateOrderSetting, &value)) {
    if (same_ascii_text(value, "MDY"))
      intl->flags = QX_INTL_DATE_MDY | QX_INTL_CENTURY;
    else if (same_ascii_text(value, "DMY"))
      intl->flags = QX_INTL_CENTURY;
    else if (same_ascii_text(value, "YMD"))
      intl->flags = QX_INTL_DATE_YMD | QX_INTL_CENTURY;
    else
      status = QXERR_SETTING_INVALID;
  }
  const struct {
    const char* name;
    char* field;
  } separators[] = {{kDateSeparatorSetting, intl->dateSeparator},
                    {kTimeSeparatorSetting, intl->timeSeparator}};
  for (const auto& sep : separators) {
    if (!settings_get(sep.name, &value)) continue;
    if (value.size() == 1 && valid_separator(value[0]))
      sep.field[0] = value[0];
    else
      status = QXERR_SETTING_INVALID;
  }
  // Callers tell a time alone from a date by the date separator, so the two must differ.
  if (intl->dateSeparator[0] == intl->timeSeparator[0]) {
    // Both go back to the defaults, because resetting one may not part them: with '/' for both, a
    // date separator reset to '/' would still equal the time separator.
    intl->dateSeparator[0] = '/';
    intl->timeSeparator[0] = ':';
    status = QXERR_SETTING_INVALID;
  }
  return status;
}

}  // namespace qx

extern "C" {

QXAPI QXSTATUS QxGetIntlSettings(QXINTL* intl) {
  if (!intl) return QXERR_INVALID_ARG;
  return qx::guard_status([&] { return qx::intl_current(intl); });
}

QXAPI QXSTATUS QxTimeToText(const QXINTL* intl, const QXTIMEFMT* format, const QXTIME* t,
                            char* buffer, uint16_t size, uint16_t* length) {
  // Cleared before the checks, so a refused call or a failed conversion leaves an empty string and
  // length 0.
  if (length) *length = 0;
  if (buffer && size > 0) buffer[0] = '\0';
  if (!format || !t || !buffer || size == 0) return QXERR_INVALID_ARG;
  if (format->structure > QX_TIMEFMT_TIMESTAMP) return QXERR_INVALID_ARG;
  return qx::guard_status([&]() -> QXSTATUS {
    if (!qx::time_valid(*t)) return QXERR_TIME_INVALID;
    qx::Locale l;
    if (QXSTATUS st = qx::locale_from(intl, &l)) return st;
    std::string text;
    if (QXSTATUS st = qx::write_value(*t, l, format->structure, &text)) return st;
    // One byte is kept for the NUL, and a text that does not fit is refused rather than cut: a
    // date of 10 characters needs a size of 11.
    if (text.size() > static_cast<std::size_t>(size - 1)) return QXERR_TIME_TEXT_BUFFER;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    auto n = static_cast<uint16_t>(text.size());
    // Digits and separators are ASCII, which both character sets share; translated anyway so
    // the text is platform text by construction.
    qx::translate(QX_TRANSLATE_HOST_TO_PLATFORM, buffer, n, buffer, n);
    if (length) *length = n;
    return QX_NOERROR;
  });
}

// On success *text moves to the end of what was read, which is the NUL or the maxLength limit,
// since read_value accepts no remainder. On an error both *text and *t keep their values.
QXAPI QXSTATUS QxTextToTime(const QXINTL* intl, const QXTIMEFMT* format, const char** text,
                            uint16_t maxLength, QXTIME* t) {
  if (!format || !text || !*text || !t) return QXERR_INVALID_ARG;
  if (format->structure > QX_TIMEFMT_TIMESTAMP) return QXERR_INVALID_ARG;
  return qx::guard_status([&]() -> QXSTATUS {
    qx::Locale l;
    if (QXSTATUS st = qx::locale_from(intl, &l)) return st;
    const char* start = *text;
    std::size_t n = 0;
    while (n < maxLength && start[n] != '\0') ++n;
    qx::Scanner s{start, start + n};
    QXTIME result;
    if (QXSTATUS st = qx::read_value(&s, l, format->structure, &result)) return st;
    *t = result;
    *text = s.p;
    return QX_NOERROR;
  });
}

QXAPI QXSTATUS QxGetBuildVersion(QXHANDLE db, uint16_t* build) {
  (void)db;
  if (!build) return QXERR_INVALID_ARG;
  *build = QX_BUILD_DEFAULT;
  return qx::guard_status([&]() -> QXSTATUS {
    if (!qx::settings_loaded()) return QXERR_NOT_INITIALIZED;
    std::string value;
    // A missing setting is no error: the default stored above stands, as it also does when the
    // setting is invalid.
    if (!qx::settings_get(qx::kBuildSetting, &value)) return QX_NOERROR;
    // strtoul would accept leading blanks and signs, so only digits are let through. Five of them
    // cannot overflow unsigned long, but "99999" still needs the range test below.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos)
      return QXERR_SETTING_INVALID;
    unsigned long n = std::strtoul(value.c_str(), nullptr, 10);
    if (n > 65535) return QXERR_SETTING_INVALID;
    *build = static_cast<uint16_t>(n);
    return QX_NOERROR;
  });
}

}  // extern "C"
