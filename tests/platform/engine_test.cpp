/*
 * Checks the engine that carries published events, notifications and requests to the clients of
 * open sessions. Recording clients take down what reaches them, and a test usually opens a
 * session, subscribes, publishes or sends, then flushes before it reads the records, because
 * delivery happens on another thread. The engine is a single shared instance, so the fixture
 * closes sessions after each test and cumulative counts are compared with an earlier reading.
 * Later tests pin what closing a session promises and how long the delivery thread lives; they
 * hold callbacks open with promises to fix the order of events.
 */
#include "engine.h"

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine_message_catalog.h"
#include "threads.h"

namespace {

using qor::iface::tolvik::IAccessor;
using qor::iface::tolvik::IEventClient;
using qor::iface::tolvik::IMessage;
using qor::iface::tolvik::IMessageResult;
using qor::iface::tolvik::IRequest;
using qor::iface::tolvik::ISession;
using qor::iface::tolvik::ISessionClient;
using qor::platform::tolvik::Engine;
using qor::platform::tolvik::Message;
using zelk::simulator::kPrinterStateRequestId;

constexpr auto kWait = std::chrono::seconds(10);

// Puts `value` in field 0, the field RecordingEventClient reads back: message(1, 42) has id 1 and
// its GetInt(0) returns 42.
std::shared_ptr<Message> message(int id, int value = 0) {
  return std::make_shared<Message>(id, std::vector<Message::Field>{value});
}

// Records the values (field 0) of the events it receives and the threads
// it was called on.
class RecordingEventClient : public IEventClient {
 public:
  void eventReceived(std::shared_ptr<IMessage> event) override {
    std::lock_guard<std::mutex> lock(mMutex);
    mValues.push_back(event->GetInt(0));
    mThreads.insert(std::this_thread::get_id());
  }

  std::vector<int> values() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mValues;
  }

  std::set<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }

 private:
  std::mutex mMutex;
  std::vector<int> mValues;
  std::set<std::thread::id> mThreads;
};

// Records the session callbacks; answers no request itself.
class RecordingSessionClient : public ISessionClient {
 public:
  void sessionNotification() override { ++mNotifications; }
  void request1Received(std::shared_ptr<IRequest> request) override { record(mRequests1, request); }
  void request2Received(std::shared_ptr<IRequest> request) override { record(mRequests2, request); }

  std::atomic<int> mNotifications{0};
  // These lists are public and read without the mutex, so a test must flush first and only then
  // look at them.
  std::vector<std::shared_ptr<IRequest>> mRequests1;
  std::vector<std::shared_ptr<IRequest>> mRequests2;

 private:
  void record(std::vector<std::shared_ptr<IRequest>>& requests, std::shared_ptr<IRequest> request) {
    std::lock_guard<std::mutex> lock(mMutex);
    requests.push_back(std::move(request));
  }

  std::mutex mMutex;
};

class RecordingResult : public IMessageResult {
 public:
  void messageReceived(std::shared_ptr<IMessage> reply) override { mReply = std::move(reply); }
  void messageFailed() override { ++mFailures; }

  std::shared_ptr<IMessage> mReply;
  std::atomic<int> mFailures{0};
};

class EngineTest : public ::testing::Test {
 protected:
  // Leaves nothing for the next test in the shared engine: a handler left behind by an early
  // ASSERT return would refer to locals of a finished test.
  void TearDown() override {
    mEngine.closeAllSessions();
    mEngine.setRequestHandler(kPrinterStateRequestId, {});
  }

  // A session opened through an accessor that is released right after.
  std::shared_ptr<ISession> openSession(std::shared_ptr<ISessionClient> client = nullptr) {
    if (!client) {
      client = std::make_shared<RecordingSessionClient>();
    }
    return IAccessor::Connect()->OpenSession(std::move(client), "TEST_SESSION");
  }

  Engine& mEngine = Engine::instance();
};

TEST(MessageTest, ReadsEachFieldAsItsOwnKindAndEverythingElseAsEmpty) {
  // Without an explicit length the size of the data counts, here 5; the second value holds two
  // bytes but states 99, and GetByteArray must report that stated length.
  Message::Bytes bytes{{1, 2, 3, 4, 5}, std::nullopt};
  Message::Bytes shortBytes{{9, 8}, 99};
  Message probe(7, {7, true, bytes, std::monostate{}, shortBytes});
  // The constructor filled fields 0 to 4; setting 6 extends the list and leaves 5 empty, which
  // gives the seven fields checked at the end.
  probe.setField(6, -3);

  struct Case {
    int field;
    int integer;
    bool flag;
    std::vector<std::uint8_t> bytes;
    int length;
  };
  // A getter of the wrong kind yields 0, false or no bytes, and so do the positions 7 and -1
  // outside the fields.
  const Case cases[] = {
      {0, 7, false, {}, 0},  {1, 0, true, {}, 0},       {2, 0, false, {1, 2, 3, 4, 5}, 5},
      {3, 0, false, {}, 0},  {4, 0, false, {9, 8}, 99}, {5, 0, false, {}, 0},
      {6, -3, false, {}, 0}, {7, 0, false, {}, 0},      {-1, 0, false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(probe.GetInt(c.field), c.integer);
    EXPECT_EQ(probe.GetBool(c.field), c.flag);
    // Starts at a value no row expects, so a getter that leaves the length untouched is noticed.
    int length = -1;
    const auto packed = probe.GetByteArray(c.field, length);
    EXPECT_EQ(length, c.length);
    // Bytes come packed in ints, so the element count is rounded up: with a four-byte int, 5 bytes
    // give (5 + 3) / 4 = 2 elements and 2 bytes give 1.
    const std::size_t elements = (c.bytes.size() + sizeof(int) - 1) / sizeof(int);
    EXPECT_EQ(packed.size(), elements);
    // Compares only when the size is right, so memcmp never reads past the packed data; bytes
    // after the payload in the last element are not compared.
    if (!c.bytes.empty() && packed.size() == elements) {
      EXPECT_EQ(std::memcmp(packed.data(), c.bytes.data(), c.bytes.size()), 0);
    }
  }
  EXPECT_EQ(probe.GetId(), 7);
  EXPECT_EQ(probe.fields().size(), 7u);
}

TEST_F(EngineTest, EventsReachTheirSubscribersOnTheDeliveryThreadInPublishingOrder) {
  auto first = openSession();
  auto second = openSession();
  auto firstOnes = std::make_shared<RecordingEventClient>();
  auto firstTwos = std::make_shared<RecordingEventClient>();
  auto secondOnes = std::make_shared<RecordingEventClient>();
  first->SubscribeEvent(1, firstOnes);
  first->SubscribeEvent(2, firstTwos);
  second->SubscribeEvent(1, secondOnes);

  std::vector<int> ones;
  std::vector<int> twos;
  // Ids cycle 1, 2, 3: the ones get 0, 3, 6 and so on, the twos 1, 4, 7, so that 200 events each
  // must arrive in order.
  for (int i = 0; i < 600; ++i) {
    const int id = 1 + i % 3;  // id 3 has no subscriber
    mEngine.publish(message(id, i));
    if (id == 1) {
      ones.push_back(i);
    } else if (id == 2) {
      twos.push_back(i);
    }
  }
  ASSERT_TRUE(mEngine.flush(kWait));

  EXPECT_EQ(firstOnes->values(), ones);
  EXPECT_EQ(secondOnes->values(), ones);
  EXPECT_EQ(firstTwos->values(), twos);
  std::set<std::thread::id> threads = firstOnes->threads();
  threads.merge(secondOnes->threads());
  threads.merge(firstTwos->threads());
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// Expects `requests` to hold one request, for message `id`, and lets the
// engine answer it.
void expectOneRequestAndHandleItByDefault(const std::vector<std::shared_ptr<IRequest>>& requests,
                                          int id) {
  // ASSERT returns from this helper only, so a wrong count skips the answer while the calling test
  // goes on.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]->GetMessage()->GetId(), id);
  requests[0]->HandleDefault();
}

TEST_F(EngineTest, NotificationsAndRequestsReachEveryOpenSession) {
  auto firstClient = std::make_shared<RecordingSessionClient>();
  auto secondClient = std::make_shared<RecordingSessionClient>();
  auto first = openSession(firstClient);
  auto second = openSession(secondClient);
  // The count runs on across tests, hence a reading before; two sessions with two requests each
  // add 4.
  const auto handledBefore = mEngine.defaultHandledRequestCount();

  mEngine.notifySessions();
  mEngine.sendRequest1(message(100));
  mEngine.sendRequest2(message(200));
  ASSERT_TRUE(mEngine.flush(kWait));

  for (auto* client : {firstClient.get(), secondClient.get()}) {
    SCOPED_TRACE(client == firstClient.get() ? "first session" : "second session");
    EXPECT_EQ(client->mNotifications, 1);
    expectOneRequestAndHandleItByDefault(client->mRequests1, 100);
    expectOneRequestAndHandleItByDefault(client->mRequests2, 200);
  }
  EXPECT_EQ(mEngine.defaultHandledRequestCount(), handledBefore + 4);

  std::weak_ptr<RecordingSessionClient> weakClient = firstClient;
  // The test gives up its own reference, so the weak pointer expires only if closeAllSessions
  // makes the engine let go, although the session handle `first` still exists.
  firstClient.reset();
  mEngine.closeAllSessions();
  EXPECT_EQ(mEngine.openSessionCount(), 0u);
  EXPECT_TRUE(weakClient.expired());
}

TEST_F(EngineTest, SentRequestsAreAnsweredByTheHandlerForTheirIdOrFail) {
  struct Case {
    const char* name;
    bool installHandler;
    bool handlerReplies;
  };
  const Case cases[] = {
      {"handler replies", true, true},
      {"handler fails the request", true, false},
      {"no handler", false, false},
  };
  auto session = openSession();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> requestIds;
    std::set<std::thread::id> handlerThreads;
    // Removes the handler of the round before, whose lambda refers to locals that no longer exist.
    mEngine.setRequestHandler(kPrinterStateRequestId, nullptr);
    if (c.installHandler) {
      mEngine.setRequestHandler(kPrinterStateRequestId,
                                [&, replies = c.handlerReplies](IMessage& request) {
                                  requestIds.push_back(request.GetId());
                                  handlerThreads.insert(std::this_thread::get_id());
                                  // A null reply tells the engine to fail the request, which the
                                  // sender must see just like a missing handler: one messageFailed
                                  // and no reply.
                                  return replies ? message(kPrinterStateRequestId, 21) : nullptr;
                                });
    }
    auto requester = session->GetRequester(0);
    auto result = std::make_shared<RecordingResult>();
    requester->Send(requester->CreateMessage(kPrinterStateRequestId), result);
    ASSERT_TRUE(mEngine.flush(kWait));

    EXPECT_EQ(requestIds,
              c.installHandler ? std::vector<int>{kPrinterStateRequestId} : std::vector<int>{});
    EXPECT_EQ(handlerThreads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(result->mReply != nullptr, c.handlerReplies);
    EXPECT_EQ(result->mFailures, c.handlerReplies ? 0 : 1);
    if (result->mReply) {
      EXPECT_EQ(result->mReply->GetInt(0), 21);
    }
  }
}

TEST_F(EngineTest, ClosingReleasesTheClientsAtOnceAndDropsWhatIsQueued) {
  struct Case {
    const char* name;
    void (*close)(std::shared_ptr<ISession>&);
  };
  const Case cases[] = {
      {"Close", [](std::shared_ptr<ISession>& session) { session->Close(); }},
      {"last handle released", [](std::shared_ptr<ISession>& session) { session.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Holds the delivery thread in a call to another session, so that the
    // events published to the closed session stay queued.
    struct BlockingClient : IEventClient {
      void eventReceived(std::shared_ptr<IMessage>) override {
        entered.set_value();
        release.get_future().wait();
      }
      std::promise<void> entered;
      std::promise<void> release;
    };
    auto blocker = std::make_shared<BlockingClient>();
    auto blockerSession = openSession();
    blockerSession->SubscribeEvent(9, blocker);

    auto sessionClient = std::make_shared<RecordingSessionClient>();
    auto eventClient = std::make_shared<RecordingEventClient>();
    auto result = std::make_shared<RecordingResult>();
    auto session = openSession(sessionClient);
    session->SubscribeEvent(1, eventClient);
    auto requester = session->GetRequester(0);
    // From here the weak pointers tell whether anything but the test still holds the clients;
    // `result` is moved into Send for the same reason.
    std::weak_ptr<RecordingSessionClient> weakSessionClient = sessionClient;
    std::weak_ptr<RecordingEventClient> weakEventClient = eventClient;
    std::weak_ptr<RecordingResult> weakResult = result;
    sessionClient.reset();
    eventClient.reset();

    mEngine.publish(message(9));
    // Waiting until the blocker is entered guarantees that the delivery thread is occupied before
    // anything is queued for the session to be closed.
    blocker->entered.get_future().wait();
    mEngine.publish(message(1));
    mEngine.notifySessions();
    requester->Send(requester->CreateMessage(kPrinterStateRequestId), std::move(result));

    c.close(session);
    // Checked while the delivery thread is still blocked: the release must come from closing
    // itself and not from the queue being worked off later.
    EXPECT_TRUE(weakSessionClient.expired());
    EXPECT_TRUE(weakEventClient.expired());
    EXPECT_TRUE(weakResult.expired());
    EXPECT_EQ(mEngine.openSessionCount(), 1u);

    // The requester outlives its session. A request sent through it now is dropped without reply
    // or failure, and the count of 1 shows that no reference to its result is kept.
    auto lateResult = std::make_shared<RecordingResult>();
    requester->Send(requester->CreateMessage(kPrinterStateRequestId), lateResult);
    blocker->release.set_value();
    ASSERT_TRUE(mEngine.flush(kWait));
    EXPECT_EQ(lateResult.use_count(), 1);
    EXPECT_EQ(lateResult->mFailures, 0);
    blockerSession->Close();
  }
}

TEST_F(EngineTest, NothingReachesASessionOnceCloseHasReturned) {
  struct CheckingClient : IEventClient {
    void eventReceived(std::shared_ptr<IMessage>) override {
      lateCalls += closed ? 1 : 0;
      // Only the first call sets the promise; a second set_value would throw.
      if (calls++ == 0) {
        firstCall.set_value();
      }
    }
    std::atomic<bool> closed{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    std::promise<void> firstCall;
  };
  auto client = std::make_shared<CheckingClient>();
  auto session = openSession();
  session->SubscribeEvent(1, client);
  std::atomic<bool> publishing{true};
  std::thread publisher([&] {
    while (publishing) {
      mEngine.publish(message(1));
    }
  });
  // Makes sure deliveries are already running, so that Close competes with a steady stream of
  // them.
  client->firstCall.get_future().wait();
  session->Close();
  // Set only after Close has returned: a delivery that Close is still waiting for is legitimate
  // and must not count as late.
  client->closed = true;
  publishing = false;
  publisher.join();
  ASSERT_TRUE(mEngine.flush(kWait));
  EXPECT_EQ(client->lateCalls, 0);
}

// A client that closes the last session from its callback ends the delivery
// thread; a session opened while that callback still runs gets a second
// thread. Close of the new session must wait for its own delivery in
// progress, whatever the ending thread finishes meanwhile, also while the
// second thread goes on serving others.
TEST_F(EngineTest, CloseWaitsForItsDeliveryWhileAnEndingDeliveryThreadFinishesAnother) {
  struct BlockingClient : IEventClient {
    void eventReceived(std::shared_ptr<IMessage>) override {
      // With a session set, the callback closes it from the delivery thread itself, then stays
      // blocked so the thread cannot finish yet.
      if (closeOwnSession) {
        closeOwnSession->Close();
      }
      entered.set_value();
      release.wait();
      running = false;
    }
    std::shared_ptr<ISession> closeOwnSession;
    std::promise<void> entered;
    std::promise<void> released;
    // Initialised from `released`, which must therefore be declared first.
    std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> running{true};
  };
  const auto ending = std::make_shared<BlockingClient>();
  ending->closeOwnSession = openSession();
  ending->closeOwnSession->SubscribeEvent(1, ending);
  mEngine.publish(message(1));
  // By now the only session is closed, yet its delivery thread is still held in the callback.
  ending->entered.get_future().wait();

  // The accessor keeps the second thread running past the Close below, so
  // that Close cannot learn of the delivery's end by joining the thread.
  const auto accessor = IAccessor::Connect();
  const auto current = std::make_shared<BlockingClient>();
  auto session = openSession();
  session->SubscribeEvent(2, current);
  mEngine.publish(message(2));
  current->entered.get_future().wait();
  // One is the ending thread still in its callback, the other serves the new session.
  ASSERT_EQ(mEngine.deliveryThreadCount(), 2u);
  ending->released.set_value();
  ASSERT_TRUE(zelk::testing::waitUntil([&] { return mEngine.deliveryThreadCount() == 1; }))
      << "the ending thread did not end";

  std::atomic<bool> returnedWhileDelivering{false};
  const std::size_t openBeforeClose = mEngine.openSessionCount();
  std::thread closer([&] {
    session->Close();
    returnedWhileDelivering = current->running.load();
  });
  // Close takes the session out of the open ones and waits for its delivery
  // without letting go of the engine's lock in between: once the count has
  // dropped, Close is waiting.
  EXPECT_TRUE(zelk::testing::waitUntil([&] {
    return mEngine.openSessionCount() < openBeforeClose;
  })) << "Close never began";
  current->released.set_value();
  closer.join();
  EXPECT_FALSE(returnedWhileDelivering);
}

TEST_F(EngineTest, TheDeliveryThreadRunsOnlyWhileAnAccessorOrSessionExists) {
  const auto baseline = zelk::testing::baselineThreadCount();
  EXPECT_EQ(mEngine.deliveryThreadCount(), 0u);

  auto accessor = IAccessor::Connect();
  EXPECT_EQ(mEngine.deliveryThreadCount(), 1u);
  auto session = accessor->OpenSession(std::make_shared<RecordingSessionClient>(), "TEST");
  accessor.reset();
  EXPECT_EQ(mEngine.deliveryThreadCount(), 1u);
  session->Close();
  if (baseline) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*baseline));
  }
  EXPECT_EQ(mEngine.deliveryThreadCount(), 0u);

  // Closed from one of its own clients, the thread ends on its own.
  struct ClosingClient : IEventClient {
    // Runs on the delivery thread, which cannot join itself, so Close returns before the thread
    // has ended.
    void eventReceived(std::shared_ptr<IMessage>) override { session->Close(); }
    std::shared_ptr<ISession> session;
  };
  auto closing = std::make_shared<ClosingClient>();
  closing->session = openSession();
  closing->session->SubscribeEvent(1, closing);
  mEngine.publish(message(1));
  closing.reset();
  if (baseline) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*baseline));
    // Unlike after a Close from outside, the count may lag here, so it is checked only once the
    // thread is known to be gone.
    EXPECT_EQ(mEngine.deliveryThreadCount(), 0u);
  }
  EXPECT_EQ(mEngine.openSessionCount(), 0u);
}

}  // namespace
