// A named native window that hosts one browser. The registry creates and
// keeps them; everything else reaches windows through this interface.
#ifndef PONTIS_SRC_BROWSER_BROWSERWINDOW_H_
#define PONTIS_SRC_BROWSER_BROWSERWINDOW_H_

#include <map>
#include <string>
#include <vector>

#include "include/cef_base.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

// Declares the abstract interface for a window that hosts one browser. Apart from the empty
// constructor and destructor, IsOSR is the only member with a body, so a platform class supplies
// every other operation: creation, navigation, sizing, tray, hot keys, dropped files and
// associated child windows. Reference counting comes from CefBaseRefCounted, so windows are passed
// around in scoped_refptr, as the associated-window methods show. WindowFeature and MenuFeature
// can stay incomplete here because they are only taken by reference.
struct WindowFeature;
struct MenuFeature;

// CefBaseRefCounted is a virtual base, so a class that reaches it along more than one inheritance
// path still has one shared reference count.
class PONTIS_EXPORT BrowserWindow : public virtual CefBaseRefCounted {
 public:
  BrowserWindow() {}
  ~BrowserWindow() override {}

  virtual void Create(const WindowFeature& feature, std::wstring url,
                      NSView* parent) = 0;
  // Hands the created host view back through the hostView reference instead of a return value.
  virtual void createWindow(NSView*& hostView, const std::wstring& title,
                            NSView* parent) = 0;
  virtual void CreateBrowser(const std::wstring& url) = 0;
  virtual void Navigate(const std::wstring& url) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimize() = 0;
  virtual void Maximize() = 0;
  virtual void FullScreen(bool) = 0;
  virtual void Restore() = 0;
  virtual void Close(bool) = 0;
  virtual void CenterWindow() = 0;
  virtual void SetForeground() = 0;
  // Results come back only through the four int references.
  virtual void GetWindowPos(int& x, int& y, int& width, int& height) = 0;
  virtual void Move(int x, int y, bool) = 0;
  virtual void FlashWindow(unsigned int, unsigned int) = 0;
  virtual void CloseWindowOnly() = 0;
  virtual void DisableDBClick() = 0;
  virtual void EnableDBClick() = 0;
  virtual void SetTray(const std::wstring&, const std::wstring&, bool,
                       std::vector<MenuFeature>&) = 0;
  virtual void FlashTray(bool, int) = 0;
  virtual void GetTrayPos(std::wstring& out) = 0;
  virtual void MakeMainWindow() = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void SetPosition(int x, int y) = 0;
  virtual void SetIconWithNumber(int count) = 0;
  virtual void SetTop(bool) = 0;
  virtual void EnableDrag(bool) = 0;
  virtual void SetDroppedFiles(const std::vector<CefString>& paths) = 0;
  virtual void GetDroppedFiles(std::vector<CefString>& paths) = 0;
  virtual void RegisterHotKey(int id, int modifiers, int key) = 0;
  virtual void UnRegisterHotKey(int id) = 0;
  virtual void SetToolTip(const std::wstring& text) = 0;
  virtual void SetCaretPosition(int, int, int) = 0;
  virtual void SetCaptionArea(const std::vector<CefRect>& areas) = 0;
  virtual void GetWindowArea(int& x, int& y, int& width, int& height) = 0;
  virtual const std::wstring& GetName() = 0;
  virtual NSView* GetWnd() = 0;
  virtual void SetAssociatedWindow(scoped_refptr<BrowserWindow>& child, int x,
                                   int y) = 0;
  virtual NSView* getAssociatedWindow() = 0;
  virtual int unAssociateWnd(const NSView* view) = 0;
  // Takes the child by value, so the call holds its own reference to it until it returns.
  virtual bool SetAssociatedWindowPos(scoped_refptr<BrowserWindow> child) = 0;
  virtual void SetAssociatedWindowName(const std::wstring& name) = 0;
  virtual std::wstring getAssociatedParentWindowName() const = 0;
  virtual int GetWinstatus() = 0;
  virtual bool IsClosed() = 0;
  // Reports false unless a derived class overrides it.
  virtual bool IsOSR() const { return false; }
  virtual bool IsShow() = 0;
  virtual std::string GetUserData() const = 0;
  virtual void InitStatusMenuBar(std::map<std::string, std::string>& items) = 0;
  virtual void DisplayStatusMenuBar(int show) = 0;
  virtual void EnableMove(bool) = 0;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_BROWSERWINDOW_H_
