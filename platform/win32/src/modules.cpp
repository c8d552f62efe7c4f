// Dynamic modules: an HMODULE is a dlopen handle.
//
// dl* functions dereference whatever handle they get, so every HMODULE this layer hands out is
// remembered with its file path, and calls with any other handle fail instead of crashing.
// The path also tells FreeLibrary whether the module is gone and its string table with it.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "winapi_posix.h"

namespace qwin32 {
namespace {

// A lookup must neither load a module nor change how an already loaded one binds its symbols.
constexpr int kNoLoad = RTLD_LAZY | RTLD_NOLOAD;

struct KnownModules {
  std::mutex lock;
  std::unordered_map<HMODULE, std::string> paths;  // "" for the main program
};

KnownModules& Known() {
  static KnownModules* known = new KnownModules;  // never destroyed: used by unload handlers
  return *known;
}

void Remember(HMODULE module, const char* path) {
  try {
    KnownModules& known = Known();
    std::lock_guard<std::mutex> guard(known.lock);
    known.paths.insert_or_assign(module, std::string(path ? path : ""));
  } catch (const std::bad_alloc&) {
    // The handle still works for the caller; only the checks on it fail later.
  }
}

bool IsKnown(HMODULE module) {
  KnownModules& known = Known();
  std::lock_guard<std::mutex> guard(known.lock);
  return known.paths.count(module) != 0;
}

const char* LinkMapName(HMODULE module) {
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return nullptr;
  return map->l_name;
}

struct link_map* MainLinkMap() {
  static struct link_map* map = [] {
    struct link_map* found = nullptr;
    if (dlinfo(MainModule(), RTLD_DI_LINKMAP, &found) != 0) found = nullptr;
    return found;
  }();
  return map;
}

std::string ExecutablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

const char* BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The handle of an already loaded module, without keeping the reference the lookup takes:
// whoever loaded it keeps it loaded.
HMODULE NoLoadHandle(const char* path) {
  void* handle = dlopen(path, kNoLoad);
  if (handle) dlclose(handle);
  return handle;
}

int CollectPath(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && *info->dlpi_name)
    static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
  return 0;
}

// A loaded module by the name it was opened with, its soname, its path or its file name.
HMODULE FindLoaded(const std::string& name) {
  HMODULE module = NoLoadHandle(name.c_str());
  if (module) return module;
  if (name.find('/') != std::string::npos) return nullptr;
  // Modules opened by path without a soname answer only to that path: match file names too.
  std::vector<std::string> paths;
  dl_iterate_phdr(CollectPath, &paths);
  for (const std::string& path : paths) {
    if (name == BaseName(path.c_str()) && (module = NoLoadHandle(path.c_str()))) return module;
  }
  std::string program = ExecutablePath();
  if (!program.empty() && name == BaseName(program.c_str())) return MainModule();
  return nullptr;
}

}  // namespace

HMODULE MainModule() {
  // Opened once and kept: the main program never unloads.
  static HMODULE main = [] {
    HMODULE handle = dlopen(nullptr, RTLD_LAZY);
    if (handle) Remember(handle, "");
    return handle;
  }();
  return main;
}

}  // namespace qwin32

using qwin32::IsKnown;
using qwin32::MainModule;

extern "C" {

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMODULE module = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  qwin32::Remember(module, qwin32::LinkMapName(module));
  return module;
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  if (!module || !IsKnown(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (module == MainModule()) return TRUE;
  std::string path;
  {
    qwin32::KnownModules& known = qwin32::Known();
    std::lock_guard<std::mutex> guard(known.lock);
    auto found = known.paths.find(module);
    if (found != known.paths.end()) path = found->second;
  }
  // Not under our lock: the module's unload handler may call back into this layer.
  if (dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (path.empty() || qwin32::NoLoadHandle(path.c_str()) != module) {
    {
      qwin32::KnownModules& known = qwin32::Known();
      std::lock_guard<std::mutex> guard(known.lock);
      known.paths.erase(module);
    }
    qwin32::DropStringTable(module);
  }
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !IsKnown(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Win32 callers may pass an ordinal in place of a name; there are none here.
  if (reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    SetLastError(procName ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* symbol = dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  if (!moduleName) {
    HMODULE main = MainModule();
    if (!main) SetLastError(ERROR_MOD_NOT_FOUND);
    return main;
  }
  try {
    std::string name(moduleName);
    HMODULE module = name.empty() ? nullptr : qwin32::FindLoaded(name);
    // "name" also stands for "libname.so", as Win32's "name" stands for "name.dll".
    if (!module && !name.empty() && name.find('/') == std::string::npos &&
        name.find('.') == std::string::npos)
      module = qwin32::FindLoaded("lib" + name + ".so");
    if (!module) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    if (module != MainModule()) qwin32::Remember(module, qwin32::LinkMapName(module));
    return module;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (!fileName && size != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!module) module = MainModule();
  if (!module || !IsKnown(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::string path;
  try {
    if (module == MainModule()) {
      path = qwin32::ExecutablePath();
    } else if (const char* name = qwin32::LinkMapName(module)) {
      path = name;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // As Win32: a path that does not fit is cut, still terminated, and the whole size returned.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

HMODULE Win32ModuleFromAddress(const void* address) {
  if (!address) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Dl_info info;
  struct link_map* map = nullptr;
  if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  if (map == qwin32::MainLinkMap()) return MainModule();
  HMODULE module = map->l_name && *map->l_name ? qwin32::NoLoadHandle(map->l_name) : nullptr;
  if (!module) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  qwin32::Remember(module, map->l_name);
  return module;
}

}  // extern "C"
