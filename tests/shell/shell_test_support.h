// Shared fixtures of the shell's tests: an engine started through the facade
// and a window that the registry can hold.
#ifndef PONTIS_TESTS_SHELL_SHELL_TEST_SUPPORT_H_
#define PONTIS_TESTS_SHELL_SHELL_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CefClient.h"
#include "browser/BrowserWindow.h"
#include "browser/ClientHandler.h"
#include "engine/cef_engine.h"
#include "include/cef_download_handler.h"
#include "include/cef_download_item.h"
#include "macos/AppKit.h"

namespace shell_test {

// Starts the engine through the facade with the manual clock, and shuts it
// down afterwards.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  pontis::CefClient* shell() { return pontis::CefClient::GetInstance(); }
  scoped_refptr<pontis::ClientHandler> handler() { return shell()->clientHandler(); }

  // A view of the given size, owned by the fixture.
  NSView* MakeView(double width = 800, double height = 600);
  // Creates a windowed browser in a new view and runs the loop until it
  // exists; answers its id.
  int OpenBrowser(const std::string& url = "file:///nonexistent/index.html",
                  NSView** view_out = nullptr);
  static NSView* ViewOf(int browser_id);

 private:
  std::vector<NSPtr<NSView>> views_;
};

// A download as the engine would describe it.
class FakeItem : public CefDownloadItem {
 public:
  bool valid = true, in_progress = true, complete = false, canceled = false;
  uint32 id = 1;
  std::string url, path;
  int64 total = 100, speed = 0;
  int percent = 10;
  bool IsValid() override { return valid; }
  bool IsInProgress() override { return in_progress; }
  bool IsComplete() override { return complete; }
  bool IsCanceled() override { return canceled; }
  int64 GetCurrentSpeed() override { return speed; }
  int GetPercentComplete() override { return percent; }
  int64 GetTotalBytes() override { return total; }
  int64 GetReceivedBytes() override { return 0; }
  CefTime GetStartTime() override { return CefTime(); }
  CefTime GetEndTime() override { return CefTime(); }
  CefString GetFullPath() override { return path; }
  uint32 GetId() override { return id; }
  CefString GetURL() override { return url; }
  CefString GetOriginalUrl() override { return url; }
  CefString GetSuggestedFileName() override { return CefString(); }
  CefString GetContentDisposition() override { return CefString(); }
  CefString GetMimeType() override { return CefString(); }
  IMPLEMENT_REFCOUNTING(FakeItem);
};

// What the client answers about a download: the path it chose, and its
// cancels.
class Answer : public CefBeforeDownloadCallback, public CefDownloadItemCallback {
 public:
  std::string path;
  bool dialog = true;
  int cancels = 0;
  void Continue(const CefString& p, bool show) override {
    path = p.ToString();
    dialog = show;
  }
  void Cancel() override { ++cancels; }
  void Pause() override {}
  void Resume() override {}
  IMPLEMENT_REFCOUNTING(Answer);
};

// A window that does nothing but what the registry and the client handler
// need: it closes itself out of the registry as a real window would.
class TestWindow : public pontis::BrowserWindow {
 public:
  TestWindow(const std::wstring& name, NSView* view) : name_(name), view_(view) {}

  int closeWindowOnlyCalls = 0;

  void Create(const pontis::WindowFeature&, std::wstring, NSView*) override {}
  void createWindow(NSView*&, const std::wstring&, NSView*) override {}
  void CreateBrowser(const std::wstring&) override {}
  void Navigate(const std::wstring&) override {}
  void Show() override {}
  void Hide() override {}
  void Minimize() override {}
  void Maximize() override {}
  void FullScreen(bool) override {}
  void Restore() override {}
  void Close(bool) override {}
  void CenterWindow() override {}
  void SetForeground() override {}
  void GetWindowPos(int&, int&, int&, int&) override {}
  void Move(int, int, bool) override {}
  void FlashWindow(unsigned int, unsigned int) override {}
  void CloseWindowOnly() override;
  void DisableDBClick() override {}
  void EnableDBClick() override {}
  void SetTray(const std::wstring&, const std::wstring&, bool,
               std::vector<pontis::MenuFeature>&) override {}
  void FlashTray(bool, int) override {}
  void GetTrayPos(std::wstring&) override {}
  void MakeMainWindow() override {}
  void SetSize(int, int) override {}
  void SetPosition(int, int) override {}
  void SetIconWithNumber(int) override {}
  void SetTop(bool) override {}
  void EnableDrag(bool) override {}
  void SetDroppedFiles(const std::vector<CefString>&) override {}
  void GetDroppedFiles(std::vector<CefString>&) override {}
  void RegisterHotKey(int, int, int) override {}
  void UnRegisterHotKey(int) override {}
  void SetToolTip(const std::wstring&) override {}
  void SetCaretPosition(int, int, int) override {}
  void SetCaptionArea(const std::vector<CefRect>&) override {}
  void GetWindowArea(int&, int&, int&, int&) override {}
  const std::wstring& GetName() override { return name_; }
  NSView* GetWnd() override { return view_; }
  void SetAssociatedWindow(scoped_refptr<pontis::BrowserWindow>&, int, int) override {}
  NSView* getAssociatedWindow() override { return nullptr; }
  int unAssociateWnd(const NSView*) override { return 0; }
  bool SetAssociatedWindowPos(scoped_refptr<pontis::BrowserWindow>) override { return true; }
  void SetAssociatedWindowName(const std::wstring&) override {}
  std::wstring getAssociatedParentWindowName() const override { return L""; }
  int GetWinstatus() override { return 0; }
  bool IsClosed() override { return closed_; }
  bool IsShow() override { return true; }
  std::string GetUserData() const override { return ""; }
  void InitStatusMenuBar(std::map<std::string, std::string>&) override {}
  void DisplayStatusMenuBar(int) override {}
  void EnableMove(bool) override {}

 private:
  std::wstring name_;
  NSView* view_;
  bool closed_ = false;

  IMPLEMENT_REFCOUNTING(TestWindow);
};

}  // namespace shell_test

#endif  // PONTIS_TESTS_SHELL_SHELL_TEST_SUPPORT_H_
