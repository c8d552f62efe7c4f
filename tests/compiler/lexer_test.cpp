// The lexer over a table of SQL texts: every token kind, what may follow names and numbers,
// strings and quoted names, bracket texts, the operators, and the errors with their messages.
#include "engine/compiler/lexer.h"

#include <string>
#include <vector>

#include "engine/compiler/tokens.h"
#include "engine/services/recovery.h"
#include "engine/storage/identpool.h"
#include "tests/engine_fixture.h"

namespace {

struct Scan {
  std::vector<std::string> tokens;  // "CODE:text" for texts, the word for keywords
  std::vector<SQLINTEGER> errors;   // message ids posted, in order
  std::string nearText;             // the insert of 23064, when posted
};

class LexerTest : public HandlesTest {
 protected:
  StatementBlock* statement() { return StatementOf(stmt); }

  // Scans the text with ";" appended, as the statement's text always ends; the final ";" is
  // left out of the tokens. `raw` scans the text as it stands.
  Scan Run(const std::string& sql, bool raw = false) {
    text_ = raw ? sql : sql + ";";
    Scan result;
    StatementBlock* s = statement();
    SQLFreeStmt(stmt, SQL_CLOSE);  // empties the statement's names
    BeginScan(&s->scan, text_.c_str());
    RunArmed(RP_PARSER, [&] {
      for (int guard = 0; guard < 1000; ++guard) {
        const TokenInfo* t = ScanToken(s);
        if (t->code == TK_NONE) break;
        result.tokens.push_back(Describe(*t));
      }
    });
    if (!raw && !result.tokens.empty() && result.tokens.back() == ";" && result.errors.empty())
      result.tokens.pop_back();
    for (Diag d = ReadDiag(nullptr, nullptr, stmt); d.rc == SQL_SUCCESS;
         d = ReadDiag(nullptr, nullptr, stmt)) {
      result.errors.push_back(d.native);
      if (d.native == 23064) result.nearText = d.text;
    }
    return result;
  }

  std::string Describe(const TokenInfo& t) {
    switch (t.code) {
      case TK_IDENTIFIER: return "ID:" + Text(t);
      case TK_LIT_INTEGER: return "INT:" + Text(t);
      case TK_LIT_REAL: return "REAL:" + Text(t);
      case TK_LIT_FLOAT: return "FLOAT:" + Text(t);
      case TK_LIT_CHAR: return "CHAR:" + Text(t);
      case TK_LIT_DATE: return "DATE:" + Text(t);
      default:
        EXPECT_EQ(t.value, t.code) << "a keyword's value is its code";
        return kTokenNames[t.code];
    }
  }
  std::string Text(const TokenInfo& t) {
    const char* text = GetStatementIdentifier(statement(), t.value);
    return text ? text : "<none>";
  }
  std::string text_;
};

using Tokens = std::vector<std::string>;

TEST_F(LexerTest, TokensOfEveryKind) {
  struct Row { const char* sql; Tokens tokens; } rows[] = {
      {"select a, b FROM t WHERE c = ?;",
       {"SELECT", "ID:a", ",", "ID:b", "FROM", "ID:t", "WHERE", "ID:c", "=", "?", ";"}},
      {"Year Left Date Text User", {"YEAR", "LEFT", "DATE", "TEXT", "USER"}},
      {"\"Year\" \"a b\" $SQL_1 a1_$\\x", {"ID:Year", "ID:a b", "ID:$SQL_1", "ID:a1_$\\x"}},
      {"12 1.5 .5 1.5E3 1.5e-3 2E+4 .5E3)", {"INT:12", "REAL:1.5", "REAL:.5", "FLOAT:1.5E+3",
                                            "FLOAT:1.5e-3", "FLOAT:2E+4", "FLOAT:.5E+3", ")"}},
      {"2nd 0xg 5}", {"ID:2nd", "ID:0xg", "INT:5", "}"}},
      {"'It''s' '' 'a\"b'", {"CHAR:It's", "CHAR:", "CHAR:a\"b"}},
      {"a<>b a><b a<=b a>=b a!=b a!<b a!>b",
       {"ID:a", "<>", "ID:b", "ID:a", ">", "<", "ID:b", "ID:a", "<=", "ID:b", "ID:a", ">=",
        "ID:b", "ID:a", "!=", "ID:b", "ID:a", "!<", "ID:b", "ID:a", "!>", "ID:b"}},
      {"t.* t.a (a+b)*c/d-e", {"ID:t", ".*", "ID:t", ".", "ID:a", "(", "ID:a", "+", "ID:b",
                               ")", "*", "ID:c", "/", "ID:d", "-", "ID:e"}},
      {"--(* vendor *)-- {fn x} *)", {"--(*", "ID:vendor", "*)--", "{", "ID:fn", "ID:x", "}",
                                     "*", ")"}},
      // "[" after a name or an integer is a token of its own; elsewhere it opens a bracket text.
      {"[2001-12-31] a[1] 5[2] =[ON]", {"DATE:2001-12-31", "ID:a", "[", "INT:1", "]", "INT:5",
                                        "[", "INT:2", "]", "=", "ON"}},
      {" \t\r\n ", {}},
      {"a:b\\c", {"ID:a", ":", "ID:b\\c"}},
  };
  for (const Row& r : rows) {
    Scan s = Run(r.sql);
    EXPECT_EQ(s.tokens, r.tokens) << r.sql;
    EXPECT_TRUE(s.errors.empty()) << r.sql << " posted " << (s.errors.empty() ? 0 : s.errors[0]);
  }
}

TEST_F(LexerTest, ErrorsAndWhatWasScannedBeforeThem) {
  std::string name129(129, 'n'), name130(130, 'n');
  std::string string254 = "'" + std::string(254, 's') + "'";
  std::string string255 = "'" + std::string(255, 's') + "'";
  std::string number255(255, '7');
  struct Row { std::string sql; Tokens before; std::vector<SQLINTEGER> errors; } rows[] = {
      {"a=!b", {"ID:a", "="}, {23005, 23064}},
      {"x 0x1F ", {"ID:x"}, {23005, 23064}},
      {"a ** b", {"ID:a"}, {23005, 23064}},
      {"a -- comment", {"ID:a"}, {23004}},
      {"*)-x", {}, {23004}},
      {"_a", {}, {23004}},
      {"a#", {}, {23004}},
      {".5}", {}, {23004}},
      {"'open", {}, {23006}},
      {"\"open", {}, {23006}},
      {"[open", {}, {23006}},
      {name129 + " " + name130 + " ", {"ID:" + name129}, {23003}},
      {"\"" + name130 + "\" ", {}, {23003}},
      {string254 + " " + string255, {"CHAR:" + std::string(254, 's')}, {23065}},
      {number255 + " ", {}, {23065}},
      {"\"\" a", {}, {23004}},
  };
  for (const Row& r : rows) {
    Scan s = Run(r.sql);
    EXPECT_EQ(s.tokens, r.before) << r.sql;
    EXPECT_EQ(s.errors, r.errors) << r.sql;
  }
  // A name must be followed by something, and a statement's text always ends with ";".
  EXPECT_EQ(Run("a", true).errors, (std::vector<SQLINTEGER>{23004}));
  EXPECT_EQ(Run("12", true).errors, (std::vector<SQLINTEGER>{23004}));
  // 23064 names the token before the one that failed.
  EXPECT_EQ(Run("a=!b").nearText, std::string(kDriverPrefix) + "Incorrect syntax near '='");
  EXPECT_EQ(Run("select x ** y").nearText, std::string(kDriverPrefix) + "Incorrect syntax near 'x'");
}

TEST_F(LexerTest, PushBackReturnsTheSameTokenAgain) {
  StatementBlock* s = statement();
  std::string sql = "SELECT a FROM t;";
  BeginScan(&s->scan, sql.c_str());
  ASSERT_TRUE(RunArmed(RP_PARSER, [&] {
    EXPECT_EQ(ScanToken(s)->code, TK_SELECT);
    TokenInfo a = *ScanToken(s);
    EXPECT_EQ(a.code, TK_IDENTIFIER);
    PushBackToken(&s->scan);
    EXPECT_EQ(s->scan.currentToken.code, TK_SELECT);
    TokenInfo again = *ScanToken(s);
    EXPECT_EQ(again.code, a.code);
    EXPECT_EQ(again.value, a.value);  // interned once
    EXPECT_EQ(again.position, a.position);
    EXPECT_EQ(ScanToken(s)->code, TK_FROM);
  }));
}

TEST_F(LexerTest, KeywordLookupIgnoresCaseOnly) {
  StatementBlock* s = statement();
  EXPECT_EQ(LookupKeyword("select", s), TK_SELECT);
  EXPECT_EQ(LookupKeyword("SeLeCt", s), TK_SELECT);
  EXPECT_EQ(LookupKeyword("timestampdiff", s), TK_TIMESTAMPDIFF);
  EXPECT_EQ(LookupKeyword(">=", s), TK_GE);
  EXPECT_EQ(LookupKeyword("selects", s), 0u);
  EXPECT_EQ(LookupKeyword("", s), 0u);
  EXPECT_EQ(LookupKeyword("CHAR FCT", s), TK_CHAR_FCT);  // in the table, though never scanned
}

}  // namespace
