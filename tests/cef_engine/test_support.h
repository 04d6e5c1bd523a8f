// Shared pieces of the engine tests: an application object, a client that
// records what the engine tells it, and a fixture that starts the engine
// with the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_task.h"
#include "macos/AppKit.h"

namespace engine_test {

// Acts as both the application and its own browser-process handler, recording what the engine
// passes in and feeding in the switches and schemes a test sets before initialization.
class TestApp : public CefApp, public CefBrowserProcessHandler {
 public:
  std::vector<std::string> switches_to_add;
  std::vector<std::string> schemes_to_add;
  // The sentinel tells "never called" apart from a call that passed an empty process type.
  std::string process_type_seen = "<not called>";
  int context_initialized = 0;
  bool context_initialized_on_ui = false;

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    process_type_seen = process_type.ToString();
    for (const std::string& s : switches_to_add) {
      // Splits at the first '=', so "a=b=c" appends switch "a" with value "b=c"; an entry with no
      // '=' becomes a bare switch.
      const size_t eq = s.find('=');
      if (eq == std::string::npos)
        command_line->AppendSwitch(s);
      else
        command_line->AppendSwitchWithValue(s.substr(0, eq), s.substr(eq + 1));
    }
  }
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    // scheme_results holds one result per entry, in the same order as schemes_to_add.
    for (const std::string& s : schemes_to_add)
      scheme_results.push_back(
          registrar->AddCustomScheme(s, true, false, false, true, false, true));
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    // Returning itself routes OnContextInitialized to this object.
    return this;
  }
  void OnContextInitialized() override {
    ++context_initialized;
    // Holds only the thread of the most recent call; context_initialized counts how many calls
    // there were.
    context_initialized_on_ui = CefCurrentlyOn(TID_UI);
  }
  std::vector<bool> scheme_results;

  IMPLEMENT_REFCOUNTING(TestApp);
};

// A client that records events as text ("AfterCreated 1", "LoadEnd 1 200").
class TestClient : public CefClient,
                   public CefLifeSpanHandler,
                   public CefLoadHandler,
                   public CefRequestHandler,
                   public CefKeyboardHandler,
                   public CefRenderHandler {
 public:
  // Optional hooks; when one is unset, DoClose and OnProcessMessageReceived return false.
  std::function<bool(CefRefPtr<CefBrowser>)> on_do_close;
  std::function<void(CefRefPtr<CefBrowser>)> on_before_close;
  std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>)>
      on_message;
  // Returned from OnBeforeBrowse, so setting it cancels every navigation that follows.
  bool cancel_navigation = false;
  bool consume_pre_key = false;

  // Every handler getter returns this, so one object receives all five kinds of callback and
  // records them in a single list.
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    Add("AfterCreated " + Id(browser));
  }
  bool DoClose(CefRefPtr<CefBrowser> browser) override {
    Add("DoClose " + Id(browser));
    return on_do_close ? on_do_close(browser) : false;
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    Add("BeforeClose " + Id(browser));
    if (on_before_close) on_before_close(browser);
  }
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading,
                            bool, bool) override {
    Add("Loading " + Id(browser) + (isLoading ? " 1" : " 0"));
  }
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                   TransitionType) override {
    Add("LoadStart " + Id(browser));
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                 int httpStatusCode) override {
    Add("LoadEnd " + Id(browser) + " " + std::to_string(httpStatusCode));
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                   ErrorCode errorCode, const CefString&,
                   const CefString&) override {
    Add("LoadError " + Id(browser) + " " + std::to_string(errorCode));
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>,
                      CefRefPtr<CefRequest> request, bool is_redirect) override {
    // Records, for example, "BeforeBrowse 1 about:blank rw" for a first navigation that is not a
    // redirect and whose request is writable.
    Add("BeforeBrowse " + Id(browser) + " " + request->GetURL().ToString() +
        (is_redirect ? " redirect" : "") +
        (request->IsReadOnly() ? " ro" : " rw"));
    return cancel_navigation;
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status) override {
    // Includes the thread so a test can check the callback arrived on the UI thread.
    Add("Terminated " + Id(browser) + " " + std::to_string(status) +
        (CefCurrentlyOn(TID_UI) ? " ui" : " not-ui"));
  }
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                     CefEventHandle, bool*) override {
    Add("PreKey " + Id(browser) + " " + std::to_string(event.windows_key_code));
    // When consume_pre_key is set, the returned value claims the key before the page sees it.
    return consume_pre_key;
  }
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                  CefEventHandle) override {
    Add("Key " + Id(browser) + " " + std::to_string(event.windows_key_code));
    return false;
  }
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // Gives any windowed test that needs a render handler a fixed 100x100 view.
    rect = CefRect(0, 0, 100, 100);
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&,
               const void*, int, int) override {}
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    Add("Message " + Id(browser) + " " + message->GetName().ToString() +
        (source == PID_RENDERER ? " renderer" : " browser") +
        (message->IsReadOnly() ? " ro" : " rw") +
        (CefCurrentlyOn(TID_UI) ? " ui" : " not-ui"));
    // Events record the source, whether the message is read-only and the receiving thread before
    // the hook decides the return value.
    return on_message ? on_message(browser, message) : false;
  }

  // Returns a copy taken under the lock, so a test can inspect it while callbacks on other threads
  // keep appending.
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void ClearEvents() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  static std::string Id(CefRefPtr<CefBrowser> b) {
    return std::to_string(b->GetIdentifier());
  }

 private:
  // Every record goes through here under mutex_, the same lock that Events and ClearEvents take.
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
  IMPLEMENT_REFCOUNTING(TestClient);
};

// Starts the engine (manual clock) for each test and stops it afterwards.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = new TestApp();
    // Runs before CefInitialize so that a subclass's switches and schemes are set when the engine
    // calls back during initialization.
    ConfigureApp(app_.get());
    CefSettings settings;
    settings.no_sandbox = 1;
    settings.log_severity = LOGSEVERITY_INFO;
    ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, app_.get(), nullptr));
    // The manual clock is switched on only after initialization, so nothing the engine does during
    // startup waits on it.
    cef_engine::UseManualClock(true);
  }
  void TearDown() override {
    // The real clock is restored before shutdown.
    cef_engine::UseManualClock(false);
    CefShutdown();
  }
  // Override point for subclasses; the base leaves the app unchanged.
  virtual void ConfigureApp(TestApp*) {}

  // A windowed browser in |parent| made through CreateBrowser, returned once
  // it exists.
  CefRefPtr<CefBrowser> MakeBrowser(CefRefPtr<TestClient> client,
                                    NSView* parent,
                                    const std::string& url = std::string()) {
    CefWindowInfo info;
    info.SetAsChild(parent, 0, 0, 200, 100);
    // Snapshots the live ids so the new browser can be picked out afterwards even when others are
    // still open.
    const std::vector<int> before = cef_engine::LiveBrowserIds();
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client.get(), url,
                                              CefBrowserSettings(), nullptr));
    cef_engine::RunUntilIdle();
    const std::vector<int> after = cef_engine::LiveBrowserIds();
    // Returns the first id that was not in the snapshot; if several new browsers appeared, only
    // the first found is returned.
    for (int id : after) {
      bool old = false;
      for (int b : before) old = old || b == id;
      if (!old) return cef_engine::GetBrowser(id);
    }
    // Reached when creation produced no new browser within one idle run; the test fails but
    // continues with null.
    ADD_FAILURE() << "no browser was created";
    return nullptr;
  }

  // The fixture keeps the app referenced for as long as the engine may call it.
  CefRefPtr<TestApp> app_;
};

// A task that runs a function.
class FnTask : public CefTask {
 public:
  explicit FnTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FnTask);
};

// Wraps a lambda in a ref-counted task, so tests can pass it directly to CefPostTask or a task
// runner.
inline CefRefPtr<CefTask> Task(std::function<void()> fn) {
  return new FnTask(std::move(fn));
}

// Owns a parent view for the length of a test.
struct ParentView {
  ParentView()
      : view(NSPtr<NSView>::adopt(
            NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 800, 600)))) {}
  NSView* get() const { return view.get(); }
  NSPtr<NSView> view;
};

}  // namespace engine_test
