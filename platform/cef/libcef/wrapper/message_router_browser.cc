// Browser half of the message router.
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "include/base/cef_bind.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "include/wrapper/cef_helpers.h"
#include "include/wrapper/cef_message_router.h"
#include "libcef/wrapper/message_router_protocol.h"

namespace {

using cef_message_router::kCanceledErrorCode;
using cef_message_router::kCanceledErrorMessage;
using cef_message_router::kReservedId;

class MessageRouterBrowserSideImpl;

// Handed to the handler that took a query. Calls from any thread are
// carried to the UI thread; after a non-persistent answer (or once the
// query is gone) it does nothing.
class CallbackImpl : public CefMessageRouterBrowserSide::Callback {
 public:
  CallbackImpl(CefRefPtr<MessageRouterBrowserSideImpl> router, int browser_id,
               int64 query_id, bool persistent)
      : router_(router),
        browser_id_(browser_id),
        query_id_(query_id),
        persistent_(persistent) {}

  void Success(const CefString& response) override;
  void Failure(int error_code, const CefString& error_message) override;

  // The query is over: later answers go nowhere.
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    router_ = nullptr;
  }

 private:
  std::mutex mutex_;
  // While set, this keeps the router alive. It is cleared by Detach, by Failure and by the first
  // Success of a non-persistent query, and after that every answer is ignored.
  CefRefPtr<MessageRouterBrowserSideImpl> router_;
  const int browser_id_;
  const int64 query_id_;
  const bool persistent_;
  IMPLEMENT_REFCOUNTING(CallbackImpl);
};

class MessageRouterBrowserSideImpl : public CefMessageRouterBrowserSide {
 public:
  explicit MessageRouterBrowserSideImpl(const CefMessageRouterConfig& config)
      : query_message_name_(cef_message_router::QueryMessageName(config)),
        cancel_message_name_(cef_message_router::CancelMessageName(config)) {}

  // Rejects null and a handler already registered, so each handler appears at most once. With
  // |first| it goes to the front and is asked before the others about every later query.
  bool AddHandler(Handler* handler, bool first) override {
    CEF_REQUIRE_UI_THREAD();
    if (!handler) return false;
    for (Handler* h : handlers_)
      if (h == handler) return false;
    if (first)
      handlers_.push_front(handler);
    else
      handlers_.push_back(handler);
    return true;
  }

  bool RemoveHandler(Handler* handler) override {
    CEF_REQUIRE_UI_THREAD();
    for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
      if (*it == handler) {
        handlers_.erase(it);
        // The removed handler's pending queries are canceled in every browser. The renderer gets a
        // canceled failure for each one, and the handler still receives OnQueryCanceled for them.
        CancelPendingFor(nullptr, handler, true);
        return true;
      }
    }
    return false;
  }

  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    CEF_REQUIRE_UI_THREAD();
    CancelPendingFor(browser, handler, true);
  }

  int GetPendingCount(CefRefPtr<CefBrowser> browser,
                      Handler* handler) override {
    CEF_REQUIRE_UI_THREAD();
    int count = 0;
    for (const auto& per_browser : queries_) {
      // A null browser counts every browser, and a null handler counts every handler's queries.
      if (browser && per_browser.first != browser->GetIdentifier()) continue;
      for (const auto& entry : per_browser.second)
        if (!handler || entry.second->handler == handler) ++count;
    }
    return count;
  }

  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    CEF_REQUIRE_UI_THREAD();
    // Queries end here without a failure message to the renderer; their handlers still get
    // OnQueryCanceled.
    CancelPendingFor(browser, nullptr, false);
  }

  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override {
    CEF_REQUIRE_UI_THREAD();
    CancelPendingFor(browser, nullptr, false);
  }

  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame) override {
    CEF_REQUIRE_UI_THREAD();
    // A new document in the main frame ends every context of the page.
    if (frame && frame->IsMain()) CancelPendingFor(browser, nullptr, false);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId /*source_process*/,
                                CefRefPtr<CefProcessMessage> message) override {
    CEF_REQUIRE_UI_THREAD();
    if (!browser || !message) return false;
    const std::string name = message->GetName().ToString();
    if (name == query_message_name_) {
      HandleQuery(browser, message->GetArgumentList());
      // A query message is consumed even when HandleQuery drops it for having too few arguments.
      return true;
    }
    if (name == cancel_message_name_) {
      CefRefPtr<CefListValue> args = message->GetArgumentList();
      if (args && args->GetSize() >= cef_message_router::kCancelArgCount) {
        CancelPendingRequest(
            browser->GetIdentifier(),
            args->GetInt(cef_message_router::kCancelContextId),
            args->GetInt(cef_message_router::kCancelRequestId));
      }
      // A cancel message is consumed even when it is too short to act on.
      return true;
    }
    return false;
  }

  // UI thread, posted by CallbackImpl.
  void OnCallbackSuccess(int browser_id, int64 query_id,
                         const CefString& response) {
    // For a non-persistent query, TakeOrPeek removes the entry and hands it back, so this is its
    // final answer. For a persistent one, it leaves the entry in place and returns null, so Peek
    // finds it and the query stays open. If neither finds the query, it was already canceled or
    // answered, and nothing is sent.
    bool removed = false;
    std::unique_ptr<QueryInfo> info =
        TakeOrPeek(browser_id, query_id, false, &removed);
    QueryInfo* q = removed ? info.get() : Peek(browser_id, query_id);
    if (!q) return;
    SendSuccess(q->browser, q->context_id, q->request_id, response);
  }

  void OnCallbackFailure(int browser_id, int64 query_id, int error_code,
                         const CefString& error_message) {
    bool removed = false;
    // A failure always ends the query, persistent or not.
    std::unique_ptr<QueryInfo> info =
        TakeOrPeek(browser_id, query_id, true, &removed);
    if (!info) return;
    SendFailure(info->browser, info->context_id, info->request_id, error_code,
                error_message);
  }

 private:
  // One query that a handler took. It stays in queries_ until its final answer or until it is
  // canceled.
  struct QueryInfo {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<CefFrame> frame;
    int context_id = 0;
    int request_id = 0;
    bool persistent = false;
    CefRefPtr<CallbackImpl> callback;
    Handler* handler = nullptr;
  };
  // browser id -> query id -> query
  typedef std::map<int, std::map<int64, std::unique_ptr<QueryInfo>>> QueryMap;

  void HandleQuery(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefListValue> args) {
    using namespace cef_message_router;
    if (!args || args->GetSize() < kQueryArgCount) return;
    // Each half goes through uint32_t so a negative int does not sign-extend. For example, low -1
    // and high 1 give 0x1ffffffff.
    const uint32_t low = static_cast<uint32_t>(args->GetInt(kQueryFrameIdLow));
    const uint32_t high =
        static_cast<uint32_t>(args->GetInt(kQueryFrameIdHigh));
    const int64 frame_id = static_cast<int64>(
        (static_cast<uint64_t>(high) << 32) | static_cast<uint64_t>(low));
    const int context_id = args->GetInt(kQueryContextId);
    const int request_id = args->GetInt(kQueryRequestId);
    const CefString request = args->GetString(kQueryRequest);
    const bool persistent = args->GetBool(kQueryPersistent);

    CefRefPtr<CefFrame> frame = browser->GetFrame(frame_id);
    // An unknown frame id falls back to the main frame, so handlers always get a frame.
    if (!frame) frame = browser->GetMainFrame();

    // No query id is used up, and the renderer gets the same canceled failure as an untaken query.
    if (handlers_.empty()) {
      SendFailure(browser, context_id, request_id, kCanceledErrorCode,
                  kCanceledErrorMessage);
      return;
    }

    const int browser_id = browser->GetIdentifier();
    // Query ids come from one counter shared by all browsers, starting at 1, so (browser id, query
    // id) names a query uniquely.
    const int64 query_id = next_query_id_++;
    CefRefPtr<CallbackImpl> callback =
        new CallbackImpl(this, browser_id, query_id, persistent);

    // A copy: handlers may add or remove handlers while we walk.
    const std::list<Handler*> handlers = handlers_;
    Handler* taker = nullptr;
    // The first handler whose OnQuery returns true takes the query, and the handlers after it are
    // not asked.
    for (Handler* h : handlers) {
      if (h->OnQuery(browser, frame, query_id, request, persistent,
                     callback.get())) {
        taker = h;
        break;
      }
    }

    if (taker) {
      // Kept until answered; answers arrive asynchronously (posted), so
      // they find this entry.
      auto info = std::make_unique<QueryInfo>();
      info->browser = browser;
      info->frame = frame;
      info->context_id = context_id;
      info->request_id = request_id;
      info->persistent = persistent;
      info->callback = callback;
      info->handler = taker;
      // Keyed by browser and then by query id, which is the same pair CallbackImpl carries back.
      queries_[browser_id][query_id] = std::move(info);
    } else {
      // Detaching makes any later Success or Failure on this callback a no-op, because the query
      // was never stored.
      callback->Detach();
      SendFailure(browser, context_id, request_id, kCanceledErrorCode,
                  kCanceledErrorMessage);
    }
  }

  QueryInfo* Peek(int browser_id, int64 query_id) {
    auto b = queries_.find(browser_id);
    if (b == queries_.end()) return nullptr;
    auto q = b->second.find(query_id);
    return q == b->second.end() ? nullptr : q->second.get();
  }

  // Removes the query when |always_remove| or when it is not persistent;
  // answers it then. Otherwise answers null and leaves it in place.
  std::unique_ptr<QueryInfo> TakeOrPeek(int browser_id, int64 query_id,
                                        bool always_remove, bool* removed) {
    *removed = false;
    auto b = queries_.find(browser_id);
    if (b == queries_.end()) return nullptr;
    auto q = b->second.find(query_id);
    if (q == b->second.end()) return nullptr;
    // A persistent query reached through Success stays stored; the caller then finds it with Peek.
    if (!always_remove && q->second->persistent) return nullptr;
    std::unique_ptr<QueryInfo> info = std::move(q->second);
    b->second.erase(q);
    // An empty per-browser map is dropped so that queries_ holds only browsers that have queries.
    if (b->second.empty()) queries_.erase(b);
    *removed = true;
    return info;
  }

  // The renderer is told first (when asked to tell it). The callback is detached before the
  // handler hears of the cancel, so any answer the handler gives from OnQueryCanceled goes
  // nowhere.
  void CancelQuery(int64 query_id, std::unique_ptr<QueryInfo> info,
                   bool notify_renderer) {
    if (notify_renderer)
      SendFailure(info->browser, info->context_id, info->request_id,
                  kCanceledErrorCode, kCanceledErrorMessage);
    info->callback->Detach();
    info->handler->OnQueryCanceled(info->browser, info->frame, query_id);
  }

  void CancelMatching(const std::function<bool(int, const QueryInfo&)>& match,
                      bool notify_renderer) {
    // Matches are moved out here, because CancelQuery calls into handlers that may call back into
    // the router.
    std::vector<std::pair<int64, std::unique_ptr<QueryInfo>>> canceled;
    for (auto b = queries_.begin(); b != queries_.end();) {
      for (auto q = b->second.begin(); q != b->second.end();) {
        if (match(b->first, *q->second)) {
          canceled.emplace_back(q->first, std::move(q->second));
          q = b->second.erase(q);
        } else {
          ++q;
        }
      }
      // Erasing returns the next browser; an emptied browser entry is removed on the same pass.
      b = b->second.empty() ? queries_.erase(b) : std::next(b);
    }
    // Handlers hear of it once the map is consistent again.
    for (auto& c : canceled)
      CancelQuery(c.first, std::move(c.second), notify_renderer);
  }

  void CancelPendingFor(CefRefPtr<CefBrowser> browser, Handler* handler,
                        bool notify_renderer) {
    // Browser id 0 stands for every browser, and a null handler for every handler.
    const int browser_id = browser ? browser->GetIdentifier() : 0;
    CancelMatching(
        [browser_id, handler](int id, const QueryInfo& q) {
          return (!browser_id || id == browser_id) &&
                 (!handler || q.handler == handler);
        },
        notify_renderer);
  }

  void CancelPendingRequest(int browser_id, int context_id, int request_id) {
    CancelMatching(
        [browser_id, context_id, request_id](int id, const QueryInfo& q) {
          // Request id kReservedId cancels every query of that context. The renderer is not sent a
          // failure because it asked for the cancel itself.
          return id == browser_id && q.context_id == context_id &&
                 (request_id == kReservedId || q.request_id == request_id);
        },
        false);
  }

  void SendSuccess(CefRefPtr<CefBrowser> browser, int context_id,
                   int request_id, const CefString& response) {
    using namespace cef_message_router;
    // The reply carries the query message name; the renderer tells it apart by the process it
    // arrives in.
    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create(query_message_name_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(kReplyContextId, context_id);
    args->SetInt(kReplyRequestId, request_id);
    args->SetBool(kReplyIsSuccess, true);
    args->SetString(kReplyResponse, response);
    browser->SendProcessMessage(PID_RENDERER, message);
  }

  void SendFailure(CefRefPtr<CefBrowser> browser, int context_id,
                   int request_id, int error_code,
                   const CefString& error_message) {
    using namespace cef_message_router;
    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create(query_message_name_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(kReplyContextId, context_id);
    args->SetInt(kReplyRequestId, request_id);
    args->SetBool(kReplyIsSuccess, false);
    // The error code takes the slot the response uses in a success reply, so a failure has one
    // more argument.
    args->SetInt(kReplyErrorCode, error_code);
    args->SetString(kReplyErrorMessage, error_message);
    browser->SendProcessMessage(PID_RENDERER, message);
  }

  const std::string query_message_name_;
  const std::string cancel_message_name_;
  std::list<Handler*> handlers_;  // not owned
  QueryMap queries_;
  // The first query id is 1, and the id grows by one for each query a handler is offered.
  int64 next_query_id_ = 1;
};

void CallbackImpl::Success(const CefString& response) {
  CefRefPtr<MessageRouterBrowserSideImpl> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
    // A persistent query keeps the router so that more answers can follow. A non-persistent one
    // drops it, so a second Success or a later Failure does nothing.
    if (!persistent_) router_ = nullptr;
  }
  if (!router) return;
  // Always posted: the answer may come from inside OnQuery, before the
  // router has stored the query.
  const int browser_id = browser_id_;
  const int64 query_id = query_id_;
  // Posting also moves answers from any thread onto the UI thread, where queries_ is used.
  CefPostTask(TID_UI,
              base::Bind(&MessageRouterBrowserSideImpl::OnCallbackSuccess,
                         router, browser_id, query_id, response));
}

void CallbackImpl::Failure(int error_code, const CefString& error_message) {
  CefRefPtr<MessageRouterBrowserSideImpl> router;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    router = router_;
    // A failure is always final, so the router is dropped even for a persistent query.
    router_ = nullptr;
  }
  if (!router) return;
  CefPostTask(TID_UI,
              base::Bind(&MessageRouterBrowserSideImpl::OnCallbackFailure,
                         router, browser_id_, query_id_, error_code,
                         error_message));
}

}  // namespace

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  // Both names must be set and different. Otherwise the derived message names would be equal, and
  // a cancel message would be read as a query.
  if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
      config.js_query_function == config.js_cancel_function)
    return nullptr;
  return new MessageRouterBrowserSideImpl(config);
}
