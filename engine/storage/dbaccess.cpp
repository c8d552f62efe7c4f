// Database access (see dbaccess.h).
#include "engine/storage/dbaccess.h"

#include <algorithm>
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/recordwrite.h"
#include "engine/storage/schema.h"
#include "qxlib.h"

namespace {

// Opens, creates, closes and deletes databases through the platform library, and gathers server
// and directory names into comma-separated lists. Names and paths arrive as host text and are
// translated into local buffers before the platform sees them. The functions given a
// DatabaseContext store most failures through Fail, while the two listings have no context and
// only answer -1. OpenConnectionDatabase puts its handle in context->dataDatabase, which
// CreateDatabaseFromCurrent copies the design from and IsDocumentFormNote opens notes in, so that
// field must be set before either runs.
constexpr uint32_t kOpenFirst = 0x80;
constexpr uint32_t kOptionReopenWithBlock = 0x20;
constexpr uint32_t kOpenBlockFlagByte = 10;
constexpr uint16_t kDatabaseKind = 1;
constexpr uint16_t kNewDatabaseClass = 0xFF01;
constexpr uint16_t kDesignClassMask = 0xF2;
constexpr uint16_t kDirectorySearchFlags = 6;
constexpr uint16_t kDirectorySearchClasses = 0x6004;
constexpr uint8_t kMatchSelected = 0x01;
constexpr size_t kMatchFlagsOffset = 50;
constexpr size_t kServerListEntrySize = 257;
constexpr size_t kDisplayNameSize = 256;
constexpr size_t kDirectoryServerSize = 33;
constexpr size_t kFormTextSize = 130;
constexpr char kServerSeparator[] = "!!";

uint16_t Masked(QXSTATUS status) { return static_cast<uint16_t>(status & QX_STATUS_MASK); }

// A host text turned into platform text in out (kPlatformPathSize bytes); false when it does
// not fit whole.
bool ToPlatformPath(const char* host, char* out) {
  // A null host text counts as an empty one and succeeds, so callers that need a real path must
  // also test the first byte of the result.
  out[0] = '\0';
  if (!host) return true;
  size_t length = std::strlen(host);
  // The bound is one below the buffer size, which leaves the last byte for the terminator written
  // after the translation.
  if (length > kPlatformPathMax) return false;
  uint16_t n = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, host, static_cast<uint16_t>(length),
                               out, kPlatformPathMax);
  out[n] = '\0';
  return true;
}

// The two-backslash prefix of a network share path.
bool IsUncPath(const char* path) { return path && path[0] == '\\' && path[1] == '\\'; }

// Stores the text of "Cannot open specified database" and leaves status and pending alone:
// the connect posts it as the text of a general error.
void StoreCannotOpen(DatabaseContext* context) {
  char text[kMessageTextSize];
  int32_t length = LoadResourceString(SqlcoreModule(), MSG_CANNOT_OPEN_DATABASE, text, sizeof text);
  // The extra byte copied is the terminator, which context->length does not count.
  std::memcpy(context->text, text, static_cast<size_t>(length) + 1);
  context->length = static_cast<uint16_t>(length);
}

// The constant -1 lets callers store a status and leave in one return statement.
int16_t Fail(DatabaseContext* context, QXSTATUS status) {
  SetPlatformError(context, Masked(status));
  return -1;
}

// Opens again with an open block that asks for the database's full open.
QXSTATUS Reopen(const char* path, QXHANDLE* db) {
  QXHANDLE block = 0;
  // The block is optional: if it cannot be created or locked, the database is opened again without
  // one.
  if (QxCreateDbOpenBlock(0, 0, &block) != QX_NOERROR) block = 0;
  if (block) {
    auto* bytes = static_cast<uint8_t*>(QxMemLock(block));
    if (bytes) {
      bytes[kOpenBlockFlagByte] |= 0x01;
    } else {
      QxMemFree(block);
      block = 0;
    }
  }
  // The first handle is closed and zeroed before the second open, so a caller that gets a failure
  // has nothing left to close.
  QxDbClose(*db);
  *db = 0;
  QXSTATUS status = QxDbOpenExtended(path, 0, block, 0, db, nullptr, nullptr);
  // The block stays locked until the open has returned. A nonzero block here is a locked one,
  // since a failed lock has already freed and zeroed it.
  if (block) {
    QxMemUnlock(block);
    QxMemFree(block);
  }
  return status;
}

// Maps version ranges to levels: 0x11 gives 3, 0x12 to 0x14 give 4, and 0x15 upwards gives 5.
// HasFullTextIndex answers 0 for a connection at level 3.
uint16_t OdsLevelOf(uint16_t version) {
  if (version <= 0x11) return 3;
  if (version <= 0x14) return 4;
  return 5;
}

// ---- Directory listing ---------------------------------------------------------------------

struct ListingContext {
  // Zero until the first entry is added, which is how ListEntry knows to allocate instead of grow
  // and to leave out the comma.
  MemHandle list = 0;
  uint32_t length = 0;  // characters in the list, without its terminator
  uint32_t count = 0;
};

uint16_t ReadWord(const uint8_t* at) {
  uint16_t value;
  // Copied bytewise because a word inside a packed summary may lie at an odd address.
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The text of the second item of a match summary (after its type word); false when the
// summary holds no such item.
bool SecondItemText(const void* summary, const char** text, uint16_t* length) {
  const auto* p = static_cast<const uint8_t*>(summary);
  if (!p) return false;
  uint32_t total = ReadWord(p), count = ReadWord(p + 2);
  size_t header = QxOdsSize(QX_ODS_SUMMARY_HEADER), descriptor = QxOdsSize(QX_ODS_SUMMARY_ITEM);
  // The descriptors must lie within the stated total before the loop reads them.
  if (count < 2 || header + count * descriptor > total) return false;
  // Names and values are packed in item order behind the descriptors. With a 4-byte header and two
  // 4-byte descriptors the data starts at 12; a first item with name 5 and value 10 moves the
  // second to 27. If that one has name 4 and value 8, its text starts at 27 + 4 + 2 = 33 and is 6
  // long.
  uint32_t at = static_cast<uint32_t>(header + count * descriptor);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t nameLength = ReadWord(p + header + i * descriptor);
    uint32_t valueLength = ReadWord(p + header + i * descriptor + 2);
    // The value length includes its 2-byte type word, so a smaller one would wrap in the
    // subtraction below.
    if (valueLength < 2 || at + nameLength + valueLength > total) return false;
    if (i == 1) {
      *text = reinterpret_cast<const char*>(p + at + nameLength + 2);
      *length = static_cast<uint16_t>(valueLength - 2);
      return true;
    }
    at += nameLength + valueLength;
  }
  return false;
}

// Search callback that appends one selected entry to the ListingContext. Records that are not
// selected or lack a second item are passed over with 0, so they do not end the listing.
QXSTATUS ListEntry(void* context, const QXMATCHRECORD* match, const void* summary) {
  auto* listing = static_cast<ListingContext*>(context);
  const auto* record = reinterpret_cast<const uint8_t*>(match);
  if (!(record[kMatchFlagsOffset] & kMatchSelected)) return 0;
  const char* text = nullptr;
  uint16_t length = 0;
  if (!SecondItemText(summary, &text, &length)) return 0;
  bool first = listing->list == 0;
  // Room for the text and a terminator, and from the second entry on also a comma: "sales" takes 6
  // bytes, and adding "hr" takes 5 + 2 + 2 = 9 for "sales,hr".
  uint32_t size = first ? length + 1u : listing->length + length + 2u;
  MemHandle grown = first ? AllocMemHandle(kMemFlagsMovableZeroed, size)
                          : ReallocMemHandle(listing->list, size, kMemFlagsMovableZeroed);
  // listing->list still holds the old block at this point, so ListDirectoryDatabases can free it
  // when the search fails.
  if (!grown) return 1;
  listing->list = grown;
  // The address is taken anew because growing may have moved the block.
  char* list = static_cast<char*>(LockMemHandle(grown));
  if (!first) list[listing->length++] = ',';
  std::memcpy(list + listing->length, text, length);
  listing->length += length;
  list[listing->length] = '\0';
  ++listing->count;
  return 0;
}

}  // namespace

// Builds the platform path in one of three ways (server and path joined, share path rewritten,
// plain path translated), opens it, then checks what was opened. The context and the output
// parameters are set only after every check has passed, and each failure after the open closes the
// handle first.
int16_t OpenConnectionDatabase(DatabaseContext* context, const char* server, const char* path,
                               uint32_t* handle, uint16_t* odsLevel, int32_t* fullTextMark) {
  char opened[kPlatformPathSize] = "";
  char platformPath[kPlatformPathSize];
  bool remote = !IsLocalServerName(server);
  if (remote) {
    char platformServer[kPlatformPathSize];
    if (!ToPlatformPath(server, platformServer) || !ToPlatformPath(path, platformPath))
      return Fail(context, QXERR_PATH_INVALID);
    QxPathBuildNet(0, platformServer, platformPath, opened);
  } else if (IsUncPath(path)) {
    char rewritten[kPlatformPathSize];
    if (!RewriteUncPath(path, rewritten, kPlatformPathMax) || !ToPlatformPath(rewritten, opened))
      return Fail(context, QXERR_PATH_INVALID);
  } else if (!ToPlatformPath(path, opened)) {
    return Fail(context, QXERR_PATH_INVALID);
  }

  QXHANDLE db = 0;
  QXSTATUS status = QxDbOpenExtended(opened, kOpenFirst, 0, 0, &db, nullptr, nullptr);
  if (status != QX_NOERROR) return Fail(context, status);

  bool rightObject = true;
  if (remote) {
    // The server may have opened another file than the one asked for.
    char canonical[kPlatformPathSize], expanded[kPlatformPathSize];
    char openedFile[kPlatformPathSize], askedFile[kPlatformPathSize];
    status = QxDbGetPathNames(db, canonical, expanded);
    // Only the file parts are compared. Both names go through the same splitter, so the server
    // part cannot cause a mismatch.
    if (status == QX_NOERROR) status = QxPathSplitNet(expanded, nullptr, nullptr, openedFile);
    if (status == QX_NOERROR) status = QxPathSplitNet(opened, nullptr, nullptr, askedFile);
    if (status != QX_NOERROR) {
      QxDbClose(db);
      return Fail(context, status);
    }
    // File names compare without regard to ASCII case, as the platform's do.
    rightObject = EqualsIgnoringAsciiCase(openedFile, askedFile);
  } else {
    uint32_t options = 0;
    // A failed option query is not an error: the handle already open is kept.
    if (QxDbGetOptions(db, &options) == QX_NOERROR && (options & kOptionReopenWithBlock)) {
      status = Reopen(opened, &db);
      // No close is needed here, since Reopen has already closed the first handle.
      if (status != QX_NOERROR) return Fail(context, status);
    }
  }
  // The kind is asked only when the name matched; a wrong name and a wrong kind then share the
  // exit below.
  if (rightObject) {
    uint16_t kind = 0;
    status = QxDbGetKind(db, &kind);
    if (status != QX_NOERROR) {
      QxDbClose(db);
      return Fail(context, status);
    }
    rightObject = kind == kDatabaseKind;
  }
  if (!rightObject) {
    QxDbClose(db);
    StoreCannotOpen(context);
    return -1;
  }

  context->dataDatabase = db;
  uint16_t version = 0, reserved = 0;
  QxDbGetOdsVersion(db, &version, &reserved);
  *handle = db;
  *odsLevel = OdsLevelOf(version);
  *fullTextMark = 0;
  return 0;
}

int16_t CreateDatabaseFromCurrent(DatabaseContext* context, const char* path, const char* title,
                                  uint32_t* handle) {
  char platformPath[kPlatformPathSize];
  // The second test refuses a null or empty path, which the translation alone accepts.
  if (!ToPlatformPath(path, platformPath) || !platformPath[0])
    return Fail(context, QXERR_PATH_INVALID);
  // A title is only a label: one too long for the platform is shortened.
  char platformTitle[kPlatformPathSize] = "";
  if (title) {
    // The length is cut before it is narrowed to 16 bits; otherwise a title of 65537 characters
    // would be taken as 1 character long.
    uint16_t n = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, title,
                                 static_cast<uint16_t>(std::min<size_t>(std::strlen(title),
                                                                        kPlatformPathMax)),
                                 platformTitle, kPlatformPathMax);
    platformTitle[n] = '\0';
  }
  QXSTATUS status = QxDbCreate(platformPath, kNewDatabaseClass, 1);
  if (status != QX_NOERROR) return Fail(context, status);
  // The statement's temporary database is deleted at close and never reopened, so its
  // writes need not wait for the disk.
  QXHANDLE db = 0;
  status = QxDbOpenExtended(platformPath, QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr, nullptr);
  if (status != QX_NOERROR) return Fail(context, status);
  status = QxDbSetTitle(db, platformTitle);
  if (status == QX_NOERROR)
    status = QxDbCopyByClass(context->dataDatabase, db, 0xFFFFFFFFu, 0xFFFFFFFFu, kDesignClassMask);
  // Reached with a failure of either the title or the design copy. *handle has not been set yet,
  // so the caller never sees the closed handle.
  if (status != QX_NOERROR) {
    QxDbClose(db);
    return Fail(context, status);
  }
  *handle = db;
  return 0;
}

int16_t CloseDatabase(uint32_t handle) {
  // A note left open would keep the closed database's content alive.
  ReleaseRecordWriterState(handle);
  return QxDbClose(handle) == QX_NOERROR ? 0 : -1;
}

int16_t DeleteDatabaseFile(DatabaseContext* context, const char* path) {
  // Cleared before the path is looked at, so the early return for a refused path leaves it cleared
  // too. The handle itself is not closed here; CloseDatabase does that.
  context->dataDatabase = 0;
  char platformPath[kPlatformPathSize];
  if (!ToPlatformPath(path, platformPath) || !platformPath[0])
    return Fail(context, QXERR_PATH_INVALID);
  QXSTATUS status = QxDbDelete(platformPath);
  if (status != QX_NOERROR) return Fail(context, status);
  return 0;
}

int16_t ListServers(MemHandle* list, uint16_t* count) {
  *list = 0;
  *count = 0;
  QXHANDLE servers = 0;
  if (QxGetServerList(0, &servers) != QX_NOERROR || !servers) return -1;
  const void* names = QxMemLock(servers);
  if (!names) {
    QxMemFree(servers);
    return -1;
  }
  uint16_t entries = QxTextListCount(names, 0);
  // Two entries get 3 * 257 = 771 bytes, while two names of 255 characters, a comma and a
  // terminator need 512. The extra slot keeps the size above zero for an empty server list, whose
  // zeroed block then reads as an empty text.
  MemHandle out = AllocMemHandle(kMemFlagsMovableZeroed,
                                 static_cast<uint32_t>((entries + 1u) * kServerListEntrySize));
  char* text = out ? static_cast<char*>(LockMemHandle(out)) : nullptr;
  if (!text) {
    FreeMemHandle(out);
    QxMemUnlock(servers);
    QxMemFree(servers);
    return -1;
  }
  size_t used = 0;
  bool first = true;
  for (uint16_t i = 0; i < entries; ++i) {
    const char* entry = nullptr;
    uint16_t length = 0;
    // An unreadable entry is skipped, while a failed allocation below ends the loop with the names
    // gathered so far. *count is the platform list's entry count in both cases.
    if (QxTextListGetEntry(names, 0, i, &entry, &length) != QX_NOERROR) continue;
    QXHANDLE copyBlock = 0;
    if (QxMemAlloc(static_cast<uint32_t>(length) + 1, 0, &copyBlock) != QX_NOERROR) break;
    char* copy = static_cast<char*>(QxMemLock(copyBlock));
    if (!copy) {
      QxMemFree(copyBlock);
      break;
    }
    // A text list entry comes with a length instead of a terminator, so it is copied and
    // terminated for the name conversion.
    std::memcpy(copy, entry, length);
    copy[length] = '\0';
    char display[kDisplayNameSize] = "";
    uint16_t displayLength = 0;
    QxConvertNameForm(0, nullptr, copy, display, sizeof display, &displayLength);
    // Forces an end within the buffer, which bounds the strlen below to 255.
    display[sizeof display - 1] = '\0';
    QxMemUnlock(copyBlock);
    QxMemFree(copyBlock);
    // Each entry has room for its comma and a display name of at most 255 characters.
    if (!first) text[used++] = ',';
    size_t n = std::strlen(display);
    std::memcpy(text + used, display, n);
    used += n;
    text[used] = '\0';
    first = false;
  }
  // The entries point into this block, so it stays locked until the loop is done.
  QxMemUnlock(servers);
  QxMemFree(servers);
  *list = out;
  *count = entries;
  return 0;
}

int16_t ListDirectoryDatabases(const char* server, MemHandle* list, uint16_t* count) {
  *list = 0;
  *count = 0;
  // Stays empty for the local directory. For a server it holds up to 32 name characters, the two
  // separator characters and a terminator, 35 bytes of the 36.
  char path[kDirectoryServerSize + sizeof kServerSeparator] = "";
  if (!IsLocalServerName(server)) {
    char platformServer[kPlatformPathSize];
    if (!ToPlatformPath(server, platformServer)) return -1;
    uint16_t length = 0;
    // A name cut to fit would name another server: only a whole one is used.
    if (QxConvertNameForm(0, nullptr, platformServer, path, kDirectoryServerSize, &length) !=
        QX_NOERROR)
      return -1;
    std::strcat(path, kServerSeparator);
  }
  QXHANDLE directory = 0;
  if (QxDbOpen(path, &directory) != QX_NOERROR) return -1;
  ListingContext listing;
  QXSTATUS status = QxDbSearch(directory, nullptr, nullptr, kDirectorySearchFlags,
                               kDirectorySearchClasses, nullptr, ListEntry, &listing, nullptr);
  // Entries may have been gathered before the failure, so the partial list is freed and not handed
  // out.
  if (status != QX_NOERROR) {
    QxDbClose(directory);
    FreeMemHandle(listing.list);
    return -1;
  }
  if (listing.list) {
    char* text = static_cast<char*>(LockMemHandle(listing.list));
    // The list is turned into host characters in pieces: one call takes at most 65535 bytes.
    for (uint32_t at = 0; at < listing.length;) {
      // A list of 70000 characters is translated as 65535 and then 4465, each piece in place.
      uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(listing.length - at, 0xFFFF));
      QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, text + at, piece, text + at, piece);
      at += piece;
    }
  }
  *list = listing.list;
  *count = static_cast<uint16_t>(std::min<uint32_t>(listing.count, 0xFFFF));
  return QxDbClose(directory) == QX_NOERROR ? 0 : -1;
}

int16_t IsDocumentFormNote(DatabaseContext* context, uint32_t noteId) {
  // Without a connection there is no schema to look the form up in, so the note is accepted.
  ConnectionBlock* connection = context->connection;
  if (!connection) return 1;
  QXHANDLE note = 0;
  if (QxNoteOpen(context->dataDatabase, noteId, 0, &note) != QX_NOERROR) return 0;
  char form[kFormTextSize] = "";
  uint16_t length = QxItemGetText(note, "Form", form, sizeof form);
  // The form name is already copied into the local buffer, so the note can be closed before the
  // lookup.
  QxNoteClose(note);
  if (length == 0) return 0;
  // Translated in place, with one byte of the buffer held back for the terminator.
  length = QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, form, length, form, sizeof form - 1);
  form[length] = '\0';
  uint8_t kind = 0, formType = 0;
  // The lookup takes identifiers of the connection's pool, not text, so the name is interned
  // first.
  uint32_t name = InternConnectionIdentifier(connection, form);
  if (!FindTableEntry(connection, name, kLookupConnectionIds, &kind, &formType)) return 0;
  return kind == kTableForm && formType == 0 ? 1 : 0;
}
