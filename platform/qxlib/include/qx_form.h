/*
 * qxlib forms: running a form's field logic over a note before it is saved. Included by
 * qxlib.h; never include it on its own.
 *
 * The fields are those of the form's $Body items, read as the schema reader reads them:
 * field records (kinds 0xFF8A and 0xFF84) in body order; a subform reference (kind 0xFF7E,
 * or 0xFFAD after an arming record of kind 0xDD with 0xFFAD at byte 4) whose word at byte 4
 * is 14 and whose byte 6 lacks bit 0x10 puts the fields of that subform (class 4, found by
 * name in the form's database) at its place; a field with flag 0x0800 takes its flags, type
 * and formulas from the shared field of its name (class 0x400: the first field record of its
 * $Body without flag 0x0020 whose name is the field's). A subform or shared field that does
 * not exist contributes nothing, as a subform met again (a cycle) or one nested deeper than
 * 16 levels does. A compiled formula with no expression (empty or blank text) counts as none.
 *
 * What the logic does, in this order, on the note as it is in its handle:
 *   1. Values, field by field in body order, each seeing the values set before it:
 *      a computed field (flag 0x0100 without 0x0008) gets the value of its formula (the
 *      default slot); no value removes its items. A field computed for display (0x0100 with
 *      0x0008) is never stored. On a new note (never saved), any other field that the note
 *      lacks (no item of its name) and that has a default formula gets the formula's value,
 *      when it has one; a saved note gets no defaults, so an item an update removed stays
 *      removed.
 *   2. Validations: the validation formula of every field is evaluated on the note as step 1
 *      left it. A value that is not true (see Truth in qx_formula.h; @Success is 1) fails the
 *      field; its first text (what @Failure gives), or when it is no text or is empty the text
 *      "Validation failed for field <name>", is its failure text.
 * Input translations are never run here: the writer of a value translates it as it writes it
 * (the record writer does for every column it writes), and a value the note already holds was
 * translated when it was written, so running them again would translate it twice.
 * A value is stored as an item of the field's name: numbers (0x300), times (0x400) or texts
 * (0x500), as the list type when the field is a list field or the value has several
 * elements; a replaced item keeps its place and flags. Nothing is saved: the caller saves
 * the note with QxNoteUpdate. The note changes only when the call returns 0; any failure,
 * validations included, leaves it exactly as it was.
 */
#ifndef QX_FORM_H
#define QX_FORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Forms (0x2B0..0x2BF). */
#define QXERR_NOTE_VALIDATION 0x02B1 /* a field's validation formula refused the note */
#define QXERR_FORM_DAMAGED    0x02B2 /* the form's field records are damaged */

/* The callback's answer that asks for the next failure. */
#define QX_COMPUTE_CONTINUE 2

/*
 * Called once per failed validation, in field order, without any lock held. fieldName: the
 * field's name (platform characters, terminated). text: a memory block holding the failure
 * text (platform characters) and a terminating NUL; textLength counts the text alone. The
 * block belongs to the callback, which frees it whatever it answers. QX_COMPUTE_CONTINUE asks
 * for the next failure; any other answer ends the reports (the note has failed either way).
 */
typedef uint16_t (*QXCOMPUTEPROC)(void* context, QXHANDLE note, const char* fieldName,
                                  QXHANDLE text, uint16_t textLength);

/*
 * Runs the field logic of a form (above) over an open note. formNote: an open note of class
 * 4 (QXERR_INVALID_ARG for another class), or 0 to use the form the note's Form item names
 * (a text, or a text list's first entry), found as QxDbFindDesignNote finds a form in the
 * note's database. A note without a Form item, or whose form does not exist, has no field
 * logic: 0, nothing changed. flags: 0 (QXERR_INVALID_ARG otherwise). callback may be NULL.
 * Results: 0; QXERR_NOTE_VALIDATION after one or more failed validations, each reported to
 * the callback; QXERR_FORM_DAMAGED for field records or subform references that run past
 * their record or body, a field record without a name, or a $Body that is no rich text
 * (the note's form, its subforms and shared fields alike); QXERR_FORMULA_INVALID for a formula
 * slot that holds no whole compiled formula of its stated length; the status of an
 * evaluation that fails (QXERR_FORMULA_TOO_MUCH_WORK ...) or of a value that cannot be
 * stored (QXERR_ITEM_TOO_LARGE ...); QXERR_INVALID_HANDLE.
 */
QXAPI QXSTATUS QxNoteComputeWithForm(QXHANDLE note, QXHANDLE formNote, uint16_t flags,
                                     QXCOMPUTEPROC callback, void* context);

#ifdef __cplusplus
}
#endif

#endif /* QX_FORM_H */
