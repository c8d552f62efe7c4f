/*
 * qxlib ID files and the key-file functions: C interface. Included by qxlib.h.
 *
 * An ID file holds one user's canonical name and proves the user's password without
 * holding it: the password becomes a digest (SECKFMCreatePassword), and the file keeps only
 * a random salt and a slow salted hash of that digest (PBKDF2-HMAC-SHA256). The four
 * SECKFM... functions are looked up by name at run time, so they are exported under exactly
 * these names with the plain C calling convention (undecorated on 32-bit Windows too); the
 * QXKFM_*_FN types below are the pointer types to bind them with.
 *
 * ID file format, version 1: text, lines ended by LF (CR LF is read too), in this order:
 *   QXID 1
 *   user=<canonical name>            as QxGetUserName gives it, host character set
 *   kdf=PBKDF2-HMAC-SHA256
 *   iterations=<decimal>             1000 .. 10000000
 *   salt=<32 hex digits>             16 random bytes (hex written in lower case)
 *   verifier=<64 hex digits>         PBKDF2(digest's 49 bytes, salt, iterations), 32 bytes
 *   check=<16 hex digits>            first 8 bytes of SHA-256 of the six lines above, each
 *                                    ended by a single LF
 * A file that does not follow this exactly is damaged (QXERR_ID_FILE_DAMAGED); "QXID n" with
 * another n gives QXERR_ID_FILE_VERSION. Files are at most 64 KiB.
 */
#ifndef QX_SECURITY_H
#define QX_SECURITY_H

#include "qxlib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ID files and key-file functions (0x1A0..0x1BF). */
#define QXERR_ID_FILE_MISSING     0x01A0 /* the ID file does not exist or cannot be opened */
#define QXERR_ID_FILE_DAMAGED     0x01A1 /* not an ID file, or its contents are damaged */
#define QXERR_ID_FILE_VERSION     0x01A2 /* an ID file of a format this library cannot read */
#define QXERR_ID_WRONG_PASSWORD   0x01A3 /* the password does not open the ID file */
#define QXERR_ID_FILE_EXISTS      0x01A4 /* QxCreateIdFile will not replace a file */
#define QXERR_ID_FILE_UNWRITABLE  0x01A5
#define QXERR_ID_PASSWORD_EMPTY   0x01A6 /* an ID file needs a non-empty password */
#define QXERR_KFM_CONTEXT         0x01A7 /* no live key-file context */
#define QXERR_KFM_OPERATION       0x01A8 /* unknown operation or mode */
#define QXERR_ID_NO_RANDOM        0x01A9 /* the system gave no random bytes for a salt */

/* A key-file context: a handle made by SECKFMFileRead, 0 for none. */
typedef QXHANDLE QXKFMCONTEXT;

/*
 * Digest: QX_KFM_DIGEST_SIZE bytes; byte 0 is 0, bytes 1..16 the first 16 bytes of
 * SHA-256 over "QXPW1:" and the password, bytes 17..48 are 0. A digest given as 32 hex
 * digits and decoded into bytes 1.. of a zero-filled block is the same block.
 */
#define QX_KFM_DIGEST_SIZE 49
#define QX_KFM_DIGEST_HASH_BYTES 16

/* The password (terminated bytes, any character set) to its digest; digest must hold
 * QX_KFM_DIGEST_SIZE bytes and is written whole. QXERR_INVALID_ARG for a null pointer. */
QXAPI QXSTATUS SECKFMCreatePassword(const char* password, uint8_t* digest);

/* SECKFMFileRead modes. */
#define QX_KFM_READ_DIGEST 10 /* the third argument is a digest from SECKFMCreatePassword */

/*
 * Opens the ID file at path and checks the digest (QX_KFM_DIGEST_SIZE bytes; all of them
 * count) against it, in constant time. A live context already in *context is torn down
 * first. On success *context is a new context holding the file's user name (never the
 * digest); on failure *context is 0. flags are reserved and ignored (callers pass 0x0601).
 * Statuses: QXERR_ID_FILE_MISSING, QXERR_ID_FILE_DAMAGED, QXERR_ID_FILE_VERSION,
 * QXERR_ID_WRONG_PASSWORD, QXERR_KFM_OPERATION (mode other than QX_KFM_READ_DIGEST),
 * QXERR_INVALID_ARG.
 */
QXAPI QXSTATUS SECKFMFileRead(QXKFMCONTEXT* context, const char* path, const uint8_t* digest,
                              uint16_t mode, uint32_t flags);

/* SECKFMAccess operations. */
#define QX_KFM_OP_MAKE_CURRENT 20
#define QX_KFM_OP_GET_USER     32
#define QX_KFM_INFO_SIZE 260

/*
 * QX_KFM_OP_GET_USER: argument points to QX_KFM_INFO_SIZE bytes that receive the context's
 *   canonical user name (platform character set, terminated).
 * QX_KFM_OP_MAKE_CURRENT with argument (void*)1: the context's ID becomes the process's
 *   current ID: QxGetUserName gives its user from now on, and the setting KeyFilename is
 *   set to its path (in memory and in the settings file; a file that cannot be written does
 *   not fail the switch). It stays current until another ID is made current, or until
 *   QX_KFM_OP_MAKE_CURRENT with context 0 and argument NULL drops it, after which the
 *   configured user applies again (QxTermProcess does not drop it). Needs QxInitProcess
 *   (QXERR_NOT_INITIALIZED).
 * reserved must be 0. Statuses: QXERR_KFM_CONTEXT, QXERR_KFM_OPERATION, QXERR_INVALID_ARG.
 */
QXAPI QXSTATUS SECKFMAccess(uint16_t operation, QXKFMCONTEXT context, void* argument,
                            uint32_t reserved);

/* Frees the context in *context and sets it to 0. A zero context is no error; a stale or
 * unknown one gives QXERR_KFM_CONTEXT (and *context is set to 0 all the same). */
QXAPI QXSTATUS SECKFMKfcTearDown(QXKFMCONTEXT* context);

typedef QXSTATUS (*QXKFM_CREATE_PASSWORD_FN)(const char*, uint8_t*);
typedef QXSTATUS (*QXKFM_FILE_READ_FN)(QXKFMCONTEXT*, const char*, const uint8_t*, uint16_t,
                                       uint32_t);
typedef QXSTATUS (*QXKFM_ACCESS_FN)(uint16_t, QXKFMCONTEXT, void*, uint32_t);
typedef QXSTATUS (*QXKFM_TEARDOWN_FN)(QXKFMCONTEXT*);

/*
 * Creates a new ID file for userName (a canonical or flat name, see QxConvertNameForm; the
 * keys are written upper case) protected by password (non-empty). The file is made only if
 * none exists (QXERR_ID_FILE_EXISTS), readable by its owner only where the system has such
 * rights. The work factor is the setting QxIdFileIterations (1000 .. 10000000, default
 * 100000; a bad value gives the default). Statuses also: QXERR_NAME_INVALID,
 * QXERR_ID_PASSWORD_EMPTY, QXERR_ID_FILE_UNWRITABLE, QXERR_ID_NO_RANDOM, QXERR_INVALID_ARG.
 * Works without QxInitProcess (then with the default work factor).
 */
QXAPI QXSTATUS QxCreateIdFile(const char* path, const char* userName, const char* password);

#ifdef __cplusplus
}
#endif

#endif /* QX_SECURITY_H */
