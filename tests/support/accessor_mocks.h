// GoogleMock doubles of the accessor messaging interfaces, and a fixture
// that makes IAccessor::Connect return a mock accessor.
#ifndef ZELK_TESTS_SUPPORT_ACCESSOR_MOCKS_H_
#define ZELK_TESTS_SUPPORT_ACCESSOR_MOCKS_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accessor.h"
#include "engine.h"
#include "threads.h"
#include "trace_capture.h"
#include "zelk_accessor.h"

namespace zelk::testing {

using qor::iface::tolvik::IAccessor;
using qor::iface::tolvik::IEventClient;
using qor::iface::tolvik::IMessage;
using qor::iface::tolvik::IMessageResult;
using qor::iface::tolvik::IRequest;
using qor::iface::tolvik::IRequester;
using qor::iface::tolvik::ISession;
using qor::iface::tolvik::ISessionClient;

// GoogleMock doubles of the messaging interfaces, held by the test by shared
// reference. GoogleMock locks their expectations; the code under test calls
// them on its active object.
class MockAccessor : public IAccessor {
 public:
  MOCK_METHOD(std::shared_ptr<ISession>,
              OpenSession,
              (std::shared_ptr<ISessionClient>, const std::string&),
              (override));
};

// Held and called as MockAccessor is.
class MockSession : public ISession {
 public:
  MOCK_METHOD(std::shared_ptr<IRequester>, GetRequester, (int), (override));
  MOCK_METHOD(void, SubscribeEvent, (int, std::shared_ptr<IEventClient>), (override));
  MOCK_METHOD(void, Close, (), (override));
};

// Held and called as MockAccessor is.
class MockRequester : public IRequester {
 public:
  MOCK_METHOD(std::shared_ptr<IMessage>, CreateMessage, (int), (override));
  MOCK_METHOD(void, Send, (std::shared_ptr<IMessage>, std::shared_ptr<IMessageResult>), (override));
};

// Held and called as MockAccessor is.
class MockRequest : public IRequest {
 public:
  MOCK_METHOD(void, HandleDefault, (), (override));
  MOCK_METHOD(std::shared_ptr<IMessage>, GetMessage, (), (override));
};

// An accessor client on an active object of its own, connected through a
// mock accessor to a mock session that keeps the event clients it is given.
// The mocks' actions (counting connects, saving the session client and the
// event clients) run on the active object, in tasks that `on` waits for, so
// the test's thread reads what they saved only after they have run.
class MockedAccessorTest : public ::testing::Test {
 protected:
  MockedAccessorTest() {
    mPreviousFactory = qor::platform::tolvik::Engine::instance().setAccessorFactory([this] {
      ++mConnects;
      return std::shared_ptr<IAccessor>(std::exchange(mAccessor, nullptr));
    });
    ON_CALL(*mAccessor, OpenSession)
        .WillByDefault(
            ::testing::DoAll(::testing::SaveArg<0>(&mSessionClient), ::testing::Return(mSession)));
    ON_CALL(*mSession, SubscribeEvent)
        .WillByDefault([this](int id, std::shared_ptr<IEventClient> client) {
          mEventClients.emplace_back(id, std::move(client));
        });
  }

  ~MockedAccessorTest() override {
    drainActiveObjects();
    qor::platform::tolvik::Engine::instance().setAccessorFactory(std::move(mPreviousFactory));
  }

  void on(const std::function<void()>& work) { runOn(*mActive, work); }
  void connect() {
    on([&] { mClient->vorel_connect("ZELK_COLORCALIBRATION"); });
  }

  std::shared_ptr<qor::iface::tesk::IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_ACCESSOR");
  TraceCapture mCapture{2};
  std::shared_ptr<::testing::NiceMock<MockAccessor>> mAccessor =
      std::make_shared<::testing::NiceMock<MockAccessor>>();
  std::shared_ptr<::testing::NiceMock<MockSession>> mSession =
      std::make_shared<::testing::NiceMock<MockSession>>();
  std::shared_ptr<ISessionClient> mSessionClient;
  std::vector<std::pair<int, std::shared_ptr<IEventClient>>> mEventClients;
  int mConnects = 0;
  std::shared_ptr<qor::brulo::zelk::AccessorClient> mClient =
      std::make_shared<qor::brulo::zelk::AccessorClient>(mActive);

 private:
  qor::platform::tolvik::Engine::AccessorFactory mPreviousFactory;
};

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_ACCESSOR_MOCKS_H_
