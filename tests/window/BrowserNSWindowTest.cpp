// The native window class: caption drags and double clicks, activation
// events, sheets, the title-bar buttons, the status menu's choices and the
// screen constraint.
#include "WindowTestSupport.h"

#include <cstdio>
#include <cstdlib>

namespace window_test {
namespace {

using NativeWindowTest = WindowTest;

// dynamic_cast gives null for a window that is not a pontis::BrowserNSWindow.
pontis::BrowserNSWindow* Cast(NSWindow* window) {
  return dynamic_cast<pontis::BrowserNSWindow*>(window);
}

// A 400 by 300 window at 100, 400 whose top 30 points are a caption.
class CaptionTest : public WindowTest {
 public:
  // The caption is given as CefRect(0, 0, 0, 30); the tests below treat window y 270 to 300 as
  // inside it and y 250 as outside it.
  void SetUp() override {
    WindowTest::SetUp();
    WindowFeature f = Sized(400, 300);
    f.resizable = true;
    f.captions = {CefRect(0, 0, 0, 30)};
    window = Open(L"main", f);
    ASSERT_TRUE(window);
    // Origin (100, 400) in screen points, measured from the bottom-left corner, so the window
    // spans y 400 to 700.
    window->SetPosition(100, 400);
    native = Native(window);
  }
  void TearDown() override {
    window = nullptr;
    WindowTest::TearDown();
  }
  NSPoint Origin() const { return native->frame().origin; }

  scoped_refptr<BrowserWindow_STD_Mac> window;
  NSWindow* native = nullptr;
};

TEST_F(CaptionTest, DragsFromACaptionKeepTheGrabbedPointUnderTheMouse) {
  // The grabbed window point (200, 290) sits at screen point (300, 690); moving the mouse to (300,
  // 500) moves the window by 0 and -190, which gives origin (100, 210).
  macos_test::DragWindow(native, NSMakePoint(200, 290), NSMakePoint(300, 500), 3);
  EXPECT_EQ(100, Origin().x);
  EXPECT_EQ(210, Origin().y);
}

TEST_F(CaptionTest, DragsElsewhereReachOnlyThePage) {
  // Window y 250 lies below the 30-point caption, so the drag goes to the page and the window
  // stays where it is.
  macos_test::DragWindow(native, NSMakePoint(200, 250), NSMakePoint(300, 500));
  EXPECT_EQ(100, Origin().x);
  EXPECT_EQ(400, Origin().y);
  // With moving turned off, even a drag in the caption leaves x at 100.
  window->EnableMove(false);
  macos_test::DragWindow(native, NSMakePoint(200, 290), NSMakePoint(300, 500));
  EXPECT_EQ(100, Origin().x);
}

TEST_F(CaptionTest, TheTopEdgeStaysBelowTheTopOfTheScreen) {
  // Grabbed 10 below the top edge: a mouse at 895 would put the top at 905.
  macos_test::DragWindow(native, NSMakePoint(200, 290), NSMakePoint(300, 895));
  EXPECT_EQ(100, Origin().x);
  EXPECT_EQ(400, Origin().y);
  // At a mouse y of 890 the top edge would be at 900, which is allowed: origin y is 890 - 290 =
  // 600.
  macos_test::DragWindow(native, NSMakePoint(200, 290), NSMakePoint(300, 890));
  EXPECT_EQ(100, Origin().x);
  EXPECT_EQ(600, Origin().y);
}

TEST_F(CaptionTest, DoubleClickInACaptionTogglesTheZoom) {
  // y 250 is outside the caption, so a double click there does not zoom.
  ASSERT_TRUE(macos_test::Click(native, NSMakePoint(200, 250), 2));
  EXPECT_FALSE(native->isZoomed());
  ASSERT_TRUE(macos_test::Click(native, NSMakePoint(200, 290), 2));
  EXPECT_TRUE(native->isZoomed());
  // Zoomed, the caption is at the new top edge.
  ASSERT_TRUE(macos_test::Click(native, NSMakePoint(200, native->frame().size.height - 10), 2));
  EXPECT_FALSE(native->isZoomed());
  // Once unzoomed, the width is back to 400.
  EXPECT_EQ(400, native->frame().size.width);
}

TEST_F(CaptionTest, DraggingASheetMovesTheWindowItBelongsTo) {
  WindowFeature f = Sized(200, 100);
  f.modal = true;
  // A modal window opened for the main window's browser becomes a sheet with a 20-point caption.
  f.captions = {CefRect(0, 0, 0, 20)};
  scoped_refptr<BrowserWindow_STD_Mac> sheet = Open(L"sheet", f, BrowserOf(window));
  cef_engine::AdvanceClock(200);
  Run();
  NSWindow* sheetWindow = Native(sheet);
  ASSERT_EQ(native, sheetWindow->sheetParent());
  const NSPoint sheetOrigin = sheetWindow->frame().origin;
  const NSPoint grab = NSMakePoint(10, 110);  // sheet is 120 high with its title room
  const NSPoint start = sheetWindow->convertPointToScreen(grab);
  // Moves the mouse by +30 and -40 from the grabbed point.
  macos_test::DragWindow(sheetWindow, grab, NSMakePoint(start.x + 30, start.y - 40));
  // The parent moves by the same amount, from (100, 400) to (130, 360), and the sheet moves with
  // it.
  EXPECT_EQ(130, Origin().x);
  EXPECT_EQ(360, Origin().y);
  EXPECT_EQ(sheetOrigin.x + 30, sheetWindow->frame().origin.x);
  EXPECT_EQ(sheetOrigin.y - 40, sheetWindow->frame().origin.y);
}

TEST_F(NativeWindowTest, ActivationIsAnnouncedExceptAfterMinimizing) {
  // The name holds a quote and a newline, to check how they are escaped in the event's script.
  scoped_refptr<BrowserWindow_STD_Mac> a = Open(L"a \"quoted\"\n", Sized(200, 100));
  scoped_refptr<BrowserWindow_STD_Mac> b = Open(L"b", Sized(200, 100));
  CefRefPtr<CefBrowser> page = BrowserOf(b);
  ForgetScripts();
  Native(a)->makeKeyAndOrderFront(nullptr);
  Run();
  // The activation of a is announced to b's page as a MainWndActiveEvent whose detail.name carries
  // the name with the quote and newline escaped.
  EXPECT_EQ(std::vector<std::string>{"var e = new CustomEvent(\"MainWndActiveEvent\",{detail:{"
                                     "\"name\":\"a \\\"quoted\\\"\\n\"},});"
                                     "document.dispatchEvent(e);"},
            Scripts(page));

  // Minimizing a hands the focus to b silently.
  ForgetScripts();
  a->Minimize();
  Run();
  EXPECT_TRUE(Native(b)->isKeyWindow());
  EXPECT_TRUE(Scripts(page).empty());
  // The next activation is announced again.
  a->Restore();
  Run();
  EXPECT_TRUE(Native(a)->isKeyWindow());
  // One script: the announcement that came after Restore.
  EXPECT_EQ(1u, Scripts(page).size());
}

TEST_F(NativeWindowTest, AnAttachedWindowNeverTakesTheFocus) {
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", Sized(400, 300));
  scoped_refptr<BrowserWindow_STD_Mac> child = Open(L"child", Sized(100, 100));
  // Attaches child to parent with offsets of 0 and 0.
  registry()->SetAssociatedWithMobile(L"parent", L"child", 0, 0);
  Native(parent)->makeKeyAndOrderFront(nullptr);
  Run();
  ForgetScripts();
  macos_test::Click(Native(child), NSMakePoint(50, 50));
  Run();
  EXPECT_FALSE(Native(child)->isKeyWindow());
  // An attached window also refuses to become main, and the click sends no activation script to
  // the parent's page.
  EXPECT_FALSE(Native(child)->canBecomeMainWindow());
  EXPECT_TRUE(Scripts(BrowserOf(parent)).empty());
}

TEST_F(NativeWindowTest, SheetsHideTheTitleBarButtonsForTheirTime) {
  WindowFeature f = Sized(400, 300);
  // The minimize button is turned off for this window, so it must stay hidden after the sheet has
  // gone.
  f.showMinimalButton = false;
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", f);
  NSWindow* native = Native(parent);
  NSPtr<NSWindow> sheet = NSPtr<NSWindow>::adopt(
      NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, 100, 50),
                                             NSWindowStyleMaskTitled, NSBackingStoreBuffered, NO));
  // The test owns the sheet through NSPtr, so AppKit must not release it when it closes.
  sheet->setReleasedWhenClosed(NO);
  native->beginSheet(sheet.get(), nullptr);
  for (NSWindowButton kind : {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton})
    EXPECT_TRUE(native->standardWindowButton(kind)->isHidden()) << kind;
  native->endSheet(sheet.get());
  // After the sheet, close and zoom are back, while the minimize button, which was turned off,
  // stays hidden.
  EXPECT_FALSE(native->standardWindowButton(NSWindowCloseButton)->isHidden());
  EXPECT_TRUE(native->standardWindowButton(NSWindowMiniaturizeButton)->isHidden());
  EXPECT_FALSE(native->standardWindowButton(NSWindowZoomButton)->isHidden());
}

// The buttons stand where AppKit first put them, as the first window of the
// process found them (a coordinate of 0 takes the usual place instead),
// moved by the shell's offsets; later windows use the same places whatever
// AppKit does. In a process of its own, so that its first window is this
// test's, and with AppKit's places moved away from the usual ones.
class NativeWindowDeathTest : public WindowTest {
 protected:
  // Opens windows with AppKit's places moved: elsewhere than the usual ones,
  // the zoom button's y 0. Answers whether every button stood right.
  bool ButtonsStandRight() {
    // AppKit's places for this test: close at (9, 4), minimize at (31, 5) and zoom at (53, 0).
    macos_test::SetStandardButtonOrigins(NSMakePoint(9, 4), NSMakePoint(31, 5),
                                         NSMakePoint(53, 0));
    const int baseX[] = {9, 31, 53};
    // The zoom button's y of 0 becomes 3, the usual place, as the class comment describes.
    const int baseY[] = {4, 5, 3};
    const struct {
      const wchar_t* name;
      int dx, dy;
    } cases[] = {{L"other", 2, -5}, {L"conf-list", -4, 0}};
    bool ok = true;
    for (const auto& c : cases) {
      scoped_refptr<BrowserWindow_STD_Mac> window = Open(c.name, Sized(400, 300));
      NSWindow* native = Native(window);
      // The resize handler is called directly before the buttons' places are read.
      Cast(native)->windowDidResize(nullptr);
      for (NSWindowButton kind : {NSWindowCloseButton, NSWindowMiniaturizeButton, NSWindowZoomButton}) {
        const NSPoint origin = native->standardWindowButton(kind)->frame().origin;
        // baseX and baseY are indexed by the button kind; close, minimize and zoom are 0, 1 and 2
        // in AppKit's enum.
        if (origin.x != baseX[kind] + c.dx || origin.y != baseY[kind] + c.dy) {
          // Reports each misplaced button on stderr, because only the exit code leaves the child
          // process.
          std::fprintf(stderr, "button %d of %ls at %g,%g\n", static_cast<int>(kind), c.name,
                       origin.x, origin.y);
          ok = false;
        }
      }
      // Later windows keep the places the first one found.
      macos_test::SetStandardButtonOrigins(NSMakePoint(1, 1), NSMakePoint(2, 2),
                                           NSMakePoint(3, 3));
    }
    return ok;
  }
};

TEST_F(NativeWindowDeathTest, TitleBarButtonsStandAtTheShellsPlaces) {
  // The threadsafe style runs the test again in a fresh process, so the windows opened there are
  // the first ones that process has.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::_Exit ends the child at once, with code 0 when every button stood right, and the parent
  // expects exactly code 0.
  EXPECT_EXIT(std::_Exit(ButtonsStandRight() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(NativeWindowTest, StatusMenuChoicesReachEveryPage) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", Sized(400, 300));
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  // Two items, each with the action text its click sends; the quote in "quit\"now" checks the
  // escaping.
  registry()->InitStatusMenuBar(BrowserOf(window), {{"Quit", "quit\"now"}, {"About", "about"}});
  pontis::BrowserNSWindow* native = Cast(Native(window));
  ForgetScripts();
  NSMenu* menu = BrowserWindow_STD_Mac::menuBarController()->menu();
  ASSERT_NE(menu, nullptr);
  // Clicking "Quit" sends its action; the item made below is not in the menu, so its click sends
  // an empty action.
  native->ClickItem(menu->itemWithTitle("Quit"));
  NSPtr<NSMenuItem> missing =
      NSPtr<NSMenuItem>::adopt(NSMenuItem::alloc()->initWithTitle("Missing", nullptr, ""));
  native->ClickItem(missing.get());
  Run();
  const std::vector<std::string> expected = {
      "var e = new CustomEvent('MacMenuClicked',{detail:{actionName: \"quit\\\"now\"},});"
      "document.dispatchEvent(e);",
      "var e = new CustomEvent('MacMenuClicked',{detail:{actionName: \"\"},});"
      "document.dispatchEvent(e);"};
  // Both events reach the loose browser as well, a page that belongs to no window, with the quote
  // escaped as \".
  EXPECT_EQ(expected, Scripts(loose));

  // A click on the status item brings the window forward.
  registry()->HideAll();
  // With every window hidden, a status-item change to YES shows the window and makes the
  // application active.
  native->menuBarControllerStatusChanged(YES);
  EXPECT_TRUE(native->isVisible());
  EXPECT_TRUE(NSApp->isActive());
}

TEST_F(NativeWindowTest, ScreenConstraint) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", Sized(400, 300));
  pontis::BrowserNSWindow* native = Cast(Native(window));
  const NSRect far = NSMakeRect(5000, 5000, 400, 300);
  // By default the window may leave the screen, so a far frame keeps its x of 5000.
  EXPECT_TRUE(native->canMoveOutOfScreen());
  EXPECT_EQ(5000, native->constrainFrameRect(far, NSScreen::mainScreen()).origin.x);
  // With this turned off the far frame is pulled back: the test expects origin x 0 and a size of
  // 1440 by 877.
  native->setCanMoveOutOfScreen(NO);
  const NSRect r = native->constrainFrameRect(far, NSScreen::mainScreen());
  EXPECT_EQ(0, r.origin.x);
  EXPECT_EQ(1440, r.size.width);
  EXPECT_EQ(877, r.size.height);
}

TEST_F(NativeWindowTest, WithoutItsWindowObjectItBehavesAsAPlainWindow) {
  NSPtr<pontis::BrowserNSWindow> bare = NSPtr<pontis::BrowserNSWindow>::adopt(
      pontis::BrowserNSWindow::alloc()->initWithContentRect(
          NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskTitled | NSWindowStyleMaskClosable,
          NSBackingStoreBuffered, NO));
  bare->setReleasedWhenClosed(NO);
  // The window is its own delegate even when no window object stands behind it.
  EXPECT_EQ(static_cast<NSWindowDelegate*>(bare.get()), bare->delegate());
  // Without its window object it refuses to become key.
  EXPECT_FALSE(bare->canBecomeKeyWindow());
  EXPECT_TRUE(bare->windowShouldClose(bare.get()));
  NSPtr<NSMenuItem> item =
      NSPtr<NSMenuItem>::adopt(NSMenuItem::alloc()->initWithTitle("x", nullptr, ""));
  // A menu click and a status change with no window object behind them; the test only needs them
  // to return and the window to close afterwards.
  bare->ClickItem(item.get());
  bare->menuBarControllerStatusChanged(YES);
  bare->orderFront(nullptr);
  bare->performClose(nullptr);
  // performClose hid the window, as it would a plain one.
  EXPECT_FALSE(bare->isVisible());
}

}  // namespace
}  // namespace window_test
