// Starting the threads of the platform libraries, which Windows never joins.
#ifndef QOR_PLATFORM_SUPPORT_UNJOINED_THREAD_H_
#define QOR_PLATFORM_SUPPORT_UNJOINED_THREAD_H_

#include <thread>
#include <utility>

namespace qor::platform::support {

// Starts a thread that runs `body`. On Windows the thread is never joined:
// whoever releases it may hold the loader's lock (a library being unloaded),
// which a thread needs in order to end, so it ends on its own. It is detached
// here, while its body is sure to be still running: MinGW's thread library
// gives the record of a thread that is detached after its body has returned
// to the next thread started at once, although the first has yet to exit;
// when it does (as soon as the loader lets it), it tears down that next
// thread's thread-local data as if they were its own, and that thread loses,
// among others, the mark of the active object it belongs to. Elsewhere the
// thread is returned joinable. Any thread may call it.
template <typename Body>
std::thread startThread(Body&& body) {
  std::thread thread(std::forward<Body>(body));
#if defined(_WIN32)
  thread.detach();
#endif
  return thread;
}

}  // namespace qor::platform::support

#endif  // QOR_PLATFORM_SUPPORT_UNJOINED_THREAD_H_
