// Window queries of the message router: "WindowServiceRouter<name>$<action>"
// shows, hides or closes the named window.
#ifndef PONTIS_SRC_ROUTER_WINDOWSERVICEROUTER_H_
#define PONTIS_SRC_ROUTER_WINDOWSERVICEROUTER_H_

#include "include/wrapper/cef_message_router.h"

namespace pontis {

// Takes every request that contains "WindowServiceRouter". The text after
// that marker, split at "$", must be exactly a window name and one of the
// actions "show", "hide", "close": then the window does it and the query
// succeeds with "ok". Otherwise the query fails: BadArguments (3) for a
// text that is not name$action, UnknownMethod (5) for another action,
// NoDroppedFiles (9, nothing found) for a name no window has, and for a
// query whose page's browser has closed meanwhile.
class WindowServiceRouter : public CefMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
               int64 query_id, const CefString& request, bool persistent,
               CefRefPtr<Callback> callback) override;
};

}  // namespace pontis

#endif  // PONTIS_SRC_ROUTER_WINDOWSERVICEROUTER_H_
