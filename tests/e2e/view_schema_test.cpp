// Views read in full from real databases: their columns typed from the base form, their sort
// orders as indexes of the view and of the form, their view entries, SQL views with their
// text, dependencies and updatability, and the refresh that follows a changed or deleted view.
// Every expected entry below is worked out from the view's design, not read back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/schemaload.h"
#include "engine/storage/viewreader.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

// These tests write small databases from text descriptions, some with design items replaced byte
// by byte, connect to them and have the engine read one view, or follow the changes, through
// LookUp, ReadViewSchema or RefreshSchemaCache. The helpers then walk the connection's schema
// cache and turn its live entries into short strings, which are compared as whole lists, so a
// missing, extra or misplaced entry fails as plainly as a wrong value. The cache is the state the
// steps share: connecting lists a view, a read or refresh fills in its columns, indexes and
// entries, and checks made before that step would see an unread view.
const char kForms[] =
    "form Orders | Ord\n"
    "  field Item text\n"
    "  field Amount number fixed 2\n"
    "  field Tags text list\n"
    "form Customer\n"
    "  field Name text\n";

// A column as the tests compare it: name #number type(length,scale), its flags, its item (the
// formula a view column shows) and its title.
std::string ColumnText(ConnectionBlock* c, const ColumnEntry* e) {
  uint16_t type = e->sqlType, length = e->length, scale = e->scale, listFlags = e->listFlags;
  char flags[16];
  // Four hex digits keep the bit pattern readable in a failure message: 0x3004 prints as 3004 and
  // no flags as 0000.
  std::snprintf(flags, sizeof flags, "%04X", listFlags);
  // The type is stored unsigned but ODBC type codes are signed, so the cast makes a code such as
  // 0xFFFF print as -1 and not as 65535.
  std::string out = Text(c, e->columnName) + " #" + std::to_string(e->columnNumber) + " " +
                    std::to_string(static_cast<int16_t>(type)) + "(" + std::to_string(length) +
                    "," + std::to_string(scale) + ")";
  // A flag adds its word only when set, in this fixed order, so an expected text without "upd" or
  // "comp" also asserts that the flag is clear.
  if (e->updatable) out += " upd";
  if (e->computed) out += " comp";
  if (e->multiValue) out += " multi";
  return out + " lf=" + flags + " item=" + Text(c, e->itemName) + " title=" +
         Text(c, e->description);
}

// Matching columns come back in cache order and are not sorted by number, so a comparison with a
// list also checks the order in which the read entered them. A table that is unknown or not yet
// read gives an empty list.
std::vector<std::string> ViewColumns(ConnectionBlock* c, const std::string& table) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_COLUMNS});
  for (uint16_t i = 0; i < walk.count(PK_COLUMNS); ++i) {
    const ColumnEntry* e = walk.at<ColumnEntry>(PK_COLUMNS, i);
    // Replaced and deleted entries can stay in the cache with another mark; without the live test
    // the refresh tests would count old columns beside the new ones.
    if (e->liveMark == kEntryLive && Text(c, e->tableName) == table)
      out.push_back(ColumnText(c, e));
  }
  return out;
}

// Live indexes of that name: collation/table/kind/keys/unique ("-" for no table).
std::vector<std::string> Indexes(ConnectionBlock* c, const std::string& name) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_INDEXES});
  for (uint16_t i = 0; i < walk.count(PK_INDEXES); ++i) {
    const IndexEntry* x = walk.at<IndexEntry>(PK_INDEXES, i);
    // The match is on the index's name, not its table. An index that a view gives its form carries
    // the view's title, so asking for "By Item" finds both the row on By Item and the row on
    // Orders.
    if (x->liveMark != kEntryLive || Text(c, x->indexName) != name) continue;
    // An index may belong to no table, as for a view over two forms; kNameNone is tested first so
    // that it is not looked up as a text.
    uint32_t table = x->tableName;
    out.push_back(std::to_string(x->collationNumber) + "/" +
                  (table == kNameNone ? "-" : Text(c, table)) + "/" +
                  static_cast<char>(x->indexKind) + "/" + std::to_string(x->keyCount) + "/" +
                  std::to_string(x->unique));
  }
  return out;
}

// Live keys of that index: collation/column/position/order/flag.
std::vector<std::string> Keys(ConnectionBlock* c, const std::string& name) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_INDEX_KEYS});
  for (uint16_t i = 0; i < walk.count(PK_INDEX_KEYS); ++i) {
    const IndexKeyEntry* k = walk.at<IndexKeyEntry>(PK_INDEX_KEYS, i);
    // Keys are tied to an index by name and collation number, not by table. The view's index and
    // the form's index of one sort order therefore share one set of keys: By Item has two indexes
    // but its two keys are listed once.
    if (k->liveMark != kEntryLive || Text(c, k->indexName) != name) continue;
    out.push_back(std::to_string(k->collationNumber) + "/" + Text(c, k->columnName) + "/" +
                  std::to_string(k->keyPosition) + "/" + static_cast<char>(k->sortOrder) + "/" +
                  std::to_string(k->keyFlag));
  }
  return out;
}

// Live view entries of that name: base/spare/readOnly/baseKind/sql text.
std::vector<std::string> ViewEntries(ConnectionBlock* c, const std::string& name) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_VIEWS});
  for (uint16_t i = 0; i < walk.count(PK_VIEWS); ++i) {
    const ViewEntry* v = walk.at<ViewEntry>(PK_VIEWS, i);
    // More than one live entry for a name would show as a longer list, which is how a refresh that
    // left the old entry behind is noticed.
    if (v->liveMark != kEntryLive || Text(c, v->viewName) != name) continue;
    // The base is a form's name, or the database file's text when no single form serves as base.
    // The kind letter is needed to tell two of those cases apart: Everything gives F and Two Forms
    // gives U, both with the file as base.
    out.push_back(Text(c, v->baseTable) + "/" + std::to_string(v->viewSpare) + "/" +
                  std::to_string(v->readOnly) + "/" + static_cast<char>(v->baseKind) + "/" +
                  Text(c, v->sqlText));
  }
  return out;
}

// Live dependencies: depended-on>dependent#position/kind.
std::vector<std::string> Dependencies(ConnectionBlock* c) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_DEPENDENCIES});
  for (uint16_t i = 0; i < walk.count(PK_DEPENDENCIES); ++i) {
    const DependencyEntry* d = walk.at<DependencyEntry>(PK_DEPENDENCIES, i);
    // There is no filter by view here: the list covers the whole connection, so a test that
    // compares it also proves that no other view has left a dependency.
    if (d->liveMark == kEntryLive)
      out.push_back(Text(c, d->dependedOn) + ">" + Text(c, d->dependent) + "#" +
                    std::to_string(d->dependencyPosition) + "/" +
                    std::to_string(d->dependencyKind));
  }
  return out;
}

// Counting, where FindRow returns a single row, shows a duplicate: a view entered a second time by
// a refresh gives 2.
int LiveTablesNamed(ConnectionBlock* c, const std::string& name) {
  int n = 0;
  for (const TableRow& t : Tables(c)) n += t.name == name;
  return n;
}

// The engine's lookups for views and dependencies take identifier ids, so a test's text has to go
// through the connection's own interning first.
uint32_t Id(ConnectionBlock* c, const std::string& text) {
  return InternConnectionIdentifier(c, text.c_str());
}

// The lines are put under a throwaway title X, which does not matter because callers take just the
// formula, format and collations from the result. A text that does not parse records a failure and
// gives an empty spec, so views[0] is not reached on an empty list.
qxdb::ViewSpec ParseView(const std::string& lines) {
  qxdb::DatabaseSpec spec;
  std::string error;
  EXPECT_TRUE(qxdb::parse_description("view X\n" + lines, &spec, &error)) << error;
  return spec.views.empty() ? qxdb::ViewSpec() : spec.views[0];
}

// Tests that need a damaged or marked design start from these bytes and patch them at fixed
// offsets, so a change in what view_format writes must be followed in those offsets.
std::string FormatOf(const qxdb::ViewSpec& view) {
  std::string format, error;
  EXPECT_EQ(qxdb::view_format(view, &format, &error), 0) << error;
  return format;
}

// The note is found through a database handle of its own, apart from the connection under test.
// EXPECT is used because ASSERT cannot stand in a function that returns a value; a note that is
// not found leaves the id at 0.
uint32_t ViewNoteId(const std::string& path, const std::string& title) {
  QXHANDLE db = 0;
  EXPECT_EQ(QxDbOpen(path.c_str(), &db), 0);
  uint32_t id = 0;
  EXPECT_EQ(QxDbFindDesignNote(db, title.c_str(), QX_NOTE_CLASS_VIEW, &id), 0);
  QxDbClose(db);
  return id;
}

// Replaces (or, with an empty value and type 0, removes) items of a view's design note.
struct Item {
  const char* name;
  uint16_t type;
  // Holds raw bytes with their own length, so item values may contain NULs.
  std::string value;
};
void ReplaceViewItems(const std::string& path, const std::string& title,
                      const std::vector<Item>& items) {
  QXHANDLE db = 0, note = 0;
  // ASSERT needs a void function, and a failure leaves only this function: the calling test
  // records it but carries on.
  ASSERT_EQ(QxDbOpen(path.c_str(), &db), 0);
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db, title.c_str(), QX_NOTE_CLASS_VIEW, &id), 0);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), 0);
  for (const Item& item : items) {
    // The old item goes first so that the append replaces it and does not add a second one of the
    // same name. The result is not checked because the item may not exist yet, as with $Collation1
    // or the $SQLVIEWDEF of Lines.
    QxItemDelete(note, item.name, static_cast<uint16_t>(std::strlen(item.name)));
    if (item.type) {
      ASSERT_EQ(QxItemAppend(note, 4, item.name, static_cast<uint16_t>(std::strlen(item.name)),
                             item.type, item.value.data(),
                             static_cast<uint32_t>(item.value.size())),
                0);
    }
  }
  // The update comes once, after the last item, so a design with several new items is stored as a
  // whole.
  ASSERT_EQ(QxNoteUpdate(note, 0), 0);
  QxNoteClose(note);
  QxDbClose(db);
}

// The items of a new design for a view, as qxdb writes them.
std::vector<Item> DesignItems(const std::string& lines) {
  // The result goes straight to ReplaceViewItems. It has no $TITLE, so the view keeps its name
  // unless the caller adds one, as the renaming test does.
  qxdb::ViewSpec view = ParseView(lines);
  std::string formula, error;
  EXPECT_EQ(qxdb::view_formula(view, &formula, &error), 0) << error;
  // $Collation starts out as a removal. A new design without a sort order must take the old order
  // away, or the view would keep an index its columns no longer support.
  std::vector<Item> items = {{"$Formula", QX_TYPE_FORMULA, formula},
                             {"$ViewFormat", QX_TYPE_VIEW_FORMAT, FormatOf(view)},
                             {"$Collation", 0, ""}};
  // Just the first sort order is carried over, as $Collation; further ones would need items of
  // their own, such as $Collation1.
  if (!view.collations.empty())
    items.back() = {"$Collation", QX_TYPE_COLLATION, qxdb::view_collation(view.collations[0])};
  return items;
}

using ViewSchemaTest = E2eTest;

// The views share one database and one connection and are looked up one after another, so each
// block also shows that reading one view does not disturb the entries of the next.
TEST_F(ViewSchemaTest, ViewsOfSeveralShapesAreReadInFull) {
  std::string db = Build("shapes.qxd", std::string(kForms) +
                                           "form Say \"Hi\"\n"
                                           "  field Greeting number\n"
                                           "view Quoted\n"
                                           "  selection SELECT Form = \"Say \\\"Hi\\\"\"\n"
                                           "  column Greeting\n"
                                           "view By Item | ByItem\n"
                                           "  selection SELECT Form = \"Orders\"\n"
                                           "  column Item sorted\n"
                                           "  column Amount number sorted descending\n"
                                           "  column Double number formula=Amount * 2\n"
                                           "  column Tags title=All_tags\n"
                                           "  collation Item, Amount descending\n"
                                           "view Two Forms\n"
                                           "  selection SELECT Form = \"Orders\" | Form = \"Customer\"\n"
                                           "  column Item sorted\n"
                                           "  column Name\n"
                                           "  collation Item\n"
                                           "view Everything\n"
                                           "  column Item sorted\n"
                                           "  collation Item\n"
                                           "view Via Alias\n"
                                           "  selection SELECT (Form = \"Ord\")\n"
                                           "  column Amount number\n"
                                           "view Sorted Twice\n"
                                           "  selection SELECT Form = \"Orders\"\n"
                                           "  column Item sorted\n"
                                           "  column Amount number sorted\n"
                                           "  column Double number sorted formula=Amount * 2\n"
                                           "  column NoteCreated time sorted formula=@Created\n"
                                           "  collation unique Item\n"
                                           "  collation Amount descending\n"
                                           "  collation Double\n"
                                           "  collation NoteCreated\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // The text is taken from the connection because that is the form in which the cache names the
  // database as a base. It must not be empty, or the expected entries that begin with it would
  // also accept a missing base name.
  std::string file = c->databaseFileText;
  ASSERT_FALSE(file.empty());

  // One form as the base: plain columns take the form's field types, a formula of several
  // tokens makes a computed VARCHAR; the sorted plain columns give an index on the form.
  uint8_t kind = 0;
  ASSERT_EQ(LookUp(c, "By Item", &kind), 1);
  EXPECT_EQ(kind, 'V');
  // Types 12 and 3 are ODBC's VARCHAR and DECIMAL. Amount takes (15,2) from "number fixed 2" on
  // the form, while Double stays a VARCHAR although its column says number, because its formula is
  // no plain field. Tags is a list on the form, hence "multi", and the underscore in its title is
  // read as a space.
  EXPECT_EQ(ViewColumns(c, "By Item"),
            (std::vector<std::string>{
                "Item #1 12(254,0) lf=0000 item=Item title=Item",
                "Amount #2 3(15,2) lf=0000 item=Amount title=Amount",
                "Double #3 12(254,0) comp lf=2000 item=Amount * 2 title=Double",
                "Tags #4 12(254,0) multi lf=3004 item=Tags title=All tags"}));
  // The rows are kept in a variable because byItem points into them; a pointer found in a
  // temporary list would dangle on the next line.
  std::vector<TableRow> tables = Tables(c);
  const TableRow* byItem = FindRow(tables, "By Item");
  ASSERT_NE(byItem, nullptr);
  EXPECT_EQ(byItem->loaded, 1u);
  EXPECT_EQ(byItem->columnCount, 4);
  // Both keys, Item and Amount, are plain sorted columns, so the form's index has the full two
  // keys like the view's own.
  EXPECT_EQ(Indexes(c, "By Item"), (std::vector<std::string>{"0/By Item/V/2/0", "0/Orders/D/2/0"}));
  // The positions count from 1, and the letter follows the collation: Item ascending is A, Amount
  // descending is D.
  EXPECT_EQ(Keys(c, "By Item"), (std::vector<std::string>{"0/Item/1/A/0", "0/Amount/2/D/0"}));
  EXPECT_EQ(ViewEntries(c, "By Item"), (std::vector<std::string>{"Orders/1/1/F/"}));
  EXPECT_EQ(FindViewEntry(c, Id(c, "By Item"), kLookupConnectionIds), kViewPlatform);
  // The base form is read in full on the way, to type the columns.
  EXPECT_EQ(FindRow(Tables(c), "Orders")->loaded, 1u);

  // Two forms: no base; every column a computed VARCHAR, only the view's own order.
  ASSERT_EQ(LookUp(c, "Two Forms"), 1);
  // Item is a text field of Orders, but with two possible forms there is no single one to take a
  // type from, so even a plain field counts as computed here.
  EXPECT_EQ(ViewColumns(c, "Two Forms"),
            (std::vector<std::string>{"Item #1 12(254,0) comp lf=2000 item=Item title=Item",
                                      "Name #2 12(254,0) comp lf=2000 item=Name title=Name"}));
  // Without a base the view's index has no table either, hence the "-", and no form gets an index
  // although Item is a sorted plain column.
  EXPECT_EQ(Indexes(c, "Two Forms"), (std::vector<std::string>{"0/-/V/1/0"}));
  EXPECT_EQ(ViewEntries(c, "Two Forms"), (std::vector<std::string>{file + "/1/1/U/"}));

  // SELECT @All: the database is the base; its columns are no fields of a form, so they are
  // plain VARCHARs and no key of them serves a form.
  ASSERT_EQ(LookUp(c, "Everything"), 1);
  // Compare with Two Forms: the list flags are the same 2000, but the column is not marked
  // computed.
  EXPECT_EQ(ViewColumns(c, "Everything"),
            (std::vector<std::string>{"Item #1 12(254,0) lf=2000 item=Item title=Item"}));
  EXPECT_EQ(Indexes(c, "Everything"), (std::vector<std::string>{"0/Everything/V/1/0"}));
  EXPECT_EQ(ViewEntries(c, "Everything"), (std::vector<std::string>{file + "/1/1/F/"}));

  // A selection that names an alias has the form it stands for as base.
  ASSERT_EQ(LookUp(c, "Via Alias"), 1);
  EXPECT_EQ(ViewColumns(c, "Via Alias"),
            (std::vector<std::string>{"Amount #1 3(15,2) lf=0000 item=Amount title=Amount"}));
  // The entry must hold the form's own name, not the alias Ord that the selection uses; the
  // parentheses round the condition must not hide it.
  EXPECT_EQ(ViewEntries(c, "Via Alias"), (std::vector<std::string>{"Orders/1/1/F/"}));

  // A quote inside the form's name is written with a backslash.
  ASSERT_EQ(LookUp(c, "Quoted"), 1);
  // Greeting is a number without fixed decimals and so becomes type 6, ODBC's FLOAT, with length 8
  // and scale 0, where the fixed Amount is a DECIMAL.
  EXPECT_EQ(ViewColumns(c, "Quoted"),
            (std::vector<std::string>{"Greeting #1 6(8,0) lf=0000 item=Greeting title=Greeting"}));
  EXPECT_EQ(ViewEntries(c, "Quoted"), (std::vector<std::string>{"Say \"Hi\"/1/1/F/"}));

  // Several sort orders, one of them unique: each an index of the view with its number; the
  // form gets one where the key is a sorted plain field or an implicit column, none for a
  // computed key.
  ASSERT_EQ(LookUp(c, "Sorted Twice"), 1);
  // Four sort orders give seven indexes: orders 0, 1 and 3 serve both the view and Orders, order 2
  // on the computed Double serves the view alone. The last digit is 1 just for order 0, the one
  // declared unique, and the form's index inherits it.
  EXPECT_EQ(Indexes(c, "Sorted Twice"),
            (std::vector<std::string>{"0/Sorted Twice/V/1/1", "0/Orders/D/1/1",
                                      "1/Sorted Twice/V/1/0", "1/Orders/D/1/0",
                                      "2/Sorted Twice/V/1/0", "3/Sorted Twice/V/1/0",
                                      "3/Orders/D/1/0"}));
  // Four keys for seven indexes, since the two indexes of a sort order share theirs. Each order
  // starts again at position 1.
  EXPECT_EQ(Keys(c, "Sorted Twice"),
            (std::vector<std::string>{"0/Item/1/A/0", "1/Amount/1/D/0", "2/Double/1/A/0",
                                      "3/NoteCreated/1/A/0"}));
  // The column is declared as time but shows @Created, so it is typed as a computed VARCHAR; that
  // does not stop its sort order from serving the form, as index 3 above shows.
  EXPECT_EQ(ViewColumns(c, "Sorted Twice").at(3),
            "NoteCreated #4 12(254,0) comp lf=2000 item=@Created title=NoteCreated");
  // Every lookup and cache walk above must have given back its locks; a count left over here means
  // that one of them did not.
  EXPECT_EQ(c->poolTableLocks, 0);
}

TEST_F(ViewSchemaTest, SqlViewsCarryTheirTextDependenciesAndUpdatability) {
  // Longer than the 1024 bytes a fixed read buffer would hold: view expansion needs it whole.
  std::string longText = "CREATE VIEW Wide AS SELECT Item";
  while (longText.size() < 1500) longText += ", Item";
  // The text starts at 31 characters and grows by 6 until it reaches 1500, so 245 rounds make
  // 1501, and this ending brings it to 1514.
  longText += " FROM Orders;";
  std::string db = Build("sqlviews.qxd",
                         std::string(kForms) +
                             "view BigOrders\n"
                             "  selection SELECT Form = \"Orders\" & Amount > 100\n"
                             "  column Item\n"
                             "  column Amount number\n"
                             "  sqltext CREATE VIEW BigOrders AS SELECT Item, Amount FROM Orders "
                             "WHERE Amount > 100;\n"
                             "  depends Orders, Customer\n"
                             "  updatable 1\n"
                             "view OrderItems\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item\n"
                             "  sqltext CREATE VIEW OrderItems AS SELECT Item FROM Orders;\n"
                             "view Wide\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item\n"
                             "  sqltext " + longText + "\n"
                             "view Lines\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item\n");
  // A text of several lines, stored with a NUL for each line break.
  const char lines[] = "CREATE VIEW Lines AS\0SELECT Item FROM Orders;";
  // The length is passed because a std::string made from the bare array would end at the inner
  // NUL; the minus one drops the terminator. Lines has no sqltext in its description, so this item
  // alone makes it an SQL view. It is written before the connect, so the first read already finds
  // it.
  ReplaceViewItems(db, "Lines",
                   {{"$SQLVIEWDEF", QX_TYPE_TEXT, std::string(lines, sizeof lines - 1)}});
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  std::string file = c->databaseFileText;

  // With a condition the selection names no single form; the updatable mark makes the view
  // and its columns writable; the two tables it reads are its dependencies, in order.
  uint8_t kind = 0;
  // LookUp tells SQL views apart by the kind: W here, where an ordinary view gives V.
  ASSERT_EQ(LookUp(c, "BigOrders", &kind), 1);
  EXPECT_EQ(kind, 'W');
  EXPECT_EQ(ViewColumns(c, "BigOrders"),
            (std::vector<std::string>{"Item #1 12(254,0) upd comp lf=2000 item=Item title=Item",
                                      "Amount #2 12(254,0) upd comp lf=2000 item=Amount "
                                      "title=Amount"}));
  // The 2 is the spare of a view with dependencies and the 0 says that it is not read-only, which
  // follows from "updatable 1". The base is the file with kind U, because of the added condition
  // on Amount.
  EXPECT_EQ(ViewEntries(c, "BigOrders"),
            (std::vector<std::string>{file + "/2/0/U/CREATE VIEW BigOrders AS SELECT Item, "
                                             "Amount FROM Orders WHERE Amount > 100;"}));
  EXPECT_EQ(Dependencies(c),
            (std::vector<std::string>{"Orders>BigOrders#1/1", "Customer>BigOrders#2/1"}));
  // The same facts are asked through the engine's own lookups, which go by id: the view is known
  // as an SQL view, and Customer as a table that some view depends on.
  EXPECT_EQ(FindViewEntry(c, Id(c, "BigOrders"), kLookupConnectionIds), kViewSql);
  EXPECT_EQ(IsDependencyOfKind(c, Id(c, "Customer"), kDependencyViewOnBase), 1);

  // Without the updatable mark an SQL view is read-only; without dependencies its spare is 1.
  ASSERT_EQ(LookUp(c, "OrderItems", &kind), 1);
  EXPECT_EQ(kind, 'W');
  // The selection names Orders alone, so the column is typed from the form and is not computed,
  // unlike the same Item in BigOrders.
  EXPECT_EQ(ViewColumns(c, "OrderItems"),
            (std::vector<std::string>{"Item #1 12(254,0) lf=0000 item=Item title=Item"}));
  EXPECT_EQ(ViewEntries(c, "OrderItems"),
            (std::vector<std::string>{
                "Orders/1/1/F/CREATE VIEW OrderItems AS SELECT Item FROM Orders;"}));
  // Still the two of BigOrders: a view without a depends line adds none.
  EXPECT_EQ(Dependencies(c).size(), 2u);

  ASSERT_EQ(LookUp(c, "Wide"), 1);
  // The whole text is compared, so a read cut off at any length fails, not just one at 1024.
  EXPECT_EQ(ViewEntries(c, "Wide"), (std::vector<std::string>{"Orders/1/1/F/" + longText}));
  ASSERT_EQ(LookUp(c, "Lines"), 1);
  // The NUL stored for the line break comes back as a carriage return and line feed.
  EXPECT_EQ(ViewEntries(c, "Lines"),
            (std::vector<std::string>{"Orders/1/1/F/CREATE VIEW Lines AS\r\nSELECT Item FROM Orders;"}));
}

TEST_F(ViewSchemaTest, SortOrdersOfOtherKindsAndADamagedOne) {
  std::string db = Build("kinds.qxd", std::string(kForms) +
                                          "view Kinds\n"
                                          "  selection SELECT Form = \"Orders\"\n"
                                          "  column Item sorted\n"
                                          "  column Amount number sorted\n");
  // The view's own order groups (key kind 7); $Collation1 has a key of kind 3, which no index
  // can use; $Collation2 is not a sort order ('X' for 'D'); $Collation3 would be fine but
  // comes after the damaged one.
  qxdb::CollationSpec item{{{"Item", false}}, false};
  // Each spec has a single key, so the byte offsets below are certain to hit that key.
  qxdb::CollationSpec amount{{{"Amount", false}}, false};
  std::string grouping = qxdb::view_collation(item);
  // A sort order begins with 6 bytes, after which the first key follows; its byte 2 is the key's
  // kind.
  grouping[6 + 2] = 7;
  std::string kind3 = qxdb::view_collation(amount);
  kind3[6 + 2] = 3;
  std::string damaged = qxdb::view_collation(item);
  // Byte 5 is the last one before the first key, so the damage is to the mark of the sort order
  // itself and leaves its key intact.
  damaged[5] = 'X';
  ReplaceViewItems(db, "Kinds",
                   {{"$Collation", QX_TYPE_COLLATION, grouping},
                    {"$Collation1", QX_TYPE_COLLATION, kind3},
                    {"$Collation2", QX_TYPE_COLLATION, damaged},
                    {"$Collation3", QX_TYPE_COLLATION, qxdb::view_collation(amount)}});
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  uint32_t noteId = ViewNoteId(db, "Kinds");
  int16_t result = 0;
  {
    // The walk stays in scope until ReadViewSchema returns, because entry points at a row reached
    // through it. The block ends before the checks, which make walks of their own.
    CacheWalk walk(c, {PK_TABLES});
    TableEntry* entry = nullptr;
    for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i)
      if (Text(c, walk.at<TableEntry>(PK_TABLES, i)->tableName) == "Kinds")
        entry = walk.at<TableEntry>(PK_TABLES, i);
    ASSERT_NE(entry, nullptr);
    // The reader is called directly to get its result. LookUp would not show the failure: it
    // returns 1 even for a view whose read failed, as the test of the broken view shows.
    result = ReadViewSchema(c, noteId, nullptr, &entry, nullptr, kRefreshOneTable);
  }
  EXPECT_EQ(result, -1);
  // What came before the damaged order stays: the view, and its grouping order as an index of
  // the form over grouping keys.
  EXPECT_EQ(FindRow(Tables(c), "Kinds")->loaded, 1u);
  EXPECT_EQ(ViewEntries(c, "Kinds").size(), 1u);
  // The form's index has kind G where an ordinary sort order gives D. No row has number 1, 2 or 3:
  // the key of kind 3 is passed over, and the damaged order ends the read before the good one
  // after it.
  EXPECT_EQ(Indexes(c, "Kinds"), (std::vector<std::string>{"0/Kinds/V/1/0", "0/Orders/G/1/0"}));
  // The last number is the key's flag, 7 for grouping and 0 for an ordinary key.
  EXPECT_EQ(Keys(c, "Kinds"), (std::vector<std::string>{"0/Item/1/A/7"}));
}

TEST_F(ViewSchemaTest, OdsLevelDecidesWhichSortedColumnsServeTheForm) {
  // A sorted plain column gives the form an index unless the level's own mark says otherwise:
  // below ODS level 5 the column format's bit 0x40, from level 5 on the column extension.
  struct Case {
    const char* ods;
    bool oldMark;         // bit 0x40 of the column format's second flags byte
    bool extensionClear;  // bit 0x02 of the column extension's byte 0x18 cleared
    // Whether Orders is expected to get an index beside the view's own. In the cases below, a
    // database without an ods line follows the extension and ignores the old mark; with "ods 0x14"
    // it is the other way round. Each mark is thus tried at a level that heeds it and at one that
    // does not.
    bool formIndex;
  } cases[] = {
      {"", false, false, true},       {"", false, true, false}, {"", true, false, true},
      {"ods 0x14\n", true, false, false}, {"ods 0x14\n", false, true, true},
  };
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.ods) + (k.oldMark ? " old mark" : "") +
                 (k.extensionClear ? " extension clear" : ""));
    std::string view = "  selection SELECT Form = \"Orders\"\n  column Item sorted\n"
                       "  collation Item\n";
    std::string db = Build("ods" + std::to_string(++n) + ".qxd",
                           std::string(k.ods) + kForms + "view Keyed\n" + view);
    // The format is made from the same lines as the view in the database, so apart from the
    // patched byte the stored design stays as it was.
    std::string format = FormatOf(ParseView(view));
    // The first column's format begins at byte 10, and its byte 3 is the second flags byte. The
    // whole byte is set, not just the one bit.
    if (k.oldMark) format[10 + 3] = 0x40;
    // The column extension takes the last 46 bytes, and 24 is the byte 0x18 named above. Counting
    // from the end works because the view has a single column; a second one would move the place.
    if (k.extensionClear) format[format.size() - 46 + 24] &= ~0x02;
    ReplaceViewItems(db, "Keyed", {{"$ViewFormat", QX_TYPE_VIEW_FORMAT, format}});
    ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
    ASSERT_EQ(LookUp(Conn(), "Keyed"), 1);
    // The view's own index is expected in all five cases; the marks decide just about the form's.
    std::vector<std::string> want = {"0/Keyed/V/1/0"};
    if (k.formIndex) want.push_back("0/Orders/D/1/0");
    EXPECT_EQ(Indexes(Conn(), "Keyed"), want);
    // The fixture's one connection handle serves each case in turn, so it must be free before the
    // next database is connected.
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

// The changes are made on disk while the connection is open, and a single refresh has to find and
// follow them all. The checks then look for both sides: the new design present and the old one
// gone.
TEST_F(ViewSchemaTest, RefreshFollowsChangedAndDeletedViews) {
  std::string db = Build("changing.qxd",
                         std::string(kForms) +
                             "view By Item\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item sorted\n"
                             "  column Amount number\n"
                             "  collation Item\n"
                             "view Announced | Old\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item\n"
                             "view BigOrders\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item\n"
                             "  sqltext CREATE VIEW BigOrders AS SELECT Item FROM Orders;\n"
                             "  depends Orders, Customer\n"
                             "view Doomed\n"
                             "  selection SELECT Form = \"Orders\"\n"
                             "  column Item sorted\n"
                             "  collation Item\n"
                             "view DoomedSql\n"
                             "  selection SELECT Form = \"Customer\"\n"
                             "  column Name\n"
                             "  sqltext CREATE VIEW DoomedSql AS SELECT Name FROM Archive;\n"
                             "  depends Archive\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // Announced is left out on purpose: it is listed but not read, so the refresh meets a changed
  // view in that state too.
  for (const char* view : {"By Item", "BigOrders", "Doomed", "DoomedSql"}) ASSERT_EQ(LookUp(c, view), 1);
  // Archive is no form of this database and is known just as a dependency of DoomedSql. That it is
  // found now gives the 0 expected after the refresh its meaning.
  ASSERT_EQ(IsDependencyOfKind(c, Id(c, "Archive"), kDependencyViewOnBase), 1);

  // A read view gets a new design; an announced one a new title and design; an SQL view a new
  // text; two views are deleted.
  ReplaceViewItems(db, "By Item", DesignItems("  selection SELECT Form = \"Orders\"\n"
                                              "  column Amount number sorted descending\n"
                                              "  collation Amount descending\n"));
  std::vector<Item> renamed = DesignItems("  selection SELECT Form = \"Customer\"\n"
                                          "  column Name\n");
  // The title item holds the name and, after the bar, the alias, so both change at once.
  renamed.push_back({"$TITLE", QX_TYPE_TEXT, "Renamed | New"});
  ReplaceViewItems(db, "Announced", renamed);
  // Just the text is replaced: selection, columns and dependencies stay, and must be neither lost
  // nor doubled by the new read.
  ReplaceViewItems(db, "BigOrders",
                   {{"$SQLVIEWDEF", QX_TYPE_TEXT,
                     "CREATE VIEW BigOrders AS SELECT Item FROM Orders WHERE Item > 'M';"}});
  DeleteDesign(db, "Doomed", QX_NOTE_CLASS_VIEW);
  DeleteDesign(db, "DoomedSql", QX_NOTE_CLASS_VIEW);
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);

  // Each view as its new design has it, and nothing of the old one left live.
  EXPECT_EQ(LiveTablesNamed(c, "By Item"), 1);
  // The old design had Item as column 1 and Amount as column 2; now Amount alone is left and has
  // moved up to number 1.
  EXPECT_EQ(ViewColumns(c, "By Item"),
            (std::vector<std::string>{"Amount #1 3(15,2) lf=0000 item=Amount title=Amount"}));
  EXPECT_EQ(Indexes(c, "By Item"), (std::vector<std::string>{"0/By Item/V/1/0", "0/Orders/D/1/0"}));
  // The old key on Item is gone, and the new one is descending as the new collation says.
  EXPECT_EQ(Keys(c, "By Item"), (std::vector<std::string>{"0/Amount/1/D/0"}));
  EXPECT_EQ(ViewEntries(c, "By Item").size(), 1u);

  EXPECT_EQ(LiveTablesNamed(c, "Announced"), 0);
  ASSERT_EQ(LiveTablesNamed(c, "Renamed"), 1);
  // The refresh does more than list the new name: it reads the view in full, although the old one
  // had not been read.
  EXPECT_EQ(FindRow(Tables(c), "Renamed")->loaded, 1u);
  EXPECT_EQ(ViewColumns(c, "Renamed"),
            (std::vector<std::string>{"Name #1 12(254,0) lf=0000 item=Name title=Name"}));
  std::vector<std::string> aliases = Aliases(c);
  // The old alias has to go together with the old name, or a lookup of Old would lead to a table
  // that is no longer there.
  EXPECT_EQ(std::count(aliases.begin(), aliases.end(), "Old>Announced"), 0);
  EXPECT_EQ(std::count(aliases.begin(), aliases.end(), "New>Renamed"), 1);

  // Dependencies keep the spare at 2 as in BigOrders of the earlier test, but without an updatable
  // mark the view is read-only, hence the 1 after it.
  EXPECT_EQ(ViewEntries(c, "BigOrders"),
            (std::vector<std::string>{
                "Orders/2/1/F/CREATE VIEW BigOrders AS SELECT Item FROM Orders WHERE Item > 'M';"}));
  EXPECT_EQ(ViewColumns(c, "BigOrders").size(), 1u);
  // As the list covers the whole connection, this also shows that Archive>DoomedSql is gone and
  // that the two kept dependencies were not entered twice.
  EXPECT_EQ(Dependencies(c),
            (std::vector<std::string>{"Orders>BigOrders#1/1", "Customer>BigOrders#2/1"}));

  // A deleted view must vanish from each kind of entry, not just from the table list; entries left
  // live would be found by a search for the name alone.
  for (const char* gone : {"Doomed", "DoomedSql"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(LiveTablesNamed(c, gone), 0);
    EXPECT_TRUE(ViewColumns(c, gone).empty());
    EXPECT_TRUE(Indexes(c, gone).empty());
    EXPECT_TRUE(ViewEntries(c, gone).empty());
  }
  EXPECT_EQ(IsDependencyOfKind(c, Id(c, "Archive"), kDependencyViewOnBase), 0);

  // Completing every table revives none of the entries the refresh replaced.
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshAllTables), 0);
  // A full completion goes over the tables again, so an old entry that was merely overlooked by
  // the checks above would turn up here as a second table or column.
  EXPECT_EQ(LiveTablesNamed(c, "Announced"), 0);
  EXPECT_EQ(LiveTablesNamed(c, "Renamed"), 1);
  EXPECT_EQ(ViewColumns(c, "Renamed").size(), 1u);
  EXPECT_EQ(ViewColumns(c, "By Item").size(), 1u);
}

TEST_F(ViewSchemaTest, TemporaryIndexViewsAreTablesOnlyWhenTheExecutorReadsThem) {
  std::string db = Build("temporary.qxd", std::string(kForms) +
                                              "view ($SQL_4711\n"
                                              "  selection SELECT Form = \"Orders\" & Amount > 5\n"
                                              "  column Amount number sorted\n"
                                              "  collation Amount\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // Connecting passes over a view with such a title, so the note id for the direct reads has to
  // come from the file.
  EXPECT_EQ(FindRow(Tables(c), "($SQL_4711"), nullptr);
  uint32_t id = ViewNoteId(db, "($SQL_4711");
  // Passing the view over is not an error: the result is 0, and just the table list shows that
  // nothing was entered.
  EXPECT_EQ(ReadViewSchema(c, id, nullptr, nullptr, nullptr, kRefreshDesignChanges), 0);
  EXPECT_EQ(FindRow(Tables(c), "($SQL_4711"), nullptr);
  // The same note is read again with just the last argument changed, so that argument alone
  // decides whether the view becomes a table.
  EXPECT_EQ(ReadViewSchema(c, id, nullptr, nullptr, nullptr, kViewReadTemporaryIndex), 0);
  std::vector<TableRow> tables = Tables(c);
  const TableRow* view = FindRow(tables, "($SQL_4711");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->loaded, 1u);
  // The condition on Amount leaves the view without a single form as base, so Amount is a computed
  // VARCHAR and not the DECIMAL of Orders.
  EXPECT_EQ(ViewColumns(c, "($SQL_4711"),
            (std::vector<std::string>{"Amount #1 12(254,0) comp lf=2000 item=Amount title=Amount"}));
  EXPECT_EQ(Indexes(c, "($SQL_4711"), (std::vector<std::string>{"0/-/V/1/0"}));
}

TEST_F(ViewSchemaTest, AViewTitledLikeTheUniversalTableLeavesIt) {
  std::string db = Build("universal.qxd", kForms);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // The name is taken from the cache, where this table comes last, and not written out, so the
  // view below is certain to collide with it.
  std::string universal = Tables(c).back().name;
  ASSERT_EQ(Tables(c).back().kind, 'U');
  // The view is added after the connect, so it is the refresh that meets a title already taken.
  Add(db, "view " + universal + "\n  column Item\n");
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, nullptr, kRefreshDesignChanges), 0);
  // A count of 1 rules out a second table of that name, and the kind U below shows that the one
  // left is the universal table and not the view.
  EXPECT_EQ(LiveTablesNamed(c, universal), 1);
  uint8_t kind = 0;
  ASSERT_EQ(LookUp(c, universal, &kind), 1);
  EXPECT_EQ(kind, 'U');
}

TEST_F(ViewSchemaTest, ADropCompletesOnlyTheViewsBasedOnTheDroppedTable) {
  std::string db = Build("drop.qxd", std::string(kForms) +
                                         "view Plain\n"
                                         "  selection SELECT Form = \"Orders\"\n"
                                         "  column Item\n"
                                         "view Filtered\n"
                                         "  selection SELECT Form = \"Orders\" & Amount > 100\n"
                                         "  column Item\n"
                                         "view Both\n"
                                         "  selection SELECT Form = \"Orders\" | Form = \"Customer\"\n"
                                         "  column Item\n"
                                         "view All\n"
                                         "  column Item\n"
                                         "view People\n"
                                         "  selection SELECT Form = \"Customer\"\n"
                                         "  column Name\n");
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // Orders is not really deleted from the database; the call just names it as dropped. None of the
  // views has been looked up, so any that is loaded afterwards was completed by this refresh.
  ASSERT_EQ(RefreshSchemaCache(c, nullptr, "Orders", kRefreshDroppedObject), 0);
  struct Case {
    const char* view;
    // Filtered is expected to be completed although its condition leaves it without a form as
    // base, since its selection still requires Form = "Orders". Both would also accept Customer,
    // All has no selection, and People reads another form, so these three stay at 0.
    uint32_t loaded;
  } cases[] = {{"Plain", 1}, {"Filtered", 1}, {"Both", 0}, {"All", 0}, {"People", 0}};
  std::vector<TableRow> tables = Tables(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.view);
    // FindRow may return null for a view that is not listed, so this check has to come before the
    // row is used.
    ASSERT_NE(FindRow(tables, k.view), nullptr);
    EXPECT_EQ(FindRow(tables, k.view)->loaded, k.loaded);
  }
}

TEST_F(ViewSchemaTest, AReadThatFailsPartWayTakesBackItsColumns) {
  std::string view = "  selection SELECT Form = \"Orders\"\n  column Item\n  column Amount number\n";
  std::string db = Build("broken.qxd", std::string(kForms) + "view Broken\n" + view);
  // The second column's formula runs past the end of the format.
  std::string format = FormatOf(ParseView(view));
  // The column formats follow the first 10 bytes at 32 bytes each, so this is byte 8 of the second
  // one. Read low byte first, the two bytes give 0x7FFF, or 32767, far more than the format holds.
  // The first column stays intact, so the read gets past it before it fails.
  format[10 + 32 + 8] = static_cast<char>(0xFF);
  format[10 + 32 + 9] = static_cast<char>(0x7F);
  ReplaceViewItems(db, "Broken", {{"$ViewFormat", QX_TYPE_VIEW_FORMAT, format}});
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  // The view stays unread, so each lookup tries again. If a failed read left the good first column
  // behind, Item would be listed after the first lookup and could pile up with the next ones.
  for (int lookup = 0; lookup < 3; ++lookup) {
    SCOPED_TRACE(lookup);
    // The lookup still finds the name, since the view is listed; the failed read shows in the
    // loaded mark, which stays 0.
    ASSERT_EQ(LookUp(c, "Broken"), 1);
    EXPECT_EQ(FindRow(Tables(c), "Broken")->loaded, 0u);
    EXPECT_TRUE(ViewColumns(c, "Broken").empty());
    EXPECT_TRUE(ViewEntries(c, "Broken").empty());
  }
}

}  // namespace
}  // namespace e2e
