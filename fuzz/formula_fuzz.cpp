// Fuzz target for the formula compiler and evaluator. The input is a formula text (the first
// byte picks a variant): whatever it holds, compiling answers a status with a position inside
// the text, a compiled formula gives its text back unchanged, and evaluating it without a
// note and on two notes with items of every kind ends with a well-formed value or a limit's
// status. A damaged copy of the compiled block is refused, never trusted.
#include "qxlib.h"
#include "qxlib_fuzz_env.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

QXHANDLE g_notes[2];

using fuzzenv::check;
using fuzzenv::get16;
using fuzzenv::put16;

void append(QXHANDLE note, const char* name, uint16_t type, const std::string& value) {
  QxItemAppend(note, 0, name, static_cast<uint16_t>(std::strlen(name)), type, value.data(),
               static_cast<uint32_t>(value.size()));
}

// A note with an item of each kind, named as the seeds name them.
QXHANDLE make_note(QXHANDLE db, bool second) {
  QXHANDLE note = 0;
  check(QxNoteCreate(db, &note) == 0);
  QxItemSetText(note, "Form", second ? "U" : "T", QX_TEXT_TO_TERMINATOR);
  QxItemSetText(note, "name", second ? "" : "abc", QX_TEXT_TO_TERMINATOR);
  double n = second ? 5 : 3;
  QxItemSetNumber(note, "n", &n);
  QXTIME t{730000, second ? QX_TIME_NO_TICKS : 1234567u};
  QxItemSetTime(note, "d", &t);
  QxItemSetTime(note, "ts", &t);
  std::string list;
  put16(&list, 2);
  put16(&list, 1);
  put16(&list, 1);
  list += "xy";
  append(note, "m", QX_TYPE_TEXT_LIST, list);
  std::string numbers;
  put16(&numbers, 2);
  put16(&numbers, 0);
  double a = 3, b = -0.5;
  numbers.append(reinterpret_cast<const char*>(&a), 8).append(reinterpret_cast<const char*>(&b), 8);
  append(note, "k", QX_TYPE_NUMBER_LIST, numbers);
  std::string rich("\x81\x02\x85\xFF\x0D\x00\x01\x00\x00\x0A" "Hello\x00", 16);
  append(note, "body", QX_TYPE_RICH_TEXT, rich);
  if (second) QxItemSetText(note, "$Title", "T", QX_TEXT_TO_TERMINATOR);
  return note;
}

// A result block is an item value of one of the three list types, with its sizes right.
void check_result(QXHANDLE result, uint32_t length) {
  check(QxMemGetSize(result) == length && length >= 4);
  const auto* p = static_cast<const unsigned char*>(QxMemLock(result));
  uint16_t type = get16(p);
  uint32_t count = get16(p + 2);
  if (type == QX_TYPE_TEXT_LIST) {
    uint32_t total = 4 + 2 * count;
    check(total <= length);
    for (uint32_t i = 0; i < count; ++i) total += static_cast<uint32_t>(p[4 + 2 * i] | (p[5 + 2 * i] << 8));
    check(total == length);
  } else {
    check((type == QX_TYPE_NUMBER_LIST || type == QX_TYPE_TIME_LIST) && count > 0 &&
          length == 6 + 8 * count);
  }
  QxMemUnlock(result);
}

void evaluate(const void* compiled) {
  QXHANDLE compute = 0;
  check(QxComputeStart(0, compiled, &compute) == 0);
  for (QXHANDLE note : {QXHANDLE{0}, g_notes[0], g_notes[1]}) {
    QXHANDLE result = 0;
    uint32_t length = 0;
    uint16_t no_match = 7;
    QXSTATUS st = QxComputeEvaluate(compute, note, &result, &length, &no_match, nullptr, nullptr);
    if (st == 0) {
      check(no_match <= 1);
      check_result(result, length);
      QxMemFree(result);
    } else {
      check(st == QXERR_FORMULA_VALUE_TOO_LARGE || st == QXERR_FORMULA_TOO_MUCH_WORK);
      check(result == 0);
    }
  }
  check(QxComputeStop(compute) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string dir = fuzzenv::start_library("qxformula_fuzz");
  std::string path = dir + "/f.qxd";
  std::remove(path.c_str());
  check(QxDbCreate(path.c_str(), 0xFF01, 1) == 0);
  QXHANDLE db = 0;
  check(QxDbOpen(path.c_str(), &db) == 0);
  g_notes[0] = make_note(db, false);
  g_notes[1] = make_note(db, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  uint8_t variant = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (text.size() > 0xFFFF) text.resize(0xFFFF);
  QXHANDLE block = 0;
  uint16_t length = 0, line = 0, column = 0, offset = 0, error_length = 0;
  QXSTATUS code = 0xFFFF;
  const char* name = (variant & 1) ? "Column" : nullptr;
  QXSTATUS st = QxFormulaCompile(name, name ? 6 : 0, text.data(), static_cast<uint16_t>(text.size()),
                                 &block, &length, &code, &line, &column, &offset, &error_length);
  check(code == st);
  if (st != 0) {
    check(block == 0 && offset + error_length <= text.size() && line >= 1 && column >= 1);
    char message[256];
    QxGetStatusText(st, message, sizeof message);
    check(std::strncmp(message, "Unknown", 7) != 0);
    return 0;
  }
  std::string compiled(static_cast<const char*>(QxMemLock(block)), length);
  QxMemUnlock(block);
  QxMemFree(block);
  check(QxFormulaValidate(compiled.data(), length) == 0 && QxFormulaGetSize(compiled.data()) == length);
  QXHANDLE source = 0;
  uint16_t source_length = 0;
  QXSTATUS got = QxFormulaGetText(compiled.data(), 1, &source, &source_length);
  if (text.empty()) {
    check(got == QXERR_FORMULA_EMPTY);
  } else {
    check(got == 0 && source_length == text.size() &&
          std::memcmp(QxMemLock(source), text.data(), text.size()) == 0);
    QxMemFree(source);
  }
  evaluate(compiled.data());
  if (variant & 2) {
    // One byte changed somewhere: refused by the checks, or (when it is a byte the check
    // sum cannot see) never trusted further than its own bytes.
    std::string damaged = compiled;
    std::size_t at = (static_cast<std::size_t>(variant) * 7919u + text.size()) % damaged.size();
    damaged[at] = static_cast<char>(damaged[at] ^ (variant | 1));
    check(QxFormulaValidate(damaged.data(), static_cast<uint32_t>(damaged.size())) != 0);
    QXHANDLE compute = 0;
    check(QxComputeStart(0, damaged.data(), &compute) != 0 && compute == 0);
  }
  return 0;
}
