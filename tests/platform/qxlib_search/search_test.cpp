// Searches by formula: the conditions the engine pushes down, inside the selection it wraps
// them in, run over the orders fixture; what the callback is given and how it ends a search;
// modified-since searches; and formulas that are not whole.
#include "tests/platform/qxlib_search/search_fixture.h"

namespace searchtest {
namespace {

struct Found {
  std::vector<uint32_t> ids;
  std::vector<QXMATCHRECORD> records;
};

QXSTATUS collect(void* ctx, const QXMATCHRECORD* m, const void*) {
  auto* f = static_cast<Found*>(ctx);
  f->ids.push_back(m->noteId);
  f->records.push_back(*m);
  return QX_NOERROR;
}

// A compiled formula's bytes, or an empty string (and the status) when it does not compile.
std::string compile(const std::string& text, QXSTATUS* status = nullptr) {
  QXHANDLE h = 0;
  uint16_t length = 0;
  QXSTATUS s = QxFormulaCompile(nullptr, 0, text.data(), static_cast<uint16_t>(text.size()), &h,
                                &length, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status) *status = s;
  if (s != QX_NOERROR) return std::string();
  std::string block(static_cast<const char*>(QxMemLock(h)), length);
  QxMemUnlock(h);
  QxMemFree(h);
  return block;
}

// Backslashes, then double quotes, each preceded by a backslash: how a table name is put
// between quotes in a selection.
std::string escape_quotes(const std::string& t) {
  std::string out;
  for (char c : t) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string selection(const std::string& table, const std::string& condition = "") {
  std::string t = escape_quotes(table);
  std::string s = "@@SELECT@@ Form = \"" + t + "\"|$Title = \"" + t + "\"";
  return condition.empty() ? s : "(" + s + ") & (" + condition + ")";
}

class FormulaSearch : public SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    build(kOrders);
  }

  // The keys of what the formula selects, or the failure.
  std::string search(const std::string& formula, uint16_t mask = QX_NOTE_CLASS_DOCUMENT,
                     const QXTIME* since = nullptr, QXTIME* until = nullptr) {
    QXSTATUS compiled = 0;
    std::string block = compile(formula, &compiled);
    if (compiled) return "compile " + hex_status(compiled);
    Found f;
    QXSTATUS s = QxDbSearch(db_, block.data(), nullptr, 0, mask, since, collect, &f, until);
    if (s) return hex_status(s);
    return keys_of(f.ids);
  }
};

TEST_F(FormulaSearch, PushedDownConditionsSelectTheirDocuments) {
  struct Case {
    std::string condition;
    const char* expected;
  } cases[] = {
      // Comparisons; texts compare byte for byte, so case counts.
      {"Amount = 10", "o1"},
      {"Amount > 0", "o1 o2"},
      {"Amount >= 25.5", "o2"},
      {"Amount < -1", "o3"},
      {"Amount != 10", "o2 o3 o4"},
      {R"(Customer = "Ann Lee")", "o1"},
      {R"(Customer != "Ann Lee")", "o2 o3 o4"},
      {R"(Customer = "C\\D \"q\"")", "o4"},
      {R"(Customer < "B")", "o1"},
      // BETWEEN, and under NOT.
      {"(Amount >= 0 & Amount <= 10)", "o1 o4"},
      {"! (Amount >= 0 & Amount <= 10)", "o2 o3"},
      // IS NULL and IS NOT NULL: an empty item and a missing one are both no value, which
      // equals nothing, not even the empty text.
      {R"(! (@@104@@( Note) & Note != ""))", "o2 o3"},
      {R"((@@104@@( Note) & Note != ""))", "o1 o4"},
      {R"(Note = "")", ""},
      {R"(Note != "")", "o1 o2 o3 o4"},
      {"Missing = 1", ""},
      // IN lists: of texts by membership, of numbers as a chain of equalities.
      {R"(@@118@@( Customer;"Ann Lee":"Bob Stone"))", "o1 o2"},
      {R"(! @@118@@( Customer;"Ann Lee":"Bob Stone"))", "o3 o4"},
      {"(Amount = 10 | Amount = 0)", "o1 o4"},
      // LIKE with the SQL wildcards, an escape character, and under NOT.
      {R"(@@198@@(Customer;"A%"))", "o1"},
      {R"(@@198@@(Customer;"%ee"))", "o1 o3"},
      {R"(@@198@@(Customer;"_ob%"))", "o2"},
      {R"(@@198@@(Note;"really_"))", "o4"},
      {R"(@@198@@(Customer;"C\\\\D%";"\\"))", "o4"},
      {R"(! @@198@@(Customer;"A%"))", "o2 o3 o4"},
      // Dates in brackets; a timestamp equality as its one-second range.
      {"Placed = [2001-02-03]", "o1"},
      {"Placed < [2001-03-01]", "o1"},
      {"Placed >= [2001-03-01]", "o2 o3"},
      {"Stamp >= [2001-02-03 04:05:06] & Stamp < [2001-02-03 04:05:07]", "o1"},
      {"Stamp > [2001-02-03 04:05:06]", "o2"},
      // Arithmetic, a difference of dates in days, unary minus, a function token.
      {"(Amount+5) > 14", "o1 o2"},
      {"Amount*2 = 51", "o2"},
      {"(Placed-[2001-02-01])/86400 = 2", "o1"},
      {"-Amount = 4", "o3"},
      {R"(@@98@@(Customer) = "ANN LEE")", "o1 o3"},
      {R"((Amount > 0 & (Customer = "Bob Stone" | Amount = 10)))", "o1 o2"},
      // Multi-value items: a list compares as a whole, a number list by its first entry.
      {R"(Tags = "red":"green")", "o1"},
      {R"(Tags = "blue")", "o2"},
      {R"(@@118@@( Tags;"red":"green":"blue"))", "o1 o2"},
      {"Scores = 3", "o2"},
      {"Scores > 1", "o2"},
      // A line break that came in as CR LF stands as a NUL byte.
      {std::string("Amount\0= 10", 11), "o1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(search(selection("Order", c.condition)), c.expected) << c.condition;
}

TEST_F(FormulaSearch, SelectionOfATableAndTheClassMask) {
  EXPECT_EQ(search(selection("Order")), "o1 o2 o3 o4");
  EXPECT_EQ(search(selection("Reply")), "r1");  // responses are documents too
  EXPECT_EQ(search(selection("Reply", R"(Customer = "Ann Lee")")), "r1");
  EXPECT_EQ(search(selection("Nothing")), "");
  EXPECT_EQ(search("SELECT @All"), "o1 o2 o3 o4 r1 x1");
  EXPECT_EQ(search("@@102@@"), "o1 o2 o3 o4 r1 x1");  // without the SELECT keyword

  // Design notes only when the class mask asks for them.
  Found forms;
  std::string all = compile("SELECT @All");
  ASSERT_EQ(QxDbSearch(db_, all.data(), nullptr, 0, QX_NOTE_CLASS_FORM, nullptr, collect, &forms,
                       nullptr),
            QX_NOERROR);
  ASSERT_EQ(forms.records.size(), 3u);
  for (const QXMATCHRECORD& m : forms.records) EXPECT_EQ(m.noteClass, QX_NOTE_CLASS_FORM);

  // Table names with a double quote or a backslash, escaped in the selection.
  uint32_t quoted = add_document("q1", "x"), slashed = add_document("s1", "x");
  for (auto [id, form] : {std::pair<uint32_t, const char*>{quoted, "Say \"Hi\""},
                          std::pair<uint32_t, const char*>{slashed, "C:\\Temp"}}) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemSetText(note, "Form", form, QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  EXPECT_EQ(search(selection("Say \"Hi\"")), "q1");
  EXPECT_EQ(search(selection("C:\\Temp")), "s1");
  EXPECT_EQ(search(selection("Say \"Hi\"", R"(Customer = "x")")), "q1");
}

TEST_F(FormulaSearch, MatchRecordsAndCallbacks) {
  std::string block = compile(selection("Order", "Amount > 0"));
  Found f;
  ASSERT_EQ(QxDbSearch(db_, block.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, collect, &f,
                       nullptr),
            QX_NOERROR);
  ASSERT_EQ(f.records.size(), 2u);
  for (const QXMATCHRECORD& m : f.records) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&m);
    uint32_t id;
    std::memcpy(&id, bytes + 16, 4);
    EXPECT_EQ(bytes[50] & 1, 1);
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &note), QX_NOERROR);
    QXNOTEIDENTITY identity{};
    ASSERT_EQ(QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
    QxNoteClose(note);
    EXPECT_EQ(std::memcmp(&identity.unid, &m.unid, sizeof m.unid), 0);
  }
  EXPECT_LT(f.records[0].noteId, f.records[1].noteId);

  // A nonzero answer ends the search and becomes its status.
  struct Stop {
    int calls = 0;
  } stop;
  auto stop_at_second = [](void* ctx, const QXMATCHRECORD*, const void*) -> QXSTATUS {
    return ++static_cast<Stop*>(ctx)->calls == 2 ? QXERR_NO_MEMORY : QX_NOERROR;
  };
  std::string all = compile("SELECT @All");
  EXPECT_EQ(QxDbSearch(db_, all.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                       stop_at_second, &stop, nullptr),
            QXERR_NO_MEMORY);
  EXPECT_EQ(stop.calls, 2);

  // No lock is held during a callback: it may read and write the database.
  struct Writer {
    QXHANDLE db;
    int saved = 0;
  } writer{db_};
  auto touch = [](void* ctx, const QXMATCHRECORD* m, const void*) -> QXSTATUS {
    auto* w = static_cast<Writer*>(ctx);
    QXHANDLE note = 0;
    if (QXSTATUS s = QxNoteOpen(w->db, m->noteId, 0, &note)) return s;
    QXSTATUS s = QxItemSetText(note, "Seen", "yes", QX_TEXT_TO_TERMINATOR);
    if (!s) s = QxNoteUpdate(note, 0);
    QxNoteClose(note);
    w->saved += s == QX_NOERROR;
    return s;
  };
  ASSERT_EQ(QxDbSearch(db_, block.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr, touch,
                       &writer, nullptr),
            QX_NOERROR);
  EXPECT_EQ(writer.saved, 2);
  EXPECT_EQ(search(R"(Seen = "yes")"), "o1 o2");
}

TEST_F(FormulaSearch, ANoteTheFormulaCannotBeEvaluatedOnFailsTheSearch) {
  // Repeating o2's customer 12750 times passes the longest text a value may hold; o1's 5000
  // times does not.
  const std::string repeated = "@@166@@(@@100@@(Customer;Amount*500))";
  QXSTATUS compiled = 0;
  std::string block = compile(repeated, &compiled);
  ASSERT_EQ(compiled, QX_NOERROR);
  QXHANDLE compute = 0, note = 0, result = 0;
  ASSERT_EQ(QxComputeStart(0, block.data(), &compute), QX_NOERROR);
  ASSERT_EQ(QxNoteOpen(db_, id_of("o2"), 0, &note), QX_NOERROR);
  EXPECT_EQ(masked(QxComputeEvaluate(compute, note, &result, nullptr, nullptr, nullptr, nullptr)),
            QXERR_FORMULA_VALUE_TOO_LARGE);
  QxNoteClose(note);
  QxComputeStop(compute);
  // Leaving o2 out would answer with fewer notes than the formula selects: the search fails
  // before it reports any note. Without o2 it answers as usual.
  EXPECT_EQ(search(selection("Order", repeated + " > 0")),
            hex_status(QXERR_FORMULA_VALUE_TOO_LARGE));
  EXPECT_EQ(search(selection("Order", "Amount != 25.5 & " + repeated + " > 0")), "o1");
}

TEST_F(FormulaSearch, ModifiedSinceATime) {
  QXTIME until{};
  EXPECT_EQ(search("SELECT @All", QX_NOTE_CLASS_DOCUMENT, nullptr, &until), "o1 o2 o3 o4 r1 x1");
  // Changes after the search are found from its until time on, and only they.
  set_customer(id_of("o2"), "Bob Stone");
  add_document("n1", "Ann Lee");
  EXPECT_EQ(search("SELECT @All", QX_NOTE_CLASS_DOCUMENT, &until), "n1 o2");
  EXPECT_EQ(search(R"(SELECT Customer = "Ann Lee")", QX_NOTE_CLASS_DOCUMENT, &until), "n1");
  // A note's own modification time is "at or after" it.
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db_, id_of("o4"), 0, &note), QX_NOERROR);
  QXTIME modified{};
  ASSERT_EQ(QxNoteGetInfo(note, QX_NOTE_INFO_MODIFIED, &modified), QX_NOERROR);
  QxNoteClose(note);
  EXPECT_EQ(search("SELECT @All", QX_NOTE_CLASS_DOCUMENT, &modified), "n1 o2 o4 r1 x1");
}

TEST_F(FormulaSearch, FormulasThatAreNotWholeAreRefused) {
  std::string good = compile(selection("Order"));
  ASSERT_FALSE(good.empty());
  std::string text_changed = good, checksum_changed = good, no_magic = good, size_changed = good;
  text_changed[good.size() - 2] ^= 0x20;
  checksum_changed[16] ^= 0x01;
  no_magic[0] = 'X';
  size_changed[4] = static_cast<char>(size_changed[4] + 1);
  std::string garbage(200, '\x5A');
  for (const std::string* bad : {&text_changed, &checksum_changed, &no_magic, &size_changed,
                                 &garbage}) {
    std::string padded = *bad + std::string(16, '\0');  // room for a size read one too far
    Found f;
    EXPECT_EQ(masked(QxDbSearch(db_, padded.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                                collect, &f, nullptr)),
              QXERR_FORMULA_INVALID);
    EXPECT_TRUE(f.ids.empty());
  }
  Found f;
  EXPECT_EQ(masked(QxDbSearch(db_, good.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                              nullptr, &f, nullptr)),
            QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxDbSearch(0, good.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                              collect, &f, nullptr)),
            QXERR_INVALID_HANDLE);
}

TEST_F(FormulaSearch, AServerOpenNeedsReadAccess) {
  if (db_) QxDbClose(db_);
  db_ = 0;
  build(kOrders, "CN=Alpha/O=Test!!acl.qxd");
  QxDbClose(db_);
  ASSERT_EQ(QxDbOpen((dir_ / "alpha" / "acl.qxd").string().c_str(), &db_), QX_NOERROR);
  std::string block = compile(selection("Order"));
  for (uint16_t level : {1, 2}) {
    ASSERT_EQ(QxDbSetAccess(db_, nullptr, level, 0), QX_NOERROR);
    QXHANDLE remote = 0;
    ASSERT_EQ(QxDbOpen("CN=Alpha/O=Test!!acl.qxd", &remote), QX_NOERROR);
    Found f;
    EXPECT_EQ(masked(QxDbSearch(remote, block.data(), nullptr, 0, QX_NOTE_CLASS_DOCUMENT, nullptr,
                                collect, &f, nullptr)),
              level >= QX_ACCESS_READ ? QX_NOERROR : QXERR_NOT_AUTHORIZED)
        << "level " << level;
    EXPECT_EQ(f.ids.size(), level >= QX_ACCESS_READ ? 4u : 0u);
    QxDbClose(remote);
  }
}

}  // namespace
}  // namespace searchtest
