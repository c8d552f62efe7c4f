// The optimizer: turns a checked SELECT, INSERT, UPDATE or DELETE into the plan records the
// executor reads.
//
// For each plan step it registers one StepExtent, one UnionEntry per UNION, one QueryBlock per
// SELECT block or DML statement and one JoinPlanEntry per table reference; it analyses
// WHERE and HAVING (restrictions, joins, constants, subqueries after their rewrites), records
// which columns each table needs for which clause as ColumnLists (plan pool 16) of ColumnUses
// (plan pool 17), fixes the join order and fills one QueryTable per table in that order with
// its access method.
//
// The statement allocates the arrays (per table reference: QueryTable, JoinPlanEntry and the
// join order; per SELECT block: QueryBlock, UnionEntry, StepExtent) when it is allocated; every
// registration checks its array's room and refuses the statement with 23201 instead of
// writing past it. The QueryTable array has room beyond the table references for the temporary
// tables that the executor appends for subqueries and sorts.
//
// The optimizer's files: optimizer.cpp (entry point, workspace, registration),
// optimizer_predicates.cpp (WHERE, HAVING and ORDER BY analysis), optimizer_subquery.cpp
// (EXISTS and quantified subquery rewrites), optimizer_access.cpp (access methods),
// joinorder.cpp (join order).
#pragma once

#include <cstdint>

#include "engine/storage/doccursor.h"

struct StatementBlock;

constexpr int kMaxPlanSteps = 10;

// Temporary tables the executor may append per query block (DISTINCT, GROUP BY, ORDER BY,
// UNION), beyond the statement's table references.
constexpr uint16_t kTempTablesPerBlock = 4;
constexpr uint16_t QueryTableSlots(uint16_t maxRels, uint16_t maxSubquery) {
  return static_cast<uint16_t>(maxRels + kTempTablesPerBlock * maxSubquery);
}

// Plan pools 16 and 17 (ColumnLists, ColumnUses), 18 and 19 (ColumnSlots, AggregateEntries).
constexpr uint32_t kPlan16InitialSize = 4200;
constexpr uint32_t kPlan17InitialSize = 4200;
constexpr uint32_t kPlan16GrowBytes = 1050;
constexpr uint32_t kPlan17GrowBytes = 630;
constexpr uint32_t kPlan18InitialSize = 3920;
constexpr uint32_t kPlan19InitialSize = 340;

// The twelve clause lists every table reference gets, by number.
enum ClauseListNumber : uint16_t {
  CL_PARTNERS = 0,        // 'F': the join partners' qualifiers
  CL_SELECT = 1,          // 'A'
  CL_WHERE = 2,           // 'W'
  CL_JOIN = 3,            // 'J'
  CL_GROUP_BY = 4,        // 'A'
  CL_HAVING = 5,          // 'H'
  CL_ORDER_BY = 6,        // 'O'; its uses carry 'A' or 'D'
  CL_WHERE_INDEX = 7,     // the chosen indexes
  CL_JOIN_INDEX = 8,
  CL_GROUP_BY_INDEX = 9,
  CL_ORDER_BY_INDEX = 10,
  CL_DISTINCT_INDEX = 11,
};
constexpr uint16_t kClauseListCount = 12;

// QueryTable access methods.
constexpr uint16_t kAccessJoinKey = 5;
constexpr uint16_t kAccessWhereKey = 6;
constexpr uint16_t kAccessWhereAndJoinKey = 7;
constexpr uint16_t kAccessScan = 9;
constexpr uint16_t kAccessGroupByOrder = 11;
constexpr uint16_t kAccessOrderByOrder = 13;
constexpr uint16_t kAccessResponses = 14;
constexpr uint16_t kAccessDistinct = 15;
constexpr uint16_t kAccessWhereKeyDistinct = 16;
constexpr uint8_t kPathScan = 'S';
constexpr uint8_t kPathKeyed = 'I';
constexpr uint8_t kAccessTagNone = ' ';

// Subquery evaluation modes.
constexpr uint16_t kSubqueryUnset = 0;
constexpr uint16_t kSubqueryUncorrelated = 1;
constexpr uint16_t kSubqueryCorrelated = 3;

// The form-type byte of a table.
constexpr uint8_t kFormDocument = 0;
constexpr uint8_t kFormResponse = 1;
constexpr uint8_t kFormResponseToResponse = 2;

#pragma pack(push, 1)
// Entry of plan pool 16: one clause's (or one index's) columns of a table.
struct ColumnList {
  uint32_t name;         // the table's correlation name, a partner's, or an index view name
  uint16_t useCount;
  uint16_t matchedKeys;
  uint16_t collationNumber;
  uint32_t clauseNode;   // 65535 none
  uint32_t firstUse;     // pool-17 offset, 65535 none
  uint8_t kindLetter;    // ' ', or the index kind letter
  uint16_t comparison;   // NodeKind, NK_NO_KIND none
};

// Entry of plan pool 17: one column in a list.
struct ColumnUse {
  uint32_t ownOffset;
  uint32_t name;        // the column's statement id; for partner uses the partner's qualifier
  uint32_t node;        // the column reference, 65535 for an index key
  uint32_t next;        // 65535 at the end
  uint16_t comparison;  // NodeKind of the predicate it stands in, NK_NO_KIND none
  uint8_t state;        // '*' once its list was replaced
  uint8_t letter;       // the clause letter; 'A'/'D' for sort keys, 'T' once a key read takes it
  uint8_t flag;         // an index key's flag byte
};
#pragma pack(pop)

static_assert(sizeof(ColumnList) == 21, "ColumnList is a 21-byte pool entry");
static_assert(sizeof(ColumnUse) == 21, "ColumnUse is a 21-byte pool entry");

// One per plan step.
struct StepExtent {
  uint16_t firstUnion;          // the UnionEntry count when the step began
  uint16_t firstBlock;
  uint16_t lastBlock;
  uint16_t firstTable;          // JoinPlanEntry and QueryTable index of its first table
  uint16_t placedBefore;        // placed-table count before the step
  uint16_t targetColumnCount;   // executor (materialisation)
  uint32_t spareWord;
  uint32_t firstTargetSlot;     // executor, 65535
  uint32_t materializedTarget;  // the table a materialisation step fills, 65535 otherwise
  uint32_t stepRoot;
};

// One per UNION node.
struct UnionEntry {
  uint16_t stepCount;       // the StepExtent count when registered
  uint16_t firstBlock;      // the block of the union's left-most member once placed
  uint16_t firstTable;      // set by the placement
  int16_t enclosingUnion;   // -1 none
  uint32_t distinct;        // UNION without ALL
  uint32_t firstDistinct;   // the UNION the checker marked as the first DISTINCT one
  uint32_t tableState;      // executor, 65535
  uint16_t tableWord;       // executor, 65535
  uint32_t unionNode;
};

// One per SELECT block, and one per INSERT, UPDATE or DELETE statement.
struct QueryBlock {
  uint16_t tableCount;
  uint16_t selectItemCount;
  uint16_t firstQueryTable;   // set by the placement
  uint16_t firstJoinPlanEntry;
  int16_t enclosingBlock;     // -1 for an outermost block and a UNION member
  uint16_t stepExtent;
  int16_t unionEntry;         // -1 none
  uint32_t node;              // the SELECT block or the DML root
  uint32_t whereCondition, havingCondition, outerJoinCondition;  // 65535 none
  uint32_t outerJoin;
  uint32_t distinct;
  uint16_t distinctAggregateCount;
  uint32_t untouchedWord;
  uint32_t distinctValueSlots, distinctValueTable, distinctWord;  // executor, 65535
  DocumentCursor executorCursor;                                  // executor, zero
  uint16_t firstRow;          // executor, 1
  uint16_t groupByItemCount;
  uint16_t aggregateCount;    // executor
  uint32_t aggregateListHead;  // executor, 65535
  uint32_t tempSelect;         // executor, 65535: the block's temporary table's derived SELECT
  uint16_t tempQueryTable;     // executor, 65535
  uint32_t grouped;            // an access method delivers the rows in GROUP BY order
  uint32_t distinctDelivered;  // an access method delivers distinct rows
  uint32_t opened;             // executor, 0
  uint32_t noValueYet;         // executor, 1
  // NodeKind of the predicate a subquery serves (EXISTS, IN, NOT for NOT IN, ALL, ANY, or the
  // comparison kind), NK_NULL none. For ALL a subquery without rows makes the predicate true.
  uint16_t subqueryPredicateKind;
  uint16_t subqueryMode;
  uint16_t parentResponseJoins;
  // executor: while the block reads one of its filled temporary tables back, that table's kind
  // (36 DISTINCT, 54 GROUP BY, 101 ORDER BY, 128 UNION; 0 none) and what the block read before,
  // put back when the read ends (kept here: a suspension leaves every frame of the read)
  uint16_t tempRead;
  uint16_t savedTableCount, savedFirstTable;
  uint32_t savedNode, savedWhere, savedHaving;
};

// Planning record of one table reference, in registration order.
struct JoinPlanEntry {
  uint32_t tableName;
  uint32_t correlationName;   // the table name when there is none
  uint32_t clauseLists;       // pool-16 offset of the twelve clause lists
  uint32_t partnerLists;      // pool-16 offset of 2 x partnerCount lists, 65535 none
  uint16_t partnerCount;
  uint16_t queryTable;        // 65535 until placed
  uint16_t block;
  uint32_t view;              // a platform view
  uint32_t universal;         // a universal relation outside CREATE VIEW
  uint32_t groupByIndex, orderByIndex, joinKey, whereKey;
  uint16_t keyComparison;     // NK_NO_KIND none
  uint32_t fullTextKey;
  uint32_t distinctByUniqueIndex;
  uint32_t outerJoinMember, outerJoinFirst, outerJoinLast;
  uint32_t chained;           // placed by a parent-response chain
  uint32_t responseJoinPredicate;  // 65535
  uint8_t formType;
  int16_t parentLink, childLink;   // JoinPlanEntry indexes, -1 none
};

// One per table reference in join order; the executor reads and extends it.
struct QueryTable {
  uint32_t tableName, correlationName;  // 65535 at creation
  uint32_t sharing;           // read through a view of the table's own name
  uint32_t temporaryTable;    // read through a temporary table
  uint32_t inTempDatabase;    // copied into the temporary database
  uint32_t universal;
  uint16_t relationNumber;    // the index + 10
  uint16_t accessMethod;      // kAccess...
  uint16_t collationNumber;
  uint32_t indexViewName;     // 65535 none
  uint16_t keyCount;
  uint16_t executorWord;
  uint16_t notLastTable;      // 1 but for the last table, 2 sharing its predecessor's index
  uint32_t groupByIndex, orderByIndex, joinKey, whereKey;
  uint16_t keyComparison;
  uint32_t fullTextKey;
  uint32_t distinctDelivered;
  uint32_t outerJoinMember, outerJoinFirst, outerJoinLast;
  uint32_t partnerPlaced;     // a join partner comes before it in the order
  uint8_t accessTag;          // ' ', 'I', 'U', 'M', 'J'
  uint8_t path;               // 'S' scan, 'I' keyed
  JoinPlanEntry* joinPlanEntry;
  const char* correlationText;
  uint32_t materializedTarget;  // an earlier step fills the table
  uint32_t databaseHandle;
  // executor: condition parts (outer join, formula, engine, subquery, whole row), the heads of
  // the key, column and target ColumnSlot lists, two further words, then the three counts
  uint32_t outerJoinPart, formulaPart, enginePart, subqueryPart, rowCondition;
  uint32_t keySlots, columnSlots, targetSlots;
  uint32_t executorWords[2];
  uint16_t keySlotCount, columnSlotCount, targetSlotCount;
  DocumentCursor cursor;      // zero
  uint16_t cursorCacheState;  // executor
  uint32_t opened;            // executor
  uint32_t executorWord2;
  uint16_t joinPlanIndex;     // relative to the step's first table
  uint16_t block;
  uint16_t chainDepth;
  int16_t parentTable, childTable;  // -1 none
  uint32_t currentNoteId;
};

// The statement's optimizer group (beside its plan pools and arrays).
struct PlanWorkspace {
  uint16_t tableCount;        // JoinPlanEntries registered
  uint16_t placedTableCount;  // QueryTables filled
  uint16_t queryBlockCount, stepExtentCount, unionEntryCount;
  int16_t currentBlock, enclosingBlock;  // 65535 (-1) none
  int16_t currentUnion, enclosingUnion;
  uint16_t bestPlacedCount;
  uint16_t joinOrderWord;
  uint32_t orMark;             // a WHERE or HAVING condition holds an OR
  uint32_t needsTempDatabase;  // the plan needs the statement's temporary database
};

// What the optimizer leaves in the executor's group: the clause references of the block being
// registered and the statement's marks.
struct PlanClauses {
  uint32_t selectList, from, selectItems, firstSelectItems, where, whereCondition, groupBy,
      having, lastSelectChild;
  uint32_t likeMark;
  uint16_t orderByCount;         // the ORDER BY items the executor sorts by; 0: no sort
  uint32_t orderByDerivedSelect;  // 65535
  int16_t orderByTable;          // -1
  uint16_t zeroWord;
  uint32_t multiStep;            // the plan has a second step
  uint32_t unionMark;
};

// Builds the statement's plan from its checked tree. Returns 0, or -1 after posting the
// diagnostic when the statement cannot be planned (23201). A pool that cannot grow jumps to
// the common recovery point, which the caller arms. Either way the plan pools are unlocked.
int16_t OptimizeStatement(StatementBlock* statement);
