// View design as the index reads it ($Formula, $ViewFormat, $Collation<m>), the sort-key
// bytes of values, and the entries' summaries. Every design item is untrusted bytes: read
// through ByteReader, and anything that does not add up is the item's status.
#include "qx_collection_internal.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx {
namespace view {
namespace {

constexpr std::size_t kColumnFormatSize = 32;  // QX_ODS_VIEW_COLUMN
constexpr uint8_t kSorted = 0x01, kDescending = 0x04;
constexpr uint8_t kCollationDescending = 0x01;
constexpr uint8_t kCollationSignature = 'D';

uint8_t u8(ByteReader* r) {
  uint8_t b = 0;
  r->raw(&b, 1);
  return b;
}

std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0'; };
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

struct ColumnFormat {
  Column column;
  bool sorted = false;
  bool descending = false;
};

QXSTATUS read_columns(const NoteImage& view, std::vector<ColumnFormat>* out, bool* responses) {
  const Item* it = find_item(view, "$ViewFormat");
  if (!it || it->type != QX_TYPE_VIEW_FORMAT) return QXERR_VIEW_FORMAT_INVALID;
  ByteReader r(it->data.data(), it->data.size());
  uint8_t version = u8(&r), flags = u8(&r);
  uint16_t count = r.u16(), header_flags = r.u16();
  r.u16();
  r.u16();
  // Only version 1 with column formats after the header (high nibble 0) is a format we read.
  if (r.failed() || version != 1 || (flags >> 4) != 0) return QXERR_VIEW_FORMAT_INVALID;
  *responses = (header_flags & QX_VIEW_SHOW_RESPONSES) != 0;
  struct Lengths {
    uint16_t name, title, formula, fourth;
  };
  std::vector<Lengths> lengths;
  for (uint16_t i = 0; i < count && !r.failed(); ++i) {
    std::string format = r.bytes(kColumnFormatSize);
    if (r.failed()) break;
    ByteReader f(format.data(), format.size());
    f.u16();
    ColumnFormat c;
    uint8_t sort = u8(&f);
    u8(&f);
    c.sorted = (sort & kSorted) != 0;
    c.descending = (sort & kDescending) != 0;
    Lengths l;
    l.name = f.u16();
    l.title = f.u16();
    l.formula = f.u16();
    l.fourth = f.u16();
    lengths.push_back(l);
    out->push_back(std::move(c));
  }
  for (std::size_t i = 0; i < lengths.size() && !r.failed(); ++i) {
    Column& c = (*out)[i].column;
    c.item = r.bytes(lengths[i].name);
    r.bytes(lengths[i].title);
    std::string compiled = r.bytes(lengths[i].formula);
    r.bytes(lengths[i].fourth);
    if (r.failed()) break;
    if (compiled.empty()) continue;
    formula::BlockView block;
    if (formula::read_block(compiled.data(), compiled.size(), &block) != QX_NOERROR ||
        block.size != compiled.size())
      return QXERR_VIEW_FORMAT_INVALID;
    std::string text = trimmed(block.text);
    if (text.empty() || store_iequal(text, c.item)) continue;  // the item itself
    if (formula::load(block, &c.program) != QX_NOERROR)
      return QXERR_VIEW_FORMAT_INVALID;
  }
  return r.failed() ? QXERR_VIEW_FORMAT_INVALID : QX_NOERROR;
}

// $Collation (own) or $Collation<m>; QXERR_ITEM_ABSENT when there is none.
QXSTATUS read_collation(const NoteImage& view, uint16_t number, Design* d,
                        const std::vector<ColumnFormat>& columns) {
  char name[24];
  if (number == 0)
    std::snprintf(name, sizeof name, "$Collation");
  else
    std::snprintf(name, sizeof name, "$Collation%u", static_cast<unsigned>(number));
  const Item* it = find_item(view, name);
  if (!it) return QXERR_ITEM_ABSENT;
  // Only the view's own order is tested for its type, as the schema reader tests it.
  if (number == 0 && it->type != QX_TYPE_COLLATION) return QXERR_VIEW_COLLATION_INVALID;
  ByteReader r(it->data.data(), it->data.size());
  r.u16();  // the total length: the item's own length is what bounds the reading
  uint16_t count = r.u16();
  uint8_t unique = u8(&r), signature = u8(&r);
  if (r.failed() || signature != kCollationSignature) return QXERR_VIEW_COLLATION_INVALID;
  d->unique = unique == 1;
  std::vector<std::pair<bool, uint16_t>> keys;  // descending, name length
  for (uint16_t i = 0; i < count && !r.failed(); ++i) {
    uint8_t flags = u8(&r);
    u8(&r);
    u8(&r);   // the key kind: every kind sorts alike
    r.u16();  // the name's offset: names follow in key order
    keys.emplace_back((flags & kCollationDescending) != 0, r.u16());
  }
  for (const auto& k : keys) {
    std::string item = r.bytes(k.second);
    if (r.failed()) break;
    Key key;
    key.item = item;
    key.descending = k.first;
    for (const ColumnFormat& c : columns) {
      if (store_iequal(c.column.item, item)) {
        key.program = c.column.program;
        break;
      }
    }
    d->keys.push_back(std::move(key));
  }
  return r.failed() ? QXERR_VIEW_COLLATION_INVALID : QX_NOERROR;
}

// The longest text a formula value holds: a longer item fails the evaluation.
constexpr std::size_t kValueTextMax = 0xFFFF;

// The selection as a TextMatch when it is `[SELECT] item = "text"` and nothing else.
TextMatch text_match(const formula::Program& p) {
  using formula::NodeKind;
  TextMatch m;
  if (p.root == formula::kNoNode) return m;
  const formula::Node* n = &p.nodes[p.root];
  if (n->kind == NodeKind::Select) {
    if (n->kids.size() != 1) return m;
    n = &p.nodes[n->kids[0]];
  }
  if (n->kind != NodeKind::Compare || n->kids.size() != 2 || n->ops.size() != 1 ||
      n->ops[0] != formula::BinOp::Eq)
    return m;
  const formula::Node& left = p.nodes[n->kids[0]];
  const formula::Node& right = p.nodes[n->kids[1]];
  if (left.kind != NodeKind::Item || right.kind != NodeKind::Text) return m;
  const std::string& text = p.texts[right.literal];
  // A line break in the text would let a stored text of other bytes read as equal (a NUL
  // reads as CR LF); an empty text is what an empty item is not.
  if (text.empty() || text.size() > kValueTextMax || text.find('\0') != std::string::npos ||
      text.find('\r') != std::string::npos)
    return m;
  double number = 0;
  QXTIME time{};
  m.converts = formula::parse_number(text, &number) || formula::parse_time(text, p.intl, &time);
  m.item = p.texts[left.literal];
  m.text = text;
  m.active = true;
  return m;
}

// A stored text against the match's text. Neither reads differently from its bytes here:
// the match's text has no NUL, and a stored text with one reads longer, with a CR the match's
// text lacks, so it is unequal either way; and the test mapping of the character sets maps
// bytes one to one, so it keeps equality as it is.
Decision equal_text(const TextMatch& m, const char* data, std::size_t length) {
  return length == m.text.size() && std::memcmp(data, m.text.data(), length) == 0
             ? Decision::Selected
             : Decision::Refused;
}

}  // namespace

// How the evaluator reads the first item of the name (only rich text reads on), and how it
// compares that value with a text: no value, an empty text, a list of two or more texts, and
// a number or a time against a text that reads as neither are all unequal.
Decision decide_text_match(const TextMatch& m, const NoteImage& note) {
  const Item* it = find_item(note, m.item);
  if (!it) return Decision::Refused;
  const std::string& d = it->data;
  switch (it->type) {
    case QX_TYPE_TEXT:
      return equal_text(m, d.data(), d.size());
    case QX_TYPE_TEXT_LIST: {
      if (d.size() < 2) return Decision::Evaluate;
      const auto* p = reinterpret_cast<const unsigned char*>(d.data());
      const std::size_t count = get_u16(p);
      if (count == 0) return Decision::Refused;  // reads as the empty text
      const std::size_t at = 2 + 2 * count;
      if (at > d.size()) return Decision::Evaluate;
      const std::size_t first = get_u16(p + 2);
      if (at + first > d.size()) return Decision::Evaluate;
      if (count == 1) return equal_text(m, d.data() + at, first);
      // Two whole elements make a list longer than the one text.
      return at + first + get_u16(p + 4) <= d.size() ? Decision::Refused : Decision::Evaluate;
    }
    case QX_TYPE_NUMBER:
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME:
    case QX_TYPE_TIME_LIST:
      return m.converts ? Decision::Evaluate : Decision::Refused;
    default:
      return Decision::Evaluate;
  }
}

QXSTATUS read_design(const NoteImage& view, uint16_t collation, Design* out) {
  *out = Design();
  if (view.note_class != QX_NOTE_CLASS_VIEW) return QXERR_NOT_A_VIEW;
  const Item* selection = find_item(view, "$Formula");
  if (!selection ||
      formula::load(selection->data.data(), selection->data.size(), &out->selection) != QX_NOERROR)
    return QXERR_VIEW_SELECTION_INVALID;
  out->text_match = text_match(*out->selection);
  std::vector<ColumnFormat> columns;
  if (QXSTATUS s = read_columns(view, &columns, &out->show_responses)) return s;
  for (const ColumnFormat& c : columns) out->columns.push_back(c.column);
  QXSTATUS s = read_collation(view, collation, out, columns);
  if (s == QXERR_ITEM_ABSENT) {
    if (collation != 0) return QXERR_VIEW_COLLATION_NOT_FOUND;
    for (const ColumnFormat& c : columns) {
      if (!c.sorted) continue;
      Key key;
      key.item = c.column.item;
      key.program = c.column.program;
      key.descending = c.descending;
      out->keys.push_back(std::move(key));
    }
    return QX_NOERROR;
  }
  return s;
}

// ---- Key bytes ---------------------------------------------------------------------------
//
// One value: a kind byte (no value 1, numbers 2, times 3, texts 4), then per element a 1 and
// the element, then a 0. Elements: a number as the big-endian bits of the double with the
// sign bit flipped (all bits for a negative one), so that unsigned bytes order as the
// numbers do; a time as big-endian day and hundredths; a text as its host bytes with every 0
// written 0 0xFF, ended by 0 0. A descending key inverts every byte of its value.

namespace {

constexpr char kNone = 1, kNumber = 2, kTime = 3, kText = 4, kElement = 1, kEnd = 0;

// Elements are appended whole rather than a byte at a time: every note's keys are made
// this way when a view is built.
void put_be32(std::string* out, uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out->append(b, sizeof b);
}

void put_number(std::string* out, double d) {
  if (d == 0) d = 0;  // -0 equals 0
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bits = (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
  char b[8];
  for (int i = 7; i >= 0; --i, bits >>= 8) b[i] = static_cast<char>(bits);
  out->append(b, sizeof b);
}

void put_text(std::string* out, std::string_view platform) {
  // The host's bytes are the platform's unless the test mapping is on.
  std::string translated;
  std::string_view host = platform;
  if (charset_test_enabled()) {
    translated.assign(platform);
    translate_in_place(QX_TRANSLATE_PLATFORM_TO_HOST, &translated);
    host = translated;
  }
  // Runs between zeros go in whole; each zero is followed by 0xFF.
  std::size_t from = 0;
  for (std::size_t zero; (zero = host.find('\0', from)) != std::string::npos; from = zero + 1) {
    out->append(host.data() + from, zero + 1 - from);
    out->push_back('\xFF');
  }
  out->append(host.data() + from, host.size() - from);
  out->append(2, '\0');
}

void invert_from(std::size_t start, std::string* out) {
  for (std::size_t i = start; i < out->size(); ++i) (*out)[i] = static_cast<char>(~(*out)[i]);
}

}  // namespace

void encode_value(const formula::Value& v, bool descending, std::string* out) {
  std::size_t start = out->size();
  using formula::Kind;
  switch (v.kind) {
    case Kind::None:
      out->push_back(kNone);
      break;
    case Kind::Number:
      out->push_back(kNumber);
      for (double d : v.numbers) {
        out->push_back(kElement);
        put_number(out, d);
      }
      out->push_back(kEnd);
      break;
    case Kind::Time:
      out->push_back(kTime);
      for (const QXTIME& t : v.times) {
        out->push_back(kElement);
        put_be32(out, t.day);
        put_be32(out, t.ticks);
      }
      out->push_back(kEnd);
      break;
    case Kind::Text:
      out->push_back(kText);
      for (const std::string& t : v.texts) {
        out->push_back(kElement);
        put_text(out, t);
      }
      out->push_back(kEnd);
      break;
  }
  if (descending) invert_from(start, out);
}

// A stored number or time.
constexpr std::size_t kStoredSize = 8;
static_assert(sizeof(double) == kStoredSize && sizeof(QXTIME) == kStoredSize, "stored sizes");

// The values as decode_item makes them: a text of at least one byte, a finite number, a
// valid time; anything else of those types is no value.
bool encode_item_value(const NoteImage& note, const std::string& name, bool descending,
                       std::string* out) {
  const std::size_t start = out->size();
  const Item* it = find_item(note, name);
  if (!it) {
    out->push_back(kNone);
  } else {
    const std::string& d = it->data;
    switch (it->type) {
      case QX_TYPE_TEXT:
        if (d.empty()) {
          out->push_back(kNone);
          break;
        }
        out->push_back(kText);
        out->push_back(kElement);
        put_text(out, d);
        out->push_back(kEnd);
        break;
      case QX_TYPE_NUMBER: {
        double n = 0;
        if (d.size() >= kStoredSize) std::memcpy(&n, d.data(), kStoredSize);
        if (d.size() < kStoredSize || !std::isfinite(n)) {
          out->push_back(kNone);
          break;
        }
        out->push_back(kNumber);
        out->push_back(kElement);
        put_number(out, n);
        out->push_back(kEnd);
        break;
      }
      case QX_TYPE_TIME: {
        QXTIME t{};
        if (d.size() >= kStoredSize) std::memcpy(&t, d.data(), kStoredSize);
        if (d.size() < kStoredSize || !formula::valid_time(t)) {
          out->push_back(kNone);
          break;
        }
        out->push_back(kTime);
        out->push_back(kElement);
        put_be32(out, t.day);
        put_be32(out, t.ticks);
        out->push_back(kEnd);
        break;
      }
      default:
        return false;
    }
  }
  if (descending) invert_from(start, out);
  return true;
}

void encode_id(uint32_t id, std::string* out) { put_be32(out, id); }

// ---- Summaries ---------------------------------------------------------------------------

namespace {

constexpr std::size_t kTableMax = 0xFFFF;

}  // namespace

std::string summary(const Design& design, const NoteImage& note) {
  std::vector<SummaryItem> items;
  std::size_t total = 4;
  NoteItems source(note);
  formula::State state;
  for (const Column& c : design.columns) {
    if (c.item.empty()) continue;
    bool seen = false;
    for (const SummaryItem& s : items) seen = seen || store_iequal(s.name, c.item);
    if (seen) continue;
    SummaryItem item{c.item, 0, std::string()};
    if (!c.program) {
      const Item* it = find_item(note, c.item);
      if (!it) continue;
      item.type = it->type;
      item.data = it->data;
    } else {
      formula::Value v;
      if (formula::evaluate(*c.program, &source, &state, &v) != QX_NOERROR) continue;
      if (formula::encode_item(v, false, &item.type, &item.data) != QX_NOERROR) continue;
    }
    std::size_t size = 4 + item.name.size() + 2 + item.data.size();
    if (total + size > kTableMax) continue;
    total += size;
    items.push_back(std::move(item));
  }
  std::string out;
  build_item_table(items, &out);
  return out;
}

}  // namespace view
}  // namespace qx
