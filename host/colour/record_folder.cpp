#include "host/colour/record_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelk::host::colour {
namespace {

namespace fs = std::filesystem;

// What a folder holds, as far as records go.
struct Contents {
  std::optional<fs::path> firstRecord;
  std::optional<fs::path> firstOther;
};

// Takes `prefix` off the front of `text`; false when it is not there.
bool take(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) {
    return false;
  }
  text.remove_prefix(prefix.size());
  return true;
}

// Takes a number of digits off the front of `text`, the first of them one
// of `first`; false when there is none.
bool takeNumber(std::string_view& text, std::string_view first) {
  if (text.empty() || first.find(text.front()) == std::string_view::npos) {
    return false;
  }
  const std::size_t end = text.find_first_not_of("0123456789", 1);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return true;
}

// job-<n>-sensor-<s>.ti3, and the temporary name of such a file beside it
// (".<pid>-<count>.tmp" added).
bool isRecordName(std::string_view name) {
  if (!take(name, "job-") || !takeNumber(name, "123456789") || !take(name, "-sensor-") ||
      name.empty() || name.front() < '1' || name.front() > '4') {
    return false;
  }
  name.remove_prefix(1);
  if (!take(name, ".ti3")) {
    return false;
  }
  return name.empty() || (take(name, ".") && takeNumber(name, "0123456789") && take(name, "-") &&
                          takeNumber(name, "0123456789") && name == ".tmp");
}

bool isRecordFile(const fs::directory_entry& entry) {
  std::error_code error;
  return entry.is_regular_file(error) && !entry.is_symlink(error) &&
         isRecordName(entry.path().filename().string());
}

// A client folder of records alone: the first record, or the first entry
// that is none.
void inspectClientFolder(const fs::path& folder, Contents& contents) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (!isRecordFile(entry)) {
      contents.firstOther = contents.firstOther.value_or(entry.path());
    } else {
      contents.firstRecord = contents.firstRecord.value_or(entry.path());
    }
  }
}

bool sameFile(const fs::path& left, const std::optional<fs::path>& right) {
  std::error_code error;
  return right && fs::weakly_canonical(left, error) == fs::weakly_canonical(*right, error);
}

Contents inspect(const fs::path& folder, const std::optional<fs::path>& alsoAllowed) {
  Contents contents;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      inspectClientFolder(entry.path(), contents);
    } else if (!sameFile(entry.path(), alsoAllowed)) {
      contents.firstOther = contents.firstOther.value_or(entry.path());
    }
  }
  return contents;
}

// A new folder beside `folder`, for this process alone.
Result<fs::path> newFolderBeside(const fs::path& folder) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path staging = folder;
    staging += ".zelk-new-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    std::error_code error;
    if (fs::create_directory(staging, error)) {
      return staging;
    }
    if (error) {
      return Status::Error("cannot create " + staging.string() + ": " + error.message());
    }
  }
  return Status::Error("cannot create a new folder beside " + folder.string());
}

// Swaps two folders at once; false (errno set) where the file system cannot.
bool exchange(const fs::path& left, const fs::path& right) {
  return renameat2(AT_FDCWD, left.c_str(), AT_FDCWD, right.c_str(), RENAME_EXCHANGE) == 0;
}

}  // namespace

Result<RecordFolder> RecordFolder::prepare(const fs::path& folder,
                                           bool overwrite,
                                           const std::optional<fs::path>& alsoAllowed) {
  const std::string name = folder.string();
  std::error_code error;
  if (!fs::exists(folder, error)) {
    return RecordFolder(folder, false);
  }
  if (!fs::is_directory(folder, error)) {
    return Status::Error("--record " + name + ": " + name + " is not a folder");
  }
  const Contents contents = inspect(folder, overwrite ? alsoAllowed : std::nullopt);
  if (!contents.firstRecord) {
    return RecordFolder(folder, false);
  }
  if (!overwrite) {
    return Status::Error("--record " + name + ": " + name +
                         " holds the records of an earlier run (" + contents.firstRecord->string() +
                         "); record into another folder, or give --overwrite to replace them");
  }
  if (contents.firstOther) {
    return Status::Error("--record " + name + " --overwrite: " + name + " also holds " +
                         contents.firstOther->string() +
                         ", which is no record; --overwrite replaces a folder of records as a "
                         "whole: move it away, or record into another folder");
  }
  // A folder named through a link is replaced where it is.
  const fs::path real = fs::canonical(folder, error);
  return RecordFolder(error ? folder : real, true);
}

Result<fs::path> RecordFolder::begin() {
  if (!mReplace) {
    return mFolder;
  }
  auto staging = newFolderBeside(mFolder);
  if (!staging.ok()) {
    return staging.status();
  }
  mStaging = staging.value();
  return staging;
}

std::string RecordFolder::shown(std::string text) const {
  if (!mStaging) {
    return text;
  }
  const std::string from = mStaging->string();
  const std::string to = mFolder.string();
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

Status RecordFolder::finish(bool written) {
  if (!mStaging) {
    return {};
  }
  std::error_code error;
  const fs::path staging = *std::exchange(mStaging, std::nullopt);
  if (!written) {
    fs::remove_all(staging, error);
    return Status::Error(mFolder.string() +
                         " keeps the records of the earlier run: this run's "
                         "could not all be written");
  }
  if (exchange(staging, mFolder)) {
    fs::remove_all(staging, error);  // now the earlier run's records
    return {};
  }
  // Without a swap: the old folder aside, the new one in its place, then
  // the old one gone; the old records stay until the new ones are in place.
  fs::path old = mFolder;
  old += ".zelk-old-" + std::to_string(getpid());
  if (std::rename(mFolder.c_str(), old.c_str()) != 0 && errno != ENOENT) {
    return Status::Error("cannot replace " + mFolder.string() + ": " + std::strerror(errno) +
                         "; this run's records are in " + staging.string());
  }
  if (std::rename(staging.c_str(), mFolder.c_str()) != 0) {
    const int reason = errno;
    std::rename(old.c_str(), mFolder.c_str());
    return Status::Error("cannot replace " + mFolder.string() + ": " + std::strerror(reason) +
                         "; this run's records are in " + staging.string());
  }
  fs::remove_all(old, error);
  return {};
}

}  // namespace zelk::host::colour
