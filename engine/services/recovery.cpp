// Recovery points: the jump and the armed-depth bookkeeping (see recovery.h).
#include "engine/services/recovery.h"

namespace {
// The engine is entered by one thread at a time; the depths are per thread so that a test that
// runs engines on several threads does not mix them up.
thread_local int g_armedDepth[5];

int IndexOf(uint32_t point) {
  for (int i = 0; i < 5; ++i)
    if (point == (1u << i)) return i;
  return -1;
}
}  // namespace

[[noreturn]] void JumpToRecoveryPoint(RecoveryPoint point, int32_t value) {
  throw RecoveryJump{point, value};
}

[[noreturn]] void FailNotBuilt(const char* what) { throw NotBuiltError(what); }

int RecoveryPointArmedDepth(RecoveryPoint point) {
  int i = IndexOf(point);
  return i < 0 ? 0 : g_armedDepth[i];
}

namespace recovery_detail {
ArmedScope::ArmedScope(uint32_t points) : points_(points) {
  for (int i = 0; i < 5; ++i)
    if (points_ & (1u << i)) ++g_armedDepth[i];
}
ArmedScope::~ArmedScope() {
  for (int i = 0; i < 5; ++i)
    if (points_ & (1u << i)) --g_armedDepth[i];
}
}  // namespace recovery_detail
