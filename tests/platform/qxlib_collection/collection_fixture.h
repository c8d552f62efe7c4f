// Shared set-up of the view collection tests: databases built from qxdb descriptions, view
// collections opened by view name, reads parsed back from the entry layout, key tables
// built as the engine builds them, and documents changed through the C interface.
#ifndef QXLIB_COLLECTION_FIXTURE_H
#define QXLIB_COLLECTION_FIXTURE_H

#include "tests/platform/qxlib_store/store_fixture.h"
#include "tools/qxdb/fixture.h"

#include <map>
#include <string>
#include <vector>

namespace collectiontest {

using storetest::masked;
using storetest::status_text;

constexpr uint32_t kAll = 0xFFFFFFFFu;
constexpr uint32_t kSummaryMask = 0xC0F9;  // what a view read as a table asks for
constexpr uint16_t kFirstSkip = 0x0C, kFirstReturn = 0x2B;
constexpr uint16_t kNextSkip = 0x20C, kNextReturn = 0x22B;

// One entry of a read, parsed by the mask it was read with.
struct Entry {
  uint32_t id = 0;
  uint32_t reserved[3] = {0, 0, 0};
  uint16_t reserved_word = 0;
  uint16_t indent = 0;
  uint16_t level = 0;
  std::vector<uint32_t> words;  // the position's L + 1 words
  std::string summary;          // the whole item table
};

inline uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get32(const unsigned char* p) {
  return get16(p) | (static_cast<uint32_t>(get16(p + 2)) << 16);
}

// Parses count entries; an entry that would run past the buffer fails the test.
inline std::vector<Entry> parse_entries(QXHANDLE buffer, uint32_t count, uint32_t mask) {
  std::vector<Entry> out;
  if (!buffer) return out;
  const auto* p = static_cast<const unsigned char*>(QxMemLock(buffer));
  const uint32_t size = QxMemGetSize(buffer);
  uint32_t at = 0;
  auto need = [&](uint32_t n) {
    EXPECT_LE(at + n, size) << "entry runs past the buffer";
    return at + n <= size;
  };
  for (uint32_t i = 0; i < count; ++i) {
    Entry e;
    if (mask & QX_READ_NOTE_ID) {
      if (!need(4)) break;
      e.id = get32(p + at);
      at += 4;
    }
    if (mask & QX_READ_NOTE_CLASS) {
      if (!need(2)) break;
      EXPECT_EQ(get16(p + at), QX_NOTE_CLASS_DOCUMENT);
      at += 2;
    }
    for (int w = 0; w < 3; ++w) {
      if (!(mask & (QX_READ_RESERVED1 << w))) continue;
      if (!need(4)) break;
      e.reserved[w] = get32(p + at);
      at += 4;
    }
    if (mask & QX_READ_RESERVED_WORD) {
      if (!need(2)) break;
      e.reserved_word = get16(p + at);
      at += 2;
    }
    if (mask & QX_READ_INDENT) {
      if (!need(2)) break;
      e.indent = get16(p + at);
      at += 2;
    }
    if (mask & QX_READ_POSITION) {
      if (!need(4)) break;
      e.level = get16(p + at);
      EXPECT_EQ(get16(p + at + 2), 0u);
      at += 4;
      if (!need(4u * (e.level + 1u))) break;
      for (uint32_t w = 0; w <= e.level; ++w, at += 4) e.words.push_back(get32(p + at));
    }
    if (mask & QX_READ_SUMMARY) {
      if (!need(4)) break;
      uint16_t total = get16(p + at);
      if (!need(total)) break;
      e.summary.assign(reinterpret_cast<const char*>(p + at), total);
      at += total;
    }
    out.push_back(e);
  }
  EXPECT_EQ(at, size) << "bytes after the last entry";
  QxMemUnlock(buffer);
  return out;
}

// A summary item's data (after its type word), "<absent>" when there is none.
inline std::string item(const Entry& e, const char* name, uint16_t* type = nullptr) {
  const char* data = nullptr;
  uint16_t length = 0, t = 0;
  if (!QxItemGetTextRef(e.summary.data(), name, &data, &length, &t)) return "<absent>";
  if (type) *type = t;
  return std::string(data, length);
}

struct Read {
  QXSTATUS status = QX_NOERROR;
  std::vector<Entry> entries;
  uint32_t skipped = 0;
  uint16_t signal = 0;
  bool more() const { return (signal & QX_SIGNAL_MORE) != 0; }
};

inline Read read(QXHANDLE c, QXCOLLECTIONPOSITION* pos, uint16_t skip_nav, uint32_t skip,
                 uint16_t return_nav, uint32_t count, uint32_t mask) {
  Read r;
  QXHANDLE buffer = 0;
  uint32_t returned = 0, length = 0;
  r.status = QxCollectionRead(c, pos, skip_nav, skip, return_nav, count, mask, &buffer, &length,
                              &r.skipped, &returned, &r.signal);
  if (r.status == QX_NOERROR) {
    EXPECT_EQ(length, buffer ? QxMemGetSize(buffer) : 0u);
    r.entries = parse_entries(buffer, returned, mask);
  }
  QxMemFree(buffer);
  return r;
}

// A key part: a number, a time, a text, or a type word alone.
struct Part {
  uint16_t type;
  std::string data;
};
inline Part num(double d) {
  return Part{QX_TYPE_NUMBER, std::string(reinterpret_cast<char*>(&d), 8)};
}
inline Part text(const std::string& t) { return Part{QX_TYPE_TEXT, t}; }
inline Part when(const std::string& t) {
  QXTIME v{};
  EXPECT_TRUE(qxdb::parse_time(t, &v)) << t;
  return Part{QX_TYPE_TIME, std::string(reinterpret_cast<char*>(&v), 8)};
}
inline Part bare(uint16_t type) { return Part{type, std::string()}; }

// The key item table: header, one descriptor per part (name length 0), the values.
inline std::string key_table(const std::vector<Part>& parts) {
  std::string t(4, '\0');
  auto put16 = [&](uint16_t v) {
    t.push_back(static_cast<char>(v & 0xFF));
    t.push_back(static_cast<char>(v >> 8));
  };
  for (const Part& p : parts) {
    put16(0);
    put16(static_cast<uint16_t>(2 + p.data.size()));
  }
  for (const Part& p : parts) {
    put16(p.type);
    t += p.data;
  }
  t[0] = static_cast<char>(t.size() & 0xFF);
  t[1] = static_cast<char>(t.size() >> 8);
  t[2] = static_cast<char>(parts.size() & 0xFF);
  t[3] = static_cast<char>(parts.size() >> 8);
  return t;
}

class ViewTest : public storetest::StoreTest {
 protected:
  void TearDown() override {
    for (QXHANDLE c : collections_) QxCollectionClose(c);
    for (QXHANDLE db : databases_) QxDbClose(db);
    storetest::StoreTest::TearDown();
  }

  // A new database from a description, opened.
  QXHANDLE build(const std::string& name, const std::string& description) {
    qxdb::DatabaseSpec spec;
    std::string error;
    EXPECT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    EXPECT_EQ(qxdb::build_database(path(name), spec, &error), QX_NOERROR) << error;
    return open_db(name);
  }

  QXHANDLE open_db(const std::string& name) {
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpen(path(name).c_str(), &db), QX_NOERROR) << name;
    databases_.push_back(db);
    return db;
  }

  uint32_t view_id(QXHANDLE db, const char* view) {
    uint32_t id = 0;
    EXPECT_EQ(QxDbFindDesignNote(db, view, QX_NOTE_CLASS_VIEW, &id), QX_NOERROR) << view;
    return id;
  }

  // A view collection of data over the view of that name in design (data when 0).
  QXHANDLE open_view(QXHANDLE data, const char* view, QXHANDLE design = 0) {
    if (!design) design = data;
    QXHANDLE c = 0;
    QXSTATUS s = QxCollectionOpen(design, data, view_id(design, view), QX_COLLECTION_OPEN_VIEW, 0,
                                  &c, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(s, QX_NOERROR) << view << ": " << status_text(s);
    if (c) collections_.push_back(c);
    return c;
  }

  // The whole collection in order, read as the engine reads it: a first read, then
  // continuation batches while the read says more follow.
  std::vector<Entry> read_all(QXHANDLE c, uint32_t mask) {
    QXCOLLECTIONPOSITION pos{};
    Read r = read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, mask);
    std::vector<Entry> out = r.entries;
    for (int batch = 0; r.status == QX_NOERROR && r.more() && batch < 1000; ++batch) {
      r = read(c, &pos, kNextSkip, 1, kNextReturn, kAll, mask);
      out.insert(out.end(), r.entries.begin(), r.entries.end());
    }
    EXPECT_EQ(r.status, QX_NOERROR) << status_text(r.status);
    EXPECT_FALSE(r.more());
    return out;
  }

  std::vector<uint32_t> ids(QXHANDLE c) {
    std::vector<uint32_t> out;
    for (const Entry& e : read_all(c, QX_READ_NOTE_ID)) out.push_back(e.id);
    return out;
  }

  // The values of one column of the whole collection in order ("-" for an entry without
  // one), read as the engine reads a view as a table.
  std::vector<std::string> column(QXHANDLE c, const char* name = "Label") {
    std::vector<std::string> out;
    for (const Entry& e : read_all(c, kSummaryMask)) {
      std::string v = item(e, name);
      out.push_back(v == "<absent>" ? "-" : v);
    }
    return out;
  }

  // Label -> note id of the entries listed.
  std::map<std::string, uint32_t> label_ids(QXHANDLE c) {
    std::map<std::string, uint32_t> out;
    for (const Entry& e : read_all(c, kSummaryMask)) out[item(e, "Label")] = e.id;
    return out;
  }

  // The note id of the document whose Label is label (0 when none).
  uint32_t labelled(QXHANDLE db, const std::string& label) {
    std::vector<uint32_t> docs;
    auto collect = [](void* ctx, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
      static_cast<std::vector<uint32_t>*>(ctx)->push_back(m->noteId);
      return QX_NOERROR;
    };
    EXPECT_EQ(QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect, &docs,
                         nullptr),
              QX_NOERROR);
    for (uint32_t id : docs) {
      QXHANDLE note = 0;
      if (QxNoteOpen(db, id, 0, &note) != QX_NOERROR) continue;
      char text[256] = "";
      QxItemGetText(note, "Label", text, sizeof text);
      QxNoteClose(note);
      if (label == text) return id;
    }
    return 0;
  }

  // A saved document of form Item with a Label, a Name and a Qty.
  uint32_t add_item(QXHANDLE db, const std::string& label, const std::string& name, double qty,
                    uint32_t parent = 0) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Form", "Item", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Label", label.c_str(), QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "Name", name.c_str(), QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxItemSetNumber(note, "Qty", &qty), QX_NOERROR);
    if (parent) {
      EXPECT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_PARENT, &parent), QX_NOERROR);
    }
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    QxNoteClose(note);
    return id;
  }

  // Sets a text item of a saved note (any class).
  void set_text(QXHANDLE db, uint32_t id, const char* name, const std::string& value) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemSetText(note, name, value.c_str(), QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }

  // Replaces an item of a saved note by raw bytes of a type (deletes it when type is 0).
  void set_raw(QXHANDLE db, uint32_t id, const char* name, uint16_t type,
               const std::string& value) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    QxItemDelete(note, name, 0);
    if (type) {
      ASSERT_EQ(
          QxItemAppend(note, 4, name, 0, type, value.data(), static_cast<uint32_t>(value.size())),
          QX_NOERROR);
    }
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }

  std::string raw_item(QXHANDLE db, uint32_t id, const char* name) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    std::string data = storetest::item_data(note, name);
    QxNoteClose(note);
    return data;
  }

  std::vector<QXHANDLE> collections_;
  std::vector<QXHANDLE> databases_;
};

// Six Items and one Other. Names differ in case and length; d repeats a's Name and Qty;
// e has no Name, d, e and f no When; a's When is a date alone on the day of c's time.
inline const char kItems[] = R"(
form Item
  field Label text
  field Name text
  field Qty number
  field When timestamp
document Item
  Label = a
  Name = b
  Qty = 2
  When = 2024-01-02
document Item
  Label = b
  Name = B
  Qty = 10
  When = 2023-05-01
document Item
  Label = c
  Name = a
  Qty = -1
  When = 2024-01-02 10:00:00
document Item
  Label = d
  Name = b
  Qty = 2
document Item
  Label = e
  Qty = 0.5
document Item
  Label = f
  Name = ab
  Qty = 10
document Other
  Label = other
  Name = a
)";

}  // namespace collectiontest

#endif  // QXLIB_COLLECTION_FIXTURE_H
