// The library's unload runs on whichever thread frees the library, after the engine's own
// thread has set its locale: it must leave the locale of the unloading thread, and of the
// process, as it found them. A program of its own, since it takes the engine down and up again.
#include <clocale>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/include/sqlcore.h"
#include "engine/services/process.h"
#include "winapi.h"

#if !defined(_WIN32)
#include <locale.h>
#endif

namespace {

TEST(LibraryUnload, LeavesTheUnloadingThreadsLocaleAlone) {
  std::thread engine([] {
    HENV env = nullptr;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
  });
  engine.join();

  // This thread's own choice, unlike the user's default locale.
#if defined(_WIN32)
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
#else
  locale_t mine = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  ASSERT_NE(mine, static_cast<locale_t>(0));
  uselocale(mine);
#endif

  SqlcoreProcessDetach();
#if defined(_WIN32)
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), "C");
#else
  EXPECT_EQ(uselocale(static_cast<locale_t>(0)), mine);
  uselocale(LC_GLOBAL_LOCALE);
  freelocale(mine);
#endif

  // The engine comes back as the library entry makes it, and works.
  SqlcoreProcessAttach(GetModuleHandleA(nullptr));
  HENV env = nullptr;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeEnv(env), SQL_SUCCESS);
}

}  // namespace
