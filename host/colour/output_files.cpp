/*
 * Produces each output file by filling a temporary one through DescriptorBuffer, closing it and
 * renaming it into place. The order matters: the flush pushes out the last buffered bytes, the
 * close can still report an error, and only then may commit() let the file take its final name.
 * commit() also remembers the device and inode of what it renamed, which is how later writes on
 * the same object recognise a file that this run already made.
 */
#include "host/colour/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zelk::host::colour {
namespace {

// A stream buffer that writes to a file descriptor in chunks and keeps the
// first failure's errno; the stream it serves turns bad then. Owned by the
// write that made it, on its thread.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : mDescriptor(descriptor), mBuffer(64 * 1024) {
    setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
  }

  // errno of the first failed write; 0 while none failed.
  int error() const { return mError; }

 protected:
  // Called when the buffer is full. Draining empties it, so there is room for the character that
  // did not fit; an eof argument carries no character and only drains.
  int overflow(int character) override {
    if (!drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(character);
      pbump(1);
    }
    return traits_type::not_eof(character);
  }

  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    // write() may take fewer bytes than offered: if 40000 of 65536 go out, the next turn offers
    // the remaining 25536. An interrupted call is repeated. Once mError is set the loop no longer
    // runs, so later output is dropped and the first reason kept.
    while (mError == 0 && next < pptr()) {
      const ssize_t written = ::write(mDescriptor, next, static_cast<std::size_t>(pptr() - next));
      if (written < 0 && errno != EINTR) {
        mError = errno;
      } else if (written > 0) {
        next += written;
      }
    }
    setp(mBuffer.data(), mBuffer.data() + mBuffer.size());
    return mError == 0;
  }

  int mDescriptor;
  std::vector<char> mBuffer;
  int mError = 0;
};

Status cannotWrite(const std::filesystem::path& file, const std::string& reason) {
  return Status::Error("cannot write " + file.string() + ": " + reason);
}

// A temporary name beside `file`, made by this process alone: opened with
// O_EXCL, so that an earlier run's leftover is never written into.
int openTemporary(const std::filesystem::path& file, std::filesystem::path& temporary) {
  for (int attempt = 0;; ++attempt) {
    temporary = file;
    temporary += "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
    const int descriptor =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    // Only a name already taken is worth another attempt; otherwise the caller gets -1 with errno
    // still telling why.
    if (descriptor >= 0 || errno != EEXIST || attempt == 100) {
      return descriptor;
    }
  }
}

}  // namespace

Status OutputFiles::write(const std::filesystem::path& file,
                          const std::function<Status(std::ostream&)>& fill) {
  std::filesystem::path temporary;
  const int descriptor = openTemporary(file, temporary);
  if (descriptor < 0) {
    return cannotWrite(file, std::strerror(errno));
  }
  DescriptorBuffer buffer(descriptor);
  std::ostream stream(&buffer);
  Status filled = fill(stream);
  stream.flush();
  const int writeError = buffer.error();
  const bool closed = ::close(descriptor) == 0;
  // Saved at once, since the calls that follow may change errno.
  const int closeError = errno;
  // The failure that fill returned takes precedence, then the first failed write, then the close.
  if (filled.ok() && (writeError != 0 || !closed)) {
    filled = cannotWrite(file, std::strerror(writeError != 0 ? writeError : closeError));
  }
  if (filled.ok()) {
    filled = commit(temporary, file);
  }
  if (!filled.ok()) {
    std::remove(temporary.c_str());
  }
  return filled;
}

Status OutputFiles::write(const std::filesystem::path& file, std::string_view text) {
  return write(file, [text](std::ostream& stream) {
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    return Status();
  });
}

Status OutputFiles::commit(const std::filesystem::path& temporary,
                           const std::filesystem::path& file) {
  struct stat existing {};
  // lstat looks at the name itself, as rename does: a symbolic link at the target is replaced, not
  // followed.
  if (::lstat(file.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) {
      return cannotWrite(file, "it is a folder");
    }
    if (mWritten.count({existing.st_dev, existing.st_ino}) != 0) {
      return cannotWrite(file, "another output of this run is that file");
    }
  }
  struct stat written {};
  // The identity is taken from the temporary file because a rename keeps the inode; it is recorded
  // only once the rename has succeeded.
  if (::stat(temporary.c_str(), &written) != 0 ||
      std::rename(temporary.c_str(), file.c_str()) != 0) {
    return cannotWrite(file, std::strerror(errno));
  }
  mWritten.insert({written.st_dev, written.st_ino});
  return {};
}

}  // namespace zelk::host::colour
