// The renderer's side of page requests: sends them to the browser process
// and hands each answer to the request that waits for it. One per process,
// thread-safe: answers arrive on the thread that reads the browser's
// records (or, for the renderer inside the browser process, on whichever
// thread answers), never through the renderer thread's queue, because a
// synchronous request blocks that thread. Private to the runtime.
#ifndef CEF_LIBCEF_RENDERER_RESOURCE_BROKER_H_
#define CEF_LIBCEF_RENDERER_RESOURCE_BROKER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "include/internal/cef_ptr.h"
#include "libcef/common/resource_records.h"
#include "libcef/renderer/page/page_requests.h"

namespace cef_renderer {

// Sends one record of the page's browser; false when it cannot.
using RecordSender = std::function<bool(uint8_t kind, std::string payload)>;

class ResourceBroker {
 public:
  using Done = std::function<void(const cef_ipc::ResourceResponse&)>;

  static ResourceBroker& Get();

  // Sends the request (a fresh id is set) and blocks the calling thread
  // until its answer comes, the browser process cancels it, or the link
  // closes (ERR_ABORTED). ERR_FAILED at once when it cannot be sent.
  cef_ipc::ResourceResponse Send(cef_ipc::ResourceRequest request, const RecordSender& send);
  // Sends the request and answers its id; |done| runs once, later, on the
  // renderer thread, unless Cancel(id) came first. A request that cannot be
  // sent is answered (ERR_FAILED) the same way.
  int Start(cef_ipc::ResourceRequest request, const RecordSender& send, Done done);
  // The page no longer wants the answer; the browser process is told.
  void Cancel(int id, const RecordSender& send);

  // An answer of the browser process. Any thread.
  void Deliver(const std::string& payload);
  // The link to the browser process is gone or going: pending requests end
  // with ERR_ABORTED, new ones fail at once until Open().
  void Close();
  void Open();

  // Requests waiting for an answer.
  size_t PendingCount();

  // Serves the link to the browser process on the renderer thread until
  // |done| answers true or no answer can come any more. A renderer process
  // reads its socket on the renderer thread, so a synchronous request made
  // there has to keep reading while it waits. Null: answers come from
  // another thread.
  using Pump = std::function<void(const std::function<bool()>& done)>;
  void SetPump(Pump pump);

 private:
  struct Pending {
    bool sync = false;
    bool answered = false;
    cef_ipc::ResourceResponse response;
    Done done;
  };

  ResourceBroker() = default;
  static cef_ipc::ResourceResponse Failure(const cef_ipc::ResourceRequest& request, int error);
  // Runs |done| on the renderer thread.
  static void Post(Done done, cef_ipc::ResourceResponse response);

  std::mutex mutex_;
  std::condition_variable answered_;
  std::map<int, std::shared_ptr<Pending>> pending_;
  int next_id_ = 1;
  bool closed_ = false;
  Pump pump_;
};

class RendererBrowserImpl;

// The transport of the pages of |browser|: its requests go to the browser
// process through the broker, as records of that browser.
std::shared_ptr<page::RequestTransport> MakeBrowserRequestTransport(
    CefRefPtr<RendererBrowserImpl> browser);

}  // namespace cef_renderer

#endif  // CEF_LIBCEF_RENDERER_RESOURCE_BROKER_H_
