// A small HTTP client over libcurl: one multipart form POST at a time, with
// the response body handed to a delegate when the transfer is over.
//
// Only http and https are spoken (also after a redirect, which is not
// followed anyway), TLS peers are verified, and every transfer is bounded by
// a connect and a total time-out, so a page that names the URL can reach
// neither local files nor other protocols and cannot hang a worker forever.
#ifndef PONTIS_SRC_UTILS_HTTPCLIENT_H_
#define PONTIS_SRC_UTILS_HTTPCLIENT_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "pontis_export.h"

class HttpClient;

// Told once per post, at its end, on the thread that ran the post.
class IHttpClientDelegate {
 public:
  virtual void OnCompletion(HttpClient* client, const std::string& response) = 0;

 protected:
  ~IHttpClientDelegate() = default;
};

class PONTIS_EXPORT HttpClient {
 public:
  static constexpr long kDefaultConnectTimeoutMs = 30 * 1000;
  static constexpr long kDefaultTotalTimeoutMs = 5 * 60 * 1000;
  // A body larger than this is cut off there: the transfer stops and the
  // bytes received so far are the response.
  static constexpr size_t kDefaultMaxResponseBytes = 8 * 1024 * 1024;

  // Initialises libcurl for the process on first use (once, whichever
  // thread gets there first).
  HttpClient();
  virtual ~HttpClient();

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Not owned. Set before post().
  void setDelegate(IHttpClientDelegate* delegate) { delegate_ = delegate; }
  IHttpClientDelegate* delegate() const { return delegate_; }

  // An opaque pointer the owner stores and reads back; not owned.
  void setContext(void* context) { context_ = context; }
  void* context() const { return context_; }

  // Values of zero or below keep the defaults.
  void setTimeouts(long connectMs, long totalMs);
  void setMaxResponseBytes(size_t bytes) { maxResponseBytes_ = bytes; }

  // One multipart/form-data POST to |url|: a text part for each field (in
  // the maps' key order), then for each file two file parts of the same
  // name, the second typed "application/x-zip-compressed". Blocks until the
  // transfer ends. The response is whatever body arrived, whatever the
  // status; empty when the transfer failed before a body came back. The
  // delegate call is the last thing post() does, so the delegate may delete
  // this client from inside OnCompletion.
  void post(const std::string& url, const std::map<std::string, std::string>& fields,
            const std::map<std::string, std::string>& files);

  // Appends received bytes to the response. Answers |length|, or less (which
  // stops the transfer) once the size limit is reached.
  size_t onReadData(void* data, size_t length);
  void reset() { response_.clear(); }

  const std::string& response() const { return response_; }
  // libcurl's result code and the HTTP status of the latest post (0 when no
  // status line came back).
  int lastResult() const { return lastResult_; }
  long lastStatus() const { return lastStatus_; }

 private:
  struct EasyDeleter {
    void operator()(void* handle) const;
  };

  std::unique_ptr<void, EasyDeleter> curlHandle_;
  IHttpClientDelegate* delegate_ = nullptr;
  void* context_ = nullptr;
  std::string response_;
  long connectTimeoutMs_ = kDefaultConnectTimeoutMs;
  long totalTimeoutMs_ = kDefaultTotalTimeoutMs;
  size_t maxResponseBytes_ = kDefaultMaxResponseBytes;
  int lastResult_ = 0;
  long lastStatus_ = 0;
};

// libcurl's write callback: |userData| is the HttpClient.
PONTIS_EXPORT size_t read_data(void* data, size_t size, size_t count, void* userData);

#endif  // PONTIS_SRC_UTILS_HTTPCLIENT_H_
