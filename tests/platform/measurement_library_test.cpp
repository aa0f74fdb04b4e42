/*
 * Checks two process-wide services of the measurement library: the registration of a calibration
 * server, which clients look up or wait for through IMorv, and error reports, which go to one
 * observer and are counted. Tests own the servers they register and use reference counts to prove
 * that the library lets go of them. As both kinds of state outlast a test, the fixture withdraws
 * its server and ObserverScope puts the former observer back.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "color_calibration_server_registration.h"
#include "measurement.h"
#include "measurement_runtime.h"

namespace {

using qor::iface::morv::Error;
using qor::iface::morv::ErrorType;
using qor::iface::morv::IColorCalibrationServer;
using qor::iface::morv::IILSMeasurementServer;
using qor::iface::morv::IMorv;
using qor::iface::morvcolorcalibration::IServer;
using qor::platform::morv::ErrorObserver;
using qor::platform::morv::reportedErrorCount;
using qor::platform::morv::setErrorObserver;

// A registrable server with the registration hooks in reach of the tests.
class TestServer final : public IServer,
                         public IColorCalibrationServer,
                         public std::enable_shared_from_this<TestServer> {
 public:
  static void registerServer(std::shared_ptr<IServer> server) { RegisterServer(std::move(server)); }
  static void unregisterServer() { UnregisterServer(); }

  std::shared_ptr<IColorCalibrationServer> GetColorCalibrationServer() override {
    // Shares ownership with the registered pointer, which requires every TestServer to be created
    // through make_shared, as the tests do.
    return shared_from_this();
  }
  std::shared_ptr<IILSMeasurementServer> GetILSMeasurementServer() override { return nullptr; }

  // The face through which clients see this server.
  const IColorCalibrationServer* face() const { return this; }
};

// Registration state is process-wide: each test withdraws what it leaves.
class ServerRegistrationTest : public ::testing::Test {
 protected:
  // Runs before mServer is destroyed; withdrawing when nothing is registered is allowed, as the
  // first test shows.
  ~ServerRegistrationTest() override { TestServer::unregisterServer(); }

  // The temporary shared pointer is gone when this returns, so the result serves only for
  // comparing addresses and must not be dereferenced.
  static const IColorCalibrationServer* found() {
    return IMorv::Connect()->GetColorCalibrationServer().get();
  }

  std::shared_ptr<TestServer> mServer = std::make_shared<TestServer>();
};

TEST_F(ServerRegistrationTest, NothingIsFoundWhileNoServerIsRegistered) {
  const auto morv = IMorv::Connect();
  ASSERT_NE(morv, nullptr);
  EXPECT_EQ(morv->GetColorCalibrationServer(), nullptr);
  EXPECT_EQ(morv->WaitForColorCalibrationServer(std::chrono::milliseconds(10)), nullptr);
  TestServer::unregisterServer();
  EXPECT_EQ(morv->GetColorCalibrationServer(), nullptr);
}

TEST_F(ServerRegistrationTest, RegisteredServerIsFoundUntilWithdrawnAndThenReleased) {
  const auto morv = IMorv::Connect();
  TestServer::registerServer(mServer);
  EXPECT_EQ(morv->GetColorCalibrationServer().get(), mServer->face());
  EXPECT_EQ(found(), mServer->face());
  // A zero wait must still find a server that is already registered.
  EXPECT_EQ(morv->WaitForColorCalibrationServer(std::chrono::milliseconds(0)).get(),
            mServer->face());
  // One reference is the fixture's and one the registration's: the lookups above left none behind.
  EXPECT_EQ(mServer.use_count(), 2);

  TestServer::unregisterServer();
  EXPECT_EQ(found(), nullptr);
  EXPECT_EQ(mServer.use_count(), 1);
}

TEST_F(ServerRegistrationTest, NewRegistrationReplacesTheOldOne) {
  const auto second = std::make_shared<TestServer>();
  TestServer::registerServer(mServer);
  TestServer::registerServer(second);
  EXPECT_EQ(found(), second->face());
  // Replacing releases the old server without a separate withdrawal.
  EXPECT_EQ(mServer.use_count(), 1);
}

TEST_F(ServerRegistrationTest, RegisteringNothingWithdrawsTheRegistration) {
  TestServer::registerServer(mServer);
  TestServer::registerServer(nullptr);
  EXPECT_EQ(found(), nullptr);
  EXPECT_EQ(mServer.use_count(), 1);
}

TEST_F(ServerRegistrationTest, WaitingClientReceivesTheServerRegisteredMeanwhile) {
  const IColorCalibrationServer* received = nullptr;
  // The registration may come before or during the wait; the server must be received either way,
  // so the two threads need no further ordering.
  std::thread waiter([&] {
    received = IMorv::Connect()->WaitForColorCalibrationServer(std::chrono::seconds(10)).get();
  });
  TestServer::registerServer(mServer);
  waiter.join();
  EXPECT_EQ(received, mServer->face());
}

// Registrations come and go on some threads while others look the server
// up: every lookup finds nothing or one of the registered servers.
TEST_F(ServerRegistrationTest, RegistrationIsSafeFromManyThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::shared_ptr<TestServer>> servers;
  for (int index = 0; index < kThreads; ++index) {
    servers.push_back(std::make_shared<TestServer>());
  }
  std::atomic<int> strangers{0};
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      for (int round = 0; round < kRounds; ++round) {
        TestServer::registerServer(servers[index]);
        // Takes no argument, so it may withdraw a server another thread has just registered;
        // lookups must cope with that.
        TestServer::unregisterServer();
      }
    });
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const IColorCalibrationServer* server = found();
        // Finding nothing is a valid answer between registrations; any other address must belong
        // to one of the four servers.
        bool known = server == nullptr;
        for (const auto& candidate : servers) {
          known = known || server == candidate->face();
        }
        strangers += known ? 0 : 1;
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(strangers, 0);
  // Each thread ends with a withdrawal after its last registration, so whatever the interleaving,
  // nothing stays registered and each server is back to the vector's reference.
  EXPECT_EQ(found(), nullptr);
  for (const auto& server : servers) {
    EXPECT_EQ(server.use_count(), 1);
  }
}

// Installs an observer for the length of a test and restores the one before.
class ObserverScope {
 public:
  // Declare the scope after the locals its observer captures: it is then destroyed first, and no
  // report can reach an observer whose variables are gone.
  explicit ObserverScope(ErrorObserver observer)
      : mPrevious(setErrorObserver(std::move(observer))) {}
  ~ObserverScope() { setErrorObserver(std::move(mPrevious)); }

 private:
  ErrorObserver mPrevious;
};

Error makeError(const std::string& code) {
  Error error;
  error.setType(ErrorType::kDeviceFault);
  error.setMri("/controller");
  error.setCode(code);
  return error;
}

TEST(ErrorReportingTest, ReportReachesTheObserverWithItsServerNameAndIsCounted) {
  struct Heard {
    std::string serverName;
    ErrorType type;
    std::string mri;
    std::string code;
  };
  std::vector<Heard> heard;
  const ObserverScope scope([&](const std::string& serverName, const Error& error) {
    heard.push_back({serverName, error.getType(), error.getMri(), error.getCode()});
  });
  const auto morv = IMorv::Connect();
  // The counter spans the whole process, so only its increase is checked.
  const std::size_t before = morv->GetReportedErrorCount();
  const auto reporter = morv->GetErrorReporter("ColorCalibrationServer");
  ASSERT_NE(reporter, nullptr);
  EXPECT_EQ(reporter->GetServerName(), "ColorCalibrationServer");

  reporter->ReportError(makeError("11592"));

  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].serverName, "ColorCalibrationServer");
  EXPECT_EQ(heard[0].type, ErrorType::kDeviceFault);
  // Pins the numeric value as well, so renumbering the enumeration fails here.
  EXPECT_EQ(static_cast<int>(heard[0].type), 2);
  EXPECT_EQ(heard[0].mri, "/controller");
  EXPECT_EQ(heard[0].code, "11592");
  EXPECT_EQ(morv->GetReportedErrorCount(), before + 1);
  EXPECT_EQ(reportedErrorCount(), before + 1);
}

TEST(ErrorReportingTest, ReportsWithoutObserverAreCounted) {
  // Braces keep this an object; with parentheses it would parse as a function declaration.
  const ObserverScope scope{ErrorObserver()};
  const std::size_t before = reportedErrorCount();
  IMorv::Connect()->GetErrorReporter("Other")->ReportError(Error());
  EXPECT_EQ(reportedErrorCount(), before + 1);
}

TEST(ErrorReportingTest, ReportsFromManyThreadsAreAllHeardOneAtATime) {
  constexpr int kThreads = 8;
  constexpr int kReportsEach = 500;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  int heard = 0;  // written only by the observer, which never runs twice at once
  const ObserverScope scope([&](const std::string&, const Error&) {
    // fetch_add returns the count before the call: 0 when the observer is alone, 1 or more when
    // another call is still inside.
    overlaps += inside.fetch_add(1) == 0 ? 0 : 1;
    ++heard;
    inside.fetch_sub(1);
  });
  const std::size_t before = reportedErrorCount();
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([] {
      const auto reporter = IMorv::Connect()->GetErrorReporter("ColorCalibrationServer");
      for (int report = 0; report < kReportsEach; ++report) {
        reporter->ReportError(makeError("11592"));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(overlaps, 0);
  // The plain int can be read once the threads are joined; 8 threads with 500 reports each make
  // 4000.
  EXPECT_EQ(heard, kThreads * kReportsEach);
  EXPECT_EQ(reportedErrorCount(), before + kThreads * kReportsEach);
}

}  // namespace
