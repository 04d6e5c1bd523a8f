// Browsers: creation, views, navigation, closing, scripts, messages.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "include/cef_process_message.h"
#include "include/cef_scheme.h"
#include "libcef/browser/resource_job.h"
#include "macos/Testing.h"
#include "test_support.h"

namespace engine_test {
namespace {

using Events = std::vector<std::string>;

// Tests the engine's browser host through the public browser API: creation of child and windowless
// browsers, DevTools, navigation, the close sequence, scripts sent from another thread, process
// messages, crash and key routing, shutdown, scheme handlers and the bounds on what the engine
// records. Each test makes browsers with a recording TestClient under a ParentView, then drives
// the engine's queued work with cef_engine::RunUntilIdle or the message loop before checking
// anything, since creation, closing and delivery are asynchronous. Results are read from the
// client's event strings, from the parent view's subviews and from the per-browser records of
// cef_engine::GetBrowserInfo. The first browser of a run has id 1, so tests address it directly.
class BrowserTest : public EngineTest {
 protected:
  // Each test gets a fresh client; it records callbacks as strings such as "AfterCreated 1", and
  // its flags and hooks change how it answers.
  CefRefPtr<TestClient> client_ = new TestClient();
  // Browsers attach their child views here, so its subviews show when a view was added or taken
  // down.
  ParentView parent_;
};

TEST_F(BrowserTest, CreateBrowserIsAsynchronousAndMakesAChildView) {
  CefWindowInfo info;
  info.SetAsChild(parent_.get(), 10, 20, 300, 200);
  CefBrowserSettings settings;
  settings.minimum_font_size = 8;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), "", settings,
                                            nullptr));
  // CreateBrowser only queues the work: no callback has run, the browser counts as pending and no
  // id is live yet.
  EXPECT_TRUE(client_->Events().empty());
  EXPECT_EQ(1, cef_engine::PendingBrowserCount());
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  // Running the queued tasks finishes creation, which moves the browser from pending to live and
  // fires OnAfterCreated.
  cef_engine::RunUntilIdle();
  EXPECT_EQ(Events{"AfterCreated 1"}, client_->Events());
  EXPECT_EQ(0, cef_engine::PendingBrowserCount());

  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(1);
  ASSERT_TRUE(browser);
  // For a windowed browser the handle is a new child view, not the parent, placed at the rectangle
  // given to SetAsChild.
  NSView* view = static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
  ASSERT_NE(nullptr, view);
  EXPECT_NE(parent_.get(), view);
  EXPECT_EQ(parent_.get(), view->superview());
  EXPECT_TRUE(NSEqualRects(NSMakeRect(10, 20, 300, 200), view->frame()));
  EXPECT_FALSE(browser->GetHost()->IsWindowRenderingDisabled());

  // The engine keeps the window info and settings as they were passed, so the font size of 8 and
  // the width of 300 can be read back.
  const auto info_seen = cef_engine::GetBrowserInfo(1);
  ASSERT_TRUE(info_seen.has_value());
  EXPECT_EQ(parent_.get(), info_seen->window_info.parent_view);
  EXPECT_EQ(300, info_seen->window_info.width);
  EXPECT_EQ(8, info_seen->settings.minimum_font_size);
  EXPECT_EQ(view, info_seen->window_handle);
}

TEST_F(BrowserTest, WindowlessBrowserUsesTheParentViewAsHandle) {
  CefWindowInfo info;
  info.SetAsWindowless(parent_.get(), false);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), "",
                                            CefBrowserSettings(), nullptr));
  cef_engine::RunUntilIdle();
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(1);
  ASSERT_TRUE(browser);
  // A windowless browser makes no view of its own: its handle is the parent, and the parent gets
  // no subview.
  EXPECT_EQ(parent_.get(), browser->GetHost()->GetWindowHandle());
  EXPECT_TRUE(browser->GetHost()->IsWindowRenderingDisabled());
  EXPECT_TRUE(parent_.get()->subviews().empty());
}

TEST_F(BrowserTest, CreateBrowserRefusesWhatTheEngineCannotServe) {
  CefWindowInfo windowless;
  windowless.SetAsWindowless(parent_.get(), false);
  // No client; and a windowless browser whose client paints nowhere.
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(windowless, nullptr, "",
                                             CefBrowserSettings(), nullptr));
  // NoRender overrides no getter, so it supplies no render handler, which a windowless browser
  // needs.
  class NoRender : public CefClient {
    IMPLEMENT_REFCOUNTING(NoRender);
  };
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(windowless, new NoRender(), "",
                                             CefBrowserSettings(), nullptr));
  // CreateBrowserSync works only on the UI thread.
  std::atomic<bool> made_off_ui{true};
  CefRefPtr<TestClient> client = client_;
  NSView* parent = parent_.get();
  // The flag starts true, so the expectation below also fails if this task never ran; it passes
  // only when the call on the IO thread returned null.
  CefPostTask(TID_IO, Task([&made_off_ui, client, parent] {
    CefWindowInfo info;
    info.SetAsChild(parent, 0, 0, 1, 1);
    made_off_ui = CefBrowserHost::CreateBrowserSync(info, client.get(), "",
                                                    CefBrowserSettings(),
                                                    nullptr) != nullptr;
  }));
  cef_engine::RunUntilIdle();
  EXPECT_FALSE(made_off_ui.load());
}

TEST_F(BrowserTest, DevToolsWithoutParentGetsATopLevelViewOfItsOwn) {
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  EXPECT_FALSE(browser->GetHost()->HasDevTools());
  // An empty CefWindowInfo has no parent view, which the engine answers with a top-level view; the
  // point (3, 4) is recorded as the element to inspect.
  browser->GetHost()->ShowDevTools(CefWindowInfo(), client_.get(),
                                   CefBrowserSettings(), CefPoint(3, 4));
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(browser->GetHost()->HasDevTools());
  const auto info = cef_engine::GetBrowserInfo(browser->GetIdentifier());
  ASSERT_EQ(1u, info->devtools_requests.size());
  EXPECT_EQ(CefPoint(3, 4), info->devtools_requests[0].inspect_element_at);
  EXPECT_EQ(nullptr, info->devtools_requests[0].window_info.parent_view);

  ASSERT_EQ(2u, cef_engine::LiveBrowserIds().size());
  // Live ids are listed in creation order, so the DevTools browser, made second, is at index 1.
  const int devtools_id = cef_engine::LiveBrowserIds()[1];
  const auto devtools = cef_engine::GetBrowserInfo(devtools_id);
  EXPECT_TRUE(devtools->is_devtools);
  NSView* view = static_cast<NSView*>(devtools->window_handle);
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(nullptr, view->superview());
  // A second request while it is open opens nothing new.
  browser->GetHost()->ShowDevTools(CefWindowInfo(), client_.get(),
                                   CefBrowserSettings(), CefPoint());
  cef_engine::RunUntilIdle();
  EXPECT_EQ(2u, cef_engine::LiveBrowserIds().size());
  // Closing the inspected browser closes its DevTools too.
  browser->GetHost()->CloseBrowser(true);
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
}

TEST_F(BrowserTest, NavigationReportsALoadAndTheFrameTakesTheURL) {
  const std::string path = ::testing::TempDir() + "/cef_engine_page.html";
  { std::ofstream(path) << "<p>hi</p>"; }
  // The query is part of the URL the frame must report back unchanged.
  const std::string url = "file://" + path + "?x=1";
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get(), url);
  ASSERT_TRUE(browser);
  // A successful load runs OnBeforeBrowse first, then loading on, load start, load end with status
  // 200, and loading off.
  EXPECT_EQ((Events{"AfterCreated 1", "BeforeBrowse 1 " + url + " ro",
                    "Loading 1 1", "LoadStart 1", "LoadEnd 1 200",
                    "Loading 1 0"}),
            client_->Events());
  EXPECT_EQ(url, browser->GetMainFrame()->GetURL().ToString());
  EXPECT_TRUE(browser->HasDocument());
  EXPECT_FALSE(browser->IsLoading());

  client_->ClearEvents();
  const std::string missing = "file:///no/such/dir/page.html";
  // A missing file ends in LoadError -6 (file not found) instead of LoadEnd, yet it still counts
  // as a navigation, so going back becomes possible.
  browser->GetMainFrame()->LoadURL(missing);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((Events{"BeforeBrowse 1 " + missing + " ro", "Loading 1 1",
                    "LoadStart 1", "LoadError 1 -6", "Loading 1 0"}),
            client_->Events());
  EXPECT_TRUE(browser->CanGoBack());

  client_->ClearEvents();
  // With navigation cancelled only OnBeforeBrowse runs: no load events, the frame keeps the failed
  // URL and loaded_urls gains nothing.
  client_->cancel_navigation = true;
  browser->GetMainFrame()->LoadURL("https://example.invalid/");
  cef_engine::RunUntilIdle();
  EXPECT_EQ((Events{"BeforeBrowse 1 https://example.invalid/ ro"}),
            client_->Events());
  EXPECT_EQ(missing, browser->GetMainFrame()->GetURL().ToString());
  // loaded_urls holds each navigation that got past OnBeforeBrowse, the failed one included.
  EXPECT_EQ((std::vector<std::string>{url, missing}),
            cef_engine::GetBrowserInfo(1)->loaded_urls);
  std::remove(path.c_str());
}

TEST_F(BrowserTest, CloseRunsDoCloseThenOnBeforeCloseAndTearsDown) {
  // Counting live native objects before and after shows that closing frees everything the browser
  // made.
  const long objects_before = macos_test::LiveObjectCount();
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  client_->ClearEvents();
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  ASSERT_TRUE(frame && frame->IsValid());
  EXPECT_EQ(1u, parent_.get()->subviews().size());

  browser->GetHost()->CloseBrowser(false);
  browser->GetHost()->CloseBrowser(true);  // already closing: ignored
  EXPECT_TRUE(client_->Events().empty());  // nothing happens synchronously
  cef_engine::RunUntilIdle();
  // The close runs DoClose, then OnBeforeClose, and removes the child view.
  EXPECT_EQ((Events{"DoClose 1", "BeforeClose 1"}), client_->Events());
  EXPECT_TRUE(parent_.get()->subviews().empty());
  EXPECT_EQ(objects_before, macos_test::LiveObjectCount());
  // After the close the browser has no main frame, and frames taken earlier report themselves
  // invalid.
  EXPECT_EQ(nullptr, browser->GetMainFrame());
  EXPECT_FALSE(frame->IsValid());
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_TRUE(browser->GetHost()->TryCloseBrowser());
  const auto info = cef_engine::GetBrowserInfo(1);
  EXPECT_TRUE(info->closed);
  // Both close calls are recorded; only the second, made while already closing, is marked ignored.
  ASSERT_EQ(2u, info->close_requests.size());
  EXPECT_FALSE(info->close_requests[0].ignored);
  EXPECT_TRUE(info->close_requests[1].ignored);
  // Calls on the closed browser are harmless.
  frame->ExecuteJavaScript("x()", "", 0);
  // Scripts and messages sent after the close are dropped: the send reports false and no script is
  // recorded.
  EXPECT_FALSE(browser->SendProcessMessage(
      PID_RENDERER, CefProcessMessage::Create("late")));
  EXPECT_TRUE(cef_engine::GetBrowserInfo(1)->scripts.empty());
}

TEST_F(BrowserTest, DoCloseTrueKeepsTheBrowserUntilTheWindowIsGone) {
  // Returning true from DoClose keeps each browser waiting for its window to go away instead of
  // closing it at once.
  client_->on_do_close = [](CefRefPtr<CefBrowser>) { return true; };
  CefRefPtr<CefBrowser> a = MakeBrowser(client_, parent_.get());
  CefRefPtr<CefBrowser> b = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(a && b);
  client_->ClearEvents();

  // A close started by the engine is recorded with from_engine set, as checked at the end.
  cef_engine::CloseBrowserFromEngine(a->GetIdentifier());
  b->GetHost()->CloseBrowser(false);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((Events{"DoClose 1", "DoClose 2"}), client_->Events());
  EXPECT_EQ(2u, cef_engine::LiveBrowserIds().size());
  // While a browser waits after DoClose, TryCloseBrowser reports it cannot close yet.
  EXPECT_FALSE(a->GetHost()->TryCloseBrowser());
  b->GetHost()->CloseBrowser(false);  // still waiting: ignored
  cef_engine::RunUntilIdle();
  // Still two events: the repeated non-forced close asked DoClose nothing new.
  EXPECT_EQ(2u, client_->Events().size());

  // Reporting the native window closed ends the first browser's wait.
  cef_engine::NotifyNativeWindowClosed(a->GetIdentifier());
  b->GetHost()->CloseBrowser(true);  // a forced close ends the wait
  cef_engine::RunUntilIdle();
  EXPECT_EQ((Events{"DoClose 1", "DoClose 2", "BeforeClose 1", "BeforeClose 2"}),
            client_->Events());
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_TRUE(cef_engine::GetBrowserInfo(1)->close_requests[0].from_engine);
}

TEST_F(BrowserTest, ClosingReenteredFromDoCloseClosesEveryBrowserAndQuitsOnce) {
  std::vector<CefRefPtr<CefBrowser>> browsers;
  for (int i = 0; i < 3; ++i) browsers.push_back(MakeBrowser(client_, parent_.get()));
  client_->ClearEvents();
  // Like the shell's quit: the first DoClose force-closes every browser,
  // itself included; the last OnBeforeClose quits the loop.
  bool quitting = false;
  // The flag lets only the first DoClose close everything, in reverse creation order; later
  // DoClose calls, reached from those forced closes, just allow their close.
  client_->on_do_close = [&](CefRefPtr<CefBrowser>) {
    if (!quitting) {
      quitting = true;
      for (auto it = browsers.rbegin(); it != browsers.rend(); ++it)
        (*it)->GetHost()->CloseBrowser(true);
    }
    return false;
  };
  client_->on_before_close = [&](CefRefPtr<CefBrowser>) {
    // This counts on the closing browser still being listed during its own OnBeforeClose, so the
    // loop quits with the last close only.
    if (cef_engine::LiveBrowserIds().size() == 1) CefQuitMessageLoop();
  };
  // The chain starts from the second browser, which is why the first event must be "DoClose 2".
  browsers[1]->GetHost()->CloseBrowser(false);
  CefRunMessageLoop();
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
  const Events events = client_->Events();
  // Six events with each "DoClose n" and "BeforeClose n" found means each browser was asked and
  // closed exactly once, the ask first, despite the reentry.
  EXPECT_EQ(6u, events.size());
  for (int id = 1; id <= 3; ++id) {
    const auto close = std::find(events.begin(), events.end(),
                                 "BeforeClose " + std::to_string(id));
    const auto ask = std::find(events.begin(), events.end(),
                               "DoClose " + std::to_string(id));
    ASSERT_NE(events.end(), close);
    ASSERT_NE(events.end(), ask);
    EXPECT_LT(ask, close);
  }
  EXPECT_EQ("DoClose 2", events[0]);
  EXPECT_TRUE(parent_.get()->subviews().empty());
}

TEST_F(BrowserTest, ScriptsFromAnotherThreadAreRecordedInOrderWhileBrowsersComeAndGo) {
  CefRefPtr<CefBrowser> steady = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(steady);
  std::atomic<bool> stop{false};
  // The writer sends a script to every live browser, including ones being made and closed on this
  // thread meanwhile, and stops on the flag or after 2001 rounds.
  std::thread writer([&] {
    int n = 0;
    while (!stop.load()) {
      for (int id : cef_engine::LiveBrowserIds()) {
        if (CefRefPtr<CefBrowser> b = cef_engine::GetBrowser(id)) {
          if (CefRefPtr<CefFrame> f = b->GetMainFrame())
            f->ExecuteJavaScript("step(" + std::to_string(n) + ")", "", 0);
        }
      }
      ++n;
      if (n > 2000) break;
    }
  });
  for (int round = 0; round < 20; ++round) {
    CefRefPtr<CefBrowser> b = MakeBrowser(client_, parent_.get());
    ASSERT_TRUE(b);
    b->GetHost()->CloseBrowser(true);
    cef_engine::RunUntilIdle();
  }
  stop = true;
  writer.join();
  const auto info = cef_engine::GetBrowserInfo(steady->GetIdentifier());
  int last = -1;
  for (const auto& script : info->scripts) {
    // Each code has the form "step(n)": skipping the five characters of "step(" leaves "n)", and
    // stoi stops at the parenthesis, so "step(42)" gives 42.
    const int n = std::stoi(script.code.substr(5));
    // Strictly rising numbers mean the steady browser kept every script it recorded in sending
    // order, with none doubled.
    EXPECT_LT(last, n);
    last = n;
  }
  // Each browser made in the loop was closed, so only the steady one stays live.
  EXPECT_EQ(1u, cef_engine::LiveBrowserIds().size());
}

TEST_F(BrowserTest, ProcessMessagesBothWays) {
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  client_->ClearEvents();

  CefRefPtr<CefProcessMessage> out = CefProcessMessage::Create("ToPage");
  out->GetArgumentList()->SetInt(0, 7);
  // From the browser side a message can go to the renderer only; the send to PID_BROWSER is
  // refused.
  EXPECT_FALSE(browser->SendProcessMessage(PID_BROWSER, out));
  EXPECT_TRUE(browser->SendProcessMessage(PID_RENDERER, out));
  // Sending makes the message read-only, and the engine records that same object rather than
  // another one.
  EXPECT_TRUE(out->IsReadOnly());
  const auto sent = cef_engine::GetBrowserInfo(1)->sent_messages;
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(out.get(), sent[0].get());

  CefRefPtr<CefProcessMessage> in = CefProcessMessage::Create("FromPage");
  // Delivery from the renderer is queued; the client sees it only once the tasks run.
  ASSERT_TRUE(cef_engine::DeliverProcessMessage(1, PID_RENDERER, in));
  EXPECT_TRUE(client_->Events().empty());
  cef_engine::RunUntilIdle();
  EXPECT_EQ(Events{"Message 1 FromPage renderer ro ui"}, client_->Events());

  client_->on_message = [](CefRefPtr<CefBrowser>, CefRefPtr<CefProcessMessage>) {
    return true;
  };
  EXPECT_TRUE(cef_engine::DeliverProcessMessageNow(
      1, PID_RENDERER, CefProcessMessage::Create("Sync")));
  // Id 99 names no live browser, so delivery is refused.
  EXPECT_FALSE(cef_engine::DeliverProcessMessage(99, PID_RENDERER, in));
}

TEST_F(BrowserTest, RendererCrashAndKeysReachTheClientOnTheUIThread) {
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  client_->ClearEvents();
  cef_engine::CrashRenderer(1, TS_PROCESS_CRASHED);
  cef_engine::RunUntilIdle();
  // The 2 in the event is TS_PROCESS_CRASHED, the status passed in.
  EXPECT_EQ(Events{"Terminated 1 2 ui"}, client_->Events());

  client_->ClearEvents();
  CefKeyEvent f12;
  f12.type = KEYEVENT_RAWKEYDOWN;
  // 123 is the Windows virtual key code of F12.
  f12.windows_key_code = 123;
  browser->GetHost()->SendKeyEvent(f12);
  cef_engine::RunUntilIdle();
  // A key goes to OnPreKeyEvent first, then, not consumed there, to OnKeyEvent.
  EXPECT_EQ((Events{"PreKey 1 123", "Key 1 123"}), client_->Events());
  client_->ClearEvents();
  // When OnPreKeyEvent consumes the key, OnKeyEvent is never called.
  client_->consume_pre_key = true;
  cef_engine::SendKeyEventFromUser(1, f12);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(Events{"PreKey 1 123"}, client_->Events());
}

TEST_F(BrowserTest, ShutdownClosesLeftoverBrowsersAndReleasesTheClient) {
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  client_->ClearEvents();
  // Shutdown closes a leftover browser without asking DoClose and takes down its view.
  CefShutdown();
  EXPECT_EQ(Events{"BeforeClose 1"}, client_->Events());
  EXPECT_TRUE(parent_.get()->subviews().empty());
  browser = nullptr;
  // Once the test drops its browser, the fixture holds the client's only reference, so the engine
  // released every reference it took.
  EXPECT_TRUE(client_->HasOneRef());
  // Initializing again with the fixture's app starts a new run, in which ids count from 1 again.
  ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app_.get(), nullptr));
  // Browser ids start again in a new run.
  CefRefPtr<CefBrowser> again = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(again);
  EXPECT_EQ(1, again->GetIdentifier());
}

// A scheme handler that answers with a fixed body.
class TextHandler : public CefResourceHandler {
 public:
  // Notes whether it runs on the IO thread, builds the body from the URL, and continues at once,
  // so headers and data follow without waiting.
  bool ProcessRequest(CefRefPtr<CefRequest> request,
                      CefRefPtr<CefCallback> callback) override {
    on_io = CefCurrentlyOn(TID_IO);
    body = "answer to " + request->GetURL().ToString();
    callback->Continue();
    return true;
  }
  // The length given is the exact body size; the header lets any origin read the answer.
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64& length,
                          CefString&) override {
    response->SetStatus(200);
    response->SetMimeType("text/plain");
    CefResponse::HeaderMap headers;
    headers.emplace("Access-Control-Allow-Origin", "*");
    response->SetHeaderMap(headers);
    length = static_cast<int64>(body.size());
  }
  // Copies at most |want| bytes from |offset| on; returning false once all is read ends the
  // response. A body of 40 bytes read 32 at a time gives 32, then 8, then false.
  bool ReadResponse(void* out, int want, int& read, CefRefPtr<CefCallback>) override {
    read = 0;
    if (offset >= body.size()) return false;
    const size_t n = std::min(body.size() - offset, static_cast<size_t>(want));
    std::memcpy(out, body.data() + offset, n);
    offset += n;
    read = static_cast<int>(n);
    return true;
  }
  void Cancel() override {}
  // The body being served and how much of it has been read.
  std::string body;
  size_t offset = 0;
  // Set in ProcessRequest, read by the test.
  bool on_io = false;
  IMPLEMENT_REFCOUNTING(TextHandler);
};

class TextFactory : public CefSchemeHandlerFactory {
 public:
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                       const CefString&,
                                       CefRefPtr<CefRequest>) override {
    // Keeps the handler it made last so the test can inspect it after the request.
    last = new TextHandler();
    return last.get();
  }
  CefRefPtr<TextHandler> last;
  IMPLEMENT_REFCOUNTING(TextFactory);
};

TEST_F(BrowserTest, SchemeRequestsAreServedByTheRegisteredFactoryOnIO) {
  CefRefPtr<TextFactory> factory = new TextFactory();
  // An empty domain matches every host of the "client" scheme.
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "", factory.get()));
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  cef_engine::ResourceResult result;
  bool done = false;
  cef_engine::FetchResource(1, "client://javascript/A.b.c?x",
                            [&](cef_engine::ResourceResult r) {
                              result = r;
                              done = true;
                            });
  cef_engine::RunUntilIdle();
  ASSERT_TRUE(done);
  EXPECT_TRUE(result.handled);
  // The factory's handler ran its request on the IO thread.
  EXPECT_TRUE(factory->last->on_io);
  EXPECT_EQ(200, result.status);
  EXPECT_EQ("text/plain", result.mime_type);
  EXPECT_EQ("answer to client://javascript/A.b.c?x", result.body);
  EXPECT_EQ(1u, result.headers.count("Access-Control-Allow-Origin"));

  // With the factories cleared the fetch still completes, only unhandled.
  ASSERT_TRUE(CefClearSchemeHandlerFactories());
  done = false;
  cef_engine::FetchResource(1, "client://javascript/A.b.c?x",
                            [&](cef_engine::ResourceResult r) {
                              result = r;
                              done = true;
                            });
  cef_engine::RunUntilIdle();
  ASSERT_TRUE(done);
  EXPECT_FALSE(result.handled);
}

// A page's request is judged by the page that made it: when the frame
// shows another page by the time the handler would be made, the request
// ends without one.
TEST_F(BrowserTest, RequestOfAPageThatIsGoneGetsNoHandler) {
  CefRefPtr<TextFactory> factory = new TextFactory();
  ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "", factory.get()));
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  // The id must come back in each answer, even a refused one.
  cef_ipc::ResourceRequest request;
  request.id = 7;
  request.url = "client://javascript/A.b.c?x";
  std::vector<cef_ipc::ResourceResponse> answers;
  std::mutex mutex;
  // Answers may come on another thread, so the list is guarded by the mutex.
  auto reply = [&](cef_ipc::ResourceResponse r) {
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(r);
  };
  // The page URL given differs from the frame's current URL, so this request ends as ERR_ABORTED
  // with no handler made.
  cef_runtime::ResourceJob::Start(browser->GetIdentifier(), browser, frame,
                                  "file:///a/page/that/left.html", request, reply);
  cef_engine::RunUntilIdle();
  // Given the frame's current URL, the same request gets a handler and its body.
  cef_runtime::ResourceJob::Start(browser->GetIdentifier(), browser, frame,
                                  frame->GetURL().ToString(), request, reply);
  cef_engine::RunUntilIdle();
  std::lock_guard<std::mutex> lock(mutex);
  // Each start ran to its end before the next, so answers come in start order.
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(ERR_ABORTED, answers[0].error);
  EXPECT_EQ(7, answers[0].id);
  EXPECT_EQ(ERR_NONE, answers[1].error);
  EXPECT_EQ("answer to client://javascript/A.b.c?x", answers[1].body);
}

TEST_F(BrowserTest, WhatTheEngineKeepsForTestsIsBounded) {
  // Keep about eight entries of each kind per browser, and records of two closed browsers.
  cef_engine::RecordLimits limits;
  limits.entries = 8;
  limits.closed_browsers = 2;
  cef_engine::SetRecordLimits(limits);
  CefRefPtr<CefBrowser> browser = MakeBrowser(client_, parent_.get());
  ASSERT_TRUE(browser);
  const int id = browser->GetIdentifier();
  // Each round adds one script, one sent message and one recorded call.
  for (int i = 0; i < 100; ++i) {
    browser->GetMainFrame()->ExecuteJavaScript("s" + std::to_string(i), "", 0);
    browser->SendProcessMessage(PID_RENDERER,
                                CefProcessMessage::Create("m" + std::to_string(i)));
    browser->GetHost()->WasResized();
  }
  cef_engine::RunUntilIdle();
  const auto info = cef_engine::GetBrowserInfo(id);
  ASSERT_TRUE(info);
  // At least the newest |entries| are kept, in order; the rest is counted.
  EXPECT_GE(info->scripts.size(), 8u);
  EXPECT_LE(info->scripts.size(), 10u);
  // Whatever is not kept is counted as dropped, so kept plus dropped is always the 100 made.
  EXPECT_EQ(100u, info->scripts.size() + info->dropped.scripts);
  EXPECT_EQ("s99", info->scripts.back().code);
  // The kept scripts are the newest in a row: with 9 kept the first is "s91".
  EXPECT_EQ("s" + std::to_string(100 - info->scripts.size()), info->scripts.front().code);
  EXPECT_LE(info->sent_messages.size(), 10u);
  EXPECT_EQ(100u, info->sent_messages.size() + info->dropped.sent_messages);
  EXPECT_EQ("m99", info->sent_messages.back()->GetName().ToString());
  EXPECT_LE(info->calls.size(), 10u);
  EXPECT_EQ(100u, info->calls.size() + info->dropped.calls);
  // The engine log is bounded by the same limit.
  EXPECT_LE(cef_engine::LogLines().size(), 10u);

  // Of closed browsers, the newest two records stay; live ones always do.
  std::vector<int> closed;
  // Four browsers are made and closed one after another, the oldest first.
  for (int i = 0; i < 4; ++i) {
    CefRefPtr<CefBrowser> b = MakeBrowser(client_, parent_.get());
    ASSERT_TRUE(b);
    closed.push_back(b->GetIdentifier());
    b->GetHost()->CloseBrowser(true);
    cef_engine::RunUntilIdle();
  }
  // Only the two newest closed records stay, so the first two are gone.
  EXPECT_FALSE(cef_engine::GetBrowserInfo(closed[0]));
  EXPECT_FALSE(cef_engine::GetBrowserInfo(closed[1]));
  EXPECT_TRUE(cef_engine::GetBrowserInfo(closed[2])->closed);
  EXPECT_TRUE(cef_engine::GetBrowserInfo(closed[3])->closed);
  // The live browser's record stays whatever the limit on closed ones.
  EXPECT_TRUE(cef_engine::GetBrowserInfo(id));
  // Restores the default limits so tests that follow are not bounded.
  cef_engine::SetRecordLimits(cef_engine::RecordLimits());
}

}  // namespace
}  // namespace engine_test
