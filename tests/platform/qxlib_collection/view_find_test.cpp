// Key finds: exact keys with their match counts, leading parts of a key, each range flag,
// keys of no value, descending keys and times, and the keys and flags that are refused.
#include "tests/platform/qxlib_collection/collection_fixture.h"

#include <cmath>

namespace collectiontest {
namespace {

using Finds = ViewTest;

// Qty then Name ascending: c (-1 a), e (0.5, no Name), a (2 b), d (2 b), b (10 B), f (10 ab).
// Down: Name descending. Times: When ascending (none first).
const std::string kKeyed = std::string(kItems) + R"(
view Up
  selection SELECT Form = "Item"
  column Label
  collation Qty, Name
view Down
  selection SELECT Form = "Item"
  column Label
  column Name sorted descending
view Times
  selection SELECT Form = "Item"
  column Label
  column When time sorted
)";

constexpr uint16_t kEq = 0x0000, kGe = 0x08C0, kGt = 0x00C0, kLt = 0x0040, kLe = 0x0840;

TEST_F(Finds, KeysFindTheirEntriesAndCountTheMatches) {
  QXHANDLE db = build("find.qxd", kKeyed);
  struct Case {
    const char* view;
    uint16_t flags;
    std::vector<Part> key;
    QXSTATUS status;
    const char* found;  // label of the entry the position names
    uint32_t matches;
  } cases[] = {
      // Whole keys and leading parts.
      {"Up", kEq, {num(2), text("b")}, 0, "a", 2},
      {"Up", kEq, {num(10), text("ab")}, 0, "f", 1},
      {"Up", kEq, {num(2)}, 0, "a", 2},
      {"Up", kEq, {}, 0, "c", 6},
      {"Up", kEq, {num(2), text("B")}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      {"Up", kEq, {num(3)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      // A number is never equal to a text, whatever it reads as.
      {"Up", kEq, {text("2")}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      // A type word alone is no value: e has no Name.
      {"Up", kEq, {num(0.5), bare(QX_TYPE_TEXT)}, 0, "e", 1},
      {"Up", kEq, {num(0.5), text("")}, 0, "e", 1},
      {"Up", kEq, {bare(QX_TYPE_NUMBER)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      // Ranges, and what they count.
      {"Up", kGe, {num(2)}, 0, "a", 4},
      {"Up", kGe, {num(3)}, 0, "b", 2},
      {"Up", kGe, {num(11)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      {"Up", kGt, {num(2)}, 0, "b", 2},
      {"Up", kGt, {num(2), text("a")}, 0, "a", 4},
      {"Up", kGt, {num(10)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      {"Up", kLt, {num(2)}, 0, "e", 2},
      {"Up", kLt, {num(-1)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      {"Up", kLe, {num(2)}, 0, "d", 4},
      {"Up", kLe, {num(-5)}, QXERR_KEY_NOT_FOUND, nullptr, 0},
      // Descending: "after" the key is a smaller value. Down: a d (b), f (ab), c (a), b (B), e.
      {"Down", kEq, {text("b")}, 0, "a", 2},
      {"Down", kGt, {text("b")}, 0, "f", 4},
      {"Down", kGe, {text("ac")}, 0, "f", 4},
      {"Down", kLt, {text("a")}, 0, "f", 3},
      // Times compare as platform times: a date alone is not its day's 10:00.
      {"Times", kEq, {when("2023-05-01")}, 0, "b", 1},
      {"Times", kEq, {when("2024-01-02")}, 0, "a", 1},
      {"Times", kGe, {when("2024-01-01")}, 0, "c", 2},
      {"Times", kEq, {bare(QX_TYPE_TIME)}, 0, "d", 3},
  };
  std::map<std::string, QXHANDLE> views;
  std::map<std::string, std::map<uint32_t, std::string>> labels;
  for (const char* v : {"Up", "Down", "Times"}) {
    views[v] = open_view(db, v);
    for (const auto& e : label_ids(views[v])) labels[v][e.second] = e.first;
  }
  for (const Case& c : cases) {
    std::string key = key_table(c.key);
    SCOPED_TRACE(std::string(c.view) + " flags " + std::to_string(c.flags) + " parts " +
                 std::to_string(c.key.size()));
    QXCOLLECTIONPOSITION pos{};
    pos.tumbler[0] = 77;  // left alone when nothing is found
    uint32_t matches = 99;
    ASSERT_EQ(masked(QxCollectionFindByKey(views[c.view], key.data(), c.flags, &pos, &matches)),
              c.status);
    if (c.status) {
      EXPECT_EQ(pos.tumbler[0], 77u);
      continue;
    }
    EXPECT_EQ(matches, c.matches);
    // The position names the entry: a read from it with no skip starts there.
    Read r = read(views[c.view], &pos, kFirstSkip, 0, kFirstReturn, 1, QX_READ_NOTE_ID);
    ASSERT_EQ(r.status, QX_NOERROR);
    ASSERT_EQ(r.entries.size(), 1u);
    EXPECT_EQ(labels[c.view][r.entries[0].id], c.found);
  }
  // The match count may be left out.
  QXCOLLECTIONPOSITION pos{};
  std::string key = key_table({num(2)});
  EXPECT_EQ(QxCollectionFindByKey(views["Up"], key.data(), kEq, &pos, nullptr), QX_NOERROR);
}

TEST_F(Finds, MalformedKeysAndUnknownFlagsAreRefused) {
  QXHANDLE db = build("refuse.qxd", kKeyed);
  QXHANDLE up = open_view(db, "Up");
  std::string good = key_table({num(2)});
  std::string cut = good;
  cut[0] = 5;  // the total length leaves the value outside
  std::string overlong = key_table({num(2), text("b"), text("c")});
  std::string list = key_table({Part{QX_TYPE_TEXT_LIST, std::string("\1\0\1\0x", 5)}});
  std::string short_number = key_table({Part{QX_TYPE_NUMBER, std::string(4, '\0')}});
  double nan = std::nan("");
  std::string not_a_number = key_table({num(nan)});
  QXTIME bad_time{QX_TIME_MAX_DAY + 1, 0};
  std::string bad_when =
      key_table({Part{QX_TYPE_TIME, std::string(reinterpret_cast<char*>(&bad_time), 8)}});
  std::string tiny("\2\0", 2);
  struct Case {
    const char* what;
    const std::string* key;
    uint16_t flags;
    QXSTATUS status;
  } cases[] = {
      {"a value past the total length", &cut, kEq, QXERR_KEY_INVALID},
      {"more parts than keys", &overlong, kEq, QXERR_KEY_INVALID},
      {"a list", &list, kEq, QXERR_KEY_INVALID},
      {"a number of four bytes", &short_number, kEq, QXERR_KEY_INVALID},
      {"NaN", &not_a_number, kGe, QXERR_KEY_INVALID},
      {"an invalid time", &bad_when, kEq, QXERR_KEY_INVALID},
      {"a table shorter than its header", &tiny, kEq, QXERR_KEY_INVALID},
      {"unknown flags", &good, 0x0100, QXERR_FIND_FLAGS_UNKNOWN},
      {"greater without the range bit", &good, 0x0080, QXERR_FIND_FLAGS_UNKNOWN},
  };
  for (const Case& c : cases) {
    QXCOLLECTIONPOSITION pos{};
    pos.tumbler[0] = 3;
    EXPECT_EQ(masked(QxCollectionFindByKey(up, c.key->data(), c.flags, &pos, nullptr)), c.status)
        << c.what;
    EXPECT_EQ(pos.tumbler[0], 3u) << c.what;
    EXPECT_FALSE(status_text(c.status).empty());
  }
  QXCOLLECTIONPOSITION pos{};
  EXPECT_EQ(masked(QxCollectionFindByKey(up, nullptr, kEq, &pos, nullptr)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxCollectionFindByKey(up, good.data(), kEq, nullptr, nullptr)),
            QXERR_INVALID_ARG);
  QXHANDLE design = 0;
  ASSERT_EQ(QxCollectionOpen(db, db, QX_DESIGN_COLLECTION, QX_COLLECTION_OPEN_DESIGN, 0, &design,
                             nullptr, nullptr, nullptr, nullptr),
            QX_NOERROR);
  collections_.push_back(design);
  EXPECT_EQ(masked(QxCollectionFindByKey(design, good.data(), kEq, &pos, nullptr)),
            QXERR_COLLECTION_NOT_AVAILABLE);
  EXPECT_EQ(masked(QxCollectionSetCollation(design, 1)), QXERR_COLLECTION_NOT_AVAILABLE);
}

}  // namespace
}  // namespace collectiontest
