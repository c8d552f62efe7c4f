// The bridge runtime. sqlcore is not re-entrant and keeps process-wide state, so every engine
// call of a bridge runs on one worker thread of the bridge's own. A calling thread takes the
// process-wide CallMutex (waiting at most its handle's time-out), writes the call into the one
// RequestBlock, wakes the worker and waits for the result. The time-outs are kept per
// connection and statement handle in two HandleTimeoutTables. The ParameterStore holds the
// value buffers that the natives bind for statements.
//
// Lock order: ParameterStoreLock before CallMutex; TimeoutTableLock is innermost and never held
// while waiting for anything else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "winapi.h"

// Request codes are the string ids of the engine functions' names, plus these two.
constexpr uint16_t RQ_INIT_PROCESS = 30098;  // InitQuillexForProcess
constexpr uint16_t RQ_TERM_PROCESS = 30099;  // TermQuillexForProcess, then the worker ends

// The bridge's "Thread timed out" and "Internal MT failed" (sqlcore's message ids).
constexpr int16_t BRIDGE_THREAD_TIMED_OUT = 23409;
constexpr int16_t BRIDGE_MT_FAILED = 23410;

constexpr int32_t kNoTimeout = -1;
constexpr size_t kRequestArgumentSlots = 10;

// The one request in flight. Argument slots are pointer-wide: pointers into the caller's memory
// pass through them, and the worker reads and writes that memory directly.
struct RequestBlock {
  uint16_t requestCode;
  uint16_t unused;
  int16_t result;
  uintptr_t arguments[kRequestArgumentSlots];
};

// What the worker runs for a request code other than the two above: the argument slots in the
// code's order, the engine function's 16-bit result.
using RequestHandler = int16_t (*)(const uintptr_t* arguments);
struct RequestHandlerEntry {
  uint16_t code;
  RequestHandler handler;
};
// The codes the worker knows beyond its own; a code of none of them answers -1. entries stay
// the caller's and must live while the worker runs. Replaces any earlier table.
void RegisterRequestHandlers(const RequestHandlerEntry* entries, size_t count);

// ---- time-out tables ----
constexpr size_t kTimeoutBuckets = 41;

struct TimeoutEntry {
  uint32_t handle;
  int32_t timeout;  // milliseconds, kNoTimeout for no limit
  TimeoutEntry* next;
};

struct TimeoutBucket {
  TimeoutEntry* first;
  uintptr_t unused;
  TimeoutEntry* last;
  uint32_t count;
};

struct HandleTimeoutTable {
  TimeoutBucket* buckets[kTimeoutBuckets];  // a handle's bucket: handle % kTimeoutBuckets
};

HandleTimeoutTable* ConnectionTimeouts();
HandleTimeoutTable* StatementTimeouts();

// 1 once the handle's entry holds timeout (new entries at the bucket's tail); 0 when a bucket
// or an entry cannot be made.
int PutHandleTimeout(uint32_t handle, int32_t timeout, HandleTimeoutTable* table);
// 1 and the time-out, or 0 and kNoTimeout when the handle has no entry.
int GetHandleTimeout(uint32_t handle, int32_t* timeout, HandleTimeoutTable* table);
// 1 when an entry was removed; handle 0 is never removed.
int RemoveHandleTimeout(uint32_t handle, HandleTimeoutTable* table);

// ---- the parameter store (used by the natives) ----
struct ParameterBinding {
  void* valueBuffer;  // owned by the store
  uint16_t parameterNumber;  // 1-based
  int32_t valueKind;  // the Java value kind the buffer was made for
  intptr_t lengthWord;  // the length or indicator word handed to the engine
  ParameterBinding* next;
  ParameterBinding* previous;
};

struct StatementBindings {
  uint32_t statement;
  ParameterBinding* first;  // ascending parameter numbers
  StatementBindings* next;
  StatementBindings* previous;
};

// The head of the store's list; read and changed only inside ParameterStoreLock.
StatementBindings*& ParameterStoreHead();
void EnterParameterStore();
void LeaveParameterStore();

// ---- the bridge's life in its process ----
// The library entry's work: attach builds the objects above (no thread, no engine yet) and
// makes module the bridge's module; FALSE fails the load. Detach frees them, except what a
// running worker still uses: the worker and sqlcore stay in place.
BOOL BridgeProcessAttach(HMODULE module);
void BridgeProcessDetach();

// ---- the worker ----
// Whether the calling thread is the worker.
bool OnWorkerThread();
// Whether the next environment allocation must create a worker.
bool WorkerRestartPending();
// Creates the worker when none runs; false when the thread cannot be made. Call with CallMutex
// held.
bool StartWorker();
// Waits without limit for a worker that was told to end.
void WaitForWorkerEnd();

// ---- the calling side ----
// CallMutex, waited for at most timeout milliseconds (kNoTimeout: no limit): 0 when held,
// BRIDGE_THREAD_TIMED_OUT otherwise (abandonment and failure count as a time-out).
int16_t AcquireCallMutex(int32_t timeout);
void ReleaseCallMutex();
// With CallMutex held: writes the request and waits for the worker's result. A failed wait, or
// no worker running, gives BRIDGE_MT_FAILED.
int16_t PostRequestAndWait(uint16_t code, const uintptr_t* arguments, size_t count);
