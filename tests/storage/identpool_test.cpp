// Identifier pools: interning, the connection and statement pools, mapping between them, the
// special-character mapping and the 64 KiB rule of the text area.
#include "engine/storage/identpool.h"

#include <cstring>
#include <string>

#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#if !defined(_WIN32)
#include "winapi_posix.h"
#endif
#include "tests/engine_fixture.h"

namespace {

// The fixture gives each test a connection whose pools are created in SetUp, next to the
// statement's own pools. An identifier is the byte offset of a zero-terminated text in its pool's
// text area, so the tests can do arithmetic on ids. The same name may have different ids in the
// two pools, and an id means nothing without its pool.
class IdentPoolTest : public HandlesTest {
 protected:
  void SetUp() override {
    HandlesTest::SetUp();
    SetTablePoolSizes(20);
    ASSERT_EQ(CreateConnectionPools(connection()), 0);
  }
  void TearDown() override {
    // The pools go before the base class tears down the handles, because connection() still has to
    // resolve dbc here.
    FreeConnectionPools(connection());
    HandlesTest::TearDown();
  }
  ConnectionBlock* connection() { return ConnectionOf(dbc); }
  StatementBlock* statement() { return StatementOf(stmt); }
  std::string ConnText(uint32_t id) {
    const char* t = GetIdentifierText(connection(), id);
    // A null text becomes a visible marker, since a std::string must not be built from a null
    // pointer.
    return t ? t : "<none>";
  }
};

TEST_F(IdentPoolTest, InterningIsByExactText) {
  // Both pools must keep the same rules, so one body runs against each of them through the lambda.
  for (bool inConnection : {true, false}) {
    auto intern = [&](const char* text) {
      return inConnection ? InternConnectionIdentifier(connection(), text)
                          : InternStatementIdentifier(statement(), text);
    };
    uint32_t a = intern("Name");
    EXPECT_NE(a, kIdentifierNone);
    EXPECT_EQ(intern("Name"), a);
    EXPECT_NE(intern("NAME"), a);  // case counts
    uint32_t empty = intern("");
    EXPECT_NE(empty, kIdentifierNone);  // the empty text is a real name, unlike null
    EXPECT_EQ(intern(""), empty);
    EXPECT_EQ(intern(nullptr), kIdentifierNone);
    // Names are compared through a 512-character copy, so a longer one is stored again.
    std::string long513(513, 'L');
    EXPECT_NE(intern(long513.c_str()), intern(long513.c_str()));
    // 512 characters is the longest name that is still found again, one less than the length
    // above.
    std::string long512(512, 'M');
    EXPECT_EQ(intern(long512.c_str()), intern(long512.c_str()));
  }
  uint32_t s = InternStatementIdentifier(statement(), "col");
  EXPECT_STREQ(GetStatementIdentifier(statement(), s), "col");
  EXPECT_EQ(GetStatementIdentifier(statement(), kIdentifierNone), nullptr);
  // An offset far past the end of the text area is answered with null instead of being read.
  EXPECT_EQ(GetStatementIdentifier(statement(), 1u << 30), nullptr);
}

TEST_F(IdentPoolTest, ManyNamesGrowThePools) {
  std::vector<uint32_t> ids;
  for (int i = 0; i < 5000; ++i) {
    std::string name = "column_" + std::to_string(i);
    ids.push_back(InternConnectionIdentifier(connection(), name.c_str()));
    InternStatementIdentifier(statement(), name.c_str());
  }
  for (int i = 0; i < 5000; ++i) {
    std::string name = "column_" + std::to_string(i);
    // Asking again after all the growth must give the id handed out before it: growing may move
    // the memory but must not renumber the texts.
    ASSERT_EQ(InternConnectionIdentifier(connection(), name.c_str()), ids[i]);
    ASSERT_EQ(ConnText(ids[i]), name);
  }
  // Closing the statement's cursor keeps its names (the statement may run again); a new
  // statement text forgets them.
  ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
  EXPECT_NE(statement()->pools.nameText.used, 0u);
  ResetStatementTree(statement());
  EXPECT_EQ(statement()->pools.nameText.used, 0u);
  // The first text of an emptied pool sits at offset 0, so 0 is a valid id and must not be used to
  // mean "no name".
  EXPECT_EQ(InternStatementIdentifier(statement(), "fresh"), 0u);
}

TEST_F(IdentPoolTest, TextsNeverCrossA64KiBBoundary) {
  std::string chunk(1000, 'x');
  uint32_t last = 0;
  // The names are 1001 or 1002 characters long plus a terminator, about 80,000 bytes in all,
  // enough to pass 65536 once. In a pool that starts empty, text 65 would begin at 65185 and end
  // at 66187, so it has to move to the next block.
  for (int i = 0; i < 80; ++i) {
    std::string name = chunk + std::to_string(i);
    uint32_t id = InternConnectionIdentifier(connection(), name.c_str());
    uint32_t end = id + static_cast<uint32_t>(name.size());
    // end is the offset of the terminator. Equal upper halves mean that the whole text, terminator
    // included, lies in one 64 KiB block.
    EXPECT_EQ(id >> 16, end >> 16) << "text " << i << " at " << id;
    EXPECT_NE(id & 0xFFFF, 0xFFFFu);
    if (id > 65536 && last < 65536) {
      // The first text moved over the boundary starts one byte into the new block, not at 65536
      // itself.
      EXPECT_EQ(id, 65537u);
    }
    EXPECT_EQ(ConnText(id), name);
    last = id;
  }
  // Without this check the test could pass without ever having reached the boundary.
  EXPECT_GT(last, 65536u);
}

TEST_F(IdentPoolTest, MappingBetweenThePools) {
  ConnectionBlock* c = connection();
  uint32_t table = InternConnectionIdentifier(c, "Orders");
  std::string long200(200, 'T');
  uint32_t cutTable = InternConnectionIdentifier(c, long200.substr(0, 129).c_str());

  uint32_t s = InternStatementIdentifier(statement(), "Orders");
  EXPECT_EQ(MapToConnectionIdentifier(c, s), table);
  uint32_t unknown = InternStatementIdentifier(statement(), "Nowhere");
  EXPECT_EQ(MapToConnectionIdentifier(c, unknown), kIdentifierNone);  // and adds nothing
  EXPECT_EQ(MapToConnectionIdentifier(c, kIdentifierNone), kIdentifierNone);
  // A statement name longer than 129 characters maps by its first 129.
  uint32_t longName = InternStatementIdentifier(statement(), long200.c_str());
  EXPECT_EQ(MapToConnectionIdentifier(c, longName), cutTable);

  uint32_t back = MapToStatementIdentifier(c, table);
  // The statement pool already holds "Orders", so mapping back finds that entry and does not add a
  // second one.
  EXPECT_EQ(back, s);
  EXPECT_EQ(MapToStatementIdentifier(c, kIdentifierNone), kIdentifierNone);

  char buffer[4];
  // Four bytes hold three characters and the terminator. The result is the number of characters
  // copied, 3, even though the name was cut.
  EXPECT_EQ(CopyConnectionIdentifier(c, table, buffer, sizeof buffer), 3);
  EXPECT_STREQ(buffer, "Ord");
  EXPECT_EQ(CopyConnectionIdentifier(c, kIdentifierNone, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

TEST_F(IdentPoolTest, CopyIdentifierTextCutsAndTells) {
  const uint8_t area[] = "abc\0defgh";
  char buffer[8];
  // The result tells a cut from a fit: a text that fits gives its length, a cut one gives the
  // buffer size. "def" in 4 bytes returns 4, while "defgh" in 6 bytes returns 5.
  struct Row { uint32_t id, size, result; const char* text; } rows[] = {
      {0, 8, 3, "abc"}, {0, 4, 3, "abc"}, {0, 3, 3, "ab"}, {4, 4, 4, "def"},
      {4, 6, 5, "defgh"}, {kIdentifierNone, 8, 0, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(CopyIdentifierText(area, r.id, buffer, r.size), r.result) << r.id << "/" << r.size;
    EXPECT_STREQ(buffer, r.text);
  }
}

TEST_F(IdentPoolTest, SpecialCharactersMapToUnderscore) {
  ConnectionBlock* c = connection();
  char out[64];
  // Space and ASCII punctuation each become one underscore, so the length stays the same. Letters,
  // digits, control characters and bytes above 0x7F pass unchanged.
  struct Row { const char* in; const char* on; } rows[] = {
      {"First name-2", "First_name_2"},
      {"a!\"#$%&'()*+,-./b", "a_______________b"},
      {":;<=>?@[\\]^_`{|}~", "_________________"},
      {"plain_Name9", "plain_Name9"},
      {"caf\xe9 \x7f\x01", "caf\xe9_\x7f\x01"},
  };
  for (const Row& r : rows) {
    c->settings.mapSpecialChars = 1;
    MapIdentifierChars(c, r.in, out);
    EXPECT_STREQ(out, r.on) << r.in;
    c->settings.mapSpecialChars = 0;
    MapIdentifierChars(c, r.in, out);
    EXPECT_STREQ(out, r.in);
  }
  std::strcpy(out, "kept");
  MapIdentifierChars(c, nullptr, out);
  EXPECT_STREQ(out, "kept");
}

#if !defined(_WIN32)
TEST_F(IdentPoolTest, DoubleBytePairsKeepTheirTrailByte) {
  // The code page outlives the test, so it is set back at the end. The checks in between are
  // EXPECTs, which do not return early and skip that.
  ASSERT_TRUE(Win32SetAnsiCodePage(932));
  ConnectionBlock* c = connection();
  c->settings.mapSpecialChars = 1;
  char out[16];
  // 0x81 0x40 is a double-byte character whose trail byte is "@"; the lone "@" is replaced.
  MapIdentifierChars(c, "a\x81\x40" "b@", out);
  EXPECT_STREQ(out, "a\x81\x40" "b_");
  // A lead byte at the end of the text is left as it is, and nothing past the end is read.
  MapIdentifierChars(c, "x-\x81", out);
  EXPECT_STREQ(out, "x_\x81");
  Win32SetAnsiCodePage(1252);
}
#endif

TEST_F(IdentPoolTest, InterningFailsThroughTheCommonPointWhenAPoolCannotGrow) {
  SetMemHandleFailure(1);
  // The name is long enough that the pool has to grow to take it, which is the step made to fail.
  std::string big(6000, 'b');
  // RunArmed returns false when the call leaves through the recovery point instead of returning
  // normally.
  EXPECT_FALSE(RunArmed(RP_COMMON, [&] { InternConnectionIdentifier(connection(), big.c_str()); }));
  SetMemHandleFailure(0);
  EXPECT_EQ(ReadDiag(nullptr, dbc, stmt).native, 23001);
  // The pool is still whole: the same text interns fine now.
  uint32_t id = InternConnectionIdentifier(connection(), big.c_str());
  EXPECT_EQ(ConnText(id), big);
}

}  // namespace
