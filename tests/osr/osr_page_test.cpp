// End to end: pages in off-screen windows, run in renderer sub-processes of
// the helper OrvantaRender, receive the input the user gives the window's
// view, are painted into its image, open popups and download files.
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../cef_engine/stream_server.h"
#include "page_test_support.h"

namespace dispatch_test {
namespace {

// Logs the input events and downloads the page sees.
const char kPage[] = R"(<!DOCTYPE html><html><head><title>osr</title><script>
["mousedown", "mouseup", "click", "dblclick", "mousemove", "wheel", "keydown", "keypress",
 "keyup", "focus", "blur"].forEach(function (type) {
  document.addEventListener(type, function (e) {
    var f = [e.type, e.isTrusted ? "trusted" : "untrusted"];
    if (e instanceof MouseEvent) f.push(e.clientX, e.clientY, "b" + e.button, "d" + e.detail);
    if (e instanceof WheelEvent) f.push("dx" + e.deltaX, "dy" + e.deltaY);
    if (e instanceof KeyboardEvent) f.push("key=" + e.key, "code" + e.keyCode, "char" + e.charCode);
    if (e instanceof MouseEvent || e instanceof KeyboardEvent) {
      var m = (e.shiftKey ? "S" : "") + (e.ctrlKey ? "C" : "") + (e.altKey ? "A" : "") +
              (e.metaKey ? "M" : "");
      if (m) f.push(m);
    }
    console.log(f.join(" "));
  });
});
document.addEventListener("DOWNFILE", function (e) {
  console.log("DOWNFILE " + e.detail.status + " " + e.detail.iscomplete + " " + e.detail.savepath);
});
console.log("ready");
</script></head><body></body></html>)";

class OsrPageTest : public PageTest {
 protected:
  // Sets page_ so that OpenPage in each test loads kPage.
  OsrPageTest() { page_ = kPage; }
};

// The parameter is the main screen's backing scale, and each test runs once per value listed
// below.
class OsrInputTest : public OsrPageTest, public ::testing::WithParamInterface<double> {};

TEST_P(OsrInputTest, ThePageReceivesWhatTheUserDoesToTheView) {
  // The scale is set before the page opens so the view starts out at it.
  macos_test::SetMainScreenBackingScaleFactor(GetParam());
  scoped_refptr<pontis::BrowserWindow> window = OpenPage(L"osr");
  ASSERT_TRUE(window);
  auto* osr = static_cast<BrowserWindow_OSR_Mac*>(window.get());
  BrowserWindowOSRView* view = osr->osrView();
  NSWindow* native = view->window();
  CefRefPtr<CefBrowser> browser = osr->getBrowser();
  // The view takes the screen's scale as its device scale factor.
  ASSERT_FLOAT_EQ(static_cast<float>(GetParam()), view->getDeviceScaleFactor());

  // The point 10.6, 20.4 reaches the page as 10 20, fractions dropped, and the same point values
  // arrive at both scales; Shift with Command is logged as SM.
  macos_test::Click(native, At(view, 10.6, 20.4), 1,
                    NSEventModifierFlagShift | NSEventModifierFlagCommand);
  // A click count of 2 sets detail 2 on each event and adds a dblclick.
  macos_test::Click(native, At(view, 7, 8), 2);
  macos_test::MoveMouse(native, At(view, 30, 40));
  // A scroll of -12 reaches the page as deltaY 12, with the sign flipped.
  macos_test::SendEvent(macos_test::ScrollEvent(native, At(view, 5, 6), 0, -12).get());
  // Key code 0 with the text a gives keydown and keyup with keyCode 65, and a keypress with char
  // code 97.
  macos_test::PressKey(native, 0, "a");
  // A FlagsChanged for key code 56 with Shift set is the press, and the next one without flags is
  // the release.
  macos_test::SendEvent(
      macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 56, "", NSEventModifierFlagShift)
          .get());
  macos_test::SendEvent(macos_test::KeyEvent(NSEventTypeFlagsChanged, native, 56, "").get());
  const std::vector<std::string> expected = {
      // The first press gives the view the focus.
      "focus trusted",
      "mousedown trusted 10 20 b0 d1 SM",
      "mouseup trusted 10 20 b0 d1 SM",
      "click trusted 10 20 b0 d1 SM",
      "mousedown trusted 7 8 b0 d2",
      "mouseup trusted 7 8 b0 d2",
      "click trusted 7 8 b0 d2",
      "dblclick trusted 7 8 b0 d2",
      // Entering the view, then moving in it.
      "mousemove trusted 30 40 b0 d0",
      "mousemove trusted 30 40 b0 d0",
      "wheel trusted 5 6 b0 d0 dx0 dy12",
      "keydown trusted key=a code65 char0",
      "keypress trusted key=a code97 char97",
      "keyup trusted key=a code65 char0",
      // Pressing Shift sends nothing; releasing it does.
      "keyup trusted key=Shift code16 char0",
  };
  // The lists are compared whole, so an extra, missing or reordered event fails the test.
  EXPECT_EQ(expected, Events(browser, expected.size()));
}

INSTANTIATE_TEST_SUITE_P(Scales, OsrInputTest, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           // Test names cannot contain the dot of a printed double, so each scale
                           // gets a fixed name.
                           return info.param == 1.0 ? std::string("Scale1")
                                                    : std::string("Scale2");
                         });

TEST_F(OsrPageTest, PaintsReachTheViewAsRgbaImagesOfItsDeviceSize) {
  macos_test::SetMainScreenBackingScaleFactor(2.0);
  scoped_refptr<pontis::BrowserWindow> window = OpenPage(L"osr");
  ASSERT_TRUE(window);
  auto* osr = static_cast<BrowserWindow_OSR_Mac*>(window.get());
  BrowserWindowOSRView* view = osr->osrView();
  // At scale 2 the image has twice the view's points in each direction, giving 800x600 pixels.
  EXPECT_EQ(800u, CGImageGetWidth(view->osrImage()));
  EXPECT_EQ(600u, CGImageGetHeight(view->osrImage()));

  // Reads the image's first four bytes as R,G,B,A; an image shorter than that yields an empty
  // string, which matches no expected colour.
  auto firstPixel = [&] {
    const std::vector<uint8_t> bytes = macos_test::ImageBytes(view->osrImage());
    return bytes.size() < 4 ? std::string()
                            : std::to_string(bytes[0]) + "," + std::to_string(bytes[1]) + "," +
                                  std::to_string(bytes[2]) + "," + std::to_string(bytes[3]);
  };
  EXPECT_EQ("255,255,255,255", firstPixel());
  osr->getBrowser()->GetMainFrame()->ExecuteJavaScript(
      "document.body.style.background = 'rgb(255, 128, 0)';", "", 0);
  // The page repaints asynchronously, so the test waits for the new colour instead of reading it
  // at once.
  EXPECT_TRUE(cef_engine::RunUntil([&] { return firstPixel() == "255,128,0,255"; }, kWaitMs))
      << firstPixel();

  window->SetSize(500, 350);
  // 500x350 points at scale 2 give 1000x700 pixels; the width is waited for and the height checked
  // after.
  EXPECT_TRUE(cef_engine::RunUntil(
      [&] { return CGImageGetWidth(view->osrImage()) == 1000u; }, kWaitMs));
  EXPECT_EQ(700u, CGImageGetHeight(view->osrImage()));
  // The new paint keeps the page's colour.
  EXPECT_EQ("255,128,0,255", firstPixel());
}

TEST_F(OsrPageTest, WindowOpenGoesOutsideOpensLocalPagesOrIsDropped) {
  scoped_refptr<pontis::BrowserWindow> window = OpenPage(L"osr");
  ASSERT_TRUE(window);
  CefRefPtr<CefBrowser> browser = BrowserOf(window);
  const std::string local = PageUnderHtmlPage("popup.html");
  // A file URL whose path runs into a missing, host-like folder beside the folder that holds the
  // local page.
  const std::string missingHost =
      "file://" + fs::path(local).parent_path().parent_path().string() + "/www.example.com/news";
  // Opened URLs and the browser count are captured before the page acts, so only its popups count.
  macos_test::ClearOpenedURLs();
  const size_t browsers = cef_engine::LiveBrowserIds().size();
  // Popups are decided in the order they are asked for: once the last one
  // is seen, the dropped one has had its turn.
  browser->GetMainFrame()->ExecuteJavaScript(
      "window.open('smb://fileserver/share');"
      "window.open('https://example.com/welcome?a=1');"
      "window.open('" + local + "');"
      "window.open('" + missingHost + "');",
      "", 0);
  ASSERT_TRUE(cef_engine::RunUntil([&] {
    return macos_test::OpenedURLs().size() >= 2 && cef_engine::LiveBrowserIds().size() > browsers;
  }, kWaitMs));
  std::vector<std::string> opened;
  for (const auto& o : macos_test::OpenedURLs()) opened.push_back(o.url);
  // The https URL goes out unchanged, the missing file path goes out as its host-like tail only,
  // and the smb URL reaches no list.
  EXPECT_EQ((std::vector<std::string>{"https://example.com/welcome?a=1", "www.example.com/news"}),
            opened);
  // Only the local page became a popup browser, and it is the newest live one.
  ASSERT_EQ(browsers + 1, cef_engine::LiveBrowserIds().size());
  const auto popup = cef_engine::GetBrowserInfo(cef_engine::LiveBrowserIds().back());
  EXPECT_TRUE(popup->is_popup);
  EXPECT_EQ(local, popup->initial_url);
  // The dropped smb request still leaves a trace in the log.
  EXPECT_NE(std::string::npos, LogText().find("smb"));
}

// Serves /report.txt: each request gets its own text, sent in two parts
// with a pause the test ends.
class HeldServer {
 public:
  HeldServer()
      : server_([this](const std::string&, const engine_test::StreamServer::Write& write) {
          int n;
          {
            std::lock_guard<std::mutex> lock(mutex_);
            n = ++served_;
          }
          const std::string body = "report number " + std::to_string(n) + "\n";
          write(engine_test::StreamServer::Head(body.size()) + body.substr(0, 6));
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate lets a Release that came before the wait, or a spurious wakeup, still
          // end the wait correctly.
          released_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return go_; });
          // The lock is dropped before the second write so that other requests can take their
          // number and Release is not held up.
          lock.unlock();
          write(body.substr(6));
        }) {}
  // Sets go_ for good, so every held request, present or later, sends its rest.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    go_ = true;
    released_.notify_all();
  }
  std::string Url() const { return server_.Url("/files/report.txt"); }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  int served_ = 0;
  bool go_ = false;
  // server_ is declared last so it is destroyed first, while the mutex, condition and counters its
  // handler uses still exist.
  engine_test::StreamServer server_;
};

TEST_F(OsrPageTest, DownloadsLandInTheTempFolderWithProgressInTheirPage) {
  scoped_refptr<pontis::BrowserWindow> window = OpenPage(L"osr");
  // A second page is opened to show that a download reports only to the page that started it.
  scoped_refptr<pontis::BrowserWindow> other = OpenPage(L"plain", false);
  ASSERT_TRUE(window && other);
  CefRefPtr<CefBrowser> browser = BrowserOf(window);
  HeldServer server;
  cef_engine::Download plan;
  plan.url = server.Url();
  int ended = 0;
  // The same URL is downloaded twice, so the second file is named report (1).txt rather than
  // overwriting the first.
  cef_engine::StartDownload(browser->GetIdentifier(), plan,
                            [&](cef_engine::DownloadResult) { ++ended; });
  cef_engine::StartDownload(browser->GetIdentifier(), plan,
                            [&](cef_engine::DownloadResult) { ++ended; });
  const std::string first = Temp() + "report.txt";
  const std::string second = Temp() + "report (1).txt";
  // Both are under way, under names of their own.
  EXPECT_TRUE(cef_engine::RunUntil([&] {
    // DOWNFILE 1 0 with a path is logged while that download is under way; the server holds each
    // after six bytes, so both are seen together.
    return Saw(browser, "DOWNFILE 1 0 " + first) && Saw(browser, "DOWNFILE 1 0 " + second);
  }, kWaitMs)) << ::testing::PrintToString(Console(browser));
  server.Release();
  EXPECT_TRUE(cef_engine::RunUntil([&] {
    // DOWNFILE 0 1 marks a finished download, and ended counts both result callbacks.
    return ended == 2 && Saw(browser, "DOWNFILE 0 1 " + first) &&
           Saw(browser, "DOWNFILE 0 1 " + second);
  }, kWaitMs)) << ::testing::PrintToString(Console(browser));
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string a = read(first);
  const std::string b = read(second);
  // rfind at position 0 checks that each file starts with the prefix; the two texts differ because
  // each request took its own number.
  EXPECT_EQ(0u, a.rfind("report number ", 0));
  EXPECT_EQ(0u, b.rfind("report number ", 0));
  EXPECT_NE(a, b);
  // The other page hears nothing of it.
  for (const std::string& line : Console(BrowserOf(other)))
    EXPECT_EQ(std::string::npos, line.find("DOWNFILE")) << line;
}

}  // namespace
}  // namespace dispatch_test
