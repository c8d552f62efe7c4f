// The value helpers under a locale whose decimal point is a comma. A program of its own: the
// decimal point is read once per process, so the locale is chosen before the first read.
#include <clocale>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "engine/services/process.h"
#include "engine/services/values.h"

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace {

constexpr const char* kCommaLocale = "de_DE.UTF-8";

#if !defined(_WIN32)
// The engine takes its locale from the environment: name it before anything reads it.
struct CommaEnvironment {
  CommaEnvironment() { setenv("LC_ALL", kCommaLocale, 1); }
} g_commaEnvironment;
#endif

// Sets the engine thread's locale as SQLAllocEnv does for a German-speaking user; false when
// the system lacks such a locale.
bool UseCommaLocale() {
  static const bool selected = [] {
#if !defined(_WIN32)
    locale_t probe = newlocale(LC_ALL_MASK, kCommaLocale, static_cast<locale_t>(0));
    if (probe == static_cast<locale_t>(0)) return false;
    freelocale(probe);
#endif
    SetEngineThreadLocale("DEU");
    const lconv* conventions = std::localeconv();
    return conventions && std::strcmp(conventions->decimal_point, ",") == 0;
  }();
  return selected;
}

#define REQUIRE_COMMA_LOCALE()                                                              \
  if (!UseCommaLocale()) GTEST_SKIP() << kCommaLocale << " is not installed (scripts/setup)"

TEST(CommaLocale, DecimalPointIsTheComma) {
  REQUIRE_COMMA_LOCALE();
  EXPECT_EQ(GetDecimalPointChar(), ',');
  EXPECT_EQ(IsDecimalPointChar(','), 1);
  EXPECT_EQ(IsDecimalPointChar('.'), 0);
}

TEST(CommaLocale, NumberTextReadsEitherPoint) {
  REQUIRE_COMMA_LOCALE();
  struct Case {
    const char* text;
    int16_t result;
    double value;
  };
  const Case cases[] = {
      {"1,5", 1, 1.5}, {"-0,25", 1, -0.25}, {"1.5", 1, 1.5}, {",5e1", 1, 5.0},
      {"1,5,3", 0, 0.0}, {"1.5,3", 0, 0.0}, {"1 500,5", 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = -7.0;
    EXPECT_EQ(ParseDoubleText(c.text, &value), c.result);
    EXPECT_EQ(value, c.value);
  }
  int32_t value = -7;
  EXPECT_EQ(ParseIntegerText("12,5", &value), kFractionFollows);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(ParseIntegerText("12,", &value), kWholeNumber);
  EXPECT_EQ(ParseIntegerText("12.5", &value), kNotAnInteger) << "only the locale's point";
}

TEST(CommaLocale, FormattedNumbersKeepThePoint) {
  REQUIRE_COMMA_LOCALE();
  char text[kDoubleFullTextSize];
  FormatDoubleText(2.5, text, 1);
  EXPECT_STREQ(text, "2.5");
  FormatDoubleText(12345678901.0, text, 1);
  EXPECT_STREQ(text, "1.234568E10");
  FormatDoubleFull(-3.14159, text, 2);
  EXPECT_STREQ(text, "-3.14");
}

}  // namespace
