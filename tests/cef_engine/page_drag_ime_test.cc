// Input-method text and drags given to a windowless browser's host reach its
// page as composition, input and drag events; the page's own drags reach the
// client's render handler and end with "dragend".
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "include/cef_drag_handler.h"
#include "include/cef_parser.h"
#include "include/cef_stream.h"
#include "test_support.h"

namespace engine_test {
namespace {

// Each listener logs its event as one console line that the tests compare word for word;
// beforeinput is refused when window.refuseInput is set, dragover is accepted with the effect
// named by window.acceptDrops, and dragstart puts text and a DownloadURL entry of the form
// mime:name:url on the drag. File names are joined with commas, so a drag with no files ends its
// line in a space.
const char kListeners[] = R"JS(
function log(parts) { console.log(parts.join(" ")); }
["compositionstart", "compositionupdate", "compositionend"].forEach(function (type) {
  document.addEventListener(type, function (e) { log([e.type, "[" + e.data + "]"]); });
});
["beforeinput", "input"].forEach(function (type) {
  document.addEventListener(type, function (e) {
    if (window.refuseInput && e.type === "beforeinput") e.preventDefault();
    log([e.type, e.inputType, "[" + e.data + "]", e.isComposing ? "composing" : "done"]);
  });
});
document.addEventListener("keydown", function (e) {
  log(["keydown", e.isComposing ? "composing" : "done"]);
});
["dragenter", "dragleave", "drop", "dragend"].forEach(function (type) {
  document.addEventListener(type, function (e) {
    var names = [];
    for (var i = 0; i < e.dataTransfer.files.length; ++i) names.push(e.dataTransfer.files[i].name);
    log([e.type, e.clientX, e.clientY, e.dataTransfer.dropEffect, names.join(",")]);
  });
});
document.addEventListener("dragover", function (e) {
  if (window.acceptDrops) { e.preventDefault(); e.dataTransfer.dropEffect = window.acceptDrops; }
});
document.addEventListener("dragstart", function (e) {
  e.dataTransfer.setData("text/plain", "words");
  e.dataTransfer.setData("DownloadURL", "text/plain:a b.txt:data:text/plain;base64,aGVsbG8=");
  log(["dragstart", e.clientX, e.clientY]);
});
)JS";

// Answers the drag handler's question and, through GetViewRect, StartDragging and
// UpdateDragCursor, the render handler's, recording the drag calls as strings.
class DragClient : public TestClient, public CefDragHandler {
 public:
  bool refuse_drags = false;
  bool accept_drag = false;
  std::vector<std::string> calls;

  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  bool OnDragEnter(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData>,
                   CefDragHandler::DragOperationsMask) override {
    // Returning true cancels the drag, so the page hears nothing of it.
    return refuse_drags;
  }
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    // Fixed 300 by 200 view for the windowless browser.
    rect = CefRect(0, 0, 300, 200);
    return true;
  }
  bool StartDragging(CefRefPtr<CefBrowser>, CefRefPtr<CefDragData> data,
                     CefRenderHandler::DragOperationsMask ops,
                     int x, int y) override {
    const std::string path = std::filesystem::temp_directory_path() / "page-drag-contents";
    size_t written = 0;
    // Writes the dragged file's contents to a temporary file so they can be read back as text;
    // written stays 0 if no writer could be made.
    if (CefRefPtr<CefStreamWriter> writer = CefStreamWriter::CreateForFile(path))
      written = data->GetFileContents(writer);
    std::ifstream in(path);
    const std::string contents((std::istreambuf_iterator<char>(in)), {});
    // The temporary file is removed at once.
    std::remove(path.c_str());
    // Recorded as "start x,y opsMASK [text] name=contents (size/written)", where a null writer
    // makes GetFileContents answer the size only.
    calls.push_back("start " + std::to_string(x) + "," + std::to_string(y) + " ops" +
                    std::to_string(ops) + " [" + data->GetFragmentText().ToString() + "] " +
                    data->GetFileName().ToString() + "=" + contents + " (" +
                    std::to_string(data->GetFileContents(nullptr)) + "/" +
                    std::to_string(written) + ")");
    // False leaves the drag unrun, which the engine ends at once with a dragend.
    return accept_drag;
  }
  void UpdateDragCursor(CefRefPtr<CefBrowser>, DragOperation op) override {
    calls.push_back("cursor " + std::to_string(op));
  }
  IMPLEMENT_REFCOUNTING(DragClient);
};

class PageDragImeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    CefWindowInfo info;
    // Windowless, so the host's IME, drag and mouse calls are the only input.
    info.SetAsWindowless(parent_.get(), false);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_.get(), "about:blank",
                                              CefBrowserSettings(), nullptr));
    cef_engine::RunUntilIdle();
    const std::vector<int> ids = cef_engine::LiveBrowserIds();
    ASSERT_FALSE(ids.empty());
    // The newest browser is taken as the one just created.
    browser_ = cef_engine::GetBrowser(ids.back());
    Run(kListeners);
    host_ = browser_->GetHost();
    // Marks the console lines so far as seen, so each test starts from an empty Lines().
    Lines();
  }
  void Run(const std::string& code) {
    browser_->GetMainFrame()->ExecuteJavaScript(code, "", 0);
    cef_engine::RunUntilIdle();
  }
  // Returns only the console lines logged since the previous call, after pumping the engine; seen_
  // advances each time.
  std::vector<std::string> Lines() {
    cef_engine::RunUntilIdle();
    std::vector<std::string> out;
    const auto all = cef_engine::ConsoleMessages(browser_->GetIdentifier());
    for (size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].message);
    seen_ = all.size();
    return out;
  }
  std::vector<std::string> Calls() {
    cef_engine::RunUntilIdle();
    std::vector<std::string> out;
    // Swapping hands back the recorded calls and empties the client's list.
    out.swap(client_->calls);
    return out;
  }

  CefRefPtr<DragClient> client_ = new DragClient();
  ParentView parent_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefBrowserHost> host_;
  size_t seen_ = 0;
};

using V = std::vector<std::string>;

TEST_F(PageDragImeTest, CompositionsEndByCommitFinishOrCancel) {
  // (-1, -1) leaves the replacement range unset; CefRange(n, n) puts the caret after the n-th
  // character.
  const CefRange none(-1, -1);
  host_->ImeSetComposition("a", {}, none, CefRange(1, 1));
  host_->ImeSetComposition("ab", {}, none, CefRange(2, 2));
  CefKeyEvent key;
  key.type = KEYEVENT_RAWKEYDOWN;
  key.windows_key_code = 66;
  // A raw key down while composing reaches the page with isComposing set and ends nothing.
  host_->SendKeyEvent(key);
  // Canceling updates the composition to empty and ends it, with no input event.
  host_->ImeCancelComposition();
  EXPECT_EQ((V{"compositionstart []",
               "beforeinput insertCompositionText [a] composing", "compositionupdate [a]",
               "input insertCompositionText [a] composing",
               "beforeinput insertCompositionText [ab] composing", "compositionupdate [ab]",
               "input insertCompositionText [ab] composing",
               "keydown composing",
               "compositionupdate []", "compositionend []"}),
            Lines());

  host_->ImeSetComposition("x", {}, none, CefRange(1, 1));
  EXPECT_EQ((V{"compositionstart []", "beforeinput insertCompositionText [x] composing",
               "compositionupdate [x]", "input insertCompositionText [x] composing"}),
            Lines());
  // Finishing ends the composition with its text; no input lines follow in the expected log.
  host_->ImeFinishComposingText(false);
  EXPECT_EQ(V{"compositionend [x]"}, Lines());
  // Nothing to finish or cancel any more.
  host_->ImeFinishComposingText(false);
  host_->ImeCancelComposition();
  EXPECT_EQ(V{}, Lines());

  // A commit with no composition is a plain insertion, which the page may
  // cancel.
  host_->ImeCommitText("ok", none, 0);
  // With no composition running, committed text is a plain insertText that the page sees as not
  // composing.
  EXPECT_EQ((V{"beforeinput insertText [ok] done", "input insertText [ok] done"}), Lines());
  Run("window.refuseInput = true;");
  // beforeinput is canceled, so no input event follows.
  host_->ImeCommitText("no", none, 0);
  EXPECT_EQ(V{"beforeinput insertText [no] done"}, Lines());
}

TEST_F(PageDragImeTest, ADropReachesThePageOnlyWhereItAcceptedTheDrag) {
  CefRefPtr<CefDragData> files = CefDragData::Create();
  files->AddFile("/home/u/a.txt", "a.txt");
  files->AddFile("/home/u/b.png", "b.png");
  // Copy or move only; link is not among the allowed operations.
  const auto allowed = static_cast<CefBrowserHost::DragOperationsMask>(
      DRAG_OPERATION_COPY | DRAG_OPERATION_MOVE);

  // The client takes the drag: the page hears nothing of it.
  client_->refuse_drags = true;
  // The client refuses in OnDragEnter, so neither the page nor the cursor hears anything.
  host_->DragTargetDragEnter(files, CefMouseEvent(5, 6, 0), allowed);
  host_->DragTargetDragOver(CefMouseEvent(7, 8, 0), allowed);
  host_->DragTargetDrop(CefMouseEvent(7, 8, 0));
  EXPECT_EQ(V{}, Lines());
  EXPECT_EQ(V{}, Calls());

  // A page that does not cancel "dragover" takes no drop.
  client_->refuse_drags = false;
  // Without a canceled dragover the drop effect stays none: the drop turns into a dragleave and
  // the cursor is set to 0.
  host_->DragTargetDragEnter(files, CefMouseEvent(5, 6, 0), allowed);
  host_->DragTargetDrop(CefMouseEvent(5, 6, 0));
  EXPECT_EQ((V{"dragenter 5 6 none ", "dragleave 0 0 none "}), Lines());
  EXPECT_EQ(V{"cursor 0"}, Calls());

  // One that does gets the drop with the effect it chose, if allowed.
  Run("window.acceptDrops = 'link';");
  // 'link' is not allowed, so enter is logged with none.
  host_->DragTargetDragEnter(files, CefMouseEvent(5, 6, 0), allowed);
  cef_engine::RunUntilIdle();
  // Switched to 'move', which is allowed, before the next dragover.
  Run("window.acceptDrops = 'move';");
  host_->DragTargetDragOver(CefMouseEvent(9, 10, 0), allowed);
  host_->DragTargetDrop(CefMouseEvent(9, 10, 0));
  // The drop arrives at the last dragover point with the move effect and both files.
  EXPECT_EQ((V{"dragenter 5 6 none ", "drop 9 10 move a.txt,b.png"}), Lines());
  // The cursor goes from 0 to 16 once the page picks move.
  EXPECT_EQ((V{"cursor 0", "cursor 16"}), Calls());
}

TEST_F(PageDragImeTest, ThePagesDragGoesToTheHandlerAndEndsWithDragend) {
  // Presses at (20, 30) and moves 2 pixels, too little to start a drag, then 5 pixels, which
  // starts one reported at the press point.
  auto press_and_move = [&] {
    host_->SendMouseClickEvent(CefMouseEvent(20, 30, EVENTFLAG_LEFT_MOUSE_BUTTON), MBT_LEFT,
                               false, 1);
    host_->SendMouseMoveEvent(CefMouseEvent(22, 31, EVENTFLAG_LEFT_MOUSE_BUTTON), false);
    cef_engine::RunUntilIdle();
    EXPECT_EQ(V{}, Calls()) << "less than 4 pixels is no drag";
    host_->SendMouseMoveEvent(CefMouseEvent(25, 30, EVENTFLAG_LEFT_MOUSE_BUTTON), false);
  };
  // A drag nobody runs is over at once.
  press_and_move();
  // The client declines, so the drag is over at once.
  EXPECT_EQ(V{"start 20,30 ops23 [words] a b.txt=hello (5/5)"}, Calls());
  // dragend comes at the start point with no effect.
  EXPECT_EQ((V{"dragstart 20 30", "dragend 20 30 none "}), Lines());

  client_->accept_drag = true;
  press_and_move();
  EXPECT_EQ(V{"start 20,30 ops23 [words] a b.txt=hello (5/5)"}, Calls());
  // Discards the dragstart line.
  Lines();
  // The accepted drag stays open until the host reports where and how it ended; the page then sees
  // dragend at 40, 50 with copy.
  host_->DragSourceEndedAt(40, 50, DRAG_OPERATION_COPY);
  host_->DragSourceSystemDragEnded();
  EXPECT_EQ(V{"dragend 40 50 copy "}, Lines());
}

// Extensions are matched without regard to case; a name with no known extension, the empty string,
// or "pdf.exe" gives an empty type.
TEST(MimeTypeTest, ExtensionsWithoutCaseOrDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"txt", "text/plain"}, {"PDF", "application/pdf"}, {"Png", "image/png"},
      {"jpeg", "image/jpeg"}, {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"README", ""},        {"", ""},                     {"pdf.exe", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.second, CefGetMimeType(c.first).ToString()) << c.first;
}

}  // namespace
}  // namespace engine_test
