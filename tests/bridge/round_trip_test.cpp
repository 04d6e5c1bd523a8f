// A page of the application calls commands through the extension, the
// browser side receives the requests and answers, and the page's callbacks
// get the replies: with the renderer in the helper process, and on a thread
// of this process.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CefClient.h"
#include "bridge_test_support.h"
#include "browser/BrowserDelegate.h"
#include "browser/ClientHandler.h"
#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_process_message.h"
#include "korvel/StringUtil.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"
#include "renderer/AppRenderer.h"

namespace {

using bridge_test::DescribeList;

// The page: one command of each kind with a callback; each callback sends
// what it received back as a "Report" request.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><script>
function report(tag, reply) {
  Pontis.CallAyncMethod("Report", tag, JSON.stringify(reply));
}
Pontis.JSCommond("Probe", "echo", "text", 7, 7.5, {a: 1, b: [1, 2.5]}, null, true,
                 function (reply) { report("JSCommond", reply); });
Pontis.CallAyncMethod("Probe", "other", function (reply) { report("CallAyncMethod", reply); });
report("functions", [typeof cefQuery, typeof cefQueryCancel, typeof Pontis]);
</script></head><body></body></html>
)";

// Serves "JSCommond" and "CallAyncMethod": records each request and
// answers a waiting one with the code 0 and the results "s" and 2.
//
// The client handler asks its delegates in address order, and the shell's
// own command dispatcher, made on the heap, takes every "JSCommond". This
// delegate lives in static storage, below the heap, so that it is asked
// first; it therefore never frees itself.
class ProbeDelegate : public pontis::BrowserDelegate {
 public:
  std::vector<std::string> requests;
  std::vector<std::string> reports;

  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser, cef_process_id_t,
                                scoped_refptr<CefProcessMessage> message) override {
    const std::string name = message->GetName().ToString();
    if (name != "JSCommond" && name != "CallAyncMethod") return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    if (args->GetString(2).ToString() == "Report") {
      reports.push_back(args->GetString(3).ToString() + " " + args->GetString(4).ToString());
      return true;
    }
    requests.push_back(name + " " + DescribeList(args));
    if (args->GetBool(1)) {
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("InvokeCallback");
      CefRefPtr<CefListValue> list = reply->GetArgumentList();
      list->SetInt(0, args->GetInt(0));
      list->SetInt(1, 0);
      list->SetString(2, "s");
      list->SetInt(3, 2);
      browser->SendProcessMessage(PID_RENDERER, reply);
    }
    return true;
  }

  void Clear() {
    requests.clear();
    reports.clear();
  }

  void AddRef() const override {}
  bool Release() const override { return false; }
  bool HasOneRef() const override { return false; }
};

ProbeDelegate gProbe;

const char* const kExpectedRequests[] = {
    "JSCommond LIST[INT 0,BOOL true,STRING Probe,STRING echo,STRING text,INT 7,DOUBLE 7.5,"
    "DICT{a:DOUBLE 1,b:LIST[INT 1,DOUBLE 2.5]},NULL,BOOL true]",
    "CallAyncMethod LIST[INT 1,BOOL true,STRING Probe,STRING other]",
};
const char* const kExpectedReports[] = {
    "functions [\"function\",\"function\",\"object\"]",
    "JSCommond [0,\"s\",2]",
    "CallAyncMethod [0,\"s\",2]",
};

class RoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gProbe.Clear();
    pagePath_ = std::string(PONTIS_TEST_APP_DIR) + "/Contents/Resources/html/bridge_round_trip_" +
                std::to_string(getpid()) + ".html";
    std::ofstream(pagePath_) << kPage;
    view_ = NSPtr<NSView>::adopt(NSView::alloc()->initWithFrame(NSMakeRect(0, 0, 400, 300)));
  }
  void TearDown() override { std::filesystem::remove(pagePath_); }

  std::string PageUrl() const { return "file://" + pagePath_; }

  // Waits until the page has reported both replies.
  void ExpectRoundTrip() {
    EXPECT_TRUE(cef_engine::RunUntil([] { return gProbe.reports.size() >= 3; }, 20000));
    EXPECT_EQ(std::vector<std::string>(std::begin(kExpectedRequests),
                                       std::end(kExpectedRequests)),
              gProbe.requests);
    EXPECT_EQ(std::vector<std::string>(std::begin(kExpectedReports),
                                       std::end(kExpectedReports)),
              gProbe.reports);
  }

  static int OnlyBrowser() {
    const std::vector<int> ids = cef_engine::LiveBrowserIds();
    return ids.size() == 1 ? ids[0] : 0;
  }

  std::string pagePath_;
  NSPtr<NSView> view_;
};

TEST_F(RoundTripTest, RendererInTheHelperProcess) {
  pontis::CefClient* shell = pontis::CefClient::GetInstance();
  const std::string helper = std::string(PONTIS_TEST_APP_DIR) +
                             "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender";
  ASSERT_EQ(0, shell->InitializeMainProcess(0, StringUtil::FromUTF8Str(helper), L""));
  ASSERT_FALSE(cef_engine::RenderersInProcess());
  shell->RegisterBrowserDelegate(&gProbe);
  shell->CreateBrowser(view_.get(), StringUtil::FromUTF8Str(PageUrl()), false);
  ASSERT_TRUE(cef_engine::RunUntil([] { return OnlyBrowser() != 0; }));
  const int browser = OnlyBrowser();

  ExpectRoundTrip();
  const int pid = cef_engine::RendererProcessId(browser);
  EXPECT_GT(pid, 0);
  EXPECT_NE(getpid(), pid);
  for (const cef_engine::ConsoleMessage& m : cef_engine::ConsoleMessages(browser))
    ADD_FAILURE() << "page said: " << m.message;

  shell->Quit();
  EXPECT_TRUE(cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); }));
  shell->Shutdown();
  // The helper ends with its browser process's engine.
  EXPECT_TRUE(cef_engine::RunUntil([pid] { return kill(pid, 0) != 0; }, 10000))
      << "renderer " << pid << " still runs";
}

// A browser process that vanishes without shutting down takes its renderer
// with it.
TEST_F(RoundTripTest, HelperEndsWhenItsBrowserProcessGoesAway) {
  // Orphans come to this process, so that their end can be waited for.
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t browserProcess = fork();
  ASSERT_GE(browserProcess, 0);
  if (browserProcess == 0) {
    close(fds[0]);
    pontis::CefClient* shell = pontis::CefClient::GetInstance();
    const std::string helper =
        std::string(PONTIS_TEST_APP_DIR) +
        "/Contents/Frameworks/OrvantaRender.app/Contents/MacOS/OrvantaRender";
    int pid = 0;
    if (shell->InitializeMainProcess(0, StringUtil::FromUTF8Str(helper), L"") == 0) {
      shell->RegisterBrowserDelegate(&gProbe);
      shell->CreateBrowser(view_.get(), StringUtil::FromUTF8Str(PageUrl()), false);
      if (cef_engine::RunUntil([] { return gProbe.reports.size() >= 3; }, 20000))
        pid = cef_engine::RendererProcessId(OnlyBrowser());
    }
    (void)!write(fds[1], &pid, sizeof pid);
    _exit(0);  // no shutdown: the renderer loses its browser process
  }
  close(fds[1]);
  int renderer = 0;
  ASSERT_EQ(static_cast<ssize_t>(sizeof renderer), read(fds[0], &renderer, sizeof renderer));
  close(fds[0]);
  int status = 0;
  waitpid(browserProcess, &status, 0);
  ASSERT_GT(renderer, 0) << "the page did not complete its round trip";

  // Reap the orphaned renderer; it must end by itself (by exiting, or by the
  // signal the engine asks for when its parent dies).
  pid_t ended = 0;
  for (int i = 0; i < 1000 && ended == 0; ++i) {
    ended = waitpid(renderer, &status, WNOHANG);
    if (ended == 0) usleep(10 * 1000);
  }
  if (ended == 0) kill(renderer, SIGKILL);
  EXPECT_EQ(renderer, ended) << "renderer " << renderer << " outlived its browser process";
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Single-process mode runs the renderer with the application object given
// to the engine; here that is the renderer application itself, next to the
// shell's client handler.
class RendererOnlyApp : public CefApp {
 public:
  RendererOnlyApp() : renderer_(new AppRenderer()) {}
  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override {
    return renderer_->GetRenderProcessHandler();
  }

 private:
  CefRefPtr<AppRenderer> renderer_;
  IMPLEMENT_REFCOUNTING(RendererOnlyApp);
};

TEST_F(RoundTripTest, RendererInThisProcess) {
  // The renderer reads the extension script from the main bundle, which in
  // a renderer is the helper's.
  macos_test::SetMainBundlePath(std::string(PONTIS_TEST_APP_DIR) +
                                "/Contents/Frameworks/OrvantaRender.app");
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.single_process = 1;
  ASSERT_TRUE(CefInitialize(CefMainArgs(0, nullptr), settings, new RendererOnlyApp(), nullptr));
  ASSERT_TRUE(cef_engine::RenderersInProcess());
  CefRefPtr<pontis::ClientHandler> handler = new pontis::ClientHandler(0);
  handler->RegisterBrowserDelegate(&gProbe);

  CefWindowInfo info;
  info.parent_view = view_.get();
  info.width = 400;
  info.height = 300;
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, handler.get(), PageUrl(), CefBrowserSettings(),
                                            nullptr));
  ASSERT_TRUE(cef_engine::RunUntil([] { return OnlyBrowser() != 0; }));
  ExpectRoundTrip();

  cef_engine::GetBrowser(OnlyBrowser())->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(cef_engine::RunUntil([] { return cef_engine::LiveBrowserIds().empty(); }));
  CefShutdown();
  macos_test::SetMainBundlePath(std::string());
}

}  // namespace
