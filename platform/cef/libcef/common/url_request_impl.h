// Requests the embedder makes with CefURLRequest. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_URL_REQUEST_IMPL_H_
#define CEF_LIBCEF_COMMON_URL_REQUEST_IMPL_H_

namespace cef_runtime {

// CefShutdown: requests still running are cancelled, their clients hear
// nothing more, and their transfers are waited for.
void ShutdownURLRequests();

// Seconds allowed to connect, and seconds without a byte moving either way
// before a request fails with ERR_TIMED_OUT (0: no limit, the default).
// Applies to requests started afterwards.
void SetURLRequestTimeouts(long connect_seconds, long stall_seconds);

// Requests that have not delivered their completion yet.
int LiveURLRequestCount();

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_URL_REQUEST_IMPL_H_
