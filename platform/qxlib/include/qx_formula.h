/*
 * qxlib formulas: compiling, reading back and evaluating formulas, and the number and
 * text conversions the formula language shares with its callers. Included by qxlib.h;
 * never include it on its own.
 *
 * ---- The language ----------------------------------------------------------------------
 *
 * A formula is text in the platform character set with an explicit length; it may hold NUL
 * bytes, which stand for line breaks.
 *
 * Lexical elements
 *   blanks       blank, tab, CR, LF and NUL separate tokens and are otherwise ignored.
 *   number       digits ["." [digits]] [("E"|"e") ["+"|"-"] digits], or "." digits [exponent];
 *                "." is the only decimal point, whatever the locale. A sign is an operator.
 *   text         "..." where a backslash makes the next byte literal (\\ is \, \" is ");
 *                a NUL inside is kept as a byte. An unterminated text is an error.
 *   date-time    [text]: a date, a time of day, or a date, blanks and a time, in the locale's
 *                order and separators (QxGetIntlSettings at compile time) or in the fixed form
 *                yyyy-mm-dd hh:mm:ss[.cc] (QxTextToTime); anything else is an error.
 *   item name    a letter, "_", "$" or a byte >= 0x80, then letters, digits, "_", "$", "\",
 *                "." and bytes >= 0x80; at most QX_ITEM_NAME_MAX bytes; looked up on the note
 *                without regard to case. The word SELECT (any case) is the keyword.
 *   @name        a named function (any case), e.g. @If, @Text, @Now.
 *   @@n@@        a numbered function; @@SELECT@@ is the keyword SELECT.
 *   operators    :  +  -  *  /  =  !=  <>  <  <=  >  >=  !  &  |  (  )  ;  ,
 *                (<> is the same as !=; ";" and "," both separate arguments.)
 *
 * Precedence, tightest first; binary operators group from the left:
 *   1  primaries: literals, item names, functions, ( expression )
 *   2  :                  list concatenation
 *   3  - +                unary
 *   4  * /
 *   5  + -                binary
 *   6  = != <> < <= > >=
 *   7  !                  unary: ! a = 1 is !(a = 1)
 *   8  &
 *   9  |
 *  10  SELECT / @@SELECT@@  prefix, only at the start of the formula, of a parenthesised
 *                       group or of an argument; its value is its operand's value.
 * A prefix operator met where an operand is expected takes everything that binds tighter than
 * itself: a + !b = c is a + (!(b = c)). Chains of one operator (a & b & c, "a":"b":"c") are
 * flat, so their length is not nesting; nesting deeper than QX_FORMULA_MAX_DEPTH is refused.
 *
 * Values
 *   Every value is a list of 1..n numbers (doubles), texts (bytes) or times (QXTIME), or
 *   "no value", which is distinct from the empty text "". An item reads as: absent, a value
 *   with no data, a number or time list with no entry, a NaN number: no value; number and
 *   time items and lists: their entries; a text: the text; a text list: its entries (a list
 *   with no entry reads as the empty text); rich text: its plain text (paragraphs joined by
 *   NUL); $REF: the parent UNIDs as 32-digit texts; any other type: no value. Truth: the
 *   first element is a number other than 0; everything else (no value, texts, times) is
 *   false. Comparisons and logical operators give the numbers 1 and 0.
 *
 * Operators
 *   :    joins two lists of one type; no value joins as the empty list; mixed types give no
 *        value.
 *   + - * /  take the first element of each side. Numbers: IEEE doubles; division by 0, or a
 *        result that is not finite, gives no value. Texts: + joins them, and no value on one
 *        side of + with a text on the other counts as the empty text; in every other use
 *        against a number or a text (and under unary - and +) a text that reads as a number
 *        (QxTextToNumber) is that number, and one that does not gives no value.
 *        Times: time + n and
 *        time - n (n - time too) move a date alone by n days and any value with a time of
 *        day by n seconds (n truncated toward zero; a time alone wraps at midnight);
 *        time - time is the difference in whole seconds (a date alone counts as midnight;
 *        a time alone against a value with a time of day is taken on the same day). Any
 *        other mix, or no value, gives no value.
 *   unary - negates numbers (a text as above); anything else gives no value.
 *   comparisons, in this order:
 *     1. no value on either side: = < <= > >= give 0, != gives 1;
 *     2. number vs number: the first elements;
 *     3. text vs text: when either side has more than one element, the whole lists (= when
 *        of the same length and equal element by element, ordering element by element);
 *        else the texts, unsigned byte by byte, case-sensitive;
 *        in texts (here, in @@118@@ and @@198@@, and where @@95@@ @@96@@ @@132@@ @@166@@
 *        count or cut bytes) a NUL, the line break, is the two bytes CR LF, as the query
 *        engine reads stored texts; a result of those functions holds CR LF in its place;
 *     4. number vs text: the text's first element read as QxTextToNumber does; a text that
 *        is not a number counts as no value (rule 1);
 *     5. time vs text: the text read as a time in the fixed or the locale's form; else rule 1;
 *     6. time vs time: the first elements to the whole second; a date alone against a value
 *        with a date compares the dates, a time alone against a value with a time of day the
 *        times; a date alone against a time alone: = <= >= give 1, < > != give 0;
 *     7. number vs time: no value (rule 1).
 *   !    1 when its operand is false, else 0.   & |  1 or 0 by the truth of both sides,
 *        left to right, stopping once the answer is known.
 *
 * Functions: an argument without a value gives no value unless said otherwise; a list
 * argument is taken element by element in the first argument, the first element of others.
 * An argument of another kind is read as the kind the function takes, as the engine reads a
 * loosely typed item for its column: a text as a number (QxTextToNumber) or as a time (fixed
 * or locale form), a number as a text (QxNumberToText), a time as a text (fixed form);
 * elements that cannot be read are left out. Unary - and + take numbers only.
 *   @@44@@ @Now       the local date and time now
 *   @@65@@(n)         absolute value          @@66@@(n;d)   n rounded to d places (QxNumberRound)
 *   @@69@@(a;b)       remainder of a / b with the sign of a; b = 0: no value
 *   @@75@@(t) @Date(t)  the date of t; @Date(y;m;d) a date
 *   @@76@@(t) @Time(t)  the time of day of t; @Time(h;m;s) a time of day
 *   @@78@@ @@79@@ @@80@@ @@81@@ @@82@@ @@83@@ (t)   year, month, day, hour, minute, second
 *   @@84@@(t)         weekday, 1 = Sunday .. 7 = Saturday
 *                     (these take a time or a text read as a time; a part t lacks: no value)
 *   @@86@@(v) @@86@@(v,"S2") @Text(v)  as text: numbers with up to six decimals, trailing
 *                     zeros dropped (1.5, 3, 1.000000E11); times in the fixed form of the
 *                     parts they have (yyyy-mm-dd, hh:mm:ss, yyyy-mm-dd hh:mm:ss); texts as
 *                     they are. A second argument is accepted and does not change the result.
 *   @@87@@(s)         text -> time (fixed or locale form); else no value
 *   @@88@@(s)         text -> number as the C runtime's atof reads it: leading blanks, then as
 *                     much of a number as there is; 0 when there is none
 *   @@94@@(s)         s without trailing blanks (0x20 only)
 *   @@95@@(s;n) @@96@@(s;n)  first / last n bytes (all when shorter); n < 0: no value
 *   @@97@@(s) @@98@@(s)      lower / upper case (code page 1252 letters)
 *   @@100@@(s;n)      s repeated n times (n truncated; n < 0: no value)
 *   @@102@@ @All      1
 *   @@104@@(e)        1 when e has a value, else 0 (never no value)
 *   @@118@@(v;list)   1 when every element of v equals an element of list, else 0
 *   @@119@@(n;a1;...;ak)  the n-th of a1..ak (n truncated); out of range: no value
 *   @@120@@(s)        soundex code (QxTextSoundex)
 *   @@127@@ @@128@@ @@129@@ (n)  log10, ln (n <= 0: no value), exp
 *   @@130@@(a;b)      a to the power b
 *   @@132@@(s;from;to)  every occurrence of from, left to right, replaced by to; no value
 *                     counts as the empty text; an empty from leaves s as it is
 *   @@135@@(n) @Char(n)  the one-byte text of code n; 0: the empty text; outside 0..255: no
 *                     value
 *   @@166@@(s)        length in bytes, a line break 2      @@167@@(n)  n truncated toward zero
 *   @@181@@(c;a;b)    a when c is true, else b (only the one taken is evaluated)
 *   @If(c1;v1;[c2;v2;...]else)  the value of the first true condition, else the last
 *   @@198@@(s;p[;e])  SQL LIKE of s and pattern p, case-sensitive: % any run, _ one byte, the
 *                     escape e's first byte (default backslash) makes the next byte literal;
 *                     an empty or missing s or p never matches; a list matches when one of its
 *                     elements does; never no value
 *   @@203@@ @@204@@ @@205@@ @@207@@ @@208@@ @@209@@ @Tan (n)  acos asin atan cos sin tan
 *   @@206@@(x;y)      the angle of the point (x, y): atan2(y, x)
 *   @@210@@           pi (3.14159265358979)
 *   @@211@@ @@211@@(seed)  the next of the classic 0..32767 generator (seeded first)
 *   @@212@@(n) @@213@@(n)  sign (-1, 0, 1), square root (n < 0: no value)
 *   @Success 1        @Failure(text) the text
 *   @IsAvailable(item)  1 when the note has the item (any value)
 *   @IsResponseDoc    1 when the note has a $REF item
 *   @DocumentUniqueID the note's UNID as 32 hexadecimal digits (words 1, 0, 3, 2)
 *   @NoteID           the note id          @Attachments  the number of $FILE items
 *   @Created @Modified @Accessed  the note's times
 * Without a note every item has no value, the note's own data has no value and @IsAvailable,
 * @IsResponseDoc and @Attachments give 0.
 *
 * ---- Compiled formulas ------------------------------------------------------------------
 *
 * A compiled formula is a block of bytes that may be copied anywhere (it holds no address)
 * and knows its own size. Layout, little-endian:
 *   0   4 bytes "QXF" and version 1       4  u16 total size        6  u16 header size (72)
 *   8   u16 flags: 0, or 1 when a merge   10 u16 name length       12 u16 text length
 *       area follows the text
 *   14  u16 merge area length (0 when     16 u32 FNV-1a checksum of the whole block, taken
 *       flags is 0)                          with these four bytes as 0
 *   20  the QXINTL settings in force at compile time (48 bytes)    68 u32 0
 *   72  the name, then the formula text exactly as it was written, then the merge area.
 * Evaluation rebuilds the program from the text under the stored settings, so a formula
 * means the same wherever and whenever it is evaluated.
 *
 * Merge area (a view's selection formula with its column formulas, see QxFormulaMerge):
 *   u16 pending name length (0..255), the pending name: what the next merge names its column;
 *   u16 column count, then per column, in merge order: u16 name length (1..255), the column
 *   name, and the column's compiled formula as a whole block (flags 0; its header gives its
 *   size). The total size stays within 65535 bytes. The merge area is no part of the text:
 *   QxFormulaGetText never shows it and evaluation runs the selection text alone.
 */
#ifndef QX_FORMULA_H
#define QX_FORMULA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Statuses ----------------------------------------------------------------------- */

/* Compile errors: each comes with the position of the offending text. */
#define QXERR_FORMULA_SYNTAX            0x0501 /* an operator or an operand in the wrong place */
#define QXERR_FORMULA_MISSING_OPERAND   0x0502 /* an operand is missing */
#define QXERR_FORMULA_MISSING_PAREN     0x0503 /* an opened parenthesis is never closed */
#define QXERR_FORMULA_UNMATCHED_PAREN   0x0504 /* a closing parenthesis without its opening one */
#define QXERR_FORMULA_STRING            0x0505 /* a text literal is not terminated */
#define QXERR_FORMULA_NUMBER            0x0506 /* a malformed or too large number */
#define QXERR_FORMULA_DATE              0x0507 /* a bracketed date-time that is not valid */
#define QXERR_FORMULA_UNKNOWN_TOKEN     0x0508 /* @@n@@ with an unknown n */
#define QXERR_FORMULA_UNKNOWN_FUNCTION  0x0509 /* @name that is no function */
#define QXERR_FORMULA_ARG_COUNT         0x050A /* a function given too few or too many arguments */
#define QXERR_FORMULA_ARG_NOT_ITEM      0x050B /* the argument must be an item name */
#define QXERR_FORMULA_TOO_DEEP          0x050C /* nested deeper than QX_FORMULA_MAX_DEPTH */
#define QXERR_FORMULA_TOO_LONG          0x050D /* text over QX_FORMULA_TEXT_MAX, name too long */
#define QXERR_FORMULA_CHARACTER         0x050E /* a byte that has no place in a formula */
#define QXERR_FORMULA_NAME_TOO_LONG     0x050F /* an item name over QX_ITEM_NAME_MAX bytes */
/* Compiled formulas and evaluation. */
#define QXERR_FORMULA_INVALID           0x0511 /* the bytes are not a whole compiled formula */
#define QXERR_FORMULA_VALUE_TOO_LARGE   0x0512 /* a value passed QX_FORMULA_VALUE_MAX */
#define QXERR_FORMULA_TOO_MUCH_WORK     0x0513 /* the evaluation passed its work limit */
#define QXERR_NOT_A_NUMBER              0x0514 /* QxTextToNumber: not a number */
#define QXERR_FORMULA_MERGE_TOO_LARGE   0x0518 /* merged column formulas pass 65535 bytes */
/* QXERR_FORMULA_EMPTY (0x523, qxlib.h): QxFormulaGetText of a formula with no text. */

/* ---- Limits ------------------------------------------------------------------------- */

#define QX_FORMULA_TEXT_MAX    65000u  /* bytes of formula text */
#define QX_FORMULA_NAME_MAX    255u    /* bytes of a compiled formula's name */
#define QX_FORMULA_MAX_DEPTH   200u    /* nesting of operators, parentheses and calls */
#define QX_FORMULA_HEADER_SIZE 72u
/* One value during an evaluation: at most 65535 elements, texts of at most 65535 bytes and
 * this many bytes in all. */
#define QX_FORMULA_VALUE_MAX   0x100000u

/* ---- Compiling ---------------------------------------------------------------------- */

/*
 * Compiles text (textLength bytes) into a new memory block that the caller frees. name (may
 * be NULL with nameLength 0) is kept with the formula, e.g. a view column's name; it is no
 * part of the text. An empty text compiles to an empty formula, whose value is no value.
 * On success: *formula, *formulaLength (the block's size, = QxFormulaGetSize).
 * On failure the status is returned and also written to *errorCode; *errorOffset is the byte
 * offset of the offending text, *errorLength its length (0 at the end of the text),
 * *errorLine and *errorColumn its 1-based line and column (LF, CR, CR LF and NUL end a
 * line); *formula is 0. Every output pointer but formula may be NULL. QXERR_INVALID_ARG for
 * a NULL formula, a NULL text with a nonzero length or a NULL name with a nonzero nameLength.
 */
QXAPI QXSTATUS QxFormulaCompile(const char* name, uint16_t nameLength, const char* text,
                                uint16_t textLength, QXHANDLE* formula,
                                uint16_t* formulaLength, QXSTATUS* errorCode,
                                uint16_t* errorLine, uint16_t* errorColumn,
                                uint16_t* errorOffset, uint16_t* errorLength);

/*
 * The functions below that take a `const void* formula` read QX_FORMULA_HEADER_SIZE bytes
 * and then the size the header states: the pointer must lead to a whole compiled formula.
 * Bytes of unknown origin (an item read from a file) are checked with QxFormulaValidate
 * first. A damaged formula gives QXERR_FORMULA_INVALID.
 */

/* 0 when the first `length` bytes at formula begin with a whole, undamaged compiled formula. */
QXAPI QXSTATUS QxFormulaValidate(const void* formula, uint32_t length);
/* The compiled formula's size in bytes, merged column formulas included; 0 when it is not
 * one. */
QXAPI uint16_t QxFormulaGetSize(const void* formula);

/*
 * The formula's text exactly as it was compiled, in a new memory block that the caller frees
 * (length bytes and a terminating NUL that length does not count). flags: 0 for a column or
 * field formula, 1 for a view's selection formula; both give the text as written, without
 * the formula's name and without merged column formulas. QXERR_FORMULA_EMPTY (and *text 0,
 * *length 0) when the text is empty.
 */
QXAPI QXSTATUS QxFormulaGetText(const void* formula, uint16_t flags, QXHANDLE* text,
                                uint16_t* length);
/* The name the formula was compiled with (terminated, cut to size - 1); its length. */
QXAPI uint16_t QxFormulaGetName(const void* formula, char* buffer, uint16_t size);

/*
 * A view's $Formula: the selection formula carrying the view's column formulas, each with
 * its column name. Per column: compile the column formula, QxFormulaSetColumnName on the
 * selection, QxFormulaMerge the column into it; then store QxFormulaGetSize bytes.
 *
 * selection: the memory block holding the compiled selection formula (from
 * QxFormulaCompile). Both calls rebuild the formula in that block, which grows or shrinks;
 * the handle stays, pointers from an earlier QxMemLock are stale. On failure the block is
 * unchanged. QXERR_INVALID_HANDLE for a handle that is no memory block, QXERR_FORMULA_INVALID
 * for a block that holds no whole compiled formula.
 *
 * QxFormulaSetColumnName: the name (nameLength bytes, 1..255; QXERR_INVALID_ARG for none,
 * QXERR_FORMULA_TOO_LONG beyond) the next merged column gets; a second call replaces it.
 * QxFormulaMerge: appends a copy of the column formula (the block `column` holds; it is not
 * changed and the caller still frees it) under the name set last, or, when none is set,
 * under the column formula's own name; the name set is then used up. QXERR_INVALID_ARG when
 * there is no name at all or the column formula carries merged columns itself;
 * QXERR_FORMULA_MERGE_TOO_LARGE when the whole would pass 65535 bytes.
 */
QXAPI QXSTATUS QxFormulaSetColumnName(QXHANDLE selection, const char* name,
                                      uint16_t nameLength);
QXAPI QXSTATUS QxFormulaMerge(QXHANDLE column, QXHANDLE selection);

/* ---- Evaluating --------------------------------------------------------------------- */

/*
 * A computation: the formula made ready for any number of evaluations. The formula block
 * is not kept: the caller may free it at once. flags reserved (0). One computation is used
 * by one thread at a time; several may share a formula.
 */
QXAPI QXSTATUS QxComputeStart(uint16_t flags, const void* formula, QXHANDLE* compute);

/*
 * Evaluates on an open note (QxNoteOpen/QxNoteCreate), or on none when note is 0.
 * result (may be NULL): a new memory block that the caller frees, holding the value as an
 * item value, with its type word:
 *   numbers 0x0301, a list header (u16 count, u16 0) and the doubles;
 *   times   0x0401, a list header and the QXTIMEs;
 *   texts   0x0501, u16 count, count x u16 lengths, the texts;
 *   no value: 0x0501 with count 0 (the empty text is one entry of length 0).
 * A single value is a list of one. *resultLength: the block's size.
 * *noMatch (may be NULL): 1 when the value is not true (see Truth), so a selection formula
 * does not select the note, else 0. *deleteNote and *modified (may be NULL): always 0 (a
 * formula never changes the note).
 * Statuses: QXERR_INVALID_HANDLE (computation or note), QXERR_FORMULA_VALUE_TOO_LARGE,
 * QXERR_FORMULA_TOO_MUCH_WORK, QXERR_NO_MEMORY; a failed evaluation writes no outputs.
 */
QXAPI QXSTATUS QxComputeEvaluate(QXHANDLE compute, QXHANDLE note, QXHANDLE* result,
                                 uint32_t* resultLength, uint16_t* noMatch,
                                 uint16_t* deleteNote, uint16_t* modified);
QXAPI QXSTATUS QxComputeStop(QXHANDLE compute);

/* ---- Special text ------------------------------------------------------------------- */

/*
 * Special text: platform text holding byte 0x7F marks parts that are rendered for the
 * reader (names, the entry's position). This library writes none of its own, so rendering
 * copies the text unchanged; what it is given is checked all the same.
 *
 * QxBuildUserNamesList: the names a user is known by (the name as given and its display
 * form when that differs), for db, as a names list that QxFreeEvalBlock frees. flags: 1.
 * QxCreateEvalBlock: an evaluation block, freed with QxFreeEvalBlock. reserved: 0.
 * QxRenderSpecialText: writes the rendering of text (length bytes) into out, at most size
 * bytes and no terminator (the caller terminates at *outLength), cut at size. noteId,
 * position, summary and collection describe the entry the text belongs to (0 and NULL
 * without one); dbFileText (may be NULL) names the database. QXERR_INVALID_HANDLE unless
 * names is a names list and eval an evaluation block; QXERR_INVALID_ARG for a null text
 * with a nonzero length or no out / outLength.
 * QxFreeEvalBlock: frees a names list or an evaluation block; QXERR_INVALID_HANDLE for
 * anything else.
 */
QXAPI QXSTATUS QxBuildUserNamesList(QXHANDLE db, const char* name, uint16_t nameLength,
                                    uint16_t flags, QXHANDLE* names);
QXAPI QXSTATUS QxCreateEvalBlock(uint32_t reserved, QXHANDLE* eval);
QXAPI QXSTATUS QxRenderSpecialText(const char* text, uint16_t length, char* out, uint16_t size,
                                   uint32_t noteId, const void* position, const void* summary,
                                   QXHANDLE names, QXHANDLE eval, const char* dbFileText,
                                   QXHANDLE collection, uint16_t* outLength);
QXAPI QXSTATUS QxFreeEvalBlock(QXHANDLE handle);

/* ---- Numbers and texts -------------------------------------------------------------- */

/*
 * Reads a number from *text (at most length bytes, never past a NUL): blanks, an optional
 * sign, digits with at most one "." and at least one digit, an optional exponent, blanks, and
 * nothing else. A value beyond the double range, or a nonzero number that reads as 0, is not
 * a number. On success *value is set and *text advanced past what was read; otherwise
 * QXERR_NOT_A_NUMBER and both are unchanged. reserved1 and reserved2: 0.
 */
QXAPI QXSTATUS QxTextToNumber(uint32_t reserved1, const void* reserved2, const char** text,
                              uint16_t length, double* value);
/*
 * Writes value with up to 15 significant digits, the shortest text that reads back as the
 * same 15-digit number: "." as the point, whole numbers without one, an exponent ("1e+20")
 * where plain digits would be longer. -0 is "0". At most size - 1 characters and a
 * terminator; QXERR_BUFFER_TOO_SMALL (empty text) when it does not fit, QXERR_NOT_A_NUMBER for
 * a value that is not finite.
 */
QXAPI QXSTATUS QxNumberToText(uint32_t reserved1, const void* reserved2, double value,
                              char* buffer, uint16_t size, uint16_t* length);
/*
 * value rounded to `places` decimal places (negative: to tens, hundreds, ...), half away from
 * zero, decided on the shortest decimal text that reads back as value (so 2.675 rounds to
 * 2.68 and 2.5 to 3). The formula language's @@66@@ rounds with this; a value that is not
 * finite is returned as it is.
 */
QXAPI double QxNumberRound(double value, int32_t places);
/*
 * American soundex of a text: its first ASCII letter, upper case, and three digits (zeros
 * added); other bytes are skipped; no letter gives the empty code. At most size - 1
 * characters and a terminator; *codeLength (may be NULL) gets the code's length (4 or 0).
 * QXERR_BUFFER_TOO_SMALL (empty output) when size is below 5.
 */
QXAPI QXSTATUS QxTextSoundex(const char* text, uint16_t length, char* code, uint16_t size,
                             uint16_t* codeLength);

#ifdef __cplusplus
}
#endif

#endif /* QX_FORMULA_H */
