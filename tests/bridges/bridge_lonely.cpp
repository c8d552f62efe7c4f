// A bridge module whose own folder holds no sqlcore: its loader must fail with the engine's
// file name in the message.
#include <cstdint>

#include "bridges/common/locator.h"

#if defined(_WIN32)
#define LONELY_EXPORT extern "C" __declspec(dllexport)
#else
#define LONELY_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// LoadEngine with this module as the bridge; the pending message formatted into message, and
// its id as the result (0 when the engine loaded, which it must not).
LONELY_EXPORT int LonelyLoadEngine(char* message, int size) {
  HMODULE engine = LoadEngine(BridgeModule());
  if (engine) {
    UnloadEngine(&engine);
    return 0;
  }
  int16_t length = 0;
  int32_t native = 0;
  char state[6];
  FormatLoaderError(LoaderMessageId(), state, &native, message, static_cast<int16_t>(size), &length);
  return static_cast<int>(native);
}
