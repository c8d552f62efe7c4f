// Registry contents for a test: on POSIX the file that QX_WIN32_REGISTRY names, on Windows the
// real registry under the two SOFTWARE\Varnholt keys, which the fixture clears before and after.
#pragma once

#include <string>
#include <vector>

struct RegistryValue {
  std::string root;  // "HLM" or "HCU"
  std::string subkey;
  std::string name;
  std::string data;
};

class RegistryFixture {
 public:
  RegistryFixture();
  ~RegistryFixture();
  // Replaces the whole contents.
  void Write(const std::vector<RegistryValue>& values);

 private:
  void Clear();
  std::string file_;
};

// The folder of the running test program, with a trailing separator.
std::string ProgramDirectory();
// A new empty folder under the temporary folder, with no trailing separator.
std::string NewTempDirectory();
// An empty file at path.
void TouchFile(const std::string& path);
extern const char kPathSeparator;
// The platform library's file name on this host.
extern const char* const kPlatformLibraryFile;
