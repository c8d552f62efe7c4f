// The platform start-up exports: success, and the message ids of their failures.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/include/sqlcore.h"

namespace {

void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

std::string TempFolder() {
#if defined(_WIN32)
  const char* tmp = std::getenv("TEMP");
  return tmp ? tmp : ".";
#else
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? tmp : "/tmp";
#endif
}

TEST(PlatformStartUp, InitialisesAndReportsFailuresByMessageId) {
  // Thread start-up needs the process started first.
  EXPECT_EQ(InitQuillexForThread(), 23408);

  // A settings file that cannot be read fails the process start-up.
  SetEnv("QXLIB_INI", TempFolder());
  EXPECT_EQ(InitQuillexForProcess(), 23407);

  SetEnv("QXLIB_INI", TempFolder() + "/sqlcore-process-test-absent.ini");
  ASSERT_EQ(InitQuillexForProcess(), 0);
  EXPECT_EQ(InitQuillexForThread(), 0);
  TermQuillexForThread();
  TermQuillexForProcess();
}

}  // namespace
