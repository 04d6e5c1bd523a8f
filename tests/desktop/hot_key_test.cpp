// Global hot keys: the page's bits and character become a Carbon hot key of
// the shell's own signature; presses come back as the page's id.
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "../window/WindowTestSupport.h"
#include "browser/mac/HotKeyHandler.h"
#include "host_hot_keys.h"

namespace window_test {
namespace {

using pontis::HKHotkeyManager;
using pontis::HotKeyHandler;
using desktop_test::HostHandler;
using desktop_test::kHostSignature;

std::vector<long>& Fired() {
  static std::vector<long> fired;
  return fired;
}

void Record(long id) { Fired().push_back(id); }

class HotKeyTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    Fired().clear();
    handler_ = HotKeyHandler::sharedInstance();
    handler_->setHotkeyCallBack(Record);
  }
  void TearDown() override {
    for (int id : used_) handler_->unregisterHotKey(id);
    handler_->setHotkeyCallBack(nullptr);
    WindowTest::TearDown();
  }
  void Register(int id, int modifiers, int key) {
    used_.push_back(id);
    handler_->registerHotKey(id, modifiers, key);
  }
  // The registration of this library for a key, if any.
  static const macos_test::HotKeyRecord* Ours(uint32_t keyCode) {
    static macos_test::HotKeyRecord found;
    for (const auto& r : macos_test::RegisteredHotKeys()) {
      if (r.keyCode == keyCode && r.hotKeyID.signature == pontis::kHotKeySignature) {
        found = r;
        return &found;
      }
    }
    return nullptr;
  }

  HotKeyHandler* handler_ = nullptr;
  std::vector<int> used_;
};

TEST_F(HotKeyTest, PageBitsAndCharactersBecomeCarbonKeys) {
  const struct {
    int modifiers;
    int key;
    uint32_t keyCode;
    uint32_t mask;
  } cases[] = {
      {10, 'K', kVK_ANSI_K, controlKey | cmdKey},
      {10, 'k', kVK_ANSI_K, controlKey | cmdKey},  // the same key in either case
      {0, '1', kVK_ANSI_1, 0},                      // the main keyboard's 1
      {1 | 4, '/', kVK_ANSI_Slash, optionKey | shiftKey},
      {16 | 8, 0x100 + 'v', kVK_ANSI_V, cmdKey},    // other bits, high byte ignored
  };
  int id = 100;
  for (const auto& c : cases) {
    Register(++id, c.modifiers, c.key);
    const macos_test::HotKeyRecord* r = Ours(c.keyCode);
    ASSERT_NE(r, nullptr) << c.key;
    EXPECT_EQ(r->modifiers, c.mask) << c.key;
    EXPECT_EQ(macos_test::PressHotKey(c.keyCode, c.mask), noErr);
    EXPECT_EQ(Fired().back(), id) << "the page's own id comes back";
    handler_->unregisterHotKey(id);
    EXPECT_EQ(Ours(c.keyCode), nullptr);
  }
}

TEST_F(HotKeyTest, ACharacterWithoutAKeyBindsNothing) {
  for (int key : {int{' '}, int{';'}, 0xE9, 0}) {
    Register(7, 2, key);
    EXPECT_TRUE(macos_test::RegisteredHotKeys().empty()) << key;
    EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_A, controlKey), eventNotHandledErr)
        << "never the A key";
  }
}

TEST_F(HotKeyTest, ANewRegistrationOfAnIdReplacesItsKey) {
  Register(5, 8, 'a');
  Register(5, 8, 'b');
  EXPECT_EQ(Ours(kVK_ANSI_A), nullptr);
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_B, cmdKey), noErr);
  EXPECT_EQ(Fired(), (std::vector<long>{5}));
  handler_->unregisterHotKey(5);
  handler_->unregisterHotKey(5);
  handler_->unregisterHotKey(999);  // never registered
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_B, cmdKey), eventNotHandledErr);
  // A registration the system refuses leaves nothing behind.
  macos_test::ReserveHotKey(kVK_ANSI_C, cmdKey);
  Register(6, 8, 'c');
  EXPECT_TRUE(macos_test::RegisteredHotKeys().empty());
  EXPECT_EQ(Fired(), (std::vector<long>{5}));
  // Without a callback a press does nothing.
  Register(8, 8, 'd');
  handler_->setHotkeyCallBack(nullptr);
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_D, cmdKey), noErr);
  EXPECT_EQ(Fired(), (std::vector<long>{5}));
}

// The manager on its own: ids, texts and the dispatch of its handler.
class Target : public NSObject {
 public:
  static Target* make() { return new Target(); }
  BOOL respondsToSelector(SEL s) const override { return s == sel_registerName("hit:"); }
  BOOL performSelectorWithObject(SEL, NSObject* data) override {
    hits.push_back(dynamic_cast<NSNumber*>(data)->integerValue());
    return YES;
  }
  std::vector<long> hits;
};

TEST_F(HotKeyTest, TheManagerPassesOnKeysThatAreNotItsOwn) {
  // The host's handler first, then a manager whose handler runs before it.
  std::vector<uint32_t> host;
  const EventTypeSpec pressed{kEventClassKeyboard, kEventHotKeyPressed};
  EventHandlerRef hostHandler = nullptr;
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), HostHandler, 1, &pressed, &host,
                                &hostHandler),
            noErr);
  const size_t handlers = macos_test::EventHandlerCount();
  NSPtr<HKHotkeyManager> manager =
      NSPtr<HKHotkeyManager>::adopt(HKHotkeyManager::alloc()->init());
  EXPECT_EQ(macos_test::EventHandlerCount(), handlers + 1);
  NSPtr<Target> target = NSPtr<Target>::adopt(Target::make());
  const SEL hit = sel_registerName("hit:");

  // The host's own key, with the id the manager's next binding will have.
  EventHotKeyRef hostKey = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kVK_F5, 0, EventHotKeyID{kHostSignature, 1},
                                GetApplicationEventTarget(), 0, &hostKey),
            noErr);
  EXPECT_EQ(manager->bind("Ctrl  cmd K", target.get(), hit, 41), 1u);
  EXPECT_EQ(manager->bind("cmd cmd f2", target.get(), hit, 42), 2u) << "cmd twice is still cmd";
  EXPECT_EQ(manager->bind("shift", target.get(), hit, 43), 0u) << "no key word";
  EXPECT_EQ(manager->bind("ctrl nokey", target.get(), hit, 44), 0u);

  EXPECT_EQ(macos_test::PressHotKey(kVK_F5, 0), noErr);
  EXPECT_EQ(host, (std::vector<uint32_t>{1}));
  EXPECT_TRUE(target->hits.empty()) << "the host's key, with the same id, is not the manager's";

  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, controlKey | cmdKey), noErr);
  EXPECT_EQ(macos_test::PressHotKey(kVK_F2, cmdKey), noErr);
  EXPECT_EQ(target->hits, (std::vector<long>{41, 42}));
  EXPECT_EQ(host.size(), 1u);

  manager->unbind(1);
  manager->unbind(1);
  EXPECT_EQ(manager->bind("ctrl cmd k", target.get(), hit, 45), 3u) << "ids are not reused";
  EXPECT_FALSE(manager->_dispatch(1));
  EXPECT_TRUE(manager->_dispatch(3));
  EXPECT_EQ(target->hits.back(), 45);

  // The manager goes: its keys and its handler with it.
  manager = nullptr;
  EXPECT_EQ(macos_test::EventHandlerCount(), handlers);
  EXPECT_EQ(Ours(kVK_ANSI_K), nullptr);
  EXPECT_EQ(macos_test::PressHotKey(kVK_F5, 0), noErr);
  EXPECT_EQ(host.size(), 2u);
  UnregisterEventHotKey(hostKey);
  RemoveEventHandler(hostHandler);
}

TEST_F(HotKeyTest, EveryKeyWordBindsTheKeyItNames) {
  // The main keyboard by the layer's key codes: the character at index i is
  // the key of code i; a blank stands for a code whose key no word names
  // (Return is named by a word below; = - ] [ ' ; \ are no words at all).
  const std::string byCode = "asdfhgzxcv bqweryt123465 97 80 ou ip lj k  ,/nm.";
  ASSERT_EQ(byCode.size(), size_t{kVK_ANSI_Period} + 1);
  std::vector<std::pair<std::string, uint32_t>> words;
  for (size_t code = 0; code < byCode.size(); ++code) {
    if (byCode[code] != ' ') words.emplace_back(std::string(1, byCode[code]), code);
  }
  const uint32_t functionKeys[] = {kVK_F1,  kVK_F2,  kVK_F3,  kVK_F4,  kVK_F5,
                                   kVK_F6,  kVK_F7,  kVK_F8,  kVK_F9,  kVK_F10,
                                   kVK_F11, kVK_F12, kVK_F13, kVK_F14, kVK_F15};
  for (size_t i = 0; i < 15; ++i) words.emplace_back("f" + std::to_string(i + 1), functionKeys[i]);
  for (const auto& named : std::vector<std::pair<std::string, uint32_t>>{
           {"escape", kVK_Escape}, {"esc", kVK_Escape}, {"space", kVK_Space},
           {"enter", kVK_Return}, {"tab", kVK_Tab}, {"backspace", kVK_Delete},
           {"bkspc", kVK_Delete}, {"left", kVK_LeftArrow}, {"right", kVK_RightArrow},
           {"down", kVK_DownArrow}, {"up", kVK_UpArrow}})
    words.push_back(named);
  ASSERT_EQ(words.size(), 65u) << "every word of the table";

  NSPtr<HKHotkeyManager> manager =
      NSPtr<HKHotkeyManager>::adopt(HKHotkeyManager::alloc()->init());
  NSPtr<Target> target = NSPtr<Target>::adopt(Target::make());
  long data = 0;
  for (const auto& [lower, keyCode] : words) {
    std::string upper = lower;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Either case of the word names the same key.
    for (const std::string& word : {lower, upper}) {
      const uint64_t binding =
          manager->bind("cmd " + word, target.get(), sel_registerName("hit:"), ++data);
      ASSERT_NE(binding, 0u) << word;
      const macos_test::HotKeyRecord* r = Ours(keyCode);
      ASSERT_NE(r, nullptr) << word;
      EXPECT_EQ(r->modifiers, static_cast<uint32_t>(cmdKey)) << word;
      EXPECT_EQ(macos_test::PressHotKey(keyCode, cmdKey), noErr) << word;
      EXPECT_EQ(target->hits, std::vector<long>{data}) << word;
      target->hits.clear();
      manager->unbind(binding);
      EXPECT_EQ(Ours(keyCode), nullptr) << word;
    }
  }
  // The other characters of the main keyboard name no key.
  for (const char* other : {"=", "-", "]", "[", "'", ";", "\\"})
    EXPECT_EQ(manager->bind(std::string("cmd ") + other, target.get(), sel_registerName("hit:"),
                            0),
              0u)
        << other;
}

}  // namespace
}  // namespace window_test
