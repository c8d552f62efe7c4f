// The user-ID mapping file and the switch to a user's ID file.
//
// The mapping file (its path is the platform setting "Querrant_CFG_Path") has a [Common]
// section of named values and a [Users] section that maps user names to ID-file paths, or to
// "%NAME%rest" where NAME is a [Common] value. A line beginning with ";" puts the lines after it,
// up to the next section line, into no section. The switch proves the user's password to the
// platform through its four key-file functions, bound by name at every switch, and leaves the
// platform's configured key file ("KeyFilename") as it was.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConnectionBlock;

constexpr size_t kIdMapTextSize = 260;   // names and values: at most 259 characters
constexpr size_t kIdMapLineSize = 520;   // a line is read as at most 519 bytes
constexpr size_t kIdPathSize = 260;
constexpr size_t kSettingValueSize = 256;
constexpr size_t kDigestSize = 49;
constexpr uint16_t kSwitchUnavailable = 0xFFFF;

enum IdMapSection : uint32_t {
  IDMAP_NONE = 0,
  IDMAP_COMMON = 1,
  IDMAP_USERS = 2,
  IDMAP_COMMENT = 3,
};

struct IdMapEntry {
  char name[kIdMapTextSize];
  char value[kIdMapTextSize];
  uint32_t section;
  bool tooLong;  // the name or value did not fit: the entry never answers a lookup
  IdMapEntry* next;
};

// -2 with the ID-file path in idPath (kIdPathSize bytes), or -1 when the user has no mapping.
int FindUserIdFile(const char* userName, char* idPath);
// 1 when the file was read (the list may be empty), 0 for an empty path or an unreadable file.
int ReadIdMapFile(const char* path, IdMapEntry** head);
// 1 with the path written, 0 when not found (or when the path would not fit).
int LookupUserIdFile(const char* userName, const IdMapEntry* list, char* idPath);
void FreeIdMapList(IdMapEntry** head);
// The platform's status of the switch, 0 on success; kSwitchUnavailable when the path is empty
// or the platform's key-file functions cannot be had.
uint16_t SwitchToIdFile(const char* idPath, const char* password, char* workBuffer,
                        bool isDigest);

// The switch for a connect: 0, or -1 with the reason posted on the connection (23341 carrying
// 23412 or 23413). The password never reaches a diagnostic.
int SwitchConnectionUser(ConnectionBlock* connection, const char* userName, const char* password,
                         bool isDigest);
