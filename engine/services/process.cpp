// The library's life in its process (see process.h) and the platform start-up exports.
#include "engine/services/process.h"

#include <clocale>
#include <cstddef>

#include "engine/include/sqlcore.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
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
#if !defined(_WIN32)
locale_t g_engineLocale = static_cast<locale_t>(0);
#endif
}  // namespace

void SqlcoreProcessAttach(HMODULE module) {
  InitDiagnosticsLock();
  g_module = module;
  g_resourceModule = module;
#if !defined(_WIN32)
  Win32RegisterStringTable(module, kSqlcoreStrings, kSqlcoreStringsCount);
#endif
}

void SqlcoreProcessDetach() {
#if defined(_WIN32)
  setlocale(LC_ALL, "");
#else
  // The engine's thread has ended by the time the library is unloaded.
  uselocale(LC_GLOBAL_LOCALE);
  if (g_engineLocale != static_cast<locale_t>(0)) {
    freelocale(g_engineLocale);
    g_engineLocale = static_cast<locale_t>(0);
  }
  Win32UnregisterStringTable(g_module);
#endif
  g_module = nullptr;
  g_resourceModule = nullptr;
  DeleteDiagnosticsLock();
}

HMODULE SqlcoreModule() { return g_resourceModule; }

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
  try {
    return QxInitProcess(0, nullptr) != 0 ? MSG_INIT_FAILED : 0;
  } catch (...) {
    return MSG_INIT_FAILED;
  }
}

SQLCORE_EXPORT int SQLCORE_CDECL InitQuillexForThread(void) {
  try {
    return QxInitThread() != 0 ? MSG_THREAD_INIT_FAILED : 0;
  } catch (...) {
    return MSG_THREAD_INIT_FAILED;
  }
}

SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForProcess(void) { QxTermProcess(); }

SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForThread(void) { QxTermThread(); }

}  // extern "C"
