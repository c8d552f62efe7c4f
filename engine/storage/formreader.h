// The form schema reader: a form of the database is a table, its fields are the table's
// columns.
//
// A form's design note is read into the schema cache: whether it counts as a table ($Flags,
// a title beginning with '('), its table name and aliases ($TITLE), its form type ($Info),
// and one column per field record of its $Body items, with the SQL type, length, flags,
// keyword list and formulas, following subforms (a subform already being read, directly or
// through others, contributes nothing again) and shared fields. The reader also reads the
// design notes of shared fields, and defines the implicit columns every table offers.
#pragma once

#include <cstdint>

#include "qxlib.h"

struct ConnectionBlock;
struct TableEntry;

// The implicit columns, in their order.
constexpr uint16_t kImplicitColumnCount = 11;
extern const char* const kImplicitColumnNames[kImplicitColumnCount];

// With a summary (an item table holding the note's $TITLE and $Flags) the form is only
// announced: a TableEntry with loaded 0. Without one it is read in full, into *entry when one
// is given (a table announced before, or one being read again), else into a new entry. 0, or
// -1 when the note or one of its items cannot be read. A full read that fails, or leaves
// through a jump, takes back every column it appended (and the keyword blocks only they held)
// and leaves the table announced, so that the next lookup reads it again. A column's item
// name is the field's whole name, though its column name is cut to kColumnNameMax.
int16_t ReadFormColumns(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                        TableEntry** entry);
// Reads a shared field's design note into its definition (a ColumnEntry without a table).
// 0, or -1 when the note, its $TITLE or its $Body cannot be read.
int16_t ReadSharedField(ConnectionBlock* connection, uint32_t designNoteId);
// The walk callbacks of a form's (and its subforms') $Body and of a shared field's $Body:
// 0 to go on, 1 to make the walk fail.
QXSTATUS ScanFieldRecord(const void* record, uint16_t kind, uint32_t length, void* context);
QXSTATUS StoreSharedFieldRecord(const void* record, uint16_t kind, uint32_t length,
                                void* context);
// Appends the eleven implicit columns with the connection's MaxVarcharLen.
void AddPseudoColumns(ConnectionBlock* connection);
