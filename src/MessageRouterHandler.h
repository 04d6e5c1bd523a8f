// The browser-side router's handler: offers each page query to the service
// routers in turn. The queries of pages the application does not trust are
// refused before any router sees them.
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
  // The system, database and window routers, in this order.
  MessageRouterHandler();
  ~MessageRouterHandler() override;

  static MessageRouterHandler* GetInstance();

  // Consulted after the built-in routers; owned from then on.
  void RegisterHandler(CefMessageRouterBrowserSide::Handler* handler);

  // A query of a frame that PageTrust refuses (or of no frame) fails with
  // the failure of a query nobody takes (-1, "The query has been
  // canceled"), so that the page learns nothing of the shell.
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

// "SystemService.GetScreenInfo" exactly: {"width":W,"height":H} of the main
// screen.
class SystemServiceRouter : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
               int64 query_id, const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;
};

// A request that contains "DatabaseService.query:": the text after that
// marker runs as SQL on the local database; the database's answer goes back.
class DatabaseServiceRouter : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
               int64 query_id, const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;
};

}  // namespace pontis

#endif  // PONTIS_SRC_MESSAGEROUTERHANDLER_H_
