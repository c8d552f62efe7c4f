// QxNoteComputeWithForm on forms built by qxdb: computed fields stored, defaults for absent
// fields, validations reported with their texts and stopping the write, input translations
// left to the writer, the form found by the note's Form item or given, subforms and shared
// fields followed, and damaged forms or values that cannot be stored leaving the note alone.
#include "compute_fixture.h"

namespace computetest {
namespace {

const char kOrders[] =
    "form Order | Ord\n"
    "  field Price number\n"
    "  field Qty number\n"
    "    default 1\n"
    "    validation @If(Qty > 0; @Success; @Failure(\"Qty must be positive\"))\n"
    "  field Total number computed\n"
    "    default Price * Qty\n"
    "  field Grand number computed\n"
    "    default Total + 1\n"
    "  field Status text\n"
    "    default \"new\"\n"
    "  field Code text\n"
    "    translation \"#\" + Code\n"
    "    validation @If(!@@104@@(Code) | @@166@@(Code) < 5; @Success; 0)\n"
    "  field Remark text\n"
    "    default NoSuchItem\n"
    "  field Stale text computed\n"
    "    default NoSuchItem\n"
    "  field Shown text computed\n"
    "    default \"shown\"\n";

// Shown is computed for display only, which the plain description cannot say.
void display_only(qxdb::DatabaseSpec* spec) {
  for (qxdb::FieldSpec& f : spec->forms[0].fields)
    if (f.name == "Shown") f.flags |= 0x0008;
}

class FormComputeTest : public ComputeTest {
 protected:
  void SetUp() override {
    ComputeTest::SetUp();
    build(kOrders, display_only);
  }

  QXSTATUS compute(QXHANDLE note, Reports* reports, QXHANDLE form = 0) {
    return QxNoteComputeWithForm(note, form, 0, record_failure, reports);
  }

  std::string values(QXHANDLE note) {
    std::string out;
    for (const char* item : {"Qty", "Total", "Grand", "Status", "Code", "Remark", "Stale",
                             "Shown"})
      out += std::string(out.empty() ? "" : " ") + item + "=" + value(note, item);
    return out;
  }
};

TEST_F(FormComputeTest, ComputedFieldsAndDefaultsAreSetButNotSaved) {
  const char kComputed[] =
      "Qty=4 Total=12 Grand=13 Status=\"new\" Code=\"a\" Remark=none Stale=none Shown=none";
  struct Case {
    const char* what;
    std::vector<Item> form_items;  // how the note names its form
    bool pass_form;
  };
  const Case cases[] = {
      {"Form item naming the form by its alias", {text("Form", "Ord")}, false},
      {"Form item as a text list", {texts("Form", {"order", "Other"})}, false},
      {"form note given, no Form item", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Note note, form;
    std::vector<Item> items = c.form_items;
    for (const Item& i : {number("Price", 3), number("Qty", 4), number("Total", 99),
                          text("Stale", "old"), text("Code", "a")})
      items.push_back(i);
    make_note(&note, items);
    if (c.pass_form) {
      uint32_t id = 0;
      ASSERT_EQ(QxDbFindDesignNote(db_, "Order", QX_NOTE_CLASS_FORM, &id), QX_NOERROR);
      ASSERT_EQ(QxNoteOpen(db_, id, 0, &form.h), QX_NOERROR);
    }
    Reports reports;
    ASSERT_EQ(compute(note.h, &reports, form.h), QX_NOERROR);
    EXPECT_TRUE(reports.lines.empty());
    EXPECT_EQ(values(note.h), kComputed);
    // Running the logic again changes nothing: no translation is applied a second time.
    ASSERT_EQ(compute(note.h, &reports, form.h), QX_NOERROR);
    EXPECT_EQ(values(note.h), kComputed);

    // Nothing was saved by the computation; the caller's save keeps it.
    uint32_t id = 0;
    QxNoteGetInfo(note.h, QX_NOTE_INFO_ID, &id);
    EXPECT_EQ(id, 0u);
    ASSERT_EQ(QxNoteUpdate(note.h, 0), QX_NOERROR);
    QxNoteGetInfo(note.h, QX_NOTE_INFO_ID, &id);
    Note saved;
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &saved.h), QX_NOERROR);
    EXPECT_EQ(values(saved.h), kComputed);

    // A saved note gets no defaults: a value set to nothing by an update stays nothing,
    // while computed fields follow the new values.
    ASSERT_EQ(QxItemDelete(saved.h, "Status", 0), QX_NOERROR);
    double price = 5;
    ASSERT_EQ(QxItemSetNumber(saved.h, "Price", &price), QX_NOERROR);
    ASSERT_EQ(compute(saved.h, &reports, form.h), QX_NOERROR);
    EXPECT_EQ(values(saved.h),
              "Qty=4 Total=20 Grand=21 Status=none Code=\"a\" Remark=none Stale=none Shown=none");
  }
}

TEST_F(FormComputeTest, ValidationFailuresAreReportedAndStopTheWrite) {
  const std::string generic = "Code: Validation failed for field Code";
  struct Case {
    const char* what;
    std::vector<Item> items;
    uint16_t answer;
    bool with_callback;
    QXSTATUS status;
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {"valid", {number("Qty", 4), text("Code", "abc")}, 2, true, 0, {}},
      {"absent field validated with its default", {text("Code", "abc")}, 2, true, 0, {}},
      {"@Failure text", {number("Qty", 0), text("Code", "abc")}, 2, true,
       QXERR_NOTE_VALIDATION, {"Qty: Qty must be positive"}},
      {"a failure that is no text", {number("Qty", 4), text("Code", "abcdef")}, 2, true,
       QXERR_NOTE_VALIDATION, {generic}},
      {"every failure, in field order", {number("Qty", -1), text("Code", "abcdef")}, 2, true,
       QXERR_NOTE_VALIDATION, {"Qty: Qty must be positive", generic}},
      {"an answer other than 2 ends the reports", {number("Qty", -1), text("Code", "abcdef")},
       0, true, QXERR_NOTE_VALIDATION, {"Qty: Qty must be positive"}},
      {"no callback", {number("Qty", -1)}, 2, false, QXERR_NOTE_VALIDATION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Note note;
    std::vector<Item> items = c.items;
    items.push_back(text("Form", "Order"));
    items.push_back(number("Price", 2));
    make_note(&note, items);
    std::string before = items_of(note.h);
    Reports reports;
    reports.answer = c.answer;
    EXPECT_EQ(QxNoteComputeWithForm(note.h, 0, 0, c.with_callback ? record_failure : nullptr,
                                    &reports),
              c.status);
    EXPECT_EQ(reports.lines, c.reports);
    if (c.status != QX_NOERROR) {
      EXPECT_EQ(items_of(note.h), before);  // the computed values are not kept either
      char text[200];
      QxGetStatusText(c.status, text, sizeof text);
      EXPECT_GT(std::strlen(text), 0u);
      EXPECT_NE(text[0], ' ');
    }
  }
}

TEST_F(FormComputeTest, NotesWithoutFormLogicAreLeftAlone) {
  struct Case {
    const char* what;
    std::vector<Item> items;
  };
  const Case cases[] = {
      {"no Form item", {number("Price", 2), number("Qty", 3)}},
      {"a form that does not exist", {text("Form", "Nowhere"), number("Price", 2)}},
      {"an empty Form item", {text("Form", ""), number("Price", 2)}},
      {"a Form item that is no text", {number("Form", 1), number("Price", 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Note note;
    make_note(&note, c.items);
    std::string before = items_of(note.h);
    Reports reports;
    EXPECT_EQ(compute(note.h, &reports), QX_NOERROR);
    EXPECT_EQ(items_of(note.h), before);
    EXPECT_TRUE(reports.lines.empty());
  }
}

TEST_F(FormComputeTest, RefusedArguments) {
  Note note, document;
  make_note(&note, {text("Form", "Order")});
  make_note(&document, {text("Form", "Order")});
  Reports reports;
  EXPECT_EQ(QxNoteComputeWithForm(note.h, 0, 1, record_failure, &reports), QXERR_INVALID_ARG);
  EXPECT_EQ(compute(note.h, &reports, document.h), QXERR_INVALID_ARG);  // not a form
  EXPECT_EQ(compute(0, &reports), QXERR_INVALID_HANDLE);
  EXPECT_EQ(compute(note.h, &reports, db_), QXERR_INVALID_HANDLE);
  EXPECT_EQ(value(note.h, "Total"), "none");
}

class NestedFormComputeTest : public ComputeTest {};

TEST_F(NestedFormComputeTest, SubformsAndSharedFieldsAreFollowed) {
  build(
      "sharedfield Phone text\n"
      "  validation @If(@@104@@(Phone); @Success; @Failure(\"no phone\"))\n"
      "form Address\n"
      "  field City text\n"
      "    default \"Paris\"\n"
      "  subform Customer\n"  // back to the form that includes it: not walked again
      "form Customer\n"
      "  field Name text\n"
      "  field Phone text shared\n"
      "  subform Address\n"
      "  subform Missing\n"
      "  field Label text computed\n"
      "    default Name + \" in \" + City\n");
  Reports reports;
  Note without_phone, with_phone;
  make_note(&without_phone, {text("Form", "Customer"), text("Name", "Ann")});
  EXPECT_EQ(QxNoteComputeWithForm(without_phone.h, 0, 0, record_failure, &reports),
            QXERR_NOTE_VALIDATION);
  EXPECT_EQ(reports.lines, std::vector<std::string>{"Phone: no phone"});

  make_note(&with_phone, {text("Form", "Customer"), text("Name", "Ann"), text("Phone", "1")});
  reports.lines.clear();
  ASSERT_EQ(QxNoteComputeWithForm(with_phone.h, 0, 0, record_failure, &reports), QX_NOERROR);
  EXPECT_EQ(value(with_phone.h, "City"), "\"Paris\"");
  EXPECT_EQ(value(with_phone.h, "Label"), "\"Ann in Paris\"");
  EXPECT_TRUE(reports.lines.empty());

  // The other form of a subform reference counts only after its arming record.
  std::string reference = std::string("\xAD\xFF\x13\x00\x0E\x00", 6) + std::string(4, '\0') +
                          std::string("\x07\x00", 2) + "Address";
  std::string arming("\xDD\x06\x00\x00\xAD\xFF", 6);
  add_form("Armed", {{QX_TYPE_RICH_TEXT, arming + reference}});
  add_form("Unarmed", {{QX_TYPE_RICH_TEXT, reference}});
  for (const char* form : {"Armed", "Unarmed"}) {
    SCOPED_TRACE(form);
    Note note;
    // Address takes Customer in as well, whose Phone must be there.
    make_note(&note, {text("Form", form), text("Phone", "1")});
    ASSERT_EQ(QxNoteComputeWithForm(note.h, 0, 0, record_failure, &reports), QX_NOERROR);
    EXPECT_EQ(value(note.h, "City"), std::string(form) == "Armed" ? "\"Paris\"" : "none");
  }
}

// A form is computed again as it is now after every change of it or of what it takes in,
// whether the change is in the form handle given, saved, or in a subform or shared field.
TEST_F(NestedFormComputeTest, EveryChangeOfTheFormIsSeen) {
  const char kLinked[] =
      "sharedfield Rate number computed\n"
      "  default 2\n"
      "form Part\n"
      "  field Extra text computed\n"
      "    default \"part\"\n"
      "form Calc\n"
      "  field Price number\n"
      "  field Rate number shared\n"
      "  field Total number computed\n"
      "    default Price * Rate\n"
      "  subform Part\n"
      "  subform Later\n";
  build(kLinked);
  // The body of the description's form (or shared field) with one field's formula changed.
  auto body_of = [&](const std::string& form, const std::string& field,
                     const std::string& formula) {
    qxdb::DatabaseSpec spec;
    std::string error, body;
    EXPECT_TRUE(qxdb::parse_description(kLinked, &spec, &error)) << error;
    for (qxdb::FormSpec& f : spec.forms) {
      if (f.name != form) continue;
      for (qxdb::FieldSpec& d : f.fields)
        if (d.name == field) d.default_formula = formula;
      EXPECT_EQ(qxdb::form_body(f, &body, &error), QX_NOERROR) << error;
    }
    return body;
  };
  auto set_body = [](QXHANDLE note, const std::string& body) {
    ASSERT_EQ(QxItemDelete(note, "$Body", 5), QX_NOERROR);
    ASSERT_EQ(QxItemAppend(note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, body.data(),
                           static_cast<uint32_t>(body.size())),
              QX_NOERROR);
  };
  auto open_design = [&](Note* note, const char* name, uint16_t note_class) {
    uint32_t id = 0;
    ASSERT_EQ(QxDbFindDesignNote(db_, name, note_class, &id), QX_NOERROR);
    ASSERT_EQ(QxNoteOpen(db_, id, 0, &note->h), QX_NOERROR);
  };
  auto save_body = [&](const char* name, uint16_t note_class, const std::string& body) {
    Note design;
    open_design(&design, name, note_class);
    set_body(design.h, body);
    ASSERT_EQ(QxNoteUpdate(design.h, 0), QX_NOERROR);
  };
  // The computed values of a new note with Price 5.
  auto computed = [&](QXHANDLE form) {
    Note note;
    make_note(&note, {text("Form", "Calc"), number("Price", 5)});
    QXSTATUS st = QxNoteComputeWithForm(note.h, form, 0, nullptr, nullptr);
    if (st != QX_NOERROR) return "status " + std::to_string(st);
    std::string out;
    for (const char* item : {"Total", "Rate", "Extra", "More"})
      out += std::string(out.empty() ? "" : " ") + item + "=" + value(note.h, item);
    return out;
  };

  const std::string first = "Total=10 Rate=2 Extra=\"part\" More=none";
  EXPECT_EQ(computed(0), first);
  EXPECT_EQ(computed(0), first);
  Note calc;
  open_design(&calc, "Calc", QX_NOTE_CLASS_FORM);
  EXPECT_EQ(computed(calc.h), first);

  // Changed in the handle, and again: that handle computes each change, the stored form
  // stays.
  set_body(calc.h, body_of("Calc", "Total", "Price - Rate"));
  EXPECT_EQ(computed(calc.h), "Total=3 Rate=2 Extra=\"part\" More=none");
  set_body(calc.h, body_of("Calc", "Total", "Price * Rate * 10"));
  EXPECT_EQ(computed(calc.h), "Total=100 Rate=2 Extra=\"part\" More=none");
  EXPECT_EQ(computed(0), first);
  // Saved: computed from the store too; changed again, only in the handle.
  ASSERT_EQ(QxNoteUpdate(calc.h, 0), QX_NOERROR);
  EXPECT_EQ(computed(0), "Total=100 Rate=2 Extra=\"part\" More=none");
  EXPECT_EQ(computed(calc.h), "Total=100 Rate=2 Extra=\"part\" More=none");
  set_body(calc.h, body_of("Calc", "Total", "Price + Rate"));
  EXPECT_EQ(computed(calc.h), "Total=7 Rate=2 Extra=\"part\" More=none");
  EXPECT_EQ(computed(0), "Total=100 Rate=2 Extra=\"part\" More=none");

  // What the stored form takes in changes: a subform and a shared field saved anew, the
  // missing subform made, a subform deleted.
  save_body("Part", QX_NOTE_CLASS_FORM, body_of("Part", "Extra", "\"new part\""));
  EXPECT_EQ(computed(0), "Total=100 Rate=2 Extra=\"new part\" More=none");
  save_body("Rate", QX_NOTE_CLASS_SHARED_FIELD, body_of("Rate", "Rate", "3"));
  EXPECT_EQ(computed(0), "Total=150 Rate=3 Extra=\"new part\" More=none");
  qxdb::FormSpec later;
  later.fields.resize(1);
  later.fields[0].name = "More";
  later.fields[0].flags = 0x0100;
  later.fields[0].default_formula = "\"more\"";
  add_form("Later", {{QX_TYPE_RICH_TEXT, qxdb::form_body(later)}});
  EXPECT_EQ(computed(0), "Total=150 Rate=3 Extra=\"new part\" More=\"more\"");
  uint32_t part = 0;
  ASSERT_EQ(QxDbFindDesignNote(db_, "Part", QX_NOTE_CLASS_FORM, &part), QX_NOERROR);
  ASSERT_EQ(QxNoteDelete(db_, part, 0), QX_NOERROR);
  EXPECT_EQ(computed(0), "Total=150 Rate=3 Extra=none More=\"more\"");
  // The form deleted: nothing to compute by the Form item any more.
  QxNoteClose(calc.h);
  calc.h = 0;
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db_, "Calc", QX_NOTE_CLASS_FORM, &id), QX_NOERROR);
  ASSERT_EQ(QxNoteDelete(db_, id, 0), QX_NOERROR);
  EXPECT_EQ(computed(0), "Total=none Rate=none Extra=none More=none");
}

// Damaged forms and values that cannot be stored fail with their status and leave the note
// as it was.
TEST_F(FormComputeTest, FailuresLeaveTheNoteAsItWas) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description(kOrders, &spec, &error)) << error;
  std::string body;
  ASSERT_EQ(qxdb::form_body(spec.forms[0], &body, &error), QX_NOERROR) << error;
  const std::vector<Record> fields = field_records(body);
  ASSERT_EQ(fields.size(), spec.forms[0].fields.size());
  const std::size_t qty = fields[1].offset;  // Qty: a default and a validation formula
  auto set16 = [](std::string* b, std::size_t at, uint16_t v) {
    (*b)[at] = static_cast<char>(v & 0xFF);
    (*b)[at + 1] = static_cast<char>(v >> 8);
  };
  auto get = [](const std::string& b, std::size_t at) {
    return get16(reinterpret_cast<const unsigned char*>(b.data()) + at);
  };
  std::string subform(12, '\0');
  set16(&subform, 0, 0xFF7E);
  set16(&subform, 2, 12);
  set16(&subform, 4, 14);
  set16(&subform, 10, 5);  // a name of five bytes that the record does not hold
  qxdb::FormSpec huge;
  huge.fields.resize(1);
  huge.fields[0].name = "Big";
  huge.fields[0].flags = 0x0100;
  huge.fields[0].default_formula = "@@100@@(\"x\"; 65535)";
  std::string huge_body;
  ASSERT_EQ(qxdb::form_body(huge, &huge_body, &error), QX_NOERROR) << error;

  struct Case {
    const char* what;
    std::function<std::vector<std::pair<uint16_t, std::string>>()> bodies;
    QXSTATUS status;
  };
  using Bodies = std::vector<std::pair<uint16_t, std::string>>;
  const Case cases[] = {
      {"a formula length past the record",
       [&] {
         std::string b = body;
         set16(&b, qty + 0x16, 0xFFF0);
         return Bodies{{QX_TYPE_RICH_TEXT, b}};
       },
       QXERR_FORM_DAMAGED},
      {"a field without a name",
       [&] {
         std::string b = body;
         set16(&b, qty + 0x1E, 0);
         return Bodies{{QX_TYPE_RICH_TEXT, b}};
       },
       QXERR_FORM_DAMAGED},
      {"a damaged compiled formula",
       [&] {
         std::string b = body;
         b[qty + 36 + 72] ^= 0x01;  // the text of Qty's default
         return Bodies{{QX_TYPE_RICH_TEXT, b}};
       },
       QXERR_FORMULA_INVALID},
      {"a slot shorter than its formula",
       [&] {
         std::string b = body;
         set16(&b, qty + 0x16, static_cast<uint16_t>(get(b, qty + 0x16) - 1));
         return Bodies{{QX_TYPE_RICH_TEXT, b}};
       },
       QXERR_FORMULA_INVALID},
      {"a body cut inside a record",
       [&] { return Bodies{{QX_TYPE_RICH_TEXT, body.substr(0, qty + 40)}}; },
       QXERR_FORM_DAMAGED},
      {"a second body that is no rich text",
       [&] { return Bodies{{QX_TYPE_RICH_TEXT, body}, {QX_TYPE_TEXT, "x"}}; },
       QXERR_FORM_DAMAGED},
      {"a subform reference cut short",
       [&] { return Bodies{{QX_TYPE_RICH_TEXT, subform}}; }, QXERR_FORM_DAMAGED},
      {"a computed value too large for an item",
       [&] { return Bodies{{QX_TYPE_RICH_TEXT, huge_body}}; }, QXERR_ITEM_TOO_LARGE},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string title = "Broken" + std::to_string(++n);
    add_form(title, c.bodies());
    Note note;
    make_note(&note, {text("Form", title), number("Price", 2), number("Qty", 3)});
    std::string before = items_of(note.h);
    Reports reports;
    EXPECT_EQ(QxNoteComputeWithForm(note.h, 0, 0, record_failure, &reports), c.status);
    EXPECT_EQ(items_of(note.h), before);
    EXPECT_TRUE(reports.lines.empty());
  }
}

}  // namespace
}  // namespace computetest
