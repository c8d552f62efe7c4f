// The forwarders (see forwarders.h). Each engine function is an Export: its request code (the
// bridge string id of its name) and its argument types. The calling side packs the arguments
// into the request's slots; the worker unpacks them in the same order and calls the export it
// finds by name. The worker runs the same code when a forwarder is called on the worker itself.
#include "bridges/common/forwarders.h"

#include <atomic>
#include <type_traits>
#include <utility>

#include "bridges/common/locator.h"
#include "bridges/common/runtime.h"

namespace {

// ---- request codes ----
enum ForwardCode : uint16_t {
  // Each value does two jobs: ExportOf loads the bridge string with this id to learn the export's
  // name, and the worker picks the handler by it in kForwardHandlers. A changed value needs the
  // same change in the bridge's string table, or the lookup fails and the call returns SQL_ERROR.
  FC_ALLOC_CONNECT = 30100,
  FC_ALLOC_ENV = 30101,
  FC_ALLOC_STMT = 30102,
  FC_COL_ATTRIBUTES = 30105,
  FC_DISCONNECT = 30108,
  FC_ERROR = 30109,
  FC_EXEC_DIRECT = 30110,
  FC_EXECUTE = 30111,
  FC_FETCH = 30112,
  FC_FREE_CONNECT = 30113,
  FC_FREE_ENV = 30114,
  FC_FREE_STMT = 30115,
  FC_GET_CURSOR_NAME = 30116,
  FC_PREPARE = 30118,
  FC_ROW_COUNT = 30119,
  FC_SET_CURSOR_NAME = 30120,
  FC_COLUMNS = 30123,
  FC_DRIVER_CONNECT = 30124,
  FC_GET_CONNECT_OPTION = 30125,
  FC_GET_DATA = 30126,
  FC_GET_STMT_OPTION = 30128,
  FC_GET_TYPE_INFO = 30129,
  FC_SET_CONNECT_OPTION = 30132,
  FC_SET_STMT_OPTION = 30133,
  FC_SPECIAL_COLUMNS = 30134,
  FC_STATISTICS = 30135,
  FC_TABLES = 30136,
  FC_BROWSE_CONNECT = 30137,
  FC_DESCRIBE_PARAM = 30140,
  FC_NUM_PARAMS = 30145,
  FC_PRIMARY_KEYS = 30147,
  FC_PROCEDURES = 30150,
  FC_BIND_PARAMETER = 30154,
  FC_GET_INFO = 30155,
};

// The native code that the bridge's own diagnostics carry.
constexpr SQLUINTEGER kBridgeNativeCode = 1;
// Counts the terminating null, so a name may have at most 63 characters. LoadStringA cuts a longer
// one short, and the export lookup would then find nothing under the cut name.
constexpr int kExportNameSize = 64;

// A marker, not an address: it must never reach the engine. ForwardSQLAllocEnv hands it out when
// the engine cannot be loaded, and RunAllocConnect, RunError and ForwardSQLFreeEnv compare against
// it before they do anything else with the handle.
const HENV kEngineNotLoaded = reinterpret_cast<HENV>(static_cast<uintptr_t>(ENGINE_NOT_LOADED_HENV));

// The one engine environment that callers on other threads share; null while there is none. It is
// atomic because SharedEnvironmentHandle reads it without CallMutex.
std::atomic<HENV> g_sharedEnvironment{nullptr};
// The references taken through ForwardSQLAllocEnv off the worker thread. An allocation made on the
// worker itself goes straight to the engine and is not counted.
std::atomic<uint32_t> g_environmentRefCount{0};
// Kept apart from EngineModule because loading and initialising can fail separately: with the
// library loaded but this still false, the next allocation skips the load and only repeats
// RQ_INIT_PROCESS.
std::atomic<bool> g_engineInitialised{false};

// The key of the time-out tables is the low 32 bits of the handle: on a 64-bit host 0x7F0012345678
// becomes 0x12345678. Storing, finding and removing an entry must all go through here, or they
// would use different keys.
uint32_t HandleId(const void* handle) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle));
}

// The step through void (*)() keeps compilers from warning about a cast between unrelated function
// types. A null address stays null, so callers test the result instead of the address.
template <class Function>
Function AsFunction(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Looked up afresh at every call: sqlcore may have been unloaded and loaded again since.
FARPROC ExportNamed(const char* name) {
  HMODULE engine = EngineModule();
  // A null module would search the whole process on some hosts.
  return engine ? GetProcAddress(engine, name) : nullptr;
}

// Two lookups in a row: code to name in the bridge's own strings, then name to address in the
// engine. Null means that either one failed, or that no engine is loaded; Export::Call turns it
// into SQL_ERROR.
FARPROC ExportOf(uint16_t code) {
  char name[kExportNameSize];
  if (LoadStringA(BridgeModule(), code, name, sizeof name) <= 0) return nullptr;
  return ExportNamed(name);
}

// Slots are pointer-wide; 16-bit and 32-bit values are widened by their own signedness.
template <class T>
uintptr_t Pack(T value) {
  // With 64-bit slots, a signed 16-bit -3 is widened to 0xFFFFFFFFFFFFFFFD and an unsigned 0xFFFD
  // to 0x000000000000FFFD. Unpack cuts both back to 16 bits, so each type gets its own value
  // again.
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(value);
  else if constexpr (std::is_signed_v<T>)
    return static_cast<uintptr_t>(static_cast<intptr_t>(value));
  else
    return static_cast<uintptr_t>(value);
}

// The inverse of Pack. The slot carries no type, so T must be the type the value was packed from,
// or at least one of the same width and signedness; nothing checks this at run time.
template <class T>
T Unpack(uintptr_t slot) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(slot);
  else
    return static_cast<T>(slot);
}

// An engine function: its code and its argument types, in the slots' order.
template <uint16_t Code, class... Args>
struct Export {
  // Send reads the code from here, so a request's number and its argument list come from the same
  // alias and cannot drift apart.
  static constexpr uint16_t code = Code;
  // Has the plain signature that RequestHandlerEntry needs, whatever the argument types are. The
  // index sequence gives Call one slot index for each type in Args.
  static int16_t Run(const uintptr_t* slots) {
    return Call(slots, std::index_sequence_for<Args...>{});
  }
  template <size_t... I>
  static int16_t Call(const uintptr_t* slots, std::index_sequence<I...>) {
    using Function = SQLRETURN(SQL_API*)(Args...);
    auto function = AsFunction<Function>(ExportOf(Code));
    // No diagnostic is posted on this path: the caller sees a bare SQL_ERROR when the engine is
    // not loaded or lacks the export.
    if (!function) return SQL_ERROR;
    return function(Unpack<Args>(slots[I])...);
  }
};

using AllocEnvExport = Export<FC_ALLOC_ENV, HENV*>;
using FreeEnvExport = Export<FC_FREE_ENV, HENV>;
using AllocConnectExport = Export<FC_ALLOC_CONNECT, HENV, HDBC*>;
using DriverConnectExport = Export<FC_DRIVER_CONNECT, HDBC, SQLHWND, SQLCHAR*, SQLSMALLINT,
                                   SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT>;
using BrowseConnectExport = Export<FC_BROWSE_CONNECT, HDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                   SQLSMALLINT, SQLSMALLINT*>;
using DisconnectExport = Export<FC_DISCONNECT, HDBC>;
using FreeConnectExport = Export<FC_FREE_CONNECT, HDBC>;
using ErrorExport = Export<FC_ERROR, HENV, HDBC, HSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*,
                           SQLSMALLINT, SQLSMALLINT*>;
using GetInfoExport = Export<FC_GET_INFO, HDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT,
                             SQLSMALLINT*>;
using SetConnectOptionExport = Export<FC_SET_CONNECT_OPTION, HDBC, SQLUSMALLINT, SQLULEN>;
using GetConnectOptionExport = Export<FC_GET_CONNECT_OPTION, HDBC, SQLUSMALLINT, SQLPOINTER>;
using AllocStmtExport = Export<FC_ALLOC_STMT, HDBC, HSTMT*>;
using FreeStmtExport = Export<FC_FREE_STMT, HSTMT, SQLUSMALLINT>;
using PrepareExport = Export<FC_PREPARE, HSTMT, SQLCHAR*, SQLINTEGER>;
using ExecuteExport = Export<FC_EXECUTE, HSTMT>;
using ExecDirectExport = Export<FC_EXEC_DIRECT, HSTMT, SQLCHAR*, SQLINTEGER>;
using NumParamsExport = Export<FC_NUM_PARAMS, HSTMT, SQLSMALLINT*>;
using DescribeParamExport = Export<FC_DESCRIBE_PARAM, HSTMT, SQLUSMALLINT, SQLSMALLINT*,
                                   SQLULEN*, SQLSMALLINT*, SQLSMALLINT*>;
using BindParameterExport = Export<FC_BIND_PARAMETER, HSTMT, SQLUSMALLINT, SQLSMALLINT,
                                   SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER,
                                   SQLLEN, SQLLEN*>;
using FetchExport = Export<FC_FETCH, HSTMT>;
using GetDataExport = Export<FC_GET_DATA, HSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN,
                             SQLLEN*>;
using ColAttributesExport = Export<FC_COL_ATTRIBUTES, HSTMT, SQLUSMALLINT, SQLUSMALLINT,
                                   SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*>;
using RowCountExport = Export<FC_ROW_COUNT, HSTMT, SQLLEN*>;
using SetCursorNameExport = Export<FC_SET_CURSOR_NAME, HSTMT, SQLCHAR*, SQLSMALLINT>;
using GetCursorNameExport = Export<FC_GET_CURSOR_NAME, HSTMT, SQLCHAR*, SQLSMALLINT,
                                   SQLSMALLINT*>;
using SetStmtOptionExport = Export<FC_SET_STMT_OPTION, HSTMT, SQLUSMALLINT, SQLULEN>;
using GetStmtOptionExport = Export<FC_GET_STMT_OPTION, HSTMT, SQLUSMALLINT, SQLPOINTER>;
using GetTypeInfoExport = Export<FC_GET_TYPE_INFO, HSTMT, SQLSMALLINT>;
using TablesExport = Export<FC_TABLES, HSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                            SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>;
using ColumnsExport = Export<FC_COLUMNS, HSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                             SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT>;
using PrimaryKeysExport = Export<FC_PRIMARY_KEYS, HSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT, SQLCHAR*, SQLSMALLINT>;
using ProceduresExport = Export<FC_PROCEDURES, HSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                SQLSMALLINT, SQLCHAR*, SQLSMALLINT>;
using StatisticsExport = Export<FC_STATISTICS, HSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT>;
using SpecialColumnsExport = Export<FC_SPECIAL_COLUMNS, HSTMT, SQLUSMALLINT, SQLCHAR*,
                                    SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT,
                                    SQLUSMALLINT, SQLUSMALLINT>;

// ---- what the worker runs beyond the plain exports ----
int16_t RunAllocConnect(const uintptr_t* slots) {
  // The environment of an engine that never loaded has no connections.
  if (Unpack<HENV>(slots[0]) == kEngineNotLoaded) return SQL_ERROR;
  return AllocConnectExport::Run(slots);
}

// Slots 3 to 7 are the state, native error, text, text size and text length, in ErrorExport's
// order. With the marker environment there is no engine to ask, so the answer is built from the
// loader's message id instead.
int16_t RunError(const uintptr_t* slots) {
  if (Unpack<HENV>(slots[0]) != kEngineNotLoaded) return ErrorExport::Run(slots);
  uint16_t message = LoaderMessageId();
  if (message == 0) return SQL_NO_DATA_FOUND;
  FormatLoaderError(message, Unpack<char*>(slots[3]), Unpack<int32_t*>(slots[4]),
                    Unpack<char*>(slots[5]), Unpack<SQLSMALLINT>(slots[6]),
                    Unpack<int16_t*>(slots[7]));
  // The message is given once. A caller that keeps asking until there is no more gets SQL_SUCCESS
  // first and SQL_NO_DATA_FOUND next; without this reset its loop would not end.
  SetLoaderMessageId(0);
  return SQL_SUCCESS;
}

// The shared environment is freed whatever handle the caller gave; a refusal (a connection
// still open) puts the caller's reference back.
int16_t RunFreeEnv(const uintptr_t*) {
  // The local variable serves as a one-slot array, which is all FreeEnvExport reads. The slots
  // that came with the request are ignored.
  uintptr_t shared = Pack(g_sharedEnvironment.load());
  int16_t result = FreeEnvExport::Run(&shared);
  // On the way from ForwardSQLFreeEnv the count has already gone from 1 to 0, so a refusal brings
  // it back to 1 and the environment stays shared. Any result but SQL_ERROR clears the handle, and
  // the next allocation makes a new environment.
  if (result == SQL_ERROR)
    g_environmentRefCount.fetch_add(1);
  else
    g_sharedEnvironment.store(nullptr);
  return result;
}

// ForwardSQLAllocEnv registers this table before it starts a worker. Three codes have their own
// handlers instead of the plain Run: freeing the environment, allocating a connection and reading
// errors. A new Export needs a row here as well as its code, or the worker has no handler for its
// request.
const RequestHandlerEntry kForwardHandlers[] = {
    {FC_ALLOC_ENV, AllocEnvExport::Run},
    {FC_FREE_ENV, RunFreeEnv},
    {FC_ALLOC_CONNECT, RunAllocConnect},
    {FC_DRIVER_CONNECT, DriverConnectExport::Run},
    {FC_BROWSE_CONNECT, BrowseConnectExport::Run},
    {FC_DISCONNECT, DisconnectExport::Run},
    {FC_FREE_CONNECT, FreeConnectExport::Run},
    {FC_ERROR, RunError},
    {FC_GET_INFO, GetInfoExport::Run},
    {FC_SET_CONNECT_OPTION, SetConnectOptionExport::Run},
    {FC_GET_CONNECT_OPTION, GetConnectOptionExport::Run},
    {FC_ALLOC_STMT, AllocStmtExport::Run},
    {FC_FREE_STMT, FreeStmtExport::Run},
    {FC_PREPARE, PrepareExport::Run},
    {FC_EXECUTE, ExecuteExport::Run},
    {FC_EXEC_DIRECT, ExecDirectExport::Run},
    {FC_NUM_PARAMS, NumParamsExport::Run},
    {FC_DESCRIBE_PARAM, DescribeParamExport::Run},
    {FC_BIND_PARAMETER, BindParameterExport::Run},
    {FC_FETCH, FetchExport::Run},
    {FC_GET_DATA, GetDataExport::Run},
    {FC_COL_ATTRIBUTES, ColAttributesExport::Run},
    {FC_ROW_COUNT, RowCountExport::Run},
    {FC_SET_CURSOR_NAME, SetCursorNameExport::Run},
    {FC_GET_CURSOR_NAME, GetCursorNameExport::Run},
    {FC_SET_STMT_OPTION, SetStmtOptionExport::Run},
    {FC_GET_STMT_OPTION, GetStmtOptionExport::Run},
    {FC_GET_TYPE_INFO, GetTypeInfoExport::Run},
    {FC_TABLES, TablesExport::Run},
    {FC_COLUMNS, ColumnsExport::Run},
    {FC_PRIMARY_KEYS, PrimaryKeysExport::Run},
    {FC_PROCEDURES, ProceduresExport::Run},
    {FC_STATISTICS, StatisticsExport::Run},
    {FC_SPECIAL_COLUMNS, SpecialColumnsExport::Run},
};

// ---- the calling side ----
// The handles a call's time-out diagnostic goes to, and how long it waits for CallMutex.
struct CallWait {
  // The three handles matter only when the wait fails: EnterCall passes them to
  // ForwardSetSQLError, and a null one stands for a handle the call does not have.
  HENV env;
  HDBC dbc;
  HSTMT stmt;
  int32_t timeout;
};

// For calls made before a connection's time-out is known, such as allocating a connection or
// connecting it. There is no handle to post on either, so all three are null.
CallWait NoLimit() { return CallWait{nullptr, nullptr, nullptr, kNoTimeout}; }

// The limit is looked up before CallMutex is taken, since it is the limit for that very wait. The
// preset kNoTimeout is what a connection without an entry gets, for example one that has not
// connected yet.
CallWait ForConnection(HDBC hdbc) {
  int32_t timeout = kNoTimeout;
  GetHandleTimeout(HandleId(hdbc), &timeout, ConnectionTimeouts());
  return CallWait{nullptr, hdbc, nullptr, timeout};
}

// Uses the statement's own entry, which ForwardSQLAllocStmt copied from its connection. A limit
// registered later for the connection therefore does not reach statements that already exist.
CallWait ForStatement(HSTMT hstmt) {
  int32_t timeout = kNoTimeout;
  GetHandleTimeout(HandleId(hstmt), &timeout, StatementTimeouts());
  return CallWait{nullptr, nullptr, hstmt, timeout};
}

// true with CallMutex held; false once "Thread timed out" is posted on the call's handles.
bool EnterCall(const CallWait& wait) {
  // Zero means the mutex is now held, and the caller must release it on every path. After a false
  // return it must not, because this thread never got it.
  if (AcquireCallMutex(wait.timeout) == 0) return true;
  // Calls the engine's export on this thread instead of posting a request, since a request needs
  // the mutex that has just been refused.
  ForwardSetSQLError(wait.env, wait.dbc, wait.stmt, BRIDGE_THREAD_TIMED_OUT);
  return false;
}

// CallMutex must be held. The argument types are deduced from the call and not checked against E,
// so the caller must pass the same number of arguments, in the same order and with the same types,
// as the Export alias lists.
template <class E, class... Args>
int16_t Send(Args... args) {
  const uintptr_t slots[] = {Pack(args)...};
  return PostRequestAndWait(E::code, slots, sizeof...(Args));
}

// The common pattern: on the worker the export is called at once; elsewhere the call waits for
// CallMutex, passes to the worker, and the mutex is released once the result is back.
template <class E, class... Args>
SQLRETURN Forward(const CallWait& wait, Args... args) {
  // The worker must not post to itself: it would wait for an answer that only it can give. This
  // branch runs E::Run and not the handler table's entry, so codes with a handler of their own
  // cannot use Forward; their forwarders call RunError, RunAllocConnect or RunFreeEnv themselves.
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(args)...};
    return E::Run(slots);
  }
  // EnterCall has already tried to post the diagnostic, so nothing is left to report or to release
  // here.
  if (!EnterCall(wait)) return SQL_ERROR;
  int16_t result = Send<E>(args...);
  ReleaseCallMutex();
  return result;
}

// With CallMutex held: the connection's time-out for its later calls. A refused connect
// registers too, since the connection's calls go on; only a lost worker leaves it out.
int16_t RegisterConnection(HDBC hdbc, int16_t result) {
  // After a lost worker the engine is not asked for a time-out, and the result goes back
  // unchanged.
  if (result == BRIDGE_MT_FAILED) return result;
  // The limit comes from the engine, which is asked on the calling thread. If the table cannot
  // take the entry, the caller gets SQL_ERROR even where the engine reported success.
  if (!PutHandleTimeout(HandleId(hdbc), ForwardGetThreadTimeout(hdbc), ConnectionTimeouts()))
    return SQL_ERROR;
  return result;
}

}  // namespace

// These three read without CallMutex, so another thread may change the value as soon as it is
// returned. Decisions that depend on it belong inside the mutex, as in ForwardSQLAllocEnv and
// ForwardSQLFreeEnv.
HENV SharedEnvironmentHandle() { return g_sharedEnvironment.load(); }
uint32_t EnvironmentRefCount() { return g_environmentRefCount.load(); }
bool EngineInitialised() { return g_engineInitialised.load(); }

// Looked up by literal name because it has no request code, and run on the calling thread. An
// engine without this export, or no engine at all, means calls without a limit.
SQLINTEGER ForwardGetThreadTimeout(HDBC hdbc) {
  using Function = SQLINTEGER(SQL_API*)(HDBC);
  auto function = AsFunction<Function>(ExportNamed("GetThreadTimeout"));
  return function ? function(hdbc) : kNoTimeout;
}

// Also runs on the calling thread. Without an engine or the export nothing is posted and the
// caller is not told, so the returned code is the only sign of the failure.
void ForwardSetSQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLUSMALLINT messageId) {
  using Function = void(SQL_API*)(HENV, HDBC, HSTMT, SQLUINTEGER, SQLUSMALLINT, const char*);
  auto function = AsFunction<Function>(ExportNamed("SetSQLError"));
  if (function) function(henv, hdbc, hstmt, kBridgeNativeCode, messageId, "");
}

// The first caller brings things up in a fixed order: worker, engine library, process
// initialisation, environment. What has succeeded is remembered, so after a failed load or
// initialisation the next allocation goes on from that step.
SQLRETURN ForwardSQLAllocEnv(HENV* phenv) {
  // Every path below hands a handle out through the address.
  if (!phenv) return SQL_ERROR;
  // On the worker the engine is asked directly: the new environment is neither shared nor counted,
  // and nothing is started or loaded.
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(phenv)};
    return AllocEnvExport::Run(slots);
  }
  if (AcquireCallMutex(kNoTimeout) != 0) return SQL_ERROR;
  HENV shared = g_sharedEnvironment.load();
  if (shared) {
    // A second caller gets the same handle and the count goes from 1 to 2 without a request to the
    // engine. Holding CallMutex keeps a release on another thread from freeing the environment
    // between the load above and this increment.
    g_environmentRefCount.fetch_add(1);
    *phenv = shared;
    ReleaseCallMutex();
    return SQL_SUCCESS;
  }
  if (WorkerRestartPending()) {
    // The handlers must be in place before the worker runs, or its first request could find none.
    RegisterRequestHandlers(kForwardHandlers, sizeof kForwardHandlers / sizeof kForwardHandlers[0]);
    if (!StartWorker()) {
      ReleaseCallMutex();
      return SQL_ERROR;
    }
  }
  if (!g_engineInitialised.load()) {
    if (!EngineModule()) {
      HMODULE engine = LoadEngine(BridgeModule());
      if (!engine) {
        // The worker stays: the next allocation tries the load again on it.
        *phenv = kEngineNotLoaded;
        // Success is returned so that the caller holds a handle to ask with: its
        // ForwardSQLAllocConnect then fails on the marker, and ForwardSQLError on the same handle
        // yields the loader's message. Both are answered on the worker. No reference is counted
        // for the marker.
        ReleaseCallMutex();
        return SQL_SUCCESS;
      }
      // Must come before any forwarded request: ExportNamed finds the engine's functions through
      // this module.
      SetEngineModule(engine);
    }
    // On failure the engine stays loaded but is not marked initialised, so the next allocation
    // repeats only this request.
    if (PostRequestAndWait(RQ_INIT_PROCESS, nullptr, 0) != 0) {
      ReleaseCallMutex();
      return SQL_ERROR;
    }
    g_engineInitialised.store(true);
  }
  int16_t result = Send<AllocEnvExport>(phenv);
  // Only an environment the engine made is shared: a failed allocation leaves no handle.
  if ((result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) && *phenv &&
      g_environmentRefCount.load() == 0) {
    // The handle is stored before the count, so a reader without the mutex that sees a count of 1
    // and then reads the handle does not find it null.
    g_sharedEnvironment.store(*phenv);
    g_environmentRefCount.store(1);
  }
  ReleaseCallMutex();
  return result;
}

SQLRETURN ForwardSQLFreeEnv(HENV henv) {
  // The marker holds no reference and no engine object. Releasing it only drops the pending loader
  // message, without the mutex and without a request.
  if (henv == kEngineNotLoaded) {
    SetLoaderMessageId(0);
    return SQL_SUCCESS;
  }
  if (OnWorkerThread()) return RunFreeEnv(nullptr);
  if (AcquireCallMutex(kNoTimeout) != 0) {
    ForwardSetSQLError(henv, nullptr, nullptr, BRIDGE_THREAD_TIMED_OUT);
    return SQL_ERROR;
  }
  // A release with no reference left, or of an environment that is not the shared one, would
  // free the environment under its other holders.
  if (g_environmentRefCount.load() == 0 || henv != g_sharedEnvironment.load()) {
    ReleaseCallMutex();
    return SQL_INVALID_HANDLE;
  }
  // fetch_sub returns the value before the subtraction. With two holders it returns 2 and the
  // environment stays; with one it returns 1, the count is now 0, and this caller goes on to free
  // it.
  if (g_environmentRefCount.fetch_sub(1) != 1) {
    ReleaseCallMutex();
    return SQL_SUCCESS;
  }
  // RunFreeEnv answers this on the worker and, on a refusal, restores the count itself, so it must
  // not be corrected here as well. The engine and the worker then stay up for the remaining
  // connections.
  int16_t result = Send<FreeEnvExport>(henv);
  if (result != SQL_ERROR) {
    if (PostRequestAndWait(RQ_TERM_PROCESS, nullptr, 0) != 0) {
      result = SQL_ERROR;
    } else {
      // The order matters: the worker runs engine code, so it must have ended before the library
      // is unloaded. If the request to terminate failed, none of these steps is taken and the
      // engine stays loaded and marked initialised.
      WaitForWorkerEnd();
      g_engineInitialised.store(false);
      HMODULE engine = EngineModule();
      // Cleared before the unload so that ExportNamed no longer hands out addresses from a library
      // that is going away. The local copy keeps the module for UnloadEngine.
      SetEngineModule(nullptr);
      UnloadEngine(&engine);
    }
  }
  ReleaseCallMutex();
  return result;
}

// Not built on Forward, because on the worker the marker environment must be caught by
// RunAllocConnect. The new connection gets no time-out entry here; that happens when it connects.
SQLRETURN ForwardSQLAllocConnect(HENV henv, HDBC* phdbc) {
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(henv), Pack(phdbc)};
    return RunAllocConnect(slots);
  }
  if (!EnterCall(NoLimit())) return SQL_ERROR;
  int16_t result = Send<AllocConnectExport>(henv, phdbc);
  ReleaseCallMutex();
  return result;
}

// Waits without limit because the connection's time-out is registered only after the connect. A
// connect made on the worker itself registers nothing.
SQLRETURN ForwardSQLDriverConnect(HDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                  SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                  SQLUSMALLINT fDriverCompletion) {
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(hdbc), Pack(hwnd), Pack(szConnStrIn), Pack(cbConnStrIn),
                               Pack(szConnStrOut), Pack(cbConnStrOutMax), Pack(pcbConnStrOut),
                               Pack(fDriverCompletion)};
    return DriverConnectExport::Run(slots);
  }
  if (!EnterCall(NoLimit())) return SQL_ERROR;
  int16_t result = Send<DriverConnectExport>(hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                                             cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
  // Done before the mutex is released, so no other forwarded call gets in between the connect and
  // the registration.
  result = RegisterConnection(hdbc, result);
  ReleaseCallMutex();
  return result;
}

// Browsing may take several calls, with SQL_NEED_DATA returned until the connection string is
// complete. Each of these calls registers the time-out, not just the last one.
SQLRETURN ForwardSQLBrowseConnect(HDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                  SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                  SQLSMALLINT* pcbConnStrOut) {
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(hdbc), Pack(szConnStrIn), Pack(cbConnStrIn),
                               Pack(szConnStrOut), Pack(cbConnStrOutMax), Pack(pcbConnStrOut)};
    return BrowseConnectExport::Run(slots);
  }
  if (!EnterCall(NoLimit())) return SQL_ERROR;
  int16_t result = Send<BrowseConnectExport>(hdbc, szConnStrIn, cbConnStrIn, szConnStrOut,
                                             cbConnStrOutMax, pcbConnStrOut);
  result = RegisterConnection(hdbc, result);
  ReleaseCallMutex();
  return result;
}

// ForConnection is evaluated before Forward is entered, so the table is read on the worker too,
// where the result goes unused. The same holds for the other forwarders built this way.
SQLRETURN ForwardSQLDisconnect(HDBC hdbc) {
  return Forward<DisconnectExport>(ForConnection(hdbc), hdbc);
}

// The connection's time-out entry stays: a later call on the handle still finds its limit.
SQLRETURN ForwardSQLFreeConnect(HDBC hdbc) {
  return Forward<FreeConnectExport>(ForConnection(hdbc), hdbc);
}

SQLRETURN ForwardSQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR* szSqlState,
                          SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg,
                          SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  // Packed once for both paths. RunError reads these slots by number, so the order here, in
  // ErrorExport and in RunError must change together.
  const uintptr_t slots[] = {Pack(henv),          Pack(hdbc),          Pack(hstmt),
                             Pack(szSqlState),    Pack(pfNativeError), Pack(szErrorMsg),
                             Pack(cbErrorMsgMax), Pack(pcbErrorMsg)};
  if (OnWorkerThread()) return RunError(slots);
  // A connection's limit is preferred over a statement's, and with an environment alone there is
  // none. The handles are then overwritten with the caller's own, so a time-out is posted on all
  // those given and not just on the one that supplied the limit.
  CallWait wait = hdbc ? ForConnection(hdbc) : hstmt ? ForStatement(hstmt) : NoLimit();
  wait.env = henv;
  wait.dbc = hdbc;
  wait.stmt = hstmt;
  if (!EnterCall(wait)) return SQL_ERROR;
  int16_t result = PostRequestAndWait(FC_ERROR, slots, sizeof slots / sizeof slots[0]);
  ReleaseCallMutex();
  return result;
}

SQLRETURN ForwardSQLGetInfo(HDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                            SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue) {
  return Forward<GetInfoExport>(ForConnection(hdbc), hdbc, fInfoType, rgbInfoValue,
                                cbInfoValueMax, pcbInfoValue);
}

// vParam is as wide as a slot, so it crosses unchanged whether the option takes a number or the
// address of a string. No option set here changes the time-out entry that ForConnection reads.
SQLRETURN ForwardSQLSetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam) {
  return Forward<SetConnectOptionExport>(ForConnection(hdbc), hdbc, fOption, vParam);
}

SQLRETURN ForwardSQLGetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam) {
  return Forward<GetConnectOptionExport>(ForConnection(hdbc), hdbc, fOption, pvParam);
}

SQLRETURN ForwardSQLAllocStmt(HDBC hdbc, HSTMT* phstmt) {
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(hdbc), Pack(phstmt)};
    return AllocStmtExport::Run(slots);
  }
  // Kept for two uses: the wait for this call, and the limit the new statement inherits below.
  CallWait wait = ForConnection(hdbc);
  if (!EnterCall(wait)) return SQL_ERROR;
  int16_t result = Send<AllocStmtExport>(hdbc, phstmt);
  ReleaseCallMutex();
  // Only a statement the engine made gets an entry: a failed allocation wrote no handle, and an
  // entry for whatever the caller's variable held would outlive every statement.
  if ((result == SQL_SUCCESS || result == SQL_SUCCESS_WITH_INFO) && *phstmt &&
      !PutHandleTimeout(HandleId(*phstmt), wait.timeout, StatementTimeouts()))
    result = SQL_ERROR;
  return result;
}

// Any release, whatever the option, ends the statement's time-out: its later calls wait
// without limit.
SQLRETURN ForwardSQLFreeStmt(HSTMT hstmt, SQLUSMALLINT fOption) {
  if (OnWorkerThread()) {
    const uintptr_t slots[] = {Pack(hstmt), Pack(fOption)};
    return FreeStmtExport::Run(slots);
  }
  if (!EnterCall(ForStatement(hstmt))) return SQL_ERROR;
  int16_t result = Send<FreeStmtExport>(hstmt, fOption);
  // Removed while the mutex is still held: the engine may reuse the handle value for the next
  // statement, and a later removal could then take the new statement's entry.
  RemoveHandleTimeout(HandleId(hstmt), StatementTimeouts());
  ReleaseCallMutex();
  return result;
}

// The length is signed so that SQL_NTS, which is negative and marks a null-terminated string,
// reaches the engine intact. The text itself is not copied here, only its address, so it must stay
// valid until the call returns.
SQLRETURN ForwardSQLPrepare(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return Forward<PrepareExport>(ForStatement(hstmt), hstmt, szSqlStr, cbSqlStr);
}

SQLRETURN ForwardSQLExecute(HSTMT hstmt) {
  return Forward<ExecuteExport>(ForStatement(hstmt), hstmt);
}

SQLRETURN ForwardSQLExecDirect(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return Forward<ExecDirectExport>(ForStatement(hstmt), hstmt, szSqlStr, cbSqlStr);
}

SQLRETURN ForwardSQLNumParams(HSTMT hstmt, SQLSMALLINT* pcpar) {
  return Forward<NumParamsExport>(ForStatement(hstmt), hstmt, pcpar);
}

SQLRETURN ForwardSQLDescribeParam(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType,
                                  SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                  SQLSMALLINT* pfNullable) {
  return Forward<DescribeParamExport>(ForStatement(hstmt), hstmt, ipar, pfSqlType, pcbColDef,
                                      pibScale, pfNullable);
}

// Only the addresses of the value and its length cross to the engine. Under ODBC they are read
// when the statement is executed, so the caller must keep both alive past this call, until then or
// until the parameter is bound anew.
SQLRETURN ForwardSQLBindParameter(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                  SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                  SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                  SQLLEN* pcbValue) {
  return Forward<BindParameterExport>(ForStatement(hstmt), hstmt, ipar, fParamType, fCType,
                                      fSqlType, cbColDef, ibScale, rgbValue, cbValueMax, pcbValue);
}

// The engine's code comes back as it is, so the SQL_NO_DATA_FOUND that ends a result set reaches
// the caller's fetch loop.
SQLRETURN ForwardSQLFetch(HSTMT hstmt) { return Forward<FetchExport>(ForStatement(hstmt), hstmt); }

SQLRETURN ForwardSQLGetData(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                            SQLPOINTER rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue) {
  return Forward<GetDataExport>(ForStatement(hstmt), hstmt, icol, fCType, rgbValue, cbValueMax,
                                pcbValue);
}

SQLRETURN ForwardSQLColAttributes(HSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                                  SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax,
                                  SQLSMALLINT* pcbDesc, SQLLEN* pfDesc) {
  return Forward<ColAttributesExport>(ForStatement(hstmt), hstmt, icol, fDescType, rgbDesc,
                                      cbDescMax, pcbDesc, pfDesc);
}

SQLRETURN ForwardSQLRowCount(HSTMT hstmt, SQLLEN* pcrow) {
  return Forward<RowCountExport>(ForStatement(hstmt), hstmt, pcrow);
}

SQLRETURN ForwardSQLSetCursorName(HSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursor) {
  return Forward<SetCursorNameExport>(ForStatement(hstmt), hstmt, szCursor, cbCursor);
}

SQLRETURN ForwardSQLGetCursorName(HSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                  SQLSMALLINT* pcbCursor) {
  return Forward<GetCursorNameExport>(ForStatement(hstmt), hstmt, szCursor, cbCursorMax,
                                      pcbCursor);
}

SQLRETURN ForwardSQLSetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLULEN vParam) {
  return Forward<SetStmtOptionExport>(ForStatement(hstmt), hstmt, fOption, vParam);
}

SQLRETURN ForwardSQLGetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLPOINTER pvParam) {
  return Forward<GetStmtOptionExport>(ForStatement(hstmt), hstmt, fOption, pvParam);
}

// The type code is signed because ODBC has negative ones: SQL_LONGVARCHAR is -1 and must still be
// -1 once unpacked.
SQLRETURN ForwardSQLGetTypeInfo(HSTMT hstmt, SQLSMALLINT fSqlType) {
  return Forward<GetTypeInfoExport>(ForStatement(hstmt), hstmt, fSqlType);
}

// A null name stays null through the slots, which matters because ODBC reads a null pattern
// differently from an empty one. The four pairs of text and length have identical types, so
// swapping two of them would still compile.
SQLRETURN ForwardSQLTables(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                           SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                           SQLSMALLINT cbTable, SQLCHAR* szTableType, SQLSMALLINT cbTableType) {
  return Forward<TablesExport>(ForStatement(hstmt), hstmt, szCatalog, cbCatalog, szSchema,
                               cbSchema, szTable, cbTable, szTableType, cbTableType);
}

// Takes the same argument types as ForwardSQLTables; only the request code tells the two apart on
// the worker.
SQLRETURN ForwardSQLColumns(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                            SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                            SQLSMALLINT cbTable, SQLCHAR* szColumn, SQLSMALLINT cbColumn) {
  return Forward<ColumnsExport>(ForStatement(hstmt), hstmt, szCatalog, cbCatalog, szSchema,
                                cbSchema, szTable, cbTable, szColumn, cbColumn);
}

SQLRETURN ForwardSQLPrimaryKeys(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                                SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                                SQLSMALLINT cbTable) {
  return Forward<PrimaryKeysExport>(ForStatement(hstmt), hstmt, szCatalog, cbCatalog, szSchema,
                                    cbSchema, szTable, cbTable);
}

SQLRETURN ForwardSQLProcedures(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                               SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szProcedure,
                               SQLSMALLINT cbProcedure) {
  return Forward<ProceduresExport>(ForStatement(hstmt), hstmt, szCatalog, cbCatalog, szSchema,
                                   cbSchema, szProcedure, cbProcedure);
}

SQLRETURN ForwardSQLStatistics(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                               SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                               SQLSMALLINT cbTable, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return Forward<StatisticsExport>(ForStatement(hstmt), hstmt, szCatalog, cbCatalog, szSchema,
                                   cbSchema, szTable, cbTable, fUnique, fAccuracy);
}

// fColType comes before the names, unlike the trailing numbers of ForwardSQLStatistics. It fills
// slot 1, the three names and their lengths slots 2 to 7, and fScope and fNullable slots 8 and 9.
SQLRETURN ForwardSQLSpecialColumns(HSTMT hstmt, SQLUSMALLINT fColType, SQLCHAR* szCatalog,
                                   SQLSMALLINT cbCatalog, SQLCHAR* szSchema,
                                   SQLSMALLINT cbSchema, SQLCHAR* szTable, SQLSMALLINT cbTable,
                                   SQLUSMALLINT fScope, SQLUSMALLINT fNullable) {
  return Forward<SpecialColumnsExport>(ForStatement(hstmt), hstmt, fColType, szCatalog,
                                       cbCatalog, szSchema, cbSchema, szTable, cbTable, fScope,
                                       fNullable);
}
