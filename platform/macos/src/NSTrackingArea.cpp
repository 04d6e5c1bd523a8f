/*
 * Stores a tracking area's rectangle, options, owner and user info as given, for views to hold and
 * windows to test against the mouse position.
 */
#include "macos/NSTrackingArea.h"

NSTrackingArea* NSTrackingArea::alloc() { return new NSTrackingArea(); }
NSTrackingArea::NSTrackingArea() = default;
NSTrackingArea::~NSTrackingArea() = default;

NSTrackingArea* NSTrackingArea::initWithRect(NSRect rect, NSTrackingAreaOptions options,
                                             NSObject* owner, NSDictionary* userInfo) {
  rect_ = rect;
  options_ = options;
  owner_ = owner;
  userInfo_ = userInfo;
  // With NSTrackingAssumeInside the area starts as entered. The first update that finds the mouse
  // outside then sends an exit, and finding it inside sends no entry.
  mouseInside_ = (options & NSTrackingAssumeInside) != 0;
  return this;
}

NSRect NSTrackingArea::rect() const { return rect_; }
NSTrackingAreaOptions NSTrackingArea::options() const { return options_; }
NSObject* NSTrackingArea::owner() const { return owner_; }
NSDictionary* NSTrackingArea::userInfo() const { return userInfo_; }
