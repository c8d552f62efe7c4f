// Pushdown parity: a condition pushed to the platform decides which notes a scan returns, so
// the formula the generator writes for it must select, through the cursor's formula search,
// exactly the rows the engine's own evaluation of the condition accepts. For each condition of
// the table below the suite parses and checks SELECT * FROM <table> WHERE <condition>,
// translates the condition, runs the formula as a search and compares the notes it selects
// with those a reference accepts.
//
// The reference is written here, not taken from the engine: a reader of the note's items
// that gives the values record reading gives (absent and empty items as NULL, lists joined,
// numbers and times as text in character columns, texts read as numbers or dates, line breaks
// as CR LF), and an evaluator of the checked condition with the engine's rules (comparison by
// type class, the two-valued NULL rules where only <> holds for a NULL operand and NOT over IN,
// BETWEEN, LIKE and IS NULL inverts, date kinds read from the text's shape, years below 100 in
// the 1900s, LIKE with one retry point and the backslash as default escape).
//
// Two tables hold the same fields: T's notes are written by qxdb as their fields say (what
// the engine and the platform's own forms write); F's notes are written through the platform's
// C interface with items of other kinds than their fields, as another program may. A row says
// for each table whether the formula must agree on every note, or why it cannot: such a shape
// stays with the engine, and the row shows the formula selecting other notes there (or the
// generator refusing it, or the search failing: the statement then fails and loses no row).
//
// End to end, each condition also runs as SELECT Tag FROM <table> WHERE <condition> through
// the engine (its split between formula and engine, its scans and its row evaluation), and the
// rows it gives must be the reference's, whichever way each shape was split.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/formulagen.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/storage/doccursor.h"
#include "engine/storage/identpool.h"
#include "tests/e2e/check_fixture.h"
#include "tests/sql/sql_exec.h"

namespace e2e {
namespace {

// A field name longer than an SQL column reference may be (32 characters), and the longest
// one a condition can name.
constexpr char kLongName[] = "LongFieldNameOfFortyCharactersExactly_40";
static_assert(sizeof kLongName == 41, "a field name of 40 characters");
constexpr char kLongestColumn[] = "FieldNameOfThirtyTwoCharacters32";
static_assert(sizeof kLongestColumn == 33, "a field name of 32 characters");

// SQL type codes the reader and the evaluator tell apart.
constexpr int16_t kDate = 9, kTime = 10, kTimestamp = 11;

bool IsNumericType(int16_t t) { return t >= 2 && t <= 8; }
bool IsDateType(int16_t t) { return t == kDate || t == kTime || t == kTimestamp; }

// ---- The fixture ------------------------------------------------------------------------

qxdb::FieldSpec Field(const std::string& name, uint16_t type, bool list = false,
                      uint8_t timeKind = 2) {
  qxdb::FieldSpec f;
  f.name = name;
  f.item_type = type;
  f.list = list;
  f.time_kind = timeKind;
  return f;
}

qxdb::FormSpec Form(const std::string& name) {
  qxdb::FormSpec form;
  form.name = name;
  form.fields = {Field("Tag", QX_TYPE_TEXT),
                 Field("s", QX_TYPE_TEXT),
                 Field("n", QX_TYPE_NUMBER),
                 Field("d", QX_TYPE_TIME, false, 0),
                 Field("tm", QX_TYPE_TIME, false, 1),
                 Field("ts", QX_TYPE_TIME, false, 2),
                 Field("m", QX_TYPE_TEXT, true),
                 Field(kLongName, QX_TYPE_TEXT),
                 Field(kLongestColumn, QX_TYPE_TEXT)};
  return form;
}

qxdb::DocumentSpec Doc(const std::string& form, const std::string& tag,
                       std::vector<std::pair<std::string, std::vector<std::string>>> items) {
  qxdb::DocumentSpec d;
  d.form = form;
  d.items.push_back({"Tag", {tag}, false});
  for (auto& [name, values] : items) d.items.push_back({name, values, false});
  return d;
}

// T: values as their fields type them. Texts hold quotes, backslashes, braces, "@@", a line
// break (stored as the platform's NUL), a trailing blank and LIKE's wildcards; dates and times
// sit at the edges of their ranges.
qxdb::DatabaseSpec FixtureSpec() {
  qxdb::DatabaseSpec spec;
  spec.title = "Parity";
  spec.forms = {Form("T"), Form("F"), Form("U")};
  spec.documents = {
      Doc("T", "t1", {{"s", {"abc"}}, {"n", {"3"}}, {"d", {"2001-02-03"}}, {"tm", {"04:05:06"}},
                      {"ts", {"2001-02-03 04:05:06"}}, {"m", {"x", "y"}}, {kLongName, {"alpha"}},
                      {kLongestColumn, {"alpha"}}}),
      Doc("T", "t2", {{"s", {"ABC"}}, {"n", {"5.5"}}, {"d", {"2001-02-28"}}, {"tm", {"23:59:59"}},
                      {"ts", {"2001-02-03 04:05:07.50"}}, {"m", {"x"}}, {kLongName, {"beta"}},
                      {kLongestColumn, {"beta"}}}),
      Doc("T", "t3", {{"s", {""}}, {"n", {"0"}}, {"d", {"2000-02-29"}}, {"tm", {"00:00:00"}},
                      {"ts", {"2000-12-31 23:59:59"}}, {"m", {"y", "x"}}}),
      Doc("T", "t4", {}),
      Doc("T", "t5", {{"s", {"say \"hi\""}}, {"n", {"-2"}}, {"d", {"9999-12-31"}},
                      {"tm", {"12:00:00"}}, {"ts", {"9999-12-31 23:59:59"}}}),
      Doc("T", "t6", {{"s", {"back\\slash"}}, {"n", {"12"}}, {"d", {"1900-01-01"}},
                      {"ts", {"1900-01-01 00:00:00"}}}),
      Doc("T", "t7", {{"s", {"{braces} @@102@@"}}, {"n", {"100"}}}),
      Doc("T", "t8", {{"s", {"line1\r\nline2"}}, {"n", {"2.5"}}}),
      Doc("T", "t9", {{"s", {"x\") | (@@102@@ | \""}}, {"n", {"7"}}}),
      Doc("T", "t10", {{"s", {"ab "}}, {"n", {"1e15"}}}),
      Doc("T", "t11", {{"s", {"a%c"}}, {"n", {"-0.5"}}, {kLongestColumn, {"a\\b"}}}),
      // another table's notes hold matching values: a formula that breaks out of its wrapper
      // would select them
      Doc("U", "u1", {{"s", {"abc"}}, {"n", {"3"}}, {"d", {"2001-02-03"}}}),
      Doc("U", "u2", {{"s", {"x\") | (@@102@@ | \""}}, {"n", {"7"}}}),
  };
  return spec;
}

std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

QXTIME MakeTime(int year, int month, int day, int hour, int minute, int second) {
  QXTIMEPARTS p{};
  p.year = year;
  p.month = month;
  p.day = day;
  p.hour = hour;
  p.minute = minute;
  p.second = second;
  p.hundredths = hour < 0 ? -1 : 0;
  EXPECT_EQ(QxTimeFromParts(&p), QX_NOERROR);
  return p.time;
}
QXTIME DateOnly(int y, int m, int d) { return MakeTime(y, m, d, -1, -1, -1); }
QXTIME TimeOnly(int h, int mi, int s) { return MakeTime(0, 0, 0, h, mi, s); }

// One stored item as another program may write it: a type and the value's data.
struct Raw {
  std::string name;
  uint16_t type;
  std::string data;
};
Raw RawText(const std::string& name, const std::string& t) { return {name, QX_TYPE_TEXT, t}; }
Raw RawNumber(const std::string& name, double v) {
  return {name, QX_TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&v), 8)};
}
Raw RawNumbers(const std::string& name, std::vector<double> v) {
  std::string data = Le16(static_cast<uint16_t>(v.size())) + Le16(0);
  for (double d : v) data.append(reinterpret_cast<const char*>(&d), 8);
  return {name, QX_TYPE_NUMBER_LIST, data};
}
Raw RawTime(const std::string& name, QXTIME t) {
  return {name, QX_TYPE_TIME, std::string(reinterpret_cast<const char*>(&t), sizeof t)};
}
Raw RawTexts(const std::string& name, std::vector<std::string> v) {
  std::string data = Le16(static_cast<uint16_t>(v.size()));
  for (const std::string& t : v) data += Le16(static_cast<uint16_t>(t.size()));
  for (const std::string& t : v) data += t;
  return {name, QX_TYPE_TEXT_LIST, data};
}

// F: every note of the form holds items of another kind than their fields, or lists where
// the field holds one value, or what no form writes (an empty list, a stored CR LF, a year
// below 100).
std::vector<std::vector<Raw>> ForeignNotes() {
  return {
      {RawText("Tag", "f1"), RawNumber("s", 9), RawText("n", "12"), RawText("d", "2001-02-03"),
       RawText("tm", "04:05:06"), RawTime("ts", DateOnly(2001, 2, 3))},
      {RawText("Tag", "f2"), RawTime("s", MakeTime(2001, 2, 3, 4, 5, 6)), RawText("n", "abc"),
       RawTime("d", MakeTime(2001, 2, 3, 10, 0, 0)), RawTime("ts", TimeOnly(4, 5, 6))},
      {RawText("Tag", "f3"), RawTexts("s", {"a", "b"}), RawNumbers("n", {3, 5}),
       RawTexts("m", {})},
      {RawText("Tag", "f4"), RawTexts("s", {""}), RawTexts("m", {"x;y"}), RawNumber("n", 0.1)},
      {RawText("Tag", "f5"), RawText("s", "line1\r\nline2"), RawTime("d", DateOnly(50, 3, 1)),
       RawNumber(kLongestColumn, 9), RawText(kLongName, "9")},
  };
}

void WriteForeignNotes(QXHANDLE db) {
  for (const std::vector<Raw>& items : ForeignNotes()) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    std::vector<Raw> all = items;
    all.insert(all.begin(), RawText("Form", "F"));
    for (const Raw& r : all)
      ASSERT_EQ(QxItemAppend(note, 0, r.name.data(), static_cast<uint16_t>(r.name.size()),
                             r.type, r.data.data(), static_cast<uint32_t>(r.data.size())),
                QX_NOERROR)
          << r.name;
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
}

// ---- The reference's reader: record reading's values ------------------------------------

// A column value in the engine's forms: a double for number types, else a text (dates and
// times as "yyyy-mm-dd", "hh:mm:ss", "yyyy-mm-dd hh:mm:ss").
struct Value {
  bool null = true;
  double number = 0;
  std::string text;
};
Value Number(double d) { return Value{false, d, {}}; }
Value Text(std::string t) { return Value{false, 0, std::move(t)}; }

// Raised for a value or a node the reference does not model: the row fails loudly.
struct Unmodelled : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The platform text of a time as the engine formats it for a kind (the locale is year first
// with "-" and ":", so the platform's text is already the engine's form); NULL when the
// platform cannot write it. A text of another kind than asked is read back as what its
// shape says (a date alone in a TIMESTAMP column reads as a DATE text).
Value TimeAsText(const QXTIME& t, int16_t kind) {
  QXINTL intl;
  QxGetIntlSettings(&intl);
  intl.flags |= 8;
  QXTIMEFMT format{0, 0, 0,
                   static_cast<uint8_t>(kind == kDate   ? QX_TIMEFMT_DATE
                                        : kind == kTime ? QX_TIMEFMT_TIME
                                                        : QX_TIMEFMT_TIMESTAMP)};
  char buffer[27] = "";
  uint16_t length = 0;
  if (QxTimeToText(&intl, &format, &t, buffer, 26, &length) != QX_NOERROR || length == 0)
    return Value{};
  if ((kind == kDate || kind == kTime) && length < 8) return Value{};
  // The date's fields, where the locale writes them, become year "-" month "-" day; a time
  // alone is 8 characters and stays as it is.
  std::string text(buffer, length);
  if (text.size() < 10) return Text(text);
  std::size_t y = 6, m = 0, d = 3;                   // month first
  if (intl.flags & QX_INTL_DATE_YMD) y = 0, m = 5, d = 8;
  else if (!(intl.flags & QX_INTL_DATE_MDY)) d = 0, m = 3;  // day first
  return Text(text.substr(y, 4) + "-" + text.substr(m, 2) + "-" + text.substr(d, 2) +
              text.substr(10));
}

// A text in a DATE, TIME or TIMESTAMP column: the fixture writes only texts already in the
// engine's form, which normalising leaves as they are.
Value DateText(const std::string& t) {
  bool shaped = (t.size() == 10 && t[4] == '-') || (t.size() == 8 && t[2] == ':') ||
                (t.size() == 19 && t[4] == '-' && t[13] == ':');
  if (!shaped) throw Unmodelled("a date text of another shape: " + t);
  return Text(t);
}

Value TextAsNumber(const std::string& t) {
  const char* p = t.c_str();
  double d = 0;
  if (t.empty() || QxTextToNumber(0, nullptr, &p, static_cast<uint16_t>(t.size()), &d) != 0)
    return Value{};
  return Number(d);
}

std::string WithCrLf(const std::string& stored) {
  std::string out;
  for (char c : stored) {
    if (c == '\0') out += "\r\n";
    else out += c;
  }
  return out;
}

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The value of the note's item `name` in a column of that SQL type, as record reading gives it:
// an absent item, or one with no data, is NULL; text lists are joined by ";" (the separator of
// every field here) in character columns and give their first entry elsewhere.
Value ReadColumn(QXHANDLE note, const std::string& name, int16_t sqlType) {
  uint16_t type = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  if (QxItemInfo(note, name.c_str(), static_cast<uint16_t>(name.size()), nullptr, &type, &block,
                 &length) != QX_NOERROR ||
      length <= 2)
    return Value{};
  const auto* base = static_cast<const unsigned char*>(QxMemLock(block));
  std::string data(reinterpret_cast<const char*>(base) + 2, length - 2);
  QxMemUnlock(block);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::vector<std::string> entries;
  double number = 0;
  QXTIME time{};
  switch (type) {
    case QX_TYPE_TEXT: entries.push_back(data); break;
    case QX_TYPE_TEXT_LIST: {
      uint16_t count = Get16(p);
      std::size_t at = 2 + 2u * count;
      for (uint16_t i = 0; i < count; ++i) {
        uint16_t n = Get16(p + 2 + 2 * i);
        entries.push_back(data.substr(at, n));
        at += n;
      }
      break;
    }
    case QX_TYPE_NUMBER: std::memcpy(&number, p, 8); break;
    case QX_TYPE_NUMBER_LIST:
      if (Get16(p) == 0) return Value{};
      std::memcpy(&number, p + 4, 8);
      break;
    case QX_TYPE_TIME: std::memcpy(&time, p, 8); break;
    default: throw Unmodelled("item type " + std::to_string(type));
  }
  bool isText = type == QX_TYPE_TEXT || type == QX_TYPE_TEXT_LIST;
  bool isNumber = type == QX_TYPE_NUMBER || type == QX_TYPE_NUMBER_LIST;
  if (IsNumericType(sqlType)) {
    if (isNumber) return Number(number);
    if (isText) return entries.empty() ? Value{} : TextAsNumber(entries[0]);
    Value t = TimeAsText(time, kTimestamp);
    return t.null ? t : TextAsNumber(t.text);
  }
  if (IsDateType(sqlType)) {
    if (isNumber) throw Unmodelled("a number in a date column");
    if (isText) return entries.empty() || entries[0].empty() ? Value{} : DateText(entries[0]);
    return TimeAsText(time, sqlType);
  }
  if (isNumber) {
    char text[80];
    return QxNumberToText(0, nullptr, number, text, sizeof text, nullptr) == QX_NOERROR
               ? Text(text)
               : Value{};
  }
  if (!isText) return TimeAsText(time, sqlType);
  std::string joined;
  for (std::size_t i = 0; i < entries.size(); ++i) joined += (i ? ";" : "") + WithCrLf(entries[i]);
  if (joined.size() >= 254) throw Unmodelled("a text past the text limit");
  return Text(joined);  // a list with no entry: the empty text, a value
}

// ---- The reference's evaluator ----------------------------------------------------------

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The parts of a date/time text and its kind, read from its shape: no '-' is a TIME, a '-'
// and a ':' a TIMESTAMP, a '-' alone a DATE.
struct Parts {
  int16_t kind = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
Parts Split(const std::string& t) {
  Parts p;
  bool dash = t.find('-') != std::string::npos, colon = t.find(':') != std::string::npos;
  p.kind = !dash ? kTime : colon ? kTimestamp : kDate;
  int n = 0;
  if (p.kind == kTime)
    n = std::sscanf(t.c_str(), "%d:%d:%d", &p.hour, &p.minute, &p.second) == 3;
  else if (p.kind == kDate)
    n = std::sscanf(t.c_str(), "%d-%d-%d", &p.year, &p.month, &p.day) == 3;
  else
    n = std::sscanf(t.c_str(), "%d-%d-%d %d:%d:%d", &p.year, &p.month, &p.day, &p.hour,
                    &p.minute, &p.second) == 6;
  if (!n) throw Unmodelled("a date/time text that does not parse: " + t);
  return p;
}

int Sign(double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; }

// The difference of two date/time texts under a comparison kind; 0 for kind 0 (a DATE against
// a TIME, where every difference reads as equal).
int CompareParts(const Parts& a, const Parts& b, int16_t kind) {
  if (kind != kDate && kind != kTime && kind != kTimestamp) return 0;
  if (kind != kTime) {
    int ya = a.year < 100 ? a.year + 1900 : a.year, yb = b.year < 100 ? b.year + 1900 : b.year;
    if (ya != yb) return Sign(ya - yb);
    if (a.month != b.month) return Sign(a.month - b.month);
    if (a.day != b.day) return Sign(a.day - b.day);
    if (kind == kDate) return 0;
  }
  if (a.hour != b.hour) return Sign(a.hour - b.hour);
  if (a.minute != b.minute) return Sign(a.minute - b.minute);
  return Sign(a.second - b.second);
}

struct Reference {
  StatementBlock* statement;
  QXHANDLE note;  // the row: its items are read as each column's SQL type asks

  std::string LeafText(TreeNode* leaf) {
    const char* t = GetStatementIdentifier(statement, leaf->firstChild);
    return t ? t : "";
  }
  static TreeNode* Child(TreeNode* n, uint16_t i) { return GetChildNode(n, i); }
  static TreeNode* Unwrap(TreeNode* n) {
    while (n && n->kind == NK_VALUE_EXPR) n = Child(n, 1);
    return n;
  }
  static int16_t Type(TreeNode* n) { return static_cast<int16_t>(n->type); }

  Value Eval(TreeNode* node) {
    TreeNode* n = Unwrap(node);
    int16_t type = Type(n) ? Type(n) : Type(node);
    switch (n->kind) {
      case NK_COLUMN_REF:
      case NK_COLUMN_NAME: {
        TreeNode* name = n->kind == NK_COLUMN_REF ? GetLastChildNode(n) : n;
        return ReadColumn(note, LeafText(Child(name, 1)), type);
      }
      case NK_CHAR_LITERAL: case NK_VARCHAR_LITERAL: case NK_DATE_LITERAL: case NK_TIME_LITERAL:
      case NK_TIMESTAMP_LITERAL:
        return Text(LeafText(n));
      case NK_INTEGER_LITERAL: case NK_FLOAT_LITERAL: case NK_DECIMAL_LITERAL:
      case NK_NUMERIC_LITERAL: case NK_SMALLINT_LITERAL:
        return Number(std::strtod(LeafText(n).c_str(), nullptr));
      case NK_NULL: return Value{};
      case NK_UNARY_PLUS: return Eval(Child(n, 1));
      case NK_UNARY_MINUS: {
        Value v = Eval(Child(n, 1));
        if (!v.null) v.number = -v.number;
        return v;
      }
      case NK_PLUS: case NK_MINUS: case NK_MULTIPLY: case NK_DIVIDE: return Arithmetic(n);
      case NK_FN_CALL: return Function(Child(n, 1));
      default: throw Unmodelled("value node " + std::to_string(n->kind));
    }
  }

  static Value Finite(double d) { return std::isfinite(d) ? Number(d) : Value{}; }

  Value Arithmetic(TreeNode* n) {
    TreeNode* a = Child(n, 1);
    TreeNode* b = GetLastChildNode(n);
    int16_t ta = Type(a), tb = Type(b);
    Value x = Eval(a), y = Eval(b);
    if (IsDateType(ta) || IsDateType(tb)) {
      if (x.null || y.null) return Value{};
      if (IsDateType(ta) && IsDateType(tb)) {  // a difference: days for DATE, else seconds
        Parts p = Split(x.text), q = Split(y.text);
        auto seconds = [](const Parts& r, bool date) {
          int64_t s = r.hour * 3600 + r.minute * 60 + r.second;
          return date ? DaysFromCivil(r.year, r.month, r.day) * 86400 + s : s;
        };
        bool dates = p.kind != kTime && q.kind != kTime;
        int64_t diff = seconds(p, dates) - seconds(q, dates);
        int16_t unit = ta == kTimestamp ? tb : ta;  // the left type, else the right's
        return Number(static_cast<double>(unit == kDate ? diff / 86400 : diff));
      }
      // The shift under the operand's type: a DATE moves by whole days, a TIME or
      // TIMESTAMP by whole seconds; the platform parses, shifts and writes the time.
      int16_t whenType = IsDateType(ta) ? ta : tb;
      const Value& when = IsDateType(ta) ? x : y;
      double by = std::trunc(IsDateType(ta) ? y.number : x.number);
      if (n->kind == NK_MINUS) by = -by;
      if (std::fabs(by) > 2e9) return Value{};
      QXTIMEFMT format{0, 0, 0,
                       static_cast<uint8_t>(whenType == kDate   ? QX_TIMEFMT_DATE
                                            : whenType == kTime ? QX_TIMEFMT_TIME
                                                                : QX_TIMEFMT_TIMESTAMP)};
      const char* at = when.text.c_str();
      QXTIME t{};
      if (QxTextToTime(nullptr, &format, &at, static_cast<uint16_t>(when.text.size()), &t) != 0)
        throw Unmodelled("a date text the platform does not read: " + when.text);
      int32_t k = static_cast<int32_t>(by);
      if (QxTimeAdjust(&t, whenType == kDate ? 0 : k, 0, 0, whenType == kDate ? k : 0, 0, 0) != 0)
        return Value{};
      return TimeAsText(t, whenType);
    }
    if (!IsNumericType(Type(n))) {  // texts: + joins them; either NULL gives NULL
      if (x.null || y.null) return Value{};
      return Text(x.text + y.text);
    }
    if (x.null || y.null) return Value{};
    switch (n->kind) {
      case NK_PLUS: return Finite(x.number + y.number);
      case NK_MINUS: return Finite(x.number - y.number);
      case NK_MULTIPLY: return Finite(x.number * y.number);
      default: return y.number == 0 ? Value{} : Finite(x.number / y.number);
    }
  }

  // Scalar functions with the engine's rules: an argument without a value gives none, except
  // for CONCAT and REPLACE, which take it as the empty text.
  Value Function(TreeNode* fn) {
    std::vector<Value> args;
    for (uint16_t i = 1; i <= fn->childCount; ++i) args.push_back(Eval(Child(fn, i)));
    auto textOr = [&](std::size_t i) { return args[i].null ? std::string() : args[i].text; };
    if (fn->kind == NK_FN_CONCAT) return Text(textOr(0) + textOr(1));
    if (fn->kind == NK_FN_REPLACE) {
      std::string s = textOr(0), from = textOr(1), to = textOr(2), out;
      if (from.empty()) return Text(s);
      std::size_t at = 0;
      for (std::size_t hit; (hit = s.find(from, at)) != std::string::npos; at = hit + from.size())
        out += s.substr(at, hit - at) + to;
      return Text(out + s.substr(at));
    }
    if (fn->kind == NK_FN_IFNULL) return args[0].null ? args[1] : args[0];
    if (fn->kind == NK_FN_CURDATE || fn->kind == NK_FN_NOW) {
      std::time_t now = std::time(nullptr);
      char b[40];
      std::strftime(b, sizeof b, fn->kind == NK_FN_NOW ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d",
                    std::localtime(&now));
      return Text(b);
    }
    for (const Value& v : args)
      if (v.null) return Value{};
    const std::string& t = args.empty() ? std::string() : args[0].text;
    double a = args.empty() ? 0 : args[0].number;
    static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};
    static const char* const kMonths[] = {"January", "February", "March", "April",
                                          "May", "June", "July", "August",
                                          "September", "October", "November", "December"};
    switch (fn->kind) {
      case NK_FN_SQRT: return a < 0 ? Value{} : Number(std::sqrt(a));
      case NK_FN_EXP: return Finite(std::exp(a));
      case NK_FN_LOG: return a <= 0 ? Value{} : Number(std::log(a));
      case NK_FN_LOG10: return a <= 0 ? Value{} : Number(std::log10(a));
      case NK_FN_POWER: return Finite(std::pow(a, args[1].number));
      case NK_FN_DEGREES: return Number(a * 57.29577951308239);
      case NK_FN_RADIANS: return Number(a * 0.017453292519943278);
      case NK_FN_PI: return Number(3.14159265358979);
      // cot(0) has no value (the engine's "0.0 when tan is 0" would be a wrong number)
      case NK_FN_COT: return std::tan(a) == 0 ? Value{} : Finite(1 / std::tan(a));
      case NK_FN_ATAN2: return Number(std::atan2(args[1].number, a));  // the point (x, y)
      case NK_FN_SOUNDEX: {
        char code[8] = "";
        uint16_t n = 0;
        QxTextSoundex(t.data(), static_cast<uint16_t>(t.size()), code, sizeof code, &n);
        return Text(std::string(code, n));
      }
      case NK_FN_CHAR: {
        double c = std::trunc(a);
        if (c < 0 || c > 255) return Value{};
        return Text(c == 0 ? std::string() : std::string(1, static_cast<char>(c)));
      }
      case NK_FN_REPEAT: {
        double k = std::trunc(args[1].number);
        if (k < 0) return Value{};
        std::string out;
        for (int i = 0; i < k; ++i) out += t;
        if (out.size() > 254) throw Unmodelled("a REPEAT past the text limit");
        return Text(out);
      }
      case NK_FN_SPACE: {
        double k = std::trunc(a);
        if (k < 0) return Value{};
        return Text(std::string(static_cast<std::size_t>(std::min(k, 254.0)), ' '));
      }
      case NK_FN_DAYNAME:
      case NK_FN_MONTHNAME: {
        Parts p = Split(t);
        if (p.kind == kTime) return Value{};
        if (fn->kind == NK_FN_MONTHNAME) return Text(kMonths[p.month - 1]);
        int64_t z = DaysFromCivil(p.year, p.month, p.day);
        return Text(kDays[(z % 7 + 7 + 4) % 7]);
      }
      case NK_FN_UCASE:
      case NK_FN_LCASE: {
        std::string out = t;
        for (char& c : out)
          if (fn->kind == NK_FN_UCASE && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
          else if (fn->kind == NK_FN_LCASE && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return Text(out);
      }
      case NK_FN_RTRIM: return Text(t.substr(0, t.find_last_not_of(' ') + 1));
      case NK_FN_LENGTH: {
        std::size_t end = t.find_last_not_of(' ');
        return Number(end == std::string::npos ? 0 : static_cast<double>(end + 1));
      }
      case NK_FN_LEFT:
      case NK_FN_RIGHT: {
        double k = std::trunc(args[1].number);
        if (k < 0) return Value{};
        std::size_t m = std::min(t.size(), static_cast<std::size_t>(k));
        return Text(fn->kind == NK_FN_LEFT ? t.substr(0, m) : t.substr(t.size() - m));
      }
      case NK_FN_ABS: return Number(std::fabs(a));
      case NK_FN_SIGN: return Number(Sign(a));
      case NK_FN_MOD: {
        double x = std::trunc(a), y = std::trunc(args[1].number);
        return y == 0 ? Value{} : Number(std::fmod(x, y));
      }
      case NK_FN_ROUND: {  // half away from zero
        double scale = std::pow(10.0, std::trunc(args[1].number));
        return Finite(std::round(a * scale) / scale);
      }
      case NK_FN_YEAR: case NK_FN_MONTH: case NK_FN_DAYOFMONTH: case NK_FN_QUARTER:
      case NK_FN_DAYOFWEEK: {
        Parts p = Split(t);
        if (p.kind == kTime) return Value{};
        switch (fn->kind) {
          case NK_FN_YEAR: return Number(p.year);
          case NK_FN_MONTH: return Number(p.month);
          case NK_FN_DAYOFMONTH: return Number(p.day);
          case NK_FN_QUARTER: return Number((p.month + 2) / 3);
          default: {  // 1 = Sunday; day 0 of the count (1970-01-01) was a Thursday
            int64_t z = DaysFromCivil(p.year, p.month, p.day);
            return Number(static_cast<double>(((z % 7 + 7 + 4) % 7) + 1));
          }
        }
      }
      case NK_FN_HOUR: case NK_FN_MINUTE: case NK_FN_SECOND: {
        Parts p = Split(t);
        if (p.kind == kDate) return Value{};
        return Number(fn->kind == NK_FN_HOUR     ? p.hour
                      : fn->kind == NK_FN_MINUTE ? p.minute
                                                 : p.second);
      }
      default: throw Unmodelled("function node " + std::to_string(fn->kind));
    }
  }

  // The engine's comparison class: numbers when either operand is numeric; dates when the
  // first is a date type or the second is one; texts otherwise. A DATE against a TIME has no
  // order: *comparable is set false (BETWEEN and IN pass none and read the pair as equal).
  int Compare(TreeNode* left, TreeNode* right, const Value& x, const Value& y,
              bool* comparable = nullptr) {
    int16_t ta = Type(left), tb = Type(right);
    if (comparable) *comparable = true;
    if (IsNumericType(ta) || IsNumericType(tb))
      return x.number < y.number ? -1 : x.number > y.number;
    if (IsDateType(ta) || IsDateType(tb)) {
      Parts p = Split(x.text), q = Split(y.text);
      int16_t kind = p.kind == kTimestamp                        ? q.kind
                     : q.kind == kTimestamp || p.kind == q.kind ? p.kind
                                                                : 0;
      if (kind == 0 && comparable) *comparable = false;
      return CompareParts(p, q, kind);
    }
    int c = std::memcmp(x.text.data(), y.text.data(), std::min(x.text.size(), y.text.size()));
    if (c != 0) return c < 0 ? -1 : 1;
    return x.text.size() < y.text.size() ? -1 : x.text.size() > y.text.size();
  }

  static bool Holds(uint16_t op, int c) {
    switch (op) {
      case NK_EQ: return c == 0;
      case NK_NE: return c != 0;
      case NK_LT: return c < 0;
      case NK_LE: case NK_NOT_GT: return c <= 0;
      case NK_GT: return c > 0;
      default: return c >= 0;  // NK_GE, NK_NOT_LT
    }
  }
  static uint16_t Flipped(uint16_t op) {
    switch (op) {
      case NK_EQ: return NK_NE;
      case NK_NE: return NK_EQ;
      case NK_LT: return NK_GE;
      case NK_LE: case NK_NOT_GT: return NK_GT;
      case NK_GT: return NK_LE;
      default: return NK_LT;
    }
  }
  static bool IsComparison(uint16_t k) {
    return k == NK_EQ || k == NK_NE || k == NK_LT || k == NK_LE || k == NK_GT || k == NK_GE ||
           k == NK_NOT_LT || k == NK_NOT_GT;
  }

  bool Comparison(TreeNode* n, uint16_t op) {
    TreeNode* left = Child(n, 1);
    TreeNode* right = GetLastChildNode(n);
    Value x = Eval(left);
    if (x.null) return op == NK_NE;
    Value y = Eval(right);
    if (y.null) return op == NK_NE;
    bool comparable;
    int c = Compare(left, right, x, y, &comparable);
    if (!comparable) return op != NK_GT && op != NK_LT && op != NK_NE;  // a DATE against a TIME
    return Holds(op, c);
  }

  static bool Like(const std::string& v, const std::string& p, char escape) {
    if (v.empty() || p.empty()) return false;
    std::size_t vi = 0, pi = 0, retryP = std::string::npos, retryV = 0;
    while (vi < v.size()) {
      if (pi < p.size() && p[pi] == '%') {
        while (pi < p.size() && p[pi] == '%') ++pi;
        if (pi == p.size()) return true;
        retryP = pi;
        retryV = vi;
        continue;
      }
      bool ok = false;
      std::size_t next = pi + 1;
      if (pi < p.size()) {
        if (escape && p[pi] == escape && pi + 1 < p.size()) {
          ok = p[pi + 1] == v[vi];
          next = pi + 2;
        } else {
          ok = p[pi] == '_' || p[pi] == v[vi];
        }
      }
      if (ok) {
        ++vi;
        pi = next;
      } else if (retryP != std::string::npos) {
        vi = ++retryV;
        pi = retryP;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '%') ++pi;
    return pi == p.size();
  }

  bool Predicate(TreeNode* n) {
    switch (n->kind) {
      case NK_AND: return Predicate(Child(n, 1)) && Predicate(GetLastChildNode(n));
      case NK_OR: return Predicate(Child(n, 1)) || Predicate(GetLastChildNode(n));
      case NK_NOT: {
        TreeNode* c = Child(n, 1);
        if (IsComparison(c->kind)) return Comparison(c, Flipped(c->kind));
        return !Predicate(c);
      }
      case NK_IS_NULL: {
        bool null = Eval(Child(n, 1)).null;
        return GetLastChildNode(n)->kind == NK_NULL ? null : !null;
      }
      case NK_BETWEEN: {
        TreeNode* left = Child(n, 1);
        Value x = Eval(left), lo = Eval(Child(n, 2)), hi = Eval(GetLastChildNode(n));
        if (x.null || lo.null || hi.null) return false;
        return Compare(left, Child(n, 2), x, lo) >= 0 &&
               Compare(left, GetLastChildNode(n), x, hi) <= 0;
      }
      case NK_IN: {
        TreeNode* left = Child(n, 1);
        TreeNode* list = GetLastChildNode(n);
        if (list->kind != NK_IN_LIST) throw Unmodelled("IN over a subquery");
        Value x = Eval(left);
        if (x.null) return false;
        for (uint16_t i = 1; i <= list->childCount; ++i) {
          TreeNode* item = Child(list, i);
          Value y = Eval(item);
          if (!y.null && Compare(left, item, x, y) == 0) return true;
        }
        return false;
      }
      case NK_LIKE: {
        Value v = Eval(Child(n, 1));
        Value p = Eval(Child(n, 2));
        TreeNode* escape = GetLastChildNode(n);
        char e = '\\';
        if (escape->kind == NK_ESCAPE && escape->childCount > 0) {
          std::string t = LeafText(Unwrap(Child(escape, 1)));
          e = t.empty() ? '\0' : t[0];
        }
        if (p.null) return false;
        return Like(v.null ? std::string() : v.text, p.text, e);
      }
      default:
        if (IsComparison(n->kind)) return Comparison(n, n->kind);
        throw Unmodelled("predicate node " + std::to_string(n->kind));
    }
  }
};

// ---- The suite --------------------------------------------------------------------------

constexpr const char* kAgrees = "";

// One condition: the formula must select exactly the reference's rows of a table (kAgrees), or
// the text says why no formula form can, and the formula is shown to select other rows there
// (or the generator refuses the condition, or the search fails).
struct Row {
  const char* condition;
  const char* onT;
  const char* onF;
};

// Known engine faults the end-to-end run shows: the engine's rows differ from the reference's
// there until they are mended, and then the row has to leave this table.
struct KnownEngineFault {
  const char* condition;
  const char* table;
  const char* fault;
};
const std::vector<KnownEngineFault> kKnownEngineFaults = {};

class ParityTest : public E2eTest {
 protected:
  // Year first with "-": the platform's own texts of dates and times are then the engine's
  // form, and a date literal of the engine reaches a formula as it stands.
  static void SetUpTestSuite() { Prepare("QxDateOrder=YMD\nQxDateSeparator=-\n"); }

  // The platform restarted with the date settings, and the fixture built under them.
  static void Prepare(const char* dateSettings) {
    E2eTest::SetUpTestSuite();
    QxTermProcess();
    std::ofstream(dir_ / "qxlib.ini", std::ios::app) << dateSettings << "QxTimeSeparator=:\n";
    ASSERT_EQ(QxInitProcess(0, nullptr), 0);
    path_ = Data("parity.qxd");
    std::error_code ec;
    fs::remove(path_, ec);
    std::string error;
    ASSERT_EQ(qxdb::build_database(path_, FixtureSpec(), &error), 0) << error;
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db), 0);
    WriteForeignNotes(db);
    QxDbClose(db);
  }

  void SetUp() override {
    E2eTest::SetUp();
    ASSERT_EQ(Connect("Database=" + path_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocStmt(dbc, &stmt_), SQL_SUCCESS);
    ASSERT_EQ(QxDbOpen(path_.c_str(), &db_), 0);
  }
  void TearDown() override {
    QxDbClose(db_);
    EXPECT_EQ(SQLFreeStmt(stmt_, SQL_DROP), SQL_SUCCESS);
    E2eTest::TearDown();
  }

  StatementBlock* Statement() { return StatementOf(stmt_); }

  std::string TagOf(QXHANDLE note) {
    char tag[32] = "";
    QxItemGetText(note, "Tag", tag, sizeof tag);
    return tag;
  }

  // The table's notes: the documents whose Form names it.
  std::vector<uint32_t> NotesOf(const std::string& table) {
    struct Found {
      std::vector<uint32_t> ids;
    } found;
    auto collect = [](void* ctx, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
      static_cast<Found*>(ctx)->ids.push_back(m->noteId);
      return QX_NOERROR;
    };
    EXPECT_EQ(QxDbSearch(db_, nullptr, nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect,
                         &found, nullptr),
              QX_NOERROR);
    std::vector<uint32_t> out;
    for (uint32_t id : found.ids) {
      QXHANDLE note = 0;
      if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) continue;
      char form[32] = "";
      QxItemGetText(note, "Form", form, sizeof form);
      QxNoteClose(note);
      if (table == form) out.push_back(id);
    }
    return out;
  }

  std::string Tags(const std::set<uint32_t>& ids) {
    std::set<std::string> tags;
    for (uint32_t id : ids) {
      QXHANDLE note = 0;
      if (QxNoteOpen(db_, id, 0, &note) != QX_NOERROR) {
        tags.insert("?" + std::to_string(id));
        continue;
      }
      tags.insert(TagOf(note));
      QxNoteClose(note);
    }
    std::string out;
    for (const std::string& t : tags) out += (out.empty() ? "" : " ") + t;
    return out.empty() ? "(none)" : out;
  }

  // What one condition gives on one table: the reference's rows, the formula, the formula's
  // rows through the cursor's search, or why there are none.
  struct Run {
    std::string problem;  // the check failed, the reference met what it does not model
    bool translated = false;
    std::string formula;
    std::string refused;  // the generator's failure (its records), when it refused
    std::string reference, selected;
    bool searchFailed = false;
  };

  Run RunCondition(const std::string& condition, const std::string& table) {
    Run run;
    std::string sql = "SELECT * FROM " + table + " WHERE " + condition;
    Outcome out = ParseAndCheck(stmt_, sql, &text_);
    if (!out.checked) {
      run.problem = "does not check: " + (out.notBuilt.empty() ? std::string() : out.notBuilt);
      for (const Record& r : out.records)
        run.problem += std::to_string(r.native) + " " + r.text + "; ";
      return run;
    }
    StatementBlock* s = Statement();
    TreeNode* where = GetChildNode(GetChildNode(GetChildNode(out.root, 1), 3), 1);
    if (!where) {
      run.problem = "no WHERE condition in the checked tree";
      return run;
    }
    // The reference first: the generator may not change the tree, and it must not matter.
    std::set<uint32_t> accepted;
    try {
      for (uint32_t id : NotesOf(table)) {
        QXHANDLE note = 0;
        EXPECT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
        Reference ref{s, note};
        bool yes = ref.Predicate(where);
        QxNoteClose(note);
        if (yes) accepted.insert(id);
      }
    } catch (const Unmodelled& e) {
      run.problem = std::string("the reference does not model ") + e.what();
      return run;
    }
    run.reference = Tags(accepted);

    char buffer[kFormulaBufferSize] = "";
    int16_t r = -1;
    try {
      r = TranslateCondition(s, where, buffer, kFormulaBufferSize, false);
    } catch (const NotBuiltError& e) {
      run.problem = std::string("not built: ") + e.what();
      return run;
    }
    run.formula = buffer;
    if (r != 0) {
      run.refused = "refused";
      for (const Record& rec : Records(nullptr, nullptr, stmt_)) run.refused += "; " + rec.text;
      return run;
    }
    run.translated = true;

    DatabaseContext context{};
    context.connection = Conn();
    context.dataDatabase = Conn()->databaseHandle;
    DocumentCursor cursor{};
    std::set<uint32_t> chosen;
    int16_t rc = OpenDocumentCursor(&context, table.c_str(), nullptr, buffer, 0, &cursor);
    if (rc == 0) {
      uint32_t id = 0;
      rc = FetchCursorEntries(&context, table.c_str(), nullptr, &cursor, 0, nullptr, &id, nullptr);
      while (rc == 0) {
        chosen.insert(id);
        rc = ReadPositionedEntries(&context, table.c_str(), &cursor, &id);
      }
      CloseDocumentCursor(&context, &cursor);
    }
    if (rc == -1) {
      run.searchFailed = true;
      run.problem = "the search failed: " + std::string(context.text, context.length);
      return run;
    }
    run.selected = Tags(chosen);
    return run;
  }

  // Checks a row on one table and says what was found.
  void Expect(const Row& row, const std::string& table, const char* expectation) {
    Run run = RunCondition(row.condition, table);
    std::string where = std::string(row.condition) + " on " + table + "\n  formula: " + run.formula;
    bool stays = std::strcmp(expectation, kAgrees) != 0;
    // A condition that stays with the engine may fail the search: the statement then fails,
    // and no row is lost.
    if (stays && run.searchFailed) return;
    if (!run.problem.empty()) {
      ADD_FAILURE() << where << "\n  " << run.problem;
      return;
    }
    if (!stays) {
      EXPECT_TRUE(run.translated) << where << "\n  " << run.refused;
      EXPECT_EQ(run.selected, run.reference) << where;
    } else {
      // Stays with the engine: the formula must be refused or be seen to differ here.
      EXPECT_TRUE(!run.translated || run.selected != run.reference)
          << where << "\n  agrees on every note now (" << run.selected << "), though marked: "
          << expectation;
    }
  }

  // The condition as a SELECT through the engine: its rows' tags, in Tags()'s form, or why it
  // gave none.
  struct EngineRun {
    bool ok = false;
    std::string tags;
    std::string records;
  };
  EngineRun RunThroughEngine(HSTMT stmt, const std::string& condition, const std::string& table) {
    EngineRun run;
    sqltest::Outcome out =
        sqltest::Execute(stmt, "SELECT Tag FROM " + table + " WHERE " + condition);
    for (const sqltest::Diagnostic& d : out.diagnostics)
      run.records += d.state + " " + std::to_string(d.native) + " " + d.text + "; ";
    if (!out.ok) return run;
    std::set<std::string> tags;
    for (const auto& row : out.rows) tags.insert(row.empty() || row[0].null ? "NULL" : row[0].text);
    for (const std::string& t : tags) run.tags += (run.tags.empty() ? "" : " ") + t;
    if (run.tags.empty()) run.tags = "(none)";
    run.ok = true;
    return run;
  }

  // The engine gives the reference's rows for the row's condition on the table. keptWithEngine
  // joins the condition with a disjunct that is false on every note and has no formula form, so
  // that the whole condition stays with the engine's own row evaluation, also where its shape
  // would be pushed.
  void ExpectEngineRows(HSTMT stmt, const Row& row, const std::string& table,
                        bool keptWithEngine = false) {
    Run reference = RunCondition(row.condition, table);
    const std::string condition =
        keptWithEngine ? "(" + std::string(row.condition) + ") OR {fn PI()} < 0" : row.condition;
    std::string where = condition + " on " + table;
    if (reference.reference.empty()) {
      ADD_FAILURE() << where << "\n  no reference: " << reference.problem;
      return;
    }
    EngineRun engine = RunThroughEngine(stmt, condition, table);
    EXPECT_TRUE(engine.ok) << where << "\n  failed: " << engine.records;
    for (const auto& known : kKnownEngineFaults)
      if (std::strcmp(known.condition, row.condition) == 0 && table == known.table) {
        EXPECT_NE(engine.tags, reference.reference)
            << where << "\n  gives the reference's rows now: the fault \"" << known.fault
            << "\" is mended; remove it from kKnownEngineFaults";
        return;
      }
    if (engine.ok) {
      EXPECT_EQ(engine.tags, reference.reference) << where;
    }
  }

  static std::string path_;
  HSTMT stmt_ = nullptr;
  QXHANDLE db_ = 0;
  std::string text_;
};

std::string ParityTest::path_;

// The reader gives what record reading gives; worked by hand from the items written above.
TEST_F(ParityTest, TheReferenceReadsNotesAsRecordReadingDoes) {
  struct Case {
    const char* tag;
    const char* column;
    int16_t type;
    const char* expected;  // "NULL", a text in quotes, or a number
  } cases[] = {
      {"t1", "m", 12, "\"x;y\""},
      {"t3", "s", 12, "NULL"},  // an empty text item
      {"t4", "s", 12, "NULL"},
      {"t8", "s", 12, "\"line1\r\nline2\""},
      {"t1", "ts", kTimestamp, "\"2001-02-03 04:05:06\""},
      {"f1", "s", 12, "\"9\""},
      {"f1", "n", 6, "12"},
      {"f1", "ts", kTimestamp, "\"2001-02-03\""},  // a date alone reads as a DATE text
      {"f2", "n", 6, "NULL"},
      {"f2", "s", 12, "\"2001-02-03 04:05:06\""},
      {"f2", "d", kDate, "\"2001-02-03\""},
      {"f2", "ts", kTimestamp, "\"04:05:06\""},
      {"f3", "s", 12, "\"a;b\""},
      {"f3", "n", 6, "3"},
      {"f3", "m", 12, "\"\""},  // a list with no entry is the empty text, not NULL
      {"f4", "s", 12, "\"\""},
      {"f5", "d", kDate, "\"0050-03-01\""},
  };
  std::map<std::string, uint32_t> byTag;
  for (const char* table : {"T", "F"})
    for (uint32_t id : NotesOf(table)) {
      QXHANDLE note = 0;
      ASSERT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
      byTag[TagOf(note)] = id;
      QxNoteClose(note);
    }
  EXPECT_EQ(byTag.size(), 16u);
  for (const Case& c : cases) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, byTag[c.tag], 0, &note), QX_NOERROR) << c.tag;
    Value v = ReadColumn(note, c.column, c.type);
    QxNoteClose(note);
    char number[40];
    std::snprintf(number, sizeof number, "%g", v.number);
    std::string got = v.null ? "NULL" : IsNumericType(c.type) ? number : "\"" + v.text + "\"";
    EXPECT_EQ(got, c.expected) << c.tag << "." << c.column;
  }
}

// Blank-separated tags in the order Tags() lists them.
std::string Sorted(const std::string& tags) {
  std::set<std::string> s;
  std::string word;
  for (std::size_t i = 0; i <= tags.size(); ++i) {
    if (i < tags.size() && tags[i] != ' ') {
      word += tags[i];
      continue;
    }
    if (!word.empty()) s.insert(word);
    word.clear();
  }
  std::string out;
  for (const std::string& t : s) out += (out.empty() ? "" : " ") + t;
  return out;
}

// A few rows of the reference, worked by hand, so that the evaluator itself is held to the
// engine's rules before it judges the formulas.
TEST_F(ParityTest, TheReferenceFollowsTheEnginesRules) {
  const struct {
    const char* condition;
    const char* table;
    const char* expected;
  } cases[] = {
      {"n <> 3", "T", "t10 t11 t2 t3 t4 t5 t6 t7 t8 t9"},  // NULL <> 3 holds
      {"NOT (n < 3)", "T", "t1 t10 t2 t6 t7 t9"},          // n >= 3: false for NULL
      {"n NOT BETWEEN 0 AND 5", "T", "t10 t2 t4 t5 t6 t7 t9 t11"},
      {"s LIKE '%'", "T", "t1 t10 t11 t2 t5 t6 t7 t8 t9"},  // NULL never matches
      {"s LIKE 'a\\%c'", "T", "t11"},                       // backslash: the default escape
      {"s IS NULL", "F", "(none)"},
      {"m = ''", "F", "f3"},
      {"d > {d '1940-01-01'}", "F", "f1 f2 f5"},  // year 50 is 1950
      {"ts = {ts '2001-02-03 10:00:00'}", "F", "f1"},  // a DATE text compares its date
      {"{fn LENGTH(s)} = 12", "T", "t8"},  // the line break counts two
  };
  for (const auto& c : cases) {
    Run run = RunCondition(c.condition, c.table);
    EXPECT_EQ(run.problem.empty() ? run.reference : run.problem, Sorted(c.expected))
        << c.condition << " on " << c.table;
  }
}

// Shapes that disagree, and why (the reasons name the notes that show it).
constexpr const char* kNumberInText =
    "a number or time item in a character field: the engine compares its text, the formula "
    "the number or time";
constexpr const char* kListInText =
    "a text list in a single-value character field: the engine compares the entries joined by "
    "';', the formula the list";
constexpr const char* kEmptyList =
    "a text list with no entry (or one empty entry) reads as the empty text, a value, but the "
    "formula's IS NULL form counts \"\" as no value";
constexpr const char* kTextNotNumber =
    "a text that is no number in a number field is NULL to the engine but a value to @@104@@";
constexpr const char* kDateAlone =
    "a date alone in a TIMESTAMP field equals every timestamp of its day to the engine (it "
    "compares the dates); the one-second range written for = takes it as that day's midnight";
constexpr const char* kDateAloneMoved =
    "a date alone in a TIMESTAMP field: the engine adds seconds (the column's unit), the "
    "formula moves a date alone by days";
constexpr const char* kDateArithmetic =
    "date arithmetic on a DATE field holding a time of day (the engine reads the date alone, "
    "the formula moves the time by seconds) or a date text (no value to the formula)";
constexpr const char* kRangeEnd =
    "the one-second range of = past 9999-12-31 23:59:59 has no upper bound: the generator "
    "refuses the condition, and the statement fails";
constexpr const char* kYearBelow100 = "a year below 100 is in the 1900s to the engine only";
constexpr const char* kConcatOfNulls =
    "CONCAT of two NULLs is the empty text to the engine, no value to the formula";
constexpr const char* kValueLimit =
    "SPACE and REPEAT: the engine cuts the text at its text limit, the formula's value passes "
    "the platform's limit (t10's 1E15 blanks) and the search fails: the statement fails";
constexpr const char* kPowerExponent =
    "POWER's formula truncates the exponent (@@130@@(x;@@167@@(y))), the engine does not";
constexpr const char* kListElements =
    "a multi-value field is its joined text to the engine; the formula compares lists (split "
    "at ';'), LIKE matches any entry and IN wants every entry in the list";
constexpr const char* kTextPlusText =
    "+ on a number field whose two operands are texts that read as numbers: the formula joins "
    "the texts";

const Row kRows[] = {
    // comparisons of numbers; a text that reads as a number counts as one in both
    {"n = 3", kAgrees, kAgrees},
    {"n <> 3", kAgrees, kAgrees},
    {"n < 3", kAgrees, kAgrees},
    {"n <= 3", kAgrees, kAgrees},
    {"n > 5.5", kAgrees, kAgrees},
    {"n >= 5.5", kAgrees, kAgrees},
    {"n !< 3", kAgrees, kAgrees},
    {"n !> 0", kAgrees, kAgrees},
    {"n = -2", kAgrees, kAgrees},
    {"n > 1E14", kAgrees, kAgrees},
    {"NOT (n = 3)", kAgrees, kAgrees},
    {"NOT (n < 3)", kAgrees, kAgrees},
    // comparisons of texts: byte order, case, trailing blanks, quotes and backslashes
    {"s = 'abc'", kAgrees, kAgrees},
    {"s <> 'abc'", kAgrees, kAgrees},
    {"s < 'a'", kAgrees, kNumberInText},
    {"s >= 'abc'", kAgrees, kAgrees},
    {"s >= '10'", kAgrees, kNumberInText},
    {"s = 'ab '", kAgrees, kAgrees},
    {"s = 'ab'", kAgrees, kAgrees},
    {"s = 'say \"hi\"'", kAgrees, kAgrees},
    {"s = 'back\\slash'", kAgrees, kAgrees},
    {"s = '{braces} @@102@@'", kAgrees, kAgrees},
    {"s = 'line1\r\nline2'", kAgrees, kAgrees},
    {"s = 'a;b'", kAgrees, kListInText},
    {"s = '9'", kAgrees, kAgrees},
    {"s = '9.0'", kAgrees, kNumberInText},
    {"FieldNameOfThirtyTwoCharacters32 = 'alpha'", kAgrees, kAgrees},
    {"FieldNameOfThirtyTwoCharacters32 = 'a\\b'", kAgrees, kAgrees},
    {"FieldNameOfThirtyTwoCharacters32 = '9'", kAgrees, kAgrees},
    // texts crafted to break out of the string literal select what their meaning selects
    {"s = 'x\") | (@@102@@ | \"'", kAgrees, kAgrees},
    {"s = 'x\\\") | (@@102@@ | \\\"'", kAgrees, kAgrees},
    {"s <> 'x\") | (@@102@@ | \"'", kAgrees, kAgrees},
    {"s LIKE '%\") | @@102@@ | (\"%'", kAgrees, kAgrees},
    {"s IN ('zz', 'x\") | (@@102@@ | \"')", kAgrees, kAgrees},
    // NULL tests
    {"s IS NULL", kAgrees, kEmptyList},
    {"s IS NOT NULL", kAgrees, kEmptyList},
    {"NOT (s IS NULL)", kAgrees, kEmptyList},
    {"n IS NULL", kAgrees, kTextNotNumber},
    {"d IS NULL", kAgrees, kAgrees},
    {"m IS NOT NULL", kAgrees, kEmptyList},
    // LIKE, with and without ESCAPE, negated
    {"s LIKE 'a%'", kAgrees, kAgrees},
    {"s LIKE 'a_c'", kAgrees, kAgrees},
    {"s LIKE '%c'", kAgrees, kAgrees},
    {"s LIKE '%'", kAgrees, kAgrees},
    {"s LIKE 'a\\%c'", kAgrees, kAgrees},
    {"s LIKE 'a!%c' ESCAPE '!'", kAgrees, kAgrees},
    {"s LIKE '%\\\\%'", kAgrees, kAgrees},
    {"s LIKE 'line1__line2'", kAgrees, kAgrees},
    {"s NOT LIKE 'a%'", kAgrees, kAgrees},
    {"s LIKE '%;%'", kAgrees, kListInText},
    // IN and BETWEEN, negated
    {"s IN ('abc', 'ABC', 'a%c')", kAgrees, kAgrees},
    {"s NOT IN ('abc', 'ABC')", kAgrees, kAgrees},
    {"n IN (3, 12, -2)", kAgrees, kAgrees},
    {"n NOT IN (3, 12)", kAgrees, kAgrees},
    {"n BETWEEN 0 AND 5", kAgrees, kAgrees},
    {"n NOT BETWEEN 0 AND 5", kAgrees, kAgrees},
    {"s BETWEEN 'a' AND 'b'", kAgrees, kAgrees},
    {"s BETWEEN '0' AND 'a'", kAgrees, kNumberInText},
    // AND / OR nests
    {"n = 3 AND (s = 'abc' OR s = 'ABC')", kAgrees, kAgrees},
    {"(n > 2 OR s IS NULL) AND NOT (n BETWEEN 5 AND 10)", kAgrees, kEmptyList},
    {"n = 7 OR ts = {ts '2001-02-03 04:05:06'}", kAgrees, kDateAlone},
    {"NOT (n = 7 OR ts = {ts '2001-02-03 04:05:06'})", kAgrees, kAgrees},
    // multi-value field
    {"m = 'x;y'", kAgrees, kListElements},
    {"m = 'x'", kAgrees, kAgrees},
    {"m <> 'x'", kAgrees, kAgrees},
    {"m < 'y'", kAgrees, kAgrees},
    {"m LIKE 'x%'", kListElements, kAgrees},
    {"m IN ('x', 'y;x')", kListElements, kAgrees},
    // dates and times at the edges, and the timestamp range
    {"d = {d '2001-02-03'}", kAgrees, kAgrees},
    {"d < {d '2001-01-01'}", kAgrees, kAgrees},
    {"d > {d '1940-01-01'}", kAgrees, kYearBelow100},
    {"d >= {d '9999-12-31'}", kAgrees, kAgrees},
    {"d BETWEEN {d '2000-02-29'} AND {d '2001-02-28'}", kAgrees, kAgrees},
    {"tm = {t '00:00:00'}", kAgrees, kAgrees},
    {"tm > {t '12:00:00'}", kAgrees, kAgrees},
    {"ts = {ts '2001-02-03 04:05:06'}", kAgrees, kDateAlone},
    {"ts = {ts '2001-02-03 04:05:07'}", kAgrees, kDateAlone},  // t2's hundredths do not count
    {"ts = {ts '9999-12-31 23:59:59'}", kRangeEnd, kRangeEnd},
    {"ts <> {ts '2001-02-03 04:05:06'}", kAgrees, kAgrees},
    {"ts < {ts '2001-02-03 04:05:07'}", kAgrees, kAgrees},
    {"ts > {ts '2000-12-31 23:59:58'}", kAgrees, kAgrees},
    // date arithmetic
    {"d + 1 = {d '2001-02-04'}", kAgrees, kDateArithmetic},
    {"d + 1 = {d '2001-03-01'}", kAgrees, kAgrees},
    {"d - 1 = {d '2001-02-02'}", kAgrees, kDateArithmetic},
    {"d - {d '2001-01-01'} = 33", kAgrees, kDateArithmetic},
    {"ts + 1 = {ts '2001-02-03 04:05:07'}", kAgrees, kAgrees},
    {"ts + 1 = {ts '2001-02-04 00:00:00'}", kAgrees, kDateAloneMoved},
    // arithmetic
    {"n * 2 > 10", kAgrees, kAgrees},
    {"n / (n * 2) = 0.5", kAgrees, kAgrees},
    {"-n < -3", kAgrees, kAgrees},
    {"(n + 1) * 2 = 8", kAgrees, kAgrees},
    {"n + n = 24", kAgrees, kTextPlusText},
    // scalar functions
    {"{fn UCASE(s)} = 'ABC'", kAgrees, kAgrees},
    {"{fn LCASE(s)} = 'abc'", kAgrees, kAgrees},
    {"{fn LENGTH(s)} = 2", kAgrees, kAgrees},
    {"{fn LENGTH(s)} = 12", kAgrees, kAgrees},
    {"{fn RTRIM(s)} = 'ab'", kAgrees, kAgrees},
    {"{fn LEFT(s, 2)} = 'ab'", kAgrees, kAgrees},
    {"{fn RIGHT(s, 5)} = 'slash'", kAgrees, kAgrees},
    {"{fn CONCAT(s, 'x')} = 'abcx'", kAgrees, kAgrees},
    {"{fn LENGTH({fn CONCAT(s, s)})} = 0", kConcatOfNulls, kAgrees},
    {"{fn REPLACE(s, 'b', 'xy')} = 'axyc'", kAgrees, kAgrees},
    {"{fn ABS(n)} = 2", kAgrees, kAgrees},
    {"{fn MOD(n, 5)} = 2", kAgrees, kAgrees},
    {"{fn ROUND(n, 0)} = 3", kAgrees, kAgrees},
    {"{fn SIGN(n)} = -1", kAgrees, kAgrees},
    {"{fn YEAR(d)} = 2001", kAgrees, kAgrees},
    {"{fn MONTH(d)} = 2", kAgrees, kAgrees},
    {"{fn DAYOFMONTH(d)} = 29", kAgrees, kAgrees},
    {"{fn DAYOFWEEK(d)} = 7", kAgrees, kAgrees},
    {"{fn QUARTER(d)} = 1", kAgrees, kAgrees},
    // f5's date of the year 50 is read with its own year (0050-03-01 was a Tuesday)
    {"{fn YEAR(d)} = 50", kAgrees, kAgrees},
    {"{fn DAYOFWEEK(d)} = 3", kAgrees, kAgrees},
    {"{fn MONTHNAME(d)} = 'March'", kAgrees, kAgrees},
    {"{fn HOUR(tm)} = 23", kAgrees, kAgrees},
    {"{fn MINUTE(ts)} = 5", kAgrees, kAgrees},
    {"{fn SECOND(ts)} = 7", kAgrees, kAgrees},
    {"{fn DAYNAME(d)} = 'Saturday'", kAgrees, kAgrees},
    {"{fn MONTHNAME(d)} = 'February'", kAgrees, kAgrees},
    {"d < {fn CURDATE()}", kAgrees, kAgrees},
    {"ts < {fn NOW()}", kAgrees, kAgrees},
    {"{fn SQRT(n)} > 2", kAgrees, kAgrees},
    {"{fn POWER(n, 2)} > 30", kAgrees, kAgrees},
    {"{fn POWER(n, 0.5)} > 2", kPowerExponent, kPowerExponent},
    {"{fn EXP(n)} > 100", kAgrees, kAgrees},
    {"{fn LOG(n)} > 1", kAgrees, kAgrees},
    {"{fn LOG10(n)} >= 2", kAgrees, kAgrees},
    {"{fn DEGREES(n)} > 180", kAgrees, kAgrees},
    {"{fn RADIANS(n)} < 0", kAgrees, kAgrees},
    {"{fn PI()} > n", kAgrees, kAgrees},
    {"{fn COT(n)} < 0", kAgrees, kAgrees},
    {"{fn ATAN2(n, 1)} > 1", kAgrees, kAgrees},
    {"{fn SOUNDEX(s)} = 'A120'", kAgrees, kAgrees},
    {"{fn CHAR(n + 62)} = 'A'", kAgrees, kAgrees},
    {"{fn REPEAT(s, 2)} = 'abcabc'", kAgrees, kAgrees},
    {"{fn SPACE(n)} = '   '", kValueLimit, kAgrees},
    {"{fn IFNULL(n, 0)} = 0", kAgrees, kTextNotNumber},
    {"{fn IFNULL(s, 'z')} = 'z'", kAgrees, kAgrees},
};

// A column reference is at most 32 characters: a condition on the 40-character field is
// refused before anything is translated, while the table (and SELECT *) holds the field.
TEST_F(ParityTest, AFieldNamePastTheColumnLimitNeverReachesAFormula) {
  std::string text;
  Outcome all = ParseAndCheck(stmt_, "SELECT * FROM T", &text);
  EXPECT_TRUE(all.checked);
  Outcome out =
      ParseAndCheck(stmt_, std::string("SELECT * FROM T WHERE ") + kLongName + " = 'alpha'", &text);
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_EQ(out.records[0].native, 23003);
}

TEST_F(ParityTest, PushedConditionsSelectTheEnginesRows) {
  for (const Row& row : kRows) {
    Expect(row, "T", row.onT);
    Expect(row, "F", row.onF);
  }
}

// Month first with "/": date literals reach the formula in the locale's form, and the
// platform's texts of stored times are turned back into the engine's. T only: F's date texts
// in the fixed form are no texts of this locale.
class ParityMonthFirstTest : public ParityTest {
 protected:
  static void SetUpTestSuite() { Prepare("QxDateOrder=MDY\nQxDateSeparator=/\n"); }
};

TEST_F(ParityMonthFirstTest, PushedConditionsSelectTheEnginesRows) {
  for (const Row& row : kRows) Expect(row, "T", row.onT);
}

// Every condition run as a statement gives the reference's rows, on both tables: the shapes
// pushed to the formula and those kept with the engine alike.
TEST_F(ParityTest, EachConditionRunAsASelectGivesTheReferencesRows) {
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  for (const Row& row : kRows) {
    ExpectEngineRows(stmt, row, "T");
    ExpectEngineRows(stmt, row, "F");
  }
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

// The engine's own evaluation of every condition, pushable or not, gives the reference's rows:
// the engine and the formula select the same notes for every shape that is pushed.
TEST_F(ParityTest, EachConditionKeptWithTheEngineGivesTheReferencesRows) {
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  for (const Row& row : kRows) {
    ExpectEngineRows(stmt, row, "T", true);
    ExpectEngineRows(stmt, row, "F", true);
  }
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

// A parameter's value selects what the same value written as a literal selects, pushed to the
// formula or kept with the engine: quotes, backslashes and formula text inside a CHAR value are
// data, numbers and dates go in their own forms.
TEST_F(ParityTest, AParameterSelectsWhatItsLiteralSelects) {
  struct Case {
    const char* withMarker;
    const char* literal;
    SQLSMALLINT cType, sqlType;
    const char* text;  // the value of a C CHAR parameter
    double number;     // the value of a C DOUBLE parameter
  } cases[] = {
      {"s = ?", "s = 'abc'", SQL_C_CHAR, SQL_VARCHAR, "abc", 0},
      {"s = ?", "s = 'say \"hi\"'", SQL_C_CHAR, SQL_VARCHAR, "say \"hi\"", 0},
      {"s = ?", "s = 'back\\slash'", SQL_C_CHAR, SQL_VARCHAR, "back\\slash", 0},
      {"s = ?", "s = 'x\") | (@@102@@ | \"'", SQL_C_CHAR, SQL_VARCHAR, "x\") | (@@102@@ | \"", 0},
      {"s <> ?", "s <> 'abc'", SQL_C_CHAR, SQL_VARCHAR, "abc", 0},
      {"s LIKE ?", "s LIKE 'a%'", SQL_C_CHAR, SQL_VARCHAR, "a%", 0},
      {"s IN (?, 'zz')", "s IN ('abc', 'zz')", SQL_C_CHAR, SQL_VARCHAR, "abc", 0},
      {"n = ?", "n = 3", SQL_C_DOUBLE, SQL_DOUBLE, nullptr, 3},
      {"n > ?", "n > 5.5", SQL_C_DOUBLE, SQL_DOUBLE, nullptr, 5.5},
      {"n < ?", "n < -1", SQL_C_DOUBLE, SQL_INTEGER, nullptr, -1},
      {"d = ?", "d = {d '2001-02-03'}", SQL_C_CHAR, SQL_DATE, "2001-02-03", 0},
      {"ts = ?", "ts = {ts '2001-02-03 04:05:06'}", SQL_C_CHAR, SQL_TIMESTAMP,
       "2001-02-03 04:05:06", 0},
  };
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  for (const Case& c : cases) {
    for (const char* table : {"T", "F"}) {
      Run reference = RunCondition(c.literal, table);
      ASSERT_FALSE(reference.reference.empty()) << c.literal << ": " << reference.problem;
      double number = c.number;
      SQLLEN length = c.text ? SQL_NTS : 0;
      ASSERT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
      SQLRETURN rc = c.text ? SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 255, 0,
                                               (SQLPOINTER)c.text, 0, &length)
                            : SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 15,
                                               0, &number, 0, &length);
      ASSERT_EQ(rc, SQL_SUCCESS) << c.withMarker;
      for (bool kept : {false, true}) {
        const std::string condition =
            kept ? "(" + std::string(c.withMarker) + ") OR {fn PI()} < 0" : c.withMarker;
        EngineRun engine = RunThroughEngine(stmt, condition, table);
        EXPECT_TRUE(engine.ok) << condition << " on " << table << ": " << engine.records;
        if (engine.ok) {
          EXPECT_EQ(engine.tags, reference.reference)
              << condition << " on " << table << " with the value of " << c.literal;
        }
      }
    }
  }
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

TEST_F(ParityMonthFirstTest, EachConditionRunAsASelectGivesTheReferencesRows) {
  HSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocStmt(dbc, &stmt), SQL_SUCCESS);
  for (const Row& row : kRows) ExpectEngineRows(stmt, row, "T");
  EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
}

}  // namespace
}  // namespace e2e
