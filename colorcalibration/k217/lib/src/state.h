// The client registry: the clients subscribed to ILS measurement results,
// and the delivery of each result to them.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_STATE_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_STATE_H_

#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "active_object.h"
#include "measurement.h"

namespace qor::brulo::zelk::colorcalibration {

namespace morv = qor::iface::morv;
namespace tesk = qor::iface::tesk;

// The registry's operations, called on the module's active object only.
// Owners hold the registry through pointers made for the concrete type, so it
// is never deleted through this interface.
struct IState {
  // Checks, before the server is registered, that no client is listed yet.
  virtual void vorel_infraRegister() = 0;

  // Drops every subscribed client.
  virtual void vorel_stop() = 0;

  // Appends `client`; a client already listed is reported and listed again,
  // an empty reference is reported and not listed.
  virtual void addClient(std::shared_ptr<morv::IILSMeasurementClient> client) = 0;

  // Removes every entry of `client`; a client not listed is reported.
  virtual void removeClient(std::shared_ptr<morv::IILSMeasurementClient> client) = 0;

  // Hands `result` to every listed client, oldest subscription first.
  virtual void notifyClients(morv::ILSMeasurementResult result) = 0;
};

// The module's one client registry. It keeps the subscribed clients in order
// of subscription and owns a reference to each while it is listed; clients
// are told apart by identity, never by content. An index by identity makes
// subscribing, and finding a client subscribed twice, cost the same however
// many clients are listed. An empty client is reported and never listed.
// All operations run on the
// module's active object, where the subscription tasks of the ILS
// measurement server and the measurement handler call them; the data are
// confined there, not locked. Owned jointly by the Module, the Server, the
// ILS measurement server and the accessor client.
class State final : public IState {
 public:
  // Binds the confined data to `activeObject`; the list starts empty.
  explicit State(std::shared_ptr<tesk::IActiveObject> activeObject);

  void vorel_infraRegister() override;
  void vorel_stop() override;
  void addClient(std::shared_ptr<morv::IILSMeasurementClient> client) override;
  void removeClient(std::shared_ptr<morv::IILSMeasurementClient> client) override;

  // Delivery is synchronous, by const reference to the one result. An
  // exception from a client ends the delivery of this result there.
  void notifyClients(morv::ILSMeasurementResult result) override;

  // Releases the clients on whichever thread lets go of the last reference,
  // without the thread check.
  virtual ~State();

  State(const State&) = delete;
  State& operator=(const State&) = delete;

 private:
  using ClientList = std::list<std::shared_ptr<morv::IILSMeasurementClient>>;

  struct InnerData {
    static constexpr const char kTypeName[] =
        "qor::brulo::zelk::colorcalibration::State::InnerData";
    ClientList mClients;
    // The entries of mClients that hold each listed client, oldest first.
    std::unordered_map<const morv::IILSMeasurementClient*, std::vector<ClientList::iterator>>
        mEntries;
  };

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  tesk::Inner<InnerData> mInner;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_STATE_H_
