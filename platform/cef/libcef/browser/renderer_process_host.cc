#include "libcef/browser/renderer_process_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "libcef/common/context.h"

extern char** environ;

namespace cef_renderer {

const char kChannelSwitch[] = "renderer-channel";
const char kBrowserPidSwitch[] = "browser-pid";

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every launched renderer, until its watching thread has been joined. Never
// destroyed: watching threads may still run while the process exits.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<RendererProcessHost>> hosts;
};

Registry& GetRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

}  // namespace

std::shared_ptr<RendererProcessHost> RendererProcessHost::Launch(
    const std::string& executable, Callbacks callbacks, std::string* error) {
  ReapFinishedRendererProcesses();
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    if (error) *error = std::string("socketpair: ") + std::strerror(errno);
    return nullptr;
  }
  const std::string channel =
      std::string("--") + kChannelSwitch + "=" + std::to_string(sv[1]);
  const std::string parent = std::string("--") + kBrowserPidSwitch + "=" +
                             std::to_string(static_cast<long>(::getpid()));
  std::vector<std::string> args = {executable, "--type=renderer", channel,
                                   parent};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Duplicating a descriptor onto itself clears its close-on-exec flag, so
  // the child inherits exactly this one end.
  posix_spawn_file_actions_adddup2(&actions, sv[1], sv[1]);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr,
                               argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    if (error)
      *error = "cannot start " + executable + ": " + std::strerror(rc);
    return nullptr;
  }

  std::shared_ptr<RendererProcessHost> host(
      new RendererProcessHost(pid, std::move(callbacks)));
  std::weak_ptr<RendererProcessHost> weak = host;
  cef_ipc::Channel::Handlers handlers;
  handlers.on_record = [weak](cef_ipc::Record& record) {
    if (std::shared_ptr<RendererProcessHost> h = weak.lock()) h->OnRecord(record);
  };
  handlers.on_end = [weak](bool broken) {
    if (std::shared_ptr<RendererProcessHost> h = weak.lock()) h->OnInputEnd(broken);
  };
  handlers.on_hung = [weak]() {
    if (std::shared_ptr<RendererProcessHost> h = weak.lock()) h->OnHung();
  };
  host->channel_ = cef_ipc::Channel::Open(cef_runtime::Context::Get().tasks(),
                                          TID_UI, sv[0], std::move(handlers),
                                          false);
  host->wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (!host->channel_ || host->wake_fd_ < 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (error) *error = "cannot serve the renderer's socket";
    return nullptr;
  }
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.hosts.push_back(host);
  }
  host->watcher_ = std::thread(&RendererProcessHost::WatchMain, host.get());
  return host;
}

RendererProcessHost::RendererProcessHost(pid_t pid, Callbacks callbacks)
    : pid_(pid), callbacks_(std::move(callbacks)) {}

RendererProcessHost::~RendererProcessHost() {
  // The registry holds every host until its thread is joined; a host can
  // only go once that is done.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id())
    watcher_.join();
  if (channel_) channel_->Stop();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool RendererProcessHost::Send(const cef_ipc::Record& record) {
  return channel_->Send(record);
}

bool RendererProcessHost::Send(uint8_t kind, int32_t browser_id,
                               const std::string& payload) {
  return channel_->Send(kind, browser_id, payload);
}

void RendererProcessHost::WaitForRoom() { channel_->WaitForRoom(); }

void RendererProcessHost::RequestShutdown() {
  if (shutdown_requested_.exchange(true)) return;
  shutdown_at_ms_ = SteadyMs();
  channel_->Send(cef_ipc::kShutdown, 0,
                 cef_ipc::EncodeList(CefListValue::Create()));
  // The renderer also sees the end of its input.
  channel_->CloseOutput();
  const uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void RendererProcessHost::Join() {
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id())
    watcher_.join();
}

void RendererProcessHost::OnRecord(cef_ipc::Record& record) {
  ready_ = true;
  if (record.kind == cef_ipc::kRendererReady) return;
  if (callbacks_.on_record) callbacks_.on_record(record);
}

void RendererProcessHost::OnInputEnd(bool broken) {
  // A renderer that breaks the framing cannot be trusted further.
  if (broken) ::kill(pid_, SIGKILL);
  input_ended_ = true;
  MaybeReportExit();
}

void RendererProcessHost::OnHung() {
  // It is ended as a crashed one is: its end is reported once it was
  // reaped and its input has ended.
  if (!reaped_) ::kill(pid_, SIGKILL);
  cef_runtime::EngineLog(LOGSEVERITY_ERROR, __FILE__, __LINE__,
                         "Renderer " + std::to_string(pid_) +
                             " stopped reading what it was sent: ended");
}

void RendererProcessHost::OnReaped(int wait_status) {
  reap_seen_ = true;
  wait_status_ = wait_status;
  MaybeReportExit();
}

void RendererProcessHost::MaybeReportExit() {
  // The end comes after everything the process sent.
  if (!input_ended_ || !reap_seen_ || finished_) return;
  // The registry may hold the last reference.
  std::shared_ptr<RendererProcessHost> self = shared_from_this();
  std::function<void(int, bool)> on_exit = std::move(callbacks_.on_exit);
  callbacks_ = Callbacks();
  finished_ = true;
  // What the renderer was sent and never read goes now, not when another
  // renderer starts; so do the socket, the wake-up and the watching thread,
  // once nothing but a caller of the moment holds this host.
  channel_->Stop();
  Forget();
  if (on_exit) on_exit(wait_status_, shutdown_requested_.load());
}

void RendererProcessHost::Forget() {
  Registry& registry = GetRegistry();
  std::shared_ptr<RendererProcessHost> held;  // let go unlocked
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto& hosts = registry.hosts;
  for (auto it = hosts.begin(); it != hosts.end(); ++it) {
    if (it->get() != this) continue;
    held = std::move(*it);
    hosts.erase(it);
    break;
  }
}

void RendererProcessHost::WatchMain() {
  const int64_t started = SteadyMs();
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  bool killed = false;
  for (;;) {
    // Kill a process that never says it runs, or that does not end when
    // asked to.
    int64_t deadline = -1;
    if (!ready_) deadline = started + kReadyTimeoutMs;
    if (shutdown_requested_) {
      const int64_t end = shutdown_at_ms_.load() + kShutdownGraceMs;
      deadline = deadline < 0 ? end : std::min(deadline, end);
    }
    int timeout = -1;
    if (!killed && deadline >= 0) {
      const int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        // Whatever it sent first, unread yet, is its word that it runs.
        pollfd peek{channel_->fd(), POLLIN, 0};
        if (!ready_ && ::poll(&peek, 1, 0) > 0) ready_ = true;
        const bool overstayed =
            shutdown_requested_ &&
            SteadyMs() >= shutdown_at_ms_.load() + kShutdownGraceMs;
        if (!ready_ || overstayed) {
          ::kill(pid_, SIGKILL);
          killed = true;
        }
        continue;
      }
      timeout = static_cast<int>(left);
    }
    // Without a process descriptor, look now and then.
    if (pidfd < 0) timeout = timeout < 0 ? 100 : std::min(timeout, 100);
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) break;
    if (fds[1].revents) {
      uint64_t count;
      while (::read(wake_fd_, &count, sizeof(count)) < 0 && errno == EINTR) {
      }
    }
    if (pidfd >= 0) {
      if (fds[0].revents) break;
    } else {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info,
                   WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid == pid_)
        break;  // ended (or not ours to wait for)
    }
  }
  int wait_status = -1;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &wait_status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    wait_status = -1;  // reaped elsewhere (SIGCHLD ignored by the host)
    break;
  }
  if (pidfd >= 0) ::close(pidfd);
  reaped_ = true;
  std::weak_ptr<RendererProcessHost> weak = weak_from_this();
  const bool posted = cef_runtime::PostToThread(TID_UI, [weak, wait_status]() {
    if (std::shared_ptr<RendererProcessHost> h = weak.lock())
      h->OnReaped(wait_status);
  });
  if (!posted) finished_ = true;  // the engine stopped: nobody to tell
}

void ShutdownAllRendererProcesses() {
  std::vector<std::shared_ptr<RendererProcessHost>> hosts;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    hosts.swap(registry.hosts);
  }
  for (auto& host : hosts) host->RequestShutdown();
  // The UI thread serves no socket from here on: what was queued for the
  // renderers is written now (a renderer always reads; one that hangs is
  // killed), then the sockets close, which also ends what a renderer still
  // tries to write.
  for (auto& host : hosts) host->channel_->FlushBlocking();
  for (auto& host : hosts) host->channel_->Stop();
  for (auto& host : hosts) host->Join();
}

void ReapFinishedRendererProcesses() {
  std::vector<std::shared_ptr<RendererProcessHost>> done;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto& hosts = registry.hosts;
    for (auto it = hosts.begin(); it != hosts.end();) {
      if ((*it)->finished()) {
        done.push_back(std::move(*it));
        it = hosts.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& host : done) host->Join();
}

}  // namespace cef_renderer
