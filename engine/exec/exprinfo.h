// Expression analysis: what the executor prepares on the checked and optimized tree before a
// plan step runs.
//
// - Relation numbers: every expression and condition node learns the table it depends on, kept
//   in its block-index word read signed: 10 + n for the n-th QueryTable (the highest among its
//   operands: the last table it reads), kRelationConstant for constants, kRelationNoTable for
//   what belongs to no single table, kRelationGroupingColumn for a select-list column of the
//   GROUP BY list. A parameter marker keeps its -n in that word.
// - ColumnSlots (plan pool 18): one per column a table scan must read, chained from the
//   QueryTable; two references to one column share a slot. Each owns a zero-filled value
//   buffer sized for its type.
// - AggregateEntries (plan pool 19): one accumulator per aggregate, chained from the QueryBlock;
//   an AVG owns a SUM and a COUNT companion.
// - The parameter checks: a marker's bound value must exist, be NULL only where NULL may stand,
//   fit its length limit and, for a date or time, read as one; the marker takes the type the
//   value gives it.
// - The split of a table's condition into the part the platform evaluates as a formula, the part
//   the engine evaluates row by row and the part holding subqueries. A condition goes to the
//   formula only in a shape whose formula selects, on every note another program may have
//   written, exactly the rows the engine's own evaluation accepts; every other shape stays with
//   the engine.
//
// Pool offsets in slots, entries and nodes' auxiliary links are byte offsets into the pool. A
// pool may move when it grows: addresses of slots and entries are valid until the next
// allocation. Every failure posts its message and leaves through the executor's recovery point
// (RaiseExecError); what is not built yet raises NotBuiltError.
#pragma once

#include <cstdint>

#include "engine/services/pools.h"

struct QueryTable;
struct StatementBlock;
struct TreeNode;


// Plan pool 18 hands out ColumnSlots this many at a time.
constexpr uint16_t kColumnSlotGrowCount = 20;
// The entry size of plan pool 18 on the 32-bit target.
constexpr uint32_t kColumnSlotSize = 98;

// Link and word values.
constexpr uint32_t kSlotLinkEnd = 65535;     // nextSlot: the last slot of its list
constexpr uint16_t kSlotNoComparison = 202;  // comparisonKind of a slot made for no WHERE column
constexpr uint16_t kSlotFlagCut = 0x0001;    // slotFlags: a text value was cut to its limit
constexpr uint8_t kSlotSortAscending = 'A';
constexpr uint8_t kSlotSortDescending = 'D';

// The NULL forms of slot values: a number (an 8-byte double) with both of its bytes 6 and 7
// 0xFF, a text whose first two bytes are 0 and 1.
constexpr uint8_t kNullNumberByte = 0xFF;
constexpr uint8_t kNullTextFirst = 0;
constexpr uint8_t kNullTextSecond = 1;

#pragma pack(push, 1)
struct ColumnSlot {
  const char* columnName;  // statement identifier texts
  const char* tableName;   // the qualifier
  uint16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint32_t description;    // 0; the data-definition steps keep the column's description here
  // The ColumnRefInfo's formula texts: the view column formula (its fourth link), the default
  // or computed formula (first), the input translation (third), the validation (second).
  const char* viewColumnFormula;
  const char* defaultFormula;
  const char* translationFormula;
  const char* validationFormula;
  void* valueBuffer;
  uint16_t valueBufferSize;  // record reading may set the length of a text read from a summary
  uint16_t reserved1;        // 0
  uint32_t reserved2;        // 0
  uint16_t position;         // a key slot's key number
  uint8_t sortDirection;     // kSlotSortAscending or kSlotSortDescending
  uint8_t creatorByte;
  uint32_t nextSlot;         // pool offset of the next slot, kSlotLinkEnd at the end
  uint32_t ownsBuffer;       // 1: valueBuffer is the slot's own; 0: it points into another's
  uint32_t unusedWord;       // 65535; a temporary table's column: the node of its value
  uint16_t comparisonKind;   // NodeKind of the comparison above a WHERE column, else 202
  // Copies of the ColumnRefInfo's column details, widened.
  uint32_t computedOnRead;   // the value is computed from defaultFormula when read
  uint32_t multiValue;
  uint16_t listFlags;        // the high nibble selects the list separator
  uint32_t detailByte;
  uint32_t keywordList;      // keyword-list handle
  uint16_t fieldFlags;
  uint32_t implicitColumn;   // 1 when the ColumnRefInfo's final yes/no byte is 'Y'
  uint32_t recompute;
  uint32_t skipOnUpdate;     // UPDATE passes over a slot with this set; 0 when made
  uint16_t slotFlags;        // kSlotFlagCut; 0 when made
};
#pragma pack(pop)

// The pool's entry size holds where pointers are 32 bits wide; on a 64-bit host the slot is its
// own size.
static_assert(sizeof(void*) != 4 || sizeof(ColumnSlot) == kColumnSlotSize,
              "ColumnSlot is a 98-byte entry of plan pool 18");

// ---- Relation numbers

constexpr int16_t kRelationFirstTable = 10;  // 10 + the QueryTable index
constexpr int16_t kRelationConstant = -100;
constexpr int16_t kRelationNoTable = -101;
constexpr int16_t kRelationGroupingColumn = -102;

// What an expression is bound for.
enum BindMode : uint8_t {
  kBindSelect = 'S',
  kBindCondition = 'W',
  kBindInsertValue = 'I',
  kBindUpdateTarget = 'U',
  kBindUpdateValue = 'V',
  kBindMaterialize = 'T',
};

// Binds every item of a select-item list (mode 'S') and stores each item's number in the item;
// then gives the block's DISTINCT aggregates their own argument slots.
void BindSelectList(StatementBlock* statement, uint16_t block, TreeNode* items);
// The expression's relation number, stored in the node; column references get their slots and
// aggregates their entries on the way.
int16_t BindExpressionRelations(StatementBlock* statement, uint16_t block, TreeNode* expression,
                                uint8_t mode);
// The condition's relation number, stored in the node when it had none. A number set before is
// kept when the statement has no parameter markers; with markers the types are checked again.
int16_t BindConditionRelations(StatementBlock* statement, uint16_t block, TreeNode* condition);
// Binds the WHERE condition of a subquery (a SELECT block) and stores its number in the
// WHERE node: the condition's, or the number of the block's last table for an empty WHERE.
void BindSubqueryCondition(StatementBlock* statement, TreeNode* subquery);
// The relation number of the table the qualifier (a statement identifier) names, looked for in
// the block and then in its enclosing blocks; 23202 when no table has that name.
int16_t FindColumnRelation(StatementBlock* statement, uint16_t block, uint32_t qualifier);

// ---- Parameter markers

// Checks the bound value of a marker (23305, 23165, 23007, 23316) and retypes the node: a NULL
// value in a VALUES list or a SET assignment makes it NK_NULL; a numeric parameter type makes it
// FLOAT; any other keeps a DATE, TIME or TIMESTAMP type and otherwise becomes CHAR.
void CheckParameterMarker(StatementBlock* statement, TreeNode* marker);
// The expression's SQL type once parameter types are known: every comparison needs a common type
// (23146), arithmetic a result type (23145), a sign a number (23154).
int16_t CheckExpressionTypes(StatementBlock* statement, TreeNode* expression);

// ---- ColumnSlots and AggregateEntries

// Value buffer bytes for an SQL type: LONG VARCHAR max(MaxLongVarcharLen, 26) + 1, CHAR and
// VARCHAR max(MaxVarcharLen, 26) + 1, numbers 8, dates and times 27, anything else 255.
uint16_t GetValueBufferSize(StatementBlock* statement, int16_t sqlType);
// The slot of the column (65535 when the node is no column reference, whose children are then
// registered in turn), stored in the node's auxiliary link; an existing slot of the same column
// made for no comparison or an equality is shared.
uint32_t RegisterColumnSlot(StatementBlock* statement, TreeNode* column, uint8_t mode,
                            uint16_t block);
// A new slot for the column with the given value buffer (null: the slot owns none), key
// position and creator byte, not linked into any list. Its comparison kind is the kind of the
// comparison above a column bound in mode 'W', else kSlotNoComparison.
uint32_t AddColumnSlot(StatementBlock* statement, TreeNode* column, void* buffer,
                       uint16_t position, uint8_t mode, uint8_t creatorByte);
// The next entry of plan pool 18 (zeroed); the pool grows 20 entries at a time.
uint32_t AllocPlanEntry(StatementBlock* statement);

// The pool's storage, locked the first time it is asked for; null when it cannot be.
uint8_t* LockPlanPool(EntryPool* pool);
// The entry at a byte offset of plan pool 18 or 19: null when the pool has no storage (or no
// storage made for entries of that size), the offset is the end mark, or the entry does not
// lie within the entries made (an offset near the top of its range does not wrap into them).
// A row's work looks entries up many times, so the lookups are inline; they are templates only
// because this header cannot see the StatementBlock (the header that holds it includes this
// one), which is complete where they are used.
template <class Entry>
inline Entry* PlanEntryAt(EntryPool* pool, uint32_t offset) {
  if (pool->entrySize != sizeof(Entry) || !pool->block || offset == kSlotLinkEnd ||
      offset > pool->used || pool->used - offset < pool->entrySize)
    return nullptr;
  uint8_t* base = pool->base ? pool->base : LockPlanPool(pool);
  return base ? reinterpret_cast<Entry*>(base + offset) : nullptr;
}
template <class Statement>
inline ColumnSlot* ColumnSlotAt(Statement* statement, uint32_t offset) {
  return PlanEntryAt<ColumnSlot>(&statement->plan18, offset);
}
// Interns a name made while the statement runs (a temporary table's, column's or view's). The
// ColumnSlots and QueryTables hold their names as texts of the statement's name pool; when the
// pool has to grow and moves, every such text is pointed at its new place.
uint32_t InternExecutionName(StatementBlock* statement, const char* name);
// Points a column reference at the slot of the same column in the block's select list.
void ShareSelectItemSlot(StatementBlock* statement, uint16_t block, TreeNode* column);

// Plan pool 19 hands out AggregateEntries this many at a time.
constexpr uint16_t kAggregateGrowCount = 5;
constexpr uint32_t kAggregateEntrySize = 34;  // on the 32-bit target
constexpr uint32_t kEntryLinkEnd = 65535;

#pragma pack(push, 1)
struct AggregateEntry {
  uint16_t kind;          // the aggregate's NodeKind, NK_COLUMN_REF for a grouping column
  uint16_t sqlType;
  uint16_t distinct;      // 1: over DISTINCT values
  uint32_t node;          // the aggregate node
  uint32_t argumentSlot;  // pool-18 offset, 65535 none (COUNT(*))
  uint32_t next;          // the block's next entry, 65535 at the end
  void* valueBuffer;
  uint32_t noValue;       // 1 until a value was folded in
  uint32_t sumEntry;      // an AVG's companions, 65535 for every other kind
  uint32_t countEntry;
};
#pragma pack(pop)
static_assert(sizeof(void*) != 4 || sizeof(AggregateEntry) == kAggregateEntrySize,
              "AggregateEntry is a 34-byte entry of plan pool 19");

// An entry for the aggregate (or grouping column) over the argument slot (65535 none), appended
// to the block's list; an AVG gets its SUM and COUNT companions. The node's auxiliary link
// names the entry.
uint32_t RegisterAggregate(StatementBlock* statement, uint16_t block, uint32_t slot,
                           TreeNode* aggregate);
// The next entry of plan pool 19 (zeroed); the pool grows 5 entries at a time.
uint32_t AllocAggregateEntry(StatementBlock* statement);
template <class Statement>
inline AggregateEntry* AggregateEntryAt(Statement* statement, uint32_t offset) {
  return PlanEntryAt<AggregateEntry>(&statement->plan19, offset);
}
// Gives every DISTINCT entry of the block a copy of its argument slot (sharing the buffer,
// owning none), chained from the block's distinctValueSlots; AVG companions read the copy.
void CopyDistinctAggregateSlots(StatementBlock* statement, uint16_t block);

// Frees every value buffer that slots and entries own and empties pools 18 and 19, so that the
// next analysis starts afresh and the statement's release finds nothing left in them.
void ReleaseAnalysisEntries(StatementBlock* statement);

// ---- Keys and the condition split

// The constant key values of a keyed access (methods 5, 6 and 7); nothing for the other methods.
void PrepareKeyValues(StatementBlock* statement, QueryTable* table);

// Splits the table's share of a block's WHERE condition into copies: *formula (for the
// platform), *engine (row by row) and *subquery (the conditions holding subqueries), each null
// when empty. Returns the whole share (the three together), null when the table has none.
TreeNode* SplitTableCondition(StatementBlock* statement, TreeNode* condition, QueryTable* table,
                              TreeNode** formula, TreeNode** engine, TreeNode** subquery);
// The table's share of an outer join's ON condition, as a copy; null when it has none.
TreeNode* ExtractJoinCondition(StatementBlock* statement, TreeNode* condition, QueryTable* table);

// A subquery block's evaluation mode: the optimizer records 1 (uncorrelated) or 3 (correlated);
// a subquery whose value is an aggregate becomes 2 or 4, one value per run.
constexpr uint16_t kSubqueryAggregate = 2;
constexpr uint16_t kSubqueryCorrelatedAggregate = 4;

// For a table of the subquery's block: a subquery whose first select item is an aggregate gets
// its mode 2 or 4 (at the block's first table). An IN or ANY subquery without GROUP BY whose
// item the table gives gets the comparison of the outer operand with the item (IN as =) joined
// into the table's whole and engine parts, so that only the rows that decide the predicate
// reach the row action. Basic comparisons, ALL and NOT IN get none: each of their rows counts,
// the ones failing the comparison included. *whole and *engine may be null; the arena may move,
// so every other node address the caller holds must be looked up again.
void AddSubqueryLinkCondition(StatementBlock* statement, TreeNode* subquery, TreeNode** whole,
                              TreeNode** engine, QueryTable* table);
// The condition, whose every AND and OR node has the relation number, may go to the formula.
bool IsPushableCondition(StatementBlock* statement, TreeNode* condition, int16_t relation,
                         uint32_t fullText);
// The expression calls no function that has no formula form.
bool HasOnlyFormulaFunctions(TreeNode* expression);
// a AND b under a new node whose number is the larger of theirs; an absent side gives the other.
TreeNode* AndConditions(StatementBlock* statement, TreeNode* a, TreeNode* b);
