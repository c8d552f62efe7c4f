// Identifier pools (see identpool.h).
//
// Room is made before a name is interned, so that the walk-and-append of FindOrAddIdentifier
// never grows a pool while it holds pointers into it. The text area keeps the 64 KiB rule: no
// text starts where its terminator's offset would carry past a multiple of 65536 in its low 16
// bits, and no text starts at an offset whose low 16 bits are 65535, the "no name" id.
#include "engine/storage/identpool.h"

#include <cstring>
#include <initializer_list>

#include "engine/cli/blocks.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/pools.h"
#include "engine/services/recovery.h"
#include "winapi.h"

namespace {

constexpr uint32_t kChainNodeSize = 8;
constexpr uint32_t kConnectionTextStep = 1024;
// 240 bytes hold 30 nodes of 8 bytes.
constexpr uint32_t kChainStep = 240;

// Both words are offsets, not pointers, so a chain stays valid when a pool's block moves:
// identifier counts from the start of the text area, next from the start of the chain pool, with
// kBucketEmpty ending the chain.
struct ChainNode {
  uint32_t identifier;
  uint32_t next;
};
static_assert(sizeof(ChainNode) == kChainNodeSize, "chain nodes are two u32 words");

uint32_t Low16(uint32_t value) { return value & 0xFFFF; }

// Where a text of this length goes when the area's next free byte is `used`.
uint32_t PlaceText(uint32_t used, uint32_t length) {
  // With used 65530, a text of 5 stays and its terminator lands on 65535; a text of 10 would reach
  // 65540, so it goes to 65537 and the bytes between stay unused. The second test matters for an
  // empty text, which the first would let start at 65535.
  if (Low16(used) + length >= 65536 || Low16(used) == 0xFFFF)
    return (used & ~0xFFFFu) + 0x10000 + 1;
  return used;
}

// The pointer holds only until the chain pool grows; keep the offset across a growth.
ChainNode* NodeAt(EntryPool* chain, uint32_t offset) {
  return reinterpret_cast<ChainNode*>(chain->base + offset);
}

// A text of 70000 characters hashes as 65535 long, which still indexes inside the text.
uint16_t HashLength(size_t length) {
  return static_cast<uint16_t>(length > 0xFFFF ? 0xFFFF : length);
}

// Whether the pool's text of that identifier, cut to kIdentifierCompareMax characters (no
// text for kIdentifierNone or a pool without storage), is text.
bool StoredTextIs(const uint8_t* textBase, uint32_t identifier, const char* text) {
  const char* stored = identifier == kIdentifierNone || !textBase
                           ? ""
                           : reinterpret_cast<const char*>(textBase + identifier);
  // A shorter text fails inside the loop, where its terminator differs from a stored character, so
  // text is not read past its end. The final test refuses a longer one: stored "name" does not
  // match "names".
  uint32_t i = 0;
  for (; i < kIdentifierCompareMax && stored[i]; ++i)
    if (stored[i] != text[i]) return false;
  return text[i] == '\0';
}

// Walks the bucket's chain for a text; the matching id, or kIdentifierNone with *last the
// link to append to.
uint32_t FindInChain(const char* text, EntryPool* buckets, EntryPool* chain, EntryPool* textPool,
                     uint32_t** last) {
  uint16_t bucket =
      HashIdentifier(text, HashLength(std::strlen(text)), buckets->capacity);
  // The link is first the bucket's slot and then the next word of each node passed. Both are u32
  // chain offsets, so the caller can append through it without knowing which it has.
  uint32_t* link = reinterpret_cast<uint32_t*>(buckets->base) + bucket;
  while (*link != kBucketEmpty) {
    ChainNode* node = NodeAt(chain, *link);
    if (StoredTextIs(textPool->base, node->identifier, text)) return node->identifier;
    link = &node->next;
  }
  if (last) *last = link;
  return kIdentifierNone;
}

// The kind is used directly as the index, so the pool table must be present and locked.
EntryPool* ConnectionPool(ConnectionBlock* connection, uint16_t kind) {
  return &connection->poolTablePointer[kind];
}

// Holds the connection's identifier pools locked for a scope, also when a failed growth jumps
// out of it.
class PoolsLocked {
 public:
  explicit PoolsLocked(ConnectionBlock* connection) : connection_(connection) {
    LockIdentifierPools(connection_);
    // The pools exist only while the connection is connected.
    EntryPool* table = connection_->poolTablePointer;
    if (!table || !table[PK_NAME_BUCKETS].block) {
      // The destructor does not run for an object whose constructor did not finish, so the locks
      // are given back here before the jump.
      UnlockIdentifierPools(connection_);
      PostError(nullptr, connection_, connection_->currentStatement, 1,
                MSG_FAILURE_TO_LOCK_MEMORY, "");
      JumpToRecoveryPoint(RP_COMMON, -1);
    }
  }
  ~PoolsLocked() { UnlockIdentifierPools(connection_); }
  PoolsLocked(const PoolsLocked&) = delete;
  PoolsLocked& operator=(const PoolsLocked&) = delete;

 private:
  ConnectionBlock* connection_;
};

}  // namespace

// Uses the length and at most four bytes, the first two and the last two, so different names often
// share a bucket and the chain walk decides by text. "Name" gives 109 + 101 + 97 + 128 + 78 = 513,
// which is bucket 212 of 301 or 111 of 201. Lookup and insertion must use the same bucket count.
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

// Does not check the room: the caller must have made sure that PlaceText's answer plus length + 1
// fits. A null text is stored as an empty one. The count stops at 65535 instead of wrapping.
uint32_t AddIdentifierText(ConnectionBlock*, EntryPool* textPool, const char* text) {
  uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  uint32_t start = PlaceText(textPool->used, length);
  if (length) std::memcpy(textPool->base + start, text, length);
  textPool->base[start + length] = '\0';
  textPool->used = start + length + 1;
  if (textPool->count < UINT16_MAX) ++textPool->count;
  return start;
}

// A text already held returns its id and changes nothing. Otherwise a node is added at the end of
// the bucket's chain: if the last node is at 0 and the new one at 8, the word at 4 becomes 8.
uint32_t FindOrAddIdentifier(ConnectionBlock* connection, const char* text, EntryPool* buckets,
                             EntryPool* chain, EntryPool* textPool) {
  uint32_t* last = nullptr;
  uint32_t found = FindInChain(text, buckets, chain, textPool, &last);
  if (found != kIdentifierNone) return found;
  uint32_t bucketIndex = static_cast<uint32_t>(last - reinterpret_cast<uint32_t*>(buckets->base));
  bool inBucket = bucketIndex < buckets->capacity;
  uint32_t linkOffset = inBucket ? 0 : static_cast<uint32_t>(
      reinterpret_cast<uint8_t*>(last) - chain->base);
  uint32_t offset = AddPoolEntry(connection, chain, kChainStep);
  // The chain pool may have moved: find the link again by its offset.
  uint32_t* link = inBucket ? reinterpret_cast<uint32_t*>(buckets->base) + bucketIndex
                            : reinterpret_cast<uint32_t*>(chain->base + linkOffset);
  ChainNode* node = NodeAt(chain, offset);
  node->identifier = AddIdentifierText(connection, textPool, text);
  // The node is complete before the link is set to it, so the chain never leads to a half-filled
  // node.
  node->next = kBucketEmpty;
  *link = offset;
  return node->identifier;
}

// Room is made before the lookup, so a pool may grow even when the name turns out to be held
// already.
uint32_t InternConnectionIdentifier(ConnectionBlock* connection, const char* text) {
  if (!text) return kIdentifierNone;
  PoolsLocked locked(connection);
  EntryPool* textPool = ConnectionPool(connection, PK_NAME_TEXT);
  EntryPool* buckets = ConnectionPool(connection, PK_NAME_BUCKETS);
  EntryPool* chain = ConnectionPool(connection, PK_NAME_CHAIN);
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  // One growth may not reach a place beyond a 64 KiB boundary. With used 60000, size 60100 and
  // length 6000 the text goes to 65537 and needs 71538 bytes; the first request is for 67125, the
  // next for 74150.
  while (PlaceText(textPool->used, length) + length + 1 > textPool->size)
    GrowEntryPool(connection, textPool, textPool->size + kConnectionTextStep + length + 1);
  if (chain->size - chain->used < kChainNodeSize) GrowEntryPool(connection, chain, 0);
  return FindOrAddIdentifier(connection, text, buckets, chain, textPool);
}

// Takes no lock itself and works through the pools' base pointers, so these must be valid on
// entry.
uint32_t InternStatementIdentifier(StatementBlock* statement, const char* text) {
  if (!text) return kIdentifierNone;
  ConnectionBlock* connection = statement->connection;
  StatementPools& pools = statement->pools;
  uint32_t length = static_cast<uint32_t>(std::strlen(text));
  // Twice the text's room, as the statement pool asks; the placement rule may move the text
  // past a 64 KiB boundary, so that place must fit too.
  if (pools.nameText.size - pools.nameText.used < 2 * (length + 1) ||
      PlaceText(pools.nameText.used, length) + length + 1 > pools.nameText.size) {
    uint32_t wanted = pools.nameText.size + length + 1 + 1024;
    // Here one request must be enough. With used 60000, size 60100 and length 6000, wanted is
    // 67125 but needed is 71538, so 72562 is asked for.
    uint32_t needed = PlaceText(pools.nameText.used, length) + length + 1;
    GrowEntryPool(connection, &pools.nameText, wanted > needed ? wanted : needed + 1024);
  }
  if (pools.nameChain.size - pools.nameChain.used < 2 * kChainNodeSize)
    GrowEntryPool(connection, &pools.nameChain, pools.nameChain.size + kChainStep);
  return FindOrAddIdentifier(connection, text, &pools.nameBuckets, &pools.nameChain,
                             &pools.nameText);
}

// The identifier is not checked against the area's end, so it must be one that this text area gave
// out. With size 4, "abc" is copied whole and answers 3, while "abcd" leaves "abc" and answers 4.
uint32_t CopyIdentifierText(const uint8_t* textBase, uint32_t identifier, char* buffer,
                            uint32_t size) {
  if (!buffer || size == 0) return 0;
  if (identifier == kIdentifierNone || !textBase) {
    buffer[0] = '\0';
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(textBase + identifier);
  uint32_t length = 0;
  while (length < size && text[length]) ++length;
  if (length < size) {
    std::memcpy(buffer, text, length + 1);
    return length;
  }
  std::memcpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
  return size;
}

// Answers the number of characters copied, also after a cut: "abcd" with size 4 gives "abc" and 3,
// so unlike CopyIdentifierText the result does not show that text was lost.
uint16_t CopyConnectionIdentifier(ConnectionBlock* connection, uint32_t identifier, char* buffer,
                                  uint32_t size) {
  if (!buffer || size == 0) return 0;
  const char* text = GetIdentifierText(connection, identifier);
  buffer[0] = '\0';
  if (!text) return 0;
  size_t length = std::strlen(text);
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<uint16_t>(length);
}

const char* GetStatementIdentifier(StatementBlock* statement, uint32_t identifier) {
  const EntryPool& text = statement->pools.nameText;
  // After EmptyStatementIdentifierPool used is 0 and every old id gives null; once new texts fill
  // the area, an old id may point into one of them.
  if (identifier == kIdentifierNone || identifier >= text.used || !text.base) return nullptr;
  return reinterpret_cast<const char*>(text.base + identifier);
}

const char* GetIdentifierText(ConnectionBlock* connection, uint32_t identifier) {
  EntryPool* table = LockPoolTable(connection);
  if (!table) return nullptr;
  EntryPool* text = &table[PK_NAME_TEXT];
  const char* result = nullptr;
  // An id below used is taken as it is, without checking that a text starts there. A refused id
  // leaves the text block unlocked.
  if (identifier != kIdentifierNone && identifier < text->used && text->block) {
    uint8_t* base = static_cast<uint8_t*>(LockMemHandle(text->block));
    result = reinterpret_cast<const char*>(base + identifier);
  }
  UnlockPoolTable(connection);
  return result;
}

uint32_t MapToConnectionIdentifier(ConnectionBlock* connection, uint32_t statementIdentifier) {
  StatementBlock* statement = connection->currentStatement;
  if (!statement) return kIdentifierNone;
  const char* source = GetStatementIdentifier(statement, statementIdentifier);
  if (!source) return kIdentifierNone;
  char text[kIdentifierMapMax + 1];
  std::strncpy(text, source, kIdentifierMapMax);
  // strncpy writes no terminator when the source has 129 characters or more.
  text[kIdentifierMapMax] = '\0';
  PoolsLocked locked(connection);
  // Null for last, since nothing will be appended: a miss simply gives kIdentifierNone.
  return FindInChain(text, ConnectionPool(connection, PK_NAME_BUCKETS),
                     ConnectionPool(connection, PK_NAME_CHAIN),
                     ConnectionPool(connection, PK_NAME_TEXT), nullptr);
}

// Connection names that agree in their first 129 characters get the same statement id.
uint32_t MapToStatementIdentifier(ConnectionBlock* connection, uint32_t connectionIdentifier) {
  StatementBlock* statement = connection->currentStatement;
  if (!statement) return kIdentifierNone;
  const char* source = GetIdentifierText(connection, connectionIdentifier);
  if (!source) return kIdentifierNone;
  char text[kIdentifierMapMax + 1];
  std::strncpy(text, source, kIdentifierMapMax);
  text[kIdentifierMapMax] = '\0';
  return InternStatementIdentifier(statement, text);
}

// One byte replaces one byte, so the length stays the same: "Last Name (old)" becomes
// "Last_Name__old_".
void MapIdentifierChars(ConnectionBlock* connection, const char* source, char* destination) {
  if (!source) return;
  std::strcpy(destination, source);
  if (!connection->settings.mapSpecialChars) return;
  for (unsigned char* p = reinterpret_cast<unsigned char*>(destination); *p; ++p) {
    // A trail byte can have the value of a punctuation character; replacing it would destroy the
    // double-byte character. A lead byte with nothing after it ends the scan.
    if (IsDBCSLeadByte(*p)) {
      if (!p[1]) break;
      ++p;
      continue;
    }
    // As signed values, bytes from 128 up are negative and fall outside all the ranges, so they
    // are kept.
    signed char c = static_cast<signed char>(*p);
    if ((c >= 32 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 94) || c == 96 ||
        (c >= 123 && c <= 126))
      *p = '_';
  }
}

void LockIdentifierPools(ConnectionBlock* connection) {
  EntryPool* table = LockPoolTable(connection);
  if (!table) return;
  LockEntryPool(table, PK_NAME_TEXT);
  LockEntryPool(table, PK_NAME_BUCKETS);
  LockEntryPool(table, PK_NAME_CHAIN);
}

// Releases in the reverse order of LockIdentifierPools, the table last because the three pool
// entries are inside it.
void UnlockIdentifierPools(ConnectionBlock* connection) {
  EntryPool* table = connection->poolTablePointer;
  if (!table) return;
  UnlockEntryPool(table, PK_NAME_CHAIN);
  UnlockEntryPool(table, PK_NAME_BUCKETS);
  UnlockEntryPool(table, PK_NAME_TEXT);
  UnlockPoolTable(connection);
}

void EmptyStatementIdentifierPool(StatementBlock* statement) {
  StatementPools& pools = statement->pools;
  if (pools.nameBuckets.block) {
    uint32_t* buckets = static_cast<uint32_t*>(LockMemHandle(pools.nameBuckets.block));
    // The slots must be reset by hand: an old offset would lead a lookup into chain space that new
    // nodes overwrite. Text and chain bytes can stay, as used 0 gives their room out again. The
    // capacity is kept because it is the hash's divisor.
    for (uint32_t i = 0; i < pools.nameBuckets.capacity; ++i) buckets[i] = kBucketEmpty;
    UnlockMemHandle(pools.nameBuckets.block);
  }
  for (EntryPool* pool : {&pools.nameText, &pools.nameChain, &pools.nameBuckets}) {
    pool->used = 0;
    pool->count = 0;
    pool->cursor = 0;
  }
}
