// Semantic checker: entry, passes, the raiser, scopes and name binding (see checker.h).
//
// A pass starts from a reset state and walks the tree by root kind. Scopes form a stack of
// ScopeEntries in the statement: a frame is the run of entries of one SELECT block or
// statement, from the frame base to the top, and the frames below it are the enclosing queries
// whose tables correlated references may name. Column names are qualified in place: an
// unqualified NK_COLUMN_NAME becomes an NK_COLUMN_REF whose qualifier is the alias, else the
// table, of the entry that holds the column.
#include <cstring>
#include <string>

#include "engine/cli/blocks.h"
#include "engine/cli/resultcols.h"
#include "engine/compiler/checker_internal.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/memhandle.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"
#include "engine/storage/schema.h"

namespace checker {

namespace {

// Checks a parsed statement and rewrites its tree in place. CheckStatement publishes the root, and
// Run makes one pass, or two when a rewrite changed the tree; in each pass tables are bound to
// scopes first, then the clauses are checked against them. Schema lookups leave their answer in
// the statement's one ColumnInfo, reached through vd(), and StoreValueDescriptor copies it onto
// nodes, so no other lookup may come between the two. Errors post a diagnostic, reset the state
// and jump back to Run, so code after a Raise relies on never being reached.
const char* const kImplicitColumnNames[] = {
    "NoteID",      "NoteRef",      "NoteFile", "NoteForm",    "NoteFormType", "NoteConflict",
    "NoteCreated", "NoteModified", "NoteUNID", "NoteRefUNID", "NoteAccessed"};

bool IsDmlRoot(uint16_t kind) {
  return kind == NK_INSERT || kind == NK_UPDATE || kind == NK_DELETE;
}

}  // namespace

// ---- small helpers shared by the checker's files

uint32_t LeafValue(const TreeNode* node) { return node ? node->firstChild : kNone; }

// Takes an identifier or a node whose first child is one. An NK_COLUMN_REF begins with its table
// name, so it answers kNone here; ColumnIdOfRef handles those.
uint32_t NameOf(TreeNode* node) {
  if (!node) return kNone;
  if (node->kind == NK_IDENTIFIER) return node->firstChild;
  TreeNode* child = GetChildNode(node, 1);
  if (child && child->kind == NK_IDENTIFIER) return child->firstChild;
  return kNone;
}

// The cast restores the sign of the SQL type: a stored 0xFFFF reads as -1, the value CheckInsert
// compares with.
int16_t TypeOf(const TreeNode* node) { return node ? static_cast<int16_t>(node->type) : 0; }

// The NK_VALUE_EXPR wrapper is optional, so both shapes of a select item lead to the same value
// node.
TreeNode* ItemValue(TreeNode* item) {
  TreeNode* wrapper = GetChildNode(item, 1);
  if (wrapper && wrapper->kind == NK_VALUE_EXPR) return GetChildNode(wrapper, 1);
  return wrapper;
}

// A column reference keeps its length in its ColumnRefInfo, where StoreValueDescriptor puts it.
// Other nodes keep it in the low 16 bits of extra: 0x0003000A gives 10.
uint16_t LengthOf(StatementBlock* statement, TreeNode* node) {
  if (!node) return 0;
  if (node->kind == NK_COLUMN_REF) {
    ColumnRefInfo* info = GetColumnRefInfo(statement, node);
    return info ? info->length : 0;
  }
  return static_cast<uint16_t>(node->extra & 0xFFFF);
}

// Answers for column references only; other nodes give 0 here, whatever their own scale field
// holds.
uint16_t ScaleOf(StatementBlock* statement, TreeNode* node) {
  if (!node || node->kind != NK_COLUMN_REF) return 0;
  ColumnRefInfo* info = GetColumnRefInfo(statement, node);
  return info ? info->scale : 0;
}

bool IsQuerySpec(const TreeNode* node) { return node && node->kind == NK_QUERY_SPEC; }

bool HasEntriesOf(TreeNode* node, uint16_t child) {
  TreeNode* clause = GetChildNode(node, child);
  return clause && clause->childCount > 0;
}

// Lets callers compare the kind of a child that may be absent without a null test.
uint16_t KindOf(const TreeNode* node) {
  return node ? node->kind : static_cast<uint16_t>(NK_NO_KIND);
}

// ---- the Checker object

Checker::Checker(StatementBlock* statement, CheckerState* state)
    : s_(statement), c_(statement->connection), st_(state) {}

ColumnInfo& Checker::vd() { return s_->columnInfo; }
TreeNode* Checker::Root() { return NodeAtOffset(s_, s_->rootOffset); }
uint16_t Checker::RootKind() { return s_->rootKind; }
TreeNode* Checker::At(uint32_t offset) { return NodeAtOffset(s_, offset); }

std::string Checker::TextOf(uint32_t identifier) {
  const char* text = identifier == kNone ? nullptr : GetStatementIdentifier(s_, identifier);
  return text ? std::string(text) : std::string();
}

uint32_t Checker::Intern(const std::string& text) {
  return InternStatementIdentifier(s_, text.c_str());
}

// Equal ids settle it at once; different ids are still compared by their text, with case. kNone
// matches nothing but kNone.
bool Checker::SameText(uint32_t a, uint32_t b) {
  if (a == kNone || b == kNone) return a == b;
  return a == b || TextOf(a) == TextOf(b);
}

uint16_t Checker::MaxVarcharLen() { return c_->settings.maxVarcharLen; }

// Does not return: RaiseSemanticError ends in a jump. Callers dereference pointers right after a
// guard that raises, so this has to stay so.
void Checker::Raise(uint16_t messageId, uint32_t identifier) {
  RaiseSemanticError(s_, messageId, identifier);
}

void Checker::RaiseNamed(uint16_t messageId, TreeNode* node) { Raise(messageId, NameOf(node)); }

// ---- frame

void Checker::Run(TreeNode* root) {
  // A jump to the checker's point (a refusal, already posted) or to the common one (the
  // arena or a pool ran out, already posted) ends the check; the caller's arming of the
  // common point is back when this returns.
  RecoveryJump landing{};
  bool completed = RunArmed(
      RP_CHECKER | RP_COMMON,
      [&] {
        // Steps of an earlier check go first, since HasMaterializeStep lets a plan step stand in
        // for a table that the schema does not know.
        ClearPlanSteps();
        CheckStatementKind(root);
        // When the first pass set CF_REWRITTEN, the root is published again, because Root() and
        // RootKind() read the statement's fields, and the changed tree is checked from a reset
        // state. A CREATE VIEW gets one pass only.
        if (root->kind != NK_CREATE_VIEW && (st().flags & CF_REWRITTEN)) {
          s_->rootKind = root->kind;
          s_->rootOffset = root->offset;
          CheckStatementKind(root);
        }
        // Reached only when no pass has jumped away, so a refused statement does not get its root
        // registered as a step.
        RegisterPlanStep(root);
      },
      &landing);
  // A full ColumnRefInfo pool jumps away without a record of its own; a check that ended so
  // must not read as a clean one.
  if (!completed && landing.point == RP_COMMON && EngineRecordCount(&s_->diag) == 0)
    PostError(nullptr, c_, s_, 1, MSG_TOO_MANY_EXPRESSIONS, "");
  // A check that ended early leaves nothing of its pass behind for later readers.
  if (!completed) ResetCheckerState();
}

void Checker::ResetCheckerState() { ::ResetCheckerState(s_); }

}  // namespace checker

// Empties the scope stack and sets the counters and list marks back. It runs before a check, at
// the start of each pass and after a refusal, so no pass sees offsets or counts of another.
void ResetCheckerState(StatementBlock* statement) {
  CheckerState& state = statement->checker;
  state.frameBase = state.scopeTop = 0;
  state.aliasCounter = state.checkedItemCount = 0;
  state.mainAggregateCount = state.aggregateCount = 0;
  state.mainSelectList = state.currentSelectList = checker::kNone;
  state.unionAllNode = state.unionNode = checker::kNone;
  state.tableKindMark = kBoundNoView;
  // Flags outside CF_RESET_MASK survive the reset; CF_NO_GROUP_BY and CF_UPDATABLE_VIEW start each
  // pass set.
  state.flags = (state.flags & ~CF_RESET_MASK) | CF_NO_GROUP_BY | CF_UPDATABLE_VIEW;
  // The counts go back to 0 but the column array stays. ExpandAllColumns numbers its entries from
  // resultEntryCount, so the first one described is entry 1 again.
  statement->resultColumnCount = 0;
  statement->resultEntryCount = 0;
  // A saved CREATE VIEW root names a node of the tree it was checked with; a later check
  // must make its own copy, never take that offset for one.
  statement->savedRoot = checker::kNone;
}

namespace checker {

void Checker::ResetValueDescriptor() {
  ColumnInfo& d = vd();
  d.sqlType = 0;
  d.length = 0;
  d.scale = 0;
  d.checkerWord = 0;
  d.zeroWord = 0;
  d.updatable = 0;
  d.internal = 0;
  d.computed = 0;
  d.multiValue = 0;
  // spareFlag carries nullability: StoreValueDescriptor turns 1 into a kMarkYes in markB and, for
  // a SELECT, in the reference's nullable field. A reset value therefore counts as nullable.
  d.spareFlag = 1;
  d.listFlags = 0;
  d.currency = 0;
  d.fieldFlags = 0;
  d.displayComputed = 0;
  d.keywords = 0;
  d.defaultFormula = d.validationFormula = d.secondFormula = d.itemName = nullptr;
}

// Copies the last lookup's answer from vd() onto a node. Plain nodes take all of it in their own
// fields; an NK_COLUMN_REF also has a ColumnRefInfo, which takes the length, the flags and the
// formula texts.
void Checker::StoreValueDescriptor(TreeNode* node) {
  if (!node) return;
  const ColumnInfo& d = vd();
  bool columnName = node->kind == NK_COLUMN_NAME || node->kind == NK_IDENTIFIER;
  // Under CREATE TABLE, name nodes keep the type they already carry; vd() must not overwrite it.
  if (!(columnName && RootKind() == NK_CREATE_TABLE)) node->type = d.sqlType;
  node->markB = d.spareFlag == 1 ? kMarkYes : kMarkNo;
  node->scale = d.scale;
  node->markA = d.internal == 1 ? kMarkYes : kMarkNo;
  if (node->kind != NK_COLUMN_REF) {
    // Only the low half takes the length, the upper 16 bits stay: 0x00020000 with length 10
    // becomes 0x0002000A.
    node->extra = (node->extra & 0xFFFF0000u) | d.length;
    return;
  }
  ColumnRefInfo* info = GetColumnRefInfo(s_, node);
  if (!info) return;
  // The formula texts live in the connection's pool, which interning into the statement's
  // pool leaves in place; copy them all the same before anything is interned.
  std::string texts[4] = {d.defaultFormula ? d.defaultFormula : "",
                          d.validationFormula ? d.validationFormula : "",
                          d.secondFormula ? d.secondFormula : "", d.itemName ? d.itemName : ""};
  // Keeps null apart from empty: an empty text is interned and gets an id, while a null one leaves
  // its link at kNone.
  bool present[4] = {d.defaultFormula != nullptr, d.validationFormula != nullptr,
                     d.secondFormula != nullptr, d.itemName != nullptr};
  uint8_t computed = static_cast<uint8_t>(d.computed),
          multiValue = static_cast<uint8_t>(d.multiValue);
  uint16_t listFlags = d.listFlags, fieldFlags = d.fieldFlags;
  uint8_t currency = static_cast<uint8_t>(d.currency);
  uint32_t keywords = d.keywords;
  uint16_t type = d.sqlType, length = d.length, scale = d.scale;
  uint32_t nullable = d.spareFlag, displayComputed = d.displayComputed;
  auto intern = [&](int i) { return present[i] ? Intern(texts[i]) : kNone; };
  uint32_t links[4] = {kNone, kNone, kNone, kNone};
  // INSERT and UPDATE carry all three formulas, SELECT only the default formula, and other
  // statements none of them.
  switch (RootKind()) {
    case NK_INSERT:
    case NK_UPDATE:
      links[0] = intern(0);
      links[1] = intern(1);
      links[2] = intern(2);
      break;
    case NK_SELECT:
      links[0] = intern(0);
      break;
    default:
      break;
  }
  // The item the note stores is the field's full name; a condition of any statement kind
  // (an UPDATE's or DELETE's WHERE, a subquery under INSERT) must name it, not the column's
  // shortened SQL name, or its formula selects nothing.
  links[3] = intern(3);
  // Taken afresh after the interning, so nothing here depends on the earlier pointer having stayed
  // valid through it.
  info = GetColumnRefInfo(s_, node);
  info->computed = computed;
  info->multiValue = multiValue;
  info->listFlags = listFlags;
  info->fieldFlags = fieldFlags;
  info->currency = currency;
  info->keywordList = keywords;
  info->sqlType = type;
  info->length = length;
  info->scale = scale;
  info->textLink1 = links[0];
  info->textLink2 = links[1];
  info->textLink3 = links[2];
  info->textLink4 = links[3];
  // nullable is written only under SELECT and recompute only under UPDATE; under other roots the
  // fields keep what they had.
  if (RootKind() == NK_SELECT) info->nullable = nullable == 1 ? kMarkYes : kMarkNo;
  if (RootKind() == NK_UPDATE) info->recompute = static_cast<uint8_t>(displayComputed ? 1 : 0);
}

// Runs one complete pass from a reset state. The order within each kind matters: the target is
// bound before the clauses that name its columns, and the scope is popped once the last clause is
// done.
void Checker::CheckStatementKind(TreeNode* root) {
  ResetCheckerState();
  // Marker numbers and the direct-lookup mode belong to the pass that made them: a second
  // pass over a rewritten tree counts and decides afresh.
  s_->parameterMarkerCount = 0;
  s_->directLookupMode = 0;
  s_->tablesBound = 0;
  TreeNode* first = GetChildNode(root, 1);
  TreeNode* last = GetLastChildNode(root);
  switch (root->kind) {
    case NK_SELECT: {
      CheckNode(first);
      // After a rewrite the clauses were checked against the outer list when the view was
      // merged; checking them again would measure them against the view's list.
      if (!(st().flags & CF_REWRITTEN)) {
        for (uint16_t i = 2; i <= root->childCount; ++i) CheckNode(GetChildNode(root, i));
      }
      // The pop waits for the trailing clauses, so they are checked with the scope stack as the
      // query's check left it.
      PopScope();
      CheckCursorSpec(root);
      break;
    }
    case NK_INSERT:
      PushScope();
      BindTableRef(first, nullptr);
      CheckNode(GetChildNode(root, 2));
      CheckInsert(root);
      // Comes after the column and value checks, so those work on the target as the statement
      // names it and not on what a view expands to.
      ExpandView(root);
      PopScope();
      break;
    case NK_UPDATE: {
      PushScope();
      BindTableRef(first, GetChildNode(root, 2));
      CheckNode(GetChildNode(root, 3));
      bool positioned = last && last->kind == NK_WHERE_CURRENT_OF;
      // An ordinary WHERE is checked before the view is expanded. A WHERE CURRENT OF waits until
      // after it and is then checked against the expanded statement, together with the SET
      // columns.
      if (!positioned) CheckNode(last);
      ExpandView(root);
      if (positioned) {
        CheckNode(last);
        CheckPositionedSetColumns(root);
      }
      // Added last, so the SET list check and the view expansion do not meet these extra
      // assignments.
      AddRecomputedUpdateColumns(root);
      PopScope();
      break;
    }
    case NK_DELETE: {
      PushScope();
      BindTableRef(first, GetChildNode(root, 2));
      bool positioned = last && last->kind == NK_WHERE_CURRENT_OF;
      if (!positioned) CheckNode(last);
      ExpandView(root);
      if (positioned) CheckNode(last);
      PopScope();
      break;
    }
    case NK_CREATE_TABLE:
    case NK_CREATE_INDEX:
    case NK_CREATE_VIEW:
    case NK_ALTER_TABLE:
    case NK_DROP:
      CheckDataDefinition(root);
      break;
    default:
      Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
}

// ---- scopes

namespace {
// The scope array was sized when the statement was allocated; a later connect may raise
// MaxRels, so the array's own capacity bounds the stack as well.
uint16_t ScopeLimit(StatementBlock* s) {
  uint16_t rels = s->connection->settings.maxRels;
  return rels < s->tableSlots ? rels : s->tableSlots;
}
}  // namespace

// Opens a frame without raising scopeTop: the entry it prepares is the one the first BindTableRef
// fills. With base 0 and top 2, entry 2 saves base 0 and the base becomes 2; after two tables the
// top is 4, and PopScope brings back top 2 and base 0. Each frame must bind a table before the
// next push, or the next push overwrites the saved base.
void Checker::PushScope() {
  CheckerState& state = st();
  if (state.scopeTop >= ScopeLimit(s_)) Raise(MSG_SCOPE_OVERFLOW);
  ScopeEntry& entry = s_->scopes[state.scopeTop];
  entry.tableName = entry.synonymName = entry.correlationName = kNone;
  entry.secondName = kNone;
  entry.savedBase = state.frameBase;
  state.frameBase = state.scopeTop;
  // Tables below the new frame mean that this is a nested query, which rules out direct lookup for
  // the statement.
  if (state.scopeTop != 0) s_->directLookupMode = 0;
}

// Drops the frame's tables by lowering scopeTop to the frame base, then returns to the enclosing
// frame through the base saved in its first entry. The entries themselves are not cleared.
uint16_t Checker::PopScope() {
  CheckerState& state = st();
  uint16_t oldBase = state.frameBase;
  state.scopeTop = oldBase;
  state.frameBase = oldBase < s_->tableSlots ? s_->scopes[oldBase].savedBase : 0;
  return state.frameBase;
}

// Looks at the current frame only, so a subquery may reuse a name of the query around it. A
// table's own name counts as taken even when that table has an alias.
bool Checker::IsCorrelationNameFree(uint32_t name) {
  for (uint16_t i = st().frameBase; i < st().scopeTop; ++i) {
    const ScopeEntry& e = s_->scopes[i];
    if (e.tableName == name || e.correlationName == name) return false;
  }
  return true;
}

// Resolves one table of the statement and pushes its ScopeEntry. The checks against tables already
// bound run before the push, so the new entry is never compared with itself.
void Checker::BindTableRef(TreeNode* nameNode, TreeNode* correlationNode) {
  CheckerState& state = st();
  if (state.scopeTop >= ScopeLimit(s_)) Raise(MSG_SCOPE_OVERFLOW);
  TreeNode* leaf = nameNode;
  if (nameNode && nameNode->kind == NK_TABLE_NAME) leaf = GetChildNode(nameNode, 1);
  if (!leaf || leaf->kind != NK_IDENTIFIER) Raise(MSG_INTERNAL_CHECKER_ERROR);
  ResolveTableName(s_, Root(), nameNode);
  const uint32_t written = leaf->firstChild;
  uint32_t base = written;
  uint32_t synonym = kNone;
  uint16_t root = RootKind();

  uint8_t kind = 0, formType = 0;
  // Under CREATE VIEW a synonym written without an alias becomes the alias: the view's tables
  // and columns keep the name they were written with when the view is merged into a query.
  bool keptSynonym = false;
  bool found = FindTableEntry(c_, written, kLookupStatementIds, &kind, &formType) != 0;
  // A real table wins over a synonym of the same name, since synonyms are tried only when the
  // schema has no such table.
  if (!found && IsTableAlias(c_, written, kLookupStatementIds)) {
    synonym = written;
    base = ResolveTableAlias(c_, written, kLookupStatementIds);
    found = base != kNone && FindTableEntry(c_, base, kLookupStatementIds, &kind, &formType) != 0;
    // A DROP keeps the name as written in the tree, so a synonym is not silently turned into its
    // table there.
    if (found && root != NK_DROP) {
      if (root == NK_CREATE_VIEW && correlationNode && correlationNode->childCount == 0) {
        TreeNode* copy = CopyTreeNode(s_, leaf);
        if (!copy) Raise(MSG_INSUFFICIENT_MEMORY);
        AppendChildNode(correlationNode, copy);
        keptSynonym = true;
      }
      // From here on the tree names the real table, which CheckInsert and others read back with
      // NameOf. For the synonym Emp of Employee, a view's table reference becomes Employee with
      // the alias Emp.
      leaf->firstChild = base;
    }
  }
  if (found) {
    if (kind == kTablePlatformView) {
      // Base 0 is the outermost frame, so a platform view inside a nested query passes this test.
      if (state.frameBase == 0 &&
          (root == NK_UPDATE || root == NK_INSERT || root == NK_CREATE_VIEW ||
           root == NK_CREATE_INDEX || root == NK_ALTER_TABLE))
        Raise(MSG_VIEW_AS_TARGET, written);
      state.tableKindMark = kBoundPlatformView;
    } else if (kind == kTableSqlView) {
      state.tableKindMark = kBoundSqlView;
    } else if (kind == kTableUniversal) {
      // A universal table is open to SELECT and CREATE VIEW alone; other roots are refused.
      if (root != NK_SELECT && root != NK_CREATE_VIEW) Raise(MSG_UNIVERSAL_SELECT_ONLY);
    }
    nameNode->type = formType;
    // Each bound table overwrites the class, so after several tables the kind of the last one
    // found stands.
    s_->statementClass = kind;
  } else if (!HasMaterializeStep(written)) {
    // Reached when neither the schema nor a materializing plan step knows the name.
    Raise(MSG_TABLE_NOT_FOUND, written);
  }

  uint32_t correlation = kNone;
  TreeNode* correlationLeaf = correlationNode ? GetChildNode(correlationNode, 1) : nullptr;
  if (correlationLeaf && correlationLeaf->kind == NK_IDENTIFIER) {
    correlation = correlationLeaf->firstChild;
    // Has to come before the next test: a kept synonym equals the written name, and that branch
    // would drop the alias that was just added.
    if (keptSynonym) {
      if (!IsCorrelationNameFree(correlation)) Raise(MSG_ALIAS_EXISTS, correlation);
    } else if (correlation == written) {
      // The alias leaf follows the table leaf to the real name, so the two still agree in the
      // tree.
      if (synonym != kNone) correlationLeaf->firstChild = base;
      correlation = kNone;  // an alias equal to the table's own name is no alias
    } else if (!IsCorrelationNameFree(correlation)) {
      Raise(MSG_ALIAS_EXISTS, correlation);
    }
  }

  for (uint16_t i = state.frameBase; i < state.scopeTop; ++i) {
    const ScopeEntry& e = s_->scopes[i];
    // Compared by real name, so a table and its own synonym in one FROM count as a self-join. An
    // alias on either of the two is enough to pass.
    if (e.tableName == base && e.correlationName == kNone && correlation == kNone)
      Raise(MSG_SELF_JOIN_WITHOUT_ALIAS, base);
  }

  bool universal = found && kind == kTableUniversal;
  // Starts at 0, not at the frame base, so enclosing queries count too: the tables in force are
  // either all universal or none of them is.
  for (uint16_t i = 0; i < state.scopeTop; ++i) {
    bool other = IsUniversalTable(c_, s_->scopes[i].tableName, kLookupStatementIds) != 0;
    if (other != universal) Raise(MSG_UNIVERSAL_SELF_JOIN_ONLY);
  }

  ScopeEntry& entry = s_->scopes[state.scopeTop];
  entry.tableName = base;
  entry.secondName = kNone;
  entry.synonymName = synonym;
  entry.correlationName = correlation;
  // The entry at the frame base holds the saved base that PopScope needs, so only the later
  // entries of a frame are cleared.
  if (state.scopeTop != state.frameBase) entry.savedBase = 0;
  ++state.scopeTop;
  ++s_->tablesBound;
  // The count of tables bound lives with the optimizer's records; the frame is what the
  // checker itself needs.
}

// Maps a qualifier that is already resolved back to its table, innermost scope first. An aliased
// entry answers to its alias alone, and kNone means that no entry matched.
uint32_t Checker::TableOfQualifier(uint32_t qualifier) {
  for (int i = st().scopeTop - 1; i >= 0; --i) {
    const ScopeEntry& e = s_->scopes[i];
    if (e.correlationName != kNone ? e.correlationName == qualifier
                                   : (e.tableName == qualifier || e.secondName == qualifier))
      return e.tableName;
  }
  return kNone;
}

// Finds the table a written qualifier stands for, searching from the innermost scope outward. It
// answers the real table name and, when asked, the second name and the index of the entry; a
// qualifier that matches nothing raises.
uint32_t Checker::ResolveQualifier(TreeNode* qualifierNode, uint32_t* secondName,
                                   uint16_t* scopeIndex) {
  TreeNode* leaf = qualifierNode;
  if (leaf && leaf->kind == NK_TABLE_NAME) leaf = GetChildNode(leaf, 1);
  if (!leaf || leaf->kind != NK_IDENTIFIER) Raise(MSG_INTERNAL_CHECKER_ERROR);
  const uint32_t q = leaf->firstChild;
  // qBase is the qualifier with a synonym resolved, so a table can be named by a synonym even when
  // FROM gives its real name.
  uint32_t qBase = q;
  if (!FindTableEntry(c_, q, kLookupStatementIds, nullptr, nullptr) &&
      IsTableAlias(c_, q, kLookupStatementIds)) {
    uint32_t target = ResolveTableAlias(c_, q, kLookupStatementIds);
    if (target != kNone) qBase = target;
  }
  bool inSelectList = FindAncestorOfKind(qualifierNode, NK_SELECT_ITEMS, NK_NO_KIND) != nullptr;
  bool aliasedTableNamed = false;
  if (secondName) *secondName = kNone;
  for (int i = st().scopeTop - 1; i >= 0; --i) {
    // A select list may name only tables of its own frame; other clauses go on to the enclosing
    // queries for correlated references.
    if (i < st().frameBase && inSelectList) break;
    const ScopeEntry& e = s_->scopes[i];
    if (scopeIndex) *scopeIndex = static_cast<uint16_t>(i);
    if (e.correlationName == kNone) {
      // The same synonym was used in FROM, whose leaf now holds the real name, so the qualifier's
      // leaf is changed to match it.
      if (e.synonymName != kNone && e.synonymName == q) {
        leaf->firstChild = e.tableName;
        return e.tableName;
      }
      if (e.tableName == qBase) {
        if (secondName) *secondName = e.secondName;
        return e.tableName;
      }
    } else {
      if (e.correlationName == q) return e.tableName;
      // The table is in scope but goes by an alias, so its own name does not match. The search
      // goes on, and if nothing else matches, the error asks for the alias.
      if (e.tableName == q) aliasedTableNamed = true;
    }
  }
  if (aliasedTableNamed) Raise(MSG_ALIAS_NAME_NEEDED);
  Raise(MSG_TABLE_NOT_IN_STATEMENT, q);
}

// Finds which table in scope holds an unqualified column and answers the name to qualify it with:
// the alias, else the second name, else the table. On return vd() describes the matched column.
uint32_t Checker::ResolveColumn(TreeNode* columnNameNode, uint16_t* scopeIndex) {
  const uint32_t column = NameOf(columnNameNode);
  bool inSelectList = FindAncestorOfKind(columnNameNode, NK_SELECT_ITEMS, NK_NO_KIND) != nullptr;
  uint32_t qualifier = kNone;
  bool found = false;
  ColumnInfo firstMatch{};
  for (int i = st().scopeTop - 1; i >= 0; --i) {
    // Once a match is found, enclosing frames are not looked at, so an inner column hides an outer
    // one of the same name and does not clash with it.
    if (i < st().frameBase && (found || inSelectList)) break;
    const ScopeEntry& e = s_->scopes[i];
    if (!FindColumnEntry(c_, e.tableName, column, kLookupStatementIds)) continue;
    if (!found) {
      found = true;
      qualifier = e.correlationName != kNone ? e.correlationName
                  : e.secondName != kNone    ? e.secondName
                                             : e.tableName;
      if (scopeIndex) *scopeIndex = static_cast<uint16_t>(i);
      // Later lookups in this loop overwrite vd(), so the first match is set aside and put back at
      // the end.
      firstMatch = vd();
    } else if (e.tableName != qualifier) {
      Raise(MSG_AMBIGUOUS_COLUMN, column);
    }
  }
  if (!found) Raise(MSG_COLUMN_NOT_FOUND, column);
  vd() = firstMatch;
  return qualifier;
}

// Turns the name Salary into a reference holding the table name Emp and then Salary, in the place
// where the name stood. The new reference is the return value; the old node lives on as its second
// child. vd() must still describe the column.
TreeNode* Checker::QualifyColumnName(uint32_t qualifier, TreeNode* columnNameNode) {
  uint16_t type = columnNameNode->type;
  TreeNode* ref = AllocTreeNode(s_, NK_COLUMN_REF);
  TreeNode* table = AllocTreeNode(s_, NK_TABLE_NAME);
  TreeNode* identifier = AllocTreeNode(s_, NK_IDENTIFIER);
  identifier->firstChild = qualifier;
  ref->type = table->type = identifier->type = type;
  AppendChildNode(table, identifier);
  AppendChildNode(ref, table);
  // The reference takes over the name's place before it takes the name as a child; the other way
  // round, the name would already have left the place to be filled.
  ReplaceTreeNode(columnNameNode, ref, 0);
  AppendChildNode(ref, columnNameNode);
  StoreValueDescriptor(ref);
  // Tested only now because the search for arithmetic needs the reference in its place in the
  // tree.
  if (vd().internal == 1 && FindArithmeticAbove(ref))
    Raise(MSG_INTERNAL_FIELD_OPERATION, NameOf(columnNameNode));
  return ref;
}

// Resolves an unqualified name and replaces it by a reference. Callers must go on with the
// returned node, because the one they passed is now a child of it. With inValue false, as for an
// assignment target, the context check is left out.
TreeNode* Checker::CheckColumnName(TreeNode* node, bool inValue) {
  uint16_t root = RootKind();
  // Under data definition other than CREATE VIEW, names in values are left unqualified.
  if (inValue && IsDdlStatementKind(root) && root != NK_CREATE_VIEW) return node;
  TreeNode* leaf = GetChildNode(node, 1);
  if (!leaf || leaf->kind != NK_IDENTIFIER) Raise(MSG_INTERNAL_CHECKER_ERROR);
  // A name written in mapped form stands for the column's stored name.
  for (int i = st().scopeTop - 1; i >= 0; --i) {
    char stored[kWrittenColumnNameSize] = {0};
    if (FindColumnByMappedNames(c_, s_->scopes[i].tableName, leaf->firstChild, kLookupStatementIds,
                                stored) &&
        stored[0] != '\0')
      leaf->firstChild = Intern(stored);
  }
  uint16_t scopeIndex = 0;
  uint32_t qualifier = ResolveColumn(node, &scopeIndex);
  StoreValueDescriptor(node);
  StoreValueDescriptor(leaf);
  TreeNode* ref = QualifyColumnName(qualifier, node);
  if (inValue) CheckColumnContext(ref, scopeIndex);
  return ref;
}

// Checks a name that came with its qualifier. The node stays where it is; only the leaf texts and
// the stored type information change.
void Checker::CheckColumnRef(TreeNode* node, bool inValue) {
  TreeNode* qualifierNode = GetChildNode(node, 1);
  TreeNode* nameNode = GetChildNode(node, 2);
  TreeNode* leaf = nameNode ? GetChildNode(nameNode, 1) : nullptr;
  if (!qualifierNode || !leaf || leaf->kind != NK_IDENTIFIER) Raise(MSG_INTERNAL_CHECKER_ERROR);
  uint32_t second = kNone;
  uint16_t scopeIndex = 0;
  uint32_t table = ResolveQualifier(qualifierNode, &second, &scopeIndex);
  // A materialized table has no schema entry to look up, so the description is rebuilt from what
  // the reference already carries, with markB giving the nullability.
  if (HasMaterializeStep(table)) {
    ColumnRefInfo* info = GetColumnRefInfo(s_, node);
    ResetValueDescriptor();
    if (info) {
      vd().sqlType = info->sqlType;
      vd().length = info->length;
      vd().scale = info->scale;
    }
    vd().spareFlag = node->markB == kMarkYes ? 1 : 0;
  } else {
    char stored[kWrittenColumnNameSize] = {0};
    if (FindColumnByMappedNames(c_, table, leaf->firstChild, kLookupStatementIds, stored) &&
        stored[0] != '\0')
      leaf->firstChild = Intern(stored);
    if (!FindColumnEntry(c_, table, leaf->firstChild, kLookupStatementIds))
      Raise(MSG_COLUMN_NOT_FOUND, leaf->firstChild);
    // The entry has a second name that stands for the table, so the reference is made to use it as
    // its qualifier.
    if (second != kNone) {
      TreeNode* qualifierLeaf = GetChildNode(qualifierNode, 1);
      if (qualifierLeaf) qualifierLeaf->firstChild = second;
    }
  }
  StoreValueDescriptor(node);
  StoreValueDescriptor(nameNode);
  if (inValue) {
    if (vd().internal == 1 && FindArithmeticAbove(node))
      Raise(MSG_INTERNAL_FIELD_OPERATION, leaf->firstChild);
    CheckColumnContext(node, scopeIndex);
  }
}

// ---- * lists

void Checker::ExpandAllColumns(uint32_t table, uint32_t qualifier, TreeNode* listNode) {
  bool insertList = listNode->kind == NK_INSERT_COLUMNS;
  // Result columns are described only while no main select list is recorded and the last marked
  // table is not an SQL view.
  bool describing =
      !insertList && st().tableKindMark != kBoundSqlView && st().mainSelectList == kNone;
  bool selectRoot = RootKind() == NK_SELECT;
  uint16_t count = GetTableColumnCount(c_, table);
  if (describing &&
      (listNode->kind == NK_STAR || listNode->kind == NK_SELECT_ALL_COLUMNS || selectRoot))
    EnsureResultColumns(count, true);
  if (listNode->kind == NK_SELECT_ALL_COLUMNS) {
    TreeNode* qualifierChild = GetChildNode(listNode, 1);
    // Takes the T of T.* out, so the list holds nothing but items. CheckSelectAllColumns reads the
    // absence of that child as the sign of an expanded list.
    if (qualifierChild && qualifierChild->kind == NK_TABLE_NAME) DetachTreeNode(s_, qualifierChild);
  }
  for (uint16_t n = 1; n <= count; ++n) {
    uint32_t internal = 0;
    uint32_t column = FindColumnByNumber(c_, table, n, &internal);
    // Internal columns are passed over, so count is only an upper limit for what is appended. For
    // the others the lookup has just filled vd(), which the stores below copy.
    if (column == kNone || internal != 0) continue;
    TreeNode* ref = BuildColumnRefNode(s_, qualifier, column);
    StoreValueDescriptor(ref);
    StoreValueDescriptor(GetChildNode(ref, 2));
    if (insertList) {
      AppendChildNode(listNode, ref);
      continue;
    }
    TreeNode* item = AllocTreeNode(s_, NK_SELECT_ITEM);
    TreeNode* value = AllocTreeNode(s_, NK_VALUE_EXPR);
    AppendChildNode(value, ref);
    AppendChildNode(item, value);
    AppendChildNode(listNode, item);
    StoreValueDescriptor(value);
    StoreValueDescriptor(item);
    // Numbered from the entries described so far and not from n, so skipped internal columns leave
    // no gap.
    if (selectRoot && describing) DescribeResultColumn(item, s_->resultEntryCount + 1);
  }
}

void Checker::CheckSelectAllColumns(TreeNode* node) {
  TreeNode* qualifierNode = GetChildNode(node, 1);
  if (!qualifierNode || qualifierNode->kind != NK_TABLE_NAME) return;  // already expanded
  uint16_t scopeIndex = 0;
  uint32_t table = ResolveQualifier(qualifierNode, nullptr, &scopeIndex);
  if (IsUniversalTable(c_, table, kLookupStatementIds)) Raise(MSG_STAR_ON_UNIVERSAL);
  const ScopeEntry& e = s_->scopes[scopeIndex];
  // Read after ResolveQualifier, which may have changed the written name from a synonym to its
  // table.
  uint32_t qualifier = e.correlationName != kNone ? e.correlationName : NameOf(qualifierNode);
  ExpandAllColumns(table, qualifier, node);
}

void Checker::CheckStar(TreeNode* node) {
  // In a predicate's subquery the * is not expanded: its parent is dissolved and the select-list
  // state cleared, so no list of columns is left behind.
  if (st().flags & CF_SUBQUERY_PREDICATE) {
    DissolveTreeNode(s_, GetParentNode(node));
    st().checkedItemCount = 0;
    st().currentSelectList = kNone;
    return;
  }
  for (uint16_t i = st().frameBase; i < st().scopeTop; ++i) {
    const ScopeEntry e = s_->scopes[i];
    if (IsUniversalTable(c_, e.tableName, kLookupStatementIds)) Raise(MSG_STAR_ON_UNIVERSAL);
    uint32_t qualifier = e.correlationName != kNone ? e.correlationName
                         : e.secondName != kNone    ? e.secondName
                                                    : e.tableName;
    ExpandAllColumns(e.tableName, qualifier, node);
  }
  // With items as children and no table name first, the node now passes CheckSelectAllColumns as
  // already expanded, so a second check does not append the columns again.
  node->kind = NK_SELECT_ALL_COLUMNS;
}

// An INSERT without a column list gets the table's columns, internal ones excepted, so that the
// values can be counted and typed against it. A CREATE VIEW keeps its empty list.
void Checker::FillEmptyInsertColumns(TreeNode* list) {
  if (list->childCount != 0 || RootKind() == NK_CREATE_VIEW) return;
  for (uint16_t i = st().frameBase; i < st().scopeTop; ++i) {
    const ScopeEntry e = s_->scopes[i];
    uint32_t qualifier = e.correlationName != kNone ? e.correlationName : e.tableName;
    ExpandAllColumns(e.tableName, qualifier, list);
  }
}

// ---- INSERT, UPDATE and DELETE targets

namespace {
uint32_t ColumnIdOfRef(TreeNode* ref) {
  if (!ref) return kNone;
  if (ref->kind == NK_COLUMN_REF) return NameOf(GetChildNode(ref, 2));
  return NameOf(ref);
}
uint32_t QualifierIdOfRef(TreeNode* ref) {
  if (!ref || ref->kind != NK_COLUMN_REF) return kNone;
  return NameOf(GetChildNode(ref, 1));
}
bool HasText(const char* text) { return text && text[0] != '\0'; }
}  // namespace

// Pairs the columns with the values by position and checks each pair. The column list may be
// longer than the value list when this returns, because defaulted columns are added without
// values.
void Checker::CheckInsert(TreeNode* root) {
  TreeNode* columns = GetChildNode(root, 2);
  TreeNode* values = GetChildNode(root, 3);
  uint32_t table = NameOf(GetChildNode(root, 1));
  if (!columns || !values) Raise(MSG_INTERNAL_CHECKER_ERROR);
  if (columns->childCount > GetTableColumnCount(c_, table)) Raise(MSG_TOO_MANY_INSERT_VALUES);
  bool fromQuery = IsQuerySpec(values);
  TreeNode* valueList = values;
  // The query is checked before the counting, so that a * in it has been expanded into its items.
  if (fromQuery) {
    CheckNode(values);
    valueList = GetSelectItemList(values);
    if (!valueList) Raise(MSG_INTERNAL_CHECKER_ERROR);
  }
  if (columns->childCount != valueList->childCount) Raise(MSG_INSERT_COUNT_MISMATCH);
  Children columnWalk(columns);
  Children valueWalk(valueList);
  while (TreeNode* column = columnWalk.Next()) {
    TreeNode* value = valueWalk.Next();
    if (!fromQuery) {
      if (!IsScalarValueNode(value) && KindOf(value) != NK_NULL) Raise(MSG_INVALID_INSERT_ITEM);
      CheckValueExpr(value);
    } else if (value && value->kind == NK_SELECT_ITEM) {
      TreeNode* wrapper = GetChildNode(value, 1);
      value = wrapper && wrapper->kind == NK_VALUE_EXPR ? GetChildNode(wrapper, 1) : wrapper;
    }
    uint32_t columnId = ColumnIdOfRef(column);
    if (column->markA == kMarkYes) Raise(MSG_INTERNAL_FIELD_OPERATION, columnId);
    uint32_t columnTable = TableOfQualifier(QualifierIdOfRef(column));
    // A column of type -1, LONG VARCHAR in ODBC, is let through even when it is not marked
    // updatable.
    if (!IsTableColumnUpdatable(c_, columnTable, columnId) && TypeOf(column) != -1)
      Raise(MSG_COLUMN_NOT_UPDATABLE, columnId);
    CheckOperandTypes(column, value);
    // A ? has no type of its own, so it takes type, scale and length from the column it is meant
    // for.
    if (value && value->kind == NK_PARAMETER && value->type == 0) {
      value->type = column->type;
      value->scale = column->scale;
      value->extra = (value->extra & 0xFFFF0000u) | LengthOf(s_, column);
    }
  }
  // Must follow the count comparison, which the added columns would make fail.
  if (columns->childCount < GetTableColumnCount(c_, table)) AddDefaultedInsertColumns(root);
}

// Adds the columns whose value a formula can supply. For a table of A, B with a default, and C, an
// INSERT of A alone ends with the columns A, B and still one value. Internal and computed columns
// are left out.
void Checker::AddDefaultedInsertColumns(TreeNode* root) {
  TreeNode* columns = GetChildNode(root, 2);
  uint32_t table = NameOf(GetChildNode(root, 1));
  uint16_t count = GetTableColumnCount(c_, table);
  for (uint16_t n = 1; n <= count; ++n) {
    uint32_t internal = 0;
    uint32_t column = FindColumnByNumber(c_, table, n, &internal);
    if (column == kNone || internal != 0) continue;
    // A reference to the shared descriptor, so it changes with the next lookup; the tests and
    // stores for this column must come before that.
    const ColumnInfo& d = vd();
    if (d.internal != 0 || d.computed != 0) continue;
    if (!HasText(d.defaultFormula) && !HasText(d.validationFormula)) continue;
    bool listed = false;
    Children walk(columns);
    while (TreeNode* ref = walk.Next())
      if (SameText(ColumnIdOfRef(ref), column)) listed = true;
    if (listed) continue;
    TreeNode* ref = BuildColumnRefNode(s_, table, column);
    StoreValueDescriptor(ref);
    StoreValueDescriptor(GetChildNode(ref, 2));
    AppendChildNode(columns, ref);
  }
}

// Appends an assignment for each column that is recomputed on display and has a default or
// validation formula, so that an UPDATE of other columns carries it along.
void Checker::AddRecomputedUpdateColumns(TreeNode* root) {
  TreeNode* setList = GetChildNode(root, 3);
  uint32_t table = NameOf(GetChildNode(root, 1));
  uint16_t count = GetTableColumnCount(c_, table);
  for (uint16_t n = 1; n <= count; ++n) {
    uint32_t internal = 0;
    uint32_t column = FindColumnByNumber(c_, table, n, &internal);
    if (column == kNone) continue;
    const ColumnInfo& d = vd();
    if (!d.displayComputed) continue;
    if (!HasText(d.defaultFormula) && !HasText(d.validationFormula)) continue;
    TreeNode* ref = BuildColumnRefNode(s_, table, column);
    StoreValueDescriptor(ref);
    StoreValueDescriptor(GetChildNode(ref, 2));
    TreeNode* assignment = AllocTreeNode(s_, NK_ASSIGNMENT);
    TreeNode* value = AllocTreeNode(s_, NK_VALUE_EXPR);
    // The NULL only fills the value's place. StoreValueDescriptor has already set recompute on the
    // reference, since displayComputed is set under an UPDATE root.
    AppendChildNode(value, AllocTreeNode(s_, NK_NULL));
    AppendChildNode(assignment, ref);
    AppendChildNode(assignment, value);
    AppendChildNode(setList, assignment);
  }
}

// Checks the target before the value, because the value's type is measured against the column and
// an untyped parameter takes the column's description.
void Checker::CheckAssignment(TreeNode* node) {
  TreeNode* column = GetChildNode(node, 1);
  TreeNode* value = GetChildNode(node, 2);
  if (!column || !value) Raise(MSG_INTERNAL_CHECKER_ERROR);
  if (column->kind == NK_COLUMN_NAME)
    column = CheckColumnName(column, false);
  else
    CheckColumnRef(column, false);
  uint32_t columnId = ColumnIdOfRef(column);
  uint32_t table = TableOfQualifier(QualifierIdOfRef(column));
  if (!IsTableColumnUpdatable(c_, table, columnId)) Raise(MSG_COLUMN_NOT_UPDATABLE, columnId);
  if (value->kind != NK_VALUE_EXPR) return;
  TreeNode* inner = GetChildNode(value, 1);
  // NULL suits a column of any type, so there is nothing to compare.
  if (KindOf(inner) == NK_NULL) return;
  CheckNode(value);
  // Fetched again because checking can replace the node: a plain column name is now a reference.
  inner = GetChildNode(value, 1);
  CheckOperandTypes(column, inner);
  if (inner && inner->kind == NK_PARAMETER && inner->type == 0) {
    uint16_t length = LengthOf(s_, column);
    // The parameter and its wrapper both take the column's description, so it can be read at
    // either level.
    for (TreeNode* n : {inner, value}) {
      n->type = column->type;
      n->scale = column->scale;
      n->extra = (n->extra & 0xFFFF0000u) | length;
    }
    vd().sqlType = column->type;
    vd().scale = column->scale;
    vd().length = length;
  }
}

// Refuses an INSERT, UPDATE or DELETE whose subquery reads the table being changed. The name is
// compared as written and with a synonym resolved, as the target's leaf was changed to the real
// name when it was bound.
void Checker::CheckTargetInSubquery(TreeNode* tableRef) {
  uint16_t root = RootKind();
  if (!IsDmlRoot(root)) return;
  uint32_t target = NameOf(GetChildNode(Root(), 1));
  uint32_t named = NameOf(GetChildNode(tableRef, 1));
  // A synonym of the target names the target as well.
  uint32_t resolved = named;
  if (!FindTableEntry(c_, named, kLookupStatementIds, nullptr, nullptr) &&
      IsTableAlias(c_, named, kLookupStatementIds))
    resolved = ResolveTableAlias(c_, named, kLookupStatementIds);
  if (SameText(named, target) || SameText(resolved, target)) Raise(MSG_TARGET_IN_SUBQUERY, named);
}

}  // namespace checker

// ---- exported functions

void CheckStatement(StatementBlock* statement, TreeNode* root) {
  if (!statement || !root) return;
  // Set before the pass because Root() and RootKind() read these fields from the first step on.
  statement->rootKind = root->kind;
  statement->rootOffset = root->offset;
  // Column lookups answer through the current statement's ColumnInfo.
  statement->connection->currentStatement = statement;
  checker::Checker check(statement, &statement->checker);
  check.ResetCheckerState();
  check.Run(root);
}

// Posts the error and leaves the check. The name is copied and posted before the reset, and the
// jump comes last. It needs an armed RP_CHECKER point, such as the one Run sets, and does not
// return.
void RaiseSemanticError(StatementBlock* statement, uint16_t messageId, uint32_t identifier) {
  std::string text;
  if (identifier != checker::kNone) {
    const char* name = GetStatementIdentifier(statement, identifier);
    if (name) text = name;
  }
  PostError(nullptr, statement->connection, statement, 1, messageId, text.c_str());
  // Described columns of the refused statement are freed here, except when the statement has bound
  // columns, whose array is kept.
  if (!statement->boundColumns) FreeResultColumnArray(&statement->resultColumns);
  ResetCheckerState(statement);
  JumpToRecoveryPoint(RP_CHECKER, -1);
}

// Compares with case against the fixed list of names, so "noteid" is not taken as implicit. kNone
// or an id without text answers false.
bool IsImplicitColumn(StatementBlock* statement, uint32_t identifier) {
  const char* text =
      identifier == checker::kNone ? nullptr : GetStatementIdentifier(statement, identifier);
  if (!text) return false;
  for (const char* name : checker::kImplicitColumnNames)
    if (std::strcmp(text, name) == 0) return true;
  return false;
}
