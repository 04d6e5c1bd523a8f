// End to end: page scripts, run by the engine in a renderer sub-process of
// the helper OrvantaRender, drive the shell through the bridge; the test
// checks the replies the pages receive, the events they see and what
// happened natively.
#include <chrono>

#include "../logupload/test_server.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "dispatch_test_support.h"
#include "utils/Dialog.h"
#include "utils/LogUploader.h"

namespace dispatch_test {
namespace {

using namespace std::chrono_literals;

const int kWaitMs = 15000;

// Every page of these tests: cmd(...) sends one command and logs
// "reply <n> <reply as JSON>" when it is answered; the events named by
// listen() are logged as "event <name> <detail as JSON>".
const char kHarness[] = R"(
<script>
var seq = 0;
function cmd() {
  var n = ++seq;
  var args = Array.prototype.slice.call(arguments);
  args.push(function (reply) { console.log("reply " + n + " " + JSON.stringify(reply)); });
  Pontis.JSCommond.apply(null, args);
  console.log("sent " + n);
}
function listen(name) {
  document.addEventListener(name, function (e) {
    console.log("event " + name + " " + JSON.stringify(e.detail));
  });
}
["OnNotifyWindowsClosed", "OnNotifyWindowsMsg", "UploadLogComplete", "Ping"].forEach(listen);
console.log("ready " + document.title);
</script>
)";

class PageTest : public DispatchTest {
 protected:
  void SetUp() override {
    helper_ = CefString(std::string(PONTIS_TEST_APP_DIR) +
                        "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender")
                  .ToWString();
    manualClock_ = false;
    DispatchTest::SetUp();
    ASSERT_FALSE(cef_engine::RenderersInProcess());
    Page("main");
    Page("child");
    Page("other");
    main_ = OpenWindow(L"main", L"main.html", 600, 400);
    ASSERT_TRUE(main_);
  }

  void TearDown() override {
    EXPECT_TRUE(LogUploader::WaitForUploads(15s));
    DispatchTest::TearDown();
  }

  static void Page(const std::string& title) {
    WritePage(title + ".html", "<!DOCTYPE html><html><head><title>" + title +
                                   "</title>" + kHarness + "</head><body></body></html>");
  }

  // Opens a named window through the registry, the way the host's first
  // page would be, and waits until its page is ready.
  CefRefPtr<CefBrowser> OpenWindow(const std::wstring& name, const std::wstring& page,
                                   int width, int height) {
    pontis::WindowFeature feature;
    feature.width = width;
    feature.height = height;
    registry()->Open(nullptr, CefString(PageFolder()).ToWString() + L"/" + page, name,
                     feature, pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    TrackWindow(name);
    CefRefPtr<CefBrowser> browser;
    cef_engine::RunUntil([&] {
      browser = BrowserNamed(name);
      return browser && Saw(browser, "ready " + CefString(name).ToString());
    }, kWaitMs);
    return browser;
  }

  CefRefPtr<CefBrowser> BrowserNamed(const std::wstring& name) {
    NSView* view = registry()->GetWindowHwnd(name);
    if (!view) return nullptr;
    auto* window = static_cast<pontis::BrowserWindow_STD_Mac*>(registry()->GetWindow(view).get());
    return window ? window->getBrowser() : nullptr;
  }

  static NSWindow* NativeWindow(const std::wstring& name) {
    NSView* view = registry()->GetWindowHwnd(name);
    return view ? view->window() : nullptr;
  }


  static bool WaitFor(CefRefPtr<CefBrowser> browser, const std::string& line) {
    return cef_engine::RunUntil([&] { return Saw(browser, line); }, kWaitMs);
  }

  // Has the page run cmd(<args>) and waits for its answer; answers the
  // reply as the page logged it (JSON), or "none" when none came.
  std::string Call(CefRefPtr<CefBrowser> browser, const std::string& args) {
    const int n = Send(browser, args);
    const std::string prefix = "reply " + std::to_string(n) + " ";
    std::string reply = "none";
    cef_engine::RunUntil([&] {
      for (const std::string& l : Console(browser))
        if (l.rfind(prefix, 0) == 0) reply = l.substr(prefix.size());
      return reply != "none";
    }, kWaitMs);
    return reply;
  }

  // The page sends the command; answers its number once it has gone.
  int Send(CefRefPtr<CefBrowser> browser, const std::string& args) {
    const int n = ++sent_[browser->GetIdentifier()];
    browser->GetMainFrame()->ExecuteJavaScript("cmd(" + args + ");", "", 0);
    EXPECT_TRUE(WaitFor(browser, "sent " + std::to_string(n)));
    return n;
  }

  CefRefPtr<CefBrowser> main_;
  std::map<int, int> sent_;
};

TEST_F(PageTest, PagesOpenMoveSizeHideShowMinimiseRestoreAndCloseNamedWindows) {
  ASSERT_EQ("[0]", Call(main_, "'Window','Open','" + PageFolder() +
                                    "/child.html','child',{width:300,height:200,title:'Kid'},0"));
  CefRefPtr<CefBrowser> child;
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    child = BrowserNamed(L"child");
    return child && Saw(child, "ready child");
  }, kWaitMs));
  NSWindow* kid = NativeWindow(L"child");
  ASSERT_NE(nullptr, kid);
  EXPECT_EQ("Kid", std::string(kid->title()->UTF8String()));
  EXPECT_EQ(300, kid->contentRectForFrameRect(kid->frame()).size.width);

  // Moved by name, from the other page; top-down coordinates.
  EXPECT_EQ("[0]", Call(main_, "'Window','Move','child',40,60"));
  const double screenHeight = NSScreen::mainScreen()->frame().size.height;
  EXPECT_EQ(40, kid->frame().origin.x);
  EXPECT_EQ(screenHeight - 60, kid->frame().origin.y + kid->frame().size.height);

  // The page sizes, hides, shows, minimises and restores its own window.
  EXPECT_EQ("[0]", Call(child, "'Window','SetSize',320,240"));
  EXPECT_EQ(320, kid->contentRectForFrameRect(kid->frame()).size.width);
  EXPECT_EQ(240, kid->contentRectForFrameRect(kid->frame()).size.height);
  EXPECT_EQ("[3]", Call(child, "'Window','SetSize',320,240.5"));
  EXPECT_EQ("[0]", Call(child, "'Window','Minimize'"));
  EXPECT_TRUE(kid->isMiniaturized());
  EXPECT_EQ("[0]", Call(child, "'Window','Restore'"));
  EXPECT_FALSE(kid->isMiniaturized());
  EXPECT_EQ("[0]", Call(main_, "'Window','Hide','child',0"));
  EXPECT_FALSE(kid->isVisible());
  EXPECT_EQ("[0]", Call(child, "'Window','Show'"));
  EXPECT_TRUE(kid->isVisible());
  EXPECT_EQ("[5]", Call(child, "'Window','GetWindowPos'"));
  EXPECT_EQ("[5]", Call(child, "'Window','getWindowPos'"));

  // Navigation replaces the calling page.
  EXPECT_EQ("[0]", Call(child, "'Window','Navigate','" + PageFolder() + "/other.html'"));
  ASSERT_TRUE(WaitFor(child, "ready other"));
  sent_[child->GetIdentifier()] = 0;

  // Closing by name tells every page.
  EXPECT_EQ("[0]", Call(main_, "'Window','Close','child',1"));
  ASSERT_TRUE(WaitFor(main_, "event OnNotifyWindowsClosed {\"name\":\"child\"}"));
  EXPECT_TRUE(cef_engine::RunUntil([] { return !registry()->GetWindowHwnd(L"child"); }, kWaitMs));
  EXPECT_FALSE(shell()->clientHandler()->IsClosing());
}

TEST_F(PageTest, PagesSendWindowMessagesAndGlobalEventsSetUserDataAndQuit) {
  CefRefPtr<CefBrowser> other = OpenWindow(L"other", L"other.html", 300, 200);
  ASSERT_TRUE(other);

  EXPECT_EQ("[0]", Call(main_, "'Window','sendWindowsMsg','{\"hello\":[1,\"two\"]}'"));
  for (auto browser : {main_, other})
    EXPECT_TRUE(WaitFor(browser, "event OnNotifyWindowsMsg {\"hello\":[1,\"two\"]}"));
  EXPECT_EQ("[3]", Call(main_, "'Window','sendWindowsMsg',{hello:1}"));

  EXPECT_EQ("[0]", Call(other, "'App','DispatchGlobalEvent','Ping',{n:2.5,s:'x\"y',l:[1,2]}"));
  for (auto browser : {main_, other})
    EXPECT_TRUE(WaitFor(browser, "event Ping {\"data\":{\"l\":[1,2],\"n\":2.5,\"s\":\"x\\\"y\"}}"))
        << ::testing::PrintToString(Console(browser));

  EXPECT_EQ("[0]", Call(main_, "'App','setUserData','who','ann'"));
  EXPECT_EQ(std::wstring(L"ann"), shell()->getUserData(L"who", L""));
  EXPECT_EQ("[3]", Call(main_, "'App','setUserData','who'"));
  EXPECT_EQ("[0]", Call(other, "'App','clearUserData'"));
  EXPECT_EQ(std::wstring(L"none"), shell()->getUserData(L"who", L"none"));

  EXPECT_EQ("[4]", Call(main_, "'window','Show'"));
  EXPECT_EQ("[0]", Call(main_, "'Log','write','a line'"));

  // Quit: the shell closes every browser and ends the message loop. The
  // page's own "sent" line may come after its browser has closed, and is
  // then rightly dropped: only the quit is waited for.
  main_->GetMainFrame()->ExecuteJavaScript("cmd('App','Quit');", "", 0);
  EXPECT_TRUE(cef_engine::RunUntil([] { return cef_engine::QuitRequested(); }, kWaitMs));
  EXPECT_TRUE(shell()->clientHandler()->IsClosing());
  EXPECT_EQ(0u, shell()->clientHandler()->BrowserCount());
}

TEST_F(PageTest, PanelsAnswerThePageWhenTheUserHasChosen) {
  Send(main_, "'Dialog','RunOpenDialog','Pick',[{desc:'Text',filter:'*.txt'}],true");
  ASSERT_TRUE(cef_engine::RunUntil([] { return macos_test::OpenPanels().size() == 1; }, kWaitMs));
  EXPECT_EQ(NativeWindow(L"main"), macos_test::OpenPanels()[0].window);
  EXPECT_EQ(std::vector<std::string>{"txt"}, macos_test::OpenPanels()[0].allowedFileTypes);
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/a.txt", "/tmp/b.txt"}));
  EXPECT_TRUE(WaitFor(main_, "reply 1 [\"/tmp/a.txt\",\"/tmp/b.txt\"]"));

  Send(main_, "'Dialog','RunSaveDialog','Save','notes.txt',[]");
  ASSERT_TRUE(cef_engine::RunUntil([] { return macos_test::OpenPanels().size() == 1; }, kWaitMs));
  EXPECT_EQ("notes.txt", macos_test::OpenPanels()[0].nameFieldStringValue);
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/tmp/notes.txt"}));
  EXPECT_TRUE(WaitFor(main_, "reply 2 [\"/tmp/notes.txt\"]"));

  Send(main_, "'Dialog','RunSelectFolderDialog','/tmp'");
  ASSERT_TRUE(cef_engine::RunUntil([] { return macos_test::OpenPanels().size() == 1; }, kWaitMs));
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseOK, {"/var"}));
  EXPECT_TRUE(WaitFor(main_, "reply 3 [0,\"/var\"]"));

  // A cancelled panel is never answered; the page's next call still is.
  Send(main_, "'Dialog','RunOpenDialog','Pick',[],false");
  ASSERT_TRUE(cef_engine::RunUntil([] { return macos_test::OpenPanels().size() == 1; }, kWaitMs));
  ASSERT_TRUE(macos_test::CompletePanel(0, NSModalResponseCancel));
  EXPECT_EQ("[0]", Call(main_, "'Log','write','after'"));
  for (const std::string& line : Console(main_))
    EXPECT_NE(0u, line.rfind("reply 4 ", 0)) << line;
  EXPECT_EQ(0, pontis::Dialog::LiveCount());
}

TEST_F(PageTest, APageUploadsTheLogsAndHearsTheServersAnswer) {
  logupload_test::TestServer server([](const logupload_test::Request& request) {
    std::vector<logupload_test::FormPart> parts;
    const bool ok = logupload_test::ParseMultipart(request, parts) && parts.size() == 3 &&
                    parts[0].name == "user" && parts[0].data == "ann" &&
                    parts[1].name == "logfile" && parts[2].name == "logfile";
    return logupload_test::HttpResponse(ok ? 200 : 400, ok ? "stored" : "bad form");
  });
  EXPECT_EQ("[0]", Call(main_, "'App','Uploadlog','" + server.Url() + "',{user:'ann',n:1}"));
  EXPECT_TRUE(WaitFor(main_, "event UploadLogComplete {\"result\":\"stored\"}"))
      << ::testing::PrintToString(Console(main_));
  EXPECT_EQ(1u, server.Requests().size());
}

}  // namespace
}  // namespace dispatch_test
