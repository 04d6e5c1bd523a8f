// The "Window" command table: every row with its count and type checks and
// its failure rule, run against windows that record what they are asked.
#include <algorithm>
#include <functional>

#include "CommandErrorCode.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "dispatch_test_support.h"

namespace dispatch_test {
namespace {

// Which browser a row is dispatched from: Self is the browser inside the recording window "self",
// Loose is a browser in a bare view that no window owns.
enum class From { Self, Loose };

// One row of the table. Check supplies the header entries (id, waits, module and method), so
// params holds only what follows them.
struct Case {
  const char* method;
  // Entries after the four header entries; the first of them lands at index 4 of the argument
  // list.
  Values params;
  // Expected error code: 0 wherever the command is accepted, including rows that are accepted yet
  // do nothing.
  int code;
  // Entry 2 of the reply; nothing when the command writes none.
  std::optional<std::string> text;
  // What happened, in any order: "<window>.<Operation>(...)" of the
  // recording windows, "load <url>" and "script <code>" of the calling
  // page. "{html}" stands for the bundle's html folder URL, "{other}" for
  // the address of the window "other"'s view.
  std::vector<std::string> effects;
  // Most rows come from "self"; a few use Loose to show what a page without a window is answered.
  From from = From::Self;
};

// Registers two recording windows, "self" and "other", that write into the shared log, plus one
// loose browser, and runs every row against them.
class CommandTableTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    self_ = AddFake(L"self");
    other_ = AddFake(L"other");
    loose_ = LooseBrowser();
    // Gives "self" one dropped file, so GetDroppedFiles from "self" answers a path while the loose
    // browser, having no window, gets NoDroppedFiles. The expected reply shows the backslashes
    // coming back as forward slashes.
    self_.window->dropped = {CefString("C:\\drop\\a.txt")};
  }

  // Turns the tokens of an expected string into this run's values: {html} becomes PagePath(""),
  // and {other} becomes the view address of "other" printed as a decimal integer. The search
  // resumes after the inserted value, so a value that itself contains a token is not expanded
  // again. For example, "load {html}page.html" becomes "load " followed by PagePath("") and
  // "page.html".
  std::string Expand(std::string text) {
    const std::string html = PagePath("");
    const std::string other = std::to_string(
        static_cast<int64_t>(reinterpret_cast<intptr_t>(other_.window->GetWnd())));
    for (const auto& [token, value] : {std::make_pair(std::string("{html}"), html),
                                       std::make_pair(std::string("{other}"), other)}) {
      for (size_t at = text.find(token); at != std::string::npos;
           at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    }
    return text;
  }

  // Dispatches one row from its browser and checks the code, the reply and the effects. Effects
  // are gathered only from the recording windows and from the calling browser, so loads or scripts
  // in the browser of "other" are never compared.
  void Check(const Case& c) {
    SCOPED_TRACE(std::string(c.method) + " with " + Describe(List(c.params)));
    CefRefPtr<CefBrowser> browser = c.from == From::Self ? self_.browser : loose_;
    // Clearing the log and moving every browser's marks to the present keeps one row's effects out
    // of the next.
    log.clear();
    Forget();
    // Built as [7, true, "Window", method, params...]; the count passed to Dispatch covers all
    // entries, header included.
    CefRefPtr<CefListValue> args = CommandArgs(7, true, "Window", c.method, c.params);
    scoped_refptr<CefListValue> reply = CefListValue::Create();
    int code = pontis::NoError;
    registry()->Dispatch(browser, c.method, static_cast<int>(args->GetSize()), args,
                         code, reply);
    // Lets posted tasks finish before the code, the reply and the effects are read.
    Run();
    EXPECT_EQ(c.code, code);
    // A row with text needs a string at index 2 of the reply, even the empty string of the loose
    // GetDroppedFiles row. A row without text needs a reply with no entries at all.
    if (c.text) {
      ASSERT_EQ(VTYPE_STRING, reply->GetType(2));
      EXPECT_EQ(Expand(*c.text), reply->GetString(2).ToString());
    } else {
      EXPECT_EQ(0u, reply->GetSize());
    }
    std::vector<std::string> effects = log;
    for (const std::string& url : NewLoads(browser)) effects.push_back("load " + url);
    for (const std::string& code : NewScripts(browser)) effects.push_back("script " + code);
    for (const std::string& code : NewTrustedScripts(browser))
      effects.push_back("trusted script " + code);
    std::vector<std::string> expected;
    for (const std::string& e : c.effects) expected.push_back(Expand(e));
    // Both sides are sorted, so only which effects occur and how many times counts, not their
    // order.
    std::sort(effects.begin(), effects.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, effects);
  }

  Fake self_;
  Fake other_;
  CefRefPtr<CefBrowser> loose_;
};

TEST_F(CommandTableTest, EveryRowWithItsChecksAndFailureRule) {
  using pontis::BadArguments;
  using pontis::NoDroppedFiles;
  using pontis::UnknownMethod;
  // The event the calling page is expected to get about "other". The rows show it for Hide with 2
  // and Close with 5, but not for Close with 0.
  const std::string closed = "script var e = new CustomEvent(\"OnNotifyWindowsClosed\","
                             "{detail:{\"name\":\"other\"}});document.dispatchEvent(e);";
  // With refreshIfExist, an "other" that is already open is navigated again before it comes
  // forward; without the key it only comes forward.
  CefRefPtr<CefDictionaryValue> refresh = Dict({{"refreshIfExist", V(true)}});
  // Adding isShow false makes the Open row leave "other" untouched, the refresh included.
  CefRefPtr<CefDictionaryValue> hidden = Dict({{"isShow", V(false)}, {"refreshIfExist", V(true)}});
  // Three menu entries. The dictionary with id 4 and label Quit is expected as 4:Quit:, the string
  // "skip" is dropped, and the empty dictionary still becomes the item 0::.
  CefRefPtr<CefDictionaryValue> menu =
      Dict({{"menu", V(List({V(Dict({{"id", V(4.0)}, {"label", V("Quit")}})), V("skip"),
                             V(Dict({}))}))}});
  // Both A entries share a display name and only a1 is expected. The string "text" is dropped, and
  // B's numeric action comes out empty, giving the expected log A=a1;B=.
  CefRefPtr<CefListValue> statusItems =
      List({V(Dict({{"displayName", V("A")}, {"actionName", V("a1")}})),
            V(Dict({{"displayName", V("A")}, {"actionName", V("a2")}})), V("text"),
            V(Dict({{"displayName", V("B")}, {"actionName", V(3)}}))});

  // The rows show these patterns. A wrong type gives BadArguments. A wrong count gives
  // BadArguments for SetSize, Navigate and SetCaptions, but FullScreen, Hide, Close, SetTray's
  // menu and FlashTray answer 0 and do nothing, while CenterWindow ignores extras. Unknown window
  // names do nothing. FlashWindow's -1 reaches the window as the unsigned 4294967295. Method names
  // must match exactly, case and trailing spaces included.
  const Case cases[] = {
      // Open and OpenEx: an open name comes forward (and reloads when asked).
      {"Open", {V("next.html"), V("other"), V(refresh), V(0)}, 0, {},
       {"other.Navigate({html}next.html)", "other.Show()", "other.SetForeground()"}},
      {"Open", {V("next.html"), V("other"), V(Dict({})), V(0), V("fifth")}, 0, {},
       {"other.Show()", "other.SetForeground()"}},
      {"Open", {V("next.html"), V("other"), V(hidden), V(0)}, 0, {}, {}},
      {"Open", {V("next.html"), V("other"), V(List({})), V(0)}, BadArguments, {}, {}},
      {"Open", {V("next.html"), V("other"), V(Dict({}))}, BadArguments, {}, {}},
      {"Open", {V("next.html"), V("other"), V(Dict({})), V(0.5)}, BadArguments, {}, {}},
      {"OpenEx", {V("next.html"), V("other"), V(refresh), V(1)}, 0, {},
       {"other.Navigate({html}next.html)", "other.Show()", "other.SetForeground()"}},
      {"OpenEx", {V(1), V("other"), V(refresh), V(1)}, BadArguments, {}, {}},
      // (The calling page ends on a page of the application: later rows
      // send it events for trusted pages only.)
      {"Navigate", {V("https://example.com/"), V(1)}, 0, {}, {"load https://example.com/"}},
      {"Navigate", {V("page.html")}, 0, {}, {"load {html}page.html"}},
      {"Navigate", {}, BadArguments, {}, {}},
      {"Navigate", {V(1)}, BadArguments, {}, {}},
      {"SetSize", {V(800), V(600)}, 0, {}, {"self.SetSize(800,600)"}},
      {"SetSize", {V(800), V(600), V(1)}, 0, {}, {"self.SetSize(800,600)"}},
      {"SetSize", {V(800), V(600.5)}, BadArguments, {}, {}},
      {"SetSize", {V(800)}, BadArguments, {}, {}},
      {"CenterWindow", {}, 0, {}, {"self.CenterWindow()"}},
      {"CenterWindow", {V("extra"), V(1.5)}, 0, {}, {"self.CenterWindow()"}},
      {"Minimize", {V(true)}, 0, {}, {"self.Minimize()"}},
      {"Maximize", {}, 0, {}, {"self.Maximize()"}},
      {"FullScreen", {V(true)}, 0, {}, {"self.FullScreen(1)"}},
      {"FullScreen", {V(true), V(1)}, 0, {}, {}},
      {"FullScreen", {V(1)}, 0, {}, {}},
      {"Restore", {}, 0, {}, {"self.Restore()"}},
      {"Hide", {V("other"), V(2)}, 0, {}, {"other.Hide()", closed}},
      {"Hide", {V(""), V(0)}, 0, {}, {"self.Hide()"}},
      {"Hide", {V("other"), V(true)}, 0, {}, {}},
      {"Hide", {V("other")}, 0, {}, {}},
      {"HideAll", {V(1)}, 0, {}, {"self.Hide()", "other.Hide()"}},
      {"Close", {V("other"), V(0)}, 0, {}, {"other.Close(1)"}},
      {"Close", {V("other"), V(5)}, 0, {}, {"other.Close(1)", closed}},
      {"Close", {V("other"), V(0), V(0)}, 0, {}, {}},
      {"Show", {}, 0, {}, {"self.Show()"}},
      {"SetCaptions",
       {V(List({V(Dict({{"left", V(1.0)}, {"top", V(2.0)}, {"width", V(30.0)},
                        {"height", V(4.0)}})),
                V("skipped")}))},
       0, {}, {"self.SetCaptionArea(1,2,30,4)"}},
      {"SetCaptions", {V(Dict({}))}, BadArguments, {}, {}},
      {"SetCaptions", {V(List({})), V(1)}, BadArguments, {}, {}},
      {"sendWindowsMsg", {V("{\"a\":1}")}, 0, {},
       {"trusted script var e = new CustomEvent(\"OnNotifyWindowsMsg\",{detail:{\"a\":1}});"
        "document.dispatchEvent(e);"}},
      {"sendWindowsMsg", {V(1)}, BadArguments, {}, {}},
      {"sendWindowsMsg", {V("{}"), V("{}")}, BadArguments, {}, {}},
      // SetTray: items only from a dictionary at index 7 of eight entries.
      {"SetTray", {V("a"), V("b"), V(true), V(menu)}, 0, {},
       {"self.SetTray(a,b,1,[4:Quit:;0::])"}},
      {"SetTray", {V("a"), V("b"), V(true), V(Dict({{"other", V(1)}}))}, 0, {},
       {"self.SetTray(a,b,1,[])"}},
      {"SetTray", {V("a"), V("b"), V(true), V(menu), V(1)}, 0, {},
       {"self.SetTray(a,b,1,[])"}},
      {"SetTray", {V("a"), V("b"), V(true)}, 0, {}, {"self.SetTray(a,b,1,[])"}},
      {"SetTray", {V("a"), V("b"), V(1)}, 0, {}, {"self.SetTray(a,b,0,[])"}},
      {"SetTray", {V("a"), V(2), V(true)}, BadArguments, {}, {}},
      {"SetTray", {V("a"), V("b")}, BadArguments, {}, {}},
      {"FlashTray", {V(true), V(1)}, 0, {}, {}},
      {"FlashTray", {V("any"), V(1), V(2)}, 0, {}, {}},
      {"FlashTray", {V(true), V(true)}, BadArguments, {}, {}},
      {"DisableDBClick", {}, 0, {}, {"self.DisableDBClick()"}},
      {"EnableDBClick", {}, 0, {}, {"self.EnableDBClick()"}},
      {"Move", {V("other"), V(10), V(-20)}, 0, {}, {"other.Move(10,-20,1)"}},
      {"Move", {V(""), V(1), V(2), V("extra")}, 0, {}, {"self.Move(1,2,1)"}},
      {"Move", {V("nobody"), V(1), V(2)}, 0, {}, {}},
      {"Move", {V("other"), V(1), V(2.5)}, BadArguments, {}, {}},
      {"SetTrayBalloon", {V(1), V("t"), V("m"), V(2)}, 0, {}, {}},
      {"SetTrayBalloon", {V(1), V("t"), V("m")}, BadArguments, {}, {}},
      {"FlashWindow", {V(1), V(-1)}, 0, {}, {"self.FlashWindow(1,4294967295)"}},
      {"FlashWindow", {V(1), V(2), V(3)}, BadArguments, {}, {}},
      {"SetIconWithNumber", {V(5)}, 0, {}, {"self.SetIconWithNumber(5)"}},
      {"SetIconWithNumber", {V(5.0)}, BadArguments, {}, {}},
      {"SetTop", {V(false)}, 0, {}, {"self.SetTop(0)"}},
      {"SetTop", {V(1)}, BadArguments, {}, {}},
      {"setPosition", {V(10), V(20)}, 0, {}, {"self.Move(10,20,1)"}},
      {"setPosition", {V(10), V(20), V(30)}, BadArguments, {}, {}},
      {"SetCaretPosition", {V(1), V(2), V(3)}, 0, {}, {"self.SetCaretPosition(1,2,3)"}},
      {"SetCaretPosition", {V(1), V(2)}, BadArguments, {}, {}},
      {"GetDroppedFiles", {V(1)}, 0, "[{\"path\": \"C:/drop/a.txt\", \"attribute\": 0}]", {}},
      {"GetDroppedFiles", {}, NoDroppedFiles, "", {}, From::Loose},
      {"RegisterHotKey", {V(1), V(2), V(3)}, 0, {}, {"self.RegisterHotKey(1,2,3)"}},
      {"RegisterHotKey", {V(1), V(2), V("3")}, BadArguments, {}, {}},
      {"InitStatusMenuBar", {V(statusItems)}, 0, {}, {"self.InitStatusMenuBar(A=a1;B=)"}},
      {"InitStatusMenuBar", {V(Dict({}))}, BadArguments, {}, {}},
      {"DisplayStatusMenuBar", {V(1)}, 0, {}, {"self.DisplayStatusMenuBar(1)"}},
      {"DisplayStatusMenuBar", {V(true)}, BadArguments, {}, {}},
      {"UnRegisterHotKey", {V(9)}, 0, {}, {"self.UnRegisterHotKey(9)"}},
      {"UnRegisterHotKey", {}, BadArguments, {}, {}},
      {"GetWindowHwnd", {V("other")}, 0, "{other}", {}},
      {"GetWindowHwnd", {V("nobody")}, 0, "0", {}},
      {"GetWindowHwnd", {V("Other")}, 0, "0", {}},
      {"GetWindowHwnd", {V(1)}, 0, {}, {}},
      {"SetAssociatedWithMobile", {V("self"), V("other"), V(5), V(6)}, 0, {},
       {"other.EnableMove(0)", "other.SetAssociatedWindowName(self)",
        "self.SetAssociatedWindow(other,5,6)"}},
      {"SetAssociatedWithMobile", {V("self"), V("other"), V(5)}, 0, {}, {}},
      {"SetAssociatedWithMobile", {V("self"), V("nobody"), V(5), V(6)}, 0, {}, {}},
      // The frame is the window service's to give, not a page command's.
      {"GetWindowPos", {}, UnknownMethod, {}, {}},
      // Names are exact; a page without a window is answered 0 all the same.
      {"open", {V("next.html"), V("other"), V(Dict({})), V(0)}, UnknownMethod, {}, {}},
      {"", {}, UnknownMethod, {}, {}},
      {"SetSize ", {V(1), V(2)}, UnknownMethod, {}, {}},
      {"SetSize", {V(800), V(600)}, 0, {}, {}, From::Loose},
      {"Minimize", {}, 0, {}, {}, From::Loose},
  };
  // Rows run in order on the same windows and browsers, so any state a row leaves, such as the
  // calling page's new location after Navigate, is what later rows see. Check resets only the log
  // and the marks.
  for (const Case& c : cases) Check(c);
}

// The two openers differ in the parent they give a new window.
// "Open" gives the new window the calling page's view as its parent, so it
// is centred on the caller's window; "OpenEx" gives none, so it goes where
// left and top say. The value at index 7 decides whether every other
// browser closes. The caller here sits in a real window, unlike the fakes.
TEST_F(CommandTableTest, OpenGivesTheCallerAsParentOpenExNone) {
  // A real window for the caller, 400 by 300 at 100,50, opened with no parent and after-behaviour
  // 0.
  pontis::WindowFeature at;
  at.width = 400;
  at.height = 300;
  at.left = 100;
  at.top = 50;
  registry()->Open(nullptr, CefString(BlankUrl()).ToWString(), L"caller", at,
                   pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
  TrackWindow(L"caller");
  Run();
  // The caller's browser is taken from that window, so Dispatch runs as if a page inside it had
  // called.
  NSView* callerView = registry()->GetWindowHwnd(L"caller");
  ASSERT_NE(nullptr, callerView);
  ASSERT_NE(nullptr, callerView->window());
  CefRefPtr<CefBrowser> caller =
      static_cast<pontis::BrowserWindow_STD_Mac*>(registry()->GetWindow(callerView).get())
          ->getBrowser();
  ASSERT_TRUE(caller);
  // Both values are read before any row: the caller's frame for the centred rows, and the main
  // screen height (900 from SetUp) for the OpenEx row.
  const NSRect callerFrame = callerView->window()->frame();
  const double screenHeight = NSScreen::mainScreen()->frame().size.height;

  const struct {
    const char* method;
    int after;
    bool centredOnCaller;
  } cases[] = {{"Open", 0, true}, {"OpenEx", 0, false}, {"Open", 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " after " + std::to_string(c.after));
    // A distinct name per row (new-Open0, new-OpenEx0, new-Open1), so no row finds an earlier
    // window already open.
    const std::wstring name = L"new-" + CefString(c.method).ToWString() +
                              std::to_wstring(c.after);
    TrackWindow(name);
    CefRefPtr<CefListValue> args = CommandArgs(
        1, true, "Window", c.method,
        {V("next.html"), V(CefString(name).ToString()),
         V(Dict({{"width", V(200.0)}, {"height", V(100.0)}, {"left", V(10.0)},
                 {"top", V(60.0)}, {"title", V("T")}})),
         V(c.after)});
    scoped_refptr<CefListValue> reply = CefListValue::Create();
    int code = pontis::NoError;
    registry()->Dispatch(caller, c.method, static_cast<int>(args->GetSize()), args, code, reply);
    Run();
    EXPECT_EQ(0, code);
    NSView* view = registry()->GetWindowHwnd(name);
    ASSERT_NE(nullptr, view);
    ASSERT_NE(nullptr, view->window());
    EXPECT_EQ("T", std::string(view->window()->title()->UTF8String()));
    const NSRect frame = view->window()->frame();
    // The frame includes the window's decoration, so the requested width of 200 is checked against
    // the content rectangle.
    EXPECT_EQ(200, view->window()->contentRectForFrameRect(frame).size.width);
    if (c.centredOnCaller) {
      // Centred means equal margins: origin x = caller x + (caller width - new width) / 2, and
      // likewise for y.
      EXPECT_EQ(callerFrame.origin.x + (callerFrame.size.width - frame.size.width) / 2,
                frame.origin.x);
      EXPECT_EQ(callerFrame.origin.y + (callerFrame.size.height - frame.size.height) / 2,
                frame.origin.y);
    } else {
      // OpenEx uses left and top as given. Top counts from the top of the screen while Cocoa's y
      // counts from the bottom, so y = 900 - frame height - 60.
      EXPECT_EQ(10, frame.origin.x);
      EXPECT_EQ(screenHeight - frame.size.height - 60, frame.origin.y);
    }
    // Only "after" 1 closes the other browsers, the caller's included.
    EXPECT_EQ(c.after == 1, cef_engine::GetBrowserInfo(other_.browser->GetIdentifier())->closed);
    EXPECT_EQ(c.after == 1, cef_engine::GetBrowserInfo(caller->GetIdentifier())->closed);
  }
}

}  // namespace
}  // namespace dispatch_test
