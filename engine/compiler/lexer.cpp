// Lexer: the keyword hash and the scan state (see lexer.h).
#include "engine/compiler/lexer.h"

#include <cstring>

#include "engine/compiler/tokens.h"
#include "engine/storage/identpool.h"

namespace {
struct KeywordEntry {
  uint32_t code;
  uint32_t link;  // byte offset of the next entry of the bucket, or kKeywordNone
};
constexpr uint32_t kKeywordEntrySize = sizeof(KeywordEntry);
static_assert(kKeywordEntrySize == 8, "keyword links are byte offsets of 8-byte entries");
}  // namespace

int BuildKeywordHash(MemHandle* bucketsOut, MemHandle* entriesOut) {
  MemHandle bucketBlock = AllocMemHandle(kMemFlagsMovableZeroed, kKeywordBuckets * 4u);
  MemHandle entryBlock = AllocMemHandle(kMemFlagsMovableZeroed, kKeywordEntries * kKeywordEntrySize);
  if (!bucketBlock || !entryBlock) {
    FreeMemHandle(bucketBlock);
    FreeMemHandle(entryBlock);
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

void ResetScanState(ScanState* state) { std::memset(state, 0, sizeof *state); }
