/*
 * qxlib collections: ordered listings of a database's notes, read in batches. Included by
 * qxlib.h; never include it on its own.
 *
 * Two kinds:
 *   - the design collection (QX_DESIGN_COLLECTION with QX_COLLECTION_OPEN_DESIGN): one entry
 *     per live design note (every class but documents) in note-id order, as they stood when
 *     the collection was opened;
 *   - a view collection (a view note with QX_COLLECTION_OPEN_VIEW): the documents of the data
 *     database that the view selects, in the view's sort order, kept up to date with every
 *     change of the data database (through any handle) and of the view note itself.
 *
 * Collection handles are below 0x10000, so a caller may keep one in 16 bits. At most 65535
 * collections are open at a time (QXERR_HANDLES_EXHAUSTED beyond).
 *
 * ---- What a view collection lists ----------------------------------------------------
 *
 * The view note's items (as the view builder writes them):
 *   $Formula     the selection: a document is listed when its value is true. A formula whose
 *                evaluation fails (a work or size limit) does not select.
 *   $ViewFormat  the columns: per column an item name, a title and a compiled formula. A
 *                column whose formula is empty or is just its item name shows that item;
 *                any other formula is evaluated on the document. Bit QX_VIEW_SHOW_RESPONSES
 *                of the header's u16 at byte 4 lists responses under their parents.
 *   $Collation   the sort order: keys by column item name, each ascending or descending,
 *                and the unique byte. QxCollectionSetCollation(m) selects $Collation<m>
 *                instead. Without $Collation the sort keys are the columns whose format has
 *                the sorted flag (0x01; 0x04 descending), in column order; without those the
 *                order is that of the note ids. A key that names no column sorts by the item
 *                of that name. The key kind byte does not change the order.
 * Missing, damaged or contradictory items give a status when the collection is opened (or,
 * after the view note changed, when it is next used), never a partial collection.
 *
 * Order. Keys compare in turn; documents with equal keys are in note-id order. One key
 * compares a value as a list, element by element, a shorter list before a longer one that
 * begins with it. Kinds: no value first, then numbers (numerically; -0 equals 0), then times
 * (by day number, then hundredths: a date alone after every time of its day, a time of day
 * alone before every date), then texts (unsigned bytes of the host character set,
 * case-sensitive: the order of the formula language's comparisons). A descending key
 * reverses all of this, so there no value comes last. Values of different kinds never
 * equal each other. A value is read as the formula language reads it (an absent item and an
 * empty text are no value).
 *
 * Unique (the unique byte is 1): one entry per distinct tuple of key values (among the
 * entries with the same parent when responses are shown): the document with the lowest note
 * id stands for the others.
 *
 * Responses (QX_VIEW_SHOW_RESPONSES): a response (a document whose $REF names a parent) is
 * listed right after its parent, before the parent's next sibling, with its own responses
 * after it (depth first), siblings in the sort order; its indent level is its depth (0 for
 * a main document). A response is listed only under its parent: when the view does not
 * list the parent (not selected, deleted, not in the database, or a chain of parents that
 * never reaches a main document), the response and its own responses are not listed, until
 * the parent is. Responses more than QX_COLLECTION_MAX_LEVEL levels deep are not listed.
 * Without the bit responses are listed like any document, at level 0.
 *
 * ---- Positions ---------------------------------------------------------------------------
 *
 * A position names an entry or stands before the first one:
 *   - cleared (level 0, tumbler[0] 0): before the first entry;
 *   - level L, tumbler[0] n (1-based): the n-th entry in collection order (responses count
 *     where they stand), an entry at indent level L; tumbler[1..L] hold the note ids of its
 *     parents, the main document first (informative: only tumbler[0] is read back). So
 *     level 0 with tumbler[0] 1 is the first entry.
 * Reads and finds also write words QX_POSITION_ANCHOR_WORD.. 31 of the position (at levels
 * up to QX_POSITION_ANCHOR_WORD - 1): an anchor, valid only for the same handle and
 * checked against the other words. While the collection is unchanged a position names the
 * same entry as its number does. After changes an anchored position keeps its place in the
 * order: it names the same entry while that entry keeps its sort keys; when the entry has
 * gone (deleted, no longer selected, its keys or parent changed) the position stands where
 * it stood, between the entries around it, and a skip of 1 from there reaches the entry that
 * now follows that place (a return from there starts at that entry). So a scan read in
 * batches sees every entry that stays in place exactly once, whatever is changed meanwhile.
 * A handle keeps the anchors of the last QX_POSITION_ANCHORS positions it wrote; an older
 * position, one written by another handle, one the caller changed, and any position after
 * the view's design changed or QxCollectionSetCollation, are taken by their number alone.
 * A number beyond the last entry (or a level above 31) gives QXERR_POSITION_INVALID. Any
 * failing call leaves the position as it was.
 *
 * ---- Reading (QxCollectionRead) ------------------------------------------------------
 *
 * Skip phase: from the position, move skipCount entries forward (*skipped: how many were
 * passed over; from before the first entry the first move lands on the first entry). Return
 * phase: when the skip phase passed over all skipCount entries, return up to returnCount
 * entries (0xFFFFFFFF: all) starting at the entry reached (from before the first entry: at
 * the first entry). Afterwards the position names the last entry returned, else the entry
 * the skip phase reached, and *signal has QX_SIGNAL_MORE when an entry follows it. Entries
 * follow collection order through every level.
 * Navigation codes: QX_NAVIGATE_NEXT and the codes 0x05, 0x0C, 0x2B all mean "the next
 * entry in collection order, through every level" (there are no category entries);
 * QX_NAVIGATE_CONTINUE (0x200) may be added to any of them and changes nothing. A phase of 0
 * entries does not look at its code; any other code gives QXERR_NAVIGATION_UNKNOWN.
 * A read stops before an entry that would take the buffer past its cap
 * (QX_COLLECTION_BUFFER_MAX, or the setting QxCollectionBufferMax when that is lower), but
 * returns at least one entry when any is left; QX_SIGNAL_MORE then says to read on.
 * The typical calls: the probe (cleared position, skip 1, return 0: *skipped 0 means the
 * view is empty), a first read (cleared position, skip 1, all), a continuation (skip 1 from
 * the position the last read left, all), a read from a found key (skip 0).
 *
 * Entry layout, in this order, each part present when its bit is in returnMask:
 *   QX_READ_NOTE_ID        u32 note id
 *   QX_READ_NOTE_CLASS     u16 note class (always 1 in a view)
 *   QX_READ_RESERVED1..3   u32 each, 0
 *   QX_READ_RESERVED_WORD  u16, 0
 *   QX_READ_INDENT         u16 indent level (0 for main documents)
 *   QX_READ_POSITION       the entry's position: u16 level L, two bytes 0, (L + 1) u32 words
 *                          (as above), 8 + 4 L bytes
 *   QX_READ_SUMMARY        an item table (see QxItemGetTextRef) whose u16 total length counts
 *                          itself: one item per column with a value, named by the column's item
 *                          name: a shown item as stored, a computed value as a number, time or
 *                          text item, or the list type when it has several elements. At most
 *                          65535 bytes: a value that does not fit is left out.
 * The design collection returns only QX_READ_NOTE_ID, QX_READ_NOTE_CLASS and QX_READ_SUMMARY
 * (its summary: $TITLE and $Flags).
 *
 * ---- Finding (QxCollectionFindByKey) -------------------------------------------------
 *
 * The key is an item table: u16 total length, u16 part count, per part {u16 name length,
 * u16 value length}, then per part its name (ignored) and its value: u16 type and data:
 * QX_TYPE_NUMBER and a double, QX_TYPE_TIME and a QXTIME, QX_TYPE_TEXT and its bytes; the
 * value length counts the type word. A part that is a type word alone (any of the three
 * types), like an empty text, stands for no value: it matches entries whose key has no
 * value (a caller that has no value to send for a key, as for an implicit column, gets only
 * such entries, never a guess). Part i is compared with sort key i; fewer parts than keys
 * compare only the leading keys. In a view that shows responses the keys are those of the
 * main documents and a response goes with its main document. Find flags (QX_FIND_...),
 * relative to collection order:
 *   0 (EQUAL)            the first entry equal to the key; *matchCount: the entries equal to it
 *   0x8C0 (GREATER|EQUAL) the first entry at or after the key; *matchCount: it and all after it
 *   0xC0 (GREATER)       the first entry after all those equal to the key
 *   0x40 (LESS)          the last entry before the key; *matchCount: it and all before it
 *   0x840 (LESS|EQUAL)   the last entry at or before the key
 * (for a descending key "after" means a smaller value). No such entry: QXERR_KEY_NOT_FOUND
 * and the position is left alone. A malformed table, more parts than sort keys, a part of
 * another type or a NaN number: QXERR_KEY_INVALID; other flags: QXERR_FIND_FLAGS_UNKNOWN.
 */
#ifndef QX_COLLECTION_H
#define QX_COLLECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Collections (0x280..0x29F; QXERR_KEY_NOT_FOUND 0x404 is in qxlib.h). */
#define QXERR_COLLECTION_NOT_AVAILABLE 0x0281 /* no collection of that kind (open flags) */
#define QXERR_POSITION_INVALID         0x0282 /* the position names no entry */
#define QXERR_NOT_A_VIEW               0x0283 /* the note is not a view (class 8) */
#define QXERR_VIEW_FORMAT_INVALID      0x0284 /* $ViewFormat missing or damaged */
#define QXERR_VIEW_COLLATION_INVALID   0x0285 /* a $Collation item is damaged */
#define QXERR_VIEW_COLLATION_NOT_FOUND 0x0286 /* no $Collation<m> for that number */
#define QXERR_VIEW_SELECTION_INVALID   0x0287 /* $Formula missing or damaged */
#define QXERR_KEY_INVALID              0x0288 /* a malformed key or one that does not fit */
#define QXERR_NAVIGATION_UNKNOWN       0x0289 /* a navigation code this library does not know */
#define QXERR_FIND_FLAGS_UNKNOWN       0x028A /* find flags this library does not know */

/* The view note id that names the design collection, and the open flag that goes with it;
 * the open flag of a view collection. */
#define QX_DESIGN_COLLECTION      0xFFFF0020u
#define QX_COLLECTION_OPEN_DESIGN 0x0004
#define QX_COLLECTION_OPEN_VIEW   0x0002

/* Bit of the u16 at byte 4 of a $ViewFormat header: responses are listed under their
 * parents. */
#define QX_VIEW_SHOW_RESPONSES 0x0001
/* The deepest indent level listed. */
#define QX_COLLECTION_MAX_LEVEL 31

/* A place in a collection, see "Positions" above. All zero (cleared) stands before the first
 * entry. */
typedef struct QXCOLLECTIONPOSITION {
  uint16_t level;
  uint8_t reserved[2];
  uint32_t tumbler[32];
} QXCOLLECTIONPOSITION;
/* The first of the words that hold a view position's anchor, and how many anchors a handle
 * keeps. */
#define QX_POSITION_ANCHOR_WORD 28
#define QX_POSITION_ANCHORS     16

/* Parts of an entry, see "Entry layout" above. */
#define QX_READ_NOTE_ID       0x0001
#define QX_READ_NOTE_CLASS    0x0004
#define QX_READ_RESERVED1     0x0008
#define QX_READ_RESERVED2     0x0010
#define QX_READ_RESERVED3     0x0020
#define QX_READ_RESERVED_WORD 0x0040
#define QX_READ_INDENT        0x0080
#define QX_READ_POSITION      0x4000
#define QX_READ_SUMMARY       0x8000

/* Navigation codes of QxCollectionRead (view collections). */
#define QX_NAVIGATE_NEXT      0x0001
#define QX_NAVIGATE_CONTINUE  0x0200

/* Find flags of QxCollectionFindByKey. */
#define QX_FIND_EQUAL   0x0000
#define QX_FIND_LESS    0x0040
#define QX_FIND_GREATER 0x00C0 /* with the range bit 0x40 */
#define QX_FIND_OR_EQUAL 0x0800

/* Signal bit of a read: entries follow after the last one returned. */
#define QX_SIGNAL_MORE 0x0020

/* Reads stop before an entry that would take the buffer past this many bytes (a read
 * returns at least one entry when any is left). */
#define QX_COLLECTION_BUFFER_MAX 64000u

/*
 * Opens a collection. viewNoteId QX_DESIGN_COLLECTION with flags QX_COLLECTION_OPEN_DESIGN
 * opens designDb's design collection (dataDb is not used then). A view note of designDb with
 * QX_COLLECTION_OPEN_VIEW opens the collection of dataDb's documents that it selects (designDb
 * and dataDb may be the same database); the view's index is built on the first open and kept
 * up to date while dataDb is open; once either database is closed the collection's calls give
 * QXERR_DB_CLOSED. Other flags give QXERR_COLLECTION_NOT_AVAILABLE; a note that
 * is no view QXERR_NOT_A_VIEW; a damaged view the status of the damaged item. reserved and the
 * four pointers: pass 0. Through a server the user needs read access to both databases
 * (QXERR_NOT_AUTHORIZED).
 */
QXAPI QXSTATUS QxCollectionOpen(QXHANDLE designDb, QXHANDLE dataDb, uint32_t viewNoteId,
                                uint16_t flags, uint32_t reserved, QXHANDLE* collection,
                                void* reserved1, void* reserved2, void* reserved3,
                                void* reserved4);
/*
 * Reads entries (see "Reading" above for view collections). The entries are returned in a new
 * memory block in *buffer (0 when none; the caller frees it), laid out as returnMask says
 * (other bits give QXERR_INVALID_ARG); *bufferLength its size. Any output pointer may be NULL,
 * but buffer only with a returnCount of 0 (for the design collection buffer and returned are
 * required).
 * The design collection: a position of level 0 with tumbler[0] 0 or 1 starts at the first
 * entry; skipCount entries are passed over, then up to returnCount are returned; afterwards
 * *position names the first entry not returned, so a further read with skipCount 0 goes on
 * where this one stopped. It takes the navigation words without looking at them.
 */
QXAPI QXSTATUS QxCollectionRead(QXHANDLE collection, QXCOLLECTIONPOSITION* position,
                                uint16_t skipNavigation, uint32_t skipCount,
                                uint16_t returnNavigation, uint32_t returnCount,
                                uint32_t returnMask, QXHANDLE* buffer, uint32_t* bufferLength,
                                uint32_t* skipped, uint32_t* returned, uint16_t* signal);
/* Moves *position to the entry the key finds (see "Finding" above); matchCount may be NULL.
 * View collections only (the design collection: QXERR_COLLECTION_NOT_AVAILABLE). */
QXAPI QXSTATUS QxCollectionFindByKey(QXHANDLE collection, const void* key, uint16_t findFlags,
                                     QXCOLLECTIONPOSITION* position, uint32_t* matchCount);
/* Brings the collection up to date: a view index follows every change as it is saved, so
 * this only rebuilds it when the view note has changed, and gives the view's status. */
QXAPI QXSTATUS QxCollectionUpdate(QXHANDLE collection);
/* Selects the sort order $Collation<collation> (0: the view's own order, see above) for a
 * view collection; QXERR_VIEW_COLLATION_NOT_FOUND when the view has none of that number. On
 * failure the handle keeps its order. Positions written before are taken by their number. */
QXAPI QXSTATUS QxCollectionSetCollation(QXHANDLE collection, uint16_t collation);
QXAPI QXSTATUS QxCollectionClose(QXHANDLE collection);

#ifdef __cplusplus
}
#endif

#endif /* QX_COLLECTION_H */
