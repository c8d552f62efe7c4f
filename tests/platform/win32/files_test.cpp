// The POSIX Win32 layer's temporary files: the folder, the names and their uniqueness.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "winapi.h"
#include "winapi_posix.h"

namespace {

// Checks GetTempPathA and GetTempFileNameA with a private folder under /tmp that exists for one
// test. SetUp remembers TMPDIR and makes the folder; TearDown puts the variable back and deletes
// the folder with its contents, so a test may change TMPDIR and leave files behind. A nonzero
// number given to GetTempFileNameA only builds a name, while 0 asks for a new empty file; the
// tests tell the two apart by looking on disk with Entries and IsEmptyFile.
class TempFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Saved before the first assertion: TearDown runs even when SetUp fails, and with nothing
    // saved it would unset a TMPDIR that had been set.
    const char* tmpdir = std::getenv("TMPDIR");
    hadTmpdir_ = tmpdir != nullptr;
    savedTmpdir_ = tmpdir ? tmpdir : "";
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char pattern[] = "/tmp/qwin32-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    if (hadTmpdir_)
      setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    // rmdir removes only an empty directory, so the entries go first.
    for (const std::string& name : Entries()) std::remove((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }
  // File names without their folder. A folder that cannot be opened gives an empty list, just like
  // an empty one.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
          names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  static bool IsEmptyFile(const std::string& path) {
    struct stat info;
    // The order matters: info holds nothing when stat fails, and && then keeps it from being read.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
  }
  std::string folder_;

 private:
  bool hadTmpdir_ = false;
  std::string savedTmpdir_;
};

TEST_F(TempFiles, TempPathEndsWithASlashAndFollowsWin32Sizes) {
  struct Case {
    const char* tmpdir;  // null: unset
    const char* path;
  };
  const Case cases[] = {
      {"/var/spool/x", "/var/spool/x/"}, {"/var/spool/x/", "/var/spool/x/"}, {"", "/tmp/"},
      {nullptr, "/tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    if (c.tmpdir)
      setenv("TMPDIR", c.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    // For "/tmp/" the length is 5 and the size needed is 6, so a buffer of 5 bytes is refused with
    // the answer 6.
    DWORD length = static_cast<DWORD>(std::strlen(c.path));
    char buffer[MAX_PATH];
    EXPECT_EQ(GetTempPathA(sizeof buffer, buffer), length) << "length without the terminator";
    EXPECT_STREQ(buffer, c.path);
    EXPECT_EQ(GetTempPathA(0, nullptr), length + 1) << "the size it needs";
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetTempPathA(length, buffer), length + 1) << "one byte short";
    EXPECT_EQ(buffer[0], '#') << "left untouched";
  }
  SetLastError(0);
  // A size without a buffer is an error, unlike size 0 above, which is a question.
  EXPECT_EQ(GetTempPathA(10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The folder "/d" is never looked for, since a given number makes the call plain string building.
// The number is printed in hexadecimal without leading zeros, after at most three bytes of the
// prefix.
TEST_F(TempFiles, NamesWithAGivenNumberAreOnlyBuilt) {
  struct Case {
    const char* path;
    const char* prefix;
    UINT unique;
    const char* name;
  };
  const Case cases[] = {
      {"/d", "$SQL", 0x1A2B, "/d/$SQ1A2B.TMP"},
      {"/d/", "ab", 0xF, "/d/abF.TMP"},
      {"/d", "", 0x12345, "/d/2345.TMP"},  // the low 16 bits
      {"/d", nullptr, 0x10, "/d/10.TMP"},
      {"", "x", 0x1, "x1.TMP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[MAX_PATH];
    // The number comes back whole even where the name holds less of it: 0x12345 is returned, but
    // the name says 2345.
    EXPECT_EQ(GetTempFileNameA(c.path, c.prefix, c.unique, buffer), c.unique);
    EXPECT_STREQ(buffer, c.name);
  }
  char buffer[MAX_PATH];
  // A real folder this time, so that a file created by mistake would show up.
  ASSERT_NE(GetTempFileNameA(folder_.c_str(), "ab", 7, buffer), 0u);
  EXPECT_TRUE(Entries().empty()) << "no file for a given number";
}

TEST_F(TempFiles, ANewNameIsAnEmptyFileCreatedForIt) {
  char buffer[MAX_PATH];
  UINT number = GetTempFileNameA(folder_.c_str(), "$SQL", 0, buffer);
  ASSERT_NE(number, 0u);
  char expected[MAX_PATH];
  // The returned number has to be the one in the name, so the whole path can be rebuilt from it.
  std::snprintf(expected, sizeof expected, "%s/$SQ%X.TMP", folder_.c_str(), number);
  EXPECT_STREQ(buffer, expected);
  EXPECT_LE(number, 0xFFFFu);
  EXPECT_TRUE(IsEmptyFile(buffer));
}

TEST_F(TempFiles, NewNamesNeverRepeatNorReuseExistingFiles) {
  // Every eighth number is taken already, so many calls meet a collision on their way.
  std::set<std::string> taken;
  // Takes 8, 16 and so on up to 0xFFF8, which makes 8191 files. Each holds four bytes, so that a
  // reused one can be told from a new empty file.
  for (unsigned number = 8; number <= 0xFFFF; number += 8) {
    char name[MAX_PATH];
    std::snprintf(name, sizeof name, "%s/$SQ%X.TMP", folder_.c_str(), number);
    FILE* file = std::fopen(name, "w");
    ASSERT_NE(file, nullptr);
    std::fputs("keep", file);
    std::fclose(file);
    taken.insert(name);
  }
  constexpr int kThreads = 4, kPerThread = 50;
  std::vector<std::string> made[kThreads];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. Each thread appends to its own
    // vector, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        char buffer[MAX_PATH];
        // A failed call adds no name and shows up below as a count under 50.
        if (GetTempFileNameA(folder_.c_str(), "$SQL", 0, buffer)) made[t].push_back(buffer);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& names : made) {
    EXPECT_EQ(names.size(), static_cast<size_t>(kPerThread));
    for (const std::string& name : names) {
      EXPECT_TRUE(all.insert(name).second) << name << " handed out twice";
      EXPECT_EQ(taken.count(name), 0u) << name << " existed already";
      EXPECT_TRUE(IsEmptyFile(name)) << name;
    }
  }
  for (const std::string& name : taken) {
    struct stat info;
    ASSERT_EQ(stat(name.c_str(), &info), 0);
    ASSERT_EQ(info.st_size, 4) << name << " was overwritten";
  }
}

TEST_F(TempFiles, RefusesWhatDoesNotFitOrCannotBeMade) {
  // 248 characters: with "/$SQ", four digits and ".TMP" the name needs 261 bytes.
  std::string longFolder = folder_ + "/" + std::string(MAX_PATH - 13 - folder_.size(), 'd');
  char buffer[MAX_PATH];
  // Filled once for the whole loop: every refused call has to leave the buffer alone.
  std::memset(buffer, '#', sizeof buffer);
  struct Case {
    const char* path;
    UINT unique;
    DWORD error;
  };
  std::string missing = folder_ + "/missing";
  const Case cases[] = {
      {longFolder.c_str(), 0x1234, ERROR_BUFFER_OVERFLOW},
      {longFolder.c_str(), 0, ERROR_BUFFER_OVERFLOW},
      {missing.c_str(), 0, ERROR_PATH_NOT_FOUND},
      {nullptr, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path ? c.path : "(null)");
    SetLastError(0);
    EXPECT_EQ(GetTempFileNameA(c.path, "$SQL", c.unique, buffer), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(buffer[0], '#');
  }
  // One character shorter fits exactly: 259 characters and the terminator.
  std::string fitting = longFolder.substr(0, longFolder.size() - 1);
  // The 247 characters of the folder and 12 of the name make 259. Neither folder exists, which
  // does not matter with a given number.
  EXPECT_EQ(GetTempFileNameA(fitting.c_str(), "$SQL", 0x1234, buffer), 0x1234u);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(MAX_PATH - 1));
  SetLastError(0);
  EXPECT_EQ(GetTempFileNameA(folder_.c_str(), "$SQL", 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(TempFiles, PrefixKeepsWholeDoubleByteCharacters) {
  unsigned saved = GetACP();
  ASSERT_TRUE(Win32SetAnsiCodePage(932));
  char buffer[MAX_PATH];
  // Three hiragana (six bytes) then more; and a lead byte in third place without its trail.
  EXPECT_NE(GetTempFileNameA("/d", "\x82\xA0\x82\xA2\x82\xA4zz", 1, buffer), 0u);
  // The literal is split because a hex escape takes in every hex digit that follows, and the 1
  // would become part of it.
  EXPECT_STREQ(buffer, "/d/\x82\xA0\x82\xA2\x82\xA4" "1.TMP");
  EXPECT_NE(GetTempFileNameA("/d", "ab\x82", 1, buffer), 0u);
  EXPECT_STREQ(buffer, "/d/ab\x82" "1.TMP");
  // The checks above are EXPECTs, which do not leave the test, so this line is reached even when
  // one fails.
  Win32SetAnsiCodePage(saved);
}

}  // namespace
