// A bridge's library entry: each bridge's shared library compiles this file itself, since an
// entry inside a static library would not be linked.
#include "bridges/common/runtime.h"

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (!BridgeProcessAttach(module)) return FALSE;  // fails the load
    // Only spares the thread notices: it fails for a module with static thread storage, as
    // one linked with the static C++ runtime has, and that must not fail the load.
    DisableThreadLibraryCalls(module);
    return TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) BridgeProcessDetach();
  return TRUE;
}

#else

#include "winapi_posix.h"

namespace {
// A load cannot fail from here: a bridge whose objects could not be made answers every
// forwarded call as a lost worker (see PostRequestAndWait).
__attribute__((constructor)) void BridgeLoaded() {
  BridgeProcessAttach(Win32ModuleFromAddress(reinterpret_cast<const void*>(&BridgeLoaded)));
}
__attribute__((destructor)) void BridgeUnloaded() { BridgeProcessDetach(); }
}  // namespace

#endif
