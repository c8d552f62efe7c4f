// Status texts. Kept as one table sorted by code; each module adds its rows in its range.
#include "qx_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qx {
namespace {

// Turns a status code into a readable text in the caller's buffer. The exported function masks the
// status, looks the code up by binary search in a constant table, and falls back to a numbered
// message when no row matches. The text is then cut to the buffer, translated in place and
// terminated. The search relies on the order of the rows, which a compile-time check enforces, so
// the table needs no setup at run time and no lock.
struct StatusText {
  // Compared with a status that has already been masked, so it must hold no bits outside
  // QX_STATUS_MASK.
  QXSTATUS code;
  // Points to a string literal, which lives as long as the program, so status_text can hand the
  // pointer out without a copy.
  const char* text;
};

// The order is by numeric value of the code, not by name or by subject. A new row must go between
// its numeric neighbours even if that puts it under a heading that fits it less well; the headings
// are only a guide for the reader.
constexpr StatusText kTexts[] = {
    {QX_NOERROR, "No error"},
    // General, process and memory
    {QXERR_NOT_INITIALIZED, "The runtime library has not been initialised"},
    {QXERR_INVALID_ARG, "Invalid argument"},
    {QXERR_INVALID_HANDLE, "Invalid handle"},
    {QXERR_BUFFER_TOO_SMALL, "The buffer is too small; the result was cut"},
    {QXERR_INTERNAL, "Unexpected internal failure in the runtime library"},
    {QXERR_HANDLES_EXHAUSTED, "No more handles are available"},
    {QXERR_NO_MEMORY, "Insufficient memory"},
    {QXERR_MEM_TOO_LARGE, "The memory block requested is too large"},
    // Settings
    {QXERR_SETTING_NOT_FOUND, "Setting not found"},
    {QXERR_SETTINGS_UNREADABLE, "The settings file cannot be read"},
    {QXERR_SETTINGS_UNWRITABLE, "The settings file cannot be written"},
    // Database files, paths and servers
    {QXERR_DB_NOT_FOUND, "The database file does not exist"},
    {QXERR_NOT_A_DATABASE, "The file is not a database"},
    {QXERR_DB_CORRUPT, "The database file is damaged"},
    {QXERR_DB_LOCKED, "The database is in use by another process"},
    {QXERR_DB_READ_ONLY, "The database is open read-only"},
    {QXERR_DB_WRITE_FAILED,
     "The database file could not be written (disk full or I/O error); nothing was changed"},
    {QXERR_DB_READ_FAILED, "The database file could not be read"},
    {QXERR_DB_EXISTS, "A file of that name exists already"},
    {QXERR_DB_IN_USE, "The database is open in this process"},
    {QXERR_DB_IS_DIRECTORY, "The path names a directory, not a database"},
    {QXERR_DB_CLOSED, "The database has been closed"},
    {QXERR_PATH_INVALID, "Invalid database path"},
    {QXERR_PATH_OUTSIDE_SERVER, "The path leads outside the server's data directory"},
    {QXERR_SERVER_UNKNOWN, "Server not responding: no server of that name is known"},
    {QXERR_DB_VERSION, "The database file was written by a newer version"},
    {QXERR_FILE_ACCESS, "Access to the database file was denied by the system"},
    {QXERR_DB_FULL,
     "The database file would grow past its size limit; nothing was changed (delete notes, "
     "then compact the database)"},
    {QXERR_DB_TOO_LARGE, "The database file is larger than this system can open"},
    // Time, locale and names
    {QXERR_TIME_INVALID, "Invalid time value"},
    {QXERR_TIME_SYNTAX, "The text is not a date or time in the expected form"},
    {QXERR_TIME_YEAR_DIGITS, "A year must be written with four digits"},
    {QXERR_TIME_OUT_OF_RANGE, "No such date or time: a field is out of range"},
    {QXERR_TIME_NO_DATE, "The time value has no date"},
    {QXERR_TIME_NO_TIME, "The time value has no time of day"},
    {QXERR_TIME_OVERFLOW, "The resulting date lies outside the years 1 to 9999"},
    {QXERR_TIME_TEXT_BUFFER, "The buffer is too small for the date or time text"},
    {QXERR_SETTING_INVALID, "A setting has an invalid value"},
    {QXERR_NAME_INVALID, "The name is not a valid user or server name"},
    {QXERR_NO_USER, "No current user: no ID file or default user is configured"},
    // ID files and key-file functions
    {QXERR_ID_FILE_MISSING, "The ID file does not exist or cannot be read"},
    {QXERR_ID_FILE_DAMAGED, "The ID file is damaged or is not an ID file"},
    {QXERR_ID_FILE_VERSION, "The ID file has a format this version cannot read"},
    {QXERR_ID_WRONG_PASSWORD, "Wrong password for the ID file"},
    {QXERR_ID_FILE_EXISTS, "An ID file of that name exists already"},
    {QXERR_ID_FILE_UNWRITABLE, "The ID file cannot be written"},
    {QXERR_ID_PASSWORD_EMPTY, "An ID file needs a password that is not empty"},
    {QXERR_KFM_CONTEXT, "Invalid or closed key-file context"},
    {QXERR_KFM_OPERATION, "Unknown key-file operation"},
    {QXERR_ID_NO_RANDOM, "The system gave no random data for the ID file"},
    // Items
    {QXERR_ITEM_ABSENT, "The note has no item of that name"},
    // Notes, items, text lists, ID tables, on-disk structures, searches
    {QXERR_NOTE_NOT_FOUND, "The note does not exist"},
    {QXERR_NOTE_DELETED, "The note has been deleted"},
    {QXERR_NOTE_CONFLICT, "The note was saved from another handle after it was opened here"},
    {QXERR_UNID_EXISTS, "Another note of the database has the same universal id"},
    {QXERR_DESIGN_NOT_FOUND, "No design note of that name and class"},
    {QXERR_ITEM_TOO_LARGE, "The item or note is too large"},
    {QXERR_NOTE_IDS_EXHAUSTED, "The database has no more note ids"},
    {QXERR_ITEM_INVALID, "The value does not have the layout of its item type"},
    {QXERR_TEXTLIST_INDEX, "The text list has no entry at that index"},
    {QXERR_TEXTLIST_FULL, "The text list is full"},
    {QXERR_IDTABLE_INVALID, "The memory block is not an ID table"},
    {QXERR_ODS_TYPE, "Unknown on-disk structure type"},
    // Collections
    {QXERR_COLLECTION_NOT_AVAILABLE, "No collection of that kind is available"},
    {QXERR_POSITION_INVALID, "The collection position names no entry"},
    {QXERR_NOT_A_VIEW, "The note is not a view"},
    {QXERR_VIEW_FORMAT_INVALID, "The view's column format ($ViewFormat) is missing or damaged"},
    {QXERR_VIEW_COLLATION_INVALID, "The view's sort order ($Collation) is damaged"},
    {QXERR_VIEW_COLLATION_NOT_FOUND, "The view has no sort order of that number"},
    {QXERR_VIEW_SELECTION_INVALID, "The view's selection formula ($Formula) is missing or damaged"},
    {QXERR_KEY_INVALID, "The key is malformed or does not fit the view's sort keys"},
    {QXERR_NAVIGATION_UNKNOWN, "Unknown collection navigation code"},
    {QXERR_FIND_FLAGS_UNKNOWN, "Unknown find flags for a collection key"},
    // Forms
    {QXERR_NOTE_VALIDATION, "The note failed the validation formula of a field of its form"},
    {QXERR_FORM_DAMAGED, "The form's field records are damaged"},
    {QXERR_KEY_NOT_FOUND, "No entry matches the key"},
    // Formulas
    {QXERR_FORMULA_SYNTAX, "Formula error: an operator or operand is out of place"},
    {QXERR_FORMULA_MISSING_OPERAND, "Formula error: an operand is missing"},
    {QXERR_FORMULA_MISSING_PAREN, "Formula error: a parenthesis is not closed"},
    {QXERR_FORMULA_UNMATCHED_PAREN, "Formula error: a closing parenthesis has no opening one"},
    {QXERR_FORMULA_STRING, "Formula error: a quoted text is not terminated"},
    {QXERR_FORMULA_NUMBER, "Formula error: a malformed or too large number"},
    {QXERR_FORMULA_DATE, "Formula error: the bracketed date or time is not valid"},
    {QXERR_FORMULA_UNKNOWN_TOKEN, "Formula error: unknown @@ function number"},
    {QXERR_FORMULA_UNKNOWN_FUNCTION, "Formula error: unknown @function"},
    {QXERR_FORMULA_ARG_COUNT, "Formula error: wrong number of arguments for the function"},
    {QXERR_FORMULA_ARG_NOT_ITEM, "Formula error: the argument must be an item name"},
    {QXERR_FORMULA_TOO_DEEP, "Formula error: nested too deeply"},
    {QXERR_FORMULA_TOO_LONG, "Formula error: the formula or its name is too long"},
    {QXERR_FORMULA_CHARACTER, "Formula error: a character that has no place in a formula"},
    {QXERR_FORMULA_NAME_TOO_LONG, "Formula error: an item name is too long"},
    {QXERR_FORMULA_INVALID, "Not a compiled formula, or the compiled formula is damaged"},
    {QXERR_FORMULA_VALUE_TOO_LARGE, "A value in the formula's evaluation is too large"},
    {QXERR_FORMULA_TOO_MUCH_WORK, "The formula's evaluation exceeded its work limit"},
    {QXERR_NOT_A_NUMBER, "The text is not a number"},
    {QXERR_FORMULA_MERGE_TOO_LARGE,
     "The view's column formulas do not fit into its selection formula (64 KB at most)"},
    {QXERR_FORMULA_EMPTY, "The formula is empty"},
    // Access control
    {QXERR_NOT_AUTHORIZED, "Access refused: not authorized for this operation"},
    // Full-text search
    {QXERR_FT_NO_INDEX, "The database has no full-text index"},
    {QXERR_FT_QUERY_SYNTAX, "The full-text query is malformed"},
    {QXERR_FT_QUERY_UNSUPPORTED,
     "The full-text query holds a formula form that full-text queries cannot hold "
     "(a function, arithmetic, or an item compared with an item)"},
    {QXERR_FT_QUERY_TOO_COMPLEX, "The full-text query is too long or nested too deeply"},
    {QXERR_FT_NO_MATCH, "The full-text search found nothing"},
};

// Lookup is a binary search and every text must be fit to show, so a misplaced or
// malformed row fails the build.
constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    // A masked status is never greater than the mask, so a row above it could not be found by any
    // lookup.
    if (kTexts[i].code > QX_STATUS_MASK) return false;
    // Using >= rejects duplicates as well as disorder: codes 5, 5 fail just as 5, 4 do. Of two
    // equal rows the search would only ever return the first, and the second text would never be
    // shown.
    if (i > 0 && kTexts[i - 1].code >= kTexts[i].code) return false;
    const char* t = kTexts[i].text;
    // Only the first character is tested, so this catches an empty text and one that begins with a
    // blank or a tab, not a trailing blank. A null text would stop the build as well, since a
    // constant expression cannot read through it.
    if (t[0] == '\0' || t[0] == ' ' || t[0] == '\t') return false;
  }
  return true;
}
// Evaluated by the compiler, so the check costs nothing at run time. One message covers all the
// tests above; when it fires after an edit, look first at the new row's place among its
// neighbours.
static_assert(table_is_well_formed(), "status texts must be sorted, unique and non-blank");

}  // namespace

// Expects a status already reduced by QX_STATUS_MASK; with other bits set it would match no row.
// Null means that the code has no text, and the caller must supply one.
const char* status_text(QXSTATUS masked) {
  // Finds the first row whose code is not below the one sought, in about seven steps for a table
  // of this size.
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), masked,
                             [](const StatusText& row, QXSTATUS code) { return row.code < code; });
  // The end test must come first, because a code above the last row leaves nothing to read. The
  // comparison then rejects gaps: with rows 2, 5 and 9, a search for 6 stops at 9, which is not a
  // match.
  return it != std::end(kTexts) && it->code == masked ? it->text : nullptr;
}

}  // namespace qx

// Returns the number of bytes stored, not counting the terminator. A text that does not fit is cut
// without an error, so a result of size - 1 can mean either an exact fit or a cut.
extern "C" QXAPI uint16_t QxGetStatusText(QXSTATUS status, char* buffer, uint16_t size) {
  return qx::guard_value<uint16_t>(0, [&]() -> uint16_t {
    // With a size of 0 there is no room even for the terminator, and size - 1u further down would
    // wrap round to a huge limit.
    if (!buffer || size == 0) return 0;
    // Bits outside the mask do not affect the text, so a status that carries some gives the same
    // message as the bare code.
    QXSTATUS masked = status & QX_STATUS_MASK;
    // Declared outside the branch that fills it, because text may still point here when the copy
    // is made. The prefix takes 14 characters and a 32-bit number at most 10, so with the
    // terminator 25 bytes are enough.
    char unknown[32];
    const char* text = qx::status_text(masked);
    if (!text) {
      std::snprintf(unknown, sizeof unknown, "Unknown error %u", static_cast<unsigned>(masked));
      text = unknown;
    }
    // One byte is kept back for the terminator. "Invalid handle" has 14 characters: a size of 15
    // takes it whole, while a size of 8 stores "Invalid" and returns 7. The result is at most
    // 65534, so the narrowing to uint16_t below loses nothing.
    std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1u);
    std::memcpy(buffer, text, length);
    auto n = static_cast<uint16_t>(length);
    // Source and target are the same buffer with the same length, so the translated text gets no
    // more room than the copied one had.
    qx::translate(QX_TRANSLATE_HOST_TO_PLATFORM, buffer, n, buffer, n);
    // Written after the translation, which is given only the n text bytes; length is at most size
    // - 1, so this stays inside the buffer.
    buffer[length] = '\0';
    return n;
  });
}
