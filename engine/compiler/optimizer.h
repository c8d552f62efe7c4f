// Optimizer records: the compiled statement handed from the compiler to the executor.
//
// The statement allocates their arrays (per table reference: QueryTable, JoinPlanEntry; per
// SELECT block: QueryBlock, UnionEntry, StepExtent) when it is allocated; the planner defines
// their fields.
#pragma once

#include <cstdint>

constexpr int kMaxPlanSteps = 10;

struct QueryTable {
  uint32_t tableId;
};
struct JoinPlanEntry {
  uint32_t tableId;
};
struct QueryBlock {
  uint32_t tableCount;
};
struct UnionEntry {
  uint32_t firstBlock;
};
struct StepExtent {
  uint32_t stepRoot;
};
