// The native window class of every browser window: its own delegate, it
// turns key changes, the close button, moves, miniaturising, full screen
// and drags in the page's caption areas into calls on its window object.
#ifndef PONTIS_SRC_BROWSER_BROWSERNSWINDOW_H_
#define PONTIS_SRC_BROWSER_BROWSERNSWINDOW_H_

#include <map>
#include <string>

#include "browser/BrowserWindow.h"
#include "browser/mac/MenuBarController.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class BrowserWindow_STD_Mac;

class PONTIS_EXPORT BrowserNSWindow : public NSWindow,
                                      public NSWindowDelegate,
                                      public MenuBarControllerDelegate {
 public:
  static BrowserNSWindow* alloc();
  // Makes the window its own delegate; nil when the base initialiser fails.
  BrowserNSWindow* initWithContentRect(NSRect contentRect,
                                       NSWindowStyleMask style,
                                       NSBackingStoreType backing, BOOL defer);

  BOOL canMoveOutOfScreen() const { return canMoveOutOfScreen_; }
  void setCanMoveOutOfScreen(BOOL value) { canMoveOutOfScreen_ = value; }
  // Not retained; cleared before the window closes, after which no call
  // reaches the window object.
  BrowserWindow_STD_Mac* browserWindow() const { return browserWindow_; }
  void setBrowserWindow(BrowserWindow_STD_Mac* window) { browserWindow_ = window; }
  std::map<std::string, std::string> menuItems() const { return menuItems_; }
  void setMenuItems(const std::map<std::string, std::string>& items) {
    menuItems_ = items;
  }

  // NSWindow
  BOOL canBecomeKeyWindow() override;
  BOOL canBecomeMainWindow() override;
  void sendEvent(NSEvent* event) override;
  NSRect constrainFrameRect(NSRect frameRect, NSScreen* screen) override;
  void performClose(NSObject* sender) override;

  // Caption handling, called from sendEvent before the page sees the event.
  // (Not the responder methods: those also receive the presses that views
  // pass up the chain, which would handle each press twice.)
  void captionMouseDown(NSEvent* event);
  void captionMouseDragged(NSEvent* event);

  // Keeps the three title-bar buttons at the shell's own places.
  void modifyWindowButtons();

  // The status menu: display names (UTF-8) to action names. Replaces the
  // process-wide status-bar controller by one with this menu.
  void InitMenuBar(std::map<std::string, std::string> items);
  // A chosen status-menu item (the sender): its action name goes to every
  // page.
  void ClickItem(NSObject* sender);
  // MenuBarControllerDelegate: a click on the status item.
  void menuBarControllerStatusChanged(BOOL active) override;
  // YES for the close, zoom and miniaturize actions; else NSWindow's answer.
  BOOL validateMenuItem(NSMenuItem* item) override;

  // "ClickItem:", the action of the status menu's items.
  BOOL respondsToSelector(SEL selector) const override;
  BOOL performSelectorWithObject(SEL selector, NSObject* object) override;

  // NSWindowDelegate
  void windowDidBecomeKey(NSNotification* notification) override;
  void windowDidResignKey(NSNotification* notification) override;
  void windowWillBeginSheet(NSNotification* notification) override;
  void windowDidEndSheet(NSNotification* notification) override;
  void windowDidExitFullScreen(NSNotification* notification) override;
  void windowDidEnterFullScreen(NSNotification* notification) override;
  void windowDidResize(NSNotification* notification) override;
  void windowDidMove(NSNotification* notification) override;
  void windowWillMiniaturize(NSNotification* notification) override;
  void windowDidMiniaturize(NSNotification* notification) override;
  void windowDidDeminiaturize(NSNotification* notification) override;
  BOOL windowShouldClose(NSWindow* sender) override;

 protected:
  BrowserNSWindow();
  ~BrowserNSWindow() override;
  // Nothing of the status bar points at the window after this.
  void dealloc() override;

 private:
  // The outermost window of this window's chain of sheet parents.
  NSWindow* topSheetParent();
  // This window's object in the registry and the one attached to it; false
  // when either is missing.
  bool attachedPair(scoped_refptr<BrowserWindow>& self,
                    scoped_refptr<BrowserWindow>& attached);

  BOOL closeButtonHidden_ = NO;
  BOOL miniButtonHidden_ = NO;
  BOOL zoomButtonHidden_ = NO;
  CGPoint beginMousePos_{};
  CGPoint relativeToSheetParent_{};
  BOOL canMoveOutOfScreen_ = YES;
  BrowserWindow_STD_Mac* browserWindow_ = nullptr;
  std::map<std::string, std::string> menuItems_;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_BROWSERNSWINDOW_H_
