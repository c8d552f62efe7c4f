// The record walk over rich-text values ($Body, $Info). A record with 0xFF as its second
// byte has a u16 signature and a u16 length; any other has a signature byte and a length
// byte. The builders pad records to even offsets with a 0 byte, except field records, which
// are not padded, so the walk skips one 0 byte only where a record would start at an odd
// offset (no record starts with a 0 byte).
#include "qx_store_internal.h"

extern "C" QXAPI QXSTATUS QxRichTextEnum(const void* value, uint32_t length,
                                         QXRICHTEXTPROC callback, void* context) {
  if (!value || !callback) return QXERR_INVALID_ARG;
  const auto* p = static_cast<const unsigned char*>(value);
  if (length >= 2 && p[0] == (QX_TYPE_RICH_TEXT & 0xFF) && p[1] == (QX_TYPE_RICH_TEXT >> 8)) {
    p += 2;
    length -= 2;
  }
  uint32_t pos = 0;
  while (pos < length) {
    if ((pos & 1) && p[pos] == 0) {
      ++pos;
      continue;
    }
    if (length - pos < 2) return QXERR_ITEM_INVALID;
    uint16_t kind;
    uint32_t size;
    if (p[pos + 1] == 0xFF) {
      if (length - pos < 4) return QXERR_ITEM_INVALID;
      kind = qx::get_u16(p + pos);
      size = qx::get_u16(p + pos + 2);
      if (size < 4) return QXERR_ITEM_INVALID;
    } else {
      kind = p[pos];
      size = p[pos + 1];
      if (size < 2) return QXERR_ITEM_INVALID;
    }
    if (size > length - pos) return QXERR_ITEM_INVALID;
    if (QXSTATUS answer = callback(p + pos, kind, size, context)) return answer;
    pos += size;
  }
  return QX_NOERROR;
}
