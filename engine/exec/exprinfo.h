// Expression analysis: what the executor prepares on the checked and optimized tree before a
// plan step runs. So far this module holds its records: the ColumnSlot, which carries one
// column value of the current row (or one key value of a keyed read) between the document
// cursors, the record readers and writers and the evaluator. The analysis itself (relation
// numbers, slot registration, key values, the condition split) comes with the executor.
#pragma once

#include <cstdint>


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
  uint32_t unusedWord;       // 65535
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
