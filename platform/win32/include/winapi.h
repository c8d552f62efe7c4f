/* The Win32 subset the engine is written against.
 *
 * Windows builds use the system's own API. Everywhere else this header declares the same names
 * for the small POSIX implementation in library qwin32; only what the engine and its bridges
 * use is here, with Win32's behaviour. Extensions that have no Win32 counterpart live in
 * winapi_posix.h. */
#ifndef SQLCORE_WINAPI_H
#define SQLCORE_WINAPI_H

#ifdef _WIN32
#include <windows.h>
#else

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention only matters on 32-bit Windows. */
#define WINAPI

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef size_t SIZE_T;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;

typedef void* HANDLE;
typedef void* HMODULE;
typedef HMODULE HINSTANCE;
/* What GetProcAddress returns; callers cast it to the symbol's real type. */
typedef intptr_t(WINAPI* FARPROC)(void);
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

typedef DWORD LCID;
typedef DWORD LCTYPE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define STILL_ACTIVE 259u

/* CreateThread flag: the stack size is what to reserve (always so here). */
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_SABBREVLANGNAME 0x0003u

#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_TIMEOUT 1460u
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u

/* ---- last error (per thread) ---- */
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD error);

/* ---- critical sections: recursive for the owning thread ---- */
typedef struct Win32CriticalSection {
  pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION section);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section);

/* ---- kernel objects: mutexes, semaphores and threads behind HANDLEs ----
 * Only unnamed objects exist; the security attributes are ignored. */
HANDLE WINAPI CreateMutexA(LPVOID attributes, BOOL initialOwner, LPCSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);

HANDLE WINAPI CreateSemaphoreA(LPVOID attributes, LONG initialCount, LONG maximumCount,
                               LPCSTR name);
BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

/* flags: 0 or STACK_SIZE_PARAM_IS_A_RESERVATION; threads never start suspended. */
HANDLE WINAPI CreateThread(LPVOID attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId);
BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD WINAPI GetCurrentThreadId(void);

DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE object);

/* ---- dynamic modules ---- */
HMODULE WINAPI LoadLibraryA(LPCSTR fileName);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName);
DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

/* ---- string resources (tables registered through winapi_posix.h) ---- */
int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax);

/* ---- locale ---- */
int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size);

/* ---- code pages: the ANSI code page is 1252, or 932 (see winapi_posix.h) ---- */
typedef char CHAR;
typedef uint16_t WCHAR; /* UTF-16 code units, as on Windows */
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef BOOL* LPBOOL;

#define CP_ACP 0u
#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define ERROR_INVALID_FLAGS 1004u
#define ERROR_NO_UNICODE_TRANSLATION 1113u

UINT WINAPI GetACP(void);
BOOL WINAPI IsDBCSLeadByte(BYTE testChar);
/* Stepping by characters: a double-byte character is one step; CharNextA stays at the
 * terminating zero and takes a lead byte followed by it as one byte; CharPrevA never goes
 * before start. */
LPSTR WINAPI CharNextA(LPCSTR current);
LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current);
BOOL WINAPI IsCharAlphaA(CHAR ch);
BOOL WINAPI IsCharAlphaNumericA(CHAR ch);
/* In place, returning text; a pointer value up to 0xFFFF is one character in its low word,
 * and the result then holds the converted character the same way. */
LPSTR WINAPI CharUpperA(LPSTR text);
LPSTR WINAPI CharLowerA(LPSTR text);
int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                               LPWSTR wide, int wideCount);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount,
                               LPSTR multiByte, int multiByteCount, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar);

/* ---- locale information beyond LOCALE_SABBREVLANGNAME ---- */
#define LOCALE_SDECIMAL 0x000Eu
#define LOCALE_STHOUSAND 0x000Fu

/* ---- temporary files ---- */
#define MAX_PATH 260

#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_FILE_EXISTS 80u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DIRECTORY 267u

/* The folder for temporary files, with a trailing slash: its length without the terminator,
 * or, when size is too small, the size it needs (buffer untouched); 0 on failure. */
DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer);
/* Into buffer (MAX_PATH bytes): path, up to three characters of prefix, the low 16 bits of
 * unique in hexadecimal, ".TMP". With unique 0 a number is chosen for which a new empty file
 * could be created, and the file is created; otherwise only the name is made. The number
 * used, or 0 on failure. */
UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer);

/* ---- the registry: read only ----
 * Keys and values come from a text file that the variable QX_WIN32_REGISTRY names, read anew
 * at every RegOpenKeyA, so a key keeps what the file held when it was opened:
 *   [HKLM\SOFTWARE\Vendor\Product]     (HKLM or HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER)
 *   Path=/some/folder
 * Key and value names compare without regard to case; a trailing backslash in a key name is
 * ignored; lines starting with ';' or '#' are comments. Every value is a string (REG_SZ). */
typedef struct Win32RegistryKey* HKEY;
typedef HKEY* PHKEY;
typedef BYTE* LPBYTE;

#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define REG_SZ 1u
#define ERROR_MORE_DATA 234u

/* ERROR_SUCCESS and the key; ERROR_FILE_NOT_FOUND when no key of that name (nor one below it)
 * is in the file, or no file is named or readable. */
LONG WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
/* The value with its terminator; size in and out counts the terminator. A buffer too small
 * gives ERROR_MORE_DATA with the size needed. */
LONG WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                             LPBYTE data, LPDWORD dataSize);
LONG WINAPI RegCloseKey(HKEY key);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */
#endif /* SQLCORE_WINAPI_H */
