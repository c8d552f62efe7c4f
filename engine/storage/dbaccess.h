// Database access: the connection's database (opened locally, or on a server as
// "server!!path"), a statement's temporary database (a copy of the connection's design,
// deleted when the statement's cursor closes), closing handles, and the two listings of
// SQLBrowseConnect: the servers, and the databases of a server's data directory.
//
// A platform failure is stored in the DatabaseContext given (status and text) for the caller
// to post; the listings store nothing and only answer -1. Paths are host texts and are turned
// into platform text in copies bounded by the platform's path limit, never in the caller's
// buffer: a path that does not fit whole is refused, since a shortened one names another file.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"
#include "qxlib.h"

struct ConnectionBlock;
struct DatabaseContext;

// The platform's path buffers, and the longest path they hold in characters.
constexpr uint16_t kPlatformPathSize = QX_MAXPATH;
constexpr uint16_t kPlatformPathMax = QX_MAXPATH - 1;

// Opens and checks the connection's database: on the server unless the server name is
// empty or "local". *handle gets the database, *odsLevel 3, 4 or 5 from its on-disk version,
// *fullTextMark 0. -1 with the failure stored: a platform status, or (wrong kind of object,
// or a server that opened a file of another name) the text "Cannot open specified database"
// alone.
int16_t OpenConnectionDatabase(DatabaseContext* context, const char* server, const char* path,
                               uint32_t* handle, uint16_t* odsLevel, int32_t* fullTextMark);

// A new database at path with the title, holding a copy of the design classes of the
// context's data database; 0 with *handle open, or -1 with nothing left open. The database is
// scratch (a statement's temporary database): its writes do not wait for the disk.
int16_t CreateDatabaseFromCurrent(DatabaseContext* context, const char* path, const char* title,
                                  uint32_t* handle);

// Closes the handle, and first what the record writer keeps open in it. 0, or -1 for any failure
// (nothing stored).
int16_t CloseDatabase(uint32_t handle);

// Deletes the database file; the context's data database is cleared in every case.
int16_t DeleteDatabaseFile(DatabaseContext* context, const char* path);

// The display forms of the platform's servers, separated by commas, in a MemHandle the caller
// frees; *count is the server list's entry count. 0 or -1.
int16_t ListServers(MemHandle* list, uint16_t* count);

// The entries (databases and folders) of a server's data directory, or of the local one for
// an empty server or "local", separated by commas, in host characters, in a MemHandle the
// caller frees (0 with count 0 when there is none). A server name whose display form does not
// fit the platform's 32 characters is refused. 0 or -1.
int16_t ListDirectoryDatabases(const char* server, MemHandle* list, uint16_t* count);

// 1 when the note's Form item names a live form of document type (or the context has no
// connection); the form's columns are loaded first when they are not.
int16_t IsDocumentFormNote(DatabaseContext* context, uint32_t noteId);
