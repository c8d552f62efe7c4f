// qxdb's field formulas: read from the plain-text and the JSON description with their blanks,
// quotes and semicolons, compiled into the field record's slots where the form builder puts
// them, and refused with a message when they do not compile.
#include "compute_fixture.h"

namespace computetest {
namespace {

const char kTotal[] = "Price * (Qty + 1)";
const char kUpper[] = "@@98@@(B) + \"; done\"";
const char kCheck[] = "@If(B != \"\"; @Success; @Failure(\"B \\\"quoted\\\"; empty\"))";

// The blanks around the first formula are deliberate: kTotal has none at its ends, so the text
// parser must cut them while keeping those inside. The last line puts the keyword validation under
// a document, where it has to become an item name.
const char kText[] =
    "form F\n"
    "  field A number computed\n"
    "    default   Price * (Qty + 1)  \n"
    "  field B text\n"
    "    translation @@98@@(B) + \"; done\"\n"
    "    validation @If(B != \"\"; @Success; @Failure(\"B \\\"quoted\\\"; empty\"))\n"
    "  field C text\n"
    "document F\n"
    "  validation = an item, not a formula\n";

// The same form and document again, so both notations can be checked against one kExpected. Quotes
// are escaped up to three times over: for C++, for JSON and for the formula's own string literal.
const char kJson[] =
    "{\"forms\": [{\"name\": \"F\", \"fields\": ["
    "{\"name\": \"A\", \"type\": \"number\", \"computed\": true,"
    " \"default\": \"Price * (Qty + 1)\"},"
    "{\"name\": \"B\", \"translation\": \"@@98@@(B) + \\\"; done\\\"\","
    " \"validation\": \"@If(B != \\\"\\\"; @Success; @Failure(\\\"B \\\\\\\"quoted\\\\\\\"; "
    "empty\\\"))\"},"
    "{\"name\": \"C\"}]}],"
    " \"documents\": [{\"form\": \"F\", \"items\": {\"validation\": \"an item, not a formula\"}}]}";

struct Formulas {
  std::string default_formula, translation, validation;
  bool operator==(const Formulas& o) const {
    return default_formula == o.default_formula && translation == o.translation &&
           validation == o.validation;
  }
};

// Lets a failed EXPECT_EQ print the three formulas; gtest finds it because it stands in the same
// namespace as Formulas.
std::ostream& operator<<(std::ostream& out, const Formulas& f) {
  return out << "{" << f.default_formula << " | " << f.translation << " | " << f.validation
             << "}";
}

// One row per field in the order A, B, C. An empty string stands for a formula the description
// does not give, so C checks that nothing leaks over from B.
const std::vector<Formulas> kExpected = {{kTotal, "", ""}, {"", kUpper, kCheck}, {"", "", ""}};

TEST(FixtureFormulaTest, ParsedFromTextAndJson) {
  for (const char* description : {kText, kJson}) {
    SCOPED_TRACE(description);
    // A new spec for each notation, so the forms of the first parse cannot count in the second.
    qxdb::DatabaseSpec spec;
    std::string error;
    ASSERT_TRUE(qxdb::parse_description(description, &spec, &error)) << error;
    ASSERT_EQ(spec.forms.size(), 1u);
    std::vector<Formulas> got;
    for (const qxdb::FieldSpec& f : spec.forms[0].fields)
      got.push_back({f.default_formula, f.translation_formula, f.validation_formula});
    EXPECT_EQ(got, kExpected);
    ASSERT_EQ(spec.documents.size(), 1u);
    ASSERT_EQ(spec.documents[0].items.size(), 1u);
    EXPECT_EQ(spec.documents[0].items[0].name, "validation");
  }
}

TEST(FixtureFormulaTest, MisplacedFormulasAreRefused) {
  struct Case {
    const char* description;
    const char* message;
  };
  const Case cases[] = {
      {"form F\n  default 1\n", "line 2: default must follow a field line"},
      {"form F\n  field A text\n  subform S\n  validation 1\n",
       "line 4: validation must follow a field line"},
      {"form F\n  field A text\n  flags V\n  default 1\n",
       "line 4: default must follow a field line"},
      {"form F\n  field A text\n  translation\n", "line 3: translation needs a formula"},
      {"{\"forms\": [{\"name\": \"F\", \"fields\": [{\"name\": \"A\", \"default\": 5}]}]}",
       "default of field A must be a string"},
  };
  for (const Case& c : cases) {
    qxdb::DatabaseSpec spec;
    std::string error;
    EXPECT_FALSE(qxdb::parse_description(c.description, &spec, &error)) << c.description;
    EXPECT_EQ(error, c.message);
  }
}

// The text a formula slot of a field record gives back, "" for an empty slot.
std::string slot_text(const std::string& record, std::size_t at, uint16_t length) {
  // An empty slot has no block to validate, so it must return before the library calls below.
  if (length == 0) return "";
  std::string slot = record.substr(at, length);
  EXPECT_EQ(QxFormulaValidate(slot.data(), length), QX_NOERROR);
  // The size the block states for itself must equal the length word in the record, or the next
  // slot would be read from the wrong place.
  EXPECT_EQ(QxFormulaGetSize(slot.data()), length);
  char name[8];
  EXPECT_EQ(QxFormulaGetName(slot.data(), name, sizeof name), 0);  // compiled without a name
  QXHANDLE h = 0;
  uint16_t n = 0;
  EXPECT_EQ(QxFormulaGetText(slot.data(), 0, &h, &n), QX_NOERROR);
  std::string text(static_cast<const char*>(QxMemLock(h)), n);
  QxMemFree(h);
  return text;
}

// The formulas of every field record of a body, read at the offsets the form reader uses.
std::vector<Formulas> record_formulas(const std::string& body, std::vector<std::string>* names) {
  std::vector<Formulas> out;
  for (const Record& r : field_records(body)) {
    std::string rec = body.substr(r.offset, r.length);
    const auto* p = reinterpret_cast<const unsigned char*>(rec.data());
    uint16_t lengths[6];
    // Where the six length words lie in the fixed part of the record. The last one, at 0x22, ends
    // at byte 36, which is where the variable parts begin.
    const std::size_t at[6] = {0x16, 0x18, 0x1C, 0x1E, 0x20, 0x22};
    std::size_t total = 36;
    // Stores each length and adds it to the sum in one step. The last two lengths are not used
    // again, but the record's total has to include them.
    for (int i = 0; i < 6; ++i) total += lengths[i] = get16(p + at[i]);
    EXPECT_EQ(get16(p + 2), total);  // the record's length covers every part
    Formulas f;
    // The parts follow each other without gaps, so each starts at 36 plus all lengths before it.
    // For field A only lengths[0] is nonzero, and its name comes directly after that one block.
    f.default_formula = slot_text(rec, 36, lengths[0]);
    f.translation = slot_text(rec, 36 + lengths[0], lengths[1]);
    f.validation = slot_text(rec, 36 + lengths[0] + lengths[1], lengths[2]);
    names->push_back(rec.substr(36 + lengths[0] + lengths[1] + lengths[2], lengths[3]));
    out.push_back(f);
  }
  return out;
}

// A suite of its own, because gtest does not allow TEST and TEST_F under one suite name and the
// parser tests above need no fixture.
class FixtureRecordTest : public ComputeTest {};

TEST_F(FixtureRecordTest, FormulasAreCompiledIntoTheFieldRecordSlots) {
  build(kText);
  qxdb::DatabaseSpec spec;
  std::string error, body;
  ASSERT_TRUE(qxdb::parse_description(kText, &spec, &error)) << error;
  ASSERT_EQ(qxdb::form_body(spec.forms[0], &body, &error), QX_NOERROR) << error;
  std::vector<std::string> names;
  EXPECT_EQ(record_formulas(body, &names), kExpected);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "C"}));  // the name follows the formulas

  // The form written into the database holds the same body.
  uint32_t id = 0;
  ASSERT_EQ(QxDbFindDesignNote(db_, "F", QX_NOTE_CLASS_FORM, &id), QX_NOERROR);
  Note form;
  ASSERT_EQ(QxNoteOpen(db_, id, 0, &form.h), QX_NOERROR);
  QXHANDLE block = 0;
  uint32_t length = 0;
  ASSERT_EQ(QxItemInfo(form.h, "$Body", 5, nullptr, nullptr, &block, &length), QX_NOERROR);
  // The item's block has two bytes ahead of the body and length counts them, hence the + 2 and the
  // - 2.
  std::string stored(static_cast<const char*>(QxMemLock(block)) + 2, length - 2);
  QxMemUnlock(block);
  EXPECT_EQ(stored, body);
}

TEST_F(FixtureRecordTest, FormulasThatDoNotCompileAreRefused) {
  const char kBad[] =
      "form F\n"
      "  field A text\n"
      "  field B text\n"
      "    validation @If(B = 1; @Success\n";
  qxdb::DatabaseSpec spec;
  std::string error, body;
  // Parsing succeeds although the closing parenthesis is missing: formulas are kept as text here
  // and compiled only by form_body.
  ASSERT_TRUE(qxdb::parse_description(kBad, &spec, &error)) << error;
  EXPECT_EQ(qxdb::form_body(spec.forms[0], &body, &error), QXERR_FORMULA_MISSING_PAREN);
  EXPECT_NE(error.find("validation formula of field B"), std::string::npos) << error;
  // The overload without an error argument can report failure only by an empty body.
  EXPECT_EQ(qxdb::form_body(spec.forms[0]), "");
  std::string path = (dir_ / "bad.qxd").string();
  // The compile status comes through build_database unchanged, and its message also says which
  // form failed.
  EXPECT_EQ(qxdb::build_database(path, spec, &error), QXERR_FORMULA_MISSING_PAREN);
  EXPECT_NE(error.find("form F"), std::string::npos) << error;
}

}  // namespace
}  // namespace computetest
