// The handle registry, waits and the per-thread state every other part relies on.
#include <errno.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "internal.h"

namespace qwin32 {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;
thread_local DWORD t_threadId = 0;
std::atomic<DWORD> g_nextThreadId{0};

// Handles are opaque numbers rather than addresses, so a stale or made-up handle can only match
// a live object by value, and values are not reused until the counter wraps.
struct Registry {
  std::mutex lock;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> live;
  uintptr_t last = 0;
};

// Never destroyed: detached threads may still use it while the process exits.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

uintptr_t KeyOf(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

timespec DeadlineAfter(DWORD milliseconds) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long kNanosPerSecond = 1000000000L;
  long long nanos = static_cast<long long>(now.tv_nsec) +
                    static_cast<long long>(milliseconds % 1000) * 1000000LL;
  now.tv_sec += static_cast<time_t>(milliseconds / 1000) + static_cast<time_t>(nanos / kNanosPerSecond);
  now.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
  return now;
}

}  // namespace

DWORD NewThreadId() {
  DWORD id;
  do id = ++g_nextThreadId;
  while (id == 0);
  return id;
}

void AdoptThreadId(DWORD id) { t_threadId = id; }

DWORD CurrentThreadId() {
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

KernelObject::KernelObject(Kind k) : kind(k) {
  pthread_mutex_init(&lock, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&changed, &attributes);
  pthread_condattr_destroy(&attributes);
}

KernelObject::~KernelObject() {
  pthread_cond_destroy(&changed);
  pthread_mutex_destroy(&lock);
}

HANDLE RegisterObject(std::shared_ptr<KernelObject> object) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  // Multiples of 4 like Win32's; never 0, and never INVALID_HANDLE_VALUE (not a multiple of 4).
  do registry.last += 4;
  while (registry.last == 0 || registry.live.count(registry.last) != 0);
  registry.live.emplace(registry.last, std::move(object));
  return reinterpret_cast<HANDLE>(registry.last);
}

std::shared_ptr<KernelObject> FindObject(HANDLE handle) {
  Registry& registry = TheRegistry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.live.find(KeyOf(handle));
    if (found != registry.live.end()) return found->second;
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

std::shared_ptr<KernelObject> FindObject(HANDLE handle, KernelObject::Kind kind) {
  std::shared_ptr<KernelObject> object = FindObject(handle);
  if (object && object->kind != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

bool UnregisterObject(HANDLE handle) {
  Registry& registry = TheRegistry();
  std::shared_ptr<KernelObject> last;  // released after the registry lock
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.live.find(KeyOf(handle));
  if (found == registry.live.end()) return false;
  last = std::move(found->second);
  registry.live.erase(found);
  return true;
}

}  // namespace qwin32

using qwin32::Acquire;

extern "C" {

DWORD WINAPI GetLastError(void) { return qwin32::t_lastError; }

void WINAPI SetLastError(DWORD error) { qwin32::t_lastError = error; }

DWORD WINAPI GetCurrentThreadId(void) { return qwin32::CurrentThreadId(); }

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  std::shared_ptr<qwin32::KernelObject> object = qwin32::FindObject(handle);
  if (!object) return WAIT_FAILED;
  const DWORD self = qwin32::CurrentThreadId();
  // One deadline for the whole wait, so wake-ups that find the object still taken do not
  // lengthen it.
  const timespec deadline = qwin32::DeadlineAfter(milliseconds == INFINITE ? 0 : milliseconds);
  qwin32::ObjectLock guard(*object);
  bool timedOut = false;
  for (;;) {
    Acquire got = object->TryAcquireLocked(self);
    if (got != Acquire::NotYet) return got == Acquire::Done ? WAIT_OBJECT_0 : WAIT_ABANDONED;
    if (timedOut || milliseconds == 0) return WAIT_TIMEOUT;
    int result = milliseconds == INFINITE
                     ? pthread_cond_wait(&object->changed, &object->lock)
                     : pthread_cond_timedwait(&object->changed, &object->lock, &deadline);
    if (result == ETIMEDOUT) {
      timedOut = true;  // one last look: it may have been signalled just as time ran out
    } else if (result != 0 && result != EINTR) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return WAIT_FAILED;
    }
  }
}

BOOL WINAPI CloseHandle(HANDLE handle) {
  if (qwin32::UnregisterObject(handle)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // extern "C"
