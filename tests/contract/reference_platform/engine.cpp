// The reference accessor messaging library: sessions with a minimal engine
// whose one delivery thread calls the sessions' clients.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "reference_engine.h"

namespace qor::reference::tolvik {
namespace {

using qor::iface::tolvik::IEventClient;
using qor::iface::tolvik::IMessage;
using qor::iface::tolvik::IMessageResult;
using qor::iface::tolvik::IRequest;
using qor::iface::tolvik::IRequester;
using qor::iface::tolvik::ISession;
using qor::iface::tolvik::ISessionClient;

// What the engine holds of one session: its client and its subscriptions,
// until the session is closed.
struct SessionRecord {
  std::string name;
  std::shared_ptr<ISessionClient> client;
  std::vector<std::pair<int, std::shared_ptr<IEventClient>>> subscriptions;
  bool open = true;
};

// One call of a session's client, made on the delivery thread.
struct Delivery {
  std::shared_ptr<SessionRecord> session;
  std::function<void()> call;
};

// The process's engine; never destroyed, so that its delivery thread never
// outlives it. The delivery thread runs from the first use to the end of
// the process and blocks while there is nothing to deliver.
class Engine {
 public:
  static Engine& instance() {
    static Engine* const engine = new Engine;
    return *engine;
  }

  void setObserver(EngineObserver observer) {
    std::lock_guard<std::mutex> lock(mObserverMutex);
    mObserver = std::move(observer);
  }

  // Tells the observer; never called with mMutex held.
  void tell(const std::string& line) {
    std::lock_guard<std::mutex> lock(mObserverMutex);
    if (mObserver) {
      mObserver(line);
    }
  }

  // A new open session, or none when the host asked for a failure.
  std::shared_ptr<SessionRecord> open(std::shared_ptr<ISessionClient> client,
                                      const std::string& name) {
    std::shared_ptr<SessionRecord> session;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      if (!std::exchange(mFailOpenSession, false)) {
        session = std::make_shared<SessionRecord>();
        session->name = name;
        session->client = std::move(client);
        mSessions.push_back(session);
      }
    }
    tell(session ? "session " + name + " opened" : "OpenSession of " + name + " yields no session");
    return session;
  }

  bool takeFailConnect() {
    std::lock_guard<std::mutex> lock(mMutex);
    return std::exchange(mFailConnect, false);
  }

  void failNextConnect() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailConnect = true;
  }

  void failNextOpenSession() {
    std::lock_guard<std::mutex> lock(mMutex);
    mFailOpenSession = true;
  }

  // A client refused (its session closed) is released by the caller's
  // argument, after the lock.
  void subscribe(const std::shared_ptr<SessionRecord>& session,
                 int id,
                 std::shared_ptr<IEventClient> client) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (session->open) {
      session->subscriptions.emplace_back(id, std::move(client));
    }
  }

  // Ends `session`: its queued deliveries are dropped, the one in progress
  // (on the delivery thread) is waited for, and its clients are released
  // before this returns.
  void close(const std::shared_ptr<SessionRecord>& session) {
    std::deque<Delivery> dropped;
    std::shared_ptr<ISessionClient> client;
    std::vector<std::pair<int, std::shared_ptr<IEventClient>>> subscriptions;
    {
      std::unique_lock<std::mutex> lock(mMutex);
      if (!session->open) {
        return;
      }
      session->open = false;
      mSessions.erase(std::remove(mSessions.begin(), mSessions.end(), session), mSessions.end());
      const auto kept = std::stable_partition(
          mQueue.begin(), mQueue.end(), [&](const Delivery& d) { return d.session != session; });
      std::move(kept, mQueue.end(), std::back_inserter(dropped));
      mQueue.erase(kept, mQueue.end());
      if (std::this_thread::get_id() != mDeliveryThread) {
        mDelivered.wait(lock, [&] { return mDelivering != session.get(); });
      }
      client = std::move(session->client);
      subscriptions.swap(session->subscriptions);
    }
    tell("session " + session->name + " closed");
  }

  // Queues `call` for `session` unless it is closed; a call refused is
  // released by the caller's argument, after the lock.
  void queue(const std::shared_ptr<SessionRecord>& session, std::function<void()> call) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (session->open) {
      queueLocked(session, std::move(call));
    }
  }

  // Queues `make(session)` for every open session.
  void queueForEach(const std::function<std::function<void()>(const SessionRecord&)>& make) {
    std::lock_guard<std::mutex> lock(mMutex);
    for (const std::shared_ptr<SessionRecord>& session : mSessions) {
      queueLocked(session, make(*session));
    }
  }

  // Queues `event` for every client subscribed to its id.
  void publish(const std::shared_ptr<IMessage>& event) {
    const int id = event->GetId();
    std::lock_guard<std::mutex> lock(mMutex);
    for (const std::shared_ptr<SessionRecord>& session : mSessions) {
      for (const auto& [subscribed, client] : session->subscriptions) {
        if (subscribed == id) {
          queueLocked(session, [client = client, event] { client->eventReceived(event); });
        }
      }
    }
  }

  void answer(int id, std::shared_ptr<IMessage> reply) {
    std::lock_guard<std::mutex> lock(mMutex);
    mAnswers[id] = std::move(reply);
  }

  std::shared_ptr<IMessage> answerTo(int id) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mAnswers.find(id);
    return found == mAnswers.end() ? nullptr : found->second;
  }

  bool flush(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mDelivered.wait_for(lock, deadline,
                               [&] { return mQueue.empty() && mDelivering == nullptr; });
  }

  std::uint64_t queued() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mQueued;
  }

  int sessionCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<int>(mSessions.size());
  }

  int subscriptionTotal() {
    std::lock_guard<std::mutex> lock(mMutex);
    std::size_t total = 0;
    for (const std::shared_ptr<SessionRecord>& session : mSessions) {
      total += session->subscriptions.size();
    }
    return static_cast<int>(total);
  }

 private:
  Engine() {
    std::thread thread([this] { deliver(); });
    mDeliveryThread = thread.get_id();
    thread.detach();
  }

  void queueLocked(const std::shared_ptr<SessionRecord>& session, std::function<void()> call) {
    ++mQueued;
    mQueue.push_back({session, std::move(call)});
    mWake.notify_all();
  }

  // The delivery thread: one call at a time, in the order queued; what a
  // call held is released before the next one starts, outside the lock.
  void deliver() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      mWake.wait(lock, [&] { return !mQueue.empty(); });
      Delivery delivery = std::move(mQueue.front());
      mQueue.pop_front();
      mDelivering = delivery.session.get();
      lock.unlock();
      delivery.call();
      delivery = Delivery{};
      lock.lock();
      mDelivering = nullptr;
      mDelivered.notify_all();
    }
  }

  std::mutex mMutex;
  std::condition_variable mWake;
  std::condition_variable mDelivered;
  std::deque<Delivery> mQueue;
  const SessionRecord* mDelivering = nullptr;
  std::vector<std::shared_ptr<SessionRecord>> mSessions;
  std::map<int, std::shared_ptr<IMessage>> mAnswers;
  bool mFailConnect = false;
  bool mFailOpenSession = false;
  std::uint64_t mQueued = 0;
  std::thread::id mDeliveryThread;

  std::mutex mObserverMutex;
  EngineObserver mObserver;
};

std::string fieldCountOf(IMessage& message) {
  const auto* own = dynamic_cast<const Message*>(&message);
  return own != nullptr ? std::to_string(own->fieldCount()) : "?";
}

// A request that the engine makes of a session; its default handling is
// only told to the observer.
class Request final : public IRequest {
 public:
  Request(int kind, std::shared_ptr<IMessage> message)
      : mKind(kind), mMessage(std::move(message)) {}

  void HandleDefault() override {
    Engine::instance().tell("request of kind " + std::to_string(mKind) + " handled by default");
  }

  std::shared_ptr<IMessage> GetMessage() override { return mMessage; }

 private:
  const int mKind;
  const std::shared_ptr<IMessage> mMessage;
};

// Sends a session's requests: each is answered (or fails) as the host set
// for its id when it is sent, by a later delivery to its result object.
class Requester final : public IRequester {
 public:
  explicit Requester(std::shared_ptr<SessionRecord> session) : mSession(std::move(session)) {}

  std::shared_ptr<IMessage> CreateMessage(int id) override { return std::make_shared<Message>(id); }

  void Send(std::shared_ptr<IMessage> request, std::shared_ptr<IMessageResult> result) override {
    const int id = request->GetId();
    std::shared_ptr<IMessage> reply = Engine::instance().answerTo(id);
    Engine::instance().tell("request " + std::to_string(id) + " with " + fieldCountOf(*request) +
                            " fields from session " + mSession->name +
                            (reply ? ": answered" : ": fails"));
    Engine::instance().queue(mSession, [result = std::move(result), reply = std::move(reply)] {
      if (reply) {
        result->messageReceived(reply);
      } else {
        result->messageFailed();
      }
    });
  }

 private:
  const std::shared_ptr<SessionRecord> mSession;
};

// The owner's handle to an open session. Releasing it does not close the
// session: only Close does.
class Session final : public ISession {
 public:
  explicit Session(std::shared_ptr<SessionRecord> record) : mRecord(std::move(record)) {}

  std::shared_ptr<IRequester> GetRequester(int) override {
    return std::make_shared<Requester>(mRecord);
  }

  void SubscribeEvent(int id, std::shared_ptr<IEventClient> client) override {
    Engine::instance().subscribe(mRecord, id, std::move(client));
  }

  void Close() override { Engine::instance().close(mRecord); }

 private:
  const std::shared_ptr<SessionRecord> mRecord;
};

class Accessor final : public qor::iface::tolvik::IAccessor {
 public:
  std::shared_ptr<ISession> OpenSession(std::shared_ptr<ISessionClient> client,
                                        const std::string& name) override {
    std::shared_ptr<SessionRecord> record = Engine::instance().open(std::move(client), name);
    return record ? std::make_shared<Session>(std::move(record)) : nullptr;
  }
};

}  // namespace

Message::Message(int id) : mId(id) {}

Message::Field& Message::slot(int field) {
  if (static_cast<std::size_t>(field) >= mFields.size()) {
    mFields.resize(static_cast<std::size_t>(field) + 1);
  }
  return mFields[static_cast<std::size_t>(field)];
}

const Message::Field* Message::fieldAt(int field) const {
  return field >= 0 && static_cast<std::size_t>(field) < mFields.size()
             ? &mFields[static_cast<std::size_t>(field)]
             : nullptr;
}

void Message::setInt(int field, int value) {
  slot(field) = value;
}

void Message::setBool(int field, bool value) {
  slot(field) = value;
}

void Message::setBytes(int field, std::vector<std::uint8_t> bytes) {
  slot(field) = std::move(bytes);
}

int Message::fieldCount() const {
  return static_cast<int>(mFields.size());
}

int Message::GetId() {
  return mId;
}

int Message::GetInt(int field) {
  const Field* value = fieldAt(field);
  return value != nullptr && std::holds_alternative<int>(*value) ? std::get<int>(*value) : 0;
}

bool Message::GetBool(int field) {
  const Field* value = fieldAt(field);
  return value != nullptr && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
}

// The bytes in the vector's storage, in memory order, rounded up to whole
// elements.
std::vector<int> Message::GetByteArray(int field, int& length) {
  const Field* value = fieldAt(field);
  const auto* bytes = value != nullptr ? std::get_if<std::vector<std::uint8_t>>(value) : nullptr;
  if (bytes == nullptr) {
    length = 0;
    return {};
  }
  std::vector<int> storage((bytes->size() + sizeof(int) - 1) / sizeof(int));
  std::memcpy(storage.data(), bytes->data(), bytes->size());
  length = static_cast<int>(bytes->size());
  return storage;
}

void setEngineObserver(EngineObserver observer) {
  Engine::instance().setObserver(std::move(observer));
}

void publish(std::shared_ptr<IMessage> event) {
  Engine::instance().publish(event);
}

void notifySessions() {
  Engine::instance().queueForEach([](const SessionRecord& session) {
    return [client = session.client] { client->sessionNotification(); };
  });
}

void requestOfSessions(int kind, std::shared_ptr<IMessage> message) {
  Engine::instance().queueForEach([kind, &message](const SessionRecord& session) {
    return [client = session.client, request = std::make_shared<Request>(kind, message), kind] {
      if (kind == 1) {
        client->request1Received(request);
      } else {
        client->request2Received(request);
      }
    };
  });
}

void answerRequests(int id, std::shared_ptr<IMessage> reply) {
  Engine::instance().answer(id, std::move(reply));
}

void failNextConnect() {
  Engine::instance().failNextConnect();
}

void failNextOpenSession() {
  Engine::instance().failNextOpenSession();
}

bool flush(std::chrono::milliseconds deadline) {
  return Engine::instance().flush(deadline);
}

std::uint64_t queuedDeliveryCount() {
  return Engine::instance().queued();
}

int openSessionCount() {
  return Engine::instance().sessionCount();
}

int subscriptionCount() {
  return Engine::instance().subscriptionTotal();
}

}  // namespace qor::reference::tolvik

namespace qor::iface::tolvik {

std::shared_ptr<IAccessor> IAccessor::Connect() {
  if (qor::reference::tolvik::Engine::instance().takeFailConnect()) {
    qor::reference::tolvik::Engine::instance().tell("Connect yields no accessor");
    return nullptr;
  }
  return std::make_shared<qor::reference::tolvik::Accessor>();
}

}  // namespace qor::iface::tolvik
