// Form and view builders (see builders.h).
#include "engine/storage/builders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/process.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/platformhelp.h"
#include "qxlib.h"

namespace {

// A name longer than these limits is cut by ToPlatform rather than refused. The create and delete
// paths of a form or view use the same limit, so a cut $TITLE is still found when the note is
// dropped by its full name; change both sides together.
constexpr size_t kViewNameMax = 129;
constexpr size_t kFormNameMax = 256;
constexpr size_t kFieldNameMax = 256;
// Applied to the translated description, after the fallback to the column name, so a 40-byte
// column name used as description keeps its first 32 bytes.
constexpr size_t kDescriptionMax = 32;
// Field formula texts, translated, are compiled from a block of this many bytes.
constexpr size_t kFieldFormulaMax = 3072;
constexpr int32_t kResourceTextSize = 64;

// Field record words.
constexpr uint16_t kFieldSignature = 0xFF8A;
constexpr uint16_t kFieldEditable = 2;
constexpr uint16_t kFieldListFlags = 0x3000;  // ";" shows a list; no input separator
constexpr uint32_t kFontWord = 0x0A000001;
// The bytes BuildFieldRecords writes before the variable tail: five words (10), two four-byte
// formats (8), the font word (4) and seven more words (14), together 36. Adding or removing a word
// there means changing this value too, because the record's length word is computed from it.
constexpr uint16_t kFieldFixedSize = 36;
// Rich-text records of a field's label.
constexpr uint8_t kParagraphSignature = 0x81;
constexpr uint16_t kParagraphDefSignature = 0xFF82;
constexpr uint8_t kParagraphRefSignature = 0x83;
constexpr uint16_t kTextRunSignature = 0xFF85;
constexpr uint8_t kFormInfoSignature = 0x86;
// A column whose type the platform cannot hold.
constexpr QXSTATUS kStatusUnknownType = QXERR_INVALID_ARG;

// Views.
constexpr size_t kViewItemNameMax = 32;  // column item names, titles and key names
constexpr size_t kSelectionMax = 3072;
constexpr uint16_t kViewItemFlags = 4;
constexpr uint16_t kColumnSignature = 0x4356;
constexpr uint16_t kExtensionSignature = 0x4357;
constexpr uint16_t kSecondHeaderMark = 0x2BAD;
constexpr uint16_t kViewListFlags = 0x2000;
// The grouping value contains the key bit, and the descending bit is added to either one. A
// descending grouping column therefore gets 0x03 | 0x04 = 0x07, a plain ascending one 0x01.
constexpr uint8_t kSortKey = 0x01, kSortGrouping = 0x03, kSortDescending = 0x04;
constexpr uint8_t kGroupingCollation = 7;
constexpr uint16_t kUniqueKeys = 2;
// Serves as name and formula at once: ColumnFormula falls back to the column's name when there is
// no formula text, so this name compiles as the function.
constexpr const char* kDefaultColumn = "@Created";
// Collection reads: the next entry in collection order, and going on from the last one read.
constexpr uint16_t kNavigateReturn = 0x0005;
constexpr uint16_t kNavigateOnward = 0x0205;

// The formulas of the implicit columns, which no item holds.
const struct {
  const char* name;
  const char* formula;
} kImplicitFormulas[] = {
    {"NoteID", "@NoteID"},
    {"NoteUNID", "@Text(@DocumentUniqueID)"},
    {"NoteRefUNID", "@Text($Ref)"},
    {"NoteModified", "@Modified"},
    {"NoteCreated", "@Created"},
    {"NoteForm", "Form"},
    {"NoteFormType",
     "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
     "\"Response to document\"); \"Document\")"},
    {"NoteFile", "@Attachments"},
    {"NoteConflict", "@If(@IsAvailable($Conflict); \"1\"; \"\")"},
    {"NoteAccessed", "@Accessed"},
};

// The context and the return values here carry 16-bit statuses, so the bits outside the mask are
// dropped before a status is stored or passed on.
uint16_t Masked(QXSTATUS status) { return static_cast<uint16_t>(status & QX_STATUS_MASK); }

void Put8(std::string* out, uint8_t v) { out->push_back(static_cast<char>(v)); }
// Low byte first, whatever the byte order of the host, so 0xFF8A is written as 8A FF. The records
// are built this way byte by byte and never copied from structs, which keeps compiler padding out
// of them.
void Put16(std::string* out, uint16_t v) {
  Put8(out, static_cast<uint8_t>(v & 0xFF));
  Put8(out, static_cast<uint8_t>(v >> 8));
}
// Low word first, so 0x0A000001 is written as 01 00 00 0A.
void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xFFFF));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

// The first max bytes of a host text in platform characters (the translation keeps lengths).
std::string ToPlatform(const char* text, size_t max) {
  if (!text) return std::string();
  // The translation call takes 16-bit lengths, so max has to stay below 65536. A longer text is
  // cut here without any sign to the caller; callers for which a cut is harmful compare the size
  // beforehand.
  size_t n = std::min(std::strlen(text), max);
  std::string out(n, '\0');
  uint16_t length = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, text,
                                    static_cast<uint16_t>(n), &out[0], static_cast<uint16_t>(n));
  // The returned length is capped at n, so the result can shrink to what was translated but can
  // never grow past the text that was passed in.
  out.resize(std::min<size_t>(length, n));
  return out;
}

std::string Resource(uint16_t id) {
  // Starts as an empty string, so a load that writes nothing yields an empty text instead of stack
  // garbage.
  char text[kResourceTextSize] = "";
  LoadResourceString(SqlcoreModule(), id, text, sizeof text);
  return text;
}

bool IsText(uint16_t type) {
  // ODBC numbers some types below zero (SQL_LONGVARCHAR is -1), while the slot holds the type
  // unsigned. Without the cast 0xFFFF would be compared as 65535 and long text would not count as
  // text.
  int16_t t = static_cast<int16_t>(type);
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR;
}
bool IsTime(uint16_t type) { return type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP; }

bool HasText(const char* text) { return text && text[0]; }

// A field formula: the host text translated and compiled without a name, its compiled bytes in
// *compiled. A text longer than the compile block is refused rather than cut, since a cut
// formula means something else.
QXSTATUS CompileFieldFormula(const std::string& hostText, std::string* compiled) {
  // Cleared first, so on each error path the caller is left with an empty formula and not with
  // bytes of an earlier compile.
  compiled->clear();
  if (hostText.size() > kFieldFormulaMax) return QXERR_FORMULA_TOO_LONG;
  std::string text = ToPlatform(hostText.c_str(), kFieldFormulaMax);
  QXHANDLE formula = 0;
  uint16_t length = 0;
  QXSTATUS status = QxFormulaCompile(nullptr, 0, text.data(), static_cast<uint16_t>(text.size()),
                                     &formula, &length, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
  if (status != QX_NOERROR) return Masked(status);
  const void* bytes = QxMemLock(formula);
  // The bytes are copied out while the block is locked, because the block is freed right below.
  // The status for a failed lock is returned only after that, so the compiled block is not leaked
  // on that path.
  if (bytes) compiled->assign(static_cast<const char*>(bytes), length);
  QxMemUnlock(formula);
  QxMemFree(formula);
  return bytes ? QX_NOERROR : QXERR_INVALID_HANDLE;
}

// The three compiled field formulas of a column: default, input translation, validation.
QXSTATUS CompileFieldFormulas(const ColumnSlot* column, std::string compiled[3]) {
  // The default is stored as a plain value and has to become a formula that yields it. Text is put
  // in quotes, so abc compiles as "abc" and not as a reference to a field named abc; dates and
  // times are first rewritten by LocalizeDateTimeText; a number such as 5 is already a formula.
  if (HasText(column->defaultFormula)) {
    std::string text;
    if (IsText(column->sqlType)) {
      text = std::string("\"") + column->defaultFormula + "\"";
    } else if (IsTime(column->sqlType)) {
      char localized[kDateTimeWorkSize];
      LocalizeDateTimeText(column->defaultFormula, column->sqlType, localized);
      text = localized;
    } else {
      text = column->defaultFormula;
    }
    if (QXSTATUS s = CompileFieldFormula(text, &compiled[0])) return s;
  }
  // An absent formula leaves its slot an empty string, which BuildFieldRecords writes as length 0.
  // The slots are fixed: 0 default, 1 input translation, 2 validation.
  if (HasText(column->translationFormula)) {
    if (QXSTATUS s = CompileFieldFormula(std::string("\"") + column->translationFormula + "\"",
                                         &compiled[1]))
      return s;
  }
  if (HasText(column->validationFormula)) {
    // The column name goes into a formula string: a quote or backslash in it is escaped, so
    // the name can neither break the formula nor change it.
    const char* name = column->columnName ? column->columnName : "";
    // Each pass can at most double the text, so the buffers hold two and four times the name plus
    // a terminator: a 3-byte name gets 7 and 13 bytes.
    std::string escaped(2 * std::strlen(name) + 1, '\0'), quoted(4 * std::strlen(name) + 1, '\0');
    EscapeQuoteChar(name, static_cast<uint16_t>(std::strlen(name)), &escaped[0],
                    static_cast<uint16_t>(escaped.size()), '\\');
    // Backslashes go first and quotes second. In the other order the backslashes put in front of
    // quotes would themselves be doubled, and the quotes would end the string again.
    EscapeQuoteChar(escaped.c_str(), static_cast<uint16_t>(std::strlen(escaped.c_str())),
                    &quoted[0], static_cast<uint16_t>(quoted.size()), '"');
    // The name is taken through c_str() because the buffer was sized for the worst case and has
    // zero bytes after the text; appending the whole string would put those into the formula.
    std::string text = Resource(MSG_VALIDATION_OPEN) + column->validationFormula +
                       Resource(MSG_VALIDATION_OUTCOMES) + "\"" +
                       Resource(MSG_VALIDATION_FAILED) + quoted.c_str() + "\"" + ")" + ")";
    if (QXSTATUS s = CompileFieldFormula(text, &compiled[2])) return s;
  }
  return QX_NOERROR;
}

// Records whose signature is a single byte carry their size in one byte after it, while those with
// a 0xFF.. word signature carry a 16-bit size. A new record has to follow the form its signature
// calls for.
std::string ParagraphRecord() {
  std::string r;
  Put8(&r, kParagraphSignature);
  Put8(&r, static_cast<uint8_t>(QxOdsSize(QX_ODS_PARAGRAPH)));
  return r;
}

std::string ParagraphDefinition(uint16_t id) {
  const uint16_t words[] = {kParagraphDefSignature, QxOdsSize(QX_ODS_PARAGRAPH_DEF), id, 3, 0, 0,
                            0, 1440, 0, 1440, 0, 720};
  std::string r;
  for (uint16_t w : words) Put16(&r, w);
  // The twelve words fill 24 bytes. The resize brings the record to the size it declares in its
  // second word, with zeros in whatever follows.
  r.resize(QxOdsSize(QX_ODS_PARAGRAPH_DEF), '\0');
  return r;
}

std::string ParagraphReference(uint16_t id) {
  std::string r;
  Put8(&r, kParagraphRefSignature);
  Put8(&r, static_cast<uint8_t>(QxOdsSize(QX_ODS_PARAGRAPH_REF)));
  Put16(&r, id);
  return r;
}

std::string TextRun(const std::string& text) {
  std::string r;
  Put16(&r, kTextRunSignature);
  // The length covers the record's own header as well as the text, so a run with no text still has
  // a valid, non-zero length.
  Put16(&r, static_cast<uint16_t>(QxOdsSize(QX_ODS_TEXT_RUN) + text.size()));
  Put32(&r, kFontWord);
  return r + text;
}

std::string FormInfoRecord() {
  std::string r(QxOdsSize(QX_ODS_FORM_INFO), '\0');
  r[0] = static_cast<char>(kFormInfoSignature);
  r[1] = static_cast<char>(QxOdsSize(QX_ODS_FORM_INFO));
  r[2] = 1;
  return r;
}

// Finds the design note of that name and class in the data database and deletes it.
int16_t DeleteDesignByName(DatabaseContext* context, const char* name, size_t max,
                           uint16_t noteClass) {
  // max has to be the limit that was used when the note's $TITLE was written, otherwise a long
  // name is cut differently and the lookup misses the note.
  std::string platformName = ToPlatform(name, max);
  uint32_t noteId = 0;
  QXSTATUS status =
      QxDbFindDesignNote(context->dataDatabase, platformName.c_str(), noteClass, &noteId);
  // Runs only after a successful lookup, since noteId is meaningless otherwise. A name that is not
  // found is an error like a failed delete: its status goes into the context and the result is -1.
  if (status == QX_NOERROR) status = QxNoteDelete(context->dataDatabase, noteId, 0);
  if (status != QX_NOERROR) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  return 0;
}

bool IsSorted(const ColumnSlot* column) {
  // Both a blank and a zero mean unsorted, so a zero-initialised slot counts as unsorted without
  // being filled in.
  return column->sortDirection != ' ' && column->sortDirection != 0;
}

// A compiled formula's bytes, or the compile's masked status. name (platform text) is kept
// with the formula; none for a selection.
QXSTATUS CompileViewFormula(const std::string& name, const std::string& text, QXHANDLE* out) {
  *out = 0;
  // Refused before compiling, so the 16-bit length below is not asked to carry an oversized text.
  // On success the block in *out belongs to the caller, who frees it with QxMemFree.
  if (text.size() > QX_FORMULA_TEXT_MAX) return QXERR_FORMULA_TOO_LONG;
  uint16_t length = 0;
  return Masked(QxFormulaCompile(name.empty() ? nullptr : name.data(),
                                 static_cast<uint16_t>(name.size()), text.data(),
                                 static_cast<uint16_t>(text.size()), out, &length, nullptr,
                                 nullptr, nullptr, nullptr, nullptr));
}

std::string BlockBytes(QXHANDLE block) {
  const void* p = QxMemLock(block);
  // The size is read from the block itself and not from the length reported by the compile,
  // because CreateIndexView also calls this on a formula that has grown through merges. The result
  // is a copy, so the caller may free the block at once.
  std::string bytes = p ? std::string(static_cast<const char*>(p), QxFormulaGetSize(p)) : "";
  QxMemUnlock(block);
  return bytes;
}

// The formula text (platform characters) of a view column.
std::string ColumnFormula(const ColumnSlot* column, const std::string& name,
                          uint32_t namesAsFormulas) {
  const char* columnName = column->columnName ? column->columnName : "";
  // The prefix test just saves the table search for ordinary names. A column called Notes passes
  // it, matches no entry and goes on to the rules below. An exact match wins over the column's own
  // formula and over namesAsFormulas.
  if (std::strncmp(columnName, "Note", 4) == 0) {
    for (const auto& implicit : kImplicitFormulas)
      if (std::strcmp(columnName, implicit.name) == 0)
        return ToPlatform(implicit.formula, kSelectionMax);
  }
  // The whole view column text: a cut formula would compute something else.
  if (!namesAsFormulas && HasText(column->viewColumnFormula))
    return ToPlatform(column->viewColumnFormula, QX_FORMULA_TEXT_MAX);
  // The name by itself is a formula that yields the field of that name. It is already in platform
  // characters and must not be translated a second time.
  return name;
}

std::string ColumnFormat(const ColumnSlot* column, const std::string& name,
                         const std::string& compiled) {
  // These zeros are what gets written where SqlTypeToItemType sets nothing: it fills the number
  // format for numeric types, the time format for date and time types, and neither for text.
  uint16_t dataType = 0;
  uint8_t numberFormat[4] = {0, 0, 0, 0}, timeFormat[4] = {0, 0, 0, 0};
  SqlTypeToItemType(column, &dataType, numberFormat, timeFormat, kViewTypeMode);
  uint8_t sort = 0;
  if (IsSorted(column)) {
    // The descending bit is added only inside this branch, so an unsorted column keeps 0 whatever
    // its other slot values are.
    sort = column->creatorByte == kGroupingCollation ? kSortGrouping : kSortKey;
    if (column->sortDirection == kSlotSortDescending) sort |= kSortDescending;
  }
  std::string r;
  Put16(&r, kColumnSignature);
  Put8(&r, sort);
  Put8(&r, 0);
  // Item name and title are the same text, so its length is written twice, followed by the
  // formula's length. CreateIndexView appends name, name and compiled bytes in this order; the
  // lengths are what separates them there, so the two places have to change together.
  Put16(&r, static_cast<uint16_t>(name.size()));
  Put16(&r, static_cast<uint16_t>(name.size()));
  Put16(&r, static_cast<uint16_t>(compiled.size()));
  Put16(&r, 0);
  Put16(&r, 20);
  Put32(&r, kFontWord);
  Put16(&r, 0);
  for (uint8_t b : numberFormat) Put8(&r, b);
  for (uint8_t b : timeFormat) Put8(&r, b);
  Put16(&r, dataType);
  Put16(&r, kViewListFlags);
  return r;
}

std::string SecondHeader() {
  std::string r(QxOdsSize(QX_ODS_VIEW_HEADER2), '\0');
  // These fields come to 22 bytes and overwrite the start of the zero-filled record. The record
  // keeps the platform's size as long as that size is at least 22.
  std::string words;
  Put16(&words, QxOdsSize(QX_ODS_VIEW_HEADER2));
  Put16(&words, 1);
  Put16(&words, 0);
  Put32(&words, 0x0A000101);
  Put32(&words, kFontWord);
  Put32(&words, kFontWord);
  Put16(&words, 0);
  Put16(&words, kSecondHeaderMark);
  r.replace(0, words.size(), words);
  return r;
}

std::string ColumnExtension() {
  std::string r(QxOdsSize(QX_ODS_VIEW_COLUMN_EXT), '\0');
  std::string head;
  Put16(&head, kExtensionSignature);
  Put32(&head, kFontWord);
  r.replace(0, head.size(), head);
  // Written straight into the zero-filled record, so the platform's record size has to be above
  // 24.
  r[24] = 6;
  return r;
}

// The $Collation block: the keys in key-position order.
std::string CollationBlock(uint16_t columnCount, const ColumnSlot* columns, uint16_t keyCount,
                           uint16_t uniqueness) {
  std::string descriptors, names;
  // Key positions count from 1. Searching the columns once per position gives key order whatever
  // the column order: if the first column has position 2 and the second position 1, the second
  // column's descriptor is written first.
  for (uint16_t k = 1; k <= keyCount; ++k) {
    for (uint16_t i = 0; i < columnCount; ++i) {
      const ColumnSlot* c = &columns[i];
      if (!IsSorted(c) || c->position != k) continue;
      std::string name = ToPlatform(c->columnName, kViewItemNameMax);
      Put8(&descriptors, c->sortDirection == kSlotSortAscending ? 0xC0 : 0xC1);
      Put8(&descriptors, 0x66);
      Put8(&descriptors, c->creatorByte);
      // The offset is taken before the name is appended, so it points at this key's own name. For
      // the keys City and Name the pairs of offset and length are 0, 4 and 4, 4.
      Put16(&descriptors, static_cast<uint16_t>(names.size()));
      Put16(&descriptors, static_cast<uint16_t>(name.size()));
      names += name;
    }
  }
  std::string header;
  // The total covers header, descriptors and names, so it can be computed only after the loop.
  // Each descriptor takes 7 bytes.
  Put16(&header, static_cast<uint16_t>(QxOdsSize(QX_ODS_COLLATION_HEADER) + descriptors.size() +
                                        names.size()));
  // This is the count passed in and not the number of descriptors written, so positions 1 to
  // keyCount must each belong to exactly one sorted column.
  Put16(&header, keyCount);
  Put8(&header, uniqueness == kUniqueKeys ? 1 : 0);
  Put8(&header, 'D');
  return header + descriptors + names;
}

// The entries of a view's index, built now: all of them read at once, counted.
int16_t CountViewEntries(DatabaseContext* context, const char* viewName, uint16_t* entryCount) {
  *entryCount = 0;
  DocumentCursor cursor{};
  cursor.viewName = viewName;
  int16_t rc = OpenDocumentCursor(context, viewName, viewName, nullptr, 0, &cursor);
  // 100 is the ODBC code for no data: the view has nothing to read, which is a count of 0 and not
  // a failure.
  if (rc == 100) return 0;
  if (rc != 0) return -1;
  QXCOLLECTIONPOSITION position{};
  position.level = 0;
  // Level 0 with tumbler 1 is the first top-level entry, where the reading starts.
  position.tumbler[0] = 1;
  // One read returns what fits in a buffer; the count goes on until no entry follows, so a
  // large view is counted whole.
  uint32_t total = 0;
  uint16_t signal = 0;
  uint32_t skip = 0;
  QXSTATUS status = QX_NOERROR;
  do {
    QXHANDLE buffer = 0;
    uint32_t returned = 0;
    signal = 0;
    // The first read starts at the position itself with nothing skipped. Later reads move on by
    // one entry, because the position then rests on the last entry already counted. With five
    // entries and room for two in a buffer, the passes return 2, 2 and 1.
    status = QxCollectionRead(cursor.collection, &position, skip ? kNavigateOnward : 0, skip,
                              kNavigateReturn, 0xFFFFFFFFu, QX_READ_NOTE_ID, &buffer, nullptr,
                              nullptr, &returned, &signal);
    // Only the number of entries matters, so the buffer of each pass is released before the next
    // read hands out another one.
    if (buffer) QxMemFree(buffer);
    // Summed in 32 bits and capped when it is stored, so a view of 70000 entries reports 65535 and
    // does not wrap to 4464.
    total += returned;
    skip = 1;
  } while (status == QX_NOERROR && (signal & QX_SIGNAL_MORE));
  // Closed before the read status is examined, so a failed read releases the cursor as well, and
  // the status stored in the context afterwards is that of the read.
  CloseDocumentCursor(context, &cursor);
  if (status != QX_NOERROR) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  *entryCount = static_cast<uint16_t>(std::min<uint32_t>(total, 0xFFFF));
  return 0;
}

// The selection of a form's view: its notes ("SELECT Form = " and the name as a formula string,
// its backslashes and then its double quotes escaped, so that no name can end the string),
// with " & " and the extra condition when there is one; without a form the condition, or
// every note. False (stored) when a work copy cannot be had.
bool FormSelection(DatabaseContext* context, const char* formName, const char* condition,
                   std::string* selection) {
  // Null means no form at all. An empty name is not null and selects the notes whose Form is
  // empty.
  if (!formName) {
    *selection = HasText(condition) ? condition : "SELECT @ALL";
    return true;
  }
  size_t length = std::strlen(formName);
  // Sized like the buffers in CompileFieldFormulas, at most doubling per pass. The result stays in
  // host characters; CreateIndexView checks its length and translates it.
  std::string once(2 * length + 1, '\0'), twice(4 * length + 1, '\0');
  if (!EscapeQuoteChar(formName, static_cast<uint16_t>(length), &once[0],
                       static_cast<uint16_t>(once.size()), '\\') ||
      !EscapeQuoteChar(once.c_str(), static_cast<uint16_t>(std::strlen(once.c_str())), &twice[0],
                       static_cast<uint16_t>(twice.size()), '"')) {
    SetPlatformError(context, QXERR_NO_MEMORY);
    return false;
  }
  *selection = std::string("SELECT Form = \"") + twice.c_str() + "\"";
  // For the form Order and the condition Total > 5 the selection reads SELECT Form = "Order" &
  // Total > 5.
  if (HasText(condition)) *selection += std::string(" & ") + condition;
  return true;
}

}  // namespace

// Returns 1 for a known SQL type and 0 for any other, in which case no output is touched. Either
// format pointer may be null. A format that does not belong to the type is left alone, so callers
// zero both beforehand.
int16_t SqlTypeToItemType(const ColumnSlot* column, uint16_t* type, uint8_t* numberFormat,
                          uint8_t* timeFormat, uint16_t mode) {
  // Views number their data types on their own scale (0 number, 1 time, 2 text), while items use
  // the QX_TYPE constants. The mode has to match where the value will be stored.
  const bool view = mode == kViewTypeMode;
  switch (static_cast<int16_t>(column->sqlType)) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: {
      *type = view ? 0 : QX_TYPE_NUMBER;
      // Only the exact decimal types carry their scale: a DECIMAL with scale 2 gives 2, 1, 0, 0,
      // while an INTEGER or DOUBLE gives four zeros.
      const bool fixed = column->sqlType == SQL_NUMERIC || column->sqlType == SQL_DECIMAL;
      if (numberFormat) {
        numberFormat[0] = fixed ? static_cast<uint8_t>(column->scale & 0xFF) : 0;
        numberFormat[1] = fixed ? 1 : 0;
        numberFormat[2] = 0;
        numberFormat[3] = 0;
      }
      return 1;
    }
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      *type = view ? 2 : QX_TYPE_TEXT;
      return 1;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
      *type = view ? 1 : QX_TYPE_TIME;
      if (timeFormat) {
        timeFormat[0] = timeFormat[1] = timeFormat[2] = 0;
        // The ODBC codes for date, time and timestamp are consecutive (9, 10, 11), so the
        // difference gives 0, 1 and 2.
        timeFormat[3] = static_cast<uint8_t>(column->sqlType - SQL_DATE);
      }
      return 1;
    default:
      return 0;
  }
}

// Appends one column's records to the body and advances *bodyLength. Until the final copy nothing
// is written to the body, so after an error or *fitted == false both are unchanged and the caller
// can store the body and call again with an empty one.
QXSTATUS BuildFieldRecords(DatabaseContext* context, const ColumnSlot* column, uint16_t index,
                           uint8_t* body, uint16_t* bodyLength, uint32_t skipFormulas,
                           bool* fitted) {
  *fitted = true;
  uint16_t itemType = 0;
  uint8_t numberFormat[4] = {0, 0, 0, 0}, timeFormat[4] = {0, 0, 0, 0};
  if (!SqlTypeToItemType(column, &itemType, numberFormat, timeFormat, kItemTypeMode))
    return kStatusUnknownType;
  std::string formulas[3];
  // With formulas skipped the three strings stay empty, and the field record simply carries zero
  // lengths for them.
  if (!skipFormulas) {
    if (QXSTATUS s = CompileFieldFormulas(column, formulas)) return s;
  }
  std::string name = ToPlatform(column->columnName, kFieldNameMax);
  // The slot's description is an identifier that needs a connection to be turned into text.
  // Without a connection, or when the text is missing or empty, the column name takes its place.
  const char* described = nullptr;
  if (column->description && context->connection)
    described = GetIdentifierText(context->connection, column->description);
  std::string description =
      HasText(described) ? ToPlatform(described, kFieldNameMax) : name;
  if (description.size() > kDescriptionMax) description.resize(kDescriptionMax);

  // The records go into the body as one group, so that a field never loses its record to a
  // full body: the caller starts a further $Body item instead. Padding is to even offsets of
  // the body: the field record before may have left an odd one.
  std::string group;
  const uint16_t start = *bodyLength;
  auto add = [&group, start](const std::string& record, bool pad) {
    group += record;
    // Parity is judged on the offset in the body, not in the group: with a start of 10 and 13
    // bytes gathered, the end at 23 is odd and one zero byte follows.
    if (pad && ((start + group.size()) & 1)) group.push_back('\0');
  };
  add(ParagraphRecord(), true);
  add(ParagraphDefinition(static_cast<uint16_t>(index + 1)), true);
  add(ParagraphReference(static_cast<uint16_t>(index + 2)), true);
  add(TextRun(std::string()), true);
  add(ParagraphRecord(), true);
  add(ParagraphDefinition(static_cast<uint16_t>(index + 3)), true);
  add(ParagraphReference(static_cast<uint16_t>(index + 4)), true);
  // The name run is the visible label, so it has to come before the field record that is added
  // last.
  add(TextRun(name), true);

  // A column without formulas, with a 4-byte name that also serves as description, gives 36 + 4 +
  // 4 = 44. The check keeps the value within the 16-bit length word.
  size_t length = kFieldFixedSize + formulas[0].size() + formulas[1].size() +
                  formulas[2].size() + name.size() + description.size();
  if (length > 0xFFFF) return QXERR_ITEM_TOO_LARGE;
  std::string field;
  Put16(&field, kFieldSignature);
  Put16(&field, static_cast<uint16_t>(length));
  Put16(&field, kFieldEditable);
  Put16(&field, itemType);
  Put16(&field, kFieldListFlags);
  for (uint8_t b : numberFormat) Put8(&field, b);
  for (uint8_t b : timeFormat) Put8(&field, b);
  Put32(&field, kFontWord);
  // The lengths from here on stand in the same order as the tail appended below: default,
  // translation, validation, name, description. A reader finds each part by adding up the lengths
  // before it, so neither order may change alone.
  Put16(&field, static_cast<uint16_t>(formulas[0].size()));
  Put16(&field, static_cast<uint16_t>(formulas[1].size()));
  Put16(&field, 0);
  Put16(&field, static_cast<uint16_t>(formulas[2].size()));
  Put16(&field, static_cast<uint16_t>(name.size()));
  Put16(&field, static_cast<uint16_t>(description.size()));
  Put16(&field, 0);  // no keyword list
  field += formulas[0] + formulas[1] + formulas[2] + name + description;
  // No padding after the field record; the records of the next column start from whatever offset
  // this one leaves.
  add(field, false);

  // Relies on *bodyLength never exceeding kFormBodyMax, which holds because each append passes
  // this test first.
  if (group.size() > static_cast<size_t>(kFormBodyMax - *bodyLength)) {
    *fitted = false;
    return QX_NOERROR;
  }
  std::memcpy(body + *bodyLength, group.data(), group.size());
  *bodyLength = static_cast<uint16_t>(*bodyLength + group.size());
  return QX_NOERROR;
}

QXSTATUS CreateFormNote(DatabaseContext* context, const char* name, uint16_t columnCount,
                        const ColumnSlot* columns, uint32_t skipFormulas) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return QXERR_INVALID_HANDLE;
  }
  QXHANDLE note = 0;
  QXSTATUS status = QxNoteCreate(context->dataDatabase, &note);
  if (status != QX_NOERROR) return Masked(status);
  // Used on each exit between creating the note and the final close, so the handle is released.
  // QxNoteUpdate comes last but one, so most failures happen before the form has been written.
  auto fail = [note](QXSTATUS s) {
    QxNoteClose(note);
    return Masked(s);
  };
  // $TITLE takes the translated and cut name, which is what the lookup by name uses, while
  // $$ScriptName takes the host text in full.
  std::string title = ToPlatform(name, kFormNameMax);
  const char* hostName = name ? name : "";
  if ((status = QxItemSetText(note, "$TITLE", title.c_str(), QX_TEXT_TO_TERMINATOR)) ||
      (status = QxItemSetText(note, "$Flags", "", 0)) ||
      (status = QxItemSetText(note, "$$ScriptName", hostName, QX_TEXT_TO_TERMINATOR)))
    return fail(status);
  std::string info = FormInfoRecord();
  if ((status = QxItemAppend(note, 0, "$Info", 5, QX_TYPE_RICH_TEXT, info.data(),
                             static_cast<uint32_t>(info.size()))))
    return fail(status);

  std::vector<uint8_t> body(kFormBodyMax);
  uint16_t bodyLength = 0;
  // May run several times for one note: each call adds a further item that is also named $Body,
  // which is how a form with many columns goes beyond the size of a single body.
  auto appendBody = [&]() {
    return QxItemAppend(note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, body.data(), bodyLength);
  };
  for (uint16_t i = 0; i < columnCount; ++i) {
    bool fitted = false;
    status = BuildFieldRecords(context, &columns[i], i, body.data(), &bodyLength, skipFormulas,
                               &fitted);
    if (status == QX_NOERROR && !fitted) {
      // One field's records larger than a whole body cannot be written at all.
      if (bodyLength == 0) return fail(QXERR_ITEM_TOO_LARGE);
      if ((status = appendBody())) return fail(status);
      // The same buffer is filled again from the start, and the column that did not fit is built
      // anew with the same index, its formulas compiled again.
      bodyLength = 0;
      status = BuildFieldRecords(context, &columns[i], i, body.data(), &bodyLength,
                                 skipFormulas, &fitted);
      if (status == QX_NOERROR && !fitted) return fail(QXERR_ITEM_TOO_LARGE);
    }
    if (status != QX_NOERROR) return fail(status);
  }
  // Stores the last, partly filled body. The loop appends only when a column does not fit, so
  // without this call the final columns would be missing.
  if ((status = appendBody())) return fail(status);
  for (uint16_t i = 0; i < columnCount; ++i) {
    const char* column = columns[i].columnName ? columns[i].columnName : "";
    uint16_t length = static_cast<uint16_t>(std::strlen(column));
    // The first name creates the list and later ones extend it, so a form without columns gets no
    // $Fields item.
    status = i == 0 ? QxItemSetTextList(note, "$Fields", column, length, 1)
                    : QxItemAppendTextList(note, "$Fields", column, length, 1);
    if (status != QX_NOERROR) return fail(status);
  }
  // The class and the design step come before QxNoteUpdate, since that call is what writes the
  // note to the database.
  uint16_t noteClass = QX_NOTE_CLASS_FORM;
  if ((status = QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass))) return fail(status);
  QxNoteFinishDesign(note);
  if ((status = QxNoteUpdate(note, 0))) return fail(status);
  return Masked(QxNoteClose(note));
}

int16_t DeleteFormByName(DatabaseContext* context, const char* name) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  return DeleteDesignByName(context, name, kFormNameMax, QX_NOTE_CLASS_FORM);
}

int16_t DropViewByName(DatabaseContext* context, const char* name) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  // A cursor reading the view must let go of it first.
  if (context->cursorCopy.collection && context->cursorCopy.entryBuffer)
    CloseDocumentCursor(context, &context->cursorCopy);
  // Cut to the limit CreateIndexView uses for $TITLE, so a long view name finds its note.
  return DeleteDesignByName(context, name, kViewNameMax, QX_NOTE_CLASS_VIEW);
}

// Builds the view note item by item and saves it at the end. Returns 0, or -1 with the error in
// the context. *entryCount is set to 0 at once and gets a real count only for a view made with the
// default column.
int16_t CreateIndexView(DatabaseContext* context, const char* viewName, const char* sqlText,
                        const void* dependencies, const char* selection, uint16_t columnCount,
                        const ColumnSlot* columns, uint16_t keyCount, uint16_t uniqueness,
                        uint32_t namesAsFormulas, double updatable, uint16_t* entryCount) {
  if (entryCount) *entryCount = 0;
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  ColumnSlot created{};
  const bool defaultColumn = columnCount == 0;
  if (defaultColumn) {
    created.columnName = kDefaultColumn;
    created.sqlType = static_cast<uint16_t>(SQL_VARCHAR);
    created.sortDirection = ' ';
    // The slot is a local of this function, so the pointer is good until the return. It is marked
    // unsorted and adds no key.
    columns = &created;
    columnCount = 1;
  }
  QXHANDLE note = 0;
  QXHANDLE formula = 0;
  // Frees whatever is still held, judging by non-zero handles. That is why note and formula are
  // set to 0 as soon as they have been released elsewhere: a handle left in place would be
  // released twice.
  auto fail = [&](QXSTATUS status) -> int16_t {
    if (formula) QxMemFree(formula);
    if (note) QxNoteClose(note);
    SetPlatformError(context, Masked(status));
    return -1;
  };
  QXSTATUS status = QxNoteCreate(context->dataDatabase, &note);
  if (status != QX_NOERROR) {
    note = 0;
    return fail(status);
  }
  uint16_t noteClass = QX_NOTE_CLASS_VIEW;
  std::string title = ToPlatform(viewName, kViewNameMax);
  if ((status = QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass)) ||
      (status = QxItemSetText(note, "$TITLE", title.c_str(), QX_TEXT_TO_TERMINATOR)))
    return fail(status);
  // A selection longer than the compile block is refused, not cut.
  if (selection && std::strlen(selection) > kSelectionMax) return fail(QXERR_FORMULA_TOO_LONG);
  if ((status = CompileViewFormula(std::string(), ToPlatform(selection, kSelectionMax),
                                   &formula)))
    return fail(status);

  // Ten bytes, with the column count in the second word. It must equal the number of column
  // formats that follow, which is why the default column is put in place before this point.
  std::string header;
  Put8(&header, 1);  // version 1; flags 0: column formats follow
  Put8(&header, 0);
  Put16(&header, columnCount);
  Put16(&header, 0);
  Put16(&header, 0x000A);
  Put16(&header, 0);
  std::string formats, nameArea;
  for (uint16_t i = 0; i < columnCount; ++i) {
    const ColumnSlot* c = &columns[i];
    std::string name = ToPlatform(c->columnName, kViewItemNameMax);
    QXHANDLE column = 0;
    if ((status = CompileViewFormula(name, ColumnFormula(c, name, namesAsFormulas), &column)))
      return fail(status);
    // The column's own formula is copied before the merge and the free, because the view format
    // stores it separately from the combined formula.
    std::string compiled = BlockBytes(column);
    // The column's name is registered in the selection formula first, then the column is merged
    // into it. The selection block is the one that grows, and the column block is freed whether or
    // not this worked.
    status = QxFormulaSetColumnName(formula, name.data(), static_cast<uint16_t>(name.size()));
    if (status == QX_NOERROR) status = QxFormulaMerge(column, formula);
    QxMemFree(column);
    if (status != QX_NOERROR) return fail(status);
    // Formats and texts are gathered apart because the format needs all the fixed records first
    // and the texts after them, both in column order.
    formats += ColumnFormat(c, name, compiled);
    nameArea += name + name + compiled;
  }
  std::string merged = BlockBytes(formula);
  // The merged bytes are a copy, so the block can go now; zeroing the handle keeps a later fail()
  // from freeing it again.
  QxMemFree(formula);
  formula = 0;
  if ((status = QxItemAppend(note, kViewItemFlags, "$Formula", 8, QX_TYPE_FORMULA, merged.data(),
                             static_cast<uint32_t>(merged.size()))))
    return fail(status);
  // For two columns the item is laid out as header, format 1, format 2, texts 1, texts 2, second
  // header, extension 1, extension 2.
  std::string format = header + formats + nameArea + SecondHeader();
  for (uint16_t i = 0; i < columnCount; ++i) format += ColumnExtension();
  if ((status = QxItemAppend(note, kViewItemFlags, "$ViewFormat", 11, QX_TYPE_VIEW_FORMAT,
                             format.data(), static_cast<uint32_t>(format.size()))))
    return fail(status);
  // A view without keys gets no $Collation item at all, not an empty one.
  if (keyCount > 0) {
    std::string collation = CollationBlock(columnCount, columns, keyCount, uniqueness);
    if ((status = QxItemAppend(note, kViewItemFlags, "$Collation", 10, QX_TYPE_COLLATION,
                               collation.data(), static_cast<uint32_t>(collation.size()))))
      return fail(status);
  }
  if (HasText(sqlText) &&
      (status = QxItemAppend(note, kViewItemFlags, "$SQLVIEWDEF", 11, QX_TYPE_TEXT, sqlText,
                             static_cast<uint32_t>(std::strlen(sqlText)))))
    return fail(status);
  if (dependencies &&
      (status = QxItemAppend(note, kViewItemFlags, "$SQLVIEWDEPENDENCY", 18, QX_TYPE_TEXT_LIST,
                             dependencies, QxTextListSize(dependencies, 0))))
    return fail(status);
  if ((status = QxItemSetNumber(note, "$SQLVIEWUPDATABLE", &updatable)) ||
      (status = QxNoteUpdate(note, 0)))
    return fail(status);
  status = QxNoteClose(note);
  // Cleared before the status is checked: the close has been attempted, so fail() must not try it
  // again.
  note = 0;
  if (status != QX_NOERROR) return fail(status);
  // Counting opens the view by name, so it has to wait until the note is saved and closed. If it
  // fails the result is -1 although the view is already in the database.
  if (defaultColumn) {
    uint16_t count = 0;
    if (CountViewEntries(context, viewName, &count) != 0) return -1;
    if (entryCount) *entryCount = count;
  }
  return 0;
}

int16_t CreateFormView(DatabaseContext* context, const char* viewName, const char* formName,
                       const char* condition, uint16_t columnCount, uint16_t uniqueness,
                       const ColumnSlot* columns) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  std::string selection;
  if (!FormSelection(context, formName, condition, &selection)) return -1;
  // Passes columnCount as the key count too, so each column is a key and the positions have to run
  // from 1 to columnCount. namesAsFormulas is 1: a column shows the field of its name, and its
  // view formula is ignored. With no columns the view gets the default column and no keys.
  return CreateIndexView(context, viewName, nullptr, nullptr, selection.c_str(), columnCount,
                         columns, columnCount, uniqueness, 1, 0.0, nullptr);
}

int16_t CreateFormTable(DatabaseContext* context, const char* name, uint16_t columnCount,
                        const ColumnSlot* columns, uint16_t withView, uint32_t skipFormulas) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  QXSTATUS status = CreateFormNote(context, name, columnCount, columns, skipFormulas);
  if (status != QX_NOERROR) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  // The view takes the form's name and selects that form's notes. The uniqueness value 1 differs
  // from kUniqueKeys, so the keys are not marked unique.
  if (withView && CreateFormView(context, name, name, nullptr, columnCount, 1, columns) != 0) {
    // The view's failure is what the caller reports; the undo of a view that may have been
    // half made must not overwrite it.
    uint16_t viewStatus = context->status;
    DropViewByName(context, name);
    SetPlatformError(context, viewStatus);
    return -1;
  }
  return 0;
}

int16_t CreateFormListView(DatabaseContext* context, const char* viewName, const char* sqlText,
                           TreeNode* tableList, const char* formName, const char* condition,
                           uint16_t columnCount, const ColumnSlot* columns, uint16_t keyCount,
                           double updatable, uint16_t uniqueness) {
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  QXHANDLE list = 0;
  if (QXSTATUS status = QxTextListCreate(&list, 0)) {
    SetPlatformError(context, Masked(status));
    return -1;
  }
  // The parse tree's text is read through the current statement. Without a connection or a
  // statement the dependency list stays empty and the view is still created.
  StatementBlock* statement = context->connection ? context->connection->currentStatement : nullptr;
  if (tableList && statement) {
    // The search starts with null and continues from the node found last. A table referenced twice
    // is passed to the list twice; nothing here filters repeats.
    for (TreeNode* ref = FindNextNodeOfKind(tableList, NK_TABLE_REF, nullptr); ref;
         ref = FindNextNodeOfKind(tableList, NK_TABLE_REF, ref)) {
      const char* table = GetFirstChildText(statement, ref);
      if (!table) continue;
      if (QxTextListAddEntry(list, 0, 0xFFFF, table, static_cast<uint16_t>(std::strlen(table))))
        break;
    }
  }
  std::string selection;
  // Stays -1 when FormSelection fails, which has already put its error in the context, so there is
  // nothing more to store on that path.
  int16_t rc = -1;
  if (FormSelection(context, formName, condition, &selection)) {
    // CreateIndexView reads the list through this pointer, so the lock is held across the whole
    // call. The list is freed here and not there.
    const void* dependencies = QxMemLock(list);
    if (dependencies) {
      // namesAsFormulas is 0, so a column's own view formula is used where it has one. The entry
      // count is not asked for.
      rc = CreateIndexView(context, viewName, sqlText, dependencies, selection.c_str(),
                           columnCount, columns, keyCount, uniqueness, 0, updatable, nullptr);
    } else {
      SetPlatformError(context, QXERR_NO_MEMORY);
    }
    QxMemUnlock(list);
  }
  QxMemFree(list);
  return rc;
}
