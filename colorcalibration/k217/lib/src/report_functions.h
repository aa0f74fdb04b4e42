// The function names that the module's trace lines and fatal reports carry.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_REPORT_FUNCTIONS_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_REPORT_FUNCTIONS_H_

// A report's function name is part of the log format that readers of the log
// and its tools match on, so each is written out here as a literal rather
// than taken from the compiler (__func__ and its relatives differ between
// compilers and name lambdas each in their own way). The lifecycle tasks carry
// the name of their lambda as the target's compiler prints it.
namespace qor::brulo::zelk::colorcalibration::report_function {

inline constexpr char kInitModule[] =
    "qor::brulo::zelk::colorcalibration::Module::initModule::<lambda_1>::operator ()";
inline constexpr char kInfraRegisterModule[] =
    "qor::brulo::zelk::colorcalibration::Module::infraRegisterModule::<lambda_1>::operator ()";
inline constexpr char kConnectModule[] =
    "qor::brulo::zelk::colorcalibration::Module::connectModule::<lambda_1>::operator ()";
inline constexpr char kPrepareModule[] =
    "qor::brulo::zelk::colorcalibration::Module::prepareModule::<lambda_1>::operator ()";
inline constexpr char kStopModule[] =
    "qor::brulo::zelk::colorcalibration::Module::stopModule::<lambda_1>::operator ()";
inline constexpr char kDisconnectModule[] =
    "qor::brulo::zelk::colorcalibration::Module::disconnectModule::<lambda_1>::operator ()";
inline constexpr char kTerminateModule[] =
    "qor::brulo::zelk::colorcalibration::Module::terminateModule::<lambda_1>::operator ()";

inline constexpr char kStateInfraRegister[] =
    "qor::brulo::zelk::colorcalibration::State::vorel_infraRegister";
inline constexpr char kStateAddClient[] = "qor::brulo::zelk::colorcalibration::State::addClient";
inline constexpr char kStateRemoveClient[] =
    "qor::brulo::zelk::colorcalibration::State::removeClient";

inline constexpr char kClientConnect[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::vorel_connect";
inline constexpr char kClientDisconnect[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::vorel_disconnect";
inline constexpr char kClientInlineColorSensor[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::"
    "onAccessorEvent_ac_cm_notify_inline_color_sensor_value";
inline constexpr char kClientComponentState[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::"
    "onAccessorEvent_ac_cm_notify_component_state_2";
inline constexpr char kClientParseLabValues[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::parseLabValues";
inline constexpr char kClientParseUint16Values[] =
    "qor::brulo::zelk::colorcalibration::ColorCalibrationAccessorClient::parseUint16Values";

}  // namespace qor::brulo::zelk::colorcalibration::report_function

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_REPORT_FUNCTIONS_H_
