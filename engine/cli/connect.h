// Connect, browse and disconnect: SQLDriverConnect, SQLBrowseConnect and SQLDisconnect.
//
// A connect parses the connection string into the process's attribute table, moves it into
// the connection (with the user-ID switch when a user is named), opens the database, builds
// the schema cache and counts the connection as connected; it hands back the completed
// connection string, which echoes the caller's own values. A browse lists the servers, or the
// databases of one server, without connecting. A disconnect drops the statements, removes
// the temporary index views that were kept, closes the database and frees the cache.
#pragma once

#include <cstdint>

#include "engine/cli/connstr.h"

struct ConnectionBlock;
struct DatabaseContext;

// The connect work of SQLDriverConnect: 0, or -1 with the reason posted.
int16_t ConnectDataSource(ConnectionBlock* connection, ConnectAttributeTable* table);
// The disconnect work of SQLDisconnect for a connected connection (SQLFreeConnect does it too
// before it frees one): 0, or 1 when closing the cursor or the database failed (posted).
int16_t DisconnectConnection(ConnectionBlock* connection);
// Drops every view of the schema cache whose name begins with "(" and the temporary-name
// prefix, ignoring failures. 0.
int16_t RemoveTemporaryViews(ConnectionBlock* connection);
// 0 when the connection's database may be written, else nonzero.
int16_t DatabaseFileCheck(ConnectionBlock* connection, const char* server, const char* path);
