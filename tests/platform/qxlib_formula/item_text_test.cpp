// Item values as readers see them (QxRichTextToText, QxItemValueToText) and the special-text
// calls (names lists, evaluation blocks, rendering), through the C interface.
#include "tests/platform/qxlib_formula/formula_fixture.h"

namespace {

using namespace formulatest;

// Checks, through the C calls, how item values and special texts come out as plain text. The
// helpers pack values into the byte layouts the calls read, and rich_text makes one conversion,
// checks its outputs and frees the returned block. The tests then compare text, length and status,
// including cut output, values with a broken layout and handles of the wrong kind. Output
// variables and buffers are often filled with marker values first, so that what a call wrote,
// cleared or left alone can be told apart.
class ItemText : public FormulaTest {};

// The count comes first, then the lengths of all entries, then their bytes with no terminators.
// {"a", "bc"} becomes 2, 1, 2 and "abc": three 16-bit words and three bytes, nine bytes in all.
std::string text_list(const std::vector<std::string>& entries) {
  std::string v;
  put16(&v, static_cast<uint16_t>(entries.size()));
  for (const auto& e : entries) put16(&v, static_cast<uint16_t>(e.size()));
  for (const auto& e : entries) v += e;
  return v;
}

// A single number is its bare eight bytes. A list puts two 16-bit words in front, the count and a
// zero, so three numbers take 4 + 24 = 28 bytes.
std::string doubles(std::initializer_list<double> values, bool list) {
  std::string v;
  if (list) {
    put16(&v, static_cast<uint16_t>(values.size()));
    put16(&v, 0);
  }
  for (double d : values) v.append(reinterpret_cast<const char*>(&d), 8);
  return v;
}

// Uses the same layout as doubles, with eight bytes of a QXTIME for each entry.
std::string times(std::initializer_list<const char*> values, bool list) {
  std::string v;
  if (list) {
    put16(&v, static_cast<uint16_t>(values.size()));
    put16(&v, 0);
  }
  for (const char* t : values) {
    QXTIME time = fixed_time(t);
    v.append(reinterpret_cast<const char*>(&time), 8);
  }
  return v;
}

std::string rich_text(const std::string& value, const char* line_break, uint32_t max,
                      QXSTATUS* status = nullptr) {
  QXHANDLE h = 0;
  // Starts at 99 so that the check for 0 after a failure proves that the call cleared it.
  uint32_t length = 99;
  QXSTATUS st = QxRichTextToText(value.data(), static_cast<uint32_t>(value.size()), line_break,
                                 max, &h, &length, 0);
  if (status) *status = st;
  // A failure returns "" just as an empty text does; a caller that must tell them apart passes
  // status.
  if (st != QX_NOERROR) {
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(length, 0u);
    return "";
  }
  const char* p = static_cast<const char*>(QxMemLock(h));
  std::string out(p, length);
  // The terminator stands after the counted bytes and is not part of length.
  EXPECT_EQ(p[length], '\0');
  QxMemUnlock(h);
  QxMemFree(h);
  return out;
}

TEST_F(ItemText, RichTextBecomesPlainTextWithTheCallersLineBreaks) {
  std::string value = rich_text_value({"first", "second line", "", "last"});
  EXPECT_EQ(rich_text(value, "\r\n", 0x7FFF), "first\r\nsecond line\r\n\r\nlast");
  EXPECT_EQ(rich_text(value, "|", 0x7FFF), "first|second line||last");
  EXPECT_EQ(rich_text(value, nullptr, 0x7FFF), "firstsecond linelast");
  // "first" takes five bytes, the line break two, which leaves two for "se".
  EXPECT_EQ(rich_text(value, "\r\n", 9), "first\r\nse");  // cut at the maximum
  // The string gets its length explicitly because its second byte is zero and would otherwise end
  // it. These two leading bytes add nothing to the text.
  EXPECT_EQ(rich_text(std::string("\x01\x00", 2) + value, "/", 100), "first/second line//last");
  EXPECT_EQ(rich_text("", "\r\n", 100), "");

  // A record that runs past the value's end makes no text.
  QXSTATUS st = 0;
  std::string broken = value.substr(0, value.size() - 3);
  // The intact paragraphs before the damage are not returned either: a bad value gives no partial
  // text.
  EXPECT_EQ(rich_text(broken, "\r\n", 100, &st), "");
  EXPECT_EQ(st & QX_STATUS_MASK, QXERR_ITEM_INVALID);
  QXHANDLE h = 0;
  // The handle pointer is required, while the next call passes a null length pointer and is
  // refused for its null value.
  EXPECT_EQ(QxRichTextToText(value.data(), 4, "\r\n", 100, nullptr, nullptr, 0),
            QXERR_INVALID_ARG);
  EXPECT_EQ(QxRichTextToText(nullptr, 4, "\r\n", 100, &h, nullptr, 0), QXERR_INVALID_ARG);
}

TEST_F(ItemText, ItemValuesReadAsTheReadersText) {
  // Day first with "." and "-", so that times show the user's settings.
  start("QxDateOrder=DMY\nQxDateSeparator=.\nQxTimeSeparator=-\n");
  std::string ref(2, '\0');
  ref[0] = 1;
  // Each word repeats its own digit, so the expected text shows the order in which they are
  // written: second, first, fourth, third.
  QXUNID unid{{0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u}};
  ref.append(reinterpret_cast<const char*>(&unid), sizeof unid);
  // The separator joins list entries only, and null stands for ";". Line breaks inside a text or
  // between paragraphs come out as "\r\n" whatever the separator is. An empty entry keeps its
  // place, as in "a, , bc".
  struct Case {
    uint16_t type;
    std::string value;
    const char* separator;
    std::string text;
  } cases[] = {
      {QX_TYPE_TEXT, "plain", ";", "plain"},
      {QX_TYPE_TEXT, std::string("two\0lines", 9), ";", "two\r\nlines"},
      {QX_TYPE_TEXT, "", ";", ""},
      {QX_TYPE_TEXT_LIST, text_list({"a", "", "bc"}), ", ", "a, , bc"},
      {QX_TYPE_TEXT_LIST, text_list({"a", "bc"}), nullptr, "a;bc"},
      {QX_TYPE_TEXT_LIST, text_list({}), ";", ""},
      {QX_TYPE_NUMBER, doubles({2.5}, false), ";", "2.5"},
      {QX_TYPE_NUMBER_LIST, doubles({1, -3, 1e20}, true), "|", "1|-3|1e+20"},
      {QX_TYPE_TIME, times({"2001-02-03 04:05:06.00"}, false), ";", "03.02.2001 04-05-06"},
      {QX_TYPE_TIME_LIST, times({"2001-02-03", "12:30:00.00"}, true), " / ",
       "03.02.2001 / 12-30-00"},
      {QX_TYPE_RICH_TEXT, rich_text_value({"p1", "p2"}), ";", "p1\r\np2"},
      {QX_TYPE_RICH_OBJECT, rich_text_value({"o1", "o2"}), ";", "o1\r\no2"},
      {QX_TYPE_PARENT_REF, ref, ";", "2222222211111111444444443333333"
                                     "3"},
      // Values that do not have their type's layout, and types without a text.
      {QX_TYPE_TEXT_LIST, std::string("\x05\x00\x01", 3), ";", ""},
      {QX_TYPE_NUMBER, "abc", ";", ""},
      {QX_TYPE_FORMULA, "abcdef", ";", ""},
      {QX_TYPE_COLLATION, "abcdef", ";", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char out[64];
    std::memset(out, '#', sizeof out);
    uint16_t n = QxItemValueToText(c.type, c.value.data(), static_cast<uint32_t>(c.value.size()),
                                   out, sizeof out, c.separator);
    EXPECT_EQ(std::string(out), c.text);
    // The return value counts the bytes before the terminator, so a value with a wrong layout
    // gives 0 along with an empty string.
    EXPECT_EQ(n, c.text.size());
  }

  // The output is cut to size - 1 bytes; size 0 writes nothing.
  std::string list = text_list({"abc", "def"});
  char out[6] = "#####";
  // The full text would be "abc;def"; a size of 5 leaves room for "abc;" and the terminator.
  EXPECT_EQ(QxItemValueToText(QX_TYPE_TEXT_LIST, list.data(), static_cast<uint32_t>(list.size()),
                              out, 5, ";"),
            4);
  EXPECT_EQ(std::string(out), "abc;");
  std::memset(out, '#', sizeof out);
  EXPECT_EQ(QxItemValueToText(QX_TYPE_TEXT, "abc", 3, out, 0, ";"), 0);
  EXPECT_EQ(out[0], '#');
  // This call has no status to report a null value with, so it returns 0 and still terminates the
  // buffer, which held '#' until now.
  EXPECT_EQ(QxItemValueToText(QX_TYPE_TEXT, nullptr, 3, out, 6, ";"), 0);
  EXPECT_EQ(std::string(out), "");
}

TEST_F(ItemText, SpecialTextRendersAsStoredUnderCheckedHandles) {
  QXHANDLE names = 0, eval = 0;
  const char* user = "CN=Ann Lee/O=Acme";
  ASSERT_EQ(QxBuildUserNamesList(database(), user, static_cast<uint16_t>(std::strlen(user)), 1,
                                 &names),
            QX_NOERROR);
  ASSERT_EQ(QxCreateEvalBlock(0, &eval), QX_NOERROR);
  EXPECT_NE(names, 0u);
  // The handles must differ for the swapped call further down to mean anything.
  EXPECT_NE(eval, names);

  // A text holding 0x7F is copied unchanged, at most size bytes and no terminator.
  const char text[] = "a\x7F" "b\x7F" "c";
  char out[16];
  std::memset(out, '#', sizeof out);
  uint16_t length = 99;
  EXPECT_EQ(QxRenderSpecialText(text, 5, out, sizeof out, 7, nullptr, nullptr, names, eval,
                                "db.qxd", 0, &length),
            QX_NOERROR);
  EXPECT_EQ(length, 5);
  // The sixth byte is still '#', so no terminator was written. The literals are split after \x7F
  // because b and c are hex digits and would be read as part of the escape.
  EXPECT_EQ(std::string(out, 6), std::string("a\x7F" "b\x7F" "c#"));
  // Cutting the text to three bytes is not an error; only length tells how much was written.
  EXPECT_EQ(QxRenderSpecialText(text, 5, out, 3, 0, nullptr, nullptr, names, eval, nullptr, 0,
                                &length),
            QX_NOERROR);
  EXPECT_EQ(length, 3);

  // Each handle must be of its own kind; a freed one is gone.
  EXPECT_EQ(QxRenderSpecialText(text, 5, out, 16, 0, nullptr, nullptr, eval, names, nullptr, 0,
                                &length),
            QXERR_INVALID_HANDLE);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(QxRenderSpecialText(nullptr, 5, out, 16, 0, nullptr, nullptr, names, eval, nullptr,
                                0, &length),
            QXERR_INVALID_ARG);
  // The same call frees a names list and an evaluation block. The names list goes first, so the
  // next rendering fails while eval is still valid.
  EXPECT_EQ(QxFreeEvalBlock(names), QX_NOERROR);
  EXPECT_EQ(QxFreeEvalBlock(names), QXERR_INVALID_HANDLE);
  EXPECT_EQ(QxRenderSpecialText(text, 5, out, 16, 0, nullptr, nullptr, names, eval, nullptr, 0,
                                &length),
            QXERR_INVALID_HANDLE);
  EXPECT_EQ(QxFreeEvalBlock(eval), QX_NOERROR);

  // A memory block is no evaluation block, and a names list needs a database.
  QXHANDLE block = 0;
  ASSERT_EQ(QxMemAlloc(8, 0, &block), QX_NOERROR);
  EXPECT_EQ(QxFreeEvalBlock(block), QXERR_INVALID_HANDLE);
  // Locking the block shows that the refused free left it alive.
  EXPECT_NE(QxMemLock(block), nullptr);
  QxMemUnlock(block);
  QxMemFree(block);
  EXPECT_NE(QxBuildUserNamesList(block, user, 3, 1, &names), QX_NOERROR);
  // names still held the freed handle, so zero here means that the failed call cleared it.
  EXPECT_EQ(names, 0u);
  EXPECT_EQ(QxCreateEvalBlock(0, nullptr), QXERR_INVALID_ARG);
}

}  // namespace
