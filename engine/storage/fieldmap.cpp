// Field mapping helpers (see fieldmap.h).
#include "engine/storage/fieldmap.h"

#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/services/treenode.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "sqlcore.h"

namespace {

// Separators by the high nibble of a list field's flags word; every other nibble joins with
// ";".
struct SeparatorEntry {
  // Compared with the flags word shifted right by 12, so it lies in 0 to 15.
  uint16_t nibble;
  const char* text;
};
constexpr SeparatorEntry kSeparators[] = {
    {1, " "}, {2, ","}, {3, ";"}, {4, "\r\n"}, {5, "\r\n\r\n"},
};
constexpr const char* kDefaultSeparator = ";";

struct ImplicitFormula {
  const char* column;
  const char* formula;
};
// Each formula is copied whole by GetImplicitColumnFormula, so one added here must fit
// kImplicitFormulaSize with its terminator; the longest now, for NoteFormType, is 115 characters.
constexpr ImplicitFormula kImplicitFormulas[] = {
    {"NoteForm", "Form"},
    {"NoteFormType",
     "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
     "\"Response to document\"); \"Document\")"},
    {"NoteUNID", "@Text(@DocumentUniqueID)"},
    {"NoteRefUNID", "@Text($Ref)"},
};

const ImplicitFormula* FindImplicitFormula(const char* name) {
  if (!name) return nullptr;
  for (const ImplicitFormula& f : kImplicitFormulas)
    if (std::strcmp(f.column, name) == 0) return &f;
  return nullptr;
}

// A null matches nothing, not even another null, so an identifier without text never selects a
// column.
bool SameText(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// The piece escaped for a formula string. Escaping at most doubles a text, so the buffer always
// holds it whole; false only for a piece too long to escape or when no work copy could be had.
bool EscapedPiece(const char* piece, size_t length, std::string* out) {
  // The buffer size is passed on as 16 bits: 2 * 0x7FFF + 1 is 65535, the largest value that fits.
  if (length > 0x7FFF) return false;
  std::string escaped(2 * length + 1, '\0');
  if (!EscapeFormulaString(piece, static_cast<uint16_t>(length), &escaped[0],
                           static_cast<uint16_t>(escaped.size())))
    return false;
  // Assigning through c_str() stops at the terminator and drops the unused tail of the work
  // buffer.
  out->assign(escaped.c_str());
  return true;
}

}  // namespace

int16_t GetColumnSeparator(StatementBlock* statement, TreeNode* node, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  if (!statement || !node || node->kind != NK_COLUMN_REF) return 0;
  const char* qualifier = GetStatementIdentifier(statement, GetFirstGrandchildValue(node));
  TreeNode* columnName = GetFirstChildOfLast(node);
  const char* column =
      columnName ? GetStatementIdentifier(statement, columnName->firstChild) : nullptr;
  if (!qualifier || !column) return 0;

  ConnectionBlock* connection = statement->connection;
  uint16_t flags = 0;
  {
    // The walk covers both the search and the read of the entry it found; only the flags word is
    // carried out of this scope.
    CacheWalk lock(connection, {PK_COLUMNS});
    if (!lock.ok()) return 0;
    EntryPool* pool = lock.pool(PK_COLUMNS);
    int32_t found = SearchLive<ColumnEntry>(pool, [&](const ColumnEntry* entry) {
      return entry->multiValue != 0 && entry->tableName != kNameNone &&
             SameText(GetIdentifierText(connection, entry->columnName), column) &&
             SameText(GetIdentifierText(connection, entry->tableName), qualifier);
    });
    if (found < 0) return 0;
    flags = EntryAt<ColumnEntry>(pool, static_cast<uint32_t>(found))->listFlags;
  }
  // A zero word means no separator here, though ListSeparatorOfFlags would answer ";" for it. A
  // word such as 0x0020 passes this test and does get ";".
  if (flags == 0) return 0;
  std::strcpy(out, ListSeparatorOfFlags(flags));
  return 1;
}

const char* ListSeparatorOfFlags(uint16_t listFlags) {
  for (const SeparatorEntry& s : kSeparators)
    if (s.nibble == (listFlags >> 12)) return s.text;
  return kDefaultSeparator;
}

// Works piece by piece behind the text already in out: "a;b" with separator ";" appends "a":"b",
// seven characters. An empty text, or the end after a trailing separator, still gives a piece,
// written as two quotes.
int16_t FormatTextListFormula(const char* text, char* out, const char* separator,
                              uint16_t maximum) {
  if (!text || !out) return -1;
  size_t start = std::strlen(out);
  size_t used = start;
  // Length 0 also keeps strstr away from an empty separator, which would match at rest each time
  // and never let the loop advance.
  size_t separatorLength = separator ? std::strlen(separator) : 0;
  const char* rest = text;
  std::string piece;
  for (;;) {
    const char* next = separatorLength ? std::strstr(rest, separator) : nullptr;
    size_t length = next ? static_cast<size_t>(next - rest) : std::strlen(rest);
    // A piece needs its two quotes, and, before a further piece, the ':' that joins them.
    size_t framing = next ? 3 : 2;
    if (!EscapedPiece(rest, length, &piece) || used + piece.size() + framing > maximum) {
      // Earlier pieces may already be written, so the terminator goes back to where the caller's
      // text ended.
      out[start] = '\0';
      return -1;
    }
    out[used++] = '"';
    std::memcpy(out + used, piece.data(), piece.size());
    used += piece.size();
    out[used++] = '"';
    if (!next) break;
    out[used++] = ':';
    rest = next + separatorLength;
  }
  out[used] = '\0';
  return 0;
}

extern "C" int16_t CopyOutString(const char* source, int16_t length, char** out, int16_t* size) {
  if (!out || !size) return -1;
  if (!source) {
    *out = nullptr;
    *size = 0;
    return 0;
  }
  // SQL_NTS is itself negative, so it is let through by name while other negative lengths are
  // refused.
  if (!*out || *size <= 0 || (length < 0 && length != SQL_NTS)) {
    if (*out && *size > 0) (*out)[0] = '\0';
    return -1;
  }
  size_t have = length == SQL_NTS ? std::strlen(source) : static_cast<size_t>(length);
  // One byte is kept for the terminator: with *size 5, "hello" is cut to "hell", *size becomes 4
  // and the result is -1.
  size_t room = static_cast<size_t>(*size) - 1;
  if (have <= room) {
    std::memcpy(*out, source, have);
    (*out)[have] = '\0';
    *size = static_cast<int16_t>(have);
    return 0;
  }
  std::memcpy(*out, source, room);
  (*out)[room] = '\0';
  *size = static_cast<int16_t>(room);
  return -1;
}

int16_t IsFormulaImplicitColumn(const char* name) { return FindImplicitFormula(name) ? 1 : 0; }

int16_t GetImplicitColumnFormula(const char* name, char* out) {
  if (!out) return -1;
  out[0] = '\0';
  const ImplicitFormula* f = FindImplicitFormula(name);
  if (!f) return -1;
  std::strcpy(out, f->formula);
  return 0;
}
