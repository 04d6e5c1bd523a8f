// The one engine client of every browser in the browser process: keeps the
// live browsers by native view, routes process messages, runs script in
// every page and ends the message loop when the last browser has closed
// during a quit.
#ifndef PONTIS_SRC_BROWSER_CLIENTHANDLER_H_
#define PONTIS_SRC_BROWSER_CLIENTHANDLER_H_

#include <map>
#include <mutex>
#include <set>
#include <string>

#include "browser/BrowserDelegate.h"
#include "include/cef_client.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_display_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_drag_handler.h"
#include "include/cef_keyboard_handler.h"
#include "include/cef_life_span_handler.h"
#include "include/cef_load_handler.h"
#include "include/cef_render_handler.h"
#include "include/cef_request_handler.h"
#include "include/wrapper/cef_message_router.h"
#include "macos/AppKit.h"
#include "pontis_export.h"

namespace pontis {

class BrowserWindow;

class PONTIS_EXPORT ClientHandler : public ::CefClient,
                                    public CefLifeSpanHandler,
                                    public CefLoadHandler,
                                    public CefDisplayHandler,
                                    public CefRenderHandler,
                                    public CefContextMenuHandler,
                                    public CefRequestHandler,
                                    public CefDragHandler,
                                    public CefKeyboardHandler,
                                    public CefDownloadHandler {
 public:
  explicit ClientHandler(long);

  // ::CefClient
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
  CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefContextMenuParams> params,
                           CefRefPtr<CefMenuModel> model) override;

  // CefDownloadHandler
  void OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefDownloadItem> download_item,
                        const CefString& suggested_name,
                        CefRefPtr<CefBeforeDownloadCallback> callback) override;
  void OnDownloadUpdated(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefDownloadItem> download_item,
                         CefRefPtr<CefDownloadItemCallback> callback) override;

  // CefDragHandler
  bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                   CefDragHandler::DragOperationsMask mask) override;
  void OnDraggableRegionsChanged(CefRefPtr<CefBrowser> browser,
                                 const std::vector<CefDraggableRegion>& regions) override;

  // CefKeyboardHandler
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                     CefEventHandle os_event,
                     bool* is_keyboard_shortcut) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                     const CefString& target_url, const CefString& target_frame_name,
                     CefLifeSpanHandler::WindowOpenDisposition target_disposition,
                     bool user_gesture, const CefPopupFeatures& popupFeatures,
                     CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, bool* no_javascript_access) override;
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefLoadHandler
  void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                            bool canGoForward) override;
  void OnLoadStart(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   TransitionType transition_type) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                 int httpStatusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   ErrorCode errorCode, const CefString& errorText,
                   const CefString& failedUrl) override;

  // CefDisplayHandler
  bool OnTooltip(CefRefPtr<CefBrowser> browser, CefString& text) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                      CefRefPtr<CefRequest> request, bool is_redirect) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> frame, bool isProxy,
                          const CefString& host, int port,
                          const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;

  // CefRenderHandler: windowless browsers are served by the render handler
  // registered for their view.
  bool GetRootScreenRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetViewRect(CefRefPtr<CefBrowser> browser, CefRect& rect) override;
  bool GetScreenPoint(CefRefPtr<CefBrowser> browser, int viewX, int viewY,
                      int& screenX, int& screenY) override;
  bool GetScreenInfo(CefRefPtr<CefBrowser> browser,
                     CefScreenInfo& screen_info) override;
  void OnPopupShow(CefRefPtr<CefBrowser> browser, bool show) override;
  void OnPopupSize(CefRefPtr<CefBrowser> browser, const CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser> browser, PaintElementType type,
               const RectList& dirtyRects, const void* buffer, int width,
               int height) override;
  void OnCursorChange(CefRefPtr<CefBrowser> browser, CefCursorHandle cursor,
                      CursorType type,
                      const CefCursorInfo& custom_cursor_info) override;
  bool StartDragging(CefRefPtr<CefBrowser> browser,
                     CefRefPtr<CefDragData> drag_data,
                     CefRenderHandler::DragOperationsMask allowed_ops, int x, int y) override;
  void UpdateDragCursor(CefRefPtr<CefBrowser> browser,
                        CefRenderHandler::DragOperation operation) override;

  void RegisterBrowserDelegate(BrowserDelegate* delegate);
  scoped_refptr<CefBrowser> GetBrowser(NSView* view);
  void ExecuteJSForAllBrowsers(const std::wstring& code);
  // The same, only in pages the application trusts (PageTrust): for events
  // that carry what pages sent. Each browser's renderer decides when the
  // script would run, against the document its main frame shows then
  // (TrustedPageScripts); browsers known to show another page are not
  // sent it at all.
  void ExecuteJSForTrustedBrowsers(const std::wstring& code);
  void CloseAllWindowExcept(bool except, NSView* keep);
  void Quit();
  void SetRenderHandler(NSView* view, scoped_refptr<CefRenderHandler> handler);
  void RemoveRenderHandler(NSView* view);
  std::map<NSView*, scoped_refptr<CefRenderHandler>>& renderHandlers() {
    return renderHandlers_;
  }
  void ShowDevTools(scoped_refptr<CefBrowser> browser, const CefPoint& inspectAt);
  void SetProxyAuthInfo(const std::wstring& user, const std::wstring& password);
  void GetProxyAuthInfo(std::wstring& user, std::wstring& password);
  void GetAuthInfoCallback(std::wstring& user, std::wstring& password);
  bool GetAuthInfoFromUserInput(std::wstring& user, std::wstring& password, int);
  void SetLanguage(int language);
  void closeModalDialog(NSView*);

  // Whether a popup of |url| was dealt with here (opened outside, or
  // dropped); false lets the engine open it as a new browser. A dropped
  // one is logged as a refusal of |browser|, the popup's opener.
  bool HandleURLProtocol(const std::wstring& url, CefRefPtr<CefBrowser> browser = nullptr);

  // Logs a refusal of what |page|, shown in |browser|, asked for
  // (PageTrust::LogRefused), counted under the browser that opened
  // |browser| through popups, or |browser| itself: a page that names itself
  // otherwise, or opens more of itself, still shares one line a second.
  // Any thread.
  static void LogRefused(const char* source, int line, const char* what,
                         CefRefPtr<CefBrowser> browser, const std::string& page);

  // Whether a quit has started; used by tests and the window shell.
  bool IsClosing() const { return _closing; }
  scoped_refptr<CefMessageRouterBrowserSide> messageRouter() const {
    return messageRouter_;
  }
  size_t BrowserCount();
  // Whether |browser| was created here and has not closed yet; any thread.
  bool IsOpen(const scoped_refptr<CefBrowser>& browser);
  // Downloads that hold a name (running ones); used by tests.
  size_t DownloadCount() const { return downloads_.size(); }

 private:
  // Tests look at whether the browser map is locked.
  friend class ClientHandlerTestPeer;
  ~ClientHandler() override;

  // A running download (UI thread): the path it took, which no new
  // download may take, and the document that started it, the only one told
  // of its progress.
  struct Download {
    std::string path;
    int browserId = 0;
    std::string document;  // as its renderer reported it; empty: unknown
  };

  static NSView* ViewOf(CefRefPtr<CefBrowser> browser);
  // Whether |browser| is still registered under |view|.
  bool IsRegistered(NSView* view, const scoped_refptr<CefBrowser>& browser);
  // The registry's window of the browser's view, or null (popups, DevTools).
  static scoped_refptr<BrowserWindow> WindowOf(CefRefPtr<CefBrowser> browser);
  scoped_refptr<CefRenderHandler> GetRenderHandler(scoped_refptr<CefBrowser> browser);
  // What the refusals of |browser| are counted under; 0 for none.
  int RefusalSource(CefRefPtr<CefBrowser> browser);
  // Sends |code| to |browser|'s renderer, to run in its main frame if the
  // document there is trusted and, unless |document| is empty, is that one.
  static void SendTrustedScript(CefRefPtr<CefBrowser> browser, const CefString& code,
                                const std::string& document);

  std::set<scoped_refptr<BrowserDelegate>> browserDelegates;
  // Several windowless browsers may share their parent view.
  std::multimap<NSView*, scoped_refptr<CefBrowser>> _browser;
  std::map<NSView*, scoped_refptr<CefRenderHandler>> renderHandlers_;
  std::recursive_mutex browserLock;
  scoped_refptr<CefMessageRouterBrowserSide> messageRouter_;
  bool _closing = false;
  // Under browserLock: for each live browser, the one its refusals are
  // counted under (see LogRefused).
  std::map<int, int> refusalSources_;
  std::map<uint32_t, Download> downloads_;
  // The document each browser's main frame showed last, as its renderer
  // reported it (UI thread).
  std::map<int, std::string> documents_;
  std::wstring proxyUser;
  std::wstring proxyPassword;
  int language = 0;

  IMPLEMENT_REFCOUNTING(ClientHandler);
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_CLIENTHANDLER_H_
