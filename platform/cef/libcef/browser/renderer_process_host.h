// Browser process: one renderer sub-process, its socket and the thread that
// reads the socket and reaps the process when it ends. Private to the
// runtime.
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

class RendererProcessHost {
 public:
  struct Callbacks {
    // Each record the renderer sends, in order (reader thread).
    std::function<void(cef_ipc::Record)> on_record;
    // The process has ended and was reaped (reader thread, last call).
    // |wait_status| as from waitpid, or -1 when it could not be reaped;
    // |expected| when the browser had asked it to end.
    std::function<void(int wait_status, bool expected)> on_exit;
  };

  // Starts |executable| as a renderer. Null when it could not be started
  // (|error| says why).
  static std::shared_ptr<RendererProcessHost> Launch(
      const std::string& executable, Callbacks callbacks, std::string* error);

  ~RendererProcessHost();
  RendererProcessHost(const RendererProcessHost&) = delete;
  RendererProcessHost& operator=(const RendererProcessHost&) = delete;

  pid_t pid() const { return pid_; }
  // Any thread. False once the renderer cannot be reached.
  bool Send(const cef_ipc::Record& record);
  // Asks the renderer to end; it is killed if it has not ended in a few
  // seconds. Any thread; idempotent.
  void RequestShutdown();
  // Waits for the reader thread to finish (the process is then reaped).
  void Join();
  bool finished() const { return finished_.load(); }

  // How long a started process may take to report that it runs, and how
  // long one asked to end may take to do so, before it is killed.
  static constexpr int kReadyTimeoutMs = 30000;
  static constexpr int kShutdownGraceMs = 5000;

 private:
  RendererProcessHost(pid_t pid, int fd, Callbacks callbacks);
  void ReaderMain();

  const pid_t pid_;
  const int fd_;
  Callbacks callbacks_;
  cef_ipc::FrameWriter writer_;
  std::thread reader_;
  std::mutex join_mutex_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> shutdown_requested_{false};
  std::atomic<int64_t> shutdown_at_ms_{0};
};

// Every renderer process started by this browser process: asks each to end
// and waits until all are gone. CefShutdown.
void ShutdownAllRendererProcesses();
// Joins the reader threads of renderers that have already ended.
void ReapFinishedRendererProcesses();

}  // namespace cef_renderer

#endif  // CEF_LIBCEF_BROWSER_RENDERER_PROCESS_HOST_H_
