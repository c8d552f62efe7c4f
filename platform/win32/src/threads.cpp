// Threads behind HANDLEs: signalled when they end, with their exit code kept for
// GetExitCodeThread.
#include <limits.h>
#include <unistd.h>

#include <new>

#include "internal.h"

namespace qwin32 {
namespace {

// The start, parameter and id fields are constant and need no lock; ended and exitCode are written
// and read under the object's lock.
class ThreadObject final : public KernelObject {
 public:
  static constexpr Kind kKind = Kind::Thread;
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter)
      : KernelObject(kKind), start(start), parameter(parameter), id(NewThreadId()) {}

  // Acquiring changes nothing, so once the thread has ended every wait on it succeeds.
  Acquire TryAcquireLocked(DWORD) override { return ended ? Acquire::Done : Acquire::NotYet; }

  const LPTHREAD_START_ROUTINE start;
  const LPVOID parameter;
  const DWORD id;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
};

void* ThreadMain(void* argument) {
  // The thread holds its own reference, so closing the handle early does not free the object.
  std::shared_ptr<ThreadObject> self;
  {
    auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(argument);
    self.swap(*holder);
    delete holder;
  }
  // Must come before the start routine, so the thread runs under the id that CreateThread hands
  // out.
  AdoptThreadId(self->id);
  DWORD code = self->start(self->parameter);
  // Before the thread counts as ended, so whoever waited for it finds its mutexes free.
  AbandonOwnedMutexes();
  // Declared after self, so the lock is released before the reference that may be the object's
  // last.
  ObjectLock guard(*self);
  self->exitCode = code;
  self->ended = true;
  self->NotifyLocked();
  return nullptr;
}

// Raises the request to the minimum, then rounds up to whole pages. With a 16384-byte minimum and
// 4096-byte pages, 1 gives 16384 and 20000 gives 20480.
size_t StackSizeFor(SIZE_T requested) {
  size_t size = requested < static_cast<SIZE_T>(PTHREAD_STACK_MIN) ? PTHREAD_STACK_MIN : requested;
  long page = sysconf(_SC_PAGESIZE);
  if (page > 0) {
    size_t pageSize = static_cast<size_t>(page);
    // A size too close to SIZE_MAX stays unrounded, since the addition would wrap.
    if (size <= SIZE_MAX - pageSize) size = (size + pageSize - 1) / pageSize * pageSize;
  }
  return size;
}

}  // namespace
}  // namespace qwin32

using qwin32::ObjectLock;
using qwin32::ThreadObject;

extern "C" {

HANDLE WINAPI CreateThread(LPVOID, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (!start || (flags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::shared_ptr<ThreadObject> thread;
  std::shared_ptr<ThreadObject>* holder = nullptr;
  HANDLE handle = nullptr;
  try {
    thread = std::make_shared<ThreadObject>(start, parameter);
    // Carries a counted reference through the void pointer; ThreadMain takes it over and deletes
    // the holder.
    holder = new std::shared_ptr<ThreadObject>(thread);
    // Registered before the thread starts, so a failure here leaves no running thread to stop.
    handle = qwin32::RegisterObject(thread);
  } catch (const std::bad_alloc&) {
    delete holder;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // Nobody joins the native thread; its end is seen through the ThreadObject.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attributes, qwin32::StackSizeFor(stackSize));
  pthread_t native;
  int result = pthread_create(&native, &attributes, qwin32::ThreadMain, holder);
  pthread_attr_destroy(&attributes);
  if (result != 0) {
    // ThreadMain never ran, so the holder still belongs to this function.
    delete holder;
    qwin32::UnregisterObject(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // The new thread may already be running, or have ended, before its id is stored here.
  if (threadId) *threadId = thread->id;
  return handle;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  std::shared_ptr<ThreadObject> thread = qwin32::FindObjectOf<ThreadObject>(handle);
  if (!thread) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Until ThreadMain stores the result, the value read is STILL_ACTIVE.
  ObjectLock guard(*thread);
  *exitCode = thread->exitCode;
  return TRUE;
}

}  // extern "C"
