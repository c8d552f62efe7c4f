// Schema cache: appends, the lookups over a small schema, deleted entries, cursors and the
// cursor-first answers, ColumnInfo, mapped names with MapSpecialChars on and off, aliases
// (chains and circles), index enumeration, keyword lists and the table-name rewrite.
#include "engine/storage/schema.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/compiler/nodekinds.h"
#include "engine/services/memhandle.h"
#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"
#include "tests/support/tree_printer.h"

namespace {

// A field's value: the entries are packed, and the test macros bind references.
template <class T>
T Get(T value) {
  return value;
}

std::string Text(const char* text) { return text ? text : "<null>"; }

// A column with the attributes most columns of the fixture share.
struct ColumnSpec {
  const char* name;
  const char* table;
  uint16_t number;
  uint16_t sqlType = 1;
  uint16_t length = 20;
  uint16_t scale = 0;
  uint32_t updatable = 1;
  uint32_t internal = 0;
  const char* item = nullptr;
  const uint8_t* keywords = nullptr;
  uint16_t keywordLength = 0;
};

class SchemaTest : public HandlesTest {
 protected:
  void SetUp() override {
    HandlesTest::SetUp();
    connection()->settings.maxVarcharLen = 254;
    Rebuild(false);
  }
  void TearDown() override {
    // Every operation must leave the locks as it found them, also after a jump.
    EXPECT_EQ(connection()->poolTableLocks, 0);
    EXPECT_EQ(connection()->poolTablePointer, nullptr);
    EntryPool* table = LockPoolTable(connection());
    for (uint16_t n = 0; n < kConnectionPoolCount; ++n)
      EXPECT_EQ(Get(table[n].lockCount), 0) << "pool " << n;
    UnlockPoolTable(connection());
    FreeConnectionPools(connection());
    HandlesTest::TearDown();
  }

  // Fresh pools, filled with the fixture schema under the given MapSpecialChars.
  void Rebuild(bool mapSpecialChars) {
    if (connection()->poolTable) FreeConnectionPools(connection());
    connection()->settings.mapSpecialChars = mapSpecialChars ? 1 : 0;
    SetTablePoolSizes(20);
    ASSERT_EQ(CreateConnectionPools(connection()), 0);
    FillSchema();
  }

  void FillSchema() {
    ConnectionBlock* c = connection();
    AddImplicitColumnEntry(c, "NoteID", 4, 10, 0);
    AddImplicitColumnEntry(c, "NoteUNID", 12, 32, 0);
    AddImplicitColumnEntry(c, "Note Tag", 12, 8, 0);

    AddTableEntry(c, nullptr, "Gone", 1, kTableForm, 0, 90, 1);
    MarkDeleted(PK_TABLES, 0);
    AddTableEntry(c, nullptr, "Orders", 4, kTableForm, 1, 100, 1);
    AddTableEntry(c, nullptr, "Customers", 2, kTableForm, 0, 101, 1);
    AddTableEntry(c, nullptr, "OpenOrders", 1, kTablePlatformView, 0, 200, 1);
    AddTableEntry(c, nullptr, "BigOrders", 1, kTableSqlView, 0, 0, 1);
    AddTableEntry(c, nullptr, "db.qxd", 0, kTableUniversal, 0, 0, 1);
    AddTableEntry(c, nullptr, "Pending", 0, kTableForm, 0, 102, 0);
    AddTableEntry(c, nullptr, "Unit List", 1, kTableForm, 0, 103, 1);

    AddColumnEntry(c, "Item", "Orders", "ItemField", "The item", 1, 1, 20, 0, 1, 1, 0, 1,
                   "\"none\"", "@True", "@Trim(Item)", 0, 0, 1, 7, 1, 1, 0x3000,
                   kFieldEditable | kFieldComputed, 1, nullptr, 0);
    AddColumn({"Qty", "Orders", 2, 6, 8, 0, 0});
    AddColumn({"NoteID", "Orders", 3, 1, 5});  // a field named like an implicit column
    AddColumn({"Hidden", "Orders", 4, 1, 5, 0, 0, 1});
    AddColumn({"Old", "Customers", 1});
    MarkDeleted(PK_COLUMNS, 4);
    AddColumn({"Name", "Customers", 2, 12, 40});
    AddColumn({"Old", "Customers", 1, 12, 99});
    AddColumn({"Unit Price", "Unit List", 1, 3, 15, 2});

    AddViewEntry(c, "OpenOrders", "Orders", 1, 1, 0, "", kViewBaseForm);
    AddViewEntry(c, "BigOrders", "Orders", 1, 0, 0, "SELECT * FROM Orders WHERE Qty > 9",
                 kViewBaseForm);
  }

  void AddColumn(const ColumnSpec& s) {
    AddColumnEntry(connection(), s.name, s.table, s.item, s.name, s.number, s.sqlType, s.length,
                   s.scale, s.updatable, 1, 0, 0, nullptr, nullptr, nullptr, s.internal, 0, 0, 0,
                   0, 0, 0, 0, 0, s.keywords, s.keywordLength);
  }

  void MarkDeleted(uint16_t pool, uint32_t index) {
    EntryPool* p = LockEntryPool(LockPoolTable(connection()), pool);
    ASSERT_LT(index, p->count);
    PoolEntryAt(p, index)[0] = kEntryDeleted;
    UnlockEntryPool(connection()->poolTablePointer, pool);
    UnlockPoolTable(connection());
  }

  // A copy of entry `index` of the pool, read after the lookups have moved the pool.
  template <class Entry>
  Entry EntryCopy(uint16_t pool, uint32_t index) {
    EntryPool* p = LockEntryPool(LockPoolTable(connection()), pool);
    Entry copy;
    std::memcpy(&copy, PoolEntryAt(p, index), sizeof copy);
    UnlockEntryPool(connection()->poolTablePointer, pool);
    UnlockPoolTable(connection());
    return copy;
  }
  EntryPool Pool(uint16_t pool) {
    EntryPool copy = LockPoolTable(connection())[pool];
    UnlockPoolTable(connection());
    return copy;
  }
  uint16_t Cursor(uint16_t pool) { return Pool(pool).cursor; }
  uint16_t Count(uint16_t pool) { return Pool(pool).count; }

  ConnectionBlock* connection() { return ConnectionOf(dbc); }
  StatementBlock* statement() { return StatementOf(stmt); }
  ColumnInfo* info() { return GetColumnInfo(statement()); }
  uint32_t C(const char* text) { return InternConnectionIdentifier(connection(), text); }
  uint32_t S(const char* text) { return InternStatementIdentifier(statement(), text); }
  std::string ConnText(uint32_t id) { return Text(GetIdentifierText(connection(), id)); }
};

TEST_F(SchemaTest, TablesAreFoundByTheirExactLiveName) {
  ConnectionBlock* c = connection();
  uint8_t kind = 0, formType = 0;
  EXPECT_EQ(FindTableEntry(c, C("Orders"), kLookupConnectionIds, &kind, &formType), 1);
  EXPECT_EQ(kind, kTableForm);
  EXPECT_EQ(formType, 1);
  EXPECT_EQ(Cursor(PK_TABLES), 1);
  EXPECT_EQ(FindTableEntry(c, C("OpenOrders"), kLookupConnectionIds, nullptr, nullptr), 1);
  EXPECT_EQ(Cursor(PK_TABLES), 3);

  // Case counts, a deleted entry is passed over and a failed search leaves the cursor.
  EXPECT_EQ(FindTableEntry(c, C("orders"), kLookupConnectionIds, &kind, nullptr), 0);
  EXPECT_EQ(FindTableEntry(c, C("Gone"), kLookupConnectionIds, &kind, nullptr), 0);
  EXPECT_EQ(FindTableEntry(c, kNameNone, kLookupConnectionIds, &kind, nullptr), 0);
  EXPECT_EQ(Cursor(PK_TABLES), 3);
  // A table made again after its entry was deleted is the new entry.
  AddTableEntry(c, nullptr, "Gone", 7, kTableForm, 0, 91, 1);
  EXPECT_EQ(FindTableEntry(c, C("Gone"), kLookupConnectionIds, &kind, nullptr), 1);
  EXPECT_EQ(Cursor(PK_TABLES), Count(PK_TABLES) - 1);

  // Statement names are mapped first; one the connection pool lacks is simply not found.
  EXPECT_EQ(FindTableEntry(c, S("Customers"), kLookupStatementIds, nullptr, nullptr), 1);
  uint32_t textUsed = Pool(PK_NAME_TEXT).used;
  EXPECT_EQ(FindTableEntry(c, S("Nowhere"), kLookupStatementIds, nullptr, nullptr), 0);
  EXPECT_EQ(Pool(PK_NAME_TEXT).used, textUsed);

  EXPECT_EQ(IsUniversalTable(c, C("db.qxd"), kLookupConnectionIds), 1);
  EXPECT_EQ(IsUniversalTable(c, S("Orders"), kLookupStatementIds), 0);
  EXPECT_EQ(IsUniversalTable(c, C("nothing"), kLookupConnectionIds), 0);
}

TEST_F(SchemaTest, AnnouncedTableLoadsOnFirstUse) {
  ConnectionBlock* c = connection();
  // Without an open database the announced table cannot be read: it is found, and stays
  // announced without columns (the load itself is tested against real databases).
  EXPECT_EQ(FindTableEntry(c, C("Pending"), kLookupConnectionIds, nullptr, nullptr), 1);
  EXPECT_EQ(FindColumnEntry(c, C("Pending"), C("x"), kLookupConnectionIds), 0);
  EXPECT_EQ(GetTableColumnCount(c, S("Pending")), 0);
  EXPECT_EQ(FindTableEntry(c, C("Orders"), kLookupConnectionIds, nullptr, nullptr), 1);
}

TEST_F(SchemaTest, MappedTableNames) {
  // With MapSpecialChars on, a name that needs mapping gives way to a table that already has
  // its mapped form; one that maps to itself is always added, and the older entry answers a
  // lookup by mapped name.
  Rebuild(true);
  ConnectionBlock* c = connection();
  uint16_t before = Count(PK_TABLES);
  AddTableEntry(c, nullptr, "Unit-List", 1, kTableForm, 0, 0, 1);  // maps to Unit_List too
  EXPECT_EQ(Count(PK_TABLES), before);
  EXPECT_EQ(FindTableEntry(c, C("Unit-List"), kLookupConnectionIds, nullptr, nullptr), 0);
  AddTableEntry(c, nullptr, "Unit_List", 5, kTableForm, 0, 0, 1);
  EXPECT_EQ(Count(PK_TABLES), before + 1);
  EXPECT_EQ(FindTableEntry(c, C("Unit_List"), kLookupConnectionIds, nullptr, nullptr), 1);

  char written[kWrittenTableNameSize];
  uint8_t kind = 0;
  EXPECT_EQ(FindTableByMappedName(c, S("Unit_List"), kLookupStatementIds, &kind, nullptr,
                                  written), 1);
  EXPECT_STREQ(written, "Unit List");
  EXPECT_EQ(kind, kTableForm);
  EXPECT_EQ(FindTableByMappedName(c, C("Unit List"), kLookupConnectionIds, nullptr, nullptr,
                                  written), 0);

  // With it off, every name is its own mapped form.
  Rebuild(false);
  AddTableEntry(c, nullptr, "Unit-List", 1, kTableForm, 0, 0, 1);
  EXPECT_EQ(FindTableByMappedName(c, C("Unit List"), kLookupConnectionIds, nullptr, nullptr,
                                  written), 1);
  EXPECT_STREQ(written, "Unit List");
  EXPECT_EQ(FindTableByMappedName(c, C("Unit_List"), kLookupConnectionIds, nullptr, nullptr,
                                  written), 0);
  EXPECT_EQ(FindTableEntry(c, C("Unit-List"), kLookupConnectionIds, nullptr, nullptr), 1);
}

TEST_F(SchemaTest, LongNamesAreCutInACopy) {
  ConnectionBlock* c = connection();
  std::string table(200, 'T');
  std::string column(40, 'c');
  AddTableEntry(c, nullptr, table.c_str(), 1, kTableForm, 0, 0, 1);
  AddColumn({column.c_str(), table.c_str(), 1});
  EXPECT_EQ(table, std::string(200, 'T'));  // the caller's text is left alone
  EXPECT_EQ(column, std::string(40, 'c'));

  std::string table129 = table.substr(0, kTableNameMax);
  std::string column32 = column.substr(0, kColumnNameMax);
  char written[kWrittenTableNameSize];
  EXPECT_EQ(FindTableByMappedName(c, C(table129.c_str()), kLookupConnectionIds, nullptr, nullptr,
                                  written), 1);
  EXPECT_EQ(std::string(written), table129);
  EXPECT_EQ(FindTableEntry(c, C(table.c_str()), kLookupConnectionIds, nullptr, nullptr), 0);
  // Statement names longer than the cache keeps are mapped by their first 129 characters.
  EXPECT_EQ(FindColumnEntry(c, S(table.c_str()), S(column32.c_str()), kLookupStatementIds), 1);
  EXPECT_EQ(FindColumnEntry(c, C(table129.c_str()), C(column.c_str()), kLookupConnectionIds), 0);
}

TEST_F(SchemaTest, ExistingTableEntryIsRefilledInPlace) {
  ConnectionBlock* c = connection();
  uint16_t count = Count(PK_TABLES);
  EntryPool* pool = LockEntryPool(LockPoolTable(c), PK_TABLES);
  TableEntry* pending = reinterpret_cast<TableEntry*>(PoolEntryAt(pool, 6));
  AddTableEntry(c, &pending, "Pending", 3, kTableForm, 2, 102, 1);
  // A pointer that names no entry of the pool (one kept across a growth) writes nothing.
  TableEntry* stray = reinterpret_cast<TableEntry*>(PoolEntryAt(pool, 6) + 1);
  AddTableEntry(c, &stray, "Stray", 9, kTableForm, 0, 0, 1);
  UnlockEntryPool(c->poolTablePointer, PK_TABLES);
  UnlockPoolTable(c);

  EXPECT_EQ(Count(PK_TABLES), count);
  TableEntry refilled = EntryCopy<TableEntry>(PK_TABLES, 6);
  EXPECT_EQ(Get(refilled.liveMark), kEntryLive);
  EXPECT_EQ(Get(refilled.columnCount), 3);
  EXPECT_EQ(Get(refilled.formType), 2);
  EXPECT_EQ(Get(refilled.loaded), 1u);
  EXPECT_EQ(FindTableEntry(c, C("Pending"), kLookupConnectionIds, nullptr, nullptr), 1);
  EXPECT_EQ(FindTableEntry(c, C("Stray"), kLookupConnectionIds, nullptr, nullptr), 0);
  EXPECT_EQ(GetTableColumnCount(c, S("Pending")), 3);
}

TEST_F(SchemaTest, ColumnLookupFillsColumnInfo) {
  ConnectionBlock* c = connection();
  info()->checkerWord = 77;
  ASSERT_EQ(FindColumnEntry(c, S("Orders"), S("Item"), kLookupStatementIds), 1);
  EXPECT_EQ(Cursor(PK_COLUMNS), 0);
  ColumnInfo i = *info();
  EXPECT_EQ(i.columnNumber, 1);
  EXPECT_EQ(i.sqlType, 1);
  EXPECT_EQ(i.length, 20);
  EXPECT_EQ(i.scale, 0);
  EXPECT_EQ(i.checkerWord, 77u);
  EXPECT_EQ(i.zeroWord, 0);
  EXPECT_EQ(i.updatable, 1u);
  EXPECT_EQ(i.spareFlag, 0u);
  EXPECT_EQ(i.internal, 0u);
  EXPECT_EQ(i.computed, 1u);
  EXPECT_EQ(i.multiValue, 1u);
  EXPECT_EQ(i.listFlags, 0x3000);
  EXPECT_EQ(i.currency, 1u);
  EXPECT_EQ(i.fieldFlags, kFieldEditable | kFieldComputed);
  EXPECT_EQ(i.displayComputed, 1u);
  EXPECT_EQ(i.keywords, 0u);
  EXPECT_EQ(Text(i.defaultFormula), "\"none\"");
  EXPECT_EQ(Text(i.validationFormula), "@True");
  EXPECT_EQ(Text(i.secondFormula), "@Trim(Item)");
  EXPECT_EQ(Text(i.itemName), "ItemField");

  ColumnEntry item = EntryCopy<ColumnEntry>(PK_COLUMNS, 0);
  EXPECT_EQ(ConnText(item.description), "The item");
  EXPECT_EQ(ConnText(item.mappedTableName), "Orders");
  EXPECT_EQ(Get(item.sharedReference), 1u);
  EXPECT_EQ(Get(item.sharedNoteId), 7u);
  EXPECT_EQ(Get(item.formColumn), 1u);
  // Without an item name the column name is the item; without formulas there are no texts.
  ASSERT_EQ(FindColumnEntry(c, C("Orders"), C("Qty"), kLookupConnectionIds), 1);
  EXPECT_EQ(Text(info()->itemName), "Qty");
  EXPECT_EQ(info()->defaultFormula, nullptr);
  EXPECT_EQ(info()->secondFormula, nullptr);
  EXPECT_EQ(info()->updatable, 0u);
}

TEST_F(SchemaTest, ColumnLookupRules) {
  ConnectionBlock* c = connection();
  // An implicit column answers before the form field of the same name.
  ASSERT_EQ(FindColumnEntry(c, C("Orders"), C("NoteID"), kLookupConnectionIds), 1);
  EXPECT_EQ(info()->internal, 1u);
  EXPECT_EQ(info()->sqlType, 4);
  EXPECT_EQ(info()->columnNumber, 0);
  EXPECT_EQ(info()->itemName, nullptr);
  EXPECT_EQ(Cursor(PK_IMPLICIT_COLUMNS), 0);

  // A deleted column is passed over for the live one made after it.
  ASSERT_EQ(FindColumnEntry(c, C("Customers"), C("Old"), kLookupConnectionIds), 1);
  EXPECT_EQ(info()->length, 99);
  EXPECT_EQ(Cursor(PK_COLUMNS), 6);

  struct Case {
    const char* table;
    const char* column;
    int16_t found;
  } cases[] = {
      {"Customers", "Item", 0},  // another table's column
      {"Orders", "item", 0},     // case counts
      {"Nowhere", "Item", 0},    // no such table
      {"Gone", "Item", 0},       // a deleted table
      {"Orders", "Hidden", 1},
  };
  for (const Case& k : cases)
    EXPECT_EQ(FindColumnEntry(c, S(k.table), S(k.column), kLookupStatementIds), k.found)
        << k.table << "." << k.column;

  // The universal table has every table's columns, as VARCHAR of MaxVarcharLen unless they are
  // internal; it leaves display-computed as it was.
  info()->displayComputed = 5;
  ASSERT_EQ(FindColumnEntry(c, C("db.qxd"), C("Qty"), kLookupConnectionIds), 1);
  EXPECT_EQ(info()->sqlType, 12);
  EXPECT_EQ(info()->length, 254);
  EXPECT_EQ(info()->displayComputed, 5u);
  ASSERT_EQ(FindColumnEntry(c, C("db.qxd"), C("Hidden"), kLookupConnectionIds), 1);
  EXPECT_EQ(info()->sqlType, 1);
  EXPECT_EQ(info()->length, 5);

  // A shared field's definition belongs to no table, and "no name" names none.
  AddColumn({"Shared", nullptr, 1});
  ColumnEntry shared = EntryCopy<ColumnEntry>(PK_COLUMNS, Count(PK_COLUMNS) - 1);
  EXPECT_EQ(Get(shared.tableName), kNameNone);
  EXPECT_EQ(Get(shared.mappedTableName), kNameNone);
  EXPECT_EQ(FindColumnEntry(c, kNameNone, C("Shared"), kLookupConnectionIds), 0);
}

TEST_F(SchemaTest, LookupsWithoutACurrentStatement) {
  ConnectionBlock* c = connection();
  uint32_t table = S("Orders"), column = S("Item");
  c->currentStatement = nullptr;
  EXPECT_EQ(GetColumnInfo(nullptr), nullptr);
  // Connection names still answer, with no ColumnInfo to fill; statement names cannot be read.
  EXPECT_EQ(FindColumnEntry(c, C("Orders"), C("Item"), kLookupConnectionIds), 1);
  EXPECT_EQ(FindColumnEntry(c, table, column, kLookupStatementIds), 0);
  EXPECT_EQ(FindColumnByNumber(c, table, 1, nullptr), kNameNone);
  EXPECT_EQ(IsColumnUpdatable(c, table, column), 0u);
  EXPECT_EQ(GetViewDefinition(c, table, nullptr), kNameNone);
  c->currentStatement = statement();
}

TEST_F(SchemaTest, ColumnsByNumber) {
  ConnectionBlock* c = connection();
  uint32_t internal = 9;
  uint32_t name = FindColumnByNumber(c, S("Orders"), 2, &internal);
  EXPECT_EQ(Text(GetStatementIdentifier(statement(), name)), "Qty");
  EXPECT_EQ(internal, 0u);
  EXPECT_EQ(info()->sqlType, 6);
  EXPECT_EQ(Cursor(PK_COLUMNS), 1);
  name = FindColumnByNumber(c, S("Orders"), 4, &internal);
  EXPECT_EQ(Text(GetStatementIdentifier(statement(), name)), "Hidden");
  EXPECT_EQ(internal, 1u);
  // The deleted column 1 of Customers gives way to the live one.
  name = FindColumnByNumber(c, S("Customers"), 1, &internal);
  EXPECT_EQ(Text(GetStatementIdentifier(statement(), name)), "Old");
  EXPECT_EQ(info()->length, 99);

  EXPECT_EQ(FindColumnByNumber(c, S("Orders"), 9, &internal), kNameNone);
  EXPECT_EQ(internal, 0u);
  EXPECT_EQ(FindColumnByNumber(c, S("Nowhere"), 1, nullptr), kNameNone);
}

TEST_F(SchemaTest, MappedColumnLookups) {
  struct Case {
    bool mapSpecialChars;
    const char* table;
    const char* column;
    int16_t found;
    const char* written;
  } cases[] = {
      {true, "Unit List", "Unit_Price", 1, "Unit Price"},
      {true, "Unit List", "Unit Price", 0, ""},
      {true, "Orders", "NoteID", 0, ""},  // implicit, matched as written: no written name
      {true, "Orders", "Note_Tag", 1, "Note Tag"},
      {true, "Orders", "Qty", 1, "Qty"},
      {false, "Unit List", "Unit_Price", 0, ""},
      {false, "Unit List", "Unit Price", 1, "Unit Price"},
      {false, "Orders", "NoteID", 0, ""},
      {false, "Orders", "NoteUNID", 0, ""},
      {false, "Orders", "Note_Tag", 0, ""},
  };
  for (const Case& k : cases) {
    Rebuild(k.mapSpecialChars);
    char written[kWrittenColumnNameSize] = "";
    EXPECT_EQ(FindColumnByMappedNames(connection(), S(k.table), S(k.column), kLookupStatementIds,
                                      written),
              k.found)
        << k.mapSpecialChars << " " << k.column;
    EXPECT_STREQ(written, k.written) << k.mapSpecialChars << " " << k.column;
  }

  // The implicit-column lookup itself: a match by written name reports no written name.
  Rebuild(true);
  uint32_t written = 0;
  EXPECT_EQ(FindColumnByMappedName(connection(), C("Note_Tag"), &written), 1);
  EXPECT_EQ(ConnText(written), "Note Tag");
  EXPECT_EQ(Cursor(PK_IMPLICIT_COLUMNS), 2);
  EXPECT_EQ(FindColumnByMappedName(connection(), C("NoteUNID"), &written), 1);
  EXPECT_EQ(written, kNameNone);
  EXPECT_EQ(info()->length, 32);
  EXPECT_EQ(FindColumnByMappedName(connection(), C("Qty"), &written), 0);
}

TEST_F(SchemaTest, CursorFirstAnswers) {
  ConnectionBlock* c = connection();
  // Column counts: from the cursor's entry when it is the table, else by a search.
  EXPECT_EQ(GetTableColumnCount(c, S("Orders")), 4);
  EXPECT_EQ(Cursor(PK_TABLES), 1);
  EXPECT_EQ(FindTableEntry(c, C("Customers"), kLookupConnectionIds, nullptr, nullptr), 1);
  EXPECT_EQ(GetTableColumnCount(c, S("Orders")), 4);
  EXPECT_EQ(GetTableColumnCount(c, S("Nowhere")), 0);
  EXPECT_EQ(GetTableColumnCount(c, S("Gone")), 0);

  // A table dropped and made again while the cursor still names the old entry.
  EXPECT_EQ(GetTableColumnCount(c, S("Customers")), 2);
  MarkDeleted(PK_TABLES, Cursor(PK_TABLES));
  AddTableEntry(c, nullptr, "Customers", 6, kTableForm, 0, 0, 1);
  EXPECT_EQ(GetTableColumnCount(c, S("Customers")), 6);

  // View definitions: after a search for another view the asked one still answers.
  uint32_t updatable = 9;
  EXPECT_EQ(FindViewEntry(c, C("OpenOrders"), kLookupConnectionIds), kViewPlatform);
  EXPECT_EQ(ConnText(GetViewDefinition(c, S("BigOrders"), &updatable)),
            "SELECT * FROM Orders WHERE Qty > 9");
  EXPECT_EQ(updatable, 1u);
  EXPECT_EQ(Cursor(PK_VIEWS), 1);
  EXPECT_EQ(GetViewDefinition(c, S("OpenOrders"), &updatable), kNameNone);
  EXPECT_EQ(updatable, 0u);  // read-only
  EXPECT_EQ(GetViewDefinition(c, S("Nowhere"), &updatable), kNameNone);
  EXPECT_EQ(updatable, 0u);

  // A view dropped and made again with a new text answers with the new one.
  EXPECT_EQ(FindViewEntry(c, C("BigOrders"), kLookupConnectionIds), kViewSql);
  MarkDeleted(PK_VIEWS, 1);
  AddViewEntry(c, "BigOrders", "BigOrders", 1, 0, 0, "SELECT * FROM Orders", kViewBaseForm);
  EXPECT_EQ(ConnText(GetViewDefinition(c, S("BigOrders"), &updatable)), "SELECT * FROM Orders");
  EXPECT_EQ(Cursor(PK_VIEWS), 2);
}

TEST_F(SchemaTest, ColumnUpdatability) {
  ConnectionBlock* c = connection();
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Orders"), S("Item")), 1u);
  EXPECT_EQ(Cursor(PK_COLUMNS), 0);
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Orders"), S("Qty")), 0u);
  EXPECT_EQ(Cursor(PK_COLUMNS), 1);
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Orders"), S("Item")), 1u);
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Orders"), S("Nothing")), 0u);
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Nowhere"), S("Item")), 0u);
  // An implicit column answers without moving the column cursor, and is never updatable,
  // whatever column the cursor was left at.
  EXPECT_EQ(Cursor(PK_COLUMNS), 0);
  EXPECT_EQ(IsTableColumnUpdatable(c, S("Orders"), S("NoteUNID")), 0u);

  // A name is settled through the checker's scope records, innermost first: a correlation
  // name stands for its table, even when it is spelled like another table; any other name is
  // a table name. Records above the scope top are not in scope.
  // The fixture's statement was allocated before any connect, without scope records.
  StatementBlock* s = statement();
  ScopeEntry records[2];
  ScopeEntry* savedScopes = s->scopes;
  uint16_t savedSlots = s->tableSlots;
  s->scopes = records;
  s->tableSlots = 2;
  s->scopes[0] = ScopeEntry{S("Orders"), kNameNone, kNameNone, S("o"), 0};
  s->scopes[1] = ScopeEntry{S("Customers"), kNameNone, kNameNone, S("Orders"), 0};
  struct Case {
    uint16_t top;
    const char* name;
    const char* column;
    uint32_t updatable;
  } cases[] = {
      {1, "o", "Item", 1},      {1, "o", "Qty", 0},          {1, "Orders", "Item", 1},
      {1, "Nowhere", "Item", 0}, {2, "Orders", "Name", 1},    {2, "Orders", "Item", 0},
      {2, "o", "Item", 1},      {0, "o", "Item", 0},          {0, "Orders", "Item", 1},
  };
  for (const Case& k : cases) {
    s->checker.scopeTop = k.top;
    EXPECT_EQ(IsColumnUpdatable(c, S(k.name), S(k.column)), k.updatable)
        << k.top << " " << k.name << "." << k.column;
  }
  s->scopes[1].correlationName = S("o");
  s->checker.scopeTop = 2;
  EXPECT_EQ(IsColumnUpdatable(c, S("o"), S("Item")), 0u);  // the inner o is Customers
  EXPECT_EQ(IsColumnUpdatable(c, S("o"), S("Name")), 1u);
  s->checker.scopeTop = 0;
  s->scopes = savedScopes;
  s->tableSlots = savedSlots;
}

TEST_F(SchemaTest, ViewsAndDependencies) {
  ConnectionBlock* c = connection();
  EXPECT_EQ(FindViewEntry(c, S("BigOrders"), kLookupStatementIds), kViewSql);
  EXPECT_EQ(FindViewEntry(c, C("OpenOrders"), kLookupConnectionIds), kViewPlatform);
  EXPECT_EQ(FindViewEntry(c, C("Orders"), kLookupConnectionIds), kViewNotFound);
  ViewEntry open = EntryCopy<ViewEntry>(PK_VIEWS, 0);
  EXPECT_EQ(Get(open.sqlText), kNameNone);  // an empty text is a platform view
  EXPECT_EQ(Get(open.selectionFormula), kNameNone);
  EXPECT_EQ(ConnText(open.baseTable), "Orders");

  AddDependencyEntry(c, "Customers", "BigOrders", 1, kDependencyViewOnBase);
  AddDependencyEntry(c, "Orders", "BigOrders", 2, kDependencyViewOnBase);
  MarkDeleted(PK_DEPENDENCIES, 0);
  EXPECT_EQ(IsDependencyOfKind(c, C("Orders"), kDependencyViewOnBase), 1);
  EXPECT_EQ(Cursor(PK_DEPENDENCIES), 1);
  EXPECT_EQ(IsDependencyOfKind(c, C("Orders"), 2), 0);
  EXPECT_EQ(IsDependencyOfKind(c, C("Customers"), kDependencyViewOnBase), 0);
  EXPECT_EQ(IsDependencyOfKind(c, C("BigOrders"), kDependencyViewOnBase), 0);
  EXPECT_EQ(TestTableColumn(c, C("Orders"), C("Item")), 0);
}

TEST_F(SchemaTest, AliasesResolveAndCirclesEndAsNotFound) {
  ConnectionBlock* c = connection();
  // Nothing to resolve before any alias exists.
  EXPECT_EQ(ResolveTableAlias(c, C("Ord"), kLookupConnectionIds), kNameNone);
  AddTableAliasEntry(c, "", "Orders");
  AddTableAliasEntry(c, nullptr, "Orders");
  EXPECT_EQ(Count(PK_TABLE_ALIASES), 0);

  AddTableAliasEntry(c, "Orders", "Orders");  // a title that names the table itself
  AddTableAliasEntry(c, "Ord", "Orders");
  AddTableAliasEntry(c, "A", "B");
  AddTableAliasEntry(c, "B", "C");
  AddTableAliasEntry(c, "C", "Customers");
  AddTableAliasEntry(c, "X", "Y");
  AddTableAliasEntry(c, "Y", "X");
  AddTableAliasEntry(c, "P", "Q");
  AddTableAliasEntry(c, "Q", "R");
  AddTableAliasEntry(c, "R", "P");
  AddTableAliasEntry(c, "Dead", "Orders");
  MarkDeleted(PK_TABLE_ALIASES, Count(PK_TABLE_ALIASES) - 1);

  EXPECT_EQ(IsTableAlias(c, C("Orders"), kLookupConnectionIds), 0);
  EXPECT_EQ(IsTableAlias(c, C("Dead"), kLookupConnectionIds), 0);
  EXPECT_EQ(IsTableAlias(c, S("Nowhere"), kLookupStatementIds), 0);

  struct Case {
    const char* alias;
    const char* target;  // null: not found
  } cases[] = {
      {"Ord", "Orders"}, {"A", "Customers"}, {"B", "Customers"},
      {"X", nullptr},    {"Y", nullptr},     {"Q", nullptr},
  };
  for (const Case& k : cases) {
    ASSERT_EQ(IsTableAlias(c, S(k.alias), kLookupStatementIds), 1) << k.alias;
    uint32_t target = ResolveTableAlias(c, S(k.alias), kLookupStatementIds);
    if (k.target)
      EXPECT_EQ(Text(GetStatementIdentifier(statement(), target)), k.target) << k.alias;
    else
      EXPECT_EQ(target, kNameNone) << k.alias;
  }
  ASSERT_EQ(IsTableAlias(c, C("A"), kLookupConnectionIds), 1);
  EXPECT_EQ(Cursor(PK_TABLE_ALIASES), 2);
  EXPECT_EQ(ResolveTableAlias(c, C("A"), kLookupConnectionIds), C("Customers"));
}

TEST_F(SchemaTest, AliasesByMappedName) {
  Rebuild(true);
  ConnectionBlock* c = connection();
  AddTableAliasEntry(c, "Old Orders", "Orders");
  TableAliasEntry entry = EntryCopy<TableAliasEntry>(PK_TABLE_ALIASES, 0);
  EXPECT_EQ(ConnText(entry.mappedName), "Old_Orders");
  EXPECT_EQ(ConnText(entry.mappedTableName), "Orders");
  EXPECT_EQ(Get(entry.aliasNameAgain), Get(entry.aliasName));

  char written[kWrittenTableNameSize] = "";
  EXPECT_EQ(FindTableByAlias(c, S("Old_Orders"), kLookupStatementIds, written), 1);
  EXPECT_STREQ(written, "Old Orders");
  EXPECT_EQ(ResolveTableAlias(c, C("Old_Orders"), kLookupConnectionIds), C("Orders"));
  EXPECT_EQ(FindTableByAlias(c, C("Old Orders"), kLookupConnectionIds, written), 0);
}

class IndexTest : public SchemaTest {
 protected:
  void SetUp() override {
    SchemaTest::SetUp();
    ConnectionBlock* c = connection();
    AddIndexEntry(c, "OldIdx", 0, "Orders", 1, kIndexFormKeys, 0, 100);
    MarkDeleted(PK_INDEXES, 0);
    AddIndexEntry(c, "ByItem", 0, "Orders", 1, kIndexFormKeys, 0, 100);
    AddIndexEntry(c, "OpenOrders", 1, nullptr, 2, kIndexViewOrder, 0, 200);
    AddIndexEntry(c, "UniqueQty", 0, "Orders", 1, kIndexFormKeys, 1, 0);
    AddIndexKeyEntry(c, "ByItem", 0, "Item", 1, kSortAscending, 0);
    AddIndexKeyEntry(c, "OpenOrders", 1, "Qty", 1, kSortDescending, 0);
    AddIndexKeyEntry(c, "ByItem", 0, "Gone", 2, kSortAscending, 0);
    MarkDeleted(PK_INDEX_KEYS, 2);
    AddIndexKeyEntry(c, "OpenOrders", 1, "Item", 2, kSortAscending, 7);
    AddIndexKeyEntry(c, "UniqueQty", 0, "Qty", 1, kSortDescending, 0);
  }
};

TEST_F(IndexTest, EnumerationWalksTheTablesIndexesAndKeys) {
  ConnectionBlock* c = connection();
  ASSERT_EQ(BeginIndexScan(c), 1);
  uint16_t keys = 9, collation = 9;
  uint8_t kind = 9;
  EXPECT_EQ(Text(NextTableIndex(c, S("Orders"), &keys, &collation, &kind)), "ByItem");
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(kind, kIndexFormKeys);
  EXPECT_EQ(Cursor(PK_INDEXES), 2);
  EXPECT_EQ(Text(NextTableIndex(c, S("Orders"), &keys, &collation, &kind)), "UniqueQty");
  EXPECT_EQ(kind, kIndexUnique);
  EXPECT_EQ(NextTableIndex(c, S("Orders"), &keys, &collation, &kind), nullptr);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(kind, 0);

  // An index without a table belongs to the table named like it.
  ResetIndexScan(c);
  EXPECT_EQ(Text(NextTableIndex(c, S("OpenOrders"), &keys, &collation, &kind)), "OpenOrders");
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(collation, 1);
  EXPECT_EQ(kind, kIndexViewOrder);
  EXPECT_EQ(NextTableIndex(c, S("Nowhere"), &keys, &collation, &kind), nullptr);

  uint8_t order = 0, flag = 9;
  EXPECT_EQ(Text(NextIndexKey(c, S("OpenOrders"), &order, &flag)), "Qty");
  EXPECT_EQ(order, kSortDescending);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(Text(NextIndexKey(c, S("OpenOrders"), &order, &flag)), "Item");
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(NextIndexKey(c, S("OpenOrders"), &order, &flag), nullptr);
  EXPECT_EQ(order, kSortNone);
  ResetIndexScan(c);
  EXPECT_EQ(Text(NextIndexKey(c, S("ByItem"), &order, &flag)), "Item");
  EXPECT_EQ(NextIndexKey(c, S("ByItem"), &order, &flag), nullptr);  // the deleted key is skipped
  EXPECT_EQ(Get(Pool(PK_INDEXES).lockCount), 1);
  EndIndexScan(c, 1);
  EXPECT_EQ(c->poolTableLocks, 0);

  // Inside a caller's lock the scan leaves the table to the caller.
  LockPoolTable(c);
  ASSERT_EQ(BeginIndexScan(c), 0);
  EndIndexScan(c, 0);
  EXPECT_EQ(c->poolTableLocks, 1);
  UnlockPoolTable(c);
}

TEST_F(IndexTest, KeysAndComparisons) {
  ConnectionBlock* c = connection();
  EXPECT_EQ(FindIndexEntry(c, S("ByItem"), kLookupStatementIds), 1);
  EXPECT_EQ(Cursor(PK_INDEXES), 1);
  EXPECT_EQ(FindIndexEntry(c, C("OldIdx"), kLookupConnectionIds), 0);

  uint8_t order = 0;
  EXPECT_EQ(FindIndexKey(c, S("UniqueQty"), S("Qty"), &order), 1);  // the pool's last entry
  EXPECT_EQ(order, kSortDescending);
  EXPECT_EQ(FindIndexKey(c, S("OpenOrders"), S("Item"), &order), 0);  // key flag 7
  EXPECT_EQ(FindIndexKey(c, S("ByItem"), S("Gone"), &order), 0);      // deleted

  struct Case {
    const char* index;
    const char* column;
    uint16_t comparison;
    int16_t usable;
  } cases[] = {
      {"ByItem", "Qty", NK_EQ, 1},  // any column for =
      {"ByItem", "Item", NK_LT, 0},
      {"ByItem", "Item", NK_LE, 0},
      {"ByItem", "Item", NK_GT, 1},
      {"ByItem", "Item", NK_GE, 1},
      {"UniqueQty", "Qty", NK_GT, 0},
      {"UniqueQty", "Qty", NK_GE, 0},
      {"ByItem", "Item", NK_LIKE, 1},
      {"ByItem", "Qty", NK_GT, 0},  // not a key
      {"Nowhere", "Item", NK_LIKE, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(CanUseIndexFor(c, S(k.index), S(k.column), k.comparison), k.usable)
        << k.index << "." << k.column << " kind " << k.comparison;
}

// A text-list item: u16 count, the u16 lengths, the texts.
std::vector<uint8_t> TextList(const std::vector<std::string>& entries) {
  std::vector<uint8_t> item;
  auto word = [&](size_t w) {
    item.push_back(static_cast<uint8_t>(w & 0xFF));
    item.push_back(static_cast<uint8_t>(w >> 8));
  };
  word(entries.size());
  for (const std::string& e : entries) word(e.size());
  for (const std::string& e : entries) item.insert(item.end(), e.begin(), e.end());
  return item;
}

TEST_F(SchemaTest, KeywordListsKeepTheShortForms) {
  std::vector<std::string> entries = {"Long|S", "Long|", "NoBar", "x|  \tS", "a|b|c", "|\r\n"};
  std::vector<std::string> expected = {"S", "Long|", "NoBar", "S", "b|c", "|\r\n"};
  std::vector<uint8_t> item = TextList(entries);
  AddColumn({"Kw", "Orders", 9, 1, 20, 0, 1, 0, nullptr, item.data(),
             static_cast<uint16_t>(item.size())});
  ASSERT_EQ(FindColumnEntry(connection(), C("Orders"), C("Kw"), kLookupConnectionIds), 1);
  MemHandle block = info()->keywords;
  ASSERT_NE(block, 0u);
  ASSERT_EQ(GetMemHandleSize(block), (expected.size() + 1) * 4);
  const uint32_t* ids = static_cast<const uint32_t*>(LockMemHandle(block));
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ConnText(ids[i]), expected[i]) << i;
  EXPECT_EQ(ids[expected.size()], 0u);
}

TEST_F(SchemaTest, ReleasingTheCacheFreesTheKeywordBlocks) {
  FreeConnectionPools(connection());
  size_t before = CountLiveMemHandles();
  Rebuild(false);
  std::vector<uint8_t> item = TextList({"a", "b"});
  AddColumn({"Kw", "Orders", 9, 1, 20, 0, 1, 0, nullptr, item.data(),
             static_cast<uint16_t>(item.size())});
  ASSERT_GT(CountLiveMemHandles(), before);
  ReleaseSchemaCache(connection());
  EXPECT_EQ(CountLiveMemHandles(), before);
  Rebuild(false);  // the fixture's tear-down expects pools
}

TEST_F(SchemaTest, KeywordFormulaAndBadItems) {
  // Count 0: the rest of the item is a compiled formula, kept behind a u32 0.
  const uint8_t formula[] = {0, 0, 'F', '(', 'x', ')'};
  AddColumn({"Formula", "Orders", 9, 1, 20, 0, 1, 0, nullptr, formula, sizeof formula});
  ASSERT_EQ(FindColumnEntry(connection(), C("Orders"), C("Formula"), kLookupConnectionIds), 1);
  MemHandle block = info()->keywords;
  ASSERT_NE(block, 0u);
  ASSERT_EQ(GetMemHandleSize(block), sizeof formula + 5);
  const uint8_t expected[] = {0, 0, 0, 0, 'F', '(', 'x', ')', 0, 0, 0};
  EXPECT_EQ(std::memcmp(LockMemHandle(block), expected, sizeof expected), 0);

  // Items that do not hold what their counts say give no list; the column is still added.
  std::vector<uint8_t> good = TextList({"one", "two"});
  std::vector<uint8_t> lengthsCut(good.begin(), good.begin() + 4);
  std::vector<uint8_t> textCut(good.begin(), good.end() - 1);
  struct Case {
    const char* name;
    const uint8_t* item;
    uint16_t length;
  } cases[] = {
      {"OneByte", formula, 1},
      {"NoLength", good.data(), 0},
      {"NoItem", nullptr, 12},
      {"LengthsCut", lengthsCut.data(), static_cast<uint16_t>(lengthsCut.size())},
      {"TextCut", textCut.data(), static_cast<uint16_t>(textCut.size())},
  };
  for (const Case& k : cases) {
    AddColumn({k.name, "Orders", 10, 1, 20, 0, 1, 0, nullptr, k.item, k.length});
    ASSERT_EQ(FindColumnEntry(connection(), C("Orders"), C(k.name), kLookupConnectionIds), 1)
        << k.name;
    EXPECT_EQ(info()->keywords, 0u) << k.name;
  }

  // A block that cannot be had leaves the column without its list.
  SetMemHandleFailure(1);
  AddColumn({"NoMemory", "Orders", 11, 1, 20, 0, 1, 0, nullptr, good.data(),
             static_cast<uint16_t>(good.size())});
  SetMemHandleFailure(0);
  ASSERT_EQ(FindColumnEntry(connection(), C("Orders"), C("NoMemory"), kLookupConnectionIds), 1);
  EXPECT_EQ(info()->keywords, 0u);
}

TEST_F(SchemaTest, PoolsGrowAndKeepAnswering) {
  ConnectionBlock* c = connection();
  for (int i = 0; i < 60; ++i) {
    std::string name = "T" + std::to_string(i);
    AddTableEntry(c, nullptr, name.c_str(), static_cast<uint16_t>(i), kTableForm, 0, 0, 1);
  }
  EXPECT_GT(Pool(PK_TABLES).size, 20u * kTableEntrySize);
  for (int i = 0; i < 60; ++i) {
    std::string name = "T" + std::to_string(i);
    ASSERT_EQ(GetTableColumnCount(c, S(name.c_str())), i) << name;
  }
  // The raw append hands out zero-filled entries, which no lookup takes for live ones.
  uint16_t count = Count(PK_COLUMNS);
  uint8_t* raw = static_cast<uint8_t*>(AllocCacheEntry(c, PK_COLUMNS));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(Count(PK_COLUMNS), count + 1);
  for (size_t i = 0; i < kColumnEntrySize; ++i) ASSERT_EQ(raw[i], 0) << i;
  EXPECT_EQ(FindColumnByNumber(c, S("Orders"), 0, nullptr), kNameNone);
  EXPECT_EQ(AllocCacheEntry(c, PK_NAME_TEXT), nullptr);
  EXPECT_EQ(AllocCacheEntry(c, kConnectionPoolCount), nullptr);
}

TEST_F(SchemaTest, ConnectionWithoutPoolsFindsNothing) {
  HDBC other = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &other), SQL_SUCCESS);
  ConnectionBlock* c = ConnectionOf(other);
  uint8_t kind = 0;
  uint16_t keys = 0, collation = 0;
  uint32_t written = 0;
  EXPECT_EQ(FindTableEntry(c, 0, kLookupConnectionIds, &kind, nullptr), 0);
  EXPECT_EQ(FindColumnEntry(c, 0, 0, kLookupConnectionIds), 0);
  EXPECT_EQ(FindColumnByMappedName(c, 0, &written), 0);
  EXPECT_EQ(FindViewEntry(c, 0, kLookupConnectionIds), kViewNotFound);
  EXPECT_EQ(IsTableAlias(c, 0, kLookupConnectionIds), 0);
  EXPECT_EQ(ResolveTableAlias(c, 0, kLookupConnectionIds), kNameNone);
  EXPECT_EQ(IsDependencyOfKind(c, 0, 1), 0);
  EXPECT_EQ(AllocCacheEntry(c, PK_TABLES), nullptr);
  int16_t locked = BeginIndexScan(c);
  EXPECT_EQ(NextTableIndex(c, 0, &keys, &collation, &kind), nullptr);
  EndIndexScan(c, locked);
  EXPECT_EQ(c->poolTableLocks, 0);
  EXPECT_EQ(SQLFreeConnect(other), SQL_SUCCESS);
}

TEST_F(SchemaTest, ResolveTableNameRewritesMappedNames) {
  Rebuild(true);
  AddTableAliasEntry(connection(), "Ord Alias", "Orders");
  const std::string tree =
      "(QUERY_SPEC (FROM (TABLE_REF (TABLE_NAME IDENTIFIER:\"%\") CORRELATION_NAME)) "
      "(SELECT_ITEMS (SELECT_ALL_COLUMNS (TABLE_NAME IDENTIFIER:\"%\")) "
      "(COLUMN_REF (TABLE_NAME IDENTIFIER:\"%\") (COLUMN_NAME IDENTIFIER:\"a\")) "
      "(COLUMN_REF (TABLE_NAME IDENTIFIER:\"Other\") (COLUMN_NAME IDENTIFIER:\"%\"))))";
  auto fill = [&](const std::string& name) {
    std::string text = tree;
    for (size_t at; (at = text.find('%')) != std::string::npos;) text.replace(at, 1, name);
    return text;
  };
  struct Case {
    const char* written;
    const char* stored;
    bool passLeaf;  // the identifier leaf itself rather than its NK_TABLE_NAME
  } cases[] = {
      {"Unit_List", "Unit List", false},
      {"Ord_Alias", "Ord Alias", true},
      {"Nothing", "Nothing", false},
      {"Unit List", "Unit List", false},  // written as stored: not a mapped name
  };
  for (const Case& k : cases) {
    std::string error;
    TreeNode* root = BuildTree(statement(), fill(k.written), &error);
    ASSERT_NE(root, nullptr) << error;
    TreeNode* nameNode = GetChildNode(GetChildNode(GetChildNode(root, 1), 1), 1);
    ResolveTableName(statement(), root, k.passLeaf ? GetChildNode(nameNode, 1) : nameNode);
    // The qualifiers follow; the column named like the table keeps its name.
    std::string expected = fill(k.stored);
    expected.replace(expected.rfind(k.stored), std::strlen(k.stored), k.written);
    EXPECT_EQ(PrintTree(statement(), root), expected) << k.written;
  }
}

}  // namespace
