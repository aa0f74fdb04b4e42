// A folder of the test process's own for the files its tests write.
#ifndef ZELK_TESTS_SUPPORT_SCRATCH_FOLDER_H_
#define ZELK_TESTS_SUPPORT_SCRATCH_FOLDER_H_

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

namespace zelk::testing {

// A fresh folder under the system's temporary folder, made on first use with
// a name no other process has (test programs of other build trees or users
// run the same tests at the same time, and process ids are reused) and
// removed with everything in it as the process ends.
inline const std::filesystem::path& processScratchFolder() {
  struct Folder {
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "zelk-tests-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make " + pattern);
      }
      path = pattern;
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_SCRATCH_FOLDER_H_
