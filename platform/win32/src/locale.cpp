// Locale information. POSIX has no LCIDs: the user's locale is the environment's (LC_ALL,
// else LANG, the variables that name the whole locale as Win32's one user locale does), and
// a table maps language and territory to the Windows locale and its values.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal.h"

namespace {

struct LocaleRow {
  const char* language;   // ISO 639 code, lower case
  const char* territory;  // ISO 3166 code, upper case
  LCID lcid;
  const char* abbreviatedLanguage;  // LOCALE_SABBREVLANGNAME
};

// The first row of each language is the one a language alone or an unlisted territory gets.
const LocaleRow kLocales[] = {
    {"en", "US", 0x0409, "ENU"}, {"en", "GB", 0x0809, "ENG"}, {"en", "AU", 0x0C09, "ENA"},
    {"en", "CA", 0x1009, "ENC"}, {"en", "NZ", 0x1409, "ENZ"}, {"en", "IE", 0x1809, "ENI"},
    {"de", "DE", 0x0407, "DEU"}, {"de", "CH", 0x0807, "DES"}, {"de", "AT", 0x0C07, "DEA"},
    {"fr", "FR", 0x040C, "FRA"}, {"fr", "BE", 0x080C, "FRB"}, {"fr", "CA", 0x0C0C, "FRC"},
    {"fr", "CH", 0x100C, "FRS"}, {"it", "IT", 0x0410, "ITA"}, {"it", "CH", 0x0810, "ITS"},
    {"es", "ES", 0x040A, "ESP"}, {"es", "MX", 0x080A, "ESM"}, {"pt", "BR", 0x0416, "PTB"},
    {"pt", "PT", 0x0816, "PTG"}, {"nl", "NL", 0x0413, "NLD"}, {"nl", "BE", 0x0813, "NLB"},
    {"sv", "SE", 0x041D, "SVE"}, {"da", "DK", 0x0406, "DAN"}, {"fi", "FI", 0x040B, "FIN"},
    {"nb", "NO", 0x0414, "NOR"}, {"no", "NO", 0x0414, "NOR"}, {"pl", "PL", 0x0415, "PLK"},
    {"cs", "CZ", 0x0405, "CSY"}, {"hu", "HU", 0x040E, "HUN"}, {"el", "GR", 0x0408, "ELL"},
    {"tr", "TR", 0x041F, "TRK"}, {"ru", "RU", 0x0419, "RUS"}, {"ja", "JP", 0x0411, "JPN"},
    {"ko", "KR", 0x0412, "KOR"}, {"zh", "TW", 0x0404, "CHT"}, {"zh", "CN", 0x0804, "CHS"},
};
const LocaleRow& kDefaultLocale = kLocales[0];  // for "C", "POSIX" and anything unknown

bool SameLetters(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!a[i] || !b[i] || std::tolower(static_cast<unsigned char>(a[i])) !=
                              std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// A POSIX locale name: language[_territory][.codeset][@modifier]; '-' is taken for '_' too.
const LocaleRow& RowForName(const char* name) {
  size_t languageLength = std::strcspn(name, "_-.@");
  const char* territory = name + languageLength;
  size_t territoryLength = 0;
  if (*territory == '_' || *territory == '-') {
    ++territory;
    territoryLength = std::strcspn(territory, ".@");
  }
  const LocaleRow* languageOnly = nullptr;
  for (const LocaleRow& row : kLocales) {
    if (std::strlen(row.language) != languageLength ||
        !SameLetters(row.language, name, languageLength))
      continue;
    if (territoryLength == std::strlen(row.territory) &&
        SameLetters(row.territory, territory, territoryLength))
      return row;
    if (!languageOnly) languageOnly = &row;
  }
  return languageOnly ? *languageOnly : kDefaultLocale;
}

const char* EnvironmentLocale() {
  // An empty variable counts as unset, as for setlocale.
  for (const char* variable : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "";
}

const LocaleRow* RowForLcid(LCID locale) {
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
    return &RowForName(EnvironmentLocale());
  for (const LocaleRow& row : kLocales)
    if (row.lcid == locale) return &row;
  return nullptr;
}

// One case per supported LCTYPE; null for the others.
const char* ValueOf(const LocaleRow& row, LCTYPE type) {
  switch (type) {
    case LOCALE_SABBREVLANGNAME:
      return row.abbreviatedLanguage;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
  const LocaleRow* row = RowForLcid(locale);
  const char* value = row ? ValueOf(*row, type) : nullptr;
  if (!value || size < 0 || (size > 0 && !data)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(std::strlen(value)) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, value, static_cast<size_t>(needed));
  return needed;
}

}  // extern "C"
