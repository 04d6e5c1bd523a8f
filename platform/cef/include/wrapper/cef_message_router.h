// The message router: lets page script send asynchronous queries to the
// browser process and receive answers, over process messages.
//
// In the page, the renderer side installs two functions (names from the
// configuration, "cefQuery" and "cefQueryCancel" by default):
//   var id = window.cefQuery({request: "text", persistent: false,
//                             onSuccess: function(response) {},
//                             onFailure: function(error_code, error_message) {}});
//   window.cefQueryCancel(id);
// In the browser process each query is offered to the router's handlers in
// order until one answers true from OnQuery; that handler then answers the
// query through its callback, once (or, for a persistent query, any number
// of times with Success, until Failure or cancellation). A query no handler
// takes fails with code -1, "The query has been canceled".
//
// Wiring: the browser side is created once and fed from the client's
// OnProcessMessageReceived, OnBeforeBrowse, OnRenderProcessTerminated and
// OnBeforeClose; the renderer side from the render process handler's
// OnContextCreated, OnContextReleased and OnProcessMessageReceived. Both
// sides must use the same configuration.
#ifndef CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_
#define CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_

#include "include/base/cef_ref_counted.h"
#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_frame.h"
#include "include/cef_process_message.h"

class CefV8Context;

struct CefMessageRouterConfig {
  CefMessageRouterConfig()
      : js_query_function("cefQuery"), js_cancel_function("cefQueryCancel") {}

  // Names of the page functions; also the stems of the process message
  // names ("<name>Msg").
  CefString js_query_function;
  CefString js_cancel_function;
};

// Browser-process half. Use on the UI thread only, apart from the Callback
// methods, which may be called from any thread.
class CefMessageRouterBrowserSide
    : public base::RefCountedThreadSafe<CefMessageRouterBrowserSide> {
 public:
  // Answers a query. Keep it to answer later if you like; it is released by
  // the router once the query is done.
  class Callback : public CefBaseRefCounted {
   public:
    virtual void Success(const CefString& response) = 0;
    virtual void Failure(int error_code, const CefString& error_message) = 0;
  };

  // Implemented by the application; the router does not own handlers.
  class Handler {
   public:
    typedef CefMessageRouterBrowserSide::Callback Callback;

    // Answer true to take the query and answer it (now or later) through
    // |callback|; false to let the next handler try.
    virtual bool OnQuery(CefRefPtr<CefBrowser> /*browser*/,
                         CefRefPtr<CefFrame> /*frame*/,
                         int64 /*query_id*/,
                         const CefString& /*request*/,
                         bool /*persistent*/,
                         CefRefPtr<Callback> /*callback*/) {
      return false;
    }
    // A query this handler took was canceled (by the page, by navigation,
    // by the browser closing or the renderer dying). Its callback is dead.
    virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/,
                                 CefRefPtr<CefFrame> /*frame*/,
                                 int64 /*query_id*/) {}
    virtual ~Handler() {}
  };

  static CefRefPtr<CefMessageRouterBrowserSide> Create(
      const CefMessageRouterConfig& config);

  // |first| puts the handler before the others. False when already added.
  virtual bool AddHandler(Handler* handler, bool first) = 0;
  // Cancels the handler's pending queries (the page is told). False when
  // the handler was not added.
  virtual bool RemoveHandler(Handler* handler) = 0;
  // Cancels pending queries, the page told of each; null |browser| or
  // |handler| means all.
  virtual void CancelPending(CefRefPtr<CefBrowser> browser,
                             Handler* handler) = 0;
  // Pending queries; null |browser| or |handler| means all.
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser,
                              Handler* handler) = 0;

  // Feed from the client's callbacks of the same names.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefFrame> frame) = 0;
  // True when the message was the router's.
  virtual bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> browser,
      CefProcessId source_process,
      CefRefPtr<CefProcessMessage> message) = 0;

 protected:
  friend class base::RefCountedThreadSafe<CefMessageRouterBrowserSide>;
  virtual ~CefMessageRouterBrowserSide() {}
};

// Renderer-process half. Use on the render thread only. Answers reach the
// page's callbacks from a task of their own on that thread. A released
// context's queries are canceled silently (the browser side is told); a
// failure -1 "The query has been canceled" reaches the page when the browser
// side cancels a query it could not or can no longer answer.
class CefMessageRouterRendererSide
    : public base::RefCountedThreadSafe<CefMessageRouterRendererSide> {
 public:
  static CefRefPtr<CefMessageRouterRendererSide> Create(
      const CefMessageRouterConfig& config);

  // Queries pending in |context|; with a null context, those of |browser|;
  // with both null, all of them.
  virtual int GetPendingCount(CefRefPtr<CefBrowser> browser,
                              CefRefPtr<CefV8Context> context) = 0;

  // Feed from the render process handler's callbacks of the same names.
  virtual void OnContextCreated(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefV8Context> context) = 0;
  virtual void OnContextReleased(CefRefPtr<CefBrowser> browser,
                                 CefRefPtr<CefFrame> frame,
                                 CefRefPtr<CefV8Context> context) = 0;
  virtual bool OnProcessMessageReceived(
      CefRefPtr<CefBrowser> browser,
      CefProcessId source_process,
      CefRefPtr<CefProcessMessage> message) = 0;

 protected:
  friend class base::RefCountedThreadSafe<CefMessageRouterRendererSide>;
  virtual ~CefMessageRouterRendererSide() {}
};

#endif  // CEF_INCLUDE_WRAPPER_CEF_MESSAGE_ROUTER_H_
