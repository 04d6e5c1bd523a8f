/*
 * Runs one resource request from a renderer through a registered scheme handler factory on the IO
 * thread, and sends exactly one reply. Start registers the job weakly under (browser id, request
 * id) and keeps it alive through |self_|. It then posts Begin, which creates the handler and calls
 * ProcessRequest. The handler's continuations post ReadHead and then ReadBody back to the IO
 * thread. Finish and Cancel each set |finished_| under |mutex_|, so only the first of them
 * replies, drops |self_| and leaves the map. CancelResourceJob and CancelResourceJobs reach jobs
 * through that map.
 */
#include "libcef/browser/resource_job.h"

#include <map>
#include <utility>
#include <vector>

#include "include/cef_scheme.h"
#include "libcef/browser/scheme_impl.h"
#include "libcef/common/context.h"
#include "libcef/common/request_impl.h"

namespace cef_runtime {

namespace {

std::mutex g_jobs_mutex;
// Holds weak entries, so the map never keeps a job alive. It is allocated once and never
// destroyed.
std::map<std::pair<int, int>, std::weak_ptr<ResourceJob>>& Jobs() {  // guarded
  static auto* jobs = new std::map<std::pair<int, int>, std::weak_ptr<ResourceJob>>();
  return *jobs;
}

// An entry is erased only if it is expired or still refers to |job|. If job A was replaced by job
// B under the same ids, A's Forget finds B and leaves it in place.
void Forget(int browser_id, int request_id, const ResourceJob* job) {
  if (browser_id <= 0) return;
  std::lock_guard<std::mutex> lock(g_jobs_mutex);
  auto it = Jobs().find(std::make_pair(browser_id, request_id));
  if (it == Jobs().end()) return;
  std::shared_ptr<ResourceJob> held = it->second.lock();
  if (!held || held.get() == job) Jobs().erase(it);
}

// "scheme://host..." -> (scheme, host).
std::pair<std::string, std::string> SchemeAndHost(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return {};
  const std::string scheme = url.substr(0, colon);
  std::string host;
  if (url.compare(colon, 3, "://") == 0) {
    const size_t start = colon + 3;
    const size_t end = url.find_first_of("/?#:", start);
    host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
  return {scheme, host};
}

}  // namespace

// Continues the job at the step it was made for; only the first call of
// either method counts.
class ResourceJob::StepCallback : public CefCallback {
 public:
  StepCallback(std::weak_ptr<ResourceJob> job, bool head) : job_(std::move(job)), head_(head) {}
  void Continue() override {
    std::weak_ptr<ResourceJob> job = Take();
    const bool head = head_;
    // The step always resumes on the IO thread, whatever thread the handler called from.
    PostToThread(TID_IO, [job, head]() {
      if (std::shared_ptr<ResourceJob> j = job.lock()) {
        if (head) {
          j->ReadHead();
        } else {
          j->ReadBody();
        }
      }
    });
  }
  void Cancel() override {
    std::weak_ptr<ResourceJob> job = Take();
    PostToThread(TID_IO, [job]() {
      if (std::shared_ptr<ResourceJob> j = job.lock()) j->Finish(ERR_ABORTED);
    });
  }

 private:
  // The exchange lets only the first Continue or Cancel carry the job. Later calls post a task
  // whose lock finds nothing, so they do nothing.
  std::weak_ptr<ResourceJob> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(job_, std::weak_ptr<ResourceJob>());
  }
  std::mutex mutex_;
  std::weak_ptr<ResourceJob> job_;
  const bool head_;
  IMPLEMENT_REFCOUNTING(StepCallback);
};

ResourceJob::ResourceJob(int browser_id, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         std::string page_url, const cef_ipc::ResourceRequest& request,
                         Reply reply)
    : browser_id_(browser_id),
      browser_(browser),
      frame_(frame),
      page_url_(std::move(page_url)),
      request_(request),
      reply_(std::move(reply)) {
  // Prefilled so that the reply from Finish carries the id and URL.
  response_.id = request.id;
  response_.url = request.url;
}

ResourceJob::~ResourceJob() = default;

std::shared_ptr<ResourceJob> ResourceJob::Start(int browser_id, CefRefPtr<CefBrowser> browser,
                                                CefRefPtr<CefFrame> frame, std::string page_url,
                                                const cef_ipc::ResourceRequest& request,
                                                Reply reply) {
  std::shared_ptr<ResourceJob> job(
      new ResourceJob(browser_id, browser, frame, std::move(page_url), request, std::move(reply)));
  if (browser_id > 0) {
    // The old job is cancelled after the lock is released, because Cancel calls Forget, which
    // takes |g_jobs_mutex| again.
    std::shared_ptr<ResourceJob> replaced;  // a request id used again ends the old job
    {
      std::lock_guard<std::mutex> lock(g_jobs_mutex);
      std::weak_ptr<ResourceJob>& slot = Jobs()[std::make_pair(browser_id, request.id)];
      replaced = slot.lock();
      slot = job;
    }
    if (replaced) replaced->Cancel();
  }
  // While the job runs, only weak references exist elsewhere; this one keeps it alive until Finish
  // or Cancel moves it out.
  job->self_ = job;
  // If the IO thread cannot take the task, Cancel replies ERR_ABORTED at once and releases
  // |self_|.
  if (!PostToThread(TID_IO, [job]() { job->Begin(); })) job->Cancel();
  return job;
}

CefRefPtr<CefResourceHandler> ResourceJob::handler() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns null once the job has finished, so a step that arrives late stops there.
  return finished_ ? nullptr : handler_;
}

bool ResourceJob::PageGone() {
  // A job without a frame never counts its page as gone.
  return frame_ && frame_->GetURL().ToString() != page_url_;
}

void ResourceJob::Begin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cancel may have run before this task did.
    if (finished_) return;
  }
  if (PageGone()) {
    Finish(ERR_ABORTED);
    return;
  }
  const std::pair<std::string, std::string> target = SchemeAndHost(request_.url);
  CefRefPtr<CefSchemeHandlerFactory> factory =
      target.first.empty() ? nullptr : FindSchemeHandlerFactory(target.first, target.second);
  CefRequest::HeaderMap headers;
  for (const auto& h : request_.headers) headers.emplace(h.first, h.second);
  // The request is an XHR when a browser is given, otherwise a sub-resource. The first-party URL
  // falls back to the request's own URL.
  CefRefPtr<CefRequest> request = CreateResourceRequest(
      request_.url, request_.method, headers, request_.body,
      browser_ ? RT_XHR : RT_SUB_RESOURCE, page_url_.empty() ? request_.url : page_url_);
  MakeRequestReadOnly(request);
  CefRefPtr<CefResourceHandler> handler =
      factory ? factory->Create(browser_, frame_, target.first, request) : nullptr;
  if (!handler) {
    Finish(ERR_UNKNOWN_URL_SCHEME);
    return;
  }
  // The handler was made for the page that asked only if that page is
  // still the frame's.
  if (PageGone()) {
    handler->Cancel();
    Finish(ERR_ABORTED);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The job was cancelled while the factory ran, so the handler was never stored and is
    // cancelled here.
    if (finished_) {
      handler->Cancel();
      return;
    }
    handler_ = handler;
  }
  CefRefPtr<StepCallback> callback = new StepCallback(weak_from_this(), true);
  // If this returns true, the handler later calls Continue, which posts ReadHead.
  if (!handler->ProcessRequest(request, callback.get())) Finish(ERR_ABORTED);
}

void ResourceJob::ReadHead() {
  CefRefPtr<CefResourceHandler> h = handler();
  if (!h) return;
  CefRefPtr<CefResponse> response = CefResponse::Create();
  int64 length = -1;
  CefString redirect;
  h->GetResponseHeaders(response, length, redirect);
  response_.status = response->GetStatus();
  response_.status_text = response->GetStatusText().ToString();
  response_.mime_type = response->GetMimeType().ToString();
  CefResponse::HeaderMap headers;
  response->GetHeaderMap(headers);
  for (const auto& entry : headers)
    response_.headers.emplace_back(entry.first.ToString(), entry.second.ToString());
  // When the response carries an error, the body is never read.
  if (response->GetError() != ERR_NONE) {
    Finish(response->GetError());
    return;
  }
  ReadBody();
}

void ResourceJob::ReadBody() {
  CefRefPtr<CefResourceHandler> h = handler();
  if (!h) return;
  char buffer[32 * 1024];
  // Each pass gets a fresh callback. When ReadResponse returns false, the data has ended and the
  // job finishes with ERR_NONE.
  for (;;) {
    int read = 0;
    CefRefPtr<StepCallback> callback = new StepCallback(weak_from_this(), false);
    if (!h->ReadResponse(buffer, static_cast<int>(sizeof buffer), read, callback.get())) break;
    if (read <= 0) return;  // the handler continues through |callback|
    // Exceeding the limit ends the job. With kMaxResourceBody - 10 bytes already held, a read of
    // 20 bytes cancels the handler and finishes with ERR_FILE_TOO_BIG.
    if (read > static_cast<int>(sizeof buffer) ||
        response_.body.size() + static_cast<size_t>(read) > cef_ipc::kMaxResourceBody) {
      h->Cancel();
      Finish(ERR_FILE_TOO_BIG);
      return;
    }
    response_.body.append(buffer, static_cast<size_t>(read));
  }
  Finish(ERR_NONE);
}

void ResourceJob::Finish(int error) {
  // Once |self_| is moved out, the job may be destroyed when this call returns. The reply is made
  // outside |mutex_|.
  std::shared_ptr<ResourceJob> self;  // the job lives to the end of this call
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    reply = std::move(reply_);
    handler_ = nullptr;
    self = std::move(self_);
  }
  Forget(browser_id_, request_.id, this);
  cef_ipc::ResourceResponse response = std::move(response_);
  response.error = error;
  // An error keeps the collected headers but sets the status to 0 and drops the body.
  if (error != ERR_NONE) {
    response.status = 0;
    response.body.clear();
  }
  if (reply) reply(std::move(response));
}

void ResourceJob::Cancel() {
  std::shared_ptr<ResourceJob> self;
  Reply reply;
  CefRefPtr<CefResourceHandler> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    finished_ = true;
    reply = std::move(reply_);
    handler = std::move(handler_);
    self = std::move(self_);
  }
  Forget(browser_id_, request_.id, this);
  // Cancel may run on any thread, so the handler is cancelled from the IO thread. This reply
  // carries only the id, URL and ERR_ABORTED.
  if (handler) PostToThread(TID_IO, [handler]() { handler->Cancel(); });
  cef_ipc::ResourceResponse response;
  response.id = request_.id;
  response.url = request_.url;
  response.error = ERR_ABORTED;
  if (reply) reply(std::move(response));
}

void CancelResourceJob(int browser_id, int request_id) {
  std::shared_ptr<ResourceJob> job;
  {
    std::lock_guard<std::mutex> lock(g_jobs_mutex);
    auto it = Jobs().find(std::make_pair(browser_id, request_id));
    if (it == Jobs().end()) return;
    job = it->second.lock();
  }
  // The cancel runs outside |g_jobs_mutex|, since Cancel's Forget takes it.
  if (job) job->Cancel();
}

void CancelResourceJobs(int browser_id) {
  std::vector<std::shared_ptr<ResourceJob>> jobs;
  {
    std::lock_guard<std::mutex> lock(g_jobs_mutex);
    // The map is ordered by the pair, so this walks exactly one browser's entries. Expired entries
    // are skipped, not erased.
    auto it = Jobs().lower_bound(std::make_pair(browser_id, INT32_MIN));
    while (it != Jobs().end() && it->first.first == browser_id) {
      if (std::shared_ptr<ResourceJob> job = it->second.lock()) jobs.push_back(job);
      ++it;
    }
  }
  for (auto& job : jobs) job->Cancel();
}

}  // namespace cef_runtime
