// The user-ID mapping file and the switch to a user's ID file (see userid.h).
#include "engine/cli/userid.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/values.h"
#include "qxlib.h"
#include "winapi.h"

namespace {

// Finds a user's ID file and makes it the platform's current ID once the password has opened it.
// SwitchConnectionUser drives both halves: FindUserIdFile reads the mapping file into a list,
// looks the user up and frees the list, then SwitchToIdFile takes the path through the platform's
// functions. A failure of either half ends as one diagnostic on the connection and -1. The mapping
// is read anew for each lookup, so no list outlives a call.
constexpr uint16_t kPlatformModuleName = 23916;  // "qxlib"
constexpr char kMapPathSetting[] = "Querrant_CFG_Path";
constexpr char kKeyFileSetting[] = "KeyFilename";
constexpr uint16_t kReadDigestMode = 10;
constexpr uint32_t kReadFlags = 1537;
constexpr uint16_t kAccessGetInfo = 32;
constexpr uint16_t kAccessMakeCurrent = 20;

typedef uint32_t KeyFileContext;
typedef uint16_t (*TearDownFn)(KeyFileContext*);
typedef uint16_t (*CreatePasswordFn)(const char*, uint8_t*);
typedef uint16_t (*FileReadFn)(KeyFileContext*, const char*, const uint8_t*, uint16_t, uint32_t);
typedef uint16_t (*AccessFn)(uint16_t, KeyFileContext, void*, uint32_t);

template <class Fn>
Fn Bind(HMODULE module, const char* name) {
  // An export the module lacks gives null, which the caller has to test. Nothing checks the
  // signature, so Fn must match the exported function.
  FARPROC address = GetProcAddress(module, name);
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(address));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Copies text into a field of kIdMapTextSize bytes; false when it does not fit.
bool Store(char* field, const std::string& text) {
  // Equality is refused too, since the terminator needs the last byte: 259 characters fit, 260 do
  // not.
  if (text.size() >= kIdMapTextSize) {
    field[0] = '\0';
    return false;
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// One line of at most kIdMapLineSize - 1 bytes, up to and including its line feed.
size_t ReadMapFileLine(char* buffer, size_t size, std::FILE* file) {
  size_t n = 0;
  // Leaves room for the terminator. The rest of a longer line comes back as the next line: 600
  // bytes are read as 519 and then 81. A result of 0 means the end of the file.
  while (n + 1 < size) {
    int c = std::fgetc(file);
    if (c == EOF) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = '\0';
  return n;
}

const IdMapEntry* FindEntry(const IdMapEntry* list, uint32_t section, const char* name) {
  // The first match wins, so the order of the list decides between duplicates. Entries marked
  // tooLong are returned as well; the caller tests the mark.
  for (const IdMapEntry* e = list; e; e = e->next)
    if (e->section == section && EqualsIgnoringAsciiCase(e->name, name)) return e;
  return nullptr;
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A digest given as hexadecimal text, from the buffer's second byte on; false when the text is
// not pairs of hexadecimal digits or does not fit.
bool DecodeDigest(const char* hex, uint8_t* digest) {
  size_t length = std::strlen(hex);
  // Byte 0 stays as the caller set it, so 48 pairs are the most that fit. "0A1F" puts 0x0A in byte
  // 1 and 0x1F in byte 2.
  if (length % 2 != 0 || length / 2 > kDigestSize - 1) return false;
  for (size_t i = 0; i < length; i += 2) {
    int high = Hex(hex[i]), low = Hex(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    digest[1 + i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

// A message's format with its "%s" slots filled in order, literally.
std::string FillMessage(uint16_t messageId, const char* first, const char* second) {
  char format[kMessageTextSize];
  LoadResourceString(SqlcoreModule(), messageId, format, sizeof format);
  std::string out;
  const char* inserts[] = {first, second};
  int next = 0;
  for (const char* p = format; *p; ++p) {
    // Inserted text is not scanned again, so a "%s" inside a user name stays as it is and cannot
    // take the second insert.
    if (p[0] == '%' && p[1] == 's' && next < 2) {
      out += inserts[next] ? inserts[next] : "";
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

int ReadIdMapFile(const char* path, IdMapEntry** head) {
  *head = nullptr;
  if (!path || !*path) return 0;
  // Binary mode keeps the carriage returns in the line, which the empty-line test and the cut
  // below look for.
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return 0;
  IdMapEntry** tail = head;
  uint32_t section = IDMAP_NONE;
  char line[kIdMapLineSize];
  while (ReadMapFileLine(line, sizeof line, file) > 0) {
    if (std::strncmp(line, "[Common]", 8) == 0)
      section = IDMAP_COMMON;
    else if (std::strncmp(line, "[Users]", 7) == 0)
      section = IDMAP_USERS;
    else if (line[0] == ';')
      section = IDMAP_COMMENT;
    if (line[0] == '\r') continue;  // an empty line of a CR LF file
    std::string text(line);
    text = text.substr(0, text.find('\n'));
    text = text.substr(0, text.find('\r'));
    // The parentheses zero the entry, so next is null and the last entry ends the list.
    auto* entry = new IdMapEntry();
    // The first = divides the line, so a value may hold more of them: a=b=c gives a and b=c. A
    // line without one, such as a section line, becomes an entry with an empty value.
    size_t equals = text.find('=');
    bool fits;
    if (equals == std::string::npos) {
      fits = Store(entry->name, text) && Store(entry->value, "");
    } else {
      // Both are stored even when the name does not fit.
      bool nameFits = Store(entry->name, Trim(text.substr(0, equals)));
      bool valueFits = Store(entry->value, Trim(text.substr(equals + 1)));
      fits = nameFits && valueFits;
    }
    entry->tooLong = !fits;
    entry->section = section;
    *tail = entry;
    // Appending at the tail keeps the file's order, which FindEntry's first match depends on.
    tail = &entry->next;
  }
  std::fclose(file);
  return 1;
}

int LookupUserIdFile(const char* userName, const IdMapEntry* list, char* idPath) {
  const IdMapEntry* user = FindEntry(list, IDMAP_USERS, userName);
  if (!user || user->tooLong || !user->value[0]) return 0;
  std::string path;
  if (user->value[0] != '%') {
    path = user->value;
  } else {
    std::string rest(user->value + 1);
    size_t close = rest.find('%');
    // "%DIR%\ann.id" gives the name DIR and the rest "\ann.id"; with DIR=C:\ids the path becomes
    // C:\ids\ann.id. Without a closing % everything after the first one is the name. The [Common]
    // value is taken as it stands, with no second expansion.
    std::string name = rest.substr(0, close);
    rest = close == std::string::npos ? "" : rest.substr(close + 1);
    const IdMapEntry* common = FindEntry(list, IDMAP_COMMON, name.c_str());
    if (!common || common->tooLong) {
      // A reference to no [Common] value names no file, so the switch reports it.
      path = "%" + name + "%" + rest;
    } else {
      path = std::string(common->value) + rest;
    }
  }
  if (path.size() >= kIdPathSize) return 0;
  std::memcpy(idPath, path.c_str(), path.size() + 1);
  return 1;
}

void FreeIdMapList(IdMapEntry** head) {
  while (*head) {
    IdMapEntry* next = (*head)->next;
    delete *head;
    *head = next;
  }
}

int FindUserIdFile(const char* userName, char* idPath) {
  if (!userName || !*userName) return -1;
  char mapPath[kSettingValueSize] = "";
  if (!QxGetEnvString(kMapPathSetting, mapPath, sizeof mapPath)) return -1;
  IdMapEntry* list = nullptr;
  if (!ReadIdMapFile(mapPath, &list)) return -1;
  int found = LookupUserIdFile(userName, list, idPath);
  FreeIdMapList(&list);
  // No setting, no readable file and no usable entry all answer alike, so the caller cannot tell
  // them apart.
  return found ? -2 : -1;
}

uint16_t SwitchToIdFile(const char* idPath, const char* password, char* workBuffer,
                        bool isDigest) {
  if (!idPath || !*idPath) return kSwitchUnavailable;
  char moduleName[32];
  LoadResourceString(SqlcoreModule(), kPlatformModuleName, moduleName, sizeof moduleName);
  // Finds the module only if the process has loaded it already; nothing is loaded here and its
  // reference count does not rise.
  HMODULE platform = GetModuleHandleA(moduleName);
  if (!platform) return kSwitchUnavailable;
  auto tearDown = Bind<TearDownFn>(platform, "SECKFMKfcTearDown");
  auto createPassword = Bind<CreatePasswordFn>(platform, "SECKFMCreatePassword");
  auto fileRead = Bind<FileReadFn>(platform, "SECKFMFileRead");
  auto access = Bind<AccessFn>(platform, "SECKFMAccess");
  if (!tearDown || !createPassword || !fileRead || !access) return kSwitchUnavailable;

  KeyFileContext context = 0;
  tearDown(&context);
  uint8_t digest[kDigestSize] = {0};
  // Each platform step below runs only while status is 0, so the first failure is the one
  // returned. The wipe of the digest and the final tear-down do not depend on it.
  uint16_t status;
  if (isDigest)
    status = DecodeDigest(password ? password : "", digest) ? 0 : QXERR_INVALID_ARG;
  else
    status = createPassword(password ? password : "", digest);
  if (status == 0) status = fileRead(&context, idPath, digest, kReadDigestMode, kReadFlags);
  // Wiped right after its last use, whether or not the file could be read.
  SecureZero(digest, sizeof digest);
  if (status == 0) status = access(kAccessGetInfo, context, workBuffer, 0);
  if (status == 0) {
    char saved[kSettingValueSize] = "";
    if (!QxGetEnvString(kKeyFileSetting, saved, sizeof saved)) saved[0] = '\0';
    status = access(kAccessMakeCurrent, context, reinterpret_cast<void*>(1), 0);
    // Making the ID current names it as the platform's key file, which every later process
    // would then use without a password. The setting goes back to what it was, also when it
    // was empty or absent (both mean no configured key file).
    QxSetEnvString(kKeyFileSetting, saved);
  }
  if (context) tearDown(&context);
  return status;
}

int SwitchConnectionUser(ConnectionBlock* connection, const char* userName, const char* password,
                         bool isDigest) {
  char idPath[kIdPathSize] = "";
  if (FindUserIdFile(userName, idPath) != -2) {
    std::string text = FillMessage(MSG_UNABLE_TO_VALIDATE_USERID, userName, nullptr);
    PostError(nullptr, connection, nullptr, 1, MSG_GENERAL_ERROR_TEXT, text.c_str());
    return -1;
  }
  char work[kIdPathSize] = "";
  uint16_t status = SwitchToIdFile(idPath, password, work, isDigest);
  // Cleared before the status is looked at, so both outcomes leave nothing in the buffer.
  SecureZero(work, sizeof work);
  if (status != 0) {
    char reason[kMessageTextSize];
    PlatformStatusText(status, reason);
    std::string text = FillMessage(MSG_FAILED_TO_SWITCH_ID, idPath, reason);
    PostError(nullptr, connection, nullptr, 1, MSG_GENERAL_ERROR_TEXT, text.c_str());
    return -1;
  }
  return 0;
}
