// Record writing: a new table row becomes a note record with a Form item naming its table and
// one item per column value. The field formulas of the table's form apply as a form applies
// them: a default fills a column given no value, an input translation rewrites the value
// written, a validation can refuse the row, and a keyword list limits a text column's values;
// then the platform runs the form over the note before it is saved.
//
// Value forms in a slot's buffer: numbers are 8-byte doubles (NULL: bytes 6 and 7 both 0xFF);
// every other value is a terminated host text (NULL: the bytes 0, 1); DATE, TIME and TIMESTAMP
// are texts in the SQL literal forms. A slot without a buffer has no value given.
#pragma once

#include <cstdint>

#include "qxlib.h"

struct ColumnSlot;
struct ConnectionBlock;
struct DatabaseContext;

// Writes a new note of table tableName with the columnCount slots chained from first through
// the context's plan value block; *noteId receives its id. 0; 1 when an input translation gave
// nothing and stopped the write (the stored message is information: softStop set); -1 with
// the failure stored. A row without a single value is refused in the connection's own
// database ("Record has no non-NULL items", softStop set) and written in a statement's
// temporary database. Nothing is saved after a failure.
int16_t InsertNoteRow(DatabaseContext* context, const char* tableName, uint16_t columnCount,
                      ColumnSlot* first, uint32_t* noteId);

// Closes what the writer keeps open in the database for the rows of a temporary table, and
// forgets what it knew of the table; called before the database is closed.
void ReleaseRecordWriterState(uint32_t database);
// The form note kept open for a temporary table's rows; 0 when none is.
QXHANDLE RecordWriterKeptForm();

// 1 when the value (platform text) may be stored in the slot's field: an empty value, a field
// without a keyword list, a list that cannot be read, or a value equal byte for byte to one of
// the list's texts (a list of connection identifiers, or a formula giving the list, evaluated
// on the note); else 0. No slot: 0.
int16_t IsValueInKeywordList(ConnectionBlock* connection, const ColumnSlot* slot,
                             const char* value, QXHANDLE note);

// Turns every CR LF pair into the platform's line break (one NUL byte) in place, the rest
// moving up; the new length. Search formulas take their lines the same way.
uint16_t SplitFormulaLines(char* text, uint16_t length);

// The callback of the platform's form run: frees the failure text it is handed and asks for the
// next failure.
uint16_t FormComputeCallback(void* context, QXHANDLE note, const char* fieldName, QXHANDLE text,
                             uint16_t textLength);
