// Popups a page asks for, from window.open or from the engine's driver.
#include "include/cef_life_span_handler.h"
#include "libcef/browser/browser_impl.h"
#include "libcef/common/context.h"

namespace cef_runtime {

// Records the request, then on the IO thread offers it to the client's life span handler; unless
// OnBeforePopup returns true, the possibly changed window info, client and settings become a popup
// browser created on the UI thread, with this browser as its opener.
void BrowserHostImpl::RequestPopup(const std::string& target_url,
                                   const std::string& frame_name,
                                   cef_window_open_disposition_t disposition,
                                   bool user_gesture) {
  if (destroyed()) return;
  RecordCall("Popup(" + target_url + ")");
  // The reference keeps the browser alive until the IO task runs; destroyed() is checked again
  // there, since the browser may have closed meanwhile.
  CefRefPtr<BrowserHostImpl> self(this);
  // As in the engine, the client decides on the IO thread.
  PostToThread(TID_IO, [self, target_url, frame_name, disposition, user_gesture]() {
    CefRefPtr<CefClient> client = self->GetClient();
    if (!client || self->destroyed()) return;
    CefRefPtr<CefFrame> frame = self->GetMainFrame();
    CefPopupFeatures features;
    CefWindowInfo window_info;  // a window of its own unless changed
    // The opener's client unless OnBeforePopup replaces it.
    CefRefPtr<CefClient> popup_client = client;
    CefBrowserSettings settings;
    bool no_javascript_access = false;
    CefRefPtr<CefLifeSpanHandler> handler = client->GetLifeSpanHandler();
    if (handler &&
        handler->OnBeforePopup(self.get(), frame, target_url, frame_name, disposition,
                               user_gesture, features, window_info, popup_client,
                               settings, &no_javascript_access)) {
      self->RecordCall("PopupCanceled(" + target_url + ")");
      return;
    }
    BrowserCreateParams params;
    params.window_info = window_info;
    params.client = popup_client;
    params.url = target_url;
    params.settings = settings;
    params.is_popup = true;
    params.opener_id = self->id();
    params.opener_handle = self->GetWindowHandle();
    // params is captured by value for the UI task; a failed creation returns null and
    // FinishCreation is skipped.
    PostToThread(TID_UI, [params]() {
      if (CefRefPtr<BrowserHostImpl> popup = CreateBrowserNow(params)) popup->FinishCreation();
    });
  });
}

}  // namespace cef_runtime
