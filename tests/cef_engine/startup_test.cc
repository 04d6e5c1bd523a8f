// Start-up, shutdown and what the engine records of them.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "include/cef_cookie.h"
#include "test_support.h"

namespace engine_test {
namespace {

TEST(StartupTest, InitializeTwiceInOneProcessAndRefuseWhileRunning) {
  // Two rounds show that the engine starts again after shutdown in the same process.
  for (int round = 0; round < 2; ++round) {
    CefRefPtr<TestApp> app = new TestApp();
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    EXPECT_TRUE(cef_engine::IsInitialized());
    // A second CefInitialize while running fails, and OnContextInitialized is not repeated: the
    // count below is still 1.
    EXPECT_FALSE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
    cef_engine::RunUntilIdle();
    EXPECT_EQ(1, app->context_initialized);
    CefShutdown();
    EXPECT_FALSE(cef_engine::IsInitialized());
    // The engine let go of the application object.
    EXPECT_TRUE(app->HasOneRef());
  }
}

TEST(StartupTest, FailNextInitializeFailsOnce) {
  const int count = cef_engine::InitializeCount();
  // The failure is armed for one call only: that call does not count, never reaches the app's
  // process-type hook, and the next call succeeds and counts once.
  cef_engine::FailNextInitialize();
  CefRefPtr<TestApp> app = new TestApp();
  EXPECT_FALSE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
  EXPECT_FALSE(cef_engine::IsInitialized());
  EXPECT_EQ(count, cef_engine::InitializeCount());
  EXPECT_EQ("<not called>", app->process_type_seen);
  ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
  EXPECT_EQ(count + 1, cef_engine::InitializeCount());
  CefShutdown();
}

TEST(StartupTest, ExecuteProcessAnswersByProcessType) {
  char prog[] = "OrvantaRender";
  char type[] = "--type=renderer";
  char other[] = "--lang=en";
  char* with_type[] = {prog, other, type, nullptr};
  char* without[] = {prog, other, nullptr};
  // Without a --type switch the call answers -1; with one, even after other switches, it answers
  // 0.
  EXPECT_EQ(-1, CefExecuteProcess(CefMainArgs(), nullptr, nullptr));
  EXPECT_EQ(-1, CefExecuteProcess(CefMainArgs(2, without), nullptr, nullptr));
  EXPECT_EQ(0, CefExecuteProcess(CefMainArgs(3, with_type), nullptr, nullptr));
}

TEST(StartupTest, SettingsCommandLineAndSchemesAreRecorded) {
  const std::string log_path =
      ::testing::TempDir() + "/cef_engine_startup_test.log";
  // Removing the old log makes the checks at the end see only this run's output.
  std::remove(log_path.c_str());
  CefRefPtr<TestApp> app = new TestApp();
  // A value after '=' is split off from the switch name, and a leading "--" is dropped, so the
  // third switch is recorded as "enable-media-stream".
  app->switches_to_add = {"disable-web-security",
                          "register-pepper-plugins=/f/A.plugin;x/a,/f/B.plugin;x/b",
                          "--enable-media-stream"};
  app->schemes_to_add = {"client", "client", "http"};
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.browser_subprocess_path = "/path/helper";
  settings.log_file = log_path;
  settings.log_severity = LOGSEVERITY_INFO;
  char prog[] = "/app/Orvanta";
  char arg[] = "page.html";
  char* argv[] = {prog, arg, nullptr};
  CefEnableHighDPISupport();
  ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv), settings, app.get(), nullptr));

  // The browser process sees an empty process type, since its argv has no --type.
  EXPECT_EQ("", app->process_type_seen);
  EXPECT_TRUE(cef_engine::HighDpiSupportEnabled());
  const CefSettings seen = cef_engine::InitializeSettings();
  EXPECT_EQ(1, seen.no_sandbox);
  EXPECT_EQ("/path/helper", seen.browser_subprocess_path.ToString());
  EXPECT_EQ(LOGSEVERITY_INFO, seen.log_severity);
  // Fields the test left unset are recorded as 0.
  EXPECT_EQ(0, seen.multi_threaded_message_loop);
  EXPECT_EQ(0, seen.windowless_rendering_enabled);

  const cef_engine::CommandLine cl = cef_engine::BrowserCommandLine();
  EXPECT_EQ("/app/Orvanta", cl.program);
  ASSERT_EQ(3u, cl.switches.size());
  EXPECT_EQ("disable-web-security", cl.switches[0].first);
  EXPECT_EQ("register-pepper-plugins", cl.switches[1].first);
  EXPECT_EQ("/f/A.plugin;x/a,/f/B.plugin;x/b", cl.switches[1].second);
  EXPECT_EQ("enable-media-stream", cl.switches[2].first);
  // argv entries after the program that are not switches become arguments.
  EXPECT_EQ(std::vector<std::string>{"page.html"}, cl.arguments);

  // A second registration of a name, and a built-in scheme, are refused.
  EXPECT_EQ((std::vector<bool>{true, false, false}), app->scheme_results);
  const std::vector<cef_engine::CustomScheme> schemes =
      cef_engine::CustomSchemes();
  ASSERT_EQ(1u, schemes.size());
  EXPECT_EQ("client", schemes[0].name);
  EXPECT_TRUE(schemes[0].is_standard);
  EXPECT_FALSE(schemes[0].is_local);
  EXPECT_TRUE(schemes[0].is_secure);
  EXPECT_TRUE(schemes[0].is_csp_bypassing);

  CefShutdown();
  // Shutdown also clears the high-DPI flag set before CefInitialize.
  EXPECT_FALSE(cef_engine::HighDpiSupportEnabled());
  std::ifstream log(log_path);
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(std::string::npos, text.str().find(":INFO:"));
  EXPECT_NE(std::string::npos, text.str().find("Engine initialized"));
}

TEST(StartupTest, ContextInitializedArrivesOnTheUIThreadAfterInitialize) {
  CefRefPtr<TestApp> app = new TestApp();
  ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
  EXPECT_EQ(0, app->context_initialized);  // posted, not called inside
  cef_engine::RunUntilIdle();
  EXPECT_EQ(1, app->context_initialized);
  EXPECT_TRUE(app->context_initialized_on_ui);
  CefShutdown();
}

// What the shell does once the context is ready.
class CookieApp : public TestApp {
 public:
  // Asks for the global manager twice to check that one object comes back, then gives it an empty
  // list of schemes.
  void OnContextInitialized() override {
    CefRefPtr<CefCookieManager> manager =
        CefCookieManager::GetGlobalManager(nullptr);
    same_manager = manager == CefCookieManager::GetGlobalManager(nullptr);
    // An empty list is recorded as a value, which differs from the nullopt of a list never given.
    manager->SetSupportedSchemes(std::vector<CefString>(), nullptr);
  }
  bool same_manager = false;
};

TEST(StartupTest, CookieSchemesGivenToTheGlobalManagerAreRecorded) {
  CefRefPtr<CookieApp> app = new CookieApp();
  ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), app.get(), nullptr));
  // OnContextInitialized is posted and has not run yet, so no list is recorded before the loop
  // runs.
  EXPECT_FALSE(cef_engine::CookieSupportedSchemes().has_value());
  cef_engine::RunUntilIdle();
  EXPECT_TRUE(app->same_manager);
  ASSERT_TRUE(cef_engine::CookieSupportedSchemes().has_value());
  EXPECT_TRUE(cef_engine::CookieSupportedSchemes()->empty());
  CefShutdown();
}

TEST(StartupTest, NothingRunsBeforeInitialize) {
  ASSERT_FALSE(cef_engine::IsInitialized());
  // Before CefInitialize, posting, thread checks, browser creation and the global cookie manager
  // all fail; CefShutdown then does nothing.
  EXPECT_FALSE(CefPostTask(TID_UI, Task([] {})));
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(CefWindowInfo(), new TestClient(),
                                             "about:blank", CefBrowserSettings(),
                                             nullptr));
  EXPECT_EQ(nullptr, CefCookieManager::GetGlobalManager(nullptr));
  CefShutdown();  // harmless
}

}  // namespace
}  // namespace engine_test
