// Where a value sits in a scenario line's step, such as ils.sensors[0].L[3],
// and the error that names it: what the step grammar and the JSON line
// parsers throw for a bad line.
#ifndef ZELK_HOST_VALUE_PATH_H_
#define ZELK_HOST_VALUE_PATH_H_

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zelk::host {

// What is wrong with the line being read; thrown from any depth of the step
// and caught per line, so that one message describes each bad line.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value's place in a step: a root (the step's kind), then member keys and
// element indexes. Kept as a chain of frames on the reading thread's stack,
// each naming its parent, and written out only for a message, so that
// checking a good line builds no text. A frame must outlive the frames made
// from it; copied freely.
class ValuePath {
 public:
  explicit ValuePath(std::string_view root) : mKey(root) {}
  ValuePath(const ValuePath& parent, std::string_view key) : mParent(&parent), mKey(key) {}
  ValuePath(const ValuePath& parent, std::size_t index) : mParent(&parent), mIndex(index) {}

  // The path as messages show it, "ils.sensors[0].L[3]": the one place where
  // a path is written. Control characters in keys are escaped (\x00, \n).
  std::string text() const;

 private:
  const ValuePath* mParent = nullptr;
  std::string_view mKey;
  std::optional<std::size_t> mIndex;
};

// Throws the LineError "PATH: problem", or "problem" of the whole line when
// `path` is null.
[[noreturn]] void fail(const ValuePath* path, const std::string& problem);
[[noreturn]] inline void fail(const ValuePath& path, const std::string& problem) {
  fail(&path, problem);
}

}  // namespace zelk::host

#endif  // ZELK_HOST_VALUE_PATH_H_
