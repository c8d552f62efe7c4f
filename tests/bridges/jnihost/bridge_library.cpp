/*
 * Resolves the bridge's native methods by Java class and method name, using a fixed table of
 * signatures. A lookup first finds the table entry, then loads the library, builds the platform's
 * export name and asks the module for that symbol. The signature serves twice: its argument
 * letters let a caller check its arguments, and on Windows their number determines the name's
 * suffix. The table and the loaded module are function-local statics, set up on first use and kept
 * from then on.
 */
#include "tests/bridges/jnihost/bridge_library.h"

#include <cstring>

#include "tests/bridges/registry_fixture.h"
#include "winapi.h"

namespace jnihost {

namespace {

const char kPackagePrefix[] = "Java_varnholt_jdbc_kestrona_";
const char kString[] = "Ljava/lang/String;";

// The load is tried once: a failure is remembered and not retried, but each later call still fills
// in the error.
HMODULE Bridge(std::string* error) {
  static std::string path = ProgramDirectory() + JVMBRIDGE_FILE;
  static HMODULE module = LoadLibraryA(path.c_str());
  if (!module) *error = "the bridge does not load: " + path;
  return module;
}

}  // namespace

// Each signature returns int, which CallNative relies on when it casts the entry point. Pointers
// to entries stay valid because the vector is never changed.
const std::vector<Native>& Natives() {
  static const std::vector<Native> natives = {
      {"KestronaEnvCLI", "sqlAllocEnv", "()I"},
      {"KestronaEnvCLI", "sqlFreeEnv", "(I)I"},
      {"KestronaEnvCLI", "sqlEnvError", "(I)I"},
      {"KestronaConnectCLI", "sqlAllocConnect", "(I)I"},
      {"KestronaConnectCLI", "sqlFreeConnect", "(I)I"},
      {"KestronaConnectCLI", "sqlDriverConnect", "(ILjava/lang/String;)I"},
      {"KestronaConnectCLI", "sqlBrowseConnect", "(ILjava/lang/String;)I"},
      {"KestronaConnectCLI", "sqlDisconnect", "(I)I"},
      {"KestronaConnectCLI", "sqlConnError", "(II)I"},
      {"KestronaConnectCLI", "sqlSetStringConnectOption", "(IILjava/lang/String;)I"},
      {"KestronaConnectCLI", "sqlSetIntConnectOption", "(III)I"},
      {"KestronaConnectCLI", "sqlGetStringConnectOption", "(II)I"},
      {"KestronaConnectCLI", "sqlGetIntConnectOption", "(II)I"},
      {"KestronaConnectCLI", "sqlGetStringInfo", "(II)I"},
      {"KestronaConnectCLI", "sqlGetIntInfo", "(II)I"},
      {"KestronaStmtCLI", "sqlAllocStmt", "(I)I"},
      {"KestronaStmtCLI", "sqlPrepare", "(ILjava/lang/String;)I"},
      {"KestronaStmtCLI", "sqlExecute", "(I)I"},
      {"KestronaStmtCLI", "sqlFreeStmt", "(I)I"},
      {"KestronaStmtCLI", "sqlFetch", "(I)I"},
      {"KestronaStmtCLI", "sqlGetData", "(IIII)I"},
      {"KestronaStmtCLI", "sqlColAttributes", "(III)I"},
      {"KestronaStmtCLI", "sqlRowCount", "(I)I"},
      {"KestronaStmtCLI", "sqlSetCursorName", "(ILjava/lang/String;)I"},
      {"KestronaStmtCLI", "sqlGetCursorName", "(I)I"},
      {"KestronaStmtCLI", "sqlStmtError", "(III)I"},
      {"KestronaStmtCLI", "sqlColumns", "(ILjava/lang/String;Ljava/lang/String;)I"},
      {"KestronaStmtCLI", "sqlPrimaryKeys", "(ILjava/lang/String;)I"},
      {"KestronaStmtCLI", "sqlProcedures", "(I)I"},
      {"KestronaStmtCLI", "sqlGetTypeInfo", "(I)I"},
      {"KestronaStmtCLI", "sqlSpecialColumns", "(IILjava/lang/String;II)I"},
      {"KestronaStmtCLI", "sqlStatistics", "(ILjava/lang/String;II)I"},
      {"KestronaStmtCLI", "sqlTables", "(ILjava/lang/String;Ljava/lang/String;)I"},
      {"KestronaStmtCLI", "sqlTableTypes", "(I)I"},
      {"KestronaStmtCLI", "sqlBindParameter", "(IIIII)I"},
      {"KestronaStmtCLI", "clearParameters", "(I)I"},
      {"KestronaStmtCLI", "sqlDescribeParam", "(II)I"},
      {"KestronaStmtCLI", "sqlGetStmtOption", "(II)I"},
      {"KestronaStmtCLI", "sqlSetStmtOption", "(III)I"},
  };
  return natives;
}

// Gives one letter per argument, so "(IILjava/lang/String;II)I" becomes "IILII". A class other
// than String gives "?", which matches no list of letters that CallNative builds.
std::string ArgumentLetters(const char* signature) {
  std::string letters;
  for (const char* p = signature + 1; *p && *p != ')'; ++p) {
    if (*p == 'L') {
      if (std::strncmp(p, kString, sizeof kString - 1) != 0) return "?";
      // Moves from the 'L' to the closing ';', 17 characters on, which the line below turns into a
      // single 'L'. The loop's own step then passes it.
      p += sizeof kString - 2;
    }
    letters.push_back(*p == ';' ? 'L' : *p);
  }
  return letters;
}

std::string ExportName(const Native& native) {
  // The names are joined without JNI escaping, which works because no class or method in the table
  // contains an underscore.
  std::string name = std::string(kPackagePrefix) + native.cls + "_" + native.method;
#if defined(_WIN32)
  // The standard call's decoration: the bytes of every argument, the JNIEnv pointer and the
  // object included, each int and reference four bytes on this target.
  size_t bytes = 4 * (2 + ArgumentLetters(native.signature).size());
  // For sqlDriverConnect, with an int and a String, this is 4 * (2 + 2), so the name ends in
  // "@16".
  name = "_" + name + "@" + std::to_string(bytes);
#endif
  return name;
}

// Matches both names exactly, case included, and gives nullptr when the table has no such pair.
const Native* NativeOf(const char* cls, const char* method) {
  for (const Native& native : Natives())
    if (std::strcmp(native.cls, cls) == 0 && std::strcmp(native.method, method) == 0)
      return &native;
  return nullptr;
}

// The error pointer must not be null: each failing step writes its reason there, while success
// leaves the text untouched.
void* FindNative(const char* cls, const char* method, std::string* error) {
  const Native* native = NativeOf(cls, method);
  if (!native) {
    *error = std::string(cls) + "." + method + " is no native";
    return nullptr;
  }
  HMODULE module = Bridge(error);
  if (!module) return nullptr;
  std::string name = ExportName(*native);
  // The type is lost here, so the caller must cast back to the exact signature and calling
  // convention, as CallNative does.
  void* entry = reinterpret_cast<void*>(GetProcAddress(module, name.c_str()));
  if (!entry) *error = "the bridge does not export " + name;
  return entry;
}

}  // namespace jnihost
