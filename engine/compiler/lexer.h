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
