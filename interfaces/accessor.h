/// \file
/// The accessor messaging library (tolvik): sessions with the printer engine's
/// message service, its events, requests and replies.
///
/// The library calls the client objects that it is given (session clients,
/// event clients, message results) on threads of its own, never on the
/// caller's. It holds each of them by shared reference until the session is
/// closed or the outcome of a request has been delivered.
#ifndef QOR_INTERFACES_ACCESSOR_H_
#define QOR_INTERFACES_ACCESSOR_H_

#include <memory>
#include <string>
#include <vector>

#include "export.h"
#include "reference.h"

#if defined(QOR_BUILDING_TOLVIK)
#define QOR_TOLVIK_API QOR_DLL_EXPORT
#else
#define QOR_TOLVIK_API QOR_DLL_IMPORT
#endif

/// The accessor messaging library's interface.
namespace qor::iface::tolvik {

/// A message of the engine: an id and fields by index. A field that is absent,
/// or of another kind than asked for, reads as 0, false or an empty byte array.
class IMessage {
 public:
  virtual ~IMessage() = default;

  /// The message id, for example 20533.
  virtual int GetId() = 0;
  /// The integer in field `field`.
  virtual int GetInt(int field) = 0;
  /// The boolean in field `field`.
  virtual bool GetBool(int field) = 0;

  /// The field's bytes packed into the storage of the vector, in memory
  /// order; their number is written to `length`.
  virtual std::vector<int> GetByteArray(int field, int& length) = 0;
};

/// A request that the engine makes of a session.
class IRequest {
 public:
  virtual ~IRequest() = default;

  /// The library's own handling, for a request that no handler takes.
  virtual void HandleDefault() = 0;

  /// The request's message.
  virtual std::shared_ptr<IMessage> GetMessage() = 0;
};

/// Implemented by the session's owner; called on library threads.
class ISessionClient : public qor::iface::IReference {
 public:
  /// The engine notifies the session.
  virtual void sessionNotification() = 0;
  /// The engine makes a request of the first kind of the session.
  virtual void request1Received(std::shared_ptr<IRequest> request) = 0;
  /// The engine makes a request of the second kind of the session.
  virtual void request2Received(std::shared_ptr<IRequest> request) = 0;
};

/// Receives the events of one subscription; called on library threads.
class IEventClient : public qor::iface::IReference {
 public:
  /// One event of the subscribed message id.
  virtual void eventReceived(std::shared_ptr<IMessage> message) = 0;
};

/// Receives the outcome of one request sent; called once, on a library thread.
class IMessageResult : public qor::iface::IReference {
 public:
  /// The engine's reply to the request.
  virtual void messageReceived(std::shared_ptr<IMessage> reply) = 0;
  /// The request failed: no reply comes.
  virtual void messageFailed() = 0;
};

/// Sends requests to the engine.
class IRequester {
 public:
  virtual ~IRequester() = default;

  /// A new, empty request with message id `id`.
  virtual std::shared_ptr<IMessage> CreateMessage(int id) = 0;

  /// Sends `request`; the reply or the failure reaches `result` later.
  virtual void Send(std::shared_ptr<IMessage> request, std::shared_ptr<IMessageResult> result) = 0;
};

/// An open session with the engine.
class ISession {
 public:
  virtual ~ISession() = default;

  /// The requester that sends on channel `channel`.
  virtual std::shared_ptr<IRequester> GetRequester(int channel) = 0;

  /// Every later message with message id `id` reaches `client`.
  virtual void SubscribeEvent(int id, std::shared_ptr<IEventClient> client) = 0;

  /// Ends the session: nothing reaches its clients afterwards, and the library
  /// releases them.
  virtual void Close() = 0;
};

/// The entry to the message service.
class QOR_TOLVIK_API IAccessor {
 public:
  virtual ~IAccessor() = default;

  /// The process's message service; empty when there is none.
  static std::shared_ptr<IAccessor> Connect();

  /// Opens a session named `name` whose callbacks reach `client`.
  virtual std::shared_ptr<ISession> OpenSession(std::shared_ptr<ISessionClient> client,
                                                const std::string& name) = 0;
};

}  // namespace qor::iface::tolvik

#endif  // QOR_INTERFACES_ACCESSOR_H_
