// Result columns: the description of one column of a statement's result set.
//
// The statement points at an array of them (a MemHandle block, locked for its life) with room
// for at least the result column count + 1 entries: the first result-column-count entries are
// the columns the application sees (column n is entry n - 1), and an updatable cursor has one
// hidden entry after them, the note id of the current row bound to the statement's bookmark
// word. The checker fills the
// array for query results; the catalog functions fill it for theirs; fetch, describe and the
// column-attribute calls read it.
#pragma once

#include <cstdint>

#include "engine/services/memhandle.h"

struct StatementBlock;

constexpr uint32_t kResultNameSize = 33;
constexpr uint32_t kResultTableNameSize = 130;
constexpr uint32_t kResultTypeNameSize = 15;

struct ResultColumn {
  char name[kResultNameSize];            // column name or alias, terminated
  char tableName[kResultTableNameSize];  // the column's table
  char typeName[kResultTypeNameSize];    // "Text", "Rich Text", "Number", "Time" for queries
  int16_t sqlType;
  uint16_t length;
  uint16_t scale;
  uint16_t precision;
  uint16_t displaySize;
  uint8_t nullable;
  uint8_t isUnsigned;
  uint8_t money;
  uint8_t updatable;
  uint8_t autoIncrement;
  uint8_t caseSensitive;
  uint8_t searchable;
  uint8_t nullSeen;  // the last read found a NULL
  // binding: only the hidden bookmark column is bound
  void* buffer;
  int32_t bufferLength;
  void* lengthWord;
  uint16_t cType;
  uint32_t expression;  // arena offset of the select item, 65535 none
  uint32_t readOffset;  // bytes of a text value handed out by earlier reads of the row
};

// Frees a statement's ResultColumn array, if it has one, and clears the pointer.
inline void FreeResultColumnArray(void** array) {
  if (!*array) return;
  MemHandle block = GetMemHandleOfPointer(*array);
  FreeMemHandleVar(&block);
  *array = nullptr;
}

// The entries the statement's array has room for (0 without an array).
inline uint32_t ResultColumnCapacity(const void* array) {
  if (!array) return 0;
  return GetMemHandleSize(GetMemHandleOfPointer(array)) / sizeof(ResultColumn);
}
