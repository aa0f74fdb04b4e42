// The function names that the accessor layer's trace lines and fatal reports
// carry.
#ifndef QOR_BRULO_ZELK_ACCESSOR_REPORT_FUNCTIONS_H_
#define QOR_BRULO_ZELK_ACCESSOR_REPORT_FUNCTIONS_H_

// A report's function name is part of the log format that readers of the log
// and its tools match on, so each is written out here as a literal rather
// than taken from the compiler (__func__ and its relatives differ between
// compilers and name lambdas and local classes each in their own way). The
// reply's task and result carry their names as the target's compiler prints
// them.
namespace qor::brulo::zelk::report_function {

inline constexpr char kSetEventHandler[] = "qor::brulo::zelk::setEventHandler";

inline constexpr char kComponentStateNotification[] =
    "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_component_"
    "state_2";
inline constexpr char kComponentStateReply[] =
    "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_component_"
    "state_2::<lambda_1>::operator ()";
inline constexpr char kComponentStateRequestFailed[] =
    "qor::brulo::zelk::AccessorComponentStateClient::onAccessorEvent_ac_cm_notify_"
    "component_state_2::AccessorMessageResult::messageFailed";

inline constexpr char kClientConnect[] = "qor::brulo::zelk::AccessorClient::vorel_connect";
inline constexpr char kClientSubscribe[] = "qor::brulo::zelk::AccessorClient::subscribe";
inline constexpr char kClientSubscribeComponentState[] =
    "qor::brulo::zelk::AccessorClient::subscribe_component_state_updates";
inline constexpr char kClientSetSessionNotificationHandler[] =
    "qor::brulo::zelk::AccessorClient::setSessionNotificationHandler";
inline constexpr char kClientSetRequest1Handler[] =
    "qor::brulo::zelk::AccessorClient::setRequest1Handler";
inline constexpr char kClientSetRequest2Handler[] =
    "qor::brulo::zelk::AccessorClient::setRequest2Handler";
inline constexpr char kClientDisconnect[] = "qor::brulo::zelk::AccessorClient::vorel_disconnect";

}  // namespace qor::brulo::zelk::report_function

#endif  // QOR_BRULO_ZELK_ACCESSOR_REPORT_FUNCTIONS_H_
