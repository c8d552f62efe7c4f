// The row codec: the room a row may take, the values written and read back at their offsets,
// the NULL forms, cut texts, and reads that would pass the row's end.
#include "engine/cli/rowbuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/services/values.h"

namespace {

// The vector holds one element more than the types given, and that last element stays zeroed.
// Callers therefore pass the column count separately and must not take it from columns.size().
std::vector<ResultColumn> Columns(std::initializer_list<std::pair<int16_t, uint16_t>> types) {
  std::vector<ResultColumn> columns(types.size() + 1);  // room for a hidden column
  size_t i = 0;
  for (const auto& t : types) {
    columns[i].sqlType = t.first;
    columns[i].length = t.second;
    ++i;
  }
  return columns;
}

// The copy is needed because a value starts wherever the row puts it: the first number lies at
// offset 4, right after the length word, so reading it through a double pointer could be
// misaligned.
double NumberAt(const ColumnValue& value) {
  double d;
  std::memcpy(&d, value.bytes, sizeof d);
  return d;
}

// Texts take width + 3, as 10 gives 13, with a floor of four that widths 0 and 1 both reach.
// NUMERIC and DECIMAL take 66 at either width tried here.
TEST(RowCodec, RoomCountsEveryNumberAsEightBytesAndEveryTextAsItsWidthWithCountAndTerminator) {
  struct Case {
    int16_t type;
    uint32_t width;
    uint32_t room;
  } cases[] = {
      {SQL_INTEGER, 4, 8},   {SQL_SMALLINT, 2, 8},  {SQL_REAL, 4, 8},
      {SQL_FLOAT, 8, 8},     {SQL_DOUBLE, 8, 8},    {SQL_CHAR, 10, 13},
      {SQL_VARCHAR, 254, 257}, {SQL_LONGVARCHAR, 15360, 15363}, {SQL_DATE, 10, 13},
      {SQL_TIMESTAMP, 19, 22}, {SQL_NUMERIC, 12, 66}, {SQL_DECIMAL, 5, 66},
      // A NULL text takes four bytes whatever the width.
      {SQL_CHAR, 0, 4},      {SQL_CHAR, 1, 4},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RowValueRoom(c.type, c.width), c.room) << c.type << " width " << c.width;
  auto columns = Columns({{SQL_INTEGER, 4}, {SQL_CHAR, 10}, {SQL_DOUBLE, 8}});
  // The leading 4 is the row's own length word, which gives 33 in all.
  EXPECT_EQ(RowRoom(columns.data(), 3), 4u + 8 + 13 + 8);
}

TEST(RowCodec, BufferHoldsTwentyFiveRowsUpToTheCapAndAlwaysOne) {
  // 25 * 100 + 4: the length word is added once to the buffer, not once for each row.
  EXPECT_EQ(RowBufferSizeFor(100), 2504u);
  EXPECT_EQ(RowBufferSizeFor(2560), 64004u);
  EXPECT_EQ(RowBufferSizeFor(65000), 65004u);  // one row wider than the cap still fits
}

TEST(RowCodec, ValuesReadBackAtTheirOwnOffsetsAfterNulls) {
  auto columns = Columns({{SQL_INTEGER, 4}, {SQL_VARCHAR, 20}, {SQL_SMALLINT, 2},
                          {SQL_CHAR, 3}, {SQL_VARCHAR, 8}, {SQL_NUMERIC, 10}});
  // This is the worst case, 4 + 8 + 23 + 8 + 6 + 11 + 66 = 126 bytes; the row written below uses
  // only 42 because texts take their actual length.
  std::vector<uint8_t> buffer(RowRoom(columns.data(), 6));
  RowWriter writer;
  BeginRow(&writer, buffer.data(), static_cast<uint32_t>(buffer.size()));
  // A NULL number still fills eight bytes, so the value after it starts at offset 12. The six
  // values start at 4, 12, 17, 25, 31 and 35.
  ASSERT_TRUE(PutRowNullNumber(&writer));
  ASSERT_TRUE(PutRowText(&writer, "abc", 3, 20, false));
  ASSERT_TRUE(PutRowNumber(&writer, -7.0));
  ASSERT_TRUE(PutRowText(&writer, "wxyz", 4, 3, false));  // wider than its column: cut
  ASSERT_TRUE(PutRowNullText(&writer));
  ASSERT_TRUE(PutRowText(&writer, "12.50", 5, 10, false));
  // 4 + 8 + (2+3) + 8 + (2+3+1) + (2+2) + (2+5)
  EXPECT_EQ(EndRow(&writer), 42u);
  EXPECT_EQ(RowLength(buffer.data()), 42u);

  ColumnValue v;
  // Column numbers start at 1. The column types are needed because a value's offset depends on the
  // form and length of those before it.
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 1, &v));
  EXPECT_TRUE(RowValueIsNull(SQL_INTEGER, v));
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 2, &v));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.bytes), v.length), "abc");
  EXPECT_FALSE(RowTextIsCut(v));
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 3, &v));
  EXPECT_FALSE(RowValueIsNull(SQL_SMALLINT, v));
  EXPECT_EQ(NumberAt(v), -7.0);
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 4, &v));
  // Three characters are kept and the stored length also counts the terminator; an uncut text such
  // as "abc" is stored without one.
  EXPECT_EQ(v.length, 4u);
  EXPECT_TRUE(RowTextIsCut(v));
  EXPECT_EQ(std::memcmp(v.bytes, "wxy", 4), 0);
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 5, &v));
  EXPECT_TRUE(RowValueIsNull(SQL_VARCHAR, v));
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 6, 6, &v));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(v.bytes), v.length), "12.50");
  EXPECT_FALSE(LocateRowValue(buffer.data(), columns.data(), 6, 7, &v));
  EXPECT_FALSE(LocateRowValue(buffer.data(), columns.data(), 6, 0, &v));
}

TEST(RowCodec, ACutTextKeepsItsTerminatorAndAnEmptyTextIsNoNull) {
  auto columns = Columns({{SQL_CHAR, 10}, {SQL_CHAR, 10}});
  std::vector<uint8_t> buffer(64);
  RowWriter writer;
  BeginRow(&writer, buffer.data(), 64);
  // The flag marks the text as cut although its 5 characters fit the width of 10, so a cut can't
  // be told by comparing length with width.
  ASSERT_TRUE(PutRowText(&writer, "hello", 5, 10, true));  // the reader cut it
  ASSERT_TRUE(PutRowText(&writer, "", 0, 10, false));
  EndRow(&writer);
  ColumnValue v;
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 2, 1, &v));
  EXPECT_EQ(v.length, 6u);
  EXPECT_TRUE(RowTextIsCut(v));
  ASSERT_TRUE(LocateRowValue(buffer.data(), columns.data(), 2, 2, &v));
  EXPECT_EQ(v.length, 0u);
  EXPECT_FALSE(RowValueIsNull(SQL_CHAR, v));
  EXPECT_FALSE(RowTextIsCut(v));
}

TEST(RowCodec, AWriterRefusesWhatWouldPassItsRoomAndAReaderWhatWouldPassTheRow) {
  std::vector<uint8_t> buffer(16, 0xAB);
  RowWriter writer;
  // The writer is told of 14 bytes out of 16, so the 0xAB at offset 14 shows whether it wrote past
  // its room.
  BeginRow(&writer, buffer.data(), 14);
  ASSERT_TRUE(PutRowNumber(&writer, 1.0));              // 4 + 8 = 12
  // A refused put must leave the position at 12; otherwise the empty text below, which ends
  // exactly at 14, would no longer fit.
  EXPECT_FALSE(PutRowText(&writer, "x", 1, 10, false));  // needs 3
  EXPECT_FALSE(PutRowNumber(&writer, 2.0));
  EXPECT_TRUE(PutRowText(&writer, "", 0, 10, false));    // needs 2
  EXPECT_FALSE(PutRowNullText(&writer));
  EXPECT_EQ(EndRow(&writer), 14u);
  EXPECT_EQ(buffer[14], 0xAB);

  // A row whose length word says less than its columns need.
  auto columns = Columns({{SQL_DOUBLE, 8}, {SQL_CHAR, 10}});
  // The number spans offsets 4 to 12, so a length of 10 ends inside it, and the text after it
  // would start beyond the row.
  uint32_t shortLength = 10;
  std::memcpy(buffer.data(), &shortLength, 4);
  ColumnValue v;
  EXPECT_FALSE(LocateRowValue(buffer.data(), columns.data(), 2, 1, &v));
  EXPECT_FALSE(LocateRowValue(buffer.data(), columns.data(), 2, 2, &v));
}

TEST(RowCodec, ASmallerBufferIsReplacedAndALargerOneKept) {
  RowBufferGroup rows{};
  // Value initialization would leave this at 0, which is a different value from the -1 checked
  // after the release.
  rows.currentRow = -1;
  ASSERT_TRUE(EnsureRowBuffer(&rows, 100));
  uint8_t* first = rows.data;
  EXPECT_EQ(rows.size, 100u);
  ASSERT_TRUE(EnsureRowBuffer(&rows, 50));
  EXPECT_EQ(rows.data, first);
  ASSERT_TRUE(EnsureRowBuffer(&rows, 5000));
  // Size is compared rather than the address, since a new allocation may land where the old one
  // was.
  EXPECT_GE(rows.size, 5000u);
  rows.data[4999] = 1;  // the sanitizer build catches a buffer that was not replaced
  ReleaseRowBuffer(&rows);
  EXPECT_EQ(rows.handle, 0u);
  EXPECT_EQ(rows.data, nullptr);
  EXPECT_EQ(rows.currentRow, -1);
}

}  // namespace
