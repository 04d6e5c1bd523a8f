/*
 * Turns page hot keys into Carbon registrations and routes presses back to the page. HotKeyHandler
 * converts a page's modifier bits and character into words, and HKHotkeyManager::bind parses those
 * words into a Carbon mask and key code. An HKHotkey is registered under the library signature
 * with a fresh binding id and is stored in the manager's table. On a press, hotkeyHandler reads
 * the id, the manager finds its record, and invoke performs "hotKeyEvent:" with the page id, which
 * ends in the handler's callback. HotKeyHandler keeps its own map from page id to binding id so
 * that a page can replace or drop its key.
 */
#include "browser/mac/HotKeyHandler.h"

#include <cctype>
#include <climits>
#include <mutex>
#include <string>

#include "CefClient.h"
#include "browser/ClientHandler.h"
#include "sarn/Log.h"

namespace pontis {

namespace {

const char kLogSource[] = "HotKeyHandler";

struct Word {
  const char* text;
  uint32_t value;
};

// Modifier words and their Carbon masks.
constexpr Word kModifierWords[] = {
    {"apple", cmdKey},    {"cmd", cmdKey},        {"command", cmdKey}, {"shift", shiftKey},
    {"opt", optionKey},   {"option", optionKey},  {"alt", optionKey},  {"ctrl", controlKey},
    {"ctl", controlKey},  {"control", controlKey},
};

// Key words and the virtual key codes of the keys they name.
constexpr Word kKeyWords[] = {
    {"a", kVK_ANSI_A},       {"b", kVK_ANSI_B},      {"c", kVK_ANSI_C},
    {"d", kVK_ANSI_D},       {"e", kVK_ANSI_E},      {"f", kVK_ANSI_F},
    {"g", kVK_ANSI_G},       {"h", kVK_ANSI_H},      {"i", kVK_ANSI_I},
    {"j", kVK_ANSI_J},       {"k", kVK_ANSI_K},      {"l", kVK_ANSI_L},
    {"m", kVK_ANSI_M},       {"n", kVK_ANSI_N},      {"o", kVK_ANSI_O},
    {"p", kVK_ANSI_P},       {"q", kVK_ANSI_Q},      {"r", kVK_ANSI_R},
    {"s", kVK_ANSI_S},       {"t", kVK_ANSI_T},      {"u", kVK_ANSI_U},
    {"v", kVK_ANSI_V},       {"w", kVK_ANSI_W},      {"x", kVK_ANSI_X},
    {"y", kVK_ANSI_Y},       {"z", kVK_ANSI_Z},      {"0", kVK_ANSI_0},
    {"1", kVK_ANSI_1},       {"2", kVK_ANSI_2},      {"3", kVK_ANSI_3},
    {"4", kVK_ANSI_4},       {"5", kVK_ANSI_5},      {"6", kVK_ANSI_6},
    {"7", kVK_ANSI_7},       {"8", kVK_ANSI_8},      {"9", kVK_ANSI_9},
    {",", kVK_ANSI_Comma},   {".", kVK_ANSI_Period}, {"/", kVK_ANSI_Slash},
    {"f1", kVK_F1},          {"f2", kVK_F2},         {"f3", kVK_F3},
    {"f4", kVK_F4},          {"f5", kVK_F5},         {"f6", kVK_F6},
    {"f7", kVK_F7},          {"f8", kVK_F8},         {"f9", kVK_F9},
    {"f10", kVK_F10},        {"f11", kVK_F11},       {"f12", kVK_F12},
    {"f13", kVK_F13},        {"f14", kVK_F14},       {"f15", kVK_F15},
    {"escape", kVK_Escape},  {"esc", kVK_Escape},    {"space", kVK_Space},
    {"enter", kVK_Return},   {"tab", kVK_Tab},       {"backspace", kVK_Delete},
    {"bkspc", kVK_Delete},   {"left", kVK_LeftArrow}, {"right", kVK_RightArrow},
    {"down", kVK_DownArrow}, {"up", kVK_UpArrow},
};

// A linear scan with an exact, case-sensitive match, where the first matching entry wins. On a
// miss |value| is left as it was. For example, "cmd" yields cmdKey.
template <size_t N>
bool Look(const Word (&table)[N], const std::string& word, uint32_t& value) {
  for (const Word& w : table) {
    if (word == w.text) {
      value = w.value;
      return true;
    }
  }
  return false;
}

// Registered once at static initialisation. It is the action given to every binding and is also
// the selector HotKeyHandler recognises when asked to respond or perform.
const SEL kHotKeyEvent = sel_registerName("hotKeyEvent:");

// Both dictionaries are keyed by these numbers, so ids must go through the same conversion on
// insert and on lookup.
NSPtr<NSNumber> Number(long long value) {
  return NSNumber::numberWithInteger(static_cast<NSInteger>(value));
}

}  // namespace

// ---- The page event ----------------------------------------------------------------------

void HandleHotKeyEvent(long id) {
  scoped_refptr<ClientHandler> handler = CefClient::GetInstance()->clientHandler();
  // Without a client handler the page event is dropped.
  if (!handler) return;
  // For id 7 this runs "var e = new CustomEvent('HotKey',{detail:{id:
  // 7},});document.dispatchEvent(e);" in every browser.
  handler->ExecuteJSForAllBrowsers(L"var e = new CustomEvent('HotKey',{detail:{id: " +
                                   std::to_wstring(id) + L"},});document.dispatchEvent(e);");
}

// ---- HKHotkey -------------------------------------------------------------------------------

HKHotkey* HKHotkey::alloc() { return new HKHotkey(); }
HKHotkey::HKHotkey() = default;
HKHotkey::~HKHotkey() = default;

HKHotkey* HKHotkey::initWithHotkeyID(uint64_t bindingId, uint64_t keyCode, uint64_t modifiers,
                                     NSObject* target, SEL action, long long data) {
  // The binding id becomes the Carbon hot key id, which is how a press is mapped back to its
  // record in the manager's table.
  const EventHotKeyID hotKeyID{kHotKeySignature, static_cast<uint32_t>(bindingId)};
  // Values wider than 32 bits are refused with paramErr before Carbon is called, because the casts
  // would truncate them. For example, binding id 2^32 would otherwise register as 0.
  const OSStatus status =
      bindingId > UINT32_MAX || keyCode > UINT32_MAX || modifiers > UINT32_MAX
          ? paramErr
          : RegisterEventHotKey(static_cast<uint32_t>(keyCode), static_cast<uint32_t>(modifiers),
                                hotKeyID, GetApplicationEventTarget(), 0, &_ref);
  if (status != noErr) {
    Log(kLogSource, 200, 2).Stream() << "hot key refused by the system, key code " << keyCode
                                     << ", modifiers " << modifiers << ", status " << status;
    // Clearing the ref keeps dealloc from unregistering a key that was never registered. The
    // release drops the alloc reference, so callers must use only the null return value.
    _ref = nullptr;
    release();
    return nullptr;
  }
  // Retained before storing, and balanced by the release in dealloc.
  if (target) target->retain();
  _target = target;
  _action = action;
  _cbData = data;
  return this;
}

void HKHotkey::dealloc() {
  // Unregistering here ties the Carbon key's lifetime to the record's, so removing the record from
  // the manager's table ends the hot key.
  if (_ref) UnregisterEventHotKey(_ref);
  _ref = nullptr;
  if (_target) _target->release();
  _target = nullptr;
  NSObject::dealloc();
}

void HKHotkey::invoke() {
  // A record without a target or an action ignores presses.
  if (!_target || !_action) return;
  NSPtr<NSObject> target(_target);
  NSPtr<NSNumber> data = Number(_cbData);
  // Under HotKeyHandler the data is the page id, so the target receives that id as an NSNumber.
  target->performSelectorWithObject(_action, data.get());
}

// ---- HKHotkeyManager ------------------------------------------------------------------

OSStatus hotkeyHandler(EventHandlerCallRef, EventRef event, void* userData) {
  EventHotKeyID id{};
  // If the hot key id cannot be read, the event is reported as not handled so that other handlers
  // still get it.
  if (GetEventParameter(event, kEventParamDirectObject, typeEventHotKeyID, nullptr, sizeof id,
                        nullptr, &id) != noErr)
    return eventNotHandledErr;
  // Only our own keys: the host's hot keys go on to its handlers.
  if (id.signature != kHotKeySignature) return eventNotHandledErr;
  auto* manager = static_cast<HKHotkeyManager*>(userData);
  // A press whose binding has been removed is also passed on rather than swallowed.
  return manager && manager->_dispatch(id.id) ? noErr : eventNotHandledErr;
}

HKHotkeyManager* HKHotkeyManager::alloc() { return new HKHotkeyManager(); }
HKHotkeyManager::HKHotkeyManager() = default;
HKHotkeyManager::~HKHotkeyManager() = default;

HKHotkeyManager* HKHotkeyManager::init() {
  _hotkeys = NSMutableDictionary::dictionary();
  // Ids start at 1 so that 0 can mean "nothing bound" in bind's result.
  _nextId = 1;
  const EventTypeSpec pressed{kEventClassKeyboard, kEventHotKeyPressed};
  // Only hot-key-pressed events reach the handler. Its user data is this object, which is why
  // dealloc must remove the handler before the manager goes away.
  InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(hotkeyHandler), 1, &pressed,
                      this, &_handler);
  return this;
}

void HKHotkeyManager::dealloc() {
  // The handler's user data is this manager.
  if (_handler) RemoveEventHandler(_handler);
  _handler = nullptr;
  // Dropping the table ends every remaining binding along with its Carbon registration.
  _hotkeys = nullptr;
  NSObject::dealloc();
}

bool HKHotkeyManager::ModifierMask(const std::string& word, uint32_t& mask) {
  // The tables hold only lower-case words; bind lowercases the text before looking words up.
  return Look(kModifierWords, word, mask);
}

bool HKHotkeyManager::KeyCode(const std::string& word, uint32_t& code) {
  return Look(kKeyWords, word, code);
}

uint64_t HKHotkeyManager::bind(const std::string& text, NSObject* target, SEL action,
                               long long data) {
  std::string lower = text;
  // Characters pass through unsigned char so that bytes above 127 never reach tolower as negative
  // values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint32_t mask = 0;
  uint32_t keyCode = 0;
  bool haveKey = false;
  size_t start = 0;
  // Splits on single blanks, so a run of blanks yields empty words, which match nothing and are
  // skipped like any unknown word. The text " ctrl   k" gives "", "ctrl", "", "", "k", which
  // produce mask controlKey and key kVK_ANSI_K.
  while (true) {
    const size_t blank = lower.find(' ', start);
    const std::string word =
        lower.substr(start, blank == std::string::npos ? std::string::npos : blank - start);
    uint32_t value = 0;
    if (ModifierMask(word, value)) {
      mask |= value;  // a word given twice is still one modifier
    } else if (KeyCode(word, value)) {
      keyCode = value;  // the last key word wins
      haveKey = true;
    }
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  if (!haveKey) {
    // A text made only of modifiers or unknown words is logged and binds nothing.
    Log(kLogSource, 260, 2).Stream() << "hot key names no key, nothing bound: \"" << text << "\"";
    return 0;
  }
  return bindKeyRef(keyCode, mask, target, action, data);
}

uint64_t HKHotkeyManager::bindKeyRef(uint64_t keyCode, uint64_t mask, NSObject* target,
                                     SEL action, long long data) {
  // The id is taken before registration, so a refused registration still uses up an id and ids are
  // never reused.
  const uint64_t bindingId = _nextId++;
  HKHotkey* record =
      HKHotkey::alloc()->initWithHotkeyID(bindingId, keyCode, mask, target, action, data);
  if (!record) return 0;
  _hotkeys->setObject(record, Number(static_cast<long long>(bindingId)).get());
  // After this release the table's entry is the record's only owner, so removing it in unbind ends
  // the registration.
  record->release();  // the table holds it
  return bindingId;
}

void HKHotkeyManager::unbind(uint64_t bindingId) {
  _hotkeys->removeObjectForKey(Number(static_cast<long long>(bindingId)).get());
}

bool HKHotkeyManager::_dispatch(uint64_t bindingId) {
  // A value that is not an HKHotkey is treated the same as no binding.
  NSPtr<HKHotkey> record(dynamic_cast<HKHotkey*>(
      _hotkeys->objectForKey(Number(static_cast<long long>(bindingId)).get())));
  if (!record) return false;
  record->invoke();
  return true;
}

// ---- HotKeyHandler ----------------------------------------------------------------------

HotKeyHandler::HotKeyHandler() = default;
HotKeyHandler::~HotKeyHandler() = default;

HotKeyHandler* HotKeyHandler::sharedInstance() {
  // A function-local static is initialised once, even with concurrent first calls, and is never
  // released.
  static HotKeyHandler* handler = (new HotKeyHandler())->init();
  return handler;
}

HotKeyHandler* HotKeyHandler::init() {
  // adopt takes over the alloc reference instead of adding another.
  hkm = NSPtr<HKHotkeyManager>::adopt(HKHotkeyManager::alloc()->init());
  hotKeyDic = NSMutableDictionary::dictionary();
  hotkeyCallBack_ = nullptr;
  return this;
}

// Every text has four blanks and ends in the key character. Modifiers 10 (ctrl and command) with
// key 'K' give " ctrl  command K", which bind lowercases to a ctrl-command-k binding. A character
// with no key word, such as a return, binds nothing.
void HotKeyHandler::registerHotKey(int id, int modifiers, int key) {
  std::string text;
  text += (modifiers & 1) ? "alt" : "";
  text += ' ';
  text += (modifiers & 2) ? "ctrl" : "";
  text += ' ';
  text += (modifiers & 4) ? "shift" : "";
  text += ' ';
  text += (modifiers & 8) ? "command" : "";
  text += ' ';
  // Only the low byte is kept: key 0x14B becomes 'K'.
  text += static_cast<char>(key & 0xFF);
  NSPtr<NSNumber> pageId = Number(id);
  // The old binding is removed before the new one is tried, so a refused new combination leaves
  // the page with no hot key.
  if (auto* old = dynamic_cast<NSNumber*>(hotKeyDic->objectForKey(pageId.get()))) {
    hkm->unbind(static_cast<uint64_t>(old->integerValue()));
    hotKeyDic->removeObjectForKey(pageId.get());
  }
  // Passing the page id as the binding's data is how a press reports which page registered it.
  const uint64_t bindingId = hkm->bind(text, this, kHotKeyEvent, id);
  // The page id is recorded only when a binding was made.
  if (bindingId) hotKeyDic->setObject(Number(static_cast<long long>(bindingId)).get(), pageId.get());
}

void HotKeyHandler::unregisterHotKey(int id) {
  NSPtr<NSNumber> pageId = Number(id);
  if (auto* binding = dynamic_cast<NSNumber*>(hotKeyDic->objectForKey(pageId.get())))
    hkm->unbind(static_cast<uint64_t>(binding->integerValue()));
}

void HotKeyHandler::hotKeyEvent(long long id) {
  // Presses are ignored until a callback is set.
  if (hotkeyCallBack_) hotkeyCallBack_(static_cast<long>(id));
}

BOOL HotKeyHandler::respondsToSelector(SEL selector) const {
  // Advertises the binding action so that targets checked with respondsToSelector accept it.
  return selector == kHotKeyEvent || NSObject::respondsToSelector(selector);
}

BOOL HotKeyHandler::performSelectorWithObject(SEL selector, NSObject* object) {
  // YES is returned for the binding action even when the object is not a number, in which case the
  // callback is not called.
  if (selector != kHotKeyEvent) return NSObject::performSelectorWithObject(selector, object);
  auto* number = dynamic_cast<NSNumber*>(object);
  if (number) hotKeyEvent(number->integerValue());
  return YES;
}

}  // namespace pontis
