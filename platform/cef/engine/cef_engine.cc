#include "engine/cef_engine.h"

#include <mutex>

#include "include/cef_client.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_request_handler.h"
#include "include/cef_scheme.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"
#include "libcef/common/process_message_impl.h"
#include "libcef/common/request_impl.h"
#include "libcef/browser/scheme_impl.h"

using cef_runtime::BrowserHostImpl;
using cef_runtime::Context;
using cef_runtime::PostToThread;

namespace cef_engine {

namespace {

CefRefPtr<BrowserHostImpl> Find(int browser_id) {
  return Context::Get().FindBrowser(browser_id);
}

CommandLine ParseArgv(const std::vector<CefString>& argv) {
  CommandLine out;
  bool switches_done = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string arg = argv[i].ToString();
    if (i == 0) {
      out.program = arg;
      continue;
    }
    if (!switches_done && arg == "--") {
      switches_done = true;
      continue;
    }
    if (!switches_done && arg.size() > 1 && arg[0] == '-') {
      const size_t start = arg.compare(0, 2, "--") == 0 ? 2 : 1;
      const size_t eq = arg.find('=', start);
      if (eq == std::string::npos)
        out.switches.emplace_back(arg.substr(start), std::string());
      else
        out.switches.emplace_back(arg.substr(start, eq - start),
                                  arg.substr(eq + 1));
      continue;
    }
    out.arguments.push_back(arg);
  }
  return out;
}

// ---- context menus -------------------------------------------------------

class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  ContextMenuParamsImpl(int type_flags, const CefString& page_url)
      : type_flags_(type_flags), page_url_(page_url) {}
  int GetXCoord() override { return 0; }
  int GetYCoord() override { return 0; }
  TypeFlags GetTypeFlags() override {
    return static_cast<TypeFlags>(type_flags_);
  }
  CefString GetLinkUrl() override { return CefString(); }
  CefString GetUnfilteredLinkUrl() override { return CefString(); }
  CefString GetSourceUrl() override { return CefString(); }
  bool HasImageContents() override { return false; }
  CefString GetTitleText() override { return CefString(); }
  CefString GetPageUrl() override { return page_url_; }
  CefString GetFrameUrl() override {
    return (type_flags_ & CM_TYPEFLAG_FRAME) ? page_url_ : CefString();
  }
  CefString GetFrameCharset() override { return CefString(); }
  MediaType GetMediaType() override { return CM_MEDIATYPE_NONE; }
  MediaStateFlags GetMediaStateFlags() override { return CM_MEDIAFLAG_NONE; }
  CefString GetSelectionText() override { return CefString(); }
  CefString GetMisspelledWord() override { return CefString(); }
  bool GetDictionarySuggestions(std::vector<CefString>& suggestions) override {
    suggestions.clear();
    return false;
  }
  bool IsEditable() override { return (type_flags_ & CM_TYPEFLAG_EDITABLE) != 0; }
  bool IsSpellCheckEnabled() override { return false; }
  EditStateFlags GetEditStateFlags() override { return CM_EDITFLAG_NONE; }
  bool IsCustomMenu() override { return false; }
  bool IsPepperMenu() override { return false; }

 private:
  const int type_flags_;
  const CefString page_url_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// The engine's default menu for a click of the given kind.
void FillDefaultMenu(CefRefPtr<CefMenuModel> model, int type_flags) {
  if (type_flags & CM_TYPEFLAG_EDITABLE) {
    model->AddItem(MENU_ID_UNDO, "Undo");
    model->AddItem(MENU_ID_REDO, "Redo");
    model->AddSeparator();
    model->AddItem(MENU_ID_CUT, "Cut");
    model->AddItem(MENU_ID_COPY, "Copy");
    model->AddItem(MENU_ID_PASTE, "Paste");
    model->AddItem(MENU_ID_DELETE, "Delete");
    model->AddSeparator();
    model->AddItem(MENU_ID_SELECT_ALL, "Select All");
    return;
  }
  if (type_flags & CM_TYPEFLAG_SELECTION) {
    model->AddItem(MENU_ID_COPY, "Copy");
    return;
  }
  if (type_flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    model->AddItem(MENU_ID_BACK, "Back");
    model->AddItem(MENU_ID_FORWARD, "Forward");
    model->AddSeparator();
    model->AddItem(MENU_ID_PRINT, "Print...");
    model->AddItem(MENU_ID_VIEW_SOURCE, "View Source");
  }
}

// ---- downloads -----------------------------------------------------------

struct DownloadState {
  std::mutex mutex;
  Download plan;
  DownloadResult result;
  int64_t received = 0;
  bool in_progress = true;
  bool complete = false;
  bool canceled = false;
  bool paused = false;
  std::function<void(DownloadResult)> done;
};

class DownloadItemImpl : public CefDownloadItem {
 public:
  explicit DownloadItemImpl(std::shared_ptr<DownloadState> s) : s_(s) {}
  bool IsValid() override { return true; }
  bool IsInProgress() override { return Locked([](DownloadState& s) { return s.in_progress; }); }
  bool IsComplete() override { return Locked([](DownloadState& s) { return s.complete; }); }
  bool IsCanceled() override { return Locked([](DownloadState& s) { return s.canceled; }); }
  int64 GetCurrentSpeed() override { return 0; }
  int GetPercentComplete() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->plan.total_bytes <= 0) return -1;
    return static_cast<int>(s_->received * 100 / s_->plan.total_bytes);
  }
  int64 GetTotalBytes() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->plan.total_bytes;
  }
  int64 GetReceivedBytes() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->received;
  }
  CefTime GetStartTime() override { return CefTime(); }
  CefTime GetEndTime() override { return CefTime(); }
  CefString GetFullPath() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->result.full_path;
  }
  uint32 GetId() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->result.id;
  }
  CefString GetURL() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->plan.url;
  }
  CefString GetOriginalUrl() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->plan.original_url.empty() ? s_->plan.url : s_->plan.original_url;
  }
  CefString GetSuggestedFileName() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->plan.suggested_name;
  }
  CefString GetContentDisposition() override { return CefString(); }
  CefString GetMimeType() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->plan.mime_type;
  }

 private:
  template <typename F>
  bool Locked(F f) {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return f(*s_);
  }
  std::shared_ptr<DownloadState> s_;
  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

class DownloadItemCallbackImpl : public CefDownloadItemCallback {
 public:
  explicit DownloadItemCallbackImpl(std::shared_ptr<DownloadState> s) : s_(s) {}
  void Cancel() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    if (s_->complete) return;
    s_->canceled = true;
    s_->in_progress = false;
    s_->result.canceled = true;
  }
  void Pause() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->paused = true;
  }
  void Resume() override {
    std::lock_guard<std::mutex> lock(s_->mutex);
    s_->paused = false;
  }

 private:
  std::shared_ptr<DownloadState> s_;
  IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

void RunDownloadUpdates(CefRefPtr<BrowserHostImpl> browser,
                        std::shared_ptr<DownloadState> s);

class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
 public:
  BeforeDownloadCallbackImpl(CefRefPtr<BrowserHostImpl> browser,
                             std::shared_ptr<DownloadState> s)
      : browser_(browser), s_(s) {}
  void Continue(const CefString& download_path, bool show_dialog) override {
    {
      std::lock_guard<std::mutex> lock(s_->mutex);
      if (s_->result.continued) return;
      s_->result.continued = true;
      s_->result.full_path = download_path.ToString();
      s_->result.show_dialog = show_dialog;
    }
    CefRefPtr<BrowserHostImpl> browser = browser_;
    std::shared_ptr<DownloadState> s = s_;
    PostToThread(TID_UI, [browser, s]() { RunDownloadUpdates(browser, s); });
  }

 private:
  CefRefPtr<BrowserHostImpl> browser_;
  std::shared_ptr<DownloadState> s_;
  IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

void FinishDownload(std::shared_ptr<DownloadState> s) {
  std::function<void(DownloadResult)> done;
  DownloadResult result;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    done = std::move(s->done);
    s->done = nullptr;
    result = s->result;
  }
  if (done) done(result);
}

void RunDownloadUpdates(CefRefPtr<BrowserHostImpl> browser,
                        std::shared_ptr<DownloadState> s) {
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefDownloadHandler> handler =
      client ? client->GetDownloadHandler() : nullptr;
  CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(s);
  CefRefPtr<CefDownloadItemCallback> callback = new DownloadItemCallbackImpl(s);
  std::vector<int64_t> steps;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    steps = s->plan.progress;
  }
  auto update = [&]() {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      ++s->result.updates;
    }
    if (handler) handler->OnDownloadUpdated(browser.get(), item, callback);
  };
  for (int64_t received : steps) {
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->canceled) break;
      s->received = received;
    }
    update();
  }
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->in_progress = false;
    // A failed download ends neither complete nor canceled (interrupted).
    if (!s->canceled && !s->plan.fail) {
      s->complete = true;
      s->received = s->plan.total_bytes;
    }
  }
  update();
  FinishDownload(s);
}

// ---- resource fetching ---------------------------------------------------

struct FetchState {
  CefRefPtr<CefResourceHandler> handler;
  std::function<void(ResourceResult)> done;
  ResourceResult result;
  int reads = 0;
  bool refused = false;  // ProcessRequest answered false
};

void FinishFetch(std::shared_ptr<FetchState> f) {
  std::function<void(ResourceResult)> done = std::move(f->done);
  ResourceResult result = f->result;
  f->handler = nullptr;
  if (done) PostToThread(TID_UI, [done, result]() { done(result); });
}

void ReadBody(std::shared_ptr<FetchState> f);

class FetchCallback : public CefCallback {
 public:
  FetchCallback(std::shared_ptr<FetchState> f, bool headers_stage)
      : f_(f), headers_stage_(headers_stage) {}
  void Continue() override {
    std::shared_ptr<FetchState> f = Take();
    if (!f) return;
    const bool headers_stage = headers_stage_;
    PostToThread(TID_IO, [f, headers_stage]() {
      if (f->refused) return;
      if (headers_stage) {
        CefRefPtr<CefResponse> response = CefResponse::Create();
        int64 length = -1;
        CefString redirect;
        f->handler->GetResponseHeaders(response, length, redirect);
        f->result.handled = true;
        f->result.status = response->GetStatus();
        f->result.status_text = response->GetStatusText().ToString();
        f->result.mime_type = response->GetMimeType().ToString();
        CefResponse::HeaderMap headers;
        response->GetHeaderMap(headers);
        for (const auto& h : headers)
          f->result.headers.emplace(h.first.ToString(), h.second.ToString());
      }
      ReadBody(f);
    });
  }
  void Cancel() override {
    std::shared_ptr<FetchState> f = Take();
    if (!f) return;
    PostToThread(TID_IO, [f]() {
      f->result.handled = false;
      FinishFetch(f);
    });
  }

 private:
  std::shared_ptr<FetchState> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<FetchState> f = std::move(f_);
    f_.reset();
    return f;
  }
  std::mutex mutex_;
  std::shared_ptr<FetchState> f_;
  const bool headers_stage_;
  IMPLEMENT_REFCOUNTING(FetchCallback);
};

void ReadBody(std::shared_ptr<FetchState> f) {
  // IO thread. Bounded, so a handler that never ends cannot spin forever.
  char buffer[4096];
  while (f->reads++ < 100000) {
    int read = 0;
    CefRefPtr<FetchCallback> callback = new FetchCallback(f, false);
    if (!f->handler->ReadResponse(buffer, sizeof(buffer), read,
                                  callback.get()))
      break;
    if (read <= 0) return;  // the handler continues through |callback|
    f->result.body.append(buffer, static_cast<size_t>(read));
  }
  FinishFetch(f);
}

}  // namespace

// ---- start-up --------------------------------------------------------------

bool CommandLine::HasSwitch(const std::string& name) const {
  for (const auto& s : switches)
    if (s.first == name) return true;
  return false;
}

std::string CommandLine::SwitchValue(const std::string& name) const {
  std::string value;
  for (const auto& s : switches)
    if (s.first == name) value = s.second;  // the last one wins
  return value;
}

bool IsInitialized() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.initialized;
}

int InitializeCount() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.initialize_count;
}

void FailNextInitialize() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  ctx.fail_next_initialize = true;
}

CefSettings InitializeSettings() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.settings;
}

CommandLine BrowserCommandLine() {
  Context& ctx = Context::Get();
  std::vector<CefString> argv;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    argv = ctx.command_line_argv;
  }
  return ParseArgv(argv);
}

std::vector<CustomScheme> CustomSchemes() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.schemes;
}

bool HighDpiSupportEnabled() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.high_dpi_enabled;
}

std::vector<std::string> LogLines() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.log_lines;
}

// ---- clock and loop ----------------------------------------------------------

void UseManualClock(bool manual) { Context::Get().tasks().UseManualClock(manual); }

void AdvanceClock(int64_t ms) { Context::Get().tasks().AdvanceClock(ms); }

void RunUntilIdle() { Context::Get().tasks().RunUntilIdle(); }

bool QuitRequested() { return Context::Get().tasks().quit_pending(); }

int QuitRequestCount() { return Context::Get().tasks().quit_count(); }

// ---- browsers ------------------------------------------------------------

int PendingBrowserCount() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.pending_browsers;
}

std::vector<int> LiveBrowserIds() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  std::vector<int> ids;
  for (const auto& entry : ctx.live_browsers) ids.push_back(entry.first);
  return ids;
}

CefRefPtr<CefBrowser> GetBrowser(int browser_id) {
  return Find(browser_id).get();
}

std::optional<BrowserInfo> GetBrowserInfo(int browser_id) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  auto it = ctx.browser_records.find(browser_id);
  if (it == ctx.browser_records.end()) return std::nullopt;
  return *it->second;
}

// ---- renderers and pages -------------------------------------------------

bool RenderersInProcess() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.renderer_in_process;
}

std::string RendererExecutable() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.renderer_executable;
}

int RendererProcessId(int browser_id) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  return browser ? browser->renderer_pid() : 0;
}

std::vector<ConsoleMessage> ConsoleMessages(int browser_id) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  auto it = ctx.browser_records.find(browser_id);
  if (it == ctx.browser_records.end()) return {};
  return it->second->console_messages;
}

void SetConsoleObserver(std::function<void(const ConsoleMessage&)> observer) {
  Context& ctx = Context::Get();
  std::function<void(const ConsoleMessage&)> old;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    old = std::move(ctx.console_observer);
    ctx.console_observer = std::move(observer);
  }
}

bool RunUntil(const std::function<bool()>& condition, int timeout_ms) {
  return Context::Get().tasks().RunUIUntil(condition, timeout_ms);
}

bool WaitForLoads(int browser_id, int loads, int timeout_ms) {
  return RunUntil(
      [browser_id, loads]() {
        Context& ctx = Context::Get();
        std::lock_guard<std::mutex> lock(ctx.mutex());
        auto it = ctx.browser_records.find(browser_id);
        return it != ctx.browser_records.end() &&
               it->second->loads_finished >= loads;
      },
      timeout_ms);
}

// ---- events from outside ------------------------------------------------------

bool DeliverProcessMessage(int browser_id, cef_process_id_t source,
                           CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser || !message) return false;
  cef_internal::MakeProcessMessageReadOnly(message);
  return PostToThread(TID_UI, [browser, source, message]() {
    browser->RendererProcessMessage(source, message);
  });
}

bool DeliverProcessMessageNow(int browser_id, cef_process_id_t source,
                              CefRefPtr<CefProcessMessage> message) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser || !message || !CefCurrentlyOn(TID_UI)) return false;
  return browser->RendererProcessMessage(source, message);
}

void CloseBrowserFromEngine(int browser_id) {
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    browser->StartClose(false, true);
}

void NotifyNativeWindowClosed(int browser_id) {
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    browser->NativeWindowClosed();
}

void CrashRenderer(int browser_id, cef_termination_status_t status) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, status]() { browser->RendererTerminated(status); });
}

void SendKeyEventFromUser(int browser_id, const CefKeyEvent& event) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, event]() { browser->DispatchKeyEvent(event); });
}

void RequestPopup(int browser_id, const std::string& target_url,
                  const std::string& target_frame_name,
                  cef_window_open_disposition_t disposition,
                  bool user_gesture) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  browser->RecordCall("Popup(" + target_url + ")");
  PostToThread(TID_IO, [browser, target_url, target_frame_name, disposition,
                        user_gesture]() {
    CefRefPtr<CefClient> client = browser->GetClient();
    if (!client || browser->destroyed()) return;
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    CefPopupFeatures features;
    CefWindowInfo window_info;  // a window of its own unless changed
    CefRefPtr<CefClient> popup_client = client;
    CefBrowserSettings settings;
    bool no_javascript_access = false;
    CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler();
    if (handler &&
        handler->OnBeforePopup(browser.get(), frame, target_url,
                               target_frame_name, disposition, user_gesture,
                               features, window_info, popup_client, settings,
                               &no_javascript_access)) {
      browser->RecordCall("PopupCanceled(" + target_url + ")");
      return;
    }
    cef_runtime::BrowserCreateParams params;
    params.window_info = window_info;
    params.client = popup_client;
    params.url = target_url;
    params.settings = settings;
    params.is_popup = true;
    params.opener_id = browser->id();
    params.opener_handle = browser->GetWindowHandle();
    PostToThread(TID_UI, [params]() {
      if (CefRefPtr<BrowserHostImpl> popup = cef_runtime::CreateBrowserNow(params))
        popup->FinishCreation();
    });
  });
}

void DragEnterFromUser(int browser_id, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t mask) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, drag_data, mask]() {
    CefRefPtr<CefClient> client = browser->GetClient();
    if (CefRefPtr<CefDragHandler> h = client ? client->GetDragHandler() : nullptr)
      h->OnDragEnter(browser.get(), drag_data, mask);
  });
}

void ShowTooltip(int browser_id, const std::string& text,
                 std::function<void(bool, std::string)> done) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, text, done]() {
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefDisplayHandler> h = client ? client->GetDisplayHandler() : nullptr;
    CefString value(text);
    const bool handled = h ? h->OnTooltip(browser.get(), value) : false;
    if (done) done(handled, value.ToString());
  });
}

void SetDraggableRegions(int browser_id,
                         const std::vector<CefDraggableRegion>& regions) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, regions]() {
    CefRefPtr<CefClient> client = browser->GetClient();
    if (CefRefPtr<CefDragHandler> h = client ? client->GetDragHandler() : nullptr)
      h->OnDraggableRegionsChanged(browser.get(), regions);
  });
}

void ShowContextMenu(int browser_id, int type_flags,
                     std::function<void(std::vector<int>)> done) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  PostToThread(TID_UI, [browser, type_flags, done]() {
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    CefRefPtr<CefMenuModel> model = CefMenuModel::CreateMenuModel(nullptr);
    FillDefaultMenu(model, type_flags);
    CefRefPtr<CefContextMenuParams> params = new ContextMenuParamsImpl(
        type_flags, frame ? frame->GetURL() : CefString());
    CefRefPtr<CefClient> client = browser->GetClient();
    if (CefRefPtr<CefContextMenuHandler> h =
            client ? client->GetContextMenuHandler() : nullptr)
      h->OnBeforeContextMenu(browser.get(), frame, params, model);
    std::vector<int> ids;
    for (int i = 0; i < model->GetCount(); ++i)
      ids.push_back(model->GetCommandIdAt(i));
    if (done) done(ids);
  });
}

void StartDownload(int browser_id, const Download& download,
                   std::function<void(DownloadResult)> done) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  auto state = std::make_shared<DownloadState>();
  state->plan = download;
  state->done = std::move(done);
  {
    Context& ctx = Context::Get();
    std::lock_guard<std::mutex> lock(ctx.mutex());
    state->result.id = ctx.next_download_id++;
  }
  PostToThread(TID_UI, [browser, state]() {
    CefRefPtr<CefClient> client = browser->GetClient();
    CefRefPtr<CefDownloadHandler> h = client ? client->GetDownloadHandler() : nullptr;
    if (!h) {
      FinishDownload(state);
      return;
    }
    CefRefPtr<CefDownloadItem> item = new DownloadItemImpl(state);
    CefRefPtr<BeforeDownloadCallbackImpl> callback =
        new BeforeDownloadCallbackImpl(browser, state);
    std::string suggested;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      suggested = state->plan.suggested_name;
    }
    // The client may continue now or later; a download it never continues
    // never ends.
    h->OnBeforeDownload(browser.get(), item, suggested, callback.get());
  });
}

void FetchResource(int browser_id, const std::string& url,
                   std::function<void(ResourceResult)> done) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  PostToThread(TID_IO, [browser, url, done]() {
    auto f = std::make_shared<FetchState>();
    f->done = done;
    const size_t colon = url.find("://");
    const std::string scheme = colon == std::string::npos ? std::string()
                                                          : url.substr(0, colon);
    std::string host;
    if (colon != std::string::npos) {
      const size_t start = colon + 3;
      const size_t end = url.find_first_of("/?#:", start);
      host = url.substr(start, end == std::string::npos ? std::string::npos
                                                        : end - start);
    }
    CefRefPtr<CefSchemeHandlerFactory> factory =
        cef_runtime::FindSchemeHandlerFactory(scheme, host);
    CefRefPtr<CefRequest> request =
        cef_runtime::CreateNavigationRequest(url, TT_LINK, nullptr);
    cef_runtime::MakeRequestReadOnly(request);
    if (factory) {
      f->handler = factory->Create(browser.get(),
                                   browser ? browser->GetMainFrame() : nullptr,
                                   scheme, request);
    }
    if (!f->handler) {
      FinishFetch(f);
      return;
    }
    CefRefPtr<FetchCallback> callback = new FetchCallback(f, true);
    if (!f->handler->ProcessRequest(request, callback.get())) {
      f->refused = true;
      FinishFetch(f);
    }
  });
}

// ---- cookies -------------------------------------------------------------

std::optional<std::vector<std::string>> CookieSupportedSchemes() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.cookie_schemes;
}

// ---- record limits -----------------------------------------------------------

void SetRecordLimits(const RecordLimits& limits) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  ctx.record_limits = limits;
  if (ctx.record_limits.entries == 0) ctx.record_limits.entries = 1;
}

RecordLimits GetRecordLimits() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.record_limits;
}

void SetScriptObserver(
    std::function<void(int, const ScriptRecord&)> observer) {
  Context& ctx = Context::Get();
  std::shared_ptr<std::function<void(int, const ScriptRecord&)>> old;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    old = std::move(ctx.script_observer);
    if (observer)
      ctx.script_observer =
          std::make_shared<std::function<void(int, const ScriptRecord&)>>(
              std::move(observer));
  }
}

size_t LogLinesDropped() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.log_lines_dropped;
}

}  // namespace cef_engine
