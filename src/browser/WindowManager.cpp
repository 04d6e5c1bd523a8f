#include "browser/WindowManager.h"

#include "CefClient.h"
#include "utils/ViewUtil.h"

namespace pontis {

WindowManager::WindowManager() = default;
WindowManager::~WindowManager() = default;

scoped_refptr<BrowserWindow> WindowManager::GetWindow(NSView* view) {
  auto it = windowsByView.find(view);
  if (it != windowsByView.end()) return it->second;
  if (!view) return nullptr;
  NSView* parent = getParentWindow(view);
  if (!parent) return nullptr;
  it = windowsByView.find(parent);
  if (it != windowsByView.end()) return it->second;
  NSView* child = getChildWindow(view);
  if (child) {
    it = windowsByView.find(child);
    if (it != windowsByView.end()) return it->second;
  }
  return nullptr;
}

scoped_refptr<BrowserWindow> WindowManager::RemoveWindow(NSView* view) {
  scoped_refptr<BrowserWindow> window = GetWindow(view);
  if (window) {
    windowsByName.erase(window->GetName());
    windowsByView.erase(view);
  }
  CheckIfQuit();
  return window;
}

void WindowManager::CheckIfQuit() {
  if (windowsByView.empty() && !opening) pontis::CefClient::GetInstance()->Quit();
}

void WindowManager::RegisterWindow(scoped_refptr<BrowserWindow> window) {
  windowsByName[window->GetName()] = window;
  windowsByView[window->GetWnd()] = window;
}

scoped_refptr<BrowserWindow> WindowManager::WindowOfBrowser(
    scoped_refptr<CefBrowser> browser) {
  if (!browser) return nullptr;
  return GetWindow(static_cast<NSView*>(browser->GetHost()->GetWindowHandle()));
}

void WindowManager::GetTrayPos(scoped_refptr<CefBrowser> browser,
                               std::wstring& out) {
  scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);
  if (window) window->GetTrayPos(out);
}

bool WindowManager::IsWindowOpen(scoped_refptr<CefBrowser>, std::wstring name) {
  return windowsByName.find(name) != windowsByName.end();
}

int WindowManager::GetWindowStatue(scoped_refptr<CefBrowser> browser) {
  scoped_refptr<BrowserWindow> window = WindowOfBrowser(browser);
  const int status = window ? window->GetWinstatus() : 0;
  if ((status == 0 || status == 3 || status == 4) && browser &&
      !browser->GetHost()->GetWindowHandle())
    return 5;
  return status;
}

NSView* WindowManager::GetWindowHwnd(const std::wstring& name) {
  auto it = windowsByName.find(name);
  return it == windowsByName.end() ? nullptr : it->second->GetWnd();
}

}  // namespace pontis
