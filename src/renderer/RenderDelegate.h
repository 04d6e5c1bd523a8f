// A receiver of renderer callbacks. The renderer application offers each of
// its callbacks to its delegates after the message router has had them.
#ifndef PONTIS_SRC_RENDERER_RENDERDELEGATE_H_
#define PONTIS_SRC_RENDERER_RENDERDELEGATE_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"
#include "include/cef_v8.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT RenderDelegate : public virtual CefBaseRefCounted {
 public:
  ~RenderDelegate() override {}

  // True when the message was handled and no later delegate should see it.
  virtual bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                        cef_process_id_t source_process,
                                        scoped_refptr<CefProcessMessage> message) {
    (void)browser;
    (void)source_process;
    (void)message;
    return false;
  }
  virtual void OnContextCreated(scoped_refptr<CefBrowser> browser,
                                scoped_refptr<CefFrame> frame,
                                scoped_refptr<CefV8Context> context) {
    (void)browser;
    (void)frame;
    (void)context;
  }
  virtual void OnContextReleased(scoped_refptr<CefBrowser> browser,
                                 scoped_refptr<CefFrame> frame,
                                 scoped_refptr<CefV8Context> context) {
    (void)browser;
    (void)frame;
    (void)context;
  }
  virtual void OnWebKitInitialized() {}
};

}  // namespace pontis

#endif  // PONTIS_SRC_RENDERER_RENDERDELEGATE_H_
