// Fuzz target: SQLPrepare over arbitrary statement texts on a connected database. Whatever the
// bytes hold, the prepare answers success or failure and its records say which: a failure has
// posted at least one record and leaves the statement unprepared, a success has posted none and
// leaves a root and a first plan step. Every way out lets go of the connection's pools, and a
// prepared statement describes each of its markers. Nothing may crash, hang or read past the
// text it was given.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/include/sqlcore.h"
#include "engine/services/diag.h"
#include "qxlib.h"
#include "qxlib_fuzz_env.h"
#include "tools/qxdb/fixture.h"

namespace {

HENV g_env;
HDBC g_dbc;
HSTMT g_stmt;

// The design the end-to-end prepare tests use: forms with every column type, a platform view
// and a synonym.
const char kDescription[] =
    "title Shop\n"
    "form Orders | Ord\n"
    "  field Item text\n"
    "  field Amount number fixed 2\n"
    "  field Qty number\n"
    "  field Placed date\n"
    "  field Notes richtext\n"
    "form Customer\n"
    "  field Name text\n"
    "  field City text\n"
    "view By Item | ByItem\n"
    "  selection SELECT Form = \"Orders\"\n"
    "  column Item sorted\n"
    "  column Amount number\n"
    "  collation Item\n"
    "document Orders\n"
    "  Item = pen\n"
    "  Qty = 2\n";

using fuzzenv::check;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = fuzzenv::start_library("sqlcore_prepare_fuzz", true);
  std::string path = dir + "/shop.qxd";
  std::remove(path.c_str());
  qxdb::DatabaseSpec spec;
  std::string error;
  check(qxdb::parse_description(kDescription, &spec, &error));
  check(qxdb::build_database(path, spec, &error) == 0);
  check(SQLAllocEnv(&g_env) == SQL_SUCCESS);
  check(SQLAllocConnect(g_env, &g_dbc) == SQL_SUCCESS);
  std::string text = "Database=" + path;
  check(SQLDriverConnect(g_dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                         SQL_DRIVER_NOPROMPT) == SQL_SUCCESS);
  check(SQLAllocStmt(g_dbc, &g_stmt) == SQL_SUCCESS);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The bytes as given, with their own length: a zero byte inside is part of the text, and
  // the engine must not read a byte past the last.
  std::string copy(reinterpret_cast<const char*>(data), size);
  SQLINTEGER length = static_cast<SQLINTEGER>(size);
  SQLRETURN rc = SQLPrepare(g_stmt, (SQLCHAR*)copy.data(), length > 0 ? length : SQL_NTS);
  StatementBlock* statement = StatementOf(g_stmt);
  ConnectionBlock* connection = ConnectionOf(g_dbc);
  check(statement && connection);
  check(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR);
  const bool prepared = statement->rootKind != 65535 && statement->rootOffset != 65535 &&
                        statement->planSteps[0] != 65535;
  if (rc == SQL_ERROR) {
    check(EngineRecordCount(&statement->diag) > 0);
    check(!prepared);
  } else {
    check(rc == SQL_SUCCESS_WITH_INFO || EngineRecordCount(&statement->diag) == 0);
    check(prepared);
    SQLSMALLINT count = 0;
    check(SQLNumParams(g_stmt, &count) == SQL_SUCCESS);
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      SQLSMALLINT type = 0, scale = 0, nullable = 0;
      SQLULEN columnSize = 0;
      check(SQLDescribeParam(g_stmt, i, &type, &columnSize, &scale, &nullable) == SQL_SUCCESS);
      check(nullable == SQL_NULLABLE_UNKNOWN);
    }
  }
  check(connection->poolTableLocks == 0 && connection->poolTablePointer == nullptr);
  return 0;
}
