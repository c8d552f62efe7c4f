// QxDbSearch: the entries of a directory (database files and folders), or the notes of a
// database by class and time, and among those the ones a formula selects. Callbacks run
// without any lock held, so they may call back into the library.
#include "qx_image_source.h"
#include "qx_store_internal.h"

#include <cstddef>

namespace qx {
namespace {

static_assert(sizeof(QXMATCHRECORD) == 64, "match record size");
static_assert(offsetof(QXMATCHRECORD, noteId) == 16, "note id at byte 16");
static_assert(offsetof(QXMATCHRECORD, matchFlags) == 50, "match flags at byte 50");

constexpr int kMaxDepth = 16;  // folder links can make cycles
const char kDatabaseSuffix[] = ".qxd";

bool is_database_name(const std::string& name) {
  std::size_t n = sizeof kDatabaseSuffix - 1;
  return name.size() > n && store_iequal(name.data() + name.size() - n, n, kDatabaseSuffix, n);
}

struct DirEntry {
  std::string rel;  // '/' between folders, host characters
  bool directory;
};

void walk(const std::string& root, const std::string& dir, const std::string& rel, bool confine,
          uint16_t mask, int depth, std::vector<DirEntry>* out) {
  std::vector<std::string> names;
  if (depth > kMaxDepth || !list_directory(dir, &names)) return;
  for (const std::string& name : names) {
    std::string full = path_join(dir, name);
    std::string entry = rel.empty() ? name : rel + "/" + name;
    // On a server only what lies in its folder is shown, whatever the links say.
    if (confine && !path_within(root, path_absolute(full))) continue;
    PathKind kind = path_kind(full);
    if (kind == PathKind::Directory) {
      if (mask & QX_DIRSEARCH_DIRECTORIES) out->push_back(DirEntry{entry, true});
      if (mask & QX_DIRSEARCH_RECURSE) walk(root, full, entry, confine, mask, depth + 1, out);
    } else if (kind == PathKind::File && (mask & QX_DIRSEARCH_DATABASES) &&
               is_database_name(name)) {
      out->push_back(DirEntry{entry, false});
    }
  }
}

QXSTATUS search_directory(const DbHandle& h, uint16_t mask, QXSEARCHPROC cb, void* ctx) {
  std::vector<DirEntry> entries;
  walk(h.dir_host_path, h.dir_host_path, "", h.remote, mask, 0, &entries);
  for (const DirEntry& e : entries) {
    std::string path = e.rel;
    translate_in_place(QX_TRANSLATE_HOST_TO_PLATFORM, &path);
    std::string summary;
    if (!build_item_table({{"$Type", QX_TYPE_TEXT, e.directory ? "Directory" : "Database"},
                           {"$Path", QX_TYPE_TEXT, path}},
                          &summary))
      continue;  // a path too long for a summary cannot be opened either
    QXMATCHRECORD m{};
    m.noteClass = e.directory ? QX_DIRSEARCH_DIRECTORIES : QX_DIRSEARCH_DATABASES;
    m.matchFlags = QX_SEARCH_MATCH;
    if (QXSTATUS s = cb(ctx, &m, summary.data())) return s;
  }
  return QX_NOERROR;
}

// Stored images never change once saved, so they are evaluated after the lock is let go.
QXSTATUS search_notes(const DbHandle& h, const formula::Program* program, uint16_t mask,
                      const QXTIME* since, QXSEARCHPROC cb, void* ctx, QXTIME* until) {
  std::vector<std::shared_ptr<const NoteImage>> picked;
  {
    std::lock_guard<std::mutex> lock(h.db->mutex);
    if (program && !access_may_read(h)) return QXERR_NOT_AUTHORIZED;
    for (const auto& e : h.db->content.notes) {
      const NoteImage& n = *e.second;
      if ((n.note_class & mask) && (!since || time_order(n.identity.modified, *since) >= 0))
        picked.push_back(e.second);
    }
    if (until) *until = time_next_tick(h.db->clock);
  }
  std::string summary;
  build_item_table({}, &summary);
  if (program) {
    // A note the formula cannot be evaluated on (a value or the work passed its limit) fails
    // the whole search before any note is reported: leaving the note out would hand the
    // caller a short answer as a whole one.
    formula::State state;
    std::vector<std::shared_ptr<const NoteImage>> selected;
    for (const auto& n : picked) {
      formula::ImageSource source(*n);
      formula::Value v;
      if (QXSTATUS st = formula::evaluate(*program, &source, &state, &v)) return st;
      if (formula::is_true(v)) selected.push_back(n);
    }
    picked.swap(selected);
  }
  for (const auto& n : picked) {
    QXMATCHRECORD m{};
    m.unid = n->identity.unid;
    m.noteId = n->id;
    m.modified = n->identity.modified;
    m.noteClass = n->note_class;
    m.matchFlags = QX_SEARCH_MATCH;
    if (QXSTATUS s = cb(ctx, &m, summary.data())) return s;
  }
  return QX_NOERROR;
}

}  // namespace
}  // namespace qx

using namespace qx;

extern "C" QXAPI QXSTATUS QxDbSearch(QXHANDLE db, const void* formula, const char* viewTitle,
                                     uint16_t flags, uint16_t classMask, const QXTIME* since,
                                     QXSEARCHPROC callback, void* context, QXTIME* until) {
  (void)viewTitle;
  (void)flags;
  return guard_status([&]() -> QXSTATUS {
    if (!callback) return QXERR_INVALID_ARG;
    auto h = db_handle(db);
    if (!h) return QXERR_INVALID_HANDLE;
    if (!h->db) {
      if (until) *until = QXTIME{};
      return search_directory(*h, classMask, callback, context);
    }
    std::shared_ptr<const formula::Program> program;
    if (formula) {
      QXSTATUS st = formula::load_whole(formula, &program);
      // A block whose checksum holds but whose text does not compile was not made here.
      if (st != QX_NOERROR) return st == QXERR_NO_MEMORY ? st : QXERR_FORMULA_INVALID;
    }
    return search_notes(*h, program.get(), classMask, since, callback, context, until);
  });
}
