// The view schema reader: a platform view of the database is a table too.
//
// The connect announces every view from its $TITLE and $Flags (a TableEntry with loaded 0,
// and the aliases its title lists); a design change or drop removes a view's entries. Reading
// a view in full (its columns, indexes, base form and view entry) needs the view's selection
// and column formulas, which the platform does not offer yet: a view that must be read in
// full fails loudly.
#pragma once

#include <cstdint>

struct ConnectionBlock;
struct TableEntry;

// Modes of ReadViewSchema (the refresh modes of schemaload.h, and the reading of a temporary
// index view the executor has just made, whose title carries the temporary prefix).
constexpr uint16_t kViewReadTemporaryIndex = 6;

// With a summary (an item table holding the note's $TITLE and $Flags) the view is announced;
// without one it is read in full into *entry or a new entry. 0 (read, announced or skipped)
// or -1 (not readable).
int16_t ReadViewSchema(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                       TableEntry** entry, const char* name, uint16_t mode);
// Marks deleted the view of that design note with its columns and view entries, and every
// index of that design note with its keys. 0.
int16_t InvalidateViewEntry(ConnectionBlock* connection, uint32_t designNoteId);

// The table name of a view title (host text): the part before its first '|' with trailing
// blanks removed, or the whole title when it has none; at most 129 characters, into out of
// size bytes.
void SplitViewTitle(const char* title, char* out, uint16_t size);
// Each part of the title after a '|', trimmed, that differs from the table name becomes an
// alias of it; a title without '|' gives its trimmed self.
void AddViewTitleAliases(ConnectionBlock* connection, const char* title, const char* tableName);
