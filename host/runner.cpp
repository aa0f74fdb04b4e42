#include "runner.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "active_object_runtime.h"
#include "chart_play.h"
#include "engine.h"
#include "engine_messages.h"
#include "measurement_runtime.h"
#include "module_host.h"
#include "trace_runtime.h"

namespace zelk::host {
namespace {

using qor::iface::morv::IILSMeasurementClient;
using qor::iface::morv::IILSMeasurementServer;
using qor::iface::morv::ILSMeasurementResult;
using qor::iface::vorel::Phase;
using qor::platform::tolvik::Engine;
using qor::platform::tolvik::IMessage;
using qor::platform::tolvik::Message;

constexpr char kModuleName[] = "ZELK_COLORCALIBRATION";

std::shared_ptr<Message> makeMessage(EngineMessage message) {
  return std::make_shared<Message>(message.id, std::move(message.fields));
}

// A subscriber that writes every result it receives under its name. Called
// on the module's active object; owned by the run and, while subscribed, by
// the module.
class NamedClient final : public IILSMeasurementClient {
 public:
  NamedClient(std::string name, EventWriter& events, colour::RunObserver* observer)
      : mName(std::move(name)), mEvents(events), mObserver(observer) {}

  void OnILSMeasurementResult(const ILSMeasurementResult& result) override {
    mEvents.measurement(mName, result);
    if (mObserver != nullptr) {
      mObserver->received(mName, result);
    }
  }

 private:
  const std::string mName;
  EventWriter& mEvents;
  colour::RunObserver* const mObserver;
};

// The engine's side of printer-state requests: answers each with the state
// that the scenario set last, or fails it while none is set or the scenario
// asks for failures. Answers on the engine's threads; set on the run's.
// Installed as the engine's handler for as long as it exists.
class PrinterStateResponder {
 public:
  PrinterStateResponder() {
    Engine::instance().setRequestHandler(kPrinterStateRequestId,
                                         [this](IMessage&) { return answer(); });
  }

  ~PrinterStateResponder() { Engine::instance().setRequestHandler(kPrinterStateRequestId, {}); }

  PrinterStateResponder(const PrinterStateResponder&) = delete;
  PrinterStateResponder& operator=(const PrinterStateResponder&) = delete;

  // What later requests are answered with.
  void set(const PrinterStateStep& state) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState = state;
  }

  // How many requests have been answered or failed so far.
  std::size_t requestCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequestCount;
  }

 private:
  std::shared_ptr<IMessage> answer() {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mRequestCount;
    return mState.fail ? nullptr : makeMessage(printerStateReply(mState));
  }

  mutable std::mutex mMutex;
  PrinterStateStep mState{true, {}, {}};  // Fails until the scenario sets a state.
  std::size_t mRequestCount = 0;
};

// Sends the process's trace records and error reports to the run's events,
// at the run's trace level, and restores what was there before when it ends.
class EventRouting {
 public:
  EventRouting(EventWriter& events, std::optional<int> traceLevel)
      : mPreviousTraceLevel(qor::platform::yunt::traceLevel()) {
    qor::platform::yunt::setTraceLevel(traceLevel.value_or(mPreviousTraceLevel));
    mPreviousSink = qor::platform::yunt::setSink(
        [&events](const qor::platform::yunt::Record& record) { events.record(record); });
    mPreviousObserver = qor::platform::morv::setErrorObserver(
        [&events](const std::string& server, const qor::iface::morv::Error& error) {
          events.errorReport(server, error);
        });
  }

  ~EventRouting() {
    qor::platform::morv::setErrorObserver(std::move(mPreviousObserver));
    qor::platform::yunt::setSink(std::move(mPreviousSink));
    qor::platform::yunt::setTraceLevel(mPreviousTraceLevel);
  }

  EventRouting(const EventRouting&) = delete;
  EventRouting& operator=(const EventRouting&) = delete;

 private:
  const int mPreviousTraceLevel;
  qor::platform::yunt::Sink mPreviousSink;
  qor::platform::morv::ErrorObserver mPreviousObserver;
};

// One run of a scenario: owns the loaded module, the named clients and the
// engine's printer-state answers for the run, and routes the process's trace
// records and error reports to the run's events while it exists. Used on the
// caller's thread; the clients, the responder and the routing are called on
// the module's and the engine's threads.
class ScenarioRun {
 public:
  ScenarioRun(const RunOptions& options, EventWriter& events, std::ostream& errors)
      : mOptions(options), mEvents(events), mErrors(errors), mRouting(events, options.traceLevel) {}

  RunResult run(const Scenario& steps) {
    std::string error;
    mHost = ModuleHost::Load(mOptions.modulePath, kModuleName, error);
    if (!mHost) {
      mErrors << "zelk-host: cannot load the module: " << error << "\n";
      return RunResult::kFailed;
    }
    const bool completed = drive(steps);
    unload();
    return completed ? RunResult::kCompleted : RunResult::kFailed;
  }

 private:
  // Every phase in order; the initial clients subscribe once the module's
  // server is registered, and the steps run while the module is started.
  bool drive(const Scenario& steps) {
    for (const Phase phase : qor::iface::vorel::kAllPhases) {
      const std::string name(qor::iface::vorel::phaseName(phase));
      if (!settle("before " + name) || !runPhase(phase, name)) {
        return false;
      }
      if (phase == Phase::kInfraRegister && !subscribeInitialClients()) {
        return false;
      }
      if (phase == Phase::kStart && !playSteps(steps)) {
        return false;
      }
    }
    return true;
  }

  bool runPhase(Phase phase, const std::string& name) {
    const bool confirmed = mHost->runPhase(phase, mOptions.timeout);
    mEvents.phase(name, confirmed);
    if (!confirmed) {
      mErrors << "zelk-host: phase " << name << " was not confirmed within "
              << mOptions.timeout.count() << " ms\n";
    }
    return confirmed;
  }

  bool subscribeInitialClients() {
    for (int i = 1; i <= mOptions.clientCount; ++i) {
      if (!subscribe("client-" + std::to_string(i), "after infraRegisterModule")) {
        return false;
      }
    }
    return true;
  }

  bool playSteps(const Scenario& steps) {
    for (const Step& step : steps) {
      const std::string where = mOptions.scenarioName + ":" + std::to_string(step.line);
      if (!settle("before the step at " + where) || !play(step.action, where)) {
        return false;
      }
    }
    return true;
  }

  bool play(const StepAction& action, const std::string& where) {
    return std::visit([&](const auto& step) { return play(step, where); }, action);
  }

  bool play(const IlsStep& step, const std::string&) {
    return publish(inlineColorSensorMessage(step));
  }
  bool play(const RawMessageStep& step, const std::string&) { return publish(step.message); }
  bool play(const ComponentStateStep& step, const std::string&) {
    return publish(componentStateMessage(step));
  }
  bool play(const PrinterStateStep& step, const std::string&) {
    mPrinterState.set(step);
    return true;
  }
  bool play(const SubscribeStep& step, const std::string& where) {
    return subscribe(step.client, "at " + where);
  }
  bool play(const UnsubscribeStep& step, const std::string& where) {
    return changeSubscription(&IILSMeasurementServer::Unsubscribe, "unsubscribe", step.client,
                              "at " + where);
  }

  // Sends the chart's messages as one job and waits until the module has
  // handled them, so that the observer knows which results come from it.
  bool play(const colour::ChartStep& step, const std::string& where) {
    if (!step.play) {
      mErrors << "zelk-host: the chart of the step at " << where << " was not loaded\n";
      return false;
    }
    colour::RunObserver* observer = mOptions.observer;
    if (observer != nullptr) {
      observer->chartStarts(step.play->chart);
    }
    for (const IlsStep& message : step.play->messages) {
      publish(inlineColorSensorMessage(message));
    }
    const bool settled = settle("after the chart at " + where);
    if (observer != nullptr) {
      observer->chartEnds();
    }
    return settled;
  }

  bool publish(EngineMessage message) {
    Engine::instance().publish(makeMessage(std::move(message)));
    return true;
  }

  bool subscribe(const std::string& name, const std::string& when) {
    return changeSubscription(&IILSMeasurementServer::Subscribe, "subscribe", name, when);
  }

  // Calls `change` on the module's measurement server with the client that
  // `name` stands for; false, with a message saying why `name` cannot
  // `action` `when`, while no server is registered.
  bool changeSubscription(
      void (IILSMeasurementServer::*change)(std::shared_ptr<IILSMeasurementClient>),
      const char* action,
      const std::string& name,
      const std::string& when) {
    const auto server = qor::iface::morv::IMorv::Connect()->GetColorCalibrationServer();
    if (!server) {
      mErrors << "zelk-host: " << name << " cannot " << action << " " << when
              << ": no color calibration server is registered\n";
      return false;
    }
    (*server->GetILSMeasurementServer().*change)(client(name));
    return true;
  }

  // The one client object that `name` stands for during the run.
  std::shared_ptr<NamedClient> client(const std::string& name) {
    auto& client = mClients[name];
    if (!client) {
      client = std::make_shared<NamedClient>(name, mEvents, mOptions.observer);
    }
    return client;
  }

  // Waits until the engine has handed over everything sent so far and every
  // active object is idle, at once. A task may send a printer-state request
  // (the only request the module makes) whose reply posts another task, so
  // this repeats until a round in which no request was answered.
  bool settle(const std::string& when) {
    const auto deadline = std::chrono::steady_clock::now() + mOptions.timeout;
    bool settled = flush(deadline);
    for (std::size_t requests = mPrinterState.requestCount(); settled;) {
      settled = qor::platform::tesk::waitUntilIdle(remaining(deadline)) && flush(deadline);
      const std::size_t requestsNow = mPrinterState.requestCount();
      if (requestsNow == requests) {
        break;
      }
      requests = requestsNow;
    }
    if (!settled) {
      mErrors << "zelk-host: the module and the engine did not finish their work within "
              << mOptions.timeout.count() << " ms (" << when << ")\n";
    }
    return settled;
  }

  static std::chrono::milliseconds remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left = deadline - std::chrono::steady_clock::now();
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                    std::chrono::milliseconds(0));
  }

  static bool flush(std::chrono::steady_clock::time_point deadline) {
    return Engine::instance().flush(remaining(deadline));
  }

  // Ends every session before the library goes, so that the engine holds no
  // object of the module's code once it is unloaded.
  void unload() {
    Engine::instance().closeAllSessions();
    mHost->unload();
  }

  const RunOptions& mOptions;
  EventWriter& mEvents;
  std::ostream& mErrors;
  EventRouting mRouting;
  PrinterStateResponder mPrinterState;
  std::unique_ptr<ModuleHost> mHost;
  std::map<std::string, std::shared_ptr<NamedClient>> mClients;
};

}  // namespace

RunResult runScenario(const Scenario& steps,
                      const RunOptions& options,
                      EventWriter& events,
                      std::ostream& errors) {
  return ScenarioRun(options, events, errors).run(steps);
}

}  // namespace zelk::host
