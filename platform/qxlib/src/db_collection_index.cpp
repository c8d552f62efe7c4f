// The view index: the documents a view selects, their paths, and which of them are listed,
// kept up to date one saved change at a time (see qx_collection_internal.h).
//
// A change costs the evaluation of the note's selection and key formulas, a binary search
// and the move of the entry pointers behind the place (a memmove); a parent's responses move
// with it as one block. Only a change of the view note rebuilds everything.
#include "qx_collection_internal.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace view {
namespace {

constexpr std::size_t kIdBytes = 4;
const std::string kNoParent(sizeof(UnidKey), '\0');

bool is_document(const NoteImage* n) { return n && (n->note_class & QX_NOTE_CLASS_DOCUMENT); }

bool path_less(const Node* a, const std::string& b) { return a->path < b; }

// The first 16 bytes of a path as two numbers (zeros past its end) that compare as the
// bytes do, unsigned, like std::string's comparison. Where they differ they order two paths
// as the whole paths compare; where they are equal only the whole paths can tell.
struct PathHead {
  uint64_t high = 0, low = 0;
  PathHead() = default;
  explicit PathHead(const std::string& path) {
    unsigned char b[16] = {};
    std::memcpy(b, path.data(), std::min<std::size_t>(path.size(), sizeof b));
    high = big_endian(b);
    low = big_endian(b + 8);
  }
  static uint64_t big_endian(const unsigned char* b) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t v;
    std::memcpy(&v, b, sizeof v);
    return __builtin_bswap64(v);
#else
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | b[i];
    return v;
#endif
  }
};

using Keyed = std::pair<PathHead, Node*>;

bool same_head(const PathHead& a, const PathHead& b) { return a.high == b.high && a.low == b.low; }

bool keyed_less(const Keyed& a, const Keyed& b) {
  if (a.first.high != b.first.high) return a.first.high < b.first.high;
  if (a.first.low != b.first.low) return a.first.low < b.first.low;
  return a.second->path < b.second->path;
}

// Below this many entries a comparison sort costs less than the radix passes' counting.
constexpr std::size_t kRadixMin = 256;

// Orders entries by path. Many entries go through a radix sort on the heads, least
// significant byte first, one pass for each byte in which some heads differ (the kind and
// element bytes of a key seldom do): a comparison sort's log n rounds of comparisons that
// no branch predictor can guess cost more. Entries whose heads are equal are then put in
// order by their whole paths.
void sort_by_path(std::vector<Keyed>* keyed) {
  std::vector<Keyed>& v = *keyed;
  const std::size_t n = v.size();
  if (n < kRadixMin) {
    std::sort(v.begin(), v.end(), keyed_less);
    return;
  }
  uint64_t high_differs = 0, low_differs = 0;
  for (const Keyed& k : v) {
    high_differs |= k.first.high ^ v[0].first.high;
    low_differs |= k.first.low ^ v[0].first.low;
  }
  std::vector<Keyed> other(n);
  for (int b = 15; b >= 0; --b) {
    const bool high = b < 8;
    const int shift = 8 * (7 - b % 8);
    if ((((high ? high_differs : low_differs) >> shift) & 0xFF) == 0) continue;
    auto digit = [&](const Keyed& k) {
      return static_cast<std::size_t>(((high ? k.first.high : k.first.low) >> shift) & 0xFF);
    };
    std::size_t at[256] = {};  // the count of each byte value, then where its entries go
    for (const Keyed& k : v) ++at[digit(k)];
    std::size_t sum = 0;
    for (std::size_t& a : at) {
      const std::size_t count = a;
      a = sum;
      sum += count;
    }
    for (const Keyed& k : v) other[at[digit(k)]++] = k;
    v.swap(other);
  }
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && same_head(v[j].first, v[i].first)) ++j;
    if (j - i > 1)
      std::sort(v.begin() + static_cast<std::ptrdiff_t>(i),
                v.begin() + static_cast<std::ptrdiff_t>(j), keyed_less);
    i = j;
  }
}

// Whether the design selects the note: on its stored item where a TextMatch can tell, else
// by evaluating the selection.
bool selects(const Design& design, formula::State* state, NoteItems* source,
             const NoteImage& note) {
  if (design.text_match.active) {
    switch (decide_text_match(design.text_match, note)) {
      case Decision::Selected: return true;
      case Decision::Refused: return false;
      case Decision::Evaluate: break;
    }
  }
  formula::Value selected;
  return formula::evaluate(*design.selection, source, state, &selected) == QX_NOERROR &&
         formula::is_true(selected);
}

// The node of a document the design selects; false when it does not select it. The path
// is made in scratch, whose room lasts from one node to the next, and then copied once at
// its final size: grown in place it would be allocated again as each key is appended.
bool make_node(const Design& design, formula::State* state, const NoteImage& note,
               std::string* scratch, Node* n) {
  NoteItems source(note);
  if (!selects(design, state, &source, note)) return false;
  n->id = note.id;
  n->unid = unid_key(note.identity.unid);
  n->has_parent = design.show_responses && first_parent_ref(note, &n->parent);
  std::string& path = *scratch;
  path.clear();
  for (const Key& k : design.keys) {
    if (!k.program && encode_item_value(note, k.item, k.descending, &path)) continue;
    formula::Value v;
    if (!k.program)
      v = source.item(k.item);
    else if (formula::evaluate(*k.program, &source, state, &v) != QX_NOERROR)
      v = formula::Value();
    encode_value(v, k.descending, &path);
  }
  encode_id(n->id, &path);
  n->path = path;
  return true;
}

}  // namespace

// ---- Node table --------------------------------------------------------------------------

namespace {

constexpr std::size_t kFirstBlock = 64, kLargestBlock = 4096;

}  // namespace

Node* NodeTable::find(uint32_t id) const {
  if (size_ == 0) return nullptr;
  for (std::size_t i = home(id);; i = (i + 1) & mask()) {
    const Slot& s = slots_[i];
    if (!s.node) return nullptr;
    if (s.id == id) return s.node;
  }
}

Node* NodeTable::new_node() {
  if (!spare_.empty()) {
    Node* n = spare_.back();
    spare_.pop_back();
    return n;
  }
  if (last_used_ == last_size_) {
    // Blocks double up to a size that keeps one allocation small next to the whole.
    last_size_ = std::min(std::max(kFirstBlock, last_size_ * 2), kLargestBlock);
    blocks_.emplace_back(new Node[last_size_]);
    last_used_ = 0;
  }
  return &blocks_.back()[last_used_++];
}

Node* NodeTable::emplace(Node&& n) {
  if ((size_ + 1) * 10 > slots_.size() * 7) rehash(std::max<std::size_t>(64, slots_.size() * 2));
  std::size_t i = home(n.id);
  for (; slots_[i].node; i = (i + 1) & mask())
    if (slots_[i].id == n.id) return slots_[i].node;
  Node* node = new_node();
  *node = std::move(n);
  slots_[i] = Slot{node->id, node};
  ++size_;
  return node;
}

// Later entries of the probe run move back into the gap, so no marker of a removed entry
// ever lengthens a lookup.
void NodeTable::erase(uint32_t id) {
  if (size_ == 0) return;
  std::size_t gap = home(id);
  for (; slots_[gap].node && slots_[gap].id != id; gap = (gap + 1) & mask()) {
  }
  Node* node = slots_[gap].node;
  if (!node) return;
  gap = close_probe_gap(
      slots_, gap, mask(), [](const Slot& s) { return s.node != nullptr; },
      [this](const Slot& s) { return home(s.id); });
  slots_[gap] = Slot();
  --size_;
  *node = Node();
  spare_.push_back(node);
}

void NodeTable::clear() {
  std::vector<Slot>().swap(slots_);
  shift_ = 64;
  size_ = 0;
  blocks_.clear();
  last_size_ = last_used_ = 0;
  spare_.clear();
}

void NodeTable::rehash(std::size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  shift_ = 64;
  for (std::size_t s = slots; s > 1; s >>= 1) --shift_;
  for (const Slot& s : old) {
    if (!s.node) continue;
    std::size_t i = home(s.id);
    while (slots_[i].node) i = (i + 1) & mask();
    slots_[i] = s;
  }
}

// ---- Changes -----------------------------------------------------------------------------

bool Index::needs_rebuild() const {
  return dirty.load() || charset_test_ != charset_test_enabled();
}

void Index::rebuild(const Database& data, const NoteImage* view, QXSTATUS missing) {
  ++serial_;
  ++generation_;
  charset_test_ = charset_test_enabled();
  nodes_.clear();
  entries_.clear();
  groups_.clear();
  children_.clear();
  by_unid_.clear();
  status_ = view ? read_design(*view, collation_, &design_) : missing;
  if (!view) retired_.store(true);
  if (status_ != QX_NOERROR) {
    design_ = Design();
    return;
  }
  const NoteMap& notes = data.content.notes;
  // The node table grows with the nodes made: reserved for every note, it would take the
  // room of them all for a view that selects a few.
  // Each entry's path head is kept beside its pointer: the nodes lie scattered over memory,
  // and most comparisons are decided by the heads without reaching them. Paths are unique
  // (they end with the note id), so the order is the same as by whole paths.
  std::vector<Keyed> keyed;
  // Without responses and uniqueness every selected document is an entry of level 0 with a
  // path of its own part only: it is listed as it is made.
  const bool all_listed = !design_.show_responses && !design_.unique;
  if (all_listed) keyed.reserve(notes.size());
  auto add = [&](const NoteImage* note) {
    if (!is_document(note)) return;
    Node n;
    if (!make_node(design_, &state_, *note, &path_scratch_, &n)) return;
    Node* p = nodes_.emplace(std::move(n));
    if (all_listed) {
      p->shown = true;
      keyed.emplace_back(PathHead(p->path), p);
      return;
    }
    if (design_.show_responses) {
      by_unid_[p->unid] = p->id;
      if (p->has_parent) children_.emplace(p->parent, p->id);
    }
    if (design_.unique) groups_.emplace(group_of(*p), p->id);
  };
  // The notes in id order (a formula's random numbers follow it). When every note has a
  // slot, the slots give that order from one vector read in step, where a walk of the tree
  // goes from node to scattered node.
  if (data.note_index.empty()) {
    for (const Database::NoteSlot& slot : data.note_slots)
      if (slot.image) add(slot.image.get());
  } else {
    for (const auto& e : notes) add(e.second.get());
  }
  if (!all_listed) {
    nodes_.for_each([&](Node* n) {
      if (!n->has_parent && is_representative(*n)) show_tree(n, false);
    });
    keyed.reserve(entries_.size());
    for (Node* n : entries_) keyed.emplace_back(PathHead(n->path), n);
    entries_.clear();
  }
  sort_by_path(&keyed);
  entries_.reserve(keyed.size());
  for (const auto& k : keyed) entries_.push_back(k.second);
}

void Index::note_changed(const NoteImage* before, const NoteImage* after) {
  if (design_in_data_ && ((before && before->id == view_id_) || (after && after->id == view_id_))) {
    dirty.store(true);
    if (!after) retired_.store(true);
    return;
  }
  // A rebuild is due anyway, or the design cannot be read: nothing to follow.
  if (needs_rebuild() || status_ != QX_NOERROR) return;
  if (!is_document(before) && !is_document(after)) return;
  uint32_t id = after ? after->id : before->id;
  Node fresh;
  bool selected =
      is_document(after) && make_node(design_, &state_, *after, &path_scratch_, &fresh);
  const Node* old = nodes_.find(id);
  if (old && selected) {
    const Node& o = *old;
    // Same keys and parent: the entry stays where it is; its summary is read when it is read.
    if (o.has_parent == fresh.has_parent && (!o.has_parent || o.parent == fresh.parent) &&
        o.path.compare(o.own_at, std::string::npos, fresh.path) == 0)
      return;
  }
  if (old) remove(id);
  if (selected) insert(std::move(fresh));
}

void Index::remove(uint32_t id) {
  Node* n = nodes_.find(id);
  if (!n) return;
  if (n->shown) hide_tree(n);
  if (design_.unique) {
    std::string group = group_of(*n);
    auto first = groups_.lower_bound({group, 0});
    bool was_first = first != groups_.end() && first->second == id;
    groups_.erase({group, id});
    if (was_first) {
      auto next = groups_.lower_bound({group, 0});
      if (next != groups_.end() && next->first == group) {
        Node* heir = nodes_.find(next->second);
        if (may_show(*heir)) show_tree(heir, true);
      }
    }
  }
  if (design_.show_responses) {
    auto u = by_unid_.find(n->unid);
    if (u != by_unid_.end() && u->second == id) by_unid_.erase(u);
    if (n->has_parent) children_.erase({n->parent, id});
  }
  nodes_.erase(id);
  ++generation_;
}

void Index::insert(Node fresh) {
  uint32_t id = fresh.id;
  Node* n = nodes_.emplace(std::move(fresh));
  ++generation_;
  if (design_.show_responses) {
    by_unid_[n->unid] = id;
    if (n->has_parent) children_.emplace(n->parent, id);
  }
  if (design_.unique) {
    std::string group = group_of(*n);
    auto mine = groups_.emplace(group, id).first;
    if (mine != groups_.begin() && std::prev(mine)->first == group) return;  // not the lowest
    auto next = std::next(mine);
    if (next != groups_.end() && next->first == group) {
      Node* was = nodes_.find(next->second);
      if (was->shown) hide_tree(was);
    }
  }
  if (may_show(*n)) show_tree(n, true);
}

// ---- Listing -------------------------------------------------------------------------------

std::string Index::group_of(const Node& n) const {
  std::string g = n.has_parent
                      ? std::string(reinterpret_cast<const char*>(n.parent.data()), sizeof n.parent)
                      : kNoParent;
  g.append(n.path, n.own_at, n.path.size() - n.own_at - kIdBytes);
  return g;
}

bool Index::is_representative(const Node& n) const {
  if (!design_.unique) return true;
  auto first = groups_.lower_bound({group_of(n), 0});
  return first != groups_.end() && first->second == n.id;
}

const Node* Index::parent_of(const Node& n) const {
  if (!n.has_parent) return nullptr;
  auto u = by_unid_.find(n.parent);
  if (u == by_unid_.end()) return nullptr;
  return nodes_.find(u->second);
}

bool Index::may_show(const Node& n) const {
  if (!n.has_parent) return true;
  const Node* p = parent_of(n);
  return p && p->shown && p->level < QX_COLLECTION_MAX_LEVEL;
}

void Index::show_tree(Node* root, bool sorted_insert) {
  const Node* parent = parent_of(*root);
  std::string above = parent ? parent->path : std::string();
  auto attach = [](Node* n, const std::string& prefix, uint8_t level) {
    n->path.insert(0, prefix);
    n->own_at = prefix.size();
    n->level = level;
    n->shown = true;
  };
  attach(root, above, parent ? static_cast<uint8_t>(parent->level + 1) : 0);
  std::vector<Node*> added, pending{root};
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    added.push_back(n);
    if (!design_.show_responses || n->level >= QX_COLLECTION_MAX_LEVEL) continue;
    for (auto c = children_.lower_bound({n->unid, 0}); c != children_.end() && c->first == n->unid;
         ++c) {
      Node* child = nodes_.find(c->second);
      if (child->shown || !is_representative(*child)) continue;
      attach(child, n->path, static_cast<uint8_t>(n->level + 1));
      pending.push_back(child);
    }
  }
  if (!sorted_insert) {
    entries_.insert(entries_.end(), added.begin(), added.end());
    return;
  }
  std::sort(added.begin(), added.end(),
            [](const Node* a, const Node* b) { return a->path < b->path; });
  // A tree's paths all begin with its root's, so they stand together there.
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(lower_bound(root->path)),
                  added.begin(), added.end());
  ++generation_;
}

void Index::hide_tree(Node* root) {
  const std::string prefix = root->path;
  std::size_t first = lower_bound(prefix), last = first;
  while (last < entries_.size() && entries_[last]->path.compare(0, prefix.size(), prefix) == 0) {
    Node* n = entries_[last++];
    n->path.erase(0, n->own_at);
    n->own_at = 0;
    n->level = 0;
    n->shown = false;
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(first),
                 entries_.begin() + static_cast<std::ptrdiff_t>(last));
  ++generation_;
}

// ---- Lookups -----------------------------------------------------------------------------

std::size_t Index::lower_bound(const std::string& path) const {
  return static_cast<std::size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), path, path_less) - entries_.begin());
}

void Index::prefix_range(const std::string& prefix, std::size_t* first, std::size_t* last) const {
  auto below = [&](const Node* n, const std::string& p) {
    return n->path.compare(0, p.size(), p) < 0;
  };
  auto above = [&](const std::string& p, const Node* n) {
    return n->path.compare(0, p.size(), p) > 0;
  };
  *first = static_cast<std::size_t>(
      std::lower_bound(entries_.begin(), entries_.end(), prefix, below) - entries_.begin());
  *last = static_cast<std::size_t>(
      std::upper_bound(entries_.begin() + static_cast<std::ptrdiff_t>(*first), entries_.end(),
                       prefix, above) -
      entries_.begin());
}

void DesignWatch::note_changed(const NoteImage* before, const NoteImage* after) {
  if ((before && before->id == view_id_) || (after && after->id == view_id_)) {
    if (auto index = index_.lock()) index->dirty.store(true);
    if (!after) retired_ = true;
  }
}

}  // namespace view
}  // namespace qx
