// What the accessor messaging library offers hosts and tests beyond the
// interface: a concrete message type, and the process's simulated engine,
// which delivers messages to the open sessions on threads of its own.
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

namespace qor::platform::tolvik {

using qor::iface::tolvik::IMessage;

// A message with typed fields, by index. Reading a field that is absent or
// of another kind gives 0, false or an empty byte array.
class QOR_TOLVIK_API Message final : public IMessage {
 public:
  // A byte array field. `reportedLength`, when set, is the length that
  // GetByteArray reports instead of the true one (malformed messages).
  struct Bytes {
    std::vector<std::uint8_t> data;
    std::optional<int> reportedLength;
  };
  using Field = std::variant<std::monostate, int, bool, Bytes>;

  explicit Message(int id, std::vector<Field> fields = {});

  int GetId() override;
  int GetInt(int field) override;
  bool GetBool(int field) override;
  std::vector<int> GetByteArray(int field, int& length) override;

  // Sets field `index`, adding empty fields before it as needed.
  void setField(int index, Field value);
  const std::vector<Field>& fields() const;

 private:
  int mId;
  std::vector<Field> mFields;
};

// The process's simulated printer engine. Safe on any thread.
class QOR_TOLVIK_API Engine {
 public:
  // Answers a request: the reply, or nullptr to make the request fail.
  using RequestHandler = std::function<std::shared_ptr<IMessage>(IMessage& request)>;

  static Engine& instance();

  // Hands `message` to every event client subscribed to its id in an open
  // session, on the engine's threads; the events of one session arrive in
  // the order published.
  virtual void publish(std::shared_ptr<IMessage> message) = 0;

  // Calls sessionNotification, or hands a request of the first or second
  // kind to, every open session.
  virtual void notifySessions() = 0;
  virtual void sendRequest1(std::shared_ptr<IMessage> message) = 0;
  virtual void sendRequest2(std::shared_ptr<IMessage> message) = 0;

  // How requests with message id `id` are answered; without a handler they
  // fail.
  virtual void setRequestHandler(int id, RequestHandler handler) = 0;

  // Waits up to `timeout` until everything published or sent so far has
  // been handed to the clients; true when it has.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;

  // Closes every open session from the engine's side.
  virtual void closeAllSessions() = 0;

  virtual std::size_t openSessionCount() = 0;

  // How many requests were given the library's default handling.
  virtual std::size_t defaultHandledRequestCount() = 0;

 protected:
  virtual ~Engine() = default;
};

}  // namespace qor::platform::tolvik

#endif  // QOR_PLATFORM_TOLVIK_ENGINE_H_
