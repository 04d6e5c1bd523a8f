// The process messages between the two halves of the message router. Both
// halves include this header; nothing else depends on the layouts.
#ifndef CEF_LIBCEF_WRAPPER_MESSAGE_ROUTER_PROTOCOL_H_
#define CEF_LIBCEF_WRAPPER_MESSAGE_ROUTER_PROTOCOL_H_

#include <string>

#include "include/wrapper/cef_message_router.h"

namespace cef_message_router {

// Message names: the page function's name followed by "Msg".
inline std::string QueryMessageName(const CefMessageRouterConfig& config) {
  return config.js_query_function.ToString() + "Msg";
}
inline std::string CancelMessageName(const CefMessageRouterConfig& config) {
  return config.js_cancel_function.ToString() + "Msg";
}

// Renderer -> browser, named QueryMessageName(): a new query.
enum QueryArg {
  kQueryFrameIdLow = 0,   // int: low 32 bits of the frame identifier
  kQueryFrameIdHigh,      // int: high 32 bits
  kQueryContextId,        // int: the script context, unique in the renderer
  kQueryRequestId,        // int: the query, unique in its context (from 1)
  kQueryRequest,          // string: the request text
  kQueryPersistent,       // bool
  kQueryArgCount
};

// Renderer -> browser, named CancelMessageName(): the page canceled a query
// (request id kReservedId: every query of the context).
enum CancelArg {
  kCancelContextId = 0,  // int
  kCancelRequestId,      // int
  kCancelArgCount
};

// Browser -> renderer, named QueryMessageName(): an answer.
enum ReplyArg {
  kReplyContextId = 0,  // int
  kReplyRequestId,      // int
  kReplyIsSuccess,      // bool
  kReplyResponse,       // string, when kReplyIsSuccess
  kReplyErrorCode = kReplyResponse,  // int, otherwise
  kReplyErrorMessage,                // string, otherwise
};

constexpr int kReservedId = 0;

// The failure of a query no handler took, or one canceled by the browser.
constexpr int kCanceledErrorCode = -1;
constexpr char kCanceledErrorMessage[] = "The query has been canceled";

}  // namespace cef_message_router

#endif  // CEF_LIBCEF_WRAPPER_MESSAGE_ROUTER_PROTOCOL_H_
