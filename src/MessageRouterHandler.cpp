#include "MessageRouterHandler.h"

namespace pontis {

MessageRouterHandler MessageRouterHandler::instance;

MessageRouterHandler::MessageRouterHandler() = default;
MessageRouterHandler::~MessageRouterHandler() = default;

MessageRouterHandler* MessageRouterHandler::GetInstance() { return &instance; }

void MessageRouterHandler::RegisterHandler(
    CefMessageRouterBrowserSide::Handler* handler) {
  routers.emplace_back(handler);
}

bool MessageRouterHandler::OnQuery(CefRefPtr<CefBrowser> browser,
                                   CefRefPtr<CefFrame> frame, int64 query_id,
                                   const CefString& request, bool persistent,
                                   CefRefPtr<Callback> callback) {
  for (auto& router : routers) {
    if (router->OnQuery(browser, frame, query_id, request, persistent, callback))
      return true;
  }
  return false;
}

void MessageRouterHandler::OnQueryCanceled(CefRefPtr<CefBrowser> browser,
                                           CefRefPtr<CefFrame> frame,
                                           int64 query_id) {
  for (auto& router : routers) router->OnQueryCanceled(browser, frame, query_id);
}

void MessageRouterHandler::OnContextReleased(CefRefPtr<CefV8Context>) {}

void MessageRouterHandler::Execute(const std::string&, const std::string&) {}

}  // namespace pontis
