/* A loadable module for win32_test: it only carries a string table in its own data. Compiled
 * as C, which also shows the headers are C. */
#include "winapi_posix.h"

static const Win32StringEntry kStrings[] = {
    {1, "module one"},
    {7, "module seven"},
};

const Win32StringEntry* win32_testmod_strings(size_t* count) {
  *count = sizeof kStrings / sizeof kStrings[0];
  return kStrings;
}
