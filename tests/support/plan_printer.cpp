// Plan texts for tests (see plan_printer.h).
#include "tests/support/plan_printer.h"

#include "engine/cli/blocks.h"
#include "engine/compiler/nodekinds.h"
#include "engine/storage/identpool.h"

namespace {

// Drops a leading NK_ from the name, so NK_X prints as X; a number NodeKindName has no name for
// still shows, 999 as "?999".
std::string KindText(uint16_t kind) {
  const char* name = NodeKindName(kind);
  if (!name) return "?" + std::to_string(kind);
  std::string text = name;
  return text.rfind("NK_", 0) == 0 ? text.substr(3) : text;
}

// The short form needs both the path and the access method to be a scan. If just one of them is,
// the long form prints the method as a number and the tag and path as the characters they hold.
std::string TableText(const QueryTable& t) {
  std::string text = t.correlationText ? t.correlationText : "?";
  if (t.path == kPathScan && t.accessMethod == kAccessScan) return text + " scan";
  return text + " method " + std::to_string(t.accessMethod) + " tag " +
         std::string(1, static_cast<char>(t.accessTag)) + " path " +
         std::string(1, static_cast<char>(t.path));
}

// An id without text prints as its number, such as "#7", so the line still tells which name was
// meant.
std::string Name(StatementBlock* s, uint32_t id) {
  const char* text = GetStatementIdentifier(s, id);
  return text ? text : "#" + std::to_string(id);
}

// The offset counts bytes from the base of plan16, so the reference holds only while
// PrintColumnLists has that pool locked.
const ColumnList& ListAt(StatementBlock* s, uint32_t offset) {
  return *reinterpret_cast<const ColumnList*>(s->plan16.base + offset);
}

// The uses of a list, each as its name with the comparison or the letter the list shows.
std::string UsesText(StatementBlock* s, const ColumnList& list, uint16_t number) {
  std::string text;
  uint32_t at = list.firstUse;
  // Uses are chained by byte offsets into plan17, with 65535 as the end link. The count also
  // bounds the walk, so a chain that loops back still ends, and an offset at or past the used size
  // is never read.
  for (uint16_t n = 0; n < list.useCount && at != 65535 && at < s->plan17.used; ++n) {
    const ColumnUse& use = *reinterpret_cast<const ColumnUse*>(s->plan17.base + at);
    if (n) text += " ";
    text += Name(s, use.name);
    if ((number == CL_WHERE || number == CL_JOIN) && use.comparison != NK_NO_KIND)
      text += ":" + KindText(use.comparison);
    if (number == CL_ORDER_BY) text += ":" + std::string(1, static_cast<char>(use.letter));
    at = use.next;
  }
  return text;
}

}  // namespace

std::string PrintColumnLists(StatementBlock* s) {
  // The optimizer leaves its pools unlocked; they are read here under a lock of our own.
  LockEntryPool(&s->plan16, 0);
  // ListAt and UsesText add offsets to the pool bases, so both locks must come before the first
  // list is read.
  LockEntryPool(&s->plan17, 0);
  // The index of a letter is also the list number passed to UsesText, so this order must stay in
  // step with the CL_ constants.
  static const char letters[] = {'F', 'S', 'W', 'J', 'G', 'H', 'O'};
  std::string out;
  for (uint16_t j = 0; j < s->plan.tableCount; ++j) {
    const JoinPlanEntry& e = s->joinPlan[j];
    std::string line = Name(s, e.correlationName) + ":";
    for (uint16_t k = 0; k < sizeof letters; ++k) {
      // The lists of a table lie side by side: k = 2, the W list, starts two ColumnList sizes
      // after clauseLists.
      const ColumnList& list = ListAt(s, e.clauseLists + k * sizeof(ColumnList));
      if (list.useCount)
        line += " " + std::string(1, letters[k]) + "(" + UsesText(s, list, k) + ")";
    }
    if (e.partnerCount) {
      line += " partners";
      for (uint16_t k = 0; k < e.partnerCount; ++k) {
        const ColumnList& list = ListAt(s, e.partnerLists + k * sizeof(ColumnList));
        // Passing CL_JOIN makes UsesText add the comparisons to partner lists too.
        line += " " + Name(s, list.name) + "(" + UsesText(s, list, CL_JOIN) + ")";
      }
    }
    // Links are indexes into joinPlan, where 0 is a real entry and a negative value means no link.
    if (e.parentLink >= 0) line += " parent " + Name(s, s->joinPlan[e.parentLink].correlationName);
    if (e.childLink >= 0) line += " child " + Name(s, s->joinPlan[e.childLink].correlationName);
    out += line + "\n";
  }
  UnlockEntryPool(&s->plan16, 0);
  UnlockEntryPool(&s->plan17, 0);
  // Clearing the bases keeps later code from reading through pointers that were good only under
  // the lock.
  s->plan16.base = s->plan17.base = nullptr;
  return out;
}

// Works from the arrays in the statement block alone, so unlike PrintColumnLists it takes no pool
// lock.
std::string PrintPlan(StatementBlock* s) {
  std::string out;
  const PlanWorkspace& w = s->plan;
  for (uint16_t b = 0; b < w.queryBlockCount; ++b) {
    const QueryBlock& block = s->queryBlocks[b];
    std::string line = "block " + std::to_string(b);
    if (block.enclosingBlock >= 0) line += " in " + std::to_string(block.enclosingBlock);
    if (block.unionEntry >= 0) line += " union " + std::to_string(block.unionEntry);
    if (block.subqueryPredicateKind != NK_NULL) line += " " + KindText(block.subqueryPredicateKind);
    if (block.subqueryMode != 0) line += " mode " + std::to_string(block.subqueryMode);
    if (block.distinct) line += " distinct";
    if (block.groupByItemCount) line += " group by " + std::to_string(block.groupByItemCount);
    if (block.distinctAggregateCount)
      line += " distinct aggregates " + std::to_string(block.distinctAggregateCount);
    line += ":";
    for (uint16_t k = 0; k < block.tableCount; ++k) {
      uint32_t qt = block.firstQueryTable + k;
      // The bound is tested first, so an entry past the placed ones is not read. With
      // firstQueryTable 2 and three tables placed, k = 1 gives 3 and prints "(table 3 not
      // placed)".
      if (qt >= w.placedTableCount || s->queryTables[qt].block != b) {
        line += " (table " + std::to_string(qt) + " not placed)";
        continue;
      }
      line += (k ? ", " : " ") + TableText(s->queryTables[qt]);
    }
    out += line + "\n";
  }
  for (uint16_t u = 0; u < w.unionEntryCount; ++u) {
    const UnionEntry& entry = s->unions[u];
    out += "union " + std::to_string(u) + ": block " + std::to_string(entry.firstBlock) +
           " table " + std::to_string(entry.firstTable) + (entry.distinct ? " distinct" : "") +
           "\n";
  }
  if (s->planClauses.orderByCount)
    out += "order by " + std::to_string(s->planClauses.orderByCount) + "\n";
  if (w.needsTempDatabase) out += "temporary database\n";
  return out;
}
