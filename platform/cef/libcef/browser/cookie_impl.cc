// The cookie manager: an in-memory store per manager, and the schemes that
// may carry cookies.
#include <mutex>
#include <vector>

#include "include/cef_cookie.h"
#include "libcef/common/context.h"

namespace cef_runtime {
namespace {

// A cookie's identity is its url_host together with its name: SetCookie replaces on that pair and
// Remove deletes by it.
struct StoredCookie {
  std::string url_host;
  CefCookie cookie;
};

std::string HostOf(const std::string& url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return std::string();
  const size_t start = scheme_end + 3;
  const size_t end = url.find_first_of("/:?#", start);
  return ToLower(url.substr(start, end == std::string::npos ? std::string::npos
                                                              : end - start));
}

// A null callback is ignored. If posting to the IO thread fails, OnComplete runs at once on the
// calling thread, so the callback still fires.
void CompleteOnIO(CefRefPtr<CefCompletionCallback> callback) {
  if (!callback) return;
  if (!PostToThread(TID_IO, [callback]() { callback->OnComplete(); }))
    callback->OnComplete();
}

class CookieManagerImpl : public CefCookieManager {
 public:
  explicit CookieManagerImpl(bool is_global) : is_global_(is_global) {}

  // Only the global manager writes the schemes, into the shared Context under its mutex. Other
  // managers just complete the callback.
  void SetSupportedSchemes(const std::vector<CefString>& schemes,
                           CefRefPtr<CefCompletionCallback> callback) override {
    if (is_global_) {
      std::vector<std::string> names;
      for (const CefString& s : schemes) names.push_back(s.ToString());
      Context& ctx = Context::Get();
      std::lock_guard<std::mutex> lock(ctx.mutex());
      ctx.cookie_schemes = names;
    }
    CompleteOnIO(callback);
  }

  bool VisitAllCookies(CefRefPtr<CefCookieVisitor> visitor) override {
    // An empty host tells Visit not to filter by host.
    return Visit(std::string(), visitor);
  }

  bool VisitUrlCookies(const CefString& url, bool includeHttpOnly,
                       CefRefPtr<CefCookieVisitor> visitor) override {
    return Visit(HostOf(url.ToString()), visitor, includeHttpOnly);
  }

  // Rejects an empty host or an empty name. Otherwise it erases at most one entry with the same
  // host and name, then appends the new cookie, so a replaced cookie moves to the end of the
  // visiting order.
  bool SetCookie(const CefString& url, const CefCookie& cookie,
                 CefRefPtr<CefSetCookieCallback> callback) override {
    const std::string host = HostOf(url.ToString());
    const bool ok = !host.empty() && !cookie.name.empty();
    if (ok) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
        if (it->url_host == host && it->cookie.name == cookie.name) {
          cookies_.erase(it);
          break;
        }
      }
      cookies_.push_back(StoredCookie{host, cookie});
    }
    if (callback)
      PostToThread(TID_IO, [callback, ok]() { callback->OnComplete(ok); });
    return ok;
  }

  // An empty url matches every host and an empty cookie_name matches every name, so both empty
  // clears the whole store. The callback receives the number removed.
  bool DeleteCookies(const CefString& url, const CefString& cookie_name,
                     CefRefPtr<CefDeleteCookiesCallback> callback) override {
    const std::string host = HostOf(url.ToString());
    int deleted = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = cookies_.begin(); it != cookies_.end();) {
        const bool match =
            (url.empty() || it->url_host == host) &&
            (cookie_name.empty() || it->cookie.name == cookie_name);
        if (match) {
          it = cookies_.erase(it);
          ++deleted;
        } else {
          ++it;
        }
      }
    }
    if (callback)
      PostToThread(TID_IO,
                   [callback, deleted]() { callback->OnComplete(deleted); });
    return true;
  }

  // The path and the persistence flag are ignored; this store lives only in memory.
  bool SetStoragePath(const CefString& /*path*/,
                      bool /*persist_session_cookies*/,
                      CefRefPtr<CefCompletionCallback> callback) override {
    CompleteOnIO(callback);
    return true;
  }

  bool FlushStore(CefRefPtr<CefCompletionCallback> callback) override {
    CompleteOnIO(callback);
    return true;
  }

 private:
  // Copies the matching cookies under the lock, then visits the copy on the IO thread with no lock
  // held, so the visitor can call back into this manager. |self| keeps the manager alive until the
  // task has run.
  bool Visit(const std::string& host, CefRefPtr<CefCookieVisitor> visitor,
             bool include_http_only = true) {
    if (!visitor) return false;
    std::vector<StoredCookie> snapshot;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const StoredCookie& c : cookies_) {
        if (!host.empty() && c.url_host != host) continue;
        if (!include_http_only && c.cookie.httponly) continue;
        snapshot.push_back(c);
      }
    }
    CefRefPtr<CookieManagerImpl> self(this);
    PostToThread(TID_IO, [self, snapshot, visitor]() {
      const int total = static_cast<int>(snapshot.size());
      for (int i = 0; i < total; ++i) {
        bool remove = false;
        // Removal is applied before checking go_on, so a visitor can delete the cookie it stops
        // on.
        const bool go_on = visitor->Visit(snapshot[i].cookie, i, total, remove);
        if (remove) self->Remove(snapshot[i]);
        if (!go_on) break;
      }
    });
    return true;
  }

  void Remove(const StoredCookie& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it) {
      if (it->url_host == c.url_host && it->cookie.name == c.cookie.name) {
        cookies_.erase(it);
        return;
      }
    }
  }

  const bool is_global_;
  std::mutex mutex_;
  std::vector<StoredCookie> cookies_;
  IMPLEMENT_REFCOUNTING(CookieManagerImpl);
};

}  // namespace
}  // namespace cef_runtime

// Returns null until the Context is initialized. The global manager is created lazily under the
// context mutex, so callers that race here share one instance.
CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(
    CefRefPtr<CefCompletionCallback> callback) {
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  CefRefPtr<CefCookieManager> manager;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (!ctx.initialized) return nullptr;
    if (!ctx.global_cookie_manager)
      ctx.global_cookie_manager = new cef_runtime::CookieManagerImpl(true);
    manager = ctx.global_cookie_manager;
  }
  cef_runtime::CompleteOnIO(callback);
  return manager;
}

// Each call makes a separate, empty, non-global store.
CefRefPtr<CefCookieManager> CefCookieManager::GetBlockingManager() {
  return new cef_runtime::CookieManagerImpl(false);
}

CefRefPtr<CefCookieManager> CefCookieManager::CreateManager(
    const CefString& /*path*/, bool /*persist_session_cookies*/,
    CefRefPtr<CefCompletionCallback> callback) {
  // Returns null unless the context's task runner is running; the path is unused.
  if (!cef_runtime::Context::Get().tasks().running()) return nullptr;
  cef_runtime::CompleteOnIO(callback);
  return new cef_runtime::CookieManagerImpl(false);
}
