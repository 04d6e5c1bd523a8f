#include "libcef/navigation.h"

#include <sys/stat.h>

#include "libcef/browser_impl.h"
#include "libcef/context.h"

namespace cef_runtime {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string FileURLToPath(const std::string& url) {
  std::string rest = url.substr(7);  // after "file://"
  // "file://localhost/x" names the same file as "file:///x".
  if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
  const size_t cut = rest.find_first_of("?#");
  if (cut != std::string::npos) rest.resize(cut);
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = HexValue(rest[i + 1]);
      const int lo = HexValue(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        path.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    path.push_back(rest[i]);
  }
  return path;
}

cef_errorcode_t ClassifyLoad(const CefString& url, int* http_status) {
  const std::string text = url.ToString();
  const std::string lower = ToLower(text.substr(0, 7));
  *http_status = 0;
  if (lower == "file://") {
    struct stat st;
    const std::string path = FileURLToPath(text);
    // A URL with nothing after the prefix fails here. stat also succeeds for directories, so those
    // load as found.
    if (path.empty() || stat(path.c_str(), &st) != 0)
      return ERR_FILE_NOT_FOUND;
    *http_status = 200;
    return ERR_NONE;
  }
  // Network and custom-scheme pages are taken as served.
  *http_status = 200;
  return ERR_NONE;
}

void SimulatePageLoad(BrowserHostImpl* browser, int64_t frame_id,
                      const CefString& url, cef_transition_type_t tt) {
  // Holds a reference so the browser stays alive through every notification below.
  CefRefPtr<BrowserHostImpl> keep(browser);
  keep->RendererLoadingStateChange(true);
  keep->RendererLoadStart(frame_id, url, tt);
  int status = 0;
  const cef_errorcode_t error = ClassifyLoad(url, &status);
  if (error == ERR_NONE) {
    keep->RendererLoadEnd(frame_id, status);
  } else {
    // This text matches the only error ClassifyLoad returns.
    keep->RendererLoadError(frame_id, error, "net::ERR_FILE_NOT_FOUND", url);
  }
  keep->RendererLoadingStateChange(false);
}

}  // namespace cef_runtime
