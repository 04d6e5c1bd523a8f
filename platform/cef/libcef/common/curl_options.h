// What the engine's libcurl transfers share. Private to the runtime.
#ifndef CEF_LIBCEF_COMMON_CURL_OPTIONS_H_
#define CEF_LIBCEF_COMMON_CURL_OPTIONS_H_

#include <curl/curl.h>

#include <cstdint>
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

// One line of a response head as libcurl hands it to a header callback.
struct HeadLine {
  enum Kind {
    kStatus,  // "HTTP/...": a new response begins
    kEnd,     // the blank line that ends a head
    kField,   // "name: value"
    kOther,   // anything else (ignored)
  };
  Kind kind = kOther;
  // Without the spaces, tabs and line break around them; |text| is the
  // whole line (a status line).
  std::string name;
  std::string value;
  std::string text;
};
HeadLine ReadHeadLine(const char* data, size_t size);

// Whether |name| is |lower_name| in any case.
bool FieldIs(const std::string& name, const char* lower_name);

// The body length a head declares in its Content-Length fields. A value is
// a decimal number (a list of equal numbers is that number); every field
// must agree. Junk, a number beyond 63 bits or values that differ make the
// length unreadable: such an answer has no end the client can trust, and
// fails rather than being read to the connection's end as if whole.
class DeclaredLength {
 public:
  void Add(const std::string& value);
  bool readable() const { return readable_; }
  int64_t value() const { return value_; }  // -1 when none is declared

 private:
  bool readable_ = true;
  int64_t value_ = -1;
};

}  // namespace cef_runtime

#endif  // CEF_LIBCEF_COMMON_CURL_OPTIONS_H_
