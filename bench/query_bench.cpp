// query_bench: what a query costs through the engine's call-level interface, against the
// platform's own search doing the same selection. A database of N documents of one form
// (Grp: a number with 1000 distinct values, Amount: a number, Label: a text) is built once;
// then each phase, in a process of its own so that its peak memory is its own, runs one
// query as an application does (SQLAllocEnv, SQLDriverConnect, SQLPrepare, SQLExecute,
// SQLFetch and SQLGetData of every value):
//   scan     SELECT ... WHERE Grp < 100: a tenth of the rows, the condition pushed to the
//            platform as a formula;
//   search   the same selection by the bare platform: a formula search, each selected note
//            opened and the same three items read;
//   group    GROUP BY Grp with COUNT(*) and SUM(Amount): 1000 groups;
//   order    ORDER BY Label of every row.
// Each phase checks its rows against what the documents were built from (a wrong result
// fails the phase, it is not timed as a success), prints its best time of a few rounds (by
// default as many as about half a million documents' worth of work, and at least five: a
// short query needs more rounds before the processor runs at its full speed) and
// the process's peak memory (and the least processor time of a round, which a busy machine
// disturbs less), and appends them to a results file beside the database;
// --phase report prints every phase of that size with the ratios to the targets (the scan
// within 1.3x of the bare search, GROUP BY and ORDER BY within 5x of the scan); a phase run
// several times counts with its best run.
// A phase that fails prints its diagnostics and exits 1; the others still run.
// It is a benchmark, not a test.
//   query_bench [--dir D] [--rounds R] --phase build|scan|search|group|order|report N ...
#include "qxlib.h"
#include "sqlcore.h"
#include "tools/qxdb/fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kGroups = 1000;
constexpr uint32_t kScanGroups = 100;  // Grp < 100: a tenth of the documents

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The process's processor time (user and system), which other work on a shared machine
// disturbs less than the wall time.
double cpu_seconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) {
    return (static_cast<double>(t.dwHighDateTime) * 4294967296.0 + t.dwLowDateTime) * 1e-7;
  };
  return value(kernel) + value(user);
#else
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
#endif
}

// The wall and processor time of one round; a phase keeps the least of each over its rounds.
class Round {
 public:
  Round() : wall_(Clock::now()), cpu_(cpu_seconds()) {}
  void keep_best(double* wall, double* cpu) const {
    *wall = std::min(*wall, seconds_since(wall_));
    *cpu = std::min(*cpu, cpu_seconds() - cpu_);
  }

 private:
  Clock::time_point wall_;
  double cpu_;
};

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

// ---- The documents: everything follows from the document's number i --------------------

uint32_t group_of(uint32_t i) { return i % kGroups; }
// Quarters, so that every sum is exact in a double whatever the order of adding.
double amount_of(uint32_t i) { return static_cast<double>((i * 37u) % 1009u) + 0.25; }

// Labels are a shuffle of the numbers, so that ORDER BY Label has work to do.
std::vector<uint32_t> label_numbers(uint32_t count) {
  std::vector<uint32_t> v(count);
  std::iota(v.begin(), v.end(), 0u);
  std::shuffle(v.begin(), v.end(), std::mt19937(4242));
  return v;
}
std::string label_text(uint32_t n) {
  char b[32];
  std::snprintf(b, sizeof b, "L%07u", static_cast<unsigned>(n));
  return b;
}

std::string number_text(double x) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", x);
  return b;
}

qxdb::DatabaseSpec design(uint32_t count) {
  qxdb::DatabaseSpec spec;
  spec.title = "query bench";
  qxdb::FormSpec form;
  form.name = "Doc";
  for (const char* name : {"Grp", "Amount", "Label"}) {
    qxdb::FieldSpec field;
    field.name = name;
    if (std::strcmp(name, "Label") != 0) field.item_type = QX_TYPE_NUMBER;
    form.fields.push_back(field);
  }
  spec.forms.push_back(form);
  // Written in a shuffled order, so that note ids follow neither groups nor labels.
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::shuffle(order.begin(), order.end(), std::mt19937(12345));
  std::vector<uint32_t> labels = label_numbers(count);
  spec.documents.reserve(count);
  for (uint32_t i : order) {
    qxdb::DocumentSpec d;
    d.form = "Doc";
    d.items = {{"Grp", {number_text(group_of(i))}, false},
               {"Amount", {number_text(amount_of(i))}, false},
               {"Label", {label_text(labels[i])}, false}};
    spec.documents.push_back(std::move(d));
  }
  return spec;
}

// ---- Results of a phase -----------------------------------------------------------------

struct Result {
  bool ok = false;
  double seconds = 0;  // wall time
  double cpu = 0;      // processor time
  uint64_t rows = 0;
  std::string failure;  // why the phase failed
};

std::string path_for(uint32_t count, const std::string& dir) {
  return dir + "/query" + std::to_string(count) + ".qxd";
}
std::string results_for(uint32_t count, const std::string& dir) {
  return dir + "/query" + std::to_string(count) + ".results";
}

// ---- The engine, through the exports -----------------------------------------------------

std::string statement_diagnostics(HENV env, HDBC dbc, HSTMT stmt) {
  std::string out;
  for (int i = 0; i < 10; ++i) {
    SQLCHAR state[SQL_SQLSTATE_SIZE + 1] = {0};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length) != SQL_SUCCESS)
      break;
    out += std::string(out.empty() ? "" : "; ") + reinterpret_cast<char*>(state) + " " +
           reinterpret_cast<char*>(text);
  }
  return out.empty() ? "(no diagnostic)" : out;
}

// One row as the checks see it: column c in number[c] or, for the one text column, in text.
struct Row {
  double number[3] = {0, 0, 0};
  std::string text;
  bool null[3] = {false, false, false};
};

// A connection to the database, and one statement on it.
class Session {
 public:
  explicit Session(const std::string& path) {
    SQLAllocEnv(&env_);
    SQLAllocConnect(env_, &dbc_);
    std::string text = "Database=" + path;
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
      error_ = "connect: " + statement_diagnostics(env_, dbc_, nullptr);
      return;
    }
    connected_ = true;
    SQLAllocStmt(dbc_, &stmt_);
  }
  ~Session() {
    if (stmt_) SQLFreeStmt(stmt_, SQL_DROP);
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& error() const { return error_; }

  // Prepares and runs sql, reading `columns` values of every row (numbers as doubles, texts as
  // text) into rows; false with the diagnostics in error().
  bool run(const std::string& sql, const std::vector<SQLSMALLINT>& columns,
           std::vector<Row>* rows) {
    rows->clear();
    SQLFreeStmt(stmt_, SQL_CLOSE);
    if (!ok(SQLPrepare(stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS), "SQLPrepare") ||
        !ok(SQLExecute(stmt_), "SQLExecute"))
      return false;
    for (;;) {
      SQLRETURN rc = SQLFetch(stmt_);
      if (rc == SQL_NO_DATA_FOUND) break;
      if (!ok(rc, "SQLFetch")) return false;
      Row row;
      for (size_t c = 0; c < columns.size(); ++c) {
        SQLLEN got = 0;
        SQLUSMALLINT column = static_cast<SQLUSMALLINT>(c + 1);
        if (columns[c] == SQL_C_DOUBLE) {
          if (!ok(SQLGetData(stmt_, column, SQL_C_DOUBLE, &row.number[c], sizeof row.number[c],
                             &got),
                  "SQLGetData"))
            return false;
        } else {
          char text[64];
          if (!ok(SQLGetData(stmt_, column, SQL_C_CHAR, text, sizeof text, &got), "SQLGetData"))
            return false;
          if (got != SQL_NULL_DATA) row.text = text;
        }
        row.null[c] = got == SQL_NULL_DATA;
      }
      rows->push_back(std::move(row));
    }
    SQLFreeStmt(stmt_, SQL_CLOSE);
    return true;
  }

 private:
  bool ok(SQLRETURN rc, const char* what) {
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) return true;
    error_ = std::string(what) + ": " + statement_diagnostics(nullptr, nullptr, stmt_);
    return false;
  }

  HENV env_ = nullptr;
  HDBC dbc_ = nullptr;
  HSTMT stmt_ = nullptr;
  bool connected_ = false;
  std::string error_;
};

// ---- What each query must give, from the rules the documents were built by ---------------

struct Expected {
  uint64_t scanRows = 0;
  double scanSum = 0;
  std::vector<uint64_t> groupCount;
  std::vector<double> groupSum;
};

Expected expected_for(uint32_t count) {
  Expected e;
  e.groupCount.assign(kGroups, 0);
  e.groupSum.assign(kGroups, 0);
  for (uint32_t i = 0; i < count; ++i) {
    e.groupCount[group_of(i)] += 1;
    e.groupSum[group_of(i)] += amount_of(i);
    if (group_of(i) < kScanGroups) {
      e.scanRows += 1;
      e.scanSum += amount_of(i);
    }
  }
  return e;
}

// The scan's rows: only groups below the limit, each value there, the right count and sum.
std::string check_selection(const std::vector<Row>& rows, const Expected& e) {
  double sum = 0;
  for (const Row& r : rows) {
    if (r.null[0] || r.null[1] || r.null[2] || r.text.empty()) return "a row without a value";
    if (r.number[0] >= kScanGroups || r.number[0] < 0)
      return "a row of group " + number_text(r.number[0]);
    sum += r.number[1];
  }
  if (rows.size() != e.scanRows)
    return std::to_string(rows.size()) + " rows, not " + std::to_string(e.scanRows);
  if (sum != e.scanSum) return "the amounts add up to " + number_text(sum);
  return std::string();
}

std::string check_groups(const std::vector<Row>& rows, const Expected& e) {
  std::vector<bool> seen(kGroups, false);
  for (const Row& r : rows) {
    if (r.null[0] || r.null[1] || r.null[2]) return "a group row without a value";
    double g = r.number[0];
    if (g < 0 || g >= kGroups || g != std::floor(g)) return "group " + number_text(g);
    uint32_t k = static_cast<uint32_t>(g);
    if (seen[k]) return "group " + number_text(g) + " twice";
    seen[k] = true;
    if (r.number[1] != static_cast<double>(e.groupCount[k]))
      return "group " + number_text(g) + " counts " + number_text(r.number[1]);
    if (r.number[2] != e.groupSum[k])
      return "group " + number_text(g) + " sums to " + number_text(r.number[2]);
  }
  if (rows.size() != kGroups) return std::to_string(rows.size()) + " groups";
  return std::string();
}

std::string check_order(const std::vector<Row>& rows, uint32_t count) {
  if (rows.size() != count) return std::to_string(rows.size()) + " rows";
  // The labels are L0000000 ... in some order: sorted, row k holds label k.
  for (uint32_t k = 0; k < count; ++k)
    if (rows[k].null[0] || rows[k].text != label_text(k))
      return "row " + std::to_string(k) + " holds " + rows[k].text;
  return std::string();
}

// ---- The phases ---------------------------------------------------------------------------

const char kScanSql[] = "SELECT Grp, Amount, Label FROM Doc WHERE Grp < 100";
const char kGroupSql[] =
    "SELECT Grp, COUNT(*), SUM(Amount) FROM Doc GROUP BY Grp";
const char kOrderSql[] = "SELECT Label FROM Doc ORDER BY Label";

// Runs sql `rounds` times through one connection; the best time, checked by check.
template <class Check>
Result engine_phase(const std::string& path, const char* sql,
                    const std::vector<SQLSMALLINT>& columns, int rounds, Check check) {
  Result r;
  Session session(path);
  if (!session.error().empty()) {
    r.failure = session.error();
    return r;
  }
  std::vector<Row> rows;
  r.seconds = r.cpu = 1e9;
  for (int round = 0; round < rounds; ++round) {
    Round timing;
    if (!session.run(sql, columns, &rows)) {
      r.failure = session.error();
      return r;
    }
    timing.keep_best(&r.seconds, &r.cpu);
    std::string wrong = check(rows);
    if (!wrong.empty()) {
      r.failure = "wrong result: " + wrong;
      return r;
    }
  }
  r.rows = rows.size();
  r.ok = true;
  return r;
}

// The bare platform: the selection text the engine gives the platform for the scan's table
// and condition, searched, each selected note opened and its three items read.
struct BareSearch {
  QXHANDLE db;
  std::vector<Row>* rows;
  QXSTATUS failed;
};

QXSTATUS read_selected(void* context, const QXMATCHRECORD* match, const void*) {
  auto* s = static_cast<BareSearch*>(context);
  if (!(match->matchFlags & QX_SEARCH_MATCH)) return QX_NOERROR;
  QXHANDLE note = 0;
  QXSTATUS status = QxNoteOpen(s->db, match->noteId, 0, &note);
  if (status != QX_NOERROR) return s->failed = status;
  Row row;
  row.null[0] = !QxItemGetNumber(note, "Grp", &row.number[0]);
  row.null[1] = !QxItemGetNumber(note, "Amount", &row.number[1]);
  char text[64];
  uint16_t n = QxItemGetText(note, "Label", text, sizeof text);
  row.text.assign(text, n);
  row.null[2] = n == 0;
  QxNoteClose(note);
  s->rows->push_back(std::move(row));
  return QX_NOERROR;
}

std::string status_text(QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  return std::string(text) + " (" + std::to_string(s) + ")";
}

Result search_phase(const std::string& path, const Expected& e, int rounds) {
  Result r;
  QXHANDLE db = 0;
  QXSTATUS s = QxDbOpen(path.c_str(), &db);
  if (s != QX_NOERROR) {
    r.failure = "QxDbOpen: " + status_text(s);
    return r;
  }
  static const char kText[] =
      "(@@SELECT@@ Form = \"Doc\"|$Title = \"Doc\") & (Grp < 100)";
  std::vector<Row> rows;
  r.seconds = r.cpu = 1e9;
  for (int round = 0; round < rounds && r.failure.empty(); ++round) {
    rows.clear();
    Round timing;
    QXHANDLE formula = 0;
    uint16_t length = 0;
    s = QxFormulaCompile(nullptr, 0, kText, static_cast<uint16_t>(sizeof kText - 1), &formula,
                         &length, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (s != QX_NOERROR) {
      r.failure = "QxFormulaCompile: " + status_text(s);
      break;
    }
    BareSearch search{db, &rows, QX_NOERROR};
    s = QxDbSearch(db, QxMemLock(formula), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                   read_selected, &search, nullptr);
    QxMemUnlock(formula);
    QxMemFree(formula);
    if (s != QX_NOERROR) {
      r.failure = "QxDbSearch: " + status_text(search.failed ? search.failed : s);
      break;
    }
    timing.keep_best(&r.seconds, &r.cpu);
    std::string wrong = check_selection(rows, e);
    if (!wrong.empty()) r.failure = "wrong result: " + wrong;
  }
  QxDbClose(db);
  r.rows = rows.size();
  r.ok = r.failure.empty();
  return r;
}

Result build_phase(uint32_t count, const std::string& path) {
  Result r;
  QxDbDelete(path.c_str());
  std::string error;
  r.seconds = r.cpu = 1e9;
  Round timing;
  QXSTATUS s = qxdb::build_database(path, design(count), &error);
  timing.keep_best(&r.seconds, &r.cpu);
  if (s != QX_NOERROR) {
    r.failure = error;
    return r;
  }
  r.rows = count;
  r.ok = true;
  return r;
}

Result run_phase(const std::string& phase, uint32_t count, const std::string& path,
                 int rounds) {
  if (phase == "build") return build_phase(count, path);
  Expected e = expected_for(count);
  const SQLSMALLINT kNum = SQL_C_DOUBLE, kText = SQL_C_CHAR;
  if (phase == "search") return search_phase(path, e, rounds);
  if (phase == "scan")
    return engine_phase(path, kScanSql, {kNum, kNum, kText}, rounds,
                        [&](const std::vector<Row>& rows) { return check_selection(rows, e); });
  if (phase == "group")
    return engine_phase(path, kGroupSql, {kNum, kNum, kNum}, rounds,
                        [&](const std::vector<Row>& rows) { return check_groups(rows, e); });
  return engine_phase(path, kOrderSql, {kText}, rounds,
                      [&](const std::vector<Row>& rows) { return check_order(rows, count); });
}

// ---- The report -----------------------------------------------------------------------------

struct Line {
  bool ok = false;
  double seconds = 0;
  double cpu = 0;
  double mib = 0;
  uint64_t rows = 0;
  std::string failure;
};

std::map<std::string, Line> read_results(const std::string& file) {
  std::map<std::string, Line> out;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream words(text);
    std::string phase, state;
    Line l;
    words >> phase >> state >> l.seconds >> l.cpu >> l.mib >> l.rows;
    std::getline(words, l.failure);
    l.ok = state == "ok";
    if (phase.empty()) continue;
    // A phase run more than once counts with its best run (a busy machine only ever slows a
    // run down), its least processor time and its highest peak; one failed run fails it.
    auto seen = out.find(phase);
    if (seen == out.end() || (seen->second.ok && !l.ok)) {
      out[phase] = l;
    } else if (seen->second.ok) {
      Line& best = seen->second;
      best.cpu = std::min(best.cpu, l.cpu);
      best.mib = std::max(best.mib, l.mib);
      if (l.seconds < best.seconds) best.seconds = l.seconds;
    }
  }
  return out;
}

const char* const kTitles[][2] = {
    {"build", "build (qxdb, scratch writes)"},
    {"search", "bare platform search (10%)"},
    {"scan", "scan, pushed condition (10%)"},
    {"group", "GROUP BY into 1000 groups"},
    {"order", "ORDER BY of every row"},
};

void report(uint32_t count, const std::string& dir) {
  std::map<std::string, Line> lines = read_results(results_for(count, dir));
  std::printf("documents %u\n", static_cast<unsigned>(count));
  for (const auto& t : kTitles) {
    auto l = lines.find(t[0]);
    if (l == lines.end()) {
      std::printf("  %-30s (not run)\n", t[1]);
    } else if (!l->second.ok) {
      std::printf("  %-30s FAILED:%s\n", t[1], l->second.failure.c_str());
    } else {
      std::printf("  %-30s %9.4f s  (cpu %.4f s)  peak %7.1f MiB  (%llu rows)\n", t[1],
                  l->second.seconds, l->second.cpu, l->second.mib,
                  static_cast<unsigned long long>(l->second.rows));
    }
  }
  auto ratio = [&](const char* a, const char* b, double target, const char* what) {
    auto x = lines.find(a), y = lines.find(b);
    if (x == lines.end() || y == lines.end() || !x->second.ok || !y->second.ok ||
        y->second.seconds <= 0) {
      std::printf("  %-34s     -     (target %.1fx)\n", what, target);
      return;
    }
    double r = x->second.seconds / y->second.seconds;
    double cpu = y->second.cpu > 0 ? x->second.cpu / y->second.cpu : 0;
    std::printf("  %-34s %6.2fx   (target %.1fx: %s; cpu %.2fx)\n", what, r, target,
                r <= target ? "met" : "MISSED", cpu);
  };
  ratio("scan", "search", 1.3, "scan / bare search");
  ratio("group", "scan", 5.0, "GROUP BY / scan");
  ratio("order", "scan", 5.0, "ORDER BY / scan");
}

const char* const kPhases[] = {"build", "scan", "search", "group", "order", "report"};

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> sizes;
  std::string dir = ".";
  std::string phase;
  int rounds = 0;  // 0: chosen by the size
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--phase") == 0 && i + 1 < argc) {
      phase = argv[++i];
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
      if (rounds < 1) rounds = -1;
    } else {
      long n = std::strtol(argv[i], nullptr, 10);
      if (n < static_cast<long>(kGroups) || n > 10000000) {
        sizes.clear();
        break;
      }
      sizes.push_back(static_cast<uint32_t>(n));
    }
  }
  bool known = std::find_if(std::begin(kPhases), std::end(kPhases), [&](const char* p) {
                 return phase == p;
               }) != std::end(kPhases);
  if (!known || sizes.empty() || rounds < 0) {
    std::fprintf(stderr,
                 "usage: query_bench [--dir D] [--rounds R] "
                 "--phase build|scan|search|group|order|report documents ...\n"
                 "  (documents: at least %u, one per group)\n",
                 static_cast<unsigned>(kGroups));
    return 2;
  }
  if (phase == "report") {
    for (uint32_t n : sizes) report(n, dir);
    return 0;
  }
  if (InitQuillexForProcess() != 0) {
    std::fprintf(stderr, "query_bench: the platform library did not start\n");
    return 1;
  }
  int status = 0;
  for (uint32_t n : sizes) {
    const int phaseRounds = rounds ? rounds : std::max(5, static_cast<int>(500000 / n));
    Result r = run_phase(phase, n, path_for(n, dir), phaseRounds);
    double mib = peak_memory_mib();
    if (r.ok)
      std::printf("query_bench %u %-6s %9.4f s  (cpu %.4f s)  peak %7.1f MiB  (%llu rows)\n",
                  static_cast<unsigned>(n), phase.c_str(), r.seconds, r.cpu, mib,
                  static_cast<unsigned long long>(r.rows));
    else
      std::printf("query_bench %u %-6s FAILED: %s\n", static_cast<unsigned>(n), phase.c_str(),
                  r.failure.c_str());
    std::fflush(stdout);
    std::ofstream out(results_for(n, dir), phase == "build" ? std::ios::trunc : std::ios::app);
    std::string failure = r.failure;
    std::replace(failure.begin(), failure.end(), '\n', ' ');
    out << phase << ' ' << (r.ok ? "ok" : "failed") << ' ' << r.seconds << ' ' << r.cpu << ' '
        << mib << ' ' << r.rows << ' ' << failure << '\n';
    if (!r.ok) status = 1;
  }
  TermQuillexForProcess();
  return status;
}
