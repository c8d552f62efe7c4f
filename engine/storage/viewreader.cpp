// The view schema reader (see viewreader.h): the announcement of a view, its title rules, and
// the removal of a view's entries.
#include "engine/storage/viewreader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/resources/msgids.h"
#include "engine/services/process.h"
#include "engine/services/recovery.h"
#include "engine/services/values.h"
#include "engine/storage/cachepools.h"
#include "engine/storage/platformhelp.h"
#include "engine/storage/schema.h"
#include "qxlib.h"

namespace {

constexpr size_t kTitleReadMax = 256;
constexpr size_t kTitleKeepMax = 130;
constexpr size_t kAliasPartMax = 130;
constexpr size_t kAliasLastMax = 129;
constexpr size_t kPrefixSize = 16;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && IsBlank(text[start])) ++start;
  while (end > start && IsBlank(text[end - 1])) --end;
  return text.substr(start, end - start);
}

// "(" and the temporary-name prefix: the title of a temporary index view.
bool HasTemporaryPrefix(const std::string& title) {
  char prefix[kPrefixSize] = "(";
  LoadResourceString(SqlcoreModule(), MSG_TEMP_NAME_PREFIX, prefix + 1, sizeof prefix - 1);
  size_t length = std::strlen(prefix);
  return title.size() >= length && std::memcmp(title.data(), prefix, length) == 0;
}

// A form, or an entry of another design note, keeps the name (false). Otherwise what holds the
// name (this view read before, an entry data definition mirrored) is marked deleted with its
// columns; then the indexes of that name, in order, unless one of them was made by another
// view, which keeps the name.
bool ClaimViewName(ConnectionBlock* connection, const std::string& name, uint32_t noteId) {
  uint32_t id = CacheNameId(connection, name.c_str(), kTableNameMax);
  CacheWalk walk(connection, {PK_TABLES, PK_COLUMNS, PK_INDEXES, PK_INDEX_KEYS});
  if (!walk.ok()) return false;
  int32_t keeper = SearchLive<TableEntry>(walk.pool(PK_TABLES), [&](const TableEntry* t) {
    uint32_t owner = t->designNoteId;
    return t->tableName == id && (t->tableKind == kTableForm || (owner != 0 && owner != noteId));
  });
  if (keeper >= 0) return false;
  DeleteTablesNamed(walk, id);
  for (uint16_t i = 0; i < walk.count(PK_INDEXES); ++i) {
    IndexEntry* x = walk.at<IndexEntry>(PK_INDEXES, i);
    if (x->liveMark != kEntryLive || x->indexName != id) continue;
    uint32_t owner = x->designNoteId;
    if (owner != 0 && owner != noteId) return false;
    x->liveMark = kEntryDeleted;
    DeleteKeysOf(walk, id);
  }
  return true;
}

}  // namespace

void SplitViewTitle(const char* title, char* out, uint16_t size) {
  if (!out || size == 0) return;
  out[0] = '\0';
  if (!title) return;
  std::string name = title;
  size_t bar = name.find('|');
  if (bar != std::string::npos) {
    name.resize(bar);
    while (!name.empty() && IsBlank(name.back())) name.pop_back();
  }
  size_t n = std::min<size_t>({name.size(), kTableNameMax, static_cast<size_t>(size - 1)});
  std::memcpy(out, name.data(), n);
  out[n] = '\0';
}

void AddViewTitleAliases(ConnectionBlock* connection, const char* title, const char* tableName) {
  if (!title || !tableName) return;
  std::string text = title;
  size_t bar = text.find('|');
  if (bar == std::string::npos) {
    std::string alias = Trim(text).substr(0, kAliasLastMax);
    if (alias != tableName) AddTableAliasEntry(connection, alias.c_str(), tableName);
    return;
  }
  while (bar != std::string::npos) {
    size_t next = text.find('|', bar + 1);
    bool last = next == std::string::npos;
    std::string part = text.substr(bar + 1, last ? std::string::npos : next - bar - 1);
    std::string alias = Trim(part).substr(0, last ? kAliasLastMax : kAliasPartMax);
    if (alias != tableName) AddTableAliasEntry(connection, alias.c_str(), tableName);
    bar = next;
  }
}

int16_t ReadViewSchema(ConnectionBlock* connection, uint32_t designNoteId, const void* summary,
                       TableEntry** entry, const char* name, uint16_t mode) {
  (void)entry;
  (void)name;
  if (!summary) FailNotBuilt("reading a view's columns, indexes and selection");
  const char* text = nullptr;
  uint16_t length = 0, type = 0;
  if (QxItemGetTextRef(summary, "$Flags", &text, &length, &type) &&
      !IsTableViewFlags(text, length))
    return 0;
  if (!QxItemGetTextRef(summary, "$TITLE", &text, &length, &type)) return -1;
  if (type != QX_TYPE_TEXT) return -1;
  std::string title = PlatformTextToHost(text, length, kTitleReadMax);
  if (title.size() > kTitleKeepMax) title.resize(kTitleKeepMax);
  if (title.empty()) return 0;
  if (mode != kViewReadTemporaryIndex && HasTemporaryPrefix(title)) return 0;
  char tableName[kTableNameMax + 1];
  SplitViewTitle(title.c_str(), tableName, sizeof tableName);
  if (!ClaimViewName(connection, tableName, designNoteId)) return 0;
  AddViewTitleAliases(connection, title.c_str(), tableName);
  AddTableEntry(connection, nullptr, tableName, 0, kTablePlatformView, 0, designNoteId, 0);
  return 0;
}

int16_t InvalidateViewEntry(ConnectionBlock* connection, uint32_t designNoteId) {
  CacheWalk walk(connection,
                 {PK_TABLES, PK_COLUMNS, PK_INDEXES, PK_INDEX_KEYS, PK_VIEWS});
  if (!walk.ok()) return 0;
  for (uint16_t i = 0; i < walk.count(PK_TABLES); ++i) {
    TableEntry* t = walk.at<TableEntry>(PK_TABLES, i);
    if (t->liveMark != kEntryLive || t->tableKind != kTablePlatformView ||
        t->designNoteId != designNoteId)
      continue;
    t->liveMark = kEntryDeleted;
    uint32_t id = t->tableName;
    DeleteColumnsOf(walk, id);
    for (uint16_t k = 0; k < walk.count(PK_VIEWS); ++k) {
      ViewEntry* v = walk.at<ViewEntry>(PK_VIEWS, k);
      if (v->liveMark == kEntryLive && v->viewName == id) v->liveMark = kEntryDeleted;
    }
    break;
  }
  for (uint16_t i = 0; i < walk.count(PK_INDEXES); ++i) {
    IndexEntry* x = walk.at<IndexEntry>(PK_INDEXES, i);
    if (x->liveMark != kEntryLive || x->designNoteId != designNoteId) continue;
    x->liveMark = kEntryDeleted;
    DeleteKeysOf(walk, x->indexName);
  }
  return 0;
}
