// The browser process's link to the renderer of one browser. The browser
// talks to its page only through this interface; the renderer behind it (a
// sub-process, or a thread of this process in single-process mode) reports
// back through the BrowserHostImpl::Renderer* methods on the UI thread.
// Private to the runtime.
#ifndef CEF_LIBCEF_BROWSER_RENDERER_ENDPOINT_H_
#define CEF_LIBCEF_BROWSER_RENDERER_ENDPOINT_H_

#include <cstddef>
#include <memory>

#include "include/cef_process_message.h"
#include "include/cef_request.h"
#include "include/cef_values.h"

namespace cef_runtime {

class BrowserHostImpl;

class RendererEndpoint {
 public:
  virtual ~RendererEndpoint() = default;

  // Loads |request| into the frame (UI thread, after OnBeforeBrowse let the
  // navigation go on).
  virtual void Navigate(int64_t frame_id, CefRefPtr<CefRequest> request,
                        cef_transition_type_t transition) = 0;
  // Loads |html| as the document of |url| (UI thread).
  virtual void LoadString(int64_t frame_id, const CefString& html,
                          const CefString& url) = 0;
  virtual void StopLoad() = 0;
  // Any thread; scripts of one browser run in the order they were given.
  virtual void ExecuteJavaScript(int64_t frame_id, const CefString& code,
                                 const CefString& script_url,
                                 int start_line) = 0;
  // Any thread; |message| is already read-only.
  virtual void SendProcessMessage(CefRefPtr<CefProcessMessage> message) = 0;
  // Any thread: a record of kind |kind| (ipc_channel.h) with |args|.
  virtual void SendRecord(uint8_t kind, CefRefPtr<CefListValue> args) = 0;
  // A thread outside the engine that gave the renderer work, holding no
  // engine lock: waits while the renderer is far behind on what it was
  // given, so that such a thread cannot queue without bound.
  virtual void WaitForRoom() {}
  // The browser is gone (UI thread). Nothing is reported after this.
  virtual void Shutdown() = 0;
  // The renderer process now serving the browser; 0 when the renderer runs
  // in this process or none runs.
  virtual int renderer_pid() { return 0; }
  // Tests, UI thread: from the next load start on, the renderer's reports
  // wait, in order, until ReleaseReports handles them.
  virtual void HoldReportsFromNextLoad() {}
  virtual size_t HeldReportCount() { return 0; }
  virtual void ReleaseReports() {}
};

// The endpoint of a new browser (UI thread); starts its renderer.
std::shared_ptr<RendererEndpoint> CreateRendererEndpoint(
    BrowserHostImpl* browser, int browser_id, int64_t frame_id, bool is_popup);

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_BROWSER_RENDERER_ENDPOINT_H_
