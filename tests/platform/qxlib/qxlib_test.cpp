// Tests of qxlib through its C interface only.
#include "qxlib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(_WIN32)
#  include <process.h>
#else
#  include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
// The line break expected in the settings files the library writes. read_text opens files in
// binary mode, so on Windows the \r stays in the text compared and has to be part of the
// expectation.
const char kEol[] = "\r\n";
long process_id() { return _getpid(); }
void set_env(const char* name, const char* value) { _putenv_s(name, value); }
// _putenv_s with an empty value removes the variable, which gives the same result as unsetenv on
// the other platforms.
void unset_env(const char* name) { _putenv_s(name, ""); }
#else
const char kEol[] = "\n";
long process_id() { return static_cast<long>(getpid()); }
void set_env(const char* name, const char* value) { setenv(name, value, 1); }
void unset_env(const char* name) { unsetenv(name); }
#endif

// Drops the flag bits above QX_STATUS_MASK so that a status can be compared with a plain QXERR
// code. Success is compared unmasked, so a stray flag bit on it fails the test.
QXSTATUS masked(QXSTATUS s) { return s & QX_STATUS_MASK; }

// Binary mode keeps line breaks exactly as the test spells them, which the CRLF case and the
// byte-for-byte comparisons rely on.
void write_text(const fs::path& p, const std::string& content) {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Asks for a setting without giving a buffer, which changes nothing. Any answer other than "not
// initialised" counts as initialised, including that no setting called probe exists.
bool initialized() {
  return masked(QxGetEnvStringEx("probe", nullptr, 0, nullptr)) != QXERR_NOT_INITIALIZED;
}

// The value of a setting, or "<absent>".
std::string setting(const char* name) {
  // 65535 is the largest size the uint16_t parameter can carry, so a value longer than 65534
  // characters comes back cut here, without a sign of it.
  std::vector<char> buf(65535);
  if (!QxGetEnvString(name, buf.data(), static_cast<uint16_t>(buf.size()))) return "<absent>";
  return buf.data();
}

// Each test gets its own folder with the settings file path pointing into it, and leaves
// the library uninitialised.
class QxTest : public ::testing::Test {
 protected:
  // The process id keeps parallel test processes apart and the counter keeps the tests of one
  // process apart. The variables are set before any init, because init is what reads the settings
  // file.
  void SetUp() override {
    static int counter = 0;
    dir_ = fs::temp_directory_path() /
           ("qxlib_test_" + std::to_string(process_id()) + "_" + std::to_string(++counter));
    // A folder left by an earlier process that had the same id would otherwise bring its settings
    // file into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = dir_ / "qxlib.ini";
    set_env("QXLIB_INI", ini_.string().c_str());
    unset_env("QXLIB_CHARSET_TEST");
  }

  void TearDown() override {
    // Init is counted, and a test that stops at a failed assertion may leave references open.
    // Surplus calls are ignored, so looping more often than a test here initialises brings the
    // count to zero.
    for (int i = 0; i < 8; ++i) QxTermProcess();
    unset_env("QXLIB_CHARSET_TEST");
    // With an error code the removal reports failure instead of throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  void init() { ASSERT_EQ(QxInitProcess(0, nullptr), QX_NOERROR); }
  // Drops a single reference, so the settings file is read again only when the test holds exactly
  // one init.
  void reinit() {
    QxTermProcess();
    init();
  }

  fs::path dir_;
  fs::path ini_;
};

// ---- Process ---------------------------------------------------------------------------

using Process = QxTest;

TEST_F(Process, SettingsAndThreadsNeedInit) {
  EXPECT_FALSE(initialized());
  char buf[8] = "junk";
  EXPECT_EQ(QxGetEnvString("a", buf, sizeof buf), 0);
  // The buffer held "junk" before, so the empty string shows that the failed call still writes a
  // terminator.
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(masked(QxSetEnvStringEx("a", "b")), QXERR_NOT_INITIALIZED);
  EXPECT_EQ(masked(QxInitThread()), QXERR_NOT_INITIALIZED);
  EXPECT_FALSE(fs::exists(ini_));

  init();
  QXSTATUS in_thread = 1;
  std::thread t([&] {
    in_thread = QxInitThread();
    QxTermThread();
  });
  // Joining orders the thread's write to in_thread before the check below reads it.
  t.join();
  EXPECT_EQ(in_thread, QX_NOERROR);
}

// The count goes 1, 2, 1, 0. The file changes to a=2 while it is 2, yet "1" is still read at count
// 1; the new value appears only after the count has reached 0 and init runs again.
TEST_F(Process, InitIsReferenceCountedAndReadsSettingsOnce) {
  write_text(ini_, "a=1\n");
  init();
  init();
  write_text(ini_, "a=2\n");
  QxTermProcess();
  EXPECT_TRUE(initialized());
  EXPECT_EQ(setting("a"), "1");
  QxTermProcess();
  EXPECT_FALSE(initialized());
  QxTermProcess();  // one too many: ignored
  EXPECT_FALSE(initialized());
  init();
  EXPECT_EQ(setting("a"), "2");
}

TEST_F(Process, UnreadableSettingsFileFailsInit) {
  set_env("QXLIB_INI", dir_.string().c_str());  // a folder cannot be read as a file
  EXPECT_EQ(masked(QxInitProcess(0, nullptr)), QXERR_SETTINGS_UNREADABLE);
  // A failed init must not hold a reference, so the init that follows with a good path counts as
  // the first one.
  EXPECT_FALSE(initialized());
  set_env("QXLIB_INI", ini_.string().c_str());
  init();
  EXPECT_TRUE(initialized());
}

TEST_F(Process, BadArgumentsAreRejected) {
  EXPECT_EQ(masked(QxInitProcess(-1, nullptr)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxInitProcess(1, nullptr)), QXERR_INVALID_ARG);
  EXPECT_FALSE(initialized());
}

// ---- Memory ----------------------------------------------------------------------------

bool all_zero(const unsigned char* p, std::size_t n) {
  return std::all_of(p, p + n, [](unsigned char b) { return b == 0; });
}

TEST(Memory, AllocIsZeroFilledWithExactSize) {
  // Covers tiny, odd and large sizes. 65537 is 0x10001, which would shrink to 1 if the size passed
  // through 16 bits anywhere.
  for (uint32_t size : {1u, 3u, 4096u, 65537u}) {
    SCOPED_TRACE(size);
    QXHANDLE h = 0;
    ASSERT_EQ(QxMemAlloc(size, 0, &h), QX_NOERROR);
    EXPECT_NE(h, 0u);
    EXPECT_EQ(QxMemGetSize(h), size);
    auto* p = static_cast<unsigned char*>(QxMemLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(all_zero(p, size));
    QxMemUnlock(h);
    QxMemFree(h);
  }
}

TEST(Memory, AllocRejectsBadArguments) {
  struct Case {
    uint32_t size;
    QXSTATUS expected;
  } cases[] = {{0, QXERR_INVALID_ARG},
               {QX_MEM_MAX_SIZE + 1, QXERR_MEM_TOO_LARGE},
               {0xFFFFFFFFu, QXERR_MEM_TOO_LARGE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Starts as a nonzero value, so the zero checked below proves that a failed call clears the
    // handle.
    QXHANDLE h = 12345;
    EXPECT_EQ(masked(QxMemAlloc(c.size, 0, &h)), c.expected);
    EXPECT_EQ(h, 0u);
  }
  EXPECT_EQ(masked(QxMemAlloc(16, 0, nullptr)), QXERR_INVALID_ARG);
}

TEST(Memory, ReallocKeepsContentsAndZeroFillsGrowth) {
  QXHANDLE h = 0;
  ASSERT_EQ(QxMemAlloc(100, 0, &h), QX_NOERROR);
  auto* p = static_cast<unsigned char*>(QxMemLock(h));
  // Stores 1 to 100 rather than 0 to 99, so none of the old bytes can be mistaken for zero fill.
  for (int i = 0; i < 100; ++i) p[i] = static_cast<unsigned char>(i + 1);
  QxMemUnlock(h);

  ASSERT_EQ(QxMemRealloc(h, 5000), QX_NOERROR);
  EXPECT_EQ(QxMemGetSize(h), 5000u);
  // The block is locked again because a realloc may move it, which makes the earlier pointer
  // unusable.
  p = static_cast<unsigned char*>(QxMemLock(h));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], i + 1);
  EXPECT_TRUE(all_zero(p + 100, 4900));
  QxMemUnlock(h);

  // Shrink, then grow again: what the shrink cut off must not come back.
  ASSERT_EQ(QxMemRealloc(h, 10), QX_NOERROR);
  EXPECT_EQ(QxMemGetSize(h), 10u);
  // Bytes 10 to 49 held 11 to 50 before the shrink. After growing from 10 to 50 those 40 bytes
  // must read as zero.
  ASSERT_EQ(QxMemRealloc(h, 50), QX_NOERROR);
  p = static_cast<unsigned char*>(QxMemLock(h));
  for (int i = 0; i < 10; ++i) ASSERT_EQ(p[i], i + 1);
  EXPECT_TRUE(all_zero(p + 10, 40));
  QxMemUnlock(h);
  QxMemFree(h);
}

TEST(Memory, FailedReallocLeavesBlockUnchanged) {
  QXHANDLE h = 0;
  ASSERT_EQ(QxMemAlloc(16, 0, &h), QX_NOERROR);
  std::memset(QxMemLock(h), 0xAB, 16);
  QxMemUnlock(h);
  EXPECT_EQ(masked(QxMemRealloc(h, 0)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxMemRealloc(h, QX_MEM_MAX_SIZE + 1)), QXERR_MEM_TOO_LARGE);
  // Both refused sizes must leave the old size and all 16 bytes as they were, not just return an
  // error.
  EXPECT_EQ(QxMemGetSize(h), 16u);
  auto* p = static_cast<unsigned char*>(QxMemLock(h));
  EXPECT_TRUE(std::all_of(p, p + 16, [](unsigned char b) { return b == 0xAB; }));
  QxMemUnlock(h);
  QxMemFree(h);
}

TEST(Memory, LocksNestAndSurviveRealloc) {
  QXHANDLE h = 0;
  ASSERT_EQ(QxMemAlloc(8, 0, &h), QX_NOERROR);
  EXPECT_EQ(QxMemUnlock(h), -1);  // not locked yet
  void* p = QxMemLock(h);
  ASSERT_NE(p, nullptr);
  // Nested locks give the same address and only raise the count. After three locks the first
  // unlock returns 2, the number still held.
  EXPECT_EQ(QxMemLock(h), p);
  EXPECT_EQ(QxMemLock(h), p);
  EXPECT_EQ(QxMemUnlock(h), 2);

  // Realloc of a locked block is allowed and keeps the count; only the address may change.
  static_cast<char*>(p)[0] = 'x';
  ASSERT_EQ(QxMemRealloc(h, 100000), QX_NOERROR);
  // This lock raises the count from 2 to 3, so the unlocks below return 2, 1 and 0, and one more
  // returns -1. The contents are read through q because p may point to the old place.
  auto* q = static_cast<char*>(QxMemLock(h));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], 'x');
  EXPECT_EQ(QxMemUnlock(h), 2);
  EXPECT_EQ(QxMemUnlock(h), 1);
  EXPECT_EQ(QxMemUnlock(h), 0);
  EXPECT_EQ(QxMemUnlock(h), -1);
  QxMemFree(h);
}

TEST(Memory, StaleAndGarbageHandlesAreRejected) {
  QXHANDLE keep = 0, stale = 0;
  ASSERT_EQ(QxMemAlloc(4, 0, &keep), QX_NOERROR);
  std::memcpy(QxMemLock(keep), "live", 4);
  QxMemUnlock(keep);
  ASSERT_EQ(QxMemAlloc(4, 0, &stale), QX_NOERROR);
  QxMemFree(stale);

  // Besides zero, a freed handle and arbitrary patterns, the list has near misses of a live
  // handle, so a lookup that ignored part of the id would find keep.
  for (QXHANDLE bad : {QXHANDLE(0), stale, QXHANDLE(0xFFFFFFFFu), QXHANDLE(0xDEADBEEFu),
                       QXHANDLE(keep ^ 1u), QXHANDLE(keep + 1u)}) {
    SCOPED_TRACE(bad);
    // The loop frees each bad handle, so one that happened to equal keep would destroy the block
    // that the checks after the loop need.
    ASSERT_NE(bad, keep);
    EXPECT_EQ(QxMemLock(bad), nullptr);
    EXPECT_EQ(QxMemUnlock(bad), -1);
    EXPECT_EQ(QxMemGetSize(bad), 0u);
    EXPECT_EQ(masked(QxMemRealloc(bad, 8)), QXERR_INVALID_HANDLE);
    QxMemFree(bad);
  }
  // Freeing or resizing through the bad handles must not have touched the one live block.
  ASSERT_EQ(QxMemGetSize(keep), 4u);
  EXPECT_EQ(std::memcmp(QxMemLock(keep), "live", 4), 0);
  QxMemUnlock(keep);

  // The freed id is not handed out again soon.
  std::vector<QXHANDLE> fresh(2000);
  // All 2000 blocks stay allocated until the loop ends, so the handles are compared with the stale
  // one while the registry fills up.
  for (QXHANDLE& h : fresh) {
    ASSERT_EQ(QxMemAlloc(1, 0, &h), QX_NOERROR);
    EXPECT_NE(h, stale);
  }
  for (QXHANDLE h : fresh) QxMemFree(h);
  QxMemFree(keep);
  EXPECT_EQ(QxMemGetSize(keep), 0u);
}

TEST(Memory, ManyBlocksStayDistinct) {
  const uint32_t n = 20000;
  std::vector<QXHANDLE> handles(n);
  for (uint32_t i = 0; i < n; ++i) {
    // Sizes run from 4 to 16 bytes, so there is always room for the four-byte stamp and
    // neighbouring blocks differ in size.
    ASSERT_EQ(QxMemAlloc(sizeof i + i % 13, 0, &handles[i]), QX_NOERROR);
    std::memcpy(QxMemLock(handles[i]), &i, sizeof i);
    QxMemUnlock(handles[i]);
  }
  // A set keeps equal handles once, so its size is n only if no two live blocks share a handle.
  EXPECT_EQ(std::set<QXHANDLE>(handles.begin(), handles.end()).size(), n);
  // Stamps are read back only after every block exists, so a later allocation that overwrote an
  // earlier block shows up here.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t stamp = 0;
    ASSERT_EQ(QxMemGetSize(handles[i]), sizeof i + i % 13);
    std::memcpy(&stamp, QxMemLock(handles[i]), sizeof stamp);
    QxMemUnlock(handles[i]);
    ASSERT_EQ(stamp, i);
  }
  for (QXHANDLE h : handles) QxMemFree(h);
  for (QXHANDLE h : handles) ASSERT_EQ(QxMemGetSize(h), 0u);
}

// Blocks that stay while many others come and go, as a note's value blocks do while other
// notes are read: the ids run many times round the registry's table, so new blocks keep
// meeting the kept ones. No id comes back, and every kept block keeps its bytes, whatever
// order the kept ones are then freed in. (The churn outlasts the table that the earlier tests'
// many live blocks left behind.)
TEST(Memory, KeptBlocksSurviveChurnAndAnyFreeingOrder) {
  std::vector<std::pair<QXHANDLE, uint32_t>> kept;
  std::set<QXHANDLE> seen;
  // The fixed seed makes the same draws on each run, so a failure can be repeated.
  std::mt19937 random(19);  // which blocks stay: at random, as unrelated blocks' ids fall
  for (uint32_t i = 0; i < 200000; ++i) {
    QXHANDLE h = 0;
    ASSERT_EQ(QxMemAlloc(sizeof i, 0, &h), QX_NOERROR);
    // Freed handles stay in seen, so this also catches an id that is reused after its block is
    // gone.
    ASSERT_TRUE(seen.insert(h).second) << "id " << h << " came back";
    std::memcpy(QxMemLock(h), &i, sizeof i);
    QxMemUnlock(h);
    // Keeps about one block in 64, roughly 3,100 of the 200,000, with its stamp; the others are
    // freed at once and supply the churn.
    if (random() % 64 == 0)
      kept.emplace_back(h, i);
    else
      QxMemFree(h);
  }
  std::shuffle(kept.begin(), kept.end(), random);
  while (!kept.empty()) {
    // Every remaining block is checked again before each batch of up to 25 is freed, so a removal
    // that hid or damaged another entry is noticed within one batch.
    for (const auto& [handle, stamp] : kept) {
      auto* p = QxMemLock(handle);
      ASSERT_NE(p, nullptr) << handle;
      uint32_t value = 0;
      std::memcpy(&value, p, sizeof value);
      // Returning 0 shows that this lock was the only one, so the lock count has come through the
      // churn as well.
      ASSERT_EQ(QxMemUnlock(handle), 0);
      ASSERT_EQ(value, stamp) << handle;
      ASSERT_EQ(QxMemGetSize(handle), sizeof value);
    }
    for (int k = 0; k < 25 && !kept.empty(); ++k) {
      QXHANDLE gone = kept.back().first;
      kept.pop_back();
      QxMemFree(gone);
      ASSERT_EQ(QxMemLock(gone), nullptr) << gone;
    }
  }
}

TEST(Memory, ThreadsShareTheRegistry) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. failures can be
    // captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        QXHANDLE h = 0;
        if (QxMemAlloc(16, 0, &h) != QX_NOERROR) {
          ++failures;
          continue;
        }
        std::memset(QxMemLock(h), t + 1, 16);
        QxMemUnlock(h);
        if (QxMemRealloc(h, 64) != QX_NOERROR) ++failures;
        auto* p = static_cast<unsigned char*>(QxMemLock(h));
        // Each thread fills with its own value from 1 to 4, never zero. Byte 15 is the last old
        // byte and must hold that value; byte 16 is the first added by the realloc and must be
        // zero.
        if (!p || p[15] != t + 1 || p[16] != 0) ++failures;
        QxMemUnlock(h);
        QxMemFree(h);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- Character sets --------------------------------------------------------------------

using Charset = QxTest;

// Byte i stands at index i, so a translated copy doubles as a table of the mapping: its byte at
// 0x80 is what 0x80 turns into.
std::string all_bytes() {
  std::string s(256, '\0');
  for (int i = 0; i < 256; ++i) s[i] = static_cast<char>(i);
  return s;
}

// The output has room for exactly the input's length and is then cut to the count returned, so a
// call that produces nothing gives an empty string. Lengths are cast to uint16_t, so inputs must
// stay below 65536 bytes.
std::string translate(uint16_t mode, const std::string& in) {
  std::string out(in.size(), '\0');
  uint16_t n = QxTranslateText(mode, in.data(), static_cast<uint16_t>(in.size()), &out[0],
                               static_cast<uint16_t>(out.size()));
  out.resize(n);
  return out;
}

TEST_F(Charset, IdentityByDefault) {
  const std::string all = all_bytes();
  EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, all), all);  // before init too
  init();
  EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, all), all);
  EXPECT_EQ(translate(QX_TRANSLATE_PLATFORM_TO_HOST, all), all);
}

TEST_F(Charset, OutputIsCutToTheSmallerLengthWithAndWithoutMapping) {
  struct Case {
    uint16_t in_length, out_limit, expected;
  } cases[] = {{10, 4, 4}, {4, 10, 4}, {10, 10, 10}, {0, 10, 0}, {10, 0, 0}};
  // The literal is split after \xFF because the letters c to f would otherwise be read as more hex
  // digits. It comes to ten bytes, the longest input length in the cases.
  const std::string in = "ab\x80\x81\xFF" "cdefg";
  for (const char* on : {"0", "1"}) {
    set_env("QXLIB_CHARSET_TEST", on);
    init();
    // The uncut translation serves as the reference: each shorter result must be a prefix of it.
    const std::string full = translate(QX_TRANSLATE_HOST_TO_PLATFORM, in);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("mapping ") + on + ", in " + std::to_string(c.in_length) +
                   ", limit " + std::to_string(c.out_limit));
      // The buffer is longer than any limit used, and the # bytes past the expected count must
      // survive.
      std::string out(16, '#');
      EXPECT_EQ(QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, in.data(), c.in_length, &out[0],
                                c.out_limit),
                c.expected);
      EXPECT_EQ(out.substr(0, c.expected), full.substr(0, c.expected));
      EXPECT_EQ(out.substr(c.expected), std::string(16 - c.expected, '#'));
    }
    // Ends this round's init, so that the next round starts from zero with the other value of the
    // variable.
    QxTermProcess();
  }
}

TEST_F(Charset, UnknownModeAndNullPointersProduceNothing) {
  std::string out(4, '#');
  EXPECT_EQ(QxTranslateText(2, "abcd", 4, &out[0], 4), 0);
  EXPECT_EQ(QxTranslateText(0xFFFF, "abcd", 4, &out[0], 4), 0);
  EXPECT_EQ(QxTranslateText(0, nullptr, 4, &out[0], 4), 0);
  EXPECT_EQ(QxTranslateText(0, "abcd", 4, nullptr, 4), 0);
  // The first three calls were all given this buffer, so a write by one of them would show here.
  EXPECT_EQ(out, "####");
}

TEST_F(Charset, TestMappingFromSettingsIsAReversiblePermutation) {
  write_text(ini_, "QxCharsetTest=1\n");
  init();
  const std::string all = all_bytes();
  const std::string platform = translate(QX_TRANSLATE_HOST_TO_PLATFORM, all);
  ASSERT_EQ(platform.size(), 256u);
  EXPECT_EQ(platform.substr(0, 0x80), all.substr(0, 0x80));  // ASCII untouched
  for (int i = 0x80; i < 256; ++i) EXPECT_NE(platform[i], all[i]) << "byte " << i;
  // Equal sorted contents mean that each of the 256 values occurs exactly once, so the mapping
  // merges no two bytes.
  std::string sorted = platform;
  std::sort(sorted.begin(), sorted.end());
  // all_bytes ascends by unsigned value, but where char is signed std::sort puts 0x80 before 0x00.
  // Sorting both sides the same way removes the difference.
  std::string sorted_all = all;
  std::sort(sorted_all.begin(), sorted_all.end());
  EXPECT_EQ(sorted, sorted_all);

  EXPECT_EQ(translate(QX_TRANSLATE_PLATFORM_TO_HOST, platform), all);
  EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, translate(QX_TRANSLATE_PLATFORM_TO_HOST, all)),
            all);
  // Translating twice must be distinguishable from translating once.
  EXPECT_NE(translate(QX_TRANSLATE_HOST_TO_PLATFORM, platform), platform);
  // The two directions must differ as well, so that a swapped mode is noticed: 0x80 becomes 0x81
  // one way and 0xFF the other.
  EXPECT_NE(translate(QX_TRANSLATE_PLATFORM_TO_HOST, all), platform);

  std::string buf = all;
  // Source and destination are the same memory here, and the result must equal the one made in a
  // separate buffer.
  EXPECT_EQ(QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, buf.data(), 256, &buf[0], 256), 256);
  EXPECT_EQ(buf, platform);
}

// Texts of ASCII bytes only stay as they are; a byte above 0x7F anywhere (in the first
// eight bytes, in the middle, in the tail after the last eight) is mapped, and only it.
TEST_F(Charset, TestMappingMovesOnlyTheHighBytesWhereverTheyStand) {
  write_text(ini_, "QxCharsetTest=1\n");
  init();
  const std::string ascii = "Column_Name-0123456789 \x7F\x01";
  // The lengths lie around multiples of eight, and 25 takes in the whole text with 0x7F, the
  // highest byte that must not move.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 16u, 25u}) {
    const std::string in = ascii.substr(0, n);
    EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, in), in) << n;
    EXPECT_EQ(translate(QX_TRANSLATE_PLATFORM_TO_HOST, in), in) << n;
  }
  // High bytes move up by one and the last wraps round: 0xC4 becomes 0xC5, 0xFF becomes 0x80. They
  // stand at index 0, 8 and 17 in the first three cases, and at several places in the fourth.
  const struct {
    std::string host, platform;
  } cases[] = {
      {"\x80" "abcdefghijk", "\x81" "abcdefghijk"},
      {"abcdefgh\xC4ijklmnop", "abcdefgh\xC5ijklmnop"},
      {"abcdefghijklmnopq\xFF", "abcdefghijklmnopq\x80"},
      {"\xE9t\xE9 abcdefgh \xFE", "\xEAt\xEA abcdefgh \xFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, c.host), c.platform) << c.host;
    EXPECT_EQ(translate(QX_TRANSLATE_PLATFORM_TO_HOST, c.platform), c.host) << c.host;
    // In place, and into an overlapping range one byte on.
    std::string buf = c.host;
    auto n = static_cast<uint16_t>(buf.size());
    EXPECT_EQ(QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, buf.data(), n, &buf[0], n), n);
    EXPECT_EQ(buf, c.platform);
    // The extra byte makes room for output that starts one past the input. A plain forward loop
    // would overwrite each source byte before reading it, so the overlap has to be handled.
    std::string shifted = c.host + "#";
    EXPECT_EQ(QxTranslateText(QX_TRANSLATE_HOST_TO_PLATFORM, shifted.data(), n, &shifted[1], n),
              n);
    EXPECT_EQ(shifted.substr(1), c.platform);
  }
}

TEST_F(Charset, TestMappingSwitches) {
  const std::string high = "\x80\xC4\xFF";
  set_env("QXLIB_CHARSET_TEST", "1");
  init();
  EXPECT_NE(translate(QX_TRANSLATE_HOST_TO_PLATFORM, high), high);
  QxTermProcess();
  unset_env("QXLIB_CHARSET_TEST");
  // With the variable gone and no settings file, the mapping is off again after a fresh init.
  init();
  EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, high), high);
  // Changing the setting takes effect at once.
  QxSetEnvString("qxcharsettest", "1");
  EXPECT_NE(translate(QX_TRANSLATE_HOST_TO_PLATFORM, high), high);
  QxSetEnvString("QXCHARSETTEST", "0");
  EXPECT_EQ(translate(QX_TRANSLATE_HOST_TO_PLATFORM, high), high);
}

// ---- Status texts ----------------------------------------------------------------------

std::string status_text(QXSTATUS s) {
  char buf[512];
  uint16_t n = QxGetStatusText(s, buf, sizeof buf);
  // The count leaves out the terminator, so it must match strlen.
  EXPECT_EQ(n, std::strlen(buf));
  return std::string(buf, n);
}

TEST(StatusText, EveryStatusHasAUsableText) {
  // Walks every code below the flag bits, named or not, so the fallback text for unknown codes is
  // checked too.
  for (uint32_t s = 0; s <= QX_STATUS_MASK; ++s) {
    std::string t = status_text(static_cast<QXSTATUS>(s));
    ASSERT_FALSE(t.empty()) << s;
    ASSERT_NE(t[0], ' ') << s;
  }
}

TEST(StatusText, NamedStatusesHaveFixedValuesAndTheirOwnTexts) {
  struct Case {
    QXSTATUS code;
    int fixed;  // -1 where the value is ours to choose
  } cases[] = {
      {QXERR_NOT_INITIALIZED, -1},     {QXERR_INVALID_ARG, -1},
      {QXERR_INVALID_HANDLE, -1},      {QXERR_BUFFER_TOO_SMALL, -1},
      {QXERR_INTERNAL, -1},            {QXERR_HANDLES_EXHAUSTED, -1},
      {QXERR_MEM_TOO_LARGE, -1},       {QXERR_SETTING_NOT_FOUND, -1},
      {QXERR_SETTINGS_UNREADABLE, -1}, {QXERR_SETTINGS_UNWRITABLE, -1},
      {QXERR_NO_MEMORY, 0x107},        {QXERR_ITEM_ABSENT, 0x222},
      {QXERR_KEY_NOT_FOUND, 0x404},    {QXERR_FORMULA_EMPTY, 0x523},
      {QXERR_NOT_AUTHORIZED, 2479},    {QXERR_FT_NO_INDEX, 3842},
      {QXERR_FT_NO_MATCH, 3874},
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    if (c.fixed >= 0) {
      EXPECT_EQ(c.code, c.fixed);
    }
    // 0x4000 is the lowest flag bit; a code that reached it would be changed by masking.
    EXPECT_LT(c.code, 0x4000);
    std::string t = status_text(c.code);
    EXPECT_EQ(t.find("Unknown error"), std::string::npos) << t;
    // insert reports false when an earlier code already gave this text, so two named statuses
    // cannot share one.
    EXPECT_TRUE(texts.insert(t).second) << "shared text: " << t;
  }
  EXPECT_EQ(status_text(QX_NOERROR).find("Unknown"), std::string::npos);
}

TEST(StatusText, UnknownStatusNamesItsNumberAndFlagsAreMasked) {
  EXPECT_EQ(status_text(1234), "Unknown error 1234");
  EXPECT_EQ(status_text(0x3FFF), "Unknown error 16383");
  // Tries each flag bit alone and both together. For example 0x4000 | 1234 is 17618, but the text
  // must still name 1234.
  for (QXSTATUS flags : {0x4000, 0x8000, 0xC000}) {
    SCOPED_TRACE(flags);
    EXPECT_EQ(status_text(flags | QXERR_ITEM_ABSENT), status_text(QXERR_ITEM_ABSENT));
    EXPECT_EQ(status_text(flags | 1234), "Unknown error 1234");
  }
}

TEST(StatusText, IsCutToTheBuffer) {
  const std::string full = status_text(QXERR_ITEM_ABSENT);
  // Makes sure that size 5, which leaves room for four characters, really cuts the text.
  ASSERT_GT(full.size(), 4u);
  // The last two sizes lie on either side of the exact fit: full.size() loses the final character
  // to the terminator, and one more holds everything.
  for (uint16_t size : {uint16_t(0), uint16_t(1), uint16_t(5),
                        static_cast<uint16_t>(full.size()), static_cast<uint16_t>(full.size() + 1)}) {
    SCOPED_TRACE(size);
    std::string buf(full.size() + 8, '#');
    uint16_t n = QxGetStatusText(QXERR_ITEM_ABSENT, &buf[0], size);
    // With no room even for a terminator nothing may be written, so the whole buffer stays as it
    // was.
    if (size == 0) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(buf, std::string(full.size() + 8, '#'));
      continue;
    }
    EXPECT_EQ(n, std::min<std::size_t>(full.size(), size - 1u));
    EXPECT_EQ(buf.substr(0, n), full.substr(0, n));
    EXPECT_EQ(buf[n], '\0');
    EXPECT_EQ(buf.substr(n + 1), std::string(buf.size() - n - 1, '#'));
  }
  EXPECT_EQ(QxGetStatusText(QXERR_ITEM_ABSENT, nullptr, 100), 0);
}

// ---- Settings --------------------------------------------------------------------------

using Settings = QxTest;

TEST_F(Settings, FileIsReadAsDocumented) {
  struct Case {
    const char* what;
    const char* file;
    const char* name;
    const char* expected;  // "<absent>" when the setting must not exist
  } cases[] = {
      {"plain", "a=1\n", "a", "1"},
      {"names ignore case", "MixedCase=v\n", "mIXEDcASE", "v"},
      {"first occurrence wins", "k=first\nK=second\n", "k", "first"},
      {"comment", ";k=hidden\nk=shown\n", "k", "shown"},
      {"indented comment", "  ;k=hidden\n", "k", "<absent>"},
      {"blanks trimmed", "  k \t=  spaced value \t\n", "k", "spaced value"},
      {"CRLF lines", "a=1\r\nb=2\r\n", "b", "2"},
      {"no final line break", "a=1\nlast=z", "last", "z"},
      {"section header", "[Quillex]\nk=v\n", "k", "v"},
      {"line without =", "novalue\nk=v\n", "novalue", "<absent>"},
      {"= inside the value", "url=a=b\n", "url", "a=b"},
      {"empty value exists", "e=\n", "e", ""},
      {"blank lines", "\n\n \t \nk=v\n\n", "k", "v"},
      {"empty name", "=v\n", "", "<absent>"},
      {"byte order mark", "\xEF\xBB\xBFk=v\n", "k", "v"},
      {"absent name", "a=1\n", "b", "<absent>"},
      {"empty file", "", "a", "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(ini_, c.file);
    init();
    EXPECT_EQ(setting(c.name), c.expected);
    // The file is read only when the count rises from zero, so each case has to end its init
    // before the next file is written.
    QxTermProcess();
  }
}

TEST_F(Settings, MissingFileIsEmptyAndFirstSetCreatesIt) {
  init();
  EXPECT_EQ(setting("a"), "<absent>");
  // Starts at 99 so that the zero below shows the length is also written when the setting is
  // missing.
  uint32_t full = 99;
  EXPECT_EQ(masked(QxGetEnvStringEx("a", nullptr, 0, &full)), QXERR_SETTING_NOT_FOUND);
  EXPECT_EQ(full, 0u);
  EXPECT_EQ(QxSetEnvStringEx("a", "b"), QX_NOERROR);
  EXPECT_EQ(read_text(ini_), std::string("[Quillex]") + kEol + "a=b" + kEol);
}

TEST_F(Settings, ChangesPersistAcrossTermAndInit) {
  write_text(ini_, "; a comment\nAlpha=one\nalpha=duplicate\nbeta=two\n");
  init();
  QxSetEnvString("ALPHA", "uno");  // replaces Alpha whatever the case
  // Blanks around the name and the value are dropped, so this is stored as gamma=three.
  QxSetEnvString("  gamma ", "  three  ");
  // Starting again makes the checks below read what reached the file, not what was held in memory.
  reinit();
  EXPECT_EQ(setting("alpha"), "uno");
  EXPECT_EQ(setting("beta"), "two");
  EXPECT_EQ(setting("gamma"), "three");
  // Only the settings survive a rewrite, in their order, under the header.
  EXPECT_EQ(read_text(ini_), std::string("[Quillex]") + kEol + "Alpha=uno" + kEol + "beta=two" +
                                 kEol + "gamma=three" + kEol);

  QxSetEnvString("beta", nullptr);  // removes
  QxSetEnvString("empty", "");
  reinit();
  // A null value and an empty one differ: null takes the setting away, while "" leaves it present
  // with no text.
  EXPECT_EQ(setting("beta"), "<absent>");
  EXPECT_EQ(setting("empty"), "");
}

TEST_F(Settings, LongValuesAreCutToTheBuffer) {
  const std::string long_value = std::string(100000, 'x') + "END";
  write_text(ini_, "long=" + long_value + "\nafter=ok\n");
  init();
  EXPECT_EQ(setting("after"), "ok");

  char buf[20];
  // Only 16 of the 20 bytes are offered to the library; the last four are there to show a write
  // past the limit.
  std::memset(buf, '#', sizeof buf);
  EXPECT_NE(QxGetEnvString("long", buf, 16), 0);
  EXPECT_EQ(std::string(buf), std::string(15, 'x'));
  EXPECT_EQ(std::string(buf + 16, 4), "####");

  uint32_t full = 0;
  // The Ex form reports the cut that the plain form leaves unmentioned, and gives the full length
  // of 100003 for a caller that wants to size a buffer.
  EXPECT_EQ(masked(QxGetEnvStringEx("long", buf, 16, &full)), QXERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(full, long_value.size());

  buf[0] = '#';
  EXPECT_NE(QxGetEnvString("long", buf, 1), 0);
  EXPECT_EQ(buf[0], '\0');
  buf[0] = '#';
  // With size 0 the call still reports that the setting exists but writes nothing, whereas size 1
  // gets the terminator.
  EXPECT_NE(QxGetEnvString("long", buf, 0), 0);
  EXPECT_EQ(buf[0], '#');

  // A value beyond any uint16_t buffer goes through the file whole.
  const std::string huge(70000, 'y');
  EXPECT_EQ(QxSetEnvStringEx("huge", huge.c_str()), QX_NOERROR);
  reinit();
  EXPECT_EQ(QxGetEnvStringEx("huge", nullptr, 0, &full), QXERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(full, huge.size());
  // setting() offers 65535 bytes, so 65534 characters come back and the END is cut off. It also
  // shows that the long value survived the rewrite caused by setting huge.
  EXPECT_EQ(setting("long"), std::string(65534, 'x'));
}

TEST_F(Settings, InvalidNamesAndValuesChangeNothing) {
  const std::string original = "keep=1\n";
  write_text(ini_, original);
  init();
  // These would not read back as written: = would end the name early, a line break would split the
  // line, a leading ; would make it a comment and a leading [ a section header.
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{nullptr, "v"}, {"", "v"},    {"  ", "v"},        {"a=b", "v"},
               {"a\nb", "v"},  {";c", "v"}, {"[s]", "v"},       {"k", "line\nbreak"},
               {"k", "cr\r"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    EXPECT_EQ(masked(QxSetEnvStringEx(c.name, c.value)), QXERR_INVALID_ARG);
  }
  EXPECT_EQ(masked(QxGetEnvStringEx(nullptr, nullptr, 0, nullptr)), QXERR_INVALID_ARG);
  // The original has no [Quillex] header and a rewrite would add one, so equality shows that the
  // file was not written at all.
  EXPECT_EQ(read_text(ini_), original);
  EXPECT_EQ(setting("k"), "<absent>");
  EXPECT_EQ(setting("keep"), "1");
}

TEST_F(Settings, FailedWriteLeavesTheOldFileIntact) {
  const std::string original = "a=1\n";
  write_text(ini_, original);
  init();
  // A folder where the temporary file would go makes the write fail.
  const fs::path blocker = ini_.string() + "." + std::to_string(process_id()) + ".tmp";
  // The inner folder keeps the blocker from being empty, so it cannot be removed by a plain delete
  // to make way for the temporary file.
  fs::create_directories(blocker / "inside");
  EXPECT_EQ(masked(QxSetEnvStringEx("a", "2")), QXERR_SETTINGS_UNWRITABLE);
  EXPECT_EQ(read_text(ini_), original);
  EXPECT_EQ(setting("a"), "2");  // still in force for this process
  EXPECT_TRUE(fs::exists(blocker / "inside"));

  fs::remove_all(blocker);
  // A write stores all settings held in memory, so this one also saves a=2, which the failed write
  // left unsaved.
  EXPECT_EQ(QxSetEnvStringEx("b", "3"), QX_NOERROR);
  reinit();
  EXPECT_EQ(setting("a"), "2");
  EXPECT_EQ(setting("b"), "3");
}

TEST_F(Settings, FileInAMissingFolderReadsEmptyButCannotBeWritten) {
  const fs::path ini = dir_ / "no such folder" / "qxlib.ini";
  set_env("QXLIB_INI", ini.string().c_str());
  init();
  EXPECT_EQ(setting("a"), "<absent>");
  // Setting a value creates a missing file but not a missing folder.
  EXPECT_EQ(masked(QxSetEnvStringEx("a", "1")), QXERR_SETTINGS_UNWRITABLE);
  EXPECT_FALSE(fs::exists(ini));
}

TEST_F(Settings, DefaultFileIsInTheCurrentFolderAtInit) {
  unset_env("QXLIB_INI");
  write_text(ini_, "where=here\n");
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  QXSTATUS st = QxInitProcess(0, nullptr);
  // The old folder is restored before the status is asserted, because a failed ASSERT returns at
  // once and would leave the process inside the folder that TearDown deletes.
  fs::current_path(previous);
  ASSERT_EQ(st, QX_NOERROR);
  EXPECT_EQ(setting("where"), "here");
  EXPECT_EQ(QxSetEnvStringEx("added", "1"), QX_NOERROR);  // goes to the same file
  EXPECT_NE(read_text(ini_).find("added=1"), std::string::npos);
}

TEST_F(Settings, ConcurrentChangesAllLand) {
  init();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread changes only its own setting, but every change rewrites the whole file, so a
    // write based on an outdated list would lose another thread's value. After the restart each
    // setting must hold 24, the last of its 25 values.
    threads.emplace_back([t] {
      const std::string name = "thread" + std::to_string(t);
      for (int i = 0; i < 25; ++i) {
        QxSetEnvString(name.c_str(), std::to_string(i).c_str());
        char buf[8];
        QxGetEnvString(name.c_str(), buf, sizeof buf);
      }
    });
  }
  for (auto& th : threads) th.join();
  reinit();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(setting(("thread" + std::to_string(t)).c_str()), "24");
}

}  // namespace
