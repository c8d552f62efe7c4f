// The row codec: the one format of the rows in a statement's row buffer, shared by the executor
// that writes them and by fetch and the column reads that read them back.
//
// A row is a 32-bit row length (counting its own four bytes) followed by one value per visible
// result column, in column order, with nothing between them:
// - INTEGER, SMALLINT, REAL, FLOAT and DOUBLE: an 8-byte slot holding the value as a double
//   (the reader converts it to the column's type); NULL is a slot whose bytes 6 and 7 are both
//   0xFF. So every number takes the same room whether it has a value or not, and the offset of a
//   column never depends on what an earlier read found.
// - every other type (CHAR, VARCHAR, LONG VARCHAR, DATE, TIME, TIMESTAMP, and NUMERIC and
//   DECIMAL as their decimal text with '.' as the point): a 16-bit byte count, then the bytes
//   without a terminator. A value cut short (at the reader's limit, or at the column's width)
//   carries a terminating zero, counted in the byte count: no whole text holds a zero byte.
//   NULL is the count 2 and the bytes 0 and 1.
//
// A value never takes more than RowValueRoom for its column, so a row never takes more than
// RowRoom: the writer cuts a text to its column's width, and refuses (writes nothing) where a
// value would not fit the room it was given.
#pragma once

#include <cstdint>

struct ResultColumn;
struct RowBufferGroup;

constexpr uint32_t kRowHeaderSize = 4;
constexpr uint32_t kRowNumberSize = 8;
constexpr uint32_t kRowTextCountSize = 2;
// The longest decimal text of a NUMERIC or DECIMAL value (FormatDoubleFull's buffer).
constexpr uint32_t kRowDecimalTextRoom = 64;
// A buffer holds this many rows of the most room, up to kRowBufferCap bytes, and always one.
constexpr uint32_t kRowBufferRows = 25;
constexpr uint32_t kRowBufferCap = 64000;

// One value of a row as it lies in the buffer.
struct ColumnValue {
  const unsigned char* bytes;
  uint32_t length;  // 8 for the number types; the text's byte count for the others
};

// INTEGER, SMALLINT, REAL, FLOAT, DOUBLE: the types that travel as 8-byte doubles.
bool IsRowNumberType(int16_t sqlType);
// The most bytes a value of a column of that type and width takes.
uint32_t RowValueRoom(int16_t sqlType, uint32_t width);
// The most bytes a row of the first count columns of the ResultColumn array takes (column n
// is entry n - 1).
uint32_t RowRoom(const ResultColumn* columns, uint16_t count);
// The buffer size for rows of that room: kRowBufferRows rows, at most kRowBufferCap bytes but
// never less than one row, and 4 bytes of slack.
uint32_t RowBufferSizeFor(uint32_t rowRoom);

// ---- writing

struct RowWriter {
  uint8_t* row;   // the row's first byte
  uint32_t at;    // bytes written from the row's start
  uint32_t room;  // bytes the row may take
};

// Starts a row at row with room bytes to take (the header is written by EndRow).
void BeginRow(RowWriter* writer, uint8_t* row, uint32_t room);
// A number; a double with the NULL form stays NULL.
bool PutRowNumber(RowWriter* writer, double value);
bool PutRowNullNumber(RowWriter* writer);
// A text of length bytes for a column of width bytes: a text longer than width is cut there;
// a cut one (also one the reader cut, cut = true) carries its terminator. NUMERIC and DECIMAL
// texts go through here too.
bool PutRowText(RowWriter* writer, const char* text, uint32_t length, uint32_t width, bool cut);
bool PutRowNullText(RowWriter* writer);
// Writes the row length into the header; answers it.
uint32_t EndRow(RowWriter* writer);

// ---- reading

// The length of the row at row (as its header gives it).
uint32_t RowLength(const uint8_t* row);
// Value number (1-based) of the row, by the SQL types of the first count ResultColumn entries.
// false when the number is out of range or the row's own length does not hold the value.
bool LocateRowValue(const uint8_t* row, const ResultColumn* columns, uint16_t count,
                    uint16_t number, ColumnValue* value);
// A value is NULL (by the column's type class).
bool RowValueIsNull(int16_t sqlType, ColumnValue value);
// A text value was cut short: its last byte is the terminator.
bool RowTextIsCut(ColumnValue value);

// ---- the buffer

// Makes sure the group has a locked buffer of at least size bytes: an existing one that is
// large enough is kept, a smaller one is replaced. false when memory is short (the group is then
// left without a buffer).
bool EnsureRowBuffer(RowBufferGroup* rows, uint32_t size);
// Frees the buffer and its scratch text and clears the group's positions (the write offset, the
// rows, the more-rows mark), the current row back to -1.
void ReleaseRowBuffer(RowBufferGroup* rows);
// The group's scratch text of at least size bytes (zeroed when it is made), kept for the rows
// after: null when memory is short.
char* RowScratchText(RowBufferGroup* rows, uint32_t size);
