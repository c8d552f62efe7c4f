// Value helpers (see values.h).
#include "engine/services/values.h"

int32_t LoadResourceString(HMODULE module, uint16_t messageId, char* buffer, int32_t length) {
  if (!buffer || length <= 0) return 0;
  buffer[0] = '\0';
  int copied = LoadStringA(module, messageId, buffer, length);
  if (copied <= 0) {
    buffer[0] = '\0';
    return 0;
  }
  return copied;
}
