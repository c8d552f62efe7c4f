// Shared set-up of the end-to-end tests: a folder of their own with the platform's settings
// (data directory, two servers, the user-ID mapping file), databases built from qxdb
// descriptions, handles through the exports, the diagnostics read back, and readers of the
// connection's schema cache.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cli/blocks.h"
#include "engine/cli/handles.h"
#include "engine/include/sqlcore.h"
#include "engine/services/memhandle.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"
#include "qxlib.h"
#include "tools/qxdb/fixture.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace e2e {

namespace fs = std::filesystem;

inline long ProcessId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

// An existing value is replaced on both platforms; the last argument of setenv asks for that.
inline void SetEnv(const char* name, const std::string& value) {
#if defined(_WIN32)
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

// Binary mode keeps "\n" as one byte on Windows too. The stream closes when the function returns,
// so the text is on its way to disk before the next step reads the file.
inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct Record {
  std::string state;
  SQLINTEGER native;
  std::string text;
};

// Every record waiting in the handle's area, in order.
inline std::vector<Record> Records(HENV env, HDBC dbc, HSTMT stmt) {
  std::vector<Record> out;
  // SQLError hands out a record once and then drops it, so a second call sees only what was raised
  // since. The limit of 20 ends the loop even if the driver never reports the end.
  for (int i = 0; i < 20; ++i) {
    // Five characters of SQLSTATE and the terminator.
    SQLCHAR state[6] = {0};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(env, dbc, stmt, state, &native, text, sizeof text, &length) != SQL_SUCCESS) break;
    out.push_back(Record{reinterpret_cast<char*>(state), native,
                         reinterpret_cast<char*>(text)});
  }
  return out;
}

constexpr const char* kPrefix = "[Varnholt][Kestrona Driver for JDBC]";

// A table of the cache as the tests compare it.
struct TableRow {
  std::string name;
  char kind;
  uint32_t loaded;
  uint8_t formType;
  uint16_t columnCount;
  bool live;
  uint32_t noteId;
};

// Identifier ids are resolved to text and the values are copied, so a row stays usable after the
// cache changes.
struct ColumnRow {
  std::string name;
  uint16_t number;
  int16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t updatable, computed, displayComputed, multiValue, currency, sharedReference;
  std::vector<std::string> keywords;
  std::string defaultFormula;
};

// An id of kNameNone and an id without text both give "", so callers cannot tell the two apart.
inline std::string Text(ConnectionBlock* c, uint32_t id) {
  const char* text = id == kNameNone ? nullptr : GetIdentifierText(c, id);
  return text ? text : "";
}

inline std::vector<TableRow> Tables(ConnectionBlock* c, bool liveOnly = true) {
  std::vector<TableRow> out;
  CacheWalk walk(c, {PK_TABLES});
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    const TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    // Entries that are no longer live still count in the pool; pass liveOnly as false to see them,
    // with live telling them apart.
    bool live = t->liveMark == kEntryLive;
    if (liveOnly && !live) continue;
    out.push_back(TableRow{Text(c, t->tableName), static_cast<char>(t->tableKind), t->loaded,
                           t->formType, t->columnCount, live, t->designNoteId});
  }
  return out;
}

// The live aliases, each as "alias>target".
inline std::vector<std::string> Aliases(ConnectionBlock* c) {
  std::vector<std::string> out;
  CacheWalk walk(c, {PK_TABLE_ALIASES});
  for (uint16_t i = 0; i < walk.count(PK_TABLE_ALIASES); ++i) {
    const TableAliasEntry* a = walk.at<TableAliasEntry>(PK_TABLE_ALIASES, i);
    if (a->liveMark == kEntryLive)
      out.push_back(Text(c, a->aliasName) + ">" + Text(c, a->aliasTarget));
  }
  return out;
}

// Deletes the design note of that name and class.
inline void DeleteDesign(const std::string& path, const std::string& name, uint16_t noteClass) {
  // A failed ASSERT leaves only this helper, which must therefore return void; the calling test
  // runs on with the failure recorded.
  QXHANDLE db = 0;
  ASSERT_EQ(QxDbOpen(path.c_str(), &db), 0);
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db, name.c_str(), noteClass, &id), 0);
  ASSERT_EQ(QxNoteDelete(db, id, 0), 0);
  QxDbClose(db);
}

// The pointer leads into the caller's vector. FindRow(Tables(c), "Customer")->loaded works because
// the temporary lives to the end of the expression, but a pointer kept from such a call would
// dangle. Null means no row has the name.
inline const TableRow* FindRow(const std::vector<TableRow>& rows, const std::string& name) {
  for (const TableRow& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

inline std::vector<std::string> KeywordTexts(ConnectionBlock* c, MemHandle block) {
  std::vector<std::string> out;
  if (!block) return out;
  const auto* ids = static_cast<const uint32_t*>(LockMemHandle(block));
  // The list ends at the id 0, so {5, 9, 0} gives two texts. A lock that returns null gives an
  // empty list.
  for (uint32_t i = 0; ids && ids[i]; ++i) out.push_back(Text(c, ids[i]));
  return out;
}

// The live columns of a table, in pool order.
inline std::vector<ColumnRow> Columns(ConnectionBlock* c, const std::string& table) {
  std::vector<ColumnRow> out;
  // This only reads what the cache already holds and loads nothing, so tests call LookUp for the
  // table first.
  CacheWalk walk(c, {PK_COLUMNS});
  for (uint16_t i = 0; i < walk.count(PK_COLUMNS); ++i) {
    const ColumnEntry* e = walk.at<ColumnEntry>(PK_COLUMNS, i);
    if (e->liveMark != kEntryLive || Text(c, e->tableName) != table) continue;
    ColumnRow r;
    r.name = Text(c, e->columnName);
    r.number = e->columnNumber;
    // ODBC has negative type codes; the cast to a signed 16-bit value turns a stored 0xFFFF into
    // -1.
    r.sqlType = static_cast<int16_t>(e->sqlType);
    r.length = e->length;
    r.scale = e->scale;
    r.updatable = e->updatable;
    r.computed = e->computed;
    r.displayComputed = e->displayComputed;
    r.multiValue = e->multiValue;
    r.currency = e->currency;
    r.sharedReference = e->sharedReference;
    r.keywords = KeywordTexts(c, e->keywords);
    r.defaultFormula = Text(c, e->defaultFormula);
    out.push_back(r);
  }
  return out;
}

// Loads the table's columns through the cache's lookup, as the compiler will.
inline int16_t LookUp(ConnectionBlock* c, const std::string& table, uint8_t* kind = nullptr) {
  // The lookup takes an id, not text, so the name is first interned in the connection's pool;
  // kLookupConnectionIds matches that origin.
  uint32_t id = InternConnectionIdentifier(c, table.c_str());
  return FindTableEntry(c, id, kLookupConnectionIds, kind, nullptr);
}

// The platform is started once per suite and the handles are made anew for each test, so files in
// the folder outlast a test while connections do not.
class E2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The counter and the process id keep folders apart: the first suite of process 1234 uses
    // sqlcore_e2e_1234_1.
    static int suite = 0;
    dir_ = fs::temp_directory_path() /
           ("sqlcore_e2e_" + std::to_string(ProcessId()) + "_" + std::to_string(++suite));
    std::error_code ec;
    fs::remove_all(dir_, ec);
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "alpha");
    fs::create_directories(dir_ / "beta");
    // Each server is a name and a folder joined by "|", with ";" between servers. A database built
    // as alpha/remote.qxd is thus reached with Server=Alpha/Test;Database=remote.qxd.
    WriteFile(dir_ / "qxlib.ini",
              "[Quillex]\nDirectory=" + (dir_ / "data").string() +
                  "\nQxServers=CN=Alpha/O=Test|" + (dir_ / "alpha").string() +
                  ";CN=Beta/O=Test|" + (dir_ / "beta").string() +
                  "\nQuerrant_CFG_Path=" + (dir_ / "map.ini").string() +
                  "\nQxDefaultUser=CN=Tester/O=Test\n");
    WriteFile(dir_ / "map.ini", "[Users]\nmapped=" + (dir_ / "nobody.id").string() + "\n");
    // The variable and both ini files are in place before the platform starts.
    SetEnv("QXLIB_INI", (dir_ / "qxlib.ini").string());
    ASSERT_EQ(QxInitProcess(0, nullptr), 0);
  }
  static void TearDownTestSuite() {
    // The platform ends before its folder is removed, since Windows does not delete open files.
    // The error code keeps a failed removal from throwing.
    QxTermProcess();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void SetUp() override {
    // Counted before the first handle is allocated, so the environment and connection blocks must
    // be gone again too when TearDown compares.
    liveBlocks_ = CountLiveMemHandles();
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    // A test may have freed its handles itself, hence the checks. The connection goes first
    // because ODBC does not free an environment that still has connections.
    if (ConnectionOf(dbc)) {
      EXPECT_EQ(SQLFreeConnect(dbc), SQL_SUCCESS);
    }
    if (EnvironmentOf(env)) {
      EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
    }
    // Whatever a test connected and freed leaves no engine block behind.
    EXPECT_EQ(CountLiveMemHandles(), liveBlocks_);
  }

  static std::string Data(const std::string& name) { return (dir_ / "data" / name).string(); }

  // A database built from a qxdb description, in the data folder unless a path is given.
  static std::string Build(const std::string& name, const std::string& description,
                           std::string path = std::string()) {
    if (path.empty()) path = Data(name);
    std::error_code ec;
    // A test may build the same name repeatedly, as the on-disk level test does with ods.qxd; each
    // build starts without the old file.
    fs::remove(path, ec);
    qxdb::DatabaseSpec spec;
    std::string error;
    // EXPECT is used because ASSERT does not compile in a function that returns a value.
    EXPECT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    EXPECT_EQ(qxdb::build_database(path, spec, &error), 0) << error;
    return path;
  }

  // Writes more design or documents into an existing database.
  static void Add(const std::string& path, const std::string& description) {
    qxdb::DatabaseSpec spec;
    std::string error;
    // Parsed before the database is opened, so a bad description leaves the file untouched.
    ASSERT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path.c_str(), &db), 0);
    EXPECT_EQ(qxdb::write_spec(db, spec, &error), 0) << error;
    QxDbClose(db);
  }

  SQLRETURN Connect(const std::string& text, std::string* out = nullptr,
                    SQLSMALLINT size = 1024, SQLSMALLINT* length = nullptr) {
    // One byte more than the driver is told of, and never empty: a size of 0 still gives two bytes
    // and a valid pointer.
    std::vector<SQLCHAR> buffer(static_cast<size_t>(size > 0 ? size : 1) + 1, '#');
    // A length the driver never writes stays -7; out then becomes empty and the caller can see -7
    // in length.
    SQLSMALLINT written = -7;
    // SQL_DRIVER_NOPROMPT makes the connection string alone decide the outcome, with no dialog.
    SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS,
                                    buffer.data(), size, &written, SQL_DRIVER_NOPROMPT);
    if (out) *out = written >= 0 ? std::string(reinterpret_cast<char*>(buffer.data()), written)
                                 : std::string();
    if (length) *length = written;
    return rc;
  }

  ConnectionBlock* Conn() { return ConnectionOf(dbc); }

  static fs::path dir_;
  HENV env = nullptr;
  HDBC dbc = nullptr;
  size_t liveBlocks_ = 0;
};

// Being inline, the definition can sit in a header that several test files include and still be
// one object.
inline fs::path E2eTest::dir_;

}  // namespace e2e
