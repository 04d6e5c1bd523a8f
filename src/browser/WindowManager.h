// The registry of named native windows in the browser process: opens them,
// finds them by name or view, forwards page commands to them, attaches them
// to each other and ends the application when the last one has closed.
// UI thread only; nothing here is locked.
#ifndef PONTIS_SRC_BROWSER_WINDOWMANAGER_H_
#define PONTIS_SRC_BROWSER_WINDOWMANAGER_H_

#include <map>
#include <string>
#include <vector>

#include "browser/BrowserWindow.h"
#include "browser/WindowFeature.h"
#include "include/cef_browser.h"
#include "include/cef_values.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT WindowManager {
 public:
  WindowManager();
  ~WindowManager();

  // Opens the named window, or brings an open one forward. The parent is
  // the calling browser's view unless |noParent| (or no browser).
  void Open(scoped_refptr<CefBrowser> browser, const std::wstring& url,
            const std::wstring& name, const WindowFeature& feature,
            AfterBehaviorOpenWindow after, bool noParent, std::wstring);

  // The window registered for the view, for its superview, or for its first
  // subview (in that order); null when none.
  scoped_refptr<BrowserWindow> GetWindow(NSView* view);
  // Takes the view's window out of the registry and quits when it was the
  // last one; answers the window removed.
  scoped_refptr<BrowserWindow> RemoveWindow(NSView* view);
  void CheckIfQuit();

  // Absolute http, https and file URLs as they are; anything else is a page
  // below the bundle's html folder.
  void CreateUrlPath(const std::wstring& url, std::wstring& out, std::wstring);

  void Navigate(scoped_refptr<CefBrowser> browser, const std::wstring& url);
  void Hide(scoped_refptr<CefBrowser> browser, std::wstring name, int notify);
  void Close(scoped_refptr<CefBrowser> browser, const std::wstring& name,
             bool notify);
  void HideAll();
  void Move(scoped_refptr<CefBrowser> browser, const std::wstring& name, int x,
            int y);

  // Forwarders to the calling browser's window; nothing without one.
  void Minimize(scoped_refptr<CefBrowser> browser);
  void Maximize(scoped_refptr<CefBrowser> browser);
  void Restore(scoped_refptr<CefBrowser> browser);
  void Show(scoped_refptr<CefBrowser> browser);
  void CenterWindow(scoped_refptr<CefBrowser> browser);
  void SetForeground(scoped_refptr<CefBrowser> browser);
  void DisableDBClick(scoped_refptr<CefBrowser> browser);
  void EnableDBClick(scoped_refptr<CefBrowser> browser);
  void FullScreen(scoped_refptr<CefBrowser> browser, bool on);
  void SetCaptions(scoped_refptr<CefBrowser> browser,
                   const std::vector<CefRect>& areas);
  void SetTray(scoped_refptr<CefBrowser> browser, const std::wstring& a,
               const std::wstring& b, bool c, std::vector<MenuFeature>& items);
  void GetTrayPos(scoped_refptr<CefBrowser> browser, std::wstring& out);
  void FlashWindow(scoped_refptr<CefBrowser> browser, unsigned int a,
                   unsigned int b);
  void FlashTray(scoped_refptr<CefBrowser> browser, bool, int);
  void SetIconWithNumber(scoped_refptr<CefBrowser> browser, int count);
  void SetTop(scoped_refptr<CefBrowser> browser, bool top);
  // Top-down screen coordinates, like Move.
  void setPosition(scoped_refptr<CefBrowser> browser, int x, int y);
  void SetSize(scoped_refptr<CefBrowser> browser, int width, int height);
  void RegisterHotKey(scoped_refptr<CefBrowser> browser, int id, int modifiers,
                      int key);
  void UnRegisterHotKey(scoped_refptr<CefBrowser> browser, int id);
  void SetCaretPosition(scoped_refptr<CefBrowser> browser, int a, int b, int c);
  void InitStatusMenuBar(scoped_refptr<CefBrowser> browser,
                         std::map<std::string, std::string> items);
  void DisplayStatusMenuBar(scoped_refptr<CefBrowser> browser, int show);

  // "[x,y,width,height]" of the browser's window, "[]" without one.
  void GetWindowPos(scoped_refptr<CefBrowser> browser, std::wstring& out);
  void GetWindowArea(scoped_refptr<CefBrowser> browser, const std::wstring& name,
                     int& x, int& y, int& width, int& height);
  NSView* GetWindowHwnd(const std::wstring& name);
  bool IsWindowOpen(scoped_refptr<CefBrowser> browser, std::wstring name);
  int GetWindowStatue(scoped_refptr<CefBrowser> browser);
  // A command result code: 0 with the JSON list of the files dropped last,
  // 9 when there are none.
  int GetDroppedFiles(scoped_refptr<CefBrowser> browser, std::wstring& out);

  void SetAssociatedWithMobile(std::wstring parentName, std::wstring childName,
                               int x, int y);
  std::wstring GetAssociatedWithMobile(const std::wstring& parentName);
  std::wstring UnassociateWindow(const std::wstring& parentName,
                                 const std::wstring& childName);

  // |text| (UTF-8) must be JSON; it becomes the detail of
  // "OnNotifyWindowsMsg" in every page. Anything else is refused.
  void SendWindowsMsg(std::string text);

  bool ConvertDictionaryToWindowFeature(
      scoped_refptr<CefDictionaryValue> options, WindowFeature& feature);
  void ConverListToCaptions(scoped_refptr<CefListValue> list,
                            std::vector<CefRect>& captions);
  bool ConvertDictionaryToMenuFeature(scoped_refptr<CefDictionaryValue> item,
                                      MenuFeature& entry);

  // The "Window" module of page commands: runs |method| for the page of
  // |browser| with the parameters of |args| (from index 4; |argc| counts
  // the whole list, header included). Sets |code| only on failure or for a
  // query; a query's text goes to index 2 of |reply|.
  void Dispatch(scoped_refptr<CefBrowser> browser, const CefString& method,
                int argc, scoped_refptr<CefListValue> args, int& code,
                scoped_refptr<CefListValue>& reply);

  // Enters a created window under its name and host view; the last step of
  // opening a window.
  void RegisterWindow(scoped_refptr<BrowserWindow> window);

 private:
  scoped_refptr<BrowserWindow> WindowOfBrowser(scoped_refptr<CefBrowser> browser);
  scoped_refptr<BrowserWindow> WindowNamed(const std::wstring& name);
  // The named window, or the browser's own when the name is empty.
  scoped_refptr<BrowserWindow> Target(scoped_refptr<CefBrowser> browser,
                                      const std::wstring& name);
  void NotifyClosed(const std::wstring& name);
  // Drops every attachment to or from a window that leaves the registry.
  void Detach(scoped_refptr<BrowserWindow> window);

  std::map<std::wstring, scoped_refptr<BrowserWindow>> windowsByName;
  std::map<NSView*, scoped_refptr<BrowserWindow>> windowsByView;
  bool opening = false;
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_WINDOWMANAGER_H_
