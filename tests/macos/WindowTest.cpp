/*
 * Checks the NSWindow class against the AppKit behaviour these expectations spell out: geometry,
 * notification order, key and main hand-off, ownership, stacking, child windows, sheets and the
 * content view. Each test gets windows from the fixture's MakeWindow, whose default, judging by
 * the frames checked here, is a 400x300 content rect at the origin. Tests that care about screens
 * set them through the macos_test hooks first. A Recorder watches a window under a short tag and
 * appends "tag:event" strings to the caller's vector as callbacks arrive, and its shouldZoom and
 * shouldClose fields set what it answers. Every test balances its references with close, release
 * or NSPtr holders.
 */
#include <functional>

#include "AppKitFixture.h"

namespace {

using WindowTest = AppKitTest;

// A 1920x1080 main screen with a 25-point menu bar and a 40-point Dock at the
// bottom: visible frame 0,40 1920x1015.
void UseWideScreen() {
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1920, 1080), NSMakeRect(0, 40, 1920, 1015));
}

// One row of the geometry table: a fresh window of the given style is made for it, act may change
// that window and returns the rectangle compared with expected, and name labels a failing row.
struct GeometryCase {
  const char* name;
  NSWindowStyleMask style;
  std::function<NSRect(NSWindow*)> act;  // answers the rectangle to check
  NSRect expected;
};

TEST_F(WindowTest, GeometryTable) {
  UseWideScreen();
  const NSWindowStyleMask titled = NSWindowStyleMaskTitled;
  const NSWindowStyleMask borderless = NSWindowStyleMaskBorderless;
  // The resizable bit lets constrainFrameRect shrink a frame that is too tall, while full-size
  // content puts the content view under the title bar, so content and frame coincide.
  const NSWindowStyleMask resizable = NSWindowStyleMaskTitled | NSWindowStyleMaskResizable;
  const NSWindowStyleMask fullSize = NSWindowStyleMaskTitled | NSWindowStyleMaskFullSizeContentView;
  const std::vector<GeometryCase> cases = {
      // Content 400x300: the frame adds the 22-point title bar on top.
      {"titled frame from content", titled, [](NSWindow* w) { return w->frame(); },
       NSMakeRect(0, 0, 400, 322)},
      {"borderless frame is content", borderless, [](NSWindow* w) { return w->frame(); },
       NSMakeRect(0, 0, 400, 300)},
      {"full-size content frame", fullSize, [](NSWindow* w) { return w->frame(); },
       NSMakeRect(0, 0, 400, 300)},
      {"titled content rect", titled,
       [](NSWindow* w) { return w->contentRectForFrameRect(NSMakeRect(10, 20, 500, 422)); },
       NSMakeRect(10, 20, 500, 400)},
      {"full-size content rect", fullSize,
       [](NSWindow* w) { return w->contentRectForFrameRect(NSMakeRect(10, 20, 500, 422)); },
       NSMakeRect(10, 20, 500, 422)},
      {"titled frame for content", titled,
       [](NSWindow* w) { return w->frameRectForContentRect(NSMakeRect(10, 20, 500, 400)); },
       NSMakeRect(10, 20, 500, 422)},
      {"content view follows setFrame", titled,
       [](NSWindow* w) {
         // setFrame takes the whole frame, so the content view becomes 640 by 480 - 22 = 458,
         // placed at its own 0,0 rather than at the window's 100,100.
         w->setFrame(NSMakeRect(100, 100, 640, 480), YES);
         return w->contentView()->frame();
       },
       NSMakeRect(0, 0, 640, 458)},
      {"setFrameOrigin keeps size", titled,
       [](NSWindow* w) {
         // Only the origin moves, and the negative x stays as given because setFrameOrigin applies
         // no screen constraint.
         w->setFrameOrigin(NSMakePoint(-30, 200));
         return w->frame();
       },
       NSMakeRect(-30, 200, 400, 322)},
      {"setFrameTopLeftPoint", titled,
       [](NSWindow* w) {
         // The top-left point fixes the top edge, so y = 800 - 322 = 478.
         w->setFrameTopLeftPoint(NSMakePoint(100, 800));
         return w->frame();
       },
       NSMakeRect(100, 478, 400, 322)},
      // Free height 1015 - 322 = 693: two thirds below, so y = 40 + 462.
      {"center titled", titled,
       [](NSWindow* w) {
         // Horizontally the frame is centred in the visible width: x = (1920 - 400) / 2 = 760.
         w->center();
         return w->frame();
       },
       NSMakeRect(760, 502, 400, 322)},
      // 40 + 715 * 2 / 3 = 516.67, rounded down.
      {"center borderless", borderless,
       [](NSWindow* w) {
         w->center();
         return w->frame();
       },
       NSMakeRect(760, 516, 400, 300)},
      {"center taller than the screen", titled,
       [](NSWindow* w) {
         // A 1200-point frame cannot fit the 1015-point visible height, and the negative free
         // height is not split: the top goes to the visible top 1055, so y = 1055 - 1200 = -145.
         w->setFrame(NSMakeRect(0, 0, 400, 1200), NO);
         w->center();
         return w->frame();
       },
       NSMakeRect(760, -145, 400, 1200)},
      {"constrain: top under the menu bar", titled,
       [](NSWindow* w) {
         // The top edge, 1000 + 322 = 1322, lies above the visible top 1055, so the frame slides
         // down to y = 1055 - 322 = 733 and keeps its size and x.
         return w->constrainFrameRect(NSMakeRect(100, 1000, 400, 322), NSScreen::mainScreen());
       },
       NSMakeRect(100, 733, 400, 322)},
      {"constrain: borderless untouched", borderless,
       [](NSWindow* w) {
         // A borderless frame is returned exactly as passed in, even though it reaches past the
         // menu bar.
         return w->constrainFrameRect(NSMakeRect(100, 1000, 400, 300), NSScreen::mainScreen());
       },
       NSMakeRect(100, 1000, 400, 300)},
      {"constrain: no screen untouched", titled,
       [](NSWindow* w) { return w->constrainFrameRect(NSMakeRect(100, 1000, 400, 322), nullptr); },
       NSMakeRect(100, 1000, 400, 322)},
      {"constrain: resizable too tall is cut", resizable,
       [](NSWindow* w) {
         // A resizable frame taller than the visible area is cut to the visible height of 1015 and
         // placed at its bottom, y = 40.
         return w->constrainFrameRect(NSMakeRect(0, 0, 400, 1200), NSScreen::mainScreen());
       },
       NSMakeRect(0, 40, 400, 1015)},
      {"constrain: fixed-size too tall keeps height", titled,
       [](NSWindow* w) {
         // Without the resizable bit the height stays 1200, and only the top is brought down to
         // 1055, giving y = -145.
         return w->constrainFrameRect(NSMakeRect(0, 0, 400, 1200), NSScreen::mainScreen());
       },
       NSMakeRect(0, -145, 400, 1200)},
      {"constrain: title bar below the screen comes up", titled,
       [](NSWindow* w) {
         // The top edge at -500 + 322 = -178 is below the visible bottom, so the frame comes up
         // until its 22-point title bar sits just above it: top 40 + 22 = 62, y = 62 - 322 = -260.
         return w->constrainFrameRect(NSMakeRect(0, -500, 400, 322), NSScreen::mainScreen());
       },
       NSMakeRect(0, -260, 400, 322)},
      {"convertRectToScreen", titled,
       [](NSWindow* w) {
         // Window coordinates are measured from the frame origin, so converting to the screen adds
         // 100,200 and leaves the size alone.
         w->setFrameOrigin(NSMakePoint(100, 200));
         return w->convertRectToScreen(NSMakeRect(5, 6, 7, 8));
       },
       NSMakeRect(105, 206, 7, 8)},
      {"convertRectFromScreen", titled,
       [](NSWindow* w) {
         // The reverse conversion subtracts the same origin and maps the previous row's result
         // back to 5,6.
         w->setFrameOrigin(NSMakePoint(100, 200));
         return w->convertRectFromScreen(NSMakeRect(105, 206, 7, 8));
       },
       NSMakeRect(5, 6, 7, 8)},
      {"title bar view spans the top", titled,
       [](NSWindow* w) { return w->standardWindowButton(NSWindowCloseButton)->superview()->frame(); },
       NSMakeRect(0, 300, 400, 22)},
  };
  // Each row gets a window of its own, released after the check, so one row's moves never carry
  // into the next; the last row expects the close button's superview at y 300, directly above the
  // 300-point content.
  for (const GeometryCase& c : cases) {
    NSWindow* w = MakeWindow(c.style);
    // Streaming the name into the expectation tells which row failed.
    EXPECT_RECT(c.act(w), c.expected) << c.name;
    w->release();
  }
}

// The first orderFront applies constrainFrameRect's rule, turning 1000 into 733; a later
// orderFront on a window already on screen leaves a frame past the menu bar where it is.
TEST_F(WindowTest, OrderingInAppliesTheConstraintOnce) {
  UseWideScreen();
  NSWindow* w = MakeWindow(NSWindowStyleMaskTitled);
  w->setFrameOrigin(NSMakePoint(100, 1000));  // setFrame never constrains
  EXPECT_RECT(w->frame(), NSMakeRect(100, 1000, 400, 322));
  w->orderFront(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(100, 733, 400, 322));
  w->setFrameOrigin(NSMakePoint(100, 1000));  // already ordered in
  w->orderFront(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(100, 1000, 400, 322));
  w->close();
}

TEST_F(WindowTest, ScreenAndScale) {
  // The second screen starts at x 1440 with scale 2, so points there map to two pixels each.
  macos_test::SetScreens({{NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877), 1.0},
                          {NSMakeRect(1440, 0, 1280, 1024), NSMakeRect(1440, 0, 1280, 1024), 2.0}});
  NSWindow* w = MakeWindow(NSWindowStyleMaskBorderless);
  std::vector<std::string> log;
  Recorder rec(&log);
  rec.watch(w, "w");
  EXPECT_EQ(w->screen(), NSScreen::mainScreen());
  EXPECT_EQ(w->backingScaleFactor(), 1.0);
  // Mostly on the second screen.
  w->setFrameOrigin(NSMakePoint(1300, 100));
  // At x 1300 the 400-point window covers 140 points of the first screen and 260 of the second, so
  // screen() picks the one holding the larger share.
  EXPECT_EQ(w->screen(), NSScreen::screens()[1]);
  EXPECT_EQ(w->backingScaleFactor(), 2.0);
  // The move changed the scale too: the move callback comes first and the backing change after it.
  EXPECT_EQ(log, (std::vector<std::string>{"w:move", "w:backing"}));
  // Backing conversion multiplies every component by the scale, here 2.
  EXPECT_RECT(w->convertRectToBacking(NSMakeRect(1, 2, 3, 4)), NSMakeRect(2, 4, 6, 8));
  // Off every screen: no screen, the main screen's scale.
  w->setFrameOrigin(NSMakePoint(-5000, -5000));
  EXPECT_EQ(w->screen(), nullptr);
  EXPECT_EQ(w->backingScaleFactor(), 1.0);
  // The scale of the screen itself changes.
  w->setFrameOrigin(NSMakePoint(10, 10));
  // The log is cleared after moving back so that only the screen's own scale change is seen, and
  // after ScreensChanged it holds a backing change alone, since the frame stayed put.
  log.clear();
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  macos_test::ScreensChanged();
  EXPECT_EQ(log, (std::vector<std::string>{"w:backing"}));
  w->release();
}

TEST_F(WindowTest, FrameChangesNotifyResizeThenMove) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);
  rec.watch(w, "w");
  w->setFrame(NSMakeRect(0, 0, 400, 322), YES);  // unchanged
  EXPECT_TRUE(log.empty());
  // A new origin sends move and a new size sends resize; the identical frame before sent nothing,
  // and when both change resize comes first.
  w->setFrame(NSMakeRect(10, 0, 400, 322), YES);
  w->setFrame(NSMakeRect(10, 0, 500, 322), YES);
  // With the extra argument set, the notifications and their order stay the same.
  w->setFrame(NSMakeRect(20, 30, 600, 400), YES, YES);
  EXPECT_EQ(log, (std::vector<std::string>{"w:move", "w:resize", "w:resize", "w:move"}));
  // minSize is not enforced on programmatic frames.
  w->setMinSize(NSMakeSize(300, 300));
  w->setFrame(NSMakeRect(20, 30, 100, 100), YES);
  EXPECT_RECT(w->frame(), NSMakeRect(20, 30, 100, 100));
  w->release();
}

TEST_F(WindowTest, NotificationCenterSeesWhatTheDelegateSees) {
  NSWindow* w = MakeWindow(kTitled);
  std::vector<std::string> names;
  // Observing with w as the object, the block gets the notifications a delegate would; removing it
  // before the second move leaves exactly one DidMove.
  NSPtr<NSObject> observer = NSNotificationCenter::defaultCenter()->addObserverForName(
      "", w, nullptr, [&](NSNotification* n) { names.push_back(n->name()); });
  w->setFrameOrigin(NSMakePoint(5, 5));
  NSNotificationCenter::defaultCenter()->removeObserver(observer.get());
  w->setFrameOrigin(NSMakePoint(6, 6));
  EXPECT_EQ(names, (std::vector<std::string>{NSWindowDidMoveNotification}));
  w->release();
}

TEST_F(WindowTest, KeyAndMainMoveBetweenWindowsInOrder) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* a = MakeWindow(kTitled);
  NSWindow* b = MakeWindow(kTitled);
  rec.watch(a, "a");
  rec.watch(b, "b");
  // On a fresh application the first window takes key and main with no resign callbacks.
  a->makeKeyAndOrderFront(nullptr);
  // In every hand-off the old key window resigns before the new one becomes key, and only then
  // does the old main resign and the new one become main.
  b->makeKeyAndOrderFront(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"a:becomeKey", "a:becomeMain", "a:resignKey",
                                           "b:becomeKey", "a:resignMain", "b:becomeMain"}));
  EXPECT_TRUE(b->isKeyWindow());
  EXPECT_TRUE(b->isMainWindow());
  EXPECT_FALSE(a->isKeyWindow());
  EXPECT_EQ(NSApp->keyWindow(), b);
  EXPECT_EQ(NSApp->mainWindow(), b);

  // Ordering the key window out hands key and main to the next window.
  log.clear();
  b->orderOut(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:resignKey", "a:becomeKey", "b:resignMain",
                                           "a:becomeMain"}));
  // Closing the last window on screen leaves the application with neither a key nor a main window.
  a->close();
  EXPECT_EQ(NSApp->keyWindow(), nullptr);
  EXPECT_EQ(NSApp->mainWindow(), nullptr);
  b->release();  // b was ordered out, not closed: still ours
}

TEST_F(WindowTest, BorderlessWindowsCannotBecomeKeyUnlessTheySaySo) {
  // Overriding canBecomeKeyWindow alone lets a borderless window take key; whether it becomes main
  // still rests on canBecomeMainWindow.
  struct KeyableBorderless : NSWindow {
    static KeyableBorderless* make() { return new KeyableBorderless(); }
    BOOL canBecomeKeyWindow() override { return YES; }
  };
  NSWindow* plain = MakeWindow(NSWindowStyleMaskBorderless);
  // makeKeyAndOrderFront still puts a plain borderless window on screen, though it refuses key and
  // main.
  plain->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(plain->isVisible());
  EXPECT_FALSE(plain->isKeyWindow());
  EXPECT_FALSE(plain->isMainWindow());

  // make() only allocates; initWithContentRect is called afterwards, in the order alloc and init
  // would run.
  KeyableBorderless* custom = KeyableBorderless::make();
  custom->initWithContentRect(NSMakeRect(0, 0, 10, 10), NSWindowStyleMaskBorderless,
                              NSBackingStoreBuffered, NO);
  custom->makeKeyAndOrderFront(nullptr);
  EXPECT_TRUE(custom->isKeyWindow());
  EXPECT_FALSE(custom->isMainWindow());  // canBecomeMainWindow still says NO
  plain->close();
  custom->close();
}

TEST_F(WindowTest, MiniaturizeHandsOnKeyAndDeminiaturizeTakesItBack) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* a = MakeWindow(kTitled);
  NSWindow* b = MakeWindow(kTitled);
  rec.watch(a, "a");
  rec.watch(b, "b");
  a->makeKeyAndOrderFront(nullptr);
  b->makeKeyAndOrderFront(nullptr);
  log.clear();

  // willMini comes first, then key and main pass to a in the usual hand-off order, and mini comes
  // last once b is off screen.
  b->miniaturize(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:willMini", "b:resignKey", "a:becomeKey",
                                           "b:resignMain", "a:becomeMain", "b:mini"}));
  EXPECT_TRUE(b->isMiniaturized());
  EXPECT_FALSE(b->isVisible());
  // The log is cleared after this repeat call, so only deminiaturize's callbacks are checked
  // below.
  b->miniaturize(nullptr);  // already
  log.clear();

  // Deminiaturizing brings b back to the front and takes key and main back from a, with demini
  // sent first.
  b->deminiaturize(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"b:demini", "a:resignKey", "b:becomeKey",
                                           "a:resignMain", "b:becomeMain"}));
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{b, a}));

  // Without the miniaturizable bit the button action beeps instead.
  NSWindow* fixed = MakeWindow(NSWindowStyleMaskTitled);
  // The beep counter is read just before the action so that only this call's beep counts.
  long beeps = macos_test::BeepCount();
  fixed->performMiniaturize(nullptr);
  EXPECT_FALSE(fixed->isMiniaturized());
  EXPECT_EQ(macos_test::BeepCount(), beeps + 1);
  fixed->release();
  a->close();
  b->close();
}

TEST_F(WindowTest, ZoomTogglesBetweenUserAndStandardFrames) {
  UseWideScreen();
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);
  rec.watch(w, "w");
  // This frame is the user frame the second zoom must come back to, and the log is cleared so only
  // zoom's callbacks count.
  w->setFrame(NSMakeRect(100, 100, 400, 322), YES);
  log.clear();
  EXPECT_FALSE(w->isZoomed());
  // zoom asks shouldZoom, then takes the standard frame, which is the visible frame 0,40
  // 1920x1015, sending resize before move.
  w->zoom(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(0, 40, 1920, 1015));
  EXPECT_TRUE(w->isZoomed());
  // Zooming a zoomed window restores the saved user frame with the same callbacks.
  w->zoom(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(100, 100, 400, 322));
  EXPECT_EQ(log, (std::vector<std::string>{"w:shouldZoom", "w:resize", "w:move", "w:shouldZoom",
                                           "w:resize", "w:move"}));
  // The delegate may refuse; maxSize cuts the standard frame at its top.
  rec.shouldZoom = NO;
  // With shouldZoom refused the frame stays where it was.
  w->zoom(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(100, 100, 400, 322));
  rec.shouldZoom = YES;
  w->setMaxSize(NSMakeSize(800, 600));
  // maxSize 800x600 limits the standard frame while its top stays at the visible top 1055, so y =
  // 1055 - 600 = 455 and x stays 0.
  w->zoom(nullptr);
  EXPECT_RECT(w->frame(), NSMakeRect(0, 455, 800, 600));
  w->release();
}

TEST_F(WindowTest, FullScreenInAndOut) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  rec.watch(w, "w");
  w->setFrame(NSMakeRect(100, 100, 400, 322), YES);
  log.clear();

  // Not resizable and no full-screen behaviour: nothing happens.
  w->toggleFullScreen(nullptr);
  EXPECT_TRUE(log.empty());

  // FullScreenPrimary alone is enough here, although the style still lacks the resizable bit.
  w->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenPrimary);
  w->toggleFullScreen(nullptr);
  // Entering sends willEnterFS, then the frame change as resize and move, then enterFS.
  EXPECT_EQ(log, (std::vector<std::string>{"w:willEnterFS", "w:resize", "w:move", "w:enterFS"}));
  EXPECT_TRUE(w->styleMask() & NSWindowStyleMaskFullScreen);
  EXPECT_RECT(w->frame(), NSMakeRect(0, 0, 1440, 900));
  EXPECT_RECT(w->contentView()->frame(), NSMakeRect(0, 0, 1440, 900));  // no title bar

  // Leaving works whatever the behaviour says now.
  log.clear();
  w->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenNone);
  // Leaving restores the 100,100 400x322 frame held from before entry, and the title bar returns,
  // so the content is 400x300 again.
  w->toggleFullScreen(nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"w:willExitFS", "w:resize", "w:move", "w:exitFS"}));
  EXPECT_FALSE(w->styleMask() & NSWindowStyleMaskFullScreen);
  EXPECT_RECT(w->frame(), NSMakeRect(100, 100, 400, 322));
  EXPECT_RECT(w->contentView()->frame(), NSMakeRect(0, 0, 400, 300));
  w->release();
}

TEST_F(WindowTest, ReleasedWhenClosedWindowIsGoneAfterClose) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);
  EXPECT_TRUE(w->isReleasedWhenClosed());
  rec.watch(w, "w");
  w->makeKeyAndOrderFront(nullptr);
  log.clear();
  w->close();  // consumes alloc's reference: w must not be touched again
  // close sends willClose before giving up key and main, then takes w off the application's window
  // list.
  EXPECT_EQ(log, (std::vector<std::string>{"w:willClose", "w:resignKey", "w:resignMain"}));
  EXPECT_TRUE(NSApp->windows().empty());
  // The live object count is back where the fixture started, so nothing the window made outlives
  // it.
  EXPECT_EQ(macos_test::LiveObjectCount(), start_);
}

TEST_F(WindowTest, RetainedWindowSurvivesClose) {
  NSWindow* w = MakeWindow(kTitled);
  w->setReleasedWhenClosed(NO);
  w->orderFront(nullptr);
  EXPECT_EQ(w->retainCount(), 2u);  // ours and the application's
  w->close();
  EXPECT_FALSE(w->isVisible());
  // With releasedWhenClosed at NO, close gives up only the application's reference, and the window
  // stays listed because it still exists.
  EXPECT_EQ(w->retainCount(), 1u);
  EXPECT_EQ(NSApp->windows(), (std::vector<NSWindow*>{w}));
  w->orderFront(nullptr);  // it can come back
  EXPECT_TRUE(w->isVisible());
  w->orderOut(nullptr);
  // Only after orderOut and the last release does the window leave the list.
  w->release();
  EXPECT_TRUE(NSApp->windows().empty());

  // An extra retain keeps a released-when-closed window alive as well.
  NSWindow* kept = MakeWindow(kTitled);
  // holder adds a reference: creation makes 1, holder 2, being on screen 3, and close takes away
  // two, leaving holder's one.
  NSPtr<NSWindow> holder(kept);
  kept->orderFront(nullptr);
  kept->close();
  EXPECT_EQ(holder->retainCount(), 1u);
}

TEST_F(WindowTest, TheApplicationKeepsAVisibleWindowAlive) {
  NSWindow* w = MakeWindow(kTitled);
  w->setReleasedWhenClosed(NO);
  w->orderFront(nullptr);
  w->release();  // the creator lets go; the screen still holds it
  ASSERT_EQ(NSApp->windows().size(), 1u);
  EXPECT_EQ(NSApp->windows()[0], w);
  // The count is taken while the application alone holds w, so any drop below it shows w was
  // freed.
  long live = macos_test::LiveObjectCount();
  w->orderOut(nullptr);  // the last reference goes
  EXPECT_TRUE(NSApp->windows().empty());
  EXPECT_LT(macos_test::LiveObjectCount(), live);
}

TEST_F(WindowTest, PerformCloseAsksTheDelegate) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);
  // keep holds a reference so w outlives the successful close below.
  NSPtr<NSWindow> keep(w);
  rec.watch(w, "w");
  w->orderFront(nullptr);
  rec.shouldClose = NO;
  long beeps = macos_test::BeepCount();
  // The delegate refuses, so the window stays on screen and the application beeps once.
  w->performClose(nullptr);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(macos_test::BeepCount(), beeps + 1);
  rec.shouldClose = YES;
  w->performClose(nullptr);
  EXPECT_FALSE(w->isVisible());
  // A refused attempt logs only shouldClose, while an allowed one goes on to willClose.
  EXPECT_EQ(log, (std::vector<std::string>{"w:shouldClose", "w:shouldClose", "w:willClose"}));

  // A window that is not closable is not asked.
  NSWindow* fixed = MakeWindow(NSWindowStyleMaskTitled);
  rec.watch(fixed, "fixed");
  log.clear();
  // Titled without the closable bit, performClose leaves the log empty, willClose included.
  fixed->performClose(nullptr);
  EXPECT_TRUE(log.empty());
  fixed->release();
}

TEST_F(WindowTest, CloseFromWillCloseIsIgnored) {
  struct Reentrant : NSWindowDelegate {
    void windowWillClose(NSNotification* n) override {
      ++calls;
      // This nested close arrives while the first close is still under way.
      static_cast<NSWindow*>(n->object())->close();
    }
    int calls = 0;
  } delegate;
  NSWindow* w = MakeWindow(kTitled);
  NSPtr<NSWindow> keep(w);
  w->setDelegate(&delegate);
  w->orderFront(nullptr);
  // Creation gives 1, keep 2 and orderFront 3; a single close gives up two, which leaves keep's
  // reference.
  w->close();
  EXPECT_EQ(delegate.calls, 1);
  EXPECT_EQ(keep->retainCount(), 1u);  // released once, not twice
}

TEST_F(WindowTest, StandardButtons) {
  NSWindow* w = MakeWindow(NSWindowStyleMaskTitled | NSWindowStyleMaskClosable);
  NSButton* close = w->standardWindowButton(NSWindowCloseButton);
  NSButton* mini = w->standardWindowButton(NSWindowMiniaturizeButton);
  NSButton* zoom = w->standardWindowButton(NSWindowZoomButton);
  // The style is titled and closable, so all three standard buttons exist, but only close is
  // enabled because the miniaturize and zoom bits are missing.
  ASSERT_TRUE(close && mini && zoom);
  EXPECT_EQ(w->standardWindowButton(NSWindowToolbarButton), nullptr);
  EXPECT_TRUE(close->isEnabled());
  EXPECT_FALSE(mini->isEnabled());
  EXPECT_FALSE(zoom->isEnabled());
  // Buttons are 14x16 at y 3, with close at x 7 and zoom 40 points further right at 47.
  EXPECT_RECT(close->frame(), NSMakeRect(7, 3, 14, 16));
  EXPECT_RECT(zoom->frame(), NSMakeRect(47, 3, 14, 16));
  EXPECT_EQ(close->window(), w);
  mini->setHidden(YES);
  EXPECT_TRUE(mini->isHidden());

  // kTitled carries bits that plain NSWindowStyleMaskTitled lacks, and they enable the same zoom
  // button.
  w->setStyleMask(kTitled);
  EXPECT_TRUE(w->standardWindowButton(NSWindowZoomButton)->isEnabled());
  // Losing the title bar loses the buttons, and the content grows.
  w->setStyleMask(NSWindowStyleMaskBorderless);
  EXPECT_EQ(w->standardWindowButton(NSWindowCloseButton), nullptr);
  // The frame keeps its 400x322 size, so the content takes over the 22 points the title bar gave
  // up.
  EXPECT_RECT(w->contentView()->frame(), NSMakeRect(0, 0, 400, 322));
  w->release();

  NSWindow* plain = MakeWindow(NSWindowStyleMaskBorderless);
  EXPECT_EQ(plain->standardWindowButton(NSWindowCloseButton), nullptr);
  plain->release();
}

TEST_F(WindowTest, RecordedAttributes) {
  NSWindow* w = MakeWindow(kTitled);
  // A new window's title is the empty string, and setting a null title later brings that back.
  EXPECT_STREQ(w->title()->UTF8String(), "");
  w->setTitle("Meeting");
  EXPECT_STREQ(w->title()->UTF8String(), "Meeting");
  w->setTitle(static_cast<const NSString*>(nullptr));
  EXPECT_STREQ(w->title()->UTF8String(), "");
  w->setTitleVisibility(NSWindowTitleHidden);
  w->setTitlebarAppearsTransparent(YES);
  w->setLevel(NSStatusWindowLevel);
  w->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenPrimary);
  w->setHasShadow(NO);
  w->setOpaque(NO);
  w->setIgnoresMouseEvents(YES);
  w->setMovable(NO);
  w->setMovableByWindowBackground(YES);
  EXPECT_EQ(w->titleVisibility(), NSWindowTitleHidden);
  EXPECT_TRUE(w->titlebarAppearsTransparent());
  EXPECT_EQ(w->level(), 25);
  EXPECT_EQ(w->collectionBehavior(), 0x80u);
  EXPECT_FALSE(w->hasShadow());
  EXPECT_FALSE(w->isOpaque());
  EXPECT_TRUE(w->ignoresMouseEvents());
  EXPECT_FALSE(w->isMovable());
  EXPECT_TRUE(w->isMovableByWindowBackground());
  // Each invalidateShadow call is counted, repeats included.
  w->invalidateShadow();
  w->invalidateShadow();
  EXPECT_EQ(macos_test::ShadowInvalidations(w), 2);

  // clearColor has alpha 0, and passing nullptr falls back to an opaque default of alpha 1.
  w->setBackgroundColor(NSColor::clearColor().get());
  EXPECT_EQ(w->backgroundColor()->alphaComponent(), 0.0);
  w->setBackgroundColor(nullptr);
  EXPECT_EQ(w->backgroundColor()->alphaComponent(), 1.0);

  NSWindow* other = MakeWindow(kTitled);
  // Window numbers are positive and distinct, and the application maps a number back to its window
  // only while that window lives.
  EXPECT_GT(w->windowNumber(), 0);
  EXPECT_NE(w->windowNumber(), other->windowNumber());
  EXPECT_EQ(NSApp->windowWithWindowNumber(other->windowNumber()), other);
  NSInteger gone = other->windowNumber();
  other->release();
  EXPECT_EQ(NSApp->windowWithWindowNumber(gone), nullptr);
  w->release();
}

TEST_F(WindowTest, WindowOrderFrontToBack) {
  NSWindow* a = MakeWindow(kTitled);
  NSWindow* b = MakeWindow(kTitled);
  NSWindow* c = MakeWindow(kTitled);
  // hidden is made but never ordered in, so it appears only in windows(), never in
  // orderedWindows().
  NSWindow* hidden = MakeWindow(kTitled);
  a->orderFront(nullptr);
  b->orderFront(nullptr);
  c->orderFront(nullptr);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{c, b, a}));
  // orderFront moves a window that is already on screen to the front, and the others keep their
  // relative order.
  a->orderFront(nullptr);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{a, c, b}));
  // orderBack puts c behind every window of its level.
  c->orderBack(nullptr);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{a, b, c}));
  // orderWindow places c directly above or below the window whose number it is given.
  c->orderWindow(NSWindowAbove, b->windowNumber());
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{a, c, b}));
  a->orderWindow(NSWindowBelow, b->windowNumber());
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{c, b, a}));

  // Higher levels stay in front of ordinary windows.
  b->setLevel(NSFloatingWindowLevel);
  // Raising b's level moves it in front of all normal-level windows at once.
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{b, c, a}));
  a->orderFront(nullptr);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{b, a, c}));
  b->orderBack(nullptr);  // back of its own level
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{b, a, c}));
  // Going back to the normal level keeps b where it is rather than reordering it.
  b->setLevel(NSNormalWindowLevel);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{b, a, c}));

  // Windows not ordered in come last, in the order they were made.
  EXPECT_EQ(NSApp->windows(), (std::vector<NSWindow*>{b, a, c, hidden}));
  a->close();
  b->close();
  c->close();
  hidden->release();
}

TEST_F(WindowTest, ChildWindowsFollowTheirParent) {
  NSWindow* parent = MakeWindow(kTitled);
  // The two extra arguments set a 100x100 content size, which is also the borderless frame.
  NSWindow* child = MakeWindow(NSWindowStyleMaskBorderless, 100, 100);
  NSWindow* other = MakeWindow(kTitled);
  parent->orderFront(nullptr);
  other->orderFront(nullptr);
  // A child added above is ordered in directly over its parent, so it stays behind other, which
  // was already in front.
  parent->addChildWindow(child, NSWindowAbove);
  EXPECT_EQ(child->parentWindow(), parent);
  EXPECT_EQ(parent->childWindows(), (std::vector<NSWindow*>{child}));
  EXPECT_TRUE(child->isVisible());
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{other, child, parent}));
  child->release();  // the parent holds it now

  // Moving the parent by 50,60 moves the child by the same amount.
  parent->setFrameOrigin(NSMakePoint(50, 60));
  EXPECT_RECT(child->frame(), NSMakeRect(50, 60, 100, 100));
  // Bringing the parent to the front brings its child with it, still just above the parent.
  parent->orderFront(nullptr);
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{child, parent, other}));
  // Ordering the parent out takes the child off screen as well.
  parent->orderOut(nullptr);
  EXPECT_FALSE(child->isVisible());

  // A cycle is refused.
  child->addChildWindow(parent, NSWindowAbove);
  EXPECT_EQ(parent->parentWindow(), nullptr);

  NSPtr<NSWindow> keepChild(child);
  // Removing the child drops the parent's reference, which leaves only keepChild's.
  parent->removeChildWindow(child);
  EXPECT_EQ(child->parentWindow(), nullptr);
  EXPECT_EQ(keepChild->retainCount(), 1u);
  parent->addChildWindow(child, NSWindowBelow);
  parent->release();  // ends the parent, which lets the child go
  EXPECT_EQ(keepChild->parentWindow(), nullptr);
  other->close();
}

TEST_F(WindowTest, SheetComesDownAndGoesAway) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* parent = MakeWindow(kTitled, 600, 400);
  // Titled content of 300x178 gives a 300x200 frame.
  NSWindow* sheet = MakeWindow(NSWindowStyleMaskTitled, 300, 178);
  rec.watch(parent, "parent");
  parent->setFrameOrigin(NSMakePoint(100, 100));  // frame 100,100 600x422
  parent->makeKeyAndOrderFront(nullptr);
  log.clear();

  NSModalResponse result = 0;
  int calls = 0;
  // The handler runs once, from endSheet, and receives the response passed there.
  parent->beginSheet(sheet, [&](NSModalResponse r) {
    result = r;
    ++calls;
  });
  EXPECT_EQ(parent->attachedSheet(), sheet);
  EXPECT_EQ(sheet->sheetParent(), parent);
  EXPECT_TRUE(sheet->isSheet());
  EXPECT_TRUE(sheet->isVisible());
  // The frame below is centred on the parent horizontally: x = 100 + (600 - 300) / 2 = 250.
  EXPECT_TRUE(sheet->isKeyWindow());
  // Centred, its top under the parent's title bar: 522 - 22 - 200.
  EXPECT_RECT(sheet->frame(), NSMakeRect(250, 300, 300, 200));
  // The sheet sits directly above its parent in the stacking order.
  EXPECT_EQ(NSApp->orderedWindows(), (std::vector<NSWindow*>{sheet, parent}));

  // A second sheet waits its turn (here: is refused).
  NSWindow* second = MakeWindow(NSWindowStyleMaskTitled, 10, 10);
  parent->beginSheet(second, nullptr);
  EXPECT_EQ(second->sheetParent(), nullptr);
  second->release();

  // The attached sheet follows the parent's move, 10 points to the right.
  parent->setFrameOrigin(NSMakePoint(110, 100));
  EXPECT_RECT(sheet->frame(), NSMakeRect(260, 300, 300, 200));

  // endSheet calls the handler, detaches and orders out the sheet, and gives key back to the
  // parent.
  parent->endSheet(sheet, NSModalResponseOK);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(result, NSModalResponseOK);
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  EXPECT_EQ(sheet->sheetParent(), nullptr);
  EXPECT_FALSE(sheet->isVisible());
  EXPECT_TRUE(parent->isKeyWindow());
  // A second endSheet for a sheet that is no longer attached does not call the handler again.
  parent->endSheet(sheet);  // no longer its sheet
  EXPECT_EQ(calls, 1);
  // The parent stays main while its sheet is key.
  EXPECT_EQ(log, (std::vector<std::string>{"parent:willBeginSheet", "parent:resignKey",
                                           "parent:move", "parent:becomeKey", "parent:endSheet"}));
  sheet->release();
  parent->close();
}

TEST_F(WindowTest, ApplicationSheetsAreRecordedAndStayOnScreen) {
  NSWindow* parent = MakeWindow(kTitled, 600, 400);
  NSWindow* sheet = MakeWindow(NSWindowStyleMaskTitled, 300, 178);
  NSWindow* lone = MakeWindow(NSWindowStyleMaskTitled, 300, 178);
  parent->orderFront(nullptr);
  int context = 0;
  NSObject* modalDelegate = parent;
  // The application's form of beginSheet records its arguments, which SheetRecords reads back
  // below.
  NSApp->beginSheet(sheet, parent, modalDelegate, sel_registerName("sheetDidEnd:returnCode:"),
                    &context);
  EXPECT_EQ(parent->attachedSheet(), sheet);
  // With no window the sheet is still shown, only without a parent.
  NSApp->beginSheet(lone, nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(lone->isVisible());
  EXPECT_EQ(lone->sheetParent(), nullptr);

  // Ending through the application detaches the sheet and records the code, here 7.
  NSApp->endSheet(sheet, 7);
  EXPECT_EQ(parent->attachedSheet(), nullptr);
  EXPECT_TRUE(sheet->isVisible());  // ordering out is the caller's job
  // Ending without a code records NSRunStoppedResponse.
  NSApp->endSheet(lone);
  auto records = macos_test::SheetRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sheet, sheet);
  EXPECT_EQ(records[0].window, parent);
  EXPECT_EQ(records[0].modalDelegate, modalDelegate);
  EXPECT_STREQ(sel_getName(records[0].didEndSelector), "sheetDidEnd:returnCode:");
  EXPECT_EQ(records[0].contextInfo, &context);
  EXPECT_TRUE(records[0].ended);
  EXPECT_EQ(records[0].returnCode, 7);
  EXPECT_EQ(records[1].window, nullptr);
  EXPECT_TRUE(records[1].ended);
  EXPECT_EQ(records[1].returnCode, NSRunStoppedResponse);
  sheet->orderOut(sheet);
  sheet->close();
  lone->close();
  parent->close();
}

TEST_F(WindowTest, ContentViewIsOwnedAndResizedByTheWindow) {
  NSWindow* w = MakeWindow(kTitled);
  NSView* first = w->contentView();
  EXPECT_EQ(first->window(), w);
  // The window is the content view's next responder, so messages the view does not handle move on
  // to the window.
  EXPECT_EQ(first->nextResponder(), w);
  NSView* mine = NSView::alloc()->initWithFrame(NSMakeRect(5, 5, 400, 300));
  NSView* child = NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 300));
  child->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
  mine->addSubview(child);
  child->release();
  // setContentView takes its own reference, moves the view to the content origin (5,5 becomes 0,0)
  // and gives its subviews the window.
  w->setContentView(mine);
  mine->release();  // the window holds it
  EXPECT_EQ(w->contentView(), mine);
  EXPECT_RECT(mine->frame(), NSMakeRect(0, 0, 400, 300));
  EXPECT_EQ(child->window(), w);
  // A 500x422 frame gives 500x400 content, and the width- and height-sizable child grows with it.
  w->setFrame(NSMakeRect(0, 0, 500, 422), YES);
  EXPECT_RECT(mine->frame(), NSMakeRect(0, 0, 500, 400));
  EXPECT_RECT(child->frame(), NSMakeRect(0, 0, 500, 400));
  // A null content view is accepted and reads back as null.
  w->setContentView(nullptr);
  EXPECT_EQ(w->contentView(), nullptr);
  w->release();
}

}  // namespace
