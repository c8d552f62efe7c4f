// Open databases: the process-wide registry that gives every handle to one file the same
// in-memory database, the stamps that order its changes, the single path by which a change
// reaches the file (commit, then install), the file's size limit and its compaction, and
// the access checks of server opens.
#include "qx_store_internal.h"
#include "qx_time_internal.h"

#include <algorithm>
#include <cstdlib>

namespace qx {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Database>> open;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed; see handles.cpp
  return *instance;
}

QXTIME later(const QXTIME& a, const QXTIME& b) { return time_order(a, b) >= 0 ? a : b; }

bool is_design(const NoteImage& n) { return (n.note_class & ~QX_NOTE_CLASS_DOCUMENT) != 0; }

// kDbFileMax, or the setting kDbFileMaxSetting when it gives a lower number of bytes.
uint64_t size_limit_setting() {
  std::string v;
  if (settings_get(kDbFileMaxSetting, &v)) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v.c_str(), &end, 10);
    if (end != v.c_str() && *end == '\0' && v[0] != '-' && n >= 1 && n < kDbFileMax)
      return n;
  }
  return kDbFileMax;
}

}  // namespace

// ---- Database ------------------------------------------------------------------------

QXTIME Database::stamp() {
  QXTIME now = time_now();
  QXTIME t = time_order(now, clock) > 0 ? now : time_next_tick(clock);
  // Ticks become UNID word 3, which must never be 0.
  if (t.ticks == 0) t = time_next_tick(t);
  clock = t;
  return t;
}

QXSTATUS Database::commit_note(const NoteImage& note) {
  const std::size_t size = note_record_size(note);
  if (size > kMaxRecordPayload) return QXERR_ITEM_TOO_LARGE;
  // Formatted into a block kept for the next save, so a save allocates no record.
  record.clear();
  format_note(note, size, &record);
  QXSTATUS s = commit(record);
  // A record far beyond the usual leaves no block that size behind.
  if (record.capacity() > kWritePiece) std::string().swap(record);
  return s;
}

QXSTATUS Database::commit(const std::string& records, bool frees_space) {
  if (lost) return QXERR_DB_LOCKED;
  if (!open || !file.is_open()) return QXERR_DB_CLOSED;
  if (file.read_only()) return QXERR_DB_READ_ONLY;
  uint64_t room = size_limit - (frees_space ? 0 : size_limit / kDeleteReserveShare);
  auto fits = [&] { return file.end() <= room && records.size() <= room - file.end(); };
  if (!fits()) {
    // Dead records may make the room. Rewriting for a small gain would repeat at every
    // write near the limit, so only a sixteenth of the file or more is worth it.
    uint64_t dead = dead_bytes();
    if (dead < file.end() / 16 || file.end() - dead + records.size() > room) return QXERR_DB_FULL;
    if (QXSTATUS s = compact()) return s;
    if (!fits()) return QXERR_DB_FULL;
  }
  // A scratch database's file is not read while it is open, so its records can wait in
  // memory and go out in large pieces.
  QXSTATUS s = scratch ? file.append_buffered(records) : file.append_durable(records);
  if (!s) changed = true;
  return s;
}

uint64_t Database::live_bytes() const {
  return kHeaderSize + format_props(content.props).size() + live_records;
}

uint64_t Database::dead_bytes() const {
  uint64_t live = live_bytes();
  return file.end() > live ? file.end() - live : 0;
}

bool Database::compaction_due() const {
  return file.end() >= kCompactMinBytes && dead_bytes() > live_bytes();
}

QXSTATUS Database::compact() {
  if (lost) return QXERR_DB_LOCKED;
  if (!open || !file.is_open()) return QXERR_DB_CLOSED;
  if (file.read_only()) return QXERR_DB_READ_ONLY;
  if (file.end() == live_bytes()) return QX_NOERROR;  // nothing dead
  // The old file must hold everything should the rename fail.
  if (QXSTATUS s = file.write_buffered()) return s;
  if (QXSTATUS s = remove_stale_compaction(host_path)) return s;
  const std::string next_path = compaction_path(host_path);
  DbFile next;
  if (QXSTATUS s = next.open_replacement(next_path, file)) return s;
  // Written in pieces, so that the rewrite needs little memory beside the content; a note
  // and a stub never share an id, so their order does not matter.
  std::string piece = format_header(content) + format_props(content.props);
  QXSTATUS s = QX_NOERROR;
  auto piece_done = [&] {
    if (piece.size() >= kWritePiece && !s) {
      s = next.append(piece);
      piece.clear();
    }
  };
  for (const auto& e : content.notes) {
    format_note(*e.second, &piece);
    piece_done();
  }
  for (const auto& e : content.stubs) {
    piece += format_stub(e.second);
    piece_done();
  }
  if (!s) s = next.append(piece);
  if (!s) s = next.sync();
  if (!s) s = file.replace_with(&next, next_path, host_path);
  if (s) {
    next.close();
    path_remove_file(next_path);
    if (!file.is_open()) lost = true;
  }
  return s;
}

void Database::note_time(uint16_t note_class, const QXTIME& t) {
  QXTIME& which = (note_class & QX_NOTE_CLASS_DOCUMENT) ? data_modified : design_modified;
  which = later(which, t);
}

namespace {
// How many slots ahead the close asks for a note's memory, and for its items' memory.
constexpr std::size_t kImageAhead = 8, kItemsAhead = 4;

void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
}  // namespace

Database::~Database() {
  // Each note is held twice, by its slot and by the tree. Dropped one holder after the
  // other, every note's memory would be visited twice, far apart (a temporary database
  // holds a note per row); dropped here together, note after note in the slots' order,
  // with the memory of the notes a few slots on asked for ahead, each is visited once.
  const std::size_t n = note_slots.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kImageAhead < n) {
      const NoteSlot& ahead = note_slots[i + kImageAhead];
      if (ahead.image) {
        prefetch(ahead.image.get());
        prefetch(&*ahead.it);
      }
    }
    if (i + kItemsAhead < n) {
      const NoteSlot& ahead = note_slots[i + kItemsAhead];
      if (ahead.image && !ahead.image->items.empty()) prefetch(ahead.image->items.data());
    }
    NoteSlot& slot = note_slots[i];
    if (!slot.image) continue;
    content.notes.erase(slot.it);
    slot.image.reset();
  }
}

NoteMap::iterator Database::find_unslotted(uint32_t id) {
  auto it = note_index.find(id);
  return it == note_index.end() ? content.notes.end() : it->second;
}

namespace {
// The most slots a database of that many records keeps: a file with one huge id among few
// notes costs no huge vector, while ids handed out here (in steps of 4 from the largest)
// stay within it.
std::size_t slot_bound(const DbContent& c) {
  return 2 * (c.notes.size() + c.stubs.size()) + 1024;
}
}  // namespace

void Database::index_note(NoteMap::iterator it) {
  const uint32_t id = it->first;
  if (id % 4 == 0) {
    const std::size_t k = id / 4;
    if (k >= note_slots.size()) {
      std::size_t bound = slot_bound(content);
      if (k < bound) note_slots.resize(std::min(bound, std::max(k + 1, 2 * note_slots.size())));
    }
    if (k < note_slots.size()) {
      note_slots[k] = NoteSlot{it, it->second};
      return;
    }
  }
  note_index.emplace(id, it);
}

void Database::unindex_note(uint32_t id) {
  // An id within the slots may still be in the map, from before the slots reached it.
  if (id % 4 == 0 && id / 4 < note_slots.size() && note_slots[id / 4].image)
    note_slots[id / 4] = NoteSlot();
  else
    note_index.erase(id);
}

void Database::refresh_index(NoteMap::iterator it) {
  const uint32_t id = it->first;
  if (id % 4 == 0 && id / 4 < note_slots.size() && note_slots[id / 4].image)
    note_slots[id / 4].image = it->second;
}

void Database::install_note(std::shared_ptr<const NoteImage> note, std::size_t record_size) {
  std::shared_ptr<const NoteImage> before;
  auto old = find_note(note->id);
  const UnidKey unid = unid_key(note->identity.unid);
  if (old != content.notes.end()) {
    before = old->second;
    // A saved note keeps its UNID, so its entry nearly always stays as it is.
    const UnidKey was = unid_key(before->identity.unid);
    if (was != unid) {
      by_unid.erase(was);
      by_unid[unid] = note->id;
    }
  } else {
    by_unid[unid] = note->id;
  }
  // design_ids holds the live design notes only, so a document that was none is not in it.
  if (is_design(*note))
    design_ids.insert(note->id);
  else if (before && is_design(*before))
    design_ids.erase(note->id);
  note_time(note->note_class, note->identity.modified);
  next_id = std::max<uint32_t>(next_id, note->id + 4);
  live_records += record_size ? record_size : note_record_size(*note);
  if (before) live_records -= note_record_size(*before);
  const NoteImage* after = note.get();
  const uint32_t id = note->id;
  if (old != content.notes.end()) {
    old->second = std::move(note);
    refresh_index(old);
  } else {
    // A new note nearly always takes the largest id yet: placed at the end, its insertion
    // walks no path down the tree.
    auto placed = content.notes.emplace_hint(content.notes.end(), id, std::move(note));
    try {
      index_note(placed);
    } catch (...) {
      content.notes.erase(placed);  // never a note the index does not know
      throw;
    }
  }
  notify_derived(before.get(), after);
}

void Database::notify_derived(const NoteImage* before, const NoteImage* after) {
  for (auto it = derived.begin(); it != derived.end();) {
    it->second->note_changed(before, after);
    if (it->second->retired())
      it = derived.erase(it);
    else
      ++it;
  }
}

void Database::install_stub(const Stub& stub) {
  std::shared_ptr<const NoteImage> before;
  auto old = find_note(stub.id);
  if (old != content.notes.end()) {
    before = old->second;
    by_unid.erase(unid_key(before->identity.unid));
    design_ids.erase(stub.id);
    unindex_note(stub.id);
    content.notes.erase(old);
  }
  content.stubs[stub.id] = stub;
  note_time(stub.note_class, stub.deleted);
  live_records += kStubRecordSize;
  if (before) live_records -= note_record_size(*before);
  if (before) notify_derived(before.get(), nullptr);
}

QXUNID Database::new_unid(const QXTIME& created) const {
  QXUNID u;
  u.word[0] = content.file_id[0];
  u.word[1] = content.file_id[1];
  u.word[2] = created.day;
  u.word[3] = created.ticks;
  return u;
}

void Database::rebuild_derived() {
  design_ids.clear();
  note_slots.clear();
  note_index.clear();
  if (!content.notes.empty()) {
    // The slots reach the largest id on the steps that the bound allows.
    uint32_t top = 0;
    for (const auto& e : content.notes)
      if (e.first % 4 == 0 && e.first / 4 < slot_bound(content)) top = std::max(top, e.first);
    note_slots.resize(top / 4 + 1);
  }
  for (auto it = content.notes.begin(); it != content.notes.end(); ++it) index_note(it);
  uint32_t max_id = 0;
  clock = content.created;
  data_modified = design_modified = content.created;
  live_records = kStubRecordSize * content.stubs.size();
  for (const auto& e : content.notes) {
    const NoteImage& n = *e.second;
    live_records += note_record_size(n);
    if (is_design(n)) design_ids.insert(design_ids.end(), n.id);
    max_id = std::max(max_id, n.id);
    note_time(n.note_class, n.identity.modified);
    clock = later(clock, later(n.identity.modified, n.accessed));
    clock = later(clock, QXTIME{n.identity.unid.word[2], n.identity.unid.word[3]});
  }
  for (const auto& e : content.stubs) {
    max_id = std::max(max_id, e.first);
    note_time(e.second.note_class, e.second.deleted);
    clock = later(clock, e.second.deleted);
  }
  next_id = (max_id / 4 + 1) * 4;
}

// ---- Registry ------------------------------------------------------------------------

QXSTATUS database_acquire(const std::string& host_path, bool may_change, bool scratch,
                          std::shared_ptr<Database>* out) {
  Registry& r = registry();
  std::string key = path_key(host_path);
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.open.find(key);
  if (it != r.open.end()) {
    std::lock_guard<std::mutex> dl(it->second->mutex);
    // A handle that did not ask for scratch expects what it reads to be on disk.
    if (!scratch && it->second->scratch) {
      if (QXSTATUS s = it->second->file.sync()) return s;
      it->second->scratch = false;
    }
    ++it->second->handles;
    *out = it->second;
    return QX_NOERROR;
  }
  auto db = std::make_shared<Database>();
  db->key = key;
  db->host_path = host_path;
  // The file is shared by every handle of the process, so it is opened for writing whenever
  // the system allows it, even for a read-only handle; that handle still changes nothing.
  if (QXSTATUS s = db->file.open_existing(host_path, false)) return s;
  std::string bytes;
  if (QXSTATUS s = db->file.read_all(&bytes)) return s;
  LoadResult loaded = load_content(bytes, &db->content, &db->by_unid);
  bytes = std::string();
  if (loaded.status) return loaded.status;
  // The remains of a write that a crash cut short are ignored; the next write cuts them off.
  db->file.keep_to(loaded.good_end);
  db->rebuild_derived();
  db->size_limit = size_limit_setting();
  if (may_change && !db->file.read_only()) {
    // Maintenance the file can do without; a failure leaves it as it was.
    remove_stale_compaction(host_path);
    if (db->compaction_due()) db->compact();
  }
  db->scratch = scratch;
  db->handles = 1;
  r.open.emplace(key, db);
  *out = std::move(db);
  return QX_NOERROR;
}

QXSTATUS database_release(const std::shared_ptr<Database>& db) {
  if (!db) return QX_NOERROR;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::lock_guard<std::mutex> dl(db->mutex);
  if (--db->handles > 0) return QX_NOERROR;
  // A last rewrite while no handle uses the database, when this session's writes left it
  // mostly dead; a failure leaves the file as it was.
  if (db->changed && db->compaction_due()) db->compact();
  // A scratch database's last records reach the file now (or failed to earlier).
  QXSTATUS s = db->file.write_buffered();
  db->open = false;
  db->derived.clear();  // derived indexes are rebuilt by the next open
  db->file.close();
  auto it = r.open.find(db->key);
  if (it != r.open.end() && it->second == db) r.open.erase(it);
  return s;
}

bool database_is_open(const std::string& host_path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.open.count(path_key(host_path)) != 0;
}

std::string compaction_path(const std::string& host_path) { return host_path + ".compact"; }

QXSTATUS remove_stale_compaction(const std::string& host_path) {
  const std::string stale = compaction_path(host_path);
  PathKind kind = path_kind(stale);
  if (kind == PathKind::Missing) return QX_NOERROR;
  if (kind != PathKind::File) return QXERR_DB_EXISTS;
  std::string head;
  {
    DbFile probe;
    if (QXSTATUS s = probe.open_existing(stale, true)) return s;
    if (QXSTATUS s = probe.read_prefix(kHeaderSize, &head)) return s;
  }
  if (!could_start_database(head)) return QXERR_DB_EXISTS;
  return path_remove_file(stale);
}

// ---- Handles -------------------------------------------------------------------------

std::shared_ptr<DbHandle> db_handle(QXHANDLE h) { return handle_get<DbHandle>(h, kHandleDatabase); }

QXSTATUS db_database(QXHANDLE h, std::shared_ptr<DbHandle>* out) {
  auto d = db_handle(h);
  if (!d) return QXERR_INVALID_HANDLE;
  if (!d->db) return QXERR_DB_IS_DIRECTORY;
  *out = std::move(d);
  return QX_NOERROR;
}

std::shared_ptr<NoteHandle> note_handle(QXHANDLE h) {
  return handle_get<NoteHandle>(h, kHandleNote);
}

bool note_close(QXHANDLE h) {
  std::shared_ptr<HandleObject> object = handle_release(h, kHandleNote);
  if (!object) return false;
  // A call that took the handle without a reference holds its mutex until it returns.
  { std::lock_guard<QuickMutex> wait(static_cast<NoteHandle*>(object.get())->mutex); }
  return true;
}

// ---- Access --------------------------------------------------------------------------

std::string name_display_form(const std::string& name) {
  // "CN=Ann Lee/O=Acme" -> "Ann Lee/Acme": each part loses its "key=".
  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    std::size_t eq = part.find('=');
    if (eq != std::string::npos) part = part.substr(eq + 1);
    if (!out.empty() || start > 0) out += '/';
    out += part;
    start = slash + 1;
  }
  return out;
}

bool names_match(const std::string& a, const std::string& b) {
  return store_iequal(a, b) || store_iequal(name_display_form(a), name_display_form(b));
}

void access_for(const Database& db, const std::string& user, uint16_t* level, uint16_t* flags) {
  const DbProps& p = db.content.props;
  if (!user.empty()) {
    for (const AccessEntry& e : p.entries) {
      if (names_match(e.name, user)) {
        *level = e.level;
        *flags = e.flags;
        return;
      }
    }
  }
  *level = p.default_level;
  *flags = p.default_flags;
}

void handle_access(const DbHandle& h, uint16_t* level, uint16_t* flags) {
  if (!h.remote) {
    *level = QX_ACCESS_MANAGE;
    *flags = QX_ACCESS_FLAG_CREATE_DESIGN | QX_ACCESS_FLAG_CREATE_DOCUMENTS;
    return;
  }
  access_for(*h.db, h.user, level, flags);
}

bool access_may_design(const DbHandle& h) {
  uint16_t level, flags;
  handle_access(h, &level, &flags);
  return level >= QX_ACCESS_DESIGN ||
         (level == QX_ACCESS_WRITE_ALL && (flags & QX_ACCESS_FLAG_CREATE_DESIGN));
}

bool access_may_read(const DbHandle& h) {
  if (!h.remote) return true;  // everything, as handle_access answers: every open asks
  uint16_t level, flags;
  handle_access(h, &level, &flags);
  return level >= QX_ACCESS_READ;
}

bool access_may_write_class(const DbHandle& h, uint16_t note_class) {
  if (!h.remote) return true;  // everything, as handle_access answers: every save asks
  if (note_class != QX_NOTE_CLASS_DOCUMENT) return access_may_design(h);
  uint16_t level, flags;
  handle_access(h, &level, &flags);
  return level >= QX_ACCESS_WRITE_ALL ||
         (level == QX_ACCESS_WRITE_OWN && (flags & QX_ACCESS_FLAG_CREATE_DOCUMENTS));
}

bool access_is_manager(const DbHandle& h) {
  uint16_t level, flags;
  handle_access(h, &level, &flags);
  return level >= QX_ACCESS_MANAGE;
}

std::string access_current_user() {
  char name[QX_USERNAME_SIZE] = {0};
  if (QxGetUserName(name) != QX_NOERROR) return std::string();
  return name;
}

}  // namespace qx
