// Reading the items of a design note (see noteitems.h).
#include "engine/storage/noteitems.h"

#include "engine/services/memhandle.h"

QXSTATUS CompiledFormulaText(const void* compiled, uint32_t length, uint16_t flags,
                             std::string* text) {
  text->clear();
  QXHANDLE textBlock = 0;
  uint16_t textLength = 0;
  QXSTATUS status = QxFormulaValidate(compiled, length);
  if (status == QX_NOERROR) status = QxFormulaGetText(compiled, flags, &textBlock, &textLength);
  if (status != QX_NOERROR) return status;
  // Made only after success, so a failed call frees nothing; from here every return frees the
  // block, after the unlock below on the normal path.
  PlatformBlock owned(textBlock);
  const char* bytes = static_cast<const char*>(QxMemLock(textBlock));
  if (!bytes) return QXERR_INVALID_HANDLE;
  // The reported length sets the end of the text, not a terminator.
  text->assign(bytes, textLength);
  QxMemUnlock(textBlock);
  return QX_NOERROR;
}

FormulaRead FieldFormulaText(const uint8_t* compiled, uint16_t length, bool emptyFails,
                             std::string* text) {
  text->clear();
  MemHandle block = AllocMemHandle(kMemFlagsMovableZeroed, length);
  void* copy = block ? LockMemHandle(block) : nullptr;
  if (!copy) {
    // Reached without a block, or with one that could not be locked and still has to be freed.
    FreeMemHandle(block);
    return FormulaRead::kSkipField;
  }
  std::memcpy(copy, compiled, length);
  QXSTATUS status = CompiledFormulaText(copy, length, 0, text);
  FreeMemHandle(block);
  // The text was cleared before the read, so an accepted empty formula leaves it empty. Other
  // errors give kFail whatever emptyFails says.
  if (Masked(status) == QXERR_FORMULA_EMPTY)
    return emptyFails ? FormulaRead::kFail : FormulaRead::kRead;
  return status == QX_NOERROR ? FormulaRead::kRead : FormulaRead::kFail;
}
