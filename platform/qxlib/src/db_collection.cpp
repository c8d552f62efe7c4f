// Collections: the design collection (one entry per live design note, in note-id order, with
// a summary of its $TITLE and $Flags), taken as a snapshot when it is opened and read in
// batches. Collections of a view's documents come with the view indexes.
#include "qx_store_internal.h"

#include <algorithm>

namespace qx {
namespace {

constexpr HandleKind kHandleCollection = static_cast<HandleKind>(0x53);
constexpr uint32_t kKnownReadBits = QX_READ_NOTE_ID | QX_READ_NOTE_CLASS | QX_READ_SUMMARY;
constexpr uint32_t kReadAll = 0xFFFFFFFFu;

struct DesignEntry {
  uint32_t id;
  uint16_t note_class;
  std::string summary;
};

struct CollectionHandle : public HandleObject {
  std::vector<DesignEntry> entries;
};

// The items a design entry's summary carries, as stored.
std::string design_summary(const NoteImage& note) {
  std::vector<SummaryItem> items;
  for (const char* name : {"$TITLE", "$Flags"}) {
    for (const Item& it : note.items) {
      if (store_iequal(it.name.data(), it.name.size(), name, std::strlen(name))) {
        items.push_back(SummaryItem{it.name, it.type, it.data});
        break;
      }
    }
  }
  std::string summary;
  // Items too large for one table leave the entry with an empty summary.
  if (!build_item_table(items, &summary)) build_item_table({}, &summary);
  return summary;
}

bool may_read_design(const DbHandle& h) {
  if (!h.remote) return true;
  uint16_t level, flags;
  access_for(*h.db, h.user, &level, &flags);
  return level >= QX_ACCESS_READ;
}

QXSTATUS open_collection(QXHANDLE design_db, uint32_t view, uint16_t flags, QXHANDLE* out) {
  if (!out) return QXERR_INVALID_ARG;
  *out = 0;
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(design_db, &h)) return s;
  if (view != QX_DESIGN_COLLECTION || !(flags & QX_COLLECTION_OPEN_DESIGN))
    return QXERR_COLLECTION_NOT_AVAILABLE;
  auto c = std::make_shared<CollectionHandle>();
  {
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (!may_read_design(*h)) return QXERR_NOT_AUTHORIZED;
    for (const auto& e : h->db->content.notes) {
      const NoteImage& n = *e.second;
      if ((n.note_class & ~QX_NOTE_CLASS_DOCUMENT) == 0) continue;
      c->entries.push_back(DesignEntry{n.id, n.note_class, design_summary(n)});
    }
  }
  return handle_register(kHandleCollection, c, out);
}

std::string format_entry(const DesignEntry& e, uint32_t mask) {
  std::string out;
  if (mask & QX_READ_NOTE_ID) put_u32(&out, e.id);
  if (mask & QX_READ_NOTE_CLASS) put_u16(&out, e.note_class);
  if (mask & QX_READ_SUMMARY) out += e.summary;
  return out;
}

QXSTATUS read_collection(QXHANDLE collection, QXCOLLECTIONPOSITION* position, uint32_t skip,
                         uint32_t count, uint32_t mask, QXHANDLE* buffer, uint32_t* length,
                         uint32_t* skipped, uint32_t* returned, uint16_t* signal) {
  if (!position || !buffer || !returned || (mask & ~kKnownReadBits)) return QXERR_INVALID_ARG;
  *buffer = 0;
  *returned = 0;
  if (length) *length = 0;
  if (skipped) *skipped = 0;
  if (signal) *signal = 0;
  auto c = handle_get<CollectionHandle>(collection, kHandleCollection);
  if (!c) return QXERR_INVALID_HANDLE;
  if (position->level != 0) return QXERR_POSITION_INVALID;

  const std::size_t total = c->entries.size();
  std::size_t at = position->tumbler[0] ? position->tumbler[0] - 1u : 0;
  if (at > total) at = total;
  std::size_t passed = std::min<std::size_t>(skip, total - at);
  at += passed;

  std::string bytes;
  uint32_t n = 0;
  while (at < total && (count == kReadAll || n < count)) {
    std::string entry = format_entry(c->entries[at], mask);
    if (n > 0 && bytes.size() + entry.size() > QX_COLLECTION_BUFFER_MAX) break;
    bytes += entry;
    ++n;
    ++at;
  }
  if (!bytes.empty()) {
    if (QXSTATUS s = mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, buffer))
      return s;
  }
  position->tumbler[0] = static_cast<uint32_t>(at + 1);
  *returned = n;
  if (length) *length = static_cast<uint32_t>(bytes.size());
  if (skipped) *skipped = static_cast<uint32_t>(passed);
  if (signal && at < total) *signal = QX_SIGNAL_MORE;
  return QX_NOERROR;
}

}  // namespace
}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxCollectionOpen(QXHANDLE designDb, QXHANDLE dataDb, uint32_t viewNoteId,
                                uint16_t flags, uint32_t reserved, QXHANDLE* collection,
                                void* reserved1, void* reserved2, void* reserved3,
                                void* reserved4) {
  (void)dataDb;
  (void)reserved;
  (void)reserved1;
  (void)reserved2;
  (void)reserved3;
  (void)reserved4;
  return guard_status([&] { return open_collection(designDb, viewNoteId, flags, collection); });
}

QXAPI QXSTATUS QxCollectionRead(QXHANDLE collection, QXCOLLECTIONPOSITION* position,
                                uint16_t skipNavigation, uint32_t skipCount,
                                uint16_t returnNavigation, uint32_t returnCount,
                                uint32_t returnMask, QXHANDLE* buffer, uint32_t* bufferLength,
                                uint32_t* skipped, uint32_t* returned, uint16_t* signal) {
  (void)skipNavigation;
  (void)returnNavigation;
  return guard_status([&] {
    return read_collection(collection, position, skipCount, returnCount, returnMask, buffer,
                           bufferLength, skipped, returned, signal);
  });
}

QXAPI QXSTATUS QxCollectionClose(QXHANDLE collection) {
  return guard_status([&]() -> QXSTATUS {
    return handle_release(collection, kHandleCollection) ? QX_NOERROR : QXERR_INVALID_HANDLE;
  });
}

}  // extern "C"
