// The browser process's side of a page request: the factory registered for
// the request's scheme makes a resource handler, which serves the request
// with CefResourceHandler's protocol on the IO thread. Private to the
// runtime.
#ifndef CEF_LIBCEF_BROWSER_RESOURCE_JOB_H_
#define CEF_LIBCEF_BROWSER_RESOURCE_JOB_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_resource_handler.h"
#include "libcef/common/resource_records.h"

namespace cef_runtime {

class ResourceJob : public std::enable_shared_from_this<ResourceJob> {
 public:
  // Runs once: with the answer (on the IO thread), or with ERR_ABORTED on
  // the thread that cancels the job.
  using Reply = std::function<void(cef_ipc::ResourceResponse)>;

  // Any thread; the work goes on on the IO thread. |browser| and |frame|
  // are null for a request of no browser. |page_url| is the frame's URL
  // when the page made the request: should the frame show another page by
  // the time the handler is made, the request has lost its page and ends
  // with ERR_ABORTED. Jobs of a browser (|browser_id| > 0) can be
  // cancelled by request id until they end.
  static std::shared_ptr<ResourceJob> Start(int browser_id, CefRefPtr<CefBrowser> browser,
                                            CefRefPtr<CefFrame> frame, std::string page_url,
                                            const cef_ipc::ResourceRequest& request, Reply reply);

  // Ends the job at once with ERR_ABORTED; a handler that was made gets
  // Cancel() on the IO thread. Nothing after it.
  void Cancel();

  ResourceJob(const ResourceJob&) = delete;
  ResourceJob& operator=(const ResourceJob&) = delete;
  ~ResourceJob();

 private:
  class StepCallback;
  ResourceJob(int browser_id, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
              std::string page_url, const cef_ipc::ResourceRequest& request, Reply reply);

  // IO thread.
  void Begin();
  void ReadHead();
  void ReadBody();
  void Finish(int error);
  bool PageGone();
  CefRefPtr<CefResourceHandler> handler();

  const int browser_id_;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  const std::string page_url_;
  cef_ipc::ResourceRequest request_;
  // IO thread only.
  cef_ipc::ResourceResponse response_;

  std::mutex mutex_;
  bool finished_ = false;
  Reply reply_;
  CefRefPtr<CefResourceHandler> handler_;
  // The job keeps itself until it has finished: the handler may continue
  // it at any later time.
  std::shared_ptr<ResourceJob> self_;
};

// The job of this request of the browser's renderer, if it still runs.
void CancelResourceJob(int browser_id, int request_id);
// Every job of the browser (its renderer went away, or the browser did).
void CancelResourceJobs(int browser_id);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_RESOURCE_JOB_H_
