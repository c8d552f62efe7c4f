// String tables: what a resource compiler would put in a module, registered by the module.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "winapi_posix.h"

namespace qwin32 {
namespace {

struct StringTable {
  const Win32StringEntry* entries = nullptr;
  size_t count = 0;
  // Positions in id order when the entries themselves are not strictly ascending; empty when
  // they are, which is how generated tables come.
  std::vector<size_t> order;

  const Win32StringEntry* Find(unsigned id) const {
    if (order.empty()) {
      const Win32StringEntry* end = entries + count;
      const Win32StringEntry* at = std::lower_bound(
          entries, end, id, [](const Win32StringEntry& entry, unsigned key) { return entry.id < key; });
      return at != end && at->id == id ? at : nullptr;
    }
    auto at = std::lower_bound(order.begin(), order.end(), id,
                               [this](size_t index, unsigned key) { return entries[index].id < key; });
    return at != order.end() && entries[*at].id == id ? &entries[*at] : nullptr;
  }
};

struct StringTables {
  std::shared_mutex lock;  // lookups share it; registration takes it alone
  std::unordered_map<HMODULE, StringTable> byModule;
};

StringTables& Tables() {
  static StringTables* tables = new StringTables;  // never destroyed: used by unload handlers
  return *tables;
}

bool StrictlyAscending(const Win32StringEntry* entries, size_t count) {
  for (size_t i = 1; i < count; ++i)
    if (entries[i - 1].id >= entries[i].id) return false;
  return true;
}

std::vector<size_t> IdOrder(const Win32StringEntry* entries, size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  // Stable, so of equal ids the one listed first stays first and is the one found.
  std::stable_sort(order.begin(), order.end(),
                   [entries](size_t a, size_t b) { return entries[a].id < entries[b].id; });
  order.erase(std::unique(order.begin(), order.end(),
                          [entries](size_t a, size_t b) { return entries[a].id == entries[b].id; }),
              order.end());
  return order;
}

}  // namespace

void DropStringTable(HMODULE module) {
  StringTables& tables = Tables();
  std::unique_lock<std::shared_mutex> guard(tables.lock);
  tables.byModule.erase(module);
}

}  // namespace qwin32

extern "C" {

void Win32RegisterStringTable(HMODULE module, const Win32StringEntry* entries, size_t count) {
  if (!module || (!entries && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  try {
    qwin32::StringTable table;
    table.entries = entries;
    table.count = count;
    if (!qwin32::StrictlyAscending(entries, count)) table.order = qwin32::IdOrder(entries, count);
    qwin32::StringTables& tables = qwin32::Tables();
    std::unique_lock<std::shared_mutex> guard(tables.lock);
    tables.byModule[module] = std::move(table);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
}

void Win32UnregisterStringTable(HMODULE module) { qwin32::DropStringTable(module); }

int WINAPI LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferMax) {
  if (!buffer || bufferMax <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // As on Win32, no module means the main program.
  HMODULE key = module ? module : qwin32::MainModule();
  qwin32::StringTables& tables = qwin32::Tables();
  std::shared_lock<std::shared_mutex> guard(tables.lock);
  auto table = tables.byModule.find(key);
  const Win32StringEntry* entry = table != tables.byModule.end() ? table->second.Find(id) : nullptr;
  if (!entry || !entry->text) {
    buffer[0] = '\0';
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  size_t length = strnlen(entry->text, static_cast<size_t>(bufferMax) - 1);
  std::memcpy(buffer, entry->text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

}  // extern "C"
