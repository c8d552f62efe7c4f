// Semantic checker: binds a parse tree's names to the schema cache.
#pragma once

#include <cstdint>

// One table reference in scope. The statement holds an array of MaxRels of them from its
// allocation on; the binder defines their fields.
struct ScopeEntry {
  uint32_t tableId;
};
