// The form builder against a real database: the item types of every SQL type, the forms it
// writes read back through the engine's form reader and run by the platform's form logic
// (defaults and validations), the $Body layout walked record by record, bodies that spill into
// a further item, deleting by name, and the failures. Expected values are worked out by hand
// from the record layout and the form reader's type rules.
#include "engine/storage/builders.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/exec/exprinfo.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/values.h"
#include "engine/storage/dbaccess.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "engine/storage/recordwrite.h"
#include "engine/services/memhandle.h"
#include "tools/qxdb/fixture.h"
#include "qxlib.h"
#include "tests/e2e/e2e_fixture.h"

namespace {

using e2e::E2eTest;

ColumnSlot Slot(const char* name, int16_t type, uint16_t scale = 0) {
  ColumnSlot s{};
  s.columnName = name;
  s.sqlType = static_cast<uint16_t>(type);
  s.scale = scale;
  s.nextSlot = kSlotLinkEnd;
  return s;
}

uint16_t Word(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}

// One record of a $Body: its kind (the first byte, or the first word for the 0xFFxx kinds),
// where it starts and its bytes.
struct Record {
  uint16_t kind;
  std::string bytes;
};

// Walks a body as the record layout gives it: a record whose second byte is 0xFF has a word
// kind and its length in the next word, any other its length in its second byte; every record
// but a field record (0xFF8A) is followed by a pad byte to an even offset.
std::vector<Record> Walk(const std::string& body) {
  std::vector<Record> out;
  size_t at = 0;
  while (at + 2 <= body.size()) {
    bool wide = static_cast<uint8_t>(body[at + 1]) == 0xFF;
    uint16_t kind = wide ? Word(body, at) : static_cast<uint8_t>(body[at]);
    size_t length = wide ? Word(body, at + 2) : static_cast<uint8_t>(body[at + 1]);
    if (length == 0 || at + length > body.size()) break;
    out.push_back(Record{kind, body.substr(at, length)});
    at += length;
    if (kind != 0xFF8A && (at & 1)) ++at;
  }
  return out;
}

class FormBuilder : public E2eTest {
 protected:
  static void SetUpTestSuite() {
    E2eTest::SetUpTestSuite();
    path_ = Build("builders.qxd", "form Seed\n  field A text\n");
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db_), QX_NOERROR);
    context_ = DatabaseContext{};
    context_.dataDatabase = db_;
  }
  void TearDown() override {
    if (db_) CloseDatabase(db_);
    E2eTest::TearDown();
  }

  uint32_t FormId(const char* name) {
    uint32_t id = 0;
    return QxDbFindDesignNote(db_, name, QX_NOTE_CLASS_FORM, &id) == QX_NOERROR ? id : 0;
  }

  // The values of every $Body item of the form, in order.
  std::vector<std::string> Bodies(const char* form) {
    std::vector<std::string> out;
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, FormId(form), 0, &note) != QX_NOERROR) return out;
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    QXSTATUS s = QxItemInfo(note, "$Body", 5, &item, &type, &block, &length);
    while (s == QX_NOERROR) {
      const char* p = static_cast<const char*>(QxMemLock(block));
      out.emplace_back(p + 2, length - 2);
      QxMemUnlock(block);
      s = QxItemInfoNext(note, item, "$Body", 5, &item, &type, &block, &length);
    }
    QxNoteClose(note);
    return out;
  }

  // Reconnects, so that the cache reads the forms written meanwhile, and loads the table.
  void ReadBack(const std::string& table) {
    QxDbClose(db_);
    db_ = 0;
    ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
    ASSERT_GE(e2e::LookUp(Conn(), table), 0);
  }

  static std::string path_;
  QXHANDLE db_ = 0;
  DatabaseContext context_{};
};

std::string FormBuilder::path_;

TEST(SqlTypeToItemType, EveryTypeInBothModes) {
  struct Case {
    int16_t sqlType;
    uint16_t scale;
    int16_t known;
    uint16_t viewType, itemType;
    uint8_t number[4], time[4];  // 0xEE: not written
  };
  const Case cases[] = {
      {SQL_NUMERIC, 0x0302, 1, 0, 0x300, {2, 1, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_DECIMAL, 4, 1, 0, 0x300, {4, 1, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_INTEGER, 0, 1, 0, 0x300, {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_SMALLINT, 0, 1, 0, 0x300, {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_FLOAT, 3, 1, 0, 0x300, {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_REAL, 0, 1, 0, 0x300, {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_DOUBLE, 0, 1, 0, 0x300, {0, 0, 0, 0}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_CHAR, 0, 1, 2, 0x500, {0xEE, 0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_VARCHAR, 0, 1, 2, 0x500, {0xEE, 0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_LONGVARCHAR, 0, 1, 2, 0x500, {0xEE, 0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}},
      {SQL_DATE, 0, 1, 1, 0x400, {0xEE, 0xEE, 0xEE, 0xEE}, {0, 0, 0, 0}},
      {SQL_TIME, 0, 1, 1, 0x400, {0xEE, 0xEE, 0xEE, 0xEE}, {0, 0, 0, 1}},
      {SQL_TIMESTAMP, 0, 1, 1, 0x400, {0xEE, 0xEE, 0xEE, 0xEE}, {0, 0, 0, 2}},
      {-7, 0, 0, 0xEEEE, 0xEEEE, {0xEE, 0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}},  // BIT
      {99, 0, 0, 0xEEEE, 0xEEEE, {0xEE, 0xEE, 0xEE, 0xEE}, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case& c : cases) {
    ColumnSlot slot = Slot("c", c.sqlType, c.scale);
    for (uint16_t mode : {kViewTypeMode, kItemTypeMode}) {
      uint16_t type = 0xEEEE;
      uint8_t number[4], time[4];
      std::memset(number, 0xEE, 4);
      std::memset(time, 0xEE, 4);
      EXPECT_EQ(SqlTypeToItemType(&slot, &type, number, time, mode), c.known) << c.sqlType;
      EXPECT_EQ(type, mode == kViewTypeMode ? c.viewType : c.itemType) << c.sqlType;
      EXPECT_EQ(std::memcmp(number, c.number, 4), 0) << c.sqlType;
      EXPECT_EQ(std::memcmp(time, c.time, 4), 0) << c.sqlType;
    }
  }
}

TEST_F(FormBuilder, EveryTypeReadsBackAsTheFormReaderMapsIt) {
  const ColumnSlot columns[] = {
      Slot("C", SQL_CHAR),          Slot("V", SQL_VARCHAR),     Slot("L", SQL_LONGVARCHAR),
      Slot("N", SQL_NUMERIC, 2),    Slot("D", SQL_DECIMAL, 3),  Slot("I", SQL_INTEGER),
      Slot("S", SQL_SMALLINT),      Slot("F", SQL_FLOAT),       Slot("R", SQL_REAL),
      Slot("Db", SQL_DOUBLE),       Slot("Dt", SQL_DATE),       Slot("Tm", SQL_TIME),
      Slot("Ts", SQL_TIMESTAMP)};
  ASSERT_EQ(CreateFormNote(&context_, "AllTypes", 13, columns, 1), QX_NOERROR);
  ReadBack("AllTypes");
  // Text types read back as VARCHAR; NUMERIC and DECIMAL as DECIMAL with their scale; the
  // other number types as FLOAT.
  const struct {
    const char* name;
    int16_t type;
    uint16_t scale;
  } expected[] = {{"C", SQL_VARCHAR, 0},  {"V", SQL_VARCHAR, 0}, {"L", SQL_VARCHAR, 0},
                  {"N", SQL_DECIMAL, 2},  {"D", SQL_DECIMAL, 3}, {"I", SQL_FLOAT, 0},
                  {"S", SQL_FLOAT, 0},    {"F", SQL_FLOAT, 0},   {"R", SQL_FLOAT, 0},
                  {"Db", SQL_FLOAT, 0},   {"Dt", SQL_DATE, 0},   {"Tm", SQL_TIME, 0},
                  {"Ts", SQL_TIMESTAMP, 0}};
  std::vector<e2e::ColumnRow> read = e2e::Columns(Conn(), "AllTypes");
  ASSERT_GE(read.size(), 13u);
  for (size_t i = 0; i < 13; ++i) {
    EXPECT_EQ(read[i].name, expected[i].name);
    EXPECT_EQ(read[i].sqlType, expected[i].type) << expected[i].name;
    EXPECT_EQ(read[i].scale, expected[i].scale) << expected[i].name;
  }
}

TEST_F(FormBuilder, BodyRecordsFollowTheLayout) {
  ColumnSlot columns[] = {Slot("Qty", SQL_DECIMAL, 2), Slot("When", SQL_TIME)};
  columns[0].defaultFormula = "1";  // skipped: a temporary table's form has no formulas
  ASSERT_EQ(CreateFormNote(&context_, "Layout", 2, columns, 1), QX_NOERROR);
  std::vector<std::string> bodies = Bodies("Layout");
  ASSERT_EQ(bodies.size(), 1u);
  std::vector<Record> records = Walk(bodies[0]);
  ASSERT_EQ(records.size(), 18u);
  const uint16_t kinds[9] = {0x81, 0xFF82, 0x83, 0xFF85, 0x81, 0xFF82, 0x83, 0xFF85, 0xFF8A};
  for (size_t column = 0; column < 2; ++column) {
    const Record* r = &records[9 * column];
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r[i].kind, kinds[i]) << column << " " << i;
    // Paragraph ids: index + 1 and + 3 for the definitions, + 2 and + 4 for the references.
    EXPECT_EQ(Word(r[1].bytes, 4), column + 1);
    EXPECT_EQ(Word(r[2].bytes, 2), column + 2);
    EXPECT_EQ(Word(r[5].bytes, 4), column + 3);
    EXPECT_EQ(Word(r[6].bytes, 2), column + 4);
    EXPECT_EQ(r[1].bytes.size(), 64u);
    EXPECT_EQ(Word(r[1].bytes, 14), 1440);
    EXPECT_EQ(Word(r[1].bytes, 22), 720);
    EXPECT_EQ(r[3].bytes.size(), 8u);  // the empty label
  }
  EXPECT_EQ(records[7].bytes.substr(8), "Qty");
  const std::string& qty = records[8].bytes;
  // 36 fixed bytes, then the name and the description (the name again), no formulas.
  ASSERT_EQ(qty.size(), 36u + 3 + 3);
  EXPECT_EQ(Word(qty, 4), 2);       // editable
  EXPECT_EQ(Word(qty, 6), 0x300);   // number
  EXPECT_EQ(Word(qty, 8), 0x3000);  // list flags
  EXPECT_EQ(qty.substr(10, 4), std::string("\x02\x01\x00\x00", 4));  // 2 digits, fixed
  EXPECT_EQ(Word(qty, 18), 0x0001);
  EXPECT_EQ(Word(qty, 20), 0x0A00);
  EXPECT_EQ(Word(qty, 22), 0);  // default
  EXPECT_EQ(Word(qty, 24), 0);  // input translation
  EXPECT_EQ(Word(qty, 28), 0);  // validation
  EXPECT_EQ(Word(qty, 30), 3);
  EXPECT_EQ(Word(qty, 32), 3);
  EXPECT_EQ(qty.substr(36), "QtyQty");
  const std::string& when = records[17].bytes;
  EXPECT_EQ(Word(when, 6), 0x400);
  EXPECT_EQ(when.substr(14, 4), std::string("\x00\x00\x00\x01", 4));  // TIME
}

TEST_F(FormBuilder, ADescriptionIsCutTo32Bytes) {
  ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
  context_.connection = Conn();
  ColumnSlot column = Slot("Item", SQL_VARCHAR);
  column.description =
      InternConnectionIdentifier(Conn(), "a description of forty-one characters..");
  ASSERT_EQ(CreateFormNote(&context_, "Described", 1, &column, 1), QX_NOERROR);
  std::vector<Record> records = Walk(Bodies("Described").at(0));
  ASSERT_EQ(records.size(), 9u);
  const std::string& field = records[8].bytes;
  EXPECT_EQ(Word(field, 32), 32);
  EXPECT_EQ(field.substr(36 + 4), "a description of forty-one chara");
}

// The field formulas as the platform's form logic runs them: the default of a text column is
// the text quoted, and the validation fails with the text naming the column.
TEST_F(FormBuilder, FieldFormulasRunInTheFormLogic) {
  ColumnSlot columns[] = {Slot("Color", SQL_VARCHAR), Slot("Qty", SQL_FLOAT),
                          Slot("Odd\"Name\\", SQL_FLOAT)};
  columns[0].defaultFormula = "red";
  columns[1].validationFormula = "Qty > 0";
  columns[2].validationFormula = "Qty < 100";
  ASSERT_EQ(CreateFormNote(&context_, "Rules", 3, columns, 0), QX_NOERROR);

  std::vector<std::string> failures;
  auto run = [&](double qty) {
    failures.clear();
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(db_, &note), QX_NOERROR);
    QxItemSetText(note, "Form", "Rules", QX_TEXT_TO_TERMINATOR);
    QxItemSetNumber(note, "Qty", &qty);
    QXSTATUS s = QxNoteComputeWithForm(
        note, 0, 0,
        [](void* context, QXHANDLE, const char*, QXHANDLE text, uint16_t) -> uint16_t {
          static_cast<std::vector<std::string>*>(context)->push_back(
              static_cast<const char*>(QxMemLock(text)));
          QxMemUnlock(text);
          QxMemFree(text);
          return QX_COMPUTE_CONTINUE;
        },
        &failures);
    char color[32] = "<absent>";
    if (s == QX_NOERROR) QxItemGetText(note, "Color", color, sizeof color);
    QxNoteClose(note);
    return std::make_pair(static_cast<QXSTATUS>(s & QX_STATUS_MASK), std::string(color));
  };
  EXPECT_EQ(run(5), std::make_pair(static_cast<QXSTATUS>(QX_NOERROR), std::string("red")));
  EXPECT_EQ(run(-1).first, QXERR_NOTE_VALIDATION);
  EXPECT_EQ(failures, std::vector<std::string>{"Input Validation Failed for field - Qty"});
  EXPECT_EQ(run(200).first, QXERR_NOTE_VALIDATION);
  EXPECT_EQ(failures,
            std::vector<std::string>{"Input Validation Failed for field - Odd\"Name\\"});
}

TEST_F(FormBuilder, FieldsBeyondOneBodyGoOnInAFurtherBody) {
  // Each field takes 2+64+4+8+2+64+4+8+40 bytes of label records and 36+40+32 of field
  // record: 304 bytes, so 210 columns (63840 bytes) fill the first body and 40 more go on.
  std::vector<std::string> names;
  for (int i = 0; i < 250; ++i) {
    char name[41];
    std::snprintf(name, sizeof name, "column%034d", i);
    names.push_back(name);
  }
  std::vector<ColumnSlot> columns;
  for (const std::string& n : names) columns.push_back(Slot(n.c_str(), SQL_VARCHAR));
  ASSERT_EQ(CreateFormNote(&context_, "Wide", 250, columns.data(), 1), QX_NOERROR);
  std::vector<std::string> bodies = Bodies("Wide");
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0].size(), 210u * 304);
  EXPECT_EQ(Walk(bodies[1]).size(), 40u * 9);
  ReadBack("Wide");
  std::vector<e2e::ColumnRow> read = e2e::Columns(Conn(), "Wide");
  ASSERT_GE(read.size(), 250u);
  EXPECT_EQ(read[209].name.substr(0, 6), "column");
  EXPECT_EQ(read[249].sqlType, SQL_VARCHAR);
}

TEST_F(FormBuilder, DeletesFormsAndViewsByName) {
  ColumnSlot column = Slot("A", SQL_VARCHAR);
  ASSERT_EQ(CreateFormNote(&context_, "Doomed", 1, &column, 1), QX_NOERROR);
  ASSERT_NE(FormId("Doomed"), 0u);
  EXPECT_EQ(DeleteFormByName(&context_, "Doomed"), 0);
  EXPECT_EQ(FormId("Doomed"), 0u);
  // Gone, it gives the platform's status.
  EXPECT_EQ(DeleteFormByName(&context_, "Doomed"), -1);
  EXPECT_EQ(context_.status, QXERR_DESIGN_NOT_FOUND);
  context_.status = 0;
  EXPECT_EQ(DropViewByName(&context_, "No such view"), -1);
  EXPECT_EQ(context_.status, QXERR_DESIGN_NOT_FOUND);
  // A form is no view.
  ASSERT_NE(FormId("Seed"), 0u);
  EXPECT_EQ(DropViewByName(&context_, "Seed"), -1);
  EXPECT_NE(FormId("Seed"), 0u);
}

TEST_F(FormBuilder, FailuresWriteNoForm) {
  ColumnSlot unknown = Slot("B", 99);
  EXPECT_EQ(CreateFormNote(&context_, "Unknown", 1, &unknown, 1), QXERR_INVALID_ARG);
  EXPECT_EQ(FormId("Unknown"), 0u);
  ColumnSlot broken = Slot("Qty", SQL_FLOAT);
  broken.validationFormula = "Qty >";
  EXPECT_EQ(CreateFormNote(&context_, "Broken", 1, &broken, 0), QXERR_FORMULA_MISSING_OPERAND);
  EXPECT_EQ(FormId("Broken"), 0u);
  // Skipping formulas, the same column is fine.
  EXPECT_EQ(CreateFormNote(&context_, "Broken", 1, &broken, 1), QX_NOERROR);

  DatabaseContext none{};
  EXPECT_NE(CreateFormNote(&none, "X", 1, &unknown, 1), QX_NOERROR);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
  for (auto drop : {DeleteFormByName, DropViewByName}) {
    none = DatabaseContext{};
    EXPECT_EQ(drop(&none, "X"), -1);
    EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
    EXPECT_STREQ(none.text, "ISAM Internal Error: Null Database Handle");
  }
}

// ---- Views

class ViewBuilder : public FormBuilder {
 protected:
  void SetUp() override {
    FormBuilder::SetUp();
    ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
    context_.connection = Conn();
  }

  uint32_t AddPerson(const char* form, const char* name, double age) {
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteCreate(db_, &note), QX_NOERROR);
    QxItemSetText(note, "Form", form, QX_TEXT_TO_TERMINATOR);
    QxItemSetText(note, "Name", name, QX_TEXT_TO_TERMINATOR);
    QxItemSetNumber(note, "Age", &age);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    QxNoteClose(note);
    return id;
  }

  std::string NameOf(uint32_t id) {
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) return "?";
    char name[64] = "";
    QxItemGetText(note, "Name", name, sizeof name);
    QxNoteClose(note);
    return name;
  }

  // The names of the view's documents in collection order, joined by blanks; "100" for none.
  std::string Scan(const char* view) {
    DocumentCursor cursor{};
    cursor.viewName = view;
    int16_t r = OpenDocumentCursor(&context_, view, view, nullptr, 0, &cursor);
    if (r != 0) return std::to_string(r);
    uint32_t id = 0;
    std::string out;
    r = FetchCursorEntries(&context_, view, view, &cursor, 0, nullptr, &id, nullptr);
    while (r == 0) {
      out += (out.empty() ? "" : " ") + NameOf(id);
      r = ReadPositionedEntries(&context_, view, &cursor, &id);
    }
    CloseDocumentCursor(&context_, &cursor);
    return r == -1 ? "-1" : out.empty() ? "100" : out;
  }

  std::string Item(const char* view, const char* item) {
    uint32_t id = 0;
    if (QxDbFindDesignNote(db_, view, QX_NOTE_CLASS_VIEW, &id) != QX_NOERROR) return "<no view>";
    QXHANDLE note = 0;
    QxNoteOpen(db_, id, 0, &note);
    QXITEM it = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    std::string out = "<absent>";
    if (QxItemInfo(note, item, static_cast<uint16_t>(std::strlen(item)), &it, &type, &block,
                   &length) == QX_NOERROR) {
      const char* p = static_cast<const char*>(QxMemLock(block));
      out.assign(p + 2, length - 2);
      QxMemUnlock(block);
    }
    QxNoteClose(note);
    return out;
  }

  // The formula texts of the view's columns, read from the name area of $ViewFormat: after the
  // 10-byte header and the 32-byte column formats, each column's name, title and compiled
  // formula (whose header gives its size at 4, name length at 10, text length at 12).
  std::vector<std::string> ColumnFormulas(const char* view) {
    std::string f = Item(view, "$ViewFormat");
    uint16_t count = Word(f, 2);
    std::vector<std::string> out;
    size_t at = 10 + 32u * count;
    for (uint16_t i = 0; i < count; ++i) {
      const std::string format = f.substr(10 + 32u * i, 32);
      at += Word(format, 4) + Word(format, 6);
      const std::string block = f.substr(at, Word(format, 8));
      out.push_back(block.substr(72 + Word(block, 10), Word(block, 12)));
      at += block.size();
    }
    return out;
  }
};

TEST_F(ViewBuilder, KeysSortTheEntriesAndFormTheCollation) {
  AddPerson("People", "Cy", 30);
  AddPerson("People", "Bob", 25);
  AddPerson("People", "ann", 30);
  AddPerson("People", "Ann", 30);
  AddPerson("Pets", "Rex", 3);
  // Written with Name first, but Age is key 1 (descending) and Name key 2 (ascending, for
  // grouping).
  ColumnSlot columns[] = {Slot("Name", SQL_VARCHAR), Slot("Age", SQL_FLOAT)};
  columns[0].sortDirection = 'A';
  columns[0].position = 2;
  columns[0].creatorByte = 7;
  columns[1].sortDirection = 'D';
  columns[1].position = 1;
  ASSERT_EQ(CreateIndexView(&context_, "ByAge", nullptr, nullptr, "SELECT Form = \"People\"", 2,
                            columns, 2, 2, 1, 0.0, nullptr),
            0);
  // The collation (6 + 2 * 7 + 7 = 27 bytes): key 1 (Age, 0xC1 descending, kind 0) first,
  // then Name (0xC0, kind 7); unique for uniqueness 2; names at 0 and 3 of the name area.
  const std::string collation = Item("ByAge", "$Collation");
  const std::string expected = std::string("\x1B\x00\x02\x00\x01" "D", 6) +
                               std::string("\xC1\x66\x00\x00\x00\x03\x00", 7) +
                               std::string("\xC0\x66\x07\x03\x00\x04\x00", 7) + "AgeName";
  EXPECT_EQ(collation, expected);
  // Sort flags: Name 0x03 (a grouping key), Age 0x05 (a key, descending); data types 2 and 0.
  const std::string format = Item("ByAge", "$ViewFormat");
  EXPECT_EQ(format.substr(0, 4), std::string("\x01\x00\x02\x00", 4));
  EXPECT_EQ(static_cast<uint8_t>(format[10 + 2]), 0x03);
  EXPECT_EQ(static_cast<uint8_t>(format[42 + 2]), 0x05);
  EXPECT_EQ(Word(format, 10 + 28), 2);
  EXPECT_EQ(Word(format, 42 + 28), 0);
  EXPECT_EQ(Word(format, 10 + 30), 0x2000);
  EXPECT_EQ(Item("ByAge", "$SQLVIEWDEF"), "<absent>");
  // The index sorts by the keys: Age descending, then Name ascending (byte-wise, so upper
  // case first).
  EXPECT_EQ(Scan("ByAge"), "Ann Cy ann Bob");
  EXPECT_EQ(DropViewByName(&context_, "ByAge"), 0);
  EXPECT_EQ(Item("ByAge", "$TITLE"), "<no view>");
}

TEST_F(ViewBuilder, ColumnFormulasSqlItemsAndTheDefaultColumn) {
  AddPerson("Team", "Ann", 1);
  AddPerson("Team", "Bob", 2);
  AddPerson("Other", "Cy", 3);
  ColumnSlot columns[] = {Slot("NoteFormType", SQL_VARCHAR), Slot("NoteRef", SQL_FLOAT),
                          Slot("Double", SQL_FLOAT), Slot("Name", SQL_VARCHAR)};
  columns[2].viewColumnFormula = "Age * 2";
  columns[3].viewColumnFormula = "Form";  // names as formulas: ignored
  std::string list;
  {
    QXHANDLE h = 0;
    ASSERT_EQ(QxTextListCreate(&h, 0), QX_NOERROR);
    ASSERT_EQ(QxTextListAddEntry(h, 0, 0, "Team", 4), QX_NOERROR);
    ASSERT_EQ(QxTextListAddEntry(h, 0, 1, "Other", 5), QX_NOERROR);
    const void* p = QxMemLock(h);
    list.assign(static_cast<const char*>(p), QxTextListSize(p, 0));
    QxMemUnlock(h);
    QxMemFree(h);
  }
  ASSERT_EQ(CreateIndexView(&context_, "Derived", "SELECT Name FROM Team", list.data(),
                            "SELECT Form = \"Team\"", 4, columns, 0, 1, 0, 1.0, nullptr),
            0);
  std::vector<std::string> formulas = ColumnFormulas("Derived");
  ASSERT_EQ(formulas.size(), 4u);
  EXPECT_EQ(formulas[0],
            "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
            "\"Response to document\"); \"Document\")");
  EXPECT_EQ(formulas[1], "NoteRef");
  EXPECT_EQ(formulas[2], "Age * 2");
  EXPECT_EQ(formulas[3], "Form");
  EXPECT_EQ(Item("Derived", "$SQLVIEWDEF"), "SELECT Name FROM Team");
  EXPECT_EQ(Item("Derived", "$SQLVIEWDEPENDENCY"), list);
  EXPECT_EQ(Item("Derived", "$Collation"), "<absent>");
  EXPECT_EQ(Item("Derived", "$SQLVIEWUPDATABLE"), std::string("\0\0\0\0\0\0\xF0\x3F", 8));

  // No columns: "@Created", unsorted, and the entries counted at once.
  uint16_t entries = 99;
  ASSERT_EQ(CreateIndexView(&context_, "Count", nullptr, nullptr, "SELECT Form = \"Team\"", 0,
                            nullptr, 0, 1, 1, 0.0, &entries),
            0);
  EXPECT_EQ(entries, 2);
  EXPECT_EQ(ColumnFormulas("Count"), std::vector<std::string>{"@Created"});
  ASSERT_EQ(CreateIndexView(&context_, "None", nullptr, nullptr, "SELECT Form = \"Nobody\"", 0,
                            nullptr, 0, 1, 1, 0.0, &entries),
            0);
  EXPECT_EQ(entries, 0);
}

TEST_F(ViewBuilder, FormViewsSelectTheirFormWhateverItsName) {
  AddPerson("Q\"T\\", "Qa", 1);
  AddPerson("QT", "Qb", 2);
  AddPerson("Q\"T\\", "Qc", 3);
  ColumnSlot column = Slot("Name", SQL_VARCHAR);
  column.sortDirection = 'A';
  column.position = 1;
  ASSERT_EQ(CreateFormView(&context_, "Quoted", "Q\"T\\", nullptr, 1, 1, &column), 0);
  EXPECT_EQ(Scan("Quoted"), "Qa Qc");
  ASSERT_EQ(CreateFormView(&context_, "Older", "Q\"T\\", "Age > 1", 1, 1, &column), 0);
  EXPECT_EQ(Scan("Older"), "Qc");
  ASSERT_EQ(CreateFormView(&context_, "Two", nullptr, "SELECT Name = \"Qb\" | Name = \"Qa\"", 1,
                           1, &column),
            0);
  EXPECT_EQ(Scan("Two"), "Qa Qb");
  // Every note of the database (the suite's other tests add theirs).
  ASSERT_EQ(CreateFormView(&context_, "All", nullptr, nullptr, 1, 1, &column), 0);
  EXPECT_NE(Scan("All").find("Qa Qb Qc"), std::string::npos);
}

TEST_F(ViewBuilder, TablesWithTheirViewAndFailures) {
  ColumnSlot columns[] = {Slot("Name", SQL_VARCHAR), Slot("Age", SQL_FLOAT)};
  columns[0].sortDirection = 'A';
  columns[0].position = 1;
  columns[1].sortDirection = 'A';
  columns[1].position = 2;
  ASSERT_EQ(CreateFormTable(&context_, "Crew", 2, columns, 1, 1), 0);
  EXPECT_NE(FormId("Crew"), 0u);
  AddPerson("Crew", "Zed", 1);
  AddPerson("Crew", "Amy", 2);
  AddPerson("Other", "Bo", 2);
  EXPECT_EQ(Scan("Crew"), "Amy Zed");

  // A view column formula that does not compile: the view is not written, the form stays.
  columns[1].viewColumnFormula = "Age *";
  ASSERT_EQ(CreateIndexView(&context_, "Bad", nullptr, nullptr, "SELECT @All", 2, columns, 2, 1,
                            0, 0.0, nullptr),
            -1);
  EXPECT_EQ(context_.status, QXERR_FORMULA_MISSING_OPERAND);
  EXPECT_EQ(Item("Bad", "$TITLE"), "<no view>");
  // A selection that does not compile gives the platform's status of its compile.
  QXHANDLE compiled = 0;
  QXSTATUS expected = QxFormulaCompile(nullptr, 0, "SELECT (", 8, &compiled, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(expected, QX_NOERROR);
  EXPECT_EQ(CreateIndexView(&context_, "Bad", nullptr, nullptr, "SELECT (", 2, columns, 2, 1, 1,
                            0.0, nullptr),
            -1);
  EXPECT_EQ(context_.status, expected & QX_STATUS_MASK);
  // A form that fails stores its status and writes nothing.
  ColumnSlot broken = Slot("Qty", SQL_FLOAT);
  broken.defaultFormula = "1 +";
  EXPECT_EQ(CreateFormTable(&context_, "Broken", 1, &broken, 1, 0), -1);
  EXPECT_EQ(context_.status, QXERR_FORMULA_MISSING_OPERAND);
  EXPECT_EQ(FormId("Broken"), 0u);

  DatabaseContext none{};
  EXPECT_EQ(CreateFormTable(&none, "X", 1, columns, 0, 1), -1);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
  none = DatabaseContext{};
  EXPECT_EQ(CreateFormView(&none, "X", "X", nullptr, 1, 1, columns), -1);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
  none = DatabaseContext{};
  EXPECT_EQ(CreateIndexView(&none, "X", nullptr, nullptr, "SELECT @All", 1, columns, 1, 1, 1,
                            0.0, nullptr),
            -1);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
}

TEST_F(ViewBuilder, ListViewsTakeTheirColumnFormulas) {
  AddPerson("Band", "Lia", 4);
  AddPerson("Band", "Max", 1);
  AddPerson("Band\"s", "Ned", 5);
  ColumnSlot columns[] = {Slot("Twice", SQL_FLOAT), Slot("Name", SQL_VARCHAR)};
  columns[0].viewColumnFormula = "Age * 2";
  columns[0].sortDirection = 'D';
  columns[0].position = 1;
  ASSERT_EQ(CreateFormListView(&context_, "Adults", "SELECT * FROM Band WHERE Age > 2", nullptr,
                               "Band", "Age > 2", 2, columns, 1, 1.0, 1),
            0);
  EXPECT_EQ(Scan("Adults"), "Lia");
  EXPECT_EQ(ColumnFormulas("Adults"), (std::vector<std::string>{"Age * 2", "Name"}));
  EXPECT_EQ(Item("Adults", "$SQLVIEWDEF"), "SELECT * FROM Band WHERE Age > 2");
  EXPECT_EQ(Item("Adults", "$SQLVIEWDEPENDENCY"), std::string("\0\0", 2));  // no tables
  // Without a condition, and a form name holding a quote.
  ASSERT_EQ(CreateFormListView(&context_, "Quoted band", "SELECT * FROM \"Band\"\"s\"", nullptr,
                               "Band\"s", nullptr, 2, columns, 1, 1.0, 1),
            0);
  EXPECT_EQ(Scan("Quoted band"), "Ned");
  DatabaseContext none{};
  EXPECT_EQ(CreateFormListView(&none, "X", "", nullptr, "Band", nullptr, 2, columns, 1, 1.0, 1),
            -1);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
}

// ---- Writing rows

class RowWriter : public ViewBuilder {
 protected:
  // Slots chained through the plan value block, each with its own value buffer.
  struct Value {
    const char* name;
    int16_t type;
    const char* text;  // "-": no value given; "NULL": the type's NULL; numbers: null
    double number;
  };
  void Slots(std::initializer_list<Value> values) { SlotsOf(std::vector<Value>(values)); }
  void SlotsOf(const std::vector<Value>& values) {
    slots_.assign(values.size(), ColumnSlot{});
    buffers_.assign(values.size(), std::vector<uint8_t>(64, 0));
    size_t i = 0;
    for (const Value& v : values) {
      ColumnSlot& s = slots_[i];
      s = Slot(v.name, v.type);
      s.nextSlot = i + 1 < values.size() ? static_cast<uint32_t>((i + 1) * sizeof(ColumnSlot))
                                         : kSlotLinkEnd;
      std::vector<uint8_t>& b = buffers_[i];
      const bool null = v.text && std::strcmp(v.text, "NULL") == 0;
      if (v.text && std::strcmp(v.text, "-") == 0) {
        // no value given
      } else if (v.type >= SQL_NUMERIC && v.type <= SQL_DOUBLE) {
        std::memcpy(b.data(), &v.number, 8);
        if (null) b[6] = b[7] = 0xFF;
        s.valueBuffer = b.data();
      } else if (v.text) {
        if (null) {
          b[0] = 0;
          b[1] = 1;
        } else {
          std::strcpy(reinterpret_cast<char*>(b.data()), v.text);
        }
        s.valueBuffer = b.data();
      }
      ++i;
    }
    context_.planValueBlock = slots_.data();
  }
  int16_t Insert(const char* table, uint32_t* id) {
    return InsertNoteRow(&context_, table, static_cast<uint16_t>(slots_.size()), &slots_[0], id);
  }
  // Documents of the form.
  size_t Count(const char* form) {
    QXHANDLE f = 0;
    std::string text = std::string("SELECT Form = \"") + form + "\"";
    QxFormulaCompile(nullptr, 0, text.c_str(), static_cast<uint16_t>(text.size()), &f, nullptr,
                     nullptr, nullptr, nullptr, nullptr, nullptr);
    size_t n = 0;
    QxDbSearch(db_, QxMemLock(f), nullptr, 0, 1, nullptr,
               [](void* c, const QXMATCHRECORD*, const void*) -> QXSTATUS {
                 ++*static_cast<size_t*>(c);
                 return QX_NOERROR;
               },
               &n, nullptr);
    QxMemUnlock(f);
    QxMemFree(f);
    return n;
  }
  // An item's type word and data, "<absent>" for none.
  std::string Data(uint32_t id, const char* item, uint16_t* type = nullptr) {
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) return "<no note>";
    std::string out = "<absent>";
    QXITEM it = 0;
    uint16_t t = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    if (QxItemInfo(note, item, static_cast<uint16_t>(std::strlen(item)), &it, &t, &block,
                   &length) == QX_NOERROR) {
      const char* p = static_cast<const char*>(QxMemLock(block));
      out.assign(p + 2, length - 2);
      QxMemUnlock(block);
      if (type) *type = t;
    }
    QxNoteClose(note);
    return out;
  }
  static std::string Bytes(double v) { return std::string(reinterpret_cast<char*>(&v), 8); }
  // Every item of the note in order: "name type flags" and the value's bytes.
  std::vector<std::pair<std::string, std::string>> Items(uint32_t id) {
    std::vector<std::pair<std::string, std::string>> out;
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) return out;
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    QXSTATUS st = QxItemInfo(note, nullptr, 0, &item, &type, &block, &length);
    while (st == QX_NOERROR) {
      char name[260] = "";
      uint16_t flags = 0;
      EXPECT_EQ(QxItemQuery(note, item, name, sizeof name, nullptr, &flags), QX_NOERROR);
      const char* p = static_cast<const char*>(QxMemLock(block));
      out.emplace_back(std::string(name) + " " + std::to_string(type) + " " +
                           std::to_string(flags),
                       std::string(p + 2, length - 2));
      QxMemUnlock(block);
      st = QxItemInfoNext(note, item, nullptr, 0, &item, &type, &block, &length);
    }
    QxNoteClose(note);
    return out;
  }
  // A form (made by CreateFormNote) given the fields of another: its $Body and $Fields items
  // replaced by the other's, and saved.
  void CopyFormFields(const char* from, const char* to) {
    QXHANDLE source = 0, target = 0;
    ASSERT_EQ(QxNoteOpen(db_, FormId(from), 0, &source), QX_NOERROR);
    ASSERT_EQ(QxNoteOpen(db_, FormId(to), 0, &target), QX_NOERROR);
    for (const char* name : {"$Body", "$Fields"}) {
      const uint16_t n = static_cast<uint16_t>(std::strlen(name));
      QxItemDelete(target, name, n);
      QXITEM item = 0;
      uint16_t type = 0;
      QXHANDLE block = 0;
      uint32_t length = 0;
      QXSTATUS st = QxItemInfo(source, name, n, &item, &type, &block, &length);
      while (st == QX_NOERROR) {
        const char* p = static_cast<const char*>(QxMemLock(block));
        EXPECT_EQ(QxItemAppend(target, 0, name, n, type, p + 2, length - 2), QX_NOERROR);
        QxMemUnlock(block);
        st = QxItemInfoNext(source, item, name, n, &item, &type, &block, &length);
      }
    }
    EXPECT_EQ(QxNoteUpdate(target, 0), QX_NOERROR);
    QxNoteClose(target);
    QxNoteClose(source);
  }
  // The form saved with another note class.
  void SetFormClass(const char* form, uint16_t noteClass) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, FormId(form), 0, &note), QX_NOERROR);
    EXPECT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass), QX_NOERROR);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  // The only form of the name (the database is the suite's: earlier tests left theirs).
  void MakeForm(const char* name, const char* kindDefault) {
    while (FormId(name)) ASSERT_EQ(DeleteFormByName(&context_, name), 0);
    ColumnSlot column = Slot("Kind", SQL_VARCHAR);
    column.defaultFormula = kindDefault;
    ASSERT_EQ(CreateFormNote(&context_, name, 1, &column, 0), QX_NOERROR);
  }
  static std::string Time(const char* text) {
    QXTIME t{};
    EXPECT_TRUE(qxdb::parse_time(text, &t));
    return std::string(reinterpret_cast<char*>(&t), sizeof t);
  }

  std::vector<ColumnSlot> slots_;
  std::vector<std::vector<uint8_t>> buffers_;
};

TEST_F(RowWriter, EveryTypeIsStoredAndNullsAreLeftOut) {
  Slots({{"Name", SQL_VARCHAR, "pen", 0},
         {"Qty", SQL_FLOAT, nullptr, 3.5},
         {"Price", SQL_DECIMAL, "NULL", 0},
         {"When", SQL_DATE, "2020-01-05", 0},
         {"At", SQL_TIMESTAMP, "2020-01-05 10:11:12", 0},
         {"Lines", SQL_VARCHAR, "one\r\ntwo", 0},
         {"Gone", SQL_VARCHAR, "NULL", 0},
         {"Given", SQL_VARCHAR, "-", 0},
         {"Count", SQL_INTEGER, "-", 0}});
  ASSERT_EQ(CreateFormTable(&context_, "Rows", 0, nullptr, 0, 1), 0);
  uint32_t id = 0;
  ASSERT_EQ(Insert("Rows", &id), 0);
  ASSERT_NE(id, 0u);
  uint16_t type = 0;
  EXPECT_EQ(Data(id, "Form"), "Rows");
  EXPECT_EQ(Data(id, "Name", &type), "pen");
  EXPECT_EQ(type, QX_TYPE_TEXT);
  EXPECT_EQ(Data(id, "Qty", &type), Bytes(3.5));
  EXPECT_EQ(type, QX_TYPE_NUMBER);
  EXPECT_EQ(Data(id, "Price"), "<absent>");
  EXPECT_EQ(Data(id, "When", &type), Time("2020-01-05"));
  EXPECT_EQ(type, QX_TYPE_TIME);
  EXPECT_EQ(Data(id, "At"), Time("2020-01-05 10:11:12"));
  EXPECT_EQ(Data(id, "Lines"), std::string("one\0two", 7));
  EXPECT_EQ(Data(id, "Gone"), "<absent>");
  EXPECT_EQ(Data(id, "Given"), "<absent>");
  EXPECT_EQ(Data(id, "Count"), "<absent>");

  // A date that is no date is refused, not stored as some other time.
  Slots({{"When", SQL_DATE, "2020-13-45", 0}});
  size_t before = Count("Rows");
  EXPECT_EQ(Insert("Rows", &id), -1);
  EXPECT_EQ(context_.pending, 1u);
  EXPECT_EQ(Count("Rows"), before);
}

TEST_F(RowWriter, AnEmptyRowIsRefusedOnlyInTheConnectionsDatabase) {
  Slots({{"Name", SQL_VARCHAR, "NULL", 0}, {"Qty", SQL_FLOAT, "NULL", 0}});
  uint32_t id = 0;
  // context_ writes through a handle of its own, as a statement's temporary database is.
  ASSERT_EQ(Insert("Empty", &id), 0);
  EXPECT_EQ(Data(id, "Form"), "Empty");
  context_.dataDatabase = Conn()->databaseHandle;
  EXPECT_EQ(Insert("Empty", &id), -1);
  EXPECT_STREQ(context_.text, "Record has no non-NULL items");
  EXPECT_EQ(context_.pending, 0u);
  EXPECT_EQ(context_.softStop, 1u);
  EXPECT_EQ(Count("Empty"), 1u);
}

TEST_F(RowWriter, ListsSeparatorsAndKeywords) {
  Slots({{"Tags", SQL_VARCHAR, "a,b;c d", 0}, {"Color", SQL_VARCHAR, "red", 0}});
  slots_[0].multiValue = 1;
  slots_[0].listFlags = 0x3000 | 0x02 | 0x04;  // "," and ";" separate; the blank does not
  MemHandle keywords = AllocMemHandle(kMemFlagsMovableZeroed, 12);
  auto* ids = static_cast<uint32_t*>(LockMemHandle(keywords));
  ids[0] = InternConnectionIdentifier(Conn(), "red");
  ids[1] = InternConnectionIdentifier(Conn(), "blue");
  ids[2] = 0;
  UnlockMemHandle(keywords);
  slots_[1].keywordList = keywords;
  slots_[1].fieldFlags = 0x0001 | 0x0400;  // item flags 4 | 0x20 | 0x200
  uint32_t id = 0;
  ASSERT_EQ(Insert("Lists", &id), 0);
  uint16_t type = 0;
  // Three entries: "a", "b", "c d".
  EXPECT_EQ(Data(id, "Tags", &type), std::string("\x03\x00\x01\x00\x01\x00\x03\x00" "abc d", 13));
  EXPECT_EQ(type, QX_TYPE_TEXT_LIST);
  EXPECT_EQ(Data(id, "Color"), "red");
  {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
    QXITEM item = 0;
    uint16_t flags = 0;
    ASSERT_EQ(QxItemInfo(note, "Color", 5, &item, nullptr, nullptr, nullptr), QX_NOERROR);
    char name[16];
    ASSERT_EQ(QxItemQuery(note, item, name, sizeof name, nullptr, &flags), QX_NOERROR);
    EXPECT_EQ(flags, 0x0224);
    QxNoteClose(note);
  }
  std::strcpy(reinterpret_cast<char*>(buffers_[1].data()), "green");
  EXPECT_EQ(Insert("Lists", &id), -1);
  EXPECT_STREQ(context_.text, "Value does not exist in keyword list for field Color");
  EXPECT_EQ(Count("Lists"), 1u);
  FreeMemHandle(keywords);
}

TEST_F(RowWriter, ATemporaryTablesRowsFollowItsFormAsItIsMadeAgain) {
  // context_ writes a database of its own, as a statement's temporary database: rows of one
  // table, with the form deleted and made again under the same name between them.
  Slots({{"Name", SQL_VARCHAR, "pen", 0}});
  auto makeForm = [&](const char* kind, const char* name = "Memo") {
    ColumnSlot column = Slot("Kind", SQL_VARCHAR);
    column.defaultFormula = kind;
    ASSERT_EQ(CreateFormNote(&context_, name, 1, &column, 0), QX_NOERROR);
  };
  // The form changed where it stands: the fields of another form written into it.
  auto changeForm = [&](const char* kind) {
    ColumnSlot column = Slot("Kind", SQL_VARCHAR);
    column.defaultFormula = kind;
    ASSERT_EQ(CreateFormNote(&context_, "Draft", 1, &column, 0), QX_NOERROR);
    CopyFormFields("Draft", "Memo");
    ASSERT_EQ(DeleteFormByName(&context_, "Draft"), 0);
  };
  // The form renamed, and a new one made under its name.
  auto renameForm = [&](const char* kind) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, FormId("Memo"), 0, &note), QX_NOERROR);
    EXPECT_EQ(QxItemSetText(note, "$TITLE", "Old", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
    makeForm(kind);
  };
  struct Step {
    char what;  // m: the form made (again), c: changed, r: renamed and made anew, d: deleted,
                // l: only a form "memo" (matched without regard to case), e: "Memo" made beside
                // it, -: left as it is
    const char* form;  // the form's default
    const char* kind;  // the row's Kind
  } steps[] = {
      {'m', "one", "one"},   {'-', "", "one"},         {'m', "two", "two"}, {'-', "", "two"},
      {'c', "five", "five"}, {'r', "six", "six"},    {'-', "", "six"},
      {'l', "seven", "seven"}, {'-', "", "seven"},   {'e', "eight", "eight"},
      {'d', "", "<absent>"}, {'m', "three", "three"},
  };
  for (const Step& step : steps) {
    if (step.what == 'c') changeForm(step.form);
    if (step.what == 'r') renameForm(step.form);
    if (step.what == 'l') {
      ASSERT_EQ(DeleteFormByName(&context_, "Memo"), 0);
      makeForm(step.form, "memo");
    }
    if (step.what == 'e') makeForm(step.form);
    if (step.what == 'm' || step.what == 'd') {
      // Every form the name finds, "memo" too.
      while (FormId("Memo")) {
        ASSERT_EQ(DeleteFormByName(&context_, "Memo"), 0);
      }
      if (step.what == 'm') makeForm(step.form);
    }
    uint32_t id = 0;
    ASSERT_EQ(Insert("Memo", &id), 0);
    EXPECT_EQ(Data(id, "Kind"), step.kind) << step.what << " " << step.form;
    EXPECT_EQ(Data(id, "Name"), "pen");
  }
  // Another database with its own form of that name gives that form's default.
  const std::string other = Build("builders_other.qxd", "form Seed\n  field A text\n");
  QXHANDLE otherDb = 0;
  ASSERT_EQ(QxDbOpen(other.c_str(), &otherDb), QX_NOERROR);
  context_.dataDatabase = otherDb;
  makeForm("four");
  uint32_t id = 0;
  ASSERT_EQ(Insert("Memo", &id), 0);
  context_.dataDatabase = db_;
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(otherDb, id, 0, &note), QX_NOERROR);
  char kind[16] = "";
  QxItemGetText(note, "Kind", kind, sizeof kind);
  EXPECT_STREQ(kind, "four");
  QxNoteClose(note);
  QxDbClose(otherDb);
  ASSERT_EQ(Insert("Memo", &id), 0);
  EXPECT_EQ(Data(id, "Kind"), "three");
}

TEST_F(RowWriter, ATemporaryTablesFormChangedBySavesOfDocumentsIsSeen) {
  // Saves that move only the database's time of documents: the form's class given the
  // document's bit too, its fields changed in place then, and the form saved as a document.
  Slots({{"Name", SQL_VARCHAR, "pen", 0}});
  MakeForm("Memo", "one");
  MakeForm("Draft", "two");
  struct Step {
    const char* what;
    const char* kind;
  } steps[] = {{"as made", "one"},
               {"form and document", "one"},
               {"fields changed", "two"},
               {"a document", "<absent>"}};
  for (const Step& step : steps) {
    const std::string what = step.what;
    if (what == "form and document")
      SetFormClass("Memo", QX_NOTE_CLASS_FORM | QX_NOTE_CLASS_DOCUMENT);
    if (what == "fields changed") CopyFormFields("Draft", "Memo");
    if (what == "a document") SetFormClass("Memo", QX_NOTE_CLASS_DOCUMENT);
    uint32_t id = 0;
    ASSERT_EQ(Insert("Memo", &id), 0);
    EXPECT_EQ(Data(id, "Kind"), step.kind) << what;
  }
}

TEST_F(RowWriter, TheFormKeptForATemporaryTableIsClosedBeforeItsDatabase) {
  Slots({{"Name", SQL_VARCHAR, "pen", 0}});
  MakeForm("Memo", "one");
  uint32_t id = 0;
  ASSERT_EQ(Insert("Memo", &id), 0);
  const QXHANDLE kept = RecordWriterKeptForm();
  ASSERT_NE(kept, 0u);
  // Kept for the next row, and through the close of another database.
  ASSERT_EQ(Insert("Memo", &id), 0);
  EXPECT_EQ(RecordWriterKeptForm(), kept);
  QXHANDLE other = 0;
  ASSERT_EQ(QxDbOpen(path_.c_str(), &other), QX_NOERROR);
  EXPECT_EQ(CloseDatabase(other), 0);
  EXPECT_EQ(RecordWriterKeptForm(), kept);
  EXPECT_EQ(Data(id, "Kind"), "one");
  // A note left open would keep the database's content after its close.
  EXPECT_EQ(CloseDatabase(db_), 0);
  db_ = 0;
  EXPECT_EQ(RecordWriterKeptForm(), 0u);
  uint16_t noteClass = 0;
  EXPECT_EQ(QxNoteGetInfo(kept, QX_NOTE_INFO_CLASS, &noteClass), QXERR_INVALID_HANDLE);
}

TEST_F(RowWriter, ATemporaryRowsNumbersAndTimesReplaceItemsOfTheirName) {
  // The row's items as the platform's set stores them: a column named like an item the row
  // wrote before it (Form, an earlier column, without regard to case) replaces that item in
  // its place; any other is added after the others. Type words: 768 number, 1024 time,
  // 1280 text.
  using Items_ = std::vector<std::pair<std::string, std::string>>;
  const std::string when = Time("2020-01-05");
  struct Case {
    std::vector<Value> columns;
    Items_ items;
  } cases[] = {
      {{{"Form", SQL_FLOAT, nullptr, 2.5}}, {{"Form 768 0", Bytes(2.5)}}},
      {{{"Qty", SQL_FLOAT, nullptr, 1}, {"QTY", SQL_INTEGER, nullptr, 2}},
       {{"Form 1280 0", "Mix"}, {"QTY 768 0", Bytes(2)}}},
      {{{"When", SQL_VARCHAR, "x", 0}, {"wHEN", SQL_DATE, "2020-01-05", 0}},
       {{"Form 1280 0", "Mix"}, {"wHEN 1024 0", when}}},
      {{{"G\xC3\xB6\xC3\x9F" "e", SQL_FLOAT, nullptr, 1},
        {"g\xC3\xB6\xC3\x9F" "e", SQL_FLOAT, nullptr, 2}},
       {{"Form 1280 0", "Mix"}, {"g\xC3\xB6\xC3\x9F" "e 768 0", Bytes(2)}}},
      {{{"A", SQL_FLOAT, nullptr, 1}, {"B", SQL_DATE, "2020-01-05", 0}, {"AB", SQL_FLOAT, nullptr, 3}},
       {{"Form 1280 0", "Mix"}, {"A 768 0", Bytes(1)}, {"B 1024 0", when}, {"AB 768 0", Bytes(3)}}},
      // The same table again with its second column renamed, and back.
      {{{"A", SQL_FLOAT, nullptr, 1}, {"a", SQL_FLOAT, nullptr, 4}},
       {{"Form 1280 0", "Mix"}, {"a 768 0", Bytes(4)}}},
      {{{"A", SQL_FLOAT, nullptr, 1}, {"B", SQL_FLOAT, nullptr, 5}},
       {{"Form 1280 0", "Mix"}, {"A 768 0", Bytes(1)}, {"B 768 0", Bytes(5)}}},
      {{{"B", SQL_FLOAT, nullptr, 1}, {"B", SQL_FLOAT, nullptr, 6}},
       {{"Form 1280 0", "Mix"}, {"B 768 0", Bytes(6)}}},
  };
  for (const Case& c : cases) {
    slots_.clear();
    std::vector<Value> columns = c.columns;
    SlotsOf(columns);
    uint32_t id = 0;
    ASSERT_EQ(Insert("Mix", &id), 0);
    EXPECT_EQ(Items(id), c.items) << c.columns[0].name << " " << c.columns.back().name;
  }
}

TEST(SplitFormulaLines, EachCrLfBecomesOneNulAndTheRestMovesUp) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"a\r\nb", std::string("a\0b", 3)},
      {"\r\n\r\n", std::string("\0\0", 2)},
      {"a\rb\r", "a\rb\r"},
      {"x\r\r\ny\r\n", std::string("x\r\0y\0", 5)},
  };
  for (const Case& c : cases) {
    std::string text = c.in + "#";  // a byte beyond the length that stays as it is
    const uint16_t n = SplitFormulaLines(&text[0], static_cast<uint16_t>(c.in.size()));
    EXPECT_EQ(text.substr(0, n), c.out) << c.in;
    EXPECT_EQ(text.back(), '#');
  }
}

TEST_F(RowWriter, FieldFormulasOfTheRow) {
  Slots({{"Name", SQL_VARCHAR, "pen", 0},
         {"Kind", SQL_VARCHAR, "-", 0},
         {"Qty", SQL_FLOAT, "-", 0},
         {"Size", SQL_FLOAT, "-", 0}});
  slots_[0].translationFormula = "Name + \"!\"";
  slots_[1].defaultFormula = "\"tool\"";  // no value given: the default's text
  slots_[2].validationFormula = "Qty = 0";  // validation alone: the number 0, then checked
  slots_[3].defaultFormula = "\"\"";
  uint32_t id = 0;
  ASSERT_EQ(Insert("Formulas", &id), 0);
  EXPECT_EQ(Data(id, "Name"), "pen!");
  EXPECT_EQ(Data(id, "Kind"), "tool");
  EXPECT_EQ(Data(id, "Qty"), Bytes(0));
  // A number column whose default gives a text keeps the text.
  uint16_t type = 0;
  EXPECT_EQ(Data(id, "Size", &type), "");
  EXPECT_EQ(type, QX_TYPE_TEXT);

  // A validation that fails stops the row: nothing is saved.
  slots_[2].validationFormula = "Qty > 5";
  size_t before = Count("Formulas");
  EXPECT_EQ(Insert("Formulas", &id), -1);
  EXPECT_EQ(context_.pending, 1u);
  EXPECT_STREQ(context_.text, "Input Validation Failed for field - Qty");
  EXPECT_EQ(Count("Formulas"), before);

  // An input translation that cannot give a value stops the write as information.
  slots_[2].validationFormula = nullptr;
  slots_[0].translationFormula = "Name +";
  context_.softStop = 0;
  EXPECT_EQ(Insert("Formulas", &id), 1);
  EXPECT_EQ(context_.softStop, 1u);
  EXPECT_EQ(context_.pending, 0u);
  EXPECT_EQ(Count("Formulas"), before);

  DatabaseContext none{};
  EXPECT_EQ(InsertNoteRow(&none, "Formulas", 1, &slots_[0], &id), -1);
  EXPECT_EQ(none.status, MSG_NULL_DATABASE_HANDLE);
}

}  // namespace
