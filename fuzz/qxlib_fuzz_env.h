// Start-up shared by the fuzz targets that drive the platform library directly: a folder of
// the process's own with an empty settings file, and the library initialised over it.
#ifndef QXLIB_FUZZ_ENV_H
#define QXLIB_FUZZ_ENV_H

#include "qxlib.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace fuzzenv {

[[noreturn]] inline void fail() { std::abort(); }

// Stops the run (a finding) when ok is false.
inline void check(bool ok) {
  if (!ok) fail();
}

// Little-endian u16s, as the library lays them out.
inline void put16(std::string* s, uint16_t v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
inline uint16_t get16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Makes <base>/<name>_<pid> (base: /dev/shm when memory_backed and writable, else /tmp),
// starts the library with an empty settings file there and returns the folder.
inline std::string start_library(const char* name, bool memory_backed = false) {
  std::string base = memory_backed && access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string dir = base + "/" + name + "_" + std::to_string(getpid());
  std::string mk = "mkdir -p " + dir;
  if (std::system(mk.c_str()) != 0) fail();
  std::string ini = dir + "/qxlib.ini";
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) fail();
  std::fclose(f);
  setenv("QXLIB_INI", ini.c_str(), 1);
  if (QxInitProcess(0, nullptr) != 0) fail();
  return dir;
}

}  // namespace fuzzenv

#endif  // QXLIB_FUZZ_ENV_H
