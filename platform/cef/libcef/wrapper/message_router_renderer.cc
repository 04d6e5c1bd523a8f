// Renderer half of the message router. The renderer process does not run
// pages yet, so this half has no script contexts to serve: it keeps none
// and declines every message.
#include "include/cef_v8.h"
#include "include/wrapper/cef_message_router.h"
#include "libcef/wrapper/message_router_protocol.h"

namespace {

class MessageRouterRendererSideImpl : public CefMessageRouterRendererSide {
 public:
  explicit MessageRouterRendererSideImpl(const CefMessageRouterConfig& config)
      : config_(config) {}

  int GetContextCount(CefRefPtr<CefBrowser> /*browser*/,
                      CefRefPtr<CefV8Context> /*context*/) override {
    return 0;
  }
  void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/,
                        CefRefPtr<CefFrame> /*frame*/,
                        CefRefPtr<CefV8Context> /*context*/) override {}
  void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/,
                         CefRefPtr<CefFrame> /*frame*/,
                         CefRefPtr<CefV8Context> /*context*/) override {}
  bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> /*browser*/, CefProcessId /*source_process*/,
      CefRefPtr<CefProcessMessage> /*message*/) override {
    return false;
  }

 private:
  const CefMessageRouterConfig config_;
};

}  // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
  if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
      config.js_query_function == config.js_cancel_function)
    return nullptr;
  return new MessageRouterRendererSideImpl(config);
}
