// SHA-256, HMAC-SHA256 and PBKDF2-HMAC-SHA256 for the ID files, with the helpers that keep
// secrets from lingering: wiping, constant-time comparison and system randomness.

// rand_s is declared only when this is defined before the C library's first header.
#if defined(_WIN32)
#  define _CRT_RAND_S
#endif
#include "qx_time_internal.h"

#include <algorithm>
#include <cstring>

#if defined(_WIN32)
#  include <stdlib.h>
#else
#  include <cerrno>
#  include <sys/random.h>
#endif

namespace qx {
namespace {

// Hashes bytes through a streaming state that gathers input into 64-byte blocks, and builds keyed
// MACs and password-derived keys on top of it. A hash runs init, then updates of any size, then
// final, which pads, writes the digest and wipes the state, so init must run again before that
// state is reused. The MAC code absorbs the key's two pads once and copies those states for each
// message; key derivation repeats that run for every iteration.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

// n must lie between 1 and 31, because a shift by 32 is undefined; the calls here use 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t state[8], const unsigned char block[64]) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 |
           static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | static_cast<uint32_t>(block[4 * i + 3]);
  for (int i = 16; i < 64; ++i) {
    uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                  kRound[i] + w[i];
    uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The moves run from h down to a so that each variable takes its neighbour's old value; t1 and
    // t2 are already worked out from the old ones.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
  // The first 16 words are the block itself, which may be key material.
  secure_wipe(w, sizeof w);
}

// HMAC with the key's inner and outer states computed once, which PBKDF2 reuses for every
// iteration.
struct Hmac {
  // Both states have absorbed exactly one 64-byte pad, so their block buffers are empty and a copy
  // can take data at once.
  Sha256 inner;
  Sha256 outer;
};

void hmac_init(Hmac* m, const void* key, std::size_t key_size) {
  unsigned char k[64] = {};
  // A key above 64 bytes is replaced by its 32-byte digest; a shorter one keeps zeros behind it,
  // 44 of them for a 20-byte key. An empty key skips the copy.
  if (key_size > sizeof k) {
    sha256(key, key_size, k);
  } else if (key_size > 0) {
    std::memcpy(k, key, key_size);
  }
  unsigned char pad[64];
  for (std::size_t i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x36);
  sha256_init(&m->inner);
  sha256_update(&m->inner, pad, sizeof pad);
  for (std::size_t i = 0; i < 64; ++i) pad[i] = static_cast<unsigned char>(k[i] ^ 0x5c);
  sha256_init(&m->outer);
  sha256_update(&m->outer, pad, sizeof pad);
  secure_wipe(k, sizeof k);
  secure_wipe(pad, sizeof pad);
}

// MAC of data under a prepared key; m itself is left as it was.
void hmac_run(const Hmac& m, const void* data, std::size_t size, unsigned char out[32]) {
  Sha256 s = m.inner;
  sha256_update(&s, data, size);
  unsigned char inner[kSha256Size];
  sha256_final(&s, inner);
  // sha256_final has wiped s, so the outer state is loaded afresh.
  s = m.outer;
  sha256_update(&s, inner, sizeof inner);
  sha256_final(&s, out);
  secure_wipe(inner, sizeof inner);
}

}  // namespace

void sha256_init(Sha256* s) {
  static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(s->state, kInit, sizeof kInit);
  s->length = 0;
  s->used = 0;
}

void sha256_update(Sha256* s, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  s->length += size;
  while (size > 0) {
    // used is below 64 here, so n is at least 1 and the loop ends. With 60 bytes held and 10
    // arriving, 4 complete the block and 6 start the next.
    std::size_t n = std::min<std::size_t>(size, 64 - s->used);
    std::memcpy(s->block + s->used, p, n);
    s->used += n;
    p += n;
    size -= n;
    if (s->used == 64) {
      compress(s->state, s->block);
      s->used = 0;
    }
  }
}

void sha256_final(Sha256* s, unsigned char out[kSha256Size]) {
  // Taken before the padding goes in, since that update adds to length too.
  uint64_t bits = s->length * 8;
  // 0x80, zeros up to 56 bytes into a block, then the bit length big-endian.
  unsigned char pad[64 + 8] = {0x80};
  // With 3 bytes held, fill is 53 and 3 + 53 + 8 makes one block. With 60 held the length no
  // longer fits, so fill is 60 and the total is 128, two blocks.
  std::size_t fill = s->used < 56 ? 56 - s->used : 120 - s->used;
  for (int i = 0; i < 8; ++i)
    pad[fill + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256_update(s, pad, fill + 8);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = static_cast<unsigned char>(s->state[i] >> (24 - 8 * j));
  secure_wipe(s, sizeof *s);
}

void sha256(const void* data, std::size_t size, unsigned char out[kSha256Size]) {
  Sha256 s;
  sha256_init(&s);
  sha256_update(&s, data, size);
  sha256_final(&s, out);
}

void hmac_sha256(const void* key, std::size_t key_size, const void* data, std::size_t size,
                 unsigned char out[kSha256Size]) {
  Hmac m;
  hmac_init(&m, key, key_size);
  hmac_run(m, data, size, out);
  secure_wipe(&m, sizeof m);
}

void pbkdf2_hmac_sha256(const void* password, std::size_t password_size, const void* salt,
                        std::size_t salt_size, uint32_t iterations, unsigned char* out,
                        std::size_t out_size) {
  Hmac m;
  hmac_init(&m, password, password_size);
  std::string first(static_cast<const char*>(salt), salt_size);
  first.append(4, '\0');
  unsigned char u[kSha256Size], t[kSha256Size];
  for (uint32_t block = 1; out_size > 0; ++block) {
    // The block number, counted from 1, overwrites the four bytes behind the salt, high byte
    // first, so that each output block starts from a different message.
    for (int i = 0; i < 4; ++i)
      first[salt_size + i] = static_cast<char>(block >> (24 - 8 * i));
    hmac_run(m, first.data(), first.size(), u);
    std::memcpy(t, u, sizeof t);
    for (uint32_t i = 1; i < iterations; ++i) {
      // u may be both input and output, because hmac_run has read all its data before it writes
      // out.
      hmac_run(m, u, sizeof u, u);
      for (std::size_t j = 0; j < sizeof t; ++j) t[j] ^= u[j];
    }
    // The last block may be cut: a 40-byte request takes 32 bytes from block 1 and 8 from block 2.
    std::size_t n = std::min(out_size, sizeof t);
    std::memcpy(out, t, n);
    out += n;
    out_size -= n;
  }
  secure_wipe(u, sizeof u);
  secure_wipe(t, sizeof t);
  secure_wipe(&m, sizeof m);
}

void secure_wipe(void* data, std::size_t size) {
  // Writes through a volatile pointer must be carried out, while a plain memset of memory about to
  // die could be optimised away.
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size-- > 0) *p++ = 0;
}

bool constant_time_equal(const void* a, const void* b, std::size_t size) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  // Differences are gathered over the whole length with no early exit, so the time taken does not
  // tell where the first one lies. A size of 0 compares equal.
  for (std::size_t i = 0; i < size; ++i) diff = static_cast<unsigned char>(diff | (x[i] ^ y[i]));
  return diff == 0;
}

bool random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
#if defined(_WIN32)
  while (size > 0) {
    unsigned int r;
    // On failure the front of out may already be filled, so the caller must discard it.
    if (rand_s(&r) != 0) return false;
    std::size_t n = std::min<std::size_t>(size, sizeof r);
    std::memcpy(p, &r, n);
    p += n;
    size -= n;
  }
  return true;
#else
  while (size > 0) {
    // The call may deliver fewer bytes than asked for, or be interrupted by a signal before it
    // gives any, so the loop asks again for the rest.
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
#endif
}

}  // namespace qx
