/*
 * qxlib collections: ordered listings of a database's notes, read in batches. Included by
 * qxlib.h; never include it on its own.
 *
 * Only the design collection is available so far: one entry per live design note (every
 * class but documents) of the database, in note-id order, as they stood when the collection
 * was opened. Collections of the documents a view selects are not available yet: opening
 * one gives QXERR_COLLECTION_NOT_AVAILABLE.
 */
#ifndef QX_COLLECTION_H
#define QX_COLLECTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Collections (0x280..0x29F; QXERR_KEY_NOT_FOUND 0x404 is in qxlib.h). */
#define QXERR_COLLECTION_NOT_AVAILABLE 0x0281 /* only the design collection can be opened */
#define QXERR_POSITION_INVALID         0x0282 /* the position names no entry */

/* The view note id that names the design collection, and the open flag that goes with it. */
#define QX_DESIGN_COLLECTION      0xFFFF0020u
#define QX_COLLECTION_OPEN_DESIGN 0x0004

/* A place in a collection: level 0 and, in tumbler[0], the 1-based number of an entry. All
 * zero (cleared) stands before the first entry. */
typedef struct QXCOLLECTIONPOSITION {
  uint16_t level;
  uint8_t reserved[2];
  uint32_t tumbler[32];
} QXCOLLECTIONPOSITION;

/* What a read returns per entry, in this order: u32 note id, u16 note class, the entry's
 * summary (an item table, see QxItemGetTextRef; for a design note its $TITLE and $Flags). */
#define QX_READ_NOTE_ID    0x0001
#define QX_READ_NOTE_CLASS 0x0004
#define QX_READ_SUMMARY    0x8000

/* Signal bit of a read: entries follow after the last one returned. */
#define QX_SIGNAL_MORE 0x0020

/* Reads stop before an entry that would take the buffer past this many bytes (a read
 * returns at least one entry when any is left). */
#define QX_COLLECTION_BUFFER_MAX 64000u

/*
 * Opens a collection of designDb. viewNoteId QX_DESIGN_COLLECTION with flags
 * QX_COLLECTION_OPEN_DESIGN opens the design collection (dataDb is not used then); any other
 * view gives QXERR_COLLECTION_NOT_AVAILABLE. reserved and the four pointers: pass 0.
 * Through a server the user needs read access (QXERR_NOT_AUTHORIZED).
 */
QXAPI QXSTATUS QxCollectionOpen(QXHANDLE designDb, QXHANDLE dataDb, uint32_t viewNoteId,
                                uint16_t flags, uint32_t reserved, QXHANDLE* collection,
                                void* reserved1, void* reserved2, void* reserved3,
                                void* reserved4);
/*
 * Reads entries from *position: skipCount entries are passed over first, then up to
 * returnCount entries (0xFFFFFFFF: all) are returned in a new memory block in *buffer (0 when
 * none; the caller frees it), laid out as returnMask says (any of the QX_READ_ bits; other
 * bits give QXERR_INVALID_ARG). A position of level 0 with tumbler[0] 0 or 1 starts at the
 * first entry. Afterwards *position names the first entry not returned, so a further read
 * with skipCount 0 goes on where this one stopped, and *signal has QX_SIGNAL_MORE when such an
 * entry exists. The navigation words are accepted for the later collections and do not
 * change what the design collection returns. Any output pointer but buffer and returned may
 * be NULL.
 */
QXAPI QXSTATUS QxCollectionRead(QXHANDLE collection, QXCOLLECTIONPOSITION* position,
                                uint16_t skipNavigation, uint32_t skipCount,
                                uint16_t returnNavigation, uint32_t returnCount,
                                uint32_t returnMask, QXHANDLE* buffer, uint32_t* bufferLength,
                                uint32_t* skipped, uint32_t* returned, uint16_t* signal);
QXAPI QXSTATUS QxCollectionClose(QXHANDLE collection);

#ifdef __cplusplus
}
#endif

#endif /* QX_COLLECTION_H */
