// Fuzz target for view collections. The input is a list of edits (set a byte, or cut the
// item there) applied to a valid view's $ViewFormat, $Collation and $Formula and to a valid
// key table: whatever the bytes hold, opening the view gives a status or a collection whose
// reads return entries in their layout and whose key finds answer a status, and nothing
// crashes or reads out of bounds.
#include "qxlib.h"
#include "qxlib_fuzz_env.h"
#include "tools/qxdb/fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

QXHANDLE g_db = 0;
uint32_t g_view = 0;
std::string g_parts[4];  // $ViewFormat, $Collation, $Formula, the key table

using fuzzenv::check;
using fuzzenv::get16;
using fuzzenv::put16;

const char kDescription[] = R"(
form Item
  field Name text
  field Qty number
  field When timestamp
view Items
  selection SELECT Form = "Item"
  hierarchy
  column Name sorted
  column Qty number sorted
  column Twice number formula=Qty * 2
  collation Name, Qty descending
  collation unique Qty
document Item label=top
  Name = b
  Qty = 2
  When = 2024-01-02
document Item parent=top
  Name = a
  Qty = 10
document Item
  Name = b
  Qty = -1
  When = 2023-05-01 10:00:00
document Item
  Qty = 0.5
)";

std::string key_table() {
  std::string key;
  double qty = 2;
  put16(&key, 4 + 8 + 3 + 10);
  put16(&key, 2);
  put16(&key, 0);
  put16(&key, 3);
  put16(&key, 0);
  put16(&key, 10);
  put16(&key, QX_TYPE_TEXT);
  key += "b";
  put16(&key, QX_TYPE_NUMBER);
  key.append(reinterpret_cast<const char*>(&qty), 8);
  return key;
}

void append(QXHANDLE note, const char* name, uint16_t type, const std::string& value) {
  QxItemAppend(note, 4, name, static_cast<uint16_t>(std::strlen(name)), type, value.data(),
               static_cast<uint32_t>(value.size()));
}

// Every entry of a 0xC0F9 read has the layout the mask gives, and the buffer holds exactly
// the entries returned.
void check_entries(QXHANDLE buffer, uint32_t length, uint32_t returned) {
  const auto* p = static_cast<const unsigned char*>(QxMemLock(buffer));
  check(p != nullptr && QxMemGetSize(buffer) >= length);
  uint32_t at = 0;
  for (uint32_t i = 0; i < returned; ++i) {
    // id, three reserved words, a reserved u16, the indent, then the position at 20
    check(at + 28 <= length);
    uint16_t level = get16(p + at + 20);
    check(level <= QX_COLLECTION_MAX_LEVEL && get16(p + at + 18) == level);
    at += 28 + 4 * level;
    check(at + 2 <= length);
    uint16_t summary = get16(p + at);
    check(summary >= 4 && at + summary <= length);
    at += summary;
  }
  check(at == length);
  QxMemUnlock(buffer);
}

void exercise(uint32_t view) {
  QXHANDLE c = 0;
  if (QxCollectionOpen(g_db, g_db, view, QX_COLLECTION_OPEN_VIEW, 0, &c, nullptr, nullptr,
                       nullptr, nullptr) != QX_NOERROR)
    return;
  for (uint16_t collation : {0, 1}) {
    if (collation && QxCollectionSetCollation(c, collation) != QX_NOERROR) break;
    QXCOLLECTIONPOSITION position{};
    QXHANDLE buffer = 0;
    uint32_t length = 0, returned = 0, skipped = 0;
    uint16_t signal = 0;
    if (QxCollectionRead(c, &position, 0x0C, 1, 0x2B, 0xFFFFFFFFu, 0xC0F9, &buffer, &length,
                         &skipped, &returned, &signal) == QX_NOERROR &&
        buffer) {
      check_entries(buffer, length, returned);
      QxMemFree(buffer);
    }
    for (uint16_t flags : {0x0000, 0x08C0, 0x00C0, 0x0040, 0x0840}) {
      QXCOLLECTIONPOSITION found{};
      uint32_t matches = 0;
      if (QxCollectionFindByKey(c, g_parts[3].data(), flags, &found, &matches) != QX_NOERROR)
        continue;
      buffer = 0;
      if (QxCollectionRead(c, &found, 0x0C, 0, 0x2B, 3, 0xC0F9, &buffer, &length, nullptr,
                           &returned, &signal) == QX_NOERROR &&
          buffer) {
        check(returned <= 3);
        check_entries(buffer, length, returned);
        QxMemFree(buffer);
      }
    }
  }
  check(QxCollectionClose(c) == QX_NOERROR);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every input saves a view note; a memory-backed folder keeps the flushes cheap.
  std::string dir = fuzzenv::start_library("qxcollection_fuzz", true);
  qxdb::DatabaseSpec spec;
  std::string error;
  check(qxdb::parse_description(kDescription, &spec, &error));
  std::string path = dir + "/c.qxd";
  std::remove(path.c_str());
  check(qxdb::build_database(path, spec, &error) == QX_NOERROR);
  check(QxDbOpen(path.c_str(), &g_db) == QX_NOERROR);
  const qxdb::ViewSpec& v = spec.views[0];
  check(qxdb::view_format(v, &g_parts[0], &error) == QX_NOERROR);
  g_parts[1] = qxdb::view_collation(v.collations[0]);
  check(qxdb::view_formula(v, &g_parts[2], &error) == QX_NOERROR);
  g_parts[3] = key_table();
  check(QxDbFindDesignNote(g_db, "Items", QX_NOTE_CLASS_VIEW, &g_view) == QX_NOERROR);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string parts[4] = {g_parts[0], g_parts[1], g_parts[2], g_parts[3]};
  for (std::size_t i = 0; i + 4 <= size && i < 4 * 64; i += 4) {
    std::string& p = parts[data[i] & 3];
    std::size_t at = get16(data + i + 1) % (p.size() + 1);
    if (data[i] & 0x80)
      p.resize(at);
    else if (at < p.size())
      p[at] = static_cast<char>(data[i + 3]);
  }
  // A key table is read by the length it states (the caller builds it in a block of its
  // own): keep at least that many bytes behind it.
  std::string key = parts[3];
  if (key.size() < 2) key.resize(2);
  key.resize(std::max<std::size_t>(key.size(), get16(reinterpret_cast<const unsigned char*>(key.data()))));
  g_parts[3].swap(key);

  // The one view note is rewritten in place, so the database does not grow in memory from
  // one input to the next.
  QXHANDLE note = 0;
  check(QxNoteOpen(g_db, g_view, 0, &note) == QX_NOERROR);
  for (const char* name : {"$Formula", "$ViewFormat", "$Collation", "$Collation1"})
    QxItemDelete(note, name, 0);
  append(note, "$Formula", QX_TYPE_FORMULA, parts[2]);
  append(note, "$ViewFormat", QX_TYPE_VIEW_FORMAT, parts[0]);
  append(note, "$Collation", QX_TYPE_COLLATION, parts[1]);
  append(note, "$Collation1", QX_TYPE_COLLATION, parts[1]);
  if (QxNoteUpdate(note, 0) == QX_NOERROR) exercise(g_view);
  check(QxNoteClose(note) == QX_NOERROR);
  g_parts[3].swap(key);
  return 0;
}
