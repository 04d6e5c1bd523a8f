// Input given to a browser's host reaches its page as DOM events; pages
// open popups with window.open.
#include "libcef/renderer/page/page_input.h"
#include "test_support.h"

namespace engine_test {
namespace {

// Logs every input event the page receives, with the fields pages read.
const char kListeners[] = R"JS(
["mousedown", "mouseup", "click", "dblclick", "mousemove", "mouseleave", "wheel",
 "keydown", "keypress", "keyup", "focus", "blur"].forEach(function (type) {
  document.addEventListener(type, function (e) {
    var f = [e.type, e.isTrusted ? "trusted" : "untrusted"];
    if (e instanceof MouseEvent)
      f.push(e.clientX, e.clientY, "b" + e.button, "bs" + e.buttons, "d" + e.detail);
    if (e instanceof WheelEvent) f.push("dx" + e.deltaX, "dy" + e.deltaY);
    if (e instanceof KeyboardEvent)
      f.push("key=" + e.key, "code" + e.keyCode, "char" + e.charCode, "loc" + e.location);
    if (e instanceof MouseEvent || e instanceof KeyboardEvent) {
      var m = (e.shiftKey ? "S" : "") + (e.ctrlKey ? "C" : "") + (e.altKey ? "A" : "") +
              (e.metaKey ? "M" : "");
      if (m) f.push(m);
    }
    console.log(f.join(" "));
  });
});
)JS";

// Records every window.open request it is asked about and decides whether a popup may be made.
class PopupClient : public TestClient {
 public:
  // While false, OnBeforePopup returns true, which refuses the popup; a test sets it to let one
  // through.
  bool allow = false;
  std::vector<std::string> popups;
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                     const CefString& name, cef_window_open_disposition_t disposition,
                     bool gesture, const CefPopupFeatures&, CefWindowInfo&,
                     CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    popups.push_back(url.ToString() + " [" + name.ToString() + "] " +
                     (disposition == WOD_NEW_POPUP ? "popup" : "tab") +
                     (gesture ? " gesture" : ""));
    return !allow;
  }
};

// Gives each test one browser on about:blank with the listener script already run, plus its host
// for sending input.
class PageInputTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    browser_ = MakeBrowser(client_.get(), parent_.get(), "about:blank");
    ASSERT_TRUE(browser_);
    // The listeners go in before any input is sent, and Run drains the loop so they are in place
    // by then.
    Run(kListeners);
    host_ = browser_->GetHost();
  }
  // Runs script in the main frame, then drains the loop, so its console lines and popup requests
  // can be checked as soon as this returns.
  void Run(const std::string& code) {
    browser_->GetMainFrame()->ExecuteJavaScript(code, "", 0);
    cef_engine::RunUntilIdle();
  }
  // Console lines since the last call.
  std::vector<std::string> Lines() {
    // seen_ indexes the browser's whole console log. Only messages from there on are returned, and
    // seen_ then moves to the end: with 5 messages and seen_ at 3, messages 3 and 4 come back and
    // seen_ becomes 5. Tests call it once first to skip setup's output.
    std::vector<std::string> out;
    const auto all = cef_engine::ConsoleMessages(browser_->GetIdentifier());
    for (size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].message);
    seen_ = all.size();
    return out;
  }
  // The character fills both character and unmodified_character; native is a Mac key code, as the
  // table of MacKeysHaveTheCodesPagesRead maps them (0 to 'A', 36 to 13).
  static CefKeyEvent Key(cef_key_event_type_t type, int native, char16 character,
                         uint32 modifiers = 0) {
    CefKeyEvent e;
    e.type = type;
    e.native_key_code = native;
    e.character = character;
    e.unmodified_character = character;
    e.modifiers = modifiers;
    return e;
  }

  CefRefPtr<PopupClient> client_ = new PopupClient();
  ParentView parent_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefBrowserHost> host_;
  size_t seen_ = 0;
};

TEST_F(PageInputTest, MouseButtonsBecomePressesReleasesAndClicks) {
  Lines();
  // The Shift flag shows as "S", and the left-button flag as buttons 1 on mousedown; by mouseup
  // the button is counted as released, so buttons is 0.
  const CefMouseEvent at(10, 20, EVENTFLAG_SHIFT_DOWN | EVENTFLAG_LEFT_MOUSE_BUTTON);
  host_->SendMouseClickEvent(at, MBT_LEFT, false, 1);
  host_->SendMouseClickEvent(at, MBT_LEFT, true, 1);
  // A press and release with click count 2 give detail 2, and the click after them is followed by
  // a dblclick.
  host_->SendMouseClickEvent(at, MBT_LEFT, false, 2);
  host_->SendMouseClickEvent(at, MBT_LEFT, true, 2);
  // The Command flag shows as metaKey ("M"); the right button is button 2 and buttons bit 2, and
  // it produces no click.
  const CefMouseEvent right(5, 6, EVENTFLAG_RIGHT_MOUSE_BUTTON | EVENTFLAG_COMMAND_DOWN);
  host_->SendMouseClickEvent(right, MBT_RIGHT, false, 1);
  host_->SendMouseClickEvent(right, MBT_RIGHT, true, 1);
  // The middle button is button 1 and buttons bit 4; only its press is sent, so no mouseup
  // follows.
  host_->SendMouseClickEvent(CefMouseEvent(7, 8, 0), MBT_MIDDLE, false, 1);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{
                "mousedown trusted 10 20 b0 bs1 d1 S",
                "mouseup trusted 10 20 b0 bs0 d1 S",
                "click trusted 10 20 b0 bs0 d1 S",
                "mousedown trusted 10 20 b0 bs1 d2 S",
                "mouseup trusted 10 20 b0 bs0 d2 S",
                "click trusted 10 20 b0 bs0 d2 S",
                "dblclick trusted 10 20 b0 bs0 d2 S",
                // Only the primary button clicks.
                "mousedown trusted 5 6 b2 bs2 d1 M",
                "mouseup trusted 5 6 b2 bs0 d1 M",
                "mousedown trusted 7 8 b1 bs4 d1",
            }),
            Lines());
}

TEST_F(PageInputTest, MovesLeavesWheelAndFocus) {
  Lines();
  host_->SendMouseMoveEvent(CefMouseEvent(3, 4, EVENTFLAG_LEFT_MOUSE_BUTTON), false);
  // The second argument marks a leave, which reaches the page as mouseleave at the given point.
  host_->SendMouseMoveEvent(CefMouseEvent(-1, 4, 0), true);
  // The engine's deltas grow as the content moves down; the page's as it
  // scrolls down.
  host_->SendMouseWheelEvent(CefMouseEvent(9, 9, EVENTFLAG_CONTROL_DOWN), 0, -120);
  // The horizontal delta flips sign in the same way: the engine's 30 becomes deltaX -30, just as
  // the vertical -120 becomes deltaY 120.
  host_->SendMouseWheelEvent(CefMouseEvent(9, 9, 0), 30, 0);
  host_->SendFocusEvent(true);
  host_->SendFocusEvent(false);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{
                "mousemove trusted 3 4 b0 bs1 d0",
                "mouseleave trusted -1 4 b0 bs0 d0",
                "wheel trusted 9 9 b0 bs0 d0 dx0 dy120 C",
                "wheel trusted 9 9 b0 bs0 d0 dx-30 dy0",
                "focus trusted",
                "blur trusted",
            }),
            Lines());
}

TEST_F(PageInputTest, KeysCarryTheirCodeAndTheKeyFromTheCharacter) {
  Lines();
  // keyCode comes from the native code (0 gives 65, the upper-case A), while key comes from the
  // character ("a").
  host_->SendKeyEvent(Key(KEYEVENT_KEYDOWN, 0, 'a'));  // the A key
  // A CHAR event becomes keypress, where keyCode and charCode both carry the character, 97.
  host_->SendKeyEvent(Key(KEYEVENT_CHAR, 0, 'a'));
  host_->SendKeyEvent(Key(KEYEVENT_KEYUP, 0, 'a'));
  // A RAWKEYDOWN also gives keydown; '\r' becomes key "Enter".
  host_->SendKeyEvent(Key(KEYEVENT_RAWKEYDOWN, 36, '\r'));  // Return
  host_->SendKeyEvent(Key(KEYEVENT_KEYUP, 56, 0, EVENTFLAG_SHIFT_DOWN));  // Shift
  // EVENTFLAG_IS_KEY_PAD gives location 3, the numpad; Enter keeps keyCode 13.
  host_->SendKeyEvent(Key(KEYEVENT_KEYDOWN, 76, 3, EVENTFLAG_IS_KEY_PAD));  // keypad Enter
  host_->SendKeyEvent(Key(KEYEVENT_KEYDOWN, 123, 0xF702));  // left arrow
  // A CHAR event with character 0 has no text, so nothing reaches the page.
  host_->SendKeyEvent(Key(KEYEVENT_CHAR, 56, 0));  // no text: no keypress
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{
                "keydown trusted key=a code65 char0 loc0",
                "keypress trusted key=a code97 char97 loc0",
                "keyup trusted key=a code65 char0 loc0",
                "keydown trusted key=Enter code13 char0 loc0",
                "keyup trusted key=Shift code16 char0 loc0 S",
                "keydown trusted key=Enter code13 char0 loc3",
                "keydown trusted key=ArrowLeft code37 char0 loc0",
            }),
            Lines());
  // A key the client takes first never reaches the page.
  client_->consume_pre_key = true;
  host_->SendKeyEvent(Key(KEYEVENT_KEYDOWN, 0, 'a'));
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(Lines().empty());
}

TEST_F(PageInputTest, EventsAPageMakesAreNotTrusted) {
  Lines();
  // Events made by the page are untrusted; fields left out of the init dict read as 0 (clientY,
  // buttons, detail).
  Run("document.dispatchEvent(new MouseEvent('click', {clientX: 4, button: 0}));"
      "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', keyCode: 88}));");
  EXPECT_EQ((std::vector<std::string>{"click untrusted 4 0 b0 bs0 d0",
                                      "keydown untrusted key=x code88 char0 loc0"}),
            Lines());
}

TEST_F(PageInputTest, WindowOpenAsksTheClientAndMayMakeAPopup) {
  // This call has no user gesture, and with a features string the disposition is a popup.
  Run("window.open('https://example.invalid/a?b=1', 'named', 'width=300');");
  Run("document.addEventListener('click', function () { window.open('https://c.invalid/'); });");
  // This click is a user gesture, and the open from its listener has no features, so it comes as a
  // tab.
  host_->SendMouseClickEvent(CefMouseEvent(1, 1, 0), MBT_LEFT, false, 1);
  host_->SendMouseClickEvent(CefMouseEvent(1, 1, 0), MBT_LEFT, true, 1);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"https://example.invalid/a?b=1 [named] popup",
                                      "https://c.invalid/ [] tab gesture"}),
            client_->popups);
  // allow was false, so both requests were refused and only the test's own browser lives.
  EXPECT_EQ(1u, cef_engine::LiveBrowserIds().size());
  Lines();
  // A refused window.open returns null to the page.
  Run("console.log(String(window.open('https://d.invalid/')));");
  EXPECT_EQ(std::vector<std::string>{"null"}, Lines());

  client_->allow = true;
  Run("window.open('https://allowed.invalid/');");
  ASSERT_EQ(2u, cef_engine::LiveBrowserIds().size());
  // This takes the last live id to be the newest browser, the popup.
  const auto popup = cef_engine::GetBrowserInfo(cef_engine::LiveBrowserIds().back());
  EXPECT_TRUE(popup->is_popup);
  EXPECT_EQ(browser_->GetIdentifier(), popup->opener_id);
  EXPECT_EQ("https://allowed.invalid/", popup->initial_url);
}

TEST(PageUrlTest, RelativeAddressesResolveAgainstThePage) {
  const std::string base = "file:///res/html/page/index.html?x=1#top";
  // The base's query and fragment drop for path references; "?y=2" keeps the path and drops the
  // fragment, "#end" keeps the query; ".." stops at the root; absolute URLs of any scheme pass
  // through.
  const std::pair<const char*, const char*> cases[] = {
      {"other.html", "file:///res/html/page/other.html"},
      {"../b/c.html?q", "file:///res/html/b/c.html?q"},
      {"/abs/d.html", "file:///abs/d.html"},
      {"./e.html#f", "file:///res/html/page/e.html#f"},
      {"?y=2", "file:///res/html/page/index.html?y=2"},
      {"#end", "file:///res/html/page/index.html?x=1#end"},
      {"https://h.invalid/p", "https://h.invalid/p"},
      {"smb://share/x", "smb://share/x"},
      {"../../../../up.html", "file:///up.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, page::ResolveUrl(base, c.first)) << c.first;
  EXPECT_EQ("https://h.invalid/a/z", page::ResolveUrl("https://h.invalid/a/b", "z"));
  // A base with no path resolves "z" at the root.
  EXPECT_EQ("https://h.invalid/z", page::ResolveUrl("https://h.invalid", "z"));
  // A scheme-relative reference takes the base's scheme and replaces its host.
  EXPECT_EQ("https://g.invalid/p", page::ResolveUrl("https://h.invalid/a/b", "//g.invalid/p"));
}

TEST(PageUrlTest, MacKeysHaveTheCodesPagesRead) {
  // Keys with no DOM code, such as 10, and negative codes give 0; the main Return key (36) and
  // keypad Enter (76) both give 13.
  const std::pair<int, int> cases[] = {{0, 'A'}, {29, '0'}, {36, 13}, {49, 32}, {51, 8},
                                       {53, 27}, {56, 16}, {55, 91}, {76, 13}, {82, 96},
                                       {122, 112}, {126, 38}, {10, 0}, {-1, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.second, page::KeyCodeForMacKey(c.first)) << c.first;
}

}  // namespace
}  // namespace engine_test
