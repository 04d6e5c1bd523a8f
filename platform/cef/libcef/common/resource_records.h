// Page requests (XMLHttpRequest, fetch) as they cross between a renderer
// and the browser process. Private to the runtime.
//
//   kResourceRequest  renderer -> browser  [id, frame id, method, url,
//                                           headers, body]
//   kResourceCancel   renderer -> browser  [id]
//   kResourceResponse browser -> renderer  [id, error, status, status text,
//                                           mime type, headers, body, url]
// Headers travel as one list of texts, name and value in turn; bodies as
// binary values (null when empty).
#ifndef CEF_LIBCEF_COMMON_RESOURCE_RECORDS_H_
#define CEF_LIBCEF_COMMON_RESOURCE_RECORDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cef_ipc {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ResourceRequest {
  int id = 0;  // unique among the renderer process's requests
  int64_t frame_id = 0;
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;
};

struct ResourceResponse {
  int id = 0;
  int error = 0;  // a cef_errorcode_t; 0 when a response came
  int status = 0;
  std::string status_text;
  std::string mime_type;
  HeaderList headers;
  std::string body;
  std::string url;
};

std::string EncodeResourceRequest(const ResourceRequest& request);
std::optional<ResourceRequest> DecodeResourceRequest(const std::string& payload);
std::string EncodeResourceCancel(int id);
std::optional<int> DecodeResourceCancel(const std::string& payload);
std::string EncodeResourceResponse(const ResourceResponse& response);
std::optional<ResourceResponse> DecodeResourceResponse(const std::string& payload);

// The largest body a response may carry: the rest of a frame is left for
// the head.
constexpr size_t kMaxResourceBody = 48u * 1024u * 1024u;

}  // namespace cef_ipc

#endif  // CEF_LIBCEF_COMMON_RESOURCE_RECORDS_H_
