/*
 * Collects trace records in memory by swapping the current sink for one that appends under a
 * mutex. Each query starts from records(), which copies the list under the lock, so filtering and
 * counting work on a snapshot. Nested captures must end in reverse order, since each puts back the
 * sink and level it found.
 */
#include "trace_capture.h"

#include <algorithm>

namespace zelk::testing {

TraceCapture::TraceCapture(int level) : mPreviousLevel(qor::platform::yunt::traceLevel()) {
  qor::platform::yunt::setTraceLevel(level);
  mPreviousSink = qor::platform::yunt::setSink([this](const Record& record) {
    qor::platform::support::MutexLock lock(mMutex);
    mRecords.push_back(record);
  });
}

TraceCapture::~TraceCapture() {
  // The installed sink captures this object, so it is replaced before mRecords and mMutex are
  // destroyed.
  qor::platform::yunt::setSink(std::move(mPreviousSink));
  qor::platform::yunt::setTraceLevel(mPreviousLevel);
}

std::vector<Record> TraceCapture::records() const {
  qor::platform::support::MutexLock lock(mMutex);
  return mRecords;
}

std::vector<Record> TraceCapture::ofKind(Record::Kind kind) const {
  std::vector<Record> selected;
  for (const Record& record : records()) {
    if (record.kind == kind) {
      selected.push_back(record);
    }
  }
  return selected;
}

std::vector<Record> TraceCapture::fatals() const {
  return ofKind(Record::Kind::kFatal);
}

std::vector<Record> TraceCapture::traces() const {
  return ofKind(Record::Kind::kTrace);
}

std::vector<std::string> TraceCapture::fatalMessages() const {
  std::vector<std::string> messages;
  for (const Record& record : fatals()) {
    messages.push_back(record.message);
  }
  return messages;
}

int TraceCapture::fatalCount(const std::string& message) const {
  // Whole messages are compared: with "ab" and "abc" recorded as fatal, asking for "ab" gives 1.
  const auto messages = fatalMessages();
  return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

void TraceCapture::clear() {
  qor::platform::support::MutexLock lock(mMutex);
  mRecords.clear();
}

}  // namespace zelk::testing
