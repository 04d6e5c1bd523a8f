// Menus and their items, as a status item shows them. Choosing an item sends
// its action to its target through NSApplication::sendAction. A menu that
// is shown stays open until a user (macos_test::ChooseMenuItem or
// DismissMenu) ends it: the call that opened it returns at once. Main
// thread only.
#pragma once

#include <string>
#include <vector>

#include "macos/NSObject.h"

class NSMenu;
class NSString;

class NSMenuItem : public NSObject {
 public:
  static NSMenuItem* alloc();
  NSMenuItem* initWithTitle(const std::string& title, SEL action,
                            const std::string& keyEquivalent);
  // A +0 separator (held by the returned handle).
  static NSPtr<NSMenuItem> separatorItem();

  // Never nil. Owned by the item.
  NSString* title() const;
  void setTitle(const std::string& title);
  void setTitle(const NSString* title);
  const std::string& keyEquivalent() const;
  SEL action() const;
  void setAction(SEL action);
  // Not retained, as in Cocoa: whoever sets a target must clear it before
  // the target ends.
  NSObject* target() const;
  void setTarget(NSObject* target);
  // Retained.
  NSObject* representedObject() const;
  void setRepresentedObject(NSObject* object);
  NSInteger tag() const;
  void setTag(NSInteger tag);
  // YES by default; a menu that autoenables its items sets it when it
  // opens (see NSMenu::update).
  BOOL isEnabled() const;
  void setEnabled(BOOL enabled);
  BOOL isSeparatorItem() const;
  // The menu that holds the item (not retained), or nil.
  NSMenu* menu() const;

 protected:
  NSMenuItem();
  ~NSMenuItem() override;
  void dealloc() override;

 private:
  friend class NSMenu;

  NSString* title_ = nullptr;  // retained
  std::string keyEquivalent_;
  SEL action_ = nullptr;
  NSObject* target_ = nullptr;
  NSObject* representedObject_ = nullptr;  // retained
  NSInteger tag_ = 0;
  BOOL enabled_ = YES;
  BOOL separator_ = NO;
  NSMenu* menu_ = nullptr;
};

class NSMenu : public NSObject {
 public:
  static NSMenu* alloc();
  NSMenu* initWithTitle(const std::string& title);

  // Never nil. Owned by the menu.
  NSString* title() const;

  // Makes an item, adds it last and answers it (held by the menu, not
  // retained for the caller).
  NSMenuItem* addItemWithTitle(const std::string& title, SEL action,
                               const std::string& keyEquivalent);
  // Retains the item. An item of another menu, or nil, is ignored.
  void addItem(NSMenuItem* item);
  void removeItem(NSMenuItem* item);
  void removeAllItems();
  std::vector<NSMenuItem*> itemArray() const;
  NSInteger numberOfItems() const;
  // nil past the end.
  NSMenuItem* itemAtIndex(NSInteger index) const;
  NSMenuItem* itemWithTitle(const std::string& title) const;
  NSInteger indexOfItem(const NSMenuItem* item) const;

  // YES by default.
  BOOL autoenablesItems() const;
  void setAutoenablesItems(BOOL flag);
  // With autoenabling, an item without an action is disabled, and one with
  // an action is enabled when the object
  // that would receive it (its target, or for a nil target the key window's
  // responder chain, then the application) responds to the action and,
  // when that object is a responder, its validateMenuItem agrees.
  void update();
  // What choosing the item does: its action goes to its target. Nothing
  // for a disabled or separator item or one without an action.
  void performActionForItemAtIndex(NSInteger index);

 protected:
  NSMenu();
  ~NSMenu() override;
  void dealloc() override;

 private:
  NSString* title_ = nullptr;        // retained
  std::vector<NSMenuItem*> items_;  // retained
  BOOL autoenables_ = YES;
};
