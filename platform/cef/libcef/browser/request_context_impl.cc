// Request contexts: the global one and independent ones.
#include <mutex>

#include "include/cef_request_context.h"
#include "include/cef_scheme.h"
#include "libcef/common/context.h"

namespace cef_runtime {
namespace {

// Contexts share storage exactly when their storage_root_ values match; the root is a pointer used
// only to compare identity.
class RequestContextImpl : public CefRequestContext {
 public:
  // A context made from another takes that one's root, so chains collapse onto the first context:
  // A made alone has root A, B made from A gets root A, and C made from B also gets root A, so all
  // three share.
  RequestContextImpl(bool is_global, const CefRequestContextSettings& settings,
                     CefRefPtr<CefRequestContextHandler> handler,
                     CefRefPtr<RequestContextImpl> shared_with)
      : is_global_(is_global),
        settings_(settings),
        handler_(handler),
        storage_root_(shared_with ? shared_with->storage_root_ : this) {}

  bool IsSame(CefRefPtr<CefRequestContext> other) override {
    if (!other) return false;
    if (other.get() == this) return true;
    // Every handle of the global context is the same context.
    return is_global_ && other->IsGlobal();
  }
  // A null handle or a context of another class fails the cast, so this returns false. The global
  // context and an independent one have different roots.
  bool IsSharingWith(CefRefPtr<CefRequestContext> other) override {
    auto* impl = dynamic_cast<RequestContextImpl*>(other.get());
    return impl && (IsSame(other) || impl->storage_root_ == storage_root_);
  }
  bool IsGlobal() override { return is_global_; }
  CefRefPtr<CefRequestContextHandler> GetHandler() override { return handler_; }
  CefString GetCachePath() override { return settings_.cache_path; }
  CefRefPtr<CefCookieManager> GetDefaultCookieManager(
      CefRefPtr<CefCompletionCallback> callback) override {
    // The global context hands out the global manager each time. Other contexts create one manager
    // lazily under |mutex_| and return it on every later call, so |callback| is passed on only by
    // the first call.
    if (is_global_) return CefCookieManager::GetGlobalManager(callback);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cookies_)
      cookies_ = CefCookieManager::CreateManager(settings_.cache_path, false,
                                                 callback);
    return cookies_;
  }
  bool RegisterSchemeHandlerFactory(
      const CefString& scheme_name, const CefString& domain_name,
      CefRefPtr<CefSchemeHandlerFactory> factory) override {
    // One registry serves every context here.
    return CefRegisterSchemeHandlerFactory(scheme_name, domain_name, factory);
  }
  bool ClearSchemeHandlerFactories() override {
    return CefClearSchemeHandlerFactories();
  }

 private:
  const bool is_global_;
  const CefRequestContextSettings settings_;
  CefRefPtr<CefRequestContextHandler> handler_;
  const void* storage_root_;  // identity only, never dereferenced
  std::mutex mutex_;
  CefRefPtr<CefCookieManager> cookies_;
  IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

}  // namespace
}  // namespace cef_runtime

CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  if (!ctx.initialized) return nullptr;
  // The global context is created once, under the context's mutex, on the first call after
  // initialization. Before that, the call returns null.
  if (!ctx.global_request_context) {
    ctx.global_request_context = new cef_runtime::RequestContextImpl(
        true, CefRequestContextSettings(), nullptr, nullptr);
  }
  return ctx.global_request_context;
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    const CefRequestContextSettings& settings,
    CefRefPtr<CefRequestContextHandler> handler) {
  return new cef_runtime::RequestContextImpl(false, settings, handler, nullptr);
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(
    CefRefPtr<CefRequestContext> other,
    CefRefPtr<CefRequestContextHandler> handler) {
  // If |other| is null or not of this class, |base| is null and the new context gets its own root,
  // sharing with nothing. Its settings are the defaults, so its cache path is whatever those
  // defaults hold.
  CefRefPtr<cef_runtime::RequestContextImpl> base(
      dynamic_cast<cef_runtime::RequestContextImpl*>(other.get()));
  return new cef_runtime::RequestContextImpl(false, CefRequestContextSettings(),
                                             handler, base);
}
