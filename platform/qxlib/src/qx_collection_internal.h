// View collections inside the library: the view design as the index reads it, the sort-key
// encoding, and the index that follows a data database's changes.
//
// How the pieces fit: db_collection_design.cpp reads a view note into a Design and turns
// values into sort-key bytes; db_collection_index.cpp keeps one Index per view, data
// database and sort order in the data database's derived indexes; db_collection.cpp is the
// C interface (handles, positions, reads, finds).
//
// The index is a vector of the listed entries sorted by their path: the bytes of the entry's
// sort keys and note id, preceded (when responses are shown) by the path of its parent. The
// key bytes of one value compare with memcmp as the values compare in the view's order, and
// no value's bytes are a prefix of another's, so one comparison of paths gives the
// depth-first order of parents and responses, a parent's responses stand together right
// after it, and a key's entries stand together too.
#ifndef QX_COLLECTION_INTERNAL_H
#define QX_COLLECTION_INTERNAL_H

#include "qx_formula_internal.h"
#include "qx_image_source.h"
#include "qx_store_internal.h"

#include <atomic>
#include <memory>
#include <set>

namespace qx {
namespace view {

using Program = std::shared_ptr<const formula::Program>;

struct Column {
  std::string item;  // the item name, platform characters
  Program program;   // null: the column shows its item
};

struct Key {
  std::string item;  // the column's item name
  Program program;   // the column's formula; null: the item
  bool descending = false;
};

// A selection that is one comparison of an item with a text, `SELECT name = "text"`, the
// text neither empty nor holding a line break (NUL or CR), as a form's view selects its
// documents: most notes are decided on the stored item alone (see decide_text_match).
struct TextMatch {
  bool active = false;
  std::string item;
  std::string text;
  bool converts = false;  // the text reads as a number or a time
};

// What a TextMatch finds on a note: the evaluator's answer where it is certain without it,
// else Evaluate (only the evaluator can tell).
enum class Decision : uint8_t { Refused, Selected, Evaluate };
Decision decide_text_match(const TextMatch& match, const NoteImage& note);

struct Design {
  Program selection;
  TextMatch text_match;  // active: the selection is that comparison
  std::vector<Column> columns;
  std::vector<Key> keys;
  bool unique = false;
  bool show_responses = false;
};

// A note image as the view's formulas read it: every item read afresh. The cache a
// CachedSource keeps costs a map and a copy per note, more than a second read of an item,
// and a view evaluates its short formulas on every note it is built from.
class NoteItems : public formula::Source {
 public:
  explicit NoteItems(const NoteImage& note) : image_(note) {}
  formula::Value item(std::string_view name) override { return image_.read(name); }
  bool has_item(std::string_view name) override { return image_.has_item(name); }
  std::size_t count_items(std::string_view name) override { return image_.count_items(name); }
  bool unid(QXUNID* out) override { return image_.unid(out); }
  bool note_id(uint32_t* out) override { return image_.note_id(out); }
  bool created(QXTIME* out) override { return image_.created(out); }
  bool modified(QXTIME* out) override { return image_.modified(out); }
  bool accessed(QXTIME* out) override { return image_.accessed(out); }

 private:
  struct Image : formula::ImageSource {
    using ImageSource::ImageSource;
    formula::Value read(std::string_view name) { return read_item(name); }
  } image_;
};

// Reads the view note for sort order `collation` (0: its own). Statuses: QXERR_VIEW_...
QXSTATUS read_design(const NoteImage& view, uint16_t collation, Design* out);

// Appends the key bytes of one value (see the file comment).
void encode_value(const formula::Value& value, bool descending, std::string* out);
// Appends the key bytes of the value of the note's items of that name, as encode_value does
// for that value, where the first such item is absent or a plain text, number or time; false
// (nothing appended) for any other item, whose value only the formula reader makes.
bool encode_item_value(const NoteImage& note, const std::string& name, bool descending,
                       std::string* out);
// The note id in the four bytes that end an entry's own part of its path.
void encode_id(uint32_t id, std::string* out);

// The note's summary for the view's columns (an item table).
std::string summary(const Design& design, const NoteImage& note);

// One document the view selects.
struct Node {
  uint32_t id = 0;
  UnidKey unid{};
  UnidKey parent{};  // with has_parent
  bool has_parent = false;
  bool shown = false;  // listed: in entries
  uint8_t level = 0;
  std::size_t own_at = 0;  // where its own part (keys and id) starts in path
  // Shown: the whole path. Not shown: its own part only.
  std::string path;
};

// Asks for the memory at p ahead of its use: the nodes lie scattered over memory and are
// read in the view's order, and a fetch started a few entries ahead overlaps with the work
// on the ones before it.
inline void prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

struct UnidHash {
  std::size_t operator()(const UnidKey& k) const {
    return std::hash<uint64_t>()((static_cast<uint64_t>(k[0]) << 32 | k[1]) ^
                                 (static_cast<uint64_t>(k[2]) << 32 | k[3]));
  }
};

// The nodes of an index by note id. The nodes lie in blocks that never move (entries point
// at them), many to an allocation; a node that goes leaves its place to the next one made.
// They are found through one array (open addressing, linear probing), like UnidIndex, where
// a node-based map would allocate, and scatter, one map node per selected document.
class NodeTable {
 public:
  NodeTable() = default;
  NodeTable(const NodeTable&) = delete;
  NodeTable& operator=(const NodeTable&) = delete;

  Node* find(uint32_t id) const;
  // The node of n.id: n moved into a new node, or the one already there (n then unused).
  Node* emplace(Node&& n);
  void erase(uint32_t id);
  void clear();
  std::size_t size() const { return size_; }
  template <typename F>
  void for_each(F f) const {
    for (const Slot& s : slots_)
      if (s.node) f(s.node);
  }

 private:
  struct Slot {
    uint32_t id = 0;
    Node* node = nullptr;  // null: free
  };
  std::size_t home(uint32_t id) const {
    return static_cast<std::size_t>((uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_);
  }
  std::size_t mask() const { return slots_.size() - 1; }
  void rehash(std::size_t slots);
  Node* new_node();

  std::vector<Slot> slots_;  // a power of two in size, at most 7/10 full
  unsigned shift_ = 64;
  std::size_t size_ = 0;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  std::size_t last_size_ = 0, last_used_ = 0;  // the last block's capacity and use
  std::vector<Node*> spare_;                    // nodes left by erase, reset
};

// The index of one view (design note, sort order) over one data database. Everything but
// the dirty flag is guarded by the data database's mutex.
class Index : public NoteObserver {
 public:
  Index(uint32_t view_id, bool design_in_data, uint16_t collation)
      : view_id_(view_id), design_in_data_(design_in_data), collation_(collation) {}

  void note_changed(const NoteImage* before, const NoteImage* after) override;
  // The view note is gone: the index answers its absence to the handles that still hold it
  // and leaves the data database's derived indexes (note ids are never used again).
  bool retired() const override { return retired_.load(); }

  // Set when the view note changed; the next use rebuilds.
  std::atomic<bool> dirty{true};
  // Rebuilds from the data database's documents; view null: the note is gone (its status).
  void rebuild(const Database& data, const NoteImage* view, QXSTATUS missing);
  bool needs_rebuild() const;

  QXSTATUS status() const { return status_; }
  const Design& design() const { return design_; }
  uint16_t collation() const { return collation_; }
  // Rebuilds so far; changes to the entries since the last rebuild.
  uint64_t serial() const { return serial_; }
  uint64_t generation() const { return generation_; }

  const std::vector<Node*>& entries() const { return entries_; }
  // The first entry whose path does not sort before `path` (entries().size() when none).
  std::size_t lower_bound(const std::string& path) const;
  // Entries whose path begins with `prefix` compare equal; the range [first, last) of them.
  void prefix_range(const std::string& prefix, std::size_t* first, std::size_t* last) const;
  // The selected document a response's $REF names; null for a main document or when the
  // view does not select the parent.
  const Node* parent_of(const Node& n) const;

 private:
  void remove(uint32_t id);
  void insert(Node fresh);
  bool is_representative(const Node& n) const;
  bool may_show(const Node& n) const;
  // The group of equal keys a node belongs to in a unique view.
  std::string group_of(const Node& n) const;
  void show_tree(Node* root, bool sorted_insert);
  void hide_tree(Node* root);

  const uint32_t view_id_;
  const bool design_in_data_;
  const uint16_t collation_;
  std::atomic<bool> retired_{false};
  QXSTATUS status_ = QX_NOERROR;
  bool charset_test_ = false;  // the text order the keys were made in
  Design design_;
  formula::State state_;
  std::string path_scratch_;  // where a node's path is made
  uint64_t serial_ = 0;
  uint64_t generation_ = 0;

  NodeTable nodes_;
  std::vector<Node*> entries_;
  std::set<std::pair<std::string, uint32_t>> groups_;        // unique views
  std::set<std::pair<UnidKey, uint32_t>> children_;          // by parent UNID
  UnidIndex by_unid_;                                        // selected, by UNID
};

// Watches the view note in a design database other than the data database.
class DesignWatch : public NoteObserver {
 public:
  DesignWatch(uint32_t view_id, std::weak_ptr<Index> index)
      : view_id_(view_id), index_(std::move(index)) {}
  void note_changed(const NoteImage* before, const NoteImage* after) override;
  bool retired() const override { return retired_; }

 private:
  const uint32_t view_id_;
  std::weak_ptr<Index> index_;
  bool retired_ = false;  // the view note was deleted
};

}  // namespace view
}  // namespace qx

#endif  // QX_COLLECTION_INTERNAL_H
