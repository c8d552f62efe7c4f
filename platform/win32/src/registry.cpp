// The registry, read only, from the text file that QX_WIN32_REGISTRY names.
//
// A key opened here is a snapshot of its values taken from the file at the open, so a test can
// rewrite the file between two opens and a reader never sees half a rewrite. Handles are
// remembered, so a stale or foreign HKEY gives ERROR_INVALID_HANDLE instead of a crash.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "internal.h"

struct Win32RegistryKey {
  std::string path;                          // "hklm\software\...", folded to lower case
  std::map<std::string, std::string> values;  // folded name -> text
};

namespace {

constexpr const char* kRegistryVariable = "QX_WIN32_REGISTRY";

struct OpenKeys {
  std::mutex lock;
  std::set<HKEY> keys;
};

OpenKeys& Open() {
  static OpenKeys* open = new OpenKeys;  // never destroyed: keys may be closed by unload handlers
  return *open;
}

std::string Folded(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string WithoutTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

// A key path of the file ("HKEY_LOCAL_MACHINE\X" or "HKLM\X") in the form keys carry.
std::string CanonicalPath(const std::string& written) {
  std::string path = Folded(WithoutTrailingSeparators(Trimmed(written)));
  size_t cut = path.find('\\');
  std::string root = path.substr(0, cut);
  std::string rest = cut == std::string::npos ? std::string() : path.substr(cut);
  if (root == "hkey_local_machine") root = "hklm";
  if (root == "hkey_current_user") root = "hkcu";
  return root + rest;
}

bool IsRoot(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER; }

bool IsOpen(HKEY key) {
  OpenKeys& open = Open();
  std::lock_guard<std::mutex> guard(open.lock);
  return open.keys.count(key) != 0;
}

// Reads the file: whether the key exists (as a section, or as the parent of one) and, when it
// is a section, its values (the first of equal names wins).
bool ReadKey(const std::string& path, std::map<std::string, std::string>& values) {
  const char* file = std::getenv(kRegistryVariable);
  if (!file || !*file) return false;
  std::ifstream in(file);
  if (!in) return false;
  bool found = false;
  bool inKey = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string text = Trimmed(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text[0] == '[') {
      size_t close = text.rfind(']');
      size_t nameLength = close == std::string::npos ? std::string::npos : close - 1;
      std::string section = CanonicalPath(text.substr(1, nameLength));
      inKey = section == path;
      if (inKey || section.compare(0, path.size() + 1, path + "\\") == 0) found = true;
      continue;
    }
    size_t equals = text.find('=');
    if (!inKey || equals == std::string::npos) continue;
    values.emplace(Folded(Trimmed(text.substr(0, equals))), Trimmed(text.substr(equals + 1)));
  }
  return found;
}

}  // namespace

extern "C" {

LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  try {
    std::string path;
    if (key == HKEY_LOCAL_MACHINE) {
      path = "hklm";
    } else if (key == HKEY_CURRENT_USER) {
      path = "hkcu";
    } else if (key && IsOpen(key)) {
      path = key->path;
    } else {
      return ERROR_INVALID_HANDLE;
    }
    std::string below = subKey ? WithoutTrailingSeparators(subKey) : std::string();
    if (!below.empty()) path += "\\" + Folded(below);
    auto opened = std::make_unique<Win32RegistryKey>();
    opened->path = path;
    if (!ReadKey(path, opened->values)) return ERROR_FILE_NOT_FOUND;
    HKEY handle = opened.get();
    OpenKeys& open = Open();
    std::lock_guard<std::mutex> guard(open.lock);
    open.keys.insert(handle);
    opened.release();
    *result = handle;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  // The roots hold no values of their own here.
  if (IsRoot(key)) return ERROR_FILE_NOT_FOUND;
  if (!key || !IsOpen(key)) return ERROR_INVALID_HANDLE;
  std::string name;
  try {
    name = Folded(valueName ? valueName : "");
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  auto found = key->values.find(name);
  if (found == key->values.end()) return ERROR_FILE_NOT_FOUND;
  if (type) *type = REG_SZ;
  const std::string& text = found->second;
  DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (!data) {
    if (dataSize) *dataSize = needed;
    return ERROR_SUCCESS;
  }
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, text.c_str(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

LONG WINAPI RegCloseKey(HKEY key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  OpenKeys& open = Open();
  {
    std::lock_guard<std::mutex> guard(open.lock);
    if (!key || open.keys.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  delete key;
  return ERROR_SUCCESS;
}

}  // extern "C"
