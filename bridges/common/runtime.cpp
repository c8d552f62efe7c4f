// The bridge runtime (see runtime.h): the worker, the request hand-over, the time-out tables
// and the parameter store's lock.
#include "bridges/common/runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "bridges/common/locator.h"

#if !defined(_WIN32)
#include "winapi_posix.h"
// The strings that BridgeProcessAttach registers under the bridge's module on POSIX hosts.
extern const Win32StringEntry kBridgeStrings[];
extern const size_t kBridgeStringsCount;
#endif

namespace {

// The worker's stack: reserved, not committed. The parser's deepest accepted statement needs
// under 150 KiB on the 32-bit target; sanitizer builds and 64-bit frames grow that several
// times, and the optimizer and the sorts recurse too.
constexpr SIZE_T kWorkerStackSize = 8u << 20;

// ---- OS wrappers ----
void* AllocHeapBlock(size_t count, size_t size) { return std::calloc(count, size); }
// Null is accepted, as free allows: TermBridge passes g_request without a test, and it is null
// when its allocation failed.
void FreeHeapBlock(void* block) { std::free(block); }

// The lock wrappers answer 1 whatever happens, because the Win32 calls beneath them return nothing
// to pass on.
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

// A null name, as InitBridge passes, makes a mutex that other processes cannot open by name.
HANDLE CreateMutexObject(BOOL initialOwner, const char* name) {
  return CreateMutexA(nullptr, initialOwner, name);
}

// 0 on success, else the Win32 error code.
DWORD CloseObjectHandle(HANDLE handle) { return CloseHandle(handle) ? 0 : GetLastError(); }

// A negative limit waits without end and 0 only tests the object: -1 becomes INFINITE, 250 stays
// 250 ms. A result of 0 means that the object was obtained.
int16_t WaitForObject(HANDLE handle, int32_t milliseconds) {
  DWORD limit = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
  return WaitForSingleObject(handle, limit) == WAIT_OBJECT_0 ? 0 : BRIDGE_THREAD_TIMED_OUT;
}

DWORD ReleaseMutexObject(HANDLE handle) { return ReleaseMutex(handle) ? 0 : GetLastError(); }

// ---- process-wide state ----
CRITICAL_SECTION g_timeoutTableLock;
// A critical section cannot be asked whether it is initialised, so this flag tells it. The table
// functions answer 0 while it is false.
bool g_timeoutTableLockReady = false;
CRITICAL_SECTION g_parameterStoreLock;
bool g_parameterStoreLockReady = false;
// Guards the single request block: its holder is the one caller allowed to post.
HANDLE g_callMutex = nullptr;
// Both semaphores start at 0 with a maximum of 1, so the worker sleeps until a request is posted
// and the caller sleeps until it is answered.
HANDLE g_requestPosted = nullptr;
HANDLE g_requestDone = nullptr;
HandleTimeoutTable* g_connectionTimeouts = nullptr;
HandleTimeoutTable* g_statementTimeouts = nullptr;
// The one block that carries a request to the worker and its result back. The semaphores order the
// accesses: the caller fills it before g_requestPosted, the worker answers before g_requestDone.
RequestBlock* g_request = nullptr;
StatementBindings* g_parameterStore = nullptr;

// Kept after the worker ends, so that WaitForWorkerEnd can still wait on it. StartWorker or
// TermBridge closes it.
HANDLE g_workerThread = nullptr;
// The worker's id while it runs, 0 otherwise: cleared before the worker ends, since a later
// thread may be given the same id and must not count as the worker.
std::atomic<DWORD> g_workerThreadId{0};
// True while no worker serves requests, which includes the time before the first start.
// PostRequestAndWait then refuses, and TermBridge may free everything.
std::atomic<bool> g_workerRestartPending{true};

std::mutex g_handlersLock;
// The caller's own array, not a copy: it must outlive its registration.
const RequestHandlerEntry* g_handlers = nullptr;
size_t g_handlerCount = 0;

// ---- time-out tables ----
TimeoutBucket* NewTimeoutBucket() {
  // The zeroed block is already a valid empty bucket: no first or last entry, count 0.
  return static_cast<TimeoutBucket*>(AllocHeapBlock(1, sizeof(TimeoutBucket)));
}

TimeoutEntry* NewTimeoutEntry() {
  return static_cast<TimeoutEntry*>(AllocHeapBlock(1, sizeof(TimeoutEntry)));
}

void FreeTimeoutEntry(TimeoutEntry* entry) { FreeHeapBlock(entry); }

// The bucket helpers take no lock themselves; their callers hold g_timeoutTableLock.
TimeoutEntry* FindTimeoutEntry(TimeoutBucket* bucket, uint32_t handle) {
  for (TimeoutEntry* entry = bucket->first; entry; entry = entry->next)
    if (entry->handle == handle) return entry;
  return nullptr;
}

void AppendTimeoutEntry(TimeoutBucket* bucket, TimeoutEntry* entry) {
  entry->next = nullptr;
  if (bucket->last)
    bucket->last->next = entry;
  else
    bucket->first = entry;
  bucket->last = entry;
  ++bucket->count;
}

// Unlinks and frees the entry. With handles 7 and 9 in the list, removing 9 finds before at 7, so
// 7 becomes the last entry. Removing a sole entry leaves first and last null, and the empty bucket
// stays for later use.
bool RemoveTimeoutEntry(TimeoutBucket* bucket, uint32_t handle) {
  TimeoutEntry* before = nullptr;
  for (TimeoutEntry* entry = bucket->first; entry; before = entry, entry = entry->next) {
    if (entry->handle != handle) continue;
    if (before)
      before->next = entry->next;
    else
      bucket->first = entry->next;
    if (bucket->last == entry) bucket->last = before;
    --bucket->count;
    FreeTimeoutEntry(entry);
    return true;
  }
  return false;
}

void FreeTimeoutBucket(TimeoutBucket* bucket) {
  if (!bucket) return;
  TimeoutEntry* entry = bucket->first;
  while (entry) {
    // Read before the entry is freed, since its memory is gone afterwards.
    TimeoutEntry* next = entry->next;
    FreeTimeoutEntry(entry);
    entry = next;
  }
  FreeHeapBlock(bucket);
}

HandleTimeoutTable* NewTimeoutTable() {
  return static_cast<HandleTimeoutTable*>(AllocHeapBlock(1, sizeof(HandleTimeoutTable)));
}

void ClearTimeoutTable(HandleTimeoutTable* table) {
  for (TimeoutBucket*& bucket : table->buckets) bucket = nullptr;
}

void FreeTimeoutTable(HandleTimeoutTable* table) {
  if (!table) return;
  for (TimeoutBucket* bucket : table->buckets) FreeTimeoutBucket(bucket);
  FreeHeapBlock(table);
}

// Handles that differ by a multiple of kTimeoutBuckets share a bucket. The result is a reference
// so that PutHandleTimeout can store a new bucket in the slot.
TimeoutBucket*& BucketOf(HandleTimeoutTable* table, uint32_t handle) {
  return table->buckets[handle % kTimeoutBuckets];
}

// ---- life ----
void TermBridge();

// All or nothing: if one object cannot be made, TermBridge releases those that were, which is why
// it tests each handle for null.
bool InitBridge() {
  InitLock(&g_timeoutTableLock);
  g_timeoutTableLockReady = true;
  g_callMutex = CreateMutexObject(FALSE, nullptr);
  g_connectionTimeouts = NewTimeoutTable();
  g_statementTimeouts = NewTimeoutTable();
  g_request = static_cast<RequestBlock*>(AllocHeapBlock(1, sizeof(RequestBlock)));
  g_requestPosted = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  g_requestDone = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  if (!g_callMutex || !g_connectionTimeouts || !g_statementTimeouts || !g_request ||
      !g_requestPosted || !g_requestDone) {
    TermBridge();
    return false;
  }
  EnterLock(&g_timeoutTableLock);
  ClearTimeoutTable(g_connectionTimeouts);
  ClearTimeoutTable(g_statementTimeouts);
  LeaveLock(&g_timeoutTableLock);
  return true;
}

void TermBridge() {
  // A running worker still waits on the semaphores and reads the request block, and a forwarded
  // call may still be under way: those stay, as the worker and sqlcore do.
  if (!g_workerRestartPending.load()) {
    SetBridgeModule(nullptr);
    return;
  }
  if (g_callMutex) CloseObjectHandle(g_callMutex);
  if (g_requestPosted) CloseObjectHandle(g_requestPosted);
  if (g_requestDone) CloseObjectHandle(g_requestDone);
  if (g_workerThread) CloseObjectHandle(g_workerThread);
  g_callMutex = g_requestPosted = g_requestDone = g_workerThread = nullptr;
  if (g_timeoutTableLockReady) {
    // Tables and request block are freed and their pointers cleared under the lock, which is
    // deleted only after it has been left.
    EnterLock(&g_timeoutTableLock);
    FreeTimeoutTable(g_connectionTimeouts);
    FreeTimeoutTable(g_statementTimeouts);
    FreeHeapBlock(g_request);
    g_connectionTimeouts = g_statementTimeouts = nullptr;
    g_request = nullptr;
    LeaveLock(&g_timeoutTableLock);
  }
  SetBridgeModule(nullptr);
  if (g_timeoutTableLockReady) {
    DeleteLock(&g_timeoutTableLock);
    g_timeoutTableLockReady = false;
  }
}

// ---- the worker ----
using ProcessInitFunction = int (*)(void);
using ProcessTermFunction = void (*)(void);

// An export as its real type, through the function type GCC lets match any.
template <class Function>
Function AsFunction(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

FARPROC EngineExport(const char* name) {
  HMODULE engine = EngineModule();
  // A null module would search the whole process on some hosts: nothing is there to call.
  return engine ? GetProcAddress(engine, name) : nullptr;
}

// Runs on the worker, for RQ_INIT_PROCESS. A missing export gives -1, like an unknown request
// code.
int16_t InitEngineProcess() {
  auto init = AsFunction<ProcessInitFunction>(EngineExport("InitQuillexForProcess"));
  return init ? static_cast<int16_t>(init()) : -1;
}

void TermEngineProcess() {
  auto term = AsFunction<ProcessTermFunction>(EngineExport("TermQuillexForProcess"));
  if (term) term();
}

// The lock covers only the search. The handler runs after it is released, so a long engine call
// does not block registration. The first entry with the code wins.
RequestHandler FindRequestHandler(uint16_t code) {
  std::lock_guard<std::mutex> guard(g_handlersLock);
  for (size_t i = 0; i < g_handlerCount; ++i)
    if (g_handlers[i].code == code) return g_handlers[i].handler;
  return nullptr;
}

DWORD WINAPI RunWorkerThread(LPVOID) {
  // Stored before any request is taken, so OnWorkerThread is already right inside the first
  // handler.
  g_workerThreadId.store(GetCurrentThreadId());
  for (;;) {
    if (WaitForSingleObject(g_requestPosted, INFINITE) != WAIT_OBJECT_0) break;
    RequestBlock* request = g_request;
    switch (request->requestCode) {
      case RQ_INIT_PROCESS:
        request->result = InitEngineProcess();
        break;
      case RQ_TERM_PROCESS:
        // Ends the thread: the result is written, the worker marked as gone, and only then the
        // caller woken. The thread may still be returning at that moment, which is what
        // WaitForWorkerEnd is for.
        TermEngineProcess();
        request->result = 0;
        g_workerThreadId.store(0);
        // Before the caller learns the result, so that it sees the worker as gone.
        g_workerRestartPending.store(true);
        ReleaseSemaphore(g_requestDone, 1, nullptr);
        return 0;
      default: {
        RequestHandler handler = FindRequestHandler(request->requestCode);
        request->result = handler ? handler(request->arguments) : -1;
        break;
      }
    }
    // From here the block belongs to the caller again and may be refilled for another request, so
    // the worker does not touch it until the next post.
    ReleaseSemaphore(g_requestDone, 1, nullptr);
  }
  g_workerThreadId.store(0);
  g_workerRestartPending.store(true);
  return 1;
}

}  // namespace

// Replaces the whole table rather than adding to it; null entries clear it, whatever the count.
void RegisterRequestHandlers(const RequestHandlerEntry* entries, size_t count) {
  std::lock_guard<std::mutex> guard(g_handlersLock);
  g_handlers = entries;
  g_handlerCount = entries ? count : 0;
}

HandleTimeoutTable* ConnectionTimeouts() { return g_connectionTimeouts; }
HandleTimeoutTable* StatementTimeouts() { return g_statementTimeouts; }

// Adds the handle or overwrites its time-out, so a handle has at most one entry. 0 when there is
// no table or lock, or when memory runs out.
int PutHandleTimeout(uint32_t handle, int32_t timeout, HandleTimeoutTable* table) {
  if (!table || !g_timeoutTableLockReady) return 0;
  int result = 0;
  EnterLock(&g_timeoutTableLock);
  TimeoutBucket*& bucket = BucketOf(table, handle);
  if (!bucket) bucket = NewTimeoutBucket();
  if (bucket) {
    TimeoutEntry* entry = FindTimeoutEntry(bucket, handle);
    if (!entry && (entry = NewTimeoutEntry()) != nullptr) {
      entry->handle = handle;
      AppendTimeoutEntry(bucket, entry);
    }
    if (entry) {
      entry->timeout = timeout;
      result = 1;
    }
  }
  LeaveLock(&g_timeoutTableLock);
  return result;
}

// For an unknown handle *timeout becomes kNoTimeout and the result is 0, so the caller can use the
// value without checking the result.
int GetHandleTimeout(uint32_t handle, int32_t* timeout, HandleTimeoutTable* table) {
  int32_t found = kNoTimeout;
  int result = 0;
  if (table && g_timeoutTableLockReady) {
    EnterLock(&g_timeoutTableLock);
    TimeoutBucket* bucket = BucketOf(table, handle);
    TimeoutEntry* entry = bucket ? FindTimeoutEntry(bucket, handle) : nullptr;
    if (entry) {
      found = entry->timeout;
      result = 1;
    }
    LeaveLock(&g_timeoutTableLock);
  }
  if (timeout) *timeout = found;
  return result;
}

int RemoveHandleTimeout(uint32_t handle, HandleTimeoutTable* table) {
  if (handle == 0 || !table || !g_timeoutTableLockReady) return 0;
  EnterLock(&g_timeoutTableLock);
  TimeoutBucket* bucket = BucketOf(table, handle);
  bool removed = bucket && RemoveTimeoutEntry(bucket, handle);
  LeaveLock(&g_timeoutTableLock);
  return removed ? 1 : 0;
}

// A reference to the list head itself, taken without locking: callers bracket its use with
// EnterParameterStore and LeaveParameterStore.
StatementBindings*& ParameterStoreHead() { return g_parameterStore; }
void EnterParameterStore() { EnterLock(&g_parameterStoreLock); }
void LeaveParameterStore() { LeaveLock(&g_parameterStoreLock); }

BOOL BridgeProcessAttach(HMODULE module) {
  bool ready = InitBridge();
  if (ready) {
    SetBridgeModule(module);
#if !defined(_WIN32)
    Win32RegisterStringTable(module, kBridgeStrings, kBridgeStringsCount);
#endif
  }
  // Done even when InitBridge failed, and skipped when a lock was kept by an earlier detach:
  // initialising it twice would corrupt one in use.
  if (!g_parameterStoreLockReady) {
    InitLock(&g_parameterStoreLock);
    g_parameterStoreLockReady = true;
  }
  return ready ? TRUE : FALSE;
}

void BridgeProcessDetach() {
  // Read once, before the teardown, so that a worker ending meanwhile cannot change the decision
  // below.
  bool workerRuns = !g_workerRestartPending.load();
  TermBridge();
  if (workerRuns) return;  // the worker's requests may still need the store's lock
  if (g_parameterStoreLockReady) {
    DeleteLock(&g_parameterStoreLock);
    g_parameterStoreLockReady = false;
  }
}

bool OnWorkerThread() {
  DWORD worker = g_workerThreadId.load();
  // An id of 0 means no worker, so no thread matches then.
  return worker != 0 && worker == GetCurrentThreadId();
}
bool WorkerRestartPending() { return g_workerRestartPending.load(); }

// Does nothing when a worker already serves. It takes no lock, so callers must not run it
// concurrently.
bool StartWorker() {
  if (!g_workerRestartPending.load()) return true;
  if (g_workerThread) {
    CloseObjectHandle(g_workerThread);
    g_workerThread = nullptr;
  }
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, kWorkerStackSize, RunWorkerThread, nullptr,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
  if (!thread) return false;
  g_workerThread = thread;
  // The worker stores the same id itself; whichever comes first, the value agrees. This cannot
  // overwrite the 0 of an ended worker, since no request, and so no RQ_TERM_PROCESS, is accepted
  // until the flag below is cleared.
  g_workerThreadId.store(id);
  g_workerRestartPending.store(false);
  return true;
}

// Returns only once the thread has ended, so RQ_TERM_PROCESS must have been posted first. Called
// on the worker itself, it would never return.
void WaitForWorkerEnd() {
  if (g_workerThread) WaitForSingleObject(g_workerThread, INFINITE);
}

// Without a mutex, before InitBridge or after a full TermBridge, the answer is a time-out. On
// success the same thread must call ReleaseCallMutex, as a Win32 mutex belongs to the thread that
// obtained it.
int16_t AcquireCallMutex(int32_t timeout) {
  if (!g_callMutex) return BRIDGE_THREAD_TIMED_OUT;
  return WaitForObject(g_callMutex, timeout);
}

void ReleaseCallMutex() {
  if (g_callMutex) ReleaseMutexObject(g_callMutex);
}

// The caller holds CallMutex, since there is one block for all. It must not be the worker, which
// would wait for an answer that only it can give. Pointers among the arguments may refer to the
// caller's stack, because the caller stays blocked until the answer comes.
int16_t PostRequestAndWait(uint16_t code, const uintptr_t* arguments, size_t count) {
  // With no worker the request would never be answered: the caller would wait forever.
  if (!g_request || g_workerRestartPending.load()) return BRIDGE_MT_FAILED;
  g_request->requestCode = code;
  g_request->unused = 0;
  g_request->result = 0;
  // Every slot is written, so nothing is left from the previous request: with count 2, slots 0 and
  // 1 are copied and the rest become 0. Arguments beyond kRequestArgumentSlots are not passed on.
  for (size_t i = 0; i < kRequestArgumentSlots; ++i)
    g_request->arguments[i] = arguments && i < count ? arguments[i] : 0;
  if (!ReleaseSemaphore(g_requestPosted, 1, nullptr)) return BRIDGE_MT_FAILED;
  // No limit here: a handle's time-out bounds only the wait for CallMutex, not the running call.
  if (WaitForSingleObject(g_requestDone, INFINITE) != WAIT_OBJECT_0) return BRIDGE_MT_FAILED;
  return g_request->result;
}
