// Form and view builders: the design note records that data definition and the executor's
// temporary objects write into the database, and their removal by name.
//
// Every operation works in the DatabaseContext's data database and answers 0, or -1 with the
// failure stored in the context, unless said otherwise; a context without a data database
// stores "ISAM Internal Error: Null Database Handle".
#pragma once

#include <cstdint>

#include "qxlib.h"

struct ColumnSlot;
struct DatabaseContext;
struct TreeNode;

// Modes of SqlTypeToItemType: the item type of a field or item, the data-type word of a view
// column.
constexpr uint16_t kItemTypeMode = 4;
constexpr uint16_t kViewTypeMode = 8;
// The room of one $Body item of a form.
constexpr uint16_t kFormBodyMax = 64000;

// The platform type of the column's SQL type: 1, or 0 (nothing written) for a type the platform
// cannot hold. numberFormat and timeFormat (4 bytes each, either may be null) receive the
// number format of number types (digits, format, 0, 0: format 1 with the scale as digits for
// NUMERIC and DECIMAL, else 0) and the time format of time types (0, 0, 0, kind: 0 DATE,
// 1 TIME, 2 TIMESTAMP); other formats are left alone.
int16_t SqlTypeToItemType(const ColumnSlot* column, uint16_t* type, uint8_t* numberFormat,
                          uint8_t* timeFormat, uint16_t mode);

// Appends the records of one form field (paragraphs, labels and the field record) for the
// column, the index-th of its form, to body at *bodyLength, which advances. With skipFormulas
// 0 the column's default, input-translation and validation texts are compiled into the field
// record; temporary tables pass 1. *fitted is false, and nothing is written, when the records
// do not fit in the room left of kFormBodyMax. The masked platform status: 0, or the failure
// of a formula's compile.
QXSTATUS BuildFieldRecords(DatabaseContext* context, const ColumnSlot* column, uint16_t index,
                           uint8_t* body, uint16_t* bodyLength, uint32_t skipFormulas,
                           bool* fitted);

// Writes the form (a class 4 design note) of a table with the columns (an array in column
// order): $TITLE, $Flags, $$ScriptName, $Info, $Body and $Fields. Fields that do not fit in one
// $Body item go on in a further one, so every column has its field. The masked platform
// status (0 on success), not stored in the context (a context without a data database stores
// 23504 and answers QXERR_INVALID_HANDLE).
QXSTATUS CreateFormNote(DatabaseContext* context, const char* name, uint16_t columnCount,
                        const ColumnSlot* columns, uint32_t skipFormulas);

// Deletes the form of that name (host text, its first 256 characters).
int16_t DeleteFormByName(DatabaseContext* context, const char* name);

// CREATE TABLE and the executor's temporary tables: the form (CreateFormNote), and with
// withView nonzero an index view of the table's name over its notes with every column as a key.
// A view that fails is dropped again; the form stays. 0, or -1 with the status stored.
int16_t CreateFormTable(DatabaseContext* context, const char* name, uint16_t columnCount,
                        const ColumnSlot* columns, uint16_t withView, uint32_t skipFormulas);

// Writes a view (a class 8 design note) with the selection formula text and one column per
// slot (an array; 0 columns stand for one unsorted VARCHAR column "@Created", whose index is
// then built at once and its entry count handed out in *entryCount). A column's formula is its
// view column text unless namesAsFormulas is set or the text is empty, else its name; the
// implicit columns (NoteID, NoteUNID ...) take their own formulas. Columns with a sort byte
// (sortDirection 'A' or 'D'; ' ' or 0 for none) are keys in the order of their key positions
// (position 1 to keyCount), creatorByte 7 marking a key that serves grouping; uniqueness 2
// makes the keys unique. sqlText (host text) and dependencies (a text list, as
// QxTextListCreate makes it without prefix) are written when given. 0, or -1 with the status
// stored; the note is not written then.
int16_t CreateIndexView(DatabaseContext* context, const char* viewName, const char* sqlText,
                        const void* dependencies, const char* selection, uint16_t columnCount,
                        const ColumnSlot* columns, uint16_t keyCount, uint16_t uniqueness,
                        uint32_t namesAsFormulas, double updatable, uint16_t* entryCount);

// The index view of a form (or, without a form name, of every note that the extra condition
// selects, or of all notes): the columns are the keys, in their order.
int16_t CreateFormView(DatabaseContext* context, const char* viewName, const char* formName,
                       const char* condition, uint16_t columnCount, uint16_t uniqueness,
                       const ColumnSlot* columns);

// Deletes the view of that name (host text, its first 129 characters).
int16_t DropViewByName(DatabaseContext* context, const char* name);

// CREATE VIEW and the executor's derived views: a view of the form's notes (or of what the
// extra condition selects, or of all notes) with the SQL text and, as its dependencies, the
// table names of the NK_TABLE_REF nodes under tableList (none: no table), read from the
// connection's current statement. The columns' view column texts are their formulas.
int16_t CreateFormListView(DatabaseContext* context, const char* viewName, const char* sqlText,
                           TreeNode* tableList, const char* formName, const char* condition,
                           uint16_t columnCount, const ColumnSlot* columns, uint16_t keyCount,
                           double updatable, uint16_t uniqueness);
