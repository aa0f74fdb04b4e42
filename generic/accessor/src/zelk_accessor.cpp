/*
 * Moves calls that arrive on the library's threads onto the component's active object, where the
 * handlers run. Each callback that delivers something builds a task owning what it needs, posts it
 * and returns. Connecting comes first, because it creates the session and the session client on
 * which subscriptions and handler slots depend; disconnecting drops both. Component-state updates
 * travel as ordinary events and may add a request and its reply before the callback sees them.
 */
#include "zelk_accessor.h"

#include <algorithm>
#include <utility>

#include "accessor_report_functions.h"

namespace qor::brulo::zelk {
namespace {

constexpr int kComponentState2 = 20531;
// Fields 0 to 3 of a component-state message hold the component id, the two state values and the
// reason count, so reason 0 sits in field 4.
constexpr int kFirstReasonField = 4;
constexpr char kNoSession[] = "No open session";
// The list of `count` reasons of a message: reason i is read from field
// 4 + i for the first `readable` of them, the rest stay 0. The list never
// grows beyond the most reasons any message carries, and a negative count
// gives an empty list; both are reported from `function`.
std::vector<int> readReasons(tolvik::IMessage& message,
                             int count,
                             int readable,
                             const char* function) {
  if (count < 0) {
    QOR_FATAL(function, "Negative number of reasons %d", count);
    return {};
  }
  constexpr int kMaxReasons = AccessorComponentStateClient::kMaxReasons;
  if (count > kMaxReasons) {
    QOR_FATAL(function, "Too many reasons  %d > %d", count, kMaxReasons);
  }
  // The list's size follows the count, the reads follow `readable`. A count of 22 with 20 readable
  // gives 22 entries: fields 4 to 23 fill the first 20 and the last two stay 0. A count of 300
  // with 255 readable is cut to 255 entries, read from fields 4 to 258.
  std::vector<int> reasons(static_cast<std::size_t>(std::min(count, kMaxReasons)), 0);
  const int read = std::min(static_cast<int>(reasons.size()), readable);
  for (int i = 0; i < read; ++i) {
    reasons[static_cast<std::size_t>(i)] = message.GetInt(kFirstReasonField + i);
  }
  return reasons;
}

}  // namespace

void reportHandlerReplaced() {
  QOR_FATAL(report_function::kSetEventHandler, "Already subscribed");
}

// The pointer is copied into both members; moving it into the first would leave mInner to be built
// from a null one.
AccessorSessionClient::AccessorSessionClient(std::shared_ptr<tesk::IActiveObject> activeObject)
    : mActiveObject(activeObject), mInner(activeObject) {}

AccessorSessionClient::~AccessorSessionClient() = default;

// The slot is looked up when the task runs, not when the notification arrives, so a handler
// installed in between is still called. With an empty slot the notification is dropped.
void AccessorSessionClient::sessionNotification() {
  const std::function<void()> task = [self = shared_from_this()] {
    const auto& handler = self->mInner.get()->mNotificationHandler;
    if (handler) {
      handler();
    }
  };
  mActiveObject->post(task);
}

void AccessorSessionClient::request1Received(std::shared_ptr<tolvik::IRequest> request) {
  postRequest(std::move(request), &InnerData::mRequest1Handler);
}

void AccessorSessionClient::request2Received(std::shared_ptr<tolvik::IRequest> request) {
  postRequest(std::move(request), &InnerData::mRequest2Handler);
}

// Shared path of both request kinds; `slot` is a member pointer, so the task can pick the handler
// from the inner data once it runs on the active object. Capturing `self` keeps that data alive
// until then, and shared_from_this needs the object to be owned by a shared_ptr already.
void AccessorSessionClient::postRequest(std::shared_ptr<tolvik::IRequest> request,
                                        AccessorRequestHandler InnerData::*slot) {
  const std::function<void()> task = [self = shared_from_this(), request = std::move(request),
                                      slot] {
    const auto& handler = self->mInner.get()->*slot;
    if (handler) {
      handler(request);
    } else {
      request->HandleDefault();
    }
  };
  mActiveObject->post(task);
}

// Delivers the notification's values, or, for a long reason list of
// component 601, requests the printer state; the reply is delivered in a task
// of its own, and a failed request is only traced.
void AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_component_state_2(
    std::shared_ptr<tolvik::IMessage> message) {
  const int component = message->GetInt(0);
  const int firstState = message->GetInt(1);
  const int secondState = message->GetInt(2);
  const int count = message->GetInt(3);
  // Component 601 with 20 reasons is delivered from the notification; with 21 it takes the request
  // below. Any other component stays on this path whatever its count, with zeros for the reasons
  // past the twentieth. A negative count also ends here, and the callback still gets the states
  // with an empty list.
  if (component != kComponentWithLongReasonLists || count <= kMaxNotificationReasons) {
    auto reasons = readReasons(*message, count, kMaxNotificationReasons,
                               report_function::kComponentStateNotification);
    mCallback(component, firstState, secondState, reasons);
    return;
  }

  QOR_TRACE(2, report_function::kComponentStateNotification,
            "Received ac_cm_notify_component_state_2 with > %d reasons (%d), request remaining "
            "reasons with GetPrinterState2",
            kMaxNotificationReasons, count);

  // The reply task carries copies of the reply handler and the reply, never
  // the result object, which the library releases once it has been called.
  // The library calls it on its delivery thread, not the active object's:
  // it only posts, and its fields never change.
  struct AccessorMessageResult : public tolvik::IMessageResult,
                                 public std::enable_shared_from_this<AccessorMessageResult> {
    AccessorMessageResult(std::shared_ptr<tesk::IActiveObject> activeObject,
                          AccessorEventHandler onReply)
        : mActiveObject(std::move(activeObject)), mOnReply(std::move(onReply)) {}

    void messageReceived(std::shared_ptr<tolvik::IMessage> reply) override {
      const std::function<void()> task = [onReply = mOnReply, reply = std::move(reply)] {
        onReply(reply);
      };
      mActiveObject->post(task);
    }

    // The callback is not called for this update at all, not even with the 20 reasons that the
    // notification could have supplied.
    void messageFailed() override {
      QOR_TRACE(2, report_function::kComponentStateRequestFailed,
                "ac_cm_get_printer_state_2 failed");
    }

    const std::shared_ptr<tesk::IActiveObject> mActiveObject;
    const AccessorEventHandler mOnReply;
  };

  auto requester = mSession->GetRequester(0);
  auto request = requester->CreateMessage(kGetPrinterState2);
  // The reply handler copies the callback instead of capturing this object, so a reply can still
  // be delivered after this object is gone. The component id is not read from the reply: only 601
  // gets this far, so the constant is passed on.
  auto result = std::make_shared<AccessorMessageResult>(
      mActiveObject, [callback = mCallback](std::shared_ptr<tolvik::IMessage> reply) {
        const int replyFirstState = reply->GetInt(1);
        const int replySecondState = reply->GetInt(2);
        const int replyCount = reply->GetInt(3);
        auto reasons =
            readReasons(*reply, replyCount, kMaxReasons, report_function::kComponentStateReply);
        callback(kComponentWithLongReasonLists, replyFirstState, replySecondState, reasons);
      });
  requester->Send(std::move(request), std::move(result));
}

AccessorClient::AccessorClient(std::shared_ptr<tesk::IActiveObject> activeObject)
    : mActiveObject(activeObject), mInner(activeObject) {}

AccessorClient::~AccessorClient() = default;

bool AccessorClient::vorel_connect(std::string name) {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientConnect);
  InnerData* data = mInner.get();
  // Made before the session because OpenSession takes it. Its slots are still empty: until
  // handlers are installed, notifications are dropped and requests get the default handling.
  data->mSessionClient = std::make_shared<AccessorSessionClient>(mActiveObject);
  auto accessor = tolvik::IAccessor::Connect();
  if (!accessor) {
    QOR_FATAL(report_function::kClientConnect, "No accessor service for session %s", name.c_str());
  } else {
    data->mSession = accessor->OpenSession(data->mSessionClient, name);
    if (!data->mSession) {
      QOR_FATAL(report_function::kClientConnect, "No session %s opened", name.c_str());
    }
  }
  // Without a session the new session client goes too, so the handler setters report the missing
  // session instead of filling its slots.
  if (!data->mSession) {
    data->mSessionClient.reset();
  }
  return data->mSession != nullptr;
}

void AccessorClient::subscribe(int id, AccessorEventHandler handler) {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientSubscribe);
  const auto& session = mInner.get()->mSession;
  if (!session) {
    QOR_FATAL(report_function::kClientSubscribe, "%s", kNoSession);
    return;
  }

  // Each task carries its own copy of the handler, so that it never needs
  // the event client, which the library may release while tasks are queued.
  // The library holds the event client and calls it on its delivery thread,
  // not the active object's: it only posts, and its fields never change.
  struct AccessorEvent : public tolvik::IEventClient {
    AccessorEvent(std::shared_ptr<tesk::IActiveObject> activeObject, AccessorEventHandler handler)
        : mActiveObject(std::move(activeObject)), mHandler(std::move(handler)) {}

    void eventReceived(std::shared_ptr<tolvik::IMessage> message) override {
      const std::function<void()> task = [handler = mHandler, message = std::move(message)] {
        handler(message);
      };
      mActiveObject->post(task);
    }

    const std::shared_ptr<tesk::IActiveObject> mActiveObject;
    const AccessorEventHandler mHandler;
  };

  session->SubscribeEvent(id, std::make_shared<AccessorEvent>(mActiveObject, std::move(handler)));
}

void AccessorClient::subscribe_component_state_updates(ComponentStateCallback callback) {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientSubscribeComponentState);
  InnerData* data = mInner.get();
  if (!data->mSession) {
    QOR_FATAL(report_function::kClientSubscribeComponentState, "%s", kNoSession);
    return;
  }
  if (data->mComponentStateClient) {
    QOR_FATAL(report_function::kClientSubscribeComponentState, "Already subscribed!");
  }
  // The struct is an aggregate and make_shared does not initialise with braces, so a temporary is
  // built first and copied; its const fields cannot be moved from.
  auto client = std::make_shared<AccessorComponentStateClient>(
      AccessorComponentStateClient{mActiveObject, data->mSession, std::move(callback)});
  data->mComponentStateClient = client;
  // The handler owns the client, so replacing or resetting mComponentStateClient neither ends this
  // subscription nor invalidates its queued tasks.
  subscribe(kComponentState2, [client](std::shared_ptr<tolvik::IMessage> message) {
    client->onAccessorEvent_ac_cm_notify_component_state_2(std::move(message));
  });
}

// `Handler` is deduced from the member pointer, so one lookup serves both slot types. The result
// points into the session client's inner data and is valid only while that client lives; the
// setters use it at once and do not keep it.
template <typename Handler>
Handler* AccessorClient::sessionClientSlot(Handler AccessorSessionClient::InnerData::*slot,
                                           const char* function) {
  const auto& sessionClient = mInner.get()->mSessionClient;
  if (!sessionClient) {
    QOR_FATAL(function, "%s", kNoSession);
    return nullptr;
  }
  return &(sessionClient->mInner.get()->*slot);
}

void AccessorClient::setSessionNotificationHandler(std::function<void()> handler) {
  auto* slot = sessionClientSlot(&AccessorSessionClient::InnerData::mNotificationHandler,
                                 report_function::kClientSetSessionNotificationHandler);
  if (slot != nullptr) {
    setEventHandler(*slot, std::move(handler));
  }
}

void AccessorClient::setRequest1Handler(AccessorRequestHandler handler) {
  auto* slot = sessionClientSlot(&AccessorSessionClient::InnerData::mRequest1Handler,
                                 report_function::kClientSetRequest1Handler);
  if (slot != nullptr) {
    setEventHandler(*slot, std::move(handler));
  }
}

void AccessorClient::setRequest2Handler(AccessorRequestHandler handler) {
  auto* slot = sessionClientSlot(&AccessorSessionClient::InnerData::mRequest2Handler,
                                 report_function::kClientSetRequest2Handler);
  if (slot != nullptr) {
    setEventHandler(*slot, std::move(handler));
  }
}

// The session is closed explicitly because dropping mSession may not end it: the component-state
// client, held by its subscription's handler, shares ownership. Without a session this is
// reported, yet the members are still cleared. Tasks already posted are not withdrawn, and they
// carry their own handler copies or owners.
void AccessorClient::vorel_disconnect() {
  QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, report_function::kClientDisconnect);
  InnerData* data = mInner.get();
  data->mComponentStateClient.reset();
  if (data->mSession) {
    data->mSession->Close();
  } else {
    QOR_FATAL(report_function::kClientDisconnect, "%s", kNoSession);
  }
  data->mSession.reset();
  data->mSessionClient.reset();
}

}  // namespace qor::brulo::zelk
