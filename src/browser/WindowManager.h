// The registry of named native windows in the browser process.
#ifndef PONTIS_SRC_BROWSER_WINDOWMANAGER_H_
#define PONTIS_SRC_BROWSER_WINDOWMANAGER_H_

#include <map>
#include <string>

#include "browser/BrowserWindow.h"
#include "include/cef_browser.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT WindowManager {
 public:
  WindowManager();
  ~WindowManager();

  // The window registered for the view, for its superview, or for its first
  // subview (in that order); null when none.
  scoped_refptr<BrowserWindow> GetWindow(NSView* view);
  // Takes the view's window out of the registry and quits when it was the
  // last one; answers the window removed.
  scoped_refptr<BrowserWindow> RemoveWindow(NSView* view);
  void CheckIfQuit();

  void GetTrayPos(scoped_refptr<CefBrowser> browser, std::wstring& out);
  bool IsWindowOpen(scoped_refptr<CefBrowser> browser, std::wstring name);
  int GetWindowStatue(scoped_refptr<CefBrowser> browser);
  NSView* GetWindowHwnd(const std::wstring& name);

  // Enters a created window under its name and host view; the last step of
  // opening a window.
  void RegisterWindow(scoped_refptr<BrowserWindow> window);

 private:
  scoped_refptr<BrowserWindow> WindowOfBrowser(scoped_refptr<CefBrowser> browser);

  std::map<std::wstring, scoped_refptr<BrowserWindow>> windowsByName;
  std::map<NSView*, scoped_refptr<BrowserWindow>> windowsByView;
  bool opening = false;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_WINDOWMANAGER_H_
