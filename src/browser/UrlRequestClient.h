// One HTTP GET or POST at a time for the host, through the engine's network
// stack; the host hears the error code and the whole body at the end.
#ifndef PONTIS_SRC_BROWSER_URLREQUESTCLIENT_H_
#define PONTIS_SRC_BROWSER_URLREQUESTCLIENT_H_

#include <string>

#include "include/cef_request.h"
#include "include/cef_urlrequest.h"
#include "pontis_export.h"

// Supplied by the host.
class PONTIS_EXPORT UrlRequestListener {
 public:
  virtual ~UrlRequestListener() {}
  // Once per request that ends while it is the client's current one: the
  // engine's error code (0 when there was none; an HTTP error status is no
  // error) and the body received.
  virtual void OnUrlRequestComplete(int errorCode, const std::string& body) = 0;
};

// Use it on one engine thread (the one that makes the requests); the engine
// calls it back there. The listener is not owned and may be null; it must
// outlive the requests in flight (CancelPendingRequest ends them).
class PONTIS_EXPORT UrlRequestClient : public CefURLRequestClient {
 public:
  explicit UrlRequestClient(UrlRequestListener* listener);
  ~UrlRequestClient() override;

  void Get(const std::string& url, const CefRequest::HeaderMap& headers);
  void Post(const std::string& url, scoped_refptr<CefPostData> postData,
            const CefRequest::HeaderMap& headers);
  // Starts |request| in place of the current one, which is cancelled: the
  // listener hears only of the new one.
  void Request(scoped_refptr<CefRequest> request);
  // Cancels the current request, if any, and lets it go.
  void CancelPendingRequest();

  void OnRequestComplete(scoped_refptr<CefURLRequest> request) override;
  void OnUploadProgress(scoped_refptr<CefURLRequest> request, int64 current,
                        int64 total) override;
  void OnDownloadProgress(scoped_refptr<CefURLRequest> request, int64 current,
                          int64 total) override;
  void OnDownloadData(scoped_refptr<CefURLRequest> request, const void* data,
                      size_t data_length) override;
  // No credentials are ever offered.
  bool GetAuthCredentials(bool isProxy, const CefString& host, int port,
                          const CefString& realm, const CefString& scheme,
                          scoped_refptr<CefAuthCallback> callback) override;

 private:
  UrlRequestListener* listener;
  scoped_refptr<CefURLRequest> urlRequest;
  std::string body;
  IMPLEMENT_REFCOUNTING(UrlRequestClient);
};

#endif  // PONTIS_SRC_BROWSER_URLREQUESTCLIENT_H_
