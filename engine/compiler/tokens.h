// The token-name table: a token's code is the index of its word here. The words are the
// keywords, operators, type names, scalar-function names and interval names of the dialect,
// and the names of the token classes.
#pragma once

#include <cstdint>

constexpr uint32_t kTokenCount = 226;
extern const char* const kTokenNames[kTokenCount];
