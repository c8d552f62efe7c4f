// View collections over changing data: documents saved and deleted through other handles,
// positions held across changes, the view note itself changed or damaged, a design database
// of its own, bad positions and arguments, and what a closed database leaves.
#include "tests/platform/qxlib_collection/collection_fixture.h"

namespace collectiontest {
namespace {

using Changes = ViewTest;

// ByQty lists every Item by rising Qty; Big lists only those above 5, largest first. One Qty
// change can therefore move an entry in the first view and add or remove it in the second.
const char kView[] = R"(
form Item
  field Label text
  field Name text
  field Qty number
view ByQty
  selection SELECT Form = "Item"
  column Label
  column Qty number sorted
view Big
  selection SELECT Form = "Item" & Qty > 5
  column Label
  column Qty number sorted descending
)";

// Each view is opened over a different handle of the same file, and documents are saved through
// both, so an entry can only appear if a view also follows saves made through the handle it was
// not opened on. No update call stands between a save and the read that must show it.
TEST_F(Changes, ReadsSeeWhatAnyHandleOfTheDataDatabaseSaves) {
  QXHANDLE db = build("live.qxd", kView);
  QXHANDLE other = open_db("live.qxd");
  QXHANDLE by_qty = open_view(db, "ByQty");
  QXHANDLE big = open_view(other, "Big");
  uint32_t a = add_item(other, "a", "", 3);
  uint32_t b = add_item(db, "b", "", 8);
  add_item(other, "c", "", 1);
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c", "a", "b"}));
  EXPECT_EQ(column(big), (std::vector<std::string>{"b"}));
  // A key changed: the entry moves; a document comes into the selection and leaves it.
  double qty = 9;
  // Qty 3 becomes 9. In ByQty, a passes b (8) and goes last; in Big it now meets Qty > 5 and comes
  // in ahead of b.
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(other, a, 0, &note), QX_NOERROR);
  ASSERT_EQ(QxItemSetNumber(note, "Qty", &qty), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(column(big), (std::vector<std::string>{"a", "b"}));
  // Both selections test Form, so this one change takes b out of both views while its Qty of 8
  // stays.
  set_text(db, b, "Form", "Retired");
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(column(big), (std::vector<std::string>{"a"}));
  // A change outside the keys leaves the entry where it is and shows in its summary.
  set_text(db, a, "Label", "A");
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c", "A"}));
  ASSERT_EQ(QxNoteDelete(other, a, 0), QX_NOERROR);
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c"}));
  EXPECT_TRUE(column(big).empty());
  // Design notes are no documents.
  QXHANDLE form = 0;
  // The note gets Form = "Item", so ByQty's selection would match it; only its class keeps it out
  // of the view.
  ASSERT_EQ(QxNoteCreate(db, &form), QX_NOERROR);
  uint16_t cls = QX_NOTE_CLASS_FORM;
  QxNotePutInfo(form, QX_NOTE_INFO_CLASS, &cls);
  QxItemSetText(form, "Form", "Item", QX_TEXT_TO_TERMINATOR);
  ASSERT_EQ(QxNoteUpdate(form, 0), QX_NOERROR);
  QxNoteClose(form);
  EXPECT_EQ(column(by_qty), (std::vector<std::string>{"c"}));
}

TEST_F(Changes, APositionKeepsItsPlaceAcrossChanges) {
  QXHANDLE db = build("place.qxd", kView);
  std::vector<uint32_t> id;
  // Qty runs 0, 10, ... 70 for a to h, which leaves gaps where later documents can be put at a
  // chosen place.
  for (int i = 0; i < 8; ++i) id.push_back(add_item(db, std::string(1, 'a' + i), "", i * 10));
  QXHANDLE c = open_view(db, "ByQty");
  write_settings("QxCollectionBufferMax=12\n");  // three ids per read
  QXCOLLECTIONPOSITION pos{};
  // The zeroed position stands before the first entry, so a skip of 1 lands on a. The small buffer
  // ends the batch at c, and the position is left there.
  Read r = read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID);
  ASSERT_EQ(r.entries.size(), 3u);  // a b c
  ASSERT_TRUE(r.more());
  // What was read goes (the entry the position names too), an entry comes before the place
  // and one after it: the next batch starts right after the place.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(QxNoteDelete(db, id[i], 0), QX_NOERROR);
  // Qty 5 sorts before the place held at c (20) and must not be returned. Qty 45 falls between e
  // (40) and f (50) and must turn up in a later batch.
  add_item(db, "before", "", 5);
  add_item(db, "after", "", 45);
  std::vector<std::string> rest;
  // The batches carry note ids only, so labels are looked up in a map filled beforehand. An id
  // missing from it would give an empty label and fail the comparison.
  std::map<uint32_t, std::string> label;
  for (const auto& e : label_ids(c)) label[e.second] = e.first;
  do {
    // Each round hands back the position the last one left, and the skip of 1 steps off the entry
    // already returned. With a skip of 0 that entry would be read again.
    r = read(c, &pos, kNextSkip, 1, kNextReturn, kAll, QX_READ_NOTE_ID);
    ASSERT_EQ(r.status, QX_NOERROR);
    for (const Entry& e : r.entries) rest.push_back(label[e.id]);
  } while (r.more());
  EXPECT_EQ(rest, (std::vector<std::string>{"d", "e", "after", "f", "g", "h"}));

  // The entry named stays: the position follows it to its new number.
  pos = QXCOLLECTIONPOSITION{};
  // A return count of 0 moves the position without reading anything: from the start, two steps
  // lead over before (5) to d (30), number 2.
  r = read(c, &pos, kFirstSkip, 2, kFirstReturn, 0, 0);  // on d (before, d)
  add_item(db, "first", "", 0);
  // A skip of 0 reads the entry the position names. The new Qty 0 entry has pushed d from number 2
  // to 3, and the read writes the new number back into the position.
  r = read(c, &pos, kFirstSkip, 0, kFirstReturn, 1, QX_READ_NOTE_ID);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(label[r.entries[0].id], "d");
  EXPECT_EQ(pos.tumbler[0], 3u);

  // A position without its anchor is taken by its number; past the end it names nothing.
  QXCOLLECTIONPOSITION plain{};
  // Only the number is set. The view now runs first, before, d, e and so on, so 2 means before.
  plain.tumbler[0] = 2;
  r = read(c, &plain, kFirstSkip, 0, kFirstReturn, 1, QX_READ_NOTE_ID);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(label[r.entries[0].id], "before");
  QXCOLLECTIONPOSITION changed = pos;
  // The copy still carries the anchor for d, but its number no longer agrees with it, so the read
  // goes to entry 1.
  changed.tumbler[0] = 1;  // the caller's own number wins over the anchor
  r = read(c, &changed, kFirstSkip, 0, kFirstReturn, 1, QX_READ_NOTE_ID);
  ASSERT_EQ(r.entries.size(), 1u);
  // The document labelled first was added after the label map was filled, so the check compares
  // ids instead of labels.
  EXPECT_EQ(r.entries[0].id, ids(c)[0]);
  // The view holds eight entries, so number 100 is past the end. The second position has a valid
  // number, 1, and is refused for its level alone.
  QXCOLLECTIONPOSITION beyond{};
  beyond.tumbler[0] = 100;
  QXCOLLECTIONPOSITION deep{};
  deep.level = 40;
  deep.tumbler[0] = 1;
  for (QXCOLLECTIONPOSITION* bad : {&beyond, &deep}) {
    // A refused read must leave the caller's position unchanged byte for byte, hence the copy
    // taken before the call.
    QXCOLLECTIONPOSITION was = *bad;
    EXPECT_EQ(masked(read(c, bad, kFirstSkip, 0, kFirstReturn, 1, QX_READ_NOTE_ID).status),
              QXERR_POSITION_INVALID);
    EXPECT_EQ(std::memcmp(&was, bad, sizeof was), 0);
  }
}

TEST_F(Changes, AChangedViewNoteRebuildsTheIndex) {
  QXHANDLE db = build("redesign.qxd", kView);
  // Qty is 3, 6, 9 and 12 for a to d, so Big starts with d, c, b.
  for (int i = 1; i <= 4; ++i) add_item(db, std::string(1, 'a' + i - 1), "", i * 3);
  QXHANDLE c = open_view(db, "Big");
  EXPECT_EQ(column(c), (std::vector<std::string>{"d", "c", "b"}));
  uint32_t view = view_id(db, "Big");
  // The intact bytes of both items are kept so that the view can be mended later without building
  // the design again.
  std::string good_format = raw_item(db, view, "$ViewFormat");
  std::string good_selection = raw_item(db, view, "$Formula");

  // A new selection.
  qxdb::ViewSpec spec;
  // The bound is strict: c with Qty 9 stays out, a (3) and b (6) come in. The column format is
  // untouched, so the order is still descending.
  spec.selection = "SELECT Qty < 9";
  std::string formula, error;
  ASSERT_EQ(qxdb::view_formula(spec, &formula, &error), QX_NOERROR) << error;
  set_raw(db, view, "$Formula", QX_TYPE_FORMULA, formula);
  EXPECT_EQ(column(c), (std::vector<std::string>{"b", "a"}));
  // Damaged, then mended: the status while it is damaged, the index again after.
  set_raw(db, view, "$ViewFormat", QX_TYPE_VIEW_FORMAT, good_format.substr(0, 20));
  QXCOLLECTIONPOSITION pos{};
  EXPECT_EQ(masked(read(c, &pos, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID).status),
            QXERR_VIEW_FORMAT_INVALID);
  EXPECT_EQ(masked(QxCollectionUpdate(c)), QXERR_VIEW_FORMAT_INVALID);
  // Qty 1 fails the original selection, so z cannot show right after the mending. It shows once
  // Qty < 9 is put back, which proves that the save made during the damage was not lost.
  add_item(db, "z", "", 1);  // followed once the design can be read again
  set_raw(db, view, "$ViewFormat", QX_TYPE_VIEW_FORMAT, good_format);
  // The selection still held Qty < 9 from the earlier step, so both items have to be put back to
  // get d, c, b again.
  set_raw(db, view, "$Formula", QX_TYPE_FORMULA, good_selection);
  EXPECT_EQ(QxCollectionUpdate(c), QX_NOERROR);
  EXPECT_EQ(column(c), (std::vector<std::string>{"d", "c", "b"}));
  set_raw(db, view, "$Formula", QX_TYPE_FORMULA, formula);
  EXPECT_EQ(column(c), (std::vector<std::string>{"b", "a", "z"}));
  // The view deleted.
  ASSERT_EQ(QxNoteDelete(db, view, 0), QX_NOERROR);
  // The collection handle is still open here; it is the view note behind it that is gone, and the
  // update reports that.
  EXPECT_EQ(masked(QxCollectionUpdate(c)), QXERR_NOTE_DELETED);
}

// The view note lives in one database and the documents in another. The collection has to notice
// document changes in the second and design changes in the first.
TEST_F(Changes, AViewOfAnotherDatabaseFollowsBoth) {
  QXHANDLE design = build("design.qxd", kView);
  QXHANDLE data = build("data.qxd", "form Item\n  field Label text\n");
  add_item(data, "x", "", 7);
  add_item(data, "y", "", 2);
  // This document satisfies Big's selection but is in the wrong database, so it must not be
  // listed.
  add_item(design, "in the design database", "", 7);
  QXHANDLE c = open_view(data, "Big", design);
  EXPECT_EQ(column(c), (std::vector<std::string>{"x"}));
  add_item(data, "w", "", 70);
  EXPECT_EQ(column(c), (std::vector<std::string>{"w", "x"}));
  qxdb::ViewSpec spec;
  spec.selection = "SELECT Qty < 9";
  std::string formula, error;
  ASSERT_EQ(qxdb::view_formula(spec, &formula, &error), QX_NOERROR) << error;
  // The formula is changed in the design database only. With Qty < 9, w (70) leaves, y (2) comes
  // in and x (7) stays.
  set_raw(design, view_id(design, "Big"), "$Formula", QX_TYPE_FORMULA, formula);
  EXPECT_EQ(column(c), (std::vector<std::string>{"x", "y"}));
  // Without its design database the view can no longer follow its design.
  QxDbClose(design);
  // The design database was built first, so its handle is taken from the front of the fixture's
  // list. Swapping the two builds above would make this drop the wrong handle.
  databases_.erase(databases_.begin());
  EXPECT_EQ(masked(QxCollectionUpdate(c)), QXERR_DB_CLOSED);
}

TEST_F(Changes, DamagedViewsAndBadArgumentsGiveTheirStatus) {
  QXHANDLE db = build("damaged.qxd", std::string(kView) + R"(
view Collated
  selection SELECT Form = "Item"
  column Label
  column Qty number
  collation Qty
document Item
  Label = a
  Qty = 1
)");
  uint32_t by_qty = view_id(db, "ByQty"), collated = view_id(db, "Collated");
  std::string format = raw_item(db, by_qty, "$ViewFormat");
  std::string collation = raw_item(db, collated, "$Collation");
  // The string is taken by value, so each case damages one byte of its own copy and the intact
  // original serves the next case.
  auto with = [](std::string s, std::size_t at, char c) {
    s[at] = c;
    return s;
  };
  struct Case {
    const char* what;
    uint32_t view;
    const char* item;
    uint16_t type;  // 0: the item is deleted
    std::string value;
    QXSTATUS status;
  } cases[] = {
      {"no selection", by_qty, "$Formula", 0, "", QXERR_VIEW_SELECTION_INVALID},
      {"a selection that is no formula", by_qty, "$Formula", QX_TYPE_FORMULA, "SELECT @All",
       QXERR_VIEW_SELECTION_INVALID},
      {"no column format", by_qty, "$ViewFormat", 0, "", QXERR_VIEW_FORMAT_INVALID},
      {"a column format of another type", by_qty, "$ViewFormat", QX_TYPE_TEXT, format,
       QXERR_VIEW_FORMAT_INVALID},
      {"version 2", by_qty, "$ViewFormat", QX_TYPE_VIEW_FORMAT, with(format, 0, 2),
       QXERR_VIEW_FORMAT_INVALID},
      {"column formats that cannot be read", by_qty, "$ViewFormat", QX_TYPE_VIEW_FORMAT,
       with(format, 1, 0x10), QXERR_VIEW_FORMAT_INVALID},
      {"more columns than there are", by_qty, "$ViewFormat", QX_TYPE_VIEW_FORMAT,
       with(format, 2, 9), QXERR_VIEW_FORMAT_INVALID},
      {"a column formula cut short", by_qty, "$ViewFormat", QX_TYPE_VIEW_FORMAT,
       with(format, 10 + 32 + 8, 60), QXERR_VIEW_FORMAT_INVALID},
      {"a column formula damaged", by_qty, "$ViewFormat", QX_TYPE_VIEW_FORMAT,
       with(format, 10 + 64 + 5 + 5 + 80, 'X'), QXERR_VIEW_FORMAT_INVALID},
      {"a collation without its signature", collated, "$Collation", QX_TYPE_COLLATION,
       with(collation, 5, 'X'), QXERR_VIEW_COLLATION_INVALID},
      {"a collation with more keys than names", collated, "$Collation", QX_TYPE_COLLATION,
       with(collation, 2, 2), QXERR_VIEW_COLLATION_INVALID},
      {"a key name cut short", collated, "$Collation", QX_TYPE_COLLATION,
       collation.substr(0, collation.size() - 1), QXERR_VIEW_COLLATION_INVALID},
      {"a collation of another type", collated, "$Collation", QX_TYPE_TEXT, collation,
       QXERR_VIEW_COLLATION_INVALID},
  };
  for (const Case& c : cases) {
    // The item is read before the damage and written back at the end of the round, so each case
    // meets a view with exactly one fault.
    std::string before = raw_item(db, c.view, c.item);
    set_raw(db, c.view, c.item, c.type, c.value);
    // Starting at 0 lets the check below show that a failed open hands out no handle.
    QXHANDLE coll = 0;
    EXPECT_EQ(masked(QxCollectionOpen(db, db, c.view, QX_COLLECTION_OPEN_VIEW, 0, &coll, nullptr,
                                      nullptr, nullptr, nullptr)),
              c.status)
        << c.what;
    EXPECT_EQ(coll, 0u) << c.what;
    EXPECT_FALSE(status_text(c.status).empty());
    // The second character tells $Formula, $ViewFormat and $Collation apart. The type must be
    // worked out here because a case may have deleted the item or stored it as text, so c.type is
    // not the one to restore.
    uint16_t type = c.item[1] == 'F'   ? QX_TYPE_FORMULA
                    : c.item[1] == 'V' ? QX_TYPE_VIEW_FORMAT
                                       : QX_TYPE_COLLATION;
    set_raw(db, c.view, c.item, type, before);
  }
  // Mended, every view opens again.
  EXPECT_EQ(column(open_view(db, "ByQty")), std::vector<std::string>{"a"});
  EXPECT_EQ(column(open_view(db, "Collated")), std::vector<std::string>{"a"});

  QXHANDLE c = 0;
  uint32_t document = ids(open_view(db, "ByQty"))[0];
  // Each row has one thing wrong: the last uses a good view id, so only its flags can cause the
  // refusal.
  struct Open {
    const char* what;
    uint32_t note;
    uint16_t flags;
    QXSTATUS status;
  } opens[] = {
      {"a document", document, QX_COLLECTION_OPEN_VIEW, QXERR_NOT_A_VIEW},
      {"no note", 0x3FFFFFFC, QX_COLLECTION_OPEN_VIEW, QXERR_NOTE_NOT_FOUND},
      {"other flags", by_qty, 0x0001, QXERR_COLLECTION_NOT_AVAILABLE},
  };
  for (const Open& o : opens)
    EXPECT_EQ(masked(QxCollectionOpen(db, db, o.note, o.flags, 0, &c, nullptr, nullptr, nullptr,
                                      nullptr)),
              o.status)
        << o.what;
  EXPECT_EQ(masked(QxCollectionOpen(db, 0, by_qty, QX_COLLECTION_OPEN_VIEW, 0, &c, nullptr, nullptr,
                                    nullptr, nullptr)),
            QXERR_INVALID_HANDLE);

  QXHANDLE v = open_view(db, "ByQty");
  QXCOLLECTIONPOSITION pos{};
  // From here on each call changes one argument of an otherwise valid read: the skip navigation,
  // the return navigation, the information asked for, the outputs and the position.
  EXPECT_EQ(masked(read(v, &pos, 0x77, 1, kFirstReturn, kAll, QX_READ_NOTE_ID).status),
            QXERR_NAVIGATION_UNKNOWN);
  EXPECT_EQ(masked(read(v, &pos, kFirstSkip, 1, 0x0003, kAll, QX_READ_NOTE_ID).status),
            QXERR_NAVIGATION_UNKNOWN);
  EXPECT_EQ(masked(read(v, &pos, kFirstSkip, 1, kFirstReturn, kAll, 0x0100).status),
            QXERR_INVALID_ARG);
  uint32_t returned = 0;
  // Note ids are asked for, but the returned count is the only output passed, so they have nowhere
  // to go.
  EXPECT_EQ(masked(QxCollectionRead(v, &pos, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID,
                                    nullptr, nullptr, nullptr, &returned, nullptr)),
            QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxCollectionRead(v, nullptr, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID,
                                    nullptr, nullptr, nullptr, &returned, nullptr)),
            QXERR_INVALID_ARG);
}

// Many documents saved, changed, deleted and saved anew one at a time, each change followed
// by the open index: it lists exactly the documents left, by Qty and then by note id, and
// a document's entry is found again wherever its neighbours came and went.
TEST_F(Changes, ManyChangesOneAtATimeKeepEveryEntry) {
  QXHANDLE db = build("churn.qxd", kView);
  // The view is opened while the database is empty and this one handle serves every check, so the
  // index has to follow each change instead of being read once at the end.
  QXHANDLE c = open_view(db, "ByQty");
  struct Doc {
    uint32_t id;
    std::string label;
    double qty;
  };
  // This list is the test's own model of the view. Every change to the database is made here too,
  // and the two are compared after each phase.
  std::vector<Doc> live;
  auto add = [&](int i) {
    // 37 and 101 share no factor, so the first 101 values all differ and then repeat: documents 0
    // and 101 both get Qty 0. These ties bring the note id into the order.
    Doc d{0, "L" + std::to_string(i), static_cast<double>(i * 37 % 101)};
    d.id = add_item(db, d.label, "", d.qty);
    live.push_back(d);
  };
  // Sorts pointers into the model by Qty and then id, and compares the labels with what the view
  // lists.
  auto expect_listed = [&](const char* phase) {
    std::vector<const Doc*> order;
    for (const Doc& d : live) order.push_back(&d);
    std::sort(order.begin(), order.end(), [](const Doc* a, const Doc* b) {
      return a->qty != b->qty ? a->qty < b->qty : a->id < b->id;
    });
    std::vector<std::string> labels;
    for (const Doc* d : order) labels.push_back(d->label);
    EXPECT_EQ(column(c), labels) << phase;
  };
  for (int i = 0; i < 200; ++i) add(i);
  expect_listed("saved");
  // Runs from the end so that an erase shifts only elements already visited. Of 200 documents,
  // indexes 0, 3, ... 198 go: 67 deleted, 133 left.
  for (std::size_t k = live.size(); k-- > 0;) {
    if (k % 3 != 0) continue;
    ASSERT_EQ(QxNoteDelete(db, live[k].id, 0), QX_NOERROR);
    live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
  }
  expect_listed("a third deleted");
  for (std::size_t k = 0; k < live.size(); k += 4) {
    // Values of 0 to 100 become 200 to 100, so a small key jumps towards the end: 0 becomes 200.
    // The model's own field is then written to the note, which keeps the two in step.
    live[k].qty = 200 - live[k].qty;
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, live[k].id, 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemSetNumber(note, "Qty", &live[k].qty), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  expect_listed("keys changed");
  for (int i = 200; i < 250; ++i) add(i);
  // Out of the view and back into it.
  for (std::size_t k = 1; k < live.size(); k += 7) set_text(db, live[k].id, "Form", "Retired");
  // Every second retired document comes back: 1, 15, 29 return, while 8, 22, 36 stay out. Nothing
  // may be erased from the model between the two loops, or the indexes would mean other documents.
  for (std::size_t k = 1; k < live.size(); k += 14) set_text(db, live[k].id, "Form", "Item");
  // Mirrors the two loops: an index is kept if it was never retired or was returned. Of 183
  // documents, 26 are retired and 13 return, which leaves 170.
  std::vector<Doc> kept;
  for (std::size_t k = 0; k < live.size(); ++k)
    if (k % 7 != 1 || k % 14 == 1) kept.push_back(live[k]);
  live = kept;
  expect_listed("saved anew, retired and returned");
}

TEST_F(Changes, HandlesFitSixteenBitsAndOutliveNothing) {
  QXHANDLE db = build("handles.qxd", kView);
  add_item(db, "a", "", 1);
  std::vector<QXHANDLE> open;
  // The two views alternate, so the same view is opened several times at once, and each open must
  // still give a handle of its own.
  for (int i = 0; i < 5; ++i) {
    QXHANDLE c = open_view(db, i % 2 ? "Big" : "ByQty");
    EXPECT_GT(c, 0u);
    EXPECT_LE(c, 0xFFFFu);
    for (QXHANDLE o : open) EXPECT_NE(o, c);
    open.push_back(c);
  }
  QXHANDLE design = 0;
  ASSERT_EQ(QxCollectionOpen(db, db, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &design,
                             nullptr, nullptr, nullptr, nullptr),
            QX_NOERROR);
  EXPECT_LE(design, 0xFFFFu);
  EXPECT_EQ(QxCollectionClose(design), QX_NOERROR);
  // A closed handle must be refused the second time, not closed again.
  EXPECT_EQ(masked(QxCollectionClose(design)), QXERR_INVALID_HANDLE);
  // A memory block is no collection.
  QXHANDLE block = 0;
  ASSERT_EQ(QxMemAlloc(16, 0, &block), QX_NOERROR);
  EXPECT_EQ(masked(QxCollectionUpdate(block)), QXERR_INVALID_HANDLE);
  QxMemFree(block);

  // The data database closed under an open collection: a status, no crash; the index goes
  // with the database and is built afresh when it is opened again.
  for (QXHANDLE d : databases_) QxDbClose(d);
  // Every handle in the list has just been closed, so it is emptied before the file is opened anew
  // below.
  databases_.clear();
  QXCOLLECTIONPOSITION pos{};
  EXPECT_EQ(masked(read(open[0], &pos, kFirstSkip, 1, kFirstReturn, kAll, QX_READ_NOTE_ID).status),
            QXERR_DB_CLOSED);
  // Read and update are tried on different collections, one of each view, so both calls are seen
  // to notice the closed database.
  EXPECT_EQ(masked(QxCollectionUpdate(open[1])), QXERR_DB_CLOSED);
  QXHANDLE again = open_db("handles.qxd");
  // a was saved before the close and b after the reopening; the new collection must list both.
  add_item(again, "b", "", 2);
  EXPECT_EQ(column(open_view(again, "ByQty")), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace collectiontest
