/*
 * Gives a test registry contents of its own and a few small file helpers. The constructor prepares
 * and empties the store, Write replaces what it holds, and the destructor empties it again. On
 * Windows the store is the live registry. Elsewhere it is a text file in a new folder, found
 * through an environment variable that is set only while the fixture lives.
 */
#include "tests/bridges/registry_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "winapi.h"

#if defined(_WIN32)
const char kPathSeparator = '\\';
const char* const kPlatformLibraryFile = "qxlib.dll";
#else
const char kPathSeparator = '/';
const char* const kPlatformLibraryFile = "libqxlib.so";
#endif

namespace {

#if defined(_WIN32)
HKEY RootOf(const std::string& root) {
  return root == "HLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// Children go first because RegDeleteKeyA refuses a key that still has subkeys. Index 0 is asked
// for each time, since a deletion moves the next child down to it.
void DeleteTree(HKEY parent, const char* name) {
  HKEY key;
  if (RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  char child[256];
  while (RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS) DeleteTree(key, child);
  RegCloseKey(key);
  RegDeleteKeyA(parent, name);
}
#endif

}  // namespace

RegistryFixture::RegistryFixture() {
#if !defined(_WIN32)
  file_ = NewTempDirectory() + "/registry.txt";
  setenv("QX_WIN32_REGISTRY", file_.c_str(), 1);
#endif
  Clear();
}

RegistryFixture::~RegistryFixture() {
  Clear();
#if !defined(_WIN32)
  unsetenv("QX_WIN32_REGISTRY");
#endif
}

void RegistryFixture::Clear() {
#if defined(_WIN32)
  DeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Varnholt");
  DeleteTree(HKEY_CURRENT_USER, "SOFTWARE\\Varnholt");
#else
  std::ofstream(file_, std::ios::trunc);
#endif
}

void RegistryFixture::Write(const std::vector<RegistryValue>& values) {
  Clear();
#if defined(_WIN32)
  for (const RegistryValue& value : values) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(RootOf(value.root), value.subkey.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value counts the terminator, hence the 1 added.
    RegSetValueExA(key, value.name.c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(value.data.c_str()),
                   static_cast<DWORD>(value.data.size() + 1));
    RegCloseKey(key);
  }
#else
  std::ofstream out(file_, std::ios::trunc);
  for (const RegistryValue& value : values)
    out << "[" << (value.root == "HLM" ? "HKLM" : "HKCU") << "\\" << value.subkey << "]\n"
        << value.name << "=" << value.data << "\n";
#endif
}

std::string ProgramDirectory() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, length);
  // With no separator in the path, npos + 1 wraps to 0 and the result is empty.
  return text.substr(0, text.find_last_of("/\\") + 1);
}

std::string NewTempDirectory() {
  static std::atomic<int> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    char name[64];
    std::snprintf(name, sizeof name, "bridge_test_%d_%d", static_cast<int>(std::rand()),
                  counter.fetch_add(1));
    std::filesystem::path dir = base / name;
    // create_directory answers false for a name that already exists, so folders left by an earlier
    // run are passed over.
    if (std::filesystem::create_directory(dir)) return dir.string();
  }
}

void TouchFile(const std::string& path) { std::ofstream(path, std::ios::trunc); }
