// The view hierarchy. Views belong to the main (UI) thread, as in Cocoa: no
// view method may be called from another thread.
#pragma once

#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSWindow;

class NSView : public NSObject {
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
  virtual void setFrameSize(NSSize size);
  NSRect bounds() const;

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

  // The window whose content holds this view, or nil.
  NSWindow* window() const;

  BOOL needsDisplay() const;
  virtual void setNeedsDisplay(BOOL needsDisplay);

  // Notifications for subclasses; the defaults do nothing.
  virtual void viewWillMoveToSuperview(NSView* newSuperview);
  virtual void viewDidMoveToSuperview();
  virtual void viewWillMoveToWindow(NSWindow* newWindow);
  virtual void viewDidMoveToWindow();

 protected:
  NSView();
  ~NSView() override;
  // Lets go of the subviews (each is told it has no superview any more).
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
};
