// Reading the items of a design note, for the schema readers: the note held open for a scope,
// one item's value while its block is locked, a platform block freed at the end of a scope, and
// the text of a compiled formula taken from a stored record or item.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "qxlib.h"

inline uint16_t Masked(QXSTATUS status) { return static_cast<uint16_t>(status & QX_STATUS_MASK); }

class NoteGuard {
 public:
  NoteGuard() = default;
  ~NoteGuard() {
    if (note_) QxNoteClose(note_);
  }
  NoteGuard(const NoteGuard&) = delete;
  NoteGuard& operator=(const NoteGuard&) = delete;
  QXHANDLE* out() { return &note_; }
  QXHANDLE get() const { return note_; }

 private:
  QXHANDLE note_ = 0;
};

// An item's value (after its type word) while its block is locked.
class ItemValue {
 public:
  ItemValue(QXHANDLE note, const char* name) {
    status_ = Masked(QxItemInfo(note, name, static_cast<uint16_t>(std::strlen(name)), &item_,
                                &type_, &block_, &length_));
    if (status_ != 0) return;
    bytes_ = static_cast<const uint8_t*>(QxMemLock(block_));
    if (!bytes_ || length_ < 2) {
      status_ = QXERR_ITEM_INVALID;
      if (bytes_) QxMemUnlock(block_);
      bytes_ = nullptr;
    }
  }
  ~ItemValue() {
    if (bytes_) QxMemUnlock(block_);
  }
  ItemValue(const ItemValue&) = delete;
  ItemValue& operator=(const ItemValue&) = delete;

  uint16_t status() const { return status_; }
  uint16_t type() const { return type_; }
  const char* data() const { return reinterpret_cast<const char*>(bytes_ + 2); }
  uint32_t length() const { return length_ - 2; }

 private:
  QXITEM item_ = 0;
  uint16_t type_ = 0;
  QXHANDLE block_ = 0;
  uint32_t length_ = 0;
  const uint8_t* bytes_ = nullptr;
  uint16_t status_ = 0;
};

// A block the platform handed out (a collection buffer, an ID table, a formula text), freed
// when the scope ends.
class PlatformBlock {
 public:
  explicit PlatformBlock(QXHANDLE block) : block_(block) {}
  ~PlatformBlock() {
    if (block_) QxMemFree(block_);
  }
  PlatformBlock(const PlatformBlock&) = delete;
  PlatformBlock& operator=(const PlatformBlock&) = delete;

 private:
  QXHANDLE block_;
};

// The text of a compiled formula as the platform gives it (not translated; flags as
// QxFormulaGetText takes them). The bytes come from a stored item, so they are checked before
// they are read as a formula. An empty formula gives QXERR_FORMULA_EMPTY and the empty text.
QXSTATUS CompiledFormulaText(const void* compiled, uint32_t length, uint16_t flags,
                             std::string* text);

enum class FormulaRead { kRead, kSkipField, kFail };

// The text of a field's or a view column's compiled formula: the compiled bytes are copied out
// of their record into an engine block first (kSkipField when the block cannot be had), then
// read. An empty formula has the empty text, except where emptyFails says it may not be.
FormulaRead FieldFormulaText(const uint8_t* compiled, uint16_t length, bool emptyFails,
                             std::string* text);
