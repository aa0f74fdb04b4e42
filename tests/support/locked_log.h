// A list that the code under test appends to on its threads while the test
// reads it on its own.
#ifndef ZELK_TESTS_SUPPORT_LOCKED_LOG_H_
#define ZELK_TESTS_SUPPORT_LOCKED_LOG_H_

#include <utility>
#include <vector>

#include "mutex.h"
#include "thread_annotations.h"

namespace zelk::testing {

// Items in order of arrival, which mMutex guards. Any thread may add and
// read; a read returns a copy, so a test may look at it while items keep
// arriving. Owned by the test or by the double that keeps it.
template <typename T>
class LockedLog {
 public:
  void add(T item) EXCLUDES(mMutex) {
    qor::platform::support::MutexLock lock(mMutex);
    mItems.push_back(std::move(item));
  }

  std::vector<T> items() const EXCLUDES(mMutex) {
    qor::platform::support::MutexLock lock(mMutex);
    return mItems;
  }

 private:
  mutable qor::platform::support::Mutex mMutex;
  std::vector<T> mItems GUARDED_BY(mMutex);
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_LOCKED_LOG_H_
