// The database file format (described in qx_store.h): encoding of the header and of the
// records, and the decoding of a whole file, which trusts nothing it reads.
#include "qx_store_internal.h"

#include <algorithm>

namespace qx {
namespace {

const char kMagic[8] = {'Q', 'X', 'D', 'B', 'F', 'I', 'L', 'E'};
// Versions above this are refused as QXERR_DB_VERSION; version 0 counts as corruption.
constexpr uint32_t kFormatVersion = 1;
constexpr uint32_t kRecordMagic = 0x43525851u;  // "QXRC"

void put_unid(std::string* out, const QXUNID& u) {
  for (uint32_t w : u.word) put_u32(out, w);
}

QXUNID read_unid(ByteReader* r) {
  QXUNID u;
  for (uint32_t& w : u.word) w = r->u32();
  return u;
}

bool note_id_ok(uint32_t id) { return id != 0 && id < QX_NOTE_ID_LIMIT; }

// Reads a note payload in the order format_note writes it, so the two must change together. Reads
// are checked in groups with r.failed(), and a count or length is tested before it sizes anything.
// On false, *n may be partly filled and must be dropped, as load_content does.
bool decode_note(const std::string& payload, NoteImage* n) {
  ByteReader r(payload.data(), payload.size());
  n->id = r.u32();
  n->note_class = r.u16();
  // This slot is written as zero; it is read only to keep the position, and its value is not
  // checked.
  r.u16();
  n->identity.unid = read_unid(&r);
  n->identity.sequence = r.u32();
  n->identity.modified = r.time();
  n->accessed = r.time();
  uint32_t count = r.u32();
  // The item count is bounded here, before the reserve below, so a damaged count cannot ask for a
  // huge allocation.
  if (r.failed() || !note_id_ok(n->id) || n->note_class == 0 || !unid_ok(n->identity.unid) ||
      count > QX_NOTE_ITEMS_MAX)
    return false;
  n->items.clear();
  n->items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    Item it;
    uint16_t name_length = r.u16();
    it.flags = r.u16();
    it.type = r.u16();
    r.u16();
    uint32_t value_length = r.u32();
    // The value length is a full u32, so it is held against both the limit and the bytes left
    // before anything is copied.
    if (r.failed() || value_length > QX_ITEM_VALUE_MAX || value_length > r.left()) return false;
    it.name = r.bytes(name_length);
    it.data = r.bytes(value_length);
    if (r.failed() || !item_name_ok(it.name) || !value_layout_ok(it.type, it.data)) return false;
    n->items.push_back(std::move(it));
  }
  // The payload must be used up exactly; leftover bytes mean the counts and lengths do not
  // describe it.
  return r.left() == 0;
}

bool decode_stub(const std::string& payload, Stub* s) {
  ByteReader r(payload.data(), payload.size());
  s->id = r.u32();
  s->note_class = r.u16();
  r.u16();
  s->unid = read_unid(&r);
  s->deleted = r.time();
  return !r.failed() && r.left() == 0 && note_id_ok(s->id) && s->note_class != 0;
}

bool decode_props(const std::string& payload, DbProps* p) {
  ByteReader r(payload.data(), payload.size());
  p->ods_version = r.u16();
  r.u16();
  p->options = r.u32();
  // The inner r.u16() runs first, since an argument is evaluated before the call, so the length is
  // read ahead of its text.
  p->title = r.bytes(r.u16());
  p->default_level = r.u16();
  p->default_flags = r.u16();
  uint16_t n = r.u16();
  if (r.failed() || p->title.size() > kTitleMax || p->default_level > QX_ACCESS_MANAGE ||
      n > kMaxAccessEntries)
    return false;
  // The caller passes the live properties, so an earlier record's entries must be dropped or this
  // one's would be added to them.
  p->entries.clear();
  for (uint16_t i = 0; i < n; ++i) {
    AccessEntry e;
    e.name = r.bytes(r.u16());
    e.level = r.u16();
    e.flags = r.u16();
    if (r.failed() || e.name.empty() || e.name.size() > kTitleMax ||
        e.level > QX_ACCESS_MANAGE)
      return false;
    p->entries.push_back(std::move(e));
  }
  return r.left() == 0;
}

// A complete record with a good checksum at pos: its type, payload and length.
bool record_at(const std::string& f, std::size_t pos, uint16_t* type, std::string* payload,
               std::size_t* total) {
  // The subtraction is unsigned and needs pos <= f.size(); both callers check their position
  // against the file's size first.
  if (f.size() - pos < kRecordOverhead) return false;
  const char* p = f.data() + pos;
  if (get_u32(p) != kRecordMagic) return false;
  uint32_t length = get_u32(p + 4);
  // Subtracting the overhead cannot wrap, because the first test showed that at least that many
  // bytes remain.
  if (length > kMaxRecordPayload || length > f.size() - pos - kRecordOverhead) return false;
  // The 12 bytes are magic, payload length, type and a zero u16. The checksum covers them and the
  // payload, and sits right behind.
  std::size_t body = 12 + static_cast<std::size_t>(length);
  if (store_crc32(p, body) != get_u32(p + body)) return false;
  *type = get_u16(p + 8);
  // A null payload lets good_record_after verify a record without copying it.
  if (payload) payload->assign(p + 12, length);
  *total = body + 4;
  return true;
}

// After a bad record: a good one further on means the damage is not a cut-off last write.
bool good_record_after(const std::string& f, std::size_t pos) {
  // The scan moves one byte at a time because the bad record's own length cannot be relied on to
  // find the next one.
  for (std::size_t at = pos + 1; at + kRecordOverhead <= f.size(); ++at) {
    uint16_t type;
    std::size_t total;
    // Testing the magic first keeps the checksum, which may run over a whole payload, to positions
    // that look like a record.
    if (get_u32(f.data() + at) == kRecordMagic && record_at(f, at, &type, nullptr, &total))
      return true;
  }
  return false;
}

}  // namespace

bool item_name_ok(std::string_view name) {
  if (name.empty() || name.size() > QX_ITEM_NAME_MAX) return false;
  // A name is short: a plain loop costs less than the call a search for the null makes.
  for (char c : name)
    if (c == '\0') return false;
  return true;
}

bool value_layout_ok(uint16_t type, const std::string& d) {
  switch (type) {
    case QX_TYPE_NUMBER:
    case QX_TYPE_TIME:
      return d.size() == 8;
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME_LIST: {
      if (d.size() < 4) return false;
      // With 2 entries and 1 range the value must be 4 + 16 + 16 = 36 bytes, no more and no less.
      std::size_t entries = get_u16(d.data()), ranges = get_u16(d.data() + 2);
      return d.size() == 4 + 8 * entries + 16 * ranges;
    }
    case QX_TYPE_TEXT_LIST:
      return textlist_valid(d.data(), d.size());
    case QX_TYPE_PARENT_REF:
      // The size test has to come first, since get_u16 reads two bytes. Three references make 2 +
      // 48 = 50 bytes.
      return d.size() >= 2 && d.size() == 2 + 16u * get_u16(d.data());
    default:
      // Other types have no layout checked here, so their bytes are accepted as they are.
      return true;
  }
}

std::string format_header(const DbContent& c) {
  std::string h(kMagic, sizeof kMagic);
  put_u32(&h, kFormatVersion);
  put_u32(&h, static_cast<uint32_t>(kHeaderSize));
  put_u32(&h, c.file_id[0]);
  put_u32(&h, c.file_id[1]);
  put_u16(&h, c.db_class);
  put_u16(&h, 0);
  put_time(&h, c.created);
  // The fields so far take 36 bytes; this padding makes 60 and the checksum 64. The total must
  // equal kHeaderSize, because load_content looks for the checksum in the header's last four
  // bytes.
  h.append(24, '\0');
  put_u32(&h, store_crc32(h.data(), h.size()));
  return h;
}

// Frames a payload as record_at expects it. The payload must not exceed kMaxRecordPayload, or the
// record will be rejected when the file is loaded.
std::string format_record(RecordType type, const std::string& payload) {
  std::string r;
  r.reserve(payload.size() + kRecordOverhead);
  put_u32(&r, kRecordMagic);
  put_u32(&r, static_cast<uint32_t>(payload.size()));
  put_u16(&r, type);
  put_u16(&r, 0);
  r += payload;
  put_u32(&r, store_crc32(r.data(), r.size()));
  return r;
}

std::string format_note(const NoteImage& n) {
  std::string r;
  format_note(n, &r);
  return r;
}

void format_note(const NoteImage& n, std::string* out) {
  format_note(n, note_record_size(n), out);
}

// Appends to *out, so several records can be gathered in one string. The size must be exactly
// note_record_size(n): the writes below are unchecked, and a smaller value would send them past
// the string's end.
void format_note(const NoteImage& n, const std::size_t size, std::string* out) {
  // Written in place into room of the record's exact size (format_record's layout): a note
  // is formatted at every save.
  const std::size_t at = out->size();
  out->resize(at + size);
  // Taken after the resize, which may move the string's buffer.
  char* const start = &(*out)[at];
  char* p = start;
  // Bytes go out low byte first by shifting, so the file does not depend on the host's byte order.
  auto u16 = [&p](uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
    p += 2;
  };
  auto u32 = [&u16](uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
  };
  auto bytes = [&p](const std::string& b) {
    if (!b.empty()) std::memcpy(p, b.data(), b.size());
    p += b.size();
  };
  u32(kRecordMagic);
  u32(static_cast<uint32_t>(size - kRecordOverhead));
  u16(kRecordNote);
  u16(0);
  u32(n.id);
  u16(n.note_class);
  u16(0);
  for (uint32_t w : n.identity.unid.word) u32(w);
  u32(n.identity.sequence);
  u32(n.identity.modified.day);
  u32(n.identity.modified.ticks);
  u32(n.accessed.day);
  u32(n.accessed.ticks);
  u32(static_cast<uint32_t>(n.items.size()));
  for (const Item& it : n.items) {
    u16(static_cast<uint16_t>(it.name.size()));
    u16(it.flags);
    u16(it.type);
    u16(0);
    u32(static_cast<uint32_t>(it.data.size()));
    bytes(it.name);
    bytes(it.data);
  }
  // The checksum is computed before u32 moves p, so it covers everything written except its own
  // four bytes.
  u32(store_crc32(start, static_cast<std::size_t>(p - start)));
}

std::size_t note_record_size(const NoteImage& n) {
  // The 48 bytes are ID 4, class and zero 4, UNID 16, sequence 4, two times 16 and item count 4.
  // An item adds a 12-byte head: a 5-byte name with an 8-byte value takes 25. A new field must be
  // added here, in format_note and in decode_note.
  std::size_t size = kRecordOverhead + 48;
  for (const Item& it : n.items) size += 12 + it.name.size() + it.data.size();
  return size;
}

std::string format_stub(const Stub& s) {
  std::string p;
  put_u32(&p, s.id);
  put_u16(&p, s.note_class);
  put_u16(&p, 0);
  put_unid(&p, s.unid);
  put_time(&p, s.deleted);
  return format_record(kRecordStub, p);
}

// Lengths are narrowed to u16 here without a check; title and entry names must stay within
// kTitleMax for decode_props to accept them.
std::string format_props(const DbProps& props) {
  std::string p;
  put_u16(&p, props.ods_version);
  put_u16(&p, 0);
  put_u32(&p, props.options);
  put_u16(&p, static_cast<uint16_t>(props.title.size()));
  p += props.title;
  put_u16(&p, props.default_level);
  put_u16(&p, props.default_flags);
  put_u16(&p, static_cast<uint16_t>(props.entries.size()));
  for (const AccessEntry& e : props.entries) {
    put_u16(&p, static_cast<uint16_t>(e.name.size()));
    p += e.name;
    put_u16(&p, e.level);
    put_u16(&p, e.flags);
  }
  return format_record(kRecordProps, p);
}

// Only length and magic are tested; version and checksum are left to load_content.
bool has_database_header(const std::string& head) {
  return head.size() >= kHeaderSize && std::memcmp(head.data(), kMagic, sizeof kMagic) == 0;
}

bool could_start_database(const std::string& bytes) {
  // Compares just the bytes present, so "QXD" and an empty string both pass, while "QXA" does not.
  return std::memcmp(bytes.data(), kMagic, std::min(bytes.size(), sizeof kMagic)) == 0;
}

// Rebuilds the database by replaying its records in file order, a later record overriding an
// earlier one for the same ID. The UNID index is kept in step with the notes all the way. On an
// error status, *out and *unids may be partly filled, and good_end is not set.
LoadResult load_content(const std::string& f, DbContent* out, UnidIndex* unids) {
  LoadResult res;
  *out = DbContent();
  unids->clear();
  if (!has_database_header(f)) {
    // Also a header cut short: the create that wrote it never returned success.
    res.status = QXERR_NOT_A_DATABASE;
    return res;
  }
  ByteReader h(f.data() + sizeof kMagic, kHeaderSize - sizeof kMagic);
  uint32_t version = h.u32();
  uint32_t header_size = h.u32();
  out->file_id[0] = h.u32();
  out->file_id[1] = h.u32();
  out->db_class = h.u16();
  h.u16();
  out->created = h.time();
  // The version is judged before header size and checksum, so a newer format is reported as such
  // even if its header is laid out differently.
  if (version > kFormatVersion) {
    res.status = QXERR_DB_VERSION;
    return res;
  }
  if (version == 0 || header_size != kHeaderSize ||
      store_crc32(f.data(), kHeaderSize - 4) != get_u32(f.data() + kHeaderSize - 4) ||
      out->file_id[0] == 0 || out->file_id[1] == 0) {
    res.status = QXERR_DB_CORRUPT;
    return res;
  }

  std::size_t pos = kHeaderSize;
  std::string payload;
  while (pos < f.size()) {
    uint16_t type = 0;
    std::size_t total = 0;
    if (!record_at(f, pos, &type, &payload, &total)) {
      if (good_record_after(f, pos)) {
        res.status = QXERR_DB_CORRUPT;
        return res;
      }
      break;  // a torn tail
    }
    // Stays false for an unknown record type, which therefore ends as corruption.
    bool ok = false;
    if (type == kRecordNote) {
      auto n = std::make_shared<NoteImage>();
      // An ID that has a stub cannot come back: a note record after its stub is corruption.
      ok = decode_note(payload, n.get()) && !out->stubs.count(n->id);
      if (ok) {
        auto old = out->notes.find(n->id);
        // The old version's UNID leaves the index first; otherwise a note saved with a new UNID
        // would remain findable under the old one.
        if (old != out->notes.end()) unids->erase(unid_key(old->second->identity.unid));
        auto ins = unids->emplace(unid_key(n->identity.unid), n->id);
        // emplace does not overwrite, so a UNID already held by a different note shows up here as
        // a mismatched ID and fails the load.
        ok = ins.second || ins.first->second == n->id;
        out->notes[n->id] = std::move(n);
      }
    } else if (type == kRecordStub) {
      Stub s;
      ok = decode_stub(payload, &s);
      if (ok) {
        // A stub removes the note and its index entry together. A stub without a live note is
        // still recorded.
        auto old = out->notes.find(s.id);
        if (old != out->notes.end()) {
          unids->erase(unid_key(old->second->identity.unid));
          out->notes.erase(old);
        }
        out->stubs[s.id] = s;
      }
    } else if (type == kRecordProps) {
      ok = decode_props(payload, &out->props);
    }
    if (!ok) {
      res.status = QXERR_DB_CORRUPT;
      return res;
    }
    pos += total;
  }
  // The offset just past the last good record: the file's size, or the start of a torn tail.
  res.good_end = pos;
  return res;
}

}  // namespace qx
