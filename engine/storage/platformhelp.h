// Small services between the engine and the platform library that many parts of the storage
// layer share: the engine's date and time texts to platform times and back in the user's
// locale, moving and subtracting times, formulas evaluated on note records and their results
// copied, the current user's name, the platform's release text, rewriting a network share
// path, escaping a character inside a formula string, finding a character in double-byte text,
// translating a platform text, item values as text, the read-only test of a connection's
// database and the $Flags tests of the schema readers.
//
// Texts are host texts unless said otherwise; every helper takes a null text as "no text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "qxlib.h"

struct ConnectionBlock;
struct DatabaseContext;

// ---- Dates and times
//
// Engine texts: DATE "yyyy-mm-dd", TIME "hh:mm:ss", TIMESTAMP "yyyy-mm-dd hh:mm:ss"; the kind
// is the SQL type (SQL_DATE, SQL_TIME, SQL_TIMESTAMP), and the character types (SQL_CHAR,
// SQL_VARCHAR, SQL_LONGVARCHAR) stand for a text whose kind is read from its shape. Texts in
// the locale's order use the date order and separators of the platform's international
// settings.

// Work buffers: a date or time text of at most 79 characters, and an engine text of at most
// 19 characters with its terminator.
constexpr size_t kDateTimeWorkSize = 80;
constexpr size_t kDateTimeTextSize = 20;
// The longest text the platform writes for a time.
constexpr uint16_t kPlatformTimeTextMax = 26;

// The engine text in the locale's order with the locale's separators, into out
// (kDateTimeWorkSize bytes, always terminated). A text too short for the shape its kind and
// separators say is left as it stands (cut to 79 characters), so nothing is read past its end.
void LocalizeDateTimeText(const char* text, uint16_t kind, char* out);
// A text the platform wrote in the locale's order back in the engine's form, into out
// (kDateTimeTextSize bytes). A two-digit year becomes 19yy. False, with out empty, when the
// text is too short for its shape or the kind is no date, time or character type.
bool NormalizeDateTimeText(const char* text, uint16_t kind, char* out);
// The engine text as a platform time. The time is cleared first; the platform's status comes
// back, so a text the platform cannot read is never taken for a time.
QXSTATUS ParseDateTimeText(const char* text, uint16_t kind, QXTIME* time);
// The time as an engine text of the kind, into out (kDateTimeTextSize bytes): 0, or 65535 when
// the platform cannot write it (or writes too short a text) or it cannot be normalized.
uint16_t FormatDateTime(const QXTIME* time, uint16_t kind, char* out);
// The text moved by the increments (seconds, minutes, hours, days, months, years) into out
// (kDateTimeTextSize bytes): 0, or 65535 when the text cannot be read, the platform refuses the
// move or cannot write the result.
uint16_t AdjustDateTimeText(DatabaseContext* context, const char* text, uint16_t kind,
                            int32_t seconds, int32_t minutes, int32_t hours, int32_t days,
                            int32_t months, int32_t years, char* out);
// a - b in seconds, or in whole days for DATE (truncated toward zero), into *out: 0, or 65535
// (with *out 0) when either text cannot be read.
uint16_t DiffDateTimeTexts(DatabaseContext* context, const char* a, const char* b,
                           uint16_t kind, int32_t* out);

// ---- Formulas on note records

// Result types the caller is told.
constexpr uint16_t kFormulaResultNumber = 0x300;
constexpr uint16_t kFormulaResultTime = 0x400;
constexpr uint16_t kFormulaResultText = 0x500;

// Evaluates a formula on a note (0: none). formula is a host text (compiled 0) or an already
// compiled formula (compiled nonzero), handed to the platform unchanged. In condition mode the
// answer is 0 exactly when the formula gives the number 1, and out is not written. Otherwise
// the first number or time is copied into out (8 bytes; a smaller size gives 65535), or the
// text entries one after another, each followed by a zero byte, within size bytes and below
// the connection's MaxVarcharLen; *length counts up to the end of the last entry and *type is
// one of the result types above. 65535 when the formula does not compile, start or evaluate.
// A result of another type writes neither length nor type.
uint16_t EvaluateFormulaOnNote(DatabaseContext* context, QXHANDLE note, const void* formula,
                               uint32_t compiled, uint32_t conditionMode, char* out,
                               uint16_t size, uint16_t* length, uint16_t* type);
// Copies a formula result text (platform text, length bytes) into out: min(length, size) bytes
// and a terminator, so out holds size + 1 bytes; *outLength is the count. A text holding byte
// 0x7F is special text, rendered by the platform for the current user and the current entry of
// the context's cursor copy. 0, or 65535 when a step of the rendering fails. No translation.
uint16_t CopyFormulaResult(DatabaseContext* context, const char* text, uint16_t length, char* out,
                           uint16_t size, uint16_t* outLength);
// An item value (its data, without the type word) as text into out (size bytes, terminated):
// rich text with CR LF line ends, every other type as the platform writes it, list entries
// joined by separator. The text's length; 0 for size 0, with nothing written.
uint16_t ConvertItemValueToText(uint16_t type, const void* value, uint32_t length, char* out,
                                uint16_t size, const char* separator);

// ---- The user and the platform

// The current user's name in its display form, in host characters, into out (size bytes):
// 0, or 65535 (the platform's status stored in the context) when the platform has no user or
// the name does not fit; a null out gives 65535 and stores nothing.
uint16_t GetPlatformUserName(DatabaseContext* context, char* out, uint16_t size);
// "<release> Build <n>" for the platform's build number into out (size bytes): 0, or 65535
// (out empty) when the build cannot be read or the text does not fit.
uint16_t GetPlatformRelease(QXHANDLE database, char* out, uint16_t size);
// The release text of a build number.
const char* PlatformReleaseText(uint16_t build);

// A formula string literal: text escaped for a backslash first, then for a double quote, into
// out (size bytes). False when it did not fit whole.
bool EscapeFormulaString(const char* text, uint16_t length, char* out, uint16_t size);

// The output begins with two backslashes; the path is copied from its third character on,
// its first backslash once and every later one twice ("\\srv\dir\sub\db" becomes
// "\\srv\dir\\sub\\db"). out holds limit + 1 bytes. A path whose rewriting would pass limit
// characters is not written at all: the output is left empty and the answer is false, since
// a shortened path names another file.
bool RewriteUncPath(const char* path, char* out, uint16_t limit);

// Copies length bytes of text into out (size bytes), writing every byte equal to c that is
// not the second byte of a double-byte character as a backslash followed by c. Copying stops
// where the next character, or escaped pair, would not leave room for the terminator, which
// is always written (when size > 0). Formula string literals take two calls: the backslash
// first, then the double quote. False when the text did not fit whole (or a work copy could
// not be had: out is then empty).
bool EscapeQuoteChar(const char* text, uint16_t length, char* out, uint16_t size, char c);

// The first occurrence of c in text, walking whole characters, so that the second byte of a
// double-byte character never matches; null when there is none.
const char* FindDbcsChar(const char* text, char c);

// The first min(length, max) bytes of a platform text, translated to host text within the
// same number of bytes.
std::string PlatformTextToHost(const char* text, size_t length, size_t max);

// 1 when the connection's database is on a server (a non-empty server name other than
// "local") and its user may neither change the design nor write documents; else 0.
int16_t IsDatabaseReadOnly(ConnectionBlock* connection, const char* server);

// 1 when a server name stands for the local machine: null, empty or "local" in any case.
int16_t IsLocalServerName(const char* server);

// Whether a $Flags text lets a form (none of # @ U V W i y) or a view (neither G nor V)
// count as a table; only the first length bytes are looked at, and bytes above 127 never
// match.
int16_t IsTableFormFlags(const char* text, uint16_t length);
int16_t IsTableViewFlags(const char* text, uint16_t length);
