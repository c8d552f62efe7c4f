// Memory blocks: zero-filled byte blocks of an exact size, reached only through handles.
#include "qx_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qx {
namespace {

class Block : public HandleObject {
 public:
  ~Block() override { std::free(data); }

  std::mutex mutex;  // guards the fields against concurrent realloc/lock of one block
  unsigned char* data = nullptr;
  uint32_t size = 0;
  uint16_t flags = 0;
  int locks = 0;
};

std::shared_ptr<Block> find(QXHANDLE handle) {
  return handle_get<Block>(handle, HandleKind::Memory);
}

QXSTATUS check_size(uint32_t size) {
  if (size == 0) return QXERR_INVALID_ARG;
  if (size > QX_MEM_MAX_SIZE) return QXERR_MEM_TOO_LARGE;
  return QX_NOERROR;
}

// A zero-filled block of size bytes, not yet registered; null when there is no memory.
std::shared_ptr<Block> new_block(uint32_t size, uint16_t flags) {
  auto block = std::make_shared<Block>();
  block->data = static_cast<unsigned char*>(std::calloc(size, 1));
  if (!block->data) return nullptr;
  block->size = size;
  block->flags = flags;
  return block;
}

}  // namespace

QXSTATUS mem_alloc(uint32_t size, uint16_t flags, QXHANDLE* handle) {
  if (!handle) return QXERR_INVALID_ARG;
  *handle = 0;
  if (QXSTATUS s = check_size(size)) return s;
  auto block = new_block(size, flags);
  if (!block) return QXERR_NO_MEMORY;
  return handle_register(HandleKind::Memory, std::move(block), handle);
}

QXSTATUS mem_alloc_copy(const void* data, uint32_t size, uint16_t flags, QXHANDLE* handle) {
  if (!data && size) return QXERR_INVALID_ARG;
  if (!handle) return QXERR_INVALID_ARG;
  *handle = 0;
  if (QXSTATUS s = check_size(size)) return s;
  auto block = new_block(size, flags);
  if (!block) return QXERR_NO_MEMORY;
  // Filled before it is registered: nobody can reach it yet, and no lookup is needed.
  std::memcpy(block->data, data, size);
  return handle_register(HandleKind::Memory, std::move(block), handle);
}

QXSTATUS mem_realloc(QXHANDLE handle, uint32_t new_size) {
  auto block = find(handle);
  if (!block) return QXERR_INVALID_HANDLE;
  if (QXSTATUS s = check_size(new_size)) return s;
  std::lock_guard<std::mutex> lock(block->mutex);
  if (new_size == block->size) return QX_NOERROR;
  // std::realloc leaves the old block alone when it fails, which is the promise we make.
  auto* grown = static_cast<unsigned char*>(std::realloc(block->data, new_size));
  if (!grown) return QXERR_NO_MEMORY;
  if (new_size > block->size) std::memset(grown + block->size, 0, new_size - block->size);
  block->data = grown;
  block->size = new_size;
  return QX_NOERROR;
}

void mem_free(QXHANDLE handle) {
  // The block's memory goes when the last reference does, so a concurrent mem_read that
  // already holds the block finishes safely.
  handle_release(handle, HandleKind::Memory);
}

uint32_t mem_size(QXHANDLE handle) {
  auto block = find(handle);
  if (!block) return 0;
  std::lock_guard<std::mutex> lock(block->mutex);
  return block->size;
}

QXSTATUS mem_read(QXHANDLE handle, std::string* out) {
  if (!out) return QXERR_INVALID_ARG;
  auto block = find(handle);
  if (!block) return QXERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(block->mutex);
  out->assign(reinterpret_cast<const char*>(block->data), block->size);
  return QX_NOERROR;
}

QXSTATUS mem_write(QXHANDLE handle, uint32_t offset, const void* data, uint32_t length) {
  if (!data && length) return QXERR_INVALID_ARG;
  auto block = find(handle);
  if (!block) return QXERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(block->mutex);
  if (offset > block->size || length > block->size - offset) return QXERR_INVALID_ARG;
  if (length) std::memcpy(block->data + offset, data, length);
  return QX_NOERROR;
}

void* mem_lock(QXHANDLE handle) {
  auto block = find(handle);
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(block->mutex);
  if (block->locks == INT_MAX) return nullptr;
  ++block->locks;
  return block->data;
}

int mem_unlock(QXHANDLE handle) {
  auto block = find(handle);
  if (!block) return -1;
  std::lock_guard<std::mutex> lock(block->mutex);
  if (block->locks == 0) return -1;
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
