// What the reference accessor messaging library offers its host beyond the
// interface: a minimal engine that the host plays. The host publishes
// events, notifies sessions, makes requests of them and sets the answers to
// the module's requests; the engine's one delivery thread carries each of
// them to the sessions' clients.
#ifndef QOR_REFERENCE_PLATFORM_REFERENCE_ENGINE_H_
#define QOR_REFERENCE_PLATFORM_REFERENCE_ENGINE_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "accessor.h"

namespace qor::reference::tolvik {

// A message with fields by index: an integer, a boolean or bytes each, and
// empty where nothing was set. Filled by its maker before it is handed on,
// read-only afterwards.
class QOR_TOLVIK_API Message final : public qor::iface::tolvik::IMessage {
 public:
  explicit Message(int id);

  void setInt(int field, int value);
  void setBool(int field, bool value);
  void setBytes(int field, std::vector<std::uint8_t> bytes);

  // One past the last field set.
  int fieldCount() const;

  int GetId() override;
  int GetInt(int field) override;
  bool GetBool(int field) override;
  std::vector<int> GetByteArray(int field, int& length) override;

 private:
  using Field = std::variant<std::monostate, int, bool, std::vector<std::uint8_t>>;
  Field& slot(int field);
  const Field* fieldAt(int field) const;

  const int mId;
  std::vector<Field> mFields;
};

// Hears what the engine does, one line at a time, on the thread that made
// it happen (for a request: the sender's, at the moment of sending).
using EngineObserver = std::function<void(const std::string& line)>;
QOR_TOLVIK_API void setEngineObserver(EngineObserver observer);

// Queues `event` for every event client subscribed to its id on an open
// session.
QOR_TOLVIK_API void publish(std::shared_ptr<qor::iface::tolvik::IMessage> event);

// Queues a sessionNotification for every open session.
QOR_TOLVIK_API void notifySessions();

// Queues a request of kind 1 or 2 (request1Received, request2Received),
// carrying `message`, for every open session.
QOR_TOLVIK_API void requestOfSessions(int kind,
                                      std::shared_ptr<qor::iface::tolvik::IMessage> message);

// Requests with id `id` sent from now on are answered with `reply`; an empty
// `reply` makes them fail. Requests with an id never set fail.
QOR_TOLVIK_API void answerRequests(int id, std::shared_ptr<qor::iface::tolvik::IMessage> reply);

// The next IAccessor::Connect yields no accessor; the next OpenSession no
// session.
QOR_TOLVIK_API void failNextConnect();
QOR_TOLVIK_API void failNextOpenSession();

// Waits until everything queued so far has been delivered, at most
// `deadline`; false when that did not happen in time.
QOR_TOLVIK_API bool flush(std::chrono::milliseconds deadline);

// How many deliveries have been queued so far.
QOR_TOLVIK_API std::uint64_t queuedDeliveryCount();

// The sessions open now, and their event subscriptions.
QOR_TOLVIK_API int openSessionCount();
QOR_TOLVIK_API int subscriptionCount();

}  // namespace qor::reference::tolvik

#endif  // QOR_REFERENCE_PLATFORM_REFERENCE_ENGINE_H_
