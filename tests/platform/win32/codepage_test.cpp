// The POSIX Win32 layer's code pages and number separators: stepping at terminators and starts,
// character classes and case of 1252 and 932, conversion to and from UTF-16, and the decimal
// and thousands separators of the environment's locale.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "winapi.h"
#include "winapi_posix.h"

namespace {

// A copy in a block of exactly its size (terminator included), so that the sanitizer build
// catches any read past the terminator.
std::unique_ptr<char[]> Exact(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// CharUpperA and CharLowerA accept either a string or a single character carried in the pointer
// value itself. This builds the second form, with nothing but the character in the value.
LPSTR AsCharacter(unsigned c) { return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c)); }
// The detour through uintptr_t is needed because a pointer can be wider than unsigned and cannot
// be cast to it directly.
unsigned FromCharacter(LPSTR value) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(value));
}

// The selected page belongs to the whole process, so it is saved before each test and put back
// afterwards. Without that, a test ending in 932 would change the results of later ones.
class CodePage : public testing::Test {
 protected:
  void SetUp() override { saved_ = GetACP(); }
  void TearDown() override { Win32SetAnsiCodePage(saved_); }
  // A failed ASSERT here leaves only this function; the calling test records the failure and
  // carries on.
  static void Use(unsigned page) { ASSERT_TRUE(Win32SetAnsiCodePage(page)); }

 private:
  unsigned saved_ = 1252;
};

TEST_F(CodePage, SelectsOnlyTheTwoPages) {
  Use(932);
  EXPECT_EQ(GetACP(), 932u);
  // Clearing the last error first makes sure that the code checked below comes from the refused
  // call and not from an earlier one.
  SetLastError(0);
  EXPECT_FALSE(Win32SetAnsiCodePage(437));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetACP(), 932u) << "a refused page leaves the current one";
  Use(1252);
  EXPECT_EQ(GetACP(), 1252u);
}

TEST_F(CodePage, LeadBytesExistOnlyIn932) {
  struct Case {
    unsigned byte;
    bool lead932;
  };
  // The values sit on both sides of each boundary: lead bytes run from 0x81 to 0x9F and from 0xE0
  // to 0xFC, with the single-byte katakana between the two ranges.
  const Case cases[] = {{'A', false}, {0x80, false}, {0x81, true},  {0x9F, true}, {0xA0, false},
                        {0xB1, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    Use(932);
    EXPECT_EQ(IsDBCSLeadByte(static_cast<BYTE>(c.byte)) != 0, c.lead932);
    Use(1252);
    EXPECT_FALSE(IsDBCSLeadByte(static_cast<BYTE>(c.byte)));
  }
}

TEST_F(CodePage, CharNextStepsWholeCharactersAndStopsAtTheTerminator) {
  // The from and to values are byte offsets into the text. Offset 3 of the first text is its
  // terminator, where the step must return the same position.
  struct Case {
    unsigned page;
    const char* text;
    size_t from, to;
  };
  const Case cases[] = {
      {932, "\x82\xA0x", 0, 2},   // a double-byte character is one step
      {932, "\x82\xA0x", 2, 3},
      {932, "\x82\xA0x", 3, 3},   // at the terminator it stays
      {932, "x\x81", 1, 2},       // a lead byte before the terminator is one byte
      {932, "x\x81", 2, 2},
      {932, "\xB1\x82", 0, 1},    // half-width katakana are single bytes
      {1252, "\x82\xA0x", 0, 1},  // no lead bytes in 1252
      {1252, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " from " << c.from);
    Use(c.page);
    auto text = Exact(c.text);
    EXPECT_EQ(CharNextA(text.get() + c.from), text.get() + c.to);
  }
  // A null pointer comes back as null and is not read.
  EXPECT_EQ(CharNextA(nullptr), nullptr);
}

TEST_F(CodePage, CharPrevFindsTheCharacterStartAndNeverGoesBeforeTheStart) {
  // 0x82 0x82 is one character whose trail byte looks like a lead byte; 0x82 0x61 one whose
  // trail byte looks like 'a'.
  const std::string text = "\x82\x82\x82\x61z";
  // A single byte does not tell whether it is a lead or a trail byte, so the answer in 932 depends
  // on counting from the start. The text divides into bytes 0-1, 2-3 and 4: from 4 the step goes
  // to 2, and from 3, inside the second character, also to 2. In 1252 each step is one byte, so 4
  // leads to 3.
  struct Case {
    unsigned page;
    size_t from, to;
  };
  const Case cases[] = {
      {932, 5, 4}, {932, 4, 2}, {932, 2, 0}, {932, 3, 2}, {932, 0, 0},
      {1252, 5, 4}, {1252, 4, 3}, {1252, 1, 0}, {1252, 0, 0},
  };
  auto exact = Exact(text);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " from " << c.from);
    Use(c.page);
    EXPECT_EQ(CharPrevA(exact.get(), exact.get() + c.from), exact.get() + c.to);
  }
  Use(932);
  // The start acts as a lower limit: when the current position already lies before it, the start
  // itself is returned.
  EXPECT_EQ(CharPrevA(exact.get() + 2, exact.get()), exact.get() + 2) << "current before start";
  EXPECT_EQ(CharPrevA(nullptr, exact.get()), nullptr);
}

TEST_F(CodePage, CharacterClasses) {
  struct Case {
    unsigned page;
    unsigned byte;
    bool alpha, alphaNumeric;
  };
  // In 1252 the accented letters and the feminine ordinal count as letters, while superscript two
  // is neither letter nor digit. In 932 the half-width katakana count as letters, although they
  // have no case.
  const Case cases[] = {
      {1252, 'A', true, true},   {1252, 'z', true, true},   {1252, '7', false, true},
      {1252, '_', false, false}, {1252, 0xC0, true, true},  {1252, 0xE9, true, true},
      {1252, 0xDF, true, true},  {1252, 0xFF, true, true},  {1252, 0x8A, true, true},
      {1252, 0x9F, true, true},  {1252, 0xAA, true, true},  {1252, 0xB5, true, true},
      {1252, 0xD7, false, false}, {1252, 0xF7, false, false}, {1252, 0xB2, false, false},
      {1252, 0xA0, false, false}, {1252, 0x80, false, false},
      {932, 'a', true, true},    {932, '0', false, true},   {932, 0xB1, true, true},
      {932, 0xA1, true, true},   {932, 0xDF, true, true},   {932, 0xC0, true, true},
      {932, 0xE9, false, false},  // a lead byte is no character by itself
      {932, 0x82, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.page << " byte " << c.byte);
    Use(c.page);
    // Where char is signed, the cast turns bytes above 0x7F into negative values, so a lookup by
    // plain char would go wrong for them.
    EXPECT_EQ(IsCharAlphaA(static_cast<CHAR>(c.byte)) != 0, c.alpha);
    EXPECT_EQ(IsCharAlphaNumericA(static_cast<CHAR>(c.byte)) != 0, c.alphaNumeric);
  }
}

TEST_F(CodePage, TheOnlyDigitsAreZeroToNine) {
  for (unsigned page : {1252u, 932u}) {
    Use(page);
    for (unsigned c = 1; c < 256; ++c) {
      CHAR ch = static_cast<CHAR>(c);
      // There is no direct question for digits, so they are derived as characters that are
      // alphanumeric but not alphabetic. Any other byte on which the two functions disagree would
      // show up here as a false digit.
      bool digit = IsCharAlphaNumericA(ch) && !IsCharAlphaA(ch);
      EXPECT_EQ(digit, c >= '0' && c <= '9') << page << " byte " << c;
    }
  }
}

TEST_F(CodePage, CaseOf1252LettersInPlace) {
  Use(1252);
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      // a-z, A with grave, e acute, y diaeresis, s/z caron, oe
      {"abc\xE0\xE9\xFF\x9A\x9E\x9C", "ABC\xC0\xC9\x9F\x8A\x8E\x8C", "abc\xE0\xE9\xFF\x9A\x9E\x9C"},
      {"XY\xC0\xDE\x8A\x9F", "XY\xC0\xDE\x8A\x9F", "xy\xE0\xFE\x9A\xFF"},
      // sharp s, micro, f with hook and the ordinals have no partner; multiply and divide are
      // not letters
      {"\xDF\xB5\x83\xAA\xBA\xD7\xF7", "\xDF\xB5\x83\xAA\xBA\xD7\xF7",
       "\xDF\xB5\x83\xAA\xBA\xD7\xF7"},
      {"1+2=3 !", "1+2=3 !", "1+2=3 !"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto upper = Exact(c.text);
    // The returned pointer must be the argument itself, which shows that the conversion works in
    // place. Upper and lower case each start from a fresh copy, so one result cannot feed the
    // other.
    EXPECT_EQ(CharUpperA(upper.get()), upper.get());
    EXPECT_STREQ(upper.get(), c.upper);
    auto lower = Exact(c.text);
    EXPECT_EQ(CharLowerA(lower.get()), lower.get());
    EXPECT_STREQ(lower.get(), c.lower);
  }
}

TEST_F(CodePage, CaseMappingOf1252IsSymmetricAndKeepsLetters) {
  Use(1252);
  for (unsigned c = 1; c < 256; ++c) {
    unsigned upper = FromCharacter(CharUpperA(AsCharacter(c)));
    unsigned lower = FromCharacter(CharLowerA(AsCharacter(c)));
    // A changed character has to come back through the opposite function: 0xE9 becomes 0xC9, and
    // lowering that must give 0xE9 again. Letters without a partner, such as sharp s, stay as they
    // are and skip this check.
    if (upper != c) {
      EXPECT_EQ(FromCharacter(CharLowerA(AsCharacter(upper))), c) << c;
      EXPECT_TRUE(IsCharAlphaA(static_cast<CHAR>(upper))) << c;
    }
    if (lower != c) {
      EXPECT_EQ(FromCharacter(CharUpperA(AsCharacter(lower))), c) << c;
    }
    // Anything that is not a letter must pass through both functions unchanged.
    if (!IsCharAlphaA(static_cast<CHAR>(c))) {
      EXPECT_TRUE(upper == c && lower == c) << c;
    }
  }
}

TEST_F(CodePage, SingleCharacterFormReturnsTheCharacterInTheLowWord) {
  Use(1252);
  EXPECT_EQ(FromCharacter(CharUpperA(AsCharacter(0xE9))), 0xC9u);
  EXPECT_EQ(FromCharacter(CharLowerA(AsCharacter('Q'))), static_cast<unsigned>('q'));
  EXPECT_EQ(FromCharacter(CharUpperA(AsCharacter('5'))), static_cast<unsigned>('5'));
  // A null pointer cannot be told from the character 0, so it is returned as it is and not treated
  // as a string.
  EXPECT_EQ(CharUpperA(nullptr), nullptr) << "0 is the character 0";
  Use(932);
  EXPECT_EQ(FromCharacter(CharUpperA(AsCharacter('a'))), static_cast<unsigned>('A'));
  EXPECT_EQ(FromCharacter(CharUpperA(AsCharacter(0x82))), 0x82u) << "a lead byte stays";
  EXPECT_EQ(FromCharacter(CharLowerA(AsCharacter(0xC0))), 0xC0u) << "katakana have no case";
}

TEST_F(CodePage, Case932LeavesDoubleByteCharactersAlone) {
  Use(932);
  // Some literals are split in two, as in "\x82\x61" "b", because a hex escape takes every hex
  // digit that follows and would swallow the b.
  struct Case {
    const char* text;
    const char* upper;
    const char* lower;
  };
  const Case cases[] = {
      // trail bytes 'a' and 'A' belong to their characters
      {"a\x82\x61" "b", "A\x82\x61" "B", "a\x82\x61" "b"},
      {"X\x82\x41Y", "X\x82\x41Y", "x\x82\x41y"},
      {"\xE0\x41q", "\xE0\x41Q", "\xE0\x41q"},
      {"\xB1\xC0", "\xB1\xC0", "\xB1\xC0"},
      {"z\x82", "Z\x82", "z\x82"},  // a lead byte before the terminator
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto upper = Exact(c.text);
    // The conversion must move by whole characters. In the first text 'a' becomes 'A', the pair
    // 0x82 0x61 is passed over although its second byte equals 'a', and then 'b' becomes 'B'.
    CharUpperA(upper.get());
    EXPECT_STREQ(upper.get(), c.upper);
    auto lower = Exact(c.text);
    CharLowerA(lower.get());
    EXPECT_STREQ(lower.get(), c.lower);
  }
}

// ---- conversion to and from UTF-16 -------------------------------------------------------------

std::vector<WCHAR> ToWide(UINT page, const std::string& bytes, DWORD flags = 0) {
  // The first call has no output buffer and only asks for the count; the second one converts into
  // a vector of exactly that size.
  int needed =
      MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  // A failed or empty conversion gives an empty vector and does not raise a failure here, so the
  // caller's comparison has to reveal it.
  std::vector<WCHAR> out(static_cast<size_t>(needed > 0 ? needed : 0));
  if (needed > 0) {
    int written = MultiByteToWideChar(page, flags, bytes.data(), static_cast<int>(bytes.size()),
                                      out.data(), needed);
    EXPECT_EQ(written, needed);
  }
  return out;
}

std::string ToBytes(UINT page, const std::vector<WCHAR>& wide, BOOL* usedDefault = nullptr) {
  // The counting call does not pass the flag on, so usedDefault is written only by the real
  // conversion and keeps the caller's value when nothing is converted.
  int needed = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                   nullptr, nullptr);
  std::string out(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
  if (needed > 0) {
    int written = WideCharToMultiByte(page, 0, wide.data(), static_cast<int>(wide.size()), &out[0],
                                      needed, nullptr, usedDefault);
    EXPECT_EQ(written, needed);
  }
  return out;
}

TEST_F(CodePage, ConvertsBothWays) {
  struct Case {
    UINT page;
    std::string bytes;
    std::vector<WCHAR> wide;
  };
  const Case cases[] = {
      {1252, "A\x80\x9F\xE9\x81", {'A', 0x20AC, 0x0178, 0x00E9, 0x0081}},
      // hiragana a, katakana a, half-width katakana a, the yen sign's byte as backslash
      {932, "\x82\xA0\x83\x41\xB1" "A\\", {0x3042, 0x30A2, 0xFF71, 'A', '\\'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    EXPECT_EQ(ToWide(c.page, c.bytes), c.wide);
    // Starting at TRUE proves that a conversion without replacements actively clears the flag.
    BOOL usedDefault = TRUE;
    EXPECT_EQ(ToBytes(c.page, c.wide, &usedDefault), c.bytes);
    EXPECT_FALSE(usedDefault);
  }
  // CP_ACP follows the selected page.
  Use(932);
  // The same two bytes give one character in 932 and two in 1252, so the results show which page
  // CP_ACP stands for at that moment.
  EXPECT_EQ(ToWide(CP_ACP, "\x82\xA0"), std::vector<WCHAR>{0x3042});
  Use(1252);
  EXPECT_EQ(ToWide(CP_ACP, "\x82\xA0"), (std::vector<WCHAR>{0x201A, 0x00A0}));
}

TEST_F(CodePage, Every1252ByteRoundTrips) {
  std::string all;
  for (unsigned c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::vector<WCHAR> wide = ToWide(1252, all);
  // Equal sizes mean one UTF-16 unit per byte, including the bytes to which 1252 assigns no
  // character. Zero is left out of the loop.
  ASSERT_EQ(wide.size(), all.size());
  EXPECT_EQ(ToBytes(1252, wide), all);
}

TEST_F(CodePage, UnmappableAndInvalidInput) {
  // A character the page lacks becomes the default character.
  BOOL usedDefault = FALSE;
  EXPECT_EQ(ToBytes(1252, {'a', 0x4E00, 'b'}, &usedDefault), "a?b");
  EXPECT_TRUE(usedDefault);
  char out[8] = {};
  // The letter e with acute is not in 932, so the caller's "*" is written in place of the usual
  // question mark.
  EXPECT_EQ(WideCharToMultiByte(932, 0, std::vector<WCHAR>{0x00E9}.data(), 1, out, sizeof out, "*",
                                &usedDefault),
            1);
  EXPECT_EQ(out[0], '*');
  // The two units together name a single character, so it is replaced once; handling them
  // separately would give two question marks.
  EXPECT_EQ(ToBytes(1252, {0xD83D, 0xDE00}), "?") << "a surrogate pair is one character";

  // A lead byte without its trail byte.
  EXPECT_EQ(ToWide(932, "a\x82"), (std::vector<WCHAR>{'a', 0x30FB}));
  WCHAR wide[8];
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, "a\x82", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

TEST_F(CodePage, ConversionCountsAndBufferRules) {
  // The repeated 0x7777 marks units that were not written: "ab" and its terminator fill three, so
  // the fourth must still hold it.
  WCHAR wide[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  // -1: the text with its terminator.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", -1, wide, 4), 3);
  EXPECT_EQ(wide[2], 0);
  EXPECT_EQ(wide[3], 0x7777);
  struct Failure {
    int result;
    DWORD error;
  };
  // The last error is stored right after the call whose result is passed in, before another call
  // can replace it.
  auto failure = [](int result) { return Failure{result, GetLastError()}; };
  auto expect = [](Failure got, DWORD error) {
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.error, error);
  };
  SetLastError(0);
  // Three characters do not fit into two units, and the result is 0, not the number that would
  // have fitted.
  expect(failure(MultiByteToWideChar(1252, 0, "abc", 3, wide, 2)), ERROR_INSUFFICIENT_BUFFER);
  expect(failure(MultiByteToWideChar(1252, 0, "abc", 0, wide, 4)), ERROR_INVALID_PARAMETER);
  expect(failure(MultiByteToWideChar(1252, 0, nullptr, 3, wide, 4)), ERROR_INVALID_PARAMETER);
  expect(failure(MultiByteToWideChar(437, 0, "abc", 3, wide, 4)), ERROR_INVALID_PARAMETER);
  expect(failure(MultiByteToWideChar(1252, 0x100, "abc", 3, wide, 4)), ERROR_INVALID_FLAGS);
  // A null output is accepted only together with a size of 0, which asks for the count; with a
  // size of 4 it is an error.
  expect(failure(MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 4)), ERROR_INVALID_PARAMETER);

  const WCHAR hiragana[] = {0x3042, 'x'};
  char bytes[4] = {'#', '#', '#', '#'};
  // The hiragana takes two bytes in 932 and the x one, which makes 3.
  EXPECT_EQ(WideCharToMultiByte(932, 0, hiragana, 2, nullptr, 0, nullptr, nullptr), 3);
  // One byte cannot hold the two-byte character, so the call fails.
  expect(failure(WideCharToMultiByte(932, 0, hiragana, 2, bytes, 1, nullptr, nullptr)),
         ERROR_INSUFFICIENT_BUFFER);
  expect(failure(WideCharToMultiByte(932, 0, hiragana, 0, bytes, 4, nullptr, nullptr)),
         ERROR_INVALID_PARAMETER);
  const WCHAR terminated[] = {'o', 'k', 0};
  // With a length of -1 the terminator is converted and counted too, so "ok" gives 3 and the
  // result can be used as a string at once.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, terminated, -1, bytes, 4, nullptr, nullptr), 3);
  EXPECT_STREQ(bytes, "ok");
}

// The environment's choice, in a run of its own with QX_WIN32_CODEPAGE=932 (read once, so it
// cannot be shown in the same process as the default).
TEST(CodePageEnvironment, VariableSelects932) {
  const char* chosen = std::getenv("QX_WIN32_CODEPAGE");
  // Both a missing variable and any other value skip the test, so an ordinary run passes over it
  // without failing.
  if (!chosen || std::strcmp(chosen, "932") != 0) GTEST_SKIP() << "runs with QX_WIN32_CODEPAGE=932";
  EXPECT_EQ(GetACP(), 932u);
  EXPECT_TRUE(IsDBCSLeadByte(0x81));
}

TEST(CodePageEnvironment, DefaultIs1252) {
  if (std::getenv("QX_WIN32_CODEPAGE")) GTEST_SKIP() << "QX_WIN32_CODEPAGE is set";
  EXPECT_EQ(GetACP(), 1252u);
}

// ---- number separators -------------------------------------------------------------------------

bool HaveLocale(const char* name) {
  // Creating a locale object is enough to learn whether the system has it installed, and it leaves
  // the locale the process uses unchanged.
  locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (locale == static_cast<locale_t>(0)) return false;
  freelocale(locale);
  return true;
}

// The tests in this group change environment variables, which the whole process shares. SetUp
// records all three and TearDown puts them back, so later tests see the environment the run
// started with.
class NumberSeparators : public testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kCount; ++i) {
      const char* value = std::getenv(kVariables[i]);
      // A variable set to an empty text is not the same as one that is not set, so this is
      // remembered apart from the value and TearDown can restore either state.
      wasSet_[i] = value != nullptr;
      saved_[i] = value ? value : "";
    }
  }
  void TearDown() override {
    for (size_t i = 0; i < kCount; ++i)
      Set(kVariables[i], wasSet_[i] ? saved_[i].c_str() : nullptr);
  }
  // All three variables are written on every call, and null removes one. A value inherited from
  // the machine running the test therefore cannot affect the outcome.
  static void Use(const char* lcAll, const char* lcNumeric, const char* lang) {
    Set("LC_ALL", lcAll);
    Set("LC_NUMERIC", lcNumeric);
    Set("LANG", lang);
  }
  static std::string Get(LCTYPE type, LCID locale = LOCALE_USER_DEFAULT) {
    char buffer[8];
    int written = GetLocaleInfoA(locale, type, buffer, sizeof buffer);
    // The count includes the terminator, so an empty separator still gives 1 and is told apart
    // from a failure, which gives 0.
    return written > 0 ? std::string(buffer) : std::string("<failed>");
  }

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr size_t kCount = 3;
  static constexpr const char* kVariables[kCount] = {"LC_ALL", "LC_NUMERIC", "LANG"};
  std::string saved_[kCount];
  bool wasSet_[kCount] = {};
};

TEST_F(NumberSeparators, FromTheCLocaleAndUnknownOnes) {
  Use("C", nullptr, nullptr);
  EXPECT_EQ(Get(LOCALE_SDECIMAL), ".");
  EXPECT_EQ(Get(LOCALE_STHOUSAND), "") << "the C locale groups no digits";
  // A locale the system does not know falls back to a point and a comma, whereas the C locale
  // above has no thousands separator at all.
  Use("xx_YY.UTF-8", nullptr, nullptr);
  EXPECT_EQ(Get(LOCALE_SDECIMAL), ".");
  EXPECT_EQ(Get(LOCALE_STHOUSAND), ",");
}

TEST_F(NumberSeparators, FollowTheNumericLocaleOfTheEnvironment) {
  if (!HaveLocale("de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/setup)";
  struct Case {
    const char *lcAll, *lcNumeric, *lang;
    const char *decimal, *thousands, *abbreviation;
  };
  // For the separators LC_ALL comes before LC_NUMERIC, and that before LANG. The language
  // abbreviation ignores LC_NUMERIC: in the third row the numbers are German while LANG=C still
  // gives ENU.
  const Case cases[] = {
      {"de_DE.UTF-8", nullptr, nullptr, ",", ".", "DEU"},
      {nullptr, nullptr, "de_DE.UTF-8", ",", ".", "DEU"},
      {nullptr, "de_DE.UTF-8", "C", ",", ".", "ENU"},      // LC_NUMERIC names the numbers only
      {"C", "de_DE.UTF-8", "de_DE.UTF-8", ".", "", "ENU"},  // LC_ALL overrides it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.lcAll ? c.lcAll : "-") << " "
                                    << (c.lcNumeric ? c.lcNumeric : "-") << " "
                                    << (c.lang ? c.lang : "-"));
    Use(c.lcAll, c.lcNumeric, c.lang);
    EXPECT_EQ(Get(LOCALE_SDECIMAL), c.decimal);
    EXPECT_EQ(Get(LOCALE_STHOUSAND), c.thousands);
    EXPECT_EQ(Get(LOCALE_SABBREVLANGNAME), c.abbreviation);
  }
  Use("C", nullptr, nullptr);
  EXPECT_EQ(Get(LOCALE_SDECIMAL, 0x0407), ",") << "an explicit locale uses its own numbers";
  char small[1];
  SetLastError(0);
  // The separator and its terminator need two bytes, so a buffer of one fails. Asking with a null
  // buffer and size 0 returns that 2 instead.
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SDECIMAL, small, sizeof small), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(GetLocaleInfoA(0x0407, LOCALE_SDECIMAL, nullptr, 0), 2);
}

TEST_F(NumberSeparators, AreConvertedToTheAnsiCodePage) {
  if (!HaveLocale("fr_FR.UTF-8")) GTEST_SKIP() << "fr_FR.UTF-8 is not installed (scripts/setup)";
  // The French thousands separator is a narrow no-break space, which neither page has: 1252
  // writes its no-break space, 932 a blank.
  Use("fr_FR.UTF-8", nullptr, nullptr);
  // This fixture restores only environment variables, so the test has to save the page and put it
  // back itself.
  unsigned saved = GetACP();
  EXPECT_EQ(Get(LOCALE_SDECIMAL), ",");
  EXPECT_EQ(Get(LOCALE_STHOUSAND), "\xA0");
  ASSERT_TRUE(Win32SetAnsiCodePage(932));
  // The environment is the same as before and only the page has changed, so the separator must be
  // converted on each request and not kept from the first one.
  EXPECT_EQ(Get(LOCALE_STHOUSAND), " ");
  Win32SetAnsiCodePage(saved);
}

}  // namespace
