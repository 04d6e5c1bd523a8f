/*
 * Runs one engine URL request at a time and gathers its body. Get and Post build a request and
 * hand it to Request, which cancels any current one, empties the body and starts the new one with
 * this object as its client. Data callbacks append only while their request is the current one,
 * and on completion the listener gets the error code and the whole body.
 */
#include "browser/UrlRequestClient.h"

#include <utility>

UrlRequestClient::UrlRequestClient(UrlRequestListener* listener) : listener(listener) {}

UrlRequestClient::~UrlRequestClient() { CancelPendingRequest(); }

void UrlRequestClient::Get(const std::string& url, const CefRequest::HeaderMap& headers) {
  scoped_refptr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("GET");
  request->SetHeaderMap(headers);
  Request(request);
}

void UrlRequestClient::Post(const std::string& url, scoped_refptr<CefPostData> postData,
                            const CefRequest::HeaderMap& headers) {
  scoped_refptr<CefRequest> request = CefRequest::Create();
  request->SetURL(url);
  request->SetMethod("POST");
  request->SetHeaderMap(headers);
  request->SetPostData(postData);
  Request(request);
}

void UrlRequestClient::Request(scoped_refptr<CefRequest> request) {
  // One request at a time: bodies of two requests never mix.
  CancelPendingRequest();
  body.clear();
  urlRequest = CefURLRequest::Create(request, this, nullptr);
}

void UrlRequestClient::CancelPendingRequest() {
  if (!urlRequest) return;
  // Moving the pointer out first leaves urlRequest null before Cancel runs, so any callback
  // reached from the cancelled request no longer matches the current one and is ignored.
  scoped_refptr<CefURLRequest> request = std::move(urlRequest);
  request->Cancel();
}

void UrlRequestClient::OnRequestComplete(scoped_refptr<CefURLRequest> request) {
  // Callbacks from a cancelled or replaced request fail the pointer comparison and are dropped;
  // with no listener nothing is reported at all.
  if (!listener || request.get() != urlRequest.get()) return;
  // The listener may start the next request, which empties |body|.
  std::string received;
  received.swap(body);
  listener->OnUrlRequestComplete(request->GetRequestError(), received);
  request->Cancel();
}

void UrlRequestClient::OnUploadProgress(scoped_refptr<CefURLRequest>, int64, int64) {}

void UrlRequestClient::OnDownloadProgress(scoped_refptr<CefURLRequest>, int64, int64) {}

void UrlRequestClient::OnDownloadData(scoped_refptr<CefURLRequest> request, const void* data,
                                      size_t data_length) {
  if (request.get() != urlRequest.get()) return;
  // Chunks are appended in arrival order, so the body is whole only once the request completes.
  body.append(static_cast<const char*>(data), data_length);
}

bool UrlRequestClient::GetAuthCredentials(bool, const CefString&, int, const CefString&,
                                          const CefString&, scoped_refptr<CefAuthCallback>) {
  return false;
}
