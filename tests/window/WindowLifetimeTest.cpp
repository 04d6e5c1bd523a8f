// How windows are shown after opening and how they go: closing in every
// order with attached windows, the posted show step, sheets and full screen.
#include "WindowTestSupport.h"

namespace window_test {
namespace {

using LifetimeTest = WindowTest;

TEST_F(LifetimeTest, ClosingThroughTheEngine) {
  // Made once per process on first use: not part of the count.
  NSApp->isActive();
  NSNotificationCenter::defaultCenter();
  const long before = macos_test::LiveObjectCount();
  scoped_refptr<BrowserWindow_STD_Mac> keep = Open(L"a", Sized(200, 100));
  scoped_refptr<BrowserWindow_STD_Mac> other = Open(L"b", Sized(200, 100));
  ASSERT_TRUE(keep && BrowserOf(keep));
  NSView* host = keep->GetWnd();
  registry()->Close(BrowserOf(other), L"a", false);
  Run();

  // Out of the registry and off the screen; the object lives on for the
  // reference held here, with its host view, and does nothing any more.
  EXPECT_TRUE(keep->IsClosed());
  EXPECT_FALSE(Named(L"a"));
  EXPECT_FALSE(registry()->GetWindow(host));
  EXPECT_EQ(host, keep->GetWnd());
  EXPECT_EQ(nullptr, host->window());
  EXPECT_FALSE(keep->getBrowser());
  keep->Show();
  keep->Move(1, 1, true);
  keep->SetSize(10, 10);
  keep->FullScreen(true);
  keep->Restore();
  keep->SetTop(true);
  keep->MakeKeyWindow();
  keep->CloseWindowOnly();
  int x = 1, y = 1, w = 1, h = 1;
  keep->GetWindowPos(x, y, w, h);
  EXPECT_EQ(0, x + y + w + h);
  EXPECT_EQ(1u, NSApp->orderedWindows().size());
  EXPECT_FALSE(cef_engine::QuitRequested());

  keep = nullptr;
  CloseNamed(L"b");
  other = nullptr;
  EXPECT_TRUE(cef_engine::QuitRequested());
  Run();
  // Every native object of both windows has gone.
  EXPECT_EQ(before, macos_test::LiveObjectCount());
}

TEST_F(LifetimeTest, CloseButtonOnlyAsksThePages) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main \"x\"", Sized(200, 100));
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  ForgetScripts();
  ASSERT_TRUE(macos_test::ClickStandardButton(Native(window), NSWindowCloseButton));
  Run();
  EXPECT_TRUE(Native(window)->isVisible());
  EXPECT_EQ(std::vector<std::string>{"var e = new CustomEvent('WindowClose',{detail:{title: "
                                     "\"main \\\"x\\\"\"},});document.dispatchEvent(e);"},
            Scripts(loose));
}

TEST_F(LifetimeTest, ShownOnALaterTurn) {
  scoped_refptr<BrowserWindow_STD_Mac> window =
      Open(L"late", Sized(200, 100), nullptr, pontis::AfterBehaviorOpenWindow(0), false,
           L"page.html", /*run=*/false);
  ASSERT_TRUE(window);
  EXPECT_FALSE(Native(window)->isVisible());
  Run();
  EXPECT_TRUE(Native(window)->isVisible());
  EXPECT_TRUE(Native(window)->isKeyWindow());

  // Opened hidden: shown and hidden in the same step.
  WindowFeature hidden = Sized(200, 100);
  hidden.isShow = false;
  scoped_refptr<BrowserWindow_STD_Mac> quiet = Open(L"quiet", hidden);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(Native(quiet)->isVisible());
  EXPECT_TRUE(Native(window)->isKeyWindow());
}

TEST_F(LifetimeTest, ClosedBeforeItWasShown) {
  scoped_refptr<BrowserWindow_STD_Mac> stay = Open(L"stay", Sized(200, 100));
  scoped_refptr<BrowserWindow_STD_Mac> brief =
      Open(L"brief", Sized(200, 100), nullptr, pontis::AfterBehaviorOpenWindow(0), false,
           L"page.html", /*run=*/false);
  ASSERT_TRUE(brief);
  brief->CloseWindowOnly();
  brief = nullptr;  // only the posted step holds it now
  Run();
  EXPECT_TRUE(Native(stay)->isKeyWindow());
  EXPECT_EQ(1u, NSApp->orderedWindows().size());
}

TEST_F(LifetimeTest, ModalComesDownAsASheetOnItsOpener) {
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", Sized(400, 300));
  WindowFeature f = Sized(200, 100);
  f.modal = true;
  scoped_refptr<BrowserWindow_STD_Mac> modal = Open(L"modal", f, BrowserOf(parent));
  ASSERT_TRUE(modal);
  EXPECT_EQ(nullptr, Native(modal)->sheetParent());  // not before 200 ms
  cef_engine::AdvanceClock(199);
  Run();
  EXPECT_EQ(nullptr, Native(modal)->sheetParent());
  cef_engine::AdvanceClock(1);
  Run();
  EXPECT_EQ(Native(parent), Native(modal)->sheetParent());
  // The opener's buttons are hidden while the sheet is down.
  EXPECT_TRUE(Native(parent)->standardWindowButton(NSWindowCloseButton)->isHidden());

  CloseNamed(L"modal");
  EXPECT_EQ(nullptr, Native(parent)->attachedSheet());
  EXPECT_FALSE(Native(parent)->standardWindowButton(NSWindowCloseButton)->isHidden());
  std::vector<macos_test::SheetRecord> sheets = macos_test::SheetRecords();
  ASSERT_EQ(1u, sheets.size());
  EXPECT_TRUE(sheets[0].ended);
}

// Its opener closed before the sheet came down: it shows as a window of its
// own, so that it can be seen and closed, and the application quits once
// it and the other windows have closed.
TEST_F(LifetimeTest, ModalWhoseOpenerHasGoneShowsAsAWindowOfItsOwn) {
  scoped_refptr<BrowserWindow_STD_Mac> parent = Open(L"parent", Sized(400, 300));
  scoped_refptr<BrowserWindow_STD_Mac> stay = Open(L"stay", Sized(100, 100));
  WindowFeature f = Sized(200, 100);
  f.modal = true;
  scoped_refptr<BrowserWindow_STD_Mac> modal = Open(L"modal", f, BrowserOf(parent));
  CloseNamed(L"parent");
  parent = nullptr;
  cef_engine::AdvanceClock(200);
  Run();
  EXPECT_TRUE(macos_test::SheetRecords().empty());
  EXPECT_TRUE(Native(modal)->isVisible());
  EXPECT_TRUE(Native(modal)->isKeyWindow());
}

TEST_F(LifetimeTest, ModalWithoutAnOpenerIsAKeyWindow) {
  WindowFeature f = Sized(200, 100);
  f.modal = true;
  scoped_refptr<BrowserWindow_STD_Mac> modal = Open(L"modal", f);
  cef_engine::AdvanceClock(200);
  Run();
  EXPECT_TRUE(macos_test::SheetRecords().empty());
  EXPECT_TRUE(Native(modal)->isKeyWindow());
}

TEST_F(LifetimeTest, FullScreenGoesWhereAsked) {
  scoped_refptr<BrowserWindow_STD_Mac> window = Open(L"main", Sized(400, 300));
  NSWindow* native = Native(window);
  auto inFullScreen = [&] { return (native->styleMask() & NSWindowStyleMaskFullScreen) != 0; };
  window->FullScreen(false);
  EXPECT_FALSE(inFullScreen());
  window->FullScreen(true);
  EXPECT_TRUE(inFullScreen());
  EXPECT_EQ(1440, native->frame().size.width);
  window->FullScreen(true);
  EXPECT_TRUE(inFullScreen());

  // Leaving tells the window's own page only.
  CefRefPtr<CefBrowser> loose = LooseBrowser();
  ForgetScripts();
  window->FullScreen(false);
  Run();
  EXPECT_FALSE(inFullScreen());
  EXPECT_EQ(400, native->frame().size.width);
  EXPECT_EQ(std::vector<std::string>{"var e = new "
                                     "CustomEvent('WindowRestoredFromFullScreen');"
                                     "document.dispatchEvent(e);"},
            Scripts(BrowserOf(window)));
  EXPECT_TRUE(Scripts(loose).empty());
}

TEST_F(LifetimeTest, HidingTheConversationLeavesFullScreen) {
  scoped_refptr<BrowserWindow_STD_Mac> conversation = Open(L"conversation", Sized(400, 300));
  NSWindow* native = Native(conversation);
  conversation->Hide();  // not in full screen: it does not go there
  EXPECT_EQ(0u, native->styleMask() & NSWindowStyleMaskFullScreen);
  EXPECT_FALSE(native->isVisible());
  conversation->Show();
  conversation->FullScreen(true);
  conversation->Hide();
  EXPECT_EQ(0u, native->styleMask() & NSWindowStyleMaskFullScreen);
  EXPECT_FALSE(native->isVisible());
}

// Attached windows in every closing order: nothing may reach a window that
// has gone (the sanitizer build checks the memory side).
class AttachedTest : public WindowTest {
 public:
  void SetUp() override {
    WindowTest::SetUp();
    parent = Open(L"parent", Sized(400, 300));
    child = Open(L"child", Sized(100, 100));
    ASSERT_TRUE(parent && child);
    registry()->SetAssociatedWithMobile(L"parent", L"child", 10, 20);
  }
  void TearDown() override {
    parent = nullptr;
    child = nullptr;
    WindowTest::TearDown();
  }
  void ExerciseParent() {
    parent->Show();
    parent->Minimize();
    parent->Restore();
    parent->SetTop(true);
    parent->SetTop(false);
    parent->Move(30, 40, true);
    registry()->HideAll();
  }
  scoped_refptr<BrowserWindow_STD_Mac> parent, child;
};

TEST_F(AttachedTest, FollowsShowMinimizeAndRestore) {
  EXPECT_FALSE(Native(child)->canBecomeKeyWindow());
  parent->Minimize();
  EXPECT_TRUE(Native(parent)->isMiniaturized());
  EXPECT_TRUE(Native(child)->isMiniaturized());
  parent->Restore();
  EXPECT_FALSE(Native(parent)->isMiniaturized());
  EXPECT_FALSE(Native(child)->isMiniaturized());
  registry()->HideAll();
  parent->Show();
  EXPECT_TRUE(Native(child)->isVisible());
  parent->SetTop(true);
  EXPECT_EQ(NSStatusWindowLevel, Native(child)->level());
  EXPECT_EQ(NSNormalWindowLevel, Native(parent)->level());
}

// Attaching another window to the parent lets go of the one attached
// before: it may take the focus and be dragged by its caption again.
TEST_F(AttachedTest, AttachingAnotherReleasesThePreviousChild) {
  child->SetCaptionArea({CefRect(0, 0, 0, 30)});
  const CefPoint inCaption(50, 95);
  EXPECT_FALSE(child->isInCaption(inCaption));
  scoped_refptr<BrowserWindow_STD_Mac> next = Open(L"next", Sized(100, 100));
  registry()->SetAssociatedWithMobile(L"parent", L"next", 0, 0);
  EXPECT_EQ(L"next", registry()->GetAssociatedWithMobile(L"parent"));
  EXPECT_TRUE(child->getAssociatedParentWindowName().empty());
  EXPECT_TRUE(Native(child)->canBecomeKeyWindow());
  EXPECT_TRUE(child->isInCaption(inCaption));
  EXPECT_FALSE(Native(next)->canBecomeKeyWindow());

  // Attaching the same window again keeps it attached.
  registry()->SetAssociatedWithMobile(L"parent", L"next", 5, 5);
  EXPECT_EQ(L"parent", next->getAssociatedParentWindowName());
}

TEST_F(AttachedTest, ChildClosesFirst) {
  NSView* childView = child->GetWnd();
  CloseNamed(L"child");
  EXPECT_EQ(nullptr, parent->getAssociatedWindow());
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"parent"));
  child = nullptr;  // the child object and its views are gone now
  (void)childView;
  ExerciseParent();
  CloseNamed(L"parent");
  EXPECT_TRUE(cef_engine::QuitRequested());
}

TEST_F(AttachedTest, ParentClosesFirst) {
  CloseNamed(L"parent");
  parent = nullptr;
  // The child is free again: it may take the focus and be dragged.
  EXPECT_TRUE(child->getAssociatedParentWindowName().empty());
  EXPECT_TRUE(Native(child)->canBecomeKeyWindow());
  child->Show();
  child->Move(5, 5, true);
  EXPECT_TRUE(Native(child)->isKeyWindow());
  CloseNamed(L"child");
  EXPECT_TRUE(cef_engine::QuitRequested());
}

TEST_F(AttachedTest, ChildClosedWhileTheParentIsMinimized) {
  parent->Minimize();
  EXPECT_TRUE(Native(child)->isMiniaturized());
  CloseNamed(L"child");
  child = nullptr;
  // The parent let go of it: restoring it and the rest reach nothing of the
  // child, and only the parent comes back on screen.
  EXPECT_EQ(nullptr, parent->getAssociatedWindow());
  EXPECT_EQ(L"", registry()->GetAssociatedWithMobile(L"parent"));
  parent->Restore();
  EXPECT_FALSE(Native(parent)->isMiniaturized());
  EXPECT_EQ(1u, NSApp->orderedWindows().size());
  ExerciseParent();
  EXPECT_FALSE(cef_engine::QuitRequested());
}

TEST_F(AttachedTest, BothCloseTogether) {
  registry()->Close(nullptr, L"parent", false);
  registry()->Close(nullptr, L"child", false);
  parent = nullptr;
  child = nullptr;
  Run();
  EXPECT_FALSE(Named(L"parent"));
  EXPECT_FALSE(Named(L"child"));
  EXPECT_TRUE(cef_engine::QuitRequested());
}

}  // namespace
}  // namespace window_test
