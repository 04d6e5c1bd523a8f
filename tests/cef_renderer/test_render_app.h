// The application object of the test renderer: a render-process handler
// that wires the message router, installs a small extension, reports its
// contexts and answers the browser's test messages. Runs in the test
// renderer program (process mode) and on the renderer thread of the test
// process (single-process mode).
//
// Messages it answers (browser -> renderer):
//   "Echo" [...]        -> "Echo" [same values..., was read-only (bool)]
//   "Eval" [code]       -> "EvalResult" [ok, result or exception text,
//                          on the renderer thread]
//   "Run" [code]        runs the code through the renderer frame's
//                       ExecuteJavaScript
//   "Navigate" [url]    loads the URL through the renderer frame's LoadURL
//   "PostTask"          -> "Posted" [ran on the renderer thread] from a task
//   "Pending"           -> "Pending" [router's pending count for the browser]
//   "Flood" [total, chunk, size]
//                       -> "Item" [i, text of |size| bytes] for i in
//                          0..total-1, |chunk| per renderer task, then
//                          "FloodDone" [total]
//   "Ping" [i]          -> "Pong" [i]
//   "SetSinkSpin" [us]  each later "Sink" takes that long
//   "Sink" [...]        counted, no answer
//   "Sunk"              -> "Sunk" [how many "Sink" arrived]
//   "Memory"            -> "Memory" [kB allocated now, the most allocated as
//                          flood tasks saw it since the last "Memory"]
//   "Crash"             aborts the renderer (SIGABRT)
//   "Exit"              ends the renderer with status 3
//   "BadFrame"          writes a frame header with an impossible length
// Messages it sends on its own:
//   "ContextCreated" [url, frame id, frame is main, frame's context is the
//                     new one]
//   "ContextReleased" [url]
#pragma once

#include "include/cef_app.h"
#include "include/wrapper/cef_message_router.h"

namespace renderer_test {

class TestRenderApp : public CefApp, public CefRenderProcessHandler {
 public:
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return this;
  }
  void OnWebKitInitialized() override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  CefRefPtr<CefMessageRouterRendererSide> router_;
  int webkit_initialized_ = 0;
  int sink_spin_us_ = 0;
  int sunk_ = 0;
  IMPLEMENT_REFCOUNTING(TestRenderApp);
};

}  // namespace renderer_test
