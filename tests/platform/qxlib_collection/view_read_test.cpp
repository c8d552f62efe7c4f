// View collections read as the engine reads them: the order of the entries by the view's
// keys, unique views, the summary layout, the engine's call sequences (probe, first read,
// continuation batches, the index-view count), responses under their parents and other
// sort orders of the same view.
#include "tests/platform/qxlib_collection/collection_fixture.h"

namespace collectiontest {
namespace {

using Reads = ViewTest;

std::string view(const std::string& name, const std::string& body) {
  return "view " + name + "\n  selection SELECT Form = \"Item\"\n  column Label\n" + body;
}

TEST_F(Reads, EntriesFollowTheViewsKeys) {
  struct Case {
    const char* view;
    std::string body;
    std::vector<std::string> labels;
  } cases[] = {
      // Texts by their bytes, case-sensitive; no value first; equal keys in note-id order.
      {"ByName", "  column Name sorted\n", {"e", "b", "c", "f", "a", "d"}},
      {"ByNameDown", "  column Name sorted descending\n", {"a", "d", "f", "c", "b", "e"}},
      // Numbers by value, not by their text.
      {"ByQty", "  column Qty number sorted\n", {"c", "e", "a", "d", "b", "f"}},
      // The collation wins over the columns' sort flags, key by key.
      {"ByQtyName",
       "  column Name sorted\n  column Qty number\n  collation Qty descending, Name\n",
       {"b", "f", "a", "d", "e", "c"}},
      // Times: none first; a date alone after the times of its day.
      {"ByWhen", "  column When time sorted\n", {"d", "e", "f", "b", "c", "a"}},
      // A computed key.
      {"ByMinusQty", "  column Minus number sorted formula=-Qty\n", {"b", "f", "a", "d", "e", "c"}},
      // A key that names no column sorts by the item of that name.
      {"ByItem", "  collation Name\n", {"e", "b", "c", "f", "a", "d"}},
      // One entry per key, the lowest note id standing for the others.
      {"Unique", "  column Name\n  collation unique Name\n", {"e", "b", "c", "f", "a"}},
      {"UniqueQty",
       "  column Qty number\n  collation unique Qty descending\n",
       {"b", "a", "e", "c"}},
      // No key at all: note-id order.
      {"Unsorted", "  column Name\n", {"a", "b", "c", "d", "e", "f"}},
  };
  std::string description = kItems;
  for (const Case& c : cases) description += view(c.view, c.body);
  QXHANDLE db = build("order.qxd", description);
  for (const Case& c : cases) {
    QXHANDLE coll = open_view(db, c.view);
    EXPECT_EQ(column(coll), c.labels) << c.view;
  }
}

// The selection and key formulas see the note they are evaluated on: its items, its
// attachments and $REF, its id and its creation time. e has no Name and is left out.
TEST_F(Reads, FormulasReadTheNoteTheyAreEvaluatedOn) {
  std::string description = kItems;
  const char selection[] =
      "  selection SELECT Form = \"Item\" & @IsAvailable(Name) & @Attachments = 0 & "
      "!@IsResponseDoc\n  column Label\n";
  description += std::string("view ByIdDown\n") + selection +
                 "  column Id number sorted descending formula=@NoteID\n";
  description +=
      std::string("view ByCreated\n") + selection + "  column Made time sorted formula=@Created\n";
  QXHANDLE db = build("formulas.qxd", description);
  EXPECT_EQ(column(open_view(db, "ByIdDown")), (std::vector<std::string>{"f", "d", "c", "b", "a"}));
  EXPECT_EQ(column(open_view(db, "ByCreated")),
            (std::vector<std::string>{"a", "b", "c", "d", "f"}));
}

// Keys alike in their first twenty bytes, one a prefix of the others, and a byte above 0x7F
// (which sorts after every ASCII byte): the whole key decides, byte by unsigned byte.
TEST_F(Reads, LongKeysAlikeAtTheStartSortByTheirWholeBytes) {
  std::string description = "form Item\n  field Label text\n  field Name text\n";
  const char* const documents[][2] = {
      {"p", "shared-prefix-of-twenty-3"}, {"q", "shared-prefix-of-twenty-10"},
      {"r", "shared-prefix-of-twenty-2"}, {"s", "shared-prefix-of-twenty-2x"},
      {"t", "\xC3\xA9t\xC3\xA9"},         {"u", "z"},
      {"v", "shared-prefix-of-twenty"},
  };
  for (const auto& d : documents)
    description += std::string("document Item\n  Label = ") + d[0] + "\n  Name = " + d[1] + "\n";
  description += view("Up", "  column Name sorted\n");
  description += view("Down", "  column Name sorted descending\n");
  QXHANDLE db = build("long.qxd", description);
  EXPECT_EQ(column(open_view(db, "Up")),
            (std::vector<std::string>{"v", "q", "r", "s", "p", "u", "t"}));
  EXPECT_EQ(column(open_view(db, "Down")),
            (std::vector<std::string>{"t", "u", "p", "s", "r", "q", "v"}));
}

// A view of many entries is put in order another way than one of a few (see the index
// build): the same rules must come out. Names alike in their first twenty bytes, repeated
// names and numbers, documents without a Name, negative and fractional numbers; the
// expected order is the documents sorted by value, equal values in the order written.
TEST_F(Reads, ManyEntriesFollowTheKeysAsFewDo) {
  constexpr int kCount = 600;
  struct Doc {
    std::string label;
    bool has_name;
    std::string name;
    double qty;
  };
  std::vector<Doc> docs;
  std::string description =
      "form Item\n  field Label text\n  field Name text\n  field Qty number\n";
  for (int i = 0; i < kCount; ++i) {
    Doc d;
    d.label = "L" + std::to_string(1000 + i);
    d.has_name = i % 50 != 7;
    d.name = i % 3 == 0 ? "shared-prefix-of-twenty-" + std::to_string(i * 7919 % 211)
                        : std::to_string(i * 104729 % 997);
    d.qty = (i * 37 % 101 - 50) / 4.0;
    description += "document Item\n  Label = " + d.label + "\n  Qty = " + std::to_string(d.qty) +
                   "\n" + (d.has_name ? "  Name = " + d.name + "\n" : "");
    docs.push_back(d);
  }
  description += view("Up", "  column Name sorted\n");
  description += view("Down", "  column Name sorted descending\n");
  description += view("ByQty", "  column Qty number sorted\n");
  QXHANDLE db = build("many.qxd", description);

  auto expect_order = [&](const char* name, auto less) {
    std::vector<const Doc*> order;
    for (const Doc& d : docs) order.push_back(&d);
    std::stable_sort(order.begin(), order.end(),
                     [&](const Doc* a, const Doc* b) { return less(*a, *b); });
    std::vector<std::string> labels;
    for (const Doc* d : order) labels.push_back(d->label);
    EXPECT_EQ(column(open_view(db, name)), labels) << name;
  };
  // No value sorts before every text, and after every one going down.
  expect_order("Up", [](const Doc& a, const Doc& b) {
    if (a.has_name != b.has_name) return !a.has_name;
    return a.has_name && a.name < b.name;
  });
  expect_order("Down", [](const Doc& a, const Doc& b) {
    if (a.has_name != b.has_name) return a.has_name;
    return a.has_name && b.name < a.name;
  });
  expect_order("ByQty", [](const Doc& a, const Doc& b) { return a.qty < b.qty; });
}

// Zero bytes inside texts (rich text reads its paragraph breaks as zeros) and text lists:
// texts sort by their bytes, so a zero comes after the text's end and before every other
// byte; a list sorts by its elements in turn, after the list (or text) it begins with.
TEST_F(Reads, ZerosInTextsAndListsSortByTheirBytes) {
  std::string description = "form Item\n  field Label text\n  field Name text\n";
  const char* const labels[] = {"p", "q", "r", "s", "t", "u"};
  for (const char* label : labels)
    description += std::string("document Item\n  Label = ") + label + "\n  Name = x\n";
  description += view("Up", "  column Name sorted\n");
  description += view("Down", "  column Name sorted descending\n");
  QXHANDLE db = build("zeros.qxd", description);
  const std::string list_ab("\2\0\1\0\1\0ab", 8);  // two texts of one byte: a, b
  const struct {
    const char* label;
    uint16_t type;
    std::string name;
  } names[] = {
      {"p", QX_TYPE_TEXT, std::string("a\0b", 3)}, {"q", QX_TYPE_TEXT, "a"},
      {"r", QX_TYPE_TEXT, std::string("a\1", 2)},  {"s", QX_TYPE_TEXT_LIST, list_ab},
      {"t", QX_TYPE_TEXT, std::string("a\0", 2)},  {"u", QX_TYPE_TEXT, std::string("a\0\0", 3)},
  };
  for (const auto& n : names) set_raw(db, labelled(db, n.label), "Name", n.type, n.name);
  EXPECT_EQ(column(open_view(db, "Up")), (std::vector<std::string>{"q", "s", "t", "u", "p", "r"}));
  EXPECT_EQ(column(open_view(db, "Down")),
            (std::vector<std::string>{"r", "p", "u", "t", "s", "q"}));
}

TEST_F(Reads, SummariesCarryTheColumnsByItemName) {
  QXHANDLE db =
      build("summary.qxd", std::string(kItems) + view("Sums",
                                                      "  column Name sorted\n"
                                                      "  column Qty number\n"
                                                      "  column When time\n"
                                                      "  column Shout formula=Name + \"!\"\n"
                                                      "  column Twice number formula=Qty * 2\n"
                                                      "  column Both formula=Name : Label\n"));
  QXHANDLE c = open_view(db, "Sums");
  QXCOLLECTIONPOSITION pos{};
  Read r = read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, kSummaryMask);
  ASSERT_EQ(r.status, QX_NOERROR);
  ASSERT_EQ(r.entries.size(), 6u);
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const Entry& e = r.entries[i];
    EXPECT_EQ(e.reserved[0] | e.reserved[1] | e.reserved[2] | e.reserved_word, 0u);
    EXPECT_EQ(e.indent, 0u);
    EXPECT_EQ(e.level, 0u);
    EXPECT_EQ(e.words, std::vector<uint32_t>{static_cast<uint32_t>(i + 1)});
  }
  // e (no Name) first, then b ("B").
  const Entry& none = r.entries[0];
  const Entry& upper = r.entries[1];
  uint16_t type = 0;
  EXPECT_EQ(item(none, "Label"), "e");
  EXPECT_EQ(item(none, "Name"), "<absent>");
  EXPECT_EQ(item(none, "When"), "<absent>");
  EXPECT_EQ(item(none, "Shout", &type), "!");  // no value + text is the text
  EXPECT_EQ(type, QX_TYPE_TEXT);
  EXPECT_EQ(item(upper, "name", &type), "B");  // names compare without regard to case
  EXPECT_EQ(type, QX_TYPE_TEXT);
  double qty = 0;
  std::string data = item(upper, "Qty", &type);
  ASSERT_EQ(data.size(), 8u);
  std::memcpy(&qty, data.data(), 8);
  EXPECT_EQ(type, QX_TYPE_NUMBER);
  EXPECT_EQ(qty, 10);
  data = item(upper, "Twice", &type);
  ASSERT_EQ(data.size(), 8u);
  std::memcpy(&qty, data.data(), 8);
  EXPECT_EQ(type, QX_TYPE_NUMBER);
  EXPECT_EQ(qty, 20);
  data = item(upper, "When", &type);
  QXTIME t{};
  ASSERT_EQ(data.size(), 8u);
  std::memcpy(&t, data.data(), 8);
  EXPECT_EQ(type, QX_TYPE_TIME);
  EXPECT_EQ(qxdb::format_time(t), "2023-05-01");
  data = item(upper, "Both", &type);
  EXPECT_EQ(type, QX_TYPE_TEXT_LIST);
  EXPECT_EQ(QxTextListCount(data.data(), 0), 2u);
}

TEST_F(Reads, TheEnginesScanSequencesWork) {
  QXHANDLE db =
      build("scan.qxd", std::string(kItems) + view("ByQty", "  column Qty number sorted\n") +
                            "view Empty\n  selection SELECT Form = \"Nothing\"\n");
  QXHANDLE c = open_view(db, "ByQty");
  ASSERT_EQ(QxCollectionUpdate(c), QX_NOERROR);

  // The probe: skip 1 from a cleared position, return nothing, only the skipped count.
  QXCOLLECTIONPOSITION pos{};
  uint32_t skipped = 0;
  ASSERT_EQ(QxCollectionRead(c, &pos, 1, 1, 1, 0, 0, nullptr, nullptr, &skipped, nullptr, nullptr),
            QX_NOERROR);
  EXPECT_EQ(skipped, 1u);
  QXHANDLE empty = open_view(db, "Empty");
  QXCOLLECTIONPOSITION none{};
  ASSERT_EQ(
      QxCollectionRead(empty, &none, 1, 1, 1, 0, 0, nullptr, nullptr, &skipped, nullptr, nullptr),
      QX_NOERROR);
  EXPECT_EQ(skipped, 0u);

  // The first read without a key: every entry, the position on the last one.
  std::map<std::string, uint32_t> id = label_ids(c);
  pos = QXCOLLECTIONPOSITION{};
  Read all = read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID);
  ASSERT_EQ(all.status, QX_NOERROR);
  ASSERT_EQ(all.entries.size(), 6u);
  EXPECT_EQ(all.entries[0].id, id["c"]);
  EXPECT_FALSE(all.more());
  EXPECT_EQ(pos.level, 0u);
  EXPECT_EQ(pos.tumbler[0], 6u);
  // Nothing follows it.
  Read after = read(c, &pos, kNextSkip, 1, kNextReturn, kAll, QX_READ_NOTE_ID);
  EXPECT_EQ(after.status, QX_NOERROR);
  EXPECT_TRUE(after.entries.empty());
  EXPECT_EQ(after.skipped, 0u);

  // The index-view count: level 0, word 1, no skip, return navigation 5.
  QXCOLLECTIONPOSITION first{};
  first.tumbler[0] = 1;
  Read count = read(c, &first, 0, 0, 5, kAll, QX_READ_NOTE_ID);
  EXPECT_EQ(count.status, QX_NOERROR);
  EXPECT_EQ(count.entries.size(), 6u);

  // A keyed first read: find, read 1 (=) or 3 from there, go back to the found position,
  // continue with batches after it. Qty order: c -1, e 0.5, a 2, d 2, b 10, f 10.
  struct Keyed {
    uint16_t flags;
    double key;
    uint32_t return_count;
    std::vector<std::string> first_read, rest;
    uint32_t match_count;
  } keyed[] = {
      {0x0000, 2, 1, {"a"}, {"d", "b", "f"}, 2},
      {0x08C0, 1, 3, {"a", "d", "b"}, {"d", "b", "f"}, 4},
      {0x00C0, 2, 3, {"b", "f"}, {"f"}, 2},
      {0x0040, 2, 3, {"e", "a", "d"}, {"a", "d", "b", "f"}, 2},
      {0x0840, 2, 3, {"d", "b", "f"}, {"b", "f"}, 4},
  };
  std::map<uint32_t, std::string> label;
  for (const auto& e : id) label[e.second] = e.first;
  for (const Keyed& k : keyed) {
    SCOPED_TRACE(k.flags);
    QXCOLLECTIONPOSITION at{};
    uint32_t matches = 0;
    std::string key = key_table({num(k.key)});
    ASSERT_EQ(QxCollectionFindByKey(c, key.data(), k.flags, &at, &matches), QX_NOERROR);
    EXPECT_EQ(matches, k.match_count);
    QXCOLLECTIONPOSITION saved = at;
    Read r = read(c, &at, kFirstSkip, 0, kFirstReturn, k.return_count, QX_READ_NOTE_ID);
    ASSERT_EQ(r.status, QX_NOERROR);
    std::vector<std::string> got;
    for (const Entry& e : r.entries) got.push_back(label[e.id]);
    EXPECT_EQ(got, k.first_read);
    at = saved;
    Read rest = read(c, &at, kNextSkip, 1, kNextReturn, kAll, QX_READ_NOTE_ID);
    ASSERT_EQ(rest.status, QX_NOERROR);
    got.clear();
    for (const Entry& e : rest.entries) got.push_back(label[e.id]);
    EXPECT_EQ(got, k.rest);
  }
}

TEST_F(Reads, BatchesUnderASmallBufferCapGoOnWhereTheLastStopped) {
  QXHANDLE db =
      build("batch.qxd", std::string(kItems) + view("ByQty", "  column Qty number sorted\n"));
  QXHANDLE c = open_view(db, "ByQty");
  std::vector<std::string> expected = column(c);
  // A cap of 10 bytes holds two ids or a single summary entry per read.
  write_settings("QxCollectionBufferMax=10\n");
  for (uint32_t mask : {uint32_t{QX_READ_NOTE_ID}, kSummaryMask}) {
    SCOPED_TRACE(mask);
    QXCOLLECTIONPOSITION pos{};
    Read r = read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, mask);
    std::vector<Entry> got = r.entries;
    int batches = 1;
    while (r.status == QX_NOERROR && r.more() && batches < 20) {
      EXPECT_FALSE(r.entries.empty());
      r = read(c, &pos, kNextSkip, 1, kNextReturn, kAll, mask);
      got.insert(got.end(), r.entries.begin(), r.entries.end());
      ++batches;
    }
    ASSERT_EQ(r.status, QX_NOERROR);
    EXPECT_EQ(batches, mask == QX_READ_NOTE_ID ? 3 : 6);
    ASSERT_EQ(got.size(), expected.size());
    std::vector<uint32_t> in_order = ids(c);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].id, in_order[i]);
  }
}

TEST_F(Reads, ResponsesFollowTheirParentsIndentedByDepth) {
  QXHANDLE db = build("tree.qxd", R"(
form Item
  field Label text
view Tree
  selection SELECT Form = "Item"
  hierarchy
  column Label sorted
view Flat
  selection SELECT Form = "Item"
  column Label sorted
document Item label=m2
  Label = m2
document Item label=m1
  Label = m1
document Item parent=m1 label=r1
  Label = r1
document Item parent=m1
  Label = r0
document Item parent=r1
  Label = rr
document Other label=x
  Label = x
document Item parent=x label=o
  Label = o
document Item parent=o
  Label = oo
)");
  QXHANDLE tree = open_view(db, "Tree");
  QXCOLLECTIONPOSITION pos{};
  Read r = read(tree, &pos, kFirstSkip, 1, kFirstReturn, kAll, kSummaryMask);
  ASSERT_EQ(r.status, QX_NOERROR);
  std::map<std::string, uint32_t> id = label_ids(tree);
  struct Want {
    std::string label;
    uint16_t indent;
    std::vector<std::string> parents;
  } want[] = {
      {"m1", 0, {}}, {"r0", 1, {"m1"}}, {"r1", 1, {"m1"}}, {"rr", 2, {"m1", "r1"}}, {"m2", 0, {}}};
  // o's parent is no Item: it and its own response are not listed.
  ASSERT_EQ(r.entries.size(), std::size(want));
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const Entry& e = r.entries[i];
    SCOPED_TRACE(want[i].label);
    EXPECT_EQ(item(e, "Label"), want[i].label);
    EXPECT_EQ(e.indent, want[i].indent);
    EXPECT_EQ(e.level, want[i].indent);
    std::vector<uint32_t> words{static_cast<uint32_t>(i + 1)};
    for (const std::string& p : want[i].parents) words.push_back(id[p]);
    EXPECT_EQ(e.words, words);
  }
  // The last entry read names rr's place: level 2.
  pos = QXCOLLECTIONPOSITION{};
  EXPECT_EQ(read(tree, &pos, kFirstSkip, 4, kFirstReturn, 0, 0).skipped, 4u);
  EXPECT_EQ(pos.level, 2u);
  EXPECT_EQ(pos.tumbler[0], 4u);
  // Without the hierarchy every Item is an entry of level 0.
  EXPECT_EQ(column(open_view(db, "Flat")),
            (std::vector<std::string>{"m1", "m2", "o", "oo", "r0", "r1", "rr"}));

  // The parent made an Item: its responses come with it.
  uint32_t x = labelled(db, "x");
  ASSERT_NE(x, 0u);
  set_text(db, x, "Form", "Item");
  EXPECT_EQ(column(tree), (std::vector<std::string>{"m1", "r0", "r1", "rr", "m2", "x", "o", "oo"}));
  // A deleted parent takes its responses with it; a response that changes its key moves with
  // its own responses.
  ASSERT_EQ(QxNoteDelete(db, id["m1"], 0), QX_NOERROR);
  EXPECT_EQ(column(tree), (std::vector<std::string>{"m2", "x", "o", "oo"}));
  set_text(db, x, "Label", "a");
  EXPECT_EQ(column(tree), (std::vector<std::string>{"a", "o", "oo", "m2"}));
}

TEST_F(Reads, ResponsesThatReachNoMainDocumentOrLieTooDeepAreLeftOut) {
  QXHANDLE db = build("deep.qxd", R"(
form Item
  field Label text
view Tree
  selection SELECT Form = "Item"
  hierarchy
  column Label
)");
  QXHANDLE tree = open_view(db, "Tree");
  // A chain one level deeper than the last level listed.
  uint32_t parent = 0;
  for (int depth = 0; depth <= QX_COLLECTION_MAX_LEVEL + 1; ++depth)
    parent = add_item(db, "d" + std::to_string(depth), "", 0, parent);
  // Two responses of each other.
  uint32_t a = add_item(db, "a", "", 0);
  uint32_t b = add_item(db, "b", "", 0, a);
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, a, 0, &note), QX_NOERROR);
  ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_PARENT, &b), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
  std::vector<Entry> entries = read_all(tree, kSummaryMask);
  ASSERT_EQ(entries.size(), QX_COLLECTION_MAX_LEVEL + 1u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(item(entries[i], "Label"), "d" + std::to_string(i));
    EXPECT_EQ(entries[i].indent, i);
  }
  // The same from a fresh index.
  QxCollectionClose(tree);
  collections_.clear();
  QxDbClose(db);
  databases_.clear();
  EXPECT_EQ(read_all(open_view(open_db("deep.qxd"), "Tree"), QX_READ_NOTE_ID).size(),
            QX_COLLECTION_MAX_LEVEL + 1u);
}

TEST_F(Reads, FurtherSortOrdersAreSelectedByNumber) {
  QXHANDLE db = build("orders.qxd", std::string(kItems) + view("Two",
                                                               "  column Name\n"
                                                               "  column Qty number\n"
                                                               "  collation Name\n"
                                                               "  collation Qty descending\n"));
  QXHANDLE c = open_view(db, "Two");
  const std::vector<std::string> by_name{"e", "b", "c", "f", "a", "d"};
  const std::vector<std::string> by_qty{"b", "f", "a", "d", "e", "c"};
  EXPECT_EQ(column(c), by_name);
  ASSERT_EQ(QxCollectionSetCollation(c, 1), QX_NOERROR);
  EXPECT_EQ(column(c), by_qty);
  EXPECT_EQ(masked(QxCollectionSetCollation(c, 2)), QXERR_VIEW_COLLATION_NOT_FOUND);
  EXPECT_EQ(column(c), by_qty);
  ASSERT_EQ(QxCollectionSetCollation(c, 0), QX_NOERROR);
  EXPECT_EQ(column(c), by_name);
}

}  // namespace
}  // namespace collectiontest
