// Web requests made by the embedder itself, outside any page.
#ifndef CEF_INCLUDE_CEF_URLREQUEST_H_
#define CEF_INCLUDE_CEF_URLREQUEST_H_

#include "include/cef_auth_callback.h"
#include "include/cef_base.h"
#include "include/cef_request.h"
#include "include/cef_request_context.h"
#include "include/cef_response.h"

class CefURLRequestClient;

// One request in flight. Create it on an engine thread (UI or IO in the
// browser process, the renderer thread in a renderer): its client is called
// back on that thread, and only http and https are fetched.
class CefURLRequest : public virtual CefBaseRefCounted {
 public:
  typedef cef_urlrequest_status_t Status;
  typedef cef_errorcode_t ErrorCode;

  // Starts |request| (which becomes read-only). Null when the calling thread
  // is no engine thread or |request| or |client| is missing. A request that
  // cannot start (another scheme, a bad URL) still answers and completes
  // with its error, never inside this call. |request_context| is not used.
  static CefRefPtr<CefURLRequest> Create(
      CefRefPtr<CefRequest> request, CefRefPtr<CefURLRequestClient> client,
      CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefRequest> GetRequest() = 0;
  virtual CefRefPtr<CefURLRequestClient> GetClient() = 0;
  // UR_IO_PENDING until the request ends; then UR_SUCCESS, UR_CANCELED or
  // UR_FAILED.
  virtual Status GetRequestStatus() = 0;
  // ERR_NONE unless the request failed or was cancelled (ERR_ABORTED).
  virtual ErrorCode GetRequestError() = 0;
  // The response head once it has arrived (read-only); null before.
  virtual CefRefPtr<CefResponse> GetResponse() = 0;
  // Ends the request: no more data reaches the client, whose
  // OnRequestComplete follows with UR_CANCELED. Nothing for a request that
  // has ended.
  virtual void Cancel() = 0;
};

// What a CefURLRequest reports, on the thread that created it.
class CefURLRequestClient : public virtual CefBaseRefCounted {
 public:
  // Once, when the request has ended in any way.
  virtual void OnRequestComplete(CefRefPtr<CefURLRequest> request) = 0;
  // Only with UR_FLAG_REPORT_UPLOAD_PROGRESS and a body; |total| is the
  // body's size.
  virtual void OnUploadProgress(CefRefPtr<CefURLRequest> request,
                                int64 current, int64 total) = 0;
  // |total| is -1 while the size is not known.
  virtual void OnDownloadProgress(CefRefPtr<CefURLRequest> request,
                                  int64 current, int64 total) = 0;
  // The body in pieces, in order; not with UR_FLAG_NO_DOWNLOAD_DATA.
  virtual void OnDownloadData(CefRefPtr<CefURLRequest> request,
                              const void* data, size_t data_length) = 0;
  // The server asks for credentials: answer true and call |callback| (now
  // or later) to give them, or false to go on without, in which case the
  // server's refusal is the response.
  virtual bool GetAuthCredentials(bool isProxy, const CefString& host,
                                  int port, const CefString& realm,
                                  const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
};

#endif  // CEF_INCLUDE_CEF_URLREQUEST_H_
