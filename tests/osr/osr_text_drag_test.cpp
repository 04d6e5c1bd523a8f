// End to end: an input method's compositions and commits in an off-screen
// view reach its page as composition and input events; nothing another
// application drags over the view can be dropped there or reaches the page;
// a file the page drags out is written where it is dropped, beside any file
// of the same name.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "page_test_support.h"

namespace dispatch_test {
namespace {

// The page logs each composition, input and drag event as one space-joined console line, which the
// tests read back through Events; the brackets make empty data visible as "[]". Because dragover
// always calls preventDefault and asks for copy, the page itself would take any drop, so a refused
// drop in these tests shows that the view refused it. Dragstart adds a DownloadURL entry named
// notes.txt whose data URL carries "from the page", which the drag-out test expects to find on
// disk.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>osr</title><script>
function log(parts) { console.log(parts.join(" ")); }
["compositionstart", "compositionupdate", "compositionend"].forEach(function (type) {
  document.addEventListener(type, function (e) { log([e.type, "[" + e.data + "]"]); });
});
["beforeinput", "input"].forEach(function (type) {
  document.addEventListener(type, function (e) {
    log([e.type, e.inputType, "[" + e.data + "]", e.isComposing ? "composing" : "done"]);
  });
});
document.addEventListener("dragenter", function (e) {
  log(["dragenter", e.dataTransfer.types.join(",")]);
});
document.addEventListener("dragover", function (e) {
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
});
document.addEventListener("drop", function (e) {
  e.preventDefault();
  var names = [];
  for (var i = 0; i < e.dataTransfer.files.length; ++i) names.push(e.dataTransfer.files[i].name);
  log(["drop", e.clientX, e.clientY, e.dataTransfer.dropEffect, names.join(",")]);
});
document.addEventListener("dragstart", function (e) {
  e.dataTransfer.setData("DownloadURL", "text/plain:notes.txt:data:text/plain,from%20the%20page");
  e.dataTransfer.effectAllowed = "copy";
  log(["dragstart"]);
});
document.addEventListener("dragend", function (e) {
  log(["dragend", e.dataTransfer.dropEffect]);
});
console.log("ready");
</script></head><body></body></html>)";

// Each test opens kPage in an off-screen window through PageTest and keeps that window in window_
// for the rest of the test.
class OsrTextDragTest : public PageTest {
 protected:
  // gtest runs the constructor before SetUp, so page_ already names kPage by the time the fixture
  // starts.
  OsrTextDragTest() { page_ = kPage; }

  // Clearing the scripted input method and cancelling any drag before the base teardown keeps a
  // script or a drag left by a failed assertion from reaching the next test.
  void TearDown() override {
    macos_test::SetInputMethod(nullptr);
    macos_test::CancelDrag();
    PageTest::TearDown();
  }

  // Opens the page and gives its view the keyboard.
  BrowserWindowOSRView* OpenView() {
    window_ = OpenPage(L"osr");
    // Callers check the result with ASSERT_TRUE, so a failed open ends the test instead of
    // dereferencing null.
    if (!window_) return nullptr;
    // The cast relies on OpenPage having made an off-screen window for this page.
    BrowserWindowOSRView* view = static_cast<BrowserWindow_OSR_Mac*>(window_.get())->osrView();
    // Key-window and first-responder status are needed so that PressKey events reach the view and
    // go through its input context.
    view->window()->makeKeyAndOrderFront(nullptr);
    view->window()->makeFirstResponder(view);
    return view;
  }

  CefRefPtr<CefBrowser> browser() { return BrowserOf(window_); }

  scoped_refptr<pontis::BrowserWindow> window_;
};

TEST_F(OsrTextDragTest, AnInputMethodsCompositionAndCommitReachThePage) {
  BrowserWindowOSRView* view = OpenView();
  ASSERT_TRUE(view);
  NSWindow* native = view->window();
  // Romaji input: "k" is marked, "a" turns it into one kana, Return commits.
  macos_test::SetInputMethod([](NSTextInputContext* context, NSEvent* event) {
    NSTextInputClient* client = context->client();
    const std::string typed = event->characters()->UTF8String();
    // A location of NSNotFound means no replacement range, so each call edits only the current
    // composition.
    const NSRange none = NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0);
    if (typed == "k" || typed == "a") {
      // The marked text is one character in both cases, "k" or the composed one, so the underline
      // over (0, 1) and the caret at 1 cover all of it.
      auto marked = NSPtr<NSMutableAttributedString>::adopt(
          NSMutableAttributedString::alloc()->initWithString(
              NSString::stringWithUTF8String(typed == "k" ? "k" : "\xE3\x81\x8B").get()));
      marked->addAttribute(NSUnderlineStyleAttributeName,
                           NSNumber::numberWithInt(NSUnderlineStyleSingle).get(),
                           NSMakeRange(0, 1));
      client->setMarkedText(marked.get(), NSMakeRange(1, 0), none);
    } else {
      // Any other key, here Return, commits the composed character with insertText, which ends the
      // composition.
      client->insertText(NSString::stringWithUTF8String("\xE3\x81\x8B").get(), none);
    }
    // Returning YES tells the caller that the input method handled the key.
    return YES;
  });
  macos_test::PressKey(native, 40, "k");
  macos_test::PressKey(native, 0, "a");
  macos_test::PressKey(native, 36, "\r");
  // The commit reaches the page as a third insertCompositionText step followed by a compositionend
  // that carries the committed text, not as an insertText; compositionstart itself carries empty
  // data.
  const std::vector<std::string> expected = {
      "compositionstart []",
      "beforeinput insertCompositionText [k] composing",
      "compositionupdate [k]",
      "input insertCompositionText [k] composing",
      "beforeinput insertCompositionText [\xE3\x81\x8B] composing",
      "compositionupdate [\xE3\x81\x8B]",
      "input insertCompositionText [\xE3\x81\x8B] composing",
      "beforeinput insertCompositionText [\xE3\x81\x8B] composing",
      "compositionupdate [\xE3\x81\x8B]",
      "input insertCompositionText [\xE3\x81\x8B] composing",
      "compositionend [\xE3\x81\x8B]",
  };
  EXPECT_EQ(expected, Events(browser(), expected.size()));

  // Typing a word at once, with no composition, is one plain insertion.
  Events(browser(), 0);
  // This input method ignores which key was pressed and inserts "ok" with no marked text, so
  // isComposing is false and the page logs "done".
  macos_test::SetInputMethod([](NSTextInputContext* context, NSEvent*) {
    context->client()->insertText(NSString::stringWithUTF8String("ok").get(),
                                  NSMakeRange(static_cast<NSUInteger>(NSNotFound), 0));
    return YES;
  });
  macos_test::PressKey(native, 31, "o");
  // The slice from expected.size() on assumes that the earlier composition lines are still in the
  // returned list, which leaves exactly the two new lines to compare.
  std::vector<std::string> all = Events(browser(), expected.size() + 2);
  EXPECT_EQ((std::vector<std::string>{"beforeinput insertText [ok] done",
                                      "input insertText [ok] done"}),
            std::vector<std::string>(all.begin() + expected.size(), all.end()));
}

TEST_F(OsrTextDragTest, NothingDraggedFromOutsideCanBeDroppedOrReachesThePage) {
  BrowserWindowOSRView* view = OpenView();
  ASSERT_TRUE(view);
  NSWindow* native = view->window();
  CefRefPtr<CefBrowser> page = browser();
  // A real file on disk gives the file drag something to name.
  const std::string file = data_ + "/agenda.txt";
  std::ofstream(file) << "items";

  // One drag each carries a file, plain words, and words with a URL, so every kind of outside
  // content is tried.
  const macos_test::ExternalDragItems drags[] = {
      {{file}, "", ""}, {{}, "some words", ""}, {{}, "a link", "https://example.org/a"}};
  for (const auto& items : drags) {
    // The source allows copy, link and generic, so a refusal cannot come from the source's mask.
    macos_test::BeginExternalDrag(items, NSDragOperationCopy | NSDragOperationLink |
                                             NSDragOperationGeneric);
    // MoveDrag returns the operation the destination accepts; it is None here even though the
    // page's dragover would accept copy.
    EXPECT_EQ(NSDragOperationNone, macos_test::MoveDrag(native, At(view, 50, 60)));
    EXPECT_EQ(view, macos_test::DragInProgress().destination) << "the view is asked";
    // Running pending work between the two moves gives any late acceptance from the browser a
    // chance to show on the second move.
    Run();
    EXPECT_EQ(NSDragOperationNone, macos_test::MoveDrag(native, At(view, 52, 61)));
    EXPECT_FALSE(macos_test::DropDrag()) << "no drop is possible";
    EXPECT_EQ(NSDragOperationNone, view->currentDragOp());
  }

  // The browser was told nothing of the drags...
  Run();
  // CEF's drag-target host calls all contain "DragTarget", so no such entry among the recorded
  // calls means that no drag was forwarded to the browser.
  const auto info = cef_engine::GetBrowserInfo(page->GetIdentifier());
  ASSERT_TRUE(info);
  for (const std::string& call : info->calls)
    EXPECT_EQ(std::string::npos, call.find("DragTarget")) << call;
  // ...and the page saw nothing before a line written after them.
  page->GetMainFrame()->ExecuteJavaScript("console.log('after the drags')", "", 0);
  // The marker runs after every drag, so any dragenter or drop line the page had logged would come
  // before it and make this list longer.
  EXPECT_EQ(std::vector<std::string>{"after the drags"}, Events(page, 1));
}

TEST_F(OsrTextDragTest, AFileThePageDragsOutLandsBesideOneOfTheSameName) {
  BrowserWindowOSRView* view = OpenView();
  ASSERT_TRUE(view);
  NSWindow* native = view->window();
  // notes.txt matches the file name in the page's DownloadURL, so the drop has to choose another
  // name.
  const std::string folder = data_ + "/Desktop";
  fs::create_directories(folder);
  std::ofstream(folder + "/notes.txt") << "mine";

  // Pressing and moving the left button starts the page's drag.
  macos_test::SendEvent(
      macos_test::MouseEvent(NSEventTypeLeftMouseDown, native, At(view, 20, 20)).get());
  macos_test::SendEvent(
      macos_test::MouseEvent(NSEventTypeLeftMouseDragged, native, At(view, 40, 40)).get());
  // The page's dragstart and the start of the native drag session arrive asynchronously, so the
  // test waits up to kWaitMs for the session instead of checking at once.
  ASSERT_TRUE(cef_engine::RunUntil([&] { return macos_test::DragInProgress().active; },
                                   kWaitMs));
  EXPECT_EQ(view, macos_test::DragInProgress().source);

  // DropDragInFolder returns the paths the drop wrote; exactly one file is expected.
  const std::vector<std::string> names = macos_test::DropDragInFolder(folder);
  ASSERT_EQ(1u, names.size());
  EXPECT_NE(folder + "/notes.txt", names[0]);
  auto read = [](const std::string& path) {
    std::ostringstream text;
    text << std::ifstream(path).rdbuf();
    return text.str();
  };
  EXPECT_EQ("mine", read(folder + "/notes.txt"));
  EXPECT_EQ("from the page", read(names[0]));
  // The new name puts " 2" between the stem and the extension.
  EXPECT_EQ(folder + "/notes 2.txt", names[0]);
  const std::vector<std::string> expected = {"dragstart", "dragend copy"};
  // dragend reports copy, the only effect the page allowed at dragstart.
  EXPECT_EQ(expected, Events(browser(), expected.size()));
}

}  // namespace
}  // namespace dispatch_test
