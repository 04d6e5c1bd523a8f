/*
 * Implements the inspection and driving API over the runtime's shared Context. Most queries lock
 * the context mutex and return a copy of one field, so the caller gets a snapshot that later
 * engine work does not change. Event functions look the browser up by id through Find and, when
 * one is found, post a closure to the UI thread that calls the browser host or one of the client's
 * handlers, so client code runs only when the UI thread runs tasks. Clock, loop and held-task
 * controls are forwarded to the context's task runner, and held renderer reports are forwarded to
 * the browser's endpoint.
 */
#include "engine/cef_engine.h"

#include <mutex>

#include "include/cef_client.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_download_handler.h"
#include "include/cef_request_handler.h"
#include "include/cef_scheme.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/browser/download_manager.h"
#include "libcef/common/context.h"
#include "libcef/common/process_message_impl.h"
#include "libcef/common/request_impl.h"
#include "libcef/browser/resource_job.h"
#include "libcef/browser/scheme_impl.h"

using cef_runtime::BrowserHostImpl;
using cef_runtime::Context;
using cef_runtime::PostToThread;

namespace cef_engine {

namespace {

// Every per-browser function starts here, and each one treats a null result as nothing to do.
CefRefPtr<BrowserHostImpl> Find(int browser_id) {
  return Context::Get().FindBrowser(browser_id);
}

// Element 0 is always the program. A lone "--" ends switch parsing, so every later element is an
// argument even if it starts with a dash. A single "-" is also an argument, because it is too
// short to be a switch. Example: {"app", "--a=1", "-b", "x", "--", "-c"} gives program "app",
// switches (a, "1") and (b, ""), and arguments "x" and "-c".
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
      // A double dash strips two characters and any other leading dash strips one, so "-b=2" gives
      // (b, "2") and "---x" gives the name "-x".
      const size_t start = arg.compare(0, 2, "--") == 0 ? 2 : 1;
      // The search for '=' starts after the dashes and splits on the first '=' only, so "--k=a=b"
      // gives ("k", "a=b") and "--=v" gives an empty name.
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
  // Only the type flags and the page URL carry information. Coordinates are 0 and every other
  // string, flag and media query answers empty or none, as if nothing was under the click.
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
  // The frame URL is the page URL, and only when the click was flagged as being in a frame.
  CefString GetFrameUrl() override {
    return (type_flags_ & CM_TYPEFLAG_FRAME) ? page_url_ : CefString();
  }
  CefString GetFrameCharset() override { return CefString(); }
  MediaType GetMediaType() override { return CM_MEDIATYPE_NONE; }
  MediaStateFlags GetMediaStateFlags() override { return CM_MEDIAFLAG_NONE; }
  CefString GetSelectionText() override { return CefString(); }
  CefString GetMisspelledWord() override { return CefString(); }
  // The list is cleared so that a caller's earlier contents never look like suggestions.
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
  // The kinds are checked in priority order: editable, then selection, then page or frame. Flags
  // can combine, so an editable field with a selection gets only the editing menu. With no flags
  // at all the menu stays empty.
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

}  // namespace

// ---- start-up --------------------------------------------------------------

bool CommandLine::HasSwitch(const std::string& name) const {
  for (const auto& s : switches)
    if (s.first == name) return true;
  return false;
}

// The value is empty both when the switch is absent and when it has no value, so use HasSwitch to
// tell the two apart. With "--k=1 --k=2" the answer is "2".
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

// The argv is copied under the lock and parsed after the lock is released, so parsing never holds
// the context mutex.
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

void SetLogFileRotateBytes(uint64_t bytes) {
  cef_runtime::SetLogFileRotateBytes(bytes);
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

// The ids are a snapshot, and a browser may close before the caller uses one of them.
std::vector<int> LiveBrowserIds() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  std::vector<int> ids;
  for (const auto& entry : ctx.live_browsers) ids.push_back(entry.first);
  return ids;
}

// The host reference is turned into a CefBrowser reference, which is null when Find found nothing.
CefRefPtr<CefBrowser> GetBrowser(int browser_id) {
  return Find(browser_id).get();
}

// The whole record is copied under the lock, every list included, so a large record makes this
// call cost as much as its size.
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

// Answers 0 both for an unknown id and when the browser host reports no renderer pid.
int RendererProcessId(int browser_id) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  return browser ? browser->renderer_pid() : 0;
}

// An unknown id gives an empty list, the same as a browser that logged nothing.
std::vector<ConsoleMessage> ConsoleMessages(int browser_id) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  auto it = ctx.browser_records.find(browser_id);
  if (it == ctx.browser_records.end()) return {};
  return it->second->console_messages;
}

// The previous observer is moved into |old| so that it is destroyed at the end of the function,
// after the lock is released. Its captured state is therefore never destroyed while the context
// mutex is held.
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

// The condition takes the context mutex on every check. |loads| is a running total, not a count
// from now on. An unknown id keeps the condition false until the timeout.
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
  // The message is made read-only before it is posted, so the sender cannot change it while the UI
  // task waits. The answer is PostToThread's result, not the client's answer.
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
  // Called off the UI thread, this delivers nothing and answers false.
  if (!browser || !message || !CefCurrentlyOn(TID_UI)) return false;
  return browser->RendererProcessMessage(source, message);
}

void CloseBrowserFromEngine(int browser_id) {
  // Does nothing when the browser is not found.
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    browser->StartClose(false, true);
}

void NotifyNativeWindowClosed(int browser_id) {
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    browser->NativeWindowClosed();
}

// Only the host's termination path runs, on the UI thread. No process is touched.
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
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    browser->RequestPopup(target_url, target_frame_name, disposition, user_gesture);
}

void DragEnterFromUser(int browser_id, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t mask) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  if (!browser) return;
  // The client and its drag handler are looked up when the task runs, not when it is posted. A
  // client without a drag handler makes the task do nothing.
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
  // |value| is passed to the handler as a mutable string, so the handler may rewrite the text.
  // Without a display handler, |done| gets false and the unchanged text. |done| is never called
  // when the browser is not found.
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

// The default menu is filled before the handler sees it, so the ids in |done| are what is left
// after the handler edits the menu. A missing main frame gives params with an empty page URL.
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
  // When the browser is not found, the job never starts and |done| is never called.
  if (CefRefPtr<BrowserHostImpl> browser = Find(browser_id))
    cef_runtime::StartBrowserDownload(browser, download, std::move(done));
}

// Unlike the other event functions, this starts the job even for an unknown browser. The browser
// and frame are then null and the page URL passed is empty.
void FetchResource(int browser_id, const std::string& url,
                   std::function<void(ResourceResult)> done) {
  CefRefPtr<BrowserHostImpl> browser = Find(browser_id);
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  cef_ipc::ResourceRequest request;
  request.url = url;
  // Not a page's request: nothing to cancel it by.
  cef_runtime::ResourceJob::Start(
      0, browser.get(), frame, frame ? frame->GetURL().ToString() : std::string(), request,
      [done](cef_ipc::ResourceResponse response) {
        ResourceResult result;
        // A response counts as handled only when its error is ERR_NONE. Status, headers and body
        // are copied in either case.
        result.handled = response.error == ERR_NONE;
        result.status = response.status;
        result.status_text = response.status_text;
        result.mime_type = response.mime_type;
        // The multimap keeps header names that repeat, each with its own value.
        for (const auto& h : response.headers) result.headers.emplace(h.first, h.second);
        result.body = std::move(response.body);
        // |done| is always posted to the UI thread, whatever thread the job answers on. The result
        // is copied into the closure.
        if (done) PostToThread(TID_UI, [done, result]() { done(result); });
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
  // An |entries| limit of 0 is raised to 1, so each list always keeps at least its newest entry.
  // |closed_browsers| is stored as given.
  if (ctx.record_limits.entries == 0) ctx.record_limits.entries = 1;
}

RecordLimits GetRecordLimits() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  return ctx.record_limits;
}

// Moving the old observer out leaves the stored pointer empty, so a null |observer| clears it. The
// old observer is destroyed after the lock is released, as in SetConsoleObserver.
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

void HoldTasks(cef_thread_id_t to, cef_thread_id_t from) {
  Context::Get().tasks().HoldPosts(to, from);
}

size_t HeldTaskCount(cef_thread_id_t to) { return Context::Get().tasks().HeldCount(to); }

void ReleaseHeldTasks(cef_thread_id_t to) { Context::Get().tasks().ReleaseHeld(to); }

// Does nothing when the browser or its endpoint is missing.
void HoldRendererReportsFromNextLoad(int browser_id) {
  if (CefRefPtr<BrowserHostImpl> b = Find(browser_id)) {
    if (auto ep = b->endpoint()) ep->HoldReportsFromNextLoad();
  }
}

// Answers 0 when the browser or its endpoint is missing.
size_t HeldRendererReportCount(int browser_id) {
  CefRefPtr<BrowserHostImpl> b = Find(browser_id);
  auto ep = b ? b->endpoint() : nullptr;
  return ep ? ep->HeldReportCount() : 0;
}

void ReleaseRendererReports(int browser_id) {
  if (CefRefPtr<BrowserHostImpl> b = Find(browser_id)) {
    if (auto ep = b->endpoint()) ep->ReleaseReports();
  }
}

}  // namespace cef_engine
