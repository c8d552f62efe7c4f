// Record reading: one table row at a time, from a note record into the value buffers of a
// chain of ColumnSlots. A row comes from the note of a cursor's current entry (ReadNoteRow), or
// from a note named by its id or universal id (positioned operations and direct access).
// Values come from the note's items, from the summary values of a view entry when the view
// itself is the table, from formulas evaluated on the note, or from the note's header for the
// implicit columns.
//
// Value forms in a slot's buffer: number types (SQL types 2 to 8) hold an 8-byte double, NULL
// being a double whose bytes 6 and 7 are 0xFF; every other type holds a terminated host text,
// NULL being the bytes 0, 1. DATE, TIME and TIMESTAMP are engine texts.
//
// Limits: texts are cut to the statement's length limit for their type (LONG VARCHAR columns
// the long limit, others the CHAR/VARCHAR limit), and never past the slot's value buffer size;
// a value that was cut keeps bit 0 of the slot's flags word set (the evaluator reports it as
// truncated). A text exactly as long as the limit is whole and not marked. Every read writes
// every column it is given: a value that cannot be had becomes NULL, never the previous row's
// value.
//
// Results of the row reads: 0, 100 (the note does not belong to the table) or -1 (the failure
// stored in the DatabaseContext). A context without a data database stores 23504.
#pragma once

#include <cstdint>

#include "engine/exec/exprinfo.h"
#include "qxlib.h"

struct DatabaseContext;
struct StatementBlock;

// The selection formula answer when a view has none that can be read.
constexpr uint32_t kNoSelectionFormula = 65535;

// The row of a cursor's current entry: note noteId of table tableName into columnCount slots
// chained from first through the context's plan value block. The executor has copied the
// table's cursor into the context's cursor copy: with that copy at level 0 and its summary flag
// set (the view is the table), values come from the entry's summary, and the note is opened
// only for a column that needs it.
int16_t ReadNoteRow(DatabaseContext* context, StatementBlock* statement, const char* tableName,
                    uint32_t noteId, uint16_t columnCount, ColumnSlot* first);

// The row of a note named by id. With tableName given and the cursor copy's summary flag clear,
// the note's Form item must be tableName (else 100); with the summary flag set tableName is a
// view whose selection formula the note must satisfy (else 100), and the columns are the view's
// column formulas evaluated on the note. Of a rich-text item only the first is read.
int16_t ReadNoteRowById(DatabaseContext* context, StatementBlock* statement,
                        const char* tableName, uint32_t noteId, uint16_t columnCount,
                        ColumnSlot* first);
// The same for a note named by universal id; *noteId receives the note's id.
int16_t ReadNoteRowByUnid(DatabaseContext* context, StatementBlock* statement,
                          const char* tableName, QXUNID unid, uint16_t columnCount,
                          ColumnSlot* first, uint32_t* noteId);

// Writes the value of an implicit column (NoteID, NoteRef, NoteFile, NoteForm, NoteFormType,
// NoteCreated, NoteModified, NoteUNID, NoteRefUNID, NoteConflict, NoteAccessed) into the slot:
// 1 when the slot names one and its value was written, else 0 (the column is read like any
// other). note is the open note, or 0 to open it here when the value needs it; summary is the
// entry's summary (NoteUNID and NoteRefUNID are taken from it when it has them), or none.
int16_t ImplicitColumnValue(DatabaseContext* context, uint32_t noteId, QXHANDLE note,
                            ColumnSlot* slot, const char* tableName, const void* summary);

// Converts an item value (its data after the type word, valueLength bytes, of item type
// itemType) into the value form of the SQL type, in buffer (bufferSize bytes); listFlags is the
// field's list flags word, whose high nibble selects the separator a text list is joined with.
// 0, 1 when a text was cut to its limit, -1 when the value could not be rendered (special
// text). Every such answer writes the buffer: a value that cannot be converted is NULL. -1 with
// nothing written when the context has no data database or the buffer cannot hold the type's
// value forms (8 bytes for a number, 2 for a text).
int16_t ItemValueToColumn(DatabaseContext* context, StatementBlock* statement, const void* value,
                          uint16_t itemType, uint32_t valueLength, void* buffer,
                          uint16_t bufferSize, int16_t sqlType, uint16_t listFlags);

// The connection identifier of the view's selection formula text (platform text, as the view
// stores it), cached in the view's ViewEntry and in the context's cursor copy;
// kNoSelectionFormula, with the reason stored in the context, when the view is unknown or its
// formula cannot be read.
uint32_t GetViewSelectionFormula(DatabaseContext* context, const char* viewName);

// Opens a note record and completes the open when the platform asks for it: 0 or the masked
// platform status (*note is then 0). The universal-id form also hands out the note's id.
QXSTATUS OpenNoteById(QXHANDLE database, uint32_t noteId, QXHANDLE* note);
QXSTATUS OpenNoteByUnid(QXHANDLE database, const QXUNID* unid, QXHANDLE* note,
                        uint32_t* noteId);
