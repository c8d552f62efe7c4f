// Process and thread start-up and termination.
#include "qx_internal.h"
#include "qx_time_internal.h"

#include <atomic>
#include <climits>
#include <mutex>

namespace qx {
namespace {

std::mutex g_mutex;              // serialises init/term against each other
std::atomic<int> g_references{0};
thread_local int t_thread_references = 0;

}  // namespace

bool process_initialized() { return g_references.load() > 0; }

}  // namespace qx

extern "C" {

QXAPI QXSTATUS QxInitProcess(int argc, char** argv) {
  if (argc < 0 || (argc > 0 && !argv)) return QXERR_INVALID_ARG;
  return qx::guard_status([]() -> QXSTATUS {
    std::lock_guard<std::mutex> lock(qx::g_mutex);
    int refs = qx::g_references.load();
    if (refs == INT_MAX) return QXERR_INTERNAL;
    if (refs == 0) {
      // Settings and the environment are read only on the first reference, so a nested
      // init is free and sees what the outer one saw.
      qx::charset_refresh_environment();
      if (QXSTATUS st = qx::settings_load()) {
        qx::charset_forget_environment();
        return st;
      }
    }
    qx::g_references.store(refs + 1);
    return QX_NOERROR;
  });
}

QXAPI void QxTermProcess(void) {
  qx::guard_void([] {
    std::lock_guard<std::mutex> lock(qx::g_mutex);
    int refs = qx::g_references.load();
    if (refs == 0) return;
    if (refs == 1) {
      qx::settings_unload();
      qx::charset_forget_environment();
      qx::user_forget_current();  // the next start-up begins with the configured user
    }
    qx::g_references.store(refs - 1);
  });
}

// Nothing is kept per thread yet; the count lets later modules attach per-thread state
// without changing callers.
QXAPI QXSTATUS QxInitThread(void) {
  if (!qx::process_initialized()) return QXERR_NOT_INITIALIZED;
  if (qx::t_thread_references == INT_MAX) return QXERR_INTERNAL;
  ++qx::t_thread_references;
  return QX_NOERROR;
}

QXAPI void QxTermThread(void) {
  if (qx::t_thread_references > 0) --qx::t_thread_references;
}

}  // extern "C"
