// The host objects a page's script expects from its window: window/self,
// document and events, console, timers and location. Mostly script itself;
// console output and timers go to native code through a host handler.
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_ENVIRONMENT_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_ENVIRONMENT_H_

#include <string>

#include "include/cef_v8.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace page {

// The script URL of the environment's own code; its frames are skipped when
// console messages look for their caller.
extern const char kEnvironmentUrl[];

// Installs the environment in |context|. |host| serves the native calls:
//   "console"(level 0..4 = debug, log, info, warn, error, message, source, line)
//   "addTimer"(function, delay, repeat) -> id
//   "clearTimer"(id)
// Answers the environment's control object, with the functions
//   setReadyState(state)  "loading", "interactive" (fires DOMContentLoaded on
//                         document) or "complete" (fires load on window)
//   setBodyOnload(code)   makes window.onload run |code|
//   reportError(error)    reports an uncaught error to the console
// or null when the installation failed.
CefRefPtr<CefV8Value> InstallPageEnvironment(CefRefPtr<CefV8ContextImpl> context,
                                             const std::string& url,
                                             const std::string& title,
                                             CefRefPtr<CefV8Handler> host);

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_ENVIRONMENT_H_
