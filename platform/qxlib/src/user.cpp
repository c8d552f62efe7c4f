// User names: hierarchical names in their canonical and display forms, and the process's
// current user.
//
// The current user is the one whose ID was last made current (the key-file switch), else the
// owner of the ID file the settings name, else a configured default. The switched ID is kept
// in memory: the engine puts the configured KeyFilename back right after a switch, and the
// user must stay the switched one all the same.
#include "qx_internal.h"
#include "qx_time_internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace qx {
namespace {

const char kKeyFileSetting[] = "KeyFilename";
const char kDefaultUserSetting[] = "QxDefaultUser";

// Hierarchy keys in the order they may appear; OU may repeat.
enum Rank { kCommonName, kUnit, kOrganization, kCountry, kNoKey };
const char* const kKeys[] = {"CN", "OU", "O", "C"};

struct Current {
  std::mutex mutex;
  bool set = false;
  std::string user;
  std::string path;
};

Current& current() {
  static Current* instance = new Current;  // never destroyed; see handles.cpp
  return *instance;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool is_control(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// The rank of a component's key ("ou=Sales" -> kUnit), or kNoKey; *value gets the rest.
Rank component_key(const std::string& component, std::string* value) {
  std::size_t eq = component.find('=');
  if (eq == std::string::npos) return kNoKey;
  for (int r = kCommonName; r < kNoKey; ++r) {
    const char* key = kKeys[r];
    if (std::strlen(key) != eq) continue;
    bool same = true;
    for (std::size_t i = 0; i < eq; ++i) same = same && upper(component[i]) == key[i];
    if (same) {
      *value = component.substr(eq + 1);
      return static_cast<Rank>(r);
    }
  }
  return kNoKey;
}

bool edges_blank(const std::string& s) { return s.front() == ' ' || s.back() == ' '; }

}  // namespace

QXSTATUS name_canonicalize(const std::string& name, std::string* canonical) {
  if (name.empty() || name.size() > QX_NAME_MAX) return QXERR_NAME_INVALID;
  for (char c : name)
    if (is_control(c)) return QXERR_NAME_INVALID;
  if (name.find_first_of("/=") == std::string::npos) {
    if (edges_blank(name)) return QXERR_NAME_INVALID;
    *canonical = name;
    return QX_NOERROR;
  }
  std::string out;
  int last = -1;
  for (const std::string& component : split(name, '/')) {
    std::string value;
    Rank rank = component_key(component, &value);
    if (rank == kNoKey || value.empty() || edges_blank(value) ||
        value.find('=') != std::string::npos)
      return QXERR_NAME_INVALID;
    // CN first and once; then OU (repeatable), O and C, each at most once, in that order.
    bool in_order = last < 0 ? rank == kCommonName
                             : rank > last || (rank == kUnit && last == kUnit);
    if (!in_order) return QXERR_NAME_INVALID;
    last = rank;
    if (!out.empty()) out += '/';
    out += kKeys[rank];
    out += '=';
    out += value;
  }
  *canonical = std::move(out);
  return QX_NOERROR;
}

void user_set_current(const std::string& user_name, const std::string& id_path) {
  Current& c = current();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.set = true;
  c.user = user_name;
  c.path = id_path;
}

void user_forget_current() {
  Current& c = current();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.set = false;
  c.user.clear();
  c.path.clear();
}

namespace {

QXSTATUS current_user(std::string* user) {
  if (!settings_loaded()) return QXERR_NOT_INITIALIZED;
  {
    Current& c = current();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.set) {
      *user = c.user;
      return QX_NOERROR;
    }
  }
  std::string value;
  if (settings_get(kKeyFileSetting, &value) && !value.empty())
    return keyfile_read_user(value, user);
  if (settings_get(kDefaultUserSetting, &value) && !value.empty())
    return name_canonicalize(value, user);
  return QXERR_NO_USER;
}

}  // namespace
}  // namespace qx

extern "C" {

QXAPI QXSTATUS QxGetUserName(char* buffer) {
  if (!buffer) return QXERR_INVALID_ARG;
  buffer[0] = '\0';
  return qx::guard_status([&]() -> QXSTATUS {
    std::string user;
    if (QXSTATUS st = qx::current_user(&user)) return st;
    // Every source is checked to be at most QX_NAME_MAX characters; cut anyway, so the
    // caller's buffer is safe whatever happens upstream.
    std::size_t n = std::min<std::size_t>(user.size(), QX_USERNAME_SIZE - 1);
    std::memcpy(buffer, user.data(), n);
    buffer[n] = '\0';
    auto len = static_cast<uint16_t>(n);
    qx::translate(QX_TRANSLATE_HOST_TO_PLATFORM, buffer, len, buffer, len);
    return QX_NOERROR;
  });
}

QXAPI QXSTATUS QxConvertNameForm(uint32_t reserved1, const void* reserved2, const char* name,
                                 char* out, uint16_t outSize, uint16_t* length) {
  if (length) *length = 0;
  if (out && outSize > 0) out[0] = '\0';
  if (reserved1 != 0 || reserved2 != nullptr || !name || !out || outSize == 0)
    return QXERR_INVALID_ARG;
  return qx::guard_status([&]() -> QXSTATUS {
    std::string display;
    for (const std::string& component : qx::split(name, '/')) {
      std::string value;
      if (qx::component_key(component, &value) == qx::kNoKey) value = component;
      if (value.empty()) return QXERR_NAME_INVALID;
      if (!display.empty()) display += '/';
      display += value;
    }
    std::size_t n = std::min<std::size_t>(display.size(), outSize - 1u);
    std::memcpy(out, display.data(), n);
    out[n] = '\0';
    if (length) *length = static_cast<uint16_t>(n);
    return n < display.size() ? QXERR_BUFFER_TOO_SMALL : QX_NOERROR;
  });
}

}  // extern "C"
