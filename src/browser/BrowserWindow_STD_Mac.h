// A windowed browser in a native window of its own: the window object that
// the registry keeps for every named window that does not render off-screen.
#ifndef PONTIS_SRC_BROWSER_BROWSERWINDOW_STD_MAC_H_
#define PONTIS_SRC_BROWSER_BROWSERWINDOW_STD_MAC_H_

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "browser/BrowserWindow.h"
#include "browser/WindowFeature.h"
#include "include/cef_browser.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class BrowserNSWindow;
class MenuBarController;

class PONTIS_EXPORT BrowserWindow_STD_Mac : public BrowserWindow {
 public:
  explicit BrowserWindow_STD_Mac(const std::wstring& name);

  // CefBaseRefCounted
  void AddRef() const override;
  bool Release() const override;
  bool HasOneRef() const override;

  // BrowserWindow
  void Create(const WindowFeature& feature, std::wstring url,
              NSView* parent) override;
  void createWindow(NSView*& hostView, const std::wstring& title,
                    NSView* parent) override;
  void CreateBrowser(const std::wstring& url) override;
  void Navigate(const std::wstring& url) override;
  void Show() override;
  void Hide() override;
  void Minimize() override;
  void Maximize() override;
  // Enters full screen when |on|, leaves it otherwise; nothing when the
  // window is already in that state.
  void FullScreen(bool on) override;
  void Restore() override;
  void Close(bool) override;
  void CenterWindow() override;
  void SetForeground() override;
  void GetWindowPos(int& x, int& y, int& width, int& height) override;
  void Move(int x, int y, bool) override;
  void FlashWindow(unsigned int, unsigned int) override {}
  void CloseWindowOnly() override;
  void DisableDBClick() override {}
  void EnableDBClick() override {}
  void SetTray(const std::wstring&, const std::wstring&, bool,
               std::vector<MenuFeature>&) override {}
  void FlashTray(bool, int) override {}
  void GetTrayPos(std::wstring&) override {}
  void MakeMainWindow() override;
  void SetSize(int width, int height) override;
  void SetPosition(int x, int y) override;
  void SetIconWithNumber(int count) override;
  void SetTop(bool top) override;
  void EnableDrag(bool) override {}
  void SetDroppedFiles(const std::vector<CefString>& paths) override;
  void GetDroppedFiles(std::vector<CefString>& paths) override;
  void RegisterHotKey(int id, int modifiers, int key) override;
  void UnRegisterHotKey(int id) override;
  void SetToolTip(const std::wstring& text) override;
  void SetCaretPosition(int, int, int) override {}
  void SetCaptionArea(const std::vector<CefRect>& areas) override;
  void GetWindowArea(int& x, int& y, int& width, int& height) override;
  const std::wstring& GetName() override { return windowName; }
  NSView* GetWnd() override { return hostView; }
  void SetAssociatedWindow(scoped_refptr<BrowserWindow>& child, int x,
                           int y) override;
  NSView* getAssociatedWindow() override { return associatedView; }
  int unAssociateWnd(const NSView* view) override;
  bool SetAssociatedWindowPos(scoped_refptr<BrowserWindow> child) override;
  void SetAssociatedWindowName(const std::wstring& name) override;
  std::wstring getAssociatedParentWindowName() const override;
  int GetWinstatus() override { return winStatus; }
  bool IsClosed() override { return closed; }
  bool IsShow() override { return true; }
  std::string GetUserData() const override { return feature.userData; }
  void InitStatusMenuBar(std::map<std::string, std::string>& items) override;
  void DisplayStatusMenuBar(int show) override;
  void EnableMove(bool enable) override { moveEnabled = enable; }

  // The browser in the host view; null before the engine has made it and
  // after the window has closed.
  virtual scoped_refptr<CefBrowser> getBrowser();

  // Page events: the close button, a status-menu choice and activation.
  void HandleCloseEvent(const std::wstring& title);
  void HandleMenuEvent(std::wstring action);
  void BecomeActiveWindow(bool active);
  // Shows the window once it has been created; posted by Create.
  void MakeKeyWindow();
  void ActivateApplication();
  // The conference list is the application's main window.
  bool isMainWindow() const;
  // Whether a point in window coordinates (y up from the bottom edge) lies
  // in a caption area.
  bool isInCaption(CefPoint point) const;
  bool isValidMagneticWindow() const { return associatedView != nullptr; }

  // The process-wide status-bar controller: made (with no image and no
  // menu) when the library loads, replaced by each status menu
  // (BrowserNSWindow::InitMenuBar), never freed.
  static NSPtr<MenuBarController>& menuBarController();
  // Puts |count| (capped at 99) on the Dock tile when it is 1 or more, and
  // removes it otherwise; the status image becomes 18 by 18 points, a
  // template image when |templateImage|.
  static void SetAsDarkIcon(bool templateImage, int count);

  // The pause after the first switch to the accessory policy, which gives
  // the system time to take the dock icon away. Tests replace it so that
  // nothing sleeps; answers the pause it replaced.
  typedef void (*PauseFunction)(unsigned int microseconds);
  static PauseFunction SetActivationPause(PauseFunction pause);

 protected:
  ~BrowserWindow_STD_Mac() override;

  // The native window, nil once it has closed.
  NSWindow* nativeWindow() const;
  BrowserNSWindow* browserNSWindow() const;
  // Shows the title-bar buttons the window's features ask for, hides the
  // others, and gives the window its shadow.
  void applyTitleBarFeatures(NSWindow* window) const;

  NSView* hostView = nullptr;
  NSView* parentView = nullptr;
  std::wstring windowName;
  WindowFeature feature;
  bool closed = false;
  int winStatus = 0;
  std::vector<CefString> droppedFiles;
  std::vector<CefRect> captionAreas;
  NSView* associatedView = nullptr;
  int offsetX = 0;
  int offsetY = 0;
  bool moveEnabled = true;
  std::wstring associatedParentName;
  bool firstCreate = true;

 private:
  // Keep the host view (a key of the registry) and the opener's view alive
  // as long as this object, so neither address can be reused meanwhile.
  NSPtr<NSView> hostViewRef;
  NSPtr<NSView> parentViewRef;
  mutable std::atomic<int> refCount{0};
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_BROWSERWINDOW_STD_MAC_H_
