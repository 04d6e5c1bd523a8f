// The renderer: the browsers it serves, their pages and script contexts,
// and the application's render-process handler. Lives on the renderer
// thread, whether that is the main thread of a renderer process or a thread
// of the browser process (single-process mode). Private to the runtime.
#ifndef CEF_LIBCEF_RENDERER_RENDERER_RUNTIME_H_
#define CEF_LIBCEF_RENDERER_RENDERER_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/renderer/page/page_input.h"
#include "libcef/renderer/page/page_script_host.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace cef_renderer {

// Carries a browser's reports to the browser process. Callable from any
// thread; answers false once the browser process cannot be reached.
using RecordSink = std::function<bool(cef_ipc::Record)>;

class RendererFrameImpl;

class RendererBrowserImpl : public CefBrowser {
 public:
  RendererBrowserImpl(int id, int64_t frame_id, bool is_popup,
                      RecordSink sink);

  // CefBrowser. Navigation is the browser process's business: the calls
  // that start one are passed on to it.
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override;
  void Reload() override;
  void ReloadIgnoreCache() override { Reload(); }
  void StopLoad() override {}
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override;
  bool IsPopup() override { return is_popup_; }
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override;
  CefRefPtr<CefFrame> GetFocusedFrame() override { return GetMainFrame(); }
  CefRefPtr<CefFrame> GetFrame(int64 identifier) override;
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;
  size_t GetFrameCount() override;
  void GetFrameIdentifiers(std::vector<int64>& identifiers) override;
  void GetFrameNames(std::vector<CefString>& names) override;
  bool SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

  // ---- runtime side ----
  bool Send(uint8_t kind, CefRefPtr<CefListValue> args);
  bool SendRaw(uint8_t kind, std::string payload);
  int64_t frame_id() const { return frame_id_; }
  CefRefPtr<RendererFrameImpl> frame();
  CefString url();
  void SetURL(const CefString& url);
  void SetLoading(bool loading, bool has_document);
  bool destroyed();
  // The browser is gone: later calls do nothing; ends the cycle
  // browser -> frame -> browser.
  void Detach();

  // Renderer thread only: the page now shown, or null, and what it does
  // with its view (made with its script context).
  std::unique_ptr<page::PageScriptHost> page;
  std::unique_ptr<page::PageInput> input;

 private:
  const int id_;
  const int64_t frame_id_;
  const bool is_popup_;
  std::mutex mutex_;
  RecordSink sink_;
  CefRefPtr<RendererFrameImpl> frame_;
  CefString url_;
  bool loading_ = false;
  bool has_document_ = false;
  bool destroyed_ = false;
  IMPLEMENT_REFCOUNTING(RendererBrowserImpl);
};

class RendererFrameImpl : public CefFrame {
 public:
  RendererFrameImpl(CefRefPtr<RendererBrowserImpl> browser, int64_t id);

  bool IsValid() override;
  void Undo() override {}
  void Redo() override {}
  void Cut() override {}
  void Copy() override {}
  void Paste() override {}
  void Delete() override {}
  void SelectAll() override {}
  void ViewSource() override {}
  void GetSource(CefRefPtr<CefStringVisitor> visitor) override;
  void GetText(CefRefPtr<CefStringVisitor> visitor) override;
  void LoadRequest(CefRefPtr<CefRequest> request) override;
  void LoadURL(const CefString& url) override;
  void LoadString(const CefString& string_val, const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url,
                         int start_line) override;
  bool IsMain() override { return true; }
  bool IsFocused() override { return true; }
  CefString GetName() override { return CefString(); }
  int64 GetIdentifier() override { return id_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefV8Context> GetV8Context() override;
  void VisitDOM(CefRefPtr<CefDOMVisitor> visitor) override;

  void Detach();

 private:
  CefRefPtr<RendererBrowserImpl> browser_if_valid();

  std::mutex mutex_;
  CefRefPtr<RendererBrowserImpl> browser_;
  const int64_t id_;
  IMPLEMENT_REFCOUNTING(RendererFrameImpl);
};

class RendererRuntime {
 public:
  // |own_registry|: a registry of script extensions of this renderer's own,
  // made current on the renderer thread for the runtime's life (renderers
  // inside the browser process); null to use the thread's current one.
  // |default_sink|: where browsers announced by kCreateBrowser records
  // report (renderer processes); may be null.
  RendererRuntime(CefRefPtr<CefApp> app,
                  std::unique_ptr<cefv8::ExtensionRegistry> own_registry,
                  RecordSink default_sink);
  ~RendererRuntime();
  RendererRuntime(const RendererRuntime&) = delete;
  RendererRuntime& operator=(const RendererRuntime&) = delete;

  // The runtime of the calling thread, or null.
  static RendererRuntime* Current();

  // Renderer thread. OnRenderThreadCreated and OnWebKitInitialized.
  void Start();
  // A record from the browser process.
  void HandleRecord(const cef_ipc::Record& record);
  // The renderer side of a new browser.
  void AddBrowser(int browser_id, int64_t frame_id, bool is_popup,
                  RecordSink sink);
  // Loads a document into the browser's frame: |html| when given, else the
  // URL's own document.
  void LoadPage(CefRefPtr<RendererBrowserImpl> browser, const CefString& url,
                cef_transition_type_t transition, const std::string* html);
  void RunScript(CefRefPtr<RendererBrowserImpl> browser, const CefString& code,
                 const CefString& script_url, int start_line);
  // Every page released, every browser destroyed.
  void Shutdown();
  // A page added a timer due at |due|: the renderer wakes no later than
  // that. Every timer a page adds comes here, whatever ran the script.
  void TimerAdded(int64_t due);

 private:
  // Arms the wake-up of the earliest page timer (after a run, which re-arms
  // repeating timers without adding them).
  void ScheduleTimers();
  void ArmTimerWakeUp(int64_t due);
  void DestroyBrowser(int browser_id);
  void ReleasePage(CefRefPtr<RendererBrowserImpl> browser);
  void RunTimers(uint64_t generation);
  CefRefPtr<RendererBrowserImpl> Find(int browser_id);

  CefRefPtr<CefApp> app_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  std::unique_ptr<cefv8::ExtensionRegistry> own_registry_;
  std::unique_ptr<cefv8::ScopedExtensionRegistry> registry_scope_;
  RecordSink default_sink_;
  std::map<int, CefRefPtr<RendererBrowserImpl>> browsers_;
  bool started_ = false;
  bool shut_down_ = false;
  // The pending timer wake-up.
  bool timer_pending_ = false;
  int64_t timer_due_ = 0;
  uint64_t timer_generation_ = 0;
};

}  // namespace cef_renderer

#endif  // CEF_LIBCEF_RENDERER_RENDERER_RUNTIME_H_
