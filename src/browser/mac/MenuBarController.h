// The application's item in the system status bar: it shows the status
// image, tells its delegate (the most recently created browser window) of
// clicks, and carries the status menu once one is given.
#ifndef PONTIS_SRC_BROWSER_MAC_MENUBARCONTROLLER_H_
#define PONTIS_SRC_BROWSER_MAC_MENUBARCONTROLLER_H_

#include <functional>

#include "browser/mac/StatusItemButton.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

// Told of clicks on the status item: YES for a left click, NO for a right
// click or a press on the item that attached the menu.
class MenuBarControllerDelegate {
 public:
  virtual ~MenuBarControllerDelegate() = default;
  virtual void menuBarControllerStatusChanged(BOOL active) = 0;
};

class PONTIS_EXPORT MenuBarController : public NSObject, public StatusItemButtonDelegate {
 public:
  static MenuBarController* alloc();
  MenuBarController* initWithImage(NSImage* image, NSMenu* menu);

  // Makes the item when there is none.
  void showStatusItem();
  // Removes the item, and with it the controller's event monitor.
  void hideStatusItem();
  BOOL isShow() const { return statusItem_ != nullptr; }

  NSMenu* menu() const { return menu_.get(); }
  void setMenu(NSMenu* menu) { menu_.reset(menu); }
  // Optional; called with YES on a left click and NO on a right click,
  // before the delegate.
  const std::function<void(BOOL)>& handler() const { return handler_; }
  void setHandler(std::function<void(BOOL)> handler) { handler_ = std::move(handler); }
  NSImage* image() const { return image_.get(); }
  // Also puts the image on the item's button or view when there is an item.
  void setImage(NSImage* image);
  // Not retained: a window clears itself when it goes.
  MenuBarControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(MenuBarControllerDelegate* delegate) { delegate_ = delegate; }
  NSStatusItem* statusItem() const { return statusItem_.get(); }

  // The item's button (systems with one) or its view, nil without an item.
  NSView* statusItemView() const;
  // Whether the item has a button of its own (macOS 10.10 and later).
  BOOL isYosemite() const;

  void initStatusItem10();
  void leftClick10(NSObject* sender);
  void initStatusItem();

  // StatusItemButtonDelegate
  void statusItemButtonLeftClick(NSObject* sender) override;
  void statusItemButtonRightClick(NSObject* sender) override;

  // "leftClick10:", the button's action.
  BOOL respondsToSelector(SEL selector) const override;
  BOOL performSelectorWithObject(SEL selector, NSObject* object) override;

 protected:
  MenuBarController();
  ~MenuBarController() override;
  void dealloc() override;

 private:
  void removeMonitor();
  // A press seen by the monitor, in any window of the application.
  void monitorSawPress(NSEvent* event);

  NSPtr<NSMenu> menu_;
  std::function<void(BOOL)> handler_;
  NSPtr<NSImage> image_;
  MenuBarControllerDelegate* delegate_ = nullptr;
  NSPtr<NSStatusItem> statusItem_;
  NSPtr<NSObject> monitor_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_MAC_MENUBARCONTROLLER_H_
