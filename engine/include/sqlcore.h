/* sqlcore: the engine's call-level interface.
 *
 * ODBC 2.x names and values for handles, types and codes. Handles are 32-bit ids of live
 * engine blocks carried in pointer-typed handles; a stale, freed or foreign handle gives
 * SQL_INVALID_HANDLE. SQLLEN and SQLULEN are 32-bit on the 32-bit target and pointer-wide on
 * 64-bit hosts.
 *
 * Calling conventions on Windows: the SQL functions, SetSQLError and GetThreadTimeout use the
 * standard convention; the platform-initialisation functions use the C convention. Every
 * function is exported under its plain name.
 */
#ifndef SQLCORE_H
#define SQLCORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define SQL_API __stdcall
#define SQLCORE_CDECL __cdecl
#define SQLCORE_EXPORT
#else
#define SQL_API
#define SQLCORE_CDECL
#define SQLCORE_EXPORT __attribute__((visibility("default")))
#endif

typedef unsigned char SQLCHAR;
typedef signed char SQLSCHAR;
typedef int16_t SQLSMALLINT;
typedef uint16_t SQLUSMALLINT;
typedef int32_t SQLINTEGER;
typedef uint32_t SQLUINTEGER;
typedef intptr_t SQLLEN;
typedef uintptr_t SQLULEN;
typedef void* SQLPOINTER;
typedef SQLSMALLINT SQLRETURN;
typedef double SQLDOUBLE;
typedef float SQLREAL;

typedef void* HENV;
typedef void* HDBC;
typedef void* HSTMT;
typedef void* SQLHWND;

/* Return codes. */
#define SQL_SUCCESS 0
#define SQL_SUCCESS_WITH_INFO 1
#define SQL_NO_DATA_FOUND 100
#define SQL_NEED_DATA 99
#define SQL_ERROR (-1)
#define SQL_INVALID_HANDLE (-2)

/* SQL data types and C data types (ODBC 2.x codes). */
#define SQL_CHAR 1
#define SQL_NUMERIC 2
#define SQL_DECIMAL 3
#define SQL_INTEGER 4
#define SQL_SMALLINT 5
#define SQL_FLOAT 6
#define SQL_REAL 7
#define SQL_DOUBLE 8
#define SQL_DATE 9
#define SQL_TIME 10
#define SQL_TIMESTAMP 11
#define SQL_VARCHAR 12
#define SQL_LONGVARCHAR (-1)
#define SQL_BINARY (-2)
#define SQL_VARBINARY (-3)
#define SQL_LONGVARBINARY (-4)
#define SQL_BIGINT (-5)
#define SQL_TINYINT (-6)
#define SQL_BIT (-7)
#define SQL_C_CHAR 1
#define SQL_C_LONG 4
#define SQL_C_SHORT 5
#define SQL_C_FLOAT 7
#define SQL_C_DOUBLE 8
#define SQL_C_DATE 9
#define SQL_C_TIME 10
#define SQL_C_TIMESTAMP 11
#define SQL_C_BINARY (-2)
#define SQL_C_BIT (-7)
#define SQL_C_TINYINT (-6)
#define SQL_C_SSHORT (-15)
#define SQL_C_SLONG (-16)
#define SQL_C_USHORT (-17)
#define SQL_C_ULONG (-18)
#define SQL_C_STINYINT (-26)
#define SQL_C_UTINYINT (-28)
#define SQL_C_DEFAULT 99

#define SQL_NTS (-3)
#define SQL_NULL_DATA (-1)
#define SQL_NULL_HENV ((HENV)0)
#define SQL_NULL_HDBC ((HDBC)0)
#define SQL_NULL_HSTMT ((HSTMT)0)
#define SQL_SQLSTATE_SIZE 5
#define SQL_MAX_MESSAGE_LENGTH 512

/* SQLDriverConnect completion modes. */
#define SQL_DRIVER_NOPROMPT 0
#define SQL_DRIVER_COMPLETE 1
#define SQL_DRIVER_PROMPT 2
#define SQL_DRIVER_COMPLETE_REQUIRED 3

/* SQLFreeStmt options. */
#define SQL_CLOSE 0
#define SQL_DROP 1
#define SQL_UNBIND 2
#define SQL_RESET_PARAMS 3

/* Handles and their blocks. */
SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocEnv(HENV* phenv);
SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocConnect(HENV henv, HDBC* phdbc);
SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeConnect(HDBC hdbc);
SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeEnv(HENV henv);
SQLCORE_EXPORT SQLRETURN SQL_API SQLAllocStmt(HDBC hdbc, HSTMT* phstmt);
SQLCORE_EXPORT SQLRETURN SQL_API SQLFreeStmt(HSTMT hstmt, SQLUSMALLINT fOption);

/* Connect, browse and disconnect. */
SQLCORE_EXPORT SQLRETURN SQL_API SQLDriverConnect(HDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                  SQLSMALLINT cbConnStrOutMax,
                                                  SQLSMALLINT* pcbConnStrOut,
                                                  SQLUSMALLINT fDriverCompletion);
SQLCORE_EXPORT SQLRETURN SQL_API SQLBrowseConnect(HDBC hdbc, SQLCHAR* szConnStrIn,
                                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                  SQLSMALLINT cbConnStrOutMax,
                                                  SQLSMALLINT* pcbConnStrOut);
SQLCORE_EXPORT SQLRETURN SQL_API SQLDisconnect(HDBC hdbc);

/* SQLDescribeParam: the nullability the engine reports for every parameter. */
#define SQL_NULLABLE_UNKNOWN 2

/* Statement preparation, parameter descriptions and cursor names. */
SQLCORE_EXPORT SQLRETURN SQL_API SQLPrepare(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr);
SQLCORE_EXPORT SQLRETURN SQL_API SQLNumParams(HSTMT hstmt, SQLSMALLINT* pcpar);
SQLCORE_EXPORT SQLRETURN SQL_API SQLDescribeParam(HSTMT hstmt, SQLUSMALLINT ipar,
                                                  SQLSMALLINT* pfSqlType, SQLULEN* pcbColDef,
                                                  SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable);
/* SQLBindParameter: parameter kinds (output parameters are refused). */
#define SQL_PARAM_INPUT 1
#define SQL_PARAM_INPUT_OUTPUT 2
#define SQL_PARAM_OUTPUT 4
SQLCORE_EXPORT SQLRETURN SQL_API SQLBindParameter(HSTMT hstmt, SQLUSMALLINT ipar,
                                                  SQLSMALLINT fParamType, SQLSMALLINT fCType,
                                                  SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                                  SQLSMALLINT ibScale, SQLPOINTER rgbValue,
                                                  SQLLEN cbValueMax, SQLLEN* pcbValue);
SQLCORE_EXPORT SQLRETURN SQL_API SQLSetCursorName(HSTMT hstmt, SQLCHAR* szCursor,
                                                  SQLSMALLINT cbCursor);
SQLCORE_EXPORT SQLRETURN SQL_API SQLGetCursorName(HSTMT hstmt, SQLCHAR* szCursor,
                                                  SQLSMALLINT cbCursorMax, SQLSMALLINT* pcbCursor);

/* Execution, fetch and column data. */
SQLCORE_EXPORT SQLRETURN SQL_API SQLExecute(HSTMT hstmt);
SQLCORE_EXPORT SQLRETURN SQL_API SQLRowCount(HSTMT hstmt, SQLLEN* pcrow);
SQLCORE_EXPORT SQLRETURN SQL_API SQLFetch(HSTMT hstmt);
/* SQLColAttributes descriptor codes. */
#define SQL_COLUMN_COUNT 0
#define SQL_COLUMN_NAME 1
#define SQL_COLUMN_TYPE 2
#define SQL_COLUMN_LENGTH 3
#define SQL_COLUMN_PRECISION 4
#define SQL_COLUMN_SCALE 5
#define SQL_COLUMN_DISPLAY_SIZE 6
#define SQL_COLUMN_NULLABLE 7
#define SQL_COLUMN_UNSIGNED 8
#define SQL_COLUMN_MONEY 9
#define SQL_COLUMN_UPDATABLE 10
#define SQL_COLUMN_AUTO_INCREMENT 11
#define SQL_COLUMN_CASE_SENSITIVE 12
#define SQL_COLUMN_SEARCHABLE 13
#define SQL_COLUMN_TYPE_NAME 14
#define SQL_COLUMN_TABLE_NAME 15
#define SQL_COLUMN_OWNER_NAME 16
#define SQL_COLUMN_QUALIFIER_NAME 17
#define SQL_COLUMN_LABEL 18
SQLCORE_EXPORT SQLRETURN SQL_API SQLColAttributes(HSTMT hstmt, SQLUSMALLINT icol,
                                                  SQLUSMALLINT fDescType, SQLPOINTER rgbDesc,
                                                  SQLSMALLINT cbDescMax, SQLSMALLINT* pcbDesc,
                                                  SQLLEN* pfDesc);
SQLCORE_EXPORT SQLRETURN SQL_API SQLGetData(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                                            SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                            SQLLEN* pcbValue);

/* Diagnostics. */
SQLCORE_EXPORT SQLRETURN SQL_API SQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR* szSqlState,
                                          SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg,
                                          SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg);
SQLCORE_EXPORT void SQL_API SetSQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLUINTEGER nativeCode,
                                        SQLUSMALLINT messageId, const char* insertText);
SQLCORE_EXPORT SQLINTEGER SQL_API GetThreadTimeout(HDBC hdbc);

/* Platform start-up and termination: 0, or the message id for the caller to post. */
SQLCORE_EXPORT int SQLCORE_CDECL InitQuillexForProcess(void);
SQLCORE_EXPORT int SQLCORE_CDECL InitQuillexForThread(void);
SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForProcess(void);
SQLCORE_EXPORT void SQLCORE_CDECL TermQuillexForThread(void);

#ifdef __cplusplus
}
#endif

#endif /* SQLCORE_H */
