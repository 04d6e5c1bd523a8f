// End to end: pages in renderer sub-processes of the helper OrvantaRender
// read native answers synchronously from client://javascript/ URLs and
// asynchronously through "cefQuery"; an untrusted page gets none of them.
#include <filesystem>
#include <fstream>

#include "ClientScheme.h"
#include "dispatch_test_support.h"
#include "include/cef_scheme.h"

namespace dispatch_test {
namespace {

// The longest any RunUntil below waits for a page's answer, except the burst, which sets its own
// longer limit.
const int kWaitMs = 15000;

// get(path) requests client://javascript/<path> synchronously and answers
// "<status> <body>" or "failed <error name>"; ask(text) sends a query and
// logs "query <text> -> ok <answer>" or "-> fail <code> <message>".
const char kHarness[] = R"(
<script>
function get(path) {
  var x = new XMLHttpRequest();
  try {
    x.open("GET", "client://javascript/" + path, false);
    x.send();
    return x.status + " " + x.responseText;
  } catch (e) {
    return "failed " + e.name;
  }
}
function show(path) { console.log(path + " -> " + get(path)); }
// n synchronous requests each for the window's user data and frame; logs how
// many answers were not |data| and |frame|.
function burst(n, data, frame) {
  var wrong = 0;
  for (var i = 0; i < n; i++) {
    if (get("Window.GetWindowUserData.x?") !== "200 " + data) wrong++;
    if (get("Window.GetWindowPos.x?") !== "200 " + frame) wrong++;
  }
  console.log("burst wrong " + wrong);
}
// n asynchronous window calls, not waited for.
function flood(n) {
  for (var i = 0; i < n; i++) {
    var x = new XMLHttpRequest();
    x.open("GET", "client://javascript/Window." +
                  (i % 2 ? "GetWindowUserData" : "GetWindowPos") + ".x?");
    x.send();
  }
  console.log("sent " + n);
}
function ask(text) {
  cefQuery({ request: text,
             onSuccess: function (r) { console.log("query " + text + " -> ok " + r); },
             onFailure: function (c, m) { console.log("query " + text + " -> fail " + c + " " + m); } });
}
console.log("ready " + document.title);
</script>
)";

// Fixture that runs pages in renderer processes of the helper application, with the client scheme
// registered. It writes the three harness pages before each test. Its helpers open a window, run a
// script in its page and wait for the console line that answers it.
class PageServicesTest : public DispatchTest {
 protected:
  void SetUp() override {
    // Set before DispatchTest::SetUp runs. The assertion below checks that renderers then run in
    // separate processes.
    helper_ = CefString(std::string(PONTIS_TEST_APP_DIR) +
                        "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender")
                  .ToWString();
    manualClock_ = false;
    DispatchTest::SetUp();
    ASSERT_FALSE(cef_engine::RenderersInProcess());
    // As the client's main application does.
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "",
                                                new pontis::ClientSchemeHandlerFactory()));
    // Each page carries the harness, whose first console line is "ready " plus the page title;
    // OpenWindow waits for that line.
    WritePage("main.html", Page("main"));
    WritePage("second.html", Page("second"));
    WritePage("child.html", Page("child"));
  }
  void TearDown() override {
    shell()->SetCefBrowser(nullptr);
    DispatchTest::TearDown();
  }

  // The harness sits in the head, so it runs and logs its ready line while the page loads.
  static std::string Page(const std::string& title) {
    return "<!DOCTYPE html><html><head><title>" + title + "</title>" + kHarness +
           "</head><body></body></html>";
  }

  // Opens <name>.html from the page folder in a 400×300 window named name at left and top, with
  // optional user data passed as UTF-8. It waits until the page logs "ready <name>", so the window
  // name must equal the page title. Returns whatever browser was found, possibly null, and the
  // caller asserts on it.
  CefRefPtr<CefBrowser> OpenWindow(const std::wstring& name, int left, int top,
                                   const std::wstring& userData = std::wstring()) {
    pontis::WindowFeature feature;
    feature.width = 400;
    feature.height = 300;
    feature.left = left;
    feature.top = top;
    feature.userData = CefString(userData).ToString();
    registry()->Open(nullptr, CefString(PageFolder()).ToWString() + L"/" + name + L".html", name,
                     feature, pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    TrackWindow(name);
    CefRefPtr<CefBrowser> browser;
    cef_engine::RunUntil([&] {
      browser = WindowBrowser(name);
      return browser && Saw(browser, "ready " + CefString(name).ToString());
    }, kWaitMs);
    return browser;
  }


  // Runs |script| in the page and answers the first new console line that
  // begins with |prefix| (without it), or "none".
  std::string Result(CefRefPtr<CefBrowser> browser, const std::string& script,
                     const std::string& prefix, const std::function<void()>& meanwhile = nullptr) {
    // Only lines logged after the script starts count, so an earlier answer for the same path is
    // not taken for this one.
    const size_t before = Console(browser).size();
    browser->GetMainFrame()->ExecuteJavaScript(script, "", 0);
    std::string found = "none";
    cef_engine::RunUntil([&] {
      // meanwhile runs on each polling pass, so a test can change state, such as moving a window,
      // while the request is in flight.
      if (meanwhile) meanwhile();
      const std::vector<std::string> lines = Console(browser);
      for (size_t i = before; i < lines.size(); ++i) {
        // rfind with position 0 matches only at the start, making this a starts-with test.
        if (lines[i].rfind(prefix, 0) == 0) {
          found = lines[i].substr(prefix.size());
          return true;
        }
      }
      return false;
    }, kWaitMs);
    // Stays "none" when no matching line arrives within kWaitMs, and the caller's EXPECT then
    // shows that.
    return found;
  }
  std::string Get(CefRefPtr<CefBrowser> browser, const std::string& path,
                  const std::function<void()>& meanwhile = nullptr) {
    // The prefix "path -> " matches show()'s console line. The result is "<status> <body>", or
    // "failed <error name>" when the request threw.
    return Result(browser, "show(" + Quote(path) + ");", path + " -> ", meanwhile);
  }
  std::string Ask(CefRefPtr<CefBrowser> browser, const std::string& text) {
    // The result is "ok <answer>" or "fail <code> <message>", taken from ask()'s console line.
    return Result(browser, "ask(" + Quote(text) + ");", "query " + text + " -> ");
  }
  // Builds a JavaScript string literal by escaping only double quotes and backslashes. Example:
  // a"b becomes "a\"b"; every other character passes through unchanged.
  static std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
};

// The locale, languages, time zone and network interfaces are set through test hooks before the
// page reads them, so each answer is fixed.
TEST_F(PageServicesTest, TrustedPageReadsTheMachine) {
  macos_test::SetCurrentLocaleIdentifier("de_DE");
  macos_test::SetPreferredLanguages({"en-US", "de"});
  macos_test::SetLocalTimeZoneName("Europe/Berlin");
  macos_test::SetNetworkInterfaces({{"en0", {0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}, true, true}});
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100);
  ASSERT_TRUE(main);
  // The country code follows the locale identifier's region, and the language follows the first
  // preferred language.
  EXPECT_EQ("200 {\"countrycode\":\"DE\"}", Get(main, "SystemService.getCountryCode.x?"));
  EXPECT_EQ("200 {\"langcode\":\"en-US\"}", Get(main, "SystemService.getSystemLang.x?"));
  EXPECT_EQ("200 {\"timezone\":\"Europe/Berlin\"}", Get(main, "SystemService.getTimeZone.x?"));
  EXPECT_EQ("200 {\"version\":\"1.0.0.0\",\"versionInt\":1000000}",
            Get(main, "SystemService.getAppVersion.x?"));
  EXPECT_EQ("200 00:1c:42:ab:cd:ef", Get(main, "SystemService.getEthernetMAC.x?"));
  EXPECT_EQ("ok {\"width\":1440,\"height\":900}", Ask(main, "SystemService.GetScreenInfo"));
  // Failures show as failures.
  EXPECT_EQ("404 ", Get(main, "SystemService.getNothing.x?"));
  EXPECT_EQ("404 ", Get(main, "NoService.get.x?"));
  EXPECT_EQ("400 ", Get(main, "Window.hasWindow.x?"));
  // Without the ".x?" suffix, the synchronous request throws in the page as a NetworkError instead
  // of getting a status.
  EXPECT_EQ("failed NetworkError", Get(main, "SystemService.getTimeZone"));
  // A trailing space makes the query text unknown, and it comes back as failure -1 with the cancel
  // message.
  EXPECT_EQ("fail -1 The query has been canceled", Ask(main, "SystemService.GetScreenInfo "));
}

TEST_F(PageServicesTest, PageReadsWindowsWhileAnotherMovesAndDrivesThemThroughTheRouter) {
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100);
  CefRefPtr<CefBrowser> second = OpenWindow(L"second", 500, 200);
  ASSERT_TRUE(main && second);
  // The second window's native view, and through it the Cocoa window whose frame the answers are
  // compared with.
  NSView* secondView = registry()->GetWindowHwnd(L"second");
  ASSERT_TRUE(secondView);
  NSWindow* secondWindow = secondView->window();

  EXPECT_EQ("200 0", Get(main, "Window.GetWindowStatue.x?"));
  // Cocoa frames: y from the bottom of the 900-point screen.
  int x = 0, y = 0, width = 0, height = 0;
  // The expected frame comes from the registry itself, so this check does not depend on how y is
  // flipped on the 900-point screen.
  registry()->GetWindowArea(nullptr, L"main", x, y, width, height);
  EXPECT_EQ("200 [" + std::to_string(x) + "," + std::to_string(y) + "," +
                std::to_string(width) + "," + std::to_string(height) + "]",
            Get(main, "Window.GetWindowPos.x?"));
  EXPECT_EQ("200 true", Get(main, "Window.hasWindow.x?second"));
  EXPECT_EQ("200 false", Get(main, "Window.hasWindow.x?third"));

  // The other window moves while the page asks: every answer is a frame the
  // window really had, and the last one is where it stopped.
  int step = 0;
  // Every frame the second window has had, starting with the one before any move. Each answer must
  // be one of these.
  std::vector<std::string> frames;
  // Formats the window's current Cocoa frame, cast to int, as the JSON answer expected from
  // getWindowRect.
  auto frameText = [&] {
    const NSRect f = secondWindow->frame();
    return "200 {\"x\":" + std::to_string(static_cast<int>(f.origin.x)) + ",\"y\":" +
           std::to_string(static_cast<int>(f.origin.y)) + ",\"width\":" +
           std::to_string(static_cast<int>(f.size.width)) + ",\"height\":" +
           std::to_string(static_cast<int>(f.size.height)) + "}";
  };
  frames.push_back(frameText());
  // Moves the second window by 7 and 3 points per step, for at most 20 steps, and records each
  // resulting frame. It is called from Get's polling loop, so moves happen while the page is
  // waiting. Example: step 3 asks for position 521, 209.
  auto move = [&] {
    if (step >= 20) return;
    ++step;
    registry()->Move(second, L"second", 500 + step * 7, 200 + step * 3);
    frames.push_back(frameText());
  };
  // Five requests while the window moves: each answer must equal one recorded frame, never a mix
  // of two.
  for (int i = 0; i < 5; ++i) {
    const std::string answer = Get(main, "Window.getWindowRect.x?second", move);
    EXPECT_NE(frames.end(), std::find(frames.begin(), frames.end(), answer)) << answer;
  }
  while (step < 20) move();
  // Once the moves are over, the answer equals the final frame.
  EXPECT_EQ(frameText(), Get(main, "Window.getWindowRect.x?second"));
  // An unknown window gives an all-zero frame, still with status 200.
  EXPECT_EQ("200 {\"x\":0,\"y\":0,\"width\":0,\"height\":0}",
            Get(main, "Window.getWindowRect.x?third"));

  // Hidden and shown again through the window router.
  ASSERT_TRUE(secondWindow->isVisible());
  // Router queries have the form WindowServiceRouter<window name>$<action>, and success answers
  // "ok".
  EXPECT_EQ("ok ok", Ask(main, "WindowServiceRoutersecond$hide"));
  EXPECT_FALSE(secondWindow->isVisible());
  EXPECT_EQ("ok ok", Ask(main, "WindowServiceRoutersecond$show"));
  // Showing again may finish later, so the test polls here instead of checking at once.
  EXPECT_TRUE(cef_engine::RunUntil([&] { return secondWindow->isVisible(); }, kWaitMs));
  // An unknown window fails with code 9 and an unknown action with code 5.
  EXPECT_EQ("fail 9 no such window", Ask(main, "WindowServiceRouterthird$show"));
  EXPECT_EQ("fail 5 unknown action", Ask(main, "WindowServiceRoutersecond$minimize"));
}

// Each window's requests are answered for that window, also while the other
// window's requests arrive between them.
TEST_F(PageServicesTest, TwoWindowsAtOnceEachGetTheirOwnUserDataAndFrame) {
  // Main's user data includes a non-ASCII character, which must come back to the page in UTF-8.
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100, L"data of main \u00fc");
  CefRefPtr<CefBrowser> second = OpenWindow(L"second", 500, 200, L"data of second");
  ASSERT_TRUE(main && second);
  std::wstring mainFrame, secondFrame;
  registry()->GetWindowPos(main, mainFrame);
  registry()->GetWindowPos(second, secondFrame);
  // The frames must differ, or answers swapped between the windows could not be told apart.
  ASSERT_NE(mainFrame, secondFrame);
  EXPECT_EQ("200 data of main \xc3\xbc", Get(main, "Window.GetWindowUserData.x?"));
  EXPECT_EQ("200 data of second", Get(second, "Window.GetWindowUserData.x?"));

  // Each window's call waits on the UI thread until the other window's
  // request has arrived on the IO thread, and another of the other's
  // arrives as the call begins.
  CefRefPtr<pontis::ClientSchemeHandlerFactory> factory = new pontis::ClientSchemeHandlerFactory();
  // Hook run as each window-service call begins. For the asking browser, it creates a scheme
  // handler for the other browser on the IO thread, so the other window's request arrives just as
  // this call starts. A null browser is ignored.
  InterposeWindowService([&](scoped_refptr<CefBrowser> asking) {
    if (!asking) return;
    CefRefPtr<CefBrowser> other = asking->IsSame(main) ? second : main;
    RunOnThread(TID_IO, [&] { factory->Create(other, other->GetMainFrame(), "client", nullptr); });
  });
  // For each path, the answer expected for main and the one expected for second.
  const struct {
    const char* path;
    std::string mainAnswer, secondAnswer;
  } calls[] = {
      {"Window.GetWindowUserData.x?", "data of main \xc3\xbc", "data of second"},
      {"Window.GetWindowPos.x?", CefString(mainFrame).ToString(), CefString(secondFrame).ToString()},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.path);
    const size_t mainBefore = Console(main).size();
    const size_t secondBefore = Console(second).size();
    // Holds tasks bound for the UI thread from the IO thread, so each request is received but its
    // UI work waits. HeldTaskCount(TID_UI) counts these tasks.
    cef_engine::HoldTasks(TID_UI, TID_IO);
    main->GetMainFrame()->ExecuteJavaScript("show(" + Quote(call.path) + ");", "", 0);
    // Waits until main's call is held before second's request is started, so main's call is queued
    // first.
    ASSERT_TRUE(cef_engine::RunUntil([] { return cef_engine::HeldTaskCount(TID_UI) == 1; },
                                     kWaitMs));
    second->GetMainFrame()->ExecuteJavaScript("show(" + Quote(call.path) + ");", "", 0);
    ASSERT_TRUE(cef_engine::RunUntil([] { return cef_engine::HeldTaskCount(TID_UI) == 2; },
                                     kWaitMs));
    // Releasing both held calls runs them back to back, and each must still answer for its own
    // window.
    cef_engine::ReleaseHeldTasks(TID_UI);
    // Returns the first line after before that starts with the path's prefix, without the prefix,
    // or an empty string while none has come.
    auto answer = [&](CefRefPtr<CefBrowser> browser, size_t before) {
      const std::string prefix = std::string(call.path) + " -> ";
      const std::vector<std::string> lines = Console(browser);
      for (size_t i = before; i < lines.size(); ++i) {
        if (lines[i].rfind(prefix, 0) == 0) return lines[i].substr(prefix.size());
      }
      return std::string();
    };
    ASSERT_TRUE(cef_engine::RunUntil([&] {
      return !answer(main, mainBefore).empty() && !answer(second, secondBefore).empty();
    }, kWaitMs));
    EXPECT_EQ("200 " + call.mainAnswer, answer(main, mainBefore));
    EXPECT_EQ("200 " + call.secondAnswer, answer(second, secondBefore));
  }
  // The hook is removed before the burst.
  InterposeWindowService(nullptr);

  // And at full speed, both at once.
  const size_t mainBefore = Console(main).size();
  const size_t secondBefore = Console(second).size();
  // Each round makes two synchronous requests, so 1500 rounds give 3000 per window, interleaved
  // between the two pages.
  const int kRounds = 1500;  // 3,000 requests of each window
  main->GetMainFrame()->ExecuteJavaScript(
      "burst(" + std::to_string(kRounds) + ", " + Quote("data of main \xc3\xbc") + ", " +
          Quote(CefString(mainFrame).ToString()) + ");", "", 0);
  second->GetMainFrame()->ExecuteJavaScript(
      "burst(" + std::to_string(kRounds) + ", " + Quote("data of second") + ", " +
          Quote(CefString(secondFrame).ToString()) + ");", "", 0);
  auto outcome = [](CefRefPtr<CefBrowser> browser, size_t before) {
    const std::vector<std::string> lines = Console(browser);
    for (size_t i = before; i < lines.size(); ++i) {
      if (lines[i].rfind("burst wrong ", 0) == 0) return lines[i];
    }
    return std::string();
  };
  // The burst gets 240 s instead of kWaitMs. Each page logs how many answers were wrong, and both
  // counts must be 0.
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    return !outcome(main, mainBefore).empty() && !outcome(second, secondBefore).empty();
  }, 240000));
  EXPECT_EQ("burst wrong 0", outcome(main, mainBefore));
  EXPECT_EQ("burst wrong 0", outcome(second, secondBefore));
}

// Window calls still waiting for the UI thread when their window closes, or
// when the application quits, find no window and touch nothing of it. The
// calls are held until the close or the quit is done, and so are the
// cancels that the closing browser sends its requests: the calls run for a
// browser that has gone, every run.
TEST_F(PageServicesTest, WindowCallsInFlightWhenTheirWindowCloses) {
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100, L"main data");
  CefRefPtr<CefBrowser> child = OpenWindow(L"child", 500, 200, L"child data");
  ASSERT_TRUE(main && child);
  // UI-bound tasks from the IO thread are held before the flood, so all 1000 window calls queue up
  // without running.
  cef_engine::HoldTasks(TID_UI, TID_IO);
  // flood logs "sent 1000" right after sending, without waiting for any answer.
  EXPECT_EQ("1000", Result(child, "flood(1000);", "sent "));
  ASSERT_TRUE(cef_engine::RunUntil([] { return cef_engine::HeldTaskCount(TID_UI) >= 1000; },
                                   kWaitMs));
  // From here on, tasks from the UI thread to the IO thread are held too, so the cancels that the
  // closing browser sends its requests also wait.
  cef_engine::HoldTasks(TID_IO, TID_UI);
  // The parent closes the child through the window router meanwhile.
  EXPECT_EQ("ok ok", Ask(main, "WindowServiceRouterchild$close"));
  // The child counts as gone only once the registry, the client handler and the engine all no
  // longer know it.
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    return !registry()->GetWindowHwnd(L"child") && !shell()->clientHandler()->IsOpen(child) &&
           !cef_engine::GetBrowser(child->GetIdentifier());
  }, kWaitMs));
  // The held window calls now run for a browser that no longer exists. Run drains them before the
  // cancels are released, so the order is the same every run.
  cef_engine::ReleaseHeldTasks(TID_UI);
  Run();
  cef_engine::ReleaseHeldTasks(TID_IO);
  Run();
  // The window that is still open keeps answering normally.
  EXPECT_EQ("200 main data", Get(main, "Window.GetWindowUserData.x?"));
}

TEST_F(PageServicesTest, WindowCallsInFlightWhenTheApplicationQuits) {
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100, L"main data");
  CefRefPtr<CefBrowser> child = OpenWindow(L"child", 500, 200, L"child data");
  ASSERT_TRUE(main && child);
  cef_engine::HoldTasks(TID_UI, TID_IO);
  EXPECT_EQ("1000", Result(child, "flood(1000);", "sent "));
  // The two windows queue 1000 calls each, hence the wait for at least 2000 held tasks.
  EXPECT_EQ("1000", Result(main, "flood(1000);", "sent "));
  ASSERT_TRUE(cef_engine::RunUntil([] { return cef_engine::HeldTaskCount(TID_UI) >= 2000; },
                                   kWaitMs));
  cef_engine::HoldTasks(TID_IO, TID_UI);
  // The quit is requested from the trusted page through an extension call.
  main->GetMainFrame()->ExecuteJavaScript("Pontis.JSCommond('App', 'Quit', function () {});",
                                          "", 0);
  // Waits until both the client handler and the engine report no browsers left.
  ASSERT_TRUE(cef_engine::RunUntil([] {
    return shell()->clientHandler()->BrowserCount() == 0 && cef_engine::LiveBrowserIds().empty();
  }, kWaitMs));
  EXPECT_FALSE(registry()->GetWindowHwnd(L"main"));
  EXPECT_FALSE(registry()->GetWindowHwnd(L"child"));
  EXPECT_TRUE(cef_engine::QuitRequested());
  cef_engine::ReleaseHeldTasks(TID_UI);
  Run();
  cef_engine::ReleaseHeldTasks(TID_IO);
  Run();
  // Releasing the held tasks and running drains every task that was held for the UI thread.
  EXPECT_EQ(0u, cef_engine::HeldTaskCount(TID_UI));
  shell()->Shutdown();
}

TEST_F(PageServicesTest, TableThroughQueryAndThroughTheScheme) {
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100);
  ASSERT_TRUE(main);
  const std::string path = TempFolder() + "/client.db";
  // Opens a database file in the temp folder; the answer body is true.
  EXPECT_EQ("200 true", Get(main, "DatabaseService.open.x?" + path));
  // The text after "DatabaseService.query:" may hold several statements. After two inserted rows,
  // the answer reports changes 2 and last inserted id 2.
  EXPECT_EQ("ok {\"code\":0,\"rows\":[],\"changes\":2,\"lastInsertId\":2}",
            Ask(main, "DatabaseService.query:CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT);"
                      "INSERT INTO notes(text) VALUES('first'),('zweite \xc3\xbc')"));
  const std::string rows =
      "{\"code\":0,\"rows\":[{\"id\":1,\"text\":\"first\"},{\"id\":2,\"text\":\"zweite \xc3\xbc\"}],"
      "\"changes\":0,\"lastInsertId\":2}";
  // Rows come back as JSON objects keyed by column name, in query order.
  EXPECT_EQ("ok " + rows, Ask(main, "DatabaseService.query:SELECT id, text FROM notes ORDER BY id"));
  // Percent-encoded in the URL, decoded before parsing.
  EXPECT_EQ("200 " + rows,
            Get(main, "DatabaseService.query.x?SELECT%20id,%20text%20FROM%20notes%20ORDER%20BY%20id"));
  // A statement holding the argument mark arrives in pieces: none of it runs.
  EXPECT_EQ("400 ", Get(main, "DatabaseService.query.x?DELETE FROM notes -- only the first!!!"
                              "%0AWHERE id=1"));
  // A statement holding "!!!" is refused with 400 even without a newline. None of it runs, as the
  // unchanged rows below show.
  EXPECT_EQ("400 ", Get(main, "DatabaseService.query.x?INSERT INTO notes(text) VALUES('wow!!!')"));
  EXPECT_EQ("ok " + rows, Ask(main, "DatabaseService.query:SELECT id, text FROM notes ORDER BY id"));
  EXPECT_TRUE(std::filesystem::exists(path));
  // The log must hold neither the table name nor row text, so statements and their results are not
  // written there.
  const std::string log = LogText();
  EXPECT_EQ(std::string::npos, log.find("notes"));
  EXPECT_EQ(std::string::npos, log.find("zweite"));
}

// A NUL byte reaches the database both ways, from a query's text and from
// "%00" in a scheme URL: such a text is refused whole.
TEST_F(PageServicesTest, AStatementTextHoldingANulByteRunsNothing) {
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100);
  ASSERT_TRUE(main);
  EXPECT_EQ("200 true", Get(main, "DatabaseService.open.x?" + TempFolder() + "/nul.db"));
  EXPECT_EQ("ok {\"code\":0,\"rows\":[],\"changes\":0,\"lastInsertId\":0}",
            Ask(main, "DatabaseService.query:CREATE TABLE t(k INTEGER)"));
  const std::string refused = "{\"code\":1,\"error\":\"the text holds a NUL byte\"}";
  EXPECT_EQ("ok " + refused,
            Result(main,
                   "cefQuery({request: 'DatabaseService.query:INSERT INTO t VALUES(1);"
                   "\\u0000INSERT INTO t VALUES(2);',"
                   " onSuccess: function (r) { console.log('nul -> ok ' + r); },"
                   " onFailure: function (c, m) { console.log('nul -> fail ' + c + ' ' + m); }});",
                   "nul -> "));
  // Through the scheme, the NUL arrives as %00. Both ways give the same refusal: a success at
  // transport level, with code 1 in the body.
  EXPECT_EQ("200 " + refused,
            Get(main, "DatabaseService.query.x?INSERT%20INTO%20t%20VALUES(1);%00"
                      "INSERT%20INTO%20t%20VALUES(2);"));
  // The count is 0: neither the statement before the NUL nor the one after it ran.
  EXPECT_EQ("ok {\"code\":0,\"rows\":[{\"n\":0}],\"changes\":0,\"lastInsertId\":0}",
            Ask(main, "DatabaseService.query:SELECT count(*) AS n FROM t"));
}

TEST_F(PageServicesTest, UntrustedPageGetsNothing) {
  // The same interface as in the trusted test, so a refusal here comes from where the page was
  // loaded, not from missing data.
  macos_test::SetNetworkInterfaces({{"en0", {0x00, 0x1c, 0x42, 0xab, 0xcd, 0xef}, true, true}});
  CefRefPtr<CefBrowser> main = OpenWindow(L"main", 100, 100);
  ASSERT_TRUE(main);
  // The trusted page first shows that the service answers.
  ASSERT_EQ("200 true", Get(main, "Window.hasWindow.x?main"));
  // A page outside the application's html folder, in a window of its own.
  const std::string outside = TempFolder() + "/outside.html";
  std::ofstream(outside) << Page("outside");
  pontis::WindowFeature feature;
  // Opened from a file URL in the temp folder, outside the page folder the trusted pages come
  // from.
  registry()->Open(nullptr, CefString("file://" + outside).ToWString(), L"outside", feature,
                   pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
  TrackWindow(L"outside");
  CefRefPtr<CefBrowser> stranger;
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    stranger = WindowBrowser(L"outside");
    return stranger && Saw(stranger, "ready outside");
  }, kWaitMs));

  for (const char* path : {"SystemService.getEthernetMAC.x?", "SystemService.getTimeZone.x?",
                           "Window.hasWindow.x?main", "DatabaseService.query.x?SELECT%201"}) {
    SCOPED_TRACE(path);
    // A refused scheme request fails in the page as a network error, never with a status.
    EXPECT_EQ("failed NetworkError", Get(stranger, path));
  }
  for (const char* text : {"SystemService.GetScreenInfo", "WindowServiceRoutermain$hide",
                           "DatabaseService.query:SELECT 1"}) {
    SCOPED_TRACE(text);
    // A refused query comes back as the cancel failure, code -1.
    EXPECT_EQ("fail -1 The query has been canceled", Ask(stranger, text));
  }
  // The refused hide request left main visible.
  EXPECT_TRUE(registry()->GetWindowHwnd(L"main")->window()->isVisible());
  // The window service still acts for the trusted page's browser.
  ASSERT_TRUE(shell()->currentBrowser());
  // The stranger's window did not become the shell's current browser.
  EXPECT_EQ(main->GetIdentifier(), shell()->currentBrowser()->GetIdentifier());
  const std::string log = LogText();
  // Refusals are logged with the page's URL, but the requested method names are not logged.
  EXPECT_NE(std::string::npos, log.find("client request refused, the page is not trusted: file://" + outside));
  EXPECT_NE(std::string::npos, log.find("query refused, the page is not trusted: file://" + outside));
  EXPECT_EQ(std::string::npos, log.find("getEthernetMAC"));
  EXPECT_EQ(std::string::npos, log.find("GetScreenInfo"));
}

}  // namespace
}  // namespace dispatch_test
