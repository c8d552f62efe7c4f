// The view schema reader: a platform view of the database is a table too.
//
// The connect announces every view from its $TITLE and $Flags (a TableEntry with loaded 0,
// and the aliases its title lists). A lookup, a completion or a design change reads a view in
// full: its columns ($ViewFormat, typed from the single base form its selection names, when
// there is one), its sort orders ($Collation, $Collation1, ...) as indexes of the view and of
// the base form, its view entry, and for an SQL view (one that carries $SQLVIEWDEF) its SQL
// text, updatability and dependencies. A design change or a deletion removes a view's entries.
// A full read that does not complete takes back what it appended, so that a later read starts
// from the same cache.
#pragma once

#include <cstdint>

struct ConnectionBlock;
struct TableEntry;

// Modes of ReadViewSchema (the refresh modes of schemaload.h, and the reading of a temporary
// index view the executor has just made, whose title carries the temporary prefix).
constexpr uint16_t kViewReadTemporaryIndex = 6;

// With a summary (an item table holding the note's $TITLE and $Flags) the view is announced;
// without one it is read in full into *entry (refreshed when its pool moves) or a new entry.
// In mode 5 only a view whose selection names the dropped object `name` is read. 0 (read,
// announced or skipped) or -1 (not readable).
int16_t ReadViewSchema(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                       TableEntry** entry, const char* name, uint16_t mode);
// Marks deleted the view (platform or SQL view) read from that design note with its columns,
// view entries and dependencies, and every index of that design note with its keys. 0.
int16_t InvalidateViewEntry(ConnectionBlock* connection, uint32_t designNoteId);

// The table name of a view title (host text): the part before its first '|' with trailing
// blanks removed, or the whole title when it has none; at most 129 characters, into out of
// size bytes.
void SplitViewTitle(const char* title, char* out, uint16_t size);
// Each part of the title after a '|', trimmed, that differs from the table name becomes an
// alias of it; a title without '|' gives its trimmed self.
void AddViewTitleAliases(ConnectionBlock* connection, const char* title, const char* tableName);

// One record of the view-column block per column descriptor of $ViewFormat (a skipped one
// stays zero): the column's item name inside the format value (platform text, not
// terminated) and whether a sort key on it may serve as a key of the base form.
struct ViewColumnRecord {
  const char* itemName;
  uint16_t nameLength;  // at most 32
  uint32_t keyUsable;
};

// One key of a collation as the reader takes it: its flags (0x01 descending), its kind (0 a
// plain key, 7 a grouping key) and its name (platform text inside the collation value).
struct CollationKey {
  uint8_t flags;
  uint8_t kind;
  const char* name;
  uint16_t nameLength;
};

// Adds a ColumnEntry of the view for every descriptor of the $ViewFormat value (format, length
// bytes after its type word) that is not skipped, typed from the base form (a connection id,
// 65535 for none) where a column shows one of its fields, and fills block (one record per
// descriptor, plus a zero one). 0, or -1 when a block for a formula text cannot be had or the
// value does not hold what its counts and lengths say.
int16_t ReadViewColumns(ConnectionBlock* connection, const char* viewName, uint32_t baseId,
                        const uint8_t* format, uint32_t length, uint32_t updatable,
                        uint16_t* columnCount, ViewColumnRecord* block);

// The base form of a selection text (host text of length bytes): SELECT, FORM, a one-character
// token and a double-quoted name, and nothing more. 1 when that names a form (its name, or the
// form an alias stands for, in out) or the selection is SELECT @All (the database file text
// in out); else 0, with out emptied or holding a name that is no form.
int16_t FindBaseForm(ConnectionBlock* connection, const char* text, uint16_t length, char* out,
                     uint16_t size);
// The looser analysis before a DROP: the form named after the first FORM = of the selection.
// 1 when the selection is that form alone (or @@102@@); 0 otherwise, out possibly still
// holding the name.
int16_t FindSelectedForm(ConnectionBlock* connection, const char* text, uint16_t length,
                         char* out, uint16_t size);

// The next token of a formula text: blanks, tabs and parentheses are skipped, then the text up
// to the first delimiter (= ! @ + - * / : & | " > < , blank, tab), or the one delimiter it
// starts with; *length 0 at the end of the text. Double-byte characters are stepped whole.
void NextFormulaToken(const char* text, const char** start, uint16_t* length);
// The first character at or after text that is neither a blank nor a tab.
void SkipFormulaBlanks(const char* text, const char** position);
// A double-quoted text starting at text (blanks and tabs before it are skipped) copied into
// out (size bytes), a backslash taking a following quote or backslash as an ordinary
// character; *end is just past the closing quote. 0, or -1 for anything else before the quote,
// no closing quote, or a text that does not fit.
int16_t ReadQuotedText(const char* text, char* out, uint16_t size, const char** end);

// The type of the base form's column (connection ids; the form is read first when it is only
// announced). 1 when the form has that column, else 0.
int16_t GetBaseColumnType(ConnectionBlock* connection, uint32_t baseId, uint32_t columnId,
                          uint16_t* sqlType, uint16_t* length, uint16_t* scale,
                          uint32_t* multiValue, uint16_t* listFlags);
// 1 when a live TableEntry has that name (a statement id in kLookupStatementIds mode), with its
// kind and form type; sets the table cursor and never loads the table.
int16_t FindTableEntryNoLoad(ConnectionBlock* connection, uint32_t name, uint16_t mode,
                             uint8_t* kind, uint8_t* formType);
// 1 when the connection id is the name of one of the implicit columns.
int16_t IsImplicitColumnName(ConnectionBlock* connection, uint32_t name);
// 1 when every key is a plain (0) or a grouping (7) key.
int16_t IsIndexCollation(uint16_t keyCount, const CollationKey* keys);
// The leading keys of that kind that are usable columns of the view (a key that is no view
// column is passed over uncounted) into *count; 1 when there is at least one.
int16_t CountIndexKeys(uint16_t keyCount, const CollationKey* keys, uint16_t columnCount,
                       const ViewColumnRecord* block, uint16_t* count, uint8_t kind);
