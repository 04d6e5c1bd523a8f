// The script side of one page load: its script context with the page
// environment and the registered extensions, the document loader that runs
// the page's scripts, the page's timers and its console output.
//
// The renderer runtime makes one per page load, on the renderer thread, and
// uses it only there:
//
//   page::PageScriptHost::Options options;
//   options.console = [](const page::ConsoleMessage& m) { ... };
//   options.on_context_created = [&](CefRefPtr<CefV8ContextImpl> context) {
//     context->SetBrowserAndFrame(browser, frame);
//     handler->OnContextCreated(browser, frame, context);
//   };
//   options.on_context_released = ...;   // OnContextReleased
//   page::PageScriptHost host("file:///.../index.html", options);
//   host.Load();
//   ... host.RunDueTimers(now) whenever host.NextTimerDue() <= now ...
//   host.Release();                      // navigation or close
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_SCRIPT_HOST_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_SCRIPT_HOST_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "include/cef_v8.h"
#include "libcef/renderer/page/page_requests.h"
#include "libcef/renderer/page/page_timers.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace page {

enum class ConsoleLevel { kDebug = 0, kLog = 1, kInfo = 2, kWarning = 3, kError = 4 };

struct ConsoleMessage {
  ConsoleLevel level = ConsoleLevel::kLog;
  std::string message;  // UTF-8
  std::string source;   // script URL, may be empty
  int line = 0;         // 1-based, 0 when unknown
};

using ConsoleSink = std::function<void(const ConsoleMessage&)>;

class PageScriptHost {
 public:
  struct Options {
    // Receives console output and uncaught exceptions.
    ConsoleSink console;
    // Clock of the timers; null for time driven by RunDueTimers() alone.
    PageTimers::Clock clock;
    // Told of every timer the page adds (see PageTimers::Added); may be null.
    PageTimers::Added timer_added;
    // Extensions to install; null for the registry current on this thread
    // when the context is created (see cefv8::ExtensionRegistry).
    const cefv8::ExtensionRegistry* extensions = nullptr;
    // Called once the context has its environment and extensions, before
    // any page script runs; and just before the context is released.
    std::function<void(CefRefPtr<CefV8ContextImpl>)> on_context_created;
    std::function<void(CefRefPtr<CefV8ContextImpl>)> on_context_released;
    // Carries the page's requests (XMLHttpRequest, fetch) to the browser
    // process; null: the page can read only file:// URLs.
    std::shared_ptr<RequestTransport> requests;
  };

  PageScriptHost(std::string url, Options options);
  PageScriptHost(std::string url, ConsoleSink console);
  ~PageScriptHost();
  PageScriptHost(const PageScriptHost&) = delete;
  PageScriptHost& operator=(const PageScriptHost&) = delete;

  const std::string& url() const { return url_; }

  // Makes the context (environment, then extensions, then
  // on_context_created). Load() does it when needed. False once released.
  bool CreateContext();

  // Loads the page: a file:// URL is read and its scripts run in document
  // order (inline bodies and src files, the latter relative to the page; a
  // src that cannot be read is reported as a console error and skipped;
  // scripts of other types are skipped), then DOMContentLoaded fires on
  // document and load on window. "about:blank" loads an empty document.
  // False when the page cannot be read (a console error says why) or the
  // host was released.
  bool Load();
  // The same with the document's text given.
  bool LoadHtml(const std::string& html);

  // The page's context; null before CreateContext() and after Release().
  CefRefPtr<CefV8ContextImpl> Context() const { return context_; }

  // Runs |code| in the page; an uncaught exception goes to the console as an
  // error with its place. Answers whether the code ran without one.
  bool ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line);

  PageTimers& Timers() { return timers_; }
  std::optional<int64_t> NextTimerDue() const { return timers_.NextDueTime(); }
  // Runs the timers due at |now|; see PageTimers::RunDue.
  int RunDueTimers(int64_t now);

  // Ends the page: on_context_released, timers dropped, context released
  // (values taken from it turn invalid). Safe to call more than once.
  void Release();
  bool IsReleased() const { return released_; }

 private:
  class HostHandler;
  friend class HostHandler;

  void Emit(ConsoleLevel level, const std::string& message, const std::string& source,
            int line);
  // Runs one script of the page; reports an uncaught exception.
  bool RunScript(const CefString& code, const CefString& script_url, int start_line);
  void SetReadyState(const char* state);

  std::string url_;
  Options options_;
  PageTimers timers_;
  CefRefPtr<CefV8ContextImpl> context_;
  CefRefPtr<HostHandler> handler_;
  CefRefPtr<PageRequests> requests_;
  CefRefPtr<CefV8Value> controls_;
  std::string title_;
  bool released_ = false;
};

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_SCRIPT_HOST_H_
