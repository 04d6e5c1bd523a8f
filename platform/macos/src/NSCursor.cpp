/*
 * Keeps the process's cursor state behind one mutex: a current cursor, a stack of cursors saved by
 * push, and a hide counter. Cursors held in that state are retained, and releases happen after the
 * lock is dropped. The eighteen standard cursors are created together on first use and never
 * freed; custom cursors carry an image and a hot spot.
 */
#include "macos/NSCursor.h"

#include <mutex>
#include <vector>

#include "Internal.h"
#include "macos/NSImage.h"
#include "macos/Testing.h"

namespace {

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

struct CursorState {
  NSCursor* current = nullptr;    // retained; nil means the arrow
  std::vector<NSCursor*> stack;   // retained: the cursors push() replaced
  // The net count of hide() and unhide() calls. The cursor counts as hidden only while this is
  // above zero, so two hides need two unhides.
  long hidden = 0;
};

CursorState& State() {
  // Heap-allocated and never deleted, so it stays usable during static destruction.
  static CursorState* state = new CursorState();
  return *state;
}

}  // namespace

struct NSCursorAccess {
  static NSCursor* make(const char* name) {
    auto* c = new NSCursor();
    c->name_ = name;
    return c;
  }
  static const char* name(const NSCursor* c) { return c->name_; }
};

namespace {

// The order must match the indices given to STANDARD_CURSOR below; for example, index 3 names
// "pointingHand".
const char* const kStandardNames[] = {
    "arrow",      "IBeam",       "IBeamVertical",   "pointingHand",     "crosshair",
    "closedHand", "openHand",    "resizeLeft",      "resizeRight",      "resizeLeftRight",
    "resizeUp",   "resizeDown",  "resizeUpDown",    "disappearingItem", "operationNotAllowed",
    "dragLink",   "dragCopy",    "contextualMenu"};
constexpr int kStandardCount = sizeof kStandardNames / sizeof kStandardNames[0];

// All standard cursors are made together on first use, so they appear in
// LiveObjectCount at once, and live for the process.
NSCursor* Standard(int index) {
  static NSCursor** cursors = [] {
    auto** table = new NSCursor*[kStandardCount];
    for (int i = 0; i < kStandardCount; ++i) table[i] = NSCursorAccess::make(kStandardNames[i]);
    return table;
  }();
  return cursors[index];
}

}  // namespace

#define STANDARD_CURSOR(method, index) \
  NSCursor* NSCursor::method() { return Standard(index); }

STANDARD_CURSOR(arrowCursor, 0)
STANDARD_CURSOR(IBeamCursor, 1)
STANDARD_CURSOR(IBeamCursorForVerticalLayout, 2)
STANDARD_CURSOR(pointingHandCursor, 3)
STANDARD_CURSOR(crosshairCursor, 4)
STANDARD_CURSOR(closedHandCursor, 5)
STANDARD_CURSOR(openHandCursor, 6)
STANDARD_CURSOR(resizeLeftCursor, 7)
STANDARD_CURSOR(resizeRightCursor, 8)
STANDARD_CURSOR(resizeLeftRightCursor, 9)
STANDARD_CURSOR(resizeUpCursor, 10)
STANDARD_CURSOR(resizeDownCursor, 11)
STANDARD_CURSOR(resizeUpDownCursor, 12)
STANDARD_CURSOR(disappearingItemCursor, 13)
STANDARD_CURSOR(operationNotAllowedCursor, 14)
STANDARD_CURSOR(dragLinkCursor, 15)
STANDARD_CURSOR(dragCopyCursor, 16)
STANDARD_CURSOR(contextualMenuCursor, 17)

#undef STANDARD_CURSOR

NSCursor* NSCursor::alloc() { return new NSCursor(); }
NSCursor::NSCursor() = default;
NSCursor::~NSCursor() = default;

NSCursor* NSCursor::initWithImage(NSImage* image, NSPoint hotSpot) {
  if (image) image->retain();
  if (image_) image_->release();
  image_ = image;
  hotSpot_ = hotSpot;
  return this;
}

void NSCursor::dealloc() {
  if (image_) image_->release();
  image_ = nullptr;
  NSObject::dealloc();
}

NSImage* NSCursor::image() const { return image_; }
NSPoint NSCursor::hotSpot() const { return hotSpot_; }

void NSCursor::set() {
  // Retained before the swap. Setting the cursor that is already current retains it and then
  // releases it, so its count never drops to zero in between.
  retain();
  NSCursor* old;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    old = State().current;
    State().current = this;
  }
  // Released outside the lock, so a cursor freed here deallocates without the mutex held.
  if (old) old->release();
}

// The pointer is not retained for the caller. With no cursor set, the answer is the arrow.
NSCursor* NSCursor::currentCursor() {
  {
    std::lock_guard<std::mutex> lock(Mutex());
    if (State().current) return State().current;
  }
  return arrowCursor();
}

void NSCursor::push() {
  NSCursor* previous = currentCursor();
  previous->retain();
  {
    std::lock_guard<std::mutex> lock(Mutex());
    State().stack.push_back(previous);
  }
  set();
}

void NSCursor::pop() {
  NSCursor* previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    // Popping an empty stack does nothing.
    if (State().stack.empty()) return;
    previous = State().stack.back();
    State().stack.pop_back();
  }
  // set() retains before this drops the stack's reference, so the cursor survives the handover.
  previous->set();
  previous->release();
}

void NSCursor::hide() {
  std::lock_guard<std::mutex> lock(Mutex());
  ++State().hidden;
}

void NSCursor::unhide() {
  std::lock_guard<std::mutex> lock(Mutex());
  --State().hidden;
}

void NSCursor::setHiddenUntilMouseMoves(BOOL) {}

std::string macos_test::CursorName(const NSCursor* cursor) {
  return cursor ? NSCursorAccess::name(cursor) : "";
}

BOOL macos_test::CursorHidden() {
  std::lock_guard<std::mutex> lock(Mutex());
  return State().hidden > 0;
}

void macos_internal::ResetCursors() {
  // Collected under the lock and released after it, as in set().
  std::vector<NSCursor*> drop;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    CursorState& s = State();
    if (s.current) drop.push_back(s.current);
    drop.insert(drop.end(), s.stack.begin(), s.stack.end());
    s.current = nullptr;
    s.stack.clear();
    s.hidden = 0;
  }
  for (NSCursor* c : drop) c->release();
}
