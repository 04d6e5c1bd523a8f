/*
 * Builds event objects and keeps process-wide pointer state and local event monitors. Every event,
 * whether from the public factories or the test helpers, is made by NSEventAccess::make from an
 * EventFields record, which fills in the timestamp, button number and key text. The factories then
 * overwrite the window number and, for mouse events, the event number. The mouse location, pressed
 * buttons and modifier flags sit behind one mutex and change only through the test setters and the
 * reset. Monitors sit in a list behind a second mutex, and RunLocalMonitors passes an event
 * through each matching monitor in turn, letting each one replace or swallow it.
 */
#include "macos/NSEvent.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "Internal.h"
#include "macos/NSString.h"
#include "macos/NSTrackingArea.h"
#include "macos/NSWindow.h"
#include "macos/Testing.h"

namespace {

// All fields are zero at start and after ResetEventState.
struct PointerState {
  NSPoint mouseLocation{};
  NSUInteger pressedButtons = 0;
  NSEventModifierFlags modifierFlags = 0;
};

std::mutex& StateMutex() {
  static std::mutex mutex;
  return mutex;
}

PointerState& State() {
  static PointerState state;
  return state;
}

// The clock starts at the first call, so early events have timestamps near 0; make uses it for any
// event whose timestamp is 0.
NSTimeInterval SinceStart() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The handle of one local monitor.
class MonitorToken : public NSObject {
 public:
  // The new token's single reference becomes the monitor list's reference.
  static MonitorToken* make() { return new MonitorToken(); }
};

struct Monitor {
  NSObject* token;  // retained
  NSEventMask mask;
  // The handler is shared, so the copy in a RunLocalMonitors snapshot keeps the function alive
  // even if removeMonitor drops the list's entry while it runs.
  std::shared_ptr<std::function<NSEvent*(NSEvent*)>> handler;
};

std::mutex& MonitorMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Monitor>& Monitors() {
  // The list is created once and never deleted.
  static auto* monitors = new std::vector<Monitor>();
  return *monitors;
}

// Only these two types receive character strings in make; other events keep nil text.
bool IsKeyType(NSEventType type) {
  return type == NSEventTypeKeyDown || type == NSEventTypeKeyUp;
}

}  // namespace

struct NSEventAccess {
  // Without a window, the window number is 0, so window() returns nil.
  static NSPtr<NSEvent> make(const macos_test::EventFields& fields) {
    auto* e = new NSEvent();
    e->type_ = fields.type;
    e->location_ = fields.location;
    e->flags_ = fields.modifierFlags;
    e->timestamp_ = fields.timestamp != 0 ? fields.timestamp : SinceStart();
    e->windowNumber_ = fields.window ? fields.window->windowNumber() : 0;
    e->clickCount_ = fields.clickCount;
    // A negative button number means the button is chosen from the type: right-button events get
    // 1, other-button events get 2 and everything else gets 0. For example,
    // NSEventTypeRightMouseDragged with -1 gives 1.
    if (fields.buttonNumber >= 0) {
      e->buttonNumber_ = fields.buttonNumber;
    } else {
      switch (fields.type) {
        case NSEventTypeRightMouseDown:
        case NSEventTypeRightMouseUp:
        case NSEventTypeRightMouseDragged:
          e->buttonNumber_ = 1;
          break;
        case NSEventTypeOtherMouseDown:
        case NSEventTypeOtherMouseUp:
        case NSEventTypeOtherMouseDragged:
          e->buttonNumber_ = 2;
          break;
        default:
          e->buttonNumber_ = 0;
      }
    }
    e->pressure_ = fields.pressure;
    if (IsKeyType(fields.type)) {
      // Each string comes from alloc and init, and dealloc releases that reference.
      e->characters_ = NSString::alloc()->initWithUTF8String(fields.characters.c_str());
      e->charactersIgnoringModifiers_ =
          NSString::alloc()->initWithUTF8String(fields.charactersIgnoringModifiers.c_str());
      // Text that is not UTF-8 gives nil above; an event always has text.
      if (!e->characters_) e->characters_ = NSString::alloc()->init();
      if (!e->charactersIgnoringModifiers_) e->charactersIgnoringModifiers_ = NSString::alloc()->init();
    }
    e->keyCode_ = fields.keyCode;
    e->isARepeat_ = fields.isARepeat;
    e->deltaX_ = fields.deltaX;
    e->deltaY_ = fields.deltaY;
    e->scrollingDeltaX_ = fields.scrollingDeltaX;
    e->scrollingDeltaY_ = fields.scrollingDeltaY;
    e->precise_ = fields.hasPreciseScrollingDeltas;
    e->phase_ = fields.phase;
    e->momentumPhase_ = fields.momentumPhase;
    e->trackingArea_ = fields.trackingArea;
    // The tracking area is retained here and released in dealloc.
    if (e->trackingArea_) e->trackingArea_->retain();
    return NSPtr<NSEvent>::adopt(e);
  }
  static void setWindowNumber(NSEvent* e, NSInteger number) { e->windowNumber_ = number; }
  static void setEventNumber(NSEvent* e, NSInteger number) { e->eventNumber_ = number; }
};

NSEvent::NSEvent() = default;
NSEvent::~NSEvent() = default;

// Releases the two strings and the tracking area that make took, then clears the fields before the
// base dealloc runs.
void NSEvent::dealloc() {
  if (characters_) characters_->release();
  if (charactersIgnoringModifiers_) charactersIgnoringModifiers_->release();
  if (trackingArea_) trackingArea_->release();
  characters_ = charactersIgnoringModifiers_ = nullptr;
  trackingArea_ = nullptr;
  NSObject::dealloc();
}

// The graphics context is ignored, and a time of 0 means the current time. The raw window number
// and event number are written after make and replace its values.
NSPtr<NSEvent> NSEvent::mouseEventWithType(NSEventType type, NSPoint location,
                                           NSEventModifierFlags flags, NSTimeInterval time,
                                           NSInteger windowNumber, NSGraphicsContext*,
                                           NSInteger eventNumber, NSInteger clickCount,
                                           float pressure) {
  macos_test::EventFields fields;
  fields.type = type;
  fields.location = location;
  fields.modifierFlags = flags;
  fields.timestamp = time;
  fields.clickCount = clickCount;
  fields.pressure = pressure;
  NSPtr<NSEvent> e = NSEventAccess::make(fields);
  NSEventAccess::setWindowNumber(e.get(), windowNumber);
  NSEventAccess::setEventNumber(e.get(), eventNumber);
  return e;
}

// The characters are converted to NSString inside make; text that is not UTF-8 ends up as an empty
// string rather than nil.
NSPtr<NSEvent> NSEvent::keyEventWithType(NSEventType type, NSPoint location,
                                         NSEventModifierFlags flags, NSTimeInterval time,
                                         NSInteger windowNumber, NSGraphicsContext*,
                                         const std::string& characters,
                                         const std::string& charactersIgnoringModifiers,
                                         BOOL isARepeat, unsigned short keyCode) {
  macos_test::EventFields fields;
  fields.type = type;
  fields.location = location;
  fields.modifierFlags = flags;
  fields.timestamp = time;
  fields.clickCount = 0;
  fields.characters = characters;
  fields.charactersIgnoringModifiers = charactersIgnoringModifiers;
  fields.isARepeat = isARepeat;
  fields.keyCode = keyCode;
  NSPtr<NSEvent> e = NSEventAccess::make(fields);
  NSEventAccess::setWindowNumber(e.get(), windowNumber);
  return e;
}

// A nil string becomes empty text before it is forwarded to the std::string overload.
NSPtr<NSEvent> NSEvent::keyEventWithType(NSEventType type, NSPoint location,
                                         NSEventModifierFlags flags, NSTimeInterval time,
                                         NSInteger windowNumber, NSGraphicsContext* context,
                                         const NSString* characters,
                                         const NSString* charactersIgnoringModifiers,
                                         BOOL isARepeat, unsigned short keyCode) {
  return keyEventWithType(type, location, flags, time, windowNumber, context,
                          std::string(characters ? characters->UTF8String() : ""),
                          std::string(charactersIgnoringModifiers
                                          ? charactersIgnoringModifiers->UTF8String()
                                          : ""),
                          isARepeat, keyCode);
}

NSEventType NSEvent::type() const { return type_; }
NSPoint NSEvent::locationInWindow() const { return location_; }
NSEventModifierFlags NSEvent::modifierFlags() const { return flags_; }
NSTimeInterval NSEvent::timestamp() const { return timestamp_; }
NSInteger NSEvent::windowNumber() const { return windowNumber_; }
// The window is looked up by number, and 0 means the event has none.
NSWindow* NSEvent::window() const {
  return windowNumber_ ? macos_internal::WindowWithNumber(windowNumber_) : nullptr;
}
NSInteger NSEvent::eventNumber() const { return eventNumber_; }
NSInteger NSEvent::clickCount() const { return clickCount_; }
NSInteger NSEvent::buttonNumber() const { return buttonNumber_; }
float NSEvent::pressure() const { return pressure_; }
NSString* NSEvent::characters() const { return characters_; }
NSString* NSEvent::charactersIgnoringModifiers() const { return charactersIgnoringModifiers_; }
unsigned short NSEvent::keyCode() const { return keyCode_; }
BOOL NSEvent::isARepeat() const { return isARepeat_; }
CGFloat NSEvent::deltaX() const { return deltaX_; }
CGFloat NSEvent::deltaY() const { return deltaY_; }
CGFloat NSEvent::deltaZ() const { return deltaZ_; }
CGFloat NSEvent::scrollingDeltaX() const { return scrollingDeltaX_; }
CGFloat NSEvent::scrollingDeltaY() const { return scrollingDeltaY_; }
BOOL NSEvent::hasPreciseScrollingDeltas() const { return precise_; }
NSEventPhase NSEvent::phase() const { return phase_; }
NSEventPhase NSEvent::momentumPhase() const { return momentumPhase_; }
NSTrackingArea* NSEvent::trackingArea() const { return trackingArea_; }

// The handle is the event's own address, not a separate object, so it stays valid only as long as
// the event does; the CG functions below cast it back.
CGEventRef NSEvent::CGEvent() const {
  return reinterpret_cast<CGEventRef>(const_cast<NSEvent*>(this));
}

// A null event or an unknown field gives 0. Scroll fields give 0 unless the event is a scroll
// wheel event, and fractional deltas are truncated toward zero: a scrollingDeltaY of 2.7 gives 2
// for point axis 1, and -2.7 gives -2. Axis 1 is vertical and axis 2 is horizontal.
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field) {
  if (!event) return 0;
  const NSEvent* e = reinterpret_cast<const NSEvent*>(event);
  bool scroll = e->type() == NSEventTypeScrollWheel;
  switch (field) {
    case kCGMouseEventClickState:
      return e->clickCount();
    case kCGKeyboardEventAutorepeat:
      return e->isARepeat() ? 1 : 0;
    case kCGKeyboardEventKeycode:
      return e->keyCode();
    case kCGScrollWheelEventDeltaAxis1:
      return scroll ? static_cast<int64_t>(e->deltaY()) : 0;
    case kCGScrollWheelEventDeltaAxis2:
      return scroll ? static_cast<int64_t>(e->deltaX()) : 0;
    case kCGScrollWheelEventIsContinuous:
      return scroll && e->hasPreciseScrollingDeltas() ? 1 : 0;
    case kCGScrollWheelEventPointDeltaAxis1:
      return scroll ? static_cast<int64_t>(e->scrollingDeltaY()) : 0;
    case kCGScrollWheelEventPointDeltaAxis2:
      return scroll ? static_cast<int64_t>(e->scrollingDeltaX()) : 0;
    case kCGScrollWheelEventScrollPhase:
      return scroll ? static_cast<int64_t>(e->phase()) : 0;
    case kCGScrollWheelEventMomentumPhase:
      return scroll ? static_cast<int64_t>(e->momentumPhase()) : 0;
    default:
      return 0;
  }
}

CGEventFlags CGEventGetFlags(CGEventRef event) {
  return event ? reinterpret_cast<const NSEvent*>(event)->modifierFlags() : 0;
}

// The state ID is ignored; this returns the same flags that the test setter stored.
CGEventFlags CGEventSourceFlagsState(CGEventSourceStateID) {
  return NSEvent::currentModifierFlags();
}

// Each of these getters copies its value under the state mutex.
NSPoint NSEvent::mouseLocation() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().mouseLocation;
}

NSUInteger NSEvent::pressedMouseButtons() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().pressedButtons;
}

NSEventModifierFlags NSEvent::currentModifierFlags() {
  std::lock_guard<std::mutex> lock(StateMutex());
  return State().modifierFlags;
}

// A fixed half second.
NSTimeInterval NSEvent::doubleClickInterval() { return 0.5; }

// Monitors are appended to the list, so they run in the order they were added.
NSPtr<NSObject> NSEvent::addLocalMonitorForEventsMatchingMask(
    NSEventMask mask, std::function<NSEvent*(NSEvent*)> handler) {
  MonitorToken* token = MonitorToken::make();  // the monitor list's reference
  {
    std::lock_guard<std::mutex> lock(MonitorMutex());
    Monitors().push_back(
        Monitor{token, mask, std::make_shared<std::function<NSEvent*(NSEvent*)>>(std::move(handler))});
  }
  // The returned pointer takes the caller's own reference, separate from the list's, so the token
  // outlives removeMonitor for as long as the caller holds it.
  return NSPtr<NSObject>(token);
}

// A nil token or one that is no longer listed is ignored. The list's reference is released only
// after the lock is dropped.
void NSEvent::removeMonitor(NSObject* monitor) {
  if (!monitor) return;
  NSObject* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(MonitorMutex());
    auto& monitors = Monitors();
    for (auto it = monitors.begin(); it != monitors.end(); ++it) {
      if (it->token == monitor) {
        found = it->token;
        monitors.erase(it);
        break;
      }
    }
  }
  if (found) found->release();
}

NSPtr<NSEvent> macos_internal::RunLocalMonitors(NSEvent* event) {
  // A null event is returned as it is, without running any monitor.
  NSPtr<NSEvent> current(event);
  if (!event) return current;
  // Tokens and monitors are copied under the lock, and handlers run without it. A handler may
  // therefore add or remove monitors without deadlocking, and the loop stays valid.
  std::vector<std::pair<NSPtr<NSObject>, Monitor>> snapshot;
  {
    std::lock_guard<std::mutex> lock(MonitorMutex());
    for (const Monitor& m : Monitors()) snapshot.emplace_back(NSPtr<NSObject>(m.token), m);
  }
  for (auto& entry : snapshot) {
    // A handler that returns nil swallows the event: the loop stops and nil is returned.
    if (!current) break;
    // The mask is checked against the current event's type, so a handler that returns an event of
    // another type changes which later monitors match.
    if (!(entry.second.mask & NSEventMaskFromType(current->type()))) continue;
    bool live;
    {
      std::lock_guard<std::mutex> lock(MonitorMutex());
      live = false;
      // A monitor removed by an earlier handler in this same pass is skipped.
      for (const Monitor& m : Monitors()) live = live || m.token == entry.first.get();
    }
    if (!live || !*entry.second.handler) continue;
    NSEvent* result = (*entry.second.handler)(current.get());
    current.reset(result);
  }
  return current;
}

// Pointer state goes back to zero. Monitors are swapped out under the lock and their tokens
// released after it, so no token's dealloc runs while the lock is held.
void macos_internal::ResetEventState() {
  {
    std::lock_guard<std::mutex> lock(StateMutex());
    State() = PointerState();
  }
  std::vector<Monitor> old;
  {
    std::lock_guard<std::mutex> lock(MonitorMutex());
    old.swap(Monitors());
  }
  for (Monitor& m : old) m.token->release();
}

size_t macos_test::LocalMonitorCount() {
  std::lock_guard<std::mutex> lock(MonitorMutex());
  return Monitors().size();
}

// Only these setters and ResetEventState change the pointer state; the drag code calls
// SetMouseLocation as a drag moves.
void macos_test::SetMouseLocation(NSPoint location) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().mouseLocation = location;
}

void macos_test::SetModifierFlags(NSEventModifierFlags flags) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().modifierFlags = flags;
}

void macos_test::SetPressedMouseButtons(NSUInteger buttons) {
  std::lock_guard<std::mutex> lock(StateMutex());
  State().pressedButtons = buttons;
}

NSPtr<NSEvent> macos_test::MakeEvent(const EventFields& fields) { return NSEventAccess::make(fields); }

NSPtr<NSEvent> macos_test::MouseEvent(NSEventType type, NSWindow* window, NSPoint location,
                                      NSInteger clickCount, NSEventModifierFlags flags) {
  EventFields fields;
  fields.type = type;
  fields.window = window;
  fields.location = location;
  fields.clickCount = clickCount;
  fields.modifierFlags = flags;
  return MakeEvent(fields);
}

// When charactersIgnoringModifiers is null, the characters are used for both strings.
NSPtr<NSEvent> macos_test::KeyEvent(NSEventType type, NSWindow* window, unsigned short keyCode,
                                    const std::string& characters, NSEventModifierFlags flags,
                                    const std::string* charactersIgnoringModifiers) {
  EventFields fields;
  fields.type = type;
  fields.window = window;
  fields.keyCode = keyCode;
  fields.characters = characters;
  fields.charactersIgnoringModifiers =
      charactersIgnoringModifiers ? *charactersIgnoringModifiers : characters;
  fields.modifierFlags = flags;
  fields.clickCount = 0;
  return MakeEvent(fields);
}

NSPtr<NSEvent> macos_test::ScrollEvent(NSWindow* window, NSPoint location,
                                       CGFloat scrollingDeltaX, CGFloat scrollingDeltaY,
                                       NSEventPhase phase, NSEventPhase momentumPhase) {
  EventFields fields;
  fields.type = NSEventTypeScrollWheel;
  fields.window = window;
  fields.location = location;
  fields.clickCount = 0;
  fields.scrollingDeltaX = scrollingDeltaX;
  fields.scrollingDeltaY = scrollingDeltaY;
  // About ten points to a line, as a trackpad reports.
  fields.deltaX = scrollingDeltaX / 10;
  // For example, a scrollingDeltaY of 25 gives a deltaY of 2.5, so CGEventGetIntegerValueField
  // reports 2 on axis 1 and 25 on point axis 1.
  fields.deltaY = scrollingDeltaY / 10;
  fields.hasPreciseScrollingDeltas = YES;
  fields.phase = phase;
  fields.momentumPhase = momentumPhase;
  return MakeEvent(fields);
}
