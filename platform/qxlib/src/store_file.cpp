// The document store's operating-system layer: database files with their process lock,
// durable appends, paths and directories, time order, and small byte helpers.
#include "qx_store_internal.h"

#include <algorithm>
#include <cerrno>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#else
#  include <dirent.h>
#  include <fcntl.h>
#  include <limits.h>
#  include <stdlib.h>
#  include <sys/file.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace qx {

// ---- Bytes and names -----------------------------------------------------------------

uint32_t store_crc32(const void* data, std::size_t size, uint32_t crc) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  const auto* p = static_cast<const unsigned char*>(data);
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

char store_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool store_iequal(const char* a, std::size_t an, const char* b, std::size_t bn) {
  if (an != bn) return false;
  for (std::size_t i = 0; i < an; ++i)
    if (store_lower(a[i]) != store_lower(b[i])) return false;
  return true;
}

// ---- Time order ----------------------------------------------------------------------

int time_order(const QXTIME& a, const QXTIME& b) {
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  if (a.ticks != b.ticks) return a.ticks < b.ticks ? -1 : 1;
  return 0;
}

QXTIME time_next_tick(const QXTIME& t) {
  QXTIME n = t;
  if (n.ticks == QX_TIME_NO_TICKS) n.ticks = 0;
  if (++n.ticks >= QX_TICKS_PER_DAY) {
    n.ticks = 0;
    ++n.day;
  }
  return n;
}

// ---- Database files ------------------------------------------------------------------

#if defined(_WIN32)

namespace {

QXSTATUS win_open_error(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return QXERR_DB_NOT_FOUND;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return QXERR_DB_LOCKED;
    case ERROR_ACCESS_DENIED:
      return QXERR_FILE_ACCESS;
    default:
      return QXERR_DB_READ_FAILED;
  }
}

HANDLE win_create(const std::string& path, DWORD access, DWORD disposition) {
  // No sharing: the file stays closed to every other process while it is open here, which
  // is the process lock.
  return CreateFileA(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

bool win_size(HANDLE h, uint64_t* size) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(h, &s)) return false;
  *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

}  // namespace

DbFile::~DbFile() { close(); }
bool DbFile::is_open() const { return h_ != nullptr; }

void DbFile::close() {
  if (h_) CloseHandle(static_cast<HANDLE>(h_));
  h_ = nullptr;
}

QXSTATUS DbFile::open_existing(const std::string& host_path, bool want_read_only) {
  close();
  HANDLE h = INVALID_HANDLE_VALUE;
  read_only_ = want_read_only;
  if (!want_read_only) {
    h = win_create(host_path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) read_only_ = true;
  }
  if (read_only_) h = win_create(host_path, GENERIC_READ, OPEN_EXISTING);
  if (h == INVALID_HANDLE_VALUE) return win_open_error(GetLastError());
  if (GetFileType(h) != FILE_TYPE_DISK || !win_size(h, &end_)) {
    CloseHandle(h);
    return QXERR_NOT_A_DATABASE;
  }
  h_ = h;
  return QX_NOERROR;
}

QXSTATUS DbFile::open_new(const std::string& host_path) {
  close();
  read_only_ = false;
  HANDLE h = win_create(host_path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? QXERR_PATH_INVALID
                                                                   : win_open_error(e);
  }
  uint64_t size = 0;
  if (GetFileType(h) != FILE_TYPE_DISK || !win_size(h, &size) || size != 0) {
    CloseHandle(h);
    return QXERR_DB_EXISTS;
  }
  h_ = h;
  end_ = 0;
  return QX_NOERROR;
}

QXSTATUS DbFile::read_all(std::string* out) {
  out->clear();
  if (!h_) return QXERR_DB_READ_FAILED;
  uint64_t size = 0;
  if (!win_size(static_cast<HANDLE>(h_), &size)) return QXERR_DB_READ_FAILED;
  if (size > (uint64_t{1} << 31)) return QXERR_DB_CORRUPT;
  out->resize(static_cast<std::size_t>(size));
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(static_cast<HANDLE>(h_), zero, nullptr, FILE_BEGIN))
    return QXERR_DB_READ_FAILED;
  std::size_t done = 0;
  while (done < out->size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(out->size() - done, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(h_), &(*out)[done], want, &got, nullptr))
      return QXERR_DB_READ_FAILED;
    if (got == 0) break;
    done += got;
  }
  out->resize(done);
  end_ = done;
  return QX_NOERROR;
}

QXSTATUS DbFile::truncate_to(uint64_t size) {
  if (!h_ || read_only_) return QXERR_DB_READ_ONLY;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  HANDLE h = static_cast<HANDLE>(h_);
  if (!SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h) || !FlushFileBuffers(h))
    return QXERR_DB_WRITE_FAILED;
  end_ = size;
  return QX_NOERROR;
}

QXSTATUS DbFile::append_durable(const std::string& data) {
  if (!h_) return QXERR_DB_CLOSED;
  if (read_only_) return QXERR_DB_READ_ONLY;
  HANDLE h = static_cast<HANDLE>(h_);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(end_);
  bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    DWORD put = 0;
    ok = WriteFile(h, data.data() + done, want, &put, nullptr) && put > 0;
    done += put;
  }
  ok = ok && FlushFileBuffers(h);
  if (!ok) {
    uint64_t keep = end_;
    truncate_to(keep);
    end_ = keep;
    return QXERR_DB_WRITE_FAILED;
  }
  end_ += data.size();
  return QX_NOERROR;
}

PathKind path_kind(const std::string& p) {
  DWORD a = GetFileAttributesA(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (a & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  if (a & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::File;
}

namespace {

std::string full_path(const std::string& p) {
  DWORD n = GetFullPathNameA(p.c_str(), 0, nullptr, nullptr);
  if (n == 0) return p;
  std::string full(n, '\0');
  DWORD w = GetFullPathNameA(p.c_str(), n, &full[0], nullptr);
  if (w == 0 || w >= n) return p;
  full.resize(w);
  return full;
}

// Where an existing path really leads, through junctions and links; false when it does
// not exist (or the system cannot say).
bool final_path(const std::string& p, std::string* out) {
  HANDLE h = CreateFileA(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  char buf[MAX_PATH * 4];
  DWORD n = GetFinalPathNameByHandleA(h, buf, sizeof buf, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buf) return false;
  std::string f(buf, n);
  if (f.compare(0, 8, "\\\\?\\UNC\\") == 0) f = "\\" + f.substr(7);
  else if (f.compare(0, 4, "\\\\?\\") == 0) f = f.substr(4);
  *out = f;
  return true;
}

}  // namespace

std::string path_absolute(const std::string& p) {
  std::string full = full_path(p), resolved;
  if (final_path(full, &resolved)) return resolved;
  // A file not made yet: resolve its folder, keep its name.
  std::size_t slash = full.find_last_of("\\/");
  if (slash != std::string::npos && slash > 0 &&
      final_path(full.substr(0, slash), &resolved))
    return path_join(resolved, full.substr(slash + 1));
  return full;
}

std::string path_key(const std::string& absolute) {
  std::string k = absolute;
  for (char& c : k) c = c == '/' ? '\\' : store_lower(c);
  return k;
}

bool path_is_absolute(const std::string& p) {
  if (p.size() >= 2 && p[1] == ':') return true;
  return !p.empty() && (p[0] == '\\' || p[0] == '/');
}

char path_separator() { return '\\'; }

QXSTATUS path_remove_file(const std::string& p) {
  if (DeleteFileA(p.c_str())) return QX_NOERROR;
  return win_open_error(GetLastError());
}

bool list_directory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(path_join(dir, "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::string n = fd.cFileName;
    if (n != "." && n != "..") names->push_back(n);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(names->begin(), names->end());
  return true;
}

void sync_directory_of(const std::string&) {}

#else  // POSIX

namespace {

QXSTATUS posix_open_error(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return QXERR_DB_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return QXERR_FILE_ACCESS;
    case EISDIR:
      return QXERR_DB_IS_DIRECTORY;
    default:
      return QXERR_DB_READ_FAILED;
  }
}

// Opens without blocking on a FIFO or device, and insists on a regular file.
QXSTATUS open_regular(const std::string& path, int flags, int* fd_out, struct stat* st) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return posix_open_error(errno);
  if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
    bool dir = S_ISDIR(st->st_mode);
    ::close(fd);
    return dir ? QXERR_DB_IS_DIRECTORY : QXERR_NOT_A_DATABASE;
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  *fd_out = fd;
  return QX_NOERROR;
}

// flock locks belong to the open file, not to the process, so another descriptor of the
// same file (a directory listing, a delete check) never drops them.
QXSTATUS take_lock(int fd) {
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? QXERR_DB_LOCKED : QXERR_DB_READ_FAILED;
  }
  return QX_NOERROR;
}

// After the lock is taken: the path must still name the file that is locked, or another
// process deleted (or replaced) it meanwhile and what we hold is gone from the folder.
bool still_at_path(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool sync_fd(int fd) {
  while (fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

DbFile::~DbFile() { close(); }
bool DbFile::is_open() const { return fd_ >= 0; }

void DbFile::close() {
  if (fd_ >= 0) ::close(fd_);  // drops the lock too
  fd_ = -1;
}

QXSTATUS DbFile::open_existing(const std::string& host_path, bool want_read_only) {
  close();
  struct stat st;
  int fd = -1;
  read_only_ = want_read_only;
  QXSTATUS s = QXERR_FILE_ACCESS;
  if (!want_read_only) {
    s = open_regular(host_path, O_RDWR, &fd, &st);
    if (s == QXERR_FILE_ACCESS) read_only_ = true;
  }
  if (read_only_) s = open_regular(host_path, O_RDONLY, &fd, &st);
  if (s) return s;
  if (!(s = take_lock(fd)) && !still_at_path(fd, host_path)) s = QXERR_DB_NOT_FOUND;
  if (s) {
    ::close(fd);
    return s;
  }
  fstat(fd, &st);
  fd_ = fd;
  end_ = static_cast<uint64_t>(st.st_size);
  return QX_NOERROR;
}

QXSTATUS DbFile::open_new(const std::string& host_path) {
  close();
  read_only_ = false;
  struct stat st;
  int fd = -1;
  QXSTATUS s = open_regular(host_path, O_RDWR | O_CREAT, &fd, &st);
  if (s == QXERR_DB_NOT_FOUND) return QXERR_PATH_INVALID;  // the folder is missing
  if (s == QXERR_NOT_A_DATABASE || s == QXERR_DB_IS_DIRECTORY) return QXERR_DB_EXISTS;
  if (s) return s;
  if (!(s = take_lock(fd)) && !still_at_path(fd, host_path)) s = QXERR_DB_EXISTS;
  if (s) {
    ::close(fd);
    return s;
  }
  // Checked under the lock: an empty file is a name reserved for us, anything else is
  // someone's data.
  if (fstat(fd, &st) != 0 || st.st_size != 0) {
    ::close(fd);
    return QXERR_DB_EXISTS;
  }
  fd_ = fd;
  end_ = 0;
  return QX_NOERROR;
}

QXSTATUS DbFile::read_all(std::string* out) {
  out->clear();
  if (fd_ < 0) return QXERR_DB_READ_FAILED;
  struct stat st;
  if (fstat(fd_, &st) != 0) return QXERR_DB_READ_FAILED;
  if (static_cast<uint64_t>(st.st_size) > (uint64_t{1} << 31)) return QXERR_DB_CORRUPT;
  out->resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out->size()) {
    ssize_t n = pread(fd_, &(*out)[done], out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EISDIR ? QXERR_DB_IS_DIRECTORY : QXERR_DB_READ_FAILED;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out->resize(done);
  end_ = done;
  return QX_NOERROR;
}

QXSTATUS DbFile::truncate_to(uint64_t size) {
  if (fd_ < 0 || read_only_) return QXERR_DB_READ_ONLY;
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0 || !sync_fd(fd_)) return QXERR_DB_WRITE_FAILED;
  end_ = size;
  return QX_NOERROR;
}

QXSTATUS DbFile::append_durable(const std::string& data) {
  if (fd_ < 0) return QXERR_DB_CLOSED;
  if (read_only_) return QXERR_DB_READ_ONLY;
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < data.size()) {
    ssize_t n = pwrite(fd_, data.data() + done, data.size() - done,
                       static_cast<off_t>(end_ + done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && sync_fd(fd_);
  if (!ok) {
    // Cut back what reached the file; if even that fails, the next open drops the tail.
    uint64_t keep = end_;
    if (ftruncate(fd_, static_cast<off_t>(keep)) == 0) sync_fd(fd_);
    end_ = keep;
    return QXERR_DB_WRITE_FAILED;
  }
  end_ += data.size();
  return QX_NOERROR;
}

PathKind path_kind(const std::string& p) {
  struct stat st;
  if (stat(p.c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Other;
}

std::string path_absolute(const std::string& p) {
  std::string abs = p;
  if (!path_is_absolute(p)) {
    std::string cwd(PATH_MAX, '\0');
    if (getcwd(&cwd[0], cwd.size())) {
      cwd.resize(std::strlen(cwd.c_str()));
      abs = path_join(cwd, p);
    }
  }
  char resolved[PATH_MAX];
  if (realpath(abs.c_str(), resolved)) return resolved;
  // A file not made yet: resolve its folder, keep its name.
  std::size_t slash = abs.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    std::string dir = abs.substr(0, slash);
    if (realpath(dir.c_str(), resolved)) return path_join(resolved, abs.substr(slash + 1));
  }
  return abs;
}

std::string path_key(const std::string& absolute) { return absolute; }

bool path_is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

char path_separator() { return '/'; }

QXSTATUS path_remove_file(const std::string& p) {
  if (unlink(p.c_str()) == 0) return QX_NOERROR;
  return posix_open_error(errno);
}

bool list_directory(const std::string& dir, std::vector<std::string>* names) {
  names->clear();
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names->push_back(n);
  }
  closedir(d);
  std::sort(names->begin(), names->end());
  return true;
}

void sync_directory_of(const std::string& host_path) {
  std::size_t slash = host_path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : host_path.substr(0, slash ? slash : 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    ::close(fd);
  }
}

#endif

std::string path_join(const std::string& dir, const std::string& rel) {
  if (dir.empty()) return rel;
  char last = dir.back();
  if (last == '/' || last == '\\') return dir + rel;
  return dir + path_separator() + rel;
}

bool path_within(const std::string& outer, const std::string& inner) {
  std::string o = path_key(outer), i = path_key(inner);
  while (o.size() > 1 && (o.back() == '/' || o.back() == '\\')) o.pop_back();
  if (i.compare(0, o.size(), o) != 0) return false;
  return i.size() == o.size() || i[o.size()] == '/' || i[o.size()] == '\\' ||
         (!o.empty() && (o.back() == '/' || o.back() == '\\'));
}

}  // namespace qx
