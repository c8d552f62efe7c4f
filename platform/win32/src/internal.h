// Shared by the qwin32 sources: the kernel-object registry behind HANDLEs, thread identities
// and the hooks between modules and string tables.
#pragma once

#include <pthread.h>

#include <memory>

#include "winapi.h"

namespace qwin32 {

// The id of the calling thread: nonzero and never reused, so ownership recorded under it
// cannot pass to a later thread.
DWORD CurrentThreadId();
DWORD NewThreadId();
void AdoptThreadId(DWORD id);  // for threads CreateThread starts

enum class Acquire { NotYet, Done, Abandoned };

// Anything a HANDLE names and WaitForSingleObject can wait on. Each object has its own lock
// and a condition (on the monotonic clock) broadcast whenever its state changes.
class KernelObject : public std::enable_shared_from_this<KernelObject> {
 public:
  enum class Kind { Mutex, Semaphore, Thread };

  explicit KernelObject(Kind kind);
  virtual ~KernelObject();
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  // With lock held: whether a wait by thread completes now, taking what the wait consumes.
  virtual Acquire TryAcquireLocked(DWORD thread) = 0;

  void NotifyLocked() { pthread_cond_broadcast(&changed); }

  const Kind kind;
  pthread_mutex_t lock;
  pthread_cond_t changed;
};

class ObjectLock {
 public:
  explicit ObjectLock(KernelObject& object) : mutex_(&object.lock) { pthread_mutex_lock(mutex_); }
  ~ObjectLock() { pthread_mutex_unlock(mutex_); }
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// A new handle for object; may throw std::bad_alloc.
HANDLE RegisterObject(std::shared_ptr<KernelObject> object);
// The live object behind handle, or null with ERROR_INVALID_HANDLE (also for another kind).
std::shared_ptr<KernelObject> FindObject(HANDLE handle);
std::shared_ptr<KernelObject> FindObject(HANDLE handle, KernelObject::Kind kind);
template <class T>
std::shared_ptr<T> FindObjectOf(HANDLE handle) {
  return std::static_pointer_cast<T>(FindObject(handle, T::kKind));
}
bool UnregisterObject(HANDLE handle);

// Gives up the mutexes the calling thread still owns, as Win32 does when a thread ends.
void AbandonOwnedMutexes();

// The main program's module handle (what GetModuleHandleA(NULL) returns).
HMODULE MainModule();
// Forgets the string table of a module that is no longer loaded.
void DropStringTable(HMODULE module);

}  // namespace qwin32
