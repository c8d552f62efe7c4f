// ID tables: sorted sets of note ids in a memory block that the caller frees with QxMemFree.
// Block layout: u32 signature, u32 count, u32 scan position, u32 0, then the ids ascending.
#include "qx_store_internal.h"

#include <algorithm>

namespace qx {
namespace {

// Keeps a set of ids as one flat memory block, so the handle alone carries the whole table, scan
// position included. Changes copy the block into a vector with read_ids, edit it where lower_bound
// points, and put it back with write_ids. Queries work on the locked block through with_table,
// without a copy. Both paths check the layout with well_formed before they use the count in the
// header.
constexpr uint32_t kSignature = 0x31544449u;  // "IDT1"
constexpr uint32_t kHead = 16;
constexpr uint32_t kMaxIds = (QX_MEM_MAX_SIZE - kHead) / 4;

// The order of the tests matters: the header is read only once 16 bytes are known to be there, and
// the count is bounded before it is multiplied, so 4 * count cannot wrap. The size must match
// exactly: 3 ids need 16 + 12 = 28 bytes.
bool well_formed(const unsigned char* p, uint32_t size) {
  return size >= kHead && get_u32(p) == kSignature && get_u32(p + 4) <= kMaxIds &&
         size == kHead + 4 * get_u32(p + 4);
}

// Runs body over the locked block when it is an ID table.
template <class R, class F>
R with_table(QXHANDLE table, R fallback, F&& body) {
  uint32_t size = mem_size(table);
  auto* p = static_cast<unsigned char*>(mem_lock(table));
  if (!p) return fallback;
  R r = well_formed(p, size) ? body(p) : fallback;
  mem_unlock(table);
  return r;
}

QXSTATUS read_ids(QXHANDLE table, std::vector<uint32_t>* ids) {
  std::string block;
  if (QXSTATUS s = mem_read(table, &block)) return s;
  auto* p = reinterpret_cast<const unsigned char*>(block.data());
  if (!well_formed(p, static_cast<uint32_t>(block.size()))) return QXERR_IDTABLE_INVALID;
  uint32_t n = get_u32(p + 4);
  ids->resize(n);
  for (uint32_t i = 0; i < n; ++i) (*ids)[i] = get_u32(p + kHead + 4 * i);
  return QX_NOERROR;
}

std::string format_table(const std::vector<uint32_t>& ids) {
  std::string out;
  put_u32(&out, kSignature);
  put_u32(&out, static_cast<uint32_t>(ids.size()));
  put_u32(&out, 0);
  put_u32(&out, 0);
  for (uint32_t id : ids) put_u32(&out, id);
  return out;
}

// The header is built anew, so a change sets the scan position back to 0 and the next scan step
// starts at the smallest id.
QXSTATUS write_ids(QXHANDLE table, const std::vector<uint32_t>& ids) {
  std::string out = format_table(ids);
  if (QXSTATUS s = mem_realloc(table, static_cast<uint32_t>(out.size()))) return s;
  return mem_write(table, 0, out.data(), static_cast<uint32_t>(out.size()));
}

}  // namespace

// The ids must arrive ascending and without duplicates: nothing here sorts or checks them, and the
// binary searches depend on it.
QXSTATUS idtable_from(const std::vector<uint32_t>& sorted_ids, QXHANDLE* table) {
  if (sorted_ids.size() > kMaxIds) return QXERR_MEM_TOO_LARGE;
  std::string out = format_table(sorted_ids);
  return mem_alloc_copy(out.data(), static_cast<uint32_t>(out.size()), 0, table);
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxIdTableCreate(QXHANDLE* table) {
  return guard_status([&]() -> QXSTATUS {
    if (!table) return QXERR_INVALID_ARG;
    return idtable_from({}, table);
  });
}

QXAPI QXSTATUS QxIdTableInsert(QXHANDLE table, uint32_t id) {
  return guard_status([&]() -> QXSTATUS {
    std::vector<uint32_t> ids;
    if (QXSTATUS s = read_ids(table, &ids)) return s;
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    // An id already present counts as success and leaves the block untouched, scan position
    // included.
    if (at != ids.end() && *at == id) return QX_NOERROR;
    if (ids.size() >= kMaxIds) return QXERR_MEM_TOO_LARGE;
    ids.insert(at, id);
    return write_ids(table, ids);
  });
}

QXAPI QXSTATUS QxIdTableDelete(QXHANDLE table, uint32_t id) {
  return guard_status([&]() -> QXSTATUS {
    std::vector<uint32_t> ids;
    if (QXSTATUS s = read_ids(table, &ids)) return s;
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id) return QXERR_NOTE_NOT_FOUND;
    ids.erase(at);
    return write_ids(table, ids);
  });
}

QXAPI int QxIdTableIsMember(QXHANDLE table, uint32_t id) {
  return guard_value(0, [&] {
    return with_table(table, 0, [&](unsigned char* p) {
      // The range excludes hi, so an empty table ends at once. For 25 in {10, 20, 30}: mid 1 holds
      // 20, so lo becomes 2; mid 2 holds 30, so hi becomes 2 and the loop ends.
      uint32_t lo = 0, hi = get_u32(p + 4);
      while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t v = get_u32(p + kHead + 4 * mid);
        if (v == id) return 1;
        if (v < id) lo = mid + 1;
        else hi = mid;
      }
      return 0;
    });
  });
}

QXAPI uint32_t QxIdTableCount(QXHANDLE table) {
  return guard_value<uint32_t>(0, [&] {
    return with_table<uint32_t>(table, 0, [](unsigned char* p) { return get_u32(p + 4); });
  });
}

QXAPI int QxIdTableScan(QXHANDLE table, int first, uint32_t* id) {
  return guard_value(0, [&] {
    if (!id) return 0;
    return with_table(table, 0, [&](unsigned char* p) {
      uint32_t pos = first ? 0 : get_u32(p + 8);
      // At the end *id and the stored position stay as they are, so further calls return 0 until
      // first is set.
      if (pos >= get_u32(p + 4)) return 0;
      *id = get_u32(p + kHead + 4 * pos);
      ++pos;
      std::memcpy(p + 8, &pos, 4);  // little-endian host
      return 1;
    });
  });
}

}  // extern "C"
