// Process-wide entry points: start-up, message loop, shutdown, tasks.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "include/cef_app.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/browser/download_manager.h"
#include "libcef/common/command_line_impl.h"
#include "libcef/common/context.h"
#include "libcef/renderer/renderer_main.h"
#include "libcef/browser/renderer_process_host.h"
#include "libcef/common/subprocess.h"

using cef_runtime::Context;

namespace cef_runtime {
namespace {

// Schemes the engine serves itself; they cannot be registered again.
const char* const kBuiltInSchemes[] = {
    "http",  "https",   "file", "ftp",       "about",           "data",
    "blob",  "chrome",  "ws",   "wss",       "chrome-devtools", "filesystem",
    "javascript"};

// Collects the custom schemes the application adds during CefInitialize. Names are compared in
// lower case, but each stored CustomScheme keeps its name as it was passed in.
class SchemeRegistrarImpl : public CefSchemeRegistrar {
 public:
  bool AddCustomScheme(const CefString& scheme_name, bool is_standard,
                       bool is_local, bool is_display_isolated, bool is_secure,
                       bool is_cors_enabled, bool is_csp_bypassing) override {
    const std::string name = ToLower(scheme_name.ToString());
    // An empty name, a built-in scheme or a name already added is refused with false. For example,
    // "MyApp" after "myapp" fails at the set insert.
    if (name.empty()) return false;
    for (const char* builtin : kBuiltInSchemes)
      if (name == builtin) return false;
    if (!names_.insert(name).second) return false;
    cef_engine::CustomScheme scheme;
    scheme.name = scheme_name.ToString();
    scheme.is_standard = is_standard;
    scheme.is_local = is_local;
    scheme.is_display_isolated = is_display_isolated;
    scheme.is_secure = is_secure;
    scheme.is_cors_enabled = is_cors_enabled;
    scheme.is_csp_bypassing = is_csp_bypassing;
    schemes_.push_back(scheme);
    return true;
  }
  const std::vector<cef_engine::CustomScheme>& schemes() const {
    return schemes_;
  }

 private:
  std::set<std::string> names_;
  std::vector<cef_engine::CustomScheme> schemes_;
};

class TaskRunnerImpl : public CefTaskRunner {
 public:
  explicit TaskRunnerImpl(CefThreadId tid) : tid_(tid) {}
  // Two runners count as the same only when the other is also a TaskRunnerImpl bound to this
  // thread ID. A runner of another CefTaskRunner type never matches, even on the same thread.
  bool IsSame(CefRefPtr<CefTaskRunner> that) override {
    return that && that->BelongsToThread(tid_) &&
           static_cast<bool>(dynamic_cast<TaskRunnerImpl*>(that.get()));
  }
  bool BelongsToCurrentThread() override { return CefCurrentlyOn(tid_); }
  bool BelongsToThread(CefThreadId threadId) override {
    return threadId == tid_;
  }
  bool PostTask(CefRefPtr<CefTask> task) override {
    return CefPostTask(tid_, task);
  }
  bool PostDelayedTask(CefRefPtr<CefTask> task, int64 delay_ms) override {
    return CefPostDelayedTask(tid_, task, delay_ms);
  }

 private:
  const CefThreadId tid_;
  IMPLEMENT_REFCOUNTING(TaskRunnerImpl);
};

class ClosureTask : public CefTask {
 public:
  explicit ClosureTask(const base::Closure& closure) : closure_(closure) {}
  void Execute() override {
    closure_.Run();
    // Resetting after Run drops whatever the closure bound as soon as it has run, rather than when
    // the task object itself is released.
    closure_.Reset();
  }

 private:
  base::Closure closure_;
  IMPLEMENT_REFCOUNTING(ClosureTask);
};

}  // namespace
}  // namespace cef_runtime

// ---- start-up and shutdown -------------------------------------------------

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application,
                      void* /*windows_sandbox_info*/) {
  // A program that hands its own command line here serves its sub-process
  // types itself, so it may be its own renderer.
  if (cef_runtime::IsOwnCommandLine(args))
    cef_runtime::NoteProgramDispatchesSubprocesses();
  const std::string type = cef_runtime::ProcessTypeOf(args);
  // An empty process type means this is the browser process, and -1 tells the caller to go on to
  // CefInitialize. Any other type runs that sub-process, and its result is returned.
  if (type.empty()) return -1;
  return cef_runtime::RunSubprocess(type, args, application);
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings,
                   CefRefPtr<CefApp> application,
                   void* /*windows_sandbox_info*/) {
  Context& ctx = Context::Get();
  std::vector<std::shared_ptr<cef_engine::BrowserInfo>> old_records;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (ctx.initialized) return false;
    // fail_next_initialize makes exactly one call fail, and that call clears it.
    if (ctx.fail_next_initialize) {
      ctx.fail_next_initialize = false;
      return false;
    }
    ctx.settings = settings;
    ctx.log_lines.clear();
    ctx.log_lines_dropped = 0;
    ctx.schemes.clear();
    ctx.command_line_argv.clear();
    ctx.cookie_schemes.reset();
    // Browser records of the previous run are moved out under the lock and released after it is
    // dropped, so their destruction does not run while the context mutex is held.
    for (auto& entry : ctx.browser_records) old_records.push_back(entry.second);
    ctx.browser_records.clear();
    ctx.closed_records.clear();
    // Browser, frame and download IDs start again at 1 with each initialization.
    ctx.next_browser_id = 1;
    ctx.next_frame_id = 1;
    ctx.next_download_id = 1;
    ctx.pending_browsers = 0;
  }
  old_records.clear();

  cef_internal::InitGlobalCommandLine(args.argc, args.argv);
  CefRefPtr<CefCommandLine> command_line =
      cef_internal::GetWritableGlobalCommandLine();
  // The application sees the writable global command line with an empty process type. Switches it
  // adds there end up in the argv stored in the context.
  if (application)
    application->OnBeforeCommandLineProcessing(CefString(), command_line);
  std::vector<CefString> argv;
  if (command_line) command_line->GetArgv(argv);

  // The registrar lives only for this call; its schemes are copied into the context below.
  cef_runtime::SchemeRegistrarImpl registrar;
  if (application) application->OnRegisterCustomSchemes(&registrar);

  // Renderers run in sub-processes started from the given helper, or from
  // this program when it dispatches sub-process types itself; otherwise
  // (and in single-process mode) on a thread of this process.
  std::string renderer_executable = settings.browser_subprocess_path.ToString();
  bool renderer_in_process = settings.single_process != 0;
  // Without a helper path, renderers use this same executable only if its path is known, it
  // dispatches sub-process types itself and it was not itself started as a sub-process. Every
  // other case falls back to in-process renderers.
  if (!renderer_in_process && renderer_executable.empty()) {
    renderer_executable = cef_runtime::SelfExecutable();
    if (renderer_executable.empty() ||
        !cef_runtime::ProgramDispatchesSubprocesses() ||
        cef_runtime::StartedAsSubprocess())
      renderer_in_process = true;
  }
  // After this step, renderer_executable is empty exactly when renderers run in process.
  if (renderer_in_process) renderer_executable.clear();

  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    ctx.renderer_in_process = renderer_in_process;
    ctx.renderer_executable = renderer_executable;
    ctx.app = application;
    ctx.command_line_argv = argv;
    ctx.schemes = registrar.schemes();
    ctx.initialized = true;
    // Both counters grow by one for each successful initialization, and CefShutdown does not reset
    // them.
    ++ctx.generation;
    ++ctx.initialize_count;
  }
  // The task threads start only after initialized is set under the lock.
  ctx.tasks().Start();
  cef_runtime::EngineLog(LOGSEVERITY_INFO, __FILE__, __LINE__,
                         "Engine initialized");
  cef_runtime::EngineLog(
      LOGSEVERITY_INFO, __FILE__, __LINE__,
      renderer_in_process ? std::string("Renderers run in this process")
                          : "Renderers run in " + renderer_executable);

  CefRefPtr<CefBrowserProcessHandler> handler =
      application ? application->GetBrowserProcessHandler() : nullptr;
  if (handler) {
    // OnContextInitialized is posted to the UI thread, so it runs from the message loop rather
    // than inside CefInitialize.
    cef_runtime::PostToThread(TID_UI,
                              [handler]() { handler->OnContextInitialized(); });
  }
  return true;
}

void CefShutdown() {
  Context& ctx = Context::Get();
  std::vector<CefRefPtr<cef_runtime::BrowserHostImpl>> left;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    // Shutdown returns at once if the engine is not initialized. The live browsers are copied out
    // under the lock and destroyed after it is released, because DestroyNow calls back into the
    // client.
    if (!ctx.initialized) return;
    for (auto& entry : ctx.live_browsers) left.push_back(entry.second);
  }
  // Browsers the client did not close go now, with their OnBeforeClose.
  for (auto& browser : left) browser->DestroyNow();
  left.clear();
  // Transfers still running end with their files removed.
  cef_runtime::ShutdownDownloads();
  // Renderers end after their browsers: pages release their contexts.
  cef_renderer::StopInProcessRenderer();
  cef_renderer::ShutdownAllRendererProcesses();
  cef_runtime::EngineLog(LOGSEVERITY_INFO, __FILE__, __LINE__,
                         "Engine shut down");

  // The task threads stop only after browsers, downloads and renderers are gone, and before the
  // client's objects are taken out of the context.
  ctx.tasks().Stop();

  CefRefPtr<CefApp> app;
  std::map<std::pair<std::string, std::string>,
           CefRefPtr<CefSchemeHandlerFactory>>
      factories;
  CefRefPtr<CefCookieManager> cookies;
  CefRefPtr<CefRequestContext> request_context;
  std::map<int, CefRefPtr<cef_runtime::BrowserHostImpl>> live;
  std::function<void(const cef_engine::ConsoleMessage&)> observer;
  std::shared_ptr<std::function<void(int, const cef_engine::ScriptRecord&)>>
      script_observer;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    app = std::move(ctx.app);
    factories.swap(ctx.scheme_factories);
    cookies = std::move(ctx.global_cookie_manager);
    request_context = std::move(ctx.global_request_context);
    live.swap(ctx.live_browsers);
    observer = std::move(ctx.console_observer);
    // The observer is set to null explicitly because a moved-from std::function is left valid but
    // unspecified.
    ctx.console_observer = nullptr;
    script_observer = std::move(ctx.script_observer);
    // Clearing initialized lets CefInitialize run again, and the DPI and modal-loop flags go back
    // to their defaults. Logs, schemes and records are cleared by the next CefInitialize instead.
    ctx.initialized = false;
    ctx.high_dpi_enabled = false;
    ctx.os_modal_loop = false;
    ctx.pending_browsers = 0;
  }
  // Everything the engine held of the client is released here, unlocked.
}

// ---- message loop ----------------------------------------------------------

void CefDoMessageLoopWork() { Context::Get().tasks().RunDueUITasks(); }

// Running and quitting the loop are both handed to the context's task scheduler.
void CefRunMessageLoop() { Context::Get().tasks().RunLoop(); }

void CefQuitMessageLoop() { Context::Get().tasks().Quit(); }

// The flag is only recorded in the context.
void CefSetOSModalLoop(bool osModalLoop) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  ctx.os_modal_loop = osModalLoop;
}

void CefEnableHighDPISupport() {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  ctx.high_dpi_enabled = true;
}

// ---- tasks -----------------------------------------------------------------

bool CefCurrentlyOn(CefThreadId threadId) {
  return Context::Get().tasks().CurrentlyOn(threadId);
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  // A plain post is a delayed post with a delay of zero.
  return Context::Get().tasks().Post(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task,
                        int64 delay_ms) {
  return Context::Get().tasks().Post(threadId, task, delay_ms);
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForCurrentThread() {
  const int tid = Context::Get().tasks().CurrentThread();
  // A negative ID from CurrentThread yields no runner.
  if (tid < 0) return nullptr;
  // Each call makes a new runner object, so compare runners with IsSame, not by pointer.
  return new cef_runtime::TaskRunnerImpl(static_cast<CefThreadId>(tid));
}

CefRefPtr<CefTaskRunner> CefTaskRunner::GetForThread(CefThreadId threadId) {
  // Thread IDs the scheduler does not have yield null.
  if (!Context::Get().tasks().HasThread(threadId)) return nullptr;
  return new cef_runtime::TaskRunnerImpl(threadId);
}

CefRefPtr<CefTask> CefCreateClosureTask(const base::Closure& closure) {
  return new cef_runtime::ClosureTask(closure);
}

// The closure overloads wrap the closure in a ClosureTask and take the CefTask path.
bool CefPostTask(CefThreadId threadId, const base::Closure& closure) {
  return CefPostTask(threadId, CefCreateClosureTask(closure));
}

bool CefPostDelayedTask(CefThreadId threadId, const base::Closure& closure,
                        int64 delay_ms) {
  return CefPostDelayedTask(threadId, CefCreateClosureTask(closure), delay_ms);
}

namespace cef_helpers_internal {

void ThreadCheckFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s(%d): not on the %s thread\n", file, line, what);
  // The report goes to stderr with file and line, then the process aborts; the function never
  // returns.
  std::abort();
}

// Reports whether the task scheduler is running.
bool EngineRunning() { return Context::Get().tasks().running(); }

}  // namespace cef_helpers_internal
