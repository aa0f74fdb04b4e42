// A frozen copy of the interface declarations that a printer controller's
// own platform libraries are built to (tests/contract/README.md). Only the
// reference platform beside it compiles against this copy; the module is
// built against interfaces/ and must run on a platform built to this one, so
// every class layout and every order of virtual functions here is fixed.
//
// The common base of the objects that a platform library keeps on behalf of
// its caller and calls back (session clients, event clients, message results).
#ifndef QOR_INTERFACES_REFERENCE_H_
#define QOR_INTERFACES_REFERENCE_H_

namespace qor::iface {

// An object that a library holds by shared reference and calls on its own
// threads. Implementations must be safe to destroy on any thread.
class IReference {
 public:
  virtual ~IReference() = default;
};

}  // namespace qor::iface

#endif  // QOR_INTERFACES_REFERENCE_H_
