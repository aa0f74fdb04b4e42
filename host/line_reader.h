// Reads a C stream line by line with a bounded buffer.
#ifndef ZELK_HOST_LINE_READER_H_
#define ZELK_HOST_LINE_READER_H_

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelk::host {

// Yields the lines of a stream, each without its '\n', holding at most the
// longest line allowed plus one read's worth of bytes, so that a stream
// without line ends cannot make it grow. Used by one thread; does not own
// the stream.
class LineReader {
 public:
  enum class Status {
    kLine,     // `line` holds the next line
    kEnd,      // the stream has no more lines
    kTooLong,  // the next line is longer than the longest allowed
    kError,    // reading failed, or no memory was left for the line; error() says why
  };

  LineReader(std::FILE* file, std::size_t maxLineBytes);

  // The next line, valid until the next call. After anything but kLine,
  // every later call returns the same.
  Status next(std::string_view& line);

  // The errno value of the failed read, after kError.
  int error() const { return mError; }

 private:
  // Reads more bytes after those not yet yielded; false at the end of the
  // stream or on an error.
  bool fill();

  std::FILE* mFile;
  std::size_t mMaxLineBytes;
  std::string mBuffer;
  std::size_t mStart = 0;  // the first byte not yet yielded
  std::size_t mEnd = 0;    // one past the last byte read
  Status mFinal = Status::kLine;
  int mError = 0;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_LINE_READER_H_
