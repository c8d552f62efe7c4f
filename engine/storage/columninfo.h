// ColumnInfo: the record of the statement through which a column lookup of the schema cache
// answers; the checker also uses it as the descriptor of the value it has just checked.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"

// What a successful column lookup reports, in the connection's current statement; the checker
// also keeps the descriptor of the value it has just checked here. The text pointers point into
// the connection's identifier pool and hold until that pool next grows, so copy them before
// anything is interned or loaded.
struct ColumnInfo {
  uint16_t columnNumber;
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t checkerWord;  // the lookups leave it alone
  uint16_t zeroWord;     // the lookups write 0
  uint32_t updatable;
  uint32_t spareFlag;    // the checker reads it as "may be NULL"
  uint32_t internal;     // 1 for an implicit column
  uint32_t computed;
  uint32_t multiValue;
  uint16_t listFlags;
  uint32_t currency;
  uint16_t fieldFlags;
  uint32_t displayComputed;
  MemHandle keywords;
  const char* defaultFormula;  // null where the entry holds none
  const char* validationFormula;
  const char* secondFormula;
  const char* itemName;
};
