/*
 * Follows component-state notifications to the update handler along both paths: delivery straight
 * from the notification, or a printer-state request whose reply supplies the states and reasons.
 * ComponentStateTest uses the shared Engine and waits for it and the active objects to settle.
 * MockedComponentStateTest lets a test hold the result objects of its requests and so decide when,
 * and in what order, replies come. The last test closes a session with events still queued behind
 * the disconnect and checks that the handlers are released.
 */
#include <atomic>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessor_mocks.h"
#include "engine_message_catalog.h"

namespace {

using qor::brulo::zelk::AccessorClient;
using qor::platform::tolvik::Engine;
using qor::platform::tolvik::Message;
using ::testing::_;
using ::testing::Return;
using zelk::simulator::componentStateMessage;
using zelk::simulator::kComponentStateMessageId;
using zelk::simulator::kInlineColorSensorMessageId;
using zelk::simulator::kPrinterStateRequestId;
using zelk::simulator::printerStateReply;
using zelk::simulator::stateMessageClaiming;
using namespace zelk::testing;

constexpr char kAccessorSource[] = "generic/accessor/src/zelk_accessor.cpp";
// The 21 is the announced count, so this text fits only notifications that announce 21 reasons.
constexpr char kRequestTrace[] =
    "Received ac_cm_notify_component_state_2 with > 20 reasons (21), request remaining reasons "
    "with GetPrinterState2";

// One call of the update handler. The comparison covers all four members, so whole lists of
// updates compare at once, order included.
struct Update {
  int component;
  int first;
  int second;
  std::vector<int> reasons;
  bool operator==(const Update&) const = default;
};

// Reason codes base, base + 1, ..., then `zeros` zeros.
std::vector<int> reasons(int count, int base, int zeros = 0) {
  std::vector<int> list(static_cast<std::size_t>(count));
  std::iota(list.begin(), list.end(), base);
  // For example reasons(20, 100, 5) is 100 to 119 followed by five zeros, 25 in all, as in an
  // update whose count exceeds the reasons carried.
  list.resize(list.size() + static_cast<std::size_t>(zeros), 0);
  return list;
}

// A notification of 601 that announces `count` reasons and carries none of
// them, so that the client requests them.
std::shared_ptr<Message> requestingNotification(int first, int second, int count = 21) {
  // The default count is one more than the 20 reasons a notification carries, which for component
  // 601 is enough to cause a request.
  return stateMessageClaiming(kComponentStateMessageId, 601, first, second, count, {});
}

// An accessor client connected to the engine, subscribed to component-state
// updates, which it records.
class ComponentStateTest : public ::testing::Test {
 protected:
  // Connects and subscribes on the active object, as the client's thread guard demands. The
  // handler appends there too, so tests read mUpdates only after things have settled.
  ComponentStateTest() {
    runOn(*mActive, [&] {
      mClient->vorel_connect("ZELK_COLORCALIBRATION");
      mClient->subscribe_component_state_updates(
          [this](int component, int first, int second, std::vector<int> list) {
            mUpdates.push_back({component, first, second, std::move(list)});
          });
    });
  }

  ~ComponentStateTest() override {
    // Disconnects first, since the update handler uses this object. The engine is shared between
    // tests, so the request handler, which may refer to locals of the finished test, is taken out
    // as well, and the drain lets queued tasks end before the members go.
    runOn(*mActive, [&] { mClient->vorel_disconnect(); });
    mEngine.setRequestHandler(kPrinterStateRequestId, {});
    drainActiveObjects();
  }

  Engine& mEngine = Engine::instance();
  std::shared_ptr<qor::iface::tesk::IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_STATE");
  // The request traces are written at level 2, so a lower level would leave out lines that the
  // tests expect.
  TraceCapture mCapture{2};
  std::vector<Update> mUpdates;
  std::shared_ptr<AccessorClient> mClient = std::make_shared<AccessorClient>(mActive);
};

TEST_F(ComponentStateTest, EachNotificationIsDeliveredDirectlyOrThroughTheRequestedReply) {
  struct Reply {
    int count;
    std::vector<int> reasonFields;
  };
  struct Case {
    const char* name;
    int component;
    int count;
    std::vector<int> reasonFields;
    std::optional<Reply> reply;  // answered when set, failed otherwise
    std::vector<Update> expected;
    std::vector<std::string> fatals;
    bool requested;
  };
  // States 11 and 12 come from the notification, 31 and 32 from the reply, so each expected update
  // shows its source. A notification yields at most 20 reasons, a list is cut at 255, and
  // announced reasons that are not carried become 0: with a count of 1 << 30, 100 to 119 are
  // followed by 235 zeros. A negative count gives an empty list. Component 601 causes a request at
  // 21 reasons but not at 20, and component 7 not even at 25.
  const Case cases[] = {
      {"three reasons", 5, 3, {7, 8, 9}, {}, {{5, 11, 12, {7, 8, 9}}}, {}, false},
      {"no reason", 5, 0, {}, {}, {{5, 11, 12, {}}}, {}, false},
      {"601 with 20 reasons",
       601,
       20,
       reasons(20, 100),
       {},
       {{601, 11, 12, reasons(20, 100)}},
       {},
       false},
      {"601 with 21 reasons",
       601,
       21,
       reasons(20, 100),
       Reply{21, reasons(21, 500)},
       {{601, 31, 32, reasons(21, 500)}},
       {},
       true},
      {"another component with 25 reasons",
       7,
       25,
       reasons(25, 100),
       {},
       {{7, 11, 12, reasons(20, 100, 5)}},
       {},
       false},
      {"negative count",
       7,
       -4,
       reasons(3, 100),
       {},
       {{7, 11, 12, {}}},
       {"Negative number of reasons -4"},
       false},
      {"huge count",
       7,
       1 << 30,
       reasons(30, 100),
       {},
       {{7, 11, 12, reasons(20, 100, 235)}},
       {"Too many reasons  1073741824 > 255"},
       false},
      {"reply with 255 reasons",
       601,
       21,
       {},
       Reply{255, reasons(255, 1)},
       {{601, 31, 32, reasons(255, 1)}},
       {},
       true},
      {"reply with 256 reasons",
       601,
       21,
       {},
       Reply{256, reasons(256, 1)},
       {{601, 31, 32, reasons(255, 1)}},
       {"Too many reasons  256 > 255"},
       true},
      {"reply announcing more reasons than it has",
       601,
       21,
       {},
       Reply{100000, reasons(10, 1)},
       {{601, 31, 32, reasons(10, 1, 245)}},
       {"Too many reasons  100000 > 255"},
       true},
      {"reply with a negative count",
       601,
       21,
       {},
       Reply{-1, {}},
       {{601, 31, 32, {}}},
       {"Negative number of reasons -1"},
       true},
      {"failed request", 601, 21, {}, std::nullopt, {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<Message>> requests;
    mEngine.setRequestHandler(
        kPrinterStateRequestId, [&](IMessage& request) -> std::shared_ptr<IMessage> {
          // Keeps a copy, as the request is only lent by reference for this call and is examined
          // after it.
          requests.push_back(std::make_shared<Message>(dynamic_cast<Message&>(request)));
          if (!c.reply) {
            return nullptr;
          }
          // The reply says component 0 while the expected updates say 601: the component comes
          // from the notification that caused the request.
          return stateMessageClaiming(kPrinterStateRequestId, 0, 31, 32, c.reply->count,
                                      c.reply->reasonFields);
        });
    mUpdates.clear();
    mCapture.clear();

    mEngine.publish(stateMessageClaiming(kComponentStateMessageId, c.component, 11, 12, c.count,
                                         c.reasonFields));
    // Notification, request and reply pass between the engine and the active object, so waiting
    // for just one of them could end too early.
    zelk::testing::settleEngineAndActiveObjects();

    EXPECT_EQ(mUpdates, c.expected);
    EXPECT_EQ(mCapture.fatalMessages(), c.fatals);
    EXPECT_EQ(requests.size(), c.requested ? 1u : 0u);
    for (const auto& request : requests) {
      EXPECT_EQ(request->GetId(), kPrinterStateRequestId);
      EXPECT_TRUE(request->fields().empty());
    }
    std::vector<std::string> traces;
    for (const auto& trace : mCapture.traces()) {
      traces.push_back(trace.message);
    }
    if (c.requested) {
      std::vector<std::string> expectedTraces{kRequestTrace};
      if (!c.reply) {
        // A failed request leaves a second trace line, but no fatal report and no update.
        expectedTraces.push_back("ac_cm_get_printer_state_2 failed");
      }
      EXPECT_EQ(traces, expectedTraces);
    } else {
      EXPECT_TRUE(traces.empty());
    }
  }
}

TEST_F(ComponentStateTest, TraceAndReportsNameTheirFunctions) {
  mEngine.setRequestHandler(kPrinterStateRequestId, [](IMessage&) {
    // Announcing 300 reasons puts the reply over the limit of 255, which yields the one fatal
    // report examined here.
    return stateMessageClaiming(kPrinterStateRequestId, 0, 1, 2, 300, {});
  });
  mEngine.publish(requestingNotification(1, 2));
  zelk::testing::settleEngineAndActiveObjects();
  const auto traces = mCapture.traces();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces[0].level, 2);
  EXPECT_EQ(traces[0].function,
            "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_"
            "component_state_2");
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].function,
            "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_"
            "component_state_2::<lambda_1>::operator ()");
  EXPECT_EQ(fatals[0].component, 11504);

  mCapture.clear();
  // Without a request handler the request fails, so failed[1] is the failure trace. The records
  // fetched earlier are copies and outlast the clear above.
  mEngine.setRequestHandler(kPrinterStateRequestId, {});
  mEngine.publish(requestingNotification(1, 2));
  zelk::testing::settleEngineAndActiveObjects();
  const auto failed = mCapture.traces();
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].function,
            "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_"
            "component_state_2::AccessorMessageResult::messageFailed");
  for (const auto& record : traces) {
    EXPECT_EQ(record.file, kAccessorSource) << record.message;
  }
  for (const auto& record : fatals) {
    EXPECT_EQ(record.file, kAccessorSource) << record.message;
  }
  for (const auto& record : failed) {
    EXPECT_EQ(record.file, kAccessorSource) << record.message;
  }
}

// With level 2 off the request path works as with it on, answered or failed,
// and the layer writes no trace line.
TEST_F(ComponentStateTest, WithLevelTwoOffRequestsAreStillSentAndNothingIsTraced) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "failed");
    TraceCapture levelOne{1};
    int requests = 0;
    mEngine.setRequestHandler(kPrinterStateRequestId, [&](IMessage&) -> std::shared_ptr<IMessage> {
      ++requests;
      return answered ? printerStateReply(5, 6, {77}) : nullptr;
    });
    mUpdates.clear();
    mEngine.publish(requestingNotification(1, 2));
    zelk::testing::settleEngineAndActiveObjects();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(levelOne.records().empty());
    const std::vector<Update> expected =
        answered ? std::vector<Update>{{601, 5, 6, {77}}} : std::vector<Update>{};
    EXPECT_EQ(mUpdates, expected);
  }
}

// Puts the recording handler on the mocked session, where a request gets no answer by itself: the
// test keeps the result object and calls it when the reply should come.
class MockedComponentStateTest : public MockedAccessorTest {
 protected:
  // Connects and subscribes to component-state updates, kept in mUpdates.
  void connectRecordingUpdates() {
    connect();
    on([&] {
      mClient->subscribe_component_state_updates(
          [this](int component, int first, int second, std::vector<int> list) {
            mUpdates.push_back({component, first, second, std::move(list)});
          });
    });
  }

  std::vector<Update> mUpdates;
};

TEST_F(MockedComponentStateTest, RequestsInFlightAreIndependent) {
  // Strict, so a third request or any other unexpected call on the requester fails the test.
  auto requester = std::make_shared<::testing::StrictMock<MockRequester>>();
  std::vector<std::shared_ptr<IMessageResult>> results;
  EXPECT_CALL(*mSession, GetRequester(0)).Times(2).WillRepeatedly(Return(requester));
  EXPECT_CALL(*requester, CreateMessage(kPrinterStateRequestId))
      .Times(2)
      .WillRepeatedly([](int id) { return std::make_shared<Message>(id); });
  EXPECT_CALL(*requester, Send(_, _))
      .Times(2)
      .WillRepeatedly([&](std::shared_ptr<IMessage>, std::shared_ptr<IMessageResult> result) {
        // Only stores the result, which leaves both requests open until the test answers them.
        results.push_back(std::move(result));
      });
  connectRecordingUpdates();
  ASSERT_EQ(mEventClients.size(), 1u);
  mEventClients[0].second->eventReceived(requestingNotification(1, 2));
  mEventClients[0].second->eventReceived(requestingNotification(3, 4, 22));
  drainActiveObjects();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(mUpdates.empty());

  // Answered in reverse: the update with 40 comes first, though its request was sent second. Each
  // reply keeps its own states and reasons, which one shared place for the pending request could
  // mix up.
  results[1]->messageReceived(printerStateReply(40, 41, {400}));
  results[0]->messageReceived(printerStateReply(50, 51, {500, 501}));
  drainActiveObjects();
  EXPECT_EQ(mUpdates, (std::vector<Update>{{601, 40, 41, {400}}, {601, 50, 51, {500, 501}}}));
}

// The library releases the result object once it has called it; the reply
// task queued by that call carries what it needs and not the result object.
TEST_F(MockedComponentStateTest, QueuedReplyTaskDoesNotKeepTheResultObjectAlive) {
  auto requester = std::make_shared<::testing::NiceMock<MockRequester>>();
  std::shared_ptr<IMessageResult> result;
  ON_CALL(*mSession, GetRequester(0)).WillByDefault(Return(requester));
  ON_CALL(*requester, CreateMessage(kPrinterStateRequestId)).WillByDefault([](int id) {
    return std::make_shared<Message>(id);
  });
  ON_CALL(*requester, Send(_, _))
      .WillByDefault([&](std::shared_ptr<IMessage>, std::shared_ptr<IMessageResult> sent) {
        result = std::move(sent);
      });
  connectRecordingUpdates();
  ASSERT_EQ(mEventClients.size(), 1u);
  mEventClients[0].second->eventReceived(requestingNotification(1, 2));
  drainActiveObjects();
  ASSERT_NE(result, nullptr);

  const std::weak_ptr<IMessageResult> released = result;
  // Keeps the reply task waiting. Had the task already finished, it would have let go of whatever
  // it held, and the expiry check would prove nothing.
  ActiveObjectBlocker blocker(*mActive);
  result->messageReceived(printerStateReply(5, 6, {77}));
  result.reset();
  EXPECT_TRUE(released.expired()) << "the queued reply task holds the result object";
  blocker.release();
  drainActiveObjects();
  EXPECT_EQ(mUpdates, (std::vector<Update>{{601, 5, 6, {77}}}));
}

TEST_F(MockedComponentStateTest, SubscribingTwiceReportsAndKeepsBothSubscriptions) {
  EXPECT_CALL(*mSession, SubscribeEvent(kComponentStateMessageId, _)).Times(2);
  connect();
  std::vector<int> firstComponents;
  std::vector<int> secondComponents;
  on([&] {
    mClient->subscribe_component_state_updates(
        [&](int component, int, int, std::vector<int>) { firstComponents.push_back(component); });
    mClient->subscribe_component_state_updates(
        [&](int component, int, int, std::vector<int>) { secondComponents.push_back(component); });
  });
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_EQ(fatals[0].message, "Already subscribed!");
  EXPECT_EQ(fatals[0].function,
            "qor::brulo::zelk::AccessorClient::subscribe_component_state_updates");

  ASSERT_EQ(mEventClients.size(), 2u);
  // Components 1 and 2 tell the two events apart, so each list shows which subscription was
  // called. Having no reasons, both notifications are delivered without a request.
  mEventClients[0].second->eventReceived(componentStateMessage(1, 0, 0, {}));
  mEventClients[1].second->eventReceived(componentStateMessage(2, 0, 0, {}));
  drainActiveObjects();
  EXPECT_EQ(firstComponents, std::vector<int>{1});
  EXPECT_EQ(secondComponents, std::vector<int>{2});
}

TEST(AccessorTeardownTest, ClosingWhileEventsAreQueuedTouchesNoReleasedObject) {
  constexpr int kRounds = 50;
  // Counted before the active object below is created. It may hold no value, and then the thread
  // check is skipped.
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  Engine& engine = Engine::instance();
  auto active =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_DOWN");
  TraceCapture capture;
  engine.setRequestHandler(kPrinterStateRequestId,
                           [](IMessage&) { return printerStateReply(1, 2, {3}); });

  // Every handler holds the probe, so it is released once the library and
  // the queued tasks have let go of all of them.
  auto probe = std::make_shared<int>(0);
  const std::weak_ptr<int> weakProbe = probe;
  std::atomic<int> events{0};
  std::atomic<int> updates{0};
  auto client = std::make_shared<AccessorClient>(active);
  // Captures the probe by copy, so that each handler can take a reference of its own while the
  // test drops its one.
  runOn(*active, [&, probe] {
    client->vorel_connect("TEST_DOWN");
    client->subscribe(kInlineColorSensorMessageId,
                      [probe, &events](std::shared_ptr<IMessage>) { ++events; });
    client->subscribe_component_state_updates(
        [probe, &updates](int, int, int, std::vector<int>) { ++updates; });
    client->setRequest1Handler([probe](std::shared_ptr<IRequest>) {});
  });
  probe.reset();

  // The disconnect runs first on the active object, once everything below
  // is queued behind it.
  std::promise<void> queued;
  // The shared future can be copied along with the task, which a plain std::future cannot. The
  // test's reference to the client is dropped here too, on the active object and ahead of the
  // queued events.
  active->post([&, ready = queued.get_future().share()] {
    ready.wait();
    client->vorel_disconnect();
    client.reset();
  });
  // Each round sends a sensor event, a notification that needs a request and one that is delivered
  // directly. Only the last kind reaches the update handler, so 50 rounds give 50 events and 50
  // updates, not 100.
  for (int i = 0; i < kRounds; ++i) {
    engine.publish(std::make_shared<Message>(kInlineColorSensorMessageId));
    engine.publish(requestingNotification(1, 2));
    engine.publish(componentStateMessage(5, 1, 2, {9}));
  }
  engine.notifySessions();
  engine.sendRequest1(std::make_shared<Message>(1));
  // Request 1 has a handler and request 2 has none, so only this one goes to the default handling
  // and raises the count by 1.
  engine.sendRequest2(std::make_shared<Message>(2));
  const auto handledBefore = engine.defaultHandledRequestCount();
  // Has the engine hand over everything before the promise is set, so that the disconnect runs
  // with all of it waiting behind.
  ASSERT_TRUE(engine.flush(std::chrono::seconds(10)));
  queued.set_value();
  drainActiveObjects();
  // The drained tasks may have given the engine more to do, and that may queue tasks in turn,
  // hence a second flush and drain.
  ASSERT_TRUE(engine.flush(std::chrono::seconds(10)));
  drainActiveObjects();

  EXPECT_EQ(events, kRounds);
  EXPECT_EQ(updates, kRounds);  // the requests sent after the close are dropped
  EXPECT_EQ(engine.defaultHandledRequestCount(), handledBefore + 1);
  EXPECT_TRUE(weakProbe.expired());
  EXPECT_EQ(engine.openSessionCount(), 0u);
  // The test's active object is still there: one thread more than before.
  if (threadsBefore) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore + 1));
  }
  EXPECT_TRUE(zelk::testing::waitUntil([&] { return engine.deliveryThreadCount() == 0; }));
  EXPECT_TRUE(capture.fatals().empty());
  // Leaves the shared engine without this test's handler for whatever runs next.
  engine.setRequestHandler(kPrinterStateRequestId, {});
}

}  // namespace
