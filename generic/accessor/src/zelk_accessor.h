// The component's reusable accessor layer: a session with the accessor
// message service, event subscriptions by message id, the session's
// callbacks and the component-state updates, all moved onto the component's
// active object. Each task is posted as a copy, through the post that every
// implementation of the active-object interface offers.
#ifndef QOR_BRULO_ZELK_ACCESSOR_H_
#define QOR_BRULO_ZELK_ACCESSOR_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accessor.h"
#include "active_object.h"
#include "trace.h"

namespace qor::brulo::zelk {

namespace tesk = qor::iface::tesk;
namespace tolvik = qor::iface::tolvik;

using AccessorEventHandler = std::function<void(std::shared_ptr<tolvik::IMessage>)>;
using AccessorRequestHandler = std::function<void(std::shared_ptr<tolvik::IRequest>)>;

// Receives the component id, the two state values and the reason codes of
// one component-state update.
using ComponentStateCallback = std::function<void(int, int, int, std::vector<int>)>;

// Reports, from setEventHandler, that a filled handler slot is replaced;
// defined beside the layer's other reports, whose source file it names.
void reportHandlerReplaced();

// Fills a handler slot with `handler`; a slot already filled is reported
// and then replaced.
template <typename F>
void setEventHandler(std::function<F>& slot, std::function<F> handler) {
  if (slot) {
    reportHandlerReplaced();
  }
  slot = std::move(handler);
}

// The object through which the library calls back into the session: a
// notification and requests of two kinds. Each call is posted to the active
// object and handed there to the handler installed for it; a request
// without a handler gets the library's default handling.
//
// The callbacks run on library threads and only post; the slots are read and
// written on the active object alone. Created as a shared object by
// AccessorClient::vorel_connect and held by it and by the library; each
// queued task holds the session client too, so it outlives its tasks.
struct AccessorSessionClient : public tolvik::ISessionClient,
                               public std::enable_shared_from_this<AccessorSessionClient> {
  struct InnerData {
    static constexpr const char kTypeName[] = "qor::brulo::zelk::AccessorSessionClient::InnerData";
    AccessorRequestHandler mRequest2Handler;
    std::function<void()> mNotificationHandler;
    AccessorRequestHandler mRequest1Handler;
  };

  explicit AccessorSessionClient(std::shared_ptr<tesk::IActiveObject> activeObject);
  ~AccessorSessionClient() override;

  // Each posts one task and returns at once.
  void sessionNotification() override;
  void request1Received(std::shared_ptr<tolvik::IRequest> request) override;
  void request2Received(std::shared_ptr<tolvik::IRequest> request) override;

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  tesk::Inner<InnerData> mInner;

 private:
  void postRequest(std::shared_ptr<tolvik::IRequest> request,
                   AccessorRequestHandler InnerData::*slot);
};

// Turns component-state notifications into calls of one callback with the
// component id, the two state values and the list of reasons. When
// component 601 announces more than 20 reasons, it requests the printer
// state instead and delivers the reply's values, with up to 255 reasons.
//
// Runs on the active object: its handler is called from the subscription's
// event tasks. Held by the accessor client and by that subscription's
// handler; it holds the session, so session, event client and this object
// keep one another alive until the library releases the event client. Its
// fields are set when it is made and never change.
struct AccessorComponentStateClient {
  static constexpr int kComponentWithLongReasonLists = 601;
  static constexpr int kMaxNotificationReasons = 20;
  static constexpr int kMaxReasons = 255;
  static constexpr int kGetPrinterState2 = 54;

  // Delivers the notification's values, or requests the complete state.
  void onAccessorEvent_ac_cm_notify_component_state_2(std::shared_ptr<tolvik::IMessage> message);

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  const std::shared_ptr<tolvik::ISession> mSession;
  const ComponentStateCallback mCallback;
};

// The component's link to the accessor message service. It opens one
// session under a name, subscribes handlers to message ids and closes the
// session again. Events arrive on the library's threads and are posted to
// the active object, so every handler runs there.
//
// All operations run on the active object, to which its data are confined
// (mInner), not locked; the owner creates the client as a shared object and
// owns it. The client owns the session, the session
// client and the component-state client; the library holds the event
// clients until the session is closed.
class AccessorClient : public std::enable_shared_from_this<AccessorClient> {
 public:
  explicit AccessorClient(std::shared_ptr<tesk::IActiveObject> activeObject);
  virtual ~AccessorClient();

  AccessorClient(const AccessorClient&) = delete;
  AccessorClient& operator=(const AccessorClient&) = delete;

  // Opens a session named `name` with a new session client; true when it
  // is open. When the service or the session cannot be had, this is
  // reported and the client stays without a session. An earlier session is
  // replaced, not closed.
  bool vorel_connect(std::string name);

  // Hands the session one more event client for `id`; each event with that
  // id then reaches `handler` in a task of the active object, in order.
  void subscribe(int id, AccessorEventHandler handler);

  // Delivers every component-state update to `callback`, through a new
  // component-state client that replaces the previous one; a second call
  // reports and adds a second subscription.
  void subscribe_component_state_updates(ComponentStateCallback callback);

  // Install the handlers of the session client's callbacks; a second
  // installation reports and replaces the first.
  void setSessionNotificationHandler(std::function<void()> handler);
  void setRequest1Handler(AccessorRequestHandler handler);
  void setRequest2Handler(AccessorRequestHandler handler);

  // Releases the component-state client, closes the session and releases
  // the session client.
  void vorel_disconnect();

 private:
  struct InnerData {
    static constexpr const char kTypeName[] = "qor::brulo::zelk::AccessorClient::InnerData";
    std::shared_ptr<tolvik::ISession> mSession;
    std::shared_ptr<AccessorComponentStateClient> mComponentStateClient;
    std::shared_ptr<AccessorSessionClient> mSessionClient;
  };

  // The session client's slot that `slot` picks, or nullptr (reported from
  // `function`) outside connect..disconnect.
  template <typename Handler>
  Handler* sessionClientSlot(Handler AccessorSessionClient::InnerData::*slot, const char* function);

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  tesk::Inner<InnerData> mInner;
};

}  // namespace qor::brulo::zelk

#endif  // QOR_BRULO_ZELK_ACCESSOR_H_
