// A process of its own for the user-ID tests: what one process leaves in the platform's
// settings file is what every later process starts from, so the tests run these steps in
// separate processes, one after the other.
//
//   userid_switch_helper switch <user> <password>  switches to the user's ID file as a connect
//                                                  does (through the mapping file)
//   userid_switch_helper whoami <file>             writes the platform's current user to file
//
// The settings file is the one QXLIB_INI names. Exit status 0 when the step succeeded.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cli/handles.h"
#include "engine/cli/userid.h"
#include "engine/include/sqlcore.h"
#include "qxlib.h"

namespace {

int Switch(const char* user, const char* password) {
  HENV env = nullptr;
  HDBC dbc = nullptr;
  if (SQLAllocEnv(&env) != SQL_SUCCESS || SQLAllocConnect(env, &dbc) != SQL_SUCCESS) return 3;
  int result = SwitchConnectionUser(ConnectionOf(dbc), user, password, false) == 0 ? 0 : 4;
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  return result;
}

int WhoAmI(const char* path) {
  char user[QX_USERNAME_SIZE] = "";
  QXSTATUS status = QxGetUserName(user);
  std::FILE* out = std::fopen(path, "wb");
  if (!out) return 3;
  std::fputs(status == 0 ? user : "<no user>", out);
  std::fclose(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  if (QxInitProcess(0, nullptr) != 0) return 2;
  int result = 2;
  if (std::strcmp(argv[1], "switch") == 0 && argc == 4)
    result = Switch(argv[2], argv[3]);
  else if (std::strcmp(argv[1], "whoami") == 0)
    result = WhoAmI(argv[2]);
  QxTermProcess();
  return result;
}
