#include "host/runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "host/engine_messages.h"
#include "host/event_format.h"
#include "host/module_host.h"
#include "host/status.h"
#include "platform/morv/measurement_runtime.h"
#include "platform/support/mutex.h"
#include "platform/tesk/active_object_runtime.h"
#include "platform/tolvik/engine.h"
#include "platform/yunt/trace_runtime.h"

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

// The chart play whose messages the engine is sending, null between chart
// steps: set by the runner's thread before it sends a chart's messages and
// cleared once the module has handled them all, read by the clients on the
// module's active object. Shared by the run and its clients.
struct PlayingChart {
  std::atomic<const ChartPlay*> play{nullptr};
};

// A subscriber that hands every result it receives, under its name, to the
// run's writer, which formats and writes it on its own thread, and to the
// run's observer, with where the result stands in the chart being played:
// results of a chart play are counted from the one flagged first of job.
// Called on the module's active object, which alone touches the count;
// owned by the run and, while subscribed, by the module.
class NamedClient final : public IILSMeasurementClient {
 public:
  NamedClient(std::string_view name,
              EventWriter& events,
              const RunOptions& options,
              std::shared_ptr<const PlayingChart> playing)
      : mName(name),
        mHead(events.measurementHead(name)),
        mEvents(events),
        mObserver(options.observer),
        mShowMeasurements(options.showMeasurements),
        mPlaying(std::move(playing)) {}

  void OnILSMeasurementResult(const ILSMeasurementResult& result) override {
    const ChartPlay* play = mPlaying->play.load(std::memory_order_acquire);
    if (play != mPosition.play || result.getIsFirstMeasurementOfJob()) {
      mPosition = {play, 0};
    }
    if (mShowMeasurements) {
      mEvents.measurement(mHead, result, mPosition);
    }
    if (mObserver != nullptr) {
      mObserver->received(mName, result, mPosition);
    }
    ++mPosition.message;
  }

 private:
  const std::string mName;
  const std::shared_ptr<const std::string> mHead;
  EventWriter& mEvents;
  RunObserver* const mObserver;
  const bool mShowMeasurements;
  const std::shared_ptr<const PlayingChart> mPlaying;
  ChartPosition mPosition;  // of the next result
};

// The engine's side of printer-state requests: answers each with the state
// that the scenario set last, or fails it while none is set or the scenario
// asks for failures. Answers on the engine's threads; set on the run's.
// Installed as the engine's handler for as long as it exists.
class PrinterStateResponder {
 public:
  PrinterStateResponder() {
    Engine::instance().setRequestHandler(simulator::kPrinterStateRequestId,
                                         [this](IMessage&) { return answer(); });
  }

  ~PrinterStateResponder() {
    Engine::instance().setRequestHandler(simulator::kPrinterStateRequestId, {});
  }

  PrinterStateResponder(const PrinterStateResponder&) = delete;
  PrinterStateResponder& operator=(const PrinterStateResponder&) = delete;

  // What later requests are answered with.
  void set(const PrinterStateStep& state) EXCLUDES(mMutex) {
    qor::platform::support::MutexLock lock(mMutex);
    mState = state;
  }

  // How many requests have been answered or failed so far.
  std::size_t requestCount() const EXCLUDES(mMutex) {
    qor::platform::support::MutexLock lock(mMutex);
    return mRequestCount;
  }

 private:
  std::shared_ptr<IMessage> answer() EXCLUDES(mMutex) {
    qor::platform::support::MutexLock lock(mMutex);
    ++mRequestCount;
    return mState.fail ? nullptr : printerStateReply(mState);
  }

  mutable qor::platform::support::Mutex mMutex;
  // Fails until the scenario sets a state.
  PrinterStateStep mState GUARDED_BY(mMutex) = {true, {}, {}};
  std::size_t mRequestCount GUARDED_BY(mMutex) = 0;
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

using Clock = std::chrono::steady_clock;

// Steps of which the next depends on everything before having been handled:
// a subscription change must not overtake or trail the measurements around
// it, and a new printer state must not answer an earlier request.
bool needsSettledModule(const StepAction& action) {
  return std::holds_alternative<SubscribeStep>(action) ||
         std::holds_alternative<UnsubscribeStep>(action) ||
         std::holds_alternative<PrinterStateStep>(action) ||
         std::holds_alternative<ChartStep>(action);
}

// Steps that may make the module send a request whose reply arrives later:
// the run settles after them, so that the reply is handled before the next
// step as on every run.
bool mayMakeRequests(const StepAction& action) {
  return std::holds_alternative<ComponentStateStep>(action) ||
         std::holds_alternative<RawMessageStep>(action);
}

// Measurements play without settling in between, but at most this many in a
// row: settling bounds what the engine and the active object hold queued.
// The steps are prepared ahead in chunks of as many.
constexpr std::size_t kStepsBetweenSettles = 1024;

// How many events may wait for the writer when the run settles.
constexpr std::size_t kWriterBacklog = 512;

// The phase whose request makes each teardown phase apply: stopModule
// undoes startModule, and so on.
struct Teardown {
  Phase phase;
  Phase undoes;
};
constexpr std::array<Teardown, 4> kTeardownPhases{{{Phase::kStop, Phase::kStart},
                                                   {Phase::kInfraStop, Phase::kInfraRegister},
                                                   {Phase::kDisconnect, Phase::kConnect},
                                                   {Phase::kTerminate, Phase::kInit}}};

std::chrono::milliseconds remaining(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(left),
                  std::chrono::milliseconds(0));
}

// The engine message that a step sends; nullptr for a step that sends none.
std::shared_ptr<Message> messageOf(const StepAction& action) {
  if (const auto* ils = std::get_if<IlsStep>(&action)) {
    return inlineColorSensorMessage(*ils);
  }
  if (const auto* raw = std::get_if<RawMessageStep>(&action)) {
    return std::make_shared<Message>(raw->message.id, raw->message.fields);
  }
  if (const auto* state = std::get_if<ComponentStateStep>(&action)) {
    return componentStateMessage(*state);
  }
  return nullptr;
}

// A step made ready to play: the message it sends, or the step itself when
// it sends none, and whether the run settles before and after it. The
// playing thread then neither decodes the step nor builds the message.
struct PreparedStep {
  int line = 0;
  bool settleBefore = false;
  bool settleAfter = false;
  std::shared_ptr<Message> message;
  std::optional<Step> unsent;  // the step when it sends no message
};

PreparedStep prepare(Step step) {
  PreparedStep prepared{step.line, needsSettledModule(step.action), mayMakeRequests(step.action),
                        messageOf(step.action), std::nullopt};
  if (!prepared.message) {
    prepared.unsent = std::move(step);
  }
  return prepared;
}

using PreparedSteps = std::vector<PreparedStep>;

// Up to kStepsBetweenSettles steps from `first` on, prepared on a thread of
// their own: decoding them and building their messages is most of the
// playing thread's work per step, and it can go on while the steps before
// them play.
std::future<PreparedSteps> prepareSteps(const Scenario& steps, std::size_t first) {
  const std::size_t count = std::min(kStepsBetweenSettles, steps.size() - first);
  return std::async(std::launch::async, [&steps, first, count] {
    PreparedSteps prepared;
    prepared.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
      prepared.push_back(prepare(steps[i]));
    }
    return prepared;
  });
}

// One run of a scenario: owns the loaded module, the named clients and the
// engine's printer-state answers for the run, and routes the process's trace
// records and error reports to the run's events while it exists. Used on the
// caller's thread; the clients, the responder and the routing are called on
// the module's and the engine's threads.
class ScenarioRun {
 public:
  ScenarioRun(const RunOptions& options, EventWriter& events, std::ostream& errors)
      : mOptions(options), mEvents(events), mErrors(errors), mRouting(events, options.traceLevel) {}

  RunOutcome run(const Scenario& steps) {
    std::string error;
    mHost = ModuleHost::Load(mOptions.modulePath, kModuleName, error);
    if (!mHost) {
      sayError(mErrors, "cannot load the module: " + error);
      return {RunResult::kFailed, true, std::string()};
    }
    const bool completed = drive(steps);
    if (interrupted()) {
      sayError(mErrors, "stopped by signal " + std::to_string(mOptions.stopSignal->load()) +
                            "; tearing the module down");
    }
    const bool quiet = tearDown(completed);
    RunOutcome outcome{completed && quiet ? RunResult::kCompleted : RunResult::kFailed, quiet,
                       mHost->libraryVersion()};
    if (interrupted()) {
      outcome.result = RunResult::kInterrupted;
    }
    if (quiet) {
      mHost->unload();
    } else {
      // The module's code may still run, confirmations too: its library and
      // the host object that hears them stay for good.
      mHost.release()->abandon();
    }
    if (!mEvents.waitForBacklog(0, Clock::now() + mOptions.timeout)) {
      sayError(mErrors, "the output was not written within " + timeoutText());
      outcome.result = interrupted() ? outcome.result : RunResult::kFailed;
    }
    return outcome;
  }

 private:
  // Every phase in order; the initial clients subscribe once the module's
  // server is registered, and the steps run while the module is started.
  bool drive(const Scenario& steps) {
    for (const Phase phase : qor::iface::vorel::kAllPhases) {
      const std::string name(qor::iface::vorel::phaseName(phase));
      if (stopping() || !settleOrSay("before " + name) || !runPhase(phase, mOptions.timeout)) {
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

  bool runPhase(Phase phase, std::chrono::milliseconds timeout) {
    const std::string name(qor::iface::vorel::phaseName(phase));
    mRequested.insert(phase);
    const bool confirmed = mHost->runPhase(phase, timeout);
    mEvents.phase(name, confirmed);
    if (!confirmed) {
      sayError(mErrors, "phase " + name + " was not confirmed within " +
                            std::to_string(timeout.count()) + " ms");
    }
    return confirmed;
  }

  // After a failure or a stop: each teardown phase whose counterpart was
  // requested and that was not requested itself, in their order, all within
  // one timeout; then the module must become quiet within what is left.
  bool tearDown(bool completed) {
    const auto deadline = Clock::now() + mOptions.timeout;
    if (!completed) {
      for (const Teardown& teardown : kTeardownPhases) {
        if (mRequested.count(teardown.undoes) != 0 && mRequested.count(teardown.phase) == 0) {
          runPhase(teardown.phase, remaining(deadline));
        }
      }
    }
    const bool quiet = makeQuiet(deadline);
    if (!quiet) {
      sayError(mErrors, "the module did not become quiet within " + timeoutText() +
                            " of its teardown; it is left loaded");
    }
    return quiet;
  }

  // Quiet: no session open, nothing left to deliver, every active object
  // idle and no server registered, so that nothing outside the library
  // holds or runs any of its code. Sessions the module left open are closed
  // from the engine's side.
  bool makeQuiet(Clock::time_point deadline) {
    Engine& engine = Engine::instance();
    if (!flush(deadline) || !qor::platform::tesk::waitUntilIdle(remaining(deadline))) {
      return false;
    }
    engine.closeAllSessions();
    return flush(deadline) && qor::platform::tesk::waitUntilIdle(remaining(deadline)) &&
           engine.openSessionCount() == 0 &&
           !qor::iface::morv::IMorv::Connect()->GetColorCalibrationServer();
  }

  // The initial clients subscribe one after the other, all within one
  // timeout, through the one measurement server.
  bool subscribeInitialClients() {
    if (mOptions.clientCount <= 0) {
      return true;
    }
    const auto server = measurementServer("client-1", "subscribe", "after infraRegisterModule");
    if (!server) {
      return false;
    }
    const auto deadline = Clock::now() + mOptions.timeout;
    for (int i = 1; i <= mOptions.clientCount; ++i) {
      if (stopping()) {
        return false;
      }
      if (Clock::now() > deadline) {
        sayError(mErrors, std::to_string(mOptions.clientCount) +
                              " clients did not subscribe within " + timeoutText() + " (" +
                              std::to_string(i - 1) + " did)");
        return false;
      }
      server->Subscribe(client("client-" + std::to_string(i)));
    }
    return true;
  }

  // The steps in chunks: the next chunk is prepared while the current one
  // plays.
  bool playSteps(const Scenario& steps) {
    std::size_t unsettled = 0;
    std::future<PreparedSteps> next = prepareSteps(steps, 0);
    for (std::size_t first = 0; first < steps.size(); first += kStepsBetweenSettles) {
      const PreparedSteps prepared = next.get();
      if (first + kStepsBetweenSettles < steps.size()) {
        next = prepareSteps(steps, first + kStepsBetweenSettles);
      }
      for (const PreparedStep& step : prepared) {
        if (!playStep(step, unsettled)) {
          return false;
        }
      }
    }
    return true;
  }

  // Plays `step`; `unsettled` counts the steps since the run last settled.
  bool playStep(const PreparedStep& step, std::size_t& unsettled) {
    if (stopping()) {
      return false;
    }
    if (step.settleBefore || ++unsettled >= kStepsBetweenSettles) {
      unsettled = 0;
      if (!settleOrSay("before the step at " + where(step.line))) {
        return false;
      }
    }
    if (step.message) {
      Engine::instance().publish(step.message);
    } else if (!play(*step.unsent)) {
      return false;
    }
    if (step.settleAfter) {
      unsettled = 0;
      return settleOrSay("after the step at " + where(step.line));
    }
    return true;
  }

  std::string where(int line) const { return mOptions.scenarioName + ":" + std::to_string(line); }

  // The run's timeout as messages give it, "5000 ms".
  std::string timeoutText() const { return std::to_string(mOptions.timeout.count()) + " ms"; }

  // A step that sends no message, or a chart's messages.
  bool play(const Step& step) {
    if (const auto* chart = std::get_if<ChartStep>(&step.action)) {
      return play(*chart, where(step.line));
    }
    if (const auto* state = std::get_if<PrinterStateStep>(&step.action)) {
      mPrinterState.set(*state);
      return true;
    }
    if (const auto* subscribe = std::get_if<SubscribeStep>(&step.action)) {
      return changeSubscription(&IILSMeasurementServer::Subscribe, "subscribe", subscribe->client,
                                "at " + where(step.line));
    }
    return changeSubscription(&IILSMeasurementServer::Unsubscribe, "unsubscribe",
                              std::get<UnsubscribeStep>(step.action).client,
                              "at " + where(step.line));
  }

  // Sends the chart's messages as one job and waits until the module has
  // handled them, so that the clients know which results come from it.
  bool play(const ChartStep& step, const std::string& where) {
    if (!step.play) {
      sayError(mErrors, "the chart of the step at " + where + " was not loaded");
      return false;
    }
    mPlaying->play.store(step.play.get(), std::memory_order_release);
    const std::vector<IlsStep> planned =
        step.play->plan ? step.play->plan() : std::vector<IlsStep>();
    for (const IlsStep& message : step.play->plan ? planned : step.play->messages) {
      Engine::instance().publish(inlineColorSensorMessage(message));
    }
    const bool settled = settleOrSay("after the chart at " + where);
    mPlaying->play.store(nullptr, std::memory_order_release);
    return settled;
  }

  // Calls `change` on the module's measurement server with the client that
  // `name` stands for.
  bool changeSubscription(
      void (IILSMeasurementServer::*change)(std::shared_ptr<IILSMeasurementClient>),
      const char* action,
      const std::string& name,
      const std::string& when) {
    const auto server = measurementServer(name, action, when);
    if (server) {
      (*server.*change)(client(name));
    }
    return server != nullptr;
  }

  // The module's measurement server; nullptr, with a message saying why
  // `name` cannot `action` `when`, while no server is registered.
  std::shared_ptr<IILSMeasurementServer> measurementServer(const std::string& name,
                                                           const char* action,
                                                           const std::string& when) {
    const auto server = qor::iface::morv::IMorv::Connect()->GetColorCalibrationServer();
    if (!server) {
      sayError(mErrors, escapeControlCharacters(name) + " cannot " + action + " " + when +
                            ": no color calibration server is registered");
      return nullptr;
    }
    return server->GetILSMeasurementServer();
  }

  // The one client object that `name` stands for during the run.
  std::shared_ptr<NamedClient> client(const std::string& name) {
    auto& client = mClients[name];
    if (!client) {
      client = std::make_shared<NamedClient>(name, mEvents, mOptions, mPlaying);
    }
    return client;
  }

  bool settleOrSay(const std::string& when) {
    const bool settled = settle();
    if (!settled) {
      sayError(mErrors, "the module and the engine did not finish their work within " +
                            timeoutText() + " (" + when + ")");
    }
    return settled;
  }

  // Waits until the engine has handed over everything sent so far and every
  // active object is idle, at once, and the writer has caught up. A task may
  // send a printer-state request (the only request the module makes) whose
  // reply posts another task, so this repeats until a round in which no
  // request was answered.
  bool settle() {
    const auto deadline = Clock::now() + mOptions.timeout;
    bool settled = flush(deadline);
    for (std::size_t requests = mPrinterState.requestCount(); settled;) {
      settled = qor::platform::tesk::waitUntilIdle(remaining(deadline)) && flush(deadline);
      const std::size_t requestsNow = mPrinterState.requestCount();
      if (requestsNow == requests) {
        break;
      }
      requests = requestsNow;
    }
    return settled && mEvents.waitForBacklog(kWriterBacklog, deadline);
  }

  static bool flush(Clock::time_point deadline) {
    return Engine::instance().flush(remaining(deadline));
  }

  bool interrupted() const {
    return mOptions.stopSignal != nullptr && mOptions.stopSignal->load() != 0;
  }

  // A signal, or output that can no longer be written: playing on is of no
  // use.
  bool stopping() const { return interrupted() || mEvents.failed(); }

  const RunOptions& mOptions;
  EventWriter& mEvents;
  std::ostream& mErrors;
  EventRouting mRouting;
  PrinterStateResponder mPrinterState;
  std::unique_ptr<ModuleHost> mHost;
  std::set<Phase> mRequested;
  std::map<std::string, std::shared_ptr<NamedClient>> mClients;
  const std::shared_ptr<PlayingChart> mPlaying = std::make_shared<PlayingChart>();
};

}  // namespace

RunOutcome playScenario(const Scenario& steps,
                        const RunOptions& options,
                        EventWriter& events,
                        std::ostream& errors) {
  return ScenarioRun(options, events, errors).run(steps);
}

RunResult runScenario(const Scenario& steps,
                      const RunOptions& options,
                      EventWriter& events,
                      std::ostream& errors) {
  return playScenario(steps, options, events, errors).result;
}

}  // namespace zelk::host
