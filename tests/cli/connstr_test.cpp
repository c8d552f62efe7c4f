// Connection strings: parsing into the attribute table and the settings they give.
#include "engine/cli/connstr.h"

#include <string>

#include "tests/engine_fixture.h"

namespace {

// Runs connection strings through the attribute table and checks three stages: the text kept for
// each keyword, the bounded number read from it, and the settings copied into a connection. The
// tests share one table pointer, and Parse initializes the table again before each string, so a
// row does not see values from the row before it. Parse also applies the defaults, which has to
// happen before a clamp or an apply is checked, since several rows name no keyword and expect the
// default.
class ConnStrTest : public HandlesTest {
 protected:
  ConnectAttributeTable* table = GetConnectAttributeTable();
  // The defaults are applied even when the parse returns -1, so a failing row can still check
  // which entries were left absent.
  void Parse(const char* text, int16_t length = SQL_NTS, int expected = 0) {
    InitConnectAttributes(table);
    EXPECT_EQ(ParseConnectString(text, length, table), expected) << (text ? text : "(null)");
    ApplyAttributeDefaults(table);
  }
  // The present flag separates a keyword given with an empty value, which yields an empty string,
  // from one that was not stored at all.
  std::string Text(uint16_t entry) {
    const ConnectAttribute& a = table->entries[entry];
    return a.present ? std::string(a.valueText) : "<absent>";
  }
  void TearDown() override {
    FreeConnectAttributes(table);
    HandlesTest::TearDown();
  }
};

TEST_F(ConnStrTest, StringKeywords) {
  struct Row { const char* text; int result; uint16_t entry; const char* value; } rows[] = {
      {"uid=Joe;pwd=x", 0, CA_UID, "Joe"},
      {"uid=Joe;pwd=x", 0, CA_PWD, "x"},
      {"PWD=a=b", 0, CA_PWD, "a=b"},            // a value may hold "="
      {"DSN=a;;;UID=b", 0, CA_UID, "b"},        // empty pieces are skipped
      {"DSN=a; UID=b", -1, CA_UID, "<absent>"}, // a blank is part of the key: the parse stops
      {"DSN=a; UID=b;PWD=c", -1, CA_PWD, "<absent>"},
      {"  \t\r\nDSN=lead", 0, CA_DSN, "lead"},  // blanks before the whole text only
      {"DSN=first;dsn=second", 0, CA_DSN, "first"},
      {"Database= with blanks ;", 0, CA_DATABASE, " with blanks "},
      {"Server=;Database=x", 0, CA_SERVER, ""},
      {"=ignored;UID=u", 0, CA_UID, "u"},
      {"Foo=1;UID=u", -1, CA_UID, "<absent>"},
      {"UID", -1, CA_UID, "<absent>"},           // a keyword without "=" names nothing
      {"username=Ann;EncryptPWD=00ff", 0, CA_USER_NAME, "Ann"},
  };
  for (const Row& r : rows) {
    Parse(r.text, SQL_NTS, r.result);
    EXPECT_EQ(Text(r.entry), r.value) << r.text;
  }
  // Six characters cover only "UID=ab", so the rest of the buffer must not reach the value.
  Parse("UID=abcdef", 6);  // a counted text
  EXPECT_EQ(Text(CA_UID), "ab");
  Parse(nullptr);
  EXPECT_EQ(Text(CA_DSN), "<absent>");
}

TEST_F(ConnStrTest, NumericSettingsAreBoundedAsUnsigned) {
  // The first of two equal keywords wins here too. 4294967297 is 2^32 + 1, so a 32-bit wrap would
  // give 1 instead of the maximum of 100.
  struct Row { const char* text; uint16_t entry; uint32_t bounded; } rows[] = {
      {"MaxRels=5;MaxRels=7", CA_MAX_RELS, 5},
      {"MaxRels=500", CA_MAX_RELS, 100},
      {"MaxRels=-5", CA_MAX_RELS, 100},  // negative counts as above the maximum
      {"MaxRels=abc", CA_MAX_RELS, 1},   // no digit: 0, then the minimum
      {"MaxRels=", CA_MAX_RELS, 20},     // empty: the default
      {"MaxRels= 12x", CA_MAX_RELS, 12},
      {"MaxRels=99999999999999999999", CA_MAX_RELS, 100},  // saturates, never wraps
      {"MaxRels=-99999999999999999999", CA_MAX_RELS, 100},
      {"MaxRels=4294967297", CA_MAX_RELS, 100},
      {"KeepTempIdx=7", CA_KEEP_TEMP_IDX, 1},
      {"maxstmtlen=1", CA_MAX_STMT_LEN, 2},
      {"MaxStmtLen=32768", CA_MAX_STMT_LEN, 32767},
      {"", CA_MAX_SUBQUERY, 20},
      {"", CA_MAX_VARCHAR_LEN, 254},
      {"", CA_MAX_LONG_VARCHAR_LEN, 512},
      {"", CA_SHOW_IMPLICIT_FLDS, 0},
      {"", CA_MAP_SPECIAL_CHARS, 1},
      {"ThreadTimeout=100000", CA_THREAD_TIMEOUT, 99999},
  };
  for (const Row& r : rows) {
    Parse(r.text);
    EXPECT_EQ(ClampNumericAttribute(table, r.entry), r.bounded) << r.text;
  }
  // Positive numbers stop at the signed maximum, while -1 comes back as 4294967295, which is why a
  // negative setting clamps to its upper bound.
  EXPECT_EQ(ParseLeadingInteger("2147483648"), 2147483647u);
  EXPECT_EQ(ParseLeadingInteger("-1"), 0xFFFFFFFFu);
  EXPECT_EQ(ParseLeadingInteger("+42abc"), 42u);
}

TEST_F(ConnStrTest, ApplyingFillsTheConnection) {
  ConnectionBlock* c = ConnectionOf(dbc);
  // The timeout is clamped first and then multiplied by 1000: 100000 becomes 99999, then 99999000
  // ms. Zero maps to -1 instead of 0 ms.
  struct Row { const char* text; int32_t timeoutMs; uint16_t maxRels; } rows[] = {
      {"ThreadTimeout=0", -1, 20},
      {"ThreadTimeout=100000;MaxRels=3", 99999000, 3},
      {"", 60000, 20},
  };
  for (const Row& r : rows) {
    Parse(r.text);
    ASSERT_EQ(ApplyConnectAttributes(c, table), 0);
    EXPECT_EQ(c->settings.threadTimeout, r.timeoutMs) << r.text;
    EXPECT_EQ(GetThreadTimeout(dbc), r.timeoutMs);
    EXPECT_EQ(c->settings.maxRels, r.maxRels);
    EXPECT_STREQ(c->clientKind, "JDBC");
  }
  // Both values exceed their fields, so applying still returns 0 but keeps only the first 64 and
  // 256 characters.
  std::string server70(70, 's'), path300(300, 'p');
  std::string text = "Server=" + server70 + ";Database=" + path300;
  Parse(text.c_str());
  ASSERT_EQ(ApplyConnectAttributes(c, table), 0);
  EXPECT_EQ(std::string(c->server), server70.substr(0, 64));
  EXPECT_EQ(std::string(c->databasePath), path300.substr(0, 256));
}

}  // namespace
