// The storage layer's small platform helpers: network share paths, quote escaping, the
// double-byte character search, local server names and the $Flags tests.
#include "engine/storage/platformhelp.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(PlatformHelp, NetworkSharePathsAreRewrittenOrRefusedWhole) {
  struct Case {
    std::string path;
    uint16_t limit;
    bool ok;
    std::string out;
  } cases[] = {
      {"\\\\srv\\dir\\sub\\db", 255, true, "\\\\srv\\dir\\\\sub\\\\db"},
      {"\\\\srv", 255, true, "\\\\srv"},
      {"\\\\srv\\db.qxd", 255, true, "\\\\srv\\db.qxd"},
      {"\\\\", 255, true, "\\\\"},
      {"\\\\srv\\a\\b", 10, true, "\\\\srv\\a\\\\b"},  // exactly the limit
      {"\\\\srv\\a\\b", 9, false, ""},  // the doubled backslash would pass it
      {"\\\\" + std::string(300, 'x'), 255, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[300];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(RewriteUncPath(c.path.c_str(), out, c.limit), c.ok);
    EXPECT_EQ(std::string(out), c.out);
  }
  char out[8] = "x";
  EXPECT_FALSE(RewriteUncPath(nullptr, out, 7));
  EXPECT_EQ(out[0], '\0');
}

TEST(PlatformHelp, QuoteEscaping) {
  struct Case {
    std::string text;
    char c;
    uint16_t size;
    bool whole;
    std::string out;
  } cases[] = {
      {"say \"hi\"", '"', 64, true, "say \\\"hi\\\""},  // two quotes grow the text by two
      {"a\\b", '\\', 64, true, "a\\\\b"},
      {"plain", '"', 64, true, "plain"},
      {"ab\"", '"', 4, false, "ab"},   // no room for the pair: it is left out, not cut in two
      {"ab\"", '"', 5, true, "ab\\\""},
      {"abcdef", '"', 4, false, "abc"},
      {"", '"', 1, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(EscapeQuoteChar(c.text.data(), static_cast<uint16_t>(c.text.size()), out, c.size,
                              c.c),
              c.whole);
    EXPECT_EQ(std::string(out), c.out);
  }
  // Formula literals: the backslash first, then the quote.
  std::string text = "C:\\x \"y\"";
  char once[64], twice[64];
  EscapeQuoteChar(text.data(), static_cast<uint16_t>(text.size()), once, sizeof once, '\\');
  EscapeQuoteChar(once, static_cast<uint16_t>(std::strlen(once)), twice, sizeof twice, '"');
  EXPECT_EQ(std::string(twice), "C:\\\\x \\\"y\\\"");
  // Only the first length bytes count.
  char out[16];
  EXPECT_TRUE(EscapeQuoteChar("ab\"cd", 2, out, sizeof out, '"'));
  EXPECT_EQ(std::string(out), "ab");
  EXPECT_FALSE(EscapeQuoteChar("x", 1, out, 0, '"'));
}

TEST(PlatformHelp, CharacterSearchAndFlags) {
  const char* text = "ab|cd|";
  EXPECT_EQ(FindDbcsChar(text, '|'), text + 2);
  EXPECT_EQ(FindDbcsChar(text, 'x'), nullptr);
  EXPECT_EQ(FindDbcsChar(nullptr, '|'), nullptr);
  EXPECT_EQ(FindDbcsChar(text, '\0'), nullptr);

  struct Flags {
    const char* text;
    uint16_t length;
    int16_t form, view;
  } flags[] = {
      {"", 0, 1, 1},     {"V", 1, 0, 0},   {"G", 1, 1, 0},   {"#", 1, 0, 1},
      {"@", 1, 0, 1},    {"U", 1, 0, 1},   {"W", 1, 0, 1},   {"i", 1, 0, 1},
      {"y", 1, 0, 1},    {"abc", 3, 1, 1}, {"xV", 1, 1, 1},  // only the first length bytes
      {"\xC9\xD6", 2, 1, 1},  // bytes above 127 never match
  };
  for (const Flags& f : flags) {
    SCOPED_TRACE(f.text);
    EXPECT_EQ(IsTableFormFlags(f.text, f.length), f.form);
    EXPECT_EQ(IsTableViewFlags(f.text, f.length), f.view);
  }
  struct Server {
    const char* name;
    int16_t local;
  } servers[] = {{nullptr, 1}, {"", 1}, {"local", 1}, {"LOCAL", 1}, {"Local", 1},
                 {"locale", 0}, {"Alpha/Test", 0}};
  for (const Server& s : servers) EXPECT_EQ(IsLocalServerName(s.name), s.local) << s.name;
  EXPECT_EQ(IsDatabaseReadOnly(nullptr, "LOCAL"), 0);
}

}  // namespace
