// Driver and type information (see info.h).
#include "engine/cli/info.h"

#include <cstring>

#include "engine/resources/msgids.h"
#include "engine/services/diag.h"

// Lets a caller build one string over several calls, with *length carrying the write position from
// one to the next.
int16_t CopyInfoString(char* out, const char* text, int32_t size, int32_t* length,
                       ConnectionBlock* connection) {
  if (!out || !text || size < 1) {
    *length = 0;
    return 0;
  }
  // A position outside the buffer restarts at 0: with size 10, a *length of 12 is reset and the
  // text overwrites what was there.
  if (*length < 0 || *length > size - 1) *length = 0;
  size_t have = static_cast<size_t>(*length);
  size_t room = static_cast<size_t>(size - 1) - have;
  size_t textLength = std::strlen(text);
  if (textLength <= room) {
    std::memcpy(out + have, text, textLength + 1);
    *length = static_cast<int32_t>(have + textLength);
    return 0;
  }
  std::memcpy(out + have, text, room);
  out[size - 1] = '\0';
  *length = size - 1;
  PostError(nullptr, connection, nullptr, 0, MSG_DATA_TRUNCATED, "");
  return 1;
}
