// The document store through the C interface: databases, notes, items, design lookup,
// servers and access, text lists, ID tables, on-disk structures, and bad input.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <set>
#include <thread>

#include "tests/platform/qxlib_store/store_fixture.h"
#include "tools/qxdb/fixture.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#endif

namespace storetest {
namespace {

constexpr std::size_t kHeaderBytes = 64;  // a database file's header, from its format

// ---- Databases ---------------------------------------------------------------------

using Databases = StoreTest;

// Writes go in through one handle and are read through the other while both are open, so a pass
// cannot come from data reloaded from disk. The second half closes both handles and opens the file
// afresh, so what it reads can only have come from the file.
TEST_F(Databases, HandlesToOneFileShareOneDatabase) {
  QXHANDLE a = create_open(path("a.qxd"));
  QXHANDLE b = 0;
  // The same file by a relative name (in the data folder) and by its full path.
  ASSERT_EQ(QxDbOpen("a.qxd", &b), QX_NOERROR);
  // Two opens of one file must give two handles, since the closes below are checked one handle at
  // a time.
  ASSERT_NE(a, b);
  uint32_t id = add_document(a, "from a");
  EXPECT_EQ(subject(b, id), "from a");
  ASSERT_EQ(QxDbSetTitle(b, "Shared"), QX_NOERROR);
  char title[64];
  ASSERT_EQ(QxDbGetTitle(a, title, sizeof title), QX_NOERROR);
  EXPECT_STREQ(title, "Shared");
  EXPECT_EQ(QxDbClose(a), QX_NOERROR);
  EXPECT_EQ(subject(b, id), "from a");  // the other handle still works
  // A second close of a must be refused, not counted against b's hold on the shared database; b
  // still closes normally on the next line.
  EXPECT_EQ(masked(QxDbClose(a)), QXERR_INVALID_HANDLE);
  EXPECT_EQ(QxDbClose(b), QX_NOERROR);

  // Everything came back from the file.
  QXHANDLE c = 0;
  ASSERT_EQ(QxDbOpen(path("a.qxd").c_str(), &c), QX_NOERROR);
  EXPECT_EQ(subject(c, id), "from a");
  uint16_t cls = 0, kind = 0, ods = 0, reserved = 1;
  EXPECT_EQ(QxDbGetClass(c, &cls), QX_NOERROR);
  EXPECT_EQ(cls, 0xFF01);
  EXPECT_EQ(QxDbGetKind(c, &kind), QX_NOERROR);
  EXPECT_EQ(kind, QX_DBKIND_DATABASE);
  EXPECT_EQ(QxDbGetOdsVersion(c, &ods, &reserved), QX_NOERROR);
  EXPECT_EQ(ods, QX_ODS_VERSION_DEFAULT);
  // The close and reopen that follow show that the new version number is stored in the file and
  // does not just live in the open database.
  ASSERT_EQ(QxDbSetOdsVersion(c, 0x11), QX_NOERROR);
  QxDbClose(c);
  ASSERT_EQ(QxDbOpen(path("a.qxd").c_str(), &c), QX_NOERROR);
  EXPECT_EQ(QxDbGetOdsVersion(c, &ods, &reserved), QX_NOERROR);
  EXPECT_EQ(ods, 0x11);
  // QxDbGetPath is given no buffer size, so the caller must provide the library's maximum path
  // length.
  char buf[QX_MAXPATH];
  EXPECT_EQ(QxDbGetPath(c, buf), QX_NOERROR);
  EXPECT_STREQ(buf, "a.qxd");  // relative to the data folder
  QxDbClose(c);
}

// A zero-byte file may be turned into a database, but a file with content may not, whether it is a
// database or something else. Deletion checks in the other direction: the target must be a
// database that no handle holds. The content of notes.txt is compared afterwards to show that both
// refusals left it untouched.
TEST_F(Databases, CreateReplacesOnlyAnEmptyFileAndDeleteOnlyDatabases) {
  write_file(path("reserved.tmp"), "");  // as a temporary-name service leaves it
  QXHANDLE db = create_open(path("reserved.tmp"));
  EXPECT_EQ(masked(QxDbCreate(path("reserved.tmp").c_str(), 0xFF01, 1)), QXERR_DB_EXISTS);
  // The handle from create_open still holds the database, so the delete is refused; the same call
  // succeeds two lines later, after the close.
  EXPECT_EQ(masked(QxDbDelete(path("reserved.tmp").c_str())), QXERR_DB_IN_USE);
  QxDbClose(db);
  EXPECT_EQ(QxDbDelete(path("reserved.tmp").c_str()), QX_NOERROR);
  EXPECT_FALSE(fs::exists(path("reserved.tmp")));

  write_file(path("notes.txt"), "someone's notes");
  EXPECT_EQ(masked(QxDbCreate(path("notes.txt").c_str(), 0xFF01, 1)), QXERR_DB_EXISTS);
  EXPECT_EQ(masked(QxDbDelete(path("notes.txt").c_str())), QXERR_NOT_A_DATABASE);
  EXPECT_EQ(read_file(path("notes.txt")), "someone's notes");
  EXPECT_EQ(masked(QxDbDelete(path("missing.qxd").c_str())), QXERR_DB_NOT_FOUND);
  // The parent folders do not exist. Creation must report a bad path and does not make them.
  EXPECT_EQ(masked(QxDbCreate((dir_ / "no" / "such" / "x.qxd").string().c_str(), 1, 1)),
            QXERR_PATH_INVALID);
}

// Several variants are derived from one good database file, and each must give its own status,
// leave the handle at 0 and leave the file's bytes alone. The second half tries bad paths, a
// directory in place of a file, and handles of the wrong kind.
TEST_F(Databases, BadFilesAndHandlesGiveClearStatuses) {
  std::string good;
  {
    QXHANDLE db = create_open(path("good.qxd"));
    add_document(db, "x");
    QxDbClose(db);
    good = read_file(path("good.qxd"));
  }
  std::string bad_header = good;
  // Byte 20 lies in the first 60 bytes, which the checksum in the header's last four bytes covers.
  // XOR with a nonzero value is certain to change it, while the start of the file still marks it
  // as a database, so the answer is corrupt and not "not a database".
  bad_header[20] ^= 0x5A;  // inside the file identity, under the header checksum
  std::string newer = good;
  // The checksum is not recomputed after this change, yet the expected status is the version one.
  // The open must therefore look at the version before it verifies the checksum, or a file of a
  // newer format would be reported as damaged.
  newer[8] = 9;  // format version
  // The 40-byte case is shorter than the 64-byte header, so it counts as no database at all, not
  // as a damaged one. The same status covers the empty file and the 300 bytes of garbage.
  struct Case {
    const char* name;
    std::string content;
    QXSTATUS status;
  } cases[] = {
      {"empty", "", QXERR_NOT_A_DATABASE},
      {"garbage", std::string(300, '\x7F'), QXERR_NOT_A_DATABASE},
      {"header cut short", good.substr(0, 40), QXERR_NOT_A_DATABASE},
      {"header checksum", bad_header, QXERR_DB_CORRUPT},
      {"newer format", newer, QXERR_DB_VERSION},
  };
  for (const Case& c : cases) {
    write_file(path("bad.qxd"), c.content);
    QXHANDLE db = 0;
    QXSTATUS s = QxDbOpen(path("bad.qxd").c_str(), &db);
    EXPECT_EQ(masked(s), c.status) << c.name;
    EXPECT_EQ(db, 0u) << c.name;
    // Even a failed open must not repair, truncate or rewrite what it found, so the bytes are
    // compared after each attempt.
    EXPECT_EQ(read_file(path("bad.qxd")), c.content) << c.name << ": the file must be left alone";
    char text[256];
    EXPECT_GT(QxGetStatusText(s, text, sizeof text), 0) << c.name;
    EXPECT_NE(text[0], ' ');
  }

  QXHANDLE db = 0;
  EXPECT_EQ(masked(QxDbOpen(path("missing.qxd").c_str(), &db)), QXERR_DB_NOT_FOUND);
  EXPECT_EQ(masked(QxDbOpen(nullptr, &db)), QXERR_INVALID_ARG);
  EXPECT_EQ(masked(QxDbOpen(std::string(300, 'a').c_str(), &db)), QXERR_PATH_INVALID);

  // A directory opens as a directory, never as a database.
  fs::create_directories(dir_ / "data" / "folder.qxd");
  ASSERT_EQ(QxDbOpen(path("folder.qxd").c_str(), &db), QX_NOERROR);
  uint16_t kind = 0;
  EXPECT_EQ(QxDbGetKind(db, &kind), QX_NOERROR);
  EXPECT_EQ(kind, QX_DBKIND_DIRECTORY);
  QXHANDLE note = 0;
  EXPECT_EQ(masked(QxNoteCreate(db, &note)), QXERR_DB_IS_DIRECTORY);
  EXPECT_EQ(masked(QxDbCreate(path("folder.qxd").c_str(), 1, 1)), QXERR_DB_IS_DIRECTORY);
  EXPECT_EQ(masked(QxDbDelete(path("folder.qxd").c_str())), QXERR_DB_IS_DIRECTORY);

  // Handles of the wrong kind, freed or made up.
  QXHANDLE block = 0;
  ASSERT_EQ(QxMemAlloc(16, 0, &block), QX_NOERROR);
  // Of these four handles only db belongs to the database calls, and it stands for a directory, so
  // QxNoteOpen answers with the directory status for it and with an invalid handle for the rest.
  // The note calls below want a note handle and refuse all four alike.
  for (QXHANDLE h : {QXHANDLE{0}, QXHANDLE{12345}, block, db}) {
    EXPECT_EQ(masked(QxNoteOpen(h, 4, 0, &note)),
              h == db ? QXERR_DB_IS_DIRECTORY : QXERR_INVALID_HANDLE);
    EXPECT_EQ(masked(QxNoteUpdate(h, 0)), QXERR_INVALID_HANDLE);
    EXPECT_EQ(masked(QxNoteClose(h)), QXERR_INVALID_HANDLE);
    // QxItemGetText returns a length, not a status, so a bad handle shows as 0. A null buffer of
    // size 0 is accepted here.
    EXPECT_EQ(QxItemGetText(h, "x", nullptr, 0), 0);
  }
  QxMemFree(block);
  QxDbClose(db);
}

// The tail of a write that a crash interrupted is ignored: opening (read-only above all)
// leaves the file as it is, for whatever a repair tool can save, and the next write cuts
// the tail off. Damage before good records is reported and left alone.
TEST_F(Databases, TornTailIsIgnoredUntilTheNextWriteAndInnerDamageRefused) {
  uint32_t first, second;
  std::size_t before_second;
  {
    QXHANDLE db = create_open(path("t.qxd"));
    first = add_document(db, "one");
    QxDbClose(db);
    // The size is taken after the close and before the second note is written, so it marks the
    // exact offset where the second note's record starts. The cuts and the damaged byte below are
    // counted from it.
    before_second = fs::file_size(path("t.qxd"));
    db = 0;
    ASSERT_EQ(QxDbOpen(path("t.qxd").c_str(), &db), QX_NOERROR);
    second = add_document(db, "two");
    QxDbClose(db);
  }
  std::string whole = read_file(path("t.qxd"));
  // A note record of one item "Subject": 16 framing + 48 fixed + 12 + 7 + the text.
  ASSERT_EQ(whole.size(), before_second + 83 + 3);
  // Three ways to tear the last record. One byte leaves part of the magic; 13 bytes leave the
  // 12-byte record head and one byte of payload; the last cut lacks a single byte of the closing
  // checksum.
  for (std::size_t cut : {before_second + 1, before_second + 13, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string torn = whole.substr(0, cut);
    write_file(path("t.qxd"), torn);
    // An open that may write must leave the torn bytes in place just as a read-only one does;
    // cutting them off waits for a real write.
    for (uint16_t options : {uint16_t{QX_DBOPEN_READ_ONLY}, uint16_t{0}}) {
      QXHANDLE db = 0;
      ASSERT_EQ(QxDbOpenExtended(path("t.qxd").c_str(), options, 0, 0, &db, nullptr, nullptr),
                QX_NOERROR);
      EXPECT_EQ(subject(db, first), "one");
      EXPECT_EQ(subject(db, second), "<no note>");
      QxDbClose(db);
      EXPECT_TRUE(read_file(path("t.qxd")) == torn) << "an open changed the file";
    }
    // Writing cuts the tail and goes on where the good part ends.
    QXHANDLE db = 0;
    ASSERT_EQ(QxDbOpen(path("t.qxd").c_str(), &db), QX_NOERROR);
    uint32_t third = add_document(db, "three");
    QxDbClose(db);
    // The new record of 83 + 5 bytes ("three") starts exactly at before_second. Had the torn tail
    // been kept, the file would be longer and the new record would follow bytes that cannot be
    // read.
    EXPECT_EQ(fs::file_size(path("t.qxd")), before_second + 83 + 5);
    ASSERT_EQ(QxDbOpen(path("t.qxd").c_str(), &db), QX_NOERROR);
    EXPECT_EQ(subject(db, first), "one");
    EXPECT_EQ(subject(db, third), "three");
    QxDbClose(db);
  }
  // A flipped byte in the first record, with a good record after it.
  std::string damaged = whole;
  // The first note's record ends at before_second with four checksum bytes, and the text "one"
  // lies just before them, so this flips a bit of the "n". The record's length stays right and
  // only its checksum fails. Because the second record follows intact, this cannot pass for a torn
  // tail.
  damaged[before_second - 6] ^= 1;
  write_file(path("t.qxd"), damaged);
  QXHANDLE db = 0;
  EXPECT_EQ(masked(QxDbOpen(path("t.qxd").c_str(), &db)), QXERR_DB_CORRUPT);
  EXPECT_EQ(read_file(path("t.qxd")), damaged);
}

// The CRC-32 of zip files, one bit at a time as the polynomial defines it: the reference the
// file's checksums must agree with, so that files written by earlier builds still open.
uint32_t bitwise_crc32(const std::string& bytes) {
  // The register starts with all bits set and is complemented at the end, so empty input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // Subtracting the low bit from 0 gives a mask of all ones when the bit is set and of zeros
    // when it is not, so the polynomial is mixed in only when a 1 is shifted out.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Reads four bytes, lowest first: 51 58 52 43 give 0x43525851. The cast to unsigned char keeps
// bytes of 0x80 and above from being sign-extended into the higher bits. There is no bounds check,
// so the caller must make sure that at + 4 does not pass the end of the string.
uint32_t le32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Checks the library's checksums against the independent bitwise version by walking the raw file:
// first the header, then record after record by their stored lengths.
TEST_F(Databases, HeaderAndRecordsCarryTheZipChecksum) {
  ASSERT_EQ(bitwise_crc32("123456789"), 0xCBF43926u);  // the published check value
  QXHANDLE db = create_open(path("c.qxd"));
  // Subjects of every length from 0 to 17, so that the records end at every offset of an
  // eight-byte step.
  for (std::size_t n = 0; n < 18; ++n) add_document(db, std::string(n, static_cast<char>('a' + n)));
  QxDbClose(db);
  const std::string file = read_file(path("c.qxd"));
  ASSERT_GE(file.size(), kHeaderBytes);
  // The header's checksum sits in bytes 60 to 63 and covers the 60 bytes before it, not itself.
  EXPECT_EQ(le32(file, kHeaderBytes - 4), bitwise_crc32(file.substr(0, kHeaderBytes - 4)));
  // Records: magic, payload length, type, reserved word, payload, checksum of all before it.
  std::size_t at = kHeaderBytes, records = 0;
  // 16 bytes is the framing of a record with no payload, so the magic and length can be read
  // without passing the end. The check after the loop that at equals the file size shows that no
  // stray bytes remain.
  while (at + 16 <= file.size()) {
    SCOPED_TRACE(at);
    ASSERT_EQ(le32(file, at), 0x43525851u);
    // The checksum covers the 12-byte head and the payload. A note with an empty subject has 48 +
    // 12 + 7 = 67 bytes of payload, so body is 79 and the whole record 83.
    const std::size_t body = 12 + le32(file, at + 4);
    // The stored length must be checked against the file before it is used, since the checksum is
    // read at at + body.
    ASSERT_LE(at + body + 4, file.size());
    EXPECT_EQ(le32(file, at + body), bitwise_crc32(file.substr(at, body)));
    at += body + 4;
    ++records;
  }
  EXPECT_EQ(at, file.size());
  // The 18 notes are a lower bound, because the database writes a record of its own properties as
  // well.
  EXPECT_GE(records, 18u);
}

// Appends the low bytes of v, lowest first, and drops the rest: the value 7 in 2 bytes becomes 07
// 00. The count must not exceed 4, since shifting a 32-bit value by 32 or more is undefined.
void put_le(std::string* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// A note record as the file format lays it out: a document of one text item "Subject".
std::string note_record(uint32_t id, const std::string& subject) {
  // The payload is built first because the record head needs its length. Its fixed part comes to
  // 48 bytes, the item's head to 12 and the name to 7, which with 16 bytes of framing gives the 83
  // bytes plus text used elsewhere in these tests.
  std::string p;
  put_le(&p, id, 4);
  put_le(&p, 1, 2);  // class: document
  put_le(&p, 0, 2);
  // The last word depends on the id, so notes made with different ids get different UNIDs, which
  // must be unique in a database.
  for (uint32_t w : {0x0A0B0C0Du, 0x01020304u, 2460000u, id + 1}) put_le(&p, w, 4);  // UNID
  put_le(&p, 1, 4);  // sequence
  for (int t = 0; t < 2; ++t) {  // modified, accessed
    put_le(&p, 2460000, 4);
    // The remainder keeps the tick count between 1 and 8000000 even for an id as large as
    // 0x3FFFFFF0.
    put_le(&p, id % 8000000 + 1, 4);
  }
  put_le(&p, 1, 4);
  // This is the length of the name "Subject", which is appended further down; the two must be
  // changed together.
  put_le(&p, 7, 2);
  put_le(&p, 0, 2);
  put_le(&p, 0x0500, 2);  // text
  put_le(&p, 0, 2);
  put_le(&p, static_cast<uint32_t>(subject.size()), 4);
  p += "Subject" + subject;
  std::string r;
  put_le(&r, 0x43525851u, 4);
  put_le(&r, static_cast<uint32_t>(p.size()), 4);
  put_le(&r, 1, 2);
  put_le(&r, 0, 2);
  r += p;
  // The checksum is computed over the head and payload before its own four bytes are appended,
  // which is the range the reader verifies.
  put_le(&r, bitwise_crc32(r), 4);
  return r;
}

// Ids this library never hands out (off its steps of 4, or far beyond the other notes) are
// found like any other, before and after new notes join them, and after they are deleted.
TEST_F(Databases, NotesOfAnyIdAreFound) {
  // The ids of a case must be listed in ascending order and lie above 4, because the test takes
  // ids.back() as the highest id in the file.
  struct Case {
    std::vector<uint32_t> ids;  // in the file, besides note 4
    int added;                  // new notes saved afterwards
  };
  const Case cases[] = {
      {{6, 9, 0x3FFFFFF0u}, 3},
      // Beyond the ids that a file of two notes indexes directly; the new notes follow it,
      // so the index grows past it while it is there.
      {{12000}, 3000},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = path("ids" + std::to_string(++n) + ".qxd");
    SCOPED_TRACE(file);
    // The library writes the header and properties; the hand-made note records are then appended
    // to the closed file, because the library itself would not hand out these ids.
    QxDbClose(create_open(file));
    std::string bytes = read_file(file);
    std::vector<uint32_t> ids = {4};
    ids.insert(ids.end(), c.ids.begin(), c.ids.end());
    for (uint32_t id : ids) bytes += note_record(id, "n" + std::to_string(id));
    write_file(file, bytes);

    QXHANDLE db = 0;  // scratch: thousands of saves need no disk wait each
    ASSERT_EQ(QxDbOpenExtended(file.c_str(), QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr, nullptr),
              QX_NOERROR);
    for (uint32_t id : ids) EXPECT_EQ(subject(db, id), "n" + std::to_string(id)) << id;
    std::vector<uint32_t> added;
    for (int i = 0; i < c.added; ++i) added.push_back(add_document(db, "a" + std::to_string(i)));
    // Numbering goes on from the highest id in the file in steps of 4: after 12000 the first new
    // note must be 12004, and after 0x3FFFFFF0 it must be 0x3FFFFFF4.
    EXPECT_EQ(added.front(), ids.back() + 4);
    for (uint32_t id : ids) EXPECT_EQ(subject(db, id), "n" + std::to_string(id)) << id;
    // These ids fall in gaps between the notes. For the second case they are 8, 10 and 11996; the
    // new notes lie above 12000, so the gaps stay empty.
    for (uint32_t id : {8u, 10u, ids.back() - 4}) EXPECT_EQ(subject(db, id), "<no note>") << id;
    // Starts at 1 so that note 4 survives and can be checked among the deleted ones.
    for (std::size_t i = 1; i < ids.size(); ++i)
      ASSERT_EQ(QxNoteDelete(db, ids[i], 0), QX_NOERROR) << ids[i];
    // The first pass reads the index as it was built up by saves and deletions, the second as it
    // is rebuilt from the file. The pass ends by closing and reopening, so a handle is still open
    // after the loop and is closed there.
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(pass ? "reopened" : "as written");
      QXHANDLE note = 0;
      for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_EQ(masked(QxNoteOpen(db, ids[i], 0, &note)), QXERR_NOTE_DELETED) << ids[i];
      EXPECT_EQ(subject(db, 4), "n4");
      for (int i = 0; i < c.added; ++i)
        ASSERT_EQ(subject(db, added[i]), "a" + std::to_string(i)) << added[i];
      QxDbClose(db);
      ASSERT_EQ(QxDbOpen(file.c_str(), &db), QX_NOERROR);
    }
    QxDbClose(db);
  }
}

// A file beyond the size limit does not open, with its own status, and is left alone; a
// delete reads no more than the header, so it still removes it (and a damaged database).
TEST_F(Databases, OversizedFileDoesNotOpenYetDeletes) {
  QXHANDLE db = create_open(path("big.qxd"));
  add_document(db, "x");
  QxDbClose(db);
  // The limit depends on the width of a pointer: 2 GiB in a 64-bit build and 256 MiB in a 32-bit
  // one.
  const uint64_t limit = sizeof(void*) >= 8 ? uint64_t{2} << 30 : uint64_t{256} << 20;
  // The copy is made before the file is enlarged, so the damaged database stays at its normal size
  // and fails for its content, not for its size.
  fs::copy_file(path("big.qxd"), path("damaged.qxd"));
  fs::resize_file(path("big.qxd"), limit + 1);  // sparse: costs no disk
  QXSTATUS s = QxDbOpen(path("big.qxd").c_str(), &db);
  EXPECT_EQ(masked(s), QXERR_DB_TOO_LARGE);
  EXPECT_NE(status_text(s), status_text(QXERR_DB_CORRUPT));
  EXPECT_EQ(fs::file_size(path("big.qxd")), limit + 1);
  EXPECT_EQ(QxDbDelete(path("big.qxd").c_str()), QX_NOERROR);
  EXPECT_FALSE(fs::exists(path("big.qxd")));

  std::string damaged = read_file(path("damaged.qxd"));
  // The properties record covers offsets 64 to 95 and its payload starts at 76, so offset 84 is
  // inside the payload. The length stays intact and the checksum fails.
  damaged[kHeaderBytes + 20] ^= 1;  // in the properties record, the note after it intact
  write_file(path("damaged.qxd"), damaged);
  EXPECT_EQ(masked(QxDbOpen(path("damaged.qxd").c_str(), &db)), QXERR_DB_CORRUPT);
  EXPECT_EQ(QxDbDelete(path("damaged.qxd").c_str()), QX_NOERROR);
  EXPECT_FALSE(fs::exists(path("damaged.qxd")));
}

// ---- Size limit and compaction ---------------------------------------------------------

// Sizes from the file format: a database starts with its 64-byte header and a 32-byte
// properties record (no title, no access entries); a document with one item "Subject" is
// a record of 83 bytes and its text; a deletion stub is 48.
constexpr std::size_t kEmptyDatabase = kHeaderBytes + 32;
// The 83 bytes are a 12-byte record head, 48 bytes of fixed note data, a 12-byte item head, the 7
// letters of the name and a 4-byte checksum. A three-letter subject thus takes 86 bytes.
constexpr std::size_t note_bytes(std::size_t subject_length) { return 83 + subject_length; }
constexpr std::size_t kStubBytes = 48;

// The whole Subject of a note (subject() gives at most 255 bytes).
std::string long_subject(QXHANDLE db, uint32_t id) {
  QXHANDLE note = 0;
  if (QxNoteOpen(db, id, 0, &note) != QX_NOERROR) return "<no note>";
  std::string s = item_data(note, "Subject");
  QxNoteClose(note);
  return s;
}

using SizeLimit = StoreTest;

// Fills a database to within a few thousand bytes of its limit, then tries a new note and a grown
// note that are each one byte too large, one that fits exactly, a deletion that uses the reserve,
// and a save that needs compaction first. Sizes are checked to the byte, so a change to the record
// layout will show here.
TEST_F(SizeLimit, WritePastTheLimitIsRefusedAndChangesNothing) {
  // 64 KiB, of which the last 1/64 (1024 bytes) is kept for deletions.
  write_settings("QxDbFileMax=65536\n");
  const std::size_t room = 65536 - 1024;
  QXHANDLE db = create_open(path("limit.qxd"));
  uint32_t a = add_document(db, std::string(30000, 'a'));
  uint32_t b = add_document(db, std::string(30000, 'b'));
  QxDbClose(db);
  // 96 + 2 * 30083 = 60262 bytes, which leaves 64512 - 60262 = 4250 for further notes.
  const std::size_t used = kEmptyDatabase + 2 * note_bytes(30000);
  std::string bytes_before = read_file(path("limit.qxd"));
  ASSERT_EQ(bytes_before.size(), used);

  // One byte too many for a new note, and for a longer image of a stored one.
  ASSERT_EQ(QxDbOpen(path("limit.qxd").c_str(), &db), QX_NOERROR);
  QXTIME data_before{}, design_before{};
  QxDbGetModifiedTimes(db, &data_before, &design_before);
  // The text is 4168 bytes long and its record 4251, one more than the 4250 that are left.
  const std::string one_too_many(room - used - note_bytes(0) + 1, 'c');
  QXHANDLE fresh = 0, grown = 0;
  ASSERT_EQ(QxNoteCreate(db, &fresh), QX_NOERROR);
  QxItemSetText(fresh, "Subject", one_too_many.c_str(),
                static_cast<uint16_t>(one_too_many.size()));
  QXSTATUS s = QxNoteUpdate(fresh, 0);
  EXPECT_EQ(masked(s), QXERR_DB_FULL);
  EXPECT_STRNE(status_text(s).c_str(), "");
  // Starts at 1 so that the 0 expected below has to come from the call and cannot be left over
  // from the initial value.
  uint32_t id = 1;
  QxNoteGetInfo(fresh, QX_NOTE_INFO_ID, &id);
  EXPECT_EQ(id, 0u) << "a refused note got an id";
  ASSERT_EQ(QxNoteOpen(db, a, 0, &grown), QX_NOERROR);
  // The text is 34251 bytes and its record 34334. Even if the note's old image of 30083 bytes were
  // reclaimed, the file would need 60262 - 30083 + 34334 = 64513 bytes, one over the 64512
  // allowed. Compaction therefore cannot rescue this save.
  const std::string longer(30000 + room - used + 1, 'A');
  QxItemSetText(grown, "Subject", longer.c_str(), static_cast<uint16_t>(longer.size()));
  QXNOTEIDENTITY identity_before{}, identity_after{};
  QxNoteGetInfo(grown, QX_NOTE_INFO_IDENTITY, &identity_before);
  EXPECT_EQ(masked(QxNoteUpdate(grown, 0)), QXERR_DB_FULL);
  QxNoteGetInfo(grown, QX_NOTE_INFO_IDENTITY, &identity_after);
  EXPECT_EQ(std::memcmp(&identity_before, &identity_after, sizeof identity_before), 0)
      << "a refused save changed the open note's identity";
  QxNoteClose(grown);
  EXPECT_TRUE(long_subject(db, a) == std::string(30000, 'a'));
  QXTIME data_after{}, design_after{};
  QxDbGetModifiedTimes(db, &data_after, &design_after);
  EXPECT_EQ(std::memcmp(&data_before, &data_after, sizeof data_before), 0);
  QxDbClose(db);
  EXPECT_TRUE(read_file(path("limit.qxd")) == bytes_before) << "a refused write changed the file";

  // Up to the last byte of the room; then only a deletion fits, in the reserve.
  ASSERT_EQ(QxDbOpen(path("limit.qxd").c_str(), &db), QX_NOERROR);
  // The text is 4167 bytes and its record 4250, so the file ends at exactly 64512 bytes: the limit
  // itself is allowed.
  const std::string exact(room - used - note_bytes(0), 'c');
  ASSERT_EQ(QxNoteCreate(db, &fresh), QX_NOERROR);
  QxItemSetText(fresh, "Subject", exact.c_str(), static_cast<uint16_t>(exact.size()));
  ASSERT_EQ(QxNoteUpdate(fresh, 0), QX_NOERROR);
  QxNoteClose(fresh);
  EXPECT_EQ(fs::file_size(path("limit.qxd")), room);
  QXHANDLE tiny = 0;
  ASSERT_EQ(QxNoteCreate(db, &tiny), QX_NOERROR);
  // Even a note without items is refused now. No record in the file is dead yet, so compaction
  // would gain nothing. The handle is kept and the same save is tried again after the deletion.
  EXPECT_EQ(masked(QxNoteUpdate(tiny, 0)), QXERR_DB_FULL);
  // The 48-byte stub may use the 1024 bytes held back for deletions, taking the file to 64560.
  // Without that reserve a full database could not be made smaller.
  ASSERT_EQ(QxNoteDelete(db, a, 0), QX_NOERROR);
  EXPECT_EQ(fs::file_size(path("limit.qxd")), room + kStubBytes);

  // The deleted note's dead bytes make room: the file is compacted, then written.
  ASSERT_EQ(QxNoteUpdate(tiny, 0), QX_NOERROR);
  QxNoteClose(tiny);
  // The record of a note without items lacks the 12-byte item head and the 7-byte name: 83 - 19 =
  // 64 bytes.
  const std::size_t item_less_note = note_bytes(0) - 12 - 7;
  // What remains is 96 + 30083 + 4250 + 48 + 64 = 34541 bytes. Note a's image is gone but its stub
  // stays, which is why opening a still reports a deleted note and not an unknown one.
  EXPECT_EQ(fs::file_size(path("limit.qxd")), kEmptyDatabase + note_bytes(30000) +
                                                   note_bytes(exact.size()) + kStubBytes +
                                                   item_less_note);
  QxDbClose(db);
  ASSERT_EQ(QxDbOpen(path("limit.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_TRUE(long_subject(db, b) == std::string(30000, 'b'));
  QXHANDLE note = 0;
  EXPECT_EQ(masked(QxNoteOpen(db, a, 0, &note)), QXERR_NOTE_DELETED);
  QxDbClose(db);
}

using Compaction = StoreTest;

// Dead records (older images of a note) go on demand; what the notes hold, their
// identities and the deletion stubs stay.
TEST_F(Compaction, OnDemandKeepsEveryLiveRecordAndNothingElse) {
  // The test first leaves a known mix of dead and live records in the file, then compacts while a
  // second, read-only handle is open, writes once more, and reads the result back from disk.
  QXHANDLE db = create_open(path("c.qxd"));
  uint32_t kept = add_document(db, "x");
  uint32_t gone = add_document(db, "y");
  QXHANDLE note = 0;
  for (const char* text : {"xx", "xyz"}) {
    ASSERT_EQ(QxNoteOpen(db, kept, 0, &note), QX_NOERROR);
    QxItemSetText(note, "Subject", text, QX_TEXT_TO_TERMINATOR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  QXNOTEIDENTITY before{};
  ASSERT_EQ(QxNoteOpen(db, kept, 0, &note), QX_NOERROR);
  QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &before);
  QxNoteClose(note);
  ASSERT_EQ(QxNoteDelete(db, gone, 0), QX_NOERROR);
  ASSERT_EQ(QxDbSetTitle(db, "Title"), QX_NOERROR);
  // Saves append, so old images are still there: "x" and "y" at 84 bytes, "xx" at 85, "xyz" at 86,
  // the stub at 48, and a new 37-byte properties record for the title. With the first 96 bytes
  // that makes 520.
  EXPECT_EQ(fs::file_size(path("c.qxd")), kEmptyDatabase + note_bytes(1) * 2 + note_bytes(2) +
                                              note_bytes(3) + kStubBytes + 32 + 5);

  QXHANDLE reader = 0;
  ASSERT_EQ(QxDbOpenExtended(path("c.qxd").c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &reader,
                             nullptr, nullptr),
            QX_NOERROR);
  // Compaction rewrites the file, so it counts as a write and a read-only handle may not ask for
  // it, even though another handle on the same database could.
  EXPECT_EQ(masked(QxDbCompact(reader)), QXERR_DB_READ_ONLY);
  ASSERT_EQ(QxDbCompact(db), QX_NOERROR);
  // One properties record with the five-byte title, the newest image of the kept note and the
  // stub: 96 + 5 + 86 + 48 = 235 bytes.
  const std::size_t compacted = kEmptyDatabase + 5 + note_bytes(3) + kStubBytes;
  EXPECT_EQ(fs::file_size(path("c.qxd")), compacted);
  EXPECT_EQ(subject(reader, kept), "xyz");  // every handle goes on
  ASSERT_EQ(QxDbCompact(db), QX_NOERROR);   // nothing dead: nothing to do
  uint32_t later = add_document(db, "later");
  QxDbClose(reader);
  QxDbClose(db);
  // The note saved after compaction is appended right at the end of the compacted file: 235 + 88 =
  // 323 bytes.
  EXPECT_EQ(fs::file_size(path("c.qxd")), compacted + note_bytes(5));

  ASSERT_EQ(QxDbOpen(path("c.qxd").c_str(), &db), QX_NOERROR);
  EXPECT_EQ(subject(db, kept), "xyz");
  EXPECT_EQ(subject(db, later), "later");
  QXNOTEIDENTITY after{};
  ASSERT_EQ(QxNoteOpen(db, kept, 0, &note), QX_NOERROR);
  QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &after);
  QxNoteClose(note);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  // One first save and two changes make sequence 3. Compaction copies the note's identity as it is
  // and does not count as a save.
  EXPECT_EQ(after.sequence, 3u);
  EXPECT_EQ(masked(QxNoteOpen(db, gone, 0, &note)), QXERR_NOTE_DELETED);
  QXHANDLE table = 0;
  ASSERT_EQ(QxDbGetModifiedNoteTable(db, QX_NOTE_CLASS_DOCUMENT, nullptr, nullptr, &table),
            QX_NOERROR);
  // A deleted note stays visible to callers that ask what changed: the table lists its id with the
  // deleted flag set, which needs the stub to survive.
  EXPECT_TRUE(QxIdTableIsMember(table, gone | QX_NOTE_ID_DELETED));
  QxMemFree(table);
  char title[32];
  QxDbGetTitle(db, title, sizeof title);
  EXPECT_STREQ(title, "Title");
  QxDbClose(db);
}

// At close after writes and at an open that may write, when dead records outweigh the
// live ones in a file of 1 MiB or more; never at a read-only open. A temporary file that a
// killed compaction left is removed; someone else's file of that name is not.
TEST_F(Compaction, AtOpenAndCloseWhenDeadRecordsDominate) {
  // Ten notes of 60083 bytes make 600926 live bytes with the empty database, so one more image of
  // each is needed to take the file past 1 MiB.
  const std::string big(60000, 'n');
  const std::size_t live = kEmptyDatabase + 10 * note_bytes(big.size());
  QXHANDLE db = create_open(path("d.qxd"));
  std::vector<uint32_t> ids;
  for (int i = 0; i < 10; ++i) ids.push_back(add_document(db, big));
  // Saves the note without changing it. That still appends a full new image and makes the previous
  // one dead, so each call adds exactly one record's worth of dead bytes.
  auto rewrite = [&](uint32_t id) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  };
  // The dead images now take 10 * 60083 = 600830 bytes against 600926 live ones. The file is past
  // 1 MiB, but the dead part does not yet outweigh the live part, so the close must leave it
  // alone.
  for (uint32_t id : ids) rewrite(id);
  QxDbClose(db);
  // Dead as many bytes as live ones: not yet.
  ASSERT_EQ(fs::file_size(path("d.qxd")), live + 10 * note_bytes(big.size()));
  std::string even = read_file(path("d.qxd"));

  ASSERT_EQ(QxDbOpen(path("d.qxd").c_str(), &db), QX_NOERROR);
  // The eleventh dead image raises the dead bytes to 660913, above the live 600926, and the next
  // close compacts.
  rewrite(ids[0]);
  QxDbClose(db);
  EXPECT_EQ(fs::file_size(path("d.qxd")), live) << "not compacted at close";

  // The same file as a crash before the close would leave it, with the stale start of a
  // compaction beside it.
  std::string dominated = even + even.substr(even.size() - note_bytes(big.size()));
  // The appended bytes are the last note's newest record once more, so the copy before it becomes
  // dead. This gives the 11 dead images to 10 live ones without a close that would compact them.
  write_file(path("d.qxd"), dominated);
  // The leftover is the first 40 bytes of a real database, so it begins as the library's own files
  // do. That start is what sets it apart from the text file used at the end of this test.
  write_file(path("d.qxd") + ".compact", dominated.substr(0, 40));
  ASSERT_EQ(QxDbOpenExtended(path("d.qxd").c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &db, nullptr,
                             nullptr),
            QX_NOERROR);
  QxDbClose(db);
  EXPECT_TRUE(read_file(path("d.qxd")) == dominated) << "a read-only open changed the file";
  EXPECT_TRUE(fs::exists(path("d.qxd") + ".compact"));
  ASSERT_EQ(QxDbOpen(path("d.qxd").c_str(), &db), QX_NOERROR);
  // Measured while the database is still open, so the compaction must have happened in the open
  // itself and not at a later close.
  EXPECT_EQ(fs::file_size(path("d.qxd")), live) << "not compacted at open";
  EXPECT_FALSE(fs::exists(path("d.qxd") + ".compact"));
  for (uint32_t id : ids) EXPECT_TRUE(long_subject(db, id) == big);

  // Someone's file in the way: compaction is refused and changes nothing.
  rewrite(ids[1]);
  write_file(path("d.qxd") + ".compact", "someone's notes");
  EXPECT_EQ(masked(QxDbCompact(db)), QXERR_DB_EXISTS);
  // The refused compaction leaves the dead image made by the rewrite just before in place: one
  // record more than the live size.
  EXPECT_EQ(fs::file_size(path("d.qxd")), live + note_bytes(big.size()));
  EXPECT_EQ(read_file(path("d.qxd") + ".compact"), "someone's notes");
  EXPECT_TRUE(long_subject(db, ids[1]) == big);
  QxDbClose(db);
}

// ---- Notes ---------------------------------------------------------------------------

using Notes = StoreTest;

std::string unid_text(const QXUNID& u) { return qxdb::unid_text(u); }

bool parse_unid(const std::string& text, QXUNID* u) {
  unsigned long w[4];
  // The 32 digits are four groups of eight, in the order word 1, word 0, word 3, word 2, so a text
  // that starts with 0000000200000001 gives word[1] = 2 and word[0] = 1. The length is checked
  // first because sscanf would also accept shorter groups. On failure the output is left
  // untouched.
  if (text.size() != 32 ||
      std::sscanf(text.c_str(), "%8lx%8lx%8lx%8lx", &w[1], &w[0], &w[3], &w[2]) != 4)
    return false;
  for (int i = 0; i < 4; ++i) u->word[i] = static_cast<uint32_t>(w[i]);
  return true;
}

// Reads the identity of each new note as raw bytes, checks the places of its times, and then takes
// the UNID through text and back to find the same note again.
TEST_F(Notes, IdentityBlockLayoutAndUnidTextRoundTrip) {
  QXHANDLE db = create_open(path("n.qxd"));
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    uint32_t id = add_document(db, "doc " + std::to_string(i));
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
    // The identity is 28 bytes: 16 of UNID, 4 of sequence number and 8 of modification time. The
    // creation time is the second half of the UNID, which is why it is found at byte 8.
    unsigned char block[28];
    ASSERT_EQ(QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, block), QX_NOERROR);
    QXNOTEIDENTITY identity;
    std::memcpy(&identity, block, 28);
    for (uint32_t w : identity.unid.word) EXPECT_NE(w, 0u);
    // Creation time at byte 8, modification time at byte 20; new notes: the same.
    EXPECT_EQ(std::memcmp(block + 8, block + 20, 8), 0);
    QXTIME modified{};
    QxNoteGetInfo(note, QX_NOTE_INFO_MODIFIED, &modified);
    EXPECT_EQ(std::memcmp(&modified, block + 20, 8), 0);
    QxNoteClose(note);

    std::string text = unid_text(identity.unid);
    EXPECT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // insert reports false for a text that is already in the set, so this catches a repeated UNID
    // among the 20 notes.
    EXPECT_TRUE(seen.insert(text).second) << "UNIDs repeat";
    QXUNID back;
    ASSERT_TRUE(parse_unid(text, &back));
    ASSERT_EQ(QxNoteOpenByUnid(db, &back, 0, &note), QX_NOERROR);
    uint32_t found = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &found);
    EXPECT_EQ(found, id);
    QxNoteClose(note);
  }
  // A made-up UNID must give the not-found status, even though the database holds notes.
  QXUNID none = {{1, 2, 3, 4}};
  QXHANDLE note = 0;
  EXPECT_EQ(masked(QxNoteOpenByUnid(db, &none, 0, &note)), QXERR_NOTE_NOT_FOUND);
  QxDbClose(db);
}

// Thousands of UNIDs with every third note and runs of neighbours deleted: each live note is
// found by its UNID, a deleted one is not, and a live UNID cannot be given to a new note;
// the same after the database is read back from its file.
TEST_F(Notes, EveryLiveNoteIsFoundByItsUnidAmongThousands) {
  const std::string file = path("u.qxd");
  QXHANDLE db = create_open(file);
  constexpr int kNotes = 1200;
  std::vector<uint32_t> ids;
  std::vector<QXUNID> unids;
  for (int i = 0; i < kNotes; ++i) {
    ids.push_back(add_document(db, "doc " + std::to_string(i)));
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, ids.back(), 0, &note), QX_NOERROR);
    QXNOTEIDENTITY identity;
    ASSERT_EQ(QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
    // The UNIDs are kept apart from the notes so that deleted notes can still be looked up by them
    // later.
    unids.push_back(identity.unid);
    QxNoteClose(note);
  }
  // One note in three is removed throughout, and notes 400 to 599 as one block, so lookups meet
  // both scattered gaps and a long gap.
  auto deleted = [](int i) { return i % 3 == 1 || (i >= 400 && i < 600); };
  for (int i = 0; i < kNotes; ++i) {
    if (deleted(i)) {
      ASSERT_EQ(QxNoteDelete(db, ids[i], 0), QX_NOERROR) << i;
    }
  }
  // Runs once on the index as changed by the deletions and once on the index loaded from the file.
  // It leaves the database as it was, because its one save is refused, so it can be repeated.
  auto check = [&](QXHANDLE h) {
    for (int i = 0; i < kNotes; ++i) {
      QXHANDLE note = 0;
      QXSTATUS s = QxNoteOpenByUnid(h, &unids[i], 0, &note);
      if (deleted(i)) {
        EXPECT_EQ(masked(s), QXERR_NOTE_NOT_FOUND) << i;
        continue;
      }
      ASSERT_EQ(s, QX_NOERROR) << i;
      uint32_t found = 0;
      QxNoteGetInfo(note, QX_NOTE_INFO_ID, &found);
      EXPECT_EQ(found, ids[i]) << i;
      QxNoteClose(note);
    }
    QXHANDLE copy = 0;
    ASSERT_EQ(QxNoteCreate(h, &copy), QX_NOERROR);
    QXNOTEIDENTITY given{};
    // The last note has index 1199, which leaves remainder 2 when divided by 3 and lies outside
    // 400 to 599, so its UNID belongs to a live note. Picking a deleted note's UNID would not test
    // the refusal.
    given.unid = unids[kNotes - 1];
    ASSERT_EQ(QxNotePutInfo(copy, QX_NOTE_INFO_IDENTITY, &given), QX_NOERROR);
    EXPECT_EQ(masked(QxNoteUpdate(copy, 0)), QXERR_UNID_EXISTS);
    QxNoteClose(copy);
  };
  check(db);
  QxDbClose(db);
  ASSERT_EQ(QxDbOpen(file.c_str(), &db), QX_NOERROR);
  check(db);
  QxDbClose(db);
}

// Two handles open the same version of a note and save in turn. A save compares the version the
// handle opened with the stored one, and the later part shows how the same handles behave once the
// note is deleted.
TEST_F(Notes, UpdateKeepsIdentityAndDetectsOtherHandlesSaves) {
  QXHANDLE db = create_open(path("n.qxd"));
  uint32_t id = add_document(db, "v1");
  QXHANDLE a = 0, b = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &a), QX_NOERROR);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &b), QX_NOERROR);
  QXNOTEIDENTITY before, after;
  QxNoteGetInfo(a, QX_NOTE_INFO_IDENTITY, &before);
  ASSERT_EQ(QxItemSetText(a, "Subject", "v2", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(a, 0), QX_NOERROR);
  QxNoteGetInfo(a, QX_NOTE_INFO_IDENTITY, &after);
  EXPECT_EQ(std::memcmp(&before.unid, &after.unid, 16), 0);
  EXPECT_GT(after.sequence, before.sequence);
  // b opened the old version: its save would lose a's change.
  ASSERT_EQ(QxItemSetText(b, "Subject", "stale", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  EXPECT_EQ(masked(QxNoteUpdate(b, 0)), QXERR_NOTE_CONFLICT);
  EXPECT_EQ(subject(db, id), "v2");
  // With this flag the stale copy replaces the stored note, and a's "v2" is lost on purpose.
  // Without it the caller would have to reopen the note and apply the change again.
  EXPECT_EQ(QxNoteUpdate(b, QX_UPDATE_IGNORE_CONFLICT), QX_NOERROR);
  EXPECT_EQ(subject(db, id), "stale");
  // Unsaved changes go with the handle.
  ASSERT_EQ(QxItemSetText(a, "Subject", "never saved", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  QxNoteClose(a);
  QxNoteClose(b);
  EXPECT_EQ(subject(db, id), "stale");

  // A deleted note: a stub, not a note.
  ASSERT_EQ(QxNoteOpen(db, id, 0, &a), QX_NOERROR);
  ASSERT_EQ(QxNoteDelete(db, id, 0), QX_NOERROR);
  // A handle opened before the deletion must not bring the note back by saving it.
  EXPECT_EQ(masked(QxNoteUpdate(a, 0)), QXERR_NOTE_DELETED);
  QxNoteClose(a);
  EXPECT_EQ(masked(QxNoteOpen(db, id, 0, &a)), QXERR_NOTE_DELETED);
  EXPECT_EQ(masked(QxNoteDelete(db, id, 0)), QXERR_NOTE_DELETED);
  // An id with no note and no stub gives a different status from a deleted note, so callers can
  // tell the two cases apart.
  EXPECT_EQ(masked(QxNoteOpen(db, 999996, 0, &a)), QXERR_NOTE_NOT_FOUND);
  QxDbClose(db);
}

// The item serials of an open note, in order.
std::vector<QXITEM> serials_of(QXHANDLE note) {
  std::vector<QXITEM> out;
  QXITEM item = 0;
  // A null name with length 0 matches items of whatever name, so the walk visits the whole note.
  QXSTATUS s = QxItemInfo(note, nullptr, 0, &item, nullptr, nullptr, nullptr);
  while (s == QX_NOERROR) {
    out.push_back(item);
    // The walk goes on from the serial passed in, and the same variable receives the next one. It
    // ends at the first status other than success, which after the last item is the item-absent
    // one.
    s = QxItemInfoNext(note, item, nullptr, 0, &item, nullptr, nullptr, nullptr);
  }
  return out;
}

// Handles on one note see it as stored until each changes it: a change stays in its handle
// (other handles and the store keep the stored note) until it is saved, and so does a change
// after a save. Item serials and value blocks of the open note stay good across changes.
TEST_F(Notes, ChangesStayInTheirHandleUntilSaved) {
  QXHANDLE db = create_open(path("n.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  for (const char* name : {"A", "B", "C"})
    ASSERT_EQ(QxItemSetText(note, name, name, QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  uint32_t id = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  QxNoteClose(note);
  // Opens a fresh handle for each question, so the answer is what the store holds and not what a
  // or b holds. If the note cannot be opened, the text returned cannot equal one of the expected
  // values.
  auto stored = [&](const char* name) {
    QXHANDLE h = 0;
    if (QxNoteOpen(db, id, 0, &h) != QX_NOERROR) return std::string("<no note>");
    std::string data = item_data(h, name);
    QxNoteClose(h);
    return data;
  };

  QXHANDLE a = 0, b = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &a), QX_NOERROR);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &b), QX_NOERROR);
  const std::vector<QXITEM> before = serials_of(a);
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(serials_of(b), before);
  QXHANDLE block = 0;
  uint32_t length = 0;
  ASSERT_EQ(QxItemInfo(a, "B", 1, nullptr, nullptr, &block, &length), QX_NOERROR);
  // The block of the old value is locked before a changes the item and read afterwards, so this
  // also shows that a change does not overwrite a value that was already handed out.
  const char* old_value = static_cast<const char*>(QxMemLock(block));
  ASSERT_NE(old_value, nullptr);

  ASSERT_EQ(QxItemSetText(a, "B", "b2", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  EXPECT_EQ(item_data(a, "B"), "b2");
  EXPECT_EQ(item_data(b, "B"), "B");
  EXPECT_EQ(stored("B"), "B");
  EXPECT_EQ(std::string(old_value + 2, length - 2), "B");  // the block handed out before
  QxMemUnlock(block);
  // The other items keep their serials; the new B has a new one, in B's place.
  const std::vector<QXITEM> after = serials_of(a);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[2], before[2]);
  // The replaced item must get a serial that was not in use before. If it reused the old one, a
  // caller holding that serial would silently read the new value.
  EXPECT_EQ(std::count(before.begin(), before.end(), after[1]), 0);
  char name[8];
  EXPECT_EQ(QxItemQuery(a, before[2], name, sizeof name, nullptr, nullptr), QX_NOERROR);
  EXPECT_STREQ(name, "C");
  // Serials belong to the handle's own view of the note: C's still works in a, B's old one is
  // refused there, and in b, which changed nothing, that same old serial still finds B.
  EXPECT_EQ(masked(QxItemQuery(a, before[1], name, sizeof name, nullptr, nullptr)),
            QXERR_INVALID_ARG);
  EXPECT_EQ(QxItemQuery(b, before[1], name, sizeof name, nullptr, nullptr), QX_NOERROR);
  EXPECT_STREQ(name, "B");

  // Saved, then changed again: the store holds what was saved.
  ASSERT_EQ(QxNoteUpdate(a, 0), QX_NOERROR);
  // Saving must not renumber the items, or serials that a caller kept across the save would stop
  // working.
  EXPECT_EQ(serials_of(a), after);
  // After the save, handle and store agree on the content. The next change has to separate them
  // again, or it would alter the stored note without a save.
  ASSERT_EQ(QxItemSetText(a, "C", "c2", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  ASSERT_EQ(QxItemDelete(a, "A", 1), QX_NOERROR);
  EXPECT_EQ(stored("A"), "A");
  EXPECT_EQ(stored("B"), "b2");
  EXPECT_EQ(stored("C"), "C");
  EXPECT_EQ(serials_of(a).size(), 2u);
  EXPECT_EQ(serials_of(a)[0], after[1]);
  EXPECT_EQ(item_data(b, "B"), "B");  // b still has the note as it opened it
  QxNoteClose(a);
  // Closing a drops its unsaved "c2" and the deletion of A.
  EXPECT_EQ(stored("C"), "C");
  EXPECT_EQ(masked(QxNoteUpdate(b, 0)), QXERR_NOTE_CONFLICT);
  QxNoteClose(b);
  QxDbClose(db);
}

// Creates a note with an identity obtained in advance and a parent given by note id, then checks
// that the link is stored as the parent's UNID in an item. The rest covers refusals: a repeated
// identity, a new identity for a saved note, and a parent that does not exist.
TEST_F(Notes, GivenIdentityAndParentLinks) {
  QXHANDLE db = create_open(path("n.qxd"));
  uint32_t parent = add_document(db, "parent");
  QXNOTEIDENTITY identity;
  // The identity is drawn before the note exists, so a caller can know a note's UNID ahead of its
  // first save.
  ASSERT_EQ(QxDbNewNoteIdentity(db, &identity), QX_NOERROR);
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
  ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_PARENT, &parent), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QXNOTEIDENTITY saved;
  QxNoteGetInfo(note, QX_NOTE_INFO_IDENTITY, &saved);
  EXPECT_EQ(std::memcmp(&saved.unid, &identity.unid, 16), 0);
  uint32_t got = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_PARENT, &got);
  EXPECT_EQ(got, parent);
  // $REF: u16 count, then the parent's UNID.
  QXHANDLE p = 0;
  ASSERT_EQ(QxNoteOpen(db, parent, 0, &p), QX_NOERROR);
  QXNOTEIDENTITY pid;
  QxNoteGetInfo(p, QX_NOTE_INFO_IDENTITY, &pid);
  QxNoteGetInfo(p, QX_NOTE_INFO_PARENT, &got);
  // A note without a parent reports 0, not an error.
  EXPECT_EQ(got, 0u);
  QxNoteClose(p);
  uint16_t type = 0;
  std::string ref = item_data(note, "$Ref", &type);
  EXPECT_EQ(type, QX_TYPE_PARENT_REF);
  // Two bytes of count and 16 of UNID.
  ASSERT_EQ(ref.size(), 18u);
  EXPECT_EQ(ref.substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(std::memcmp(ref.data() + 2, &pid.unid, 16), 0);
  // The same identity again is refused: UNIDs are unique in a database.
  QXHANDLE twin = 0;
  ASSERT_EQ(QxNoteCreate(db, &twin), QX_NOERROR);
  ASSERT_EQ(QxNotePutInfo(twin, QX_NOTE_INFO_IDENTITY, &identity), QX_NOERROR);
  EXPECT_EQ(masked(QxNoteUpdate(twin, 0)), QXERR_UNID_EXISTS);
  // This note has been saved, so its identity is fixed; the same call was accepted above while the
  // note was still new.
  EXPECT_EQ(masked(QxNotePutInfo(note, QX_NOTE_INFO_IDENTITY, &identity)), QXERR_INVALID_ARG);
  uint32_t nobody = 999996;
  EXPECT_EQ(masked(QxNotePutInfo(twin, QX_NOTE_INFO_PARENT, &nobody)), QXERR_NOTE_NOT_FOUND);
  QxNoteClose(twin);
  QxNoteClose(note);
  QxDbClose(db);
}

// Both modification times rise strictly with every write from any handle, each for its
// own kind of note, and the stamps hold across a reopen.
TEST_F(Notes, ModificationTimesRiseOnEveryWrite) {
  QXHANDLE a = create_open(path("m.qxd"));
  QXHANDLE b = 0;
  ASSERT_EQ(QxDbOpen(path("m.qxd").c_str(), &b), QX_NOERROR);
  // Gives the pair of last changes: first for documents, second for design notes.
  auto times = [&](QXHANDLE h) {
    std::pair<QXTIME, QXTIME> t;
    EXPECT_EQ(QxDbGetModifiedTimes(h, &t.first, &t.second), QX_NOERROR);
    return t;
  };
  // The day decides first, and the ticks count only within the same day.
  auto less = [](const QXTIME& x, const QXTIME& y) {
    return x.day < y.day || (x.day == y.day && x.ticks < y.ticks);
  };
  auto same = [](const QXTIME& x, const QXTIME& y) { return x.day == y.day && x.ticks == y.ticks; };
  auto last = times(a);
  uint32_t last_note = 0;
  uint16_t last_class = 0;
  for (int i = 0; i < 30; ++i) {
    // Writer and reader swap on every round and are different handles, so a time that was kept per
    // handle and not per database would show up as unchanged.
    QXHANDLE writer = i % 2 ? a : b, reader = i % 2 ? b : a;
    uint16_t cls;
    // Each fifth round deletes the note added in the round before. Round 4 removes the form from
    // round 3, so the design time must move; round 9 removes the document from round 8. The class
    // is remembered in last_class because the note itself is gone.
    if (i % 5 == 4 && last_note) {
      ASSERT_EQ(QxNoteDelete(writer, last_note, 0), QX_NOERROR);
      cls = last_class;
      last_note = 0;
    } else {
      cls = i % 3 == 0 ? QX_NOTE_CLASS_FORM : QX_NOTE_CLASS_DOCUMENT;
      last_note = add_document(writer, "x", cls);
      last_class = cls;
    }
    auto now = times(reader);
    bool data = cls == QX_NOTE_CLASS_DOCUMENT;
    EXPECT_TRUE(less(data ? last.first : last.second, data ? now.first : now.second)) << i;
    // The other of the two times must stay exactly as it was, so a write to a document does not
    // look like a design change.
    EXPECT_TRUE(same(data ? last.second : last.first, data ? now.second : now.first)) << i;
    last = now;
  }
  QxDbClose(a);
  QxDbClose(b);
  ASSERT_EQ(QxDbOpen(path("m.qxd").c_str(), &a), QX_NOERROR);
  auto reopened = times(a);
  // The times come back from the file unchanged, so an open does not count as a modification.
  EXPECT_TRUE(same(reopened.first, last.first) && same(reopened.second, last.second));
  add_document(a, "after");
  EXPECT_TRUE(less(last.first, times(a).first));
  QxDbClose(a);
}

// Asks for changed notes by class, first from the beginning and then from the time the previous
// call returned, as a caller that polls for changes would.
TEST_F(Notes, ModifiedNoteTableSinceATime) {
  QXHANDLE db = create_open(path("m.qxd"));
  uint32_t form1 = add_document(db, "f1", QX_NOTE_CLASS_FORM);
  uint32_t doc1 = add_document(db, "d1");
  QXHANDLE table = 0;
  QXTIME until{};
  // A null start time means from the beginning. The call also stores in until the moment up to
  // which it has answered, which becomes the start of the next question. Only the form is counted,
  // since the mask leaves out the document.
  ASSERT_EQ(QxDbGetModifiedNoteTable(db, QX_NOTE_CLASS_FORM, nullptr, &until, &table), QX_NOERROR);
  EXPECT_EQ(QxIdTableCount(table), 1u);
  QxMemFree(table);

  uint32_t form2 = add_document(db, "f2", QX_NOTE_CLASS_FORM);
  uint32_t view = add_document(db, "v", QX_NOTE_CLASS_VIEW);
  ASSERT_EQ(QxNoteDelete(db, form1, 0), QX_NOERROR);
  add_document(db, "d2");
  ASSERT_EQ(
      QxDbGetModifiedNoteTable(db, QX_NOTE_CLASS_FORM | QX_NOTE_CLASS_VIEW, &until, &until, &table),
      QX_NOERROR);
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  for (int first = 1; QxIdTableScan(table, first, &id); first = 0) ids.push_back(id);
  QxMemFree(table);
  // form1 was saved before the start time but deleted after it, so it appears with the deleted
  // flag. The document "d2" is recent enough but outside the class mask.
  std::vector<uint32_t> expected = {form2, view, form1 | QX_NOTE_ID_DELETED};
  // The table is scanned in ascending order of id, so the expected ids must be sorted the same
  // way, flag included.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  (void)doc1;
  // Nothing changed since: an empty table, and the same until-time again.
  QXTIME until2{};
  ASSERT_EQ(QxDbGetModifiedNoteTable(db, QX_NOTE_CLASS_FORM, &until, &until2, &table), QX_NOERROR);
  EXPECT_EQ(QxIdTableCount(table), 0u);
  // With no change in between, the returned time stays the same, so a caller can repeat the
  // question without missing or repeating a change.
  EXPECT_EQ(std::memcmp(&until, &until2, 8), 0);
  QxMemFree(table);
  QxDbClose(db);
}

// One note handle used by several threads at once: every call gets the note to itself, and
// a close while others are calling waits for the call under way, after which every call
// answers that the handle is invalid (a call that ran on a freed note shows under the
// address sanitizer).
TEST_F(Notes, OneHandleSharedByThreadsAndClosedUnderThem) {
  QXHANDLE db = create_open(path("t.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  constexpr int kThreads = 4, kRounds = 3000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread has its own item on the shared note, so the value it reads back can only be
      // the one it has just written. A wrong value would mean that the threads' changes had
      // disturbed each other.
      const std::string name = "N" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const double v = i;
        double back = -1;
        // The counter is atomic because four threads share it; the result is checked on the main
        // thread after the join.
        if (QxItemSetNumber(note, name.c_str(), &v) != QX_NOERROR ||
            !QxItemGetNumber(note, name.c_str(), &back) || back != v)
          ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    double back = -1;
    EXPECT_TRUE(QxItemGetNumber(note, ("N" + std::to_string(t)).c_str(), &back));
    // The values run from 0 to 2999, and the last one must have survived the other threads'
    // changes.
    EXPECT_EQ(back, kRounds - 1);
  }

  EXPECT_EQ(QxNoteClose(note), QX_NOERROR);

  // Note after note closed while the threads call on it: a call finds the note open and
  // answers for it, or finds it closed.
  std::atomic<QXHANDLE> current{0};
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        uint16_t note_class = 0;
        const QXSTATUS s = masked(QxNoteGetInfo(current, QX_NOTE_INFO_CLASS, &note_class));
        // This answer is expected between notes, and at the start while current is still 0. Other
        // failures are counted, and so is a wrong class, which would show that the call had read
        // something other than the open note.
        if (s == QXERR_INVALID_HANDLE) continue;
        if (s != QX_NOERROR || note_class != QX_NOTE_CLASS_DOCUMENT) ++failures;
        ++calls;
      }
    });
  }
  for (int round = 0; round < 300; ++round) {
    QXHANDLE h = 0;
    // An ASSERT would return from the test here while the threads are still running, and
    // destroying a std::thread that has not been joined ends the program. The break leads to the
    // lines that stop and join them.
    if (QxNoteCreate(db, &h) != QX_NOERROR) {
      ADD_FAILURE() << "round " << round;
      break;
    }
    // The round goes on only after some 20 more answered calls, so the note is closed while the
    // threads are busy with it and not before they have noticed it.
    const int before = calls;
    current = h;
    while (calls < before + 20) std::this_thread::yield();
    EXPECT_EQ(QxNoteClose(h), QX_NOERROR);
    EXPECT_EQ(masked(QxNoteClose(h)), QXERR_INVALID_HANDLE);
  }
  done = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  QxDbClose(db);
}

// ---- Items ---------------------------------------------------------------------------

using Items = StoreTest;

// Writes one item of each common type, closes the whole database, and compares the stored bytes
// after reopening. Item names are looked up in a different case from the one they were written in.
TEST_F(Items, ValuesReadBackByteForByteWithTheirTypeWord) {
  QXHANDLE db = create_open(path("i.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  double number = 12.5;
  QXTIME when = {738000, 4500000};
  // The length of 3 is given outright, so the zero byte in the middle is part of the text and does
  // not end it.
  ASSERT_EQ(QxItemSetText(note, "Title", "a\0b", 3), QX_NOERROR);
  ASSERT_EQ(QxItemSetNumber(note, "Amount", &number), QX_NOERROR);
  ASSERT_EQ(QxItemSetTime(note, "When", &when), QX_NOERROR);
  // The last argument tells whether an entry may be added that is already in the list. In the
  // third call it is 0 and "red" is present, so the call succeeds and changes nothing.
  ASSERT_EQ(QxItemAppendTextList(note, "Tags", "red", 3, 1), QX_NOERROR);
  ASSERT_EQ(QxItemAppendTextList(note, "Tags", "green", 5, 1), QX_NOERROR);
  ASSERT_EQ(QxItemAppendTextList(note, "Tags", "red", 3, 0), QX_NOERROR);  // no duplicate
  // A number list starts with a four-byte head whose first word is the count. With two eight-byte
  // numbers the value is 4 + 16 = 20 bytes.
  std::string numbers("\x02\x00\x00\x00", 4);
  double two[2] = {1.0, -2.0};
  numbers.append(reinterpret_cast<const char*>(two), 16);
  ASSERT_EQ(QxItemAppend(note, 0, "Values", 6, QX_TYPE_NUMBER_LIST, numbers.data(),
                         static_cast<uint32_t>(numbers.size())),
            QX_NOERROR);
  ASSERT_EQ(QxItemAppend(note, 0, "$Body", 5, QX_TYPE_RICH_TEXT, "\x81\x02", 2), QX_NOERROR);
  ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  uint32_t id = 0;
  QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
  QxNoteClose(note);
  QxDbClose(db);

  ASSERT_EQ(QxDbOpen(path("i.qxd").c_str(), &db), QX_NOERROR);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  // For the text list the expected bytes are the count 2, the lengths 3 and 5, and the characters
  // run together without separators: 2 + 4 + 8 = 14 bytes.
  struct Case {
    const char* name;
    uint16_t type;
    std::string data;
  } cases[] = {
      {"title", QX_TYPE_TEXT, std::string("a\0b", 3)},
      {"AMOUNT", QX_TYPE_NUMBER, std::string(reinterpret_cast<const char*>(&number), 8)},
      {"when", QX_TYPE_TIME, std::string(reinterpret_cast<const char*>(&when), 8)},
      {"tags", QX_TYPE_TEXT_LIST, std::string("\x02\x00\x03\x00\x05\x00redgreen", 14)},
      {"values", QX_TYPE_NUMBER_LIST, numbers},
      {"$BODY", QX_TYPE_RICH_TEXT, "\x81\x02"},
  };
  for (const Case& c : cases) {
    QXITEM item = 0;
    uint16_t type = 0;
    QXHANDLE block = 0;
    uint32_t length = 0;
    ASSERT_EQ(QxItemInfo(note, c.name, static_cast<uint16_t>(std::strlen(c.name)), &item, &type,
                         &block, &length),
              QX_NOERROR)
        << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    // The block holds the two-byte type word, low byte first, and then the data, so its length is
    // two more than the data's.
    ASSERT_EQ(length, c.data.size() + 2) << c.name;
    const unsigned char* v = static_cast<const unsigned char*>(QxMemLock(block));
    EXPECT_EQ(v[0] | (v[1] << 8), c.type) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 2, c.data.size()), c.data) << c.name;
    QxMemUnlock(block);
  }
  char text[16];
  // Asked for the text of a list, the call gives the first entry and its length.
  EXPECT_EQ(QxItemGetText(note, "TAGS", text, sizeof text), 3);
  EXPECT_STREQ(text, "red");
  double back = 0;
  // The same holds for a number list: the first number is returned. A text item gives 0 and is not
  // converted.
  EXPECT_EQ(QxItemGetNumber(note, "values", &back), 1);
  EXPECT_EQ(back, 1.0);
  EXPECT_EQ(QxItemGetNumber(note, "Title", &back), 0);
  EXPECT_EQ(masked(QxItemInfo(note, "Absent", 6, nullptr, nullptr, nullptr, nullptr)),
            QXERR_ITEM_ABSENT);
  QxNoteClose(note);
  QxDbClose(db);
}

// Several items may share one name. The test walks them in order, replaces them with a single one,
// and checks what happens to values handed out before, to the type of an item that gains an entry,
// and to an item's flags.
TEST_F(Items, SameNamedItemsValueBlocksAndChanges) {
  QXHANDLE db = create_open(path("i.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  for (const char* part : {"one", "two", "three"})
    ASSERT_EQ(QxItemAppend(note, 0, "$Body", 5, QX_TYPE_TEXT, part,
                           static_cast<uint32_t>(std::strlen(part))),
              QX_NOERROR);
  ASSERT_EQ(QxItemAppend(note, 0, "Other", 5, QX_TYPE_TEXT, "x", 1), QX_NOERROR);
  std::vector<std::string> seen;
  QXITEM item = 0;
  QXHANDLE block = 0;
  uint32_t length = 0;
  QXSTATUS s = QxItemInfo(note, "$body", 5, &item, nullptr, &block, &length);
  // This lock stays in place during the walk and the replacement below, so first_value must go on
  // pointing at readable bytes.
  const char* first_value = static_cast<const char*>(QxMemLock(block));
  while (s == QX_NOERROR) {
    const char* v = static_cast<const char*>(QxMemLock(block));
    seen.emplace_back(v + 2, length - 2);
    QxMemUnlock(block);
    // Going on by name skips items of other names, so "Other" is not reported and the walk ends
    // with item-absent after the third "$Body".
    s = QxItemInfoNext(note, item, "$BODY", 5, &item, nullptr, &block, &length);
  }
  EXPECT_EQ(masked(s), QXERR_ITEM_ABSENT);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "three"}));

  // Changing the items leaves a locked value block readable until the note is closed.
  ASSERT_EQ(QxItemSetText(note, "$Body", "replaced", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  EXPECT_EQ(std::string(first_value + 2, 3), "one");
  EXPECT_EQ(item_data(note, "$Body"), "replaced");
  ASSERT_EQ(QxItemInfo(note, "$Body", 5, &item, nullptr, nullptr, nullptr), QX_NOERROR);
  // Setting the text replaced all three items of that name with one, so there is no second to
  // find.
  EXPECT_EQ(masked(QxItemInfoNext(note, item, "$Body", 5, nullptr, nullptr, nullptr, nullptr)),
            QXERR_ITEM_ABSENT);
  // A text item turns into a list when an entry is appended.
  ASSERT_EQ(QxItemAppendTextList(note, "other", "y", 1, 1), QX_NOERROR);
  uint16_t type = 0;
  // The old text "x" becomes the first entry and "y" the second: count 2, lengths 1 and 1, then
  // the characters, eight bytes in all.
  EXPECT_EQ(item_data(note, "Other", &type), std::string("\x02\x00\x01\x00\x01\x00xy", 8));
  EXPECT_EQ(type, QX_TYPE_TEXT_LIST);
  ASSERT_EQ(QxItemInfo(note, "Other", 5, &item, nullptr, nullptr, nullptr), QX_NOERROR);
  ASSERT_EQ(QxItemSetFlags(note, item, nullptr, 0, 0, 4, nullptr, 0, 0), QX_NOERROR);
  uint16_t flags = 0;
  char name[16];
  ASSERT_EQ(QxItemQuery(note, item, name, sizeof name, nullptr, &flags), QX_NOERROR);
  EXPECT_STREQ(name, "Other");
  EXPECT_EQ(flags, 4);
  EXPECT_EQ(QxItemDelete(note, "OTHER", 5), QX_NOERROR);
  EXPECT_EQ(masked(QxItemDelete(note, "Other", 5)), QXERR_ITEM_ABSENT);
  QxMemUnlock(block);
  QxMemUnlock(block);
  QxNoteClose(note);
  QxDbClose(db);
}

// Every value block a note handed out goes at its close, however many there are, and only
// those: one the caller freed first, one of an item changed since, the empty and the large.
TEST_F(Items, ValueBlocksLiveUntilTheCloseAndAllGoThen) {
  QXHANDLE db = create_open(path("i.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  const std::string large(300, 'L');
  const int count = 150;  // more than two batches of the close's frees
  for (int i = 0; i < count; ++i) {
    std::string name = "F" + std::to_string(i);
    // Item 0 has an empty value and item 1 one of 300 bytes; the others hold one to three digits.
    // This covers both ends of the range of block sizes.
    std::string value = i == 0 ? std::string() : i == 1 ? large : std::to_string(i);
    // A name length of 0 with a name given means that the name ends at its terminating zero; the
    // lookups below rely on the same rule.
    ASSERT_EQ(QxItemAppend(note, 0, name.c_str(), 0, QX_TYPE_TEXT, value.data(),
                           static_cast<uint32_t>(value.size())),
              QX_NOERROR);
  }
  std::vector<QXHANDLE> blocks;
  for (int i = 0; i < count; ++i) {
    std::string name = "f" + std::to_string(i);
    QXHANDLE block = 0;
    uint32_t length = 0;
    ASSERT_EQ(QxItemInfo(note, name.c_str(), 0, nullptr, nullptr, &block, &length), QX_NOERROR);
    std::string expected = i == 0 ? std::string() : i == 1 ? large : std::to_string(i);
    ASSERT_EQ(length, expected.size() + 2) << i;
    ASSERT_EQ(QxMemGetSize(block), length) << i;
    const unsigned char* v = static_cast<const unsigned char*>(QxMemLock(block));
    EXPECT_EQ(v[0] | (v[1] << 8), QX_TYPE_TEXT) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(v) + 2, expected.size()), expected) << i;
    QxMemUnlock(block);
    blocks.push_back(block);
  }
  QxMemFree(blocks[5]);  // the caller's own free: the close passes it over
  ASSERT_EQ(QxItemSetText(note, "F7", "changed", QX_TEXT_TO_TERMINATOR), QX_NOERROR);
  // Two bytes of type word and the character "7". The item has a new value by now, but the old
  // block must keep its size and content while the note is open.
  EXPECT_EQ(QxMemGetSize(blocks[7]), 3u);  // kept until the close
  QXHANDLE fresh = 0;
  ASSERT_EQ(QxItemInfo(note, "F7", 0, nullptr, nullptr, &fresh, nullptr), QX_NOERROR);
  // The changed item gets a new block and does not reuse the old one, which a caller may still be
  // reading.
  EXPECT_NE(fresh, blocks[7]);
  blocks.push_back(fresh);
  ASSERT_EQ(QxNoteClose(note), QX_NOERROR);
  // A size of 0 is how the memory calls answer for a handle that no longer exists. It holds for
  // blocks[5] too, which the caller had freed before the close.
  for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(QxMemGetSize(blocks[i]), 0u) << i;
  QxDbClose(db);
}

// A value is checked against its type when it is appended, so a malformed one cannot get into a
// note and be misread later.
TEST_F(Items, MalformedValuesAreRefused) {
  QXHANDLE db = create_open(path("i.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
  std::string big(QX_ITEM_VALUE_MAX + 1, 'x');
  // A number of 4 bytes where 8 are needed; a list that announces two entries but carries one
  // length; a parent reference with a count and no UNID; a text one byte over the maximum; and an
  // item without a name.
  struct Case {
    const char* name;
    uint16_t type;
    std::string data;
    QXSTATUS status;
  } cases[] = {
      {"Short number", QX_TYPE_NUMBER, "1234", QXERR_ITEM_INVALID},
      {"Bad list", QX_TYPE_TEXT_LIST, std::string("\x02\x00\x05\x00", 4), QXERR_ITEM_INVALID},
      {"Range", QX_TYPE_TIME_LIST, std::string("\x01\x00\x00\x00", 4), QXERR_ITEM_INVALID},
      {"Ref", QX_TYPE_PARENT_REF, std::string("\x01\x00", 2), QXERR_ITEM_INVALID},
      {"Huge", QX_TYPE_TEXT, big, QXERR_ITEM_TOO_LARGE},
      {"", QX_TYPE_TEXT, "x", QXERR_INVALID_ARG},
  };
  for (const Case& c : cases)
    EXPECT_EQ(masked(QxItemAppend(note, 0, c.name, static_cast<uint16_t>(std::strlen(c.name)),
                                  c.type, c.data.data(), static_cast<uint32_t>(c.data.size()))),
              c.status)
        << c.name;
  // A null name matches whatever item comes first, so item-absent here means that none of the
  // refused values left an item behind.
  EXPECT_EQ(masked(QxItemInfo(note, nullptr, 0, nullptr, nullptr, nullptr, nullptr)),
            QXERR_ITEM_ABSENT);
  QxNoteClose(note);
  QxDbClose(db);
}

// ---- Design notes and the fixture tool -----------------------------------------------

using Design = StoreTest;

// Holds the result of one walk over rich text. The two vectors grow together, so entry i of both
// describes the same record.
struct Walk {
  std::vector<uint16_t> kinds;
  std::vector<std::string> records;
};

QXSTATUS collect_record(const void* rec, uint16_t kind, uint32_t length, void* ctx) {
  auto* w = static_cast<Walk*>(ctx);
  w->kinds.push_back(kind);
  // The bytes are copied, so they can be compared after the walk whatever happens to the buffer.
  // Returning success tells the walk to go on; a different answer would end it.
  w->records.emplace_back(static_cast<const char*>(rec), length);
  return QX_NOERROR;
}

// Reads two bytes, lowest first, without a bounds check: the string must be at least at + 2 bytes
// long.
uint16_t u16(const std::string& s, std::size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                               (static_cast<unsigned char>(s[at + 1]) << 8));
}

// A design note answers to each text of its first $TITLE item (a text or a text list), whole
// and by its '|' parts, without the blanks around them; an exact match wins over an earlier
// one that differs in case only, which wins over none.
TEST_F(Design, DesignNotesAnswerToEveryNameTheirTitleGives) {
  QXHANDLE db = create_open(path("titles.qxd"));
  struct Form {
    const char* item;                 // the title item's name
    std::vector<const char*> titles;  // one: a text item; more: a text list
  };
  // The forms are saved in this order, and lookups that ignore case depend on it: "ORD" belongs to
  // form 2, while the earlier form 0 has "ord" among its parts.
  const Form forms[] = {
      {"$TITLE", {"  Orders | ord "}},
      {"$Title", {"Stock", "Inventory|inv"}},
      {"$TITLE", {"ORD"}},
      {"$title", {"Dee"}},
  };
  std::vector<uint32_t> ids;
  for (const Form& f : forms) {
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteCreate(db, &note), QX_NOERROR);
    uint16_t cls = QX_NOTE_CLASS_FORM;
    ASSERT_EQ(QxNotePutInfo(note, QX_NOTE_INFO_CLASS, &cls), QX_NOERROR);
    if (f.titles.size() == 1) {
      ASSERT_EQ(QxItemSetText(note, f.item, f.titles[0], QX_TEXT_TO_TERMINATOR), QX_NOERROR);
    } else {
      for (const char* t : f.titles)
        ASSERT_EQ(QxItemAppendTextList(note, f.item, t, QX_TEXT_TO_TERMINATOR, 0), QX_NOERROR);
    }
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    uint32_t id = 0;
    QxNoteGetInfo(note, QX_NOTE_INFO_ID, &id);
    ids.push_back(id);
    QxNoteClose(note);
  }
  {  // A second title item on the last form is not read.
    QXHANDLE note = 0;
    ASSERT_EQ(QxNoteOpen(db, ids[3], 0, &note), QX_NOERROR);
    ASSERT_EQ(QxItemAppend(note, 0, "$TITLE", 6, QX_TYPE_TEXT, "Second", 6), QX_NOERROR);
    ASSERT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
    QxNoteClose(note);
  }
  struct Lookup {
    const char* name;
    int form;  // index into forms; -1: not found
  };
  // "ORD" finds form 2 because an exact match beats the earlier "ord" of form 0. "Ord" matches no
  // title exactly, so the first match that ignores case wins, which is form 0. " ord " shows that
  // blanks around the name asked for are ignored too.
  const Lookup lookups[] = {
      {"Orders", 0},     {" ord ", 0},    {"Orders | ord", 0}, {"orders", 0},
      {"ORD", 2},        {"Ord", 0},      {"Stock", 1},        {"inv", 1},
      {"Inventory", 1},  {"STOCK", 1},    {"Dee", 3},          {"Second", -1},
      {"Inventory|inv", 1}, {"nothing", -1},
  };
  for (const Lookup& l : lookups) {
    uint32_t id = 0;
    QXSTATUS s = QxDbFindDesignNote(db, l.name, QX_NOTE_CLASS_FORM, &id);
    if (l.form < 0) {
      EXPECT_EQ(masked(s), QXERR_DESIGN_NOT_FOUND) << l.name;
    } else {
      EXPECT_EQ(s, QX_NOERROR) << l.name;
      EXPECT_EQ(id, ids[l.form]) << l.name;
    }
  }
  uint32_t id = 0;
  // The name exists but on a form, so a search among views must not find it.
  EXPECT_EQ(masked(QxDbFindDesignNote(db, "Orders", QX_NOTE_CLASS_VIEW, &id)),
            QXERR_DESIGN_NOT_FOUND);
  QxDbClose(db);
}

// Builds a database from a text description with the fixture tool and checks the form note's items
// down to single bytes, because another reader depends on this exact layout.
TEST_F(Design, FormsAreWrittenAsTheFormReaderReadsThem) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(
      qxdb::parse_description("form Customer Records | Cust\n"
                              "  type response\n"
                              "  field Nm text description=Full_name\n"
                              "  field Amount number fixed 2\n"
                              "  field Tags text list keywords=red;green|g\n"
                              "  subform Address\n"
                              "form (Hidden)\n"
                              "document Customer\n"
                              "  Nm = Ann\n",
                              &spec, &error))
      << error;
  ASSERT_EQ(qxdb::build_database(path("f.qxd"), spec, &error), QX_NOERROR) << error;
  QXHANDLE db = 0;
  ASSERT_EQ(QxDbOpen(path("f.qxd").c_str(), &db), QX_NOERROR);
  uint32_t id = 0, again = 0;
  ASSERT_EQ(QxDbFindDesignNote(db, "Cust", QX_NOTE_CLASS_FORM, &id), QX_NOERROR);
  // The table name and the alias lead to the same note, and the case of the name does not matter.
  ASSERT_EQ(QxDbFindDesignNote(db, "customer records", QX_NOTE_CLASS_FORM, &again), QX_NOERROR);
  EXPECT_EQ(id, again);
  EXPECT_EQ(masked(QxDbFindDesignNote(db, "Cust", QX_NOTE_CLASS_VIEW, &again)),
            QXERR_DESIGN_NOT_FOUND);
  EXPECT_EQ(masked(QxDbFindDesignNote(db, "Nobody", QX_NOTE_CLASS_FORM, &again)),
            QXERR_DESIGN_NOT_FOUND);
  QXHANDLE form = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &form), QX_NOERROR);
  uint16_t type = 0, cls = 0;
  QxNoteGetInfo(form, QX_NOTE_INFO_CLASS, &cls);
  EXPECT_EQ(cls, QX_NOTE_CLASS_FORM);
  // $TITLE: aliases first, the table name last.
  EXPECT_EQ(item_data(form, "$TITLE", &type),
            std::string("\x02\x00\x04\x00\x10\x00", 6) + "CustCustomer Records");
  EXPECT_EQ(type, QX_TYPE_TEXT_LIST);
  EXPECT_EQ(item_data(form, "$Flags", &type), "");
  // The field names form one text list in the order of the description: count 3, lengths 2, 6 and
  // 4, then the names.
  EXPECT_EQ(item_data(form, "$Fields", &type),
            std::string("\x03\x00\x02\x00\x06\x00\x04\x00", 8) + "NmAmountTags");
  std::string info = item_data(form, "$Info", &type);
  EXPECT_EQ(type, QX_TYPE_RICH_TEXT);
  ASSERT_EQ(info.size(), QxOdsSize(QX_ODS_FORM_INFO));
  EXPECT_EQ(info.substr(0, 4), std::string("\x86\x18\x01\x00", 4));
  EXPECT_EQ(info[4], 0x08);  // response form

  std::string body = item_data(form, "$Body", &type);
  Walk walk;
  ASSERT_EQ(QxRichTextEnum(body.data(), static_cast<uint32_t>(body.size()), collect_record, &walk),
            QX_NOERROR);
  std::vector<uint16_t> column = {0x81, 0xFF82, 0x83, 0xFF85, 0x81, 0xFF82, 0x83, 0xFF85, 0xFF8A};
  std::vector<uint16_t> expected;
  // Each of the three fields contributes the same nine records and the subform one more, 28 in
  // all. A field's own record is the last of its nine, which gives the indexes 8, 17 and 26 used
  // below, and 27 for the subform.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), column.begin(), column.end());
  expected.push_back(0xFF7E);
  EXPECT_EQ(walk.kinds, expected);
  // The first column's records, field by field.
  EXPECT_EQ(walk.records[0], "\x81\x02");
  const std::string& pab = walk.records[1];
  ASSERT_EQ(pab.size(), 64u);
  EXPECT_EQ(u16(pab, 2), 64);
  EXPECT_EQ(u16(pab, 4), 1);  // id i + 1
  EXPECT_EQ(u16(pab, 14), 1440);
  EXPECT_EQ(u16(pab, 22), 720);
  EXPECT_EQ(walk.records[2], std::string("\x83\x04\x02\x00", 4));
  EXPECT_EQ(walk.records[7].substr(8), "Nm");
  const std::string& field = walk.records[8];
  // The record states its own length in its second word, and this must agree with the length the
  // walk reported.
  EXPECT_EQ(u16(field, 2), field.size());
  EXPECT_EQ(u16(field, 4), 0x0002);  // editable
  EXPECT_EQ(u16(field, 6), QX_TYPE_TEXT);
  EXPECT_EQ(u16(field, 8), 0x3000);  // ';' when shown, no input separator
  // These two words are the lengths of the name "Nm" (2) and the description "Full name" (9),
  // which follow the fixed part of 36 bytes without a separator. The underscore in the description
  // file has become a blank.
  EXPECT_EQ(u16(field, 0x1E), 2);
  EXPECT_EQ(u16(field, 0x20), 9);
  EXPECT_EQ(field.substr(36), "NmFull name");
  const std::string& amount = walk.records[17];
  EXPECT_EQ(u16(amount, 6), QX_TYPE_NUMBER);
  EXPECT_EQ(amount[10], 2);  // digits
  EXPECT_EQ(amount[11], 1);  // fixed
  const std::string& tags = walk.records[26];
  // The word "list" after "text" in the description turns the field's type into a text list.
  EXPECT_EQ(u16(tags, 6), QX_TYPE_TEXT_LIST);
  EXPECT_EQ(u16(tags, 4), 0x0202);  // keyword list present
  EXPECT_EQ(tags.substr(tags.size() - u16(tags, 0x22)),
            std::string("\x02\x00\x03\x00\x07\x00redgreen|g", 16));
  const std::string& sub = walk.records[27];
  EXPECT_EQ(u16(sub, 4), 14);
  EXPECT_EQ(sub.substr(12), "Address");
  QxNoteClose(form);
  QxDbClose(db);
}

TEST_F(Design, RichTextWalkStopsOnAnswerAndRefusesBrokenRecords) {
  // A field record of odd length followed directly by a record, then a padded text run.
  std::string field(37, '\0');
  // The kind is stored low byte first, so 8A FF reads as 0xFF8A. The word after it is the record's
  // length, here the odd number 37.
  field[0] = '\x8A';
  field[1] = '\xFF';
  field[2] = 37;
  std::string run = std::string("\x85\xFF\x09\x00\x01\x00\x00\x0A", 8) + "x";
  const std::string pad(1, '\0');
  // The second record starts at offset 37, right behind the odd-sized field record. It ends at 39,
  // so one filler byte brings the text run to 40; the run is 9 bytes long and needs another
  // filler. The walk must accept an odd record both with and without the filler.
  std::string body = field + "\x81\x02" + pad + run + pad + "\x81\x02";
  Walk walk;
  ASSERT_EQ(QxRichTextEnum(body.data(), static_cast<uint32_t>(body.size()), collect_record, &walk),
            QX_NOERROR);
  EXPECT_EQ(walk.kinds, (std::vector<uint16_t>{0xFF8A, 0x81, 0xFF85, 0x81}));
  // Two more bytes in front of the first record must be skipped, and the same four records be
  // found.
  std::string typed = std::string("\x01\x00", 2) + body;
  walk = Walk();
  ASSERT_EQ(
      QxRichTextEnum(typed.data(), static_cast<uint32_t>(typed.size()), collect_record, &walk),
      QX_NOERROR);
  EXPECT_EQ(walk.kinds.size(), 4u);
  // A callback answer other than 0 ends the walk and comes back to the caller unchanged, so it can
  // carry the caller's own meaning.
  auto stop = [](const void*, uint16_t, uint32_t, void*) -> QXSTATUS { return 1540; };
  EXPECT_EQ(QxRichTextEnum(body.data(), static_cast<uint32_t>(body.size()), stop, nullptr), 1540);
  // The first record claims 9 bytes and has 2, the second claims 2 although its head alone takes
  // 4, the third ends before its length, and the last claims a length of 0, on which a walk would
  // not advance.
  for (const std::string& broken : {std::string("\x81\x09", 2), std::string("\x8A\xFF\x02\x00", 4),
                                    std::string("\x81", 1), std::string("\x81\x00", 2)})
    EXPECT_EQ(masked(QxRichTextEnum(broken.data(), static_cast<uint32_t>(broken.size()),
                                    collect_record, &walk)),
              QXERR_ITEM_INVALID);
}

// The JSON form of a description must lead to a working database just as the text form does. The
// database is then copied by note class, once with a mask that matches the form and once with one
// that matches nothing in it.
TEST_F(Design, JsonDescriptionsAndCopyByClass) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description(
      R"({"title": "J", "forms": [{"name": "Order", "fields": [{"name": "Qty", "type": "number"},
          {"name": "When", "type": "timestamp"}]}],
          "documents": [{"form": "Order", "label": "o", "items": {"Qty": 3, "When": "2020-01-02 03:04:05"}},
                        {"form": "Order", "parent": "o", "items": {"Qty": [1, 2]}}]})",
      &spec, &error))
      << error;
  ASSERT_EQ(qxdb::build_database(path("j.qxd"), spec, &error), QX_NOERROR) << error;
  EXPECT_FALSE(qxdb::parse_description("{\"forms\": [", &spec, &error));
  // The bad type is on the second line, and the error text must name that line so that the author
  // of a description can find it.
  EXPECT_FALSE(qxdb::parse_description("form X\n  field A nosuchtype\n", &spec, &error));
  EXPECT_NE(error.find("line 2"), std::string::npos);

  QXHANDLE src = 0;
  ASSERT_EQ(QxDbOpen(path("j.qxd").c_str(), &src), QX_NOERROR);
  QXHANDLE dst = create_open(path("copy.qxd"));
  // The two all-ones arguments are the same in both copies of this test; what decides between them
  // is the class mask at the end.
  ASSERT_EQ(QxDbCopyByClass(src, dst, 0xFFFFFFFF, 0xFFFFFFFF, QX_NOTE_CLASS_FORM), QX_NOERROR);
  uint32_t in_src = 0, in_dst = 0;
  ASSERT_EQ(QxDbFindDesignNote(src, "Order", QX_NOTE_CLASS_FORM, &in_src), QX_NOERROR);
  ASSERT_EQ(QxDbFindDesignNote(dst, "Order", QX_NOTE_CLASS_FORM, &in_dst), QX_NOERROR);
  QXHANDLE a = 0, b = 0;
  QxNoteOpen(src, in_src, 0, &a);
  QxNoteOpen(dst, in_dst, 0, &b);
  EXPECT_EQ(item_data(a, "$Body"), item_data(b, "$Body"));
  QXNOTEIDENTITY ia, ib;
  QxNoteGetInfo(a, QX_NOTE_INFO_IDENTITY, &ia);
  QxNoteGetInfo(b, QX_NOTE_INFO_IDENTITY, &ib);
  // A copied note keeps its UNID, so it can be recognised as the same note in both databases.
  EXPECT_EQ(std::memcmp(&ia.unid, &ib.unid, 16), 0);
  QxNoteClose(a);
  QxNoteClose(b);
  // The mask the temporary database is made with copies none of these classes.
  QXHANDLE table = 0;
  QXHANDLE empty = create_open(path("temp.qxd"));
  // 0xF2 contains neither bit 0x1, the class of the documents, nor bit 0x4, the class of the form,
  // so the copy succeeds and brings over no note.
  ASSERT_EQ(QxDbCopyByClass(src, empty, 0xFFFFFFFF, 0xFFFFFFFF, 0xF2), QX_NOERROR);
  ASSERT_EQ(QxDbGetModifiedNoteTable(empty, QX_NOTE_CLASS_ALL, nullptr, nullptr, &table),
            QX_NOERROR);
  EXPECT_EQ(QxIdTableCount(table), 0u);
  QxMemFree(table);
  QxDbClose(empty);
  QxDbClose(dst);
  QxDbClose(src);
}

// Describes, builds and lists a small database, and looks for fragments of the output and not for
// the whole text, so the ids and times in it do not matter.
TEST_F(Design, ListingShowsNotesAndTheirItems) {
  qxdb::DatabaseSpec spec;
  std::string error;
  ASSERT_TRUE(qxdb::parse_description("title Shop\nform Item\n  field Price number\n"
                                      "document Item label=a\n  Price = 2.5\n"
                                      "document Item parent=a\n  Tags = x ; y\n",
                                      &spec, &error))
      << error;
  ASSERT_EQ(qxdb::build_database(path("l.qxd"), spec, &error), QX_NOERROR) << error;
  QXHANDLE db = 0;
  ASSERT_EQ(QxDbOpen(path("l.qxd").c_str(), &db), QX_NOERROR);
  std::ostringstream out;
  ASSERT_EQ(qxdb::list_database(db, out), QX_NOERROR);
  QxDbClose(db);
  std::string text = out.str();
  // Tags is not a field of the form. Its value, written with a semicolon, still becomes a text
  // list of two entries, while Price is stored as a number.
  for (const char* expected : {"title: \"Shop\"", "(form, class 0x4)", "fields: Price",
                               "Price [0x300] = 2.5", "Tags [0x501] = [\"x\" ; \"y\"]", " parent "})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

// ---- Servers, paths and access -------------------------------------------------------

using Servers = StoreTest;

// A path of the form server!!file is resolved inside the folder configured for that server. The
// test first shows that ordinary names work, then tries ways out of the folder: parent steps,
// absolute paths, backslashes, a drive letter and a symbolic link.
TEST_F(Servers, ServerPathsStayInTheServersFolder) {
  ASSERT_EQ(QxDbCreate("CN=Alpha/O=Test!!sales.qxd", 0xFF01, 1), QX_NOERROR);
  EXPECT_TRUE(fs::exists(dir_ / "alpha" / "sales.qxd"));
  fs::create_directories(dir_ / "alpha" / "sub");
  QXHANDLE db = 0;
  // This path would end up inside the folder again, yet it is refused: a parent step is not
  // accepted in a server path, wherever it leads.
  ASSERT_EQ(QxDbOpen("alpha/test!!sub/../sales.qxd", &db), QXERR_PATH_OUTSIDE_SERVER);
  ASSERT_EQ(QxDbOpen("alpha/test!!sales.qxd", &db), QX_NOERROR);  // display form, any case
  char canonical[QX_MAXPATH], expanded[QX_MAXPATH], server[QX_MAXPATH], file[QX_MAXPATH];
  ASSERT_EQ(QxDbGetPathNames(db, canonical, expanded), QX_NOERROR);
  // The name was given in its short form and lower case, but the handle reports the server as the
  // settings spell it.
  EXPECT_STREQ(expanded, "CN=Alpha/O=Test!!sales.qxd");
  ASSERT_EQ(QxPathSplitNet(expanded, nullptr, server, file), QX_NOERROR);
  EXPECT_STREQ(server, "CN=Alpha/O=Test");
  EXPECT_STREQ(file, "sales.qxd");
  QxDbClose(db);

  // This file lies one level above the server's folder, where the paths below would lead if they
  // were followed. It is empty because an empty file is the one kind that a create may replace.
  write_file(dir_ / "secret.qxd", "");
  fs::create_directories(dir_ / "alpha" / "deep");
  std::error_code ec;
  // The link points from inside the server's folder to the folder above it, so the path through it
  // contains no parent step and is only found out by resolving it. The error code form is used so
  // that a system without the right to make links does not raise an exception.
  fs::create_directory_symlink(dir_, dir_ / "alpha" / "deep" / "out", ec);
  struct Case {
    const char* path;
    QXSTATUS status;
  } cases[] = {
      {"CN=Alpha/O=Test!!../secret.qxd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Alpha/O=Test!!deep/../../secret.qxd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Alpha/O=Test!!..\\secret.qxd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Alpha/O=Test!!/etc/passwd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Alpha/O=Test!!\\secret.qxd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Alpha/O=Test!!C:\\secret.qxd", QXERR_PATH_OUTSIDE_SERVER},
      {"CN=Beta/O=Test!!sales.qxd", QXERR_SERVER_UNKNOWN},
  };
  for (const Case& c : cases) {
    // Open, create and delete must agree on every one of these paths, since a check missing from
    // just one of them would be enough to leave the folder.
    EXPECT_EQ(masked(QxDbOpen(c.path, &db)), c.status) << c.path;
    EXPECT_EQ(masked(QxDbCreate(c.path, 1, 1)), c.status) << c.path;
    EXPECT_EQ(masked(QxDbDelete(c.path)), c.status) << c.path;
  }
  if (!ec) {  // links need rights that Windows may not give
    EXPECT_EQ(masked(QxDbCreate("CN=Alpha/O=Test!!deep/out/secret2.qxd", 1, 1)),
              QXERR_PATH_OUTSIDE_SERVER);
    EXPECT_FALSE(fs::exists(dir_ / "secret2.qxd"));
  }
  // Had one of the creates reached this empty file, it would now hold a database header.
  EXPECT_EQ(read_file(dir_ / "secret.qxd"), "");

  char out[QX_MAXPATH];
  ASSERT_EQ(QxPathBuildNet(0, "CN=Alpha/O=Test", "a.qxd", out), QX_NOERROR);
  EXPECT_STREQ(out, "CN=Alpha/O=Test!!a.qxd");
  // The double slash and the single dot disappear, and "b/.." cancels out, leaving a and c.qxd.
  // The server part before the exclamation marks is kept, and the separators become those of the
  // platform.
  ASSERT_EQ(QxPathCanonicalize("x!!a//./b/../c.qxd", 0, out, 127), QX_NOERROR);
  std::string sep(1, fs::path::preferred_separator);
  EXPECT_EQ(std::string(out), "x!!a" + sep + "c.qxd");
}

// Reads the configured server names and then searches a directory handle, where the search reports
// files and folders in place of notes.
TEST_F(Servers, ServerListAndDirectoryListing) {
  write_settings("");
  QXHANDLE list = 0;
  ASSERT_EQ(QxGetServerList(0, &list), QX_NOERROR);
  const void* p = QxMemLock(list);
  ASSERT_EQ(QxTextListCount(p, 0), 1);
  const char* name;
  uint16_t length;
  ASSERT_EQ(QxTextListGetEntry(p, 0, 0, &name, &length), QX_NOERROR);
  // The entry is given as a pointer into the locked list and a length, with no terminating zero,
  // so the length must be used.
  EXPECT_EQ(std::string(name, length), "CN=Alpha/O=Test");
  QxMemUnlock(list);
  QxMemFree(list);

  ASSERT_EQ(QxDbCreate("CN=Alpha/O=Test!!b.qxd", 1, 1), QX_NOERROR);
  fs::create_directories(dir_ / "alpha" / "sub");
  ASSERT_EQ(QxDbCreate("CN=Alpha/O=Test!!sub/a.QXD", 1, 1), QX_NOERROR);
  write_file(dir_ / "alpha" / "readme.txt", "x");
  QXHANDLE dir = 0;
  ASSERT_EQ(QxDbOpen("CN=Alpha/O=Test!!", &dir), QX_NOERROR);
  std::vector<std::string> entries;
  // Records without the match flag are passed over. The path is found in the summary under "$path"
  // and copied before the callback returns. The answer 0 lets the search go on.
  auto cb = [](void* ctx, const QXMATCHRECORD* m, const void* summary) -> QXSTATUS {
    if (!(m->matchFlags & QX_SEARCH_MATCH)) return 0;
    const char* text;
    uint16_t len, type;
    if (QxItemGetTextRef(summary, "$path", &text, &len, &type))
      static_cast<std::vector<std::string>*>(ctx)->emplace_back(text, len);
    return 0;
  };
  ASSERT_EQ(QxDbSearch(dir, nullptr, nullptr, 6, 0x6004, nullptr, cb, &entries, nullptr),
            QX_NOERROR);
  // The listing goes into subfolders and gives their files with the path from the server's folder.
  // The extension is recognised in upper case too, and readme.txt does not appear.
  EXPECT_EQ(entries, (std::vector<std::string>{"b.qxd", "sub", "sub/a.QXD"}));
  // The callback's answer ends the search.
  auto stop = [](void*, const QXMATCHRECORD*, const void*) -> QXSTATUS { return 0x107; };
  // An answer other than 0 ends the search and is handed back unchanged.
  EXPECT_EQ(QxDbSearch(dir, nullptr, nullptr, 6, 0x6004, nullptr, stop, nullptr, nullptr), 0x107);
  QxDbClose(dir);
  ASSERT_EQ(QxDbOpen("", &dir), QX_NOERROR);  // the local data folder
  uint16_t kind = 0;
  QxDbGetKind(dir, &kind);
  EXPECT_EQ(kind, QX_DBKIND_DIRECTORY);
  QxDbClose(dir);
}

// One database is held through two kinds of open: by its full path, which is local and
// unrestricted, and by its server name, where the access list applies. The local handle changes
// the list for each case, and the server handle is then tried on each right.
TEST_F(Servers, AccessListIsEnforcedOnServerOpens) {
  ASSERT_EQ(QxDbCreate("CN=Alpha/O=Test!!acl.qxd", 0xFF01, 1), QX_NOERROR);
  QXHANDLE local = 0;
  ASSERT_EQ(QxDbOpen((dir_ / "alpha" / "acl.qxd").string().c_str(), &local), QX_NOERROR);
  uint32_t form = add_document(local, "form", QX_NOTE_CLASS_FORM);
  // A level grants a set of rights and the flags can add to it: level 3 may write documents only
  // with the create-documents flag, and level 4 may change the design only with the create-design
  // flag, which level 6 does not need.
  struct Case {
    uint16_t level, flags;
    bool open, read, documents, design;
  } cases[] = {
      {0, 0, false, false, false, false},
      {2, 0, true, true, false, false},
      {3, 0, true, true, false, false},
      {3, QX_ACCESS_FLAG_CREATE_DOCUMENTS, true, true, true, false},
      {4, 0, true, true, true, false},
      {4, QX_ACCESS_FLAG_CREATE_DESIGN, true, true, true, true},
      {6, 0, true, true, true, true},
  };
  for (const Case& c : cases) {
    // A null name sets the default entry, which applies to users without an entry of their own.
    ASSERT_EQ(QxDbSetAccess(local, nullptr, c.level, c.flags), QX_NOERROR);
    QXHANDLE remote = 0;
    QXSTATUS s = QxDbOpen("CN=Alpha/O=Test!!acl.qxd", &remote);
    SCOPED_TRACE("level " + std::to_string(c.level) + " flags " + std::to_string(c.flags));
    if (!c.open) {
      EXPECT_EQ(masked(s), QXERR_NOT_AUTHORIZED);
      continue;
    }
    ASSERT_EQ(s, QX_NOERROR);
    uint16_t level = 99, flags = 99;
    ASSERT_EQ(QxDbGetAccess(remote, &level, &flags), QX_NOERROR);
    EXPECT_EQ(level, c.level);
    EXPECT_EQ(flags, c.flags);
    QXHANDLE note = 0;
    EXPECT_EQ(QxNoteOpen(remote, form, 0, &note) == QX_NOERROR, c.read);
    QxNoteClose(note);
    ASSERT_EQ(QxNoteCreate(remote, &note), QX_NOERROR);
    // The new note was given no class, so it is saved as a document and needs only the right to
    // write documents.
    EXPECT_EQ(masked(QxNoteUpdate(note, 0)), c.documents ? QX_NOERROR : QXERR_NOT_AUTHORIZED);
    QxNoteClose(note);
    EXPECT_EQ(masked(QxNoteDelete(remote, form, 0)) != QXERR_NOT_AUTHORIZED, c.design);
    // When the design right is present, the delete just above has removed the form, so the local
    // handle adds another for the next case to read and delete.
    if (c.design) form = add_document(local, "form", QX_NOTE_CLASS_FORM);
    EXPECT_EQ(masked(QxDbSetTitle(remote, "t")), c.design ? QX_NOERROR : QXERR_NOT_AUTHORIZED);
    // Changing the access list takes level 6; the design right alone is not enough, as the case
    // with level 4 shows. At level 6 the call sets the values that are already there, so the case
    // is not disturbed.
    EXPECT_EQ(masked(QxDbSetAccess(remote, nullptr, 6, 0)),
              c.level == 6 ? QX_NOERROR : QXERR_NOT_AUTHORIZED);
    QxDbClose(remote);
  }
  // Named entries, matched without regard to case or form of the name.
  ASSERT_EQ(QxDbSetAccess(local, "CN=Ann Lee/O=Acme", 3, QX_ACCESS_FLAG_CREATE_DOCUMENTS),
            QX_NOERROR);
  uint16_t level = 0, flags = 0;
  // The name is asked for in its short form and lower case, while the entry was made with the full
  // one.
  ASSERT_EQ(QxDbGetAccessForUser(local, "ann lee/acme", &level, &flags), QX_NOERROR);
  EXPECT_EQ(level, 3);
  ASSERT_EQ(QxDbGetAccessForUser(local, "Someone Else", &level, &flags), QX_NOERROR);
  EXPECT_EQ(level, 6);  // the default entry, set last by the table above
  // A local open has full access whatever the list says.
  ASSERT_EQ(QxDbSetAccess(local, nullptr, 0, 0), QX_NOERROR);
  EXPECT_EQ(QxDbSetTitle(local, "still mine"), QX_NOERROR);
  // The local handle is still open, so the database is in use, and this is reported first. With
  // the handle closed, the same call gets as far as the access list, where the default entry now
  // has level 0.
  EXPECT_EQ(masked(QxDbDelete("CN=Alpha/O=Test!!acl.qxd")), QXERR_DB_IN_USE);
  QxDbClose(local);
  EXPECT_EQ(masked(QxDbDelete("CN=Alpha/O=Test!!acl.qxd")), QXERR_NOT_AUTHORIZED);
  EXPECT_TRUE(fs::exists(dir_ / "alpha" / "acl.qxd"));
}

// ---- Write failures ------------------------------------------------------------------

using WriteFailures = StoreTest;

// Every kind of write through a read-only handle must be refused, with the file byte for byte as
// before. The second part shows that the restriction belongs to the handle and not to the shared
// database.
TEST_F(WriteFailures, ReadOnlyOpenWritesNothing) {
  QXHANDLE db = create_open(path("r.qxd"));
  uint32_t id = add_document(db, "kept");
  QxDbClose(db);
  std::string before = read_file(path("r.qxd"));
  ASSERT_EQ(
      QxDbOpenExtended(path("r.qxd").c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &db, nullptr, nullptr),
      QX_NOERROR);
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  QxItemSetText(note, "Subject", "changed", QX_TEXT_TO_TERMINATOR);
  // Changing the open note in memory is allowed; the refusal comes when the change is to be saved.
  EXPECT_EQ(masked(QxNoteUpdate(note, 0)), QXERR_DB_READ_ONLY);
  QxNoteClose(note);
  EXPECT_EQ(masked(QxNoteDelete(db, id, 0)), QXERR_DB_READ_ONLY);
  EXPECT_EQ(masked(QxDbSetTitle(db, "x")), QXERR_DB_READ_ONLY);
  EXPECT_EQ(subject(db, id), "kept");
  QxDbClose(db);
  EXPECT_EQ(read_file(path("r.qxd")), before);
  // Read-only belongs to the handle: another handle to the same file writes.
  ASSERT_EQ(QxDbOpenExtended(path("r.qxd").c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &db, nullptr,
                             nullptr),
            QX_NOERROR);
  QXHANDLE writer = 0;
  ASSERT_EQ(QxDbOpen(path("r.qxd").c_str(), &writer), QX_NOERROR);
  uint32_t added = add_document(writer, "new");
  // The read-only handle sees what the other handle saved, since both share one database in
  // memory.
  EXPECT_EQ(subject(db, added), "new");
  QxDbClose(writer);
  QxDbClose(db);
}

#if !defined(_WIN32)
// A file size limit makes the disk "full": the write fails with a status and the database
// stays as it was, in memory and on disk.
TEST_F(WriteFailures, DiskFullLeavesTheDatabaseAsItWas) {
  QXHANDLE db = create_open(path("full.qxd"));
  uint32_t id = add_document(db, "before");
  QXTIME data_before{}, design_before{};
  QxDbGetModifiedTimes(db, &data_before, &design_before);
  std::string bytes_before = read_file(path("full.qxd"));
  QXHANDLE note = 0;
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  std::string big(60000, 'b');
  ASSERT_EQ(QxItemSetText(note, "Subject", big.c_str(), static_cast<uint16_t>(big.size())),
            QX_NOERROR);

  struct sigaction ignore {
  }, old{};
  // Exceeding the file size limit sends SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write returns an error, which is what the library must handle.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Leaves 1000 bytes for records of about 60 KB, so a write may get some bytes into the file
  // before it fails. Those bytes must not remain.
  small.rlim_cur = bytes_before.size() + 1000;
  setrlimit(RLIMIT_FSIZE, &small);
  // The status is kept and checked later, so that the limit and the signal handler are put back
  // before an assertion can leave the test. Both hold for the whole process, not just for this
  // file.
  QXSTATUS update = QxNoteUpdate(note, 0);
  QXHANDLE fresh = 0;
  QxNoteCreate(db, &fresh);
  QxItemSetText(fresh, "Subject", big.c_str(), static_cast<uint16_t>(big.size()));
  QXSTATUS create = QxNoteUpdate(fresh, 0);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(masked(update), QXERR_DB_WRITE_FAILED);
  EXPECT_EQ(masked(create), QXERR_DB_WRITE_FAILED);
  // Compares the whole file, so a partly written record left at its end would be noticed.
  EXPECT_EQ(read_file(path("full.qxd")), bytes_before);
  EXPECT_EQ(subject(db, id), "before");
  QXTIME data_after{}, design_after{};
  QxDbGetModifiedTimes(db, &data_after, &design_after);
  EXPECT_EQ(std::memcmp(&data_before, &data_after, 8), 0);
  // With room again the same handle saves.
  EXPECT_EQ(QxNoteUpdate(note, 0), QX_NOERROR);
  QxNoteClose(note);
  QxNoteClose(fresh);
  QxDbClose(db);
  ASSERT_EQ(QxDbOpen(path("full.qxd").c_str(), &db), QX_NOERROR);
  ASSERT_EQ(QxNoteOpen(db, id, 0, &note), QX_NOERROR);
  EXPECT_TRUE(item_data(note, "Subject") == big);
  QxNoteClose(note);
  QxDbClose(db);
}

// Access the system refuses gives its own status. Run in a child that gives up root,
// which would otherwise read anything.
TEST_F(WriteFailures, UnreadableFileGivesAccessStatus) {
  QXHANDLE db = create_open(path("locked.qxd"));
  QxDbClose(db);
  fs::permissions(path("locked.qxd"), fs::perms::none);
  // After the child gives up root it must still be able to pass through these folders. Only the
  // file itself is closed to it, so the refusal that is tested comes from the file's own
  // permissions.
  fs::permissions(dir_, fs::perms::all);
  fs::permissions(dir_ / "data", fs::perms::all);
  // Giving up root cannot be undone in the same process, so it is done in a child; the parent
  // keeps the rights it needs for cleaning up.
  pid_t child = fork();
  if (child == 0) {
    // The child answers by its exit code: 3 when it could not give up root, 0 when the open gave
    // the expected status, and 1 otherwise. _exit skips the exit handlers and buffers that it
    // inherited from the test program.
    if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
    QXHANDLE h = 0;
    QXSTATUS s = QxDbOpen(path("locked.qxd").c_str(), &h);
    _exit((s & QX_STATUS_MASK) == QXERR_FILE_ACCESS ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child that was ended by a signal has no exit code, so this must hold before the code is
  // read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop root rights here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

// ---- Text lists, ID tables, on-disk structures ---------------------------------------

using Structures = StoreTest;

// The same steps are run on both forms of a text list, with and without a leading type word, and
// the block is then compared byte for byte. The handle stays the same while the list grows.
TEST_F(Structures, TextListBlocksGrowInPlace) {
  for (uint16_t prefixed : {0, 1}) {
    QXHANDLE list = 0;
    ASSERT_EQ(QxTextListCreate(&list, prefixed), QX_NOERROR);
    ASSERT_EQ(QxTextListAddEntry(list, prefixed, QX_TEXTLIST_APPEND, "bb", 2), QX_NOERROR);
    ASSERT_EQ(QxTextListAddEntry(list, prefixed, 0, "a", 1), QX_NOERROR);
    // An index equal to the number of entries adds at the end; a larger one, such as 9 below, is
    // refused and leaves the list as it is. The entry is empty, which a list may hold.
    ASSERT_EQ(QxTextListAddEntry(list, prefixed, 2, "", 0), QX_NOERROR);
    EXPECT_EQ(masked(QxTextListAddEntry(list, prefixed, 9, "x", 1)), QXERR_TEXTLIST_INDEX);
    // Locked only after the last change, since adding an entry changes the size of the block.
    const char* p = static_cast<const char*>(QxMemLock(list));
    // Count 3, lengths 1, 2 and 0, then the characters of "a" and "bb": 11 bytes, or 13 with the
    // type word in front. The text is a separate literal because the letters a and b directly
    // after a hex escape would be read as part of it.
    std::string expected = std::string("\x03\x00\x01\x00\x02\x00\x00\x00", 8) + "abb";
    if (prefixed) expected = std::string("\x01\x05", 2) + expected;
    EXPECT_EQ(std::string(p, QxMemGetSize(list)), expected);
    EXPECT_EQ(QxTextListSize(p, prefixed), expected.size());
    EXPECT_EQ(QxTextListCount(p, prefixed), 3);
    const char* text;
    uint16_t length;
    ASSERT_EQ(QxTextListGetEntry(p, prefixed, 1, &text, &length), QX_NOERROR);
    EXPECT_EQ(std::string(text, length), "bb");
    // For reading, the last valid index is 2; the index 3 that would be accepted for adding an
    // entry is out of range here.
    EXPECT_EQ(masked(QxTextListGetEntry(p, prefixed, 3, &text, &length)), QXERR_TEXTLIST_INDEX);
    QxMemUnlock(list);
    QxMemFree(list);
  }
}

// An ID table is an ordered set kept in a memory block. The test inserts out of order and with a
// duplicate, scans the result, and then uses the calls on blocks that are not ID tables.
TEST_F(Structures, IdTablesAreSortedSets) {
  QXHANDLE t = 0;
  ASSERT_EQ(QxIdTableCreate(&t), QX_NOERROR);
  // The second 8 is accepted without an error but not stored again, so five inserts give a count
  // of 4.
  for (uint32_t id : {40u, 8u, 0x80000004u, 8u, 16u}) ASSERT_EQ(QxIdTableInsert(t, id), QX_NOERROR);
  EXPECT_EQ(QxIdTableCount(t), 4u);
  EXPECT_EQ(QxIdTableDelete(t, 16), QX_NOERROR);
  EXPECT_EQ(masked(QxIdTableDelete(t, 16)), QXERR_NOTE_NOT_FOUND);
  EXPECT_EQ(QxIdTableIsMember(t, 40), 1);
  EXPECT_EQ(QxIdTableIsMember(t, 41), 0);
  std::vector<uint32_t> ids;
  uint32_t id = 0;
  for (int first = 1; QxIdTableScan(t, first, &id); first = 0) ids.push_back(id);
  // The order is that of unsigned numbers, so an id with the top bit set comes last and not first.
  EXPECT_EQ(ids, (std::vector<uint32_t>{8, 40, 0x80000004u}));
  ASSERT_TRUE(QxIdTableScan(t, 1, &id));  // a new scan starts over
  EXPECT_EQ(id, 8u);
  QxMemFree(t);
  QXHANDLE other = 0;
  // A plain memory block is a valid handle but not a table. The calls that return a number answer
  // 0, and the one that changes the table answers with a status.
  ASSERT_EQ(QxMemAlloc(64, 0, &other), QX_NOERROR);
  EXPECT_EQ(QxIdTableCount(other), 0u);
  EXPECT_EQ(QxIdTableScan(other, 1, &id), 0);
  EXPECT_EQ(masked(QxIdTableInsert(other, 4)), QXERR_IDTABLE_INVALID);
  QxMemFree(other);
  // The table was freed above, so its old handle must count as empty and not reach the released
  // memory.
  EXPECT_EQ(QxIdTableCount(t), 0u);
}

// Checks the fixed sizes of the on-disk structures, which programs reading these files rely on,
// and then the reading and writing calls, which move the caller's pointer.
TEST_F(Structures, OnDiskStructuresConvertAndAdvance) {
  struct Size {
    uint16_t type, size;
  } sizes[] = {{0, 2},     {1, 4},     {10, 8},    {14, 4},    {17, 4},    {18, 4},    {0x1D, 10},
               {0x1E, 32}, {0x2A, 2},  {0x2B, 38}, {0x3B, 6},  {0x3C, 7},  {0x6D, 2},  {0x6E, 64},
               {0x6F, 4},  {0x70, 36}, {0x71, 8},  {0x72, 24}, {0x76, 36}, {0xE6, 12}, {0x1AC, 46}};
  for (const Size& s : sizes) EXPECT_EQ(QxOdsSize(s.type), s.size) << s.type;
  // An unknown type has size 0, so a caller must not use the result to step through data without
  // checking it.
  EXPECT_EQ(QxOdsSize(0x999), 0);
  unsigned char disk[8] = {1, 2, 3, 4, 5, 6, 7, 8}, host[8] = {0};
  const void* in = disk;
  // Three words of two bytes are converted, and the pointer ends up 6 bytes further on, ready for
  // the next structure. The pointer is passed by address for this reason.
  ASSERT_EQ(QxOdsRead(&in, QX_ODS_WORD, host, 3), QX_NOERROR);
  EXPECT_EQ(static_cast<const unsigned char*>(in), disk + 6);
  EXPECT_EQ(std::memcmp(host, disk, 6), 0);
  unsigned char out[8] = {0};
  void* o = out;
  ASSERT_EQ(QxOdsWrite(&o, QX_ODS_DWORD, disk, 2), QX_NOERROR);
  EXPECT_EQ(static_cast<unsigned char*>(o), out + 8);
  EXPECT_EQ(std::memcmp(out, disk, 8), 0);
  // The count and buffers are usable here, so the refusal can only come from the unknown type.
  EXPECT_EQ(masked(QxOdsRead(&in, 0x999, host, 1)), QXERR_ODS_TYPE);
}

}  // namespace
}  // namespace storetest
