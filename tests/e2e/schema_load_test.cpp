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

// Replaces the $Body of a form (or shared field) with the fields given.
void ReplaceBody(const std::string& path, const std::string& form, const std::string& fields,
                 uint16_t noteClass = QX_NOTE_CLASS_FORM) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description("form X\n" + fields, &spec, &error)) << error;
  std::string body = qxdb::form_body(spec.forms[0]);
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

void DeleteDesign(const std::string& path, const std::string& name, uint16_t noteClass) {
  QXHANDLE db = 0;
  ASSERT_EQ(QxDbOpen(path.c_str(), &db), 0);
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db, name.c_str(), noteClass, &id), 0);
  ASSERT_EQ(QxNoteDelete(db, id, 0), 0);
  QxDbClose(db);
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

std::vector<std::string> Aliases(ConnectionBlock* c) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_TABLE_ALIASES});
  for (uint16_t i = 0; i < walk.count(PK_TABLE_ALIASES); ++i) {
    const TableAliasEntry* a = walk.at<TableAliasEntry>(PK_TABLE_ALIASES, i);
    if (a->liveMark == kEntryLive)
      out.push_back(Text(c, a->aliasName) + ">" + Text(c, a->aliasTarget));
  }
  return out;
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

TEST_F(SchemaLoadTest, ViewsAreAnnouncedAfterFormsAndNeedTheirReaderToLoad) {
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
  // Reading a view's columns needs its selection and column formulas: it fails loudly.
  EXPECT_THROW(LookUp(c, "By Name"), NotBuiltError);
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
  auto record = [](const std::string& name, const std::string& defaultFormula) {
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
  };
  struct Case {
    const char* form;
    std::string body;
    size_t columns;
  } cases[] = {
      {"WithDefault", record("Status", compiled), 1},
      {"Damaged", record("Bad", std::string(80, 'x')), 0},  // the form cannot be read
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
