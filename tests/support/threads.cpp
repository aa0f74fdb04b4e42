#include "threads.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "active_object_runtime.h"

#if defined(__linux__)
#include <filesystem>
#endif

namespace zelk::testing {

void runOn(qor::iface::tesk::IActiveObject& activeObject, const std::function<void()>& work) {
  std::promise<void> done;
  activeObject.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void drainActiveObjects() {
  ASSERT_TRUE(qor::platform::tesk::waitUntilIdle(std::chrono::seconds(10)));
}

std::optional<int> processThreadCount() {
#if defined(__linux__)
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
#else
  return std::nullopt;
#endif
}

std::optional<int> baselineThreadCount() {
  std::thread([] {}).join();
  return processThreadCount();
}

bool waitForThreadCountAtMost(int count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto threads = processThreadCount();
    if (!threads || *threads <= count) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zelk::testing
