/*
 * Implements the window test fixture. SetUp resets the fake macOS state, gives it a 1440 by 900
 * main screen whose visible area is 877 high, clears the recorded pauses and script marks, swaps
 * the window activation pause for a recorder, puts the engine on its manual clock, and starts the
 * main process. TearDown undoes these steps in reverse order. The helpers open named windows
 * through the registry and find them again through their views. Script readers return only what a
 * browser received after the last ForgetScripts, using per-browser marks that hold counts.
 */
#include "WindowTestSupport.h"

#include "renderer/TrustedPageScripts.h"

namespace window_test {

namespace {

// Maps a browser identifier to the number of its scripts already forgotten. It is function-local
// static, so it is shared by every test and has to be cleared in SetUp.
std::map<int, size_t>& ScriptMarks() {
  static std::map<int, size_t> marks;
  return marks;
}

std::map<int, size_t>& MessageMarks() {
  static std::map<int, size_t> marks;
  return marks;
}

// Replaces the window's real pause, so a test records the requested duration instead of sleeping
// for it.
void RecordPause(unsigned int microseconds) {
  WindowTest::Pauses().push_back(microseconds);
}

}  // namespace

std::vector<unsigned int>& WindowTest::Pauses() {
  static std::vector<unsigned int> pauses;
  return pauses;
}

void WindowTest::SetUp() {
  macos_test::ResetAll();
  macos_test::SetMainScreen(NSMakeRect(0, 0, 1440, 900), NSMakeRect(0, 0, 1440, 877));
  Pauses().clear();
  ScriptMarks().clear();
  MessageMarks().clear();
  // The pause function that was in place before is kept so TearDown can put it back.
  previousPause_ = BrowserWindow_STD_Mac::SetActivationPause(RecordPause);
  cef_engine::UseManualClock(true);
  // An ASSERT in SetUp ends the test here if the main process does not start.
  ASSERT_EQ(0, shell()->InitializeMainProcess(0, L"", L""));
  Run();
}

void WindowTest::TearDown() {
  // Close what is still open, as pages would, so nothing native outlives
  // the test; a window whose browser never came is closed directly.
  for (const std::wstring& name : opened_) {
    scoped_refptr<BrowserWindow_STD_Mac> window = Named(name);
    if (!window) continue;
    window->Close(true);
    Run();
    if (!window->IsClosed()) window->CloseWindowOnly();
    Run();
  }
  opened_.clear();
  // Shutdown is skipped when the engine is not initialized.
  if (cef_engine::IsInitialized()) shell()->Shutdown();
  cef_engine::UseManualClock(false);
  BrowserWindow_STD_Mac::SetActivationPause(previousPause_);
  // The host views of loose browsers are released only after the engine has shut down.
  views_.clear();
  macos_test::ResetAll();
}

WindowFeature WindowTest::Sized(int width, int height) {
  WindowFeature feature;
  feature.width = width;
  feature.height = height;
  return feature;
}

scoped_refptr<BrowserWindow_STD_Mac> WindowTest::Open(
    const std::wstring& name, const WindowFeature& feature,
    CefRefPtr<CefBrowser> opener, pontis::AfterBehaviorOpenWindow after,
    bool noParent, const std::wstring& url, bool run) {
  // The name is recorded even when the open fails; TearDown skips names that Named cannot find.
  registry()->Open(opener, url, name, feature, after, noParent, std::wstring());
  opened_.push_back(name);
  if (run) Run();
  return Named(name);
}

scoped_refptr<BrowserWindow_STD_Mac> WindowTest::Named(const std::wstring& name) {
  // The lookup goes from name to view to window. The static_cast treats every window in the
  // registry as a BrowserWindow_STD_Mac.
  NSView* view = registry()->GetWindowHwnd(name);
  if (!view) return nullptr;
  scoped_refptr<BrowserWindow> window = registry()->GetWindow(view);
  return static_cast<BrowserWindow_STD_Mac*>(window.get());
}

NSWindow* WindowTest::Native(const scoped_refptr<BrowserWindow_STD_Mac>& window) {
  return window && window->GetWnd() ? window->GetWnd()->window() : nullptr;
}

CefRefPtr<CefBrowser> WindowTest::BrowserOf(
    const scoped_refptr<BrowserWindow_STD_Mac>& window) {
  return window ? window->getBrowser() : nullptr;
}

CefRefPtr<CefBrowser> WindowTest::LooseBrowser() {
  views_.push_back(NSPtr<NSView>::adopt(
      NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 300, 200))));
  NSView* view = views_.back().get();
  shell()->CreateBrowser(view, L"file:///loose/index.html", false);
  Run();
  // The engine's browser view is taken to be the host's first subview. With no subview, null is
  // passed to GetBrowser.
  NSView* browserView = view->subviews().empty() ? nullptr : view->subviews()[0];
  return shell()->GetBrowser(browserView);
}

void WindowTest::CloseNamed(const std::wstring& name) {
  registry()->Close(nullptr, name, false);
  Run();
}

std::vector<std::string> WindowTest::Scripts(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> codes;
  if (!browser) return codes;
  std::optional<cef_engine::BrowserInfo> info =
      cef_engine::GetBrowserInfo(browser->GetIdentifier());
  if (!info) return codes;
  // operator[] inserts 0 for a browser that was never marked, so all of its scripts are returned.
  const size_t mark = ScriptMarks()[browser->GetIdentifier()];
  for (size_t i = mark; i < info->scripts.size(); ++i)
    codes.push_back(info->scripts[i].code);
  return codes;
}

std::vector<std::string> WindowTest::TrustedScripts(CefRefPtr<CefBrowser> browser) {
  std::vector<std::string> codes;
  if (!browser) return codes;
  std::optional<cef_engine::BrowserInfo> info =
      cef_engine::GetBrowserInfo(browser->GetIdentifier());
  if (!info) return codes;
  const size_t mark = MessageMarks()[browser->GetIdentifier()];
  for (size_t i = mark; i < info->sent_messages.size(); ++i) {
    CefRefPtr<CefProcessMessage> message = info->sent_messages[i];
    // Only messages named kRunMessage are counted, and their first argument holds the code.
    if (message->GetName() == pontis::TrustedPageScripts::kRunMessage)
      codes.push_back(message->GetArgumentList()->GetString(0).ToString());
  }
  return codes;
}

bool WindowTest::RanScript(CefRefPtr<CefBrowser> browser, const std::string& code) {
  for (const std::string& s : Scripts(browser)) {
    if (s == code) return true;
  }
  return false;
}

void WindowTest::ForgetScripts() {
  for (int id : cef_engine::LiveBrowserIds()) {
    std::optional<cef_engine::BrowserInfo> info = cef_engine::GetBrowserInfo(id);
    if (!info) continue;
    // Marks record counts, not contents, so later readers see only entries appended after this
    // call.
    ScriptMarks()[id] = info->scripts.size();
    MessageMarks()[id] = info->sent_messages.size();
  }
}

}  // namespace window_test
