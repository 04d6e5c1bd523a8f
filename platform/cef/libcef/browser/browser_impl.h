// Browsers, their hosts and frames in the browser process. Private to the
// runtime.
#ifndef CEF_LIBCEF_BROWSER_BROWSER_IMPL_H_
#define CEF_LIBCEF_BROWSER_BROWSER_IMPL_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cef_engine.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_frame.h"
#include "libcef/browser/osr_view.h"
#include "libcef/browser/renderer_endpoint.h"
#include "macos/AppKit.h"

namespace cef_runtime {

class BrowserHostImpl;

struct BrowserCreateParams {
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client;
  CefString url;
  CefBrowserSettings settings;
  CefRefPtr<CefRequestContext> request_context;
  bool is_popup = false;
  bool is_devtools = false;
  int opener_id = 0;
  cef_window_handle_t opener_handle = nullptr;
};

class FrameImpl : public CefFrame {
 public:
  FrameImpl(BrowserHostImpl* browser, int64_t id, bool is_main,
            const CefString& name);

  bool IsValid() override;
  void Undo() override;
  void Redo() override;
  void Cut() override;
  void Copy() override;
  void Paste() override;
  void Delete() override;
  void SelectAll() override;
  void ViewSource() override;
  void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
  void GetText(CefRefPtr<CefStringVisitor> visitor) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override;
  void LoadURL(const CefString& url) override;
  void LoadString(const CefString& string_val, const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return is_main_; }
  bool IsFocused() override;
  CefString GetName() override { return name_; }
  int64 GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override;
  void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override;

  // Runtime side; the engine mutex must be held.
  void SetURLLocked(const CefString& url) { url_ = url; }
  void SetSourceLocked(const CefString& source) { source_ = source; }
  void DetachLocked() { browser_ = nullptr; }

 private:
  CefRefPtr<BrowserHostImpl> BrowserIfValid();
  void RecordCall(const char* name);

  const int64_t id_;
  const bool is_main_;
  const CefString name_;
  // Guarded by the engine mutex. Dropped when the browser closes, which
  // also ends the cycle browser -> frame -> browser.
  CefRefPtr<BrowserHostImpl> browser_;
  CefString url_;
  CefString source_;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserHostImpl : public CefBrowser, public CefBrowserHost {
 public:
  // UI thread: makes the browser, its view and main frame and registers it.
  // The caller then runs FinishCreation().
  static CefRefPtr<BrowserHostImpl> Create(const BrowserCreateParams& params);
  // UI thread: OnAfterCreated, then the first navigation.
  void FinishCreation();

  // CefBrowser
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override;
  void GoBack() override;
  bool CanGoForward() override;
  void GoForward() override;
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override;
  void StopLoad() override;
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return params_.is_popup; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override;
  CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;
  bool SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;
  CefWindowHandle GetWindowHandle() override { return window_handle_; }
  CefWindowHandle GetOpenerWindowHandle() override {
    return params_.opener_handle;
  }
  bool HasView() override { return false; }
  CefRefPtr<CefClient> GetClient() override;
  CefRefPtr<CefRequestContext> GetRequestContext() override;
  double GetZoomLevel() override;
  void SetZoomLevel(double zoomLevel) override;
  void RunFileDialog(FileDialogMode mode, const CefString& title,
                     const CefString& default_file_path,
                     const std::vector<CefString>& accept_filters,
                     int selected_accept_filter,
                     CefRefPtr<CefRunFileDialogCallback> callback) override;
  void StartDownload(const CefString& url) override;
  void Print() override;
  void Find(int identifier, const CefString& searchText, bool forward,
            bool matchCase, bool findNext) override;
  void StopFinding(bool clearSelection) override;
  void ShowDevTools(const CefWindowInfo& windowInfo,
                    CefRefPtr<CefClient> client,
                    const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override;
  bool HasDevTools() override;
  void SetMouseCursorChangeDisabled(bool disabled) override;
  bool IsMouseCursorChangeDisabled() override;
  void ReplaceMisspelling(const CefString& word) override;
  void AddWordToDictionary(const CefString& word) override;
  bool IsWindowRenderingDisabled() override { return windowless_; }
  void WasResized() override;
  void WasHidden(bool hidden) override;
  void NotifyScreenInfoChanged() override;
  void Invalidate(PaintElementType type) override;
  void SendKeyEvent(const CefKeyEvent& event) override;
  void SendMouseClickEvent(const CefMouseEvent& event, MouseButtonType type,
                           bool mouseUp, int clickCount) override;
  void SendMouseMoveEvent(const CefMouseEvent& event,
                          bool mouseLeave) override;
  void SendMouseWheelEvent(const CefMouseEvent& event, int deltaX,
                           int deltaY) override;
  void SendFocusEvent(bool setFocus) override;
  void SendCaptureLostEvent() override;
  void NotifyMoveOrResizeStarted() override;
  int GetWindowlessFrameRate() override;
  void SetWindowlessFrameRate(int frame_rate) override;
  void ImeSetComposition(const CefString& text,
                         const std::vector<CefCompositionUnderline>& underlines,
                         const CefRange& replacement_range,
                         const CefRange& selection_range) override;
  void ImeCommitText(const CefString& text, const CefRange& replacement_range,
                     int relative_cursor_pos) override;
  void ImeFinishComposingText(bool keep_selection) override;
  void ImeCancelComposition() override;
  void DragTargetDragEnter(CefRefPtr<CefDragData> drag_data,
                           const CefMouseEvent& event,
                           DragOperationsMask allowed_ops) override;
  void DragTargetDragOver(const CefMouseEvent& event,
                          DragOperationsMask allowed_ops) override;
  void DragTargetDragLeave() override;
  void DragTargetDrop(const CefMouseEvent& event) override;
  void DragSourceEndedAt(int x, int y, DragOperationsMask op) override;
  void DragSourceSystemDragEnded() override;
  void SetAccessibilityState(cef_state_t accessibility_state) override;
  CefTextInputContext GetNSTextInputContext() override { return nullptr; }
  void HandleKeyEventBeforeTextInputClient(CefEventHandle keyEvent) override;
  void HandleKeyEventAfterTextInputClient(CefEventHandle keyEvent) override;

  // ---- runtime side ----
  int id() const { return id_; }
  CefRefPtr<CefClient> client() { return GetClient(); }
  CefRefPtr<CefLifeSpanHandler> life_span_handler();
  CefRefPtr<CefLoadHandler> load_handler();
  CefRefPtr<CefRequestHandler> request_handler();

  // Starts a close; |from_engine| marks a close of the native window.
  void StartClose(bool force_close, bool from_engine);
  // The client's native window is gone.
  void NativeWindowClosed();
  // UI thread: OnBeforeClose and teardown. Idempotent.
  void DestroyNow();
  bool destroyed();

  // Navigation from any thread (posted to the UI thread).
  void Navigate(CefRefPtr<CefRequest> request, cef_transition_type_t tt);
  void LoadStringInFrame(int64_t frame_id, const CefString& html,
                         const CefString& url);
  // Records a script (engine mutex NOT held) and hands it to the renderer.
  void RunScript(int64_t frame_id, const CefString& code,
                 const CefString& url, int line);
  void RecordCall(const std::string& call);

  // Reports from the renderer endpoint (UI thread).
  void RendererLoadingStateChange(bool loading);
  void RendererLoadStart(int64_t frame_id, const CefString& url,
                         cef_transition_type_t tt);
  void RendererLoadEnd(int64_t frame_id, int http_status);
  void RendererLoadError(int64_t frame_id, cef_errorcode_t code,
                         const CefString& text, const CefString& url);
  void SetFrameSource(int64_t frame_id, const CefString& source);
  bool RendererProcessMessage(CefProcessId source,
                              CefRefPtr<CefProcessMessage> message);
  void RendererTerminated(cef_termination_status_t status);
  // A page's console message: the display handler, then (unless it kept
  // the message) the engine log.
  void RendererConsoleMessage(int level, const CefString& message,
                              const CefString& source, int line);
  void RendererContextChanged(bool created);
  // The renderer process serving this browser; 0 for none or in-process.
  int renderer_pid();
  std::shared_ptr<RendererEndpoint> endpoint();

  // Key input as from the user (UI thread): the client's OnPreKeyEvent,
  // then, unless it took the key, the page and OnKeyEvent.
  void DispatchKeyEvent(const CefKeyEvent& event);

  // Changes the browser's record under the engine mutex.
  void UpdateRecord(const std::function<void(cef_engine::BrowserInfo&)>& change);
  // Windowless browsers (UI thread): the page's own requests.
  void RendererPageRepaint(uint32_t argb);
  // A page asks for a popup (window.open): OnBeforePopup on the IO thread,
  // then, unless the client cancels it, a new browser. Any thread.
  void RequestPopup(const std::string& target_url, const std::string& frame_name,
                    cef_window_open_disposition_t disposition, bool user_gesture);
  // The client's render handler, for windowless browsers.
  CefRefPtr<CefRenderHandler> render_handler();
  // The page starts a drag (kStartDrag's fields): the render handler's
  // StartDragging; a drag it refuses ends at once. UI thread.
  void RendererStartDrag(CefRefPtr<CefListValue> drag);
  // What a drop on the page would do now: the render handler's
  // UpdateDragCursor. UI thread.
  void RendererDragCursor(uint32_t operation);

 private:
  enum class State {
    kOpen,
    kClosing,           // DoClose posted or running
    kWaitingForWindow,  // DoClose answered true
    kDestroying,        // teardown posted
    kDestroyed,
  };

  BrowserHostImpl(int id, const BrowserCreateParams& params,
                  std::shared_ptr<cef_engine::BrowserInfo> record);
  void RunDoClose();
  void PostDestroy();
  void NavigateNow(CefRefPtr<CefRequest> request, cef_transition_type_t tt);
  // Hands an input record to the page, after what was sent before (UI
  // thread).
  void SendInput(CefRefPtr<CefListValue> args);
  void SendInputNow(CefRefPtr<CefListValue> args);
  // Runs |step| with the windowless view on the UI thread, unless the
  // browser has gone by then.
  void PostToView(std::function<void(WindowlessView&)> step);
  // After handing the renderer work, with no lock held.
  void WaitForRenderer(const std::shared_ptr<RendererEndpoint>& ep);

  const int id_;
  const BrowserCreateParams params_;
  const bool windowless_;
  cef_window_handle_t window_handle_ = nullptr;
  NSPtr<NSView> own_view_;  // UI thread only
  // Windowless browsers only; used on the UI thread.
  std::unique_ptr<WindowlessView> windowless_view_;

  // Guarded by the engine mutex.
  std::shared_ptr<cef_engine::BrowserInfo> record_;
  State state_ = State::kOpen;
  bool window_closed_ = false;
  CefRefPtr<CefClient> client_;
  CefRefPtr<FrameImpl> main_frame_;
  std::shared_ptr<RendererEndpoint> endpoint_;
  bool is_loading_ = false;
  bool has_document_ = false;
  std::vector<CefString> history_;
  int history_index_ = -1;
  double zoom_level_ = 0;
  bool cursor_change_disabled_ = false;
  int windowless_frame_rate_ = 30;
  int devtools_browser_id_ = 0;
  bool devtools_pending_ = false;
  // A drag over the page that the client's OnDragEnter took: the page hears
  // nothing of it. UI thread.
  bool drag_target_refused_ = false;

  // Keeps scripts and messages in the order they were given while they are
  // recorded and handed to the renderer. Taken before the engine mutex;
  // nobody waits for the renderer while holding it.
  std::mutex send_mutex_;

  friend class FrameImpl;
  IMPLEMENT_REFCOUNTING(BrowserHostImpl);
};

// UI thread: creates a browser now (CreateBrowserSync, popups, DevTools).
CefRefPtr<BrowserHostImpl> CreateBrowserNow(const BrowserCreateParams& params);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_BROWSER_IMPL_H_
