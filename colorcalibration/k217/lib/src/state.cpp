#include "state.h"

#include <algorithm>
#include <utility>

#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {
namespace {

using ClientList = std::list<std::shared_ptr<morv::IILSMeasurementClient>>;

// Matches the entries that hold the very same client object.
auto holds(const std::shared_ptr<morv::IILSMeasurementClient>& client) {
  return [object = client.get()](const std::shared_ptr<morv::IILSMeasurementClient>& entry) {
    return entry.get() == object;
  };
}

bool isListed(const ClientList& clients,
              const std::shared_ptr<morv::IILSMeasurementClient>& client) {
  return std::any_of(clients.begin(), clients.end(), holds(client));
}

}  // namespace

State::State(std::shared_ptr<tesk::IActiveObject> activeObject)
    : mActiveObject(activeObject), mInner(std::move(activeObject)) {}

// The members' destructors empty the list and then release the active object;
// nothing here may go through the checked access.
State::~State() = default;

void State::vorel_infraRegister() {
  if (!mInner.get()->mClients.empty()) {
    QOR_FATAL("qor::brulo::zelk::colorcalibration::State::vorel_infraRegister",
              "mClients not empty");
  }
}

void State::vorel_stop() {
  mInner.get()->mClients.clear();
}

void State::addClient(std::shared_ptr<morv::IILSMeasurementClient> client) {
  ClientList& clients = mInner.get()->mClients;
  if (isListed(clients, client)) {
    QOR_FATAL("qor::brulo::zelk::colorcalibration::State::addClient", "Client already subscribed!");
  }
  clients.push_back(std::move(client));
}

void State::removeClient(std::shared_ptr<morv::IILSMeasurementClient> client) {
  ClientList& clients = mInner.get()->mClients;
  if (!isListed(clients, client)) {
    QOR_FATAL("qor::brulo::zelk::colorcalibration::State::removeClient",
              "Client wasn't subscribed!");
  }
  clients.remove_if(holds(client));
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
