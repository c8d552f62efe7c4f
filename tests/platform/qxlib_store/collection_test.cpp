// The design collection: its entries (id, class, a summary of $TITLE and $Flags) in note-id
// order, batched reads that go on where the last one stopped, and what it refuses.
#include <string>
#include <vector>

#include "tests/platform/qxlib_store/store_fixture.h"

namespace storetest {
namespace {

using Collections = StoreTest;

// One parsed collection entry. It holds copies of its texts, so it stays valid after parse unlocks
// the buffer and the test frees it. A missing title is marked like missing flags.
struct Entry {
  uint32_t id;
  uint16_t note_class;
  std::string title;
  std::string flags;  // "<none>" when the summary has no $Flags
};

// Parses a read buffer laid out for QX_READ_NOTE_ID | QX_READ_NOTE_CLASS | QX_READ_SUMMARY.
std::vector<Entry> parse(QXHANDLE buffer, uint32_t count) {
  std::vector<Entry> out;
  // A read past the last entry leaves the handle 0; that counts as an empty batch.
  if (!buffer) return out;
  const auto* p = static_cast<const unsigned char*>(QxMemLock(buffer));
  uint32_t size = QxMemGetSize(buffer), at = 0;
  // Eight bytes are the least an entry takes: id 4, class 2, and the 2-byte length that opens its
  // summary. The size check ends the loop even when count is larger than what the buffer holds.
  for (uint32_t i = 0; i < count && at + 8 <= size; ++i) {
    Entry e;
    // Entries are packed without padding, so a field may start at any offset; memcpy reads it
    // without needing alignment.
    std::memcpy(&e.id, p + at, 4);
    std::memcpy(&e.note_class, p + at + 4, 2);
    const unsigned char* summary = p + at + 6;
    uint16_t total;
    std::memcpy(&total, summary, 2);
    const char* text;
    uint16_t length, type;
    e.title = QxItemGetTextRef(summary, "$TITLE", &text, &length, &type)
                  ? std::string(text, length) : "<none>";
    e.flags = QxItemGetTextRef(summary, "$Flags", &text, &length, &type)
                  ? std::string(text, length) : "<none>";
    out.push_back(e);
    // The summary's length counts its own two bytes, so only id and class are added: with a total
    // of 30, the next entry starts 36 bytes further on.
    at += 6 + total;
  }
  QxMemUnlock(buffer);
  return out;
}

// Saves a design note and returns its id. A null flags leaves the $Flags item out, while "" stores
// it empty. The checks are EXPECT because gtest's ASSERT macros need a function returning void.
uint32_t add_design(QXHANDLE db, uint16_t note_class, const char* title, const char* flags) {
  QXHANDLE note = 0;
  EXPECT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  EXPECT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &note_class), QX_NOERROR);
  EXPECT_EQ(QxItemSetText(note, "$TITLE", title, QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  if (flags) {
    EXPECT_EQ(QxItemSetText(note, "$Flags", flags, QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  }
  EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  uint32_t id = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  QxNoteClose(note);
  return id;
}

TEST_F(Collections, DesignCollectionListsDesignNotesInIdOrderInBatches) {
  QXHANDLE db = create_open(path("design.qxd"));
  uint32_t form = add_design(db, QX_NOTE_CLASS_FORM, "Orders", "");
  add_document(db, "a document is no design");
  uint32_t shared = add_design(db, QX_NOTE_CLASS_SHARED_FIELD, "Phone", nullptr);
  uint32_t view = add_design(db, QX_NOTE_CLASS_VIEW, "By Name|ByName", "V");
  uint32_t gone = add_design(db, QX_NOTE_CLASS_FORM, "Gone", "");
  // Deleted before the collection is opened, so neither this note nor the plain document may turn
  // up in the reads below.
  ASSERT_EQ(QxNoteDelete(db, gone, 0), QX_NOERROR);

  QXHANDLE c = 0;
  ASSERT_EQ(QxCollectionOpen(db, db, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &c, 0,
                             0, 0, 0),
            QX_NOERROR);
  // parse depends on exactly these three parts; another mask changes the layout it steps through.
  const uint32_t mask = QX_READ_NOTE_ID | QX_READ_NOTE_CLASS | QX_READ_SUMMARY;
  struct Read {
    uint32_t skip, count;
    std::vector<uint32_t> ids;
    bool more;
  } reads[] = {
      {0, 2, {form, shared}, true},  // from the first entry
      {0, 2, {view}, false},         // goes on after the last one returned
      {0, 2, {}, false},             // nothing is left
  };
  // Shared by all three reads: each call moves it on, which is how a skip of 0 still continues
  // with the next entry. Resetting it inside the loop would return form and shared again.
  QXCOLLECTIONPOSITION pos{};
  pos.tumbler[0] = 1;
  std::vector<Entry> all;
  for (const Read& r : reads) {
    QXHANDLE buffer = 0;
    uint32_t returned = 99;
    // Starts with every bit set, so a read that left it untouched would seem to promise more and
    // fail the last two rows.
    uint16_t signal = 0xFFFF;
    ASSERT_EQ(QxCollectionRead(c, &pos, 1, r.skip, 1, r.count, mask, &buffer, nullptr, nullptr,
                               &returned, &signal),
              QX_NOERROR);
    std::vector<Entry> got = parse(buffer, returned);
    QxMemFree(buffer);
    std::vector<uint32_t> ids;
    for (const Entry& e : got) ids.push_back(e.id);
    EXPECT_EQ(ids, r.ids);
    EXPECT_EQ((signal & QX_SIGNAL_MORE) != 0, r.more);
    // Freeing took the handle by value, so buffer still shows what the read stored.
    if (r.ids.empty()) {
      EXPECT_EQ(buffer, 0u);
    }
    all.insert(all.end(), got.begin(), got.end());
  }
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].note_class, QX_NOTE_CLASS_FORM);
  EXPECT_EQ(all[0].title, "Orders");
  // Orders was saved with empty flags and Phone with none at all; the summary has to keep the two
  // apart.
  EXPECT_EQ(all[0].flags, "");
  EXPECT_EQ(all[1].note_class, QX_NOTE_CLASS_SHARED_FIELD);
  EXPECT_EQ(all[1].flags, "<none>");
  EXPECT_EQ(all[2].title, "By Name|ByName");
  EXPECT_EQ(all[2].flags, "V");

  // Everything at once, and a skip.
  QXCOLLECTIONPOSITION start{};
  QXHANDLE buffer = 0;
  uint32_t returned = 0, skipped = 0;
  ASSERT_EQ(QxCollectionRead(c, &start, 1, 1, 1, 0xFFFFFFFF, QX_READ_NOTE_ID, &buffer, nullptr,
                             &skipped, &returned, nullptr),
            QX_NOERROR);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(returned, 2u);
  // Three entries less the one skipped leave two, and with only ids asked for each takes 4 bytes.
  EXPECT_EQ(QxMemGetSize(buffer), 8u);
  QxMemFree(buffer);
  EXPECT_EQ(QxCollectionClose(c), QX_NOERROR);
  QxDbClose(db);
}

TEST_F(Collections, WhatIsNotAvailableOrMalformedIsRefused) {
  QXHANDLE db = create_open(path("refuse.qxd"));
  uint32_t view = add_design(db, QX_NOTE_CLASS_VIEW, "V", nullptr);
  QXHANDLE c = 0;
  // A view note without its design items; flags of no collection kind.
  EXPECT_EQ(masked(QxCollectionOpen(db, db, view, 2, 0, &c, 0, 0, 0, 0)),
            QXERR_VIEW_SELECTION_INVALID);
  // A refused open leaves the caller's handle at 0.
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(masked(QxCollectionOpen(db, db, view, 1, 0, &c, 0, 0, 0, 0)),
            QXERR_COLLECTION_NOT_AVAILABLE);
  EXPECT_FALSE(status_text(QXERR_COLLECTION_NOT_AVAILABLE).empty());
  // Id and flags are the valid pair used below, so only the zero database handles can cause this
  // refusal.
  EXPECT_EQ(masked(QxCollectionOpen(0, 0, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &c,
                                    0, 0, 0, 0)),
            QXERR_INVALID_HANDLE);
  ASSERT_EQ(QxCollectionOpen(db, db, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &c, 0,
                             0, 0, 0),
            QX_NOERROR);
  QXCOLLECTIONPOSITION pos{};
  QXHANDLE buffer = 0;
  uint32_t returned = 0;
  // The position is still all zero here, so the mask alone is refused; the level is changed only
  // afterwards, to give the next check a single cause too.
  EXPECT_EQ(masked(QxCollectionRead(c, &pos, 1, 0, 1, 1, 0x0100, &buffer, nullptr, nullptr,
                                    &returned, nullptr)),
            QXERR_INVALID_ARG);
  pos.level = 1;
  EXPECT_EQ(masked(QxCollectionRead(c, &pos, 1, 0, 1, 1, QX_READ_NOTE_ID, &buffer, nullptr,
                                    nullptr, &returned, nullptr)),
            QXERR_POSITION_INVALID);
  EXPECT_EQ(QxCollectionClose(c), QX_NOERROR);
  EXPECT_EQ(masked(QxCollectionClose(c)), QXERR_INVALID_HANDLE);
  // pos still carries the level refused above, yet the closed handle is what gets reported: the
  // handle is checked before the position.
  EXPECT_EQ(masked(QxCollectionRead(c, &pos, 1, 0, 1, 1, QX_READ_NOTE_ID, &buffer, nullptr,
                                    nullptr, &returned, nullptr)),
            QXERR_INVALID_HANDLE);
  QxDbClose(db);
}

}  // namespace
}  // namespace storetest
