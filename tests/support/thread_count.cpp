#include "thread_count.h"

#include <thread>

#if defined(__linux__)
#include <filesystem>
#elif defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace zelk::testing {

#if defined(_WIN32)
namespace {

// The threads of this process in a snapshot of all of the system's threads.
std::optional<int> countThreadsInSnapshot() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == self ? 1 : 0;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace
#endif

std::optional<int> processThreadCount() {
#if defined(__linux__)
  int count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
#elif defined(_WIN32)
  return countThreadsInSnapshot();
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

bool releasedThreadsHaveEnded(int count) {
#if defined(_WIN32)
  return waitForThreadCountAtMost(count);
#else
  const auto threads = processThreadCount();
  return !threads || *threads <= count;
#endif
}

}  // namespace zelk::testing
