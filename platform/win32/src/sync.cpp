// Critical sections, mutexes and semaphores.
#include <algorithm>
#include <new>
#include <vector>

#include "internal.h"

namespace qwin32 {
namespace {

// The owner and count fields are zero together and nonzero together. Acquiring, releasing and
// abandoning change them under the object's lock.
class MutexObject final : public KernelObject {
 public:
  static constexpr Kind kKind = Kind::Mutex;
  MutexObject() : KernelObject(kKind) {}

  Acquire TryAcquireLocked(DWORD thread) override;

  DWORD owner = 0;  // 0: free
  DWORD count = 0;  // recursion depth of the owner
  bool abandoned = false;
};

// The count stays between 0 and maximum: CreateSemaphoreA checks the starting values, an acquire
// is refused at 0, and ReleaseSemaphore refuses to pass the maximum.
class SemaphoreObject final : public KernelObject {
 public:
  static constexpr Kind kKind = Kind::Semaphore;
  SemaphoreObject(LONG initial, LONG maximum)
      : KernelObject(kKind), count(initial), maximum(maximum) {}

  Acquire TryAcquireLocked(DWORD) override {
    if (count == 0) return Acquire::NotYet;
    --count;
    return Acquire::Done;
  }

  LONG count;
  const LONG maximum;
};

// The mutexes this thread owns, so they can be abandoned when it ends instead of staying
// owned by a thread that no longer exists.
struct OwnedMutexes {
  std::vector<std::weak_ptr<KernelObject>> held;
  // Runs at thread exit. On a thread started by ThreadMain the list was normally emptied already,
  // so this mainly serves threads begun in other ways.
  ~OwnedMutexes() { AbandonOwnedMutexes(); }
};
thread_local OwnedMutexes t_owned;

// Works on the calling thread's own list, so it must run on the thread that released the mutex.
// Entries whose object is gone are swept out in the same pass.
void Forget(const KernelObject* mutex) {
  auto& held = t_owned.held;
  held.erase(std::remove_if(held.begin(), held.end(),
                            [mutex](const std::weak_ptr<KernelObject>& entry) {
                              std::shared_ptr<KernelObject> alive = entry.lock();
                              return !alive || alive.get() == mutex;
                            }),
             held.end());
}

// The thread argument must be the caller's own id, because the mutex is entered in the calling
// thread's list. Re-entry only raises count, so the list gets one entry per ownership, however
// deep the recursion.
Acquire MutexObject::TryAcquireLocked(DWORD thread) {
  if (owner == thread) {
    ++count;
    return Acquire::Done;
  }
  if (owner != 0) return Acquire::NotYet;
  owner = thread;
  count = 1;
  try {
    // A weak reference, so the list does not keep a mutex alive after its other references are
    // gone.
    t_owned.held.push_back(weak_from_this());
  } catch (const std::bad_alloc&) {
    // Only abandonment at thread end is lost.
  }
  // The flag is reported once, to the next thread that acquires the mutex. That thread owns it as
  // after a normal acquire.
  if (abandoned) {
    abandoned = false;
    return Acquire::Abandoned;
  }
  return Acquire::Done;
}

}  // namespace

void AbandonOwnedMutexes() {
  std::vector<std::weak_ptr<KernelObject>> held;
  // Emptying the list first makes a second call, such as the one from the destructor at thread
  // exit, find nothing to do.
  held.swap(t_owned.held);
  const DWORD self = CurrentThreadId();
  for (const auto& entry : held) {
    std::shared_ptr<KernelObject> object = entry.lock();
    if (!object) continue;
    // The cast holds because only MutexObject::TryAcquireLocked adds to this list.
    auto* mutex = static_cast<MutexObject*>(object.get());
    ObjectLock guard(*mutex);
    if (mutex->owner != self) continue;
    mutex->owner = 0;
    mutex->count = 0;
    mutex->abandoned = true;
    mutex->NotifyLocked();
  }
}

}  // namespace qwin32

using qwin32::MutexObject;
using qwin32::ObjectLock;
using qwin32::SemaphoreObject;

extern "C" {

// ---- critical sections ----
// A null section is ignored rather than crashing; nothing else about misuse can be detected.

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  if (!section) return;
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  // Recursive, so a thread already inside may enter again; each enter then needs its own leave.
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_lock(&section->mutex);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return section && pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_unlock(&section->mutex);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  if (section) pthread_mutex_destroy(&section->mutex);
}

// ---- mutexes ----

HANDLE WINAPI CreateMutexA(LPVOID, BOOL initialOwner, LPCSTR name) {
  if (name && *name) {  // named objects are shared between processes: not provided
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto mutex = std::make_shared<MutexObject>();
    if (initialOwner) {
      ObjectLock guard(*mutex);
      // Cannot fail, as the mutex is new and free. It happens before registration, so no other
      // thread can take the mutex first; if registration throws, the list entry simply expires
      // with the object.
      mutex->TryAcquireLocked(qwin32::CurrentThreadId());
    }
    HANDLE handle = qwin32::RegisterObject(mutex);
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL WINAPI ReleaseMutex(HANDLE handle) {
  std::shared_ptr<MutexObject> mutex = qwin32::FindObjectOf<MutexObject>(handle);
  if (!mutex) return FALSE;
  bool freed;
  {
    ObjectLock guard(*mutex);
    // A free mutex is refused too: its count is 0, and the unsigned decrement below would wrap.
    if (mutex->owner == 0 || mutex->owner != qwin32::CurrentThreadId()) {
      SetLastError(ERROR_NOT_OWNER);
      return FALSE;
    }
    // After two acquires, the first release takes count from 2 to 1 and keeps ownership; the
    // second reaches 0 and frees the mutex.
    freed = --mutex->count == 0;
    if (freed) {
      mutex->owner = 0;
      mutex->NotifyLocked();
    }
  }
  // The list belongs to this thread, so the object's lock is not needed here, and the local
  // reference keeps the pointer valid.
  if (freed) qwin32::Forget(mutex.get());
  return TRUE;
}

// ---- semaphores ----

HANDLE WINAPI CreateSemaphoreA(LPVOID, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if ((name && *name) || maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    HANDLE handle =
        qwin32::RegisterObject(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
    SetLastError(ERROR_SUCCESS);
    return handle;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL WINAPI ReleaseSemaphore(HANDLE handle, LONG releaseCount, LPLONG previousCount) {
  std::shared_ptr<SemaphoreObject> semaphore = qwin32::FindObjectOf<SemaphoreObject>(handle);
  if (!semaphore) return FALSE;
  if (releaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ObjectLock guard(*semaphore);
  // Subtracting avoids the overflow that adding releaseCount to count could cause. With maximum 5
  // and count 3, a release of 2 is accepted, while 3 is refused and leaves count alone.
  if (releaseCount > semaphore->maximum - semaphore->count) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previousCount) *previousCount = semaphore->count;
  semaphore->count += releaseCount;
  semaphore->NotifyLocked();
  return TRUE;
}

}  // extern "C"
