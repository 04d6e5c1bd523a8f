// Renderer half of the message router: the page functions, the queries
// they start and the answers that come back from the browser process.
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "include/cef_task.h"
#include "include/cef_v8.h"
#include "include/wrapper/cef_message_router.h"
#include "libcef/wrapper/message_router_protocol.h"

namespace {

using cef_message_router::kReservedId;

// Members of the single object the query function takes. Only "request" is required.
const char kMemberRequest[] = "request";
const char kMemberOnSuccess[] = "onSuccess";
const char kMemberOnFailure[] = "onFailure";
const char kMemberPersistent[] = "persistent";

// Wraps a std::function so CefPostTask can run it.
class FunctionTask : public CefTask {
 public:
  explicit FunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override { fn_(); }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(FunctionTask);
};

// Ids from 1 upward, never the reserved 0, wrapping before overflow.
class IdGenerator {
 public:
  int Next() {
    const int id = next_;
    // After 0x7fffffff (2147483647) is handed out, the next id is 1 again, so 0 is never returned
    // and the int never overflows.
    next_ = next_ == 0x7fffffff ? kReservedId + 1 : next_ + 1;
    return id;
  }

 private:
  int next_ = kReservedId + 1;
};

class MessageRouterRendererSideImpl : public CefMessageRouterRendererSide {
 public:
  explicit MessageRouterRendererSideImpl(const CefMessageRouterConfig& config)
      : config_(config),
        query_message_name_(cef_message_router::QueryMessageName(config)),
        cancel_message_name_(cef_message_router::CancelMessageName(config)) {}

  int GetPendingCount(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefV8Context> context) override {
    // A context counts its requests across all browsers. A context that has no id yet has made no
    // query and counts 0.
    if (context) {
      const int context_id = GetIDForContext(context, false);
      if (context_id == kReservedId) return 0;
      int count = 0;
      for (const auto& per_browser : requests_)
        for (const auto& entry : per_browser.second)
          if (entry.first.first == context_id) ++count;
      return count;
    }
    // Without a context, a browser counts all of its requests, and with neither, every request is
    // counted.
    if (browser) {
      auto it = requests_.find(browser->GetIdentifier());
      return it == requests_.end() ? 0 : static_cast<int>(it->second.size());
    }
    int count = 0;
    for (const auto& per_browser : requests_)
      count += static_cast<int>(per_browser.second.size());
    return count;
  }

  void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/,
                        CefRefPtr<CefFrame> /*frame*/,
                        CefRefPtr<CefV8Context> context) override {
    if (!context) return;
    CefRefPtr<CefV8Value> window = context->GetGlobal();
    if (!window) return;
    // One handler per context serves both functions, so a query and its cancel see the same
    // context id.
    CefRefPtr<V8HandlerImpl> handler = new V8HandlerImpl(this, config_);
    // Read-only, non-enumerable and non-deletable, so page script cannot replace or delete the two
    // functions, and they are left out of enumeration of the global object.
    const CefV8Value::PropertyAttribute attributes =
        static_cast<CefV8Value::PropertyAttribute>(
            V8_PROPERTY_ATTRIBUTE_READONLY | V8_PROPERTY_ATTRIBUTE_DONTENUM |
            V8_PROPERTY_ATTRIBUTE_DONTDELETE);
    window->SetValue(
        config_.js_query_function,
        CefV8Value::CreateFunction(config_.js_query_function, handler.get()),
        attributes);
    window->SetValue(
        config_.js_cancel_function,
        CefV8Value::CreateFunction(config_.js_cancel_function, handler.get()),
        attributes);
  }

  void OnContextReleased(CefRefPtr<CefBrowser> browser,
                         CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefV8Context> context) override {
    // Removing the context here means any answer still in flight finds no context and runs
    // nothing.
    const int context_id = GetIDForContext(context, true);
    // The page's queries end with it; the browser side hears of it.
    if (context_id != kReservedId)
      SendCancel(browser, frame, context_id, kReservedId);
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefProcessId /*source_process*/,
                                CefRefPtr<CefProcessMessage> message) override {
    using namespace cef_message_router;
    // Messages with other names return false so other code can handle them.
    if (!browser || !message ||
        message->GetName().ToString() != query_message_name_)
      return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // A success reply needs four arguments and a failure reply five. A shorter message is consumed
    // and dropped.
    if (!args || args->GetSize() < 4) return true;
    const int browser_id = browser->GetIdentifier();
    const int context_id = args->GetInt(kReplyContextId);
    const int request_id = args->GetInt(kReplyRequestId);
    // The reference keeps the router alive until the posted task has run.
    CefRefPtr<MessageRouterRendererSideImpl> self(this);
    std::function<void()> answer;
    if (args->GetBool(kReplyIsSuccess)) {
      const CefString response = args->GetString(kReplyResponse);
      answer = [self, browser_id, context_id, request_id, response]() {
        self->ExecuteSuccessCallback(browser_id, context_id, request_id,
                                     response);
      };
    } else {
      if (args->GetSize() < 5) return true;
      const int error_code = args->GetInt(kReplyErrorCode);
      const CefString error_message = args->GetString(kReplyErrorMessage);
      answer = [self, browser_id, context_id, request_id, error_code,
                error_message]() {
        self->ExecuteFailureCallback(browser_id, context_id, request_id,
                                     error_code, error_message);
      };
    }
    // The page hears of it from a task of its own, never from inside the
    // caller's handler. Without a renderer thread (code driven directly),
    // at once.
    if (!CefPostTask(TID_RENDERER, new FunctionTask(answer))) answer();
    return true;
  }

  // Starts a query; answers its request id.
  int SendQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                int context_id, const CefString& request, bool persistent,
                CefRefPtr<CefV8Value> success_callback,
                CefRefPtr<CefV8Value> failure_callback) {
    using namespace cef_message_router;
    // Request ids come from one counter for the whole router, so they are unique within each
    // context, as the protocol requires.
    const int request_id = request_ids_.Next();
    auto info = std::make_shared<RequestInfo>();
    info->persistent = persistent;
    info->success_callback = success_callback;
    info->failure_callback = failure_callback;
    // The request is stored before the message goes out, so a reply always finds it.
    requests_[browser->GetIdentifier()][{context_id, request_id}] = info;

    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create(query_message_name_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The 64-bit frame id is split for the int-only list. For example, 0x100000005 is sent as low
    // 5 and high 1; a low half above 0x7fffffff becomes a negative int, and the browser side
    // undoes that.
    const uint64_t frame_id = static_cast<uint64_t>(frame->GetIdentifier());
    args->SetInt(kQueryFrameIdLow, static_cast<int>(frame_id & 0xffffffffu));
    args->SetInt(kQueryFrameIdHigh, static_cast<int>(frame_id >> 32));
    args->SetInt(kQueryContextId, context_id);
    args->SetInt(kQueryRequestId, request_id);
    args->SetString(kQueryRequest, request);
    args->SetBool(kQueryPersistent, persistent);
    browser->SendProcessMessage(PID_BROWSER, message);
    return request_id;
  }

  // Cancels one request, or every request of the context when |request_id|
  // is kReservedId; tells the browser when anything was canceled.
  bool SendCancel(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                  int context_id, int request_id) {
    using namespace cef_message_router;
    // Without a browser nothing is looked up and the page gets false.
    if (!browser) return false;
    const int browser_id = browser->GetIdentifier();
    int canceled = 0;
    auto b = requests_.find(browser_id);
    if (b != requests_.end()) {
      for (auto it = b->second.begin(); it != b->second.end();) {
        if (it->first.first == context_id &&
            (request_id == kReservedId || it->first.second == request_id)) {
          // Erasing returns the next entry, so the walk continues over the rest of the browser's
          // requests.
          it = b->second.erase(it);
          ++canceled;
        } else {
          ++it;
        }
      }
      if (b->second.empty()) requests_.erase(b);
    }
    // Nothing matched, so no message is sent and the page sees false.
    if (!canceled) return false;
    CefRefPtr<CefProcessMessage> message =
        CefProcessMessage::Create(cancel_message_name_);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(kCancelContextId, context_id);
    // kReservedId is passed on as is, and the browser then cancels every query of the context.
    args->SetInt(kCancelRequestId, request_id);
    browser->SendProcessMessage(PID_BROWSER, message);
    return true;
  }

  // The context is kept so that answers can later run their callbacks inside it.
  int CreateIDForContext(CefRefPtr<CefV8Context> context) {
    const int context_id = context_ids_.Next();
    contexts_[context_id] = context;
    return context_id;
  }

 private:
  // The page callbacks of one request; either callback may be null when the page left it out.
  struct RequestInfo {
    bool persistent = false;
    CefRefPtr<CefV8Value> success_callback;
    CefRefPtr<CefV8Value> failure_callback;
  };
  // browser id -> (context id, request id) -> request
  typedef std::map<int, std::map<std::pair<int, int>,
                                 std::shared_ptr<RequestInfo>>>
      RequestMap;

  // Serves the page functions of one context.
  class V8HandlerImpl : public CefV8Handler {
   public:
    V8HandlerImpl(CefRefPtr<MessageRouterRendererSideImpl> router,
                  const CefMessageRouterConfig& config)
        : router_(router), config_(config) {}

    bool Execute(const CefString& name, CefRefPtr<CefV8Value> /*object*/,
                 const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval,
                 CefString& exception) override {
      if (name == config_.js_query_function) {
        // Setting |exception| and returning true throws that message into the calling script.
        if (arguments.size() != 1 || !arguments[0]->IsObject()) {
          exception = "Invalid arguments; expecting a single object";
          return true;
        }
        CefRefPtr<CefV8Value> arg = arguments[0];
        CefRefPtr<CefV8Value> request = arg->GetValue(kMemberRequest);
        if (!request || !request->IsString()) {
          exception = std::string("Invalid arguments; object member '") +
                      kMemberRequest +
                      "' is required and must have type string";
          return true;
        }
        CefRefPtr<CefV8Value> on_success;
        if (arg->HasValue(kMemberOnSuccess)) {
          on_success = arg->GetValue(kMemberOnSuccess);
          if (!on_success || !on_success->IsFunction()) {
            exception = std::string("Invalid arguments; object member '") +
                        kMemberOnSuccess + "' must have type function";
            return true;
          }
        }
        CefRefPtr<CefV8Value> on_failure;
        if (arg->HasValue(kMemberOnFailure)) {
          on_failure = arg->GetValue(kMemberOnFailure);
          if (!on_failure || !on_failure->IsFunction()) {
            exception = std::string("Invalid arguments; object member '") +
                        kMemberOnFailure + "' must have type function";
            return true;
          }
        }
        // A missing "persistent" member means a one-shot query.
        CefRefPtr<CefV8Value> persistent;
        if (arg->HasValue(kMemberPersistent)) {
          persistent = arg->GetValue(kMemberPersistent);
          if (!persistent || !persistent->IsBool()) {
            exception = std::string("Invalid arguments; object member '") +
                        kMemberPersistent + "' must have type boolean";
            return true;
          }
        }
        CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
        CefRefPtr<CefBrowser> browser = context ? context->GetBrowser() : nullptr;
        CefRefPtr<CefFrame> frame = context ? context->GetFrame() : nullptr;
        // 0 is never a real request id, so the page can tell that no query was sent.
        if (!browser || !frame) {
          // A context that belongs to no page has nobody to ask.
          retval = CefV8Value::CreateInt(kReservedId);
          return true;
        }
        // The id is given to the context only now, on its first query.
        const int request_id = router_->SendQuery(
            browser, frame, GetIDForContext(context), request->GetStringValue(),
            persistent && persistent->GetBoolValue(), on_success, on_failure);
        retval = CefV8Value::CreateInt(request_id);
        return true;
      }
      if (name == config_.js_cancel_function) {
        if (arguments.size() != 1 || !arguments[0]->IsInt()) {
          exception = "Invalid arguments; expecting a single integer";
          return true;
        }
        bool result = false;
        const int request_id = arguments[0]->GetIntValue();
        // 0 names no single request and is refused, so the page cannot cancel a whole context this
        // way.
        if (request_id != kReservedId) {
          CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
          if (context) {
            result = router_->SendCancel(context->GetBrowser(),
                                         context->GetFrame(),
                                         GetIDForContext(context), request_id);
          }
        }
        retval = CefV8Value::CreateBool(result);
        return true;
      }
      // False leaves calls to any other function name unhandled.
      return false;
    }

   private:
    // The context gets its id when it first needs one.
    int GetIDForContext(CefRefPtr<CefV8Context> context) {
      // Created on first use and kept for the life of this handler, so the context keeps one id.
      if (context_id_ == kReservedId)
        context_id_ = router_->CreateIDForContext(context);
      return context_id_;
    }

    CefRefPtr<MessageRouterRendererSideImpl> router_;
    const CefMessageRouterConfig config_;
    int context_id_ = kReservedId;
    IMPLEMENT_REFCOUNTING(V8HandlerImpl);
  };

  // Contexts are compared with IsSame rather than by pointer. With |remove| the entry is also
  // taken out of contexts_, and a context that is not found gives kReservedId.
  int GetIDForContext(CefRefPtr<CefV8Context> context, bool remove) {
    if (!context) return kReservedId;
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
      if (it->second->IsSame(context)) {
        const int context_id = it->first;
        if (remove) contexts_.erase(it);
        return context_id;
      }
    }
    return kReservedId;
  }

  CefRefPtr<CefV8Context> GetContextByID(int context_id) {
    auto it = contexts_.find(context_id);
    return it == contexts_.end() ? nullptr : it->second;
  }

  // The request, taken out of the map when |always_remove| or when it is
  // not persistent.
  std::shared_ptr<RequestInfo> GetRequestInfo(int browser_id, int context_id,
                                              int request_id,
                                              bool always_remove) {
    auto b = requests_.find(browser_id);
    if (b == requests_.end()) return nullptr;
    auto it = b->second.find({context_id, request_id});
    if (it == b->second.end()) return nullptr;
    std::shared_ptr<RequestInfo> info = it->second;
    // A persistent request stays stored for its later answers until one of them is final.
    if (always_remove || !info->persistent) {
      b->second.erase(it);
      if (b->second.empty()) requests_.erase(b);
    }
    return info;
  }

  void ExecuteSuccessCallback(int browser_id, int context_id, int request_id,
                              const CefString& response) {
    // False keeps a persistent request open, while a non-persistent one is removed by this answer.
    std::shared_ptr<RequestInfo> info =
        GetRequestInfo(browser_id, context_id, request_id, false);
    if (!info) return;
    CefRefPtr<CefV8Context> context = GetContextByID(context_id);
    // If the context is gone or no longer valid, or the page gave no onSuccess, the answer is
    // still consumed but nothing runs.
    if (context && context->IsValid() && info->success_callback) {
      info->success_callback->ExecuteFunctionWithContext(
          context, nullptr, {CefV8Value::CreateString(response)});
    }
  }

  void ExecuteFailureCallback(int browser_id, int context_id, int request_id,
                              int error_code, const CefString& error_message) {
    // True ends the request even when it is persistent, matching the browser side.
    std::shared_ptr<RequestInfo> info =
        GetRequestInfo(browser_id, context_id, request_id, true);
    if (!info) return;
    CefRefPtr<CefV8Context> context = GetContextByID(context_id);
    if (context && context->IsValid() && info->failure_callback) {
      // The callback gets two arguments, the error code and then the message.
      info->failure_callback->ExecuteFunctionWithContext(
          context, nullptr,
          {CefV8Value::CreateInt(error_code),
           CefV8Value::CreateString(error_message)});
    }
  }

  const CefMessageRouterConfig config_;
  const std::string query_message_name_;
  const std::string cancel_message_name_;
  // Separate counters, so context ids and request ids each start at 1.
  IdGenerator context_ids_;
  IdGenerator request_ids_;
  // Context id to context, filled on a context's first query and emptied when the context is
  // released.
  std::map<int, CefRefPtr<CefV8Context>> contexts_;
  RequestMap requests_;
};

}  // namespace

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
  // Same checks as the browser half, so both derive two distinct message names from the same
  // config.
  if (config.js_query_function.empty() || config.js_cancel_function.empty() ||
      config.js_query_function == config.js_cancel_function)
    return nullptr;
  return new MessageRouterRendererSideImpl(config);
}
