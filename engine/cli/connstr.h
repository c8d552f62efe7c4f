// Connection string and settings: the attribute table that a connect parses its connection
// string into, the bounds and defaults of the numeric keywords, and their move into the
// connection's ConnectionSettings.
//
// Keywords match without regard to case and must be followed directly by "="; the first
// occurrence of a keyword wins; a piece that names no keyword ends the parse, and the connect
// goes on with what was read. Numeric values are bounded as unsigned 32-bit numbers, so a
// negative value gives the maximum.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"

struct ConnectionBlock;

enum ConnectAttributeEntry : uint16_t {
  CA_DSN = 0,
  CA_UID = 1,
  CA_PWD = 2,
  CA_DRIVER = 3,
  CA_DATABASE = 4,
  CA_SERVER = 5,
  CA_USER_NAME = 6,
  CA_ENCRYPT_PWD = 7,
  CA_MAX_SUBQUERY = 8,
  CA_MAX_STMT_LEN = 9,
  CA_MAX_RELS = 10,
  CA_MAX_VARCHAR_LEN = 11,
  CA_KEEP_TEMP_IDX = 12,
  CA_MAX_LONG_VARCHAR_LEN = 13,
  CA_SHOW_IMPLICIT_FLDS = 14,
  CA_MAP_SPECIAL_CHARS = 15,
  CA_THREAD_TIMEOUT = 16,
  CA_NONE = 17,  // the empty keyword: a piece that begins with "=" meets it and is skipped
};

constexpr uint16_t kConnectAttributeCount = 18;
constexpr uint16_t kFirstNumericAttribute = CA_MAX_SUBQUERY;
constexpr uint16_t kLastNumericAttribute = CA_THREAD_TIMEOUT;
constexpr size_t kAttributeKeywordSize = 20;
constexpr size_t kServerNameMax = 64;
constexpr size_t kDatabasePathMax = 256;
constexpr size_t kPasswordBufferSize = 128;

struct ConnectAttribute {
  uint32_t present;
  char keyword[kAttributeKeywordSize];
  uint32_t keywordLength;
  MemHandle valueBlock;
  char* valueText;
  uint32_t value;  // a string's length, or the parsed number
};

struct ConnectAttributeTable {
  ConnectAttribute entries[kConnectAttributeCount];
};

// Bounds and default of a numeric entry.
struct AttributeBounds {
  uint32_t minimum, maximum, defaultValue;
};
AttributeBounds GetAttributeBounds(uint16_t entry);

// The one table of the process (connects do not run concurrently).
ConnectAttributeTable* GetConnectAttributeTable();

void InitConnectAttributes(ConnectAttributeTable* table);
// length is a byte count, or negative (SQL_NTS) for a terminated text. 0, or -1 when the copy
// could not be made or a piece named no keyword.
int ParseConnectString(const char* text, int16_t length, ConnectAttributeTable* table);
void ApplyAttributeDefaults(ConnectAttributeTable* table);
int SetStringAttribute(const char* valueText, ConnectAttributeTable* table, uint16_t entry,
                       uint32_t length);
int SetNumericAttribute(const char* valueText, ConnectAttributeTable* table, uint16_t entry);
// The entry's value bounded to its range (its default when absent).
uint32_t ClampNumericAttribute(const ConnectAttributeTable* table, uint16_t entry);
// Moves the parsed values into the connection: client kind, the user-ID switch when a user is
// named, server and database, the numeric settings. 0, or -1 with the reason posted.
int ApplyConnectAttributes(ConnectionBlock* connection, ConnectAttributeTable* table);
void FreeConnectAttributes(ConnectAttributeTable* table);

// A ThreadTimeout in seconds (bounded) as the connection keeps it: milliseconds, or -1 (no
// limit) for 0.
int32_t ThreadTimeoutMilliseconds(uint32_t seconds);

// The leading decimal integer of a text (blanks, an optional sign, digits), saturated to the
// signed 32-bit range and returned as its unsigned 32-bit pattern; 0 when no digit leads.
uint32_t ParseLeadingInteger(const char* text);
