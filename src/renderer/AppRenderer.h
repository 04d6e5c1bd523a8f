// The engine's application object in every sub-process. In a renderer it
// makes the renderer half of the message router, registers the extension
// "v8/cef_app" with the bundle's script, and passes the renderer callbacks
// on to its delegates after the router.
#ifndef PONTIS_SRC_RENDERER_APPRENDERER_H_
#define PONTIS_SRC_RENDERER_APPRENDERER_H_

#include <set>
#include <string>

#include "include/cef_app.h"
#include "include/cef_render_process_handler.h"
#include "include/wrapper/cef_message_router.h"
#include "pontis_export.h"
#include "renderer/RenderDelegate.h"

class PONTIS_EXPORT AppRenderer : public CefApp, public CefRenderProcessHandler {
 public:
  AppRenderer();

  // Each delegate is held once; calls go in the set's order (by address).
  void RegisterRenderDelegate(pontis::RenderDelegate* delegate);
  // Appends the extension's script text (UTF-8) to |code|.
  bool LoadCefExtensionCode(std::string& code);
  // Registers the extension |name| with the bundle's script; the second
  // argument is not used.
  void RegisterExtension(const CefString& name, const CefString& second);

  CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override;

  void OnWebKitInitialized() override;
  void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override;
  void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override;

 private:
  ~AppRenderer() override;

  scoped_refptr<CefMessageRouterRendererSide> messageRouter;
  scoped_refptr<CefV8Handler> v8Handler;
  std::set<scoped_refptr<pontis::RenderDelegate>> renderDelegates;

  IMPLEMENT_REFCOUNTING(AppRenderer);
};

#endif  // PONTIS_SRC_RENDERER_APPRENDERER_H_
