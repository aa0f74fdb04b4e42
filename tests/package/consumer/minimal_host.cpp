// A minimal host of the color calibration module: it loads the module, drives
// its fourteen lifecycle phases, subscribes one client once the server is
// registered, and while the module is started has the engine publish one
// inline color sensor measurement. Exit status 0 when the client received it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "dynamic_library.h"
#include "engine.h"
#include "measurement.h"
#include "module_framework.h"

using namespace qor::iface;
using qor::platform::tolvik::Message;
using namespace std::chrono_literals;

// Hears the results on the module's thread.
struct Client : morv::IILSMeasurementClient {
  std::promise<morv::ILSMeasurementResult> received;
  void OnILSMeasurementResult(const morv::ILSMeasurementResult& result) override {
    received.set_value(result);
  }
};

// Flags invalid, first, last; then sensor by sensor the L, a and b arrays of
// 16 big-endian 16-bit numbers (16 patches of L* 50, a* 0, b* 0), an empty
// field between two sensors.
std::shared_ptr<Message> oneMeasurement() {
  const auto array = [](std::uint8_t high, std::uint8_t low) {
    Message::Bytes bytes;
    for (int patch = 0; patch < 16; ++patch)
      bytes.data.insert(bytes.data.end(), {high, low});
    return bytes;
  };
  std::vector<Message::Field> fields{false, true, true};
  for (int sensor = 0; sensor < 4; ++sensor) {
    if (sensor > 0)
      fields.emplace_back();
    fields.emplace_back(array(0x13, 0x88));  // 5000: L* 50.00
    fields.emplace_back(array(0x31, 0x9c));  // 12700: a* 0.00
    fields.emplace_back(array(0x31, 0x9c));  // 12700: b* 0.00
  }
  return std::make_shared<Message>(20533, std::move(fields));
}

int fail(const char* what) {
  std::fprintf(stderr, "minimal_host: %s\n", what);
  return 1;
}

int main() {
  std::string error;
  auto library = qor::platform::loader::DynamicLibrary::Open(ZELK_MODULE_PATH, error);
  auto entry = library
                   ? reinterpret_cast<vorel::ModuleEntry>(library->symbol(vorel::kModuleEntryName))
                   : nullptr;
  vorel::IModule* module = entry ? entry("ZELK_COLORCALIBRATION") : nullptr;
  if (module == nullptr)
    return fail(error.empty() ? "no module in the library" : error.c_str());

  std::mutex mutex;
  std::condition_variable confirmedChanged;
  std::size_t confirmed = 0;  // Confirmations arrive on the module's thread.
  module->setConfirmationListener([&](vorel::Phase) {
    std::lock_guard lock(mutex);
    ++confirmed;
    confirmedChanged.notify_all();
  });

  auto client = std::make_shared<Client>();
  auto result = client->received.get_future();
  std::shared_ptr<morv::IILSMeasurementServer> server;
  for (std::size_t done = 0; done < vorel::kAllPhases.size(); ++done) {
    const vorel::Phase phase = vorel::kAllPhases[done];
    vorel::startPhase(*module, phase);
    std::unique_lock lock(mutex);
    if (!confirmedChanged.wait_for(lock, 5s, [&] { return confirmed > done; }))
      return fail("a phase was not confirmed");
    lock.unlock();
    if (phase == vorel::Phase::kInfraRegister) {
      const auto registered = morv::IMorv::Connect()->GetColorCalibrationServer();
      if (!registered)
        return fail("no color calibration server is registered");
      server = registered->GetILSMeasurementServer();
      server->Subscribe(client);
    }
    if (phase == vorel::Phase::kStart) {
      qor::platform::tolvik::Engine::instance().publish(oneMeasurement());
      if (result.wait_for(5s) != std::future_status::ready)
        return fail("no measurement arrived");
    }
  }
  // What refers to the module's objects goes before the library is unloaded.
  module->setConfirmationListener({});
  server.reset();

  const morv::ILSMeasurementResult measurement = result.get();
  const auto& sensor4 = measurement.getSensorData(4);
  if (!measurement.getDataIsOk() || sensor4.size() != 16)
    return fail("wrong measurement");
  const double lightness = sensor4.front().getL();
  if (lightness < 49.995 || lightness > 50.005)
    return fail("wrong L* value");
  std::printf("14 phases confirmed, one measurement received: sensor 4 L* %.2f\n", lightness);
  return 0;
}
