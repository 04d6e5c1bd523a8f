// The registry: opening, finding, forwarding, the page events it sends and
// the quit when the last window has closed.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "WindowTestSupport.h"
#include "korvel/FileUtil.h"
#include "sarn/Log.h"

namespace window_test {
namespace {

using RegistryTest = WindowTest;

// Returns an empty vector when the engine has no record for the browser's identifier, so size
// comparisons see zero instead of failing.
std::vector<std::string> LoadedUrls(CefRefPtr<CefBrowser> browser) {
  std::optional<cef_engine::BrowserInfo> info =
      cef_engine::GetBrowserInfo(browser->GetIdentifier());
  return info ? info->loaded_urls : std::vector<std::string>();
}

std::string PagePath(const std::string& page) {
  std::wstring processPath;
  FileUtil::ProcessPath(processPath);
  return "file://" + CefString(processPath).ToString() + "/Resources/html/" + page;
}

TEST_F(RegistryTest, UrlPaths) {
  const struct {
    std::wstring in;
    std::string out;
  } cases[] = {
      {L"page/index.html", PagePath("page/index.html")},
      {L"https://example.com/a?b=1", "https://example.com/a?b=1"},
      {L"http://example.com/", "http://example.com/"},
      {L"file:///tmp/x.html", "file:///tmp/x.html"},
      {L"HTTPS://example.com/", PagePath("HTTPS://example.com/")},
      {L" http://example.com/", PagePath(" http://example.com/")},
      // Folding ".." is fine while it stays inside the page folder.
      {L"a/../b/./page.html?up=../..#../..", PagePath("a/../b/./page.html?up=../..#../..")},
      // Climbing out of it is refused, however it is written.
      {L"../secret.txt", ""},
      {L"a/../../secret.txt", ""},
      {L"%2e%2e/%2E%2E/etc/passwd", ""},
      {L"..%2f..%2fetc/passwd", ""},
      {L"a\\..\\..\\etc", ""},
      {L"..", ""},
  };
  for (const auto& c : cases) {
    // Starting from "stale" shows that a refusal overwrites the output with an empty string
    // instead of leaving the old value.
    std::wstring out = L"stale";
    registry()->CreateUrlPath(c.in, out, std::wstring());
    EXPECT_EQ(c.out, CefString(out).ToString()) << CefString(c.in).ToString();
  }
}

TEST_F(RegistryTest, PagesOutsideThePageFolderAreNeitherOpenedNorLoaded) {
  // mkdtemp fills in the XXXXXX in place, so the array then holds the real folder. The log is
  // pointed there so only these calls are read back.
  char folder[] = "/tmp/pontis-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string previous = sarn::LogFolder();
  sarn::SetLogFolder(folder);
  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(200, 100));
  const size_t loads = cef_engine::GetBrowserInfo(BrowserOf(main)->GetIdentifier())->loaded_urls.size();
  // The url climbs out of the page folder. The open is expected to be refused, and the log line
  // must show the raw text.
  Open(L"escape", Sized(200, 100), nullptr, pontis::AfterBehaviorOpenWindow(0), false,
       L"../../../etc/passwd");
  // Percent-encoded slashes are refused in the same way.
  registry()->Navigate(BrowserOf(main), L"..%2F..%2Fhome");
  Run();
  // The previous folder is restored before the checks, so a failing EXPECT cannot leave later
  // tests logging here.
  sarn::SetLogFolder(previous);
  EXPECT_FALSE(registry()->IsWindowOpen(nullptr, L"escape"));
  EXPECT_EQ(loads,
            cef_engine::GetBrowserInfo(BrowserOf(main)->GetIdentifier())->loaded_urls.size());
  std::ifstream in(std::string(folder) + "/" + sarn::kLogFileName);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos,
            log.find("CreateUrlPath refused, leaves the page folder: ../../../etc/passwd"))
      << log;
  EXPECT_NE(std::string::npos, log.find("refused, leaves the page folder: ..%2F..%2Fhome"));
  // The file is removed first because rmdir fails on a folder that is not empty.
  std::remove((std::string(folder) + "/" + sarn::kLogFileName).c_str());
  rmdir(folder);
}

TEST_F(RegistryTest, OpenMakesANamedWindowWithItsBrowser) {
  WindowFeature f = Sized(400, 300);
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", f);
  ASSERT_TRUE(window);
  EXPECT_TRUE(registry()->IsWindowOpen(nullptr, L"main"));
  EXPECT_FALSE(registry()->IsWindowOpen(nullptr, L"other"));
  NSWindow* native = Native(window);
  ASSERT_NE(nullptr, native);
  EXPECT_TRUE(native->isVisible());
  EXPECT_TRUE(native->isKeyWindow());
  // With no title in the feature, the window's name is shown as its title.
  EXPECT_EQ("main", std::string(native->title()->UTF8String()));  // empty title
  // Sized sets only the size, and these are exactly the style bits expected for default options.
  EXPECT_EQ(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                NSWindowStyleMaskMiniaturizable | NSWindowStyleMaskResizable |
                NSWindowStyleMaskFullSizeContentView,
            native->styleMask());
  EXPECT_EQ(window->GetWnd(), native->contentView());

  CefRefPtr<CefBrowser> browser = BrowserOf(window);
  ASSERT_TRUE(browser);
  std::optional<cef_engine::BrowserInfo> info =
      cef_engine::GetBrowserInfo(browser->GetIdentifier());
  // Open's default url is "page/index.html", so the browser starts at its resolved path.
  EXPECT_EQ(PagePath("page/index.html"), info->initial_url);
  EXPECT_FALSE(info->windowless);

  // Found by the view the engine made inside it and by its own view; a
  // lone view finds nothing.
  NSView* browserView = static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
  EXPECT_EQ(window->GetWnd(), browserView->superview());
  EXPECT_EQ(window.get(), registry()->GetWindow(browserView).get());
  EXPECT_EQ(window.get(), registry()->GetWindow(window->GetWnd()).get());
  // A view created here belongs to no window, so the lookup must return null.
  NSPtr<NSView> lone = NSPtr<NSView>::adopt(NSView::alloc()->init());
  EXPECT_FALSE(registry()->GetWindow(lone.get()));
  EXPECT_FALSE(registry()->GetWindow(nullptr));
  EXPECT_EQ(window->GetWnd(), registry()->GetWindowHwnd(L"main"));
  EXPECT_EQ(nullptr, registry()->GetWindowHwnd(L"nobody"));
  EXPECT_EQ(0, registry()->GetWindowStatue(browser));
}

TEST_F(RegistryTest, WindowOptionsReachTheNativeWindow) {
  WindowFeature f = Sized(400, 300);
  f.title = L"Réunion";
  f.enableDrag = false;
  f.isTop = true;
  f.minWidth = 200;
  f.minHeight = 100;
  f.showCloseButton = false;
  f.showMinimalButton = true;
  f.showFullScreenButton = false;
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", f);
  NSWindow* native = Native(window);
  ASSERT_NE(nullptr, native);
  // The u8 literal compares UTF-8 bytes, so the wide title must keep its accent through
  // conversion.
  EXPECT_EQ(std::string(u8"Réunion"), native->title()->UTF8String());
  EXPECT_EQ(0u, native->styleMask() & NSWindowStyleMaskResizable);
  // With isTop set, the window sits at the status window level.
  EXPECT_EQ(NSStatusWindowLevel, native->level());
  EXPECT_EQ(200, native->minSize().width);
  EXPECT_EQ(100, native->minSize().height);
  // Close and zoom buttons are hidden because showCloseButton and showFullScreenButton are false;
  // showMinimalButton keeps miniaturize visible.
  EXPECT_TRUE(native->standardWindowButton(NSWindowCloseButton)->isHidden());
  EXPECT_FALSE(native->standardWindowButton(NSWindowMiniaturizeButton)->isHidden());
  EXPECT_TRUE(native->standardWindowButton(NSWindowZoomButton)->isHidden());
  EXPECT_TRUE(native->titlebarAppearsTransparent());
  EXPECT_EQ(NSWindowTitleHidden, native->titleVisibility());
  EXPECT_FALSE(native->isOpaque());
  EXPECT_TRUE(native->hasShadow());
  EXPECT_TRUE(native->isReleasedWhenClosed());
}

TEST_F(RegistryTest, OpeningAnOpenNameBringsItForward) {
  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(400, 300));
  scoped_refptr<BrowserWindow_STD_Mac> other = Open(L"other", Sized(400, 300));
  ASSERT_TRUE(main && other);
  CefRefPtr<CefBrowser> browser = BrowserOf(main);
  EXPECT_TRUE(Native(other)->isKeyWindow());
  // This baseline load count is used to tell whether a later Open reloaded the page.
  const size_t loads = LoadedUrls(browser).size();

  // isShow false: nothing at all, not even the reload.
  WindowFeature hidden = Sized(10, 10);
  // Hiding takes precedence: even with refreshIfExist set, nothing happens and "other" stays the
  // key window.
  hidden.isShow = false;
  hidden.refreshIfExist = true;
  registry()->Open(nullptr, L"again.html", L"main", hidden,
                   pontis::AfterBehaviorOpenWindow(0), false, std::wstring());
  Run();
  EXPECT_TRUE(Native(other)->isKeyWindow());
  EXPECT_EQ(loads, LoadedUrls(browser).size());

  // Shown without a reload.
  registry()->Open(nullptr, L"again.html", L"main", Sized(10, 10),
                   pontis::AfterBehaviorOpenWindow(1), false, std::wstring());
  Run();
  EXPECT_EQ(main.get(), Named(L"main").get());
  EXPECT_TRUE(Native(main)->isKeyWindow());
  // The requested 10 by 10 size is ignored; the window keeps its width of 400.
  EXPECT_EQ(400, Native(main)->frame().size.width);  // the old options stay
  EXPECT_EQ(loads, LoadedUrls(browser).size());
  EXPECT_TRUE(Named(L"other"));  // "after" is ignored for an open name

  // With refreshIfExist the page loads again.
  WindowFeature refresh = Sized(10, 10);
  refresh.refreshIfExist = true;
  registry()->Open(nullptr, L"again.html", L"main", refresh,
                   pontis::AfterBehaviorOpenWindow(0), false, std::wstring());
  Run();
  // ASSERT makes sure exactly one load was added before back() is read.
  ASSERT_EQ(loads + 1, LoadedUrls(browser).size());
  EXPECT_EQ(PagePath("again.html"), LoadedUrls(browser).back());
}

TEST_F(RegistryTest, CloseOtherWindowsAfterOpening) {
  // Only an after value of 1 closes the loose browser created in the same round. It runs last, so
  // w0 has already been closed when the checks below run.
  for (int after : {0, 2, 1}) {
    SCOPED_TRACE(after);
    CefRefPtr<CefBrowser> loose = LooseBrowser();
    const std::wstring name = L"w" + std::to_wstring(after);
    scoped_refptr<BrowserWindow_STD_Mac> window =
        Open(name, Sized(200, 100), nullptr, pontis::AfterBehaviorOpenWindow(after));
    ASSERT_TRUE(window);
    std::optional<cef_engine::BrowserInfo> info =
        cef_engine::GetBrowserInfo(loose->GetIdentifier());
    EXPECT_EQ(after == 1, info->closed);
  }
  // The new window and its browser stay.
  scoped_refptr<BrowserWindow_STD_Mac> last = Named(L"w1");
  ASSERT_TRUE(last);
  EXPECT_TRUE(BrowserOf(last));
  // w0 was closed in the after-1 round along with the other browsers.
  EXPECT_FALSE(Named(L"w0"));  // a named window is a browser like any other
}

// hasTaskBarIcon false switches to the accessory policy and records one 500000 µs (half a second)
// pause. A second window without that option adds no pause.
TEST_F(RegistryTest, AccessoryPolicyPausesOncePerWindowWithoutRealSleep) {
  WindowFeature f = Sized(200, 100);
  f.hasTaskBarIcon = false;
  ASSERT_TRUE(Open(L"a", f));
  EXPECT_EQ(NSApplicationActivationPolicyAccessory, NSApp->activationPolicy());
  EXPECT_EQ(std::vector<unsigned int>{500000}, Pauses());
  ASSERT_TRUE(Open(L"b", Sized(200, 100)));
  EXPECT_EQ(1u, Pauses().size());
}

TEST_F(RegistryTest, HideAndCloseNotifyEveryPage) {
  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(400, 300));
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  // Scripts sent while opening are forgotten so only the events below are compared.
  ForgetScripts();
  // Hiding an unknown or empty name with a third argument of 1 sends OnNotifyWindowsClosed to
  // every page. Hiding "main" with 0 hides it and sends nothing, so two events are expected, in
  // call order.
  registry()->Hide(nullptr, L"nobody", 1);
  registry()->Hide(nullptr, L"", 1);
  registry()->Hide(nullptr, L"main", 0);
  Run();
  const std::vector<std::string> expected = {
      "var e = new CustomEvent(\"OnNotifyWindowsClosed\",{detail:{\"name\":\"nobody\"}});"
      "document.dispatchEvent(e);",
      "var e = new CustomEvent(\"OnNotifyWindowsClosed\",{detail:{\"name\":\"\"}});"
      "document.dispatchEvent(e);"};
  EXPECT_EQ(expected, Scripts(loose));
  EXPECT_EQ(expected, Scripts(BrowserOf(main)));
  EXPECT_FALSE(Native(main)->isVisible());

  // A name that could end the string is written as data.
  ForgetScripts();
  registry()->Close(loose, L"x\"});alert(1);//\u2028", true);
  Run();
  ASSERT_EQ(1u, Scripts(loose).size());
  EXPECT_EQ(
      "var e = new CustomEvent(\"OnNotifyWindowsClosed\",{detail:{\"name\":"
      "\"x\\\"});alert(1);//\\u2028\"}});document.dispatchEvent(e);",
      Scripts(loose)[0]);
}

TEST_F(RegistryTest, HideAllHidesEveryWindow) {
  scoped_refptr<BrowserWindow_STD_Mac> a = Open(L"a", Sized(200, 100));
  scoped_refptr<BrowserWindow_STD_Mac> b = Open(L"b", Sized(200, 100));
  registry()->HideAll();
  EXPECT_FALSE(Native(a)->isVisible());
  EXPECT_FALSE(Native(b)->isVisible());
  // Show brings a hidden window back and makes it key.
  registry()->Show(BrowserOf(a));
  EXPECT_TRUE(Native(a)->isVisible());
  EXPECT_TRUE(Native(a)->isKeyWindow());
}

TEST_F(RegistryTest, WindowsMessagesPassOnlyAsJson) {
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(200, 100));
  ForgetScripts();
  // The message is parsed and written out again compactly with sorted keys. The input order was
  // to, n, text, and the output order is n, text, to.
  registry()->SendWindowsMsg(u8R"({"to": "main", "n": 1, "text": "a\u2028b"})");
  Run();
  const std::string expected =
      "var e = new CustomEvent(\"OnNotifyWindowsMsg\",{detail:"
      "{\"n\":1,\"text\":\"a\\u2028b\",\"to\":\"main\"}});document.dispatchEvent(e);";
  // The event reaches main only as a trusted message, never as a plain script.
  EXPECT_EQ(std::vector<std::string>{expected}, TrustedScripts(BrowserOf(main)));
  EXPECT_TRUE(Scripts(BrowserOf(main)).empty());
  // A page from outside the application's pages hears nothing of it.
  EXPECT_TRUE(Scripts(loose).empty());
  EXPECT_TRUE(TrustedScripts(loose).empty());

  // Code is not JSON: nothing reaches any page.
  ForgetScripts();
  // Each of these three inputs fails to parse as JSON, so none reaches a page.
  registry()->SendWindowsMsg("1});alert(document.cookie);({");
  registry()->SendWindowsMsg("");
  registry()->SendWindowsMsg("{'a': 1}");
  Run();
  EXPECT_TRUE(Scripts(BrowserOf(main)).empty());
  EXPECT_TRUE(TrustedScripts(BrowserOf(main)).empty());
}

TEST_F(RegistryTest, DroppedFiles) {
  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(200, 100));
  CefRefPtr<CefBrowser> browser = BrowserOf(main);
  std::wstring out = L"unchanged";
  // 9 means there are no dropped files, for a named window and a loose browser alike. In that case
  // out is left untouched.
  EXPECT_EQ(9, registry()->GetDroppedFiles(browser, out));
  EXPECT_EQ(9, registry()->GetDroppedFiles(LooseBrowser(), out));
  EXPECT_EQ(L"unchanged", out);

  char folder[] = "/tmp/pontis-drop-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string file = std::string(folder) + "/a \"b\".txt";
  // The file must exist: the existing file and the missing path both get attribute 0, and only the
  // folder gets 1.
  std::ofstream(file) << "x";
  main->SetDroppedFiles({CefString(file), CefString(std::string(folder)),
                         CefString("C:\\no\\such")});
  // A second round returns the same list, so reading does not consume it.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(0, registry()->GetDroppedFiles(browser, out));
    // Quotes in the path are escaped, and the backslashes of the missing path become slashes.
    EXPECT_EQ("[{\"path\": \"" + std::string(folder) +
                  "/a \\\"b\\\".txt\", \"attribute\": 0}, {\"path\": \"" +
                  std::string(folder) +
                  "\", \"attribute\": 1}, {\"path\": \"C:/no/such\", \"attribute\": 0}]",
              CefString(out).ToString());
  }
  std::remove(file.c_str());
  rmdir(folder);
}

TEST_F(RegistryTest, AttachingAndDetachingByName) {
  ASSERT_TRUE(Open(L"parent", Sized(400, 300)));
  ASSERT_TRUE(Open(L"child", Sized(100, 100)));
  ASSERT_TRUE(Open(L"other", Sized(100, 100)));
  // Attaching to an unknown name does nothing. Attaching "child" to "parent" also records "parent"
  // as the child's parent.
  registry()->SetAssociatedWithMobile(L"parent", L"nobody", 0, 0);
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"parent"));
  registry()->SetAssociatedWithMobile(L"parent", L"child", 5, 5);
  EXPECT_EQ(L"child", registry()->GetAssociatedWithMobile(L"parent"));
  EXPECT_EQ(L"parent", Named(L"child")->getAssociatedParentWindowName());
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"nobody"));

  // A window may not follow itself, directly or round a ring.
  registry()->SetAssociatedWithMobile(L"child", L"parent", 0, 0);
  registry()->SetAssociatedWithMobile(L"other", L"other", 0, 0);
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"child"));
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"other"));
  EXPECT_TRUE(Named(L"parent")->getAssociatedParentWindowName().empty());

  // An unknown name returns "", and an open window that is not attached returns "2". Detaching
  // returns "0", and doing it again still returns "0".
  EXPECT_EQ(L"", registry()->UnassociateWindow(L"parent", L"nobody"));
  EXPECT_EQ(L"2", registry()->UnassociateWindow(L"parent", L"other"));
  EXPECT_EQ(L"child", registry()->GetAssociatedWithMobile(L"parent"));
  EXPECT_EQ(L"0", registry()->UnassociateWindow(L"parent", L"child"));
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"parent"));
  EXPECT_TRUE(Named(L"child")->getAssociatedParentWindowName().empty());
  EXPECT_EQ(L"0", registry()->UnassociateWindow(L"parent", L"child"));
}

TEST_F(RegistryTest, ForwardersWithoutAWindowDoNothing) {
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  std::wstring tray = L"kept";
  // Each forwarder called for a browser outside the registry leaves everything as it was.
  registry()->GetTrayPos(loose, tray);
  registry()->Minimize(loose);
  registry()->FullScreen(loose, true);
  registry()->SetSize(loose, 10, 10);
  registry()->FlashTray(loose, true, 1);
  EXPECT_EQ(L"kept", tray);
  EXPECT_EQ(0, registry()->GetWindowStatue(loose));

  scoped_refptr<BrowserWindow_STD_Mac> main = Open(L"main", Sized(200, 100));
  // GetTrayPos leaves the output unchanged even for a named window.
  registry()->GetTrayPos(BrowserOf(main), tray);
  EXPECT_EQ(L"kept", tray);
}

TEST_F(RegistryTest, NavigateLoadsInTheCallingPage) {
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  // Navigate resolves a relative page against the page folder, even in a browser that is not a
  // named window.
  registry()->Navigate(loose, L"next.html");
  Run();
  EXPECT_EQ(PagePath("next.html"), LoadedUrls(loose).back());
}

TEST_F(RegistryTest, QuitsWhenTheLastWindowHasClosed) {
  ASSERT_TRUE(Open(L"a", Sized(200, 100)));
  ASSERT_TRUE(Open(L"b", Sized(200, 100)));
  // With "b" still open, closing "a" must not request a quit.
  CloseNamed(L"a");
  EXPECT_FALSE(Named(L"a"));
  EXPECT_FALSE(cef_engine::QuitRequested());
  CloseNamed(L"b");
  EXPECT_FALSE(Named(L"b"));
  EXPECT_TRUE(shell()->clientHandler()->IsClosing());
  // Closing the last window puts the client handler into its closing state and requests the quit.
  EXPECT_TRUE(cef_engine::QuitRequested());
}

TEST_F(RegistryTest, LoggedUrlsLeaveOutQueryAndFragment) {
  char folder[] = "/tmp/pontis-log-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string previous = sarn::LogFolder();
  sarn::SetLogFolder(folder);
  scoped_refptr<BrowserWindow_STD_Mac> window =
      Open(L"main", Sized(200, 100), nullptr, pontis::AfterBehaviorOpenWindow(0), false,
           L"https://meet.test/room?token=SECRET1#SECRET2");
  registry()->Navigate(BrowserOf(window), L"page.html?SECRET3");
  CloseNamed(L"main");
  // After closing there is no browser, so this call only logs the URL, again without its query.
  window->Navigate(L"https://meet.test/next?SECRET4");  // no browser any more
  sarn::SetLogFolder(previous);

  std::ifstream in(std::string(folder) + "/" + sarn::kLogFileName);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The trailing "\n" shows the logged line ends right after the path, dropping both the query and
  // the fragment.
  EXPECT_NE(std::string::npos, log.find("CreateUrlPath path:https://meet.test/room\n"))
      << log;
  EXPECT_NE(std::string::npos, log.find("path:https://meet.test/room,hwnd"));
  EXPECT_NE(std::string::npos, log.find("there is no browser:https://meet.test/next"));
  // No secret from a query or fragment may appear anywhere in the log.
  EXPECT_EQ(std::string::npos, log.find("SECRET"));
  std::remove((std::string(folder) + "/" + sarn::kLogFileName).c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace window_test
