// The ANSI code page: character stepping, classes and case, and conversion to and from UTF-16.
//
// Two pages exist: 1252 (Western, single-byte), the default, and 932 (Shift-JIS, double-byte),
// which tests select to exercise the double-byte paths. Classes and case come from tables of
// our own; a byte past the end of a text is never read, so a lead byte just before the
// terminator is a character of one byte. The 932 conversion tables are built once, on first
// use, through the system's iconv.
#include <errno.h>
#include <iconv.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal.h"
#include "winapi_posix.h"

namespace {

constexpr unsigned kWestern = 1252;
constexpr unsigned kJapanese = 932;

std::atomic<unsigned> g_codePage{0};  // 0 until chosen

unsigned AnsiCodePage() {
  unsigned page = g_codePage.load(std::memory_order_acquire);
  if (page) return page;
  const char* chosen = std::getenv("QX_WIN32_CODEPAGE");
  unsigned fromEnvironment = chosen && std::strcmp(chosen, "932") == 0 ? kJapanese : kWestern;
  unsigned expected = 0;
  // A page set meanwhile by Win32SetAnsiCodePage wins over the environment.
  g_codePage.compare_exchange_strong(expected, fromEnvironment, std::memory_order_acq_rel);
  return g_codePage.load(std::memory_order_acquire);
}

bool Is932() { return AnsiCodePage() == kJapanese; }

bool IsLead932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
bool IsTrail932(unsigned char c) { return c >= 0x40 && c <= 0xFC && c != 0x7F; }
bool IsLead(unsigned char c) { return Is932() && IsLead932(c); }

bool IsAsciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsAsciiLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// ---- 1252 ----------------------------------------------------------------------------------

bool IsAlpha1252(unsigned char c) {
  if (IsAsciiUpper(c) || IsAsciiLower(c)) return true;
  switch (c) {
    case 0x83: case 0x8A: case 0x8C: case 0x8E: case 0x9A: case 0x9C: case 0x9E: case 0x9F:
    case 0xAA: case 0xB5: case 0xBA:
      return true;
    default:
      return c >= 0xC0 && c != 0xD7 && c != 0xF7;
  }
}

// Letters without a partner in the page (sharp s, micro sign, f with hook, the ordinal
// indicators) keep their case.
unsigned char Upper1252(unsigned char c) {
  if (IsAsciiLower(c)) return static_cast<unsigned char>(c - 0x20);
  switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default:
      return c >= 0xE0 && c <= 0xFE && c != 0xF7 ? static_cast<unsigned char>(c - 0x20) : c;
  }
}

unsigned char Lower1252(unsigned char c) {
  if (IsAsciiUpper(c)) return static_cast<unsigned char>(c + 0x20);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default:
      return c >= 0xC0 && c <= 0xDE && c != 0xD7 ? static_cast<unsigned char>(c + 0x20) : c;
  }
}

// 0x80-0x9F; the five bytes the page leaves undefined map to the control characters of the
// same value, so every byte converts and back.
const WCHAR k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

WCHAR Decode1252(unsigned char c) { return c >= 0x80 && c <= 0x9F ? k1252High[c - 0x80] : c; }

// The byte of a UTF-16 unit, or -1 when the page has none.
int Encode1252(WCHAR unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i)
    if (k1252High[i] == unit) return 0x80 + i;
  return -1;
}

// ---- 932 -----------------------------------------------------------------------------------

constexpr WCHAR kNoUnit = 0xFFFF;            // not a character of the page (a noncharacter)
constexpr WCHAR kDefault932Unit = 0x30FB;    // what an undecodable sequence becomes

struct Tables932 {
  bool ready = false;
  // Decoded double-byte characters by lead (0x81-0xFC) and trail byte.
  std::vector<WCHAR> pairs = std::vector<WCHAR>((0xFC - 0x81 + 1) * 0x100, kNoUnit);
  // Encoded form of each UTF-16 unit: a byte, a pair (lead << 8 | trail), or 0 for none.
  std::vector<uint16_t> encode = std::vector<uint16_t>(0x10000, 0);
};

WCHAR DecodeSingle932(unsigned char c) {
  if (c < 0x80) return c;
  if (c >= 0xA1 && c <= 0xDF) return static_cast<WCHAR>(0xFF61 + (c - 0xA1));  // half-width kana
  return kNoUnit;
}

const Tables932* The932Tables() {
  static Tables932* tables = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    auto* built = new Tables932;
    iconv_t converter = iconv_open("UTF-16LE", "CP932");
    if (converter != reinterpret_cast<iconv_t>(-1)) {
      for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsLead932(static_cast<unsigned char>(lead))) continue;
        for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
          if (!IsTrail932(static_cast<unsigned char>(trail))) continue;
          char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
          unsigned char out[4];
          char* inPointer = in;
          char* outPointer = reinterpret_cast<char*>(out);
          size_t inLeft = 2, outLeft = sizeof out;
          iconv(converter, nullptr, nullptr, nullptr, nullptr);
          size_t converted = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
          if (converted == static_cast<size_t>(-1) || outLeft != 2)
            continue;  // unmapped, or beyond one UTF-16 unit
          WCHAR unit = static_cast<WCHAR>(out[0] | (out[1] << 8));
          built->pairs[(lead - 0x81) * 0x100 + trail] = unit;
          if (unit != kNoUnit && built->encode[unit] == 0)
            built->encode[unit] = static_cast<uint16_t>(lead << 8 | trail);
        }
      }
      iconv_close(converter);
      built->ready = true;
    }
    for (unsigned c = 1; c < 0x100; ++c) {
      WCHAR unit = DecodeSingle932(static_cast<unsigned char>(c));
      if (unit != kNoUnit) built->encode[unit] = static_cast<uint16_t>(c);
    }
    tables = built;
  });
  return tables->ready ? tables : nullptr;
}

// ---- shared --------------------------------------------------------------------------------

bool ResolvePage(UINT requested, unsigned* page) {
  unsigned resolved = requested == CP_ACP ? AnsiCodePage() : requested;
  if (resolved != kWestern && resolved != kJapanese) return false;
  if (resolved == kJapanese && !The932Tables()) return false;
  *page = resolved;
  return true;
}

bool IsSingleCharacterArgument(LPCSTR text) { return reinterpret_cast<uintptr_t>(text) <= 0xFFFF; }

template <class Map>
LPSTR MapCase(LPSTR text, Map map) {
  if (IsSingleCharacterArgument(text)) {
    uintptr_t value = reinterpret_cast<uintptr_t>(text);
    unsigned char c = static_cast<unsigned char>(value & 0xFF);
    if (IsLead(c)) return text;
    return reinterpret_cast<LPSTR>(static_cast<uintptr_t>(map(c)));
  }
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
    if (IsLead(*p)) {
      if (!p[1]) break;
      ++p;  // double-byte characters have no case here
      continue;
    }
    *p = map(*p);
  }
  return text;
}

unsigned char MapUpper(unsigned char c) {
  if (Is932()) return IsAsciiLower(c) ? static_cast<unsigned char>(c - 0x20) : c;
  return Upper1252(c);
}

unsigned char MapLower(unsigned char c) {
  if (Is932()) return IsAsciiUpper(c) ? static_cast<unsigned char>(c + 0x20) : c;
  return Lower1252(c);
}

constexpr DWORD kKnownMultiByteFlags = MB_PRECOMPOSED | 0x2u /* composite */ |
                                       0x4u /* glyph characters */ | MB_ERR_INVALID_CHARS;
// Composite check, default character, discard non-spacing, separate characters, no best fit:
// accepted, and without effect since no conversion here ever substitutes a near character.
constexpr DWORD kKnownWideFlags = 0x200u | 0x40u | 0x10u | 0x20u | 0x400u;

// Output that counts, or writes while there is room.
template <class Unit>
struct Output {
  Unit* buffer;
  int capacity;  // 0: only count
  int written = 0;
  bool overflow = false;
  void Put(Unit unit) {
    if (capacity > 0) {
      if (written >= capacity) {
        overflow = true;
        return;
      }
      buffer[written] = unit;
    }
    ++written;
  }
};

}  // namespace

extern "C" {

BOOL Win32SetAnsiCodePage(unsigned codePage) {
  if (codePage != kWestern && codePage != kJapanese) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_codePage.store(codePage, std::memory_order_release);
  return TRUE;
}

UINT WINAPI GetACP(void) { return AnsiCodePage(); }

BOOL WINAPI IsDBCSLeadByte(BYTE testChar) { return IsLead(testChar) ? TRUE : FALSE; }

LPSTR WINAPI CharNextA(LPCSTR current) {
  if (!current || !*current) return const_cast<LPSTR>(current);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(current);
  return const_cast<LPSTR>(current + (IsLead(p[0]) && p[1] ? 2 : 1));
}

LPSTR WINAPI CharPrevA(LPCSTR start, LPCSTR current) {
  if (!start || !current || current <= start) return const_cast<LPSTR>(start);
  if (!Is932()) return const_cast<LPSTR>(current - 1);
  // A trail byte may look like a lead byte, so only a walk from the start finds where the
  // character before current begins.
  LPCSTR p = start;
  for (;;) {
    LPCSTR next = CharNextA(p);
    if (next >= current || next == p) return const_cast<LPSTR>(p);
    p = next;
  }
}

BOOL WINAPI IsCharAlphaA(CHAR ch) {
  unsigned char c = static_cast<unsigned char>(ch);
  if (Is932()) return IsAsciiUpper(c) || IsAsciiLower(c) || (c >= 0xA1 && c <= 0xDF);
  return IsAlpha1252(c) ? TRUE : FALSE;
}

BOOL WINAPI IsCharAlphaNumericA(CHAR ch) {
  return IsCharAlphaA(ch) || IsAsciiDigit(static_cast<unsigned char>(ch));
}

LPSTR WINAPI CharUpperA(LPSTR text) { return MapCase(text, MapUpper); }
LPSTR WINAPI CharLowerA(LPSTR text) { return MapCase(text, MapLower); }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteCount,
                               LPWSTR wide, int wideCount) {
  unsigned page = 0;
  if (!multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
      (wideCount > 0 && !wide) || !ResolvePage(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~kKnownMultiByteFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = multiByteCount == -1 ? std::strlen(multiByte) + 1
                                       : static_cast<size_t>(multiByteCount);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(multiByte);
  const Tables932* tables = page == kJapanese ? The932Tables() : nullptr;
  Output<WCHAR> out{wide, wideCount};
  for (size_t i = 0; i < length;) {
    WCHAR unit;
    if (!tables) {
      unit = Decode1252(in[i++]);
    } else if (!IsLead932(in[i])) {
      unit = DecodeSingle932(in[i++]);
    } else if (i + 1 < length && IsTrail932(in[i + 1])) {
      unit = tables->pairs[(in[i] - 0x81) * 0x100 + in[i + 1]];
      i += 2;
    } else {
      unit = kNoUnit;  // a lead byte without its trail byte: the next byte starts afresh
      ++i;
    }
    if (unit == kNoUnit) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      unit = kDefault932Unit;
    }
    out.Put(unit);
    if (out.overflow) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  return out.written;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideCount,
                               LPSTR multiByte, int multiByteCount, LPCSTR defaultChar,
                               LPBOOL usedDefaultChar) {
  unsigned page = 0;
  if (!wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByte) || !ResolvePage(codePage, &page)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~kKnownWideFlags) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t length = 0;
  if (wideCount == -1) {
    while (wide[length]) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(wideCount);
  }
  // The default character: the caller's (one character of the page), else '?'.
  unsigned char fallback[2] = {'?', 0};
  int fallbackLength = 1;
  if (defaultChar && *defaultChar) {
    unsigned char first = static_cast<unsigned char>(defaultChar[0]);
    if (page != kJapanese || !IsLead932(first)) {
      fallback[0] = first;
    } else if (defaultChar[1]) {  // a lead byte without its trail byte is no character
      fallback[0] = first;
      fallback[1] = static_cast<unsigned char>(defaultChar[1]);
      fallbackLength = 2;
    }
  }
  const Tables932* tables = page == kJapanese ? The932Tables() : nullptr;
  Output<char> out{multiByte, multiByteCount};
  bool usedDefault = false;
  for (size_t i = 0; i < length; ++i) {
    WCHAR unit = wide[i];
    int encoded = -1;
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Neither page holds anything beyond the first plane: a pair is one unmapped character.
      if (unit <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) ++i;
    } else if (!tables) {
      encoded = Encode1252(unit);
    } else if (unit == 0) {
      encoded = 0;
    } else if (tables->encode[unit] != 0) {
      encoded = tables->encode[unit];
    }
    if (encoded < 0) {
      usedDefault = true;
      for (int k = 0; k < fallbackLength; ++k) out.Put(static_cast<char>(fallback[k]));
    } else if (encoded > 0xFF) {
      out.Put(static_cast<char>(encoded >> 8));
      out.Put(static_cast<char>(encoded & 0xFF));
    } else {
      out.Put(static_cast<char>(encoded));
    }
    if (out.overflow) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
  }
  if (usedDefaultChar) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  return out.written;
}

}  // extern "C"
