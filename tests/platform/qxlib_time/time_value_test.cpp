// Time values: calendar, parts, order, constants and calendar arithmetic.
#include "time_fixture.h"

#include <climits>
#include <cstring>
#include <vector>

using namespace qxtest;

namespace {

// A date without a time of day: QX_TIME_NO_TICKS marks the absent half, as day 0 marks an absent
// date.
QXTIME date(uint32_t day) { return QXTIME{day, QX_TIME_NO_TICKS}; }

// The time goes in and the parts come back in the same block. After the 0x55 fill, a part the call
// skipped holds a large odd number, which gives the zero checks on dst and zone their meaning. The
// time has to be stored after the fill.
QXTIMEPARTS parts_of(const QXTIME& t) {
  QXTIMEPARTS p;
  std::memset(&p, 0x55, sizeof p);
  p.time = t;
  EXPECT_EQ(QxTimeToParts(&p), QX_NOERROR);
  return p;
}

}  // namespace

// ---- Calendar and parts ----------------------------------------------------------------

TEST(TimeCalendar, KnownDaysHaveTheirDatesAndWeekdays) {
  // The weekdays can be checked by hand as day % 7 + 1: day 1 gives 2, and 730179 leaves 2, which
  // gives 3, a Tuesday.
  struct Case {
    uint32_t day;
    int year, month, dom, weekday;  // 1 = Sunday
  } cases[] = {
      {1, 1, 1, 1, 2},                    // the epoch was a Monday
      {577736, 1582, 10, 15, 6},          // no Julian gap: the calendar is proleptic
      {693655, 1900, 3, 1, 5},            // 1900 was no leap year
      {719163, 1970, 1, 1, 5},
      {730179, 2000, 2, 29, 3},           // 2000 was one
      {QX_TIME_MAX_DAY, 9999, 12, 31, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.day);
    QXTIMEPARTS p = parts_of(date(c.day));
    EXPECT_EQ(p.year, c.year);
    EXPECT_EQ(p.month, c.month);
    EXPECT_EQ(p.day, c.dom);
    EXPECT_EQ(p.weekday, c.weekday);
    // An absent time shows as -1 because 0 is a real hour. An absent date shows as 0 in year and
    // weekday, where 0 is no real value.
    EXPECT_EQ(p.hour, -1);
    EXPECT_EQ(p.hundredths, -1);
    EXPECT_EQ(p.dst, 0);
    EXPECT_EQ(p.zone, 0);

    QXTIMEPARTS back = p;
    // Cleared to midnight without a date, so the conversion must write both halves again,
    // including the mark for the absent time.
    back.time = QXTIME{0, 0};
    ASSERT_EQ(QxTimeFromParts(&back), QX_NOERROR);
    EXPECT_EQ(back.time.day, c.day);
    EXPECT_EQ(back.time.ticks, QX_TIME_NO_TICKS);
  }
}

// Every day of the range: each is the calendar successor of the one before, with the next
// weekday, and converts back to its own number.
TEST(TimeCalendar, EveryDayFollowsThePreviousOne) {
  // Day 1 starts the chain. Its date is fixed by the test above, so if each step is right, the
  // whole range is right.
  QXTIMEPARTS prev = parts_of(date(1));
  for (uint32_t day = 2; day <= QX_TIME_MAX_DAY; ++day) {
    QXTIMEPARTS p;
    p.time = date(day);
    ASSERT_EQ(QxTimeToParts(&p), QX_NOERROR);
    bool next_day = p.year == prev.year && p.month == prev.month && p.day == prev.day + 1;
    bool next_month = p.year == prev.year && p.month == prev.month + 1 && p.day == 1;
    bool next_year = p.year == prev.year + 1 && p.month == 1 && p.day == 1 && prev.month == 12;
    ASSERT_TRUE(next_day || next_month || next_year) << day;
    ASSERT_EQ(p.weekday, prev.weekday % 7 + 1) << day;
    // The check above would let January 30 be followed by February 1. So at each first of a month,
    // the day before is compared with the full length of its month.
    if (!next_day) {
      // The day before a first was the month's last: 28..31, February 29 only in leap years.
      int y = prev.year;
      bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
      int expected = prev.month == 2 ? (leap ? 29 : 28)
                     : (prev.month == 4 || prev.month == 6 || prev.month == 9 || prev.month == 11)
                         ? 30
                         : 31;
      ASSERT_EQ(prev.day, expected) << day;
    }
    // The way back is sampled on one day in 997, which makes 3,663 days. 997 is no multiple of 7,
    // so the samples spread over all weekdays.
    if (day % 997 == 0) {
      p.time = QXTIME{0, 0};
      ASSERT_EQ(QxTimeFromParts(&p), QX_NOERROR);
      ASSERT_EQ(p.time.day, day);
    }
    prev = p;
  }
  EXPECT_EQ(prev.year, 9999);
}

// The engine zeroes a 48-byte block, stores the time at byte 40 and reads the weekday as the
// fourth 32-bit field.
TEST(TimeCalendar, PartsBlockHasTheLayoutCallersUse) {
  unsigned char block[48] = {};
  QXTIME t = fixed_time("2001-02-03 04:05:06.07");  // a Saturday
  std::memcpy(block + 40, &t, sizeof t);
  ASSERT_EQ(QxTimeToParts(reinterpret_cast<QXTIMEPARTS*>(block)), QX_NOERROR);
  // Ten 32-bit fields fill bytes 0 to 39, right before the time at 40 to 47. Comparing them by
  // index pins their order; index 3 is the weekday, 7 for Saturday.
  int32_t field[10];
  std::memcpy(field, block, sizeof field);
  int32_t expected[10] = {2001, 2, 3, 7, 4, 5, 6, 7, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(field[i], expected[i]) << i;
  // The time itself is left where it was.
  EXPECT_EQ(std::memcmp(block + 40, &t, sizeof t), 0);

  QXTIMEPARTS only_time = parts_of(fixed_time("23:59:59.99"));
  EXPECT_EQ(only_time.year, 0);
  EXPECT_EQ(only_time.weekday, 0);
  EXPECT_EQ(only_time.hour, 23);
  EXPECT_EQ(only_time.hundredths, 99);
}

// A half must be given whole or left out whole: hour 0 with minute -1 is refused, and so is a
// block with neither half. The time starts as {7, 7} and must still be that after a refusal.
TEST(TimeCalendar, PartsOutOfRangeAreRefused) {
  struct Case {
    int y, mo, d, h, mi, s, c;
  } cases[] = {
      {2001, 13, 1, -1, -1, -1, -1}, {2001, 2, 29, -1, -1, -1, -1}, {0, 1, 1, -1, -1, -1, -1},
      {10000, 1, 1, -1, -1, -1, -1}, {2001, 1, 0, -1, -1, -1, -1},  {2001, 1, 1, 24, 0, 0, 0},
      {2001, 1, 1, 0, 60, 0, 0},     {2001, 1, 1, 0, 0, 60, 0},     {2001, 1, 1, 0, 0, 0, 100},
      {2001, 1, 1, 0, -1, 0, 0},     {0, 0, 0, -1, -1, -1, -1},  // neither date nor time
  };
  for (const Case& c : cases) {
    QXTIMEPARTS p{c.y, c.mo, c.d, 0, c.h, c.mi, c.s, c.c, 0, 0, QXTIME{7, 7}};
    EXPECT_EQ(QxTimeFromParts(&p), QXERR_TIME_OUT_OF_RANGE)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
    EXPECT_EQ(p.time.day, 7u);
    EXPECT_EQ(p.time.ticks, 7u);
  }
  QXTIMEPARTS bad;
  // A stored value out of range gives QXERR_TIME_INVALID, while parts out of range give
  // QXERR_TIME_OUT_OF_RANGE.
  bad.time = QXTIME{QX_TIME_MAX_DAY + 1, 0};
  EXPECT_EQ(QxTimeToParts(&bad), QXERR_TIME_INVALID);
  EXPECT_EQ(QxTimeToParts(nullptr), QXERR_INVALID_ARG);
}

// ---- Order and constants ---------------------------------------------------------------

TEST(TimeOrder, CompareFollowsDayThenTimeWithoutTimeFirst) {
  QXTIME minimum, maximum;
  ASSERT_EQ(QxTimeSetConstant(QX_TIME_CONST_MINIMUM, &minimum), QX_NOERROR);
  ASSERT_EQ(QxTimeSetConstant(QX_TIME_CONST_MAXIMUM, &maximum), QX_NOERROR);
  // The position in this list is the expected order, so a new value must go in its sorted place. A
  // time alone has day 0 and comes before all dates; on the same day, the value without a time
  // comes before midnight.
  const QXTIME ascending[] = {
      minimum,
      QXTIME{0, 1},
      QXTIME{0, QX_TICKS_PER_DAY - 1},
      QXTIME{1, QX_TIME_NO_TICKS},
      QXTIME{1, 0},
      QXTIME{1, QX_TICKS_PER_DAY - 1},
      QXTIME{2, QX_TIME_NO_TICKS},
      QXTIME{0x10000, 0},  // a day that would sort wrongly if compared byte by byte
      maximum,
  };
  const int n = sizeof ascending / sizeof ascending[0];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Only the sign of the result counts, so it is reduced to -1, 0 or 1. Nine values give 81
      // pairs, which cover equality and both argument orders.
      int r = QxTimeCompare(&ascending[i], &ascending[j]);
      int expected = (i > j) - (i < j);
      EXPECT_EQ((r > 0) - (r < 0), expected) << i << " vs " << j;
    }
  EXPECT_EQ(QxTimeCompare(nullptr, nullptr), 0);
  EXPECT_LT(QxTimeCompare(nullptr, &minimum), 0);
  EXPECT_GT(QxTimeCompare(&minimum, nullptr), 0);
}

TEST(TimeOrder, ConstantsAreTheEndsOfTheRange) {
  QXTIME t{5, 5};
  ASSERT_EQ(QxTimeSetConstant(QX_TIME_CONST_MINIMUM, &t), QX_NOERROR);
  const unsigned char zero[8] = {};
  EXPECT_EQ(std::memcmp(&t, zero, 8), 0);  // all-zero bytes, a valid value
  EXPECT_EQ(fixed_text(t), "00:00:00.00");
  ASSERT_EQ(QxTimeSetConstant(QX_TIME_CONST_MAXIMUM, &t), QX_NOERROR);
  EXPECT_EQ(fixed_text(t), "9999-12-31 23:59:59.99");
  EXPECT_EQ(QxTimeSetConstant(2, &t), QXERR_INVALID_ARG);
  EXPECT_EQ(QxTimeSetConstant(0, nullptr), QXERR_INVALID_ARG);
}

TEST(TimeOrder, NowIsATimestampOfToday) {
  QXTIME a, b;
  ASSERT_EQ(QxTimeNow(&a), QX_NOERROR);
  ASSERT_EQ(QxTimeNow(&b), QX_NOERROR);
  EXPECT_NE(a.day, QX_TIME_NO_DATE);
  EXPECT_LT(a.ticks, QX_TICKS_PER_DAY);
  // Two readings can fall in the same hundredth, so equal values pass.
  EXPECT_LE(QxTimeCompare(&a, &b), 0);
  EXPECT_GE(parts_of(a).year, 2020);
  EXPECT_EQ(QxTimeNow(nullptr), QXERR_INVALID_ARG);
}

// ---- Arithmetic ------------------------------------------------------------------------

TEST(TimeArithmetic, AdjustIsExactCalendarArithmetic) {
  // The columns follow the argument order of QxTimeAdjust, seconds first. The month shift can be
  // checked by counting months: January 2001 less 25 is 2001 * 12 + 0 - 25 = 23987, which is 1998
  // * 12 + 11, December 1998. In the INT32_MAX row, 2147483647 s are 24855 days and 11647 s, hence
  // 03:14:07. With INT32_MIN in both months and years the combined shift does not fit in 32 bits,
  // and the answer must be the overflow status, not a wrapped date.
  struct Case {
    const char* start;
    int32_t s, mi, h, d, mo, y;
    const char* expected;  // fixed text, or nullptr with a status
    QXSTATUS status;
  } cases[] = {
      // Month ends clamp; leap years count.
      {"2001-01-31", 0, 0, 0, 0, 1, 0, "2001-02-28", 0},
      {"2004-01-31", 0, 0, 0, 0, 1, 0, "2004-02-29", 0},
      {"2001-03-31", 0, 0, 0, 0, -1, 0, "2001-02-28", 0},
      {"2001-05-31", 0, 0, 0, 0, -1, 0, "2001-04-30", 0},
      {"2001-01-31", 0, 0, 0, 0, 13, 0, "2002-02-28", 0},
      {"2001-01-31", 0, 0, 0, 0, -11, 0, "2000-02-29", 0},
      {"2001-01-01", 0, 0, 0, 0, -1, 0, "2000-12-01", 0},
      {"2001-01-15", 0, 0, 0, 0, -25, 0, "1998-12-15", 0},
      {"2004-02-29", 0, 0, 0, 0, 0, 1, "2005-02-28", 0},
      {"2004-02-29", 0, 0, 0, 0, 0, -4, "2000-02-29", 0},
      {"2004-02-29", 0, 0, 0, 0, 0, -1, "2003-02-28", 0},
      {"2001-12-15 10:00:00.25", 0, 0, 0, 0, 1, 0, "2002-01-15 10:00:00.25", 0},
      // Years and months are one shift (not +1 year then +1 month, which gives 03-28).
      {"2000-02-29", 0, 0, 0, 0, 1, 1, "2001-03-29", 0},
      // The calendar part goes before the days (days first would give 02-28).
      {"2001-01-30", 0, 0, 0, 1, 1, 0, "2001-03-01", 0},
      // Durations carry across days, months and years, both ways.
      {"2001-12-31 23:59:59.50", 1, 0, 0, 0, 0, 0, "2002-01-01 00:00:00.50", 0},
      {"2001-03-01 00:00:00.00", -1, 0, 0, 0, 0, 0, "2001-02-28 23:59:59.00", 0},
      {"2001-03-01 00:30:00.00", 0, 0, -1, 0, 0, 0, "2001-02-28 23:30:00.00", 0},
      {"2000-03-01", 0, 0, 0, -1, 0, 0, "2000-02-29", 0},
      {"1900-03-01", 0, 0, 0, -1, 0, 0, "1900-02-28", 0},
      {"2001-01-01 00:00:00.00", INT32_MAX, 0, 0, 0, 0, 0, "2069-01-19 03:14:07.00", 0},
      {"2001-01-01 00:00:00.00", 0, 90, -1, 0, 0, 0, "2001-01-01 00:30:00.00", 0},
      // A time alone wraps around midnight and cannot take days.
      {"23:30:00.00", 0, 0, 1, 0, 0, 0, "00:30:00.00", 0},
      {"00:00:00.00", 0, -1, 0, 0, 0, 0, "23:59:00.00", 0},
      {"10:00:00.00", 0, 0, 0, 1, 0, 0, nullptr, QXERR_TIME_NO_DATE},
      {"10:00:00.00", 0, 0, 0, 0, 0, 1, nullptr, QXERR_TIME_NO_DATE},
      // A date alone stays a date for whole days, else it becomes a timestamp from midnight.
      {"2001-01-01", 0, 0, 24, 0, 0, 0, "2001-01-02", 0},
      {"2001-01-01", 0, 0, -48, 0, 0, 0, "2000-12-30", 0},
      {"2001-01-01", 0, 0, 1, 0, 0, 0, "2001-01-01 01:00:00.00", 0},
      {"2001-01-01", -1, 0, 0, 0, 0, 0, "2000-12-31 23:59:59.00", 0},
      // The ends of the range.
      {"9999-12-31", 0, 0, 0, 1, 0, 0, nullptr, QXERR_TIME_OVERFLOW},
      {"9999-12-31 23:59:59.99", 1, 0, 0, 0, 0, 0, nullptr, QXERR_TIME_OVERFLOW},
      {"0001-01-01", 0, 0, 0, -1, 0, 0, nullptr, QXERR_TIME_OVERFLOW},
      {"9999-12-01", 0, 0, 0, 0, 1, 0, nullptr, QXERR_TIME_OVERFLOW},
      {"2001-01-01", 0, 0, 0, 0, 0, INT32_MAX, nullptr, QXERR_TIME_OVERFLOW},
      {"2001-01-01", 0, 0, 0, 0, INT32_MIN, INT32_MIN, nullptr, QXERR_TIME_OVERFLOW},
      {"2001-01-01", 0, 0, 0, INT32_MAX, 0, 0, nullptr, QXERR_TIME_OVERFLOW},
      {"0001-01-01", 0, 0, 0, 0, 0, 9998, "9999-01-01", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " " + std::to_string(c.s) + "s " + std::to_string(c.mi) +
                 "m " + std::to_string(c.h) + "h " + std::to_string(c.d) + "d " +
                 std::to_string(c.mo) + "mo " + std::to_string(c.y) + "y");
    // The copy serves the failure branch: a refused shift must leave the value untouched, not with
    // its months moved and its days not.
    QXTIME t = fixed_time(c.start), before = t;
    QXSTATUS st = QxTimeAdjust(&t, c.s, c.mi, c.h, c.d, c.mo, c.y);
    if (c.expected) {
      ASSERT_EQ(st, QX_NOERROR) << status_text(st);
      EXPECT_EQ(fixed_text(t), c.expected);
    } else {
      EXPECT_EQ(st, c.status);
      EXPECT_EQ(QxTimeCompare(&t, &before), 0) << "changed on failure";
    }
  }
  QXTIME bad{QX_TIME_MAX_DAY + 1, 0};
  EXPECT_EQ(QxTimeAdjust(&bad, 0, 0, 0, 1, 0, 0), QXERR_TIME_INVALID);
  // Refused even though all shifts are zero, so the value is checked whether or not there is
  // anything to add.
  QXTIME neither{0, QX_TIME_NO_TICKS};
  EXPECT_EQ(QxTimeAdjust(&neither, 0, 0, 0, 0, 0, 0), QXERR_TIME_INVALID);
  EXPECT_EQ(QxTimeAdjust(nullptr, 0, 0, 0, 0, 0, 0), QXERR_INVALID_ARG);
}

// A tick is a hundredth of a second, so a day has 8,640,000. The rules are those of QxTimeAdjust:
// a whole day leaves a date a date, 100 ticks turn it into a timestamp, and a time alone wraps, so
// 23:59:59.99 plus 2 is 00:00:00.01.
TEST(TimeArithmetic, AddTicksCarriesTheHundredths) {
  struct Case {
    const char* start;
    int32_t ticks;
    const char* expected;
  } cases[] = {
      {"2001-01-01 23:59:59.99", 1, "2001-01-02 00:00:00.00"},
      {"2001-01-01 12:00:00.00", 100, "2001-01-01 12:00:01.00"},  // one second
      {"2001-01-01 00:00:00.00", -1, "2000-12-31 23:59:59.99"},
      {"2001-01-01", 100, "2001-01-01 00:00:01.00"},
      {"2001-01-01", static_cast<int32_t>(QX_TICKS_PER_DAY), "2001-01-02"},
      {"23:59:59.99", 2, "00:00:00.01"},
  };
  for (const Case& c : cases) {
    QXTIME t = fixed_time(c.start);
    ASSERT_EQ(QxTimeAddTicks(&t, c.ticks), QX_NOERROR) << c.start;
    EXPECT_EQ(fixed_text(t), c.expected) << c.start << " + " << c.ticks;
  }
  QXTIME max;
  QxTimeSetConstant(QX_TIME_CONST_MAXIMUM, &max);
  EXPECT_EQ(QxTimeAddTicks(&max, 1), QXERR_TIME_OVERFLOW);
}

TEST(TimeArithmetic, DiffsCountSecondsBetweenValues) {
  struct Case {
    const char* a;
    const char* b;
    int32_t seconds;
    double exact;
  } cases[] = {
      {"2001-03-01", "2001-02-01", 28 * 86400, 28 * 86400.0},
      {"2000-03-01", "2000-02-28", 2 * 86400, 2 * 86400.0},
      {"1900-03-01", "1900-02-28", 86400, 86400.0},
      {"2001-02-02 10:00:00.00", "2001-02-01 10:00:00.00", 86400, 86400.0},
      {"2001-02-01 00:00:01.50", "2001-02-01 00:00:00.00", 1, 1.5},
      {"2001-02-01 00:00:00.00", "2001-02-01 00:00:01.50", -1, -1.5},  // toward zero
      {"2001-02-01", "2001-02-01 00:00:00.00", 0, 0.0},  // a date alone is midnight
      {"10:00:00.00", "09:30:00.25", 1799, 1799.75},
      {"9999-12-31 23:59:59.99", "0001-01-01 00:00:00.00", INT32_MAX, 315537897599.99},
      {"0001-01-01 00:00:00.00", "9999-12-31 23:59:59.99", INT32_MIN, -315537897599.99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " - " + c.b);
    QXTIME a = fixed_time(c.a), b = fixed_time(c.b);
    EXPECT_EQ(QxTimeDiff(&a, &b), c.seconds);
    double exact = 0;
    ASSERT_EQ(QxTimeDiffFloat(&a, &b, &exact), QX_NOERROR);
    EXPECT_DOUBLE_EQ(exact, c.exact);
  }
  QXTIME ok = fixed_time("2001-01-01"), bad{QX_TIME_MAX_DAY + 1, 0};
  double d = 7;
  // 0 is also the answer for equal values, so a caller of QxTimeDiff cannot tell a bad argument
  // from no difference. QxTimeDiffFloat reports the same pair with a status.
  EXPECT_EQ(QxTimeDiff(&ok, &bad), 0);
  EXPECT_EQ(QxTimeDiff(nullptr, &ok), 0);
  EXPECT_EQ(QxTimeDiffFloat(&ok, &bad, &d), QXERR_TIME_INVALID);
  EXPECT_EQ(QxTimeDiffFloat(&ok, &ok, nullptr), QXERR_INVALID_ARG);
}

// The answer is how far b can be moved towards a in whole months without passing it, with clamped
// month ends and the time of day counted. March 31 less one month is February 28, hence -1. The
// full range is 9998 * 12 + 11 = 119987.
TEST(TimeArithmetic, DiffMonthsCountsWholeCalendarMonths) {
  struct Case {
    const char* a;
    const char* b;
    int32_t months;
  } cases[] = {
      {"2001-02-15", "2001-01-15", 1},
      {"2001-02-14", "2001-01-15", 0},
      {"2001-02-28", "2001-01-31", 1},  // Jan 31 + 1 month is Feb 28
      {"2001-02-27", "2001-01-31", 0},
      {"2001-01-15", "2001-02-15", -1},
      {"2001-01-16", "2001-02-15", 0},
      {"2001-02-28", "2001-03-31", -1},
      {"2001-02-15 11:00:00.00", "2001-01-15 12:00:00.00", 0},
      {"2001-02-15 12:00:00.00", "2001-01-15 12:00:00.00", 1},
      {"2005-02-28", "2004-02-29", 12},
      {"2005-02-27", "2004-02-29", 11},
      {"2001-06-01", "2001-06-01", 0},
      {"9999-12-31", "0001-01-01", 119987},
      {"0001-01-01", "9999-12-31", -119987},
  };
  for (const Case& c : cases) {
    QXTIME a = fixed_time(c.a), b = fixed_time(c.b);
    int32_t m = 99;
    ASSERT_EQ(QxTimeDiffMonths(&a, &b, &m), QX_NOERROR);
    EXPECT_EQ(m, c.months) << c.a << " - " << c.b;
  }
  QXTIME t = fixed_time("10:00:00.00"), d = fixed_time("2001-01-01");
  int32_t m;
  EXPECT_EQ(QxTimeDiffMonths(&t, &d, &m), QXERR_TIME_NO_DATE);
}

// For every pair in a grid around month ends: b moved by the answer is not past a, and b
// moved by one month more is.
TEST(TimeArithmetic, DiffMonthsIsTheLargestShiftThatFits) {
  std::vector<QXTIME> days;
  QXTIME start = fixed_time("2003-12-25");
  // Gives 167 dates from 2003-12-25 to 2005-05-06 and so 27,889 pairs. They span a leap February,
  // with the 29th itself among the dates, and a common one.
  for (int i = 0; i < 500; i += 3) {
    QXTIME t = start;
    ASSERT_EQ(QxTimeAdjust(&t, 0, 0, 0, i, 0, 0), QX_NOERROR);
    days.push_back(t);
  }
  for (const QXTIME& a : days)
    for (const QXTIME& b : days) {
      int32_t m;
      ASSERT_EQ(QxTimeDiffMonths(&a, &b, &m), QX_NOERROR);
      // Turns the backward case into the forward one: for a before b the answer is zero or
      // negative, and one month more means one further down. Equal values count as forward.
      int sign = QxTimeCompare(&a, &b) >= 0 ? 1 : -1;
      // Both shifts start from b itself. Moving fits on by one month would keep an earlier clamp:
      // January 31 goes to February 28 and then March 28, while two months at once give March 31.
      QXTIME fits = b, beyond = b;
      ASSERT_EQ(QxTimeAdjust(&fits, 0, 0, 0, 0, m, 0), QX_NOERROR);
      ASSERT_EQ(QxTimeAdjust(&beyond, 0, 0, 0, 0, m + sign, 0), QX_NOERROR);
      // Landing exactly on a still fits, but the longer shift must go strictly past it. Together
      // the two checks leave one possible answer for a pair.
      ASSERT_GE(sign * QxTimeCompare(&a, &fits), 0) << fixed_text(a) << " " << fixed_text(b);
      ASSERT_LT(sign * QxTimeCompare(&a, &beyond), 0) << fixed_text(a) << " " << fixed_text(b);
    }
}
