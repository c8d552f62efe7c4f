// Connect, browse and disconnect (see connect.h).
//
// A connect either completes (database open, schema cache built, connection counted) or
// leaves nothing open: a failure after the database was opened closes it and frees the cache
// again, so a later connect starts clean. A connection that is connected already is refused
// rather than opened a second time and counted twice.
#include "engine/cli/connect.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/export_guard.h"
#include "engine/cli/handles.h"
#include "engine/cli/info.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/builders.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/dbaccess.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "engine/storage/schemaload.h"
#include "qxlib.h"
#include "winapi.h"

namespace {

constexpr uint16_t kHighestCompletion = SQL_DRIVER_COMPLETE_REQUIRED;
constexpr uint8_t kAccessWritable = 0x01;
constexpr uint32_t kAccessModeReadWrite = 0;
constexpr size_t kBrowseServerMax = 255;
constexpr size_t kFixedTextSize = 16;

// Wipes a text that may hold a password, in a way the compiler keeps.
void Wipe(std::string* text) {
  if (!text->empty()) SecureZero(&(*text)[0], text->size());
  text->clear();
}

// The attribute table's value blocks are released however the connect ends.
class AttributeTableUse {
 public:
  explicit AttributeTableUse(ConnectAttributeTable* table) : table_(table) {
    InitConnectAttributes(table_);
  }
  ~AttributeTableUse() { FreeConnectAttributes(table_); }
  AttributeTableUse(const AttributeTableUse&) = delete;
  AttributeTableUse& operator=(const AttributeTableUse&) = delete;

 private:
  ConnectAttributeTable* table_;
};

#if defined(_WIN32)
constexpr char kWindowName[] = "Querrant";

LRESULT CALLBACK ConnectWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A hidden window exists while the connect works; it is never shown.
class ConnectWindow {
 public:
  ConnectWindow() {
    WNDCLASSA windowClass = {};
    windowClass.style = CS_VREDRAW | CS_HREDRAW;
    windowClass.lpfnWndProc = ConnectWindowProc;
    windowClass.hInstance = static_cast<HINSTANCE>(SqlcoreModule());
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kWindowName;
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, kWindowName, kWindowName, WS_DISABLED, 10, 10, 10, 10, nullptr,
                              nullptr, windowClass.hInstance, nullptr);
  }
  ~ConnectWindow() {
    if (window_) DestroyWindow(window_);
  }
  ConnectWindow(const ConnectWindow&) = delete;
  ConnectWindow& operator=(const ConnectWindow&) = delete;

 private:
  HWND window_ = nullptr;
};
#else
// The POSIX layer has no windows, and the connect needs none.
class ConnectWindow {
 public:
  ConnectWindow() {}
};
#endif

// The connection is made and counted: the database stays open.
void CountConnected(ConnectionBlock* connection) {
  EnvironmentBlock* environment = connection->environment;
  environment->currentConnection = connection;
  ++environment->connectedCount;
  connection->connected = 1;
}

// A connect that failed after the database was opened leaves nothing behind.
void AbandonConnect(ConnectionBlock* connection) {
  ReleaseSchemaCache(connection);
  if (connection->databaseHandle) CloseDatabase(connection->databaseHandle);
  connection->databaseHandle = 0;
  connection->databaseFileText[0] = '\0';
  connection->designTime[0] = '\0';
}

// The completed connection string: every entry of the table in table order, as the caller
// wrote it, DRIVER left out when DSN is there, Server "local" when none was given. Answers 1
// when it was cut (at the last whole piece) to fit.
SQLRETURN WriteCompletedString(ConnectionBlock* connection, ConnectAttributeTable* table,
                               char* out, int32_t size, int32_t* length) {
  ConnectAttribute& server = table->entries[CA_SERVER];
  if (!server.present || !server.valueText || !server.valueText[0]) {
    char local[kFixedTextSize];
    int32_t n = LoadResourceString(SqlcoreModule(), MSG_LOCAL_SERVER, local, sizeof local);
    SetStringAttribute(local, table, CA_SERVER, static_cast<uint32_t>(n));
  }
  bool dsn = table->entries[CA_DSN].present != 0;
  out[0] = '\0';
  *length = 0;
  SQLRETURN result = SQL_SUCCESS;
  std::string piece;
  for (uint16_t e = 0; e < kConnectAttributeCount; ++e) {
    const ConnectAttribute& a = table->entries[e];
    if (!a.present || e == CA_NONE || (e == CA_DRIVER && dsn)) continue;
    piece.assign(a.keyword);
    piece += '=';
    if (e >= kFirstNumericAttribute)
      piece += std::to_string(static_cast<int32_t>(a.value));
    else if (a.valueText)
      piece += a.valueText;
    piece += ';';
    if (CopyInfoString(out, piece.c_str(), size, length, connection) == 1) {
      result = SQL_SUCCESS_WITH_INFO;
      char* last = std::strrchr(out, ';');
      if (last)
        last[1] = '\0';
      else
        out[0] = '\0';
      *length = static_cast<int32_t>(std::strlen(out));
      break;
    }
  }
  Wipe(&piece);
  return result;
}

}  // namespace

int16_t DatabaseFileCheck(ConnectionBlock* connection, const char* server, const char* path) {
  (void)path;
  if (!IsLocalServerName(server)) return IsDatabaseReadOnly(connection, server);
  char canonical[kPlatformPathSize], expanded[kPlatformPathSize];
  if (QxDbGetPathNames(connection->databaseHandle, canonical, expanded) != QX_NOERROR) return 1;
  size_t length = std::strlen(expanded);
  uint16_t n = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, expanded,
                               static_cast<uint16_t>(length), expanded, kPlatformPathMax);
  expanded[n] = '\0';
  return IsFileNotWritable(expanded);
}

int16_t ConnectDataSource(ConnectionBlock* connection, ConnectAttributeTable* table) {
  EnvironmentBlock* environment = connection->environment;
  if (!connection->poolTable) {
    if (!AllocPoolTable(connection)) {
      PostError(environment, nullptr, nullptr, 1, MSG_INSUFFICIENT_MEMORY, "");
      return -1;
    }
    LinkConnection(environment, connection);
    connection->firstStatement = 0;
    connection->currentStatement = nullptr;
    connection->connected = 0;
    connection->databaseFileText[0] = '\0';
    connection->designTime[0] = '\0';
    connection->cursor = DocumentCursor{};
    connection->cursorTable = kTableIdNone;
  }
  // Server and database come from this connection string alone: one that names neither must
  // not open what an earlier, failed connect named. The access mode, too, tells of this
  // connect's database: one read-only database before must not make a writable one refuse
  // every change.
  connection->server[0] = '\0';
  connection->databasePath[0] = '\0';
  connection->accessMode = kAccessModeReadWrite;
  if (ApplyConnectAttributes(connection, table) != 0) {
    PostError(nullptr, connection, nullptr, 1, MSG_INVALID_AUTHORIZATION, "");
    return -1;
  }
  ClearDiagnosticArea(&connection->diag);
  SetTablePoolSizes(connection->settings.maxRels);
  connection->defaults.maxLength = connection->settings.maxVarcharLen;
  connection->defaults.maxLongLength = connection->settings.maxLongVarcharLen;

  DatabaseContext context{};
  context.connection = connection;
  if (OpenConnectionDatabase(&context, connection->server, connection->databasePath,
                             &connection->databaseHandle, &connection->odsLevel,
                             &connection->fullTextMark) != 0) {
    connection->databaseHandle = 0;
    if (context.text[0] && context.text[0] != ' ')
      PostError(nullptr, connection, nullptr, 1, MSG_GENERAL_ERROR_TEXT, context.text);
    else
      PostError(nullptr, connection, nullptr, 1, MSG_UNABLE_TO_CONNECT, "");
    return -1;
  }

  bool loaded = false;
  try {
    RunArmed(RP_COMMON, [&] {
      if (CreateConnectionPools(connection) != 0) return;  // its failure is posted
      if (RefreshSchemaCache(connection, nullptr, nullptr, kRefreshFullLoad) != 0) {
        PostError(nullptr, connection, nullptr, 1, MSG_UNABLE_TO_CONNECT, "");
        return;
      }
      loaded = true;
    });
  } catch (...) {
    AbandonConnect(connection);
    throw;
  }
  if (!loaded) {
    AbandonConnect(connection);
    return -1;
  }

  // The writable mark tells of this database alone.
  connection->accessFlags = static_cast<uint8_t>(connection->accessFlags & ~kAccessWritable);
  if (DatabaseFileCheck(connection, connection->server, connection->databasePath) == 0)
    connection->accessFlags |= kAccessWritable;
  else
    connection->accessMode = kAccessModeReadOnly;
  CountConnected(connection);
  return 0;
}

int16_t RemoveTemporaryViews(ConnectionBlock* connection) {
  char prefix[kFixedTextSize] = "(";
  LoadResourceString(SqlcoreModule(), MSG_TEMP_NAME_PREFIX, prefix + 1, sizeof prefix - 1);
  size_t prefixLength = std::strlen(prefix);
  std::vector<std::string> names;
  {
    CacheWalk walk(connection, {PK_TABLES});
    for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
      const TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
      if (t->liveMark != kEntryLive || t->tableKind != kTablePlatformView) continue;
      // The whole name: a shortened one would name no view, and the view would stay.
      const char* name = GetIdentifierText(connection, t->tableName);
      if (name && std::strncmp(name, prefix, prefixLength) == 0) names.emplace_back(name);
    }
  }
  for (const std::string& name : names) {
    DatabaseContext context{};
    context.connection = connection;
    context.dataDatabase = connection->databaseHandle;
    DropViewByName(&context, name.c_str());
  }
  return 0;
}

int16_t DisconnectConnection(ConnectionBlock* connection) {
  DropAllStatements(connection);
  if (connection->settings.keepTempIdx) RemoveTemporaryViews(connection);

  // The records posted by closing the cursor and the database outlive the reset below.
  std::vector<std::pair<uint16_t, std::string>> posts;
  DatabaseContext context{};
  context.connection = connection;
  context.dataDatabase = connection->databaseHandle;
  if (CloseDocumentCursor(&context, &connection->cursor) != 0)
    posts.emplace_back(MSG_PLATFORM_ERROR, context.text);
  connection->cursorTable = kTableIdNone;
  if (CloseDatabase(connection->databaseHandle) != 0) posts.emplace_back(MSG_CONNECTION_NOT_OPEN, "");
  ClearDiagnosticArea(&connection->diag);
  for (const auto& post : posts)
    PostError(nullptr, connection, nullptr, 1, post.first, post.second.c_str());

  EnvironmentBlock* environment = connection->environment;
  ReleaseSchemaCache(connection);
  FreePoolTable(connection);
  UnlinkConnection(connection);
  if (environment->connectedCount > 0) --environment->connectedCount;

  connection->databaseHandle = 0;
  connection->connected = 0;
  connection->clientKind[0] = '\0';
  connection->server[0] = '\0';
  connection->databasePath[0] = '\0';
  connection->databaseFileText[0] = '\0';
  environment->currentConnection = nullptr;
  connection->nextConnection = 0;
  connection->firstStatement = 0;
  connection->currentStatement = nullptr;
  connection->designTime[0] = '\0';
  return posts.empty() ? 0 : 1;
}

// ---- exports ------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT SQLRETURN SQL_API SQLDriverConnect(HDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                  SQLSMALLINT cbConnStrOutMax,
                                                  SQLSMALLINT* pcbConnStrOut,
                                                  SQLUSMALLINT fDriverCompletion) {
  (void)hwnd;  // no dialog is ever shown
  EngineLockGuard engine;
  ConnectionBlock* connection = ConnectionOf(hdbc);
  if (!connection) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, connection, nullptr, [&]() -> SQLRETURN {
    // Each attempt reports on its own: the records of an earlier refusal go, so that a
    // connection refused again and again neither piles up records nor runs out of room for them.
    ClearDiagnosticArea(&connection->diag);
    if (fDriverCompletion > kHighestCompletion) {
      PostError(nullptr, connection, nullptr, 1, MSG_INVALID_DRIVER_COMPLETION, "");
      return SQL_ERROR;
    }
    if ((cbConnStrIn < 0 && cbConnStrIn != SQL_NTS) ||
        (!szConnStrIn && fDriverCompletion == SQL_DRIVER_NOPROMPT) || cbConnStrOutMax < 0) {
      PostError(nullptr, connection, nullptr, 1, MSG_INVALID_STRING_LENGTH, "");
      return SQL_ERROR;
    }
    if (connection->connected) {
      PostError(nullptr, connection, nullptr, 1, MSG_CONNECTION_IN_USE, "");
      return SQL_ERROR;
    }
    ConnectAttributeTable* table = GetConnectAttributeTable();
    AttributeTableUse use(table);
    ParseConnectString(reinterpret_cast<const char*>(szConnStrIn), cbConnStrIn, table);
    if (!table->entries[CA_DATABASE].present)
      PostError(nullptr, connection, nullptr, 1, MSG_NO_DATA_SOURCE, "");
    ApplyAttributeDefaults(table);
    int16_t connected;
    {
      ConnectWindow window;
      connected = ConnectDataSource(connection, table);
    }
    if (connected != 0) return SQL_ERROR;

    SQLRETURN result = SQL_SUCCESS;
    int32_t length = 0;
    if (szConnStrOut && cbConnStrOutMax > 0)
      result = WriteCompletedString(connection, table, reinterpret_cast<char*>(szConnStrOut),
                                    cbConnStrOutMax, &length);
    else if (szConnStrOut && cbConnStrOutMax == 0)
      PostError(nullptr, connection, nullptr, 0, MSG_DATA_TRUNCATED, "");
    if (pcbConnStrOut) *pcbConnStrOut = static_cast<SQLSMALLINT>(length);
    return result;
  });
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLBrowseConnect(HDBC hdbc, SQLCHAR* szConnStrIn,
                                                  SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                  SQLSMALLINT cbConnStrOutMax,
                                                  SQLSMALLINT* pcbConnStrOut) {
  // A browse reports every failure by its result alone: it posts nothing.
  EngineLockGuard engine;
  try {
    if (cbConnStrIn < 0 || cbConnStrOutMax < 1 || !ConnectionOf(hdbc) || !szConnStrOut)
      return SQL_ERROR;
    MemHandle list = 0;
    uint16_t count = 0;
    int16_t status;
    if (cbConnStrIn == 0) {
      status = ListServers(&list, &count);
    } else {
      if (!szConnStrIn) return SQL_ERROR;
      // The server name as a terminated text of its own: the caller's need not end.
      std::string server(reinterpret_cast<const char*>(szConnStrIn),
                         std::min<size_t>(static_cast<size_t>(cbConnStrIn), kBrowseServerMax));
      server.resize(std::strlen(server.c_str()));
      status = ListDirectoryDatabases(server.c_str(), &list, &count);
    }
    if (status != 0 || count == 0 || !list) {
      FreeMemHandle(list);
      return SQL_ERROR;
    }
    const char* text = static_cast<const char*>(LockMemHandle(list));
    size_t n = text ? std::min<size_t>(std::strlen(text), static_cast<size_t>(cbConnStrOutMax)) : 0;
    if (n) std::memcpy(szConnStrOut, text, n);
    if (pcbConnStrOut) *pcbConnStrOut = static_cast<SQLSMALLINT>(n);
    FreeMemHandle(list);
    return SQL_SUCCESS;
  } catch (...) {
    return SQL_ERROR;
  }
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLDisconnect(HDBC hdbc) {
  EngineLockGuard engine;
  ConnectionBlock* connection = ConnectionOf(hdbc);
  if (!connection) return SQL_INVALID_HANDLE;
  return ExportGuard(nullptr, connection, nullptr, [&]() -> SQLRETURN {
    ClearDiagnosticArea(&connection->diag);
    if (!connection->connected) return SQL_SUCCESS;
    return DisconnectConnection(connection) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  });
}

}  // extern "C"
