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

// Sets the C locale of the calling thread from the user's language (the engine never changes
// the process-wide locale: it shares its process with a Java VM).
void SetEngineThreadLocale(const char* languageAbbreviation);
