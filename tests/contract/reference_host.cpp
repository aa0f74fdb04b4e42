// The reference host: loads a copy of the module library that sits beside
// the reference platform, drives it through a fixed script and prints what
// happened, one line per event, in an order that is the same on every run:
// the host waits until the module and the engine have nothing left to do
// before each next step. Trace lines and fatal reports carry no source
// line. Checks that fail are told on standard error, and the exit status is
// then 1.
//
//   reference_host MODULE_LIBRARY
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "accessor.h"
#include "contract_host_support.h"
#include "measurement.h"
#include "module_framework.h"
#include "reference_active_object.h"
#include "reference_engine.h"
#include "reference_measurement.h"
#include "reference_trace.h"

namespace zelk::contract {
namespace {

namespace morv = qor::iface::morv;
namespace tolvik = qor::reference::tolvik;
namespace vorel = qor::iface::vorel;
using vorel::Phase;

constexpr char kModuleName[] = "ZELK_COLORCALIBRATION";
constexpr int kInlineColorSensorEvent = 20533;
constexpr int kComponentStateEvent = 20531;
constexpr int kPrinterStateRequest = 54;
constexpr int kWatchedReason = 0x1230021;

// The host's output: every line, from whichever thread, printed at once and
// kept for the checks.
class Transcript {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mMutex);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    mLines.push_back(line);
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLines.size();
  }

  // How many lines from line `first` on contain `text`.
  int countSince(std::size_t first, const std::string& text) {
    std::lock_guard<std::mutex> lock(mMutex);
    int count = 0;
    for (std::size_t index = first; index < mLines.size(); ++index) {
      count += mLines[index].find(text) != std::string::npos ? 1 : 0;
    }
    return count;
  }

 private:
  std::mutex mMutex;
  std::vector<std::string> mLines;
};

std::string formatted(const char* format, double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), format, value);
  return text.data();
}

std::string traceLine(const qor::reference::yunt::TraceRecord& record) {
  using Kind = qor::reference::yunt::TraceRecord::Kind;
  const std::string head =
      record.kind == Kind::kFatal
          ? "FATAL " + std::to_string(record.severity) + " " + std::to_string(record.component)
          : std::string("TRACE");
  return head + " " + record.tag + " " + record.function + " (" + record.file +
         "): " + record.message;
}

// A measurement client: says what it receives and counts it. Called on the
// module's active object; owned by the script, and by the module's
// registry while subscribed.
class Client final : public morv::IILSMeasurementClient {
 public:
  Client(std::string name, Transcript& transcript)
      : mName(std::move(name)), mTranscript(transcript) {}

  void OnILSMeasurementResult(const morv::ILSMeasurementResult& result) override {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mResults;
    }
    std::string flags = result.getDataIsOk() ? "data ok" : "data not ok";
    flags += result.getIsFirstMeasurementOfJob() ? ", first of job" : "";
    flags += result.getIsLastMeasurementOfJob() ? ", last of job" : "";
    mTranscript.add(mName + " receives: " + flags);
    for (int sensor = 1; sensor <= morv::ILSMeasurementResult::kSensorCount; ++sensor) {
      const std::vector<morv::Lab>& values = result.getSensorData(sensor);
      if (values.empty()) {
        continue;
      }
      std::string line =
          "  sensor " + std::to_string(sensor) + ", " + std::to_string(values.size()) + " values:";
      for (const morv::Lab& value : values) {
        line += formatted(" %.2f", value.getL()) + formatted("/%.2f", value.getA()) +
                formatted("/%.2f", value.getB());
      }
      mTranscript.add(line);
    }
  }

  const std::string& name() const { return mName; }

  int results() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mResults;
  }

 private:
  const std::string mName;
  Transcript& mTranscript;
  std::mutex mMutex;
  int mResults = 0;
};

// --- The engine's messages ----------------------------------------------------

std::vector<std::uint8_t> bigEndian(const std::vector<int>& numbers) {
  std::vector<std::uint8_t> bytes;
  for (const int number : numbers) {
    bytes.push_back(static_cast<std::uint8_t>(number >> 8));
    bytes.push_back(static_cast<std::uint8_t>(number & 0xff));
  }
  return bytes;
}

// An inline color sensor message of `patches` values per sensor, in
// hundredths: every value of the message differs from every other, so that
// a swapped sensor, component or order shows. `series` tells messages
// apart. `lBytes` shortens each L array to that many bytes.
std::shared_ptr<tolvik::Message> measurement(int patches,
                                             int series,
                                             bool first,
                                             bool last,
                                             int lBytes = -1) {
  auto message = std::make_shared<tolvik::Message>(kInlineColorSensorEvent);
  message->setBool(0, false);
  message->setBool(1, first);
  message->setBool(2, last);
  for (int sensor = 0; sensor < morv::ILSMeasurementResult::kSensorCount; ++sensor) {
    std::vector<int> l, a, b;
    for (int patch = 0; patch < patches; ++patch) {
      l.push_back(2000 + 250 * patch + 10 * sensor + series);
      a.push_back(12700 + 100 * (patch - 11) + 7 * sensor + series);
      b.push_back(12700 - 75 * patch + 3 * sensor + series);
    }
    std::vector<std::uint8_t> lArray = bigEndian(l);
    if (lBytes >= 0) {
      lArray.resize(static_cast<std::size_t>(lBytes));
    }
    message->setBytes(3 + 4 * sensor, std::move(lArray));
    message->setBytes(4 + 4 * sensor, bigEndian(a));
    message->setBytes(5 + 4 * sensor, bigEndian(b));
  }
  return message;
}

// A measurement whose data the engine marks as not valid: flags only.
std::shared_ptr<tolvik::Message> invalidMeasurement() {
  auto message = std::make_shared<tolvik::Message>(kInlineColorSensorEvent);
  message->setBool(0, true);
  message->setBool(1, false);
  message->setBool(2, true);
  return message;
}

// A component-state notification: it carries at most 20 reasons, and
// announces `count` of them.
std::shared_ptr<tolvik::Message> componentState(int component,
                                                const std::vector<int>& reasons,
                                                int count) {
  auto message = std::make_shared<tolvik::Message>(kComponentStateEvent);
  message->setInt(0, component);
  message->setInt(1, 3);
  message->setInt(2, 4);
  message->setInt(3, count);
  for (std::size_t index = 0; index < reasons.size() && index < 20; ++index) {
    message->setInt(4 + static_cast<int>(index), reasons[index]);
  }
  return message;
}

// The answer to a printer-state request: the state and every reason.
std::shared_ptr<tolvik::Message> printerState(const std::vector<int>& reasons) {
  auto message = std::make_shared<tolvik::Message>(kPrinterStateRequest);
  message->setInt(1, 5);
  message->setInt(2, 6);
  message->setInt(3, static_cast<int>(reasons.size()));
  for (std::size_t index = 0; index < reasons.size(); ++index) {
    message->setInt(4 + static_cast<int>(index), reasons[index]);
  }
  return message;
}

std::vector<int> reasonsEndingWith(int count, int last) {
  std::vector<int> reasons;
  for (int reason = 1; reason < count; ++reason) {
    reasons.push_back(0x1000 + reason);
  }
  reasons.push_back(last);
  return reasons;
}

// One line on what the platform holds of the module now.
void platformState(Transcript& transcript) {
  transcript.add("platform: " + std::to_string(tolvik::openSessionCount()) + " open sessions, " +
                 std::to_string(tolvik::subscriptionCount()) + " event subscriptions, " +
                 (qor::reference::morv::hasRegisteredServer() ? "a server" : "no server") +
                 " registered, " + std::to_string(qor::reference::tesk::liveActiveObjectCount()) +
                 " active objects");
}

// --- The script ---------------------------------------------------------------

// Drives the loaded module: phases, clients and engine messages, each step
// followed by a wait until nothing is left to do, so that every step's
// consequences are in the transcript before the next step starts. Runs on
// the host's main thread.
class Script {
 public:
  Script(vorel::IModule& module, Transcript& transcript, Checks& checks)
      : mModule(module), mTranscript(transcript), mChecks(checks) {
    mModule.setConfirmationListener([this](Phase phase) { confirmed(phase); });
  }

  ~Script() { mModule.setConfirmationListener(nullptr); }

  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  void section(const std::string& title) { mTranscript.add("== " + title); }

  // Starts `phase` and checks that it is confirmed exactly once.
  void phase(Phase phase) {
    const std::string name(vorel::phaseName(phase));
    Watchdog::start().step(name);
    mTranscript.add("phase " + name);
    const int before = confirmations(phase);
    vorel::startPhase(mModule, phase);
    settle();
    const int confirmed = confirmations(phase) - before;
    mChecks.expect(confirmed == 1,
                   name + " was confirmed " + std::to_string(confirmed) + " times, not once");
  }

  void phases(std::initializer_list<Phase> phases) {
    for (const Phase each : phases) {
      phase(each);
    }
  }

  // Subscribes (or unsubscribes) `client` through the registered server,
  // on this thread, as a client of the measurement interface does.
  void subscribe(const std::shared_ptr<Client>& client, bool subscribing = true) {
    const std::string step = client->name() + (subscribing ? " subscribes" : " unsubscribes");
    Watchdog::start().step(step);
    mTranscript.add(step);
    std::shared_ptr<morv::IColorCalibrationServer> server =
        morv::IMorv::Connect()->GetColorCalibrationServer();
    mChecks.expect(server != nullptr,
                   "no color calibration server is registered for " + client->name());
    if (server == nullptr) {
      return;
    }
    std::shared_ptr<morv::IILSMeasurementServer> measurements = server->GetILSMeasurementServer();
    if (subscribing) {
      measurements->Subscribe(client);
    } else {
      measurements->Unsubscribe(client);
    }
    settle();
  }

  // The engine sends `event`; `what` says what it is.
  void publish(const std::string& what, std::shared_ptr<tolvik::Message> event) {
    Watchdog::start().step("the event: " + what);
    mTranscript.add("engine sends " + what);
    tolvik::publish(std::move(event));
    settle();
  }

  // Lets the engine's sessions hear from it: a notification, then a request
  // of each kind.
  void sessionCallbacks() {
    Watchdog::start().step("the session callbacks");
    mTranscript.add("engine notifies its sessions and makes a request of each kind");
    tolvik::notifySessions();
    tolvik::requestOfSessions(1, std::make_shared<tolvik::Message>(7001));
    tolvik::requestOfSessions(2, std::make_shared<tolvik::Message>(7002));
    settle();
  }

 private:
  void confirmed(Phase phase) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mConfirmations[static_cast<std::size_t>(phase)];
    }
    mTranscript.add("confirmed " + std::string(vorel::phaseName(phase)));
  }

  int confirmations(Phase phase) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mConfirmations[static_cast<std::size_t>(phase)];
  }

  // Waits until neither the engine nor any active object has work left:
  // until a round of waiting for both finds that nothing new was posted or
  // queued meanwhile.
  void settle() {
    for (;;) {
      const std::uint64_t before = work();
      if (!tolvik::flush(kStepDeadline) || !qor::reference::tesk::waitUntilIdle(kStepDeadline)) {
        std::fprintf(stderr, "contract host: the module's work did not end within %lld s\n",
                     static_cast<long long>(kStepDeadline.count()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
      }
      if (work() == before) {
        return;
      }
    }
  }

  static std::uint64_t work() {
    return qor::reference::tesk::postedTaskCount() + tolvik::queuedDeliveryCount();
  }

  vorel::IModule& mModule;
  Transcript& mTranscript;
  Checks& mChecks;
  std::mutex mMutex;
  std::array<int, vorel::kAllPhases.size()> mConfirmations{};
};

// Routes the platform's trace lines, error reports and engine events into
// the transcript, with trace level 2 (the accessor layer's lines too).
void listenToThePlatform(Transcript& transcript) {
  qor::reference::yunt::setTraceLevel(2);
  qor::reference::yunt::setTraceSink(
      [&transcript](const qor::reference::yunt::TraceRecord& r) { transcript.add(traceLine(r)); });
  qor::reference::morv::setErrorObserver(
      [&transcript](const std::string& server, const morv::Error& error) {
        transcript.add("error report to " + server + ": type " +
                       std::to_string(static_cast<int>(error.getType())) + ", mri " +
                       error.getMri() + ", code " + error.getCode());
      });
  tolvik::setEngineObserver(
      [&transcript](const std::string& line) { transcript.add("engine: " + line); });
}

// The fourteen phases with two clients subscribed after
// infraRegisterModule, and every kind of engine message while started.
void printJob(Script& script, Transcript& transcript, Checks& checks) {
  script.section("a print job through the fourteen phases");
  const std::size_t start = transcript.size();
  auto first = std::make_shared<Client>("client-1", transcript);
  auto second = std::make_shared<Client>("client-2", transcript);
  script.phases({Phase::kInit, Phase::kInfraRegister});
  script.subscribe(first);
  script.subscribe(second);
  script.phases({Phase::kRegister, Phase::kConnect, Phase::kRecoverInternal,
                 Phase::kRecoverSynchronize, Phase::kRecoverCleanup, Phase::kStartupExternal,
                 Phase::kPrepare, Phase::kStart});
  platformState(transcript);
  script.publish("a measurement of 16 patches, the first of the job",
                 measurement(16, 0, true, false));
  script.subscribe(second, false);
  script.publish("a measurement of 19 patches", measurement(19, 1, false, false));
  script.publish("a measurement of 23 patches, the last of the job",
                 measurement(23, 2, false, true));
  script.publish("a measurement whose data are not valid", invalidMeasurement());
  script.publish("a measurement whose L arrays hold 30 bytes", measurement(16, 3, true, true, 30));
  script.publish("the watched reason twice for component 601",
                 componentState(601, {5, kWatchedReason, kWatchedReason}, 3));
  script.publish("the watched reason for component 600", componentState(600, {kWatchedReason}, 1));
  tolvik::answerRequests(kPrinterStateRequest, printerState(reasonsEndingWith(21, kWatchedReason)));
  script.publish("21 reasons for component 601, whose printer state the engine answers",
                 componentState(601, reasonsEndingWith(21, kWatchedReason), 21));
  tolvik::answerRequests(kPrinterStateRequest, nullptr);
  script.publish("21 reasons for component 601, whose printer state request fails",
                 componentState(601, reasonsEndingWith(21, kWatchedReason), 21));
  script.sessionCallbacks();
  script.phase(Phase::kStop);
  script.publish("a measurement after stopModule", measurement(16, 4, true, true));
  script.phases({Phase::kInfraStop, Phase::kDisconnect, Phase::kTerminate});
  platformState(transcript);
  checks.expect(first->results() == 5,
                "client-1 received " + std::to_string(first->results()) + " results, not 5");
  checks.expect(second->results() == 1, "client-2 received " + std::to_string(second->results()) +
                                            " results, not 1 (it unsubscribed after the first)");
  checks.expect(transcript.countSince(start, "error report to ColorCalibrationServer") == 2,
                "the print job did not file exactly 2 error reports");
}

// A repeated initModule while a client is subscribed and the accessor
// client connected: nothing of the previous objects may remain.
void repeatedInit(Script& script, Transcript& transcript, Checks& checks) {
  script.section("a repeated initModule replaces the module's objects");
  auto before = std::make_shared<Client>("client-3", transcript);
  auto after = std::make_shared<Client>("client-4", transcript);
  script.phases({Phase::kInit, Phase::kInfraRegister});
  script.subscribe(before);
  script.phase(Phase::kConnect);
  script.publish("a measurement of 16 patches", measurement(16, 5, true, false));
  platformState(transcript);
  const std::size_t repeated = transcript.size();
  script.phases({Phase::kInit, Phase::kInfraRegister});
  script.subscribe(after);
  script.phase(Phase::kConnect);
  platformState(transcript);
  script.publish("a measurement of 16 patches", measurement(16, 6, false, true));
  script.publish("the watched reason for component 601", componentState(601, {kWatchedReason}, 1));
  script.phases({Phase::kStop, Phase::kDisconnect, Phase::kTerminate});
  checks.expect(before->results() == 1,
                "client-3 received " + std::to_string(before->results()) +
                    " results, not 1: it was subscribed before the repeated initModule only");
  checks.expect(after->results() == 1,
                "client-4 received " + std::to_string(after->results()) + " results, not 1");
  checks.expect(transcript.countSince(repeated, "FATAL") == 0,
                "the repeated initModule and the phases after it made fatal reports");
  checks.expect(transcript.countSince(repeated, "error report to") == 1,
                "one watched reason after the repeated initModule did not file exactly one "
                "error report");
}

// connectModule when the accessor service yields no accessor, then no
// session: confirmed and reported each time; the next one connects.
void failedConnect(Script& script, Transcript& transcript, Checks& checks) {
  script.section("connectModule without an accessor, then without a session");
  auto client = std::make_shared<Client>("client-5", transcript);
  script.phases({Phase::kInit, Phase::kInfraRegister});
  script.subscribe(client);
  const std::size_t start = transcript.size();
  tolvik::failNextConnect();
  script.phase(Phase::kConnect);
  checks.expect(transcript.countSince(start, "FATAL") >= 1,
                "connectModule without an accessor made no fatal report");
  platformState(transcript);
  script.publish("a measurement of 16 patches", measurement(16, 7, true, false));
  const std::size_t noSession = transcript.size();
  tolvik::failNextOpenSession();
  script.phase(Phase::kConnect);
  checks.expect(transcript.countSince(noSession, "FATAL") >= 1,
                "connectModule without a session made no fatal report");
  platformState(transcript);
  script.phase(Phase::kConnect);
  platformState(transcript);
  checks.expect(tolvik::openSessionCount() == 1,
                "connectModule after the failed ones opened no session");
  script.publish("a measurement of 16 patches", measurement(16, 8, false, true));
  script.phases({Phase::kStop, Phase::kDisconnect, Phase::kTerminate});
  checks.expect(client->results() == 1, "client-5 received " + std::to_string(client->results()) +
                                            " results, not 1 (only the one sent after connecting)");
}

void stopListening() {
  qor::reference::yunt::setTraceSink(nullptr);
  qor::reference::morv::setErrorObserver(nullptr);
  tolvik::setEngineObserver(nullptr);
}

// Unloads the module: it must end its active object and leave nothing of
// itself in the platform.
void unload(ModuleLibrary& library, Transcript& transcript, Checks& checks) {
  Watchdog::start().step("unloading the module");
  transcript.add("== unloading the module");
  checks.expect(library.close(), "unloading the module library failed");
  checks.expect(!library.stillLoaded(), "the module library is still loaded after unloading it");
  transcript.add("unloaded");
  platformState(transcript);
  checks.expect(qor::reference::tesk::liveActiveObjectCount() == 0,
                "the module's active object outlived the module");
  checks.expect(tolvik::openSessionCount() == 0, "a session of the module outlived the module");
  checks.expect(!qor::reference::morv::hasRegisteredServer(),
                "the module's server is still registered after the unload");
}

int run(const std::string& path) {
  Checks checks;
  Transcript transcript;
  Watchdog::start().step("loading the module");
  listenToThePlatform(transcript);
  ModuleLibrary library(path);
  const vorel::ModuleEntry entry = loadModuleEntry(library);
  if (entry == nullptr) {
    return EXIT_FAILURE;
  }
  vorel::IModule* module = entry(kModuleName);
  checks.expect(module != nullptr && module == vorel::Module::GetModule(kModuleName) &&
                    module->moduleName() == kModuleName,
                "GetVorelModule did not answer with the module named ZELK_COLORCALIBRATION");
  checks.expect(entry("NO_SUCH_MODULE") == nullptr,
                "GetVorelModule answered for a name that no module has");
  if (module == nullptr) {
    return EXIT_FAILURE;
  }
  transcript.add("loaded " + module->moduleName());
  {
    Script script(*module, transcript, checks);
    printJob(script, transcript, checks);
    repeatedInit(script, transcript, checks);
    failedConnect(script, transcript, checks);
  }
  unload(library, transcript, checks);
  stopListening();
  Watchdog::start().step("the host's exit");
  return checks.exitStatus();
}

}  // namespace
}  // namespace zelk::contract

int main(int argc, char** argv) {
  return zelk::contract::hostMain(argc, argv, zelk::contract::run);
}
