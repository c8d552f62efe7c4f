// Note records: open (by id or UNID), create, update, close, delete; the header members;
// identities. An open note shares the stored note until its first change, which copies it;
// QxNoteUpdate writes the handle's image whole as one record and only then makes it the
// stored note.
#include <algorithm>
#include <cstddef>

#include "qx_store_internal.h"

namespace qx {
namespace {

// Opens, changes, saves and deletes notes through handles that hold a NoteImage. Reads go through
// the handle's image, while changes go through edit(), which makes sure the handle has an image of
// its own. Saving and deleting hold the database mutex from the first check to the last step, and
// commit the record before memory changes. Each item has a serial that ties it to the memory block
// made for its value, and those blocks live until the handle is destroyed. Where both are needed,
// the note is accessed first and the database mutex taken second.
static_assert(sizeof(QXUNID) == 16, "UNID size");
// Callers exchange this struct as raw bytes through QxNoteGetInfo and QxNotePutInfo, so a change
// of size or member order would break them.
static_assert(sizeof(QXNOTEIDENTITY) == 28, "identity block size");
static_assert(offsetof(QXNOTEIDENTITY, unid) == 0 && offsetof(QXUNID, word) == 0, "UNID first");
static_assert(offsetof(QXNOTEIDENTITY, modified) == 20, "modification time at byte 20");

const char kRefItem[] = "$REF";

// A handle on image: shared when it is a stored image (opened), its own when new.
QXSTATUS register_note(std::shared_ptr<DbHandle> via, std::shared_ptr<const NoteImage> stored,
                       QXHANDLE* out) {
  auto n = std::make_shared<NoteHandle>();
  // Must come before the move, which leaves via empty. The raw pointer stays usable because n->via
  // keeps the DbHandle.
  n->db = via->db.get();
  n->via = std::move(via);
  if (stored) {
    n->base_modified = stored->identity.modified;
    // A stored image is shared and can't be numbered, so an item's serial is taken as its index
    // plus 1 while positional is set. Three items count as 1, 2 and 3, and the next new one gets
    // 4.
    n->next_serial = static_cast<uint32_t>(stored->items.size() + 1);
    n->positional = true;
    n->image = std::move(stored);
  } else {
    n->own = std::make_shared<NoteImage>();
    // image and own point to the same object, so reads through image see each edit.
    n->image = n->own;
  }
  return handle_register(kHandleNote, std::move(n), out);
}

template <class Find>
QXSTATUS open_note(QXHANDLE db, QXHANDLE* out, Find&& find) {
  if (!out) return QXERR_INVALID_ARG;
  *out = 0;
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  std::shared_ptr<const NoteImage> stored;
  {
    // Covers the right to read, the lookup and the copy of the pointer. Once stored holds a
    // reference, the image outlives a later save or delete, and the handle can be registered
    // without the lock.
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (!access_may_read(*h)) return QXERR_NOT_AUTHORIZED;
    uint32_t id = 0;
    if (QXSTATUS s = find(*h->db, &id)) return s;
    // The image straight from the id's slot: the tree's node would be one more cache miss.
    const std::shared_ptr<const NoteImage>* image = h->db->find_image(id);
    // A stub tells a deleted note from an id that has no note.
    if (!image) return h->db->content.stubs.count(id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
    stored = *image;
  }
  return register_note(std::move(h), std::move(stored), out);
}

// The note its first $REF entry names, 0 when none is there (or it is not in this database).
uint32_t parent_of(const NoteImage& n, const Database& d) {
  UnidKey k;
  if (!first_parent_ref(n, &k)) return 0;
  // Reads the UNID index, so the caller must hold the database mutex.
  auto p = d.by_unid.find(k);
  return p == d.by_unid.end() ? 0 : p->second;
}

void retire_all(NoteHandle* n, const std::string& name) {
  // Looks before it edits, so a note without such an item isn't copied for nothing.
  bool any = false;
  for (const Item& it : n->image->items) any = any || store_iequal(it.name, name);
  if (!any) return;
  // edit() also writes the real serials into the items, which the loop below relies on.
  auto& items = n->edit().items;
  for (auto it = items.begin(); it != items.end();) {
    if (store_iequal(it->name, name)) {
      // Comes before the erase, which destroys the item and its serial.
      n->retire_block(it->serial);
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
    // Copied while the mutex is held, because the iterator can't be relied on after it is let go.
    unid = it->second->identity.unid;
  }
  // Tested before the old reference goes, so a refusal leaves the note as it was.
  if (n->image->items.size() >= QX_NOTE_ITEMS_MAX) return QXERR_ITEM_TOO_LARGE;
  retire_all(n, kRefItem);
  Item ref;
  // Serials count upwards and aren't reused, so a new item can't pick up the block of a removed
  // one.
  ref.serial = n->next_serial++;
  ref.name = kRefItem;
  ref.type = QX_TYPE_PARENT_REF;
  // The value is a 1 in two bytes followed by the 16 bytes of the UNID, 18 in all.
  put_u16(&ref.data, 1);
  for (uint32_t w : unid.word) put_u32(&ref.data, w);
  n->edit().items.push_back(std::move(ref));
  return QX_NOERROR;
}

// The handle's own image, its header set to what the save gives it, is written and then
// becomes the stored note as it is (no copy); the handle shares it from then on. A failed
// save puts the header back.
QXSTATUS update_note(NoteHandle* n, uint16_t flags) {
  Database& d = *n->db;
  // Held until the image is installed, so no other save can slip in between the conflict check and
  // the commit.
  std::lock_guard<std::mutex> lock(d.mutex);
  if (!d.open) return QXERR_DB_CLOSED;
  if (n->via->read_only) return QXERR_DB_READ_ONLY;
  const NoteImage& current = *n->image;
  if (!access_may_write_class(*n->via, current.note_class)) return QXERR_NOT_AUTHORIZED;
  uint32_t id = current.id;
  QXNOTEIDENTITY identity = current.identity;
  if (id != 0) {
    auto it = d.find_note(id);
    if (it == d.content.notes.end())
      return d.content.stubs.count(id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
    // The stored class is tested as well as the handle's, since QxNotePutInfo may have changed the
    // latter.
    if (!access_may_write_class(*n->via, it->second->note_class)) return QXERR_NOT_AUTHORIZED;
    // If two handles open the same note and the first saves, the stored time moves on and the
    // second gets a conflict. The flag skips this test only: a deleted note still fails above.
    if (!(flags & QX_UPDATE_IGNORE_CONFLICT) &&
        time_order(it->second->identity.modified, n->base_modified) != 0)
      return QXERR_NOTE_CONFLICT;
  } else {
    if (d.next_id >= QX_NOTE_ID_LIMIT) return QXERR_NOTE_IDS_EXHAUSTED;
    id = d.next_id;
    // A UNID supplied by the caller may already be in use, so it is looked up before anything is
    // written.
    if (n->identity_given && d.by_unid.count(unid_key(identity.unid))) return QXERR_UNID_EXISTS;
  }
  QXTIME t = d.stamp();
  if (current.id == 0 && !n->identity_given) {
    identity.unid = d.new_unid(t);
    identity.sequence = 0;
  }
  identity.modified = t;
  // A generated identity starts at 0 and is saved as 1; one supplied with sequence 5 is saved as
  // 6.
  ++identity.sequence;
  // May replace n->image, so current must not be used from here on.
  NoteImage& saved = n->edit();
  const uint32_t old_id = saved.id;
  const QXNOTEIDENTITY old_identity = saved.identity;
  const QXTIME old_accessed = saved.accessed;
  saved.id = id;
  saved.identity = identity;
  saved.accessed = t;
  // The stored image keeps the items it holds and no spare room: a new note's list was given
  // room for more while it was filled, and a database holds every note in memory.
  if (saved.items.capacity() > saved.items.size()) saved.items.shrink_to_fit();
  QXSTATUS s = d.commit_note(saved);
  if (s != QX_NOERROR) {
    // With the id back at 0, a new note that failed to save is treated as new again on the next
    // try. Changes to its items stay in the handle.
    saved.id = old_id;
    saved.identity = old_identity;
    saved.accessed = old_accessed;
    return s;
  }
  if (old_id == 0)
    d.new_note_items.store(static_cast<uint32_t>(saved.items.size()), std::memory_order_relaxed);
  // Lets this handle save again without a conflict with its own save.
  n->base_modified = t;
  n->identity_given = false;
  n->own.reset();  // shared with the store from here on: the next change copies it
  d.install_note(n->image, d.record.size());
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
  // Filled from the stored note before install_stub changes the database's content.
  Stub stub;
  stub.id = id;
  stub.note_class = it->second->note_class;
  stub.unid = it->second->identity.unid;
  stub.deleted = d.stamp();
  // A failed commit returns before install_stub, so the note stays in memory as it was.
  if (QXSTATUS s = d.commit(format_stub(stub), true)) return s;
  d.install_stub(stub);
  return QX_NOERROR;
}

template <class F>
QXSTATUS with_note(QXHANDLE note, F&& body) {
  // Lives until body returns, so body must not keep the pointer it is given.
  NoteAccess n(note);
  if (!n.get()) return QXERR_INVALID_HANDLE;
  return body(n.get());
}

}  // namespace

NoteHandle::~NoteHandle() {
  // Freed in batches, so that a note read whole takes the registry's lock a few times at its
  // close rather than once per value.
  if (!blocks.empty()) {
    QXHANDLE batch[64];
    std::size_t k = 0;
    for (const auto& b : blocks) {
      batch[k++] = b.second;
      // 100 blocks are freed as 64 here and 36 after the loop. With an exact multiple of 64 the
      // last call gets a count of 0 and does nothing.
      if (k == 64) {
        mem_free_all(batch, k);
        k = 0;
      }
    }
    mem_free_all(batch, k);
  }
  if (!retired.empty()) mem_free_all(retired.data(), retired.size());
}

NoteImage& NoteHandle::edit() {
  // Only the first change after an open or a save copies the image; later calls return the same
  // object. The next successful save gives that object to the store, so don't keep the reference
  // across it.
  if (!own) {
    auto copy = std::make_shared<NoteImage>(*image);
    // The copy can be written to, so the implied serials become real ones. They must equal index
    // plus 1, or blocks already recorded would belong to the wrong items.
    if (positional) {
      for (std::size_t i = 0; i < copy->items.size(); ++i)
        copy->items[i].serial = static_cast<uint32_t>(i + 1);
      positional = false;
    }
    own = std::move(copy);
    // Drops the handle's share of the old image, so references taken from it earlier may no longer
    // be valid.
    image = own;
  }
  return *own;
}

namespace {
bool serial_before(const std::pair<uint32_t, QXHANDLE>& b, uint32_t serial) {
  return b.first < serial;
}
}  // namespace

QXHANDLE NoteHandle::block_of(uint32_t serial) const {
  // blocks is kept sorted by serial, which this binary search needs. 0 means that no block is
  // recorded.
  auto b = std::lower_bound(blocks.begin(), blocks.end(), serial, serial_before);
  return b != blocks.end() && b->first == serial ? b->second : 0;
}

void NoteHandle::set_block(uint32_t serial, QXHANDLE block) {
  auto b = std::lower_bound(blocks.begin(), blocks.end(), serial, serial_before);
  if (b != blocks.end() && b->first == serial) {
    b->second = block;
    return;
  }
  if (blocks.empty()) {
    // Readers usually take every item's value: room for all at once.
    blocks.reserve(std::min<std::size_t>(image->items.size(), 64));
    // reserve may move the storage, which makes the iterator found above invalid.
    b = blocks.begin();
  }
  // Inserting at the lower bound keeps the order: serial 3 goes between 1 and 4.
  blocks.insert(b, {serial, block});
}

void NoteHandle::retire_block(uint32_t serial) {
  auto b = std::lower_bound(blocks.begin(), blocks.end(), serial, serial_before);
  if (b == blocks.end() || b->first != serial) return;
  // The block isn't freed yet, so its handle stays usable until the note handle is destroyed.
  retired.push_back(b->second);
  blocks.erase(b);
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxNoteOpen(QXHANDLE db, uint32_t noteId, uint16_t flags, QXHANDLE* note) {
  (void)flags;
  return guard_status([&] {
    // The finder only passes the id on; open_note decides whether such a note exists.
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
      // open_note calls this with the database mutex held, which the index needs.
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
    // Nothing is written to the database yet. The note has no stored id until update_note gives it
    // one, and write access is tested there too.
    return register_note(std::move(h), nullptr, note);
  });
}

QXAPI QXSTATUS QxNoteUpdate(QXHANDLE note, uint16_t flags) {
  return guard_status(
      [&] { return with_note(note, [&](NoteHandle* n) { return update_note(n, flags); }); });
}

QXAPI QXSTATUS QxNoteClose(QXHANDLE note) {
  return guard_status([&]() -> QXSTATUS {
    return note_close(note) ? QX_NOERROR : QXERR_INVALID_HANDLE;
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
      const NoteImage& im = *n->image;
      switch (member) {
        case QX_NOTE_INFO_ID:
          // Copied as bytes because value is untyped and may be unaligned. The caller must provide
          // room for the whole member, such as 28 bytes for the identity.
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
          // parent_of reads the database's UNID index. A parent that can't be found is reported as
          // 0 with success.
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
          if (n->image->id != 0 || !unid_ok(id.unid)) return QXERR_INVALID_ARG;
          n->edit().identity = id;
          // Makes update_note keep this UNID instead of drawing one. The modification time is
          // still replaced at the save.
          n->identity_given = true;
          return QX_NOERROR;
        }
        case QX_NOTE_INFO_CLASS: {
          uint16_t c;
          std::memcpy(&c, value, sizeof c);
          if (c == 0) return QXERR_INVALID_ARG;
          // Setting the class it already has doesn't cost a copy of a shared image.
          if (n->image->note_class != c) n->edit().note_class = c;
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
  // Both outputs are optional. The handle isn't looked up, so an invalid one gives the same
  // answer.
  if (state) *state = 0;
  if (needsCompletion) *needsCompletion = 0;
  (void)note;
  return 0;
}

QXAPI QXSTATUS QxNoteCompleteOpen(QXHANDLE note, uint32_t reserved1, uint32_t reserved2) {
  (void)reserved1;
  (void)reserved2;
  // Changes nothing and only reports whether the handle is valid.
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
    // The identity isn't tied to a note here. A caller can put it into a new note with
    // QxNotePutInfo, and the save then checks that the UNID is still unused.
    identity->unid = h->db->new_unid(t);
    identity->sequence = 0;
    identity->modified = t;
    return QX_NOERROR;
  });
}

}  // extern "C"
