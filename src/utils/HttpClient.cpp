#include "utils/HttpClient.h"

#include <curl/curl.h>

#include <iostream>
#include <mutex>

#include "sarn/Log.h"

namespace {

// libcurl's global set-up is not safe against itself on two threads, and
// its clean-up would pull the ground from under other clients still
// running, so it happens once for the process and is never undone.
void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
      std::cerr << "Init libcurl failed!" << std::endl;
    }
  });
}

// The only protocols a page-named URL may reach.
bool RestrictProtocols(CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500  // 7.85.0 added the text forms
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
  const long allowed = CURLPROTO_HTTP | CURLPROTO_HTTPS;
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, allowed) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, allowed) == CURLE_OK;
#endif
}

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

}  // namespace

void HttpClient::EasyDeleter::operator()(void* handle) const {
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

HttpClient::HttpClient() {
  InitCurlOnce();
  curlHandle_.reset(curl_easy_init());
}

HttpClient::~HttpClient() = default;

void HttpClient::setTimeouts(long connectMs, long totalMs) {
  connectTimeoutMs_ = connectMs > 0 ? connectMs : kDefaultConnectTimeoutMs;
  totalTimeoutMs_ = totalMs > 0 ? totalMs : kDefaultTotalTimeoutMs;
}

size_t HttpClient::onReadData(void* data, size_t length) {
  const size_t room =
      response_.size() < maxResponseBytes_ ? maxResponseBytes_ - response_.size() : 0;
  const size_t taken = length < room ? length : room;
  response_.append(static_cast<const char*>(data), taken);
  return taken;
}

size_t read_data(void* data, size_t size, size_t count, void* userData) {
  return static_cast<HttpClient*>(userData)->onReadData(data, size * count);
}

void HttpClient::post(const std::string& url, const std::map<std::string, std::string>& fields,
                      const std::map<std::string, std::string>& files) {
  reset();
  lastResult_ = CURLE_FAILED_INIT;
  lastStatus_ = 0;

  CURL* handle = static_cast<CURL*>(curlHandle_.get());
  if (handle) {
    // A client may post more than once; nothing of the previous post stays.
    curl_easy_reset(handle);
    bool ready = RestrictProtocols(handle);
    ready = ready && curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &read_data);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
    // Worker threads must not get signals from libcurl's resolver time-outs.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs_);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, totalTimeoutMs_);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);

    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(handle));
    ready = ready && form != nullptr;
    if (ready) {
      for (const auto& field : fields) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, field.first.c_str());
        // Sized, so a value is sent byte for byte even with a NUL inside.
        curl_mime_data(part, field.second.data(), field.second.size());
      }
      for (const auto& file : files) {
        // Some receivers read the first part of the name, some the one typed
        // as a zip; both get the same bytes.
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, file.first.c_str());
        curl_mime_filedata(part, file.second.c_str());
        part = curl_mime_addpart(form.get());
        curl_mime_name(part, file.first.c_str());
        curl_mime_filedata(part, file.second.c_str());
        curl_mime_type(part, "application/x-zip-compressed");
      }
      ready = curl_easy_setopt(handle, CURLOPT_MIMEPOST, form.get()) == CURLE_OK;
    }
    if (ready) {
      const CURLcode result = curl_easy_perform(handle);
      lastResult_ = result;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &lastStatus_);
      if (result != CURLE_OK) {
        Log(__FILE__, __LINE__, 2).Stream()
            << "post failed: " << curl_easy_strerror(result) << ", status " << lastStatus_;
      }
    } else {
      Log(__FILE__, __LINE__, 2).Stream() << "post not started: the request could not be set up";
    }
    // The form goes before the handle stops pointing at it.
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, static_cast<curl_mime*>(nullptr));
  }

  if (IHttpClientDelegate* target = delegate_) {
    // A copy, since the delegate may delete this client, and the response
    // with it, while it still reads the text.
    const std::string response = response_;
    target->OnCompletion(this, response);
  }
}
