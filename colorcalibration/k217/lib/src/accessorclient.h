// The color calibration module's link to the engine's accessor message service.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_ACCESSORCLIENT_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_ACCESSORCLIENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "accessor.h"
#include "active_object.h"
#include "measurement.h"

namespace qor::brulo::zelk {
class AccessorClient;
}  // namespace qor::brulo::zelk

namespace qor::brulo::zelk::colorcalibration {

struct IState;

namespace tesk = qor::iface::tesk;
namespace tolvik = qor::iface::tolvik;
namespace morv = qor::iface::morv;

// Connects the module to the accessor service as "ZELK_COLORCALIBRATION" and
// turns what the engine sends into the module's output: every inline color
// sensor message (id 20533) becomes one ILSMeasurementResult handed to the
// client registry, and every update of component 601 that lists the reason
// 0x1230021 is filed as an Error with "ColorCalibrationServer".
//
// Owned by the Module, which creates it (as a shared object) in its
// initModule task and connects and disconnects it in its connectModule and
// disconnectModule tasks. Every operation runs on the module's active
// object; the constructor reaches its confined data and so must run there
// too. A client serves one connection: once disconnected, it stays so, and
// only a new client (a later initModule) connects again.
//
// The event handlers hold only a weak reference to the client: an event that
// arrives, or is still queued, after the client has been destroyed is dropped.
// A client destroyed while connected closes its session, so that the engine
// neither sends to it nor keeps its event clients; the module releases it in
// a task of the active object (its unload's last one), the only place where
// its confined data may be used. Destroyed elsewhere it touches nothing.
class ColorCalibrationAccessorClient
    : public std::enable_shared_from_this<ColorCalibrationAccessorClient> {
 public:
  static constexpr const char kSessionName[] = "ZELK_COLORCALIBRATION";
  static constexpr int kInlineColorSensorValueId = 20533;
  static constexpr int kWatchedComponent = 601;
  static constexpr int kWatchedReason = 0x1230021;
  static constexpr const char kErrorServerName[] = "ColorCalibrationServer";

  // Keeps `state` and creates the AccessorClient. Runs on `activeObject`.
  ColorCalibrationAccessorClient(std::shared_ptr<tesk::IActiveObject> activeObject,
                                 std::shared_ptr<IState> state);

  // Closes the session when still connected and run on the active object's
  // thread; elsewhere it touches nothing.
  virtual ~ColorCalibrationAccessorClient();

  ColorCalibrationAccessorClient(const ColorCalibrationAccessorClient&) = delete;
  ColorCalibrationAccessorClient& operator=(const ColorCalibrationAccessorClient&) = delete;

  // Opens the session and subscribes the two handlers. A client that is
  // already connected, or was disconnected, reports and changes nothing.
  // When no session could be opened (reported by the AccessorClient) it
  // stays unconnected, and a later call tries again.
  void vorel_connect();

  // Closes the session and releases the AccessorClient. After the first call
  // a further one reports and does nothing.
  void vorel_disconnect();

  // Builds one result from an inline color sensor message and hands it to
  // the registry, which delivers it to every subscribed client.
  void onAccessorEvent_ac_cm_notify_inline_color_sensor_value(
      std::shared_ptr<tolvik::IMessage> message);

  // Files the watched reason's Error when `component` is 601 and `reasons`
  // lists 0x1230021; the two state values are not used.
  void onAccessorEvent_ac_cm_notify_component_state_2(int component,
                                                      int firstState,
                                                      int secondState,
                                                      std::vector<int> reasons);

  // Decodes one sensor's L, a and b byte arrays (fields `lField`, `aField`,
  // `bField` of `message`) into L*a*b* values, last position first. Sizes
  // other than 32, 38 or 46 bytes, and arrays of unequal length, are
  // reported; the list then holds as many values as every array provides.
  static std::vector<morv::Lab> parseLabValues(std::shared_ptr<tolvik::IMessage> message,
                                               int lField,
                                               int aField,
                                               int bField);

 private:
  struct InnerData {
    static constexpr const char kTypeName[] =
        "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::InnerData";
    std::shared_ptr<IState> mState;
    std::shared_ptr<AccessorClient> mAccessorClient;
    // Set by vorel_connect; mAccessorClient is empty once disconnected.
    bool mConnected = false;
  };

  // Big-endian 16-bit numbers, read in place from the bytes of a byte array:
  // a view, made and used within one call.
  struct Uint16Values {
    const unsigned char* bytes;
    std::size_t count;
    std::uint16_t operator[](std::size_t index) const {
      return static_cast<std::uint16_t>(bytes[2 * index] << 8 | bytes[2 * index + 1]);
    }
  };

  // The numbers in the first `length` bytes of `storage` (an odd last byte
  // ignored); never more than the storage holds. They are read from
  // `storage`, which must outlive them.
  static Uint16Values parseUint16Values(const std::vector<int>& storage, int length);

  static void reportWatchedReason();

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  tesk::Inner<InnerData> mInner;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_ACCESSORCLIENT_H_
