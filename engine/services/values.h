// Value helpers: string-table texts and, with the rest of the engine, type rules, number texts,
// pattern matching and literal tests.
#pragma once

#include <cstdint>

#include "winapi.h"

// The text of a string-table id, cut to length - 1 characters and terminated; the number of
// characters copied, 0 for an id without text (which leaves the buffer empty).
int32_t LoadResourceString(HMODULE module, uint16_t messageId, char* buffer, int32_t length);
