#include "browser/ClientHandler.h"

#include <vector>

#include "CefClient.h"
#include "browser/BrowserWindow.h"
#include "browser/WindowManager.h"
#include "MessageRouterHandler.h"
#include "korvel/FileUtil.h"
#include "korvel/StringUtil.h"
#include "sarn/Log.h"
#include "utils/PageTrust.h"

namespace pontis {

namespace {
const char kLogSource[] = "ClientHandler";
const int kF12KeyCode = 123;
// Renderer crashes reloaded in the life of the process, across browsers.
const int kMaxCrashReloads = 3;
}  // namespace

ClientHandler::ClientHandler(long) {}

ClientHandler::~ClientHandler() = default;

NSView* ClientHandler::ViewOf(CefRefPtr<CefBrowser> browser) {
  return static_cast<NSView*>(browser->GetHost()->GetWindowHandle());
}

void ClientHandler::RegisterBrowserDelegate(BrowserDelegate* delegate) {
  browserDelegates.insert(scoped_refptr<BrowserDelegate>(delegate));
}

scoped_refptr<CefBrowser> ClientHandler::GetBrowser(NSView* view) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  // Of several browsers in one view, the one registered last.
  auto it = _browser.upper_bound(view);
  if (it == _browser.begin()) return nullptr;
  --it;
  return it->first == view ? it->second : nullptr;
}

size_t ClientHandler::BrowserCount() {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  return _browser.size();
}

void ClientHandler::ExecuteJSForAllBrowsers(const std::wstring& code) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  for (auto& entry : _browser) {
    CefRefPtr<CefFrame> frame = entry.second->GetMainFrame();
    if (frame) frame->ExecuteJavaScript(code, "", 0);
  }
}

void ClientHandler::ExecuteJSForTrustedBrowsers(const std::wstring& code) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  for (auto& entry : _browser) {
    CefRefPtr<CefFrame> frame = entry.second->GetMainFrame();
    if (frame && PageTrust::Application().IsTrusted(frame->GetURL().ToString()))
      frame->ExecuteJavaScript(code, "", 0);
  }
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  if (!messageRouter_) {
    CefMessageRouterConfig config;
    messageRouter_ = CefMessageRouterBrowserSide::Create(config);
    messageRouter_->AddHandler(MessageRouterHandler::GetInstance(), true);
  }
  // Windowless browsers made in one parent view share its key. Each is kept:
  // one left out would be invisible to Quit and to page events, and a quit
  // would end the loop while it still lived.
  _browser.emplace(ViewOf(browser), browser);
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  WindowManager* manager = pontis::CefClient::GetInstance()->windowManager();
  if (manager) {
    scoped_refptr<BrowserWindow> window = manager->GetWindow(ViewOf(browser));
    if (window && !window->IsClosed()) window->CloseWindowOnly();
  }
  return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  NSView* key = ViewOf(browser);
  {
    std::lock_guard<std::recursive_mutex> lock(browserLock);
    // Only the entry that really belongs to this browser goes: another
    // browser may have been registered under the same view since.
    auto range = _browser.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second->IsSame(browser)) {
        _browser.erase(it);
        break;
      }
    }
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::OnBeforeClose: size = " << _browser.size()
        << ",removed hwd:" << static_cast<void*>(key)
        << ", _closing:" << _closing;
  }
  if (_closing && BrowserCount() == 0 && messageRouter_) {
    messageRouter_->RemoveHandler(MessageRouterHandler::GetInstance());
    messageRouter_ = nullptr;
    CefQuitMessageLoop();
  }
}

void ClientHandler::Quit() {
  Log(kLogSource, __LINE__, 0).Stream() << "ClientHandler::Quit";
  _closing = true;
  if (BrowserCount() == 0) {
    CefQuitMessageLoop();
  } else {
    CloseAllWindowExcept(false, nullptr);
  }
}

void ClientHandler::CloseAllWindowExcept(bool except, NSView* keep) {
  Log(kLogSource, __LINE__, 0).Stream()
      << "close all window except:" << except
      << ",hwnd:" << static_cast<void*>(keep);
  // Browsers, not views: a view may hold several, and each must close.
  std::vector<std::pair<NSView*, scoped_refptr<CefBrowser>>> browsers;
  {
    std::lock_guard<std::recursive_mutex> lock(browserLock);
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::CloseAllWindowExcept, _browser.size = "
        << _browser.size();
    for (auto& entry : _browser) {
      NSView* view = ViewOf(entry.second);
      if (except && view == keep) continue;
      browsers.emplace_back(view, entry.second);
    }
  }
  // Closing may re-enter this handler (DoClose closes the native window,
  // which may start a quit), so the lock is not held here.
  for (int i = static_cast<int>(browsers.size()) - 1; i >= 0; --i) {
    if (!IsRegistered(browsers[i].first, browsers[i].second)) continue;
    browsers[i].second->GetHost()->CloseBrowser(true);
    Log(kLogSource, __LINE__, 0).Stream()
        << "ClientHandler::CloseAllWindowExcept i = " << i
        << ", hWndData:" << static_cast<void*>(browsers[i].first);
  }
}

bool ClientHandler::IsRegistered(NSView* view, const scoped_refptr<CefBrowser>& browser) {
  std::lock_guard<std::recursive_mutex> lock(browserLock);
  auto range = _browser.equal_range(view);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->IsSame(browser)) return true;
  }
  return false;
}

bool ClientHandler::OnProcessMessageReceived(
    CefRefPtr<CefBrowser> browser, CefProcessId source_process,
    CefRefPtr<CefProcessMessage> message) {
  if (messageRouter_ &&
      messageRouter_->OnProcessMessageReceived(browser, source_process, message))
    return true;
  for (const auto& delegate : browserDelegates) {
    if (delegate->OnProcessMessageReceived(browser, source_process, message))
      return true;
  }
  return false;
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest>, bool) {
  if (messageRouter_) messageRouter_->OnBeforeBrowse(browser, frame);
  return false;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              TerminationStatus) {
  static int crashCount = 0;
  if (crashCount < kMaxCrashReloads) {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    if (frame) frame->LoadURL(frame->GetURL());
    ++crashCount;
  }
  if (messageRouter_) messageRouter_->OnRenderProcessTerminated(browser);
}

bool ClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>, bool,
                                       const CefString&, int,
                                       const CefString&, const CefString&,
                                       CefRefPtr<CefAuthCallback>) {
  return false;
}

void ClientHandler::OnBeforeDownload(
    CefRefPtr<CefBrowser>, CefRefPtr<CefDownloadItem> download_item,
    const CefString&, CefRefPtr<CefBeforeDownloadCallback> callback) {
  const std::string url = download_item->GetOriginalUrl().ToString();
  const std::string name = url.substr(url.rfind('/') + 1);
  const std::string target = StringUtil::ToUTF8Str(FileUtil::GetAppDataPath()) +
                             "/Orvanta/temp/" + name;
  callback->Continue(target, false);
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser,
                                  const CefKeyEvent& event, CefEventHandle,
                                  bool*) {
  if (event.type == KEYEVENT_RAWKEYDOWN && event.windows_key_code == kF12KeyCode) {
    ShowDevTools(browser, CefPoint(0, 0));
    return true;
  }
  return false;
}

void ClientHandler::ShowDevTools(scoped_refptr<CefBrowser> browser,
                                 const CefPoint& inspectAt) {
  CefWindowInfo windowInfo;
  CefBrowserSettings settings;
  browser->GetHost()->ShowDevTools(windowInfo, this, settings, inspectAt);
}

scoped_refptr<CefRenderHandler> ClientHandler::GetRenderHandler(
    scoped_refptr<CefBrowser> browser) {
  auto it = renderHandlers_.find(ViewOf(browser));
  return it == renderHandlers_.end() ? nullptr : it->second;
}

bool ClientHandler::GetRootScreenRect(CefRefPtr<CefBrowser> browser,
                                      CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetRootScreenRect(browser, rect);
}

bool ClientHandler::GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetViewRect(browser, rect);
}

bool ClientHandler::GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX,
                                   int viewY, int& screenX, int& screenY) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetScreenPoint(browser, viewX, viewY, screenX, screenY);
}

bool ClientHandler::GetScreenInfo(CefRefPtr<CefBrowser> browser,
                                  CefScreenInfo& screen_info) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->GetScreenInfo(browser, screen_info);
}

void ClientHandler::OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPopupShow(browser, show);
}

void ClientHandler::OnPopupSize(CefRefPtr<CefBrowser> browser,
                                const CefRect& rect) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPopupSize(browser, rect);
}

void ClientHandler::OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
                            const RectList& dirtyRects, const void* buffer,
                            int width, int height) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnPaint(browser, type, dirtyRects, buffer, width, height);
}

void ClientHandler::OnCursorChange(CefRefPtr<CefBrowser> browser,
                                   CefCursorHandle cursor, CursorType type,
                                   const CefCursorInfo& custom_cursor_info) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->OnCursorChange(browser, cursor, type, custom_cursor_info);
}

bool ClientHandler::StartDragging(CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefDragData> drag_data,
                                  CefRenderHandler::DragOperationsMask allowed_ops, int x, int y) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  return handler && handler->StartDragging(browser, drag_data, allowed_ops, x, y);
}

void ClientHandler::UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                                     CefRenderHandler::DragOperation operation) {
  scoped_refptr<CefRenderHandler> handler = GetRenderHandler(browser);
  if (handler) handler->UpdateDragCursor(browser, operation);
}

void ClientHandler::SetRenderHandler(NSView* view,
                                     scoped_refptr<CefRenderHandler> handler) {
  renderHandlers_[view] = handler;
}

void ClientHandler::RemoveRenderHandler(NSView* view) {
  renderHandlers_.erase(view);
}

void ClientHandler::SetProxyAuthInfo(const std::wstring& user,
                                     const std::wstring& password) {
  proxyUser = user;
  proxyPassword = password;
}

void ClientHandler::GetProxyAuthInfo(std::wstring& user, std::wstring& password) {
  user = proxyUser;
  password = proxyPassword;
}

void ClientHandler::GetAuthInfoCallback(std::wstring& user,
                                        std::wstring& password) {
  SetProxyAuthInfo(user, password);
}

bool ClientHandler::GetAuthInfoFromUserInput(std::wstring&, std::wstring&, int) {
  return true;
}

void ClientHandler::SetLanguage(int value) { language = value; }

void ClientHandler::closeModalDialog(NSView*) {}

}  // namespace pontis
