// Diagnostics: the records that every failure an application can see becomes.
//
// A handle's DiagnosticArea queues ErrorRecords: the first inside the area, the others chained
// as separate blocks. A record carries a message id of the string table, an SQLSTATE and a text
// made of the driver prefix, the server prefix (ids from 23500 up) and the message's format
// with one insert text in place of its "%s".
//
// Posting may come from another thread (the bridges post a time-out from a Java thread while the
// worker works), so DiagnosticsLock covers posting, reading, resetting and the release of handle
// blocks alike.
//
// A platform failure is first stored in the statement's DatabaseContext (status and text); the
// caller then posts 23502 with that text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/services/memhandle.h"
#include "engine/storage/doccursor.h"

struct EnvironmentBlock;
struct ConnectionBlock;
struct StatementBlock;

constexpr size_t kMessageTextSize = 512;
constexpr uint16_t kMessageTextMax = 511;
constexpr uint16_t kPlatformStatusNotAuthorized = 2479;

struct ErrorRecordBody {
  uint32_t henv, hdbc, hstmt;
  uint32_t nativeCode;  // the poster's value, never reported
  char sqlState[6];
  uint16_t messageId;
  char text[kMessageTextSize];
  uint16_t length;
};

struct ChainedErrorRecord {
  ErrorRecordBody body;
  ChainedErrorRecord* next;
};

struct DiagnosticArea {
  uint16_t posted;
  ChainedErrorRecord* chainHead;  // the second record; null with fewer than two
  uint16_t readIndex;
  ErrorRecordBody first;
  // Where the chain ends and the chained record SQLError hands out next, so that posting and
  // reading take the same time however many records wait.
  ChainedErrorRecord* chainTail;
  ChainedErrorRecord* readNext;
  // Records posted through the exported SetSQLError (a bridge's time-out from a Java thread):
  // they tell the application something, but they are no outcome of the engine's own work.
  uint16_t foreignPosted;
};

struct DatabaseContext {
  ConnectionBlock* connection;
  uint32_t dataDatabase;
  uint32_t designDatabase;
  DocumentCursor cursorCopy;
  void* planValueBlock;
  uint16_t status;
  char text[kMessageTextSize];
  uint16_t length;
  uint32_t pending;  // 1 while a stored message waits to be posted
  // Set by a record writer whose stop is to be reported as information (a field formula that
  // stopped the write, a row without a value): the executor then posts the stored message with
  // native code 0 and goes on. Every other stored failure is an error. The executor clears it
  // at each fresh step and once it has posted the message.
  uint32_t softStop;
};

// Creates and deletes the process-wide DiagnosticsLock (the library entry does this).
void InitDiagnosticsLock();
void DeleteDiagnosticsLock();
// Runs a short piece of work under DiagnosticsLock: the release of handle blocks and readers on
// other threads (GetThreadTimeout) use it.
class DiagnosticsLockGuard {
 public:
  DiagnosticsLockGuard();
  ~DiagnosticsLockGuard();
  DiagnosticsLockGuard(const DiagnosticsLockGuard&) = delete;
  DiagnosticsLockGuard& operator=(const DiagnosticsLockGuard&) = delete;
};

// Posts into the statement's area, else the connection's, else the environment's.
void PostError(EnvironmentBlock* environment, ConnectionBlock* connection,
               StatementBlock* statement, uint32_t nativeCode, uint16_t messageId,
               const char* insert);

// The records of the area that the engine itself posted: what the engine's "has this call
// posted a record" tests look at, so that a record another thread posts meanwhile does not
// turn a good outcome into a failure.
uint16_t EngineRecordCount(DiagnosticArea* area);

int FreeErrorChain(ChainedErrorRecord* head);
int ResetDiagnosticArea(DiagnosticArea* area);
// What the clearing exports do on entry: free the chain, then reset the area.
void ClearDiagnosticArea(DiagnosticArea* area);

// A platform status's message text, translated, cut to kMessageTextMax and terminated, into
// text (kMessageTextSize bytes); returns its length. SetPlatformError stores this text.
uint16_t PlatformStatusText(uint16_t status, char* text);
void SetPlatformError(DatabaseContext* context, uint16_t status);
void SetErrorText(DatabaseContext* context, const char* text);
void SetErrorById(DatabaseContext* context, uint16_t messageId);

// Frees a handle block together with its diagnostic records, under DiagnosticsLock, so that a
// post from another thread never meets a block that is going away.
void ReleaseHandleBlock(MemHandle self, DiagnosticArea* area);
