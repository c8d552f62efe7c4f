// Database access against real databases: the on-disk level, the reopen, databases on a
// server and the rights a user has there, a statement's temporary database, and the document
// form test.
#include <cstring>
#include <string>

#include "engine/services/diag.h"
#include "engine/services/values.h"
#include "engine/storage/dbaccess.h"
#include "engine/storage/schemaload.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const char kDb[] =
    "form Customer\n  field Name text\n"
    "form Reply\n  type response\n  field Body text\n"
    "document Customer label=c\n  Name = Ann\n"
    "document Reply parent=c\n  Body = Hi\n"
    "document Unknown\n  Name = nobody\n";

using DbAccessTest = E2eTest;

TEST_F(DbAccessTest, OnDiskVersionGivesTheOdsLevel) {
  struct Case {
    const char* ods;
    uint16_t level;
  } cases[] = {{"0x11", 3}, {"0x12", 4}, {"0x14", 4}, {"0x15", 5}, {"0x20", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ods);
    std::string db = Build("ods.qxd", std::string("ods ") + c.ods + "\nform F\n  field X text\n");
    ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
    EXPECT_EQ(Conn()->odsLevel, c.level);
    EXPECT_EQ(Conn()->fullTextMark, 0);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

TEST_F(DbAccessTest, ADatabaseThatAsksForItIsOpenedAgain) {
  std::string db = Build("reopen.qxd", kDb);
  QXHANDLE h = 0;
  ASSERT_EQ(QxDbOpen(db.c_str(), &h), 0);
  ASSERT_EQ(QxDbSetOptions(h, 0x20), 0);
  QxDbClose(h);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ASSERT_EQ(LookUp(Conn(), "Customer"), 1);
  EXPECT_EQ(Columns(Conn(), "Customer").size(), 1u);
}

TEST_F(DbAccessTest, DatabasesOnAServerAndTheUsersRights) {
  std::string local = Build("remote.qxd", kDb, (dir_ / "alpha" / "remote.qxd").string());
  struct Case {
    uint16_t level, flags;
    uint32_t design, documents;
  } cases[] = {
      {2, 0, 0, 0},      {3, 0, 0, 0}, {3, 0x0400, 0, 1}, {4, 0, 0, 1},
      {4, 0x0080, 1, 1}, {5, 0, 1, 1}, {6, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + " flags " + std::to_string(c.flags));
    QXHANDLE h = 0;
    ASSERT_EQ(QxDbOpen(local.c_str(), &h), 0);
    ASSERT_EQ(QxDbSetAccess(h, nullptr, c.level, c.flags), 0);
    QxDbClose(h);
    ASSERT_EQ(Connect("Server=Alpha/Test;Database=remote.qxd"), SQL_SUCCESS);
    ConnectionBlock* conn = Conn();
    EXPECT_EQ(CanModifyDesign(conn), c.design);
    EXPECT_EQ(CanWriteDocuments(conn), c.documents);
    bool readOnly = !c.design && !c.documents;
    EXPECT_EQ(conn->accessMode, readOnly ? 1u : 0u);
    EXPECT_EQ(conn->accessFlags & 1, readOnly ? 0 : 1);
    ASSERT_EQ(LookUp(conn, "Customer"), 1);
    EXPECT_EQ(Columns(conn, "Customer").size(), 1u);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    conn->accessMode = 0;
  }
  // A user who may open the database but not read its design cannot load the schema; the
  // connect fails and leaves the database closed (it can be deleted).
  std::string copy = (dir_ / "alpha" / "remote1.qxd").string();
  fs::copy_file(local, copy, fs::copy_options::overwrite_existing);
  QXHANDLE h = 0;
  ASSERT_EQ(QxDbOpen(copy.c_str(), &h), 0);
  ASSERT_EQ(QxDbSetAccess(h, nullptr, 1, 0), 0);
  QxDbClose(h);
  EXPECT_EQ(Connect("Server=Alpha/Test;Database=remote1.qxd"), SQL_ERROR);
  std::vector<Record> records = Records(env, dbc, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "08001");
  EXPECT_EQ(records[0].text, std::string(kPrefix) + "Unable to connect to data source");
  EXPECT_EQ(Conn()->connected, 0u);
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
  EXPECT_EQ(QxDbDelete(copy.c_str()), 0);

  // A user the database refuses cannot connect; the platform says why.
  ASSERT_EQ(QxDbOpen(local.c_str(), &h), 0);
  ASSERT_EQ(QxDbSetAccess(h, nullptr, 0, 0), 0);
  QxDbClose(h);
  EXPECT_EQ(Connect("Server=CN=Alpha/O=Test;Database=remote.qxd"), SQL_ERROR);
  records = Records(env, dbc, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text,
            std::string(kPrefix) + "Access refused: not authorized for this operation");
  // "local" in any case is no server: full rights without asking the platform.
  ASSERT_EQ(Connect("Server=LOCAL;Database=" + local), SQL_SUCCESS);
  EXPECT_EQ(CanModifyDesign(Conn()), 1u);
  EXPECT_EQ(CanWriteDocuments(Conn()), 1u);
  EXPECT_EQ(Conn()->accessFlags & 1, 1);
}

TEST_F(DbAccessTest, StatementsTemporaryDatabaseIsACopyOfTheDesignDeletedAtClose) {
  std::string db = Build("source.qxd", kDb);
  QXHANDLE h = 0;
  ASSERT_EQ(QxDbOpen(db.c_str(), &h), 0);
  QXHANDLE note = 0;
  uint16_t designClass = 0x0010;  // a design class that the copy takes along
  ASSERT_EQ(QxNoteCreate(h, &note), 0);
  QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &designClass);
  QxItemSetText(note, "$TITLE", "Settings", QX_TEXT_TO_TERMINATOR);
  ASSERT_EQ(QxNoteUpdate(note, 0), 0);
  QxNoteClose(note);
  QxDbClose(h);

  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  HSTMT hstmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &hstmt), SQL_SUCCESS);
  StatementBlock* stmt = StatementOf(hstmt);
  DatabaseContext& context = stmt->context;
  context.dataDatabase = Conn()->databaseHandle;
  ASSERT_NE(MakeTempFileName("$SQL", 0, stmt->tempDatabasePath, kTempDatabasePathSize), 0u);
  std::string path = stmt->tempDatabasePath;
  uint32_t temp = 0;
  ASSERT_EQ(CreateDatabaseFromCurrent(&context, path.c_str(), path.c_str(), &temp), 0);
  EXPECT_EQ(std::string(stmt->tempDatabasePath), path);  // the caller's text is left alone
  char title[256] = "";
  QxDbGetTitle(temp, title, sizeof title);
  EXPECT_EQ(std::string(title), path);
  uint32_t id = 0;
  EXPECT_EQ(QxDbFindDesignNote(temp, "Settings", designClass, &id), 0);
  EXPECT_NE(QxDbFindDesignNote(temp, "Customer", QX_NOTE_CLASS_FORM, &id), 0);
  stmt->tempDatabase = temp;

  // Closing the statement's cursor closes the temporary database and deletes its file.
  ASSERT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(stmt->tempDatabase, 0u);
  EXPECT_EQ(stmt->tempDatabasePath[0], '\0');
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(Records(env, dbc, hstmt).empty());

  // A file that cannot be deleted is reported with the platform's text, and the close says
  // so; the close goes on.
  QXHANDLE held = 0;
  std::string other = Data("held.qxd");
  Build("held.qxd", kDb);
  ASSERT_EQ(QxDbOpen(other.c_str(), &held), 0);
  ASSERT_EQ(QxDbOpen(other.c_str(), &stmt->tempDatabase), 0);
  std::strcpy(stmt->tempDatabasePath, other.c_str());
  ASSERT_EQ(SQLFreeStmt(hstmt, SQL_CLOSE), SQL_SUCCESS_WITH_INFO);
  std::vector<Record> records = Records(env, dbc, hstmt);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].text, std::string(kPrefix) +
                                 "[Varnholt Quillex Server]Quillex API driver error: "
                                 "The database is open in this process");
  EXPECT_EQ(stmt->tempDatabase, 0u);
  QxDbClose(held);

  // Paths that do not fit the platform's limit are refused whole, never shortened.
  std::string tooLong = Data(std::string(300, 'p') + ".qxd");
  context.dataDatabase = Conn()->databaseHandle;
  EXPECT_EQ(CreateDatabaseFromCurrent(&context, tooLong.c_str(), "t", &temp), -1);
  EXPECT_EQ(context.status, QXERR_PATH_INVALID);
  EXPECT_EQ(DeleteDatabaseFile(&context, tooLong.c_str()), -1);
  EXPECT_EQ(context.dataDatabase, 0u);
  EXPECT_EQ(DeleteDatabaseFile(&context, Data("never.qxd").c_str()), -1);
  EXPECT_EQ(context.status, QXERR_DB_NOT_FOUND);
  EXPECT_EQ(CloseDatabase(0), -1);
  ASSERT_EQ(SQLFreeStmt(hstmt, SQL_DROP), SQL_SUCCESS);
}

TEST_F(DbAccessTest, DocumentFormTest) {
  std::string db = Build("docs.qxd", kDb);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  ConnectionBlock* c = Conn();
  DatabaseContext context{};
  context.connection = c;
  context.dataDatabase = c->databaseHandle;
  // Note ids of the documents, in the order they were written.
  std::vector<uint32_t> ids;
  QXHANDLE table = 0;
  ASSERT_EQ(QxDbGetModifiedNoteTable(c->databaseHandle, QX_NOTE_CLASS_DOCUMENT, nullptr, nullptr,
                                     &table),
            0);
  uint32_t id = 0;
  for (int first = 1; QxIdTableScan(table, first, &id); first = 0) ids.push_back(id);
  QxMemFree(table);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(IsDocumentFormNote(&context, ids[0]), 1);  // a document of a document form
  EXPECT_EQ(FindRow(Tables(c), "Customer")->loaded, 1u);  // read to answer
  EXPECT_EQ(IsDocumentFormNote(&context, ids[1]), 0);  // a response form
  EXPECT_EQ(IsDocumentFormNote(&context, ids[2]), 0);  // no such form
  EXPECT_EQ(IsDocumentFormNote(&context, 0x3FFFFFF0u), 0);
  context.connection = nullptr;
  EXPECT_EQ(IsDocumentFormNote(&context, ids[1]), 1);
}

}  // namespace
}  // namespace e2e
