// The fixture of the window shell's tests: the engine started through the
// facade on a manual clock, a 1440 by 900 main screen, no real pauses, and
// helpers to open named windows and read what pages were sent.
#ifndef PONTIS_TESTS_WINDOW_WINDOWTESTSUPPORT_H_
#define PONTIS_TESTS_WINDOW_WINDOWTESTSUPPORT_H_

#include <map>
#include <string>
#include <vector>

#include "CefClient.h"
#include "browser/BrowserNSWindow.h"
#include "browser/BrowserWindow_STD_Mac.h"
#include "browser/ClientHandler.h"
#include "browser/WindowFeature.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "gtest/gtest.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace window_test {

using pontis::BrowserWindow;
using pontis::BrowserWindow_STD_Mac;
using pontis::WindowFeature;

class WindowTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  pontis::CefClient* shell() { return pontis::CefClient::GetInstance(); }
  pontis::WindowManager* registry() { return shell()->windowManager(); }

  // Opens a named window through the registry and runs the loop, so the
  // window is shown and its browser exists. Null when it did not open.
  scoped_refptr<BrowserWindow_STD_Mac> Open(
      const std::wstring& name, const WindowFeature& feature = Sized(400, 300),
      CefRefPtr<CefBrowser> opener = nullptr,
      pontis::AfterBehaviorOpenWindow after = pontis::AfterBehaviorOpenWindow(0),
      bool noParent = false, const std::wstring& url = L"page/index.html",
      bool run = true);
  static WindowFeature Sized(int width, int height);

  scoped_refptr<BrowserWindow_STD_Mac> Named(const std::wstring& name);
  static NSWindow* Native(const scoped_refptr<BrowserWindow_STD_Mac>& window);
  static CefRefPtr<CefBrowser> BrowserOf(
      const scoped_refptr<BrowserWindow_STD_Mac>& window);

  // A browser in a plain view of its own, outside the registry (a page
  // that is not a named window).
  CefRefPtr<CefBrowser> LooseBrowser();

  // Closes the named window the way a page does and runs the loop.
  void CloseNamed(const std::wstring& name);

  // The scripts run in a browser's main frame so far.
  static std::vector<std::string> Scripts(CefRefPtr<CefBrowser> browser);
  static bool RanScript(CefRefPtr<CefBrowser> browser, const std::string& code);
  // The scripts sent to the browser's renderer to run only in a trusted
  // page (TrustedPageScripts).
  static std::vector<std::string> TrustedScripts(CefRefPtr<CefBrowser> browser);
  static void ForgetScripts();

  static void Run() { cef_engine::RunUntilIdle(); }

  // Pauses asked for by windows, in microseconds.
  static std::vector<unsigned int>& Pauses();

 private:
  std::vector<std::wstring> opened_;
  std::vector<NSPtr<NSView>> views_;
  BrowserWindow_STD_Mac::PauseFunction previousPause_ = nullptr;
};

}  // namespace window_test

#endif  // PONTIS_TESTS_WINDOW_WINDOWTESTSUPPORT_H_
