// On-disk structures. The stored layout of every structure is its host layout (packed,
// little-endian, which every target is), so converting is copying; the table gives each
// type's size.
#include "qx_store_internal.h"

namespace qx {
namespace {

// Copies arrays of fixed-size structures between a byte stream and host memory. Reading and
// writing both look up the type's size in one table, multiply it by the count, copy, and move the
// caller's stream pointer on, so successive calls walk through a record. Neither receives a buffer
// length, so the caller must ensure that count elements fit.
struct OdsType {
  uint16_t type;
  uint16_t size;
};

constexpr OdsType kTypes[] = {
    {QX_ODS_WORD, 2},
    {QX_ODS_DWORD, 4},
    {QX_ODS_TIME, 8},
    {QX_ODS_LIST_HEADER, 4},
    {QX_ODS_SUMMARY_ITEM, 4},
    {QX_ODS_SUMMARY_HEADER, 4},
    {QX_ODS_VIEW_HEADER, 10},
    {QX_ODS_VIEW_COLUMN, 32},
    {QX_ODS_VIEW_VERSION, 2},
    {QX_ODS_VIEW_HEADER2, 38},
    {QX_ODS_COLLATION_HEADER, 6},
    {QX_ODS_COLLATION_KEY, 7},
    {QX_ODS_PARAGRAPH, 2},
    {QX_ODS_PARAGRAPH_DEF, 64},
    {QX_ODS_PARAGRAPH_REF, 4},
    {QX_ODS_FIELD_OLD, 36},
    {QX_ODS_TEXT_RUN, 8},
    {QX_ODS_FORM_INFO, 24},
    {QX_ODS_FIELD, 36},
    {QX_ODS_SUBFORM_REF, 12},
    {QX_ODS_VIEW_COLUMN_EXT, 46},
};

static_assert(sizeof(QXTIME) == 8, "platform time is 8 bytes");

uint16_t size_of(uint16_t type) {
  for (const OdsType& t : kTypes)
    if (t.type == type) return t.size;
  // No table entry has size 0, so it can mean an unknown type.
  return 0;
}

}  // namespace
}  // namespace qx

extern "C" {

QXAPI uint16_t QxOdsSize(uint16_t type) { return qx::size_of(type); }

QXAPI QXSTATUS QxOdsRead(const void** ods, uint16_t type, void* host, uint16_t count) {
  if (!ods || !*ods || (!host && count)) return QXERR_INVALID_ARG;
  std::size_t n = qx::size_of(type);
  if (n == 0) return QXERR_ODS_TYPE;
  // Multiplied as size_t: 65535 elements of 64 bytes make 4194240, too much for uint16_t.
  n *= count;
  std::memcpy(host, *ods, n);
  *ods = static_cast<const unsigned char*>(*ods) + n;
  return QX_NOERROR;
}

// Two QX_ODS_VIEW_HEADER elements advance *ods by 20 bytes; an error return leaves it unmoved.
QXAPI QXSTATUS QxOdsWrite(void** ods, uint16_t type, const void* host, uint16_t count) {
  if (!ods || !*ods || (!host && count)) return QXERR_INVALID_ARG;
  std::size_t n = qx::size_of(type);
  if (n == 0) return QXERR_ODS_TYPE;
  n *= count;
  std::memcpy(*ods, host, n);
  *ods = static_cast<unsigned char*>(*ods) + n;
  return QX_NOERROR;
}

}  // extern "C"
