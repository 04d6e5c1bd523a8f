// Runtime-side helpers for requests. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_REQUEST_IMPL_H_
#define CEF_LIBCEF_COMMON_REQUEST_IMPL_H_

#include "include/cef_request.h"
#include "include/cef_response.h"

#include <string>

namespace cef_runtime {

// A new request for a navigation, with a fresh identifier, the transition
// type set and, when |from| is given, its method, post data and headers.
CefRefPtr<CefRequest> CreateNavigationRequest(const CefString& url,
                                              cef_transition_type_t tt,
                                              CefRefPtr<CefRequest> from);

// A new request of a page (XMLHttpRequest, fetch) or of no browser, with a
// fresh identifier; a non-empty |body| becomes its one bytes element.
CefRefPtr<CefRequest> CreateResourceRequest(const CefString& url, const CefString& method,
                                            const CefRequest::HeaderMap& headers,
                                            const std::string& body,
                                            cef_resource_type_t resource_type,
                                            const CefString& first_party);

// Freezes a request (and its post data) or a response, as handed to a
// handler that may only read it.
void MakeRequestReadOnly(CefRefPtr<CefRequest> request);
void MakeResponseReadOnly(CefRefPtr<CefResponse> response);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_REQUEST_IMPL_H_
