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
  long hidden = 0;
};

CursorState& State() {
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

#define STANDARD_CURSOR(method, name)                             \
  NSCursor* NSCursor::method() {                                  \
    static NSCursor* cursor = NSCursorAccess::make(name);         \
    return cursor;                                                \
  }

STANDARD_CURSOR(arrowCursor, "arrow")
STANDARD_CURSOR(IBeamCursor, "IBeam")
STANDARD_CURSOR(IBeamCursorForVerticalLayout, "IBeamVertical")
STANDARD_CURSOR(pointingHandCursor, "pointingHand")
STANDARD_CURSOR(crosshairCursor, "crosshair")
STANDARD_CURSOR(closedHandCursor, "closedHand")
STANDARD_CURSOR(openHandCursor, "openHand")
STANDARD_CURSOR(resizeLeftCursor, "resizeLeft")
STANDARD_CURSOR(resizeRightCursor, "resizeRight")
STANDARD_CURSOR(resizeLeftRightCursor, "resizeLeftRight")
STANDARD_CURSOR(resizeUpCursor, "resizeUp")
STANDARD_CURSOR(resizeDownCursor, "resizeDown")
STANDARD_CURSOR(resizeUpDownCursor, "resizeUpDown")
STANDARD_CURSOR(disappearingItemCursor, "disappearingItem")
STANDARD_CURSOR(operationNotAllowedCursor, "operationNotAllowed")
STANDARD_CURSOR(dragLinkCursor, "dragLink")
STANDARD_CURSOR(dragCopyCursor, "dragCopy")
STANDARD_CURSOR(contextualMenuCursor, "contextualMenu")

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
  retain();
  NSCursor* old;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    old = State().current;
    State().current = this;
  }
  if (old) old->release();
}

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
    if (State().stack.empty()) return;
    previous = State().stack.back();
    State().stack.pop_back();
  }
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
