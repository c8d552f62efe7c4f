// The registry read from the file that QX_WIN32_REGISTRY names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "winapi.h"

namespace {

// Runs the registry calls against a temporary file whose path SetUp puts into QX_WIN32_REGISTRY. A
// test fills the file with Write, opens a key with RegOpenKeyA and looks at its values with Read
// or RegQueryValueExA. The order counts: an open key goes on showing the text the file had when it
// was opened, so Write has to come before the open that should see it.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/registry_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // Only the name is needed; Write opens the file again by its path.
    close(fd);
    file_ = name;
    setenv("QX_WIN32_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QX_WIN32_REGISTRY");
    std::remove(file_.c_str());
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next call opens a key.
  void Write(const char* text) { std::ofstream(file_, std::ios::trunc) << text; }

  // The value's text, or "<status>" when the read fails.
  static std::string Read(HKEY key, const char* name) {
    char data[64];
    // In: the room in data. Out: the bytes of the value with its terminator, so "first" gives 6.
    DWORD size = sizeof data;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data), &size);
    if (status != ERROR_SUCCESS) return "<" + std::to_string(status) + ">";
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, std::string(data).size() + 1);
    return data;
  }

  std::string file_;
};

TEST_F(RegistryTest, KeysAndValuesByNameWhateverTheCase) {
  // The file mixes what the reader has to accept: a short and a long root name, a trailing
  // backslash, blanks around name and value, two comment styles, and a second "path" that loses to
  // the first.
  Write("; a comment\n"
        "[HKLM\\SOFTWARE\\Maker\\Product\\6.0\\]\n"
        "Path = /opt/product \n"
        "path=second, ignored\n"
        "# another comment\n"
        "[HKEY_CURRENT_USER\\Software\\Maker\\Other]\n"
        "ExecPath=/home/x\n");
  struct Case {
    HKEY root;
    const char* subkey;
    const char* value;
    LONG open;
    std::string read;
  };
  // "<2>" is ERROR_FILE_NOT_FOUND from the query, after an open that worked. "SOFTWARE\\Make"
  // fails at the open, as it matches only part of the name "Maker", and the two roots do not see
  // each other's keys.
  const Case cases[] = {
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker\\Product\\6.0\\", "Path", ERROR_SUCCESS, "/opt/product"},
      {HKEY_LOCAL_MACHINE, "software\\maker\\PRODUCT\\6.0", "PATH", ERROR_SUCCESS, "/opt/product"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker\\Product\\6.0", "Missing", ERROR_SUCCESS, "<2>"},
      // A key above a written one exists, with no values of its own.
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Maker", "Path", ERROR_SUCCESS, "<2>"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Make", "Path", ERROR_FILE_NOT_FOUND, ""},
      {HKEY_CURRENT_USER, "SOFTWARE\\Maker\\Product\\6.0", "Path", ERROR_FILE_NOT_FOUND, ""},
      {HKEY_CURRENT_USER, "SOFTWARE\\Maker\\Other", "ExecPath", ERROR_SUCCESS, "/home/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subkey);
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyA(c.root, c.subkey, &key), c.open);
    if (c.open != ERROR_SUCCESS) {
      // key was null before the call, so a failed open has handed out no handle.
      EXPECT_EQ(key, nullptr);
      continue;
    }
    EXPECT_EQ(Read(key, c.value), c.read);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  }
}

TEST_F(RegistryTest, SizesAndStaleHandles) {
  Write("[HKLM\\K]\nV=abcdef\n");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "K", &key), ERROR_SUCCESS);
  char small[4] = "xyz";
  DWORD size = sizeof small;
  // "abcdef" needs 7 bytes with its terminator and only 4 are offered: the call reports 7 and
  // leaves the old text in place.
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);
  EXPECT_STREQ(small, "xyz");
  // Reset, so that the 7 below has to come from the call without a buffer.
  size = 0;
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7u);
  // A buffer whose size is not given is refused.
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, reinterpret_cast<LPBYTE>(small), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(key, "V", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, EachOpenReadsTheFileAnew) {
  Write("[HKLM\\K]\nV=first\n");
  HKEY before = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "K", &before), ERROR_SUCCESS);
  Write("[HKLM\\K]\nV=second\n");
  HKEY after = nullptr;
  ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "K", &after), ERROR_SUCCESS);
  // A key keeps what the file held when it was opened.
  EXPECT_EQ(Read(before, "V"), "first");
  EXPECT_EQ(Read(after, "V"), "second");
  RegCloseKey(before);
  RegCloseKey(after);

  // With no file named there are no keys at all, not even the one opened a moment ago.
  unsetenv("QX_WIN32_REGISTRY");
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "K", &none), ERROR_FILE_NOT_FOUND);
}

}  // namespace
