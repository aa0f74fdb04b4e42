/*
 * Routes Little CMS errors into a string: the constructor registers this object as the context's
 * user data, and the static handler casts that pointer back.
 */
#include "host/colour/lcms_context.h"

namespace zelk::host::colour {

LcmsContext::LcmsContext() : mContext(cmsCreateContext(nullptr, this)) {
  cmsSetLogErrorHandlerTHR(mContext, &LcmsContext::collect);
}

LcmsContext::~LcmsContext() {
  cmsDeleteContext(mContext);
}

void LcmsContext::collect(cmsContext context, cmsUInt32Number, const char* text) {
  auto* self = static_cast<LcmsContext*>(cmsGetContextUserData(context));
  self->mErrors += (self->mErrors.empty() ? "" : "; ") + std::string(text);
}

}  // namespace zelk::host::colour
