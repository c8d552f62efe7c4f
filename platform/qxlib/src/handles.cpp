// The handle registry: maps the 32-bit ids given to callers to the library's objects.
//
// The registry is a table indexed by the low bits of an id's sequence number (the id is a
// fixed bijection of it), one id per slot: a lookup reads one slot and compares, with no
// hashing, no probing and no node to chase. A registration whose slot is taken moves on to the
// next sequence number; with the table at most half full that is rare, and since consecutive
// numbers cover every slot it always ends. Memory blocks, by far the most numerous handles,
// keep their fields in the slot itself, so that a block costs one allocation: its bytes.
#include "qx_internal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace qx {
namespace {

// An odd multiplier makes sequence -> id a bijection of the 32-bit range, so ids repeat only
// after 2^32 registrations, while consecutive ids lie far apart and a small or guessed
// number is almost never a live handle.
constexpr uint32_t kScatter = 0x9E3779B1u;

// The multiplier's inverse modulo 2^32 (Newton's iteration doubles the correct low bits each
// step: 5 steps from 3 bits cover 32), which leads an id back to its sequence number.
constexpr uint32_t inverse_of(uint32_t odd) {
  uint32_t x = odd;
  for (int i = 0; i < 5; ++i) x *= 2u - odd * x;
  return x;
}
constexpr uint32_t kUnscatter = inverse_of(kScatter);
static_assert(kScatter * kUnscatter == 1u, "the scatter must be invertible");

// Ids below this are left to the handles that callers keep in 16 bits (collections), which
// have their own table.
constexpr uint32_t kFirstId = 0x10000u;
constexpr std::size_t kInitialSlots = 256;

struct Slot {
  uint32_t id = 0;  // 0: empty (no id is below kFirstId)
  HandleKind kind = HandleKind::Memory;
  MemBlock block;                        // HandleKind::Memory
  std::shared_ptr<HandleObject> object;  // every other kind
};

struct Registry {
  QuickMutex mutex;
  std::unique_ptr<Slot[]> slots{new Slot[kInitialSlots]};
  std::size_t mask = kInitialSlots - 1;  // slot count - 1, a power of two less one
  std::size_t count = 0;                 // at most half the slots
  uint32_t sequence = 0;
};

// Never destroyed: blocks may still be freed from other modules' static destructors.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

Slot& slot_of(const Registry& r, uint32_t id) { return r.slots[(id * kUnscatter) & r.mask]; }

Slot* find(const Registry& r, QXHANDLE handle, HandleKind kind) {
  if (handle < kFirstId) return nullptr;
  Slot& s = slot_of(r, handle);
  return s.id == handle && s.kind == kind ? &s : nullptr;
}

// Doubles the table before a registration would fill more than half of it. Live sequence
// numbers differ in their low bits, so they still do in one bit more: every entry gets a slot
// of its own. Caller holds the mutex; on bad_alloc the table is unchanged.
void reserve_one(Registry& r) {
  if ((r.count + 1) * 2 <= r.mask + 1) return;
  const std::size_t size = (r.mask + 1) * 2;
  std::unique_ptr<Slot[]> grown(new Slot[size]);
  for (std::size_t i = 0; i <= r.mask; ++i) {
    Slot& s = r.slots[i];
    if (s.id != 0) grown[(s.id * kUnscatter) & (size - 1)] = std::move(s);
  }
  r.slots = std::move(grown);
  r.mask = size - 1;
}

// A fresh id in an empty slot, or null when none is free. Caller holds the mutex and has
// reserved room.
Slot* take_slot(Registry& r) {
  // A number whose slot is taken is passed over: after a wrap its id may still be live.
  for (std::size_t tries = 0; tries <= r.mask + 1; ++tries) {
    uint32_t id = ++r.sequence * kScatter;
    if (id < kFirstId) continue;
    Slot& s = slot_of(r, id);
    if (s.id != 0) continue;
    s.id = id;
    ++r.count;
    return &s;
  }
  return nullptr;
}

void erase(Registry& r, Slot* s) {
  *s = Slot{};
  --r.count;
}

// Where threads wait for any quick mutex: waits are rare, so one place serves them all.
// A waiter marks its mutex (2) under the place's own mutex before it sleeps, and whoever
// gives a marked mutex back takes that mutex to wake the sleepers, so no wake is lost;
// every sleeper wakes and tries its own mutex again.
struct Parking {
  std::mutex mutex;
  std::condition_variable woken;
};

Parking& parking() {
  static Parking* instance = new Parking;  // never destroyed, like the registry
  return *instance;
}

}  // namespace

void QuickMutex::wait() {
  Parking& p = parking();
  std::unique_lock<std::mutex> guard(p.mutex);
  while (state_.exchange(2, std::memory_order_acquire) != 0) p.woken.wait(guard);
}

void QuickMutex::wake() {
  Parking& p = parking();
  std::lock_guard<std::mutex> guard(p.mutex);
  p.woken.notify_all();
}

QXSTATUS handle_register(HandleKind kind, std::shared_ptr<HandleObject> object,
                         QXHANDLE* handle) {
  if (!handle || !object || kind == HandleKind::Memory) return QXERR_INVALID_ARG;
  *handle = 0;
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  reserve_one(r);
  Slot* slot = take_slot(r);
  if (!slot) return QXERR_HANDLES_EXHAUSTED;
  slot->kind = kind;
  slot->object = std::move(object);
  *handle = slot->id;
  return QX_NOERROR;
}

std::shared_ptr<HandleObject> handle_lookup(QXHANDLE handle, HandleKind kind) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  Slot* s = find(r, handle, kind);
  return s ? s->object : nullptr;
}

void handle_visit(QXHANDLE handle, HandleKind kind,
                  void (*copy)(const std::shared_ptr<HandleObject>& object, void* out), void* out) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  if (Slot* s = find(r, handle, kind)) copy(s->object, out);
}

HandleObject* handle_borrow(QXHANDLE handle, HandleKind kind,
                            std::shared_ptr<HandleObject>* busy) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  Slot* s = find(r, handle, kind);
  if (!s) return nullptr;
  HandleObject* object = s->object.get();
  if (object->borrow_mutex && object->borrow_mutex->try_lock()) return object;
  *busy = s->object;
  return nullptr;
}

std::shared_ptr<HandleObject> handle_release(QXHANDLE handle, HandleKind kind) {
  if (kind == HandleKind::Memory) return nullptr;  // blocks go through handle_release_block
  Registry& r = registry();
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<QuickMutex> lock(r.mutex);
    Slot* s = find(r, handle, kind);
    if (!s) return nullptr;
    object = std::move(s->object);
    erase(r, s);
  }
  // The object goes (when this was its last reference) outside the lock: its destructor may
  // release handles of its own.
  return object;
}

std::size_t handle_count(HandleKind kind) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  std::size_t n = 0;
  for (std::size_t i = 0; i <= r.mask; ++i)
    if (r.slots[i].id != 0 && r.slots[i].kind == kind) ++n;
  return n;
}

QXSTATUS handle_register_block(const MemBlock& block, QXHANDLE* handle) {
  if (!handle || !block.data) return QXERR_INVALID_ARG;
  *handle = 0;
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  reserve_one(r);
  Slot* slot = take_slot(r);
  if (!slot) return QXERR_HANDLES_EXHAUSTED;
  slot->kind = HandleKind::Memory;
  slot->block = block;
  *handle = slot->id;
  return QX_NOERROR;
}

MemBlock handle_release_block(QXHANDLE handle) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  Slot* s = find(r, handle, HandleKind::Memory);
  if (!s) return MemBlock{};
  MemBlock block = s->block;
  erase(r, s);
  return block;
}

void handle_release_blocks(const QXHANDLE* handles, std::size_t count, unsigned char** data) {
  Registry& r = registry();
  std::lock_guard<QuickMutex> lock(r.mutex);
  for (std::size_t i = 0; i < count; ++i) {
    Slot* s = find(r, handles[i], HandleKind::Memory);
    data[i] = s ? s->block.data : nullptr;
    if (s) erase(r, s);
  }
}

BlockAccess::BlockAccess(QXHANDLE handle) {
  Registry& r = registry();
  r.mutex.lock();
  Slot* s = find(r, handle, HandleKind::Memory);
  block_ = s ? &s->block : nullptr;
}

BlockAccess::~BlockAccess() { registry().mutex.unlock(); }

}  // namespace qx
