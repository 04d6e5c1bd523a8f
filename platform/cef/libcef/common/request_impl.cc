/*
 * Implements the request, post data, post data element and response objects handed to handlers,
 * plus the runtime helpers that build and freeze them. Each object guards its fields with its own
 * mutex, and each public setter does nothing once the object is read-only. Freezing runs downward:
 * a request freezes its post data, which freezes its elements, so a handler given a read-only
 * request cannot change the body either. Navigation and resource requests draw identifiers from
 * one process-wide atomic counter; requests made through CefRequest::Create keep identifier 0.
 */
#include "libcef/common/request_impl.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "libcef/common/context.h"

namespace cef_runtime {
namespace {

// Starts at 1 so that 0 stays free for requests that never got an identifier. fetch_add hands out
// the old value, so the first request gets 1 and the next gets 2.
std::atomic<uint64_t> g_next_request_id{1};

class PostDataElementImpl : public CefPostDataElement {
 public:
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_only_;
  }
  void SetToEmpty() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    type_ = PDE_TYPE_EMPTY;
    file_.clear();
    bytes_.clear();
  }
  void SetToFile(const CefString& fileName) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    type_ = PDE_TYPE_FILE;
    file_ = fileName;
    bytes_.clear();
  }
  void SetToBytes(size_t size, const void* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    type_ = PDE_TYPE_BYTES;
    file_.clear();
    const char* p = static_cast<const char*>(bytes);
    // A null pointer stores no bytes whatever size says, yet the type still becomes
    // PDE_TYPE_BYTES.
    bytes_.assign(p, p + (p ? size : 0));
  }
  Type GetType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return type_;
  }
  CefString GetFile() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return file_;
  }
  size_t GetBytesCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
  }
  // Copies at most |size| bytes from the start: with 10 stored and size 4, four bytes are written
  // and 4 is returned. A null buffer copies nothing and returns 0 even when bytes are stored;
  // GetBytesCount gives the full size.
  size_t GetBytes(size_t size, void* bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = size < bytes_.size() ? size : bytes_.size();
    if (n && bytes) std::memcpy(bytes, bytes_.data(), n);
    return bytes ? n : 0;
  }
  void SetReadOnly() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = true;
  }

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  Type type_ = PDE_TYPE_EMPTY;
  CefString file_;
  std::vector<char> bytes_;
  IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

class PostDataImpl : public CefPostData {
 public:
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_only_;
  }
  // This implementation always reports that no element was excluded.
  bool HasExcludedElements() override { return false; }
  size_t GetElementCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return elements_.size();
  }
  // Copies the vector of references, so the caller shares the element objects themselves. Later
  // adds or removes here do not change the caller's vector.
  void GetElements(ElementVector& elements) override {
    std::lock_guard<std::mutex> lock(mutex_);
    elements = elements_;
  }
  // Matches by object identity, not by content, and removes only the first match. Returns false
  // when read-only or when the element is not found.
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return false;
    for (auto it = elements_.begin(); it != elements_.end(); ++it) {
      if (it->get() == element.get()) {
        elements_.erase(it);
        return true;
      }
    }
    return false;
  }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Null elements and an element already in the list are refused, so each object appears at most
    // once.
    if (read_only_ || !element) return false;
    for (const auto& e : elements_)
      if (e.get() == element.get()) return false;
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Does nothing when read-only; being void, it cannot report that.
    if (!read_only_) elements_.clear();
  }
  // Freezes only elements of PostDataElementImpl; elements of another implementation stay
  // writable. Each element's lock is taken while this object's lock is held, so locks nest post
  // data first, then element.
  void SetReadOnly() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = true;
    for (const auto& e : elements_)
      if (auto* impl = dynamic_cast<PostDataElementImpl*>(e.get()))
        impl->SetReadOnly();
  }

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  ElementVector elements_;
  IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// Starts as a GET with identifier 0, RT_SUB_RESOURCE and TT_EXPLICIT, until SetNavigation or
// SetResource changes them.
class RequestImpl : public CefRequest {
 public:
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_only_;
  }
  CefString GetURL() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return url_;
  }
  void SetURL(const CefString& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) url_ = url;
  }
  CefString GetMethod() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return method_;
  }
  void SetMethod(const CefString& method) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) method_ = method;
  }
  void SetReferrer(const CefString& referrer_url,
                   ReferrerPolicy policy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    referrer_ = referrer_url;
    policy_ = policy;
  }
  CefString GetReferrerURL() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return referrer_;
  }
  ReferrerPolicy GetReferrerPolicy() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return policy_;
  }
  CefRefPtr<CefPostData> GetPostData() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return post_data_;
  }
  void SetPostData(CefRefPtr<CefPostData> postData) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    post_data_ = postData;
    // Attaching a body to a GET turns it into a POST, while other methods are kept. Clearing the
    // body never turns a POST back into a GET.
    if (post_data_ && method_ == CefString("GET")) method_ = "POST";
  }
  void GetHeaderMap(HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(mutex_);
    headerMap = headers_;
  }
  void SetHeaderMap(const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) headers_ = headerMap;
  }
  // Stores all four values as given, without the GET-to-POST switch that SetPostData applies, so a
  // GET with a body stays a GET here.
  void Set(const CefString& url, const CefString& method,
           CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_only_) return;
    url_ = url;
    method_ = method;
    post_data_ = postData;
    headers_ = headerMap;
  }
  int GetFlags() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return flags_;
  }
  void SetFlags(int flags) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) flags_ = flags;
  }
  CefString GetFirstPartyForCookies() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return first_party_;
  }
  void SetFirstPartyForCookies(const CefString& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) first_party_ = url;
  }
  ResourceType GetResourceType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return resource_type_;
  }
  TransitionType GetTransitionType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return transition_type_;
  }
  uint64 GetIdentifier() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return identifier_;
  }

  // Unlike the public setters, ignores read_only_. Marks the request as a main-frame load and
  // takes a new identifier on every call, so two calls use up two numbers.
  void SetNavigation(cef_transition_type_t tt) {
    std::lock_guard<std::mutex> lock(mutex_);
    transition_type_ = tt;
    resource_type_ = RT_MAIN_FRAME;
    identifier_ = g_next_request_id.fetch_add(1);
  }
  // Also ignores read_only_. Keeps the transition type and takes a new identifier.
  void SetResource(cef_resource_type_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    resource_type_ = type;
    identifier_ = g_next_request_id.fetch_add(1);
  }
  // Copies the post data reference under the lock and freezes it after the lock is released. This
  // request's lock is therefore never held while the post data's lock is taken. Only PostDataImpl
  // bodies are frozen.
  void SetReadOnly() {
    CefRefPtr<CefPostData> post;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      read_only_ = true;
      post = post_data_;
    }
    if (auto* impl = dynamic_cast<PostDataImpl*>(post.get()))
      impl->SetReadOnly();
  }

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  CefString url_;
  CefString method_ = "GET";
  CefString referrer_;
  ReferrerPolicy policy_ = REFERRER_POLICY_DEFAULT;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  int flags_ = UR_FLAG_NONE;
  CefString first_party_;
  ResourceType resource_type_ = RT_SUB_RESOURCE;
  TransitionType transition_type_ = TT_EXPLICIT;
  uint64 identifier_ = 0;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Defaults to ERR_NONE, status 0, and no status text, MIME type or headers.
class ResponseImpl : public CefResponse {
 public:
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return read_only_;
  }
  cef_errorcode_t GetError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }
  void SetError(cef_errorcode_t error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) error_ = error;
  }
  int GetStatus() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  void SetStatus(int status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) status_ = status;
  }
  CefString GetStatusText() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_text_;
  }
  void SetStatusText(const CefString& statusText) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) status_text_ = statusText;
  }
  CefString GetMimeType() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return mime_type_;
  }
  void SetMimeType(const CefString& mimeType) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) mime_type_ = mimeType;
  }
  // Finds headers case-insensitively by lower-casing both names. With several headers of one name,
  // the first in map order wins; no match yields an empty string.
  CefString GetHeader(const CefString& name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string wanted = ToLower(name.ToString());
    for (const auto& h : headers_)
      if (ToLower(h.first.ToString()) == wanted) return h.second;
    return CefString();
  }
  void GetHeaderMap(HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(mutex_);
    headerMap = headers_;
  }
  void SetHeaderMap(const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!read_only_) headers_ = headerMap;
  }
  void SetReadOnly() {
    std::lock_guard<std::mutex> lock(mutex_);
    read_only_ = true;
  }

 private:
  std::mutex mutex_;
  bool read_only_ = false;
  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;
  CefString status_text_;
  CefString mime_type_;
  HeaderMap headers_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

// With |from|, copies its method, headers, flags and referrer, and stores the post data object it
// returns as is, so both requests share it. Its identifier, resource type, transition and first
// party are not carried over. Without |from|, the request is a plain GET to |url|. Either way
// |url| becomes the first party for cookies, and SetNavigation runs last to stamp the type and
// identifier.
CefRefPtr<CefRequest> CreateNavigationRequest(const CefString& url,
                                              cef_transition_type_t tt,
                                              CefRefPtr<CefRequest> from) {
  CefRefPtr<RequestImpl> request = new RequestImpl();
  if (from) {
    CefRequest::HeaderMap headers;
    from->GetHeaderMap(headers);
    request->Set(url, from->GetMethod(), from->GetPostData(), headers);
    request->SetFlags(from->GetFlags());
    request->SetReferrer(from->GetReferrerURL(), from->GetReferrerPolicy());
  } else {
    request->SetURL(url);
  }
  request->SetFirstPartyForCookies(url);
  request->SetNavigation(tt);
  return request.get();
}

// An empty |body| leaves the request without post data; otherwise one bytes element holds a copy
// of it. The method is taken as given, so a GET with a body stays a GET.
CefRefPtr<CefRequest> CreateResourceRequest(const CefString& url, const CefString& method,
                                            const CefRequest::HeaderMap& headers,
                                            const std::string& body,
                                            cef_resource_type_t resource_type,
                                            const CefString& first_party) {
  CefRefPtr<RequestImpl> request = new RequestImpl();
  CefRefPtr<CefPostData> post;
  if (!body.empty()) {
    post = CefPostData::Create();
    CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
    element->SetToBytes(body.size(), body.data());
    post->AddElement(element);
  }
  request->Set(url, method, post, headers);
  request->SetFirstPartyForCookies(first_party);
  request->SetResource(resource_type);
  return request.get();
}

// Requests of another implementation, and a null request, are left as they are; the same holds for
// responses below.
void MakeRequestReadOnly(CefRefPtr<CefRequest> request) {
  if (auto* impl = dynamic_cast<RequestImpl*>(request.get()))
    impl->SetReadOnly();
}

void MakeResponseReadOnly(CefRefPtr<CefResponse> response) {
  if (auto* impl = dynamic_cast<ResponseImpl*>(response.get()))
    impl->SetReadOnly();
}

}  // namespace cef_runtime

// The public factories give plain writable objects. A request from here keeps identifier 0 and the
// RequestImpl defaults.
CefRefPtr<CefRequest> CefRequest::Create() {
  return new cef_runtime::RequestImpl();
}

CefRefPtr<CefPostData> CefPostData::Create() {
  return new cef_runtime::PostDataImpl();
}

CefRefPtr<CefPostDataElement> CefPostDataElement::Create() {
  return new cef_runtime::PostDataElementImpl();
}

CefRefPtr<CefResponse> CefResponse::Create() {
  return new cef_runtime::ResponseImpl();
}
