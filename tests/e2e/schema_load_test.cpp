// The schema a connect loads from a real database: forms announced as tables, their columns
// read on first use (types, lengths, keyword lists, subforms, shared fields), the implicit
// columns, views announced, and design changes picked up by the refresh.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/recovery.h"
#include "engine/storage/formreader.h"
#include "engine/storage/schemaload.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const char kSalesDb[] =
    "title Sales\n"
    "sharedfield Phone text description=Phone_number\n"
    "form Address\n"
    "  field Street text\n"
    "  field City text\n"
    "form Customer | Cust | Client\n"
    "  field Name text description=Full_name\n"
    "  field Tags text list keywords=red;green|g\n"
    "  field Phone text shared\n"
    "  subform Address\n"
    "  field Balance number currency 2\n"
    "form Orders\n"
    "  field Amount number fixed 2\n"
    "  field Weight number\n"
    "  field Ordered date\n"
    "  field Shipped time\n"
    "  field Stamp timestamp\n"
    "  field Notes richtext\n"
    "  field Total number computed\n"
    "  field Code text readonly\n"
    "  field Sizes number list\n"
    "form Hidden\n"
    "  flags V\n"
    "  field X text\n"
    "form (Private)\n"
    "  field X text\n"
    "form Orders\n"
    "  field Other text\n"
    "form Reply\n"
    "  type response\n"
    "  field Body text\n";

struct Expected {
  const char* name;
  uint16_t number;
  int16_t type;
  uint16_t length, scale;
  uint32_t updatable, computed, multiValue, currency, sharedReference;
  std::vector<std::string> keywords;
};

void ExpectColumns(const std::vector<ColumnRow>& got, const std::vector<Expected>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].number, want[i].number);
    EXPECT_EQ(got[i].sqlType, want[i].type);
    EXPECT_EQ(got[i].length, want[i].length);
    EXPECT_EQ(got[i].scale, want[i].scale);
    EXPECT_EQ(got[i].updatable, want[i].updatable);
    EXPECT_EQ(got[i].computed, want[i].computed);
    EXPECT_EQ(got[i].multiValue, want[i].multiValue);
    EXPECT_EQ(got[i].currency, want[i].currency);
    EXPECT_EQ(got[i].sharedReference, want[i].sharedReference);
    EXPECT_EQ(got[i].keywords, want[i].keywords);
  }
}

// The body records of the fields given (qxdb description lines).
std::string BodyOf(const std::string& fields) {
  qxdb::DatabaseSpec spec;
  std::string error;
  EXPECT_TRUE(qxdb::parse_description("form X\n" + fields, &spec, &error)) << error;
  return spec.forms.empty() ? std::string() : qxdb::form_body(spec.forms[0]);
}

// A text field record as the form builder lays it out, its default-value slot holding the
// bytes given (a compiled formula, or bytes that are none).
std::string TextFieldRecord(const std::string& name, const std::string& defaultFormula) {
  std::string r(36, '\0');
  auto set16 = [&](size_t at, uint16_t v) {
    r[at] = static_cast<char>(v & 0xFF);
    r[at + 1] = static_cast<char>(v >> 8);
  };
  set16(0, 0xFF8A);
  set16(2, static_cast<uint16_t>(36 + defaultFormula.size() + 2 * name.size()));
  set16(4, 0x0002);
  set16(6, QX_TYPE_TEXT);
  set16(0x16, static_cast<uint16_t>(defaultFormula.size()));
  set16(0x1E, static_cast<uint16_t>(name.size()));
  set16(0x20, static_cast<uint16_t>(name.size()));
  r += defaultFormula + name + name;
  if (r.size() & 1) r += '\0';
  return r;
}

// Bytes in a formula slot that are no compiled formula: the field cannot be read.
const std::string kDamagedFormula(80, 'x');

// The fields given, then one whose default formula is damaged.
std::string DamagedBody(const std::string& fields) {
  std::string body = BodyOf(fields);
  if (body.size() & 1) body += '\0';  // the next record starts at an even offset
  return body + TextFieldRecord("Bad", kDamagedFormula);
}

// Writes the $Body of a form (or shared field).
void PutBody(const std::string& path, const std::string& form, const std::string& body,
             uint16_t noteClass = QX_NOTE_CLASS_FORM) {
  QXHANDLE db = 0, note = 0;
  ASSERT_EQ(QxDbOpen(path.c_str(), &db), 0);
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db, form.c_str(), noteClass, &id), 0);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), 0);
  QxItemDelete(note, "$Body", 5);
  ASSERT_EQ(QxItemAppend(note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, body.data(),
                         static_cast<uint32_t>(body.size())),
            0);
  ASSERT_EQ(QxNoteUpdate(note, 0), 0);
  QxNoteClose(note);
  QxDbClose(db);
}

// Replaces the $Body of a form (or shared field) with the fields given.
void ReplaceBody(const std::string& path, const std::string& form, const std::string& fields,
                 uint16_t noteClass = QX_NOTE_CLASS_FORM) {
  PutBody(path, form, BodyOf(fields), noteClass);
}

uint32_t AddDesign(const std::string& path, uint16_t noteClass, const char* title,
                   const char* flags) {
  QXHANDLE db = 0, note = 0;
  EXPECT_EQ(QxDbOpen(path.c_str(), &db), 0);
  EXPECT_EQ(QxNoteCreate(db, &note), 0);
  QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass);
  QxItemSetText(note, "$TITLE", title, QX_TEXT_TO_TERMINATOR);
  if (flags) QxItemSetText(note, "$Flags", flags, QX_TEXT_TO_TERMINATOR);
  EXPECT_EQ(QxNoteUpdate(note, 0), 0);
  uint32_t id = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  QxNoteClose(note);
  QxDbClose(db);
  return id;
}

using SchemaLoadTest = E2eTest;

TEST_F(SchemaLoadTest, ConnectAnnouncesFormsAndLookupsReadTheirColumns) {
  std::string db = Build("sales.qxd", kSalesDb);
  ASSERT_EQ(Connect("Database=" + db + ";MaxVarcharLen=100;MaxLongVarcharLen=3000"),
            SQL_SUCCESS);
  ConnectionBlock* c = Conn();

  // Forms in design order, each only announced; what is no table is left out; the universal
  // table, named after the database's path, comes last.
  std::vector<TableRow> tables = Tables(c);
  std::vector<std::string> names;
  for (const TableRow& t : tables) names.push_back(t.name);
  std::string universal = std::string(c->databaseFileText).substr(0, 31);
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.end() - 1),
            (std::vector<std::string>{"Address", "Customer", "Orders", "Reply"}));
  EXPECT_EQ(tables.back().kind, 'U');
  EXPECT_EQ(tables.back().name.substr(0, 31), universal);
  for (size_t i = 0; i + 1 < tables.size(); ++i) {
    EXPECT_EQ(tables[i].kind, 'F');
    EXPECT_EQ(tables[i].loaded, 0u);
  }
  EXPECT_EQ(Aliases(c), (std::vector<std::string>{"Cust>Customer", "Client>Customer"}));
  EXPECT_NE(c->designTime[0], '\0');

  // The implicit columns, in their order, with this connection's MaxVarcharLen.
  struct Implicit {
    const char* name;
    int16_t type;
    uint16_t length;
  } implicit[] = {{"NoteID", 8, 8},        {"NoteRef", 8, 8},       {"NoteFile", 6, 8},
                  {"NoteForm", 12, 100},   {"NoteFormType", 12, 100}, {"NoteCreated", 11, 19},
                  {"NoteModified", 11, 19}, {"NoteUNID", 12, 100},  {"NoteRefUNID", 12, 100},
                  {"NoteConflict", 12, 100}, {"NoteAccessed", 11, 19}};
  {
    CacheWalk walk(c, {PK_IMPLICIT_COLUMNS});
    ASSERT_EQ(walk.count(PK_IMPLICIT_COLUMNS), 11);
    for (uint16_t i = 0; i < 11; ++i) {
      const ImplicitColumnEntry* e = walk.at<ImplicitColumnEntry>(PK_IMPLICIT_COLUMNS, i);
      // Stored records are packed: their fields are read by value.
      uint16_t type = e->sqlType, length = e->length, scale = e->scale;
      EXPECT_EQ(Text(c, e->columnName), implicit[i].name);
      EXPECT_EQ(static_cast<int16_t>(type), implicit[i].type);
      EXPECT_EQ(length, implicit[i].length);
      EXPECT_EQ(scale, 0);
    }
  }

  // The first lookup reads the form: types, lengths, flags and keywords; the subform's fields
  // come at its place, and the shared field's reference copies its definition.
  uint8_t kind = 0;
  ASSERT_EQ(LookUp(c, "Customer", &kind), 1);
  EXPECT_EQ(kind, 'F');
  ExpectColumns(Columns(c, "Customer"),
                {{"Name", 1, 12, 100, 0, 1, 0, 0, 0, 0, {}},
                 {"Tags", 2, 12, 100, 0, 1, 0, 1, 0, 0, {"red", "g"}},
                 {"Phone", 3, 12, 100, 0, 1, 0, 0, 0, 1, {}},
                 {"Street", 4, 12, 100, 0, 1, 0, 0, 0, 0, {}},
                 {"City", 5, 12, 100, 0, 1, 0, 0, 0, 0, {}},
                 {"Balance", 6, 3, 15, 2, 1, 0, 0, 1, 0, {}}});
  std::vector<TableRow> loaded = Tables(c);
  const TableRow* customer = FindRow(loaded, "Customer");
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->loaded, 1u);
  EXPECT_EQ(customer->columnCount, 6);

  ASSERT_EQ(LookUp(c, "Orders"), 1);
  ExpectColumns(Columns(c, "Orders"),
                {{"Amount", 1, 3, 15, 2, 1, 0, 0, 0, 0, {}},
                 {"Weight", 2, 6, 8, 0, 1, 0, 0, 0, 0, {}},
                 {"Ordered", 3, 9, 10, 0, 1, 0, 0, 0, 0, {}},
                 {"Shipped", 4, 10, 8, 0, 1, 0, 0, 0, 0, {}},
                 {"Stamp", 5, 11, 19, 0, 1, 0, 0, 0, 0, {}},
                 {"Notes", 6, -1, 3000, 0, 0, 0, 0, 0, 0, {}},
                 {"Total", 7, 6, 8, 0, 0, 1, 0, 0, 0, {}},
                 {"Code", 8, 12, 100, 0, 0, 0, 0, 0, 0, {}},
                 {"Sizes", 9, 6, 8, 0, 1, 0, 1, 0, 0, {}}});
  ASSERT_EQ(LookUp(c, "Reply"), 1);
  EXPECT_EQ(FindRow(Tables(c), "Reply")->formType, 1);
  EXPECT_EQ(LookUp(c, "Hidden"), 0);
  EXPECT_EQ(LookUp(c, "(Private)"), 0);

  // The universal table completes every form that is still only announced.
  ASSERT_EQ(LookUp(c, tables.back().name, &kind), 1);
  EXPECT_EQ(kind, 'U');
  EXPECT_EQ(FindRow(Tables(c), "Address")->loaded, 1u);
  EXPECT_EQ(Columns(c, "Address").size(), 2u);
}

TEST_F(SchemaLoadTest, ViewsAreAnnouncedAfterForms) {
  std::string db = Build("views.qxd", kSalesDb);
  AddDesign(db, QX_NOTE_CLASS_VIEW, "By Name | ByName", nullptr);
  AddDesign(db, QX_NOTE_CLASS_VIEW, "Grouped", "G");
  AddDesign(db, QX_NOTE_CLASS_VIEW, "Orders", nullptr);  // the form keeps the name
  AddDesign(db, QX_NOTE_CLASS_VIEW, "Padded  ", nullptr);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  std::vector<TableRow> tables = Tables(c);
  ASSERT_NE(FindRow(tables, "By Name"), nullptr);
  EXPECT_EQ(FindRow(tables, "By Name")->kind, 'V');
  EXPECT_EQ(FindRow(tables, "By Name")->loaded, 0u);
  EXPECT_EQ(FindRow(tables, "Grouped"), nullptr);
  EXPECT_EQ(FindRow(tables, "Orders")->kind, 'F');
  ASSERT_NE(FindRow(tables, "Padded  "), nullptr);
  std::vector<std::string> aliases = Aliases(c);
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), "ByName>By Name"), aliases.end());
  EXPECT_NE(std::find(aliases.begin(), aliases.end(), "Padded>Padded  "), aliases.end());
  // A view without its selection and column format cannot be read: it stays announced,
  // without columns.
  EXPECT_EQ(LookUp(c, "By Name"), 1);
  EXPECT_EQ(FindRow(Tables(c), "By Name")->loaded, 0u);
  EXPECT_TRUE(Columns(c, "By Name").empty());
  EXPECT_EQ(Conn()->poolTableLocks, 0);
}

TEST_F(SchemaLoadTest, RefreshPicksUpDesignChanges) {
  std::string db = Build("changes.qxd",
                         "form Orders\n  field Item text\nform Gone\n  field X text\n"
                         "form Pending\n  field P text\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  ASSERT_EQ(LookUp(c, "Orders"), 1);
  ASSERT_EQ(Columns(c, "Orders").size(), 1u);
  auto liveNames = [&] {
    std::vector<std::string> names;
    for (const TableRow& t : Tables(c)) names.push_back(t.name);
    std::sort(names.begin(), names.end());
    return names;
  };
  std::vector<std::string> names = liveNames();

  // Nothing changed: the same tables, the loaded form as it was, a design time still set.
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  EXPECT_EQ(liveNames(), names);
  EXPECT_EQ(Columns(c, "Orders").size(), 1u);
  EXPECT_NE(std::string(c->designTime), "");

  ReplaceBody(db, "Orders", "  field Item text\n  field Qty number fixed 0\n");
  ReplaceBody(db, "Pending", "  field P text\n  field Q text\n");
  DeleteDesign(db, "Gone", QX_NOTE_CLASS_FORM);
  Add(db, "form Fresh\n  field F date\n");
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  std::vector<TableRow> tables = Tables(c);
  // A loaded form is read again into its own entry; a deleted one is gone; a new one and one
  // that was only announced are read into new entries.
  const TableRow* orders = FindRow(tables, "Orders");
  ASSERT_NE(orders, nullptr);
  EXPECT_EQ(orders->loaded, 1u);
  EXPECT_EQ(orders->columnCount, 2);
  ExpectColumns(Columns(c, "Orders"), {{"Item", 1, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                       {"Qty", 2, 3, 15, 0, 1, 0, 0, 0, 0, {}}});
  EXPECT_EQ(FindRow(tables, "Gone"), nullptr);
  EXPECT_EQ(LookUp(c, "Gone"), 0);
  ASSERT_NE(FindRow(tables, "Fresh"), nullptr);
  ASSERT_EQ(LookUp(c, "Fresh"), 1);
  EXPECT_EQ(Columns(c, "Fresh").at(0).sqlType, 9);
  EXPECT_EQ(Columns(c, "Pending").size(), 2u);
  EXPECT_EQ(FindRow(tables, "Fresh")->loaded, 1u);

  // Completing every table later revives none of the entries the refresh replaced.
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshAllTables), 0);
  int pending = 0;
  for (const TableRow& t : Tables(c)) pending += t.name == "Pending";
  EXPECT_EQ(pending, 1);
  EXPECT_EQ(Columns(c, "Pending").size(), 2u);
  EXPECT_EQ(Columns(c, "Gone").size(), 0u);
}

TEST_F(SchemaLoadTest, SharedFieldsFollowTheirDefinition) {
  std::string db = Build("shared.qxd", "form Person\n  field Name text\n  field Phone text shared\n"
                                       "  field Age number\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // Without its definition the reference is no column and is not counted.
  ASSERT_EQ(LookUp(c, "Person"), 1);
  std::vector<ColumnRow> columns = Columns(c, "Person");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[1].name, "Age");
  EXPECT_EQ(FindRow(Tables(c), "Person")->columnCount, 2);

  // The definition appears, changes, and goes away; each time the form follows it.
  Add(db, "sharedfield Phone number fixed 1\n");
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  ASSERT_EQ(LookUp(c, "Person"), 1);
  ExpectColumns(Columns(c, "Person"), {{"Name", 1, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                       {"Phone", 2, 3, 8, 1, 1, 0, 0, 0, 1, {}},
                                       {"Age", 3, 6, 8, 0, 1, 0, 0, 0, 0, {}}});
  EXPECT_EQ(FindRow(Tables(c), "Person")->columnCount, 3);

  ReplaceBody(db, "Phone", "  field Phone text keywords=home;work\n", QX_NOTE_CLASS_SHARED_FIELD);
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  ASSERT_EQ(LookUp(c, "Person"), 1);
  ExpectColumns(Columns(c, "Person"), {{"Name", 1, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                       {"Phone", 2, 12, 254, 0, 1, 0, 0, 0, 1, {"home", "work"}},
                                       {"Age", 3, 6, 8, 0, 1, 0, 0, 0, 0, {}}});
  EXPECT_EQ(FindRow(Tables(c), "Person")->columnCount, 3);

  DeleteDesign(db, "Phone", QX_NOTE_CLASS_SHARED_FIELD);
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  ASSERT_EQ(LookUp(c, "Person"), 1);
  columns = Columns(c, "Person");
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(FindRow(Tables(c), "Person")->columnCount, 2);
}

TEST_F(SchemaLoadTest, SubformsThatIncludeThemselvesEnd) {
  std::string db = Build("loops.qxd",
                         "form Loop\n  field A text\n  subform Loop\n  field B text\n"
                         "form Ping\n  field P1 text\n  subform Pong\n"
                         "form Pong\n  field Q1 text\n  subform Ping\n  subform Nowhere\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  struct Case {
    const char* form;
    std::vector<std::string> columns;
  } cases[] = {
      {"Loop", {"A", "B"}},
      {"Ping", {"P1", "Q1"}},
      {"Pong", {"Q1", "P1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.form);
    ASSERT_EQ(LookUp(c, k.form), 1);
    std::vector<std::string> names;
    for (const ColumnRow& col : Columns(c, k.form)) names.push_back(col.name);
    EXPECT_EQ(names, k.columns);
  }
}

TEST_F(SchemaLoadTest, FieldFormulasAreReadAsTheirText) {
  std::string db = Build("formulas.qxd", "form Plain\n  field X text\n");
  // A form whose fields carry compiled formulas, laid out as the form builder writes them.
  QXHANDLE formula = 0;
  uint16_t size = 0;
  const char text[] = "\"none\"";
  ASSERT_EQ(QxFormulaCompile(nullptr, 0, text, sizeof text - 1, &formula, &size, nullptr, nullptr,
                             nullptr, nullptr, nullptr),
            0);
  std::string compiled(static_cast<const char*>(QxMemLock(formula)), size);
  QxMemUnlock(formula);
  QxMemFree(formula);
  struct Case {
    const char* form;
    std::string body;
    size_t columns;
  } cases[] = {
      {"WithDefault", TextFieldRecord("Status", compiled), 1},
      {"Damaged", TextFieldRecord("Bad", kDamagedFormula), 0},  // the form cannot be read
  };
  QXHANDLE h = 0;
  ASSERT_EQ(QxDbOpen(db.c_str(), &h), 0);
  for (const Case& k : cases) {
    QXHANDLE note = 0;
    uint16_t noteClass = QX_NOTE_CLASS_FORM;
    ASSERT_EQ(QxNoteCreate(h, &note), 0);
    QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass);
    QxItemSetText(note, "$TITLE", k.form, QX_TEXT_TO_TERMINATOR);
    std::string info = qxdb::form_info(0);
    QxItemAppend(note, 0, "$Info", 5, QX_TYPE_RICH_TEXT, info.data(),
                 static_cast<uint32_t>(info.size()));
    QxItemAppend(note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, k.body.data(),
                 static_cast<uint32_t>(k.body.size()));
    ASSERT_EQ(QxNoteUpdate(note, 0), 0);
    QxNoteClose(note);
  }
  QxDbClose(h);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.form);
    ASSERT_EQ(LookUp(c, k.form), 1);
    EXPECT_EQ(Columns(c, k.form).size(), k.columns);
  }
  EXPECT_EQ(Columns(c, "WithDefault").at(0).defaultFormula, text);
  EXPECT_EQ(FindRow(Tables(c), "Damaged")->loaded, 0u);
}

// Every column entry of the table, live or not, that still counts as a reference to a shared
// field (the placeholders among them).
size_t SharedReferences(ConnectionBlock* c, const std::string& table) {
  size_t n = 0;
  CacheWalk walk(c, {PK_COLUMNS});
  for (uint16_t i = 0; i < walk.count(PK_COLUMNS); ++i) {
    const ColumnEntry* e = walk.at<ColumnEntry>(PK_COLUMNS, i);
    n += e->sharedReference == 1 && Text(c, e->tableName) == table;
  }
  return n;
}

TEST_F(SchemaLoadTest, AFailedReadTakesBackWhatItAdded) {
  // Before its damaged field the form has a field with a keyword list (a block of its own), a
  // reference to a shared field (which shares the definition's keyword block), a reference
  // without a definition (a placeholder) and a subform.
  const std::string fields =
      "  field Name text keywords=a;b\n  field Phone text shared\n  field Fax text shared\n"
      "  subform Address\n";
  std::string db = Build("broken.qxd",
                         "sharedfield Phone text keywords=home;work\n"
                         "form Address\n  field Street text\n  field City text\n"
                         "form Broken\n  field X text\n"
                         "form Person\n  field Phone text shared\n");
  PutBody(db, "Broken", DamagedBody(fields));
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  size_t blocks = CountLiveMemHandles();

  // Each lookup reads the form again and fails; none leaves a column, a reference or a
  // keyword block behind, and the table stays announced for the next one.
  for (int lookup = 1; lookup <= 4; ++lookup) {
    SCOPED_TRACE(lookup);
    ASSERT_EQ(LookUp(c, "Broken"), 1);
    EXPECT_EQ(Columns(c, "Broken").size(), 0u);
    EXPECT_EQ(SharedReferences(c, "Broken"), 0u);
    EXPECT_EQ(CountLiveMemHandles(), blocks);
    std::vector<TableRow> tables = Tables(c);
    const TableRow* broken = FindRow(tables, "Broken");
    ASSERT_NE(broken, nullptr);
    EXPECT_EQ(broken->loaded, 0u);
    EXPECT_EQ(broken->columnCount, 0);
  }
  // The shared field's keyword block is the definition's: still there for another form.
  ASSERT_EQ(LookUp(c, "Person"), 1);
  EXPECT_EQ(Columns(c, "Person").at(0).keywords, (std::vector<std::string>{"home", "work"}));

  // Once the form can be read, its columns are there once.
  ReplaceBody(db, "Broken", fields);
  ASSERT_EQ(LookUp(c, "Broken"), 1);
  ExpectColumns(Columns(c, "Broken"),
                {{"Name", 1, 12, 254, 0, 1, 0, 0, 0, 0, {"a", "b"}},
                 {"Phone", 2, 12, 254, 0, 1, 0, 0, 0, 1, {"home", "work"}},
                 {"Street", 3, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                 {"City", 4, 12, 254, 0, 1, 0, 0, 0, 0, {}}});
  EXPECT_EQ(FindRow(Tables(c), "Broken")->columnCount, 4);
  EXPECT_EQ(FindRow(Tables(c), "Broken")->loaded, 1u);
}

TEST_F(SchemaLoadTest, AReadLeftThroughAJumpTakesBackWhatItAdded) {
  std::string db = Build("jump.qxd", "form Small\n  field A text\n  field B text\n"
                                     "  field C text\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // The column pool one entry short of full: the form's second column makes it grow.
  uint16_t room = 0;
  {
    CacheWalk walk(c, {PK_COLUMNS});
    room = static_cast<uint16_t>(walk.pool(PK_COLUMNS)->capacity - walk.count(PK_COLUMNS));
  }
  for (uint16_t i = 1; i < room; ++i)
    AddColumnEntry(c, "Filler", "Elsewhere", nullptr, nullptr, i, 12, 10, 0, 1, 1, 0, 0, nullptr,
                   nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0);
  SetMemHandleFailure(1);
  EXPECT_THROW(LookUp(c, "Small"), RecoveryJump);
  SetMemHandleFailure(0);
  EXPECT_EQ(c->poolTableLocks, 0);
  EXPECT_EQ(Columns(c, "Small").size(), 0u);
  EXPECT_EQ(FindRow(Tables(c), "Small")->loaded, 0u);

  ASSERT_EQ(LookUp(c, "Small"), 1);
  ExpectColumns(Columns(c, "Small"), {{"A", 1, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                      {"B", 2, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                      {"C", 3, 12, 254, 0, 1, 0, 0, 0, 0, {}}});
}

TEST_F(SchemaLoadTest, ADesignChangeThatCannotBeReadLeavesTheFormAnnounced) {
  std::string db = Build("damaged.qxd", "form Orders\n  field Item text\n  field Qty number\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  ASSERT_EQ(LookUp(c, "Orders"), 1);
  ASSERT_EQ(Columns(c, "Orders").size(), 2u);

  // A loaded form read again into its entry, and a new form, both damaged.
  PutBody(db, "Orders", DamagedBody("  field Item text\n"));
  Add(db, "form Fresh\n  field F text\n");
  PutBody(db, "Fresh", DamagedBody("  field F text\n"));
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  for (const char* form : {"Orders", "Fresh"}) {
    SCOPED_TRACE(form);
    std::vector<TableRow> tables = Tables(c);
    ASSERT_EQ(std::count_if(tables.begin(), tables.end(),
                            [&](const TableRow& t) { return t.name == form; }),
              1);
    EXPECT_EQ(FindRow(tables, form)->loaded, 0u);
    EXPECT_EQ(Columns(c, form).size(), 0u);
    // The next lookup tries again, and fails as cleanly.
    ASSERT_EQ(LookUp(c, form), 1);
    EXPECT_EQ(Columns(c, form).size(), 0u);
  }

  // Mended, the forms read in full, each once.
  ReplaceBody(db, "Orders", "  field Item text\n  field Qty number\n  field Note text\n");
  ReplaceBody(db, "Fresh", "  field F text\n");
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  ASSERT_EQ(LookUp(c, "Orders"), 1);
  ASSERT_EQ(LookUp(c, "Fresh"), 1);
  ExpectColumns(Columns(c, "Orders"), {{"Item", 1, 12, 254, 0, 1, 0, 0, 0, 0, {}},
                                       {"Qty", 2, 6, 8, 0, 1, 0, 0, 0, 0, {}},
                                       {"Note", 3, 12, 254, 0, 1, 0, 0, 0, 0, {}}});
  EXPECT_EQ(Columns(c, "Fresh").size(), 1u);
  std::vector<TableRow> tables = Tables(c);
  EXPECT_EQ(std::count_if(tables.begin(), tables.end(),
                          [](const TableRow& t) { return t.name == "Orders"; }),
            1);
  EXPECT_EQ(FindRow(tables, "Orders")->columnCount, 3);
}

TEST_F(SchemaLoadTest, AFieldNameLongerThanAColumnNameStaysTheItemName) {
  const std::string field40 = "Delivery_address_of_the_customer_in_full";
  const std::string shared40 = "Telephone_number_of_the_contact_person__";
  ASSERT_EQ(field40.size(), 40u);
  ASSERT_EQ(shared40.size(), 40u);
  std::string db = Build("wide.qxd", "sharedfield " + shared40 + " text\n"
                                     "form Wide\n  field " + field40 + " text\n"
                                     "  field " + shared40 + " text shared\n  field Short text\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  struct Case {
    std::string field;
    uint16_t number;
  } cases[] = {{field40, 1}, {shared40, 2}, {"Short", 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.field);
    std::string column = k.field.substr(0, kColumnNameMax);
    ASSERT_EQ(FindColumnEntry(c, InternConnectionIdentifier(c, "Wide"),
                              InternConnectionIdentifier(c, column.c_str()),
                              kLookupConnectionIds),
              1);
    const ColumnInfo* info = GetColumnInfo(c->currentStatement);
    EXPECT_EQ(info->columnNumber, k.number);
    ASSERT_NE(info->itemName, nullptr);
    EXPECT_EQ(std::string(info->itemName), k.field);
  }
  std::vector<ColumnRow> columns = Columns(c, "Wide");
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].name, field40.substr(0, 32));
  EXPECT_EQ(columns[1].name, shared40.substr(0, 32));
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}


TEST_F(SchemaLoadTest, NamesCrossTheCharacterSetBoundaryOnce) {
  // With the platform's test mapping on, a missing or doubled translation shows as wrong
  // bytes in names, and a path translated wrongly names no file.
  struct Mapping {
    Mapping() { QxSetEnvString("QxCharsetTest", "1"); }
    ~Mapping() { QxSetEnvString("QxCharsetTest", "0"); }
  } mapping;
  std::string db = Build("kunden\xE9.qxd",
                         "form Kund\xE9 | K\xE4ufer\n  field Stra\xDF" "e text\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  ASSERT_NE(FindRow(Tables(c), "Kund\xE9"), nullptr);
  EXPECT_EQ(Aliases(c), (std::vector<std::string>{"K\xE4ufer>Kund\xE9"}));
  ASSERT_EQ(LookUp(c, "Kund\xE9"), 1);
  EXPECT_EQ(Columns(c, "Kund\xE9").at(0).name, "Stra\xDF" "e");
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

}  // namespace
}  // namespace e2e
