// Text lists: u16 count, count x u16 lengths, then the texts back to back. As item values
// they follow the type word; as memory blocks (server lists, dependency lists) they may or
// may not, as the caller says.
#include "qx_store_internal.h"

namespace qx {
namespace {

// It limits the number of entries and also the whole formatted list.
constexpr uint32_t kListMax = 0xFFFFu;  // every length in a list is a u16

const unsigned char* body(const void* list, uint16_t prefixed) {
  return static_cast<const unsigned char*>(list) + (prefixed ? 2 : 0);
}

}  // namespace

// The size must match exactly. "ab" and "c" need 2 + 4 + 3 = 9 bytes; 8 or 10 are refused.
bool textlist_valid(const char* data, std::size_t size) {
  if (size < 2) return false;
  std::size_t count = get_u16(data);
  std::size_t pos = 2 + 2 * count;
  // The length table must lie inside the data before the loop reads it.
  if (size < pos) return false;
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += get_u16(data + 2 + 2 * i);
  return size == pos + total;
}

// *entries is emptied first, so it holds nothing after a failure.
bool textlist_parse(const std::string& d, std::vector<std::string>* entries) {
  entries->clear();
  if (!textlist_valid(d.data(), d.size())) return false;
  std::size_t count = get_u16(d.data());
  // Texts start right behind the length table, at 6 for two entries, and pos then advances by each
  // length.
  std::size_t pos = 2 + 2 * count;
  entries->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = get_u16(d.data() + 2 + 2 * i);
    entries->push_back(d.substr(pos, n));
    pos += n;
  }
  return true;
}

// Writes the list without a type word; a caller that wants one puts it in front. On false, *out is
// empty.
bool textlist_format(const std::vector<std::string>& entries, std::string* out) {
  out->clear();
  if (entries.size() > kListMax) return false;
  std::size_t total = 2 + 2 * entries.size();
  for (const std::string& e : entries) total += e.size();
  // The total includes the count and the table, so three 10-byte texts make 8 + 30 = 38. Passing
  // this test also means that no single length is cut by the u16 casts below.
  if (total > kListMax) return false;
  put_u16(out, static_cast<uint16_t>(entries.size()));
  for (const std::string& e : entries) put_u16(out, static_cast<uint16_t>(e.size()));
  for (const std::string& e : entries) *out += e;
  return true;
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI uint16_t QxTextListCount(const void* list, uint16_t prefixed) {
  return list ? get_u16(body(list, prefixed)) : 0;
}

// Returns a pointer into the caller's list, not a copy: the text has no terminating null, and
// *length gives its end. No block size is passed, so the list must already be well formed.
QXAPI QXSTATUS QxTextListGetEntry(const void* list, uint16_t prefixed, uint16_t index,
                                  const char** text, uint16_t* length) {
  // The outputs are cleared before any check, so a failure leaves null and 0 in whichever were
  // given.
  if (text) *text = nullptr;
  if (length) *length = 0;
  if (!list || !text || !length) return QXERR_INVALID_ARG;
  const unsigned char* p = body(list, prefixed);
  uint16_t count = get_u16(p);
  if (index >= count) return QXERR_TEXTLIST_INDEX;
  std::size_t offset = 2 + 2u * count;
  // Skips the texts before the wanted one. With lengths 2, 1 and 4, index 2 starts at 8 + 2 + 1 =
  // 11, counted after the type word.
  for (uint16_t i = 0; i < index; ++i) offset += get_u16(p + 2 + 2 * i);
  *text = reinterpret_cast<const char*>(p + offset);
  *length = get_u16(p + 2 + 2 * index);
  return QX_NOERROR;
}

// The type word is included when prefixed: "ab" and "c" give 9 without it and 11 with it.
QXAPI uint32_t QxTextListSize(const void* list, uint16_t prefixed) {
  if (!list) return 0;
  const unsigned char* p = body(list, prefixed);
  uint16_t count = get_u16(p);
  uint32_t size = 2 + 2u * count + (prefixed ? 2 : 0);
  for (uint16_t i = 0; i < count; ++i) size += get_u16(p + 2 + 2 * i);
  return size;
}

// An empty list is just a zero count: 2 bytes, or 4 with the type word.
QXAPI QXSTATUS QxTextListCreate(QXHANDLE* list, uint16_t prefixed) {
  return guard_status([&]() -> QXSTATUS {
    if (!list) return QXERR_INVALID_ARG;
    std::string bytes;
    if (prefixed) put_u16(&bytes, QX_TYPE_TEXT_LIST);
    put_u16(&bytes, 0);
    return mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, list);
  });
}

// Inserts by taking the list apart and building it anew, because one more entry moves the length
// table's end and so every text. The block is written only after the new list has been formatted,
// so a bad index or a full list leaves it as it was.
QXAPI QXSTATUS QxTextListAddEntry(QXHANDLE list, uint16_t prefixed, uint16_t index,
                                  const char* text, uint16_t length) {
  return guard_status([&]() -> QXSTATUS {
    if (!text && length) return QXERR_INVALID_ARG;
    std::string block;
    if (QXSTATUS s = mem_read(list, &block)) return s;
    std::size_t skip = prefixed ? 2 : 0;
    if (block.size() < skip) return QXERR_ITEM_INVALID;
    // The block may be larger than its list (a caller's own allocation): only the list
    // counts, and it must lie inside the block.
    std::size_t room = block.size() - skip;
    if (room < 2) return QXERR_ITEM_INVALID;
    std::size_t count = get_u16(block.data() + skip), used = 2 + 2 * count;
    // The table must fit in the block before the loop adds up its lengths; the sum is then checked
    // again.
    if (used > room) return QXERR_ITEM_INVALID;
    for (std::size_t i = 0; i < count; ++i) used += get_u16(block.data() + skip + 2 + 2 * i);
    std::vector<std::string> entries;
    // textlist_parse wants an exact size, so it gets only the used part, without spare room behind
    // it.
    if (used > room || !textlist_parse(block.substr(skip, used), &entries))
      return QXERR_ITEM_INVALID;
    // An index equal to the count is allowed and appends, like QX_TEXTLIST_APPEND.
    if (index != QX_TEXTLIST_APPEND && index > entries.size()) return QXERR_TEXTLIST_INDEX;
    std::size_t at = index == QX_TEXTLIST_APPEND ? entries.size() : index;
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at),
                   std::string(text ? text : "", length));
    std::string fresh;
    if (!textlist_format(entries, &fresh)) return QXERR_TEXTLIST_FULL;
    std::string out = block.substr(0, skip) + fresh;
    // Spare room is used before the block grows: adding a 3-byte text to a 9-byte list needs 14
    // bytes and fits a 100-byte block as it is.
    if (out.size() > block.size()) {
      if (QXSTATUS s = mem_realloc(list, static_cast<uint32_t>(out.size()))) return s;
    }
    return mem_write(list, 0, out.data(), static_cast<uint32_t>(out.size()));
  });
}

}  // extern "C"
