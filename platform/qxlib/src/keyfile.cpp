// ID files and the four key-file functions.
//
// A password never reaches a file: it is hashed into a digest, and the file keeps a random
// salt and a PBKDF2 hash of the digest, so neither the password nor the digest (which opens
// the file as well as the password does) can be read back from it. Proof is a constant-time
// comparison of the recomputed hash. Buffers that held a password, a digest or a hash of
// one are wiped before they are released. The file layout is described in qx_security.h.
#include "qx_internal.h"
#include "qx_time_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace qx {
namespace {

const char kIterationsSetting[] = "QxIdFileIterations";
const char kPasswordLabel[] = "QXPW1:";
const char kMagic[] = "QXID ";
constexpr int kFormatVersion = 1;
const char kKdfName[] = "PBKDF2-HMAC-SHA256";
constexpr uint32_t kMinIterations = 1000;
constexpr uint32_t kMaxIterations = 10000000;
constexpr uint32_t kDefaultIterations = 100000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kVerifierSize = 32;
constexpr std::size_t kCheckSize = 8;
constexpr std::size_t kMaxFileSize = 65536;

struct IdFile {
  std::string user;
  uint32_t iterations = 0;
  unsigned char salt[kSaltSize] = {};
  unsigned char verifier[kVerifierSize] = {};
};

// Wipes a secret however the scope is left.
struct WipeOnExit {
  void* data;
  std::size_t size;
  ~WipeOnExit() { secure_wipe(data, size); }
};

// ---- Hex -------------------------------------------------------------------------------

std::string to_hex(const unsigned char* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    s += kDigits[data[i] >> 4];
    s += kDigits[data[i] & 15];
  }
  return s;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool from_hex(const std::string& text, unsigned char* out, std::size_t size) {
  if (text.size() != 2 * size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

bool parse_decimal(const std::string& text, uint32_t* value) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
  return true;
}

// ---- The file format -------------------------------------------------------------------

void check_bytes(const std::string& body, unsigned char out[kCheckSize]) {
  unsigned char hash[kSha256Size];
  sha256(body.data(), body.size(), hash);
  std::memcpy(out, hash, kCheckSize);
}

std::string format_id_file(const IdFile& f) {
  std::string body = kMagic + std::to_string(kFormatVersion) + "\n";
  body += "user=" + f.user + "\n";
  body += std::string("kdf=") + kKdfName + "\n";
  body += "iterations=" + std::to_string(f.iterations) + "\n";
  body += "salt=" + to_hex(f.salt, kSaltSize) + "\n";
  body += "verifier=" + to_hex(f.verifier, kVerifierSize) + "\n";
  unsigned char check[kCheckSize];
  check_bytes(body, check);
  return body + "check=" + to_hex(check, kCheckSize) + "\n";
}

// Splits into lines at LF, each without its LF (and without a CR before it). False when the
// content does not end with LF.
bool split_lines(const std::string& content, std::vector<std::string>* lines) {
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t lf = content.find('\n', pos);
    if (lf == std::string::npos) return false;
    std::size_t end = lf > pos && content[lf - 1] == '\r' ? lf - 1 : lf;
    lines->push_back(content.substr(pos, end - pos));
    pos = lf + 1;
  }
  return true;
}

// The value of "name=value", or false when the line is not that.
bool field(const std::string& line, const char* name, std::string* value) {
  std::size_t n = std::strlen(name);
  if (line.size() < n + 1 || line.compare(0, n, name) != 0 || line[n] != '=') return false;
  *value = line.substr(n + 1);
  return true;
}

QXSTATUS parse_id_file(const std::string& content, IdFile* out) {
  std::vector<std::string> lines;
  bool whole = split_lines(content, &lines);
  // The version comes first, so a later format is told apart from a damaged file.
  const std::string magic = kMagic;
  if (lines.empty() || lines[0].compare(0, magic.size(), magic) != 0) return QXERR_ID_FILE_DAMAGED;
  uint32_t version = 0;
  if (!parse_decimal(lines[0].substr(magic.size()), &version)) return QXERR_ID_FILE_DAMAGED;
  if (version != kFormatVersion) return QXERR_ID_FILE_VERSION;
  if (!whole || lines.size() != 7) return QXERR_ID_FILE_DAMAGED;

  std::string value;
  unsigned char check[kCheckSize], expected[kCheckSize];
  if (!field(lines[6], "check", &value) || !from_hex(value, check, kCheckSize))
    return QXERR_ID_FILE_DAMAGED;
  // Over the lines as written (LF ends), so a file whose line ends were converted still
  // checks.
  std::string body;
  for (std::size_t i = 0; i < 6; ++i) body += lines[i] + "\n";
  check_bytes(body, expected);
  if (std::memcmp(check, expected, kCheckSize) != 0) return QXERR_ID_FILE_DAMAGED;

  IdFile f;
  if (!field(lines[1], "user", &value) || name_canonicalize(value, &f.user) != QX_NOERROR)
    return QXERR_ID_FILE_DAMAGED;
  if (!field(lines[2], "kdf", &value) || value != kKdfName) return QXERR_ID_FILE_DAMAGED;
  if (!field(lines[3], "iterations", &value) || !parse_decimal(value, &f.iterations) ||
      f.iterations < kMinIterations || f.iterations > kMaxIterations)
    return QXERR_ID_FILE_DAMAGED;
  if (!field(lines[4], "salt", &value) || !from_hex(value, f.salt, kSaltSize))
    return QXERR_ID_FILE_DAMAGED;
  if (!field(lines[5], "verifier", &value) || !from_hex(value, f.verifier, kVerifierSize))
    return QXERR_ID_FILE_DAMAGED;
  *out = std::move(f);
  return QX_NOERROR;
}

QXSTATUS load_id_file(const std::string& path, IdFile* out) {
  if (path.empty()) return QXERR_ID_FILE_MISSING;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return QXERR_ID_FILE_MISSING;
  std::string content;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && content.size() <= kMaxFileSize)
    content.append(chunk, n);
  bool failed = std::ferror(f) != 0;  // a folder opens on some systems and fails here
  std::fclose(f);
  if (failed) return QXERR_ID_FILE_MISSING;
  if (content.size() > kMaxFileSize) return QXERR_ID_FILE_DAMAGED;
  return parse_id_file(content, out);
}

// Creates the file only if it does not exist, readable by its owner only.
QXSTATUS write_new_file(const std::string& path, const std::string& content) {
#if defined(_WIN32)
  int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
#endif
  if (fd < 0) return errno == EEXIST ? QXERR_ID_FILE_EXISTS : QXERR_ID_FILE_UNWRITABLE;
  const char* p = content.data();
  std::size_t left = content.size();
  bool ok = true;
  while (ok && left > 0) {
#if defined(_WIN32)
    int n = _write(fd, p, static_cast<unsigned>(left));
#else
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
#endif
    ok = n > 0;
    if (ok) {
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
#if defined(_WIN32)
  ok = ok && _commit(fd) == 0;
  ok = _close(fd) == 0 && ok;
#else
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
#endif
  if (!ok) {
    std::remove(path.c_str());
    return QXERR_ID_FILE_UNWRITABLE;
  }
  return QX_NOERROR;
}

uint32_t configured_iterations() {
  std::string value;
  uint32_t n = 0;
  if (settings_get(kIterationsSetting, &value) && parse_decimal(value, &n) &&
      n >= kMinIterations && n <= kMaxIterations)
    return n;
  return kDefaultIterations;
}

void make_digest(const char* password, unsigned char digest[QX_KFM_DIGEST_SIZE]) {
  std::memset(digest, 0, QX_KFM_DIGEST_SIZE);
  Sha256 s;
  sha256_init(&s);
  sha256_update(&s, kPasswordLabel, std::strlen(kPasswordLabel));
  sha256_update(&s, password, std::strlen(password));
  unsigned char hash[kSha256Size];
  sha256_final(&s, hash);
  std::memcpy(digest + 1, hash, QX_KFM_DIGEST_HASH_BYTES);
  secure_wipe(hash, sizeof hash);
}

void make_verifier(const unsigned char* digest, const IdFile& f,
                   unsigned char out[kVerifierSize]) {
  pbkdf2_hmac_sha256(digest, QX_KFM_DIGEST_SIZE, f.salt, kSaltSize, f.iterations, out,
                     kVerifierSize);
}

// ---- Contexts --------------------------------------------------------------------------
// Kept apart from the handle registry and numbered on a sequence of their own, offset so
// that a context id and a memory handle id do not coincide by construction.

struct Context {
  std::string user;
  std::string path;
};

struct Contexts {
  std::mutex mutex;
  std::unordered_map<uint32_t, Context> live;
  uint32_t sequence = 0;
};

Contexts& contexts() {
  static Contexts* instance = new Contexts;  // never destroyed; see handles.cpp
  return *instance;
}

QXSTATUS context_add(Context c, QXKFMCONTEXT* id) {
  Contexts& r = contexts();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (std::size_t tries = 0; tries <= r.live.size(); ++tries) {
    uint32_t candidate = (++r.sequence * 0x85EBCA77u) ^ 0x6B43A9B5u;
    if (candidate == 0 || r.live.count(candidate)) continue;
    r.live.emplace(candidate, std::move(c));
    *id = candidate;
    return QX_NOERROR;
  }
  return QXERR_HANDLES_EXHAUSTED;
}

bool context_get(QXKFMCONTEXT id, Context* out) {
  Contexts& r = contexts();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(id);
  if (id == 0 || it == r.live.end()) return false;
  *out = it->second;
  return true;
}

bool context_remove(QXKFMCONTEXT id) {
  Contexts& r = contexts();
  std::lock_guard<std::mutex> lock(r.mutex);
  return id != 0 && r.live.erase(id) > 0;
}

const char kKeyFileSetting[] = "KeyFilename";

QXSTATUS make_current(QXKFMCONTEXT id, void* argument) {
  if (!settings_loaded()) return QXERR_NOT_INITIALIZED;
  if (id == 0 && argument == nullptr) {
    user_forget_current();
    return QX_NOERROR;
  }
  Context c;
  if (!context_get(id, &c)) return QXERR_KFM_CONTEXT;
  if (argument != reinterpret_cast<void*>(static_cast<uintptr_t>(1))) return QXERR_INVALID_ARG;
  // The setting follows the switch as the platform's own does; callers that want the
  // configured key file kept put it back. A settings file that cannot be written leaves the
  // new value in force in memory, which is all the switch needs.
  QXSTATUS st = settings_set(kKeyFileSetting, c.path.c_str());
  if (st != QX_NOERROR && st != QXERR_SETTINGS_UNWRITABLE) return st;
  user_set_current(c.user, c.path);
  return QX_NOERROR;
}

}  // namespace

QXSTATUS keyfile_read_user(const std::string& path, std::string* user_name) {
  IdFile f;
  if (QXSTATUS st = load_id_file(path, &f)) return st;
  *user_name = f.user;
  return QX_NOERROR;
}

}  // namespace qx

extern "C" {

QXAPI QXSTATUS SECKFMCreatePassword(const char* password, uint8_t* digest) {
  if (!password || !digest) return QXERR_INVALID_ARG;
  return qx::guard_status([&] {
    qx::make_digest(password, digest);
    return QX_NOERROR;
  });
}

QXAPI QXSTATUS SECKFMFileRead(QXKFMCONTEXT* context, const char* path, const uint8_t* digest,
                              uint16_t mode, uint32_t flags) {
  (void)flags;
  if (!context) return QXERR_INVALID_ARG;
  QXKFMCONTEXT old = *context;
  *context = 0;
  qx::context_remove(old);
  if (!path || !digest) return QXERR_INVALID_ARG;
  if (mode != QX_KFM_READ_DIGEST) return QXERR_KFM_OPERATION;
  return qx::guard_status([&]() -> QXSTATUS {
    qx::IdFile f;
    if (QXSTATUS st = qx::load_id_file(path, &f)) return st;
    unsigned char computed[qx::kVerifierSize];
    qx::WipeOnExit wipe{computed, sizeof computed};
    qx::make_verifier(digest, f, computed);
    bool match = qx::constant_time_equal(computed, f.verifier, sizeof computed);
    if (!match) return QXERR_ID_WRONG_PASSWORD;
    return qx::context_add(qx::Context{f.user, path}, context);
  });
}

QXAPI QXSTATUS SECKFMAccess(uint16_t operation, QXKFMCONTEXT context, void* argument,
                            uint32_t reserved) {
  if (reserved != 0) return QXERR_INVALID_ARG;
  return qx::guard_status([&]() -> QXSTATUS {
    switch (operation) {
      case QX_KFM_OP_GET_USER: {
        qx::Context c;
        if (!qx::context_get(context, &c)) return QXERR_KFM_CONTEXT;
        if (!argument) return QXERR_INVALID_ARG;
        char* out = static_cast<char*>(argument);
        std::size_t n = std::min<std::size_t>(c.user.size(), QX_KFM_INFO_SIZE - 1);
        std::memcpy(out, c.user.data(), n);
        out[n] = '\0';
        auto len = static_cast<uint16_t>(n);
        qx::translate(QX_TRANSLATE_HOST_TO_PLATFORM, out, len, out, len);
        return QX_NOERROR;
      }
      case QX_KFM_OP_MAKE_CURRENT:
        return qx::make_current(context, argument);
      default:
        return QXERR_KFM_OPERATION;
    }
  });
}

QXAPI QXSTATUS SECKFMKfcTearDown(QXKFMCONTEXT* context) {
  if (!context) return QXERR_INVALID_ARG;
  QXKFMCONTEXT id = *context;
  *context = 0;
  if (id == 0) return QX_NOERROR;
  return qx::guard_status([&] { return qx::context_remove(id) ? QX_NOERROR : QXERR_KFM_CONTEXT; });
}

QXAPI QXSTATUS QxCreateIdFile(const char* path, const char* userName, const char* password) {
  if (!path || !*path || !userName || !password) return QXERR_INVALID_ARG;
  if (!*password) return QXERR_ID_PASSWORD_EMPTY;
  return qx::guard_status([&]() -> QXSTATUS {
    qx::IdFile f;
    if (QXSTATUS st = qx::name_canonicalize(userName, &f.user)) return st;
    f.iterations = qx::configured_iterations();
    if (!qx::random_bytes(f.salt, sizeof f.salt)) return QXERR_ID_NO_RANDOM;
    unsigned char digest[QX_KFM_DIGEST_SIZE];
    {
      qx::WipeOnExit wipe{digest, sizeof digest};
      qx::make_digest(password, digest);
      qx::make_verifier(digest, f, f.verifier);
    }
    std::string content = qx::format_id_file(f);
    qx::secure_wipe(f.verifier, sizeof f.verifier);
    return qx::write_new_file(path, content);
  });
}

}  // extern "C"
