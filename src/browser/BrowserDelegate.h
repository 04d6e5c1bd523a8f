// A receiver of process messages in the browser process. The client handler
// offers each message that the router did not take to its delegates.
#ifndef PONTIS_SRC_BROWSER_BROWSERDELEGATE_H_
#define PONTIS_SRC_BROWSER_BROWSERDELEGATE_H_

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_process_message.h"
#include "pontis_export.h"

namespace pontis {

class PONTIS_EXPORT BrowserDelegate : public virtual CefBaseRefCounted {
 public:
  ~BrowserDelegate() override {}

  // True when the message was handled and no one else should see it.
  virtual bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                        cef_process_id_t source_process,
                                        scoped_refptr<CefProcessMessage> message) {
    (void)browser;
    (void)source_process;
    (void)message;
    return false;
  }
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_BROWSERDELEGATE_H_
