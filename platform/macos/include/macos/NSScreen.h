// Displays. Their geometry is set by macos_test (a test or the host), so the
// accessors are safe from any thread.
#pragma once

#include <vector>

#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

// Without configuration there is one screen: frame 0,0 1440x900, a 23-point
// menu bar at the top and the dock hidden, so the visible frame is 0,0
// 1440x877; backing scale factor 1.0.
class NSScreen : public NSObject {
 public:
  // The screen with the menu bar: the first of screens(). nil only when the
  // screen list was set empty.
  static NSScreen* mainScreen();
  // Every screen, the main one first. Screen objects stay valid as long as
  // they remain in the list; changing a screen's geometry keeps the object.
  static std::vector<NSScreen*> screens();

  NSRect frame() const;
  NSRect visibleFrame() const;
  CGFloat backingScaleFactor() const;

 protected:
  NSScreen();
  ~NSScreen() override;

 private:
  friend struct NSScreenAccess;

  NSRect frame_{};
  NSRect visibleFrame_{};
  CGFloat backingScaleFactor_ = 1.0;
};
