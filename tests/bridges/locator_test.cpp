// The platform locator and the engine loader, against registries the tests write and the
// sqlcore and platform library built beside the test program.
#include "bridges/common/locator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridges/common/runtime.h"
#include "tests/bridges/registry_fixture.h"

namespace {

// The candidates in the order the locator must try them; the last is the fallback.
const RegistryValue kCandidates[] = {
    {"HLM", "SOFTWARE\\Varnholt\\Quillex\\6.0", "Path", ""},
    {"HLM", "SOFTWARE\\Varnholt\\Kestrona\\1", "Path", ""},
    {"HLM", "SOFTWARE\\Varnholt\\Kestrona\\6.0", "Path", ""},
    {"HLM", "SOFTWARE\\Varnholt\\Quillex\\5.0", "Path", ""},
    {"HLM", "SOFTWARE\\Varnholt\\Kestrona\\5.0", "Path", ""},
    {"HCU", "SOFTWARE\\Varnholt\\KROS", "ExecPath", ""},
    {"HCU", "SOFTWARE\\Varnholt\\KRO", "ExecPath", ""},
    {"HLM", "SOFTWARE\\Varnholt\\Quillex\\4.0", "Path", ""},
};
constexpr size_t kCandidateCount = sizeof kCandidates / sizeof kCandidates[0];

const char kPrefix[] = "[Varnholt][Kestrona Driver for JDBC] ";
const char kNoPlatform[] = "Cannot locate a supported version of Quillex/Kestrona on this system.";

class LocatorTest : public ::testing::Test {
 protected:
  // A folder holding the platform library's file.
  std::string PlatformFolder() {
    std::string dir = NewTempDirectory();
    TouchFile(dir + kPathSeparator + kPlatformLibraryFile);
    return dir;
  }

  RegistryFixture registry_;
};

TEST_F(LocatorTest, TriesTheCandidatesInOrderAndTheFallbackLast) {
  std::vector<std::string> dirs;
  for (size_t i = 0; i < kCandidateCount; ++i) dirs.push_back(PlatformFolder());
  // With candidates first..last all present, the first of them wins.
  for (size_t first = 0; first < kCandidateCount; ++first) {
    SCOPED_TRACE(kCandidates[first].subkey);
    std::vector<RegistryValue> values;
    // Written in reverse, so the file's order cannot stand in for the search order.
    for (size_t i = kCandidateCount; i-- > first;) {
      RegistryValue value = kCandidates[i];
      value.data = dirs[i];
      values.push_back(value);
    }
    registry_.Write(values);
    char found[256] = "unchanged";
    int kind = -7;
    EXPECT_EQ(LocatePlatform(found, sizeof found, &kind), 1);
    EXPECT_EQ(std::string(found), dirs[first]);
    EXPECT_EQ(kind, first + 1 < kCandidateCount ? 1 : 0);
  }
}

TEST_F(LocatorTest, SkipsCandidatesThatDoNotHoldThePlatform) {
  std::string empty = NewTempDirectory();  // no platform library in it
  std::string platform = PlatformFolder();
  registry_.Write({
      {"HLM", "SOFTWARE\\Varnholt\\Quillex\\6.0", "Path", empty},
      // The right key in the wrong hive, and the right key with the wrong value name.
      {"HCU", "SOFTWARE\\Varnholt\\Kestrona\\1", "Path", platform},
      {"HLM", "SOFTWARE\\Varnholt\\Kestrona\\6.0", "ExecPath", platform},
      {"HLM", "SOFTWARE\\Varnholt\\Quillex\\5.0", "Path", empty + kPathSeparator + "missing"},
      {"HCU", "SOFTWARE\\Varnholt\\KRO", "ExecPath", platform},
  });
  char found[256];
  int kind = 0;
  EXPECT_EQ(LocatePlatform(found, sizeof found, &kind), 1);
  EXPECT_EQ(std::string(found), platform);
  EXPECT_EQ(kind, 1);
}

TEST_F(LocatorTest, NothingFoundAndTooLong) {
  char found[256] = "unchanged";
  int kind = 1;
  EXPECT_EQ(LocatePlatform(found, sizeof found, &kind), 0);
  EXPECT_STREQ(found, "");
  EXPECT_EQ(kind, 0);

  // A directory that exists but whose text does not fit the output.
  std::string platform = PlatformFolder();
  registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Kestrona\\5.0", "Path", platform}});
  EXPECT_EQ(LocatePlatform(found, platform.size(), &kind), -1);
  EXPECT_EQ(kind, 1);
  EXPECT_EQ(LocatePlatform(found, platform.size() + 1, &kind), 1);
}

TEST_F(LocatorTest, NoPlatformLeavesTheMessageForTheReservedHandle) {
  HMODULE engine = LoadEngine(BridgeModule());
  EXPECT_EQ(engine, nullptr);
  ASSERT_EQ(LoaderMessageId(), LOADER_NO_PLATFORM);

  char state[6] = "xxxxx";
  int32_t native = 0;
  char message[512];
  int16_t length = 0;
  const std::string expected = std::string(kPrefix) + kNoPlatform;
  EXPECT_EQ(FormatLoaderError(LoaderMessageId(), state, &native, message, sizeof message, &length),
            static_cast<int16_t>(expected.size()));
  EXPECT_STREQ(state, "S1000");
  EXPECT_EQ(native, 23915);
  EXPECT_EQ(std::string(message), expected);
  EXPECT_EQ(length, static_cast<int16_t>(expected.size()));

  // Cut to the buffer, still terminated; a buffer of no size is not written at all.
  char cut[11];
  std::memset(cut, '#', sizeof cut);
  FormatLoaderError(LOADER_NO_PLATFORM, state, &native, cut, 10, &length);
  EXPECT_STREQ(cut, "[Varnholt");  // 9 characters and the terminator
  EXPECT_EQ(cut[10], '#');
  EXPECT_EQ(length, static_cast<int16_t>(expected.size()));
  char none[2] = {'#', '#'};
  FormatLoaderError(LOADER_NO_PLATFORM, state, &native, none, 0, &length);
  EXPECT_EQ(none[0], '#');
  SetLoaderMessageId(0);
}

TEST_F(LocatorTest, LoadsTheEngineBuiltHere) {
  // The platform library and sqlcore stand beside the test program; the registry names that
  // folder with a trailing separator, which the loader drops.
  std::string dir = ProgramDirectory();
  registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Quillex\\4.0", "Path", dir}});
  HMODULE engine = LoadEngine(BridgeModule());
  ASSERT_NE(engine, nullptr) << "message " << LoaderMessageId();
  EXPECT_EQ(LoaderMessageId(), 0);
  EXPECT_NE(GetProcAddress(engine, "SQLAllocEnv"), nullptr);
  EXPECT_NE(GetProcAddress(engine, "InitQuillexForProcess"), nullptr);
#if defined(_WIN32)
  char current[MAX_PATH];
  GetCurrentDirectoryA(sizeof current, current);
  EXPECT_NE(std::string(current) + "\\", dir) << "the current directory is restored";
#endif

  // The engine's start-up and shut-down run on the worker.
  SetEngineModule(engine);
  ASSERT_EQ(AcquireCallMutex(kNoTimeout), 0);
  ASSERT_TRUE(StartWorker());
  EXPECT_EQ(PostRequestAndWait(RQ_INIT_PROCESS, nullptr, 0), 0);
  EXPECT_EQ(PostRequestAndWait(RQ_TERM_PROCESS, nullptr, 0), 0);
  WaitForWorkerEnd();
  EXPECT_TRUE(WorkerRestartPending());
  ReleaseCallMutex();
  SetEngineModule(nullptr);
  EXPECT_EQ(UnloadEngine(&engine), 1);
  EXPECT_EQ(engine, nullptr);
}

TEST_F(LocatorTest, EngineMissingFromTheBridgesFolder) {
  registry_.Write({{"HLM", "SOFTWARE\\Varnholt\\Quillex\\6.0", "Path", ProgramDirectory()}});
  std::string path = ProgramDirectory() + "lonely" + kPathSeparator + BRIDGE_LONELY_FILE;
  HMODULE lonely = LoadLibraryA(path.c_str());
  ASSERT_NE(lonely, nullptr) << path;
  using LoadFunction = int (*)(char*, int);
  auto load = reinterpret_cast<LoadFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(lonely, "LonelyLoadEngine")));
  ASSERT_NE(load, nullptr);
  char message[512] = "";
  EXPECT_EQ(load(message, sizeof message), 23908);
#if defined(_WIN32)
  EXPECT_STREQ(message, "[Varnholt][Kestrona Driver for JDBC] Failed to load \"sqlcore.DLL\" Querrant driver's DLL");
#else
  EXPECT_STREQ(message, "[Varnholt][Kestrona Driver for JDBC] Failed to load \"libsqlcore.so\" Querrant driver's DLL");
#endif
  // Left loaded: the registries its own Win32 layer never frees would read as leaks once the
  // module is unmapped.
}

}  // namespace
