// Test programs link the engine statically, without its library entry: this does the entry's
// work for the program itself, before any test runs.
#include "engine/services/process.h"
#include "winapi.h"

namespace {
struct EngineAttach {
  EngineAttach() { SqlcoreProcessAttach(GetModuleHandleA(nullptr)); }
} g_engineAttach;
}  // namespace
