#include "thread_count.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#if defined(__linux__)
#include <unistd.h>

#include <filesystem>
#include <fstream>
#elif defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#endif

namespace zelk::testing {
namespace {

#if defined(__linux__)

// The name that /proc gives the thread `id` of this process, without the
// line end; empty when the thread has ended meanwhile.
std::string linuxThreadName(const std::string& id) {
  std::ifstream comm("/proc/self/task/" + id + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::optional<std::vector<ProcessThread>> listThreads() {
  std::vector<ProcessThread> threads;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string id = entry.path().filename().string();
    threads.push_back({std::stoull(id), linuxThreadName(id)});
  }
  if (error) {
    return std::nullopt;
  }
  return threads;
}

#elif defined(_WIN32)

// The thread's description, which Windows has since Windows 10 (1607);
// empty where the system has none or the thread has ended meanwhile.
std::string windowsThreadName(DWORD id) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC found = kernel ? GetProcAddress(kernel, "GetThreadDescription") : nullptr;
  const HANDLE thread = found ? OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id) : nullptr;
  if (thread == nullptr) {
    return {};
  }
  PWSTR wide = nullptr;
  std::string name;
  const auto getDescription = reinterpret_cast<GetDescription>(reinterpret_cast<void (*)()>(found));
  if (SUCCEEDED(getDescription(thread, &wide)) && wide != nullptr) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (length > 1) {
      name.resize(static_cast<std::size_t>(length));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, name.data(), length, nullptr, nullptr);
      name.pop_back();
    }
    LocalFree(wide);
  }
  CloseHandle(thread);
  return name;
}

// Where the thread `id` started, as "file+0xoffset" of the module that holds
// its start address (a debugger's or addr2line's input); empty where the
// system does not tell.
std::string windowsThreadStart(DWORD id) {
  using QueryThread = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll ? GetProcAddress(ntdll, "NtQueryInformationThread") : nullptr;
  const HANDLE thread = found ? OpenThread(THREAD_QUERY_INFORMATION, FALSE, id) : nullptr;
  if (thread == nullptr) {
    return {};
  }
  const auto query = reinterpret_cast<QueryThread>(reinterpret_cast<void (*)()>(found));
  void* start = nullptr;
  const bool known =
      query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof(start), nullptr) == 0;
  CloseHandle(thread);
  HMODULE module = nullptr;
  char path[MAX_PATH] = "";
  if (!known ||
      !GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(start), &module) ||
      GetModuleFileNameA(module, path, MAX_PATH) == 0) {
    return {};
  }
  const std::string file(path);
  char offset[32];
  std::snprintf(offset, sizeof(offset), "+0x%lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(start) -
                                           reinterpret_cast<std::uintptr_t>(module)));
  return "started in " + file.substr(file.find_last_of("\\/") + 1) + offset;
}

// The threads of this process in a snapshot of all of the system's threads.
std::optional<std::vector<ProcessThread>> listThreads() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return std::nullopt;
  }
  const DWORD self = GetCurrentProcessId();
  std::vector<ProcessThread> threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) {
      std::string name = windowsThreadName(entry.th32ThreadID);
      threads.push_back(
          {entry.th32ThreadID, name.empty() ? windowsThreadStart(entry.th32ThreadID) : name});
    }
  }
  CloseHandle(snapshot);
  return threads;
}

#else

std::optional<std::vector<ProcessThread>> listThreads() {
  return std::nullopt;
}

#endif

// The system's id of the calling thread, as listThreads() gives it; 0 where
// the system does not tell.
std::uint64_t currentThreadId() {
#if defined(__linux__)
  return static_cast<std::uint64_t>(gettid());
#elif defined(_WIN32)
  return GetCurrentThreadId();
#else
  return 0;
#endif
}

std::optional<int> countOf(const std::optional<std::vector<ProcessThread>>& threads) {
  if (!threads) {
    return std::nullopt;
  }
  return static_cast<int>(threads->size());
}

}  // namespace

std::optional<std::vector<ProcessThread>> processThreads() {
  return listThreads();
}

std::optional<int> processThreadCount() {
  return countOf(processThreads());
}

// The helper thread is joined, but the system may list it for a moment
// longer: the baseline is taken once it has gone, so that a test waiting
// for the baseline does not stop waiting one thread early.
std::optional<std::vector<ProcessThread>> baselineThreads() {
  std::uint64_t helper = 0;
  std::thread([&helper] { helper = currentThreadId(); }).join();
  waitUntil([helper] {
    const auto threads = listThreads();
    return !threads ||
           std::none_of(threads->begin(), threads->end(),
                        [helper](const ProcessThread& thread) { return thread.id == helper; });
  });
  return processThreads();
}

std::optional<int> baselineThreadCount() {
  return countOf(baselineThreads());
}

std::string describeThreadsBeyond(const std::vector<ProcessThread>& before) {
  const auto now = processThreads();
  std::string text;
  for (const ProcessThread& thread : now.value_or(std::vector<ProcessThread>{})) {
    const bool known = std::any_of(before.begin(), before.end(),
                                   [&](const ProcessThread& old) { return old.id == thread.id; });
    if (known) {
      continue;
    }
    text += (text.empty() ? "thread " : ", thread ") + std::to_string(thread.id);
    if (!thread.name.empty()) {
      text += " (" + thread.name + ")";
    }
  }
  return text.empty() ? "none" : text;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool waitForThreadCountAtMost(int count, std::chrono::milliseconds timeout) {
  return waitUntil(
      [count] {
        const auto threads = processThreadCount();
        return !threads || *threads <= count;
      },
      timeout);
}

}  // namespace zelk::testing
