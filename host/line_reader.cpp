/*
 * Yields lines as views into one buffer, where the range from mStart to mEnd holds the bytes read
 * but not yet yielded. next() searches that range for '\n' and calls fill() when it finds none.
 * fill() moves the range to the front and appends one read, which is why a view lasts until the
 * following call and no longer. The first status other than kLine is kept in mFinal and ends the
 * reading.
 */
#include "host/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace zelk::host {
namespace {

constexpr std::size_t kReadBytes = 64 * 1024;

}  // namespace

LineReader::LineReader(std::FILE* file, std::size_t maxLineBytes)
    : mFile(file), mMaxLineBytes(maxLineBytes) {}

LineReader::Status LineReader::next(std::string_view& line) {
  if (mFinal != Status::kLine) {
    return mFinal;
  }
  std::size_t searched = mStart;
  for (;;) {
    const char* begin = mBuffer.data() + searched;
    const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', mEnd - searched));
    const std::size_t lineEnd = newline ? static_cast<std::size_t>(newline - mBuffer.data()) : mEnd;
    // The limit leaves out the '\n': with a limit of 4, "abcd\n" passes, while "abcde" fails
    // before its newline is looked for in further reads.
    if (lineEnd - mStart > mMaxLineBytes) {
      return mFinal = Status::kTooLong;
    }
    if (newline != nullptr) {
      line = std::string_view(mBuffer).substr(mStart, lineEnd - mStart);
      mStart = lineEnd + 1;
      return Status::kLine;
    }
    const std::size_t searchedBytes = mEnd - mStart;
    if (!fill()) {
      if (mError != 0) {
        return mFinal = Status::kError;
      }
      if (mStart == mEnd) {
        return mFinal = Status::kEnd;
      }
      line = std::string_view(mBuffer).substr(mStart, mEnd - mStart);  // A last line without '\n'.
      mStart = mEnd;
      return Status::kLine;
    }
    // With 10 bytes kept, the search resumes at offset 10, so a long line is not scanned again
    // from its start.
    searched = mStart + searchedBytes;  // fill() moved the bytes not yet yielded.
  }
}

bool LineReader::fill() {
  // Moves the partial line to the front, then reads after it.
  std::copy(mBuffer.begin() + static_cast<std::ptrdiff_t>(mStart),
            mBuffer.begin() + static_cast<std::ptrdiff_t>(mEnd), mBuffer.begin());
  mEnd -= mStart;
  mStart = 0;
  if (mBuffer.size() < mEnd + kReadBytes) {
    try {
      mBuffer.resize(mEnd + kReadBytes);
    } catch (const std::bad_alloc&) {
      mError = ENOMEM;
      return false;
    }
  }
  errno = 0;
  const std::size_t read = std::fread(mBuffer.data() + mEnd, 1, kReadBytes, mFile);
  mEnd += read;
  if (read == 0 && std::ferror(mFile)) {
    // A failure that leaves errno unset still is a failure, reported as EIO.
    mError = errno != 0 ? errno : EIO;
  }
  return read != 0;
}

}  // namespace zelk::host
