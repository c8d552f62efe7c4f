// The store across processes: a second process is kept out of an open database, and a
// writer killed at random moments loses none of the notes whose saves had returned.
//
// The child processes are this test program again, started with QXSTORE_CHILD set; the
// static object below runs the child's part before any test starts.
#include <chrono>
#include <random>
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

int run_child(const std::string& mode) {
  if (QxInitProcess(0, nullptr) != QX_NOERROR) return kOtherFailure;
  const char* db_path = std::getenv(kPathVariable);
  QXHANDLE db = 0;
  QXSTATUS s = db_path ? QxDbOpen(db_path, &db) : QXERR_INVALID_ARG;
  if (mode == "open")
    return masked(s) == QXERR_DB_LOCKED ? kSawLocked : s ? kOtherFailure : kOpened;
  if (mode != "write" || s) return kOtherFailure;
  const char* ack = std::getenv(kAckVariable);
  std::mt19937 random(static_cast<unsigned>(process_id()));
  for (int i = 0; i < 200000; ++i) {
    QXHANDLE note = 0;
    if (QxNoteCreate(db, &note)) return kOtherFailure;
    std::string subject = "n" + std::to_string(process_id()) + "-" + std::to_string(i);
    std::string filler(random() % 20000, static_cast<char>('a' + i % 26));
    QxItemSetText(note, "Subject", subject.c_str(), QX_TEXT_TO_TERMINATOR);
    QxItemSetText(note, "Filler", filler.data(), static_cast<uint16_t>(filler.size()));
    if (QxNoteUpdate(note, 0) == QX_NOERROR) {
      uint32_t id = 0;
      QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
      append_ack(ack,
                 std::to_string(id) + " " + subject + " " + std::to_string(filler.size()) + "\n");
    }
    QxNoteClose(note);
  }
  return kOpened;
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
  uint32_t id;
  std::string subject;
  std::size_t filler;
};

// Complete lines only: the last one may have been cut by the kill.
std::vector<Ack> read_acks(const fs::path& p) {
  std::vector<Ack> out;
  std::string text = read_file(p);
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::istringstream line(text.substr(start, nl - start));
    Ack a;
    if (line >> a.id >> a.subject >> a.filler) out.push_back(a);
  }
  return out;
}

using Processes = StoreTest;

TEST_F(Processes, SecondProcessIsKeptOutWithAClearStatus) {
  QXHANDLE db = create_open(path("shared.qxd"));
  Child locked("open", path("shared.qxd"), "");
  ASSERT_TRUE(locked.started());
  EXPECT_EQ(locked.wait(), kSawLocked);
  char text[256];
  QxGetStatusText(QXERR_DB_LOCKED, text, sizeof text);
  EXPECT_STRNE(text, "");
  QxDbClose(db);
  Child free_again("open", path("shared.qxd"), "");
  ASSERT_TRUE(free_again.started());
  EXPECT_EQ(free_again.wait(), kOpened);
}

TEST_F(Processes, KilledWriterLosesNoSavedNote) {
  QXHANDLE db = create_open(path("crash.qxd"));
  QxDbClose(db);
#if defined(_WIN32)
  const int rounds = 3;  // each start under wine costs about a second
#else
  const int rounds = 8;
#endif
  std::mt19937 random(std::random_device{}());
  fs::path ack = dir_ / "ack.txt";
  std::size_t acked_before = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child writer("write", path("crash.qxd"), ack.string());
    ASSERT_TRUE(writer.started());
    // Wait for the child to be writing, then kill it at a random moment.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (read_acks(ack).size() <= acked_before && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 40000));
    writer.kill();

    std::vector<Ack> acks = read_acks(ack);
    ASSERT_GT(acks.size(), acked_before) << "the writer never saved a note";
    acked_before = acks.size();
    ASSERT_EQ(QxDbOpen(path("crash.qxd").c_str(), &db), QX_NOERROR);
    for (const Ack& a : acks) {
      QXHANDLE note = 0;
      ASSERT_EQ(QxNoteOpen(db, a.id, 0, &note), QX_NOERROR) << a.subject;
      char subject[64];
      QxItemGetText(note, "Subject", subject, sizeof subject);
      EXPECT_EQ(subject, a.subject);
      EXPECT_EQ(item_data(note, "Filler").size(), a.filler);
      QxNoteClose(note);
    }
    QxDbClose(db);
  }
}

}  // namespace
}  // namespace storetest
