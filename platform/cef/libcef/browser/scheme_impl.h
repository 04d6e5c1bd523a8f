// Lookup in the registry of scheme handler factories. Private to the
// runtime.
#ifndef CEF_LIBCEF_BROWSER_SCHEME_IMPL_H_
#define CEF_LIBCEF_BROWSER_SCHEME_IMPL_H_

#include <string>

#include "include/cef_scheme.h"

namespace cef_runtime {

// The factory for (scheme, host), else the one for the scheme with no
// domain, else null.
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(
    const std::string& scheme, const std::string& host);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_SCHEME_IMPL_H_
