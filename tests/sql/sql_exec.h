// The one path by which the SQL scripts and the equivalence suite run a statement and read its
// result through the call-level interface, as an application does: prepare, execute, every row
// across the row buffer's refills, each value as the application reads it, or the diagnostics
// of the call that failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/cli/handles.h"
#include "engine/cli/rowbuffer.h"
#include "engine/compiler/nodekinds.h"
#include "engine/include/sqlcore.h"
#include "engine/services/values.h"

namespace sqltest {

struct Diagnostic {
  std::string state;
  int32_t native = 0;
  std::string text;
};

// One value of a row: a number of the 8-byte number types, or the bytes of any other type (the
// decimal text of NUMERIC and DECIMAL, the engine's text of DATE, TIME and TIMESTAMP).
struct Value {
  bool null = true;
  double number = 0;
  std::string text;
};

struct Outcome {
  bool ok = false;                       // prepared and run to the end of its rows
  std::vector<int16_t> types;            // the SQL type of each result column
  std::vector<std::vector<Value>> rows;  // every row, in the order the statement gave them
  std::vector<Diagnostic> diagnostics;   // the failing call's records (or a success's notes)
  int64_t rowCount = -1;                 // the rows a data change touched
};

// The records waiting on the statement, in order.
inline std::vector<Diagnostic> StatementRecords(HSTMT stmt) {
  std::vector<Diagnostic> out;
  for (int i = 0; i < 20; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR text[SQL_MAX_MESSAGE_LENGTH + 1] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLError(nullptr, nullptr, stmt, state, &native, text, sizeof text, &length) !=
        SQL_SUCCESS)
      break;
    out.push_back(Diagnostic{reinterpret_cast<char*>(state), native,
                             reinterpret_cast<char*>(text)});
  }
  return out;
}

// Takes the records of a call that did not simply succeed into out; true when it failed.
inline bool CallFailed(HSTMT stmt, SQLRETURN rc, Outcome* out) {
  if (rc == SQL_SUCCESS) return false;
  std::vector<Diagnostic> records = StatementRecords(stmt);
  out->diagnostics.insert(out->diagnostics.end(), records.begin(), records.end());
  return rc != SQL_SUCCESS_WITH_INFO;
}

// Closes what the statement had open and prepares sql: false (the records in out) on a failure.
inline bool PrepareStatement(HSTMT stmt, const std::string& sql, Outcome* out) {
  SQLFreeStmt(stmt, SQL_CLOSE);
  return !CallFailed(stmt, SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), out);
}

// Runs the prepared statement with the parameters bound now and reads its rows: SQLExecute,
// SQLRowCount, then for a result SQLColAttributes for the column count and types, SQLFetch to
// the end (or to the first `limit` rows when limit is not negative) and SQLGetData for every
// value (numbers as doubles, every other type as text, a long text in pieces), and closes the
// cursor. On a failure the outcome holds the records of the failing call; rows read before it
// are kept.
inline void ExecutePrepared(HSTMT stmt, Outcome* result, long limit = -1) {
  Outcome& out = *result;
  auto failed = [&](SQLRETURN rc) { return CallFailed(stmt, rc, &out); };
  if (failed(SQLExecute(stmt))) return;
  SQLLEN count = -1;
  if (failed(SQLRowCount(stmt, &count))) return;
  out.rowCount = count;
  // Only a SELECT has rows to fetch; a data change has its count, other statements neither.
  const StatementBlock* s = StatementOf(stmt);
  if (count >= 0 || !s || s->rootKind != NK_SELECT) {
    out.ok = true;
    return;
  }
  SQLLEN columns = 0;
  if (failed(SQLColAttributes(stmt, 1, SQL_COLUMN_COUNT, nullptr, 0, nullptr, &columns)))
    return;
  for (SQLLEN c = 1; c <= columns; ++c) {
    SQLLEN type = 0;
    if (failed(SQLColAttributes(stmt, static_cast<SQLUSMALLINT>(c), SQL_COLUMN_TYPE, nullptr, 0,
                                nullptr, &type)))
      return;
    out.types.push_back(static_cast<int16_t>(type));
  }
  while (limit < 0 || out.rows.size() < static_cast<size_t>(limit)) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA_FOUND) break;
    if (failed(rc)) return;
    std::vector<Value> row;
    for (size_t c = 0; c < out.types.size(); ++c) {
      const SQLUSMALLINT number = static_cast<SQLUSMALLINT>(c + 1);
      Value v;
      SQLLEN length = 0;
      if (IsRowNumberType(out.types[c])) {
        if (failed(SQLGetData(stmt, number, SQL_C_DOUBLE, &v.number, sizeof v.number, &length)))
          return;
        v.null = length == SQL_NULL_DATA;
      } else {
        char piece[4096];
        for (;;) {
          rc = SQLGetData(stmt, number, SQL_C_CHAR, piece, sizeof piece, &length);
          if (rc == SQL_NO_DATA_FOUND) break;  // every piece of the text has been read
          if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
            failed(rc);
            return;
          }
          if (length == SQL_NULL_DATA) break;
          v.null = false;
          // The rest fitted: a success, or a warning about the value itself (a text the engine
          // cut short), which the length word tells from a piece: a further call would read
          // the value again from its start.
          const bool rest = length >= 0 && static_cast<size_t>(length) < sizeof piece;
          if (rc != SQL_SUCCESS) StatementRecords(stmt);  // the notice of a piece or of a cut
          if (rc == SQL_SUCCESS || rest) {
            v.text.append(piece, static_cast<size_t>(length));
            break;
          }
          v.text.append(piece, sizeof piece - 1);
        }
      }
      row.push_back(v);
    }
    out.rows.push_back(row);
  }
  out.ok = true;
  SQLFreeStmt(stmt, SQL_CLOSE);
}

// Prepares and runs sql on the statement and reads every row (see ExecutePrepared).
inline Outcome Execute(HSTMT stmt, const std::string& sql) {
  Outcome out;
  if (PrepareStatement(stmt, sql, &out)) ExecutePrepared(stmt, &out);
  return out;
}

}  // namespace sqltest
