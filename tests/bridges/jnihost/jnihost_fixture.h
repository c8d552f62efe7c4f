// Shared set-up of the tests that call the bridge's natives through the fake JNIEnv: the
// platform's settings and a database in a folder of their own, the registry naming the folder
// of the platform library (beside the test program, with sqlcore), one object of each Java
// class, and calls that check after every native that it left no exception pending, misused
// no JNI function and released every string it read.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/bridges/jnihost/bridge_library.h"
#include "tests/bridges/jnihost/fake_jni.h"
#include "tests/bridges/registry_fixture.h"

namespace jnihost {

constexpr const char kEnvClass[] = "KestronaEnvCLI";
constexpr const char kConnectClass[] = "KestronaConnectCLI";
constexpr const char kStmtClass[] = "KestronaStmtCLI";

// A diagnostic as the Java side reads it: the sqlState and ErrorMsg fields.
struct Diagnostic {
  std::string state;
  std::string text;
};
bool operator==(const Diagnostic& a, const Diagnostic& b);
inline bool operator!=(const Diagnostic& a, const Diagnostic& b) { return !(a == b); }
std::ostream& operator<<(std::ostream& out, const Diagnostic& d);

// The record a message of sqlcore's string table gives: its SQLSTATE and text after the
// driver's prefix.
Diagnostic Message(int id);

class JniHostTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // The registry names the folder of the platform library, or names none.
  void PlatformFound();
  void PlatformMissing();

  template <typename... A>
  jint Call(const char* cls, const char* method, jobject self, A... args) {
    jint result = CallNative(jni_.env(), cls, method, self, args...);
    AfterNative(method);
    return result;
  }
  template <typename... A>
  jint Env(const char* method, A... args) {
    return Call(kEnvClass, method, envObject_, args...);
  }
  template <typename... A>
  jint Conn(const char* method, A... args) {
    return Call(kConnectClass, method, connObject_, args...);
  }
  template <typename... A>
  jint Stmt(const char* method, A... args) {
    return Call(kStmtClass, method, stmtObject_, args...);
  }

  // An object of a variant of the class, its fields as given.
  jobject Variant(const char* cls, const std::vector<FieldDecl>& fields);

  // Environment, connection to the test database and statement, through the natives.
  void Open();
  // Whatever Open made, released in order.
  void Close();

  // Every record waiting on the handles, through the error natives.
  std::vector<Diagnostic> EnvErrors(jint henv);
  std::vector<Diagnostic> ConnErrors();
  std::vector<Diagnostic> StmtErrors();

  // Prepares and executes sql on the statement.
  void Run(const std::string& sql);
  // The text column's values of the rows left, read with sqlGetData kind 1.
  std::vector<std::string> Rows(int column);

  // The folders of the server Gamma/Test, in name order.
  static std::vector<std::string> GammaFolders();

  static std::string dir_, db_;
  FakeJni jni_;
  RegistryFixture registry_;
  jclass envClass_ = nullptr, connClass_ = nullptr, stmtClass_ = nullptr;
  jobject envObject_ = nullptr, connObject_ = nullptr, stmtObject_ = nullptr;
  jint henv_ = 0, hdbc_ = 0, hstmt_ = 0;

 private:
  void AfterNative(const char* method);
};

// The JV_ kinds of sqlGetData and sqlBindParameter.
constexpr jint JV_STRING = 1, JV_BYTE = 2, JV_SHORT = 3, JV_INT = 4, JV_LONG = 5, JV_FLOAT = 6,
               JV_DOUBLE = 7, JV_DATE = 8, JV_TIME = 9, JV_TIMESTAMP = 10;

}  // namespace jnihost
