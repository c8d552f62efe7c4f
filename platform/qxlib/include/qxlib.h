/*
 * qxlib: the Quillex runtime library, C interface.
 *
 * Every function uses the plain C calling convention. No exception or signal ever leaves a
 * function; failures come back as a QXSTATUS (or the documented null/zero/-1 result).
 *
 * Statuses: callers mask a status with QX_STATUS_MASK before comparing it; the bits above
 * the mask are flags and never change the meaning. Every status has a text, see
 * QxGetStatusText.
 */
#ifndef QXLIB_H
#define QXLIB_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QXLIB_BUILD)
#    define QXAPI __declspec(dllexport)
#  else
#    define QXAPI __declspec(dllimport)
#  endif
#else
#  define QXAPI __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef uint16_t QXSTATUS;
/* Handles are registry ids, never addresses; 0 is never a valid handle. */
typedef uint32_t QXHANDLE;

#define QX_STATUS_MASK 0x3FFF
#define QX_NOERROR 0

/* General, process and memory (0x100..0x11F). */
#define QXERR_NOT_INITIALIZED      0x0101 /* QxInitProcess has not succeeded */
#define QXERR_INVALID_ARG          0x0102 /* a null pointer, zero size, malformed name, ... */
#define QXERR_INVALID_HANDLE       0x0103 /* unknown, freed or wrong kind of handle */
#define QXERR_BUFFER_TOO_SMALL     0x0104 /* output was cut to fit the caller's buffer */
#define QXERR_INTERNAL             0x0105 /* an unexpected failure inside the library */
#define QXERR_HANDLES_EXHAUSTED    0x0106 /* no handle id is free */
#define QXERR_NO_MEMORY            0x0107 /* insufficient memory */
#define QXERR_MEM_TOO_LARGE        0x0108 /* a block larger than QX_MEM_MAX_SIZE was asked for */

/* Settings (0x120..0x13F). */
#define QXERR_SETTING_NOT_FOUND    0x0121
#define QXERR_SETTINGS_UNREADABLE  0x0122
#define QXERR_SETTINGS_UNWRITABLE  0x0123

/* Statuses that other parts of the library report; the values are fixed. */
#define QXERR_ITEM_ABSENT          0x0222 /* the note has no item of that name */
#define QXERR_KEY_NOT_FOUND        0x0404 /* no collection entry matches the key */
#define QXERR_FORMULA_EMPTY        0x0523
#define QXERR_NOT_AUTHORIZED       0x09AF /* access refused */
#define QXERR_FT_NO_INDEX          0x0F02 /* the database has no full-text index */
#define QXERR_FT_NO_MATCH          0x0F22 /* a full-text search found nothing */

/* ---- Process and threads ------------------------------------------------------------ */

/*
 * Initialises the library for the process and loads the settings file (see QxGetEnvString).
 * Reference-counted: every successful call needs one QxTermProcess; only the first call
 * (count 0 -> 1) reads the settings, later ones just count. argc/argv are reserved: pass
 * 0, NULL (argc < 0, or argc > 0 with argv NULL, gives QXERR_INVALID_ARG).
 * If the settings file exists but cannot be read, returns QXERR_SETTINGS_UNREADABLE and the
 * library stays uninitialised.
 */
QXAPI QXSTATUS QxInitProcess(int argc, char** argv);
/* Drops one reference; the last one discards the settings held in memory. Extra calls are
 * ignored. Memory blocks are not affected: they stay valid until QxMemFree. */
QXAPI void QxTermProcess(void);
/* Per-thread initialisation, counted per thread. QXERR_NOT_INITIALIZED before
 * QxInitProcess. */
QXAPI QXSTATUS QxInitThread(void);
QXAPI void QxTermThread(void);

/* ---- Status texts ------------------------------------------------------------------- */

/*
 * Writes the text of status (masked first) in the platform character set: at most size - 1
 * characters, always terminated when size > 0; size 0 or a null buffer writes nothing.
 * Returns the number of characters written, without the terminator. An unknown status
 * gives "Unknown error N" with N in decimal.
 */
QXAPI uint16_t QxGetStatusText(QXSTATUS status, char* buffer, uint16_t size);

/* ---- Memory blocks ------------------------------------------------------------------ */

/* The largest block QxMemAlloc/QxMemRealloc hand out (1 GiB). */
#define QX_MEM_MAX_SIZE 0x40000000u

/*
 * Allocates a zero-filled block of exactly size bytes (1..QX_MEM_MAX_SIZE) and returns its
 * handle. flags are kept with the block but have no effect yet. The library need not be
 * initialised for memory blocks.
 */
QXAPI QXSTATUS QxMemAlloc(uint32_t size, uint16_t flags, QXHANDLE* handle);
/*
 * Resizes a block, keeping its contents up to the smaller size and zero-filling a grown
 * tail; the handle stays the same. Allowed while the block is locked: the lock count is kept
 * but every pointer obtained from QxMemLock before is stale afterwards, so lock again.
 * On failure the block is unchanged.
 */
QXAPI QXSTATUS QxMemRealloc(QXHANDLE handle, uint32_t newSize);
/* Raises the block's lock count and returns its address; NULL for an invalid handle.
 * Nested locks return the same address (until a realloc). */
QXAPI void* QxMemLock(QXHANDLE handle);
/* Lowers the lock count and returns the remaining count; -1 for an invalid handle or a
 * block that is not locked. */
QXAPI int QxMemUnlock(QXHANDLE handle);
/* Frees the block, locked or not; invalid handles are ignored. A freed handle id is not
 * handed out again until about 2^32 further handles have been made. */
QXAPI void QxMemFree(QXHANDLE handle);
/* Exact size of the block in bytes; 0 for an invalid handle. */
QXAPI uint32_t QxMemGetSize(QXHANDLE handle);

/* ---- Character sets ----------------------------------------------------------------- */

#define QX_TRANSLATE_HOST_TO_PLATFORM 0
#define QX_TRANSLATE_PLATFORM_TO_HOST 1

/*
 * Translates text between the host and the platform character set. Byte for byte, so it
 * produces min(inLength, outLimit) bytes and returns that count; no terminator is written.
 * in and out may be the same buffer. An unknown mode or a null pointer gives 0 and writes
 * nothing.
 */
QXAPI uint16_t QxTranslateText(uint16_t mode, const char* in, uint16_t inLength, char* out,
                               uint16_t outLimit);

/* ---- Settings ----------------------------------------------------------------------- */

/*
 * Settings live in a text file: the path in the environment variable QXLIB_INI, else
 * "qxlib.ini" in the current directory; a missing file is an empty set. Lines are
 * "name=value" with blanks trimmed around both; names compare without regard to ASCII case;
 * the first line of a name wins; blank lines, lines starting with ';', section headers
 * ("[...]") and lines without '=' are ignored. Writing the file back keeps only the settings
 * themselves (under a "[Quillex]" header): comments, duplicates and other lines are dropped.
 * Values are bytes as they stand in the file.
 */

/* Copies the value of a setting, cut to size - 1 characters and terminated (when size > 0).
 * Returns nonzero when the setting exists; an absent setting, a null name or an
 * uninitialised library give 0 and an empty buffer. */
QXAPI int QxGetEnvString(const char* name, char* buffer, uint16_t size);
/* As QxGetEnvString, with a status: QXERR_NOT_INITIALIZED, QXERR_INVALID_ARG,
 * QXERR_SETTING_NOT_FOUND, or QXERR_BUFFER_TOO_SMALL when the value was cut. fullLength
 * (may be NULL) receives the length of the whole value, 0 when there is none. */
QXAPI QXSTATUS QxGetEnvStringEx(const char* name, char* buffer, uint16_t size,
                                uint32_t* fullLength);
/* Sets a setting in memory and writes the file back (see QxSetEnvStringEx). */
QXAPI void QxSetEnvString(const char* name, const char* value);
/*
 * Sets (value not NULL) or removes (value NULL) a setting, then rewrites the file through a
 * temporary file in the same folder that replaces it in one step. Name and value are
 * trimmed of blanks. A name must be non-empty and hold no '=' or line break and must not
 * start with ';' or '['; a value must hold no line break (QXERR_INVALID_ARG, nothing
 * changes). If the file cannot be written, returns QXERR_SETTINGS_UNWRITABLE: the old file
 * stays as it was, while the new value is in force in memory for this process.
 */
QXAPI QXSTATUS QxSetEnvStringEx(const char* name, const char* value);

#ifdef __cplusplus
}
#endif

#include "qx_time.h"
#include "qx_security.h"
#include "qx_store.h"
#include "qx_formula.h"
#include "qx_form.h"
#include "qx_collection.h"
#include "qx_fulltext.h"

#endif /* QXLIB_H */
