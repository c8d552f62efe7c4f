// Translation between the host character set and the platform character set.
//
// The two are the same here, so translation is the identity. For testing, a mapping can be
// switched on that moves every byte 0x80..0xFF one place up (0xFF wraps to 0x80) on the way
// to the platform and back down on the way to the host. It is not its own inverse, so a
// missing, a doubled or a reversed translation all show up as wrong bytes, while ASCII text
// stays readable.
#include "qx_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace qx {

const char* const kCharsetTestSetting = "QxCharsetTest";

namespace {

// -1: not cached, read the environment on every query (library not initialised).
std::atomic<int> g_environment{-1};
std::atomic<bool> g_setting{false};

bool environment_says_on() {
  const char* v = std::getenv("QXLIB_CHARSET_TEST");
  return v && std::strcmp(v, "1") == 0;
}

inline unsigned char to_platform(unsigned char b) {
  return b < 0x80 ? b : static_cast<unsigned char>(0x80 | ((b + 1) & 0x7F));
}

inline unsigned char to_host(unsigned char b) {
  return b < 0x80 ? b : static_cast<unsigned char>(0x80 | ((b + 0x7F) & 0x7F));
}

// True when no byte has its high bit set, read eight bytes at a time.
bool all_ascii(const unsigned char* p, std::size_t n) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  std::size_t i = 0;
  for (uint64_t word; i + sizeof word <= n; i += sizeof word) {
    std::memcpy(&word, p + i, sizeof word);
    if (word & kHighBits) return false;
  }
  for (; i < n; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// Byte-wise map that tolerates in == out and overlapping ranges. Both directions leave
// 0x00..0x7F as they are, so a text of those bytes only (column and item names, mostly)
// is copied, not mapped.
void map_bytes(uint16_t mode, const unsigned char* in, unsigned char* out, std::size_t n) {
  if (all_ascii(in, n)) {
    if (in != out) std::memmove(out, in, n);
    return;
  }
  auto fn = mode == QX_TRANSLATE_HOST_TO_PLATFORM ? to_platform : to_host;
  if (out > in && out < in + n) {
    for (std::size_t i = n; i-- > 0;) out[i] = fn(in[i]);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = fn(in[i]);
  }
}

bool known_mode(uint16_t mode) {
  return mode == QX_TRANSLATE_HOST_TO_PLATFORM || mode == QX_TRANSLATE_PLATFORM_TO_HOST;
}

}  // namespace

bool charset_test_enabled() {
  if (g_setting.load()) return true;
  int env = g_environment.load();
  return env < 0 ? environment_says_on() : env == 1;
}

void charset_refresh_environment() { g_environment.store(environment_says_on() ? 1 : 0); }
void charset_forget_environment() { g_environment.store(-1); }
void charset_set_setting(bool on) { g_setting.store(on); }

uint16_t translate(uint16_t mode, const char* in, uint16_t in_length, char* out,
                   uint16_t out_limit) {
  if (!known_mode(mode) || !in || !out) return 0;
  uint16_t n = std::min(in_length, out_limit);
  if (n == 0) return 0;
  if (charset_test_enabled()) {
    map_bytes(mode, reinterpret_cast<const unsigned char*>(in),
              reinterpret_cast<unsigned char*>(out), n);
  } else if (in != out) {
    std::memmove(out, in, n);
  }
  return n;
}

bool translate_in_place(uint16_t mode, std::string* text) {
  if (!known_mode(mode) || !text) return false;
  if (!text->empty() && charset_test_enabled()) {
    auto* p = reinterpret_cast<unsigned char*>(&(*text)[0]);
    map_bytes(mode, p, p, text->size());
  }
  return true;
}

}  // namespace qx

extern "C" QXAPI uint16_t QxTranslateText(uint16_t mode, const char* in, uint16_t inLength,
                                          char* out, uint16_t outLimit) {
  return qx::guard_value<uint16_t>(
      0, [&] { return qx::translate(mode, in, inLength, out, outLimit); });
}
