// The accessor messaging library: sessions, subscriptions and requests,
// served by the process's simulated engine on a delivery thread of its own.
#include "engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "mutex.h"
#include "no_destructor.h"
#include "thread_annotations.h"
#include "trace.h"
#include "unjoined_thread.h"

namespace qor::platform::tolvik {
namespace {

using qor::iface::tolvik::IAccessor;
using qor::iface::tolvik::IEventClient;
using qor::iface::tolvik::IMessageResult;
using qor::iface::tolvik::IRequest;
using qor::iface::tolvik::IRequester;
using qor::iface::tolvik::ISession;
using qor::iface::tolvik::ISessionClient;

using RequestKind = void (ISessionClient::*)(std::shared_ptr<IRequest>);

thread_local bool tOnDeliveryThread = false;

// What the engine keeps of one session. Guarded by the engine's mutex, on
// any thread; once closed it holds no client any more. Shared by the
// engine's open sessions, the session's handles and requesters, and its
// queued deliveries.
struct SessionState {
  std::string name;
  std::shared_ptr<ISessionClient> client;
  std::map<int, std::vector<std::shared_ptr<IEventClient>>> subscriptions;
  bool open = true;
  // Calls to its clients under way, on any delivery thread: a thread that is
  // ending may still be in one while its successor runs another.
  std::size_t deliveriesInProgress = 0;
};

// One queued call to the clients of one session: queued with the engine's
// mutex held, and run by the delivery thread without it.
struct Delivery {
  std::shared_ptr<SessionState> session;
  std::function<void()> call;
};

// The delivery thread and its own stop flag; a thread that is stopping
// takes no further delivery, even when a new thread has started meanwhile.
// The engine keeps the running one, and reads and sets the flag, with its
// mutex held; whoever ends the thread joins or detaches it (endThread).
struct DeliveryThread {
  std::thread thread;
  std::shared_ptr<bool> stop;
};

// The process's one engine; it is never destroyed, so that sessions may be
// released at any time, also while libraries are unloaded. The open
// sessions, the queue and the counts are guarded by mMutex; clients are
// called without it, on the delivery thread alone. The host, tests and the
// module's sessions call it on any thread.
class EngineImpl final : public Engine {
 public:
  void publish(std::shared_ptr<IMessage> message) override EXCLUDES(mMutex);
  void notifySessions() override EXCLUDES(mMutex);
  void sendRequest1(std::shared_ptr<IMessage> message) override EXCLUDES(mMutex);
  void sendRequest2(std::shared_ptr<IMessage> message) override EXCLUDES(mMutex);
  void setRequestHandler(int id, RequestHandler handler) override EXCLUDES(mMutex);
  bool flush(std::chrono::milliseconds timeout) override EXCLUDES(mMutex);
  void closeAllSessions() override EXCLUDES(mMutex);
  std::size_t openSessionCount() override EXCLUDES(mMutex);
  std::size_t defaultHandledRequestCount() override;
  AccessorFactory setAccessorFactory(AccessorFactory factory) override EXCLUDES(mMutex);
  std::size_t deliveryThreadCount() override;

  // What the library's accessors, sessions and requesters call.
  std::shared_ptr<IAccessor> connect() EXCLUDES(mMutex);
  void addUser() EXCLUDES(mMutex);
  void removeUser() EXCLUDES(mMutex);
  std::shared_ptr<SessionState> openSession(std::shared_ptr<ISessionClient> client,
                                            const std::string& name) EXCLUDES(mMutex);
  void subscribe(const std::shared_ptr<SessionState>& session,
                 int id,
                 std::shared_ptr<IEventClient> client) EXCLUDES(mMutex);
  void send(const std::shared_ptr<SessionState>& session,
            std::shared_ptr<IMessage> request,
            std::shared_ptr<IMessageResult> result) EXCLUDES(mMutex);
  void close(const std::shared_ptr<SessionState>& session) EXCLUDES(mMutex);
  void countDefaultHandling() { ++mDefaultHandled; }

 private:
  void sendRequests(const std::shared_ptr<IMessage>& message, RequestKind kind) EXCLUDES(mMutex);
  void enqueueLocked(const std::shared_ptr<SessionState>& session, std::function<void()> call)
      REQUIRES(mMutex);
  void addUserLocked() REQUIRES(mMutex);
  DeliveryThread removeUserLocked() REQUIRES(mMutex);
  void runDeliveries(const std::shared_ptr<bool>& stop) EXCLUDES(mMutex);
  void releaseBurstStorageLocked() REQUIRES(mMutex);
  static void deliver(Delivery& delivery);
  static void endThread(DeliveryThread thread);

  support::Mutex mMutex;
  std::condition_variable mWake;      // a delivery is queued, or a thread is to stop
  std::condition_variable mProgress;  // a delivery has finished or was dropped
  std::vector<std::shared_ptr<SessionState>> mSessions GUARDED_BY(mMutex);
  std::map<int, RequestHandler> mRequestHandlers GUARDED_BY(mMutex);
  std::deque<Delivery> mQueue GUARDED_BY(mMutex);
  // mQueue's largest size since its storage was new
  std::size_t mQueuePeak GUARDED_BY(mMutex) = 0;
  std::uint64_t mQueuedCount GUARDED_BY(mMutex) = 0;
  std::uint64_t mFinishedCount GUARDED_BY(mMutex) = 0;
  std::size_t mUsers GUARDED_BY(mMutex) = 0;
  DeliveryThread mThread GUARDED_BY(mMutex);
  AccessorFactory mAccessorFactory GUARDED_BY(mMutex);
  std::atomic<std::size_t> mDefaultHandled{0};
  std::atomic<std::size_t> mLiveThreads{0};
};

EngineImpl& engine() {
  static NoDestructor<EngineImpl> instance;  // Outlives every thread.
  return instance.get();
}

// A request of the engine to a session; its default handling is counted.
// Held by its delivery and by the session client, which may handle it on any
// thread; it needs no lock, since its message never changes.
class Request final : public IRequest {
 public:
  explicit Request(std::shared_ptr<IMessage> message) : mMessage(std::move(message)) {}

  void HandleDefault() override { engine().countDefaultHandling(); }
  std::shared_ptr<IMessage> GetMessage() override { return mMessage; }

 private:
  const std::shared_ptr<IMessage> mMessage;
};

// Sends requests on one session; the engine answers them on its delivery
// thread, or drops them once the session is closed. Owned by whoever asked
// the session for it and usable on any thread: it holds only the session's
// state, which the engine's mutex guards.
class Requester final : public IRequester {
 public:
  explicit Requester(std::shared_ptr<SessionState> session) : mSession(std::move(session)) {}

  std::shared_ptr<IMessage> CreateMessage(int id) override { return std::make_shared<Message>(id); }

  void Send(std::shared_ptr<IMessage> request, std::shared_ptr<IMessageResult> result) override {
    engine().send(mSession, std::move(request), std::move(result));
  }

 private:
  const std::shared_ptr<SessionState> mSession;
};

// A session handle; releasing the last one closes the session. Owned by
// whoever opened it and usable on any thread: it holds only the session's
// state, which the engine's mutex guards.
class Session final : public ISession {
 public:
  explicit Session(std::shared_ptr<SessionState> state) : mState(std::move(state)) {}
  ~Session() override { engine().close(mState); }

  std::shared_ptr<IRequester> GetRequester(int /*channel*/) override {
    return std::make_shared<Requester>(mState);
  }

  void SubscribeEvent(int id, std::shared_ptr<IEventClient> client) override {
    engine().subscribe(mState, id, std::move(client));
  }

  void Close() override { engine().close(mState); }

 private:
  const std::shared_ptr<SessionState> mState;
};

// The engine's accessor; while one exists, the delivery thread runs. Owned
// by whoever connected; it holds nothing, so any thread may use it.
class Accessor final : public IAccessor {
 public:
  Accessor() { engine().addUser(); }
  ~Accessor() override { engine().removeUser(); }

  std::shared_ptr<ISession> OpenSession(std::shared_ptr<ISessionClient> client,
                                        const std::string& name) override {
    return std::make_shared<Session>(engine().openSession(std::move(client), name));
  }
};

void EngineImpl::publish(std::shared_ptr<IMessage> message) {
  if (!message) {
    return;
  }
  const int id = message->GetId();
  support::MutexLock lock(mMutex);
  for (const auto& session : mSessions) {
    const auto subscribed = session->subscriptions.find(id);
    if (subscribed == session->subscriptions.end()) {
      continue;
    }
    enqueueLocked(session, [clients = subscribed->second, message] {
      for (const auto& client : clients) {
        client->eventReceived(message);
      }
    });
  }
}

void EngineImpl::notifySessions() {
  support::MutexLock lock(mMutex);
  for (const auto& session : mSessions) {
    if (session->client) {
      enqueueLocked(session, [client = session->client] { client->sessionNotification(); });
    }
  }
}

void EngineImpl::sendRequest1(std::shared_ptr<IMessage> message) {
  sendRequests(message, &ISessionClient::request1Received);
}

void EngineImpl::sendRequest2(std::shared_ptr<IMessage> message) {
  sendRequests(message, &ISessionClient::request2Received);
}

void EngineImpl::sendRequests(const std::shared_ptr<IMessage>& message, RequestKind kind) {
  support::MutexLock lock(mMutex);
  for (const auto& session : mSessions) {
    if (!session->client) {
      continue;
    }
    enqueueLocked(session,
                  [client = session->client, kind, request = std::make_shared<Request>(message)] {
                    (client.get()->*kind)(request);
                  });
  }
}

// The replaced handler is destroyed after the lock is released, on the
// calling thread; a delivery already queued holds its own copy and may still
// run it afterwards, on the delivery thread.
void EngineImpl::setRequestHandler(int id, RequestHandler handler) {
  RequestHandler replaced;
  support::MutexLock lock(mMutex);
  auto& slot = mRequestHandlers[id];
  replaced = std::exchange(slot, std::move(handler));
  if (!slot) {
    mRequestHandlers.erase(id);
  }
}

bool EngineImpl::flush(std::chrono::milliseconds timeout) {
  if (tOnDeliveryThread) {
    return false;
  }
  support::MutexLock lock(mMutex);
  const std::uint64_t target = mQueuedCount;
  return lock.waitFor(mProgress, timeout,
                      [&]() REQUIRES(mMutex) { return mFinishedCount >= target; });
}

void EngineImpl::closeAllSessions() {
  std::vector<std::shared_ptr<SessionState>> sessions;
  {
    support::MutexLock lock(mMutex);
    sessions = mSessions;
  }
  for (const auto& session : sessions) {
    close(session);
  }
}

std::size_t EngineImpl::openSessionCount() {
  support::MutexLock lock(mMutex);
  return mSessions.size();
}

std::size_t EngineImpl::defaultHandledRequestCount() {
  return mDefaultHandled.load();
}

Engine::AccessorFactory EngineImpl::setAccessorFactory(AccessorFactory factory) {
  support::MutexLock lock(mMutex);
  return std::exchange(mAccessorFactory, std::move(factory));
}

std::size_t EngineImpl::deliveryThreadCount() {
  return mLiveThreads.load();
}

std::shared_ptr<IAccessor> EngineImpl::connect() {
  AccessorFactory factory;
  {
    support::MutexLock lock(mMutex);
    factory = mAccessorFactory;
  }
  return factory ? factory() : std::make_shared<Accessor>();
}

void EngineImpl::addUser() {
  support::MutexLock lock(mMutex);
  addUserLocked();
}

void EngineImpl::removeUser() {
  DeliveryThread ended;
  {
    support::MutexLock lock(mMutex);
    ended = removeUserLocked();
  }
  endThread(std::move(ended));
}

std::shared_ptr<SessionState> EngineImpl::openSession(std::shared_ptr<ISessionClient> client,
                                                      const std::string& name) {
  auto session = std::make_shared<SessionState>();
  session->name = name;
  session->client = std::move(client);
  support::MutexLock lock(mMutex);
  mSessions.push_back(session);
  addUserLocked();
  return session;
}

void EngineImpl::subscribe(const std::shared_ptr<SessionState>& session,
                           int id,
                           std::shared_ptr<IEventClient> client) {
  support::MutexLock lock(mMutex);
  if (session->open && client) {
    session->subscriptions[id].push_back(std::move(client));
  }
}

void EngineImpl::send(const std::shared_ptr<SessionState>& session,
                      std::shared_ptr<IMessage> request,
                      std::shared_ptr<IMessageResult> result) {
  support::MutexLock lock(mMutex);
  if (!session->open || !result) {
    lock.unlock();  // The dropped objects are released without the lock.
    return;
  }
  RequestHandler handler;
  if (request) {
    const auto found = mRequestHandlers.find(request->GetId());
    if (found != mRequestHandlers.end()) {
      handler = found->second;
    }
  }
  // Runs on the delivery thread: the handler, and then the result's
  // messageReceived or messageFailed, are called there, not on the sender's.
  enqueueLocked(session, [handler = std::move(handler), request = std::move(request),
                          result = std::move(result)] {
    auto reply = handler ? handler(*request) : nullptr;
    if (reply) {
      result->messageReceived(std::move(reply));
    } else {
      result->messageFailed();
    }
  });
}

void EngineImpl::close(const std::shared_ptr<SessionState>& session) {
  std::deque<Delivery> dropped;
  std::shared_ptr<ISessionClient> client;
  std::map<int, std::vector<std::shared_ptr<IEventClient>>> subscriptions;
  DeliveryThread ended;
  {
    support::MutexLock lock(mMutex);
    if (!session->open) {
      return;
    }
    session->open = false;
    std::erase(mSessions, session);
    std::deque<Delivery> kept;
    for (auto& delivery : mQueue) {
      (delivery.session == session ? dropped : kept).push_back(std::move(delivery));
    }
    mQueue.swap(kept);
    mFinishedCount += dropped.size();
    mProgress.notify_all();
    client = std::move(session->client);
    subscriptions = std::move(session->subscriptions);
    if (!tOnDeliveryThread) {
      lock.wait(mProgress, [&] { return session->deliveriesInProgress == 0; });
    }
    ended = removeUserLocked();
  }
  // Released without the lock: a client's destructor may call the library.
  dropped.clear();
  client.reset();
  subscriptions.clear();
  endThread(std::move(ended));
}

void EngineImpl::enqueueLocked(const std::shared_ptr<SessionState>& session,
                               std::function<void()> call) {
  mQueue.push_back(Delivery{session, std::move(call)});
  mQueuePeak = std::max(mQueuePeak, mQueue.size());
  ++mQueuedCount;
  mWake.notify_all();
}

void EngineImpl::addUserLocked() {
  if (mUsers++ > 0) {
    return;
  }
  auto stop = std::make_shared<bool>(false);
  ++mLiveThreads;
  mThread.stop = stop;
  mThread.thread = support::startThread([this, stop] { runDeliveries(stop); });
}

DeliveryThread EngineImpl::removeUserLocked() {
  if (mUsers == 0 || --mUsers > 0) {
    return {};
  }
  *mThread.stop = true;
  mWake.notify_all();
  return std::exchange(mThread, {});
}

// Joins the thread, unless this runs on it or it was never joinable
// (Windows, where the loader may hold its lock while a library releases its
// last session); the thread then ends on its own right after.
void EngineImpl::endThread(DeliveryThread ended) {
  if (!ended.thread.joinable()) {
    return;
  }
  if (ended.thread.get_id() == std::this_thread::get_id()) {
    ended.thread.detach();
  } else {
    ended.thread.join();
  }
}

// A deque keeps the index of its blocks at the largest size it has had: once
// a burst of deliveries has been handed out, a fresh queue gives that back.
void EngineImpl::releaseBurstStorageLocked() {
  constexpr std::size_t kKeptQueueLength = 4096;
  if (mQueue.empty() && mQueuePeak > kKeptQueueLength) {
    std::deque<Delivery>().swap(mQueue);
    mQueuePeak = 0;
  }
}

void EngineImpl::runDeliveries(const std::shared_ptr<bool>& stop) {
  tOnDeliveryThread = true;
#if defined(__linux__)
  pthread_setname_np(pthread_self(), "TOLVIK_ENGINE");
#endif
  support::MutexLock lock(mMutex);
  for (;;) {
    lock.wait(mWake, [&]() REQUIRES(mMutex) { return *stop || !mQueue.empty(); });
    if (*stop) {
      break;
    }
    Delivery delivery = std::move(mQueue.front());
    mQueue.pop_front();
    releaseBurstStorageLocked();
    SessionState& session = *delivery.session;
    ++session.deliveriesInProgress;
    lock.unlock();
    deliver(delivery);
    delivery.call = nullptr;  // Its clients are released before the session counts as idle.
    lock.lock();
    --session.deliveriesInProgress;
    delivery.session.reset();  // Closed by now, or held elsewhere: it holds no client.
    ++mFinishedCount;
    mProgress.notify_all();
  }
  lock.unlock();
  --mLiveThreads;
}

void EngineImpl::deliver(Delivery& delivery) {
  try {
    delivery.call();
  } catch (const std::exception& exception) {
    QOR_FATAL("qor::platform::tolvik::Engine::deliver", "Exception left a client call: %s",
              exception.what());
  } catch (...) {
    QOR_FATAL("qor::platform::tolvik::Engine::deliver",
              "Exception of unknown type left a client call");
  }
}

}  // namespace

Engine& Engine::instance() {
  return engine();
}

}  // namespace qor::platform::tolvik

namespace qor::iface::tolvik {

std::shared_ptr<IAccessor> IAccessor::Connect() {
  return platform::tolvik::engine().connect();
}

}  // namespace qor::iface::tolvik
