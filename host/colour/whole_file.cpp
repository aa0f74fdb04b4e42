/*
 * Reads a stream front to back in 64 KiB chunks without asking for its size first, which a pipe
 * could not give, and stops early once the text exceeds the limit.
 */
#include "host/colour/whole_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zelk::host::colour {

Result<std::string> readWholeFile(const std::filesystem::path& file,
                                  const std::string& name,
                                  std::size_t longest) {
  std::FILE* stream = std::fopen(file.c_str(), "rb");
  if (stream == nullptr) {
    return Status::Error("cannot read " + name + ": " + std::strerror(errno));
  }
  std::string text;
  char chunk[64 * 1024];
  std::size_t read = 0;
  errno = 0;
  // The limit is tested before each append, so the text never outgrows `longest` by more than one
  // chunk.
  while ((read = std::fread(chunk, 1, sizeof chunk, stream)) > 0 && text.size() <= longest) {
    text.append(chunk, read);
  }
  // Taken before fclose, which may change errno.
  const int error = std::ferror(stream) ? (errno != 0 ? errno : EIO) : 0;
  std::fclose(stream);
  if (error != 0) {
    return Status::Error("cannot read " + name + ": " + std::strerror(error));
  }
  if (text.size() > longest) {
    return Status::Error(name + " is longer than " + std::to_string(longest) + " bytes");
  }
  return text;
}

}  // namespace zelk::host::colour
