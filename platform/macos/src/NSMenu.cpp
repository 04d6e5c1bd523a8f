/*
 * Implements menus and menu items with manual reference counting. A menu retains each item it
 * holds and sets the item's back pointer; removal clears that pointer before releasing. Because
 * addItem refuses an item that has a menu, an item belongs to at most one menu. Items own their
 * title and represented object but not their target. When autoenabling is on, update asks the
 * application which object would receive each item's action and lets a responder decide.
 * performActionForItemAtIndex sends the action only for enabled non-separator items.
 */
#include "macos/NSMenu.h"

#include <algorithm>

#include "macos/NSApplication.h"
#include "macos/NSResponder.h"
#include "macos/NSString.h"

// --- NSMenuItem --------------------------------------------------------------------

NSMenuItem* NSMenuItem::alloc() { return new NSMenuItem(); }

// Starts with an empty title, so title() has an object from construction on.
NSMenuItem::NSMenuItem() : title_(NSString::alloc()->init()) {}
NSMenuItem::~NSMenuItem() = default;

void NSMenuItem::dealloc() {
  if (title_) title_->release();
  title_ = nullptr;
  if (representedObject_) representedObject_->release();
  representedObject_ = nullptr;
  NSObject::dealloc();
}

NSMenuItem* NSMenuItem::initWithTitle(const std::string& title, SEL action,
                                      const std::string& keyEquivalent) {
  setTitle(title);
  action_ = action;
  keyEquivalent_ = keyEquivalent;
  return this;
}

NSPtr<NSMenuItem> NSMenuItem::separatorItem() {
  // adopt takes over the reference alloc returned. A separator stays disabled because setEnabled
  // ignores it.
  NSMenuItem* item = alloc()->initWithTitle("", nullptr, "");
  item->separator_ = YES;
  item->enabled_ = NO;
  return NSPtr<NSMenuItem>::adopt(item);
}

NSString* NSMenuItem::title() const { return title_; }

void NSMenuItem::setTitle(const NSString* title) {
  // Copies the text rather than retaining the argument, and a null title or failed copy becomes
  // empty. The copy is made before the old title is released, so passing the item's own title
  // works.
  NSString* copy = NSString::alloc()->initWithUTF8String(title ? title->UTF8String() : "");
  if (!copy) copy = NSString::alloc()->init();
  title_->release();
  title_ = copy;
}

void NSMenuItem::setTitle(const std::string& title) {
  NSPtr<NSString> s = NSString::stringWithUTF8String(title.c_str());
  setTitle(s.get());
}

const std::string& NSMenuItem::keyEquivalent() const { return keyEquivalent_; }
SEL NSMenuItem::action() const { return action_; }
void NSMenuItem::setAction(SEL action) { action_ = action; }
NSObject* NSMenuItem::target() const { return target_; }
// The target is not retained, so the caller must keep it alive while the item can send to it.
void NSMenuItem::setTarget(NSObject* target) { target_ = target; }
NSObject* NSMenuItem::representedObject() const { return representedObject_; }

void NSMenuItem::setRepresentedObject(NSObject* object) {
  // Retain before release, so setting the same object again does not free it.
  if (object) object->retain();
  if (representedObject_) representedObject_->release();
  representedObject_ = object;
}

NSInteger NSMenuItem::tag() const { return tag_; }
void NSMenuItem::setTag(NSInteger tag) { tag_ = tag; }
BOOL NSMenuItem::isEnabled() const { return enabled_; }
void NSMenuItem::setEnabled(BOOL enabled) { enabled_ = enabled && !separator_; }
BOOL NSMenuItem::isSeparatorItem() const { return separator_; }
NSMenu* NSMenuItem::menu() const { return menu_; }

// --- NSMenu --------------------------------------------------------------------------

NSMenu* NSMenu::alloc() { return new NSMenu(); }

NSMenu::NSMenu() : title_(NSString::alloc()->init()) {}
NSMenu::~NSMenu() = default;

void NSMenu::dealloc() {
  removeAllItems();
  if (title_) title_->release();
  title_ = nullptr;
  NSObject::dealloc();
}

NSMenu* NSMenu::initWithTitle(const std::string& title) {
  NSString* s = NSString::alloc()->initWithUTF8String(title.c_str());
  if (s) {
    title_->release();
    title_ = s;
  }
  return this;
}

NSString* NSMenu::title() const { return title_; }

NSMenuItem* NSMenu::addItemWithTitle(const std::string& title, SEL action,
                                     const std::string& keyEquivalent) {
  NSMenuItem* item = NSMenuItem::alloc()->initWithTitle(title, action, keyEquivalent);
  addItem(item);
  // After this release the menu's retain is the only reference, so the returned pointer lives as
  // long as the item stays in the menu.
  item->release();  // the menu holds it now
  return item;
}

void NSMenu::addItem(NSMenuItem* item) {
  // An item already in a menu, this one included, is ignored rather than added twice.
  if (!item || item->menu_) return;
  item->retain();
  item->menu_ = this;
  items_.push_back(item);
}

void NSMenu::removeItem(NSMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->menu_ = nullptr;
  item->release();
}

void NSMenu::removeAllItems() {
  // Swapping first leaves the menu empty before any release runs, so code triggered by a release
  // sees no half-removed items.
  std::vector<NSMenuItem*> items;
  items.swap(items_);
  for (NSMenuItem* item : items) {
    item->menu_ = nullptr;
    item->release();
  }
}

std::vector<NSMenuItem*> NSMenu::itemArray() const { return items_; }
NSInteger NSMenu::numberOfItems() const { return static_cast<NSInteger>(items_.size()); }

NSMenuItem* NSMenu::itemAtIndex(NSInteger index) const {
  if (index < 0 || index >= numberOfItems()) return nullptr;
  return items_[static_cast<size_t>(index)];
}

NSMenuItem* NSMenu::itemWithTitle(const std::string& title) const {
  for (NSMenuItem* item : items_) {
    // Exact, case-sensitive match; the first item with that title wins.
    if (title == item->title()->UTF8String()) return item;
  }
  return nullptr;
}

NSInteger NSMenu::indexOfItem(const NSMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  // Returns -1 when the item is not in this menu.
  return it == items_.end() ? -1 : static_cast<NSInteger>(it - items_.begin());
}

BOOL NSMenu::autoenablesItems() const { return autoenables_; }
void NSMenu::setAutoenablesItems(BOOL flag) { autoenables_ = flag; }

void NSMenu::update() {
  if (!autoenables_) return;
  for (NSMenuItem* item : items_) {
    if (item->separator_) continue;
    if (!item->action_) {
      item->enabled_ = NO;  // nothing to send
      continue;
    }
    // The item is enabled only when a receiver is found; a responder receiver can still disable it
    // through validateMenuItem.
    NSObject* receiver = NSApp->targetForAction(item->action_, item->target_, item);
    BOOL enabled = receiver != nullptr;
    if (auto* responder = dynamic_cast<NSResponder*>(receiver))
      enabled = responder->validateMenuItem(item);
    item->enabled_ = enabled;
  }
}

void NSMenu::performActionForItemAtIndex(NSInteger index) {
  // An out-of-range index gives nullptr and nothing is sent. The NSPtr keeps the item alive while
  // the action runs, even if the action removes it from the menu.
  NSPtr<NSMenuItem> item(itemAtIndex(index));
  if (!item || item->separator_ || !item->enabled_ || !item->action_) return;
  NSApp->sendAction(item->action_, item->target_, item.get());
}
