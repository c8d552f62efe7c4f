// The library's life in its process (see process.h) and the platform start-up exports.
#include "engine/services/process.h"

#include <clocale>
#include <cstddef>

#include "engine/include/sqlcore.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/syswrap.h"
#include "qxlib.h"

#if defined(_WIN32)
#include <locale.h>
#else
#include <locale.h>

#include "winapi_posix.h"
extern const Win32StringEntry kSqlcoreStrings[];
extern const size_t kSqlcoreStringsCount;
#endif

namespace {
// Two names for the one module handle, as the string-table loads and the entry keep it.
HMODULE g_module = nullptr;
HMODULE g_resourceModule = nullptr;
CRITICAL_SECTION g_engineLock;
bool g_engineLockReady = false;
#if !defined(_WIN32)
locale_t g_engineLocale = static_cast<locale_t>(0);
#endif
}  // namespace

void SqlcoreProcessAttach(HMODULE module) {
  InitDiagnosticsLock();
  if (!g_engineLockReady) {
    InitLock(&g_engineLock);
    g_engineLockReady = true;
  }
  g_module = module;
  g_resourceModule = module;
#if !defined(_WIN32)
  Win32RegisterStringTable(module, kSqlcoreStrings, kSqlcoreStringsCount);
#endif
}

void SqlcoreProcessDetach() {
  // The unload runs on whichever thread frees the library, usually not the engine's: the
  // engine changed only its own thread's locale, so there is nothing to set back here, and the
  // process's locale (and this thread's) stay as they are.
#if !defined(_WIN32)
  // Only the thread that still uses the engine's locale object is moved off it before it goes.
  if (g_engineLocale != static_cast<locale_t>(0)) {
    if (uselocale(static_cast<locale_t>(0)) == g_engineLocale) uselocale(LC_GLOBAL_LOCALE);
    freelocale(g_engineLocale);
    g_engineLocale = static_cast<locale_t>(0);
  }
  Win32UnregisterStringTable(g_module);
#endif
  g_module = nullptr;
  g_resourceModule = nullptr;
  if (g_engineLockReady) {
    DeleteLock(&g_engineLock);
    g_engineLockReady = false;
  }
  DeleteDiagnosticsLock();
}

HMODULE SqlcoreModule() { return g_resourceModule; }

EngineLockGuard::EngineLockGuard() {
  if (g_engineLockReady) EnterLock(&g_engineLock);
}
EngineLockGuard::~EngineLockGuard() {
  if (g_engineLockReady) LeaveLock(&g_engineLock);
}

void SetEngineThreadLocale(const char* languageAbbreviation) {
#if defined(_WIN32)
  _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  setlocale(LC_ALL, languageAbbreviation);
#else
  // On POSIX the user's language is the environment's, the same source the abbreviation came
  // from; a locale the system does not have leaves the thread in the C locale.
  (void)languageAbbreviation;
  if (g_engineLocale == static_cast<locale_t>(0)) {
    g_engineLocale = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (g_engineLocale == static_cast<locale_t>(0))
      g_engineLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  }
  if (g_engineLocale != static_cast<locale_t>(0)) uselocale(g_engineLocale);
#endif
}

extern "C" {

SQLCORE_EXPORT int SQLCORE_CDECL InitQuillexForProcess(void) {
  EngineLockGuard engine;
  try {
    return QxInitProcess(0, nullptr) != 0 ? MSG_INIT_FAILED : 0;
  } catch (...) {
    return MSG_INIT_FAILED;
  }
}

SQLCORE_EXPORT int SQLCORE_CDECL InitQuillexForThread(void) {
  EngineLockGuard engine;
  try {
    return QxInitThread() != 0 ? MSG_THREAD_INIT_FAILED : 0;
  } catch (...) {
    return MSG_THREAD_INIT_FAILED;
  }
}

SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForProcess(void) {
  EngineLockGuard engine;
  QxTermProcess();
}

SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForThread(void) {
  EngineLockGuard engine;
  QxTermThread();
}

}  // extern "C"
