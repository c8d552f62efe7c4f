// Shared set-up of the search tests: a folder and settings file per test, a small database of
// orders built with qxdb's fixture builder, and answers written as the sorted Key items of
// the notes found, so that a case reads as formula -> "o1 o3".
#ifndef QXLIB_SEARCH_FIXTURE_H
#define QXLIB_SEARCH_FIXTURE_H

#include "qxlib.h"
#include "tests/support/test_env.h"
#include "tools/qxdb/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace searchtest {

namespace fs = std::filesystem;

inline QXSTATUS masked(QXSTATUS s) { return s & QX_STATUS_MASK; }

inline std::string hex_status(QXSTATUS s) {
  char b[16];
  std::snprintf(b, sizeof b, "error 0x%04X", static_cast<unsigned>(s));
  return b;
}

// Orders with every kind of value a condition reads: texts that differ only in case, a text
// with a backslash and quotes, numbers, dates, timestamps, text and number lists, an empty
// item (o2's Note) and missing ones (o3); a response and a document of another form.
const char kOrders[] = R"(title Orders
form Order
  field Key text
  field Customer text
  field Amount number
  field Placed date
  field Stamp timestamp
  field Tags text list
  field Scores number list
  field Note text
form Reply
  type response
  field Key text
  field Customer text
form Other
  field Key text
  field Customer text
document Order label=o1
  Key = o1
  Customer = Ann Lee
  Amount = 10
  Placed = 2001-02-03
  Stamp = 2001-02-03 04:05:06
  Tags = red ; green
  Scores = 1 ; 2
  Note = first order
document Order
  Key = o2
  Customer = Bob Stone
  Amount = 25.5
  Placed = 2001-03-01
  Stamp = 2001-02-03 04:05:07
  Tags = blue
  Scores = 3
  Note =
document Order
  Key = o3
  Customer = ann lee
  Amount = -4
  Placed = 2002-01-01
document Order
  Key = o4
  Customer = C\D "q"
  Amount = 0
  Note = really?
document Reply parent=o1
  Key = r1
  Customer = Ann Lee
document Other
  Key = x1
  Customer = Ann Lee
)";

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("qxsearch_" + std::to_string(testenv::process_id()) +
                                        "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "alpha");
    fs::path ini = dir_ / "qxlib.ini";
    testenv::write_file(ini, "Directory=" + (dir_ / "data").string() +
                                 "\nQxServers=CN=Alpha/O=Test|" + (dir_ / "alpha").string() +
                                 "\n");
    testenv::set_env("QXLIB_INI", ini.string().c_str());
    testenv::set_env("QXLIB_CHARSET_TEST", "0");
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
  }

  void TearDown() override {
    if (db_) QxDbClose(db_);
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Builds a database from a description at path (default: the data folder's orders.qxd)
  // and opens it as db_.
  void build(const std::string& description, const std::string& path = "orders.qxd") {
    qxdb::DatabaseSpec spec;
    std::string error;
    ASSERT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    ASSERT_EQ(qxdb::build_database(path, spec, &error), QX_NOERROR) << error;
    ASSERT_EQ(QxDbOpen(path.c_str(), &db_), QX_NOERROR);
  }

  // The Key item of a note; "?" when it cannot be read.
  std::string key_of(uint32_t id) {
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) return "?";
    char key[64] = "";
    QxItemGetText(note, "Key", key, sizeof key);
    QxNoteClose(note);
    return key[0] ? key : "?";
  }

  std::string keys_of(const std::vector<uint32_t>& ids) {
    std::vector<std::string> keys;
    for (uint32_t id : ids) keys.push_back(key_of(id));
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const std::string& k : keys) out += (out.empty() ? "" : " ") + k;
    return out;
  }

  uint32_t id_of(const std::string& key) {
    for (uint32_t id : all_documents())
      if (key_of(id) == key) return id;
    ADD_FAILURE() << "no note with key " << key;
    return 0;
  }

  std::vector<uint32_t> all_documents() {
    std::vector<uint32_t> ids;
    auto collect = [](void* ctx, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
      static_cast<std::vector<uint32_t>*>(ctx)->push_back(m->noteId);
      return QX_NOERROR;
    };
    EXPECT_EQ(QxDbSearch(db_, nullptr, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect, &ids,
                         nullptr),
              QX_NOERROR);
    return ids;
  }

  // A saved document with a Key and a Customer; returns its id.
  uint32_t add_document(const std::string& key, const std::string& customer,
                        uint16_t note_class = QX_NOTE_CLASS_DOCUMENT) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(db_, &note), QX_NOERROR);
    EXPECT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &note_class), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Key", key.c_str(), QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Customer", customer.c_str(), QX_TEXT_TO_TERMINATOR),
              QX_NOERROR);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    QxNoteClose(note);
    return id;
  }

  void set_customer(uint32_t id, const std::string& customer) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemSetText(note, "Customer", customer.c_str(), QX_TEXT_TO_TERMINATOR),
              QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }

  fs::path dir_;
  QXHANDLE db_ = 0;
};

}  // namespace searchtest

#endif  // QXLIB_SEARCH_FIXTURE_H
