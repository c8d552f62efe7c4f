// Temporary files: the folder (TMPDIR, else /tmp) and unique names in it.
#include <errno.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

namespace {

constexpr unsigned kNumberRange = 0x10000;  // names carry 16-bit numbers

DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
      return ERROR_BUFFER_OVERFLOW;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

// path, a separator unless it ends with one (or is empty), at most three characters of the
// prefix (never half of a double-byte one), the number in hexadecimal and ".TMP".
std::string TempName(const char* path, const char* prefix, unsigned number) {
  std::string name = path;
  if (!name.empty() && name.back() != '/') name += '/';
  const char* end = prefix;
  for (int i = 0; i < 3 && *end; ++i) end = CharNextA(end);
  name.append(prefix, static_cast<size_t>(end - prefix));
  char digits[16];
  std::snprintf(digits, sizeof digits, "%X.TMP", number);
  return name + digits;
}

bool Fits(const std::string& name) { return name.size() < MAX_PATH; }

// Where the search for a free number starts: the clock, as Win32 does, spread over the calls of
// a second so that calls in quick succession do not all probe the same numbers first.
unsigned FirstNumber() {
  static std::atomic<unsigned> calls{0};
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned seed = static_cast<unsigned>(now.tv_nsec / 1000) ^ static_cast<unsigned>(now.tv_sec) ^
                  (static_cast<unsigned>(getpid()) << 4) ^ (calls.fetch_add(1) * 7919u);
  return seed % (kNumberRange - 1) + 1;
}

}  // namespace

extern "C" {

DWORD WINAPI GetTempPathA(DWORD size, LPSTR buffer) {
  if (size > 0 && !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* folder = std::getenv("TMPDIR");
  if (!folder || !*folder) folder = "/tmp";
  size_t length = std::strlen(folder);
  bool addSlash = folder[length - 1] != '/';
  size_t needed = length + (addSlash ? 1 : 0) + 1;
  if (needed > 0xFFFFFFFFu) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  if (size < needed) return static_cast<DWORD>(needed);
  std::memcpy(buffer, folder, length);
  if (addSlash) buffer[length++] = '/';
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}

UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!prefix) prefix = "";
  if (unique != 0) {
    std::string name = TempName(path, prefix, unique & 0xFFFFu);
    if (!Fits(name)) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return unique;
  }
  // Refused up front when the longest number would not fit, whichever number is free.
  if (!Fits(TempName(path, prefix, kNumberRange - 1))) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  unsigned first = FirstNumber();
  for (unsigned tried = 0; tried < kNumberRange - 1; ++tried) {
    unsigned number = (first - 1 + tried) % (kNumberRange - 1) + 1;  // 1 to 0xFFFF
    std::string name = TempName(path, prefix, number);
    // Created exclusively, so a name is never handed to two callers, in this process or any.
    int fd;
    do {
      fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(fd);
      std::memcpy(buffer, name.c_str(), name.size() + 1);
      return number;
    }
    if (errno != EEXIST) {
      SetLastError(ErrorOfErrno(errno));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

}  // extern "C"
