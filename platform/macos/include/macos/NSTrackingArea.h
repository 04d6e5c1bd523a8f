// A region of a view that asks for entered, exited and moved events.
#pragma once

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSDictionary;

typedef NSUInteger NSTrackingAreaOptions;
enum : NSTrackingAreaOptions {
  NSTrackingMouseEnteredAndExited = 0x01,
  NSTrackingMouseMoved = 0x02,
  NSTrackingCursorUpdate = 0x04,
  NSTrackingActiveWhenFirstResponder = 0x10,
  NSTrackingActiveInKeyWindow = 0x20,
  NSTrackingActiveInActiveApp = 0x40,
  NSTrackingActiveAlways = 0x80,
  NSTrackingAssumeInside = 0x100,
  NSTrackingInVisibleRect = 0x200,
  NSTrackingEnabledDuringMouseDrag = 0x400,
};

// The owner receives mouseEntered/mouseExited/mouseMoved when it is a
// responder (a view, usually). Neither the owner nor the user info is
// retained, as in Cocoa.
class NSTrackingArea : public NSObject {
 public:
  static NSTrackingArea* alloc();
  NSTrackingArea* initWithRect(NSRect rect, NSTrackingAreaOptions options, NSObject* owner,
                               NSDictionary* userInfo);

  // In the coordinates of the view the area is added to. With
  // NSTrackingInVisibleRect the view's visible rectangle counts instead.
  NSRect rect() const;
  NSTrackingAreaOptions options() const;
  NSObject* owner() const;
  NSDictionary* userInfo() const;

 protected:
  NSTrackingArea();
  ~NSTrackingArea() override;

 private:
  friend class NSWindow;

  NSRect rect_{};
  NSTrackingAreaOptions options_ = 0;
  NSObject* owner_ = nullptr;
  NSDictionary* userInfo_ = nullptr;
  BOOL mouseInside_ = NO;  // the window's entered/exited bookkeeping
};
