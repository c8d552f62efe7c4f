// The handle registry: maps the 32-bit ids given to callers to the library's objects.
#include "qx_internal.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace qx {
namespace {

struct Entry {
  HandleKind kind;
  std::shared_ptr<HandleObject> object;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<uint32_t, Entry> entries;
  uint32_t sequence = 0;
};

// Never destroyed: blocks may still be freed from other modules' static destructors.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

// An odd multiplier makes sequence -> id a bijection of the 32-bit range, so ids repeat only
// after 2^32 registrations, while consecutive ids lie far apart and a small or guessed
// number is almost never a live handle.
constexpr uint32_t kScatter = 0x9E3779B1u;

}  // namespace

QXSTATUS handle_register(HandleKind kind, std::shared_ptr<HandleObject> object,
                         QXHANDLE* handle) {
  if (!handle || !object) return QXERR_INVALID_ARG;
  *handle = 0;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Only after a wrap can an id still be live; skip those. Ids below 0x10000 are left to
  // the handles that callers keep in 16 bits (collections), which have their own table.
  for (std::size_t tries = 0; tries <= r.entries.size(); ++tries) {
    uint32_t id = ++r.sequence * kScatter;
    if (id < 0x10000u || r.entries.count(id)) continue;
    r.entries.emplace(id, Entry{kind, std::move(object)});
    *handle = id;
    return QX_NOERROR;
  }
  return QXERR_HANDLES_EXHAUSTED;
}

std::shared_ptr<HandleObject> handle_lookup(QXHANDLE handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.entries.find(handle);
  if (it == r.entries.end() || it->second.kind != kind) return nullptr;
  return it->second.object;
}

std::shared_ptr<HandleObject> handle_release(QXHANDLE handle, HandleKind kind) {
  if (handle == 0) return nullptr;
  Registry& r = registry();
  std::shared_ptr<HandleObject> object;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end() || it->second.kind != kind) return nullptr;
    object = std::move(it->second.object);
    r.entries.erase(it);
  }
  return object;
}

std::size_t handle_count(HandleKind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::size_t n = 0;
  for (const auto& e : r.entries)
    if (e.second.kind == kind) ++n;
  return n;
}

}  // namespace qx
