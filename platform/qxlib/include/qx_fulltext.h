/*
 * qxlib full-text search: the documents of a database that a query selects, answered from an
 * index of the words of their items. Included by qxlib.h; never include it on its own.
 *
 * ---- The index ---------------------------------------------------------------------------
 *
 * A database has a full-text index when the option QX_DBOPTION_FULL_TEXT is set in its
 * options word (QxDbGetOptions / QxDbSetOptions, manager right). The option is stored with
 * the database's properties, so it lasts until it is cleared; the index itself is never
 * stored. It is built from the documents when a full-text call first needs it after the
 * database was opened (time and memory in proportion to the text of all documents), then
 * kept up to date with every saved, changed or deleted document as part of the save (a cost
 * in proportion to that document's text), and dropped when the last handle closes or when a
 * full-text call finds the option cleared.
 *
 * Only documents (class 1, responses included) are indexed; design notes never match. For
 * every item of a document the index keeps the item's words (see Words) and which documents
 * have an item of that name at all; items are named without regard to ASCII case, as in
 * formulas. A database without the option answers QXERR_FT_NO_INDEX to every full-text
 * call but QxFtOpenSearch and QxFtCloseSearch.
 *
 * ---- Queries -----------------------------------------------------------------------------
 *
 * A query is text in the platform character set, ended by NUL, at most QX_FT_QUERY_MAX
 * bytes:
 *   query       or
 *   or          and { "|" and }
 *   and         not { "&" not }
 *   not         "!" not | "(" or ")" | comparison
 *   comparison  "[" item name "]" op value
 *   op          =  !=  <>  <  <=  >  >=
 *   value       text { ":" text }           a text, or a list of texts
 *             | { "-" | "+" } number        as in formulas: digits ["." digits] [exponent]
 *             | date-time                   bare: a date, a time of day, or both separated
 *                                           by blanks, in the locale's form
 *                                           (QxGetIntlSettings) or yyyy-mm-dd hh:mm:ss
 *   text        "..." where a backslash makes the next byte literal (\\ is \, \" is ")
 * Blanks, tabs, CR and LF separate tokens. & binds tighter than |, and ! tighter than both;
 * parentheses and ! nest at most QX_FORMULA_MAX_DEPTH deep.
 *
 * What a comparison selects:
 *   [item] = text (or a list of texts): word matching, see below. A superset of the
 *       documents whose item equals the text, and of those whose item matches it as a
 *       pattern (see Words): callers that need either check it again.
 *   every other comparison (a number, a date-time, or an operator other than =): exactly
 *       the documents for which the formula  item op value  is true (qx_formula.h: no value,
 *       lists, texts read as numbers or times, the whole second ...). A document without
 *       the item has no value, so only != selects it.
 *   a & b, a | b: both, either.
 *   ! a: the documents that a surely does not select. For word matching that is every
 *       document whose item is not exactly (byte for byte, as the formula  item = text )
 *       the text, or every document when the text holds a backslash, "*" or "?" (it may be
 *       a pattern, so no document is surely excluded). So a negated word match, too, stays
 *       a superset of the documents whose item differs from the text.
 *
 * Words. A word is a run of ASCII letters and digits and bytes 0x80 and above; every other
 * byte separates words. Words compare without regard to case (code page 1252 letters). In
 * the text of a word match, "*" stands for any run of bytes and "?" for any one byte, and a
 * backslash makes the next byte literal. A pattern may join words or cut into them there, so
 * "*", "?" and a backslash before a letter or digit cut the text into pieces without closing
 * the words beside them ("open" sides); a backslash before any other byte separates, as that
 * byte does. A document is selected when its item (an entry of a list, or any of its items
 * of that name) has, for every piece of every text of the value,
 *   a word equal to it           when neither side of the piece is open,
 *   a word that begins with it   when only its end is open,
 *   a word that ends with it     when only its start is open,
 *   a word that holds it         when both are.
 * A text without any word selects every document that has the item. So  [Subject] =
 * "Ann Lee"  selects subjects holding the words ann and lee in any order, and
 * [Subject] = "Ann*ee"  subjects with a word that begins with ann and one that ends with ee.
 * An item of numbers or times is matched by value instead: it is selected when the formula
 * item = text  is true for it.
 *
 * Cost: a word equal to a piece or beginning with it is looked up in the index; an end or an
 * inside of a word takes a pass over the words of the item; every other comparison, and the
 * exact test behind !, evaluates its formula on each document concerned (those with the item;
 * all of them for !=). The database waits for a running search.
 *
 * A query that breaks these rules gives QXERR_FT_QUERY_SYNTAX. Formula forms that a query
 * cannot hold (an @function or @@n@@ token, arithmetic, an item compared with an item) give
 * QXERR_FT_QUERY_UNSUPPORTED, a query that is too long or nested too deeply
 * QXERR_FT_QUERY_TOO_COMPLEX.
 */
#ifndef QX_FULLTEXT_H
#define QX_FULLTEXT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* QXERR_FT_NO_INDEX (0xF02) and QXERR_FT_NO_MATCH (0xF22) are in qxlib.h. */
#define QXERR_FT_QUERY_SYNTAX       0x0F10 /* the query is malformed */
#define QXERR_FT_QUERY_UNSUPPORTED  0x0F11 /* a formula form that queries cannot hold */
#define QXERR_FT_QUERY_TOO_COMPLEX  0x0F12 /* too long or nested too deeply */

/* The options-word bit of a database that keeps a full-text index. */
#define QX_DBOPTION_FULL_TEXT 0x00000200u

#define QX_FT_QUERY_MAX 65000u

typedef struct QXFTINDEXINFO {
  uint32_t documents; /* documents indexed */
  uint32_t words;     /* distinct (item, word) pairs */
} QXFTINDEXINFO;

/* info (may be NULL): what the index holds; asking builds it when it is not built yet.
 * QXERR_FT_NO_INDEX when the database has none. */
QXAPI QXSTATUS QxFtGetIndexInfo(QXHANDLE db, QXFTINDEXINFO* info);

/* A search handle for QxFtSearch, closed with QxFtCloseSearch. It holds nothing yet. */
QXAPI QXSTATUS QxFtOpenSearch(QXHANDLE* search);
QXAPI QXSTATUS QxFtCloseSearch(QXHANDLE search);

/*
 * Runs a query (see above) on the documents of db. On success *results is a new memory
 * block that the caller frees with QxMemFree: u32 hit count, 4 bytes 0, then the note ids
 * of the documents found (u32 each, ascending); *hitCount (may be NULL) is the hit count.
 * No document found: QXERR_FT_NO_MATCH, *results 0, *hitCount 0. A malformed query: one
 * of the query statuses, nothing handed out. The reserved arguments must be 0
 * (QXERR_INVALID_ARG otherwise). A server open needs read access (QX_ACCESS_READ).
 */
QXAPI QXSTATUS QxFtSearch(QXHANDLE db, QXHANDLE search, uint32_t reserved1, const char* query,
                          uint32_t reserved2, uint32_t reserved3, uint32_t reserved4,
                          uint32_t* hitCount, uint32_t reserved5, QXHANDLE* results);

#ifdef __cplusplus
}
#endif

#endif /* QX_FULLTEXT_H */
