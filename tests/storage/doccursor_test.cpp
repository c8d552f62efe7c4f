// Document cursors: what closing releases in each mode (and what a response-level copy must
// leave to its parent), the collection brought up to date, the full-text index test; opening
// and reading in each mode, batches across the buffer's end, and keyed reads that hand on
// exactly the entries the engine's own comparison of the key accepts. Expected entries are
// worked out by hand from the fixture's values and the view's sort order.
#include "engine/storage/doccursor.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/resources/msgids.h"
#include "engine/services/values.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "qxlib.h"
#include "tests/support/test_env.h"
#include "tools/qxdb/fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kDescription =
    "form Orders\n"
    "  field Item text\n"
    "document Orders\n"
    "  Item = pen\n"
    "document Orders\n"
    "  Item = ink\n"
    "view By Item\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item sorted\n";

class CursorRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() / ("sqlcore_doccursor_" +
                                        std::to_string(testenv::process_id()) + "_" +
                                        std::to_string(++counter));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    testenv::write_file(dir_ / "qxlib.ini", Settings());
    testenv::set_env("QXLIB_INI", (dir_ / "qxlib.ini").string().c_str());
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
  }
  void TearDown() override {
    for (QXHANDLE db : dbs_) QxDbClose(db);
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  virtual std::string Settings() { return ""; }
  QXHANDLE Build(const std::string& name, const std::string& description) {
    qxdb::DatabaseSpec spec;
    std::string error;
    EXPECT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    std::string path = (dir_ / name).string();
    EXPECT_EQ(qxdb::build_database(path, spec, &error), QX_NOERROR) << error;
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpen(path.c_str(), &db), QX_NOERROR);
    dbs_.push_back(db);
    return db;
  }
  // A view cursor as a view scan leaves it: the collection open and a read buffer locked.
  DocumentCursor ViewCursor(QXHANDLE db) {
    DocumentCursor cursor{};
    cursor.viewName = "By Item";
    EXPECT_EQ(QxDbFindDesignNote(db, "By Item", QX_NOTE_CLASS_VIEW, &cursor.viewNoteId),
              QX_NOERROR);
    QXHANDLE collection = 0;
    EXPECT_EQ(QxCollectionOpen(db, db, cursor.viewNoteId, 2, 0, &collection, nullptr, nullptr,
                               nullptr, nullptr),
              QX_NOERROR);
    EXPECT_LT(collection, 0x10000u);
    cursor.collection = static_cast<uint16_t>(collection);
    QXHANDLE buffer = 0;
    uint32_t returned = 0;
    EXPECT_EQ(QxCollectionRead(collection, &cursor.position, 0x0C, 1, 0x2B, 0xFFFFFFFF, 1, &buffer,
                               nullptr, nullptr, &returned, &cursor.readFlags),
              QX_NOERROR);
    EXPECT_EQ(returned, 2u);
    cursor.entryBuffer = buffer;
    cursor.entryPointer = static_cast<uint8_t*>(QxMemLock(buffer));
    cursor.entryCount = cursor.entriesRead = returned;
    cursor.entryIndex = 1;
    return cursor;
  }
  static bool CollectionOpen(uint16_t collection) {
    return QxCollectionUpdate(collection) == QX_NOERROR;
  }
  fs::path dir_;
  std::vector<QXHANDLE> dbs_;
};

TEST_F(CursorRelease, ClosingAViewCursorReleasesItsCollectionAndBufferAndTheCopy) {
  QXHANDLE db = Build("view.qxd", kDescription);
  DocumentCursor cursor = ViewCursor(db);
  uint16_t collection = cursor.collection;
  uint32_t buffer = cursor.entryBuffer;
  ASSERT_TRUE(CollectionOpen(collection));
  ASSERT_NE(QxMemGetSize(buffer), 0u);

  DatabaseContext context{};
  context.dataDatabase = db;
  context.cursorCopy = cursor;
  EXPECT_EQ(RefreshCursorCollection(&context, &cursor), 0);
  EXPECT_EQ(CloseDocumentCursor(&context, &cursor), 0);
  EXPECT_FALSE(CollectionOpen(collection));
  EXPECT_EQ(QxMemGetSize(buffer), 0u);
  EXPECT_EQ(cursor.collection, 0);
  EXPECT_EQ(cursor.entryBuffer, 0u);
  EXPECT_EQ(cursor.viewName, nullptr);
  EXPECT_EQ(context.cursorCopy.collection, 0);
  EXPECT_EQ(context.cursorCopy.entryBuffer, 0u);
  // Closed again, or closed as a cleared copy, nothing is released twice.
  EXPECT_EQ(CloseDocumentCursor(&context, &cursor), 0);
  EXPECT_EQ(CloseDocumentCursor(nullptr, nullptr), 0);
  EXPECT_EQ(RefreshCursorCollection(&context, &cursor), 0);
}

TEST_F(CursorRelease, AResponseLevelCopyLeavesItsParentsCollectionAndBuffer) {
  QXHANDLE db = Build("levels.qxd", kDescription);
  DocumentCursor parent = ViewCursor(db);
  DocumentCursor child = parent;
  child.level = 1;
  EXPECT_EQ(CloseDocumentCursor(nullptr, &child), 0);
  EXPECT_EQ(child.collection, 0);
  EXPECT_TRUE(CollectionOpen(parent.collection));
  EXPECT_NE(QxMemGetSize(parent.entryBuffer), 0u);
  EXPECT_EQ(CloseDocumentCursor(nullptr, &parent), 0);
}

TEST_F(CursorRelease, SearchAndFullTextCursorsReleaseTheBlocksOfTheirKind) {
  // Search mode: an engine block of note ids.
  DocumentCursor search{};
  search.entryBuffer = AllocMemHandle(kMemFlagsMovableZeroed, 500 * 4);
  ASSERT_NE(search.entryBuffer, 0u);
  search.entryPointer = static_cast<uint8_t*>(LockMemHandle(search.entryBuffer));
  uint32_t ids = search.entryBuffer;
  EXPECT_EQ(CloseDocumentCursor(nullptr, &search), 0);
  EXPECT_EQ(GetMemHandleSize(ids), 0u);

  // Full-text mode: the platform's result block and the search handle.
  QXHANDLE db = Build("fulltext.qxd", std::string("fulltext\n") + kDescription);
  DocumentCursor fullText{};
  fullText.fullTextFlag = 1;
  ASSERT_EQ(QxFtOpenSearch(&fullText.fullTextSearch), QX_NOERROR);
  QXHANDLE results = 0;
  uint32_t hits = 0;
  ASSERT_EQ(QxFtSearch(db, fullText.fullTextSearch, 0, "[Item] = \"pen\"", 0, 0, 0, &hits, 0,
                       &results),
            QX_NOERROR);
  EXPECT_EQ(hits, 1u);
  fullText.entryBuffer = results;
  fullText.entryPointer = static_cast<uint8_t*>(QxMemLock(results)) + 8;
  QXHANDLE handle = fullText.fullTextSearch;
  EXPECT_EQ(CloseDocumentCursor(nullptr, &fullText), 0);
  EXPECT_EQ(QxMemGetSize(results), 0u);
  EXPECT_NE(QxFtCloseSearch(handle), QX_NOERROR);  // closed already
}

TEST_F(CursorRelease, FullTextIndexTest) {
  QXHANDLE plain = Build("plain.qxd", kDescription);
  QXHANDLE indexed = Build("indexed.qxd", std::string("fulltext\n") + kDescription);
  ConnectionBlock connection{};
  connection.odsLevel = 5;
  DatabaseContext context{};
  context.connection = &connection;
  context.dataDatabase = indexed;
  EXPECT_EQ(HasFullTextIndex(&context), 1);
  context.dataDatabase = plain;
  EXPECT_EQ(HasFullTextIndex(&context), 0);
  // At ODS level 3 no database has one.
  connection.odsLevel = 3;
  context.dataDatabase = indexed;
  EXPECT_EQ(HasFullTextIndex(&context), 0);
  // A database the platform cannot answer for has no index to query.
  connection.odsLevel = 5;
  context.dataDatabase = 0x7654321;
  EXPECT_EQ(HasFullTextIndex(&context), 0);
  EXPECT_EQ(context.pending, 0u);
  context.dataDatabase = 0;
  EXPECT_EQ(HasFullTextIndex(&context), 0);
  EXPECT_EQ(context.pending, 1u);
}

// ---- Opening and reading

// Documents named by their Name item; Code is a text of form Items and a number of form Other.
// In "By Code" the keys sort: no value (d4 empty, d5 absent), the number (d6), then the texts
// byte-wise: B (d8), a (d2), b (d1, d3), c (d7).
constexpr const char* kItems =
    "form Items\n"
    "  field Name text\n"
    "  field Code text\n"
    "  field Qty number\n"
    "  field When timestamp\n"
    "  field Tags text list\n"
    "form Other\n"
    "  field Name text\n"
    "  field Code number\n"
    "document Items\n  Name = d1\n  Code = b\n  Qty = 5\n  When = 2020-01-05 10:00:00\n"
    "  Tags = a;b\n"
    "document Items\n  Name = d2\n  Code = a\n  Qty = 2\n  When = 2019-12-31 23:59:59\n"
    "  Tags = a b\n"
    "document Items\n  Name = d3\n  Code = b\n  Qty = 7\n  When = 2020-01-05 09:00:00\n"
    "document Items\n  Name = d4\n  Code = \n  Qty = 1\n"
    "document Items\n  Name = d5\n  Qty = 3\n"
    "document Other\n  Name = d6\n  Code = 9\n"
    "document Items\n  Name = d7\n  Code = c\n  Qty = 5\n"
    "document Items\n  Name = d8\n  Code = B\n"
    "view By Code\n  selection SELECT Form = \"Items\" | Form = \"Other\"\n  column Code sorted\n"
    "view By Qty\n  selection SELECT @All\n  column Qty number sorted\n"
    "view By When\n  selection SELECT Form = \"Items\"\n  column When time sorted\n"
    "view By Tags\n  selection SELECT Form = \"Items\"\n  column Tags sorted\n"
    "view By Code Qty\n  selection SELECT Form = \"Items\"\n  column Code sorted\n"
    "  column Qty number sorted\n"
    "view Nothing\n  selection SELECT Form = \"None\"\n  column Code sorted\n";

class CursorRead : public CursorRelease {
 protected:
  void Open(QXHANDLE db) {
    db_ = db;
    connection_.settings.maxVarcharLen = 254;
    context_ = DatabaseContext{};
    context_.connection = &connection_;
    context_.dataDatabase = db;
    context_.planValueBlock = slots_;
  }
  // The names of the documents a whole scan delivers, joined by blanks; "100" when the scan
  // has no entry, "-1" on failure.
  std::string Scan(const char* table, const char* view, const char* condition,
                   uint16_t keyCount = 0, bool fullText = false) {
    DocumentCursor cursor{};
    cursor.fullTextFlag = fullText ? 1 : 0;
    int16_t r = OpenDocumentCursor(&context_, table, view, condition, 0, &cursor);
    if (r != 0) return std::to_string(r);
    uint32_t id = 0;
    std::string out;
    r = FetchCursorEntries(&context_, table, view, &cursor, keyCount,
                           keyCount ? &slots_[0] : nullptr, &id, nullptr);
    while (r == 0) {
      out += (out.empty() ? "" : " ") + NameOf(id);
      r = ReadPositionedEntries(&context_, table, &cursor, &id);
    }
    CloseDocumentCursor(&context_, &cursor);
    if (r == -1) return "-1";
    return out.empty() ? "100" : out;
  }
  std::string NameOf(uint32_t id) {
    QXHANDLE note = 0;
    if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) return "?";
    char name[32] = "";
    QxItemGetText(note, "Name", name, sizeof name);
    QxNoteClose(note);
    return name;
  }
  // Key slot i: a text, a number or a time text of the SQL type, with the comparison.
  void TextKey(int i, const char* column, const std::string& value, uint16_t comparison,
               int16_t type = SQL_VARCHAR) {
    texts_[i] = value;
    texts_[i].push_back('\0');
    texts_[i].push_back('\0');
    Slot(i, column, type, comparison, &texts_[i][0]);
  }
  void NumberKey(int i, const char* column, double value, uint16_t comparison) {
    numbers_[i] = value;
    Slot(i, column, SQL_DOUBLE, comparison, &numbers_[i]);
  }
  void Slot(int i, const char* column, int16_t type, uint16_t comparison, void* value) {
    ColumnSlot& s = slots_[i];
    s = ColumnSlot{};
    s.columnName = column;
    s.sqlType = static_cast<uint16_t>(type);
    s.valueBuffer = value;
    s.sortDirection = kSlotSortAscending;
    s.comparisonKind = comparison;
    s.nextSlot = kSlotLinkEnd;
    if (i > 0) slots_[i - 1].nextSlot = static_cast<uint32_t>(i * sizeof(ColumnSlot));
  }
  QXHANDLE db_ = 0;
  ConnectionBlock connection_{};
  DatabaseContext context_{};
  ColumnSlot slots_[6]{};
  std::string texts_[6];
  double numbers_[6]{};
};

// Three note ids per collection read, so whole scans and keyed reads cross buffer ends.
class CursorBatches : public CursorRead {
 protected:
  std::string Settings() override { return "QxCollectionBufferMax=12\n"; }
};

TEST_F(CursorBatches, ViewScansDeliverEveryEntryInOrderAcrossBatches) {
  Open(Build("scan.qxd", kItems));
  // No value first (d6, d8 by note id), then 1, 2, 3, 5, 5, 7.
  EXPECT_EQ(Scan("Items", "By Qty", nullptr), "d6 d8 d4 d2 d5 d1 d7 d3");
  // The view read as its table: entries with their summaries, one entry per read here.
  EXPECT_EQ(Scan("By Qty", "By Qty", nullptr), "d6 d8 d4 d2 d5 d1 d7 d3");
  // A range key continues to the end of the collection, batch by batch.
  NumberKey(0, "Qty", 2, NK_GE);
  EXPECT_EQ(Scan("Items", "By Qty", nullptr, 1), "d2 d5 d1 d7 d3");
  // An equal key reads its matches batch by batch, up to their count, also as the table.
  NumberKey(0, "Qty", 5, NK_EQ);
  EXPECT_EQ(Scan("Items", "By Qty", nullptr, 1), "d1 d7");
  EXPECT_EQ(Scan("By Qty", "By Qty", nullptr, 1), "d1 d7");
  TextKey(0, "Code", "b", NK_LE);
  EXPECT_EQ(Scan("By Code", "By Code", nullptr, 1), "d8 d2 d1 d3");
}

TEST_F(CursorRead, AViewWithNoEntryOpensWithNothingOpen) {
  Open(Build("empty.qxd", kItems));
  DocumentCursor cursor{};
  EXPECT_EQ(OpenDocumentCursor(&context_, "Items", "Nothing", nullptr, 0, &cursor), 100);
  EXPECT_EQ(cursor.collection, 0);
  EXPECT_EQ(OpenDocumentCursor(&context_, "Items", "No Such View", nullptr, 0, &cursor), -1);
  EXPECT_EQ(context_.pending, 1u);
  DatabaseContext none{};
  EXPECT_EQ(OpenDocumentCursor(&none, "Items", "By Code", nullptr, 0, &cursor), -1);
  EXPECT_EQ(none.pending, 1u);
}

// Each find, over texts, an empty text, an absent item and a number item in the text column.
// The engine reads an empty text as no value and compares no value with nothing; a value of
// another kind than the column's never meets a text key; texts compare byte-wise with case.
TEST_F(CursorRead, TextKeysDeliverWhatTheEnginesComparisonAccepts) {
  Open(Build("text.qxd", kItems));
  struct Case {
    const char* value;
    uint16_t comparison;
    const char* expected;
  } cases[] = {
      {"b", NK_EQ, "d1 d3"},          {"B", NK_EQ, "d8"},
      {"z", NK_EQ, "100"},            {"", NK_EQ, "100"},  // not the rows without a value
      {"b", NK_GE, "d1 d3 d7"},       {"a", NK_GT, "d1 d3 d7"},
      {"", NK_GE, "d8 d2 d1 d3 d7"},  {"", NK_GT, "d8 d2 d1 d3 d7"},
      {"b", NK_LT, "d8 d2"},          {"a", NK_LE, "d8 d2"},
      {"", NK_LT, "100"},             {"c", NK_GT, "100"},
  };
  for (const Case& c : cases) {
    TextKey(0, "Code", c.value, c.comparison);
    EXPECT_EQ(Scan("Items", "By Code", nullptr, 1), c.expected)
        << "'" << c.value << "' kind " << c.comparison;
  }
  // A NULL key value matches no row.
  TextKey(0, "Code", "", NK_GE);
  texts_[0][1] = kNullTextSecond;
  EXPECT_EQ(Scan("Items", "By Code", nullptr, 1), "100");
  // A key the platform is not given (an implicit column's) still selects by its value.
  TextKey(0, "Code", "b", NK_EQ);
  slots_[0].implicitColumn = 1;
  EXPECT_EQ(Scan("Items", "By Code", nullptr, 1), "d1 d3");
  // A descending key read by a lower bound starts at the first entry.
  TextKey(0, "Code", "b", NK_GE);
  slots_[0].sortDirection = kSlotSortDescending;
  EXPECT_EQ(Scan("Items", "By Code", nullptr, 1), "d1 d3 d7");
}

TEST_F(CursorRead, NumberTimeListAndMultiPartKeys) {
  Open(Build("kinds.qxd", kItems));
  struct NumberCase {
    double value;
    uint16_t comparison;
    const char* expected;
  } numbers[] = {
      {5, NK_EQ, "d1 d7"}, {5, NK_GE, "d1 d7 d3"}, {5, NK_GT, "d3"},
      {3, NK_LT, "d4 d2"}, {2, NK_LE, "d4 d2"},    {4, NK_EQ, "100"},
  };
  for (const NumberCase& c : numbers) {
    NumberKey(0, "Qty", c.value, c.comparison);
    EXPECT_EQ(Scan("Items", "By Qty", nullptr, 1), c.expected) << c.value << " " << c.comparison;
  }
  // Times compare to the second; d5, d7 and d8 have none.
  TextKey(0, "When", "2020-01-05 09:00:00", NK_EQ, SQL_TIMESTAMP);
  EXPECT_EQ(Scan("Items", "By When", nullptr, 1), "d3");
  TextKey(0, "When", "2020-01-05 09:00:00", NK_GE, SQL_TIMESTAMP);
  EXPECT_EQ(Scan("Items", "By When", nullptr, 1), "d3 d1");
  TextKey(0, "When", "2020-01-01 00:00:00", NK_LT, SQL_TIMESTAMP);
  EXPECT_EQ(Scan("Items", "By When", nullptr, 1), "d2");
  // A list compares as its entries joined by ";": "a;b" (d1) and "a b" (d2).
  TextKey(0, "Tags", "a", NK_EQ);
  slots_[0].multiValue = 1;
  EXPECT_EQ(Scan("Items", "By Tags", nullptr, 1), "100");
  TextKey(0, "Tags", "a", NK_GT);
  slots_[0].multiValue = 1;
  EXPECT_EQ(Scan("Items", "By Tags", nullptr, 1), "d1 d2");
  TextKey(0, "Tags", "a;a", NK_GT);  // the list's elements sort before the key
  slots_[0].multiValue = 1;
  EXPECT_EQ(Scan("Items", "By Tags", nullptr, 1), "d1");
  // Two parts, each with its own comparison.
  TextKey(0, "Code", "b", NK_EQ);
  NumberKey(1, "Qty", 7, NK_EQ);
  EXPECT_EQ(Scan("Items", "By Code Qty", nullptr, 2), "d3");
  NumberKey(1, "Qty", 6, NK_LT);
  EXPECT_EQ(Scan("Items", "By Code Qty", nullptr, 2), "d1");
  // Only the key's own parts are looked at, whatever the chain goes on to.
  EXPECT_EQ(Scan("Items", "By Code Qty", nullptr, 1), "d1 d3");
}

constexpr const char* kThreads =
    "form Topic\n  field Name text\n"
    "form Reply\n  type response\n  field Name text\n"
    "document Topic label=t1\n  Name = t1\n"
    "document Reply parent=t1\n  Name = r2\n"
    "document Reply parent=t1\n  Name = r1\n"
    "document Topic label=t2\n  Name = t2\n"
    "document Reply parent=t2\n  Name = r3\n"
    "view Threads\n  selection SELECT @All\n  hierarchy\n  column Name sorted\n";

// A view read as its table lists its main entries, also when a batch begins with a response;
// read by id, every entry comes, responses in place.
TEST_F(CursorBatches, ASummaryScanKeepsToItsLevelAcrossBatches) {
  Open(Build("threads.qxd", kThreads));
  EXPECT_EQ(Scan("Threads", "Threads", nullptr), "t1 t2");
  EXPECT_EQ(Scan("Topic", "Threads", nullptr), "t1 r1 r2 t2 r3");
}

// A response-level copy of the cursor walks the responses under the parent's current entry
// and stops at the next main entry.
TEST_F(CursorRead, ResponseLevelsWalkTheChildrenOfTheCurrentEntry) {
  Open(Build("threads.qxd", kThreads));
  EXPECT_EQ(Scan("Threads", "Threads", nullptr), "t1 t2");

  DocumentCursor parent{};
  ASSERT_EQ(OpenDocumentCursor(&context_, "Threads", "Threads", nullptr, 0, &parent), 0);
  uint32_t id = 0;
  ASSERT_EQ(FetchCursorEntries(&context_, "Threads", "Threads", &parent, 0, nullptr, &id, nullptr),
            0);
  EXPECT_EQ(NameOf(id), "t1");
  auto Children = [&]() {
    DocumentCursor child = parent;
    child.level = 1;
    std::string out;
    uint32_t childId = 0;
    int16_t r = FetchCursorEntries(&context_, "Threads", "Threads", &child, 0, nullptr, &childId,
                                   nullptr);
    while (r == 0) {
      out += (out.empty() ? "" : " ") + NameOf(childId);
      r = ReadPositionedEntries(&context_, "Threads", &child, &childId);
    }
    EXPECT_EQ(r, 100);
    CloseDocumentCursor(nullptr, &child);
    return out;
  };
  EXPECT_EQ(Children(), "r1 r2");
  ASSERT_EQ(ReadPositionedEntries(&context_, "Threads", &parent, &id), 0);
  EXPECT_EQ(NameOf(id), "t2");
  EXPECT_EQ(Children(), "r3");
  EXPECT_EQ(ReadPositionedEntries(&context_, "Threads", &parent, &id), 100);
  CloseDocumentCursor(&context_, &parent);

  // A copy of a cursor that reads bare ids has no levels to tell: it delivers nothing and
  // leaves the buffer it shares to its parent, which reads on.
  ASSERT_EQ(OpenDocumentCursor(&context_, "Topic", "Threads", nullptr, 0, &parent), 0);
  ASSERT_EQ(FetchCursorEntries(&context_, "Topic", "Threads", &parent, 0, nullptr, &id, nullptr),
            0);
  DocumentCursor child = parent;
  child.level = 1;
  EXPECT_EQ(FetchCursorEntries(&context_, "Topic", "Threads", &child, 0, nullptr, &id, nullptr),
            100);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(ReadPositionedEntries(&context_, "Topic", &child, &id), 100);
  ASSERT_EQ(ReadPositionedEntries(&context_, "Topic", &parent, &id), 0);
  EXPECT_EQ(NameOf(id), "r1");
  CloseDocumentCursor(nullptr, &child);
  CloseDocumentCursor(&context_, &parent);
}

// Key tables are sized from their parts: five texts of 300 bytes pass 1024 bytes.
TEST_F(CursorRead, LongMultiPartKeysFitTheirTable) {
  std::string v(300, 'x');
  std::string description =
      "form Wide\n  field Name text\n  field A text\n  field B text\n  field C text\n"
      "  field D text\n  field E text\n"
      "document Wide\n  Name = w1\n  A = " + v + "\n  B = " + v + "\n  C = " + v + "\n  D = " + v +
      "\n  E = " + v + "\n"
      "document Wide\n  Name = w2\n  A = " + v + "\n  B = " + v + "\n  C = " + v + "\n  D = " + v +
      "\n  E = y\n"
      "view Wide\n  selection SELECT @All\n  column A sorted\n  column B sorted\n"
      "  column C sorted\n  column D sorted\n  column E sorted\n";
  Open(Build("wide.qxd", description));
  connection_.settings.maxVarcharLen = 400;
  const char* columns[] = {"A", "B", "C", "D", "E"};
  for (int i = 0; i < 5; ++i) TextKey(i, columns[i], v, NK_EQ);
  EXPECT_EQ(Scan("Wide", "Wide", nullptr, 5), "w1");
  // Parts longer than the connection's longest text are not cut: the read selects by value.
  connection_.settings.maxVarcharLen = 254;
  EXPECT_EQ(Scan("Wide", "Wide", nullptr, 5), "w1");
}

TEST_F(CursorRead, FormulaSearches) {
  Open(Build("search.qxd", kItems));
  EXPECT_EQ(Scan("Items", nullptr, nullptr), "d1 d2 d3 d4 d5 d7 d8");
  EXPECT_EQ(Scan("Other", nullptr, ""), "d6");
  EXPECT_EQ(Scan("Items", nullptr, "Qty > 4"), "d1 d3 d7");
  // The condition stands in parentheses: an OR of its own stays inside the table's notes.
  EXPECT_EQ(Scan("Items", nullptr, "Qty = 1 | Code = 9"), "d4");
  // A table name that would end the string early only names a table.
  EXPECT_EQ(Scan("Items\")|(@All", nullptr, nullptr), "100");
  EXPECT_EQ(Scan("Items", nullptr, "Qty >"), "-1");
  // A selection past its limit is refused, never cut.
  context_.pending = 0;
  std::string longCondition(3100, ' ');
  longCondition += "Qty = 1";
  EXPECT_EQ(Scan("Items", nullptr, longCondition.c_str()), "-1");
  EXPECT_EQ(context_.pending, 1u);
  context_.pending = 0;
  EXPECT_EQ(Scan(std::string(200, '"').c_str(), nullptr, nullptr), "-1");  // 400 escaped
  EXPECT_EQ(context_.pending, 1u);
  char expected[128];
  LoadResourceString(SqlcoreModule(), MSG_CHECK_CONDITION_TOO_LONG, expected, sizeof expected);
  EXPECT_NE(std::string(context_.text).find(expected), std::string::npos) << context_.text;

  // A first entry asked for again starts the scan over.
  DocumentCursor cursor{};
  ASSERT_EQ(OpenDocumentCursor(&context_, "Items", nullptr, "Qty > 4", 0, &cursor), 0);
  uint32_t first = 0, id = 0;
  ASSERT_EQ(FetchCursorEntries(&context_, "Items", nullptr, &cursor, 0, nullptr, &first, nullptr),
            0);
  ASSERT_EQ(ReadPositionedEntries(&context_, "Items", &cursor, &id), 0);
  ASSERT_EQ(ReadPositionedEntries(&context_, "Items", &cursor, &id), 0);
  EXPECT_EQ(ReadPositionedEntries(&context_, "Items", &cursor, &id), 100);
  ASSERT_EQ(FetchCursorEntries(&context_, "Items", nullptr, &cursor, 0, nullptr, &id, nullptr), 0);
  EXPECT_EQ(id, first);
  EXPECT_EQ(NameOf(id), "d1");
  CloseDocumentCursor(&context_, &cursor);
}

TEST_F(CursorRead, FullTextScans) {
  Open(Build("ft.qxd", std::string("fulltext\n") + kItems));
  EXPECT_EQ(Scan("Items", nullptr, nullptr, 0, true), "d1 d2 d3 d4 d5 d7 d8");
  EXPECT_EQ(Scan("Items", nullptr, "[Qty] = 5", 0, true), "d1 d7");
  EXPECT_EQ(Scan("Items", nullptr, "[Qty] = 6", 0, true), "100");
  // Without an index the query fails with the platform's status.
  Open(Build("noft.qxd", kItems));
  EXPECT_EQ(Scan("Items", nullptr, nullptr, 0, true), "-1");
  EXPECT_EQ(context_.pending, 1u);
}

}  // namespace
