// qxdb: creates databases from a description and lists what a database holds.
//
//   qxdb create <database> <description>   new database with the description's content
//   qxdb add <database> <description>      writes the description into an existing one
//   qxdb list <database>                   properties, notes and their items
//   qxdb compact <database>                rewrites the file with its live records only
//   qxdb idfile <ID file> <user name>      new ID file for the user, with a password
//   qxdb digest <ID file>                  the password's digest, once it opens the ID file
//
// The description is plain text or JSON (see fixture.cpp); "-" reads it from standard input.
//
// create builds the database under a temporary name beside it and renames it into place only
// when the whole description is written: a description that fails half-way leaves nothing
// behind that would stand in the way of the next create.
//
// A password comes from the environment variable QXDB_PASSWORD, else from the first line of
// standard input (read without echo from a terminal), never from the command line, where
// other users see it in the process list. The digest that digest prints is what a connection
// string's EncryptPWD takes: it opens the ID file as well as the password does.
#include "tools/qxdb/fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <process.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <termios.h>
#  include <unistd.h>
#endif

namespace {

int usage() {
  std::cerr << "usage: qxdb create <database> <description>\n"
               "       qxdb add <database> <description>\n"
               "       qxdb list <database>\n"
               "       qxdb compact <database>\n"
               "       qxdb idfile <ID file> <user name>\n"
               "       qxdb digest <ID file>\n"
               "idfile and digest read the password from the environment variable "
               "QXDB_PASSWORD,\nelse from the first line of standard input; never from the "
               "command line.\n";
  return 2;
}

bool read_description(const std::string& path, std::string* text) {
  if (path == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

std::string status_text(QXSTATUS s) {
  char text[256];
  QxGetStatusText(s, text, sizeof text);
  return text;
}

long process_id() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<long>(getpid());
#endif
}

// ---- Passwords -------------------------------------------------------------------------

const char kPasswordVariable[] = "QXDB_PASSWORD";
// A connection string's PWD carries at most 127 characters, so a longer password would make
// an ID file that no connect could open with it.
constexpr std::size_t kPasswordSize = 128;

// Zeroes through volatile writes, so the compiler keeps the wipe of a buffer that is about to
// die. qxdb reaches the library through its C interface only, which offers no such helper.
void wipe(void* data, std::size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (size--) *p++ = 0;
}

struct Secret {
  char text[kPasswordSize] = {};
  ~Secret() { wipe(text, sizeof text); }
};

bool stdin_is_terminal() {
#if defined(_WIN32)
  // Only a console has a console mode; _isatty also answers yes for other character devices
  // and for a file handed down with a parent's device flags.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

// Turns the terminal's echo off while it lives; a pipe or a file is left alone.
class EchoOff {
 public:
  EchoOff() {
#if defined(_WIN32)
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    if (in_ != INVALID_HANDLE_VALUE && GetConsoleMode(in_, &mode_))
      active_ = SetConsoleMode(in_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
#else
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &mode_) == 0) {
      termios quiet = mode_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#if defined(_WIN32)
    SetConsoleMode(in_, mode_);
#else
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode_);
#endif
    std::cerr << "\n";  // the line end that was typed was not echoed
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
#if defined(_WIN32)
  HANDLE in_ = INVALID_HANDLE_VALUE;
  DWORD mode_ = 0;
#else
  termios mode_{};
#endif
};

// One line of standard input without its line end; false with a message for an empty line,
// a line longer than a password may be, or a zero byte (it would cut the password short).
bool read_password_line(const char* prompt, Secret* out, std::string* error) {
  EchoOff quiet;
  if (stdin_is_terminal()) std::cerr << prompt << std::flush;
  std::size_t n = 0;
  int c;
  while ((c = std::fgetc(stdin)) != EOF && c != '\n') {
    if (c == 0) {
      *error = "the password holds a zero byte";
      return false;
    }
    if (n + 1 >= sizeof out->text) {
      *error = "a password has at most " + std::to_string(kPasswordSize - 1) + " characters";
      return false;
    }
    out->text[n++] = static_cast<char>(c);
  }
  if (n > 0 && out->text[n - 1] == '\r') --n;
  out->text[n] = '\0';
  if (n == 0) {
    *error = std::string("no password: set ") + kPasswordVariable +
             " or give it on the first line of standard input";
    return false;
  }
  return true;
}

// The password from the environment, else from standard input; asked twice when a new ID
// file is made from a terminal, where a typing slip could not be seen.
bool read_password(bool confirm, Secret* out, std::string* error) {
  const char* given = std::getenv(kPasswordVariable);
  if (given && *given) {
    std::size_t n = std::strlen(given);
    if (n >= sizeof out->text) {
      *error = "a password has at most " + std::to_string(kPasswordSize - 1) + " characters";
      return false;
    }
    std::memcpy(out->text, given, n + 1);
    return true;
  }
  // Unbuffered, so that no copy of the line stays behind in the stream's buffer.
  std::setvbuf(stdin, nullptr, _IONBF, 0);
  if (!read_password_line("Password: ", out, error)) return false;
  if (confirm && stdin_is_terminal()) {
    Secret again;
    if (!read_password_line("Password again: ", &again, error)) return false;
    if (std::strcmp(out->text, again.text) != 0) {
      *error = "the two passwords differ";
      return false;
    }
  }
  return true;
}

int make_id_file(const std::string& path, const std::string& user) {
  Secret password;
  std::string error;
  if (!read_password(true, &password, &error)) {
    std::cerr << "qxdb: " << error << "\n";
    return 1;
  }
  if (QXSTATUS s = QxCreateIdFile(path.c_str(), user.c_str(), password.text)) {
    std::cerr << "qxdb: cannot make " << path << ": " << status_text(s) << "\n";
    return 1;
  }
  return 0;
}

// Prints the digest as hexadecimal digits, but only once the password has opened the ID file,
// so a mistyped password gives an error and not a digest that no connect accepts.
int print_digest(const std::string& path) {
  Secret password;
  std::string error;
  if (!read_password(false, &password, &error)) {
    std::cerr << "qxdb: " << error << "\n";
    return 1;
  }
  uint8_t digest[QX_KFM_DIGEST_SIZE] = {};
  QXSTATUS s = SECKFMCreatePassword(password.text, digest);
  QXKFMCONTEXT context = 0;
  if (!s) s = SECKFMFileRead(&context, path.c_str(), digest, QX_KFM_READ_DIGEST, 0);
  SECKFMKfcTearDown(&context);
  // The digest's hash bytes follow its first byte, which is always 0; the rest is 0 as well.
  static const char kDigits[] = "0123456789abcdef";
  char hex[2 * QX_KFM_DIGEST_HASH_BYTES + 1];
  for (std::size_t i = 0; i < QX_KFM_DIGEST_HASH_BYTES; ++i) {
    hex[2 * i] = kDigits[digest[1 + i] >> 4];
    hex[2 * i + 1] = kDigits[digest[1 + i] & 15];
  }
  hex[sizeof hex - 1] = '\n';
  if (!s) {
    std::fwrite(hex, 1, sizeof hex, stdout);
    std::fflush(stdout);
  }
  wipe(digest, sizeof digest);
  wipe(hex, sizeof hex);
  if (s) {
    std::cerr << "qxdb: " << path << ": " << status_text(s) << "\n";
    return 1;
  }
  return 0;
}

// ---- Creating a database ---------------------------------------------------------------

constexpr uint16_t kDatabaseClass = 0xFF01;  // the class every qxdb database has
constexpr int kTemporaryNameTries = 100;

std::string translated(const std::string& text, uint16_t mode) {
  std::string out = text;
  if (!out.empty() && out.size() <= 0xFFFF)
    QxTranslateText(mode, out.data(), static_cast<uint16_t>(out.size()), &out[0],
                    static_cast<uint16_t>(out.size()));
  return out;
}

// Whether anything (a file, a folder, a link that leads nowhere) has that host path; a path
// that cannot be looked at counts as taken.
bool host_path_taken(const std::string& host) {
#if defined(_WIN32)
  if (GetFileAttributesA(host.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
#else
  struct stat st;
  return lstat(host.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
#endif
}

// The database is built as scratch (its writes do not wait for the disk, one by one); the
// finished file is put on disk once, before it gets its name.
bool sync_file(const std::string& host) {
#if defined(_WIN32)
  HANDLE h = CreateFileA(host.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = FlushFileBuffers(h) != 0;
  CloseHandle(h);
  return ok;
#else
  int fd = open(host.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
#endif
}

#if !defined(_WIN32)
// A rename is durable only once the folder that holds the names is on disk.
void sync_directory_of(const std::string& host) {
  std::size_t slash = host.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
  int fd = open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
#endif

// Gives the finished file its name, never over a file that appeared there meanwhile (taken).
bool publish(const std::string& from, const std::string& to, bool* taken) {
  *taken = false;
#if defined(_WIN32)
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD e = GetLastError();
  *taken = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
  return false;
#else
  // A hard link fails on a taken name, where a rename would replace what is there.
  if (link(from.c_str(), to.c_str()) == 0) {
    if (unlink(from.c_str()) != 0)
      std::cerr << "qxdb: warning: cannot remove " << from << ": " << std::strerror(errno) << "\n";
  } else if (errno == EEXIST || host_path_taken(to)) {
    *taken = true;
    return false;
  } else if (std::rename(from.c_str(), to.c_str()) != 0) {
    return false;  // a file system without hard links, and the rename failed too
  }
  sync_directory_of(to);
  return true;
#endif
}

void remove_temporary(const std::string& temp) {
  if (QXSTATUS s = QxDbDelete(temp.c_str()))
    std::cerr << "qxdb: warning: cannot remove " << translated(temp, QX_TRANSLATE_PLATFORM_TO_HOST)
              << ": " << status_text(s) << "\n";
}

// Builds the database under a temporary name in the target's folder (so that the rename is
// one step of that folder) and renames it to the target once the whole description is in;
// the file keeps no name of its own, so nothing of the temporary name remains. On failure
// the temporary file is removed. The target must not exist.
QXSTATUS create_database(const std::string& path, const qxdb::DatabaseSpec& spec,
                         std::string* error) {
  if (path.empty()) {
    *error = "cannot create a database without a path";
    return QXERR_PATH_INVALID;
  }
  const std::string target = translated(path, QX_TRANSLATE_HOST_TO_PLATFORM);
  char server[QX_MAXPATH] = "";
  if (QxPathSplitNet(target.c_str(), nullptr, server, nullptr) == QX_NOERROR && server[0]) {
    *error = "cannot create " + path +
             ": qxdb creates local databases; give the file's path in the server's folder";
    return QXERR_PATH_INVALID;
  }
  const std::string suffix = ".tmp" + std::to_string(process_id()) + "-";
  std::string temp, tail;
  QXSTATUS s = QXERR_DB_EXISTS;
  for (int n = 1; n <= kTemporaryNameTries && (s == QXERR_DB_EXISTS || s == QXERR_DB_IS_DIRECTORY);
       ++n) {
    tail = translated(suffix + std::to_string(n), QX_TRANSLATE_HOST_TO_PLATFORM);
    temp = target + tail;
    s = QxDbCreate(temp.c_str(), kDatabaseClass, 1);
  }
  if (s) {
    *error = "cannot create " + path + ": " + status_text(s);
    return s;
  }
  QXHANDLE db = 0;
  char expanded[QX_MAXPATH] = "";
  if ((s = QxDbOpenExtended(temp.c_str(), QX_DBOPEN_SCRATCH, 0, 0, &db, nullptr, nullptr)) ||
      (s = QxDbGetPathNames(db, nullptr, expanded))) {
    if (db) QxDbClose(db);
    remove_temporary(temp);
    *error = "cannot create " + path + ": " + status_text(s);
    return s;
  }
  // The temporary name differs from the target's in the last part only, so both resolve into
  // the same folder.
  std::string temp_host = translated(expanded, QX_TRANSLATE_PLATFORM_TO_HOST);
  std::string host_tail = translated(tail, QX_TRANSLATE_PLATFORM_TO_HOST);
  bool same_folder = temp_host.size() > host_tail.size() &&
                     temp_host.compare(temp_host.size() - host_tail.size(), host_tail.size(),
                                       host_tail) == 0;
  std::string target_host =
      same_folder ? temp_host.substr(0, temp_host.size() - host_tail.size()) : std::string();
  if (!same_folder || host_path_taken(target_host)) {
    QxDbClose(db);
    remove_temporary(temp);
    *error = same_folder ? "cannot create " + path +
                               ": it exists (qxdb create makes new databases only; qxdb add "
                               "writes into an existing one)"
                         : "cannot create " + path + ": its folder cannot be told";
    return same_folder ? QXERR_DB_EXISTS : QXERR_PATH_INVALID;
  }
  s = qxdb::write_spec(db, spec, error);
  // The last records of the scratch open reach the file at the close.
  QXSTATUS closed = QxDbClose(db);
  if (!s && closed) {
    s = closed;
    *error = "cannot create " + path + ": " + status_text(s);
  }
  if (s) {
    remove_temporary(temp);
    return s;
  }
  if (!sync_file(temp_host)) {
    remove_temporary(temp);
    *error = "cannot create " + path + ": the finished database could not be written to disk";
    return QXERR_DB_WRITE_FAILED;
  }
  bool taken = false;
  if (!publish(temp_host, target_host, &taken)) {
    remove_temporary(temp);
    *error = "cannot create " + path +
             (taken ? std::string(": it appeared while the database was being built")
                    : ": the finished database could not be renamed to it");
    return taken ? QXERR_DB_EXISTS : QXERR_DB_WRITE_FAILED;
  }
  return QX_NOERROR;
}

int run(int argc, char** argv) {
  if (argc < 3) return usage();
  std::string command = argv[1], path = argv[2];
  if (command == "list") {
    if (argc != 3) return usage();
    QXHANDLE db = 0;
    if (QXSTATUS s = QxDbOpenExtended(path.c_str(), QX_DBOPEN_READ_ONLY, 0, 0, &db, nullptr,
                                      nullptr)) {
      std::cerr << "qxdb: cannot open " << path << ": " << status_text(s) << "\n";
      return 1;
    }
    QXSTATUS s = qxdb::list_database(db, std::cout);
    QxDbClose(db);
    if (s) std::cerr << "qxdb: " << status_text(s) << "\n";
    return s ? 1 : 0;
  }
  if (command == "compact") {
    if (argc != 3) return usage();
    QXHANDLE db = 0;
    QXSTATUS s = QxDbOpen(path.c_str(), &db);
    if (s) {
      std::cerr << "qxdb: cannot open " << path << ": " << status_text(s) << "\n";
      return 1;
    }
    s = QxDbCompact(db);
    QxDbClose(db);
    if (s) std::cerr << "qxdb: cannot compact " << path << ": " << status_text(s) << "\n";
    return s ? 1 : 0;
  }
  if (command == "idfile") return argc == 4 ? make_id_file(path, argv[3]) : usage();
  if (command == "digest") return argc == 3 ? print_digest(path) : usage();
  if ((command != "create" && command != "add") || argc != 4) return usage();
  std::string text, error;
  if (!read_description(argv[3], &text)) {
    std::cerr << "qxdb: cannot read " << argv[3] << "\n";
    return 1;
  }
  qxdb::DatabaseSpec spec;
  if (!qxdb::parse_description(text, &spec, &error)) {
    std::cerr << "qxdb: " << argv[3] << ": " << error << "\n";
    return 1;
  }
  QXSTATUS s;
  if (command == "create") {
    s = create_database(path, spec, &error);
  } else {
    QXHANDLE db = 0;
    s = QxDbOpen(path.c_str(), &db);
    if (s) error = "cannot open " + path + ": " + status_text(s);
    else {
      s = qxdb::write_spec(db, spec, &error);
      QxDbClose(db);
    }
  }
  if (s) {
    std::cerr << "qxdb: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (QXSTATUS s = QxInitProcess(0, nullptr)) {
    std::cerr << "qxdb: the runtime library did not start: " << status_text(s) << "\n";
    return 1;
  }
  int rc = run(argc, argv);
  QxTermProcess();
  return rc;
}
