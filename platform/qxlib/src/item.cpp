// Items of an open note: lookup by name (without regard to case), the value blocks handed
// to callers, and the functions that add, replace, change and remove items.
//
// A value block is a memory block holding the type word and the data. It belongs to the
// note: it is made on the first QxItemInfo of an item, reused while the item is unchanged,
// kept (retired) when the item changes, and freed when the note is closed, so a pointer
// from QxMemLock stays good until then.
#include <algorithm>

#include "qx_store_internal.h"

namespace qx {
namespace {

// A name argument: length bytes, or up to its terminator when length is 0.
std::string_view name_arg(const char* name, uint16_t length) {
  // A null name becomes an empty view, which find_from takes as "any name"; functions that need a
  // real name have to reject it themselves.
  if (!name) return std::string_view();
  return length ? std::string_view(name, length) : std::string_view(name);
}

// Resolves the handle and runs body on the note. The NoteAccess lives until body has returned, so
// the NoteHandle pointer must not be kept beyond it.
template <class F>
QXSTATUS with_note(QXHANDLE note, F&& body) {
  NoteAccess n(note);
  if (!n.get()) return QXERR_INVALID_HANDLE;
  return body(n.get());
}

bool same_name(const Item& it, std::string_view name) {
  return store_iequal(it.name.data(), it.name.size(), name.data(), name.size());
}

// Index of the first item at or after start that has the name (any name when empty).
std::size_t find_from(const NoteImage& im, std::string_view name, std::size_t start) {
  // A start at or past the end skips the loop and gives items.size(), the "not found" answer
  // callers test for. QxItemInfoNext relies on this when the previous item was the last one.
  for (std::size_t i = start; i < im.items.size(); ++i)
    if (name.empty() || same_name(im.items[i], name)) return i;
  return im.items.size();
}

// Turns an item number given to a caller back into an index, or items.size() when nothing matches.
// In a positional note the number is the place counted from 1: in a note of 5 items, 3 gives index
// 2, while 0 and 6 give 5, meaning not found. Otherwise the stored serials are searched one by
// one.
std::size_t find_serial(const NoteHandle& n, QXITEM serial) {
  const std::size_t size = n.image->items.size();
  if (n.positional) return serial >= 1 && serial <= size ? serial - 1 : size;
  for (std::size_t i = 0; i < size; ++i)
    if (n.image->items[i].serial == serial) return i;
  return size;
}

// Gives the item's value block, making it on first use and recording it under the item's serial.
// The caller must pass a valid index. The size counts the type word, so 3 data bytes need a block
// of 5.
QXSTATUS value_block(NoteHandle* n, std::size_t index, QXHANDLE* out) {
  const Item& it = n->image->items[index];
  const uint32_t serial = n->serial_at(index);
  const uint32_t size = static_cast<uint32_t>(it.data.size() + 2);
  QXHANDLE h = n->block_of(serial);
  // A block the caller freed after all is made again.
  if (h && mem_size(h) == size) {
    *out = h;
    return QX_NOERROR;
  }
  // The type word, then the data copied straight into the block.
  const unsigned char word[2] = {static_cast<unsigned char>(it.type & 0xFF),
                                 static_cast<unsigned char>(it.type >> 8)};
  if (QXSTATUS s = mem_alloc_joined(word, 2, it.data.data(),
                                    static_cast<uint32_t>(it.data.size()), 0, &h))
    return s;
  // Recorded only after the allocation succeeded, so a failed call leaves no handle behind and the
  // next call tries again.
  n->set_block(serial, h);
  *out = h;
  return QX_NOERROR;
}

// Shared tail of QxItemInfo and QxItemInfoNext. An index equal to the item count, as the find
// functions return for no match, becomes QXERR_ITEM_ABSENT. Each output pointer may be null.
QXSTATUS describe(NoteHandle* n, std::size_t index, QXITEM* item, uint16_t* type, QXHANDLE* block,
                  uint32_t* length) {
  if (index >= n->image->items.size()) return QXERR_ITEM_ABSENT;
  // The block comes first because it is the step that can fail; the other outputs then keep the
  // zeros from clear_outputs. Without a block pointer no block is made at all.
  if (block) {
    if (QXSTATUS s = value_block(n, index, block)) return s;
  }
  const Item& it = n->image->items[index];
  if (item) *item = n->serial_at(index);
  if (type) *type = it.type;
  if (length) *length = static_cast<uint32_t>(it.data.size() + 2);
  return QX_NOERROR;
}

// Run before the handle is even looked up, so every failing call leaves zeros in the outputs
// instead of old values.
void clear_outputs(QXITEM* item, uint16_t* type, QXHANDLE* block, uint32_t* length) {
  if (item) *item = 0;
  if (type) *type = 0;
  if (block) *block = 0;
  if (length) *length = 0;
}

// Adds an item at the end, made in its place in the list. A note being written gets its
// items one by one: room for as many as the last new note of the database had (8 for the
// first) spares the vector's regrowths, and the trim at the save when the notes are alike.
void add_item(NoteHandle* n, uint32_t serial, std::string_view name, uint16_t flags,
              uint16_t type, std::string&& data) {
  auto& items = n->edit().items;
  // Only a list that has never had room gets the reservation. A remembered count of 0 gives 8, 20
  // gives 20 and 500 is cut to 64. The count is just a sizing hint, so a relaxed load is enough: a
  // stale value costs memory or a regrowth, not correctness.
  if (items.capacity() == 0) {
    const uint32_t like = n->db->new_note_items.load(std::memory_order_relaxed);
    items.reserve(like ? std::min<uint32_t>(like, 64) : 8);
  }
  items.emplace_back(serial, name, flags, type, std::move(data));
}

// A new item for a note that will then hold `others` items besides it.
QXSTATUS check_new(std::size_t others, std::string_view name, uint16_t type,
                   const std::string& data) {
  // An overlong name is told apart from one that is malformed in another way, as the two get
  // different status codes.
  if (!item_name_ok(name))
    return name.size() > QX_ITEM_NAME_MAX ? QXERR_ITEM_TOO_LARGE : QXERR_INVALID_ARG;
  if (data.size() > QX_ITEM_VALUE_MAX) return QXERR_ITEM_TOO_LARGE;
  if (!value_layout_ok(type, data)) return QXERR_ITEM_INVALID;
  // The new item needs a place too, so a note that already has QX_NOTE_ITEMS_MAX others is full.
  if (others >= QX_NOTE_ITEMS_MAX) return QXERR_ITEM_TOO_LARGE;
  return QX_NOERROR;
}

// Adds without looking for the name, so a note can hold several items of one name. The serial is
// taken only after the checks pass, so a refused item uses up none.
QXSTATUS append_item(NoteHandle* n, uint16_t flags, std::string_view name, uint16_t type,
                     std::string data) {
  if (QXSTATUS s = check_new(n->image->items.size(), name, type, data)) return s;
  const uint32_t serial = n->next_serial++;
  add_item(n, serial, name, flags, type, std::move(data));
  return QX_NOERROR;
}

// Replaces every item of the name by one new item, keeping the place of the first.
QXSTATUS replace_items(NoteHandle* n, std::string_view name, uint16_t type, std::string data) {
  // An empty name is refused here, before the search.
  if (name.empty()) return QXERR_INVALID_ARG;
  const NoteImage& im = *n->image;
  std::size_t first = im.items.size(), others = 0;
  // Counts all items of the name and notes the first. With items A, B, a, C and the name "a",
  // first is 0 and others is 2, so the check below counts 2 remaining items and the result is the
  // new item, B, C.
  for (std::size_t i = 0; i < im.items.size(); ++i) {
    if (!same_name(im.items[i], name)) continue;
    if (others++ == 0) first = i;
  }
  // Checked as if the old items were gone already.
  if (QXSTATUS s = check_new(im.items.size() - others, name, type, data)) return s;
  const uint32_t serial = n->next_serial++;
  // No item had the name, so there is no place to keep and the new item goes to the end.
  if (first == im.items.size()) {
    add_item(n, serial, name, 0, type, std::move(data));
    return QX_NOERROR;
  }
  // Built before edit(), so an exception while making it comes before any change to the list. The
  // flags start at 0; those of the old item are not carried over.
  Item fresh(serial, name, 0, type, std::move(data));
  auto& items = n->edit().items;
  // The old serial must be read before the assignment below overwrites it, or the old value block
  // could not be retired.
  n->retire_block(items[first].serial);
  items[first] = std::move(fresh);
  // The items after the first that share the name are dropped. std::remove_if calls the predicate
  // exactly once for each item, so retiring the block inside it happens once per removed item.
  if (others > 1) {
    auto later = std::remove_if(items.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                                items.end(), [&](const Item& it) {
                                  if (!same_name(it, name)) return false;
                                  n->retire_block(it.serial);
                                  return true;
                                });
    items.erase(later, items.end());
  }
  return QX_NOERROR;
}

// Here a length of 0 means an empty text, unlike in name_arg, where it means "up to the
// terminator"; that case has its own value, QX_TEXT_TO_TERMINATOR. Null gives an empty text.
std::string text_arg(const char* text, uint16_t length) {
  if (!text) return std::string();
  return length == QX_TEXT_TO_TERMINATOR ? std::string(text) : std::string(text, length);
}

QXSTATUS one_entry_list(const std::string& entry, std::string* out) {
  return textlist_format({entry}, out) ? QX_NOERROR : QXERR_ITEM_TOO_LARGE;
}

// Appends one entry to the first item of the name, creating the item when there is none. A plain
// text item turns into a list with its old text as first entry: "red" plus "blue" becomes the list
// red, blue. Further items of the same name are left alone, and an item of another type is
// refused.
QXSTATUS append_text_list(NoteHandle* n, std::string_view name, const std::string& entry,
                          bool allow_duplicates) {
  std::size_t i = find_from(*n->image, name, 0);
  if (name.empty()) return QXERR_INVALID_ARG;
  if (i == n->image->items.size()) {
    std::string data;
    if (QXSTATUS s = one_entry_list(entry, &data)) return s;
    return append_item(n, 0, name, QX_TYPE_TEXT_LIST, std::move(data));
  }
  const Item& old = n->image->items[i];
  std::vector<std::string> entries;
  if (old.type == QX_TYPE_TEXT)
    entries.push_back(old.data);
  else if (old.type != QX_TYPE_TEXT_LIST || !textlist_parse(old.data, &entries))
    return QXERR_ITEM_INVALID;
  // The comparison is exact, case included, unlike that of item names. A duplicate counts as
  // success and changes nothing, so a plain text item equal to the entry stays plain text.
  if (!allow_duplicates && std::find(entries.begin(), entries.end(), entry) != entries.end())
    return QX_NOERROR;
  entries.push_back(entry);
  std::string data;
  // Changing an item in place does not pass through check_new, so the size limit is tested here,
  // before edit() touches the note.
  if (!textlist_format(entries, &data) || data.size() > QX_ITEM_VALUE_MAX)
    return QXERR_ITEM_TOO_LARGE;
  Item& it = n->edit().items[i];
  // The block is retired under the old serial, then the item takes a new one. Blocks are looked up
  // by serial, so the changed value gets a block of its own while pointers into the old one stay
  // good.
  n->retire_block(it.serial);
  it.serial = n->next_serial++;
  it.type = QX_TYPE_TEXT_LIST;
  it.data = std::move(data);
  return QX_NOERROR;
}

// The first item of the name, for the typed getters.
const Item* first_item(NoteHandle* n, const char* name) {
  // Null and empty names give no item; without the test of *name, find_from would return the first
  // item of the note for an empty name. The pointer leads into the note's list, so it must not be
  // used after the list changes.
  if (!name) return nullptr;
  std::size_t i = find_from(*n->image, name, 0);
  return i < n->image->items.size() && *name ? &n->image->items[i] : nullptr;
}

// Copies the first 8-byte value of an item that is either the single type or its list type. A list
// starts with a u16 count and has its first value at offset 4; a count of 0 gives false. memcpy is
// used because string data need not be aligned for the target type.
bool first_eight(const Item* it, uint16_t single, uint16_t list, void* out) {
  if (!it) return false;
  if (it->type == single) {
    std::memcpy(out, it->data.data(), 8);
    return true;
  }
  if (it->type == list && get_u16(it->data.data()) > 0) {
    std::memcpy(out, it->data.data() + 4, 8);
    return true;
  }
  return false;
}

}  // namespace

// Works on an image without a handle. Unlike in find_from, an empty name is no wildcard here.
const Item* find_item(const NoteImage& note, std::string_view name) {
  for (const Item& it : note.items)
    if (store_iequal(it.name.data(), it.name.size(), name.data(), name.size())) return &it;
  return nullptr;
}

// Reads the first key from the first "$REF" item: a u16 count, which must not be 0, then the key
// as four u32 words. On false, out is left untouched.
bool first_parent_ref(const NoteImage& note, UnidKey* out) {
  const Item* it = find_item(note, "$REF");
  if (!it || it->type != QX_TYPE_PARENT_REF || it->data.size() < 2 + sizeof(UnidKey) ||
      get_u16(it->data.data()) == 0)
    return false;
  const char* p = it->data.data() + 2;
  *out = {get_u32(p), get_u32(p + 4), get_u32(p + 8), get_u32(p + 12)};
  return true;
}

}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxItemInfo(QXHANDLE note, const char* name, uint16_t nameLength, QXITEM* item,
                          uint16_t* type, QXHANDLE* valueBlock, uint32_t* valueLength) {
  clear_outputs(item, type, valueBlock, valueLength);
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) {
      // A null or empty name asks for the first item of the note, which is how a walk over all
      // items begins.
      std::size_t i = find_from(*n->image, name_arg(name, nameLength), 0);
      return describe(n, i, item, type, valueBlock, valueLength);
    });
  });
}

QXAPI QXSTATUS QxItemInfoNext(QXHANDLE note, QXITEM previous, const char* name, uint16_t nameLength,
                              QXITEM* item, uint16_t* type, QXHANDLE* valueBlock,
                              uint32_t* valueLength) {
  clear_outputs(item, type, valueBlock, valueLength);
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      // The walk goes on behind the previous item. A number that no longer matches gives
      // QXERR_INVALID_ARG, while the normal end of the walk gives QXERR_ITEM_ABSENT, so callers
      // can tell the two apart.
      std::size_t at = find_serial(*n, previous);
      if (at == n->image->items.size()) return QXERR_INVALID_ARG;
      std::size_t i = find_from(*n->image, name_arg(name, nameLength), at + 1);
      return describe(n, i, item, type, valueBlock, valueLength);
    });
  });
}

QXAPI QXSTATUS QxItemQuery(QXHANDLE note, QXITEM item, char* name, uint16_t size,
                           uint16_t* nameLength, uint16_t* itemFlags) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      std::size_t i = find_serial(*n, item);
      if (i == n->image->items.size()) return QXERR_INVALID_ARG;
      const Item& it = n->image->items[i];
      // The full length is reported even when the name is cut below, so the caller can size a
      // second call.
      if (nameLength) *nameLength = static_cast<uint16_t>(it.name.size());
      if (itemFlags) *itemFlags = it.flags;
      if (!name || size == 0) return QX_NOERROR;
      // One byte is kept for the terminator: a name of 7 characters in a buffer of 4 yields 3
      // characters, a terminator and QXERR_BUFFER_TOO_SMALL.
      std::size_t k = std::min<std::size_t>(it.name.size(), size - 1u);
      std::memcpy(name, it.name.data(), k);
      name[k] = '\0';
      return k < it.name.size() ? QXERR_BUFFER_TOO_SMALL : QX_NOERROR;
    });
  });
}

QXAPI uint16_t QxItemGetText(QXHANDLE note, const char* name, char* buffer, uint16_t size) {
  // The buffer becomes an empty string first, so each way of returning 0 leaves it terminated.
  if (buffer && size) buffer[0] = '\0';
  return guard_value<uint16_t>(0, [&]() -> uint16_t {
    if (!buffer || size == 0) return 0;
    NoteAccess n(note);
    if (!n.get()) return 0;
    const Item* it = first_item(n.get(), name);
    if (!it) return 0;
    std::string first;
    std::string_view text;
    if (it->type == QX_TYPE_TEXT) {
      text = it->data;
    } else if (it->type == QX_TYPE_TEXT_LIST) {
      std::vector<std::string> entries;
      // The entry is moved out into first, because entries ends with this branch while text is
      // still read after it.
      if (textlist_parse(it->data, &entries) && !entries.empty()) first = std::move(entries[0]);
      text = first;
    } else {
      return 0;
    }
    // A longer text is cut without notice; the result is the number of bytes copied, at most size
    // - 1, which fits the uint16_t.
    std::size_t k = std::min<std::size_t>(text.size(), size - 1u);
    std::memcpy(buffer, text.data(), k);
    buffer[k] = '\0';
    return static_cast<uint16_t>(k);
  });
}

QXAPI int QxItemGetNumber(QXHANDLE note, const char* name, double* value) {
  return guard_value(0, [&]() -> int {
    if (!value) return 0;
    NoteAccess n(note);
    if (!n.get()) return 0;
    return first_eight(first_item(n.get(), name), QX_TYPE_NUMBER, QX_TYPE_NUMBER_LIST, value);
  });
}

QXAPI int QxItemGetTime(QXHANDLE note, const char* name, QXTIME* value) {
  return guard_value(0, [&]() -> int {
    if (!value) return 0;
    NoteAccess n(note);
    if (!n.get()) return 0;
    return first_eight(first_item(n.get(), name), QX_TYPE_TIME, QX_TYPE_TIME_LIST, value);
  });
}

QXAPI QXSTATUS QxItemAppend(QXHANDLE note, uint16_t itemFlags, const char* name,
                            uint16_t nameLength, uint16_t type, const void* value,
                            uint32_t valueLength) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!name || (!value && valueLength)) return QXERR_INVALID_ARG;
      // Tested before the copy below, so an oversized length does not cost a large allocation
      // first; check_new would find it only afterwards.
      if (valueLength > QX_ITEM_VALUE_MAX) return QXERR_ITEM_TOO_LARGE;
      std::string data(static_cast<const char*>(value), valueLength);
      return append_item(n, itemFlags, name_arg(name, nameLength), type, std::move(data));
    });
  });
}

QXAPI QXSTATUS QxItemSetText(QXHANDLE note, const char* name, const char* text, uint16_t length) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      // Null text is allowed when the length is 0 or QX_TEXT_TO_TERMINATOR, and sets an empty
      // text.
      if (!name || (!text && length != 0 && length != QX_TEXT_TO_TERMINATOR))
        return QXERR_INVALID_ARG;
      return replace_items(n, name, QX_TYPE_TEXT, text_arg(text, length));
    });
  });
}

QXAPI QXSTATUS QxItemSetNumber(QXHANDLE note, const char* name, const double* value) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!name || !value) return QXERR_INVALID_ARG;
      return replace_items(n, name, QX_TYPE_NUMBER,
                           std::string(reinterpret_cast<const char*>(value), 8));
    });
  });
}

QXAPI QXSTATUS QxItemSetTime(QXHANDLE note, const char* name, const QXTIME* value) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!name || !value) return QXERR_INVALID_ARG;
      std::string data;
      put_time(&data, *value);
      return replace_items(n, name, QX_TYPE_TIME, std::move(data));
    });
  });
}

QXAPI QXSTATUS QxItemSetTextList(QXHANDLE note, const char* name, const char* text, uint16_t length,
                                 uint16_t allowDuplicates) {
  (void)allowDuplicates;  // one entry cannot repeat
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!name || (!text && length != 0 && length != QX_TEXT_TO_TERMINATOR))
        return QXERR_INVALID_ARG;
      std::string data;
      // The whole text becomes a single entry, and the list is formatted before replace_items
      // runs, so a text too long for an entry leaves the old items in place.
      if (QXSTATUS s = one_entry_list(text_arg(text, length), &data)) return s;
      return replace_items(n, name, QX_TYPE_TEXT_LIST, std::move(data));
    });
  });
}

QXAPI QXSTATUS QxItemAppendTextList(QXHANDLE note, const char* name, const char* text,
                                    uint16_t length, uint16_t allowDuplicates) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      if (!name || (!text && length != 0 && length != QX_TEXT_TO_TERMINATOR))
        return QXERR_INVALID_ARG;
      return append_text_list(n, name, text_arg(text, length), allowDuplicates != 0);
    });
  });
}

QXAPI QXSTATUS QxItemDelete(QXHANDLE note, const char* name, uint16_t nameLength) {
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      std::string_view wanted = name_arg(name, nameLength);
      // Needed because find_from would accept an empty name as matching any item.
      if (wanted.empty()) return QXERR_INVALID_ARG;
      // Asked before edit(), so deleting an absent name does not count as a change to the note.
      if (find_from(*n->image, wanted, 0) == n->image->items.size()) return QXERR_ITEM_ABSENT;
      auto& items = n->edit().items;
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [&](const Item& it) {
                                   if (!same_name(it, wanted)) return false;
                                   // The block is retired while the item still has its serial,
                                   // before erase destroys it.
                                   n->retire_block(it.serial);
                                   return true;
                                 }),
                  items.end());
      return QX_NOERROR;
    });
  });
}

QXAPI QXSTATUS QxItemSetFlags(QXHANDLE note, QXITEM item, const void* reserved1, uint16_t reserved2,
                              uint16_t reserved3, uint16_t flags, const void* reserved4,
                              uint32_t reserved5, uint32_t reserved6) {
  (void)reserved1;
  (void)reserved2;
  (void)reserved3;
  (void)reserved4;
  (void)reserved5;
  (void)reserved6;
  return guard_status([&] {
    return with_note(note, [&](NoteHandle* n) -> QXSTATUS {
      std::size_t i = find_serial(*n, item);
      if (i == n->image->items.size()) return QXERR_INVALID_ARG;
      // edit() is called only for a real difference. The value block stays in use, since it holds
      // the type and data but not the flags.
      if (n->image->items[i].flags != flags) n->edit().items[i].flags = flags;
      return QX_NOERROR;
    });
  });
}

}  // extern "C"
