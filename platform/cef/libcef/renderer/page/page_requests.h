// What a page's script uses to make requests: XMLHttpRequest (synchronous
// and asynchronous) and fetch. file:// URLs are refused here for every page
// (file access from file URLs stays off); every other URL goes to the
// browser process through a transport, where the handler factory registered
// for its scheme serves it.
#ifndef CEF_LIBCEF_RENDERER_PAGE_PAGE_REQUESTS_H_
#define CEF_LIBCEF_RENDERER_PAGE_PAGE_REQUESTS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "include/cef_v8.h"
#include "libcef/common/resource_records.h"
#include "libcef/renderer/page/page_timers.h"
#include "libcef/renderer/v8/v8_context_impl.h"

namespace page {

// Carries a page's requests to the browser process.
class RequestTransport {
 public:
  using Done = std::function<void(const cef_ipc::ResourceResponse&)>;
  virtual ~RequestTransport() = default;
  // Blocks the calling (page) thread until the answer.
  virtual cef_ipc::ResourceResponse Send(const cef_ipc::ResourceRequest& request) = 0;
  // |done| runs once, later, on the page's thread, unless Cancel(id) came
  // first. Answers the request's id.
  virtual int Start(const cef_ipc::ResourceRequest& request, Done done) = 0;
  virtual void Cancel(int id) = 0;
};

// The native side of one page's requests. Installed in the page's context
// (InstallPageRequests); its native calls are
//   "requestSync"(method, url, headers, body)            -> response
//   "requestAsync"(method, url, headers, body, callback) -> id
//   "cancelRequest"(id)
// where headers is [name, value, name, value, ...], body a string or null,
// and a response [error, status, statusText, mimeType, headers, body, url].
class PageRequests : public CefV8Handler {
 public:
  // |transport| may be null: every request then fails. |timers| deliver the
  // answers made here (refusals, failures) asynchronously;
  // they belong to the same page and outlive Close().
  PageRequests(std::string page_url, std::shared_ptr<RequestTransport> transport,
               PageTimers* timers);

  // Installs XMLHttpRequest, ProgressEvent, Headers, Response and fetch in
  // the context (after the page environment). False when that failed.
  bool Install(CefRefPtr<CefV8ContextImpl> context);
  // The page is going: requests still waiting are cancelled and their
  // answers dropped.
  void Close();
  // Requests started and not yet answered.
  size_t PendingCount() const { return callbacks_.size(); }

  bool Execute(const CefString& name, CefRefPtr<CefV8Value> object,
               const CefV8ValueList& arguments, CefRefPtr<CefV8Value>& retval,
               CefString& exception) override;

 private:
  // The refusal of a file:// URL, or nothing when the URL is not one.
  bool RefuseFile(const cef_ipc::ResourceRequest& request, cef_ipc::ResourceResponse& response);
  void Complete(int id, const cef_ipc::ResourceResponse& response);
  static CefRefPtr<CefV8Value> ToValue(const cef_ipc::ResourceResponse& response);

  const std::string page_url_;
  std::shared_ptr<RequestTransport> transport_;
  PageTimers* timers_;
  CefRefPtr<CefV8ContextImpl> context_;
  std::map<int, CefRefPtr<CefV8Value>> callbacks_;
  int next_local_id_ = -1;  // answers made here count down, the transport's up
  bool released_ = false;
  IMPLEMENT_REFCOUNTING(PageRequests);
};

}  // namespace page

#endif  // CEF_LIBCEF_RENDERER_PAGE_PAGE_REQUESTS_H_
