// Fuzz target for full-text queries. The input is a query text: whatever it holds, a search
// over a small indexed database answers a query status, "no match", or a result block whose
// hit count, size and ascending note ids agree, and the index stays usable.
#include "qxlib.h"
#include "qxlib_fuzz_env.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

// Setup opens one database and one search handle, stores four documents and counts them; every
// input then reuses these globals. The input function only searches and writes no notes, so
// g_documents stays the upper limit for the hit count.
QXHANDLE g_db = 0;
QXHANDLE g_search = 0;
uint32_t g_documents = 0;

using fuzzenv::check;

void add_document(const char* form, const char* subject, double n, uint32_t day) {
  QXHANDLE note = 0;
  check(QxNoteCreate(g_db, &note) == 0);
  QxItemSetText(note, "Form", form, QX_TEXT_TO_TERMINATOR);
  QxItemSetText(note, "Subject", subject, QX_TEXT_TO_TERMINATOR);
  QxItemSetNumber(note, "n", &n);
  QXTIME t{day, 4500000u};
  QxItemSetTime(note, "d", &t);
  QxItemAppendTextList(note, "tags", "red", 3, 1);
  // An empty subject still goes through here, as a text of length 0 beside "red".
  QxItemAppendTextList(note, "tags", subject, static_cast<uint16_t>(std::strlen(subject)), 1);
  check(QxNoteUpdate(note, 0) == 0);
  check(QxNoteClose(note) == 0);
  ++g_documents;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = fuzzenv::start_library("qxfulltext_fuzz");
  std::string path = dir + "/f.qxd";
  std::remove(path.c_str());
  check(QxDbCreate(path.c_str(), 0xFF01, 0) == 0);
  check(QxDbOpen(path.c_str(), &g_db) == 0);
  check(QxDbSetOptions(g_db, QX_DBOPTION_FULL_TEXT) == 0);
  add_document("Memo", "Ann Lee met the board", 3, 738000);
  add_document("Memo", "budget 2024: open*items?", -1.5, 738100);
  add_document("Task", "", 0, 1);
  add_document("Task", "\xE9t\xE9 caf\xE9 Ann", 1e300, 740000);
  check(QxFtOpenSearch(&g_search) == 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The query is passed on as a C string, so it ends at the first zero byte: "Ann", a zero and "x"
  // searches for "Ann" alone.
  std::string query(reinterpret_cast<const char*>(data), size);
  QXHANDLE results = 0;
  // Preset to a value no search here can reach, so the no-match check below fails unless the call
  // itself stores 0.
  uint32_t hits = 0xFFFFFFFFu;
  QXSTATUS st = QxFtSearch(g_db, g_search, 0, query.c_str(), 0, 0, 0, &hits, 0, &results);
  if (st == 0) {
    check(results != 0 && hits >= 1 && hits <= g_documents);
    // Eight bytes come before the ids, four bytes each: 3 hits make 20 bytes.
    check(QxMemGetSize(results) == 8 + 4 * hits);
    const auto* p = static_cast<const unsigned char*>(QxMemLock(results));
    // Reads low byte first; the top byte is widened to unsigned because shifting 0x80 or more by
    // 24 would overflow an int.
    auto u32 = [p](std::size_t at) {
      return static_cast<uint32_t>(p[at] | (p[at + 1] << 8) | (p[at + 2] << 16) |
                                   (static_cast<uint32_t>(p[at + 3]) << 24));
    };
    check(u32(0) == hits);
    // Strictly ascending, so a repeated id fails too; two hits compare offsets 8 and 12, and a
    // single hit compares nothing.
    for (uint32_t i = 1; i < hits; ++i) check(u32(8 + 4 * (i - 1)) < u32(8 + 4 * i));
    QxMemUnlock(results);
    QxMemFree(results);
  } else {
    check(results == 0);
    check(st == QXERR_FT_NO_MATCH || st == QXERR_FT_QUERY_SYNTAX ||
          st == QXERR_FT_QUERY_UNSUPPORTED || st == QXERR_FT_QUERY_TOO_COMPLEX);
    check(st != QXERR_FT_NO_MATCH || hits == 0);
  }
  return 0;
}
