// The system status bar and the application's items in it. Each item in
// the bar sits in a small window of its own at the top of the main screen
// (borderless, status level, never key), so a click on it travels through
// NSApplication::sendEvent, local monitors included, as in AppKit.
// macos_test::ClickStatusItem plays the user. Main thread only.
#pragma once

#include <vector>

#include "macos/NSButton.h"
#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSImage;
class NSMenu;
class NSStatusBar;
class NSStatusItem;
class NSWindow;

inline constexpr CGFloat NSVariableStatusItemLength = -1;
inline constexpr CGFloat NSSquareStatusItemLength = -2;

// The button of a status item (macOS 10.10 and later). A press on it opens
// the item's menu when the item has one; otherwise the button clicks as
// any button, sending its action on release.
class NSStatusBarButton : public NSButton {
 public:
  // Retained; nil by default.
  NSImage* image() const;
  void setImage(NSImage* image);
  BOOL appearsDisabled() const;
  void setAppearsDisabled(BOOL flag);
  // The item the button belongs to (not retained), nil once it has ended.
  NSStatusItem* statusItem() const;

  void mouseDown(NSEvent* event) override;
  void rightMouseDown(NSEvent* event) override;

 protected:
  NSStatusBarButton();
  ~NSStatusBarButton() override;
  void dealloc() override;

 private:
  friend class NSStatusItem;
  friend class NSStatusBar;

  NSImage* image_ = nullptr;  // retained
  BOOL appearsDisabled_ = NO;
  NSStatusItem* item_ = nullptr;
};

class NSStatusItem : public NSObject {
 public:
  // The bar the item is in, nil once removed.
  NSStatusBar* statusBar() const;
  CGFloat length() const;
  void setLength(CGFloat length);
  // The item's button; nil on systems without one (see
  // macos_test::SetStatusItemsHaveButtons), where respondsToSelector
  // answers NO for "button".
  NSStatusBarButton* button() const;
  // Retained; a press on the item opens it.
  NSMenu* menu() const;
  void setMenu(NSMenu* menu);
  // The older custom view of an item, shown in place of the button;
  // retained.
  NSView* view() const;
  void setView(NSView* view);
  BOOL highlightMode() const;
  void setHighlightMode(BOOL flag);
  // Opens |menu| under the item (nil opens nothing).
  void popUpStatusItemMenu(NSMenu* menu);
  // The item's window while it is in the bar (not retained), else nil.
  NSWindow* window() const;

  BOOL respondsToSelector(SEL selector) const override;

 protected:
  NSStatusItem();
  ~NSStatusItem() override;
  void dealloc() override;

 private:
  friend class NSStatusBar;
  friend struct NSStatusItemAccess;

  void leaveBar();
  void place(NSRect frame);

  NSStatusBar* bar_ = nullptr;
  CGFloat length_ = NSVariableStatusItemLength;
  NSStatusBarButton* button_ = nullptr;  // retained
  NSMenu* menu_ = nullptr;               // retained
  NSView* view_ = nullptr;               // retained
  BOOL highlightMode_ = NO;
  NSWindow* window_ = nullptr;  // owned while in the bar
};

class NSStatusBar : public NSObject {
 public:
  // Made when first asked for and never freed.
  static NSStatusBar* systemStatusBar();
  // A new item, placed left of the items already there. As in Cocoa the
  // bar does not keep the item alive: it leaves the bar when its last
  // reference goes, or with removeStatusItem.
  NSPtr<NSStatusItem> statusItemWithLength(CGFloat length);
  void removeStatusItem(NSStatusItem* item);
  // 22 points.
  CGFloat thickness() const;
  // The items in the bar now, oldest first (not retained).
  std::vector<NSStatusItem*> items() const;

 protected:
  NSStatusBar();
  ~NSStatusBar() override;

 private:
  friend class NSStatusItem;
  void layout();

  std::vector<NSStatusItem*> items_;
};
