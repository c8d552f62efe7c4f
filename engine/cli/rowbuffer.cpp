// The row codec. See rowbuffer.h.
#include "engine/cli/rowbuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/services/memhandle.h"
#include "engine/services/values.h"

namespace {

// Encodes rows through a RowWriter and decodes them again by walking the values from the first
// column. A row is made by BeginRow, one Put call per column in column order and then EndRow,
// whose stored length is what LocateRowValue checks against. A Put that returns false has written
// nothing and left the position alone. Located values point into the buffer, so they die when
// EnsureRowBuffer replaces it or ReleaseRowBuffer frees it; the scratch text goes with it.
constexpr uint8_t kNullNumberMark = 0xFF;

// Copied bytewise because a count can lie at an odd offset, as after a 3-byte text.
void PutCount(uint8_t* at, uint16_t count) { std::memcpy(at, &count, sizeof count); }

uint16_t GetCount(const uint8_t* at) {
  uint16_t count;
  std::memcpy(&count, at, sizeof count);
  return count;
}

}  // namespace

bool IsRowNumberType(int16_t sqlType) {
  switch (sqlType) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

uint32_t RowValueRoom(int16_t sqlType, uint32_t width) {
  if (IsRowNumberType(sqlType)) return kRowNumberSize;
  // A NULL text takes 4 bytes; a cut text its width and the terminator.
  uint32_t text = sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL ? kRowDecimalTextRoom : width + 1;
  // The floor of 2 is for width 0, where width + 1 is 1 but the NULL bytes need 2. A VARCHAR of
  // width 10 takes 2 + 11 = 13.
  return kRowTextCountSize + std::max<uint32_t>(text, 2);
}

uint32_t RowRoom(const ResultColumn* columns, uint16_t count) {
  uint32_t room = kRowHeaderSize;
  for (uint16_t i = 0; i < count; ++i) room += RowValueRoom(columns[i].sqlType, columns[i].length);
  return room;
}

uint32_t RowBufferSizeFor(uint32_t rowRoom) {
  uint64_t rows = static_cast<uint64_t>(rowRoom) * kRowBufferRows;
  // Rows of 100 bytes give 2500, rows of 3000 give 75000 cut to 64000, and a single row of 70000
  // still gets its 70000; the 4 bytes come on top. The 64-bit product cannot wrap.
  uint64_t size = std::max<uint64_t>(std::min<uint64_t>(rows, kRowBufferCap), rowRoom);
  return static_cast<uint32_t>(size + 4);
}

void BeginRow(RowWriter* writer, uint8_t* row, uint32_t room) {
  writer->row = row;
  writer->at = kRowHeaderSize;
  writer->room = room;
}

bool PutRowNumber(RowWriter* writer, double value) {
  // The first test keeps the unsigned subtraction from wrapping when the room is smaller than what
  // is already taken.
  if (writer->room < writer->at || writer->room - writer->at < kRowNumberSize) return false;
  std::memcpy(writer->row + writer->at, &value, sizeof value);
  writer->at += kRowNumberSize;
  return true;
}

bool PutRowNullNumber(RowWriter* writer) {
  if (writer->room < writer->at || writer->room - writer->at < kRowNumberSize) return false;
  uint8_t* at = writer->row + writer->at;
  std::memset(at, 0, kRowNumberSize);
  at[6] = at[7] = kNullNumberMark;
  writer->at += kRowNumberSize;
  return true;
}

bool PutRowText(RowWriter* writer, const char* text, uint32_t length, uint32_t width, bool cut) {
  // For width 5, "abcdefg" is stored as the count 6, "abcde" and a zero; a text of exactly 5 bytes
  // is whole and gets no zero.
  if (length > width) {
    length = width;
    cut = true;
  }
  uint32_t bytes = length + (cut ? 1 : 0);
  if (bytes > 0xFFFF) return false;
  if (writer->room < writer->at || writer->room - writer->at < kRowTextCountSize + bytes)
    return false;
  uint8_t* at = writer->row + writer->at;
  PutCount(at, static_cast<uint16_t>(bytes));
  if (length) std::memcpy(at + kRowTextCountSize, text, length);
  if (cut) at[kRowTextCountSize + length] = 0;
  writer->at += kRowTextCountSize + bytes;
  return true;
}

bool PutRowNullText(RowWriter* writer) {
  if (writer->room < writer->at || writer->room - writer->at < kRowTextCountSize + 2) return false;
  uint8_t* at = writer->row + writer->at;
  PutCount(at, 2);
  at[2] = 0;
  at[3] = 1;
  writer->at += kRowTextCountSize + 2;
  return true;
}

uint32_t EndRow(RowWriter* writer) {
  std::memcpy(writer->row, &writer->at, sizeof writer->at);
  return writer->at;
}

uint32_t RowLength(const uint8_t* row) {
  uint32_t length;
  std::memcpy(&length, row, sizeof length);
  return length;
}

bool LocateRowValue(const uint8_t* row, const ResultColumn* columns, uint16_t count,
                    uint16_t number, ColumnValue* value) {
  if (!row || number < 1 || number > count) return false;
  const uint32_t rowLength = RowLength(row);
  uint32_t at = kRowHeaderSize;
  // Needs no bound of its own because number lies in 1 to count. With an INTEGER and then the text
  // "abc", the count lies at 4 + 8 = 12, the text at 14, and the row is 17 bytes long. The columns
  // must describe the row as it was written, or the offsets drift.
  for (uint16_t i = 1;; ++i) {
    uint32_t size;
    uint32_t start = at;
    if (IsRowNumberType(columns[i - 1].sqlType)) {
      size = kRowNumberSize;
    } else {
      if (rowLength < at || rowLength - at < kRowTextCountSize) return false;
      size = GetCount(row + at);
      start = at + kRowTextCountSize;
    }
    if (rowLength < start || rowLength - start < size) return false;
    if (i == number) {
      value->bytes = row + start;
      value->length = size;
      return true;
    }
    at = start + size;
  }
}

bool RowValueIsNull(int16_t sqlType, ColumnValue value) {
  if (!value.bytes) return true;
  if (IsRowNumberType(sqlType))
    return value.length >= kRowNumberSize && value.bytes[6] == kNullNumberMark &&
           value.bytes[7] == kNullNumberMark;
  return value.length == 2 && value.bytes[0] == 0 && value.bytes[1] == 1;
}

// For text columns only: the number slot of 0.0 ends in a zero byte too. A NULL text ends in 1, so
// it does not read as cut.
bool RowTextIsCut(ColumnValue value) {
  return value.bytes && value.length > 0 && value.bytes[value.length - 1] == 0;
}

bool EnsureRowBuffer(RowBufferGroup* rows, uint32_t size) {
  if (rows->handle && rows->data && rows->size >= size) return true;
  // Growing drops the rows, the positions and the scratch text; nothing is carried over. A buffer
  // kept by the test above leaves them as they are.
  ReleaseRowBuffer(rows);
  MemHandle handle = AllocMemHandle(0, size);
  if (!handle) return false;
  void* data = LockMemHandle(handle);
  if (!data) {
    FreeMemHandle(handle);
    return false;
  }
  rows->handle = handle;
  rows->data = static_cast<uint8_t*>(data);
  rows->size = size;
  return true;
}

namespace {

void ReleaseScratch(RowBufferGroup* rows) {
  FreeMemHandleVar(&rows->scratch);
  rows->scratchText = nullptr;
  rows->scratchSize = 0;
}

}  // namespace

char* RowScratchText(RowBufferGroup* rows, uint32_t size) {
  // A reused text still holds what an earlier use left in it.
  if (rows->scratchText && rows->scratchSize >= size) return rows->scratchText;
  ReleaseScratch(rows);
  MemHandle handle = AllocMemHandle(kMemFlagsMovableZeroed, size);
  char* text = handle ? static_cast<char*>(LockMemHandle(handle)) : nullptr;
  if (!text) {
    if (handle) FreeMemHandle(handle);
    return nullptr;
  }
  rows->scratch = handle;
  rows->scratchText = text;
  rows->scratchSize = size;
  return text;
}

void ReleaseRowBuffer(RowBufferGroup* rows) {
  ReleaseScratch(rows);
  if (rows->handle) {
    UnlockMemHandle(rows->handle);
    FreeMemHandle(rows->handle);
  }
  rows->handle = 0;
  rows->data = nullptr;
  rows->size = 0;
  rows->writeOffset = 0;
  rows->currentRow = -1;
  rows->rowsInBuffer = 0;
  rows->currentRowOffset = 0;
  rows->moreRows = 0;
}
