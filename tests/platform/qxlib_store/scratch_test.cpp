// Scratch databases: their writes do not wait for the disk, everyone else's do, and their
// records reach the file in large pieces. On Linux the program counts the library's waits and
// writes by standing in for fdatasync and pwrite (the executable's definition comes first for
// the shared library; the build hides symbols, so they are made visible), so the evidence is a
// count, not a time; the pwrite stand-in can also fail on demand, as a full disk does.
#include "tests/platform/qxlib_store/store_fixture.h"

#include <atomic>

#if !defined(_WIN32)
#  include <cerrno>
#  include <sys/syscall.h>
#  include <unistd.h>

namespace {
std::atomic<int> g_syncs{0};
std::atomic<int> g_writes{0};
std::atomic<bool> g_disk_full{false};
}  // namespace

extern "C" __attribute__((visibility("default"))) int fdatasync(int fd) {
  ++g_syncs;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" __attribute__((visibility("default"))) ssize_t pwrite(int fd, const void* data,
                                                                 size_t size, off_t at) {
  ++g_writes;
  if (g_disk_full) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(syscall(SYS_pwrite64, fd, data, size, at));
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
  static int writes() {
#if defined(_WIN32)
    return 0;
#else
    return g_writes.load();
#endif
  }
  static bool counting() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
  }
  static void disk_full(bool full) {
#if !defined(_WIN32)
    g_disk_full = full;
#else
    (void)full;
#endif
  }

  // A saved document with a text of size bytes; the status of the save.
  static QXSTATUS save_document(QXHANDLE db, const std::string& text, uint32_t* id = nullptr) {
    QXHANDLE note = 0;
    QXSTATUS s = QxNoteCreate(db, &note);
    if (!s) s = QxItemSetText(note, "Subject", text.c_str(), QX_TEXT_TO_TERMINATOR);
    if (!s) s = QxNoteUpdate(note, 0);
    if (!s && id) QxNoteGetInfo(note, QX_NOTE_INFO_ID, id);
    if (note) QxNoteClose(note);
    return s;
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

// Records wait in memory for a large piece: thousands of notes (several pieces of records,
// with updates and deletions among them) take a handful of writes, and the file holds every
// one of them after the last close.
TEST_F(ScratchTest, ManyNotesGoOutInFewWritesAndAreAllInTheFileAfterTheClose) {
  QXHANDLE db = create_scratch(path("many.qxd"));
  const int kNotes = 3000;
  auto text = [](int i) { return std::to_string(i) + ":" + std::string(1000, 'a' + i % 26); };
  std::vector<uint32_t> ids(kNotes);
  int before = writes();
  for (int i = 0; i < kNotes; ++i) ASSERT_EQ(save_document(db, text(i), &ids[i]), QX_NOERROR);
  for (int i = 0; i < kNotes; i += 7) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, ids[i], 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemSetText(note, "Subject", "changed", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  for (int i = 3; i < kNotes; i += 7) ASSERT_EQ(QxNoteDelete(db, ids[i], 0), QX_NOERROR);
  if (counting()) {
    // About 3.2 MB of records: four pieces of 1 MiB or less, not one write per record.
    EXPECT_LE(writes() - before, 8);
  }
  ASSERT_EQ(QxDbClose(db), QX_NOERROR);

  ASSERT_EQ(QxDbOpen(path("many.qxd").c_str(), &db), QX_NOERROR);
  for (int i = 0; i < kNotes; ++i) {
    std::string want = i % 7 == 0 ? "changed" : i % 7 == 3 ? "<no note>" : text(i);
    QXHANDLE note = 0;
    std::string got = "<no note>";
    if (QxNoteOpen(db, ids[i], 0, &note) == QX_NOERROR) {
      got = item_data(note, "Subject");
      QxNoteClose(note);
    }
    ASSERT_EQ(got, want) << "note " << i;
  }
  QxDbClose(db);
}

// A piece that does not reach the file fails the save that sent it, and sticks: every later
// save and the last close say so, while the notes in memory read as they were saved. The
// file keeps what was written before, whole.
TEST_F(ScratchTest, AFailedPieceIsReportedByEveryLaterWriteAndTheClose) {
  if (!counting()) GTEST_SKIP() << "writes fail on demand on Linux only";
  QXHANDLE db = create_scratch(path("full.qxd"));
  uint32_t first = 0;
  ASSERT_EQ(save_document(db, "first", &first), QX_NOERROR);
  disk_full(true);
  // The records wait in memory until a piece is full: the save that fills it fails.
  const std::string big(8000, 'b');
  QXSTATUS s = QX_NOERROR;
  int saved = 0;
  while (saved < 1000 && (s = save_document(db, big)) == QX_NOERROR) ++saved;
  disk_full(false);
  EXPECT_EQ(masked(s), QXERR_DB_WRITE_FAILED);
  EXPECT_GT(saved, 100);  // the earlier ones waited in memory

  EXPECT_EQ(masked(save_document(db, "later")), QXERR_DB_WRITE_FAILED);
  EXPECT_EQ(masked(QxNoteDelete(db, first, 0)), QXERR_DB_WRITE_FAILED);
  EXPECT_EQ(subject(db, first), "first");
  EXPECT_EQ(masked(QxDbClose(db)), QXERR_DB_WRITE_FAILED);

  // Nothing of the failed piece is in the file, which still opens.
  ASSERT_EQ(QxDbOpen(path("full.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_EQ(subject(db, first), "<no note>");
  QxDbClose(db);
}

TEST_F(ScratchTest, AFailedWriteAtTheLastCloseIsReported) {
  if (!counting()) GTEST_SKIP() << "writes fail on demand on Linux only";
  QXHANDLE db = create_scratch(path("close.qxd"));
  QXHANDLE other = 0;
  ASSERT_EQ(QxDbOpenExtended(path("close.qxd").c_str(), QX_DBOPEN_SCRATCH, 0, 0, &other,
                             nullptr, nullptr),
            QX_NOERROR);
  uint32_t id = 0;
  ASSERT_EQ(save_document(db, "waiting", &id), QX_NOERROR);
  disk_full(true);
  EXPECT_EQ(QxDbClose(other), QX_NOERROR);  // another handle still has the database
  EXPECT_EQ(masked(QxDbClose(db)), QXERR_DB_WRITE_FAILED);
  disk_full(false);
  ASSERT_EQ(QxDbOpen(path("close.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_EQ(subject(db, id), "<no note>");
  QxDbClose(db);
}

// The size limit counts the records that wait in memory as if they were in the file: the
// file never passes it, and a deletion still finds room in the reserve.
TEST_F(ScratchTest, TheSizeLimitCountsWhatWaitsInMemory) {
  // 64 KiB, of which the last 1/64 is kept for deletions.
  write_settings("QxDbFileMax=65536\n");
  const std::size_t room = 65536 - 1024;
  const std::size_t record = 16 + 48 + 12 + 7 + 1000;  // a note of one 1000-byte "Subject"
  QxDbClose(create_scratch(path("lim.qxd")));
  const std::size_t empty = fs::file_size(path("lim.qxd"));
  QXHANDLE db = 0;
  ASSERT_EQ(QxDbOpenExtended(path("lim.qxd").c_str(), QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr,
                             nullptr),
            QX_NOERROR);
  std::vector<uint32_t> ids;
  QXSTATUS s = QX_NOERROR;
  for (int i = 0; i < 100 && s == QX_NOERROR; ++i) {
    uint32_t id = 0;
    if ((s = save_document(db, std::string(1000, 'a' + i % 26), &id)) == QX_NOERROR)
      ids.push_back(id);
  }
  EXPECT_EQ(masked(s), QXERR_DB_FULL);
  EXPECT_EQ(ids.size(), (room - empty) / record);
  EXPECT_EQ(QxNoteDelete(db, ids.front(), 0), QX_NOERROR);
  ASSERT_EQ(QxDbClose(db), QX_NOERROR);
  EXPECT_LE(fs::file_size(path("lim.qxd")), 65536u);

  ASSERT_EQ(QxDbOpen(path("lim.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_EQ(subject(db, ids.front()), "<no note>");
  for (std::size_t i = 1; i < ids.size(); ++i) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, ids[i], 0, &note), QX_NOERROR) << i;
    EXPECT_EQ(item_data(note, "Subject"), std::string(1000, 'a' + i % 26)) << i;
    QxNoteClose(note);
  }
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
  EXPECT_NE(read_file(path("m.qxd")).find("before"), std::string::npos);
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
