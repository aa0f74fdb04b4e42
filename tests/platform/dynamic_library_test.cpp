#include "dynamic_library.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qor::platform::loader::DynamicLibrary;

struct VersionCase {
  const char* what;
  std::string path;
  std::string version;
};

// The version comes from the loaded library itself: the module and a
// platform library carry the project's, however they are named when loaded;
// a library built without one carries none.
TEST(DynamicLibraryTest, VersionIsTheOneTheLoadedLibraryCarries) {
  const std::vector<VersionCase> cases = {
    {"the module's file", ZELK_MODULE_LIBRARY, ZELK_PROJECT_VERSION},
    {"a platform library", ZELK_PLATFORM_LIBRARY, ZELK_PROJECT_VERSION},
    {"a library without version", ZELK_UNVERSIONED_LIBRARY, ""},
#if !defined(_WIN32)
    {"the module through its SONAME link", ZELK_MODULE_SONAME_LINK, ZELK_PROJECT_VERSION},
    {"the module through its unversioned link", ZELK_MODULE_NAMELINK, ZELK_PROJECT_VERSION},
#endif
  };
  for (const VersionCase& test : cases) {
    SCOPED_TRACE(std::string(test.what) + ": " + test.path);
    std::string error;
    const auto library = DynamicLibrary::Open(test.path, error);
    EXPECT_NE(library, nullptr) << error;
    if (library) {
      EXPECT_EQ(library->version(), test.version);
    }
  }
}

}  // namespace
