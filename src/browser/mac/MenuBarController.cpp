#include "browser/mac/MenuBarController.h"

namespace pontis {

namespace {

const SEL kLeftClick10 = sel_registerName("leftClick10:");
// Left and right presses, and the bit of the press types AppKit sends
// with the Option key.
constexpr NSEventMask kPressMask = 0x8000a;
constexpr NSEventModifierFlags kOptionFlag = 0x80000;

}  // namespace

MenuBarController* MenuBarController::alloc() { return new MenuBarController(); }
MenuBarController::MenuBarController() = default;
MenuBarController::~MenuBarController() = default;

MenuBarController* MenuBarController::initWithImage(NSImage* image, NSMenu* menu) {
  setImage(image);
  menu_.reset(menu);
  return this;
}

void MenuBarController::dealloc() {
  // The monitor's handler and the item's button point at this controller.
  hideStatusItem();
  menu_ = nullptr;
  image_ = nullptr;
  handler_ = nullptr;
  NSObject::dealloc();
}

void MenuBarController::showStatusItem() {
  if (statusItem_) return;
  statusItem_ = NSStatusBar::systemStatusBar()->statusItemWithLength(NSSquareStatusItemLength);
  if (isYosemite())
    initStatusItem10();
  else
    initStatusItem();
}

void MenuBarController::hideStatusItem() {
  removeMonitor();
  if (!statusItem_) return;
  NSPtr<NSStatusItem> item = std::move(statusItem_);
  if (NSStatusBarButton* button = item->button()) button->setTarget(nullptr);
  if (auto* view = dynamic_cast<StatusItemButton*>(item->view())) view->setDelegate(nullptr);
  NSStatusBar::systemStatusBar()->removeStatusItem(item.get());
}

void MenuBarController::setImage(NSImage* image) {
  image_.reset(image);
  if (!statusItem_) return;
  if (isYosemite()) {
    statusItem_->button()->setImage(image);
  } else if (auto* view = dynamic_cast<StatusItemButton*>(statusItem_->view())) {
    view->setImage(image);
  }
}

NSView* MenuBarController::statusItemView() const {
  if (!statusItem_) return nullptr;
  if (isYosemite()) return statusItem_->button();
  return statusItem_->view();
}

BOOL MenuBarController::isYosemite() const {
  return statusItem_ && statusItem_->respondsToSelector(sel_registerName("button"));
}

void MenuBarController::initStatusItem10() {
  NSStatusBarButton* button = statusItem_->button();
  button->setImage(image_.get());
  button->setAppearsDisabled(NO);
  button->setTarget(this);
  button->setAction(kLeftClick10);
  // One monitor per controller: one left by an earlier item goes first.
  removeMonitor();
  monitor_ = NSEvent::addLocalMonitorForEventsMatchingMask(kPressMask, [this](NSEvent* event) {
    monitorSawPress(event);
    return event;  // the press goes on to its target unchanged
  });
}

void MenuBarController::monitorSawPress(NSEvent* event) {
  const bool press = event->type() == NSEventTypeLeftMouseDown ||
                     event->type() == NSEventTypeRightMouseDown ||
                     (event->modifierFlags() & kOptionFlag);
  if (!press) return;
  NSPtr<MenuBarController> keep(this);
  if (handler_) handler_(NO);
  if (!menu_) return;
  // Only a press on the item itself brings the delegate's window forward:
  // a click in any other window of the application must not raise it.
  NSStatusBarButton* button = statusItem_ ? statusItem_->button() : nullptr;
  const bool onItem = button && button->window() && event->window() == button->window();
  if (onItem && delegate_) delegate_->menuBarControllerStatusChanged(NO);
  // Any press attaches the menu, so that the next click on the item opens it.
  if (statusItem_) statusItem_->setMenu(menu_.get());
}

void MenuBarController::removeMonitor() {
  if (!monitor_) return;
  NSEvent::removeMonitor(monitor_.get());
  monitor_ = nullptr;
}

void MenuBarController::leftClick10(NSObject*) {
  NSPtr<MenuBarController> keep(this);
  if (handler_) handler_(YES);
  if (delegate_) delegate_->menuBarControllerStatusChanged(YES);
}

void MenuBarController::initStatusItem() {
  statusItem_->setHighlightMode(YES);
  NSPtr<StatusItemButton> view =
      NSPtr<StatusItemButton>::adopt(StatusItemButton::alloc()->initWithImage(image_.get()));
  view->setDelegate(this);
  statusItem_->setView(view.get());
}

void MenuBarController::statusItemButtonLeftClick(NSObject* sender) { leftClick10(sender); }

void MenuBarController::statusItemButtonRightClick(NSObject*) {
  NSPtr<MenuBarController> keep(this);
  if (handler_) handler_(NO);
  if (delegate_) delegate_->menuBarControllerStatusChanged(NO);
  if (statusItem_) statusItem_->popUpStatusItemMenu(menu_.get());
}

BOOL MenuBarController::respondsToSelector(SEL selector) const {
  return selector == kLeftClick10 || NSObject::respondsToSelector(selector);
}

BOOL MenuBarController::performSelectorWithObject(SEL selector, NSObject* object) {
  if (selector != kLeftClick10) return NSObject::performSelectorWithObject(selector, object);
  leftClick10(object);
  return YES;
}

}  // namespace pontis
