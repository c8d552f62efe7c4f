// qxdb's fixture builder: a description of a database (forms, shared fields, views, documents),
// read from plain text or JSON, written into a database through the qxlib C interface only,
// and a listing of what a database holds. Tests link it to build their fixtures.
#ifndef QXDB_FIXTURE_H
#define QXDB_FIXTURE_H

#include "qxlib.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace qxdb {

struct FieldSpec {
  std::string name;
  uint16_t item_type = QX_TYPE_TEXT;  // single-value type; a list field uses the list type
  bool list = false;
  uint8_t number_format = 0;  // 0 general, 1 fixed, 3 currency
  uint8_t digits = 0;
  uint8_t time_kind = 2;      // 0 date, 1 time, 2 timestamp
  uint16_t flags = 0x0002;    // field flags; editable unless told
  std::string description;
  std::vector<std::string> keywords;  // "word" or "word|synonym"
  bool shared = false;        // a reference to the shared field of that name
  std::string subform;        // non-empty: a subform reference instead of a field
  // Field formulas as text, compiled into the field record (empty: none). A computed field
  // (field flag 0x0100) keeps its formula in the default slot.
  std::string default_formula;
  std::string translation_formula;
  std::string validation_formula;
};

struct FormSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::string flags;          // $Flags
  uint8_t form_type = 0;      // 0 document, 1 response, 2 response to response
  std::vector<FieldSpec> fields;
  bool shared_field = false;  // a shared-field note (class 0x400) with one field
};

struct ItemValue {
  std::string name;
  std::vector<std::string> values;  // one for a single value; typed by the document's form
  bool is_number = false;           // JSON numbers for items no field types
};

struct DocumentSpec {
  std::string form;
  std::string label;   // for parent references
  std::string parent;  // label of the parent document
  bool conflict = false;
  std::vector<ItemValue> items;
};

// A view column: its item name in the entries' summaries, its title and its formula.
struct ViewColumnSpec {
  std::string name;
  std::string title;          // empty: the name
  std::string formula;        // empty: the name (the item of that name)
  bool sorted = false;
  bool descending = false;
  uint16_t data_type = 2;     // 0 number, 1 time, 2 text
};

// One sort order of a view: keys are column item names, each ascending unless descending.
struct CollationKeySpec {
  std::string column;
  bool descending = false;
};
struct CollationSpec {
  std::vector<CollationKeySpec> keys;
  bool unique = false;        // one entry per distinct key tuple
};

struct ViewSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::string flags;                     // $Flags
  std::string selection;                 // the selection formula's text
  std::vector<ViewColumnSpec> columns;
  std::vector<CollationSpec> collations; // $Collation, $Collation1, $Collation2 ...
  bool hierarchy = false;                // responses listed under their parents
  // The items CREATE VIEW adds to an SQL view: its SQL text ($SQLVIEWDEF, host characters;
  // empty: none), the tables it reads ($SQLVIEWDEPENDENCY; none: no item) and its updatable
  // mark ($SQLVIEWUPDATABLE, only when has_updatable).
  std::string sql_text;
  std::vector<std::string> dependencies;
  bool has_updatable = false;
  double updatable = 0;
};

struct DatabaseSpec {
  std::string title;
  uint16_t ods_version = 0;  // 0: the default
  bool full_text = false;    // the database keeps a full-text index
  std::vector<FormSpec> forms;
  std::vector<ViewSpec> views;
  std::vector<DocumentSpec> documents;
};

// Parse a description; false with a message (and its line where it applies).
bool parse_text(const std::string& text, DatabaseSpec* spec, std::string* error);
bool parse_json(const std::string& text, DatabaseSpec* spec, std::string* error);
// JSON when the first non-blank character is '{', plain text otherwise.
bool parse_description(const std::string& text, DatabaseSpec* spec, std::string* error);

// The $Body value of a form (records, without the type word), as the form builder lays it
// out: per field a paragraph, its definition and reference, an empty text run, a second
// paragraph group, a text run with the name, and the field record. The field formulas are
// compiled into the record's slots; one that does not compile gives its status and a message
// (and the one-argument form an empty body).
QXSTATUS form_body(const FormSpec& form, std::string* body, std::string* error);
std::string form_body(const FormSpec& form);
// The 24-byte $Info record.
std::string form_info(uint8_t form_type);

// A view's items as the view builder writes them: $Formula (the compiled selection; none
// is SELECT @All), $ViewFormat (header, column formats, per column its item name, title and
// compiled formula, the second header and the column extensions) and one $Collation item.
// A formula that does not compile gives its status and a message.
QXSTATUS view_formula(const ViewSpec& view, std::string* formula, std::string* error);
QXSTATUS view_format(const ViewSpec& view, std::string* format, std::string* error);
std::string view_collation(const CollationSpec& collation);

// Writes the design and the documents into an open database. On failure the message names
// what could not be written, with the status text.
QXSTATUS write_spec(QXHANDLE db, const DatabaseSpec& spec, std::string* error);
// Creates the database (QxDbCreate) and writes the description into it, as scratch (its
// writes do not wait for the disk: fixtures are rebuilt for every run).
QXSTATUS build_database(const std::string& path, const DatabaseSpec& spec, std::string* error);

// Writes a readable listing of the database: properties, then each note with its items.
QXSTATUS list_database(QXHANDLE db, std::ostream& out);

// A date/time text ("YYYY-MM-DD", "hh:mm:ss[.hh]", or both separated by a blank or 'T').
bool parse_time(const std::string& text, QXTIME* t);
std::string format_time(const QXTIME& t);
std::string unid_text(const QXUNID& u);

}  // namespace qxdb

#endif  // QXDB_FIXTURE_H
