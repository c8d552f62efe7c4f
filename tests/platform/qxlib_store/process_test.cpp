// The store across processes: a second process is kept out of an open database (also once
// a compaction has put a new file in its place), and a writer killed at random moments,
// inside compactions too, loses none of the notes whose saves had returned.
//
// The child processes are this test program again, started with QXSTORE_CHILD set; the
// static object below runs the child's part before any test starts.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "tests/platform/qxlib_store/store_fixture.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace storetest {
namespace {

const char kChildVariable[] = "QXSTORE_CHILD";
const char kPathVariable[] = "QXSTORE_DB";
const char kAckVariable[] = "QXSTORE_ACK";

enum ChildExit { kSawLocked = 0, kOpened = 1, kOtherFailure = 2 };

// Appends with one system call, so what the call wrote survives the process being killed.
void append_ack(const std::string& path, const std::string& line) {
#if defined(_WIN32)
  int fd = _open(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0666);
  if (fd < 0) return;
  _write(fd, line.data(), static_cast<unsigned>(line.size()));
  _close(fd);
#else
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
#endif
}

// Acknowledgement lines: "c id subject filler-length" a note saved, "u id seq" a rewrite of
// a note with its Seq item, "D id" before and "d id" after a delete, "k" before and "K"
// after a compaction.
std::string line(std::initializer_list<std::string> parts) {
  std::string l;
  for (const std::string& p : parts) l += (l.empty() ? "" : " ") + p;
  return l + "\n";
}

// A note with a Subject and a Filler of the given length; its id, 0 when the save failed.
uint32_t save_note(QXHANDLE note, const std::string& subject, std::size_t filler, char fill) {
  std::string f(filler, fill);
  QxItemSetText(note, "Subject", subject.c_str(), QX_TEXT_TO_TERMINATOR);
  QxItemSetText(note, "Filler", f.data(), static_cast<uint16_t>(f.size()));
  uint32_t id = 0;
  if (QxNoteUpdate(note, 0) == QX_NOERROR) QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  return id;
}

// Saves notes that stay; with churn, also rewrites and deletes others, so that dead records
// pile up, and compacts every fourth round.
int run_writer(QXHANDLE db, const std::string& ack, bool churn) {
  std::mt19937 random(static_cast<unsigned>(process_id()));
  uint32_t rewritten = 0;
  double seq = 0;
  for (int i = 0; i < 200000; ++i) {
    QXHANDLE note = 0;
    if (QxNoteCreate(db, &note)) return kOtherFailure;
    std::string subject = "n" + std::to_string(process_id()) + "-" + std::to_string(i);
    std::size_t filler = random() % 20000;
    if (uint32_t id = save_note(note, subject, filler, static_cast<char>('a' + i % 26)))
      append_ack(ack, line({"c", std::to_string(id), subject, std::to_string(filler)}));
    QxNoteClose(note);
    if (!churn) continue;

    if (rewritten == 0) {
      if (QxNoteCreate(db, &note)) return kOtherFailure;
    } else if (QxNoteOpen(db, rewritten, 0, &note)) {
      return kOtherFailure;
    }
    ++seq;
    QxItemSetNumber(note, "Seq", &seq);
    if (uint32_t id = save_note(note, "churn", 20000, 'z')) {
      rewritten = id;
      append_ack(ack, line({"u", std::to_string(id), std::to_string(static_cast<int>(seq))}));
    }
    QxNoteClose(note);
    if (i % 3 == 2 && rewritten) {
      append_ack(ack, line({"D", std::to_string(rewritten)}));
      if (QxNoteDelete(db, rewritten, 0) == QX_NOERROR)
        append_ack(ack, line({"d", std::to_string(rewritten)}));
      rewritten = 0;
    }
    if (i % 4 == 3) {
      append_ack(ack, "k\n");
      if (QxDbCompact(db) == QX_NOERROR) append_ack(ack, "K\n");
    }
  }
  return kOpened;
}

int run_child(const std::string& mode) {
  if (QxInitProcess(0, nullptr) != QX_NOERROR) return kOtherFailure;
  const char* db_path = std::getenv(kPathVariable);
  QXHANDLE db = 0;
  QXSTATUS s = db_path ? QxDbOpen(db_path, &db) : QXERR_INVALID_ARG;
  if (mode == "open")
    return masked(s) == QXERR_DB_LOCKED ? kSawLocked : s ? kOtherFailure : kOpened;
  const char* ack = std::getenv(kAckVariable);
  if ((mode != "write" && mode != "churn") || s || !ack) return kOtherFailure;
  return run_writer(db, ack, mode == "churn");
}

struct ChildMode {
  ChildMode() {
    const char* mode = std::getenv(kChildVariable);
    if (mode && *mode) std::_Exit(run_child(mode));
  }
} g_child_mode;

std::string self_path() {
#if defined(_WIN32)
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
#else
  return fs::read_symlink("/proc/self/exe").string();
#endif
}

class Child {
 public:
  Child(const std::string& mode, const std::string& db, const std::string& ack) {
    set_env(kChildVariable, mode.c_str());
    set_env(kPathVariable, db.c_str());
    set_env(kAckVariable, ack.c_str());
    std::string exe = self_path();
#if defined(_WIN32)
    std::string cmd = "\"" + exe + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    started_ = CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi) != 0;
    if (started_) {
      CloseHandle(pi.hThread);
      process_ = pi.hProcess;
    }
#else
    char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    started_ = posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv, environ) == 0;
#endif
    set_env(kChildVariable, "");
  }
  bool started() const { return started_; }
  int wait() {
#if defined(_WIN32)
    WaitForSingleObject(process_, INFINITE);
    DWORD code = 99;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    return static_cast<int>(code);
#else
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
#endif
  }
  void kill() {
#if defined(_WIN32)
    TerminateProcess(process_, 99);
#else
    ::kill(pid_, SIGKILL);
#endif
    wait();
  }

 private:
  bool started_ = false;
#if defined(_WIN32)
  HANDLE process_ = nullptr;
#else
  pid_t pid_ = 0;
#endif
};

struct Ack {
  std::string kind;
  uint32_t id = 0;
  std::string subject;
  std::size_t number = 0;  // filler length, or Seq
};

// Complete lines only: the last one may have been cut by the kill.
std::vector<Ack> read_acks(const fs::path& p) {
  std::vector<Ack> out;
  std::string text = read_file(p);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::istringstream in(text.substr(start, nl - start));
    Ack a;
    in >> a.kind;
    if (a.kind == "c") in >> a.id >> a.subject >> a.number;
    else if (a.kind == "u") in >> a.id >> a.number;
    else if (a.kind == "D" || a.kind == "d") in >> a.id;
    if (in) out.push_back(a);
  }
  return out;
}

std::size_t count_kind(const std::vector<Ack>& acks, const char* kind) {
  return static_cast<std::size_t>(
      std::count_if(acks.begin(), acks.end(), [&](const Ack& a) { return a.kind == kind; }));
}

// Every acknowledged write is in the database: saved notes with their items, a rewritten
// note at its last acknowledged Seq or the one after (saved, not yet acknowledged), deleted
// notes gone; a note whose delete had begun may be either.
void check_acknowledged(QXHANDLE db, const std::vector<Ack>& acks) {
  std::map<uint32_t, std::size_t> last_seq;
  std::set<uint32_t> deleting, deleted;
  for (const Ack& a : acks) {
    if (a.kind == "u") last_seq[a.id] = a.number;
    if (a.kind == "D") deleting.insert(a.id);
    if (a.kind == "d") deleted.insert(a.id);
  }
  for (const Ack& a : acks) {
    if (a.kind != "c") continue;
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, a.id, 0, &note), QX_NOERROR) << a.subject;
    char subject[64];
    QxItemGetText(note, "Subject", subject, sizeof subject);
    EXPECT_EQ(subject, a.subject);
    EXPECT_EQ(item_data(note, "Filler").size(), a.number);
    QxNoteClose(note);
  }
  for (const auto& e : last_seq) {
    QXHANDLE note = 0;
    QXSTATUS s = QxNoteOpen(db, e.first, 0, &note);
    if (deleted.count(e.first) || (deleting.count(e.first) && s)) {
      EXPECT_EQ(masked(s), QXERR_NOTE_DELETED) << "note " << e.first;
      continue;
    }
    ASSERT_EQ(s, QX_NOERROR) << "note " << e.first;
    double seq = 0;
    EXPECT_TRUE(QxItemGetNumber(note, "Seq", &seq));
    EXPECT_TRUE(seq == e.second || seq == e.second + 1)
        << "note " << e.first << " at " << seq << ", acknowledged " << e.second;
    EXPECT_EQ(item_data(note, "Filler").size(), 20000u);
    QxNoteClose(note);
  }
}

using Processes = StoreTest;

// Rounds of a crash test: each start under wine costs about a second.
constexpr int kWineOr(int wine, int native) {
#if defined(_WIN32)
  return (void)native, wine;
#else
  return (void)wine, native;
#endif
}

TEST_F(Processes, SecondProcessIsKeptOutWithAClearStatus) {
  QXHANDLE db = create_open(path("shared.qxd"));
  Child locked("open", path("shared.qxd"), "");
  ASSERT_TRUE(locked.started());
  EXPECT_EQ(locked.wait(), kSawLocked);
  char text[256];
  QxGetStatusText(QXERR_DB_LOCKED, text, sizeof text);
  EXPECT_STRNE(text, "");
  // A compaction puts a new file in the old one's place: the lock goes with it.
  uint32_t id = add_document(db, "old image");
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
  std::uintmax_t before = fs::file_size(path("shared.qxd"));
  ASSERT_EQ(QxDbCompact(db), QX_NOERROR);
  ASSERT_LT(fs::file_size(path("shared.qxd")), before);
  Child still_locked("open", path("shared.qxd"), "");
  ASSERT_TRUE(still_locked.started());
  EXPECT_EQ(still_locked.wait(), kSawLocked);
  add_document(db, "written after the compaction");
  QxDbClose(db);
  Child free_again("open", path("shared.qxd"), "");
  ASSERT_TRUE(free_again.started());
  EXPECT_EQ(free_again.wait(), kOpened);
}

// Starts a writer in the given mode, round after round, kills it at a random moment and
// checks every acknowledged write after reopening. With compact_rounds, every other round
// the kill falls just after a compaction began.
void kill_and_check(const std::string& db_path, const fs::path& ack, const char* mode,
                    int rounds, bool compact_rounds) {
  QXHANDLE db = 0;
  std::mt19937 random(std::random_device{}());
  std::size_t acked_before = 0, in_compaction = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Ack> acks = read_acks(ack);
    std::size_t compactions_before = count_kind(acks, "k");
    Child writer(mode, db_path, ack.string());
    ASSERT_TRUE(writer.started());
    // Wait for the child to be writing (or compacting), then kill it at a random moment.
    bool at_compaction = compact_rounds && round % 2 == 1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      acks = read_acks(ack);
      if (at_compaction ? count_kind(acks, "k") > compactions_before
                        : acks.size() > acked_before)
        break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(
        std::chrono::microseconds(random() % (at_compaction ? 3000 : 40000)));
    writer.kill();

    acks = read_acks(ack);
    ASSERT_GT(acks.size(), acked_before) << "the writer never saved a note";
    acked_before = acks.size();
    if (acks.back().kind == "k") ++in_compaction;
    ASSERT_EQ(QxDbOpen(db_path.c_str(), &db), QX_NOERROR);
    EXPECT_FALSE(fs::exists(db_path + ".compact")) << "a killed compaction's file was left";
    check_acknowledged(db, acks);
    QxDbClose(db);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (compact_rounds) std::cout << "kills inside a compaction: " << in_compaction << "\n";
}

TEST_F(Processes, KilledWriterLosesNoSavedNote) {
  QxDbClose(create_open(path("crash.qxd")));
  kill_and_check(path("crash.qxd"), dir_ / "ack.txt", "write", kWineOr(3, 8), false);
}

// Rewrites, deletes and compactions, killed anywhere, in a compaction above all: what was
// acknowledged stays, and the next open neither trips over nor keeps the half-written file.
TEST_F(Processes, KilledCompactionLosesNoAcknowledgedWrite) {
  QxDbClose(create_open(path("churn.qxd")));
  kill_and_check(path("churn.qxd"), dir_ / "ack.txt", "churn", kWineOr(4, 10), true);
}

}  // namespace
}  // namespace storetest
