// Page loads as this runtime performs them before a renderer process
// exists: the outcome of a load is decided from the URL alone. Private to
// the runtime.
#ifndef CEF_LIBCEF_NAVIGATION_H_
#define CEF_LIBCEF_NAVIGATION_H_

#include <string>

#include "include/internal/cef_string.h"
#include "include/internal/cef_types.h"

namespace cef_runtime {

class BrowserHostImpl;

// How a load of |url| ends: ERR_NONE with |http_status| set, or an error.
cef_errorcode_t ClassifyLoad(const CefString& url, int* http_status);

// The path of a file:// URL (query and fragment cut, %XX decoded).
std::string FileURLToPath(const std::string& url);

// UI thread: reports one whole page load of |url| in the frame to the
// browser, as a renderer would.
void SimulatePageLoad(BrowserHostImpl* browser, int64_t frame_id,
                      const CefString& url, cef_transition_type_t tt);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_NAVIGATION_H_
