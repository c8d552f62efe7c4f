// Status texts. Kept as one table sorted by code; each module adds its rows in its range.
#include "qx_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace qx {
namespace {

struct StatusText {
  QXSTATUS code;
  const char* text;
};

constexpr StatusText kTexts[] = {
    {QX_NOERROR, "No error"},
    // General, process and memory
    {QXERR_NOT_INITIALIZED, "The runtime library has not been initialised"},
    {QXERR_INVALID_ARG, "Invalid argument"},
    {QXERR_INVALID_HANDLE, "Invalid handle"},
    {QXERR_BUFFER_TOO_SMALL, "The buffer is too small; the result was cut"},
    {QXERR_INTERNAL, "Unexpected internal failure in the runtime library"},
    {QXERR_HANDLES_EXHAUSTED, "No more handles are available"},
    {QXERR_NO_MEMORY, "Insufficient memory"},
    {QXERR_MEM_TOO_LARGE, "The memory block requested is too large"},
    // Settings
    {QXERR_SETTING_NOT_FOUND, "Setting not found"},
    {QXERR_SETTINGS_UNREADABLE, "The settings file cannot be read"},
    {QXERR_SETTINGS_UNWRITABLE, "The settings file cannot be written"},
    // Items
    {QXERR_ITEM_ABSENT, "The note has no item of that name"},
    // Collections
    {QXERR_KEY_NOT_FOUND, "No entry matches the key"},
    // Formulas
    {QXERR_FORMULA_EMPTY, "The formula is empty"},
    // Access control
    {QXERR_NOT_AUTHORIZED, "Access refused: not authorized for this operation"},
    // Full-text search
    {QXERR_FT_NO_INDEX, "The database has no full-text index"},
    {QXERR_FT_NO_MATCH, "The full-text search found nothing"},
};

// Lookup is a binary search and every text must be fit to show, so a misplaced or
// malformed row fails the build.
constexpr bool table_is_well_formed() {
  for (std::size_t i = 0; i < std::size(kTexts); ++i) {
    if (kTexts[i].code > QX_STATUS_MASK) return false;
    if (i > 0 && kTexts[i - 1].code >= kTexts[i].code) return false;
    const char* t = kTexts[i].text;
    if (t[0] == '\0' || t[0] == ' ' || t[0] == '\t') return false;
  }
  return true;
}
static_assert(table_is_well_formed(), "status texts must be sorted, unique and non-blank");

}  // namespace

const char* status_text(QXSTATUS masked) {
  auto it = std::lower_bound(std::begin(kTexts), std::end(kTexts), masked,
                             [](const StatusText& row, QXSTATUS code) { return row.code < code; });
  return it != std::end(kTexts) && it->code == masked ? it->text : nullptr;
}

}  // namespace qx

extern "C" QXAPI uint16_t QxGetStatusText(QXSTATUS status, char* buffer, uint16_t size) {
  return qx::guard_value<uint16_t>(0, [&]() -> uint16_t {
    if (!buffer || size == 0) return 0;
    QXSTATUS masked = status & QX_STATUS_MASK;
    char unknown[32];
    const char* text = qx::status_text(masked);
    if (!text) {
      std::snprintf(unknown, sizeof unknown, "Unknown error %u", static_cast<unsigned>(masked));
      text = unknown;
    }
    std::size_t length = std::min<std::size_t>(std::strlen(text), size - 1u);
    std::memcpy(buffer, text, length);
    auto n = static_cast<uint16_t>(length);
    qx::translate(QX_TRANSLATE_HOST_TO_PLATFORM, buffer, n, buffer, n);
    buffer[length] = '\0';
    return n;
  });
}
