/*
 * Tests the shell's process-wide facade: its single instance, its user-data and command-line
 * store, engine start-up, browser creation, and forwarding to the client handler and window
 * registry. Start-up tests read back what the facade gave the engine through the engine's
 * inspection calls (settings, switches, schemes), then call Shutdown so the next test can start
 * the engine again. Browser tests use ShellTest, which starts the engine on a manual clock. Under
 * that clock, queued work happens only when a test runs the loop. The facade keeps its state
 * between tests, so tests clear or reset what they read.
 */
#include <gtest/gtest.h>

#include "CefClient.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "include/cef_render_handler.h"
#include "korvel/FileUtil.h"
#include "shell_test_support.h"

namespace {

using shell_test::ShellTest;

// Every call returns the same non-null pointer, so values set in one test are still there in later
// tests.
TEST(FacadeTest, GetInstanceAnswersOneFacade) {
  pontis::CefClient* first = pontis::CefClient::GetInstance();
  EXPECT_NE(nullptr, first);
  EXPECT_EQ(first, pontis::CefClient::GetInstance());
}

TEST(FacadeTest, UserDataKeepsOneValuePerKey) {
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  // Cleared first because the single instance keeps its store from earlier tests.
  shell->clearUserData();
  EXPECT_EQ(L"fallback", shell->getUserData(L"k", L"fallback"));
  // Reading a missing key must not create it.
  EXPECT_EQ(L"other", shell->getUserData(L"k", L"other"));
  // A second set for the same key replaces the first, so the read gives v2.
  shell->setUserData(L"k", L"v1");
  shell->setUserData(L"k", L"v2");
  EXPECT_EQ(L"v2", shell->getUserData(L"k", L"fallback"));
  // The empty string is stored as an ordinary key.
  shell->setUserData(L"", L"empty key");
  EXPECT_EQ(L"empty key", shell->getUserData(L"", L"x"));
  shell->clearUserData();
  EXPECT_EQ(L"gone", shell->getUserData(L"k", L"gone"));
}

TEST(FacadeTest, CommandLineAppPathAndConfigurationStubs) {
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  EXPECT_EQ(L"", shell->getAppPath());
  // The command line is kept as given, quotes and spaces included, and is not parsed.
  shell->SetCommandLine(L"--room=42 --name=\"a b\"");
  EXPECT_EQ(L"--room=42 --name=\"a b\"", shell->getCommandLine());
  // Configuration calls are stubs: loading reports failure, and a value that was set reads back as
  // empty.
  EXPECT_FALSE(shell->loadClientConfiguration(L"a", L"b", L"c"));
  EXPECT_EQ("", shell->getClientConfigurationValue("section", "key"));
  shell->setClientConfigurationValue("section", "key");
  EXPECT_EQ("", shell->getClientConfigurationValue("section", "key"));
  EXPECT_NE(nullptr, shell->GetServiceManager());
}

// The facade is a process singleton: run the failing start-up in a child
// process so that nothing an earlier test created can hide the result.
TEST(FacadeStartupDeathTest, FailedEngineStartCreatesNothing) {
  // The threadsafe style starts a fresh copy of the test binary for the child, so the child begins
  // with no facade state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // After a failed engine start, the facade must return 1 and leave no window manager, no client
  // handler and no initialized engine. The child exits 0 only if all of these hold.
  EXPECT_EXIT(
      {
        cef_engine::FailNextInitialize();
        pontis::CefClient* shell = pontis::CefClient::GetInstance();
        const int result = shell->InitializeMainProcess(7, L"/x/helper", L"");
        const bool ok = result == 1 && shell->windowManager() == nullptr &&
                        !shell->clientHandler() && !cef_engine::IsInitialized();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FacadeStartupTest, SettingsSwitchesAndSchemesGivenToTheEngine) {
  // The manual clock lets the test decide when queued work runs, so it can check the cookie
  // schemes only after RunUntilIdle.
  cef_engine::UseManualClock(true);
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  ASSERT_EQ(0, shell->InitializeMainProcess(
                   0, L"/opt/Orvanta.app/Contents/Frameworks/OrvantaRender",
                   L"/tmp/engine.log"));
  EXPECT_NE(nullptr, shell->windowManager());
  EXPECT_TRUE(shell->clientHandler());
  EXPECT_TRUE(cef_engine::HighDpiSupportEnabled());

  // Reads the settings the engine got at its last initialize call.
  const CefSettings settings = cef_engine::InitializeSettings();
  EXPECT_EQ(1, settings.no_sandbox);
  EXPECT_EQ("/opt/Orvanta.app/Contents/Frameworks/OrvantaRender",
            CefString(settings.browser_subprocess_path).ToString());
  EXPECT_EQ(0, settings.multi_threaded_message_loop);
  EXPECT_EQ("/tmp/engine.log", CefString(settings.log_file).ToString());
  EXPECT_EQ(LOGSEVERITY_INFO, settings.log_severity);
  // Checks the numeric value as well: LOGSEVERITY_INFO is 2.
  EXPECT_EQ(2, static_cast<int>(settings.log_severity));
  // Left at the engine's defaults.
  EXPECT_EQ(0, settings.windowless_rendering_enabled);
  EXPECT_EQ(0, settings.single_process);
  EXPECT_EQ(0, settings.remote_debugging_port);
  EXPECT_EQ(0, settings.command_line_args_disabled);
  EXPECT_EQ(0u, settings.background_color);
  EXPECT_TRUE(CefString(settings.cache_path).empty());
  EXPECT_TRUE(CefString(settings.user_data_path).empty());
  EXPECT_TRUE(CefString(settings.locale).empty());

  const cef_engine::CommandLine commandLine = cef_engine::BrowserCommandLine();
  EXPECT_TRUE(commandLine.HasSwitch("disable-web-security"));
  const std::string frameworks = FileUtil::GetFrameworkPath();
  // Two plugin entries, joined by a comma, each given as "<framework path>/<plugin>;<mime type>".
  EXPECT_EQ(frameworks + "/Mirrane.plugin;application/x-ppapi-conference-plugin," +
                frameworks + "/Quiller.plugin;application/x-ppapi-whiteboard",
            commandLine.SwitchValue("register-pepper-plugins"));

  const std::vector<cef_engine::CustomScheme> schemes = cef_engine::CustomSchemes();
  // Exactly one custom scheme, "client", which is standard and has every other flag off.
  ASSERT_EQ(1u, schemes.size());
  EXPECT_EQ("client", schemes[0].name);
  EXPECT_TRUE(schemes[0].is_standard);
  EXPECT_FALSE(schemes[0].is_local);
  EXPECT_FALSE(schemes[0].is_display_isolated);
  EXPECT_FALSE(schemes[0].is_secure);
  EXPECT_FALSE(schemes[0].is_cors_enabled);
  EXPECT_FALSE(schemes[0].is_csp_bypassing);

  // The cookie schemes are set once the context is ready, with an empty list.
  cef_engine::RunUntilIdle();
  const auto cookieSchemes = cef_engine::CookieSupportedSchemes();
  // has_value tells a list that was never set apart from one set to empty.
  ASSERT_TRUE(cookieSchemes.has_value());
  EXPECT_TRUE(cookieSchemes->empty());

  // Shut down so that the next start-up test can initialize the engine again.
  shell->Shutdown();
  cef_engine::UseManualClock(false);
}

// Empty helper and log paths are passed on as empty, not replaced by defaults.
TEST(FacadeStartupTest, EmptyPathsStayEmpty) {
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  ASSERT_EQ(0, shell->InitializeMainProcess(0, L"", L""));
  const CefSettings settings = cef_engine::InitializeSettings();
  EXPECT_TRUE(CefString(settings.browser_subprocess_path).empty());
  EXPECT_TRUE(CefString(settings.log_file).empty());
  shell->Shutdown();
}

class FacadeBrowserTest : public ShellTest {};

TEST_F(FacadeBrowserTest, WindowedBrowserGetsTheViewSizeAtOrigin) {
  // A fractional size shows that it is cut, not rounded: 800.9 x 600.2 becomes 800 x 600, where
  // rounding would give 801.
  NSView* view = MakeView(800.9, 600.2);
  // The last argument false asks for a windowed browser.
  shell()->CreateBrowser(view, L"file:///tmp/page.html", false);
  // Creation is asynchronous: nothing exists until the loop runs.
  EXPECT_TRUE(cef_engine::LiveBrowserIds().empty());
  EXPECT_EQ(1, cef_engine::PendingBrowserCount());
  cef_engine::RunUntilIdle();

  const std::vector<int> ids = cef_engine::LiveBrowserIds();
  ASSERT_EQ(1u, ids.size());
  const auto info = cef_engine::GetBrowserInfo(ids[0]);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(0, info->window_info.x);
  EXPECT_EQ(0, info->window_info.y);
  EXPECT_EQ(800, info->window_info.width);
  EXPECT_EQ(600, info->window_info.height);
  EXPECT_EQ(0, info->window_info.hidden);
  EXPECT_EQ(0, info->window_info.windowless_rendering_enabled);
  EXPECT_EQ(view, info->window_info.parent_view);
  EXPECT_EQ(8, info->settings.minimum_font_size);
  EXPECT_EQ(8, info->settings.minimum_logical_font_size);
  EXPECT_EQ("file:///tmp/page.html", info->initial_url);

  // Registered under the child view the engine made inside the host view.
  NSView* key = ViewOf(ids[0]);
  ASSERT_NE(nullptr, key);
  EXPECT_EQ(view, key->superview());
  // The browser is found by the engine's child view, not by the host view given to CreateBrowser.
  ASSERT_TRUE(shell()->GetBrowser(key));
  EXPECT_EQ(ids[0], shell()->GetBrowser(key)->GetIdentifier());
  EXPECT_FALSE(shell()->GetBrowser(view));
}

// A windowless browser gets a size of 0 x 0 and no child view, so its window handle is the host
// view itself.
TEST_F(FacadeBrowserTest, WindowlessBrowserGetsNoSizeAndUsesTheViewAsHandle) {
  NSView* view = MakeView(300, 200);
  shell()->CreateBrowser(view, L"file:///tmp/osr.html", true);
  cef_engine::RunUntilIdle();
  const std::vector<int> ids = cef_engine::LiveBrowserIds();
  ASSERT_EQ(1u, ids.size());
  const auto info = cef_engine::GetBrowserInfo(ids[0]);
  EXPECT_EQ(1, info->window_info.windowless_rendering_enabled);
  EXPECT_EQ(0, info->window_info.transparent_painting_enabled);
  EXPECT_EQ(view, info->window_info.parent_view);
  EXPECT_EQ(0, info->window_info.width);
  EXPECT_EQ(0, info->window_info.height);
  EXPECT_EQ(view, ViewOf(ids[0]));
  EXPECT_TRUE(shell()->GetBrowser(view));
}

// A window that tells its tray position by its name.
class TrayWindow : public shell_test::TestWindow {
 public:
  using TestWindow::TestWindow;
  void GetTrayPos(std::wstring& out) override { out = L"tray of " + GetName(); }
};

// Only the identity of this handler matters: the map must hold the same pointer that was passed
// in.
class NullRenderHandler : public CefRenderHandler {
 public:
  bool GetViewRect(CefRefPtr<CefBrowser>, CefRect&) override { return false; }
  void OnPaint(CefRefPtr<CefBrowser>, PaintElementType, const RectList&, const void*, int,
               int) override {}
  IMPLEMENT_REFCOUNTING(NullRenderHandler);
};

TEST_F(FacadeBrowserTest, ForwardersReachTheClientHandlerAndRegistry) {
  // Auth info set on the facade reads back unchanged through GetAuthInfo.
  shell()->SetAuthInfo(L"user", L"secret");
  std::wstring user, password;
  shell()->GetAuthInfo(user, password);
  EXPECT_EQ(L"user", user);
  EXPECT_EQ(L"secret", password);

  const int id = OpenBrowser();
  CefRefPtr<CefBrowser> browser = cef_engine::GetBrowser(id);
  std::wstring tray = L"unchanged";
  // Before any window is registered for the browser, the tray string is left as it was, the status
  // is 0, and no window counts as open.
  shell()->GetTrayPos(browser, tray);
  EXPECT_EQ(L"unchanged", tray);
  EXPECT_EQ(0, shell()->GetWindowStatue(browser));
  EXPECT_FALSE(shell()->IsWindowOpen(browser, L"main"));

  // The browser's window registered: the registry answers for it.
  scoped_refptr<TrayWindow> window = new TrayWindow(L"main", ViewOf(id));
  shell()->windowManager()->RegisterWindow(window);
  // Once registered, the tray position comes from the window's own GetTrayPos.
  shell()->GetTrayPos(browser, tray);
  EXPECT_EQ(L"tray of main", tray);
  EXPECT_TRUE(shell()->IsWindowOpen(browser, L"main"));
  EXPECT_FALSE(shell()->IsWindowOpen(browser, L"other"));

  // Render handlers go to the client handler's map of views.
  NSView* osr = MakeView();
  CefRefPtr<CefRenderHandler> renderer = new NullRenderHandler();
  shell()->SetRenderHandler(osr, renderer);
  ASSERT_EQ(1u, handler()->renderHandlers().count(osr));
  EXPECT_EQ(renderer.get(), handler()->renderHandlers()[osr].get());
  shell()->RemoveRenderHandler(osr);
  EXPECT_EQ(0u, handler()->renderHandlers().count(osr));

  // SetCefBrowser sets the current browser, and passing nullptr clears it.
  shell()->SetCefBrowser(browser);
  EXPECT_EQ(browser.get(), shell()->currentBrowser().get());
  shell()->SetCefBrowser(nullptr);
  EXPECT_FALSE(shell()->currentBrowser());
}

// The engine's answer comes back as it is: 0 for a sub-process it ran (a
// type it has nothing to do for returns at once), -1 without a type.
TEST(FacadeTest, InitializeSubProcessAnswersWhatTheEngineAnswers) {
  char program[] = "OrvantaRender";
  char gpu[] = "--type=gpu-process";
  // The array ends with nullptr, but argc counts only the program and the switch.
  char* subProcess[] = {program, gpu, nullptr};
  EXPECT_EQ(0, pontis::CefClient::GetInstance()->InitializeSubProcess(2, subProcess));
  char* plain[] = {program, nullptr};
  EXPECT_EQ(-1, pontis::CefClient::GetInstance()->InitializeSubProcess(1, plain));
}

}  // namespace
