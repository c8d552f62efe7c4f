// Connect, browse and disconnect through the exports: the completed connection string, every
// failure with its message, browsing servers and databases, disconnect and reconnect, and
// freeing connected connections and the environment afterwards.
#include <cstring>
#include <string>
#include <vector>

#include "engine/services/memhandle.h"
#include "engine/storage/schema.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

const char kSmallDb[] =
    "title Small\n"
    "form Orders\n"
    "  field Item text\n";

std::string Defaults() {
  return "Server=local;MaxSubquery=20;MaxStmtLen=4096;MaxRels=20;MaxVarcharLen=254;"
         "KeepTempIdx=1;MaxLongVarcharLen=512;ShowImplicitFlds=0;MapSpecialChars=1;"
         "ThreadTimeout=60;";
}

using ConnectTest = E2eTest;

TEST_F(ConnectTest, CompletedConnectionStringEchoesTheInput) {
  std::string db = Build("small.qxd", kSmallDb);
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DSN=x;Database=" + db, "DSN=x;Database=" + db + ";" + Defaults()},
      // The caller's own password comes back to the caller; DRIVER goes when DSN is there.
      {"DSN=x;DRIVER=d;PWD=secret;Database=" + db,
       "DSN=x;PWD=secret;Database=" + db + ";" + Defaults()},
      {"DRIVER=d;Database=" + db, "DRIVER=d;Database=" + db + ";" + Defaults()},
      // Numbers as written, whatever the bounds make of them.
      {"Database=" + db + ";MaxRels=500;Server=;KeepTempIdx=-3",
       "Database=" + db +
           ";Server=local;MaxSubquery=20;MaxStmtLen=4096;MaxRels=500;MaxVarcharLen=254;"
           "KeepTempIdx=-3;MaxLongVarcharLen=512;ShowImplicitFlds=0;MapSpecialChars=1;"
           "ThreadTimeout=60;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string out;
    SQLSMALLINT length = 0;
    ASSERT_EQ(Connect(c.in, &out, 1024, &length), SQL_SUCCESS);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.out.size()));
    EXPECT_TRUE(Records(env, dbc, nullptr).empty());
    ConnectionBlock* conn = Conn();
    EXPECT_EQ(conn->connected, 1u);
    EXPECT_EQ(EnvironmentOf(env)->connectedCount, 1);
    EXPECT_STREQ(conn->clientKind, "JDBC");
    EXPECT_EQ(conn->defaults.maxLength, conn->settings.maxVarcharLen);
    EXPECT_EQ(conn->defaults.maxLongLength, conn->settings.maxLongVarcharLen);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
  // MaxRels=500 came back as written while the connection used the bound.
  ASSERT_EQ(Connect("Database=" + db + ";MaxRels=500"), SQL_SUCCESS);
  EXPECT_EQ(Conn()->settings.maxRels, 100);
  EXPECT_EQ(GetPoolKindInfo(PK_TABLES).initialSize, 100u * kTableEntrySize);
}

TEST_F(ConnectTest, OutputThatDoesNotFitIsCutAtItsLastPiece) {
  std::string db = Build("small.qxd", kSmallDb);
  struct Case {
    SQLSMALLINT size;
    bool buffer;
    SQLRETURN rc;
    std::string out;
    size_t truncations;
  } cases[] = {
      {20, true, SQL_SUCCESS_WITH_INFO, "DSN=x;", 1},
      {6, true, SQL_SUCCESS_WITH_INFO, "", 1},      // not even the first piece fits
      {7, true, SQL_SUCCESS_WITH_INFO, "DSN=x;", 1},
      {0, true, SQL_SUCCESS, "", 1},                // nothing written, still reported
      {0, false, SQL_SUCCESS, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    std::vector<SQLCHAR> out(64, '#');
    SQLSMALLINT length = -7;
    std::string in = "DSN=x;Database=" + db;
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS,
                                    c.buffer ? out.data() : nullptr, c.size, &length, 0);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.out.size()));
    if (c.buffer && c.size > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data())), c.out);
    } else if (c.buffer) {
      EXPECT_EQ(out[0], '#');
    }
    std::vector<Record> records = Records(env, dbc, nullptr);
    ASSERT_EQ(records.size(), c.truncations);
    if (c.truncations) {
      EXPECT_EQ(records[0].state, "01004");
      EXPECT_EQ(records[0].text, std::string(kPrefix) + "Data truncated");
    }
    EXPECT_EQ(Conn()->connected, 1u);  // a cut string is no failed connect
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

TEST_F(ConnectTest, EveryFailureHasItsMessage) {
  std::string good = Build("small.qxd", kSmallDb);
  std::string notDb = Data("notes.txt");
  WriteFile(notDb, "these are not database records");
  struct Case {
    std::string in;
    SQLUSMALLINT completion;
    SQLSMALLINT inLength;
    std::vector<std::pair<std::string, std::string>> records;  // state, text after the prefix
  } cases[] = {
      {"Database=" + Data("missing.qxd"), 0, SQL_NTS,
       {{"S1000", "The database file does not exist"}}},
      {"Database=" + Data(""), 0, SQL_NTS, {{"S1000", "Cannot open specified database"}}},
      {"Database=" + notDb, 0, SQL_NTS, {{"S1000", "The file is not a database"}}},
      // No database at all names the data directory, which is no database either; the
      // IM007 posted on the way is gone with the connect's reset.
      {"DSN=x", 0, SQL_NTS, {{"S1000", "Cannot open specified database"}}},
      // A piece that names no keyword ends the parse: the database after it is never read.
      {"DSN=x; Database=" + good, 0, SQL_NTS, {{"S1000", "Cannot open specified database"}}},
      {"UID=stranger;PWD=hush;Database=" + good, 0, SQL_NTS,
       {{"S1000", "Unable to validate userid stranger"},
        {"28000", "Invalid authorization specification"}}},
      {"Database=" + good, 4, SQL_NTS, {{"S1110", "Invalid driver completion"}}},
      {"Database=" + good, 0, -5, {{"S1090", "Invalid string or buffer length"}}},
      {"Database=" + Data("missing.qxd") + ";Server=CN=Gamma/O=Test", 0, SQL_NTS,
       {{"S1000", "Server not responding: no server of that name is known"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    SQLCHAR out[256];
    SQLSMALLINT length = -7;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.in.c_str(), c.inLength, out, sizeof out,
                               &length, c.completion),
              SQL_ERROR);
    std::vector<Record> records = Records(env, dbc, nullptr);
    ASSERT_EQ(records.size(), c.records.size());
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].state, c.records[i].first);
      EXPECT_EQ(records[i].text, kPrefix + c.records[i].second);
      EXPECT_EQ(records[i].text.find("hush"), std::string::npos);
    }
    // A failed connect leaves the connection usable and counts nothing.
    EXPECT_EQ(Conn()->connected, 0u);
    EXPECT_EQ(Conn()->databaseHandle, 0u);
    EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
  }
  // A null input string is refused without a dialog to ask for one.
  SQLCHAR out[64];
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, nullptr, 0, out, sizeof out, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(Records(env, dbc, nullptr).at(0).state, "S1090");
  std::string in = "Database=" + good;
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, -1, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(Records(env, dbc, nullptr).at(0).state, "S1090");
  EXPECT_EQ(SQLDriverConnect(nullptr, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, 64, nullptr, 0),
            SQL_INVALID_HANDLE);

  // After all of that the connection still connects, and only once.
  ASSERT_EQ(Connect("Database=" + good), SQL_SUCCESS);
  EXPECT_EQ(Connect("Database=" + good), SQL_ERROR);
  std::vector<Record> records = Records(env, dbc, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "08002");
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 1);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
}

// Each refusal reports on its own: the records of the attempts before it are gone, so a
// connection refused over and over holds one attempt's records, not all of them.
TEST_F(ConnectTest, ARefusalReplacesTheRecordsOfEarlierOnes) {
  std::string good = Build("small.qxd", kSmallDb);
  std::string in = "Database=" + good;
  struct Attempt {
    std::string in;
    SQLSMALLINT inLength;
    SQLUSMALLINT completion;
    SQLRETURN first;  // the first attempt's result; the second is refused
    std::vector<std::string> states;
  } attempts[] = {
      {in, SQL_NTS, 9, SQL_ERROR, {"S1110"}},
      {in, -9, 0, SQL_ERROR, {"S1090"}},
      {"UID=stranger;" + in, SQL_NTS, 0, SQL_ERROR, {"S1000", "28000"}},
      {in, SQL_NTS, 0, SQL_SUCCESS, {"08002"}},  // connected already the second time
  };
  for (const Attempt& a : attempts) {
    SCOPED_TRACE(a.in + " / " + std::to_string(a.completion));
    // Each attempt twice, the records read only after the second: they are its own alone.
    for (int twice = 0; twice < 2; ++twice) {
      SQLCHAR out[256];
      SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)a.in.c_str(), a.inLength, out,
                                      sizeof out, nullptr, a.completion);
      EXPECT_EQ(rc, twice == 0 ? a.first : SQL_ERROR);
    }
    std::vector<std::string> states;
    for (const Record& r : Records(env, dbc, nullptr)) states.push_back(r.state);
    EXPECT_EQ(states, a.states);
  }
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  // A browse neither posts nor clears.
  SQLCHAR list[256];
  SQLSMALLINT length = 0;
  SetSQLError(nullptr, dbc, nullptr, 1, 23317, "");
  EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"", 0, list, sizeof list, &length), SQL_SUCCESS);
  EXPECT_EQ(Records(env, dbc, nullptr).size(), 1u);
}

// The bridges wait for a connection as long as GetThreadTimeout says, whatever became of its
// connects: the default before its string was read, then what the string asked for.
TEST_F(ConnectTest, ThreadTimeoutOfEveryConnection) {
  std::string good = Build("small.qxd", kSmallDb);
  EXPECT_EQ(GetThreadTimeout(dbc), 60000);
  SQLCHAR out[64];
  SQLSMALLINT length = 0;
  SQLBrowseConnect(dbc, (SQLCHAR*)"", 0, out, sizeof out, &length);
  EXPECT_EQ(GetThreadTimeout(dbc), 60000);
  std::string in = "Database=" + good;
  EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, 7),
            SQL_ERROR);
  EXPECT_EQ(GetThreadTimeout(dbc), 60000);
  struct Case { std::string in; SQLRETURN rc; SQLINTEGER timeout; } cases[] = {
      {in + ";ThreadTimeout=5", SQL_SUCCESS, 5000},
      {in + ";ThreadTimeout=0", SQL_SUCCESS, -1},
      {in, SQL_SUCCESS, 60000},
      {"ThreadTimeout=2;Database=" + Data("missing.qxd"), SQL_ERROR, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Connect(c.in), c.rc);
    EXPECT_EQ(GetThreadTimeout(dbc), c.timeout);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
}

TEST_F(ConnectTest, AConnectThatRunsOutOfMemoryLeavesNothingOpen) {
  std::string source = Build("small.qxd", kSmallDb);
  // Every allocation of the connect in turn fails once; each attempt either connects or
  // fails cleanly: not connected, not counted, the database closed (it can be deleted).
  bool connected = false;
  for (uint32_t nth = 1; nth < 400 && !connected; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    std::string db = Data("oom_" + std::to_string(nth) + ".qxd");
    fs::copy_file(source, db, fs::copy_options::overwrite_existing);
    SetMemHandleFailure(nth);
    SQLRETURN rc = Connect("Database=" + db, nullptr, 0);
    SetMemHandleFailure(0);
    if (rc == SQL_SUCCESS) {
      connected = true;
      EXPECT_EQ(Conn()->connected, 1u);
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    } else {
      EXPECT_EQ(Conn()->connected, 0u);
      EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
    }
    EXPECT_EQ(QxDbDelete(db.c_str()), 0);
  }
  EXPECT_TRUE(connected);
}

TEST_F(ConnectTest, BrowseListsServersThenDatabases) {
  Build("one.qxd", kSmallDb, (dir_ / "alpha" / "one.qxd").string());
  fs::create_directories(dir_ / "alpha" / "sub");
  Build("two.qxd", kSmallDb, (dir_ / "alpha" / "sub" / "two.qxd").string());
  struct Case {
    std::string in;
    SQLSMALLINT inLength;  // -1: the text's length
    SQLSMALLINT size;
    SQLRETURN rc;
    std::string out;
  } cases[] = {
      {"", 0, 100, SQL_SUCCESS, "Alpha/Test,Beta/Test"},
      {"", 0, 5, SQL_SUCCESS, "Alpha"},  // cut to the buffer, with no terminator
      {"Alpha/Test", -1, 100, SQL_SUCCESS, "one.qxd,sub,sub/two.qxd"},
      {"CN=Alpha/O=Test", -1, 100, SQL_SUCCESS, "one.qxd,sub,sub/two.qxd"},
      {"Alpha/Test and more", 10, 100, SQL_SUCCESS, "one.qxd,sub,sub/two.qxd"},
      {"Beta/Test", -1, 100, SQL_ERROR, ""},   // an empty folder lists nothing
      {"Gamma/Test", -1, 100, SQL_ERROR, ""},  // no such server
      {std::string(40, 'A'), -1, 100, SQL_ERROR, ""},  // too long to name a server
      {"Alpha/Test", SQL_NTS, 100, SQL_ERROR, ""},
      {"", 0, 0, SQL_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in + " / " + std::to_string(c.size));
    std::vector<SQLCHAR> out(128, '#');
    SQLSMALLINT length = -7;
    SQLSMALLINT inLength = c.inLength == -1 ? static_cast<SQLSMALLINT>(c.in.size()) : c.inLength;
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)c.in.c_str(), inLength, out.data(), c.size, &length),
              c.rc);
    if (c.rc == SQL_SUCCESS) {
      EXPECT_EQ(length, static_cast<SQLSMALLINT>(c.out.size()));
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), c.out.size()), c.out);
      EXPECT_EQ(out[c.out.size()], '#');
    }
    EXPECT_TRUE(Records(env, dbc, nullptr).empty());
  }
  // The local data folder lists what lies there; browsing never connects.
  Build("local.qxd", kSmallDb);
  std::vector<SQLCHAR> out(4096, 0);
  SQLSMALLINT length = 0;
  ASSERT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"local", 5, out.data(), 4000, &length), SQL_SUCCESS);
  std::string list(reinterpret_cast<char*>(out.data()), length);
  EXPECT_NE(("," + list + ",").find(",local.qxd,"), std::string::npos) << list;
  EXPECT_EQ(Conn()->connected, 0u);
  EXPECT_EQ(SQLBrowseConnect(nullptr, (SQLCHAR*)"", 0, out.data(), 100, &length), SQL_ERROR);
  EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"", 0, nullptr, 100, &length), SQL_ERROR);
}

TEST_F(ConnectTest, DisconnectDropsStatementsAndReconnectStartsAfresh) {
  std::string db = Build("small.qxd", kSmallDb);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);  // never connected
  EXPECT_EQ(SQLDisconnect(nullptr), SQL_INVALID_HANDLE);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(Connect("Database=" + db + ";MaxVarcharLen=" + std::to_string(100 + round)),
              SQL_SUCCESS);
    HSTMT a = nullptr, b = nullptr;
    ASSERT_EQ(SQLAllocStmt(dbc, &a), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &b), SQL_SUCCESS);
    ConnectionBlock* c = Conn();
    EXPECT_EQ(c->statementCount, 2);
    // The cache is this connect's own: its implicit columns follow this MaxVarcharLen.
    ASSERT_EQ(LookUp(c, "Orders"), 1);
    std::vector<ColumnRow> columns = Columns(c, "Orders");
    ASSERT_EQ(columns.size(), 1u);
    EXPECT_EQ(columns[0].length, 100 + round);
    EXPECT_EQ(Tables(c).size(), 2u);  // the form and the universal table, nothing older

    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(a, SQL_DROP), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeStmt(b, SQL_DROP), SQL_INVALID_HANDLE);
    EXPECT_EQ(c->connected, 0u);
    EXPECT_EQ(c->databaseHandle, 0u);
    EXPECT_EQ(c->poolTable, 0u);
    EXPECT_EQ(c->server[0], '\0');
    EXPECT_EQ(c->databasePath[0], '\0');
    EXPECT_EQ(c->designTime[0], '\0');
    EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
    EXPECT_EQ(EnvironmentOf(env)->firstConnection, 0u);  // unlinked until the next connect
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  }
  // The database is closed: nothing of this process holds it any more.
  std::string copy = Data("small_copy.qxd");
  fs::copy_file(db, copy, fs::copy_options::overwrite_existing);
  ASSERT_EQ(Connect("Database=" + copy), SQL_SUCCESS);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(QxDbDelete(copy.c_str()), 0);
}

TEST_F(ConnectTest, FreeingConnectedConnectionsAndTheEnvironment) {
  std::string db = Build("small.qxd", kSmallDb);
  HDBC second = nullptr;
  ASSERT_EQ(SQLAllocConnect(env, &second), SQL_SUCCESS);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  std::string in = "Database=" + db;
  ASSERT_EQ(SQLDriverConnect(second, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr,
                             0),
            SQL_SUCCESS);
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(second, &stmt), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 2);

  EXPECT_EQ(SQLFreeEnv(env), SQL_ERROR);
  std::vector<Record> records = Records(env, nullptr, nullptr);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].state, "S1010");

  // Freeing a connected connection disconnects it first: its statement goes, its database is
  // closed and it is no longer counted.
  EXPECT_EQ(SQLFreeConnect(second), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_INVALID_HANDLE);
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 1);
  EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(EnvironmentOf(env)->connectedCount, 0);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  EXPECT_EQ(QxDbDelete(db.c_str()), 0);
}

TEST_F(ConnectTest, DisconnectRemovesKeptTemporaryIndexViews) {
  // The executor's temporary index views carry "(" and the temporary-name prefix in their
  // title; with KeepTempIdx on they outlive their statements until the disconnect.
  for (int keep = 0; keep < 2; ++keep) {
    SCOPED_TRACE("KeepTempIdx=" + std::to_string(keep));
    std::string db = Build("views.qxd", kSmallDb);
    QXHANDLE h = 0;
    ASSERT_EQ(QxDbOpen(db.c_str(), &h), 0);
    uint32_t ids[2] = {0, 0};
    // The whole name counts, however long the correlation text makes it.
    const char* titles[2] = {"($SQL_4711IOrders_with_a_long_correlation_name)", "Mine"};
    for (int i = 0; i < 2; ++i) {
      QXHANDLE note = 0;
      uint16_t noteClass = QX_NOTE_CLASS_VIEW;
      ASSERT_EQ(QxNoteCreate(h, &note), 0);
      QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &noteClass);
      QxItemSetText(note, "$TITLE", titles[i], QX_TEXT_TO_TERMINATOR);
      ASSERT_EQ(QxNoteUpdate(note, 0), 0);
      QxNoteGetInfo(note, QX_NOTE_INFO_ID, &ids[i]);
      QxNoteClose(note);
    }
    ASSERT_EQ(Connect("Database=" + db + ";KeepTempIdx=" + std::to_string(keep)), SQL_SUCCESS);
    ConnectionBlock* c = Conn();
    // The connect does not announce temporary views; the executor enters the ones it makes.
    EXPECT_EQ(FindRow(Tables(c), titles[0]), nullptr);
    AddTableEntry(c, nullptr, titles[0], 0, kTablePlatformView, 0, ids[0], 1);
    ASSERT_NE(FindRow(Tables(c), "Mine"), nullptr);
    ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    uint32_t found = 0;
    EXPECT_EQ(QxDbFindDesignNote(h, titles[0], QX_NOTE_CLASS_VIEW, &found) == 0, keep == 0);
    EXPECT_EQ(QxDbFindDesignNote(h, "Mine", QX_NOTE_CLASS_VIEW, &found), 0);
    QxDbClose(h);
  }
}

TEST_F(ConnectTest, AReadOnlyFileConnectsReadOnly) {
  std::string db = Build("readonly.qxd", kSmallDb);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  EXPECT_EQ(Conn()->accessFlags & 1, 1);
  EXPECT_EQ(Conn()->accessMode, 0u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);

  fs::permissions(db, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  EXPECT_EQ(Conn()->accessFlags & 1, 0);  // cleared although the last connect had set it
  EXPECT_EQ(Conn()->accessMode, 1u);
  ASSERT_EQ(LookUp(Conn(), "Orders"), 1);  // the schema reads as usual
  EXPECT_EQ(Columns(Conn(), "Orders").size(), 1u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
  fs::permissions(db, fs::perms::owner_write, fs::perm_options::add);

  // The same handle on a writable database again: the read-only mode went with the last one.
  ASSERT_EQ(Connect("Database=" + db), SQL_SUCCESS);
  EXPECT_EQ(Conn()->accessFlags & 1, 1);
  EXPECT_EQ(Conn()->accessMode, 0u);
  ASSERT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
}

}  // namespace
}  // namespace e2e
