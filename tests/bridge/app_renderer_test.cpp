// The renderer application: the extension registered from the helper
// bundle's script, and callbacks passed on to the delegates after the router.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_test_support.h"
#include "include/cef_process_message.h"
#include "macos/Testing.h"
#include "renderer/AppRenderer.h"

namespace {

using bridge_test::RecordingBrowser;
using bridge_test::StubFrame;

// Records every callback it gets, under its name, and takes the messages
// named |takes|.
class RecordingDelegate : public pontis::RenderDelegate {
 public:
  RecordingDelegate(std::vector<std::string>* log, std::string name, std::string takes)
      : log_(log), name_(std::move(name)), takes_(std::move(takes)) {}

  bool OnProcessMessageReceived(scoped_refptr<CefBrowser>, cef_process_id_t,
                                scoped_refptr<CefProcessMessage> message) override {
    log_->push_back(name_ + ":message " + message->GetName().ToString());
    return message->GetName().ToString() == takes_;
  }
  void OnContextCreated(scoped_refptr<CefBrowser>, scoped_refptr<CefFrame>,
                        scoped_refptr<CefV8Context>) override {
    log_->push_back(name_ + ":created");
  }
  void OnContextReleased(scoped_refptr<CefBrowser>, scoped_refptr<CefFrame>,
                         scoped_refptr<CefV8Context>) override {
    log_->push_back(name_ + ":released");
  }
  void OnWebKitInitialized() override { log_->push_back(name_ + ":webkit"); }

 private:
  std::vector<std::string>* log_;
  std::string name_;
  std::string takes_;
  IMPLEMENT_REFCOUNTING(RecordingDelegate);
};

class AppRendererTest : public ::testing::Test {
 protected:
  AppRendererTest() : scope_(&registry_) {}

  void SetUp() override {
    // In a renderer the main bundle is the helper's.
    macos_test::SetMainBundlePath(std::string(PONTIS_TEST_APP_DIR) +
                                  "/Contents/Frameworks/OrvantaRender.app");
    app_ = new AppRenderer();
    browser_ = new RecordingBrowser();
  }
  void TearDown() override {
    if (host_) host_->Release();
    host_.reset();
    macos_test::SetMainBundlePath(std::string());
  }

  // A page at |url| whose context callbacks go through the application.
  void OpenPage(const std::string& url) {
    if (host_) host_->Release();
    CefRefPtr<CefFrame> frame = new StubFrame(url);
    CefRefPtr<CefBrowser> browser = browser_;
    page::PageScriptHost::Options options;
    options.on_context_created = [this, browser, frame](CefRefPtr<CefV8ContextImpl> context) {
      context->SetBrowserAndFrame(browser, frame);
      // As the engine does: the handler runs inside the new context.
      ASSERT_TRUE(context->Enter());
      app_->OnContextCreated(browser, frame, context);
      context->Exit();
    };
    options.on_context_released = [this, browser, frame](CefRefPtr<CefV8ContextImpl> context) {
      app_->OnContextReleased(browser, frame, context);
    };
    host_ = std::make_unique<page::PageScriptHost>(url, options);
    ASSERT_TRUE(host_->LoadHtml(""));
    // Each document of a main frame reports itself (TrustedPageScripts); the
    // tests look at what the page sends afterwards.
    ASSERT_FALSE(browser_->sent.empty());
    EXPECT_EQ("PageDocument", browser_->sent.back().message->GetName().ToString());
    browser_->sent.clear();
  }

  std::string Run(const std::string& code) {
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    if (!host_->Context()->Eval(code, "test://app.js", 1, retval, exception))
      return "threw " + exception->GetMessage().ToString();
    return retval->GetStringValue().ToString();
  }

  bool Deliver(const std::string& name, int id = 0) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    message->GetArgumentList()->SetInt(0, id);
    message->GetArgumentList()->SetInt(1, 0);
    return app_->OnProcessMessageReceived(browser_, PID_BROWSER, message);
  }

  cefv8::ExtensionRegistry registry_;
  cefv8::ScopedExtensionRegistry scope_;
  // What the recording delegates heard; outlives them, as they stay with
  // the application until the fixture ends.
  std::vector<std::string> log;
  CefRefPtr<AppRenderer> app_;
  CefRefPtr<RecordingBrowser> browser_;
  std::unique_ptr<page::PageScriptHost> host_;
};

TEST_F(AppRendererTest, RegistersTheExtensionFromTheHelperBundle) {
  EXPECT_EQ(app_.get(), app_->GetRenderProcessHandler().get());
  std::string code = "// before\n";
  EXPECT_TRUE(app_->LoadCefExtensionCode(code));
  EXPECT_EQ("// before\n" + bridge_test::ExtensionScript(), code);

  app_->OnWebKitInitialized();
  const std::vector<cefv8::ExtensionInfo> extensions = registry_.Snapshot();
  ASSERT_EQ(1u, extensions.size());
  EXPECT_EQ("v8/cef_app", extensions[0].name.ToString());

  // Every page gets it; a command travels and its reply comes back through
  // the application to the page.
  OpenPage(bridge_test::AppHtmlUrl() + "index.html");
  EXPECT_EQ("function", Run("typeof Pontis.JSCommond"));
  Run("var got = ''; Pontis.JSCommond('App', 'x', function (r) { got = JSON.stringify(r); }); ''");
  ASSERT_EQ(1u, browser_->sent.size());
  EXPECT_TRUE(Deliver("InvokeCallback", 0));
  EXPECT_EQ("[0]", Run("got"));
  EXPECT_FALSE(Deliver("SomethingElse"));
}

TEST_F(AppRendererTest, DelegatesHearEveryCallbackOnceInAddressOrder) {
  CefRefPtr<RecordingDelegate> a = new RecordingDelegate(&log, "a", "ForA");
  CefRefPtr<RecordingDelegate> b = new RecordingDelegate(&log, "b", "ForB");
  app_->RegisterRenderDelegate(a.get());
  app_->RegisterRenderDelegate(b.get());
  app_->RegisterRenderDelegate(a.get());
  app_->RegisterRenderDelegate(nullptr);
  const bool aFirst = std::less<const void*>()(
      static_cast<pontis::RenderDelegate*>(a.get()), static_cast<pontis::RenderDelegate*>(b.get()));
  const std::string first = aFirst ? "a" : "b";
  const std::string second = aFirst ? "b" : "a";

  app_->OnWebKitInitialized();
  OpenPage("about:blank");
  host_->Release();
  EXPECT_EQ((std::vector<std::string>{first + ":webkit", second + ":webkit",
                                      first + ":created", second + ":created",
                                      first + ":released", second + ":released"}),
            log);

  // The first delegate that takes a message ends the search.
  log.clear();
  EXPECT_TRUE(Deliver("For" + std::string(aFirst ? "A" : "B")));
  EXPECT_EQ(std::vector<std::string>{first + ":message For" + (aFirst ? "A" : "B")}, log);
  log.clear();
  EXPECT_TRUE(Deliver("For" + std::string(aFirst ? "B" : "A")));
  EXPECT_EQ(2u, log.size());
  // The extension handler takes its reply, even one for no request; a
  // message nobody takes is offered to everyone and answers false.
  EXPECT_TRUE(Deliver("InvokeCallback", 42));
  log.clear();
  EXPECT_FALSE(Deliver("Nobody"));
  EXPECT_EQ(2u, log.size());
}

TEST_F(AppRendererTest, RouterMessagesNeverReachTheDelegates) {
  CefRefPtr<RecordingDelegate> delegate = new RecordingDelegate(&log, "d", "cefQueryMsg");
  app_->RegisterRenderDelegate(delegate.get());
  app_->OnWebKitInitialized();
  OpenPage(bridge_test::AppHtmlUrl() + "index.html");
  EXPECT_EQ("function function object",
            Run("[typeof cefQuery, typeof cefQueryCancel, typeof Pontis].join(' ')"));
  Run("var answer = ''; cefQuery({request: 'ping', onSuccess: function (r) { answer = r; },"
      " onFailure: function (c, m) { answer = 'failed ' + c; }}); ''");
  ASSERT_EQ(1u, browser_->sent.size());
  CefRefPtr<CefListValue> query = browser_->sent[0].message->GetArgumentList();
  ASSERT_EQ("cefQueryMsg", browser_->sent[0].message->GetName().ToString());

  // The router's answer: context id, request id, success, response.
  CefRefPtr<CefProcessMessage> answer = CefProcessMessage::Create("cefQueryMsg");
  CefRefPtr<CefListValue> args = answer->GetArgumentList();
  args->SetInt(0, query->GetInt(2));
  args->SetInt(1, query->GetInt(3));
  args->SetBool(2, true);
  args->SetString(3, "pong");
  log.clear();
  EXPECT_TRUE(app_->OnProcessMessageReceived(browser_, PID_BROWSER, answer));
  EXPECT_TRUE(log.empty());
  EXPECT_EQ("pong", Run("answer"));
}

}  // namespace
