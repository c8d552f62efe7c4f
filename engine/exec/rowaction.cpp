// The row action at the end of a join and the NULL row of an outer join. See rowaction.h.
#include "engine/exec/rowaction.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/exec/executor.h"
#include "engine/exec/exprinfo.h"
#include "engine/exec/select.h"
#include "engine/resources/msgids.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"

namespace {

constexpr uint8_t kNullNumberLastBytes = 6;  // bytes 6 and 7 of a number's slot mark NULL

// SQL types 2 to 8 hold a double in their slots; every other type a text.
bool HoldsNumber(uint16_t sqlType) { return sqlType >= 2 && sqlType <= 8; }

}  // namespace

int16_t ProcessJoinedRow(StatementBlock* statement, uint16_t block, uint16_t tableIndex,
                         uint32_t* decided) {
  *decided = 0;
  if (block >= statement->plan.queryBlockCount) {
    RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
    return -1;
  }
  const QueryBlock& b = statement->queryBlocks[block];
  if (b.distinct) FailNotBuilt("SELECT DISTINCT");
  if (b.groupByItemCount != 0) FailNotBuilt("GROUP BY");
  if (b.aggregateCount != 0 || b.distinctAggregateCount != 0) FailNotBuilt("aggregate functions");
  if (b.enclosingBlock >= 0) FailNotBuilt("subquery blocks");
  if (statement->planClauses.unionMark) FailNotBuilt("UNION");
  switch (statement->currentStepKind) {
    case NK_SELECT: {
      const PlanClauses& clauses = statement->planClauses;
      if (block == 0 && clauses.orderByTable >= 0 && clauses.orderByDerivedSelect != kOffsetNone)
        FailNotBuilt("ORDER BY");
      TreeNode* items = GetSelectItemList(NodeAtOffset(statement, b.node));
      if (!items) {
        RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
        return -1;
      }
      // The table index is where a suspension resumes the join.
      return AppendResultRow(statement, items, static_cast<int16_t>(tableIndex));
    }
    case NK_MATERIALIZE:
      FailNotBuilt("materialised views");
    case NK_DELETE:
    case NK_INSERT:
    case NK_UPDATE:
      FailNotBuilt("rows of data-changing statements");
    default:
      RaiseExecError(statement, MSG_INTERNAL_CODEGEN_ERROR);
      return -1;
  }
}

void NullTableRow(StatementBlock* statement, QueryTable* table) {
  uint32_t at = table->columnSlots;
  for (uint16_t n = 0; n < table->columnSlotCount && at != kSlotLinkEnd; ++n) {
    ColumnSlot* slot = ColumnSlotAt(statement, at);
    if (!slot) break;
    auto* value = static_cast<uint8_t*>(slot->valueBuffer);
    if (HoldsNumber(slot->sqlType)) {
      if (value && slot->valueBufferSize >= 8) {
        std::memset(value, 0, 8);
        value[kNullNumberLastBytes] = value[kNullNumberLastBytes + 1] = kNullNumberByte;
      }
    } else if (value && slot->valueBufferSize >= 2) {
      value[0] = kNullTextFirst;
      value[1] = kNullTextSecond;
    }
    // A NULL is whole: no earlier value's cut mark stays with it.
    slot->slotFlags = static_cast<uint16_t>(slot->slotFlags & ~kSlotFlagCut);
    at = slot->nextSlot;
  }
}
