// The settings file: name=value lines, held in memory while the library is initialised and
// written back whole on every change.
#include "qx_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <io.h>
#  include <process.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

namespace qx {
namespace {

// Both strings are stored trimmed, by parse and by settings_set. The name keeps its first
// spelling, since matching ignores ASCII case.
struct Entry {
  std::string name;
  std::string value;
};

// The mutex guards all the other fields. settings_set also holds it while writing the file, so the
// file always follows the order of the changes in memory.
struct Settings {
  std::mutex mutex;
  bool loaded = false;
  std::string path;
  std::vector<Entry> entries;  // in file order, so a rewrite keeps the user's order
};

Settings& state() {
  static Settings* instance = new Settings;  // never destroyed; see handles.cpp
  return *instance;
}

#if defined(_WIN32)
// Files are opened in binary mode, so the platform's line end has to be written out explicitly.
const char kLineEnd[] = "\r\n";
#else
const char kLineEnd[] = "\n";
#endif

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Only A to Z are folded, whatever the C locale; bytes outside ASCII must match exactly.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// For the shared entries the caller must hold the mutex, and the iterator is good only until the
// vector changes.
std::vector<Entry>::iterator find_entry(std::vector<Entry>& entries, const std::string& name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const Entry& e) { return same_name(e.name, name); });
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Refuses names that parse would not read back. A leading ';' or '[' would make the line skipped,
// and "a=b" set to 1 would come back as "a" with the value "b=1".
bool valid_name(const std::string& n) {
  return !n.empty() && n[0] != ';' && n[0] != '[' && n.find('=') == std::string::npos &&
         !has_line_break(n);
}

// Resolved once at load, so a later change of the current directory does not send the
// rewrite somewhere else. Done with the system's narrow-string calls: the path came from the
// narrow environment and must reach fopen unchanged.
std::string absolute_path(const std::string& path) {
#if defined(_WIN32)
  // With no buffer the call returns the size needed including the terminator; the second call
  // returns the length without it. A result of n or more therefore means the path grew in between.
  DWORD n = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::string full(n, '\0');
  DWORD written = GetFullPathNameA(path.c_str(), n, &full[0], nullptr);
  if (written == 0 || written >= n) return path;
  full.resize(written);
  return full;
#else
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(256, '\0');
  // The buffer doubles from 256 bytes while it is too small. Any other error, or a buffer already
  // above 1 MiB, falls back to the path as given.
  while (!getcwd(&cwd[0], cwd.size())) {
    if (errno != ERANGE || cwd.size() > (1u << 20)) return path;
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  // In the root directory cwd already ends in a slash, so none is added.
  return cwd + (cwd.size() > 0 && cwd.back() == '/' ? "" : "/") + path;
#endif
}

std::string resolve_path() {
  const char* env = std::getenv("QXLIB_INI");
  return absolute_path(env && *env ? env : "qxlib.ini");
}

// Missing is kept apart from Failed because settings_load accepts a missing file as an empty one.
enum class ReadResult { Ok, Missing, Failed };

ReadResult read_file(const std::string& path, std::string* content) {
  // Cleared so that an old ENOENT cannot make another failure look like a missing file.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content->append(chunk, n);
  // A directory opens on some systems and fails only here.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? ReadResult::Failed : ReadResult::Ok;
}

// Section headers and comments yield no entry, so entries from every section land in one flat list
// and a later rewrite holds only those entries.
std::vector<Entry> parse(const std::string& content) {
  std::vector<Entry> entries;
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first line.
  std::size_t pos = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos < content.size()) {
    std::size_t end = content.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and stops the loop.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '[') continue;
    // The first '=' splits the line, so "a = b=c" gives "a" and "b=c".
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    Entry e{trim(line.substr(0, eq)), trim(line.substr(eq + 1))};
    // With duplicate names the first line wins.
    if (e.name.empty() || find_entry(entries, e.name) != entries.end()) continue;
    entries.push_back(std::move(e));
  }
  return entries;
}

std::string serialise(const std::vector<Entry>& entries) {
  std::string out = std::string("[Quillex]") + kLineEnd;
  for (const Entry& e : entries) out += e.name + "=" + e.value + kLineEnd;
  return out;
}

bool replace_file(const std::string& from, const std::string& to) {
#if defined(_WIN32)
  return MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// fflush must come first: it hands the C library's buffer to the system, which the second call
// then forces to disk.
bool flush_to_disk(std::FILE* f) {
  if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
  return _commit(_fileno(f)) == 0;
#else
  return fsync(fileno(f)) == 0;
#endif
}

// The temporary file sits beside the target, so the final rename stays on one file system;
// the process id keeps two processes sharing a file from writing into the same one.
std::string temporary_path(const std::string& path) {
#if defined(_WIN32)
  long pid = _getpid();
#else
  long pid = static_cast<long>(getpid());
#endif
  return path + "." + std::to_string(pid) + ".tmp";
}

// Writes a complete temporary file and then moves it over the target, so a failure before the move
// leaves the old file untouched.
QXSTATUS write_file(const std::string& path, const std::vector<Entry>& entries) {
  std::string content = serialise(entries);
  std::string tmp = temporary_path(path);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return QXERR_SETTINGS_UNWRITABLE;
  bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  // The call stands left of && so that it runs even after a short write; fclose below does the
  // same, so the file is closed on every path.
  ok = flush_to_disk(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || !replace_file(tmp, path)) {
    std::remove(tmp.c_str());
    return QXERR_SETTINGS_UNWRITABLE;
  }
  return QX_NOERROR;
}

bool charset_switch(const std::vector<Entry>& entries) {
  for (const Entry& e : entries)
    if (same_name(e.name, kCharsetTestSetting)) return e.value == "1";
  return false;
}

// Copies the value out under the lock, so the caller never holds a reference into the shared
// entries. On failure *value is left alone.
QXSTATUS lookup(const char* name, std::string* value) {
  if (!name) return QXERR_INVALID_ARG;
  std::string key = trim(name);
  Settings& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.loaded) return QXERR_NOT_INITIALIZED;
  auto it = find_entry(s.entries, key);
  if (it == s.entries.end()) return QXERR_SETTING_NOT_FOUND;
  *value = it->value;
  return QX_NOERROR;
}

}  // namespace

// Reading and parsing happen before the lock is taken, so an unreadable file leaves the earlier
// state as it was.
QXSTATUS settings_load() {
  std::string path = resolve_path();
  std::string content;
  if (read_file(path, &content) == ReadResult::Failed) return QXERR_SETTINGS_UNREADABLE;
  std::vector<Entry> entries = parse(content);
  Settings& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  charset_set_setting(charset_switch(entries));
  s.path = std::move(path);
  s.entries = std::move(entries);
  s.loaded = true;
  return QX_NOERROR;
}

// Nothing is written here, because each change was already written by settings_set.
void settings_unload() {
  Settings& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loaded = false;
  s.entries.clear();
  s.path.clear();
  charset_set_setting(false);
}

bool settings_loaded() {
  Settings& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.loaded;
}

// Every failure, including an unloaded state, becomes false. A null value just tests whether the
// setting exists.
bool settings_get(const std::string& name, std::string* value) {
  std::string v;
  if (lookup(name.c_str(), &v) != QX_NOERROR) return false;
  if (value) *value = std::move(v);
  return true;
}

// A null value removes the setting, while an empty string stores it with an empty value. Both
// arguments are checked before the lock is taken.
QXSTATUS settings_set(const char* name, const char* value) {
  if (!name) return QXERR_INVALID_ARG;
  std::string key = trim(name);
  if (!valid_name(key)) return QXERR_INVALID_ARG;
  // Trimmed as parse would do, so memory and a reloaded file agree.
  std::string v = value ? trim(value) : std::string();
  if (has_line_break(v)) return QXERR_INVALID_ARG;

  Settings& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.loaded) return QXERR_NOT_INITIALIZED;
  auto it = find_entry(s.entries, key);
  if (value) {
    if (it != s.entries.end())
      it->value = v;
    else
      s.entries.push_back(Entry{key, v});
  } else {
    if (it == s.entries.end()) return QX_NOERROR;  // nothing to remove, file unchanged
    s.entries.erase(it);
  }
  // Removing the setting switches it off, as a file without it does in charset_switch.
  if (same_name(key, kCharsetTestSetting)) charset_set_setting(value && v == "1");
  // The new value stays in force even if the file cannot be written: the caller is told,
  // and the old file is left whole.
  return write_file(s.path, s.entries);
}

}  // namespace qx

extern "C" {

// Outputs are cleared first, so a failed lookup leaves an empty string and length 0. For "hello"
// and size 4 the buffer gets "hel", fullLength is 5 and the status is QXERR_BUFFER_TOO_SMALL; size
// 6 would fit. A null buffer can be used to ask for the length.
QXAPI QXSTATUS QxGetEnvStringEx(const char* name, char* buffer, uint16_t size,
                                uint32_t* fullLength) {
  if (buffer && size) buffer[0] = '\0';
  if (fullLength) *fullLength = 0;
  return qx::guard_status([&]() -> QXSTATUS {
    std::string value;
    if (QXSTATUS st = qx::lookup(name, &value)) return st;
    std::size_t copied = 0;
    if (buffer && size) {
      // size is nonzero here, so size - 1 cannot wrap; the byte held back is for the terminator.
      copied = std::min<std::size_t>(value.size(), size - 1u);
      value.copy(buffer, copied);
      buffer[copied] = '\0';
    }
    if (fullLength)
      *fullLength = static_cast<uint32_t>(std::min<std::size_t>(value.size(), UINT32_MAX));
    return copied < value.size() ? QXERR_BUFFER_TOO_SMALL : QX_NOERROR;
  });
}

// A truncated value still counts as found and returns 1.
QXAPI int QxGetEnvString(const char* name, char* buffer, uint16_t size) {
  QXSTATUS st = QxGetEnvStringEx(name, buffer, size, nullptr);
  return st == QX_NOERROR || st == QXERR_BUFFER_TOO_SMALL;
}

QXAPI QXSTATUS QxSetEnvStringEx(const char* name, const char* value) {
  return qx::guard_status([&] { return qx::settings_set(name, value); });
}

// Drops the status; a caller that must know whether the file was written needs QxSetEnvStringEx.
QXAPI void QxSetEnvString(const char* name, const char* value) {
  QxSetEnvStringEx(name, value);
}

}  // extern "C"
