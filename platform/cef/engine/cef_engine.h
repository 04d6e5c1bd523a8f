// Observing and driving the engine from tests and tools: what the engine was
// given, what browsers exist and what was asked of them, and the events a
// real engine would get from a user, a page or a renderer. Not part of the
// embedding API.
//
// Every function may be called from any thread unless it says otherwise.
// Functions that run client callbacks post them to the UI thread, so the
// test drives the UI thread (RunUntilIdle, CefRunMessageLoop or
// CefDoMessageLoopWork) to see them happen.
#ifndef CEF_ENGINE_CEF_ENGINE_H_
#define CEF_ENGINE_CEF_ENGINE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_app.h"
#include "include/cef_browser.h"
#include "include/cef_drag_data.h"
#include "include/cef_process_message.h"

namespace cef_engine {

// ---- Start-up ----------------------------------------------------------

struct CustomScheme {
  std::string name;
  bool is_standard = false;
  bool is_local = false;
  bool is_display_isolated = false;
  bool is_secure = false;
  bool is_cors_enabled = false;
  bool is_csp_bypassing = false;
};

struct CommandLine {
  std::string program;
  // In the order they appear; a switch without value has an empty one. The
  // name is without its leading dashes.
  std::vector<std::pair<std::string, std::string>> switches;
  std::vector<std::string> arguments;
  bool HasSwitch(const std::string& name) const;
  // Empty when absent.
  std::string SwitchValue(const std::string& name) const;
};

bool IsInitialized();
// How many CefInitialize calls succeeded in this process.
int InitializeCount();
// The next CefInitialize answers false (once).
void FailNextInitialize();
// Copies of what the running (or the last) CefInitialize got and made.
CefSettings InitializeSettings();
CommandLine BrowserCommandLine();
std::vector<CustomScheme> CustomSchemes();
// Whether CefEnableHighDPISupport was called (before or during this run).
bool HighDpiSupportEnabled();
// Lines written to the engine log in this run (also written to
// settings.log_file when set).
std::vector<std::string> LogLines();
// The size at which settings.log_file is renamed "<file>.1", replacing the
// older one (default 16 MiB; 0 goes back to it).
void SetLogFileRotateBytes(uint64_t bytes);

// ---- Clock and loop ------------------------------------------------------

// With the manual clock, delayed tasks become due only through AdvanceClock.
void UseManualClock(bool manual);
void AdvanceClock(int64_t ms);
// UI thread only: runs UI tasks until the engine is idle: every task that
// had been posted when the call began, and every task those tasks posted on
// engine threads in turn, has run, and none of them is due or running
// anywhere. What threads outside the engine post after the call began (and
// what that causes) is not waited for, so a producer that never stops
// cannot keep the call from returning; records from renderer processes
// count as posted from outside. Delayed tasks that are not due yet are not
// waited for.
void RunUntilIdle();
// Whether CefQuitMessageLoop was called and no CefRunMessageLoop has ended
// because of it yet.
bool QuitRequested();
// CefQuitMessageLoop calls since CefInitialize.
int QuitRequestCount();

// ---- Browsers ------------------------------------------------------------

struct ScriptRecord {
  int64_t frame_id = 0;
  std::string code;
  std::string script_url;
  int start_line = 0;
};

struct DevToolsRequest {
  CefWindowInfo window_info;
  CefBrowserSettings settings;
  CefPoint inspect_element_at;
  bool has_client = false;
};

struct CloseRequest {
  bool force_close = false;
  bool from_engine = false;  // CloseBrowserFromEngine
  bool ignored = false;      // a close was already under way
};

// A page's console message, as the browser process received it.
struct ConsoleMessage {
  int browser_id = 0;
  int level = 1;  // 0 debug, 1 log, 2 info, 3 warning, 4 error
  std::string message;
  std::string source;  // script URL, may be empty
  int line = 0;
};

// A paint a windowless browser's render handler was given.
struct PaintRecord {
  cef_paint_element_type_t type = PET_VIEW;
  std::vector<CefRect> dirty_rects;
  int width = 0;  // of the buffer, in device pixels
  int height = 0;
  uint32_t first_pixel = 0;  // the top-left pixel as a little-endian BGRA word
};

// What a windowless browser's render handler last answered. The engine asks
// GetScreenInfo, GetViewRect, GetRootScreenRect and GetScreenPoint (for the
// view's point 0,0) when the browser is made, after WasResized and after
// NotifyScreenInfoChanged.
struct ViewGeometry {
  int rounds = 0;  // how many times the engine asked
  bool view_rect_answered = false;
  CefRect view_rect;
  bool screen_info_answered = false;
  CefScreenInfo screen_info;
  bool root_screen_rect_answered = false;
  CefRect root_screen_rect;
  bool screen_point_answered = false;
  int screen_x = 0;
  int screen_y = 0;
};

struct BrowserInfo {
  int id = 0;
  bool is_popup = false;
  bool is_devtools = false;
  int opener_id = 0;  // popup opener or inspected browser
  bool windowless = false;
  bool closed = false;
  CefWindowInfo window_info;  // as given at creation
  CefBrowserSettings settings;
  void* window_handle = nullptr;
  std::string initial_url;
  std::vector<std::string> loaded_urls;  // navigations that started, in order
  std::vector<ScriptRecord> scripts;
  std::vector<CefRefPtr<CefProcessMessage>> sent_messages;
  std::vector<DevToolsRequest> devtools_requests;
  std::vector<CloseRequest> close_requests;
  // Host and frame calls that only record: "WasResized", "Find(...)", ...
  std::vector<std::string> calls;
  // What the renderer reported.
  std::vector<ConsoleMessage> console_messages;
  // Loads that have ended (OnLoadEnd or OnLoadError, then
  // OnLoadingStateChange to false).
  int loads_finished = 0;
  int contexts_created = 0;
  int contexts_released = 0;
  // Windowless browsers: every paint, in order, and the view's geometry.
  std::vector<PaintRecord> paints;
  ViewGeometry geometry;
  // How many of the oldest entries each list above has lost to the record
  // limit (see RecordLimits).
  struct Dropped {
    size_t loaded_urls = 0;
    size_t scripts = 0;
    size_t sent_messages = 0;
    size_t devtools_requests = 0;
    size_t close_requests = 0;
    size_t calls = 0;
    size_t console_messages = 0;
  } dropped;
};

// Browsers not yet created after CreateBrowser.
int PendingBrowserCount();
std::vector<int> LiveBrowserIds();
CefRefPtr<CefBrowser> GetBrowser(int browser_id);  // live ones only
// Any browser of this run, closed ones too.
std::optional<BrowserInfo> GetBrowserInfo(int browser_id);

// ---- Renderers and pages -------------------------------------------------
//
// CefInitialize decides where renderers run: on a renderer thread of this
// process when settings.single_process is set, or when no helper is given
// (browser_subprocess_path empty) and this program never handed its own
// command line to CefExecuteProcess (a test executable, say); otherwise in
// one sub-process per browser, started from the helper or from this program.
// With renderers in this process, RunUntilIdle also waits for the renderer
// thread, and page timers follow the engine clock (manual clock included).
// With sub-processes, wait for what the renderer reports with RunUntil or
// WaitForLoads.

bool RenderersInProcess();
// The program renderer processes are started from; empty when in-process.
std::string RendererExecutable();
// The pid of the renderer process now serving the browser; 0 when none runs
// or renderers run in this process.
int RendererProcessId(int browser_id);

// Console messages of the browser's pages, in order (closed browsers too).
std::vector<ConsoleMessage> ConsoleMessages(int browser_id);
// Sees every page's console message on the UI thread, before the display
// handler; until CefShutdown. Null to stop.
void SetConsoleObserver(std::function<void(const ConsoleMessage&)> observer);

// UI thread only: runs UI tasks until |condition| holds (checked between
// tasks and whenever other threads post work) or |timeout_ms| of real time
// have passed. Answers whether it holds.
bool RunUntil(const std::function<bool()>& condition, int timeout_ms = 10000);
// UI thread only: RunUntil the browser has finished |loads| page loads in
// all (see BrowserInfo::loads_finished).
bool WaitForLoads(int browser_id, int loads, int timeout_ms = 10000);

// ---- Events from outside ---------------------------------------------------

// A message from the browser's renderer to its client (posted to the UI
// thread). The message becomes read-only. False when the browser is gone.
bool DeliverProcessMessage(int browser_id, cef_process_id_t source,
                           CefRefPtr<CefProcessMessage> message);
// The same, at once; UI thread only. Answers the client's answer.
bool DeliverProcessMessageNow(int browser_id, cef_process_id_t source,
                              CefRefPtr<CefProcessMessage> message);
// The user closes the browser's native window: CloseBrowser(false).
void CloseBrowserFromEngine(int browser_id);
// The client's native window is gone, after DoClose answered true.
void NotifyNativeWindowClosed(int browser_id);
// Reports the browser's renderer as dead (OnRenderProcessTerminated with
// |status|) without ending anything: a simulation. To end a real renderer
// process, kill RendererProcessId().
void CrashRenderer(int browser_id, cef_termination_status_t status);
// A key arrives in a windowed browser from the user.
void SendKeyEventFromUser(int browser_id, const CefKeyEvent& event);
// A page asks for a popup (OnBeforePopup on the IO thread, then, unless
// cancelled, a new browser).
void RequestPopup(int browser_id, const std::string& target_url,
                  const std::string& target_frame_name = std::string(),
                  cef_window_open_disposition_t disposition = WOD_NEW_POPUP,
                  bool user_gesture = true);
// A drag enters a windowed browser (windowless ones get
// CefBrowserHost::DragTargetDragEnter from their host).
void DragEnterFromUser(int browser_id, CefRefPtr<CefDragData> drag_data,
                       cef_drag_operations_mask_t mask);
// The page shows a tooltip; |done| receives the handler's answer and the
// text as the handler left it (UI thread).
void ShowTooltip(int browser_id, const std::string& text,
                 std::function<void(bool handled, std::string text)> done =
                     nullptr);
void SetDraggableRegions(int browser_id,
                         const std::vector<CefDraggableRegion>& regions);
// A right click: the context-menu handler edits the default menu of the
// given kind; |done| receives the command ids left (UI thread).
void ShowContextMenu(int browser_id, int type_flags,
                     std::function<void(std::vector<int> command_ids)> done);

// A download the page starts. OnBeforeDownload, then, once the client
// continued it, one OnDownloadUpdated per entry of |progress| (received
// bytes), then one for the end. A cancel through the item callback ends it
// at the next update.
struct Download {
  std::string url;
  std::string original_url;  // defaults to url
  std::string suggested_name;
  std::string mime_type;
  int64_t total_bytes = 0;
  std::vector<int64_t> progress;
  bool fail = false;  // end interrupted instead of complete
  // With fetch (the default) the engine really fetches |url| (http or
  // https) into the path the client continues with, reporting the bytes as
  // they arrive; total_bytes, progress and fail are then not used, and
  // suggested_name and mime_type default to what the server says. Without
  // it, the download only plays |progress|.
  bool fetch = true;
};
struct DownloadResult {
  uint32_t id = 0;
  bool continued = false;
  std::string full_path;
  bool show_dialog = false;
  bool canceled = false;
  int updates = 0;
};
// |done| runs on the UI thread when the download has ended, or at once when
// the client has no download handler. A download the client never continues
// never ends.
void StartDownload(int browser_id, const Download& download,
                   std::function<void(DownloadResult)> done = nullptr);

// A request of a custom scheme, served by the registered factory on the IO
// thread. |done| runs on the UI thread.
struct ResourceResult {
  bool handled = false;  // a factory made a handler that accepted it
  int status = 0;
  std::string status_text;
  std::string mime_type;
  std::multimap<std::string, std::string> headers;
  std::string body;
};
void FetchResource(int browser_id, const std::string& url,
                   std::function<void(ResourceResult)> done);

// ---- Windowless browsers ---------------------------------------------------

// The page changes the pointer's shape: OnCursorChange with the standard
// NSCursor of |type| (the arrow for types without one).
void ChangeCursor(int browser_id, cef_cursor_type_t type);
// The page starts a drag at a point of its view: StartDragging of the
// render handler; |done| receives its answer (UI thread). A drag the
// handler refuses ends at once.
void StartDragging(int browser_id, CefRefPtr<CefDragData> drag_data,
                   cef_drag_operations_mask_t allowed_ops, int x, int y,
                   std::function<void(bool)> done = nullptr);
// During a drag the page tells which operation a drop would do.
void UpdateDragCursor(int browser_id, cef_drag_operations_mask_t operation);

// ---- Cookies -------------------------------------------------------------

// The schemes of the last SetSupportedSchemes call, or none if none came.
std::optional<std::vector<std::string>> CookieSupportedSchemes();

// ---- Record limits ---------------------------------------------------------
//
// What the engine keeps for the functions above is bounded, so that a
// program that runs for hours at a steady rate keeps a steady size: every
// list of a BrowserInfo, and the log lines, keep at least their newest
// |entries| entries and lose older ones in chunks (BrowserInfo::dropped and
// LogLinesDropped count them); of closed browsers, only the records of the
// newest |closed_browsers| are kept. Set before the records grow; a limit
// applies from the next entry on.
struct RecordLimits {
  size_t entries = 1000;
  size_t closed_browsers = 50;
};
void SetRecordLimits(const RecordLimits& limits);
RecordLimits GetRecordLimits();
// Log lines of this run lost to the record limit.
size_t LogLinesDropped();

// ---- Scripts as they are given ------------------------------------------

// Sees every script a browser accepts, on the thread that gave it, right
// after it was handed to the renderer (no engine lock held); until
// CefShutdown. Null to stop.
void SetScriptObserver(
    std::function<void(int browser_id, const ScriptRecord& script)> observer);

// ---- Holding work back ------------------------------------------------------
//
// For tests that need one order of events every run: work that would race
// is held until the test has done what must come first.

// Tasks that thread |from| posts to thread |to| without a delay wait from
// now on, in order, outside |to|'s queue (RunUntilIdle does not wait for
// them), until ReleaseHeldTasks(to) posts them in that order and holds no
// more. CefShutdown drops what is still held. Any thread.
void HoldTasks(cef_thread_id_t to, cef_thread_id_t from);
size_t HeldTaskCount(cef_thread_id_t to);
void ReleaseHeldTasks(cef_thread_id_t to);

// UI thread: from the browser's next load start on (that report included),
// the browser process handles nothing its renderer reports until
// ReleaseRendererReports: a navigation has gone to the renderer, and may
// have replaced the page there, while the browser process still knows the
// page before it. ReleaseRendererReports handles what waited, in order.
void HoldRendererReportsFromNextLoad(int browser_id);
size_t HeldRendererReportCount(int browser_id);
void ReleaseRendererReports(int browser_id);

// ---- Requests of the embedder (CefURLRequest) --------------------------

// Seconds a request may take to connect (30 by default), and seconds
// without a byte moving either way before it fails with ERR_TIMED_OUT (0,
// the default: no limit). For requests started afterwards.
void SetURLRequestTimeouts(long connect_seconds, long stall_seconds);
// Requests whose completion has not been delivered yet.
int LiveURLRequestCount();

// ---- Drag data (appended) ----------------------------------------------------

// Drag data carrying the contents of one file, as a page that drags a
// file's contents gives it (the embedding API has no setter for them).
CefRefPtr<CefDragData> FileContentsDragData(const std::string& file_name,
                                            const std::string& contents);

}  // namespace cef_engine

#endif  // CEF_ENGINE_CEF_ENGINE_H_
