// Small platform helpers of the storage layer (see platformhelp.h).
#include "engine/storage/platformhelp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/schemaload.h"
#include "qxlib.h"
#include "winapi.h"

namespace {

// Size of the buffers that take a short resource string, the share prefix and the local server
// name; both loads pass it as their limit.
constexpr size_t kFixedTextSize = 16;
// The one failure answer of the functions here that return uint16_t; success is 0, so callers must
// test for zero and not treat the value as a count.
constexpr uint16_t kFailed = 65535;

// ---- Dates and times

// The settings every parse and format works under: the platform's international settings,
// with the bit that asks for four-digit years.
QXINTL IntlSettings() {
  QXINTL intl;
  QxGetIntlSettings(&intl);
  // Without this bit a year may come out with two digits, and the lengths that
  // NormalizeDateTimeText tells shapes apart by would shift by two.
  intl.flags |= QX_INTL_CENTURY;
  return intl;
}

enum class DateOrder { YearFirst, MonthFirst, DayFirst };

// The year-first bit is tested before the month-first bit, and settings with neither count as day
// first, so there is no "unknown" order to handle.
DateOrder OrderOf(const QXINTL& intl) {
  if (intl.flags & QX_INTL_DATE_YMD) return DateOrder::YearFirst;
  if (intl.flags & QX_INTL_DATE_MDY) return DateOrder::MonthFirst;
  return DateOrder::DayFirst;
}

// A separator field of the settings as a terminated text (the field is 5 bytes).
std::string SeparatorText(const char* field) { return std::string(field, strnlen(field, 5)); }

bool IsCharKind(uint16_t kind) {
  // The kind travels unsigned while SQL_LONGVARCHAR is negative (-1), so 65535 has to be turned
  // back into a signed value before it can match.
  int16_t k = static_cast<int16_t>(kind);
  return k == SQL_CHAR || k == SQL_VARCHAR || k == SQL_LONGVARCHAR;
}

QXTIMEFMT FormatFor(uint16_t kind) {
  // Timestamp is the starting value, so the character kinds keep both the date and the time part;
  // only a pure DATE or TIME narrows it.
  QXTIMEFMT format{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  if (kind == SQL_DATE) format.structure = QX_TIMEFMT_DATE;
  if (kind == SQL_TIME) format.structure = QX_TIMEFMT_TIME;
  return format;
}

// Characters first..last (counted from 1) of text.
std::string Chars(const std::string& text, size_t first, size_t last) {
  // substr throws when first lies more than one past the end and silently shortens when last does,
  // so callers check the text's length before they pick out fields.
  return text.substr(first - 1, last - first + 1);
}

// An engine date (yyyy-mm-dd at the start of text) in the locale's order.
std::string LocalDate(const std::string& text, DateOrder order, const std::string& d) {
  // The fields sit in fixed columns: year 1-4, month 6-7, day 9-10. With "/" as d, "2024-03-05"
  // becomes "03/05/2024" month first and "05/03/2024" day first. The text must have at least 10
  // characters.
  switch (order) {
    case DateOrder::YearFirst:
      return Chars(text, 1, 4) + d + Chars(text, 6, 7) + d + Chars(text, 9, 10);
    case DateOrder::MonthFirst:
      return Chars(text, 6, 7) + d + Chars(text, 9, 10) + d + Chars(text, 1, 4);
    case DateOrder::DayFirst: break;
  }
  return Chars(text, 9, 10) + d + Chars(text, 6, 7) + d + Chars(text, 1, 4);
}

// hh T mm T ss from the engine time that starts at character `at`.
std::string LocalTime(const std::string& text, size_t at, const std::string& t) {
  // In "2024-03-05 14:07:09" the time starts at 12, so the pairs are read from 12, 15 and 18. The
  // engine's own colons are skipped and t is written in their place.
  return Chars(text, at, at + 1) + t + Chars(text, at + 3, at + 4) + t +
         Chars(text, at + 6, at + 7);
}

// The engine date of a locale-ordered date at the start of text, whose year has yearDigits
// digits (2 or 4).
std::string EngineDate(const std::string& text, DateOrder order, size_t yearDigits) {
  // The columns assume two-digit months and days and one-character separators. Year first, the
  // later fields move with yearDigits: "98/03/05" has its month at 4 and its day at 7,
  // "1998/03/05" at 6 and 9. In the other orders the year comes last and starts at 7 either way.
  std::string year, month, day;
  if (order == DateOrder::YearFirst) {
    year = Chars(text, 1, yearDigits);
    month = Chars(text, yearDigits + 2, yearDigits + 3);
    day = Chars(text, yearDigits + 5, yearDigits + 6);
  } else {
    std::string first = Chars(text, 1, 2), second = Chars(text, 4, 5);
    year = Chars(text, 7, 6 + yearDigits);
    month = order == DateOrder::MonthFirst ? first : second;
    day = order == DateOrder::MonthFirst ? second : first;
  }
  if (yearDigits == 2) year = "19" + year;
  return year + "-" + month + "-" + day;
}

void CopyOut(const std::string& text, char* out, size_t size) {
  // Text that does not fit is cut to leave room for the terminator. size must be at least 1, since
  // size - 1 would wrap at 0.
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// ---- Formula results

// Frees what an evaluation holds on every path.
struct Evaluation {
  // Each handle stays 0 until its step succeeds, and the destructor releases just the nonzero
  // ones, so EvaluateFormulaOnNote can return from any step. A nonzero block is expected to be
  // locked as well, because it is unlocked before it is freed.
  QXHANDLE formulaBlock = 0;  // compiled here
  QXHANDLE compute = 0;
  QXHANDLE result = 0;
  MemHandle scratch = 0;
  ~Evaluation() {
    // The computation was started on a pointer into the formula block, so it is stopped before
    // that block is unlocked and freed.
    if (compute) QxComputeStop(compute);
    if (result) {
      QxMemUnlock(result);
      QxMemFree(result);
    }
    if (formulaBlock) {
      QxMemUnlock(formulaBlock);
      QxMemFree(formulaBlock);
    }
    if (scratch) {
      UnlockMemHandle(scratch);
      FreeMemHandle(scratch);
    }
  }
};

// Built from single bytes, low byte first, so p needs no alignment: the bytes 02 01 give 258.
uint16_t ReadU16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The text entries of a text-list result, one after another with a zero byte after each.
uint16_t CopyTextEntries(DatabaseContext* context, Evaluation* evaluation,
                         const unsigned char* list, size_t listLength, char* out, uint16_t size,
                         uint16_t* length) {
  // The list is a count word, then one length word per entry, then the texts back to back. Both
  // the count and the whole length table must lie inside listLength before a length is read; three
  // entries need 8 bytes of table.
  if (size == 0 || listLength < 2) return kFailed;
  uint16_t count = ReadU16(list);
  if (2 + 2 * static_cast<size_t>(count) > listLength) return kFailed;
  // With a connection, its MaxVarcharLen bounds each entry and where a later one may start;
  // otherwise the output size does. The output's own size is checked separately below.
  uint16_t limit = context && context->connection ? context->connection->settings.maxVarcharLen
                                                  : size;
  // One byte more than limit, because CopyFormulaResult puts its terminator after up to limit
  // bytes. The sum is made in 32 bits so that a limit of 65535 does not wrap to 0.
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(limit) + 1);
  char* scratch = block ? static_cast<char*>(LockMemHandle(block)) : nullptr;
  if (!scratch) {
    FreeMemHandle(block);
    return kFailed;
  }
  evaluation->scratch = block;  // locked, until the evaluation is over
  out[0] = '\0';
  // The first text begins right after the length table.
  size_t at = 2 + 2 * static_cast<size_t>(count);
  size_t end = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t entryLength = ReadU16(list + 2 + 2 * i);
    // The stored length comes from the result itself, so each entry is checked against the end of
    // the list before its bytes are touched.
    if (at + entryLength > listLength) return kFailed;
    uint16_t copied = 0;
    if (CopyFormulaResult(context, reinterpret_cast<const char*>(list + at), entryLength, scratch,
                          limit, &copied) != 0)
      return kFailed;
    // Moves by the stored length, not by the copied one, since rendering or the limit may have
    // changed how many bytes came out.
    at += entryLength;
    // The first entry starts the output; each further one starts after the terminator of the
    // one before, while that stays below the limit and inside the output.
    size_t start = i == 0 ? 0 : end + 1;
    // Running out of room is not a failure: the entries already written stay and the answer is
    // still 0.
    if (i > 0 && (start >= limit || start >= static_cast<size_t>(size) - 1)) break;
    // Example without a connection, size 5, entries "ab" and "cde": "ab" fills 0-1, the next start
    // is 3 and only one byte is left before the terminator, so out holds "ab", zero, "c", zero and
    // the length is 4. That length counts the zero between entries but not the last one.
    size_t take = std::min<size_t>(copied, static_cast<size_t>(size) - 1 - start);
    std::memcpy(out + start, scratch, take);
    out[start + take] = '\0';
    end = start + take;
    // After a cut entry nothing more is added, so a cut can only be at the end of the output.
    if (take < copied) break;
  }
  *length = static_cast<uint16_t>(end);
  return 0;
}

// The first entry of a number or time list result.
bool FirstListEntry(const unsigned char* data, size_t dataLength, uint16_t entrySize,
                    const unsigned char** entry) {
  size_t header = QxOdsSize(QX_ODS_LIST_HEADER);
  // An empty list counts as no entry, and the length check covers the header and one whole entry,
  // so the caller may read entrySize bytes from the pointer.
  if (dataLength < header + entrySize || ReadU16(data) == 0) return false;
  *entry = data + header;
  return true;
}

// Whether none of the first length bytes is one of the characters of stop.
int16_t HasNoneOf(const char* text, uint16_t length, const char* stop) {
  // A null text has no flags, so it passes the test.
  if (!text) return 1;
  for (uint16_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Zero bytes must be skipped because strchr also finds the terminator of stop, which would
    // make an embedded zero count as a match.
    if (b > 127 || b == 0) continue;
    if (std::strchr(stop, static_cast<char>(b))) return 0;
  }
  return 1;
}

}  // namespace

bool RewriteUncPath(const char* path, char* out, uint16_t limit) {
  if (!out) return false;
  out[0] = '\0';
  if (!path) return false;
  char prefix[kFixedTextSize];
  LoadResourceString(SqlcoreModule(), MSG_UNC_PREFIX, prefix, sizeof prefix);
  size_t used = std::strlen(prefix);
  // out has limit + 1 bytes, so a prefix of exactly limit characters still leaves room for the
  // terminator.
  if (used > limit) return false;
  std::memcpy(out, prefix, used);
  size_t length = std::strlen(path);
  bool firstSeparator = true;
  // The path's own first two characters are skipped, as the prefix stands for them; a path of two
  // characters or fewer gives the prefix alone.
  for (size_t i = 2; i < length; ++i) {
    char c = path[i];
    size_t need = 1;
    // The space is worked out before anything is written, so a doubled backslash is never split.
    // Only the separator between server and share stays single.
    if (c == '\\') need = firstSeparator ? 1 : 2;
    if (used + need > limit) {
      // Part of the path is already in out here, so it is emptied to keep a caller from opening
      // the shortened name.
      out[0] = '\0';
      return false;
    }
    if (c == '\\') {
      out[used++] = '\\';
      if (!firstSeparator) out[used++] = '\\';
      firstSeparator = false;
    } else {
      out[used++] = c;
    }
  }
  out[used] = '\0';
  return true;
}

bool EscapeQuoteChar(const char* text, uint16_t length, char* out, uint16_t size, char c) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  // No text is a complete, empty result, so the answer is true.
  if (!text) return true;
  // The text is walked in a terminated copy, so that a double-byte lead byte at its end never
  // makes the walk read past it.
  MemHandle scratchBlock = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(length) + 1);
  char* scratch = scratchBlock ? static_cast<char*>(LockMemHandle(scratchBlock)) : nullptr;
  if (!scratch) {
    FreeMemHandle(scratchBlock);
    return false;
  }
  // The block is zeroed and one byte longer than the text, which supplies the terminator that the
  // look at scratch[i + 1] relies on.
  std::memcpy(scratch, text, length);
  size_t written = 0, room = static_cast<size_t>(size) - 1;
  bool whole = true;
  // The walk also ends at a zero byte inside length; what lies behind it is not copied, and the
  // result still counts as whole.
  for (size_t i = 0; i < length && scratch[i];) {
    // A lead byte with nothing behind it is handled as a single character. A true pair is copied
    // untouched, because in some code pages its second byte has the value of a backslash, and
    // escaping it would break the character.
    bool pair = IsDBCSLeadByte(static_cast<BYTE>(scratch[i])) && scratch[i + 1];
    size_t take = pair ? 2 : 1;
    size_t need = pair ? 2 : (scratch[i] == c ? 2 : 1);
    // With size 4 and the double quote as c, the text a"b leaves room for 3 bytes: a and the
    // escaped quote fill them, b no longer fits, and the answer is false with the first part kept.
    if (written + need > room) {
      whole = false;
      break;
    }
    if (!pair && scratch[i] == c) out[written++] = '\\';
    std::memcpy(out + written, scratch + i, take);
    written += take;
    i += take;
  }
  out[written] = '\0';
  FreeMemHandle(scratchBlock);
  return whole;
}

const char* FindDbcsChar(const char* text, char c) { return FindCharInText(text, c); }

std::string PlatformTextToHost(const char* text, size_t length, size_t max) {
  if (!text) return std::string();
  std::string out(text, std::min(length, max));
  // The translation runs in place with the string's own size as its limit, so the text cannot
  // grow; an empty string has nothing to translate.
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, out.data(), static_cast<uint16_t>(out.size()),
                    &out[0], static_cast<uint16_t>(out.size()));
  return out;
}

int16_t IsLocalServerName(const char* server) {
  if (!server || !*server) return 1;
  char local[kFixedTextSize];
  LoadResourceString(SqlcoreModule(), MSG_LOCAL_SERVER, local, sizeof local);
  return EqualsIgnoringAsciiCase(server, local) ? 1 : 0;
}

int16_t IsDatabaseReadOnly(ConnectionBlock* connection, const char* server) {
  // A local database is never reported as read-only, whatever the user's rights, and the
  // connection is not consulted for it.
  if (IsLocalServerName(server)) return 0;
  // Both rights must be missing. A user who may write documents but not change the design gets 0.
  return CanModifyDesign(connection) == 0 && CanWriteDocuments(connection) == 0 ? 1 : 0;
}

int16_t IsTableFormFlags(const char* text, uint16_t length) {
  // The comparison is case-sensitive: "i" and "y" exclude a form, "I" and "Y" do not. A null or
  // empty text counts as a table.
  return HasNoneOf(text, length, "#@UVWiy");
}

int16_t IsTableViewFlags(const char* text, uint16_t length) {
  return HasNoneOf(text, length, "GV");
}

// ---- Dates and times

void LocalizeDateTimeText(const char* text, uint16_t kind, char* out) {
  if (!out) return;
  out[0] = '\0';
  if (!text) return;
  // The length is bounded first, so a text with no terminator in its first 79 characters is cut
  // there.
  std::string in(text, strnlen(text, kDateTimeWorkSize - 1));
  QXINTL intl = IntlSettings();
  DateOrder order = OrderOf(intl);
  std::string d = SeparatorText(intl.dateSeparator), t = SeparatorText(intl.timeSeparator);
  // The input is an engine text, so its parts are recognised by the engine's "-" and ":", not by
  // the locale's separators.
  bool hasDate = in.find('-') != std::string::npos, hasTime = in.find(':') != std::string::npos;
  std::string local;
  // Stays false when the text is too short or the kind is another one; the input is then copied
  // out unchanged.
  bool shaped = false;
  if (kind == SQL_TIMESTAMP || IsCharKind(kind)) {
    // A date, a time or both, as the text shows.
    size_t need = hasDate ? (hasTime ? 19 : 10) : (hasTime ? 8 : 0);
    if (need && in.size() >= need) {
      // Character 11, between date and time, is carried over as it stands. Month first with "/"
      // and ":", "2024-03-05 14:07:09" becomes "03/05/2024 14:07:09".
      if (hasDate) local = LocalDate(in, order, d);
      if (hasTime)
        local += hasDate ? Chars(in, 11, 11) + LocalTime(in, 12, t) : LocalTime(in, 1, t);
      shaped = true;
    }
  } else if (kind == SQL_TIME) {
    // A TIME may arrive as a full timestamp; the date part is then skipped and the time read from
    // character 12.
    if (in.size() >= (hasDate ? 19u : 8u)) {
      local = LocalTime(in, hasDate ? 12 : 1, t);
      shaped = true;
    }
  } else if (kind == SQL_DATE) {
    // A timestamp given as DATE is accepted too, and everything after its tenth character is
    // dropped.
    if (in.size() >= 10) {
      local = LocalDate(in, order, d);
      shaped = true;
    }
  }
  CopyOut(shaped ? local : in, out, kDateTimeWorkSize);
}

bool NormalizeDateTimeText(const char* text, uint16_t kind, char* out) {
  if (!out) return false;
  out[0] = '\0';
  if (!text) return false;
  char work[kDateTimeWorkSize];
  // The output limit is one less than the buffer, which keeps work[n] inside it for the
  // terminator.
  uint16_t n = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, text,
                               static_cast<uint16_t>(strnlen(text, kDateTimeWorkSize - 1)), work,
                               kDateTimeWorkSize - 1);
  work[n] = '\0';
  std::string t(work, n);
  QXINTL intl = IntlSettings();
  DateOrder order = OrderOf(intl);
  std::string dateSeparator = SeparatorText(intl.dateSeparator);
  std::string timeSeparator = SeparatorText(intl.timeSeparator);
  // A timestamp under 17 characters cannot hold both parts, as two-digit-year dates and times take
  // 8 each plus one between. Its kind is then read from its shape, like that of a character type:
  // no date separator means a time, and a date needs a time separator and 17 characters to become
  // a timestamp.
  if (IsCharKind(kind) || (kind == SQL_TIMESTAMP && t.size() < 17)) {
    if (t.find(dateSeparator) == std::string::npos)
      kind = SQL_TIME;
    else if (t.find(timeSeparator) != std::string::npos && t.size() >= 17)
      kind = SQL_TIMESTAMP;
    else
      kind = SQL_DATE;
  }
  std::string engine;
  if (kind == SQL_TIMESTAMP) {
    // 17 characters: a two-digit year; otherwise at least the 19 of a four-digit one.
    bool shortYear = t.size() == 17;
    // Exactly 17 characters means a two-digit year; 18 fits neither form and is refused.
    if (!shortYear && t.size() < 19) return false;
    // at is the character between date and time, which is copied along with the hours. In
    // "03/05/98 14:07:09" it is 9, so the pieces are " 14" from 9-11, "07" from 13-14 and "09"
    // from 16-17, giving "1998-03-05 14:07:09" month first.
    size_t at = shortYear ? 9 : 11;
    engine = EngineDate(t, order, shortYear ? 2 : 4) + Chars(t, at, at + 2) + ":" +
             Chars(t, at + 4, at + 5) + ":" + Chars(t, at + 7, at + 8);
  } else if (kind == SQL_TIME) {
    if (t.size() < 8) return false;
    engine = Chars(t, 1, 2) + ":" + Chars(t, 4, 5) + ":" + Chars(t, 7, 8);
  } else if (kind == SQL_DATE) {
    // As with timestamps, the exact length decides the year's width: 8 is short, 9 is refused, 10
    // or more is read as four digits.
    bool shortYear = t.size() == 8;
    if (!shortYear && t.size() < 10) return false;
    engine = EngineDate(t, order, shortYear ? 2 : 4);
  } else {
    return false;
  }
  CopyOut(engine, out, kDateTimeTextSize);
  return true;
}

QXSTATUS ParseDateTimeText(const char* text, uint16_t kind, QXTIME* time) {
  if (!time) return QXERR_INVALID_ARG;
  *time = QXTIME{0, 0};
  QXINTL intl = IntlSettings();
  char local[kDateTimeWorkSize];
  // The platform reads times in the locale's form, so the engine text is reshaped first and only
  // then translated to the platform's characters. A null text becomes an empty one and is left to
  // the platform to judge.
  LocalizeDateTimeText(text, kind, local);
  uint16_t n = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, local,
                               static_cast<uint16_t>(std::strlen(local)), local,
                               kDateTimeWorkSize - 1);
  local[n] = '\0';
  QXTIMEFMT format = FormatFor(kind);
  const char* cursor = local;
  QXSTATUS status = QxTextToTime(&intl, &format, &cursor, n, time);
  // A failed parse may have left something behind, so the time is cleared again and callers never
  // see half a value.
  if (status != QX_NOERROR) *time = QXTIME{0, 0};
  return status;
}

uint16_t FormatDateTime(const QXTIME* time, uint16_t kind, char* out) {
  if (!out) return kFailed;
  out[0] = '\0';
  QXINTL intl = IntlSettings();
  QXTIMEFMT format = FormatFor(kind);
  char buffer[kPlatformTimeTextMax + 1];
  uint16_t length = 0;
  QXSTATUS status = QxTimeToText(&intl, &format, time, buffer, kPlatformTimeTextMax, &length);
  if (status != QX_NOERROR || length == 0) return kFailed;
  buffer[std::min<uint16_t>(length, kPlatformTimeTextMax)] = '\0';
  // The shortest full date or time has 8 characters. Timestamps skip this test because
  // NormalizeDateTimeText takes a shorter one as a date or a time by its shape.
  if ((kind == SQL_DATE || kind == SQL_TIME) && length < 8) return kFailed;
  return NormalizeDateTimeText(buffer, kind, out) ? 0 : kFailed;
}

uint16_t AdjustDateTimeText(DatabaseContext*, const char* text, uint16_t kind, int32_t seconds,
                            int32_t minutes, int32_t hours, int32_t days, int32_t months,
                            int32_t years, char* out) {
  if (!out) return kFailed;
  // out is emptied before text is copied, so the two must be separate buffers.
  out[0] = '\0';
  char copy[kDateTimeWorkSize] = "";
  if (text) CopyOut(std::string(text, strnlen(text, kDateTimeWorkSize - 1)), copy, sizeof copy);
  QXTIME time;
  if (ParseDateTimeText(copy, kind, &time) != QX_NOERROR) return kFailed;
  // The increments go from seconds up to years, all six of one integer type, so a swapped pair
  // would compile without complaint.
  if (QxTimeAdjust(&time, seconds, minutes, hours, days, months, years) != QX_NOERROR)
    return kFailed;
  return FormatDateTime(&time, kind, out);
}

uint16_t DiffDateTimeTexts(DatabaseContext*, const char* a, const char* b, uint16_t kind,
                           int32_t* out) {
  if (!out) return kFailed;
  *out = 0;
  QXTIME times[2];
  const char* texts[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    char copy[kDateTimeWorkSize] = "";
    if (texts[i])
      CopyOut(std::string(texts[i], strnlen(texts[i], kDateTimeWorkSize - 1)), copy, sizeof copy);
    if (ParseDateTimeText(copy, kind, &times[i]) != QX_NOERROR) return kFailed;
  }
  // The sign follows a minus b. For DATE, 172800 seconds give 2 days and -172800 give -2.
  int32_t seconds = QxTimeDiff(&times[0], &times[1]);
  *out = kind == SQL_DATE ? seconds / 24 / 60 / 60 : seconds;
  return 0;
}

// ---- Formulas on note records

uint16_t EvaluateFormulaOnNote(DatabaseContext* context, QXHANDLE note, const void* formula,
                               uint32_t compiled, uint32_t conditionMode, char* out,
                               uint16_t size, uint16_t* length, uint16_t* type) {
  if (!formula) return kFailed;
  // Every block obtained below is stored here at once, so each early return releases exactly what
  // was acquired.
  Evaluation evaluation;
  const void* program = formula;
  if (!compiled) {
    const char* text = static_cast<const char*>(formula);
    size_t textLength = std::strlen(text);
    // The compiler call takes a 16-bit length; a longer text is refused instead of being passed on
    // with a wrapped length.
    if (textLength > 0xFFFF) return kFailed;
    uint16_t formulaLength = 0;
    QXSTATUS error = 0;
    uint16_t line = 0, column = 0, offset = 0, errorLength = 0;
    if (QxFormulaCompile(nullptr, 0, text, static_cast<uint16_t>(textLength),
                         &evaluation.formulaBlock, &formulaLength, &error, &line, &column,
                         &offset, &errorLength) != QX_NOERROR)
      return kFailed;
    // The block stays locked until the evaluation ends, since the computation works from this
    // pointer. An already compiled formula leaves formulaBlock at 0 and remains the caller's.
    program = QxMemLock(evaluation.formulaBlock);
    if (!program) return kFailed;
  }
  if (QxComputeStart(0, program, &evaluation.compute) != QX_NOERROR) return kFailed;
  uint32_t resultLength = 0;
  uint16_t noMatch = 0, deleted = 0, modified = 0;
  if (QxComputeEvaluate(evaluation.compute, note, &evaluation.result, &resultLength, &noMatch,
                        &deleted, &modified) != QX_NOERROR)
    return kFailed;
  const auto* result = static_cast<const unsigned char*>(QxMemLock(evaluation.result));
  // The result opens with its type word, so fewer than two bytes cannot be interpreted.
  if (!result || resultLength < 2) return kFailed;
  const unsigned char* data = result + 2;
  size_t dataLength = resultLength - 2;
  const unsigned char* entry = nullptr;
  switch (ReadU16(result)) {
    case QX_TYPE_NUMBER_LIST: {
      if (type) *type = kFormulaResultNumber;
      if (!FirstListEntry(data, dataLength, 8, &entry)) return kFailed;
      if (conditionMode) {
        double value;
        // The entry may lie at any address inside the result, so the bytes are copied into a
        // double instead of being read through a cast pointer.
        std::memcpy(&value, entry, sizeof value);
        // Only exactly 1 is a match; 0, 2 or an empty list all answer 65535.
        return value == 1.0 ? 0 : kFailed;
      }
      // A number never overruns a smaller output.
      if (!out || size < 8) return kFailed;
      std::memcpy(out, entry, 8);
      if (length) *length = 8;
      return 0;
    }
    case QX_TYPE_TIME_LIST: {
      uint16_t timeSize = QxOdsSize(QX_ODS_TIME);
      if (conditionMode) return kFailed;
      if (!FirstListEntry(data, dataLength, timeSize, &entry) || !out || size < timeSize)
        return kFailed;
      std::memcpy(out, entry, timeSize);
      if (length) *length = timeSize;
      if (type) *type = kFormulaResultTime;
      return 0;
    }
    case QX_TYPE_TEXT_LIST: {
      if (conditionMode) return kFailed;
      uint16_t copied = 0;
      if (!out || CopyTextEntries(context, &evaluation, data, dataLength, out, size, &copied) != 0)
        return kFailed;
      if (length) *length = copied;
      if (type) *type = kFormulaResultText;
      return 0;
    }
    default:
      // In value mode an unlisted type still answers 0 with out untouched, so the caller should
      // set out, length and type beforehand to recognise it.
      return conditionMode ? kFailed : 0;
  }
}

uint16_t CopyFormulaResult(DatabaseContext* context, const char* text, uint16_t length, char* out,
                           uint16_t size, uint16_t* outLength) {
  if (!out || (!text && length)) return kFailed;
  // Text without the marker byte takes the short way: a plain copy with no user lookup. A null
  // text is accepted with length 0 only.
  if (!text || !std::memchr(text, 0x7F, length)) {
    uint16_t n = std::min(length, size);
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
    if (outLength) *outLength = n;
    return 0;
  }
  // Special text is rendered for the current entry of the cursor copy, which only an open
  // cursor has.
  if (context && (context->cursorCopy.collection || context->cursorCopy.entryBuffer))
    FailNotBuilt("special text of a document cursor's entry");
  char user[QX_USERNAME_SIZE] = {};
  if (QxGetUserName(user) != QX_NOERROR) return kFailed;
  // Both start at 0 and each later step runs only while status is good, so one cleanup after the
  // rendering serves success and failure alike.
  QXHANDLE names = 0, eval = 0;
  uint16_t rendered = 0;
  QXSTATUS status = QxBuildUserNamesList(context ? context->dataDatabase : 0, user,
                                         static_cast<uint16_t>(std::strlen(user)), 1, &names);
  if (status == QX_NOERROR) status = QxCreateEvalBlock(0, &eval);
  if (status == QX_NOERROR) {
    const char* databaseFile =
        context && context->connection ? context->connection->databaseFileText : nullptr;
    status = QxRenderSpecialText(text, length, out, size, 0, nullptr, nullptr, names, eval,
                                 databaseFile, context ? context->cursorCopy.collection : 0,
                                 &rendered);
  }
  if (names) QxFreeEvalBlock(names);
  if (eval) QxFreeEvalBlock(eval);
  if (status != QX_NOERROR) {
    out[0] = '\0';
    return kFailed;
  }
  // The terminator's place is capped at size, the last byte of a buffer of size + 1.
  out[std::min(rendered, size)] = '\0';
  if (outLength) *outLength = rendered;
  return 0;
}

uint16_t ConvertItemValueToText(uint16_t type, const void* value, uint32_t length, char* out,
                                uint16_t size, const char* separator) {
  if (!out || size == 0) return 0;
  // The whole buffer is cleared, so a conversion that gives up early leaves an empty text.
  std::memset(out, 0, size);
  if (type != QX_TYPE_RICH_TEXT)
    return QxItemValueToText(type, value, length, out, size, separator);
  QXHANDLE text = 0;
  uint32_t textLength = 0;
  const uint32_t kRichTextMax = 0x7FFF;
  if (QxRichTextToText(value, length, "\r\n", kRichTextMax, &text, &textLength, 0) != QX_NOERROR)
    return 0;
  const char* plain = static_cast<const char*>(QxMemLock(text));
  uint16_t n = 0;
  if (plain) {
    // Cut to size - 1 for the terminator; the returned length is that of the cut text, not of the
    // full one.
    n = static_cast<uint16_t>(std::min<uint32_t>(textLength, size - 1u));
    std::memcpy(out, plain, n);
    out[n] = '\0';
    QxMemUnlock(text);
  }
  // The text block belongs to this function once the conversion succeeds, so it is freed even when
  // it could not be locked.
  QxMemFree(text);
  return n;
}

// ---- The user and the platform

uint16_t GetPlatformUserName(DatabaseContext* context, char* out, uint16_t size) {
  if (!out || size == 0) return kFailed;
  out[0] = '\0';
  char user[QX_USERNAME_SIZE] = {};
  QXSTATUS status = QxGetUserName(user);
  uint16_t length = 0;
  // The display form is written straight into out, so its size limit is what makes a name that is
  // too long fail.
  if (status == QX_NOERROR) status = QxConvertNameForm(0, nullptr, user, out, size, &length);
  if (status != QX_NOERROR) {
    // A cut name would name another user.
    out[0] = '\0';
    // The status is masked before it is stored; without a context the caller learns of the failure
    // from the return value alone.
    if (context) SetPlatformError(context, status & QX_STATUS_MASK);
    return kFailed;
  }
  uint16_t n = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, out, length, out, size);
  out[std::min<uint16_t>(n, size - 1)] = '\0';
  return 0;
}

const char* PlatformReleaseText(uint16_t build) {
  struct Release {
    uint16_t first, last;
    const char* text;
  };
  // Both ends of a range are included. The texts are literals, so the returned pointer stays valid
  // and must not be freed.
  static const Release kReleases[] = {
      {1, 81, "1.0.0000"},    {82, 93, "2.0.0000"},   {94, 118, "3.0.0000"},
      {119, 136, "4.1.0000"}, {138, 138, "4.1.0000"}, {140, 145, "4.5.0000"},
      {147, 159, "4.6.0000"}, {161, 65535, "5.0.0000"},
  };
  for (const Release& r : kReleases)
    if (build >= r.first && build <= r.last) return r.text;
  // Reached for builds between the ranges (0, 137, 139, 146 and 160).
  return "00.00.000";
}

uint16_t GetPlatformRelease(QXHANDLE database, char* out, uint16_t size) {
  if (!out || size == 0) return kFailed;
  out[0] = '\0';
  uint16_t build = 0;
  if (QxGetBuildVersion(database, &build) != QX_NOERROR) return kFailed;
  int n = std::snprintf(out, size, "%s Build %d", PlatformReleaseText(build), build);
  // snprintf returns the length the full text would need, so a value of size or more means it was
  // cut. Build 136 gives "4.1.0000 Build 136", 18 characters, and needs a size of at least 19.
  if (n < 0 || n >= size) {
    out[0] = '\0';
    return kFailed;
  }
  return 0;
}

bool EscapeFormulaString(const char* text, uint16_t length, char* out, uint16_t size) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!text) return true;
  // Backslashes first, so the backslashes the quotes get are not doubled again.
  std::string once(std::max<size_t>(size, 1), '\0');
  // The intermediate text gets the same size as the output, which is enough because the second
  // pass never shortens. A failure here leaves out empty; one in the second pass can leave the
  // part that fitted, so the return value has to be checked.
  if (!EscapeQuoteChar(text, length, &once[0], size, '\\')) return false;
  return EscapeQuoteChar(once.c_str(), static_cast<uint16_t>(std::strlen(once.c_str())), out, size,
                         '"');
}
