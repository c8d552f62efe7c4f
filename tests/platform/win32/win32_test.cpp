// The POSIX Win32 layer: locks and waits, threads, modules, string tables and the locale.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "winapi.h"
#include "winapi_posix.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests the Win32 calls that the POSIX layer provides, group by group: locks and waits, threads,
// handles, string tables, modules and the locale. Ownership and the last error belong to a thread,
// so many tests run a step through this helper, which starts a thread and joins it before
// returning. The join keeps captured references valid and also ends the thread, which the test for
// abandoned mutexes relies on. Tests of error codes first set the last error to 0, so that an old
// code cannot pass for a new one.
template <class F>
void OnOtherThread(F body) {
  std::thread(body).join();
}

// GetProcAddress's result as the symbol's real type (through the type GCC lets match any).
template <class Function>
Function As(FARPROC address) {
  // Nothing checks the signature, so the caller has to name the symbol's true type.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)(void)>(address));
}

// ---- critical sections -------------------------------------------------------------------------

TEST(CriticalSection, IsRecursiveForItsOwnerAndClosedToOthers) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  // Tells whether a second thread can enter. It leaves again at once, so asking does not change
  // the state of the section.
  auto otherThreadGetsIn = [&] {
    BOOL got = FALSE;
    OnOtherThread([&] {
      got = TryEnterCriticalSection(&section);
      if (got) LeaveCriticalSection(&section);
    });
    return got;
  };
  EnterCriticalSection(&section);
  // The second entry by the same thread. Two leaves have to follow before another thread gets in.
  EXPECT_TRUE(TryEnterCriticalSection(&section));
  EXPECT_FALSE(otherThreadGetsIn());
  LeaveCriticalSection(&section);
  EXPECT_FALSE(otherThreadGetsIn()) << "entered twice, left once: still held";
  LeaveCriticalSection(&section);
  EXPECT_TRUE(otherThreadGetsIn());
  DeleteCriticalSection(&section);
}

TEST(CriticalSection, ExcludesOtherThreads) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  const int kThreads = 4, kRounds = 20000;
  // A plain long on purpose: if two threads were inside together, one would overwrite the other's
  // step and the sum would fall short of 80000.
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section);
        long seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // widen the window a race would need
        counter = seen + 1;
        LeaveCriticalSection(&section);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  DeleteCriticalSection(&section);
}

// A null section is ignored, and trying to enter it reports failure.
TEST(CriticalSection, NullSectionDoesNotCrash) {
  InitializeCriticalSection(nullptr);
  EnterCriticalSection(nullptr);
  LeaveCriticalSection(nullptr);
  DeleteCriticalSection(nullptr);
  EXPECT_FALSE(TryEnterCriticalSection(nullptr));
}

// ---- mutexes -----------------------------------------------------------------------------------

TEST(Mutex, OwnerReentersAndReleasesAsOftenAsItWaited) {
  // TRUE makes the creating thread the owner at once, which counts as the first acquisition. The
  // wait below is the second, so two releases are needed.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT); });
  EXPECT_TRUE(ReleaseMutex(mutex));
  OnOtherThread([&] {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    // Released before the thread ends; otherwise the mutex would be abandoned instead of free.
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(mutex)) << "released more often than taken";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_TRUE(CloseHandle(mutex));
}

TEST(Mutex, OnlyTheOwnerMayRelease) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  OnOtherThread([&] {
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  });
  // Succeeds only if the refused release on the other thread took nothing from the owner.
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

TEST(Mutex, TimedWaitRunsOutWhileAnotherThreadOwnsIt) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(mutex, nullptr);
  OnOtherThread([&] {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex, 150), WAIT_TIMEOUT);
    // Only the lower bound is checked, as a busy machine may wake the thread much later.
    EXPECT_GE(Clock::now() - start, 150ms);
  });
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST(Mutex, WaitSucceedsOnceTheOwnerReleases) {
  // Covers the wait without a limit and the wait with one. The minute is far longer than the owner
  // holds the mutex, so running out of time means that the release was missed.
  for (DWORD timeout : {INFINITE, DWORD{60000}}) {
    SCOPED_TRACE(timeout);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    // Tells the main thread that the mutex is taken. Without it the main thread could get there
    // first and never meet an owner.
    std::atomic<bool> owned{false};
    std::thread owner([&] {
      EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
      owned = true;
      // Holds the mutex long enough for the main thread to be waiting, in the usual case, when it
      // is released.
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(ReleaseMutex(mutex));
    });
    while (!owned) std::this_thread::yield();
    EXPECT_EQ(WaitForSingleObject(mutex, timeout), WAIT_OBJECT_0);
    owner.join();
    EXPECT_TRUE(ReleaseMutex(mutex)) << "the waiter owns it now";
    CloseHandle(mutex);
  }
}

TEST(Mutex, IsAbandonedWhenItsOwnerThreadEnds) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  // The thread ends while it still owns the mutex.
  OnOtherThread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex)) << "an abandoned mutex passes to its next waiter";
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// ---- semaphores --------------------------------------------------------------------------------

TEST(Semaphore, CountsDownAndRefusesPostsPastItsMaximum) {
  // Starts at 1 with a maximum of 2. After one wait the count is 0, so posting 2 fills it and
  // reports 0 as the previous count; one more would make 3 and is refused.
  HANDLE semaphore = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  SetLastError(0);
  // A post of 0 is a bad argument, which has an error code of its own.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The refused posts changed nothing: exactly two waits succeed.
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
  CloseHandle(semaphore);
}

TEST(Semaphore, ReleaseWakesAWaiter) {
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  ASSERT_NE(semaphore, nullptr);
  // Starts as a failure, so a wait that never stored its result cannot pass.
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(semaphore, INFINITE); });
  // Gives the waiter time to block first. If it is late, it finds the count at 1 and the test
  // still passes, only without a wake-up.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, nullptr));
  // result is a plain variable, so it may be read only after the join.
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  CloseHandle(semaphore);
}

// ---- threads -----------------------------------------------------------------------------------

struct Job {
  HANDLE go = nullptr;    // the thread waits for this semaphore first
  HANDLE done = nullptr;  // and posts this one last, if set
  HANDLE mutex = nullptr;  // and takes this one without releasing it, if set
  // Written by the thread without a lock; read it only after waiting for the thread.
  DWORD seenId = 0;
};

// The steps run in a fixed order: wait for go, note the thread id, take the mutex, post done. The
// mutex is still held on return, so that it ends up abandoned. Null handles skip their step, which
// lets each test pick what it needs.
DWORD WINAPI RunJob(LPVOID parameter) {
  auto* job = static_cast<Job*>(parameter);
  if (job->go) WaitForSingleObject(job->go, INFINITE);
  job->seenId = GetCurrentThreadId();
  if (job->mutex) WaitForSingleObject(job->mutex, INFINITE);
  if (job->done) ReleaseSemaphore(job->done, 1, nullptr);
  // An exit code that cannot be mistaken for 0 or for STILL_ACTIVE.
  return 42;
}

TEST(Thread, WaitEndsWithTheRoutineAndKeepsItsExitCode) {
  // 0 asks for the default size, and 1 byte is less than any thread could run on, so the layer has
  // to cope with it instead of failing.
  for (SIZE_T stackSize : {SIZE_T{0}, SIZE_T{1}, SIZE_T{512 * 1024}}) {
    SCOPED_TRACE(stackSize);
    Job job;
    // Holds the thread back, so that the checks for a running thread below do not depend on
    // timing.
    job.go = CreateSemaphoreA(nullptr, 0, 1, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, stackSize, RunJob, &job, 0, &id);
    ASSERT_NE(thread, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A timeout here shows that the wait does not end before the routine does.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    ReleaseSemaphore(job.go, 1, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The id given to the creator is the one the thread sees for itself. Safe to read, since the
    // wait for the thread has succeeded.
    EXPECT_EQ(job.seenId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_TRUE(CloseHandle(thread));
    CloseHandle(job.go);
  }
}

TEST(Thread, RunsOnAfterItsHandleIsClosed) {
  Job job;
  job.go = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  job.done = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Closed while the thread still waits for go, so everything it does afterwards happens without a
  // handle.
  EXPECT_TRUE(CloseHandle(thread));
  ReleaseSemaphore(job.go, 1, nullptr);
  // The thread cannot be waited for any more, so its last post stands for its end.
  EXPECT_EQ(WaitForSingleObject(job.done, 60000), WAIT_OBJECT_0);
  CloseHandle(job.go);
  CloseHandle(job.done);
}

TEST(Thread, ItsMutexesAreFreeOnceItHasEnded) {
  Job job;
  job.mutex = CreateMutexA(nullptr, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Once the thread is signalled, its mutex has to be given up already: the next wait has a
  // timeout of 0 and gets no second chance.
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(job.mutex, 0), WAIT_ABANDONED);
  ReleaseMutex(job.mutex);
  CloseHandle(job.mutex);
  CloseHandle(thread);
}

// ---- handles and errors ------------------------------------------------------------------------

TEST(KernelObjects, CreationRefusesBadArguments) {
  struct Case {
    const char* what;
    std::function<HANDLE()> create;
  };
  // The suspended case passes a null parameter, which RunJob would read through, so no thread may
  // start.
  const Case cases[] = {
      {"named mutex", [] { return CreateMutexA(nullptr, FALSE, "shared"); }},
      {"named semaphore", [] { return CreateSemaphoreA(nullptr, 0, 1, "shared"); }},
      {"maximum 0", [] { return CreateSemaphoreA(nullptr, 0, 0, nullptr); }},
      {"negative count", [] { return CreateSemaphoreA(nullptr, -1, 1, nullptr); }},
      {"count over maximum", [] { return CreateSemaphoreA(nullptr, 2, 1, nullptr); }},
      {"no start routine", [] { return CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr); }},
      {"suspended thread", [] { return CreateThread(nullptr, 0, RunJob, nullptr, 0x4, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.create(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
}

TEST(KernelObjects, UnknownHandlesFailCleanly) {
  // Closed at once, to serve as a handle that was valid earlier. No other object is created in
  // this test, so its value cannot come into use again.
  HANDLE closed = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(closed));
  int local = 0;
  // Null, the special invalid value, a closed handle, the address of a local variable and a
  // made-up number. The last points to nothing useful, so a handle has to be recognised before
  // anything is read through it.
  const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, closed, &local,
                        reinterpret_cast<HANDLE>(uintptr_t{0x12345677})};
  // Each entry is true when its call refuses the handle. Five handles and five calls give 25
  // combinations.
  const std::function<bool(HANDLE)> calls[] = {
      [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_FAILED; },
      [](HANDLE h) { return !ReleaseMutex(h); },
      [](HANDLE h) { return !ReleaseSemaphore(h, 1, nullptr); },
      [](HANDLE h) {
        DWORD code;
        return !GetExitCodeThread(h, &code);
      },
      [](HANDLE h) { return !CloseHandle(h); },
  };
  for (HANDLE handle : bad) {
    for (size_t call = 0; call < std::size(calls); ++call) {
      SCOPED_TRACE(testing::Message() << "handle " << handle << ", call " << call);
      SetLastError(0);
      EXPECT_TRUE(calls[call](handle));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
  }
}

TEST(KernelObjects, AHandleOfAnotherKindIsRefused) {
  // Owned from the start, so that the ReleaseMutex near the end can succeed and show that the
  // refused calls left the mutex as it was.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
  HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  DWORD code;
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(semaphore));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(mutex, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(mutex, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
  CloseHandle(semaphore);
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  OnOtherThread([] {
    // A new thread starts with 0, not with the 5 of the thread that created it.
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  });
  EXPECT_EQ(GetLastError(), 5u);
}

// ---- string tables -----------------------------------------------------------------------------

// Stand-ins for module handles: string tables only key on them.
int g_moduleA, g_moduleB;
const HMODULE kModuleA = &g_moduleA;
const HMODULE kModuleB = &g_moduleB;

// Both tables have id 1 with different texts, while 2 and 3 are each in only one of them, so a
// lookup in the wrong table is noticed.
const Win32StringEntry kTableA[] = {{1, "Hello"}, {2, "a two"}, {40, "forty"}};
const Win32StringEntry kTableB[] = {{1, "b one"}, {3, "b three"}};

class StringTable : public testing::Test {
 protected:
  // Runs after tests that registered just one table or none, so unregistering a module without a
  // table has to be harmless.
  void TearDown() override {
    Win32UnregisterStringTable(kModuleA);
    Win32UnregisterStringTable(kModuleB);
  }
  static std::string Load(HMODULE module, UINT id) {
    char buffer[64];
    int length = LoadStringA(module, id, buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, length) : std::string("<none>");
  }
};

TEST_F(StringTable, CutsToTheBufferAndTerminates) {
  Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
  struct Case {
    int bufferMax;
    const char* text;
  };
  // bufferMax counts the terminator: of "Hello", a size of 5 leaves "Hell" and 6 holds it all.
  const Case cases[] = {{1, ""}, {2, "H"}, {5, "Hell"}, {6, "Hello"}, {64, "Hello"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bufferMax);
    // 16 bytes larger than the largest bufferMax, so that even the last case has bytes behind it
    // to check.
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(LoadStringA(kModuleA, 1, buffer, c.bufferMax), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buffer, c.text);
    for (size_t i = static_cast<size_t>(c.bufferMax); i < sizeof buffer; ++i)
      ASSERT_EQ(buffer[i], '#') << "written past bufferMax at " << i;
  }
}

TEST_F(StringTable, UnknownIdOrModuleGivesAnEmptyString) {
  Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
  // An id between two listed ones, the id 0, and a module that has no table.
  const std::pair<HMODULE, UINT> missing[] = {{kModuleA, 3}, {kModuleA, 0}, {kModuleB, 1}};
  for (auto [module, id] : missing) {
    SCOPED_TRACE(id);
    // Old contents, which a failed lookup has to replace with an empty string.
    char buffer[8] = "junk";
    SetLastError(0);
    EXPECT_EQ(LoadStringA(module, id, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  }
}

TEST_F(StringTable, CallsWithoutABufferWriteNothing) {
  // The id exists, so only the missing buffer or the size can be the reason for the 0. With no
  // room even for a terminator, nothing is written.
  Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
  char buffer[8] = "junk";
  EXPECT_EQ(LoadStringA(kModuleA, 1, nullptr, 8), 0);
  EXPECT_EQ(LoadStringA(kModuleA, 1, buffer, 0), 0);
  EXPECT_EQ(LoadStringA(kModuleA, 1, buffer, -1), 0);
  EXPECT_STREQ(buffer, "junk");
}

TEST_F(StringTable, ModulesKeepTheirOwnTexts) {
  Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
  Win32RegisterStringTable(kModuleB, kTableB, std::size(kTableB));
  EXPECT_EQ(Load(kModuleA, 1), "Hello");
  EXPECT_EQ(Load(kModuleB, 1), "b one");
  EXPECT_EQ(Load(kModuleA, 3), "<none>");
  EXPECT_EQ(Load(kModuleB, 2), "<none>");
  Win32UnregisterStringTable(kModuleA);
  EXPECT_EQ(Load(kModuleA, 1), "<none>");
  EXPECT_EQ(Load(kModuleB, 1), "b one");
  // Registering again replaces the module's table.
  Win32RegisterStringTable(kModuleB, kTableA, std::size(kTableA));
  EXPECT_EQ(Load(kModuleB, 1), "Hello");
  // Id 3 was only in the old table: registering replaces the table as a whole and does not merge
  // the two.
  EXPECT_EQ(Load(kModuleB, 3), "<none>");
}

TEST_F(StringTable, FindsEveryIdOfAnUnsortedTable) {
  // A binary search on this order as it stands would miss entries. The ids 15 and 31 below are
  // absent, one between listed ids and one above them all.
  static const Win32StringEntry unsorted[] = {
      {30, "thirty"}, {10, "ten"}, {20, "twenty"}, {10, "second ten"}, {5, "five"}};
  Win32RegisterStringTable(kModuleA, unsorted, std::size(unsorted));
  EXPECT_EQ(Load(kModuleA, 5), "five");
  EXPECT_EQ(Load(kModuleA, 10), "ten") << "of equal ids the first listed wins";
  EXPECT_EQ(Load(kModuleA, 20), "twenty");
  EXPECT_EQ(Load(kModuleA, 30), "thirty");
  EXPECT_EQ(Load(kModuleA, 15), "<none>");
  EXPECT_EQ(Load(kModuleA, 31), "<none>");
}

TEST_F(StringTable, NoModuleMeansTheMainProgram) {
  HMODULE main = GetModuleHandleA(nullptr);
  Win32RegisterStringTable(main, kTableB, std::size(kTableB));
  EXPECT_EQ(Load(nullptr, 3), "b three");
  Win32UnregisterStringTable(main);
  EXPECT_EQ(Load(nullptr, 3), "<none>");
}

TEST_F(StringTable, LookupsRunWhileOtherModulesRegister) {
  Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
  std::atomic<bool> stop{false};
  // Counted in an atomic and checked once at the end, so that a fault does not print a message for
  // every round of four busy threads.
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop)
        if (Load(kModuleA, 40) != "forty") ++wrong;
    });
  }
  for (int i = 0; i < 2000; ++i) {
    Win32RegisterStringTable(kModuleB, kTableB, std::size(kTableB));
    // Replaces the table that the readers are using with the same one. They must find "forty" at
    // every moment, so there may be no gap between the old table and the new.
    Win32RegisterStringTable(kModuleA, kTableA, std::size(kTableA));
    Win32UnregisterStringTable(kModuleB);
  }
  // The readers loop until they see this, so it has to come before the joins.
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(wrong, 0);
}

// ---- modules -----------------------------------------------------------------------------------

void FunctionOfTheTestProgram() {}

// The path as the kernel reports it, to compare with the layer's answer. readlink adds no
// terminator, so the string is built from the length; a failure gives an empty string.
std::string ExecutablePath() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  return length > 0 ? std::string(path, length) : std::string();
}

TEST(Module, MainProgram) {
  HMODULE main = GetModuleHandleA(nullptr);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), main);
  EXPECT_EQ(Win32ModuleFromAddress(reinterpret_cast<const void*>(&FunctionOfTheTestProgram)), main);
  // The main program's handle reaches the symbols of the libraries it was linked with.
  auto pid = As<pid_t (*)()>(GetProcAddress(main, "getpid"));
  ASSERT_NE(pid, nullptr);
  // Calling through the pointer shows that it leads to the real function, not merely to something
  // that is not null.
  EXPECT_EQ(pid(), getpid());
  char path[PATH_MAX];
  EXPECT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  EXPECT_EQ(path, ExecutablePath());
  EXPECT_GT(GetModuleFileNameA(main, path, sizeof path), 0u);
  EXPECT_EQ(path, ExecutablePath());
}

TEST(Module, LoadedLibraryAndItsSymbols) {
  HMODULE libc = GetModuleHandleA("libc.so.6");
  ASSERT_NE(libc, nullptr);
  FARPROC found = GetProcAddress(libc, "getpid");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(As<pid_t (*)()>(found)(), getpid());
  // The way back: an address inside the library leads to the same handle that the name gave.
  EXPECT_EQ(Win32ModuleFromAddress(reinterpret_cast<const void*>(found)), libc);

  struct Case {
    LPCSTR name;
    DWORD error;
  };
  // Win32 allows a small number in place of the name, an ordinal. The value 1 must not be read as
  // a string, and is reported as a symbol that was not found.
  const Case missing[] = {{"no_such_symbol_here", ERROR_PROC_NOT_FOUND},
                          {reinterpret_cast<LPCSTR>(uintptr_t{1}), ERROR_PROC_NOT_FOUND},  // ordinal
                          {nullptr, ERROR_INVALID_PARAMETER}};
  for (const Case& c : missing) {
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(libc, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Module, LoadsFindsAndUnloads) {
  // One module under three names: bare, as a file name with "lib" and ".so", and as a full path.
  // None may be found before the load, and all must give the same handle after it.
  const char* const kNames[] = {"win32_testmod", "libwin32_testmod.so", WIN32_TESTMOD_PATH};
  for (const char* name : kNames) EXPECT_EQ(GetModuleHandleA(name), nullptr) << name;

  HMODULE module = LoadLibraryA(WIN32_TESTMOD_PATH);
  ASSERT_NE(module, nullptr);
  for (const char* name : kNames) EXPECT_EQ(GetModuleHandleA(name), module) << name;
  char path[PATH_MAX];
  // The length without the terminator.
  EXPECT_EQ(GetModuleFileNameA(module, path, sizeof path), std::strlen(WIN32_TESTMOD_PATH));
  EXPECT_STREQ(path, WIN32_TESTMOD_PATH);

  using StringsOf = const Win32StringEntry* (*)(size_t*);
  auto strings = As<StringsOf>(GetProcAddress(module, "win32_testmod_strings"));
  ASSERT_NE(strings, nullptr);
  EXPECT_EQ(Win32ModuleFromAddress(reinterpret_cast<const void*>(strings)), module);
  size_t count = 0;
  const Win32StringEntry* entries = strings(&count);
  // The texts come from the module itself and are registered under its handle, so unloading has to
  // drop them too.
  Win32RegisterStringTable(module, entries, count);
  char text[32];
  EXPECT_EQ(LoadStringA(module, 7, text, sizeof text), 12);
  EXPECT_STREQ(text, "module seven");

  // Loads are counted; the lookups above took no lasting reference.
  EXPECT_EQ(LoadLibraryA(WIN32_TESTMOD_PATH), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("win32_testmod"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleA("win32_testmod"), nullptr);

  // The unloaded module's handle and string table are gone, not dangling.
  EXPECT_EQ(LoadStringA(module, 7, text, sizeof text), 0);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "win32_testmod_strings"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Module, ALibraryLearnsItsOwnHandleWhileBeingLoaded) {
  HMODULE module = LoadLibraryA(WIN32_SELFMOD_PATH);
  ASSERT_NE(module, nullptr);
  auto handle = As<HMODULE (*)()>(GetProcAddress(module, "win32_selfmod_handle"));
  ASSERT_NE(handle, nullptr);
  // The module asked for this handle in its constructor, which runs before LoadLibraryA returns.
  // The layer has to answer that early, and with the same value the caller gets later.
  EXPECT_EQ(handle(), module);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST(Module, FailuresSayWhy) {
  int local = 0;
  // An address that is no module, to see that the layer checks a handle before using it.
  HMODULE garbage = &local;
  char path[16];
  struct Case {
    const char* what;
    std::function<bool()> fails;
    DWORD error;
  };
  // Each entry is true when its call fails. The codes separate a missing argument, a module that
  // is not found and a handle that is not valid; an empty name counts as not found, a null one as
  // a bad argument.
  const Case cases[] = {
      {"load missing file", [] { return !LoadLibraryA("/nonexistent/libnothing.so"); },
       ERROR_MOD_NOT_FOUND},
      {"load no name", [] { return !LoadLibraryA(nullptr); }, ERROR_INVALID_PARAMETER},
      {"find not loaded", [] { return !GetModuleHandleA("no_such_module"); }, ERROR_MOD_NOT_FOUND},
      {"find empty name", [] { return !GetModuleHandleA(""); }, ERROR_MOD_NOT_FOUND},
      {"free garbage", [&] { return !FreeLibrary(garbage); }, ERROR_INVALID_HANDLE},
      {"free null", [] { return !FreeLibrary(nullptr); }, ERROR_INVALID_HANDLE},
      {"symbol of garbage", [&] { return !GetProcAddress(garbage, "getpid"); },
       ERROR_INVALID_HANDLE},
      {"file name of garbage", [&] { return GetModuleFileNameA(garbage, path, sizeof path) == 0; },
       ERROR_INVALID_HANDLE},
      {"module of a stack address", [&] { return !Win32ModuleFromAddress(&local); },
       ERROR_MOD_NOT_FOUND},
      {"module of null", [] { return !Win32ModuleFromAddress(nullptr); }, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Module, FileNameIsCutAndTerminatedLikeWin32) {
  const std::string full = ExecutablePath();
  // Keeps the cut path from being empty, so that it differs from the case with size 1.
  ASSERT_GT(full.size(), 2u);
  const DWORD length = static_cast<DWORD>(full.size());
  struct Case {
    DWORD size;
    DWORD result;
    std::string text;
    DWORD error;  // 0: not set
  };
  // A cut path returns the buffer size, not the length needed. With a path of 20 characters, size
  // 21 returns 20 and the whole path; size 20 also returns 20, but with 19 characters and an
  // error, so only the error tells the two apart.
  const Case cases[] = {
      {length + 1, length, full, 0},
      {length, length, full.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
      {1, 1, "", ERROR_INSUFFICIENT_BUFFER},
      {0, 0, "untouched", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The 16 extra bytes hold the marker text and leave room behind the largest size to show a
    // write past the end.
    std::vector<char> buffer(full.size() + 16, '#');
    std::strcpy(buffer.data(), "untouched");
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), c.size), c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_STREQ(buffer.data(), c.text.c_str());
    // "untouched" and its terminator fill the first 10 bytes, so the bytes behind a smaller size
    // are not all '#'.
    if (c.size > std::strlen("untouched") + 1) {
      for (size_t i = c.size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
    }
  }
}

// ---- locale ------------------------------------------------------------------------------------

class Locale : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < 2; ++i) {
      const char* value = std::getenv(kVariables[i]);
      saved_[i] = value ? std::string(value) : std::string();
      wasSet_[i] = value != nullptr;
    }
  }
  void TearDown() override {
    // An unset variable is unset again, not set to an empty string.
    for (size_t i = 0; i < 2; ++i) Set(kVariables[i], wasSet_[i] ? saved_[i].c_str() : nullptr);
  }
  // null unsets
  static void Use(const char* lcAll, const char* lang) {
    Set("LC_ALL", lcAll);
    Set("LANG", lang);
  }
  // The three-letter language name for a locale, by default the user's. The result of
  // GetLocaleInfoA counts the terminator, so success gives 4; 0 becomes "<failed>".
  static std::string Abbreviation(LCID locale = LOCALE_USER_DEFAULT) {
    char buffer[16];
    int written = GetLocaleInfoA(locale, LOCALE_SABBREVLANGNAME, buffer, sizeof buffer);
    return written > 0 ? std::string(buffer) : std::string("<failed>");
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // The order ties the names to the entries of saved_ and wasSet_ with the same index.
  static constexpr const char* kVariables[2] = {"LC_ALL", "LANG"};
  std::string saved_[2];
  // Kept apart from saved_, which is empty both for an unset variable and for an empty one.
  bool wasSet_[2] = {false, false};
};

TEST_F(Locale, AbbreviationFollowsLang) {
  struct Case {
    const char* lang;
    const char* abbreviation;
  };
  // Letter case, the encoding after the dot and the modifier after "@" make no difference. An
  // unknown language, "C", "POSIX", an empty value and an unset one all end at ENU.
  const Case cases[] = {
      {"en_US.UTF-8", "ENU"}, {"en_GB", "ENG"},      {"de_DE.UTF-8", "DEU"}, {"de_CH.utf8", "DES"},
      {"fr_FR", "FRA"},       {"fr_CA", "FRC"},      {"it_IT", "ITA"},       {"es_ES", "ESP"},
      {"ja_JP.eucJP", "JPN"}, {"nl_NL", "NLD"},      {"sv_SE", "SVE"},       {"pt_BR", "PTB"},
      {"pt_PT", "PTG"},       {"de_DE@euro", "DEU"}, {"EN_gb", "ENG"},       {"de", "DEU"},
      {"de_LU", "DEU"},  // a territory not listed: the language's first
      {"C", "ENU"},           {"POSIX", "ENU"},      {"", "ENU"},            {"xx_YY", "ENU"},
      {nullptr, "ENU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "(unset)");
    // LC_ALL is unset, so that LANG alone decides.
    Use(nullptr, c.lang);
    EXPECT_EQ(Abbreviation(), c.abbreviation);
  }
}

TEST_F(Locale, LcAllOverridesLang) {
  Use("fr_FR.UTF-8", "de_DE.UTF-8");
  EXPECT_EQ(Abbreviation(), "FRA");
  Use("", "de_DE.UTF-8");
  EXPECT_EQ(Abbreviation(), "DEU") << "an empty LC_ALL counts as unset";
  // "C" is a real setting, unlike the empty string: it overrides LANG and gives ENU, not DEU.
  Use("C", "de_DE.UTF-8");
  EXPECT_EQ(Abbreviation(), "ENU");
}

TEST_F(Locale, SystemDefaultAndExplicitLocales) {
  Use(nullptr, "de_CH.UTF-8");
  EXPECT_EQ(Abbreviation(LOCALE_SYSTEM_DEFAULT), "DES");
  // An explicit locale is answered by its number, whatever the environment says; here that is
  // still Swiss German.
  EXPECT_EQ(Abbreviation(0x0C0C), "FRC");
  EXPECT_EQ(Abbreviation(0x0409), "ENU");
  SetLastError(0);
  EXPECT_EQ(Abbreviation(0x1234), "<failed>");
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Locale, BufferSizes) {
  Use(nullptr, "sv_SE.UTF-8");
  struct Case {
    int size;
    bool nullData;
    int result;
    const char* text;  // the buffer afterwards
    DWORD error;       // 0: not set
  };
  // "SVE" takes 4 bytes with its terminator. Size 0 asks for that number, with or without a
  // buffer; 3 is one too few, and 4 fits exactly.
  const Case cases[] = {
      {0, true, 4, "####", 0},  // asks for the size
      {0, false, 4, "####", 0},
      {3, false, 0, "####", ERROR_INSUFFICIENT_BUFFER},
      {4, false, 4, "SVE", 0},
      {16, false, 4, "SVE", 0},
      {-1, false, 0, "####", ERROR_INVALID_PARAMETER},
      {4, true, 0, "####", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << (c.nullData ? ", no buffer" : ""));
    // Filled anew for each case, so that a text from an earlier one cannot pass for a result.
    char buffer[16] = "####";
    SetLastError(0);
    EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SABBREVLANGNAME, c.nullData ? nullptr : buffer,
                             c.size),
              c.result);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_STREQ(buffer, c.text);
  }
}

TEST_F(Locale, UnsupportedTypeIsRefused) {
  // The locale is a valid one and the buffer has room, so only the type can be the reason for the
  // refusal.
  Use(nullptr, "de_DE.UTF-8");
  char buffer[16] = "####";
  SetLastError(0);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x1001 /* English language name */, buffer,
                           sizeof buffer),
            0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_STREQ(buffer, "####");
}

}  // namespace
