// Connection string and settings (see connstr.h).
#include "engine/cli/connstr.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/cli/userid.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/values.h"

namespace {

// Turns a connection string into a connection's user, server, database and settings by way of one
// process-wide attribute table. InitConnectAttributes empties the table and loads the keywords,
// ParseConnectString stores the raw values, ApplyAttributeDefaults fills in the missing numbers,
// and ApplyConnectAttributes moves the result into the ConnectionBlock. FreeConnectAttributes then
// wipes and releases the texts. The steps must run in that order, and numbers are brought into
// range only on the way into the connection.
struct AttributeInfo {
  uint16_t stringId;  // 0 for the empty keyword
  AttributeBounds bounds;
};

// Indexed by entry number, so the rows must keep the order of the CA_ constants: texts first, then
// one unbroken run of numeric entries with bounds, then the empty keyword.
constexpr AttributeInfo kAttributes[kConnectAttributeCount] = {
    {23707, {}}, {23708, {}}, {23709, {}}, {23710, {}}, {23713, {}}, {23724, {}},
    {23743, {}}, {23744, {}},
    {23715, {1, 100, 20}},     // MaxSubquery
    {23716, {2, 32767, 4096}}, // MaxStmtLen
    {23717, {1, 100, 20}},     // MaxRels
    {23718, {2, 15360, 254}},  // MaxVarcharLen
    {23719, {0, 1, 1}},        // KeepTempIdx
    {23720, {2, 15360, 512}},  // MaxLongVarcharLen
    {23725, {0, 1, 0}},        // ShowImplicitFlds
    {23726, {0, 1, 1}},        // MapSpecialChars
    {23727, {0, 99999, 60}},   // ThreadTimeout, seconds
    {0, {}},
};

ConnectAttributeTable g_table;

bool IsNumeric(uint16_t entry) {
  return entry >= kFirstNumericAttribute && entry <= kLastNumericAttribute;
}

// The first entry whose keyword, followed directly by "=", begins the piece; -1 for none.
int MatchEntry(const ConnectAttributeTable* table, const char* piece, size_t pieceLength) {
  // The length test comes first so that piece[keywordLength] stays inside the piece. A blank
  // before the "=" prevents a match, and a piece that starts with "=" matches the empty keyword.
  for (int entry = 0; entry < kConnectAttributeCount; ++entry) {
    const ConnectAttribute& a = table->entries[entry];
    if (pieceLength >= a.keywordLength + 1 && piece[a.keywordLength] == '=' &&
        EqualsIgnoringAsciiCase(piece, a.keyword, a.keywordLength))
      return entry;
  }
  return -1;
}

// Null means absent or already released; a keyword given with nothing after its "=" yields an
// empty text instead.
const char* TextOf(const ConnectAttributeTable* table, uint16_t entry) {
  const ConnectAttribute& a = table->entries[entry];
  return a.present && a.valueText ? a.valueText : nullptr;
}

}  // namespace

AttributeBounds GetAttributeBounds(uint16_t entry) {
  return entry < kConnectAttributeCount ? kAttributes[entry].bounds : AttributeBounds{};
}

ConnectAttributeTable* GetConnectAttributeTable() { return &g_table; }

// Value blocks are forgotten here, not freed, so FreeConnectAttributes must have run on a table
// that was filled before.
void InitConnectAttributes(ConnectAttributeTable* table) {
  for (uint16_t entry = 0; entry < kConnectAttributeCount; ++entry) {
    ConnectAttribute& a = table->entries[entry];
    a.present = 0;
    a.valueBlock = 0;
    a.valueText = nullptr;
    a.value = 0;
    a.keyword[0] = '\0';
    if (kAttributes[entry].stringId)
      LoadResourceString(SqlcoreModule(), kAttributes[entry].stringId, a.keyword, sizeof a.keyword);
    a.keywordLength = static_cast<uint32_t>(std::strlen(a.keyword));
  }
}

// Reads like atoi: "12abc" gives 12 and "abc" gives 0. A negative number comes back as a large
// unsigned one, so "-5" is 4294967291 and later clamps to the maximum.
uint32_t ParseLeadingInteger(const char* text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' ||
         *text == '\f')
    ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Capping after each digit keeps a long run of digits from overflowing; the one extra above
    // INT32_MAX lets -2147483648 through.
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<uint32_t>(static_cast<int32_t>(value));
}

int SetStringAttribute(const char* valueText, ConnectAttributeTable* table, uint16_t entry,
                       uint32_t length) {
  if (!valueText || entry > CA_ENCRYPT_PWD) return -1;
  ConnectAttribute& a = table->entries[entry];
  uint32_t textLength = static_cast<uint32_t>(std::strlen(valueText));
  uint32_t n = length < textLength ? length : textLength;
  // The old text is wiped and freed before the new one is copied, so valueText must not point into
  // this entry's own value. If the allocation below fails, the entry is left absent.
  if (a.valueBlock) {
    SecureZero(a.valueText, std::strlen(a.valueText));
    FreeMemHandleVar(&a.valueBlock);
    a.valueText = nullptr;
    a.present = 0;
  }
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, n + 1);
  if (!block) return -1;
  a.valueBlock = block;
  a.valueText = static_cast<char*>(LockMemHandle(block));
  std::memcpy(a.valueText, valueText, n);
  a.valueText[n] = '\0';
  a.present = 1;
  a.value = n;
  return 0;
}

// An empty value is refused and leaves the entry absent, so the default still applies. The number
// is stored as given, without a range check.
int SetNumericAttribute(const char* valueText, ConnectAttributeTable* table, uint16_t entry) {
  if (!valueText || !*valueText || !IsNumeric(entry)) return -1;
  ConnectAttribute& a = table->entries[entry];
  a.value = ParseLeadingInteger(valueText);
  a.present = 1;
  return 0;
}

int ParseConnectString(const char* text, int16_t length, ConnectAttributeTable* table) {
  size_t n = length < 0 ? (text ? std::strlen(text) : 0) : static_cast<size_t>(length);
  if (!text) n = 0;
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(n + 1));
  if (!block) return -1;
  char* copy = static_cast<char*>(LockMemHandle(block));
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  // A counted text may hold a zero: it ends there.
  n = std::strlen(copy);

  int result = 0;
  size_t at = 0;
  // Only blanks at the very start are skipped; one after a ";" becomes part of the next piece and
  // keeps its keyword from matching.
  while (at < n && (copy[at] == ' ' || copy[at] == '\t' || copy[at] == '\r' || copy[at] == '\n'))
    ++at;
  while (at < n) {
    if (copy[at] == ';') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < n && copy[end] != ';') ++end;
    const char* piece = copy + at;
    size_t pieceLength = end - at;
    int entry = MatchEntry(table, piece, pieceLength);
    // An unknown keyword ends the parse with -1, but the entries set by earlier pieces stay in the
    // table.
    if (entry < 0) {
      result = -1;
      break;
    }
    ConnectAttribute& a = table->entries[entry];
    // The first value wins: "DSN=a;DSN=b" keeps a. A piece with the empty keyword is passed over.
    if (entry != CA_NONE && !a.present) {
      copy[end] = '\0';  // the value runs to the ";"
      const char* value = piece + a.keywordLength + 1;
      if (IsNumeric(static_cast<uint16_t>(entry)))
        SetNumericAttribute(value, table, static_cast<uint16_t>(entry));
      else
        SetStringAttribute(value, table, static_cast<uint16_t>(entry),
                           static_cast<uint32_t>(std::strlen(value)));
    }
    at = end + 1;
  }
  // Wipes by count, because the zeros written over the ";" would stop a strlen at the first value.
  SecureZero(copy, n);  // the string may hold a password
  FreeMemHandle(block);
  return result;
}

// Defaults are marked present, so the completed connection string lists them as well.
void ApplyAttributeDefaults(ConnectAttributeTable* table) {
  for (uint16_t entry = kFirstNumericAttribute; entry <= kLastNumericAttribute; ++entry) {
    ConnectAttribute& a = table->entries[entry];
    if (!a.present) {
      a.value = kAttributes[entry].bounds.defaultValue;
      a.present = 1;
    }
  }
}

// Leaves the table unchanged: MaxRels=500 gives the connection 100, while the completed string
// still echoes 500.
uint32_t ClampNumericAttribute(const ConnectAttributeTable* table, uint16_t entry) {
  if (!IsNumeric(entry)) return 0;
  const AttributeBounds& b = kAttributes[entry].bounds;
  const ConnectAttribute& a = table->entries[entry];
  if (!a.present) return b.defaultValue;
  if (a.value > b.maximum) return b.maximum;
  if (a.value < b.minimum) return b.minimum;
  return a.value;
}

int ApplyConnectAttributes(ConnectionBlock* connection, ConnectAttributeTable* table) {
  std::strcpy(connection->clientKind, "JDBC");

  const char* uid = TextOf(table, CA_UID);
  const char* userName = TextOf(table, CA_USER_NAME);
  const char* user = nullptr;
  const char* password = nullptr;
  bool digest = false;
  // A non-empty UID takes precedence and goes with PWD; otherwise the user name goes with the
  // encrypted password, passed on as a digest.
  if (uid && *uid) {
    user = uid;
    password = TextOf(table, CA_PWD);
  } else if (userName && *userName) {
    user = userName;
    password = TextOf(table, CA_ENCRYPT_PWD);
    digest = true;
  }
  if (user) {
    char held[kPasswordBufferSize] = "";
    if (password) {
      std::strncpy(held, password, sizeof held - 1);
      held[sizeof held - 1] = '\0';
    }
    int switched = SwitchConnectionUser(connection, user, held, digest);
    SecureZero(held, sizeof held);
    // The switch comes before the fields below, so a refused user leaves server, database and
    // settings untouched.
    if (switched != 0) return -1;
  }

  // An absent server or database leaves the field as it was, which is why ConnectDataSource clears
  // both first.
  if (const char* server = TextOf(table, CA_SERVER)) {
    std::strncpy(connection->server, server, kServerNameMax);
    connection->server[kServerNameMax] = '\0';
  }
  if (const char* database = TextOf(table, CA_DATABASE)) {
    std::strncpy(connection->databasePath, database, kDatabasePathMax);
    connection->databasePath[kDatabasePathMax] = '\0';
  }

  ConnectionSettings& s = connection->settings;
  // The narrowing casts lose nothing, since the largest bound stored in 16 bits is 32767.
  s.maxSubquery = static_cast<uint16_t>(ClampNumericAttribute(table, CA_MAX_SUBQUERY));
  s.maxStmtLen = static_cast<uint16_t>(ClampNumericAttribute(table, CA_MAX_STMT_LEN));
  s.maxRels = static_cast<uint16_t>(ClampNumericAttribute(table, CA_MAX_RELS));
  s.maxVarcharLen = static_cast<uint16_t>(ClampNumericAttribute(table, CA_MAX_VARCHAR_LEN));
  s.keepTempIdx = ClampNumericAttribute(table, CA_KEEP_TEMP_IDX);
  s.maxLongVarcharLen = static_cast<uint16_t>(ClampNumericAttribute(table, CA_MAX_LONG_VARCHAR_LEN));
  s.showImplicitFlds = static_cast<uint16_t>(ClampNumericAttribute(table, CA_SHOW_IMPLICIT_FLDS));
  s.mapSpecialChars = ClampNumericAttribute(table, CA_MAP_SPECIAL_CHARS);
  int32_t timeout = ThreadTimeoutMilliseconds(ClampNumericAttribute(table, CA_THREAD_TIMEOUT));
  {
    // GetThreadTimeout reads it on other threads, under this lock.
    DiagnosticsLockGuard guard;
    s.threadTimeout = timeout;
  }
  return 0;
}

// Zero becomes -1, and 60 becomes 60000. The clamp to 99999 seconds keeps the product within
// int32_t.
int32_t ThreadTimeoutMilliseconds(uint32_t seconds) {
  return seconds == 0 ? -1 : static_cast<int32_t>(seconds * 1000);
}

// The present marks stay set, so the table needs InitConnectAttributes before another parse, which
// would otherwise skip those entries.
void FreeConnectAttributes(ConnectAttributeTable* table) {
  for (uint16_t entry = 0; entry < kConnectAttributeCount; ++entry) {
    ConnectAttribute& a = table->entries[entry];
    if (!a.present) continue;
    if (a.valueText) SecureZero(a.valueText, std::strlen(a.valueText));
    FreeMemHandleVar(&a.valueBlock);
    a.valueText = nullptr;
    a.value = 0;
  }
}
