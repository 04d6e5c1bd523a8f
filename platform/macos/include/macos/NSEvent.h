// Input events. An event is an immutable value: safe to read from any thread.
// The class-level state (mouse location, held buttons and modifiers) is set by
// macos_test and is safe from any thread; monitors run on the thread that
// delivers the event (the main thread).
#pragma once

#include <functional>
#include <string>

#include "macos/CGEvent.h"
#include "macos/NSGeometry.h"
#include "macos/NSObject.h"

class NSGraphicsContext;
class NSString;
class NSTrackingArea;
class NSWindow;

typedef double NSTimeInterval;

typedef NSUInteger NSEventType;
enum : NSEventType {
  NSEventTypeLeftMouseDown = 1,
  NSEventTypeLeftMouseUp = 2,
  NSEventTypeRightMouseDown = 3,
  NSEventTypeRightMouseUp = 4,
  NSEventTypeMouseMoved = 5,
  NSEventTypeLeftMouseDragged = 6,
  NSEventTypeRightMouseDragged = 7,
  NSEventTypeMouseEntered = 8,
  NSEventTypeMouseExited = 9,
  NSEventTypeKeyDown = 10,
  NSEventTypeKeyUp = 11,
  NSEventTypeFlagsChanged = 12,
  NSEventTypeAppKitDefined = 13,
  NSEventTypeSystemDefined = 14,
  NSEventTypeApplicationDefined = 15,
  NSEventTypePeriodic = 16,
  NSEventTypeCursorUpdate = 17,
  NSEventTypeScrollWheel = 22,
  NSEventTypeTabletPoint = 23,
  NSEventTypeTabletProximity = 24,
  NSEventTypeOtherMouseDown = 25,
  NSEventTypeOtherMouseUp = 26,
  NSEventTypeOtherMouseDragged = 27,
  NSEventTypeGesture = 29,
  NSEventTypeMagnify = 30,
  NSEventTypeSwipe = 31,
  NSEventTypeRotate = 18,
  NSEventTypeBeginGesture = 19,
  NSEventTypeEndGesture = 20,
  NSEventTypeSmartMagnify = 32,
  NSEventTypePressure = 34,
  // The older names.
  NSLeftMouseDown = 1,
  NSLeftMouseUp = 2,
  NSRightMouseDown = 3,
  NSRightMouseUp = 4,
  NSMouseMoved = 5,
  NSLeftMouseDragged = 6,
  NSRightMouseDragged = 7,
  NSMouseEntered = 8,
  NSMouseExited = 9,
  NSKeyDown = 10,
  NSKeyUp = 11,
  NSFlagsChanged = 12,
  NSScrollWheel = 22,
  NSOtherMouseDown = 25,
  NSOtherMouseUp = 26,
  NSOtherMouseDragged = 27,
};

typedef unsigned long long NSEventMask;
constexpr NSEventMask NSEventMaskFromType(NSEventType type) { return 1ULL << type; }
enum : NSEventMask {
  NSEventMaskLeftMouseDown = 1ULL << NSEventTypeLeftMouseDown,
  NSEventMaskLeftMouseUp = 1ULL << NSEventTypeLeftMouseUp,
  NSEventMaskRightMouseDown = 1ULL << NSEventTypeRightMouseDown,
  NSEventMaskRightMouseUp = 1ULL << NSEventTypeRightMouseUp,
  NSEventMaskMouseMoved = 1ULL << NSEventTypeMouseMoved,
  NSEventMaskLeftMouseDragged = 1ULL << NSEventTypeLeftMouseDragged,
  NSEventMaskRightMouseDragged = 1ULL << NSEventTypeRightMouseDragged,
  NSEventMaskMouseEntered = 1ULL << NSEventTypeMouseEntered,
  NSEventMaskMouseExited = 1ULL << NSEventTypeMouseExited,
  NSEventMaskKeyDown = 1ULL << NSEventTypeKeyDown,
  NSEventMaskKeyUp = 1ULL << NSEventTypeKeyUp,
  NSEventMaskFlagsChanged = 1ULL << NSEventTypeFlagsChanged,
  NSEventMaskScrollWheel = 1ULL << NSEventTypeScrollWheel,  // 0x400000
  NSEventMaskOtherMouseDown = 1ULL << NSEventTypeOtherMouseDown,
  NSEventMaskOtherMouseUp = 1ULL << NSEventTypeOtherMouseUp,
  NSEventMaskOtherMouseDragged = 1ULL << NSEventTypeOtherMouseDragged,
  NSEventMaskAny = ~0ULL,
  NSAnyEventMask = ~0ULL,
  NSScrollWheelMask = 1ULL << NSEventTypeScrollWheel,
  NSKeyDownMask = 1ULL << NSEventTypeKeyDown,
  NSLeftMouseDownMask = 1ULL << NSEventTypeLeftMouseDown,
};

typedef NSUInteger NSEventModifierFlags;
enum : NSEventModifierFlags {
  NSEventModifierFlagCapsLock = 1 << 16,
  NSEventModifierFlagShift = 1 << 17,
  NSEventModifierFlagControl = 1 << 18,
  NSEventModifierFlagOption = 1 << 19,
  NSEventModifierFlagCommand = 1 << 20,
  NSEventModifierFlagNumericPad = 1 << 21,
  NSEventModifierFlagHelp = 1 << 22,
  NSEventModifierFlagFunction = 1 << 23,
  NSEventModifierFlagDeviceIndependentFlagsMask = 0xffff0000UL,
  // The older names.
  NSAlphaShiftKeyMask = 1 << 16,
  NSShiftKeyMask = 1 << 17,
  NSControlKeyMask = 1 << 18,
  NSAlternateKeyMask = 1 << 19,
  NSCommandKeyMask = 1 << 20,
  NSNumericPadKeyMask = 1 << 21,
  NSFunctionKeyMask = 1 << 23,
  NSDeviceIndependentModifierFlagsMask = 0xffff0000UL,
};

typedef NSUInteger NSEventPhase;
enum : NSEventPhase {
  NSEventPhaseNone = 0,
  NSEventPhaseBegan = 1 << 0,
  NSEventPhaseStationary = 1 << 1,
  NSEventPhaseChanged = 1 << 2,
  NSEventPhaseEnded = 1 << 3,
  NSEventPhaseCancelled = 1 << 4,
  NSEventPhaseMayBegin = 1 << 5,
};

// Function-key characters, as `characters` reports them.
enum : unsigned short {
  NSUpArrowFunctionKey = 0xF700,
  NSDownArrowFunctionKey = 0xF701,
  NSLeftArrowFunctionKey = 0xF702,
  NSRightArrowFunctionKey = 0xF703,
  NSF1FunctionKey = 0xF704,
  NSDeleteFunctionKey = 0xF728,
  NSHomeFunctionKey = 0xF729,
  NSEndFunctionKey = 0xF72B,
  NSPageUpFunctionKey = 0xF72C,
  NSPageDownFunctionKey = 0xF72D,
};

class NSEvent : public NSObject {
 public:
  // Cocoa's constructors. The button number of a mouse event follows its type
  // (left 0, right 1, other 2); macos_test::MakeEvent sets every field.
  static NSPtr<NSEvent> mouseEventWithType(NSEventType type, NSPoint location,
                                           NSEventModifierFlags flags, NSTimeInterval time,
                                           NSInteger windowNumber, NSGraphicsContext* context,
                                           NSInteger eventNumber, NSInteger clickCount,
                                           float pressure);
  static NSPtr<NSEvent> keyEventWithType(NSEventType type, NSPoint location,
                                         NSEventModifierFlags flags, NSTimeInterval time,
                                         NSInteger windowNumber, NSGraphicsContext* context,
                                         const std::string& characters,
                                         const std::string& charactersIgnoringModifiers,
                                         BOOL isARepeat, unsigned short keyCode);
  static NSPtr<NSEvent> keyEventWithType(NSEventType type, NSPoint location,
                                         NSEventModifierFlags flags, NSTimeInterval time,
                                         NSInteger windowNumber, NSGraphicsContext* context,
                                         const NSString* characters,
                                         const NSString* charactersIgnoringModifiers,
                                         BOOL isARepeat, unsigned short keyCode);

  NSEventType type() const;
  // Window coordinates (origin at the window's bottom-left corner, y up); for
  // an event without a window, screen coordinates.
  NSPoint locationInWindow() const;
  NSEventModifierFlags modifierFlags() const;
  NSTimeInterval timestamp() const;
  NSInteger windowNumber() const;
  // Looked up by window number: nil once that window is gone (not retained).
  NSWindow* window() const;
  NSInteger eventNumber() const;
  NSInteger clickCount() const;
  NSInteger buttonNumber() const;
  float pressure() const;

  // Key events only: nil for any other type (where Cocoa would raise).
  // Owned by the event.
  NSString* characters() const;
  NSString* charactersIgnoringModifiers() const;
  unsigned short keyCode() const;
  BOOL isARepeat() const;

  // Scroll-wheel events. deltaX/Y are in lines, scrollingDeltaX/Y in points
  // when hasPreciseScrollingDeltas, else in lines.
  CGFloat deltaX() const;
  CGFloat deltaY() const;
  CGFloat deltaZ() const;
  CGFloat scrollingDeltaX() const;
  CGFloat scrollingDeltaY() const;
  BOOL hasPreciseScrollingDeltas() const;
  NSEventPhase phase() const;
  NSEventPhase momentumPhase() const;

  // Entered and exited events: the area that made them (retained by the
  // event), or nil.
  NSTrackingArea* trackingArea() const;

  CGEventRef CGEvent() const;

  // --- The current state, as macos_test sets it ---------------------------
  // The pointer in screen coordinates.
  static NSPoint mouseLocation();
  // Bit 0 left, bit 1 right, bit 2 middle.
  static NSUInteger pressedMouseButtons();
  // Cocoa's +[NSEvent modifierFlags]; renamed because C++ cannot overload a
  // class and an instance method with the same parameters.
  static NSEventModifierFlags currentModifierFlags();
  static NSTimeInterval doubleClickInterval();

  // Local monitors see each event that NSApplication::sendEvent delivers,
  // before the window does, when its type is in mask. They run in the order
  // they were added, each receiving what the previous returned; a handler
  // returns the event (delivery goes on), nil (the event is swallowed), or
  // another event, which it must keep alive until the next event it sees.
  // The returned object identifies the monitor; the monitor stays installed
  // until removeMonitor, whoever holds the handle.
  static NSPtr<NSObject> addLocalMonitorForEventsMatchingMask(
      NSEventMask mask, std::function<NSEvent*(NSEvent*)> handler);
  // Nil or an unknown object is ignored. A monitor removed while events are
  // being delivered sees no further event.
  static void removeMonitor(NSObject* monitor);

 protected:
  NSEvent();
  ~NSEvent() override;
  void dealloc() override;

 private:
  friend struct NSEventAccess;

  NSEventType type_ = 0;
  NSPoint location_{};
  NSEventModifierFlags flags_ = 0;
  NSTimeInterval timestamp_ = 0;
  NSInteger windowNumber_ = 0;
  NSInteger eventNumber_ = 0;
  NSInteger clickCount_ = 0;
  NSInteger buttonNumber_ = 0;
  float pressure_ = 0;
  NSString* characters_ = nullptr;                   // retained
  NSString* charactersIgnoringModifiers_ = nullptr;  // retained
  unsigned short keyCode_ = 0;
  BOOL isARepeat_ = NO;
  CGFloat deltaX_ = 0, deltaY_ = 0, deltaZ_ = 0;
  CGFloat scrollingDeltaX_ = 0, scrollingDeltaY_ = 0;
  BOOL precise_ = NO;
  NSEventPhase phase_ = NSEventPhaseNone;
  NSEventPhase momentumPhase_ = NSEventPhaseNone;
  NSTrackingArea* trackingArea_ = nullptr;  // retained
};
