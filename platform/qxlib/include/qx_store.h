/*
 * qxlib document store: databases, note records, items, text lists, ID tables and on-disk
 * structures. Included by qxlib.h; never include it on its own.
 *
 * A database is one file. All handles to one file in one process share one in-memory
 * database; a second process that opens the same file gets QXERR_DB_LOCKED. Every write
 * (note update or delete, title, access list, ...) is on disk before it returns success; a
 * failed write returns a status and leaves the database as it was.
 *
 * Texts (names, titles, paths, item values) are in the platform character set, see
 * QxTranslateText. Integers in stored values are little-endian.
 *
 * File format (version 1), for tools that read it:
 *   header, 64 bytes: "QXDBFILE", u32 format version (1), u32 header size (64),
 *     u32 file identity words 0 and 1 (nonzero: the first half of every UNID made here),
 *     u16 database class, u16 0, QXTIME creation time, 24 bytes 0, u32 CRC-32 of bytes 0-59.
 *   then records, appended one per write: u32 0x43525851 ("QXRC"), u32 payload length,
 *     u16 record type, u16 0, the payload, u32 CRC-32 of everything before it in the record.
 *     Type 1 note image: u32 note id, u16 class, u16 0, 28-byte identity, 8-byte last-accessed
 *       time, u32 item count, then per item u16 name length, u16 item flags, u16 item type,
 *       u16 0, u32 value length, the name, the value (without its type word).
 *     Type 2 deletion stub: u32 note id, u16 class, u16 0, 16-byte UNID, 8-byte deletion time.
 *     Type 3 database properties (the whole set each time): u16 ODS version, u16 0,
 *       u32 options, u16 title length, title, u16 default access level, u16 default access
 *       flags, u16 entry count, per entry u16 name length, name, u16 level, u16 flags.
 *   The last record of each note id wins. A record cut short or with a bad CRC at the end
 *   of the file (a write that a crash interrupted) is ignored when the file is opened and
 *   cut off by the next write; damage with good records after it is QXERR_DB_CORRUPT and
 *   the file is left alone. Opening never changes a file when the handle is read-only.
 *
 * Size limit: a file is at most 2 GiB (256 MiB on 32-bit hosts, whose address space must
 * hold the whole file as it is read); a larger one does not open (QXERR_DB_TOO_LARGE). A write that would take
 * the file past the limit is refused with QXERR_DB_FULL and changes nothing; the last 1/64
 * of the limit is kept for deletions. The setting QxDbFileMax (bytes), read when a database
 * is opened, lowers the limit (for tests).
 *
 * Compaction: the file is rewritten with the live records only (the header, the properties,
 * each live note's last image, the stubs): a new file beside it (its name with ".compact"
 * added) is written and synced, then renamed over the old one, so a crash leaves the one or
 * the other; the process lock moves to the new file. It happens when a handle that may
 * write opens the database, and when its last handle closes after writes, if dead records
 * outweigh the live ones in a file of 1 MiB or more; when a write would pass the limit and
 * dead records (a sixteenth of the file or more) make room; and on demand (QxDbCompact).
 * A ".compact" file that a killed compaction left is removed at the next open for writing;
 * a file of that name that is no beginning of a database is left alone, and compaction is
 * refused while it is there (QXERR_DB_EXISTS).
 */
#ifndef QX_STORE_H
#define QX_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ----------------------------------------------------------------------- */

/* Database files, paths and servers (0x140..0x15F). */
#define QXERR_DB_NOT_FOUND         0x0141 /* no database file at that path */
#define QXERR_NOT_A_DATABASE       0x0142 /* the file is not a database (or is empty) */
#define QXERR_DB_CORRUPT           0x0143 /* the file's records are damaged */
#define QXERR_DB_LOCKED            0x0144 /* another process has the database open */
#define QXERR_DB_READ_ONLY         0x0145 /* opened read-only; nothing can be written */
#define QXERR_DB_WRITE_FAILED      0x0146 /* the file could not be written; nothing changed */
#define QXERR_DB_READ_FAILED       0x0147 /* the file could not be read */
#define QXERR_DB_EXISTS            0x0148 /* QxDbCreate: a non-empty file is in the way */
#define QXERR_DB_IN_USE            0x0149 /* QxDbDelete: the database is open in this process */
#define QXERR_DB_IS_DIRECTORY      0x014A /* a directory handle, or a directory in the way */
#define QXERR_DB_CLOSED            0x014B /* the note's database has been closed */
#define QXERR_PATH_INVALID         0x014C /* empty, too long or malformed path */
#define QXERR_PATH_OUTSIDE_SERVER  0x014D /* "server!!path" leads out of the server's folder */
#define QXERR_SERVER_UNKNOWN       0x014E /* no server of that name is configured */
#define QXERR_DB_VERSION           0x014F /* written by a newer format version */
#define QXERR_FILE_ACCESS          0x0150 /* the system refused access to the file */
#define QXERR_DB_FULL              0x0151 /* a write would take the file past its size limit */
#define QXERR_DB_TOO_LARGE         0x0152 /* the file is larger than this host opens */
/* Notes and items (QXERR_ITEM_ABSENT 0x222 is in qxlib.h). */
#define QXERR_NOTE_NOT_FOUND       0x0231 /* no note with that id or UNID */
#define QXERR_NOTE_DELETED         0x0232 /* the note was deleted after it was opened */
#define QXERR_NOTE_CONFLICT        0x0233 /* saved from another handle since this one opened it */
#define QXERR_UNID_EXISTS          0x0234 /* another note of the database has that UNID */
#define QXERR_DESIGN_NOT_FOUND     0x0236 /* QxDbFindDesignNote: no such name in that class */
#define QXERR_ITEM_TOO_LARGE       0x0237 /* value, name or note beyond the limits below */
#define QXERR_NOTE_IDS_EXHAUSTED   0x0238
#define QXERR_ITEM_INVALID         0x0239 /* a value that does not have its type's layout */
#define QXERR_TEXTLIST_INDEX       0x0241 /* no entry at that index */
#define QXERR_TEXTLIST_FULL        0x0242 /* a list holds at most 65535 entries and 64 KiB */
#define QXERR_IDTABLE_INVALID      0x0251 /* the block is not an ID table */
#define QXERR_ODS_TYPE             0x0261 /* unknown on-disk structure type */

/* ---- Types -------------------------------------------------------------------------- */

/* Times are QXTIME values (qx_time.h). Times that this module stamps (creation,
 * modification, deletion) rise strictly within one database: a stamp is the local time now,
 * or one hundredth after the database's last stamp when the clock has not moved past it. */

/* Universal id: 16 bytes; no word is ever 0 in a UNID made here. Words 2 and 3 are the
 * note's creation time. Shown as text: words 1, 0, 3, 2 as 8 upper-case hex digits each. */
typedef struct QXUNID {
  uint32_t word[4];
} QXUNID;

/* Note identity block (header member 2): 28 bytes. */
typedef struct QXNOTEIDENTITY {
  QXUNID unid;          /* bytes 0-15; creation time at byte 8 */
  uint32_t sequence;    /* byte 16: number of updates */
  QXTIME modified;  /* byte 20 */
} QXNOTEIDENTITY;

/* An item of an open note: an id valid while the note is open (0 is never an item). */
typedef uint32_t QXITEM;

#define QX_MAXPATH 256 /* path buffers: 255 characters and the terminator */

/* Note classes. */
#define QX_NOTE_CLASS_DOCUMENT      0x0001
#define QX_NOTE_CLASS_FORM          0x0004
#define QX_NOTE_CLASS_VIEW          0x0008
#define QX_NOTE_CLASS_SHARED_FIELD  0x0400
#define QX_NOTE_CLASS_ALL           0x7FFF
/* Note ids: below 0x40000000; ID-table scans mark deleted notes with this bit. */
#define QX_NOTE_ID_DELETED          0x80000000u
#define QX_NOTE_ID_LIMIT            0x40000000u

/* Item types and the layout of their values (the value without its type word):
 *   NUMBER: 8-byte double. TIME: QXTIME. TEXT: bytes, no terminator.
 *   NUMBER_LIST / TIME_LIST: a list header (QX_ODS_LIST_HEADER: u16 entry count, u16 0) and
 *     the 8-byte entries. TEXT_LIST: u16 count, count x u16 lengths, the texts.
 *   PARENT_REF ($REF): u16 count, then count x 16-byte UNIDs (the first is the parent).
 *   RICH_TEXT (records, see QxRichTextEnum), COLLATION, VIEW_FORMAT, FORMULA, RICH_OBJECT:
 *     bytes kept as given. */
#define QX_TYPE_RICH_TEXT     0x0001
#define QX_TYPE_COLLATION     0x0002
#define QX_TYPE_VIEW_FORMAT   0x0005
#define QX_TYPE_NUMBER        0x0300
#define QX_TYPE_NUMBER_LIST   0x0301
#define QX_TYPE_TIME          0x0400
#define QX_TYPE_TIME_LIST     0x0401
#define QX_TYPE_TEXT          0x0500
#define QX_TYPE_TEXT_LIST     0x0501
#define QX_TYPE_FORMULA       0x0600
#define QX_TYPE_RICH_OBJECT   0x0700
#define QX_TYPE_PARENT_REF    0x0900

/* Limits. Item names are 1..255 bytes and compare without regard to ASCII case. */
#define QX_ITEM_NAME_MAX   255
#define QX_ITEM_VALUE_MAX  65533u   /* data bytes; with its type word a value fits a u16 */
#define QX_NOTE_ITEMS_MAX  4096

/* ---- Databases ---------------------------------------------------------------------- */

/*
 * Paths. "server!!path" names a database on a server: the setting QxServers lists
 * "canonical name|directory" pairs separated by ';' (e.g. "CN=Alpha/O=Test|/srv/alpha");
 * a server is named by its canonical name or its display form ("Alpha/Test"), without
 * regard to case. Its path must be relative and may not contain ".." (nor lead out through
 * a link): QXERR_PATH_OUTSIDE_SERVER. "server!!" and "" name a directory (the server's, or
 * the setting Directory, else the current one). A local relative path is taken in the
 * setting Directory when it is set; an absolute local path is used as it is.
 *
 * Each open gives a handle of its own, closed with QxDbClose. Opens through a server get
 * the access level of the current user in the database's access list, and writes beyond it
 * give QXERR_NOT_AUTHORIZED; local opens have full access.
 */

/* Options of QxDbOpenExtended. */
#define QX_DBOPEN_READ_ONLY  0x0001 /* this handle never writes (QXERR_DB_READ_ONLY) */
#define QX_DBOPEN_FIRST      0x0080 /* accepted; no effect */
/* A scratch database: a file that is deleted after use, or made durable by whoever built it.
 * Its writes are gathered in memory and go to the file in large pieces without waiting for
 * the disk, the last at the last QxDbClose, so a crash may lose them. A piece that cannot
 * be written fails the write that sent it, every later write and that QxDbClose
 * (QXERR_DB_WRITE_FAILED); what the handles read stays right. Only
 * the open that loads the database (no other handle of the process has it open) makes it
 * scratch; a later open without the option makes the writes so far durable and ends it. */
#define QX_DBOPEN_SCRATCH    0x0002
/* Kinds of QxDbGetKind. */
#define QX_DBKIND_DATABASE   1
#define QX_DBKIND_DIRECTORY  2
/* Default on-disk structure version of new databases (ODS level 5). */
#define QX_ODS_VERSION_DEFAULT   0x0015

/* Creates an empty database. An empty file at the path (a reserved temporary name) is
 * replaced; any other file gives QXERR_DB_EXISTS and is left alone. flags reserved. */
QXAPI QXSTATUS QxDbCreate(const char* path, uint16_t dbClass, uint16_t flags);
QXAPI QXSTATUS QxDbOpen(const char* path, QXHANDLE* db);
/* openBlock: 0 or a block from QxCreateDbOpenBlock (read, not kept). The two times (either
 * may be NULL) receive the data and design modification times. */
QXAPI QXSTATUS QxDbOpenExtended(const char* path, uint16_t options, QXHANDLE openBlock,
                                uint32_t reserved, QXHANDLE* db, QXTIME* dataModified,
                                QXTIME* designModified);
QXAPI QXSTATUS QxDbClose(QXHANDLE db);
/* Deletes a database file (or an empty file). Not open anywhere, it must be a database (a
 * database header; a damaged one still is); through a server the user needs level 6. */
QXAPI QXSTATUS QxDbDelete(const char* path);
/* Compacts the database's file now (see the file format above), whenever it holds a record
 * that is no longer live. Needs a handle that may write, and level 6 through a server. */
QXAPI QXSTATUS QxDbCompact(QXHANDLE db);
/* A 16-byte zero-filled memory block; the caller frees it. */
QXAPI QXSTATUS QxCreateDbOpenBlock(uint32_t reserved1, uint32_t reserved2, QXHANDLE* block);

QXAPI QXSTATUS QxDbGetKind(QXHANDLE db, uint16_t* kind);
QXAPI QXSTATUS QxDbGetClass(QXHANDLE db, uint16_t* dbClass);
QXAPI QXSTATUS QxDbSetTitle(QXHANDLE db, const char* title); /* at most 255 bytes */
QXAPI QXSTATUS QxDbGetTitle(QXHANDLE db, char* buffer, uint16_t size);
QXAPI QXSTATUS QxDbGetOdsVersion(QXHANDLE db, uint16_t* version, uint16_t* reserved);
QXAPI QXSTATUS QxDbSetOdsVersion(QXHANDLE db, uint16_t version); /* design right */
QXAPI QXSTATUS QxDbGetOptions(QXHANDLE db, uint32_t* options);
QXAPI QXSTATUS QxDbSetOptions(QXHANDLE db, uint32_t options);    /* manager right */
/* Data time: rises with every write of a document; design time: of any other note. */
QXAPI QXSTATUS QxDbGetModifiedTimes(QXHANDLE db, QXTIME* data, QXTIME* design);

/* Path of the database (QX_MAXPATH bytes): relative to the data directory when it lies in
 * it, else absolute; "server!!path" when opened through a server. */
QXAPI QXSTATUS QxDbGetPath(QXHANDLE db, char* buffer);
/* canonical, expanded: QX_MAXPATH bytes each (either may be NULL). Local: both the
 * absolute file path. Server: "canonical server name!!path" in both. */
QXAPI QXSTATUS QxDbGetPathNames(QXHANDLE db, char* canonical, char* expanded);
/* Separators made uniform, "." and repeated separators removed, ".." folded where it can
 * be; the server part of "server!!path" is kept. Output at most size - 1 characters. */
QXAPI QXSTATUS QxPathCanonicalize(const char* path, uint16_t flags, char* out, uint16_t size);
/* out: QX_MAXPATH bytes. Empty server: the path alone. */
QXAPI QXSTATUS QxPathBuildNet(uint32_t reserved, const char* server, const char* path,
                              char* out);
/* Parts of "server!!path" (QX_MAXPATH bytes each, any may be NULL): port (always empty),
 * server (empty for a local path), file (the path). */
QXAPI QXSTATUS QxPathSplitNet(const char* path, char* port, char* server, char* file);

/* Access levels and flags (QxDbGetAccess). */
#define QX_ACCESS_NONE                   0
#define QX_ACCESS_CREATE_ONLY            1
#define QX_ACCESS_READ                   2
#define QX_ACCESS_WRITE_OWN              3
#define QX_ACCESS_WRITE_ALL              4
#define QX_ACCESS_DESIGN                 5
#define QX_ACCESS_MANAGE                 6
#define QX_ACCESS_FLAG_CREATE_DESIGN     0x0080 /* level 4 may change the design */
#define QX_ACCESS_FLAG_CREATE_DOCUMENTS  0x0400 /* level 3 may write documents */
/*
 * Enforcement on server opens: level 0 cannot open (QXERR_NOT_AUTHORIZED). Documents may be
 * written at level 4 and above, or 3 with CREATE_DOCUMENTS; other notes at level 5 and
 * above, or 4 with CREATE_DESIGN; the title and ODS version need the design right; the
 * access list and options need level 6. New databases: default entry level 6, flags 0.
 */
/* The level of the current user on this handle. */
QXAPI QXSTATUS QxDbGetAccess(QXHANDLE db, uint16_t* level, uint16_t* flags);
/* The access list's answer for a name (NULL or "": the default entry). */
QXAPI QXSTATUS QxDbGetAccessForUser(QXHANDLE db, const char* userName, uint16_t* level,
                                    uint16_t* flags);
/* Sets an entry (NULL or "": the default entry); level 0xFFFF removes a named entry. */
QXAPI QXSTATUS QxDbSetAccess(QXHANDLE db, const char* userName, uint16_t level,
                             uint16_t flags);

/* Copies every live note whose class shares a bit with classMask into target, keeping its
 * UNID and creation time (a note of the same UNID in the target is replaced). One write:
 * all or nothing. reserved1/reserved2: callers pass 0xFFFFFFFF. */
QXAPI QXSTATUS QxDbCopyByClass(QXHANDLE source, QXHANDLE target, uint32_t reserved1,
                               uint32_t reserved2, uint16_t classMask);

/* Server list: a memory block holding a bare text list of the canonical server names, in
 * the order of the setting. The caller frees it. */
QXAPI QXSTATUS QxGetServerList(uint32_t reserved, QXHANDLE* list);

/* ---- Searches ----------------------------------------------------------------------- */

/* The match record handed to a search callback. */
typedef struct QXMATCHRECORD {
  QXUNID unid;          /* 0 */
  uint32_t noteId;      /* 16 */
  QXTIME modified;  /* 20 */
  uint16_t noteClass;   /* 28 */
  uint8_t reserved[20]; /* 30 */
  uint8_t matchFlags;   /* 50: QX_SEARCH_MATCH */
  uint8_t reserved2[13];
} QXMATCHRECORD;
#define QX_SEARCH_MATCH 0x01

/* Class-mask bits of a directory search. */
#define QX_DIRSEARCH_DATABASES    0x0004 /* files ending in ".qxd" */
#define QX_DIRSEARCH_DIRECTORIES  0x2000 /* sub-directories as entries of their own */
#define QX_DIRSEARCH_RECURSE      0x4000 /* look into sub-directories */

/* Answers 0 to go on; any other answer ends the search, which returns it. summary: an item
 * table (see QxItemGetTextRef). */
typedef QXSTATUS (*QXSEARCHPROC)(void* context, const QXMATCHRECORD* match,
                                 const void* summary);
/*
 * On a directory handle: one call per entry, sorted by path; the summary's items are
 * "$Type" ("Database" or "Directory") and "$Path" (the path relative to the directory,
 * '/' between folders); formula is not used. On a database: one call per live note of the
 * class mask (documents: QX_NOTE_CLASS_DOCUMENT, responses included), in note-id order,
 * modified at or after since (NULL: all), with an empty summary. With a formula (a compiled
 * formula, see QxFormulaCompile; a SELECT prefix is allowed) only the notes it selects are
 * reported: those on which its value is true (qx_formula.h). A note on which it cannot be
 * evaluated (a work or size limit) fails the search with that status before any call, so
 * a search never answers with fewer notes than the formula selects; notes not selected are
 * not reported, so every match record has QX_SEARCH_MATCH set. A damaged
 * formula gives QXERR_FORMULA_INVALID before any call. A formula search through a server
 * needs read access (QX_ACCESS_READ). until (may be NULL): the time from which a later
 * search finds what changed after this one. viewTitle and flags are not used.
 */
QXAPI QXSTATUS QxDbSearch(QXHANDLE db, const void* formula, const char* viewTitle,
                          uint16_t flags, uint16_t classMask, const QXTIME* since,
                          QXSEARCHPROC callback, void* context, QXTIME* until);

/* ---- Note records ------------------------------------------------------------------- */

/* QxNoteGetInfo / QxNotePutInfo members and their value types. */
#define QX_NOTE_INFO_ID         1    /* uint32_t, get */
#define QX_NOTE_INFO_IDENTITY   2    /* QXNOTEIDENTITY; put: only before the first update */
#define QX_NOTE_INFO_CLASS      3    /* uint16_t */
#define QX_NOTE_INFO_MODIFIED   4    /* QXTIME, get */
#define QX_NOTE_INFO_ACCESSED   8    /* QXTIME: the last update, or what was put */
#define QX_NOTE_INFO_PARENT     0x0A /* uint32_t: the note $REF names, 0 when none; put: a
                                        live note's id sets $REF to its UNID, 0 removes it */

#define QX_UPDATE_IGNORE_CONFLICT 0x0001 /* save even when another handle saved the note meanwhile */

/* Opens a note for reading and changing; changes stay in the handle until QxNoteUpdate.
 * A server open needs level 2 (QX_ACCESS_READ) to open notes. */
QXAPI QXSTATUS QxNoteOpen(QXHANDLE db, uint32_t noteId, uint16_t flags, QXHANDLE* note);
QXAPI QXSTATUS QxNoteOpenByUnid(QXHANDLE db, const QXUNID* unid, uint16_t flags,
                                QXHANDLE* note);
/* A new document (class 1) with no id until its first update. */
QXAPI QXSTATUS QxNoteCreate(QXHANDLE db, QXHANDLE* note);
/* Saves the note: a new one gets its id; the modification time and the database's data or
 * design time are stamped. Another handle's save since this one opened the note gives
 * QXERR_NOTE_CONFLICT unless QX_UPDATE_IGNORE_CONFLICT. */
QXAPI QXSTATUS QxNoteUpdate(QXHANDLE note, uint16_t flags);
/* Discards unsaved changes and frees the value blocks of the note's items. */
QXAPI QXSTATUS QxNoteClose(QXHANDLE note);
/* Removes a note and leaves a deletion stub (for QxDbGetModifiedNoteTable). */
QXAPI QXSTATUS QxNoteDelete(QXHANDLE db, uint32_t noteId, uint16_t flags);
QXAPI QXSTATUS QxNoteGetInfo(QXHANDLE note, uint16_t member, void* value);
QXAPI QXSTATUS QxNotePutInfo(QXHANDLE note, uint16_t member, const void* value);
/* Open-state query and completion: every note opens complete here. */
QXAPI int QxNoteQueryState(QXHANDLE note, uint16_t* state, uint16_t* needsCompletion);
QXAPI QXSTATUS QxNoteCompleteOpen(QXHANDLE note, uint32_t reserved1, uint32_t reserved2);
QXAPI QXSTATUS QxNoteFinishDesign(QXHANDLE note);
/* A fresh identity (UNID and creation time now, modification time the same). */
QXAPI QXSTATUS QxDbNewNoteIdentity(QXHANDLE db, QXNOTEIDENTITY* identity);
/* A design note (any class bit of noteClass) whose $TITLE matches: the whole title or any
 * '|' part, blanks trimmed, or any entry of a text-list title; an exact match anywhere wins
 * over one without regard to case. QXERR_DESIGN_NOT_FOUND when none. */
QXAPI QXSTATUS QxDbFindDesignNote(QXHANDLE db, const char* name, uint16_t noteClass,
                                  uint32_t* noteId);
/* Notes of the class mask modified at or after since (NULL: all), deleted ones with
 * QX_NOTE_ID_DELETED, as an ID table (free with QxMemFree); until: see QxDbSearch. */
QXAPI QXSTATUS QxDbGetModifiedNoteTable(QXHANDLE db, uint16_t classMask,
                                        const QXTIME* since, QXTIME* until,
                                        QXHANDLE* idTable);

/* ---- Items -------------------------------------------------------------------------- */

/*
 * The first item of a name (name NULL: the first item of all; nameLength 0: the name runs
 * to its terminator). Outputs may be NULL.
 * valueBlock: a memory block holding the u16 type word and the data, valueLength counting
 * both; lock and unlock it, never free it: it stays valid until the note is closed, even
 * when the item is changed meanwhile. QXERR_ITEM_ABSENT when there is none.
 */
QXAPI QXSTATUS QxItemInfo(QXHANDLE note, const char* name, uint16_t nameLength, QXITEM* item,
                          uint16_t* type, QXHANDLE* valueBlock, uint32_t* valueLength);
/* The next item of that name after previous (name NULL: the next item). */
QXAPI QXSTATUS QxItemInfoNext(QXHANDLE note, QXITEM previous, const char* name,
                              uint16_t nameLength, QXITEM* item, uint16_t* type,
                              QXHANDLE* valueBlock, uint32_t* valueLength);
/* The item's name (terminated, cut to size - 1) and flags. */
QXAPI QXSTATUS QxItemQuery(QXHANDLE note, QXITEM item, char* name, uint16_t size,
                           uint16_t* nameLength, uint16_t* itemFlags);
/* Text of a text item, or the first entry of a text list, terminated and cut to size - 1;
 * returns its length, 0 when absent or of another type. */
QXAPI uint16_t QxItemGetText(QXHANDLE note, const char* name, char* buffer, uint16_t size);
/* 1 when a number item (or number list: its first entry) exists, else 0. */
QXAPI int QxItemGetNumber(QXHANDLE note, const char* name, double* value);
QXAPI int QxItemGetTime(QXHANDLE note, const char* name, QXTIME* value);
/* Appends an item even when the name exists; value without the type word. */
QXAPI QXSTATUS QxItemAppend(QXHANDLE note, uint16_t itemFlags, const char* name,
                            uint16_t nameLength, uint16_t type, const void* value,
                            uint32_t valueLength);
/* The Set functions replace every item of the name by one new item (flags 0). */
#define QX_TEXT_TO_TERMINATOR 0xFFFF
QXAPI QXSTATUS QxItemSetText(QXHANDLE note, const char* name, const char* text,
                             uint16_t length);
QXAPI QXSTATUS QxItemSetNumber(QXHANDLE note, const char* name, const double* value);
QXAPI QXSTATUS QxItemSetTime(QXHANDLE note, const char* name, const QXTIME* value);
/* A text list of one entry. allowDuplicates: see QxItemAppendTextList. */
QXAPI QXSTATUS QxItemSetTextList(QXHANDLE note, const char* name, const char* text,
                                 uint16_t length, uint16_t allowDuplicates);
/* Adds an entry to the first item of the name: creates a text list when there is none,
 * turns a text item into a list first; with allowDuplicates 0 an entry already there is
 * not added again. */
QXAPI QXSTATUS QxItemAppendTextList(QXHANDLE note, const char* name, const char* text,
                                    uint16_t length, uint16_t allowDuplicates);
/* Removes every item of the name; QXERR_ITEM_ABSENT when there was none. */
QXAPI QXSTATUS QxItemDelete(QXHANDLE note, const char* name, uint16_t nameLength);
/* Sets the item's flags word; the reserved arguments are ignored (callers pass 0). */
QXAPI QXSTATUS QxItemSetFlags(QXHANDLE note, QXITEM item, const void* reserved1,
                              uint16_t reserved2, uint16_t reserved3, uint16_t flags,
                              const void* reserved4, uint32_t reserved5, uint32_t reserved6);

/*
 * Item tables (summaries): u16 total length (counting itself), u16 item count, count x
 * {u16 name length, u16 value length}, then each item's name and value (u16 type word and
 * data). Finds the first item of the name (compared without regard to case): 1 and the
 * data after the type word, else 0.
 */
QXAPI int QxItemGetTextRef(const void* summary, const char* name, const char** data,
                           uint16_t* length, uint16_t* type);

/* Rich-text records: word-signature records have 0xFF as second byte, a u16 length at
 * byte 2 and report the u16 signature as kind; byte-signature records have their length in
 * byte 1 and report byte 0 as kind. A record is followed by the next at its length; one
 * 0 pad byte after a record that ends at an odd offset is skipped. */
typedef QXSTATUS (*QXRICHTEXTPROC)(const void* record, uint16_t kind, uint32_t length,
                                   void* context);
/* Walks the records of a rich-text value (with or without its leading type word 0x0001).
 * 0 when every record was visited; the callback's first nonzero answer otherwise;
 * QXERR_ITEM_INVALID for a record that runs past the end. */
QXAPI QXSTATUS QxRichTextEnum(const void* value, uint32_t length, QXRICHTEXTPROC callback,
                              void* context);

/* The plain text of a rich-text value (with or without its type word): the text runs in
 * order, lineBreak (e.g. "\r\n"; NULL or "" for none) between paragraphs, an empty paragraph
 * included. At most maxLength bytes (0 gives the empty text); a longer text is cut there.
 * *text: a new memory block that the caller frees, holding the text and a terminator that
 * *textLength does not count (a block even for the empty text). reserved: 0.
 * QXERR_ITEM_INVALID for a record that runs past the end: nothing is made then. */
QXAPI QXSTATUS QxRichTextToText(const void* value, uint32_t length, const char* lineBreak,
                                uint32_t maxLength, QXHANDLE* text, uint32_t* textLength,
                                uint32_t reserved);
/* An item value (its data, without the type word) as text, into out: at most size - 1
 * bytes and a terminator (nothing for size 0); returns the bytes written. Texts as stored,
 * with their line breaks (NUL) written as CR LF; list entries joined by separator (NULL:
 * ";"); numbers as QxNumberToText writes them; times as QxTimeToText writes a TIMESTAMP in
 * the user's international settings; rich text and RICH_OBJECT values as QxRichTextToText
 * gives them with CR LF; a parent reference as its UNIDs. A value that does not have its
 * type's layout, and the types that hold no text (collation, view format, formula), give
 * the empty text. */
QXAPI uint16_t QxItemValueToText(uint16_t type, const void* value, uint32_t length, char* out,
                                 uint16_t size, const char* separator);

/* ---- Text lists --------------------------------------------------------------------- */

/* Lists: u16 count, count x u16 lengths, the texts back to back. prefixed 1: the list is
 * preceded by its type word (an item value); 0: a bare list. The pointer functions trust
 * the list they are given. */
QXAPI uint16_t QxTextListCount(const void* list, uint16_t prefixed);
QXAPI QXSTATUS QxTextListGetEntry(const void* list, uint16_t prefixed, uint16_t index,
                                  const char** text, uint16_t* length);
QXAPI uint32_t QxTextListSize(const void* list, uint16_t prefixed);
/* An empty list in a new memory block (prefixed: with the type word 0x0501). */
QXAPI QXSTATUS QxTextListCreate(QXHANDLE* list, uint16_t prefixed);
/* Inserts an entry at index (0xFFFF or the count: at the end); the block grows, the
 * handle stays. */
#define QX_TEXTLIST_APPEND 0xFFFF
QXAPI QXSTATUS QxTextListAddEntry(QXHANDLE list, uint16_t prefixed, uint16_t index,
                                  const char* text, uint16_t length);

/* ---- ID tables ---------------------------------------------------------------------- */

/* Sets of note ids in memory blocks (free with QxMemFree), scanned in ascending order. */
QXAPI QXSTATUS QxIdTableCreate(QXHANDLE* table);
QXAPI QXSTATUS QxIdTableInsert(QXHANDLE table, uint32_t id); /* an id there already: 0 */
QXAPI QXSTATUS QxIdTableDelete(QXHANDLE table, uint32_t id); /* absent: QXERR_NOTE_NOT_FOUND */
QXAPI int QxIdTableIsMember(QXHANDLE table, uint32_t id);
QXAPI uint32_t QxIdTableCount(QXHANDLE table);               /* 0 for a bad table too */
/* first 1: from the start; then 0 for the next. 1 while an id was returned, else 0. */
QXAPI int QxIdTableScan(QXHANDLE table, int first, uint32_t* id);

/* ---- On-disk structures ------------------------------------------------------------- */

/* Type numbers (sizes in bytes; the on-disk layout is the host layout, packed,
 * little-endian, so conversion is a copy). */
#define QX_ODS_WORD              0     /* 2 */
#define QX_ODS_DWORD             1     /* 4 */
#define QX_ODS_TIME              10    /* 8 */
#define QX_ODS_LIST_HEADER       14    /* 4: u16 list entries, u16 range entries */
#define QX_ODS_SUMMARY_ITEM      17    /* 4: u16 name length, u16 value length */
#define QX_ODS_SUMMARY_HEADER    18    /* 4: u16 total length, u16 item count */
#define QX_ODS_VIEW_HEADER       0x1D  /* 10 */
#define QX_ODS_VIEW_COLUMN       0x1E  /* 32 */
#define QX_ODS_VIEW_VERSION      0x2A  /* 2 */
#define QX_ODS_VIEW_HEADER2      0x2B  /* 38 */
#define QX_ODS_COLLATION_HEADER  0x3B  /* 6 */
#define QX_ODS_COLLATION_KEY     0x3C  /* 7 */
#define QX_ODS_PARAGRAPH         0x6D  /* 2 */
#define QX_ODS_PARAGRAPH_DEF     0x6E  /* 64 */
#define QX_ODS_PARAGRAPH_REF     0x6F  /* 4 */
#define QX_ODS_FIELD_OLD         0x70  /* 36 */
#define QX_ODS_TEXT_RUN          0x71  /* 8 */
#define QX_ODS_FORM_INFO         0x72  /* 24 */
#define QX_ODS_FIELD             0x76  /* 36 */
#define QX_ODS_SUBFORM_REF       0xE6  /* 12 */
#define QX_ODS_VIEW_COLUMN_EXT   0x1AC /* 46 */

/* Size of a structure type; 0 for an unknown type. */
QXAPI uint16_t QxOdsSize(uint16_t type);
/* Convert count structures at *ods into host (or back) and advance *ods past them.
 * QXERR_ODS_TYPE (nothing done) for an unknown type. */
QXAPI QXSTATUS QxOdsRead(const void** ods, uint16_t type, void* host, uint16_t count);
QXAPI QXSTATUS QxOdsWrite(void** ods, uint16_t type, const void* host, uint16_t count);

#ifdef __cplusplus
}
#endif

#endif /* QX_STORE_H */
