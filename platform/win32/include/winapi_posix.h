/* What POSIX builds need beyond Win32: without a loader that maps resources and tells a
 * library its own handle, each module learns its handle from an address inside it and
 * registers its string table itself when it is loaded. Including this on Windows declares
 * nothing beyond winapi.h. */
#ifndef SQLCORE_WINAPI_POSIX_H
#define SQLCORE_WINAPI_POSIX_H

#include "winapi.h"

#ifndef _WIN32

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of the loaded module that contains address (the main program's is the one
 * GetModuleHandleA(NULL) gives). Does not keep the module loaded. Null with
 * ERROR_MOD_NOT_FOUND when no module contains it. */
HMODULE Win32ModuleFromAddress(const void* address);

/* One string of a module's string table. */
typedef struct Win32StringEntry {
  unsigned id;
  const char* text;
} Win32StringEntry;

/* Makes entries the string table that LoadStringA reads for module, replacing any earlier
 * table of that module. The entries are not copied: they must stay valid until the module
 * unregisters them (its unload handler should) or FreeLibrary unloads it. Sorted by id is
 * fastest; otherwise the first of equal ids wins. */
void Win32RegisterStringTable(HMODULE module, const Win32StringEntry* entries, size_t count);
void Win32UnregisterStringTable(HMODULE module);

/* Selects the ANSI code page of the process: 1252 (the default) or 932, double-byte, for
 * tests. Without a call, the variable QX_WIN32_CODEPAGE (read once, at the first code-page
 * service) may name 932. FALSE with ERROR_INVALID_PARAMETER for any other page. */
BOOL Win32SetAnsiCodePage(unsigned codePage);

#ifdef __cplusplus
}
#endif

#endif /* !_WIN32 */
#endif /* SQLCORE_WINAPI_POSIX_H */
