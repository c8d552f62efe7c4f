// Node-kind names and the scalar-function kind mapping (see nodekinds.h).
#include "engine/compiler/nodekinds.h"

#include "engine/compiler/tokens.h"

namespace {

// Gives node kinds their printable names, classifies comparison kinds and turns a scalar
// function's token code into its node kind. The names come from a constant table searched by kind,
// so its order carries no meaning. The function mapping is arithmetic on the numbering of two
// separate enums, and the static_asserts stop the build when an end of a run moves in one enum but
// not in the other. Nothing here keeps state, so the functions can be called in any order.
struct KindName {
  NodeKind kind;
  const char* name;
};

// The # operator takes the enumerator as spelled, so a name can't drift from its kind: KIND(NK_EQ)
// becomes {NK_EQ, "NK_EQ"}.
#define KIND(k) {k, #k}
// A new kind needs its own entry here, because nothing at compile time compares this table with
// the enum and NodeKindName would return null for it.
constexpr KindName kKindNames[] = {
    KIND(NK_ADDED_COLUMN), KIND(NK_ADD), KIND(NK_CORRELATION_NAME), KIND(NK_ALL),
    KIND(NK_ALTER_TABLE), KIND(NK_AND), KIND(NK_ANY), KIND(NK_AS), KIND(NK_ASC),
    KIND(NK_ASSIGNMENT), KIND(NK_AVG), KIND(NK_BETWEEN), KIND(NK_CASCADE),
    KIND(NK_CHAR_LITERAL), KIND(NK_CHECK), KIND(NK_COLUMN_CONSTRAINTS), KIND(NK_COLUMN_NAME),
    KIND(NK_INDEX_COLUMN), KIND(NK_INDEX_COLUMNS), KIND(NK_SET_LIST), KIND(NK_INSERT_COLUMNS),
    KIND(NK_IN_LIST), KIND(NK_COUNT), KIND(NK_CREATE_INDEX), KIND(NK_CREATE_TABLE),
    KIND(NK_MATERIALIZE), KIND(NK_CREATE_VIEW), KIND(NK_CURSOR_NAME), KIND(NK_DATE_LITERAL),
    KIND(NK_COLUMN_REF_INFO), KIND(NK_DECIMAL_LITERAL), KIND(NK_DEFAULT), KIND(NK_DELETE),
    KIND(NK_DESC), KIND(NK_DISTINCT), KIND(NK_DIVIDE), KIND(NK_COLUMN_REF),
    KIND(NK_SELECT_ALL_COLUMNS), KIND(NK_DROP), KIND(NK_DUPLICATE), KIND(NK_EQ),
    KIND(NK_ESCAPE), KIND(NK_EXISTS), KIND(NK_FN_EXP), KIND(NK_COLUMN_DEFINITION),
    KIND(NK_TABLE_ELEMENTS), KIND(NK_FLOAT_LITERAL), KIND(NK_FROM), KIND(NK_OUTER_JOIN_TABLES),
    KIND(NK_TABLE_REF), KIND(NK_GE), KIND(NK_GT), KIND(NK_GROUP_BY), KIND(NK_HAVING),
    KIND(NK_IDENTIFIER), KIND(NK_IN), KIND(NK_INDEX), KIND(NK_VALUES), KIND(NK_INSERT),
    KIND(NK_INTEGER_LITERAL), KIND(NK_IS_NULL), KIND(NK_TYPE_CHAR), KIND(NK_TYPE_DATE),
    KIND(NK_TYPE_DECIMAL), KIND(NK_TYPE_DOUBLE), KIND(NK_LT), KIND(NK_LE), KIND(NK_TYPE_FLOAT),
    KIND(NK_TYPE_INTEGER), KIND(NK_LIKE), KIND(NK_TYPE_NUMERIC), KIND(NK_TYPE_REAL),
    KIND(NK_TYPE_SMALLINT), KIND(NK_TYPE_TIME), KIND(NK_TYPE_TIMESTAMP), KIND(NK_TYPE_VARCHAR),
    KIND(NK_TYPE_LONGVARCHAR), KIND(NK_MAX), KIND(NK_MIN), KIND(NK_MINUS), KIND(NK_MULTIPLY),
    KIND(NK_NULL_UNSPECIFIED), KIND(NK_NOT), KIND(NK_NE), KIND(NK_NOT_GT), KIND(NK_NOT_LT),
    KIND(NK_NOT_NULL), KIND(NK_NULL), KIND(NK_NUMERIC_LITERAL), KIND(NK_ON),
    KIND(NK_JOIN_CONDITION), KIND(NK_OR), KIND(NK_SORT_ITEM), KIND(NK_ORDER_BY),
    KIND(NK_OUTER_JOIN), KIND(NK_PRIMARY_KEY), KIND(NK_PLUS), KIND(NK_PARAMETER),
    KIND(NK_REAL_LITERAL), KIND(NK_REFERENCES), KIND(NK_RESTRICT), KIND(NK_ALL_ROWS),
    KIND(NK_VALUE_EXPR), KIND(NK_SELECT_LIST), KIND(NK_SELECT), KIND(NK_QUERY_SPEC),
    KIND(NK_SELECT_ITEMS), KIND(NK_SELECT_ITEM), KIND(NK_SMALLINT_LITERAL), KIND(NK_STAR),
    KIND(NK_SUM), KIND(NK_SYNONYM), KIND(NK_TABLE), KIND(NK_TIME_LITERAL),
    KIND(NK_TIMESTAMP_LITERAL), KIND(NK_TABLE_NAME), KIND(NK_UNARY_MINUS), KIND(NK_UNION),
    KIND(NK_UNIQUE), KIND(NK_UPDATE), KIND(NK_FOR_UPDATE), KIND(NK_UNARY_PLUS), KIND(NK_USER),
    KIND(NK_VARCHAR_LITERAL), KIND(NK_BINARY_LITERAL), KIND(NK_VIEW), KIND(NK_WHERE),
    KIND(NK_WHERE_CURRENT_OF),
    KIND(NK_FN_CHAR), KIND(NK_FN_CONCAT), KIND(NK_FN_DIFFERENCE), KIND(NK_FN_LEFT),
    KIND(NK_FN_LENGTH), KIND(NK_FN_LCASE), KIND(NK_FN_LTRIM), KIND(NK_FN_REPEAT),
    KIND(NK_FN_REPLACE), KIND(NK_FN_RIGHT), KIND(NK_FN_RTRIM), KIND(NK_FN_SOUNDEX),
    KIND(NK_FN_SPACE), KIND(NK_FN_SUBSTRING), KIND(NK_FN_UCASE), KIND(NK_FN_ABS),
    KIND(NK_FN_ACOS), KIND(NK_FN_ASIN), KIND(NK_FN_ATAN), KIND(NK_FN_ATAN2),
    KIND(NK_FN_CEILING), KIND(NK_FN_COS), KIND(NK_FN_COT), KIND(NK_FN_DEGREES),
    KIND(NK_FN_FLOOR), KIND(NK_FN_LOG), KIND(NK_FN_LOG10), KIND(NK_FN_MOD), KIND(NK_FN_PI),
    KIND(NK_FN_POWER), KIND(NK_FN_RADIANS), KIND(NK_FN_RAND), KIND(NK_FN_ROUND),
    KIND(NK_FN_SIGN), KIND(NK_FN_SIN), KIND(NK_FN_TAN), KIND(NK_FN_SQRT), KIND(NK_FN_CURDATE),
    KIND(NK_FN_CURTIME), KIND(NK_FN_DAYNAME), KIND(NK_FN_DAYOFMONTH), KIND(NK_FN_DAYOFWEEK),
    KIND(NK_FN_DAYOFYEAR), KIND(NK_FN_HOUR), KIND(NK_FN_MINUTE), KIND(NK_FN_MONTH),
    KIND(NK_FN_MONTHNAME), KIND(NK_FN_NOW), KIND(NK_FN_QUARTER), KIND(NK_FN_SECOND),
    KIND(NK_FN_TIMESTAMPADD), KIND(NK_FN_TIMESTAMPDIFF), KIND(NK_FN_WEEK), KIND(NK_FN_YEAR),
    KIND(NK_INTERVAL_KEYWORD), KIND(NK_FN_CONVERT), KIND(NK_FN_DATABASE), KIND(NK_FN_IFNULL),
    KIND(NK_FN_USER), KIND(NK_FN_CALL), KIND(NK_FOR_UPDATE_ALL), KIND(NK_NO_KIND),
};
#undef KIND

// The function kinds follow the token order from "CHAR FCT" to "IFNULL" in runs of a fixed
// offset; both ends of every run are checked here.
constexpr int kRunOffset = 3;
// One more than kRunOffset because NK_INTERVAL_KEYWORD (195) takes a number between YEAR and
// CONVERT on the kind side: YEAR is 191 + 3 = 194, while CONVERT is 192 + 4 = 196.
constexpr int kConvertRunOffset = 4;
// Equal offsets at both ends also prove that the run is equally long in both enums. The members
// between the ends aren't compared, so two tokens swapped inside a run would still pass and must
// be kept in step by hand.
constexpr bool RunStartsAndEndsAt(int firstKind, int firstToken, int lastKind, int lastToken,
                                  int offset) {
  return firstKind == firstToken + offset && lastKind == lastToken + offset;
}
static_assert(RunStartsAndEndsAt(NK_FN_CHAR, TK_CHAR_FCT, NK_FN_DIFFERENCE, TK_DIFFERENCE,
                                 kRunOffset),
              "CHAR FCT to DIFFERENCE");
static_assert(RunStartsAndEndsAt(NK_FN_LTRIM, TK_LTRIM, NK_FN_DEGREES, TK_DEGREES, kRunOffset),
              "LTRIM to DEGREES");
static_assert(RunStartsAndEndsAt(NK_FN_FLOOR, TK_FLOOR, NK_FN_YEAR, TK_YEAR, kRunOffset),
              "FLOOR to YEAR");
static_assert(RunStartsAndEndsAt(NK_FN_CONVERT, TK_CONVERT, NK_FN_IFNULL, TK_IFNULL,
                                 kConvertRunOffset),
              "CONVERT to IFNULL");

}  // namespace

// Returns a string literal, which the caller must not free. Kind 0 is a real kind and yields
// "NK_ADDED_COLUMN"; gaps in the numbering such as 15 or 164 yield null.
const char* NodeKindName(uint16_t kind) {
  for (const KindName& entry : kKindNames)
    if (entry.kind == kind) return entry.name;
  return nullptr;
}

// Each range test is closed at both ends and matches one asserted run, so adding the offset lands
// on a declared function kind. For example, TK_CHAR_FCT is 137 and gives 140, NK_FN_CHAR.
NodeKind FunctionKindFromToken(uint32_t t) {
  // The function kinds follow the token order, except that LCASE, LEFT and LENGTH stand in
  // another order and EXP's kind lies outside the functions' range.
  if (t >= TK_CHAR_FCT && t <= TK_DIFFERENCE) return static_cast<NodeKind>(t + kRunOffset);
  // These three are mapped by name because a fixed offset would give one function the kind of
  // another.
  if (t == TK_LCASE) return NK_FN_LCASE;
  if (t == TK_LEFT) return NK_FN_LEFT;
  if (t == TK_LENGTH) return NK_FN_LENGTH;
  if (t >= TK_LTRIM && t <= TK_DEGREES) return static_cast<NodeKind>(t + kRunOffset);
  // The runs on either side stop at token 160 and resume at 162; adding 3 to the 161 between them
  // would give 164, a number no kind has.
  if (t == TK_EXP) return NK_FN_EXP;
  if (t >= TK_FLOOR && t <= TK_YEAR) return static_cast<NodeKind>(t + kRunOffset);
  if (t >= TK_CONVERT && t <= TK_IFNULL) return static_cast<NodeKind>(t + kConvertRunOffset);
  if (t == TK_USER) return NK_FN_USER;  // a reserved word that escape clauses call as USER()
  return NK_NO_KIND;
}

// The comparison kinds are scattered (42, 52, 53, 69, 70 and 91 to 93), so a range test would let
// in others, such as NK_HAVING (55). BETWEEN, IN and LIKE don't count as comparisons here.
bool IsComparisonKind(uint16_t kind) {
  switch (kind) {
    case NK_EQ:
    case NK_NE:
    case NK_LT:
    case NK_LE:
    case NK_GT:
    case NK_GE:
    case NK_NOT_LT:
    case NK_NOT_GT:
      return true;
    default:
      return false;
  }
}
