// Fuzz target for the database file reader: the input becomes a database file, which is
// opened, read through and written to; whatever the bytes, the library answers with a
// status and never crashes, and a file it opened once it opens again after writing to it.
//
// The first byte picks how the rest is used:
//   0: the file's bytes as they are;
//   1: a valid header followed by records framed from the input with correct checksums
//      (so the decoders of note, stub and property records are reached), bit 7 of a
//      record's type byte spoiling its checksum;
//   2: a rich-text value for the record walk, and an item table for QxItemGetTextRef.
#include "qxlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

uint32_t crc32(const unsigned char* p, std::size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

void put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
void put32(std::string* s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v));
  put16(s, static_cast<uint16_t>(v >> 16));
}
void put_crc(std::string* s, std::size_t from) {
  put32(s, crc32(reinterpret_cast<const unsigned char*>(s->data()) + from, s->size() - from));
}

std::string framed(const uint8_t* d, std::size_t n) {
  std::string f = "QXDBFILE";
  put32(&f, 1);
  put32(&f, 64);
  put32(&f, 0x11111111);
  put32(&f, 0x22222222);
  put16(&f, 0xFF01);
  put16(&f, 0);
  put32(&f, 739000);
  put32(&f, 100);
  f.append(24, '\0');
  put_crc(&f, 0);
  std::size_t i = 0;
  while (n - i >= 3) {
    uint8_t type = d[i];
    std::size_t length = (d[i + 1] | (d[i + 2] << 8)) % (n - i - 3 + 1);
    i += 3;
    std::size_t start = f.size();
    put32(&f, 0x43525851u);
    put32(&f, static_cast<uint32_t>(length));
    put16(&f, type & 0x03);
    put16(&f, 0);
    f.append(reinterpret_cast<const char*>(d + i), length);
    i += length;
    put_crc(&f, start);
    if (type & 0x80) f[f.size() - 1] ^= 0x01;
  }
  f.append(reinterpret_cast<const char*>(d + i), n - i);
  return f;
}

QXSTATUS count_record(const void*, uint16_t, uint32_t, void* ctx) {
  ++*static_cast<int*>(ctx);
  return 0;
}

QXSTATUS collect(void* ctx, const QXMATCHRECORD* m, const void*) {
  static_cast<std::vector<uint32_t>*>(ctx)->push_back(m->noteId);
  return 0;
}

void read_note(QXHANDLE db, uint32_t id) {
  QXHANDLE note = 0;
  if (QxNoteOpen(db, id, 0, &note)) return;
  QXITEM item = 0;
  uint16_t type = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  for (QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, &type, &block, &length); s == 0;
       s = QxItemInfoNext(note, item, nullptr, 0, &item, &type, &block, &length)) {
    const char* v = static_cast<const char*>(QxMemLock(block));
    if (type == QX_TYPE_RICH_TEXT) {
      int records = 0;
      QxRichTextEnum(v, length, count_record, &records);
    } else if (type == QX_TYPE_TEXT_LIST) {
      for (uint16_t k = 0, n = QxTextListCount(v, 1); k < n; ++k) {
        const char* t;
        uint16_t len;
        QxTextListGetEntry(v, 1, k, &t, &len);
      }
    }
    char name[256];
    QxItemQuery(note, item, name, sizeof name, nullptr, nullptr);
    QxMemUnlock(block);
  }
  uint32_t parent = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_PARENT, &parent);
  char text[64];
  QxItemGetText(note, "$TITLE", text, sizeof text);
  QxItemSetText(note, "Seen", "1", 1);
  QxNoteUpdate(note, QX_UPDATE_IGNORE_CONFLICT);
  QxNoteClose(note);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::string path = [] {
    std::string dir = "/tmp/qxlib_fuzz_" + std::to_string(getpid());
    std::string mk = "mkdir -p " + dir;
    if (std::system(mk.c_str()) != 0) std::abort();
    return dir + "/f.qxd";
  }();
  int mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 2) {
    int records = 0;
    QxRichTextEnum(data, static_cast<uint32_t>(size), count_record, &records);
    // An item table is trusted up to its own total length, which is at most 65535.
    std::vector<char> table(65536 + 8, 0);
    std::memcpy(table.data(), data, size < table.size() ? size : table.size());
    const char* v;
    uint16_t len, type;
    QxItemGetTextRef(table.data(), "$path", &v, &len, &type);
    return 0;
  }
  std::string file = mode == 0 ? std::string(reinterpret_cast<const char*>(data), size)
                               : framed(data, size);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(file.data(), 1, file.size(), f);
  std::fclose(f);

  QXHANDLE db = 0;
  if (QxDbOpen(path.c_str(), &db) != 0) return 0;
  std::vector<uint32_t> ids;
  QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_ALL, nullptr, collect, &ids, nullptr);
  for (uint32_t id : ids) read_note(db, id);
  QXHANDLE table = 0;
  if (QxDbGetModifiedNoteTable(db, QX_NOTE_CLASS_ALL, nullptr, nullptr, &table) == 0)
    QxMemFree(table);
  uint32_t id = 0;
  QxDbFindDesignNote(db, "Form", QX_NOTE_CLASS_FORM, &id);
  char title[256];
  QxDbGetTitle(db, title, sizeof title);
  QxDbSetTitle(db, "fuzzed");
  if (QxDbClose(db) != 0) std::abort();
  // What opened once, and was written to by the library itself, must open again.
  if (QxDbOpen(path.c_str(), &db) != 0) std::abort();
  QxDbClose(db);
  return 0;
}
