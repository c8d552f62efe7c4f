// The platform locator and engine loader (see locator.h).
//
// Windows: the platform directory becomes the current directory while sqlcore loads, so the
// system loader finds qxlib.dll there, and the saved directory is restored. POSIX: the process
// shares its current directory with a Java VM's threads, and the ELF loader ignores it anyway,
// so the platform library is loaded by its absolute path first; sqlcore's dependency on it is
// then met by the loaded copy, and the current directory is never touched.
#include "bridges/common/locator.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace {

std::atomic<HMODULE> g_bridgeModule{nullptr};
std::atomic<HMODULE> g_engineModule{nullptr};
std::atomic<uint16_t> g_loaderMessageId{0};

#if !defined(_WIN32)
// The platform library loaded ahead of sqlcore; freed with it.
HMODULE g_platformModule = nullptr;
#endif

// ROOT;SUBKEY;VALUE triples, tried in order.
constexpr const char kPlatformSearchList[] =
    "HLM;SOFTWARE\\Varnholt\\Quillex\\6.0\\;Path;"
    "HLM;SOFTWARE\\Varnholt\\Kestrona\\1\\;Path;"
    "HLM;SOFTWARE\\Varnholt\\Kestrona\\6.0\\;Path;"
    "HLM;SOFTWARE\\Varnholt\\Quillex\\5.0\\;Path;"
    "HLM;SOFTWARE\\Varnholt\\Kestrona\\5.0\\;Path;"
    "HCU;SOFTWARE\\Varnholt\\KROS\\;ExecPath;"
    "HCU;SOFTWARE\\Varnholt\\KRO\\;ExecPath";
constexpr const char kPlatformFallbackList[] = "HLM;SOFTWARE\\Varnholt\\Quillex\\4.0\\;Path";

constexpr size_t kRegistryValueSize = 260;
constexpr size_t kEngineNameSize = 256;
constexpr size_t kPlatformDirectorySize = 256;
constexpr size_t kLoaderMessageSize = 512;
constexpr size_t kProfileValueSize = 256;

#if defined(_WIN32)
constexpr const char kPlatformLibrary[] = "qxlib.dll";
constexpr char kSeparator = '\\';
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
#else
constexpr const char kPlatformLibrary[] = "libqxlib.so";
constexpr char kSeparator = '/';
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
#endif

// dir, a separator and name into out (size bytes); false when it does not fit.
bool JoinPath(char* out, size_t size, const char* dir, const char* name) {
  int written = std::snprintf(out, size, "%s%c%s", dir, kSeparator, name);
  return written >= 0 && static_cast<size_t>(written) < size;
}

bool PlatformLibraryIn(const char* dir) {
  char path[MAX_PATH];
  if (!JoinPath(path, sizeof path, dir, kPlatformLibrary)) return false;
#if defined(_WIN32)
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
#else
  struct stat status;
  return stat(path, &status) == 0 && S_ISREG(status.st_mode);
#endif
}

// The directory that the registry value names, terminated, when it is a string value.
bool ReadDirectory(const char* root, const char* subkey, const char* value,
                   char (&dir)[kRegistryValueSize]) {
  HKEY hive = std::strcmp(root, "HLM") == 0 ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key = nullptr;
  if (RegOpenKeyA(hive, subkey, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof dir;
  LONG status = RegQueryValueExA(key, value, nullptr, &type, reinterpret_cast<LPBYTE>(dir), &size);
  RegCloseKey(key);
  // The data need not carry a terminator: it ends at the size read.
  if (status != ERROR_SUCCESS || type != REG_SZ || size == 0 || size > sizeof dir) return false;
  dir[size - 1] = '\0';
  return dir[0] != '\0';
}

// The first directory of list that holds the platform library: 1 (copied into output), -1
// (found but too long for output), 0 (none).
int SearchList(const char* list, char* output, size_t size) {
  char parts[3][kRegistryValueSize];
  int filled = 0;
  const char* piece = list;
  for (;;) {
    const char* end = std::strchr(piece, ';');
    size_t length = end ? static_cast<size_t>(end - piece) : std::strlen(piece);
    if (length < kRegistryValueSize) {
      std::memcpy(parts[filled], piece, length);
      parts[filled][length] = '\0';
      ++filled;
    } else {
      filled = 0;  // a piece that long names no key: skip its triple
    }
    if (filled == 3) {
      char dir[kRegistryValueSize];
      if (ReadDirectory(parts[0], parts[1], parts[2], dir) && PlatformLibraryIn(dir)) {
        size_t dirLength = std::strlen(dir);
        if (dirLength >= size) return -1;
        std::memcpy(output, dir, dirLength + 1);
        return 1;
      }
      filled = 0;
    }
    if (!end) return 0;
    piece = end + 1;
  }
}

// The file a module name of the string table stands for on this host: "name.DLL" is
// "libname.so" on POSIX, as the build names its libraries.
void HostLibraryName(const char* name, char* out, size_t size) {
#if defined(_WIN32)
  std::snprintf(out, size, "%s", name);
#else
  size_t length = std::strlen(name);
  if (length > 4 && (std::strcmp(name + length - 4, ".DLL") == 0 ||
                     std::strcmp(name + length - 4, ".dll") == 0))
    length -= 4;
  std::snprintf(out, size, "lib%.*s.so", static_cast<int>(length), name);
#endif
}

void LoadBridgeString(uint16_t id, char* buffer, int size) {
  if (LoadStringA(BridgeModule(), id, buffer, size) <= 0) buffer[0] = '\0';
}

// The engine module from the bridge's own directory, or null with *message set.
HMODULE LoadFromBridgeDirectory(HMODULE bridge, const char* engineFile, uint16_t* message) {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(bridge, path, sizeof path);
  if (length == 0 || length >= sizeof path) {
    *message = LOADER_ENGINE_NOT_LOADED;
    return nullptr;
  }
  size_t cut = length;
  while (cut > 0 && !IsSeparator(path[cut - 1])) --cut;
  path[cut] = '\0';
  char full[MAX_PATH];
  int written = std::snprintf(full, sizeof full, "%s%s", path, engineFile);
  if (written < 0 || static_cast<size_t>(written) >= sizeof full) {
    *message = LOADER_ENGINE_NOT_LOADED;
    return nullptr;
  }
  HMODULE engine = LoadLibraryA(full);
  if (!engine) *message = LOADER_ENGINE_NOT_LOADED;
  return engine;
}

}  // namespace

HMODULE BridgeModule() { return g_bridgeModule.load(); }
void SetBridgeModule(HMODULE module) { g_bridgeModule.store(module); }
HMODULE EngineModule() { return g_engineModule.load(); }
void SetEngineModule(HMODULE module) { g_engineModule.store(module); }
uint16_t LoaderMessageId() { return g_loaderMessageId.load(); }
void SetLoaderMessageId(uint16_t id) { g_loaderMessageId.store(id); }

int LocatePlatform(char* output, size_t size, int* kind) {
  if (output && size > 0) output[0] = '\0';
  if (kind) *kind = 1;
  if (!output || size == 0) {
    if (kind) *kind = 0;
    return 0;
  }
  int found = SearchList(kPlatformSearchList, output, size);
  if (found != 0) return found;
  found = SearchList(kPlatformFallbackList, output, size);
  if (kind) *kind = 0;
  return found;
}

HMODULE LoadEngine(HMODULE bridge) {
  char engineName[kEngineNameSize];
  LoadBridgeString(BRIDGE_ENGINE_FILE, engineName, sizeof engineName);
  char engineFile[kEngineNameSize];
  HostLibraryName(engineName, engineFile, sizeof engineFile);

  char dir[kPlatformDirectorySize];
  int kind = 0;
  if (LocatePlatform(dir, sizeof dir, &kind) != 1) {
    SetLoaderMessageId(LOADER_NO_PLATFORM);
    return nullptr;
  }
  size_t dirLength = std::strlen(dir);
  if (dirLength > 0 && IsSeparator(dir[dirLength - 1])) dir[dirLength - 1] = '\0';

  uint16_t message = 0;
#if defined(_WIN32)
  char saved[MAX_PATH];
  DWORD savedLength = GetCurrentDirectoryA(sizeof saved, saved);
  if (savedLength == 0 || savedLength >= sizeof saved) {
    SetLoaderMessageId(LOADER_LOAD_FAILED);
    return nullptr;
  }
  if (!SetCurrentDirectoryA(dir)) {
    SetLoaderMessageId(LOADER_INVALID_DIRECTORY);
    return nullptr;
  }
  HMODULE engine = LoadFromBridgeDirectory(bridge, engineFile, &message);
  bool restored = SetCurrentDirectoryA(saved) != 0;
  if (engine && !restored) message = LOADER_LOAD_FAILED;
#else
  char platformPath[MAX_PATH];
  HMODULE platform = JoinPath(platformPath, sizeof platformPath, dir, kPlatformLibrary)
                         ? LoadLibraryA(platformPath)
                         : nullptr;
  if (!platform) {
    // The directory holds the library's file but no loadable library.
    SetLoaderMessageId(LOADER_INVALID_DIRECTORY);
    return nullptr;
  }
  HMODULE engine = LoadFromBridgeDirectory(bridge, engineFile, &message);
  if (engine) {
    if (g_platformModule) FreeLibrary(g_platformModule);
    g_platformModule = platform;
  } else {
    FreeLibrary(platform);
  }
#endif
  SetLoaderMessageId(message);
  return engine;
}

int UnloadEngine(HMODULE* module) {
  if (module && *module) {
    FreeLibrary(*module);
    *module = nullptr;
  }
#if !defined(_WIN32)
  if (g_platformModule) {
    FreeLibrary(g_platformModule);
    g_platformModule = nullptr;
  }
#endif
  return 1;
}

int16_t FormatLoaderError(uint16_t id, char* sqlState, int32_t* nativeError, char* message,
                          int16_t messageSize, int16_t* length) {
  char prefix[kLoaderMessageSize];
  char pattern[kLoaderMessageSize];
  LoadBridgeString(LOADER_MESSAGE_PREFIX, prefix, sizeof prefix);
  LoadBridgeString(id, pattern, sizeof pattern);

  char iniFile[kEngineNameSize], section[kEngineNameSize], key[kEngineNameSize];
  LoadBridgeString(BRIDGE_INI_FILE, iniFile, sizeof iniFile);
  LoadBridgeString(BRIDGE_INI_SECTION, section, sizeof section);
  LoadBridgeString(BRIDGE_INI_KEY, key, sizeof key);

  char body[kLoaderMessageSize];
  switch (id) {
    case LOADER_NO_INI_FILE:
      std::snprintf(body, sizeof body, pattern, iniFile);
      break;
    case LOADER_NO_INI_SECTION:
      std::snprintf(body, sizeof body, pattern, section, iniFile);
      break;
    case LOADER_NO_INI_KEY:
      std::snprintf(body, sizeof body, pattern, key, section, iniFile);
      break;
    case LOADER_INVALID_DIRECTORY: {
      char value[kProfileValueSize] = "";
#if defined(_WIN32)
      GetPrivateProfileStringA(section, key, "", value, sizeof value, iniFile);
#endif
      // POSIX hosts have no such initialization file: the value is its default, empty.
      std::snprintf(body, sizeof body, pattern, value, key, iniFile);
      break;
    }
    case LOADER_ENGINE_NOT_LOADED: {
      char engineName[kEngineNameSize], engineFile[kEngineNameSize];
      LoadBridgeString(BRIDGE_ENGINE_FILE, engineName, sizeof engineName);
      HostLibraryName(engineName, engineFile, sizeof engineFile);
      std::snprintf(body, sizeof body, pattern, engineFile);
      break;
    }
    default:
      std::snprintf(body, sizeof body, "%s", pattern);
      break;
  }
  char text[kLoaderMessageSize];
  int whole = std::snprintf(text, sizeof text, "%s%s", prefix, body);
  if (whole < 0) whole = 0;
  if (static_cast<size_t>(whole) >= sizeof text) whole = static_cast<int>(sizeof text - 1);

  if (sqlState) std::memcpy(sqlState, "S1000", 6);
  if (nativeError) *nativeError = id;
  if (message && messageSize > 0) {
    size_t keep = static_cast<size_t>(whole) < static_cast<size_t>(messageSize - 1)
                      ? static_cast<size_t>(whole)
                      : static_cast<size_t>(messageSize - 1);
    std::memcpy(message, text, keep);
    message[keep] = '\0';
  }
  if (length) *length = static_cast<int16_t>(whole);
  return static_cast<int16_t>(whole);
}
