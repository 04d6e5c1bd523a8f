// The browser-side router's handler: offers each page query to the
// service routers in turn.
#ifndef PONTIS_SRC_MESSAGEROUTERHANDLER_H_
#define PONTIS_SRC_MESSAGEROUTERHANDLER_H_

#include <memory>
#include <string>
#include <vector>

#include "include/wrapper/cef_message_router.h"
#include "pontis_export.h"

class CefV8Context;

namespace pontis {

class PONTIS_EXPORT MessageRouterHandler
    : public CefMessageRouterBrowserSide::Handler {
 public:
  MessageRouterHandler();
  ~MessageRouterHandler() override;

  static MessageRouterHandler* GetInstance();

  // Consulted after the built-in routers; owned from then on.
  void RegisterHandler(CefMessageRouterBrowserSide::Handler* handler);

  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
               int64 query_id, const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;
  void OnQueryCanceled(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       int64 query_id) override;

  void OnContextReleased(CefRefPtr<CefV8Context> context);
  void Execute(const std::string&, const std::string&);

 private:
  static MessageRouterHandler instance;

  std::vector<std::unique_ptr<CefMessageRouterBrowserSide::Handler>> routers;
};

}  // namespace pontis

#endif  // PONTIS_SRC_MESSAGEROUTERHANDLER_H_
