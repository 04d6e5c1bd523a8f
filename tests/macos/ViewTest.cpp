/*
 * Tests NSView frames, the subview tree, reference ownership and the order of superview and window
 * notifications. RecordingView writes each notification, frame setter call and dealloc into a
 * shared log, so tests can check the exact order of events. The NSViewTest fixture compares live
 * objects before and after each test, so each test must release every view and window it creates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace {

// Records the notifications and frame calls it receives, and its dealloc.
class RecordingView : public NSView {
 public:
  // Skips NSView::alloc, so callers must call initWithFrame before use, as each test does. The log
  // must outlive the view, because dealloc writes to it.
  static RecordingView* alloc(std::vector<std::string>* log, const char* name) {
    auto* v = new RecordingView();
    v->log_ = log;
    v->name_ = name;
    return v;
  }
  // Each frame setter logs and then forwards to NSView, so the log shows the order in which
  // setFrame calls them.
  void setFrameOrigin(NSPoint origin) override {
    add("origin");
    NSView::setFrameOrigin(origin);
  }
  void setFrameSize(NSSize size) override {
    add("size");
    NSView::setFrameSize(size);
  }
  // A nil argument is logged apart from a real one, which tells removal from insertion.
  void viewWillMoveToSuperview(NSView* s) override { add(s ? "willSuper" : "willSuper(nil)"); }
  void viewDidMoveToSuperview() override { add("didSuper"); }
  void viewWillMoveToWindow(NSWindow* w) override { add(w ? "willWindow" : "willWindow(nil)"); }
  void viewDidMoveToWindow() override { add("didWindow"); }
  // Lets tests attach the view to a window through setWindow directly.
  void attachToWindow(NSWindow* w) { setWindow(w); }

 protected:
  // Logs before forwarding, because the object must not be touched after NSView::dealloc.
  void dealloc() override {
    add("dealloc");
    NSView::dealloc();
  }

 private:
  // Entries read "name:event", such as "child:dealloc".
  void add(const std::string& what) { log_->push_back(name_ + ":" + what); }
  std::vector<std::string>* log_ = nullptr;
  std::string name_;
};

// The caller gets the single reference from alloc and must release it.
NSView* MakeView(NSRect frame = NSZeroRect) { return NSView::alloc()->initWithFrame(frame); }

class NSViewTest : public ::testing::Test {
 protected:
  void SetUp() override { start_ = macos_test::LiveObjectCount(); }
  void TearDown() override {
    // A count above start_ means an object was never freed, one below means one was freed too
    // often.
    EXPECT_EQ(macos_test::LiveObjectCount(), start_) << "leak or over-release";
  }
  long start_ = 0;
};

TEST_F(NSViewTest, FrameAndBounds) {
  NSView* v = MakeView(NSMakeRect(10, 20, 1024.7, 768.2));
  EXPECT_TRUE(NSEqualRects(v->frame(), NSMakeRect(10, 20, 1024.7, 768.2)));
  // Bounds have origin (0, 0) and the frame's size; fractional sizes are kept.
  EXPECT_TRUE(NSEqualRects(v->bounds(), NSMakeRect(0, 0, 1024.7, 768.2)));
  v->setFrameOrigin(NSMakePoint(-5, 7));
  EXPECT_TRUE(NSEqualRects(v->frame(), NSMakeRect(-5, 7, 1024.7, 768.2)));
  v->setFrameSize(NSMakeSize(300, 200));
  EXPECT_TRUE(NSEqualRects(v->frame(), NSMakeRect(-5, 7, 300, 200)));
  v->setFrame(NSMakeRect(1, 2, 3, 4));
  EXPECT_TRUE(NSEqualRects(v->frame(), NSMakeRect(1, 2, 3, 4)));
  EXPECT_TRUE(NSEqualRects(v->bounds(), NSMakeRect(0, 0, 3, 4)));
  v->release();

  NSView* plain = NSView::alloc()->init();
  // Plain init gives a zero frame.
  EXPECT_TRUE(NSEqualRects(plain->frame(), NSZeroRect));
  plain->release();
}

TEST_F(NSViewTest, SetFrameGoesThroughOverridableOriginAndSize) {
  std::vector<std::string> log;
  RecordingView* v = RecordingView::alloc(&log, "v");
  v->initWithFrame(NSZeroRect);
  v->setFrame(NSMakeRect(1, 2, 3, 4));
  // setFrame calls setFrameOrigin and then setFrameSize, so subclasses overriding those two see
  // every frame change.
  EXPECT_EQ(log, (std::vector<std::string>{"v:origin", "v:size"}));
  v->release();
}

TEST_F(NSViewTest, SubviewsKeepInsertionOrderAndAreRetained) {
  NSView* parent = MakeView();
  NSView* a = MakeView();
  NSView* b = MakeView();
  NSView* c = MakeView();
  EXPECT_TRUE(parent->subviews().empty());
  parent->addSubview(a);
  parent->addSubview(b);
  parent->addSubview(c);
  EXPECT_EQ(parent->subviews(), (std::vector<NSView*>{a, b, c}));
  EXPECT_EQ(a->superview(), parent);
  EXPECT_EQ(parent->superview(), nullptr);
  // addSubview retains: one reference from alloc and one from parent.
  EXPECT_EQ(a->retainCount(), 2u);

  // Adding one that is already here moves it to the end, without a new
  // reference.
  parent->addSubview(a);
  EXPECT_EQ(parent->subviews(), (std::vector<NSView*>{b, c, a}));
  EXPECT_EQ(a->retainCount(), 2u);

  b->removeFromSuperview();  // we still hold alloc's reference
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(b->retainCount(), 1u);
  EXPECT_EQ(parent->subviews(), (std::vector<NSView*>{c, a}));
  // A second removal leaves the retain count unchanged.
  b->removeFromSuperview();  // no superview: nothing happens
  EXPECT_EQ(b->retainCount(), 1u);

  a->release();
  b->release();
  c->release();
  parent->release();  // ends a and c with it
}

TEST_F(NSViewTest, RemovingTheLastReferenceEndsTheView) {
  std::vector<std::string> log;
  NSView* parent = MakeView();
  RecordingView* child = RecordingView::alloc(&log, "child");
  child->initWithFrame(NSZeroRect);
  parent->addSubview(child);
  child->release();  // the parent is now the only owner
  log.clear();
  // The parent held the last reference, so the child gets its notifications and is freed inside
  // removeFromSuperview; child must not be used after this call.
  child->removeFromSuperview();
  EXPECT_EQ(log,
            (std::vector<std::string>{"child:willSuper(nil)", "child:didSuper", "child:dealloc"}));
  EXPECT_TRUE(parent->subviews().empty());
  parent->release();
}

TEST_F(NSViewTest, SuperviewDeallocReleasesTheWholeTree) {
  std::vector<std::string> log;
  NSView* root = MakeView();
  RecordingView* mid = RecordingView::alloc(&log, "mid");
  mid->initWithFrame(NSZeroRect);
  RecordingView* leaf = RecordingView::alloc(&log, "leaf");
  leaf->initWithFrame(NSZeroRect);
  root->addSubview(mid);
  mid->addSubview(leaf);
  mid->release();
  leaf->release();
  log.clear();
  // Freeing root ends mid and then leaf, each told it is leaving its superview before its own
  // dealloc, parent before child.
  root->release();
  EXPECT_EQ(log,
            (std::vector<std::string>{"mid:willSuper(nil)", "mid:didSuper", "mid:dealloc",
                                      "leaf:willSuper(nil)", "leaf:didSuper", "leaf:dealloc"}));
}

TEST_F(NSViewTest, SubviewOutlivesSuperviewWhenHeldElsewhere) {
  NSView* parent = MakeView();
  NSView* child = MakeView();
  parent->addSubview(child);
  parent->release();
  // Parent's dealloc clears the child's superview and drops only the parent's reference.
  EXPECT_EQ(child->superview(), nullptr);
  EXPECT_EQ(child->retainCount(), 1u);
  child->release();
}

TEST_F(NSViewTest, AddingToAnotherSuperviewMovesTheView) {
  std::vector<std::string> log;
  NSView* first = MakeView();
  NSView* second = MakeView();
  RecordingView* child = RecordingView::alloc(&log, "c");
  child->initWithFrame(NSZeroRect);
  first->addSubview(child);
  child->release();  // owned by first only
  log.clear();

  second->addSubview(child);
  // Moving reports only the move to the new superview, with no dealloc, although first was the
  // only owner, and the count stays at one.
  EXPECT_EQ(log, (std::vector<std::string>{"c:willSuper", "c:didSuper"}));
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(second->subviews(), (std::vector<NSView*>{child}));
  EXPECT_EQ(child->superview(), second);
  EXPECT_EQ(child->retainCount(), 1u);

  // Releasing the old superview afterwards leaves the child where it is.
  first->release();
  EXPECT_EQ(child->superview(), second);
  second->release();
}

TEST_F(NSViewTest, CyclesAndNilAreIgnored) {
  NSView* root = MakeView();
  NSView* mid = MakeView();
  NSView* leaf = MakeView();
  root->addSubview(mid);
  mid->addSubview(leaf);
  // Adding an ancestor, the view itself or nil is ignored, so no cycle forms and root keeps only
  // its alloc reference.
  leaf->addSubview(root);  // root is an ancestor of leaf
  leaf->addSubview(leaf);
  leaf->addSubview(nullptr);
  EXPECT_TRUE(leaf->subviews().empty());
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_TRUE(leaf->isDescendantOf(root));
  EXPECT_FALSE(root->isDescendantOf(leaf));
  EXPECT_EQ(root->retainCount(), 1u);
  mid->release();
  leaf->release();
  root->release();
}

TEST_F(NSViewTest, HiddenNeedsDisplayAndNoWindow) {
  NSView* v = MakeView();
  EXPECT_FALSE(v->isHidden());
  v->setHidden(YES);
  EXPECT_TRUE(v->isHidden());
  // setHidden does not mark the view as needing display.
  EXPECT_FALSE(v->needsDisplay());
  v->setNeedsDisplay(YES);
  EXPECT_TRUE(v->needsDisplay());
  EXPECT_EQ(v->window(), nullptr);
  v->release();
}

TEST_F(NSViewTest, WindowReachesSubviewsAndLeavesWithThem) {
  std::vector<std::string> log;
  NSWindow* window = NSWindow::alloc()->initWithContentRect(
      NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless, NSBackingStoreBuffered, NO);

  RecordingView* content = RecordingView::alloc(&log, "content");
  content->initWithFrame(NSZeroRect);
  RecordingView* child = RecordingView::alloc(&log, "child");
  child->initWithFrame(NSZeroRect);
  content->addSubview(child);
  log.clear();

  // Will-notifications go parent first, did-notifications child first, and every view in the tree
  // gets the window.
  content->attachToWindow(window);
  EXPECT_EQ(content->window(), window);
  EXPECT_EQ(child->window(), window);
  EXPECT_EQ(log, (std::vector<std::string>{"content:willWindow", "child:willWindow",
                                           "child:didWindow", "content:didWindow"}));

  NSView* late = MakeView();
  // A subview added after attaching takes the window at once.
  content->addSubview(late);
  EXPECT_EQ(late->window(), window);

  log.clear();
  // Removal tells the child it is leaving its superview, then moves it out of the window, then
  // reports the superview change.
  child->removeFromSuperview();
  EXPECT_EQ(child->window(), nullptr);
  EXPECT_EQ(log, (std::vector<std::string>{"child:willSuper(nil)", "child:willWindow(nil)",
                                           "child:didWindow", "child:didSuper"}));
  // Detaching content also clears the window of its remaining subviews.
  content->attachToWindow(nullptr);
  EXPECT_EQ(late->window(), nullptr);

  late->release();
  // The child is still alive here, because the test kept its alloc reference.
  child->release();
  content->release();
  window->release();
}

}  // namespace
