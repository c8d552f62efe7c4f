// Locale information. POSIX has no LCIDs: the user's locale is the environment's (LC_ALL,
// else LANG, the variables that name the whole locale as Win32's one user locale does), and
// a table maps language and territory to the Windows locale and its values. The number
// separators come from the POSIX locale itself (LC_NUMERIC may name it apart from the rest),
// converted to the ANSI code page.
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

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

// An empty variable counts as unset, as for setlocale.
const char* FirstSetVariable(std::initializer_list<const char*> variables) {
  for (const char* variable : variables) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "";
}

const char* EnvironmentLocale() { return FirstSetVariable({"LC_ALL", "LANG"}); }
const char* EnvironmentNumericLocale() {
  return FirstSetVariable({"LC_ALL", "LC_NUMERIC", "LANG"});
}

// The numbers, and the character set their separators are written in.
constexpr int kNumbersMask = LC_NUMERIC_MASK | LC_CTYPE_MASK;

// The POSIX locale of a row, for an explicitly named LCID.
locale_t OpenRowLocale(const LocaleRow& row) {
  std::string name = std::string(row.language) + "_" + row.territory;
  for (const char* suffix : {".UTF-8", ""}) {
    locale_t opened = newlocale(kNumbersMask, (name + suffix).c_str(), static_cast<locale_t>(0));
    if (opened != static_cast<locale_t>(0)) return opened;
  }
  return static_cast<locale_t>(0);
}

bool IsUnicodeSpace(WCHAR unit) {
  return unit == 0x00A0 || (unit >= 0x2000 && unit <= 0x200A) || unit == 0x202F || unit == 0x205F;
}

// A separator text of the locale in the ANSI code page. UTF-8 texts are converted; a space
// the page lacks becomes the no-break space of 1252 or a blank, anything else unconvertible
// the fallback.
std::string SeparatorInAnsi(const char* text, locale_t locale, const char* fallback) {
  const char* codeset = nl_langinfo_l(CODESET, locale);
  bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  bool ascii = true;
  for (const char* p = text; *p; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
  if (!utf8 || ascii) return text;
  WCHAR units[8];
  int count = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && count < 8;) {
    unsigned value = *p;
    int extra = 0;
    if ((*p & 0xE0) == 0xC0) {
      value = *p & 0x1Fu;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      value = *p & 0x0Fu;
      extra = 2;
    } else if (*p >= 0x80) {
      return fallback;  // nothing beyond the first plane separates numbers
    }
    ++p;
    for (int k = 0; k < extra; ++k, ++p) {
      if ((*p & 0xC0) != 0x80) return fallback;
      value = value << 6 | (*p & 0x3Fu);
    }
    units[count++] = static_cast<WCHAR>(value);
  }
  std::string converted;
  for (int i = 0; i < count; ++i) {
    char bytes[4];
    BOOL usedDefault = FALSE;
    int written =
        WideCharToMultiByte(CP_ACP, 0, &units[i], 1, bytes, sizeof bytes, nullptr, &usedDefault);
    if (written > 0 && !usedDefault) {
      converted.append(bytes, static_cast<size_t>(written));
      continue;
    }
    if (!IsUnicodeSpace(units[i])) return fallback;
    WCHAR noBreak = 0x00A0;
    written =
        WideCharToMultiByte(CP_ACP, 0, &noBreak, 1, bytes, sizeof bytes, nullptr, &usedDefault);
    if (written > 0 && !usedDefault)
      converted.append(bytes, static_cast<size_t>(written));
    else
      converted += ' ';
  }
  return converted;
}

// LOCALE_SDECIMAL and LOCALE_STHOUSAND, from the POSIX locale of the user (or of the named
// row); a locale the system does not have gives the C locale's "." and Win32's usual ",".
std::string NumberSeparator(const LocaleRow* explicitRow, LCTYPE type) {
  locale_t locale = explicitRow ? OpenRowLocale(*explicitRow)
                                : newlocale(kNumbersMask, EnvironmentNumericLocale(),
                                            static_cast<locale_t>(0));
  bool decimal = type == LOCALE_SDECIMAL;
  const char* fallback = decimal ? "." : ",";
  if (locale == static_cast<locale_t>(0)) return fallback;
  const char* text = nl_langinfo_l(decimal ? RADIXCHAR : THOUSEP, locale);
  std::string value = text ? SeparatorInAnsi(text, locale, fallback) : std::string(fallback);
  freelocale(locale);
  if (decimal && value.empty()) value = fallback;
  return value;
}

const LocaleRow* RowForLcid(LCID locale) {
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT)
    return &RowForName(EnvironmentLocale());
  for (const LocaleRow& row : kLocales)
    if (row.lcid == locale) return &row;
  return nullptr;
}

// One case per supported LCTYPE; false for the others.
bool ValueOf(const LocaleRow& row, bool userDefault, LCTYPE type, std::string* value) {
  switch (type) {
    case LOCALE_SABBREVLANGNAME:
      *value = row.abbreviatedLanguage;
      return true;
    case LOCALE_SDECIMAL:
    case LOCALE_STHOUSAND:
      *value = NumberSeparator(userDefault ? nullptr : &row, type);
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" {

int WINAPI GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int size) {
  const LocaleRow* row = RowForLcid(locale);
  bool userDefault = locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT;
  std::string value;
  if (!row || size < 0 || (size > 0 && !data) || !ValueOf(*row, userDefault, type, &value)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  int needed = static_cast<int>(value.size()) + 1;
  if (size == 0) return needed;
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(data, value.c_str(), static_cast<size_t>(needed));
  return needed;
}

}  // extern "C"
