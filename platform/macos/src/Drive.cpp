// macos_test's user actions: events built and delivered as AppKit would.
#include "macos/NSApplication.h"
#include "macos/NSButton.h"
#include "macos/NSEvent.h"
#include "macos/NSWindow.h"
#include "macos/Testing.h"

namespace {

// Button 0 maps to the left event, 1 to the right, and any other number to the "other" type;
// UpType follows the same rule.
NSEventType DownType(NSInteger button) {
  return button == 0 ? NSEventTypeLeftMouseDown
                     : button == 1 ? NSEventTypeRightMouseDown : NSEventTypeOtherMouseDown;
}
NSEventType UpType(NSInteger button) {
  return button == 0 ? NSEventTypeLeftMouseUp
                     : button == 1 ? NSEventTypeRightMouseUp : NSEventTypeOtherMouseUp;
}
// The pressedMouseButtons bit for a button: 0 gives 1, 1 gives 2, and 2 or higher share 4.
NSUInteger ButtonBit(NSInteger button) { return 1u << (button > 2 ? 2 : button); }

}  // namespace

void macos_test::SendEvent(NSEvent* event) { NSApp->sendEvent(event); }

// Moves the pointer to the click point and marks the button pressed for the down event and
// released for the up event, so handlers see the state AppKit would report. The held reference
// keeps the window alive if a handler closes it. Returns NO without sending anything for a null
// window or one that ignores mouse events.
BOOL macos_test::Click(NSWindow* window, NSPoint location, NSInteger clickCount,
                       NSEventModifierFlags flags, NSInteger button) {
  if (!window || window->ignoresMouseEvents()) return NO;
  NSPtr<NSWindow> keep(window);
  SetMouseLocation(window->convertPointToScreen(location));
  SetPressedMouseButtons(NSEvent::pressedMouseButtons() | ButtonBit(button));
  SendEvent(MouseEvent(DownType(button), window, location, clickCount, flags).get());
  SetPressedMouseButtons(NSEvent::pressedMouseButtons() & ~ButtonBit(button));
  SendEvent(MouseEvent(UpType(button), window, location, clickCount, flags).get());
  return YES;
}

void macos_test::MoveMouse(NSWindow* window, NSPoint location) {
  if (!window) return;
  NSPtr<NSWindow> keep(window);
  SetMouseLocation(window->convertPointToScreen(location));
  // A move while the left button is held is sent as a left drag.
  NSEventType type =
      (NSEvent::pressedMouseButtons() & 1) ? NSEventTypeLeftMouseDragged : NSEventTypeMouseMoved;
  SendEvent(MouseEvent(type, window, location, 0).get());
}

void macos_test::PressKey(NSWindow* window, unsigned short keyCode, const std::string& characters,
                          NSEventModifierFlags flags) {
  SendEvent(KeyEvent(NSEventTypeKeyDown, window, keyCode, characters, flags).get());
  SendEvent(KeyEvent(NSEventTypeKeyUp, window, keyCode, characters, flags).get());
}

BOOL macos_test::ClickStandardButton(NSWindow* window, NSWindowButton kind) {
  NSButton* button = window ? window->standardWindowButton(kind) : nullptr;
  if (!button) return NO;
  NSRect b = button->bounds();
  // Converting to a null view gives window coordinates, which Click expects.
  NSPoint centre = button->convertPointToView(NSMakePoint(NSMidX(b), NSMidY(b)), nullptr);
  return Click(window, centre);
}

void macos_test::DragWindow(NSWindow* window, NSPoint grab, NSPoint to, int steps) {
  if (!window || window->ignoresMouseEvents()) return;
  // Zero or negative steps still take one step, straight to the target.
  if (steps < 1) steps = 1;
  NSPtr<NSWindow> keep(window);
  NSPoint start = window->convertPointToScreen(grab);
  SetMouseLocation(start);
  SetPressedMouseButtons(NSEvent::pressedMouseButtons() | 1);
  SendEvent(MouseEvent(NSEventTypeLeftMouseDown, window, grab).get());
  for (int i = 1; i <= steps; ++i) {
    // Step i of n lies i/n of the way in screen points: from (0,0) to (100,50) in 4 steps, the
    // first drag is at (25,12.5).
    NSPoint m = NSMakePoint(start.x + (to.x - start.x) * i / steps,
                            start.y + (to.y - start.y) * i / steps);
    SetMouseLocation(m);
    // Locations are in the window as it stands when the event is made.
    SendEvent(MouseEvent(NSEventTypeLeftMouseDragged, window, window->convertPointFromScreen(m), 1)
                  .get());
  }
  SetPressedMouseButtons(NSEvent::pressedMouseButtons() & ~NSUInteger{1});
  // The up event uses the target converted through the window's frame as it stands after all the
  // drags.
  SendEvent(MouseEvent(NSEventTypeLeftMouseUp, window, window->convertPointFromScreen(to)).get());
}
