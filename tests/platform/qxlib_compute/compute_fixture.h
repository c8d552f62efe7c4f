// Set-up shared by the form tests: a database built from a qxdb description, notes made in
// memory the way the record writer makes them, items shown as short texts, and the body
// records of a form located for tests that damage them.
#ifndef QXLIB_COMPUTE_FIXTURE_H
#define QXLIB_COMPUTE_FIXTURE_H

#include "tests/platform/qxlib_formula/formula_fixture.h"
#include "tools/qxdb/fixture.h"

#include <functional>

namespace computetest {

using namespace formulatest;

// A note handle closed at the end of its scope.
struct Note {
  QXHANDLE h = 0;
  Note() = default;
  Note(const Note&) = delete;
  Note& operator=(const Note&) = delete;
  ~Note() {
    if (h) QxNoteClose(h);
  }
};

// One record of a rich-text value: where it starts and its kind.
struct Record {
  std::size_t offset;
  uint16_t kind;
  uint32_t length;
};

inline std::vector<Record> records_of(const std::string& body) {
  struct Walk {
    const char* base;
    std::vector<Record> records;
  } walk{body.data(), {}};
  QxRichTextEnum(
      body.data(), static_cast<uint32_t>(body.size()),
      [](const void* rec, uint16_t kind, uint32_t length, void* ctx) -> QXSTATUS {
        auto* w = static_cast<Walk*>(ctx);
        w->records.push_back(
            Record{static_cast<std::size_t>(static_cast<const char*>(rec) - w->base), kind,
                   length});
        return 0;
      },
      &walk);
  return walk.records;
}

inline std::vector<Record> field_records(const std::string& body) {
  std::vector<Record> out;
  for (const Record& r : records_of(body))
    if (r.kind == 0xFF8A) out.push_back(r);
  return out;
}

class ComputeTest : public FormulaTest {
 protected:
  // Builds the database from a description; tweak may change the parsed description first.
  void build(const std::string& description,
             const std::function<void(qxdb::DatabaseSpec*)>& tweak = nullptr) {
    qxdb::DatabaseSpec spec;
    std::string error;
    ASSERT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    if (tweak) tweak(&spec);
    std::string path = (dir_ / "compute.qxd").string();
    ASSERT_EQ(qxdb::build_database(path, spec, &error), QX_NOERROR) << error;
    ASSERT_EQ(QxDbOpen(path.c_str(), &db_), QX_NOERROR);
  }

  // A new, unsaved note with these items.
  void make_note(Note* note, const std::vector<Item>& items) {
    ASSERT_EQ(QxNoteCreate(db_, &note->h), QX_NOERROR);
    for (const Item& i : items) add_item(note->h, i);
  }

  // A form note written directly, with these $Body items (type and value).
  void add_form(const std::string& title,
                const std::vector<std::pair<uint16_t, std::string>>& bodies) {
    Note form;
    ASSERT_EQ(QxNoteCreate(db_, &form.h), QX_NOERROR);
    uint16_t note_class = QX_NOTE_CLASS_FORM;
    ASSERT_EQ(QxNotePutInfo(form.h, QX_NOTE_INFO_CLASS, &note_class), QX_NOERROR);
    ASSERT_EQ(QxItemSetText(form.h, "$TITLE", title.c_str(), QX_TEXT_TO_TERMINATOR), 0);
    for (const auto& b : bodies)
      ASSERT_EQ(QxItemAppend(form.h, 0, "$Body", 5, b.first, b.second.data(),
                             static_cast<uint32_t>(b.second.size())),
                QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(form.h, 0), QX_NOERROR);
  }

  // The item's value as eval() shows it ("12", "\"new\"", "none").
  static std::string value(QXHANDLE note, const std::string& item) { return eval(item, note); }

  // Every item of the note: name, type and value bytes, to tell whether a call changed it.
  static std::string items_of(QXHANDLE note) {
    std::string out;
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    QXSTATUS st = QxItemInfo(note, nullptr, 0, &item, &type, &block, &length);
    while (st == QX_NOERROR) {
      char name[QX_ITEM_NAME_MAX + 1];
      QxItemQuery(note, item, name, sizeof name, nullptr, nullptr);
      out += std::string(name) + "/" + std::to_string(type) + "=";
      out.append(static_cast<const char*>(QxMemLock(block)), length);
      QxMemUnlock(block);
      out += ";";
      st = QxItemInfoNext(note, item, nullptr, 0, &item, &type, &block, &length);
    }
    return out;
  }
};

// What the compute callback was told, one "field: text" line per failure.
struct Reports {
  std::vector<std::string> lines;
  uint16_t answer = QX_COMPUTE_CONTINUE;
};

inline uint16_t record_failure(void* context, QXHANDLE, const char* field, QXHANDLE text,
                               uint16_t length) {
  auto* r = static_cast<Reports*>(context);
  const char* t = static_cast<const char*>(QxMemLock(text));
  bool terminated = t && QxMemGetSize(text) == length + 1u && t[length] == '\0';
  r->lines.push_back(std::string(field) + ": " + (t ? std::string(t, length) : "?") +
                     (terminated ? "" : " (not terminated)"));
  QxMemUnlock(text);
  QxMemFree(text);
  return r->answer;
}

}  // namespace computetest

#endif  // QXLIB_COMPUTE_FIXTURE_H
