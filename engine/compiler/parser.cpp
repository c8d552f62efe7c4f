// Parser (see parser.h).
//
// Each rule is entered with its first token current and returns with the token after its
// construct current; a rule that only looks at the current token to find its optional
// construct absent consumes nothing. Rules pass nodes around as arena offsets and resolve a
// node's address only for the moment they touch it: making a node may grow the arena and move
// every node in it.
#include "engine/compiler/parser.h"

#include <cstring>

#include "engine/cli/blocks.h"
#include "engine/compiler/lexer.h"
#include "engine/compiler/tokens.h"
#include "engine/resources/msgids.h"
#include "engine/services/diag.h"
#include "engine/services/recovery.h"
#include "engine/services/treenode.h"
#include "engine/services/values.h"
#include "engine/storage/identpool.h"

namespace {

// Selects the messages that get a second diagnostic: for these ids RaiseSyntaxError also posts
// MSG_INCORRECT_SYNTAX_NEAR with the text or name of the previous token. The ids are raw numbers,
// so a message that is renumbered must be changed here as well.
bool NamesWhereItIs(uint16_t messageId) {
  switch (messageId) {
    case 23005: case 23008: case 23009: case 23010: case 23011: case 23012:
    case 23038: case 23045: case 23321:
      return true;
    default:
      return false;
  }
}

// Tells whether a token's value may be looked up as a text id. The range test relies on the
// literal codes from TK_LIT_INTEGER to TK_LIT_VARBIN being contiguous; a code inserted between
// them is treated as text too.
bool HoldsText(uint32_t code) {
  return code == TK_IDENTIFIER || (code >= TK_LIT_INTEGER && code <= TK_LIT_VARBIN);
}

// NK_NO_KIND tells Predicate that no comparison operator follows the value. Both spellings of "not
// equal" give NK_NE, so later stages cannot tell them apart by kind.
NodeKind ComparisonKind(uint32_t code) {
  switch (code) {
    case TK_EQ: return NK_EQ;
    case TK_NE: case TK_NE_BANG: return NK_NE;
    case TK_LT: return NK_LT;
    case TK_LE: return NK_LE;
    case TK_GT: return NK_GT;
    case TK_GE: return NK_GE;
    case TK_NOT_LT: return NK_NOT_LT;
    case TK_NOT_GT: return NK_NOT_GT;
    default: return NK_NO_KIND;
  }
}

// Primary enters Aggregate for exactly these five codes, so an aggregate added here also needs a
// case label there.
NodeKind AggregateKind(uint32_t code) {
  switch (code) {
    case TK_COUNT: return NK_COUNT;
    case TK_SUM: return NK_SUM;
    case TK_AVG: return NK_AVG;
    case TK_MAX: return NK_MAX;
    case TK_MIN: return NK_MIN;
    default: return NK_NO_KIND;
  }
}

// The node of a CONVERT type or a TIMESTAMPADD / TIMESTAMPDIFF interval word.
NodeKind TypeOrIntervalKind(uint32_t code) {
  switch (code) {
    case TK_SQL_CHAR: return NK_TYPE_CHAR;
    case TK_SQL_DATE: return NK_TYPE_DATE;
    case TK_SQL_DECIMAL: return NK_TYPE_DECIMAL;
    case TK_SQL_DOUBLE: return NK_TYPE_DOUBLE;
    case TK_SQL_FLOAT: return NK_TYPE_FLOAT;
    case TK_SQL_INTEGER: return NK_TYPE_INTEGER;
    case TK_SQL_LONGVARCHAR: return NK_TYPE_LONGVARCHAR;
    case TK_SQL_NUMERIC: return NK_TYPE_NUMERIC;
    case TK_SQL_REAL: return NK_TYPE_REAL;
    case TK_SQL_SMALLINT: return NK_TYPE_SMALLINT;
    case TK_SQL_TIME: return NK_TYPE_TIME;
    case TK_SQL_TIMESTAMP: return NK_TYPE_TIMESTAMP;
    case TK_SQL_VARCHAR: return NK_TYPE_VARCHAR;
    default:
      // All interval words share one kind. Which word it was survives only in the node's type
      // field, which NewParseNode fills from the current token.
      return IsIntervalToken(code) ? NK_INTERVAL_KEYWORD : NK_NO_KIND;
  }
}

using Node = uint32_t;  // an arena offset
// Stands for "no statement" as the result of Statement and for "first table not read yet" as the
// argument of OuterJoin.
constexpr Node kNone = kNodeNone;

// Where an escape clause stands: a FROM member may only be an outer join.
enum class EscapeUse { kValue, kTableReference };

// A recursive-descent parser with one method per grammar rule. The rules share the current and
// previous token in the statement's scan state, and each hands back the offset of the subtree it
// built. An error leaves through Fail, which does not return, so no rule tests the result of
// another. Optional clauses mostly yield an empty node of their kind instead of nothing, which
// keeps the children of a statement or query block at fixed positions.
class Parser {
 public:
  explicit Parser(StatementBlock* statement) : s_(statement) {}

  // Reads one whole statement including the check for its closing semicolon, and returns the root,
  // or kNone if there was no token at all.
  Node Statement();

 private:
  // One level of nesting, held while a counted rule runs (see kMaxParseDepth).
  class Level {
   public:
    // Counts before testing, so exactly kMaxParseDepth levels may be open at once. If the
    // constructor fails, the destructor does not run and the count stays raised; this has no
    // effect, because ParseStatement makes a new Parser for each call.
    explicit Level(Parser* parser) : parser_(parser) {
      if (++parser_->depth_ > kMaxParseDepth) parser_->Fail(MSG_TOO_MANY_EXPRESSIONS);
    }
    ~Level() { --parser_->depth_; }
    // A copy would lower the count a second time for a single increment.
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    Parser* parser_;
  };

  // ---- tokens
  const TokenInfo& Current() const { return s_->scan.currentToken; }
  uint32_t Code() const { return s_->scan.currentToken.code; }
  bool Is(uint32_t code) const { return Code() == code; }
  void Scan() { ScanToken(s_); }
  // Makes the previous token current again; the token just read comes back with the next Scan. The
  // rules use it for one token of lookahead.
  void PushBack() { PushBackToken(&s_->scan); }
  // Changes only the token's class. Its value and length stay, so a leaf made afterwards still
  // picks up the same text.
  void SetCode(uint32_t code) { s_->scan.currentToken.code = code; }
  // Being noreturn, it lets switch branches end without a break or a return value, as in
  // Statement, Create and Primary.
  [[noreturn]] void Fail(uint16_t messageId) { RaiseSyntaxError(s_, messageId); }
  void Require(uint32_t code, uint16_t messageId) {
    if (!Is(code)) Fail(messageId);
  }
  // The text of the current name or literal; "" for a token without one.
  const char* Text() const {
    // For a token without text, such as a keyword, the value is no text id and must not be looked
    // up. The result is never null, so callers can pass it straight to strcmp.
    if (!TokenCarriesText(Code())) return "";
    const char* text = GetStatementIdentifier(s_, Current().value);
    return text ? text : "";
  }
  void CheckColumnNameLength() {
    // A token that is no identifier passes here on purpose: the Identifier call that follows
    // reports it as a missing name.
    if (Is(TK_IDENTIFIER) && Current().length > kMaxColumnNameLength) Fail(MSG_NAME_TOO_LONG);
  }

  // ---- nodes
  TreeNode* At(Node node) { return NodeAtOffset(s_, node); }
  // NewParseNode takes the node's type from the token that is current at this moment. Whether a
  // rule calls Make before or after Scan therefore changes the tree, and the two must not be
  // swapped casually.
  Node Make(NodeKind kind) { return NewParseNode(s_, kind)->offset; }
  // Both offsets are turned into addresses only here, after the arguments have been evaluated. In
  // Add(list, Make(kind)) the arena has thus already grown when the parent is looked up; a parent
  // address taken earlier could be stale.
  void Add(Node parent, Node child) { AppendChildNode(At(parent), At(child)); }
  Node MakeOver(NodeKind kind, Node child) {
    // The parent is made after its child, so its type comes from the token that follows the child.
    // WrappedValue works the other way round and takes the type of the value's first token.
    Node node = Make(kind);
    Add(node, child);
    return node;
  }
  // A leaf made from the current token: its text id and the given length.
  Node MakeLeaf(NodeKind kind, uint16_t length) {
    Node node = Make(kind);
    TreeNode* leaf = At(node);
    // In a leaf, firstChild holds a text id and not a node offset. Code that walks the tree must
    // look at the kind before following it.
    leaf->firstChild = Current().value;
    leaf->extra = length;
    return node;
  }
  Node WrappedValue() {
    Node wrapper = Make(NK_VALUE_EXPR);
    Add(wrapper, ValueExpr());
    return wrapper;
  }

  // ---- statements
  Node CursorSpec();
  Node ForUpdate();
  Node OrderBy();
  Node SortItem();
  void Direction(Node item, uint32_t end1, uint32_t end2, uint16_t messageId);
  Node Insert();
  Node ColumnList();
  Node InsertSource();
  Node ValuesList();
  Node InsertValue();
  Node Update();
  Node CorrelationName();
  Node SetList();
  Node Assignment();
  Node WhereClause();
  Node Delete();
  Node DdlStatement();
  Node Create();
  void IndexTarget(Node index);
  Node IndexColumns();
  Node IndexColumn();
  Node TableElements();
  Node ColumnDefinition();
  Node Default();
  Node ColumnConstraints();
  Node Nullability();
  Node Uniqueness();
  Node References();
  Node Check();
  Node Drop();
  Node AlterTable();
  Node AddedColumn();

  // ---- queries
  Node QueryExpr();
  Node QueryTerm();
  Node QuerySpec();
  void QueryClauses(Node spec, Node selectList);
  Node SelectList();
  Node SelectItems();
  Node SelectItem();
  Node FromClause();
  Node FromMember(bool* outerJoinInClause);
  Node TableRef();
  Node JoinCondition();
  Node OuterJoin(Node firstTable);
  Node GroupBy();
  Node Having();

  // ---- conditions and values
  Node SearchCondition();
  Node BooleanTerm();
  Node BooleanFactor();
  Node BooleanPrimary();
  Node Predicate();
  Node NegatablePredicate(Node left);
  void ComparisonOperand(Node comparison);
  Node InList();
  Node Subquery();
  Node ValueExpr();
  Node Term();
  Node Primary();
  Node ColumnRef();
  Node TableName();
  Node Identifier();
  Node Aggregate();
  Node Literal();
  Node UnsignedInteger();
  Node CharLiteral();
  Node EscapeCharacter();

  // ---- escape clauses and types
  Node EscapeClause(EscapeUse use);
  void VendorClause();
  Node EscapeFunction();
  Node ScalarFunction();
  Node TypeOrInterval();
  Node DataType();
  void Length(Node type);

  StatementBlock* s_;
  // Number of Level objects alive across all rules, not the depth of parentheses. In SELECT a FROM
  // t the column is read at depth 4 (QueryExpr, QuerySpec, ValueExpr, Primary). Each pair of
  // parentheses around it adds four more, for SearchCondition, BooleanFactor, ValueExpr and
  // Primary, so (a) reaches 8 and ((a)) reaches 12.
  uint16_t depth_ = 0;
};

// ============================================================================ statements

Node Parser::Statement() {
  Scan();
  // An empty statement is not an error: nothing is posted and ParseStatement returns a null
  // pointer.
  if (Is(TK_NONE)) return kNone;
  // Only a single parenthesis directly before SELECT is accepted at the start. It is read past
  // here to verify the SELECT, and CursorSpec then steps back onto it so that QueryTerm can match
  // it with its closing partner.
  if (Is(TK_LPAREN)) {
    Scan();
    Require(TK_SELECT, MSG_INVALID_STATEMENT);
  }
  Node root = kNone;
  switch (Code()) {
    case TK_SELECT: root = CursorSpec(); break;
    case TK_INSERT: root = Insert(); break;
    case TK_UPDATE: root = Update(); break;
    case TK_DELETE: root = Delete(); break;
    case TK_ALTER: case TK_CREATE: case TK_DROP: root = DdlStatement(); break;
    case TK_GRANT: Fail(MSG_GRANT_NOT_SUPPORTED);
    case TK_REVOKE: Fail(MSG_REVOKE_NOT_SUPPORTED);
    default: Fail(MSG_INVALID_STATEMENT);
  }
  // Each rule simply stops at the first token it cannot use, so anything left over, such as a
  // second comma-separated column after ALTER TABLE t ADD without parentheses, is refused here.
  Require(TK_SEMICOLON, MSG_SYNTAX_ERROR);
  // Set only once the whole statement has been accepted; after an error it keeps the value it had
  // before.
  s_->rootKind = At(root)->kind;
  return root;
}

Node Parser::CursorSpec() {
  // Made before stepping back, while SELECT is current, so the node's type is the SELECT code with
  // or without a leading parenthesis.
  Node select = Make(NK_SELECT);
  // A statement that began with "(": the query expression starts at that parenthesis.
  if (s_->scan.previousToken.code == TK_LPAREN) PushBack();
  Add(select, QueryExpr());
  // The node always gets two children: the query expression, then either NK_FOR_UPDATE or an
  // NK_ORDER_BY that is empty when the clause is missing. The two clauses exclude each other, so
  // after either one the start of the other gets a message of its own rather than the general
  // syntax error.
  if (Is(TK_FOR)) {
    Add(select, ForUpdate());
    if (Is(TK_ORDER)) Fail(MSG_FOR_UPDATE_AND_ORDER_BY);
  } else {
    Add(select, OrderBy());
    if (Is(TK_FOR)) Fail(MSG_FOR_UPDATE_AND_ORDER_BY);
  }
  return select;
}

Node Parser::ForUpdate() {
  Node forUpdate = Make(NK_FOR_UPDATE);
  Scan();
  Require(TK_UPDATE, MSG_UPDATE_EXPECTED);
  Scan();
  if (Is(TK_OF)) {
    do {
      Scan();
      Add(forUpdate, ColumnRef());
    } while (Is(TK_COMMA));
  } else if (Is(TK_SEMICOLON)) {
    Add(forUpdate, Make(NK_FOR_UPDATE_ALL));
  } else {
    Fail(MSG_OF_EXPECTED);
  }
  return forUpdate;
}

Node Parser::OrderBy() {
  Node orderBy = Make(NK_ORDER_BY);
  if (!Is(TK_ORDER)) return orderBy;
  Scan();
  Require(TK_BY, MSG_BY_EXPECTED);
  // The usual list loop of this parser: the first Scan steps over the word or parenthesis that
  // opens the list, each later one over a comma. The list cannot be empty, and a trailing comma is
  // refused by the rule for the next element.
  do {
    Scan();
    Add(orderBy, SortItem());
  } while (Is(TK_COMMA));
  return orderBy;
}

Node Parser::SortItem() {
  Node item = Make(NK_SORT_ITEM);
  // Only a column or an unsigned integer can be a sort key. In ORDER BY a + 1 the column a is
  // taken, and Direction then refuses the plus sign.
  if (Is(TK_IDENTIFIER))
    Add(item, ColumnRef());
  else if (Is(TK_LIT_INTEGER))
    Add(item, UnsignedInteger());
  else
    Fail(MSG_SORT_COLUMN_EXPECTED);
  Direction(item, TK_COMMA, TK_SEMICOLON, MSG_SORT_DIRECTION_EXPECTED);
  return item;
}

// ASC or DESC after a sort or index column; without either the column is ascending and must be
// followed by one of the two ends.
void Parser::Direction(Node item, uint32_t end1, uint32_t end2, uint16_t messageId) {
  // After an explicit ASC or DESC the next token is not tested here; the caller's list loop or end
  // check deals with it. Without one, the default NK_ASC is added and the end token stays current
  // for the caller.
  if (Is(TK_ASC)) {
    Add(item, Make(NK_ASC));
    Scan();
  } else if (Is(TK_DESC)) {
    Add(item, Make(NK_DESC));
    Scan();
  } else if (Is(end1) || Is(end2)) {
    Add(item, Make(NK_ASC));
  } else {
    Fail(messageId);
  }
}

Node Parser::Insert() {
  Node insert = Make(NK_INSERT);
  Scan();
  Require(TK_INTO, MSG_INTO_EXPECTED);
  Scan();
  Add(insert, TableName());
  Add(insert, ColumnList());
  Add(insert, InsertSource());
  return insert;
}

// Serves INSERT, CREATE VIEW and REFERENCES alike, so the kind is NK_INSERT_COLUMNS in all three.
// An empty node means no list was written; an empty pair of parentheses is refused, because
// ColumnRef wants a name.
Node Parser::ColumnList() {
  Node columns = Make(NK_INSERT_COLUMNS);
  if (!Is(TK_LPAREN)) return columns;
  do {
    Scan();
    Add(columns, ColumnRef());
  } while (Is(TK_COMMA));
  Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
  Scan();
  return columns;
}

Node Parser::InsertSource() {
  if (Is(TK_VALUES)) {
    Scan();
    return ValuesList();
  }
  if (Is(TK_SELECT)) {
    // QuerySpec is entered after the SELECT word, so the word is consumed here. Only one query
    // block is read: a UNION behind it is left for the end check of the statement, which refuses
    // it.
    Scan();
    return QuerySpec();
  }
  Fail(MSG_VALUES_OR_SELECT_EXPECTED);
}

Node Parser::ValuesList() {
  Node values = Make(NK_VALUES);
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  do {
    Scan();
    Add(values, InsertValue());
  } while (Is(TK_COMMA));
  Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
  Scan();
  return values;
}

// Insert values are never expressions: NULL, a literal or an escape clause.
Node Parser::InsertValue() {
  if (Is(TK_NULL)) {
    Node null = Make(NK_NULL);
    Scan();
    return null;
  }
  if (Is(TK_LBRACE)) return EscapeClause(EscapeUse::kValue);
  // Literal also takes signed numbers, USER and parameter markers, so these are valid insert
  // values too.
  return Literal();
}

Node Parser::Update() {
  // The node always has four children in this order: table, correlation name, set list and
  // condition. A missing correlation name or WHERE clause leaves an empty node in its place.
  Node update = Make(NK_UPDATE);
  Scan();
  Add(update, TableName());
  Add(update, CorrelationName());
  Add(update, SetList());
  Add(update, WhereClause());
  return update;
}

Node Parser::CorrelationName() {
  Node correlation = Make(NK_CORRELATION_NAME);
  // Any identifier right after the table name is taken as its correlation name; there is no AS in
  // this position. SET, WHERE and the other clause words have token codes of their own and so are
  // not mistaken for one.
  if (Is(TK_IDENTIFIER)) Add(correlation, Identifier());
  return correlation;
}

Node Parser::SetList() {
  Node setList = Make(NK_SET_LIST);
  Require(TK_SET, MSG_SET_EXPECTED);
  do {
    Scan();
    Add(setList, Assignment());
  } while (Is(TK_COMMA));
  return setList;
}

Node Parser::Assignment() {
  Node assignment = Make(NK_ASSIGNMENT);
  Add(assignment, ColumnRef());
  Require(TK_EQ, MSG_EQUALS_EXPECTED);
  Scan();
  Node value = Make(NK_VALUE_EXPR);
  // A NULL is the whole value here. In SET a = NULL + 1 the rule stops at the plus sign, which the
  // end check of the statement then refuses. The NULL still gets the NK_VALUE_EXPR wrapper, so
  // both branches give the assignment the same shape.
  if (Is(TK_NULL)) {
    Add(value, Make(NK_NULL));
    Scan();
  } else {
    Add(value, ValueExpr());
  }
  Add(assignment, value);
  return assignment;
}

// Serves SELECT blocks too, so a query may end in WHERE CURRENT OF; the checker decides.
Node Parser::WhereClause() {
  // An empty NK_WHERE marks the missing clause, so the clause keeps its place among the parent's
  // children.
  if (!Is(TK_WHERE)) return Make(NK_WHERE);
  Scan();
  if (Is(TK_CURRENT)) {
    Scan();
    Require(TK_OF, MSG_OF_EXPECTED);
    // This node takes the place of NK_WHERE in the parent, so code that looks for the condition
    // must test the kind of this child first.
    Node current = Make(NK_WHERE_CURRENT_OF);
    Scan();
    Node cursor = Make(NK_CURSOR_NAME);
    Add(cursor, Identifier());
    Add(current, cursor);
    return current;
  }
  Node where = Make(NK_WHERE);
  Add(where, SearchCondition());
  return where;
}

Node Parser::Delete() {
  Node del = Make(NK_DELETE);
  Scan();
  Require(TK_FROM, MSG_FROM_EXPECTED);
  Scan();
  Add(del, TableName());
  Add(del, CorrelationName());
  Add(del, WhereClause());
  return del;
}

Node Parser::DdlStatement() {
  if (Is(TK_ALTER)) return AlterTable();
  if (Is(TK_CREATE)) return Create();
  return Drop();
}

Node Parser::Create() {
  Scan();
  switch (Code()) {
    case TK_TABLE: {
      Node table = Make(NK_CREATE_TABLE);
      Scan();
      Add(table, Identifier());
      Add(table, TableElements());
      return table;
    }
    case TK_INDEX: {
      Node index = Make(NK_CREATE_INDEX);
      // The first child of NK_CREATE_INDEX says whether the index is unique; NK_DUPLICATE is the
      // counterpart of the NK_UNIQUE added below.
      Add(index, Make(NK_DUPLICATE));
      Scan();
      Add(index, Identifier());
      IndexTarget(index);
      return index;
    }
    case TK_UNIQUE: {
      Node index = Make(NK_CREATE_INDEX);
      Add(index, Make(NK_UNIQUE));
      Scan();
      Require(TK_INDEX, MSG_INDEX_EXPECTED);
      Scan();
      Add(index, Identifier());
      // Without ON the rule ends here and the statement's end check refuses what follows.
      if (Is(TK_ON)) IndexTarget(index);
      return index;
    }
    case TK_VIEW: {
      Node view = Make(NK_CREATE_VIEW);
      Scan();
      Add(view, Identifier());
      Add(view, ColumnList());
      Require(TK_AS, MSG_AS_EXPECTED);
      Scan();
      Require(TK_SELECT, MSG_SELECT_EXPECTED);
      Scan();
      Add(view, QuerySpec());
      // Both words would also fail the statement's end check, but only with the general syntax
      // error; testing here gives the specific message.
      if (Is(TK_ORDER) || Is(TK_UNION)) Fail(MSG_UNION_ORDER_BY_IN_VIEW);
      return view;
    }
    default:
      Fail(MSG_TABLE_INDEX_OR_VIEW_EXPECTED);
  }
}

// ON table (columns) of CREATE INDEX.
void Parser::IndexTarget(Node index) {
  Require(TK_ON, MSG_ON_EXPECTED);
  Scan();
  Node table = Make(NK_TABLE_NAME);
  Add(table, Identifier());
  Add(index, table);
  Add(index, IndexColumns());
}

Node Parser::IndexColumns() {
  Node columns = Make(NK_INDEX_COLUMNS);
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  do {
    Scan();
    Add(columns, IndexColumn());
  } while (Is(TK_COMMA));
  Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
  Scan();
  return columns;
}

Node Parser::IndexColumn() {
  Node column = Make(NK_INDEX_COLUMN);
  Add(column, ColumnRef());
  Direction(column, TK_COMMA, TK_RPAREN, MSG_INDEX_DIRECTION_EXPECTED);
  return column;
}

Node Parser::TableElements() {
  Node elements = Make(NK_TABLE_ELEMENTS);
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  do {
    Scan();
    Add(elements, ColumnDefinition());
  } while (Is(TK_COMMA));
  Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
  Scan();
  return elements;
}

Node Parser::ColumnDefinition() {
  switch (Code()) {
    // These words can only start a table constraint when they stand where a column name is
    // expected, so they get their own message instead of a missing name.
    case TK_UNIQUE: case TK_PRIMARY: case TK_CHECK: case TK_FOREIGN:
      Fail(MSG_TABLE_CONSTRAINT_NOT_SUPPORTED);
    default:
      break;
  }
  Node definition = Make(NK_COLUMN_DEFINITION);
  CheckColumnNameLength();
  Add(definition, Identifier());
  Add(definition, DataType());
  // DEFAULT is read before the constraints and nowhere else. In a INTEGER NOT NULL DEFAULT 0,
  // ColumnConstraints takes NOT NULL, finds DEFAULT still current and refuses it.
  Add(definition, Default());
  Add(definition, ColumnConstraints());
  return definition;
}

Node Parser::Default() {
  Node value = Make(NK_DEFAULT);
  if (Is(TK_DEFAULT)) {
    Scan();
    Add(value, Literal());
  }
  return value;
}

// The constraints come in a fixed order, each optional; the definition ends after them.
Node Parser::ColumnConstraints() {
  Node constraints = Make(NK_COLUMN_CONSTRAINTS);
  Add(constraints, Nullability());
  Add(constraints, Uniqueness());
  Add(constraints, References());
  Add(constraints, Check());
  // The four rules above skip whatever they do not recognise, so a repeated constraint or one out
  // of order surfaces here. With UNIQUE NOT NULL, Nullability sees UNIQUE and adds its default,
  // Uniqueness takes the word, and the NOT left behind fails this test.
  if (!Is(TK_COMMA) && !Is(TK_RPAREN)) Fail(MSG_CHECK_OR_DEFAULT_EXPECTED);
  return constraints;
}

Node Parser::Nullability() {
  if (Is(TK_NOT)) {
    Scan();
    Require(TK_NULL, MSG_NULL_EXPECTED);
    Node notNull = Make(NK_NOT_NULL);
    Scan();
    return notNull;
  }
  if (Is(TK_NULL)) {
    Node null = Make(NK_NULL);
    Scan();
    return null;
  }
  // Kept apart from NK_NULL, so later stages can tell a column declared NULL from one that says
  // nothing.
  return Make(NK_NULL_UNSPECIFIED);
}

Node Parser::Uniqueness() {
  if (Is(TK_UNIQUE)) {
    Node unique = Make(NK_UNIQUE);
    Scan();
    return unique;
  }
  if (Is(TK_PRIMARY)) {
    Scan();
    Require(TK_KEY, MSG_KEY_EXPECTED);
    Node key = Make(NK_PRIMARY_KEY);
    Scan();
    return key;
  }
  // Marks a column that is neither UNIQUE nor PRIMARY KEY. Only one of the two can be given, since
  // the rule returns after the first match.
  return Make(NK_DUPLICATE);
}

Node Parser::References() {
  Node references = Make(NK_REFERENCES);
  if (Is(TK_REFERENCES)) {
    Scan();
    Add(references, TableName());
    Add(references, ColumnList());
  }
  return references;
}

Node Parser::Check() {
  Node check = Make(NK_CHECK);
  if (Is(TK_CHECK)) {
    Scan();
    Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
    Scan();
    Add(check, SearchCondition());
    Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
    Scan();
  }
  return check;
}

Node Parser::Drop() {
  Node drop = Make(NK_DROP);
  Scan();
  NodeKind object;
  switch (Code()) {
    case TK_INDEX: object = NK_INDEX; break;
    case TK_SYNONYM: object = NK_SYNONYM; break;
    case TK_TABLE: object = NK_TABLE; break;
    case TK_VIEW: object = NK_VIEW; break;
    default: Fail(MSG_TABLE_INDEX_OR_VIEW_EXPECTED);
  }
  Add(drop, Make(object));
  Scan();
  Add(drop, Identifier());
  // Unlike most optional parts, a missing CASCADE or RESTRICT leaves no node behind: the DROP node
  // then has two children instead of three.
  if (Is(TK_CASCADE)) {
    Add(drop, Make(NK_CASCADE));
    Scan();
  } else if (Is(TK_RESTRICT)) {
    Add(drop, Make(NK_RESTRICT));
    Scan();
  } else if (!Is(TK_SEMICOLON)) {
    Fail(MSG_INVALID_STATEMENT);
  }
  return drop;
}

Node Parser::AlterTable() {
  Node alter = Make(NK_ALTER_TABLE);
  Scan();
  Require(TK_TABLE, MSG_TABLE_EXPECTED);
  Scan();
  Add(alter, TableName());
  Require(TK_ADD, MSG_ADD_EXPECTED);
  Node add = Make(NK_ADD);
  // The parent can be linked before its columns are read because add is an offset, which stays
  // valid when the arena grows.
  Add(alter, add);
  Scan();
  if (Is(TK_LPAREN)) {
    do {
      Scan();
      Add(add, AddedColumn());
    } while (Is(TK_COMMA));
    Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
    Scan();
  } else {
    // Without parentheses exactly one column can be added.
    Add(add, AddedColumn());
  }
  return alter;
}

// Every added column's name is held to the column-name limit, as in CREATE TABLE.
Node Parser::AddedColumn() {
  Node column = Make(NK_ADDED_COLUMN);
  CheckColumnNameLength();
  Add(column, Identifier());
  // No DEFAULT or constraint is read for an added column, so either one is refused by the
  // parenthesis check of AlterTable or by the end check of the statement.
  Add(column, DataType());
  return column;
}

// ============================================================================ queries

Node Parser::QueryExpr() {
  Level level(this);
  Node expression = QueryTerm();
  // Unions group to the left. A UNION B UNION ALL C becomes an NK_UNION over NK_ALL, whose
  // operands are the finished union of A and B, and C. The quantifier node, not NK_UNION, holds
  // the two operands.
  while (Is(TK_UNION)) {
    Node unionNode = Make(NK_UNION);
    Scan();
    Node quantifier;
    if (Is(TK_ALL)) {
      quantifier = Make(NK_ALL);
      Scan();
    } else {
      // A bare UNION means DISTINCT, so the written word adds nothing and is only skipped. In a
      // select list the default is the opposite, all rows.
      quantifier = Make(NK_DISTINCT);
      if (Is(TK_DISTINCT)) Scan();
    }
    Add(quantifier, expression);
    Add(quantifier, QueryTerm());
    Add(unionNode, quantifier);
    expression = unionNode;
  }
  return expression;
}

// A query term must be a parenthesised query expression or begin with SELECT.
Node Parser::QueryTerm() {
  if (Is(TK_LPAREN)) {
    Scan();
    // The parentheses leave no node of their own; they only decide how the terms are grouped.
    Node expression = QueryExpr();
    Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
    Scan();
    return expression;
  }
  Require(TK_SELECT, MSG_SELECT_EXPECTED);
  Scan();
  return QuerySpec();
}

Node Parser::QuerySpec() {
  Level level(this);
  Node spec = Make(NK_QUERY_SPEC);
  // The select list is parsed while the argument is evaluated, before QueryClauses reads FROM. The
  // tokens are thus consumed in source order, although the tree stores the FROM clause first.
  QueryClauses(spec, SelectList());
  return spec;
}

// FROM, WHERE, GROUP BY and HAVING after a select list; the select list is linked after FROM.
void Parser::QueryClauses(Node spec, Node selectList) {
  Add(spec, FromClause());
  Add(spec, selectList);
  Add(spec, WhereClause());
  Add(spec, GroupBy());
  Add(spec, Having());
}

Node Parser::SelectList() {
  Node list = Make(NK_SELECT_LIST);
  Node quantifier;
  if (Is(TK_DISTINCT)) {
    quantifier = Make(NK_DISTINCT);
    Scan();
  } else {
    quantifier = Make(NK_ALL_ROWS);
    if (Is(TK_ALL)) Scan();
  }
  // The shape is list, then quantifier, then items. Subquery builds the same three layers by hand,
  // so a change here must be repeated there.
  Add(quantifier, SelectItems());
  Add(list, quantifier);
  return list;
}

Node Parser::SelectItems() {
  Node items = Make(NK_SELECT_ITEMS);
  Add(items, SelectItem());
  while (Is(TK_COMMA)) {
    Scan();
    Add(items, SelectItem());
  }
  return items;
}

Node Parser::SelectItem() {
  if (Is(TK_STAR)) {
    Node star = Make(NK_STAR);
    Scan();
    return star;
  }
  if (Is(TK_IDENTIFIER)) {
    // name.* needs a look at the token after the name.
    Scan();
    bool allColumns = Is(TK_DOT_STAR);
    // Steps back whether or not ".*" was found, so both paths below start at the name. On the ".*"
    // path TableName consumes the name and the Scan after it the single TK_DOT_STAR token.
    PushBack();
    if (allColumns) {
      Node all = Make(NK_SELECT_ALL_COLUMNS);
      Add(all, TableName());
      Scan();
      return all;
    }
  }
  Node item = Make(NK_SELECT_ITEM);
  Add(item, WrappedValue());
  // AS may be left out, because an identifier cannot continue a finished value expression. If AS
  // is written, Identifier insists on a name after it.
  if (Is(TK_AS) || Is(TK_IDENTIFIER)) {
    Node alias = Make(NK_AS);
    if (Is(TK_AS)) Scan();
    Add(alias, Identifier());
    Add(item, alias);
  }
  return item;
}

Node Parser::FromClause() {
  Require(TK_FROM, MSG_FROM_EXPECTED);
  Node from = Make(NK_FROM);
  Scan();
  // Local to this clause, so each UNION member and each subquery starts afresh, while
  // outerJoinSeen in the statement block covers the whole statement.
  bool outerJoinInClause = false;
  for (;;) {
    Add(from, FromMember(&outerJoinInClause));
    // The outer loop runs once per comma-separated member, the inner one takes the INNER JOINs
    // after it, and break leaves only the inner loop. The children form a flat list: FROM a INNER
    // JOIN b ON x, c gives table a, table b, the join condition, then table c.
    for (;;) {
      if (Is(TK_COMMA)) {
        Scan();
        break;
      }
      if (!Is(TK_INNER)) return from;
      Scan();
      Require(TK_JOIN, MSG_JOIN_EXPECTED);
      Scan();
      Add(from, TableRef());
      Add(from, JoinCondition());
    }
  }
}

// A table reference, an outer join after one, or an outer-join escape clause. A SELECT block
// holds at most one outer join, since a query block keeps one ON condition: a
// second one in the same FROM clause is refused in either form, while UNION members and
// subqueries may have one each. The escape form keeps the older, stricter rule on top: it is
// refused once the statement has any outer join, wherever that stands (its own ON condition
// included, since the mark is set before the join is read).
Node Parser::FromMember(bool* outerJoinInClause) {
  if (Is(TK_LBRACE) || Is(TK_VENDOR_OPEN)) {
    // The order of the two forms matters. An escape join in the first UNION member and a plain
    // LEFT OUTER JOIN in the second are accepted; the other way round is refused here. The parser
    // sets outerJoinSeen but never clears it, so it must be zero when parsing starts.
    if (s_->outerJoinSeen) Fail(MSG_ONE_OUTER_JOIN_ONLY);
    s_->outerJoinSeen = 1;
    *outerJoinInClause = true;
    return EscapeClause(EscapeUse::kTableReference);
  }
  Node table = TableRef();
  // RIGHT and FULL are let through to OuterJoin only so that it can refuse them with the message
  // for unsupported outer joins.
  if (Is(TK_LEFT) || Is(TK_RIGHT) || Is(TK_FULL)) {
    if (*outerJoinInClause) Fail(MSG_ONE_OUTER_JOIN_ONLY);
    s_->outerJoinSeen = 1;
    *outerJoinInClause = true;
    return OuterJoin(table);
  }
  return table;
}

Node Parser::TableRef() {
  // Tested here although Identifier would test it again, because a missing table gets a more
  // precise message than a missing name.
  Require(TK_IDENTIFIER, MSG_TABLE_REFERENCE_EXPECTED);
  Node ref = Make(NK_TABLE_REF);
  Add(ref, TableName());
  Add(ref, CorrelationName());
  return ref;
}

Node Parser::JoinCondition() {
  Require(TK_ON, MSG_ON_EXPECTED);
  Scan();
  Node condition = Make(NK_JOIN_CONDITION);
  Add(condition, SearchCondition());
  return condition;
}

// A chain of LEFT OUTER JOINs under one ON condition.
Node Parser::OuterJoin(Node firstTable) {
  Node join = Make(NK_OUTER_JOIN);
  Node tables = Make(NK_OUTER_JOIN_TABLES);
  Add(join, tables);
  // A plain join has already read its first table in FromMember and passes it in; for the escape
  // form the argument is kNone and the table is read here.
  Add(tables, firstTable != kNone ? firstTable : TableRef());
  Require(TK_LEFT, MSG_OUTER_JOIN_NOT_SUPPORTED);
  // The word OUTER is mandatory, so LEFT JOIN alone is refused. The tables of the chain become
  // siblings: a LEFT OUTER JOIN b LEFT OUTER JOIN c ON x puts three table references under one
  // node and x under NK_ON.
  do {
    Scan();
    Require(TK_OUTER, MSG_OUTER_EXPECTED);
    Scan();
    Require(TK_JOIN, MSG_JOIN_EXPECTED);
    Scan();
    Add(tables, TableRef());
  } while (Is(TK_LEFT));
  Require(TK_ON, MSG_ON_EXPECTED);
  Node on = Make(NK_ON);
  Add(join, on);
  Scan();
  Add(on, SearchCondition());
  return join;
}

Node Parser::GroupBy() {
  Node groupBy = Make(NK_GROUP_BY);
  if (!Is(TK_GROUP)) return groupBy;
  Scan();
  Require(TK_BY, MSG_BY_EXPECTED);
  do {
    Scan();
    Add(groupBy, ColumnRef());
  } while (Is(TK_COMMA));
  return groupBy;
}

Node Parser::Having() {
  Node having = Make(NK_HAVING);
  if (Is(TK_HAVING)) {
    Scan();
    Add(having, SearchCondition());
  }
  return having;
}

// ============================================================================ conditions

Node Parser::SearchCondition() {
  Level level(this);
  Node left = BooleanTerm();
  // Terms joined by OR group to the left, and BooleanTerm has already gathered the ANDs, so a OR b
  // AND c becomes OR(a, AND(b, c)). The operator node is made before the Scan so that its type is
  // the operator's own code.
  while (Is(TK_OR)) {
    Node orNode = Make(NK_OR);
    Scan();
    Node right = BooleanTerm();
    Add(orNode, left);
    Add(orNode, right);
    left = orNode;
  }
  return left;
}

Node Parser::BooleanTerm() {
  Node left = BooleanFactor();
  while (Is(TK_AND)) {
    Node andNode = Make(NK_AND);
    Scan();
    Node right = BooleanFactor();
    Add(andNode, left);
    Add(andNode, right);
    left = andNode;
  }
  return left;
}

Node Parser::BooleanFactor() {
  Level level(this);
  // NOT covers the whole predicate that follows: NOT a = b negates the comparison. Each repeated
  // NOT calls this rule again and costs one level, so a long chain of them runs into the depth
  // limit.
  if (Is(TK_NOT)) {
    Node notNode = Make(NK_NOT);
    Scan();
    Add(notNode, BooleanFactor());
    return notNode;
  }
  return BooleanPrimary();
}

Node Parser::BooleanPrimary() {
  // A parenthesised condition has no case of its own here. It goes through Predicate down to
  // Primary, which reads a full search condition between the parentheses; Predicate then returns
  // that node unchanged when no operator follows.
  if (!Is(TK_EXISTS)) return Predicate();
  Node exists = Make(NK_EXISTS);
  Scan();
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  Scan();
  Require(TK_SELECT, MSG_SELECT_EXPECTED);
  Scan();
  // EXISTS uses the full QuerySpec, so "*" and several select items are allowed, unlike in the
  // subqueries of a comparison or IN.
  Add(exists, QuerySpec());
  Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
  Scan();
  return exists;
}

// Without an operator after it, the value expression itself is the result, unwrapped: a search
// condition may be a bare value, and a parenthesised value passes through unchanged.
Node Parser::Predicate() {
  Node left = ValueExpr();
  NodeKind comparison = ComparisonKind(Code());
  if (comparison != NK_NO_KIND) {
    Node node = Make(comparison);
    // The left value was read before it was known to belong to a predicate, so its wrapper is put
    // around it afterwards.
    Add(node, MakeOver(NK_VALUE_EXPR, left));
    Scan();
    ComparisonOperand(node);
    return node;
  }
  switch (Code()) {
    case TK_BETWEEN: case TK_IN: case TK_LIKE:
      return NegatablePredicate(left);
    case TK_IS: {
      Node isNull = Make(NK_IS_NULL);
      Add(isNull, MakeOver(NK_VALUE_EXPR, left));
      Scan();
      if (Is(TK_NOT)) {
        Scan();
        Require(TK_NULL, MSG_NULL_EXPECTED);
        // IS NOT NULL is stored as NK_IS_NULL with NK_NOT_NULL as second child. No NK_NOT node is
        // involved, so the second child alone decides the sense of the test.
        Add(isNull, Make(NK_NOT_NULL));
      } else if (Is(TK_NULL)) {
        Add(isNull, Make(NK_NULL));
      } else {
        Fail(MSG_IS_EXPECTED);
      }
      Scan();
      return isNull;
    }
    case TK_NOT: {
      Node notNode = Make(NK_NOT);
      Scan();
      if (!Is(TK_BETWEEN) && !Is(TK_IN) && !Is(TK_LIKE)) Fail(MSG_BETWEEN_LIKE_OR_IN_EXPECTED);
      // a NOT IN (1, 2) gets the same shape as NOT a IN (1, 2), an NK_NOT over the plain
      // predicate, so later stages need only one case.
      Add(notNode, NegatablePredicate(left));
      return notNode;
    }
    default:
      return left;
  }
}

// BETWEEN, IN or LIKE (current) after the tested value.
Node Parser::NegatablePredicate(Node left) {
  if (Is(TK_BETWEEN)) {
    Node between = Make(NK_BETWEEN);
    Add(between, MakeOver(NK_VALUE_EXPR, left));
    Scan();
    // The bounds are value expressions, which stop at AND. In a BETWEEN 1 AND 2 AND b = 3 the
    // first AND separates the bounds, and the second is left for BooleanTerm.
    Add(between, WrappedValue());
    Require(TK_AND, MSG_AND_EXPECTED);
    Scan();
    Add(between, WrappedValue());
    return between;
  }
  if (Is(TK_IN)) {
    Node in = Make(NK_IN);
    Add(in, MakeOver(NK_VALUE_EXPR, left));
    Scan();
    if (Is(TK_LPAREN)) {
      Add(in, InList());
    } else {
      // IN with an unparenthesised operand is an equality.
      Add(in, WrappedValue());
      // The node already has the two wrapped operands that Predicate gives an equality, so
      // changing the kind is enough; its type stays that of IN. The address is looked up again
      // because reading the operand may have moved the arena.
      At(in)->kind = NK_EQ;
    }
    return in;
  }
  Node like = Make(NK_LIKE);
  Add(like, MakeOver(NK_VALUE_EXPR, left));
  Scan();
  Add(like, WrappedValue());
  // Always added, and empty without an ESCAPE clause, so NK_LIKE has three children in either
  // case.
  Node escape = Make(NK_ESCAPE);
  if (Is(TK_ESCAPE)) {
    Scan();
    Add(escape, EscapeCharacter());
  }
  Add(like, escape);
  return like;
}

// The right side of a comparison: a value, a subquery, or a quantifier (ALL, ANY, SOME) over a
// parenthesised subquery or value.
void Parser::ComparisonOperand(Node comparison) {
  Node target = comparison;
  if (Is(TK_ALL) || Is(TK_ANY) || Is(TK_SOME)) {
    // SOME has no kind of its own and is stored as NK_ANY.
    target = Make(Is(TK_ALL) ? NK_ALL : NK_ANY);
    Add(comparison, target);
    Scan();
    Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  }
  if (Is(TK_LPAREN)) {
    Scan();
    if (Is(TK_SELECT)) {
      Add(target, Subquery());
      Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
      Scan();
      return;
    }
    // The parenthesis belongs to a value and must be read again as its beginning. In a = (b + 1) *
    // 2 it closes before the multiplication, so this rule cannot consume it itself.
    PushBack();
  }
  Add(target, WrappedValue());
}

Node Parser::InList() {
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  Scan();
  if (Is(TK_SELECT)) {
    Node subquery = Subquery();
    Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
    Scan();
    return subquery;
  }
  Node list = Make(NK_IN_LIST);
  // Elements are literals in the wide sense of Literal, including signed numbers, NULL and
  // parameter markers; columns and expressions are refused.
  Add(list, Literal());
  while (Is(TK_COMMA)) {
    Scan();
    Add(list, Literal());
  }
  Require(TK_RPAREN, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
  Scan();
  return list;
}

// A subquery of a comparison or IN (current SELECT): its select list is one value, without
// "*", alias or second item.
Node Parser::Subquery() {
  Level level(this);
  Node spec = Make(NK_QUERY_SPEC);
  // SELECT is consumed here, whereas QuerySpec expects its caller to have done so. The spec node
  // is made before this step and takes its type from SELECT.
  Scan();
  Node list = Make(NK_SELECT_LIST);
  Node quantifier;
  if (Is(TK_DISTINCT)) {
    quantifier = Make(NK_DISTINCT);
    Scan();
  } else {
    quantifier = Make(NK_ALL_ROWS);
    if (Is(TK_ALL)) Scan();
  }
  Node items = Make(NK_SELECT_ITEMS);
  Node item = Make(NK_SELECT_ITEM);
  // The restrictions need no tests of their own: "*" fails in Primary as a missing expression, and
  // an alias or a comma fails in FromClause, which insists on FROM.
  Add(item, WrappedValue());
  Add(items, item);
  Add(quantifier, items);
  Add(list, quantifier);
  QueryClauses(spec, list);
  return spec;
}

// ============================================================================ values

Node Parser::ValueExpr() {
  Level level(this);
  Node left = Term();
  // Operators of equal rank group to the left, so 10 - 4 - 3 becomes (10 - 4) - 3, which is 3 and
  // not 9. Term has already bound "*" and "/" more tightly.
  while (Is(TK_PLUS) || Is(TK_MINUS)) {
    Node op = Make(Is(TK_PLUS) ? NK_PLUS : NK_MINUS);
    Scan();
    Node right = Term();
    Add(op, left);
    Add(op, right);
    left = op;
  }
  return left;
}

Node Parser::Term() {
  Node left = Primary();
  while (Is(TK_STAR) || Is(TK_SLASH)) {
    Node op = Make(Is(TK_STAR) ? NK_MULTIPLY : NK_DIVIDE);
    Scan();
    Node right = Primary();
    Add(op, left);
    Add(op, right);
    left = op;
  }
  return left;
}

// Scalar functions stand only in escape clauses: a function word here is no value.
Node Parser::Primary() {
  Level level(this);
  switch (Code()) {
    case TK_LPAREN: {
      Scan();
      // Reads a search condition, not just a value, since the rules above rely on this case for
      // every parenthesised condition. The parser therefore also lets a comparison stand inside
      // arithmetic, as in (a = 1) + 2.
      Node inner = SearchCondition();
      Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
      Scan();
      return inner;
    }
    case TK_MINUS: case TK_PLUS: {
      Node sign = Make(Is(TK_MINUS) ? NK_UNARY_MINUS : NK_UNARY_PLUS);
      Scan();
      // The sign applies to one primary only, so -a * b is read as (-a) * b.
      Add(sign, Primary());
      return sign;
    }
    case TK_USER: {
      Node user = Make(NK_USER);
      Scan();
      return user;
    }
    case TK_COUNT: case TK_SUM: case TK_AVG: case TK_MAX: case TK_MIN:
      return Aggregate();
    case TK_IDENTIFIER:
      return ColumnRef();
    case TK_NULL: case TK_QUESTION: case TK_DATE: case TK_TIME: case TK_TIMESTAMP:
    case TK_LIT_INTEGER: case TK_LIT_FLOAT: case TK_LIT_REAL: case TK_LIT_CHAR: case TK_LIT_DATE:
      return Literal();
    case TK_LBRACE: case TK_VENDOR_OPEN:
      return EscapeClause(EscapeUse::kValue);
    default:
      Fail(MSG_EXPRESSION_EXPECTED);
  }
}

Node Parser::ColumnRef() {
  // Saved before Identifier moves on. Only the next token shows whether this name is a table, to
  // which the limit does not apply here, or the column itself.
  uint16_t nameLength = Is(TK_IDENTIFIER) ? Current().length : 0;
  Node first = Identifier();
  if (Is(TK_DOT)) {
    Scan();
    Node ref = Make(NK_COLUMN_REF);
    Node table = MakeOver(NK_TABLE_NAME, first);
    Add(ref, table);
    // Made while the column's own name is current, so its type is already right and need not be
    // copied as in the unqualified case below.
    Node column = Make(NK_COLUMN_NAME);
    CheckColumnNameLength();
    Add(column, Identifier());
    Add(ref, column);
    return ref;
  }
  if (nameLength > kMaxColumnNameLength) Fail(MSG_NAME_TOO_LONG);
  Node column = Make(NK_COLUMN_NAME);
  // By now the token after the name is current, and Make has given the column node that token's
  // type. The type is copied from the identifier node, which was made while the name was current.
  uint16_t identifierType = At(first)->type;
  At(column)->type = identifierType;
  Add(column, first);
  return column;
}

Node Parser::TableName() {
  Node table = Make(NK_TABLE_NAME);
  Add(table, Identifier());
  return table;
}

Node Parser::Identifier() {
  Require(TK_IDENTIFIER, MSG_NAME_EXPECTED);
  Node name = Make(NK_IDENTIFIER);
  // As in MakeLeaf, firstChild holds the text id of the name and not a child node.
  At(name)->firstChild = Current().value;
  Scan();
  return name;
}

// "*" is taken in every aggregate; the checker allows it in COUNT only.
Node Parser::Aggregate() {
  Level level(this);
  Node aggregate = Make(AggregateKind(Code()));
  Scan();
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  Scan();
  if (Is(TK_STAR)) {
    Add(aggregate, Make(NK_STAR));
    Scan();
  } else if (Is(TK_DISTINCT)) {
    Node distinct = Make(NK_DISTINCT);
    Scan();
    // DISTINCT takes a plain column only, while the branch below takes any value expression, with
    // or without ALL.
    Add(distinct, ColumnRef());
    Add(aggregate, distinct);
  } else {
    Node all = Make(NK_ALL_ROWS);
    if (Is(TK_ALL)) Scan();
    Add(all, WrappedValue());
    Add(aggregate, all);
  }
  Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
  Scan();
  return aggregate;
}

Node Parser::Literal() {
  Level level(this);
  uint32_t forced = Is(TK_DATE) ? TK_LIT_DATE
                    : Is(TK_TIME) ? TK_LIT_TIME
                    : Is(TK_TIMESTAMP) ? TK_LIT_TIMESTAMP : TK_NONE;
  if (forced != TK_NONE) {
    // The token after DATE, TIME or TIMESTAMP becomes the literal whatever its class (the
    // checker validates the text), but it must have a text: a keyword's value is no text id.
    Scan();
    if (!TokenCarriesText(Code())) Fail(MSG_INVALID_CONSTANT);
    // Recoded before the switch, so that the matching case is chosen and the leaf's type records
    // the literal class instead of the class that was scanned.
    SetCode(forced);
  }
  switch (Code()) {
    case TK_LIT_FLOAT: case TK_LIT_REAL: {
      Node number = MakeLeaf(NK_FLOAT_LITERAL, Current().length);
      Scan();
      return number;
    }
    case TK_LIT_INTEGER:
      return UnsignedInteger();
    case TK_PLUS: case TK_MINUS: {
      Node sign = Make(Is(TK_MINUS) ? NK_UNARY_MINUS : NK_UNARY_PLUS);
      Scan();
      // The sign is a node above the literal and never part of its text. Each further sign calls
      // this rule again and counts as one more level.
      Add(sign, Literal());
      return sign;
    }
    case TK_NULL: case TK_USER: case TK_QUESTION: {
      Node leaf = Make(Is(TK_NULL) ? NK_NULL : Is(TK_USER) ? NK_USER : NK_PARAMETER);
      Scan();
      return leaf;
    }
    case TK_LIT_CHAR:
      return CharLiteral();
    case TK_LIT_DATE: case TK_LIT_TIME: case TK_LIT_TIMESTAMP: {
      // The length is fixed for each kind rather than taken from the token, so it says nothing
      // about how long the written text really is.
      Node literal = Is(TK_LIT_DATE)   ? MakeLeaf(NK_DATE_LITERAL, 10)
                     : Is(TK_LIT_TIME) ? MakeLeaf(NK_TIME_LITERAL, 8)
                                       : MakeLeaf(NK_TIMESTAMP_LITERAL, 19);
      Scan();
      return literal;
    }
    default:
      Fail(MSG_INVALID_CONSTANT);
  }
}

Node Parser::UnsignedInteger() {
  Require(TK_LIT_INTEGER, MSG_INTEGER_EXPECTED);
  Node number = MakeLeaf(NK_INTEGER_LITERAL, Current().length);
  // The limit is on the length of the token, not on its numeric value; a literal exactly
  // kMaxIntegerDigits long still passes.
  if (Current().length > kMaxIntegerDigits) Fail(MSG_NUMERIC_OUT_OF_RANGE);
  Scan();
  return number;
}

Node Parser::CharLiteral() {
  Require(TK_LIT_CHAR, MSG_STRING_EXPECTED);
  Node text = MakeLeaf(NK_CHAR_LITERAL, Current().length);
  // The limit comes from the connection's settings, so the same statement can parse on one
  // connection and fail on another.
  if (Current().length > s_->connection->settings.maxVarcharLen) Fail(MSG_INVALID_CHARACTER_LENGTH);
  Scan();
  return text;
}

// The ESCAPE character of LIKE: one character at most.
Node Parser::EscapeCharacter() {
  Require(TK_LIT_CHAR, MSG_STRING_EXPECTED);
  Node text = MakeLeaf(NK_CHAR_LITERAL, Current().length);
  // An empty literal passes this test; only two or more characters are refused.
  if (Current().length > 1) Fail(MSG_INVALID_CHARACTER_LENGTH);
  Scan();
  return text;
}

// ============================================================================ escape clauses

// {keyword ...} or --(*vendor(Microsoft),product(ODBC) keyword ...*)--. The keywords are lower
// case only: d, t and ts literals, fn functions, oj outer joins (the only form a FROM member
// may have).
Node Parser::EscapeClause(EscapeUse use) {
  Level level(this);
  bool vendor = Is(TK_VENDOR_OPEN);
  // Leaves the last token it looked at current, just as the brace is current in the short form, so
  // the Scan below reaches the keyword in both cases.
  if (vendor) VendorClause();
  Scan();
  if (!Is(TK_IDENTIFIER)) Fail(MSG_INVALID_CONSTANT);
  // Each branch finishes with this pointer before it scans on, so nothing depends on the text
  // staying in place afterwards.
  const char* keyword = Text();
  Node result;
  if (std::strcmp(keyword, "oj") == 0) {
    Scan();
    result = OuterJoin(kNone);
  } else if (use == EscapeUse::kTableReference) {
    Fail(MSG_TABLE_REFERENCE_EXPECTED);
  } else if (std::strcmp(keyword, "d") == 0 || std::strcmp(keyword, "t") == 0 ||
             std::strcmp(keyword, "ts") == 0) {
    // Turns the keyword into the word Literal expects, so {d '...'} is read exactly like DATE
    // '...'. The second character separates ts from t, whose second character is the terminating
    // zero.
    SetCode(keyword[0] == 'd' ? TK_DATE : keyword[1] == 's' ? TK_TIMESTAMP : TK_TIME);
    result = Literal();
  } else if (std::strcmp(keyword, "fn") == 0) {
    Scan();
    result = EscapeFunction();
  } else {
    Fail(MSG_INVALID_CONSTANT);
  }
  // The clause must close in the form in which it was opened; a brace does not end a vendor
  // clause.
  Require(vendor ? TK_VENDOR_CLOSE : TK_RBRACE, MSG_INVALID_CONSTANT);
  Scan();
  return result;
}

// The vendor part, token by token. The first token that does not fit ends the check without an
// error (the keyword is then read after it), except a missing comma after the vendor's name.
void Parser::VendorClause() {
  struct Step {
    uint32_t code;
    const char* word;  // for names: the text, without regard to case
  };
  static const Step kSteps[] = {
      {TK_IDENTIFIER, "vendor"}, {TK_LPAREN, nullptr}, {TK_IDENTIFIER, "microsoft"},
      {TK_RPAREN, nullptr},      {TK_COMMA, nullptr},  {TK_IDENTIFIER, "product"},
      {TK_LPAREN, nullptr},      {TK_IDENTIFIER, "odbc"}, {TK_RPAREN, nullptr},
  };
  for (const Step& step : kSteps) {
    Scan();
    // The words of the vendor part are compared without regard to case, unlike the escape
    // keywords, which strcmp matches exactly.
    bool fits = Is(step.code) && (!step.word || EqualsIgnoringAsciiCase(Text(), step.word));
    if (fits) continue;
    if (step.code == TK_COMMA) Fail(MSG_INCORRECT_SYNTAX_NEAR);
    return;
  }
}

Node Parser::EscapeFunction() {
  if (Is(TK_INSERT)) return ScalarFunction();  // which refuses it
  if (Is(TK_USER) || Is(TK_CHAR)) {
    // USER and CHAR are functions only when called.
    Scan();
    if (!Is(TK_LPAREN)) Fail(MSG_EXPRESSION_EXPECTED);
    PushBack();
    // TK_CHAR is the data type word. After stepping back it is current again and is recoded, so
    // that the function lookup, which goes by code, finds the function; USER keeps its code.
    if (Is(TK_CHAR)) SetCode(TK_CHAR_FCT);
    return ScalarFunction();
  }
  // Relies on the codes from TK_CONCAT to TK_IFNULL being contiguous and holding the function
  // words; a new function token has to be placed within that range.
  if (Code() >= TK_CONCAT && Code() <= TK_IFNULL) return ScalarFunction();
  Fail(MSG_FUNCTION_NOT_SUPPORTED);
}

// The checker, not the parser, counts the arguments.
Node Parser::ScalarFunction() {
  Level level(this);
  NodeKind kind = FunctionKindFromToken(Code());
  if (kind == NK_NO_KIND) Fail(MSG_FUNCTION_NOT_SUPPORTED);
  // Kept because the Scans below replace the current token, and the name still decides how the
  // arguments are read.
  uint32_t name = Code();
  Node call = Make(NK_FN_CALL);
  Node function = Make(kind);
  // The arguments hang under the function node and not under NK_FN_CALL, which has this single
  // child.
  Add(call, function);
  Scan();
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  Scan();
  // An empty argument list is accepted for every function, including the three that get special
  // treatment below.
  if (Is(TK_RPAREN)) {
    Scan();
    return call;
  }
  if (name == TK_TIMESTAMPADD || name == TK_TIMESTAMPDIFF) {
    // TypeOrInterval would accept a CONVERT type as well, so an interval word is demanded before
    // it is called.
    if (TypeOrIntervalKind(Code()) != NK_INTERVAL_KEYWORD) Fail(MSG_INTERVAL_EXPECTED);
    Add(function, TypeOrInterval());
  } else {
    Add(function, WrappedValue());
  }
  // CONVERT takes exactly a value and a type: the type is no value expression, and a third
  // argument fails the parenthesis check.
  if (name == TK_CONVERT) {
    Require(TK_COMMA, MSG_COMMA_OR_RIGHT_PAREN_EXPECTED);
    Scan();
    Add(function, TypeOrInterval());
  } else {
    while (Is(TK_COMMA)) {
      Scan();
      Add(function, WrappedValue());
    }
  }
  Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
  Scan();
  return call;
}

// A CONVERT type or an interval word; the interval node keeps the word's code as its type.
Node Parser::TypeOrInterval() {
  NodeKind kind = TypeOrIntervalKind(Code());
  if (kind == NK_NO_KIND) Fail(MSG_DATA_TYPE_EXPECTED);
  // Must come before the Scan: all interval words share one kind, and the type taken from the
  // current token is all that tells them apart.
  Node node = Make(kind);
  Scan();
  return node;
}

// ============================================================================ data types

Node Parser::DataType() {
  Node type = kNone;
  switch (Code()) {
    case TK_INTEGER: type = Make(NK_TYPE_INTEGER); Scan(); break;
    case TK_SMALLINT: type = Make(NK_TYPE_SMALLINT); Scan(); break;
    case TK_DECIMAL: case TK_NUMERIC:
      type = Make(Is(TK_DECIMAL) ? NK_TYPE_DECIMAL : NK_TYPE_NUMERIC);
      Scan();
      // Precision and scale are optional children: DECIMAL(10, 2) gets two, DECIMAL(10) one, and
      // plain DECIMAL none.
      if (Is(TK_LPAREN)) {
        Scan();
        Add(type, UnsignedInteger());
        if (Is(TK_COMMA)) {
          Scan();
          Add(type, UnsignedInteger());
        }
        Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
        Scan();
      }
      break;
    case TK_DOUBLE:
      type = Make(NK_TYPE_DOUBLE);
      Scan();
      Require(TK_PRECISION, MSG_PRECISION_EXPECTED);
      Scan();
      break;
    // Both words give NK_TYPE_FLOAT and differ only in the node's type field. In CONVERT, by
    // contrast, TK_SQL_REAL has a kind of its own.
    case TK_FLOAT: case TK_REAL: type = Make(NK_TYPE_FLOAT); Scan(); break;
    case TK_CHAR: case TK_TEXT: case TK_VARCHAR:
      type = Make(Is(TK_CHAR) ? NK_TYPE_CHAR : NK_TYPE_VARCHAR);
      Scan();
      // The length is optional for these words, but the CHARACTER forms below call Length without
      // a test and so demand it.
      if (Is(TK_LPAREN)) Length(type);
      break;
    case TK_CHARACTER:
      type = Make(NK_TYPE_CHAR);
      Scan();
      if (Is(TK_VARYING)) {
        // The node was made while CHARACTER was current and is changed in place once VARYING shows
        // up, so its type stays the code of CHARACTER.
        At(type)->kind = NK_TYPE_VARCHAR;
        Scan();
      }
      Length(type);
      break;
    case TK_DATE: type = Make(NK_TYPE_DATE); Scan(); break;
    case TK_TIME: type = Make(NK_TYPE_TIME); Scan(); break;
    case TK_TIMESTAMP: type = Make(NK_TYPE_TIMESTAMP); Scan(); break;
    case TK_LONG:
      type = Make(NK_TYPE_LONGVARCHAR);
      Scan();
      Require(TK_VARCHAR, MSG_DATA_TYPE_EXPECTED);
      Scan();
      break;
    default:
      Fail(MSG_DATA_TYPE_EXPECTED);
  }
  return type;
}

// "(" n ")": the length becomes the type node's child.
void Parser::Length(Node type) {
  Require(TK_LPAREN, MSG_LEFT_PAREN_MISSING);
  Scan();
  Add(type, UnsignedInteger());
  Require(TK_RPAREN, MSG_RIGHT_PAREN_MISSING);
  Scan();
}

}  // namespace

// Makes a node stamped with the class of the current token: integer and real literals give type 2,
// float literals type 6, and any other token its own code. The returned address holds only until
// the next node is made, since the arena may then move; the parser keeps just the offset.
TreeNode* NewParseNode(StatementBlock* statement, NodeKind kind) {
  TreeNode* node = AllocTreeNode(statement, kind);
  uint32_t code = statement->scan.currentToken.code;
  if (code == TK_LIT_INTEGER || code == TK_LIT_REAL)
    node->type = 2;
  else if (code == TK_LIT_FLOAT)
    node->type = 6;
  else
    node->type = static_cast<uint16_t>(code);
  return node;
}

// Parses one statement and returns its root, or a null pointer when root was never set, as for an
// empty statement. The offset is turned into an address only after parsing has ended, and making
// further nodes may invalidate it.
TreeNode* ParseStatement(StatementBlock* statement) {
  Node root = kNone;
  // Armed before the first token is read, so that an error in it unwinds like any later one.
  RunArmed(RP_PARSER, [&] {
    Parser parser(statement);
    root = parser.Statement();
  });
  return root == kNone ? nullptr : NodeAtOffset(statement, root);
}

// Posts the message, for some ids a second one naming the previous token, and then leaves the
// parser for good by jumping to the recovery point that ParseStatement armed. Both diagnostics
// have to be posted before the jump, as nothing after it runs.
[[noreturn]] void RaiseSyntaxError(StatementBlock* statement, uint16_t messageId) {
  ConnectionBlock* connection = statement->connection;
  PostError(nullptr, connection, statement, 1, messageId, "");
  if (NamesWhereItIs(messageId)) {
    const TokenInfo& previous = statement->scan.previousToken;
    const char* text = nullptr;
    // Only a name or literal has a text id as its value. For other tokens, or when no text is
    // found, the name comes from the token table, and a code beyond its end gives an empty string.
    if (HoldsText(previous.code)) text = GetStatementIdentifier(statement, previous.value);
    if (!text) text = previous.code < kTokenCount ? kTokenNames[previous.code] : "";
    PostError(nullptr, connection, statement, 1, MSG_INCORRECT_SYNTAX_NEAR, text);
  }
  JumpToRecoveryPoint(RP_PARSER, -1);
}
