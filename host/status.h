// The outcome of an operation that can fail with a message for people, and
// the one way in which the host says such a message on standard error.
#ifndef ZELK_HOST_STATUS_H_
#define ZELK_HOST_STATUS_H_

#include <cassert>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::host {

// Success, or the message that says what failed ("cannot read c.cie: no such
// file or not readable"). A value, copied freely.
class Status {
 public:
  // Success.
  Status() = default;
  static Status Error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !mFailed; }
  // What failed; empty on success.
  const std::string& message() const { return mMessage; }

 private:
  explicit Status(std::string message) : mFailed(true), mMessage(std::move(message)) {}

  bool mFailed = false;
  std::string mMessage;
};

// A value, or the Status that says why there is none. A value itself.
template <typename T>
class Result {
 public:
  // Both convert implicitly, so that a function returns either as it is;
  // `error` must be a failure.
  Result(T value) : mValue(std::move(value)) {}
  Result(Status error) : mStatus(std::move(error)) { assert(!mStatus.ok()); }

  bool ok() const { return mStatus.ok(); }
  const Status& status() const { return mStatus; }
  // The value; call only when ok().
  T& value() { return *mValue; }
  const T& value() const { return *mValue; }

 private:
  std::optional<T> mValue;
  Status mStatus;
};

// Says `message` on `errors` as the host says everything that went wrong:
// "zelk-host: MESSAGE" on a line of its own.
inline void sayError(std::ostream& errors, std::string_view message) {
  errors << "zelk-host: " << message << "\n";
}

}  // namespace zelk::host

#endif  // ZELK_HOST_STATUS_H_
