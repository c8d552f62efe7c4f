// Identifier pools (see identpool.h).
#include "engine/storage/identpool.h"

#include <initializer_list>

#include "engine/cli/blocks.h"

uint16_t HashIdentifier(const char* text, uint16_t length, uint16_t bucketCount) {
  if (length == 0 || bucketCount == 0) return 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t sum;
  if (length <= 3)
    sum = length * 32u + bytes[length - 1] + bytes[0];
  else
    sum = bytes[length - 2] + bytes[length - 1] + bytes[1] + length * 32u + bytes[0];
  return static_cast<uint16_t>(sum % bucketCount);
}

void EmptyStatementIdentifierPool(StatementBlock* statement) {
  StatementPools& pools = statement->pools;
  if (pools.nameBuckets.block) {
    uint32_t* buckets = static_cast<uint32_t*>(LockMemHandle(pools.nameBuckets.block));
    for (uint32_t i = 0; i < pools.nameBuckets.capacity; ++i) buckets[i] = kBucketEmpty;
    UnlockMemHandle(pools.nameBuckets.block);
  }
  for (EntryPool* pool : {&pools.nameText, &pools.nameChain, &pools.nameBuckets}) {
    pool->used = 0;
    pool->count = 0;
    pool->cursor = 0;
  }
}
