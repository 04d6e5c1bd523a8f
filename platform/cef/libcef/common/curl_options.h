// What the engine's libcurl transfers share. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_CURL_OPTIONS_H_
#define CEF_LIBCEF_COMMON_CURL_OPTIONS_H_

#include <curl/curl.h>

#include <string>

namespace cef_runtime {

// libcurl's process-wide set-up, done once before the first transfer.
void InitCurlOnce();

// Fetches |url| over http or https only, redirects included (at most 10
// followed), with the server's certificate checked, no signals, and
// |connect_timeout_seconds| to connect.
void SetCommonCurlOptions(CURL* curl, const std::string& url,
                          long connect_timeout_seconds);

// Hands the response head, the body and the progress to |transfer|'s
// static OnHeader, OnData and OnProgress (libcurl's header, write and
// transfer-info callbacks), with |transfer| as their data.
template <typename Transfer>
void SetCurlCallbacks(CURL* curl, Transfer* transfer) {
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer);
}

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_CURL_OPTIONS_H_
