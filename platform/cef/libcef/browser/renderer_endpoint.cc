/*
 * Connects a browser to its renderer. CreateRendererEndpoint reads from the shared context whether
 * the renderer runs in process and which executable to launch, builds a RendererHost and starts
 * it. Outgoing calls encode their arguments as list records and go, under mutex_, either to the
 * in-process renderer's queue or to a launched sub-process; a dead sub-process is launched again
 * by the next Navigate or LoadString. Incoming records reach OnRecord on the UI thread, are
 * matched against the current process and browser id, and are dispatched to the BrowserHostImpl.
 * After Shutdown nothing more is sent or started.
 */
#include "libcef/browser/renderer_endpoint.h"

#include <signal.h>
#include <sys/wait.h>

#include <mutex>
#include <utility>
#include <vector>

#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"
#include "libcef/renderer/renderer_main.h"
#include "libcef/browser/renderer_process_host.h"
#include "libcef/browser/resource_job.h"
#include "libcef/renderer/resource_broker.h"
#include "libcef/renderer/renderer_runtime.h"
#include "libcef/common/request_impl.h"
#include "libcef/common/value_serialization.h"

namespace cef_runtime {

namespace {

cef_termination_status_t TerminationStatus(int wait_status) {
  // A wait status of -1 or a normal exit counts as abnormal termination; SIGKILL is reported as
  // killed and any other signal as a crash.
  if (wait_status != -1 && WIFSIGNALED(wait_status)) {
    return WTERMSIG(wait_status) == SIGKILL ? TS_PROCESS_WAS_KILLED
                                            : TS_PROCESS_CRASHED;
  }
  return TS_ABNORMAL_TERMINATION;
}

// An error code as the renderer reported it, kept within the codes there
// are.
cef_errorcode_t ErrorCode(int code) {
  // Codes are zero or negative; e.g. a reported 3, or anything below ERR_INSECURE_RESPONSE,
  // becomes ERR_FAILED, while 0 passes through.
  return code <= 0 && code >= ERR_INSECURE_RESPONSE
             ? static_cast<cef_errorcode_t>(code)
             : ERR_FAILED;
}

// Talks to the browser's renderer with the records of ipc_channel.h, over a
// sub-process's socket or over the in-process renderer thread's queue.
class RendererHost : public RendererEndpoint,
                     public std::enable_shared_from_this<RendererHost> {
 public:
  RendererHost(BrowserHostImpl* browser, int browser_id, int64_t frame_id,
               bool is_popup, bool in_process, std::string executable)
      : browser_(browser),
        browser_id_(browser_id),
        frame_id_(frame_id),
        is_popup_(is_popup),
        in_process_(in_process),
        executable_(std::move(executable)) {}

  // UI thread.
  void Start() {
    // Must run after the host is owned by a shared_ptr, since StartLocked calls shared_from_this.
    std::lock_guard<std::mutex> lock(mutex_);
    StartLocked();
  }

  void Navigate(int64_t frame_id, CefRefPtr<CefRequest> request,
                cef_transition_type_t transition) override {
    // Arguments are built before the lock is taken; frame ids travel as doubles in the list.
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDouble(0, static_cast<double>(frame_id));
    args->SetString(1, request->GetURL());
    args->SetInt(2, transition);
    std::lock_guard<std::mutex> lock(mutex_);
    // A renderer that died is replaced by the next load.
    if (!in_process_ && !process_) StartLocked();
    SendLocked(cef_ipc::kNavigate, cef_ipc::EncodeList(args));
  }

  void LoadString(int64_t frame_id, const CefString& html,
                  const CefString& url) override {
    // browser() takes mutex_ itself, so the source is stored before the lock is held here.
    if (CefRefPtr<BrowserHostImpl> b = browser()) b->SetFrameSource(frame_id, html);
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDouble(0, static_cast<double>(frame_id));
    args->SetString(1, html);
    args->SetString(2, url);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!in_process_ && !process_) StartLocked();
    SendLocked(cef_ipc::kLoadString, cef_ipc::EncodeList(args));
  }

  void StopLoad() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unlike Navigate, a dead renderer is not started again, so the stop is lost.
    SendLocked(cef_ipc::kStopLoad,
               cef_ipc::EncodeList(CefListValue::Create()));
  }

  void ExecuteJavaScript(int64_t frame_id, const CefString& code,
                         const CefString& script_url,
                         int start_line) override {
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDouble(0, static_cast<double>(frame_id));
    args->SetString(1, code);
    args->SetString(2, script_url);
    args->SetInt(3, start_line);
    std::lock_guard<std::mutex> lock(mutex_);
    SendLocked(cef_ipc::kExecuteScript, cef_ipc::EncodeList(args));
  }

  void SendProcessMessage(CefRefPtr<CefProcessMessage> message) override {
    // Serialization runs outside the lock.
    std::string payload = cef_internal::SerializeProcessMessage(message);
    std::lock_guard<std::mutex> lock(mutex_);
    SendLocked(cef_ipc::kProcessMessage, std::move(payload));
  }

  void SendRecord(uint8_t kind, CefRefPtr<CefListValue> args) override {
    std::string payload = cef_ipc::EncodeList(args);
    std::lock_guard<std::mutex> lock(mutex_);
    SendLocked(kind, std::move(payload));
  }

  void Shutdown() override {
    // Requests still running end first: their answers (aborted) reach a
    // page that waits for them before the browser goes.
    CancelResourceJobs(browser_id_);
    std::shared_ptr<cef_renderer::RendererProcessHost> process;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A repeated call returns here; the destroy record goes out before shut_down_ is set,
      // because SendLocked drops everything afterwards.
      if (shut_down_) return;
      SendLocked(cef_ipc::kDestroyBrowser,
                 cef_ipc::EncodeList(CefListValue::Create()));
      shut_down_ = true;
      // From here OnRecord and ReportTerminated find no browser.
      browser_ = nullptr;
      // The process is moved out and asked to end after the lock is released.
      process = std::move(process_);
    }
    // One renderer per browser: it ends with its browser.
    if (process) process->RequestShutdown();
  }

  void WaitForRoom() override {
    if (in_process_) {
      cef_renderer::WaitForInProcessRenderer();
      return;
    }
    std::shared_ptr<cef_renderer::RendererProcessHost> process;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The process is taken under the lock so the wait itself holds no lock.
      process = process_;
    }
    if (process) process->WaitForRoom();
  }

  int renderer_pid() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // 0 in process or while no sub-process is running.
    return process_ ? static_cast<int>(process_->pid()) : 0;
  }

  void HoldReportsFromNextLoad() override { hold_armed_ = true; }

  size_t HeldReportCount() override { return held_.size(); }

  void ReleaseReports() override {
    std::vector<std::pair<cef_renderer::RendererProcessHost*, cef_ipc::Record>> held;
    // Swapping first and clearing both flags lets the replayed records dispatch in their original
    // order instead of being held again; they still face the process and browser id checks.
    held.swap(held_);
    hold_armed_ = false;
    holding_ = false;
    for (auto& entry : held) OnRecord(entry.first, entry.second);
  }

 private:
  CefRefPtr<BrowserHostImpl> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }

  void StartLocked() {
    if (shut_down_) return;
    // Callbacks hold only a weak pointer, so records arriving after the host is gone are dropped.
    std::weak_ptr<RendererHost> weak = shared_from_this();
    if (in_process_) {
      Context& ctx = Context::Get();
      CefRefPtr<CefApp> app;
      {
        std::lock_guard<std::mutex> lock(ctx.mutex());
        app = ctx.app;
      }
      // On failure the browser is not registered with the in-process renderer.
      if (!cef_renderer::StartInProcessRenderer(app)) return;
      const int id = browser_id_;
      const int64_t frame_id = frame_id_;
      const bool popup = is_popup_;
      cef_renderer::RecordSink sink = [weak](cef_ipc::Record record) {
        // The record moves into a shared_ptr so the UI task can be copied; the sink returns
        // whether the post succeeded.
        auto shared = std::make_shared<cef_ipc::Record>(std::move(record));
        return PostToThread(TID_UI, [weak, shared]() {
          if (std::shared_ptr<RendererHost> host = weak.lock())
            host->OnRecord(nullptr, *shared);
        });
      };
      cef_renderer::PostToInProcessRenderer(
          [id, frame_id, popup, sink](cef_renderer::RendererRuntime* runtime) {
            // Registration runs on the renderer thread.
            runtime->AddBrowser(id, frame_id, popup, sink);
          });
      return;
    }

    // The process is known through |token| once Launch returns; records
    // and the exit arrive on the UI thread and are matched against it.
    auto token = std::make_shared<cef_renderer::RendererProcessHost*>(nullptr);
    cef_renderer::RendererProcessHost::Callbacks callbacks;
    callbacks.on_record = [weak, token](cef_ipc::Record& record) {
      if (std::shared_ptr<RendererHost> host = weak.lock())
        host->OnRecord(*token, record);
    };
    callbacks.on_exit = [weak, token](int wait_status, bool expected) {
      if (std::shared_ptr<RendererHost> host = weak.lock())
        host->OnExit(*token, wait_status, expected);
    };
    std::string error;
    process_ = cef_renderer::RendererProcessHost::Launch(
        executable_, std::move(callbacks), &error);
    if (!process_) {
      EngineLog(LOGSEVERITY_ERROR, __FILE__, __LINE__, error);
      // As if it had died at once: the client hears of it.
      PostToThread(TID_UI, [weak]() {
        if (std::shared_ptr<RendererHost> host = weak.lock())
          host->ReportTerminated(TS_ABNORMAL_TERMINATION);
      });
      return;
    }
    *token = process_.get();
    EngineLog(LOGSEVERITY_INFO, __FILE__, __LINE__,
              "Renderer " + std::to_string(process_->pid()) +
                  " started for browser " + std::to_string(browser_id_));
    CefRefPtr<CefListValue> args = CefListValue::Create();
    args->SetDouble(0, static_cast<double>(frame_id_));
    args->SetBool(1, is_popup_);
    // kCreateBrowser is the first record a new process gets, carrying the frame id and popup flag.
    SendLocked(cef_ipc::kCreateBrowser, cef_ipc::EncodeList(args));
  }

  // The answer of a page request, to the renderer process it came from
  // (any thread); dropped when that process has gone.
  void SendResourceResponse(cef_renderer::RendererProcessHost* source, std::string payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Answers for a process since replaced, or for any process after Shutdown cleared process_,
    // are dropped.
    if (source != process_.get()) return;
    SendLocked(cef_ipc::kResourceResponse, std::move(payload));
  }

  // UI thread: a page's request, or the page no longer wants its answer.
  void OnResourceRecord(cef_renderer::RendererProcessHost* source, CefRefPtr<BrowserHostImpl> b,
                        const cef_ipc::Record& record) {
    if (record.kind == cef_ipc::kResourceCancel) {
      // An undecodable cancel is ignored.
      if (std::optional<int> id = cef_ipc::DecodeResourceCancel(record.payload))
        CancelResourceJob(browser_id_, *id);
      return;
    }
    std::optional<cef_ipc::ResourceRequest> request =
        cef_ipc::DecodeResourceRequest(record.payload);
    // An undecodable request is dropped without any answer.
    if (!request) return;
    CefRefPtr<CefFrame> frame = b->GetMainFrame();
    // The page that asked is the one whose load was reported last: records
    // arrive here in order.
    const std::string page_url = frame ? frame->GetURL().ToString() : std::string();
    ResourceJob::Reply reply;
    if (in_process_) {
      // Straight to the waiting page: its thread may be blocked in a
      // synchronous request and cannot read its queue.
      reply = [](cef_ipc::ResourceResponse response) {
        cef_renderer::ResourceBroker::Get().Deliver(cef_ipc::EncodeResourceResponse(response));
      };
    } else {
      std::weak_ptr<RendererHost> weak = shared_from_this();
      // |source| is captured so the answer goes only to the process that asked.
      reply = [weak, source](cef_ipc::ResourceResponse response) {
        if (std::shared_ptr<RendererHost> host = weak.lock())
          host->SendResourceResponse(source, cef_ipc::EncodeResourceResponse(response));
      };
    }
    // Started under the browser id, so CancelResourceJobs on Shutdown or renderer exit ends it.
    ResourceJob::Start(browser_id_, b.get(), frame, page_url, *request, std::move(reply));
  }

  void SendLocked(uint8_t kind, std::string payload) {
    if (shut_down_) return;
    if (in_process_) {
      // In-process records carry the browser id in the record itself.
      cef_ipc::Record record;
      record.kind = kind;
      record.browser_id = browser_id_;
      record.payload = std::move(payload);
      cef_renderer::PostRecordToInProcessRenderer(std::move(record));
      return;
    }
    // Messages to a renderer that died are lost, as they would be.
    if (process_) process_->Send(kind, browser_id_, payload);
  }

  // UI thread: a report of the renderer. |source| is the process it came
  // from (null for the in-process renderer); reports of a process that has
  // since been replaced are dropped.
  void OnRecord(cef_renderer::RendererProcessHost* source,
                const cef_ipc::Record& record) {
    // Holding starts at the first kLoadStart after arming and then takes every record until
    // ReleaseReports, before any check is made.
    if (holding_ || (hold_armed_ && record.kind == cef_ipc::kLoadStart)) {
      holding_ = true;
      held_.emplace_back(source, record);
      return;
    }
    CefRefPtr<BrowserHostImpl> b;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // In process both source and process_ are null, so only the browser id decides.
      if (source != process_.get() || record.browser_id != browser_id_) return;
      b = browser_;
    }
    // Null after Shutdown.
    if (!b) return;
    if (record.kind == cef_ipc::kResourceRequest || record.kind == cef_ipc::kResourceCancel) {
      OnResourceRecord(source, b, record);
      return;
    }
    if (record.kind == cef_ipc::kProcessMessage) {
      CefRefPtr<CefProcessMessage> message =
          cef_internal::DeserializeProcessMessage(record.payload.data(),
                                                  record.payload.size());
      // A message that does not deserialize is dropped.
      if (message) b->RendererProcessMessage(PID_RENDERER, message);
      return;
    }
    CefRefPtr<CefListValue> args = cef_ipc::DecodeList(record.payload);
    // A payload that is not a list is dropped.
    if (!args) return;
    auto frame = [&args]() {
      return cef_ipc::FrameIdFromValue(args->GetDouble(0));
    };
    switch (record.kind) {
      case cef_ipc::kLoadingState:
        b->RendererLoadingStateChange(args->GetBool(0));
        break;
      case cef_ipc::kLoadStart:
        b->RendererLoadStart(frame(), args->GetString(1),
                             static_cast<cef_transition_type_t>(
                                 static_cast<uint32_t>(args->GetInt(2))));
        break;
      case cef_ipc::kLoadEnd:
        b->RendererLoadEnd(frame(), args->GetInt(1));
        break;
      case cef_ipc::kLoadError:
        b->RendererLoadError(frame(), ErrorCode(args->GetInt(1)),
                             args->GetString(2), args->GetString(3));
        break;
      case cef_ipc::kConsoleMessage:
        b->RendererConsoleMessage(args->GetInt(0), args->GetString(1),
                                  args->GetString(2), args->GetInt(3));
        break;
      case cef_ipc::kContextCreated:
      case cef_ipc::kContextReleased:
        b->RendererContextChanged(record.kind == cef_ipc::kContextCreated);
        break;
      case cef_ipc::kPageRepaint: {
        const double argb = args->GetDouble(0);
        // Values outside 0 to the largest uint32_t, and NaN, which fails both comparisons, are
        // dropped before the cast.
        if (argb >= 0 && argb <= 4294967295.0)
          b->RendererPageRepaint(static_cast<uint32_t>(argb));
        break;
      }
      case cef_ipc::kOpenPopup:
        b->RequestPopup(args->GetString(0).ToString(), args->GetString(1).ToString(),
                        args->GetBool(2) ? WOD_NEW_POPUP : WOD_NEW_FOREGROUND_TAB,
                        args->GetBool(3));
        break;
      case cef_ipc::kStartDrag:
        b->RendererStartDrag(args);
        break;
      case cef_ipc::kDragCursor: {
        const double operation = args->GetDouble(0);
        if (operation >= 0 && operation <= 4294967295.0)
          b->RendererDragCursor(static_cast<uint32_t>(operation));
        break;
      }
      case cef_ipc::kRequestNavigate: {
        const CefString url = args->GetString(0);
        // An empty URL is ignored; others navigate this browser as explicit.
        if (!url.empty())
          b->Navigate(CreateNavigationRequest(url, TT_EXPLICIT, nullptr),
                      TT_EXPLICIT);
        break;
      }
      // Unknown kinds are ignored.
      default:
        break;
    }
  }

  // UI thread: the renderer process has ended.
  void OnExit(cef_renderer::RendererProcessHost* source, int wait_status,
              bool expected) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ignores a null source, an exit of a replaced process, and exits after Shutdown moved
      // process_ out.
      if (!source || source != process_.get()) return;
      process_ = nullptr;
    }
    // Nobody is left to answer.
    CancelResourceJobs(browser_id_);
    EngineLog(expected ? LOGSEVERITY_INFO : LOGSEVERITY_ERROR, __FILE__,
              __LINE__,
              "Renderer of browser " + std::to_string(browser_id_) +
                  " ended (status " + std::to_string(wait_status) + ")");
    // Only unexpected exits reach the client.
    if (!expected) ReportTerminated(TerminationStatus(wait_status));
  }

  void ReportTerminated(cef_termination_status_t status) {
    // Does nothing once Shutdown cleared browser_.
    if (CefRefPtr<BrowserHostImpl> b = browser()) b->RendererTerminated(status);
  }

  // Guards browser_, process_ and shut_down_; the hold fields are used on the UI thread without
  // it.
  std::mutex mutex_;
  BrowserHostImpl* browser_;  // not owned: the browser owns this endpoint
  const int browser_id_;
  const int64_t frame_id_;
  const bool is_popup_;
  const bool in_process_;
  const std::string executable_;
  // Null in process, when Launch failed, after the process exited, and after Shutdown.
  std::shared_ptr<cef_renderer::RendererProcessHost> process_;
  bool shut_down_ = false;
  // Tests (UI thread): reports held back, and whether the next load start
  // begins holding them.
  bool hold_armed_ = false;
  bool holding_ = false;
  std::vector<std::pair<cef_renderer::RendererProcessHost*, cef_ipc::Record>> held_;
};

}  // namespace

std::shared_ptr<RendererEndpoint> CreateRendererEndpoint(
    BrowserHostImpl* browser, int browser_id, int64_t frame_id,
    bool is_popup) {
  Context& ctx = Context::Get();
  // The mode is read once under the context lock; later context changes leave this endpoint as it
  // is.
  bool in_process = true;
  std::string executable;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    in_process = ctx.renderer_in_process;
    executable = ctx.renderer_executable;
  }
  auto host = std::make_shared<RendererHost>(browser, browser_id, frame_id,
                                             is_popup, in_process, executable);
  // Start follows make_shared, as shared_from_this requires.
  host->Start();
  return host;
}

}  // namespace cef_runtime
