// The forwarders: one per engine function the natives use, with that function's own arguments
// and result. Called on the worker, a forwarder calls the sqlcore export; called on any other
// thread, it hands the call to the worker under CallMutex, waiting for the mutex at most its
// handle's time-out. Exports are looked up by name in the loaded sqlcore at every call, so a
// reload or an export sqlcore lacks is seen at once (a missing export answers -1).
//
// The environment forwarders share one engine environment among every caller's environment,
// with a reference count, and drive the worker's and the engine's life: the first allocation
// starts the worker and loads sqlcore (or hands out ENGINE_NOT_LOADED_HENV), the last release
// frees the engine environment, ends the worker and unloads sqlcore.
#pragma once

#include <stdint.h>

#include "engine/include/sqlcore.h"

// Process-wide state of the environment forwarders, for tests and the natives' checks.
HENV SharedEnvironmentHandle();
uint32_t EnvironmentRefCount();
bool EngineInitialised();

// Direct calls on the calling thread.
// The connection's ThreadTimeout in milliseconds, -1 for none or when sqlcore lacks the export.
SQLINTEGER ForwardGetThreadTimeout(HDBC hdbc);
// Posts messageId with native code 1 and no insert text; nothing when sqlcore lacks the export.
void ForwardSetSQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLUSMALLINT messageId);

SQLRETURN ForwardSQLAllocEnv(HENV* phenv);
SQLRETURN ForwardSQLFreeEnv(HENV henv);
SQLRETURN ForwardSQLAllocConnect(HENV henv, HDBC* phdbc);
SQLRETURN ForwardSQLDriverConnect(HDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                  SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                  SQLUSMALLINT fDriverCompletion);
SQLRETURN ForwardSQLBrowseConnect(HDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                  SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                  SQLSMALLINT* pcbConnStrOut);
SQLRETURN ForwardSQLDisconnect(HDBC hdbc);
SQLRETURN ForwardSQLFreeConnect(HDBC hdbc);
SQLRETURN ForwardSQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR* szSqlState,
                          SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg,
                          SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg);
SQLRETURN ForwardSQLGetInfo(HDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                            SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue);
SQLRETURN ForwardSQLSetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLULEN vParam);
SQLRETURN ForwardSQLGetConnectOption(HDBC hdbc, SQLUSMALLINT fOption, SQLPOINTER pvParam);
SQLRETURN ForwardSQLAllocStmt(HDBC hdbc, HSTMT* phstmt);
SQLRETURN ForwardSQLFreeStmt(HSTMT hstmt, SQLUSMALLINT fOption);
SQLRETURN ForwardSQLPrepare(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr);
SQLRETURN ForwardSQLExecute(HSTMT hstmt);
SQLRETURN ForwardSQLExecDirect(HSTMT hstmt, SQLCHAR* szSqlStr, SQLINTEGER cbSqlStr);
SQLRETURN ForwardSQLNumParams(HSTMT hstmt, SQLSMALLINT* pcpar);
SQLRETURN ForwardSQLDescribeParam(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType,
                                  SQLULEN* pcbColDef, SQLSMALLINT* pibScale,
                                  SQLSMALLINT* pfNullable);
SQLRETURN ForwardSQLBindParameter(HSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                  SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                  SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                  SQLLEN* pcbValue);
SQLRETURN ForwardSQLFetch(HSTMT hstmt);
SQLRETURN ForwardSQLGetData(HSTMT hstmt, SQLUSMALLINT icol, SQLSMALLINT fCType,
                            SQLPOINTER rgbValue, SQLLEN cbValueMax, SQLLEN* pcbValue);
SQLRETURN ForwardSQLColAttributes(HSTMT hstmt, SQLUSMALLINT icol, SQLUSMALLINT fDescType,
                                  SQLPOINTER rgbDesc, SQLSMALLINT cbDescMax,
                                  SQLSMALLINT* pcbDesc, SQLLEN* pfDesc);
SQLRETURN ForwardSQLRowCount(HSTMT hstmt, SQLLEN* pcrow);
SQLRETURN ForwardSQLSetCursorName(HSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursor);
SQLRETURN ForwardSQLGetCursorName(HSTMT hstmt, SQLCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                  SQLSMALLINT* pcbCursor);
SQLRETURN ForwardSQLSetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLULEN vParam);
SQLRETURN ForwardSQLGetStmtOption(HSTMT hstmt, SQLUSMALLINT fOption, SQLPOINTER pvParam);
SQLRETURN ForwardSQLGetTypeInfo(HSTMT hstmt, SQLSMALLINT fSqlType);
SQLRETURN ForwardSQLTables(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                           SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                           SQLSMALLINT cbTable, SQLCHAR* szTableType, SQLSMALLINT cbTableType);
SQLRETURN ForwardSQLColumns(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                            SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                            SQLSMALLINT cbTable, SQLCHAR* szColumn, SQLSMALLINT cbColumn);
SQLRETURN ForwardSQLPrimaryKeys(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                                SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                                SQLSMALLINT cbTable);
SQLRETURN ForwardSQLProcedures(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                               SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szProcedure,
                               SQLSMALLINT cbProcedure);
SQLRETURN ForwardSQLStatistics(HSTMT hstmt, SQLCHAR* szCatalog, SQLSMALLINT cbCatalog,
                               SQLCHAR* szSchema, SQLSMALLINT cbSchema, SQLCHAR* szTable,
                               SQLSMALLINT cbTable, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy);
SQLRETURN ForwardSQLSpecialColumns(HSTMT hstmt, SQLUSMALLINT fColType, SQLCHAR* szCatalog,
                                   SQLSMALLINT cbCatalog, SQLCHAR* szSchema,
                                   SQLSMALLINT cbSchema, SQLCHAR* szTable, SQLSMALLINT cbTable,
                                   SQLUSMALLINT fScope, SQLUSMALLINT fNullable);
