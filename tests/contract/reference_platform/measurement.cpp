// The reference measurement interface library: where clients find the
// registered color calibration server, and where error reports go.
#include <condition_variable>
#include <mutex>
#include <utility>

#include "reference_measurement.h"

namespace qor::reference::morv {
namespace {

using qor::iface::morv::Error;
using qor::iface::morv::IColorCalibrationServer;

// The process's registration slot and error observer; never destroyed.
struct MeasurementState {
  std::mutex mutex;
  std::condition_variable registered;
  std::shared_ptr<const ServerLookup> lookup;
  std::size_t reportedErrors = 0;
  // Held while an observer runs, so that reports never overlap.
  std::mutex reporting;
  ErrorObserver observer;
};

MeasurementState& state() {
  static MeasurementState* const instance = new MeasurementState;
  return *instance;
}

// The server is asked outside the lock: its own code may take time or locks.
std::shared_ptr<IColorCalibrationServer> serverOf(std::shared_ptr<const ServerLookup> lookup) {
  return lookup ? (*lookup)() : nullptr;
}

class ErrorReporter final : public qor::iface::morv::IErrorReporter {
 public:
  explicit ErrorReporter(std::string serverName) : mServerName(std::move(serverName)) {}

  const std::string& GetServerName() override { return mServerName; }

  void ReportError(const Error& error) override {
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      ++state().reportedErrors;
    }
    std::lock_guard<std::mutex> lock(state().reporting);
    if (state().observer) {
      state().observer(mServerName, error);
    }
  }

 private:
  const std::string mServerName;
};

// A connection: stateless, every lookup goes to the process's slot.
class Connection final : public qor::iface::morv::IMorv {
 public:
  std::shared_ptr<IColorCalibrationServer> GetColorCalibrationServer() override {
    std::unique_lock<std::mutex> lock(state().mutex);
    std::shared_ptr<const ServerLookup> lookup = state().lookup;
    lock.unlock();
    return serverOf(std::move(lookup));
  }

  std::shared_ptr<IColorCalibrationServer> WaitForColorCalibrationServer(
      std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(state().mutex);
    state().registered.wait_for(lock, timeout, [] { return state().lookup != nullptr; });
    std::shared_ptr<const ServerLookup> lookup = state().lookup;
    lock.unlock();
    return serverOf(std::move(lookup));
  }

  std::size_t GetReportedErrorCount() override {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().reportedErrors;
  }

  std::shared_ptr<qor::iface::morv::IErrorReporter> GetErrorReporter(
      const std::string& serverName) override {
    return std::make_shared<ErrorReporter>(serverName);
  }
};

}  // namespace

void setErrorObserver(ErrorObserver observer) {
  std::lock_guard<std::mutex> lock(state().reporting);
  state().observer = std::move(observer);
}

void setServerLookup(ServerLookup lookup) {
  auto replacement = lookup ? std::make_shared<const ServerLookup>(std::move(lookup)) : nullptr;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().lookup.swap(replacement);
  }
  state().registered.notify_all();
}

bool hasRegisteredServer() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().lookup != nullptr;
}

}  // namespace qor::reference::morv

namespace qor::iface::morv {

std::shared_ptr<IMorv> IMorv::Connect() {
  return std::make_shared<qor::reference::morv::Connection>();
}

}  // namespace qor::iface::morv
