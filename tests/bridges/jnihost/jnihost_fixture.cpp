/*
 * Prepares what tests of the JDBC bridge need and wraps the native calls they repeat. Once for the
 * suite it builds a temporary directory with a configuration file, three server folders and a
 * small database. For each test it defines the Java classes afresh and makes one object of each.
 * Open obtains the environment, connection and statement handles in that order, Run and Rows use
 * the statement, and Close releases them in reverse. Results and diagnostics come back through
 * fields of the Java objects, not as return values.
 */
#include "tests/bridges/jnihost/jnihost_fixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

#include "qxlib.h"
#include "tools/qxdb/fixture.h"

namespace jnihost {

namespace {

namespace fs = std::filesystem;

const char kPrefix[] = "[Varnholt][Kestrona Driver for JDBC]";
const char kPackage[] = "varnholt/jdbc/kestrona/";

// Three items, the third with nothing but a name.
const char kDescription[] =
    "title Jni\n"
    "form Item\n"
    "  field N number\n"
    "  field Name text description=Full_name\n"
    "  field Price number fixed 2\n"
    "  field Day date\n"
    "  field At time\n"
    "  field Stamp timestamp\n"
    "document Item\n  N = 1\n  Name = Ann\n  Price = 12.5\n  Day = 2001-02-03\n"
    "  At = 13:14:15\n  Stamp = 2001-02-03 04:05:06\n"
    "document Item\n  N = 2\n  Name = Bob\n  Price = 3\n  Day = 1999-12-31\n"
    "  At = 01:02:03\n  Stamp = 1999-12-31 23:59:58\n"
    "document Item\n  Name = Dee\n";

void SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  // The final 1 replaces a value that is already set, as _putenv_s does.
  setenv(name, value.c_str(), 1);
#endif
}

}  // namespace

// Lets the test macros compare diagnostics, singly or in vectors; the stream operator below makes
// a mismatch readable.
bool operator==(const Diagnostic& a, const Diagnostic& b) {
  return a.state == b.state && a.text == b.text;
}

std::ostream& operator<<(std::ostream& out, const Diagnostic& d) {
  return out << d.state << " " << d.text;
}

// Gives the diagnostic a test should expect for a message number. The table holds the bare texts,
// and the driver's prefix is added on the way out.
Diagnostic Message(int id) {
  static const std::map<int, Diagnostic> messages = {
      {23303, {"01S00", "Invalid string connection attribute"}},
      {23320, {"34000", "Invalid cursor name"}},
      {23341, {"S1000", ""}},
      {23342, {"S1001", "Memory allocation failure"}},
      {23354, {"S1093", "Invalid parameter number"}},
      {23414, {"S1000", "Field not found, JNI link error."}},
  };
  auto it = messages.find(id);
  if (it == messages.end()) {
    ADD_FAILURE() << "no message " << id << " in the test's table";
    return {};
  }
  return {it->second.state, kPrefix + it->second.text};
}

std::string JniHostTest::dir_, JniHostTest::db_;

std::vector<std::string> JniHostTest::GammaFolders() {
  std::vector<std::string> names;
  for (int i = 0; i < 450; ++i) {
    char name[40];
    // Each name has 36 characters (6 + 3 + 1 + 26), which fits the 40-byte buffer with its
    // terminator; 450 of them make 16200 characters even before separators.
    std::snprintf(name, sizeof name, "folder%03d_%s", i, "abcdefghijklmnopqrstuvwxyz");
    names.push_back(name);
  }
  return names;
}

void JniHostTest::SetUpTestSuite() {
  dir_ = NewTempDirectory();
  fs::create_directories(fs::path(dir_) / "alpha");
  fs::create_directories(fs::path(dir_) / "beta");
  // A server whose listing is longer than a browse list can take.
  for (const std::string& name : GammaFolders())
    fs::create_directories(fs::path(dir_) / "gamma" / name);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the library is initialised. Each server entry is a name, a bar and its folder, with
  // semicolons between entries.
  std::ofstream(dir_ + "/qxlib.ini")
      << "[Quillex]\nDirectory=" << dir_ << "\nQxServers=CN=Alpha/O=Test|"
      << (fs::path(dir_) / "alpha").string() << ";CN=Beta/O=Test|"
      << (fs::path(dir_) / "beta").string() << ";CN=Gamma/O=Test|"
      << (fs::path(dir_) / "gamma").string() << "\nQxDefaultUser=CN=Tester/O=Test\n";
  SetEnvironment("QXLIB_INI", dir_ + "/qxlib.ini");
  ASSERT_EQ(QxInitProcess(0, nullptr), 0);
  db_ = (fs::path(dir_) / "jni.qxd").string();
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description(kDescription, &spec, &error)) << error;
  ASSERT_EQ(qxdb::build_database(db_, spec, &error), 0) << error;
}

void JniHostTest::TearDownTestSuite() {
  QxTermProcess();
  // With an error code, a file that cannot be deleted does not throw out of the teardown.
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

void JniHostTest::SetUp() {
  PlatformFound();
  // New classes for each test mean that the static hEnv starts at zero and no field keeps a value
  // from the test before.
  envClass_ = jni_.DefineClass(std::string(kPackage) + kEnvClass, EnvFields());
  connClass_ = jni_.DefineClass(std::string(kPackage) + kConnectClass, ConnectFields());
  stmtClass_ = jni_.DefineClass(std::string(kPackage) + kStmtClass, StmtFields());
  envObject_ = jni_.NewObject(envClass_);
  connObject_ = jni_.NewObject(connClass_);
  stmtObject_ = jni_.NewObject(stmtClass_);
}

// Harmless if the test closed already or never opened, since Close skips handles that are zero.
void JniHostTest::TearDown() { Close(); }

void JniHostTest::PlatformFound() {
  registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Quillex\\4.0", "Path", ProgramDirectory()}});
}

void JniHostTest::PlatformMissing() { registry_.Write({}); }

// Checks what a native left behind. Taking the faults also clears them, so each is reported under
// the method that caused it. A pending exception is reported but not cleared.
void JniHostTest::AfterNative(const char* method) {
  EXPECT_FALSE(jni_.ExceptionPending()) << method << " returned with an exception pending";
  for (const std::string& fault : jni_.TakeFaults()) ADD_FAILURE() << method << ": " << fault;
  EXPECT_EQ(jni_.HeldBuffers(), 0u) << method << " kept a string's characters";
}

// Makes an object of a separate class with the usual name but other fields, for instance a list
// from Without or Retyped. Its static fields are not shared with the fixture's own class.
jobject JniHostTest::Variant(const char* cls, const std::vector<FieldDecl>& fields) {
  return jni_.NewObject(jni_.DefineClass(std::string(kPackage) + cls, fields));
}

// A failed assertion leaves only this function, so the caller has to check for it. Each handle is
// stored before the next step, so Close can release whatever was obtained.
void JniHostTest::Open() {
  ASSERT_EQ(Env("sqlAllocEnv"), 0);
  henv_ = jni_.StaticInt(envClass_, "hEnv");
  ASSERT_NE(henv_, 0);
  // This value is not zero, so the check before it would let it through.
  ASSERT_NE(henv_, 2748) << "sqlcore did not load";
  ASSERT_EQ(Conn("sqlAllocConnect", henv_), 0);
  hdbc_ = jni_.Int(connObject_, "hConn");
  ASSERT_NE(hdbc_, 0);
  // The diagnostics are fetched only if the assertion fails, as the message is not evaluated
  // otherwise.
  ASSERT_EQ(Conn("sqlDriverConnect", hdbc_, jni_.String("Database=" + db_)), 0)
      << ::testing::PrintToString(ConnErrors());
  ASSERT_EQ(Stmt("sqlAllocStmt", hdbc_), 0);
  hstmt_ = jni_.Int(stmtObject_, "hStmt");
  ASSERT_NE(hstmt_, 0);
}

// Expectations and not assertions, so one failed release does not stop the ones after it.
void JniHostTest::Close() {
  if (hstmt_) {
    EXPECT_EQ(Stmt("sqlFreeStmt", hstmt_), 0);
  }
  if (hdbc_) {
    EXPECT_EQ(Conn("sqlDisconnect", hdbc_), 0);
    EXPECT_EQ(Conn("sqlFreeConnect", hdbc_), 0);
  }
  if (henv_) {
    EXPECT_EQ(Env("sqlFreeEnv", henv_), 0);
  }
  // Makes a second Close, such as the one in TearDown, do nothing.
  hstmt_ = hdbc_ = henv_ = 0;
}

// Takes the handle as an argument, so a test can ask with one other than henv_.
std::vector<Diagnostic> JniHostTest::EnvErrors(jint henv) {
  std::vector<Diagnostic> out;
  // Reads diagnostics until the native returns something other than 0. The limit of 20 ends the
  // loop if it never does.
  for (int i = 0; i < 20 && Env("sqlEnvError", henv) == 0; ++i)
    out.push_back({jni_.Text(envObject_, "sqlState"), jni_.Text(envObject_, "ErrorMsg")});
  return out;
}

std::vector<Diagnostic> JniHostTest::ConnErrors() {
  std::vector<Diagnostic> out;
  for (int i = 0; i < 20 && Conn("sqlConnError", henv_, hdbc_) == 0; ++i)
    out.push_back({jni_.Text(connObject_, "sqlState"), jni_.Text(connObject_, "ErrorMsg")});
  return out;
}

std::vector<Diagnostic> JniHostTest::StmtErrors() {
  std::vector<Diagnostic> out;
  for (int i = 0; i < 20 && Stmt("sqlStmtError", henv_, hdbc_, hstmt_) == 0; ++i)
    out.push_back({jni_.Text(stmtObject_, "sqlState"), jni_.Text(stmtObject_, "ErrorMsg")});
  return out;
}

// Executes only after a successful prepare. As in Open, a failure returns from here and not from
// the test.
void JniHostTest::Run(const std::string& sql) {
  ASSERT_EQ(Stmt("sqlPrepare", hstmt_, jni_.String(sql)), 0)
      << sql << ": " << ::testing::PrintToString(StmtErrors());
  ASSERT_EQ(Stmt("sqlExecute", hstmt_), 0) << sql << ": "
                                           << ::testing::PrintToString(StmtErrors());
}

// Fetches to the end of the result and collects one column as text; a null appears as "<null>".
std::vector<std::string> JniHostTest::Rows(int column) {
  std::vector<std::string> rows;
  jint rc;
  while ((rc = Stmt("sqlFetch", hstmt_)) == 0) {
    EXPECT_EQ(Stmt("sqlGetData", hstmt_, column, JV_STRING, 0), 0);
    rows.push_back(jni_.Text(stmtObject_, "DataString"));
  }
  // 100 is ODBC's code for no more rows. Any other code fails the test, but the rows read so far
  // are still returned.
  EXPECT_EQ(rc, 100) << ::testing::PrintToString(StmtErrors());
  return rows;
}

}  // namespace jnihost
