// qxdb's fixture builder: description parsing (plain text, JSON), the form layout, writing
// through the C interface, and the listing.
#include "tools/qxdb/fixture.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

namespace qxdb {
namespace {

// ---- Small helpers -------------------------------------------------------------------

std::string trim(const std::string& s) {
  // An all-blank string ends with b equal to e, so the second loop stops at once and substr(b, 0)
  // gives an empty string. Callers rely on that to test for "nothing there" with empty().
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Works on its own copy, byte by byte. The cast to unsigned char is needed because tolower is
// undefined for negative values, which a plain char above 0x7F can be. Keywords are compared
// through this, while values are taken from the original text so that their case survives.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Cuts at each sep and trims the pieces. Empty pieces are kept and the result always has at least
// one entry: "" gives {""} and "a;;b" gives {"a", "", "b"}. Callers take element 0 without looking
// at the size, so this must stay true.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    out.push_back(trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// Appends a word low byte first whatever the host's byte order: 0x1234 becomes the bytes 34 12.
// The item values and records put together below are built from this and set16.
void put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>(v >> 8));
}
// The low word goes first, so together with put16 the four bytes run from lowest to highest.
void put32(std::string* out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
// Overwrites two bytes in place, low byte first, and never grows the record. The caller must have
// sized rec so that at + 1 lies inside it; the record builders do this by starting from a
// zero-filled string of QxOdsSize bytes.
void set16(std::string* rec, std::size_t at, uint16_t v) {
  (*rec)[at] = static_cast<char>(v & 0xFF);
  (*rec)[at + 1] = static_cast<char>(v >> 8);
}

std::string status_text(QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  return text;
}

// Host text to the platform character set, and back.
std::string to_platform(const std::string& host) {
  // The copy serves as source and target of the translation, so the result has exactly as many
  // bytes as the input. keyword_list and the length fields of several records depend on that. The
  // call takes 16-bit lengths, hence the cap at 0xFFFF.
  std::string out = host;
  // An empty string has no bytes to translate, so the library is not called for it.
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, out.data(),
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)), &out[0],
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)));
  return out;
}
std::string to_host(const std::string& platform) {
  std::string out = platform;
  if (!out.empty())
    QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, out.data(),
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)), &out[0],
                    static_cast<uint16_t>(std::min<std::size_t>(out.size(), 0xFFFF)));
  return out;
}

// ---- Field types ---------------------------------------------------------------------

// "text", "number", "date", "time", "timestamp", "richtext"; false for anything else.
bool set_type(FieldSpec* f, const std::string& word) {
  // The word is matched without regard to case. Text and JSON descriptions both come through here,
  // so a type added here is known to both.
  std::string w = lower(word);
  if (w == "text")
    f->item_type = QX_TYPE_TEXT;
  else if (w == "number")
    f->item_type = QX_TYPE_NUMBER;
  else if (w == "richtext")
    f->item_type = QX_TYPE_RICH_TEXT;
  else if (w == "date" || w == "time" || w == "timestamp") {
    // Dates, times and timestamps share one item type; time_kind alone tells them apart, as 0, 1
    // and 2. field_record puts it into the field's record, while the stored values look the same
    // for all three.
    f->item_type = QX_TYPE_TIME;
    f->time_kind = w == "date" ? 0 : w == "time" ? 1 : 2;
  } else {
    // An unknown word leaves the field untouched, and the caller words the error.
    return false;
  }
  return true;
}

// Options after the type: list, fixed N, currency N, general, computed, readonly,
// shared, description=..., keywords=a;b|c.
bool set_option(FieldSpec* f, const std::vector<std::string>& words, std::size_t* i) {
  // i comes as a pointer because an option may use up the word after it: for "fixed 2" it stands
  // on "fixed" at the call and on "2" at the return, and the caller's loop then steps past both.
  // The words computed and readonly both clear flag 0x0002; computed also sets 0x0100.
  std::string w = lower(words[*i]);
  // Takes the next word as a number only when it starts with a digit. In "fixed computed" nothing
  // is consumed, digits keeps its default and "computed" is read as the next option. Looking at
  // character 0 is allowed because words_of yields no empty words.
  auto number_arg = [&](uint8_t* out) {
    if (*i + 1 < words.size() && std::isdigit(static_cast<unsigned char>(words[*i + 1][0])))
      *out = static_cast<uint8_t>(std::atoi(words[++*i].c_str()));
  };
  if (w == "list")
    f->list = true;
  else if (w == "general")
    f->number_format = 0;
  else if (w == "fixed") {
    // The format numbers 1 for fixed and 3 for currency are repeated in json_field; the two places
    // must agree.
    f->number_format = 1;
    number_arg(&f->digits);
  } else if (w == "currency") {
    f->number_format = 3;
    number_arg(&f->digits);
  } else if (w == "computed")
    f->flags = static_cast<uint16_t>((f->flags & ~0x0002) | 0x0100);
  else if (w == "readonly")
    f->flags = static_cast<uint16_t>(f->flags & ~0x0002);
  else if (w == "shared") {
    // The member records the choice for the description, and the flag bit carries it into the
    // field record.
    f->shared = true;
    f->flags |= 0x0800;
  } else if (w.compare(0, 12, "description=") == 0)
    f->description = words[*i].substr(12);
  else if (w.compare(0, 9, "keywords=") == 0) {
    // The prefix was matched in lower case, but the list is cut from the original word, so
    // "keywords=Red;Green|g" keeps its capitals. Blanks end a word, so a keyword given this way
    // cannot contain one.
    f->keywords = split(words[*i].substr(9), ';');
    f->flags |= 0x0200;
  } else {
    // The caller still has i on the offending word and can name it in the message.
    return false;
  }
  return true;
}

// List types are the single type with the lowest bit set, which write_item also uses for its
// values. Rich text has no list form, so a list option on a rich text field is ignored here.
uint16_t stored_type(const FieldSpec& f) {
  if (f.list && f.item_type != QX_TYPE_RICH_TEXT) return static_cast<uint16_t>(f.item_type | 1);
  return f.item_type;
}

// ---- Plain text ----------------------------------------------------------------------
//
//   title Sales
//   ods 0x14
//   fulltext                      (the database keeps a full-text index)
//   form Customer | Cust          (aliases after '|')
//     flags V                     ($Flags)
//     type response               (document, response, response-to-response)
//     field Name text description=Full_name
//     field Amount number fixed 2
//     field Tags text list keywords=red;green|g
//     field Total number computed
//       default Price * Qty       (formulas of the field above: default, translation,
//       translation @Trim(Name)    validation; the rest of the line is the formula text as
//       validation @If(Total > 0; @Success; @Failure("Total must be positive"))
//                                  written, blanks, quotes and ';' kept. A computed field's
//                                  formula is its default.)
//     subform Address
//   sharedfield Phone text
//     validation @If(Phone != ""; @Success; @Failure("no phone"))
//   document Customer label=c1
//     Name = Ann Lee
//     Tags = red ; green          (list values are separated by ';')
//   document Customer parent=c1 conflict
//   view By Name | ByName         (aliases after '|')
//     flags V                     ($Flags)
//     selection SELECT Form = "Customer"   (the rest of the line; none: SELECT @All)
//     hierarchy                   (responses listed under their parents)
//     column Name sorted          (the item name, then: text, number or time; sorted;
//     column Total number sorted descending title=Grand_total formula=Price * Qty
//                                  descending; title= with '_' for a blank; formula= takes
//                                  the rest of the line; no formula: the item itself)
//     collation Name, Total descending   ($Collation, then $Collation1, ...: column names,
//     collation unique Total              each ascending unless descending, ',' between)
//     sqltext SELECT * FROM Orders;       ($SQLVIEWDEF of an SQL view: the rest of the line)
//     depends Orders, Customer            ($SQLVIEWDEPENDENCY: table names, ',' between)
//     updatable 1                         ($SQLVIEWUPDATABLE: a number)
//
// '#' starts a comment line. Words of a description= option use '_' for a blank.

bool fail(std::string* error, int line, const std::string& what) {
  *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + what;
  return false;
}

// first is the index of the field's name; the words before it are the keyword. Both "field" and
// "sharedfield" lines pass 1, so the two accept the same options.
bool parse_field_line(const std::vector<std::string>& words, std::size_t first, FieldSpec* f,
                      int line, std::string* error) {
  if (words.size() < first + 2) return fail(error, line, "a field needs a name and a type");
  f->name = words[first];
  if (!set_type(f, words[first + 1])) return fail(error, line, "unknown type " + words[first + 1]);
  // set_option may move i forward over an option's argument, so the loop must go on from the index
  // it leaves.
  for (std::size_t i = first + 2; i < words.size(); ++i)
    if (!set_option(f, words, &i)) return fail(error, line, "unknown field option " + words[i]);
  // Only the description has its underscores turned into blanks. Field names and keywords keep
  // theirs, since an underscore there is part of the name.
  std::replace(f->description.begin(), f->description.end(), '_', ' ');
  return true;
}

// Runs of blanks and tabs count as one separator and no empty word is returned. A line that is not
// blank therefore has a w[0] with at least one character.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// View lines (after a "view" line): flags, selection, hierarchy, column, collation, and the
// SQL view's sqltext, depends and updatable.
bool parse_view_line(ViewSpec* v, const std::string& key, const std::string& rest,
                     const std::vector<std::string>& w, int line, std::string* error) {
  // key is the line's first word in lower case, rest the trimmed remainder in its original case,
  // and w all the words with the keyword at w[0]. Values are taken from rest where blanks matter
  // and from w where single words are enough.
  if (key == "flags") {
    v->flags = rest;
  } else if (key == "selection") {
    if (rest.empty()) return fail(error, line, "selection needs a formula");
    v->selection = rest;
  } else if (key == "hierarchy") {
    if (!rest.empty()) return fail(error, line, "hierarchy takes nothing after it");
    v->hierarchy = true;
  } else if (key == "column") {
    if (w.size() < 2) return fail(error, line, "a column needs an item name");
    ViewColumnSpec c;
    c.name = w[1];
    // at follows the words through rest so that a formula can be cut out with its own spacing. For
    // "Total number title=A formula=Price * Qty" it goes 5, 12, 20; "formula=" is then found at 21
    // and the formula starts at 29.
    std::size_t at = rest.find(w[1]) + w[1].size();  // where the next word is looked for
    for (std::size_t i = 2; i < w.size(); ++i) {
      at = rest.find(w[i], at);
      std::string o = lower(w[i]);
      // Column types are numbered 0 for number, 1 for time and 2 for text, the values view_format
      // stores.
      if (o == "text" || o == "number" || o == "time")
        c.data_type = o == "number" ? 0 : o == "time" ? 1 : 2;
      else if (o == "sorted")
        c.sorted = true;
      else if (o == "descending")
        c.descending = true;
      else if (o.compare(0, 6, "title=") == 0)
        c.title = w[i].substr(6);
      else if (o.compare(0, 8, "formula=") == 0) {
        // The formula is the rest of the line, as written.
        c.formula = trim(rest.substr(at + 8));
        // The words after "formula=" belong to the formula, so they must not be read as options:
        // "formula=sorted" names an item and does not sort the column.
        break;
      } else
        return fail(error, line, "unknown column option " + w[i]);
      // Moving past the word just read makes the next search start behind it, so a word that also
      // occurs earlier in the line is not found again at its old place.
      at += w[i].size();
    }
    // A title is one word in the description, so underscores stand for its blanks. The item name
    // and the formula are left alone.
    std::replace(c.title.begin(), c.title.end(), '_', ' ');
    v->columns.push_back(c);
  } else if (key == "collation") {
    CollationSpec c;
    std::string keys = rest;
    // "unique" counts only as a whole first word. "unique Total" is a unique collation on Total,
    // "UniqueId" is a column name, and "unique, Total" has two keys, the first being a column
    // called unique.
    if (lower(keys.substr(0, 6)) == "unique" && (keys.size() == 6 || keys[6] == ' ')) {
      c.unique = true;
      keys = trim(keys.substr(6));
    }
    // A collation line without keys is accepted and gives a collation with an empty key list.
    if (!keys.empty()) {
      // A stray comma, as in "Name,,Total", produces an empty part, whose word list is empty and
      // is refused below. Each part is a one-word column name, optionally followed by its
      // direction; without one the key is ascending.
      for (const std::string& part : split(keys, ',')) {
        std::vector<std::string> kw = words_of(part);
        if (kw.empty() || kw.size() > 2 || (kw.size() == 2 && lower(kw[1]) != "descending" &&
                                            lower(kw[1]) != "ascending"))
          return fail(error, line, "a collation key is a column name and descending or ascending");
        c.keys.push_back(CollationKeySpec{kw[0], kw.size() == 2 && lower(kw[1]) == "descending"});
      }
    }
    v->collations.push_back(c);
  } else if (key == "sqltext") {
    if (rest.empty()) return fail(error, line, "sqltext needs the view's SQL text");
    v->sql_text = rest;
  } else if (key == "depends") {
    for (const std::string& name : split(rest, ',')) {
      // split returns one empty entry for an empty rest, so this test also catches a "depends"
      // with nothing after it.
      if (trim(name).empty()) return fail(error, line, "depends needs table names");
      v->dependencies.push_back(trim(name));
    }
  } else if (key == "updatable") {
    char* end = nullptr;
    // end must reach the terminator for the whole text to be a number: "1 x" stops at the blank
    // and is refused. An empty text stops at the terminator as well, which is why it is tested
    // separately.
    double x = std::strtod(rest.c_str(), &end);
    if (rest.empty() || *end) return fail(error, line, "updatable needs a number");
    // The separate mark lets a value of 0 be told from a view that has no such line; write_view
    // writes the item only when it is set.
    v->has_updatable = true;
    v->updatable = x;
  } else {
    return fail(error, line, "cannot read in a view: " + key);
  }
  return true;
}

}  // namespace

// Reads line by line and remembers the block it is in: a form, a document or a view. Each line is
// tried first as a formula of the last field, then as a document item, then as a keyword. The
// first error ends the reading, and spec then holds what was read up to there.
bool parse_text(const std::string& text, DatabaseSpec* spec, std::string* error) {
  *spec = DatabaseSpec();
  std::istringstream in(text);
  std::string raw;
  int line = 0;
  // These pointers refer to the last element of their vectors. Adding an element may move the
  // others, so each is set again right after its vector grows, and field is dropped before a new
  // form or field is added.
  FormSpec* form = nullptr;
  DocumentSpec* doc = nullptr;
  FieldSpec* field = nullptr;  // the field that formula lines belong to
  ViewSpec* view = nullptr;
  while (std::getline(in, raw)) {
    // Counted before blank and comment lines are skipped, so messages give the line's position in
    // the text, starting at 1.
    ++line;
    std::string s = trim(raw);
    if (s.empty() || s[0] == '#') continue;
    std::vector<std::string> w = words_of(s);
    std::string key = lower(w[0]);
    std::string rest = trim(s.substr(w[0].size()));
    // This must come before field is reset below. Inside a document these words are ordinary item
    // names, so "default = x" there is data, which the test of doc allows for.
    if (!doc && (key == "default" || key == "translation" || key == "validation")) {
      if (!field) return fail(error, line, key + " must follow a field line");
      if (rest.empty()) return fail(error, line, key + " needs a formula");
      (key == "default"       ? field->default_formula
       : key == "translation" ? field->translation_formula
                              : field->validation_formula) = rest;
      continue;
    }
    // A line of another kind ends the run of formula lines. Blank and comment lines never get
    // here, so they may stand between a field and its formulas.
    field = nullptr;
    // Inside a document, "name = value" is an item whatever its name: an item called Title or
    // Form is data, never the keyword of the same name.
    if (doc) {
      // The first '=' separates name and values, so a value may contain further ones.
      std::size_t eq = s.find('=');
      std::string name = eq == std::string::npos ? std::string() : trim(s.substr(0, eq));
      // The name must be a single word. That lets a new block through: in "document Customer
      // label=c1" the part before '=' is "document Customer label", which has blanks, so the line
      // goes on to the keywords.
      if (!name.empty() && name.find_first_of(" \t") == std::string::npos) {
        ItemValue v;
        v.name = name;
        // "red ; green" becomes two values. Whether they are written as a list is decided later in
        // write_item, from the form's field if there is one.
        v.values = split(s.substr(eq + 1), ';');
        doc->items.push_back(v);
        continue;
      }
    }
    // An open view takes the lines that reach its branch below before the form's branches are
    // tried. It has to be closed here, or a form's "flags" or "field" line would be read as a view
    // line.
    if (key == "form" || key == "sharedfield" || key == "document") view = nullptr;
    if (key == "title") {
      spec->title = rest;
    } else if (key == "ods") {
      // Base 0 lets strtoul read the prefix: 0x14 and 20 give the same version, and a leading 0
      // means octal, so 020 is 16.
      spec->ods_version = static_cast<uint16_t>(std::strtoul(rest.c_str(), nullptr, 0));
    } else if (key == "fulltext") {
      if (!rest.empty()) return fail(error, line, "fulltext takes nothing after it");
      spec->full_text = true;
    } else if (key == "form" || key == "sharedfield") {
      // A shared field is kept as a form with one field and the same name, marked by shared_field.
      // That lets write_form build both kinds of note from one structure.
      spec->forms.emplace_back();
      form = &spec->forms.back();
      doc = nullptr;
      if (key == "sharedfield") {
        form->shared_field = true;
        FieldSpec f;
        if (!parse_field_line(w, 1, &f, line, error)) return false;
        form->name = f.name;
        form->fields.push_back(f);
        // field stays set while form is cleared: formula lines after a shared field still reach
        // it, but a following "field" line has no form to join and is refused. The continue skips
        // the reading of names and aliases meant for forms.
        field = &form->fields.back();
        form = nullptr;
        continue;
      }
      // "Customer | Cust" gives the name Customer and the alias Cust. The name may contain blanks
      // because it is cut from rest and not from the words.
      std::vector<std::string> names = split(rest, '|');
      form->name = names[0];
      form->aliases.assign(names.begin() + 1, names.end());
      if (form->name.empty()) return fail(error, line, "a form needs a name");
    } else if (key == "document") {
      spec->documents.emplace_back();
      doc = &spec->documents.back();
      form = nullptr;
      if (w.size() < 2) return fail(error, line, "a document needs its form");
      // The form is one word here. find_field also compares it with the aliases, so a form whose
      // name has blanks can be referred to by an alias of one word.
      doc->form = w[1];
      // Labels keep their case, as they are taken from the original word. Whether a parent label
      // exists is checked only when the documents are written.
      for (std::size_t i = 2; i < w.size(); ++i) {
        std::string o = lower(w[i]);
        if (o.compare(0, 6, "label=") == 0)
          doc->label = w[i].substr(6);
        else if (o.compare(0, 7, "parent=") == 0)
          doc->parent = w[i].substr(7);
        else if (o == "conflict")
          doc->conflict = true;
        else
          return fail(error, line, "unknown document option " + w[i]);
      }
    } else if (key == "view") {
      // A view closes the form and the document before it, so the lines that follow cannot be
      // taken for theirs.
      spec->views.emplace_back();
      view = &spec->views.back();
      form = nullptr;
      doc = nullptr;
      std::vector<std::string> names = split(rest, '|');
      view->name = names[0];
      view->aliases.assign(names.begin() + 1, names.end());
      if (view->name.empty()) return fail(error, line, "a view needs a name");
    } else if (view) {
      // While a view is open, a key not handled above is passed here, so an unknown one is
      // reported as a view error. title, ods and fulltext are handled earlier and keep their
      // meaning inside a view.
      if (!parse_view_line(view, key, rest, w, line, error)) return false;
    } else if (form && key == "flags") {
      form->flags = rest;
    } else if (form && key == "type") {
      std::string t = lower(rest);
      if (t == "document")
        form->form_type = 0;
      else if (t == "response")
        form->form_type = 1;
      else if (t == "response-to-response")
        form->form_type = 2;
      else
        return fail(error, line, "unknown form type " + rest);
    } else if (form && key == "field") {
      FieldSpec f;
      if (!parse_field_line(w, 1, &f, line, error)) return false;
      form->fields.push_back(f);
      // Remembered so that formula lines directly after this one are stored in the field.
      field = &form->fields.back();
    } else if (form && key == "subform") {
      FieldSpec f;
      // An entry with a subform name carries nothing else. The writers tell the two kinds of entry
      // apart by whether subform is empty, so it must not be.
      f.subform = rest;
      if (rest.empty()) return fail(error, line, "a subform needs a name");
      form->fields.push_back(f);
    } else if (doc && s.find('=') != std::string::npos) {
      // Item names with blanks arrive here, such as "First Name = Ann", because the earlier test
      // wants a single word. It works as long as the first word is not one of the keywords handled
      // above. A line starting with '=' also ends here and is refused for its missing name.
      std::size_t eq = s.find('=');
      ItemValue v;
      v.name = trim(s.substr(0, eq));
      v.values = split(s.substr(eq + 1), ';');
      if (v.name.empty()) return fail(error, line, "an item needs a name");
      doc->items.push_back(v);
    } else {
      return fail(error, line, "cannot read: " + s);
    }
  }
  return true;
}

// ---- JSON ----------------------------------------------------------------------------
//
// {"title": "...", "ods": 20, "fulltext": true,
//  "forms": [{"name": "Customer", "aliases": ["Cust"], "flags": "", "type": "response",
//             "fields": [{"name": "Name", "type": "text", "list": false,
//                         "format": "fixed", "digits": 2, "computed": false,
//                         "description": "...", "keywords": ["a", "b|B"], "shared": false,
//                         "default": "\"Ann\"", "translation": "@Trim(Name)",
//                         "validation": "@If(Name != \"\"; @Success; @Failure(\"empty\"))"},
//                        {"subform": "Address"}]}],
//  "sharedfields": [{"name": "Phone", "type": "text"}],
//  "views": [{"name": "By Name", "aliases": ["ByName"], "flags": "",
//             "selection": "SELECT Form = \"Customer\"", "hierarchy": false,
//             "columns": [{"name": "Name", "title": "Name", "formula": "", "type": "text",
//                          "sorted": true, "descending": false}],
//             "collations": [{"unique": false,
//                             "keys": [{"column": "Name", "descending": false}]}],
//             "sqltext": "SELECT * FROM Customer;", "depends": ["Customer"],
//             "updatable": 1}],
//  "documents": [{"form": "Customer", "label": "c1", "parent": "c0", "conflict": false,
//                 "items": {"Name": "Ann", "Amount": 12.5, "Tags": ["a", "b"]}}]}

namespace {

// kind says which of the other members counts. An object's members are kept in a vector, in source
// order and with duplicates, so document items are written in the order in which they were
// described.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double number = 0;
  std::string text;  // strings; numbers keep their source text
  std::vector<Json> elements;
  std::vector<std::pair<std::string, Json>> members;

  // The first member of that name wins when it occurs twice. A value that is not an object has no
  // members and gives null, which json_text and json_true accept, so optional keys can be looked
  // up without further tests.
  const Json* get(const std::string& key) const {
    for (const auto& m : members)
      if (m.first == key) return &m.second;
    return nullptr;
  }
};

// A recursive descent parser in which every method moves the shared position pos_ forward. A
// method that fails sets message_ and returns false, and the callers pass the false up unchanged,
// so the message and the offset are those of the place where reading stopped.
class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool parse(Json* out, std::string* error) {
    // The value must be followed by nothing but blanks. Text after it makes this fail without any
    // method having set a message, and "unexpected text" is then used.
    if (!value(out, 0) || (skip(), pos_ != s_.size())) {
      *error = "JSON: " + (message_.empty() ? std::string("unexpected text") : message_) +
               " at offset " + std::to_string(pos_);
      return false;
    }
    return true;
  }

 private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Skips blanks, then takes the character only if it is c. On a mismatch just the blanks are
  // gone, so another character can be tried at the same place.
  bool eat(char c) {
    skip();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // The parenthesized pairs such as (message_ = "...", false) use the comma operator: they set the
  // message and have the value false. The outermost value has depth 0.
  bool value(Json* out, int depth) {
    // Each level of nesting is a call of this method, so the limit keeps deeply nested text from
    // using up the stack.
    if (depth > 64) return (message_ = "nested too deeply", false);
    skip();
    if (pos_ >= s_.size()) return (message_ = "unexpected end", false);
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      out->kind = Json::Object;
      // The empty object is settled here because the loop below demands a member each time round.
      // After a comma a key must follow, so {"a": 1,} fails with "string expected".
      if (eat('}')) return true;
      do {
        Json key;
        skip();
        if (!string(&key)) return false;
        if (!eat(':')) return (message_ = "':' expected", false);
        Json v;
        // Each member is read into its own Json and moved in when complete.
        if (!value(&v, depth + 1)) return false;
        out->members.emplace_back(key.text, std::move(v));
      } while (eat(','));
      return eat('}') || (message_ = "'}' expected", false);
    }
    if (c == '[') {
      ++pos_;
      out->kind = Json::Array;
      if (eat(']')) return true;
      // As with objects, an element is demanded after each comma: [1,] ends in "value expected".
      do {
        Json v;
        if (!value(&v, depth + 1)) return false;
        out->elements.push_back(std::move(v));
      } while (eat(','));
      return eat(']') || (message_ = "']' expected", false);
    }
    if (c == '"') return string(out);
    for (const char* word : {"true", "false", "null"}) {
      std::size_t n = std::strlen(word);
      // Only the word's own letters are compared. In "trueish" the rest "ish" stays unread, and
      // the caller refuses it when it looks for a comma or a closing bracket.
      if (s_.compare(pos_, n, word) == 0) {
        pos_ += n;
        // The first letter is enough to tell the three words apart: n is null, t is true, and
        // otherwise the word is false.
        out->kind = word[0] == 'n' ? Json::Null : Json::Bool;
        out->b = word[0] == 't';
        return true;
      }
    }
    // Collects the characters a number can be made of, in any order, and leaves the judging to
    // strtod: "1-2" is collected whole, strtod stops at the '-', and the result is "bad number".
    std::size_t start = pos_;
    while (pos_ < s_.size() && std::strchr("+-0123456789.eE", s_[pos_])) ++pos_;
    if (start == pos_) return (message_ = "value expected", false);
    out->kind = Json::Number;
    // The source text is kept next to the value so that an item is converted from what was written
    // and not from a number printed again.
    out->text = s_.substr(start, pos_ - start);
    char* end = nullptr;
    out->number = std::strtod(out->text.c_str(), &end);
    return (end && *end == '\0') || (message_ = "bad number", false);
  }
  // Adds to out->text without clearing it, so the caller must pass a fresh Json. pos_ has to stand
  // on the opening quote; blanks before it are the caller's to skip.
  bool string(Json* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return (message_ = "string expected", false);
    ++pos_;
    out->kind = Json::String;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c != '\\') {
        out->text += c;
        continue;
      }
      // A backslash as the very last byte leaves the loop, and the test after the loop reports the
      // string as unterminated.
      if (pos_ >= s_.size()) break;
      char e = s_[pos_++];
      switch (e) {
        case 'n':
          out->text += '\n';
          break;
        case 't':
          out->text += '\t';
          break;
        case 'r':
          out->text += '\r';
          break;
        case 'b':
          out->text += '\b';
          break;
        case 'f':
          out->text += '\f';
          break;
        case 'u': {
          if (pos_ + 4 > s_.size()) return (message_ = "bad escape", false);
          unsigned code =
              static_cast<unsigned>(std::strtoul(s_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
          // Texts are bytes: code points up to 0xFF stand for themselves.
          if (code > 0xFF) return (message_ = "only \\u0000-\\u00FF can be written", false);
          out->text += static_cast<char>(code);
          break;
        }
        // The character after the backslash stands for itself, which covers the quote, the
        // backslash and the slash.
        default:
          out->text += e;
      }
    }
    // The loop ends at a closing quote or at the end of the text; this tells the two apart before
    // the quote is stepped over.
    if (pos_ >= s_.size()) return (message_ = "unterminated string", false);
    ++pos_;
    return true;
  }

  // Only a reference: the text must outlive the parser. parse_json meets this by using the parser
  // within a single expression.
  const std::string& s_;
  std::size_t pos_ = 0;
  std::string message_;
};

// A missing member and one of another kind both give "". Callers that need a value test for empty,
// and those that must refuse a wrong kind look at kind themselves.
std::string json_text(const Json* j) { return j && j->kind == Json::String ? j->text : ""; }
// Only the literal true counts; a missing member, the number 1 and the string "true" are all
// false.
bool json_true(const Json* j) { return j && j->kind == Json::Bool && j->b; }

bool json_field(const Json& j, FieldSpec* f, std::string* error) {
  if (j.kind != Json::Object) return fail(error, 0, "a field must be an object");
  // A "subform" key decides the kind of the entry: the other keys are not looked at, and the
  // result has only its subform name set.
  if (const Json* sub = j.get("subform")) {
    f->subform = json_text(sub);
    return !f->subform.empty() || fail(error, 0, "a subform needs a name");
  }
  f->name = json_text(j.get("name"));
  if (f->name.empty()) return fail(error, 0, "a field needs a name");
  std::string type = json_text(j.get("type"));
  // A field without a type is a text field, whereas the plain text form demands the type.
  if (!set_type(f, type.empty() ? "text" : type)) return fail(error, 0, "unknown type " + type);
  f->list = json_true(j.get("list"));
  std::string format = lower(json_text(j.get("format")));
  // The same numbers as in set_option. Another word, or none, gives 0, the general format.
  f->number_format = format == "fixed" ? 1 : format == "currency" ? 3 : 0;
  if (const Json* d = j.get("digits")) f->digits = static_cast<uint8_t>(d->number);
  // computed and readonly both clear 0x0002 and computed adds 0x0100, as in set_option, so both
  // kinds of description end in the same flags.
  if (json_true(j.get("computed"))) f->flags = static_cast<uint16_t>((f->flags & ~0x0002) | 0x0100);
  if (json_true(j.get("readonly"))) f->flags = static_cast<uint16_t>(f->flags & ~0x0002);
  if (json_true(j.get("shared"))) {
    f->shared = true;
    f->flags |= 0x0800;
  }
  f->description = json_text(j.get("description"));
  // Pairs each key with the member it fills, so the three formulas go through one check. A further
  // formula needs its entry here and its own place in field_record.
  const std::pair<const char*, std::string*> formulas[] = {
      {"default", &f->default_formula},
      {"translation", &f->translation_formula},
      {"validation", &f->validation_formula}};
  for (const auto& [key, slot] : formulas) {
    const Json* v = j.get(key);
    // Checked before json_text is used, because that would turn a number or null into "", and the
    // formula would vanish without a message.
    if (v && v->kind != Json::String)
      return fail(error, 0, std::string(key) + " of field " + f->name + " must be a string");
    *slot = json_text(v);
  }
  if (const Json* k = j.get("keywords")) {
    for (const Json& e : k->elements) f->keywords.push_back(json_text(&e));
    // Set whenever the key is present, even for an empty list; field_record then writes no keyword
    // list.
    f->flags |= 0x0200;
  }
  return true;
}

// Turns any value into the list of texts that write_item converts. Numbers keep their source text,
// true and false become "1" and "0", and anything else becomes "". An empty array leaves no values
// at all.
bool json_values(const Json& j, ItemValue* v) {
  auto one = [&](const Json& e) {
    // One number marks the whole item, but the mark counts only when no field of the form gives
    // the type. Without such a field, [1, "x"] becomes a number list, and write_item then refuses
    // "x".
    if (e.kind == Json::Number) v->is_number = true;
    v->values.push_back(e.kind == Json::String || e.kind == Json::Number ? e.text
                        : e.kind == Json::Bool                           ? (e.b ? "1" : "0")
                                                                         : "");
  };
  if (j.kind == Json::Array) {
    for (const Json& e : j.elements) one(e);
  } else {
    one(j);
  }
  return true;
}

bool json_view(const Json& j, ViewSpec* v, std::string* error) {
  if (j.kind != Json::Object) return fail(error, 0, "a view must be an object");
  v->name = json_text(j.get("name"));
  if (v->name.empty()) return fail(error, 0, "a view needs a name");
  if (const Json* a = j.get("aliases"))
    for (const Json& e : a->elements) v->aliases.push_back(json_text(&e));
  v->flags = json_text(j.get("flags"));
  // An empty selection is allowed, as view_formula puts SELECT @All in its place.
  v->selection = json_text(j.get("selection"));
  v->hierarchy = json_true(j.get("hierarchy"));
  if (const Json* columns = j.get("columns")) {
    for (const Json& e : columns->elements) {
      ViewColumnSpec c;
      c.name = json_text(e.get("name"));
      if (c.name.empty()) return fail(error, 0, "a column of view " + v->name + " needs a name");
      c.title = json_text(e.get("title"));
      c.formula = json_text(e.get("formula"));
      std::string type = lower(json_text(e.get("type")));
      // An unknown word is refused, while a missing type passes and becomes 2, text, below.
      if (!type.empty() && type != "text" && type != "number" && type != "time")
        return fail(error, 0, "unknown column type " + type);
      c.data_type = type == "number" ? 0 : type == "time" ? 1 : 2;
      c.sorted = json_true(e.get("sorted"));
      c.descending = json_true(e.get("descending"));
      v->columns.push_back(c);
    }
  }
  if (const Json* collations = j.get("collations")) {
    for (const Json& e : collations->elements) {
      CollationSpec c;
      c.unique = json_true(e.get("unique"));
      if (const Json* keys = e.get("keys")) {
        for (const Json& k : keys->elements) {
          CollationKeySpec key{json_text(k.get("column")), json_true(k.get("descending"))};
          // A key without a column could not be found in the view, so it is refused here, before
          // anything is written.
          if (key.column.empty()) return fail(error, 0, "a collation key needs a column");
          c.keys.push_back(key);
        }
      }
      v->collations.push_back(c);
    }
  }
  v->sql_text = json_text(j.get("sqltext"));
  if (const Json* depends = j.get("depends")) {
    for (const Json& e : depends->elements) {
      std::string name = json_text(&e);
      // "depends" holds table names only; an entry that is not a string reads as empty and is
      // caught here too.
      if (name.empty()) return fail(error, 0, "a dependency of view " + v->name + " needs a name");
      v->dependencies.push_back(name);
    }
  }
  if (const Json* u = j.get("updatable")) {
    // A mark of another kind is refused because its number member would still be 0 and would be
    // stored as if it had been given.
    if (u->kind != Json::Number)
      return fail(error, 0, "the updatable mark of view " + v->name + " must be a number");
    v->has_updatable = true;
    v->updatable = u->number;
  }
  return true;
}

}  // namespace

// Fills the same structure as parse_text, so everything after parsing works alike for both. Errors
// carry an offset when the JSON itself is malformed and a plain message when its contents do not
// fit.
bool parse_json(const std::string& text, DatabaseSpec* spec, std::string* error) {
  *spec = DatabaseSpec();
  Json root;
  if (!JsonParser(text).parse(&root, error)) return false;
  if (root.kind != Json::Object) return fail(error, 0, "the description must be an object");
  spec->title = json_text(root.get("title"));
  // JSON numbers have no hexadecimal form, so the version 0x14 of a plain text description is
  // written as 20 here.
  if (const Json* o = root.get("ods")) spec->ods_version = static_cast<uint16_t>(o->number);
  spec->full_text = json_true(root.get("fulltext"));
  if (const Json* forms = root.get("forms")) {
    for (const Json& jf : forms->elements) {
      FormSpec f;
      f.name = json_text(jf.get("name"));
      if (f.name.empty()) return fail(error, 0, "a form needs a name");
      if (const Json* a = jf.get("aliases"))
        for (const Json& e : a->elements) f.aliases.push_back(json_text(&e));
      f.flags = json_text(jf.get("flags"));
      std::string t = lower(json_text(jf.get("type")));
      // A missing type makes a document form, number 0. The numbers are those form_info expects.
      f.form_type = t == "response" ? 1 : t == "response-to-response" ? 2 : 0;
      if (const Json* fields = jf.get("fields")) {
        for (const Json& e : fields->elements) {
          FieldSpec fs;
          if (!json_field(e, &fs, error)) return false;
          f.fields.push_back(fs);
        }
      }
      spec->forms.push_back(f);
    }
  }
  if (const Json* shared = root.get("sharedfields")) {
    for (const Json& e : shared->elements) {
      FormSpec f;
      FieldSpec fs;
      if (!json_field(e, &fs, error)) return false;
      // The same shape parse_text gives a shared field: a form of one field that carries the
      // field's name.
      f.name = fs.name;
      f.shared_field = true;
      f.fields.push_back(fs);
      spec->forms.push_back(f);
    }
  }
  if (const Json* views = root.get("views")) {
    for (const Json& jv : views->elements) {
      ViewSpec v;
      if (!json_view(jv, &v, error)) return false;
      spec->views.push_back(v);
    }
  }
  if (const Json* docs = root.get("documents")) {
    for (const Json& jd : docs->elements) {
      DocumentSpec d;
      d.form = json_text(jd.get("form"));
      d.label = json_text(jd.get("label"));
      d.parent = json_text(jd.get("parent"));
      d.conflict = json_true(jd.get("conflict"));
      if (const Json* items = jd.get("items")) {
        // Goes through the members directly instead of using get, so the items keep their order
        // and a name given twice yields two items.
        for (const auto& m : items->members) {
          ItemValue v;
          v.name = m.first;
          json_values(m.second, &v);
          d.items.push_back(v);
        }
      }
      spec->documents.push_back(d);
    }
  }
  return true;
}

// The first character that is not blank decides. The original text is passed on, not the trimmed
// copy, so that line numbers and offsets in messages match what the user wrote.
bool parse_description(const std::string& text, DatabaseSpec* spec, std::string* error) {
  std::string t = trim(text);
  return !t.empty() && t[0] == '{' ? parse_json(text, spec, error) : parse_text(text, spec, error);
}

// ---- Times and UNIDs -----------------------------------------------------------------

namespace {

// Day 1 = 0001-01-01 (proleptic Gregorian), as the library counts days.
uint32_t day_number(int y, int m, int d) {
  // January and February are counted with the year before, so a year starts in March and its leap
  // day comes last. The day of the year then needs no leap year test.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. Subtracting 399 from
  // negative years makes the division round down instead of towards zero.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // Days since 1 March. For January m becomes 10, and (153 * 10 + 2) / 5 is 306, the number of
  // days from March to December.
  long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 moves the origin to 1970-01-01 and 719163 is that date's own number here. For
  // 0001-01-01, y is 0 and doe is 306, and 306 - 719468 + 719163 gives 1.
  return static_cast<uint32_t>(era * 146097 + doe - 719468 + 719163);
}

// The inverse of day_number, with the same March years and eras. Day 1 gives z = 306, year 0 of
// the era and month index 10, which is January; the last line then adds the 1 back to the year.
void civil(uint32_t day, int* y, unsigned* m, unsigned* d) {
  long z = static_cast<long>(day) - 719163 + 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  // Takes the leap days out before dividing by 365: one for each 1460 days, except at the
  // centuries, and again at the era's last day, 146096.
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  *y = static_cast<int>(yoe + era * 400 + (*m <= 2));
}

}  // namespace

// Accepts a date, a time, or both with a blank or a T between them. An absent part keeps its
// marker, day 0 or QX_TIME_NO_TICKS. On false, t may be partly filled and must not be used.
bool parse_time(const std::string& text, QXTIME* t) {
  std::string s = trim(text);
  // hs starts at 0 because hundredths are optional and sscanf leaves it alone when they are
  // missing.
  int y, mo, d, h, mi, sec, hs = 0;
  char tail = 0;
  t->day = 0;
  t->ticks = QX_TIME_NO_TICKS;
  std::string date = s, time;
  std::size_t sep = s.find_first_of(" T");
  // A colon without a dash means a time alone, so the whole text moves from date to time.
  // Otherwise the first blank or T separates the two.
  if (s.find(':') != std::string::npos && s.find('-') == std::string::npos) {
    date.clear();
    time = s;
  } else if (sep != std::string::npos) {
    date = s.substr(0, sep);
    time = trim(s.substr(sep + 1));
  }
  if (!date.empty()) {
    // tail catches text after the day: with it sscanf fills four values instead of three and the
    // date is refused.
    if (std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &mo, &d, &tail) != 3 || y < 1 || mo < 1 ||
        mo > 12 || d < 1 || d > 31)
      return false;
    t->day = day_number(y, mo, d);
  }
  if (!time.empty()) {
    // Three values are a time in seconds and four add the hundredths, so ".50" is half a second.
    // Five mean that something follows the hundredths.
    int n = std::sscanf(time.c_str(), "%2d:%2d:%2d.%2d%c", &h, &mi, &sec, &hs, &tail);
    if (n < 3 || n > 4 || h > 23 || mi > 59 || sec > 59 || h < 0 || mi < 0 || sec < 0) return false;
    // Ticks are hundredths of a second since midnight: 01:02:03.04 is ((62 * 60) + 3) * 100 + 4 =
    // 372304.
    t->ticks = static_cast<uint32_t>(((h * 60 + mi) * 60 + sec) * 100 + hs);
  }
  // Fails when neither part was given, which is what an empty text comes to.
  return t->day != 0 || t->ticks != QX_TIME_NO_TICKS;
}

// Writes the form parse_time reads, leaving out a part that is absent; a value with neither part
// gives an empty string.
std::string format_time(const QXTIME& t) {
  char buf[64] = "";
  std::string out;
  if (t.day) {
    int y;
    unsigned m, d;
    civil(t.day, &y, &m, &d);
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    out = buf;
  }
  if (t.ticks != QX_TIME_NO_TICKS) {
    // Undoes the sum in parse_time: 372304 / 360000 is 1 hour, 372304 / 6000 % 60 is 2 minutes,
    // 372304 / 100 % 60 is 3 seconds, and 4 hundredths remain.
    unsigned v = t.ticks;
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%02u", v / 360000, v / 6000 % 60, v / 100 % 60,
                  v % 100);
    out += (out.empty() ? "" : " ") + std::string(buf);
  }
  return out;
}

std::string unid_text(const QXUNID& u) {
  char buf[40];
  // The words are printed in the order 1, 0, 3, 2, so each pair has its second word first: the
  // words 1, 2, 3, 4 print as 00000002 00000001 00000004 00000003 without the blanks. The result
  // is 32 digits.
  std::snprintf(buf, sizeof buf, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(u.word[1]),
                static_cast<unsigned long>(u.word[0]), static_cast<unsigned long>(u.word[3]),
                static_cast<unsigned long>(u.word[2]));
  return buf;
}

// ---- Form layout ---------------------------------------------------------------------

namespace {

// The running length of a body: records advance to the next even offset, except field
// records, which advance by their length only.
void add_record(std::string* body, const std::string& rec, bool pad) {
  *body += rec;
  // A record of odd length gets one zero byte after it. The byte is not counted in the record's
  // own length field.
  if (pad && (body->size() & 1)) body->push_back('\0');
}

std::string paragraph() {
  // With braces the two values are the string's two characters: the record's code and its size in
  // one byte.
  return std::string{'\x81', static_cast<char>(QxOdsSize(QX_ODS_PARAGRAPH))};
}

std::string paragraph_definition(uint16_t id) {
  std::string r(QxOdsSize(QX_ODS_PARAGRAPH_DEF), '\0');
  // The words are written from offset 0 on, so the definition must be at least 24 bytes long;
  // bytes beyond them stay zero. The second word repeats the record's size and the third is its
  // id.
  const uint16_t words[] = {
      0xFF82, QxOdsSize(QX_ODS_PARAGRAPH_DEF), id, 3, 0, 0, 0, 1440, 0, 1440, 0, 720};
  for (std::size_t i = 0; i < sizeof words / sizeof words[0]; ++i) set16(&r, 2 * i, words[i]);
  return r;
}

std::string paragraph_reference(uint16_t id) {
  std::string r{'\x83', static_cast<char>(QxOdsSize(QX_ODS_PARAGRAPH_REF))};
  put16(&r, id);
  return r;
}

// text must already be in the platform character set. The stored length covers the fixed part and
// the text, and that fixed part is exactly the eight bytes put here.
std::string text_run(const std::string& text) {
  std::string r;
  put16(&r, 0xFF85);
  put16(&r, static_cast<uint16_t>(QxOdsSize(QX_ODS_TEXT_RUN) + text.size()));
  put32(&r, 0x0A000001);
  return r + text;
}

// Writes the count, then every length, then every text without separators. {"red", "green|g"}
// gives the words 2, 3 and 7 followed by "redgreen|g".
std::string keyword_list(const std::vector<std::string>& words) {
  std::string list;
  put16(&list, static_cast<uint16_t>(words.size()));
  // Measured before translation, which is correct only because to_platform keeps the number of
  // bytes.
  for (const std::string& w : words) put16(&list, static_cast<uint16_t>(w.size()));
  for (const std::string& w : words) list += to_platform(w);
  return list;
}

// Compiles a formula under the name (none when empty) into a memory block (*out, the caller
// frees it; *length its bytes). A failure is reported in *error as what the formula is and
// then too_long or where the compile stopped.
QXSTATUS compile_formula(const std::string& name, const std::string& text,
                         const std::string& what, const char* too_long, QXHANDLE* out,
                         uint16_t* length, std::string* error) {
  *out = 0;
  *length = 0;
  std::string t = to_platform(text);
  // The compiler takes a 16-bit length, so a longer text is refused before the cast could cut it
  // short.
  if (t.size() > 0xFFFF) {
    *error = what + too_long;
    return QXERR_FORMULA_TOO_LONG;
  }
  uint16_t line = 0, column = 0;
  // name is passed on as it is, so callers give it in platform characters. An empty one becomes a
  // null pointer, meaning a formula without a name.
  QXSTATUS s = QxFormulaCompile(name.empty() ? nullptr : name.data(),
                                static_cast<uint16_t>(name.size()), t.data(),
                                static_cast<uint16_t>(t.size()), out, length, nullptr, &line,
                                &column, nullptr, nullptr);
  if (s) {
    *error = what + ", line " + std::to_string(line) + " column " + std::to_string(column) +
             ": " + status_text(s);
    *out = 0;
  }
  return s;
}

// A field formula compiled without a name, as the form builder compiles it; an empty text is
// no formula (a slot of length 0).
QXSTATUS field_formula(const FieldSpec& f, const char* what, const std::string& text,
                       std::string* compiled, std::string* error) {
  // Cleared first, so an empty text leaves a slot of length 0 even if the string held something
  // before.
  compiled->clear();
  if (text.empty()) return QX_NOERROR;
  QXHANDLE h = 0;
  uint16_t length = 0;
  if (QXSTATUS s = compile_formula("", text, std::string(what) + " formula of field " + f.name,
                                   " is too long", &h, &length, error))
    return s;
  // The bytes are copied while the block is locked, so that it can be unlocked and freed right
  // after and the caller has no handle to look after.
  compiled->assign(static_cast<const char*>(QxMemLock(h)), length);
  QxMemUnlock(h);
  QxMemFree(h);
  return QX_NOERROR;
}

// The record's formula slots are laid out as the form builder lays them out: the compiled
// default (a computed field's formula), input translation and validation, in that order
// before the name, their lengths at 0x16, 0x18 and 0x1C.
QXSTATUS field_record(const FieldSpec& f, std::string* out, std::string* error) {
  std::string formulas[3];
  const std::pair<const char*, const std::string*> texts[3] = {
      {"default", &f.default_formula},
      {"translation", &f.translation_formula},
      {"validation", &f.validation_formula}};
  for (int i = 0; i < 3; ++i)
    if (QXSTATUS s = field_formula(f, texts[i].first, *texts[i].second, &formulas[i], error))
      return s;
  // The name is limited to 256 bytes and the description to 32. A field without a description
  // shows its name there.
  std::string name = to_platform(f.name.substr(0, 256));
  std::string description =
      to_platform((f.description.empty() ? f.name : f.description).substr(0, 32));
  std::string keywords = f.keywords.empty() ? std::string() : keyword_list(f.keywords);
  std::string r(QxOdsSize(QX_ODS_FIELD), '\0');
  // The length word covers the fixed part and all the variable parts, so these must all be ready
  // before the header is filled.
  std::size_t length = r.size() + formulas[0].size() + formulas[1].size() +
                       formulas[2].size() + name.size() + description.size() + keywords.size();
  // With the total within 16 bits, each part's length below fits its word as well, so this one
  // test covers all the casts.
  if (length > 0xFFFF) {
    *error = "the field record of " + f.name + " is too large";
    return QXERR_ITEM_TOO_LARGE;
  }
  set16(&r, 0, 0xFF8A);
  set16(&r, 2, static_cast<uint16_t>(length));
  // The lengths are the only way to find the parts, which follow the fixed part without
  // separators. Their order here, the order in which they are joined below and the skipping in
  // count_record must agree.
  set16(&r, 0x16, static_cast<uint16_t>(formulas[0].size()));
  set16(&r, 0x18, static_cast<uint16_t>(formulas[1].size()));
  set16(&r, 0x1C, static_cast<uint16_t>(formulas[2].size()));
  set16(&r, 4, f.flags);
  set16(&r, 6, stored_type(f));
  // ';' is the display separator; list fields also take ';' as input separator.
  set16(&r, 8, static_cast<uint16_t>(0x3000 | (f.list ? 0x0004 : 0)));
  // The digits and format bytes are filled for number fields only; other fields leave them zero
  // even if an option set them.
  if (f.item_type == QX_TYPE_NUMBER) {
    r[10] = static_cast<char>(f.digits);
    r[11] = static_cast<char>(f.number_format);
  }
  if (f.item_type == QX_TYPE_TIME) r[17] = static_cast<char>(f.time_kind);
  set16(&r, 18, 0x0001);
  set16(&r, 20, 0x0A00);
  set16(&r, 0x1E, static_cast<uint16_t>(name.size()));
  set16(&r, 0x20, static_cast<uint16_t>(description.size()));
  set16(&r, 0x22, static_cast<uint16_t>(keywords.size()));
  *out = r + formulas[0] + formulas[1] + formulas[2] + name + description + keywords;
  return QX_NOERROR;
}

// The length at offset 2 counts the fixed part and the name; the one at offset 10 counts the name
// alone.
std::string subform_record(const std::string& name) {
  std::string n = to_platform(name);
  std::string r(QxOdsSize(QX_ODS_SUBFORM_REF), '\0');
  set16(&r, 0, 0xFF7E);
  set16(&r, 2, static_cast<uint16_t>(r.size() + n.size()));
  set16(&r, 4, 14);  // insert the subform
  set16(&r, 10, static_cast<uint16_t>(n.size()));
  return r + n;
}

constexpr std::size_t kBodyMax = 64000;

}  // namespace

// Gives each field a blank line, a line with its name as the label, and the field itself; a
// subform entry is a single record. A formula that does not compile is an error, but running out
// of room is not: the body ends there and the result is still QX_NOERROR.
QXSTATUS form_body(const FormSpec& form, std::string* out, std::string* error) {
  std::string body;
  // A record that does not fit in the room left ends the body, as in the form builder.
  auto add = [&](const std::string& rec, bool pad) {
    // Tells the caller that the record was left out. The chain of && below then stops, and the
    // loop after it.
    if (body.size() + rec.size() > kBodyMax) return false;
    add_record(&body, rec, pad);
    return true;
  };
  for (std::size_t i = 0; i < form.fields.size(); ++i) {
    const FieldSpec& f = form.fields[i];
    uint16_t id = static_cast<uint16_t>(i);
    std::string field;
    if (f.subform.empty()) {
      // Built before the field's paragraphs are added, so a failure is reported before any of them
      // enters the body.
      if (QXSTATUS s = field_record(f, &field, error)) return s;
    }
    // Records added before the one that does not fit stay in the body, so the last field may have
    // its label without the field record.
    bool ok = f.subform.empty()
                  ? add(paragraph(), true) &&
                        add(paragraph_definition(static_cast<uint16_t>(id + 1)), true) &&
                        add(paragraph_reference(static_cast<uint16_t>(id + 2)), true) &&
                        add(text_run(""), true) && add(paragraph(), true) &&
                        add(paragraph_definition(static_cast<uint16_t>(id + 3)), true) &&
                        add(paragraph_reference(static_cast<uint16_t>(id + 4)), true) &&
                        add(text_run(to_platform(f.name)), true) && add(field, false)
                  : add(subform_record(f.subform), true);
    if (!ok) break;
  }
  *out = std::move(body);
  return QX_NOERROR;
}

// For callers that do not need the reason: a failure gives an empty string, which is also what a
// form without fields gives.
std::string form_body(const FormSpec& form) {
  std::string body, error;
  return form_body(form, &body, &error) == QX_NOERROR ? body : std::string();
}

std::string form_info(uint8_t form_type) {
  std::string r(QxOdsSize(QX_ODS_FORM_INFO), '\0');
  r[0] = '\x86';
  r[1] = static_cast<char>(r.size());
  set16(&r, 2, 1);
  // Note the order of the values: form type 2, response-to-response, is stored as 0x04 and type 1,
  // response, as 0x08.
  r[4] = static_cast<char>(form_type == 2 ? 0x04 : form_type == 1 ? 0x08 : 0);
  return r;
}

// ---- View layout ---------------------------------------------------------------------

namespace {

constexpr std::size_t kViewNameMax = 32;    // item names and titles of columns, key names
constexpr std::size_t kViewTitleMax = 129;  // $TITLE
constexpr uint16_t kColumnSignature = 0x4356, kExtensionSignature = 0x4357;

// The same layout as put32, low word first, but written into a record that already has its size.
void set32(std::string* rec, std::size_t at, uint32_t v) {
  set16(rec, at, static_cast<uint16_t>(v & 0xFFFF));
  set16(rec, at + 2, static_cast<uint16_t>(v >> 16));
}

// A view formula compiled as the view builder compiles it: a column's under its name, the
// selection without one.
// Compiles a view formula into a memory block (*out, the caller frees it).
QXSTATUS compile_view_block(const std::string& name, const std::string& text,
                            const std::string& what, QXHANDLE* out, std::string* error) {
  // The length is not passed on because block_bytes asks the formula itself, which also serves a
  // selection that has had columns merged into it.
  uint16_t length = 0;
  return compile_formula(name, text, what, ": the formula is too long", out, &length, error);
}

// Copies the formula out and leaves the block with the caller, who still has to free it.
std::string block_bytes(QXHANDLE h) {
  const void* p = QxMemLock(h);
  std::string bytes(static_cast<const char*>(p), QxFormulaGetSize(p));
  QxMemUnlock(h);
  return bytes;
}

QXSTATUS compile_view_formula(const std::string& name, const std::string& text,
                              const std::string& what, std::string* compiled,
                              std::string* error) {
  QXHANDLE h = 0;
  // On failure compile_formula has set the handle to 0, so there is nothing to free on this way
  // out.
  if (QXSTATUS s = compile_view_block(name, text, what, &h, error)) return s;
  *compiled = block_bytes(h);
  QxMemFree(h);
  return QX_NOERROR;
}

// The one place where a column's item name is cut to 32 bytes and translated. $Formula and
// $ViewFormat both take the name from here, so the two items name each column alike.
std::string column_item(const ViewColumnSpec& c) {
  return to_platform(c.name.substr(0, kViewNameMax));
}

}  // namespace

// The selection carrying every column formula under its column's name, as the view builder
// writes $Formula.
QXSTATUS view_formula(const ViewSpec& view, std::string* formula, std::string* error) {
  // error must be empty on entry, because the loop below fills it only when the compiler has not.
  // The selection block belongs to this function and is freed on every way out once it has been
  // compiled.
  std::string text = view.selection.empty() ? "SELECT @All" : view.selection;
  QXHANDLE selection = 0;
  if (QXSTATUS s = compile_view_block("", text, "selection of view " + view.name, &selection,
                                      error))
    return s;
  for (const ViewColumnSpec& c : view.columns) {
    std::string item = column_item(c);
    std::string what = "column " + c.name + " of view " + view.name;
    QXHANDLE column = 0;
    // A column without a formula is compiled from its own name and so shows the item of that name.
    QXSTATUS s = compile_view_block(item, c.formula.empty() ? c.name : c.formula, what, &column,
                                    error);
    // Each step runs only if the one before succeeded. The selection is given the column's name
    // first and the column's formula is merged after that.
    if (!s) s = QxFormulaSetColumnName(selection, item.data(), static_cast<uint16_t>(item.size()));
    if (!s) s = QxFormulaMerge(column, selection);
    // The column's block is freed whether or not the merge worked; the handle is 0 when the
    // compile itself failed.
    if (column) QxMemFree(column);
    if (s) {
      // A failed compile has already described itself with line and column. The other two calls
      // return only a status, so its text is used.
      if (error->empty()) *error = what + ": " + status_text(s);
      QxMemFree(selection);
      return s;
    }
  }
  *formula = block_bytes(selection);
  QxMemFree(selection);
  return QX_NOERROR;
}

// Lays the item out as a header, one fixed record per column, the variable parts of all columns, a
// second header and one extension record per column. view_format_text reads the first three back
// and must follow any change here.
QXSTATUS view_format(const ViewSpec& view, std::string* format, std::string* error) {
  // The count is stored in 16 bits.
  if (view.columns.size() > 0xFFFF) {
    *error = "view " + view.name + " has too many columns";
    return QXERR_ITEM_TOO_LARGE;
  }
  std::string header(QxOdsSize(QX_ODS_VIEW_HEADER), '\0');
  header[0] = 1;  // version; flags 0: column formats follow
  set16(&header, 2, static_cast<uint16_t>(view.columns.size()));
  set16(&header, 4, view.hierarchy ? QX_VIEW_SHOW_RESPONSES : 0);
  set16(&header, 6, 0x000A);
  // Collected apart because all the fixed records come before the first name; the two strings grow
  // in step, column by column.
  std::string formats, names;
  for (const ViewColumnSpec& c : view.columns) {
    std::string item = column_item(c);
    // A column without a title is titled with its item name, and the listing leaves the title out
    // when the two are equal.
    std::string title = c.title.empty() ? item : to_platform(c.title.substr(0, kViewNameMax));
    std::string compiled;
    if (QXSTATUS s = compile_view_formula(item, c.formula.empty() ? c.name : c.formula,
                                          "column " + c.name + " of view " + view.name,
                                          &compiled, error))
      return s;
    std::string r(QxOdsSize(QX_ODS_VIEW_COLUMN), '\0');
    set16(&r, 0, kColumnSignature);
    // 0x01 marks a sorted column and 0x04 adds descending. A column that is descending but not
    // sorted gets 0, so the direction alone has no effect.
    r[2] = static_cast<char>(c.sorted ? 0x01 | (c.descending ? 0x04 : 0) : 0);
    // These lengths cut the shared run of names apart, in the order item name, title, formula.
    set16(&r, 4, static_cast<uint16_t>(item.size()));
    set16(&r, 6, static_cast<uint16_t>(title.size()));
    set16(&r, 8, static_cast<uint16_t>(compiled.size()));
    set16(&r, 12, 20);
    set32(&r, 14, 0x0A000001);
    if (c.data_type == 1) r[27] = 2;  // time format: a timestamp
    set16(&r, 28, c.data_type);
    set16(&r, 30, 0x2000);
    formats += r;
    names += item + title + compiled;
  }
  std::string second(QxOdsSize(QX_ODS_VIEW_HEADER2), '\0');
  set16(&second, 0, static_cast<uint16_t>(second.size()));
  set16(&second, 2, 1);
  set32(&second, 6, 0x0A000101);
  set32(&second, 10, 0x0A000001);
  set32(&second, 14, 0x0A000001);
  set16(&second, 20, 0x2BAD);
  std::string extensions;
  // The extensions come after everything else and are matched to the columns by position, so there
  // must be one for each.
  for (std::size_t i = 0; i < view.columns.size(); ++i) {
    std::string x(QxOdsSize(QX_ODS_VIEW_COLUMN_EXT), '\0');
    set16(&x, 0, kExtensionSignature);
    set32(&x, 2, 0x0A000001);
    set16(&x, 24, 6);
    extensions += x;
  }
  *format = header + formats + names + second + extensions;
  // Tested on the finished value, since the compiled formulas make its size hard to tell
  // beforehand.
  if (format->size() > QX_ITEM_VALUE_MAX) {
    *error = "the column format of view " + view.name + " is too large";
    return QXERR_ITEM_TOO_LARGE;
  }
  return QX_NOERROR;
}

// A header, one fixed record per key, then the key names run together. For the keys Name and Total
// the records hold offset 0 with length 4 and offset 4 with length 5.
std::string view_collation(const CollationSpec& collation) {
  std::string keys, names;
  for (const CollationKeySpec& k : collation.keys) {
    std::string name = to_platform(k.column.substr(0, kViewNameMax));
    std::string d(QxOdsSize(QX_ODS_COLLATION_KEY), '\0');
    // The lowest bit means descending, and collation_text tests just that bit.
    d[0] = static_cast<char>(k.descending ? 0xC1 : 0xC0);
    d[1] = 0x66;
    // The offset is the size of names before this name is added, so the record has to be filled
    // first.
    set16(&d, 3, static_cast<uint16_t>(names.size()));
    set16(&d, 5, static_cast<uint16_t>(name.size()));
    keys += d;
    names += name;
  }
  std::string header(QxOdsSize(QX_ODS_COLLATION_HEADER), '\0');
  set16(&header, 0, static_cast<uint16_t>(header.size() + keys.size() + names.size()));
  set16(&header, 2, static_cast<uint16_t>(collation.keys.size()));
  header[4] = collation.unique ? 1 : 0;
  // collation_text takes a value for a collation only if it finds this letter here.
  header[5] = 'D';
  return header + keys + names;
}

// ---- Writing -------------------------------------------------------------------------

namespace {

// What the writing functions share: the database, the place for the message, the note being
// written and the status of a failed call. write_spec initializes it with {db, error}, so those
// two must remain the first members.
struct Writer {
  QXHANDLE db;
  std::string* error;
  QXHANDLE note = 0;

  // Closes the note that a failed write leaves open. That is why the functions may return at any
  // point, and why they set note to 0 after closing it themselves: otherwise it would be closed
  // twice.
  ~Writer() {
    if (note) QxNoteClose(note);
  }
  // Lets library calls be chained with && and ||: the first failure stores its message and status,
  // and the chain stops there.
  bool check(QXSTATUS s, const std::string& what) {
    if (s == QX_NOERROR) return true;
    *error = what + ": " + status_text(s);
    status = s;
    return false;
  }
  // Stays QX_NOERROR when a description's own value is at fault, such as a text that is not a
  // number; write_spec supplies a status in that case.
  QXSTATUS status = QX_NOERROR;
};

bool write_form(Writer& w, const FormSpec& f) {
  std::string what = (f.shared_field ? "shared field " : "form ") + f.name;
  if (!w.check(QxNoteCreate(w.db, &w.note), what)) return false;
  std::string title = to_platform(f.name);
  bool ok;
  // A title without aliases is a plain text item; with aliases it becomes a text list.
  if (f.aliases.empty()) {
    ok = w.check(
        QxItemSetText(w.note, "$TITLE", title.c_str(), static_cast<uint16_t>(title.size())), what);
  } else {
    // A list title: the aliases, then the name last.
    std::string first = to_platform(f.aliases[0]);
    ok = w.check(
        QxItemSetTextList(w.note, "$TITLE", first.data(), static_cast<uint16_t>(first.size()), 1),
        what);
    // Runs one step past the aliases, and that last step adds the name. The aliases Cust and C of
    // the form Customer give the list Cust, C, Customer.
    for (std::size_t i = 1; ok && i <= f.aliases.size(); ++i) {
      std::string e = to_platform(i < f.aliases.size() ? f.aliases[i] : f.name);
      ok = w.check(
          QxItemAppendTextList(w.note, "$TITLE", e.data(), static_cast<uint16_t>(e.size()), 1),
          what);
    }
  }
  if (!ok) return false;
  uint16_t note_class = f.shared_field ? QX_NOTE_CLASS_SHARED_FIELD : QX_NOTE_CLASS_FORM;
  // A shared field's note goes without these three items and, further down, without $Fields.
  if (!f.shared_field) {
    std::string flags = to_platform(f.flags);
    std::string info = form_info(f.form_type);
    ok = w.check(QxItemSetText(w.note, "$Flags", flags.data(), static_cast<uint16_t>(flags.size())),
                 what) &&
         w.check(QxItemSetText(w.note, "$$ScriptName", f.name.c_str(), QX_TEXT_TO_TERMINATOR),
                 what) &&
         w.check(QxItemAppend(w.note, 0, "$Info", 5, QX_TYPE_RICH_TEXT, info.data(),
                              static_cast<uint32_t>(info.size())),
                 what);
    if (!ok) return false;
  }
  std::string body, why;
  // form_body words its own message, so it gets a string of its own and the kind and name of the
  // note are put in front.
  if (QXSTATUS s = form_body(f, &body, &why)) {
    *w.error = what + ": " + why;
    w.status = s;
    return false;
  }
  if (!w.check(QxItemAppend(w.note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, body.data(),
                            static_cast<uint32_t>(body.size())),
               what))
    return false;
  if (!f.shared_field) {
    bool first = true;
    for (const FieldSpec& fs : f.fields) {
      // Subform entries have no field name, so they are left out of $Fields.
      if (!fs.subform.empty()) continue;
      // The first name creates the list and the later ones extend it. The first is the first real
      // field, not the first entry, which is why a flag is used and not the index.
      QXSTATUS s = first ? QxItemSetTextList(w.note, "$Fields", fs.name.data(),
                                             static_cast<uint16_t>(fs.name.size()), 1)
                         : QxItemAppendTextList(w.note, "$Fields", fs.name.data(),
                                                static_cast<uint16_t>(fs.name.size()), 1);
      if (!w.check(s, what)) return false;
      first = false;
    }
  }
  if (!w.check(QxNotePutInfo(w.note, QX_NOTE_INFO_CLASS, &note_class), what) ||
      !w.check(QxNoteUpdate(w.note, 0), what))
    return false;
  QxNoteClose(w.note);
  w.note = 0;
  return true;
}

// The form is compared exactly, by name or alias, and the item without regard to case. If a
// matching form lacks the item, the search goes on to later forms of the same name. Null means the
// description does not declare the item.
const FieldSpec* find_field(const DatabaseSpec& spec, const std::string& form,
                            const std::string& item) {
  for (const FormSpec& f : spec.forms) {
    if (f.name != form && std::find(f.aliases.begin(), f.aliases.end(), form) == f.aliases.end())
      continue;
    for (const FieldSpec& fs : f.fields)
      if (lower(fs.name) == lower(item)) return &fs;
  }
  return nullptr;
}

bool write_item(Writer& w, const DatabaseSpec& spec, const DocumentSpec& d, const ItemValue& v) {
  std::string what = "item " + v.name + " of a " + d.form + " document";
  const FieldSpec* f = find_field(spec, d.form, v.name);
  // The form's field decides the type. Only without one does the value: a JSON number makes a
  // number item and everything else a text item.
  uint16_t type = f ? f->item_type : v.is_number ? QX_TYPE_NUMBER : QX_TYPE_TEXT;
  // Without a field, more than one value makes a list. With a field that is not a list, only the
  // first value is written and the others are left out.
  bool list = f ? f->list : v.values.size() > 1;
  std::string name = to_platform(v.name);
  std::string data;
  if (type == QX_TYPE_NUMBER || type == QX_TYPE_TIME) {
    if (list) {
      // A list of numbers or times starts with its count and a zero word, so the values begin at
      // byte 4, where value_text looks for them.
      put16(&data, static_cast<uint16_t>(v.values.size()));
      put16(&data, 0);
    }
    for (const std::string& text : v.values) {
      if (type == QX_TYPE_NUMBER) {
        char* end = nullptr;
        double x = std::strtod(text.c_str(), &end);
        // Sets the message but no status, which write_spec turns into QXERR_INVALID_ARG. An empty
        // text is tested separately because strtod leaves end at its terminator, as for a complete
        // number.
        if (text.empty() || *end) return (*w.error = what + ": not a number: " + text, false);
        data.append(reinterpret_cast<const char*>(&x), 8);
      } else {
        QXTIME t;
        if (!parse_time(text, &t)) return (*w.error = what + ": not a date/time: " + text, false);
        // The day comes before the ticks, eight bytes in all, the order in which time_at reads
        // them back.
        put32(&data, t.day);
        put32(&data, t.ticks);
      }
      if (!list) break;
    }
    return w.check(QxItemAppend(w.note, 0, name.data(), static_cast<uint16_t>(name.size()),
                                static_cast<uint16_t>(list ? type | 1 : type), data.data(),
                                static_cast<uint32_t>(data.size())),
                   what);
  }
  if (list) {
    // Text lists are built by the library, one entry at a time. The first append makes the item,
    // so an empty list leaves the document without it.
    for (std::size_t i = 0; i < v.values.size(); ++i) {
      std::string e = to_platform(v.values[i]);
      if (!w.check(QxItemAppendTextList(w.note, name.c_str(), e.data(),
                                        static_cast<uint16_t>(e.size()), 1),
                   what))
        return false;
    }
    return true;
  }
  // Line ends are stored as NUL bytes.
  std::string text = v.values.empty() ? "" : v.values[0];
  std::string stored;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A carriage return is dropped only in front of a line feed, which then becomes the NUL:
    // "a\r\nb" is stored as a, NUL, b. A lone carriage return is kept.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    stored += text[i] == '\n' ? '\0' : text[i];
  }
  stored = to_platform(stored);
  if (type == QX_TYPE_RICH_TEXT) {
    // Rich text: one paragraph holding one text run.
    std::string rich;
    // The same record builders as for a form's body, so count_record sees two records in the
    // listing.
    add_record(&rich, paragraph(), true);
    add_record(&rich, text_run(stored), true);
    stored = rich;
  }
  return w.check(QxItemAppend(w.note, 4, name.data(), static_cast<uint16_t>(name.size()),
                              type == QX_TYPE_RICH_TEXT ? QX_TYPE_RICH_TEXT : QX_TYPE_TEXT,
                              stored.data(), static_cast<uint32_t>(stored.size())),
                 what);
}

// A view note with its items in the view builder's order; every item but $TITLE and $Flags
// carries item flags 4. The class is set before the items, as the builder does.
bool write_view(Writer& w, const ViewSpec& v) {
  std::string what = "view " + v.name;
  // Unlike a form's, a view's title is a single text with the name first: "By Name|ByName".
  std::string title = v.name;
  for (const std::string& a : v.aliases) title += "|" + a;
  title = to_platform(title);
  if (title.size() > kViewTitleMax) {
    *w.error = what + ": the title passes " + std::to_string(kViewTitleMax) + " bytes";
    w.status = QXERR_ITEM_TOO_LARGE;
    return false;
  }
  std::string formula, format, why;
  // Both values are built before the note is created, so a formula that does not compile fails
  // without a note having been started.
  QXSTATUS s = view_formula(v, &formula, &why);
  if (!s) s = view_format(v, &format, &why);
  if (s) {
    *w.error = why;
    w.status = s;
    return false;
  }
  const uint16_t note_class = QX_NOTE_CLASS_VIEW;
  if (!w.check(QxNoteCreate(w.db, &w.note), what) ||
      !w.check(QxNotePutInfo(w.note, QX_NOTE_INFO_CLASS, &note_class), what) ||
      !w.check(QxItemSetText(w.note, "$TITLE", title.data(), static_cast<uint16_t>(title.size())),
               what))
    return false;
  // A view without flags gets no $Flags item at all, whereas write_form writes an empty one.
  if (!v.flags.empty()) {
    std::string flags = to_platform(v.flags);
    if (!w.check(QxItemSetText(w.note, "$Flags", flags.data(), static_cast<uint16_t>(flags.size())),
                 what))
      return false;
  }
  if (!w.check(QxItemAppend(w.note, 4, "$Formula", 8, QX_TYPE_FORMULA, formula.data(),
                            static_cast<uint32_t>(formula.size())),
               what) ||
      !w.check(QxItemAppend(w.note, 4, "$ViewFormat", 11, QX_TYPE_VIEW_FORMAT, format.data(),
                            static_cast<uint32_t>(format.size())),
               what))
    return false;
  for (std::size_t i = 0; i < v.collations.size(); ++i) {
    // The first collation has no number and the second is $Collation1, so the number is the index
    // and not the count.
    std::string name = i == 0 ? "$Collation" : "$Collation" + std::to_string(i);
    std::string c = view_collation(v.collations[i]);
    if (!w.check(QxItemAppend(w.note, 4, name.data(), static_cast<uint16_t>(name.size()),
                              QX_TYPE_COLLATION, c.data(), static_cast<uint32_t>(c.size())),
                 what))
      return false;
  }
  // The SQL view's items, as CREATE VIEW writes them: the text and the table names in host
  // characters.
  if (!v.sql_text.empty() &&
      !w.check(QxItemAppend(w.note, 4, "$SQLVIEWDEF", 11, QX_TYPE_TEXT, v.sql_text.data(),
                            static_cast<uint32_t>(v.sql_text.size())),
               what))
    return false;
  if (!v.dependencies.empty()) {
    std::string list;
    // The same count, lengths and texts as keyword_list writes, but put together here because the
    // names must not be translated.
    put16(&list, static_cast<uint16_t>(v.dependencies.size()));
    for (const std::string& d : v.dependencies) put16(&list, static_cast<uint16_t>(d.size()));
    for (const std::string& d : v.dependencies) list += d;
    if (!w.check(QxItemAppend(w.note, 4, "$SQLVIEWDEPENDENCY", 18, QX_TYPE_TEXT_LIST,
                              list.data(), static_cast<uint32_t>(list.size())),
                 what))
      return false;
  }
  // Depends on the mark and not on the value, so an updatable of 0 is written too.
  if (v.has_updatable && !w.check(QxItemSetNumber(w.note, "$SQLVIEWUPDATABLE", &v.updatable), what))
    return false;
  if (!w.check(QxNoteUpdate(w.note, 0), what)) return false;
  QxNoteClose(w.note);
  w.note = 0;
  return true;
}

}  // namespace

// Writes the database's own settings, then shared fields, forms, views and documents. The first
// failure ends it; what was written before stays in the database, and the Writer closes the note
// in progress.
QXSTATUS write_spec(QXHANDLE db, const DatabaseSpec& spec, std::string* error) {
  Writer w{db, error};
  if (!spec.title.empty()) {
    std::string title = to_platform(spec.title);
    if (!w.check(QxDbSetTitle(db, title.c_str()), "title")) return w.status;
  }
  // Version 0 means the description gave none, and the database keeps the one it was created with.
  if (spec.ods_version && !w.check(QxDbSetOdsVersion(db, spec.ods_version), "ODS version"))
    return w.status;
  if (spec.full_text) {
    // The options are read first so that setting the full-text bit leaves the others as they are.
    uint32_t options = 0;
    if (!w.check(QxDbGetOptions(db, &options), "full-text index") ||
        !w.check(QxDbSetOptions(db, options | QX_DBOPTION_FULL_TEXT), "full-text index"))
      return w.status;
  }
  // Shared fields first, so forms that refer to them find them when read in order.
  for (int pass = 0; pass < 2; ++pass)
    for (const FormSpec& f : spec.forms)
      if (f.shared_field == (pass == 0) && !write_form(w, f)) return w.status;
  for (const ViewSpec& v : spec.views)
    if (!write_view(w, v)) return w.status;
  // Maps a document's label to its note id. It is filled as the documents are written, so a parent
  // must come before its responses in the description. A label used twice refers to the later
  // document from then on.
  std::map<std::string, uint32_t> labels;
  for (const DocumentSpec& d : spec.documents) {
    std::string what = "a " + d.form + " document";
    if (!w.check(QxNoteCreate(db, &w.note), what)) return w.status;
    std::string form = to_platform(d.form);
    if (!w.check(QxItemSetText(w.note, "Form", form.data(), static_cast<uint16_t>(form.size())),
                 what))
      return w.status;
    for (const ItemValue& v : d.items)
      if (!write_item(w, spec, d, v)) return w.status ? w.status : QXERR_INVALID_ARG;
    if (!d.parent.empty()) {
      auto p = labels.find(d.parent);
      if (p == labels.end()) {
        *error = what + ": unknown parent label " + d.parent;
        return QXERR_INVALID_ARG;
      }
      if (!w.check(QxNotePutInfo(w.note, QX_NOTE_INFO_PARENT, &p->second), what)) return w.status;
    }
    if (d.conflict && !w.check(QxItemSetText(w.note, "$Conflict", "", 0), what)) return w.status;
    // The parent and $Conflict are set before this, so they are stored with the note, and the id
    // used for the label is read after it.
    if (!w.check(QxNoteUpdate(w.note, 0), what)) return w.status;
    uint32_t id = 0;
    QxNoteGetInfo(w.note, QX_NOTE_INFO_ID, &id);
    if (!d.label.empty()) labels[d.label] = id;
    QxNoteClose(w.note);
    w.note = 0;
  }
  return QX_NOERROR;
}

QXSTATUS build_database(const std::string& path, const DatabaseSpec& spec, std::string* error) {
  std::string p = to_platform(path);
  // The path is translated for the library, while the messages below show it as the caller gave
  // it.
  QXSTATUS s = QxDbCreate(p.c_str(), 0xFF01, 1);
  if (s) {
    *error = "cannot create " + path + ": " + status_text(s);
    return s;
  }
  // A fixture is rebuilt for every run, so its writes need not wait for the disk.
  QXHANDLE db = 0;
  if ((s = QxDbOpenExtended(p.c_str(), QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr, nullptr))) {
    *error = "cannot open " + path + ": " + status_text(s);
    return s;
  }
  // The result is only noted, not returned, so that the database is closed after a failed write as
  // well.
  s = write_spec(db, spec, error);
  // The last records of a scratch open reach the file at the close.
  QXSTATUS closed = QxDbClose(db);
  // A failed close is reported only if the writing succeeded; otherwise the earlier message, which
  // names the cause, is kept.
  if (!s && closed) {
    *error = "cannot write " + path + ": " + status_text(closed);
    s = closed;
  }
  return s;
}

// ---- Listing -------------------------------------------------------------------------

namespace {

// Handed to count_record through its ctx pointer and filled as the records go by.
struct RecordCount {
  int records = 0;
  std::vector<std::string> fields;
};

// Called for each record of a rich text value. It always returns QX_NOERROR, so a record it cannot
// make sense of is counted and the enumeration goes on.
QXSTATUS count_record(const void* rec, uint16_t kind, uint32_t length, void* ctx) {
  auto* c = static_cast<RecordCount*>(ctx);
  ++c->records;
  const auto* p = static_cast<const unsigned char*>(rec);
  // The lengths are read at fixed offsets below 36, so a shorter record must not be looked into.
  if ((kind == 0xFF8A || kind == 0xFF84) && length >= 36) {
    std::size_t skip = 36;
    // The name follows the formulas, whose lengths field_record stores at these offsets. With
    // formulas of 10, 0 and 6 bytes it starts at 36 + 16 = 52. The sum is compared with the
    // record's length before anything is copied.
    for (int off : {0x16, 0x18, 0x1C}) skip += p[off] | (p[off + 1] << 8);
    std::size_t n = p[0x1E] | (p[0x1F] << 8);
    if (skip + n <= length)
      c->fields.push_back(to_host(std::string(reinterpret_cast<const char*>(p + skip), n)));
  }
  return QX_NOERROR;
}

std::string number_text(const unsigned char* p) {
  // Copied with memcpy because the value may start at an address that is not aligned for a double.
  // Fifteen digits print 0.1 as 0.1 and not as its nearest binary value.
  double x;
  std::memcpy(&x, p, 8);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

QXTIME time_at(const unsigned char* p) {
  QXTIME t;
  // Copied for the same reason as in number_text: the stored bytes need not be aligned for a
  // QXTIME.
  std::memcpy(&t, p, 8);
  return t;
}

std::string quoted(const std::string& platform) {
  // Translated first, so the quotes and backslashes tested below are host characters. A NUL is
  // shown as \n because write_item stores line ends that way.
  std::string s = to_host(platform), out = "\"";
  for (char c : s) {
    if (c == '\0')
      out += "\\n";
    else if (c == '"' || c == '\\')
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out + "\"";
}

// Bounds-checked reading of a stored value: a read past the end sets bad and yields zeros.
struct Bytes {
  const unsigned char* p;
  uint32_t size;
  uint32_t at = 0;
  bool bad = false;
  // Moves forward by n bytes or marks the value as damaged. at never exceeds size, so size - at
  // cannot wrap around, whereas at + n could. Once bad is set every later read fails too, so
  // callers may test it after a whole group of reads.
  bool take(uint32_t n) {
    if (bad || n > size - at) return !(bad = true);
    at += n;
    return true;
  }
  // take has already moved at, so the byte just taken lies behind it; u16 and text look back in
  // the same way.
  uint8_t u8() { return take(1) ? p[at - 1] : 0; }
  uint16_t u16() { return take(2) ? static_cast<uint16_t>(p[at - 2] | (p[at - 1] << 8)) : 0; }
  std::string text(uint32_t n) {
    return take(n) ? std::string(reinterpret_cast<const char*>(p + at - n), n) : std::string();
  }
};

// The text of a compiled formula, quoted; "damaged" when the bytes are not one.
std::string formula_text(const std::string& compiled) {
  if (compiled.empty()) return "\"\"";
  // A result other than zero means the bytes are not a formula; its text is asked for only after
  // this test.
  if (QxFormulaValidate(compiled.data(), static_cast<uint32_t>(compiled.size())))
    return "(damaged formula)";
  QXHANDLE text = 0;
  uint16_t length = 0;
  if (QxFormulaGetText(compiled.data(), 0, &text, &length)) return "\"\"";
  // Copied by length while the block is locked, then the block is released, since the caller gets
  // only the string.
  std::string t(static_cast<const char*>(QxMemLock(text)), length);
  QxMemUnlock(text);
  QxMemFree(text);
  return quoted(t);
}

std::string view_format_text(const unsigned char* v, uint32_t length) {
  Bytes b{v, length};
  uint8_t version = b.u8(), flags = b.u8();
  uint16_t count = b.u16(), header = b.u16();
  // Six bytes have been read; these four complete the ten-byte header and are not shown.
  b.take(4);
  if (b.bad || version != 1 || (flags >> 4)) return "(view format, unreadable)";
  std::string out = "(view format, " + std::to_string(count) + " columns";
  if (header & QX_VIEW_SHOW_RESPONSES) out += ", responses under their parents";
  std::vector<std::array<uint16_t, 4>> lengths;
  std::vector<uint8_t> sort;
  // The count comes from the value itself, so the loop also stops at the first failed read and a
  // damaged count cannot keep it running.
  for (uint16_t i = 0; i < count && !b.bad; ++i) {
    uint32_t start = b.at;
    b.take(2);
    sort.push_back(b.u8());
    b.take(1);
    // Braces guarantee that the four reads happen from left to right: item name, title, formula,
    // and a fourth part that is skipped below. The same calls as function arguments would have no
    // fixed order.
    lengths.push_back({b.u16(), b.u16(), b.u16(), b.u16()});
    // Twelve bytes of the record have been read; this passes over the rest to reach the next
    // column.
    b.take(QxOdsSize(QX_ODS_VIEW_COLUMN) - (b.at - start));
  }
  // The variable parts lie in column order, each column's together, so reading them in turn is
  // enough. A column that cannot be read completely is left out, and the text ends in "damaged".
  for (std::size_t i = 0; i < lengths.size() && !b.bad; ++i) {
    std::string item = b.text(lengths[i][0]), title = b.text(lengths[i][1]);
    std::string compiled = b.text(lengths[i][2]);
    b.take(lengths[i][3]);
    if (b.bad) break;
    out += "; " + to_host(item);
    if (sort[i] & 0x01) out += (sort[i] & 0x04) ? " sorted descending" : " sorted";
    if (title != item) out += " title " + quoted(title);
    out += " formula " + formula_text(compiled);
  }
  return out + (b.bad ? ", damaged)" : ")");
}

std::string collation_text(const unsigned char* v, uint32_t length) {
  Bytes b{v, length};
  // The total length at the start is passed over; the bounds come from the item's own length.
  b.u16();
  uint16_t count = b.u16();
  uint8_t unique = b.u8(), signature = b.u8();
  if (b.bad || signature != 'D') return "(collation, unreadable)";
  std::vector<std::pair<uint8_t, uint16_t>> keys;
  for (uint16_t i = 0; i < count && !b.bad; ++i) {
    uint8_t flags = b.u8();
    // Skips to the length at offset 5 of the key. The name's offset is among the bytes skipped:
    // the names are stored in key order, so they can be read one after the other.
    b.take(4);
    keys.emplace_back(flags, b.u16());
  }
  std::string out = unique == 1 ? "(collation, unique:" : "(collation:";
  for (const auto& k : keys) {
    std::string name = b.text(k.second);
    if (b.bad) break;
    out += " " + to_host(name) + ((k.first & 0x01) ? " descending" : "");
    // Compares addresses to recognize the last key, which gets no comma after it.
    if (&k != &keys.back()) out += ",";
  }
  return out + (b.bad ? ", damaged)" : ")");
}

// v points behind the item's type word and length counts the value alone. The output is meant for
// reading, so kinds that are not taken apart are shown by their size.
std::string value_text(uint16_t type, const unsigned char* v, uint32_t length) {
  std::string out;
  switch (type) {
    case QX_TYPE_TEXT:
      return quoted(std::string(reinterpret_cast<const char*>(v), length));
    case QX_TYPE_TEXT_LIST: {
      uint16_t n = QxTextListCount(v, 0);
      for (uint16_t i = 0; i < n; ++i) {
        const char* t;
        uint16_t len;
        QxTextListGetEntry(v, 0, i, &t, &len);
        out += (i ? " ; " : "") + quoted(std::string(t, len));
      }
      return "[" + out + "]";
    }
    case QX_TYPE_NUMBER:
      return number_text(v);
    case QX_TYPE_TIME:
      return format_time(time_at(v));
    case QX_TYPE_NUMBER_LIST:
    case QX_TYPE_TIME_LIST: {
      uint16_t n = static_cast<uint16_t>(v[0] | (v[1] << 8));
      for (uint16_t i = 0; i < n; ++i) {
        // Four bytes of count and padding, then eight per value, as write_item lays them out.
        const unsigned char* e = v + 4 + 8 * i;
        out += (i ? " ; " : "") +
               (type == QX_TYPE_NUMBER_LIST ? number_text(e) : format_time(time_at(e)));
      }
      return "[" + out + "]";
    }
    case QX_TYPE_PARENT_REF: {
      uint16_t n = static_cast<uint16_t>(v[0] | (v[1] << 8));
      for (uint16_t i = 0; i < n; ++i) {
        QXUNID u;
        // A reference list has only its two-byte count in front, so the 16-byte entries start at
        // offset 2 and not at 4 as in the number lists.
        std::memcpy(&u, v + 2 + 16 * i, 16);
        out += (i ? " ; " : "") + unid_text(u);
      }
      return "[" + out + "]";
    }
    case QX_TYPE_RICH_TEXT: {
      RecordCount c;
      // On a damaged value the count and the names found up to the damage are still shown,
      // followed by the status.
      QXSTATUS s = QxRichTextEnum(v, length, count_record, &c);
      out = "rich text, " + std::to_string(c.records) + " records";
      if (!c.fields.empty()) {
        out += ", fields:";
        for (const std::string& f : c.fields) out += " " + f;
      }
      if (s) out += " (damaged: " + status_text(s) + ")";
      return "(" + out + ")";
    }
    case QX_TYPE_VIEW_FORMAT:
      return view_format_text(v, length);
    case QX_TYPE_COLLATION:
      return collation_text(v, length);
    case QX_TYPE_FORMULA:
      return "(formula " + formula_text(std::string(reinterpret_cast<const char*>(v), length)) +
             ")";
    default:
      return "(" + std::to_string(length) + " bytes)";
  }
}

// Receives a copy of every match, so that list_database opens the notes after the search has ended
// and not from within its callback.
struct Listing {
  std::vector<QXMATCHRECORD> notes;
};

QXSTATUS collect(void* ctx, const QXMATCHRECORD* m, const void*) {
  static_cast<Listing*>(ctx)->notes.push_back(*m);
  return QX_NOERROR;
}

}  // namespace

// Prints the database's own data first, then each note with its items. A failed search is returned
// as an error, while a note that cannot be opened only gets a line with its status.
QXSTATUS list_database(QXHANDLE db, std::ostream& out) {
  char title[256] = "";
  uint16_t ods = 0, reserved = 0;
  QXTIME data{}, design{};
  QxDbGetTitle(db, title, sizeof title);
  QxDbGetOdsVersion(db, &ods, &reserved);
  QxDbGetModifiedTimes(db, &data, &design);
  // std::hex stays in force on the stream until it is changed, so std::dec follows each
  // hexadecimal number; without it the note ids would print in hexadecimal as well.
  out << "title: " << quoted(title) << "\nods version: 0x" << std::hex << ods << std::dec
      << "\ndata modified: " << format_time(data) << "\ndesign modified: " << format_time(design)
      << "\n";
  Listing listing;
  if (QXSTATUS s = QxDbSearch(db, nullptr, nullptr, 0, QX_NOTE_CLASS_ALL, nullptr, collect,
                              &listing, nullptr))
    return s;
  for (const QXMATCHRECORD& m : listing.notes) {
    QXHANDLE note = 0;
    if (QXSTATUS s = QxNoteOpen(db, m.noteId, 0, &note)) {
      out << "note " << m.noteId << ": " << status_text(s) << "\n";
      continue;
    }
    // Stays 0 for a note without a parent, and the parent is then left out of the line.
    uint32_t parent = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_PARENT, &parent);
    const char* kind = m.noteClass == QX_NOTE_CLASS_DOCUMENT       ? "document"
                       : m.noteClass == QX_NOTE_CLASS_FORM         ? "form"
                       : m.noteClass == QX_NOTE_CLASS_VIEW         ? "view"
                       : m.noteClass == QX_NOTE_CLASS_SHARED_FIELD ? "shared field"
                                                                   : "note";
    out << "\nnote " << m.noteId << " (" << kind << ", class 0x" << std::hex << m.noteClass
        << std::dec << ") unid " << unid_text(m.unid) << " modified " << format_time(m.modified);
    if (parent) out << " parent " << parent;
    out << "\n";
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    // No name is given, so this finds the first item of any name and QxItemInfoNext below steps
    // through the rest. A status other than QX_NOERROR ends the loop, including the one that says
    // there are no more.
    QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, &type, &block, &length);
    while (s == QX_NOERROR) {
      char name[QX_ITEM_NAME_MAX + 1];
      uint16_t name_length = 0, flags = 0;
      QxItemQuery(note, item, name, sizeof name, &name_length, &flags);
      // The block starts with the two-byte type, which length includes; the value is therefore v +
      // 2 with length - 2 bytes.
      const auto* v = static_cast<const unsigned char*>(QxMemLock(block));
      out << "  " << to_host(name) << " [0x" << std::hex << type << std::dec
          << "] = " << (v ? value_text(type, v + 2, length - 2) : "?") << "\n";
      QxMemUnlock(block);
      // The current item is handed in and replaced by the next one. Its block is unlocked before
      // this, while the handle still refers to it.
      s = QxItemInfoNext(note, item, nullptr, 0, &item, &type, &block, &length);
    }
    QxNoteClose(note);
  }
  return QX_NOERROR;
}

}  // namespace qxdb
