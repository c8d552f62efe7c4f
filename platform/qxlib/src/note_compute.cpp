// QxNoteComputeWithForm: a form's field logic (computed values, defaults, validations) run
// over an open note. The form's field records are read first, every formula loaded, so a
// damaged form fails before anything is evaluated; the logic then runs on a copy of the note
// and the copy replaces the note's items only when every field passed, so a failure leaves
// the note as it was. Failed validations are reported to the caller's callback after the
// note's lock is let go, because the callback may well call back into the library.
#include "qx_formula_internal.h"
#include "qx_image_source.h"
#include "qx_store_internal.h"

#include <algorithm>
#include <functional>
#include <set>

namespace qx {
namespace {

// Rich-text record kinds of a form body.
constexpr uint16_t kKindField = 0xFF8A;
constexpr uint16_t kKindFieldOld = 0xFF84;
constexpr uint16_t kKindSubform = 0xFF7E;
constexpr uint16_t kKindSubformArmed = 0xFFAD;
constexpr uint16_t kKindArming = 0xDD;

// Field records: the fixed part, the offsets of the lengths of its variable parts (default,
// input translation, validation, name, description, keyword list) and the flags used here.
constexpr std::size_t kFieldFixed = 36;
constexpr std::size_t kFieldFlagsAt = 4, kFieldTypeAt = 6;
constexpr std::size_t kPartLengthsAt[] = {0x16, 0x18, 0x1C, 0x1E, 0x20, 0x22};
enum Part { kDefault, kTranslation, kValidation, kName, kDescription, kKeywords, kParts };
constexpr uint16_t kFlagDisplayOnly = 0x0008;
constexpr uint16_t kFlagComputed = 0x0100;
constexpr uint16_t kFlagShared = 0x0800;
constexpr uint16_t kFlagSharedIgnored = 0x0020;  // in a shared field's own body

// Subform references: the fixed part, the insert action and the bit that keeps it out.
constexpr std::size_t kSubformFixed = 12;
constexpr uint16_t kSubformInsert = 14;
constexpr uint8_t kSubformExcluded = 0x10;
constexpr int kMaxSubformDepth = 16;

constexpr const char kBodyItem[] = "$Body";
constexpr const char kFormItem[] = "Form";
constexpr const char kFailurePrefix[] = "Validation failed for field ";

// One field's logic, formulas loaded.
struct Field {
  std::string name;  // platform characters: the item name
  uint16_t flags = 0;
  uint16_t type = 0;
  std::shared_ptr<const formula::Program> value;  // the default or computed formula
  std::shared_ptr<const formula::Program> validation;
};

bool computed(const Field& f) {
  return (f.flags & kFlagComputed) && !(f.flags & kFlagDisplayOnly);
}

bool list_type(uint16_t type) {
  return type == QX_TYPE_NUMBER_LIST || type == QX_TYPE_TIME_LIST || type == QX_TYPE_TEXT_LIST;
}

// A formula slot: none when empty; otherwise exactly one whole compiled formula.
QXSTATUS load_slot(const std::string& bytes, bool wanted,
                   std::shared_ptr<const formula::Program>* out) {
  out->reset();
  if (bytes.empty()) return QX_NOERROR;
  formula::BlockView view;
  if (formula::read_block(bytes.data(), bytes.size(), &view) != QX_NOERROR ||
      view.size != bytes.size())
    return QXERR_FORMULA_INVALID;
  if (!wanted) return QX_NOERROR;
  std::shared_ptr<const formula::Program> program;
  if (QXSTATUS st = formula::load(view, &program)) return st;
  if (program->root != formula::kNoNode) *out = std::move(program);
  return QX_NOERROR;
}

QXSTATUS read_field(const unsigned char* rec, uint32_t length, Field* f) {
  if (length < kFieldFixed) return QXERR_FORM_DAMAGED;
  f->flags = get_u16(rec + kFieldFlagsAt);
  f->type = get_u16(rec + kFieldTypeAt);
  ByteReader r(rec + kFieldFixed, length - kFieldFixed);
  std::string parts[kParts];
  for (int i = 0; i < kParts; ++i) parts[i] = r.bytes(get_u16(rec + kPartLengthsAt[i]));
  if (r.failed() || parts[kName].empty()) return QXERR_FORM_DAMAGED;
  f->name = parts[kName];
  std::shared_ptr<const formula::Program> unused;
  if (QXSTATUS st = load_slot(parts[kDefault], true, &f->value)) return st;
  if (QXSTATUS st = load_slot(parts[kTranslation], false, &unused)) return st;
  return load_slot(parts[kValidation], true, &f->validation);
}

// A live design note of the class and name, looked up as QxDbFindDesignNote looks it up in
// the database `via` leads to.
QXSTATUS find_design(const std::shared_ptr<DbHandle>& via, const std::string& name,
                     uint16_t note_class, std::shared_ptr<const NoteImage>* out) {
  out->reset();
  std::lock_guard<std::mutex> lock(via->db->mutex);
  uint32_t id = 0;
  if (QXSTATUS st = find_design_note(*via->db, name, note_class, &id)) return st;
  auto it = via->db->find_note(id);
  if (it == via->db->content.notes.end()) return QXERR_DESIGN_NOT_FOUND;
  *out = it->second;
  return QX_NOERROR;
}

using RecordFn = std::function<QXSTATUS(const unsigned char*, uint16_t, uint32_t)>;

struct Walk {
  const RecordFn* on_record;
  QXSTATUS failure = QX_NOERROR;
};

QXSTATUS walk_record(const void* record, uint16_t kind, uint32_t length, void* context) {
  auto* w = static_cast<Walk*>(context);
  w->failure = (*w->on_record)(static_cast<const unsigned char*>(record), kind, length);
  return w->failure ? 1 : QX_NOERROR;
}

// Every record of every $Body item of a design note, in order.
QXSTATUS walk_bodies(const NoteImage& note, const RecordFn& on_record) {
  for (const Item& it : note.items) {
    if (!store_iequal(it.name, kBodyItem)) continue;
    if (it.type != QX_TYPE_RICH_TEXT) return QXERR_FORM_DAMAGED;
    Walk w{&on_record};
    QXSTATUS st = QxRichTextEnum(it.data.data(), static_cast<uint32_t>(it.data.size()),
                                 walk_record, &w);
    if (st != QX_NOERROR) return w.failure ? w.failure : QXERR_FORM_DAMAGED;
  }
  return QX_NOERROR;
}

// A design note looked up while a form was read (a subform, a shared field's definition)
// and the stored image it led to (none: not found).
struct DesignLookup {
  std::string name;
  uint16_t note_class = 0;
  std::weak_ptr<const NoteImage> found;
  const NoteImage* found_at = nullptr;
};

// What a form computes: its fields, subforms and shared fields followed. It follows from the
// form's image and from what its lookups found, nothing else.
struct FormLogic {
  std::vector<Field> fields;
  std::vector<DesignLookup> lookups;
  bool any_formula = false;
};

// The fields of a form, subforms and shared fields followed.
class FormReader {
 public:
  explicit FormReader(std::shared_ptr<DbHandle> via) : via_(std::move(via)) {}

  QXSTATUS read(const NoteImage& form) {
    forms_.insert(form.id);
    return walk_bodies(form, [this](const unsigned char* p, uint16_t kind, uint32_t length) {
      return record(p, kind, length);
    });
  }

  FormLogic logic;

 private:
  // find_design, remembered.
  QXSTATUS look_up(const std::string& name, uint16_t note_class,
                   std::shared_ptr<const NoteImage>* out) {
    QXSTATUS st = find_design(via_, name, note_class, out);
    if (st != QX_NOERROR && st != QXERR_DESIGN_NOT_FOUND) return st;
    DesignLookup l;
    l.name = name;
    l.note_class = note_class;
    l.found = *out;
    l.found_at = out->get();
    logic.lookups.push_back(std::move(l));
    return st;
  }

  QXSTATUS record(const unsigned char* p, uint16_t kind, uint32_t length) {
    if (kind == kKindArming) {
      if (length >= 6 && get_u16(p + 4) == kKindSubformArmed) armed_ = true;
      return QX_NOERROR;
    }
    if (kind == kKindSubform || (kind == kKindSubformArmed && armed_)) {
      armed_ = false;
      return subform(p, length);
    }
    if (kind != kKindField && kind != kKindFieldOld) return QX_NOERROR;
    Field f;
    if (QXSTATUS st = read_field(p, length, &f)) return st;
    if (f.flags & kFlagShared) {
      bool found = false;
      if (QXSTATUS st = shared_definition(&f, &found)) return st;
      if (!found) return QX_NOERROR;
    }
    logic.any_formula = logic.any_formula || f.value || f.validation;
    logic.fields.push_back(std::move(f));
    return QX_NOERROR;
  }

  QXSTATUS subform(const unsigned char* p, uint32_t length) {
    if (length < kSubformFixed) return QXERR_FORM_DAMAGED;
    ByteReader r(p + kSubformFixed, length - kSubformFixed);
    std::string name = r.bytes(get_u16(p + 10));
    if (r.failed()) return QXERR_FORM_DAMAGED;
    if (get_u16(p + 4) != kSubformInsert || (p[6] & kSubformExcluded) || name.empty() ||
        depth_ >= kMaxSubformDepth)
      return QX_NOERROR;
    std::shared_ptr<const NoteImage> sub;
    QXSTATUS st = look_up(name, QX_NOTE_CLASS_FORM, &sub);
    if (st == QXERR_DESIGN_NOT_FOUND) return QX_NOERROR;
    if (st != QX_NOERROR) return st;
    if (!forms_.insert(sub->id).second) return QX_NOERROR;
    ++depth_;
    bool armed = armed_;
    armed_ = false;
    st = read(*sub);
    armed_ = armed;
    --depth_;
    return st;
  }

  // The definition of a shared field replaces the reference's own record.
  QXSTATUS shared_definition(Field* f, bool* found) {
    std::shared_ptr<const NoteImage> note;
    QXSTATUS st = look_up(f->name, QX_NOTE_CLASS_SHARED_FIELD, &note);
    if (st == QXERR_DESIGN_NOT_FOUND) return QX_NOERROR;
    if (st != QX_NOERROR) return st;
    return walk_bodies(*note, [&](const unsigned char* p, uint16_t kind, uint32_t length) {
      if (*found || (kind != kKindField && kind != kKindFieldOld)) return QXSTATUS{QX_NOERROR};
      Field d;
      if (QXSTATUS s = read_field(p, length, &d)) return s;
      if ((d.flags & kFlagSharedIgnored) || !store_iequal(d.name, f->name))
        return QXSTATUS{QX_NOERROR};
      d.flags = static_cast<uint16_t>(d.flags & ~kFlagShared);
      *f = std::move(d);
      *found = true;
      return QXSTATUS{QX_NOERROR};
    });
  }

  std::shared_ptr<DbHandle> via_;
  std::set<uint32_t> forms_;
  int depth_ = 0;
  bool armed_ = false;
};

// ---- The logic on a copy of the note ---------------------------------------------------

QXSTATUS evaluate_on(const formula::Program& program, const NoteImage& note,
                     formula::Value* out) {
  formula::ImageSource source(note);  // a fresh one each time: the note changes in between
  formula::State state;
  return formula::evaluate(program, &source, &state, out);
}

bool has_item(const NoteImage& note, const std::string& name) {
  return find_item(note, name) != nullptr;
}

// Replaces the items of the name by the value (none: removes them). A new item has serial 0
// until the copy is installed. *changed is set when the items are not already just that.
QXSTATUS store_value(NoteImage* note, const Field& f, const formula::Value& v, bool* changed) {
  auto& items = note->items;
  std::size_t first = items.size(), count = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!store_iequal(items[i].name, f.name)) continue;
    if (count++ == 0) first = i;
  }
  if (v.none()) {
    if (count == 0) return QX_NOERROR;
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Item& it) { return store_iequal(it.name, f.name); }),
                items.end());
    *changed = true;
    return QX_NOERROR;
  }
  Item fresh;
  fresh.name = f.name;
  QXSTATUS st = formula::encode_item(v, list_type(f.type), &fresh.type, &fresh.data);
  if (st != QX_NOERROR) return st;
  if (!item_name_ok(fresh.name))
    return fresh.name.size() > QX_ITEM_NAME_MAX ? QXERR_ITEM_TOO_LARGE : QXERR_INVALID_ARG;
  if (count == 1 && items[first].type == fresh.type && items[first].data == fresh.data)
    return QX_NOERROR;
  if (count == 0 && items.size() >= QX_NOTE_ITEMS_MAX) return QXERR_ITEM_TOO_LARGE;
  std::vector<Item> kept;
  kept.reserve(items.size() + 1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i == first) {
      fresh.flags = items[i].flags;
      kept.push_back(std::move(fresh));
    }
    if (!store_iequal(items[i].name, f.name)) kept.push_back(std::move(items[i]));
  }
  if (first == items.size()) kept.push_back(std::move(fresh));
  items = std::move(kept);
  *changed = true;
  return QX_NOERROR;
}

struct Failure {
  std::string field;
  std::string text;
};

std::string failure_text(const formula::Value& v, const std::string& field) {
  if (v.kind == formula::Kind::Text && !v.texts[0].empty())
    return v.texts[0].substr(0, QX_ITEM_VALUE_MAX);
  return kFailurePrefix + field;
}

QXSTATUS run_logic(const std::vector<Field>& fields, NoteImage* note, bool* changed,
                   std::vector<Failure>* failures) {
  for (const Field& f : fields) {
    if (!f.value || ((f.flags & kFlagComputed) && !computed(f))) continue;
    // Defaults belong to a new note: on a saved one a missing item was removed on purpose
    // (an update that set the value to nothing) and must stay missing.
    if (!computed(f) && (note->id != 0 || has_item(*note, f.name))) continue;
    formula::Value v;
    if (QXSTATUS st = evaluate_on(*f.value, *note, &v)) return st;
    if (!computed(f) && v.none()) continue;
    if (QXSTATUS st = store_value(note, f, v, changed)) return st;
  }
  for (const Field& f : fields) {
    if (!f.validation) continue;
    formula::Value v;
    if (QXSTATUS st = evaluate_on(*f.validation, *note, &v)) return st;
    if (!formula::is_true(v)) failures->push_back(Failure{f.name, failure_text(v, f.name)});
  }
  return QX_NOERROR;
}

// Puts the copy in the note's place: items the logic kept keep their serials (and value
// blocks), new ones get serials, and the blocks of items that went are retired. The copy's
// serials are the note's (see copy_for_logic).
void install_items(NoteHandle* n, std::shared_ptr<NoteImage> copy) {
  std::vector<uint32_t> kept;
  for (Item& it : copy->items) {
    if (it.serial == 0)
      it.serial = n->next_serial++;
    else
      kept.push_back(it.serial);
  }
  std::sort(kept.begin(), kept.end());
  for (std::size_t i = 0; i < n->image->items.size(); ++i) {
    uint32_t serial = n->serial_at(i);
    if (!std::binary_search(kept.begin(), kept.end(), serial)) n->retire_block(serial);
  }
  n->own = std::move(copy);
  n->image = n->own;
  n->positional = false;
}

// A copy of the note for the logic to change, each item carrying its serial in the note.
std::shared_ptr<NoteImage> copy_for_logic(const NoteHandle& n) {
  auto copy = std::make_shared<NoteImage>(*n.image);
  for (std::size_t i = 0; i < copy->items.size(); ++i) copy->items[i].serial = n.serial_at(i);
  return copy;
}

// ---- What forms compute, kept ----------------------------------------------------------
// A form is read again for every note computed with it (one per row a statement writes),
// and reading it means walking its body and compiling each of its formulas. What the read
// gives follows from the form's stored image (which never changes) and from the design
// notes its lookups found, so it is kept by the image (held weakly: a form saved or deleted
// since is simply not found again) and used while every lookup still finds the same image.
// A form changed in a handle and not saved is no stored image, and is read every time.

class FormCache {
 public:
  std::shared_ptr<const FormLogic> find(const NoteImage* form) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_)
      if (e.form_at == form && !e.form.expired()) return e.logic;
    return nullptr;
  }

  void keep(const std::shared_ptr<const NoteImage>& form, std::shared_ptr<const FormLogic> logic) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* slot = nullptr;
    for (Entry& e : entries_)
      if (e.form_at == form.get() || e.form.expired()) {
        slot = &e;
        break;
      }
    if (!slot) {
      if (entries_.size() < kEntries) {
        entries_.emplace_back();
        slot = &entries_.back();
      } else {
        slot = &entries_[next_++ % kEntries];
      }
    }
    slot->form = form;
    slot->form_at = form.get();
    slot->logic = std::move(logic);
  }

 private:
  static constexpr std::size_t kEntries = 16;
  struct Entry {
    std::weak_ptr<const NoteImage> form;
    const NoteImage* form_at = nullptr;
    std::shared_ptr<const FormLogic> logic;
  };
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// Never destroyed: a note may be computed from another module's static destructor.
FormCache& form_cache() {
  static FormCache* instance = new FormCache;
  return *instance;
}

// True when every lookup of the read finds what it found then, in the database `via` leads
// to (the one the read looked in).
bool lookups_hold(const FormLogic& logic, const std::shared_ptr<DbHandle>& via) {
  if (logic.lookups.empty()) return true;
  const Database& d = *via->db;
  std::lock_guard<std::mutex> lock(via->db->mutex);
  for (const DesignLookup& l : logic.lookups) {
    const NoteImage* now = nullptr;
    uint32_t id = 0;
    QXSTATUS st = find_design_note(d, l.name, l.note_class, &id);
    if (st == QX_NOERROR) {
      auto it = d.find_note(id);
      if (it != d.content.notes.end()) now = it->second.get();
    } else if (st != QXERR_DESIGN_NOT_FOUND) {
      return false;
    }
    if (now != l.found_at || (now && l.found.expired())) return false;
  }
  return true;
}

// What the form computes; shared says the image is a stored one, which may be kept.
QXSTATUS form_logic(const std::shared_ptr<const NoteImage>& form, bool shared,
                    const std::shared_ptr<DbHandle>& via, std::shared_ptr<const FormLogic>* out) {
  if (shared) {
    std::shared_ptr<const FormLogic> kept = form_cache().find(form.get());
    if (kept && lookups_hold(*kept, via)) {
      *out = std::move(kept);
      return QX_NOERROR;
    }
  }
  FormReader reader(via);
  if (QXSTATUS st = reader.read(*form)) return st;
  auto logic = std::make_shared<const FormLogic>(std::move(reader.logic));
  if (shared) form_cache().keep(form, logic);
  *out = std::move(logic);
  return QX_NOERROR;
}

std::string form_name(const NoteImage& note) {
  const Item* it = find_item(note, kFormItem);
  if (!it) return std::string();
  if (it->type == QX_TYPE_TEXT) return it->data;
  std::vector<std::string> entries;
  if (it->type == QX_TYPE_TEXT_LIST && textlist_parse(it->data, &entries) && !entries.empty())
    return entries[0];
  return std::string();
}

QXSTATUS compute_with_form(QXHANDLE note, QXHANDLE form_note, QXCOMPUTEPROC callback,
                           void* context) {
  auto n = note_handle(note);
  if (!n) return QXERR_INVALID_HANDLE;
  std::shared_ptr<const NoteImage> form;
  std::shared_ptr<DbHandle> form_via;
  bool shared = true;  // form is a stored image
  if (form_note) {
    auto f = note_handle(form_note);
    if (!f) return QXERR_INVALID_HANDLE;
    std::lock_guard<QuickMutex> lock(f->mutex);
    if (!(f->image->note_class & QX_NOTE_CLASS_FORM)) return QXERR_INVALID_ARG;
    // An image the handle changes in place is read from a copy, as it is now.
    shared = !f->own;
    form = shared ? f->image : std::make_shared<const NoteImage>(*f->image);
    form_via = f->via;
  } else {
    std::string name;
    {
      std::lock_guard<QuickMutex> lock(n->mutex);
      name = form_name(*n->image);
    }
    if (name.empty()) return QX_NOERROR;
    QXSTATUS st = find_design(n->via, name, QX_NOTE_CLASS_FORM, &form);
    if (st == QXERR_DESIGN_NOT_FOUND) return QX_NOERROR;
    if (st != QX_NOERROR) return st;
    form_via = n->via;
  }
  std::shared_ptr<const FormLogic> logic;
  if (QXSTATUS st = form_logic(form, shared, form_via, &logic)) return st;
  if (!logic->any_formula) return QX_NOERROR;  // nothing to compute, nothing to validate

  std::vector<Failure> failures;
  {
    std::lock_guard<QuickMutex> lock(n->mutex);
    std::shared_ptr<NoteImage> copy = copy_for_logic(*n);
    bool changed = false;
    if (QXSTATUS st = run_logic(logic->fields, copy.get(), &changed, &failures)) return st;
    if (failures.empty() && changed) install_items(n.get(), std::move(copy));
  }
  for (const Failure& f : failures) {
    if (!callback) break;
    std::string text = f.text + '\0';
    QXHANDLE block = 0;
    if (mem_alloc_copy(text.data(), static_cast<uint32_t>(text.size()), 0, &block)) break;
    uint16_t answer = callback(context, note, f.field.c_str(), block,
                               static_cast<uint16_t>(f.text.size()));
    if (answer != QX_COMPUTE_CONTINUE) break;
  }
  return failures.empty() ? QX_NOERROR : QXERR_NOTE_VALIDATION;
}

}  // namespace
}  // namespace qx

extern "C" QXAPI QXSTATUS QxNoteComputeWithForm(QXHANDLE note, QXHANDLE formNote,
                                                uint16_t flags, QXCOMPUTEPROC callback,
                                                void* context) {
  return qx::guard_status([&]() -> QXSTATUS {
    if (flags != 0) return QXERR_INVALID_ARG;
    return qx::compute_with_form(note, formNote, callback, context);
  });
}
