// Computations: a compiled formula made ready for evaluation, evaluated on a note (read
// through the store's interface, like any caller would) or on none, with the result handed
// back as an item value.
#include "qx_formula_internal.h"
#include "qx_image_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace qx {
namespace formula {
namespace {

// The tag a computation is registered under. Evaluating and stopping pass the same tag, so the
// three calls must agree on it.
constexpr HandleKind kHandleCompute = static_cast<HandleKind>(0x61);

template <class T>
void append_raw(std::string* s, const T& v) {
  // Copies the value's bytes in memory order, 8 for a double, which is the order finite_entries
  // copies them back in.
  s->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// Plain text of rich-text records: the text runs, with a NUL (the platform's line break)
// where a new paragraph starts.
struct RichText {
  std::string text;
  // Set when a paragraph starts after some text and cleared when the break is written, so a
  // closing paragraph adds no break of its own.
  bool pending_break = false;
  bool full = false;  // cut at the longest text a value holds, as long texts are read
  // Tells running out of memory inside the callback apart from a failure of the walk itself;
  // rich_text_plain turns it back into an exception.
  bool failed = false;
};

constexpr std::size_t kMaxText = 0xFFFF;
// A status other than QX_NOERROR ends the walk early. The caller recognises this planned stop by
// the full flag, not by the number.
constexpr QXSTATUS kStopWalk = 1;
constexpr char kLineBreak = '\0';  // the platform's line break inside texts

// Appends what still fits; false once the text is full.
bool append_capped(std::string* text, const char* data, std::size_t n) {
  // The min keeps the subtraction from wrapping round to a huge room if the text is already over
  // the limit. With 65530 bytes held, appending 10 adds 5 and returns false.
  std::size_t room = kMaxText - std::min(text->size(), kMaxText);
  text->append(data, std::min(n, room));
  return n <= room;
}

constexpr uint16_t kTextRunKind = 0xFF85;
constexpr uint16_t kParagraphKind = 0x81;
// A run record carries this many bytes before its text, so a run of 8 bytes or fewer has none and
// is passed over.
constexpr uint32_t kTextRunHeader = 8;

// Called for each record in turn, with the RichText as its context. The records paragraph, "a",
// paragraph, paragraph, "b" give a, NUL, NUL, b: the second paragraph only marks a break, the
// third writes it and marks another, and "b" writes that one before itself.
QXSTATUS collect_text(const void* record, uint16_t kind, uint32_t length, void* context) {
  auto* rt = static_cast<RichText*>(context);
  try {
    if (kind == kParagraphKind) {
      // A paragraph without text still is a line: its break is written once the next
      // paragraph starts.
      if (rt->pending_break && !append_capped(&rt->text, &kLineBreak, 1)) {
        rt->full = true;
        return kStopWalk;
      }
      // Paragraphs ahead of the first text leave this false, so the result does not begin with
      // breaks.
      rt->pending_break = !rt->text.empty();
    } else if (kind == kTextRunKind && length > kTextRunHeader) {
      // The break goes in before the run's text. If even the break does not fit, the && below
      // skips the text, and the walk ends as full.
      bool fits = !rt->pending_break || append_capped(&rt->text, &kLineBreak, 1);
      rt->pending_break = false;
      fits = fits && append_capped(&rt->text, static_cast<const char*>(record) + kTextRunHeader,
                                   length - kTextRunHeader);
      if (!fits) {
        rt->full = true;
        return kStopWalk;
      }
    }
    return QX_NOERROR;
  } catch (...) {
    // An exception must not unwind through the enumerating function, so it is recorded here and
    // raised again once the walk has returned.
    rt->failed = true;
    return QXERR_NO_MEMORY;
  }
}

// Appends the finite ones of n stored doubles and tells whether out holds anything. memcpy is used
// because p need not be aligned for a double. The caller must have made sure that n * 8 bytes are
// there.
bool finite_entries(const unsigned char* p, std::size_t n, std::vector<double>* out) {
  for (std::size_t i = 0; i < n; ++i) {
    double d;
    std::memcpy(&d, p + i * 8, 8);
    if (std::isfinite(d)) out->push_back(d);  // NaN is how a missing number is stored
  }
  return !out->empty();
}

// What a compute handle stands for. The program is const and is only read, while state carries
// over from one evaluation to the next, so the mutex must be held while state is in use.
struct Compute : HandleObject {
  std::shared_ptr<const Program> program;
  std::mutex mutex;
  State state;
};

}  // namespace

QXSTATUS rich_text_plain(const unsigned char* p, std::size_t n, std::string* text) {
  RichText rt;
  QXSTATUS st = QxRichTextEnum(p, static_cast<uint32_t>(n), collect_text, &rt);
  if (rt.failed) throw std::bad_alloc();
  // A walk stopped because the text was full counts as success with the cut text. With any other
  // failure *text is left as it was.
  if (st != QX_NOERROR && !rt.full) return st;
  *text = std::move(rt.text);
  return QX_NOERROR;
}

// Turns an item's stored bytes, without the type word, into a value. Bytes too short for their
// type, and types not listed here, give none. The kind is set only when at least one element was
// read, so code that has seen a kind may read element 0.
Value decode_item(uint16_t type, const unsigned char* p, std::size_t n) {
  Value v;
  switch (type) {
    case QX_TYPE_NUMBER:
      if (n >= 8 && finite_entries(p, 1, &v.numbers)) v.kind = Kind::Number;
      break;
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME_LIST: {
      if (n < 4) break;
      // The count word is held to what the bytes can contain: a count of 5 in 28 bytes reads (28 -
      // 4) / 8 = 3 entries. The entries start after 4 bytes, the count and one more word.
      std::size_t count = std::min<std::size_t>(get_u16(p), (n - 4) / 8);
      if (type == QX_TYPE_NUMBER_LIST) {
        if (finite_entries(p + 4, count, &v.numbers)) v.kind = Kind::Number;
        break;
      }
      for (std::size_t i = 0; i < count; ++i) {
        QXTIME t;
        std::memcpy(&t, p + 4 + i * 8, 8);
        // An invalid time is left out and the rest of the list still counts.
        if (valid_time(t)) v.times.push_back(t);
      }
      if (!v.times.empty()) v.kind = Kind::Time;
      break;
    }
    case QX_TYPE_TIME:
      if (n >= 8) {
        QXTIME t;
        std::memcpy(&t, p, 8);
        if (valid_time(t)) v = Value::time(t);
      }
      break;
    case QX_TYPE_TEXT:
      // A text item of no bytes reads as none, unlike the text list without entries below, which
      // reads as one empty text.
      if (n > 0) v = Value::text(std::string(reinterpret_cast<const char*>(p), n));
      break;
    case QX_TYPE_TEXT_LIST: {
      if (n < 2) break;
      std::size_t count = get_u16(p);
      // The whole table of lengths must lie inside the data before any of it is read; otherwise
      // the item gives none.
      if (2 + 2 * count > n) break;
      // An empty list reads as the empty text, as the engine reads it for a text column.
      v.kind = Kind::Text;
      if (count == 0) v.texts.emplace_back();
      // The texts follow one after another behind the length table: with 3 entries the first
      // starts at byte 2 + 2 * 3 = 8.
      std::size_t at = 2 + 2 * count;
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t len = get_u16(p + 2 + 2 * i);
        // A text that would run past the end stops the reading, and the ones before it are kept.
        if (at + len > n) break;
        v.texts.emplace_back(reinterpret_cast<const char*>(p + at), len);
        at += len;
      }
      // The kind was set before the loop, so it has to be taken back when not even the first text
      // could be read.
      if (v.texts.empty()) v = Value();
      break;
    }
    case QX_TYPE_PARENT_REF: {
      if (n < 2) break;
      std::size_t count = std::min<std::size_t>(get_u16(p), (n - 2) / sizeof(QXUNID));
      for (std::size_t i = 0; i < count; ++i) {
        QXUNID u;
        std::memcpy(&u, p + 2 + i * sizeof(QXUNID), sizeof u);
        // Written with the same function as the result of Fn::DocumentUniqueId, so the two can be
        // compared as texts.
        v.texts.push_back(unid_text(u));
      }
      if (!v.texts.empty()) v.kind = Kind::Text;
      break;
    }
    case QX_TYPE_RICH_TEXT: {
      std::string text;
      if (rich_text_plain(p, n, &text) == QX_NOERROR && !text.empty())
        v = Value::text(std::move(text));
      break;
    }
    default:
      break;
  }
  return v;
}

// ---- NoteSource -------------------------------------------------------------------------

// The value of the items of one name, in order: rich text may be spread over several items
// of the name and is joined; every other type is read from its first item. next(&type, &data,
// &length) yields the items' types and values without their type words (data null when
// the value cannot be read); false after the last.
template <typename Next>
Value read_items(Next next) {
  Value v;
  uint16_t type = 0;
  const unsigned char* data = nullptr;
  uint32_t length = 0;
  while (next(&type, &data, &length)) {
    Value part;
    if (data) part = decode_item(type, data, length);
    if (type != QX_TYPE_RICH_TEXT) return part;
    // A rich text item without text, or one that could not be read, adds neither text nor a line
    // break to the joined value.
    if (!part.none()) {
      if (v.none()) {
        v = std::move(part);
      } else if (!append_capped(&v.texts[0], &kLineBreak, 1) ||
                 !append_capped(&v.texts[0], part.texts[0].data(), part.texts[0].size())) {
        break;
      }
    }
  }
  return v;
}

Value CachedSource::item(std::string_view name) {
  std::string key = store_lower(name);
  auto hit = cache_.find(key);
  // The key is in lower case, so spellings that differ in case share one entry. A none result is
  // stored as well, which saves asking again for an item that is not there.
  if (hit != cache_.end()) return hit->second;
  Value v = read_item(name);
  cache_.emplace(std::move(key), v);
  return v;
}

Value NoteSource::read_item(std::string_view name) {
  auto n16 = static_cast<uint16_t>(name.size());
  QXITEM item = 0;
  QXHANDLE locked = 0;
  // Chooses the call that starts the search; later rounds go on from the item found last, which
  // QxItemInfoNext takes as its starting point.
  bool first = true;
  Value v = read_items([&](uint16_t* type, const unsigned char** data, uint32_t* length) {
    // One block at a time stays locked. The data pointer handed out earlier points into it, so it
    // is released only when the next item is asked for and the earlier one has been decoded.
    if (locked) QxMemUnlock(locked);
    locked = 0;
    QXHANDLE block = 0;
    QXSTATUS st = first ? QxItemInfo(note_, name.data(), n16, &item, type, &block, length)
                        : QxItemInfoNext(note_, item, name.data(), n16, &item, type, &block,
                                         length);
    first = false;
    if (st != QX_NOERROR) return false;
    const auto* value = static_cast<const unsigned char*>(QxMemLock(block));
    if (value) locked = block;
    // A value without room for its type word is handed on as null, which read_items takes as
    // having no content.
    if (value && *length >= 2) {  // skip the type word
      *data = value + 2;
      *length -= 2;
    } else {
      *data = nullptr;
    }
    return true;
  });
  // read_items returns as soon as it has an item that is not rich text, without another call to
  // the lambda, so the last block may still be locked here.
  if (locked) QxMemUnlock(locked);
  return v;
}

// Asks for none of the item's details. An item whose value cannot be read therefore still counts
// as present.
bool NoteSource::has_item(std::string_view name) {
  return QxItemInfo(note_, name.data(), static_cast<uint16_t>(name.size()), nullptr, nullptr,
                    nullptr, nullptr) == QX_NOERROR;
}

std::size_t NoteSource::count_items(std::string_view name) {
  auto n16 = static_cast<uint16_t>(name.size());
  QXITEM item = 0;
  std::size_t count = 0;
  QXSTATUS st = QxItemInfo(note_, name.data(), n16, &item, nullptr, nullptr, nullptr);
  // The upper bound ends the loop even if the store goes on returning items.
  while (st == QX_NOERROR && count < QX_NOTE_ITEMS_MAX) {
    ++count;
    st = QxItemInfoNext(note_, item, name.data(), n16, &item, nullptr, nullptr, nullptr);
  }
  return count;
}

bool NoteSource::unid(QXUNID* out) {
  QXNOTEIDENTITY identity;
  if (QxNoteGetInfo(note_, QX_NOTE_INFO_IDENTITY, &identity) != QX_NOERROR) return false;
  *out = identity.unid;
  return true;
}

bool NoteSource::note_id(uint32_t* out) {
  return QxNoteGetInfo(note_, QX_NOTE_INFO_ID, out) == QX_NOERROR;
}

bool NoteSource::created(QXTIME* out) {
  QXUNID u;
  if (!unid(&u)) return false;
  *out = QXTIME{u.word[2], u.word[3]};  // a UNID's second half is its note's creation time
  return true;
}

bool NoteSource::modified(QXTIME* out) {
  return QxNoteGetInfo(note_, QX_NOTE_INFO_MODIFIED, out) == QX_NOERROR;
}

bool NoteSource::accessed(QXTIME* out) {
  return QxNoteGetInfo(note_, QX_NOTE_INFO_ACCESSED, out) == QX_NOERROR;
}

// ---- ImageSource ------------------------------------------------------------------------

Value ImageSource::read_item(std::string_view name) {
  // The lambda holds this position by reference, so each call goes on where the one before ended.
  // The pointers it hands out lead into the note's own items and need no locking.
  auto it = note_.items.begin();
  return read_items([&](uint16_t* type, const unsigned char** data, uint32_t* length) {
    while (it != note_.items.end() &&
           !store_iequal(it->name.data(), it->name.size(), name.data(), name.size()))
      ++it;
    if (it == note_.items.end()) return false;
    *type = it->type;
    *data = reinterpret_cast<const unsigned char*>(it->data.data());
    *length = static_cast<uint32_t>(it->data.size());
    // Moves past the item just handed out; without this the next call would return the same one
    // again.
    ++it;
    return true;
  });
}

bool ImageSource::has_item(std::string_view name) { return find_item(note_, name) != nullptr; }

std::size_t ImageSource::count_items(std::string_view name) {
  std::size_t count = 0;
  for (const Item& it : note_.items)
    if (store_iequal(it.name.data(), it.name.size(), name.data(), name.size())) ++count;
  return count;
}

// The image holds these details itself, so this method and the ones below have no failing case,
// unlike those of NoteSource.
bool ImageSource::unid(QXUNID* out) {
  *out = note_.identity.unid;
  return true;
}

bool ImageSource::note_id(uint32_t* out) {
  *out = note_.id;
  return true;
}

bool ImageSource::created(QXTIME* out) {
  *out = QXTIME{note_.identity.unid.word[2], note_.identity.unid.word[3]};
  return true;
}

bool ImageSource::modified(QXTIME* out) {
  *out = note_.identity.modified;
  return true;
}

bool ImageSource::accessed(QXTIME* out) {
  *out = note_.accessed;
  return true;
}

// ---- Results ----------------------------------------------------------------------------

QXSTATUS encode_item(const Value& v, bool as_list, uint16_t* type, std::string* data) {
  // The single forms hold exactly one element, so any other count takes the list form even if the
  // caller did not ask for it.
  as_list = as_list || v.size() != 1;
  // The writers below append, so bytes left from an earlier use would end up in front of the
  // value.
  data->clear();
  switch (v.kind) {
    case Kind::Number:
    case Kind::Time: {
      bool number = v.kind == Kind::Number;
      *type = number ? (as_list ? QX_TYPE_NUMBER_LIST : QX_TYPE_NUMBER)
                     : (as_list ? QX_TYPE_TIME_LIST : QX_TYPE_TIME);
      if (as_list) {
        put_u16(data, static_cast<uint16_t>(v.size()));
        put_u16(data, 0);
      }
      if (number)
        for (double d : v.numbers) append_raw(data, d);
      else
        for (const QXTIME& t : v.times) put_time(data, t);
      break;
    }
    case Kind::Text:
      *type = as_list ? QX_TYPE_TEXT_LIST : QX_TYPE_TEXT;
      if (!as_list)
        *data = v.texts[0];
      else if (!textlist_format(v.texts, data))
        return QXERR_ITEM_TOO_LARGE;
      break;
    case Kind::None:
      // There is no item form for none. A caller has to handle that case first, as *type is not
      // set here.
      return QXERR_INTERNAL;
  }
  return data->size() > QX_ITEM_VALUE_MAX ? QXERR_ITEM_TOO_LARGE : QX_NOERROR;
}

// Writes the type word first and takes the list form even for one element. Two numbers need 2 + 2
// + 2 + 16 = 22 bytes. None becomes a text list with a count of 0, which is 4 bytes.
std::string encode(const Value& v) {
  std::string out;
  switch (v.kind) {
    case Kind::Number:
    case Kind::Time: {
      put_u16(&out, v.kind == Kind::Number ? QX_TYPE_NUMBER_LIST : QX_TYPE_TIME_LIST);
      put_u16(&out, static_cast<uint16_t>(v.size()));
      put_u16(&out, 0);
      if (v.kind == Kind::Number)
        for (double d : v.numbers) append_raw(&out, d);
      else
        for (const QXTIME& t : v.times) put_time(&out, t);
      break;
    }
    case Kind::Text:
    case Kind::None:
      put_u16(&out, QX_TYPE_TEXT_LIST);
      put_u16(&out, static_cast<uint16_t>(v.texts.size()));
      // All lengths come before the first text, hence two loops. "ab" and "c" give the type, the
      // count 2, the lengths 2 and 1, then "abc": 11 bytes.
      for (const std::string& t : v.texts) put_u16(&out, static_cast<uint16_t>(t.size()));
      for (const std::string& t : v.texts) out += t;
      break;
  }
  return out;
}

}  // namespace formula
}  // namespace qx

using qx::formula::set;

extern "C" QXAPI QXSTATUS QxComputeStart(uint16_t, const void* formula, QXHANDLE* compute) {
  // Cleared before anything can fail, so the early error returns below leave 0 in place of a
  // handle.
  set<QXHANDLE>(compute, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    if (!formula || !compute) return QXERR_INVALID_ARG;
    auto c = std::make_shared<qx::formula::Compute>();
    // The handle is registered only after the formula has loaded, so a formula that fails to load
    // leaves none behind.
    QXSTATUS st = qx::formula::load_whole(formula, &c->program);
    if (st != QX_NOERROR) return st;
    return qx::handle_register(qx::formula::kHandleCompute, c, compute);
  });
}

extern "C" QXAPI QXSTATUS QxComputeEvaluate(QXHANDLE compute, QXHANDLE note, QXHANDLE* result,
                                            uint32_t* resultLength, uint16_t* noMatch,
                                            uint16_t* deleteNote, uint16_t* modified) {
  // These two are cleared up front. The three flags further down are written only when the
  // evaluation succeeds, so a caller must look at the status before reading them.
  set<QXHANDLE>(result, 0);
  set<uint32_t>(resultLength, 0);
  return qx::guard_status([&]() -> QXSTATUS {
    auto c = qx::handle_get<qx::formula::Compute>(compute, qx::formula::kHandleCompute);
    if (!c) return QXERR_INVALID_HANDLE;
    // A note of 0 asks for evaluation without a note. For any other, reading the class serves to
    // find a bad handle before the formula runs; the class itself is not used.
    if (note) {
      uint16_t note_class = 0;
      QXSTATUS st = QxNoteGetInfo(note, QX_NOTE_INFO_CLASS, &note_class);
      if (st != QX_NOERROR) return st;
    }
    qx::formula::Value value;
    {
      // Evaluations through one handle share its state, so they take turns. The lock ends with
      // this block, and the encoding below works on a local value.
      std::lock_guard<std::mutex> lock(c->mutex);
      qx::formula::NoteSource source(note);
      QXSTATUS st =
          qx::formula::evaluate(*c->program, note ? &source : nullptr, &c->state, &value);
      if (st != QX_NOERROR) return st;
    }
    // A caller that wants only the flags may pass no result; nothing is encoded then and the
    // length stays 0.
    if (result) {
      std::string bytes = qx::formula::encode(value);
      QXHANDLE h = 0;
      QXSTATUS st = qx::mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, &h);
      if (st != QX_NOERROR) return st;
      *result = h;
      set<uint32_t>(resultLength, static_cast<uint32_t>(bytes.size()));
    }
    // The flag is the reverse of the formula's truth: a selection that comes out false sets
    // noMatch to 1.
    set<uint16_t>(noMatch, qx::formula::is_true(value) ? 0 : 1);
    set<uint16_t>(deleteNote, 0);
    set<uint16_t>(modified, 0);
    return QX_NOERROR;
  });
}

extern "C" QXAPI QXSTATUS QxComputeStop(QXHANDLE compute) {
  return qx::guard_status([&]() -> QXSTATUS {
    return qx::handle_release(compute, qx::formula::kHandleCompute) ? QX_NOERROR
                                                                    : QXERR_INVALID_HANDLE;
  });
}
