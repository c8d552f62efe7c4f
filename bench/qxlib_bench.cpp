// qxlib_bench: how the document store scales. Builds a database of N documents with a few
// fields (and a view sorted by one of them), then reports, for that size:
//   - the time to write the documents and to open the database again (the file is read once);
//   - a full search by formula (every document evaluated once: expected O(n));
//   - a view index built from nothing (expected O(n log n)) and brought up to date after a
//     change (expected O(log n) per changed document);
//   - key finds through the view, each followed by a read of the entry (expected O(log n));
//   - the process's peak resident memory against the size of the file.
// Run it at two sizes to see the growth:  qxlib_bench 10000 100000
// --phase write builds the database only, --phase read measures an existing one, so that
// the read figures (memory above all) are those of a process that only reads.
// It is a benchmark, not a test: it prints figures and fails only when a call fails.
#include "qxlib.h"
#include "tools/qxdb/fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char* what, QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  std::fprintf(stderr, "qxlib_bench: %s failed: %s (0x%04X)\n", what, text, s);
  std::exit(1);
}

void check(QXSTATUS s, const char* what) {
  if (s != QX_NOERROR) fail(what, s);
}

double peak_memory_mib() {
#if defined(_WIN32)
  PROCESS_MEMORY_COUNTERS pmc;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) return 0;
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1024.0 * 1024.0);
#else
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
#endif
}

double file_mib(const std::string& path) {
#if defined(_WIN32)
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (static_cast<double>(a.nFileSizeHigh) * 4294967296.0 + a.nFileSizeLow) /
         (1024.0 * 1024.0);
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<double>(st.st_size) / (1024.0 * 1024.0);
#endif
}

const char* const kCategories[] = {"red", "green", "blue", "cyan", "magenta",
                                   "yellow", "black", "white", "grey", "brown"};
constexpr int kCategoryCount = sizeof kCategories / sizeof kCategories[0];

std::string name_of(uint32_t i) {
  char b[32];
  std::snprintf(b, sizeof b, "name%07u", static_cast<unsigned>(i));
  return b;
}

// The form, and a view over it sorted by Name (the key finds) with a few columns.
qxdb::DatabaseSpec design() {
  qxdb::DatabaseSpec spec;
  spec.title = "bench";
  qxdb::FormSpec form;
  form.name = "Item";
  for (const char* f : {"Name", "Category"}) {
    qxdb::FieldSpec field;
    field.name = f;
    form.fields.push_back(field);
  }
  qxdb::FieldSpec number;
  number.name = "Number";
  number.item_type = QX_TYPE_NUMBER;
  form.fields.push_back(number);
  spec.forms.push_back(form);

  qxdb::ViewSpec view;
  view.name = "ByName";
  view.selection = "SELECT Form = \"Item\"";
  qxdb::ViewColumnSpec name;
  name.name = "Name";
  name.sorted = true;
  qxdb::ViewColumnSpec category;
  category.name = "Category";
  qxdb::ViewColumnSpec num;
  num.name = "Number";
  num.data_type = 0;
  view.columns = {name, category, num};
  qxdb::CollationSpec by_name;
  by_name.keys.push_back(qxdb::CollationKeySpec{"Name", false});
  view.collations.push_back(by_name);
  spec.views.push_back(view);
  return spec;
}

void write_documents(QXHANDLE db, uint32_t count) {
  std::mt19937 rng(12345);
  // Names are written in a shuffled order, so the index cannot profit from sorted input.
  std::vector<uint32_t> order(count);
  for (uint32_t i = 0; i < count; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (uint32_t i : order) {
    QXHANDLE note = 0;
    check(QxNoteCreate(db, &note), "QxNoteCreate");
    check(QxItemSetText(note, "Form", "Item", QX_TEXT_TO_TERMINATOR), "QxItemSetText");
    std::string name = name_of(i);
    check(QxItemSetText(note, "Name", name.c_str(), QX_TEXT_TO_TERMINATOR), "QxItemSetText");
    check(QxItemSetText(note, "Category", kCategories[i % kCategoryCount],
                        QX_TEXT_TO_TERMINATOR),
          "QxItemSetText");
    double number = static_cast<double>(i);
    check(QxItemSetNumber(note, "Number", &number), "QxItemSetNumber");
    check(QxNoteUpdate(note, 0), "QxNoteUpdate");
    check(QxNoteClose(note), "QxNoteClose");
  }
}

QXSTATUS count_match(void* context, const QXMATCHRECORD* match, const void*) {
  if (match->matchFlags & QX_SEARCH_MATCH) ++*static_cast<uint32_t*>(context);
  return QX_NOERROR;
}

// The engine's search for a table with a pushed-down condition: every document is evaluated.
double search_seconds(QXHANDLE db, uint32_t* matches) {
  const char text[] =
      "(@@SELECT@@ Form = \"Item\"|$Title = \"Item\") & (Number >= 1000 & Category = \"blue\")";
  QXHANDLE formula = 0;
  uint16_t length = 0;
  check(QxFormulaCompile(nullptr, 0, text, static_cast<uint16_t>(sizeof text - 1), &formula,
                         &length, nullptr, nullptr, nullptr, nullptr, nullptr),
        "QxFormulaCompile");
  const void* compiled = QxMemLock(formula);
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    *matches = 0;
    auto start = Clock::now();
    check(QxDbSearch(db, compiled, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, count_match,
                     matches, nullptr),
          "QxDbSearch");
    best = std::min(best, seconds_since(start));
  }
  QxMemUnlock(formula);
  QxMemFree(formula);
  return best;
}

// A key item table of one text part, as a keyed read builds it.
std::string text_key(const std::string& text) {
  std::string key;
  auto put16 = [&key](uint16_t v) {
    key.push_back(static_cast<char>(v & 0xFF));
    key.push_back(static_cast<char>(v >> 8));
  };
  put16(static_cast<uint16_t>(4 + 4 + 2 + text.size()));
  put16(1);
  put16(0);
  put16(static_cast<uint16_t>(2 + text.size()));
  put16(QX_TYPE_TEXT);
  key += text;
  return key;
}

// Reads every entry as a full view scan does: a first read, then batches while the
// collection signals more.
uint32_t read_all(QXHANDLE collection) {
  QXCOLLECTIONPOSITION position{};
  uint32_t total = 0;
  uint16_t signal = 0;
  bool first = true;
  do {
    QXHANDLE buffer = 0;
    uint32_t returned = 0;
    check(QxCollectionRead(collection, &position, first ? 0x0C : 0x20C, 1,
                           first ? 0x2B : 0x22B, 0xFFFFFFFFu, QX_READ_NOTE_ID, &buffer, nullptr,
                           nullptr, &returned, &signal),
          "QxCollectionRead");
    if (buffer) QxMemFree(buffer);
    total += returned;
    first = false;
  } while ((signal & QX_SIGNAL_MORE) && total < 100000000u);
  return total;
}

uint32_t view_id(QXHANDLE db) {
  uint32_t id = 0;
  check(QxDbFindDesignNote(db, "ByName", QX_NOTE_CLASS_VIEW, &id), "QxDbFindDesignNote");
  return id;
}

// Opens the view's collection and reads it whole once; the first open of a view builds its
// index from every document.
QXHANDLE open_view(QXHANDLE db, uint32_t* entries) {
  QXHANDLE collection = 0;
  check(QxCollectionOpen(db, db, view_id(db), QX_COLLECTION_OPEN_VIEW, 0, &collection, nullptr,
                         nullptr, nullptr, nullptr),
        "QxCollectionOpen");
  check(QxCollectionUpdate(collection), "QxCollectionUpdate");
  *entries = read_all(collection);
  return collection;
}

// Key finds of random names, each followed by the read of the entry found, as a keyed scan
// reads it.
double find_seconds(QXHANDLE collection, uint32_t count, int finds) {
  std::mt19937 rng(777);
  std::vector<std::string> keys;
  for (int i = 0; i < finds; ++i) keys.push_back(text_key(name_of(rng() % count)));
  auto start = Clock::now();
  for (const std::string& key : keys) {
    QXCOLLECTIONPOSITION position{};
    uint32_t matches = 0;
    check(QxCollectionFindByKey(collection, key.data(), QX_FIND_EQUAL, &position, &matches),
          "QxCollectionFindByKey");
    if (matches != 1) fail("QxCollectionFindByKey (match count)", 0);
    QXHANDLE buffer = 0;
    uint32_t returned = 0;
    uint16_t signal = 0;
    check(QxCollectionRead(collection, &position, 0x0C, 0, 0x2B, 1, QX_READ_NOTE_ID, &buffer,
                           nullptr, nullptr, &returned, &signal),
          "QxCollectionRead (keyed)");
    if (returned != 1) fail("QxCollectionRead (keyed entry)", 0);
    QxMemFree(buffer);
  }
  return seconds_since(start);
}

// Changes a few documents through another handle and brings the view up to date.
double change_seconds(QXHANDLE db, QXHANDLE collection, uint32_t count, int changes) {
  std::mt19937 rng(99);
  double total = 0;
  for (int i = 0; i < changes; ++i) {
    QXHANDLE note = 0;
    check(QxNoteCreate(db, &note), "QxNoteCreate");
    check(QxItemSetText(note, "Form", "Item", QX_TEXT_TO_TERMINATOR), "QxItemSetText");
    std::string name = name_of(count + static_cast<uint32_t>(rng() % 1000000));
    check(QxItemSetText(note, "Name", name.c_str(), QX_TEXT_TO_TERMINATOR), "QxItemSetText");
    auto start = Clock::now();
    check(QxNoteUpdate(note, 0), "QxNoteUpdate");
    check(QxCollectionUpdate(collection), "QxCollectionUpdate");
    total += seconds_since(start);
    check(QxNoteClose(note), "QxNoteClose");
  }
  return total;
}

std::string path_for(uint32_t count, const std::string& dir) {
  return dir + "/bench" + std::to_string(count) + ".qxd";
}

void write_phase(uint32_t count, const std::string& path) {
  QxDbDelete(path.c_str());
  std::string error;
  check(qxdb::build_database(path, design(), &error), "qxdb::build_database");
  QXHANDLE db = 0;
  check(QxDbOpen(path.c_str(), &db), "QxDbOpen");
  auto start = Clock::now();
  write_documents(db, count);
  double write_s = seconds_since(start);
  check(QxDbClose(db), "QxDbClose");
  std::printf("documents %u  file %.1f MiB\n", static_cast<unsigned>(count), file_mib(path));
  std::printf("  write (one durable save each) %8.3f s  %7.1f us/document\n", write_s,
              write_s * 1e6 / count);
}

void read_phase(uint32_t count, const std::string& path) {
  QXHANDLE db = 0;
  auto start = Clock::now();
  check(QxDbOpen(path.c_str(), &db), "QxDbOpen");
  double open_s = seconds_since(start);
  std::printf("  open (read the file)          %8.3f s  (peak memory then %.1f MiB)\n", open_s,
              peak_memory_mib());
  uint32_t matches = 0;
  double search_s = search_seconds(db, &matches);
  std::printf("  formula search (best of 3)    %8.3f s  %7.2f us/document  (%u selected)\n",
              search_s, search_s * 1e6 / count, static_cast<unsigned>(matches));

  uint32_t entries = 0;
  start = Clock::now();
  QXHANDLE collection = open_view(db, &entries);
  double build_s = seconds_since(start);
  std::printf("  view index built from nothing %8.3f s  (%u entries)\n", build_s,
              static_cast<unsigned>(entries));
  start = Clock::now();
  uint32_t again = read_all(collection);
  double scan_s = seconds_since(start);
  std::printf("  full view scan (ids)          %8.3f s  (%u entries)\n", scan_s,
              static_cast<unsigned>(again));
  const int kFinds = 10000;
  double find_s = find_seconds(collection, count, kFinds);
  std::printf("  key find + read of the entry  %8.3f s  %7.2f us/find  (%d finds)\n", find_s,
              find_s * 1e6 / kFinds, kFinds);
  const int kChanges = 200;
  double change_s = change_seconds(db, collection, count, kChanges);
  std::printf("  save + view brought up to date          %7.1f us/document  (%d saves)\n",
              change_s * 1e6 / kChanges, kChanges);
  check(QxCollectionClose(collection), "QxCollectionClose");
  std::printf("  peak memory                   %8.1f MiB  (file %.1f MiB)\n", peak_memory_mib(),
              file_mib(path));
  check(QxDbClose(db), "QxDbClose");
}

void run(uint32_t count, const std::string& dir, const std::string& phase) {
  std::string path = path_for(count, dir);
  if (phase != "read") write_phase(count, path);
  if (phase != "write") read_phase(count, path);
}

}  // namespace

int main(int argc, char** argv) {
  check(QxInitProcess(0, nullptr), "QxInitProcess");
  std::vector<uint32_t> sizes;
  std::string dir = ".";
  std::string phase = "all";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--phase") == 0 && i + 1 < argc) {
      phase = argv[++i];
      if (phase != "write" && phase != "read" && phase != "all") {
        std::fprintf(stderr, "qxlib_bench: --phase is write, read or all\n");
        return 2;
      }
    } else {
      long n = std::strtol(argv[i], nullptr, 10);
      if (n <= 0 || n > 10000000) {
        std::fprintf(stderr, "usage: qxlib_bench [--dir D] [--phase write|read|all] [documents ...]\n");
        return 2;
      }
      sizes.push_back(static_cast<uint32_t>(n));
    }
  }
  if (sizes.empty()) sizes.push_back(100000);
  for (uint32_t n : sizes) run(n, dir, phase);
  QxTermProcess();
  return 0;
}
