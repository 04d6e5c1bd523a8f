// The view hierarchy. Views belong to the main (UI) thread, as in Cocoa: no
// view method may be called from another thread.
//
// Ownership: a superview retains its subviews; a window retains its content
// view (and its title-bar view, which holds the standard buttons). A view
// does not retain its superview or its window; window() turns nil when the
// view leaves the window's tree.
//
// Coordinates: a view's frame is in its superview's coordinates; a view with
// no superview in a window (the content view) has its frame in window
// coordinates (origin at the window's bottom-left corner, y up). Inside a
// view, y grows upward unless isFlipped() answers YES.
//
// Selector names: where two selectors differ only after their first keyword
// (convertPoint:fromView: and convertPoint:toView:), that keyword is part of
// the method name here: convertPointFromView / convertPointToView.
#pragma once

#include <string>
#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"
#include "macos/NSDragging.h"
#include "macos/NSPasteboard.h"
#include "macos/NSResponder.h"

class NSString;
class NSTextInputContext;
class NSTrackingArea;
class NSWindow;

typedef NSUInteger NSAutoresizingMaskOptions;
enum : NSAutoresizingMaskOptions {
  NSViewNotSizable = 0,
  NSViewMinXMargin = 1,
  NSViewWidthSizable = 2,
  NSViewMaxXMargin = 4,
  NSViewMinYMargin = 8,
  NSViewHeightSizable = 16,
  NSViewMaxYMargin = 32,
};

class NSView : public NSResponder {
 public:
  static NSView* alloc();
  NSView* init();
  virtual NSView* initWithFrame(NSRect frame);

  // The frame is in the superview's coordinates; bounds are the view's own,
  // always at origin 0,0 with the frame's size.
  NSRect frame() const;
  // Calls setFrameOrigin() and setFrameSize(), so an override of either sees
  // every change of its part.
  virtual void setFrame(NSRect frame);
  virtual void setFrameOrigin(NSPoint origin);
  // When the size changes and autoresizesSubviews is YES, the subviews are
  // resized with resizeSubviewsWithOldSize.
  virtual void setFrameSize(NSSize size);
  NSRect bounds() const;
  // There is no clipping in this model: the bounds.
  NSRect visibleRect() const;

  NSView* superview() const;
  // A snapshot in insertion order: the first element is the subview added
  // first (the back-most one; later ones are drawn above it).
  std::vector<NSView*> subviews() const;
  // Retains the view and puts it last. A view that has another superview is
  // moved (its old superview lets it go); one already here moves to the end.
  // Adding nil, the view itself or one of its ancestors is ignored.
  virtual void addSubview(NSView* view);
  // The superview releases the view, which may end it: do not touch the view
  // afterwards unless you hold a reference of your own.
  virtual void removeFromSuperview();
  BOOL isDescendantOf(const NSView* view) const;

  BOOL isHidden() const;
  virtual void setHidden(BOOL hidden);

  // The window whose tree holds this view, or nil.
  NSWindow* window() const;

  BOOL needsDisplay() const;
  virtual void setNeedsDisplay(BOOL needsDisplay);
  void setNeedsDisplayInRect(NSRect rect);
  // Draws: drawRect(bounds) on this view, then display() on each subview, in
  // order, each clearing its needsDisplay. Hidden views are skipped.
  void display();
  // Does nothing by default.
  virtual void drawRect(NSRect dirtyRect);

  // --- Autoresizing -------------------------------------------------------
  // Default NSViewNotSizable; autoresizesSubviews defaults to YES.
  NSAutoresizingMaskOptions autoresizingMask() const;
  void setAutoresizingMask(NSAutoresizingMaskOptions mask);
  BOOL autoresizesSubviews() const;
  void setAutoresizesSubviews(BOOL flag);
  // Calls resizeWithOldSuperviewSize on each subview.
  virtual void resizeSubviewsWithOldSize(NSSize oldSize);
  // Per axis, the change of the superview's size is shared among the flexible
  // parts of the mask (left margin, width, right margin; bottom margin,
  // height, top margin) in proportion to their current lengths (evenly when
  // all are 0); the new frame goes through setFrame.
  virtual void resizeWithOldSuperviewSize(NSSize oldSize);

  // --- Coordinates ----------------------------------------------------------
  virtual BOOL isFlipped() const;
  // A nil view means the window's coordinates. Views must be in the same
  // window, or in the same free tree.
  NSPoint convertPointFromView(NSPoint point, const NSView* view) const;
  NSPoint convertPointToView(NSPoint point, const NSView* view) const;
  NSRect convertRectFromView(NSRect rect, const NSView* view) const;
  NSRect convertRectToView(NSRect rect, const NSView* view) const;
  NSSize convertSizeFromView(NSSize size, const NSView* view) const;
  NSSize convertSizeToView(NSSize size, const NSView* view) const;
  // Backing (pixel) coordinates: multiplied by the window's
  // backingScaleFactor (1.0 outside a window); the axes stay as they are.
  NSPoint convertPointToBacking(NSPoint point) const;
  NSPoint convertPointFromBacking(NSPoint point) const;
  NSRect convertRectToBacking(NSRect rect) const;
  NSRect convertRectFromBacking(NSRect rect) const;

  // The deepest visible descendant (or this view) containing point, which is
  // in the superview's coordinates (window coordinates for a view without a
  // superview). Later subviews are tried first. nil when hidden or outside.
  virtual NSView* hitTest(NSPoint point);

  // --- Responding -----------------------------------------------------------
  // An explicit setNextResponder wins; else the superview; else, for a
  // window's content view, the window.
  NSResponder* nextResponder() const override;
  // Whether a click that activates the window also reaches this view. NO.
  virtual BOOL acceptsFirstMouse(NSEvent* event);
  // YES when the view accepts first responder and is not hidden.
  virtual BOOL canBecomeKeyView();

  // --- Tracking areas -------------------------------------------------------
  // Retained while added. Adding one twice, or nil, is ignored.
  void addTrackingArea(NSTrackingArea* area);
  void removeTrackingArea(NSTrackingArea* area);
  std::vector<NSTrackingArea*> trackingAreas() const;
  // Does nothing by default.
  virtual void updateTrackingAreas();

  // --- Recorded settings ------------------------------------------------------
  BOOL wantsLayer() const;
  virtual void setWantsLayer(BOOL flag);
  BOOL wantsBestResolutionOpenGLSurface() const;
  void setWantsBestResolutionOpenGLSurface(BOOL flag);
  // nil until set; an empty or nil text removes the tooltip, as in Cocoa.
  NSString* toolTip() const;
  void setToolTip(const NSString* text);
  void setToolTip(const std::string& text);
  // Replaces the list (duplicates dropped, order kept).
  void registerForDraggedTypes(const std::vector<NSPasteboardType>& types);
  void unregisterDraggedTypes();
  std::vector<NSPasteboardType> registeredDraggedTypes() const;

  // --- Text input -----------------------------------------------------------
  // For a view that is an NSTextInputClient, a context made on first request
  // with the view as its client and kept until the view ends; nil for other
  // views. Overrides may answer their own context.
  virtual NSTextInputContext* inputContext();

  // --- Drag destination ---------------------------------------------------------
  // Cocoa's NSDraggingDestination: a drag over a view that registered for
  // one of its pasteboard's types. The defaults take nothing: the entered
  // and updated answers are NSDragOperationNone, prepare answers YES and
  // perform NO. The drop happens only when the last answer was not None.
  virtual NSDragOperation draggingEntered(NSDraggingInfo* sender);
  virtual NSDragOperation draggingUpdated(NSDraggingInfo* sender);
  virtual void draggingExited(NSDraggingInfo* sender);
  virtual BOOL prepareForDragOperation(NSDraggingInfo* sender);
  virtual BOOL performDragOperation(NSDraggingInfo* sender);
  virtual void concludeDragOperation(NSDraggingInfo* sender);

  // Notifications for subclasses; the defaults do nothing.
  virtual void viewWillMoveToSuperview(NSView* newSuperview);
  virtual void viewDidMoveToSuperview();
  virtual void viewWillMoveToWindow(NSWindow* newWindow);
  virtual void viewDidMoveToWindow();

 protected:
  NSView();
  ~NSView() override;
  // Lets go of the subviews (each is told it has no superview any more), the
  // tracking areas, the tooltip and the input context.
  void dealloc() override;

  // Attaches this view (and its subviews) to a window: for the window class,
  // which makes its content view with it.
  void setWindow(NSWindow* window);
  friend class NSWindow;

 private:
  void detachFromSuperview();

  NSRect frame_{};
  NSView* superview_ = nullptr;    // not retained: the superview owns us
  std::vector<NSView*> subviews_;  // retained
  NSWindow* window_ = nullptr;     // not retained: the window owns its content
  BOOL hidden_ = NO;
  BOOL needsDisplay_ = NO;
  NSAutoresizingMaskOptions autoresizingMask_ = NSViewNotSizable;
  BOOL autoresizesSubviews_ = YES;
  std::vector<NSTrackingArea*> trackingAreas_;  // retained
  BOOL wantsLayer_ = NO;
  BOOL wantsBestResolution_ = NO;
  NSString* toolTip_ = nullptr;  // retained
  std::vector<NSPasteboardType> draggedTypes_;
  NSTextInputContext* inputContext_ = nullptr;  // retained; made on first request
};
