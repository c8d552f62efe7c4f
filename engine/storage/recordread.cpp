// Record reading (see recordread.h).
//
// Every value is made in a work text of its own and then stored into the slot's buffer through
// one of three writers (StoreText, StoreNumber, StoreNull), which hold it to the buffer's size
// and the column's limit; nothing else writes a value buffer. A cut is decided on the whole
// value: the conversions keep one byte more than the limit, so a text longer than the limit is
// told from one that fills it exactly.
#include "engine/storage/recordread.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/fieldmap.h"
#include "engine/storage/identpool.h"
#include "engine/storage/noteitems.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "winapi.h"

namespace {

constexpr int16_t kNoRow = 100;
constexpr int16_t kCut = 1;

// Statuses the reader stores itself.
constexpr uint16_t kStatusNoMemory = QXERR_NO_MEMORY;
// A slot chain that ends before its count, or a slot whose buffer cannot hold its value form:
// the caller's fault, stored so that the failure has a text.
constexpr uint16_t kStatusSlotState = QXERR_INVALID_ARG;

// Names and texts of a note, in platform characters.
constexpr size_t kItemNameMax = 256;
constexpr size_t kFormTextSize = 257;  // a Form item holds at most 256 characters
constexpr const char kFormItem[] = "Form";
constexpr const char kParentItem[] = "$REF";
constexpr const char kConflictItem[] = "$Conflict";
constexpr const char kAttachmentsFormula[] = "@Attachments";
constexpr const char kRichTextLineBreak[] = "\r\n";
// Lengths a value can have; a value is at most this long with its type word.
constexpr uint32_t kValueMax = 0xFFFF - 2;
// Where the universal id stands in a $REF value after its type word: behind a u16 count.
constexpr uint32_t kParentUnidOffset = 2;
// The rendering of a text fits on the stack up to this size (the default text limits do).
constexpr size_t kSmallRenderSize = 1024;
// A formula's condition-mode result is not written; this only gives it somewhere to point.
constexpr uint16_t kConditionOutputSize = 16;

bool CheckDatabase(DatabaseContext* context) {
  if (context->dataDatabase) return true;
  SetErrorById(context, MSG_NULL_DATABASE_HANDLE);
  return false;
}

uint16_t ReadU16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- Limits

struct Limits {
  uint32_t text;        // CHAR and VARCHAR values
  uint32_t longText;    // LONG VARCHAR values
  uint32_t maxVarchar;  // the connection's MaxVarcharLen
};

Limits LimitsOf(DatabaseContext* context, StatementBlock* statement) {
  ConnectionBlock* connection = context->connection;
  if (!connection && statement) connection = statement->connection;
  Limits limits{};
  limits.maxVarchar = connection ? connection->settings.maxVarcharLen : 0;
  const StatementOptions* options =
      statement ? &statement->options : connection ? &connection->defaults : nullptr;
  limits.text = options ? options->maxLength : limits.maxVarchar;
  limits.longText = options ? options->maxLongLength
                            : connection ? connection->settings.maxLongVarcharLen : 0;
  limits.text = std::min(limits.text, kValueMax);
  limits.longText = std::min(limits.longText, kValueMax);
  limits.maxVarchar = std::min(limits.maxVarchar, kValueMax);
  return limits;
}

uint32_t TextLimitOf(const Limits& limits, int16_t sqlType) {
  return sqlType == SQL_LONGVARCHAR ? limits.longText : limits.text;
}

// ---- The value writers

// Bytes a slot's buffer needs for the value forms of its type.
uint16_t ValueFormSize(int16_t sqlType) { return IsNumericSqlType(sqlType) ? 8 : 2; }

void StoreNull(void* buffer, uint16_t size, int16_t sqlType) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (!bytes || size < ValueFormSize(sqlType)) return;
  if (IsNumericSqlType(sqlType)) {
    std::memset(bytes, 0, 8);
    bytes[6] = bytes[7] = kNullNumberByte;
  } else {
    bytes[0] = kNullTextFirst;
    bytes[1] = kNullTextSecond;
  }
}

void StoreNumber(void* buffer, uint16_t size, double value) {
  if (buffer && size >= sizeof value) std::memcpy(buffer, &value, sizeof value);
}

// The longest prefix of text within limit bytes that ends on a whole character: a double-byte
// pair that the limit would split is left out with its lead byte.
size_t WholeCharsWithin(const char* text, size_t length, size_t limit) {
  size_t at = 0;
  while (at < length) {
    size_t step = IsDBCSLeadByte(static_cast<BYTE>(text[at])) && at + 1 < length ? 2 : 1;
    if (at + step > limit) break;
    at += step;
  }
  return at;
}

// Stores a host text, cut to limit bytes and to what the buffer holds with its terminator:
// 0, or kCut when the text did not fit whole. An empty text is stored as the bytes 0, 0, so
// it never reads as NULL after a NULL was in the buffer.
int16_t StoreText(void* buffer, uint16_t size, const char* text, size_t length, uint32_t limit) {
  auto* out = static_cast<char*>(buffer);
  if (!out || size < 2) return 0;
  size_t room = std::min<size_t>(limit, size - 1u);
  size_t n = length <= room ? length : WholeCharsWithin(text, length, room);
  std::memcpy(out, text, n);
  out[n] = '\0';
  if (n == 0) out[1] = '\0';
  return n < length ? kCut : 0;
}
int16_t StoreText(void* buffer, uint16_t size, const std::string& text, uint32_t limit) {
  return StoreText(buffer, size, text.data(), text.size(), limit);
}

// ---- Item values

std::string ToHost(std::string text) {
  if (!text.empty())
    QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, text.data(), static_cast<uint16_t>(text.size()),
                    &text[0], static_cast<uint16_t>(text.size()));
  return text;
}

// A column's item name in platform characters, made on the stack: a row read names every
// column once, and a string per column per row is most of what naming it costs. It is
// translated afresh for every row, as the platform's translation may change between reads.
class PlatformName {
 public:
  explicit PlatformName(const char* name)
      : length_(static_cast<uint16_t>(name ? strnlen(name, kItemNameMax) : 0)) {
    if (length_) std::memcpy(text_, name, length_);
    text_[length_] = '\0';
    if (length_) QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, text_, length_, text_, length_);
  }
  PlatformName(const PlatformName&) = delete;
  PlatformName& operator=(const PlatformName&) = delete;
  const char* c_str() const { return text_; }
  uint16_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  uint16_t length_;
  char text_[kItemNameMax + 1];
};

std::string ToPlatformName(const char* name) {
  const PlatformName platform(name);
  return std::string(platform.c_str(), platform.size());
}

// An item name as the readers pass it on: a terminated platform text and its length.
class ItemName {
 public:
  ItemName(const PlatformName& name) : text_(name.c_str()), length_(name.size()) {}
  ItemName(const std::string& name)
      : text_(name.c_str()), length_(static_cast<uint16_t>(name.size())) {}
  ItemName(const char* name) : text_(name), length_(static_cast<uint16_t>(std::strlen(name))) {}
  const char* c_str() const { return text_; }
  uint16_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

 private:
  const char* text_;
  uint16_t length_;
};

// A platform text with its stored line ends (NUL bytes) written as CR LF, kept to at most
// `keep` bytes, in host characters.
std::string HostLines(std::string text, size_t keep) {
  // Most texts hold one line that fits: they are translated where they are.
  if (text.size() <= keep && text.find('\0') == std::string::npos)
    return ToHost(std::move(text));
  std::string out;
  for (char c : text) {
    if (out.size() >= keep) break;
    if (c == '\0')
      out += "\r\n";
    else
      out += c;
  }
  if (out.size() > keep) out.resize(keep);
  return ToHost(std::move(out));
}

bool IsRichText(uint16_t type) { return type == QX_TYPE_RICH_TEXT || type == QX_TYPE_RICH_OBJECT; }

// The first number or time of a single value or of a list (after its list header).
bool FirstFixedValue(const uint8_t* data, uint32_t length, uint16_t type, uint16_t single,
                     void* out) {
  const uint32_t size = 8;
  if (type == single) {
    if (length < size) return false;
    std::memcpy(out, data, size);
    return true;
  }
  uint32_t header = QxOdsSize(QX_ODS_LIST_HEADER);
  if (length < header + size || ReadU16(data) == 0) return false;
  std::memcpy(out, data + header, size);
  return true;
}
bool NumberOf(const uint8_t* data, uint32_t length, uint16_t type, double* value) {
  return (type == QX_TYPE_NUMBER || type == QX_TYPE_NUMBER_LIST) &&
         FirstFixedValue(data, length, type, QX_TYPE_NUMBER, value);
}
bool TimeOf(const uint8_t* data, uint32_t length, uint16_t type, QXTIME* value) {
  return (type == QX_TYPE_TIME || type == QX_TYPE_TIME_LIST) &&
         FirstFixedValue(data, length, type, QX_TYPE_TIME, value);
}

struct ListEntry {
  const char* text;
  uint16_t length;
};

// The entries of a text list value; false when the value does not hold what its counts say.
bool ReadTextList(const uint8_t* data, uint32_t length, std::vector<ListEntry>* entries) {
  entries->clear();
  if (length < 2) return false;
  uint16_t count = ReadU16(data);
  size_t at = 2 + 2 * static_cast<size_t>(count);
  if (at > length) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t n = ReadU16(data + 2 + 2 * i);
    if (at + n > length) return false;
    entries->push_back(ListEntry{reinterpret_cast<const char*>(data + at), n});
    at += n;
  }
  return true;
}

// A stored text as the platform renders it for the reader (special text), kept to at most
// `keep` bytes (at most 0xFFFF), into a buffer of at least keep + 1: *n bytes; false when the
// rendering fails.
bool RenderInto(DatabaseContext* context, const char* text, uint32_t length, size_t keep,
                char* buffer, uint16_t* n) {
  *n = 0;
  return CopyFormulaResult(context, text, static_cast<uint16_t>(std::min(length, kValueMax)),
                           buffer, static_cast<uint16_t>(keep), n) == 0;
}

// The same rendering as a string.
bool RenderText(DatabaseContext* context, const char* text, uint32_t length, size_t keep,
                std::string* out) {
  keep = std::min<size_t>(keep, 0xFFFF);
  // A text of the usual limits is rendered on the stack: no allocation per value.
  char small[kSmallRenderSize];
  std::string large;
  char* buffer = small;
  if (keep + 1 > sizeof small) {
    large.assign(keep + 1, '\0');
    buffer = &large[0];
  }
  uint16_t n = 0;
  if (!RenderInto(context, text, length, keep, buffer, &n)) return false;
  out->assign(buffer, n);
  return true;
}

// A text value into a character column (limit bytes; the rendering keeps `keep`). A text of
// the usual limits is rendered, translated and stored on the stack when it is one line that
// fits (what most are); any other takes the general way through HostLines. Both store the
// same bytes.
int16_t StoreRenderedText(DatabaseContext* context, const char* text, uint32_t length,
                          size_t keep, void* buffer, uint16_t size, int16_t sqlType,
                          uint32_t limit) {
  keep = std::min<size_t>(keep, 0xFFFF);
  std::string rendered;
  if (keep + 1 <= kSmallRenderSize) {
    char small[kSmallRenderSize];
    uint16_t n = 0;
    if (!RenderInto(context, text, length, keep, small, &n)) {
      StoreNull(buffer, size, sqlType);
      return -1;
    }
    if (n <= limit + 1u && !std::memchr(small, '\0', n)) {
      if (n) QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, small, n, small, n);
      return StoreText(buffer, size, small, n, limit);
    }
    rendered.assign(small, n);
  } else if (!RenderText(context, text, length, keep, &rendered)) {
    StoreNull(buffer, size, sqlType);
    return -1;
  }
  return StoreText(buffer, size, HostLines(std::move(rendered), limit + 1u), limit);
}

// A number as the platform writes it, within limit characters: false when it does not fit.
bool NumberText(double value, uint32_t limit, std::string* out) {
  std::string buffer(std::min<uint32_t>(limit, 0xFFFE) + 1, '\0');
  uint16_t n = 0;
  if (QxNumberToText(0, nullptr, value, &buffer[0], static_cast<uint16_t>(buffer.size()), &n) !=
      QX_NOERROR)
    return false;
  *out = ToHost(buffer.substr(0, n));
  return true;
}

// Converts into a character column.
int16_t ToCharColumn(DatabaseContext* context, const Limits& limits, const uint8_t* data,
                     uint16_t type, uint32_t length, void* buffer, uint16_t size,
                     int16_t sqlType, uint16_t listFlags) {
  const uint32_t limit = TextLimitOf(limits, sqlType);
  // One byte beyond what may be kept tells a longer text.
  const size_t keep = std::max<size_t>(limits.maxVarchar, limit) + 1;
  double number;
  QXTIME time;
  if (NumberOf(data, length, type, &number)) {
    std::string text;
    if (!NumberText(number, std::min<uint32_t>(limit, size - 1u), &text)) {
      StoreNull(buffer, size, sqlType);
      return 0;
    }
    return StoreText(buffer, size, text, limit);
  }
  if (TimeOf(data, length, type, &time)) {
    char text[kDateTimeTextSize];
    if (FormatDateTime(&time, static_cast<uint16_t>(sqlType), text) != 0) {
      StoreNull(buffer, size, sqlType);
      return 0;
    }
    return StoreText(buffer, size, text, limit);
  }
  if (type == QX_TYPE_TEXT)
    return StoreRenderedText(context, reinterpret_cast<const char*>(data), length, keep, buffer,
                             size, sqlType, limit);
  std::vector<ListEntry> entries;
  if (type != QX_TYPE_TEXT_LIST || !ReadTextList(data, length, &entries)) {
    // Nothing this column can show: no value rather than whatever the buffer held before.
    StoreNull(buffer, size, sqlType);
    return 0;
  }
  // The entries joined by the field's separator. A further entry is taken while the text and
  // the longest separator stay below the limit; an entry left out is a cut.
  const std::string separator = ListSeparatorOfFlags(listFlags);
  std::string joined;
  bool cut = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && joined.size() + 4 >= limit) {
      cut = true;
      break;
    }
    std::string entry;
    if (!RenderText(context, entries[i].text, entries[i].length, keep, &entry)) {
      StoreNull(buffer, size, sqlType);
      return -1;
    }
    if (i > 0) joined += separator;
    joined += HostLines(std::move(entry), limit + 1u);
    if (joined.size() > limit) break;
  }
  int16_t stored = StoreText(buffer, size, joined, limit);
  return cut ? kCut : stored;
}

// The text a date, time or number column takes from a text value, or a text list's first
// entry, as rendered for the reader ("" for none); false when the rendering fails.
bool FirstTextOf(DatabaseContext* context, const Limits& limits, const uint8_t* data,
                 uint16_t type, uint32_t length, std::string* text) {
  text->clear();
  const char* raw = reinterpret_cast<const char*>(data);
  uint32_t rawLength = length;
  if (type == QX_TYPE_TEXT_LIST) {
    std::vector<ListEntry> entries;
    bool listed = ReadTextList(data, length, &entries) && !entries.empty();
    raw = listed ? entries[0].text : nullptr;
    rawLength = listed ? entries[0].length : 0;
  }
  const size_t keep = std::max<size_t>(limits.maxVarchar, kDateTimeWorkSize) + 1;
  return rawLength == 0 || RenderText(context, raw, rawLength, keep, text);
}

bool IsTextItem(uint16_t type) { return type == QX_TYPE_TEXT || type == QX_TYPE_TEXT_LIST; }

// Converts into a DATE, TIME or TIMESTAMP column: the engine's text of that kind.
int16_t ToDateTimeColumn(DatabaseContext* context, const Limits& limits, const uint8_t* data,
                         uint16_t type, uint32_t length, void* buffer, uint16_t size,
                         int16_t sqlType) {
  const uint16_t kind = static_cast<uint16_t>(sqlType);
  char engine[kDateTimeTextSize] = "";
  bool made = false;
  double number;
  QXTIME time;
  std::string text;
  if (NumberOf(data, length, type, &number)) {
    made = NumberText(number, kDateTimeWorkSize - 1, &text) &&
           NormalizeDateTimeText(text.c_str(), kind, engine);
  } else if (TimeOf(data, length, type, &time)) {
    made = FormatDateTime(&time, kind, engine) == 0;
  } else if (IsTextItem(type)) {
    if (!FirstTextOf(context, limits, data, type, length, &text)) {
      StoreNull(buffer, size, sqlType);
      return -1;
    }
    // The platform's text: the normalizer translates it itself.
    made = !text.empty() && NormalizeDateTimeText(text.c_str(), kind, engine);
  }
  if (!made) {
    StoreNull(buffer, size, sqlType);
    return 0;
  }
  return StoreText(buffer, size, engine, kDateTimeTextSize - 1);
}

// Converts into a number column.
int16_t ToNumberColumn(DatabaseContext* context, const Limits& limits, const uint8_t* data,
                       uint16_t type, uint32_t length, void* buffer, uint16_t size,
                       int16_t sqlType) {
  double number;
  QXTIME time;
  std::string text;
  if (NumberOf(data, length, type, &number)) {
    StoreNumber(buffer, size, number);
    return 0;
  }
  if (TimeOf(data, length, type, &time)) {
    char stamp[kDateTimeTextSize];
    if (FormatDateTime(&time, SQL_TIMESTAMP, stamp) == 0) text = stamp;
  } else if (IsTextItem(type) && !FirstTextOf(context, limits, data, type, length, &text)) {
    StoreNull(buffer, size, sqlType);
    return -1;
  }
  const char* cursor = text.c_str();
  if (text.empty() || QxTextToNumber(0, nullptr, &cursor, static_cast<uint16_t>(text.size()),
                                     &number) != QX_NOERROR) {
    StoreNull(buffer, size, sqlType);
    return 0;
  }
  StoreNumber(buffer, size, number);
  return 0;
}

int16_t ConvertValue(DatabaseContext* context, const Limits& limits, const void* value,
                     uint16_t type, uint32_t length, void* buffer, uint16_t size, int16_t sqlType,
                     uint16_t listFlags) {
  const auto* data = static_cast<const uint8_t*>(value);
  if (!data) length = 0;
  length = std::min(length, kValueMax);
  if (IsCharSqlType(sqlType))
    return ToCharColumn(context, limits, data, type, length, buffer, size, sqlType, listFlags);
  if (IsDateTimeSqlType(sqlType))
    return ToDateTimeColumn(context, limits, data, type, length, buffer, size, sqlType);
  if (IsNumericSqlType(sqlType))
    return ToNumberColumn(context, limits, data, type, length, buffer, size, sqlType);
  StoreNull(buffer, size, sqlType);
  return 0;
}

// ---- Slots

ColumnSlot* NextSlot(DatabaseContext* context, const ColumnSlot* slot) {
  if (slot->nextSlot == kSlotLinkEnd || !context->planValueBlock) return nullptr;
  return reinterpret_cast<ColumnSlot*>(static_cast<uint8_t*>(context->planValueBlock) +
                                       slot->nextSlot);
}

// The count slots of the chain from first, walked in order.
template <class Visit>
void ForEachSlot(DatabaseContext* context, ColumnSlot* first, uint16_t count, Visit visit) {
  ColumnSlot* slot = first;
  for (uint16_t i = 0; i < count && slot; ++i) {
    visit(slot);
    if (i + 1 < count) slot = NextSlot(context, slot);
  }
}

// Checks the count slots of the chain from first. False (stored) when the chain ends early or a
// slot's buffer cannot hold its type's value forms, before any value is written. The read then
// walks the chain again rather than collecting it, which would cost an allocation per row.
bool CheckSlots(DatabaseContext* context, ColumnSlot* first, uint16_t count) {
  ColumnSlot* slot = first;
  for (uint16_t i = 0; i < count; ++i) {
    if (!slot || (slot->valueBuffer &&
                  slot->valueBufferSize < ValueFormSize(static_cast<int16_t>(slot->sqlType)))) {
      SetPlatformError(context, kStatusSlotState);
      return false;
    }
    if (i + 1 < count) slot = NextSlot(context, slot);
  }
  return true;
}

int16_t SqlTypeOf(const ColumnSlot* slot) { return static_cast<int16_t>(slot->sqlType); }

void StoreSlotNull(ColumnSlot* slot) {
  StoreNull(slot->valueBuffer, slot->valueBufferSize, SqlTypeOf(slot));
}
void MarkCut(ColumnSlot* slot, int16_t result) {
  if (result == kCut) slot->slotFlags |= kSlotFlagCut;
}

// ---- Notes

// A note held open for a read; closed at the end of the read, whose result the close may turn
// into a failure, or when the read is left any other way.
class OpenNote {
 public:
  OpenNote() = default;
  ~OpenNote() {
    if (note_) QxNoteClose(note_);
  }
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  QXHANDLE* out() { return &note_; }
  QXHANDLE get() const { return note_; }
  // Opens it by id the first time it is asked for; 0 when that open fails (not retried).
  QXHANDLE OnDemand(DatabaseContext* context, uint32_t noteId) {
    if (!note_ && !tried_) {
      tried_ = true;
      OpenNoteById(context->dataDatabase, noteId, &note_);
    }
    return note_;
  }
  // Closes it: false with the status stored when the close fails.
  bool Close(DatabaseContext* context) {
    if (!note_) return true;
    QXSTATUS status = Masked(QxNoteClose(note_));
    note_ = 0;
    if (status == QX_NOERROR) return true;
    SetPlatformError(context, status);
    return false;
  }

 private:
  QXHANDLE note_ = 0;
  bool tried_ = false;
};

// An item's value block, locked for a scope: its item, type and data after the type word.
class LockedItem {
 public:
  // The first item of the name, or the next one after `previous`.
  LockedItem(QXHANDLE note, ItemName name, QXITEM previous = 0) {
    QXHANDLE block = 0;
    uint32_t length = 0;
    uint16_t nameLength = static_cast<uint16_t>(name.size());
    status_ = Masked(previous ? QxItemInfoNext(note, previous, name.c_str(), nameLength, &item_,
                                               &type_, &block, &length)
                              : QxItemInfo(note, name.c_str(), nameLength, &item_, &type_,
                                           &block, &length));
    if (status_ != QX_NOERROR || length <= 2) return;
    bytes_ = static_cast<const uint8_t*>(QxMemLock(block));
    if (bytes_) {
      block_ = block;
      length_ = length - 2;
    }
  }
  ~LockedItem() {
    if (block_) QxMemUnlock(block_);
  }
  LockedItem(const LockedItem&) = delete;
  LockedItem& operator=(const LockedItem&) = delete;

  bool found() const { return status_ == QX_NOERROR; }
  // Found with a value beyond its type word.
  bool hasValue() const { return bytes_ != nullptr; }
  QXITEM item() const { return item_; }
  uint16_t type() const { return type_; }
  const uint8_t* data() const { return bytes_ ? bytes_ + 2 : nullptr; }
  uint32_t length() const { return length_; }

 private:
  QXSTATUS status_ = 0;
  QXITEM item_ = 0;
  uint16_t type_ = 0;
  QXHANDLE block_ = 0;
  const uint8_t* bytes_ = nullptr;
  uint32_t length_ = 0;
};

// The note's Form item in host characters ("" when it has none).
std::string FormOf(QXHANDLE note) {
  char text[kFormTextSize] = "";
  uint16_t n = QxItemGetText(note, kFormItem, text, sizeof text);
  return PlatformTextToHost(text, n, n);
}

std::string UnidText(const QXUNID& unid) {
  // Words 1, 0, 3, 2, each as eight upper-case hexadecimal digits.
  char text[40];
  std::snprintf(text, sizeof text, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(unid.word[1]), static_cast<unsigned long>(unid.word[0]),
                static_cast<unsigned long>(unid.word[3]), static_cast<unsigned long>(unid.word[2]));
  return text;
}

// The summary part of the cursor copy's current entry; null without one.
const void* CurrentEntrySummary(const DocumentCursor& cursor) {
  return cursor.entryPointer ? EntrySummaryOf(cursor.entryPointer) : nullptr;
}

// A summary item's text (a text, or a list's first entry) in host characters; false when the
// summary has no such item or it holds no text.
bool SummaryText(const void* summary, ItemName name, std::string* text) {
  const char* data = nullptr;
  uint16_t length = 0, type = 0;
  if (!summary || !QxItemGetTextRef(summary, name.c_str(), &data, &length, &type)) return false;
  if (type == QX_TYPE_TEXT) {
    *text = PlatformTextToHost(data, length, length);
  } else if (type == QX_TYPE_TEXT_LIST) {
    std::vector<ListEntry> entries;
    if (!ReadTextList(reinterpret_cast<const uint8_t*>(data), length, &entries) ||
        entries.empty())
      return false;
    *text = PlatformTextToHost(entries[0].text, entries[0].length, entries[0].length);
  } else {
    return false;
  }
  return !text->empty();
}

// ---- Column reads

// The work buffer formula results are evaluated into: room for a number and for one byte more
// than the text limit. Made the first time a formula needs it (most rows have none); a failed
// making is kept, so that the read fails rather than reading the column as NULL.
class WorkBuffer {
 public:
  explicit WorkBuffer(const Limits& limits)
      : size_(static_cast<uint16_t>(std::min<uint32_t>(std::max<uint32_t>(limits.text, 8) + 2,
                                                       0xFFFF))) {}
  ~WorkBuffer() {
    if (!handle_) return;
    UnlockMemHandle(handle_);
    FreeMemHandle(handle_);
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  // Null when the buffer could not be made.
  char* data() {
    if (!data_ && !tried_) {
      tried_ = true;
      handle_ = AllocMemHandle(kMemFlagsMovableZeroed, size_);
      data_ = handle_ ? static_cast<char*>(LockMemHandle(handle_)) : nullptr;
    }
    return data_;
  }
  bool failed() const { return tried_ && !data_; }
  uint16_t size() const { return size_; }

 private:
  uint16_t size_;
  MemHandle handle_ = 0;
  char* data_ = nullptr;
  bool tried_ = false;
};

struct RowRead {
  DatabaseContext* context;
  Limits limits;
  WorkBuffer* work;
};

void ConvertIntoSlot(const RowRead& read, ColumnSlot* slot, uint16_t type, const void* value,
                     uint32_t length) {
  MarkCut(slot, ConvertValue(read.context, read.limits, value, type, length, slot->valueBuffer,
                             slot->valueBufferSize, SqlTypeOf(slot), slot->listFlags));
}

// A rich-text value as host text with CR LF line ends, appended to *text within room bytes; a
// value that does not fit whole is cut on a whole character and marks *cut.
void AppendRichText(uint16_t type, const uint8_t* data, uint32_t length, size_t room,
                    std::string* text, bool* cut) {
  size_t left = room > text->size() ? room - text->size() : 0;
  std::string out(left + 2, '\0');
  uint16_t n = ConvertItemValueToText(type, data, length, &out[0],
                                      static_cast<uint16_t>(left + 2), kRichTextLineBreak);
  out = ToHost(out.substr(0, n));
  if (out.size() > left) {
    *cut = true;
    out.resize(WholeCharsWithin(out.data(), out.size(), left));
  }
  *text += out;
}

// A rich-text column: only character columns take one. With `following`, the further items of
// the same name are appended while room is left, up to one that is absent, fails or holds only
// its type word.
void ReadRichTextColumn(const RowRead& read, ColumnSlot* slot, QXHANDLE note,
                        ItemName name, const LockedItem* first, uint16_t type,
                        const uint8_t* data, uint32_t length, bool following) {
  int16_t sqlType = SqlTypeOf(slot);
  if (!IsCharSqlType(sqlType)) {
    StoreSlotNull(slot);
    return;
  }
  uint32_t limit = TextLimitOf(read.limits, sqlType);
  size_t room = std::min<size_t>(limit, slot->valueBufferSize - 1u);
  std::string text;
  bool cut = false;
  AppendRichText(type, data, length, room, &text, &cut);
  QXITEM previous = first ? first->item() : 0;
  while (following && previous && !cut) {
    LockedItem next(note, name, previous);
    if (!next.hasValue()) break;
    AppendRichText(next.type(), next.data(), next.length(), room, &text, &cut);
    previous = next.item();
  }
  StoreText(slot->valueBuffer, slot->valueBufferSize, text, limit);
  if (cut) slot->slotFlags |= kSlotFlagCut;
}

// A formula evaluated on the note into the column; no formula, no result or an empty one
// gives NULL.
void EvaluateIntoSlot(const RowRead& read, ColumnSlot* slot, QXHANDLE note, const char* formula) {
  uint16_t length = 0, type = 0;
  char* work = formula && *formula && note ? read.work->data() : nullptr;
  if (!work ||
      EvaluateFormulaOnNote(read.context, note, formula, 0, 0, work, read.work->size(), &length,
                            &type) != 0 ||
      type == 0 || length == 0) {
    StoreSlotNull(slot);
    return;
  }
  ConvertIntoSlot(read, slot, type, work, length);
}

// A number or date/time column whose first item of the name is a number or a time (or a list
// of them whose first entry it takes): the platform hands that value over without making the
// item's value block, which is most of what reading an item costs. It is converted as the item
// itself would be. False for any other item, or none: the general read decides then. An empty
// name stands for the note's first item there, so it is left to the general read.
bool ReadFixedColumn(const RowRead& read, ColumnSlot* slot, QXHANDLE note, ItemName name) {
  if (name.empty()) return false;
  const int16_t sqlType = SqlTypeOf(slot);
  if (IsNumericSqlType(sqlType)) {
    // A number into a number column is the number itself, as the conversion would store it.
    double number = 0;
    if (!QxItemGetNumber(note, name.c_str(), &number)) return false;
    StoreNumber(slot->valueBuffer, slot->valueBufferSize, number);
    return true;
  }
  if (!IsDateTimeSqlType(sqlType)) return false;
  QXTIME time{};
  if (!QxItemGetTime(note, name.c_str(), &time)) return false;
  uint8_t value[8];
  static_assert(sizeof time == sizeof value, "a time item holds 8 bytes");
  std::memcpy(value, &time, sizeof value);
  ConvertIntoSlot(read, slot, QX_TYPE_TIME, value, sizeof value);
  return true;
}

// A column whose first item of the name is a plain text (not a list, not rich text): its bytes
// are copied into a buffer of ours rather than handed over in a value block, which costs the
// platform more than the rest of the read. The platform's item description, taken without the
// block, says first what the item is; the text it then copies is the same item's, so the
// conversion sees exactly the bytes the block would hold. An item that is absent or holds only
// its type word is NULL, as the general read has it. False, with nothing stored, for any other
// item and for texts too long for the buffer: the general read decides then. An empty name
// stands for the note's first item there, so it is left to the general read.
bool ReadPlainTextColumn(const RowRead& read, ColumnSlot* slot, QXHANDLE note, ItemName name) {
  if (name.empty()) return false;
  uint16_t type = 0;
  uint32_t length = 0;
  if (Masked(QxItemInfo(note, name.c_str(), name.size(), nullptr, &type, nullptr, &length)) !=
          QX_NOERROR ||
      length <= 2) {
    StoreSlotNull(slot);
    return true;
  }
  const uint32_t textLength = length - 2;
  if (type != QX_TYPE_TEXT || textLength >= kSmallRenderSize) return false;
  char text[kSmallRenderSize];
  if (QxItemGetText(note, name.c_str(), text, static_cast<uint16_t>(textLength + 1)) != textLength)
    return false;
  ConvertIntoSlot(read, slot, QX_TYPE_TEXT, text, textLength);
  return true;
}

// A column read from the note itself: its computed formula, or the item of its name.
void ReadStoredColumn(const RowRead& read, ColumnSlot* slot, QXHANDLE note, ItemName name,
                      bool following) {
  if (slot->computedOnRead) {
    EvaluateIntoSlot(read, slot, note, slot->defaultFormula);
    return;
  }
  if (ReadFixedColumn(read, slot, note, name)) return;
  if (ReadPlainTextColumn(read, slot, note, name)) return;
  LockedItem item(note, name);
  if (!item.hasValue()) {
    StoreSlotNull(slot);
    return;
  }
  if (IsRichText(item.type()))
    ReadRichTextColumn(read, slot, note, name, &item, item.type(), item.data(), item.length(),
                       following);
  else
    ConvertIntoSlot(read, slot, item.type(), item.data(), item.length());
}

// A column of a view read as its table: the entry's summary value, else the view column's
// formula evaluated on the note, opened the first time a column needs it.
void ReadSummaryColumn(const RowRead& read, ColumnSlot* slot, const void* summary,
                       ItemName name, OpenNote* note, uint32_t noteId) {
  const char* data = nullptr;
  uint16_t length = 0, type = 0;
  if (summary && QxItemGetTextRef(summary, name.c_str(), &data, &length, &type) && length > 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    if (IsRichText(type))
      ReadRichTextColumn(read, slot, 0, name, nullptr, type, bytes, length, false);
    else
      ConvertIntoSlot(read, slot, type, bytes, length);
    return;
  }
  EvaluateIntoSlot(read, slot, note->OnDemand(read.context, noteId), slot->viewColumnFormula);
}

// ---- Implicit columns

enum class Implicit {
  kNone,
  kNoteId,
  kNoteRef,
  kNoteFile,
  kNoteForm,
  kNoteFormType,
  kNoteCreated,
  kNoteModified,
  kNoteUnid,
  kNoteRefUnid,
  kNoteConflict,
  kNoteAccessed,
};

constexpr char kImplicitPrefix[] = "Note";

struct ImplicitName {
  const char* name;
  Implicit column;
};
constexpr ImplicitName kImplicitNames[] = {
    {"NoteID", Implicit::kNoteId},           {"NoteRef", Implicit::kNoteRef},
    {"NoteFile", Implicit::kNoteFile},       {"NoteForm", Implicit::kNoteForm},
    {"NoteFormType", Implicit::kNoteFormType}, {"NoteCreated", Implicit::kNoteCreated},
    {"NoteModified", Implicit::kNoteModified}, {"NoteUNID", Implicit::kNoteUnid},
    {"NoteRefUNID", Implicit::kNoteRefUnid}, {"NoteConflict", Implicit::kNoteConflict},
    {"NoteAccessed", Implicit::kNoteAccessed},
};

// The form-type texts, by the form's type 0, 1 and 2.
constexpr const char* kFormTypeTexts[] = {"Document", "Response to document",
                                          "Response to response"};
constexpr const char kConflictMark[] = "1";

Implicit ImplicitOf(const char* name) {
  // Every row asks this of every column: most names fail on their first character.
  if (!name || name[0] != kImplicitPrefix[0] ||
      std::strncmp(name, kImplicitPrefix, sizeof kImplicitPrefix - 1) != 0)
    return Implicit::kNone;
  for (const ImplicitName& n : kImplicitNames)
    if (std::strcmp(name, n.name) == 0) return n.column;
  return Implicit::kNone;
}

// Stores a text value of an implicit column within limit; none stores the text NULL.
void StoreImplicitText(ColumnSlot* slot, const std::string* text, uint32_t limit) {
  if (!text) {
    StoreNull(slot->valueBuffer, slot->valueBufferSize, SQL_VARCHAR);
    return;
  }
  MarkCut(slot, StoreText(slot->valueBuffer, slot->valueBufferSize, *text, limit));
}

void StoreImplicitTime(ColumnSlot* slot, const QXTIME& time) {
  char text[kDateTimeTextSize];
  if (FormatDateTime(&time, SQL_TIMESTAMP, text) != 0) {
    StoreImplicitText(slot, nullptr, 0);
    return;
  }
  std::string value = text;
  StoreImplicitText(slot, &value, kDateTimeTextSize - 1);
}

// The form's type text of the live form table named form; false when there is none.
bool FormTypeText(ConnectionBlock* connection, const std::string& form, std::string* text) {
  if (!connection || form.empty()) return false;
  uint8_t kind = 0, formType = 0;
  uint32_t name = CacheNameId(connection, form.c_str(), kTableNameMax);
  if (FindTableEntry(connection, name, kLookupConnectionIds, &kind, &formType) != 1 ||
      kind != kTableForm || formType >= sizeof kFormTypeTexts / sizeof kFormTypeTexts[0])
    return false;
  *text = kFormTypeTexts[formType];
  return true;
}

// The rest of an open: the platform's completion step when its state query asks for it. A
// failed open, or a failed completion (the note is closed then), leaves *note 0.
QXSTATUS CompleteOpen(QXSTATUS opened, QXHANDLE* note) {
  if (opened != QX_NOERROR) {
    *note = 0;
    return opened;
  }
  uint16_t state = 0, completion = 0;
  if (!QxNoteQueryState(*note, &state, &completion) || !completion) return QX_NOERROR;
  QXSTATUS status = Masked(QxNoteCompleteOpen(*note, 0, 0));
  if (status != QX_NOERROR) {
    QxNoteClose(*note);
    *note = 0;
  }
  return status;
}

}  // namespace

// ---- Opening notes

QXSTATUS OpenNoteById(QXHANDLE database, uint32_t noteId, QXHANDLE* note) {
  *note = 0;
  return CompleteOpen(Masked(QxNoteOpen(database, noteId, 0, note)), note);
}

QXSTATUS OpenNoteByUnid(QXHANDLE database, const QXUNID* unid, QXHANDLE* note,
                        uint32_t* noteId) {
  *note = 0;
  QXSTATUS status = CompleteOpen(Masked(QxNoteOpenByUnid(database, unid, 0, note)), note);
  uint32_t id = 0;
  if (status == QX_NOERROR) status = Masked(QxNoteGetInfo(*note, QX_NOTE_INFO_ID, &id));
  if (status != QX_NOERROR) {
    if (*note) QxNoteClose(*note);
    *note = 0;
    return status;
  }
  if (noteId) *noteId = id;
  return QX_NOERROR;
}

// ---- Values

int16_t ItemValueToColumn(DatabaseContext* context, StatementBlock* statement, const void* value,
                          uint16_t itemType, uint32_t valueLength, void* buffer,
                          uint16_t bufferSize, int16_t sqlType, uint16_t listFlags) {
  if (!CheckDatabase(context)) return -1;
  if (!buffer || bufferSize < ValueFormSize(sqlType)) return -1;
  return ConvertValue(context, LimitsOf(context, statement), value, itemType, valueLength, buffer,
                      bufferSize, sqlType, listFlags);
}

int16_t ImplicitColumnValue(DatabaseContext* context, uint32_t noteId, QXHANDLE note,
                            ColumnSlot* slot, const char* tableName, const void* summary) {
  Implicit column = slot ? ImplicitOf(slot->columnName) : Implicit::kNone;
  if (column == Implicit::kNone || !slot->valueBuffer) return 0;
  if (!CheckDatabase(context)) return 0;
  if (column == Implicit::kNoteId) {
    StoreNumber(slot->valueBuffer, slot->valueBufferSize, static_cast<double>(noteId));
    return 1;
  }
  // A universal id the view's summary holds already, as text.
  if (summary && (column == Implicit::kNoteUnid || column == Implicit::kNoteRefUnid)) {
    std::string text;
    if ((column == Implicit::kNoteRefUnid && SummaryText(summary, kParentItem, &text)) ||
        SummaryText(summary, PlatformName(slot->columnName), &text)) {
      StoreImplicitText(slot, &text, slot->valueBufferSize);
      return 1;
    }
  }
  OpenNote opened;
  if (!note) {
    if (OpenNoteById(context->dataDatabase, noteId, opened.out()) != QX_NOERROR) return 0;
    note = opened.get();
  }
  ConnectionBlock* connection = context->connection;
  const uint32_t textLimit = connection ? connection->settings.maxVarcharLen : kValueMax;
  QXNOTEIDENTITY identity{};
  std::string text;
  switch (column) {
    case Implicit::kNoteRef: {
      uint32_t parent = 0;
      if (QxNoteGetInfo(note, QX_NOTE_INFO_PARENT, &parent) != QX_NOERROR || parent == 0)
        StoreNull(slot->valueBuffer, slot->valueBufferSize, SQL_DOUBLE);
      else
        StoreNumber(slot->valueBuffer, slot->valueBufferSize, static_cast<double>(parent));
      return 1;
    }
    case Implicit::kNoteUnid:
    case Implicit::kNoteCreated:
    case Implicit::kNoteModified: {
      if (QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &identity) != QX_NOERROR) {
        StoreImplicitText(slot, nullptr, 0);
      } else if (column == Implicit::kNoteUnid) {
        text = UnidText(identity.unid);
        StoreImplicitText(slot, &text, slot->valueBufferSize);
      } else {
        // The creation time is the universal id's second half.
        QXTIME created;
        std::memcpy(&created, &identity.unid.word[2], sizeof created);
        StoreImplicitTime(slot, column == Implicit::kNoteCreated ? created : identity.modified);
      }
      return 1;
    }
    case Implicit::kNoteAccessed: {
      QXTIME accessed;
      if (QxNoteGetInfo(note, QX_NOTE_INFO_ACCESSED, &accessed) != QX_NOERROR)
        StoreImplicitText(slot, nullptr, 0);
      else
        StoreImplicitTime(slot, accessed);
      return 1;
    }
    case Implicit::kNoteRefUnid: {
      LockedItem parent(note, kParentItem);
      QXUNID unid;
      if (parent.hasValue() && parent.length() >= kParentUnidOffset + sizeof unid &&
          ReadU16(parent.data()) > 0) {
        std::memcpy(&unid, parent.data() + kParentUnidOffset, sizeof unid);
        text = UnidText(unid);
        StoreImplicitText(slot, &text, slot->valueBufferSize);
      } else {
        StoreImplicitText(slot, nullptr, 0);
      }
      return 1;
    }
    case Implicit::kNoteFile: {
      char result[sizeof(double)];
      uint16_t length = 0, type = 0;
      if (EvaluateFormulaOnNote(context, note, kAttachmentsFormula, 0, 0, result, sizeof result,
                                &length, &type) != 0 ||
          type != kFormulaResultNumber)
        return 0;
      double count;
      std::memcpy(&count, result, sizeof count);
      StoreNumber(slot->valueBuffer, slot->valueBufferSize, count);
      return 1;
    }
    case Implicit::kNoteForm:
    case Implicit::kNoteFormType: {
      // The table name stands in for an empty Form item; it is host text already.
      std::string form = FormOf(note);
      if (form.empty() && tableName) form = tableName;
      bool known = column == Implicit::kNoteForm ? !form.empty()
                                                 : FormTypeText(connection, form, &text);
      if (column == Implicit::kNoteForm) text = form;
      StoreImplicitText(slot, known ? &text : nullptr, textLimit);
      return 1;
    }
    case Implicit::kNoteConflict: {
      LockedItem conflict(note, kConflictItem);
      text = kConflictMark;
      StoreImplicitText(slot, conflict.found() ? &text : nullptr, textLimit);
      return 1;
    }
    default:
      return 0;
  }
}

// ---- The view's selection formula

uint32_t GetViewSelectionFormula(DatabaseContext* context, const char* viewName) {
  if (!CheckDatabase(context)) return kNoSelectionFormula;
  ConnectionBlock* connection = context->connection;
  if (!connection || !viewName || !*viewName) {
    SetPlatformError(context, QXERR_DESIGN_NOT_FOUND);
    return kNoSelectionFormula;
  }
  uint32_t name = CacheNameId(connection, viewName, kTableNameMax);
  // The cursor copy's formula answers only for the view that copy reads: another view's
  // would select other notes.
  DocumentCursor& copy = context->cursorCopy;
  if (copy.selectionFormulaId != 0 && copy.selectionFormulaId != kNoSelectionFormula &&
      copy.viewName && std::strcmp(copy.viewName, viewName) == 0)
    return copy.selectionFormulaId;
  // A view only announced so far is loaded first, so that its ViewEntry is there.
  FindTableEntry(connection, name, kLookupConnectionIds, nullptr, nullptr);
  if (FindViewEntry(connection, name, kLookupConnectionIds) == kViewNotFound) {
    SetPlatformError(context, QXERR_DESIGN_NOT_FOUND);
    return kNoSelectionFormula;
  }
  uint16_t entryIndex = 0;
  {
    CacheWalk walk(connection, {PK_VIEWS});
    entryIndex = walk.pool(PK_VIEWS)->cursor;
    uint32_t cached = walk.at<ViewEntry>(PK_VIEWS, entryIndex)->selectionFormula;
    if (cached != kNameNone) return cached;
  }
  std::string platformName = ToPlatformName(viewName);
  uint32_t designNote = 0;
  QXSTATUS status = Masked(QxDbFindDesignNote(context->dataDatabase, platformName.c_str(),
                                              QX_NOTE_CLASS_VIEW, &designNote));
  OpenNote note;
  if (status == QX_NOERROR) status = OpenNoteById(context->dataDatabase, designNote, note.out());
  std::string text;
  if (status == QX_NOERROR) {
    ItemValue formula(note.get(), "$Formula");
    status = formula.status();
    if (status == QX_NOERROR)
      status = Masked(CompiledFormulaText(formula.data(), formula.length(), 1, &text));
  }
  // A text holding a NUL cannot be kept whole as an identifier; a shorter one would select
  // other notes.
  if (status == QX_NOERROR && (text.empty() || text.find('\0') != std::string::npos))
    status = QXERR_FORMULA_INVALID;
  if (status != QX_NOERROR) {
    SetPlatformError(context, status);
    return kNoSelectionFormula;
  }
  uint32_t id = InternConnectionIdentifier(connection, text.c_str());
  {
    CacheWalk walk(connection, {PK_VIEWS});
    walk.at<ViewEntry>(PK_VIEWS, entryIndex)->selectionFormula = id;
  }
  copy.selectionFormulaId = id;
  return note.Close(context) ? id : kNoSelectionFormula;
}

// ---- Rows

namespace {

// The end of a row read: the note's close, and the failure of a work buffer a formula column
// could not have.
int16_t FinishRead(const RowRead& read, OpenNote* note) {
  const bool closed = note->Close(read.context);
  if (read.work->failed()) {
    SetPlatformError(read.context, kStatusNoMemory);
    return -1;
  }
  return closed ? 0 : -1;
}

// The row of a note opened by id or universal id.
int16_t ReadOpenedNote(const RowRead& read, const char* tableName, uint32_t noteId,
                       ColumnSlot* first, uint16_t columnCount, OpenNote* note) {
  DatabaseContext* context = read.context;
  const bool view = context->cursorCopy.summaryFlag != 0;
  if (!view && tableName && FormOf(note->get()) != tableName)
    return note->Close(context) ? kNoRow : -1;
  if (view) {
    const char* viewName = tableName ? tableName : context->cursorCopy.viewName;
    uint32_t formula = GetViewSelectionFormula(context, viewName);
    const char* text =
        formula == kNoSelectionFormula ? nullptr : GetIdentifierText(context->connection, formula);
    if (!text) {
      if (!context->pending) SetPlatformError(context, QXERR_DESIGN_NOT_FOUND);
      return -1;
    }
    char unused[kConditionOutputSize];
    uint16_t length = 0, type = 0;
    if (EvaluateFormulaOnNote(context, note->get(), text, 0, 1, unused, sizeof unused, &length,
                              &type) != 0)
      return note->Close(context) ? kNoRow : -1;
  }
  ForEachSlot(context, first, columnCount, [&](ColumnSlot* slot) {
    if (!slot->valueBuffer) return;
    slot->slotFlags = 0;
    if (ImplicitOf(slot->columnName) != Implicit::kNone &&
        ImplicitColumnValue(context, noteId, note->get(), slot, tableName, nullptr) == 1)
      return;
    if (!view && tableName)
      ReadStoredColumn(read, slot, note->get(), PlatformName(slot->columnName), false);
    else
      EvaluateIntoSlot(read, slot, note->get(), slot->viewColumnFormula);
  });
  return FinishRead(read, note);
}

// A read of a note named directly: open(note, id) opens it and names its id.
template <class Open>
int16_t ReadNamedNote(DatabaseContext* context, StatementBlock* statement, const char* tableName,
                      uint16_t columnCount, ColumnSlot* first, Open open, uint32_t* noteId) {
  if (!CheckDatabase(context)) return -1;
  if (!CheckSlots(context, first, columnCount)) return -1;
  RowRead read{context, LimitsOf(context, statement), nullptr};
  WorkBuffer work(read.limits);
  read.work = &work;
  OpenNote note;
  uint32_t id = 0;
  QXSTATUS status = open(note.out(), &id);
  if (status != QX_NOERROR) {
    SetPlatformError(context, status);
    return -1;
  }
  if (noteId) *noteId = id;
  return ReadOpenedNote(read, tableName, id, first, columnCount, &note);
}

}  // namespace

int16_t ReadNoteRow(DatabaseContext* context, StatementBlock* statement, const char* tableName,
                    uint32_t noteId, uint16_t columnCount, ColumnSlot* first) {
  if (!CheckDatabase(context)) return -1;
  if (!CheckSlots(context, first, columnCount)) return -1;
  const DocumentCursor& copy = context->cursorCopy;
  const bool summaryMode = copy.level == 0 && copy.summaryFlag;
  const void* summary = summaryMode ? CurrentEntrySummary(copy) : nullptr;
  RowRead read{context, LimitsOf(context, statement), nullptr};
  WorkBuffer work(read.limits);
  read.work = &work;
  OpenNote note;
  if (!summaryMode) {
    QXSTATUS status = OpenNoteById(context->dataDatabase, noteId, note.out());
    if (status != QX_NOERROR) {
      SetPlatformError(context, status);
      return -1;
    }
  }
  ForEachSlot(context, first, columnCount, [&](ColumnSlot* slot) {
    if (!slot->valueBuffer) return;
    slot->slotFlags = 0;
    if (ImplicitOf(slot->columnName) != Implicit::kNone &&
        ImplicitColumnValue(context, noteId, note.get(), slot, tableName, summary) == 1)
      return;
    const PlatformName name(slot->columnName);
    if (summaryMode)
      ReadSummaryColumn(read, slot, summary, name, &note, noteId);
    else
      ReadStoredColumn(read, slot, note.get(), name, true);
  });
  return FinishRead(read, &note);
}

int16_t ReadNoteRowById(DatabaseContext* context, StatementBlock* statement,
                        const char* tableName, uint32_t noteId, uint16_t columnCount,
                        ColumnSlot* first) {
  return ReadNamedNote(
      context, statement, tableName, columnCount, first,
      [&](QXHANDLE* note, uint32_t* id) {
        *id = noteId;
        return OpenNoteById(context->dataDatabase, noteId, note);
      },
      nullptr);
}

int16_t ReadNoteRowByUnid(DatabaseContext* context, StatementBlock* statement,
                          const char* tableName, QXUNID unid, uint16_t columnCount,
                          ColumnSlot* first, uint32_t* noteId) {
  return ReadNamedNote(
      context, statement, tableName, columnCount, first,
      [&](QXHANDLE* note, uint32_t* id) {
        return OpenNoteByUnid(context->dataDatabase, &unid, note, id);
      },
      noteId);
}
