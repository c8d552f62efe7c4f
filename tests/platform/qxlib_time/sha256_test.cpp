// Known answers for the hashes behind the ID files (FIPS 180 examples, RFC 4231, RFC 7914).
// A wrong hash would still let files be made and opened by this library alone, so only
// published values catch it.
#include "qx_time_internal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string hex(const unsigned char* p, std::size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

std::string sha(const std::string& data) {
  unsigned char out[32];
  qx::sha256(data.data(), data.size(), out);
  return hex(out, 32);
}

}  // namespace

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Fed in pieces of every size from 1 to 130, the hash is the one-shot hash, so block
// boundaries and padding at 55/56/64 bytes are crossed in every way.
TEST(Sha256, PiecesGiveTheSameHash) {
  std::string data;
  for (int i = 0; i < 300; ++i) data += static_cast<char>(i * 7 + 3);
  for (std::size_t length : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 300u}) {
    std::string whole = sha(data.substr(0, length));
    for (std::size_t piece = 1; piece <= 130; ++piece) {
      qx::Sha256 s;
      qx::sha256_init(&s);
      for (std::size_t at = 0; at < length; at += piece)
        qx::sha256_update(&s, data.data() + at, std::min(piece, length - at));
      unsigned char out[32];
      qx::sha256_final(&s, out);
      ASSERT_EQ(hex(out, 32), whole) << length << " in pieces of " << piece;
    }
  }
}

TEST(Sha256, HmacKnownAnswers) {
  struct Case {
    std::string key, data, mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than a block is hashed first.
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    unsigned char out[32];
    qx::hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), out);
    EXPECT_EQ(hex(out, 32), c.mac) << c.data;
  }
}

TEST(Sha256, Pbkdf2KnownAnswers) {
  struct Case {
    std::string password, salt;
    uint32_t iterations;
    std::string key;  // its length is the output length
  } cases[] = {
      {"passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
      {"password", "salt", 4096,
       "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
      // Two output blocks, the second one cut.
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
  };
  for (const Case& c : cases) {
    unsigned char out[64];
    std::size_t n = c.key.size() / 2;
    qx::pbkdf2_hmac_sha256(c.password.data(), c.password.size(), c.salt.data(), c.salt.size(),
                           c.iterations, out, n);
    EXPECT_EQ(hex(out, n), c.key) << c.password << " " << c.iterations;
  }
}

TEST(Sha256, SecretHelpers) {
  const unsigned char a[5] = {1, 2, 3, 4, 5}, b[5] = {1, 2, 3, 4, 6};
  EXPECT_TRUE(qx::constant_time_equal(a, a, 5));
  EXPECT_FALSE(qx::constant_time_equal(a, b, 5));
  EXPECT_TRUE(qx::constant_time_equal(a, b, 4));
  unsigned char x[16] = {}, y[16] = {};
  ASSERT_TRUE(qx::random_bytes(x, sizeof x));
  ASSERT_TRUE(qx::random_bytes(y, sizeof y));
  EXPECT_NE(hex(x, 16), hex(y, 16));
  qx::secure_wipe(x, sizeof x);
  EXPECT_EQ(hex(x, 16), std::string(32, '0'));
}
