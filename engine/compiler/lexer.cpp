// Lexer: the keyword hash, the scan state and the scanner (see lexer.h).
//
// Characters are stepped with the code page's next-character function, so a double-byte
// character is one unit and its trail byte is never taken for a quote or a delimiter. A token's
// text is copied into a fixed buffer of 255 bytes, which bounds every token.
#include "engine/compiler/lexer.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/compiler/parser.h"
#include "engine/compiler/tokens.h"
#include "engine/resources/msgids.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "winapi.h"

namespace {

struct KeywordEntry {
  uint32_t code;
  uint32_t link;  // byte offset of the next entry of the bucket, or kKeywordNone
};
constexpr uint32_t kKeywordEntrySize = sizeof(KeywordEntry);
static_assert(kKeywordEntrySize == 8, "keyword links are byte offsets of 8-byte entries");

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsOperatorChar(char c) { return c && std::strchr("+-/*.!<>=", c) != nullptr; }
bool IsDelimiter(char c) { return c && std::strchr("(),:;\\[]", c) != nullptr; }
bool IsLetter(char c) { return IsCharAlphaA(c) != 0; }
bool IsDigit(char c) { return IsDigitChar(c) != 0; }
bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }

const char* Next(const char* p) { return CharNextA(p); }

// A double-byte character: its lead byte is followed by a trail byte (not the terminator).
bool IsDoubleByte(const char* p) { return IsLead(*p) && p[1] != '\0'; }

// What a name may go on with.
bool IsNameChar(const char* p) {
  char c = *p;
  return IsLetter(c) || IsDoubleByte(p) || IsDigit(c) || c == '_' || c == '\\' || c == '$';
}

// What may stand after a name, or after a number that started with a digit.
bool MayFollowName(char c) { return IsWhite(c) || IsOperatorChar(c) || IsDelimiter(c) || c == '}'; }
// What may stand after a number that started with the decimal point.
bool MayFollowPointNumber(char c) { return IsWhite(c) || IsOperatorChar(c) || IsDelimiter(c); }

class Scanner {
 public:
  explicit Scanner(StatementBlock* statement)
      : statement_(statement), token_(statement->scan.currentToken) {}

  void Run();

 private:
  [[noreturn]] void Fail(uint16_t messageId, const char* at) {
    token_.position = at;
    RaiseSyntaxError(statement_, messageId);
  }
  // The token's text runs from start to end (exclusive), cut to the buffer.
  void TakeText(const char* start, const char* end) {
    size_t n = static_cast<size_t>(end - start);
    if (n > kMaxTokenText) n = kMaxTokenText;
    std::memcpy(text_, start, n);
    text_[n] = '\0';
    length_ = static_cast<uint32_t>(end - start);
  }
  const char* ScanDigits(const char* p) {
    while (IsDigit(*p)) p = Next(p);
    return p;
  }
  // An exponent: E or e, an optional sign, and at least one digit; the place after it, or
  // null when there is none.
  const char* ScanExponent(const char* p) {
    if (*p != 'E' && *p != 'e') return nullptr;
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (!IsDigit(*q)) return nullptr;
    return ScanDigits(q);
  }
  const char* ScanName(const char* p);
  const char* ScanNumberFromPoint(const char* p);
  const char* ScanNumber(const char* p);
  const char* ScanQuoted(const char* p, char close, uint32_t code, bool undouble);
  void CheckNumberLength(const char* start, const char* end) {
    if (static_cast<size_t>(end - start) > kMaxTokenText) Fail(MSG_STRING_LITERAL_TOO_LONG, end);
  }
  void Finish(const char* end, bool lookUp);

  StatementBlock* statement_;
  TokenInfo& token_;
  char text_[kMaxTokenText + 2];  // room for the exponent's sign
  uint32_t length_ = 0;
};

const char* Scanner::ScanName(const char* p) {
  while (IsNameChar(p)) p = Next(p);
  return p;
}

const char* Scanner::ScanNumberFromPoint(const char* p) {
  const char* start = p;
  p = ScanDigits(p + 1);
  token_.code = TK_LIT_REAL;
  if (const char* e = ScanExponent(p)) {
    p = e;
    token_.code = TK_LIT_FLOAT;
  }
  CheckNumberLength(start, p);
  if (!MayFollowPointNumber(*p)) Fail(MSG_INVALID_CHARACTER, p);
  return p;
}

const char* Scanner::ScanNumber(const char* p) {
  const char* start = p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    while (std::strchr("0123456789abcdefABCDEF", *p) && *p) ++p;
    token_.code = TK_LIT_VARBIN;
  } else {
    p = ScanDigits(p);
    token_.code = TK_LIT_INTEGER;
    char point = GetDecimalPointChar();
    if (const char* e = ScanExponent(p)) {
      p = e;
      token_.code = TK_LIT_FLOAT;
    } else if (*p == point && IsDigit(p[1])) {
      p = ScanDigits(p + 1);
      token_.code = TK_LIT_REAL;
      if (const char* e2 = ScanExponent(p)) {
        p = e2;
        token_.code = TK_LIT_FLOAT;
      }
    }
  }
  // A number run on into name characters is a name (2nd, 0xg).
  if (IsNameChar(p)) {
    p = ScanName(p);
    token_.code = TK_IDENTIFIER;
  } else {
    CheckNumberLength(start, p);
  }
  if (!MayFollowName(*p)) Fail(MSG_INVALID_CHARACTER, p);
  return p;
}

// Strings, quoted names and bracket texts: the text between the opening character at p and
// `close`. Leaves the scan after the closing character.
const char* Scanner::ScanQuoted(const char* p, char close, uint32_t code, bool undouble) {
  const char* q = p + 1;
  uint32_t n = 0;
  for (;;) {
    if (*q == '\0') Fail(MSG_MISSING_STRING_TERMINATOR, q);
    if (*q == close) {
      if (undouble && q[1] == close) {
        q += 2;
        if (n >= kMaxTokenText) Fail(MSG_STRING_LITERAL_TOO_LONG, q);
        text_[n++] = close;
        continue;
      }
      break;
    }
    const char* next = Next(q);
    size_t width = static_cast<size_t>(next - q);
    if (n + width > kMaxTokenText) Fail(MSG_STRING_LITERAL_TOO_LONG, q);
    std::memcpy(text_ + n, q, width);
    n += static_cast<uint32_t>(width);
    q = next;
  }
  text_[n] = '\0';
  length_ = n;
  token_.code = code;
  // An empty quoted name or bracket text would be no token at all.
  if (n == 0 && code != TK_LIT_CHAR) Fail(MSG_INVALID_CHARACTER, q);
  return q + 1;
}

void Scanner::Finish(const char* end, bool lookUp) {
  token_.position = end;
  token_.length = static_cast<uint16_t>(length_ > kMaxTokenText ? kMaxTokenText : length_);
  if (lookUp) {
    uint32_t keyword = LookupKeyword(text_, statement_);
    // The class words name no token of their own: "[<ID>]" is a bracket text like any other.
    if (keyword && (keyword < TK_IDENTIFIER || keyword > TK_CHAR_FCT)) {
      token_.code = keyword;
      token_.value = keyword;
      return;
    }
  }
  if (token_.code == TK_IDENTIFIER && length_ > kMaxNameLength) Fail(MSG_NAME_TOO_LONG, end);
  if (token_.code == TK_LIT_FLOAT) {
    // The exponent always carries its sign.
    char* e = std::strpbrk(text_, "Ee");
    if (e && e[1] != '+' && e[1] != '-') {
      std::memmove(e + 2, e + 1, std::strlen(e + 1) + 1);
      e[1] = '+';
      // The text and its length stay in step: readers of the literal take both.
      token_.length = static_cast<uint16_t>(std::strlen(text_));
    }
  }
  token_.value = InternStatementIdentifier(statement_, text_);
  if (!TokenCarriesText(token_.code)) Fail(MSG_UNDEFINED_SYMBOL, end);
}

void Scanner::Run() {
  const char* p = token_.position;
  statement_->scan.previousToken = token_;
  token_.code = TK_NONE;
  token_.length = 0;
  token_.value = kIdentifierNone;
  if (!p) p = "";
  while (IsWhite(*p)) ++p;
  if (*p == '\0') {
    token_.position = p;
    return;
  }
  const char* start = p;
  char c = *p;
  char point = GetDecimalPointChar();

  if (IsLetter(c) || c == '$' || IsLead(c)) {
    token_.code = TK_IDENTIFIER;
    p = ScanName(p);
    if (!MayFollowName(*p)) Fail(MSG_INVALID_CHARACTER, p);
    TakeText(start, p);
    return Finish(p, true);
  }
  if ((c == '.' || c == point) && IsDigit(p[1])) {
    p = ScanNumberFromPoint(p);
    TakeText(start, p);
    return Finish(p, false);
  }
  if (c == '.') {
    p += p[1] == '*' ? 2 : 1;
    TakeText(start, p);
    return Finish(p, true);
  }
  if (IsDigit(c)) {
    p = ScanNumber(p);
    TakeText(start, p);
    return Finish(p, true);
  }
  if (IsDelimiter(c)) {
    uint32_t previous = statement_->scan.previousToken.code;
    if (c == '[' && previous != TK_LIT_INTEGER && previous != TK_IDENTIFIER) {
      p = ScanQuoted(p, ']', TK_LIT_DATE, false);
      return Finish(p, true);
    }
    TakeText(start, p + 1);
    return Finish(p + 1, true);
  }
  switch (c) {
    case '*':
      if (p[1] == ')' && p[2] == '-') {
        if (p[3] != '-') Fail(MSG_INVALID_CHARACTER, p + 3);
        p += 4;
      } else if (p[1] == '*') {
        p += 2;
      } else {
        p += 1;
      }
      break;
    case '<':
      p += (p[1] == '>' || p[1] == '=') ? 2 : 1;
      break;
    case '>':
      p += p[1] == '=' ? 2 : 1;
      break;
    case '!':
      if (p[1] != '=' && p[1] != '<' && p[1] != '>') {
        TakeText(start, p + 1);
        Fail(MSG_UNDEFINED_SYMBOL, p + 1);
      }
      p += 2;
      break;
    case '-':
      if (p[1] == '-') {
        if (p[2] != '(' || p[3] != '*') Fail(MSG_INVALID_CHARACTER, p + 2);
        p += 4;
      } else {
        p += 1;
      }
      break;
    case '{': case '}': case '+': case '/': case '=': case '?':
      p += 1;
      break;
    case '\'':
      p = ScanQuoted(p, '\'', TK_LIT_CHAR, true);
      return Finish(p, false);
    case '"':
      p = ScanQuoted(p, '"', TK_IDENTIFIER, false);
      return Finish(p, false);
    default:
      Fail(MSG_INVALID_CHARACTER, p);
  }
  TakeText(start, p);
  Finish(p, true);
}

}  // namespace

bool TokenCarriesText(uint32_t code) {
  switch (code) {
    case TK_IDENTIFIER: case TK_LIT_INTEGER: case TK_LIT_FLOAT: case TK_LIT_REAL:
    case TK_LIT_CHAR: case TK_LIT_DATE:
      return true;
    default:
      return false;
  }
}

int BuildKeywordHash(MemHandle* bucketsOut, MemHandle* entriesOut) {
  MemHandle bucketBlock = AllocMemHandle(kMemFlagsMovableZeroed, kKeywordBuckets * 4u);
  MemHandle entryBlock = bucketBlock
                             ? AllocMemHandle(kMemFlagsMovableZeroed, kKeywordEntries * kKeywordEntrySize)
                             : 0;
  if (!bucketBlock || !entryBlock) {
    FreeMemHandle(bucketBlock);
    return -1;
  }
  auto* buckets = static_cast<uint32_t*>(LockMemHandle(bucketBlock));
  auto* entries = static_cast<KeywordEntry*>(LockMemHandle(entryBlock));
  for (uint32_t i = 0; i < kKeywordBuckets; ++i) buckets[i] = kKeywordNone;
  for (uint32_t i = 0; i < kKeywordEntries; ++i) entries[i] = KeywordEntry{kKeywordNone, kKeywordNone};

  for (uint32_t code = 1; code < kTokenCount; ++code) {
    const char* word = kTokenNames[code];
    uint16_t bucket = HashIdentifier(word, static_cast<uint16_t>(std::strlen(word)), kKeywordBuckets);
    uint32_t offset = (code - 1) * kKeywordEntrySize;
    entries[code - 1] = KeywordEntry{code, kKeywordNone};
    uint32_t* link = &buckets[bucket];
    while (*link != kKeywordNone) link = &entries[*link / kKeywordEntrySize].link;
    *link = offset;
  }
  UnlockMemHandle(bucketBlock);
  UnlockMemHandle(entryBlock);
  *bucketsOut = bucketBlock;
  *entriesOut = entryBlock;
  return 0;
}

void FreeKeywordHash(MemHandle buckets, MemHandle entries) {
  FreeMemHandle(buckets);
  FreeMemHandle(entries);
}

uint32_t LookupKeyword(const char* text, StatementBlock* statement) {
  EnvironmentBlock* environment = statement->connection->environment;
  size_t length = std::strlen(text);
  if (length == 0 || length > kMaxTokenText + 1) return 0;
  char upper[kMaxTokenText + 2];
  std::memcpy(upper, text, length + 1);
  CharUpperA(upper);
  const auto* buckets = static_cast<const uint32_t*>(LockMemHandle(environment->keywordBuckets));
  const auto* entries = static_cast<const KeywordEntry*>(LockMemHandle(environment->keywordEntries));
  uint32_t found = 0;
  if (buckets && entries) {
    uint16_t bucket = HashIdentifier(upper, static_cast<uint16_t>(length), kKeywordBuckets);
    for (uint32_t at = buckets[bucket]; at != kKeywordNone; at = entries[at / kKeywordEntrySize].link) {
      uint32_t code = entries[at / kKeywordEntrySize].code;
      if (code < kTokenCount && std::strcmp(kTokenNames[code], upper) == 0) {
        found = code;
        break;
      }
    }
  }
  UnlockMemHandle(environment->keywordBuckets);
  UnlockMemHandle(environment->keywordEntries);
  return found;
}

const TokenInfo* ScanToken(StatementBlock* statement) {
  Scanner scanner(statement);
  scanner.Run();
  return &statement->scan.currentToken;
}

void PushBackToken(ScanState* state) { state->currentToken = state->previousToken; }

void ResetScanState(ScanState* state) { std::memset(state, 0, sizeof *state); }

void BeginScan(ScanState* state, const char* text) {
  ResetScanState(state);
  state->currentToken.position = text;
}
