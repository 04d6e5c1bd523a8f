// Per-context callbacks of a request context.
#ifndef CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_
#define CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_

#include "include/cef_base.h"
#include "include/cef_cookie.h"

class CefRequestContextHandler : public virtual CefBaseRefCounted {
 public:
  // Null uses the context's default manager.
  virtual CefRefPtr<CefCookieManager> GetCookieManager() { return nullptr; }
};

#endif  // CEF_INCLUDE_CEF_REQUEST_CONTEXT_HANDLER_H_
