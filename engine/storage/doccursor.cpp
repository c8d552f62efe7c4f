// Document cursors (see doccursor.h).
#include "engine/storage/doccursor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/values.h"
#include "engine/storage/fieldmap.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/recordwrite.h"

namespace {

// ODS level at which databases have no full-text index.
constexpr uint16_t kOdsWithoutFullText = 3;

// Statuses the platform gives or the cursor stores itself.
constexpr uint16_t kStatusNoMemory = QXERR_NO_MEMORY;
constexpr uint16_t kStatusKeyNotFound = QXERR_KEY_NOT_FOUND;
constexpr uint16_t kStatusNoFullTextHit = QXERR_FT_NO_MATCH;
// A cursor whose entries are not where its counts say, or a keyed read without the plan value
// block its key chain lives in: the caller's fault, stored so the failure has a text.
constexpr uint16_t kStatusCursorState = QXERR_INVALID_ARG;

// Collection reads.
constexpr uint32_t kMaskIds = 0x0001;
constexpr uint32_t kMaskSummary = 0xC0F9;
constexpr uint16_t kNavigateProbe = 0x0001;
constexpr uint16_t kNavigateFirstSkip = 0x000C;
constexpr uint16_t kNavigateFirstReturn = 0x002B;
constexpr uint16_t kNavigateNextSkip = 0x020C;
constexpr uint16_t kNavigateNextReturn = 0x022B;
constexpr uint32_t kReturnAll = 0xFFFFFFFF;
constexpr uint16_t kOpenViewFlags = 2;
constexpr uint16_t kViewClass = 8;
constexpr uint32_t kCategoryBits = 0x80000000u | 0x40000000u;

// Find flags by comparison.
constexpr uint16_t kFindEqual = 0x0000;
constexpr uint16_t kFindGreaterOrEqual = 0x08C0;
constexpr uint16_t kFindGreater = 0x00C0;
constexpr uint16_t kFindLess = 0x0040;
constexpr uint16_t kFindLessOrEqual = 0x0840;

// Key item table: a u16 total length, so a table that needs more cannot position the read.
constexpr uint32_t kKeyTableMax = 0xFFFF;
constexpr uint16_t kItemNumber = QX_TYPE_NUMBER;
constexpr uint16_t kItemTime = QX_TYPE_TIME;
constexpr uint16_t kItemText = QX_TYPE_TEXT;
constexpr uint16_t kItemTextList = QX_TYPE_TEXT_LIST;

// Selection texts: an escaped table name of at most 254 characters, a text of at most 3072
// bytes in a block of 0xC01.
constexpr uint16_t kEscapedNameSize = 255;
constexpr uint16_t kSelectionTextMax = 3072;
constexpr uint16_t kViewNameMax = 256;
constexpr uint32_t kSearchIdGrowth = 500;
constexpr int32_t kFragmentSize = 64;

// Search mode keeps its note ids in an engine block; the other modes in platform blocks.
bool InSearchMode(const DocumentCursor& cursor) {
  return (!cursor.viewName || !cursor.viewName[0]) && !cursor.fullTextFlag;
}
bool InViewMode(const DocumentCursor& cursor) { return cursor.viewName && cursor.viewName[0]; }

uint32_t IdSize() { return QxOdsSize(1); }

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void WriteU16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, sizeof v); }

// ---- Entries of a summary read: id, three words, two u16 (the second the indent level), the
// position (8 + 4 L bytes), the summary (its u16 length counts itself).

constexpr uint32_t kIndentOffset = 18;
constexpr uint32_t kPositionOffset = 20;

const uint8_t* EntrySummary(const uint8_t* entry) {
  return entry + kPositionOffset + 8 + 4 * static_cast<uint32_t>(ReadU16(entry + kPositionOffset));
}
uint8_t* NextSummaryEntry(uint8_t* entry) {
  const uint8_t* summary = EntrySummary(entry);
  return entry + (summary - entry) + ReadU16(summary);
}
uint16_t EntryIndent(const uint8_t* entry) { return ReadU16(entry + kIndentOffset); }

// Entries carry summaries when the view is the table or when a keyed read checks them.
bool SummaryLayout(const DocumentCursor& cursor) {
  return cursor.summaryFlag || cursor.keyComparison;
}

void ClearReadState(DocumentCursor* cursor) {
  cursor->entryBuffer = 0;
  cursor->entryPointer = nullptr;
  cursor->entriesRead = cursor->entryLimit = cursor->entryCount = cursor->entryIndex = 0;
  cursor->readFlags = 0;
  cursor->summaryFlag = 0;
  cursor->clearedWord = 0;
  cursor->keyComparison = 0;
  cursor->keySlot = 0;
  cursor->keyCount = 0;
}

void ClearPosition(QXCOLLECTIONPOSITION* position) { *position = QXCOLLECTIONPOSITION{}; }
void MarkPositionLevel(QXCOLLECTIONPOSITION* position) {
  position->reserved[1] = static_cast<uint8_t>(position->level & 0xFF);
}

void FreeCollectionBuffer(DocumentCursor* cursor) {
  if (!cursor->entryBuffer) return;
  QxMemUnlock(cursor->entryBuffer);
  QxMemFree(cursor->entryBuffer);
  cursor->entryBuffer = 0;
  cursor->entryPointer = nullptr;
}

bool CheckDatabase(DatabaseContext* context) {
  if (context->dataDatabase) return true;
  SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
  return false;
}

std::string Resource(uint16_t id) {
  char text[kFragmentSize] = "";
  LoadResourceString(SqlcoreModule(), id, text, sizeof text);
  return text;
}

// ---- Keys

bool IsTextType(int16_t type) {
  return type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR;
}
bool IsTimeType(int16_t type) {
  return type == SQL_DATE || type == SQL_TIME || type == SQL_TIMESTAMP;
}

// The key slot's text (the value buffer up to its terminator or its size).
std::string SlotText(const ColumnSlot& slot) {
  const char* text = static_cast<const char*>(slot.valueBuffer);
  if (!text) return std::string();
  size_t length = slot.valueBufferSize ? strnlen(text, slot.valueBufferSize) : std::strlen(text);
  return std::string(text, length);
}

bool IsNullEntryValue(const ColumnSlot& slot) {
  const uint8_t* value = static_cast<const uint8_t*>(slot.valueBuffer);
  if (!value) return true;
  int16_t type = static_cast<int16_t>(slot.sqlType);
  if (IsTextType(type) || IsTimeType(type))
    return value[0] == kNullTextFirst && value[1] == kNullTextSecond;
  return value[6] == kNullNumberByte && value[7] == kNullNumberByte;
}

ColumnSlot* NextKeySlot(DatabaseContext* context, const ColumnSlot* slot) {
  if (!context->planValueBlock || slot->nextSlot == kSlotLinkEnd) return nullptr;
  return reinterpret_cast<ColumnSlot*>(static_cast<uint8_t*>(context->planValueBlock) +
                                       slot->nextSlot);
}

ColumnSlot* FirstKeySlot(DatabaseContext* context, const DocumentCursor& cursor) {
  if (!cursor.keyComparison || !context->planValueBlock) return nullptr;
  return reinterpret_cast<ColumnSlot*>(static_cast<uint8_t*>(context->planValueBlock) +
                                       cursor.keySlot);
}

bool IsKeyComparison(uint16_t kind) {
  return kind == NK_EQ || kind == NK_GT || kind == NK_GE || kind == NK_LT || kind == NK_LE;
}

// The engine's text of a time of the kind ("" when it cannot be written).
std::string EngineTimeText(const QXTIME& time, uint16_t kind) {
  char out[kDateTimeTextSize] = "";
  if (FormatDateTime(&time, kind, out) != 0) return std::string();
  return out;
}

// Compares an entry's value (a summary item) with the key slot's value as the engine compares
// the column with the key: false when no order holds (no value, an empty text, a value of
// another kind than the column's type), else *order < 0, 0 or > 0.
bool CompareWithKey(const ColumnSlot& slot, const char* data, uint16_t length, uint16_t type,
                    int* order) {
  int16_t sqlType = static_cast<int16_t>(slot.sqlType);
  if (IsTextType(sqlType)) {
    if (type != kItemText && type != kItemTextList) return false;
    // A list compares as its entries joined with the field's separator.
    char separator[kColumnSeparatorSize];
    std::strcpy(separator, ListSeparatorOfFlags(slot.listFlags));
    std::string text;
    if (type == kItemText) {
      text = PlatformTextToHost(data, length, length);
    } else {
      std::string out(kKeyTableMax + 1, '\0');
      uint16_t n = ConvertItemValueToText(type, data, length, &out[0],
                                          static_cast<uint16_t>(kKeyTableMax), separator);
      text = PlatformTextToHost(out.data(), n, n);
    }
    if (text.empty()) return false;  // the engine reads an empty text as no value
    std::string key = SlotText(slot);
    int c = std::memcmp(text.data(), key.data(), std::min(text.size(), key.size()));
    *order = c != 0 ? c : (text.size() < key.size() ? -1 : text.size() > key.size() ? 1 : 0);
    return true;
  }
  if (IsTimeType(sqlType)) {
    if (type != kItemTime || length < sizeof(QXTIME)) return false;
    QXTIME stored, key;
    std::memcpy(&stored, data, sizeof stored);
    if (ParseDateTimeText(SlotText(slot).c_str(), slot.sqlType, &key) != QX_NOERROR) return false;
    std::string a = EngineTimeText(stored, slot.sqlType), b = EngineTimeText(key, slot.sqlType);
    if (a.empty() || b.empty()) return false;
    *order = a.compare(b);
    return true;
  }
  if (type != kItemNumber || length < sizeof(double)) return false;
  double stored, key;
  std::memcpy(&stored, data, sizeof stored);
  std::memcpy(&key, slot.valueBuffer, sizeof key);
  if (stored != stored || key != key) return false;
  *order = stored < key ? -1 : stored > key ? 1 : 0;
  return true;
}

// Whether the entry's summary values meet every key slot's comparison.
bool EntryMeetsKeys(DatabaseContext* context, const DocumentCursor& cursor,
                    const uint8_t* entry) {
  const uint8_t* summary = EntrySummary(entry);
  uint16_t part = 0;
  for (ColumnSlot* slot = FirstKeySlot(context, cursor); slot && part < cursor.keyCount;
       slot = NextKeySlot(context, slot), ++part) {
    uint16_t kind = IsKeyComparison(slot->comparisonKind) ? slot->comparisonKind
                                                          : cursor.keyComparison;
    std::string name = slot->columnName ? slot->columnName : "";
    QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, name.data(),
                    static_cast<uint16_t>(name.size()), &name[0],
                    static_cast<uint16_t>(name.size()));
    const char* data = nullptr;
    uint16_t length = 0, type = 0;
    if (!QxItemGetTextRef(summary, name.c_str(), &data, &length, &type)) return false;
    int order = 0;
    if (!CompareWithKey(*slot, data, length, type, &order)) return false;
    bool met = kind == NK_EQ   ? order == 0
               : kind == NK_GT ? order > 0
               : kind == NK_GE ? order >= 0
               : kind == NK_LT ? order < 0
                               : order <= 0;
    if (!met) return false;
  }
  return true;
}

// Builds the key item table into *table. False when the platform cannot be given the key as
// the engine means it (a part the platform would take for no value, a table past the u16
// length): the read then starts at the first entry instead of at the key.
bool BuildKeyTable(DatabaseContext* context, ColumnSlot* first, uint16_t keyCount,
                   std::string* table) {
  uint16_t limit = context->connection ? context->connection->settings.maxVarcharLen : 0;
  std::string values;
  std::string descriptors;
  uint16_t parts = 0;
  for (ColumnSlot* slot = first; slot && parts < keyCount; slot = NextKeySlot(context, slot)) {
    int16_t type = static_cast<int16_t>(slot->sqlType);
    std::string value;
    uint8_t word[2];
    if (slot->implicitColumn) return false;
    if (IsTextType(type)) {
      std::string text = SlotText(*slot);
      // An empty text is no value to the platform, which the engine never matches.
      if (text.empty()) return false;
      if (limit && text.size() > limit) return false;  // a cut key would find other entries
      QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, text.data(),
                      static_cast<uint16_t>(std::min<size_t>(text.size(), kKeyTableMax)), &text[0],
                      static_cast<uint16_t>(std::min<size_t>(text.size(), kKeyTableMax)));
      WriteU16(word, kItemText);
      value.assign(reinterpret_cast<char*>(word), 2);
      value += text;
    } else if (IsTimeType(type)) {
      QXTIME time;
      if (ParseDateTimeText(SlotText(*slot).c_str(), slot->sqlType, &time) != QX_NOERROR)
        return false;
      WriteU16(word, kItemTime);
      value.assign(reinterpret_cast<char*>(word), 2);
      value.append(reinterpret_cast<const char*>(&time), QxOdsSize(10));
    } else {
      WriteU16(word, kItemNumber);
      value.assign(reinterpret_cast<char*>(word), 2);
      value.append(static_cast<const char*>(slot->valueBuffer), sizeof(double));
    }
    if (value.size() > kKeyTableMax) return false;
    uint8_t descriptor[4];
    WriteU16(descriptor, 0);
    WriteU16(descriptor + 2, static_cast<uint16_t>(value.size()));
    descriptors.append(reinterpret_cast<char*>(descriptor), 4);
    values += value;
    ++parts;
  }
  size_t total = 4 + descriptors.size() + values.size();
  if (parts == 0 || total > kKeyTableMax) return false;
  uint8_t header[4];
  WriteU16(header, static_cast<uint16_t>(total));
  WriteU16(header + 2, parts);
  table->assign(reinterpret_cast<char*>(header), 4);
  *table += descriptors;
  *table += values;
  return true;
}

// The first read of a view scan: 0 with a buffer of entries, 100, or -1.
int16_t ReadCollectionEntries(DatabaseContext* context, const char* tableName,
                              const char* viewName, DocumentCursor* cursor, uint16_t keyCount,
                              ColumnSlot* firstKey) {
  cursor->summaryFlag = 0;
  cursor->keyComparison = 0;
  cursor->keySlot = 0;
  cursor->keyCount = 0;
  if (tableName && viewName && std::strcmp(tableName, viewName) == 0) cursor->summaryFlag = 1;
  cursor->entryLimit = 0;
  uint32_t returnCount = kReturnAll;
  uint32_t skipCount = 1;
  uint32_t matches = 0;
  bool positioned = false;
  QXCOLLECTIONPOSITION saved{};
  ClearPosition(&cursor->position);
  if (keyCount && firstKey) {
    uint16_t part = 0;
    for (ColumnSlot* slot = firstKey; slot && part < keyCount;
         slot = NextKeySlot(context, slot), ++part)
      if (IsNullEntryValue(*slot)) return 100;  // a NULL key matches no row
    uint16_t comparison = IsKeyComparison(firstKey->comparisonKind) ? firstKey->comparisonKind
                                                                    : static_cast<uint16_t>(NK_EQ);
    cursor->keyComparison = comparison;
    cursor->keyCount = keyCount;
    cursor->keySlot = context->planValueBlock
                          ? static_cast<uint32_t>(reinterpret_cast<uint8_t*>(firstKey) -
                                                  static_cast<uint8_t*>(context->planValueBlock))
                          : 0;
    if (!context->planValueBlock) {
      // Without the plan value block the chain cannot be followed, so nothing could be checked.
      SetPlatformError(context, kStatusCursorState);
      return -1;
    }
    // The find reaches the first candidate only for an equal key or a lower bound of an
    // ascending key; the range the platform's other finds give is left of the read.
    bool findable = comparison == NK_EQ ||
                    ((comparison == NK_GT || comparison == NK_GE) &&
                     firstKey->sortDirection != kSlotSortDescending);
    // The platform compares the parts as one tuple under the first part's comparison: it is
    // given the leading run of equal parts, or the first part alone of a range, and the check
    // takes care of the rest. A list sorts by its elements, not by the joined text the engine
    // compares, so a list field's key cannot position the read.
    uint16_t findParts = 0;
    for (ColumnSlot* slot = firstKey; slot && findParts < keyCount;
         slot = NextKeySlot(context, slot)) {
      if (slot->multiValue) findable = false;
      ++findParts;
      if (comparison != NK_EQ) break;
      ColumnSlot* next = NextKeySlot(context, slot);
      if (next && IsKeyComparison(next->comparisonKind) && next->comparisonKind != NK_EQ) break;
    }
    std::string table;
    if (findable && BuildKeyTable(context, firstKey, findParts, &table)) {
      uint16_t flags = comparison == NK_EQ ? kFindEqual
                       : comparison == NK_GE ? kFindGreaterOrEqual
                       : comparison == NK_GT ? kFindGreater
                       : comparison == NK_LT ? kFindLess
                                             : kFindLessOrEqual;
      QXSTATUS status = QxCollectionFindByKey(cursor->collection, table.data(), flags,
                                              &cursor->position,
                                              comparison == NK_EQ ? &matches : nullptr);
      if (status == kStatusKeyNotFound) return 100;
      if (comparison == NK_EQ) cursor->entryLimit = matches;
      returnCount = comparison == NK_EQ ? 1 : 3;
      skipCount = 0;
      positioned = true;
      saved = cursor->position;
      MarkPositionLevel(&saved);
    }
  }
  FreeCollectionBuffer(cursor);
  QXHANDLE buffer = 0;
  uint32_t returned = 0;
  QXSTATUS status = QxCollectionRead(cursor->collection, &cursor->position, kNavigateFirstSkip,
                                     skipCount, kNavigateFirstReturn, returnCount,
                                     SummaryLayout(*cursor) ? kMaskSummary : kMaskIds, &buffer,
                                     nullptr, nullptr, &returned, &cursor->readFlags);
  if (status != QX_NOERROR) {
    if (buffer) QxMemFree(buffer);
    SetPlatformError(context, status);
    return -1;
  }
  if (!buffer || returned == 0) {
    if (buffer) QxMemFree(buffer);
    return 100;
  }
  cursor->entryBuffer = buffer;
  cursor->entryPointer = static_cast<uint8_t*>(QxMemLock(buffer));
  MarkPositionLevel(&cursor->position);
  cursor->entryCount = returned;
  if (!positioned) {
    cursor->entriesRead = returned;
  } else if (cursor->keyComparison == NK_EQ) {
    cursor->entriesRead = matches;
    if (matches > 1) {
      cursor->readFlags |= kCursorMoreEntries;
      cursor->entryCount = cursor->entriesRead = 1;
    }
  } else {
    cursor->position = saved;
    cursor->entriesRead = returned;
    if (returned > 1) {
      cursor->entryCount = cursor->entriesRead = 1;
      cursor->readFlags |= kCursorMoreEntries;
    }
    cursor->entryLimit = 0;
  }
  return 0;
}

// The next batch after the buffer ran out: 0 with the first entry current, 100 or -1.
int16_t ReadNextBatch(DatabaseContext* context, DocumentCursor* cursor) {
  bool summaryAtTop = cursor->summaryFlag && cursor->level == 0;
  if ((cursor->entryLimit && cursor->entryIndex >= cursor->entryLimit) || !cursor->collection ||
      !(cursor->readFlags & kCursorMoreEntries)) {
    if (summaryAtTop) FreeCollectionBuffer(cursor);
    return 100;
  }
  FreeCollectionBuffer(cursor);
  uint32_t count = cursor->entryLimit ? cursor->entryLimit - cursor->entryCount : kReturnAll;
  QXHANDLE buffer = 0;
  uint32_t returned = 0;
  QXSTATUS status = QxCollectionRead(cursor->collection, &cursor->position, kNavigateNextSkip, 1,
                                     kNavigateNextReturn, count,
                                     SummaryLayout(*cursor) ? kMaskSummary : kMaskIds, &buffer,
                                     nullptr, nullptr, &returned, &cursor->readFlags);
  if (status != QX_NOERROR) {
    if (buffer) QxMemFree(buffer);
    SetPlatformError(context, status);
    return -1;
  }
  if (!buffer || returned == 0) {
    if (buffer) QxMemFree(buffer);
    return 100;
  }
  MarkPositionLevel(&cursor->position);
  cursor->entryBuffer = buffer;
  cursor->entryPointer = static_cast<uint8_t*>(QxMemLock(buffer));
  cursor->entryCount += returned;
  cursor->entryIndex += 1;
  cursor->entriesRead = cursor->entryCount;
  return 0;
}

// Whether a view read as its table skips the entry: another indent level than the scan's, or
// a category entry.
bool SkipsEntry(const DocumentCursor& cursor, const uint8_t* entry, uint16_t level) {
  return cursor.summaryFlag &&
         ((EntryIndent(entry) & 0xFF) != level || (ReadU32(entry) & kCategoryBits));
}

// Steps to the next entry of a level-0 scan (any mode): 0 with it current, 100 or -1.
int16_t StepEntry(DatabaseContext* context, DocumentCursor* cursor) {
  if (!SummaryLayout(*cursor)) {
    if (cursor->entryIndex >= cursor->entryCount) return ReadNextBatch(context, cursor);
    if (!cursor->entryPointer || cursor->entryCount > cursor->entriesRead) {
      SetPlatformError(context, kStatusCursorState);
      return -1;
    }
    cursor->entryPointer += IdSize();
    cursor->entryIndex += 1;
    return 0;
  }
  if (cursor->entryIndex < cursor->entryCount &&
      (!cursor->entryPointer || cursor->entryCount > cursor->entriesRead)) {
    SetPlatformError(context, kStatusCursorState);
    return -1;
  }
  // The scan keeps to the level of the entry it stands on, also past the end of a buffer: the
  // first entry of the next batch is skipped like any other when it is a response.
  uint16_t level = cursor->entryPointer ? EntryIndent(cursor->entryPointer) : 0;
  for (;;) {
    if (cursor->entryIndex >= cursor->entryCount) {
      int16_t result = ReadNextBatch(context, cursor);
      if (result != 0) return result;
    } else {
      cursor->entryPointer = NextSummaryEntry(cursor->entryPointer);
      cursor->entryIndex += 1;
    }
    if (!SkipsEntry(*cursor, cursor->entryPointer, level)) return 0;
  }
}

// Moves on from the current entry while it fails the keys (a keyed read), then delivers it.
int16_t DeliverChecked(DatabaseContext* context, DocumentCursor* cursor, int16_t result,
                       uint32_t* noteId) {
  while (result == 0 && cursor->keyComparison &&
         !EntryMeetsKeys(context, *cursor, cursor->entryPointer))
    result = StepEntry(context, cursor);
  if (result == 0 && noteId) *noteId = ReadU32(cursor->entryPointer);
  return result;
}

// The selection text of a search or full-text scan of the table into a platform block (in
// platform characters, terminated): its handle, or 0 with the failure stored.
QXHANDLE BuildSelectionText(DatabaseContext* context, const char* tableName,
                            const char* condition, bool fullText, uint16_t* length) {
  char escaped[kEscapedNameSize];
  const char* table = tableName ? tableName : "";
  uint16_t tableLength = static_cast<uint16_t>(std::min<size_t>(std::strlen(table), 0xFFFF));
  if (!EscapeFormulaString(table, tableLength, escaped, sizeof escaped)) {
    SetErrorById(context, MSG_CHECK_CONDITION_TOO_LONG);
    return 0;
  }
  std::string form = Resource(fullText ? MSG_FULLTEXT_FORM_PREFIX : MSG_SEARCH_FORM_PREFIX);
  std::string title = Resource(fullText ? MSG_FULLTEXT_TITLE_PREFIX : MSG_SEARCH_TITLE_PREFIX);
  std::string text = form + "\"" + escaped + "\"|" + title + "\"" + escaped + "\"";
  if (condition && condition[0]) {
    std::string conjunction = Resource(MSG_FORMULA_AND);
    text = "(" + text + ")" + conjunction + (fullText ? std::string(condition)
                                                      : "(" + std::string(condition) + ")");
  }
  // A cut selection would select other notes, or fail to compile for a reason no one can see.
  if (text.size() > kSelectionTextMax) {
    SetErrorById(context, MSG_CHECK_CONDITION_TOO_LONG);
    return 0;
  }
  QXHANDLE block = 0;
  QXSTATUS status = QxMemAlloc(kSelectionTextMax + 1, 0, &block);
  char* out = status == QX_NOERROR ? static_cast<char*>(QxMemLock(block)) : nullptr;
  if (!out) {
    if (block) QxMemFree(block);
    SetPlatformError(context, status != QX_NOERROR ? status : kStatusNoMemory);
    return 0;
  }
  *length = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, text.data(),
                            static_cast<uint16_t>(text.size()), out, kSelectionTextMax);
  out[*length] = '\0';
  return block;
}

void FreeTextBlock(QXHANDLE block) {
  QxMemUnlock(block);
  QxMemFree(block);
}

struct SearchCollection {
  DocumentCursor* cursor;
  QXHANDLE database;
  const char* tableName;
};

QXSTATUS SearchCollectIds(void* context, const QXMATCHRECORD* match, const void*) {
  auto* search = static_cast<SearchCollection*>(context);
  DocumentCursor* cursor = search->cursor;
  if (!(match->matchFlags & QX_SEARCH_MATCH)) return QX_NOERROR;
  uint32_t capacity = GetMemHandleSize(cursor->entryBuffer) / IdSize();
  if (cursor->entryCount >= capacity) {
    UnlockMemHandle(cursor->entryBuffer);
    MemHandle grown = ReallocMemHandle(cursor->entryBuffer,
                                       (capacity + kSearchIdGrowth) * IdSize(),
                                       kMemFlagsMovableZeroed);
    if (!grown) {
      cursor->entryPointer = static_cast<uint8_t*>(LockMemHandle(cursor->entryBuffer));
      return kStatusNoMemory;
    }
    cursor->entryBuffer = grown;
    cursor->entryPointer = static_cast<uint8_t*>(LockMemHandle(grown));
    if (!cursor->entryPointer) return kStatusNoMemory;
  }
  uint32_t id = match->noteId;
  std::memcpy(cursor->entryPointer + cursor->entryCount * IdSize(), &id, sizeof id);
  cursor->entriesRead += 1;
  cursor->entryLimit += 1;
  cursor->entryCount += 1;
  return QX_NOERROR;
}

void ClearForSearch(DocumentCursor* cursor) {
  cursor->viewName = nullptr;
  cursor->viewNoteId = 0;
  cursor->collection = 0;
  ClearReadState(cursor);
}

int16_t OpenBySearch(DatabaseContext* context, const char* tableName, const char* condition,
                     DocumentCursor* cursor) {
  ClearForSearch(cursor);
  uint16_t length = 0;
  QXHANDLE textBlock = BuildSelectionText(context, tableName, condition, false, &length);
  if (!textBlock) return -1;
  char* text = static_cast<char*>(QxMemLock(textBlock));
  QxMemUnlock(textBlock);
  cursor->entryBuffer = AllocMemHandle(kMemFlagsMovableZeroed, kSearchIdGrowth * IdSize());
  cursor->entryPointer =
      cursor->entryBuffer ? static_cast<uint8_t*>(LockMemHandle(cursor->entryBuffer)) : nullptr;
  if (!cursor->entryPointer) {
    FreeMemHandle(cursor->entryBuffer);
    ClearReadState(cursor);
    FreeTextBlock(textBlock);
    SetPlatformError(context, kStatusNoMemory);
    return -1;
  }
  length = SplitFormulaLines(text, length);
  QXHANDLE formula = 0;
  QXSTATUS error = 0;
  QXSTATUS status = QxFormulaCompile(nullptr, 0, text, length, &formula, nullptr, &error,
                                     nullptr, nullptr, nullptr, nullptr);
  auto fail = [&](QXSTATUS stored) {
    if (formula) QxMemFree(formula);
    FreeTextBlock(textBlock);
    FreeMemHandle(cursor->entryBuffer);
    ClearReadState(cursor);
    SetPlatformError(context, stored);
    return static_cast<int16_t>(-1);
  };
  if (status != QX_NOERROR) return fail(error ? error : status);
  SearchCollection search{cursor, context->dataDatabase, tableName};
  const void* program = QxMemLock(formula);
  status = QxDbSearch(context->dataDatabase, program, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                      SearchCollectIds, &search, nullptr);
  QxMemUnlock(formula);
  if (status != QX_NOERROR) return fail(status);
  QxMemFree(formula);
  FreeTextBlock(textBlock);
  if (cursor->entryCount == 0) {
    FreeMemHandle(cursor->entryBuffer);
    ClearReadState(cursor);
    return 100;
  }
  return 0;
}

int16_t OpenByFullText(DatabaseContext* context, const char* tableName, const char* condition,
                       DocumentCursor* cursor) {
  ClearForSearch(cursor);
  uint16_t length = 0;
  QXHANDLE textBlock = BuildSelectionText(context, tableName, condition, true, &length);
  if (!textBlock) return -1;
  QXSTATUS status = QxFtOpenSearch(&cursor->fullTextSearch);
  if (status != QX_NOERROR) {
    cursor->fullTextSearch = 0;
    FreeTextBlock(textBlock);
    SetPlatformError(context, status);
    return -1;
  }
  int16_t result =
      RunFullTextQuery(context, static_cast<const char*>(QxMemLock(textBlock)), cursor);
  QxMemUnlock(textBlock);
  FreeTextBlock(textBlock);
  if (result != 0) return result;
  return cursor->entryCount == 0 ? 100 : 0;
}

int16_t OpenByView(DatabaseContext* context, const char* viewName, uint16_t collation,
                   DocumentCursor* cursor) {
  if (cursor->level != 0) return 0;
  ClearReadState(cursor);
  cursor->viewName = viewName;
  char name[kViewNameMax + 1];
  size_t nameLength = std::min<size_t>(std::strlen(viewName), kViewNameMax);
  uint16_t n = QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, viewName,
                               static_cast<uint16_t>(nameLength), name, kViewNameMax);
  name[n] = '\0';
  QXHANDLE design = context->designDatabase ? context->designDatabase : context->dataDatabase;
  QXSTATUS status = QxDbFindDesignNote(design, name, kViewClass, &cursor->viewNoteId);
  if (status != QX_NOERROR) {
    SetPlatformError(context, status);
    return -1;
  }
  QXHANDLE collection = 0;
  status = QxCollectionOpen(design, context->dataDatabase, cursor->viewNoteId, kOpenViewFlags, 0,
                            &collection, nullptr, nullptr, nullptr, nullptr);
  if (status != QX_NOERROR) {
    SetPlatformError(context, status);
    return -1;
  }
  cursor->collection = static_cast<uint16_t>(collection);
  auto fail = [&](QXSTATUS stored) {
    QxCollectionClose(cursor->collection);
    cursor->collection = 0;
    SetPlatformError(context, stored);
    return static_cast<int16_t>(-1);
  };
  if (collation > 0) {
    status = QxCollectionSetCollation(cursor->collection, collation);
    if (status != QX_NOERROR) return fail(status);
  }
  QxCollectionUpdate(cursor->collection);
  ClearPosition(&cursor->position);
  uint32_t skipped = 0;
  status = QxCollectionRead(cursor->collection, &cursor->position, kNavigateProbe, 1, 0, 0,
                            kMaskIds, nullptr, nullptr, &skipped, nullptr, nullptr);
  if (status != QX_NOERROR) return fail(status);
  if (skipped == 0) {
    QxCollectionClose(cursor->collection);
    cursor->collection = 0;
    return 100;
  }
  ClearPosition(&cursor->position);
  return 0;
}

// A step of a response-level cursor from the current entry of the buffer it shares: the next
// entry when it stands at the cursor's level.
int16_t DecodeSummaryEntry(DocumentCursor* cursor, uint32_t* noteId) {
  // Only summary entries carry indent levels: a buffer of bare ids has no responses to tell.
  if (cursor->entryCount == 0 || cursor->entryIndex >= cursor->entryCount ||
      !cursor->entryPointer || !SummaryLayout(*cursor))
    return 100;
  uint8_t* entry = NextSummaryEntry(cursor->entryPointer);
  if ((EntryIndent(entry) & 0xFF) != cursor->level) return 100;
  cursor->entryPointer = entry;
  cursor->entryIndex += 1;
  if (noteId) *noteId = ReadU32(entry);
  return 0;
}

}  // namespace

int16_t CloseDocumentCursor(DatabaseContext* context, DocumentCursor* cursor) {
  if (cursor && cursor->level == 0) {
    // A response-level copy walks its parent's collection and buffer: it releases nothing.
    if (cursor->fullTextFlag && cursor->fullTextSearch) QxFtCloseSearch(cursor->fullTextSearch);
    if (cursor->entryBuffer) {
      if (InSearchMode(*cursor)) {
        FreeMemHandle(cursor->entryBuffer);
      } else {
        QxMemUnlock(cursor->entryBuffer);
        QxMemFree(cursor->entryBuffer);
      }
    }
    if (cursor->collection) QxCollectionClose(cursor->collection);
  }
  if (cursor) *cursor = DocumentCursor{};
  if (context) context->cursorCopy = DocumentCursor{};
  return 0;
}

int16_t RefreshCursorCollection(DatabaseContext*, DocumentCursor* cursor) {
  if (cursor && cursor->collection) QxCollectionUpdate(cursor->collection);
  return 0;
}

const uint8_t* EntrySummaryOf(const uint8_t* entry) { return EntrySummary(entry); }

int16_t HasFullTextIndex(DatabaseContext* context) {
  if (!context) return 0;
  if (!context->dataDatabase) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return 0;
  }
  if (context->connection && context->connection->odsLevel == kOdsWithoutFullText) return 0;
  QXFTINDEXINFO info;
  return QxFtGetIndexInfo(context->dataDatabase, &info) == QX_NOERROR ? 1 : 0;
}

int16_t OpenDocumentCursor(DatabaseContext* context, const char* tableName, const char* viewName,
                           const char* condition, uint16_t collation, DocumentCursor* cursor) {
  if (!context || !cursor) return -1;
  if (!CheckDatabase(context)) return -1;
  if (viewName && viewName[0]) return OpenByView(context, viewName, collation, cursor);
  if (cursor->fullTextFlag) return OpenByFullText(context, tableName, condition, cursor);
  return OpenBySearch(context, tableName, condition, cursor);
}

int16_t FetchCursorEntries(DatabaseContext* context, const char* tableName, const char* viewName,
                           DocumentCursor* cursor, uint16_t keyCount, ColumnSlot* firstKey,
                           uint32_t* noteId, void*) {
  if (!context || !cursor) return -1;
  if (!CheckDatabase(context)) return -1;
  if (!cursor->collection && cursor->entryCount == 0) return 100;
  if (!InViewMode(*cursor)) {
    ClearPosition(&cursor->position);
    if (!cursor->entryBuffer || !cursor->entryPointer) return 100;
    if (cursor->entryIndex > 1) cursor->entryPointer -= (cursor->entryIndex - 1) * IdSize();
    cursor->entryIndex = 1;
    if (noteId) *noteId = ReadU32(cursor->entryPointer);
    return 0;
  }
  if (!cursor->collection) {
    SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
    return -1;
  }
  if (cursor->level > 0) return DecodeSummaryEntry(cursor, noteId);
  ClearPosition(&cursor->position);
  int16_t result = ReadCollectionEntries(context, tableName, viewName, cursor, keyCount, firstKey);
  if (result != 0) return result;
  cursor->entryIndex = 1;
  return DeliverChecked(context, cursor, 0, noteId);
}

int16_t ReadPositionedEntries(DatabaseContext* context, const char*, DocumentCursor* cursor,
                              uint32_t* noteId) {
  if (!context || !cursor) return -1;
  if (!CheckDatabase(context)) return -1;
  // A response level steps one entry at a time while the entries stay at its indent level. It
  // shares its parent's buffer, so it never frees it or reads a batch of its own, whatever the
  // layout.
  if (cursor->level > 0) return DecodeSummaryEntry(cursor, noteId);
  if (!cursor->entryPointer && cursor->entryIndex >= cursor->entryCount && !cursor->collection)
    return 100;
  return DeliverChecked(context, cursor, StepEntry(context, cursor), noteId);
}

int16_t RunFullTextQuery(DatabaseContext* context, const char* query, DocumentCursor* cursor) {
  if (!context || !cursor) return -1;
  if (!CheckDatabase(context)) return -1;
  uint32_t hits = 0;
  QXHANDLE results = 0;
  QXSTATUS status = QxFtSearch(context->dataDatabase, cursor->fullTextSearch, 0, query, 0, 0, 0,
                               &hits, 0, &results);
  if (status == kStatusNoFullTextHit) {
    if (results) QxMemFree(results);
    cursor->entryCount = cursor->entryLimit = cursor->entriesRead = 0;
    return 0;
  }
  if (status != QX_NOERROR) {
    if (results) QxMemFree(results);
    SetPlatformError(context, status);
    return -1;
  }
  uint8_t* block = static_cast<uint8_t*>(QxMemLock(results));
  if (!block) {
    QxMemFree(results);
    SetPlatformError(context, kStatusNoMemory);
    return -1;
  }
  cursor->entryLimit = cursor->entryCount = cursor->entriesRead = hits;
  cursor->entryBuffer = results;
  cursor->entryPointer = block + 8;
  return 0;
}
