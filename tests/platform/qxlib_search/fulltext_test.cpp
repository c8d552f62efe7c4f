// Full-text search: databases with and without an index, the result block, the query forms
// the engine writes with what each selects, the index following every change, malformed
// queries, and the index option surviving a reopen.
#include "tests/platform/qxlib_search/search_fixture.h"

namespace searchtest {
namespace {

// Runs text queries against a small database of orders and checks which documents they select. A
// FullText test starts with an indexed database and an open search handle; run makes one search,
// unpacks the block of note ids and frees it, and keys turns those ids into sorted Key values, so
// that a case reads as query and answer. The FullTextOption tests start with no database open and
// cover the index option itself: switching it, keeping it over a reopen, asking for it in a
// description, and searching through a server name under different access levels.
struct Result {
  QXSTATUS status = 0;
  uint32_t hits = 0;
  std::vector<uint32_t> ids;
};

class FullText : public SearchTest {
 protected:
  // The base set-up comes first because it writes the settings and initializes the library that
  // build and QxFtOpenSearch need. The "fulltext" line in front of the orders is what asks for the
  // index.
  void SetUp() override {
    SearchTest::SetUp();
    build(std::string("fulltext\n") + kOrders);
    ASSERT_EQ(QxFtOpenSearch(&search_), QX_NOERROR);
  }
  void TearDown() override {
    // The search handle must be closed before the base class ends the library with QxTermProcess.
    QxFtCloseSearch(search_);
    SearchTest::TearDown();
  }

  Result run(const std::string& query) {
    Result r;
    // Both outputs start at 99, so the zero checks in the failure branch prove that the call
    // cleared them.
    r.hits = 99;
    QXHANDLE block = 99;
    r.status = QxFtSearch(db_, search_, 0, query.c_str(), 0, 0, 0, &r.hits, 0, &block);
    if (r.status == QX_NOERROR) {
      const auto* p = static_cast<const unsigned char*>(QxMemLock(block));
      uint32_t count;
      std::memcpy(&count, p, 4);
      EXPECT_EQ(count, r.hits);
      // The block is a 4-byte count, four more bytes that are skipped here, and then a 4-byte id
      // for each hit. Four hits make 8 + 16 = 24 bytes.
      EXPECT_EQ(QxMemGetSize(block), 8 + 4 * count);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t id;
        std::memcpy(&id, p + 8 + 4 * i, 4);
        r.ids.push_back(id);
      }
      QxMemUnlock(block);
      QxMemFree(block);
    } else {
      EXPECT_EQ(block, 0u) << query;
      EXPECT_EQ(r.hits, 0u) << query;
    }
    return r;
  }

  // The keys of the documents found; "" for none found; the status of any other failure.
  std::string keys(const std::string& query) {
    // Failures come back as text such as "error 0x...", so a case that expects keys shows the
    // status when it fails. Because keys_of sorts, the order of the hits is not checked here.
    Result r = run(query);
    if (masked(r.status) == QXERR_FT_NO_MATCH) return "";
    if (r.status) return hex_status(r.status);
    return keys_of(r.ids);
  }

  QXHANDLE search_ = 0;
};

TEST_F(FullText, QueryFormsSelectTheirDocuments) {
  // The answers follow from kOrders. "Lee Ann" finds o3 too, whose customer is "ann lee", but the
  // negated "Ann Lee" keeps o3 because its case differs, so o3 is selected by a text condition and
  // by its negation. The negated "A*" excludes nothing. r1 and x1 have no Amount and therefore
  // count as different from 10. [Amount] > 2.5E+1 selects only o2, with 25.5. The stamps of o1 and
  // o2 are one second apart, which tests the comparison to the second.
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      // The table wrapper, alone and with a condition; words match without regard to case.
      {R"([Form] = "Order"|[$Title] = "Order")", "o1 o2 o3 o4"},
      {R"(([Form] = "Order"|[$Title] = "Order") & [Amount] > 0)", "o1 o2"},
      {R"([Form] = "order")", "o1 o2 o3 o4"},
      // Text equality selects the documents holding every word, in any order.
      {R"([Customer] = "ann")", "o1 o3 r1 x1"},
      {R"([Customer] = "Lee Ann")", "o1 o3 r1 x1"},
      {R"([Customer] = "Ann Stone")", ""},
      {R"([Customer] = "Ann Lee" & [Form] = "Reply")", "r1"},
      {R"(([Customer] = "Bob Stone" | [Customer] = "C"))", "o2 o4"},
      {R"([Customer] = "C\\D \"q\"")", "o4"},
      // Numbers and dates compare exactly.
      {"[Amount] = 10", "o1"},
      {"[Amount] >= 0", "o1 o2 o4"},
      {"[Amount] = -4", "o3"},
      {"[Amount] > 2.5E+1", "o2"},
      {"[Amount] != 10", "o2 o3 o4 r1 x1"},  // documents without the item too
      {"([Amount] >= 0 & [Amount] <= 10)", "o1 o4"},
      {"[Placed] = 2001-02-03", "o1"},
      {"[Placed] > 2001-02-03", "o2 o3"},
      {"[Stamp] = 2001-02-03 04:05:06", "o1"},
      {"[Stamp] >= 2001-02-03 04:05:07", "o2"},
      {R"([Amount] = "10")", "o1"},  // a number item is matched by value
      // NOT excludes only what surely does not match: exact equality of the text, nothing
      // for a pattern.
      {"! [Amount] = 10", "o2 o3 o4 r1 x1"},
      {R"(! [Customer] = "Ann Lee")", "o2 o3 o4"},
      {R"(! [Customer] = "A*")", "o1 o2 o3 o4 r1 x1"},
      {R"(! ! [Amount] = 10)", "o1"},
      // LIKE as a wildcard pattern: * any run, ? one byte, \\? and \\* themselves.
      {R"(([Customer] = "B*"))", "o2"},
      {R"(([Customer] = "*ee"))", "o1 o3 r1 x1"},
      {R"(([Customer] = "A?n*"))", "o1 o3 r1 x1"},
      {R"(([Note] = "fir*der"))", "o1"},
      {R"(([Note] = "really\\?"))", "o4"},
      {R"(([Customer] = "C\\\\D*"))", "o4"},
      {R"(([Note] = "real\\*"))", ""},        // a literal *: the word before it is whole
      {R"(([Note] = "really\\*"))", "o4"},    // only words count: "really?" is selected
      // Lists: every entry's words; number lists by their first entry.
      {R"([Tags] = "red":"green")", "o1"},
      {R"([Tags] = "green")", "o1"},
      {"[Scores] = 3", "o2"},
      {"[Scores] = 1", "o1"},
      // A text without words asks only for the item; an empty item is an item.
      {R"([Note] = "")", "o1 o2 o4"},
      {R"([Missing] = "x")", ""},
      {"  [Amount]\t=\r\n10  ", "o1"},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(c.query), c.expected) << c.query;
}

TEST_F(FullText, ResultBlockAndStatuses) {
  Result r = run(R"([Customer] = "ann")");
  ASSERT_EQ(r.status, QX_NOERROR);
  // Matching ignores case, so o3 counts along with o1, r1 and x1.
  EXPECT_EQ(r.hits, 4u);
  std::vector<uint32_t> sorted = r.ids;
  std::sort(sorted.begin(), sorted.end());
  // The ids must arrive in ascending order; keys cannot show this, so the raw list is compared
  // with a sorted copy.
  EXPECT_EQ(r.ids, sorted);
  EXPECT_EQ(keys_of(r.ids), "o1 o3 r1 x1");

  r = run(R"([Customer] = "nobody")");
  // Finding nothing is a status of its own, not a success with zero hits, and run has already
  // checked that no block came back.
  EXPECT_EQ(r.status, QXERR_FT_NO_MATCH);

  QXFTINDEXINFO info{};
  ASSERT_EQ(QxFtGetIndexInfo(db_, &info), QX_NOERROR);
  // Four orders, one Reply and one Other.
  EXPECT_EQ(info.documents, 6u);  // the design notes are not indexed
  EXPECT_GT(info.words, 0u);

  QXHANDLE block = 0;
  uint32_t hits = 0;
  const char* q = "[Amount] = 10";
  // Each of these calls changes one thing in an otherwise valid search: the third argument, the
  // ninth, the query, and then the kind of handle in either place.
  EXPECT_EQ(masked(QxFtSearch(db_, search_, 1, q, 0, 0, 0, &hits, 0, &block)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxFtSearch(db_, search_, 0, q, 0, 0, 0, &hits, 7, &block)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxFtSearch(db_, search_, 0, nullptr, 0, 0, 0, &hits, 0, &block)),
            QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxFtSearch(db_, db_, 0, q, 0, 0, 0, &hits, 0, &block)), QXERR_INVALID_HANDLE);
  EXPECT_EQ(masked(QxFtSearch(search_, search_, 0, q, 0, 0, 0, &hits, 0, &block)),
            QXERR_INVALID_HANDLE);
  QXHANDLE other = 0;
  ASSERT_EQ(QxFtOpenSearch(&other), QX_NOERROR);
  EXPECT_EQ(QxFtCloseSearch(other), QX_NOERROR);
  // A closed handle is refused the second time. A separate handle is used because TearDown still
  // has to close search_.
  EXPECT_EQ(masked(QxFtCloseSearch(other)), QXERR_INVALID_HANDLE);
}

TEST_F(FullText, TheIndexFollowsEveryChange) {
  EXPECT_EQ(keys(R"([Customer] = "zed")"), "");  // the index is built here
  uint32_t id = add_document("n1", "Zed Quux");
  // The search before the insert had already built the index, so this hit shows that the new note
  // was added to it.
  EXPECT_EQ(keys(R"([Customer] = "zed")"), "n1");
  QXFTINDEXINFO info{};
  ASSERT_EQ(QxFtGetIndexInfo(db_, &info), QX_NOERROR);
  EXPECT_EQ(info.documents, 7u);

  set_customer(id, "Yan Quux");
  // The old word must leave the index with the update, while "quux", which is in both names, still
  // finds the note.
  EXPECT_EQ(keys(R"([Customer] = "zed")"), "");
  EXPECT_EQ(keys(R"([Customer] = "yan quux")"), "n1");
  EXPECT_EQ(keys(R"([Customer] = "quux")"), "n1");

  // A change through another handle of the same file.
  QXHANDLE other = 0;
  ASSERT_EQ(QxDbOpen("orders.qxd", &other), QX_NOERROR);
  // The note is deleted through other, yet the searches and the count below go through db_ and
  // must see the change.
  ASSERT_EQ(QxNoteDelete(other, id, 0), QX_NOERROR);
  QxDbClose(other);
  EXPECT_EQ(keys(R"([Customer] = "quux")"), "");
  ASSERT_EQ(QxFtGetIndexInfo(db_, &info), QX_NOERROR);
  EXPECT_EQ(info.documents, 6u);

  // Design notes never match.
  add_document("f1", "Zed", QX_NOTE_CLASS_FORM);
  EXPECT_EQ(keys(R"([Customer] = "zed")"), "");
  // If a form counted as a document that does not match, f1 would appear here. n1 is absent
  // because it was deleted above.
  EXPECT_EQ(keys(R"(! [Customer] = "Ann Lee")"), "o2 o3 o4");
}

TEST_F(FullText, MalformedQueriesGetTheirOwnStatus) {
  // The cases fall into three groups: text that does not parse, formulas that parse but ask for
  // more than a query allows, such as arithmetic or comparing two items, and queries over a limit.
  // Leading blanks are otherwise accepted, so in the last case it is the length alone that is
  // refused.
  struct Case {
    std::string query;
    QXSTATUS status;
  } cases[] = {
      {"", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] =", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] 10", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] == 10", QXERR_FT_QUERY_SYNTAX},
      {"Amount = 10", QXERR_FT_QUERY_SYNTAX},
      {"[Amount = 10", QXERR_FT_QUERY_SYNTAX},
      {"[] = 10", QXERR_FT_QUERY_SYNTAX},
      {R"([Customer] = "ann)", QXERR_FT_QUERY_SYNTAX},
      {R"([Tags] = "a":)", QXERR_FT_QUERY_SYNTAX},
      {R"([Customer] = "a" "b")", QXERR_FT_QUERY_SYNTAX},
      {"([Amount] = 10", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] = 10)", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] = 10 &", QXERR_FT_QUERY_SYNTAX},
      {"[Amount] = 10 11", QXERR_FT_QUERY_SYNTAX},
      {"[Placed] = 2001-13-45", QXERR_FT_QUERY_SYNTAX},
      {"!", QXERR_FT_QUERY_SYNTAX},
      {"@@104@@( [Note])", QXERR_FT_QUERY_UNSUPPORTED},
      {"[Amount] = [Scores]", QXERR_FT_QUERY_UNSUPPORTED},
      {"[Amount] + 1 > 2", QXERR_FT_QUERY_UNSUPPORTED},
      {"[Amount] = 1 + 2", QXERR_FT_QUERY_UNSUPPORTED},
      {"[Amount] = @Now", QXERR_FT_QUERY_UNSUPPORTED},
      {std::string(QX_FORMULA_MAX_DEPTH + 1, '(') + "[Amount] = 10" +
           std::string(QX_FORMULA_MAX_DEPTH + 1, ')'),
       QXERR_FT_QUERY_TOO_COMPLEX},
      {std::string(QX_FT_QUERY_MAX + 1, ' ') + "[Amount] = 10", QXERR_FT_QUERY_TOO_COMPLEX},
  };
  for (const Case& c : cases) {
    Result r = run(c.query);
    EXPECT_EQ(masked(r.status), c.status) << c.query.substr(0, 60);
    char text[256] = "";
    // Every status a bad query can give here must have a message, one that does not begin with a
    // blank.
    EXPECT_GT(QxGetStatusText(r.status, text, sizeof text), 0);
    EXPECT_NE(text[0], ' ');
  }
  // Nested as deeply as allowed is fine.
  std::string deep = std::string(QX_FORMULA_MAX_DEPTH - 1, '(') + "[Amount] = 10" +
                     std::string(QX_FORMULA_MAX_DEPTH - 1, ')');
  EXPECT_EQ(keys(deep), "o1");
}

using FullTextOption = SearchTest;

TEST_F(FullTextOption, TheOptionLastsAndWithoutItThereIsNoIndex) {
  build(kOrders);
  QXHANDLE search = 0, block = 0;
  uint32_t hits = 0;
  ASSERT_EQ(QxFtOpenSearch(&search), QX_NOERROR);
  QXFTINDEXINFO info{};
  // Without the option both calls report that there is no index; the search does not fall back to
  // reading the documents.
  EXPECT_EQ(masked(QxFtGetIndexInfo(db_, &info)), QXERR_FT_NO_INDEX);
  EXPECT_EQ(masked(QxFtSearch(db_, search, 0, "[Amount] = 10", 0, 0, 0, &hits, 0, &block)),
            QXERR_FT_NO_INDEX);
  EXPECT_EQ(block, 0u);

  uint32_t options = 0;
  ASSERT_EQ(QxDbGetOptions(db_, &options), QX_NOERROR);
  // The bit is added to the options just read so that the others stay set, and the saved value
  // later serves to switch it off again.
  ASSERT_EQ(QxDbSetOptions(db_, options | QX_DBOPTION_FULL_TEXT), QX_NOERROR);
  // The info pointer may be null when only the status is wanted.
  EXPECT_EQ(QxFtGetIndexInfo(db_, nullptr), QX_NOERROR);
  QxDbClose(db_);
  // The new handle goes into db_, so that TearDown closes the one that is open.
  ASSERT_EQ(QxDbOpen("orders.qxd", &db_), QX_NOERROR);
  ASSERT_EQ(QxFtGetIndexInfo(db_, &info), QX_NOERROR);
  EXPECT_EQ(info.documents, 6u);
  ASSERT_EQ(QxFtSearch(db_, search, 0, "[Amount] = 10", 0, 0, 0, &hits, 0, &block), QX_NOERROR);
  EXPECT_EQ(hits, 1u);
  QxMemFree(block);

  // Clearing the option takes effect at once on the open handle, and the check after the next
  // reopen shows that this lasts as well.
  ASSERT_EQ(QxDbSetOptions(db_, options), QX_NOERROR);
  EXPECT_EQ(masked(QxFtGetIndexInfo(db_, &info)), QXERR_FT_NO_INDEX);
  QxDbClose(db_);
  ASSERT_EQ(QxDbOpen("orders.qxd", &db_), QX_NOERROR);
  EXPECT_EQ(masked(QxFtGetIndexInfo(db_, &info)), QXERR_FT_NO_INDEX);
  QxFtCloseSearch(search);
}

TEST_F(FullTextOption, DescriptionsAskForTheIndex) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description("title T\nfulltext\n", &spec, &error)) << error;
  EXPECT_TRUE(spec.full_text);
  ASSERT_TRUE(qxdb::parse_description(R"({"title": "T", "fulltext": true})", &spec, &error))
      << error;
  EXPECT_TRUE(spec.full_text);
  // The same spec is reused after two parses that set full_text, so false here also shows that
  // parsing does not keep the earlier value.
  ASSERT_TRUE(qxdb::parse_description(R"({"title": "T"})", &spec, &error)) << error;
  EXPECT_FALSE(spec.full_text);
  // The line form is the bare word; anything after it makes the description invalid.
  EXPECT_FALSE(qxdb::parse_description("fulltext on\n", &spec, &error));
}

TEST_F(FullTextOption, AServerOpenNeedsReadAccess) {
  build(std::string("fulltext\n") + kOrders, "CN=Alpha/O=Test!!ft.qxd");
  QxDbClose(db_);
  // build opened the database by its server name. Opening it again by its file path gives a db_
  // through which the access level is set, apart from the remote handle under test.
  ASSERT_EQ(QxDbOpen((dir_ / "alpha" / "ft.qxd").string().c_str(), &db_), QX_NOERROR);
  QXHANDLE search = 0;
  ASSERT_EQ(QxFtOpenSearch(&search), QX_NOERROR);
  for (uint16_t level : {1, 2}) {
    ASSERT_EQ(QxDbSetAccess(db_, nullptr, level, 0), QX_NOERROR);
    QXHANDLE remote = 0, block = 0;
    uint32_t hits = 0;
    // The open must succeed at both levels; it is the search that is refused when the level is
    // below QX_ACCESS_READ. A new remote handle is opened after each change of level.
    ASSERT_EQ(QxDbOpen("CN=Alpha/O=Test!!ft.qxd", &remote), QX_NOERROR);
    EXPECT_EQ(masked(QxFtSearch(remote, search, 0, "[Amount] = 10", 0, 0, 0, &hits, 0, &block)),
              level >= QX_ACCESS_READ ? QX_NOERROR : QXERR_NOT_AUTHORIZED)
        << "level " << level;
    QxMemFree(block);
    QxDbClose(remote);
  }
  QxFtCloseSearch(search);
}

}  // namespace
}  // namespace searchtest
