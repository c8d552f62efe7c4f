// The document store's operating-system layer: database files with their process lock,
// durable appends, the replacement of a file by a compacted one, paths and directories,
// time order, and small byte helpers.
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


// ---- Time order ----------------------------------------------------------------------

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
  tail_ = false;
  pending_.clear();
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

QXSTATUS DbFile::open_replacement(const std::string& host_path, const DbFile&) {
  close();
  read_only_ = false;
  // Shared for deleting only: no other process reads or writes it (the process lock, as for
  // every database file here), yet it can be renamed over the old file while it stays open.
  // A new file takes the folder's permissions.
  HANDLE h = CreateFileA(host_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? QXERR_DB_EXISTS
                                                                : QXERR_DB_WRITE_FAILED;
  }
  h_ = h;
  end_ = 0;
  return QX_NOERROR;
}

bool DbFile::file_size(uint64_t* size) const {
  return h_ && win_size(static_cast<HANDLE>(h_), size);
}

QXSTATUS DbFile::read_from_start(std::size_t size, std::string* out) {
  HANDLE h = static_cast<HANDLE>(h_);
  out->resize(size);
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return QXERR_DB_READ_FAILED;
  std::size_t done = 0;
  while (done < out->size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(out->size() - done, 1u << 20));
    DWORD got = 0;
    if (!ReadFile(h, &(*out)[done], want, &got, nullptr)) return QXERR_DB_READ_FAILED;
    if (got == 0) break;
    done += got;
  }
  out->resize(done);
  return QX_NOERROR;
}

bool DbFile::write_at(uint64_t pos, const std::string& data) {
  HANDLE h = static_cast<HANDLE>(h_);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(pos);
  bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
  std::size_t done = 0;
  while (ok && done < data.size()) {
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
    DWORD put = 0;
    ok = WriteFile(h, data.data() + done, want, &put, nullptr) && put > 0;
    done += put;
  }
  return ok;
}

bool DbFile::cut(uint64_t size) {
  HANDLE h = static_cast<HANDLE>(h_);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
}

bool DbFile::flush() { return FlushFileBuffers(static_cast<HANDLE>(h_)) != 0; }

QXSTATUS DbFile::replace_with(DbFile* next, const std::string& next_path,
                              const std::string& host_path) {
  if (!h_ || !next->h_) return QXERR_DB_CLOSED;
  if (QXSTATUS s = write_buffered()) return s;  // the old file stays whole if this fails
  uint64_t old_end = end_, old_size = 0;
  bool old_tail = tail_;
  if (!file_size(&old_size)) return QXERR_DB_WRITE_FAILED;
  // A file cannot be renamed over while it is open, so the old one is closed for the moment
  // of the rename; the new one stays open (its sharing allows the rename) and keeps the lock.
  close();
  if (MoveFileExA(next_path.c_str(), host_path.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    h_ = next->h_;
    next->h_ = nullptr;
    end_ = next->end_;
    read_only_ = false;
    return QX_NOERROR;
  }
  // The old file is still there: take it back, unless another process opened it in that
  // moment and may have changed it since.
  uint64_t size = 0;
  if (open_existing(host_path, false) != QX_NOERROR || read_only_ || !file_size(&size) ||
      size != old_size) {
    close();
    return QXERR_DB_LOCKED;
  }
  end_ = old_end;
  tail_ = old_tail;
  return QXERR_DB_WRITE_FAILED;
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
  tail_ = false;
  pending_.clear();
}

QXSTATUS DbFile::open_existing(const std::string& host_path, bool want_read_only) {
  close();
  // A compaction in another process may rename a new file over the one just opened; the
  // lock is then taken on a file that no name leads to, and the open is tried again.
  for (int attempt = 0; attempt < 16; ++attempt) {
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
    if ((s = take_lock(fd))) {
      ::close(fd);
      return s;
    }
    if (!still_at_path(fd, host_path)) {
      ::close(fd);  // deleted (the next try says so) or replaced
      continue;
    }
    fstat(fd, &st);
    fd_ = fd;
    end_ = static_cast<uint64_t>(st.st_size);
    return QX_NOERROR;
  }
  return QXERR_DB_LOCKED;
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

QXSTATUS DbFile::open_replacement(const std::string& host_path, const DbFile& like) {
  close();
  read_only_ = false;
  int fd = ::open(host_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? QXERR_DB_EXISTS : QXERR_DB_WRITE_FAILED;
  // Locked before the rename lets its name lead to the database, and readable by whom the
  // old file was.
  struct stat st;
  QXSTATUS s = QX_NOERROR;
  if (like.fd_ >= 0 && fstat(like.fd_, &st) == 0 && fchmod(fd, st.st_mode & 0777) != 0)
    s = QXERR_DB_WRITE_FAILED;
  if (!s) s = take_lock(fd);
  if (s) {
    ::close(fd);
    unlink(host_path.c_str());
    return s;
  }
  fd_ = fd;
  end_ = 0;
  return QX_NOERROR;
}

bool DbFile::file_size(uint64_t* size) const {
  struct stat st;
  if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

QXSTATUS DbFile::read_from_start(std::size_t size, std::string* out) {
  out->resize(size);
  std::size_t done = 0;
  while (done < out->size()) {
    ssize_t n = pread(fd_, &(*out)[done], out->size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EISDIR ? QXERR_DB_IS_DIRECTORY : QXERR_DB_READ_FAILED;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out->resize(done);
  return QX_NOERROR;
}

bool DbFile::write_at(uint64_t pos, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd_, data.data() + done, data.size() - done,
                       static_cast<off_t>(pos + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool DbFile::cut(uint64_t size) { return ftruncate(fd_, static_cast<off_t>(size)) == 0; }

bool DbFile::flush() { return sync_fd(fd_); }

QXSTATUS DbFile::replace_with(DbFile* next, const std::string& next_path,
                              const std::string& host_path) {
  if (fd_ < 0 || next->fd_ < 0) return QXERR_DB_CLOSED;
  if (QXSTATUS s = write_buffered()) return s;  // the old file stays whole if this fails
  if (::rename(next_path.c_str(), host_path.c_str()) != 0) return QXERR_DB_WRITE_FAILED;
  sync_directory_of(host_path);
  // The old file's lock goes with it: no name leads to it any more, and the new file holds
  // its own.
  close();
  fd_ = next->fd_;
  next->fd_ = -1;
  end_ = next->end_;
  read_only_ = false;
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

// ---- Database files: what both systems share --------------------------------------------

QXSTATUS DbFile::read_all(std::string* out) {
  out->clear();
  if (QXSTATUS s = write_buffered()) return s;
  uint64_t size = 0;
  if (!is_open() || !file_size(&size)) return QXERR_DB_READ_FAILED;
  if (size > kDbFileMax) return QXERR_DB_TOO_LARGE;
  if (QXSTATUS s = read_from_start(static_cast<std::size_t>(size), out)) return s;
  end_ = out->size();
  tail_ = false;
  return QX_NOERROR;
}

QXSTATUS DbFile::read_prefix(std::size_t size, std::string* out) {
  out->clear();
  if (QXSTATUS s = write_buffered()) return s;
  uint64_t have = 0;
  if (!is_open() || !file_size(&have)) return QXERR_DB_READ_FAILED;
  return read_from_start(static_cast<std::size_t>(std::min<uint64_t>(have, size)), out);
}

void DbFile::keep_to(uint64_t end) {
  uint64_t size = 0;
  tail_ = file_size(&size) && end < size;
  end_ = end;
}

QXSTATUS DbFile::append_durable(const std::string& data) {
  if (!is_open()) return QXERR_DB_CLOSED;
  if (read_only_) return QXERR_DB_READ_ONLY;
  if (QXSTATUS s = write_buffered()) return s;
  // A torn tail is cut off first; the flush makes the cut durable together with the write.
  if ((!tail_ || cut(end_)) && write_at(end_, data) && flush()) {
    tail_ = false;
    end_ += data.size();
    return QX_NOERROR;
  }
  // Cut back what reached the file; if even that fails, the next write tries again, and an
  // open meanwhile ignores the tail.
  bool cut_back = cut(end_);
  if (cut_back) flush();
  tail_ = !cut_back;
  return QXERR_DB_WRITE_FAILED;
}

QXSTATUS DbFile::append_buffered(const std::string& data) {
  if (!is_open()) return QXERR_DB_CLOSED;
  if (read_only_) return QXERR_DB_READ_ONLY;
  if (failure_) return failure_;
  // One block for the pieces, so that filling them copies every record once.
  if (pending_.capacity() < kWritePiece) pending_.reserve(kWritePiece);
  pending_ += data;
  return pending_.size() >= kWritePiece ? write_buffered() : QX_NOERROR;
}

QXSTATUS DbFile::write_buffered() {
  if (failure_) return failure_;
  if (pending_.empty()) return QX_NOERROR;
  if (!is_open()) return QXERR_DB_CLOSED;
  if ((!tail_ || cut(end_)) && write_at(end_, pending_)) {
    tail_ = false;
    end_ += pending_.size();
    pending_.clear();
    // A record far beyond a piece (notes reach 64 MiB) leaves no block that size behind.
    if (pending_.capacity() > 2 * kWritePiece) std::string().swap(pending_);
    return QX_NOERROR;
  }
  // What reached the file is cut back, as after a failed durable write; the records that
  // waited are gone from the file for good, which every later write reports.
  tail_ = !cut(end_);
  std::string().swap(pending_);
  failure_ = QXERR_DB_WRITE_FAILED;
  return failure_;
}

QXSTATUS DbFile::append(const std::string& data) {
  if (!is_open()) return QXERR_DB_CLOSED;
  if (read_only_) return QXERR_DB_READ_ONLY;
  if (!write_at(end_, data)) return QXERR_DB_WRITE_FAILED;
  end_ += data.size();
  return QX_NOERROR;
}

QXSTATUS DbFile::sync() {
  if (!is_open()) return QXERR_DB_WRITE_FAILED;
  if (QXSTATUS s = write_buffered()) return s;
  return flush() ? QX_NOERROR : QXERR_DB_WRITE_FAILED;
}

// ---- Paths ---------------------------------------------------------------------------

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
