// The registry of scheme handler factories.
#include "libcef/browser/scheme_impl.h"

#include "include/cef_scheme.h"
#include "libcef/common/context.h"

namespace cef_runtime {

// The search is case-insensitive because both scheme and host are lowered first. An exact (scheme,
// host) entry wins; otherwise the entry registered with an empty domain serves every host of that
// scheme. For example, ("MyApp", "Docs") tries ("myapp", "docs"), then ("myapp", "").
CefRefPtr<CefSchemeHandlerFactory> FindSchemeHandlerFactory(
    const std::string& scheme, const std::string& host) {
  Context& ctx = Context::Get();
  std::lock_guard<std::mutex> lock(ctx.mutex());
  const std::string s = ToLower(scheme);
  auto it = ctx.scheme_factories.find(std::make_pair(s, ToLower(host)));
  if (it != ctx.scheme_factories.end()) return it->second;
  it = ctx.scheme_factories.find(std::make_pair(s, std::string()));
  return it != ctx.scheme_factories.end() ? it->second : nullptr;
}

}  // namespace cef_runtime

bool CefRegisterSchemeHandlerFactory(
    const CefString& scheme_name, const CefString& domain_name,
    CefRefPtr<CefSchemeHandlerFactory> factory) {
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  const std::string scheme = cef_runtime::ToLower(scheme_name.ToString());
  if (scheme.empty()) return false;
  // replaced holds the previous factory, so its last reference is dropped only when the function
  // returns, after the lock has been released.
  CefRefPtr<CefSchemeHandlerFactory> replaced;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (!ctx.initialized) return false;
    const auto key =
        std::make_pair(scheme, cef_runtime::ToLower(domain_name.ToString()));
    auto it = ctx.scheme_factories.find(key);
    if (it != ctx.scheme_factories.end()) {
      replaced = std::move(it->second);
      ctx.scheme_factories.erase(it);
    }
    // A null factory only removes the existing entry, and the call still returns true.
    if (factory) ctx.scheme_factories[key] = factory;
  }
  return true;
}

bool CefClearSchemeHandlerFactories() {
  cef_runtime::Context& ctx = cef_runtime::Context::Get();
  std::map<std::pair<std::string, std::string>,
           CefRefPtr<CefSchemeHandlerFactory>>
      cleared;
  {
    std::lock_guard<std::mutex> lock(ctx.mutex());
    if (!ctx.initialized) return false;
    // The swap empties the registry under the lock; the old factories are released when cleared
    // goes out of scope, outside the lock.
    cleared.swap(ctx.scheme_factories);
  }
  return true;
}
