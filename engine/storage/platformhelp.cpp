// Small platform helpers of the storage layer (see platformhelp.h).
#include "engine/storage/platformhelp.h"

#include <algorithm>
#include <cstring>

#include "engine/resources/msgids.h"
#include "engine/services/memhandle.h"
#include "engine/services/process.h"
#include "engine/services/values.h"
#include "engine/storage/schemaload.h"
#include "qxlib.h"
#include "winapi.h"

namespace {

constexpr size_t kFixedTextSize = 16;

// Whether none of the first length bytes is one of the characters of stop.
int16_t HasNoneOf(const char* text, uint16_t length, const char* stop) {
  if (!text) return 1;
  for (uint16_t i = 0; i < length; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b > 127 || b == 0) continue;
    if (std::strchr(stop, static_cast<char>(b))) return 0;
  }
  return 1;
}

}  // namespace

bool RewriteUncPath(const char* path, char* out, uint16_t limit) {
  if (!out) return false;
  out[0] = '\0';
  if (!path) return false;
  char prefix[kFixedTextSize];
  LoadResourceString(SqlcoreModule(), MSG_UNC_PREFIX, prefix, sizeof prefix);
  size_t used = std::strlen(prefix);
  if (used > limit) return false;
  std::memcpy(out, prefix, used);
  size_t length = std::strlen(path);
  bool firstSeparator = true;
  for (size_t i = 2; i < length; ++i) {
    char c = path[i];
    size_t need = 1;
    if (c == '\\') need = firstSeparator ? 1 : 2;
    if (used + need > limit) {
      out[0] = '\0';
      return false;
    }
    if (c == '\\') {
      out[used++] = '\\';
      if (!firstSeparator) out[used++] = '\\';
      firstSeparator = false;
    } else {
      out[used++] = c;
    }
  }
  out[used] = '\0';
  return true;
}

bool EscapeQuoteChar(const char* text, uint16_t length, char* out, uint16_t size, char c) {
  if (!out || size == 0) return false;
  out[0] = '\0';
  if (!text) return true;
  // The text is walked in a terminated copy, so that a double-byte lead byte at its end never
  // makes the walk read past it.
  MemHandle scratchBlock = AllocMemHandle(kMemFlagsMovableZeroed, static_cast<uint32_t>(length) + 1);
  char* scratch = scratchBlock ? static_cast<char*>(LockMemHandle(scratchBlock)) : nullptr;
  if (!scratch) {
    FreeMemHandle(scratchBlock);
    return false;
  }
  std::memcpy(scratch, text, length);
  size_t written = 0, room = static_cast<size_t>(size) - 1;
  bool whole = true;
  for (size_t i = 0; i < length && scratch[i];) {
    bool pair = IsDBCSLeadByte(static_cast<BYTE>(scratch[i])) && scratch[i + 1];
    size_t take = pair ? 2 : 1;
    size_t need = pair ? 2 : (scratch[i] == c ? 2 : 1);
    if (written + need > room) {
      whole = false;
      break;
    }
    if (!pair && scratch[i] == c) out[written++] = '\\';
    std::memcpy(out + written, scratch + i, take);
    written += take;
    i += take;
  }
  out[written] = '\0';
  FreeMemHandle(scratchBlock);
  return whole;
}

const char* FindDbcsChar(const char* text, char c) { return FindCharInText(text, c); }

std::string PlatformTextToHost(const char* text, size_t length, size_t max) {
  if (!text) return std::string();
  std::string out(text, std::min(length, max));
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, out.data(), static_cast<uint16_t>(out.size()),
                    &out[0], static_cast<uint16_t>(out.size()));
  return out;
}

int16_t IsLocalServerName(const char* server) {
  if (!server || !*server) return 1;
  char local[kFixedTextSize];
  LoadResourceString(SqlcoreModule(), MSG_LOCAL_SERVER, local, sizeof local);
  return EqualsIgnoringAsciiCase(server, local) ? 1 : 0;
}

int16_t IsDatabaseReadOnly(ConnectionBlock* connection, const char* server) {
  if (IsLocalServerName(server)) return 0;
  return CanModifyDesign(connection) == 0 && CanWriteDocuments(connection) == 0 ? 1 : 0;
}

int16_t IsTableFormFlags(const char* text, uint16_t length) {
  return HasNoneOf(text, length, "#@UVWiy");
}

int16_t IsTableViewFlags(const char* text, uint16_t length) {
  return HasNoneOf(text, length, "GV");
}
