// Driver and type information: SQLGetInfo, SQLGetTypeInfo, SQLSpecialColumns, and the rule by
// which the engine hands a text to a caller's buffer.
#pragma once

#include <cstdint>

struct ConnectionBlock;

// Appends text to out (size bytes) after the *length characters it holds. With a null buffer
// or text, or a size below 1, *length becomes 0 and the answer is 0. Otherwise what fits in
// size - 1 characters is appended and terminated; when the text did not fit whole, *length
// becomes size - 1, "01004: Data truncated" is posted on the connection, and the answer is 1.
int16_t CopyInfoString(char* out, const char* text, int32_t size, int32_t* length,
                       ConnectionBlock* connection);
