// Memory blocks: zero-filled byte blocks of an exact size, reached only through handles.
#include "qx_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

// Creates, resizes, reads, writes and frees byte blocks that callers know by handle. Both
// allocation paths end in register_bytes, which hands the bytes to the handle registry or frees
// them. The calls that work on one block hold a BlockAccess while they touch it, and the freeing
// calls take the block out of the registry before its bytes go. A block's size is at least 1 and
// at most QX_MEM_MAX_SIZE, because creation and resizing both pass through check_size. The
// exported functions wrap the internal ones in guards.
QXSTATUS check_size(uint32_t size) {
  if (size == 0) return QXERR_INVALID_ARG;
  if (size > QX_MEM_MAX_SIZE) return QXERR_MEM_TOO_LARGE;
  return QX_NOERROR;
}

// Registers the bytes at data (malloc'ed, size bytes) as a block, or frees them.
QXSTATUS register_bytes(unsigned char* data, uint32_t size, uint16_t flags, QXHANDLE* handle) {
  // Both callers pass the allocator's result untested, so a failed allocation is turned into a
  // status here.
  if (!data) return QXERR_NO_MEMORY;
  MemBlock block;
  block.data = data;
  block.size = size;
  block.flags = flags;
  try {
    QXSTATUS s = handle_register_block(block, handle);
    // The registry owns the bytes only on success. On a refusal they are freed here, so callers
    // never free what they passed in.
    if (s != QX_NOERROR) std::free(data);
    return s;
  } catch (...) {  // no memory for a larger table
    std::free(data);
    throw;
  }
}

}  // namespace

QXSTATUS mem_alloc(uint32_t size, uint16_t flags, QXHANDLE* handle) {
  if (!handle) return QXERR_INVALID_ARG;
  *handle = 0;
  if (QXSTATUS s = check_size(size)) return s;
  // A null from calloc needs no test here, since register_bytes reports it.
  return register_bytes(static_cast<unsigned char*>(std::calloc(size, 1)), size, flags, handle);
}

QXSTATUS mem_alloc_copy(const void* data, uint32_t size, uint16_t flags, QXHANDLE* handle) {
  return mem_alloc_joined(data, size, nullptr, 0, flags, handle);
}

QXSTATUS mem_alloc_joined(const void* head, uint32_t head_size, const void* tail,
                          uint32_t tail_size, uint16_t flags, QXHANDLE* handle) {
  if ((!head && head_size) || (!tail && tail_size) || !handle) return QXERR_INVALID_ARG;
  *handle = 0;
  // Subtracting instead of adding avoids wraparound: a head of 16 and a tail of 4294967288 bytes
  // would add up to 8 in 32 bits and pass a check on the sum.
  if (head_size > QX_MEM_MAX_SIZE || tail_size > QX_MEM_MAX_SIZE - head_size)
    return QXERR_MEM_TOO_LARGE;
  const uint32_t size = head_size + tail_size;
  // Two empty parts pass the tests above and are refused here as size 0.
  if (QXSTATUS s = check_size(size)) return s;
  // Put together in the block itself: no staging buffer and no second copy.
  auto* bytes = static_cast<unsigned char*>(std::malloc(size));
  if (bytes) {
    if (head_size) std::memcpy(bytes, head, head_size);
    if (tail_size) std::memcpy(bytes + head_size, tail, tail_size);
  }
  return register_bytes(bytes, size, flags, handle);
}

QXSTATUS mem_realloc(QXHANDLE handle, uint32_t new_size) {
  BlockAccess access(handle);
  MemBlock* block = access.get();
  if (!block) return QXERR_INVALID_HANDLE;
  // Size 0 must be refused before std::realloc, whose result for it is not portable.
  if (QXSTATUS s = check_size(new_size)) return s;
  if (new_size == block->size) return QX_NOERROR;
  // std::realloc leaves the old block alone when it fails, which is the promise we make.
  auto* grown = static_cast<unsigned char*>(std::realloc(block->data, new_size));
  if (!grown) return QXERR_NO_MEMORY;
  // Needs the old size, so it runs before block->size is set. Growing from 10 to 16 clears bytes
  // 10 to 15.
  if (new_size > block->size) std::memset(grown + block->size, 0, new_size - block->size);
  block->data = grown;
  block->size = new_size;
  return QX_NOERROR;
}

void mem_free(QXHANDLE handle) {
  // Removed from the registry first: a concurrent call on the same handle either finished
  // with the block before or finds no block.
  std::free(handle_release_block(handle).data);
}

void mem_free_all(const QXHANDLE* handles, std::size_t count) {
  unsigned char* data[64];
  while (count > 0) {
    // 130 handles go in batches of 64, 64 and 2, so the pointer array stays on the stack.
    const std::size_t batch = count < 64 ? count : 64;
    handle_release_blocks(handles, batch, data);
    for (std::size_t i = 0; i < batch; ++i) std::free(data[i]);
    handles += batch;
    count -= batch;
  }
}

uint32_t mem_size(QXHANDLE handle) {
  BlockAccess access(handle);
  // 0 can only mean an invalid handle, as no block is empty.
  return access.get() ? access.get()->size : 0;
}

QXSTATUS mem_read(QXHANDLE handle, std::string* out) {
  if (!out) return QXERR_INVALID_ARG;
  BlockAccess access(handle);
  MemBlock* block = access.get();
  if (!block) return QXERR_INVALID_HANDLE;
  out->assign(reinterpret_cast<const char*>(block->data), block->size);
  return QX_NOERROR;
}

QXSTATUS mem_write(QXHANDLE handle, uint32_t offset, const void* data, uint32_t length) {
  if (!data && length) return QXERR_INVALID_ARG;
  BlockAccess access(handle);
  MemBlock* block = access.get();
  if (!block) return QXERR_INVALID_HANDLE;
  // The first test keeps the subtraction from wrapping. In a block of 10, offset 8 takes 2 bytes
  // but not 3, and offset 10 takes only length 0.
  if (offset > block->size || length > block->size - offset) return QXERR_INVALID_ARG;
  if (length) std::memcpy(block->data + offset, data, length);
  return QX_NOERROR;
}

void* mem_lock(QXHANDLE handle) {
  BlockAccess access(handle);
  MemBlock* block = access.get();
  // Stopping at INT_MAX keeps the signed count from overflowing.
  if (!block || block->locks == INT_MAX) return nullptr;
  ++block->locks;
  return block->data;
}

int mem_unlock(QXHANDLE handle) {
  BlockAccess access(handle);
  MemBlock* block = access.get();
  // After two locks, successive calls return 1, 0 and then -1, so 0 marks the last lock let go.
  if (!block || block->locks == 0) return -1;
  return --block->locks;
}

std::size_t mem_block_count() { return handle_count(HandleKind::Memory); }

}  // namespace qx

extern "C" {

QXAPI QXSTATUS QxMemAlloc(uint32_t size, uint16_t flags, QXHANDLE* handle) {
  return qx::guard_status([&] { return qx::mem_alloc(size, flags, handle); });
}

QXAPI QXSTATUS QxMemRealloc(QXHANDLE handle, uint32_t newSize) {
  return qx::guard_status([&] { return qx::mem_realloc(handle, newSize); });
}

QXAPI void* QxMemLock(QXHANDLE handle) {
  // The fallback equals mem_lock's own failure value, so callers have one result to test.
  return qx::guard_value<void*>(nullptr, [&] { return qx::mem_lock(handle); });
}

QXAPI int QxMemUnlock(QXHANDLE handle) {
  return qx::guard_value(-1, [&] { return qx::mem_unlock(handle); });
}

QXAPI void QxMemFree(QXHANDLE handle) {
  qx::guard_void([&] { qx::mem_free(handle); });
}

QXAPI uint32_t QxMemGetSize(QXHANDLE handle) {
  return qx::guard_value<uint32_t>(0, [&] { return qx::mem_size(handle); });
}

}  // extern "C"
