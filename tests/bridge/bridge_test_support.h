// Shared pieces of the bridge tests: a script context to convert in, and a
// page with the extension installed whose browser records what it is sent.
#ifndef PONTIS_TESTS_BRIDGE_BRIDGE_TEST_SUPPORT_H_
#define PONTIS_TESTS_BRIDGE_BRIDGE_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_v8.h"
#include "include/cef_values.h"
#include "libcef/renderer/page/page_script_host.h"
#include "libcef/renderer/v8/v8_context_impl.h"
#include "renderer/ClientExtensionHandler.h"

namespace bridge_test {

// A frame that reports a fixed address; everything else does nothing.
class StubFrame : public CefFrame {
 public:
  explicit StubFrame(std::string url) : url_(std::move(url)) {}

  bool IsValid() override { return true; }
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Delete() override {}
  void SelectAll() override {}
  void ViewSource() override {}
  void GetSource(CefRefPtr<CefStringVisitor>) override {}
  void GetText(CefRefPtr<CefStringVisitor>) override {}
  void LoadRequest(CefRefPtr<CefRequest>) override {}
  void LoadURL(const CefString&) override {}
  void LoadString(const CefString&, const CefString&) override {}
  void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64 GetIdentifier() override { return 1; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
  CefRefPtr<CefV8Context> GetV8Context() override { return nullptr; }
  void VisitDOM(CefRefPtr<CefDOMVisitor>) override {}

 private:
  std::string url_;
  IMPLEMENT_REFCOUNTING(StubFrame);
};

// A renderer-side browser that keeps the messages it is asked to send.
class RecordingBrowser : public CefBrowser {
 public:
  struct Sent {
    CefProcessId target;
    CefRefPtr<CefProcessMessage> message;
  };
  std::vector<Sent> sent;
  bool accept = true;  // what SendProcessMessage answers
  int id = 1;           // what GetIdentifier answers
  // Runs after a message was recorded, still inside SendProcessMessage.
  std::function<void(CefRefPtr<CefProcessMessage>)> onSend;

  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  int GetIdentifier() override { return id; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  bool IsPopup() override { return false; }
  bool HasDocument() override { return true; }
  CefRefPtr<CefFrame> GetMainFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(int64) override { return nullptr; }
  CefRefPtr<CefFrame> GetFrame(const CefString&) override { return nullptr; }
  size_t GetFrameCount() override { return 1; }
  void GetFrameIdentifiers(std::vector<int64>&) override {}
  void GetFrameNames(std::vector<CefString>&) override {}
  bool SendProcessMessage(CefProcessId target,
                          CefRefPtr<CefProcessMessage> message) override {
    if (!accept) return false;
    sent.push_back({target, message});
    if (onSend) onSend(message);
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(RecordingBrowser);
};

// A readable form of a message value: "INT 7", "LIST[INT 1,NULL]",
// "DICT{a:DOUBLE 7}", ...
std::string Describe(CefRefPtr<CefValue> value);
std::string DescribeList(CefRefPtr<CefListValue> list);

// The application's page folder in the build, as a file:// URL prefix
// ending with "/".
std::string AppHtmlUrl();

// The extension script as the build ships it.
std::string ExtensionScript();

// A fresh script context of its own, entered while the test runs.
class ScriptContextTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The value of |code| run in the context; a thrown exception fails the
  // test.
  CefRefPtr<CefV8Value> Eval(const std::string& code);

  CefRefPtr<CefV8ContextImpl> context_;
};

// A page whose frame reports |url|, with the extension served by a fresh
// ClientExtensionHandler and a recording browser. The browser can be taken
// away to see what a page without one does.
class PageWithExtension : public ::testing::Test {
 protected:
  PageWithExtension();
  ~PageWithExtension() override;

  void SetUp() override;
  void TearDown() override;

  // Loads an empty page at |url| with the extension installed.
  void OpenPage(const std::string& url);
  // Ends the page: its context is released and the handler told.
  void ClosePage();

  // The page's script context; null without a page.
  CefRefPtr<CefV8Context> PageContext() const;

  // Runs |code| in the page and answers String(result); a thrown exception
  // fails the test.
  std::string Run(const std::string& code);

  // Delivers "InvokeCallback" with |args| as the browser would.
  bool Reply(CefRefPtr<CefListValue> args);

  // Lines of the log file written since SetUp.
  std::vector<std::string> LogLines() const;

  CefRefPtr<ClientExtensionHandler> handler_;
  CefRefPtr<RecordingBrowser> browser_;
  // What the page's context reports as its browser; null means none.
  CefRefPtr<CefBrowser> contextBrowser_;
  std::vector<page::ConsoleMessage> console_;
  std::string tempDir_;

 private:
  cefv8::ExtensionRegistry registry_;
  std::unique_ptr<cefv8::ScopedExtensionRegistry> scope_;
  std::unique_ptr<page::PageScriptHost> host_;
  CefRefPtr<StubFrame> frame_;
};

}  // namespace bridge_test

#endif  // PONTIS_TESTS_BRIDGE_BRIDGE_TEST_SUPPORT_H_
