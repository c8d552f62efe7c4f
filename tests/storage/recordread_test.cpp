// Record reading against a fixture database on a connected statement: the conversion of every
// item kind into every SQL type's value form, rows read from a cursor's entry (items, computed
// columns, rich text, implicit columns, summary values of a view read as its table), rows read
// by note id and universal id, the view's selection formula, the limits and the cut mark, and
// the failure paths. Expected values are worked out by hand from the fixture below.
#include "engine/storage/recordread.h"

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"
#include "qxlib.h"
#include "tests/e2e/e2e_fixture.h"
#include "tools/qxdb/fixture.h"
#include "winapi_posix.h"

namespace {

using e2e::E2eTest;

// o1 holds a value of every field's own kind; r1 answers o1 and r2 answers r1. The two
// Orders notes "abcde" and "abcdef" are five and six characters long. The notes the API adds
// (AddNotes) hold what a description cannot: values of another kind than their field, line
// breaks, rich text in several items, attachments, a chosen identity, an unknown form.
constexpr const char* kShop =
    "form Orders\n"
    "  field Item text\n"
    "  field Qty number\n"
    "  field Price number fixed 2\n"
    "  field Placed date\n"
    "  field At timestamp\n"
    "  field Tags text list\n"
    "  field Sizes number list\n"
    "  field Notes richtext\n"
    "  field Total number computed\n"
    "  default Qty * Price\n"
    "form Reply\n"
    "  type response\n"
    "  field Body text\n"
    "form Reply2\n"
    "  type response-to-response\n"
    "  field Body text\n"
    "form Other\n"
    "  field Item text\n"
    "view By Item\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item sorted\n"
    "  column Qty number\n"
    "  column Twice number formula=Qty * 2\n"
    "  column NoteUNID formula=@Text(@DocumentUniqueID)\n"
    "view Replies\n"
    "  selection SELECT Form = \"Reply\"\n"
    "  column Body sorted\n"
    "  column NoteRefUNID formula=@Text($Ref)\n"
    "document Orders label=o1\n"
    "  Item = pen\n"
    "  Qty = 3\n"
    "  Price = 2.5\n"
    "  Placed = 2020-01-05\n"
    "  At = 2020-01-05 10:11:12\n"
    "  Tags = red;green;blue\n"
    "  Sizes = 4;2.5\n"
    "  Notes = first line\n"
    "document Reply label=r1 parent=o1\n"
    "  Body = thanks\n"
    "document Reply2 parent=r1\n"
    "  Body = again\n"
    "document Other\n"
    "  Item = cup\n"
    "document Orders\n"
    "  Item = abcde\n"
    "document Orders\n"
    "  Item = abcdef\n";

// m1's identity: words 0 and 1 chosen, words 2 and 3 the creation time 2021-03-04 05:06:07
// (day 737853 counted from 0001-01-01 as day 1; (5 * 3600 + 6 * 60 + 7) * 100 ticks).
constexpr uint32_t kM1Words[4] = {0x0A0B0C0D, 0x01020304, 737853, 1836700};
constexpr const char* kM1Unid = "01020304" "0A0B0C0D" "001C069C" "000B423D";

const std::string kNull = "NULL";

void Put16(std::string* s, uint16_t v) { s->append(reinterpret_cast<const char*>(&v), 2); }
void Put32(std::string* s, uint32_t v) { s->append(reinterpret_cast<const char*>(&v), 4); }

// Rich text: per paragraph a paragraph record and a text run, each record padded to even.
std::string RichText(std::initializer_list<const char*> paragraphs) {
  std::string out;
  for (const char* text : paragraphs) {
    out += std::string("\x81\x02", 2);
    Put16(&out, 0xFF85);
    Put16(&out, static_cast<uint16_t>(8 + std::strlen(text)));
    Put32(&out, 0x0A000001);
    out += text;
    if (out.size() % 2) out += '\0';
  }
  return out;
}

// Item values (without their type word).
std::string Number(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }
std::string NumberList(std::initializer_list<double> values) {
  std::string out;
  Put16(&out, static_cast<uint16_t>(values.size()));
  Put16(&out, 0);
  for (double v : values) out += Number(v);
  return out;
}
std::string Time(const char* text) {
  QXTIME t{};
  EXPECT_TRUE(qxdb::parse_time(text, &t)) << text;
  return std::string(reinterpret_cast<const char*>(&t), 8);
}
std::string TimeList(std::initializer_list<const char*> texts) {
  std::string out;
  Put16(&out, static_cast<uint16_t>(texts.size()));
  Put16(&out, 0);
  for (const char* t : texts) out += Time(t);
  return out;
}
std::string TextList(std::initializer_list<std::string> entries) {
  std::string out;
  Put16(&out, static_cast<uint16_t>(entries.size()));
  for (const std::string& e : entries) Put16(&out, static_cast<uint16_t>(e.size()));
  for (const std::string& e : entries) out += e;
  return out;
}

void Append(QXHANDLE note, const char* name, uint16_t type, const std::string& value) {
  ASSERT_EQ(QxItemAppend(note, 0, name, static_cast<uint16_t>(std::strlen(name)), type,
                         value.data(), static_cast<uint32_t>(value.size())),
            QX_NOERROR)
      << name;
}

uint32_t Saved(QXHANDLE note) {
  EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  uint32_t id = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  QxNoteClose(note);
  return id;
}

// The one document a formula selects.
uint32_t FindNote(QXHANDLE db, const std::string& formula) {
  QXHANDLE compiled = 0;
  uint16_t length = 0, line = 0, column = 0, offset = 0, errorLength = 0;
  QXSTATUS error = 0;
  EXPECT_EQ(QxFormulaCompile(nullptr, 0, formula.c_str(), static_cast<uint16_t>(formula.size()),
                             &compiled, &length, &error, &line, &column, &offset, &errorLength),
            QX_NOERROR);
  std::vector<uint32_t> ids;
  QxDbSearch(
      db, QxMemLock(compiled), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
      [](void* context, const QXMATCHRECORD* match, const void*) -> QXSTATUS {
        static_cast<std::vector<uint32_t>*>(context)->push_back(match->noteId);
        return 0;
      },
      &ids, nullptr);
  QxMemUnlock(compiled);
  QxMemFree(compiled);
  EXPECT_EQ(ids.size(), 1u) << formula;
  return ids.empty() ? 0 : ids[0];
}

QXNOTEIDENTITY IdentityOf(QXHANDLE db, uint32_t id) {
  QXHANDLE note = 0;
  QXNOTEIDENTITY identity{};
  EXPECT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &identity);
  QxNoteClose(note);
  return identity;
}

// A stamp as the engine writes a TIMESTAMP: the fixture's form without the hundredths.
std::string StampText(const QXTIME& t) { return qxdb::format_time(t).substr(0, 19); }

// A column to read: its name, SQL type and what its slot carries besides.
struct Col {
  const char* name;
  int16_t type;
  uint16_t listFlags = 0;
  const char* viewFormula = nullptr;
  const char* computed = nullptr;  // the computed-on-read formula
  uint16_t size = 0;               // the value buffer's size; 0: as the executor sizes it
};

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kGuardBytes = 8;

class RecordRead : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    path_ = Build("shop.qxd", kShop);
    AddNotes();
  }

  // Adds the notes a description cannot make, and finds every note's id.
  static void AddNotes() {
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db), QX_NOERROR);
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    QXNOTEIDENTITY identity{};
    std::memcpy(identity.unid.word, kM1Words, sizeof kM1Words);
    ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
    QxItemSetText(note, "Form", "Orders", QX_TEXT_TO_TERMINATOR);
    Append(note, "Item", QX_TYPE_NUMBER, Number(42));          // a number in a text field
    Append(note, "Qty", QX_TYPE_TEXT, "12.5");                 // a text in a number field
    Append(note, "Price", QX_TYPE_TEXT, "abc");                // a text that is no number
    Append(note, "Placed", QX_TYPE_TEXT, "01/05/2020");        // a date text in the locale's order
    Append(note, "Lines", QX_TYPE_TEXT, std::string("a\0b", 3));  // a stored line break
    Append(note, "Tags", QX_TYPE_TEXT_LIST, TextList({}));     // a list of no entry
    Append(note, "Sizes", QX_TYPE_NUMBER_LIST, NumberList({}));
    Append(note, "Empty", QX_TYPE_TEXT, "");                   // its type word only
    Append(note, "Odd", QX_TYPE_COLLATION, "\x01\x02\x03\x04");  // a kind no column shows
    Append(note, "Notes", QX_TYPE_RICH_TEXT, RichText({"one", "two"}));
    Append(note, "Notes", QX_TYPE_RICH_TEXT, RichText({"three"}));
    Append(note, "Notes", QX_TYPE_RICH_TEXT, "");
    Append(note, "Notes", QX_TYPE_RICH_TEXT, RichText({"four"}));
    Append(note, "$FILE", QX_TYPE_TEXT, "a.txt");
    Append(note, "$FILE", QX_TYPE_TEXT, "b.txt");
    QxItemSetText(note, "$Conflict", "", 0);
    m1_ = Saved(note);

    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    QxItemSetText(note, "Form", "Ghost", QX_TEXT_TO_TERMINATOR);
    Append(note, "Item", QX_TYPE_TEXT, "boo");
    Append(note, "Odd", QX_TYPE_TEXT, "shown");
    ghost_ = Saved(note);

    // Names of several items whose first one decides what a number or time column shows.
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    QxItemSetText(note, "Form", "Mixed", QX_TEXT_TO_TERMINATOR);
    Append(note, "Many", QX_TYPE_NUMBER_LIST, NumberList({7, 8}));
    Append(note, "Stamps", QX_TYPE_TIME_LIST,
           TimeList({"2021-03-04 05:06:07", "2022-01-01 00:00:00"}));
    Append(note, "TextFirst", QX_TYPE_TEXT, "abc");
    Append(note, "TextFirst", QX_TYPE_NUMBER, Number(5));
    Append(note, "TextFirst", QX_TYPE_TIME, Time("2020-01-05 10:11:12"));
    Append(note, "NumberFirst", QX_TYPE_NUMBER, Number(5));
    Append(note, "NumberFirst", QX_TYPE_TEXT, "6");
    Append(note, "TimeFirst", QX_TYPE_TIME, Time("2020-01-05 10:11:12"));
    Append(note, "TimeFirst", QX_TYPE_TIME, Time("2023-02-02 02:02:02"));
    Append(note, "EmptyFirst", QX_TYPE_NUMBER_LIST, NumberList({}));
    Append(note, "EmptyFirst", QX_TYPE_NUMBER, Number(3));
    Append(note, "EmptyFirst", QX_TYPE_TIME_LIST, TimeList({}));
    Append(note, "EmptyFirst", QX_TYPE_TIME, Time("2023-02-02 02:02:02"));
    mixed_ = Saved(note);

    // Texts around the size a text column's read copies on the stack, and names whose first
    // item is a text followed by others, or something else followed by a text.
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    QxItemSetText(note, "Form", "Texts", QX_TEXT_TO_TERMINATOR);
    for (size_t n : {1023, 1024, 1025})
      Append(note, ("Long" + std::to_string(n)).c_str(), QX_TYPE_TEXT, std::string(n, 'x'));
    Append(note, "Plain", QX_TYPE_TEXT, "abc");
    Append(note, "Plain", QX_TYPE_TEXT, "def");
    Append(note, "Plain", QX_TYPE_TEXT_LIST, TextList({"g", "h"}));
    Append(note, "ListFirst", QX_TYPE_TEXT_LIST, TextList({"a", "b"}));
    Append(note, "ListFirst", QX_TYPE_TEXT, "c");
    Append(note, "EmptyFirst", QX_TYPE_TEXT, "");
    Append(note, "EmptyFirst", QX_TYPE_TEXT, "x");
    Append(note, "NumberFirst", QX_TYPE_NUMBER, Number(5));
    Append(note, "NumberFirst", QX_TYPE_TEXT, "6");
    Append(note, "TimeFirst", QX_TYPE_TIME, Time("2020-01-05 10:11:12"));
    Append(note, "TimeFirst", QX_TYPE_TEXT, "t");
    Append(note, "Digits", QX_TYPE_TEXT, "12.5");
    Append(note, "Digits", QX_TYPE_NUMBER, Number(7));
    Append(note, "Day", QX_TYPE_TEXT, "01/05/2020");
    texts_ = Saved(note);

    o1_ = FindNote(db, "SELECT Item = \"pen\"");
    r1_ = FindNote(db, "SELECT Body = \"thanks\"");
    r2_ = FindNote(db, "SELECT Body = \"again\"");
    cup_ = FindNote(db, "SELECT Item = \"cup\"");
    five_ = FindNote(db, "SELECT Item = \"abcde\"");
    six_ = FindNote(db, "SELECT Item = \"abcdef\"");
    o1Identity_ = IdentityOf(db, o1_);
    m1Identity_ = IdentityOf(db, m1_);
    QxDbClose(db);
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
    context()->dataDatabase = Conn()->databaseHandle;
  }
  void TearDown() override {
    if (statement()) {
      EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  StatementBlock* statement() { return StatementOf(stmt); }
  DatabaseContext* context() { return &statement()->context; }

  // The columns as slots chained through the context's plan value block, each with a buffer
  // followed by guard bytes.
  void Use(const std::vector<Col>& columns) {
    const uint16_t varchar = Conn()->settings.maxVarcharLen;
    const uint16_t longVarchar = Conn()->settings.maxLongVarcharLen;
    columns_ = columns;
    slots_.assign(columns.size(), ColumnSlot{});
    buffers_.assign(columns.size(), std::vector<uint8_t>());
    for (size_t i = 0; i < columns.size(); ++i) {
      const Col& c = columns[i];
      uint16_t size = c.size;
      if (!size) {
        // As the executor sizes them: texts their limit (at least 26) and a terminator.
        if (c.type == SQL_LONGVARCHAR)
          size = std::max<uint16_t>(longVarchar, 26) + 1;
        else if (c.type == SQL_CHAR || c.type == SQL_VARCHAR)
          size = std::max<uint16_t>(varchar, 26) + 1;
        else
          size = IsNumericSqlType(c.type) ? 8 : IsDateTimeSqlType(c.type) ? 27 : 255;
      }
      buffers_[i].assign(size + kGuardBytes, kGuard);
      ColumnSlot& s = slots_[i];
      s.columnName = c.name;
      s.sqlType = static_cast<uint16_t>(c.type);
      s.valueBuffer = buffers_[i].data();
      s.valueBufferSize = size;
      s.viewColumnFormula = c.viewFormula;
      s.defaultFormula = c.computed;
      s.computedOnRead = c.computed ? 1 : 0;
      s.listFlags = c.listFlags;
      s.nextSlot = i + 1 < columns.size() ? static_cast<uint32_t>((i + 1) * sizeof(ColumnSlot))
                                          : kSlotLinkEnd;
    }
    context()->planValueBlock = slots_.data();
  }
  uint16_t count() const { return static_cast<uint16_t>(slots_.size()); }
  ColumnSlot* first() { return &slots_[0]; }

  int16_t Read(uint32_t id, const char* table = "Orders") {
    return ReadNoteRow(context(), statement(), table, id, count(), first());
  }
  int16_t ReadById(uint32_t id, const char* table = "Orders") {
    return ReadNoteRowById(context(), statement(), table, id, count(), first());
  }

  // A slot's value: "NULL" for either NULL form, a number as the stream writes it, a text.
  std::string Value(size_t i) const {
    const uint8_t* b = buffers_[i].data();
    if (IsNumericSqlType(columns_[i].type)) {
      if (b[6] == 0xFF && b[7] == 0xFF) return kNull;
      double v;
      std::memcpy(&v, b, sizeof v);
      std::ostringstream out;
      out << v;
      return out.str();
    }
    if (b[0] == 0 && b[1] == 1) return kNull;
    return std::string(reinterpret_cast<const char*>(b));
  }
  std::vector<std::string> Values() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < slots_.size(); ++i) out.push_back(Value(i));
    return out;
  }
  bool Cut(size_t i) const { return (slots_[i].slotFlags & kSlotFlagCut) != 0; }
  // Nothing was written past any buffer.
  bool GuardsIntact() const {
    for (size_t i = 0; i < slots_.size(); ++i)
      for (size_t k = slots_[i].valueBufferSize; k < buffers_[i].size(); ++k)
        if (buffers_[i][k] != kGuard) return false;
    return true;
  }
  std::string Id(uint32_t id) const { return std::to_string(id); }

  static std::string path_;
  static uint32_t o1_, r1_, r2_, cup_, five_, six_, m1_, ghost_, mixed_, texts_;
  static QXNOTEIDENTITY o1Identity_, m1Identity_;
  HSTMT stmt = nullptr;
  std::vector<Col> columns_;
  std::vector<ColumnSlot> slots_;
  std::vector<std::vector<uint8_t>> buffers_;
};

std::string RecordRead::path_;
uint32_t RecordRead::o1_, RecordRead::r1_, RecordRead::r2_, RecordRead::cup_, RecordRead::five_,
    RecordRead::six_, RecordRead::m1_, RecordRead::ghost_, RecordRead::mixed_, RecordRead::texts_;
QXNOTEIDENTITY RecordRead::o1Identity_, RecordRead::m1Identity_;

// ---- Conversions

// Every item kind into every kind of column. The buffer holds a stale value first, which every
// case must replace. The locale is the platform's default: month first with "/" and ":".
TEST_F(RecordRead, ItemValuesConvertIntoEveryValueForm) {
  struct Case {
    uint16_t itemType;
    std::string value;
    int16_t sqlType;
    uint16_t listFlags;
    std::string expected;
  };
  const std::string colors = TextList({"red", "green", "blue"});
  const Case cases[] = {
      {QX_TYPE_NUMBER, Number(12.5), SQL_VARCHAR, 0, "12.5"},
      {QX_TYPE_NUMBER, Number(12.5), SQL_DOUBLE, 0, "12.5"},
      {QX_TYPE_NUMBER, Number(12.5), SQL_DATE, 0, kNull},  // "12.5" is no date
      {QX_TYPE_NUMBER_LIST, NumberList({4, 2.5}), SQL_INTEGER, 0, "4"},
      {QX_TYPE_NUMBER_LIST, NumberList({4, 2.5}), SQL_CHAR, 0, "4"},
      {QX_TYPE_NUMBER_LIST, NumberList({}), SQL_DOUBLE, 0, kNull},
      {QX_TYPE_NUMBER_LIST, NumberList({}), SQL_VARCHAR, 0, kNull},
      {QX_TYPE_TIME, Time("2020-01-05 10:11:12"), SQL_VARCHAR, 0, "2020-01-05 10:11:12"},
      {QX_TYPE_TIME, Time("2020-01-05 10:11:12"), SQL_TIMESTAMP, 0, "2020-01-05 10:11:12"},
      {QX_TYPE_TIME, Time("2020-01-05 10:11:12"), SQL_DATE, 0, "2020-01-05"},
      {QX_TYPE_TIME, Time("2020-01-05 10:11:12"), SQL_TIME, 0, "10:11:12"},
      {QX_TYPE_TIME, Time("2020-01-05 10:11:12"), SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TIME, Time("2020-01-05"), SQL_VARCHAR, 0, "2020-01-05"},
      {QX_TYPE_TIME_LIST, TimeList({"2001-02-03 04:05:06", "2020-01-05"}), SQL_TIMESTAMP, 0,
       "2001-02-03 04:05:06"},
      {QX_TYPE_TEXT, "12.5", SQL_DOUBLE, 0, "12.5"},
      {QX_TYPE_TEXT, " 7 ", SQL_SMALLINT, 0, "7"},
      {QX_TYPE_TEXT, "abc", SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TEXT, "12abc", SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TEXT, "", SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TEXT, "01/05/2020", SQL_DATE, 0, "2020-01-05"},
      {QX_TYPE_TEXT, "01/05/2020 10:11:12", SQL_TIMESTAMP, 0, "2020-01-05 10:11:12"},
      {QX_TYPE_TEXT, "", SQL_DATE, 0, kNull},
      {QX_TYPE_TEXT, std::string("a\0b\0", 4), SQL_VARCHAR, 0, "a\r\nb\r\n"},
      {QX_TYPE_TEXT, "", SQL_VARCHAR, 0, ""},
      {QX_TYPE_TEXT, "abc", SQL_BIT, 0, kNull},  // no value form of its own
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x1000, "red green blue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x2000, "red,green,blue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x3000, "red;green;blue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x4000,
       "red\r\ngreen\r\nblue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x5000,
       "red\r\n\r\ngreen\r\n\r\nblue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x0000, "red;green;blue"},
      {QX_TYPE_TEXT_LIST, colors, SQL_VARCHAR, 0x9002, "red;green;blue"},
      {QX_TYPE_TEXT_LIST, TextList({std::string("a\0b", 3), "c"}), SQL_VARCHAR, 0x2000, "a\r\nb,c"},
      {QX_TYPE_TEXT_LIST, TextList({}), SQL_VARCHAR, 0, ""},  // no entry: the empty text
      {QX_TYPE_TEXT_LIST, TextList({}), SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TEXT_LIST, TextList({}), SQL_DATE, 0, kNull},
      {QX_TYPE_TEXT_LIST, TextList({"", "9"}), SQL_DOUBLE, 0, kNull},
      {QX_TYPE_TEXT_LIST, TextList({"", "01/05/2020"}), SQL_DATE, 0, kNull},
      {QX_TYPE_TEXT_LIST, TextList({"", "x"}), SQL_VARCHAR, 0x2000, ",x"},
      {QX_TYPE_TEXT_LIST, TextList({"8", "9"}), SQL_DOUBLE, 0, "8"},
      {QX_TYPE_TEXT_LIST, TextList({"12/31/1999", "x"}), SQL_DATE, 0, "1999-12-31"},
      // A list whose counts promise more than it holds, and kinds no column shows.
      {QX_TYPE_TEXT_LIST, std::string("\x05\x00\x01\x00", 4), SQL_VARCHAR, 0, kNull},
      {QX_TYPE_COLLATION, "\x01\x02\x03\x04", SQL_VARCHAR, 0, kNull},
      {QX_TYPE_FORMULA, "\x01\x02\x03\x04", SQL_DOUBLE, 0, kNull},
      {QX_TYPE_PARENT_REF, std::string(18, '\x01'), SQL_DATE, 0, kNull},
  };
  for (const Case& c : cases) {
    Use({{"x", c.sqlType}});
    std::memset(buffers_[0].data(), 'S', slots_[0].valueBufferSize - 1);
    int16_t r = ItemValueToColumn(context(), statement(), c.value.data(), c.itemType,
                                  static_cast<uint32_t>(c.value.size()), slots_[0].valueBuffer,
                                  slots_[0].valueBufferSize, c.sqlType, c.listFlags);
    EXPECT_EQ(r, 0) << std::hex << c.itemType << " into " << std::dec << c.sqlType;
    EXPECT_EQ(Value(0), c.expected) << std::hex << c.itemType << " into " << std::dec
                                    << c.sqlType << " flags " << std::hex << c.listFlags;
    EXPECT_TRUE(GuardsIntact());
  }
  // A buffer that cannot hold the type's value form is not written.
  Use({{"x", SQL_DOUBLE, 0, nullptr, nullptr, 4}});
  EXPECT_EQ(ItemValueToColumn(context(), statement(), Number(1).data(), QX_TYPE_NUMBER, 8,
                              slots_[0].valueBuffer, 4, SQL_DOUBLE, 0),
            -1);
  EXPECT_TRUE(GuardsIntact());
}

// Texts are cut to the limit of their type, never past their buffer, on a whole character; a
// text exactly as long as the limit is whole and not cut.
TEST_F(RecordRead, TextsAreCutPastTheirLimitAndReportedCut) {
  const uint16_t limit = Conn()->settings.maxVarcharLen;  // the statement's limit at connect
  struct Case {
    uint16_t itemType;
    std::string value;
    uint16_t listFlags;
    std::string expected;
    int16_t result;
  } cases[] = {
      {QX_TYPE_TEXT, std::string(limit, 'x'), 0, std::string(limit, 'x'), 0},
      {QX_TYPE_TEXT, std::string(limit + 1u, 'x'), 0, std::string(limit, 'x'), 1},
      {QX_TYPE_TEXT, std::string(limit - 1u, 'x') + std::string(1, '\0'), 0,
       std::string(limit - 1u, 'x') + "\r", 1},
      {QX_TYPE_TEXT_LIST, TextList({std::string(limit, 'x')}), 0x2000, std::string(limit, 'x'), 0},
      {QX_TYPE_TEXT_LIST, TextList({std::string(limit + 1u, 'x')}), 0x2000,
       std::string(limit, 'x'), 1},
      // An entry is appended while the text and the longest separator stay below the limit;
      // one that is not appended is a cut as well.
      {QX_TYPE_TEXT_LIST, TextList({std::string(limit - 5u, 'x'), "y"}), 0x2000,
       std::string(limit - 5u, 'x') + ",y", 0},
      {QX_TYPE_TEXT_LIST, TextList({std::string(limit - 4u, 'x'), "y"}), 0x2000,
       std::string(limit - 4u, 'x'), 1},
      {QX_TYPE_TEXT_LIST, TextList({std::string(limit - 5u, 'x'), "yyyyyy"}), 0x2000,
       std::string(limit - 5u, 'x') + ",yyyy", 1},
  };
  for (const Case& c : cases) {
    Use({{"x", SQL_VARCHAR}});
    EXPECT_EQ(ItemValueToColumn(context(), statement(), c.value.data(), c.itemType,
                                static_cast<uint32_t>(c.value.size()), slots_[0].valueBuffer,
                                slots_[0].valueBufferSize, SQL_VARCHAR, c.listFlags),
              c.result)
        << c.value.size();
    EXPECT_EQ(Value(0), c.expected) << c.value.size();
  }
  // A statement limit below the buffer's, and a buffer below the limit.
  statement()->options.maxLength = 5;
  Use({{"x", SQL_VARCHAR}, {"y", SQL_VARCHAR, 0, nullptr, nullptr, 4}});
  for (size_t i = 0; i < 2; ++i)
    EXPECT_EQ(ItemValueToColumn(context(), statement(), "abcdef", QX_TYPE_TEXT, 6,
                                slots_[i].valueBuffer, slots_[i].valueBufferSize, SQL_VARCHAR, 0),
              1);
  EXPECT_EQ(Values(), (std::vector<std::string>{"abcde", "abc"}));
  EXPECT_TRUE(GuardsIntact());
  // A number text that does not fit the limit is no value rather than another number.
  EXPECT_EQ(ItemValueToColumn(context(), statement(), Number(123456).data(), QX_TYPE_NUMBER, 8,
                              slots_[0].valueBuffer, slots_[0].valueBufferSize, SQL_VARCHAR, 0),
            0);
  EXPECT_EQ(Value(0), kNull);
}

#if !defined(_WIN32)
// A double-byte character that the limit would split is left out whole.
TEST_F(RecordRead, ACutNeverSplitsADoubleByteCharacter) {
  ASSERT_TRUE(Win32SetAnsiCodePage(932));
  statement()->options.maxLength = 3;
  Use({{"x", SQL_VARCHAR}});
  EXPECT_EQ(ItemValueToColumn(context(), statement(), "ab\x81\x40", QX_TYPE_TEXT, 4,
                              slots_[0].valueBuffer, slots_[0].valueBufferSize, SQL_VARCHAR, 0),
            1);
  EXPECT_EQ(Value(0), "ab");
  EXPECT_EQ(ItemValueToColumn(context(), statement(), "a\x81\x40" "b", QX_TYPE_TEXT, 4,
                              slots_[0].valueBuffer, slots_[0].valueBufferSize, SQL_VARCHAR, 0),
            1);
  EXPECT_EQ(Value(0), "a\x81\x40");
  Win32SetAnsiCodePage(1252);
}
#endif

// ---- Rows of a cursor's entry

TEST_F(RecordRead, EveryColumnTypeIsReadFromTheNotesItems) {
  Use({{"Item", SQL_VARCHAR},
       {"Qty", SQL_DOUBLE},
       {"Qty", SQL_INTEGER},
       {"Price", SQL_DECIMAL},
       {"Placed", SQL_DATE},
       {"At", SQL_TIMESTAMP},
       {"At", SQL_TIME},
       {"Tags", SQL_VARCHAR, 0x2000},
       {"Sizes", SQL_DOUBLE},
       {"Notes", SQL_LONGVARCHAR},
       {"Notes", SQL_DOUBLE},  // rich text shows only in a character column
       {"Total", SQL_DOUBLE, 0, nullptr, "Qty * Price"},
       {"Missing", SQL_VARCHAR},
       {"Missing", SQL_DOUBLE},
       {"item", SQL_CHAR}});  // item names compare without case
  ASSERT_EQ(Read(o1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"pen", "3", "3", "2.5", "2020-01-05",
                                                "2020-01-05 10:11:12", "10:11:12",
                                                "red,green,blue", "4", "first line", kNull,
                                                "7.5", kNull, kNull, "pen"}));
  EXPECT_TRUE(GuardsIntact());

  // Values of another kind than their field, a stored line break, a list of no entry and
  // values of their type word only.
  Use({{"Item", SQL_VARCHAR},
       {"Qty", SQL_DOUBLE},
       {"Price", SQL_DECIMAL},
       {"Placed", SQL_DATE},
       {"Lines", SQL_VARCHAR},
       {"Tags", SQL_VARCHAR},
       {"Sizes", SQL_DOUBLE},
       {"Empty", SQL_VARCHAR},
       {"Odd", SQL_VARCHAR}});
  ASSERT_EQ(Read(m1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"42", "12.5", kNull, "2020-01-05", "a\r\nb", "",
                                                kNull, kNull, kNull}));
}

// A number or time column shows the first item of its name (its first entry when a list), never
// a later item of that name, whatever kinds the items are.
TEST_F(RecordRead, NumberAndTimeColumnsShowTheFirstItemOfTheirName) {
  Use({{"Many", SQL_DOUBLE},
       {"Stamps", SQL_TIMESTAMP},
       {"Stamps", SQL_DATE},
       {"TextFirst", SQL_DOUBLE},
       {"TextFirst", SQL_TIMESTAMP},
       {"NumberFirst", SQL_DOUBLE},
       {"numberfirst", SQL_INTEGER},
       {"TimeFirst", SQL_TIMESTAMP},
       {"timefirst", SQL_TIME},
       {"EmptyFirst", SQL_DOUBLE},
       {"EmptyFirst", SQL_TIMESTAMP}});
  ASSERT_EQ(Read(mixed_, "Mixed"), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"7", "2021-03-04 05:06:07", "2021-03-04", kNull,
                                                kNull, "5", "5", "2020-01-05 10:11:12",
                                                "10:11:12", kNull, kNull}));
  EXPECT_TRUE(GuardsIntact());
}

// A column of any type shows the first item of its name as that item's kind converts: a text
// read whole however long it is, a later item of the name never.
TEST_F(RecordRead, TextItemsReadWholeAndOnlyTheFirstOfTheirName) {
  statement()->options.maxLongLength = 2000;
  Use({{"Long1023", SQL_LONGVARCHAR, 0, nullptr, nullptr, 2001},
       {"Long1024", SQL_LONGVARCHAR, 0, nullptr, nullptr, 2001},
       {"Long1025", SQL_LONGVARCHAR, 0, nullptr, nullptr, 2001},
       {"Long1025", SQL_VARCHAR},
       {"Plain", SQL_VARCHAR},
       {"plain", SQL_CHAR},
       {"ListFirst", SQL_VARCHAR},
       {"EmptyFirst", SQL_VARCHAR},
       {"NumberFirst", SQL_VARCHAR},
       {"TimeFirst", SQL_VARCHAR},
       {"Digits", SQL_DOUBLE},
       {"Digits", SQL_VARCHAR},
       {"Day", SQL_DATE},
       {"Day", SQL_DOUBLE},
       {"Missing", SQL_VARCHAR}});
  ASSERT_EQ(Read(texts_, "Texts"), 0);
  const uint16_t limit = Conn()->settings.maxVarcharLen;
  EXPECT_EQ(Values(), (std::vector<std::string>{std::string(1023, 'x'), std::string(1024, 'x'),
                                                std::string(1025, 'x'), std::string(limit, 'x'),
                                                "abc", "abc", "a;b", kNull, "5",
                                                "2020-01-05 10:11:12", "12.5", "12.5",
                                                "2020-01-05", kNull, kNull}));
  for (size_t i = 0; i < count(); ++i) EXPECT_EQ(Cut(i), i == 3) << i;
  EXPECT_TRUE(GuardsIntact());
}

// A value that cannot be had replaces the previous row's value: no stale data is handed on.
TEST_F(RecordRead, EveryReadReplacesThePreviousRowsValues) {
  Use({{"Odd", SQL_VARCHAR}, {"NoteFormType", SQL_VARCHAR}, {"Tags", SQL_VARCHAR}});
  ASSERT_EQ(Read(ghost_, "Ghost"), 0);  // Odd is a text here; no Tags
  EXPECT_EQ(Values(), (std::vector<std::string>{"shown", kNull, kNull}));
  ASSERT_EQ(Read(o1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{kNull, "Document", "red;green;blue"}));
  ASSERT_EQ(Read(ghost_, "Ghost"), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"shown", kNull, kNull}));
  ASSERT_EQ(Read(m1_), 0);  // Odd of a kind no column shows; Tags an empty list
  EXPECT_EQ(Values(), (std::vector<std::string>{kNull, "Document", ""}));
}

TEST_F(RecordRead, ImplicitColumns) {
  Use({{"NoteID", SQL_DOUBLE},       {"NoteRef", SQL_DOUBLE},      {"NoteFile", SQL_FLOAT},
       {"NoteForm", SQL_VARCHAR},    {"NoteFormType", SQL_VARCHAR}, {"NoteCreated", SQL_TIMESTAMP},
       {"NoteModified", SQL_TIMESTAMP}, {"NoteUNID", SQL_VARCHAR}, {"NoteRefUNID", SQL_VARCHAR},
       {"NoteConflict", SQL_VARCHAR}, {"NoteAccessed", SQL_TIMESTAMP}, {"Notes", SQL_VARCHAR}});
  const QXUNID& o1 = o1Identity_.unid;
  char o1Unid[40];
  std::snprintf(o1Unid, sizeof o1Unid, "%08X%08X%08X%08X", o1.word[1], o1.word[0], o1.word[3],
                o1.word[2]);
  QXTIME o1Created{o1.word[2], o1.word[3]};
  // o1: a main document; its Notes item is read as a column, not taken for an implicit one.
  ASSERT_EQ(Read(o1_), 0);
  EXPECT_EQ(Values(),
            (std::vector<std::string>{Id(o1_), kNull, "0", "Orders", "Document",
                                      StampText(o1Created), StampText(o1Identity_.modified),
                                      o1Unid, kNull, kNull, StampText(o1Identity_.modified),
                                      "first line"}));
  // m1: the identity chosen (words 1, 0, 3, 2), a conflict, two attachments.
  ASSERT_EQ(Read(m1_), 0);
  EXPECT_EQ(Values(),
            (std::vector<std::string>{Id(m1_), kNull, "2", "Orders", "Document",
                                      "2021-03-04 05:06:07", StampText(m1Identity_.modified),
                                      kM1Unid, kNull, "1", StampText(m1Identity_.modified),
                                      "one\r\ntwothree"}));
  // Responses name their parents.
  ASSERT_EQ(Read(r1_, "Reply"), 0);
  EXPECT_EQ(Value(1), Id(o1_));
  EXPECT_EQ(Value(3), "Reply");
  EXPECT_EQ(Value(4), "Response to document");
  EXPECT_EQ(Value(8), o1Unid);
  ASSERT_EQ(Read(r2_, "Reply2"), 0);
  EXPECT_EQ(Value(1), Id(r1_));
  EXPECT_EQ(Value(4), "Response to response");
  // A form that is no table has no form type.
  ASSERT_EQ(Read(ghost_, "Ghost"), 0);
  EXPECT_EQ(Value(3), "Ghost");
  EXPECT_EQ(Value(4), kNull);
  // A name that only begins like one is an item.
  Use({{"Notes", SQL_VARCHAR}, {"Note", SQL_VARCHAR}});
  ColumnSlot* slot = first();
  EXPECT_EQ(ImplicitColumnValue(context(), o1_, 0, slot, "Orders", nullptr), 0);
  EXPECT_EQ(ImplicitColumnValue(context(), o1_, 0, slot + 1, "Orders", nullptr), 0);
  EXPECT_TRUE(GuardsIntact());
}

// The texts of implicit columns keep to their buffers and mark what they cut.
TEST_F(RecordRead, ImplicitTextsKeepToTheirBuffers) {
  Use({{"NoteUNID", SQL_VARCHAR, 0, nullptr, nullptr, 27},
       {"NoteForm", SQL_VARCHAR, 0, nullptr, nullptr, 4},
       {"NoteFormType", SQL_VARCHAR, 0, nullptr, nullptr, 9},
       {"NoteCreated", SQL_TIMESTAMP, 0, nullptr, nullptr, 11}});
  ASSERT_EQ(Read(m1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{std::string(kM1Unid, 26), "Ord", "Document",
                                                "2021-03-04"}));
  EXPECT_TRUE(Cut(0) && Cut(1) && !Cut(2) && Cut(3));
  EXPECT_TRUE(GuardsIntact());
}

// Rich text in several items of one name is read as one text up to an item of its type word
// only; the by-id reads take the first item alone. The long limit holds for LONG VARCHAR
// columns, the text limit for the others, and a text that does not fit is marked.
TEST_F(RecordRead, RichTextReadsTheFollowingItemsOfTheSameName) {
  Use({{"Notes", SQL_LONGVARCHAR}, {"Notes", SQL_VARCHAR}});
  ASSERT_EQ(Read(m1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"one\r\ntwothree", "one\r\ntwothree"}));
  EXPECT_FALSE(Cut(0) || Cut(1));
  ASSERT_EQ(ReadById(m1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"one\r\ntwo", "one\r\ntwo"}));

  statement()->options.maxLongLength = 8;  // the first item fits exactly
  statement()->options.maxLength = 4;
  ASSERT_EQ(Read(m1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"one\r\ntwo", "one\r"}));
  EXPECT_TRUE(Cut(0) && Cut(1));
  ASSERT_EQ(ReadById(m1_), 0);
  EXPECT_EQ(Value(0), "one\r\ntwo");
  EXPECT_FALSE(Cut(0));
  EXPECT_TRUE(Cut(1));
  EXPECT_TRUE(GuardsIntact());
}

// The cut mark belongs to the value in the buffer: set when it was cut, cleared otherwise, by
// every kind of read.
TEST_F(RecordRead, TheCutMarkFollowsTheValueRead) {
  statement()->options.maxLength = 5;
  Use({{"Item", SQL_VARCHAR}, {"Tags", SQL_VARCHAR, 0x2000}});
  ASSERT_EQ(Read(five_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"abcde", kNull}));
  EXPECT_FALSE(Cut(0));
  ASSERT_EQ(Read(six_), 0);
  EXPECT_EQ(Value(0), "abcde");
  EXPECT_TRUE(Cut(0));
  ASSERT_EQ(Read(o1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"pen", "red"}));
  EXPECT_FALSE(Cut(0));
  EXPECT_TRUE(Cut(1));
  ASSERT_EQ(ReadById(six_), 0);
  EXPECT_TRUE(Cut(0));
  ASSERT_EQ(ReadById(five_), 0);
  EXPECT_FALSE(Cut(0) || Cut(1));
  // The limit is for values: the note's form is compared whole.
  EXPECT_EQ(ReadById(o1_, "Order"), 100);
  EXPECT_EQ(ReadById(o1_, "Orders"), 0);
}

// ---- A view read as its table

TEST_F(RecordRead, SummaryValuesOfAViewReadAsItsTable) {
  Use({{"Item", SQL_VARCHAR, 0, "Item"},
       {"Qty", SQL_DOUBLE, 0, "Qty"},
       {"Twice", SQL_DOUBLE, 0, "Qty * 2"},
       {"Extra", SQL_DOUBLE, 0, "Qty + 100"},  // no view column: its formula on the note
       {"NoteUNID", SQL_VARCHAR},
       {"NoteID", SQL_DOUBLE},
       {"NoteForm", SQL_VARCHAR}});
  DocumentCursor cursor{};
  ASSERT_EQ(OpenDocumentCursor(context(), "By Item", "By Item", nullptr, 0, &cursor), 0);
  uint32_t id = 0;
  int16_t r =
      FetchCursorEntries(context(), "By Item", "By Item", &cursor, 0, nullptr, &id, nullptr);
  ASSERT_TRUE(cursor.summaryFlag);
  int rows = 0;
  const QXUNID& o1 = o1Identity_.unid;
  char o1Unid[40];
  std::snprintf(o1Unid, sizeof o1Unid, "%08X%08X%08X%08X", o1.word[1], o1.word[0], o1.word[3],
                o1.word[2]);
  while (r == 0) {
    context()->cursorCopy = cursor;
    ASSERT_EQ(ReadNoteRow(context(), statement(), "By Item", id, count(), first()), 0);
    ++rows;
    if (id == o1_) {
      EXPECT_EQ(Values(), (std::vector<std::string>{"pen", "3", "6", "103", o1Unid, Id(o1_),
                                                    "Orders"}));
    }
    if (id == five_) {
      EXPECT_EQ(Value(0), "abcde");
      EXPECT_EQ(Value(1), kNull);  // no Qty: not in the summary, and no value on the note
    }
    // The summary's universal id leaves the buffer's size as it was.
    EXPECT_EQ(slots_[4].valueBufferSize, Conn()->settings.maxVarcharLen + 1);
    EXPECT_EQ(Value(4).size(), 32u);
    r = ReadPositionedEntries(context(), "By Item", &cursor, &id);
  }
  EXPECT_EQ(r, 100);
  EXPECT_EQ(rows, 4);  // o1, the two letter notes and m1
  EXPECT_TRUE(GuardsIntact());
  CloseDocumentCursor(context(), &cursor);

  // A response's parent, as the summary holds it.
  Use({{"Body", SQL_VARCHAR, 0, "Body"}, {"NoteRefUNID", SQL_VARCHAR}});
  ASSERT_EQ(OpenDocumentCursor(context(), "Replies", "Replies", nullptr, 0, &cursor), 0);
  ASSERT_EQ(FetchCursorEntries(context(), "Replies", "Replies", &cursor, 0, nullptr, &id, nullptr),
            0);
  context()->cursorCopy = cursor;
  ASSERT_EQ(ReadNoteRow(context(), statement(), "Replies", id, count(), first()), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"thanks", o1Unid}));
  CloseDocumentCursor(context(), &cursor);
}

// ---- Rows named by id or universal id

TEST_F(RecordRead, ReadsByIdAndByUniversalId) {
  Use({{"Item", SQL_VARCHAR, 0, "Item"},
       {"Twice", SQL_DOUBLE, 0, "Qty * 2"},
       {"NoteID", SQL_DOUBLE}});
  ASSERT_EQ(ReadById(o1_), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"pen", kNull, Id(o1_)}));
  // A note of another form is no row of the table; without a table every note is one, read
  // through the view column formulas.
  EXPECT_EQ(ReadById(cup_), 100);
  EXPECT_EQ(ReadById(cup_, "orders"), 100);  // the form name compares with case
  ASSERT_EQ(ReadById(cup_, nullptr), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"cup", kNull, Id(cup_)}));
  uint32_t found = 0;
  ASSERT_EQ(ReadNoteRowByUnid(context(), statement(), "Orders", o1Identity_.unid, count(),
                              first(), &found),
            0);
  EXPECT_EQ(found, o1_);
  EXPECT_EQ(Value(0), "pen");
  QXUNID m1;
  std::memcpy(m1.word, kM1Words, sizeof kM1Words);
  ASSERT_EQ(ReadNoteRowByUnid(context(), statement(), "Orders", m1, count(), first(), &found), 0);
  EXPECT_EQ(found, m1_);
  EXPECT_EQ(ReadNoteRowByUnid(context(), statement(), "Other", m1, count(), first(), &found), 100);

  // A view as the table: the note must meet the view's selection, and the columns are the
  // view's formulas on the note.
  context()->cursorCopy.summaryFlag = 1;
  ASSERT_EQ(ReadById(o1_, "By Item"), 0);
  EXPECT_EQ(Values(), (std::vector<std::string>{"pen", "6", Id(o1_)}));
  EXPECT_EQ(ReadById(r1_, "By Item"), 100);
  EXPECT_EQ(ReadById(r1_, "Replies"), 0);
  EXPECT_EQ(context()->pending, 0u);
}

TEST_F(RecordRead, TheViewsSelectionFormulaIsReadOnceAndKept) {
  ConnectionBlock* c = Conn();
  uint32_t id = GetViewSelectionFormula(context(), "By Item");
  ASSERT_NE(id, kNoSelectionFormula);
  EXPECT_STREQ(GetIdentifierText(c, id), "SELECT Form = \"Orders\"");
  EXPECT_EQ(context()->cursorCopy.selectionFormulaId, id);
  // The view's entry keeps it: what the entry holds is the answer from now on.
  uint32_t name = InternConnectionIdentifier(c, "By Item");
  ASSERT_EQ(FindViewEntry(c, name, kLookupConnectionIds), kViewPlatform);
  uint32_t all = InternConnectionIdentifier(c, "SELECT @All");
  {
    CacheWalk walk(c, {PK_VIEWS});
    ViewEntry* entry = walk.at<ViewEntry>(PK_VIEWS, walk.pool(PK_VIEWS)->cursor);
    uint32_t kept = entry->selectionFormula;  // a packed field: read by value
    EXPECT_EQ(kept, id);
    entry->selectionFormula = all;
  }
  context()->cursorCopy = DocumentCursor{};
  EXPECT_EQ(GetViewSelectionFormula(context(), "By Item"), all);
  // The cursor copy's formula answers for the view the copy reads, never for another.
  context()->cursorCopy.viewName = "Replies";
  uint32_t replies = GetViewSelectionFormula(context(), "Replies");
  EXPECT_STREQ(GetIdentifierText(c, replies), "SELECT Form = \"Reply\"");
  EXPECT_EQ(context()->cursorCopy.selectionFormulaId, replies);
  EXPECT_EQ(GetViewSelectionFormula(context(), "By Item"), all);
  EXPECT_EQ(GetViewSelectionFormula(context(), "Replies"), replies);
  EXPECT_EQ(context()->pending, 0u);
  // No such view: none, with a reason stored.
  EXPECT_EQ(GetViewSelectionFormula(context(), "No View"), kNoSelectionFormula);
  EXPECT_EQ(context()->pending, 1u);
  EXPECT_EQ(context()->status, QXERR_DESIGN_NOT_FOUND);
}

// ---- Failures

TEST_F(RecordRead, FailuresAreStoredInTheContext) {
  Use({{"Item", SQL_VARCHAR}, {"NoteID", SQL_DOUBLE}});
  QXUNID unknown{{0x11111111, 0x22222222, 0x33333333, 0x44444444}};
  uint32_t found = 0;
  // No data database: 23504 from every operation.
  DatabaseContext none{};
  none.connection = Conn();
  none.planValueBlock = slots_.data();
  const std::vector<std::pair<const char*, bool>> calls = {
      {"ReadNoteRow", ReadNoteRow(&none, statement(), "Orders", o1_, count(), first()) == -1},
      {"ReadNoteRowById",
       ReadNoteRowById(&none, statement(), "Orders", o1_, count(), first()) == -1},
      {"ReadNoteRowByUnid", ReadNoteRowByUnid(&none, statement(), "Orders", o1Identity_.unid,
                                              count(), first(), &found) == -1},
      {"ImplicitColumnValue",
       ImplicitColumnValue(&none, o1_, 0, first() + 1, "Orders", nullptr) == 0},
      {"ItemValueToColumn", ItemValueToColumn(&none, statement(), "x", QX_TYPE_TEXT, 1,
                                              slots_[0].valueBuffer, slots_[0].valueBufferSize,
                                              SQL_VARCHAR, 0) == -1},
      {"GetViewSelectionFormula",
       GetViewSelectionFormula(&none, "By Item") == kNoSelectionFormula},
  };
  for (const auto& call : calls) EXPECT_TRUE(call.second) << call.first;
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
  EXPECT_EQ(none.pending, 1u);

  // Notes that are not there.
  struct Failure {
    const char* what;
    int16_t result;
  } failures[] = {
      {"cursor row", Read(0x3FFFFFF0)},
      {"by id", ReadById(0x3FFFFFF0)},
      {"by unid", ReadNoteRowByUnid(context(), statement(), "Orders", unknown, count(), first(),
                                    &found)},
  };
  for (const Failure& f : failures) {
    EXPECT_EQ(f.result, -1) << f.what;
  }
  EXPECT_EQ(context()->status, QXERR_NOTE_NOT_FOUND);
  EXPECT_EQ(context()->pending, 1u);
  QXHANDLE note = 7;
  EXPECT_EQ(OpenNoteById(context()->dataDatabase, 0x3FFFFFF0, &note), QXERR_NOTE_NOT_FOUND);
  EXPECT_EQ(note, 0u);

  // A work buffer that a formula column cannot have fails the read, never reads as NULL; a
  // row without a formula column needs none.
  Use({{"Item", SQL_VARCHAR}, {"Twice", SQL_DOUBLE, 0, nullptr, "Qty * 2"}});
  for (int which = 0; which < 2; ++which) {
    context()->pending = 0;
    SetMemHandleFailure(1);
    int16_t r = which == 0 ? Read(o1_) : ReadById(o1_);
    SetMemHandleFailure(0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(context()->status, QXERR_NO_MEMORY);
    EXPECT_EQ(context()->pending, 1u);
  }
  Use({{"Item", SQL_VARCHAR}, {"NoteID", SQL_DOUBLE}});
  context()->pending = 0;
  SetMemHandleFailure(1);
  EXPECT_EQ(ReadById(o1_), 0);
  SetMemHandleFailure(0);
  EXPECT_EQ(context()->pending, 0u);
  slots_[0].nextSlot = kSlotLinkEnd;
  context()->pending = 0;
  EXPECT_EQ(Read(o1_), -1);
  EXPECT_EQ(context()->status, QXERR_INVALID_ARG);
  Use({{"Item", SQL_VARCHAR}, {"Qty", SQL_DOUBLE, 0, nullptr, nullptr, 4}});
  EXPECT_EQ(ReadById(o1_), -1);
  EXPECT_EQ(buffers_[0][0], kGuard);
  EXPECT_TRUE(GuardsIntact());
  // A view whose selection cannot be had fails rather than deliver every note.
  context()->cursorCopy.summaryFlag = 1;
  context()->pending = 0;
  Use({{"Item", SQL_VARCHAR, 0, "Item"}});
  EXPECT_EQ(ReadById(o1_, "No View"), -1);
  EXPECT_EQ(context()->pending, 1u);
}

// ---- Character sets

// With the platform's character set other than the host's, names and values cross translated
// once each way, and the table name (host text) is never translated.
class RecordReadTranslated : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    ASSERT_EQ(QxSetEnvStringEx("QxCharsetTest", "1"), QX_NOERROR);
    path_ = Build("books.qxd",
                  "form B\xFC" "cher\n"
                  "  field Gr\xF6\xDF" "e text\n"
                  "document B\xFC" "cher\n"
                  "  Gr\xF6\xDF" "e = gro\xDF\n");
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db), QX_NOERROR);
    named_ = FindNote(db, "SELECT @All");
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    QxItemSetText(note, "Form", "", 0);
    unnamed_ = Saved(note);
    QxDbClose(db);
  }
  static void TearDownTestSuite() {
    QxSetEnvStringEx("QxCharsetTest", nullptr);
    E2eTest::TearDownTestSuite();
  }
  static std::string path_;
  static uint32_t named_, unnamed_;
};
std::string RecordReadTranslated::path_;
uint32_t RecordReadTranslated::named_, RecordReadTranslated::unnamed_;

TEST_F(RecordReadTranslated, NamesAndValuesCrossTranslated) {
  ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  StatementBlock* s = StatementOf(stmt);
  s->context.dataDatabase = Conn()->databaseHandle;
  char value[255], form[255];
  ColumnSlot slots[2]{};
  slots[0].columnName = "Gr\xF6\xDF" "e";
  slots[0].sqlType = SQL_VARCHAR;
  slots[0].valueBuffer = value;
  slots[0].valueBufferSize = sizeof value;
  slots[0].nextSlot = sizeof(ColumnSlot);
  slots[1] = slots[0];
  slots[1].columnName = "NoteForm";
  slots[1].valueBuffer = form;
  slots[1].nextSlot = kSlotLinkEnd;
  s->context.planValueBlock = slots;
  const char* table = "B\xFC" "cher";
  ASSERT_EQ(ReadNoteRowById(&s->context, s, table, named_, 2, slots), 0);
  EXPECT_STREQ(value, "gro\xDF");
  EXPECT_STREQ(form, table);
  // An empty Form item: the table name stands in, as it is.
  EXPECT_EQ(ReadNoteRowById(&s->context, s, table, unnamed_, 2, slots), 100);
  ASSERT_EQ(ReadNoteRow(&s->context, s, table, unnamed_, 2, slots), 0);
  EXPECT_STREQ(form, table);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

}  // namespace
