// The test program stands for a bridge: its module carries the bridge's string table and is
// attached as a bridge's library entry would attach it.
#include <gtest/gtest.h>

#include "bridges/common/runtime.h"

#if !defined(_WIN32)
#include "winapi_posix.h"
#endif

namespace {

HMODULE OwnModule() {
#if defined(_WIN32)
  return GetModuleHandleA(nullptr);
#else
  return Win32ModuleFromAddress(reinterpret_cast<const void*>(&OwnModule));
#endif
}

class BridgeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(BridgeProcessAttach(OwnModule())); }
  void TearDown() override { BridgeProcessDetach(); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new BridgeEnvironment);

}  // namespace
