/*
 * qxlib time, locale, user names and build: C interface. Included by qxlib.h.
 *
 * A QXTIME is local wall-clock time without a zone: a day number and the hundredths of a
 * second since midnight. Either half may be absent, so one type holds dates, times of day
 * and timestamps:
 *
 *   day    1 = 0001-01-01 in the proleptic Gregorian calendar, QX_TIME_MAX_DAY = 9999-12-31;
 *          0 = no date.
 *   ticks  hundredths of a second since midnight, 0 .. QX_TICKS_PER_DAY - 1;
 *          QX_TIME_NO_TICKS (0xFFFFFFFF) = no time of day.
 *
 * Stored values are the struct's 8 bytes: day at byte 0, ticks at byte 4, both little-endian
 * (the host order of every target). All-zero is valid: "no date, midnight", a time of day of
 * 00:00:00.00, and also QX_TIME_CONST_MINIMUM, the smallest value of the order below. No date
 * together with no time is not a value.
 *
 * Functions that take a QXTIME refuse an invalid one (day above QX_TIME_MAX_DAY, ticks out of
 * range, both halves absent) with QXERR_TIME_INVALID and leave their outputs alone.
 */
#ifndef QX_TIME_H
#define QX_TIME_H

#include "qxlib.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QXTIME {
  uint32_t day;
  uint32_t ticks;
} QXTIME;

#define QX_TIME_NO_DATE  0u
#define QX_TIME_NO_TICKS 0xFFFFFFFFu
#define QX_TICKS_PER_SECOND 100u
#define QX_TICKS_PER_DAY 8640000u
#define QX_TIME_MAX_DAY 3652059u /* 9999-12-31 */

/* Time, locale and names (0x180..0x19F). */
#define QXERR_TIME_INVALID        0x0180 /* not a valid QXTIME */
#define QXERR_TIME_SYNTAX         0x0181 /* the text is not a date/time of the expected shape */
#define QXERR_TIME_YEAR_DIGITS    0x0182 /* a year in a text had other than four digits */
#define QXERR_TIME_OUT_OF_RANGE   0x0183 /* month, day, hour, minute or second does not exist */
#define QXERR_TIME_NO_DATE        0x0184 /* the operation needs a date the value lacks */
#define QXERR_TIME_NO_TIME        0x0185 /* the operation needs a time of day the value lacks */
#define QXERR_TIME_OVERFLOW       0x0186 /* the result would lie outside years 1..9999 */
#define QXERR_TIME_TEXT_BUFFER    0x0187 /* the output buffer cannot hold the whole text */
#define QXERR_SETTING_INVALID     0x0188 /* a setting had a bad value; its default was used */
#define QXERR_NAME_INVALID        0x0190 /* not a valid user or server name */
#define QXERR_NO_USER             0x0191 /* no ID file and no default user are configured */

/* ---- Time values -------------------------------------------------------------------- */

/*
 * The current local date and time to the hundredth. Successive calls may return the same
 * value; callers that need strictly increasing stamps make them themselves.
 * QXERR_INVALID_ARG for a null pointer.
 */
QXAPI QXSTATUS QxTimeNow(QXTIME* t);

#define QX_TIME_CONST_MINIMUM 0 /* all zero: the smallest value */
#define QX_TIME_CONST_MAXIMUM 1 /* 9999-12-31 23:59:59.99 */
/* Sets *t to a constant; an unknown one gives QXERR_INVALID_ARG. */
QXAPI QXSTATUS QxTimeSetConstant(uint16_t which, QXTIME* t);

/*
 * Total order: by day (no date first), then by time of day, where no time of day comes
 * before midnight. So a date alone sorts just before the same date at 00:00:00.00.
 * Returns < 0, 0 or > 0; 0 only for identical values. A null pointer counts as smaller than
 * any value, two nulls as equal; invalid values compare by their raw fields.
 */
QXAPI int QxTimeCompare(const QXTIME* a, const QXTIME* b);

/*
 * Moves *t by the six increments, which may be negative. The calendar part goes first:
 * years * 12 + months whole months, the day of month clamped to the last day of the target
 * month (Jan 31 + 1 month = Feb 28 or 29; Feb 29 - 1 year = Feb 28). Then days, hours,
 * minutes and seconds are added as one exact duration.
 *   - A value without a date takes only the time increments, wrapping around midnight;
 *     nonzero days, months or years give QXERR_TIME_NO_DATE.
 *   - A value without a time of day stays a date when the time increments add up to whole
 *     days; otherwise it counts as midnight and the result has a time.
 *   - A result outside 0001-01-01 .. 9999-12-31 gives QXERR_TIME_OVERFLOW.
 * On failure *t is unchanged.
 */
QXAPI QXSTATUS QxTimeAdjust(QXTIME* t, int32_t seconds, int32_t minutes, int32_t hours,
                            int32_t days, int32_t months, int32_t years);

/* Adds ticks hundredths of a second (may be negative), with the rules of QxTimeAdjust. */
QXAPI QXSTATUS QxTimeAddTicks(QXTIME* t, int32_t ticks);

/*
 * a - b in whole seconds, truncated toward zero and held to the int32_t range. For
 * durations a missing time of day counts as midnight and a missing date as day 0. Null or
 * invalid arguments give 0.
 */
QXAPI int32_t QxTimeDiff(const QXTIME* a, const QXTIME* b);
/* a - b in seconds with the hundredths, under the rules of QxTimeDiff (exact in a double). */
QXAPI QXSTATUS QxTimeDiffFloat(const QXTIME* a, const QXTIME* b, double* seconds);
/*
 * a - b in whole calendar months: the largest m with QxTimeAdjust(b, months m) <= a when
 * a >= b, and minus the largest m with QxTimeAdjust(b, months -m) >= a when a < b. So
 * Jan 15 -> Feb 14 is 0, Jan 15 -> Feb 15 is 1, Jan 31 -> Feb 28 is 1, and whole years are
 * months / 12. Both need a date (QXERR_TIME_NO_DATE); a missing time counts as midnight.
 */
QXAPI QXSTATUS QxTimeDiffMonths(const QXTIME* a, const QXTIME* b, int32_t* months);

/*
 * Time parts: 48 bytes. Fields absent from the value are 0 (year, month, day, weekday) or
 * -1 (hour, minute, second, hundredths). dst and zone are always 0 (local time only).
 */
typedef struct QXTIMEPARTS {
  int32_t year;       /* 1..9999 */
  int32_t month;      /* 1..12 */
  int32_t day;        /* 1..31 */
  int32_t weekday;    /* 1 = Sunday .. 7 = Saturday */
  int32_t hour;       /* 0..23 */
  int32_t minute;
  int32_t second;
  int32_t hundredths; /* 0..99 */
  int32_t dst;
  int32_t zone;
  QXTIME time;        /* byte 40 */
} QXTIMEPARTS;
typedef char qx_timeparts_size_check[sizeof(QXTIMEPARTS) == 48 ? 1 : -1];

/* Splits parts->time into the fields above. */
QXAPI QXSTATUS QxTimeToParts(QXTIMEPARTS* parts);
/*
 * The reverse: builds parts->time from the fields. year, month and day all 0 mean no date;
 * hour, minute, second and hundredths all -1 mean no time. weekday, dst and zone are
 * ignored. A field out of range gives QXERR_TIME_OUT_OF_RANGE and leaves parts->time alone.
 */
QXAPI QXSTATUS QxTimeFromParts(QXTIMEPARTS* parts);

/* ---- Locale ------------------------------------------------------------------------- */

/*
 * International settings: 48 bytes. The date order is flag 0x80 year first, else 0x20
 * month first, else day first. Each separator is one printable ASCII character that is no
 * letter, digit or blank, NUL-terminated in its field. The library always writes and reads
 * four-digit years and 24-hour times; QX_INTL_CENTURY is accepted and has no further effect.
 */
typedef struct QXINTL {
  uint8_t flags;            /* byte 0 */
  uint8_t reserved1[32];    /* zero */
  char dateSeparator[5];    /* byte 33 */
  char timeSeparator[5];    /* byte 38 */
  uint8_t reserved2[5];     /* zero */
} QXINTL;
typedef char qx_intl_size_check[sizeof(QXINTL) == 48 ? 1 : -1];

#define QX_INTL_DATE_YMD 0x80
#define QX_INTL_DATE_MDY 0x20
#define QX_INTL_CENTURY  0x08

/*
 * Fills *intl from the settings QxDateOrder (MDY, DMY or YMD, any case; default MDY),
 * QxDateSeparator (default "/") and QxTimeSeparator (default ":"). A bad value is replaced by
 * its default and reported with QXERR_SETTING_INVALID; equal separators are bad too (a time
 * alone is told from a date by the date separator), and both then get their defaults; the
 * text functions still accept them in a caller's own block. Before QxInitProcess the block
 * holds the defaults and the status is QXERR_NOT_INITIALIZED. The block is filled in every
 * case except a null pointer (QXERR_INVALID_ARG).
 */
QXAPI QXSTATUS QxGetIntlSettings(QXINTL* intl);

/* Text format record: 4 bytes. date, time and zone are reserved and ignored. */
typedef struct QXTIMEFMT {
  uint8_t date;
  uint8_t time;
  uint8_t zone;
  uint8_t structure; /* QX_TIMEFMT_DATE, _TIME or _TIMESTAMP */
} QXTIMEFMT;
#define QX_TIMEFMT_DATE      0
#define QX_TIMEFMT_TIME      1
#define QX_TIMEFMT_TIMESTAMP 2

/*
 * Writes *t as text (platform character set) into buffer, at most size - 1 characters and a
 * terminator; *length (may be NULL) receives the character count.
 *
 * With intl, the locale's order and separators D and T, e.g. month first:
 *   DATE "mm/dd/yyyy"   TIME "hh:mm:ss"   TIMESTAMP "mm/dd/yyyy hh:mm:ss"
 * always two-digit fields, a four-digit year, 24-hour time, no hundredths.
 * With intl NULL, a fixed form that keeps the hundredths, for texts the library reads back
 * itself: "yyyy-mm-dd", "hh:mm:ss.cc", "yyyy-mm-dd hh:mm:ss.cc".
 *
 * TIMESTAMP writes whatever halves the value has (a date alone, or a time alone); DATE of a
 * value without a date gives QXERR_TIME_NO_DATE, TIME without a time QXERR_TIME_NO_TIME.
 * A text longer than size - 1 gives QXERR_TIME_TEXT_BUFFER. On failure the buffer holds the
 * empty text (when size > 0) and *length is 0.
 */
QXAPI QXSTATUS QxTimeToText(const QXINTL* intl, const QXTIMEFMT* format, const QXTIME* t,
                            char* buffer, uint16_t size, uint16_t* length);

/*
 * Reads a time from *text, looking at no more than maxLength bytes and never past a NUL.
 * Accepted, with D and T the separators of intl (or "-" and ":", year first, for NULL):
 *   date       the three fields in the locale's order; month and day 1-2 digits; the year
 *              exactly four digits (0001..9999): a two-digit year is refused with
 *              QXERR_TIME_YEAR_DIGITS, never completed with a guessed century;
 *   time       h[h]Tm[m] with optional Ts[s] and optional .c[c] (hundredths: "5" = 50);
 *   structure  DATE: a date; TIME: a time; TIMESTAMP: a date, a time, or a date, one or
 *              more blanks and a time.
 * Leading and trailing blanks are skipped; anything else around the value is refused.
 * When the separators are equal, a field group whose year position holds four digits is a
 * date, any other a time. On success *t is set and *text advanced to where reading stopped;
 * on failure both are unchanged. Statuses: QXERR_TIME_SYNTAX, QXERR_TIME_YEAR_DIGITS,
 * QXERR_TIME_OUT_OF_RANGE (e.g. 02/30/2001, 24:00), QXERR_INVALID_ARG.
 */
QXAPI QXSTATUS QxTextToTime(const QXINTL* intl, const QXTIMEFMT* format, const char** text,
                            uint16_t maxLength, QXTIME* t);

/* ---- Build -------------------------------------------------------------------------- */

#define QX_BUILD_DEFAULT 166
/*
 * The library's build number: the setting QxBuildNumber (0..65535) or QX_BUILD_DEFAULT.
 * db is not examined (the build is the library's, not a database's). A bad setting gives
 * the default and QXERR_SETTING_INVALID.
 */
QXAPI QXSTATUS QxGetBuildVersion(QXHANDLE db, uint16_t* build);

/* ---- User names --------------------------------------------------------------------- */

/*
 * Hierarchical names: canonical "CN=Ann Lee/OU=Sales/O=Acme/C=US" (CN first, then any of
 * OU, O, C; keys in any case, written upper case), or a flat name without '/' and '='.
 * At most QX_NAME_MAX characters, no control characters, no empty component.
 */
#define QX_NAME_MAX 255
#define QX_USERNAME_SIZE 256

/*
 * The current user's canonical name (platform character set, terminated) into a buffer of
 * at least QX_USERNAME_SIZE bytes. Taken from, in this order: the ID file last made current
 * with SECKFMAccess (qx_security.h); the ID file named by the setting KeyFilename; the
 * setting QxDefaultUser. A KeyFilename that cannot be read gives that ID file's status;
 * neither setting gives QXERR_NO_USER. On failure the buffer holds the empty text.
 */
QXAPI QXSTATUS QxGetUserName(char* buffer);

/*
 * Writes the display form of a hierarchical name: the component values joined by '/'
 * ("CN=Ann Lee/O=Acme" -> "Ann Lee/Acme"); components without a known key are kept as they
 * stand, so a flat or an already abbreviated name comes out unchanged. Works on platform or
 * host text alike. reserved1 and reserved2 must be 0. At most outSize - 1 characters and a
 * terminator are written; a cut result gives QXERR_BUFFER_TOO_SMALL. *length (may be NULL)
 * receives the characters written. An empty name or component gives QXERR_NAME_INVALID.
 */
QXAPI QXSTATUS QxConvertNameForm(uint32_t reserved1, const void* reserved2, const char* name,
                                 char* out, uint16_t outSize, uint16_t* length);

#ifdef __cplusplus
}
#endif

#endif /* QX_TIME_H */
