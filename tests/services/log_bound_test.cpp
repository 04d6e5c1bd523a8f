// End to end, with pages in renderer sub-processes of the helper
// OrvantaRender: what a page does cannot make the log files of the browser
// process, the engine and the helpers grow without bound.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "ClientScheme.h"
#include "dispatch_test_support.h"
#include "include/cef_scheme.h"
#include "sarn/Log.h"

namespace dispatch_test {
namespace {

namespace fs = std::filesystem;

const int kWaitMs = 120000;

class LogBoundTest : public DispatchTest {
 protected:
  void SetUp() override {
    // The helpers log below $XDG_STATE_HOME, which they inherit.
    char pattern[] = "/tmp/log-bound-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    state_ = pattern;
    const char* kept = getenv("XDG_STATE_HOME");
    if (kept) keptState_ = kept;
    hadState_ = kept != nullptr;
    setenv("XDG_STATE_HOME", state_.c_str(), 1);

    helper_ = CefString(std::string(PONTIS_TEST_APP_DIR) +
                        "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender")
                  .ToWString();
    manualClock_ = false;
    engineLogFile_ = true;
    DispatchTest::SetUp();
    ASSERT_FALSE(cef_engine::RenderersInProcess());
    ASSERT_TRUE(CefRegisterSchemeHandlerFactory("client", "",
                                                new pontis::ClientSchemeHandlerFactory()));
  }
  void TearDown() override {
    shell()->SetCefBrowser(nullptr);
    DispatchTest::TearDown();
    cef_engine::SetLogFileRotateBytes(0);
    if (hadState_)
      setenv("XDG_STATE_HOME", keptState_.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    std::error_code ignored;
    fs::remove_all(state_, ignored);
  }

  // Every log file: the browser process's and the engine's, and the
  // helpers'.
  std::vector<std::string> LogFiles() const {
    std::vector<std::string> files;
    for (const std::string& folder : {TempFolder() + "/logs", state_ + "/Orvanta/logs"}) {
      std::error_code ignored;
      for (const auto& entry : fs::directory_iterator(folder, ignored))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    }
    return files;
  }
  uint64_t LogBytes() const {
    uint64_t bytes = 0;
    for (const std::string& file : LogFiles()) bytes += fs::file_size(file);
    return bytes;
  }
  std::vector<std::string> LogLinesWith(const std::string& text) const {
    std::vector<std::string> found;
    for (const std::string& file : LogFiles()) {
      std::ifstream in(file);
      for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // Shows |html|, a page outside the application, in a window of its own
  // and waits until it has written |line| to its console.
  CefRefPtr<CefBrowser> ShowOutside(const std::string& html, const std::string& line) {
    const std::string page = TempFolder() + "/outside.html";
    std::ofstream(page) << html;
    pontis::WindowFeature feature;
    registry()->Open(nullptr, CefString("file://" + page).ToWString(), L"outside", feature,
                     pontis::AfterBehaviorOpenWindow(0), true, std::wstring());
    TrackWindow(L"outside");
    CefRefPtr<CefBrowser> browser;
    cef_engine::RunUntil([&] {
      browser = WindowBrowser(L"outside");
      return browser && Saw(browser, line);
    }, kWaitMs);
    return browser && Saw(browser, line) ? browser : nullptr;
  }

  std::string state_;
  std::string keptState_;
  bool hadState_ = false;
};

// A page that makes every kind of refused call and loads itself again, each
// time a new document, writes a refusal line a second of each kind in all
// (in the helper, too), not one per document.
TEST_F(LogBoundTest, ARefusedPageLoadingItselfAgainAndAgainKeepsTheLogsSmall) {
  const int kDocuments = 200;
  const std::string html = R"(<script>
var n = Number((location.search.match(/n=(\d+)/) || [0, 0])[1]);
Pontis.OpenFile("/etc/hostname");
Pontis.JSCommond("App", "Quit", function () {});
cefQuery({ request: "SystemService.GetScreenInfo", onSuccess: function () {},
           onFailure: function () {} });
try {
  var x = new XMLHttpRequest();
  x.open("GET", "client://javascript/SystemService.getTimeZone.x?", false);
  x.send();
} catch (e) {}
window.open("smb://host/share");
if (n < )" + std::to_string(kDocuments) + R"()
  location.replace(location.href.split("?")[0] + "?n=" + (n + 1));
else
  console.log("documents " + n);
</script>)";
  const uint64_t before = LogBytes();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(ShowOutside(html, "documents " + std::to_string(kDocuments)));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();

  const uint64_t grown = LogBytes() - before;
  EXPECT_LE(grown, 256u * 1024) << grown << " bytes in " << seconds << " s";
  for (const char* kind : {"extension call refused", "query refused", "client request refused",
                           "popup dropped"}) {
    SCOPED_TRACE(kind);
    const size_t lines = LogLinesWith(kind).size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, static_cast<size_t>(seconds) + 1);
  }
}

// A page writing console lines as fast as it can: the engine's log file is
// renamed aside at its size, so the files hold the newest lines, the last
// one the page wrote among them, in about twice that size.
TEST_F(LogBoundTest, APageFloodingTheConsoleKeepsTheLogsBounded) {
  const uint64_t kRotate = 64 * 1024;
  cef_engine::SetLogFileRotateBytes(kRotate);
  sarn::SetRotateBytes(kRotate);
  const int kLines = 20000;  // about 3 MB of log lines
  const std::string html = R"(<script>
var pad = new Array(40).join("x");
for (var i = 0; i < )" + std::to_string(kLines) + R"(; i++) console.log("flood " + i + " " + pad);
console.log("flood done");
</script>)";
  const uint64_t before = LogBytes();
  ASSERT_TRUE(ShowOutside(html, "flood done"));
  sarn::SetRotateBytes(0);

  const std::string engineLog = TempFolder() + "/logs/engine.log";
  ASSERT_TRUE(fs::exists(engineLog + ".1"));
  const uint64_t grown = LogBytes() - before;
  // Two files of the engine's log and the shell's own; a few lines over.
  EXPECT_LE(grown, 4 * kRotate + 4096) << grown;
  EXPECT_LE(fs::file_size(engineLog), kRotate);
  EXPECT_LE(fs::file_size(engineLog + ".1"), kRotate);
  const std::vector<std::string> last = LogLinesWith("\"flood done\"");
  ASSERT_EQ(1u, last.size());
  EXPECT_NE(std::string::npos, last[0].find(":INFO:CONSOLE(")) << last[0];
  EXPECT_EQ(1u, LogLinesWith("\"flood " + std::to_string(kLines - 1) + " ").size());
}

}  // namespace
}  // namespace dispatch_test
