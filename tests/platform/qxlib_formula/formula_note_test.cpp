// Formulas on notes: the query engine's generated conditions selecting from a small set of
// notes that covers absent, empty, typed, loosely typed, multi-value and date items; item
// reading; and the note's own data.
#include "formula_fixture.h"

#include <cmath>

namespace formulatest {
namespace {

class NoteFormulaTest : public FormulaTest {
 protected:
  // The notes a table scan would see. a3's name is an empty text item (no value, as the
  // engine reads it); a4 has nothing but its form; a5 belongs to another form; a7 has only
  // a $Title.
  void add_fixture() {
    add("a1", {text("Form", "T"), text("name", "abc"), number("n", 3), when("d", "2001-02-03"),
               when("ts", "2001-02-03 04:05:06.50"), texts("m", {"x", "y"}),
               rich("body", {"Hello", "World"})});
    add("a2", {text("Form", "T"), text("name", "ABC"), number("n", 5),
               when("d", "2001-02-03 10:00:00"), when("ts", "2001-02-03 04:05:07"),
               texts("m", {"x"})});
    add("a3", {text("Form", "T"), text("name", ""), text("n", "12"), texts("m", {"y", "x"})});
    add("a4", {text("Form", "T")});
    add("a5", {text("Form", "U"), text("name", "abc"), number("n", 3)});
    add("a6", {text("Form", "T"), text("name", "a%c"), numbers("n", {3, 5}),
               text("d", "2001-02-03")});
    add("a7", {text("$Title", "T"), text("name", "ab "), number("n", 0)});
  }

  void add(const std::string& label, const std::vector<Item>& items) {
    notes_.emplace_back(label, add_note(items));
  }

  // The labels of the notes the formula selects, in fixture order.
  std::string selected(const std::string& formula) {
    Compiled c;
    compile(formula, &c);
    if (c.status != QX_NOERROR) return "compile " + hex_status(c.status);
    QXHANDLE compute = 0;
    EXPECT_EQ(QxComputeStart(0, QxMemLock(c.block), &compute), QX_NOERROR);
    QxMemUnlock(c.block);
    std::string out;
    for (const auto& [label, id] : notes_) {
      QXHANDLE note = open_note(id);
      uint16_t no_match = 9;
      QXSTATUS st = QxComputeEvaluate(compute, note, nullptr, nullptr, &no_match, nullptr, nullptr);
      QxNoteClose(note);
      if (st != QX_NOERROR) return label + ": " + hex_status(st);
      if (no_match == 0) out += (out.empty() ? "" : " ") + label;
    }
    QxComputeStop(compute);
    return out;
  }

  std::vector<std::pair<std::string, uint32_t>> notes_;
};

struct Case {
  const char* formula;
  const char* expected;
};

struct Selection {
  const char* formula;
  const char* notes;
};

// The generator's forms of SQL conditions (default locale: month first, "/").
TEST_F(NoteFormulaTest, GeneratedConditionsSelectTheEngineRows) {
  add_fixture();
  const Selection cases[] = {
      // comparisons; a number compares with a text that reads as one (a3's "12")
      {"(n = 3 & (name = \"abc\" | name = \"ABC\"))", "a1 a5"},
      {"n = 5", "a2"},
      {"n != 5", "a1 a3 a4 a5 a6 a7"},  // NULL <> 5 is true
      {"n < 5", "a1 a5 a6 a7"},
      {"n >= 5", "a2 a3"},
      {"n = 12", "a3"},
      {"name = \"abc\"", "a1 a5"},
      {"name < \"a\"", "a2"},  // byte order: "ABC" < "a"; no value is never ordered
      {"name = \"\"", ""},      // the empty text item is no value, not ""
      {"name != \"\"", "a1 a2 a3 a4 a5 a6 a7"},
      // BETWEEN, NOT BETWEEN
      {"(n >= 1 & n <= 4)", "a1 a5 a6"},
      {"! (n >= 1 & n <= 4)", "a2 a3 a4 a7"},
      // IS NULL, IS NOT NULL, NOT (IS NULL)
      {"! (@@104@@( name) & name != \"\")", "a3 a4"},
      {"(@@104@@( name) & name != \"\")", "a1 a2 a5 a6 a7"},
      {"! ! (@@104@@( name) & name != \"\")", "a1 a2 a5 a6 a7"},
      {"! (@@104@@( d) & d != \"\")", "a3 a4 a5 a7"},
      // IN lists: character, negated, numeric
      {"@@118@@( name;\"abc\":\"a%c\")", "a1 a5 a6"},
      {"! @@118@@( name;\"abc\")", "a2 a3 a4 a6 a7"},
      {"(n = 3 | n = 5)", "a1 a2 a5 a6"},
      {"! (n = 3 | n = -5)", "a2 a3 a4 a7"},
      // LIKE, with the default escape, an ESCAPE clause, negated, an empty pattern
      {"@@198@@(name;\"a%\")", "a1 a5 a6 a7"},
      {"@@198@@(name;\"a_c\")", "a1 a5 a6"},
      {"@@198@@(name;\"a\\\\%c\")", "a6"},
      {"@@198@@(name;\"a!%c\";\"!\")", "a6"},
      {"! @@198@@(name;\"a%\")", "a2 a3 a4"},
      {"@@198@@(name;\"\")", ""},
      {"@@198@@(body;\"Hello%\")", "a1"},
      // dates: a date against a stored timestamp compares dates; a text item reads as a date
      {"d = [02/03/2001]", "a1 a2 a6"},
      {"d = [2001-02-03]", "a1 a2 a6"},
      {"d > [02/03/2001]", ""},
      {"d < [02/04/2001]", "a1 a2 a6"},
      {"@@78@@(d) = 2001", "a1 a2 a6"},
      {"@@119@@(@@84@@(d);\"Sunday\";\"Monday\";\"Tuesday\";\"Wednesday\";\"Thursday\";"
       "\"Friday\";\"Saturday\") = \"Saturday\"",
       "a1 a2 a6"},
      {"@@119@@(@@79@@(d); 1; 1; 1; 2; 2; 2; 3; 3; 3; 4; 4; 4) = 1", "a1 a2 a6"},
      // the timestamp equality as a one-second range, hundredths ignored; bare inside an OR
      {"(ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07])", "a1"},
      {"n = 5 | ts >= [02/03/2001 04:05:06] & ts < [02/03/2001 04:05:07]", "a1 a2"},
      {"ts > [02/03/2001 04:05:06]", "a2"},
      // arithmetic; a3's text "12" is the number 12, as the engine reads a number field
      {"(n+1)*2 > 9", "a2 a3"},
      {"(n--5) > 9", "a2 a3"},
      {"-n < -10", "a3"},
      {"n/2 = 6", "a3"},
      {"name+1 = 1", ""},  // "abc" reads as no number
      {"@@66@@(n;@@167@@(0)) = 12", "a3"},
      // multi-value items compare as whole lists
      {"m = \"x\":\"y\"", "a1"},
      {"m = \"x\"", "a2"},
      {"m != \"x\"", "a1 a3 a4 a5 a6 a7"},
      // functions
      {"@@98@@(name) = \"ABC\"", "a1 a2 a5"},
      {"@@166@@(@@94@@(name)) = 2", "a7"},
      {"@@181@@(@@104@@( n);n;0) = 0", "a4 a7"},
      {"@@95@@(name;1)+\"!\" = \"a!\"", "a1 a5 a6 a7"},
      // the cursor's wrappers: search, temporary index view, CREATE VIEW
      {"@@SELECT@@ Form = \"T\"|$Title = \"T\"", "a1 a2 a3 a4 a6 a7"},
      {"(@@SELECT@@ Form = \"T\"|$Title = \"T\") & (n = 3)", "a1 a6"},
      {"SELECT Form = \"T\" & n = 5", "a2"},
      {"SELECT Form = \"T\"  & ( n = 3 )", "a1 a6"},
      {"( n = 0 )", "a7"},
      {"SELECT @ALL", "a1 a2 a3 a4 a5 a6 a7"},
      {"Form = \"U\"", "a5"},
      {"FORM = \"U\"", "a5"},  // item names without regard to case
  };
  for (const Selection& s : cases) EXPECT_EQ(selected(s.formula), s.notes) << s.formula;
}

TEST_F(NoteFormulaTest, ItemsReadByType) {
  double nan = std::nan("");
  std::string nan_bytes(reinterpret_cast<const char*>(&nan), 8);
  std::string ref;
  put16(&ref, 1);
  ref += std::string("\x01\x00\x00\x00\x02\x00\x00\x00\x03\x00\x00\x00\x04\x00\x00\x00", 16);
  uint32_t id = add_note({
      text("t", std::string("line1\0line2", 11)),
      texts("empty_list", {}),
      texts("one_empty", {""}),
      numbers("k", {3, 5}),
      numbers("no_numbers", {}),
      raw("nan", QX_TYPE_NUMBER, nan_bytes),
      when("when", "2001-02-03 04:05:06.07"),
      rich("body", {"Hello", "World"}),
      rich("body", {"again"}),
      raw("$REF", QX_TYPE_PARENT_REF, ref),
      raw("fmt", QX_TYPE_VIEW_FORMAT, "xyz"),
      raw("$FILE", QX_TYPE_RICH_OBJECT, "a"),
      raw("$FILE", QX_TYPE_RICH_OBJECT, "b"),
  });
  const Case cases[] = {
      {"t", "\"line1\\0line2\""},
      {"empty_list", "\"\""},
      {"one_empty", "\"\""},
      {"k", "3:5"},
      {"k = 3", "1"},
      {"no_numbers", "none"},
      {"nan", "none"},
      {"when", "[2001-02-03 04:05:06.07]"},
      {"WHEN", "[2001-02-03 04:05:06.07]"},
      {"body", "\"Hello\\0World\\0again\""},
      {"$Ref", "\"00000002000000010000000400000003\""},
      {"@Text($Ref)", "\"00000002000000010000000400000003\""},
      {"fmt", "none"},
      {"@IsAvailable(fmt)", "1"},
      {"@IsAvailable(absent)", "0"},
      {"@IsResponseDoc", "1"},
      {"@Attachments", "2"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_on(c.formula, id), c.expected) << c.formula;
  // A NUL in a formula's text (a line break, once the cursor has turned CR LF into NUL)
  // equals the line break of a stored text.
  EXPECT_EQ(eval_on(std::string("t = \"line1\0line2\"", 17), id), "1");
}

TEST_F(NoteFormulaTest, NoteDataAndImplicitColumns) {
  uint32_t parent = add_note({text("Form", "Memo")});
  uint32_t child = add_note({text("Form", "Response to Response")});
  QXHANDLE note = open_note(child);
  ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_PARENT, &parent), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);

  QXNOTEIDENTITY identity{};
  note = open_note(parent);
  ASSERT_EQ(QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
  QxNoteClose(note);
  char unid[33];
  std::snprintf(unid, sizeof unid, "%08lX%08lX%08lX%08lX",
                static_cast<unsigned long>(identity.unid.word[1]),
                static_cast<unsigned long>(identity.unid.word[0]),
                static_cast<unsigned long>(identity.unid.word[3]),
                static_cast<unsigned long>(identity.unid.word[2]));

  const std::string form_type =
      "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
      "\"Response to document\"); \"Document\")";
  EXPECT_EQ(eval_on(form_type, parent), "\"Document\"");
  EXPECT_EQ(eval_on(form_type, child), "\"Response to response\"");
  EXPECT_EQ(eval_on("@Text(@DocumentUniqueID)", parent), std::string("\"") + unid + "\"");
  EXPECT_EQ(eval_on(std::string("@Text(@DocumentUniqueID) = \"") + unid + "\"", parent), "1");
  EXPECT_EQ(eval_on(std::string("@Text($Ref) = \"") + unid + "\"", child), "1");
  EXPECT_EQ(eval_on("@Text($Ref)", parent), "none");
  EXPECT_EQ(eval_on("@NoteID", parent), std::to_string(parent));
  EXPECT_EQ(eval_on("@Attachments", parent), "0");
  EXPECT_EQ(eval_on("@Created <= @Modified & @Modified - @Now < 60", parent), "1");
  EXPECT_EQ(eval_on("@Created = @Created & @Accessed = @Accessed", child), "1");
  EXPECT_EQ(eval_on("@IsAvailable($Conflict)", parent), "0");
  EXPECT_EQ(eval_on("@If(@IsAvailable($Conflict); \"1\"; \"\")", parent), "\"\"");
}

// The engine reads a stored line break (NUL) as CR LF, and another program may have stored the
// CR LF itself: comparisons, LIKE, IN and the byte counts see both as the engine does, and a
// formula may write the break as NUL (the search path turns CR LF into NUL) or as CR LF (a view
// selection compiled as written).
TEST_F(NoteFormulaTest, LineBreaksAreTheEnginesCrLf) {
  add("nul", {text("t", std::string("a\0b", 3))});
  add("crlf", {text("t", "a\r\nb")});
  add("plain", {text("t", "ab")});
  const std::string nul(1, '\0');
  const Selection cases[] = {
      {"t = \"a\r\nb\"", "nul crlf"},
      {"t = \"ab\"", "plain"},
      // CR (0x0D) orders after 0x01; NUL alone would order before it
      {"t > \"a\\\x01\"", "nul crlf plain"},
      {"t < \"a\x0E\"", "nul crlf"},
      {"@@166@@(t) = 4", "nul crlf"},
      {"@@198@@(t;\"a_b\")", ""},  // '_' takes the CR, and LF is no 'b'
      {"@@198@@(t;\"a_\")", "plain"},
      {"@@198@@(t;\"a__b\")", "nul crlf"},
      {"@@198@@(t;\"%\r\n%\")", "nul crlf"},
      {"@@118@@( t;\"x\":\"a\r\nb\")", "nul crlf"},
      {"@@95@@(t;2) = \"a\" + @@135@@(13)", "nul crlf"},
      {"@@96@@(t;2) = @@135@@(10) + \"b\"", "nul crlf"},
      {"@@132@@(t;@@135@@(10);\"|\") = \"a\" + @@135@@(13) + \"|b\"", "nul crlf"},
  };
  for (const Selection& c : cases) EXPECT_EQ(selected(c.formula), c.notes) << c.formula;
  EXPECT_EQ(selected("t = \"a" + nul + "b\""), "nul crlf");
  EXPECT_EQ(selected("@@198@@(t;\"a" + nul + "%\")"), "nul crlf");
}

// A note being written (not yet saved) is evaluated with what it holds so far, as the
// engine's field formulas need.
TEST_F(NoteFormulaTest, UnsavedNotesAndValidation) {
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(database(), &note), QX_NOERROR);
  add_item(note, number("x", -1));
  const std::string check =
      "@If(  x > 0 ; @Success; @Failure(\"Input Validation Failed for field - x\"))";
  EXPECT_EQ(eval(check, note), "\"Input Validation Failed for field - x\"");
  double one = 1;
  ASSERT_EQ(QxItemSetNumber(note, "x", &one), QX_NOERROR);
  EXPECT_EQ(eval(check, note), "1");
  QxNoteClose(note);
}

}  // namespace
}  // namespace formulatest
