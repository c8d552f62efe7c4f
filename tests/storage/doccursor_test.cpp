// Document cursors: what closing releases in each mode (and what a response-level copy must
// leave to its parent), the collection brought up to date, and the full-text index test.
#include "engine/storage/doccursor.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "engine/cli/blocks.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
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
    testenv::write_file(dir_ / "qxlib.ini", "");
    testenv::set_env("QXLIB_INI", (dir_ / "qxlib.ini").string().c_str());
    ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR);
  }
  void TearDown() override {
    for (QXHANDLE db : dbs_) QxDbClose(db);
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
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

}  // namespace
