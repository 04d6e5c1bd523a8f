/*
 * Sends a page's resource requests to the browser process and matches each answer to its waiter.
 * Pending entries sit in one process-wide table, keyed by request id and guarded by a single
 * mutex. Send blocks until its entry is answered, either by pumping the link on the renderer
 * thread or by waiting on a condition variable. Start instead registers a callback, which Post
 * later runs on the renderer thread. Deliver and Close complete entries and remove each one from
 * the table as they do, so an entry is answered at most once; BrowserRequestTransport binds these
 * calls to one browser's frame id and record channel.
 */
#include "libcef/renderer/resource_broker.h"

#include <vector>

#include "include/internal/cef_types.h"
#include "libcef/common/context.h"
#include "libcef/common/ipc_channel.h"
#include "libcef/renderer/renderer_runtime.h"

namespace cef_renderer {

ResourceBroker& ResourceBroker::Get() {
  // Built on first use (a function-local static, so initialisation is thread-safe) and never
  // deleted, so no thread can reach it after destruction.
  static ResourceBroker* broker = new ResourceBroker();  // used until the process ends
  return *broker;
}

cef_ipc::ResourceResponse ResourceBroker::Failure(const cef_ipc::ResourceRequest& request,
                                                  int error) {
  cef_ipc::ResourceResponse response;
  response.id = request.id;
  response.url = request.url;
  response.error = error;
  return response;
}

void ResourceBroker::Post(Done done, cef_ipc::ResourceResponse response) {
  // The response is moved once into a shared object, and the posted task only reads it when it
  // runs.
  auto shared = std::make_shared<cef_ipc::ResourceResponse>(std::move(response));
  cef_runtime::PostToThread(TID_RENDERER, [done, shared]() { done(*shared); });
}

cef_ipc::ResourceResponse ResourceBroker::Send(cef_ipc::ResourceRequest request,
                                               const RecordSender& send) {
  auto pending = std::make_shared<Pending>();
  // Marked sync so that Cancel ignores this entry and Deliver stores the answer here instead of
  // posting a callback.
  pending->sync = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return Failure(request, ERR_ABORTED);
    request.id = next_id_++;
    pending_[request.id] = pending;
  }
  // Sent outside the lock: if the sender reaches Deliver before returning, Deliver can still take
  // the mutex.
  if (!send(cef_ipc::kResourceRequest, cef_ipc::EncodeResourceRequest(request))) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.erase(request.id);
    return Failure(request, ERR_FAILED);
  }
  Pump pump;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pump is used only on the renderer thread. Other threads wait on answered_ for Deliver or
    // Close to signal.
    if (cef_runtime::Context::Get().tasks().CurrentlyOn(TID_RENDERER)) pump = pump_;
  }
  if (pump) {
    // The predicate takes the mutex because Deliver and Close set answered under it.
    pump([&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return pending->answered;
    });
    std::lock_guard<std::mutex> lock(mutex_);
    // The pump returned without an answer, so the entry is erased here and a late Deliver for this
    // id is dropped.
    if (!pending->answered) {
      // The link ended while this request waited.
      pending_.erase(request.id);
      return Failure(request, ERR_ABORTED);
    }
    return std::move(pending->response);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Close also sets answered and notifies, so this wait ends with ERR_ABORTED when the link goes
  // down.
  answered_.wait(lock, [&] { return pending->answered; });
  return std::move(pending->response);
}

void ResourceBroker::SetPump(Pump pump) {
  std::lock_guard<std::mutex> lock(mutex_);
  pump_ = std::move(pump);
}

int ResourceBroker::Start(cef_ipc::ResourceRequest request, const RecordSender& send,
                          Done done) {
  auto pending = std::make_shared<Pending>();
  pending->done = done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An id is taken even when closed, so the caller gets a distinct id for the failure posted
    // below.
    request.id = next_id_++;
    if (closed_) {
      Post(done, Failure(request, ERR_ABORTED));
      return request.id;
    }
    pending_[request.id] = pending;
  }
  if (!send(cef_ipc::kResourceRequest, cef_ipc::EncodeResourceRequest(request))) {
    bool waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The failure is posted only if the entry is still here: Close or Deliver may already have
      // removed it and scheduled done, and done must run once.
      waiting = pending_.erase(request.id) > 0;
    }
    if (waiting) Post(done, Failure(request, ERR_FAILED));
  }
  return request.id;
}

void ResourceBroker::Cancel(int id, const RecordSender& send) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(id);
    // Unknown ids (already answered or cancelled) and synchronous requests are ignored; a
    // synchronous waiter ends only through Deliver, Close or its own pump check.
    if (it == pending_.end() || it->second->sync) return;
    pending_.erase(it);
  }
  send(cef_ipc::kResourceCancel, cef_ipc::EncodeResourceCancel(id));
}

void ResourceBroker::Deliver(const std::string& payload) {
  std::optional<cef_ipc::ResourceResponse> response = cef_ipc::DecodeResourceResponse(payload);
  // An undecodable payload is dropped, and its waiter stays pending until a matching answer or
  // Close.
  if (!response) return;
  Done done;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(response->id);
    if (it == pending_.end()) return;  // cancelled meanwhile
    std::shared_ptr<Pending> pending = it->second;
    pending_.erase(it);
    if (pending->sync) {
      pending->response = std::move(*response);
      pending->answered = true;
      // notify_all, because several threads may be blocked in Send, each checking its own entry.
      answered_.notify_all();
      return;
    }
    done = std::move(pending->done);
  }
  Post(done, std::move(*response));
}

void ResourceBroker::Close() {
  std::vector<std::pair<Done, cef_ipc::ResourceResponse>> abandoned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (auto& entry : pending_) {
      cef_ipc::ResourceResponse response;
      response.id = entry.first;
      response.error = ERR_ABORTED;
      // Synchronous waiters get the abort in place. Async callbacks are collected and posted after
      // the lock is released.
      if (entry.second->sync) {
        entry.second->response = response;
        entry.second->answered = true;
      } else {
        abandoned.emplace_back(std::move(entry.second->done), response);
      }
    }
    pending_.clear();
    answered_.notify_all();
  }
  for (auto& a : abandoned) Post(std::move(a.first), std::move(a.second));
}

void ResourceBroker::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

size_t ResourceBroker::PendingCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

namespace {

class BrowserRequestTransport : public page::RequestTransport {
 public:
  explicit BrowserRequestTransport(CefRefPtr<RendererBrowserImpl> browser) : browser_(browser) {}

  cef_ipc::ResourceResponse Send(const cef_ipc::ResourceRequest& request) override {
    // Each call stamps the browser's frame id on the request and sends it through that browser's
    // record channel.
    return ResourceBroker::Get().Send(WithFrame(request), Sender());
  }
  int Start(const cef_ipc::ResourceRequest& request, Done done) override {
    return ResourceBroker::Get().Start(WithFrame(request), Sender(), std::move(done));
  }
  void Cancel(int id) override { ResourceBroker::Get().Cancel(id, Sender()); }

 private:
  cef_ipc::ResourceRequest WithFrame(cef_ipc::ResourceRequest request) {
    request.frame_id = browser_->frame_id();
    return request;
  }
  RecordSender Sender() {
    CefRefPtr<RendererBrowserImpl> browser = browser_;
    // The lambda holds its own reference to the browser, so the sender stays usable even if the
    // transport goes away first.
    return [browser](uint8_t kind, std::string payload) {
      return browser->SendRaw(kind, std::move(payload));
    };
  }
  CefRefPtr<RendererBrowserImpl> browser_;
};

}  // namespace

std::shared_ptr<page::RequestTransport> MakeBrowserRequestTransport(
    CefRefPtr<RendererBrowserImpl> browser) {
  return std::make_shared<BrowserRequestTransport>(browser);
}

}  // namespace cef_renderer
