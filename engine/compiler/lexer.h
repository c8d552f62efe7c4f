// Lexer: the scan state a statement keeps and the environment's keyword hash.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"

// One scanned token.
struct TokenInfo {
  uint32_t code;
  uint32_t value;       // identifier id of a name or literal; the code of a keyword
  uint16_t length;
  const char* position; // where the next scan begins
};

// The statement's current token and the one before it.
struct ScanState {
  TokenInfo previousToken;
  TokenInfo currentToken;
};

constexpr uint16_t kKeywordBuckets = 227;
constexpr uint16_t kKeywordEntries = 227;
constexpr uint32_t kKeywordNone = 65535;

// The keyword hash of the token-name table: a bucket block of 227 u32 heads and an entry block
// of 227 (code, link) pairs, links being byte offsets of entries. 0 or -1.
int BuildKeywordHash(MemHandle* buckets, MemHandle* entries);
void FreeKeywordHash(MemHandle buckets, MemHandle entries);

void ResetScanState(ScanState* state);
// Resets the scan state and places the scan at the start of a statement text.
void BeginScan(ScanState* state, const char* text);

struct StatementBlock;

// The code of the keyword or operator whose word equals the text after upper-casing, or 0.
uint32_t LookupKeyword(const char* text, StatementBlock* statement);

// Scans the next token of the statement's text into the current token (the current one becomes
// the previous one). Errors post their message and unwind to the parser's recovery point.
const TokenInfo* ScanToken(StatementBlock* statement);

// The token codes the lexer hands out with the id of their text as value: names and the
// integer, float, real, character and date literals.
bool TokenCarriesText(uint32_t code);

// Makes the previous token current again; the next ScanToken reads the same token once more.
void PushBackToken(ScanState* state);

// The longest token text, and the longest name.
constexpr uint32_t kMaxTokenText = 254;
constexpr uint32_t kMaxNameLength = 129;
