// What the window, event and application tests share: a clean AppKit state
// per test, a leak check, and a delegate that writes down what it hears.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/Testing.h"

// Each test starts from the default screen and application state and must
// leave no object and no window behind.
class AppKitTest : public ::testing::Test {
 protected:
  // Resets first and then records the live object count, so the baseline excludes whatever earlier
  // tests left behind; TearDown compares against this number.
  void SetUp() override {
    macos_test::ResetAll();
    start_ = macos_test::LiveObjectCount();
  }
  // Open windows are checked before the reset and object counts only after it, so a test's own
  // objects are judged against the SetUp baseline. A window still open fails the first check, and
  // any count difference fails the second.
  void TearDown() override {
    EXPECT_TRUE(NSApp->windows().empty()) << "a window outlived the test";
    macos_test::ResetAll();
    EXPECT_EQ(macos_test::LiveObjectCount(), start_) << "leak or over-release";
  }

  // A window of the given content size at the bottom-left corner.
  static NSWindow* MakeWindow(NSWindowStyleMask style, CGFloat width = 400, CGFloat height = 300) {
    // The returned window is the caller's to close or release before the test ends, or TearDown's
    // empty-windows check fails.
    return NSWindow::alloc()->initWithContentRect(NSMakeRect(0, 0, width, height), style,
                                                  NSBackingStoreBuffered, NO);
  }

  // Live object count taken in SetUp. A test that deliberately keeps an object for the rest of the
  // process raises it, as the named-image test does.
  long start_ = 0;
};

// Style passed to MakeWindow by the window tests: titled, closable, miniaturizable and resizable.
inline constexpr NSWindowStyleMask kTitled = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable |
                                             NSWindowStyleMaskMiniaturizable |
                                             NSWindowStyleMaskResizable;

// Writes "<name>:<event>" for each delegate call, naming windows as told.
class Recorder : public NSWindowDelegate {
 public:
  // The log is borrowed, not owned, so it must outlive the recorder and every delegate call made
  // to it.
  explicit Recorder(std::vector<std::string>* log) : log_(log) {}

  // The name is stored before the recorder becomes delegate, so a call made during setDelegate is
  // already logged under it. Watching the same window again only renames it.
  void watch(NSWindow* window, const std::string& name) {
    names_[window] = name;
    window->setDelegate(this);
  }

  // Public answers to the two questions; a test sets either to NO to make the window refuse to
  // close or zoom.
  BOOL shouldClose = YES;
  BOOL shouldZoom = YES;

  // Logs the question before answering, so the log shows it was asked even when the close is
  // refused.
  BOOL windowShouldClose(NSWindow* sender) override {
    add(sender, "shouldClose");
    return shouldClose;
  }
  void windowWillClose(NSNotification* n) override { add(n, "willClose"); }
  void windowWillMove(NSNotification* n) override { add(n, "willMove"); }
  void windowDidMove(NSNotification* n) override { add(n, "move"); }
  void windowDidResize(NSNotification* n) override { add(n, "resize"); }
  void windowDidBecomeKey(NSNotification* n) override { add(n, "becomeKey"); }
  void windowDidResignKey(NSNotification* n) override { add(n, "resignKey"); }
  void windowDidBecomeMain(NSNotification* n) override { add(n, "becomeMain"); }
  void windowDidResignMain(NSNotification* n) override { add(n, "resignMain"); }
  void windowWillMiniaturize(NSNotification* n) override { add(n, "willMini"); }
  void windowDidMiniaturize(NSNotification* n) override { add(n, "mini"); }
  void windowDidDeminiaturize(NSNotification* n) override { add(n, "demini"); }
  BOOL windowShouldZoom(NSWindow* w, NSRect) override {
    add(w, "shouldZoom");
    return shouldZoom;
  }
  void windowWillEnterFullScreen(NSNotification* n) override { add(n, "willEnterFS"); }
  void windowDidEnterFullScreen(NSNotification* n) override { add(n, "enterFS"); }
  void windowWillExitFullScreen(NSNotification* n) override { add(n, "willExitFS"); }
  void windowDidExitFullScreen(NSNotification* n) override { add(n, "exitFS"); }
  void windowWillBeginSheet(NSNotification* n) override { add(n, "willBeginSheet"); }
  void windowDidEndSheet(NSNotification* n) override { add(n, "endSheet"); }
  void windowDidChangeBackingProperties(NSNotification* n) override { add(n, "backing"); }

 private:
  // Notification calls find their window through the notification's object.
  void add(NSNotification* n, const char* what) {
    add(static_cast<NSWindow*>(n->object()), what);
  }
  // A window never passed to watch logs as "?", for example "?:move", so stray delegate calls
  // appear in the log rather than being dropped.
  void add(NSWindow* w, const char* what) {
    auto it = names_.find(w);
    log_->push_back((it == names_.end() ? std::string("?") : it->second) + ":" + what);
  }

  std::vector<std::string>* log_;
  // Keyed by window pointer; entries stay until the recorder is destroyed.
  std::map<NSWindow*, std::string> names_;
};

// std::to_string prints six decimals, so {0,0,400,300} becomes
// "{0.000000,0.000000,400.000000,300.000000}", and rects differing by less than a millionth
// compare equal.
inline std::string Str(NSRect r) {
  return "{" + std::to_string(r.origin.x) + "," + std::to_string(r.origin.y) + "," +
         std::to_string(r.size.width) + "," + std::to_string(r.size.height) + "}";
}

// Compares the string forms so that a failure prints both rects readably; equality follows Str's
// rounding rather than exact CGFloat comparison.
#define EXPECT_RECT(actual, expected) EXPECT_EQ(Str(actual), Str(expected))
