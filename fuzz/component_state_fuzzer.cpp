// Feeds the accessor layer's component-state client a sequence of
// component-state notifications and replies to its printer-state requests:
// any component, state values and reason count (negative and huge counts
// included), reason fields of any kind, and requests that fail. Every value
// that reaches the subscriber is checked against the message it came from.
//
// Input: steps until the input ends, each a byte whose value % 3 picks a
// notification, a reply to the oldest open request or its failure
// (readStep below), with the fields of fuzz_input.h.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine_message_catalog.h"
#include "fuzz_input.h"
#include "threads.h"
#include "trace_capture.h"
#include "zelk_accessor.h"

namespace {

namespace tolvik = qor::iface::tolvik;
using qor::brulo::zelk::AccessorComponentStateClient;
using zelk::fuzz::FuzzInput;
using zelk::fuzz::Message;
using zelk::fuzz::require;
namespace simulator = zelk::simulator;

constexpr int kMaxSteps = 32;

// One request that the component-state client sent.
struct SentRequest {
  std::shared_ptr<tolvik::IMessage> request;
  std::shared_ptr<tolvik::IMessageResult> result;
};

// A session whose requester keeps what is sent, for the fuzzer to answer.
// Sends happen on the active object's thread, answers on the fuzzer's,
// never at once (the fuzzer waits for each task).
class RecordingSession : public tolvik::ISession,
                         public tolvik::IRequester,
                         public std::enable_shared_from_this<RecordingSession> {
 public:
  std::shared_ptr<tolvik::IRequester> GetRequester(int) override { return shared_from_this(); }
  void SubscribeEvent(int, std::shared_ptr<tolvik::IEventClient>) override {}
  void Close() override {}
  std::shared_ptr<tolvik::IMessage> CreateMessage(int id) override {
    return std::make_shared<Message>(id);
  }
  void Send(std::shared_ptr<tolvik::IMessage> request,
            std::shared_ptr<tolvik::IMessageResult> result) override {
    mSent.push_back({std::move(request), std::move(result)});
  }

  std::deque<SentRequest> mSent;
};

// One call of the subscriber's callback.
struct Update {
  int component;
  int firstState;
  int secondState;
  std::vector<int> reasons;
};

struct Fixture {
  zelk::testing::TraceCapture mCapture;
  std::shared_ptr<qor::iface::tesk::IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("FUZZ_STATE");
  std::shared_ptr<RecordingSession> mSession = std::make_shared<RecordingSession>();
  std::vector<Update> mUpdates;
  AccessorComponentStateClient mClient{
      mActive, mSession, [this](int component, int first, int second, std::vector<int> reasons) {
        mUpdates.push_back({component, first, second, std::move(reasons)});
      }};
};

// A reason count: small, around the limits, any int32, or a field of any kind.
Message::Field readCount(FuzzInput& input) {
  switch (input.byte() % 4) {
    case 0:
      return static_cast<int>(input.byte() % 26);
    case 1:
      return static_cast<int>(static_cast<std::int16_t>(input.uint16()));
    case 2:
      return static_cast<int>(input.int32());
    default:
      return zelk::fuzz::readField(input);
  }
}

int readComponent(FuzzInput& input) {
  switch (input.byte() % 4) {
    case 0:
      return AccessorComponentStateClient::kComponentWithLongReasonLists;
    case 1:
      return input.int32();
    default:
      return input.byte();
  }
}

// Fields 1 to 3 and up to `maxReasons` reason fields after `first`.
std::shared_ptr<Message> readStateMessage(FuzzInput& input,
                                          int id,
                                          Message::Field first,
                                          int maxReasons) {
  std::vector<Message::Field> fields{std::move(first), zelk::fuzz::readField(input),
                                     zelk::fuzz::readField(input), readCount(input)};
  const int reasonFields = input.uint16() % (maxReasons + 1);
  for (int i = 0; i < reasonFields; ++i) {
    fields.push_back(zelk::fuzz::readField(input));
  }
  return std::make_shared<Message>(id, std::move(fields));
}

// The list the subscriber must receive for a message announcing `count`
// reasons of which the first `readable` have fields: never more than 255,
// none for a negative count, zeros where no field is read.
std::vector<int> expectedReasons(Message& message, int readable) {
  const int count = std::clamp(message.GetInt(simulator::kReasonCountField), 0,
                               AccessorComponentStateClient::kMaxReasons);
  std::vector<int> reasons(static_cast<std::size_t>(count), 0);
  for (int i = 0; i < std::min(count, readable); ++i) {
    reasons[static_cast<std::size_t>(i)] = message.GetInt(simulator::reasonField(i));
  }
  return reasons;
}

void requireUpdate(const Update& update, int component, Message& message, int readable) {
  require(update.component == component, "the update carries its component");
  require(update.firstState == message.GetInt(simulator::kFirstStateField),
          "the first state value is field 1");
  require(update.secondState == message.GetInt(simulator::kSecondStateField),
          "the second state value is field 2");
  require(update.reasons == expectedReasons(message, readable), "the reasons are fields 4 on");
}

void notify(Fixture& fixture, FuzzInput& input) {
  const auto message =
      readStateMessage(input, simulator::kComponentStateMessageId, readComponent(input), 30);
  const std::size_t updatesBefore = fixture.mUpdates.size();
  const std::size_t sentBefore = fixture.mSession->mSent.size();
  zelk::testing::runOn(*fixture.mActive, [&] {
    fixture.mClient.onAccessorEvent_ac_cm_notify_component_state_2(message);
  });
  const int component = message->GetInt(simulator::kComponentField);
  if (component == AccessorComponentStateClient::kComponentWithLongReasonLists &&
      message->GetInt(simulator::kReasonCountField) >
          AccessorComponentStateClient::kMaxNotificationReasons) {
    require(fixture.mUpdates.size() == updatesBefore, "a long 601 list is not delivered directly");
    require(fixture.mSession->mSent.size() == sentBefore + 1, "a long 601 list sends a request");
    require(fixture.mSession->mSent.back().request->GetId() == simulator::kPrinterStateRequestId,
            "the request is ac_cm_get_printer_state_2");
    return;
  }
  require(fixture.mSession->mSent.size() == sentBefore, "only long 601 lists send requests");
  require(fixture.mUpdates.size() == updatesBefore + 1, "a notification is delivered once");
  requireUpdate(fixture.mUpdates.back(), component, *message,
                AccessorComponentStateClient::kMaxNotificationReasons);
}

// Answers or fails the oldest open request, on this thread as the library
// would on one of its own, and waits for the reply's task.
void answer(Fixture& fixture, FuzzInput& input, bool fails) {
  if (fixture.mSession->mSent.empty()) {
    return;
  }
  const SentRequest sent = fixture.mSession->mSent.front();
  fixture.mSession->mSent.pop_front();
  const std::size_t updatesBefore = fixture.mUpdates.size();
  if (fails) {
    sent.result->messageFailed();
    zelk::testing::runOn(*fixture.mActive, [] {});
    require(fixture.mUpdates.size() == updatesBefore, "a failed request delivers nothing");
    return;
  }
  const auto reply =
      readStateMessage(input, simulator::kPrinterStateRequestId, zelk::fuzz::readField(input), 300);
  sent.result->messageReceived(reply);
  zelk::testing::runOn(*fixture.mActive, [] {});
  require(fixture.mUpdates.size() == updatesBefore + 1, "a reply is delivered once");
  requireUpdate(fixture.mUpdates.back(),
                AccessorComponentStateClient::kComponentWithLongReasonLists, *reply,
                AccessorComponentStateClient::kMaxReasons);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  fixture.mCapture.clear();
  fixture.mUpdates.clear();
  fixture.mSession->mSent.clear();
  FuzzInput input(data, size);
  for (int step = 0; step < kMaxSteps && !input.empty(); ++step) {
    switch (input.byte() % 3) {
      case 0:
        notify(fixture, input);
        break;
      case 1:
        answer(fixture, input, false);
        break;
      default:
        answer(fixture, input, true);
        break;
    }
  }
  return 0;
}
