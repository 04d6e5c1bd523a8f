// System-wide hot keys that pages register: the page's id, modifier bits
// and character become a textual binding ("ctrl command k"), which the
// manager turns into a Carbon hot key; a press comes back through the
// manager's Carbon handler to the handler, which calls the callback with
// the page's id. Hot keys belong to the application, not to a window.
// Main thread only.
#ifndef PONTIS_SRC_BROWSER_MAC_HOTKEYHANDLER_H_
#define PONTIS_SRC_BROWSER_MAC_HOTKEYHANDLER_H_

#include <cstdint>
#include <string>

#include "macos/AppKit.h"
#include "macos/Carbon.h"
#include "pontis_export.h"

namespace pontis {

// Sends the page event "HotKey" with the page's id to every browser.
PONTIS_EXPORT void HandleHotKeyEvent(long id);

// The signature of every hot key this library registers: events of other
// signatures (the host's own hot keys) are not ours and pass on.
inline constexpr OSType kHotKeySignature = MacFourCharCode('P', 'n', 'H', 'K');

// One Carbon registration; unregistered when the record goes.
class PONTIS_EXPORT HKHotkey : public NSObject {
 public:
  static HKHotkey* alloc();
  // Registers the key; nil (and the object released) when the system
  // refuses it. The target is retained; |data| is handed to the action.
  HKHotkey* initWithHotkeyID(uint64_t bindingId, uint64_t keyCode, uint64_t modifiers,
                             NSObject* target, SEL action, long long data);
  // Sends the action to the target with the data (as an NSNumber).
  void invoke();

 protected:
  HKHotkey();
  ~HKHotkey() override;
  void dealloc() override;

 private:
  NSObject* _target = nullptr;  // retained
  SEL _action = nullptr;
  EventHotKeyRef _ref = nullptr;
  long long _cbData = 0;
};

class PONTIS_EXPORT HKHotkeyManager : public NSObject {
 public:
  static HKHotkeyManager* alloc();
  // Installs the Carbon handler for hot-key presses, for as long as the
  // manager lives (the shared handler's: the life of the process).
  HKHotkeyManager* init();

  // Binds a text of blank-separated words (modifier words and one key
  // word, any case). Answers the binding id, or 0 when nothing was bound:
  // the text names no key, or the system refused the combination.
  uint64_t bind(const std::string& text, NSObject* target, SEL action, long long data);
  uint64_t bindKeyRef(uint64_t keyCode, uint64_t mask, NSObject* target, SEL action,
                      long long data);
  // Ends a binding; an unknown id changes nothing.
  void unbind(uint64_t bindingId);
  // Invokes a binding; whether one exists.
  bool _dispatch(uint64_t bindingId);

  // The Carbon mask of a modifier word and the key code of a key word
  // (lower-case); false for a word that is neither.
  static bool ModifierMask(const std::string& word, uint32_t& mask);
  static bool KeyCode(const std::string& word, uint32_t& code);

 protected:
  HKHotkeyManager();
  ~HKHotkeyManager() override;
  void dealloc() override;

 private:
  NSPtr<NSMutableDictionary> _hotkeys;  // binding id -> HKHotkey
  uint64_t _nextId = 1;
  EventHandlerRef _handler = nullptr;
};

// The Carbon handler the manager installs; |userData| is the manager.
OSStatus hotkeyHandler(EventHandlerCallRef next, EventRef event, void* userData);

class PONTIS_EXPORT HotKeyHandler : public NSObject {
 public:
  typedef void (*HotKeyCallBack)(long id);

  // Made on first use, exactly once, and never released.
  static HotKeyHandler* sharedInstance();

  HotKeyCallBack hotkeyCallBack() const { return hotkeyCallBack_; }
  void setHotkeyCallBack(HotKeyCallBack callBack) { hotkeyCallBack_ = callBack; }

  // Page modifier bits: 1 alt, 2 ctrl, 4 shift, 8 command; |key| is a
  // character code (its low 8 bits). A new registration of the same id
  // replaces the old one.
  void registerHotKey(int id, int modifiers, int key);
  void unregisterHotKey(int id);
  // The action of every binding: the callback with the page's id.
  void hotKeyEvent(long long id);

  // "hotKeyEvent:" with an NSNumber.
  BOOL respondsToSelector(SEL selector) const override;
  BOOL performSelectorWithObject(SEL selector, NSObject* object) override;

  HKHotkeyManager* manager() const { return hkm.get(); }

 protected:
  HotKeyHandler();
  ~HotKeyHandler() override;

 private:
  HotKeyHandler* init();

  HotKeyCallBack hotkeyCallBack_ = nullptr;
  NSPtr<HKHotkeyManager> hkm;
  NSPtr<NSMutableDictionary> hotKeyDic;  // page id -> binding id
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_MAC_HOTKEYHANDLER_H_
