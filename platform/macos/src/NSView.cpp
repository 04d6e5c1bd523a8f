/*
 * Implements a view tree. Each view keeps a weak pointer to its superview and a retained list of
 * subviews, in back-to-front order. A view's window is pushed down the whole subtree whenever it
 * changes, and the old window is told through viewLeaving. Frame changes can resize subviews by
 * their autoresizing masks. Point and rectangle conversions walk the superview chain to window
 * coordinates and back, inverting y where flippedness differs. hitTest, tracking areas, tool tips,
 * dragged types and the lazily made input context are plain per-view state used by the window's
 * event code. dealloc releases all owned references.
 */
#include "macos/NSView.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Internal.h"
#include "macos/NSString.h"
#include "macos/NSTextInputContext.h"
#include "macos/NSTrackingArea.h"
#include "macos/NSWindow.h"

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
  // Origin is set first, then size, so only the size step can trigger subview resizing.
  setFrameSize(frame.size);
}

void NSView::setFrameOrigin(NSPoint origin) { frame_.origin = origin; }

void NSView::setFrameSize(NSSize size) {
  NSSize old = frame_.size;
  frame_.size = size;
  // Subviews are resized only when the size really changes and autoresizing is on. They get the
  // old size so each can work out the delta.
  if (autoresizesSubviews_ && !NSEqualSizes(old, size)) resizeSubviewsWithOldSize(old);
}

// Bounds always start at zero with the frame's size. Scrolling or scaling of bounds is not
// modelled, so visibleRect is the whole bounds.
NSRect NSView::bounds() const { return NSRect{NSZeroPoint, frame_.size}; }
NSRect NSView::visibleRect() const { return bounds(); }

NSView* NSView::superview() const { return superview_; }

std::vector<NSView*> NSView::subviews() const { return subviews_; }

BOOL NSView::isDescendantOf(const NSView* view) const {
  // Walks up from this view, so it is true for the view itself and for every view below view.
  for (const NSView* v = this; v; v = v->superview_) {
    if (v == view) return YES;
  }
  return NO;
}

void NSView::addSubview(NSView* view) {
  // Refusing an ancestor prevents a cycle in the tree. Adding a view that is already a subview
  // here detaches it and appends it again, which moves it to the front.
  if (!view || isDescendantOf(view)) return;  // also covers view == this
  view->viewWillMoveToSuperview(this);
  // A view moving from another superview brings that superview's reference
  // with it; a free view is retained afresh.
  bool hadSuperview = view->superview_ != nullptr;
  view->detachFromSuperview();
  // A free view gains a retain. A moved view keeps the one its old superview held, so the count
  // matches one reference per superview link.
  if (!hadSuperview) view->retain();
  subviews_.push_back(view);
  // superview_ is set before setWindow, so the window change and viewDidMoveToSuperview see the
  // new parent.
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
  // Nothing may touch members after this release, since it can free the view.
  release();  // the superview's reference; may end this view
}

// Unlinks from the superview; the reference it held is the caller's to move
// or release.
void NSView::detachFromSuperview() {
  // The caller must know this view is listed in its superview's subviews; the find relies on it.
  if (!superview_) return;
  std::vector<NSView*>& siblings = superview_->subviews_;
  siblings.erase(std::find(siblings.begin(), siblings.end(), this));
  superview_ = nullptr;
}

BOOL NSView::isHidden() const { return hidden_; }
void NSView::setHidden(BOOL hidden) { hidden_ = hidden; }

NSWindow* NSView::window() const { return window_; }

void NSView::setWindow(NSWindow* window) {
  // Returning early on an unchanged window keeps the callbacks from firing twice. The recursion
  // below lets every descendant tell its own old window that it is leaving.
  if (window_ == window) return;
  viewWillMoveToWindow(window);
  // The old window must not keep pointing at a view that left it.
  if (window_) window_->viewLeaving(this);
  window_ = window;
  for (NSView* child : subviews_) child->setWindow(window);
  viewDidMoveToWindow();
}

BOOL NSView::needsDisplay() const { return needsDisplay_; }
void NSView::setNeedsDisplay(BOOL needsDisplay) { needsDisplay_ = needsDisplay; }
void NSView::setNeedsDisplayInRect(NSRect) { setNeedsDisplay(YES); }

void NSView::display() {
  if (hidden_) return;
  // The view stays alive through drawRect and its children even if drawing removes it from its
  // superview.
  NSPtr<NSView> keep(this);
  {
    macos_internal::DrawingScope scope(this);
    drawRect(bounds());
  }
  needsDisplay_ = NO;
  // A copy, so subviews added or removed while drawing do not break the loop. A hidden view has
  // already returned above, so its whole subtree is skipped.
  std::vector<NSView*> children = subviews_;
  for (NSView* child : children) child->display();
}

void NSView::drawRect(NSRect) {}

// --- Autoresizing -------------------------------------------------------------

NSAutoresizingMaskOptions NSView::autoresizingMask() const { return autoresizingMask_; }
void NSView::setAutoresizingMask(NSAutoresizingMaskOptions mask) { autoresizingMask_ = mask; }
BOOL NSView::autoresizesSubviews() const { return autoresizesSubviews_; }
void NSView::setAutoresizesSubviews(BOOL flag) { autoresizesSubviews_ = flag; }

void NSView::resizeSubviewsWithOldSize(NSSize oldSize) {
  // A copy, because a child's resize callbacks may change this view's subviews.
  std::vector<NSView*> children = subviews_;
  for (NSView* child : children) child->resizeWithOldSuperviewSize(oldSize);
}

namespace {

// Shares delta among the flexible parts (before, length, after) of one axis;
// answers the new start and length.
void ShareAxis(CGFloat delta, CGFloat start, CGFloat length, CGFloat oldTotal, bool flexBefore,
               bool flexLength, bool flexAfter, CGFloat* newStart, CGFloat* newLength) {
  // after is the margin beyond the view. Its share is never written back, because it follows from
  // the new total. Example: delta 30, start 10, length 50, total 100, with both margins flexible.
  // The parts are {10, 0, 40} and their sum is 50, so the shares are 6, 0 and 24, giving start 16
  // and length 50.
  CGFloat after = oldTotal - start - length;
  CGFloat parts[3] = {flexBefore ? start : 0, flexLength ? length : 0, flexAfter ? after : 0};
  bool flex[3] = {flexBefore, flexLength, flexAfter};
  int count = flexBefore + flexLength + flexAfter;
  *newStart = start;
  *newLength = length;
  if (count == 0 || delta == 0) return;
  CGFloat sum = parts[0] + parts[1] + parts[2];
  CGFloat share[3];
  for (int i = 0; i < 3; ++i) {
    if (!flex[i]) {
      share[i] = 0;
    } else if (sum > 0) {
      share[i] = delta * parts[i] / sum;
    } else {
      // When every flexible part is zero (say, a flexible width of 0), the delta is split evenly
      // among the flexible parts instead of by proportion.
      share[i] = delta / count;
    }
  }
  *newStart = start + share[0];
  *newLength = length + share[1];
}

}  // namespace

void NSView::resizeWithOldSuperviewSize(NSSize oldSize) {
  if (!superview_) return;
  // Uses the superview's current size against the old one, so this must be called after the
  // superview's size has changed.
  NSSize now = superview_->frame_.size;
  NSAutoresizingMaskOptions m = autoresizingMask_;
  NSRect f = frame_;
  ShareAxis(now.width - oldSize.width, f.origin.x, f.size.width, oldSize.width,
            m & NSViewMinXMargin, m & NSViewWidthSizable, m & NSViewMaxXMargin, &f.origin.x,
            &f.size.width);
  ShareAxis(now.height - oldSize.height, f.origin.y, f.size.height, oldSize.height,
            m & NSViewMinYMargin, m & NSViewHeightSizable, m & NSViewMaxYMargin, &f.origin.y,
            &f.size.height);
  // setFrame runs only on a real change. That in turn resizes this view's own subviews when it
  // autoresizes them.
  if (!NSEqualRects(f, frame_)) setFrame(f);
}

// --- Coordinates --------------------------------------------------------------

BOOL NSView::isFlipped() const { return NO; }

namespace {

// Whether the y axis of v runs the other way from that of the space its
// frame lives in (its superview, or the unflipped window).
bool FlipAgainstParent(const NSView* v) {
  // A view without a superview is measured against an unflipped space.
  bool parentFlipped = v->superview() ? v->superview()->isFlipped() : false;
  return v->isFlipped() != parentFlipped;
}

// From v's own coordinates to its root's base space (window coordinates for
// a view in a window).
NSPoint ToBase(const NSView* v, NSPoint p) {
  // Each step moves a point from a view's space into its superview's. For a flipped view in an
  // unflipped parent with frame (10,20,100,50), the point (5,5) becomes (15, 20+50-5) = (15,65).
  for (; v; v = v->superview()) {
    NSRect f = v->frame();
    p.x = f.origin.x + p.x;
    p.y = FlipAgainstParent(v) ? f.origin.y + f.size.height - p.y : f.origin.y + p.y;
  }
  return p;
}

NSPoint FromBase(const NSView* v, NSPoint p) {
  std::vector<const NSView*> chain;
  // Applies the steps from the top of the chain down. The flip formula undoes itself, so (15,65)
  // goes back to (5, 20+50-65) = (5,5).
  for (; v; v = v->superview()) chain.push_back(v);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    NSRect f = (*it)->frame();
    p.x = p.x - f.origin.x;
    p.y = FlipAgainstParent(*it) ? f.origin.y + f.size.height - p.y : p.y - f.origin.y;
  }
  return p;
}

// Only two opposite corners are converted. min and abs rebuild the rectangle, because a flip swaps
// which corner is lower.
NSRect RectThrough(NSRect r, const std::function<NSPoint(NSPoint)>& convert) {
  NSPoint a = convert(r.origin);
  NSPoint b = convert(NSMakePoint(NSMaxX(r), NSMaxY(r)));
  return NSMakeRect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x),
                    std::abs(b.y - a.y));
}

CGFloat BackingScale(const NSView* v) {
  // A view outside any window uses scale 1.
  return v->window() ? v->window()->backingScaleFactor() : 1.0;
}

}  // namespace

NSPoint NSView::convertPointFromView(NSPoint point, const NSView* view) const {
  // A null view means the point is already in window (base) coordinates.
  NSPoint base = view ? ToBase(view, point) : point;
  return FromBase(this, base);
}

NSPoint NSView::convertPointToView(NSPoint point, const NSView* view) const {
  NSPoint base = ToBase(this, point);
  return view ? FromBase(view, base) : base;
}

NSRect NSView::convertRectFromView(NSRect rect, const NSView* view) const {
  return RectThrough(rect, [&](NSPoint p) { return convertPointFromView(p, view); });
}

NSRect NSView::convertRectToView(NSRect rect, const NSView* view) const {
  return RectThrough(rect, [&](NSPoint p) { return convertPointToView(p, view); });
}

NSSize NSView::convertSizeFromView(NSSize size, const NSView* view) const {
  // Converting a rectangle at the origin keeps width and height non-negative, since RectThrough
  // uses abs.
  return convertRectFromView(NSRect{NSZeroPoint, size}, view).size;
}

NSSize NSView::convertSizeToView(NSSize size, const NSView* view) const {
  return convertRectToView(NSRect{NSZeroPoint, size}, view).size;
}

NSPoint NSView::convertPointToBacking(NSPoint point) const {
  CGFloat s = BackingScale(this);
  return NSMakePoint(point.x * s, point.y * s);
}

NSPoint NSView::convertPointFromBacking(NSPoint point) const {
  CGFloat s = BackingScale(this);
  return NSMakePoint(point.x / s, point.y / s);
}

NSRect NSView::convertRectToBacking(NSRect rect) const {
  CGFloat s = BackingScale(this);
  return NSMakeRect(rect.origin.x * s, rect.origin.y * s, rect.size.width * s,
                    rect.size.height * s);
}

NSRect NSView::convertRectFromBacking(NSRect rect) const {
  CGFloat s = BackingScale(this);
  return NSMakeRect(rect.origin.x / s, rect.origin.y / s, rect.size.width / s,
                    rect.size.height / s);
}

NSView* NSView::hitTest(NSPoint point) {
  // point is in the superview's coordinates, because it is tested against the frame. A hidden view
  // hides its whole subtree from hits.
  if (hidden_ || !NSPointInRect(point, frame_)) return nullptr;
  NSPoint local;
  local.x = point.x - frame_.origin.x;
  local.y = FlipAgainstParent(this) ? frame_.origin.y + frame_.size.height - point.y
                                    : point.y - frame_.origin.y;
  // Subviews are searched from last to first, because the last one is drawn on top.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    if (NSView* hit = (*it)->hitTest(local)) return hit;
  }
  return this;
}

// --- Responding -----------------------------------------------------------------

NSResponder* NSView::nextResponder() const {
  // An explicitly set next responder wins. Then comes the superview. Only the window's content
  // view passes on to the window, so other root views (such as a title bar) end the chain.
  if (NSResponder* explicitNext = NSResponder::nextResponder()) return explicitNext;
  if (superview_) return superview_;
  if (window_ && window_->contentView() == this) return window_;
  return nullptr;
}

BOOL NSView::acceptsFirstMouse(NSEvent*) { return NO; }
BOOL NSView::canBecomeKeyView() { return acceptsFirstResponder() && !hidden_; }

// --- Tracking areas -------------------------------------------------------------

void NSView::addTrackingArea(NSTrackingArea* area) {
  // Null and an area already present are ignored, so each area is retained exactly once.
  if (!area || std::find(trackingAreas_.begin(), trackingAreas_.end(), area) != trackingAreas_.end())
    return;
  area->retain();
  trackingAreas_.push_back(area);
}

void NSView::removeTrackingArea(NSTrackingArea* area) {
  auto it = std::find(trackingAreas_.begin(), trackingAreas_.end(), area);
  if (it == trackingAreas_.end()) return;
  trackingAreas_.erase(it);
  // The release matches the retain in addTrackingArea. An area not found here is left alone.
  area->release();
}

std::vector<NSTrackingArea*> NSView::trackingAreas() const { return trackingAreas_; }
void NSView::updateTrackingAreas() {}

// --- Recorded settings ------------------------------------------------------------

BOOL NSView::wantsLayer() const { return wantsLayer_; }
void NSView::setWantsLayer(BOOL flag) { wantsLayer_ = flag; }
BOOL NSView::wantsBestResolutionOpenGLSurface() const { return wantsBestResolution_; }
void NSView::setWantsBestResolutionOpenGLSurface(BOOL flag) { wantsBestResolution_ = flag; }

NSString* NSView::toolTip() const { return toolTip_; }

void NSView::setToolTip(const NSString* text) {
  NSString* copy = nullptr;
  // The copy is made before the old tool tip is released, so passing toolTip() itself still works.
  // Null or empty text clears the tip.
  if (text && text->length() > 0) copy = NSString::alloc()->initWithUTF8String(text->UTF8String());
  if (toolTip_) toolTip_->release();
  toolTip_ = copy;
}

void NSView::setToolTip(const std::string& text) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(text.c_str());
  setToolTip(s.get());
}

void NSView::registerForDraggedTypes(const std::vector<NSPasteboardType>& types) {
  draggedTypes_.clear();
  // Replaces the whole list, dropping duplicates while keeping first-seen order.
  for (const NSPasteboardType& t : types) {
    if (std::find(draggedTypes_.begin(), draggedTypes_.end(), t) == draggedTypes_.end())
      draggedTypes_.push_back(t);
  }
}

void NSView::unregisterDraggedTypes() { draggedTypes_.clear(); }
std::vector<NSPasteboardType> NSView::registeredDraggedTypes() const { return draggedTypes_; }

NSTextInputContext* NSView::inputContext() {
  if (!inputContext_) {
    // Only a view whose dynamic type is also an NSTextInputClient gets a context. For other views
    // this answers null on every call.
    auto* client = dynamic_cast<NSTextInputClient*>(this);
    if (!client) return nullptr;
    inputContext_ = NSTextInputContext::alloc()->initWithClient(client);
  }
  return inputContext_;
}

// These defaults refuse drops: no operation is offered and performDragOperation reports failure.
NSDragOperation NSView::draggingEntered(NSDraggingInfo*) { return NSDragOperationNone; }
NSDragOperation NSView::draggingUpdated(NSDraggingInfo*) { return NSDragOperationNone; }
void NSView::draggingExited(NSDraggingInfo*) {}
BOOL NSView::prepareForDragOperation(NSDraggingInfo*) { return YES; }
BOOL NSView::performDragOperation(NSDraggingInfo*) { return NO; }
void NSView::concludeDragOperation(NSDraggingInfo*) {}

void NSView::viewWillMoveToSuperview(NSView*) {}
void NSView::viewDidMoveToSuperview() {}
void NSView::viewWillMoveToWindow(NSWindow*) {}
void NSView::viewDidMoveToWindow() {}

void NSView::dealloc() {
  std::vector<NSView*> children;
  // The list is swapped out first, so callbacks run by the children below see this view with no
  // subviews.
  children.swap(subviews_);
  for (NSView* child : children) {
    child->viewWillMoveToSuperview(nullptr);
    // superview_ is cleared directly rather than through detachFromSuperview, since the list it
    // would search has already been emptied.
    child->superview_ = nullptr;
    child->setWindow(nullptr);
    child->viewDidMoveToSuperview();
    // Gives back the reference that addSubview took or carried over.
    child->release();
  }
  for (NSTrackingArea* area : trackingAreas_) area->release();
  trackingAreas_.clear();
  if (toolTip_) toolTip_->release();
  toolTip_ = nullptr;
  if (inputContext_) inputContext_->release();
  inputContext_ = nullptr;
  NSResponder::dealloc();
}
