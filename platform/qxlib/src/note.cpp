// Note records: open (by id or UNID), create, update, close, delete; the header members;
// identities. An open note is a private copy of the stored note; QxNoteUpdate writes the
// copy whole as one record and only then makes it the stored note.
#include <cstddef>

#include "qx_store_internal.h"

namespace qx {
namespace {

static_assert(sizeof(QXUNID) == 16, "UNID size");
static_assert(sizeof(QXNOTEIDENTITY) == 28, "identity block size");
static_assert(offsetof(QXNOTEIDENTITY, unid) == 0 && offsetof(QXUNID, word) == 0, "UNID first");
static_assert(offsetof(QXNOTEIDENTITY, modified) == 20, "modification time at byte 20");

const char kRefItem[] = "$REF";

QXSTATUS register_note(const std::shared_ptr<DbHandle>& via, NoteImage image, QXHANDLE* out) {
  auto n = std::make_shared<NoteHandle>();
  n->db = via->db;
  n->via = via;
  n->base_modified = image.identity.modified;
  n->image = std::move(image);
  note_number_items(n.get());
  return handle_register(kHandleNote, n, out);
}

template <class Find>
QXSTATUS open_note(QXHANDLE db, QXHANDLE* out, Find&& find) {
  if (!out) return QXERR_INVALID_ARG;
  *out = 0;
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  NoteImage copy;
  {
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (!access_may_read(*h)) return QXERR_NOT_AUTHORIZED;
    uint32_t id = 0;
    if (QXSTATUS s = find(*h->db, &id)) return s;
    auto it = h->db->find_note(id);
    if (it == h->db->content.notes.end())
      return h->db->content.stubs.count(id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
    copy = *it->second;
  }
  return register_note(h, std::move(copy), out);
}

// The note its first $REF entry names, 0 when none is there (or it is not in this database).
uint32_t parent_of(const NoteImage& n, const Database& d) {
  UnidKey k;
  if (!first_parent_ref(n, &k)) return 0;
  auto p = d.by_unid.find(k);
  return p == d.by_unid.end() ? 0 : p->second;
}

void retire_all(NoteHandle* n, const std::string& name) {
  auto& items = n->image.items;
  for (auto it = items.begin(); it != items.end();) {
    if (store_iequal(it->name, name)) {
      auto b = n->blocks.find(it->serial);
      if (b != n->blocks.end()) {
        n->retired.push_back(b->second);
        n->blocks.erase(b);
      }
      it = items.erase(it);
    } else {
      ++it;
    }
  }
}

QXSTATUS put_parent(NoteHandle* n, uint32_t parent) {
  if (parent == 0) {
    retire_all(n, kRefItem);
    return QX_NOERROR;
  }
  QXUNID unid;
  {
    std::lock_guard<std::mutex> lock(n->db->mutex);
    auto it = n->db->find_note(parent);
    if (it == n->db->content.notes.end()) return QXERR_NOTE_NOT_FOUND;
    unid = it->second->identity.unid;
  }
  if (n->image.items.size() >= QX_NOTE_ITEMS_MAX) return QXERR_ITEM_TOO_LARGE;
  retire_all(n, kRefItem);
  Item ref;
  ref.serial = n->next_serial++;
  ref.name = kRefItem;
  ref.type = QX_TYPE_PARENT_REF;
  put_u16(&ref.data, 1);
  for (uint32_t w : unid.word) put_u32(&ref.data, w);
  n->image.items.push_back(std::move(ref));
  return QX_NOERROR;
}

QXSTATUS update_note(NoteHandle* n, uint16_t flags) {
  Database& d = *n->db;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open) return QXERR_DB_CLOSED;
  if (n->via->read_only) return QXERR_DB_READ_ONLY;
  if (!access_may_write_class(*n->via, n->image.note_class)) return QXERR_NOT_AUTHORIZED;
  NoteImage saved = n->image;
  if (saved.id != 0) {
    auto it = d.find_note(saved.id);
    if (it == d.content.notes.end())
      return d.content.stubs.count(saved.id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
    if (!access_may_write_class(*n->via, it->second->note_class)) return QXERR_NOT_AUTHORIZED;
    if (!(flags & QX_UPDATE_IGNORE_CONFLICT) &&
        time_order(it->second->identity.modified, n->base_modified) != 0)
      return QXERR_NOTE_CONFLICT;
  } else {
    if (d.next_id >= QX_NOTE_ID_LIMIT) return QXERR_NOTE_IDS_EXHAUSTED;
    saved.id = d.next_id;
    if (n->identity_given && d.by_unid.count(unid_key(saved.identity.unid)))
      return QXERR_UNID_EXISTS;
  }
  QXTIME t = d.stamp();
  if (n->image.id == 0 && !n->identity_given) {
    saved.identity.unid = d.new_unid(t);
    saved.identity.sequence = 0;
  }
  saved.identity.modified = t;
  ++saved.identity.sequence;
  saved.accessed = t;
  std::string record = format_note(saved);
  if (record.size() > kMaxRecordPayload) return QXERR_ITEM_TOO_LARGE;
  if (QXSTATUS s = d.commit(record)) return s;
  n->image.id = saved.id;
  n->image.identity = saved.identity;
  n->image.accessed = saved.accessed;
  n->base_modified = t;
  n->identity_given = false;
  d.install_note(std::make_shared<NoteImage>(std::move(saved)));
  return QX_NOERROR;
}

QXSTATUS delete_note(QXHANDLE db, uint32_t id) {
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  Database& d = *h->db;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (h->read_only) return QXERR_DB_READ_ONLY;
  auto it = d.find_note(id);
  if (it == d.content.notes.end())
    return d.content.stubs.count(id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
  if (!access_may_write_class(*h, it->second->note_class)) return QXERR_NOT_AUTHORIZED;
  Stub stub;
  stub.id = id;
  stub.note_class = it->second->note_class;
  stub.unid = it->second->identity.unid;
  stub.deleted = d.stamp();
  if (QXSTATUS s = d.commit(format_stub(stub), true)) return s;
  d.install_stub(stub);
  return QX_NOERROR;
}

template <class F>
QXSTATUS with_note(QXHANDLE note, F&& body) {
  auto n = note_handle(note);
  if (!n) return QXERR_INVALID_HANDLE;
  std::lock_guard<std::mutex> lock(n->mutex);
  return body(n.get());
}

}  // namespace

void note_number_items(NoteHandle* n) {
  for (Item& it : n->image.items) it.serial = n->next_serial++;
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxNoteOpen(QXHANDLE db, uint32_t noteId, uint16_t flags, QXHANDLE* note) {
  (void)flags;
  return guard_status([&] {
    return open_note(db, note, [&](Database&, uint32_t* id) -> QXSTATUS {
      *id = noteId;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxNoteOpenByUnid(QXHANDLE db, const QXUNID* unid, uint16_t flags, QXHANDLE* note) {
  (void)flags;
  return guard_status([&] {
    return open_note(db, note, [&](Database& d, uint32_t* id) -> QXSTATUS {
      if (!unid) return QXERR_INVALID_ARG;
      auto it = d.by_unid.find(unid_key(*unid));
      if (it == d.by_unid.end()) return QXERR_NOTE_NOT_FOUND;
      *id = it->second;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxNoteCreate(QXHANDLE db, QXHANDLE* note) {
  return guard_status([&]() -> QXSTATUS {
    if (!note) return QXERR_INVALID_ARG;
    *note = 0;
    std::shared_ptr<DbHandle> h;
    if (QXSTATUS s = db_database(db, &h)) return s;
    return register_note(h, NoteImage(), note);
  });
}

QXAPI QXSTATUS QxNoteUpdate(QXHANDLE note, uint16_t flags) {
  return guard_status(
      [&] { return with_note(note, [&](NoteHandle* n) { return update_note(n, flags); }); });
}

QXAPI QXSTATUS QxNoteClose(QXHANDLE note) {
  return guard_status([&]() -> QXSTATUS {
    return handle_release(note, kHandleNote) ? QX_NOERROR : QXERR_INVALID_HANDLE;
  });
}

QXAPI QXSTATUS QxNoteDelete(QXHANDLE db, uint32_t noteId, uint16_t flags) {
  (void)flags;
  return guard_status([&] { return delete_note(db, noteId); });
}

QXAPI QXSTATUS QxNoteGetInfo(QXHANDLE note, uint16_t member, void* value) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!value) return QXERR_INVALID_ARG;
      const NoteImage& im = n->image;
      switch (member) {
        case QX_NOTE_INFO_ID:
          std::memcpy(value, &im.id, sizeof im.id);
          return QX_NOERROR;
        case QX_NOTE_INFO_IDENTITY:
          std::memcpy(value, &im.identity, sizeof im.identity);
          return QX_NOERROR;
        case QX_NOTE_INFO_CLASS:
          std::memcpy(value, &im.note_class, sizeof im.note_class);
          return QX_NOERROR;
        case QX_NOTE_INFO_MODIFIED:
          std::memcpy(value, &im.identity.modified, sizeof(QXTIME));
          return QX_NOERROR;
        case QX_NOTE_INFO_ACCESSED:
          std::memcpy(value, &im.accessed, sizeof(QXTIME));
          return QX_NOERROR;
        case QX_NOTE_INFO_PARENT: {
          std::lock_guard<std::mutex> lock(n->db->mutex);
          uint32_t parent = parent_of(im, *n->db);
          std::memcpy(value, &parent, sizeof parent);
          return QX_NOERROR;
        }
        default:
          return QXERR_INVALID_ARG;
      }
    });
  });
}

QXAPI QXSTATUS QxNotePutInfo(QXHANDLE note, uint16_t member, const void* value) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!value) return QXERR_INVALID_ARG;
      switch (member) {
        case QX_NOTE_INFO_IDENTITY: {
          QXNOTEIDENTITY id;
          std::memcpy(&id, value, sizeof id);
          // A saved note keeps its identity; a new one takes any well-formed one.
          if (n->image.id != 0 || !unid_ok(id.unid)) return QXERR_INVALID_ARG;
          n->image.identity = id;
          n->identity_given = true;
          return QX_NOERROR;
        }
        case QX_NOTE_INFO_CLASS: {
          uint16_t c;
          std::memcpy(&c, value, sizeof c);
          if (c == 0) return QXERR_INVALID_ARG;
          n->image.note_class = c;
          return QX_NOERROR;
        }
        case QX_NOTE_INFO_PARENT: {
          uint32_t parent;
          std::memcpy(&parent, value, sizeof parent);
          return put_parent(n, parent);
        }
        default:
          return QXERR_INVALID_ARG;
      }
    });
  });
}

QXAPI int QxNoteQueryState(QXHANDLE note, uint16_t* state, uint16_t* needsCompletion) {
  if (state) *state = 0;
  if (needsCompletion) *needsCompletion = 0;
  (void)note;
  return 0;
}

QXAPI QXSTATUS QxNoteCompleteOpen(QXHANDLE note, uint32_t reserved1, uint32_t reserved2) {
  (void)reserved1;
  (void)reserved2;
  return guard_status([&] { return with_note(note, [](NoteHandle*) { return QXSTATUS{0}; }); });
}

QXAPI QXSTATUS QxNoteFinishDesign(QXHANDLE note) {
  return guard_status([&] { return with_note(note, [](NoteHandle*) { return QXSTATUS{0}; }); });
}

QXAPI QXSTATUS QxDbNewNoteIdentity(QXHANDLE db, QXNOTEIDENTITY* identity) {
  return guard_status([&]() -> QXSTATUS {
    if (!identity) return QXERR_INVALID_ARG;
    std::shared_ptr<DbHandle> h;
    if (QXSTATUS s = db_database(db, &h)) return s;
    std::lock_guard<std::mutex> lock(h->db->mutex);
    QXTIME t = h->db->stamp();
    identity->unid = h->db->new_unid(t);
    identity->sequence = 0;
    identity->modified = t;
    return QX_NOERROR;
  });
}

}  // extern "C"
