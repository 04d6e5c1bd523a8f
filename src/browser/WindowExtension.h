// The browser-side end of the pages' asynchronous commands.
#ifndef PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_
#define PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_

#include "browser/BrowserDelegate.h"

namespace pontis {

class WindowExtension : public BrowserDelegate {
 public:
  WindowExtension();

  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                cef_process_id_t source_process,
                                scoped_refptr<CefProcessMessage> message) override;

 private:
  ~WindowExtension() override;

  IMPLEMENT_REFCOUNTING(WindowExtension);
};

}  // namespace pontis

#endif  // PONTIS_SRC_BROWSER_WINDOWEXTENSION_H_
