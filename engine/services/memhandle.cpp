// Memory handles over a registry of live blocks (see memhandle.h).
//
// The registry maps each live id to its block. Ids are handed out by a counter that runs
// through the whole id range and wraps at its top; an id still live when the counter comes
// round again is skipped. So a freed id stays unused for as long as the range allows, and a
// handle that an application kept after freeing it names nothing for all that time.
//
// The map is an open-addressed table (linear probing) indexed by the top bits of the id times
// an odd constant: consecutive ids land far apart, so the run of blocks a statement keeps does
// not form one long cluster that later ids would have to probe past, and a lookup nearly
// always reads the one slot it starts at, with no node to allocate or chase.
#include "engine/services/memhandle.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr MemHandle kFirstId = 0x10000;
constexpr MemHandle kLastId = 0x7FFFFFFF;
constexpr size_t kIdCount = static_cast<size_t>(kLastId - kFirstId) + 1;
// Blocks carry a small header with their id, so that a pointer leads back to its handle; 16
// bytes keep the user bytes aligned for any type.
constexpr size_t kHeaderSize = 16;
constexpr unsigned kInitialSlotBits = 8;
// Spreads consecutive ids over the table (the golden ratio's multiplier).
constexpr uint32_t kSpread = 0x9E3779B1u;

struct Block {
  MemHandle id = 0;  // 0: an empty slot (no id is below kFirstId)
  uint8_t kind = BK_PLAIN;
  uint32_t size = 0;
  unsigned char* raw = nullptr;  // header + user bytes
};

struct Registry {
  std::mutex lock;
  std::vector<Block> slots = std::vector<Block>(size_t{1} << kInitialSlotBits);
  size_t mask = (size_t{1} << kInitialSlotBits) - 1;  // slot count - 1
  unsigned shift = 32 - kInitialSlotBits;              // 32 - log2(slot count)
  size_t count = 0;                                    // at most a quarter of the slots
  MemHandle next = kFirstId;
  uint32_t failCountdown = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: blocks may outlive statics
  return *registry;
}

size_t HomeOf(MemHandle id, unsigned shift) {
  return static_cast<uint32_t>(id * kSpread) >> shift;
}

// The slot holding id, or the empty slot where its probe ends. Caller holds the lock.
size_t Probe(const Registry& r, MemHandle id) {
  size_t i = HomeOf(id, r.shift);
  while (r.slots[i].id != 0 && r.slots[i].id != id) i = (i + 1) & r.mask;
  return i;
}

// The block of a live id, or null. Caller holds the lock.
Block* LiveBlock(Registry& r, MemHandle handle) {
  if (handle < kFirstId) return nullptr;
  Block& b = r.slots[Probe(r, handle)];
  return b.id == handle ? &b : nullptr;
}

// Doubles the table before an allocation would fill more than a quarter of it, which keeps
// probe runs short. Caller holds the lock; false (table unchanged) when there is no memory.
bool ReserveOne(Registry& r) {
  if ((r.count + 1) * 4 <= r.slots.size()) return true;
  if (r.shift == 0) return false;  // 2^32 slots: a 32-bit home can name no more
  std::vector<Block> grown;
  try {
    grown.resize(r.slots.size() * 2);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t mask = grown.size() - 1;
  const unsigned shift = r.shift - 1;
  for (const Block& b : r.slots) {
    if (b.id == 0) continue;
    size_t i = HomeOf(b.id, shift);
    while (grown[i].id != 0) i = (i + 1) & mask;
    grown[i] = b;
  }
  r.slots.swap(grown);
  r.mask = mask;
  r.shift = shift;
  return true;
}

// Empties slot i and moves later blocks of its probe run back into the hole, so that no probe
// ends early at it. Caller holds the lock.
void EraseAt(Registry& r, size_t i) {
  const size_t mask = r.mask;
  for (size_t j = (i + 1) & mask; r.slots[j].id != 0; j = (j + 1) & mask) {
    // The block at j may fill the hole only if the hole lies on its probe path (home .. j).
    size_t home = HomeOf(r.slots[j].id, r.shift);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      r.slots[i] = r.slots[j];
      i = j;
    }
  }
  r.slots[i] = Block{};
  --r.count;
}

bool InjectedFailure(Registry& r) {
  if (r.failCountdown == 0) return false;
  return --r.failCountdown == 0;
}

// The next id that is not live and the empty slot it goes into, or 0 when every id is. Caller
// holds the lock and has reserved room.
MemHandle TakeId(Registry& r, size_t* slot) {
  if (r.count >= kIdCount) return 0;
  for (;;) {
    MemHandle id = r.next;
    r.next = id == kLastId ? kFirstId : id + 1;
    size_t i = Probe(r, id);
    if (r.slots[i].id == 0) {
      *slot = i;
      return id;
    }
  }
}

}  // namespace

MemHandle AllocMemHandle(uint32_t /*flags*/, uint32_t size) {
  Registry& r = TheRegistry();
  if (static_cast<uint64_t>(size) + kHeaderSize > SIZE_MAX) return 0;
  // Zero-filled outside the lock: other threads' lookups need not wait for it.
  unsigned char* raw = static_cast<unsigned char*>(std::calloc(1, kHeaderSize + size));
  if (!raw) return 0;
  std::unique_lock<std::mutex> guard(r.lock);
  size_t slot = 0;
  MemHandle id = 0;
  if (!InjectedFailure(r) && ReserveOne(r)) id = TakeId(r, &slot);
  if (!id) {
    guard.unlock();
    std::free(raw);
    return 0;
  }
  r.slots[slot] = Block{id, BK_PLAIN, size, raw};
  ++r.count;
  std::memcpy(raw, &id, sizeof id);
  return id;
}

MemHandle ReallocMemHandle(MemHandle handle, uint32_t size, uint32_t /*flags*/) {
  Registry& r = TheRegistry();
  if (static_cast<uint64_t>(size) + kHeaderSize > SIZE_MAX) return 0;
  std::lock_guard<std::mutex> guard(r.lock);
  Block* block = LiveBlock(r, handle);
  if (!block) return 0;
  if (size > block->size && InjectedFailure(r)) return 0;
  unsigned char* raw = static_cast<unsigned char*>(std::realloc(block->raw, kHeaderSize + size));
  if (!raw) return 0;
  if (size > block->size) std::memset(raw + kHeaderSize + block->size, 0, size - block->size);
  block->raw = raw;
  block->size = size;
  return handle;
}

uint32_t FreeMemHandle(MemHandle handle) {
  Registry& r = TheRegistry();
  unsigned char* raw = nullptr;
  {
    std::lock_guard<std::mutex> guard(r.lock);
    Block* block = LiveBlock(r, handle);
    if (!block) return 0;
    raw = block->raw;
    EraseAt(r, static_cast<size_t>(block - r.slots.data()));
  }
  std::free(raw);
  return 0;
}

void* LockMemHandle(MemHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Block* block = LiveBlock(r, handle);
  return block ? block->raw + kHeaderSize : nullptr;
}

uint32_t UnlockMemHandle(MemHandle /*handle*/) { return 1; }

uint32_t GetMemHandleSize(MemHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Block* block = LiveBlock(r, handle);
  return block ? block->size : 0;
}

MemHandle GetMemHandleOfPointer(const void* pointer) {
  if (!pointer) return 0;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The pointer is one the engine got from LockMemHandle; its header names the candidate id,
  // which counts only when the registry agrees that the block lives at that address.
  const unsigned char* raw = static_cast<const unsigned char*>(pointer) - kHeaderSize;
  MemHandle id;
  std::memcpy(&id, raw, sizeof id);
  Block* block = LiveBlock(r, id);
  return block && block->raw == raw ? id : 0;
}

void FreeMemHandleVar(MemHandle* handle) {
  if (handle && *handle) {
    UnlockMemHandle(*handle);
    FreeMemHandle(*handle);
    *handle = 0;
  }
}

void ReleaseMemHandleVar(MemHandle* handle) { FreeMemHandleVar(handle); }

void SetMemHandleKind(MemHandle handle, BlockKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  if (Block* block = LiveBlock(r, handle)) block->kind = kind;
}

void* FindLiveBlock(MemHandle handle, BlockKind kind, uint32_t minSize) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Block* block = LiveBlock(r, handle);
  if (!block || block->kind != kind || block->size < minSize) return nullptr;
  return block->raw + kHeaderSize;
}

std::vector<MemHandle> CollectLiveBlocks(BlockKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<MemHandle> found;
  for (const Block& b : r.slots)
    if (b.id != 0 && b.kind == kind) found.push_back(b.id);
  return found;
}

size_t CountLiveMemHandles() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.count;
}

void SetMemHandleFailure(uint32_t nth) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failCountdown = nth;
}

void SetNextMemHandleId(MemHandle id) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.next = id < kFirstId || id > kLastId ? kFirstId : id;
}
