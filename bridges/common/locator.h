// The platform locator and engine loader: the bridge finds the platform's program directory in
// the registry and loads sqlcore from the bridge's own directory once the platform library is
// within reach. A failure is kept as a pending message that SQLError on the reserved
// environment handle answers once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "winapi.h"

// The environment handle given out when sqlcore cannot be loaded.
constexpr uint32_t ENGINE_NOT_LOADED_HENV = 2748;

// Ids of the bridge's string table (bridge.rc).
enum BridgeStringId : uint16_t {
  BRIDGE_INI_FILE = 23900,
  BRIDGE_INI_SECTION = 23901,
  BRIDGE_INI_KEY = 23902,
  BRIDGE_ENGINE_FILE = 23903,
  LOADER_NO_INI_FILE = 23904,
  LOADER_NO_INI_SECTION = 23905,
  LOADER_NO_INI_KEY = 23906,
  LOADER_INVALID_DIRECTORY = 23907,
  LOADER_ENGINE_NOT_LOADED = 23908,
  LOADER_LOAD_FAILED = 23909,
  LOADER_MESSAGE_PREFIX = 23910,
  LOADER_NO_PLATFORM = 23915,
};

// The bridge's own module (set by the library entry) and the loaded sqlcore (null while not
// loaded). Either may be read from any thread.
HMODULE BridgeModule();
void SetBridgeModule(HMODULE module);
HMODULE EngineModule();
void SetEngineModule(HMODULE module);

// The pending loader message (23907, 23908, 23909 or 23915), 0 when none.
uint16_t LoaderMessageId();
void SetLoaderMessageId(uint16_t id);

// 1 and the platform directory in output; -1 when the directory found does not fit in size
// bytes with its terminator; 0 when no candidate holds the platform library. *kind is 1 for
// a directory of the primary list, 0 for the fallback or when nothing was found.
int LocatePlatform(char* output, size_t size, int* kind);

// The sqlcore module loaded from the directory of bridge, or null with LoaderMessageId set.
HMODULE LoadEngine(HMODULE bridge);
// Frees *module (and what was loaded to satisfy it) and clears it; 1.
int UnloadEngine(HMODULE* module);

// The SQLError answer for the reserved environment handle: "S1000", native error = id, the
// message cut to messageSize - 1 characters (nothing written for a size below 1). The result,
// also stored in *length, is the length of the whole message.
int16_t FormatLoaderError(uint16_t id, char* sqlState, int32_t* nativeError, char* message,
                          int16_t messageSize, int16_t* length);
