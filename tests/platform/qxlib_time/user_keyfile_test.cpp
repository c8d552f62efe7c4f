// User names, ID files and the four key-file functions.
#include "time_fixture.h"

#include "qx_time_internal.h"  // SHA-256, to forge well-formed files with bad fields

#include <cctype>
#include <cstring>
#include <set>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#  include <sys/stat.h>
#endif

using namespace qxtest;

namespace {

// Creating files at the full work factor takes long in unoptimised builds; one test keeps
// the default.
const char kFastSettings[] = "QxIdFileIterations=1000\n";

// Folds both outcomes into one string, the name on success or the status text in angle brackets,
// so a test can compare either with a single EXPECT_EQ.
std::string user_name() {
  char buf[QX_USERNAME_SIZE];
  // The fill leaves no stray zero byte in the buffer, so on success the string can only end at a
  // terminator that QxGetUserName wrote itself.
  std::memset(buf, '#', sizeof buf);
  QXSTATUS st = QxGetUserName(buf);
  if (st != QX_NOERROR) return "<" + status_text(st) + ">";
  return buf;
}

// The 0xEE fill exposes bytes the function leaves unwritten, which DigestGivenAsHexOpensTheFile
// relies on when it expects zeros outside the hash. The status check is an EXPECT because the
// fatal ASSERT form cannot be used in a function that returns a value.
std::vector<uint8_t> digest_of(const char* password) {
  std::vector<uint8_t> d(QX_KFM_DIGEST_SIZE, 0xEE);
  EXPECT_EQ(SECKFMCreatePassword(password, d.data()), QX_NOERROR);
  return d;
}

// Writes the high half of each byte first and in lower case, so 0x4F becomes "4f". Forged check
// lines use this form, and a search for upper-case digits has to convert the result.
std::string hex(const uint8_t* p, std::size_t n) {
  static const char k[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += k[p[i] >> 4];
    s += k[p[i] & 15];
  }
  return s;
}

// What the engine's ID switch does, step by step; returns the first failing status.
QXSTATUS switch_to(const std::string& id_path, const uint8_t* digest) {
  QXKFMCONTEXT ctx = 0;
  SECKFMKfcTearDown(&ctx);
  // A failed read leaves the context at zero, so the early return has nothing to tear down.
  if (QXSTATUS st = SECKFMFileRead(&ctx, id_path.c_str(), digest, 10, 1537)) return st;
  char work[260];
  // Only the status of this step matters here; the text it writes into the work buffer is not
  // looked at.
  QXSTATUS st = SECKFMAccess(32, ctx, work, 0);
  if (st == QX_NOERROR) {
    // The setting has to be saved before operation 20, because that operation puts its own ID file
    // into KeyFilename.
    char saved[256];
    QxGetEnvString("KeyFilename", saved, sizeof saved);
    // The third argument is the number 1 carried in a pointer, not an address.
    // KeyFileFunctionsRefuseBadCalls shows that 2 and null are refused.
    st = SECKFMAccess(20, ctx, reinterpret_cast<void*>(1), 0);
    // The old value goes back whether or not operation 20 succeeded. With an empty saved value
    // there is no restore, and the setting stays as operation 20 left it.
    if (saved[0]) QxSetEnvString("KeyFilename", saved);
  }
  // The switched user does not depend on this context: callers ask for the name after the teardown
  // and still get the new one. The teardown's own status is dropped in favour of the one from the
  // steps above.
  SECKFMKfcTearDown(&ctx);
  return st;
}

// Rewrites the check line so that a change to another line is not caught by it.
std::string with_fresh_check(const std::string& content) {
  // Everything from the check line on is cut away, and the hash covers exactly the bytes before
  // it, including the newline that ends the previous line.
  std::size_t at = content.find("check=");
  std::string body = content.substr(0, at);
  unsigned char hash[32];
  qx::sha256(body.data(), body.size(), hash);
  // The line holds the first 8 of the 32 hash bytes, which makes 16 hex digits.
  return body + "check=" + hex(hash, 8) + "\n";
}

// The new line is passed without a newline, since the one that ended the old line is kept. The key
// must occur in the content, otherwise the last substr throws, and the first match is taken
// wherever it stands.
std::string replace_line(const std::string& content, const std::string& key,
                         const std::string& line) {
  std::size_t at = content.find(key + "=");
  std::size_t end = content.find('\n', at);
  return content.substr(0, at) + line + content.substr(end);
}

using UserNames = LibraryTest;
using IdFiles = LibraryTest;

}  // namespace

// ---- Names -----------------------------------------------------------------------------

TEST(NameForm, DisplayFormDropsTheKeys) {
  // Known keys are dropped whatever their case, while an unknown one stays as text: "X=1/O=Acme"
  // loses only its "O=". An empty component makes the whole name invalid, be it a key without a
  // value, a double slash or a slash at the end.
  struct Case {
    const char* name;
    const char* display;  // nullptr: QXERR_NAME_INVALID
  } cases[] = {
      {"CN=Ann Lee/O=Acme", "Ann Lee/Acme"},
      {"cn=Ann Lee/ou=Sales/ou=East/o=Acme/c=US", "Ann Lee/Sales/East/Acme/US"},
      {"CN=Alpha/O=Test", "Alpha/Test"},
      {"Ann Lee/Acme", "Ann Lee/Acme"},
      {"Ann Lee", "Ann Lee"},
      {"X=1/O=Acme", "X=1/Acme"},
      {"CN=Zo\xEB/O=Acme", "Zo\xEB/Acme"},
      {"", nullptr},
      {"CN=/O=Acme", nullptr},
      {"CN=Ann//O=Acme", nullptr},
      {"CN=Ann/", nullptr},
  };
  for (const Case& c : cases) {
    char out[64];
    // Starting at 99 proves that a refused name still sets the length, here to 0, and does not
    // just leave it alone.
    uint16_t n = 99;
    QXSTATUS st = QxConvertNameForm(0, nullptr, c.name, out, sizeof out, &n);
    if (c.display) {
      ASSERT_EQ(st, QX_NOERROR) << c.name;
      EXPECT_STREQ(out, c.display);
      EXPECT_EQ(n, std::strlen(c.display));
    } else {
      EXPECT_EQ(st, QXERR_NAME_INVALID) << c.name;
      EXPECT_STREQ(out, "");
      EXPECT_EQ(n, 0u);
    }
  }
}

// The engine converts server names into 33-byte buffers and writes its own terminator at
// the returned length.
TEST(NameForm, OutputIsCutInsideTheBuffer) {
  char out[16];
  std::memset(out, '#', sizeof out);
  uint16_t n = 0;
  // The full result would be "Ann Lee/Acme". A size of 5 leaves room for four characters and the
  // terminator, so "Ann " remains and the returned length of 4 excludes the terminator.
  EXPECT_EQ(QxConvertNameForm(0, nullptr, "CN=Ann Lee/O=Acme", out, 5, &n),
            QXERR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(out, "Ann ");
  EXPECT_EQ(n, 4u);
  // Bytes from offset 5 on must still hold the fill, which shows that nothing was written beyond
  // the size given, although the real array is larger.
  for (std::size_t i = 5; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
  // The next calls each spoil one argument: a first argument other than 0, a second that is not
  // null, no name, and an output size of 0, which could not even hold a terminator.
  EXPECT_EQ(QxConvertNameForm(1, nullptr, "Ann", out, sizeof out, &n), QXERR_INVALID_ARG);
  EXPECT_EQ(QxConvertNameForm(0, out, "Ann", out, sizeof out, &n), QXERR_INVALID_ARG);
  EXPECT_EQ(QxConvertNameForm(0, nullptr, nullptr, out, sizeof out, &n), QXERR_INVALID_ARG);
  EXPECT_EQ(QxConvertNameForm(0, nullptr, "Ann", out, 0, &n), QXERR_INVALID_ARG);
}

// Walks through the sources of the name one after another. Each new set of settings needs
// QxTermProcess before the next init, so the sections cannot influence each other.
TEST_F(UserNames, CurrentUserComesFromTheKeyFileElseTheDefault) {
  EXPECT_EQ(user_name(), "<" + status_text(QXERR_NOT_INITIALIZED) + ">");
  init();
  EXPECT_EQ(user_name(), "<" + status_text(QXERR_NO_USER) + ">");
  QxTermProcess();

  init("QxDefaultUser=cn=Ann Lee/o=Acme\n");
  // The default is normalised on the way out: the keys come back in upper case while the values
  // keep their spelling.
  EXPECT_EQ(user_name(), "CN=Ann Lee/O=Acme");
  QxTermProcess();

  // A name with two CN parts does not stop the initialisation; the error appears only when the
  // name is asked for.
  init("QxDefaultUser=CN=Ann/CN=Bob\n");
  EXPECT_EQ(user_name(), "<" + status_text(QXERR_NAME_INVALID) + ">");
  QxTermProcess();

  // The key file wins over the default, and a key file that cannot be read is an error, not
  // a silent fall-back.
  init(std::string(kFastSettings) + "KeyFilename=" + path("bob.id") +
       "\nQxDefaultUser=CN=Ann Lee/O=Acme\n");
  // The settings already name bob.id before it exists. That works because the file is looked up
  // when the name is requested, not during init.
  ASSERT_EQ(QxCreateIdFile(path("bob.id").c_str(), "CN=Bob Ray/O=Acme", "pw"), QX_NOERROR);
  EXPECT_EQ(user_name(), "CN=Bob Ray/O=Acme");
  // The changed setting takes effect at the next call without a new init. The default user is
  // still configured, so this also proves that it does not step in for a missing file.
  QxSetEnvString("KeyFilename", path("gone.id").c_str());
  EXPECT_EQ(user_name(), "<" + status_text(QXERR_ID_FILE_MISSING) + ">");
}

// The name crosses in the platform character set: with the test mapping on, a byte above
// 0x7F comes out mapped and maps back to the host's.
TEST_F(UserNames, NameIsPlatformText) {
  init("QxCharsetTest=1\nQxDefaultUser=CN=Zo\xEB/O=Acme\n");
  char buf[QX_USERNAME_SIZE];
  ASSERT_EQ(QxGetUserName(buf), QX_NOERROR);
  // The length is taken before the translation and then used for both input and output. The final
  // string is built from it too, so the check does not depend on a terminator after the
  // translation.
  std::size_t n = std::strlen(buf);
  EXPECT_NE(std::string(buf), "CN=Zo\xEB/O=Acme");
  QxTranslateText(QX_TRANSLATE_PLATFORM_TO_HOST, buf, static_cast<uint16_t>(n), buf,
                  static_cast<uint16_t>(n));
  EXPECT_EQ(std::string(buf, n), "CN=Zo\xEB/O=Acme");
  EXPECT_EQ(QxGetUserName(nullptr), QXERR_INVALID_ARG);
}

TEST_F(UserNames, IdFilesTakeOnlyWellFormedNames) {
  init(kFastSettings);
  // The accepted order is CN, OU, O, C, where OU may repeat but O may not. A name of 255
  // characters is the longest one taken here and 256 is refused. Spaces at the start of a value, a
  // second equals sign and control characters such as a newline are refused as well.
  struct Case {
    std::string name;
    QXSTATUS status;
    const char* stored;  // the name as QxGetUserName gives it afterwards
  } cases[] = {
      {"cn=Ann Lee/ou=Sales/ou=East/o=Acme/c=US", QX_NOERROR,
       "CN=Ann Lee/OU=Sales/OU=East/O=Acme/C=US"},
      {"Ann Lee", QX_NOERROR, "Ann Lee"},
      {std::string(255, 'x'), QX_NOERROR, nullptr},
      {std::string(256, 'x'), QXERR_NAME_INVALID, nullptr},
      {"O=Acme/CN=Ann", QXERR_NAME_INVALID, nullptr},
      {"CN=Ann/O=Acme/O=Beta", QXERR_NAME_INVALID, nullptr},
      {"CN=Ann/O=Acme/OU=Sales", QXERR_NAME_INVALID, nullptr},
      {"CN=Ann/X=1", QXERR_NAME_INVALID, nullptr},
      {"CN=Ann=B/O=Acme", QXERR_NAME_INVALID, nullptr},
      {"CN= Ann/O=Acme", QXERR_NAME_INVALID, nullptr},
      {" Ann", QXERR_NAME_INVALID, nullptr},
      {"Ann\nLee", QXERR_NAME_INVALID, nullptr},
      {"", QXERR_NAME_INVALID, nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Every case needs a file name of its own, because QxCreateIdFile refuses to overwrite an
    // existing file.
    std::string file = path(("u" + std::to_string(++i) + ".id").c_str());
    EXPECT_EQ(QxCreateIdFile(file.c_str(), c.name.c_str(), "pw"), c.status) << c.name;
    // A refused name must not leave a file behind, not even an empty one.
    EXPECT_EQ(fs::exists(file), c.status == QX_NOERROR) << c.name;
    if (c.status != QX_NOERROR) continue;
    QxSetEnvString("KeyFilename", file.c_str());
    // A null stored name means that the name comes back exactly as it was given, as with the 255
    // letters.
    EXPECT_EQ(user_name(), c.stored ? c.stored : c.name);
  }
}

// ---- ID files --------------------------------------------------------------------------

TEST_F(IdFiles, TheRightPasswordOpensAndTheWrongOneDoesNot) {
  init(kFastSettings);
  const std::string id = path("ann.id");
  ASSERT_EQ(QxCreateIdFile(id.c_str(), "CN=Ann Lee/O=Acme", "open sesame"), QX_NOERROR);

  QXKFMCONTEXT ctx = 0;
  EXPECT_EQ(SECKFMKfcTearDown(&ctx), QX_NOERROR);  // a zero context first, as the switch does
  std::vector<uint8_t> right = digest_of("open sesame");
  ASSERT_EQ(SECKFMFileRead(&ctx, id.c_str(), right.data(), QX_KFM_READ_DIGEST, 1537),
            QX_NOERROR);
  ASSERT_NE(ctx, 0u);
  char info[QX_KFM_INFO_SIZE];
  std::memset(info, '#', sizeof info);
  ASSERT_EQ(SECKFMAccess(QX_KFM_OP_GET_USER, ctx, info, 0), QX_NOERROR);
  EXPECT_STREQ(info, "CN=Ann Lee/O=Acme");
  // The teardown zeroes the variable it is given, so a copy is needed to show that the old value
  // itself is dead afterwards.
  QXKFMCONTEXT stale = ctx;
  EXPECT_EQ(SECKFMKfcTearDown(&ctx), QX_NOERROR);
  EXPECT_EQ(ctx, 0u);
  EXPECT_EQ(SECKFMAccess(QX_KFM_OP_GET_USER, stale, info, 0), QXERR_KFM_CONTEXT);
  // Tearing down a dead context is an error, unlike tearing down zero, yet the variable is still
  // cleared.
  EXPECT_EQ(SECKFMKfcTearDown(&stale), QXERR_KFM_CONTEXT);
  EXPECT_EQ(stale, 0u);

  // The wrong passwords differ in case, by a trailing space, by being empty and by being cut
  // short. The empty one can still be digested, although no ID file can be created with it.
  for (const char* wrong : {"open sesamE", "open sesame ", "", "open"}) {
    std::vector<uint8_t> d = digest_of(wrong);
    ctx = 12345;  // not a live context: replaced, never used
    EXPECT_EQ(SECKFMFileRead(&ctx, id.c_str(), d.data(), 10, 1537), QXERR_ID_WRONG_PASSWORD)
        << wrong;
    EXPECT_EQ(ctx, 0u);
  }
}

// The engine can be given the digest as hex text instead of the password: 32 digits decoded
// into bytes 1.. of a zeroed 49-byte block. All 49 bytes count.
TEST_F(IdFiles, DigestGivenAsHexOpensTheFile) {
  init(kFastSettings);
  const std::string id = path("ann.id");
  ASSERT_EQ(QxCreateIdFile(id.c_str(), "CN=Ann Lee/O=Acme", "pw"), QX_NOERROR);
  std::vector<uint8_t> d = digest_of("pw");
  // Byte 0 is zero, the hash starts at byte 1 and the bytes after it are zero again. The hex form
  // works only because of this layout, as the decoder fills nothing but the hash bytes.
  EXPECT_EQ(d[0], 0);
  for (std::size_t i = 1 + QX_KFM_DIGEST_HASH_BYTES; i < d.size(); ++i) EXPECT_EQ(d[i], 0);

  std::string text = hex(d.data() + 1, QX_KFM_DIGEST_HASH_BYTES);
  uint8_t decoded[QX_KFM_DIGEST_SIZE] = {};
  // Each pair of digits makes one byte, shifted by one place: digits 0 and 1 go to byte 1, digits
  // 2 and 3 to byte 2.
  for (std::size_t i = 0; i < text.size() / 2; ++i)
    decoded[1 + i] = static_cast<uint8_t>(std::stoi(text.substr(2 * i, 2), nullptr, 16));
  QXKFMCONTEXT ctx = 0;
  EXPECT_EQ(SECKFMFileRead(&ctx, id.c_str(), decoded, 10, 1537), QX_NOERROR);
  SECKFMKfcTearDown(&ctx);
  // Byte 40 lies behind the hash, so the refusal shows that the tail is compared too and not
  // ignored.
  decoded[40] = 1;  // 96 hex digits whose tail is not zero
  EXPECT_EQ(SECKFMFileRead(&ctx, id.c_str(), decoded, 10, 1537), QXERR_ID_WRONG_PASSWORD);
}

TEST_F(IdFiles, MissingAndDamagedFilesHaveTheirOwnStatuses) {
  init(kFastSettings);
  const std::string id = path("ann.id");
  ASSERT_EQ(QxCreateIdFile(id.c_str(), "CN=Ann Lee/O=Acme", "pw"), QX_NOERROR);
  const std::string good = read_file(id);
  const std::vector<uint8_t> d = digest_of("pw");

  std::string flipped_salt = good;
  // The offset 5 skips "salt=" and lands on the first digit. Flipping its lowest bit turns a '4'
  // into a '5', for example, while the check line still belongs to the old text.
  flipped_salt[good.find("salt=") + 5] ^= 1;
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The 64 zeros keep the line well formed, so the case using it gets past the format checks and
  // fails only when the verifier is compared.
  std::string lost_verifier = replace_line(good, "verifier", "verifier=" + std::string(64, '0'));

  struct Case {
    const char* what;
    std::string content;
    QXSTATUS status;
  } cases[] = {
      {"intact", good, QX_NOERROR},
      {"CR LF line ends", crlf, QX_NOERROR},
      {"empty", "", QXERR_ID_FILE_DAMAGED},
      {"garbage", "\x7f\x45LF\x01\x02 not an id file", QXERR_ID_FILE_DAMAGED},
      {"last line lost", good.substr(0, good.find("check=")), QXERR_ID_FILE_DAMAGED},
      {"cut mid-line", good.substr(0, good.size() - 3), QXERR_ID_FILE_DAMAGED},
      {"salt changed", flipped_salt, QXERR_ID_FILE_DAMAGED},
      {"user changed", replace_line(good, "user", "user=CN=Eve/O=Acme"), QXERR_ID_FILE_DAMAGED},
      {"line added", good + "extra=1\n", QXERR_ID_FILE_DAMAGED},
      {"huge", good + std::string(70000, 'x') + "\n", QXERR_ID_FILE_DAMAGED},
      {"newer format", "QXID 2\nanything\n", QXERR_ID_FILE_VERSION},
      // Well-formed lines with bad values are caught even when the check line agrees.
      {"few iterations", with_fresh_check(replace_line(good, "iterations", "iterations=5")),
       QXERR_ID_FILE_DAMAGED},
      {"other kdf", with_fresh_check(replace_line(good, "kdf", "kdf=MD5")),
       QXERR_ID_FILE_DAMAGED},
      {"short salt", with_fresh_check(replace_line(good, "salt", "salt=00")),
       QXERR_ID_FILE_DAMAGED},
      {"bad user", with_fresh_check(replace_line(good, "user", "user=O=X/CN=Y")),
       QXERR_ID_FILE_DAMAGED},
      // A consistent file with another verifier cannot be told from a wrong password.
      {"other verifier", with_fresh_check(lost_verifier), QXERR_ID_WRONG_PASSWORD},
  };
  for (const Case& c : cases) {
    // All cases reuse one path, so each result also depends on the file being read afresh and not
    // remembered from the case before.
    const std::string file = path("case.id");
    write_file(file, c.content);
    QXKFMCONTEXT ctx = 0;
    EXPECT_EQ(SECKFMFileRead(&ctx, file.c_str(), d.data(), 10, 1537), c.status) << c.what;
    // Only a successful read may hand out a context. The teardown that follows can therefore run
    // in every case, since it accepts zero.
    EXPECT_EQ(ctx != 0, c.status == QX_NOERROR) << c.what;
    SECKFMKfcTearDown(&ctx);
    // The user name is read by the same rules.
    QxSetEnvString("KeyFilename", file.c_str());
    // Reading the name involves no password, so a file whose verifier does not match still yields
    // its user. The other failures are reported the same way on both paths.
    QXSTATUS name_status = c.status == QXERR_ID_WRONG_PASSWORD ? QX_NOERROR : c.status;
    char buf[QX_USERNAME_SIZE];
    EXPECT_EQ(QxGetUserName(buf), name_status) << c.what;
  }

  QXKFMCONTEXT ctx = 0;
  // A directory and an empty path count as missing, just like a path where nothing exists.
  for (const std::string& missing : {path("nope.id"), dir_.string(), std::string()}) {
    EXPECT_EQ(SECKFMFileRead(&ctx, missing.c_str(), d.data(), 10, 1537), QXERR_ID_FILE_MISSING)
        << missing;
  }
  std::set<std::string> texts;
  for (QXSTATUS s : {QXERR_ID_FILE_MISSING, QXERR_ID_FILE_DAMAGED, QXERR_ID_FILE_VERSION,
                     QXERR_ID_WRONG_PASSWORD}) {
    std::string t = status_text(s);
    EXPECT_EQ(t.find("Unknown"), std::string::npos);
    // Inserting fails when the text is already in the set, so two statuses that shared a message
    // would be caught here.
    EXPECT_TRUE(texts.insert(t).second) << t;
  }
}

// Neither the password nor its digest (which opens the file just as well) can be read out
// of a file; two files of the same user and password share nothing but the name.
TEST_F(IdFiles, FilesHoldNoPasswordOrDigest) {
  init(kFastSettings);
  const char* password = "Tr0ub4dor&3";
  ASSERT_EQ(QxCreateIdFile(path("a.id").c_str(), "CN=Ann Lee/O=Acme", password), QX_NOERROR);
  ASSERT_EQ(QxCreateIdFile(path("b.id").c_str(), "CN=Ann Lee/O=Acme", password), QX_NOERROR);
  const std::string a = read_file(path("a.id")), b = read_file(path("b.id"));
  std::vector<uint8_t> d = digest_of(password);
  unsigned char full[32];
  // The hash of the labelled password is searched for as well, in its full 32 bytes, so that a
  // file containing more than the digest does would also be noticed.
  std::string labelled = std::string("QXPW1:") + password;
  qx::sha256(labelled.data(), labelled.size(), full);
  std::string upper_hex = hex(d.data() + 1, 16);
  for (char& c : upper_hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The digest is looked for raw and as hex, as the 16 hash bytes alone and as the whole block.
  // The raw forms are built with a length because the block contains zero bytes, which would
  // otherwise end the string early.
  for (const std::string& needle :
       {std::string(password), std::string(reinterpret_cast<char*>(d.data()) + 1, 16),
        std::string(reinterpret_cast<char*>(d.data()), d.size()), hex(d.data() + 1, 16),
        upper_hex, hex(full, 32), hex(d.data(), d.size())}) {
    EXPECT_EQ(a.find(needle), std::string::npos);
    EXPECT_EQ(b.find(needle), std::string::npos);
  }
  // Returns the text from the key up to its newline. The key must be present, since substr throws
  // when the search finds nothing.
  auto line = [](const std::string& s, const char* key) {
    std::size_t at = s.find(key);
    return s.substr(at, s.find('\n', at) - at);
  };
  // The salts differ between the two files, and the verifiers differ with them although user and
  // password are the same.
  EXPECT_NE(line(a, "salt="), line(b, "salt="));
  EXPECT_NE(line(a, "verifier="), line(b, "verifier="));
  EXPECT_EQ(line(a, "iterations="), "iterations=1000");
#if !defined(_WIN32)
  struct stat st;
  ASSERT_EQ(stat(path("a.id").c_str(), &st), 0);
  // The mask strips the file type bits; what remains must allow reading and writing to the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(IdFiles, CreationRefusesBadRequests) {
  init(kFastSettings);
  const std::string id = path("ann.id");
  ASSERT_EQ(QxCreateIdFile(id.c_str(), "CN=Ann/O=Acme", "pw"), QX_NOERROR);
  const std::string before = read_file(id);
  // An existing file is refused even for another user and password, and the comparison that
  // follows proves that its bytes were not touched.
  EXPECT_EQ(QxCreateIdFile(id.c_str(), "CN=Bob/O=Acme", "other"), QXERR_ID_FILE_EXISTS);
  EXPECT_EQ(read_file(id), before);
  EXPECT_EQ(QxCreateIdFile(path("e.id").c_str(), "CN=Ann/O=Acme", ""), QXERR_ID_PASSWORD_EMPTY);
  // Missing parent directories are not created; the call fails instead.
  EXPECT_EQ(QxCreateIdFile((dir_ / "no" / "such" / "x.id").string().c_str(), "CN=Ann", "pw"),
            QXERR_ID_FILE_UNWRITABLE);
  EXPECT_EQ(QxCreateIdFile(nullptr, "CN=Ann", "pw"), QXERR_INVALID_ARG);
  EXPECT_EQ(QxCreateIdFile("", "CN=Ann", "pw"), QXERR_INVALID_ARG);
  EXPECT_EQ(QxCreateIdFile(path("n.id").c_str(), nullptr, "pw"), QXERR_INVALID_ARG);
  EXPECT_EQ(QxCreateIdFile(path("n.id").c_str(), "CN=Ann", nullptr), QXERR_INVALID_ARG);
  // The refusals above must happen before anything is written, so neither path may exist now.
  EXPECT_FALSE(fs::exists(path("e.id")));
  EXPECT_FALSE(fs::exists(path("n.id")));
}

TEST_F(IdFiles, WorkFactorDefaultsWhenTheSettingIsBad) {
  init("QxIdFileIterations=5\n");
  ASSERT_EQ(QxCreateIdFile(path("a.id").c_str(), "CN=Ann", "pw"), QX_NOERROR);
  // A setting of 5 is not used; the file records 100000. The newlines on both sides tie the match
  // to a whole line, so a longer number such as 1000000 would not pass.
  EXPECT_NE(read_file(path("a.id")).find("\niterations=100000\n"), std::string::npos);
  std::vector<uint8_t> d = digest_of("pw");
  QXKFMCONTEXT ctx = 0;
  EXPECT_EQ(SECKFMFileRead(&ctx, path("a.id").c_str(), d.data(), 10, 1537), QX_NOERROR);
  SECKFMKfcTearDown(&ctx);
}

// ---- The ID switch ---------------------------------------------------------------------

TEST_F(IdFiles, MakingAnIdCurrentChangesTheUser) {
  const std::string ann = path("ann.id"), bob = path("bob.id");
  init(std::string(kFastSettings) + "KeyFilename=" + ann + "\n");
  ASSERT_EQ(QxCreateIdFile(ann.c_str(), "CN=Ann Lee/O=Acme", "a-pw"), QX_NOERROR);
  ASSERT_EQ(QxCreateIdFile(bob.c_str(), "CN=Bob Ray/O=Acme", "b-pw"), QX_NOERROR);
  EXPECT_EQ(user_name(), "CN=Ann Lee/O=Acme");

  // The wrong password fails in the read, the first real step, so the switch never reaches
  // operation 20 and the user stays as before.
  EXPECT_EQ(switch_to(bob, digest_of("a-pw").data()), QXERR_ID_WRONG_PASSWORD);
  EXPECT_EQ(user_name(), "CN=Ann Lee/O=Acme");

  ASSERT_EQ(switch_to(bob, digest_of("b-pw").data()), QX_NOERROR);
  EXPECT_EQ(user_name(), "CN=Bob Ray/O=Acme");
  // The engine put the configured key file back; the switched user stays.
  char kf[256];
  ASSERT_TRUE(QxGetEnvString("KeyFilename", kf, sizeof kf));
  EXPECT_EQ(std::string(kf), ann);

  // Dropping the switched ID brings back the configured user.
  EXPECT_EQ(SECKFMAccess(QX_KFM_OP_MAKE_CURRENT, 0, nullptr, 0), QX_NOERROR);
  EXPECT_EQ(user_name(), "CN=Ann Lee/O=Acme");
}

// Without a configured key file there is nothing to put back: the switch leaves its own
// ID file as the setting, in memory and in the settings file.
TEST_F(IdFiles, SwitchWithoutAConfiguredKeyFileSetsIt) {
  const std::string bob = path("bob.id");
  init(kFastSettings);
  ASSERT_EQ(QxCreateIdFile(bob.c_str(), "CN=Bob Ray/O=Acme", "b-pw"), QX_NOERROR);
  // No KeyFilename was given to init, so switch_to finds nothing to save and skips its restore.
  ASSERT_EQ(switch_to(bob, digest_of("b-pw").data()), QX_NOERROR);
  EXPECT_EQ(user_name(), "CN=Bob Ray/O=Acme");
  EXPECT_NE(read_file(ini_).find("KeyFilename=" + bob), std::string::npos);
}

TEST_F(IdFiles, KeyFileFunctionsRefuseBadCalls) {
  // The digest is made before init on purpose: SECKFMCreatePassword does not need the library to
  // be initialised.
  std::vector<uint8_t> d = digest_of("pw");
  QXKFMCONTEXT ctx = 0;
  const std::string id = path("ann.id");
  init(kFastSettings);
  ASSERT_EQ(QxCreateIdFile(id.c_str(), "CN=Ann", "pw"), QX_NOERROR);
  QxTermProcess();
  // Reading works without the library's settings; making an ID current needs them.
  ASSERT_EQ(SECKFMFileRead(&ctx, id.c_str(), d.data(), 10, 0), QX_NOERROR);
  char info[QX_KFM_INFO_SIZE];
  EXPECT_EQ(SECKFMAccess(20, ctx, reinterpret_cast<void*>(1), 0), QXERR_NOT_INITIALIZED);
  // The context read while the library was shut down stays valid after this init, and the checks
  // below depend on it. Each of them changes one thing, so the status can be traced to that
  // argument.
  init();
  EXPECT_EQ(SECKFMAccess(20, ctx, reinterpret_cast<void*>(2), 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMAccess(20, ctx, nullptr, 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMAccess(21, ctx, info, 0), QXERR_KFM_OPERATION);
  EXPECT_EQ(SECKFMAccess(32, ctx, info, 1), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMAccess(32, ctx, nullptr, 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMAccess(32, 0, info, 0), QXERR_KFM_CONTEXT);
  EXPECT_EQ(SECKFMAccess(20, 0, reinterpret_cast<void*>(1), 0), QXERR_KFM_CONTEXT);

  // A second read into a live context replaces it.
  QXKFMCONTEXT first = ctx;
  ASSERT_EQ(SECKFMFileRead(&ctx, id.c_str(), d.data(), 10, 0), QX_NOERROR);
  EXPECT_NE(ctx, first);
  EXPECT_EQ(SECKFMAccess(32, first, info, 0), QXERR_KFM_CONTEXT);
  // A refused read operation still ends the live context held in the variable and leaves zero
  // there.
  EXPECT_EQ(SECKFMFileRead(&ctx, id.c_str(), d.data(), 11, 0), QXERR_KFM_OPERATION);
  EXPECT_EQ(ctx, 0u);
  EXPECT_EQ(SECKFMFileRead(&ctx, nullptr, d.data(), 10, 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMFileRead(&ctx, id.c_str(), nullptr, 10, 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMFileRead(nullptr, id.c_str(), d.data(), 10, 0), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMKfcTearDown(nullptr), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMCreatePassword(nullptr, d.data()), QXERR_INVALID_ARG);
  EXPECT_EQ(SECKFMCreatePassword("pw", nullptr), QXERR_INVALID_ARG);
}

// The engine finds the four functions by name in the loaded library.
TEST(KeyFileExports, FunctionsAreFoundByTheirPlainNames) {
#if defined(_WIN32)
  // GetModuleHandleA finds a module that is already loaded and adds no reference, so there is
  // nothing to release on this platform.
  HMODULE module = GetModuleHandleA("qxlib");
  ASSERT_NE(module, nullptr);
  auto find = [&](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(module, name));
  };
#else
  // RTLD_NOLOAD gives a handle only if the library is already in the process, so the test looks at
  // the copy it is linked to. The handle counts as a reference, which the dlclose at the end gives
  // back.
  void* module = dlopen("libqxlib.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto find = [&](const char* name) { return dlsym(module, name); };
#endif
  // Equal addresses show that the plain name leads to the very function the test is linked
  // against.
  EXPECT_EQ(find("SECKFMAccess"), reinterpret_cast<void*>(&SECKFMAccess));
  EXPECT_EQ(find("SECKFMFileRead"), reinterpret_cast<void*>(&SECKFMFileRead));
  EXPECT_EQ(find("SECKFMCreatePassword"), reinterpret_cast<void*>(&SECKFMCreatePassword));
  EXPECT_EQ(find("SECKFMKfcTearDown"), reinterpret_cast<void*>(&SECKFMKfcTearDown));
  // Calling through the declared pointer type checks that a caller who finds the function by name
  // gets the same digest as one who links to it.
  auto create = reinterpret_cast<QXKFM_CREATE_PASSWORD_FN>(find("SECKFMCreatePassword"));
  ASSERT_NE(create, nullptr);
  uint8_t a[QX_KFM_DIGEST_SIZE], b[QX_KFM_DIGEST_SIZE];
  ASSERT_EQ(create("pw", a), QX_NOERROR);
  ASSERT_EQ(SECKFMCreatePassword("pw", b), QX_NOERROR);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
#if !defined(_WIN32)
  dlclose(module);
#endif
}
