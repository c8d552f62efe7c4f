// Database properties (title, class, on-disk version, options, access list), the two
// modification times, the modified-note table, design-note lookup and the copy by class.
#include "qx_store_internal.h"

#include <algorithm>

namespace qx {
namespace {

// Passed as a level to QxDbSetAccess, this deletes the named entry instead of setting a level. It
// is accepted only together with a name, so the default access can be changed but not removed.
constexpr uint16_t kAccessRemove = 0xFFFF;

// Selects the check change_props makes: Design for the title and on-disk version, Manager for the
// options and access list.
enum class Right { Design, Manager };

// Reads a database handle's state under its lock.
template <class F>
QXSTATUS with_db(QXHANDLE db, F&& body) {
  // Declared before the lock so that it is destroyed after it: the handle object outlives the
  // unlocking of the mutex reached through it.
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  std::lock_guard<std::mutex> lock(h->db->mutex);
  // The body runs with the database mutex held. The mutex is not recursive, so a body must not
  // call with_db or change_props on the same database.
  return body(*h, *h->db);
}

// Changes the properties: the new set is written whole, and kept only once it is on disk.
template <class F>
QXSTATUS change_props(QXHANDLE db, Right right, F&& mutate) {
  return with_db(db, [&](DbHandle& h, Database& d) -> QXSTATUS {
    if (h.read_only) return QXERR_DB_READ_ONLY;
    bool allowed = right == Right::Design ? access_may_design(h) : access_is_manager(h);
    if (!allowed) return QXERR_NOT_AUTHORIZED;
    // mutate edits a copy, so when it or the commit fails the properties in memory stay as they
    // were.
    DbProps p = d.content.props;
    if (QXSTATUS s = mutate(p)) return s;
    if (QXSTATUS s = d.commit(format_props(p))) return s;
    d.content.props = std::move(p);
    return QX_NOERROR;
  });
}

// Strips spaces only, not tabs, and gives an empty view for an all-blank text. The result points
// into the bytes of s and must not outlive them.
std::string_view trim_blanks(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

// Gives each name a design note answers to, in order, to name until it returns true (and
// then says so): each text of its $TITLE, whole and by '|' parts. Views of the note's own
// bytes, as a lookup runs once per row written through a form.
template <class F>
bool any_title_name(const NoteImage& n, F&& name) {
  auto text = [&](std::string_view t) {
    // The whole text is offered before its parts: "Main | m" gives "Main | m", then "Main", then
    // "m".
    if (name(trim_blanks(t))) return true;
    if (t.find('|') == std::string_view::npos) return false;
    // The bound is <= so that a trailing bar still yields its empty last part: for "A|" the second
    // round starts at 2, equal to the size, and offers "".
    for (std::size_t start = 0; start <= t.size();) {
      std::size_t bar = t.find('|', start);
      if (bar == std::string_view::npos) bar = t.size();
      if (name(trim_blanks(t.substr(start, bar - start)))) return true;
      start = bar + 1;
    }
    return false;
  };
  static const char kTitle[] = "$TITLE";
  for (const Item& it : n.items) {
    // The first $TITLE item decides: every branch below returns, so a later item of the same name
    // is not looked at.
    if (!store_iequal(it.name.data(), it.name.size(), kTitle, sizeof kTitle - 1)) continue;
    const std::string& d = it.data;
    if (it.type == QX_TYPE_TEXT) return text(d);
    // The list must be validated before the reads below, which take its count and lengths on
    // trust.
    if (it.type != QX_TYPE_TEXT_LIST || !textlist_valid(d.data(), d.size())) return false;
    const std::size_t count = get_u16(d.data());
    // The texts follow a 16-bit count and one 16-bit length each. With two texts of 3 and 5 bytes,
    // the lengths sit at 2 and 4 and the texts start at 6 and 9.
    std::size_t pos = 2 + 2 * count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = get_u16(d.data() + 2 + 2 * i);
      if (text(std::string_view(d).substr(pos, length))) return true;
      pos += length;
    }
    return false;
  }
  return false;
}

// Works in two phases, picking under the source's lock and then writing under the target's. The
// two locks are never held together, so copies running in opposite directions cannot deadlock; the
// picked images stay alive through their shared pointers.
QXSTATUS copy_by_class(QXHANDLE source, QXHANDLE target, uint16_t mask) {
  std::shared_ptr<DbHandle> src, dst;
  if (QXSTATUS s = db_database(source, &src)) return s;
  if (QXSTATUS s = db_database(target, &dst)) return s;
  if (src->db == dst->db) return QX_NOERROR;  // every note is there already
  std::vector<std::shared_ptr<const NoteImage>> picked;
  {
    std::lock_guard<std::mutex> lock(src->db->mutex);
    for (const auto& e : src->db->content.notes)
      if (e.second->note_class & mask) picked.push_back(e.second);
  }
  Database& d = *dst->db;
  std::lock_guard<std::mutex> lock(d.mutex);
  if (dst->read_only) return QXERR_DB_READ_ONLY;
  std::vector<std::shared_ptr<NoteImage>> saved;
  std::string records;
  // Ids are handed out from a local counter, so an early return leaves d.next_id untouched.
  uint32_t next = d.next_id;
  for (const auto& from : picked) {
    // One class the caller may not write refuses the whole copy, as nothing has been committed
    // yet.
    if (!access_may_write_class(*dst, from->note_class)) return QXERR_NOT_AUTHORIZED;
    auto n = std::make_shared<NoteImage>(*from);
    // A note whose unid the target already knows takes over that note's id there; any other gets a
    // fresh id, since the source's id means nothing in the target.
    auto same = d.by_unid.find(unid_key(n->identity.unid));
    if (same != d.by_unid.end()) {
      n->id = same->second;
    } else {
      if (next >= QX_NOTE_ID_LIMIT) return QXERR_NOTE_IDS_EXHAUSTED;
      n->id = next;
      next += 4;
    }
    // Must come before format_note, so that the record and the installed image carry the same
    // times.
    n->identity.modified = n->accessed = d.stamp();
    format_note(*n, &records);
    saved.push_back(std::move(n));
  }
  if (records.empty()) return QX_NOERROR;
  // All notes go out in a single commit and are installed only once it succeeds, so a failure
  // leaves the target's notes in memory unchanged.
  if (QXSTATUS s = d.commit(records)) return s;
  for (auto& n : saved) d.install_note(std::move(n));
  return QX_NOERROR;
}

}  // namespace

// An exact title ends the search at once; a match that differs in case is used only when the whole
// walk finds no exact one. With "MAIN" before "Main", asking for "Main" returns the second note.
// On failure *id is not written. Takes no lock itself.
QXSTATUS find_design_note(const Database& d, std::string_view name, uint16_t note_class,
                          uint32_t* id) {
  const std::string_view wanted = trim_blanks(name);
  uint32_t loose = 0;
  // True on an exact match; remembers the first match without regard to case.
  auto exact = [&](const NoteImage& n) {
    if (!(n.note_class & note_class)) return false;
    return any_title_name(n, [&](std::string_view title) {
      if (title == wanted) return true;
      // Zero means nothing remembered yet, so the earliest loose match is kept.
      if (!loose && store_iequal(title.data(), title.size(), wanted.data(), wanted.size()))
        loose = n.id;
      return false;
    });
  };
  // With the document bit in the mask, notes outside design_ids can match too, so all notes are
  // walked.
  if (note_class & QX_NOTE_CLASS_DOCUMENT) {
    for (const auto& e : d.content.notes) {
      if (exact(*e.second)) {
        *id = e.first;
        return QX_NOERROR;
      }
    }
  } else {
    // Only design notes can match: walk those, in the same id order.
    for (uint32_t design_id : d.design_ids) {
      auto n = d.find_note(design_id);  // design_ids holds live notes only
      if (n != d.content.notes.end() && exact(*n->second)) {
        *id = design_id;
        return QX_NOERROR;
      }
    }
  }
  if (!loose) return QXERR_DESIGN_NOT_FOUND;
  *id = loose;
  return QX_NOERROR;
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxDbGetClass(QXHANDLE db, uint16_t* dbClass) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!dbClass) return QXERR_INVALID_ARG;
      *dbClass = d.content.db_class;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbSetTitle(QXHANDLE db, const char* title) {
  return guard_status([&]() -> QXSTATUS {
    if (!title) return QXERR_INVALID_ARG;
    std::string t = title;
    // A title that is too long is refused, not cut; the limit counts bytes.
    if (t.size() > kTitleMax) return QXERR_INVALID_ARG;
    return change_props(db, Right::Design, [&](DbProps& p) -> QXSTATUS {
      p.title = t;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbGetTitle(QXHANDLE db, char* buffer, uint16_t size) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) {
      return copy_text(d.content.props.title, buffer, size);
    });
  });
}

QXAPI QXSTATUS QxDbGetOdsVersion(QXHANDLE db, uint16_t* version, uint16_t* reserved) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!version) return QXERR_INVALID_ARG;
      *version = d.content.props.ods_version;
      if (reserved) *reserved = 0;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbSetOdsVersion(QXHANDLE db, uint16_t version) {
  return guard_status([&]() -> QXSTATUS {
    if (version == 0) return QXERR_INVALID_ARG;
    return change_props(db, Right::Design, [&](DbProps& p) -> QXSTATUS {
      // Only the recorded number changes; no note is rewritten here.
      p.ods_version = version;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbGetOptions(QXHANDLE db, uint32_t* options) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!options) return QXERR_INVALID_ARG;
      *options = d.content.props.options;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbSetOptions(QXHANDLE db, uint32_t options) {
  return guard_status([&] {
    return change_props(db, Right::Manager, [&](DbProps& p) -> QXSTATUS {
      // Replaces the whole set, so a caller changing one bit must pass the others back too.
      // Turning off QX_DBOPTION_FULL_TEXT does not drop the word index here; index_of erases it
      // when next called.
      p.options = options;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbGetModifiedTimes(QXHANDLE db, QXTIME* data, QXTIME* design) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      // Either time may be left out, but not both.
      if (!data && !design) return QXERR_INVALID_ARG;
      if (data) *data = d.data_modified;
      if (design) *design = d.design_modified;
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbGetAccess(QXHANDLE db, uint16_t* level, uint16_t* flags) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle& h, Database&) -> QXSTATUS {
      if (!level || !flags) return QXERR_INVALID_ARG;
      handle_access(h, level, flags);
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbGetAccessForUser(QXHANDLE db, const char* userName, uint16_t* level,
                                    uint16_t* flags) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!level || !flags) return QXERR_INVALID_ARG;
      access_for(d, userName ? userName : "", level, flags);
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbSetAccess(QXHANDLE db, const char* userName, uint16_t level,
                             uint16_t flags) {
  return guard_status([&]() -> QXSTATUS {
    std::string name = userName ? userName : "";
    if (name.size() > kTitleMax) return QXERR_INVALID_ARG;
    // Levels up to QX_ACCESS_MANAGE pass with or without a name; above that only kAccessRemove
    // does, and only with a name.
    if (level > QX_ACCESS_MANAGE && !(level == kAccessRemove && !name.empty()))
      return QXERR_INVALID_ARG;
    return change_props(db, Right::Manager, [&](DbProps& p) -> QXSTATUS {
      if (name.empty()) {
        p.default_level = level;
        p.default_flags = flags;
        return QX_NOERROR;
      }
      auto it = std::find_if(p.entries.begin(), p.entries.end(),
                             [&](const AccessEntry& e) { return names_match(e.name, name); });
      if (level == kAccessRemove) {
        // Removing a name that has no entry succeeds as well.
        if (it != p.entries.end()) p.entries.erase(it);
        return QX_NOERROR;
      }
      if (it == p.entries.end()) {
        // The limit stops new names only; an entry already in a full list can still be changed.
        if (p.entries.size() >= kMaxAccessEntries) return QXERR_TEXTLIST_FULL;
        p.entries.push_back(AccessEntry{name, level, flags});
      } else {
        // The entry keeps the spelling of the name it was created with.
        it->level = level;
        it->flags = flags;
      }
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxDbCopyByClass(QXHANDLE source, QXHANDLE target, uint32_t reserved1,
                               uint32_t reserved2, uint16_t classMask) {
  (void)reserved1;
  (void)reserved2;
  return guard_status([&] { return copy_by_class(source, target, classMask); });
}

QXAPI QXSTATUS QxDbFindDesignNote(QXHANDLE db, const char* name, uint16_t noteClass,
                                  uint32_t* noteId) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!name || !noteId || noteClass == 0) return QXERR_INVALID_ARG;
      *noteId = 0;
      return find_design_note(d, name, noteClass, noteId);
    });
  });
}

QXAPI QXSTATUS QxDbGetModifiedNoteTable(QXHANDLE db, uint16_t classMask, const QXTIME* since,
                                        QXTIME* until, QXHANDLE* idTable) {
  return guard_status([&] {
    return with_db(db, [&](DbHandle&, Database& d) -> QXSTATUS {
      if (!idTable) return QXERR_INVALID_ARG;
      *idTable = 0;
      // A change stamped exactly at since counts as fresh, which is what lets a caller pass the
      // previous until back in. Without since, everything is fresh.
      auto fresh = [&](const QXTIME& t) { return !since || time_order(t, *since) >= 0; };
      std::vector<uint32_t> ids;
      auto take = [&](uint32_t id, const NoteImage& n) {
        if ((n.note_class & classMask) && fresh(n.identity.modified)) ids.push_back(id);
      };
      if (classMask & QX_NOTE_CLASS_DOCUMENT) {
        for (const auto& e : d.content.notes) take(e.first, *e.second);
      } else {
        // Only design notes can match: walk those. A program that keeps a cache of the design
        // asks for these changes often, and a walk of every document would cost it a search.
        for (uint32_t id : d.design_ids) take(id, *d.content.notes.at(id));
      }
      // Deleted notes are judged by their time of deletion and reported with the
      // QX_NOTE_ID_DELETED bit set in the id.
      for (const auto& e : d.content.stubs)
        if ((e.second.note_class & classMask) && fresh(e.second.deleted))
          ids.push_back(e.first | QX_NOTE_ID_DELETED);
      // The stubs' ids were appended after the live ones, so the joined list is not yet in order.
      std::sort(ids.begin(), ids.end());
      if (QXSTATUS s = idtable_from(ids, idTable)) return s;
      // Every later change is stamped after the last stamp so far.
      if (until) *until = time_next_tick(d.clock);
      return QX_NOERROR;
    });
  });
}

}  // extern "C"
