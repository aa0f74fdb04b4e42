// A list that the code under test appends to on its threads while the test
// reads it on its own.
#ifndef ZELK_TESTS_SUPPORT_LOCKED_LOG_H_
#define ZELK_TESTS_SUPPORT_LOCKED_LOG_H_

#include <mutex>
#include <utility>
#include <vector>

namespace zelk::testing {

// Items in order of arrival. Any thread may add and read; a read returns a
// copy, so a test may look at it while items keep arriving.
template <typename T>
class LockedLog {
 public:
  void add(T item) {
    std::lock_guard<std::mutex> lock(mMutex);
    mItems.push_back(std::move(item));
  }

  std::vector<T> items() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mItems;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<T> mItems;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_LOCKED_LOG_H_
