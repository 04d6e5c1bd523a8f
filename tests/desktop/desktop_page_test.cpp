// End to end: pages in renderer sub-processes of the helper register hot
// keys and fill the status menu through the bridge, and hear the user's
// presses and choices.
#include <string>
#include <vector>

#include "../osr/page_test_support.h"
#include "browser/mac/DockIconBadgeView.h"
#include "browser/mac/MenuBarController.h"
#include "host_hot_keys.h"

namespace dispatch_test {
namespace {

// Each page logs "ready", then one console line per HotKey or MacMenuClicked event it hears, and
// the tests read those lines back. command() calls Pontis.JSCommond with "Window", the method, any
// further arguments and a callback that logs the method with the reply's first element, so a reply
// of [0] to RegisterHotKey logs "RegisterHotKey 0".
const char kDesktopPage[] = R"(<!DOCTYPE html><html><head><script>
document.addEventListener("HotKey", function (e) { console.log("HotKey " + e.detail.id); });
document.addEventListener("MacMenuClicked", function (e) {
  console.log("MacMenuClicked " + e.detail.actionName);
});
function command(method) {
  var args = ["Window", method].concat(Array.prototype.slice.call(arguments, 1));
  args.push(function (reply) { console.log(method + " " + reply[0]); });
  Pontis.JSCommond.apply(null, args);
}
console.log("ready");
</script></head><body></body></html>)";

using desktop_test::HostHandler;
using desktop_test::kHostSignature;

class DesktopPageTest : public PageTest {
 protected:
  DesktopPageTest() { page_ = kDesktopPage; }

  void SetUp() override {
    PageTest::SetUp();
    // Puts a controller with no image into the process-wide slot before any page runs, so no
    // status item or menu carries over from an earlier test.
    pontis::BrowserWindow_STD_Mac::menuBarController() = NSPtr<pontis::MenuBarController>::adopt(
        pontis::MenuBarController::alloc()->initWithImage(nullptr, nullptr));
  }
  void TearDown() override {
    // The status item and the icon state are process-wide and outlive the pages, so they are reset
    // before the base fixture tears the pages down.
    pontis::BrowserWindow_STD_Mac::menuBarController()->hideStatusItem();
    pontis::BrowserWindow_STD_Mac::SetAsDarkIcon(true, 0);
    PageTest::TearDown();
  }

  // Runs a command in the page and waits for its reply.
  void Command(CefRefPtr<CefBrowser> browser, const std::string& method,
               const std::string& arguments) {
    // |arguments| is JavaScript source spliced in as is, so strings need their own quotes:
    // "UnRegisterHotKey" with "5" runs command('UnRegisterHotKey', 5);. Empty arguments leave no
    // trailing comma. Any reply other than "<method> 0" within the wait fails, tagged with the
    // method.
    browser->GetMainFrame()->ExecuteJavaScript(
        "command('" + method + "'" + (arguments.empty() ? "" : ", " + arguments) + ");", "", 0);
    EXPECT_TRUE(WaitFor(browser, method + " 0")) << method;
  }
  bool WaitFor(CefRefPtr<CefBrowser> browser, const std::string& line) {
    // Polls the console until the exact line has been seen, and gives false once kWaitMs has
    // passed.
    return cef_engine::RunUntil([&] { return Saw(browser, line); }, kWaitMs);
  }
  // Counts exact matches, so a key heard twice is caught where Saw would only prove that it
  // arrived.
  static size_t Count(CefRefPtr<CefBrowser> browser, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : Console(browser)) n += l == line;
    return n;
  }
};

TEST_F(DesktopPageTest, APagesHotKeyReachesEveryPageAndTheHostsOwnKeysPassBy) {
  std::vector<uint32_t> host;
  const EventTypeSpec pressed{kEventClassKeyboard, kEventHotKeyPressed};
  EventHandlerRef hostHandler = nullptr;
  ASSERT_EQ(InstallEventHandler(GetApplicationEventTarget(), HostHandler, 1, &pressed, &host,
                                &hostHandler),
            noErr);
  EventHotKeyRef hostKey = nullptr;
  ASSERT_EQ(RegisterEventHotKey(kVK_F6, cmdKey, EventHotKeyID{kHostSignature, 1},
                                GetApplicationEventTarget(), 0, &hostKey),
            noErr);

  CefRefPtr<CefBrowser> main = BrowserOf(OpenPage(L"main", false));
  CefRefPtr<CefBrowser> other = BrowserOf(OpenPage(L"other", false));
  ASSERT_TRUE(main && other);
  // Control and Command with K.
  Command(main, "RegisterHotKey", "5, 10, 75");

  // Modifier bits 10 become controlKey | cmdKey and 75 is the character code of 'K', so this press
  // matches id 5, which only main registered.
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, controlKey | cmdKey), noErr);
  EXPECT_TRUE(WaitFor(main, "HotKey 5"));
  EXPECT_TRUE(WaitFor(other, "HotKey 5"));

  // The host's key goes to the host's handler, and no page hears of it.
  EXPECT_EQ(macos_test::PressHotKey(kVK_F6, cmdKey), noErr);
  EXPECT_EQ(host, (std::vector<uint32_t>{1}));

  Command(main, "UnRegisterHotKey", "5");
  // With id 5 unregistered, nothing in the process takes the press.
  EXPECT_EQ(macos_test::PressHotKey(kVK_ANSI_K, controlKey | cmdKey), eventNotHandledErr);
  // A marker after the presses: everything they caused has arrived before it.
  Command(main, "SetIconWithNumber", "0");
  // One line in each page: the first press arrived once, and the press after unregistering never
  // did.
  EXPECT_EQ(Count(main, "HotKey 5"), 1u);
  EXPECT_EQ(Count(other, "HotKey 5"), 1u);
  // The host's key and handler do not belong to the fixture, so the test removes them itself.
  UnregisterEventHotKey(hostKey);
  RemoveEventHandler(hostHandler);
}

TEST_F(DesktopPageTest, APagesStatusMenuAndDockCountReachTheUser) {
  CefRefPtr<CefBrowser> main = BrowserOf(OpenPage(L"main", false));
  CefRefPtr<CefBrowser> other = BrowserOf(OpenPage(L"other", false));
  ASSERT_TRUE(main && other);
  // The menu is a JavaScript array literal, spliced into the command as written.
  Command(main, "InitStatusMenuBar",
          "[{displayName: 'Leave meeting', actionName: 'leave'}, 'skipped', "
          "{displayName: 'About', actionName: 'about'}]");
  Command(main, "DisplayStatusMenuBar", "1");
  // A single digit is padded with a space, so 3 shows as " 3".
  Command(main, "SetIconWithNumber", "3");
  ASSERT_EQ(macos_test::StatusItems().size(), 1u);
  NSStatusItem* item = macos_test::StatusItems()[0];
  auto* badge = dynamic_cast<pontis::DockIconBadgeView*>(NSApp->dockTile()->contentView());
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->labelText(), " 3");

  // A click in a window of the application attaches the menu, opening
  // nothing.
  NSWindow* otherWindow = registry()->GetWindowHwnd(L"other")->window();
  macos_test::Click(otherWindow, NSMakePoint(30, 30));
  EXPECT_NE(item->menu(), nullptr);
  EXPECT_EQ(macos_test::OpenMenu(), nullptr);

  // Only a click on the item opens the menu. The chosen item's actionName then reaches both pages
  // as a MacMenuClicked event.
  ASSERT_TRUE(macos_test::ClickStatusItem(item));
  ASSERT_NE(macos_test::OpenMenu(), nullptr);
  EXPECT_TRUE(macos_test::ChooseMenuItem("Leave meeting"));
  EXPECT_TRUE(WaitFor(main, "MacMenuClicked leave"));
  EXPECT_TRUE(WaitFor(other, "MacMenuClicked leave"));
}

}  // namespace
}  // namespace dispatch_test
