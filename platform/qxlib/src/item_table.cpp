// Item tables (summary buffers): u16 total length counting itself, u16 item count, then
// count descriptors {u16 name length, u16 value length}, then each item's name and value,
// the value starting with its u16 type word.
#include "qx_store_internal.h"

namespace qx {

bool build_item_table(const std::vector<SummaryItem>& items, std::string* out) {
  out->clear();
  std::size_t total = 4;
  for (const SummaryItem& it : items) total += 4 + it.name.size() + 2 + it.data.size();
  if (total > 0xFFFF || items.size() > 0xFFFF) return false;
  for (const SummaryItem& it : items)
    if (it.name.size() > 0xFFFF || it.data.size() + 2 > 0xFFFF) return false;
  put_u16(out, static_cast<uint16_t>(total));
  put_u16(out, static_cast<uint16_t>(items.size()));
  for (const SummaryItem& it : items) {
    put_u16(out, static_cast<uint16_t>(it.name.size()));
    put_u16(out, static_cast<uint16_t>(it.data.size() + 2));
  }
  for (const SummaryItem& it : items) {
    *out += it.name;
    put_u16(out, it.type);
    *out += it.data;
  }
  return true;
}

}  // namespace qx

using namespace qx;

extern "C" QXAPI int QxItemGetTextRef(const void* summary, const char* name, const char** data,
                                      uint16_t* length, uint16_t* type) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  if (type) *type = 0;
  if (!summary || !name) return 0;
  const auto* p = static_cast<const unsigned char*>(summary);
  // Everything is read within the table's own total length.
  std::size_t total = get_u16(p), count = get_u16(p + 2);
  std::size_t pos = 4 + 4 * count;
  if (total < 4 || pos > total) return 0;
  std::size_t wanted = std::strlen(name);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t name_length = get_u16(p + 4 + 4 * i), value_length = get_u16(p + 6 + 4 * i);
    if (value_length < 2 || name_length + value_length > total - pos) return 0;
    if (store_iequal(reinterpret_cast<const char*>(p + pos), name_length, name, wanted)) {
      if (data) *data = reinterpret_cast<const char*>(p + pos + name_length + 2);
      if (length) *length = static_cast<uint16_t>(value_length - 2);
      if (type) *type = get_u16(p + pos + name_length);
      return 1;
    }
    pos += name_length + value_length;
  }
  return 0;
}
