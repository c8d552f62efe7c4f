// The formula language inside the library: values, compiled programs and the evaluator.
// The formula files share everything here; other modules (searches, views) use only the part
// marked "for other modules": load a compiled formula, evaluate it on a Source, read the
// value's truth or encode it as an item value.
#ifndef QX_FORMULA_INTERNAL_H
#define QX_FORMULA_INTERNAL_H

#include "qx_internal.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx {
namespace formula {

// ---- Values -----------------------------------------------------------------------------

enum class Kind : uint8_t { None, Number, Text, Time };

// A list of one kind; None has no elements, every other kind at least one.
struct Value {
  Kind kind = Kind::None;
  std::vector<double> numbers;
  std::vector<std::string> texts;
  std::vector<QXTIME> times;

  std::size_t size() const;
  bool none() const { return kind == Kind::None; }

  static Value nothing() { return Value(); }
  static Value number(double n);
  static Value boolean(bool b) { return number(b ? 1.0 : 0.0); }
  static Value text(std::string t);
  static Value time(QXTIME t);
};

// True when the first element is a number other than 0.
bool is_true(const Value& v);

// ---- Where items come from -------------------------------------------------------------

// One note's items and header data, looked up by name without regard to case. Answers are
// never errors: what cannot be read is "no value".
class Source {
 public:
  virtual ~Source() = default;
  virtual Value item(std::string_view name) = 0;
  virtual bool has_item(std::string_view name) = 0;
  virtual std::size_t count_items(std::string_view name) = 0;
  virtual bool unid(QXUNID* out) = 0;
  virtual bool note_id(uint32_t* out) = 0;
  virtual bool created(QXTIME* out) = 0;
  virtual bool modified(QXTIME* out) = 0;
  virtual bool accessed(QXTIME* out) = 0;
};

// A Source that reads the value of each item name once, remembering it without regard to
// case.
class CachedSource : public Source {
 public:
  Value item(std::string_view name) final;

 protected:
  // The value of the items of the name, read afresh.
  virtual Value read_item(std::string_view name) = 0;

 private:
  std::unordered_map<std::string, Value> cache_;
};

// A note opened through the store's interface. Item values are read once per Source.
class NoteSource : public CachedSource {
 public:
  explicit NoteSource(QXHANDLE note) : note_(note) {}
  bool has_item(std::string_view name) override;
  std::size_t count_items(std::string_view name) override;
  bool unid(QXUNID* out) override;
  bool note_id(uint32_t* out) override;
  bool created(QXTIME* out) override;
  bool modified(QXTIME* out) override;
  bool accessed(QXTIME* out) override;

 protected:
  Value read_item(std::string_view name) override;

 private:
  QXHANDLE note_;
};

// The value of one stored item value (type word and data), as the language reads items.
Value decode_item(uint16_t type, const unsigned char* data, std::size_t length);

// The plain text of a rich-text value (with or without its type word): the text runs in
// order, a NUL (the platform's line break) where a new paragraph starts, cut at 65535 bytes.
// The walk's status when a record runs past the end; std::bad_alloc when memory runs out.
QXSTATUS rich_text_plain(const unsigned char* data, std::size_t length, std::string* text);

// The stored form of a value: its type and its data without the type word, a list type when
// as_list or when the value has other than one element. QXERR_ITEM_TOO_LARGE when it does
// not fit an item; QXERR_INTERNAL for no value.
QXSTATUS encode_item(const Value& v, bool as_list, uint16_t* type, std::string* data);

// ---- Programs ---------------------------------------------------------------------------

enum class NodeKind : uint8_t {
  Number, Text, Time, Item,           // leaves: `literal` indexes the program's pools
  Select, Negate, Plus, Not,          // one child
  Or, And, List,                      // children in order
  Compare, Additive, Multiplicative,  // children, and ops between them
  Call,                               // fn and its arguments
};

enum class BinOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div };

enum class Fn : uint16_t {
  Now, Abs, Round, Mod, DatePart, TimePart, Year, Month, Day, Hour, Minute, Second, Weekday,
  ToText, ToTime, ToNumber, RTrim, Left, Right, Lower, Upper, Repeat, All, HasValue, Member,
  Choose, Soundex, Log10, Ln, Exp, Power, Replace, Char, Length, Trunc, IfElse, Like, Acos,
  Asin, Atan, Atan2, Cos, Sin, Tan, Pi, Rand, Sign, Sqrt,
  If, Success, Failure, IsAvailable, IsResponseDoc, DocumentUniqueId, NoteId, Created,
  Modified, Accessed, Attachments, Date, Time,
};

struct Node {
  NodeKind kind;
  Fn fn = Fn::Now;
  uint16_t depth = 1;
  uint32_t literal = 0;
  uint32_t offset = 0;  // where the node's token stands in the text
  uint32_t length = 0;
  std::vector<uint32_t> kids;
  std::vector<BinOp> ops;
};

constexpr uint32_t kNoNode = 0xFFFFFFFFu;

struct Program {
  std::vector<Node> nodes;
  std::vector<double> numbers;
  std::vector<std::string> texts;  // text literals and item names
  std::vector<QXTIME> times;
  uint32_t root = kNoNode;  // kNoNode: the empty formula
  QXINTL intl{};
};

struct CompileError {
  QXSTATUS code = QX_NOERROR;
  uint32_t offset = 0;
  uint32_t length = 0;
};

// Parses text under intl (the locale of bracketed dates and of texts read as times).
QXSTATUS compile(std::string_view text, const QXINTL& intl, std::shared_ptr<Program>* out,
                 CompileError* error);

// ---- Compiled blocks (formula_block.cpp) -------------------------------------------------

struct BlockView {
  std::string_view name;
  std::string_view text;
  QXINTL intl;
  uint16_t size;
  std::string_view merged;  // the merge area of a view's selection formula; empty when none
};
// Checks the bytes (at most `available` of them) and points into them.
QXSTATUS read_block(const void* block, std::size_t available, BlockView* view);
// merged: a merge area as merge_area() lays it out, or empty.
std::string make_block(std::string_view name, std::string_view text, const QXINTL& intl,
                       std::string_view merged = {});

// A column formula merged into a selection formula: the column's name and its whole
// compiled block (views into the selection's bytes).
struct MergedColumn {
  std::string_view name;
  std::string_view formula;
};
// Splits a merge area into the name the next merge takes and the merged columns; false when
// the bytes are not a well-formed merge area. columns may be null.
bool parse_merge_area(std::string_view area, std::string_view* pending,
                      std::vector<MergedColumn>* columns);
std::string merge_area(std::string_view pending, const std::vector<MergedColumn>& columns);

// ---- For other modules -----------------------------------------------------------------

// The program of a compiled formula held in `available` bytes at block.
QXSTATUS load(const void* block, std::size_t available, std::shared_ptr<const Program>* out);
// The same for a block read_block has already checked.
QXSTATUS load(const BlockView& view, std::shared_ptr<const Program>* out);
// The same for a caller that only has a pointer: the header states the size.
QXSTATUS load_whole(const void* block, std::shared_ptr<const Program>* out);
// The column formulas merged into a view's selection formula held in `available` bytes, in
// the order they were merged (none for a formula without merged columns). The views point
// into block; each formula is a whole compiled block for load().
QXSTATUS read_merged_columns(const void* block, std::size_t available,
                             std::vector<MergedColumn>* out);

// Per computation: what lasts from one evaluation to the next.
struct State {
  uint32_t random = 1;
};

// Evaluates on source (null: no note). Fails only on a limit (value size, work) or memory.
QXSTATUS evaluate(const Program& program, Source* source, State* state, Value* out);

// The value as an item value with its type word (see QxComputeEvaluate).
std::string encode(const Value& v);

// ---- Shared helpers (formula_value.cpp) ---------------------------------------------------

// A text that scan_decimal accepted ([sign] digits [. digits] [e [sign] digits]) as a double;
// false when it is too large, 0 when it is too small to tell from 0.
bool decimal_to_double(std::string_view text, double* out);
// A number as text: up to 15 significant digits, shortest form, never "-0"; empty when it
// cannot be written.
std::string number_text(double n);
// QxTextToNumber's reading of a whole text.
bool parse_number(std::string_view text, double* out);
// The C runtime's atof: the longest number at the start, 0 when there is none.
double leading_number(std::string_view text);
// Numbers as the engine's CONVERT writes them: six decimals, trailing zeros dropped.
std::string format_number(double value);
// A time's parts in the fixed engine form, without hundredths.
std::string format_time(const QXTIME& t);
// A text read as a time, in the fixed form or the locale's.
bool parse_time(std::string_view text, const QXINTL& intl, QXTIME* out);
double round_number(double value, int32_t places);
std::string soundex(std::string_view text);
// SQL LIKE. `steps` counts the matcher's work; past `limit` it stops and answers false, and
// the caller, seeing steps above the limit, reports the evaluation as too costly.
bool like(std::string_view value, std::string_view pattern, unsigned char escape,
          uint64_t* steps, uint64_t limit);
// Code page 1252 case mapping of platform text.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);
// A platform text as the query engine reads it: each NUL (the platform's line break) as CR LF.
// Comparisons, LIKE, IN and the functions that count or cut bytes work on this form, so a
// stored line break and one written in a formula (as NUL or as CR LF) mean what they mean to
// the engine's own evaluation of the same condition.
std::string engine_text(std::string_view text);
// Unsigned byte order of host texts (the platform mapping undone when it is on): -1, 0, 1.
int compare_texts(std::string_view a, std::string_view b);
int compare_texts_raw(std::string_view a, std::string_view b);
std::string unid_text(const QXUNID& unid);
bool valid_time(const QXTIME& t);

// Writes an out-parameter the caller may have left null.
template <class T>
void set(T* out, T value) {
  if (out) *out = value;
}

}  // namespace formula
}  // namespace qx

#endif  // QX_FORMULA_INTERNAL_H
