// Browser process: one renderer sub-process and its socket. The UI thread
// serves the socket (records arrive there without a hop through another
// thread); a thread of the host's own does nothing but wait for the process
// to end, kill it when it overstays, and reap it. Private to the runtime.
#ifndef CEF_LIBCEF_BROWSER_RENDERER_PROCESS_HOST_H_
#define CEF_LIBCEF_BROWSER_RENDERER_PROCESS_HOST_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libcef/common/ipc_channel.h"

namespace cef_renderer {

// The switches a renderer process is started with (besides --type=renderer).
extern const char kChannelSwitch[];     // the inherited socket's fd number
extern const char kBrowserPidSwitch[];  // the browser process's pid

class RendererProcessHost
    : public std::enable_shared_from_this<RendererProcessHost> {
 public:
  struct Callbacks {
    // Each record the renderer sends, in order (UI thread).
    std::function<void(cef_ipc::Record&)> on_record;
    // The process has ended and was reaped, and every record it sent was
    // delivered (UI thread, last call). |wait_status| as from waitpid, or
    // -1 when it could not be reaped; |expected| when the browser had asked
    // it to end.
    std::function<void(int wait_status, bool expected)> on_exit;
  };

  // Starts |executable| as a renderer. Null when it could not be started
  // (|error| says why). The engine must run.
  static std::shared_ptr<RendererProcessHost> Launch(
      const std::string& executable, Callbacks callbacks, std::string* error);

  ~RendererProcessHost();
  RendererProcessHost(const RendererProcessHost&) = delete;
  RendererProcessHost& operator=(const RendererProcessHost&) = delete;

  pid_t pid() const { return pid_; }
  // Any thread; never blocks an engine thread. False once the renderer
  // cannot be reached.
  bool Send(const cef_ipc::Record& record);
  bool Send(uint8_t kind, int32_t browser_id, const std::string& payload);
  // A thread outside the engine, holding no engine lock: waits while the
  // renderer is far behind on what it was sent.
  void WaitForRoom();
  // Asks the renderer to end; it is killed if it has not ended in a few
  // seconds. Any thread; idempotent.
  void RequestShutdown();
  // Waits until the process has ended and was reaped. Not from the UI
  // thread while the engine runs.
  void Join();
  // Reaped, and the end reported (or the engine stopped).
  bool finished() const { return finished_.load(); }

  // How long a started process may take to report that it runs, and how
  // long one asked to end may take to do so, before it is killed.
  static constexpr int kReadyTimeoutMs = 30000;
  static constexpr int kShutdownGraceMs = 5000;

 private:
  friend void ShutdownAllRendererProcesses();
  RendererProcessHost(pid_t pid, Callbacks callbacks);
  void WatchMain();
  // UI thread.
  void OnRecord(cef_ipc::Record& record);
  void OnInputEnd(bool broken);
  // Any thread: the renderer left what it was sent unread (ipc_channel.h).
  void OnHung();
  void OnReaped(int wait_status);
  void MaybeReportExit();
  // Leaves the registry of launched renderers.
  void Forget();

  const pid_t pid_;
  Callbacks callbacks_;  // UI thread
  std::shared_ptr<cef_ipc::Channel> channel_;
  int wake_fd_ = -1;  // tells the watching thread to look again
  std::thread watcher_;
  std::mutex join_mutex_;
  std::atomic<bool> ready_{false};  // the renderer has sent something
  std::atomic<bool> reaped_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> shutdown_requested_{false};
  std::atomic<int64_t> shutdown_at_ms_{0};
  // UI thread.
  bool input_ended_ = false;
  bool reap_seen_ = false;
  int wait_status_ = -1;
};

// Every renderer process started by this browser process: asks each to end
// and waits until all are gone. CefShutdown, on the UI thread.
void ShutdownAllRendererProcesses();
// Drops the hosts of renderers that have ended and were reported.
void ReapFinishedRendererProcesses();

}  // namespace cef_renderer

#endif  // CEF_LIBCEF_BROWSER_RENDERER_PROCESS_HOST_H_
