#include "libcef/browser/renderer_process_host.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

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

// Every launched renderer, until its reader thread has been joined. Never
// destroyed: reader threads may still run while the process exits.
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
      new RendererProcessHost(pid, sv[0], std::move(callbacks)));
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.hosts.push_back(host);
  }
  host->reader_ = std::thread(&RendererProcessHost::ReaderMain, host.get());
  return host;
}

RendererProcessHost::RendererProcessHost(pid_t pid, int fd, Callbacks callbacks)
    : pid_(pid), fd_(fd), callbacks_(std::move(callbacks)), writer_(fd) {}

RendererProcessHost::~RendererProcessHost() {
  // The registry holds every host until its thread is joined; a host can
  // only go once that is done.
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
}

bool RendererProcessHost::Send(const cef_ipc::Record& record) {
  return writer_.Write(record);
}

void RendererProcessHost::RequestShutdown() {
  if (shutdown_requested_.exchange(true)) return;
  shutdown_at_ms_ = SteadyMs();
  cef_ipc::Record bye;
  bye.kind = cef_ipc::kShutdown;
  bye.payload = cef_ipc::EncodeList(CefListValue::Create());
  writer_.Write(bye);
  // The renderer also sees the end of its input.
  writer_.Close(true);
}

void RendererProcessHost::Join() {
  std::lock_guard<std::mutex> lock(join_mutex_);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id())
    reader_.join();
}

void RendererProcessHost::ReaderMain() {
  const int64_t started = SteadyMs();
  bool ready = false;
  bool killed = false;
  cef_ipc::FrameReader reader;
  char buffer[64 * 1024];
  for (;;) {
    // Kill a process that never says it runs, or that does not end when
    // asked to.
    int64_t deadline = -1;
    if (!ready) deadline = started + kReadyTimeoutMs;
    if (shutdown_requested_.load()) {
      const int64_t end = shutdown_at_ms_.load() + kShutdownGraceMs;
      deadline = deadline < 0 ? end : std::min(deadline, end);
    }
    int timeout = -1;
    if (!killed && deadline >= 0) {
      const int64_t left = deadline - SteadyMs();
      if (left <= 0) {
        ::kill(pid_, SIGKILL);
        killed = true;
      } else {
        // Re-check now and then: a shutdown may be asked for meanwhile.
        timeout = static_cast<int>(std::min<int64_t>(left, 200));
      }
    } else if (!killed) {
      timeout = 200;
    }
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;  // the renderer is gone
    reader.Append(buffer, static_cast<size_t>(got));
    cef_ipc::Record record;
    cef_ipc::FrameReader::Status status;
    bool bad = false;
    while ((status = reader.Next(&record)) == cef_ipc::FrameReader::kFrame) {
      if (record.kind == cef_ipc::kRendererReady) {
        ready = true;
        continue;
      }
      if (callbacks_.on_record) callbacks_.on_record(std::move(record));
      record = cef_ipc::Record();
    }
    if (status == cef_ipc::FrameReader::kBad) bad = true;
    if (bad) {
      // A renderer that breaks the framing cannot be trusted further.
      ::kill(pid_, SIGKILL);
      killed = true;
      break;
    }
  }
  writer_.Close();

  int wait_status = -1;
  for (;;) {
    const pid_t r = ::waitpid(pid_, &wait_status, 0);
    if (r == pid_) break;
    if (r < 0 && errno == EINTR) continue;
    wait_status = -1;  // reaped elsewhere (SIGCHLD ignored by the host)
    break;
  }
  ::close(fd_);
  const bool expected = shutdown_requested_.load();
  std::function<void(int, bool)> on_exit = std::move(callbacks_.on_exit);
  callbacks_.on_record = nullptr;
  finished_ = true;
  if (on_exit) on_exit(wait_status, expected);
}

void ShutdownAllRendererProcesses() {
  std::vector<std::shared_ptr<RendererProcessHost>> hosts;
  {
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    hosts.swap(registry.hosts);
  }
  for (auto& host : hosts) host->RequestShutdown();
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
