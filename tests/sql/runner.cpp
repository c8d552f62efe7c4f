// The SQL script runner: every script that tests/sql/CMakeLists.txt lists is one test. A script
// builds a database from a qxdb description, connects to it and runs statements through the
// call-level interface, each followed by what it must give: its rows, its row count or its
// diagnostics. Query tests are rows in these files, not C++ per case; the expected rows are worked
// out by hand from the fixture (or given by another SQL engine on the same data).
//
// Script format (a line-oriented text; '#' at the start of a line makes it a comment):
//
//   fixture NAME              the database: the qxdb description in tests/sql/fixtures/NAME
//   fixture                   ... or inline, up to a line "end"
//     form T                  (qxdb's plain-text or JSON description, unchanged)
//     ...
//   end
//   connect ATTR=V;ATTR=V     connection attributes besides Database= (optional, before the first
//                             statement)
//   add                       more design or documents written into the database through the
//     document T              platform, as another program would write them, up to "end"
//     ...
//   end
//
//   statement ok              runs the statement (the lines up to a blank line); it must succeed
//   statement rowcount N      ... succeed and touch N rows
//   statement error S N [S N ...]
//                             ... fail with exactly these records: SQLSTATE and native message id
//                             of each, in order
//   query ordered             runs a SELECT (the lines up to "----"); its rows follow, one a line,
//   query sorted              up to a blank line or the end: "ordered" compares them in the order
//                             the statement gives them (it has ORDER BY), "sorted" compares both
//                             lists sorted (it has none). No row lines: the result has no row.
//   prepare ordered           prepares a statement with ? markers (the lines up to "----") once;
//   prepare sorted            each execute line after it runs it again with new values:
//   execute V | V ...         binds the values (through SQLBindParameter, one per marker in
//                             order) and executes; the rows follow as for a query, compared as
//                             the prepare line says. A line "error S N [S N ...]" in place of the
//                             rows: the execution fails with exactly these records.
//   execute first K V | ...   ... reads only the first K rows (the rows listed) and closes the
//                             cursor, as an application that stops early does.
//                             A value is NULL, an integer (C LONG as INTEGER), a number with a
//                             point or an exponent (C DOUBLE as DOUBLE), a text in single quotes,
//                             a quote doubled inside (C CHAR as VARCHAR), or DATE 'yyyy-mm-dd'
//                             (the C date structure as DATE). NULL binds C CHAR as VARCHAR with
//                             the length word SQL_NULL_DATA.
//   fault NAME                the next case shows a known engine fault: it must fail (the runner
//                             prints how), and once it passes the mark has to go. The expected
//                             rows stay the right ones.
//
// Values of a row are joined by " | ", each in one text form per type:
//   NULL                      no value, of every type
//   INTEGER, SMALLINT, REAL, FLOAT, DOUBLE
//                             the number as printf's %.15g writes it: 3, -0.5, 5.5, 1e+15
//   NUMERIC, DECIMAL          the decimal text as the engine gives it, bare: 12.50
//   CHAR, VARCHAR, LONG VARCHAR, DATE, TIME, TIMESTAMP
//                             the text in single quotes: 'abc', '' (the empty text),
//                             '2001-02-03 04:05:06'; inside, a quote is doubled, a backslash is
//                             \\, CR, LF and tab are \r, \n, \t, any other byte below 0x20 (and
//                             0x7F) is \xHH
//
// Macros, expanded before anything is read:
//   repeat A B ... end repeat the lines between, once for each i from A to B (up or down), with
//                             ${i} the number
//   ${rep TEXT N}             TEXT written N times (TEXT without blanks)
// and, in statements and row lines, from the database as the platform holds it:
//   ${universal}              the universal table's name, quoted
//   ${id L}, ${unid L}        the note id and universal id (32 hex digits, words 1 0 3 2) of the
//                             document the description labels L (label=L)
//   ${created L}, ${modified L}, ${accessed L}
//                             its creation, last-modification and last-access times,
//                             yyyy-mm-dd hh:mm:ss
//
// A failing line reports the script's line, the statement, the expected and the actual rows.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/services/values.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/sql/sql_exec.h"

namespace sqltest {
namespace {

namespace fs = std::filesystem;

const char kScriptDir[] = SQLCORE_SQL_DIR;
const char kScriptList[] = SQLCORE_SQL_SCRIPTS;  // the listed scripts, separated by commas

// ---- value text forms --------------------------------------------------------------------

std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    switch (c) {
      case '\'': out += "''"; break;
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "'";
}

std::string FormatValue(const Value& v, int16_t type) {
  if (v.null) return "NULL";
  if (IsRowNumberType(type)) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v.number);
    return text;
  }
  if (type == SQL_NUMERIC || type == SQL_DECIMAL) return v.text;
  return Quoted(v.text);
}

std::string FormatRow(const std::vector<Value>& row, const std::vector<int16_t>& types) {
  std::string out;
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += " | ";
    out += FormatValue(row[i], i < types.size() ? types[i] : SQL_VARCHAR);
  }
  return out;
}

// ---- script text ---------------------------------------------------------------------------

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}
std::string TrimRight(const std::string& s) {
  size_t e = s.find_last_not_of(" \t\r");
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

struct Line {
  int number;  // in the script (the repeat line for expanded ones)
  std::string text;
};

// Replaces each ${NAME ARGS} for which expand answers true; others stay as they are.
template <class Expand>
std::string ExpandMacros(const std::string& text, Expand expand) {
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t open = text.find("${", at);
    if (open == std::string::npos) break;
    size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    out += text.substr(at, open - at);
    std::vector<std::string> words = Words(text.substr(open + 2, close - open - 2));
    std::string value;
    if (!words.empty() && expand(words, &value))
      out += value;
    else
      out += text.substr(open, close - open + 1);
    at = close + 1;
  }
  return out + text.substr(at);
}

// Expands repeat blocks and ${rep}; false with a message on a malformed block.
bool ExpandRepeats(const std::vector<Line>& in, std::vector<Line>* out, std::string* error) {
  for (size_t i = 0; i < in.size(); ++i) {
    std::vector<std::string> w = Words(in[i].text);
    if (w.empty() || w[0] != "repeat") {
      std::string text = ExpandMacros(in[i].text, [](const std::vector<std::string>& m,
                                                     std::string* value) {
        if (m[0] != "rep" || m.size() != 3) return false;
        long n = std::strtol(m[2].c_str(), nullptr, 10);
        for (long k = 0; k < n; ++k) *value += m[1];
        return true;
      });
      out->push_back(Line{in[i].number, text});
      continue;
    }
    if (w.size() != 3) {
      *error = "line " + std::to_string(in[i].number) + ": repeat takes a first and a last number";
      return false;
    }
    long first = std::strtol(w[1].c_str(), nullptr, 10), last = std::strtol(w[2].c_str(), nullptr, 10);
    size_t end = i + 1;
    int depth = 1;
    for (; end < in.size(); ++end) {
      std::vector<std::string> e = Words(in[end].text);
      if (!e.empty() && e[0] == "repeat") ++depth;
      if (e.size() == 2 && e[0] == "end" && e[1] == "repeat" && --depth == 0) break;
    }
    if (end == in.size()) {
      *error = "line " + std::to_string(in[i].number) + ": repeat without end repeat";
      return false;
    }
    std::vector<Line> body;
    const long step = first <= last ? 1 : -1;  // "repeat 40 1" counts down
    for (long k = first; k != last + step; k += step)
      for (size_t j = i + 1; j < end; ++j)
        body.push_back(Line{in[j].number, ExpandMacros(in[j].text, [k](const std::vector<std::string>& m,
                                                                       std::string* value) {
                              if (m.size() != 1 || m[0] != "i") return false;
                              *value = std::to_string(k);
                              return true;
                            })});
    if (!ExpandRepeats(body, out, error)) return false;
    i = end;
  }
  return true;
}

bool ReadLines(const fs::path& path, std::vector<Line>* lines, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path.string();
    return false;
  }
  std::vector<Line> raw;
  std::string text;
  for (int n = 1; std::getline(in, text); ++n) raw.push_back(Line{n, TrimRight(text)});
  return ExpandRepeats(raw, lines, error);
}

// ---- the scripts -------------------------------------------------------------------------

// The scripts CMake lists (a script waiting for an unbuilt feature is left off the list).
std::vector<std::string> ScriptFiles() {
  std::vector<std::string> out;
  std::istringstream in(kScriptList);
  std::string name;
  while (std::getline(in, name, ','))
    if (!Trim(name).empty()) out.push_back(Trim(name));
  std::sort(out.begin(), out.end());
  return out;
}

// ---- parameter values ----------------------------------------------------------------------

// The application's date structure.
struct DateValue {
  int16_t year;
  uint16_t month, day;
};

// One parameter value as the application holds it while the statement executes.
struct Parameter {
  int16_t cType = SQL_C_CHAR;
  int16_t sqlType = SQL_VARCHAR;
  SQLULEN size = 254;
  int32_t integer = 0;
  double number = 0;
  DateValue date{};
  std::string text;
  SQLLEN length = SQL_NTS;  // SQL_NULL_DATA for NULL
  void* Data() {
    switch (cType) {
      case SQL_C_LONG: return &integer;
      case SQL_C_DOUBLE: return &number;
      case SQL_C_DATE: return &date;
      default: return &text[0];
    }
  }
};

// A quoted text from at (on the opening quote); at is left after the closing one.
bool ReadQuoted(const std::string& s, size_t* at, std::string* text) {
  for (size_t i = *at + 1; i < s.size(); ++i) {
    if (s[i] != '\'') {
      *text += s[i];
    } else if (i + 1 < s.size() && s[i + 1] == '\'') {
      *text += '\'';
      ++i;
    } else {
      *at = i + 1;
      return true;
    }
  }
  return false;
}

// The values of an execute line, separated by "|"; false with a message on a malformed one.
bool ParseParameters(const std::string& s, std::vector<Parameter>* out, std::string* error) {
  size_t at = s.find_first_not_of(" \t");
  if (at == std::string::npos) return true;  // no marker to bind
  for (;;) {
    Parameter p;
    at = s.find_first_not_of(" \t", at);
    if (at == std::string::npos) {
      *error = "a value is missing after |";
      return false;
    }
    size_t start = at;
    if (s[at] == '\'' || s.compare(at, 4, "DATE") == 0) {
      const bool date = s[at] != '\'';
      if (date) at = s.find_first_not_of(" \t", at + 4);
      if (at == std::string::npos || s[at] != '\'' || !ReadQuoted(s, &at, &p.text)) {
        *error = "an unterminated text: " + s.substr(start);
        return false;
      }
      if (date) {
        int year = 0, month = 0, day = 0;
        char rest = 0;
        if (std::sscanf(p.text.c_str(), "%d-%d-%d%c", &year, &month, &day, &rest) != 3) {
          *error = "DATE 'yyyy-mm-dd', not " + p.text;
          return false;
        }
        p.cType = SQL_C_DATE;
        p.sqlType = SQL_DATE;
        p.size = 10;
        p.date = DateValue{static_cast<int16_t>(year), static_cast<uint16_t>(month),
                           static_cast<uint16_t>(day)};
        p.length = 0;
      } else {
        p.size = std::max<size_t>(p.text.size(), 254);  // a column size as applications give it
      }
    } else {
      size_t end = s.find('|', at);
      if (end == std::string::npos) end = s.size();
      std::string word = Trim(s.substr(at, end - at));
      at = end;
      char* stop = nullptr;
      if (word == "NULL") {
        p.length = SQL_NULL_DATA;
      } else if (word.find_first_of(".eE") == std::string::npos) {
        long long value = std::strtoll(word.c_str(), &stop, 10);
        if (word.empty() || *stop || value < INT32_MIN || value > INT32_MAX) {
          *error = "not a value: " + word;
          return false;
        }
        p.cType = SQL_C_LONG;
        p.sqlType = SQL_INTEGER;
        p.size = 10;
        p.integer = static_cast<int32_t>(value);
        p.length = 0;
      } else {
        p.number = std::strtod(word.c_str(), &stop);
        if (*stop) {
          *error = "not a value: " + word;
          return false;
        }
        p.cType = SQL_C_DOUBLE;
        p.sqlType = SQL_DOUBLE;
        p.size = 15;
        p.length = 0;
      }
    }
    out->push_back(p);
    at = s.find_first_not_of(" \t", at);
    if (at == std::string::npos) return true;
    if (s[at] != '|') {
      *error = "values are separated by |: " + s.substr(at);
      return false;
    }
    ++at;
  }
}

std::string TestNameOf(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = fs::path(info.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A document of the database as the platform holds it.
struct Note {
  uint32_t id = 0;
  QXUNID unid{};
  QXTIME modified{};
  QXTIME accessed{};
};

std::string TimeText(const QXTIME& t) {
  QXTIMEPARTS p{};
  p.time = t;
  if (QxTimeToParts(&p) != QX_NOERROR) return "?";
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                p.hour, p.minute, p.second);
  return text;
}

class SqlScript : public e2e::E2eTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void TearDown() override {
    if (stmt_) {
      EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
    }
    if (connected_) {
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
    E2eTest::TearDown();
  }

  bool Fail(const Line& line, const std::string& what) {
    if (!fault_.empty()) {
      // A known engine fault: the case is to fail, and says how.
      faultMet_ = true;
      std::printf("%s:%d: known fault (%s):\n%s\n", script_.c_str(), line.number, fault_.c_str(),
                  what.c_str());
      return false;
    }
    ADD_FAILURE_AT(script_.c_str(), line.number) << what;
    return false;
  }

  // The lines of a block from at up to "end"; at is left on the "end" line.
  bool Block(const std::vector<Line>& lines, size_t* at, std::string* text) {
    const Line& start = lines[*at];
    for (++*at; *at < lines.size(); ++*at) {
      if (Trim(lines[*at].text) == "end") return true;
      *text += lines[*at].text + "\n";
    }
    return Fail(start, "a block without its end line");
  }

  bool Description(const Line& line, const std::string& text, qxdb::DatabaseSpec* spec) {
    std::string error;
    if (!qxdb::parse_description(text, spec, &error)) return Fail(line, "description: " + error);
    return true;
  }

  bool BuildFixture(const Line& line, const std::string& text) {
    qxdb::DatabaseSpec spec;
    if (!Description(line, text, &spec)) return false;
    path_ = Data(fs::path(GetParam()).stem().string() + ".qxd");
    std::error_code ec;
    fs::remove(path_, ec);
    std::string error;
    if (qxdb::build_database(path_, spec, &error) != 0) return Fail(line, "fixture: " + error);
    documents_ = spec.documents;
    return ReadNotes(line);
  }

  bool AddToFixture(const Line& line, const std::string& text) {
    qxdb::DatabaseSpec spec;
    if (!Description(line, text, &spec)) return false;
    QXHANDLE db = 0;
    if (QxDbOpen(path_.c_str(), &db) != QX_NOERROR) return Fail(line, "cannot open " + path_);
    std::string error;
    QXSTATUS status = qxdb::write_spec(db, spec, &error);
    QxDbClose(db);
    if (status != 0) return Fail(line, "add: " + error);
    documents_.insert(documents_.end(), spec.documents.begin(), spec.documents.end());
    return ReadNotes(line);
  }

  // The documents' notes in note-id order, which is the order they were written in: the
  // description's documents, then those of each add.
  bool ReadNotes(const Line& line) {
    QXHANDLE db = 0;
    if (QxDbOpen(path_.c_str(), &db) != QX_NOERROR) return Fail(line, "cannot open " + path_);
    notes_.clear();
    auto collect = [](void* context, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
      static_cast<std::vector<Note>*>(context)->push_back(Note{m->noteId, m->unid, m->modified});
      return QX_NOERROR;
    };
    QXSTATUS status = QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect,
                                 &notes_, nullptr);
    for (Note& n : notes_) {
      QXHANDLE note = 0;
      if (status == QX_NOERROR) status = QxNoteOpen(db, n.id, 0, &note);
      if (status == QX_NOERROR) status = QxNoteGetInfo(note, QX_NOTE_INFO_ACCESSED, &n.accessed);
      if (note) QxNoteClose(note);
    }
    QxDbClose(db);
    if (status != QX_NOERROR) return Fail(line, "cannot list the documents");
    std::sort(notes_.begin(), notes_.end(),
              [](const Note& a, const Note& b) { return a.id < b.id; });
    if (notes_.size() != documents_.size())
      return Fail(line, "the database holds " + std::to_string(notes_.size()) +
                            " documents, the description " + std::to_string(documents_.size()));
    return true;
  }

  // ${id L} and the other database macros; false for an unknown label.
  bool ExpandNotes(const Line& line, std::string* text) {
    std::string unknown;
    bool named = true;
    *text = ExpandMacros(*text, [&](const std::vector<std::string>& m, std::string* value) {
      if (m.size() == 1 && m[0] == "universal") {
        named = UniversalTableName(line, value);
        return named;
      }
      if (m.size() != 2) return false;
      size_t k = 0;
      while (k < documents_.size() && documents_[k].label != m[1]) ++k;
      if (k == documents_.size()) {
        unknown = m[1];
        return false;
      }
      const Note& n = notes_[k];
      char buffer[40];
      if (m[0] == "id") {
        *value = std::to_string(n.id);
      } else if (m[0] == "unid") {
        std::snprintf(buffer, sizeof buffer, "%08X%08X%08X%08X", n.unid.word[1], n.unid.word[0],
                      n.unid.word[3], n.unid.word[2]);
        *value = buffer;
      } else if (m[0] == "created") {
        QXTIME created{};
        std::memcpy(&created, &n.unid.word[2], sizeof created);
        *value = TimeText(created);
      } else if (m[0] == "modified") {
        *value = TimeText(n.modified);
      } else if (m[0] == "accessed") {
        *value = TimeText(n.accessed);
      } else {
        return false;
      }
      return true;
    });
    if (!unknown.empty()) return Fail(line, "no document is labelled " + unknown);
    return named;
  }

  // ${universal}: the universal table's name as the connection's schema gives it, quoted.
  bool UniversalTableName(const Line& line, std::string* value) {
    if (!Connect(line)) return false;
    for (const e2e::TableRow& t : e2e::Tables(Conn()))
      if (t.kind == kTableUniversal) {
        *value = "\"" + t.name + "\"";
        return true;
      }
    return Fail(line, "the schema has no universal table");
  }

  bool Connect(const Line& line) {
    if (connected_) return true;
    if (path_.empty()) return Fail(line, "a statement before the fixture");
    std::string text = "Database=" + path_ + (attributes_.empty() ? "" : ";" + attributes_);
    if (E2eTest::Connect(text) != SQL_SUCCESS) {
      std::string records;
      for (const e2e::Record& r : e2e::Records(env, dbc, nullptr))
        records += "\n  " + r.state + " " + std::to_string(r.native) + " " + r.text;
      return Fail(line, "cannot connect with " + text + records);
    }
    connected_ = true;
    if (SQLAllocStmt(dbc, &stmt_) != SQL_SUCCESS) return Fail(line, "no statement handle");
    return true;
  }

  static std::string ShowRecords(const std::vector<Diagnostic>& records) {
    std::string out;
    for (const Diagnostic& d : records)
      out += "\n    " + d.state + " " + std::to_string(d.native) + " " + d.text;
    return out.empty() ? "\n    (none)" : out;
  }
  // Rows as a failure shows them; a long row shows its start, its length and its end.
  static std::string ShowRows(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows)
      out += "\n    " + (r.size() <= 400 ? r
                                        : r.substr(0, 160) + " ... (" + std::to_string(r.size()) +
                                              " characters) ... " + r.substr(r.size() - 160));
    return out.empty() ? "\n    (no row)" : out;
  }

  // One statement or query line with its expectation.
  bool RunCase(const std::vector<Line>& lines, size_t* at) {
    const Line& head = lines[*at];
    std::vector<std::string> w = Words(head.text);
    const bool query = w[0] == "query";
    std::string sql;
    size_t i = *at + 1;
    for (; i < lines.size(); ++i) {
      std::string t = Trim(lines[i].text);
      if (query ? t == "----" : t.empty()) break;
      sql += (sql.empty() ? "" : "\n") + lines[i].text;
    }
    const bool separated = i < lines.size();
    std::vector<Line> rows;
    if (query)
      for (++i; i < lines.size() && !Trim(lines[i].text).empty(); ++i) rows.push_back(lines[i]);
    *at = i;  // the next case starts after this one, whatever happens to it
    if (w.size() < 2) return Fail(head, "say what the statement must give");
    if (sql.empty()) return Fail(head, "no statement text");
    if (query && !separated) return Fail(head, "a query without its ---- line");
    std::vector<std::string> expected;
    for (const Line& row : rows) {
      std::string text = Trim(row.text);
      if (!ExpandNotes(row, &text)) return false;
      expected.push_back(text);
    }
    if (!ExpandNotes(head, &sql) || !Connect(head)) return false;

    prepared_ = false;  // the statement handle now holds this statement
    Outcome out = Execute(stmt_, sql);
    const std::string where = "statement:\n    " + sql;

    if (query) {
      if (w[1] != "ordered" && w[1] != "sorted") return Fail(head, "query ordered or query sorted");
      return CompareRows(head, where, w[1] == "sorted", out, expected);
    }
    std::vector<std::string> got;
    for (const auto& row : out.rows) got.push_back(FormatRow(row, out.types));
    if (w[1] == "ok" || w[1] == "rowcount") {
      if (!out.ok) return Fail(head, where + "\n  failed with" + ShowRecords(out.diagnostics));
      if (w[1] == "rowcount") {
        if (w.size() != 3) return Fail(head, "statement rowcount N");
        if (out.rowCount != std::strtol(w[2].c_str(), nullptr, 10))
          return Fail(head, where + "\n  touched " + std::to_string(out.rowCount) +
                                " rows, expected " + w[2]);
      }
      return true;
    }
    if (w[1] != "error" || w.size() < 4 || w.size() % 2 != 0)
      return Fail(head, "statement ok, statement rowcount N or statement error STATE ID ...");
    std::vector<std::string> want, have;
    for (size_t k = 2; k + 1 < w.size(); k += 2) want.push_back(w[k] + " " + w[k + 1]);
    for (const Diagnostic& d : out.diagnostics)
      have.push_back(d.state + " " + std::to_string(d.native));
    if (out.ok || want != have)
      return Fail(head, where + "\n  expected the records" + ShowRows(want) + "\n  " +
                            (out.ok ? "succeeded" : "failed") + " with" +
                            ShowRecords(out.diagnostics) + "\n  rows:" + ShowRows(got));
    return true;
  }

  // The rows of a query or an execution against the expected ones, in order or sorted.
  bool CompareRows(const Line& head, const std::string& where, bool sorted, const Outcome& out,
                   std::vector<std::string> expected) {
    std::vector<std::string> got;
    for (const auto& row : out.rows) got.push_back(FormatRow(row, out.types));
    if (!out.ok)
      return Fail(head, where + "\n  failed with" + ShowRecords(out.diagnostics) +
                            "\n  expected rows:" + ShowRows(expected) +
                            "\n  rows before the failure:" + ShowRows(got));
    // A query that gives its rows has nothing to report: a record would be information about
    // a row the application never saw.
    if (!out.diagnostics.empty())
      return Fail(head, where + "\n  succeeded, but with the records" +
                            ShowRecords(out.diagnostics));
    if (sorted) {
      std::sort(expected.begin(), expected.end());
      std::sort(got.begin(), got.end());
    }
    if (got != expected) {
      size_t k = 0;
      while (k < got.size() && k < expected.size() && got[k] == expected[k]) ++k;
      size_t at = 0;
      if (k < got.size() && k < expected.size())
        while (at < got[k].size() && at < expected[k].size() && got[k][at] == expected[k][at]) ++at;
      return Fail(head, where + "\n  first difference at row " + std::to_string(k + 1) +
                            ", character " + std::to_string(at + 1) +
                            "\n  expected rows:" + ShowRows(expected) +
                            "\n  actual rows:" + ShowRows(got));
    }
    return true;
  }

  // prepare ordered|sorted: the statement up to "----", prepared once for the executions after it.
  bool RunPrepare(const std::vector<Line>& lines, size_t* at) {
    const Line& head = lines[*at];
    std::vector<std::string> w = Words(head.text);
    std::string sql;
    size_t i = *at + 1;
    for (; i < lines.size() && Trim(lines[i].text) != "----"; ++i)
      sql += (sql.empty() ? "" : "\n") + lines[i].text;
    *at = i;
    prepared_ = false;
    if (i == lines.size()) return Fail(head, "a prepare without its ---- line");
    if (w.size() != 2 || (w[1] != "ordered" && w[1] != "sorted"))
      return Fail(head, "prepare ordered or prepare sorted");
    if (sql.empty()) return Fail(head, "no statement text");
    if (!ExpandNotes(head, &sql) || !Connect(head)) return false;
    preparedSql_ = sql;
    preparedSorted_ = w[1] == "sorted";
    Outcome out;
    if (!PrepareStatement(stmt_, sql, &out))
      return Fail(head, "statement:\n    " + sql + "\n  cannot be prepared:" +
                            ShowRecords(out.diagnostics));
    if (!out.diagnostics.empty())
      return Fail(head, "statement:\n    " + sql + "\n  prepared with the records" +
                            ShowRecords(out.diagnostics));
    SQLSMALLINT markers = 0;
    if (CallFailed(stmt_, SQLNumParams(stmt_, &markers), &out))
      return Fail(head, "statement:\n    " + sql + "\n  no marker count:" +
                            ShowRecords(out.diagnostics));
    markers_ = markers;
    prepared_ = true;
    return true;
  }

  // execute [first K] V | V ...: one execution of the prepared statement with these values.
  bool RunExecute(const std::vector<Line>& lines, size_t* at) {
    const Line& head = lines[*at];
    std::vector<Line> rows;
    size_t i = *at + 1;
    for (; i < lines.size() && !Trim(lines[i].text).empty(); ++i) rows.push_back(lines[i]);
    *at = i - 1;  // the blank line (or the end) closes the case
    if (!prepared_) return Fail(head, "execute without a statement prepared before it");
    std::string values = Trim(head.text).substr(7);
    long limit = -1;
    std::vector<std::string> w = Words(values);
    if (w.size() >= 2 && w[0] == "first") {
      char* stop = nullptr;
      limit = std::strtol(w[1].c_str(), &stop, 10);
      if (*stop || limit < 0) return Fail(head, "execute first K: K is a row count");
      // The first rows of an unordered result could be any of them.
      if (preparedSorted_) return Fail(head, "execute first K needs prepare ordered");
      values = values.substr(values.find(w[1]) + w[1].size());
    }
    if (!ExpandNotes(head, &values)) return false;
    std::string error;
    params_.clear();
    if (!ParseParameters(values, &params_, &error)) return Fail(head, error);
    if (params_.size() != markers_)
      return Fail(head, "the statement has " + std::to_string(markers_) + " markers, the line " +
                            std::to_string(params_.size()) + " values");
    std::vector<std::string> expected, want;
    for (const Line& row : rows) {
      std::string text = Trim(row.text);
      if (!ExpandNotes(row, &text)) return false;
      expected.push_back(text);
    }
    const bool failure = !expected.empty() && Words(expected[0])[0] == "error";
    if (failure) {
      std::vector<std::string> e = Words(expected[0]);
      if (expected.size() != 1 || e.size() < 3 || e.size() % 2 != 1)
        return Fail(head, "error STATE ID [STATE ID ...], and nothing after it");
      for (size_t k = 1; k + 1 < e.size(); k += 2) want.push_back(e[k] + " " + e[k + 1]);
    }
    const std::string where = "statement:\n    " + preparedSql_ + "\n  with" + values;
    Outcome out;
    for (size_t k = 0; k < params_.size(); ++k) {
      Parameter& p = params_[k];
      if (CallFailed(stmt_,
                     SQLBindParameter(stmt_, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT,
                                      p.cType, p.sqlType, p.size, 0, p.Data(),
                                      p.cType == SQL_C_CHAR ? static_cast<SQLLEN>(p.text.size() + 1)
                                                            : 0,
                                      &p.length),
                     &out))
        return Fail(head, where + "\n  parameter " + std::to_string(k + 1) +
                              " cannot be bound:" + ShowRecords(out.diagnostics));
    }
    ExecutePrepared(stmt_, &out, limit);
    // A failed run may leave its cursor open; the next execution starts without one. A run
    // stopped early closes it as the application would.
    SQLFreeStmt(stmt_, SQL_CLOSE);
    if (!failure) return CompareRows(head, where, preparedSorted_, out, expected);
    std::vector<std::string> have;
    for (const Diagnostic& d : out.diagnostics)
      have.push_back(d.state + " " + std::to_string(d.native));
    if (out.ok || want != have) {
      std::vector<std::string> got;
      for (const auto& row : out.rows) got.push_back(FormatRow(row, out.types));
      return Fail(head, where + "\n  expected the records" + ShowRows(want) + "\n  " +
                            (out.ok ? "succeeded" : "failed") + " with" +
                            ShowRecords(out.diagnostics) + "\n  rows:" + ShowRows(got));
    }
    return true;
  }

  void RunScript() {
    script_ = (fs::path(kScriptDir) / GetParam()).string();
    std::vector<Line> lines;
    std::string error;
    ASSERT_TRUE(ReadLines(script_, &lines, &error)) << script_ << ": " << error;
    for (size_t at = 0; at < lines.size(); ++at) {
      const Line& line = lines[at];
      std::string t = Trim(line.text);
      if (t.empty() || t[0] == '#') continue;
      std::vector<std::string> w = Words(t);
      if (w[0] == "fixture") {
        if (!path_.empty()) return (void)Fail(line, "a second fixture");
        std::string text;
        if (w.size() == 2) {
          std::vector<Line> file;
          if (!ReadLines(fs::path(kScriptDir) / "fixtures" / w[1], &file, &error))
            return (void)Fail(line, error);
          for (const Line& l : file) text += l.text + "\n";
        } else if (w.size() != 1 || !Block(lines, &at, &text)) {
          return (void)Fail(line, "fixture NAME, or fixture and a block");
        }
        if (!BuildFixture(line, text)) return;
      } else if (w[0] == "connect") {
        if (connected_) return (void)Fail(line, "connect after the first statement");
        attributes_ = Trim(t.substr(7));
      } else if (w[0] == "add") {
        std::string text;
        if (path_.empty()) return (void)Fail(line, "add before the fixture");
        if (!Block(lines, &at, &text) || !AddToFixture(line, text)) return;
      } else if (w[0] == "fault") {
        fault_ = Trim(t.substr(5));
        if (fault_.empty()) return (void)Fail(line, "fault needs the fault's name");
        faultLine_ = line;
      } else if (w[0] == "statement" || w[0] == "query" || w[0] == "prepare" ||
                 w[0] == "execute") {
        // A failing case is reported; the next one still runs.
        if (w[0] == "prepare")
          RunPrepare(lines, &at);
        else if (w[0] == "execute")
          RunExecute(lines, &at);
        else
          RunCase(lines, &at);
        if (!fault_.empty() && !faultMet_)
          ADD_FAILURE_AT(script_.c_str(), faultLine_.number)
              << "passes now: the fault \"" << fault_ << "\" is mended; remove its fault line";
        fault_.clear();
        faultMet_ = false;
      } else {
        return (void)Fail(line, "cannot read: " + t);
      }
    }
  }

  std::string script_;
  std::string fault_;  // the known fault the next case shows, if any
  Line faultLine_{0, ""};
  bool faultMet_ = false;
  std::string path_;
  std::string attributes_;
  bool connected_ = false;
  HSTMT stmt_ = nullptr;
  bool prepared_ = false;  // an execute line may run the statement a prepare line prepared
  bool preparedSorted_ = false;
  size_t markers_ = 0;  // the prepared statement's parameter markers
  std::string preparedSql_;
  std::vector<Parameter> params_;  // the values bound for the current execution
  std::vector<qxdb::DocumentSpec> documents_;
  std::vector<Note> notes_;
};

TEST_P(SqlScript, Runs) { RunScript(); }

INSTANTIATE_TEST_SUITE_P(Scripts, SqlScript, ::testing::ValuesIn(ScriptFiles()), TestNameOf);

// An empty or unreadable script folder would pass every script by running none.
TEST(SqlScripts, AreFound) { EXPECT_FALSE(ScriptFiles().empty()) << kScriptDir; }

}  // namespace
}  // namespace sqltest
