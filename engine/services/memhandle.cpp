// Memory handles over a registry of live blocks (see memhandle.h).
//
// The registry maps each live id to its block. Ids are handed out by a counter that runs
// through the whole id range and wraps at its top; an id still live when the counter comes
// round again is skipped. So a freed id stays unused for as long as the range allows, and a
// handle that an application kept after freeing it names nothing for all that time.
#include "engine/services/memhandle.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

constexpr MemHandle kFirstId = 0x10000;
constexpr MemHandle kLastId = 0x7FFFFFFF;
constexpr size_t kIdCount = static_cast<size_t>(kLastId - kFirstId) + 1;
// Blocks carry a small header with their id, so that a pointer leads back to its handle; 16
// bytes keep the user bytes aligned for any type.
constexpr size_t kHeaderSize = 16;

struct Block {
  unsigned char* raw;  // header + user bytes
  uint32_t size;
  uint8_t kind;
};

struct Registry {
  std::mutex lock;
  std::unordered_map<MemHandle, Block> live;
  MemHandle next = kFirstId;
  uint32_t failCountdown = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: blocks may outlive statics
  return *registry;
}

// The block of a live id, or null. Caller holds the lock.
Block* LiveBlock(Registry& r, MemHandle handle) {
  auto found = r.live.find(handle);
  return found == r.live.end() ? nullptr : &found->second;
}

bool InjectedFailure(Registry& r) {
  if (r.failCountdown == 0) return false;
  return --r.failCountdown == 0;
}

// The next id that is not live, or 0 when every id is. Caller holds the lock.
MemHandle TakeId(Registry& r) {
  if (r.live.size() >= kIdCount) return 0;
  for (;;) {
    MemHandle id = r.next;
    r.next = id == kLastId ? kFirstId : id + 1;
    if (r.live.find(id) == r.live.end()) return id;
  }
}

}  // namespace

MemHandle AllocMemHandle(uint32_t /*flags*/, uint32_t size) {
  Registry& r = TheRegistry();
  if (static_cast<uint64_t>(size) + kHeaderSize > SIZE_MAX) return 0;
  std::lock_guard<std::mutex> guard(r.lock);
  if (InjectedFailure(r)) return 0;
  MemHandle id = TakeId(r);
  if (!id) return 0;
  unsigned char* raw = static_cast<unsigned char*>(std::calloc(1, kHeaderSize + size));
  if (!raw) return 0;
  try {
    r.live.emplace(id, Block{raw, size, BK_PLAIN});
  } catch (...) {
    std::free(raw);
    return 0;
  }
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
  std::lock_guard<std::mutex> guard(r.lock);
  auto found = r.live.find(handle);
  if (found == r.live.end()) return 0;
  std::free(found->second.raw);
  r.live.erase(found);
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
  for (const auto& entry : r.live)
    if (entry.second.kind == kind) found.push_back(entry.first);
  return found;
}

size_t CountLiveMemHandles() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.live.size();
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
