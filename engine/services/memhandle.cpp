// Memory handles over a registry of live blocks (see memhandle.h).
//
// The registry is a two-level table of slots: a fixed directory of pages that are allocated on
// demand and never move, so a slot's address is stable. An id is the slot number in its low 20
// bits and the slot's generation (1..2047) above them; freeing a block raises the generation, so
// an old id no longer matches. Free slots form a FIFO list, which keeps reuse of a slot late.
#include "engine/services/memhandle.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kSlotMask = (1u << kSlotBits) - 1;
constexpr uint32_t kGenerationMax = 0x7FF;
constexpr uint32_t kPageSlots = 1024;
constexpr uint32_t kPageCount = (1u << kSlotBits) / kPageSlots;
constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
// Blocks carry a small header with their id, so that a pointer leads back to its handle; 16
// bytes keep the user bytes aligned for any type.
constexpr size_t kHeaderSize = 16;

struct Slot {
  unsigned char* raw;  // header + user bytes; null while free
  uint32_t size;
  uint32_t nextFree;
  uint16_t generation;
  uint8_t kind;
};

struct Registry {
  std::mutex lock;
  Slot* pages[kPageCount] = {};
  uint32_t slotCount = 0;  // slots ever made
  uint32_t freeHead = kNoSlot, freeTail = kNoSlot;
  size_t live = 0;
  uint32_t failCountdown = 0;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: blocks may outlive statics
  return *registry;
}

Slot* SlotAt(Registry& r, uint32_t index) {
  return &r.pages[index / kPageSlots][index % kPageSlots];
}

// The slot of a live id, or null. Caller holds the lock.
Slot* LiveSlot(Registry& r, MemHandle handle) {
  uint32_t index = handle & kSlotMask;
  uint32_t generation = handle >> kSlotBits;
  if (generation == 0 || generation > kGenerationMax || index >= r.slotCount) return nullptr;
  Slot* slot = SlotAt(r, index);
  if (!slot->raw || slot->generation != generation) return nullptr;
  return slot;
}

bool InjectedFailure(Registry& r) {
  if (r.failCountdown == 0) return false;
  return --r.failCountdown == 0;
}

// Takes a free slot (FIFO) or makes a new one; kNoSlot when the table is full.
uint32_t TakeSlot(Registry& r) {
  if (r.freeHead != kNoSlot) {
    uint32_t index = r.freeHead;
    Slot* slot = SlotAt(r, index);
    r.freeHead = slot->nextFree;
    if (r.freeHead == kNoSlot) r.freeTail = kNoSlot;
    return index;
  }
  if (r.slotCount > kSlotMask) return kNoSlot;
  uint32_t index = r.slotCount;
  Slot*& page = r.pages[index / kPageSlots];
  if (!page) {
    page = static_cast<Slot*>(std::calloc(kPageSlots, sizeof(Slot)));
    if (!page) return kNoSlot;
  }
  ++r.slotCount;
  return index;
}

void GiveSlotBack(Registry& r, uint32_t index) {
  Slot* slot = SlotAt(r, index);
  slot->nextFree = kNoSlot;
  if (r.freeTail == kNoSlot)
    r.freeHead = index;
  else
    SlotAt(r, r.freeTail)->nextFree = index;
  r.freeTail = index;
}

MemHandle IdOf(uint32_t index, uint16_t generation) {
  return (static_cast<uint32_t>(generation) << kSlotBits) | index;
}

}  // namespace

MemHandle AllocMemHandle(uint32_t /*flags*/, uint32_t size) {
  Registry& r = TheRegistry();
  if (static_cast<uint64_t>(size) + kHeaderSize > SIZE_MAX) return 0;
  std::lock_guard<std::mutex> guard(r.lock);
  if (InjectedFailure(r)) return 0;
  unsigned char* raw = static_cast<unsigned char*>(std::calloc(1, kHeaderSize + size));
  if (!raw) return 0;
  uint32_t index = TakeSlot(r);
  if (index == kNoSlot) {
    std::free(raw);
    return 0;
  }
  Slot* slot = SlotAt(r, index);
  slot->generation = static_cast<uint16_t>(slot->generation % kGenerationMax + 1);
  slot->raw = raw;
  slot->size = size;
  slot->kind = BK_PLAIN;
  slot->nextFree = kNoSlot;
  MemHandle id = IdOf(index, slot->generation);
  std::memcpy(raw, &id, sizeof id);
  ++r.live;
  return id;
}

MemHandle ReallocMemHandle(MemHandle handle, uint32_t size, uint32_t /*flags*/) {
  Registry& r = TheRegistry();
  if (static_cast<uint64_t>(size) + kHeaderSize > SIZE_MAX) return 0;
  std::lock_guard<std::mutex> guard(r.lock);
  Slot* slot = LiveSlot(r, handle);
  if (!slot) return 0;
  if (size > slot->size && InjectedFailure(r)) return 0;
  unsigned char* raw = static_cast<unsigned char*>(std::realloc(slot->raw, kHeaderSize + size));
  if (!raw) return 0;
  if (size > slot->size) std::memset(raw + kHeaderSize + slot->size, 0, size - slot->size);
  slot->raw = raw;
  slot->size = size;
  return handle;
}

uint32_t FreeMemHandle(MemHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Slot* slot = LiveSlot(r, handle);
  if (!slot) return 0;
  std::free(slot->raw);
  slot->raw = nullptr;
  slot->size = 0;
  slot->kind = BK_PLAIN;
  GiveSlotBack(r, handle & kSlotMask);
  --r.live;
  return 0;
}

void* LockMemHandle(MemHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Slot* slot = LiveSlot(r, handle);
  return slot ? slot->raw + kHeaderSize : nullptr;
}

uint32_t UnlockMemHandle(MemHandle /*handle*/) { return 1; }

uint32_t GetMemHandleSize(MemHandle handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Slot* slot = LiveSlot(r, handle);
  return slot ? slot->size : 0;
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
  Slot* slot = LiveSlot(r, id);
  return slot && slot->raw == raw ? id : 0;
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
  if (Slot* slot = LiveSlot(r, handle)) slot->kind = kind;
}

void* FindLiveBlock(MemHandle handle, BlockKind kind, uint32_t minSize) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  Slot* slot = LiveSlot(r, handle);
  if (!slot || slot->kind != kind || slot->size < minSize) return nullptr;
  return slot->raw + kHeaderSize;
}

std::vector<MemHandle> CollectLiveBlocks(BlockKind kind) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<MemHandle> found;
  for (uint32_t index = 0; index < r.slotCount; ++index) {
    const Slot* slot = SlotAt(r, index);
    if (slot->raw && slot->kind == kind) found.push_back(IdOf(index, slot->generation));
  }
  return found;
}

size_t CountLiveMemHandles() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.live;
}

void SetMemHandleFailure(uint32_t nth) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.failCountdown = nth;
}
