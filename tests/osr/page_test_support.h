// Pages in renderer sub-processes of the helper OrvantaRender, opened in
// named windows (off-screen or windowed), and what they write to their
// console.
#ifndef PONTIS_TESTS_OSR_PAGE_TEST_SUPPORT_H_
#define PONTIS_TESTS_OSR_PAGE_TEST_SUPPORT_H_

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../dispatch/dispatch_test_support.h"
#include "browser/BrowserWindow_OSR_Mac.h"

namespace dispatch_test {

namespace fs = std::filesystem;
using pontis::BrowserWindow_OSR_Mac;
using pontis::BrowserWindowOSRView;

constexpr int kWaitMs = 15000;

class PageTest : public DispatchTest {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "osr-data-XXXXXX").string();
    ASSERT_NE(nullptr, mkdtemp(pattern.data()));
    data_ = pattern;
    const char* old = getenv("XDG_DATA_HOME");
    hadData_ = old != nullptr;
    if (old) oldData_ = old;
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    helper_ = CefString(std::string(PONTIS_TEST_APP_DIR) +
                        "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender")
                  .ToWString();
    manualClock_ = false;
    DispatchTest::SetUp();
    ASSERT_FALSE(cef_engine::RenderersInProcess());
    if (page_) WritePage("osr.html", page_);
  }

  void TearDown() override {
    DispatchTest::TearDown();
    if (hadData_)
      setenv("XDG_DATA_HOME", oldData_.c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    fs::remove_all(data_, ignored);
    if (!pageFolder_.empty()) fs::remove_all(pageFolder_, ignored);
  }

  // Opens the page in a named window, off-screen unless |osr| is false,
  // and waits until it is ready.
  scoped_refptr<pontis::BrowserWindow> OpenPage(const std::wstring& name, bool osr = true) {
    pontis::WindowFeature feature;
    feature.width = 400;
    feature.height = 300;
    feature.isOSR = osr;
    registry()->Open(nullptr, CefString(PageFolder()).ToWString() + L"/osr.html", name, feature,
                     pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    TrackWindow(name);
    scoped_refptr<pontis::BrowserWindow> window;
    const bool ready = cef_engine::RunUntil([&] {
      NSView* view = registry()->GetWindowHwnd(name);
      window = view ? registry()->GetWindow(view) : nullptr;
      CefRefPtr<CefBrowser> b = BrowserOf(window);
      return b && Saw(b, "ready");
    }, kWaitMs);
    EXPECT_TRUE(ready);
    return window;
  }

  static CefRefPtr<CefBrowser> BrowserOf(scoped_refptr<pontis::BrowserWindow> window) {
    auto* std_window = static_cast<pontis::BrowserWindow_STD_Mac*>(window.get());
    return std_window ? std_window->getBrowser() : nullptr;
  }


  // The page's console lines after "ready", once there are |count| of them.
  std::vector<std::string> Events(CefRefPtr<CefBrowser> browser, size_t count) {
    std::vector<std::string> lines;
    cef_engine::RunUntil([&] {
      lines.clear();
      bool started = false;
      for (const std::string& l : Console(browser)) {
        if (started) lines.push_back(l);
        started = started || l == "ready";
      }
      return lines.size() >= count;
    }, kWaitMs);
    return lines;
  }

  static NSPoint At(BrowserWindowOSRView* view, double x, double yFromTop) {
    return view->convertPointToView(NSMakePoint(x, view->bounds().size.height - yFromTop),
                                    nullptr);
  }

  // A folder below the bundle's html/page/, for pages a popup may open.
  std::string PageUnderHtmlPage(const std::string& name) {
    pageFolder_ = std::string(PONTIS_TEST_APP_DIR) + "/Contents/Resources/html/page/osr-" +
                  std::to_string(getpid());
    fs::create_directories(pageFolder_);
    std::ofstream(pageFolder_ + "/" + name) << "<html><body></body></html>";
    return "file://" + pageFolder_ + "/" + name;
  }

  std::string Temp() const { return data_ + "/Orvanta/temp/"; }

  // The page "osr.html" that OpenPage opens; set by the derived fixture.
  const char* page_ = nullptr;
  std::string data_;
  std::string oldData_;
  bool hadData_ = false;
  std::string pageFolder_;
};

}  // namespace dispatch_test

#endif  // PONTIS_TESTS_OSR_PAGE_TEST_SUPPORT_H_
