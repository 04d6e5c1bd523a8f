#include "macos/NSView.h"

#include <algorithm>

NSView* NSView::alloc() { return new NSView(); }
NSView::NSView() = default;
NSView::~NSView() = default;

NSView* NSView::init() { return initWithFrame(NSZeroRect); }

NSView* NSView::initWithFrame(NSRect frame) {
  frame_ = frame;
  return this;
}

NSRect NSView::frame() const { return frame_; }

void NSView::setFrame(NSRect frame) {
  setFrameOrigin(frame.origin);
  setFrameSize(frame.size);
}

void NSView::setFrameOrigin(NSPoint origin) { frame_.origin = origin; }

void NSView::setFrameSize(NSSize size) { frame_.size = size; }

NSRect NSView::bounds() const { return NSRect{NSZeroPoint, frame_.size}; }

NSView* NSView::superview() const { return superview_; }

std::vector<NSView*> NSView::subviews() const { return subviews_; }

BOOL NSView::isDescendantOf(const NSView* view) const {
  for (const NSView* v = this; v; v = v->superview_) {
    if (v == view) return YES;
  }
  return NO;
}

void NSView::addSubview(NSView* view) {
  if (!view || isDescendantOf(view)) return;  // also covers view == this
  view->viewWillMoveToSuperview(this);
  // A view moving from another superview brings that superview's reference
  // with it; a free view is retained afresh.
  bool hadSuperview = view->superview_ != nullptr;
  view->detachFromSuperview();
  if (!hadSuperview) view->retain();
  subviews_.push_back(view);
  view->superview_ = this;
  view->setWindow(window_);
  view->viewDidMoveToSuperview();
}

void NSView::removeFromSuperview() {
  if (!superview_) return;
  viewWillMoveToSuperview(nullptr);
  detachFromSuperview();
  setWindow(nullptr);
  viewDidMoveToSuperview();
  release();  // the superview's reference; may end this view
}

// Unlinks from the superview; the reference it held is the caller's to move
// or release.
void NSView::detachFromSuperview() {
  if (!superview_) return;
  std::vector<NSView*>& siblings = superview_->subviews_;
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  superview_ = nullptr;
}

BOOL NSView::isHidden() const { return hidden_; }
void NSView::setHidden(BOOL hidden) { hidden_ = hidden; }

NSWindow* NSView::window() const { return window_; }

void NSView::setWindow(NSWindow* window) {
  if (window_ == window) return;
  viewWillMoveToWindow(window);
  window_ = window;
  for (NSView* child : subviews_) child->setWindow(window);
  viewDidMoveToWindow();
}

BOOL NSView::needsDisplay() const { return needsDisplay_; }
void NSView::setNeedsDisplay(BOOL needsDisplay) { needsDisplay_ = needsDisplay; }

void NSView::viewWillMoveToSuperview(NSView*) {}
void NSView::viewDidMoveToSuperview() {}
void NSView::viewWillMoveToWindow(NSWindow*) {}
void NSView::viewDidMoveToWindow() {}

void NSView::dealloc() {
  std::vector<NSView*> children;
  children.swap(subviews_);
  for (NSView* child : children) {
    child->viewWillMoveToSuperview(nullptr);
    child->superview_ = nullptr;
    child->setWindow(nullptr);
    child->viewDidMoveToSuperview();
    child->release();
  }
  NSObject::dealloc();
}
