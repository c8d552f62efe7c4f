// The full-text query language as the index evaluates it: the parsed query and the words of
// texts, cut the same way for documents and for queries (both in db_fulltext_query.cpp).
#ifndef QX_FULLTEXT_INTERNAL_H
#define QX_FULLTEXT_INTERNAL_H

#include "qx_formula_internal.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qx {
namespace fulltext {

// ---- Words -------------------------------------------------------------------------------

bool is_word_byte(unsigned char c);
// The words of a text, folded to lower case, in order (repeats kept).
void text_words(std::string_view text, std::vector<std::string>* out);

// What a piece of a word-match text asks of one word of the item.
enum class PieceKind : uint8_t { Whole, Prefix, Suffix, Inside };
struct Piece {
  PieceKind kind;
  std::string word;  // folded
};
// The pieces of one text of a word match (the text as written, escapes still in it).
void text_pieces(std::string_view text, std::vector<Piece>* out);

// ---- Queries -----------------------------------------------------------------------------

struct Query {
  enum class Kind : uint8_t { And, Or, Not, Compare };
  Kind kind = Kind::Compare;
  std::vector<std::unique_ptr<Query>> kids;  // And, Or: two or more; Not: one

  // Compare: item op value. The value is a list of texts, a number or a time.
  std::string item;
  formula::BinOp op = formula::BinOp::Eq;
  formula::Value value;
};

// Parses a query under intl (the locale of bare dates). A status of qx_fulltext.h on failure.
QXSTATUS parse_query(std::string_view text, const QXINTL& intl, std::unique_ptr<Query>* out);

}  // namespace fulltext
}  // namespace qx

#endif  // QX_FULLTEXT_INTERNAL_H
