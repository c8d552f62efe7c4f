// Shared set-up of the document store's tests: a folder per test with its own settings
// file, the library started, and small helpers over the C interface.
#ifndef QXLIB_STORE_FIXTURE_H
#define QXLIB_STORE_FIXTURE_H

#include "qxlib.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace storetest {

using testenv::process_id;
using testenv::set_env;
using testenv::write_file;
using testenv::read_file;

namespace fs = std::filesystem;

inline QXSTATUS masked(QXSTATUS s) { return s & QX_STATUS_MASK; }





inline std::string status_text(QXSTATUS s) {
  char text[512];
  QxGetStatusText(s, text, sizeof text);
  return text;
}

// The data of an item's value (after the type word), read through its value block.
inline std::string item_data(QXHANDLE note, const char* name, uint16_t* type = nullptr) {
  QXITEM item = 0;
  uint16_t t = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  if (QxItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item, &t, &block,
                 &length) != QX_NOERROR)
    return "<absent>";
  if (type) *type = t;
  const char* p = static_cast<const char*>(QxMemLock(block));
  std::string data(p + 2, length - 2);
  QxMemUnlock(block);
  return data;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("qxstore_" + std::to_string(process_id()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "alpha");
    ini_ = dir_ / "qxlib.ini";
    write_settings("");
  }

  void TearDown() override {
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Settings with the data folder and one server, plus extra lines; (re)starts the library.
  void write_settings(const std::string& extra) {
    QxTermProcess();
    write_file(ini_, "Directory=" + (dir_ / "data").string() + "\nQxServers=CN=Alpha/O=Test|" +
                         (dir_ / "alpha").string() + "\n" + extra);
    set_env("QXLIB_INI", ini_.string().c_str());
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
  }

  std::string path(const std::string& name) const { return (dir_ / "data" / name).string(); }

  QXHANDLE create_open(const std::string& p) {
    EXPECT_EQ(QxDbCreate(p.c_str(), 0xFF01, 1), QX_NOERROR) << p;
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpen(p.c_str(), &db), QX_NOERROR) << p;
    return db;
  }

  // A saved document with one text item; returns its note id.
  uint32_t add_document(QXHANDLE db, const std::string& text, uint16_t note_class = 1) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    EXPECT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &note_class), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Subject", text.c_str(), QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    QxNoteClose(note);
    return id;
  }

  std::string subject(QXHANDLE db, uint32_t id) {
    QXHANDLE note = 0;
    if (QxNoteOpen(db, id, 0, &note) != QX_NOERROR) return "<no note>";
    char buf[256];
    QxItemGetText(note, "Subject", buf, sizeof buf);
    QxNoteClose(note);
    return buf;
  }

  fs::path dir_;
  fs::path ini_;
};

}  // namespace storetest

#endif  // QXLIB_STORE_FIXTURE_H
