// Small services between the engine and the platform library that many parts of the storage
// layer share: rewriting a network share path, escaping a character inside a formula string,
// finding a character in double-byte text, translating a platform text, the read-only test of
// a connection's database and the $Flags tests of the schema readers.
//
// Texts are host texts; every helper takes a null text as "no text".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct ConnectionBlock;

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
