// Full-text search (qx_fulltext.h): the word index of a database's documents, kept up to date
// by every saved change, and the evaluation of a parsed query against it.
//
// Each node of a query yields two sets of documents: those it may select (never missing one
// that the query's exact meaning selects) and those it surely selects. A word match knows
// only the first; equality decides the second. Negation swaps them, so a negated word match
// excludes only what is surely excluded and the answer stays a superset.
#include "qx_fulltext_internal.h"
#include "qx_image_source.h"

#include <algorithm>
#include <iterator>

namespace qx {
namespace fulltext {
namespace {

constexpr HandleKind kHandleFtSearch = static_cast<HandleKind>(0x5F);
const char kDerivedKey[] = "fulltext";

// ---- Sets of note ids: ascending, without repeats ----------------------------------------

using Ids = std::vector<uint32_t>;

void ids_insert(Ids* ids, uint32_t id) {
  if (ids->empty() || ids->back() < id) {
    ids->push_back(id);  // documents are mostly indexed in id order
    return;
  }
  auto at = std::lower_bound(ids->begin(), ids->end(), id);
  if (at == ids->end() || *at != id) ids->insert(at, id);
}

void ids_erase(Ids* ids, uint32_t id) {
  auto at = std::lower_bound(ids->begin(), ids->end(), id);
  if (at != ids->end() && *at == id) ids->erase(at);
}

Ids ids_and(const Ids& a, const Ids& b) {
  Ids out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Ids ids_or(const Ids& a, const Ids& b) {
  Ids out;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

Ids ids_minus(const Ids& a, const Ids& b) {
  Ids out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

void ids_normalize(Ids* ids) {
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

// ---- The index ---------------------------------------------------------------------------

struct FieldIndex {
  std::map<std::string, Ids> words;  // folded word -> documents whose item holds it
  Ids present;                       // documents with an item of this name
  Ids typed;                         // ... whose value is numbers or times
};

// What one document gives the index for one item name.
struct Contribution {
  std::string field;  // the item name in ASCII lower case
  std::vector<std::string> words;  // sorted, unique
  bool typed = false;
};

bool is_document(const NoteImage* n) { return n && n->note_class == QX_NOTE_CLASS_DOCUMENT; }

std::string field_key(std::string_view name) { return store_lower(name); }

std::vector<Contribution> contributions(const NoteImage& note) {
  formula::ImageSource source(note);
  std::map<std::string, std::string> names;  // key -> the name as the note spells it
  for (const Item& it : note.items) names.emplace(field_key(it.name), it.name);
  std::vector<Contribution> out;
  for (const auto& n : names) {
    Contribution c;
    c.field = n.first;
    formula::Value v = source.item(n.second);
    if (v.kind == formula::Kind::Text) {
      for (const std::string& t : v.texts) text_words(t, &c.words);
      std::sort(c.words.begin(), c.words.end());
      c.words.erase(std::unique(c.words.begin(), c.words.end()), c.words.end());
    } else {
      c.typed = v.kind != formula::Kind::None;
    }
    out.push_back(std::move(c));
  }
  return out;
}

class Index : public NoteObserver {
 public:
  void note_changed(const NoteImage* before, const NoteImage* after) override {
    if (stale_) return;
    try {
      bool was = is_document(before), is = is_document(after);
      if (was && is && before->id == after->id) {
        update(*before, *after);
      } else {
        if (was) remove(*before);
        if (is) add(*after);
      }
    } catch (...) {
      // The change is saved whatever happens here; an index that missed it is rebuilt.
      stale_ = true;
    }
  }

  void add(const NoteImage& note) {
    for (const Contribution& c : contributions(note)) add_field(c, note.id);
    ids_insert(&documents_, note.id);
  }

  void remove(const NoteImage& note) {
    for (const Contribution& c : contributions(note)) remove_field(c, note.id);
    ids_erase(&documents_, note.id);
  }

  // The state remove(before) then add(after) would leave, touching only the item names and
  // words that differ. Both contribution lists are sorted by field.
  void update(const NoteImage& before, const NoteImage& after) {
    const std::vector<Contribution> was = contributions(before);
    const std::vector<Contribution> is = contributions(after);
    const uint32_t id = after.id;
    auto o = was.begin();
    auto n = is.begin();
    while (o != was.end() || n != is.end()) {
      if (n == is.end() || (o != was.end() && o->field < n->field)) {
        remove_field(*o++, id);
      } else if (o == was.end() || n->field < o->field) {
        add_field(*n++, id);
      } else {
        change_field(*o++, *n++, id);
      }
    }
  }

  bool stale() const { return stale_; }
  const Ids& documents() const { return documents_; }
  std::size_t word_count() const { return word_count_; }
  const FieldIndex* field(const std::string& name) const {
    auto f = fields_.find(field_key(name));
    return f == fields_.end() ? nullptr : &f->second;
  }

 private:
  void add_word(FieldIndex* f, const std::string& w, uint32_t id) {
    auto ins = f->words.emplace(w, Ids());
    if (ins.second) ++word_count_;
    ids_insert(&ins.first->second, id);
  }

  void remove_word(FieldIndex* f, const std::string& w, uint32_t id) {
    auto e = f->words.find(w);
    if (e == f->words.end()) return;
    ids_erase(&e->second, id);
    if (e->second.empty()) {
      f->words.erase(e);
      --word_count_;
    }
  }

  void add_field(const Contribution& c, uint32_t id) {
    FieldIndex& f = fields_[c.field];
    ids_insert(&f.present, id);
    if (c.typed) ids_insert(&f.typed, id);
    for (const std::string& w : c.words) add_word(&f, w, id);
  }

  void remove_field(const Contribution& c, uint32_t id) {
    auto f = fields_.find(c.field);
    if (f == fields_.end()) return;
    ids_erase(&f->second.present, id);
    ids_erase(&f->second.typed, id);
    for (const std::string& w : c.words) remove_word(&f->second, w, id);
    if (f->second.present.empty()) fields_.erase(f);
  }

  // An item name the document had and still has: only its typed flag and words can change.
  void change_field(const Contribution& was, const Contribution& is, uint32_t id) {
    FieldIndex& f = fields_[is.field];
    ids_insert(&f.present, id);
    if (was.typed != is.typed) {
      if (is.typed) {
        ids_insert(&f.typed, id);
      } else {
        ids_erase(&f.typed, id);
      }
    }
    std::vector<std::string> gone, added;
    std::set_difference(was.words.begin(), was.words.end(), is.words.begin(), is.words.end(),
                        std::back_inserter(gone));
    std::set_difference(is.words.begin(), is.words.end(), was.words.begin(), was.words.end(),
                        std::back_inserter(added));
    for (const std::string& w : gone) remove_word(&f, w, id);
    for (const std::string& w : added) add_word(&f, w, id);
  }

  std::map<std::string, FieldIndex> fields_;
  Ids documents_;
  std::size_t word_count_ = 0;
  bool stale_ = false;
};

// The database's index, built when it is missing. Caller holds d.mutex.
QXSTATUS index_of(Database& d, Index** out) {
  if (!(d.content.props.options & QX_DBOPTION_FULL_TEXT)) {
    d.derived.erase(kDerivedKey);
    return QXERR_FT_NO_INDEX;
  }
  auto it = d.derived.find(kDerivedKey);
  if (it != d.derived.end()) {
    auto* index = static_cast<Index*>(it->second.get());
    if (!index->stale()) {
      *out = index;
      return QX_NOERROR;
    }
    d.derived.erase(it);
  }
  auto index = std::make_shared<Index>();
  for (const auto& e : d.content.notes)
    if (is_document(e.second.get())) index->add(*e.second);
  *out = index.get();
  d.derived[kDerivedKey] = std::move(index);
  return QX_NOERROR;
}

// ---- Evaluation --------------------------------------------------------------------------

// The formula  item op value  of a comparison, for the exact answers.
formula::Program comparison_program(const Query& q, const QXINTL& intl) {
  using formula::Node;
  using formula::NodeKind;
  formula::Program p;
  p.intl = intl;
  auto leaf = [&](NodeKind kind, uint32_t literal) {
    Node n{};
    n.kind = kind;
    n.literal = literal;
    p.nodes.push_back(n);
    return static_cast<uint32_t>(p.nodes.size() - 1);
  };
  p.texts.push_back(q.item);
  uint32_t item = leaf(NodeKind::Item, 0);
  uint32_t value = 0;
  switch (q.value.kind) {
    case formula::Kind::Number:
      p.numbers.push_back(q.value.numbers[0]);
      value = leaf(NodeKind::Number, 0);
      break;
    case formula::Kind::Time:
      p.times.push_back(q.value.times[0]);
      value = leaf(NodeKind::Time, 0);
      break;
    default: {
      std::vector<uint32_t> kids;
      for (const std::string& t : q.value.texts) {
        p.texts.push_back(t);
        kids.push_back(leaf(NodeKind::Text, static_cast<uint32_t>(p.texts.size() - 1)));
      }
      value = kids[0];
      if (kids.size() > 1) {
        Node list{};
        list.kind = NodeKind::List;
        list.kids = kids;
        p.nodes.push_back(list);
        value = static_cast<uint32_t>(p.nodes.size() - 1);
      }
    }
  }
  Node compare{};
  compare.kind = NodeKind::Compare;
  compare.kids = {item, value};
  compare.ops = {q.op};
  p.nodes.push_back(compare);
  p.root = static_cast<uint32_t>(p.nodes.size() - 1);
  return p;
}

class Evaluator {
 public:
  Evaluator(const Index& index, const Database& d, const QXINTL& intl)
      : index_(index), d_(d), intl_(intl) {}

  // sure: the documents q surely selects; otherwise those it may select.
  Ids eval(const Query& q, bool sure) {
    switch (q.kind) {
      case Query::Kind::And: {
        Ids acc = eval(*q.kids[0], sure);
        for (std::size_t i = 1; i < q.kids.size() && !acc.empty(); ++i)
          acc = ids_and(acc, eval(*q.kids[i], sure));
        return acc;
      }
      case Query::Kind::Or: {
        Ids acc = eval(*q.kids[0], sure);
        for (std::size_t i = 1; i < q.kids.size(); ++i) acc = ids_or(acc, eval(*q.kids[i], sure));
        return acc;
      }
      case Query::Kind::Not:
        return ids_minus(index_.documents(), eval(*q.kids[0], !sure));
      case Query::Kind::Compare:
        break;
    }
    const FieldIndex* f = index_.field(q.item);
    formula::Program program = comparison_program(q, intl_);
    if (q.value.kind == formula::Kind::Text && q.op == formula::BinOp::Eq) {
      Ids maybe = ids_or(word_match(f, q.value.texts), f ? exact(program, f->typed) : Ids());
      if (!sure) return maybe;
      for (const std::string& t : q.value.texts)
        if (t.find_first_of("\\*?") != std::string::npos) return Ids();  // may be a pattern
      return exact(program, maybe);
    }
    Ids found = f ? exact(program, f->present) : Ids();
    // Without the item there is no value, which only != selects.
    if (q.op == formula::BinOp::Ne)
      found = ids_or(found, f ? ids_minus(index_.documents(), f->present) : index_.documents());
    return found;
  }

 private:
  // The documents whose item has a word for every piece of the texts.
  Ids word_match(const FieldIndex* f, const std::vector<std::string>& texts) {
    if (!f) return Ids();
    std::vector<Piece> pieces;
    for (const std::string& t : texts) text_pieces(t, &pieces);
    if (pieces.empty()) return f->present;
    Ids acc;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      Ids m = documents_with(*f, pieces[i]);
      acc = i == 0 ? std::move(m) : ids_and(acc, m);
      if (acc.empty()) break;
    }
    return acc;
  }

  // Whole words are looked up and beginnings found in order; ends and insides take a pass
  // over the item's words.
  static Ids documents_with(const FieldIndex& f, const Piece& p) {
    Ids out;
    auto take = [&](const Ids& ids) { out.insert(out.end(), ids.begin(), ids.end()); };
    switch (p.kind) {
      case PieceKind::Whole: {
        auto e = f.words.find(p.word);
        return e == f.words.end() ? Ids() : e->second;
      }
      case PieceKind::Prefix:
        for (auto e = f.words.lower_bound(p.word);
             e != f.words.end() && e->first.compare(0, p.word.size(), p.word) == 0; ++e)
          take(e->second);
        break;
      case PieceKind::Suffix:
        for (const auto& e : f.words)
          if (e.first.size() >= p.word.size() &&
              e.first.compare(e.first.size() - p.word.size(), p.word.size(), p.word) == 0)
            take(e.second);
        break;
      case PieceKind::Inside:
        for (const auto& e : f.words)
          if (e.first.find(p.word) != std::string::npos) take(e.second);
        break;
    }
    ids_normalize(&out);
    return out;
  }

  // The documents among ids for which the comparison's formula is true; one that cannot be
  // evaluated is not selected, as in a formula search.
  Ids exact(const formula::Program& program, const Ids& ids) {
    Ids out;
    for (uint32_t id : ids) {
      auto n = d_.find_note(id);
      if (n == d_.content.notes.end()) continue;
      formula::ImageSource source(*n->second);
      formula::Value v;
      if (formula::evaluate(program, &source, &state_, &v) == QX_NOERROR && formula::is_true(v))
        out.push_back(id);
    }
    return out;
  }

  const Index& index_;
  const Database& d_;
  const QXINTL& intl_;
  formula::State state_;
};

struct SearchHandle : public HandleObject {};

template <class F>
QXSTATUS with_index(QXHANDLE db, F&& body) {
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  std::lock_guard<std::mutex> lock(h->db->mutex);
  if (!access_may_read(*h)) return QXERR_NOT_AUTHORIZED;
  Index* index = nullptr;
  if (QXSTATUS s = index_of(*h->db, &index)) return s;
  return body(*h->db, *index);
}

QXSTATUS search(QXHANDLE db, QXHANDLE search, const char* query, uint32_t* hit_count,
                QXHANDLE* results) {
  if (!handle_lookup(search, kHandleFtSearch)) return QXERR_INVALID_HANDLE;
  std::size_t length = 0;
  while (length <= QX_FT_QUERY_MAX && query[length]) ++length;
  Ids found;
  QXSTATUS st = with_index(db, [&](Database& d, Index& index) -> QXSTATUS {
    QXINTL intl{};
    QxGetIntlSettings(&intl);
    std::unique_ptr<Query> q;
    if (QXSTATUS s = parse_query(std::string_view(query, length), intl, &q)) return s;
    found = Evaluator(index, d, intl).eval(*q, false);
    return QX_NOERROR;
  });
  if (st) return st;
  if (found.empty()) return QXERR_FT_NO_MATCH;
  std::string block;
  put_u32(&block, static_cast<uint32_t>(found.size()));
  put_u32(&block, 0);
  for (uint32_t id : found) put_u32(&block, id);
  if (QXSTATUS s = mem_alloc_copy(block.data(), static_cast<uint32_t>(block.size()), 0, results))
    return s;
  if (hit_count) *hit_count = static_cast<uint32_t>(found.size());
  return QX_NOERROR;
}

}  // namespace
}  // namespace fulltext
}  // namespace qx

using namespace qx;

extern "C" QXAPI QXSTATUS QxFtGetIndexInfo(QXHANDLE db, QXFTINDEXINFO* info) {
  return guard_status([&] {
    return fulltext::with_index(db, [&](Database&, fulltext::Index& index) -> QXSTATUS {
      if (info) {
        info->documents = static_cast<uint32_t>(index.documents().size());
        info->words = static_cast<uint32_t>(index.word_count());
      }
      return QX_NOERROR;
    });
  });
}

extern "C" QXAPI QXSTATUS QxFtOpenSearch(QXHANDLE* search) {
  return guard_status([&]() -> QXSTATUS {
    if (!search) return QXERR_INVALID_ARG;
    *search = 0;
    return handle_register(fulltext::kHandleFtSearch, std::make_shared<fulltext::SearchHandle>(),
                           search);
  });
}

extern "C" QXAPI QXSTATUS QxFtCloseSearch(QXHANDLE search) {
  return guard_status([&]() -> QXSTATUS {
    return handle_release(search, fulltext::kHandleFtSearch) ? QX_NOERROR : QXERR_INVALID_HANDLE;
  });
}

extern "C" QXAPI QXSTATUS QxFtSearch(QXHANDLE db, QXHANDLE search, uint32_t reserved1,
                                     const char* query, uint32_t reserved2, uint32_t reserved3,
                                     uint32_t reserved4, uint32_t* hitCount, uint32_t reserved5,
                                     QXHANDLE* results) {
  if (hitCount) *hitCount = 0;
  if (results) *results = 0;
  return guard_status([&]() -> QXSTATUS {
    if (!query || !results || reserved1 || reserved2 || reserved3 || reserved4 || reserved5)
      return QXERR_INVALID_ARG;
    return fulltext::search(db, search, query, hitCount, results);
  });
}
