// What a view selects and how it orders, on items stored in every way a note can hold them:
// a view whose selection is one comparison of an item with a text is decided on the stored
// item where that is certain, and must select exactly what the same comparison selects when
// the formula is evaluated in full; keys read straight from their items must sort as the
// values the formula reader makes of them.
#include "tests/platform/qxlib_collection/collection_fixture.h"

#include <cmath>
#include <cstring>

namespace collectiontest {
namespace {

using Selection = ViewTest;

void put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}

// A text list item's value: count, lengths, texts.
std::string text_list(const std::vector<std::string>& texts) {
  std::string v;
  put16(&v, static_cast<uint16_t>(texts.size()));
  for (const std::string& t : texts) put16(&v, static_cast<uint16_t>(t.size()));
  for (const std::string& t : texts) v += t;
  return v;
}

std::string number_list(const std::vector<double>& numbers) {
  std::string v;
  put16(&v, static_cast<uint16_t>(numbers.size()));
  put16(&v, 0);
  for (double d : numbers) v.append(reinterpret_cast<const char*>(&d), sizeof d);
  return v;
}

// Rich text of one paragraph: a paragraph record, then a text run.
std::string rich_text(const std::string& text) {
  std::string v = "\x81\x02";
  put16(&v, 0xFF85);
  put16(&v, static_cast<uint16_t>(8 + text.size()));
  v += std::string("\x01\x00\x00\x0A", 4);
  v += text;
  if (v.size() % 2) v.push_back('\0');
  return v;
}

struct Stored {
  const char* name;  // the item's name as stored
  uint16_t type;
  std::string data;
};

// Replaces every Form item of the note by the items given, in order.
void store_items(QXHANDLE db, uint32_t id, const std::vector<Stored>& items) {
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  while (QxItemDelete(note, "Form", 0) == QX_NOERROR) {
  }
  for (const Stored& s : items) {
    ASSERT_EQ(QxItemAppend(note, 0, s.name, static_cast<uint16_t>(std::strlen(s.name)), s.type,
                           s.data.data(), static_cast<uint32_t>(s.data.size())),
              QX_NOERROR);
  }
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
}

// Each document's Form as stored, and whether `Form = "Item"`, `Form = "12"` and
// `Form = "2024-01-02"` hold for it, worked out from the language's rules: the first item of
// the name is read (rich text goes on to the next ones), without regard to the name's case;
// texts compare by their bytes, case-sensitive, a NUL reading as CR LF; an empty text item,
// a number that is not finite and no item at all are no value, equal to nothing; a list of
// texts equals one text only when it holds just that text; a number or a time equals a
// text that reads as the same number or time.
TEST_F(Selection, AComparisonWithATextSelectsAsTheFormulaDoes) {
  const double twelve = 12, nan = std::nan("");
  const std::string day = when("2024-01-02").data;
  const struct Case {
    const char* label;
    std::vector<Stored> form;
    bool item, twelve, day;
  } cases[] = {
      {"text", {{"Form", QX_TYPE_TEXT, "Item"}}, true, false, false},
      {"other case", {{"Form", QX_TYPE_TEXT, "item"}}, false, false, false},
      {"longer", {{"Form", QX_TYPE_TEXT, "Items"}}, false, false, false},
      {"shorter", {{"Form", QX_TYPE_TEXT, "Ite"}}, false, false, false},
      {"trailing space", {{"Form", QX_TYPE_TEXT, "Item "}}, false, false, false},
      {"with NUL", {{"Form", QX_TYPE_TEXT, std::string("Item\0", 5)}}, false, false, false},
      {"empty", {{"Form", QX_TYPE_TEXT, ""}}, false, false, false},
      {"none", {}, false, false, false},
      {"name in capitals", {{"FORM", QX_TYPE_TEXT, "Item"}}, true, false, false},
      {"first decides", {{"Form", QX_TYPE_TEXT, "Other"}, {"form", QX_TYPE_TEXT, "Item"}},
       false, false, false},
      {"first matches", {{"Form", QX_TYPE_TEXT, "Item"}, {"form", QX_TYPE_TEXT, "Other"}},
       true, false, false},
      {"text 12", {{"Form", QX_TYPE_TEXT, "12"}}, false, true, false},
      {"list of one", {{"Form", QX_TYPE_TEXT_LIST, text_list({"Item"})}}, true, false, false},
      {"list of two", {{"Form", QX_TYPE_TEXT_LIST, text_list({"Item", "Other"})}}, false,
       false, false},
      {"list ending so", {{"Form", QX_TYPE_TEXT_LIST, text_list({"Other", "Item"})}}, false,
       false, false},
      {"empty list", {{"Form", QX_TYPE_TEXT_LIST, text_list({})}}, false, false, false},
      {"number", {{"Form", QX_TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&twelve), 8)}},
       false, true, false},
      {"not a number",
       {{"Form", QX_TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&nan), 8)}}, false,
       false, false},
      {"numbers", {{"Form", QX_TYPE_NUMBER_LIST, number_list({12, 5})}}, false, true, false},
      {"day", {{"Form", QX_TYPE_TIME, day}}, false, false, true},
      {"rich text", {{"Form", QX_TYPE_RICH_TEXT, rich_text("Item")}}, true, false, false},
  };
  std::string description = "form Item\n  field Label text\n";
  for (const Case& c : cases)
    description += std::string("document Item\n  Label = ") + c.label + "\n";
  // The same comparisons as one formula with more in it, which is evaluated in full.
  const struct {
    const char* name;
    const char* text;
    bool Case::*expected;
  } views[] = {{"Item", "Item", &Case::item}, {"Twelve", "12", &Case::twelve},
               {"Day", "2024-01-02", &Case::day}};
  for (const auto& v : views) {
    for (const char* prefix : {"", "Full"}) {
      description += std::string("view ") + prefix + v.name + "\n  selection SELECT " +
                     (*prefix ? "@All & " : "") + "Form = \"" + v.text +
                     "\"\n  column Label sorted\n";
    }
  }
  QXHANDLE db = build("selection.qxd", description);
  for (const Case& c : cases) store_items(db, labelled(db, c.label), c.form);

  for (const char* mapping : {"0", "1"}) {
    write_settings(std::string("QxCharsetTest=") + mapping + "\n");
    for (const auto& v : views) {
      std::vector<std::string> expected;
      for (const Case& c : cases)
        if (c.*v.expected) expected.push_back(c.label);
      std::sort(expected.begin(), expected.end());
      SCOPED_TRACE(std::string(v.name) + ", test mapping " + mapping);
      EXPECT_EQ(column(open_view(db, v.name)), expected);
      EXPECT_EQ(column(open_view(db, (std::string("Full") + v.name).c_str())), expected);
    }
  }
}

// A text with bytes above 0x7F: equal bytes select, with the test mapping of the character
// sets on or off; a change of the item is followed one note at a time.
TEST_F(Selection, ATextOfHighBytesSelectsByItsBytes) {
  const std::string cafe = "Caf\xE9";
  std::string description = "form Item\n  field Label text\nview Cafe\n  selection SELECT " +
                            std::string("Form = \"") + cafe + "\"\n  column Label sorted\n";
  for (const char* label : {"a", "b", "c"})
    description += std::string("document Item\n  Label = ") + label + "\n";
  QXHANDLE db = build("high.qxd", description);
  set_text(db, labelled(db, "a"), "Form", cafe);
  set_text(db, labelled(db, "b"), "Form", "Caf\xC9");
  for (const char* mapping : {"0", "1"}) {
    write_settings(std::string("QxCharsetTest=") + mapping + "\n");
    QXHANDLE c = open_view(db, "Cafe");
    EXPECT_EQ(column(c), (std::vector<std::string>{"a"})) << mapping;
    set_text(db, labelled(db, "c"), "Form", cafe);
    EXPECT_EQ(column(c), (std::vector<std::string>{"a", "c"})) << mapping;
    set_text(db, labelled(db, "c"), "Form", "Item");
    EXPECT_EQ(column(c), (std::vector<std::string>{"a"})) << mapping;
  }
}

// A line break in the view's text, written as NUL or as CR LF, and in the stored texts: the
// two forms read alike, so each selects the texts holding either.
TEST_F(Selection, ALineBreakInTheTextMatchesEitherForm) {
  std::string description = "form Item\n  field Label text\nview Break\n  selection SELECT "
                            "Form = \"x\"\n  column Label sorted\n";
  const std::pair<const char*, std::string> stored[] = {
      {"nul", std::string("It\0em", 5)}, {"crlf", "It\r\nem"}, {"cr", "It\rem"}, {"plain", "Item"}};
  for (const auto& d : stored)
    description += std::string("document Item\n  Label = ") + d.first + "\n";
  QXHANDLE db = build("break.qxd", description);
  for (const auto& d : stored) set_raw(db, labelled(db, d.first), "Form", QX_TYPE_TEXT, d.second);
  for (const std::string& text : {std::string("It\0em", 5), std::string("It\r\nem")}) {
    qxdb::ViewSpec spec;
    spec.selection = "SELECT Form = \"" + text + "\"";
    std::string formula, error;
    ASSERT_EQ(qxdb::view_formula(spec, &formula, &error), QX_NOERROR) << error;
    set_raw(db, view_id(db, "Break"), "$Formula", QX_TYPE_FORMULA, formula);
    EXPECT_EQ(column(open_view(db, "Break")), (std::vector<std::string>{"crlf", "nul"}))
        << (text.size() == 5 ? "NUL" : "CR LF");
  }
}

// Key items stored in odd ways sort as their values do: no value (no item, an empty text,
// a number that is not finite, a time that is no time) first, then numbers,
// times and texts; an item name in capitals is the same name; a list and rich text as
// the formula reader makes them.
TEST_F(Selection, KeysReadFromTheirItemsSortAsTheirValues) {
  const double nan = std::nan(""), minus = -2.5, three = 3;
  auto number = [](const double& d) { return std::string(reinterpret_cast<const char*>(&d), 8); };
  const std::string bad_time("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
  const struct {
    const char* label;
    const char* name;
    uint16_t type;
    std::string data;
  } docs[] = {
      {"absent", "Other", QX_TYPE_TEXT, "x"},
      {"empty", "Key", QX_TYPE_TEXT, ""},
      {"nan", "Key", QX_TYPE_NUMBER, number(nan)},
      {"bad time", "Key", QX_TYPE_TIME, bad_time},
      {"three", "KEY", QX_TYPE_NUMBER, number(three)},
      {"minus", "Key", QX_TYPE_NUMBER, number(minus)},
      {"numbers", "Key", QX_TYPE_NUMBER_LIST, number_list({-2.5, 1})},
      {"later day", "Key", QX_TYPE_TIME, when("2024-01-03").data},
      {"day", "Key", QX_TYPE_TIME, when("2024-01-02").data},
      {"b", "Key", QX_TYPE_TEXT, "b"},
      {"list", "Key", QX_TYPE_TEXT_LIST, text_list({"a", "c"})},
      {"rich", "Key", QX_TYPE_RICH_TEXT, rich_text("ab")},
  };
  std::string description = "form Item\n  field Label text\n";
  for (const auto& d : docs)
    description += std::string("document Item\n  Label = ") + d.label + "\n";
  description +=
      "view Up\n  selection SELECT Form = \"Item\"\n  column Label\n  column Key sorted\n";
  description +=
      "view Down\n  selection SELECT Form = \"Item\"\n  column Label\n  column Key sorted "
      "descending\n";
  QXHANDLE db = build("keys.qxd", description);
  for (const auto& d : docs) set_raw(db, labelled(db, d.label), d.name, d.type, d.data);
  // Equal keys (the four without a value) stand in note-id order both ways.
  const std::vector<std::string> none = {"absent", "empty", "nan", "bad time"};
  std::vector<std::string> up = none;
  for (const char* l : {"minus", "numbers", "three", "day", "later day", "list", "rich", "b"})
    up.push_back(l);
  std::vector<std::string> down(up.rbegin(), up.rend() - static_cast<std::ptrdiff_t>(none.size()));
  down.insert(down.end(), none.begin(), none.end());
  EXPECT_EQ(column(open_view(db, "Up")), up);
  EXPECT_EQ(column(open_view(db, "Down")), down);
}

}  // namespace
}  // namespace collectiontest
