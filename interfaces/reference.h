/// \file
/// The common base of the objects that a platform library keeps on behalf of
/// its caller and calls back (session clients, event clients, message results).
#ifndef QOR_INTERFACES_REFERENCE_H_
#define QOR_INTERFACES_REFERENCE_H_

/// The platform libraries' interfaces, one namespace per library.
namespace qor::iface {

/// An object that a library holds by shared reference and calls on its own
/// threads. Implementations must be safe to destroy on any thread.
class IReference {
 public:
  virtual ~IReference() = default;
};

}  // namespace qor::iface

#endif  // QOR_INTERFACES_REFERENCE_H_
