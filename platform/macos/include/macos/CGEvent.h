// The few CoreGraphics event functions the shell uses: fields of the event
// behind an NSEvent, and the current modifier state.
#pragma once

#include <cstdint>

struct __CGEvent;
// The event behind an NSEvent (NSEvent::CGEvent()): valid as long as that
// NSEvent lives.
typedef struct __CGEvent* CGEventRef;

typedef uint32_t CGEventField;
enum : CGEventField {
  kCGMouseEventClickState = 1,
  kCGKeyboardEventAutorepeat = 8,
  kCGKeyboardEventKeycode = 9,
  kCGScrollWheelEventDeltaAxis1 = 11,  // vertical, in lines
  kCGScrollWheelEventDeltaAxis2 = 12,  // horizontal, in lines
  kCGScrollWheelEventIsContinuous = 88,
  kCGScrollWheelEventPointDeltaAxis1 = 96,  // vertical, in points
  kCGScrollWheelEventPointDeltaAxis2 = 97,  // horizontal, in points
  kCGScrollWheelEventScrollPhase = 99,
  kCGScrollWheelEventMomentumPhase = 123,
};

// Fields read from the NSEvent: the line deltas are deltaY/deltaX, the point
// deltas scrollingDeltaY/scrollingDeltaX, each truncated toward zero;
// IsContinuous is hasPreciseScrollingDeltas; the phases as NSEvent's. A field
// the event does not carry, or a null event, gives 0.
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);

// Same bits as NSEventModifierFlags.
typedef uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
  kCGEventFlagMaskNumericPad = 0x00200000,
  kCGEventFlagMaskHelp = 0x00400000,
  kCGEventFlagMaskSecondaryFn = 0x00800000,
};
CGEventFlags CGEventGetFlags(CGEventRef event);

typedef int32_t CGEventSourceStateID;
enum : CGEventSourceStateID {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
};
// The modifier keys held now: NSEvent::currentModifierFlags(), whatever the
// state table.
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID stateID);
