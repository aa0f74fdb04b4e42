/*
 * Drives AccessorClient and AccessorSessionClient against a mocked accessor, session and requests,
 * and checks the handler calls, object lifetimes and fatal reports that result. Client calls go
 * through on(), which runs them on the active object, except where a call from the wrong thread is
 * the point. What the session side delivers becomes a task there, so tests drain the active object
 * before they read results. Tests about the moment of delivery hold it with a blocker, act, check
 * that nothing has run and then release it.
 */
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessor_mocks.h"
#include "engine_message_catalog.h"

namespace {

using qor::brulo::zelk::AccessorClient;
using qor::brulo::zelk::AccessorSessionClient;
using qor::brulo::zelk::setEventHandler;
using qor::platform::tolvik::Message;
using ::testing::_;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::NotNull;
using zelk::simulator::kInlineColorSensorMessageId;
using namespace zelk::testing;

// Compared as a whole with the reported text, so it must match letter for letter.
constexpr char kGuard[] = "This call must be scheduled in tesk thread!";
constexpr char kNoSession[] = "No open session";

using AccessorClientTest = MockedAccessorTest;

TEST_F(AccessorClientTest, ConnectOpensOneSessionUnderTheNameAndReleasesTheAccessor) {
  // Held weakly so that the test adds no reference of its own: it expires only if neither the
  // fixture nor the client keeps the accessor after connecting.
  std::weak_ptr<MockAccessor> accessor = mAccessor;
  EXPECT_CALL(*mAccessor, OpenSession(NotNull(), "ZELK_COLORCALIBRATION")).Times(1);
  connect();
  EXPECT_EQ(mConnects, 1);
  EXPECT_TRUE(accessor.expired());
  EXPECT_NE(dynamic_cast<AccessorSessionClient*>(mSessionClient.get()), nullptr);
  EXPECT_TRUE(mCapture.fatals().empty());
}

// A connection that yields no accessor service or no session is reported and
// not kept, so that the next connect tries again from scratch.
TEST_F(AccessorClientTest, ConnectYieldingNothingReturnsFalseAndALaterConnectTriesAgain) {
  struct Attempt {
    const char* name;
    bool serviceAvailable;
    bool sessionOpens;
    std::vector<std::string> fatals;
  };
  const Attempt attempts[] = {
      {"no service",
       false,
       false,
       {"No accessor service for session ZELK_COLORCALIBRATION", kNoSession}},
      {"no session", true, false, {"No session ZELK_COLORCALIBRATION opened", kNoSession}},
      {"session", true, true, {}},
  };
  for (const auto& attempt : attempts) {
    SCOPED_TRACE(attempt.name);
    mCapture.clear();
    mAccessor = nullptr;
    if (attempt.serviceAvailable) {
      mAccessor = std::make_shared<::testing::NiceMock<MockAccessor>>();
      ON_CALL(*mAccessor, OpenSession)
          .WillByDefault(::testing::Return(attempt.sessionOpens ? mSession : nullptr));
    }
    // Starts as the opposite of the expected result, so the check fails if the task never sets it.
    bool connected = !attempt.sessionOpens;
    on([&] {
      connected = mClient->vorel_connect("ZELK_COLORCALIBRATION");
      if (!connected) {
        // With no session kept, this call has to report kNoSession, the second text that both
        // failing attempts expect.
        mClient->setRequest1Handler([](std::shared_ptr<IRequest>) {});
      }
    });
    EXPECT_EQ(connected, attempt.sessionOpens);
    EXPECT_EQ(mCapture.fatalMessages(), attempt.fatals);
  }
  // The two failed attempts left nothing to close, so only the last one's session is closed here.
  EXPECT_CALL(*mSession, Close()).Times(1);
  on([&] { mClient->vorel_disconnect(); });
}

// An empty handler throws out of its event's task; the active object
// reports it and the next task runs.
TEST_F(AccessorClientTest, EmptyHandlerThrowsOutOfItsTaskAndTheNextEventIsStillHandled) {
  connect();
  int handled = 0;
  on([&] {
    // The braces make an empty std::function, and calling that throws std::bad_function_call.
    mClient->subscribe(kInlineColorSensorMessageId, {});
    mClient->subscribe(kInlineColorSensorMessageId, [&](std::shared_ptr<IMessage>) { ++handled; });
  });
  ASSERT_EQ(mEventClients.size(), 2u);
  const auto message = std::make_shared<Message>(kInlineColorSensorMessageId);
  // Both tasks run in this order on one active object, so the second handler counts only if the
  // object outlives the throw in the first.
  mEventClients[0].second->eventReceived(message);
  mEventClients[1].second->eventReceived(message);
  drainActiveObjects();
  EXPECT_EQ(handled, 1);
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].function, "qor::platform::tesk::ActiveObject::run");
  EXPECT_NE(fatals[0].message.find("bad_function_call"), std::string::npos) << fatals[0].message;
  on([&] { mClient->vorel_disconnect(); });
}

TEST_F(AccessorClientTest, EachSubscribeHandsOneEventClientWhoseEventsReachTheHandlerLaterInOrder) {
  EXPECT_CALL(*mSession, SubscribeEvent(kInlineColorSensorMessageId, NotNull())).Times(2);
  connect();
  std::vector<std::shared_ptr<IMessage>> received;
  std::atomic<int> offThread{0};
  int secondHandlerCalls = 0;
  on([&] {
    mClient->subscribe(kInlineColorSensorMessageId, [&](std::shared_ptr<IMessage> message) {
      offThread += mActive->isCurrentThread() ? 0 : 1;
      received.push_back(std::move(message));
    });
    mClient->subscribe(kInlineColorSensorMessageId,
                       [&](std::shared_ptr<IMessage>) { ++secondHandlerCalls; });
  });
  ASSERT_EQ(mEventClients.size(), 2u);
  EXPECT_NE(mEventClients[0].second, mEventClients[1].second);

  const auto first = std::make_shared<Message>(kInlineColorSensorMessageId);
  const auto second = std::make_shared<Message>(kInlineColorSensorMessageId);
  // With the active object held, the two events can only be queued. A handler called straight from
  // eventReceived would have filled the list before the release.
  ActiveObjectBlocker blocker(*mActive);
  mEventClients[0].second->eventReceived(first);
  mEventClients[0].second->eventReceived(second);
  EXPECT_TRUE(received.empty());
  blocker.release();
  drainActiveObjects();

  // Compares pointers, so it asks for the very same message objects, in the order sent.
  EXPECT_EQ(received, (std::vector<std::shared_ptr<IMessage>>{first, second}));
  EXPECT_EQ(offThread, 0);
  EXPECT_EQ(secondHandlerCalls, 0);
}

TEST_F(AccessorClientTest, DisconnectReleasesComponentStateClientThenClosesThenSessionClient) {
  // Drops the event client at once instead of recording it, since one kept by the test could hold
  // on to the session and upset the counts below.
  ON_CALL(*mSession, SubscribeEvent).WillByDefault([](int, std::shared_ptr<IEventClient>) {});
  connect();
  on([&] { mClient->subscribe_component_state_updates([](int, int, int, std::vector<int>) {}); });
  EXPECT_EQ(mSession.use_count(), 3);  // this test, the accessor and the component-state client

  long sessionUsesAtClose = 0;
  long sessionClientUsesAtClose = 0;
  // The order shows only from inside Close: the session count is down from 3 to 2, so the
  // component-state client has gone, while the session client still has a second reference beside
  // the test's. Both counts reach 1 once the disconnect is over.
  EXPECT_CALL(*mSession, Close()).WillOnce([&] {
    sessionUsesAtClose = mSession.use_count();
    sessionClientUsesAtClose = mSessionClient.use_count();
  });
  on([&] { mClient->vorel_disconnect(); });
  EXPECT_EQ(sessionUsesAtClose, 2);
  EXPECT_EQ(sessionClientUsesAtClose, 2);
  EXPECT_EQ(mSession.use_count(), 1);
  EXPECT_EQ(mSessionClient.use_count(), 1);
  EXPECT_TRUE(mCapture.fatals().empty());
}

// An operation with the qualified name that its reports must carry. The call is a plain function
// pointer, so the lambdas in the tables can capture nothing.
struct Operation {
  const char* function;
  void (*call)(AccessorClient&);
};

// Entries are also picked by index: 0, 1 and 5 must stay subscribe,
// subscribe_component_state_updates and vorel_disconnect, so a new entry belongs at the end.
const Operation kSessionOperations[] = {
    {"qor::brulo::zelk::AccessorClient::subscribe",
     [](AccessorClient& client) { client.subscribe(1, [](std::shared_ptr<IMessage>) {}); }},
    {"qor::brulo::zelk::AccessorClient::subscribe_component_state_updates",
     [](AccessorClient& client) {
       client.subscribe_component_state_updates([](int, int, int, std::vector<int>) {});
     }},
    {"qor::brulo::zelk::AccessorClient::setSessionNotificationHandler",
     [](AccessorClient& client) { client.setSessionNotificationHandler([] {}); }},
    {"qor::brulo::zelk::AccessorClient::setRequest1Handler",
     [](AccessorClient& client) { client.setRequest1Handler([](std::shared_ptr<IRequest>) {}); }},
    {"qor::brulo::zelk::AccessorClient::setRequest2Handler",
     [](AccessorClient& client) { client.setRequest2Handler([](std::shared_ptr<IRequest>) {}); }},
    {"qor::brulo::zelk::AccessorClient::vorel_disconnect",
     [](AccessorClient& client) { client.vorel_disconnect(); }},
};

TEST_F(AccessorClientTest, CallsOutsideConnectAndDisconnectReportAndUseNoSession) {
  EXPECT_CALL(*mSession, SubscribeEvent).Times(0);
  // The one Close belongs to the disconnect between the two states. The table's own
  // vorel_disconnect must close nothing in either state.
  EXPECT_CALL(*mSession, Close()).Times(1);
  for (const char* state : {"never connected", "disconnected"}) {
    if (std::string(state) == "disconnected") {
      connect();
      on([&] { mClient->vorel_disconnect(); });
    }
    for (const auto& operation : kSessionOperations) {
      SCOPED_TRACE(std::string(state) + ": " + operation.function);
      mCapture.clear();
      on([&] { operation.call(*mClient); });
      // Accepts exactly one report, so an operation has to stop at the missing session and not
      // report again further on.
      EXPECT_THAT(
          mCapture.fatals(),
          ElementsAre(AllOf(Field(&Record::message, kNoSession),
                            Field(&Record::function, operation.function),
                            Field(&Record::file, "generic/accessor/src/zelk_accessor.cpp"))));
    }
  }
}

TEST_F(AccessorClientTest, GuardedOperationsReportACallOffTheActiveObjectThreadAndGoOn) {
  // The order matters: connect opens the session that the next two entries use, and disconnect
  // closes it. The counts expected below show that each call still does its work after reporting:
  // one open, two subscriptions and one close.
  const Operation guarded[] = {
      {"qor::brulo::zelk::AccessorClient::vorel_connect",
       [](AccessorClient& client) { client.vorel_connect("ZELK_COLORCALIBRATION"); }},
      kSessionOperations[0],
      kSessionOperations[1],
      kSessionOperations[5],
  };
  EXPECT_CALL(*mAccessor, OpenSession).Times(1);
  EXPECT_CALL(*mSession, SubscribeEvent).Times(2);
  EXPECT_CALL(*mSession, Close()).Times(1);
  for (const auto& operation : guarded) {
    SCOPED_TRACE(operation.function);
    mCapture.clear();
    // Called straight from the test's thread, without on(), which is what the guard reports.
    operation.call(*mClient);
    const auto fatals = mCapture.fatals();
    EXPECT_GE(fatals.size(), 2u);
    if (fatals.size() >= 2u) {
      EXPECT_EQ(fatals[0].message, kGuard);
      EXPECT_EQ(fatals[0].function, operation.function);
      EXPECT_EQ(fatals[1].message, "Illegal access: active object thread required");
    }
  }
}

TEST_F(AccessorClientTest, HandlerSettersFillTheirSlotAndReportAReplacement) {
  // Installs a handler that counts in `calls`, and triggers it from the session side. The handler
  // keeps a reference to a counter of one loop pass, so its task must be drained before that pass
  // ends.
  struct Setter {
    const char* name;
    void (*install)(AccessorClient&, int& calls);
    void (*trigger)(ISessionClient&);
  };
  const Setter setters[] = {
      {"notification",
       [](AccessorClient& client, int& calls) {
         client.setSessionNotificationHandler([&calls] { ++calls; });
       },
       [](ISessionClient& session) { session.sessionNotification(); }},
      {"request 1",
       [](AccessorClient& client, int& calls) {
         client.setRequest1Handler([&calls](std::shared_ptr<IRequest>) { ++calls; });
       },
       [](ISessionClient& session) {
         // A strict mock fails the test on a call it does not expect, so falling back to the
         // default handling would show here.
         session.request1Received(std::make_shared<::testing::StrictMock<MockRequest>>());
       }},
      {"request 2",
       [](AccessorClient& client, int& calls) {
         client.setRequest2Handler([&calls](std::shared_ptr<IRequest>) { ++calls; });
       },
       [](ISessionClient& session) {
         session.request2Received(std::make_shared<::testing::StrictMock<MockRequest>>());
       }},
  };
  connect();
  for (const auto& setter : setters) {
    SCOPED_TRACE(setter.name);
    int firstCalls = 0;
    int secondCalls = 0;
    mCapture.clear();
    on([&] { setter.install(*mClient, firstCalls); });
    EXPECT_TRUE(mCapture.fatals().empty());
    // The second handler is reported but still takes the slot, so the trigger below raises
    // secondCalls and leaves firstCalls at 0.
    on([&] { setter.install(*mClient, secondCalls); });
    EXPECT_THAT(mCapture.fatals(),
                ElementsAre(AllOf(Field(&Record::message, "Already subscribed"),
                                  Field(&Record::function, "qor::brulo::zelk::setEventHandler"))));

    setter.trigger(*mSessionClient);
    drainActiveObjects();
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
  }
}

class SessionClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<qor::iface::tesk::IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_SESSION");
  TraceCapture mCapture;
};

TEST_F(SessionClientTest, EachCallReachesItsHandlerOrTheDefaultInATaskOnTheActiveObject) {
  struct Case {
    const char* name;
    bool request1Handler;
    bool request2Handler;
    bool notificationHandler;
  };
  const Case cases[] = {
      {"no handler", false, false, false},
      {"request 1 handler only", true, false, false},
      {"every handler", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = std::make_shared<AccessorSessionClient>(mActive);
    std::vector<std::shared_ptr<IRequest>> handled1;
    std::vector<std::shared_ptr<IRequest>> handled2;
    int notifications = 0;
    runOn(*mActive, [&] {
      // The slots are filled on the active object, where the tasks that read them run.
      auto* slots = client->mInner.get();
      if (c.request1Handler) {
        setEventHandler(slots->mRequest1Handler,
                        std::function([&](std::shared_ptr<IRequest> r) { handled1.push_back(r); }));
      }
      if (c.request2Handler) {
        setEventHandler(slots->mRequest2Handler,
                        std::function([&](std::shared_ptr<IRequest> r) { handled2.push_back(r); }));
      }
      if (c.notificationHandler) {
        setEventHandler(slots->mNotificationHandler, std::function([&] { ++notifications; }));
      }
    });

    auto request1 = std::make_shared<::testing::NiceMock<MockRequest>>();
    auto request2 = std::make_shared<::testing::NiceMock<MockRequest>>();
    std::atomic<int> defaults1{0};
    std::atomic<int> defaults2{0};
    std::atomic<int> defaultsOffThread{0};
    // Makes an action that counts in the given counter and also notes a call made off the active
    // object.
    auto countDefault = [&](std::atomic<int>& count) {
      return [&] {
        ++count;
        defaultsOffThread += mActive->isCurrentThread() ? 0 : 1;
      };
    };
    ON_CALL(*request1, HandleDefault).WillByDefault(countDefault(defaults1));
    ON_CALL(*request2, HandleDefault).WillByDefault(countDefault(defaults2));

    // Nothing runs until the release, so the zero below shows that the calls only queue their
    // work, and the client is dropped while all four tasks are still waiting.
    ActiveObjectBlocker blocker(*mActive);
    client->request1Received(request1);
    client->request2Received(request2);
    client->sessionNotification();
    client->sessionNotification();
    EXPECT_EQ(defaults1 + defaults2, 0);
    std::weak_ptr<AccessorSessionClient> weakClient = client;
    client.reset();  // the queued tasks keep it
    blocker.release();
    drainActiveObjects();

    EXPECT_TRUE(weakClient.expired());
    // Handler and default exclude each other: with only the request 1 handler set, defaults1 is 0
    // and defaults2 is 1.
    EXPECT_EQ(defaults1, c.request1Handler ? 0 : 1);
    EXPECT_EQ(defaults2, c.request2Handler ? 0 : 1);
    EXPECT_EQ(defaultsOffThread, 0);
    EXPECT_EQ(handled1.size(), c.request1Handler ? 1u : 0u);
    EXPECT_EQ(handled2.size(), c.request2Handler ? 1u : 0u);
    if (!handled1.empty()) {
      EXPECT_EQ(handled1[0], request1);
    }
    // Two notifications give two calls, so they are not merged while queued. Without a handler
    // they pass with no fatal report.
    EXPECT_EQ(notifications, c.notificationHandler ? 2 : 0);
  }
  EXPECT_TRUE(mCapture.fatals().empty());
}

TEST_F(SessionClientTest, SetEventHandlerReportsOnlyWhenTheSlotIsFilled) {
  std::function<int()> slot;
  setEventHandler(slot, std::function([] { return 1; }));
  EXPECT_TRUE(mCapture.fatals().empty());
  // The report does not keep the new handler out: the slot then returns 2, not 1.
  setEventHandler(slot, std::function([] { return 2; }));
  EXPECT_EQ(mCapture.fatalMessages(), std::vector<std::string>{"Already subscribed"});
  EXPECT_EQ(mCapture.fatals().at(0).file, "generic/accessor/src/zelk_accessor.cpp");
  EXPECT_EQ(slot(), 2);
}

}  // namespace
