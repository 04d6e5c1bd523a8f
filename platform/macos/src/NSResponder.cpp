/*
 * Default event handling for responders: each handler passes the event to the next responder. This
 * forms a chain that ends where nextResponder is null. An unhandled event is dropped there, except
 * keyDown, which beeps.
 */
#include "macos/NSResponder.h"

#include "macos/NSApplication.h"

NSResponder::NSResponder() = default;
NSResponder::~NSResponder() = default;

NSResponder* NSResponder::nextResponder() const { return nextResponder_; }
// Stored without a retain, so the chain does not own the next responder.
void NSResponder::setNextResponder(NSResponder* responder) { nextResponder_ = responder; }

BOOL NSResponder::acceptsFirstResponder() { return NO; }
BOOL NSResponder::becomeFirstResponder() { return YES; }
BOOL NSResponder::resignFirstResponder() { return YES; }

#define PASS_ON(method)                                  \
  void NSResponder::method(NSEvent* event) {             \
    if (NSResponder* next = nextResponder()) next->method(event); \
  }

PASS_ON(mouseDown)
PASS_ON(mouseUp)
PASS_ON(mouseDragged)
PASS_ON(mouseMoved)
PASS_ON(mouseEntered)
PASS_ON(mouseExited)
PASS_ON(rightMouseDown)
PASS_ON(rightMouseUp)
PASS_ON(rightMouseDragged)
PASS_ON(otherMouseDown)
PASS_ON(otherMouseUp)
PASS_ON(otherMouseDragged)
PASS_ON(scrollWheel)
PASS_ON(keyUp)
PASS_ON(flagsChanged)
PASS_ON(cursorUpdate)

#undef PASS_ON

void NSResponder::keyDown(NSEvent* event) {
  if (NSResponder* next = nextResponder()) {
    next->keyDown(event);
  } else {
    NSBeep();  // nobody took the key
  }
}

// Menu items are enabled unless a subclass decides otherwise.
BOOL NSResponder::validateMenuItem(NSMenuItem*) { return YES; }
