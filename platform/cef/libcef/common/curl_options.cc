/*
 * Holds what the engine's libcurl transfers share: a one-time global set-up, common handle
 * options, and parsing of response-head lines. A header callback passes each raw line to
 * ReadHeadLine, matches field names with FieldIs and feeds each Content-Length value to a
 * DeclaredLength. The caller then asks that object for readable() and value().
 */
#include "libcef/common/curl_options.h"

#include <cctype>
#include <mutex>

namespace cef_runtime {

void InitCurlOnce() {
  static std::once_flag once;
  // Concurrent first callers all wait until curl_global_init has finished; its result is not
  // checked.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetCommonCurlOptions(CURL* curl, const std::string& url,
                          long connect_timeout_seconds) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Stops libcurl from using signals, which is needed when handles run on several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connect_timeout_seconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// A decimal number of at most 63 bits, nothing else; -1 otherwise.
int64_t DecimalOrMinusOne(const std::string& text) {
  // An empty value, such as from "Content-Length:", counts as junk.
  if (text.empty()) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // The check runs before the multiply, so "9223372036854775808" fails on its last digit instead
    // of wrapping.
    if (value > (INT64_MAX - (c - '0')) / 10) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

HeadLine ReadHeadLine(const char* data, size_t size) {
  HeadLine line;
  line.text = Trimmed(std::string(data, size));
  // The raw bytes are tested, not the trimmed text, so a line with a leading blank is not a status
  // line.
  if (size >= 5 && std::string(data, 5) == "HTTP/") {
    line.kind = HeadLine::kStatus;
    return line;
  }
  if (line.text.empty()) {
    line.kind = HeadLine::kEnd;
    return line;
  }
  const size_t colon = line.text.find(':');
  // A line with no colon stays kOther.
  if (colon == std::string::npos) return line;
  line.kind = HeadLine::kField;
  line.name = Trimmed(line.text.substr(0, colon));
  line.value = Trimmed(line.text.substr(colon + 1));
  return line;
}

// |lower_name| must be all lower case. "Content-Length" matches "content-length", but
// "Content-Lengths" does not, because both strings must end together.
bool FieldIs(const std::string& name, const char* lower_name) {
  size_t i = 0;
  for (; i < name.size() && lower_name[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) != lower_name[i]) return false;
  }
  return i == name.size() && !lower_name[i];
}

// Each comma-separated item must equal the first number seen. "5, 5" gives 5, while "5, 6" makes
// the length unreadable, and it stays unreadable from then on.
void DeclaredLength::Add(const std::string& value) {
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    const int64_t n = DecimalOrMinusOne(Trimmed(value.substr(start, comma - start)));
    if (n < 0 || (value_ >= 0 && n != value_)) {
      readable_ = false;
    } else {
      value_ = n;
    }
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

}  // namespace cef_runtime
