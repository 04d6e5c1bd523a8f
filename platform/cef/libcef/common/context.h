// The engine's global state: one object for the whole process, reset by
// CefShutdown so that the engine can start again. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_CONTEXT_H_
#define CEF_LIBCEF_COMMON_CONTEXT_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cef_engine.h"
#include "include/cef_app.h"
#include "include/cef_cookie.h"
#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "libcef/common/task_system.h"

namespace cef_runtime {

class BrowserHostImpl;

class Context {
 public:
  static Context& Get();

  TaskSystem& tasks() { return tasks_; }
  // The engine mutex: guards every field below and the mutable state of
  // browsers and frames. Never held while client code runs.
  std::mutex& mutex() { return mutex_; }

  // ---- guarded by mutex() ----
  bool initialized = false;
  bool fail_next_initialize = false;
  bool high_dpi_enabled = false;
  bool os_modal_loop = false;
  int initialize_count = 0;
  uint64_t generation = 0;  // one per successful CefInitialize
  CefSettings settings;
  CefRefPtr<CefApp> app;
  std::vector<CefString> command_line_argv;
  std::vector<cef_engine::CustomScheme> schemes;
  std::vector<std::string> log_lines;
  size_t log_lines_dropped = 0;
  cef_engine::RecordLimits record_limits;
  // Closed browsers whose records are kept, the oldest first.
  std::deque<int> closed_records;

  // Where renderers run (decided by CefInitialize): on the renderer thread
  // of this process, or in sub-processes started from |renderer_executable|.
  bool renderer_in_process = true;
  std::string renderer_executable;
  // Sees every console message of every page (UI thread).
  std::function<void(const cef_engine::ConsoleMessage&)> console_observer;
  // Sees every script a browser accepts, on the thread that gave it.
  std::shared_ptr<std::function<void(int, const cef_engine::ScriptRecord&)>>
      script_observer;

  int next_browser_id = 1;
  int64_t next_frame_id = 1;
  int pending_browsers = 0;
  std::map<int, CefRefPtr<BrowserHostImpl>> live_browsers;
  std::map<int, std::shared_ptr<cef_engine::BrowserInfo>> browser_records;

  // Keyed by (lower-case scheme, lower-case domain).
  std::map<std::pair<std::string, std::string>,
           CefRefPtr<CefSchemeHandlerFactory>>
      scheme_factories;
  CefRefPtr<CefCookieManager> global_cookie_manager;
  std::optional<std::vector<std::string>> cookie_schemes;
  CefRefPtr<CefRequestContext> global_request_context;
  uint32_t next_download_id = 1;
  // ---- end of guarded fields ----

  // Live browser by id (null when gone). Takes the mutex.
  CefRefPtr<BrowserHostImpl> FindBrowser(int id);
  // Whether the engine runs and |generation| is the current run.
  bool IsCurrent(uint64_t gen);

  // Mutex held. Appends to a list of what the engine keeps for tests; past
  // the limit, the oldest entries go, a chunk at a time (counted in
  // |dropped|).
  template <typename T>
  void AppendRecord(std::vector<T>& list, size_t& dropped, T entry) {
    list.push_back(std::move(entry));
    const size_t limit = record_limits.entries;
    if (list.size() < limit + limit / 4 + 1) return;
    const size_t excess = list.size() - limit;
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(excess));
    dropped += excess;
  }
  // Mutex held. Browser |id| has closed; records of closed browsers beyond
  // the limit move to |released| (to be let go unlocked).
  void NoteClosedRecord(
      int id, std::vector<std::shared_ptr<cef_engine::BrowserInfo>>* released);

 private:
  Context() = default;
  std::mutex mutex_;
  TaskSystem tasks_;
};

// Posts a closure-like callable to an engine thread.
bool PostToThread(CefThreadId tid, std::function<void()> fn,
                  int64_t delay_ms = 0);

// Appends a line to the engine log (and to settings.log_file when set).
void EngineLog(cef_log_severity_t severity, const char* file, int line,
               const std::string& text);
// The same with the place given as written: "CONSOLE" for page messages.
void EngineLogAt(cef_log_severity_t severity, const std::string& place,
                 int line, const std::string& text);
// The size at which settings.log_file is renamed aside to "<file>.1"
// (logfile::RotatingLogFile); 0 goes back to the default.
void SetLogFileRotateBytes(uint64_t bytes);

// Whether CefExecuteProcess was handed this program's own command line, so
// that the program is known to serve "--type=renderer" itself.
void NoteProgramDispatchesSubprocesses();
bool ProgramDispatchesSubprocesses();

std::string ToLower(std::string s);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_CONTEXT_H_
