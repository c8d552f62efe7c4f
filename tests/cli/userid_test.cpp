// The user-ID mapping file and the switch: sections, comments, %NAME% references, case, the
// switch's outcome with the right and the wrong password, and "KeyFilename" restored on every
// path, also as the next process sees it. No password reaches a diagnostic.
#include "engine/cli/userid.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// posix_spawn takes the child's environment as an argument, and passing this one hands the helper
// the QXLIB_INI that SetEnv put there.
extern char** environ;
#endif

#include "engine/cli/connstr.h"
#include "qxlib.h"
#include "tests/engine_fixture.h"
#include "tests/support/test_env.h"

namespace {

std::string TempFolder() {
#if defined(_WIN32)
  const char* tmp = std::getenv("TEMP");
  return std::string(tmp ? tmp : ".") + "\\";
#else
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp ? tmp : "/tmp") + "/";
#endif
}

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Binary mode keeps "\n" and "\r\n" as the rows spell them on either platform. The stream closes
// on return, so whoever reads the file next sees the whole text.
void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string Setting(const char* name) {
  char value[256] = "";
  QxGetEnvString(name, value, sizeof value);
  return value;
}

class UserIdTest : public HandlesTest {
 protected:
  static void SetUpTestSuite() {
    // This is a folder plus a file name prefix, not a folder of its own, so names are appended
    // without a separator. An unseeded rand() repeats its numbers from run to run, so ID files of
    // an earlier run may still lie here; hence the removes before QxCreateIdFile.
    dir_ = TempFolder() + "sqlcore-userid-" + std::to_string(std::rand()) + "-";
    Write(dir_ + "qxlib.ini", "[Quillex]\nQxIdFileIterations=1000\n");
    // The ini file is written and named before QxInitProcess, so the settings are in place when
    // the library starts.
    SetEnv("QXLIB_INI", dir_ + "qxlib.ini");
    ASSERT_EQ(QxInitProcess(0, nullptr), 0);
    std::remove((dir_ + "ann.id").c_str());
    std::remove((dir_ + "joe.id").c_str());
    ASSERT_EQ(QxCreateIdFile((dir_ + "ann.id").c_str(), "CN=Ann Lee/O=Acme", "secret"), 0);
    ASSERT_EQ(QxCreateIdFile((dir_ + "joe.id").c_str(), "CN=Joe/O=Acme", "joepw"), 0);
  }
  static void TearDownTestSuite() { QxTermProcess(); }

  // Sets both settings anew for each test, since MappingFileLookups blanks the map path.
  // "configured.id" serves only as a name to compare afterwards; the fixture creates no such file.
  void SetUp() override {
    HandlesTest::SetUp();
    QxSetEnvString("Querrant_CFG_Path", (dir_ + "map.ini").c_str());
    QxSetEnvString("KeyFilename", (dir_ + "configured.id").c_str());
  }
  std::string MapPath() { return dir_ + "map.ini"; }
  std::string Lookup(const std::string& map, const char* user) {
    Write(MapPath(), map);
    char path[kIdPathSize] = "";
    return FindUserIdFile(user, path) == -2 ? std::string(path) : "<none>";
  }
  static std::string dir_;
};
std::string UserIdTest::dir_;

TEST_F(UserIdTest, MappingFileLookups) {
  std::string longValue(300, 'v');
  struct Row { std::string map; const char* user; std::string path; } rows[] = {
      {"[Users]\nJOE = c:\\ids\\joe.id\n", "joe", "c:\\ids\\joe.id"},
      {"[Users]\r\njoe=a.id\r\n\r\n", "Joe", "a.id"},
      {"[Common]\nidroot=c:\\ids\\\n[Users]\nann=%IDROOT%ann.id\n", "ann", "c:\\ids\\ann.id"},
      {"[Users]\nann=%IDROOT%ann.id\n", "ann", "%IDROOT%ann.id"},  // names no file
      {"[Users]\nann=%IDROOT\n[Common]\nidroot=x\n", "ann", "x"},
      {"[Users]\nabove=a.id\n; comment\nbelow=b.id\n", "above", "a.id"},
      {"[Users]\nabove=a.id\n; comment\nbelow=b.id\n", "below", "<none>"},
      {"[Users]\n;c\nbelow=b.id\n[Users]\nlater=l.id\n", "later", "l.id"},
      {"[Users]\ndup=\ndup=second.id\n", "dup", "<none>"},  // the first entry decides
      {"[Users]\ndup=first.id\ndup=second.id\n", "dup", "first.id"},
      {"[users]\nann=a.id\n", "ann", "<none>"},  // section names have case
      {"ann=a.id\n", "ann", "<none>"},
      {"[Common]\nann=a.id\n", "ann", "<none>"},
      {"", "ann", "<none>"},
      {"[Users]\nann=" + longValue + "\n", "ann", "<none>"},  // too long: never half a path
      {"[Common]\nr=" + std::string(200, 'r') + "\n[Users]\nann=%r%" + std::string(100, 'x') + "\n",
       "ann", "<none>"},
      {"[Users]\n" + std::string(600, 'z') + "\nann=a.id\n", "ann", "a.id"},  // an over-long line
  };
  for (const Row& r : rows) EXPECT_EQ(Lookup(r.map, r.user), r.path) << r.map;
  QxSetEnvString("Querrant_CFG_Path", "");
  EXPECT_EQ(Lookup("[Users]\nann=a.id\n", "ann"), "<none>");
  char path[kIdPathSize];
  EXPECT_EQ(FindUserIdFile("", path), -1);
  EXPECT_EQ(FindUserIdFile(nullptr, path), -1);
}

TEST_F(UserIdTest, SwitchOutcomesAndKeyFileRestored) {
  // %root% expands to the prefix in dir_, which gives Ann's real ID file. "missing" has an entry
  // whose file is never created and "nobody" has no entry, so the two fail with different texts.
  Write(MapPath(), "[Common]\nroot=" + dir_ + "\n[Users]\nann=%root%ann.id\nmissing=" + dir_ +
                       "nothere.id\n");
  ConnectionBlock* c = ConnectionOf(dbc);
  const std::string configured = dir_ + "configured.id";
  struct Row { const char* user; const char* password; bool ok; const char* text; } rows[] = {
      {"ann", "secret", true, nullptr},
      {"ANN", "secret", true, nullptr},
      {"ann", "wrong", false, "Failed to switch to ID file "},
      {"missing", "pw-xq7", false, "Failed to switch to ID file "},
      {"nobody", "pw-xq7", false, "Unable to validate userid nobody"},
  };
  for (const Row& r : rows) {
    // Drops the records of the previous row; otherwise a successful row would not read
    // SQL_NO_DATA_FOUND.
    ClearDiagnosticArea(&c->diag);
    int result = SwitchConnectionUser(c, r.user, r.password, false);
    EXPECT_EQ(result, r.ok ? 0 : -1) << r.user << "/" << r.password;
    EXPECT_EQ(Setting("KeyFilename"), configured) << "restored after " << r.user;
    Diag d = ReadDiag(nullptr, dbc, nullptr);
    if (r.ok) {
      EXPECT_EQ(d.rc, SQL_NO_DATA_FOUND);
      continue;
    }
    EXPECT_EQ(d.native, 23341);
    EXPECT_EQ(d.state, "S1000");
    EXPECT_NE(d.text.find(r.text), std::string::npos) << d.text;
    // The whole message is searched, so a new row needs a password that is no part of its user
    // name, path or message text.
    EXPECT_EQ(d.text.find(r.password), std::string::npos) << "a password in " << d.text;
  }
  // The switch made Ann's ID current.
  char user[256] = "";
  // The rows above end with failed switches, so Ann is switched to once more before the current
  // name is read.
  ASSERT_EQ(SwitchConnectionUser(c, "ann", "secret", false), 0);
  ASSERT_EQ(QxGetUserName(user), 0);
  EXPECT_NE(std::string(user).find("Ann Lee"), std::string::npos) << user;
}

// Runs the helper program that lies beside this test program, with the given arguments, and
// answers its exit status (99 when it could not be run).
int RunHelper(const std::vector<std::string>& args) {
#if defined(_WIN32)
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string exe(self, n);
  // Keeps the folder with its separator. Without a separator, npos + 1 wraps to 0 and only the
  // helper's name is left.
  exe = exe.substr(0, exe.find_last_of("\\/") + 1) + USERID_HELPER_NAME;
  std::string command = "\"" + exe + "\"";
  // Quotes keep a path with spaces as one argument. Nothing is escaped, so arguments must hold no
  // quote and not end in a backslash.
  for (const std::string& arg : args) command += " \"" + arg + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // The null environment argument lets the child inherit this process's variables, QXLIB_INI among
  // them.
  if (!CreateProcessA(exe.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return 99;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(code);
#else
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 99;
  // readlink writes no terminating null, so the string is built from the returned length.
  std::string exe(self, static_cast<size_t>(n));
  exe = exe.substr(0, exe.rfind('/') + 1) + USERID_HELPER_NAME;
  // The array holds bare pointers into exe and args, which must both stay unchanged until the
  // spawn; the null pushed last marks its end.
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 99;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and counts as 99 too.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
#endif
}

// One process connects as a mapped user; the next process on the machine must not find that
// user's ID file configured as the platform's key file, whatever the setting was before:
// absent or empty. (Were it left there, every later process would run as that user without a
// password.)
TEST_F(UserIdTest, TheNextProcessDoesNotRunAsTheSwitchedUser) {
  const std::string map = dir_ + "twoprocess-map.ini";
  Write(map, "[Users]\nann=" + dir_ + "ann.id\n");
  const std::string common = "[Quillex]\nQuerrant_CFG_Path=" + map +
                             "\nQxDefaultUser=CN=Tester/O=Test\nQxIdFileIterations=1000\n";
  struct Row { const char* before; std::string settings; } rows[] = {
      {"absent", common},
      {"empty", common + "KeyFilename=\n"},
  };
  const char* parentSettings = std::getenv("QXLIB_INI");
  // Copied into a string, because the pointer from getenv may no longer be valid once SetEnv
  // changes the variable.
  const std::string restore = parentSettings ? parentSettings : "";
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("KeyFilename ") + r.before);
    const std::string settings = dir_ + "twoprocess-" + r.before + ".ini";
    const std::string whoami = dir_ + "twoprocess-whoami.txt";
    Write(settings, r.settings);
    SetEnv("QXLIB_INI", settings);
    EXPECT_EQ(RunHelper({"switch", "ann", "secret"}), 0);
    // Without this the second row could pass on the answer the first row left behind.
    std::remove(whoami.c_str());
    EXPECT_EQ(RunHelper({"whoami", whoami}), 0);
    EXPECT_EQ(testenv::read_file(whoami), "CN=Tester/O=Test");
    // The settings name the map file but not the ID file, so "ann.id" can appear here only if the
    // switch wrote it and left it.
    EXPECT_EQ(testenv::read_file(settings).find("ann.id"), std::string::npos)
        << testenv::read_file(settings);
  }
  // The checks in the loop are EXPECTs, so a failing row still gets here and later tests see the
  // suite's own settings.
  SetEnv("QXLIB_INI", restore);
}

TEST_F(UserIdTest, DigestsGivenInHexadecimal) {
  Write(MapPath(), "[Users]\nann=" + dir_ + "ann.id\n");
  ConnectionBlock* c = ConnectionOf(dbc);
  uint8_t digest[kDigestSize] = {0};
  ASSERT_EQ(SECKFMCreatePassword("secret", digest), 0);
  std::string hex;
  char pair[3];
  // Bytes 1 to 16 give 32 digits, two for each byte with a leading zero (0x0A becomes "0A"); byte
  // 0 is left out of the text.
  for (size_t i = 1; i <= 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", digest[i]);
    hex += pair;
  }
  EXPECT_EQ(SwitchConnectionUser(c, "ann", hex.c_str(), true), 0);
  // One digit too many (33), the right length with two characters that are not hexadecimal, and 98
  // valid digits, far too long.
  for (const std::string& bad : {hex + "0", std::string("zz") + hex.substr(2), std::string(98, 'a')}) {
    ClearDiagnosticArea(&c->diag);
    EXPECT_EQ(SwitchConnectionUser(c, "ann", bad.c_str(), true), -1) << bad;
    EXPECT_EQ(ReadDiag(nullptr, dbc, nullptr).native, 23341);
  }
  EXPECT_EQ(Setting("KeyFilename"), dir_ + "configured.id");
}

TEST_F(UserIdTest, TheConnectionStringNamesTheUser) {
  Write(MapPath(), "[Users]\nann=" + dir_ + "ann.id\n");
  ConnectionBlock* c = ConnectionOf(dbc);
  ConnectAttributeTable* table = GetConnectAttributeTable();
  struct Row { const char* text; int result; } rows[] = {
      {"UID=ann;PWD=secret", 0},
      {"UID=ann;PWD=wrong", -1},
      {"UID=;UserName=ann;EncryptPWD=00", -1},  // a digest that does not open the file
      {"UID=;UserName=ann;PWD=secret", -1},     // PWD does not serve a UserName user
      {"UID=nobody;PWD=secret", -1},
      {"DSN=x", 0},                              // no user: no switch
  };
  for (const Row& r : rows) {
    ClearDiagnosticArea(&c->diag);
    // One table serves all rows, so it is initialised before and freed after each; a UID or PWD
    // must not carry over into the next string.
    InitConnectAttributes(table);
    ParseConnectString(r.text, SQL_NTS, table);
    ApplyAttributeDefaults(table);
    EXPECT_EQ(ApplyConnectAttributes(c, table), r.result) << r.text;
    FreeConnectAttributes(table);
    Diag d = ReadDiag(nullptr, dbc, nullptr);
    EXPECT_EQ(d.text.find("secret"), std::string::npos) << d.text;
  }
}

}  // namespace
