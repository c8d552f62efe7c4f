// Shared helpers of the time, locale, user-name and ID-file tests.
#ifndef QXLIB_TIME_FIXTURE_H
#define QXLIB_TIME_FIXTURE_H

#include "qxlib.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace qxtest {

namespace fs = std::filesystem;

using testenv::process_id;
using testenv::set_env;
using testenv::read_file;
using testenv::write_file;

inline QXSTATUS masked(QXSTATUS s) { return s & QX_STATUS_MASK; }



inline std::string status_text(QXSTATUS s) {
  char buf[512];
  uint16_t n = QxGetStatusText(s, buf, sizeof buf);
  return std::string(buf, n);
}

// A time from the library's fixed text form ("yyyy-mm-dd", "hh:mm:ss.cc" or both); fails
// the test on a text it cannot read.
inline QXTIME fixed_time(const char* text) {
  QXTIMEFMT f{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  QXTIME t{0, 0};
  const char* p = text;
  EXPECT_EQ(QxTextToTime(nullptr, &f, &p, 80, &t), QX_NOERROR) << text;
  return t;
}

inline std::string fixed_text(const QXTIME& t) {
  QXTIMEFMT f{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  char buf[32];
  uint16_t n = 0;
  QXSTATUS st = QxTimeToText(nullptr, &f, &t, buf, sizeof buf, &n);
  if (st != QX_NOERROR) return "<" + status_text(st) + ">";
  return std::string(buf, n);
}

// Each test gets its own folder and settings file, and leaves the library uninitialised
// and without a switched ID.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("qxlib_time_" + std::to_string(process_id()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = dir_ / "qxlib.ini";
    set_env("QXLIB_INI", ini_.string().c_str());
    set_env("QXLIB_CHARSET_TEST", "0");
  }

  void TearDown() override {
    if (QxInitProcess(0, nullptr) == QX_NOERROR) {
      SECKFMAccess(QX_KFM_OP_MAKE_CURRENT, 0, nullptr, 0);  // drop a switched ID
      QxTermProcess();
    }
    for (int i = 0; i < 8; ++i) QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes the settings file and initialises the library with it.
  void init(const std::string& settings = "") {
    write_file(ini_, settings);
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
  }

  std::string path(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path ini_;
};

}  // namespace qxtest

#endif  // QXLIB_TIME_FIXTURE_H
