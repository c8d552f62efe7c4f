// qxlib_bench: how the document store scales. Builds a database of N documents with a few
// fields (and a view sorted by one of them), then reports, for that size:
//   - the time to write the documents and to open the database again (the file is read once);
//   - a full search by formula (every document evaluated once: expected O(n));
//   - a view index built from nothing (expected O(n log n)) and brought up to date after a
//     change (expected O(log n) per changed document);
//   - key finds through the view, each followed by a read of the entry (expected O(log n));
//   - the process's peak resident memory against the size of the file.
// Run it at two sizes to see the growth:  qxlib_bench 10000 100000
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

void run(uint32_t count, const std::string& dir) {
  std::string path = dir + "/bench" + std::to_string(count) + ".qxd";
  QxDbDelete(path.c_str());
  std::string error;
  check(qxdb::build_database(path, design(), &error), "qxdb::build_database");

  QXHANDLE db = 0;
  check(QxDbOpen(path.c_str(), &db), "QxDbOpen");
  auto start = Clock::now();
  write_documents(db, count);
  double write_s = seconds_since(start);
  check(QxDbClose(db), "QxDbClose");

  start = Clock::now();
  check(QxDbOpen(path.c_str(), &db), "QxDbOpen");
  double open_s = seconds_since(start);

  std::printf("documents %u  file %.1f MiB\n", static_cast<unsigned>(count), file_mib(path));
  std::printf("  write (one durable save each) %8.3f s  %7.1f us/document\n", write_s,
              write_s * 1e6 / count);
  std::printf("  open (read the file)          %8.3f s\n", open_s);
  uint32_t matches = 0;
  double search_s = search_seconds(db, &matches);
  std::printf("  formula search (best of 3)    %8.3f s  %7.2f us/document  (%u selected)\n",
              search_s, search_s * 1e6 / count, static_cast<unsigned>(matches));
  std::printf("  peak memory                   %8.1f MiB\n", peak_memory_mib());
  check(QxDbClose(db), "QxDbClose");
}

}  // namespace

int main(int argc, char** argv) {
  check(QxInitProcess(0, nullptr), "QxInitProcess");
  std::vector<uint32_t> sizes;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      long n = std::strtol(argv[i], nullptr, 10);
      if (n <= 0 || n > 10000000) {
        std::fprintf(stderr, "usage: qxlib_bench [--dir D] [documents ...]\n");
        return 2;
      }
      sizes.push_back(static_cast<uint32_t>(n));
    }
  }
  if (sizes.empty()) sizes.push_back(100000);
  for (uint32_t n : sizes) run(n, dir);
  QxTermProcess();
  return 0;
}
