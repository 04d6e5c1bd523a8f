/*
 * A push button that counts clicks and reports them either through a stored callback or through
 * its target and action via NSApp. A mouse press arms it only while enabled, and the release fires
 * a click only if it lands inside the bounds.
 */
#include "macos/NSButton.h"

#include "macos/NSApplication.h"
#include "macos/NSEvent.h"
#include "macos/NSString.h"

NSButton* NSButton::alloc() { return new NSButton(); }

NSButton::NSButton() : title_(NSString::alloc()->init()) {}
NSButton::~NSButton() = default;

void NSButton::dealloc() {
  if (title_) title_->release();
  title_ = nullptr;
  perform_ = nullptr;
  NSView::dealloc();
}

BOOL NSButton::isEnabled() const { return enabled_; }
void NSButton::setEnabled(BOOL enabled) { enabled_ = enabled; }

NSString* NSButton::title() const { return title_; }

void NSButton::setTitle(const NSString* title) {
  // The copy is made before the old title is released, so passing the button's own title() back in
  // still reads live text. A nil title becomes an empty one.
  NSString* copy = NSString::alloc()->initWithUTF8String(title ? title->UTF8String() : "");
  title_->release();
  title_ = copy;
}

void NSButton::setTitle(const std::string& title) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(title.c_str());
  setTitle(s.get());
}

NSObject* NSButton::target() const { return target_; }
void NSButton::setTarget(NSObject* target) { target_ = target; }
SEL NSButton::action() const { return action_; }
void NSButton::setAction(SEL action) { action_ = action; }

void NSButton::performClick(NSObject*) {
  if (!enabled_ || isHidden()) return;
  // Holds a reference so the button outlives whatever the action does to it.
  NSPtr<NSButton> keep(this);
  ++clicks_;
  if (perform_) {
    std::function<void()> perform = perform_;  // the action may end the window and us
    perform();
    return;
  }
  if (action_) NSApp->sendAction(action_, target_, this);
}

NSInteger NSButton::clickCount() const { return clicks_; }

void NSButton::mouseDown(NSEvent*) { armed_ = enabled_; }

void NSButton::mouseUp(NSEvent* event) {
  bool armed = armed_;
  armed_ = NO;
  if (!armed || !event) return;
  NSPoint p = convertPointFromView(event->locationInWindow(), nullptr);
  if (NSPointInRect(p, bounds())) performClick(this);
}

BOOL NSButton::acceptsFirstMouse(NSEvent*) { return enabled_; }
