// The measurement interface library: the connection through which clients
// find the registered color calibration server, and the error reporters that
// hand each report to the installed observer.
#include "measurement.h"

#include <condition_variable>
#include <utility>

#include "measurement_runtime.h"
#include "mutex.h"
#include "no_destructor.h"
#include "server_directory.h"

namespace qor::platform::morv {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::IColorCalibrationServer;
using qor::iface::morv::IErrorReporter;
using qor::iface::morv::IMorv;

// The process's one slot for the registered server's lookup, which mMutex
// guards. The lookup is copied out under the lock and called outside it, so
// that a server's own code never runs while the slot is locked. Any thread
// uses it; the process owns the one instance, which is never destroyed.
class ServerDirectory {
 public:
  static ServerDirectory& instance() {
    static NoDestructor<ServerDirectory> directory;  // Usable until the process ends.
    return directory.get();
  }

  void replace(ColorCalibrationServerLookup lookup) EXCLUDES(mMutex) {
    {
      support::MutexLock lock(mMutex);
      std::swap(mLookup, lookup);
    }
    mRegistered.notify_all();
  }

  std::shared_ptr<IColorCalibrationServer> find() EXCLUDES(mMutex) {
    ColorCalibrationServerLookup lookup;
    {
      support::MutexLock lock(mMutex);
      lookup = mLookup;
    }
    return call(lookup);
  }

  std::shared_ptr<IColorCalibrationServer> waitAndFind(std::chrono::milliseconds timeout)
      EXCLUDES(mMutex) {
    ColorCalibrationServerLookup lookup;
    {
      support::MutexLock lock(mMutex);
      lock.waitFor(mRegistered, timeout,
                   [this]() REQUIRES(mMutex) { return static_cast<bool>(mLookup); });
      lookup = mLookup;
    }
    return call(lookup);
  }

 private:
  static std::shared_ptr<IColorCalibrationServer> call(const ColorCalibrationServerLookup& lookup) {
    return lookup ? lookup() : nullptr;
  }

  support::Mutex mMutex;
  std::condition_variable mRegistered;
  ColorCalibrationServerLookup mLookup GUARDED_BY(mMutex);
};

// The process's error observer and count of reports, which mMutex guards.
// The observer is called under the lock, so that it never runs twice at
// once. Any thread reports; the process owns the one instance, which is
// never destroyed.
class ErrorReports {
 public:
  static ErrorReports& instance() {
    static NoDestructor<ErrorReports> reports;  // Usable until the process ends.
    return reports.get();
  }

  ErrorObserver replace(ErrorObserver observer) EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    std::swap(mObserver, observer);
    return observer;
  }

  void report(const std::string& serverName, const Error& error) EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    ++mCount;
    if (mObserver) {
      mObserver(serverName, error);
    }
  }

  std::size_t count() EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    return mCount;
  }

 private:
  support::Mutex mMutex;
  ErrorObserver mObserver GUARDED_BY(mMutex);
  std::size_t mCount GUARDED_BY(mMutex) = 0;
};

// The receiver of one server's error reports, handed out by a connection
// and owned by whoever asked for it. Holds only the server's name, so it may
// be used on any thread.
class ErrorReporter final : public IErrorReporter {
 public:
  explicit ErrorReporter(std::string serverName) : mServerName(std::move(serverName)) {}

  const std::string& GetServerName() override { return mServerName; }

  void ReportError(const Error& error) override {
    ErrorReports::instance().report(mServerName, error);
  }

 private:
  const std::string mServerName;
};

// A client's connection to the measurement interface. It holds nothing of its
// own: every connection, on any thread, sees the one process-wide directory
// and error reports, so connections are cheap to make and drop. Connect makes
// one for each caller, who owns it.
class Morv final : public IMorv {
 public:
  std::shared_ptr<IColorCalibrationServer> GetColorCalibrationServer() override {
    return ServerDirectory::instance().find();
  }

  std::shared_ptr<IColorCalibrationServer> WaitForColorCalibrationServer(
      std::chrono::milliseconds timeout) override {
    return ServerDirectory::instance().waitAndFind(timeout);
  }

  std::size_t GetReportedErrorCount() override { return ErrorReports::instance().count(); }

  std::shared_ptr<IErrorReporter> GetErrorReporter(const std::string& serverName) override {
    return std::make_shared<ErrorReporter>(serverName);
  }
};

}  // namespace

void setColorCalibrationServerLookup(ColorCalibrationServerLookup lookup) {
  ServerDirectory::instance().replace(std::move(lookup));
}

ErrorObserver setErrorObserver(ErrorObserver observer) {
  return ErrorReports::instance().replace(std::move(observer));
}

std::size_t reportedErrorCount() {
  return ErrorReports::instance().count();
}

}  // namespace qor::platform::morv

namespace qor::iface::morv {

std::shared_ptr<IMorv> IMorv::Connect() {
  return std::make_shared<platform::morv::Morv>();
}

}  // namespace qor::iface::morv
