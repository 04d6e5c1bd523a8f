// The client handler's callbacks about what a page does and shows: popups,
// downloads, context menus, tooltips, drags and the render handlers of
// windowless browsers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "CefClient.h"
#include "browser/ClientHandler.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_download_handler.h"
#include "include/cef_drag_data.h"
#include "include/cef_render_handler.h"
#include "macos/Testing.h"
#include "shell_test_support.h"

namespace {

namespace fs = std::filesystem;
using shell_test::ShellTest;

// A registry window that keeps its tooltip and dropped files.
class KeepingWindow : public shell_test::TestWindow {
 public:
  using TestWindow::TestWindow;
  std::vector<std::wstring> tips;
  std::vector<std::string> dropped;
  void SetToolTip(const std::wstring& text) override { tips.push_back(text); }
  void SetDroppedFiles(const std::vector<CefString>& paths) override {
    for (const CefString& p : paths) dropped.push_back(p.ToString());
  }
};

// A download as the engine would describe it.
class FakeItem : public CefDownloadItem {
 public:
  bool valid = true, in_progress = true, complete = false, canceled = false;
  uint32 id = 1;
  std::string url, path;
  int64 total = 100, speed = 0;
  int percent = 10;
  bool IsValid() override { return valid; }
  bool IsInProgress() override { return in_progress; }
  bool IsComplete() override { return complete; }
  bool IsCanceled() override { return canceled; }
  int64 GetCurrentSpeed() override { return speed; }
  int GetPercentComplete() override { return percent; }
  int64 GetTotalBytes() override { return total; }
  int64 GetReceivedBytes() override { return 0; }
  CefTime GetStartTime() override { return CefTime(); }
  CefTime GetEndTime() override { return CefTime(); }
  CefString GetFullPath() override { return path; }
  uint32 GetId() override { return id; }
  CefString GetURL() override { return url; }
  CefString GetOriginalUrl() override { return url; }
  CefString GetSuggestedFileName() override { return CefString(); }
  CefString GetContentDisposition() override { return CefString(); }
  CefString GetMimeType() override { return CefString(); }
  IMPLEMENT_REFCOUNTING(FakeItem);
};

class Answer : public CefBeforeDownloadCallback, public CefDownloadItemCallback {
 public:
  std::string path;
  bool dialog = true;
  int cancels = 0;
  void Continue(const CefString& p, bool show) override {
    path = p.ToString();
    dialog = show;
  }
  void Cancel() override { ++cancels; }
  void Pause() override {}
  void Resume() override {}
  IMPLEMENT_REFCOUNTING(Answer);
};

class ClientHandlerViewTest : public ShellTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "handler-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    temp_ = pattern;
    const char* old = getenv("XDG_DATA_HOME");
    if (old) oldData_ = old;
    hadData_ = old != nullptr;
    setenv("XDG_DATA_HOME", (temp_ + "/data").c_str(), 1);
    macos_test::ClearOpenedURLs();
    ShellTest::SetUp();
  }
  void TearDown() override {
    ShellTest::TearDown();
    if (hadData_)
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(temp_, ignored);
  }
  std::string Temp() const { return temp_ + "/data/Orvanta/temp/"; }
  static std::vector<std::string> Opened() {
    std::vector<std::string> out;
    for (const auto& o : macos_test::OpenedURLs()) out.push_back(o.url + " " + o.bundleIdentifier);
    return out;
  }
  // What OnBeforeDownload chooses for a download from |url|.
  std::string Target(const std::string& url, const std::string& suggested = "", uint32 id = 1) {
    CefRefPtr<FakeItem> item = new FakeItem();
    item->url = url;
    item->id = id;
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnBeforeDownload(nullptr, item.get(), suggested, answer.get());
    EXPECT_FALSE(answer->dialog);
    return answer->path;
  }

  std::string temp_;
  std::string oldData_;
  bool hadData_ = false;
};

TEST_F(ClientHandlerViewTest, PopupsOpenOutsideAsBrowsersOrNotAtAll) {
  const std::string pages = temp_ + "/Resources/html/page/";
  fs::create_directories(pages);
  std::ofstream(pages + "exists.html") << "<html></html>";
  std::ofstream(pages + "ex ists.html") << "<html></html>";
  const std::string file = "file://" + pages;
  struct Case {
    std::string url;
    bool handled;
    std::string opened;  // what reaches the external browser; "" for nothing
  };
  const Case cases[] = {
      {"https://example.com/x?y=1", true, "https://example.com/x?y=1"},
      {"http://a.invalid", true, "http://a.invalid"},
      {"mailto:a@b.invalid", true, "mailto:a@b.invalid"},
      // Any other scheme is dropped: a page decides the text.
      {"smb://share/x", true, ""},
      {"javascript:alert(1)", true, ""},
      {"FILE:///etc/hosts", true, ""},
      {file + "exists.html", false, ""},
      {file + "exists.html?x=1", false, ""},
      {file + "ex%20ists.html", false, ""},
      {file + "www.example.com/path?q=1", true, "www.example.com/path?q=1"},
      {file + "host.example:8080/x", true, "host.example:8080/x"},
      {file + "smb://host/share.x", true, ""},
      {file + "nodots", false, ""},
      {"file://" + temp_ + "/other/www.example.com", false, ""},
      {"chrome-devtools://devtools/devtools.html", false, ""},
  };
  for (const Case& c : cases) {
    macos_test::ClearOpenedURLs();
    EXPECT_EQ(c.handled, handler()->HandleURLProtocol(CefString(c.url).ToWString())) << c.url;
    const std::vector<std::string> expected =
        c.opened.empty() ? std::vector<std::string>{}
                         : std::vector<std::string>{c.opened + " com.apple.Safari"};
    EXPECT_EQ(expected, Opened()) << c.url;
  }
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  EXPECT_TRUE(handler()->OnBeforePopup(nullptr, nullptr, CefString(), CefString(),
                                       WOD_NEW_POPUP, false, CefPopupFeatures(), info, client,
                                       settings, nullptr));
}

TEST_F(ClientHandlerViewTest, APopupLetThroughIsABrowserOfThisHandler) {
  const int opener = OpenBrowser();
  const std::string page = temp_ + "/Resources/html/page/p.html";
  fs::create_directories(fs::path(page).parent_path());
  std::ofstream(page) << "<html></html>";
  cef_engine::RequestPopup(opener, "file://" + page);
  cef_engine::RequestPopup(opener, "smb://host/share");
  cef_engine::RunUntilIdle();
  ASSERT_EQ(2u, cef_engine::LiveBrowserIds().size());
  const int popup = cef_engine::LiveBrowserIds().back();
  EXPECT_TRUE(cef_engine::GetBrowserInfo(popup)->is_popup);
  // Registered like any browser, under its own view.
  EXPECT_TRUE(handler()->GetBrowser(ViewOf(popup)));
  EXPECT_TRUE(Opened().empty());
}

TEST_F(ClientHandlerViewTest, DownloadsGoToTheTempFolderUnderAName) {
  const struct {
    std::string url;
    std::string suggested;
    std::string name;
  } cases[] = {
      {"https://h.invalid/a/file.zip", "", "file.zip"},
      {"https://h.invalid/a/f.zip?token=1", "", "f.zip?token=1"},  // the query stays
      {"https://h.invalid/a/", "s.txt", "s.txt"},
      {"https://h.invalid/a/..", "s.txt", "s.txt"},
      {"https://h.invalid/a/.", "", "download"},
      {"https://h.invalid/a/", "x/../b.txt", "b.txt"},
      {"https://h.invalid/a/", "..", "download"},
      {"about:download", "abc.txt", "abc.txt"},  // no "/" at all
  };
  uint32 id = 100;
  for (const auto& c : cases) {
    EXPECT_EQ(Temp() + c.name, Target(c.url, c.suggested, ++id)) << c.url;
    // Each ends before the next, so no name is held.
    CefRefPtr<FakeItem> item = new FakeItem();
    item->id = id;
    item->in_progress = false;
    item->complete = true;
    CefRefPtr<Answer> answer = new Answer();
    handler()->OnDownloadUpdated(nullptr, item.get(), answer.get());
  }
}

TEST_F(ClientHandlerViewTest, NoDownloadReplacesAnotherOrAFileThere) {
  fs::create_directories(Temp());
  std::ofstream(Temp() + "report.pdf") << "old";
  EXPECT_EQ(Temp() + "report (1).pdf", Target("https://h.invalid/report.pdf", "", 1));
  // The first is still running: the second takes the next number.
  EXPECT_EQ(Temp() + "report (2).pdf", Target("https://h.invalid/report.pdf", "", 2));
  EXPECT_EQ(Temp() + "notes", Target("https://h.invalid/notes", "", 3));
  EXPECT_EQ(Temp() + "notes (1)", Target("https://h.invalid/notes", "", 4));
  // An ended download frees its name.
  CefRefPtr<FakeItem> item = new FakeItem();
  item->id = 1;
  item->in_progress = false;
  item->canceled = true;
  CefRefPtr<Answer> answer = new Answer();
  handler()->OnDownloadUpdated(nullptr, item.get(), answer.get());
  EXPECT_EQ(Temp() + "report (1).pdf", Target("https://h.invalid/report.pdf", "", 5));
  EXPECT_EQ("old", [&] {
    std::ifstream in(Temp() + "report.pdf");
    std::string text;
    in >> text;
    return text;
  }());
}

TEST_F(ClientHandlerViewTest, ProgressReachesTheStartingPageOnly) {
  const int starter = OpenBrowser();
  const int other = OpenBrowser();
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(starter);
  const size_t otherScripts = cef_engine::GetBrowserInfo(other)->scripts.size();
  const size_t before = cef_engine::GetBrowserInfo(starter)->scripts.size();

  CefRefPtr<FakeItem> item = new FakeItem();
  item->id = 7;
  item->url = "https://h.invalid/a.zip";
  item->path = "/t/a.zip";
  item->speed = 2048;
  CefRefPtr<Answer> answer = new Answer();
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  item->in_progress = false;
  item->canceled = true;
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  item->canceled = false;
  item->complete = true;
  item->percent = 100;
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());
  item->valid = false;
  handler()->OnDownloadUpdated(browser, item.get(), answer.get());

  const auto scripts = cef_engine::GetBrowserInfo(starter)->scripts;
  ASSERT_EQ(before + 3, scripts.size());
  EXPECT_EQ(
      "var e = new CustomEvent(\"DOWNFILE\",{detail:{\"id\":7,\"iscomplete\":0,"
      "\"orgpath\":\"https://h.invalid/a.zip\",\"perenct\":10,\"savepath\":\"/t/a.zip\","
      "\"speed\":2048.0,\"status\":1,\"totalbyte\":100.0}});document.dispatchEvent(e);",
      scripts[before].code);
  EXPECT_NE(std::string::npos, scripts[before + 1].code.find("\"status\":-1"));
  EXPECT_NE(std::string::npos, scripts[before + 2].code.find("\"iscomplete\":1"));
  EXPECT_NE(std::string::npos, scripts[before + 2].code.find("\"status\":0"));
  EXPECT_EQ(1, answer->cancels);
  EXPECT_EQ(otherScripts, cef_engine::GetBrowserInfo(other)->scripts.size());
}

TEST_F(ClientHandlerViewTest, MenusTooltipsAndDroppedFiles) {
  NSView* view = nullptr;
  const int id = OpenBrowser("file:///nonexistent/index.html", &view);
  scoped_refptr<KeepingWindow> window = new KeepingWindow(L"w", view);
  shell()->windowManager()->RegisterWindow(window);

  std::vector<int> pageItems{-1}, editItems;
  cef_engine::ShowContextMenu(id, CM_TYPEFLAG_PAGE, [&](std::vector<int> ids) { pageItems = ids; });
  cef_engine::ShowContextMenu(id, CM_TYPEFLAG_EDITABLE, [&](std::vector<int> ids) { editItems = ids; });
  std::vector<bool> handled;
  cef_engine::ShowTooltip(id, "Mute", [&](bool h, std::string) { handled.push_back(h); });
  cef_engine::ShowTooltip(id, "", [&](bool h, std::string) { handled.push_back(h); });
  CefRefPtr<CefDragData> files = CefDragData::Create();
  files->AddFile("/tmp/a.txt", "a.txt");
  files->AddFile("/tmp/b.png", "b.png");
  cef_engine::DragEnterFromUser(id, files, DRAG_OPERATION_COPY);
  CefRefPtr<CefDragData> text = CefDragData::Create();
  text->SetFragmentText("words");
  cef_engine::DragEnterFromUser(id, text, DRAG_OPERATION_COPY);
  cef_engine::RunUntilIdle();

  EXPECT_TRUE(pageItems.empty());
  EXPECT_FALSE(editItems.empty());
  EXPECT_EQ((std::vector<bool>{true, true}), handled);
  EXPECT_EQ((std::vector<std::wstring>{L"Mute", L""}), window->tips);
  EXPECT_EQ((std::vector<std::string>{"/tmp/a.txt", "/tmp/b.png"}), window->dropped);

  // A browser with no window of the registry: answered all the same.
  const int loose = OpenBrowser();
  handled.clear();
  cef_engine::ShowTooltip(loose, "x", [&](bool h, std::string) { handled.push_back(h); });
  cef_engine::RunUntilIdle();
  EXPECT_EQ(std::vector<bool>{true}, handled);
  shell()->windowManager()->RemoveWindow(view);
}

// Answers a fixed geometry and keeps what it is given.
class FixedRenderHandler : public CefRenderHandler {
 public:
  std::vector<std::string> calls;
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    rect = CefRect(0, 0, 40, 30);
    return true;
  }
  bool GetScreenPoint(CefRefPtr<CefBrowser>, int x, int y, int& sx, int& sy) override {
    sx = x + 1;
    sy = y + 2;
    return true;
  }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*,
               int width, int height) override {
    calls.push_back("paint " + std::to_string(width) + "x" + std::to_string(height));
  }
  void OnCursorChange(CefRefPtr<CefBrowser>, CefCursorHandle, CursorType type,
                      const CefCursorInfo&) override {
    calls.push_back("cursor " + std::to_string(type));
  }
  IMPLEMENT_REFCOUNTING(FixedRenderHandler);
};

TEST_F(ClientHandlerViewTest, WindowlessBrowsersAreServedByTheirViewsHandler) {
  NSView* view = MakeView(40, 30);
  CefRefPtr<FixedRenderHandler> fixed = new FixedRenderHandler();
  handler()->SetRenderHandler(view, fixed.get());
  shell()->CreateBrowser(view, L"about:blank", true);
  cef_engine::RunUntilIdle();
  ASSERT_EQ(1u, cef_engine::LiveBrowserIds().size());
  const int id = cef_engine::LiveBrowserIds()[0];
  cef_engine::ChangeCursor(id, CT_HAND);
  cef_engine::RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"paint 40x30", "cursor 2"}), fixed->calls);
  const cef_engine::ViewGeometry g = cef_engine::GetBrowserInfo(id)->geometry;
  EXPECT_TRUE(g.view_rect_answered);
  EXPECT_EQ(2, g.screen_y);
  EXPECT_FALSE(g.root_screen_rect_answered);  // the default is kept

  // Without a handler for its view, every question is answered false and
  // nothing is painted.
  handler()->RemoveRenderHandler(view);
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(id);
  browser->GetHost()->WasResized();
  cef_engine::RunUntilIdle();
  EXPECT_EQ(2u, fixed->calls.size());
  EXPECT_FALSE(cef_engine::GetBrowserInfo(id)->geometry.view_rect_answered);
  CefRect rect;
  EXPECT_FALSE(handler()->GetViewRect(browser, rect));
  CefScreenInfo info;
  EXPECT_FALSE(handler()->GetScreenInfo(browser, info));
}

}  // namespace
