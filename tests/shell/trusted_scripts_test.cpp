// Scripts the shell means for the application's own pages only (window
// messages, global events, download progress) run only where the renderer
// finds such a page when they would run. A page that has replaced the
// trusted one hears none of them, whether the browser or the page itself
// began the navigation, and however late the browser process learns of it;
// download progress reaches only the document that started the download.
// With the renderer in the helper process and on a thread of this process.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "browser/ClientHandler.h"
#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"
#include "renderer/AppRenderer.h"
#include "shell_test_support.h"

namespace {

namespace fs = std::filesystem;
using shell_test::Answer;
using shell_test::FakeItem;

enum class Mode { kHelperProcess, kThisProcess };

const int kWaitMs = 20000;
const char kHelperBundle[] = "/Contents/Frameworks/OrvantaRender.app";

// Single-process mode runs the renderer with the application object given
// to the engine: here the shell's renderer application.
class RendererApp : public CefApp {
 public:
  RendererApp() : renderer_(new AppRenderer()) {}
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return renderer_->GetRenderProcessHandler();
  }

 private:
  CefRefPtr<AppRenderer> renderer_;
  IMPLEMENT_REFCOUNTING(RendererApp);
};

// A page that logs "<name> heard <event> <what>" for every window message
// (its secret) and download update (its status) it hears.
std::string Page(const std::string& name) {
  return "<!DOCTYPE html><html><head><script>\n"
         "['DOWNFILE', 'OnNotifyWindowsMsg'].forEach(function (type) {\n"
         "  document.addEventListener(type, function (e) {\n"
         "    var d = e.detail;\n"
         "    console.log('" + name + " heard ' + type + ' ' +\n"
         "                (type === 'DOWNFILE' ? d.status + ' ' + d.orgpath : d.secret));\n"
         "  });\n"
         "});\n"
         "console.log('" + name + " ready');\n"
         "</script></head><body></body></html>";
}

class TrustedPageScriptsTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "trusted-scripts-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    temp_ = pattern;
    const char* data = getenv("XDG_DATA_HOME");
    hadData_ = data != nullptr;
    if (data) oldData_ = data;
    setenv("XDG_DATA_HOME", (temp_ + "/data").c_str(), 1);
    pages_ = std::string(PONTIS_TEST_APP_DIR) + "/Contents/Resources/html/trusted-scripts-" +
             std::to_string(getpid()) + "/";
    fs::create_directories(pages_);
    std::ofstream(pages_ + "start.html") << Page("start");
    std::ofstream(pages_ + "other.html") << Page("other");
    std::ofstream(temp_ + "/evil.html") << Page("evil");

    CefSettings settings;
    settings.no_sandbox = 1;
    CefRefPtr<CefApp> app;
    if (GetParam() == Mode::kThisProcess) {
      settings.single_process = 1;
      app = new RendererApp();
      // The renderer reads the extension's script from the helper's bundle.
      macos_test::SetMainBundlePath(std::string(PONTIS_TEST_APP_DIR) + kHelperBundle);
    } else {
      settings.browser_subprocess_path =
          std::string(PONTIS_TEST_APP_DIR) + kHelperBundle + "/Contents/MacOS/OrvantaRender";
    }
    ASSERT_TRUE(CefInitialize(CefMainArgs(0, nullptr), settings, app, nullptr));
    ASSERT_EQ(GetParam() == Mode::kThisProcess, cef_engine::RenderersInProcess());
    handler_ = new pontis::ClientHandler(0);
    view_ = NSPtr<NSView>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 300)));
  }

  void TearDown() override {
    for (int id : cef_engine::LiveBrowserIds())
      cef_engine::GetBrowser(id)->GetHost()->CloseBrowser(true);
    EXPECT_TRUE(cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); },
                                     kWaitMs));
    CefShutdown();
    handler_ = nullptr;
    view_.reset();
    macos_test::SetMainBundlePath(std::string());
    if (hadData_)
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(pages_, ignored);
    fs::remove_all(temp_, ignored);
  }

  std::string Url(const std::string& page) const {
    return page == "evil" ? "file://" + temp_ + "/evil.html" : "file://" + pages_ + page + ".html";
  }

  static std::vector<std::string> Console(int id) {
    std::vector<std::string> lines;
    for (const cef_engine::ConsoleMessage& m : cef_engine::ConsoleMessages(id))
      lines.push_back(m.message);
    return lines;
  }
  static bool Saw(int id, const std::string& line) {
    for (const std::string& l : Console(id)) {
      if (l == line) return true;
    }
    return false;
  }
  // What the browser's pages heard, in order.
  static std::vector<std::string> Heard(int id) {
    std::vector<std::string> heard;
    for (const std::string& l : Console(id)) {
      if (l.find(" heard ") != std::string::npos) heard.push_back(l);
    }
    return heard;
  }

  // A browser showing the application's start page, ready.
  CefRefPtr<CefBrowser> OpenStart() {
    CefWindowInfo info;
    info.parent_view = view_.get();
    info.width = 400;
    info.height = 300;
    const std::vector<int> before = cef_engine::LiveBrowserIds();
    EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, handler_.get(), Url("start"),
                                              CefBrowserSettings(), nullptr));
    int id = 0;
    EXPECT_TRUE(cef_engine::RunUntil([&] {
      for (int live : cef_engine::LiveBrowserIds()) {
        if (std::find(before.begin(), before.end(), live) == before.end()) id = live;
      }
      return id && Saw(id, "start ready");
    }, kWaitMs));
    return cef_engine::GetBrowser(id);
  }

  // Runs a script after everything sent to the page so far, and waits
  // until the page has run it.
  static void Drain(CefRefPtr<CefBrowser> browser) {
    static int count = 0;
    const std::string mark = "drained " + std::to_string(++count);
    browser->GetMainFrame()->ExecuteJavaScript("console.log('" + mark + "');", "", 0);
    EXPECT_TRUE(cef_engine::RunUntil([&] { return Saw(browser->GetIdentifier(), mark); },
                                     kWaitMs));
  }

  void Update(CefRefPtr<CefBrowser> browser, CefRefPtr<FakeItem> item) {
    CefRefPtr<Answer> answer = new Answer();
    handler_->OnDownloadUpdated(browser, item.get(), answer.get());
  }
  // A window's message to the others, as the window registry sends it.
  void Message(const std::string& secret) {
    handler_->ExecuteJSForTrustedBrowsers(
        L"var e = new CustomEvent(\"OnNotifyWindowsMsg\",{detail:{\"secret\":\"" +
        CefString(secret).ToWString() + L"\"}});document.dispatchEvent(e);");
  }

  std::string temp_;
  std::string pages_;
  std::string oldData_;
  bool hadData_ = false;
  CefRefPtr<pontis::ClientHandler> handler_;
  NSPtr<NSView> view_;
};

// The start page starts a download and hears a window message; then it is
// replaced. What the shell sends after the navigation has gone to the
// renderer, while the browser process still knows the start page (its
// renderer's reports from the load start on are held back), reaches only a
// trusted successor, and download progress not even that one.
TEST_P(TrustedPageScriptsTest, NothingMeantForTheStartPageReachesThePageThatReplacesIt) {
  const std::string token = "https://h.invalid/report.pdf?token=SECRET";
  const struct {
    const char* what;
    std::function<void(CefRefPtr<CefBrowser>)> navigate;
    std::string next;  // the page that replaces the start page
  } cases[] = {
      {"the browser loads an outside page",
       [this](CefRefPtr<CefBrowser> b) { b->GetMainFrame()->LoadURL(Url("evil")); }, "evil"},
      {"the page goes to an outside page",
       [this](CefRefPtr<CefBrowser> b) {
         b->GetMainFrame()->ExecuteJavaScript("location.href = '" + Url("evil") + "';", "", 0);
       },
       "evil"},
      {"the page goes to another page of the application",
       [this](CefRefPtr<CefBrowser> b) {
         b->GetMainFrame()->ExecuteJavaScript("location.href = '" + Url("other") + "';", "", 0);
       },
       "other"},
      {"the browser loads the start page again",
       [this](CefRefPtr<CefBrowser> b) { b->GetMainFrame()->LoadURL(Url("start")); }, "start"},
  };
  uint32 downloadId = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CefRefPtr<CefBrowser> browser = OpenStart();
    ASSERT_TRUE(browser);
    const int id = browser->GetIdentifier();
    CefRefPtr<FakeItem> item = new FakeItem();
    item->id = ++downloadId;
    item->url = token;
    CefRefPtr<Answer> answer = new Answer();
    handler_->OnBeforeDownload(browser, item.get(), "", answer.get());
    Update(browser, item);
    Message("s1");

    cef_engine::HoldRendererReportsFromNextLoad(id);
    c.navigate(browser);
    // The renderer has begun the next page; the browser process has not
    // heard of it.
    ASSERT_TRUE(cef_engine::RunUntil([&] { return cef_engine::HeldRendererReportCount(id) > 0; },
                                     kWaitMs));
    ASSERT_EQ(Url("start"), browser->GetMainFrame()->GetURL().ToString());
    item->percent = 50;
    Update(browser, item);
    Message("s2");
    cef_engine::ReleaseRendererReports(id);
    ASSERT_TRUE(cef_engine::RunUntil([&] { return Saw(id, c.next + " ready"); }, kWaitMs));
    item->in_progress = false;
    item->complete = true;
    Update(browser, item);
    Message("s3");
    Drain(browser);

    std::vector<std::string> expected = {"start heard DOWNFILE 1 " + token,
                                         "start heard OnNotifyWindowsMsg s1"};
    if (c.next != "evil") {
      expected.push_back(c.next + " heard OnNotifyWindowsMsg s2");
      expected.push_back(c.next + " heard OnNotifyWindowsMsg s3");
    }
    EXPECT_EQ(expected, Heard(id));
    browser->GetHost()->CloseBrowser(true);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, TrustedPageScriptsTest,
                         ::testing::Values(Mode::kHelperProcess, Mode::kThisProcess),
                         [](const ::testing::TestParamInfo<Mode>& info) {
                           return info.param == Mode::kHelperProcess ? "HelperProcess"
                                                                     : "ThisProcess";
                         });

}  // namespace
