// The optimizer's join order: for each query block of a plan step, the order in which the
// nested-loop join reads the block's tables, one correlation name per position in the
// statement's join order (a block's tables own the positions from its first JoinPlanEntry on).
//
// Every table is read by a scan in this planner, so no order reads fewer rows than another:
// each block keeps its FROM order.
#include "engine/cli/blocks.h"
#include "engine/compiler/optimizer_internal.h"
#include "engine/resources/msgids.h"

namespace optimizer {

void ChooseJoinOrder(StatementBlock* s, uint16_t step) {
  const StepExtent& x = s->stepExtents[step];
  for (uint16_t b = x.firstBlock; b <= x.lastBlock && b < s->plan.queryBlockCount; ++b) {
    const QueryBlock& block = s->queryBlocks[b];
    uint32_t first = block.firstJoinPlanEntry;
    if (first + block.tableCount > s->plan.tableCount)
      RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
    for (uint16_t k = 0; k < block.tableCount; ++k) {
      const JoinPlanEntry& e = s->joinPlan[first + k];
      if (e.block != b) RaiseOptimizerError(s, MSG_INTERNAL_OPTIMIZER_ERROR);
      s->tableWords[first + k] = e.correlationName;
    }
  }
  s->plan.bestPlacedCount = 0;
}

}  // namespace optimizer
