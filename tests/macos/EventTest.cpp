/*
 * Tests how mouse, key, scroll and window-button events are delivered, and which views and windows
 * end up handling them. EventView appends one line per callback to a string vector that the test
 * owns, giving the point in the view's own coordinates. Scene builds a key window holding two
 * nested EventViews. Each test drives the macos_test helpers (Click, SendEvent, PressKey,
 * MoveMouse, DragWindow) and then compares the log with the exact sequence it expects. Each test
 * declares the log before the Scene, so the views' pointer into it stays valid until the Scene
 * closes its window.
 */
#include <cstdio>

#include "AppKitFixture.h"

namespace {

using EventTest = AppKitTest;

// Writes "<name>:<event> x,y" for each event, the point in its own
// coordinates.
class EventView : public NSView {
 public:
  // Allocates with new and then calls initWithFrame, in two steps. The log pointer is stored
  // without taking ownership, so the vector must outlive the view.
  static EventView* make(std::vector<std::string>* log, const char* name, NSRect frame,
                         bool flipped = false) {
    auto* v = new EventView();
    v->initWithFrame(frame);
    v->log_ = log;
    v->name_ = name;
    v->flipped_ = flipped;
    return v;
  }
  // With flipped_ set, the y axis runs downward from the top of the bounds. This is why the window
  // point 70,100 becomes 10,10 in inner: outer-local y is 50, inner-local y is 40, and flipping
  // gives 50 − 40 = 10.
  BOOL isFlipped() const override { return flipped_; }
  BOOL acceptsFirstResponder() override { return acceptsFirstResponder_; }
  BOOL acceptsFirstMouse(NSEvent*) override { return acceptsFirstMouse_; }
  void mouseDown(NSEvent* e) override { add("down", e); }
  void mouseUp(NSEvent* e) override { add("up", e); }
  void mouseDragged(NSEvent* e) override { add("drag", e); }
  void rightMouseDown(NSEvent* e) override { add("rightDown", e); }
  void mouseMoved(NSEvent* e) override { add("moved", e); }
  void mouseEntered(NSEvent* e) override { add("entered", e); }
  void mouseExited(NSEvent* e) override { add("exited", e); }
  void scrollWheel(NSEvent* e) override { add("scroll", e); }
  // With passKeys_ set, the base implementation passes the key on to the next responder. The tests
  // show it reaching the superview and, past the window, producing a beep.
  void keyDown(NSEvent* e) override {
    if (passKeys_) {
      NSView::keyDown(e);
      return;
    }
    // Key entries carry the typed characters instead of a point, for example "inner:key a".
    log_->push_back(name_ + ":key " + e->characters()->UTF8String());
  }
  BOOL becomeFirstResponder() override {
    log_->push_back(name_ + ":become");
    return YES;
  }
  // Always logs the request, even when resign_ is false and the view keeps its status. Tests rely
  // on counting these "resign" lines.
  BOOL resignFirstResponder() override {
    log_->push_back(name_ + ":resign");
    return resign_;
  }

  // Public flags that the tests set directly to change how this view answers the responder and
  // mouse queries.
  bool acceptsFirstResponder_ = false;
  bool acceptsFirstMouse_ = false;
  bool passKeys_ = false;
  bool resign_ = true;

 private:
  // A nullptr source view means locationInWindow is converted from window coordinates. %g prints
  // whole numbers without decimals, so entries read like "down 10,10".
  void add(const char* what, NSEvent* e) {
    NSPoint p = convertPointFromView(e->locationInWindow(), nullptr);
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g,%g", p.x, p.y);
    log_->push_back(name_ + ":" + what + buf);
  }
  std::vector<std::string>* log_ = nullptr;
  std::string name_;
  bool flipped_ = false;
};

// A key window whose content view holds: `outer` at 50,50 200x100 and in it a
// flipped `inner` at 10,10 100x50.
struct Scene {
  // The content rect starts at screen 100,100, so window point x,y lies at screen x+100,y+100.
  // Each view is released after it is added, so from then on its superview keeps it alive.
  explicit Scene(std::vector<std::string>* log) {
    window = NSWindow::alloc()->initWithContentRect(NSMakeRect(100, 100, 400, 300), kTitled,
                                                   NSBackingStoreBuffered, NO);
    outer = EventView::make(log, "outer", NSMakeRect(50, 50, 200, 100));
    inner = EventView::make(log, "inner", NSMakeRect(10, 10, 100, 50), true);
    outer->addSubview(inner);
    window->contentView()->addSubview(outer);
    inner->release();
    outer->release();
    // Making the window key lets presses go straight to the views instead of only activating the
    // window, and sends keys to this window.
    window->makeKeyAndOrderFront(nullptr);
  }
  ~Scene() { window->close(); }
  NSWindow* window;
  EventView* outer;
  EventView* inner;
};

// Inner covers window points 60..160 by 60..110. The press at 55,55 therefore misses inner and
// lands in outer at 5,5, while 5,5 hits neither view.
TEST_F(EventTest, PressesReachTheViewUnderThePointInItsCoordinates) {
  std::vector<std::string> log;
  Scene s(&log);
  // Window point 70,100 is 20,50 in outer; inner is flipped, so 10,10 there.
  EXPECT_EQ(s.inner->hitTest(NSMakePoint(20, 50)), s.inner);
  EXPECT_EQ(s.window->contentView()->hitTest(NSMakePoint(70, 100)), s.inner);
  macos_test::Click(s.window, NSMakePoint(70, 100));
  // The extra arguments produce a right-button press, which the log records as rightDown.
  macos_test::Click(s.window, NSMakePoint(55, 55), 2, 0, 1);
  macos_test::Click(s.window, NSMakePoint(5, 5));  // only the content view: nobody logs
  EXPECT_EQ(log, (std::vector<std::string>{"inner:down 10,10", "inner:up 10,10",
                                           "outer:rightDown 5,5"}));
  // Inner's origin in the window is outer's 50,50 plus its own 10,10.
  EXPECT_RECT(s.inner->convertRectToView(s.inner->bounds(), nullptr), NSMakeRect(60, 60, 100, 50));
  // The last click was at window 5,5, and the content origin is 100,100.
  EXPECT_EQ(NSEvent::mouseLocation().x, 105);  // Click put the pointer there
  EXPECT_EQ(NSEvent::mouseLocation().y, 105);

  // Hidden views are skipped by hit testing.
  log.clear();
  s.inner->setHidden(YES);
  macos_test::Click(s.window, NSMakePoint(70, 100));
  EXPECT_EQ(log, (std::vector<std::string>{"outer:down 20,50", "outer:up 20,50"}));
}

// Traced: window 300,20 is outer 250,−30. In flipped inner that is x 240 and y 50 − (−40) = 90.
// The drag and release still go to inner, the view that got the press, even though the point is
// far outside it.
TEST_F(EventTest, DragsAndTheReleaseGoToThePressedView) {
  std::vector<std::string> log;
  Scene s(&log);
  using macos_test::MouseEvent;
  macos_test::SendEvent(MouseEvent(NSEventTypeLeftMouseDown, s.window, NSMakePoint(70, 100)).get());
  macos_test::SendEvent(MouseEvent(NSEventTypeLeftMouseDragged, s.window, NSMakePoint(300, 20)).get());
  macos_test::SendEvent(MouseEvent(NSEventTypeLeftMouseUp, s.window, NSMakePoint(300, 20)).get());
  EXPECT_EQ(log, (std::vector<std::string>{"inner:down 10,10", "inner:drag 240,90",
                                           "inner:up 240,90"}));
}

// While another window is key, the first press on s.window only activates it. Inner does not
// accept first mouse, so its down is not logged.
TEST_F(EventTest, AClickOnAnInactiveWindowFirstActivatesIt) {
  std::vector<std::string> log;
  Scene s(&log);
  NSWindow* other = MakeWindow(kTitled);
  other->makeKeyAndOrderFront(nullptr);
  ASSERT_FALSE(s.window->isKeyWindow());

  macos_test::Click(s.window, NSMakePoint(70, 100));
  EXPECT_TRUE(s.window->isKeyWindow());
  EXPECT_EQ(NSApp->orderedWindows().front(), s.window);
  EXPECT_TRUE(NSApp->isActive());
  // The press only activated the window; the release still arrives.
  EXPECT_EQ(log, (std::vector<std::string>{"inner:up 10,10"}));

  other->makeKeyAndOrderFront(nullptr);
  log.clear();
  // Accepting first mouse lets the activating press reach the view as well.
  s.inner->acceptsFirstMouse_ = true;
  macos_test::Click(s.window, NSMakePoint(70, 100));
  EXPECT_EQ(log, (std::vector<std::string>{"inner:down 10,10", "inner:up 10,10"}));
  other->close();
}

TEST_F(EventTest, PressMakesFirstResponderAndKeysGoThere) {
  std::vector<std::string> log;
  Scene s(&log);
  // Before any click, the window itself is the first responder.
  EXPECT_EQ(s.window->firstResponder(), s.window);
  // outer refuses; inner accepts.
  s.inner->acceptsFirstResponder_ = true;
  // The click makes inner first responder and logs "inner:become". The log is cleared next so that
  // only key lines are compared.
  macos_test::Click(s.window, NSMakePoint(70, 100));
  EXPECT_EQ(s.window->firstResponder(), s.inner);
  log.clear();
  macos_test::PressKey(s.window, 0, "a");
  EXPECT_EQ(log, (std::vector<std::string>{"inner:key a"}));

  // An unhandled key climbs to the superview.
  log.clear();
  s.inner->passKeys_ = true;
  macos_test::PressKey(s.window, 0, "b");
  EXPECT_EQ(log, (std::vector<std::string>{"outer:key b"}));
  // Past the window nobody takes it: a beep.
  s.outer->passKeys_ = true;
  // Compared against the previous count, so beeps from earlier tests do not matter.
  long beeps = macos_test::BeepCount();
  macos_test::PressKey(s.window, 0, "c");
  EXPECT_EQ(macos_test::BeepCount(), beeps + 1);

  // A responder that will not resign keeps the status.
  log.clear();
  s.inner->resign_ = false;
  // Inner's refusal logs one resign and leaves it in place. The successful change at 171 logs the
  // second resign.
  EXPECT_FALSE(s.window->makeFirstResponder(nullptr));
  EXPECT_EQ(s.window->firstResponder(), s.inner);
  s.inner->resign_ = true;
  EXPECT_TRUE(s.window->makeFirstResponder(s.window));
  EXPECT_EQ(s.window->firstResponder(), s.window);
  // Views of other windows, and views that do not accept, are refused.
  EXPECT_FALSE(s.window->makeFirstResponder(s.outer));
  EXPECT_EQ(s.window->firstResponder(), s.window);
  EXPECT_EQ(log, (std::vector<std::string>{"inner:resign", "inner:resign"}));

  // A first responder that leaves the window hands the status back.
  s.window->makeFirstResponder(s.inner);
  s.inner->removeFromSuperview();
  EXPECT_EQ(s.window->firstResponder(), s.window);
}

TEST_F(EventTest, TrackingAreasSendEnteredMovedAndExited) {
  std::vector<std::string> log;
  Scene s(&log);
  // NSTrackingInVisibleRect makes the area follow the view's visible rect, so the zero rect passed
  // here is not used.
  NSTrackingArea* area = NSTrackingArea::alloc()->initWithRect(
      NSZeroRect,
      NSTrackingMouseEnteredAndExited | NSTrackingMouseMoved | NSTrackingActiveAlways |
          NSTrackingInVisibleRect,
      s.outer, nullptr);
  s.outer->addTrackingArea(area);
  s.outer->addTrackingArea(area);  // once only
  EXPECT_EQ(s.outer->trackingAreas().size(), 1u);
  area->release();

  // Outer covers window points 50..250 by 50..150, so 10,10 is outside it.
  macos_test::MoveMouse(s.window, NSMakePoint(10, 10));  // outside
  macos_test::MoveMouse(s.window, NSMakePoint(60, 60));
  macos_test::MoveMouse(s.window, NSMakePoint(70, 70));
  macos_test::MoveMouse(s.window, NSMakePoint(300, 70));
  // Entering at 60,60 produces both entered and moved at the same point. Leaving at 300,70
  // produces only exited, at outer 250,20.
  EXPECT_EQ(log, (std::vector<std::string>{"outer:entered 10,10", "outer:moved 10,10",
                                           "outer:moved 20,20", "outer:exited 250,20"}));

  // Areas active only in the key window stay quiet elsewhere.
  log.clear();
  s.outer->removeTrackingArea(area);
  NSTrackingArea* keyOnly = NSTrackingArea::alloc()->initWithRect(
      NSMakeRect(0, 0, 200, 100), NSTrackingMouseMoved | NSTrackingActiveInKeyWindow, s.outer,
      nullptr);
  s.outer->addTrackingArea(keyOnly);
  keyOnly->release();
  // Making another window key leaves s.window not key, so the key-window-only area stays silent.
  NSWindow* other = MakeWindow(kTitled);
  other->makeKeyAndOrderFront(nullptr);
  macos_test::MoveMouse(s.window, NSMakePoint(60, 60));
  EXPECT_TRUE(log.empty());
  other->close();
}

TEST_F(EventTest, ScrollWheelGoesToTheViewUnderThePointerWithItsFields) {
  std::vector<std::string> log;
  Scene s(&log);
  // The event is kept in an NSPtr so that its fields can be read after delivery.
  NSPtr<NSEvent> e = macos_test::ScrollEvent(s.window, NSMakePoint(55, 55), -3.5, 12.9,
                                             NSEventPhaseBegan);
  macos_test::SendEvent(e.get());
  EXPECT_EQ(log, (std::vector<std::string>{"outer:scroll 5,5"}));
  EXPECT_EQ(e->phase(), NSEventPhaseBegan);
  EXPECT_TRUE(e->hasPreciseScrollingDeltas());
  // The integer delta fields drop the fraction toward zero: 12.9 gives 12 and −3.5 gives −3.
  EXPECT_EQ(CGEventGetIntegerValueField(e->CGEvent(), kCGScrollWheelEventPointDeltaAxis1), 12);
  EXPECT_EQ(CGEventGetIntegerValueField(e->CGEvent(), kCGScrollWheelEventPointDeltaAxis2), -3);
  EXPECT_EQ(CGEventGetIntegerValueField(e->CGEvent(), kCGScrollWheelEventScrollPhase), 1);
  // Reading a field of a null event gives 0.
  EXPECT_EQ(CGEventGetIntegerValueField(nullptr, kCGScrollWheelEventPointDeltaAxis1), 0);
}

TEST_F(EventTest, LocalMonitorsSeeEventsFirstAndMaySwallowThem) {
  std::vector<std::string> log;
  Scene s(&log);
  s.inner->acceptsFirstResponder_ = true;
  // Inner is made first responder so that key events that get past the monitors are logged as
  // "inner:key".
  s.window->makeFirstResponder(s.inner);
  log.clear();

  std::vector<std::string> seen;
  bool swallow = true;
  NSPtr<NSObject> keys = NSEvent::addLocalMonitorForEventsMatchingMask(
      NSEventMaskKeyDown, [&](NSEvent* e) -> NSEvent* {
        seen.push_back(std::string("keys:") + e->characters()->UTF8String());
        // Returning nullptr swallows the event. Returning it lets later monitors and normal
        // delivery see it.
        return swallow ? nullptr : e;
      });
  NSPtr<NSObject> wheel = NSEvent::addLocalMonitorForEventsMatchingMask(
      NSEventMaskScrollWheel, [&](NSEvent* e) -> NSEvent* {
        seen.push_back("wheel");
        return e;
      });
  NSPtr<NSObject> any = NSEvent::addLocalMonitorForEventsMatchingMask(
      NSEventMaskAny, [&](NSEvent* e) -> NSEvent* {
        seen.push_back("any");
        return e;
      });
  // The count is taken after the three monitors are added. Later checks are relative to it, so
  // monitors added outside this test do not matter.
  const size_t live = macos_test::LocalMonitorCount();

  macos_test::SendEvent(macos_test::KeyEvent(NSEventTypeKeyDown, s.window, 0, "x").get());
  // Monitors run in the order they were added, so "keys" swallows x before "any" runs and inner
  // never sees it.
  EXPECT_EQ(seen, (std::vector<std::string>{"keys:x"}));  // swallowed before "any"
  EXPECT_TRUE(log.empty());

  seen.clear();
  swallow = false;
  macos_test::SendEvent(macos_test::KeyEvent(NSEventTypeKeyDown, s.window, 0, "y").get());
  EXPECT_EQ(seen, (std::vector<std::string>{"keys:y", "any"}));
  EXPECT_EQ(log, (std::vector<std::string>{"inner:key y"}));

  seen.clear();
  NSEvent::removeMonitor(keys.get());
  // A second removal of the same token, and a removal of nullptr, change nothing. The count drops
  // by one only.
  NSEvent::removeMonitor(keys.get());  // twice: ignored
  NSEvent::removeMonitor(nullptr);
  EXPECT_EQ(live - 1, macos_test::LocalMonitorCount());
  macos_test::SendEvent(macos_test::ScrollEvent(s.window, NSMakePoint(60, 60), 0, 1).get());
  macos_test::SendEvent(macos_test::KeyEvent(NSEventTypeKeyDown, s.window, 0, "z").get());
  // The scroll passes through "wheel" and then "any". The key z reaches only "any", because "keys"
  // is gone.
  EXPECT_EQ(seen, (std::vector<std::string>{"wheel", "any", "any"}));

  // A monitor may remove itself (and others) while it runs.
  seen.clear();
  // The raw token is captured so that the new monitor can remove "wheel" while it runs.
  NSObject* wheelToken = wheel.get();
  NSPtr<NSObject> self = NSEvent::addLocalMonitorForEventsMatchingMask(
      NSEventMaskAny, [&](NSEvent* e) -> NSEvent* {
        seen.push_back("self");
        NSEvent::removeMonitor(wheelToken);
        return e;
      });
  NSEvent::removeMonitor(any.get());
  macos_test::SendEvent(macos_test::ScrollEvent(s.window, NSMakePoint(60, 60), 0, 1).get());
  macos_test::SendEvent(macos_test::ScrollEvent(s.window, NSMakePoint(60, 60), 0, 1).get());
  // On the first scroll "wheel" runs before "self", which then removes it. The second scroll is
  // seen by "self" only.
  EXPECT_EQ(seen, (std::vector<std::string>{"wheel", "self", "self"}));
  NSEvent::removeMonitor(self.get());
  // Three fewer than live: keys, any and wheel were removed, and self was both added and removed.
  EXPECT_EQ(live - 3, macos_test::LocalMonitorCount());
}

TEST_F(EventTest, TheCloseButtonGoesThroughPerformClose) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);
  rec.watch(w, "w");
  w->makeKeyAndOrderFront(nullptr);
  log.clear();
  // With shouldClose set to NO, the delegate refuses the close. The click is reported as done, but
  // the window stays visible.
  rec.shouldClose = NO;
  EXPECT_TRUE(macos_test::ClickStandardButton(w, NSWindowCloseButton));
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->standardWindowButton(NSWindowCloseButton)->clickCount(), 1);

  // Hidden buttons cannot be clicked.
  w->standardWindowButton(NSWindowCloseButton)->setHidden(YES);
  macos_test::ClickStandardButton(w, NSWindowCloseButton);
  // Only the shouldClose from the first click is logged, because the hidden button's click did not
  // reach the delegate.
  EXPECT_EQ(log, (std::vector<std::string>{"w:shouldClose"}));
  w->standardWindowButton(NSWindowCloseButton)->setHidden(NO);

  rec.shouldClose = YES;
  log.clear();
  macos_test::ClickStandardButton(w, NSWindowCloseButton);  // closes and ends the window
  // The delegate sees shouldClose, then willClose, then the loss of key and main status, in that
  // order.
  EXPECT_EQ(log, (std::vector<std::string>{"w:shouldClose", "w:willClose", "w:resignKey",
                                           "w:resignMain"}));
  EXPECT_TRUE(NSApp->windows().empty());

  NSWindow* plain = MakeWindow(NSWindowStyleMaskBorderless);
  // A borderless window has no close button, so the click reports false.
  EXPECT_FALSE(macos_test::ClickStandardButton(plain, NSWindowCloseButton));
  plain->release();
}

TEST_F(EventTest, OtherStandardButtons) {
  NSWindow* w = MakeWindow(kTitled);
  w->makeKeyAndOrderFront(nullptr);
  macos_test::ClickStandardButton(w, NSWindowZoomButton);
  EXPECT_TRUE(w->isZoomed());
  w->setCollectionBehavior(NSWindowCollectionBehaviorFullScreenPrimary);
  // With FullScreenPrimary set, the zoom button enters full screen instead of zooming.
  macos_test::ClickStandardButton(w, NSWindowZoomButton);
  EXPECT_TRUE(w->styleMask() & NSWindowStyleMaskFullScreen);
  // Full screen is left before the window is miniaturized.
  w->toggleFullScreen(nullptr);
  macos_test::ClickStandardButton(w, NSWindowMiniaturizeButton);
  EXPECT_TRUE(w->isMiniaturized());
  w->close();
}

TEST_F(EventTest, DraggingTheTitleBarMovesTheWindow) {
  std::vector<std::string> log;
  Recorder rec(&log);
  NSWindow* w = MakeWindow(kTitled);  // frame 0,0 400x322; menu bar above 877
  rec.watch(w, "w");
  w->setFrameOrigin(NSMakePoint(100, 100));
  w->makeKeyAndOrderFront(nullptr);
  log.clear();
  // Grab the title bar 200,310 and drop it at screen 500,600: the origin
  // keeps the grabbed point under the pointer.
  macos_test::DragWindow(w, NSMakePoint(200, 310), NSMakePoint(500, 600), 2);
  EXPECT_RECT(w->frame(), NSMakeRect(300, 290, 400, 322));
  EXPECT_EQ(log, (std::vector<std::string>{"w:willMove", "w:move", "w:willMove", "w:move"}));
  // The title bar cannot go under the menu bar.
  macos_test::DragWindow(w, NSMakePoint(200, 310), NSMakePoint(500, 890));
  // Dropping at 890 would put the origin y at 580 and the top at 902. The top is held at 877,
  // which gives origin y 877 − 322 = 555.
  EXPECT_RECT(w->frame(), NSMakeRect(300, 555, 400, 322));

  // Not movable, or a press in the content: nothing moves.
  w->setMovable(NO);
  macos_test::DragWindow(w, NSMakePoint(200, 310), NSMakePoint(100, 100));
  w->setMovable(YES);
  // Window y 100 is in the content area, not the title bar.
  macos_test::DragWindow(w, NSMakePoint(200, 100), NSMakePoint(100, 100));
  EXPECT_RECT(w->frame(), NSMakeRect(300, 555, 400, 322));

  // With a full-size content view, the content gets the press instead.
  w->setStyleMask(kTitled | NSWindowStyleMaskFullSizeContentView);
  // The content view now covers the title bar, so it gets the press and the window stays put.
  macos_test::DragWindow(w, NSMakePoint(200, 310), NSMakePoint(100, 100));
  EXPECT_RECT(w->frame(), NSMakeRect(300, 555, 400, 322));

  // A double click on the title bar zooms.
  w->setStyleMask(kTitled);
  macos_test::Click(w, NSMakePoint(200, 310), 2);
  EXPECT_TRUE(w->isZoomed());
  w->close();
}

TEST_F(EventTest, ApplicationRoutesEventsWithoutAWindow) {
  std::vector<std::string> log;
  Scene s(&log);
  s.inner->acceptsFirstResponder_ = true;
  s.window->makeFirstResponder(s.inner);
  log.clear();
  // A key event without a window goes to the key window.
  macos_test::SendEvent(macos_test::KeyEvent(NSEventTypeKeyDown, nullptr, 0, "k").get());
  // A mouse event without a window goes to the window under the pointer,
  // with its location taken as given.
  macos_test::SetMouseLocation(NSMakePoint(160, 160));
  // Screen 160,160 lies in s.window (100..500 by 100..400), so the window is chosen there. 55,55
  // is then used as its window point, which gives outer 5,5.
  macos_test::SendEvent(
      macos_test::MouseEvent(NSEventTypeLeftMouseDown, nullptr, NSMakePoint(55, 55)).get());
  EXPECT_EQ(log, (std::vector<std::string>{"inner:key k", "outer:down 5,5"}));

  // Mouse events never reach a window that ignores them.
  log.clear();
  s.window->setIgnoresMouseEvents(YES);
  macos_test::SendEvent(
      macos_test::MouseEvent(NSEventTypeLeftMouseDown, s.window, NSMakePoint(60, 60)).get());
  // Click reports false when the window ignores mouse events.
  EXPECT_FALSE(macos_test::Click(s.window, NSMakePoint(60, 60)));
  EXPECT_TRUE(log.empty());

  // Posted events wait for DispatchPostedEvents; atStart goes first.
  NSApp->postEvent(macos_test::KeyEvent(NSEventTypeKeyDown, s.window, 0, "2").get(), NO);
  // atStart YES puts "1" ahead of the already-queued "2".
  NSApp->postEvent(macos_test::KeyEvent(NSEventTypeKeyDown, s.window, 0, "1").get(), YES);
  EXPECT_TRUE(log.empty());
  macos_test::DispatchPostedEvents();
  EXPECT_EQ(log, (std::vector<std::string>{"inner:key 1", "inner:key 2"}));
}

TEST_F(EventTest, CurrentEventIsSetOnlyDuringDelivery) {
  struct Peek : NSView {
    static Peek* make() { return new Peek(); }
    // Records whether the application's current event is the one being delivered at that moment.
    void keyDown(NSEvent* e) override { sawCurrent = NSApp->currentEvent() == e; }
    BOOL acceptsFirstResponder() override { return YES; }
    bool sawCurrent = false;
  };
  NSWindow* w = MakeWindow(kTitled);
  Peek* view = Peek::make();
  view->initWithFrame(NSMakeRect(0, 0, 10, 10));
  w->contentView()->addSubview(view);
  view->release();
  w->makeKeyAndOrderFront(nullptr);
  w->makeFirstResponder(view);
  macos_test::PressKey(w, 0, "q");
  EXPECT_TRUE(view->sawCurrent);
  // After delivery ends, the current event is cleared again.
  EXPECT_EQ(NSApp->currentEvent(), nullptr);
  w->close();
}

TEST_F(EventTest, EventFieldsAndState) {
  NSWindow* w = MakeWindow(kTitled);
  NSPtr<NSEvent> key = NSEvent::keyEventWithType(
      NSEventTypeKeyDown, NSMakePoint(1, 2), NSEventModifierFlagShift | NSEventModifierFlagNumericPad,
      3.5, w->windowNumber(), nullptr, "A", "a", YES, 0);
  EXPECT_EQ(key->type(), NSEventTypeKeyDown);
  EXPECT_EQ(key->window(), w);
  EXPECT_STREQ(key->characters()->UTF8String(), "A");
  EXPECT_STREQ(key->charactersIgnoringModifiers()->UTF8String(), "a");
  EXPECT_TRUE(key->isARepeat());
  EXPECT_EQ(key->timestamp(), 3.5);
  EXPECT_EQ(key->modifierFlags() & NSEventModifierFlagDeviceIndependentFlagsMask, 0x220000u);

  NSPtr<NSEvent> right = NSEvent::mouseEventWithType(NSEventTypeRightMouseDown, NSMakePoint(4, 5), 0,
                                                     0, w->windowNumber(), nullptr, 0, 2, 1.0f);
  EXPECT_EQ(right->buttonNumber(), 1);
  EXPECT_EQ(right->clickCount(), 2);
  // Mouse events have no characters.
  EXPECT_EQ(right->characters(), nullptr);
  EXPECT_EQ(CGEventGetIntegerValueField(right->CGEvent(), kCGMouseEventClickState), 2);

  // The event does not keep its window.
  w->release();
  // Once the window is released, the event's window reads as nullptr.
  EXPECT_EQ(key->window(), nullptr);

  macos_test::SetModifierFlags(NSEventModifierFlagCommand);
  macos_test::SetPressedMouseButtons(1);
  // The modifier flags that were set show up both through NSEvent and as the CG session flags
  // state.
  EXPECT_EQ(NSEvent::currentModifierFlags(), NSEventModifierFlagCommand);
  EXPECT_EQ(CGEventSourceFlagsState(kCGEventSourceStateCombinedSessionState),
            kCGEventFlagMaskCommand);
  EXPECT_EQ(NSEvent::pressedMouseButtons(), 1u);
  EXPECT_EQ(NSEventMaskFromType(NSEventTypeScrollWheel), 0x400000u);
}

TEST_F(EventTest, MouseLocationInWindow) {
  NSWindow* w = MakeWindow(NSWindowStyleMaskBorderless);
  w->setFrameOrigin(NSMakePoint(100, 200));
  macos_test::SetMouseLocation(NSMakePoint(130, 250));
  // Traced: screen 130,250 minus the origin 100,200 gives the window point 30,50.
  NSPoint p = w->mouseLocationOutsideOfEventStream();
  EXPECT_EQ(p.x, 30);
  EXPECT_EQ(p.y, 50);
  // Base-to-screen conversion adds the frame origin, and screen-to-base subtracts it.
  EXPECT_EQ(w->convertBaseToScreen(NSMakePoint(1, 1)).x, 101);
  EXPECT_EQ(w->convertScreenToBase(NSMakePoint(101, 201)).y, 1);
  w->release();
}

}  // namespace
