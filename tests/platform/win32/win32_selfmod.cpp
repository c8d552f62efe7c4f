// A loadable module that, like the engine library, learns its own handle while it is loaded.
#include "winapi_posix.h"

namespace {
HMODULE g_self = nullptr;
__attribute__((constructor)) void Loaded() {
  g_self = Win32ModuleFromAddress(reinterpret_cast<const void*>(&Loaded));
}
}  // namespace

extern "C" __attribute__((visibility("default"))) HMODULE win32_selfmod_handle() { return g_self; }
