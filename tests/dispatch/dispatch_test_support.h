// The fixture of the dispatcher's tests: the shell started through the
// facade on a manual clock, windows that record what the registry asks of
// them, browsers showing trusted or untrusted pages, and builders of command
// messages.
#ifndef PONTIS_TESTS_DISPATCH_DISPATCH_TEST_SUPPORT_H_
#define PONTIS_TESTS_DISPATCH_DISPATCH_TEST_SUPPORT_H_

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CefClient.h"
#include "browser/BrowserWindow.h"
#include "browser/ClientHandler.h"
#include "browser/WindowFeature.h"
#include "browser/WindowManager.h"
#include "engine/cef_engine.h"
#include "gtest/gtest.h"
#include "include/cef_values.h"
#include "macos/AppKit.h"
#include "macos/Testing.h"

namespace dispatch_test {

// ---- Values -------------------------------------------------------------

CefRefPtr<CefValue> V(int value);
CefRefPtr<CefValue> V(double value);
CefRefPtr<CefValue> V(bool value);
CefRefPtr<CefValue> V(const char* value);
CefRefPtr<CefValue> V(const std::string& value);
CefRefPtr<CefValue> V(CefRefPtr<CefListValue> value);
CefRefPtr<CefValue> V(CefRefPtr<CefDictionaryValue> value);

using Values = std::vector<CefRefPtr<CefValue>>;
CefRefPtr<CefListValue> List(const Values& items);
CefRefPtr<CefDictionaryValue> Dict(
    const std::vector<std::pair<std::string, CefRefPtr<CefValue>>>& members);

// The argument list of a command: id, waits, module, method, parameters.
CefRefPtr<CefListValue> CommandArgs(int id, bool waits, const std::string& module,
                                    const std::string& method, const Values& params);
CefRefPtr<CefProcessMessage> Message(const std::string& name,
                                     CefRefPtr<CefListValue> args);

// A list written as text, for comparing replies: [INT 1,STRING "a",...].
std::string Describe(CefRefPtr<CefListValue> list);

// ---- A window that records ----------------------------------------------

// Registered in place of a native window: every operation that changes
// something is written to a shared log as "<name>.<Operation>(<args>)".
class RecordingWindow : public pontis::BrowserWindow {
 public:
  RecordingWindow(const std::wstring& name, NSView* hostView,
                  std::vector<std::string>* log);

  std::vector<CefString> dropped;
  NSView* associated = nullptr;
  // What GetWindowPos and GetWindowArea answer.
  struct Frame {
    int x = 10, y = 20, width = 300, height = 200;
  } frame;

  void Create(const pontis::WindowFeature&, std::wstring, NSView*) override;
  void createWindow(NSView*&, const std::wstring&, NSView*) override {}
  void CreateBrowser(const std::wstring&) override {}
  void Navigate(const std::wstring& url) override;
  void Show() override { Note("Show()"); }
  void Hide() override { Note("Hide()"); }
  void Minimize() override { Note("Minimize()"); }
  void Maximize() override { Note("Maximize()"); }
  void FullScreen(bool on) override { Note("FullScreen(" + B(on) + ")"); }
  void Restore() override { Note("Restore()"); }
  void Close(bool force) override { Note("Close(" + B(force) + ")"); }
  void CenterWindow() override { Note("CenterWindow()"); }
  void SetForeground() override { Note("SetForeground()"); }
  void GetWindowPos(int& x, int& y, int& width, int& height) override;
  void Move(int x, int y, bool topDown) override;
  void FlashWindow(unsigned int a, unsigned int b) override;
  void CloseWindowOnly() override { closed_ = true; }
  void DisableDBClick() override { Note("DisableDBClick()"); }
  void EnableDBClick() override { Note("EnableDBClick()"); }
  void SetTray(const std::wstring& a, const std::wstring& b, bool flag,
               std::vector<pontis::MenuFeature>& items) override;
  void FlashTray(bool, int) override { Note("FlashTray()"); }
  void GetTrayPos(std::wstring&) override {}
  void MakeMainWindow() override {}
  void SetSize(int width, int height) override;
  void SetPosition(int x, int y) override;
  void SetIconWithNumber(int count) override;
  void SetTop(bool top) override { Note("SetTop(" + B(top) + ")"); }
  void EnableDrag(bool) override {}
  void SetDroppedFiles(const std::vector<CefString>& paths) override { dropped = paths; }
  void GetDroppedFiles(std::vector<CefString>& paths) override { paths = dropped; }
  void RegisterHotKey(int id, int modifiers, int key) override;
  void UnRegisterHotKey(int id) override;
  void SetToolTip(const std::wstring&) override {}
  void SetCaretPosition(int a, int b, int c) override;
  void SetCaptionArea(const std::vector<CefRect>& areas) override;
  void GetWindowArea(int& x, int& y, int& width, int& height) override;
  const std::wstring& GetName() override { return name_; }
  NSView* GetWnd() override { return view_; }
  void SetAssociatedWindow(scoped_refptr<pontis::BrowserWindow>& child, int x,
                           int y) override;
  NSView* getAssociatedWindow() override { return associated; }
  int unAssociateWnd(const NSView* view) override;
  bool SetAssociatedWindowPos(scoped_refptr<pontis::BrowserWindow>) override {
    return false;
  }
  void SetAssociatedWindowName(const std::wstring& name) override;
  std::wstring getAssociatedParentWindowName() const override { return parent_; }
  int GetWinstatus() override { return 0; }
  bool IsClosed() override { return closed_; }
  bool IsShow() override { return true; }
  std::string GetUserData() const override { return std::string(); }
  void InitStatusMenuBar(std::map<std::string, std::string>& items) override;
  void DisplayStatusMenuBar(int show) override;
  void EnableMove(bool on) override { Note("EnableMove(" + B(on) + ")"); }

 private:
  static std::string B(bool on) { return on ? "1" : "0"; }
  void Note(const std::string& call);

  std::wstring name_;
  NSView* view_;
  std::vector<std::string>* log_;
  std::wstring parent_;
  bool closed_ = false;

  IMPLEMENT_REFCOUNTING(RecordingWindow);
};

// ---- The fixture -----------------------------------------------------------

class DispatchTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  static pontis::CefClient* shell() { return pontis::CefClient::GetInstance(); }
  static pontis::WindowManager* registry() { return shell()->windowManager(); }
  static void Run() { cef_engine::RunUntilIdle(); }

  // "file://<bundle>/Contents/Resources/html/" + page: trusted.
  static std::string TrustedUrl(const std::string& page);
  // A trusted empty page of this test.
  static std::string BlankUrl() { return TrustedUrl(PageFolder() + "/blank.html"); }
  // This process's folder for pages below the bundle's html folder,
  // relative to it; made by SetUp, removed by TearDown.
  static std::string PageFolder();
  // Writes a page into PageFolder() and answers its URL.
  static std::string WritePage(const std::string& name, const std::string& html);
  // What the registry makes of a relative page name.
  static std::string PagePath(const std::string& page);

  // A browser in a view of its own showing |url|; the view lives as long as
  // the test.
  CefRefPtr<CefBrowser> BrowserIn(NSView* view, const std::string& url);
  CefRefPtr<CefBrowser> LooseBrowser(const std::string& url = BlankUrl());

  // A recording window registered under |name|, with a browser showing a
  // trusted page inside its view.
  struct Fake {
    scoped_refptr<RecordingWindow> window;
    CefRefPtr<CefBrowser> browser;
  };
  Fake AddFake(const std::wstring& name);

  // Opens a real window through the registry and runs the loop.
  void TrackWindow(const std::wstring& name) { opened_.push_back(name); }
  // The browser of the real (windowed) window registered under |name|; null
  // while there is none.
  static CefRefPtr<CefBrowser> WindowBrowser(const std::wstring& name);

  // The scripts and loads of a browser since the last Forget().
  static std::vector<std::string> NewScripts(CefRefPtr<CefBrowser> browser);
  static std::vector<std::string> NewLoads(CefRefPtr<CefBrowser> browser);
  // The scripts sent for the browser's renderer to run only in a trusted
  // page (TrustedPageScripts), since the last Forget().
  static std::vector<std::string> NewTrustedScripts(CefRefPtr<CefBrowser> browser);
  static std::vector<CefRefPtr<CefProcessMessage>> NewMessages(
      CefRefPtr<CefBrowser> browser);
  static std::vector<std::string> NewCalls(CefRefPtr<CefBrowser> browser);
  static void Forget();

  // Everything the page wrote to its console, oldest first, and whether one
  // of those lines is |line|.
  static std::vector<std::string> Console(CefRefPtr<CefBrowser> browser);
  static bool Saw(CefRefPtr<CefBrowser> browser, const std::string& line);

  // Puts in place of the shell's window service one whose calls first run
  // |atStart| with the browser the call is for (the request's, else the
  // current one), then answer as the shell's own would. TearDown puts back
  // one that only answers.
  static void InterposeWindowService(std::function<void(scoped_refptr<CefBrowser>)> atStart);

  // Runs |fn| on the engine thread |tid| and waits until it has run,
  // blocking the calling thread (a UI task too).
  static void RunOnThread(cef_thread_id_t tid, std::function<void()> fn);

  // Delivers a message from the browser's renderer at once; answers
  // whether a delegate took it.
  static bool Deliver(CefRefPtr<CefBrowser> browser, CefRefPtr<CefProcessMessage> message);

  // Lines the shell logged during this test.
  std::string LogText() const;
  // Where this test's files go; removed at the end.
  const std::string& TempFolder() const { return temp_; }

  std::vector<std::string> log;

 protected:
  // The helper that runs renderers; empty keeps them in this process.
  std::wstring helper_;
  // Delayed tasks wait for the test (AdvanceClock) instead of real time.
  bool manualClock_ = true;
  // The engine writes its log to TempFolder() + "/logs/engine.log" (else to
  // no file).
  bool engineLogFile_ = false;

 private:
  std::string temp_;
  std::vector<std::wstring> opened_;
  std::vector<NSPtr<NSView>> views_;
  std::vector<scoped_refptr<RecordingWindow>> fakes_;
};

}  // namespace dispatch_test

#endif  // PONTIS_TESTS_DISPATCH_DISPATCH_TEST_SUPPORT_H_
