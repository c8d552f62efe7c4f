// Time values: the calendar, the clock, comparison and exact calendar arithmetic.
//
// Day numbers count from 0001-01-01 (day 1) in the proleptic Gregorian calendar, so every
// date of years 1..9999 has one number and differences of days are plain subtraction. The
// date <-> day conversions are the usual era-based formulas (400-year cycles of 146097 days).
#include "qx_internal.h"
#include "qx_time_internal.h"

#include <algorithm>
#include <climits>
#include <ctime>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#endif

namespace qx {
namespace {

// Days from 0001-01-01 to 1970-01-01 is 719162; the era formulas below count from
// 0000-03-01, 719468 days before 1970-01-01.
constexpr int64_t kEraShift = 719468;
// One more than the 719162 days between the two dates, because 0001-01-01 is day 1 and not day 0.
constexpr int64_t kUnixDay = 719163;  // our day number of 1970-01-01
constexpr int64_t kTicksPerDay = QX_TICKS_PER_DAY;

// C++ division rounds toward zero; this rounds down, so going below zero lands in the previous
// month or day. floor_div(-1, 12) is -1 and floor_mod(-1, 12) is 11.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Sort key: no time of day comes before midnight.
int64_t ticks_key(uint32_t ticks) {
  return ticks == QX_TIME_NO_TICKS ? -1 : static_cast<int64_t>(ticks);
}

QXTIME make_time(uint32_t day, uint32_t ticks) {
  QXTIME t;
  t.day = day;
  t.ticks = ticks;
  return t;
}

// The calendar part of an adjustment: whole months with the day clamped to the month's end.
bool add_months(uint32_t day, int64_t months, uint32_t* out) {
  if (months == 0) {
    *out = day;
    return true;
  }
  CivilDate c = civil_from_day(day);
  // Months are counted from zero on one line. 2024-01 less one month is 2024 * 12 + 0 - 1 = 24287,
  // which gives year 2023 and remainder 11, so December.
  int64_t index = static_cast<int64_t>(c.year) * 12 + (c.month - 1) + months;
  int64_t year = floor_div(index, 12);
  if (year < 1 || year > 9999) return false;
  CivilDate r;
  r.year = static_cast<int32_t>(year);
  r.month = static_cast<int32_t>(floor_mod(index, 12)) + 1;
  // January 31 plus one month becomes February 28, or 29 in a leap year.
  r.day = std::min(c.day, days_in_month(r.year, r.month));
  *out = day_from_civil(r);
  return true;
}

// The shared body of QxTimeAdjust and QxTimeAddTicks; delta_ticks is the time part in
// hundredths, days and months the calendar part.
QXSTATUS adjust(QXTIME* t, int64_t delta_ticks, int64_t days, int64_t months) {
  if (!t) return QXERR_INVALID_ARG;
  if (!time_valid(*t)) return QXERR_TIME_INVALID;
  if (!time_has_date(*t)) {
    if (days != 0 || months != 0) return QXERR_TIME_NO_DATE;
    // Without a date the clock simply wraps: 23:00 plus two hours is 01:00, and the day gained is
    // dropped.
    t->ticks = static_cast<uint32_t>(floor_mod(static_cast<int64_t>(t->ticks) + delta_ticks,
                                               kTicksPerDay));
    return QX_NOERROR;
  }
  uint32_t moved;
  // Months go before days, and the order shows: 2023-01-30 plus one month and one day is February
  // 28, then March 1; days first would end on February 28. A year outside 1..9999 at this step
  // fails even if the days would lead back.
  if (!add_months(t->day, months, &moved)) return QXERR_TIME_OVERFLOW;
  int64_t day = static_cast<int64_t>(moved) + days;
  uint32_t ticks = t->ticks;
  // A date without a time stays so when moved by whole days, such as 48 hours. Any other shift
  // counts from midnight and gives it a time.
  if (ticks == QX_TIME_NO_TICKS && delta_ticks % kTicksPerDay == 0) {
    day += delta_ticks / kTicksPerDay;
  } else {
    int64_t position =
        day * kTicksPerDay + (ticks == QX_TIME_NO_TICKS ? 0 : ticks) + delta_ticks;
    // At 00:30, one hour less is 180000 - 360000 = -180000 ticks, so the day drops by one and the
    // ticks become 8460000, which is 23:30.
    day = floor_div(position, kTicksPerDay);
    ticks = static_cast<uint32_t>(floor_mod(position, kTicksPerDay));
  }
  // Tested while still 64-bit, before the cast could wrap. *t is written only after this, so a
  // failed adjustment leaves it unchanged.
  if (day < 1 || day > static_cast<int64_t>(QX_TIME_MAX_DAY)) return QXERR_TIME_OVERFLOW;
  *t = make_time(static_cast<uint32_t>(day), ticks);
  return QX_NOERROR;
}

QXTIME from_clock(int year, int month, int day, int hour, int minute, int second,
                  int hundredths) {
  CivilDate c{year, month, day};
  if (!civil_valid(c)) return make_time(0, 0);
  uint32_t ticks = static_cast<uint32_t>(((hour * 60 + minute) * 60 + std::min(second, 59)) *
                                             100 + hundredths);
  return make_time(day_from_civil(c), ticks);
}

}  // namespace

bool is_leap_year(int32_t year) {
  // A century year is a leap year only if 400 divides it: 2000 is, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int32_t days_in_month(int32_t year, int32_t month) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the index into kDays in range; a result of 0 means no such month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

bool civil_valid(const CivilDate& d) {
  return d.year >= 1 && d.year <= 9999 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= days_in_month(d.year, d.month);
}

// Expects a date that civil_valid accepts. Years are taken to begin on March 1, so the leap day is
// the last day of its year and never shifts a later month.
uint32_t day_from_civil(const CivilDate& d) {
  int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  int64_t era = floor_div(y, 400);
  int64_t yoe = y - era * 400;
  // Days since March 1. With March as 0, (153 * m + 2) / 5 is the number of days before month m:
  // 31 for April, 61 for May.
  int64_t doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080. 584388 + 135080 -
  // 719468 is 0, which leaves kUnixDay.
  return static_cast<uint32_t>(era * 146097 + doe - kEraShift + kUnixDay);
}

// The inverse of day_from_civil, working down from era to year, month and day.
CivilDate civil_from_day(uint32_t day) {
  int64_t z = static_cast<int64_t>(day) - kUnixDay + kEraShift;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;
  // The corrections remove the leap days so that 365 divides evenly. The last term matters only on
  // an era's final day: for doe 146096 it gives year 399, where 400 would come out without it.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  // Months 0 to 9 are March to December; 10 and 11 are January and February, which belong to the
  // next calendar year, hence the 1 added below.
  c.month = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  c.year = static_cast<int32_t>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
  return c;
}

// 0001-01-01 was a Monday.
int32_t weekday_of_day(uint32_t day) { return static_cast<int32_t>(day % 7) + 1; }

bool time_has_date(const QXTIME& t) { return t.day != QX_TIME_NO_DATE; }
bool time_has_ticks(const QXTIME& t) { return t.ticks != QX_TIME_NO_TICKS; }

// Either half may be missing, but not both.
bool time_valid(const QXTIME& t) {
  if (t.day > QX_TIME_MAX_DAY) return false;
  if (t.ticks != QX_TIME_NO_TICKS && t.ticks >= QX_TICKS_PER_DAY) return false;
  return time_has_date(t) || time_has_ticks(t);
}

// A missing time counts as midnight here, whereas QxTimeCompare puts it before midnight.
// Differences therefore see the two as equal.
int64_t time_timeline(const QXTIME& t) {
  return static_cast<int64_t>(t.day) * kTicksPerDay + (time_has_ticks(t) ? t.ticks : 0);
}

QXTIME time_now() {
#if defined(_WIN32)
  SYSTEMTIME st;
  GetLocalTime(&st);
  return from_clock(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                    st.wMilliseconds / 10);
#else
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // Every save stamps its note, often thousands in one second; the local date and time of a
  // second is worked out once for it.
  thread_local time_t cached_second = -1;
  thread_local struct tm cached_local;
  if (ts.tv_sec != cached_second) {
    if (!localtime_r(&ts.tv_sec, &cached_local)) return make_time(0, 0);
    // Set only once the conversion has succeeded, so a failed one is tried again at the next call.
    cached_second = ts.tv_sec;
  }
  const struct tm& local = cached_local;
  // A leap second (tm_sec 60) is held at :59 by from_clock.
  return from_clock(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 10000000));
#endif
}

}  // namespace qx

extern "C" {

QXAPI QXSTATUS QxTimeNow(QXTIME* t) {
  if (!t) return QXERR_INVALID_ARG;
  return qx::guard_status([&]() -> QXSTATUS {
    QXTIME now = qx::time_now();
    if (!qx::time_has_date(now)) return QXERR_INTERNAL;  // the clock is outside 1..9999
    *t = now;
    return QX_NOERROR;
  });
}

QXAPI QXSTATUS QxTimeSetConstant(uint16_t which, QXTIME* t) {
  if (!t) return QXERR_INVALID_ARG;
  switch (which) {
    // Day 0 lies before every real day number, so this sorts ahead of all dated values.
    case QX_TIME_CONST_MINIMUM:
      *t = qx::make_time(0, 0);
      return QX_NOERROR;
    case QX_TIME_CONST_MAXIMUM:
      *t = qx::make_time(QX_TIME_MAX_DAY, QX_TICKS_PER_DAY - 1);
      return QX_NOERROR;
    default:
      return QXERR_INVALID_ARG;
  }
}

QXAPI int QxTimeCompare(const QXTIME* a, const QXTIME* b) {
  // A null sorts before a value, and two nulls are equal.
  if (!a || !b) return (a != nullptr) - (b != nullptr);
  if (a->day != b->day) return a->day < b->day ? -1 : 1;
  // The day decides first; on the same day, a value without a time comes before one at midnight.
  int64_t x = qx::ticks_key(a->ticks), y = qx::ticks_key(b->ticks);
  return (x > y) - (x < y);
}

QXAPI QXSTATUS QxTimeAdjust(QXTIME* t, int32_t seconds, int32_t minutes, int32_t hours,
                            int32_t days, int32_t months, int32_t years) {
  // Widened before multiplying, since hours * 3600 can exceed 32 bits.
  int64_t delta = (static_cast<int64_t>(hours) * 3600 + static_cast<int64_t>(minutes) * 60 +
                   seconds) *
                  QX_TICKS_PER_SECOND;
  // Years and months are joined into one step, so the day is clamped once and a year forward with
  // 12 months back cancels out.
  return qx::adjust(t, delta, days, static_cast<int64_t>(years) * 12 + months);
}

QXAPI QXSTATUS QxTimeAddTicks(QXTIME* t, int32_t ticks) { return qx::adjust(t, ticks, 0, 0); }

// Gives a minus b in whole seconds, cut toward zero: -150 ticks is -1. An invalid or null argument
// also gives 0, which cannot be told from equal times; QxTimeDiffFloat reports a status instead.
QXAPI int32_t QxTimeDiff(const QXTIME* a, const QXTIME* b) {
  if (!a || !b || !qx::time_valid(*a) || !qx::time_valid(*b)) return 0;
  int64_t seconds = (qx::time_timeline(*a) - qx::time_timeline(*b)) / QX_TICKS_PER_SECOND;
  // 32 bits hold about 68 years of seconds; longer spans stop at the limits rather than wrap.
  return static_cast<int32_t>(std::clamp<int64_t>(seconds, INT32_MIN, INT32_MAX));
}

QXAPI QXSTATUS QxTimeDiffFloat(const QXTIME* a, const QXTIME* b, double* seconds) {
  if (!a || !b || !seconds) return QXERR_INVALID_ARG;
  if (!qx::time_valid(*a) || !qx::time_valid(*b)) return QXERR_TIME_INVALID;
  // The difference in hundredths is an integer below 2^53, so only the division rounds.
  int64_t ticks = qx::time_timeline(*a) - qx::time_timeline(*b);
  *seconds = static_cast<double>(ticks) / QX_TICKS_PER_SECOND;
  return QX_NOERROR;
}

// Counts complete months from b to a, negative when a is earlier. The calendar months are
// subtracted first, then one is taken back if the last month is not complete.
QXAPI QXSTATUS QxTimeDiffMonths(const QXTIME* a, const QXTIME* b, int32_t* months) {
  if (!a || !b || !months) return QXERR_INVALID_ARG;
  if (!qx::time_valid(*a) || !qx::time_valid(*b)) return QXERR_TIME_INVALID;
  if (!qx::time_has_date(*a) || !qx::time_has_date(*b)) return QXERR_TIME_NO_DATE;
  qx::CivilDate ca = qx::civil_from_day(a->day), cb = qx::civil_from_day(b->day);
  int64_t m = (static_cast<int64_t>(ca.year) * 12 + ca.month) -
              (static_cast<int64_t>(cb.year) * 12 + cb.month);
  int64_t target = qx::time_timeline(*a);
  // b moved by m months lands in a's month, so the answer is m or one less in magnitude.
  auto moved = [&](int64_t n) {
    uint32_t day = 0;
    qx::add_months(b->day, n, &day);  // in range: the month is a's
    QXTIME t = qx::make_time(day, b->ticks);
    return qx::time_timeline(t);
  };
  // From January 31 to March 15, m starts at 2; b moved by 2 is March 31, past the target, so the
  // answer is 1. In reverse, -2 moves March 15 to January 15, before January 31, and gives -1.
  if (target >= qx::time_timeline(*b)) {
    if (m > 0 && moved(m) > target) --m;
  } else {
    if (m < 0 && moved(m) < target) ++m;
  }
  *months = static_cast<int32_t>(m);
  return QX_NOERROR;
}

// Takes parts->time as input and fills the other fields of the same structure.
QXAPI QXSTATUS QxTimeToParts(QXTIMEPARTS* parts) {
  if (!parts) return QXERR_INVALID_ARG;
  const QXTIME t = parts->time;
  if (!qx::time_valid(t)) return QXERR_TIME_INVALID;
  if (qx::time_has_date(t)) {
    qx::CivilDate c = qx::civil_from_day(t.day);
    parts->year = c.year;
    parts->month = c.month;
    parts->day = c.day;
    parts->weekday = qx::weekday_of_day(t.day);
  } else {
    // A missing date reads as zeros, but a missing time as -1, because 0 is a real hour.
    // QxTimeFromParts understands the same marks.
    parts->year = parts->month = parts->day = parts->weekday = 0;
  }
  if (qx::time_has_ticks(t)) {
    // 4529678 ticks are 45296 seconds and 78 hundredths, which split into 12:34:56.
    uint32_t s = t.ticks / QX_TICKS_PER_SECOND;
    parts->hour = static_cast<int32_t>(s / 3600);
    parts->minute = static_cast<int32_t>(s / 60 % 60);
    parts->second = static_cast<int32_t>(s % 60);
    parts->hundredths = static_cast<int32_t>(t.ticks % QX_TICKS_PER_SECOND);
  } else {
    parts->hour = parts->minute = parts->second = parts->hundredths = -1;
  }
  parts->dst = 0;
  parts->zone = 0;
  return QX_NOERROR;
}

// The reverse of QxTimeToParts. Weekday, dst and zone are not read, and parts->time is set only
// when every check has passed.
QXAPI QXSTATUS QxTimeFromParts(QXTIMEPARTS* parts) {
  if (!parts) return QXERR_INVALID_ARG;
  QXTIME t = qx::make_time(QX_TIME_NO_DATE, QX_TIME_NO_TICKS);
  // Only three zeros mean no date; a single zero field goes on to civil_valid and is refused.
  if (parts->year != 0 || parts->month != 0 || parts->day != 0) {
    qx::CivilDate c{parts->year, parts->month, parts->day};
    if (!qx::civil_valid(c)) return QXERR_TIME_OUT_OF_RANGE;
    t.day = qx::day_from_civil(c);
  }
  // All four must be -1 to mean no time; a lone -1 fails the range checks below.
  bool no_time = parts->hour == -1 && parts->minute == -1 && parts->second == -1 &&
                 parts->hundredths == -1;
  if (!no_time) {
    if (parts->hour < 0 || parts->hour > 23 || parts->minute < 0 || parts->minute > 59 ||
        parts->second < 0 || parts->second > 59 || parts->hundredths < 0 ||
        parts->hundredths > 99)
      return QXERR_TIME_OUT_OF_RANGE;
    // The largest time, 23:59:59.99, gives 8639999, the last tick of a day.
    t.ticks = static_cast<uint32_t>(
        ((parts->hour * 60 + parts->minute) * 60 + parts->second) * 100 + parts->hundredths);
  }
  if (!qx::time_valid(t)) return QXERR_TIME_OUT_OF_RANGE;  // neither a date nor a time
  parts->time = t;
  return QX_NOERROR;
}

}  // extern "C"
