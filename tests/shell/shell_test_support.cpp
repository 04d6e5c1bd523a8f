/*
 * Implements the ShellTest fixture and TestWindow's close. SetUp starts the engine through the
 * facade on the manual clock, then runs the loop so the work queued by start-up is finished.
 * TearDown shuts down only if the engine is still initialized, since a test may already have done
 * so. It releases the fixture's views only after that, so the views outlive the engine's use of
 * them.
 */
#include "shell_test_support.h"

#include "browser/WindowManager.h"

namespace shell_test {

void ShellTest::SetUp() {
  cef_engine::UseManualClock(true);
  ASSERT_EQ(0, shell()->InitializeMainProcess(0, L"", L""));
  cef_engine::RunUntilIdle();
}

void ShellTest::TearDown() {
  if (cef_engine::IsInitialized()) shell()->Shutdown();
  cef_engine::UseManualClock(false);
  views_.clear();
}

NSView* ShellTest::MakeView(double width, double height) {
  views_.push_back(NSPtr<NSView>::adopt(
      NSView::alloc()->initWithFrame(NSMakeRect(0, 0, width, height))));
  return views_.back().get();
}

// Finds the new browser by taking the first live id missing from the list taken before creation.
// If there is none, it returns 0 and records a test failure.
int ShellTest::OpenBrowser(const std::string& url, NSView** view_out) {
  NSView* view = MakeView();
  const std::vector<int> before = cef_engine::LiveBrowserIds();
  shell()->CreateBrowser(view, CefString(url).ToWString(), false);
  cef_engine::RunUntilIdle();
  for (int id : cef_engine::LiveBrowserIds()) {
    bool seen = false;
    for (int old : before) seen = seen || old == id;
    if (!seen) {
      if (view_out) *view_out = view;
      return id;
    }
  }
  ADD_FAILURE() << "no browser was created";
  return 0;
}

NSView* ShellTest::ViewOf(int browser_id) {
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(browser_id);
  // For a windowed browser this is the engine's child view inside the host view; for a windowless
  // one it is the host view. An unknown id gives nullptr.
  return browser ? static_cast<NSView*>(browser->GetHost()->GetWindowHandle())
                 : nullptr;
}

void TestWindow::CloseWindowOnly() {
  // Counts the calls and marks the window closed so IsClosed reports true, then takes it out of
  // the registry by its view.
  ++closeWindowOnlyCalls;
  closed_ = true;
  // Keep this window alive while the registry lets go of it.
  scoped_refptr<pontis::BrowserWindow> self(this);
  pontis::CefClient::GetInstance()->windowManager()->RemoveWindow(view_);
}

}  // namespace shell_test
