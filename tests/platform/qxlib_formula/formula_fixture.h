// Shared set-up of the formula tests: the library started with a settings file of the test's
// own, formulas compiled and evaluated through the C interface, results written as short
// texts (see show()), and small notes built item by item.
#ifndef QXLIB_FORMULA_FIXTURE_H
#define QXLIB_FORMULA_FIXTURE_H

#include "qxlib.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace formulatest {

using testenv::process_id;
using testenv::set_env;

namespace fs = std::filesystem;



// At least four hex digits, so status 0x21 reads "error 0x0021".
inline std::string hex_status(QXSTATUS s) {
  char b[16];
  std::snprintf(b, sizeof b, "error 0x%04X", static_cast<unsigned>(s));
  return b;
}

// Puts the value together byte by byte, low byte first, so neither the alignment of p nor the byte
// order of the machine matters: 34 12 gives 0x1234.
inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A result block as text: elements joined by ':', numbers as QxNumberToText writes them,
// texts in quotes (NUL as \0), times in brackets in the fixed form, "none" for no value.
inline std::string show(const std::string& block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  // The type and count words take four bytes and are read next, so anything shorter must stop
  // here.
  if (block.size() < 4) return "<short block>";
  uint16_t type = get16(p), count = get16(p + 2);
  std::string out;
  if (type == QX_TYPE_TEXT_LIST) {
    if (count == 0) return "none";
    // All length words come before the first text. With two texts they fill bytes 4 to 7, and the
    // first text starts at 8.
    std::size_t at = 4 + 2u * count;
    for (uint16_t i = 0; i < count; ++i) {
      uint16_t n = get16(p + 4 + 2 * i);
      if (i) out += ':';
      out += '"';
      for (std::size_t k = 0; k < n; ++k) {
        char c = block[at + k];
        // Written out as two characters, since a NUL inside the expected string literal would cut
        // it short.
        if (c == '\0') out += "\\0";
        else out += c;
      }
      out += '"';
      at += n;
    }
    return out;
  }
  for (uint16_t i = 0; i < count; ++i) {
    if (i) out += ':';
    // Values are 8 bytes each and begin after three words, so the second one is at byte 14.
    const unsigned char* e = p + 6 + 8u * i;
    if (type == QX_TYPE_NUMBER_LIST) {
      double d;
      // Copied rather than cast, because the value need not lie at an address aligned for a
      // double.
      std::memcpy(&d, e, 8);
      char text[64];
      QxNumberToText(0, nullptr, d, text, sizeof text, nullptr);
      out += text;
    } else if (type == QX_TYPE_TIME_LIST) {
      QXTIME t;
      std::memcpy(&t, e, 8);
      QXTIMEFMT f{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
      char text[40];
      QxTimeToText(nullptr, &f, &t, text, sizeof text, nullptr);
      out += std::string("[") + text + "]";
    } else {
      return "<type " + std::to_string(type) + ">";
    }
  }
  return out;
}

// Holds what one compile call returned and frees the block at the end of the scope. Do not copy
// it, or the block is freed twice.
struct Compiled {
  QXSTATUS status = 0;
  QXHANDLE block = 0;
  uint16_t length = 0, offset = 0, error_length = 0, line = 0, column = 0;
  ~Compiled() { QxMemFree(block); }
};

inline void compile(const std::string& text, Compiled* c, const std::string& name = "") {
  // A value the status is not expected to have, so the check at the end notices if the library
  // never writes the code.
  QXSTATUS code = 0xFFFF;
  // An empty name is passed as a null pointer. Lengths are cut to 16 bits, so name and text must
  // each stay within 65535 bytes.
  c->status = QxFormulaCompile(name.empty() ? nullptr : name.data(),
                               static_cast<uint16_t>(name.size()), text.data(),
                               static_cast<uint16_t>(text.size()), &c->block, &c->length, &code,
                               &c->line, &c->column, &c->offset, &c->error_length);
  EXPECT_EQ(code, c->status) << text;
}

// Evaluates a compiled formula on note (0: none): show() of the result, or its error.
inline std::string evaluate(QXHANDLE block, QXHANDLE note, uint16_t* no_match = nullptr) {
  QXHANDLE compute = 0;
  QXSTATUS st = QxComputeStart(0, QxMemLock(block), &compute);
  // Only the lock ends here. The block itself stays allocated until the caller frees it, which is
  // after the evaluation.
  QxMemUnlock(block);
  // The prefix tells a block that could not be started from a formula that failed while running,
  // even if both give the same status.
  if (st != QX_NOERROR) return "start " + hex_status(st);
  QXHANDLE result = 0;
  uint32_t length = 0;
  st = QxComputeEvaluate(compute, note, &result, &length, no_match, nullptr, nullptr);
  // Stopped before the status is looked at, so a failed evaluation does not leave the compute
  // open.
  QxComputeStop(compute);
  if (st != QX_NOERROR) return hex_status(st);
  // The bytes are copied out first, because show() runs after the result has been freed.
  std::string bytes(static_cast<const char*>(QxMemLock(result)), length);
  QxMemUnlock(result);
  QxMemFree(result);
  return show(bytes);
}

// The formula's value on note (0: none), or the compile error.
inline std::string eval(const std::string& text, QXHANDLE note = 0) {
  Compiled c;
  compile(text, &c);
  if (c.status != QX_NOERROR) return "compile " + hex_status(c.status);
  return evaluate(c.block, note);
}

// ---- Notes ------------------------------------------------------------------------------

struct Item {
  // The kind decides which member counts: numbers for Number and NumberList, texts for the others.
  // raw_type is used by Raw alone.
  enum Kind { Text, Number, Time, TextList, NumberList, RichText, Raw } kind;
  std::string name;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  uint16_t raw_type = 0;
};

inline Item text(const std::string& name, const std::string& v) { return {Item::Text, name, {v}, {}}; }
inline Item number(const std::string& name, double v) { return {Item::Number, name, {}, {v}}; }
// A time in the fixed form: "yyyy-mm-dd", "hh:mm:ss.cc" or both.
inline Item when(const std::string& name, const std::string& v) { return {Item::Time, name, {v}, {}}; }
inline Item texts(const std::string& name, std::vector<std::string> v) {
  return {Item::TextList, name, std::move(v), {}};
}
inline Item numbers(const std::string& name, std::vector<double> v) {
  return {Item::NumberList, name, {}, std::move(v)};
}
// Rich text of one paragraph per entry.
inline Item rich(const std::string& name, std::vector<std::string> paragraphs) {
  return {Item::RichText, name, std::move(paragraphs), {}};
}
// Stores the given bytes unchanged under any type, which allows values that the other helpers
// would not build.
inline Item raw(const std::string& name, uint16_t type, const std::string& data) {
  return {Item::Raw, name, {data}, {}, type};
}

inline QXTIME fixed_time(const std::string& text) {
  QXTIMEFMT f{0, 0, 0, QX_TIMEFMT_TIMESTAMP};
  QXTIME t{0, 0};
  const char* p = text.c_str();
  // A text that cannot be read fails the test but does not end it, and the time is returned all
  // the same.
  EXPECT_EQ(QxTextToTime(nullptr, &f, &p, 80, &t), QX_NOERROR) << text;
  return t;
}

// Appends, where set16 in the merge test overwrites. The low byte goes first, as get16 expects.
inline void put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

inline std::string rich_text_value(const std::vector<std::string>& paragraphs) {
  std::string v;
  for (const std::string& para : paragraphs) {
    v += "\x81\x02";  // paragraph record
    put16(&v, 0xFF85);  // text run: signature, length, font word, text
    // Counts the run's own 8 bytes and the text, but not the filler below: "abc" gives 11.
    put16(&v, static_cast<uint16_t>(8 + para.size()));
    // The length is given because the bytes contain NULs, at the first of which a plain literal
    // would end.
    v += std::string("\x01\x00\x00\x0A", 4);
    v += para;
    // Records start at even offsets. After "abc" the value is 2 + 11 = 13 bytes long, so one more
    // is added before the next paragraph.
    if (v.size() % 2) v.push_back('\0');
  }
  return v;
}

// Returns void because the ASSERT macros need it. A failure leaves only this function, so a caller
// goes on with its next item.
inline void add_item(QXHANDLE note, const Item& item) {
  const char* n = item.name.c_str();
  auto nl = static_cast<uint16_t>(item.name.size());
  switch (item.kind) {
    case Item::Text:
      ASSERT_EQ(QxItemAppend(note, 0, n, nl, QX_TYPE_TEXT, item.texts[0].data(),
                             static_cast<uint32_t>(item.texts[0].size())),
                QX_NOERROR);
      break;
    case Item::Number:
      ASSERT_EQ(QxItemSetNumber(note, n, &item.numbers[0]), QX_NOERROR);
      break;
    case Item::Time: {
      QXTIME t = fixed_time(item.texts[0]);
      ASSERT_EQ(QxItemSetTime(note, n, &t), QX_NOERROR);
      break;
    }
    case Item::TextList: {
      // The count, then all lengths, then all texts, which is why there are two loops: "a" and
      // "bcd" make 2 + 4 + 4 = 10 bytes. The type is passed separately and is not part of the
      // value.
      std::string v;
      put16(&v, static_cast<uint16_t>(item.texts.size()));
      for (const auto& t : item.texts) put16(&v, static_cast<uint16_t>(t.size()));
      for (const auto& t : item.texts) v += t;
      ASSERT_EQ(QxItemAppend(note, 0, n, nl, QX_TYPE_TEXT_LIST, v.data(),
                             static_cast<uint32_t>(v.size())),
                QX_NOERROR);
      break;
    }
    case Item::NumberList: {
      std::string v;
      put16(&v, static_cast<uint16_t>(item.numbers.size()));
      // A second word stands between the count and the numbers. Together with the type word it
      // gives the offset of 6 that show() uses.
      put16(&v, 0);
      for (double d : item.numbers) v.append(reinterpret_cast<const char*>(&d), 8);
      ASSERT_EQ(QxItemAppend(note, 0, n, nl, QX_TYPE_NUMBER_LIST, v.data(),
                             static_cast<uint32_t>(v.size())),
                QX_NOERROR);
      break;
    }
    case Item::RichText: {
      std::string v = rich_text_value(item.texts);
      ASSERT_EQ(QxItemAppend(note, 0, n, nl, QX_TYPE_RICH_TEXT, v.data(),
                             static_cast<uint32_t>(v.size())),
                QX_NOERROR);
      break;
    }
    case Item::Raw:
      ASSERT_EQ(QxItemAppend(note, 0, n, nl, item.raw_type, item.texts[0].data(),
                             static_cast<uint32_t>(item.texts[0].size())),
                QX_NOERROR);
      break;
  }
}

// Each test gets its own folder, settings file and database.
class FormulaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter separates tests of one process and the process id separates processes, so
    // parallel runs do not share a folder. Leftovers from an earlier process with the same id are
    // removed first.
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("qxformula_" + std::to_string(process_id()) + "_" + std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    set_env("QXLIB_CHARSET_TEST", "0");
    start("");
  }

  void TearDown() override {
    // The order matters: the database is closed while the library still runs, and the folder goes
    // last, when its files are no longer open. The error code keeps a failed removal from
    // throwing.
    if (db_) QxDbClose(db_);
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // (Re)starts the library with these settings lines.
  void start(const std::string& settings) {
    // SetUp has already started the library, so a test that wants other settings passes through
    // here. Call start before database(), since db_ is not cleared.
    if (started_) QxTermProcess();
    fs::path ini = dir_ / "qxlib.ini";
    // The stream is a temporary and closes at the end of this statement, so the settings are on
    // disk before QxInitProcess runs.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << settings;
    set_env("QXLIB_INI", ini.string().c_str());
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
    started_ = true;
  }

  QXHANDLE database() {
    // Created at first use, so tests that evaluate without a note make no database file. Later
    // calls return the same handle, which TearDown closes.
    if (!db_) {
      std::string path = (dir_ / "formula.qxd").string();
      EXPECT_EQ(QxDbCreate(path.c_str(), 0xFF01, 1), QX_NOERROR);
      EXPECT_EQ(QxDbOpen(path.c_str(), &db_), QX_NOERROR);
    }
    return db_;
  }

  // A saved document with these items; returns its note id.
  uint32_t add_note(const std::vector<Item>& items) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(database(), &note), QX_NOERROR);
    for (const Item& i : items) add_item(note, i);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    // The id is asked for after the save and before the close, while the handle is still valid.
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    QxNoteClose(note);
    return id;
  }

  QXHANDLE open_note(uint32_t id) {
    // The caller has to close the returned note, and must do so before TearDown closes the
    // database.
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteOpen(database(), id, 0, &note), QX_NOERROR);
    return note;
  }

  // Opens the note again by its id, so the formula sees the items as they were saved.
  std::string eval_on(const std::string& text, uint32_t id) {
    QXHANDLE note = open_note(id);
    std::string r = eval(text, note);
    QxNoteClose(note);
    return r;
  }

  fs::path dir_;
  // 0 means not opened yet; both database() and TearDown decide by it.
  QXHANDLE db_ = 0;
  bool started_ = false;
};

}  // namespace formulatest

#endif  // QXLIB_FORMULA_FIXTURE_H
