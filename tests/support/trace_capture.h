// Captures the trace lines and fatal reports written while it exists.
#ifndef ZELK_TESTS_SUPPORT_TRACE_CAPTURE_H_
#define ZELK_TESTS_SUPPORT_TRACE_CAPTURE_H_

#include <ostream>
#include <string>
#include <vector>

#include "mutex.h"
#include "thread_annotations.h"

#include "trace_runtime.h"

namespace qor::platform::yunt {

// A record in a test's failure message, as the default sink writes it, and
// the thread that wrote it.
inline void PrintTo(const Record& record, std::ostream* out) {
  *out << formatRecord(record) << " [thread " << record.thread << "]";
}

}  // namespace qor::platform::yunt

namespace zelk::testing {

using qor::platform::yunt::Record;

// Installs itself as the trace sink and sets the trace level; restores both
// when destroyed. Made and destroyed on the test's thread, which owns it;
// records may arrive on any thread, and mMutex guards them.
class TraceCapture {
 public:
  explicit TraceCapture(int level = 0);
  ~TraceCapture();

  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  std::vector<Record> records() const;
  std::vector<Record> fatals() const;
  std::vector<Record> traces() const;

  // The messages of the fatal reports, in order.
  std::vector<std::string> fatalMessages() const;

  // How many fatal reports carry `message`.
  int fatalCount(const std::string& message) const;

  void clear();

 private:
  std::vector<Record> ofKind(Record::Kind kind) const;

  mutable qor::platform::support::Mutex mMutex;
  std::vector<Record> mRecords GUARDED_BY(mMutex);
  qor::platform::yunt::Sink mPreviousSink;
  int mPreviousLevel;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_TRACE_CAPTURE_H_
