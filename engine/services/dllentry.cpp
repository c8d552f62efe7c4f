// The library entry of the shared sqlcore: only the shared library carries it, so programs that
// link the engine statically call SqlcoreProcessAttach themselves.
#include "engine/services/process.h"

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH)
    SqlcoreProcessAttach(module);
  else if (reason == DLL_PROCESS_DETACH)
    SqlcoreProcessDetach();
  return TRUE;
}

#else

#include "winapi_posix.h"

namespace {
__attribute__((constructor)) void SqlcoreLoaded() {
  SqlcoreProcessAttach(Win32ModuleFromAddress(reinterpret_cast<const void*>(&SqlcoreLoaded)));
}
__attribute__((destructor)) void SqlcoreUnloaded() { SqlcoreProcessDetach(); }
}  // namespace

#endif
