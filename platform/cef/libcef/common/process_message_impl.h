// Runtime-side control of process messages. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_PROCESS_MESSAGE_IMPL_H_
#define CEF_LIBCEF_COMMON_PROCESS_MESSAGE_IMPL_H_

#include <memory>

#include "include/cef_process_message.h"

namespace cef_internal {

class ListStorage;

// A message over existing argument storage, which it takes as its own.
CefRefPtr<CefProcessMessage> CreateProcessMessage(
    const CefString& name, std::shared_ptr<ListStorage> args);

// Freezes |message| and its whole argument list, as happens when a message
// is sent or received. Handles obtained earlier become read-only as well.
// Does nothing for a null message.
void MakeProcessMessageReadOnly(CefRefPtr<CefProcessMessage> message);

}  // namespace cef_internal

#endif  // CEF_LIBCEF_COMMON_PROCESS_MESSAGE_IMPL_H_
