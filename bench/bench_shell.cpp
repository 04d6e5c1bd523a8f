/*
 * Starts the engine for a benchmark run, opens the one window whose page a benchmark drives, and
 * tears both down again. Start makes a temporary folder that holds the logs, fixes the main screen
 * and starts the engine with the given helper. OpenPage needs a successful Start, and its
 * browser() is what a benchmark uses. Stop runs from the destructor and cleans up whatever Start
 * got as far as making. Every failure goes through Fail, so error() keeps the first reason.
 */
#include "bench_shell.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "CefClient.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_frame.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "macos/Testing.h"
#include "sarn/Log.h"

namespace bench {

namespace {
constexpr int kStartTimeoutMs = 20000;
}  // namespace

bool BenchShell::Start(const std::string& helper, const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "_XXXXXX";
  // mkdtemp rewrites the six X's in place, so a prefix "bench" gives a folder such as
  // "/tmp/bench_" plus six characters, and temp_ takes the rewritten name.
  if (!mkdtemp(pattern.data())) return Fail("cannot make a temporary folder");
  temp_ = pattern;
  sarn::SetLogFolder(temp_ + "/logs");
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877));
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  if (shell->InitializeMainProcess(0, StringUtil::FromUTF8Str(helper),
                                   StringUtil::FromUTF8Str(temp_ + "/engine.log")) != 0)
    return Fail("the engine did not start");
  // This is set before the renderer check, so a refusal at the next line still lets Stop shut the
  // engine down.
  started_ = true;
  if (cef_engine::RenderersInProcess())
    return Fail("renderers run in this process, not in sub-processes");
  return true;
}

bool BenchShell::OpenPage(const std::wstring& name, const pontis::WindowFeature& feature,
                          const std::string& file, const char* page) {
  url_ = "file://" + StringUtil::ToUTF8Str(FileUtil::AppPath()) +
         "/Contents/Resources/html/bench/" + file;
  pontis::CefClient::GetInstance()->windowManager()->Open(
      nullptr, StringUtil::FromUTF8Str(url_), name, feature,
      static_cast<pontis::AfterBehaviorOpenWindow>(0), true, std::wstring());
  // The window's browser is the only one this session has.
  const bool created = cef_engine::RunUntil([&] {
    const std::vector<int> ids = cef_engine::LiveBrowserIds();
    // Exactly one live browser counts. With none, or more than one, browser_ stays null and the
    // wait goes on until the time-out.
    browser_ = ids.size() == 1 ? cef_engine::GetBrowser(ids.front()) : nullptr;
    return browser_ != nullptr;
  }, kStartTimeoutMs);
  if (!created) return Fail("the benchmark window's browser was not created");
  // The address has no file: that first load fails, then the page comes.
  if (!cef_engine::WaitForLoads(browser_->GetIdentifier(), 1, kStartTimeoutMs))
    return Fail("the benchmark window never finished its first load");
  // The page text is given under url_, so it is served at the application's address even though no
  // file exists there.
  browser_->GetMainFrame()->LoadString(page, url_);
  return true;
}

void BenchShell::Stop() {
  if (started_) {
    started_ = false;
    pontis::CefClient* shell = pontis::CefClient::GetInstance();
    // This object drops its reference before quitting. It then waits, within the same time-out and
    // with the result ignored, until no browser is live, and only then shuts down.
    browser_ = nullptr;
    shell->Quit();
    cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); }, kStartTimeoutMs);
    shell->Shutdown();
  }
  // These steps run even when Start failed, so the log folder is reset and any temporary folder is
  // removed either way.
  cef_engine::SetConsoleObserver(nullptr);
  sarn::SetLogFolder(std::string());
  if (!temp_.empty()) std::filesystem::remove_all(temp_);
  temp_.clear();
}

bool BenchShell::Fail(const std::string& why) {
  // Only the first reason is kept. Returning false lets callers write "return Fail(...)".
  if (error_.empty()) error_ = why;
  return false;
}

}  // namespace bench
