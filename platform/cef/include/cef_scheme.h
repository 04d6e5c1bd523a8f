// Custom schemes: registration of the scheme itself (at start-up, through
// CefApp::OnRegisterCustomSchemes) and of the factories that serve it.
#ifndef CEF_INCLUDE_CEF_SCHEME_H_
#define CEF_INCLUDE_CEF_SCHEME_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"
#include "include/internal/cef_ptr.h"

class CefSchemeHandlerFactory;

// Lent to OnRegisterCustomSchemes for the length of that call.
class CefSchemeRegistrar : public CefBaseScoped {
 public:
  // Answers false when the scheme was already registered (or is a built-in
  // one).
  virtual bool AddCustomScheme(const CefString& scheme_name, bool is_standard,
                               bool is_local, bool is_display_isolated,
                               bool is_secure, bool is_cors_enabled,
                               bool is_csp_bypassing) = 0;
};

// Makes the resource handler of one request. Called on the IO thread.
class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // |browser| and |frame| are null for requests that come from no browser.
  virtual CefRefPtr<CefResourceHandler> Create(
      CefRefPtr<CefBrowser> browser,
      CefRefPtr<CefFrame> frame,
      const CefString& scheme_name,
      CefRefPtr<CefRequest> request) = 0;
};

// Registers (or, with a null factory, removes) the factory for a scheme and
// an optional domain; an empty domain matches every host. Callable from any
// thread once the engine runs.
bool CefRegisterSchemeHandlerFactory(
    const CefString& scheme_name,
    const CefString& domain_name,
    CefRefPtr<CefSchemeHandlerFactory> factory);

bool CefClearSchemeHandlerFactories();

#endif  // CEF_INCLUDE_CEF_SCHEME_H_
