// Buttons: here mainly the standard title-bar buttons of a window.
#pragma once

#include <functional>
#include <string>

#include "macos/NSView.h"

class NSButton : public NSView {
 public:
  static NSButton* alloc();

  BOOL isEnabled() const;
  void setEnabled(BOOL enabled);
  // Never nil; empty until set.
  NSString* title() const;
  void setTitle(const NSString* title);
  void setTitle(const std::string& title);

  // A click sends the action to the target through
  // NSApplication::sendAction (a nil target: the responder chain).
  NSObject* target() const;
  void setTarget(NSObject* target);  // not retained
  SEL action() const;
  void setAction(SEL action);

  // Does nothing when disabled or hidden. A window's standard button performs
  // the window's action (close: performClose, miniaturize:
  // performMiniaturize, zoom: toggleFullScreen when the window's collection
  // behaviour has NSWindowCollectionBehaviorFullScreenPrimary, else
  // performZoom); other buttons send their action.
  virtual void performClick(NSObject* sender);
  NSInteger clickCount() const;

  // A press arms the button; the release clicks it when it is still over the
  // button. Enabled buttons accept the first mouse.
  void mouseDown(NSEvent* event) override;
  void mouseUp(NSEvent* event) override;
  BOOL acceptsFirstMouse(NSEvent* event) override;

 protected:
  NSButton();
  ~NSButton() override;
  void dealloc() override;

 private:
  friend class NSWindow;

  BOOL enabled_ = YES;
  NSString* title_ = nullptr;  // retained
  NSObject* target_ = nullptr;
  SEL action_ = nullptr;
  NSInteger clicks_ = 0;
  BOOL armed_ = NO;
  std::function<void()> perform_;  // a standard button's window action
};
