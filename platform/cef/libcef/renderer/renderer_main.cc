#include "libcef/renderer/renderer_main.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "libcef/common/command_line_impl.h"
#include "libcef/common/context.h"
#include "libcef/browser/renderer_process_host.h"
#include "libcef/renderer/renderer_runtime.h"
#include "libcef/renderer/resource_broker.h"

namespace cef_renderer {

namespace {

// A non-negative decimal number, or -1.
long ParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 9) return -1;
  for (char c : text)
    if (c < '0' || c > '9') return -1;
  return std::strtol(text.c_str(), nullptr, 10);
}

// Records from the browser process waiting for the in-process renderer
// thread. A thread outside the engine that finds too many waits: it cannot
// flood the renderer. Each record's ticket leaves the count when its task
// has run or was dropped.
struct InProcessBacklog {
  static constexpr size_t kHigh = 128;
  static constexpr size_t kLow = 32;
  std::mutex mutex;
  std::condition_variable cv;
  size_t waiting = 0;
  int waiters = 0;
};

InProcessBacklog& Backlog() {
  static InProcessBacklog* const backlog = new InProcessBacklog();
  return *backlog;
}

struct BacklogTicket {
  BacklogTicket() {
    InProcessBacklog& b = Backlog();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.waiting;
  }
  ~BacklogTicket() {
    InProcessBacklog& b = Backlog();
    std::lock_guard<std::mutex> lock(b.mutex);
    --b.waiting;
    if (b.waiters && b.waiting <= InProcessBacklog::kLow) b.cv.notify_all();
  }
};

// Owned on the renderer thread of the browser process.
thread_local std::unique_ptr<RendererRuntime> t_in_process_runtime;

}  // namespace

int RunRendererProcess(const CefMainArgs& args,
                       CefRefPtr<CefApp> application) {
  CefRefPtr<CefCommandLine> given = CefCommandLine::CreateCommandLine();
  given->InitFromArgv(args.argc, args.argv);
  const long fd_number =
      ParseNumber(given->GetSwitchValue(kChannelSwitch).ToString());
  int type = 0;
  socklen_t type_len = sizeof(type);
  if (fd_number <= 2 ||
      ::getsockopt(static_cast<int>(fd_number), SOL_SOCKET, SO_TYPE, &type,
                   &type_len) != 0 ||
      type != SOCK_STREAM) {
    // Not started by a browser process: there is nobody to serve, as when
    // the browser process has gone.
    return 0;
  }
  const int fd = static_cast<int>(fd_number);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Should the browser process die without closing the socket, the kernel
  // ends this one too.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  const long parent =
      ParseNumber(given->GetSwitchValue(kBrowserPidSwitch).ToString());
  if (parent > 0 && ::getppid() != static_cast<pid_t>(parent)) {
    ::close(fd);  // the browser process is already gone
    return 0;
  }
  cef_internal::InitGlobalCommandLine(args.argc, args.argv);
  if (application) {
    application->OnBeforeCommandLineProcessing(
        "renderer", cef_internal::GetWritableGlobalCommandLine());
  }

  cef_runtime::TaskSystem& tasks = cef_runtime::Context::Get().tasks();
  tasks.StartAsRenderer();
  {
    // The renderer thread serves the socket itself. kShutdown, the end of
    // input or a broken frame end the loop; nothing after kShutdown is
    // handled.
    auto quitting = std::make_shared<bool>(false);
    cef_ipc::Channel::Handlers handlers;
    handlers.on_record = [quitting, &tasks](cef_ipc::Record& record) {
      if (*quitting) return;
      if (record.kind == cef_ipc::kShutdown) {
        *quitting = true;
        tasks.QuitRenderer();
        return;
      }
      if (record.kind == cef_ipc::kResourceResponse) {
        ResourceBroker::Get().Deliver(record.payload);
        return;
      }
      if (RendererRuntime* runtime = RendererRuntime::Current())
        runtime->HandleRecord(record);
    };
    handlers.on_end = [&tasks](bool) {
      // No answer can come any more.
      ResourceBroker::Get().Close();
      tasks.QuitRenderer();
    };
    // While its output is far behind, the renderer starts nothing new: a
    // page that floods the browser goes at the browser's pace.
    std::shared_ptr<cef_ipc::Channel> channel = cef_ipc::Channel::Open(
        tasks, TID_RENDERER, fd, std::move(handlers), true);
    if (!channel) {
      tasks.Stop();
      return 1;
    }
    // A page's synchronous request waits on this thread, which is also the
    // one that reads the answer: it keeps reading while it waits, and what
    // else arrives meanwhile is handled after the page's script returns.
    std::weak_ptr<cef_ipc::Channel> weak_channel = channel;
    ResourceBroker::Get().SetPump([weak_channel](const std::function<bool()>& done) {
      std::shared_ptr<cef_ipc::Channel> c = weak_channel.lock();
      if (!c) return;
      c->ServeWhileWaiting(
          [](cef_ipc::Record& record) {
            if (record.kind != cef_ipc::kResourceResponse) return false;
            ResourceBroker::Get().Deliver(record.payload);
            return true;
          },
          done);
    });
    RendererRuntime runtime(application, nullptr,
                            [channel](cef_ipc::Record record) {
                              return channel->Send(record);
                            });
    runtime.Start();
    CefRefPtr<CefListValue> ready_args = CefListValue::Create();
    ready_args->SetInt(0, static_cast<int>(::getpid()));
    channel->Send(cef_ipc::kRendererReady, 0, cef_ipc::EncodeList(ready_args));

    tasks.RunRendererLoop();
    // Pages end as they would on close: their contexts are released, and
    // that is written before the socket closes.
    runtime.Shutdown();
    ResourceBroker::Get().SetPump(nullptr);
    ResourceBroker::Get().Close();
    channel->CloseOutput();
    channel->FlushBlocking();
    channel->Stop();
  }
  tasks.Stop();
  return 0;
}

bool StartInProcessRenderer(CefRefPtr<CefApp> application) {
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (!ctx.initialized) return false;
  }
  if (ctx.tasks().HasThread(TID_RENDERER)) return true;
  if (!ctx.tasks().StartRendererThread()) return false;
  ResourceBroker::Get().Open();
  return cef_runtime::PostToThread(TID_RENDERER, [application]() {
    t_in_process_runtime.reset(new RendererRuntime(
        application, std::make_unique<cefv8::ExtensionRegistry>(), nullptr));
    t_in_process_runtime->Start();
  });
}

bool PostRecordToInProcessRenderer(cef_ipc::Record record) {
  auto ticket = std::make_shared<BacklogTicket>();
  auto shared = std::make_shared<cef_ipc::Record>(std::move(record));
  return cef_runtime::PostToThread(TID_RENDERER, [ticket, shared]() {
    if (RendererRuntime* runtime = RendererRuntime::Current())
      runtime->HandleRecord(*shared);
  });
}

void WaitForInProcessRenderer() {
  if (cef_runtime::Context::Get().tasks().OnEngineThread()) return;
  InProcessBacklog& b = Backlog();
  std::unique_lock<std::mutex> lock(b.mutex);
  if (b.waiting <= InProcessBacklog::kHigh) return;
  ++b.waiters;
  b.cv.wait(lock, [&b] { return b.waiting <= InProcessBacklog::kLow; });
  --b.waiters;
}

bool PostToInProcessRenderer(std::function<void(RendererRuntime*)> fn) {
  return cef_runtime::PostToThread(TID_RENDERER, [fn]() {
    if (RendererRuntime* runtime = RendererRuntime::Current()) fn(runtime);
  });
}

void StopInProcessRenderer() {
  cef_runtime::TaskSystem& tasks = cef_runtime::Context::Get().tasks();
  if (!tasks.HasThread(TID_RENDERER)) return;
  // A page waiting for an answer would keep the renderer thread from ending.
  ResourceBroker::Get().Close();
  tasks.RunAndWait(TID_RENDERER, []() { t_in_process_runtime.reset(); });
}

}  // namespace cef_renderer
