// The lexer where the user's locale writes numbers with a decimal comma.
#include <string>

#include "engine/compiler/lexer.h"
#include "engine/compiler/tokens.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"

namespace {

using CommaLexerTest = HandlesTest;

TEST_F(CommaLexerTest, NumbersTakeTheLocaleDecimalPoint) {
  if (GetDecimalPointChar() != ',')
    GTEST_SKIP() << "the locale with a decimal comma is not installed";
  StatementBlock* s = StatementOf(stmt);
  // With a decimal comma, "1.5" splits into the integer 1 and the real .5, since a leading point
  // still starts a number. The comma in "a,b" stays a separator, and 2,5E3 gains a sign in its
  // exponent: 2,5E+3.
  std::string sql = "1,5 ,5 1.5 a,b 2,5E3;";
  BeginScan(&s->scan, sql.c_str());
  std::vector<std::string> tokens;
  ASSERT_TRUE(RunArmed(RP_PARSER, [&] {
    for (const TokenInfo* t = ScanToken(s); t->code != TK_NONE; t = ScanToken(s)) {
      const char* text = GetStatementIdentifier(s, t->value);
      // A token whose value equals its code is shown by name alone; for the others the value leads
      // to the text after the colon.
      tokens.push_back(std::string(kTokenNames[t->code]) + (t->code == t->value ? "" : std::string(":") + text));
    }
  }));
  EXPECT_EQ(tokens, (std::vector<std::string>{"<REAL>:1,5", "<REAL>:,5", "<INTEGER>:1", "<REAL>:.5",
                                              "<ID>:a", ",", "<ID>:b", "<FLOAT>:2,5E+3", ";"}));
}

}  // namespace
