#include "libcef/renderer/renderer_main.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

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

// Reads the browser's records and hands them to the renderer thread. Ends
// at the end of input, on a broken frame, on kShutdown, or when woken.
void ReadRecords(int fd, int wake_fd) {
  cef_runtime::TaskSystem& tasks = cef_runtime::Context::Get().tasks();
  cef_ipc::FrameReader reader;
  char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) break;
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    reader.Append(buffer, static_cast<size_t>(got));
    cef_ipc::Record record;
    cef_ipc::FrameReader::Status status;
    bool done = false;
    while ((status = reader.Next(&record)) == cef_ipc::FrameReader::kFrame) {
      if (record.kind == cef_ipc::kShutdown) {
        done = true;
        break;
      }
      // Answers go straight to the request waiting for them: a synchronous
      // request blocks the renderer thread.
      if (record.kind == cef_ipc::kResourceResponse) {
        ResourceBroker::Get().Deliver(record.payload);
        continue;
      }
      auto shared = std::make_shared<cef_ipc::Record>(std::move(record));
      record = cef_ipc::Record();
      cef_runtime::PostToThread(TID_RENDERER, [shared]() {
        if (RendererRuntime* runtime = RendererRuntime::Current())
          runtime->HandleRecord(*shared);
      });
    }
    if (done || status == cef_ipc::FrameReader::kBad) break;
  }
  // No answer can come any more.
  ResourceBroker::Get().Close();
  tasks.QuitRenderer();
}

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

  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return 1;
  }

  cef_runtime::TaskSystem& tasks = cef_runtime::Context::Get().tasks();
  tasks.StartAsRenderer();
  auto writer = std::make_shared<cef_ipc::FrameWriter>(fd);
  {
    RendererRuntime runtime(application, nullptr,
                            [writer](cef_ipc::Record record) {
                              return writer->Write(record);
                            });
    runtime.Start();
    cef_ipc::Record ready;
    ready.kind = cef_ipc::kRendererReady;
    CefRefPtr<CefListValue> ready_args = CefListValue::Create();
    ready_args->SetInt(0, static_cast<int>(::getpid()));
    ready.payload = cef_ipc::EncodeList(ready_args);
    writer->Write(ready);

    std::thread reader(&ReadRecords, fd, wake[0]);
    tasks.RunRendererLoop();
    // Pages end as they would on close: their contexts are released.
    runtime.Shutdown();
    writer->Close(true);
    const char byte = 1;
    while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    reader.join();
  }
  tasks.Stop();
  ::close(wake[0]);
  ::close(wake[1]);
  ::close(fd);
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
