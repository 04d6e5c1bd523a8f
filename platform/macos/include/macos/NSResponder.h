// The base of everything that takes events: views and windows. Main thread
// only.
#pragma once

#include "macos/NSObject.h"

class NSEvent;
class NSMenuItem;

class NSResponder : public NSObject {
 public:
  // Where an event goes that this responder does not handle. Not retained.
  // A view without one set answers its superview (or, for a window's content
  // view, the window); a window answers nil.
  virtual NSResponder* nextResponder() const;
  void setNextResponder(NSResponder* responder);

  // Whether the window may make this responder its first responder (NO by
  // default); the two others answer whether it agrees to take or give up the
  // status (YES by default).
  virtual BOOL acceptsFirstResponder();
  virtual BOOL becomeFirstResponder();
  virtual BOOL resignFirstResponder();

  // Each default passes the event to nextResponder(); at the end of the chain
  // nothing happens, except that an unhandled keyDown beeps (NSBeep), as
  // AppKit's noResponderFor: does.
  virtual void mouseDown(NSEvent* event);
  virtual void mouseUp(NSEvent* event);
  virtual void mouseDragged(NSEvent* event);
  virtual void mouseMoved(NSEvent* event);
  virtual void mouseEntered(NSEvent* event);
  virtual void mouseExited(NSEvent* event);
  virtual void rightMouseDown(NSEvent* event);
  virtual void rightMouseUp(NSEvent* event);
  virtual void rightMouseDragged(NSEvent* event);
  virtual void otherMouseDown(NSEvent* event);
  virtual void otherMouseUp(NSEvent* event);
  virtual void otherMouseDragged(NSEvent* event);
  virtual void scrollWheel(NSEvent* event);
  virtual void keyDown(NSEvent* event);
  virtual void keyUp(NSEvent* event);
  virtual void flagsChanged(NSEvent* event);
  virtual void cursorUpdate(NSEvent* event);

  // Whether a menu item whose action this responder receives is enabled
  // (see NSMenu::update). YES by default.
  virtual BOOL validateMenuItem(NSMenuItem* item);

 protected:
  NSResponder();
  ~NSResponder() override;

 private:
  NSResponder* nextResponder_ = nullptr;
};
