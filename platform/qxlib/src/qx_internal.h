// Declarations shared between the library's source files. Nothing here is exported.
#ifndef QX_INTERNAL_H
#define QX_INTERNAL_H

#include "qxlib.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>

namespace qx {

// ---- Boundary -------------------------------------------------------------------------
// Every exported function runs its body through one of these, so no exception crosses the
// C interface.

template <class F>
QXSTATUS guard_status(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return QXERR_NO_MEMORY;
  } catch (...) {
    return QXERR_INTERNAL;
  }
}

template <class R, class F>
R guard_value(R fallback, F&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return fallback;
  }
}

template <class F>
void guard_void(F&& body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

// ---- Process (process.cpp) -------------------------------------------------------------

bool process_initialized();

// ---- Quick mutex (handles.cpp) ---------------------------------------------------------
// A mutex for sections that are short and seldom contended: the handle registry, and an
// open note, which every call of the interface takes. Free, it is taken and given back with
// one atomic instruction each and no call into the threads library, which a std::mutex costs
// both ways. A thread that finds it taken sleeps until the holder lets go.
class QuickMutex {
 public:
  QuickMutex() = default;
  QuickMutex(const QuickMutex&) = delete;
  QuickMutex& operator=(const QuickMutex&) = delete;
  void lock() {
    if (!try_lock()) wait();
  }
  bool try_lock() {
    int free = 0;
    return state_.compare_exchange_strong(free, 1, std::memory_order_acquire);
  }
  void unlock() {
    if (state_.exchange(0, std::memory_order_release) == 2) wake();
  }

 private:
  void wait();
  static void wake();
  std::atomic<int> state_{0};  // 0 free, 1 taken, 2 taken and maybe waited for
};

// ---- Handle registry (handles.cpp) -----------------------------------------------------
// One id space for every kind of object the library hands out, so a handle of one kind
// passed where another is expected is reported as invalid instead of being misused. Ids are
// scattered over the 32-bit range and not reused until the sequence wraps. Memory blocks are
// registered through the *_block functions below, every other kind as a HandleObject.

enum class HandleKind : uint16_t {
  Memory = 1,
  // Later kinds (databases, notes, collections, ...) are added here.
};

class HandleObject {
 public:
  virtual ~HandleObject() = default;
  // The mutex that the calls on the object hold while they work on it, when it has one:
  // such an object can be borrowed for a call without a reference (handle_borrow).
  QuickMutex* borrow_mutex = nullptr;
};

QXSTATUS handle_register(HandleKind kind, std::shared_ptr<HandleObject> object,
                         QXHANDLE* handle);
// Null when the handle is unknown or of another kind.
std::shared_ptr<HandleObject> handle_lookup(QXHANDLE handle, HandleKind kind);
// Removes the handle and returns its object (null when there was none of that kind).
std::shared_ptr<HandleObject> handle_release(QXHANDLE handle, HandleKind kind);
std::size_t handle_count(HandleKind kind);

// Runs copy(object, out) under the registry's lock when the handle names an object of the
// kind, for handle_get to take its reference straight from the slot.
void handle_visit(QXHANDLE handle, HandleKind kind,
                  void (*copy)(const std::shared_ptr<HandleObject>& object, void* out), void* out);

// The object as T, null like handle_lookup. One reference taken in the slot itself: going
// through a shared_ptr<HandleObject> would cost two more atomic counts on every call.
template <class T>
std::shared_ptr<T> handle_get(QXHANDLE handle, HandleKind kind) {
  std::shared_ptr<T> out;
  handle_visit(
      handle, kind,
      [](const std::shared_ptr<HandleObject>& object, void* to) {
        *static_cast<std::shared_ptr<T>*>(to) = std::static_pointer_cast<T>(object);
      },
      &out);
  return out;
}

// The object of a handle of the kind, its borrow_mutex taken, for a call that holds no
// reference to it: the mutex is tried under the registry's lock, so a release of the handle
// that then waits for the mutex before the object may go (as every release of such a kind
// must) lets the object outlive the call. Null when the handle names no object of the kind
// or the object's mutex is taken: then *busy gets a reference to it, for the caller to wait
// for the mutex the ordinary way (never under the registry's lock: the holder may be
// waiting for it).
HandleObject* handle_borrow(QXHANDLE handle, HandleKind kind, std::shared_ptr<HandleObject>* busy);

// A memory block's fields, kept in its registry slot.
struct MemBlock {
  unsigned char* data = nullptr;  // malloc'ed; owned by whoever holds the block's handle
  uint32_t size = 0;
  uint16_t flags = 0;
  int locks = 0;
};

// Registers a block whose data is not null; on failure the caller still owns the data.
QXSTATUS handle_register_block(const MemBlock& block, QXHANDLE* handle);
// Removes the handle of a block and returns its fields, for the caller to free the data (data
// null when the handle named no block).
MemBlock handle_release_block(QXHANDLE handle);
// The same for count handles under one lock: data[i] is the data of handles[i]'s block, null
// when it named none.
void handle_release_blocks(const QXHANDLE* handles, std::size_t count, unsigned char** data);

// The block a handle names, with the registry held for as long as this lives: no other thread
// can free, resize or even look up a block meanwhile, so keep it short and call no other
// handle function inside.
class BlockAccess {
 public:
  explicit BlockAccess(QXHANDLE handle);
  ~BlockAccess();
  BlockAccess(const BlockAccess&) = delete;
  BlockAccess& operator=(const BlockAccess&) = delete;
  MemBlock* get() const { return block_; }  // null when the handle names no block

 private:
  MemBlock* block_;
};

// ---- Memory blocks (memory.cpp) --------------------------------------------------------
// The same blocks as QxMem*: other modules return data to callers as blocks made here.

QXSTATUS mem_alloc(uint32_t size, uint16_t flags, QXHANDLE* handle);
// A block holding a copy of size bytes at data.
QXSTATUS mem_alloc_copy(const void* data, uint32_t size, uint16_t flags, QXHANDLE* handle);
// A block holding head_size bytes at head followed by tail_size bytes at tail.
QXSTATUS mem_alloc_joined(const void* head, uint32_t head_size, const void* tail,
                          uint32_t tail_size, uint16_t flags, QXHANDLE* handle);
QXSTATUS mem_realloc(QXHANDLE handle, uint32_t new_size);
void mem_free(QXHANDLE handle);
// Frees count blocks (0 and unknown handles are passed over) taking the registry's lock once
// per batch instead of once per block.
void mem_free_all(const QXHANDLE* handles, std::size_t count);
uint32_t mem_size(QXHANDLE handle);  // 0 when invalid
// Copies the whole block into out, without touching the lock count.
QXSTATUS mem_read(QXHANDLE handle, std::string* out);
// Overwrites length bytes at offset; the range must lie inside the block.
QXSTATUS mem_write(QXHANDLE handle, uint32_t offset, const void* data, uint32_t length);
void* mem_lock(QXHANDLE handle);
int mem_unlock(QXHANDLE handle);
std::size_t mem_block_count();

// ---- Text out ---------------------------------------------------------------------------

// Copies text into a caller's buffer of size bytes with its terminating null, cut short to
// fit: QXERR_BUFFER_TOO_SMALL when cut, QXERR_INVALID_ARG for no buffer.
inline QXSTATUS copy_text(const std::string& text, char* out, uint16_t size) {
  if (!out || size == 0) return QXERR_INVALID_ARG;
  std::size_t n = text.size() < size ? text.size() : size - 1u;
  text.copy(out, n);
  out[n] = '\0';
  return n < text.size() ? QXERR_BUFFER_TOO_SMALL : QX_NOERROR;
}

// ---- Character sets (charset.cpp) ------------------------------------------------------

uint16_t translate(uint16_t mode, const char* in, uint16_t in_length, char* out,
                   uint16_t out_limit);
// In-place translation of any length; false for an unknown mode (text unchanged).
bool translate_in_place(uint16_t mode, std::string* text);
// True when the test mapping is on: QxCharsetTest=1 in the settings, or the environment
// variable QXLIB_CHARSET_TEST=1 (read at QxInitProcess; read on every call while the library
// is not initialised).
bool charset_test_enabled();
// Called by process init/term and by settings when QxCharsetTest is loaded or changed.
void charset_refresh_environment();
void charset_forget_environment();
void charset_set_setting(bool on);

extern const char* const kCharsetTestSetting;  // "QxCharsetTest"

// ---- Settings (settings.cpp) -----------------------------------------------------------

// Reads the settings file into memory; called when the process reference count goes 0 -> 1.
QXSTATUS settings_load();
void settings_unload();
bool settings_loaded();
// False when the library is not initialised or the setting does not exist.
bool settings_get(const std::string& name, std::string* value);
// value null removes the setting.
QXSTATUS settings_set(const char* name, const char* value);

// ---- Status texts (status.cpp) ---------------------------------------------------------

// The text of a masked status; null when the table has none.
const char* status_text(QXSTATUS masked);

}  // namespace qx

#endif  // QX_INTERNAL_H
