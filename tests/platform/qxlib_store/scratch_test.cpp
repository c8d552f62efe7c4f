// Scratch databases: their writes do not wait for the disk, everyone else's do. On Linux the
// program counts the library's waits by standing in for fdatasync (the executable's definition
// comes first for the shared library; the build hides symbols, so it is made visible), so the
// evidence is a count, not a time.
#include "tests/platform/qxlib_store/store_fixture.h"

#include <atomic>

#if !defined(_WIN32)
#  include <sys/syscall.h>
#  include <unistd.h>

namespace {
std::atomic<int> g_syncs{0};
}

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  ++g_syncs;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}
#endif

namespace storetest {
namespace {

class ScratchTest : public StoreTest {
 protected:
  static int syncs() {
#if defined(_WIN32)
    return 0;
#else
    return g_syncs.load();
#endif
  }
  static bool counting() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
  }

  QXHANDLE create_scratch(const std::string& p) {
    EXPECT_EQ(QxDbCreate(p.c_str(), 0xFF01, 1), QX_NOERROR) << p;
    QXHANDLE db = 0;
    EXPECT_EQ(QxDbOpenExtended(p.c_str(), QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr, nullptr),
              QX_NOERROR);
    return db;
  }
};

TEST_F(ScratchTest, ScratchWritesSkipTheWaitAndReadBackAfterReopen) {
  QXHANDLE db = create_scratch(path("s.qxd"));
  int before = syncs();
  uint32_t a = add_document(db, "alpha");
  uint32_t b = add_document(db, "beta");
  uint32_t c = add_document(db, "gamma");
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, b, 0, &note), QX_NOERROR);
  ASSERT_EQ(QxItemSetText(note, "Subject", "beta 2", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
  ASSERT_EQ(QxNoteDelete(db, c, 0), QX_NOERROR);
  if (counting()) {
    EXPECT_EQ(syncs(), before);
  }
  EXPECT_EQ(subject(db, a), "alpha");
  ASSERT_EQ(QxDbClose(db), QX_NOERROR);

  // Loaded again from the file: every write reached it.
  ASSERT_EQ(QxDbOpen(path("s.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_EQ(subject(db, a), "alpha");
  EXPECT_EQ(subject(db, b), "beta 2");
  EXPECT_EQ(subject(db, c), "<no note>");
  QxDbClose(db);
}

TEST_F(ScratchTest, OrdinaryDatabasesWaitForEveryWrite) {
  if (!counting()) GTEST_SKIP() << "the disk waits are counted on Linux only";
  QXHANDLE db = create_open(path("d.qxd"));
  int before = syncs();
  add_document(db, "one");
  int after_one = syncs();
  EXPECT_GT(after_one, before);
  add_document(db, "two");
  EXPECT_GT(syncs(), after_one);
  QxDbClose(db);
}

TEST_F(ScratchTest, AnOrdinaryOpenEndsScratchAndMakesItDurable) {
  if (!counting()) GTEST_SKIP() << "the disk waits are counted on Linux only";
  QXHANDLE scratch = create_scratch(path("m.qxd"));
  add_document(scratch, "before");
  int before = syncs();
  QXHANDLE plain = 0;
  ASSERT_EQ(QxDbOpen(path("m.qxd").c_str(), &plain), QX_NOERROR);
  // What the scratch handle wrote is put on disk for the new handle.
  EXPECT_GT(syncs(), before);
  int opened = syncs();
  add_document(scratch, "after");
  EXPECT_GT(syncs(), opened);
  QxDbClose(plain);
  QxDbClose(scratch);
}

TEST_F(ScratchTest, TheScratchOptionDoesNotWeakenADatabaseOpenElsewhere) {
  if (!counting()) GTEST_SKIP() << "the disk waits are counted on Linux only";
  QXHANDLE plain = create_open(path("p.qxd"));
  QXHANDLE scratch = 0;
  ASSERT_EQ(QxDbOpenExtended(path("p.qxd").c_str(), QX_DBOPEN_SCRATCH, 0, 0, &scratch, nullptr,
                             nullptr),
            QX_NOERROR);
  int before = syncs();
  add_document(scratch, "kept");
  EXPECT_GT(syncs(), before);
  QxDbClose(scratch);
  QxDbClose(plain);
}

}  // namespace
}  // namespace storetest
