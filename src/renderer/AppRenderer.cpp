/*
 * Builds the renderer's application object: the constructor makes the extension handler, which
 * serves as the extension's V8 handler and also registers as a delegate next to the trusted-page
 * scripts. OnWebKitInitialized then creates the router and registers the extension. Context and
 * message callbacks go to the router first, then to each delegate.
 */
#include "renderer/AppRenderer.h"

#include "include/cef_v8.h"
#include "renderer/ClientExtensionHandler.h"
#include "renderer/TrustedPageScripts.h"
#include "utils/ViewUtil.h"

namespace {
const char kExtensionName[] = "v8/cef_app";
}

AppRenderer::AppRenderer() {
  // Registering the handler as a delegate as well is what lets it receive the callback replies and
  // the context releases.
  scoped_refptr<ClientExtensionHandler> handler = new ClientExtensionHandler();
  v8Handler = handler;
  RegisterRenderDelegate(handler.get());
  // The shell's events for its own pages run only where they are meant to.
  scoped_refptr<pontis::TrustedPageScripts> scripts = new pontis::TrustedPageScripts();
  RegisterRenderDelegate(scripts.get());
}

AppRenderer::~AppRenderer() {
  // Delegates first, then the handler, then the router.
  renderDelegates.clear();
  v8Handler = nullptr;
  messageRouter = nullptr;
}

void AppRenderer::RegisterRenderDelegate(pontis::RenderDelegate* delegate) {
  // A null delegate is dropped, and registering the same one twice has no effect, because the set
  // keeps each pointer once.
  if (delegate) renderDelegates.insert(delegate);
}

bool AppRenderer::LoadCefExtensionCode(std::string& code) {
  code += pontis::getJSExtensionCode();
  return true;
}

void AppRenderer::RegisterExtension(const CefString& name, const CefString&) {
  // The code string starts empty because LoadCefExtensionCode appends to it; reusing a filled
  // string would register the script twice.
  std::string code;
  LoadCefExtensionCode(code);
  CefRegisterExtension(name, code, v8Handler);
}

CefRefPtr<CefRenderProcessHandler> AppRenderer::GetRenderProcessHandler() {
  return this;
}

void AppRenderer::OnWebKitInitialized() {
  // The router is created here, before any context exists, with the default configuration.
  messageRouter = CefMessageRouterRendererSide::Create(CefMessageRouterConfig());
  std::string code;
  LoadCefExtensionCode(code);
  CefRegisterExtension(kExtensionName, code, v8Handler);
  for (const auto& delegate : renderDelegates) delegate->OnWebKitInitialized();
}

// The engine initialises WebKit before any context or message exists, so the
// router is there; the checks only keep a misordered call from crashing.
void AppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) {
  if (messageRouter) messageRouter->OnContextCreated(browser, frame, context);
  for (const auto& delegate : renderDelegates)
    delegate->OnContextCreated(browser, frame, context);
}

void AppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser,
                                    CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefV8Context> context) {
  if (messageRouter) messageRouter->OnContextReleased(browser, frame, context);
  for (const auto& delegate : renderDelegates)
    delegate->OnContextReleased(browser, frame, context);
}

bool AppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                           CefProcessId source_process,
                                           CefRefPtr<CefProcessMessage> message) {
  // The router sees each message first. A message it claims never reaches the delegates, so a
  // callback reply reaches the handler only if the router passes on it.
  if (messageRouter &&
      messageRouter->OnProcessMessageReceived(browser, source_process, message))
    return true;
  for (const auto& delegate : renderDelegates) {
    // The walk stops at the first delegate that claims the message. Because the set is ordered by
    // address, which of two claiming delegates wins is not fixed.
    if (delegate->OnProcessMessageReceived(browser, source_process, message))
      return true;
  }
  return false;
}
