/*
 * Draws the menu-bar status items as borderless windows along the top of the main screen.
 * NSStatusBar owns an unretained list of items. Creating an item appends it and relays out every
 * item from right to left; each item places and resizes its own window, which holds the item's
 * button or custom view. A press on a button with a menu records that menu as the single open
 * menu. The test hooks at the end read or dismiss that menu and click items.
 */
#include "macos/NSStatusBar.h"

#include <algorithm>
#include <atomic>

#include "Internal.h"
#include "macos/NSEvent.h"
#include "macos/NSImage.h"
#include "macos/NSMenu.h"
#include "macos/NSScreen.h"
#include "macos/NSWindow.h"
#include "macos/Testing.h"

namespace {

// Bar height and button size; also the width of any item whose length is zero or negative.
constexpr CGFloat kThickness = 22;
// Room left of the right screen edge for the system's own items.
constexpr CGFloat kSystemItemsWidth = 120;

// Read when each item is created, so changing it leaves existing items as they are; ResetStatusBar
// sets it back to true.
std::atomic<bool> g_itemsHaveButtons{true};

// The menu a status item shows now (retained), or null.
NSMenu*& OpenMenuSlot() {
  // Function-local static, so it exists before any status item is used.
  static NSMenu* menu = nullptr;
  return menu;
}

// Retains the new menu before releasing the old one, so setting the menu that is already open does
// not free it in between.
void SetOpenMenu(NSMenu* menu) {
  NSMenu*& slot = OpenMenuSlot();
  if (menu) menu->retain();
  NSMenu* old = slot;
  slot = menu;
  if (old) old->release();
}

// The window of one status item: presses go straight to the item's view,
// without making the window key or activating the application.
class StatusBarWindow : public NSWindow {
 public:
  static StatusBarWindow* make() { return new StatusBarWindow(); }

  BOOL canBecomeKeyWindow() override { return NO; }
  BOOL canBecomeMainWindow() override { return NO; }

  // Mouse-downs and mouse-ups go straight to the hit view instead of through NSWindow, so the
  // window never becomes key.
  void sendEvent(NSEvent* event) override {
    if (!event) return;
    // Holds the window for the whole dispatch in case a view's handler closes the item.
    NSPtr<NSWindow> keep(this);
    NSView* content = contentView();
    NSPtr<NSView> hit(content ? content->hitTest(event->locationInWindow()) : nullptr);
    switch (event->type()) {
      case NSEventTypeLeftMouseDown:
        pressed_ = hit;
        if (hit) hit->mouseDown(event);
        break;
      case NSEventTypeRightMouseDown:
        pressed_ = hit;
        if (hit) hit->rightMouseDown(event);
        break;
      case NSEventTypeLeftMouseUp:
      case NSEventTypeRightMouseUp: {
        // The up goes to the view that took the down, even when the pointer has moved off it; a
        // stray up with no recorded down goes to the hit view.
        NSPtr<NSView> target = pressed_ ? pressed_ : hit;
        pressed_ = nullptr;
        if (!target) break;
        if (event->type() == NSEventTypeLeftMouseUp)
          target->mouseUp(event);
        else
          target->rightMouseUp(event);
        break;
      }
      default:
        // Anything other than a left or right button press or release gets the normal NSWindow
        // handling.
        NSWindow::sendEvent(event);
        break;
    }
  }

 protected:
  void dealloc() override {
    // Drops the retained view before the base teardown.
    pressed_ = nullptr;
    NSWindow::dealloc();
  }

 private:
  NSPtr<NSView> pressed_;
};

}  // namespace

// --- NSStatusBarButton -----------------------------------------------------------------

NSStatusBarButton::NSStatusBarButton() = default;
NSStatusBarButton::~NSStatusBarButton() = default;

void NSStatusBarButton::dealloc() {
  if (image_) image_->release();
  image_ = nullptr;
  NSButton::dealloc();
}

NSImage* NSStatusBarButton::image() const { return image_; }

void NSStatusBarButton::setImage(NSImage* image) {
  if (image) image->retain();
  if (image_) image_->release();
  image_ = image;
  setNeedsDisplay(YES);
}

BOOL NSStatusBarButton::appearsDisabled() const { return appearsDisabled_; }
void NSStatusBarButton::setAppearsDisabled(BOOL flag) { appearsDisabled_ = flag; }
NSStatusItem* NSStatusBarButton::statusItem() const { return item_; }

// With a menu, a press only opens the menu and skips NSButton's click handling; without one it
// behaves as a plain button.
void NSStatusBarButton::mouseDown(NSEvent* event) {
  if (item_ && item_->menu()) {
    item_->popUpStatusItemMenu(item_->menu());
    return;
  }
  NSButton::mouseDown(event);
}

// Same rule as mouseDown, so both buttons open the menu.
void NSStatusBarButton::rightMouseDown(NSEvent* event) {
  if (item_ && item_->menu()) {
    item_->popUpStatusItemMenu(item_->menu());
    return;
  }
  NSButton::rightMouseDown(event);
}

// --- NSStatusItem ------------------------------------------------------------------------

NSStatusItem::NSStatusItem() = default;
NSStatusItem::~NSStatusItem() = default;

// Leaves the bar first so the bar's raw pointer and the window go away while the item is still
// whole. The button's back pointer is cleared before release, because the button may outlive the
// item.
void NSStatusItem::dealloc() {
  leaveBar();
  if (button_) {
    button_->item_ = nullptr;
    button_->release();
  }
  button_ = nullptr;
  if (menu_) menu_->release();
  menu_ = nullptr;
  if (view_) view_->release();
  view_ = nullptr;
  NSObject::dealloc();
}

NSStatusBar* NSStatusItem::statusBar() const { return bar_; }
CGFloat NSStatusItem::length() const { return length_; }

// Every item's position depends on the widths of those before it, so the whole bar is laid out
// again.
void NSStatusItem::setLength(CGFloat length) {
  length_ = length;
  if (bar_) bar_->layout();
}

NSStatusBarButton* NSStatusItem::button() const { return button_; }
NSMenu* NSStatusItem::menu() const { return menu_; }

void NSStatusItem::setMenu(NSMenu* menu) {
  if (menu) menu->retain();
  if (menu_) menu_->release();
  menu_ = menu;
}

NSView* NSStatusItem::view() const { return view_; }

// Setting the same view returns early, so it is never released and re-retained. Without a window
// the view is only stored, and place adds it later. While a view is set, the button stays in the
// window but hidden.
void NSStatusItem::setView(NSView* view) {
  if (view == view_) return;
  if (view) view->retain();
  NSView* old = view_;
  view_ = view;
  if (window_) {
    NSView* content = window_->contentView();
    if (old) old->removeFromSuperview();
    if (button_) button_->setHidden(view_ != nullptr);
    if (view_ && content) {
      view_->setFrame(content->bounds());
      content->addSubview(view_);
    }
  }
  if (old) old->release();
}

BOOL NSStatusItem::highlightMode() const { return highlightMode_; }
void NSStatusItem::setHighlightMode(BOOL flag) { highlightMode_ = flag; }

// Refreshes the menu's items and records it as the open menu; nothing is drawn, and the menu stays
// open until ChooseMenuItem or DismissMenu clears it.
void NSStatusItem::popUpStatusItemMenu(NSMenu* menu) {
  if (!menu) return;
  menu->update();
  SetOpenMenu(menu);
}

NSWindow* NSStatusItem::window() const { return window_; }

// Reports "button" only when the item has one, which depends on g_itemsHaveButtons at creation
// time.
BOOL NSStatusItem::respondsToSelector(SEL selector) const {
  static const SEL button = sel_registerName("button");
  if (selector == button) return button_ != nullptr;
  return NSObject::respondsToSelector(selector);
}

// The first call builds the window and fills it with the button and any custom view. Later calls
// only move the window and stretch every subview to the new content bounds.
void NSStatusItem::place(NSRect frame) {
  if (!window_) {
    StatusBarWindow* window = StatusBarWindow::make();
    window->initWithContentRect(frame, NSWindowStyleMaskBorderless, NSBackingStoreBuffered, NO);
    // The item releases the window itself in leaveBar, so closing must not free it too.
    window->setReleasedWhenClosed(NO);
    window->setLevel(NSStatusWindowLevel);
    window_ = window;
    NSView* content = window_->contentView();
    if (button_ && content) {
      button_->setFrame(content->bounds());
      content->addSubview(button_);
      button_->setHidden(view_ != nullptr);
    }
    if (view_ && content) {
      view_->setFrame(content->bounds());
      content->addSubview(view_);
    }
    return;
  }
  window_->setFrame(frame, NO);
  if (NSView* content = window_->contentView()) {
    for (NSView* child : content->subviews()) child->setFrame(content->bounds());
  }
}

// Calling it twice does nothing the second time. The item is taken out of the list before layout,
// so the remaining items close the gap. window_ is cleared before close so nothing reached during
// close sees a window being torn down.
void NSStatusItem::leaveBar() {
  if (bar_) {
    auto& items = bar_->items_;
    items.erase(std::remove(items.begin(), items.end(), this), items.end());
    NSStatusBar* bar = bar_;
    bar_ = nullptr;
    bar->layout();
  }
  if (window_) {
    NSWindow* window = window_;
    window_ = nullptr;
    if (button_) button_->removeFromSuperview();
    if (view_) view_->removeFromSuperview();
    window->close();
    window->release();
  }
}

// --- NSStatusBar ----------------------------------------------------------------------------

NSStatusBar::NSStatusBar() = default;
NSStatusBar::~NSStatusBar() = default;

// One bar for the process, created on first use and never freed.
NSStatusBar* NSStatusBar::systemStatusBar() {
  static NSStatusBar* bar = new NSStatusBar();
  return bar;
}

NSPtr<NSStatusItem> NSStatusBar::statusItemWithLength(CGFloat length) {
  // The caller's pointer is the only owner; items_ holds this raw pointer unretained, and the item
  // removes itself in dealloc.
  NSPtr<NSStatusItem> item = NSPtr<NSStatusItem>::adopt(new NSStatusItem());
  item->length_ = length;
  item->bar_ = this;
  if (g_itemsHaveButtons.load()) {
    item->button_ = new NSStatusBarButton();
    item->button_->initWithFrame(NSMakeRect(0, 0, kThickness, kThickness));
    item->button_->item_ = item.get();
  }
  items_.push_back(item.get());
  layout();
  return item;
}

void NSStatusBar::removeStatusItem(NSStatusItem* item) {
  // Items of another bar, or ones already removed, are ignored.
  if (!item || item->bar_ != this) return;
  // leaveBar may drop the last other reference, so the item is held until it returns.
  NSPtr<NSStatusItem> keep(item);
  item->leaveBar();
}

CGFloat NSStatusBar::thickness() const { return kThickness; }
std::vector<NSStatusItem*> NSStatusBar::items() const { return items_; }

// Goes right to left from the screen's right edge less kSystemItemsWidth, so items created first
// sit furthest right. With a 1440-wide screen, a 30-wide item gets x = 1440 - 120 - 30 = 1290, and
// a following zero-length item is 22 wide at x = 1268. With no screen, the zero rect puts items at
// negative x.
void NSStatusBar::layout() {
  NSScreen* screen = NSScreen::mainScreen();
  const NSRect s = screen ? screen->frame() : NSZeroRect;
  CGFloat right = NSMaxX(s) - kSystemItemsWidth;
  for (NSStatusItem* item : items_) {
    const CGFloat width = item->length_ > 0 ? item->length_ : kThickness;
    right -= width;
    item->place(NSMakeRect(right, NSMaxY(s) - kThickness, width, kThickness));
  }
}

// --- Tests -------------------------------------------------------------------------------------

std::vector<NSStatusItem*> macos_test::StatusItems() {
  return NSStatusBar::systemStatusBar()->items();
}

BOOL macos_test::ClickStatusItem(NSStatusItem* item, NSInteger button,
                                 NSEventModifierFlags flags) {
  // Items not yet placed have no window and cannot be clicked.
  if (!item || !item->window()) return NO;
  NSPtr<NSStatusItem> keep(item);
  NSView* content = item->window()->contentView();
  const NSRect b = content ? content->bounds() : NSZeroRect;
  // Clicks the centre of the content view in window coordinates.
  return Click(item->window(), NSMakePoint(NSMidX(b), NSMidY(b)), 1, flags, button);
}

NSMenu* macos_test::OpenMenu() { return OpenMenuSlot(); }

// Finds the item by title in the open menu; NO when no menu is open or the item is missing or
// disabled.
BOOL macos_test::ChooseMenuItem(const std::string& title) {
  // Holds the menu, because SetOpenMenu(nullptr) below drops the slot's reference before the
  // action runs.
  NSPtr<NSMenu> menu(OpenMenuSlot());
  if (!menu) return NO;
  NSMenuItem* item = menu->itemWithTitle(title);
  if (!item || !item->isEnabled()) return NO;
  // The index is taken while the menu is still known to be open.
  const NSInteger index = menu->indexOfItem(item);
  // The menu closes before the action runs, as in AppKit.
  SetOpenMenu(nullptr);
  menu->performActionForItemAtIndex(index);
  return YES;
}

void macos_test::DismissMenu() { SetOpenMenu(nullptr); }

void macos_test::SetStatusItemsHaveButtons(BOOL flag) { g_itemsHaveButtons.store(flag); }

// Clears the open menu and restores buttons for new items; items already in the bar stay.
void macos_internal::ResetStatusBar() {
  SetOpenMenu(nullptr);
  g_itemsHaveButtons.store(true);
}
