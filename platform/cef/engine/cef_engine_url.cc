// The driver's part for the embedder's own requests.
#include "engine/cef_engine.h"
#include "libcef/common/url_request_impl.h"

namespace cef_engine {

void SetURLRequestTimeouts(long connect_seconds, long stall_seconds) {
  cef_runtime::SetURLRequestTimeouts(connect_seconds, stall_seconds);
}

int LiveURLRequestCount() { return cef_runtime::LiveURLRequestCount(); }

}  // namespace cef_engine
