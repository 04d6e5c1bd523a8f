/*
 * Exercises ClientHandler against the fake engine in cef_engine. The tests cover quitting, which
 * closes every browser and asks the loop to end once after the last close; process messages, which
 * go first to the router and then to the delegates until one takes them; scripts, which reach
 * every browser's main frame; and registry windows, renderer crashes, the F12 key and proxy
 * credentials. Closes are asynchronous, so tests pump the engine with RunUntilIdle before
 * checking. ClientHandlerTestPeer tries the handler's browserLock from a thread of its own to tell
 * whether another thread holds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "CefClient.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_process_message.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_message_router.h"
#include "shell_test_support.h"

namespace pontis {

// Asks, from a thread of its own, whether the browser map's lock could be
// taken there right now.
class ClientHandlerTestPeer {
 public:
  // The serving thread starts here and waits until it is asked a question or told to quit.
  explicit ClientHandlerTestPeer(ClientHandler* handler)
      : handler_(handler), thread_([this] { Serve(); }) {}
  // Sets quit_ under the lock, so Serve cannot miss it between its check and its wait, then joins
  // the thread.
  ~ClientHandlerTestPeer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // Any thread but the prober's.
  bool BrowserMapFreeElsewhere() {
    // Sets asked_ and clears answered_ under the lock, wakes the prober and waits for its reply.
    // Only one question can be open at a time, since the flags are shared.
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = true;
    answered_ = false;
    cv_.notify_all();
    cv_.wait(lock, [this] { return answered_; });
    return free_;
  }

 private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return asked_ || quit_; });
      if (quit_) return;
      asked_ = false;
      // Trying from this separate thread is what matters: the caller may hold the lock itself, and
      // a try from the caller's thread would say nothing about other threads. A lock taken here is
      // released at once, so the probe changes nothing.
      free_ = handler_->browserLock.try_lock();
      if (free_) handler_->browserLock.unlock();
      answered_ = true;
      cv_.notify_all();
    }
  }

  ClientHandler* handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool answered_ = false;
  bool free_ = false;
  bool quit_ = false;
  // Declared last, so the mutex, the condition variable and the flags are built before Serve
  // starts using them.
  std::thread thread_;
};

}  // namespace pontis

namespace {

using shell_test::ShellTest;
using shell_test::TestWindow;

// Records the messages it sees; answers `handles` for them.
class RecordingDelegate : public pontis::BrowserDelegate {
 public:
  explicit RecordingDelegate(bool handles, std::vector<std::string>* log,
                             std::string name)
      : handles_(handles), log_(log), name_(std::move(name)) {}
  // Logs "name:message" for each message and returns the fixed answer, so a test sees which
  // delegates were asked and in what order.
  bool OnProcessMessageReceived(scoped_refptr<CefBrowser>, cef_process_id_t,
                                scoped_refptr<CefProcessMessage> message) override {
    log_->push_back(name_ + ":" + message->GetName().ToString());
    return handles_;
  }

 private:
  bool handles_;
  // Not owned; the vector must outlive every message delivered to this delegate.
  std::vector<std::string>* log_;
  std::string name_;
  IMPLEMENT_REFCOUNTING(RecordingDelegate);
};

class ClientHandlerTest : public ShellTest {};

TEST_F(ClientHandlerTest, QuitWithoutBrowsersQuitsTheLoopAtOnce) {
  EXPECT_FALSE(cef_engine::QuitRequested());
  // With no browsers open, Quit asks the loop to end right away, exactly once.
  handler()->Quit();
  EXPECT_TRUE(handler()->IsClosing());
  EXPECT_TRUE(cef_engine::QuitRequested());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
}

TEST_F(ClientHandlerTest, QuitClosesEveryBrowserAndQuitsOnceAfterTheLast) {
  const int a = OpenBrowser();
  const int b = OpenBrowser();
  const int c = OpenBrowser();
  EXPECT_TRUE(handler()->messageRouter());
  EXPECT_EQ(3u, handler()->BrowserCount());

  handler()->Quit();
  EXPECT_EQ(0, cef_engine::QuitRequestCount());  // closes are asynchronous
  // Runs the posted closes; the loop's quit is asked only after the last browser is gone.
  cef_engine::RunUntilIdle();

  EXPECT_EQ(0u, handler()->BrowserCount());
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
  // The message router is dropped once the quit has closed every browser.
  EXPECT_FALSE(handler()->messageRouter());
  for (int id : {a, b, c}) {
    const auto info = cef_engine::GetBrowserInfo(id);
    ASSERT_FALSE(info->close_requests.empty());
    // Each browser's first close request was a forced one.
    EXPECT_TRUE(info->close_requests[0].force_close);
  }
}

TEST_F(ClientHandlerTest, ClosingTheLastBrowserWithoutQuitKeepsTheLoop) {
  const int id = OpenBrowser();
  // The close starts on the engine's side, as when a user closes the window.
  cef_engine::CloseBrowserFromEngine(id);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(0u, handler()->BrowserCount());
  EXPECT_EQ(0, cef_engine::QuitRequestCount());
  // The router stays: only a quit drops it.
  EXPECT_TRUE(handler()->messageRouter());
}

TEST_F(ClientHandlerTest, CloseAllWindowExceptKeepsOnlyTheNamedView) {
  const int a = OpenBrowser();
  const int b = OpenBrowser();
  const int c = OpenBrowser();
  // b's view is spared, so only a and c are closed.
  handler()->CloseAllWindowExcept(true, ViewOf(b));
  cef_engine::RunUntilIdle();
  EXPECT_EQ(std::vector<int>{b}, cef_engine::LiveBrowserIds());
  EXPECT_TRUE(cef_engine::GetBrowserInfo(a)->closed);
  EXPECT_TRUE(cef_engine::GetBrowserInfo(c)->closed);

  // Without `except` the view plays no part.
  handler()->CloseAllWindowExcept(false, ViewOf(b));
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  // Closing every browser this way is not a quit, so the loop keeps running.
  EXPECT_EQ(0, cef_engine::QuitRequestCount());
}

TEST_F(ClientHandlerTest, MessagesGoToTheRouterThenToDelegatesUntilOneTakesIt) {
  const int id = OpenBrowser();
  std::vector<std::string> log;
  scoped_refptr<RecordingDelegate> passes = new RecordingDelegate(false, &log, "passes");
  scoped_refptr<RecordingDelegate> takes = new RecordingDelegate(true, &log, "takes");
  handler()->RegisterBrowserDelegate(passes.get());
  handler()->RegisterBrowserDelegate(passes.get());  // stays once
  handler()->RegisterBrowserDelegate(takes.get());

  // A message of the host's own: no delegate of the shell takes it.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("HostPing");
  // Delivery reports the message as handled because "takes" returned true.
  EXPECT_TRUE(cef_engine::DeliverProcessMessageNow(id, PID_RENDERER, message));
  // Set order is by address: whichever comes first, "passes" is seen once at
  // most before "takes" ends the search, and nothing after "takes".
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("takes:HostPing", log.back());
  int passesSeen = 0;
  for (const std::string& entry : log) passesSeen += entry == "passes:HostPing";
  EXPECT_LE(passesSeen, 1);
  // For example, if passes has the lower address, the log reads passes and then takes, and
  // passesSeen is 1.
  const bool passesFirst = passes.get() < static_cast<pontis::BrowserDelegate*>(takes.get());
  EXPECT_EQ(passesFirst ? 1 : 0, passesSeen);
}

TEST_F(ClientHandlerTest, MessageNobodyTakesIsNotHandled) {
  const int id = OpenBrowser();
  std::vector<std::string> log;
  scoped_refptr<RecordingDelegate> passes = new RecordingDelegate(false, &log, "passes");
  handler()->RegisterBrowserDelegate(passes.get());
  // With every delegate declining, delivery reports the message as not handled.
  EXPECT_FALSE(cef_engine::DeliverProcessMessageNow(
      id, PID_RENDERER, CefProcessMessage::Create("CallAyncMethod")));
  EXPECT_EQ(std::vector<std::string>{"passes:CallAyncMethod"}, log);
}

TEST_F(ClientHandlerTest, RouterQueriesNeverReachTheDelegates) {
  const int id = OpenBrowser();
  std::vector<std::string> log;
  scoped_refptr<RecordingDelegate> takes = new RecordingDelegate(true, &log, "takes");
  handler()->RegisterBrowserDelegate(takes.get());

  // A page's "cefQuery": the router takes it (and fails it, as no handler
  // answers it yet).
  CefRefPtr<CefProcessMessage> query = CefProcessMessage::Create("cefQueryMsg");
  // Arguments in the shape the router reads for a query: two integers, the request string and a
  // boolean.
  CefRefPtr<CefListValue> args = query->GetArgumentList();
  args->SetInt(0, 1);
  args->SetInt(1, 1);
  args->SetString(2, "SystemService.GetScreenInfo");
  args->SetBool(3, false);
  EXPECT_TRUE(cef_engine::DeliverProcessMessageNow(id, PID_RENDERER, query));
  // The router consumed the query, so the delegate never logged it.
  EXPECT_TRUE(log.empty());
}

TEST_F(ClientHandlerTest, ScriptRunsInTheMainFrameOfEveryBrowser) {
  const int a = OpenBrowser();
  const int b = OpenBrowser();
  shell()->ExecuteJSForAllBrowsers(L"document.title = '\u00e9';");
  for (int id : {a, b}) {
    const auto scripts = cef_engine::GetBrowserInfo(id)->scripts;
    ASSERT_EQ(1u, scripts.size());
    // The wide text arrives as UTF-8, so é becomes the two bytes C3 A9.
    EXPECT_EQ("document.title = '\xc3\xa9';", scripts[0].code);
    EXPECT_EQ("", scripts[0].script_url);
    EXPECT_EQ(0, scripts[0].start_line);
  }
}

TEST_F(ClientHandlerTest, ScriptFromAnotherThreadWhileBrowsersComeAndGo) {
  // Every script the worker's ExecuteJSForAllBrowsers hands over is seen
  // while its loop over the browser map runs: no other thread may take the
  // map's lock then.
  std::atomic<int> seen{0};
  std::atomic<int> unguarded{0};
  pontis::ClientHandlerTestPeer probe(handler().get());
  cef_engine::SetScriptObserver([&](int, const cef_engine::ScriptRecord&) {
    // Scripts handed over on the UI thread are skipped; only the worker's are checked.
    if (CefCurrentlyOn(TID_UI)) return;
    ++seen;
    // The observer runs while the worker's loop over the map is under way, so a lock found free
    // here means that loop ran without holding it.
    if (probe.BrowserMapFreeElsewhere()) ++unguarded;
  });
  OpenBrowser();  // open throughout: every call of the worker has a browser
  std::atomic<bool> stop{false};
  std::atomic<int> runs{0};
  std::thread worker([&] {
    while (!stop.load()) {
      shell()->ExecuteJSForAllBrowsers(L"void 0;");
      ++runs;
    }
  });
  // The worker never pauses: RunUntilIdle does not wait for what it posts
  // after the call began. Each round also waits for a call of the worker,
  // so that the two overlap however the threads are scheduled.
  for (int round = 0; round < 30; ++round) {
    const int id = OpenBrowser();
    const int before = seen.load();
    // Pumps the engine until the worker has handed over a script after this round's open, or the
    // wait runs out.
    if (!cef_engine::RunUntil([&] { return seen.load() > before; }, 60000)) {
      ADD_FAILURE() << "the worker made no call in round " << round;
      break;
    }
    // Odd rounds close their new browser, so the map shrinks as well as grows while the worker
    // loops.
    if (round % 2) cef_engine::CloseBrowserFromEngine(id);
    cef_engine::RunUntilIdle();
  }
  // Quits while the worker still runs; the loop must still be asked to end exactly once.
  handler()->Quit();
  cef_engine::RunUntilIdle();
  stop = true;
  worker.join();
  cef_engine::SetScriptObserver(nullptr);
  EXPECT_GT(runs.load(), 0);
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(0, unguarded.load());
  EXPECT_EQ(0u, handler()->BrowserCount());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
}

TEST_F(ClientHandlerTest, ClosingTheLastRegistryWindowQuitsFromInsideDoClose) {
  NSView* viewA = nullptr;
  NSView* viewB = nullptr;
  const int a = OpenBrowser("file:///a.html", &viewA);
  const int b = OpenBrowser("file:///b.html", &viewB);
  pontis::WindowManager* registry = shell()->windowManager();
  // Each test window is bound to its browser's view and counts its closeWindowOnly calls.
  scoped_refptr<TestWindow> windowA = new TestWindow(L"a", viewA);
  scoped_refptr<TestWindow> windowB = new TestWindow(L"b", viewB);
  registry->RegisterWindow(windowA.get());
  registry->RegisterWindow(windowB.get());

  // The user closes window a: its browser closes, the window leaves the
  // registry, b stays and nothing quits.
  cef_engine::CloseBrowserFromEngine(a);
  cef_engine::RunUntilIdle();
  // The window was closed once as its browser closed.
  EXPECT_EQ(1, windowA->closeWindowOnlyCalls);
  EXPECT_FALSE(registry->GetWindow(viewA));
  EXPECT_EQ(0, cef_engine::QuitRequestCount());
  EXPECT_EQ(std::vector<int>{b}, cef_engine::LiveBrowserIds());

  // Closing b empties the registry inside DoClose: the quit that starts
  // there closes b again (ignored, already closing) and ends the loop once.
  cef_engine::CloseBrowserFromEngine(b);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, windowB->closeWindowOnlyCalls);
  EXPECT_TRUE(handler()->IsClosing());
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
  EXPECT_FALSE(handler()->messageRouter());
}

TEST_F(ClientHandlerTest, QuitWithRegistryWindowsClosesEachWindowOnce) {
  NSView* viewA = nullptr;
  NSView* viewB = nullptr;
  OpenBrowser("file:///a.html", &viewA);
  OpenBrowser("file:///b.html", &viewB);
  // This browser has no registry window, so the quit reaches it only through the handler's own
  // browser list.
  OpenBrowser("file:///popup.html");  // a browser without a window
  scoped_refptr<TestWindow> windowA = new TestWindow(L"a", viewA);
  scoped_refptr<TestWindow> windowB = new TestWindow(L"b", viewB);
  shell()->windowManager()->RegisterWindow(windowA.get());
  shell()->windowManager()->RegisterWindow(windowB.get());

  shell()->Quit();
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, windowA->closeWindowOnlyCalls);
  EXPECT_EQ(1, windowB->closeWindowOnlyCalls);
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
}

TEST_F(ClientHandlerTest, AClosingBrowserDoesNotUnregisterItsSuccessor) {
  // Two windowless browsers in one view share the key; the second replaces
  // the first, and the first one's close must leave the second registered.
  NSView* view = MakeView();
  shell()->CreateBrowser(view, L"file:///first.html", true);
  cef_engine::RunUntilIdle();
  // The newest browser is the last in the live list.
  const int first = cef_engine::LiveBrowserIds().back();
  shell()->CreateBrowser(view, L"file:///second.html", true);
  cef_engine::RunUntilIdle();
  const int second = cef_engine::LiveBrowserIds().back();
  ASSERT_NE(first, second);
  ASSERT_EQ(second, shell()->GetBrowser(view)->GetIdentifier());

  // Closing the replaced first browser must not remove the entry the second now holds for the
  // view.
  cef_engine::CloseBrowserFromEngine(first);
  cef_engine::RunUntilIdle();
  ASSERT_TRUE(shell()->GetBrowser(view));
  EXPECT_EQ(second, shell()->GetBrowser(view)->GetIdentifier());
}

TEST_F(ClientHandlerTest, BrowsersSharingAViewAreAllKeptReachedAndClosed) {
  NSView* view = MakeView();
  shell()->CreateBrowser(view, L"file:///first.html", true);
  shell()->CreateBrowser(view, L"file:///second.html", true);
  cef_engine::RunUntilIdle();
  const std::vector<int> ids = cef_engine::LiveBrowserIds();
  ASSERT_EQ(2u, ids.size());
  EXPECT_EQ(2u, handler()->BrowserCount());
  // A lookup by view gives the newer browser, yet both stay counted in the handler.
  EXPECT_EQ(ids[1], shell()->GetBrowser(view)->GetIdentifier());

  handler()->ExecuteJSForAllBrowsers(L"ping()");
  cef_engine::RunUntilIdle();
  for (int id : ids) {
    const auto scripts = cef_engine::GetBrowserInfo(id)->scripts;
    ASSERT_FALSE(scripts.empty()) << id;
    EXPECT_EQ("ping()", scripts.back().code) << id;
  }

  // The quit closes both, and ends the loop only once neither lives.
  handler()->Quit();
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  // Each browser got exactly one close request; none was repeated.
  for (int id : ids) EXPECT_EQ(1u, cef_engine::GetBrowserInfo(id)->close_requests.size()) << id;
  EXPECT_EQ(1, cef_engine::QuitRequestCount());
  EXPECT_EQ(0u, handler()->BrowserCount());
}

TEST_F(ClientHandlerTest, OnlyTheFirstThreeRendererCrashesReload) {
  const int a = OpenBrowser("file:///a.html");
  const int b = OpenBrowser("file:///b.html");
  // Counts the loads per browser; each reload after a crash adds one.
  auto loads = [](int id) { return cef_engine::GetBrowserInfo(id)->loaded_urls.size(); };
  const size_t aBefore = loads(a);
  const size_t bBefore = loads(b);
  // Two crashes of a and one of b make three in all, and each of them reloads.
  for (int i = 0; i < 2; ++i) cef_engine::CrashRenderer(a, TS_PROCESS_CRASHED);
  cef_engine::CrashRenderer(b, TS_PROCESS_WAS_KILLED);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(aBefore + 2, loads(a));
  EXPECT_EQ(bBefore + 1, loads(b));
  // The reload repeats the browser's own URL.
  EXPECT_EQ("file:///a.html", cef_engine::GetBrowserInfo(a)->loaded_urls.back());

  // The fourth, in any browser, reloads nothing.
  cef_engine::CrashRenderer(a, TS_ABNORMAL_TERMINATION);
  cef_engine::RunUntilIdle();
  EXPECT_EQ(aBefore + 2, loads(a));
}

TEST_F(ClientHandlerTest, F12PressedOpensDevToolsAndIsConsumed) {
  const int id = OpenBrowser();
  struct Case {
    cef_key_event_type_t type;
    int code;
    bool opens;
  } cases[] = {
      {KEYEVENT_KEYUP, 123, false},
      {KEYEVENT_RAWKEYDOWN, 122, false},
      {KEYEVENT_CHAR, 123, false},
      {KEYEVENT_RAWKEYDOWN, 123, true},
  };
  // Counts DevTools requests. Only a raw key-down with code 123 opens them; key-up, char events
  // and code 122 do not.
  size_t expected = 0;
  for (const Case& c : cases) {
    CefKeyEvent event;
    event.type = c.type;
    event.windows_key_code = c.code;
    // First the event goes through the engine, as if the user had typed it.
    cef_engine::SendKeyEventFromUser(id, event);
    cef_engine::RunUntilIdle();
    expected += c.opens;
    const auto requests = cef_engine::GetBrowserInfo(id)->devtools_requests;
    ASSERT_EQ(expected, requests.size()) << c.type << "/" << c.code;
    // Only the key that opens DevTools is consumed; the page gets the rest.
    bool shortcut = false;
    // Calling OnPreKeyEvent directly opens DevTools once more, hence the second increment below.
    // It returns true only for the key that opens them.
    EXPECT_EQ(c.opens, handler()->OnPreKeyEvent(cef_engine::GetBrowser(id), event, nullptr,
                                                &shortcut))
        << c.type << "/" << c.code;
    // The handler never marks any of these keys as a keyboard shortcut.
    EXPECT_FALSE(shortcut);
    cef_engine::RunUntilIdle();
    expected += c.opens;
  }
  const auto request = cef_engine::GetBrowserInfo(id)->devtools_requests[0];
  // DevTools open with a default window info, with no parent view, default settings and a client
  // attached.
  EXPECT_EQ(nullptr, request.window_info.parent_view);
  EXPECT_EQ(0, request.window_info.width);
  EXPECT_EQ(0, request.settings.minimum_font_size);
  EXPECT_EQ(CefPoint(0, 0), request.inspect_element_at);
  EXPECT_TRUE(request.has_client);
}

TEST_F(ClientHandlerTest, ProxyCredentialsAreStoredButNeverOffered) {
  std::wstring user = L"x", password = L"y";
  // With nothing stored yet, both come back empty, overwriting the old text.
  handler()->GetProxyAuthInfo(user, password);
  EXPECT_EQ(L"", user);
  EXPECT_EQ(L"", password);
  std::wstring u = L"u2", p = L"p2";
  // GetAuthInfoCallback stores the pair that GetProxyAuthInfo returns from then on.
  handler()->GetAuthInfoCallback(u, p);
  handler()->GetProxyAuthInfo(user, password);
  EXPECT_EQ(L"u2", user);
  EXPECT_EQ(L"p2", password);
  EXPECT_TRUE(handler()->GetAuthInfoFromUserInput(u, p, 0));
  // The engine's credential request is declined even though credentials are stored.
  EXPECT_FALSE(handler()->GetAuthCredentials(nullptr, nullptr, true, "proxy", 8080,
                                             "realm", "basic", nullptr));
}

}  // namespace
