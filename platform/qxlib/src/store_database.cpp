// Open databases: the process-wide registry that gives every handle to one file the same
// in-memory database, the stamps that order its changes, the single path by which a change
// reaches the file (commit, then install), and the access checks of server opens.
#include "qx_store_internal.h"
#include "qx_time_internal.h"

#include <algorithm>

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

QXSTATUS Database::commit(const std::string& records) {
  if (!open || !file.is_open()) return QXERR_DB_CLOSED;
  if (file.read_only()) return QXERR_DB_READ_ONLY;
  return file.append_durable(records);
}

void Database::note_time(uint16_t note_class, const QXTIME& t) {
  QXTIME& which = (note_class & QX_NOTE_CLASS_DOCUMENT) ? data_modified : design_modified;
  which = later(which, t);
}

void Database::install_note(std::shared_ptr<const NoteImage> note) {
  std::shared_ptr<const NoteImage> before;
  auto old = content.notes.find(note->id);
  if (old != content.notes.end()) {
    before = old->second;
    by_unid.erase(unid_key(before->identity.unid));
  }
  by_unid[unid_key(note->identity.unid)] = note->id;
  if (is_design(*note))
    design_ids.insert(note->id);
  else
    design_ids.erase(note->id);
  note_time(note->note_class, note->identity.modified);
  next_id = std::max<uint32_t>(next_id, note->id + 4);
  const NoteImage* after = note.get();
  content.notes[note->id] = std::move(note);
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
  auto old = content.notes.find(stub.id);
  if (old != content.notes.end()) {
    before = old->second;
    by_unid.erase(unid_key(before->identity.unid));
    design_ids.erase(stub.id);
    content.notes.erase(old);
  }
  content.stubs[stub.id] = stub;
  note_time(stub.note_class, stub.deleted);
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
  uint32_t max_id = 0;
  clock = content.created;
  data_modified = design_modified = content.created;
  for (const auto& e : content.notes) {
    const NoteImage& n = *e.second;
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

QXSTATUS database_acquire(const std::string& host_path, bool read_only,
                          std::shared_ptr<Database>* out) {
  Registry& r = registry();
  std::string key = path_key(host_path);
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.open.find(key);
  if (it != r.open.end()) {
    std::lock_guard<std::mutex> dl(it->second->mutex);
    ++it->second->handles;
    *out = it->second;
    return QX_NOERROR;
  }
  auto db = std::make_shared<Database>();
  db->key = key;
  db->host_path = host_path;
  if (QXSTATUS s = db->file.open_existing(host_path, read_only)) return s;
  std::string bytes;
  if (QXSTATUS s = db->file.read_all(&bytes)) return s;
  LoadResult loaded = load_content(bytes, &db->content, &db->by_unid);
  if (loaded.status) return loaded.status;
  db->file.set_end(loaded.good_end);
  // The remains of a write that a crash cut short; a read-only file keeps them, and they
  // are ignored there.
  if (loaded.torn_tail && !db->file.read_only())
    if (QXSTATUS s = db->file.truncate_to(loaded.good_end)) return s;
  db->rebuild_derived();
  db->handles = 1;
  r.open.emplace(key, db);
  *out = std::move(db);
  return QX_NOERROR;
}

void database_release(const std::shared_ptr<Database>& db) {
  if (!db) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::lock_guard<std::mutex> dl(db->mutex);
  if (--db->handles > 0) return;
  db->open = false;
  db->derived.clear();  // derived indexes are rebuilt by the next open
  db->file.close();
  auto it = r.open.find(db->key);
  if (it != r.open.end() && it->second == db) r.open.erase(it);
}

bool database_is_open(const std::string& host_path) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.open.count(path_key(host_path)) != 0;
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

NoteHandle::~NoteHandle() {
  for (const auto& b : blocks) mem_free(b.second);
  for (QXHANDLE b : retired) mem_free(b);
}

std::shared_ptr<NoteHandle> note_handle(QXHANDLE h) {
  return handle_get<NoteHandle>(h, kHandleNote);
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
  uint16_t level, flags;
  handle_access(h, &level, &flags);
  return level >= QX_ACCESS_READ;
}

bool access_may_write_class(const DbHandle& h, uint16_t note_class) {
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
