// The fixture of the renderer tests: the engine started with renderers in
// sub-processes (the test renderer program) or on a thread of this process,
// a client that records what reaches the browser process, the browser half
// of the message router with a scripted handler, and temporary pages.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/wrapper/cef_message_router.h"
#include "test_render_app.h"

namespace renderer_test {

enum class Mode { kProcess, kSingleProcess };

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kProcess ? "Process" : "SingleProcess";
}

// Answers queries by their request text:
//   "echo:X"    Success("X")
//   "fail"      Failure(7, "refused")
//   "stream"    (persistent) Success("1"), Success("2"), kept open
//   "hold"      kept open, unanswered
//   anything else is not taken.
class QueryHandler : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
               int64 query_id, const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;
  void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       int64 query_id) override;
  std::vector<std::string> log;  // "query <request>", "canceled <request>"

 private:
  std::map<int64, std::string> open_;
};

class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler {
 public:
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool loading, bool,
                            bool) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   TransitionType) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int status) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode code, const CefString& text,
                   const CefString& url) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, const CefString& message,
                        const CefString& source, int line) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool is_redirect) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override;

  CefRefPtr<CefMessageRouterBrowserSide> router;
  std::vector<std::string> events;  // UI thread only
  std::vector<CefRefPtr<CefProcessMessage>> messages;
  std::vector<std::string> console;  // display handler's view
  std::vector<int> terminations;

  // The messages received with this name.
  std::vector<CefRefPtr<CefProcessMessage>> Named(const std::string& name) const;

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

class RendererTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override;
  void TearDown() override;

  bool process_mode() const { return GetParam() == Mode::kProcess; }
  // A page file with |body| in a fresh temporary folder; its file URL.
  std::string WritePage(const std::string& name, const std::string& body);
  // Creates a browser for |url| and waits until it exists.
  CefRefPtr<CefBrowser> Open(const std::string& url);
  // Runs until the browser has |count| finished loads.
  bool WaitForLoads(CefRefPtr<CefBrowser> browser, int count);
  // Runs until a console message with exactly |text| arrived.
  bool WaitForConsole(CefRefPtr<CefBrowser> browser, const std::string& text);
  // The page's console messages so far.
  std::vector<std::string> Console(CefRefPtr<CefBrowser> browser);
  // Runs until |count| messages named |name| arrived.
  bool WaitForMessages(const std::string& name, size_t count);
  bool Send(CefRefPtr<CefBrowser> browser, const std::string& name,
            CefRefPtr<CefListValue> args = nullptr);
  // Closes every browser and waits for them to go.
  void CloseAll();

  CefRefPtr<TestRenderApp> app_;
  CefRefPtr<RecordingClient> client_;
  QueryHandler queries_;
  std::string dir_;
  std::string log_file_;
};

}  // namespace renderer_test
