/*
 * Serves the test renderer's side of the browser↔renderer test protocol on top of CEF's
 * render-process callbacks. OnWebKitInitialized creates the renderer-side message router and
 * registers the "v8/test" extension, whose Twice calls land in TwiceHandler. Context callbacks
 * first pass through the router, then report to the browser. OnProcessMessageReceived hands each
 * message to the router first and then dispatches by name. Flood and PostTask answers come later,
 * from tasks posted to TID_RENDERER. Flood tasks and the "Memory" answer share the heap peak
 * g_flood_peak.
 */
#include "test_render_app.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <string>
#include <utility>

#include "include/cef_command_line.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "heap_bytes.h"

namespace renderer_test {

namespace {

// "twice(x)" of the test extension: a native function served here.
class TwiceHandler : public CefV8Handler {
 public:
  // Answers only a call named "Twice" with exactly one argument, returning false for anything
  // else; twice(21) yields CreateInt(42).
  bool Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& /*exception*/) override {
    if (name != "Twice" || arguments.size() != 1) return false;
    retval = CefV8Value::CreateInt(arguments[0]->GetIntValue() * 2);
    return true;
  }
  IMPLEMENT_REFCOUNTING(TwiceHandler);
};

// Wraps a callable as a CefTask so a lambda can be posted to a CEF thread.
class FnTask : public CefTask {
 public:
  explicit FnTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FnTask);
};

// The send result is ignored; callers that need it call SendProcessMessage themselves.
void Reply(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> m) {
  browser->SendProcessMessage(PID_BROWSER, m);
}

// Busy for |us| microseconds: a handler that takes its time.
void Spin(int us) {
  // A zero or negative duration returns at once; otherwise the loop blocks the calling thread, so
  // messages behind it wait in the queue.
  if (us <= 0) return;
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// The most this process had allocated, as flood tasks saw it.
std::atomic<size_t> g_flood_peak{0};

void NoteHeap() {
  const size_t now = LiveHeapBytes();
  size_t peak = g_flood_peak.load();
  // On failure compare_exchange_weak reloads |peak|, so the loop retries until |now| is stored or
  // another thread has stored a value at least as large.
  while (now > peak && !g_flood_peak.compare_exchange_weak(peak, now)) {
  }
}

// Sends "Item" [i, pad] in chunks, one chunk per task, then "FloodDone".
class FloodTask : public CefTask {
 public:
  // A chunk below 1 becomes 1 and a negative size gives empty padding, so each task makes
  // progress.
  FloodTask(CefRefPtr<CefBrowser> browser, int total, int chunk, int size)
      : browser_(browser), total_(total), chunk_(chunk < 1 ? 1 : chunk),
        pad_(static_cast<size_t>(size < 0 ? 0 : size), 'p') {}
  void Execute() override {
    // With total 5 and chunk 2, the tasks send items 0–1, 2–3 and 4, then "FloodDone" [5]; a total
    // of 0 or less sends "FloodDone" from the first task.
    for (int n = 0; n < chunk_ && next_ < total_; ++n, ++next_) {
      CefRefPtr<CefProcessMessage> item = CefProcessMessage::Create("Item");
      item->GetArgumentList()->SetInt(0, next_);
      item->GetArgumentList()->SetString(1, pad_);
      // A failed send stops the flood here, without "FloodDone" and without reposting.
      if (!browser_->SendProcessMessage(PID_BROWSER, item)) return;
    }
    NoteHeap();
    if (next_ < total_) {
      // Reposts this same object, so next_ carries progress across tasks and the reference count
      // keeps the task alive until its last run.
      CefPostTask(TID_RENDERER, this);
      return;
    }
    CefRefPtr<CefProcessMessage> done = CefProcessMessage::Create("FloodDone");
    done->GetArgumentList()->SetInt(0, total_);
    Reply(browser_, done);
  }

 private:
  CefRefPtr<CefBrowser> browser_;
  const int total_;
  const int chunk_;
  const std::string pad_;
  int next_ = 0;
  IMPLEMENT_REFCOUNTING(FloodTask);
};

}  // namespace

void TestRenderApp::OnWebKitInitialized() {
  ++webkit_initialized_;
  // The router is created here, before any context or message callback uses router_.
  router_ = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
  CefRegisterExtension(
      "v8/test",
      "var testExt = { twice: function (x) { native function Twice(); "
      "return Twice(x); } };",
      new TwiceHandler());
}

void TestRenderApp::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefFrame> frame,
                                     CefRefPtr<CefV8Context> context) {
  // The router sees the context before the page scripts do.
  router_->OnContextCreated(browser, frame, context);
  // Page scripts run after this: they see what the handler put there.
  context->GetGlobal()->SetValue("fromHandler",
                                 CefV8Value::CreateInt(webkit_initialized_),
                                 V8_PROPERTY_ATTRIBUTE_NONE);
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ContextCreated");
  CefRefPtr<CefListValue> args = m->GetArgumentList();
  args->SetString(0, frame->GetURL());
  // Carried as a double because the list offers no 64-bit integer setter.
  args->SetDouble(1, static_cast<double>(frame->GetIdentifier()));
  args->SetBool(2, frame->IsMain());
  CefRefPtr<CefV8Context> current = frame->GetV8Context();
  // False when the frame has no current context.
  args->SetBool(3, current && current->IsSame(context));
  Reply(browser, m);
}

void TestRenderApp::OnContextReleased(CefRefPtr<CefBrowser> browser,
                                      CefRefPtr<CefFrame> frame,
                                      CefRefPtr<CefV8Context> context) {
  router_->OnContextReleased(browser, frame, context);
  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("ContextReleased");
  // A null frame reports an empty URL.
  m->GetArgumentList()->SetString(0, frame ? frame->GetURL() : CefString());
  Reply(browser, m);
}

bool TestRenderApp::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  // Messages the router claims go no further.
  if (router_->OnProcessMessageReceived(browser, source_process, message))
    return true;
  const std::string name = message->GetName().ToString();
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  if (name == "Echo") {
    CefRefPtr<CefProcessMessage> reply = message->Copy();
    CefRefPtr<CefListValue> out = reply->GetArgumentList();
    // Copy gives a writable reply; the appended flag goes one past the copied values and reports
    // whether the received message and its list were read-only.
    out->SetBool(out->GetSize(), message->IsReadOnly() && args->IsReadOnly());
    Reply(browser, reply);
    return true;
  }
  if (name == "Eval") {
    CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("EvalResult");
    CefRefPtr<CefV8Context> context = browser->GetMainFrame()->GetV8Context();
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // Without a main-frame context Eval is never called and the reply text becomes "no context".
    const bool ok = context &&
                    context->Eval(args->GetString(0), "", 1, retval, exception);
    reply->GetArgumentList()->SetBool(0, ok);
    reply->GetArgumentList()->SetString(
        1, ok ? retval->GetStringValue()
              : (exception ? exception->GetMessage() : CefString("no context")));
    // Reports whether the handler ran on the renderer thread.
    reply->GetArgumentList()->SetBool(2, CefCurrentlyOn(TID_RENDERER));
    Reply(browser, reply);
    return true;
  }
  if (name == "Run") {
    // Queued for execution; no reply is sent.
    browser->GetMainFrame()->ExecuteJavaScript(args->GetString(0), "run.js", 1);
    return true;
  }
  if (name == "Navigate") {
    browser->GetMainFrame()->LoadURL(args->GetString(0));
    return true;
  }
  if (name == "PostTask") {
    // The lambda holds a reference to |browser| until the posted task has run and replied.
    CefPostTask(TID_RENDERER, new FnTask([browser]() {
                  CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Posted");
                  m->GetArgumentList()->SetBool(0, CefCurrentlyOn(TID_RENDERER));
                  Reply(browser, m);
                }));
    return true;
  }
  if (name == "Pending") {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Pending");
    m->GetArgumentList()->SetInt(0, router_->GetPendingCount(browser, nullptr));
    Reply(browser, m);
    return true;
  }
  if (name == "Flood") {
    // Posted rather than run inline, so the items go out over several renderer tasks.
    CefPostTask(TID_RENDERER, new FloodTask(browser, args->GetInt(0),
                                            args->GetInt(1), args->GetInt(2)));
    return true;
  }
  if (name == "Ping") {
    CefRefPtr<CefProcessMessage> pong = CefProcessMessage::Create("Pong");
    pong->GetArgumentList()->SetInt(0, args->GetInt(0));
    Reply(browser, pong);
    return true;
  }
  if (name == "SetSinkSpin") {
    // Stored for later "Sink" messages only; it has no effect on the current one.
    sink_spin_us_ = args->GetInt(0);
    return true;
  }
  if (name == "Sink") {
    Spin(sink_spin_us_);
    ++sunk_;
    return true;
  }
  if (name == "Sunk") {
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Sunk");
    m->GetArgumentList()->SetInt(0, sunk_);
    Reply(browser, m);
    return true;
  }
  if (name == "Memory") {
    const size_t now = LiveHeapBytes();
    // Swapping in |now| means the next "Memory" reports the peak reached since this one; with now
    // 2048 bytes and peak 8192, the reply is [2, 8].
    const size_t peak = g_flood_peak.exchange(now);
    CefRefPtr<CefProcessMessage> m = CefProcessMessage::Create("Memory");
    m->GetArgumentList()->SetInt(0, static_cast<int>(now / 1024));
    m->GetArgumentList()->SetInt(1, static_cast<int>(std::max(now, peak) / 1024));
    Reply(browser, m);
    return true;
  }
  if (name == "Crash") std::abort();
  // _exit ends the process without running atexit handlers or static destructors.
  if (name == "Exit") _exit(3);
  if (name == "BadFrame") {
    // atoi yields 0 for a missing switch, which the fd > 2 check below skips, as it also skips the
    // standard streams.
    const int fd = std::atoi(CefCommandLine::GetGlobalCommandLine()
                                 ->GetSwitchValue("renderer-channel")
                                 .ToString()
                                 .c_str());
    const unsigned char header[9] = {0xff, 0xff, 0xff, 0xff, 16, 1, 0, 0, 0};
    if (fd > 2 && write(fd, header, sizeof(header)) < 0) _exit(4);
    return true;
  }
  // Unknown names return false, leaving the message unhandled.
  return false;
}

}  // namespace renderer_test
