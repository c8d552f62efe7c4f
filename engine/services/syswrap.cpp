// System wrappers (see syswrap.h).
#include "engine/services/syswrap.h"

#include <cstdlib>

#include "engine/resources/msgids.h"

// Thin wrappers that turn system calls for memory, locks, mutexes and waits into plain results:
// the lock calls answer 1, and the handle calls answer 0 or an error number. A size of 0 is raised
// to one byte, since calloc may answer null for an empty block, which would look like a failure.
void* AllocZeroed(size_t size) { return std::calloc(1, size ? size : 1); }
void FreeZeroed(void* block) { std::free(block); }

int InitLock(CRITICAL_SECTION* lock) {
  InitializeCriticalSection(lock);
  return 1;
}
int EnterLock(CRITICAL_SECTION* lock) {
  EnterCriticalSection(lock);
  return 1;
}
int LeaveLock(CRITICAL_SECTION* lock) {
  LeaveCriticalSection(lock);
  return 1;
}
int DeleteLock(CRITICAL_SECTION* lock) {
  DeleteCriticalSection(lock);
  return 1;
}

uint32_t CreateMutexObject(HANDLE* mutex) {
  *mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return *mutex ? 0 : GetLastError();
}
uint32_t CloseObject(HANDLE object) { return CloseHandle(object) ? 0 : GetLastError(); }
uint32_t ReleaseMutexObject(HANDLE mutex) { return ReleaseMutex(mutex) ? 0 : GetLastError(); }

uint32_t WaitForObject(HANDLE object, uint32_t timeoutMs) {
  DWORD result = WaitForSingleObject(object, timeoutMs);
  // An abandoned mutex, whose owning thread ended without releasing it, still passes to the
  // waiter, so it counts as acquired.
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? 0 : MSG_THREAD_TIMED_OUT;
}
