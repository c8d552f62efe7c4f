// The CRC-32 of zip files (reflected polynomial 0xEDB88320), which every record and the
// header of a database file carry. Every note write checks its record and every open checks
// the whole file, so it is worked out by folding 64 bytes a step with carry-less
// multiplication where the processor has it, and eight bytes a step by tables otherwise;
// both give the same value for every input.
#include "qx_store_internal.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#  define QX_CRC_FOLD 1
#  include <immintrin.h>
#endif

namespace qx {
namespace {

using Slices = std::array<std::array<uint32_t, 256>, 8>;

// Slice k gives the CRC of a byte followed by k zero bytes, so the eight lookups of a step
// together advance the CRC over eight bytes.
const Slices& slices() {
  static const Slices table = [] {
    Slices t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::size_t k = 1; k < t.size(); ++k)
      for (uint32_t i = 0; i < 256; ++i)
        t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
  }();
  return table;
}

// The running (inverted) CRC carried over size bytes by the tables.
uint32_t by_tables(uint32_t crc, const unsigned char* p, std::size_t size) {
  const Slices& table = slices();
  for (; size >= 8; size -= 8, p += 8) {
    uint32_t lo = crc ^ get_u32(p);
    uint32_t hi = get_u32(p + 4);
    crc = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
          table[4][lo >> 24] ^ table[3][hi & 0xFF] ^ table[2][(hi >> 8) & 0xFF] ^
          table[1][(hi >> 16) & 0xFF] ^ table[0][hi >> 24];
  }
  for (; size > 0; --size, ++p) crc = table[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc;
}

#if defined(QX_CRC_FOLD)

bool fold_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  }();
  return supported;
}

#  define QX_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
// The steps are inlined, so that no 128-bit value is passed on the stack; and a 32-bit
// Windows thread's stack is aligned to 4 bytes only, so the fold aligns its own frame for the
// 16-byte spills.
#  define QX_FOLD_STEP QX_FOLD_TARGET __attribute__((always_inline)) inline
#  if defined(__i386__)
#    define QX_FOLD_ENTRY QX_FOLD_TARGET __attribute__((force_align_arg_pointer))
#  else
#    define QX_FOLD_ENTRY QX_FOLD_TARGET
#  endif

QX_FOLD_STEP __m128i load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// a carried over by the pair of multipliers k, and added to b.
QX_FOLD_STEP __m128i fold(__m128i a, __m128i k, __m128i b) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), b);
}

// The running (inverted) CRC carried over size bytes (at least 64, a multiple of 16). Four
// 128-bit lanes take the data; a lane is carried 512 bits on by multiplying its halves by
// x^(512+32) and x^512 modulo the polynomial (bit-reflected, as the CRC is), which leaves a
// remainder of the same value to add to the next 64 bytes. The lanes are then folded into
// one (by 128 bits), the result cut to 64 bits and reduced to 32 by Barrett's method.
QX_FOLD_ENTRY uint32_t by_folding(uint32_t crc, const unsigned char* p, std::size_t size) {
  const __m128i k512 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k128 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k64 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  size -= 64;
  for (; size >= 64; size -= 64, p += 64) {
    x1 = fold(x1, k512, load(p));
    x2 = fold(x2, k512, load(p + 16));
    x3 = fold(x3, k512, load(p + 32));
    x4 = fold(x4, k512, load(p + 48));
  }
  x1 = fold(x1, k128, x2);
  x1 = fold(x1, k128, x3);
  x1 = fold(x1, k128, x4);
  for (; size >= 16; size -= 16, p += 16) x1 = fold(x1, k128, load(p));
  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k128, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4),
                    _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  // Barrett: the quotient's estimate by the polynomial's reciprocal, then the remainder.
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, poly, 0x00));
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

#endif

}  // namespace

uint32_t store_crc32(const void* data, std::size_t size, uint32_t crc) {
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
#if defined(QX_CRC_FOLD)
  if (size >= 64 && fold_supported()) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = by_folding(crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return ~by_tables(crc, p, size);
}

uint32_t store_crc32_tables(const void* data, std::size_t size, uint32_t crc) {
  return ~by_tables(~crc, static_cast<const unsigned char*>(data), size);
}

bool store_crc32_folds() {
#if defined(QX_CRC_FOLD)
  return fold_supported();
#else
  return false;
#endif
}

}  // namespace qx
