// Collections, the C interface: the design collection (one entry per live design note, in
// note-id order, with a summary of its $TITLE and $Flags, taken as a snapshot when it is
// opened) and view collections (a view index of the data database, read by position and
// found by key; see qx_collection.h for the contract).
//
// Collection handles come from a table of their own, numbered below 0x10000, because callers
// keep them in 16 bits; the shared handle registry scatters its ids over 32 bits.
#include "qx_collection_internal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace qx {
namespace {

// As a return count this lifts the limit on entries; the buffer cap still ends such a read early,
// with QX_SIGNAL_MORE set.
constexpr uint32_t kReadAll = 0xFFFFFFFFu;
constexpr uint32_t kDesignReadBits = QX_READ_NOTE_ID | QX_READ_NOTE_CLASS | QX_READ_SUMMARY;
constexpr uint32_t kViewReadBits = kDesignReadBits | QX_READ_RESERVED1 | QX_READ_RESERVED2 |
                                   QX_READ_RESERVED3 | QX_READ_RESERVED_WORD | QX_READ_INDENT |
                                   QX_READ_POSITION;
constexpr uint32_t kLastHandle = 0xFFFF;
constexpr std::size_t kReadAhead = 8;  // entries whose node is fetched ahead of its read
// Four consecutive tumbler words hold the anchor. A position whose level reaches the first of them
// needs the words for parent ids, so it carries no anchor.
constexpr std::size_t kAnchorToken = QX_POSITION_ANCHOR_WORD, kAnchorId = kAnchorToken + 1,
                      kAnchorHandle = kAnchorToken + 2, kAnchorCheck = kAnchorToken + 3;
// Can only lower the cap on a read's buffer, see buffer_cap.
const char kBufferMaxSetting[] = "QxCollectionBufferMax";

// ---- Handles -----------------------------------------------------------------------------

struct Collection {
  // Fixed at construction. The C functions test it before they static_cast to the derived type.
  enum class Kind { Design, View } kind;
  explicit Collection(Kind k) : kind(k) {}
  virtual ~Collection() = default;
  std::mutex mutex;  // one call at a time per handle
  // Set by register_collection before the handle can be looked up. It is mixed into each anchor's
  // check word, which ties a position to the handle that wrote it.
  QXHANDLE self = 0;
};

struct DesignEntry {
  uint32_t id;
  uint16_t note_class;
  std::string summary;
};

// The entries are filled before registration and not changed afterwards, so a later change to the
// database does not show in an open handle.
struct DesignCollection : Collection {
  DesignCollection() : Collection(Kind::Design) {}
  std::vector<DesignEntry> entries;
};

// A place the handle wrote into a position, remembered so the position keeps its place
// when the index changes.
struct Anchor {
  // 0 marks an unused slot; set_position skips 0 when it hands out tokens.
  uint32_t token = 0;
  // Must equal the serial of the collection's current index, or the anchor is ignored.
  uint64_t serial = 0;
  // While this still equals the index's generation, the stored entry number can be used directly;
  // otherwise the place is searched for by path.
  uint64_t generation = 0;
  std::size_t index = 0;
  uint32_t id = 0;
  std::string path;
};

// Locks are taken in a fixed order: the collection's mutex, then the design database alone, then
// the data database. Index contents are read with the data database locked.
struct ViewCollection : Collection {
  ViewCollection() : Collection(Kind::View) {}
  // Keeps the handle object alive, not the database open, which is why acquire_index and
  // lock_fresh test the open flag on every call. May refer to the same database as the data
  // handle.
  std::shared_ptr<DbHandle> design;
  std::shared_ptr<DbHandle> data;
  uint32_t view_id = 0;
  // Shared with other collections on the same databases, view and collation, through the data
  // database's derived map.
  std::shared_ptr<view::Index> index;
  // A ring: the newest anchor overwrites the oldest. A position whose anchor is gone still works,
  // but by its plain entry number.
  std::array<Anchor, QX_POSITION_ANCHORS> anchors;
  std::size_t next_anchor = 0;
  uint32_t next_token = 0;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<QXHANDLE, std::shared_ptr<Collection>> live;
  QXHANDLE last = 0;
};

Table& table() {
  static Table* instance = new Table;  // never destroyed; see handles.cpp
  return *instance;
}

// Puts the collection under the next free number. The loop tries each number from 1 to 0xFFFF
// once, so it gives up only when all of them are in use.
QXSTATUS register_collection(std::shared_ptr<Collection> c, QXHANDLE* out) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Numbers go round the whole range before one is used again.
  for (uint32_t tries = 0; tries < kLastHandle; ++tries) {
    // After 0xFFFF comes 1, so 0 is not handed out and can mean "no collection" to callers.
    t.last = t.last >= kLastHandle ? 1 : t.last + 1;
    if (t.live.count(t.last)) continue;
    // Must come before the emplace, which moves the pointer away.
    c->self = t.last;
    t.live.emplace(t.last, std::move(c));
    *out = t.last;
    return QX_NOERROR;
  }
  return QXERR_HANDLES_EXHAUSTED;
}

// The returned pointer keeps the collection alive for the caller, so a close on another thread
// cannot destroy it in the middle of a call.
std::shared_ptr<Collection> find_collection(QXHANDLE h) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.live.find(h);
  return it == t.live.end() ? nullptr : it->second;
}

// Only removes the table's reference. A call that already holds the collection runs to its end,
// and the last holder destroys it.
bool release_collection(QXHANDLE h) {
  std::shared_ptr<Collection> gone;  // destroyed after the table's lock is released
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.live.find(h);
  if (it == t.live.end()) return false;
  gone = std::move(it->second);
  t.live.erase(it);
  return true;
}

// Read afresh for every read call. The setting counts only when the whole string is a number from
// 1 to below the maximum: "12k" stops at the k, and "0" is out of range, so both give the default
// maximum.
uint32_t buffer_cap() {
  std::string v;
  if (settings_get(kBufferMaxSetting, &v)) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v.c_str(), &end, 10);
    if (end != v.c_str() && *end == '\0' && n >= 1 && n < QX_COLLECTION_BUFFER_MAX)
      return static_cast<uint32_t>(n);
  }
  return QX_COLLECTION_BUFFER_MAX;
}

// ---- The design collection -------------------------------------------------------------

// The items a design entry's summary carries, as stored.
std::string design_summary(const NoteImage& note) {
  std::vector<SummaryItem> items;
  // The order here is the order in the summary; an item the note lacks is left out.
  for (const char* name : {"$TITLE", "$Flags"}) {
    if (const Item* it = find_item(note, name))
      items.push_back(SummaryItem{it->name, it->type, it->data});
  }
  std::string summary;
  // Items too large for one table leave the entry with an empty summary.
  if (!build_item_table(items, &summary)) build_item_table({}, &summary);
  return summary;
}

// Copies everything under one lock, so all entries show the database at the same moment.
// Registration follows after the lock is released.
QXSTATUS open_design(QXHANDLE design_db, QXHANDLE* out) {
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(design_db, &h)) return s;
  auto c = std::make_shared<DesignCollection>();
  {
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (!access_may_read(*h)) return QXERR_NOT_AUTHORIZED;
    for (uint32_t id : h->db->design_ids) {
      const NoteImage& n = *h->db->content.notes.at(id);
      c->entries.push_back(DesignEntry{n.id, n.note_class, design_summary(n)});
    }
  }
  return register_collection(c, out);
}

// The fields have a fixed order with no padding: with all three bits set the id takes 4 bytes, the
// class 2, and the summary starts at offset 6. A mask of 0 gives an empty entry that is still
// counted as returned.
std::string format_design_entry(const DesignEntry& e, uint32_t mask) {
  std::string out;
  if (mask & QX_READ_NOTE_ID) put_u32(&out, e.id);
  if (mask & QX_READ_NOTE_CLASS) put_u16(&out, e.note_class);
  if (mask & QX_READ_SUMMARY) out += e.summary;
  return out;
}

// The position holds the 1-based number of the next entry to read, and 0 also means the start; a
// view's position stands on the last entry instead. With 10 entries, tumbler[0] = 4, a skip of 2
// and a count of 3, reading starts at index 5, returns 5 to 7, stores 9 and signals more.
QXSTATUS read_design(DesignCollection& c, QXCOLLECTIONPOSITION* position, uint32_t skip,
                     uint32_t count, uint32_t mask, QXHANDLE* buffer, uint32_t* length,
                     uint32_t* skipped, uint32_t* returned, uint16_t* signal) {
  if (!buffer || !returned || (mask & ~kDesignReadBits)) return QXERR_INVALID_ARG;
  if (position->level != 0) return QXERR_POSITION_INVALID;
  const std::size_t total = c.entries.size();
  std::size_t at = position->tumbler[0] ? position->tumbler[0] - 1u : 0;
  // A number past the end is no error: the read returns nothing. The clamp also keeps total - at
  // below from wrapping around.
  if (at > total) at = total;
  std::size_t passed = std::min<std::size_t>(skip, total - at);
  at += passed;

  const uint32_t cap = buffer_cap();
  std::string bytes;
  uint32_t n = 0;
  while (at < total && (count == kReadAll || n < count)) {
    std::string entry = format_design_entry(c.entries[at], mask);
    // The first entry is taken even when it alone exceeds the cap; otherwise a caller could not
    // get past it.
    if (n > 0 && bytes.size() + entry.size() > cap) break;
    bytes += entry;
    ++n;
    ++at;
  }
  // With no bytes the caller's buffer handle stays at the 0 that QxCollectionRead put there.
  if (!bytes.empty()) {
    if (QXSTATUS s = mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, buffer))
      return s;
  }
  // Written only once the buffer exists, so a failed allocation leaves the position where it was
  // and the read can be repeated.
  position->tumbler[0] = static_cast<uint32_t>(at + 1);
  *returned = n;
  if (length) *length = static_cast<uint32_t>(bytes.size());
  if (skipped) *skipped = static_cast<uint32_t>(passed);
  if (signal && at < total) *signal = QX_SIGNAL_MORE;
  return QX_NOERROR;
}

// ---- View collections: the index -------------------------------------------------------

std::string index_key(const ViewCollection& c, uint16_t collation) {
  // The same string names the index in the data database and its watch in the design database.
  // View 42 with collation 1 ends in "\n42\n1".
  return "view\n" + c.design->db->key + "\n" + c.data->db->key + "\n" + std::to_string(c.view_id) +
         "\n" + std::to_string(collation);
}

// The data database's index for this view and sort order, made (not yet built) when there
// is none. A design database of its own gets a watch on the view note.
QXSTATUS acquire_index(const ViewCollection& c, uint16_t collation,
                       std::shared_ptr<view::Index>* out) {
  // The data and design databases are locked one after the other, each in its own block, so two
  // threads that use the same pair in opposite roles cannot deadlock.
  Database& data = *c.data->db;
  Database& design = *c.design->db;
  const bool same = &data == &design;
  std::string key = index_key(c, collation);
  std::shared_ptr<view::Index> index;
  {
    std::lock_guard<std::mutex> lock(data.mutex);
    if (!data.open) return QXERR_DB_CLOSED;
    auto it = data.derived.find(key);
    // An object of another type under this key counts as no index and is replaced below.
    if (it != data.derived.end()) index = std::dynamic_pointer_cast<view::Index>(it->second);
    if (!index) {
      index = std::make_shared<view::Index>(c.view_id, same, collation);
      data.derived[key] = index;
    }
  }
  if (!same) {
    std::lock_guard<std::mutex> lock(design.mutex);
    if (!design.open) return QXERR_DB_CLOSED;
    // Also after the design database was closed and opened again: its watches went with it.
    design.derived[key] = std::make_shared<view::DesignWatch>(c.view_id, index);
  }
  *out = std::move(index);
  return QX_NOERROR;
}

// The view note as stored, or the status of its absence.
std::shared_ptr<const NoteImage> view_note(const Database& db, uint32_t id, QXSTATUS* missing) {
  // A note that is gone but has left a stub is reported as deleted, an id without either as not
  // found.
  auto it = db.find_note(id);
  if (it != db.content.notes.end()) return it->second;
  *missing = db.content.stubs.count(id) ? QXERR_NOTE_DELETED : QXERR_NOTE_NOT_FOUND;
  return nullptr;
}

// Locks the data database with the index up to date, rebuilding it when its view note has
// changed. The design database (when it is another one) is locked alone before, never
// together with the data database.
QXSTATUS lock_fresh(const ViewCollection& c, view::Index& index,
                    std::unique_lock<std::mutex>* lock) {
  // On return the data database is locked unless it or the design database was found closed before
  // a result was reached. A failing index status also comes back with the lock held; the caller's
  // unique_lock releases it.
  Database& data = *c.data->db;
  Database& design = *c.design->db;
  const bool same = &data == &design;
  // A round is repeated only when a separate design database is in use and the index asks for a
  // rebuild after the design lock has been given up.
  for (int round = 0; round < 3; ++round) {
    std::shared_ptr<const NoteImage> note;
    QXSTATUS missing = QX_NOERROR;
    bool fetched = false;
    if (!same) {
      // A closed design database no longer tells the index of changes to the view.
      std::lock_guard<std::mutex> dl(design.mutex);
      if (!design.open) return QXERR_DB_CLOSED;
      // The flag is cleared before the note is read, so a change marked later sets it again and
      // leads to another rebuild rather than being lost.
      if (index.dirty.exchange(false)) {
        note = view_note(design, c.view_id, &missing);
        fetched = true;
      }
    }
    *lock = std::unique_lock<std::mutex>(data.mutex);
    if (!data.open) return QXERR_DB_CLOSED;
    if (fetched) {
      // The note may be null here; the index then gets the reason in its place.
      index.rebuild(data, note.get(), missing);
    } else if (index.needs_rebuild()) {
      if (!same) {  // the text order changed: fetch the view note again
        // Makes the exchange in the next round return true, which fetches the note. The data lock
        // has to go first, since the design mutex may not be taken while it is held.
        index.dirty.store(true);
        lock->unlock();
        continue;
      }
      index.dirty.store(false);
      note = view_note(data, c.view_id, &missing);
      index.rebuild(data, note.get(), missing);
    }
    return index.status();
  }
  // Only a text order that keeps changing under us gets here: read with what is built.
  *lock = std::unique_lock<std::mutex>(data.mutex);
  return data.open ? index.status() : QXERR_DB_CLOSED;
}

QXSTATUS open_view(QXHANDLE design_db, QXHANDLE data_db, uint32_t view_id, QXHANDLE* out) {
  auto c = std::make_shared<ViewCollection>();
  if (QXSTATUS s = db_database(design_db, &c->design)) return s;
  if (QXSTATUS s = db_database(data_db, &c->data)) return s;
  // Each lock is released before the next is taken, so passing one database in both roles does not
  // deadlock.
  for (const auto& h : {c->design, c->data}) {
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (!access_may_read(*h)) return QXERR_NOT_AUTHORIZED;
  }
  // Has to be set before acquire_index, which builds the key from it.
  c->view_id = view_id;
  if (QXSTATUS s = acquire_index(*c, 0, &c->index)) return s;
  {
    // Builds the index now, so that a missing note or a design that cannot be read fails the open
    // and no handle is given out.
    std::unique_lock<std::mutex> lock;
    if (QXSTATUS s = lock_fresh(*c, *c->index, &lock)) return s;
  }
  return register_collection(c, out);
}

// ---- View collections: positions -------------------------------------------------------

// Where a position stands: on entry `index`, or (on_entry false) just before it.
struct Place {
  // May equal the number of entries when on_entry is false: the place after the last one.
  std::size_t index = 0;
  bool on_entry = false;
};

// An FNV-1a hash over the used position words, low byte first. If a caller edits a position, say
// sets tumbler[0] to 7 by hand, the hash no longer matches, the anchor is ignored and the 7
// counts. The level must be below QX_POSITION_ANCHOR_WORD; both callers see to that.
uint32_t anchor_check(const QXCOLLECTIONPOSITION& p, QXHANDLE self) {
  uint32_t h = 2166136261u;
  auto mix = [&](uint32_t w) {
    for (int i = 0; i < 4; ++i) h = (h ^ ((w >> (8 * i)) & 0xFF)) * 16777619u;
  };
  mix(0x50435851u);  // "QXCP"
  mix(self);
  mix(p.level);
  for (std::size_t i = 0; i <= p.level; ++i) mix(p.tumbler[i]);
  // Covers token, id and handle, but not the check word itself.
  for (std::size_t i = kAnchorToken; i < kAnchorCheck; ++i) mix(p.tumbler[i]);
  return h;
}

// Null means the position has to be read by its number. The level is tested first because
// anchor_check relies on it, and token 0 is turned away because empty slots carry it.
const Anchor* find_anchor(const ViewCollection& c, const QXCOLLECTIONPOSITION& p) {
  if (p.level >= QX_POSITION_ANCHOR_WORD || p.tumbler[kAnchorToken] == 0 ||
      p.tumbler[kAnchorHandle] != c.self || p.tumbler[kAnchorCheck] != anchor_check(p, c.self))
    return nullptr;
  for (const Anchor& a : c.anchors)
    if (a.token == p.tumbler[kAnchorToken] && a.id == p.tumbler[kAnchorId] &&
        a.serial == c.index->serial())
      return &a;
  return nullptr;
}

// Turns a position into a place in the current index; the data database must be locked. The
// all-zero start comes first, then the anchor, then the plain number.
QXSTATUS resolve(const ViewCollection& c, const QXCOLLECTIONPOSITION& p, Place* out) {
  const view::Index& index = *c.index;
  const std::size_t n = index.entries().size();
  if (p.level > QX_COLLECTION_MAX_LEVEL) return QXERR_POSITION_INVALID;
  if (p.level == 0 && p.tumbler[0] == 0) {
    *out = Place{0, false};
    return QX_NOERROR;
  }
  if (const Anchor* a = find_anchor(c, p)) {
    // Nothing has moved since the anchor was made, so no search is needed.
    if (a->generation == index.generation() && a->index < n &&
        index.entries()[a->index]->id == a->id) {
      *out = Place{a->index, true};
      return QX_NOERROR;
    }
    // The index has changed. In A B D F with the position on D, inserting C gives index 3, on the
    // entry. Removing D instead gives index 2, just before F, so a skip of 1 lands on F and does
    // not miss it.
    std::size_t at = index.lower_bound(a->path);
    *out = Place{at, at < n && index.entries()[at]->path == a->path};
    return QX_NOERROR;
  }
  // Without an anchor the number is taken as it stands, even if other entries have moved there
  // meanwhile.
  if (p.tumbler[0] == 0 || p.tumbler[0] > n) return QXERR_POSITION_INVALID;
  *out = Place{p.tumbler[0] - 1u, true};
  return QX_NOERROR;
}

// The position of entry i: its level, number and parents' note ids.
void position_words(const view::Index& index, std::size_t i, QXCOLLECTIONPOSITION* p) {
  // The parents' ids fill the words from the entry's level backwards, nearest parent last. For
  // index 4 at level 2 with parent 30 and grandparent 10 the words are 5, 10, 30.
  const view::Node* node = index.entries()[i];
  p->level = node->level;
  std::fill(std::begin(p->tumbler), std::end(p->tumbler), 0u);
  p->tumbler[0] = static_cast<uint32_t>(i + 1);
  std::size_t at = node->level;
  for (const view::Node* up = index.parent_of(*node); up && at > 0; up = index.parent_of(*up))
    p->tumbler[at--] = up->id;
}

// Writes entry i into the caller's position, with an anchor the handle remembers.
void set_position(ViewCollection& c, std::size_t i, QXCOLLECTIONPOSITION* out) {
  // Works on a copy and writes the caller's position at the end. Entry i must exist, and the data
  // database must be locked.
  const view::Index& index = *c.index;
  QXCOLLECTIONPOSITION p = *out;
  position_words(index, i, &p);
  if (p.level < QX_POSITION_ANCHOR_WORD) {
    // When the counter wraps round to 0 it steps on to 1, as 0 means no anchor.
    if (++c.next_token == 0) ++c.next_token;
    Anchor& a = c.anchors[c.next_anchor];
    c.next_anchor = (c.next_anchor + 1) % c.anchors.size();
    const view::Node* node = index.entries()[i];
    a.token = c.next_token;
    a.serial = index.serial();
    a.generation = index.generation();
    a.index = i;
    a.id = node->id;
    a.path = node->path;
    p.tumbler[kAnchorToken] = a.token;
    p.tumbler[kAnchorId] = a.id;
    p.tumbler[kAnchorHandle] = c.self;
    // Comes last because it hashes the three words set just above.
    p.tumbler[kAnchorCheck] = anchor_check(p, c.self);
  }
  std::memcpy(out->tumbler, p.tumbler, sizeof p.tumbler);
  out->level = p.level;
}

// ---- View collections: reading -----------------------------------------------------------

bool known_navigation(uint16_t code) {
  // The continue bit is dropped before the test. The codes accepted here are not told apart later:
  // read_view moves one entry forward per count for each of them.
  switch (code & ~QX_NAVIGATE_CONTINUE) {
    case QX_NAVIGATE_NEXT:
    case 0x05:
    case 0x0C:
    case 0x2B:
      return true;
    default:
      return false;
  }
}

// Appends the chosen fields in this fixed order, which callers rely on to take the buffer apart.
// The data database must be locked.
void put_view_entry(std::string* out, const view::Index& index, std::size_t i, uint32_t mask,
                    const Database& data) {
  const view::Node& n = *index.entries()[i];
  if (mask & QX_READ_NOTE_ID) put_u32(out, n.id);
  if (mask & QX_READ_NOTE_CLASS) put_u16(out, QX_NOTE_CLASS_DOCUMENT);
  for (uint32_t bit : {QX_READ_RESERVED1, QX_READ_RESERVED2, QX_READ_RESERVED3})
    if (mask & bit) put_u32(out, 0);
  if (mask & QX_READ_RESERVED_WORD) put_u16(out, 0);
  if (mask & QX_READ_INDENT) put_u16(out, n.level);
  if (mask & QX_READ_POSITION) {
    QXCOLLECTIONPOSITION p{};
    position_words(index, i, &p);
    // Variable in length: the level, a zero word, then level + 1 numbers, so an entry at level 2
    // takes 4 + 12 = 16 bytes.
    put_u16(out, p.level);
    put_u16(out, 0);
    for (std::size_t w = 0; w <= p.level; ++w) put_u32(out, p.tumbler[w]);
  }
  if (mask & QX_READ_SUMMARY) {
    auto note = data.find_note(n.id);
    if (note != data.content.notes.end()) {
      *out += view::summary(index.design(), *note->second);
    } else {
      // Even without its note the entry gets a valid empty table, so that the entries after it can
      // still be parsed.
      std::string empty;
      build_item_table({}, &empty);
      *out += empty;
    }
  }
}

// The position ends on the last entry returned, and a read without a skip returns that entry
// again; callers go on with a skip of 1. With 10 entries, the position on index 3, a skip of 1 and
// a count of 4, it returns indexes 4 to 7, stores number 8 and signals more.
QXSTATUS read_view(ViewCollection& c, QXCOLLECTIONPOSITION* position, uint16_t skip_nav,
                   uint32_t skip, uint16_t return_nav, uint32_t count, uint32_t mask,
                   QXHANDLE* buffer, uint32_t* length, uint32_t* skipped, uint32_t* returned,
                   uint16_t* signal) {
  // A call that only skips needs no buffer.
  if ((mask & ~kViewReadBits) || (!buffer && count != 0)) return QXERR_INVALID_ARG;
  // A phase that moves no entry does not look at its code.
  if ((skip && !known_navigation(skip_nav)) || (count && !known_navigation(return_nav)))
    return QXERR_NAVIGATION_UNKNOWN;
  std::string bytes;
  uint32_t passed = 0, n_returned = 0;
  bool more = false;
  std::size_t final_entry = 0;
  bool move = false;
  {
    std::unique_lock<std::mutex> lock;
    if (QXSTATUS s = lock_fresh(c, *c.index, &lock)) return s;
    const view::Index& index = *c.index;
    const std::size_t n = index.entries().size();
    Place at;
    if (QXSTATUS s = resolve(c, *position, &at)) return s;
    if (skip) {
      // Counts the steps that still land on an entry. Standing before an entry, the first step
      // lands on that entry itself, so there is one more.
      std::size_t room = at.on_entry ? n - 1 - at.index : n - at.index;
      passed = static_cast<uint32_t>(std::min<std::size_t>(skip, room));
      if (passed) {
        // From the start position a skip of 1 gives index 0, a skip of 3 gives index 2.
        at.index += at.on_entry ? passed : passed - 1;
        at.on_entry = true;
      }
    }
    // A skip that falls short returns no entries; the position then rests on the last entry it
    // reached.
    if (passed == skip && count) {
      const uint32_t cap = buffer_cap();
      const auto& entries = index.entries();
      for (std::size_t i = at.index; i < n && (count == kReadAll || n_returned < count); ++i) {
        // The nodes lie scattered over memory and are read in the view's order.
        if (i + kReadAhead < n) view::prefetch(entries[i + kReadAhead]);
        // Written in place; an entry that does not fit is taken back.
        const std::size_t before = bytes.size();
        put_view_entry(&bytes, index, i, mask, *c.data->db);
        // The first entry stays whatever its size, so each read that has an entry to return makes
        // progress.
        if (n_returned > 0 && bytes.size() > cap) {
          bytes.resize(before);
          break;
        }
        ++n_returned;
      }
    }
    if (n_returned) {
      final_entry = at.index + n_returned - 1;
      move = true;
    } else if (at.on_entry) {
      final_entry = at.index;
      move = true;
    }
    // Without a move the place is before an entry or at the end, so more is left only if an entry
    // exists at that index.
    more = move ? final_entry + 1 < n : at.index < n;
    if (move) {
      QXCOLLECTIONPOSITION p = *position;
      set_position(c, final_entry, &p);
      // Kept until the buffer exists: a failed call leaves the caller's position alone.
      if (bytes.empty()) {
        *position = p;
      } else {
        QXHANDLE block = 0;
        // Everything needed from the index has been copied by now, so other threads need not wait
        // for the allocation.
        lock.unlock();
        if (QXSTATUS s =
                mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &block))
          return s;
        *buffer = block;
        *position = p;
      }
    }
  }
  if (length) *length = static_cast<uint32_t>(bytes.size());
  if (skipped) *skipped = passed;
  if (returned) *returned = n_returned;
  if (signal) *signal = more ? QX_SIGNAL_MORE : 0;
  return QX_NOERROR;
}

// ---- View collections: finding -----------------------------------------------------------

QXSTATUS parse_key(const void* key, std::vector<formula::Value>* parts) {
  // The layout is total length, count, then a name length and a value length per part, then the
  // names and values in turn; each value starts with its type word. One text part "AB" without a
  // name makes 4 + 4 + 0 + 4 = 12 bytes.
  if (!key) return QXERR_INVALID_ARG;
  // The table's own total length bounds every read of it.
  uint16_t total = get_u16(key);
  ByteReader r(key, total);
  r.u16();
  uint16_t count = r.u16();
  std::vector<uint16_t> lengths;
  for (uint16_t i = 0; i < count && !r.failed(); ++i) {
    lengths.push_back(r.u16());  // name
    lengths.push_back(r.u16());  // value
  }
  for (std::size_t i = 0; i + 1 < lengths.size() && !r.failed(); i += 2) {
    // The name is read past but not used: parts belong to the view's sort keys by their order.
    r.bytes(lengths[i]);
    std::string value = r.bytes(lengths[i + 1]);
    if (r.failed() || value.size() < 2) return QXERR_KEY_INVALID;
    uint16_t type = get_u16(value.data());
    std::string data = value.substr(2);
    if (type != QX_TYPE_NUMBER && type != QX_TYPE_TIME && type != QX_TYPE_TEXT)
      return QXERR_KEY_INVALID;
    if (data.empty()) {
      parts->push_back(formula::Value());  // a type word alone: no value
    } else if (type == QX_TYPE_TEXT) {
      parts->push_back(formula::Value::text(data));
    } else if (data.size() != 8) {
      return QXERR_KEY_INVALID;
    } else if (type == QX_TYPE_NUMBER) {
      double d;
      std::memcpy(&d, data.data(), sizeof d);
      // NaN compares with nothing, so it has no place in a sort order.
      if (std::isnan(d)) return QXERR_KEY_INVALID;
      parts->push_back(formula::Value::number(d));
    } else {
      QXTIME t;
      std::memcpy(&t, data.data(), sizeof t);
      if (!formula::valid_time(t)) return QXERR_KEY_INVALID;
      parts->push_back(formula::Value::time(t));
    }
  }
  return r.failed() || total < 4 ? QXERR_KEY_INVALID : QX_NOERROR;
}

// With n = 10 and matching entries at indexes 4 to 6, first is 4 and last is 7. Equal gives index
// 4 and 3 matches, greater or equal 4 and 6, greater 7 and 3, less 3 and 4, less or equal 6 and 7.
// On failure the position is not touched.
QXSTATUS find_key(ViewCollection& c, const void* key, uint16_t flags,
                  QXCOLLECTIONPOSITION* position, uint32_t* match_count) {
  if (flags != QX_FIND_EQUAL && flags != (QX_FIND_GREATER | QX_FIND_OR_EQUAL) &&
      flags != QX_FIND_GREATER && flags != QX_FIND_LESS &&
      flags != (QX_FIND_LESS | QX_FIND_OR_EQUAL))
    return QXERR_FIND_FLAGS_UNKNOWN;
  std::vector<formula::Value> parts;
  if (QXSTATUS s = parse_key(key, &parts)) return s;
  std::unique_lock<std::mutex> lock;
  if (QXSTATUS s = lock_fresh(c, *c.index, &lock)) return s;
  const view::Index& index = *c.index;
  const auto& keys = index.design().keys;
  // Fewer parts than sort keys are fine: the search then goes by the leading keys only.
  if (parts.size() > keys.size()) return QXERR_KEY_INVALID;
  std::string prefix;
  // Each part is encoded in its key's direction, so for a descending key "greater" means later in
  // the view, which is a smaller value.
  for (std::size_t i = 0; i < parts.size(); ++i)
    view::encode_value(parts[i], keys[i].descending, &prefix);
  const std::size_t n = index.entries().size();
  std::size_t first, last, at, matched;
  index.prefix_range(prefix, &first, &last);
  switch (flags) {
    case QX_FIND_EQUAL:
      if (first == last) return QXERR_KEY_NOT_FOUND;
      at = first;
      matched = last - first;
      break;
    case QX_FIND_GREATER | QX_FIND_OR_EQUAL:
      if (first == n) return QXERR_KEY_NOT_FOUND;
      at = first;
      matched = n - first;
      break;
    case QX_FIND_GREATER:
      if (last == n) return QXERR_KEY_NOT_FOUND;
      at = last;
      matched = n - last;
      break;
    // Stands on the nearest entry before the match, while the count covers all entries from the
    // start of the view up to it.
    case QX_FIND_LESS:
      if (first == 0) return QXERR_KEY_NOT_FOUND;
      at = first - 1;
      matched = first;
      break;
    default:  // less or equal
      if (last == 0) return QXERR_KEY_NOT_FOUND;
      at = last - 1;
      matched = last;
      break;
  }
  set_position(c, at, position);
  if (match_count) *match_count = static_cast<uint32_t>(matched);
  return QX_NOERROR;
}

// Runs the body with the collection's mutex held. The local pointer outlives the lock, so the
// mutex still exists when it is released, even if the handle is closed meanwhile.
template <class F>
QXSTATUS with_view(QXHANDLE h, F&& body) {
  std::shared_ptr<Collection> c = find_collection(h);
  if (!c) return QXERR_INVALID_HANDLE;
  if (c->kind != Collection::Kind::View) return QXERR_COLLECTION_NOT_AVAILABLE;
  std::lock_guard<std::mutex> lock(c->mutex);
  return body(static_cast<ViewCollection&>(*c));
}

}  // namespace
}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxCollectionOpen(QXHANDLE designDb, QXHANDLE dataDb, uint32_t viewNoteId,
                                uint16_t flags, uint32_t reserved, QXHANDLE* collection,
                                void* reserved1, void* reserved2, void* reserved3,
                                void* reserved4) {
  (void)reserved;
  (void)reserved1;
  (void)reserved2;
  (void)reserved3;
  (void)reserved4;
  return guard_status([&]() -> QXSTATUS {
    if (!collection) return QXERR_INVALID_ARG;
    *collection = 0;
    // The design flag may come with other flags, and dataDb is not looked at; a view needs exactly
    // its own flag value.
    if (viewNoteId == QX_DESIGN_COLLECTION && (flags & QX_COLLECTION_OPEN_DESIGN))
      return open_design(designDb, collection);
    if (viewNoteId != QX_DESIGN_COLLECTION && flags == QX_COLLECTION_OPEN_VIEW)
      return open_view(designDb, dataDb, viewNoteId, collection);
    return QXERR_COLLECTION_NOT_AVAILABLE;
  });
}

QXAPI QXSTATUS QxCollectionRead(QXHANDLE collection, QXCOLLECTIONPOSITION* position,
                                uint16_t skipNavigation, uint32_t skipCount,
                                uint16_t returnNavigation, uint32_t returnCount,
                                uint32_t returnMask, QXHANDLE* buffer, uint32_t* bufferLength,
                                uint32_t* skipped, uint32_t* returned, uint16_t* signal) {
  return guard_status([&]() -> QXSTATUS {
    // Cleared before any check, so a failed call reports zeros. read_design depends on it, as it
    // sets the signal only when more entries follow.
    if (buffer) *buffer = 0;
    if (returned) *returned = 0;
    if (bufferLength) *bufferLength = 0;
    if (skipped) *skipped = 0;
    if (signal) *signal = 0;
    if (!position) return QXERR_INVALID_ARG;
    std::shared_ptr<Collection> c = find_collection(collection);
    if (!c) return QXERR_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->kind == Collection::Kind::Design)
      return read_design(static_cast<DesignCollection&>(*c), position, skipCount, returnCount,
                         returnMask, buffer, bufferLength, skipped, returned, signal);
    return read_view(static_cast<ViewCollection&>(*c), position, skipNavigation, skipCount,
                     returnNavigation, returnCount, returnMask, buffer, bufferLength, skipped,
                     returned, signal);
  });
}

QXAPI QXSTATUS QxCollectionFindByKey(QXHANDLE collection, const void* key, uint16_t findFlags,
                                     QXCOLLECTIONPOSITION* position, uint32_t* matchCount) {
  return guard_status([&]() -> QXSTATUS {
    if (matchCount) *matchCount = 0;
    if (!position) return QXERR_INVALID_ARG;
    // Finding works on views only; a design collection gets QXERR_COLLECTION_NOT_AVAILABLE.
    return with_view(collection, [&](ViewCollection& c) {
      return find_key(c, key, findFlags, position, matchCount);
    });
  });
}

QXAPI QXSTATUS QxCollectionUpdate(QXHANDLE collection) {
  return guard_status([&]() -> QXSTATUS {
    std::shared_ptr<Collection> c = find_collection(collection);
    if (!c) return QXERR_INVALID_HANDLE;
    if (c->kind == Collection::Kind::Design) return QX_NOERROR;  // a snapshot by definition
    std::lock_guard<std::mutex> hold(c->mutex);
    auto& v = static_cast<ViewCollection&>(*c);
    std::unique_lock<std::mutex> lock;
    // Returns the index's status; the data lock is released on the way out. Anchors are kept, so
    // positions find their entries again after a rebuild.
    return lock_fresh(v, *v.index, &lock);
  });
}

QXAPI QXSTATUS QxCollectionSetCollation(QXHANDLE collection, uint16_t collation) {
  return guard_status([&]() -> QXSTATUS {
    return with_view(collection, [&](ViewCollection& c) -> QXSTATUS {
      std::shared_ptr<view::Index> index;
      // The new index is acquired and built before the switch, so an unknown collation leaves the
      // collection with its present order.
      if (QXSTATUS s = acquire_index(c, collation, &index)) return s;
      {
        std::unique_lock<std::mutex> lock;
        if (QXSTATUS s = lock_fresh(c, *index, &lock)) return s;
      }
      // Choosing the order already in use keeps the anchors and with them the callers' places.
      if (index != c.index) {
        c.index = std::move(index);
        // The remembered places belong to the old order. Positions written earlier are then read
        // by number in the new one, so callers should start again or find a key.
        c.anchors.fill(Anchor());
      }
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxCollectionClose(QXHANDLE collection) {
  return guard_status([&]() -> QXSTATUS {
    return release_collection(collection) ? QX_NOERROR : QXERR_INVALID_HANDLE;
  });
}

}  // extern "C"
