// The library's life in its process: what the library entry does at load and unload, the
// module handle that every string-table load passes, and the engine thread's C locale.
#pragma once

#include "winapi.h"

// Called by the library entry (DllMain on Windows, a load-time constructor elsewhere) and by
// test programs that link the engine statically.
void SqlcoreProcessAttach(HMODULE module);
void SqlcoreProcessDetach();

// sqlcore's module handle: where its string table lives.
HMODULE SqlcoreModule();

// The engine lock: every export except SetSQLError and GetThreadTimeout holds it from before
// its handle test to its return. The engine keeps process-wide state that is not re-entrant
// (the recovery points, the connect's attribute table, the table-entry pool sizes, the
// platform's key file during a switch), and a caller of the call-level interface may call from
// several threads at once. It is recursive, since exports call one another. Code that holds
// DiagnosticsLock never takes it, so the two cannot deadlock.
class EngineLockGuard {
 public:
  EngineLockGuard();
  ~EngineLockGuard();
  EngineLockGuard(const EngineLockGuard&) = delete;
  EngineLockGuard& operator=(const EngineLockGuard&) = delete;
};

// Sets the C locale of the calling thread from the user's language (the engine never changes
// the process-wide locale: it shares its process with a Java VM).
void SetEngineThreadLocale(const char* languageAbbreviation);
