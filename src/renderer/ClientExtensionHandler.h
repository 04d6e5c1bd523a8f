// The native side of the extension "v8/cef_app" in a renderer: file
// functions that answer at once, and the commands "JSCommond" and
// "CallAyncMethod", which travel to the browser process as process messages
// and whose replies ("InvokeCallback") run the page's callback.
//
// Only trusted pages (see PageTrust) are served; every other page gets the
// answer that arguments which do not fit get, and its commands are not sent.
#ifndef PONTIS_SRC_RENDERER_CLIENTEXTENSIONHANDLER_H_
#define PONTIS_SRC_RENDERER_CLIENTEXTENSIONHANDLER_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_v8.h"
#include "pontis_export.h"
#include "renderer/RenderDelegate.h"

class PONTIS_EXPORT ClientExtensionHandler : public CefV8Handler,
                                             public pontis::RenderDelegate {
 public:
  // The script context of the call and the page's callback function.
  typedef std::pair<scoped_refptr<CefV8Context>, scoped_refptr<CefV8Value>>
      PendingCallback;

  ClientExtensionHandler();

  bool Execute(const CefString& name, scoped_refptr<CefV8Value> object,
               const std::vector<scoped_refptr<CefV8Value>>& arguments,
               scoped_refptr<CefV8Value>& retval, CefString& exception) override;

  // Builds the request |name| from the page's arguments and sends it to the
  // browser process of the current context's browser.
  void CallNativeMethodAync(const std::vector<scoped_refptr<CefV8Value>>& arguments,
                            const CefString& name);

  // Takes "InvokeCallback": runs the callback stored under the reply's id.
  bool OnProcessMessageReceived(scoped_refptr<CefBrowser> browser,
                                cef_process_id_t source_process,
                                scoped_refptr<CefProcessMessage> message) override;
  // Forgets the callbacks of the released context.
  void OnContextReleased(scoped_refptr<CefBrowser> browser,
                         scoped_refptr<CefFrame> frame,
                         scoped_refptr<CefV8Context> context) override;

  // The id the next request will carry, and the callbacks waiting for a
  // reply; for tests and diagnostics.
  int NextCallbackId() const { return nextCallbackId; }
  const std::map<int, PendingCallback>& PendingCallbacks() const {
    return callbacks;
  }

 private:
  ~ClientExtensionHandler() override;

  // Whether the page running now may use the extension. Refusals are logged
  // as the browser process logs its own (PageTrust::LogRefused): at most a
  // line a second for each browser, whatever its pages do.
  bool CallerIsTrusted();

  int nextCallbackId;
  std::map<int, PendingCallback> callbacks;

  IMPLEMENT_REFCOUNTING(ClientExtensionHandler);
};

#endif  // PONTIS_SRC_RENDERER_CLIENTEXTENSIONHANDLER_H_
