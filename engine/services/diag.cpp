// Diagnostics: posting, reading and resetting records, and the DatabaseContext setters
// (see diag.h).
#include "engine/services/diag.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/syswrap.h"
#include "engine/services/values.h"
#include "qxlib.h"

namespace {

// Serialises changes to the record lists of environments, connections and statements. A post picks
// the most specific of the three blocks, composes a finished message from the string table and
// puts it in the area's inline record first, then in a chain of allocated ones, which SQLError
// hands out one per call. The context setters take no lock and post nothing: they keep a status
// and text in a DatabaseContext, and that status can later change the SQLSTATE of a post.
// Functions with Locked in their name expect the caller to hold this lock.
CRITICAL_SECTION g_diagnosticsLock;
bool g_diagnosticsLockReady = false;

constexpr char kDefaultSqlState[] = "S1000";

// Appends src to dst (of kMessageTextSize bytes, holding *length characters), cutting at 511.
void AppendCut(char* dst, size_t* length, const char* src, size_t srcLength) {
  // *length must not exceed kMessageTextMax, or this unsigned subtraction wraps. With 500
  // characters held and 20 to add, room is 11, so 11 are copied and the length stops at 511,
  // leaving the last byte for the terminator.
  size_t room = kMessageTextMax - *length;
  size_t n = srcLength < room ? srcLength : room;
  std::memcpy(dst + *length, src, n);
  *length += n;
  dst[*length] = '\0';
}

void AppendCut(char* dst, size_t* length, const char* src) {
  AppendCut(dst, length, src, std::strlen(src));
}

void AppendResource(char* dst, size_t* length, uint16_t id) {
  char text[kMessageTextSize];
  LoadResourceString(SqlcoreModule(), id, text, sizeof text);
  AppendCut(dst, length, text);
}

// Fills a record's SQLSTATE and text from its message id and insert.
void ComposeRecord(ErrorRecordBody* record, StatementBlock* statement, uint16_t messageId,
                   const char* insert) {
  char message[kMessageTextSize];
  LoadResourceString(SqlcoreModule(), messageId, message, sizeof message);
  const char* format = message;
  // This state stays when the string has no "xxxxx: " prefix of its own.
  std::memcpy(record->sqlState, kDefaultSqlState, sizeof kDefaultSqlState);
  // Seven characters are the five of the state, the colon and the space. "S1000: %s" therefore
  // gives state S1000 and the format "%s", while a string without the colon at index 5 is used
  // whole as the format.
  if (std::strlen(message) >= 7 && message[5] == ':') {
    std::memcpy(record->sqlState, message, 5);
    record->sqlState[5] = '\0';
    format = message + 7;
  }
  // A platform error normally takes the state of its own string. When the statement's context
  // still holds the not-authorized status, the state alone is replaced by the one that opens
  // string 23324; the text keeps the wording of 23502. Without a statement there is no context to
  // look at.
  if (messageId == MSG_PLATFORM_ERROR && statement &&
      statement->context.status == kPlatformStatusNotAuthorized) {
    char refused[kMessageTextSize];
    LoadResourceString(SqlcoreModule(), MSG_SYNTAX_OR_ACCESS_42000, refused, sizeof refused);
    if (std::strlen(refused) >= 5) {
      std::memcpy(record->sqlState, refused, 5);
      record->sqlState[5] = '\0';
    }
  }

  size_t length = 0;
  record->text[0] = '\0';
  AppendResource(record->text, &length, MSG_DRIVER_PREFIX);
  // So 23502 carries both prefixes and 23202 only the driver's.
  if (messageId >= kFirstServerMessageId) AppendResource(record->text, &length, MSG_SERVER_PREFIX);
  // The insert goes in literally at the first "%s": neither it nor the rest of the format is
  // read as a format of its own.
  const char* slot = std::strstr(format, "%s");
  if (slot) {
    AppendCut(record->text, &length, format, static_cast<size_t>(slot - format));
    AppendCut(record->text, &length, insert);
    AppendCut(record->text, &length, slot + 2);
  } else {
    AppendCut(record->text, &length, format);
  }
  // The appends cap the length at kMessageTextMax, so it fits 16 bits.
  record->length = static_cast<uint16_t>(length);
}

DiagnosticArea* AreaOf(EnvironmentBlock* environment, ConnectionBlock* connection,
                       StatementBlock* statement) {
  // A record goes to one area only, even when several blocks are given; the others are merely
  // noted in the record by their handles.
  if (statement) return &statement->diag;
  if (connection) return &connection->diag;
  if (environment) return &environment->diag;
  return nullptr;
}

// Posts under the lock that the caller holds.
void PostLocked(EnvironmentBlock* environment, ConnectionBlock* connection,
                StatementBlock* statement, uint32_t nativeCode, uint16_t messageId,
                const char* insert) {
  DiagnosticArea* area = AreaOf(environment, connection, statement);
  // A full counter refuses further posts, because wrapping to 0 would make the area look empty and
  // the next post would overwrite the inline record.
  if (!area || area->posted == UINT16_MAX) return;
  ErrorRecordBody* record;
  ChainedErrorRecord* chained = nullptr;
  if (area->posted == 0) {
    // The first record needs no allocation, so an out-of-memory error can still be reported.
    record = &area->first;
  } else {
    MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, sizeof(ChainedErrorRecord));
    if (!block) return;  // no memory for the record: the post is dropped
    chained = static_cast<ChainedErrorRecord*>(LockMemHandle(block));
    record = &chained->body;
  }
  // Counted only once there is a record to fill, so a dropped post leaves the count unchanged;
  // SetSQLError relies on that.
  ++area->posted;
  record->henv = environment ? environment->self : 0;
  record->hdbc = connection ? connection->self : 0;
  record->hstmt = statement ? statement->self : 0;
  record->nativeCode = nativeCode;
  record->messageId = messageId;
  ComposeRecord(record, statement, messageId, insert ? insert : "");
  if (chained) {
    chained->next = nullptr;
    // The record is linked only after it has been composed. Tail insertion keeps the chain in
    // posting order, which is the order SQLError reads it in.
    if (!area->chainHead)
      area->chainHead = chained;
    else
      area->chainTail->next = chained;
    area->chainTail = chained;
    // A reader that has handed out every record so far goes on with this one.
    if (!area->readNext && area->readIndex + 1 == area->posted) area->readNext = chained;
  }
}

void FreeChainLocked(ChainedErrorRecord* head) {
  while (head) {
    // The link lies inside the block being freed, so it is read first.
    ChainedErrorRecord* next = head->next;
    FreeMemHandle(GetMemHandleOfPointer(head));
    head = next;
  }
}

// Forgets the chain without freeing it. A caller that still needs the chained records released
// must free them beforehand or keep the head.
void ResetLocked(DiagnosticArea* area) {
  area->posted = 0;
  area->readIndex = 0;
  area->chainHead = nullptr;
  area->chainTail = nullptr;
  area->readNext = nullptr;
  area->foreignPosted = 0;
  area->first.henv = area->first.hdbc = area->first.hstmt = 0;
  area->first.nativeCode = 0;
  area->first.messageId = 0;
  area->first.length = 0;
  area->first.sqlState[0] = '\0';
  area->first.text[0] = '\0';
}

// Copies text (already terminated or cut) into a context's message field.
void StoreContextText(DatabaseContext* context, const char* text, size_t length, bool translate) {
  if (length > kMessageTextMax) length = kMessageTextMax;
  // The regions may overlap, since a caller can pass the context's own text back in; hence
  // memmove.
  std::memmove(context->text, text, length);
  if (translate)
    length = QxTranslateText(1, context->text, static_cast<uint16_t>(length), context->text,
                             kMessageTextMax);
  // The translated length may differ from the original, so it is bounded again before it serves as
  // an index for the terminator.
  if (length > kMessageTextMax) length = kMessageTextMax;
  context->text[length] = '\0';
  context->length = static_cast<uint16_t>(length);
}

}  // namespace

void InitDiagnosticsLock() {
  // The flag makes repeated calls harmless and tells SetSQLError whether the lock exists.
  if (g_diagnosticsLockReady) return;
  InitLock(&g_diagnosticsLock);
  g_diagnosticsLockReady = true;
}

void DeleteDiagnosticsLock() {
  if (!g_diagnosticsLockReady) return;
  DeleteLock(&g_diagnosticsLock);
  g_diagnosticsLockReady = false;
}

// The guard does not test the ready flag, so InitDiagnosticsLock must have run before any guard is
// made.
DiagnosticsLockGuard::DiagnosticsLockGuard() { EnterLock(&g_diagnosticsLock); }
DiagnosticsLockGuard::~DiagnosticsLockGuard() { LeaveLock(&g_diagnosticsLock); }

void PostError(EnvironmentBlock* environment, ConnectionBlock* connection,
               StatementBlock* statement, uint32_t nativeCode, uint16_t messageId,
               const char* insert) {
  DiagnosticsLockGuard guard;
  PostLocked(environment, connection, statement, nativeCode, messageId, insert);
}

uint16_t EngineRecordCount(DiagnosticArea* area) {
  DiagnosticsLockGuard guard;
  // With three records posted, one of them through SetSQLError, the result is 2.
  return static_cast<uint16_t>(area->posted - area->foreignPosted);
}

int FreeErrorChain(ChainedErrorRecord* head) {
  // Accepts a null head. The area that held the chain is not touched, so its pointers must be
  // reset separately.
  DiagnosticsLockGuard guard;
  FreeChainLocked(head);
  return 0;
}

int ResetDiagnosticArea(DiagnosticArea* area) {
  // Only empties the area; use ClearDiagnosticArea when the chained records are to be freed as
  // well.
  DiagnosticsLockGuard guard;
  ResetLocked(area);
  return 0;
}

void ClearDiagnosticArea(DiagnosticArea* area) {
  DiagnosticsLockGuard guard;
  // Freeing and resetting happen under one hold of the lock, so no other thread can follow a link
  // into freed records.
  FreeChainLocked(area->chainHead);
  ResetLocked(area);
}

uint16_t PlatformStatusText(uint16_t status, char* text) {
  // text must have room for kMessageTextSize bytes. The translation works in place and may change
  // the length, which is why the bound and the terminator are applied both before and after it.
  uint16_t length = QxGetStatusText(status, text, kMessageTextSize);
  if (length > kMessageTextMax) length = kMessageTextMax;
  text[length] = '\0';
  length = QxTranslateText(1, text, length, text, kMessageTextMax);
  if (length > kMessageTextMax) length = kMessageTextMax;
  text[length] = '\0';
  return length;
}

void SetPlatformError(DatabaseContext* context, uint16_t status) {
  // ComposeRecord compares this status when 23502 is posted for the statement owning the context,
  // so it has to be set before that post.
  context->status = status;
  context->pending = 1;
  char text[kMessageTextSize];
  // The text arrives already translated, so it is stored with translation off; a second pass would
  // convert it twice.
  const uint16_t length = PlatformStatusText(status, text);
  StoreContextText(context, text, length, false);
}

void SetErrorText(DatabaseContext* context, const char* text) {
  // The status keeps its earlier value here; only the text and the pending mark change.
  context->pending = 1;
  if (!text) text = "";
  size_t length = std::strlen(text);
  StoreContextText(context, text, length, true);
}

void SetErrorById(DatabaseContext* context, uint16_t messageId) {
  // The status field holds a string id in this case, not a platform status. The string is stored
  // as loaded, with any SQLSTATE prefix or "%s" still in it.
  context->status = messageId;
  context->pending = 1;
  char text[kMessageTextSize];
  int32_t length = LoadResourceString(SqlcoreModule(), messageId, text, sizeof text);
  StoreContextText(context, text, static_cast<size_t>(length), false);
}

// ---- exports ---------------------------------------------------------------------------------

extern "C" {

SQLCORE_EXPORT void SQL_API SetSQLError(HENV henv, HDBC hdbc, HSTMT hstmt,
                                        SQLUINTEGER nativeCode, SQLUSMALLINT messageId,
                                        const char* insertText) {
  // Entering a lock that has not been initialised is undefined, so a call before start-up or after
  // termination does nothing.
  if (!g_diagnosticsLockReady) return;
  try {
    // The handles come from other threads too; each is looked up in the registry, and one that
    // names no live block of its kind counts as absent. Handle blocks are released only under
    // DiagnosticsLock, so what is found here stays valid while the record is made.
    DiagnosticsLockGuard guard;
    EnvironmentBlock* environment = EnvironmentOf(henv);
    ConnectionBlock* connection = ConnectionOf(hdbc);
    StatementBlock* statement = StatementOf(hstmt);
    DiagnosticArea* area = AreaOf(environment, connection, statement);
    uint16_t before = area ? area->posted : 0;
    PostLocked(environment, connection, statement, nativeCode, messageId, insertText);
    // The count moves only if a record was really made. Keeping these posts apart lets
    // EngineRecordCount report just the engine's own.
    if (area && area->posted != before) ++area->foreignPosted;
  } catch (...) {
  }
}

SQLCORE_EXPORT SQLRETURN SQL_API SQLError(HENV henv, HDBC hdbc, HSTMT hstmt, SQLCHAR* szSqlState,
                                          SQLINTEGER* pfNativeError, SQLCHAR* szErrorMsg,
                                          SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  try {
    // The engine lock is taken before the diagnostics lock; code needing both must keep this order
    // to avoid a deadlock.
    EngineLockGuard engine;
    DiagnosticsLockGuard guard;
    // The first live one of statement, connection and environment.
    StatementBlock* statement = StatementOf(hstmt);
    ConnectionBlock* connection = statement ? nullptr : ConnectionOf(hdbc);
    EnvironmentBlock* environment = statement || connection ? nullptr : EnvironmentOf(henv);
    DiagnosticArea* area = AreaOf(environment, connection, statement);
    if (!area) return SQL_INVALID_HANDLE;

    // Equal counts mean that every record has been handed out. A later post raises posted, and
    // reading resumes with the new record.
    if (area->posted == 0 || area->posted == area->readIndex) {
      if (szSqlState) std::memcpy(szSqlState, "00000", 6);
      if (szErrorMsg && cbErrorMsgMax > 0) szErrorMsg[0] = '\0';
      if (pcbErrorMsg) *pcbErrorMsg = 0;
      if (pfNativeError) *pfNativeError = 0;
      return SQL_NO_DATA_FOUND;
    }

    const ErrorRecordBody* record = &area->first;
    if (area->readIndex > 0) {
      if (!area->readNext) return SQL_NO_DATA_FOUND;
      record = &area->readNext->body;
    }
    // Copies five characters and the terminator, so the caller's buffer needs six bytes.
    if (szSqlState) std::memcpy(szSqlState, record->sqlState, 6);
    SQLRETURN result = SQL_SUCCESS;
    SQLSMALLINT length = static_cast<SQLSMALLINT>(record->length);
    // The terminator needs a byte too: a 20-character text in a 20-byte buffer is cut to 19 and
    // reported with SQL_SUCCESS_WITH_INFO, and only 21 bytes take it whole.
    if (cbErrorMsgMax <= length) {
      result = SQL_SUCCESS_WITH_INFO;
      if (cbErrorMsgMax > 0) length = static_cast<SQLSMALLINT>(cbErrorMsgMax - 1);
    }
    if (pcbErrorMsg) *pcbErrorMsg = length;
    if (szErrorMsg && cbErrorMsgMax > 0) {
      std::memcpy(szErrorMsg, record->text, static_cast<size_t>(length));
      szErrorMsg[length] = '\0';
    }
    if (pfNativeError) *pfNativeError = record->messageId;
    // After the inline record comes the chain's head, then each record's next.
    area->readNext = area->readIndex == 0 ? area->chainHead : area->readNext->next;
    // Reading moves the position but frees nothing; the records stay until the area is cleared.
    ++area->readIndex;
    return result;
  } catch (...) {
    return SQL_ERROR;
  }
}

}  // extern "C"

void ReleaseHandleBlock(MemHandle self, DiagnosticArea* area) {
  DiagnosticsLockGuard guard;
  // area may be null, and then only the block is freed. Otherwise the chain goes first, because an
  // area lying inside the block cannot be reached once the block is gone.
  if (area) {
    FreeChainLocked(area->chainHead);
    ResetLocked(area);
  }
  FreeMemHandle(self);
}
