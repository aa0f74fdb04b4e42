/// \file
/// What the accessor messaging library offers hosts and tests beyond the
/// interface: a concrete message type, and the process's simulated engine,
/// which delivers messages to the open sessions on threads of its own.
#ifndef QOR_PLATFORM_TOLVIK_ENGINE_H_
#define QOR_PLATFORM_TOLVIK_ENGINE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "accessor.h"

/// What the accessor messaging library offers hosts beyond its interface: the simulated engine.
namespace qor::platform::tolvik {

using qor::iface::tolvik::IMessage;

/// A message with typed fields, by index. Reading a field that is absent or
/// of another kind gives 0, false or an empty byte array. A message is built
/// on one thread and only read once it has been published or sent; reading is
/// safe on any thread, and it needs no lock. Shared by reference among
/// whoever built it, the engine's deliveries and the clients.
class QOR_TOLVIK_API Message final : public IMessage {
 public:
  /// A byte array field. `reportedLength`, when set, is the length that
  /// GetByteArray reports instead of the true one (malformed messages).
  struct Bytes {
    std::vector<std::uint8_t> data;     ///< The bytes, in order.
    std::optional<int> reportedLength;  ///< The length to report, if not the true one.
  };
  /// A field: empty, an integer, a boolean or a byte array.
  using Field = std::variant<std::monostate, int, bool, Bytes>;

  /// A message with id `id` and `fields`, field 0 first.
  explicit Message(int id, std::vector<Field> fields = {});

  int GetId() override;
  int GetInt(int field) override;
  bool GetBool(int field) override;
  std::vector<int> GetByteArray(int field, int& length) override;

  /// Sets field `index`, adding empty fields before it as needed.
  void setField(int index, Field value);
  /// The fields, field 0 first.
  const std::vector<Field>& fields() const;

 private:
  int mId;
  std::vector<Field> mFields;
};

/// The process's simulated printer engine. Safe on any thread: its own lock
/// guards the sessions and the queue, and clients are called without it. The
/// one instance (instance()) is never destroyed.
///
/// Everything it hands to clients (events, session notifications, requests of
/// the first and second kind, replies and failures of sent requests) goes
/// through one queue, and one delivery thread calls the clients in queue
/// order, so the calls to one session arrive in the order they were made.
/// The delivery thread runs while an accessor or an open session exists; it
/// is started with the first of them and has ended when the last of them is
/// gone (on Windows it ends right after, on its own). Clients should return
/// quickly: while one is called, the others wait.
///
/// A session ends with Close, with closeAllSessions, or when its last handle
/// is released. Its queued deliveries are dropped then, and the clients it
/// held are released before Close returns; a delivery in progress on another
/// thread is waited for, so nothing reaches the session's clients once Close
/// has returned. Requests sent on a closed session are dropped: their result
/// objects are released without being called.
class QOR_TOLVIK_API Engine {
 public:
  /// Answers a request: the reply, or nullptr to make the request fail.
  /// Called on the delivery thread.
  using RequestHandler = std::function<std::shared_ptr<IMessage>(IMessage& request)>;

  /// What IAccessor::Connect returns instead of the engine's own accessor
  /// (tests that check how a client uses the interfaces install one).
  using AccessorFactory = std::function<std::shared_ptr<qor::iface::tolvik::IAccessor>()>;

  /// The process's engine.
  static Engine& instance();

  /// Hands `message` to every event client subscribed to its id in an open
  /// session, on the engine's threads; the events of one session arrive in
  /// the order published.
  virtual void publish(std::shared_ptr<IMessage> message) = 0;

  ///@{
  /// Calls sessionNotification, or hands a request of the first or second
  /// kind to, every open session.
  virtual void notifySessions() = 0;
  virtual void sendRequest1(std::shared_ptr<IMessage> message) = 0;
  virtual void sendRequest2(std::shared_ptr<IMessage> message) = 0;
  ///@}

  /// How requests with message id `id` are answered; without a handler they
  /// fail. Handlers run on the delivery thread, not the caller's; a request
  /// sent before the change keeps the handler it was sent with, which may
  /// still run after this returns.
  virtual void setRequestHandler(int id, RequestHandler handler) = 0;

  /// Waits up to `timeout` until everything published or sent so far has
  /// been handed to the clients and their calls have returned; true when it
  /// has. False at once on the delivery thread, which cannot wait for itself.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;

  /// Closes every open session from the engine's side.
  virtual void closeAllSessions() = 0;

  /// The number of sessions open now.
  virtual std::size_t openSessionCount() = 0;

  /// How many requests were given the library's default handling.
  virtual std::size_t defaultHandledRequestCount() = 0;

  /// Installs `factory` for IAccessor::Connect and returns the one it
  /// replaces; an empty factory restores the engine's own accessor.
  virtual AccessorFactory setAccessorFactory(AccessorFactory factory) = 0;

  /// The number of delivery threads that have not yet ended: 1 while an
  /// accessor or a session is open, 0 once the last is gone.
  virtual std::size_t deliveryThreadCount() = 0;

 protected:
  virtual ~Engine() = default;
};

}  // namespace qor::platform::tolvik

#endif  // QOR_PLATFORM_TOLVIK_ENGINE_H_
