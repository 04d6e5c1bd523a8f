/*
 * Gives a browser a renderer endpoint that runs no renderer process. Navigations go to
 * SimulatePageLoad. A string load reports to the browser, in this order, loading started, load
 * start, the frame source, load end with status 200 and loading stopped. Shutdown clears the
 * browser pointer under the mutex, and every later call then finds no browser and returns without
 * doing anything.
 */
#include "libcef/renderer_endpoint.h"

#include <mutex>

#include "libcef/browser_impl.h"
#include "libcef/context.h"
#include "libcef/navigation.h"

namespace cef_runtime {

namespace {

// Stands in for a renderer process: loads finish by themselves (see
// navigation.h); scripts and messages are only recorded by the browser.
class SimulatedRendererEndpoint : public RendererEndpoint {
 public:
  explicit SimulatedRendererEndpoint(BrowserHostImpl* browser)
      : browser_(browser) {}

  void Navigate(int64_t frame_id, CefRefPtr<CefRequest> request,
                cef_transition_type_t transition) override {
    // The reference taken under the lock keeps the browser alive for the rest of this call, even
    // if Shutdown runs meanwhile. After Shutdown the navigation is dropped.
    CefRefPtr<BrowserHostImpl> b = browser();
    if (b) SimulatePageLoad(b.get(), frame_id, request->GetURL(), transition);
  }

  void LoadString(int64_t frame_id, const CefString& html,
                  const CefString& url) override {
    CefRefPtr<BrowserHostImpl> b = browser();
    if (!b) return;
    // The order mirrors a real load: the loading state wraps start and end, and the source is set
    // before the end is reported.
    b->RendererLoadingStateChange(true);
    b->RendererLoadStart(frame_id, url, TT_EXPLICIT);
    b->SetFrameSource(frame_id, html);
    b->RendererLoadEnd(frame_id, 200);
    b->RendererLoadingStateChange(false);
  }

  void StopLoad() override {}
  void ExecuteJavaScript(int64_t, const CefString&, const CefString&,
                         int) override {}
  void SendProcessMessage(CefRefPtr<CefProcessMessage>) override {}

  void Shutdown() override {
    std::lock_guard<std::mutex> lock(mutex_);
    browser_ = nullptr;
  }

 private:
  CefRefPtr<BrowserHostImpl> browser() {
    std::lock_guard<std::mutex> lock(mutex_);
    return browser_;
  }

  std::mutex mutex_;
  BrowserHostImpl* browser_;  // not owned: the browser owns this endpoint
};

}  // namespace

// Each call makes a new endpoint; the shared_ptr owns the endpoint, and the endpoint holds only a
// raw pointer to the browser.
std::shared_ptr<RendererEndpoint> CreateRendererEndpoint(
    BrowserHostImpl* browser) {
  return std::make_shared<SimulatedRendererEndpoint>(browser);
}

}  // namespace cef_runtime
