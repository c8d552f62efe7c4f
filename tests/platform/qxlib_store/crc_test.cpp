// The record checksum's two ways of working (folding by carry-less multiplication, and
// tables) against the CRC-32 of zip files as the polynomial defines it, one bit at a time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#if defined(_WIN32)
#  include <windows.h>
#endif

#include "qx_store_internal.h"

namespace {

uint32_t bitwise_crc32(const unsigned char* p, std::size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Bytes of no pattern, the same on every run.
std::string noise(std::size_t size) {
  std::string s(size, '\0');
  uint32_t x = 0x2545F491u;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(RecordChecksum, PublishedCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(qx::store_crc32(check.data(), check.size()), 0xCBF43926u);
  EXPECT_EQ(qx::store_crc32_tables(check.data(), check.size()), 0xCBF43926u);
}

// Every length up to a few lanes' worth and beyond, from every offset of a 16-byte line:
// the fold's 64-byte steps, its 16-byte steps and the tail the tables finish all meet
// every boundary. Runs on a processor without the fold as the tables alone.
TEST(RecordChecksum, BothWaysAgreeWithTheBitwiseDefinition) {
  if (!qx::store_crc32_folds()) std::cout << "(this processor does not fold)\n";
  const std::string data = noise(1200);
  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t size = 0; size + offset <= 700; ++size) {
      const unsigned char* p = base + offset;
      const uint32_t want = bitwise_crc32(p, size);
      ASSERT_EQ(qx::store_crc32(p, size), want) << "offset " << offset << " size " << size;
      ASSERT_EQ(qx::store_crc32_tables(p, size), want) << "offset " << offset << " size " << size;
    }
  }
  EXPECT_EQ(qx::store_crc32(base, data.size()), bitwise_crc32(base, data.size()));
}

// A checksum continued from an earlier one (crc argument) is that of the joined bytes, at
// any split.
TEST(RecordChecksum, ContinuesAcrossAnySplit) {
  const std::string data = noise(300);
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const uint32_t whole = bitwise_crc32(p, data.size());
  for (std::size_t split = 0; split <= data.size(); ++split) {
    const uint32_t head = qx::store_crc32(p, split);
    ASSERT_EQ(qx::store_crc32(p + split, data.size() - split, head), whole) << split;
    ASSERT_EQ(qx::store_crc32_tables(p + split, data.size() - split, head), whole) << split;
  }
}

// On a thread the system starts, whose stack a 32-bit Windows aligns to 4 bytes only (the
// bridges' worker thread is one): the fold keeps its 16-byte values aligned all the same.
struct OnThread {
  const unsigned char* p;
  std::size_t size;
  uint32_t crc;
};

#if defined(_WIN32)
DWORD WINAPI checksum_on_thread(LPVOID arg) {
  auto* job = static_cast<OnThread*>(arg);
  job->crc = qx::store_crc32(job->p, job->size);
  return 0;
}
#endif

TEST(RecordChecksum, RightOnAThreadTheSystemStarts) {
  const std::string data = noise(1000);
  OnThread job{reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0};
#if defined(_WIN32)
  HANDLE thread = CreateThread(nullptr, 0, checksum_on_thread, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
#else
  std::thread([&] { job.crc = qx::store_crc32(job.p, job.size); }).join();
#endif
  EXPECT_EQ(job.crc, bitwise_crc32(job.p, job.size));
}

}  // namespace
