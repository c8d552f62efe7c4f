// A view's $Formula: column formulas merged into the selection formula. The merged block keeps
// the selection's text and meaning, carries each column with its name in the layout that
// qx_formula.h documents, stays one copyable block, and refuses damage.
#include "tests/platform/qxlib_formula/formula_fixture.h"

#include <functional>

namespace formulatest {
namespace {

// Copies the whole memory block, so the result stays comparable after a later merge changes what
// the handle holds.
std::string bytes_of(QXHANDLE h) {
  std::string b(static_cast<const char*>(QxMemLock(h)), QxMemGetSize(h));
  QxMemUnlock(h);
  return b;
}

// QxFormulaGetText of the bytes, or the error.
std::string text_of(const std::string& block, uint16_t flags) {
  QXHANDLE h = 0;
  uint16_t length = 0;
  // An error comes back as text too, so a test can compare either outcome with one EXPECT_EQ.
  QXSTATUS st = QxFormulaGetText(block.data(), flags, &h, &length);
  if (st != QX_NOERROR) return hex_status(st);
  std::string t(static_cast<const char*>(QxMemLock(h)), length);
  QxMemFree(h);
  return t;
}

std::string name_of(const std::string& block) {
  char name[300];
  QxFormulaGetName(block.data(), name, sizeof name);
  return name;
}

// Overwrites two bytes in place, low byte first, as get16 reads them: 0x0103 is stored as 03 01.
// The string must already reach past at + 1.
void set16(std::string* s, std::size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v & 0xFF);
  (*s)[at + 1] = static_cast<char>(v >> 8);
}

// The documented checksum (FNV-1a, its own four bytes as zero) written again, so that a test
// can hand the library a block whose damage only the layout checks can see.
void reseal(std::string* b) {
  // The multiplication wraps at 32 bits, as FNV-1a requires. Bytes 16 to 19 enter as zero but
  // still take their turn in the loop. Call this after the last change to the block, since any
  // later one makes the sum wrong again.
  uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < b->size(); ++i)
    h = (h ^ (i >= 16 && i < 20 ? 0 : static_cast<unsigned char>((*b)[i]))) * 16777619u;
  set16(b, 16, static_cast<uint16_t>(h));
  set16(b, 18, static_cast<uint16_t>(h >> 16));
}

// In the lists the tests write, formula is the source text; in what read_merge_area returns, it is
// the compiled block.
struct Column {
  std::string name, formula;
};

// The merge area read by the layout qx_formula.h documents.
bool read_merge_area(const std::string& b, std::string* pending, std::vector<Column>* columns) {
  // Does no bounds checks of its own, so give it only blocks the library has built.
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  if (get16(p + 8) != 1) return false;
  // The words at 10 and 12 give the lengths of the parts between the header and the merge area,
  // the word at 14 the length of the area itself.
  std::size_t at = QX_FORMULA_HEADER_SIZE + get16(p + 10) + get16(p + 12);
  std::size_t end = at + get16(p + 14);
  auto u16 = [&] {
    uint16_t v = get16(p + at);
    at += 2;
    return v;
  };
  // The area starts with the pending name, a length word and its bytes, followed by the column
  // count. With no name pending the count is therefore at the area's third byte.
  uint16_t n = u16();
  *pending = b.substr(at, n);
  at += n;
  uint16_t count = u16();
  columns->clear();
  for (uint16_t i = 0; i < count; ++i) {
    Column c;
    n = u16();
    c.name = b.substr(at, n);
    at += n;
    // A column's block has no length word in front. Its size is taken from its own header at
    // offset 4, without moving at, because those bytes belong to the block.
    uint16_t size = get16(p + at + 4);
    c.formula = b.substr(at, size);
    at += size;
    columns->push_back(c);
  }
  // True only if the columns fill the area exactly and the area ends the block, so a stray byte at
  // either place shows up.
  return at == end && end == b.size();
}

// Owns the handle and frees it at the end of the scope. Pass it by pointer: a copy would free the
// same handle twice.
struct Compiled2 {
  QXHANDLE h = 0;
  ~Compiled2() { QxMemFree(h); }
};

// The returned handle still belongs to c and must not be freed by the caller.
QXHANDLE compile_into(const std::string& text, const std::string& name, Compiled2* c) {
  EXPECT_EQ(QxFormulaCompile(name.data(), static_cast<uint16_t>(name.size()), text.data(),
                             static_cast<uint16_t>(text.size()), &c->h, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr),
            QX_NOERROR)
      << text;
  return c->h;
}

QXSTATUS merge_column(QXHANDLE selection, const std::string& name, const std::string& text) {
  // Freed when this function returns, so later reads of the selection prove that the merge copied
  // the column's block into it.
  Compiled2 column;
  compile_into(text, name, &column);
  // The name must be set before the merge that uses it. If the merge then fails, the name stays
  // behind in the selection, which the size test below relies on.
  if (QXSTATUS st = QxFormulaSetColumnName(selection, name.data(),
                                           static_cast<uint16_t>(name.size())))
    return st;
  return QxFormulaMerge(column.h, selection);
}

const char kSelection[] = "SELECT Form = \"Orders\"";
const char kFormType[] =
    "@If(@IsResponseDoc; @If(\"Response to Response\" = Form; \"Response to response\"; "
    "\"Response to document\"); \"Document\")";

using MergeTest = FormulaTest;

TEST_F(MergeTest, MergedSelectionKeepsItsTextAndCarriesTheColumns) {
  Compiled2 selection;
  compile_into(kSelection, "", &selection);
  // Taken before the merges, because they change the block behind the same handle.
  std::string plain = bytes_of(selection.h);
  // A block without columns has the layout stored formulas always had.
  EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(plain.data()) + 8), 0);
  EXPECT_EQ(get16(reinterpret_cast<const unsigned char*>(plain.data()) + 14), 0);

  const std::vector<Column> columns = {
      {"Amount", "Amount"}, {"NoteFormType", kFormType}, {"Total", "Price * Qty"}};
  for (const Column& c : columns) ASSERT_EQ(merge_column(selection.h, c.name, c.formula), 0);

  std::string merged = bytes_of(selection.h);
  EXPECT_EQ(QxFormulaGetSize(merged.data()), merged.size());
  EXPECT_GT(merged.size(), plain.size());
  EXPECT_EQ(QxFormulaValidate(merged.data(), static_cast<uint32_t>(merged.size())), 0);
  // One byte less than the block states is refused, so the size given has to match.
  EXPECT_EQ(QxFormulaValidate(merged.data(), static_cast<uint32_t>(merged.size() - 1)),
            QXERR_FORMULA_INVALID);
  EXPECT_EQ(text_of(merged, 1), kSelection);
  EXPECT_EQ(text_of(merged, 0), kSelection);
  // The selection was compiled without a name, and the names of its columns must not appear as its
  // own.
  EXPECT_EQ(name_of(merged), "");

  std::string pending;
  std::vector<Column> stored;
  ASSERT_TRUE(read_merge_area(merged, &pending, &stored));
  // Each merge used up the name set for it, so none is left after the third.
  EXPECT_EQ(pending, "");
  ASSERT_EQ(stored.size(), columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].name);
    EXPECT_EQ(stored[i].name, columns[i].name);
    // Each stored column is a complete formula block, which the library reads on its own without
    // the selection around it.
    EXPECT_EQ(text_of(stored[i].formula, 0), columns[i].formula);
    EXPECT_EQ(name_of(stored[i].formula), columns[i].name);
    EXPECT_EQ(QxFormulaValidate(stored[i].formula.data(),
                                static_cast<uint32_t>(stored[i].formula.size())),
              0);
  }

  // Evaluation runs the selection alone, from a copy anywhere, as the plain block does.
  auto run = [](const std::string& block, QXHANDLE note) {
    // Three bytes in front move the block off its usual alignment, so this fails if evaluation
    // needs an aligned address or the handle the block came from. The copy lives until the compute
    // is stopped.
    std::string copy = "\x01\x02\x03" + block;
    QXHANDLE compute = 0;
    QXSTATUS st = QxComputeStart(0, copy.data() + 3, &compute);
    if (st != QX_NOERROR) return hex_status(st);
    QXHANDLE result = 0;
    uint32_t length = 0;
    // Starts as 9 so that a flag the library leaves unwritten reads as "no match" and fails the
    // check on the orders note.
    uint16_t no_match = 9;
    st = QxComputeEvaluate(compute, note, &result, &length, &no_match, nullptr, nullptr);
    QxComputeStop(compute);
    if (st != QX_NOERROR) return hex_status(st);
    std::string value(static_cast<const char*>(QxMemLock(result)), length);
    QxMemFree(result);
    return show(value) + (no_match ? " no match" : " match");
  };
  // Both notes have the same Price and Qty, so only Form decides. If the Total column were
  // evaluated instead of the selection, the result would be 6 and not 1 or 0.
  uint32_t orders = add_note({text("Form", "Orders"), number("Price", 2), number("Qty", 3)});
  uint32_t other = add_note({text("Form", "Other"), number("Price", 2), number("Qty", 3)});
  for (uint32_t id : {orders, other}) {
    QXHANDLE note = open_note(id);
    EXPECT_EQ(run(merged, note), id == orders ? "1 match" : "0 no match");
    EXPECT_EQ(run(merged, note), run(plain, note));
    QxNoteClose(note);
  }
}

TEST_F(MergeTest, ColumnNames) {
  Compiled2 selection, named, unnamed;
  compile_into("SELECT @All", "", &selection);
  compile_into("Price", "Own", &named);
  compile_into("Qty", "", &unnamed);

  // A name set but not yet used is carried along and does not change the text.
  ASSERT_EQ(QxFormulaSetColumnName(selection.h, "First", 5), 0);
  // Replaces "First": a selection holds one pending name at a time.
  ASSERT_EQ(QxFormulaSetColumnName(selection.h, "Second", 6), 0);
  std::string pending;
  std::vector<Column> stored;
  ASSERT_TRUE(read_merge_area(bytes_of(selection.h), &pending, &stored));
  EXPECT_EQ(pending, "Second");
  // A pending name alone is enough to create a merge area, here with a column count of 0.
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(text_of(bytes_of(selection.h), 1), "SELECT @All");

  // This merge takes "Second" although the formula is called "Own": the name set on the selection
  // goes first. Having been used up, it leaves the next merge to fall back on "Own".
  ASSERT_EQ(QxFormulaMerge(named.h, selection.h), 0);  // the name set last
  ASSERT_EQ(QxFormulaMerge(named.h, selection.h), 0);  // none set: the formula's own name
  // The name set was used up and the formula has none of its own.
  std::string before = bytes_of(selection.h);
  EXPECT_EQ(QxFormulaMerge(unnamed.h, selection.h), QXERR_INVALID_ARG);
  EXPECT_EQ(bytes_of(selection.h), before);
  ASSERT_TRUE(read_merge_area(before, &pending, &stored));
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].name, "Second");
  EXPECT_EQ(stored[1].name, "Own");
  EXPECT_EQ(pending, "");
  // The column formula given stays the caller's, unchanged.
  EXPECT_EQ(text_of(bytes_of(named.h), 0), "Price");
}

TEST_F(MergeTest, RefusedCallsLeaveTheSelectionAsItWas) {
  Compiled2 selection, column, merged_column;
  compile_into(kSelection, "", &selection);
  compile_into("Amount", "Amount", &column);
  compile_into("SELECT @All", "", &merged_column);
  // Gives this formula a column of its own, so that it can serve below as a column that is not
  // allowed.
  ASSERT_EQ(merge_column(merged_column.h, "X", "X"), 0);
  ASSERT_EQ(merge_column(selection.h, "Amount", "Amount"), 0);
  QXHANDLE not_formula = 0;
  ASSERT_EQ(QxMemAlloc(100, 0, &not_formula), 0);
  // One character over the limit, the shortest name that has to be refused.
  const std::string long_name(QX_FORMULA_NAME_MAX + 1, 'n');

  struct Case {
    const char* what;
    // Run only in the loop below, after the copies to compare with have been taken.
    std::function<QXSTATUS()> call;
    QXSTATUS expected;
  };
  const Case cases[] = {
      {"empty name", [&] { return QxFormulaSetColumnName(selection.h, "", 0); },
       QXERR_INVALID_ARG},
      {"null name", [&] { return QxFormulaSetColumnName(selection.h, nullptr, 3); },
       QXERR_INVALID_ARG},
      {"long name",
       [&] {
         return QxFormulaSetColumnName(selection.h, long_name.data(),
                                       static_cast<uint16_t>(long_name.size()));
       },
       QXERR_FORMULA_TOO_LONG},
      {"column with merged columns", [&] { return QxFormulaMerge(merged_column.h, selection.h); },
       QXERR_INVALID_ARG},
      {"column no formula", [&] { return QxFormulaMerge(not_formula, selection.h); },
       QXERR_FORMULA_INVALID},
      {"column no handle", [&] { return QxFormulaMerge(0, selection.h); }, QXERR_INVALID_HANDLE},
      {"selection no formula", [&] { return QxFormulaSetColumnName(not_formula, "A", 1); },
       QXERR_FORMULA_INVALID},
      {"selection no handle", [&] { return QxFormulaMerge(column.h, 0); },
       QXERR_INVALID_HANDLE},
  };
  // Both blocks are compared after each call with these copies, so the message names the first
  // call that changed one.
  std::string before = bytes_of(selection.h);
  std::string empty_block = bytes_of(not_formula);
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(bytes_of(selection.h), before) << c.what;
    EXPECT_EQ(bytes_of(not_formula), empty_block) << c.what;
  }
  QxMemFree(not_formula);

  // Columns that would take the block past 65535 bytes are refused; the block stays whole.
  std::string big = "\"" + std::string(40000, 'x') + "\"";
  // One text of 40000 characters fits, but two make at least 80000 bytes, more than the 65535 a
  // 16-bit size can state.
  ASSERT_EQ(merge_column(selection.h, "Big1", big), 0);
  before = bytes_of(selection.h);
  // merge_column sets the name before it merges, so the block does change here. That is why the
  // checks below compare the pending name and the columns rather than all bytes.
  EXPECT_EQ(merge_column(selection.h, "Big2", big), QXERR_FORMULA_MERGE_TOO_LARGE);
  // The refused merge's name stays pending; the columns are as before.
  std::string pending;
  std::vector<Column> stored, stored_before;
  ASSERT_TRUE(read_merge_area(bytes_of(selection.h), &pending, &stored));
  EXPECT_EQ(pending, "Big2");
  // Overwrites pending with the value from before the call, so the check for "Big2" has to come
  // first.
  ASSERT_TRUE(read_merge_area(before, &pending, &stored_before));
  EXPECT_EQ(stored.size(), stored_before.size());
  std::string after = bytes_of(selection.h);
  // Setting the pending name must have renewed the size and checksum, or the block would no longer
  // validate.
  EXPECT_EQ(QxFormulaValidate(after.data(), static_cast<uint32_t>(after.size())), 0);
  EXPECT_EQ(text_of(after, 1), kSelection);
}

// Damage inside the merge area: flipped bytes (the checksum sees them) and malformed areas
// with a good checksum (only the layout checks see them). None may load or show a text.
TEST_F(MergeTest, DamagedMergedBlocksAreRefused) {
  Compiled2 selection;
  compile_into(kSelection, "", &selection);
  ASSERT_EQ(merge_column(selection.h, "Amount", "Amount"), 0);
  ASSERT_EQ(merge_column(selection.h, "Total", "Price * Qty"), 0);
  const std::string good = bytes_of(selection.h);
  // The selection has no name, so its text alone lies between header and area. sizeof counts the
  // closing NUL, which the block does not store, hence the - 1: 22 bytes of text.
  const std::size_t area = QX_FORMULA_HEADER_SIZE + sizeof kSelection - 1;
  const std::size_t first_column_block = area + 2 + 2 + 2 + 6;  // pending, count, name

  struct Case {
    const char* what;
    std::function<void(std::string*)> damage;
  };
  // The first two cases leave the checksum as it was; the byte at area + 7 is the second letter of
  // "Amount", so m turns into M. The others call reseal last, which leaves the layout as the only
  // thing wrong.
  const Case cases[] = {
      {"flipped byte in a column name", [&](std::string* b) { (*b)[area + 7] ^= 0x20; }},
      {"flipped byte in a column block",
       [&](std::string* b) { (*b)[first_column_block + 80] ^= 0x01; }},
      {"no merge flag",
       [&](std::string* b) {
         // The area and its length stay, so the block now has bytes that its flag word does not
         // admit to.
         set16(b, 8, 0);
         reseal(b);
       }},
      {"merge flag without an area",
       [&](std::string* b) {
         // Cuts the area off and corrects both the total size and the area length, so that only
         // the flag still contradicts the rest.
         b->resize(area);
         set16(b, 4, static_cast<uint16_t>(area));
         set16(b, 14, 0);
         reseal(b);
       }},
      {"unknown flag",
       [&](std::string* b) {
         // 3 is the merge flag 1 plus a bit that is not defined, so accepting any value with the
         // merge bit set would fail here.
         set16(b, 8, 3);
         reseal(b);
       }},
      {"column count too high",
       [&](std::string* b) {
         // Two columns are stored; a reader that believes the 3 runs off the end of the area
         // looking for another.
         set16(b, area + 2, 3);
         reseal(b);
       }},
      {"pending name runs past the end",
       [&](std::string* b) {
         // The first word of the area is the pending name's length, so the count and column bytes
         // that follow are now claimed as a name.
         set16(b, area, 250);
         reseal(b);
       }},
      {"column without a name",
       [&](std::string* b) {
         // Changes the first column's name length from 6 to 0. The letters of "Amount" are then
         // taken for the start of its block.
         set16(b, area + 4, 0);
         reseal(b);
       }},
      {"column block with merged columns",
       [&](std::string* b) {
         // The nested block is taken out by its own size, flagged and resealed first. The outer
         // checksum covers those bytes, so it has to be renewed after them.
         std::size_t size = get16(reinterpret_cast<const unsigned char*>(b->data()) +
                                  first_column_block + 4);
         std::string inner = b->substr(first_column_block, size);
         set16(&inner, 8, 1);
         reseal(&inner);
         b->replace(first_column_block, size, inner);
         reseal(b);
       }},
      {"trailing bytes in the area",
       [&](std::string* b) {
         // Both lengths are raised to include the extra byte, which leaves a column list that ends
         // one byte before its area does.
         b->push_back('\0');
         set16(b, 4, static_cast<uint16_t>(b->size()));
         set16(b, 14, static_cast<uint16_t>(b->size() - area));
         reseal(b);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy, so the faults do not add up.
    std::string b = good;
    c.damage(&b);
    EXPECT_EQ(QxFormulaValidate(b.data(), static_cast<uint32_t>(b.size())),
              QXERR_FORMULA_INVALID);
    // This call is given no length to check against, so it reports a damaged block by returning 0.
    EXPECT_EQ(QxFormulaGetSize(b.data()), 0);
    EXPECT_EQ(text_of(b, 1), hex_status(QXERR_FORMULA_INVALID));
    QXHANDLE compute = 0;
    EXPECT_EQ(QxComputeStart(0, b.data(), &compute), QXERR_FORMULA_INVALID);
    EXPECT_EQ(compute, 0u);
    // Nor can it be merged into or named.
    QXHANDLE h = 0;
    // Naming works on a handle, not on a pointer, so the damaged bytes are moved into memory of
    // exactly their size.
    ASSERT_EQ(QxMemAlloc(static_cast<uint32_t>(b.size()), 0, &h), 0);
    std::memcpy(QxMemLock(h), b.data(), b.size());
    QxMemUnlock(h);
    EXPECT_EQ(QxFormulaSetColumnName(h, "A", 1), QXERR_FORMULA_INVALID);
    QxMemFree(h);
  }
}

}  // namespace
}  // namespace formulatest
