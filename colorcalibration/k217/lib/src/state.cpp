#include "state.h"

#include <utility>

#include "report_functions.h"
#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {

State::State(std::shared_ptr<tesk::IActiveObject> activeObject)
    : mActiveObject(activeObject), mInner(std::move(activeObject)) {}

// The members' destructors empty the list and then release the active object;
// nothing here may go through the checked access.
State::~State() = default;

void State::vorel_infraRegister() {
  if (!mInner.get()->mClients.empty()) {
    QOR_FATAL(report_function::kStateInfraRegister, "mClients not empty");
  }
}

void State::vorel_stop() {
  InnerData* data = mInner.get();
  data->mEntries.clear();
  data->mClients.clear();
}

void State::addClient(std::shared_ptr<morv::IILSMeasurementClient> client) {
  if (!client) {
    QOR_FATAL(report_function::kStateAddClient, "Empty client not subscribed!");
    return;
  }
  InnerData* data = mInner.get();
  auto& entries = data->mEntries[client.get()];
  if (!entries.empty()) {
    QOR_FATAL(report_function::kStateAddClient, "Client already subscribed!");
  }
  entries.push_back(data->mClients.insert(data->mClients.end(), std::move(client)));
}

void State::removeClient(std::shared_ptr<morv::IILSMeasurementClient> client) {
  InnerData* data = mInner.get();
  const auto found = data->mEntries.find(client.get());
  if (found == data->mEntries.end()) {
    QOR_FATAL(report_function::kStateRemoveClient, "Client wasn't subscribed!");
    return;
  }
  for (const auto entry : found->second) {
    data->mClients.erase(entry);
  }
  data->mEntries.erase(found);
}

// Each call holds its own reference to the client, independent of the list
// entry, for as long as the client runs.
void State::notifyClients(morv::ILSMeasurementResult result) {
  for (const auto& entry : mInner.get()->mClients) {
    const std::shared_ptr<morv::IILSMeasurementClient> client = entry;
    client->OnILSMeasurementResult(result);
  }
}

}  // namespace qor::brulo::zelk::colorcalibration
