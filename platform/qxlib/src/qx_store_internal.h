// Declarations shared by the document store's source files (databases, notes, items, text
// lists, ID tables, on-disk structures). Nothing here is exported.
//
// How the pieces fit: store_file.cpp is the operating-system layer (files, locks, paths;
// the clock is time_now in time.cpp); store_format.cpp turns the in-memory database into
// records and a file back into the in-memory database; store_database.cpp owns the registry
// of open databases and the one way a change reaches the disk (Database::commit); the db*,
// note*, item*, textlist*, idtable* and ods* files are the C interface over them.
#ifndef QX_STORE_INTERNAL_H
#define QX_STORE_INTERNAL_H

#include "qx_internal.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qx {

// Handle kinds of this module; the registry only compares them, so they need no entry in
// the shared enumeration.
constexpr HandleKind kHandleDatabase = static_cast<HandleKind>(0x51);
constexpr HandleKind kHandleNote = static_cast<HandleKind>(0x52);

// ---- Bytes ---------------------------------------------------------------------------

inline void put_u16(std::string* out, uint16_t v) {
  char b[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
  out->append(b, 2);
}
inline void put_u32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
inline void put_time(std::string* out, const QXTIME& t) {
  put_u32(out, t.day);
  put_u32(out, t.ticks);
}
inline uint16_t get_u16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t get_u32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// Bounds-checked reading of untrusted bytes: every read past the end sets failed and
// yields zeros, so a decoder checks once at the end.
class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size)
      : p_(static_cast<const unsigned char*>(data)), size_(size) {}
  bool failed() const { return failed_; }
  std::size_t left() const { return failed_ ? 0 : size_ - pos_; }
  uint16_t u16() { return take(2) ? get_u16(p_ + pos_ - 2) : 0; }
  uint32_t u32() { return take(4) ? get_u32(p_ + pos_ - 4) : 0; }
  QXTIME time() {
    QXTIME t;
    t.day = u32();
    t.ticks = u32();
    return t;
  }
  std::string bytes(std::size_t n) {
    if (!take(n)) return std::string();
    return std::string(reinterpret_cast<const char*>(p_ + pos_ - n), n);
  }
  void raw(void* out, std::size_t n) {
    if (take(n)) std::memcpy(out, p_ + pos_ - n, n);
    else std::memset(out, 0, n);
  }

 private:
  bool take(std::size_t n) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  const unsigned char* p_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// The CRC-32 of zip files over size bytes, continuing crc (store_crc.cpp).
uint32_t store_crc32(const void* data, std::size_t size, uint32_t crc = 0);
// The same worked out by tables alone, and whether store_crc32 folds by carry-less
// multiplication on this processor: the two ways must agree, which tests check.
uint32_t store_crc32_tables(const void* data, std::size_t size, uint32_t crc = 0);
bool store_crc32_folds();

inline char store_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// The text with ASCII capitals lowered, as names are compared.
inline std::string store_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = store_lower(c);
  return out;
}
// Inline: every item lookup by name compares it with the names before it, and most differ
// in length.
inline bool store_iequal(const char* a, std::size_t an, const char* b, std::size_t bn) {
  if (an != bn) return false;
  // Names compared are mostly spelt alike: equal bytes need no folding.
  for (std::size_t i = 0; i < an; ++i)
    if (a[i] != b[i] && store_lower(a[i]) != store_lower(b[i])) return false;
  return true;
}
inline bool store_iequal(const std::string& a, const std::string& b) {
  return store_iequal(a.data(), a.size(), b.data(), b.size());
}

// ---- Time ----------------------------------------------------------------------------

// <0, 0, >0 by day, then ticks. Inline, like the next: every save stamps its note with them.
inline int time_order(const QXTIME& a, const QXTIME& b) {
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  if (a.ticks != b.ticks) return a.ticks < b.ticks ? -1 : 1;
  return 0;
}
// One hundredth later, across midnight.
inline QXTIME time_next_tick(const QXTIME& t) {
  QXTIME n = t;
  if (n.ticks == QX_TIME_NO_TICKS) n.ticks = 0;
  if (++n.ticks >= QX_TICKS_PER_DAY) {
    n.ticks = 0;
    ++n.day;
  }
  return n;
}

// ---- Stored data ---------------------------------------------------------------------

using UnidKey = std::array<uint32_t, 4>;
inline UnidKey unid_key(const QXUNID& u) { return {u.word[0], u.word[1], u.word[2], u.word[3]}; }
// A stored UNID has no zero word.
inline bool unid_ok(const QXUNID& u) {
  for (uint32_t w : u.word)
    if (w == 0) return false;
  return true;
}

struct Item {
  Item() = default;
  // Made in its place in a note's list by the functions that add items.
  Item(uint32_t serial_, std::string_view name_, uint16_t flags_, uint16_t type_,
       std::string&& data_)
      : serial(serial_), name(name_), flags(flags_), type(type_), data(std::move(data_)) {}
  uint32_t serial = 0;  // the QXITEM of an open note; not stored
  std::string name;
  uint16_t flags = 0;
  uint16_t type = 0;
  std::string data;  // the value without its type word
};

struct NoteImage {
  uint32_t id = 0;  // 0 until first saved
  uint16_t note_class = QX_NOTE_CLASS_DOCUMENT;
  QXNOTEIDENTITY identity{};
  QXTIME accessed{};
  std::vector<Item> items;
};

// The note's first item of the name (without regard to case); null when it has none.
const Item* find_item(const NoteImage& note, std::string_view name);
// The first UNID the note's first $REF item names; false when there is none.
bool first_parent_ref(const NoteImage& note, UnidKey* out);

struct Stub {
  uint32_t id = 0;
  uint16_t note_class = 0;
  QXUNID unid{};
  QXTIME deleted{};
};

constexpr std::size_t kTitleMax = 255;  // a title's or an access entry name's bytes
constexpr std::size_t kMaxAccessEntries = 1024;

struct AccessEntry {
  std::string name;  // platform character set, as given
  uint16_t level = 0;
  uint16_t flags = 0;
};

struct DbProps {
  uint16_t ods_version = QX_ODS_VERSION_DEFAULT;
  uint32_t options = 0;
  std::string title;
  uint16_t default_level = QX_ACCESS_MANAGE;
  uint16_t default_flags = 0;
  std::vector<AccessEntry> entries;
};

using NoteMap = std::map<uint32_t, std::shared_ptr<const NoteImage>>;

// Live notes' ids by UNID. Words 2 and 3 (the creation time) tell the UNIDs of one file
// apart; all four are mixed, as copies bring other files' UNIDs.
struct UnidHash {
  std::size_t operator()(const UnidKey& k) const {
    uint64_t h = (uint64_t{k[0]} << 32 | k[1]) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t{k[2]} << 32 | k[3]) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull >> 16);
  }
};
// Removal from a table of open addressing with linear probing (a power-of-two number of
// slots): the entries after the removed one's slot, up to the first free slot, move back into
// the gap where it lies on their way from their home slot, so no marker of a removed entry ever
// lengthens a lookup. Gives the slot left free, for the caller to clear.
template <class Slots, class Used, class Home>
std::size_t close_probe_gap(Slots& slots, std::size_t gap, std::size_t mask, Used used,
                            Home home) {
  for (std::size_t j = (gap + 1) & mask; used(slots[j]); j = (j + 1) & mask) {
    if (((j - home(slots[j])) & mask) >= ((j - gap) & mask)) {
      slots[gap] = slots[j];
      gap = j;
    }
  }
  return gap;
}

// The map of UNIDs to note ids, held in one array (open addressing, linear probing) so that a
// lookup reads one or two cache lines where a node-based map reads a bucket and then each node
// of its chain: every save of a note with a given identity looks its UNID up and enters it, and
// a database of 100 000 notes keeps 100 000 entries scattered over memory otherwise. A pointer
// to an entry lasts until the next insertion or erasure.
class UnidIndex {
 public:
  struct Entry {
    UnidKey first{};
    uint32_t second = 0;
    bool used = false;
  };
  using iterator = Entry*;
  using const_iterator = const Entry*;

  iterator end() { return nullptr; }
  const_iterator end() const { return nullptr; }
  std::size_t size() const { return size_; }
  void clear() {
    std::vector<Entry>().swap(slots_);
    size_ = 0;
  }
  iterator find(const UnidKey& k) { return const_cast<iterator>(std::as_const(*this).find(k)); }
  const_iterator find(const UnidKey& k) const {
    if (size_ == 0) return nullptr;
    for (std::size_t i = home(k);; i = (i + 1) & mask()) {
      const Entry& e = slots_[i];
      if (!e.used) return nullptr;
      if (same(e.first, k)) return &e;
    }
  }
  std::size_t count(const UnidKey& k) const { return find(k) ? 1 : 0; }
  std::pair<iterator, bool> emplace(const UnidKey& k, uint32_t value) {
    // At most 7/10 full, so a probe stays short.
    if ((size_ + 1) * 10 > slots_.size() * 7) grow();
    for (std::size_t i = home(k);; i = (i + 1) & mask()) {
      Entry& e = slots_[i];
      if (!e.used) {
        e.first = k;
        e.second = value;
        e.used = true;
        ++size_;
        return {&e, true};
      }
      if (same(e.first, k)) return {&e, false};
    }
  }
  uint32_t& operator[](const UnidKey& k) { return emplace(k, 0).first->second; }
  std::size_t erase(const UnidKey& k) {
    iterator it = find(k);
    if (!it) return 0;
    erase(it);
    return 1;
  }
  void erase(iterator it) {
    const std::size_t gap = close_probe_gap(
        slots_, static_cast<std::size_t>(it - slots_.data()), mask(),
        [](const Entry& e) { return e.used; }, [this](const Entry& e) { return home(e.first); });
    slots_[gap] = Entry();
    --size_;
  }

 private:
  std::size_t mask() const { return slots_.size() - 1; }
  std::size_t home(const UnidKey& k) const { return UnidHash()(k) & mask(); }
  // Word by word: the array's own comparison goes through a call to memcmp.
  static bool same(const UnidKey& a, const UnidKey& b) {
    return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
  }
  void grow() {
    std::vector<Entry> old;
    old.swap(slots_);
    slots_.resize(old.empty() ? 64 : old.size() * 2);
    // The keys are distinct and the table has room: each goes to the first free slot of
    // its run, with no comparison and no check for room.
    for (const Entry& e : old) {
      if (!e.used) continue;
      std::size_t i = home(e.first);
      while (slots_[i].used) i = (i + 1) & mask();
      slots_[i] = e;
    }
  }
  std::vector<Entry> slots_;  // a power of two in size
  std::size_t size_ = 0;
};

// Whatever a file holds, as decoded by store_format.cpp.
struct DbContent {
  uint32_t file_id[2] = {0, 0};
  uint16_t db_class = 0;
  QXTIME created{};
  DbProps props;
  NoteMap notes;
  std::map<uint32_t, Stub> stubs;
};

// ---- Record format (store_format.cpp) ------------------------------------------------

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kRecordOverhead = 16;  // magic, length, type, reserved, CRC
constexpr uint32_t kMaxRecordPayload = 64u << 20;
enum RecordType : uint16_t { kRecordNote = 1, kRecordStub = 2, kRecordProps = 3 };

// The largest database file. A file up to it opens on this host, and no write takes a file
// past it (QXERR_DB_FULL), so a file written here always opens again. A 32-bit host stops
// much lower: an open reads the whole file into one block and decodes its notes beside it,
// in an address space of 2 GiB that it shares with the host program (a Java VM).
constexpr uint64_t kDbFileMax = sizeof(void*) >= 8 ? uint64_t{1} << 31 : uint64_t{256} << 20;
// The setting that lowers the limit for one process (bytes), read when a database is opened,
// so that tests reach the limit without writing gigabytes.
constexpr char kDbFileMaxSetting[] = "QxDbFileMax";
// The last 1/64 of the limit is kept for deletions, so a full database can still shed notes
// (and a compaction then reclaim them).
constexpr uint64_t kDeleteReserveShare = 64;
// Compaction is due when dead records outweigh the live ones in a file of at least this size.
constexpr uint64_t kCompactMinBytes = uint64_t{1} << 20;

std::string format_header(const DbContent& content);
std::string format_record(RecordType type, const std::string& payload);
std::string format_note(const NoteImage& note);
// Appends format_note's record to out; size, when given, is its note_record_size.
void format_note(const NoteImage& note, std::string* out);
void format_note(const NoteImage& note, std::size_t size, std::string* out);
std::string format_stub(const Stub& stub);
std::string format_props(const DbProps& props);
// The size of format_note's record for the note, without making it.
std::size_t note_record_size(const NoteImage& note);
constexpr std::size_t kStubRecordSize = kRecordOverhead + 32;
// True when head (a file's first kHeaderSize bytes, or all of a shorter file) is where a
// database header starts: the magic and room for the whole header.
bool has_database_header(const std::string& head);
// True when bytes could be the start of a database file being written: empty, or agreeing
// with the magic as far as they go.
bool could_start_database(const std::string& bytes);

struct LoadResult {
  QXSTATUS status = QX_NOERROR;
  // End of the last good record; bytes after it (a torn tail) are no record.
  std::size_t good_end = 0;
};
// Decodes a whole file, with the live notes' ids by UNID in unids. A note or stub that
// breaks the database's rules (ids, UNIDs, layouts) is QXERR_DB_CORRUPT like a bad checksum
// followed by good records.
LoadResult load_content(const std::string& file, DbContent* out, UnidIndex* unids);

// Checks a value against its type's layout (numbers, times, lists, $REF).
bool value_layout_ok(uint16_t type, const std::string& data);
bool item_name_ok(std::string_view name);

// ---- Files and paths (store_file.cpp) ------------------------------------------------

class DbFile {
 public:
  DbFile() = default;
  ~DbFile();
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;

  // Opens an existing regular file and takes the process lock; falls back to read-only
  // when the system refuses writing.
  QXSTATUS open_existing(const std::string& host_path, bool want_read_only);
  // Opens for creation: a missing or empty file; QXERR_DB_EXISTS for anything else.
  QXSTATUS open_new(const std::string& host_path);
  // Creates the file that is to replace like (see replace_with): it must not exist yet
  // (QXERR_DB_EXISTS), and it is locked and has like's permissions from the start.
  QXSTATUS open_replacement(const std::string& host_path, const DbFile& like);
  // The whole file; QXERR_DB_TOO_LARGE beyond kDbFileMax, before anything is read.
  QXSTATUS read_all(std::string* out);
  // At most size bytes from the start.
  QXSTATUS read_prefix(std::size_t size, std::string* out);
  // Writes at the logical end and makes it durable, cutting off a torn tail first; on any
  // failure cuts the file back and leaves the end where it was.
  QXSTATUS append_durable(const std::string& data);
  // Adds at the logical end without writing yet (a scratch database, whose file nothing
  // reads while it is open): the bytes wait in memory and reach the file a piece of
  // kWritePiece at a time, and whenever the file must hold them: write_buffered, sync,
  // append_durable, read_all, read_prefix. A write of them that fails is remembered: the
  // file then lacks records that were acknowledged, so it can never again hold the
  // database in order, and every later write (and write_buffered) of this file fails.
  QXSTATUS append_buffered(const std::string& data);
  // Writes what waits in memory at the file's end, without waiting for the disk.
  QXSTATUS write_buffered();
  // Writes at the logical end without waiting for the disk (a replacement being built);
  // sync makes everything durable, what waits in memory first.
  QXSTATUS append(const std::string& data);
  QXSTATUS sync();
  // Puts replacement (open at replacement_path, synced) in this file's place at host_path,
  // atomically for a crash: the path leads to the old file or the new, never to neither.
  // On success this object holds the new file, with the process lock, and replacement is
  // closed. On failure the old file is in place and still ours, unless another process took
  // it in the moment a Windows rename needs it closed: then this object is closed and the
  // status is QXERR_DB_LOCKED. Either way the caller removes replacement_path.
  QXSTATUS replace_with(DbFile* replacement, const std::string& replacement_path,
                        const std::string& host_path);
  // Closes the file; what waits in memory is dropped (write_buffered first to keep it).
  void close();
  bool read_only() const { return read_only_; }
  // The logical end: the bytes in the file and those waiting in memory to follow them.
  uint64_t end() const { return end_ + pending_.size(); }
  // Makes end (at most the file's size) the logical end; what follows it (the remains of a
  // write that a crash cut short) stays in the file until the next write cuts it off, so
  // opening never changes a file.
  void keep_to(uint64_t end);
  bool is_open() const;

 private:
  // The operating system's part: the file's size, reading from its start, writing at a
  // position, setting its size (cut), waiting for the disk (flush).
  bool file_size(uint64_t* size) const;
  QXSTATUS read_from_start(std::size_t size, std::string* out);
  bool write_at(uint64_t pos, const std::string& data);
  bool cut(uint64_t size);
  bool flush();
#if defined(_WIN32)
  void* h_ = nullptr;  // HANDLE
#else
  int fd_ = -1;
#endif
  bool read_only_ = false;
  uint64_t end_ = 0;    // of the bytes in the file
  bool tail_ = false;   // bytes after end_ wait to be cut off
  std::string pending_;  // appended, to be written at end_
  QXSTATUS failure_ = QX_NOERROR;  // a write of pending_ failed; sticks
};

// The piece in which a scratch database's records, and a compaction's, reach the file.
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

enum class PathKind { Missing, File, Directory, Other };
PathKind path_kind(const std::string& host_path);
// Absolute, with "." and ".." and links resolved as far as the path exists.
std::string path_absolute(const std::string& host_path);
// Registry key: the absolute path, case-folded where the file system folds case.
std::string path_key(const std::string& absolute);
bool path_is_absolute(const std::string& p);
char path_separator();
std::string path_join(const std::string& dir, const std::string& rel);
// True when inner lies in (or is) outer; both absolute.
bool path_within(const std::string& outer, const std::string& inner);
QXSTATUS path_remove_file(const std::string& host_path);
// Sorted names in a directory (no "." or ".."); false when it cannot be read.
bool list_directory(const std::string& host_path, std::vector<std::string>* names);
void sync_directory_of(const std::string& host_path);

// ---- Open databases (store_database.cpp) ---------------------------------------------

// Data derived from a database's notes (a view index, the full-text index), kept up to date
// with every saved change instead of being rebuilt. Called with the database's mutex held,
// after the change is in the content: before is the note as it was (null for a new note),
// after the note as saved (null when it was deleted).
// An observer that reports itself retired (its view was deleted) is dropped after the call.
struct NoteObserver {
  virtual ~NoteObserver() = default;
  virtual void note_changed(const NoteImage* before, const NoteImage* after) = 0;
  virtual bool retired() const { return false; }
};

struct Database {
  ~Database();
  std::mutex mutex;  // guards everything below
  std::string key;
  std::string host_path;  // absolute
  DbFile file;
  bool open = true;  // false once the last handle is closed
  int handles = 0;
  DbContent content;
  UnidIndex by_unid;
  std::set<uint32_t> design_ids;  // live notes with a class bit other than the document's
  // content.notes by id. Every open, update and view read looks a note up by id, and the
  // tree's nodes lie scattered over memory, so a walk down it misses the cache at every
  // level. Ids are handed out in steps of 4, so slot id/4 of a vector finds nearly every
  // note in one step; the slot holds the image too, so an open that wants only the image
  // (find_image) does not visit the tree's node at all. The vector stays within a multiple
  // of the records, and the ids it does not reach (off the steps, or far beyond the
  // others: a file may hold any id) are in a hash map. Kept by index_note, refresh_index
  // and unindex_note, called by install_note, install_stub and rebuild_derived, the only
  // places that change content.notes after a load.
  struct NoteSlot {
    NoteMap::iterator it;
    std::shared_ptr<const NoteImage> image;  // it->second; null where no live note is
  };
  std::vector<NoteSlot> note_slots;
  std::unordered_map<uint32_t, NoteMap::iterator> note_index;
  uint32_t next_id = 4;
  QXTIME clock{};  // the last stamp handed out
  QXTIME data_modified{};
  QXTIME design_modified{};
  // Derived indexes by a key their module chooses; they live as long as the database is
  // open. Guarded by mutex like the rest.
  std::map<std::string, std::shared_ptr<NoteObserver>> derived;
  uint64_t size_limit = kDbFileMax;  // the setting kDbFileMaxSetting may lower it
  uint64_t live_records = 0;         // bytes of the live notes' and the stubs' records
  bool changed = false;              // written to since it was opened
  // Scratch (QX_DBOPEN_SCRATCH): commits do not wait for the disk, and their records wait in
  // memory for a large piece (DbFile::append_buffered). Only the open that loads the
  // database makes it scratch; any later open without the option ends it.
  bool scratch = false;
  bool lost = false;  // another process took the file in a failed compaction (Windows)
  std::string record;  // commit_note's, kept between saves
  // Items of the last new note saved: a new note's item list is given that much room at
  // its first item, so that a database written row by row (notes alike) gets lists of the
  // right size at once, with no regrowth and no trimming at the save. Set under mutex, read
  // under a note's mutex only, hence atomic; a stale value costs only a regrowth or a trim.
  std::atomic<uint32_t> new_note_items{0};

  // A new stamp, strictly after every earlier one, with nonzero ticks.
  QXTIME stamp();
  // Writes the records durably; a failure leaves the file and the content as they were.
  // Records that would take the file past size_limit are QXERR_DB_FULL, unless compacting
  // first makes room; deletion records (frees_space) may use the reserve at the limit's end.
  QXSTATUS commit(const std::string& records, bool frees_space = false);
  // Commits the note's record (format_note); QXERR_ITEM_TOO_LARGE beyond kMaxRecordPayload.
  // On success record holds the record.
  QXSTATUS commit_note(const NoteImage& note);
  // The size of the file with the live records only, and what it holds beyond that.
  uint64_t live_bytes() const;
  uint64_t dead_bytes() const;
  // Dead records outweigh the live ones in a file big enough to care.
  bool compaction_due() const;
  // Rewrites the file with the live records only (see qx_store.h); the content in memory
  // stays as it is. A failure leaves the file as it was.
  QXSTATUS compact();
  // The live note of the id in content.notes, or content.notes.end().
  NoteMap::iterator find_note(uint32_t id) {
    if (id % 4 == 0 && id / 4 < note_slots.size()) {
      const NoteSlot& slot = note_slots[id / 4];
      if (slot.image) return slot.it;
    }
    return note_index.empty() ? content.notes.end() : find_unslotted(id);
  }
  NoteMap::const_iterator find_note(uint32_t id) const {
    return const_cast<Database*>(this)->find_note(id);
  }
  // The live note's image of the id (what find_note(id)->second is), null when none.
  const std::shared_ptr<const NoteImage>* find_image(uint32_t id) const {
    if (id % 4 == 0 && id / 4 < note_slots.size()) {
      const NoteSlot& slot = note_slots[id / 4];
      if (slot.image) return &slot.image;
    }
    if (note_index.empty()) return nullptr;
    auto it = find_note(id);
    return it == content.notes.end() ? nullptr : &it->second;
  }
  NoteMap::iterator find_unslotted(uint32_t id);
  // Adds a note just placed in content.notes to the index, takes one out before it goes,
  // or follows a new image of one in it.
  void index_note(NoteMap::iterator it);
  void unindex_note(uint32_t id);
  void refresh_index(NoteMap::iterator it);
  // Installs a saved note or stub in memory (after its records were committed);
  // record_size is the note's note_record_size when the caller has it, else 0.
  void install_note(std::shared_ptr<const NoteImage> note, std::size_t record_size = 0);
  void install_stub(const Stub& stub);
  void note_time(uint16_t note_class, const QXTIME& t);
  // Tells the derived indexes of a change and drops those that retired.
  void notify_derived(const NoteImage* before, const NoteImage* after);
  QXUNID new_unid(const QXTIME& created) const;
  // After a load (which fills by_unid): the design ids, the note index, next id, clock and
  // the two modification times.
  void rebuild_derived();
};

// Opens (or shares) the database file at an absolute host path. may_change false (a
// read-only open) leaves the file exactly as it is; otherwise a due compaction is done.
// scratch makes a database that this call loads scratch; an open without it of a scratch
// database already open first makes everything written so far durable and ends the mode.
QXSTATUS database_acquire(const std::string& host_path, bool may_change, bool scratch,
                          std::shared_ptr<Database>* db);
// The last release writes what a scratch database holds back; its status is whether that,
// or an earlier write of it, failed.
QXSTATUS database_release(const std::shared_ptr<Database>& db);
bool database_is_open(const std::string& host_path);
// The file a compaction writes beside the database before renaming it over the database.
std::string compaction_path(const std::string& host_path);
// Removes what a compaction killed before its rename left at compaction_path; a file there
// that is no beginning of a database is someone else's and stays (QXERR_DB_EXISTS). The
// caller holds the database's lock, so no compaction of it is under way.
QXSTATUS remove_stale_compaction(const std::string& host_path);

// ---- Handles -------------------------------------------------------------------------

struct DbHandle : public HandleObject {
  std::shared_ptr<Database> db;  // null for a directory handle
  std::string dir_host_path;     // directory handles: the folder
  bool remote = false;
  std::string server;     // canonical name, host characters
  std::string net_path;   // the path part of "server!!path", platform characters
  std::string user;       // remote: the user the access list answers for
  bool read_only = false;
};

std::shared_ptr<DbHandle> db_handle(QXHANDLE h);
// A database handle (not a directory): QXERR_INVALID_HANDLE / QXERR_DB_IS_DIRECTORY.
QXSTATUS db_database(QXHANDLE h, std::shared_ptr<DbHandle>* out);

// Access (store_database.cpp). Caller holds db->mutex.
void access_for(const Database& db, const std::string& user, uint16_t* level, uint16_t* flags);
// What a handle may do: everything for a local open, the access list's answer for the
// handle's user on a server open.
void handle_access(const DbHandle& h, uint16_t* level, uint16_t* flags);
bool access_may_read(const DbHandle& h);
bool access_may_write_class(const DbHandle& h, uint16_t note_class);
bool access_may_design(const DbHandle& h);
bool access_is_manager(const DbHandle& h);
// The live design note QxDbFindDesignNote finds (name without its surrounding blanks, any
// class bit of note_class). Caller holds d.mutex.
QXSTATUS find_design_note(const Database& d, std::string_view name, uint16_t note_class,
                          uint32_t* id);
// The name QxDbGetAccess answers for on server opens.
std::string access_current_user();
// "CN=Ann Lee/O=Acme" -> "Ann Lee/Acme".
std::string name_display_form(const std::string& name);
// Equal without regard to ASCII case, as given or in display form.
bool names_match(const std::string& a, const std::string& b);

// An open note. Opening shares the stored image instead of copying it (most opens only
// read); the first change copies it (edit), so a stored image is never changed. A save
// makes the handle's own image the stored one and shares it from then on.
struct NoteHandle : public HandleObject {
  NoteHandle() { borrow_mutex = &mutex; }
  ~NoteHandle() override;
  QuickMutex mutex;
  Database* db = nullptr;         // via->db, which via keeps
  std::shared_ptr<DbHandle> via;  // the database handle it was opened through
  std::shared_ptr<const NoteImage> image;  // the note as this handle sees it
  std::shared_ptr<NoteImage> own;          // image itself while it is this handle's alone
  // The serial of an item of a shared image opened from the store is its position + 1
  // (the image's Item::serial belongs to whoever saved it); otherwise it is Item::serial.
  bool positional = false;
  bool identity_given = false;  // identity put before the first save
  QXTIME base_modified{};       // the stored note's modification time when opened
  uint32_t next_serial = 1;
  // Value blocks handed out, sorted by item serial.
  std::vector<std::pair<uint32_t, QXHANDLE>> blocks;
  std::vector<QXHANDLE> retired;  // blocks of items changed since; freed at close

  uint32_t serial_at(std::size_t i) const {
    return positional ? static_cast<uint32_t>(i + 1) : image->items[i].serial;
  }
  // The image, made this handle's own first (a copy, serials kept) when it is shared.
  NoteImage& edit();
  // The value block handed out for the serial; 0 when none.
  QXHANDLE block_of(uint32_t serial) const;
  void set_block(uint32_t serial, QXHANDLE block);
  // Keeps the serial's block (if any) until the close: its item changed or went.
  void retire_block(uint32_t serial);
};

std::shared_ptr<NoteHandle> note_handle(QXHANDLE h);

// An open note's handle with its mutex held, for one call on it. Taken without a reference
// where it can be: the mutex is tried while the registry still holds the handle, and a close
// waits for the mutex before it lets the object go (note_close), so the object outlives the
// call. When another thread holds the mutex, a reference is taken and the mutex waited for.
class NoteAccess {
 public:
  explicit NoteAccess(QXHANDLE h)
      : n_(static_cast<NoteHandle*>(handle_borrow(h, kHandleNote, &held_))) {
    if (held_) {
      n_ = static_cast<NoteHandle*>(held_.get());
      n_->mutex.lock();
    }
  }
  ~NoteAccess() {
    if (n_) n_->mutex.unlock();
  }
  NoteAccess(const NoteAccess&) = delete;
  NoteAccess& operator=(const NoteAccess&) = delete;
  NoteHandle* get() const { return n_; }  // null when the handle names no open note

 private:
  // Declared first: the constructor sets it before n_.
  std::shared_ptr<HandleObject> held_;  // only when the mutex had to be waited for
  NoteHandle* n_;
};

// Closes a note handle: false when it names none.
bool note_close(QXHANDLE h);

// ---- Item tables (item_table.cpp) ----------------------------------------------------

struct SummaryItem {
  std::string name;
  uint16_t type;
  std::string data;
};
// An item table; false when it would not fit its u16 lengths.
bool build_item_table(const std::vector<SummaryItem>& items, std::string* out);

// ---- Text lists (textlist.cpp) -------------------------------------------------------

// True when size bytes at data are exactly one bare list.
bool textlist_valid(const char* data, std::size_t size);
// Parses a bare list; false when the bytes are not one.
bool textlist_parse(const std::string& data, std::vector<std::string>* entries);
bool textlist_format(const std::vector<std::string>& entries, std::string* out);

// ---- ID tables (idtable.cpp) ---------------------------------------------------------

QXSTATUS idtable_from(const std::vector<uint32_t>& sorted_ids, QXHANDLE* table);

}  // namespace qx

#endif  // QX_STORE_INTERNAL_H
