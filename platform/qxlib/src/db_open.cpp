// Databases by path: create, open (local, or on a server through "server!!path"), close,
// delete; the path texts the callers build and take apart; the server list.
//
// Every path arrives in the platform character set and is resolved here, once, into an
// absolute host path. A server path is confined to the server's folder: it must be
// relative, may not climb with "..", and must still lie in the folder once links are
// resolved.
#include "qx_store_internal.h"
#include "qx_time_internal.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace qx {
namespace {

// Turns path texts into created, open, compacted or deleted databases. Create, open and delete
// first send the caller's path through resolve, which fills a Resolved, and then act on what
// path_kind finds at its host path. Opening ends in a registered DbHandle, which the later calls
// look up by QXHANDLE and QxDbClose gives up again. The server list and the data directory are
// read from the settings at each use and not kept here. The canonicalize, build and split exports
// work on the characters of a path alone.
const char kNetSeparator[] = "!!";
const char kServersSetting[] = "QxServers";
const char kDirectorySetting[] = "Directory";

struct Server {
  std::string name;  // canonical, host characters
  std::string dir;   // absolute host path
};

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Reads a text such as "Sales|/srv/sales; HR|/srv/hr": a semicolon ends an entry, the first bar
// parts name from folder, and blanks around both are cut. An entry without a bar, or with an empty
// name or folder, is dropped without an error. The order of the setting is kept, and find_server
// depends on it.
std::vector<Server> configured_servers() {
  std::vector<Server> out;
  std::string value;
  if (!settings_get(kServersSetting, &value)) return out;
  std::size_t start = 0;
  // A text that ends in a semicolon gets one more round with an empty entry, which has no bar and
  // is dropped.
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    std::string entry = value.substr(start, end - start);
    std::size_t bar = entry.find('|');
    if (bar != std::string::npos) {
      Server s{trim(entry.substr(0, bar)), trim(entry.substr(bar + 1))};
      if (!s.name.empty() && !s.dir.empty()) {
        // resolve joins paths to this folder and tests them against it with path_within, so both
        // sides have to be absolute.
        s.dir = path_absolute(s.dir);
        out.push_back(std::move(s));
      }
    }
    start = end + 1;
  }
  return out;
}

// The first match in the setting's order wins, so a second entry of the same name is not reached.
// The result carries the name as the setting spells it, and QxDbGetPath later shows that spelling,
// not the caller's. Without a match, out is left alone.
bool find_server(const std::string& name, Server* out) {
  for (Server& s : configured_servers()) {
    if (names_match(s.name, name)) {
      *out = std::move(s);
      return true;
    }
  }
  return false;
}

// A missing or blank setting means the current directory of the process. Relative local paths are
// joined to this folder, and an empty path opens the folder itself.
std::string data_directory() {
  std::string dir;
  if (settings_get(kDirectorySetting, &dir) && !trim(dir).empty()) return path_absolute(trim(dir));
  return path_absolute(".");
}

// A path inside a server's folder: relative, without "..", no drive or stream colon.
bool server_relative_ok(const std::string& rel) {
  if (rel.empty()) return true;
  // Both slashes are refused in front on every host, because with_host_separators later turns
  // either one into the host's own.
  if (rel[0] == '/' || rel[0] == '\\' || rel.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t end = rel.find_first_of("/\\", start);
    if (end == std::string::npos) end = rel.size();
    // Parts are compared whole: "a/../b" is refused although it would end inside the folder, while
    // "a..b" and "..." pass.
    if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::string with_host_separators(std::string p) {
  for (char& c : p)
    if (c == '/' || c == '\\') c = path_separator();
  return p;
}

std::string to_host(std::string text) {
  translate_in_place(QX_TRANSLATE_PLATFORM_TO_HOST, &text);
  return text;
}

std::string to_platform(std::string text) {
  translate_in_place(QX_TRANSLATE_HOST_TO_PLATFORM, &text);
  return text;
}

// Writes text (host characters) into a QX_MAXPATH buffer in platform characters.
QXSTATUS put_path(const std::string& host_text, char* out) {
  // A missing buffer counts as success, so QxDbGetPathNames can pass on an output its caller left
  // out.
  if (!out) return QX_NOERROR;
  std::string p = to_platform(host_text);
  // The length is measured after the translation, since that is the form the buffer gets. One byte
  // is kept for the terminator, so a path that is too long arrives cut but still terminated,
  // together with QXERR_BUFFER_TOO_SMALL.
  std::size_t n = std::min<std::size_t>(p.size(), QX_MAXPATH - 1);
  p.copy(out, n);
  out[n] = '\0';
  return n < p.size() ? QXERR_BUFFER_TOO_SMALL : QX_NOERROR;
}

// What resolve learned about a path. The fields server and net_path mean something only when
// remote is set, and after a failed resolve the fields may be partly filled and must not be used.
struct Resolved {
  bool remote = false;
  Server server;
  std::string net_path;  // remote: the part after "!!", platform characters
  std::string host;      // absolute host path
  // A path that names an existing folder leaves this false, so callers still have to ask
  // path_kind.
  bool directory = false;  // "" or "server!!": a folder was asked for
};

// With the data directory /data, "x/y.qxd" becomes /data/x/y.qxd, while an absolute path is not
// joined to it. "Sales!!x.qxd" goes to the folder set for Sales. Only the first separator counts,
// so "!!a!!b" is the local path "a!!b". Whether anything exists at the result is left to the
// callers.
QXSTATUS resolve(const char* path, Resolved* out) {
  if (!path) return QXERR_INVALID_ARG;
  std::size_t length = std::strlen(path);
  // The limit leaves room for the terminator: a path of QX_MAXPATH - 1 bytes is the longest one
  // accepted.
  if (length >= QX_MAXPATH) return QXERR_PATH_INVALID;
  std::string text = to_host(std::string(path, length));
  std::size_t bang = text.find(kNetSeparator);
  if (bang != std::string::npos && bang > 0) {
    std::string server = trim(text.substr(0, bang));
    std::string rel = text.substr(bang + 2);
    if (!find_server(server, &out->server)) return QXERR_SERVER_UNKNOWN;
    // The text is tested before the join, since a rooted or climbing path could lead out of the
    // folder there. The path_within test below then judges the resolved result.
    if (!server_relative_ok(rel)) return QXERR_PATH_OUTSIDE_SERVER;
    out->remote = true;
    out->net_path = std::string(path + bang + 2, length - bang - 2);
    out->directory = rel.empty();
    out->host = rel.empty() ? out->server.dir
                            : path_absolute(path_join(out->server.dir, with_host_separators(rel)));
    // Links inside the folder may point anywhere; what counts is where the path ends up.
    if (!path_within(out->server.dir, out->host)) return QXERR_PATH_OUTSIDE_SERVER;
    return QX_NOERROR;
  }
  if (bang == 0) text = text.substr(2);  // "!!path": no server, a local path
  if (text.empty()) {
    out->directory = true;
    out->host = data_directory();
    return QX_NOERROR;
  }
  text = with_host_separators(text);
  out->host = path_absolute(path_is_absolute(text) ? text : path_join(data_directory(), text));
  return QX_NOERROR;
}

// Two nonzero random words for the file identity (the first half of every UNID).
void new_file_id(uint32_t id[2]) {
  std::random_device rd;
  uint64_t mix = static_cast<uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
  for (int i = 0; i < 2; ++i) {
    uint32_t w = 0;
    while (w == 0) {
      // The step gives every try a new starting value, so a zero word is drawn again with
      // different input and the second word does not start where the first did.
      mix += 0x9E3779B97F4A7C15ull;
      uint64_t z = mix ^ (static_cast<uint64_t>(rd()) << 32) ^ rd();
      // The shift and multiply rounds spread the input bits over the whole value before the cast
      // keeps only its lower 32 bits.
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = static_cast<uint32_t>(z ^ (z >> 31));
    }
    id[i] = w;
  }
}

// Header and properties go out in one durable append, so there is no second write that could fail
// between them. A plain file that already exists is not refused here; open_new decides about it.
QXSTATUS create_database(const Resolved& r, uint16_t db_class) {
  if (r.directory) return QXERR_PATH_INVALID;
  PathKind kind = path_kind(r.host);
  if (kind == PathKind::Directory) return QXERR_DB_IS_DIRECTORY;
  if (kind == PathKind::Other || database_is_open(r.host)) return QXERR_DB_EXISTS;
  DbFile file;
  if (QXSTATUS s = file.open_new(r.host)) return s;
  DbContent c;
  new_file_id(c.file_id);
  c.db_class = db_class;
  c.created = time_now();
  // A clock reading of zero is stored as 1, so the creation time in the header never has zero
  // ticks.
  if (c.created.ticks == 0) c.created.ticks = 1;
  QXSTATUS s = file.append_durable(format_header(c) + format_props(c.props));
  // Closed before the removal below, because Windows does not delete an open file.
  file.close();
  if (s) {
    // Only a file this call brought into being is taken away again; one that was there before
    // stays.
    if (kind == PathKind::Missing) path_remove_file(r.host);
    return s;
  }
  sync_directory_of(r.host);
  return QX_NOERROR;
}

// Fills the handle object first and registers it last, so no other call can find a half-built one.
// A folder gives a handle with dir_host_path and no db, which is how the other exports tell the
// two kinds apart, and its times are reported as zero.
QXSTATUS open_database(const char* path, uint16_t options, QXHANDLE open_block, QXHANDLE* out,
                       QXTIME* data_time, QXTIME* design_time) {
  if (!out) return QXERR_INVALID_ARG;
  *out = 0;
  // The block's content is not read; it only has to have a size. Zero means that the caller gave
  // none.
  if (open_block && mem_size(open_block) == 0) return QXERR_INVALID_HANDLE;
  Resolved r;
  if (QXSTATUS s = resolve(path, &r)) return s;
  auto h = std::make_shared<DbHandle>();
  h->remote = r.remote;
  h->server = r.server.name;
  h->net_path = r.net_path;
  PathKind kind = path_kind(r.host);
  if (kind == PathKind::Missing) return QXERR_DB_NOT_FOUND;
  if (kind == PathKind::Other) return QXERR_NOT_A_DATABASE;
  if (kind == PathKind::Directory) {
    h->dir_host_path = r.host;
    if (data_time) *data_time = QXTIME{};
    if (design_time) *design_time = QXTIME{};
    return handle_register(kHandleDatabase, h, out);
  }
  h->read_only = (options & QX_DBOPEN_READ_ONLY) != 0;
  const bool scratch = (options & QX_DBOPEN_SCRATCH) != 0;
  // From here on the handle holds the database, so every way out that does not deliver a
  // registered handle has to call database_release, as the refused access and the failed
  // registration below do.
  if (QXSTATUS s = database_acquire(r.host, !h->read_only, scratch, &h->db)) return s;
  if (h->remote) h->user = access_current_user();
  // A local open keeps these full rights; the access list is asked only for a path through a
  // server.
  uint16_t level = QX_ACCESS_MANAGE, flags = 0;
  {
    // The mutex belongs to the database, so this block ends, and the lock with it, before
    // database_release is called.
    std::lock_guard<std::mutex> lock(h->db->mutex);
    if (h->remote) access_for(*h->db, h->user, &level, &flags);
    if (data_time) *data_time = h->db->data_modified;
    if (design_time) *design_time = h->db->design_modified;
  }
  if (level == QX_ACCESS_NONE) {
    database_release(h->db);
    return QXERR_NOT_AUTHORIZED;
  }
  QXSTATUS s = handle_register(kHandleDatabase, h, out);
  if (s) database_release(h->db);
  return s;
}

// The tests go from cheap to costly: the path, its kind, whether the database is open, then the
// file's lock and header. Only a server path goes on to the whole content and the access list.
QXSTATUS delete_database(const char* path) {
  Resolved r;
  if (QXSTATUS s = resolve(path, &r)) return s;
  if (r.directory) return QXERR_PATH_INVALID;
  PathKind kind = path_kind(r.host);
  if (kind == PathKind::Missing) return QXERR_DB_NOT_FOUND;
  if (kind == PathKind::Directory) return QXERR_DB_IS_DIRECTORY;
  if (kind == PathKind::Other) return QXERR_NOT_A_DATABASE;
  if (database_is_open(r.host)) return QXERR_DB_IN_USE;
  // The lock keeps the file from being deleted under another process that has it open.
  DbFile file;
  if (QXSTATUS s = file.open_existing(r.host, false)) return s;
  // Only our own files are deleted (or an empty one, a reserved name); a damaged database
  // still is one, so the header's start is all a local delete reads. Statements delete
  // their temporary database at every close.
  std::string head;
  if (QXSTATUS s = file.read_prefix(kHeaderSize, &head)) return s;
  if (!head.empty() && !has_database_header(head)) return QXERR_NOT_A_DATABASE;
  if (!head.empty() && r.remote) {
    // Through a server the access list decides, which takes the whole file.
    std::string bytes;
    if (QXSTATUS s = file.read_all(&bytes)) return s;
    Database probe;
    UnidIndex unids;
    load_content(bytes, &probe.content, &unids);
    uint16_t level = 0, flags = 0;
    access_for(probe, access_current_user(), &level, &flags);
    if (level < QX_ACCESS_MANAGE) return QXERR_NOT_AUTHORIZED;
  }
  // Comes after the last refusal, so a delete that is turned down has removed nothing.
  remove_stale_compaction(r.host);
#if defined(_WIN32)
  file.close();  // an open file cannot be deleted there
#endif
  // Except on Windows the file is still open here, so its lock lasts until the name is gone.
  QXSTATUS s = path_remove_file(r.host);
  file.close();
  if (!s) sync_directory_of(r.host);
  return s;
}

// The rights check and the compaction share one hold of the mutex, so no thread that takes it can
// change the database between them.
QXSTATUS compact_database(QXHANDLE db) {
  std::shared_ptr<DbHandle> h;
  if (QXSTATUS s = db_database(db, &h)) return s;
  if (h->read_only) return QXERR_DB_READ_ONLY;
  std::lock_guard<std::mutex> lock(h->db->mutex);
  if (!access_is_manager(*h)) return QXERR_NOT_AUTHORIZED;
  return h->db->compact();
}

// Lexical clean-up of a path: one separator kind, no "." or empty parts, ".." folded into
// the part before it where there is one.
std::string canonical_text(const std::string& text) {
  // The server part is kept as written, separator included; only the text after it is cleaned.
  std::size_t bang = text.find(kNetSeparator);
  std::string prefix, p = text;
  if (bang != std::string::npos) {
    prefix = text.substr(0, bang + 2);
    p = text.substr(bang + 2);
  }
  std::string root;
  std::size_t i = 0;
  if (p.size() >= 2 && p[1] == ':') {
    root = p.substr(0, 2);
    i = 2;
  }
  // A drive alone does not make a path absolute: "C:x" stays relative to the drive, and "C:/x"
  // gets a separator into its root.
  bool absolute = i < p.size() && (p[i] == '/' || p[i] == '\\');
  if (absolute) root += path_separator();
  std::vector<std::string> parts;
  while (i <= p.size()) {
    std::size_t end = p.find_first_of("/\\", i);
    if (end == std::string::npos) end = p.size();
    std::string part = p.substr(i, end - i);
    // At an absolute root a further ".." has nowhere to go and is dropped, while a relative path
    // must keep it: "/a/../../b" gives "/b", but "a/../../b" gives "../b".
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out = prefix + root;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += path_separator();
    out += parts[k];
  }
  // The parts may cancel out, as in "a/..", which gives ".". With a server prefix the text is not
  // empty, so "Sales!!a/.." gives "Sales!!".
  if (out.empty()) out = ".";
  return out;
}

}  // namespace
}  // namespace qx

using namespace qx;

extern "C" {

QXAPI QXSTATUS QxDbCreate(const char* path, uint16_t dbClass, uint16_t flags) {
  (void)flags;
  return guard_status([&]() -> QXSTATUS {
    Resolved r;
    if (QXSTATUS s = resolve(path, &r)) return s;
    return create_database(r, dbClass);
  });
}

QXAPI QXSTATUS QxDbOpenExtended(const char* path, uint16_t options, QXHANDLE openBlock,
                                uint32_t reserved, QXHANDLE* db, QXTIME* dataModified,
                                QXTIME* designModified) {
  (void)reserved;
  return guard_status(
      [&] { return open_database(path, options, openBlock, db, dataModified, designModified); });
}

QXAPI QXSTATUS QxDbOpen(const char* path, QXHANDLE* db) {
  return QxDbOpenExtended(path, 0, 0, 0, db, nullptr, nullptr);
}

QXAPI QXSTATUS QxDbClose(QXHANDLE db) {
  return guard_status([&]() -> QXSTATUS {
    // The cast relies on every kHandleDatabase entry being a DbHandle, which is what open_database
    // registers.
    auto h = std::static_pointer_cast<DbHandle>(handle_release(db, kHandleDatabase));
    if (!h) return QXERR_INVALID_HANDLE;
    return database_release(h->db);
  });
}

QXAPI QXSTATUS QxDbDelete(const char* path) {
  return guard_status([&] { return delete_database(path); });
}

QXAPI QXSTATUS QxDbCompact(QXHANDLE db) {
  return guard_status([&] { return compact_database(db); });
}

// The 16 bytes carry no options; open_database only looks at whether the block has a size.
QXAPI QXSTATUS QxCreateDbOpenBlock(uint32_t reserved1, uint32_t reserved2, QXHANDLE* block) {
  (void)reserved1;
  (void)reserved2;
  return guard_status([&] { return mem_alloc(16, 0, block); });
}

QXAPI QXSTATUS QxDbGetKind(QXHANDLE db, uint16_t* kind) {
  return guard_status([&]() -> QXSTATUS {
    if (!kind) return QXERR_INVALID_ARG;
    auto h = db_handle(db);
    if (!h) return QXERR_INVALID_HANDLE;
    *kind = h->db ? QX_DBKIND_DATABASE : QX_DBKIND_DIRECTORY;
    return QX_NOERROR;
  });
}

QXAPI QXSTATUS QxDbGetPath(QXHANDLE db, char* buffer) {
  return guard_status([&]() -> QXSTATUS {
    if (!buffer) return QXERR_INVALID_ARG;
    buffer[0] = '\0';
    auto h = db_handle(db);
    if (!h) return QXERR_INVALID_HANDLE;
    // put_path expects host characters, so net_path, kept in platform characters, is translated
    // here and back again there.
    if (h->remote) return put_path(h->server + kNetSeparator + to_host(h->net_path), buffer);
    std::string path = h->db ? h->db->host_path : h->dir_host_path;
    std::string dir = data_directory();
    // A path below the data directory is given relative to it: with /data, "/data/a/b.qxd" becomes
    // "a/b.qxd". The data directory itself keeps its full path, as the rest would be empty.
    if (path_within(dir, path) && path_key(dir) != path_key(path)) {
      std::size_t skip = dir.size();
      // A directory text that already ends in a separator, such as a root, leaves none to skip.
      if (skip < path.size() && (path[skip] == '/' || path[skip] == '\\')) ++skip;
      path = path.substr(skip);
    }
    return put_path(path, buffer);
  });
}

// Both outputs get the same text, and a local path stays whole here, unlike in QxDbGetPath. Either
// may be null. Both are written even when the first is cut, and the first failure is returned.
QXAPI QXSTATUS QxDbGetPathNames(QXHANDLE db, char* canonical, char* expanded) {
  return guard_status([&]() -> QXSTATUS {
    if (canonical) canonical[0] = '\0';
    if (expanded) expanded[0] = '\0';
    auto h = db_handle(db);
    if (!h) return QXERR_INVALID_HANDLE;
    std::string text = h->remote ? h->server + kNetSeparator + to_host(h->net_path)
                                 : (h->db ? h->db->host_path : h->dir_host_path);
    QXSTATUS a = put_path(text, canonical);
    QXSTATUS b = put_path(text, expanded);
    return a ? a : b;
  });
}

QXAPI QXSTATUS QxPathCanonicalize(const char* path, uint16_t flags, char* out, uint16_t size) {
  (void)flags;
  return guard_status([&]() -> QXSTATUS {
    if (!path) return QXERR_INVALID_ARG;
    return copy_text(canonical_text(path), out, size);
  });
}

// A null or empty server gives the path alone. The buffer must hold QX_MAXPATH bytes; a longer
// result is refused, not cut, and leaves it empty.
QXAPI QXSTATUS QxPathBuildNet(uint32_t reserved, const char* server, const char* path,
                              char* out) {
  (void)reserved;
  return guard_status([&]() -> QXSTATUS {
    if (!out || !path) return QXERR_INVALID_ARG;
    out[0] = '\0';
    std::string text = server && *server ? std::string(server) + kNetSeparator + path : path;
    if (text.size() >= QX_MAXPATH) return QXERR_PATH_INVALID;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return QX_NOERROR;
  });
}

// Splits at the first separator, so "A!!b!!c" gives "A" and "b!!c"; without one the whole text is
// the file. The port always comes back empty. Each part is no longer than the tested text, so
// server and file buffers of QX_MAXPATH bytes are enough.
QXAPI QXSTATUS QxPathSplitNet(const char* path, char* port, char* server, char* file) {
  return guard_status([&]() -> QXSTATUS {
    if (port) port[0] = '\0';
    if (server) server[0] = '\0';
    if (file) file[0] = '\0';
    if (!path) return QXERR_INVALID_ARG;
    std::string text = path;
    if (text.size() >= QX_MAXPATH) return QXERR_PATH_INVALID;
    std::size_t bang = text.find(kNetSeparator);
    std::string s, f = text;
    if (bang != std::string::npos) {
      s = text.substr(0, bang);
      f = text.substr(bang + 2);
    }
    if (server) std::memcpy(server, s.c_str(), s.size() + 1);
    if (file) std::memcpy(file, f.c_str(), f.size() + 1);
    return QX_NOERROR;
  });
}

// The names come in the order of the setting, duplicates included, and in platform characters.
QXAPI QXSTATUS QxGetServerList(uint32_t reserved, QXHANDLE* list) {
  (void)reserved;
  return guard_status([&]() -> QXSTATUS {
    if (!list) return QXERR_INVALID_ARG;
    *list = 0;
    std::vector<std::string> names;
    for (const Server& s : configured_servers()) names.push_back(to_platform(s.name));
    std::string bytes;
    if (!textlist_format(names, &bytes)) return QXERR_TEXTLIST_FULL;
    return mem_alloc_copy(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, list);
  });
}

}  // extern "C"
