// qxdb's views: the items written byte for byte as the view builder lays them out, the
// plain-text and JSON descriptions of one view, the listing, and descriptions refused.
#include "tests/platform/qxlib_collection/collection_fixture.h"

#include <sstream>

namespace collectiontest {
namespace {

using Fixture = ViewTest;

// Little-endian bytes from pieces: {size, value} with size 1, 2 or 4, or a text.
struct Piece {
  // Zero marks a text piece: bytes() then appends text and ignores value. Otherwise it is the
  // number of low bytes of value to write.
  int size;
  uint32_t value;
  std::string text;
};
// The value is cut to its low byte when written, so a character such as 'D' can be passed as it
// is.
Piece b8(uint32_t v) { return {1, v, {}}; }
Piece b16(uint32_t v) { return {2, v, {}}; }
Piece b32(uint32_t v) { return {4, v, {}}; }
// Writes the characters alone, with no length and no terminator; a layout that needs the length
// has to spell it out in a piece of its own.
Piece str(const std::string& t) { return {0, 0, t}; }
// Built with the count constructor, so the string keeps all n zero bytes; a plain literal would
// end at the first one.
Piece zeros(int n) { return {0, 0, std::string(static_cast<std::size_t>(n), '\0')}; }

// Joins the pieces with no padding or alignment between them, so each gap in a layout has to be
// written as a piece. b16(0x4357) comes out as the bytes 57 43.
std::string bytes(std::initializer_list<Piece> pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    if (p.size == 0) out += p.text;
    // Low byte first, whatever the byte order of the machine: b32(0x0A000001) gives 01 00 00 0A.
    // The loop does not run for a text piece, whose size is 0, and the largest shift is 24, within
    // the 32 bits of value.
    for (int i = 0; i < p.size; ++i) out.push_back(static_cast<char>((p.value >> (8 * i)) & 0xFF));
  }
  return out;
}

// Compiles one formula by itself and returns its binary form, to be placed in an expected layout.
// An empty name is passed as null with length 0, which compiles a formula without a column name.
std::string compiled(const std::string& name, const std::string& text) {
  QXHANDLE h = 0;
  uint16_t length = 0;
  EXPECT_EQ(
      QxFormulaCompile(name.empty() ? nullptr : name.data(), static_cast<uint16_t>(name.size()),
                       text.data(), static_cast<uint16_t>(text.size()), &h, &length, nullptr,
                       nullptr, nullptr, nullptr, nullptr),
      QX_NOERROR);
  // The length is given explicitly because the compiled form is binary and may hold zero bytes.
  // The copy has to be made before the handle is unlocked and freed.
  std::string out(static_cast<const char*>(QxMemLock(h)), length);
  QxMemUnlock(h);
  QxMemFree(h);
  return out;
}

// A selection carrying column formulas, merged as a view's $Formula is.
std::string merged(const std::string& selection,
                   const std::vector<std::pair<std::string, std::string>>& columns) {
  // h starts as the compiled selection and takes in each column in turn; the other handles are
  // temporary.
  QXHANDLE h = 0;
  uint16_t length = 0;
  EXPECT_EQ(QxFormulaCompile(nullptr, 0, selection.data(),
                             static_cast<uint16_t>(selection.size()), &h, &length, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            QX_NOERROR);
  // The columns are merged in the order given, so the caller lists them in the order the view
  // declares them.
  for (const auto& c : columns) {
    QXHANDLE col = 0;
    // This compile overwrites length, which from here on describes the latest column and no longer
    // the selection.
    EXPECT_EQ(QxFormulaCompile(c.first.data(), static_cast<uint16_t>(c.first.size()),
                               c.second.data(), static_cast<uint16_t>(c.second.size()), &col,
                               &length, nullptr, nullptr, nullptr, nullptr, nullptr),
              QX_NOERROR);
    // The name is set on the target h, not on col, and before the merge that brings that column
    // in.
    EXPECT_EQ(QxFormulaSetColumnName(h, c.first.data(), static_cast<uint16_t>(c.first.size())),
              QX_NOERROR);
    EXPECT_EQ(QxFormulaMerge(col, h), QX_NOERROR);
    QxMemFree(col);
  }
  const void* p = QxMemLock(h);
  // The size is asked of the merged formula itself, since length still holds the size of the last
  // column compiled.
  std::string out(static_cast<const char*>(p), QxFormulaGetSize(p));
  QxMemUnlock(h);
  QxMemFree(h);
  return out;
}

// Describes the same view as kJson, so a change to one needs the same change in the other. The
// underscore in Grand_total stands for a space, and a formula runs to the end of its line, spaces
// included.
const char kText[] = R"(
form Item
  field Name text
  field Qty number
view By Name | ByName
  selection SELECT Form = "Item"
  hierarchy
  column Name sorted descending
  column Total number sorted title=Grand_total formula=Qty * 2
  collation Name descending, Qty
  collation unique Qty
document Item
  Name = b
  Qty = 1
document Item
  Name = a
  Qty = 2
)";

// The JSON twin of kText. Titles are quoted here, so the space is written directly, and the text
// field and column leave out their type.
const char kJson[] = R"({
  "forms": [{"name": "Item", "fields": [{"name": "Name"}, {"name": "Qty", "type": "number"}]}],
  "views": [{"name": "By Name", "aliases": ["ByName"], "selection": "SELECT Form = \"Item\"",
             "hierarchy": true,
             "columns": [{"name": "Name", "sorted": true, "descending": true},
                         {"name": "Total", "type": "number", "sorted": true,
                          "title": "Grand total", "formula": "Qty * 2"}],
             "collations": [{"keys": [{"column": "Name", "descending": true},
                                      {"column": "Qty"}]},
                            {"unique": true, "keys": [{"column": "Qty"}]}]}],
  "documents": [{"form": "Item", "items": {"Name": "b", "Qty": 1}},
                {"form": "Item", "items": {"Name": "a", "Qty": 2}}]
})";

TEST_F(Fixture, ViewItemsAreLaidOutAsTheViewBuilderWritesThem) {
  QXHANDLE db = build("layout.qxd", kText);
  // Looked up by the alias, while the stored title holds both the name and the alias.
  uint32_t id = view_id(db, "ByName");
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  uint16_t cls = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_CLASS, &cls);
  EXPECT_EQ(cls, QX_NOTE_CLASS_VIEW);
  // The items in the builder's order, with item flags 4 on all but the title.
  std::vector<std::pair<std::string, uint16_t>> items;
  QXITEM item = 0;
  uint16_t type = 0;
  // A null name with length 0 asks for the first item whatever it is called, which starts a walk
  // over the whole note.
  QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr);
  while (s == QX_NOERROR) {
    char name[64];
    uint16_t length = 0, flags = 0;
    QxItemQuery(note, item, name, sizeof name, &length, &flags);
    items.emplace_back(name, flags);
    // item is both the place to go on from and the result. Any status but success ends the walk,
    // and the comparison of the full list below catches one that stops too soon.
    s = QxItemInfoNext(note, item, nullptr, 0, &item, &type, nullptr, nullptr);
  }
  QxNoteClose(note);
  EXPECT_EQ(items, (std::vector<std::pair<std::string, uint16_t>>{{"$TITLE", 0},
                                                                  {"$Formula", 4},
                                                                  {"$ViewFormat", 4},
                                                                  {"$Collation", 4},
                                                                  {"$Collation1", 4}}));
  EXPECT_EQ(raw_item(db, id, "$TITLE"), "By Name|ByName");
  // The selection with the column formulas merged in; its text is the selection alone.
  std::string formula = raw_item(db, id, "$Formula");
  // The Name column declares no formula, yet its item name is merged as one, hence the pair Name
  // and Name.
  EXPECT_EQ(formula, merged("SELECT Form = \"Item\"", {{"Name", "Name"}, {"Total", "Qty * 2"}}));
  QXHANDLE text = 0;
  uint16_t text_length = 0;
  ASSERT_EQ(QxFormulaGetText(formula.data(), 1, &text, &text_length), QX_NOERROR);
  EXPECT_EQ(std::string(static_cast<const char*>(QxMemLock(text)), text_length),
            "SELECT Form = \"Item\"");
  QxMemUnlock(text);
  QxMemFree(text);

  // These are needed before the layout is put together, because it holds their sizes in the column
  // records and their bytes further on.
  std::string name_formula = compiled("Name", "Name"), total_formula = compiled("Total", "Qty * 2");
  // 46 bytes (2 + 4 + 18 + 2 + 20), the same for both columns, so it is appended twice at the end
  // of the layout.
  std::string column_ext = bytes({b16(0x4357), b32(0x0A000001), zeros(18), b16(6), zeros(20)});
  // The fixed parts come first: a header of 10 bytes and a record of 32 bytes for each column.
  // Then come each column's item name, title and formula without separators, found only through
  // the lengths in its record: 4 and 4 for Name, 5 and 11 for Total with "Grand total". A column
  // without a title repeats its item name. The second header starts with its own length:
  // 2+2+2+4+4+4+2+2+16 = 38.
  std::string expected =
      bytes({// header: version 1, flags 0, two columns, the responses bit, 0x000A, 0
             b8(1), b8(0), b16(2), b16(QX_VIEW_SHOW_RESPONSES), b16(0x000A), b16(0),
             // Name: sorted descending, text
             b16(0x4356), b8(0x05), b8(0), b16(4), b16(4),
             b16(static_cast<uint32_t>(name_formula.size())), b16(0), b16(20), b32(0x0A000001),
             b16(0), b32(0), b32(0), b16(2), b16(0x2000),
             // Total: sorted, a number, its own title
             b16(0x4356), b8(0x01), b8(0), b16(5), b16(11),
             b16(static_cast<uint32_t>(total_formula.size())), b16(0), b16(20), b32(0x0A000001),
             b16(0), b32(0), b32(0), b16(0), b16(0x2000), str("Name"), str("Name"),
             str(name_formula), str("Total"), str("Grand total"), str(total_formula),
             // second header
             b16(38), b16(1), b16(0), b32(0x0A000101), b32(0x0A000001), b32(0x0A000001), b16(0),
             b16(0x2BAD), zeros(16), str(column_ext), str(column_ext)});
  EXPECT_EQ(raw_item(db, id, "$ViewFormat"), expected);
  // The first number is the size of the whole item: 6 bytes of header, 7 for each of two keys and
  // 7 of names make 27. Each key ends with the offset and length of its name in the joined names,
  // so Name is at 0 for 4 and Qty at 4 for 3. The descending key has 0xC1 where the ascending one
  // has 0xC0.
  EXPECT_EQ(raw_item(db, id, "$Collation"),
            bytes({b16(27), b16(2), b8(0), b8('D'), b8(0xC1), b8(0x66), b8(0), b16(0), b16(4),
                   b8(0xC0), b8(0x66), b8(0), b16(4), b16(3), str("Name"), str("Qty")}));
  // One key: 6 + 7 + 3 = 16. The byte after the key count is 1 here because the collation is
  // unique, and 0 in the one above.
  EXPECT_EQ(raw_item(db, id, "$Collation1"), bytes({b16(16), b16(1), b8(1), b8('D'), b8(0xC0),
                                                    b8(0x66), b8(0), b16(0), b16(3), str("Qty")}));
  // The view is one the library reads: Name descending.
  QXHANDLE c = open_view(db, "ByName");
  EXPECT_EQ(column(c, "Name"), (std::vector<std::string>{"b", "a"}));
}

TEST_F(Fixture, TextAndJsonDescribeTheSameViewAndTheListingShowsIt) {
  qxdb::DatabaseSpec text, json;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description(kText, &text, &error)) << error;
  ASSERT_TRUE(qxdb::parse_description(kJson, &json, &error)) << error;
  ASSERT_EQ(text.views.size(), 1u);
  ASSERT_EQ(json.views.size(), 1u);
  std::string a, b;
  ASSERT_EQ(qxdb::view_format(text.views[0], &a, &error), QX_NOERROR) << error;
  ASSERT_EQ(qxdb::view_format(json.views[0], &b, &error), QX_NOERROR) << error;
  // The layout test checks the bytes of the view built from kText; this equality carries the same
  // check over to the JSON form.
  EXPECT_EQ(a, b);
  ASSERT_EQ(qxdb::view_formula(text.views[0], &a, &error), QX_NOERROR);
  ASSERT_EQ(qxdb::view_formula(json.views[0], &b, &error), QX_NOERROR);
  EXPECT_EQ(a, b);
  // Both sizes are asserted first because the loop below indexes two collations on each side.
  ASSERT_EQ(text.views[0].collations.size(), 2u);
  ASSERT_EQ(json.views[0].collations.size(), 2u);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(qxdb::view_collation(text.views[0].collations[i]),
              qxdb::view_collation(json.views[0].collations[i]));

  // Built from kJson, while the layout test builds from kText, so both forms also go through the
  // writing of a database.
  QXHANDLE db = build("listed.qxd", kJson);
  std::ostringstream out;
  ASSERT_EQ(qxdb::list_database(db, out), QX_NOERROR);
  std::string listing = out.str();
  // Each line is searched for by itself, so neither the order of the lines nor what else is listed
  // matters. The leading spaces and the newline are part of the match. Neighbouring literals join,
  // which makes the three $ViewFormat pieces one entry. Quotes inside a quoted formula are listed
  // with a backslash.
  for (const char* line :
       {"  $TITLE [0x500] = \"By Name|ByName\"\n",
        "  $Formula [0x600] = (formula \"SELECT Form = \\\"Item\\\"\")\n",
        "  $ViewFormat [0x5] = (view format, 2 columns, responses under their parents; Name "
        "sorted descending formula \"Name\"; Total sorted title \"Grand total\" formula \"Qty "
        "* 2\")\n",
        "  $Collation [0x2] = (collation: Name descending, Qty)\n",
        "  $Collation1 [0x2] = (collation, unique: Qty)\n"})
    EXPECT_NE(listing.find(line), std::string::npos) << line << "in\n" << listing;
}

TEST_F(Fixture, DescriptionsOfBadViewsAreRefused) {
  struct Case {
    const char* description;
    // A fragment that has to occur in the error, so the parser may put more text around it.
    const char* message;
  } cases[] = {
      {"view\n", "a view needs a name"},
      {"view V\n  column\n", "a column needs an item name"},
      {"view V\n  column A sideways\n", "unknown column option sideways"},
      {"view V\n  collation A sideways\n", "a collation key"},
      {"view V\n  collation A, \n", "a collation key"},
      {"view V\n  hierarchy please\n", "hierarchy takes nothing"},
      {"view V\n  nonsense\n", "cannot read in a view"},
      {"{\"views\": [{\"columns\": []}]}", "a view needs a name"},
      {"{\"views\": [{\"name\": \"V\", \"columns\": [{\"name\": \"A\", \"type\": \"blob\"}]}]}",
       "unknown column type blob"},
      {"{\"views\": [{\"name\": \"V\", \"collations\": [{\"keys\": [{}]}]}]}",
       "a collation key needs a column"},
  };
  for (const Case& c : cases) {
    // A new spec and error for each case, so a message from one case cannot satisfy the next.
    qxdb::DatabaseSpec spec;
    std::string error;
    EXPECT_FALSE(qxdb::parse_description(c.description, &spec, &error)) << c.description;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  // Formulas that do not compile stop the writing with the compiler's status.
  int n = 0;
  // Both descriptions parse, because parsing does not compile the formulas; the selection and the
  // column formula fail only when the database is built.
  for (const char* description :
       {"view V\n  selection SELECT (\n", "view V\n  column A formula=1 +\n"}) {
    qxdb::DatabaseSpec spec;
    std::string error;
    ASSERT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    // The counter gives each attempt its own file, bad1.qxd and bad2.qxd, so the second does not
    // meet anything the first left behind.
    QXSTATUS s = qxdb::build_database(path("bad" + std::to_string(++n) + ".qxd"), spec, &error);
    EXPECT_NE(s, QX_NOERROR) << description;
    // The error has to say which view the formula belongs to, since the status alone does not.
    EXPECT_NE(error.find("view V"), std::string::npos) << error;
  }
}

TEST_F(Fixture, SqlViewItemsAreWrittenAsCreateViewWritesThem) {
  // The commas and the semicolon after sqltext belong to the statement, which runs to the end of
  // the line, while the commas after depends separate table names.
  const char text[] =
      "form Item\n  field Name text\n"
      "view Named\n  selection SELECT Form = \"Item\"\n  column Name\n"
      "  sqltext CREATE VIEW Named AS SELECT Name FROM Item, Other;\n"
      "  depends Item, Other\n  updatable 1\n";
  // The raw string ends at the first closing parenthesis followed directly by a quote, so the JSON
  // must not contain that pair.
  const char json[] = R"({"forms": [{"name": "Item", "fields": [{"name": "Name"}]}],
    "views": [{"name": "Named", "selection": "SELECT Form = \"Item\"",
               "columns": [{"name": "Name"}],
               "sqltext": "CREATE VIEW Named AS SELECT Name FROM Item, Other;",
               "depends": ["Item", "Other"], "updatable": 1}]})";
  int n = 0;
  // Both forms go through the same checks, each in a database file of its own.
  for (const char* description : {text, json}) {
    QXHANDLE db = build("sqlview" + std::to_string(++n) + ".qxd", description);
    uint32_t id = view_id(db, "Named");
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    // After the view's own items, in the builder's order; the number without item flags.
    std::vector<std::pair<std::string, uint16_t>> items;
    QXITEM item = 0;
    uint16_t type = 0;
    QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, &type, nullptr, nullptr);
    while (s == QX_NOERROR) {
      char name[64];
      uint16_t length = 0, flags = 0;
      QxItemQuery(note, item, name, sizeof name, &length, &flags);
      items.emplace_back(name, flags);
      s = QxItemInfoNext(note, item, nullptr, 0, &item, &type, nullptr, nullptr);
    }
    double updatable = 0;
    // The call returns 1 for a number found, not a status. updatable starts at 0, so the 1.0 below
    // can only come from the item.
    EXPECT_EQ(QxItemGetNumber(note, "$SQLVIEWUPDATABLE", &updatable), 1);
    EXPECT_EQ(updatable, 1.0);
    QxNoteClose(note);
    // No $Collation appears, as this view has neither a collation line nor a sorted column.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, uint16_t>>{{"$TITLE", 0},
                                                                    {"$Formula", 4},
                                                                    {"$ViewFormat", 4},
                                                                    {"$SQLVIEWDEF", 4},
                                                                    {"$SQLVIEWDEPENDENCY", 4},
                                                                    {"$SQLVIEWUPDATABLE", 0}}));
    EXPECT_EQ(raw_item(db, id, "$SQLVIEWDEF"),
              "CREATE VIEW Named AS SELECT Name FROM Item, Other;");
    // A count, then the length of each name, then the names joined without separators: 2 + 2 + 2 +
    // 4 + 5 = 15 bytes.
    EXPECT_EQ(raw_item(db, id, "$SQLVIEWDEPENDENCY"),
              bytes({b16(2), b16(4), b16(5), str("Item"), str("Other")}));
  }
  // The same kind of table as for the plain views. An empty table name is refused in both forms,
  // whether left by a trailing comma or given as an empty string, and JSON refuses the quoted "1"
  // although its text is a number.
  struct Case {
    const char* description;
    const char* message;
  } cases[] = {
      {"view V\n  sqltext\n", "sqltext needs"},
      {"view V\n  depends A, \n", "depends needs table names"},
      {"view V\n  updatable yes\n", "updatable needs a number"},
      {"{\"views\": [{\"name\": \"V\", \"updatable\": \"1\"}]}", "must be a number"},
      {"{\"views\": [{\"name\": \"V\", \"depends\": [\"\"]}]}", "needs a name"},
  };
  for (const Case& c : cases) {
    qxdb::DatabaseSpec spec;
    std::string error;
    EXPECT_FALSE(qxdb::parse_description(c.description, &spec, &error)) << c.description;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace collectiontest
