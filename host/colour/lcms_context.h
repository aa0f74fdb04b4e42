// A Little CMS context of its own for one task, which collects the library's
// error messages instead of letting them go to its process-wide handler.
#ifndef ZELK_HOST_COLOUR_LCMS_CONTEXT_H_
#define ZELK_HOST_COLOUR_LCMS_CONTEXT_H_

#include <memory>
#include <string>

#include <lcms2.h>

namespace zelk::host::colour {

// Frees an IT8 (CGATS) handle of Little CMS.
struct It8Closer {
  void operator()(void* it8) const { cmsIT8Free(it8); }
};
using It8Handle = std::unique_ptr<void, It8Closer>;

// Owned by the code that creates it and used on that code's thread.
class LcmsContext {
 public:
  LcmsContext();
  ~LcmsContext();
  LcmsContext(const LcmsContext&) = delete;
  LcmsContext& operator=(const LcmsContext&) = delete;

  cmsContext get() const { return mContext; }
  // The library's messages so far, "; "-separated; empty when there were none.
  const std::string& errors() const { return mErrors; }

 private:
  static void collect(cmsContext context, cmsUInt32Number code, const char* text);

  std::string mErrors;
  cmsContext mContext;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_LCMS_CONTEXT_H_
